// fork() for a child that logs through the real platform. The log channels' writer threads do not
// survive fork: a child forked from a process in which any earlier test had logged would log into
// channels nobody writes out. So the child is this test binary started afresh for the current test
// alone (as death tests do in their "threadsafe" style): it runs the test's body again from its start
// up to the call, and goes on from there as a forked child would.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace fresh_child_detail {
// Set in the child's environment: the parent's descriptors it holds, in the order they were passed.
constexpr const char *Variable = "HUB_FRESH_CHILD";
} // namespace fresh_child_detail

// True in a child that fresh_fork started (code before the call that must not run twice asks).
inline bool in_fresh_child() { return std::getenv(fresh_child_detail::Variable) != nullptr; }

// Whether this binary can start a copy of itself: not under a user-mode emulator the kernel does not
// know of (the cross build's tests under qemu), where the copy is a foreign executable. Asked once.
inline bool can_start_copies()
{
    static const bool can = [] {
        char self[PATH_MAX] = {};
        if (::readlink("/proc/self/exe", self, sizeof self - 1) <= 0)
            return false;
        std::fflush(nullptr);
        const pid_t pid = ::fork();
        if (pid == 0) {
            const int null = ::open("/dev/null", O_WRONLY);
            (void)::dup2(null, STDOUT_FILENO);
            (void)::dup2(null, STDERR_FILENO);
            char list[] = "--gtest_list_tests";
            char *argv[] = {self, list, nullptr};
            ::execv(self, argv);
            _exit(127);
        }
        int status = 0;
        if (pid < 0 || ::waitpid(pid, &status, 0) != pid)
            return false;
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }();
    return can;
}

// As fork(): the child's process id in the parent (-1 on failure), 0 in the child. Where no copy can be
// started it is fork() itself, which is sound where each test has a process of its own (CTest). In the child
// the descriptors `pass` points at are the parent's (the ones the body made again there are closed), its
// standard output is /dev/null until it redirects it, and it must end with _exit.
inline pid_t fresh_fork(const std::vector<int *> &pass = {})
{
    if (const char *inherited = std::getenv(fresh_child_detail::Variable); inherited != nullptr) {
        const char *at = inherited;
        for (int *fd : pass) {
            char *end = nullptr;
            const long parent_fd = std::strtol(at, &end, 10);
            if (end == at || *end != ',')
                _exit(126);
            ::close(*fd);
            *fd = static_cast<int>(parent_fd);
            at = end + 1;
        }
        std::fflush(nullptr);
        return 0;
    }

    if (!can_start_copies()) {
        std::fflush(nullptr);
        return ::fork();
    }

    std::string list;
    for (const int *fd : pass)
        list += std::to_string(*fd) + ",";
    const ::testing::TestInfo *test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string filter = std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();
    std::string variable = std::string(fresh_child_detail::Variable) + "=" + list;
    char self[PATH_MAX] = {};
    if (::readlink("/proc/self/exe", self, sizeof self - 1) <= 0)
        return -1;
    std::vector<char *> environment;
    for (char **e = environ; *e != nullptr; e++)
        environment.push_back(*e);
    environment.push_back(variable.data());
    environment.push_back(nullptr);
    char *argv[] = {self, filter.data(), nullptr};

    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid != 0)
        return pid;
    for (const int *fd : pass)
        (void)::fcntl(*fd, F_SETFD, 0);
    // The child's own test report is no part of what the test reads.
    const int null = ::open("/dev/null", O_WRONLY);
    (void)::dup2(null, STDOUT_FILENO);
    if (null > STDOUT_FILENO)
        ::close(null);
    ::execve(self, argv, environment.data());
    _exit(127);
}
