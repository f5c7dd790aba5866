/*
 * One component command refused, for the RAID engines' fault tests: a
 * wrapper in front of the storage access manager's command call refuses
 * one action to one device (at once, or sent and landed with a failure
 * for its answer, or landed with a good answer that counts short); a
 * fixture over either device fixture holds it for a test; and what those
 * tests check with it: a request's one completion, every resource token
 * back, a RAID 5 component's expected bytes.
 */
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <random>
#include <vector>

#include "storage/sam/orv_sam.h"
#include "tests/storage/sam/raid/orv_sam_raid_devices_fixture.h"

namespace orv_test_raid {

/* The status a refused command fails with. */
constexpr orv_status_t kRefused = 9526;

/* The command that is refused: its action on the device of a component
 * (no command has action 0 or device 0: none refused). A landing refusal
 * keeps one saved callback, so a case matches one command only. */
struct refusal {
    std::atomic<int> action{0};
    std::atomic<orv_uint64_t> dev{0};
    std::atomic<int> refused{0}; /* commands it matched */
    /* The command goes and lands, and its answer is the failure. */
    std::atomic<bool> lands{false};
    /* The command goes and lands, and its answer is good but counts one
     * byte fewer than it carried (a device that stored short). */
    std::atomic<bool> short_answer{false};
    orv_obsd_callback_t callback = nullptr;
};
extern refusal refusal_plan;

/* The wrapper in front of the command call, nothing refused yet. */
void refusal_install();
/* The manager's own command call back, when the wrapper was installed. */
void refusal_remove();

/* Every resource token back with the control once a request ended. */
void expect_tokens_back(const char *what);

/* Component c's byte at component offset o of a left-symmetric RAID 5
 * file of `comps` components and `unit` bytes a unit (zeros past its
 * end). */
unsigned char raid5_left_byte(const std::vector<unsigned char> &file, size_t comps, orv_uint64_t unit, size_t c,
                              orv_uint64_t o);

/* An asynchronous request's completion: how often it came, its status. */
struct request_done {
    std::mutex m;
    std::condition_variable cv;
    int calls = 0;
    orv_status_t st = ORV_OK;
    static void cb(void *a, orv_uint64_t, void *, orv_status_t st);
    /* Whether it came within `limit`. */
    bool wait(std::chrono::seconds limit);
};

/* A device fixture (SamOverDevices or RaidPassOverDevices) with the
 * wrapper installed for the test: SetUp calls refuse_commands() once the
 * devices are started. */
template <class Over> class Refusing : public Over {
protected:
    std::mt19937_64 rng; /* seeded by the test's SetUp */

    void refuse_commands() { refusal_install(); }
    void TearDown() override
    {
        refusal_remove();
        Over::TearDown();
    }
    /* Refuses `action` to component `comp`, counting from none. */
    void refuse(int action, size_t comp)
    {
        refusal_plan.dev = this->devs.dev_id(comp);
        refusal_plan.action = action;
        refusal_plan.refused = 0;
    }
    void refuse_none() { refusal_plan.action = 0; }
    int refusals() const { return refusal_plan.refused.load(); }
    std::vector<unsigned char> random_bytes(size_t n)
    {
        std::vector<unsigned char> b(n);
        for (auto &x : b)
            x = (unsigned char)rng();
        return b;
    }
    /* The file manager's map with component `lost` unavailable; -1 none. */
    void mark_lost(int lost)
    {
        for (size_t c = 0; c < this->comps.size(); c++)
            this->comps[c].avail_state =
                (int)c == lost ? ORV_AGG_COMP_STATE_UNAVAILABLE : ORV_AGG_COMP_STATE_NORMAL;
        this->map.full_map.map_hdr.avail_state =
            lost < 0 ? ORV_AGG_COMP_STATE_NORMAL : ORV_AGG_COMP_STATE_UNAVAILABLE;
    }
    /* A write of bytes through the entry (over SamOverDevices). */
    orv_status_t put(orv_uint64_t offset, std::vector<unsigned char> &bytes)
    {
        orv_sg_entry_t e = {bytes.data(), bytes.size(), nullptr};
        return this->write(offset, &e);
    }
};

} // namespace orv_test_raid
