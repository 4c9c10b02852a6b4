// The console's command line: good values taken, bad ones refused with a message instead of becoming 0.
#include "console/options.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "console/pc_view.h"

namespace {

pcview::Parse parse(const std::vector<std::string> &words, pcview::Options &o, std::string &error)
{
    // getopt_long may reorder argv: it gets copies it can own.
    std::vector<std::vector<char>> storage;
    storage.reserve(words.size() + 1);
    storage.emplace_back(std::vector<char>{'b', 'c', '\0'});
    for (const auto &w : words) {
        std::vector<char> chars(w.begin(), w.end());
        chars.push_back('\0');
        storage.push_back(std::move(chars));
    }
    std::vector<char *> argv;
    argv.reserve(storage.size() + 1);
    for (auto &chars : storage)
        argv.push_back(chars.data());
    argv.push_back(nullptr);
    return pcview::parse_options(static_cast<int>(storage.size()), argv.data(), o, error);
}

TEST(ConsoleOptions, TakesWhatScriptsPass)
{
    pcview::Options o;
    std::string error;
    ASSERT_EQ(
        parse({"--plain", "--hex", "--keepalive", "0.5", "--wait=3", "--reconnect", "192.168.2.1", "60001"},
              o, error),
        pcview::Parse::Run)
        << error;
    EXPECT_TRUE(o.plain);
    EXPECT_TRUE(o.hex);
    EXPECT_TRUE(o.reconnect);
    EXPECT_DOUBLE_EQ(o.keepalive, 0.5);
    EXPECT_DOUBLE_EQ(o.wait, 3);
    EXPECT_EQ(o.host, "192.168.2.1");
    EXPECT_EQ(o.port, "60001");

    pcview::Options d;
    ASSERT_EQ(parse({"hub", "-k", "0"}, d, error), pcview::Parse::Run) << error;
    EXPECT_FALSE(d.plain);
    EXPECT_DOUBLE_EQ(d.keepalive, 0);
    EXPECT_EQ(d.port, "60000");
}

TEST(ConsoleOptions, RefusesBadCommandLinesWithAMessage)
{
    struct Case {
        std::vector<std::string> words;
        const char *message;
    } cases[] = {
        {{"--keepalive", "abc", "hub"}, "--keepalive: not a number of seconds: abc"},
        {{"--keepalive", "2s", "hub"}, "--keepalive: not a number of seconds: 2s"},
        {{"--keepalive", "-1", "hub"}, "--keepalive: not a number of seconds: -1"},
        {{"--wait", "nan", "hub"}, "--wait: not a number of seconds: nan"},
        {{"hub", "--keepalive"}, "--keepalive needs a value"},
        {{"--colour", "hub"}, "unknown option: --colour"},
        {{"-z", "hub"}, "unknown option: -z"},
        {{}, "no HOST given"},
        {{"hub", "60000", "extra"}, "unexpected argument: extra"},
        {{"hub", "sixty"}, "not a TCP port: sixty"},
        {{"hub", "70000"}, "not a TCP port: 70000"},
    };
    for (const auto &c : cases) {
        pcview::Options o;
        std::string error;
        EXPECT_EQ(parse(c.words, o, error), pcview::Parse::Error) << c.message;
        EXPECT_EQ(error, c.message);
    }
    pcview::Options o;
    std::string error;
    EXPECT_EQ(parse({"--help"}, o, error), pcview::Parse::Help);
    EXPECT_EQ(parse({"--version"}, o, error), pcview::Parse::Version);
    EXPECT_EQ(parse({"-V", "hub"}, o, error), pcview::Parse::Version);
}

// The manual page's text with its font changes dropped and its escaped hyphens and spaces plain.
std::string plain_roff(std::string text)
{
    text = std::regex_replace(text, std::regex(R"(\\f[BIRP])"), "");
    text = std::regex_replace(text, std::regex(R"(\\-)"), "-");
    return std::regex_replace(text, std::regex(R"(\\ )"), " ");
}

// One section of the page: from its .SH line to the next.
std::string page_section(const std::string &page, const std::string &name)
{
    const auto start = page.find("\n.SH " + name + "\n");
    if (start == std::string::npos)
        return "";
    const auto end = page.find("\n.SH ", start + 1);
    return page.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// The synopsis as it reads, one entry per form (".br" between them): ".B x" is x, ".RI [ X ]" is [X]
// (the alternating macros join their words).
std::vector<std::string> synopsis_of(const std::string &page)
{
    std::istringstream lines(page_section(page, "SYNOPSIS"));
    std::vector<std::string> forms(1);
    const std::regex macro(R"(^\.(B|I|BR|RB|IR|RI|BI|IB) (.*)$)");
    std::smatch m;
    for (std::string l; std::getline(lines, l);) {
        if (l == ".br") {
            forms.emplace_back();
            continue;
        }
        if (!std::regex_match(l, m, macro))
            continue;
        std::string words = m[2];
        if (m[1].length() == 2)
            words = std::regex_replace(words, std::regex(" "), "");
        forms.back() += (forms.back().empty() ? "" : " ") + plain_roff(words);
    }
    return forms;
}

// Each option as "-k, --keepalive SECONDS" with the text that follows it, in order.
std::vector<std::pair<std::string, std::string>> usage_options()
{
    std::vector<std::pair<std::string, std::string>> found;
    std::istringstream lines(pcview::usage());
    const std::regex line(R"(^  (-\w, --[\w-]+(?: [A-Z]+)?)\s{2,}(.*)$)");
    std::smatch m;
    for (std::string l; std::getline(lines, l);)
        if (std::regex_match(l, m, line))
            found.emplace_back(m[1], m[2]);
    return found;
}

std::vector<std::pair<std::string, std::string>> page_options(const std::string &section)
{
    std::vector<std::pair<std::string, std::string>> found;
    std::size_t at = 0;
    while ((at = section.find("\n.TP\n", at)) != std::string::npos) {
        const auto tag_end = section.find('\n', at + 5);
        auto body_end = section.find("\n.", tag_end);
        if (body_end == std::string::npos)
            body_end = section.size();
        found.emplace_back(plain_roff(section.substr(at + 5, tag_end - at - 5)),
                           plain_roff(section.substr(tag_end + 1, body_end - tag_end - 1)));
        at = tag_end;
    }
    return found;
}

// The manual page and --help describe one program: the same options with the same values and
// defaults, the same synopsis and default port, and every command the console takes.
TEST(ConsoleOptions, ManualPageAgreesWithHelp)
{
    std::ifstream in(BOARD_CONSOLE_PAGE);
    ASSERT_TRUE(in) << BOARD_CONSOLE_PAGE;
    std::stringstream text;
    text << in.rdbuf();
    const std::string page = text.str();

    const auto help = usage_options();
    const auto listed = page_options(page_section(page, "OPTIONS"));
    ASSERT_FALSE(help.empty());
    ASSERT_EQ(listed.size(), help.size());
    const std::regex default_value(R"(\(default [^);]+)");
    for (std::size_t i = 0; i < help.size(); i++) {
        EXPECT_EQ(listed[i].first, help[i].first);
        std::smatch m;
        if (std::regex_search(help[i].second, m, default_value)) {
            EXPECT_NE(listed[i].second.find(m.str()), std::string::npos)
                << help[i].first << ": the page does not say " << m.str();
        }
    }

    // The usage's lines are the synopsis's forms, the first after "usage: ", the others under it.
    const std::vector<std::string> forms = synopsis_of(page);
    std::string expected;
    for (const std::string &form : forms)
        expected += (expected.empty() ? "usage: " : "       ") + form + "\n";
    EXPECT_EQ(std::string(pcview::usage()).substr(0, expected.size()), expected);

    const std::string port = pcview::Options{}.port;
    EXPECT_NE(std::string(pcview::usage()).find("defaults to " + port), std::string::npos);
    EXPECT_NE(page_section(page, "DESCRIPTION").find(port + " unless given"), std::string::npos);

    const std::string commands = page_section(page, "COMMANDS");
    for (const std::string &name : pcview::command_names())
        EXPECT_NE(commands.find("\\fB" + name + "\\fR"), std::string::npos) << "command " << name;
}

} // namespace
