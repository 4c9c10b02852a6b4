// The console's command line: good values taken, bad ones refused with a message instead of becoming 0.
#include "console/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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
}

} // namespace
