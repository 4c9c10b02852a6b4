// Waiting in a test for what another thread or process does, with a limit.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

// Looks at `done` every few milliseconds: true once it holds, false when `limit` passes first.
inline bool wait_until(const std::function<bool()> &done,
                       std::chrono::milliseconds limit = std::chrono::seconds(8))
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}
