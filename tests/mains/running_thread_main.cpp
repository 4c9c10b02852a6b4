// The test runner of binaries whose daemon thread still runs when the tests end: it leaves without
// destroying what that thread uses (quick_exit runs only the handlers registered for it).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    std::fflush(stdout);
    std::quick_exit(result);
}
