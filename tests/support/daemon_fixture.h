// The fixture of in-process tests that watch what the daemon logs: a fresh daemon on the fake
// platform, with standard output and syslog both on, and the settings put back afterwards.
#pragma once

#include <gtest/gtest.h>

#include "hub/core/core.h"
#include "support/daemon_reset.h"
#include "support/fake_platform.h"

class FreshDaemon : public ::testing::Test {
  protected:
    void SetUp() override
    {
        reset_daemon_globals();
        platform_.fake.clear_output();
        Hub_Config.verbose = 1;
        Hub_Config.syslog = 1;
    }
    void TearDown() override { Hub_Config = HubConfigDefaults; }

    ScopedFakePlatform platform_;
};
