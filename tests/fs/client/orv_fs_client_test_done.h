/* An asynchronous completion's outcome, for the capability suites: the
 * status it was called with and how often it was called. */
#pragma once

#include <atomic>
#include <chrono>
#include <thread>

#include "common/orv_types.h"

struct Done {
    std::atomic<int> calls{0};
    std::atomic<orv_status_t> status{0xFFFF};
    static void proc(orv_status_t status, void *self, void *)
    {
        auto *d = static_cast<Done *>(self);
        d->status = status;
        d->calls++;
    }
    /* Waits (up to 10 s) for the n-th call. */
    bool wait(int n = 1)
    {
        for (int i = 0; i < 10000 && calls.load() < n; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return calls.load() >= n;
    }
};
