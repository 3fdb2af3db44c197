// Waiting on what a test can only learn by asking (a queue's length, a file another process
// writes, bytes the instrument took in): the condition is asked again every few milliseconds
// until it holds or the time is up.
#pragma once

#include <chrono>
#include <thread>

// Whether `condition` came to hold within `limit`.
template <class Condition>
bool pollUntil(Condition&& condition, std::chrono::milliseconds limit = std::chrono::seconds(5),
               std::chrono::milliseconds interval = std::chrono::milliseconds(2)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(interval);
    }
    return true;
}
