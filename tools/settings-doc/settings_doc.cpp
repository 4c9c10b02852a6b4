// The settings reference from the daemon's own table of settings: a markdown table for the guide, man(7)
// paragraphs for hub.conf(5) and the example settings file; and a check (or an update) of the blocks
// of those files that hold them, so the documentation never drifts from what the daemon reads.
//
//   hub-settings-doc markdown|man|conf     prints the block of that form
//   hub-settings-doc --check FILE...       exit 1 when a marked block of a FILE is not what the table makes
//   hub-settings-doc --update FILE...      writes every marked block anew
//
// A block is marked by a line holding "hub-settings:begin FORM" and a later line holding
// "hub-settings:end", in whatever comment the file's language has; the lines between are the block.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "hub/core/hub_cfg.h"

namespace {

constexpr std::string_view BeginMark = "hub-settings:begin ";
constexpr std::string_view EndMark = "hub-settings:end";
constexpr std::size_t ConfWidth = 100;
constexpr std::size_t ManWidth = 80;

const char *type_of(const Setting &s)
{
    switch (s.kind) {
    case SettingKind::Flag:
        return "boolean";
    case SettingKind::Number:
        return "integer";
    case SettingKind::Text:
    case SettingKind::Addresses:
        break;
    }
    return "string";
}

std::string default_of(const Setting &s)
{
    switch (s.kind) {
    case SettingKind::Flag:
        return s.default_value != 0 ? "true" : "false";
    case SettingKind::Number:
        return std::to_string(s.default_value);
    case SettingKind::Text:
    case SettingKind::Addresses:
        break;
    }
    return "unset";
}

std::string values_of(const Setting &s)
{
    switch (s.kind) {
    case SettingKind::Flag:
        return "true or false";
    case SettingKind::Number:
        return std::to_string(s.min) + " to " + std::to_string(s.max);
    case SettingKind::Text:
        return s.values;
    case SettingKind::Addresses:
        break;
    }
    return "IPv4 addresses separated by white space or commas";
}

// Type, values and default in one sentence.
std::string facts(const Setting &s)
{
    const bool has_default = s.kind == SettingKind::Flag || s.kind == SettingKind::Number;
    return std::string(type_of(s)) + ": " + values_of(s) + "; " +
           (has_default ? "default " + default_of(s) : std::string("unset by default")) + ".";
}

std::string markdown()
{
    std::string out = "| key | type | default | values | what it does |\n|---|---|---|---|---|\n";
    for (const Setting &s : hub_settings()) {
        const bool literal = s.kind == SettingKind::Flag || s.kind == SettingKind::Number;
        const std::string def = literal ? "`" + default_of(s) + "`" : default_of(s);
        out += "| `" + std::string(s.key) + "` | " + type_of(s) + " | " + def + " | " + values_of(s) + " | " +
               s.meaning + " |\n";
    }
    return out;
}

// The words of `text` in lines of at most `width` bytes (a longer word has a line of its own), each
// line after `lead`.
std::string wrap(const std::string &text, std::size_t width, const std::string &lead)
{
    std::string out;
    std::string line;
    std::istringstream words(text);
    std::string word;
    while (words >> word) {
        if (!line.empty() && lead.size() + line.size() + 1 + word.size() > width) {
            out += lead + line + "\n";
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
    }
    return out + lead + line + "\n";
}

bool digit(char c) { return c >= '0' && c <= '9'; }
bool capital(char c) { return c >= 'A' && c <= 'Z'; }

// Text for a man page: backslashes escaped, a minus sign before a digit made one, every sentence on a
// line of its own, and no line starting with a control character.
std::string roff(const std::string &text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); i++) {
        const char c = text[i];
        const bool minus =
            c == '-' && i + 1 < text.size() && digit(text[i + 1]) && (i == 0 || text[i - 1] == ' ');
        const bool sentence_break =
            c == ' ' && i > 0 && text[i - 1] == '.' && i + 1 < text.size() && capital(text[i + 1]);
        if (c == '\\')
            out += "\\e";
        else if (minus)
            out += "\\-";
        else if (sentence_break)
            out += '\n';
        else
            out += c;
    }
    // Lines of at most ManWidth bytes, none starting with a period or an apostrophe (a request).
    std::string lines;
    std::istringstream sentences(out);
    std::string sentence;
    while (std::getline(sentences, sentence))
        lines += wrap(sentence, ManWidth, "");
    std::string plain;
    std::istringstream in(lines);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && (line[0] == '.' || line[0] == '\''))
            line.insert(0, "\\&");
        plain += line + "\n";
    }
    return plain;
}

