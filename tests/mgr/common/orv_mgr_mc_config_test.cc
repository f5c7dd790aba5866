/* The controller's configuration: the parse by serial, the boot's preload
 * and the reloads of the controller and of every running unit, with a
 * scripted configuration database in place of the realm manager's. */
#include "mgr/common/orv_mgr_mc_config.h"

#include <stdlib.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "common/orv_trace_internal.h"
#include "gen_cache/orv_gen_cache_plru.h"
#include "mgr/common/orv_mgr_fe_run.h"
#include "mgr/common/orv_mgr_mc_basic.h"
#include "rm/client/user/orv_rm_client_calls_user_all.h"
#include "rm/common/orv_rm_mem_all.h"
#include "tests/mgr/common/orv_mgr_unit_module_fixture.h"
#include "tests/support/orv_test_log.h"

namespace orv_mgr_mc_config_test {

using orv_test_mgr::knobs;

/* A value: text, or raw bytes (u32s and times). */
struct entry {
    // Copied by its own length into the record's zeroed key array, so it has to be shorter than
    // that array for the zeros behind it to end the string.
    std::string key;
    std::vector<orv_uint8_t> value;
};
// The value holds the characters without their terminator: "-12" gives three bytes, and the zeroed
// record in fill() supplies the end of the string.
entry text(const char *key, const char *t) { return {key, std::vector<orv_uint8_t>(t, t + strlen(t))}; }
// The four bytes are the number as it lies in memory, in the host's byte order, so the parse has
// to read them back the same way.
entry u32(const char *key, orv_uint32_t v)
{
    std::vector<orv_uint8_t> b(4);
    memcpy(b.data(), &v, 4);
    return {key, b};
}
// Eight bytes, the seconds in the first four and the nanoseconds in the last four. No range is
// checked here, which lets a test script an invalid time.
entry time_of(const char *key, orv_uint32_t s, orv_uint32_t ns)
{
    std::vector<orv_uint8_t> b(8);
    memcpy(b.data(), &s, 4);
    memcpy(b.data() + 4, &ns, 4);
    return {key, b};
}

/* A configdb_get result as the realm-manager client gives it. */
void fill(orv_rm_configdb_get_res_t *res, orv_uint32_t serial, const std::vector<entry> &entries)
{
    res->status = 0;
    // The first half stays 0, so a scripted serial of 7 is read back as plain 7 by loaded().
    res->configdb_serial = {0, serial};
    // tail points at the link to fill next, first the head and then each element's next, which
    // keeps the entries in the script's order. With no entries the head stays as the caller passed
    // it.
    orv_rm_configdb_list_t **tail = &res->entry_list;
    for (const entry &e : entries) {
        orv_rm_configdb_list_t *l = nullptr;
        // The elements come from the freelists that SetUp starts, so fill() works only after
        // orv_rm_mem_init. A failed assertion here leaves fill() alone, not the test that called
        // it.
        ASSERT_EQ(orv_rm_configdb_list_elem_get(&l), ORV_OK);
        // An element from a freelist may carry an earlier record, and the copies below write only
        // the bytes they have. The clearing ends both the key and a text value.
        memset(&l->entry, 0, sizeof(l->entry));
        memcpy(l->entry.key, e.key.data(), e.key.size());
        memcpy(l->entry.data.value, e.value.data(), e.value.size());
        l->next = nullptr;
        *tail = l;
        tail = &l->next;
    }
}

/* The scripted database: each call takes the next answer (the last one
 * repeats); a status other than 0 fails the call. */
struct answer {
    // With a status other than ORV_OK the serial and the entries are not looked at, which is why
    // the failing answers leave them 0 and empty.
    orv_status_t status;
    orv_uint32_t serial;
    std::vector<entry> entries;
};
struct scripted_db {
    std::vector<answer> answers;
    // Counts failed calls as well, and picks the next answer: a test reads from it how often the
    // database was asked.
    size_t calls = 0;
} db;

// Answers within the call and ignores the completion it is given, so a reload under test never
// waits for the database.
orv_status_t fake_configdb_get(orv_mgr_unit_t *, const orv_rm_configdb_list_t *, void *, void *,
                               orv_mgr_mc_configdb_done_t, orv_rm_configdb_get_res_t *res)
{
    // With three answers, calls 0, 1 and 2 take their own and call 3 takes the third again. At
    // least one answer has to be scripted before the first call, since size() - 1 of an empty
    // vector wraps.
    const answer &a = db.answers[db.calls < db.answers.size() ? db.calls : db.answers.size() - 1];
    db.calls++;
    if (a.status != ORV_OK) {
        // The failure is reported both in the result and as the return value, so a caller sees it
        // whichever of the two it reads.
        res->status = a.status;
        return a.status;
    }
    fill(res, a.serial, a.entries);
    return ORV_OK;
}

// Stands in for the real wait: the span is recorded and the call returns at once, so the preload's
// retries take no time.
std::vector<orv_timespec_t> waits;
void test_wait(const orv_timespec_t *span) { waits.push_back(*span); }

/* The controller type of the tests: a record that owns units. */
void mc_record_free(void *arg)
{
    auto *u = static_cast<orv_mgr_unit_t *>(arg);
    free(u->mgr_specific_data);
    u->mgr_specific_data = nullptr;
}
// The record becomes the unit's own and is released by the unit's shutdown list, so no test frees
// it by hand.
orv_status_t mc_create(orv_mgr_unit_t *u)
{
    auto *rec = static_cast<orv_mgr_mc_t *>(calloc(1, sizeof(orv_mgr_mc_t)));
    orv_mgr_mc_ring_init(rec);
    rec->f.owning = ORV_TRUE;
    rec->f.type = 6;
    // Set before the release is registered, because mc_record_free gets only the unit and finds
    // the record through this pointer.
    u->mgr_specific_data = rec;
    return orv_shutdown_proc(u->shutdown_list, nullptr, mc_record_free, u);
}

/* A type whose reloads go on until the test ends them. */
struct pending_reload {
    // Everything done needs later: the unit and the two arguments have to go back exactly as the
    // reload received them.
    orv_mgr_unit_t *unit;
    void *a1, *a2;
    orv_mgr_configdb_reload_done_t done;
};
std::vector<pending_reload> pending;
// Returning ORV_E_IN_PROGRESS promises one later call of done. The test makes that call from the
// entry kept here, with the status it wants to see passed on.
orv_status_t slow_reload(orv_mgr_unit_t *u, const void *, void *a1, void *a2, orv_mgr_configdb_reload_done_t done)
{
    pending.push_back({u, a1, a2, done});
    return ORV_E_IN_PROGRESS;
}

struct completion {
    int calls = 0;
    // Starts at a value that is not ORV_OK, so a completion that never ran cannot pass for a
    // successful one.
    orv_status_t status = -1;
} reload_done;
// The first argument is the &reload_done that the tests hand to orv_mgr_mc_config_reload_all; the
// second is not used.
void on_reload_done(orv_status_t st, void *a1, void *)
{
    static_cast<completion *>(a1)->calls++;
    static_cast<completion *>(a1)->status = st;
}

class MgrMcConfig : public orv_test_mgr::module_runtime {
protected:
    // The modules started in SetUp register their end on this one list, so a single run of it in
    // TearDown undoes them.
    orv_shutdown_list_t *sl = nullptr;
    orv_mgr_unit_t *mc = nullptr;
    // Units other than the controller, which TearDown stops and releases before it.
    std::vector<orv_mgr_unit_t *> units;

