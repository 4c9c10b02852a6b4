// The daemon's command line and its lock: what each command line asks for, what is refused, and a
// second daemon kept out while the first holds the lock.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "hub/app/lock.h"
#include "hub/app/options.h"
#include "support/temp_dir.h"

namespace {

// Builds an argv of "hub" followed by `words`, each a writable NUL-ended copy, and passes
// "/board/hub.conf" as the file a bare --check-settings falls back to.
HubOptions parse(const std::vector<std::string> &words)
{
    // getopt_long may reorder argv: it gets copies it can own.
    std::vector<std::vector<char>> storage;
    storage.reserve(words.size() + 1);
    storage.emplace_back(std::vector<char>{'h', 'u', 'b', '\0'});
    for (const auto &w : words) {
        std::vector<char> chars(w.begin(), w.end());
        chars.push_back('\0');
        storage.push_back(std::move(chars));
    }
    std::vector<char *> argv;
    argv.reserve(storage.size() + 1);
    for (auto &chars : storage)
        argv.push_back(chars.data());
    // getopt_long expects argv[argc] to be a null pointer.
    argv.push_back(nullptr);
    // argc counts the program name, so {"-c", "/tmp/new.conf"} gives 3.
    return parse_hub_options(static_cast<int>(storage.size()), argv.data(), "/board/hub.conf");
}

// Order decides the refusal. A leading non-option is an unexpected argument even before --help.
// Anything after a first option, whether a word or a second option, is refused as one option at a
// time and named.
TEST(HubCommandLine, EachCommandLineAsksForOneThing)
{
    struct Case {
        std::vector<std::string> words;
        HubCommand command;
        const char *settings_or_error; // the file checked, or the refusal's line
    } cases[] = {
        {{}, HubCommand::Run, ""},
        {{"--help"}, HubCommand::Help, ""},
        {{"-h"}, HubCommand::Help, ""},
        {{"--version"}, HubCommand::Version, ""},
        {{"-V"}, HubCommand::Version, ""},
        {{"--check-settings"}, HubCommand::CheckSettings, "/board/hub.conf"},
        {{"--check-settings", "/tmp/new.conf"}, HubCommand::CheckSettings, "/tmp/new.conf"},
        {{"--check-settings=/tmp/new.conf"}, HubCommand::CheckSettings, "/tmp/new.conf"},
        {{"-c", "/tmp/new.conf"}, HubCommand::CheckSettings, "/tmp/new.conf"},
        {{"--verbose"}, HubCommand::Refuse, "unknown option: --verbose"},
        {{"-z"}, HubCommand::Refuse, "unknown option: -z"},
        {{"--help=all"}, HubCommand::Refuse, "unknown option: --help=all"},
        {{"start"}, HubCommand::Refuse, "unexpected argument: start"},
        {{"start", "--help"}, HubCommand::Refuse, "unexpected argument: start"},
        {{"--help", "start"}, HubCommand::Refuse, "one option at a time: start"},
        {{"--version", "--help"}, HubCommand::Refuse, "one option at a time: --help"},
        {{"--check-settings", "a.conf", "b.conf"}, HubCommand::Refuse, "one option at a time: b.conf"},
        {{"--check-settings", "--version"}, HubCommand::Refuse, "one option at a time: --version"},
    };
    for (const auto &c : cases) {
        std::string line;
        for (const auto &w : c.words)
            line += " " + w;
        // On a failure the trace shows the case as a command line, for example "hub
        // --check-settings a.conf b.conf".
        SCOPED_TRACE("hub" + line);
        const HubOptions o = parse(c.words);
        EXPECT_EQ(o.command, c.command);
        // A refusal is judged by its error text, and every other case by the settings path, which
        // stays empty for Run, Help and Version.
        EXPECT_EQ(c.command == HubCommand::Refuse ? o.error : o.settings, c.settings_or_error);
    }
}

TEST(HubCommandLine, UsageLineComesFirst)
{
    // rfind from position 0 matches only at the start, so the usage text must begin with this
    // synopsis, newline included.
    EXPECT_EQ(
        std::string(hub_usage()).rfind("usage: hub [--help | --version | --check-settings [FILE]]\n", 0), 0u);
}

TEST(HubLock, ASecondDaemonIsKeptOutAndToldThePid)
{
    TempDir dir;
    const std::string path = dir.file("hub.pid");
    std::string error;
    // A taken lock leaves the file holding only this process's pid and a newline.
    ASSERT_EQ(take_hub_lock(path.c_str(), error), HubLock::Taken) << error;
    EXPECT_EQ(TempDir::read(path), std::to_string(getpid()) + "\n");

    // flock conflicts between open files, also within one process: the second open stands for the
    // second daemon.
    EXPECT_EQ(take_hub_lock(path.c_str(), error), HubLock::Held);
    // The refusal names the holder's pid and the lock's path.
    EXPECT_EQ(error, "already running (pid " + std::to_string(getpid()) + ", " + path + "): not started");
    EXPECT_EQ(TempDir::read(path), std::to_string(getpid()) + "\n") << "the refused one wrote into the file";
}

TEST(HubLock, AStalePidFromADaemonGoneIsReplaced)
{
    TempDir dir;
    // Nothing holds the lock on this file, so the take succeeds whatever pid it names, and all the
    // old content is replaced, second line included.
    const std::string path = dir.write("hub.pid", "999999999\nleft over\n");
    std::string error;
    ASSERT_EQ(take_hub_lock(path.c_str(), error), HubLock::Taken) << error;
    EXPECT_EQ(TempDir::read(path), std::to_string(getpid()) + "\n");
}

TEST(HubLock, APlantedLinkIsReplacedNotFollowed)
{
    TempDir dir;
    const std::string victim = dir.write("victim", "keep me\n");
    const std::string path = dir.file("hub.pid");
    // hub.pid starts as a symbolic link to a file whose text must survive the take.
    ASSERT_EQ(symlink(victim.c_str(), path.c_str()), 0);
    std::string error;
    ASSERT_EQ(take_hub_lock(path.c_str(), error), HubLock::Taken) << error;
    EXPECT_EQ(TempDir::read(victim), "keep me\n");
    struct stat st = {};
    // lstat does not follow links, so a regular file here shows that the link itself was replaced.
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(TempDir::read(path), std::to_string(getpid()) + "\n");
}

TEST(HubLock, NoPlaceForTheLockIsToldNotFatal)
{
    TempDir dir;
    std::string error;
    const std::string path = dir.file("absent/hub.pid");
    // The open fails on the missing directory, and the result is Unusable with the system's error
    // text rather than Held.
    EXPECT_EQ(take_hub_lock(path.c_str(), error), HubLock::Unusable);
    EXPECT_EQ(error, "cannot open the lock " + path + ": No such file or directory");
}

} // namespace