std::string man()
{
    std::string out;
    for (const Setting &s : hub_settings()) {
        out += ".TP\n.B " + std::string(s.key) + "\n";
        out += roff(facts(s));
        out += roff(s.meaning);
    }
    return out;
}

// Comment lines of at most ConfWidth characters.
std::string comment(const std::string &text) { return wrap(text, ConfWidth, "# "); }

std::string assignment(const Setting &s)
{
    switch (s.kind) {
    case SettingKind::Flag:
    case SettingKind::Number:
        return std::string(s.key) + " = " + default_of(s) + "\n";
    case SettingKind::Text:
    case SettingKind::Addresses:
        break;
    }
    // No default to write: the key stays out, shown with a value of the kind it takes.
    return "#" + std::string(s.key) + " = \"" + s.example + "\"\n";
}

std::string conf()
{
    std::string out;
    for (const Setting &s : hub_settings()) {
        out += "\n" + comment(s.meaning);
        out += comment(facts(s));
        out += assignment(s);
    }
    return out;
}

bool make(const std::string &form, std::string *text)
{
    if (form == "markdown")
        *text = markdown();
    else if (form == "man")
        *text = man();
    else if (form == "conf")
        *text = conf();
    else
        return false;
    return true;
}

std::vector<std::string> lines_of(const std::string &path, bool *readable)
{
    std::ifstream in(path);
    *readable = static_cast<bool>(in);
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

// The file with every marked block as the table makes it; false (with the reason on standard error)
// when a block is not closed, names an unknown form, or the file has none at all.
bool regenerate(const std::string &path, std::string *result)
{
    bool readable = false;
    const std::vector<std::string> lines = lines_of(path, &readable);
    if (!readable) {
        std::cerr << path << ": cannot be read\n";
        return false;
    }
    std::string out;
    int blocks = 0;
    for (std::size_t i = 0; i < lines.size(); i++) {
        out += lines[i] + "\n";
        const std::size_t at = lines[i].find(BeginMark);
        if (at == std::string::npos)
            continue;
        std::istringstream rest(lines[i].substr(at + BeginMark.size()));
        std::string form;
        rest >> form;
        std::string block;
        if (!make(form, &block)) {
            std::cerr << path << ":" << i + 1 << ": no form \"" << form << "\" (markdown, man, conf)\n";
            return false;
        }
        std::size_t end = i + 1;
        while (end < lines.size() && lines[end].find(EndMark) == std::string::npos)
            end++;
        if (end == lines.size()) {
            std::cerr << path << ":" << i + 1 << ": block without its end mark\n";
            return false;
        }
        out += block + lines[end] + "\n";
        i = end;
        blocks++;
    }
    if (blocks == 0) {
        std::cerr << path << ": no block marked " << BeginMark << "FORM\n";
        return false;
    }
    *result = out;
    return true;
}

std::string content_of(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

int usage()
{
    std::cerr << "usage: hub-settings-doc markdown|man|conf\n"
                 "       hub-settings-doc --check FILE...\n"
                 "       hub-settings-doc --update FILE...\n";
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2)
        return usage();
    const std::string mode = argv[1];
    std::string text;
    if (argc == 2 && make(mode, &text)) {
        std::cout << text;
        return 0;
    }
    if ((mode != "--check" && mode != "--update") || argc < 3)
        return usage();
    int status = 0;
    for (int i = 2; i < argc; i++) {
        const std::string path = argv[i];
        std::string wanted;
        if (!regenerate(path, &wanted)) {
            status = 1;
            continue;
        }
        if (wanted == content_of(path))
            continue;
        if (mode == "--check") {
            std::cerr << path << ": the settings reference differs from the daemon's table of settings; "
                      << "rewrite it with: hub-settings-doc --update " << path << "\n";
            status = 1;
        } else if (!(std::ofstream(path, std::ios::binary) << wanted)) {
            std::cerr << path << ": cannot be written\n";
            status = 1;
        }
    }
    return status;
}