    void SetUp() override
    {
        module_runtime::SetUp();
        ASSERT_EQ(orv_shutdown_list_create(0, &sl), ORV_OK);
        /* The realm-manager client's record freelists (the tests' bind
         * cache stands in for the rest of it). */
        ASSERT_EQ(orv_rm_mem_init(sl), ORV_OK);
        ASSERT_EQ(orv_rm_client_api_init(sl), ORV_OK);
        ASSERT_EQ(orv_mgr_mc_seen_init(sl), ORV_OK);
        ASSERT_EQ(orv_mgr_mc_config_init_on_shutdown_list(sl), ORV_OK);
        ASSERT_NE(orv_mgr_mc_config_keys(), nullptr);
        ASSERT_EQ(orv_mgr_fe_run_init_on_shutdown_list(sl), ORV_OK);
        // The three hooks take the place of the database call, of the wait between retries and of
        // the step that enters a new unit in the controller's ring. They have to be set before a
        // test creates units or preloads.
        orv_mgr_mc_configdb_get_proc = fake_configdb_get;
        orv_mgr_fe_wait_proc = test_wait;
        orv_mgr_mc_unit_ring_proc = orv_mgr_mc_ring_append;
        // These are globals that outlive a fixture, so answers, waits, pending reloads and the
        // completion's count are cleared for each test.
        db = {};
        waits.clear();
        pending.clear();
        reload_done = {};
    }
    void TearDown() override
    {
        // The order matters: the running units go first, then the controller whose record holds
        // the ring, then the hook, and last the modules that all of them used.
        for (orv_mgr_unit_t *u : units)
            stop_and_release(u);
        // The parse and preload tests create no controller, so this can still be null.
        if (mc != nullptr)
            stop_and_release(mc);
        orv_mgr_mc_unit_ring_proc = nullptr;
        orv_shutdown_list_run(sl, 0);
        module_runtime::TearDown();
    }
    /* The controller and n running units of type 2 (with a reload). */
    void controller_with_units(int n)
    {
        orv_mgr_type_ops_t ops = {};
        ops.mgr_op_init = orv_test_mgr::test_init;
        ops.mgr_op_create = mc_create;
        ASSERT_EQ(orv_mgr_ops_register(11, &ops), ORV_OK);
        ASSERT_EQ(create(id_of(11, 1), 0, &mc), ORV_OK);
        // Registered after the controller exists, so the loop's units are created with a
        // controller already there to own them.
        register_type(2, false, true);
        for (int i = 1; i <= n; i++) {
            orv_mgr_unit_t *u = nullptr;
            ASSERT_EQ(create(id_of(2, i), 1, &u), ORV_OK);
            units.push_back(u);
        }
    }
    // Takes the path of a database answer without a fetch: build the result, parse it, give the
    // list back. The controller defaults to null, as the parse needs no unit in these tests.
    static orv_status_t parse(orv_uint32_t serial, const std::vector<entry> &entries, orv_mgr_unit_t *mc = nullptr)
    {
        orv_rm_configdb_get_res_t res = {};
        fill(&res, serial, entries);
        orv_status_t st = orv_mgr_mc_config_parse(mc, &res);
        // Runs whatever the parse returned, so a failing parse does not keep the list's elements
        // from their freelist.
        orv_rm_configdb_get_res_free(&res);
        return st;
    }
    static orv_uint64_t loaded()
    {
        orv_uint64_t s = 0;
        EXPECT_EQ(orv_mgr_mc_last_configdb_serial_get(&s), ORV_OK);
        return s;
    }
};

TEST_F(MgrMcConfig, TheSameSerialTwiceChangesNothingAndSwitchesLogOnlyWhenTheyChange)
{
    orv_test_log_capture log;
    EXPECT_EQ(parse(5, {u32("mgr-mc-panic-on-hb-fail", 1), u32("mgr-mc-panic-on-hb-denied", 0)}), ORV_OK);
    EXPECT_TRUE(orv_mgr_mc_panic_on_hb_fail);
    EXPECT_TRUE(log.syslog_has("mc: mc_panic_on_hb_fail is now enabled"));
    EXPECT_FALSE(log.syslog_has("mc_panic_on_hb_denied")); /* off already */
    log.clear();
    // The empty list would turn the switch off, as serial 7 does below. That it stays on shows the
    // entries of a repeated serial are not applied.
    EXPECT_EQ(parse(5, {}), ORV_OK); /* the same serial: the switch stays */
    EXPECT_TRUE(orv_mgr_mc_panic_on_hb_fail);
    // Any value other than 0 means on: going from 1 to 7 is no change, and the log, cleared above,
    // stays without a line.
    EXPECT_EQ(parse(6, {u32("mgr-mc-panic-on-hb-fail", 7)}), ORV_OK);
    EXPECT_FALSE(log.syslog_has("mc_panic_on_hb_fail")); /* no change, no line */
    EXPECT_EQ(parse(7, {}), ORV_OK);                     /* a missing switch is off */
    EXPECT_FALSE(orv_mgr_mc_panic_on_hb_fail);
    EXPECT_TRUE(log.syslog_has("mc: mc_panic_on_hb_fail is now disabled"));
    EXPECT_EQ(loaded(), 7u);
    EXPECT_EQ(orv_mgr_mc_ro_stats.mc_configdb_serial_current.lo, 7u);
}

TEST_F(MgrMcConfig, TheStaleTimeIsResetTo600WhenMissingOrInvalid)
{
    orv_timespec_t t = {};
    EXPECT_EQ(parse(1, {time_of("mgr-recovery-rec-stale-time", 30, 5)}), ORV_OK);
    ASSERT_EQ(orv_mgr_mc_recovery_rec_stale_time_get(&t), ORV_OK);
    EXPECT_EQ(t.ts_sec, 30u);
    EXPECT_EQ(t.ts_nsec, 5u);
    EXPECT_EQ(parse(2, {}), ORV_OK);
    ASSERT_EQ(orv_mgr_mc_recovery_rec_stale_time_get(&t), ORV_OK);
    EXPECT_EQ(t.ts_sec, 600u);
    // One nanosecond past the largest valid part, 999999999. The whole time is refused, so the
    // good 30 seconds are dropped too and 600 comes back.
    EXPECT_EQ(parse(3, {time_of("mgr-recovery-rec-stale-time", 30, 1000000000)}), ORV_OK);
    ASSERT_EQ(orv_mgr_mc_recovery_rec_stale_time_get(&t), ORV_OK);
    EXPECT_EQ(t.ts_sec, 600u);
}

TEST_F(MgrMcConfig, ABadCifsEnabledFailsTheParseWhileTheOtherKeysApply)
{
    // The test flips whatever value is in force, so it sees a change from either setting, and puts
    // it back at the end because the value is global.
    const orv_uint32_t enforce = orv_gen_cache_mem_limit_enforcement;
    EXPECT_EQ(parse(1, {text("cifs.enabled", "yes"), u32("mgr-mc-panic-on-hb-grace-fail", 1),
                        u32("mgr-gen-cache-mem-limit-enforce", enforce ^ 1)}),
              36);
    EXPECT_TRUE(orv_mgr_mc_panic_on_hb_grace_fail);
    EXPECT_EQ(orv_gen_cache_mem_limit_enforcement, enforce ^ 1);
    // The serial counts as loaded although the parse failed, so parsing the same serial again
    // would not repeat the error.
    EXPECT_EQ(loaded(), 1u);
    // A signed number is accepted. The new serial also lacks the grace switch, which therefore
    // goes off.
    EXPECT_EQ(parse(2, {text("cifs.enabled", "-12")}), ORV_OK);
    EXPECT_FALSE(orv_mgr_mc_panic_on_hb_grace_fail);
    orv_gen_cache_set_mem_limit_enforce(enforce);
}

TEST_F(MgrMcConfig, PregoTracingFollowsTheControllerType)
{
    orv_test_tmpdir dir;
    // The controller type is a global that later tests read too, so it is saved here and restored
    // on the last line.
    const orv_uint32_t saved = orv_mgr_controller_type;
    orv_mgr_controller_type = 10; /* the realm manager's: "orv_mgr_rm" */
    EXPECT_EQ(parse(1, {text("mgr.prego_tracing", dir.path().c_str()), u32("mgr.prego_set", 3)}), ORV_OK);
    EXPECT_EQ(orv_mgr_mc_ro_stats.prego_tracing_enabled, 1u);
    EXPECT_TRUE(orv_trace_prego_mode);
    orv_uint32_t set = 0;
    ASSERT_EQ(orv_mgr_mc_prego_set_get(&set), ORV_OK);
    EXPECT_EQ(set, 3u);
    orv_mgr_controller_type = 5; /* hagent: no prego module, tracing goes off */
    // The serial has to move on to 2: with 1 again the parse would change nothing and the new type
    // would not show.
    EXPECT_EQ(parse(2, {text("mgr.prego_tracing", dir.path().c_str()), u32("mgr.prego_set", 3)}), ORV_OK);
    EXPECT_EQ(orv_mgr_mc_ro_stats.prego_tracing_enabled, 0u);
    EXPECT_FALSE(orv_trace_prego_mode);
    orv_mgr_controller_type = saved;
}

TEST_F(MgrMcConfig, ThePreloadRetriesEveryTenSecondsUntilTheDatabaseAnswers)
{
    // Two failures and then an answer make three calls with a wait between each pair, hence two
    // waits of 10 seconds. The bad text in the last answer shows that a failed parse does not
    // bring another retry.
    db.answers = {{11028, 0, {}}, {11028, 0, {}}, {0, 4, {text("cifs.enabled", "x")}}};
    orv_test_log_capture log;
    EXPECT_EQ(orv_mgr_mc_config_preload(nullptr), ORV_OK); /* the parse failure only warns */
    EXPECT_EQ(db.calls, 3u);
    ASSERT_EQ(waits.size(), 2u);
    for (const orv_timespec_t &w : waits)
        EXPECT_EQ(w.ts_sec, 10u);
    EXPECT_TRUE(log.syslog_has("orv_mgr_mc_config_parse configdb_serial=4 got"));
    EXPECT_EQ(loaded(), 4u);
    // Once the front end is stopped the preload gives up before it asks, so the count of calls
    // stays at 3.
    orv_mgr_fe_stop();
    EXPECT_EQ(orv_mgr_mc_config_preload(nullptr), ORV_E_MGR_FE_SHUTDOWN);
    EXPECT_EQ(db.calls, 3u);
}

TEST_F(MgrMcConfig, AReloadRunsEveryRunningUnitAndTheControllerOncePerSerial)
{
    controller_with_units(2);
    knobs.reloads = 0; /* their creations reloaded them once */
    db.answers = {{0, 9, {}}};
    EXPECT_EQ(orv_mgr_mc_config_reload_all(mc, 0, 9, &reload_done, nullptr, on_reload_done), ORV_OK);
    EXPECT_EQ(knobs.reloads, 2);
    EXPECT_EQ(db.calls, 1u); /* the controller's own reload */
    EXPECT_EQ(loaded(), 9u);
    EXPECT_EQ(orv_mgr_mc_config_reload_all(mc, 0, 9, &reload_done, nullptr, on_reload_done), ORV_OK);
    EXPECT_EQ(knobs.reloads, 2); /* the same serial: none */
    // The only scripted answer still carries serial 9, yet both units reload again: they go by the
    // serial asked for, not by the one the database returns. Two units times two serials make 4.
    EXPECT_EQ(orv_mgr_mc_config_reload_all(mc, 0, 10, &reload_done, nullptr, on_reload_done), ORV_OK);
    EXPECT_EQ(knobs.reloads, 4);
    // The completion belongs to reloads that returned ORV_E_IN_PROGRESS. One that ends within the
    // call reports by its return value alone.
    EXPECT_EQ(reload_done.calls, 0); /* all answered at once */
    EXPECT_EQ(orv_mgr_mc_requests_in_flight(), 0u);
}

TEST_F(MgrMcConfig, AFailedFetchLeavesTheSerialToTheNextReload)
{
    controller_with_units(1);
    db.answers = {{11028, 0, {}}, {0, 9, {u32("mgr-mc-panic-on-hb-fail", 1)}}};
    // The database's own status comes back from the call, and serial 9 is not recorded as loaded.
    EXPECT_EQ(orv_mgr_mc_config_reload_all(mc, 0, 9, &reload_done, nullptr, on_reload_done), 11028);
    EXPECT_NE(loaded(), 9u);
    /* The next reload of the serial fetches it again instead of taking
     * the failed one as done. */
    EXPECT_EQ(orv_mgr_mc_config_reload_all(mc, 0, 9, &reload_done, nullptr, on_reload_done), ORV_OK);
    EXPECT_EQ(db.calls, 2u);
    EXPECT_EQ(loaded(), 9u);
    EXPECT_TRUE(orv_mgr_mc_panic_on_hb_fail);
    EXPECT_EQ(orv_mgr_mc_config_reload_all(mc, 0, 9, &reload_done, nullptr, on_reload_done), ORV_OK);
    EXPECT_EQ(db.calls, 2u); /* done once it succeeded */
    EXPECT_EQ(orv_mgr_mc_requests_in_flight(), 0u);
    // The switch is a global that this test turned on, put back so that it does not carry over.
    orv_mgr_mc_panic_on_hb_fail = ORV_FALSE;
}

TEST_F(MgrMcConfig, AUnitReloadThatGoesOnEndsTheReloadThroughTheCompletion)
{
    controller_with_units(1);
    orv_mgr_type_ops_t ops = {};
    ops.mgr_op_init = orv_test_mgr::test_init;
    ops.mgr_op_create = orv_test_mgr::test_create;
    ops.mgr_op_configdb_reload = slow_reload;
    ASSERT_EQ(orv_mgr_ops_register(3, &ops), ORV_OK);
    orv_mgr_unit_t *slow = nullptr;
    ASSERT_EQ(create(id_of(3, 1), 1, &slow), ORV_OK);
    units.push_back(slow);
    ASSERT_EQ(pending.size(), 1u); /* the creation's own reload */
    // The reload begun by the creation has to end first, or the unit would still be busy when the
    // test starts its own.
    pending[0].done(ORV_OK, pending[0].unit, pending[0].a1, pending[0].a2);
    pending.clear();
    knobs.reloads = 0;
    db.answers = {{0, 3, {}}};
    EXPECT_EQ(orv_mgr_mc_config_reload_all(mc, 0, 3, &reload_done, nullptr, on_reload_done), ORV_E_IN_PROGRESS);
    ASSERT_EQ(pending.size(), 1u);
    // The unit of type 2 answers at once and is counted, while the slow one keeps the whole reload
    // open.
    EXPECT_EQ(knobs.reloads, 1);
    /* One in progress: a newer serial is not queued. */
    EXPECT_EQ(orv_mgr_mc_config_reload_all(mc, 0, 4, &reload_done, nullptr, on_reload_done), ORV_OK);
    EXPECT_EQ(knobs.reloads, 1);
    // The unit's failure is what the completion receives, once, and the request is no longer
    // counted as in flight.
    pending[0].done(13002, pending[0].unit, pending[0].a1, pending[0].a2);
    EXPECT_EQ(reload_done.calls, 1);
    EXPECT_EQ(reload_done.status, 13002);
    EXPECT_EQ(orv_mgr_mc_requests_in_flight(), 0u);
    /* The failed reload did not complete its serial: it runs again. */
    pending.clear();
    EXPECT_EQ(orv_mgr_mc_config_reload_all(mc, 0, 3, &reload_done, nullptr, on_reload_done), ORV_E_IN_PROGRESS);
    ASSERT_EQ(pending.size(), 1u);
    pending[0].done(ORV_OK, pending[0].unit, pending[0].a1, pending[0].a2);
    EXPECT_EQ(reload_done.status, ORV_OK);
}

} // namespace orv_mgr_mc_config_test
