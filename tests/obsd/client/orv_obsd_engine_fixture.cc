/* The engine tests' fixture (see orv_obsd_engine_fixture.h). */
#include "tests/obsd/client/orv_obsd_engine_fixture.h"

#include "obsd/common/orv_obsd_be.h"
#include "obsd/user/orv_obsd_static_session.h"
#include "tests/support/orv_test_runtime.h"

namespace orv_test_obsd_engine {

// The engine's hooks are plain function pointers without a context argument, so the fakes reach
// the running test's state through this pointer. It is valid from SetUp to the end of TearDown.
fake_world *world = nullptr;

namespace {

void fake_gettime(orv_timespec_t *now)
{
    std::lock_guard g(world->m);
    *now = world->now;
}

// Returns at once and moves the clock instead, so long delays cost no real time. Nanoseconds carry
// into seconds: 900000000 + 200000000 gives one more second and 100000000 left over.
void fake_sleep(const orv_timespec_t *span)
{
    std::lock_guard g(world->m);
    world->sleeps.push_back(*span);
    if (!world->sleep_moves_clock)
        return;
    orv_uint64_t ns = (orv_uint64_t)world->now.ts_nsec + span->ts_nsec;
    world->now.ts_sec += span->ts_sec + (orv_uint32_t)(ns / 1000000000);
    world->now.ts_nsec = (orv_uint32_t)(ns % 1000000000);
}

orv_status_t fake_get(orv_uint32_t, const orv_uint8_t *, orv_uint64_t *, const orv_timespec_t *limit,
                      const orv_completion_t *completion, orv_rm_bindcache_res_t *res)
{
    std::lock_guard g(world->m);
    world->bind_limits.push_back(*limit);
    // An asynchronous get is parked for fire_get() and does not consume bind_script. There is one
    // slot, so a later get replaces the parked one. Without a completion the call is answered from
    // the script even when bind_async is set.
    if (world->bind_async && completion != nullptr) {
        world->pending = *completion;
        world->pending_res = res;
        return ORV_E_IN_PROGRESS;
    }
    orv_status_t st = ORV_OK;
    if (!world->bind_script.empty()) {
        st = world->bind_script.front();
        world->bind_script.pop_front();
    }
    if (st != ORV_OK)
        return st;
    res->status = ORV_OK;
    res->session_id = world->bound_sid;
    // Any non-null pointer will do to mark a held binding; the release and deprecate fakes set it
    // back to null.
    res->binding_entry = world;
    return ORV_OK;
}

orv_status_t fake_release(orv_rm_bindcache_res_t *res)
{
    world->releases++;
    res->binding_entry = nullptr;
    return ORV_OK;
}

orv_status_t fake_deprecate(orv_rm_bindcache_res_t *res, const orv_uint8_t *, orv_uint32_t flags)
{
    // With this bit the binding is given up together with the deprecation, so the entry is cleared
    // and counted apart. Without it the entry stays and still has to be released.
    if (flags & 2) {
        world->deprecate_releases++;
        res->binding_entry = nullptr;
    } else {
        world->deprecates++;
    }
    return ORV_OK;
}

} // namespace

void record_callback(orv_obsd_command_t *, void *, void *, orv_status_t st)
{
    std::lock_guard g(world->m);
    world->callbacks++;
    world->cb_status = st;
}

orv_status_t scripted_request(orv_obsd_command_t *wd)
{
    std::lock_guard g(world->m);
    // Recorded before the script is read, so failing runs are counted in request_sids too.
    world->request_sids.push_back(wd->sid);
    if (world->request_script.empty())
        return ORV_OK;
    orv_status_t st = world->request_script.front();
    world->request_script.pop_front();
    return st;
}

void EngineTest::SetUp()
{
    // Set before any hook is installed, since every fake dereferences it.
    world = &w;
    orv_test_runtime_start();
    /* Started with the fixed session on, so without the realm-manager client. */
    orv_obsd_set_static_ips_session(ORV_TRUE);
    ASSERT_EQ(ORV_OK, orv_obsd_init());
    orv_obsd_set_static_ips_session(ORV_FALSE);
    saved_gettime = orv_obsd_gettime;
    saved_sleep = orv_obsd_sleep;
    saved_get = orv_obsd_bindcache_get;
    saved_release = orv_obsd_bindcache_release;
    saved_deprecate = orv_obsd_bindcache_deprecate;
    orv_obsd_gettime = fake_gettime;
    orv_obsd_sleep = fake_sleep;
    orv_obsd_bindcache_get = fake_get;
    orv_obsd_bindcache_release = fake_release;
    orv_obsd_bindcache_deprecate = fake_deprecate;
    // The whole table is saved, not just the two test entries, so a test may replace any entry
    // without restoring it.
    memcpy(saved, orv_obsd_op_info, sizeof saved);
    orv_obsd_op_info[TEST_OP] = test_entry(scripted_request, nullptr, 24, "test");
    orv_obsd_op_info[TEST_OP2] = test_entry(scripted_request, nullptr, 24, "test2");
    // The record is cleared only here. Fields that prepare() does not set, such as flags and
    // deadline, carry over between commands within one test.
    memset(&cmd, 0, sizeof cmd);
    ASSERT_EQ(ORV_OK, orv_obsd_wire_data_init(&cmd));
}

void EngineTest::TearDown()
{
    orv_obsd_wire_data_destroy(&cmd);
    memcpy(orv_obsd_op_info, saved, sizeof saved);
    orv_obsd_gettime = saved_gettime;
    orv_obsd_sleep = saved_sleep;
    orv_obsd_bindcache_get = saved_get;
    orv_obsd_bindcache_release = saved_release;
    orv_obsd_bindcache_deprecate = saved_deprecate;
    orv_obsd_shutdown();
    orv_test_runtime_stop();
    // Cleared last, after the real hooks are back and the client and runtime have stopped, so no
    // fake can run with a null world.
    world = nullptr;
}

// Builds the capability from zero each time: the version at offset 0 and the expiry in nanoseconds
// at offset 16. The default version 2 carries no expiry, so tests that do not care about it are
// not limited by it. The record points into the fixture's own arrays.
void EngineTest::prepare(bool async, orv_uint32_t ver, orv_uint64_t exp_ns)
{
    memset(cap, 0, sizeof cap);
    orv_obsd_put32(cap, ver);
    orv_obsd_put64(cap + 16, exp_ns);
    cap[41] = 1;
    memset(key, 7, sizeof key);
    cmd.cdb.action_code = (orv_obsd_action_t)TEST_OP;
    cmd.obj_id.dev_id = 0x0600000000000009ull;
    cmd.cap_otw = cap;
    cmd.cap_otw_length = sizeof cap;
    cmd.key = key;
    cmd.realm = realm;
    cmd.allocated_by_sam = 1;
    cmd.callback = async ? record_callback : nullptr;
}

void EngineTest::fire_get(orv_status_t st)
{
    orv_completion_t c;
    orv_rm_bindcache_res_t *res;
    {
        // The lock covers only the copy. Firing can run record_callback or a new fake_get on this
        // thread, and both take the same non-recursive mutex.
        std::lock_guard g(world->m);
        c = world->pending;
        res = world->pending_res;
        // Emptied before firing, because a retry may park its new get in this slot during the call
        // and clearing afterwards would lose it.
        world->pending = orv_completion_t{};
    }
    ASSERT_TRUE(orv_completion_is_set(&c));
    // The result is filled in before the completion fires, as the engine reads it from there. On
    // failure the session and the entry are left alone, so no binding appears to be held.
    res->status = st;
    if (st == ORV_OK) {
        res->session_id = world->bound_sid;
        res->binding_entry = world;
    }
    orv_completion_fire_once(&c, res);
}

} // namespace orv_test_obsd_engine
