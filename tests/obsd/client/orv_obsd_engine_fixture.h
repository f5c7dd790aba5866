/*
 * A fixture for the object-storage client's engine: the client started
 * (without the realm-manager client), a scripted bind cache, a clock that
 * only the engine's own sleeps move, and command-table entries of the
 * tests' own at action codes no command uses.
 */
#pragma once

#include <gtest/gtest.h>
#include <string.h>

#include <mutex>
#include <vector>

#include "common/orv_completion.h"
#include "obsd/client/orv_obsd_client.h"
#include "obsd/client/orv_obsd_op_info.h"
#include "tests/support/orv_test_script.h"

namespace orv_test_obsd_engine {

/* Unused action codes the tests give request functions of their own. */
constexpr orv_uint16_t TEST_OP = 2, TEST_OP2 = 3;
constexpr orv_uint32_t BOUND_SID = 42;

struct fake_world {
    std::mutex m;
    orv_timespec_t now{1800000000, 0};
    bool sleep_moves_clock = true;
    orv_uint32_t bound_sid = BOUND_SID;
    std::vector<orv_timespec_t> sleeps;      /* every wait the engine took */
    orv_test::script_queue<orv_status_t> bind_script;    /* per get; empty: bound */
    bool bind_async = false;                 /* gets answer 55 and are fired by the test */
    std::vector<orv_timespec_t> bind_limits; /* the time limit of every get */
    orv_completion_t pending{};              /* the get waiting to be fired */
    orv_rm_bindcache_res_t *pending_res = nullptr;
    int releases = 0, deprecates = 0, deprecate_releases = 0;
    orv_test::script_queue<orv_status_t> request_script; /* per request function run; empty: 0 */
    std::vector<orv_uint32_t> request_sids;
    int callbacks = 0;
    orv_status_t cb_status = 0;
};

extern fake_world *world;

class EngineTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    /* A record for TEST_OP with a capability of version ver (expiring at
     * exp_ns when 0 or 1); asynchronous when async. */
    void prepare(bool async, orv_uint32_t ver = 2, orv_uint64_t exp_ns = 0);
    /* Fires the waiting asynchronous get with status st. */
    void fire_get(orv_status_t st);

    fake_world w;
    orv_obsd_command_t cmd;
    orv_uint8_t cap[80];
    orv_uint8_t key[24];
    orv_uint8_t realm[16] = {5, 'A'};
    orv_obsd_op_info_t saved[ORV_OBSD_OP_INFO_COUNT];
    void (*saved_gettime)(orv_timespec_t *);
    void (*saved_sleep)(const orv_timespec_t *);
    decltype(orv_obsd_bindcache_get) saved_get;
    decltype(orv_obsd_bindcache_release) saved_release;
    decltype(orv_obsd_bindcache_deprecate) saved_deprecate;
};

/* A table entry of the tests' own: its request function, translation,
 * fixed block length and name (the rest empty). */
inline orv_obsd_op_info_t test_entry(orv_obsd_step_t request, orv_obsd_step_t xlate, orv_uint8_t fixed_len,
                                     const char *name)
{
    orv_obsd_op_info_t e;
    memset(&e, 0, sizeof e);
    e.request_fn = request;
    e.xlate_response = xlate;
    e.fixed_command_length = fixed_len;
    strncpy(e.name, name, sizeof e.name - 1);
    return e;
}

/* The record's callback: counts and keeps the status. */
void record_callback(orv_obsd_command_t *wd, void *a1, void *a2, orv_status_t st);
/* A request function answering world->request_script. */
orv_status_t scripted_request(orv_obsd_command_t *wd);

} // namespace orv_test_obsd_engine
