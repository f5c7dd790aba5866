/* The programs' realm-manager call layer: the wrappers' checks, version
 * ranges and trace records, the 116 profiles and their registration, the
 * conversion hooks' special cases and releases, and whole lists fetched
 * chunk by chunk from a loopback realm manager. */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "sim/realm/mgr/orv_sim_rm_mgmt.h"
#include "tests/support/orv_test_clicall_trace.h"
#include "common/orv_codec.h"
#include "common/orv_mem.h"
#include "common/orv_trace.h"
#include "common/orv_trace_module.h"
#include "gen_cli/orv_gen_cli_trace.h"
#include "rm/client/user/orv_rm_client_calls_user_all.h"
#include "tests/rm/client/orv_rm_loopback_realm.h"
#include "tests/rm/common/orv_rm_mgr_test_kit.h"
#include "tests/support/orv_test_log.h"

namespace orv_rm_client_user_calls_test {

using namespace orv_rm_loopback;

using bytes_t = std::vector<orv_uint8_t>;

// Turns a wire record into the bytes a scripted reply carries. The encoder allocates the buffer
// and reports its length; the bytes are copied into the vector before the buffer goes back to the
// main pool under that same length, so the caller owns nothing but the vector.
template <typename T> bytes_t encode(const orv_codec_desc_t *d, const T &rec)
{
    orv_otw_t *out = nullptr;
    size_t n = 0;
    EXPECT_EQ(ORV_OK, orv_codec_encode(d, &rec, &out, &n));
    bytes_t b(out, out + n);
    orv_free(out, n, ORV_MEM_POOL_ID__ORV_MAIN);
    return b;
}

// Reads four bytes in host order with memcpy, because off need not be aligned for a 32-bit load.
// The caller must know that p holds off + 4 bytes; the status test below asserts a length of 12
// before it reads at 8.
orv_uint32_t word(const orv_uint8_t *p, size_t off)
{
    orv_uint32_t v;
    memcpy(&v, p + off, sizeof(v));
    return v;
}

/* A trace buffer the realm-manager instance writes into while alive. */
using rec_t = orv_test_clicall_rec_t;
// Ties the general call-trace helper to the realm-manager instance's trace control. An object
// creates a buffer and reads it back with records_of. The static activate only points the instance
// at a buffer id, which lets a test name one that does not exist; no object then undoes it, so
// such a test must call orv_trace_module_disable_external itself.
struct instance_trace : orv_test_clicall_trace {
    static void activate(orv_uint32_t id, const orv_trace_set_t &sets)
    {
        orv_test_clicall_trace::activate(&orv_rm_gen_cli.trace_ctrl, id, sets);
    }
    explicit instance_trace(const orv_trace_set_t &sets) : orv_test_clicall_trace(&orv_rm_gen_cli.trace_ctrl, sets, 4243) {}
};

// word0 switches record kinds, while bit counts across the whole set and picks one operation. Bit
// 64 + 137 = 201 lands in word 201 / 64 = 3 at position 201 % 64 = 9. A negative bit adds nothing,
// which leaves word0 alone.
orv_trace_set_t sets_of(orv_uint64_t word0, int bit = -1)
{
    orv_trace_set_t s{};
    s.words[0] = word0;
    if (bit >= 0)
        s.words[bit / 64] |= 1ull << (bit % 64);
    return s;
}

/* What a call's completion saw. */
struct done_t {
    std::mutex m;
    std::condition_variable cv;
    int calls = 0;
    orv_status_t status = 0;
    // Runs as the call's completion: d1 is the done_t handed in beside the arguments, and res is
    // read as a blob_set result, so this callback fits that operation alone. It notifies while
    // still holding the lock; otherwise a waiter could see calls change, return and destroy cv
    // before notify_all ran.
    static void cb(void *res, void *d1, void *)
    {
        auto *d = static_cast<done_t *>(d1);
        std::lock_guard g(d->m);
        d->calls++;
        d->status = static_cast<orv_rm_blob_set_res_t *>(res)->status;
        d->cv.notify_all();
    }
    // Waits on the count and not on the bare notification, so a completion that ran before the
    // test got here is not missed.
    void wait()
    {
        std::unique_lock<std::mutex> g(m);
        cv.wait(g, [&] { return calls > 0; });
    }
};

/* Fails the main pool's allocations of one size (the counted ones, from
 * the k-th on; 0: none) while alive. */
struct failing_alloc {
    // The allocation hook is a plain function pointer without a context argument, so its state has
    // to be static. Only one object may therefore be alive at a time: a second one would store
    // on_malloc as its own next and recurse for ever.
    static inline size_t size = 0, seen = 0, from = 1;
    static inline orv_malloc_proc_t next = nullptr;
    failing_alloc(size_t sz, size_t k = 1)
    {
        size = sz, seen = 0, from = k;
        next = _orv_malloc_proc;
        _orv_malloc_proc = on_malloc;
    }
    ~failing_alloc() { _orv_malloc_proc = next; }
    static void *on_malloc(size_t n, orv_bool_t reclaim, orv_mem_pool_id_t pool, const char *file, int line)
    {
        // The size test comes first, so other sizes do not move the count; a size of 0 counts
        // every allocation. With from = 2 the first counted request is passed on and the second
        // and later ones get null.
        if ((size == 0 || n == size) && ++seen >= from)
            return nullptr;
        return next(n, reclaim, pool, file, line);
    }
};

/* Counts the main pool's allocations and releases while alive; fails the
 * k-th allocation (0: none). */
struct counting_alloc {
    // Unlike failing_alloc this fails a single allocation and lets later ones through. The
    // counters are static for the same reason, start again from zero with each object, and are
    // read through the class name. One object at a time here too.
    static inline size_t mallocs = 0, frees = 0, fail_at = 0;
    static inline orv_malloc_proc_t next_malloc = nullptr;
    static inline orv_free_proc_t next_free = nullptr;
    explicit counting_alloc(size_t k)
    {
        mallocs = frees = 0, fail_at = k;
        next_malloc = _orv_malloc_proc, next_free = _orv_free_proc;
        _orv_malloc_proc = on_malloc, _orv_free_proc = on_free;
    }
    ~counting_alloc() { _orv_malloc_proc = next_malloc, _orv_free_proc = next_free; }
    static void *on_malloc(size_t n, orv_bool_t reclaim, orv_mem_pool_id_t pool, const char *file, int line)
    {
        // The count goes up before the comparison, so the first allocation is number 1 and fail_at
        // = 0 matches none. The failed attempt is counted as well: with fail_at = 2, two attempts
        // and one success leave mallocs at 2.
        if (++mallocs == fail_at)
            return nullptr;
        return next_malloc(n, reclaim, pool, file, line);
    }
    static void on_free(void *p, size_t n, orv_bool_t really, orv_mem_pool_id_t pool, const char *file, int line)
    {
        frees++;
        next_free(p, n, really, pool, file, line);
    }
};

// One synchronous call to the loopback realm: no flags, no callback and no callback data. min and
// max are the version range, where 0 leaves that end to the operation's default. Tests that need a
// flag or a callback spell the call out instead.
#define CALL(op, min, max, args, res)                                                                            \
    _orv_rm_##op(__FILE__, __LINE__, 0, (min), (max), realm_name(), nullptr, 0, nullptr, (args), nullptr, nullptr, \
                 nullptr, (res))

// Gives tests a view of what reached the loopback realm's management side and a way to script its
// answers. Each helper takes realm.m itself, so none may be called by code that already holds it;
// tests that touch realm.mgmt directly take the lock in a block of their own and close it before
// the next call.
class RmUserCalls : public fixture {
protected:
    size_t mgmt_requests()
    {
        std::lock_guard g(realm.m);
        return realm.mgmt->requests.size();
    }
    // Function number of the newest request, or 0 if the realm has had none. Several tests use it
    // to tell which version of an operation went out, since versions can have different numbers:
    // debug_hook is 132 in version 1 and 299 in version 2.
    orv_uint32_t last_fn()
    {
        std::lock_guard g(realm.m);
        return realm.mgmt->requests.empty() ? 0 : realm.mgmt->requests.back().fn;
    }
    // Returns a copy, so the bytes can be examined after the lock is gone and further requests
    // have been appended.
    bytes_t last_payload()
    {
        std::lock_guard g(realm.m);
        return realm.mgmt->requests.empty() ? bytes_t{} : realm.mgmt->requests.back().payload;
    }
    // Queues one reply for function fn. Replies are used up in the order they were queued, one for
    // each request, which is how a list test lays out its chunks. A refusal is queued as empty
    // results with a nonzero status.
    void script(orv_uint32_t fn, const bytes_t &results, orv_status_t status = 0)
    {
        std::lock_guard g(realm.m);
        orv_sim_rm_mgmt_reply r;
        r.status = status;
        r.results = results;
        realm.mgmt->script[fn].push_back(r);
    }
};

/* ---- wrappers ------------------------------------------------------------ */

TEST(RmUserCallsUnstarted, EveryCallBeforeTheStartIsRefusedWith2AndLeavesTheResultAlone)
{
    // This test uses no fixture, so nothing here starts the client. The assertion stops it if
    // something earlier in the process already did, because the status 2 checked below belongs to
    // the unstarted state.
    ASSERT_EQ(0u, orv_rm_client_is_initted);
    orv_rm_volume_get_args_t a{};
    orv_rm_volume_get_res_t res;
    // The result is filled with a pattern and compared byte for byte afterwards, so a write of
    // even a zero version or status word would show.
    memset(&res, 0xab, sizeof(res));
    orv_rm_volume_get_res_t before = res;
    EXPECT_EQ(2u, _orv_rm_volume_get(__FILE__, __LINE__, 0, 0, 0, nullptr, nullptr, 0, nullptr, &a, nullptr, nullptr,
                                     nullptr, &res));
    EXPECT_EQ(0, memcmp(&before, &res, sizeof(res)));
    // A null result gets 2 here and 12025 once the client runs, so the check for the start comes
    // before the check for a result.
    EXPECT_EQ(2u, _orv_rm_volume_get(__FILE__, __LINE__, 0, 0, 0, nullptr, nullptr, 0, nullptr, &a, nullptr, nullptr,
                                     nullptr, nullptr));
    orv_rm_volume_list_per_chunk_fast_args_t la{};
    orv_rm_volume_list_per_chunk_fast_res_t lres;
    memset(&lres, 0xcd, sizeof(lres));
    orv_rm_volume_list_per_chunk_fast_res_t lbefore = lres;
    EXPECT_EQ(2u, _orv_rm_volume_list(__FILE__, __LINE__, 0, 0, 0, nullptr, nullptr, 0, nullptr, &la, nullptr, nullptr,
                                      nullptr, &lres));
    EXPECT_EQ(0, memcmp(&lbefore, &lres, sizeof(lres)));
}

TEST_F(RmUserCalls, WithoutAResultTheCallIsRefusedWith12025AndNotTraced)
{
    instance_trace t(sets_of(0x13));
    orv_rm_volume_get_args_t a{};
    // The cast gives the null a type, since the macro passes it straight to the wrapper's typed
    // parameter.
    EXPECT_EQ(12025u, CALL(volume_get, 0, 0, &a, (orv_rm_volume_get_res_t *)nullptr));
    // Event codes carry the call index in the upper half: 309 << 16, plus 0x518 for the wrapper's
    // outcome and 0x511 for a failed argument conversion. Both must be absent, so the refusal
    // comes before the wrapper reaches either trace point, although the kinds in 0x13 are switched
    // on.
    EXPECT_TRUE(t.records_of((309u << 16) + 0x518).empty());
    EXPECT_TRUE(t.records_of((309u << 16) + 0x511).empty());
}

TEST_F(RmUserCalls, VersionRangesPickTheProfilesOrRefuseWith12027)
{
    /* Refusals: nothing sent, version word 0 and status word 15812. */
    struct {
        // Two ways to have no usable version: {4, 0} asks for at least 4 where 3 is the newest,
        // and {2, 1} has its lowest above its highest.
        orv_uint32_t min, max;
    } bad_mgr_addrs[] = {{4, 0}, {2, 1}};
    for (auto c : bad_mgr_addrs) {
        orv_rm_vsmdb_get_mgr_addrs_args_t a{};
        orv_rm_vsmdb_get_mgr_addrs_res_t r;
        // The pattern proves that the refusal writes the version and status words; a result that
        // started zeroed would pass the version check without any write.
        memset(&r, 0xab, sizeof(r));
        EXPECT_EQ(12027u, CALL(vsmdb_get_mgr_addrs, c.min, c.max, &a, &r)) << c.min << "," << c.max;
        EXPECT_EQ(0u, r.version);
        EXPECT_EQ(15812u, r.status);
    }
    size_t sent = mgmt_requests();
    orv_rm_volume_get_args_t va{};
    orv_rm_volume_get_res_t vr{};
    // A lowest version of 2 is out of reach for volume_get, and the request count taken just
    // before shows that the refusal is made locally.
    EXPECT_EQ(12027u, CALL(volume_get, 2, 0, &va, &vr));
    EXPECT_EQ(15812u, vr.status);
    EXPECT_EQ(sent, mgmt_requests());

    /* A maximum above the newest is cut down to it. */
    orv_rm_debug_hook_args_t da{};
    orv_rm_debug_hook_res_t dr{};
    // The range 1 to 9 becomes 1 to 2, and the newest version in it is sent: function 299,
    // reported back as version 2.
    EXPECT_EQ(ORV_OK, CALL(debug_hook, 1, 9, &da, &dr));
    EXPECT_EQ(299u, last_fn());
    EXPECT_EQ(2u, dr.version);
    /* Version 1 sends the two texts and nothing of the newer data. */
    memcpy(da.hook_name, "hook", 5);
    // Sets the data that version 1 has no place for. The payload must still be 520 bytes, with
    // hook_name starting at byte 8, so none of it may leak into the older form.
    da.bdata.type = 0;
    da.bdata.u.value = 0x1234;
    EXPECT_EQ(ORV_OK, CALL(debug_hook, 1, 1, &da, &dr));
    EXPECT_EQ(132u, last_fn());
    bytes_t sent_v1 = last_payload();
    ASSERT_EQ(520u, sent_v1.size());
    EXPECT_EQ(0, memcmp(sent_v1.data() + 8, "hook", 5));

    /* realm_state_get's default lowest version is 2 once registered. */
    EXPECT_EQ(2u, orv_rm_realm_state_get_default_min_vers);
    orv_rm_realm_state_get_args_t sa{};
    orv_rm_realm_state_get_res_t sr{};
    EXPECT_EQ(ORV_OK, CALL(realm_state_get, 0, 0, &sa, &sr));
    EXPECT_EQ(293u, last_fn());
    // An open lowest end takes the default of 2, which is above the highest of 1, so the range is
    // empty. Version 1 is reached only by naming it as the lowest too, as the next call does; it
    // goes out as function 307 instead of 293.
    EXPECT_EQ(12027u, CALL(realm_state_get, 0, 1, &sa, &sr));
    EXPECT_EQ(ORV_OK, CALL(realm_state_get, 1, 1, &sa, &sr));
    EXPECT_EQ(307u, last_fn());
    EXPECT_EQ(1u, sr.version);

    /* 0 and 0 on three versions: the newest goes out. */
    int v3 = realm.served(ORV_RM_OP_VSMDB_GET_MGR_ADDRS, 3);
    orv_rm_vsmdb_get_mgr_addrs_args_t ma{};
    ma.mgr_id = PM;
    orv_rm_vsmdb_get_mgr_addrs_res_t mr{};
    EXPECT_EQ(ORV_OK, CALL(vsmdb_get_mgr_addrs, 0, 0, &ma, &mr));
    EXPECT_EQ(3u, mr.version);
    // Exactly one more version 3 request was served than before the call, so the choice of the
    // newest was made without trying another version first.
    EXPECT_EQ(v3 + 1, realm.served(ORV_RM_OP_VSMDB_GET_MGR_ADDRS, 3));
    orv_rm_vsmdb_get_mgr_addrs_res_free(&mr);
}

TEST_F(RmUserCalls, ACallWithACallbackReturns55AndTheCallbackSeesTheFinalStatus)
{
    done_t d;
    orv_rm_blob_set_args_t a{};
    orv_rm_blob_set_res_t r{};
    EXPECT_EQ(55u, _orv_rm_blob_set(__FILE__, __LINE__, 0, 0, 0, realm_name(), nullptr, 0, nullptr, &a, &d, nullptr,
                                    done_t::cb, &r));
    // The callback writes to d, which lives in this frame, so the test has to wait here; returning
    // after the 55 would leave the completion with a dead object.
    d.wait();
    EXPECT_EQ(1, d.calls);
    EXPECT_EQ(ORV_OK, d.status);
    EXPECT_EQ(71u, last_fn());
}

TEST_F(RmUserCalls, AStatusLastReplyIsReadFromItsOwnWord)
{
    // On the wire this reply has its status after the 64-bit result_value, at byte 8 of 12. A
    // wrapper that took the first word as the status would return a piece of 0x1122334455667788,
    // so the odd value and 11050 together show which word was read.
    orv_rm_add_rm_rpc_res_v1_t w{};
    w.result_value = 0x1122334455667788ull;
    w.status = 11050;
    bytes_t b = encode(&orv_rm_add_rm_rpc_res_v1_t_codec_desc, w);
    ASSERT_EQ(12u, b.size());
    EXPECT_EQ(11050u, word(b.data(), 8));
    script(64, b);
    orv_rm_add_rm_args_t a{};
    orv_rm_add_rm_res_t r{};
    orv_status_t st = CALL(add_rm, 0, 0, &a, &r);
    EXPECT_EQ(11050u, st);
    EXPECT_EQ(11050u, r.status);
    EXPECT_EQ(0x1122334455667788ull, r.result_value);
    // In the caller's structure the status sits at 16, not at 8 as on the wire. The offsets differ
    // between operations, so each profile carries its own res_status_offset; these literals pin
    // the layouts of results whose status is not in the usual place.
    EXPECT_EQ(16u, offsetof(orv_rm_add_rm_res_t, status));
    EXPECT_EQ(8u, offsetof(orv_rm_control_set_mgr_flags_res_t, status));
    EXPECT_EQ(24u, offsetof(orv_rm_change_ogrp_working_keys_res_t, status));
    EXPECT_EQ(40u, offsetof(orv_rm_get_dev_keys_res_t, status));
    EXPECT_EQ(40u, offsetof(orv_rm_get_ogrp_working_keys_res_t, status));
}

/* ---- trace records ----------------------------------------------------- */

TEST_F(RmUserCalls, ASuccessfulCallWritesItsDoneSyncRecord)
{
    instance_trace t(sets_of(0x02));
    orv_rm_vsmdb_get_mgr_addrs_args_t a{};
    a.mgr_id = PM;
    orv_rm_vsmdb_get_mgr_addrs_res_t r{};
    ASSERT_EQ(ORV_OK, CALL(vsmdb_get_mgr_addrs, 0, 0, &a, &r));
    orv_rm_vsmdb_get_mgr_addrs_res_free(&r);
    auto recs = t.records_of(0xcd0418);
    std::vector<rec_t> mine;
    // The event code is shared by the wrapper and the layers under it, so the wrapper's own record
    // is picked out by its trace line. 22022 is 242 + 198 * 110, the entry for vsmdb_get_mgr_addrs
    // in the operation table.
    for (auto &x : recs)
        if (x.line == 22022)
            mine.push_back(x);
    ASSERT_EQ(1u, mine.size());
    EXPECT_EQ((orv_uint32_t)ORV_TRACE_CLICALL_START, mine[0].code);
    // uniq1 must carry some value for the call, while uniq2 stays 0 in the wrapper's record.
    EXPECT_NE(0u, mine[0].uniq1);
    EXPECT_EQ(0u, mine[0].uniq2);
    EXPECT_EQ(0u, mine[0].status);
}

TEST_F(RmUserCalls, AFailedArgumentConversionIsTracedAndCounted)
{
    orv_gen_cli_call_profile_t *p = orv_gen_cli_call_profile_get(&orv_rm_gen_cli, 11, 137, 1);
    ASSERT_NE(nullptr, p);
    // The 37 entries make the converted array 37 * sizeof(orv_volume_id_t) bytes, a size chosen
    // for failing_alloc to hit. The links point into the vector, so it must not grow after they
    // are set; the last entry gets null and ends the list.
    std::vector<orv_volume_id_list_t> ids(37);
    for (size_t i = 0; i < ids.size(); i++)
        ids[i] = {(orv_volume_id_t)(i + 1), i + 1 < ids.size() ? &ids[i + 1] : nullptr};
    /* Under the failure kinds, and under the operation's own bit alone. */
    for (orv_trace_set_t sets : {sets_of(0x13), sets_of(0, 64 + 137)}) {
        // The timing counters are attached to the registered profile for this round only. The lock
        // hooks do nothing, which is enough as a single call is made meanwhile.
        orv_opstat_t stat{};
        p->timing_stat_call = &stat;
        p->timing_stat_lock_proc = p->timing_stat_unlock_proc = [](orv_gen_cli_t *, void *) {};
        instance_trace t(sets);
        orv_rm_snapshot_create_args_t a{};
        a.vol_ids = ids.data();
        orv_rm_snapshot_create_res_t r{};
        size_t sent = mgmt_requests();
        orv_status_t st;
        {
            // The failure is confined to this block, so that the checks and the trace reading
            // after it can allocate again.
            failing_alloc f(37 * sizeof(orv_volume_id_t));
            st = CALL(snapshot_create, 0, 0, &a, &r);
        }
        // The profile lives on in the instance while stat ends with this round, so the pointer has
        // to be taken out before the loop body is left; a later call would otherwise count into a
        // dead object.
        p->timing_stat_call = nullptr;
        p->timing_stat_lock_proc = p->timing_stat_unlock_proc = nullptr;
        EXPECT_EQ(5u, st);
        EXPECT_EQ(5u, r.status);
        EXPECT_EQ(sent, mgmt_requests());
        size_t found = 0;
        // 0x890511 is call index 137 in the upper half with 0x511 below it, the failed conversion.
        // Exactly one such record must bear the wrapper's line, with the status 5 the caller got,
        // under either way of switching the trace on.
        for (auto &x : t.records_of(0x890511))
            if (x.line == 15290) {
                found++;
                EXPECT_EQ((orv_uint32_t)ORV_TRACE_CLICALL_END, x.code);
                EXPECT_EQ(5u, x.status);
                EXPECT_EQ(0u, x.uniq2);
            }
        EXPECT_EQ(1u, found);
        EXPECT_EQ(1u, stat.started);
        EXPECT_EQ(1u, stat.unsuccessful);
        EXPECT_EQ(0u, stat.successful);
    }
}

TEST_F(RmUserCalls, TraceSwitchesByKindAndByTheOperationsOwnBit)
{
    const orv_uint32_t done = (309u << 16) + 0x518;
    // Makes one volume_get that succeeds, or, given a status, one the realm answers with that
    // status. The result is released on both paths.
    auto volume_get = [&](orv_status_t answer) {
        if (answer != 0)
            realm.inject_status(309, {answer});
        orv_rm_volume_get_args_t a{};
        orv_rm_volume_get_res_t r{};
        orv_status_t st = CALL(volume_get, 0, 0, &a, &r);
        orv_rm_volume_get_res_free(&r);
        return st;
    };
    struct {
        orv_uint64_t word0;
        int bit;
        size_t successes, failures;
    } cases[] = {{0x02, -1, 1, 1}, {0x01, -1, 0, 1}, {0x10, -1, 0, 1}, {0, 373, 1, 1}, {0, 372, 0, 0}};
    // Kind 0x02 records both outcomes, 0x01 and 0x10 record failures alone. An operation's own bit
    // is 64 plus its call index: 64 + 309 = 373 records both outcomes with no kind set, while 372
    // belongs to the index before it and must record nothing.
    for (auto c : cases) {
        instance_trace t(sets_of(c.word0, c.bit));
        ASSERT_EQ(ORV_OK, volume_get(0));
        EXPECT_NE(ORV_OK, volume_get(11050));
        size_t ok = 0, bad = 0;
        // A success is written with the START code and a failure with another, so the code sorts
        // the wrapper's records into the two counts.
        for (auto &x : t.records_of(done))
            if (x.line == 19448)
                (x.code == ORV_TRACE_CLICALL_START ? ok : bad)++;
        EXPECT_EQ(c.successes, ok) << c.word0 << " " << c.bit;
        EXPECT_EQ(c.failures, bad) << c.word0 << " " << c.bit;
    }
}

TEST_F(RmUserCalls, FailedTraceInsertionsAreLoggedOncePerHundredAndChangeNoStatus)
{
    // The kinds are on but the buffer id names nothing, so each insertion the call attempts fails
    // and is counted.
    instance_trace::activate(0x7ffffff0u, sets_of(0x13)); /* no such buffer */
    orv_test_log_capture log;
    // The counter is preset before each call. Starting at 0, 100 and 200, the first failed
    // insertion meets a multiple of 100 and is logged; starting at 50, the call's few insertions
    // stay below 100 and log nothing. Four calls therefore give three lines.
    for (orv_uint64_t start : {0ull, 50ull, 100ull, 200ull}) {
        orv_clicall_trace_insert_failure_count = start;
        orv_rm_blob_set_args_t a{};
        orv_rm_blob_set_res_t r{};
        EXPECT_EQ(ORV_OK, CALL(blob_set, 0, 0, &a, &r));
        EXPECT_EQ(ORV_OK, r.status);
    }
    std::vector<std::string> lines;
    for (const auto &e : log.syslog())
        if (e.text.find("clicall: trace insertion failure") != std::string::npos)
            lines.push_back(e.text);
    ASSERT_EQ(3u, lines.size());
    EXPECT_NE(std::string::npos, lines[0].find("(# 0)"));
    EXPECT_NE(std::string::npos, lines[1].find("(# 100)"));
    EXPECT_NE(std::string::npos, lines[2].find("(# 200)"));
    // The trace was switched on through the static activate, so no destructor switches it off.
    // Left on, later tests on the same instance would keep failing their insertions.
    orv_trace_module_disable_external(&orv_rm_gen_cli.trace_ctrl);
}

/* The wrapper's own record is the call's last: started so that it meets
 * count 100, its failure line names the wrapper at the operation's trace
 * line and goes to standard output as well. */
TEST_F(RmUserCalls, TheWrappersOwnFailedInsertionIsLoggedAndPrinted)
{
    instance_trace::activate(0x7ffffff0u, sets_of(0x13)); /* no such buffer */
    orv_rm_blob_set_args_t a{};
    orv_rm_blob_set_res_t r{};
    // Measures how many insertions one call attempts. The count starts at 1 and not at 0, which
    // keeps this trial off a multiple of 100 at its beginning.
    orv_clicall_trace_insert_failure_count = 1;
    ASSERT_EQ(ORV_OK, CALL(blob_set, 0, 0, &a, &r));
    const orv_uint64_t per_call = orv_clicall_trace_insert_failure_count - 1;
    ASSERT_GT(per_call, 0u);
    // With at most 100 insertions the start value below is at least 1, so the measured call meets
    // 100 and no other multiple.
    ASSERT_LE(per_call, 100u);
    orv_test_log_capture log;
    // Places the last insertion exactly on 100. If a call makes 4, the count starts at 97 and they
    // meet 97, 98, 99 and 100. This relies on both calls making the same number of insertions.
    orv_clicall_trace_insert_failure_count = 101 - per_call;
    EXPECT_EQ(ORV_OK, CALL(blob_set, 0, 0, &a, &r));
    std::vector<orv_test_log_capture::entry> lines;
    for (const auto &e : log.syslog())
        if (e.text.find("clicall: trace insertion failure (# 100)") != std::string::npos)
            lines.push_back(e);
    ASSERT_EQ(1u, lines.size());
    EXPECT_NE(std::string::npos, lines[0].text.find("orv_rm_client_calls_user_all.cc")) << lines[0].text;
    EXPECT_EQ(ORV_LOG_PRINT, lines[0].flags & ORV_LOG_PRINT);
    orv_trace_module_disable_external(&orv_rm_gen_cli.trace_ctrl);
}

/* ---- the tables and the profiles ----------------------------------------- */

TEST(RmUserTables, TraceLinesFollowTheVersionsOfTheOperationsBefore)
{
    // Each operation's trace line is 242 plus 198 for each version of the operations before it, so
    // adding a version shifts the lines of all later operations. The first entry has 242; entry
    // 107 has 115 versions before it, and 242 + 198 * 115 = 23012.
    orv_uint32_t versions = 0;
    for (orv_uint32_t i = 0; i < ORV_RM_CLIENT_OP_COUNT; i++) {
        const orv_rm_client_user_op_t &op = orv_rm_client_user_ops[i];
        EXPECT_EQ(242 + 198 * versions, op.trace_line) << op.name;
        if (i > 0) {
            // Strictly ascending names rule out duplicates as well as disorder; the literal
            // indexes in these tests depend on that order.
            EXPECT_LT(strcmp(orv_rm_client_user_ops[i - 1].name, op.name), 0);
        }
        versions += op.highest;
    }
    EXPECT_EQ(116u, versions);
    EXPECT_STREQ("add_rm", orv_rm_client_user_ops[0].name);
    EXPECT_EQ(22022u, orv_rm_client_user_ops[104].trace_line);
    EXPECT_STREQ("vsmdb_get_mgr_addrs", orv_rm_client_user_ops[104].name);
    EXPECT_EQ(23012u, orv_rm_client_user_ops[107].trace_line);
}

TEST_F(RmUserCalls, AllProfilesAreRegisteredInOrderWithTheirEvents)
{
    const orv_rm_client_profile_row_t &first = orv_rm_client_profile_rows[0];
    const orv_rm_client_profile_row_t &last = orv_rm_client_profile_rows[ORV_RM_CLIENT_PROFILE_COUNT - 1];
    EXPECT_STREQ("add_rm", first.prof->op_name);
    EXPECT_STREQ("zombie_list_per_chunk_fast", last.prof->op_name);
    for (const auto &row : orv_rm_client_profile_rows) {
        orv_gen_cli_call_profile_t *p = row.prof;
        // Looks the profile up by operation set, call index and version and expects the row's own
        // object back, not an equal one. That shows that every row is registered and that no two
        // rows claim the same key.
        EXPECT_EQ(p, orv_gen_cli_call_profile_get(&orv_rm_gen_cli, p->index.call_opset, p->index.call_index,
                                                  p->index.call_vers))
            << p->op_name;
        const orv_rm_client_user_op_t &op = orv_rm_client_user_ops[row.ordinal];
        EXPECT_STREQ(op.name, p->op_name);
        EXPECT_EQ(op.status_offset, p->res_status_offset) << p->op_name;
        // Two event families exist: operations of set 0 and those named datacc_ use the 0x4xx
        // codes, the others 0x5xx. The prefix has to be tested separately because those operations
        // are not covered by the set number.
        bool rm_events = op.opset == 0 || strncmp(op.name, "datacc_", 7) == 0;
        EXPECT_EQ((op.call_index << 16) + (rm_events ? 0x411u : 0x511u), orv_gen_cli_trace_event(p, 1)) << p->op_name;
        EXPECT_EQ((op.call_index << 16) + (rm_events ? 0x418u : 0x518u), orv_gen_cli_trace_event(p, 8)) << p->op_name;
        // The address fetch is the single operation that does not go on to a new binding when its
        // manager is unavailable; the retry test below shows the effect.
        EXPECT_EQ(strcmp(op.name, "vsmdb_get_mgr_addrs") != 0, p->new_binding_on_mgr_unavailable != 0) << p->op_name;
    }
    // Indexes 202 and 200 are used in both sets 0 and 11 for different operations, so the set has
    // to be part of the lookup key.
    EXPECT_NE(orv_gen_cli_call_profile_get(&orv_rm_gen_cli, 0, 202, 1),
              orv_gen_cli_call_profile_get(&orv_rm_gen_cli, 11, 202, 1));
    EXPECT_NE(orv_gen_cli_call_profile_get(&orv_rm_gen_cli, 0, 200, 1),
              orv_gen_cli_call_profile_get(&orv_rm_gen_cli, 11, 200, 1));
    EXPECT_EQ(0x1350511u, orv_gen_cli_trace_event(orv_gen_cli_call_profile_get(&orv_rm_gen_cli, 11, 309, 1), 1));
    EXPECT_EQ(0xcd0418u, orv_gen_cli_trace_event(orv_gen_cli_call_profile_get(&orv_rm_gen_cli, 0, 205, 1), 8));
    /* The chunk events: management lists + 0x521, set 0's + 0x421. */
    EXPECT_EQ((310u << 16) + 0x521, orv_rm_client_chunk_profile_volume_list_per_chunk_fast.trace_events[0]);
    EXPECT_EQ((202u << 16) + 0x429, orv_rm_client_chunk_profile_snapshot_list_per_chunk_fast.trace_events[8]);
    EXPECT_STREQ("brick_list_per_chunk_fast", orv_rm_client_chunk_profiles[0]->op_name);
    EXPECT_STREQ("zombie_list_per_chunk_fast", orv_rm_client_chunk_profiles[12]->op_name);
    /* Next-key widths, merge hooks and the carried word, alphabetically. */
    const orv_uint64_t widths[ORV_RM_CLIENT_CHUNK_PROFILE_COUNT] = {32, 4, 8, 8, 24, 4, 32, 8, 24, 56, 4, 8, 36};
    // The widths are matched by position, so the array above must follow the alphabetical order of
    // the chunk profiles; an inserted list operation needs its width at the same place.
    for (orv_uint32_t i = 0; i < ORV_RM_CLIENT_CHUNK_PROFILE_COUNT; i++) {
        const orv_gen_cli_chunk_profile_t *c = orv_rm_client_chunk_profiles[i];
        std::string n = c->op_name;
        EXPECT_EQ(widths[i], c->cursor_len) << n;
        bool merged = n == "brick_list_per_chunk_fast" || n == "brickset_list_per_chunk_fast" ||
                      n == "zombie_list_per_chunk_fast";
        EXPECT_EQ(merged, c->chunk_check != nullptr) << n;
        EXPECT_EQ(n == "volume_list_per_chunk_fast", c->has_second_cursor != 0) << n;
        // The flag value 2 is what a caller passes to have a changed list fail at once instead of
        // starting over, as the brick list test does.
        EXPECT_EQ(2u, c->no_restart_bit) << n;
    }
}

TEST_F(RmUserCalls, ASecondRegistrationOfAProfileAsserts)
{
    // In this style the child process runs the test binary again from the start instead of going
    // on from a fork of this one, which matters when other threads may be running or holding
    // locks.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH((void)orv_gen_cli_call_profile_add(&orv_rm_gen_cli, orv_rm_client_profile_rows[0].prof), "");
}

TEST_F(RmUserCalls, OnlyTheAddressFetchIsNotRetriedOnANewBindingAfter11028)
{
    int before = realm.served(ORV_RM_OP_VSMDB_GET_MGR_ADDRS, 3);
    // The status is injected for one request only, so a second attempt would have succeeded. The
    // call returns 11028 and the served count grows by one: no second attempt was made.
    realm.inject_status(ORV_RM_OP_VSMDB_GET_MGR_ADDRS, {11028});
    orv_rm_vsmdb_get_mgr_addrs_args_t a{};
    a.mgr_id = PM;
    orv_rm_vsmdb_get_mgr_addrs_res_t r{};
    EXPECT_EQ(11028u, CALL(vsmdb_get_mgr_addrs, 0, 0, &a, &r));
    EXPECT_EQ(before + 1, realm.served(ORV_RM_OP_VSMDB_GET_MGR_ADDRS, 3));

    realm.inject_status(309, {11028});
    orv_rm_volume_get_args_t va{};
    orv_rm_volume_get_res_t vr{};
    EXPECT_EQ(ORV_OK, CALL(volume_get, 0, 0, &va, &vr));
    // The contrast to the address fetch: the same single 11028 is swallowed, and two served
    // requests show the refused one and the retry that succeeded.
    EXPECT_EQ(2, realm.served(309, 1));
    orv_rm_volume_get_res_free(&vr);
}

/* ---- conversion hooks ----------------------------------------------------- */

TEST(RmUserHooks, RealmStateVersion1FillsOnlyItsFourStateFields)
{
    orv_rm_realm_state_get_rpc_res_v1_t w{};
    w.status = 3;
    w.realm_state.realm_state = 4;
    w.realm_state.realm_clientmode_current = 5;
    w.realm_state.realm_clientmode_next = 6;
    w.realm_state.realm_state_flags = 7;
    // Version 1 carries a word that must not end up in the result; being nonzero, it would break
    // the comparison if the hook copied it.
    w.state_extra = 9;
    orv_rm_realm_state_get_res_t r;
    // Starts from a pattern so that the hook has to clear each byte it does not fill. The
    // comparison below covers the whole structure, padding included, which is why want is cleared
    // with memset too.
    memset(&r, 0xab, sizeof(r));
    ASSERT_EQ(ORV_OK, orv_rm_realm_state_get_rpc_v1_to_res(&w, &r));
    orv_rm_realm_state_get_res_t want;
    memset(&want, 0, sizeof(want));
    want.status = 3;
    want.realm_state.realm_state = 4;
    want.realm_state.realm_clientmode_current = 5;
    want.realm_state.realm_clientmode_next = 6;
    want.realm_state.realm_state_flags = 7;
    EXPECT_EQ(0, memcmp(&want, &r, sizeof(r)));
}

TEST(RmUserHooks, DebugHookVersion1SendsTheTextsAndKeepsTheWordAfterTheStatus)
{
    orv_rm_debug_hook_args_t a;
    // Fills the arguments with 0x5a, leaving the two texts without a terminator. The comparisons
    // then hold only if the hook copies the full fixed width and not just up to a zero byte.
    memset(&a, 0x5a, sizeof(a));
    orv_rm_debug_hook_rpc_args_v1_t w;
    memset(&w, 0, sizeof(w));
    ASSERT_EQ(ORV_OK, orv_rm_debug_hook_args_to_rpc_v1(&a, &w));
    EXPECT_EQ(0u, w.target_mgr);
    EXPECT_EQ(0, memcmp(w.hook_name, a.hook_name, sizeof(w.hook_name)));
    EXPECT_EQ(0, memcmp(w.hook_args, a.hook_args, sizeof(w.hook_args)));

    orv_rm_debug_hook_rpc_res_v1_t wr;
    memset(&wr, 0x11, sizeof(wr));
    wr.status = 0;
    orv_rm_debug_hook_res_t r{};
    // The older reply has no value for hook_rc, so what the caller had there must survive. All of
    // wr but its status is 0x11, which makes any stray copy into it visible.
    r.hook_rc = 0x77;
    ASSERT_EQ(ORV_OK, orv_rm_debug_hook_rpc_v1_to_res(&wr, &r));
    EXPECT_EQ(0x77u, r.hook_rc);
    EXPECT_EQ(0, memcmp(r.hook_output, wr.hook_output, sizeof(wr.hook_output)));
}

TEST(RmUserHooks, ANullConfigurationListSendsTwelveBytes)
{
    orv_rm_configdb_set_args_t a{};
    orv_rm_configdb_set_rpc_args_v1_t w;
    // The fill makes sure that the zero size and the null data come from the hook and were not
    // there before.
    memset(&w, 0xee, sizeof(w));
    ASSERT_EQ(ORV_OK, orv_rm_configdb_set_args_to_rpc_v1(&a, &w));
    EXPECT_EQ(0u, w.entries.size);
    EXPECT_EQ(nullptr, w.entries.data);
    w.target_mgr = 0;
    size_t n = 0;
    ASSERT_EQ(ORV_OK, orv_rm_configdb_set_rpc_args_v1_t_get_size(&w, &n));
    // The size holds the fixed part only and no entry at all, so a null list is a valid, empty
    // request and not an error.
    EXPECT_EQ(12u, n);
    orv_rm_configdb_set_args_rpc_v1_free(&w);
}

TEST(RmUserHooks, AnEmptyReplyArrayGivesANullListAndAReleaseThatDoesNothing)
{
    orv_rm_volume_list_per_chunk_fast_rpc_res_v1_t w{};
    w.end_of_list = 1;
    orv_rm_volume_list_per_chunk_fast_res_t r;
    // Because of the fill, the null list pointer and the zero version have to be written by the
    // conversion; leaving them alone would hand the release a wild pointer.
    memset(&r, 0xab, sizeof(r));
    ASSERT_EQ(ORV_OK, orv_rm_volume_list_per_chunk_fast_rpc_v1_to_res(&w, &r));
    EXPECT_EQ(0u, r.version);
    EXPECT_EQ(nullptr, r.volumes);
    EXPECT_EQ(1u, r.end_of_list);
    orv_rm_volume_list_per_chunk_fast_res_free(&r);
    // The release leaves the result empty, so a second one finds nothing to give back. Callers may
    // rely on that after a list without entries.
    orv_rm_volume_list_per_chunk_fast_res_free(&r);
    EXPECT_EQ(nullptr, r.volumes);
}

TEST(RmUserHooks, AFailedSecondKeyCopyGivesBackTheFirst)
{
    // The reply holds two arrays, and the conversion copies each into an allocation of its own.
    // That makes the second allocation the point where one copy exists and must be undone.
    orv_stor_key_t keys[2];
    memset(keys, 0x42, sizeof(keys));
    orv_status_t sts[2] = {0, 7};
    orv_rm_get_dev_keys_rpc_res_v1_t w{};
    w.dev_keys = {2, keys};
    w.key_status = {2, sts};
    w.status = 0;
    {
        // The second allocation fails: mallocs reaches 2 as the failed attempt counts, and the one
        // copy made is given back, so frees is 1. The block ends before the next counting_alloc is
        // built, since only one may be alive.
        counting_alloc c(2);
        orv_rm_get_dev_keys_res_t r{};
        EXPECT_EQ(5u, orv_rm_get_dev_keys_rpc_v1_to_res(&w, &r));
        EXPECT_EQ(2u, counting_alloc::mallocs);
        EXPECT_EQ(1u, counting_alloc::frees);
        // The result must also forget the copy that was given back; if dev_keys still pointed to
        // it, the release below would free it again and frees would reach 2.
        EXPECT_EQ(0u, r.dev_keys.size);
        EXPECT_EQ(nullptr, r.dev_keys.data);
        EXPECT_EQ(nullptr, r.key_status.data);
        orv_rm_get_dev_keys_res_free(&r);
        EXPECT_EQ(1u, counting_alloc::frees);
    }
    /* And the copies a successful conversion makes are released once. */
    counting_alloc c(0);
    orv_rm_get_dev_keys_res_t r{};
    ASSERT_EQ(ORV_OK, orv_rm_get_dev_keys_rpc_v1_to_res(&w, &r));
    EXPECT_EQ(2u, r.key_status.size);
    EXPECT_EQ(7u, r.key_status.data[1]);
    orv_rm_get_dev_keys_res_free(&r);
    // The second release adds nothing: two copies made, two frees in all.
    orv_rm_get_dev_keys_res_free(&r);
    EXPECT_EQ(2u, counting_alloc::mallocs);
    EXPECT_EQ(2u, counting_alloc::frees);
}

/* ---- chunked lists --------------------------------------------------------- */

orv_rm_brick_info_t brick(const char *serial)
{
    // Clears the whole record first, which also gives the copied serial its terminating zero. The
    // serial has to be shorter than the field.
    orv_rm_brick_info_t b;
    memset(&b, 0, sizeof(b));
    memcpy(b.dataserial, serial, strlen(serial));
    return b;
}

bytes_t brick_chunk(std::vector<orv_rm_brick_info_t> bricks, const char *next, bool end, orv_uint32_t serial,
                    orv_uint64_t extra)
{
    // Builds one encoded reply of a brick list. next is the position the following request should
    // name, and serial the list's state number. extra and extra + 1 go into the two further serial
    // words, so a test can tell which chunk the merged result took them from. w only borrows the
    // vector's storage, which lives until the encoding is done.
    orv_rm_brick_list_per_chunk_fast_rpc_res_v1_t w{};
    w.bricks = {(orv_rpc_arrdim_t)bricks.size(), bricks.data()};
    w.count_returned = (orv_uint32_t)bricks.size();
    w.end_of_list = end ? 1 : 0;
    memcpy(w.dataserial, next, strlen(next));
    w.db_serial = {0, serial};
    memcpy(&w.db_serial_2, &extra, sizeof(extra));
    orv_uint64_t x2 = extra + 1;
    memcpy(&w.db_serial_3, &x2, sizeof(x2));
    return encode(&orv_rm_brick_list_per_chunk_fast_rpc_res_v1_t_codec_desc, w);
}

orv_uint32_t list_count(const orv_rm_brick_info_list_t *l)
{
    orv_uint32_t n = 0;
    for (; l != nullptr; l = l->next)
        n++;
    return n;
}

TEST_F(RmUserCalls, ABrickListOverThreeChunksIsOneList)
{
    script(264, brick_chunk({brick("A"), brick("B")}, "B", false, 5, 10));
    script(264, brick_chunk({brick("C")}, "C", false, 5, 20));
    script(264, brick_chunk({brick("D"), brick("E"), brick("F")}, "", true, 5, 30));
    orv_rm_brick_list_per_chunk_fast_args_t a{};
    orv_rm_brick_list_per_chunk_fast_res_t r{};
    ASSERT_EQ(ORV_OK, CALL(brick_list, 0, 0, &a, &r));
    EXPECT_EQ(ORV_OK, r.status);
    // The counts of the chunks are added up, 2 + 1 + 3 = 6, and their lists are joined in the
    // order of arrival.
    EXPECT_EQ(6u, r.count_returned);
    EXPECT_EQ(6u, list_count(r.bricks));
    const char *want[] = {"A", "B", "C", "D", "E", "F"};
    int i = 0;
    for (auto *l = r.bricks; l != nullptr; l = l->next, i++)
        EXPECT_STREQ(want[i], (const char *)l->info.dataserial);
    orv_uint64_t x2, x3;
    memcpy(&x2, &r.db_serial_2, 8);
    memcpy(&x3, &r.db_serial_3, 8);
    // The two further words come from the last chunk, 30 and 31, not from the first with its 10
    // and 11.
    EXPECT_EQ(30u, x2);
    EXPECT_EQ(31u, x3);
    /* The second and third requests named the position the chunk before gave. */
    {
        std::lock_guard g(realm.m);
        auto &q = realm.mgmt->requests;
        ASSERT_GE(q.size(), 3u);
        // The position's first letter is at byte 9 of the request. Counting back from the newest
        // request, the second asked from B and the third from C, the values the replies before
        // them named.
        EXPECT_EQ('B', q[q.size() - 2].payload[9]);
        EXPECT_EQ('C', q[q.size() - 1].payload[9]);
    }
    orv_rm_brick_list_per_chunk_fast_res_free(&r);
}

TEST_F(RmUserCalls, AVolumeListCarriesItsLastChunksWord)
{
    for (int i = 0; i < 2; i++) {
        orv_volume_info_t v;
        memset(&v, 0, sizeof(v));
        v.vol_id = (orv_volume_id_t)(i + 1);
        orv_rm_volume_list_per_chunk_fast_rpc_res_v1_t w{};
        w.volumes = {1, &v};
        w.count_returned = 1;
        // Only the second chunk ends the list. Both have db_serial 3, so the list counts as
        // unchanged between them, while the two argument words differ by chunk: the result must
        // show 0x101 and 0x201, the later pair.
        w.end_of_list = i == 1;
        w.next_vol_id = (orv_volume_id_t)(i + 2);
        w.db_serial = {0, 3};
        w.list_arg1 = 0x100u + i;
        w.list_arg2 = 0x200u + i;
        script(310, encode(&orv_rm_volume_list_per_chunk_fast_rpc_res_v1_t_codec_desc, w));
    }
    orv_rm_volume_list_per_chunk_fast_args_t a{};
    orv_rm_volume_list_per_chunk_fast_res_t r{};
    ASSERT_EQ(ORV_OK, CALL(volume_list, 0, 0, &a, &r));
    EXPECT_EQ(2u, r.count_returned);
    EXPECT_EQ(0x101u, r.list_arg1);
    EXPECT_EQ(0x201u, r.list_arg2);
    orv_rm_volume_list_per_chunk_fast_res_free(&r);
}

TEST_F(RmUserCalls, AListThatChangesRestartsAndAStuckOneEndsWith12016)
{
    /* 11007 in mid-list: the list starts over from an empty position. */
    script(264, brick_chunk({brick("A")}, "A", false, 5, 0));
    script(264, {}, 11007);
    // After the restart the chunks carry serial 6 instead of 5. The new serial has to be accepted,
    // so the one learned before the restart must be dropped along with the position.
    script(264, brick_chunk({brick("A")}, "A", false, 6, 0));
    script(264, brick_chunk({brick("B")}, "", true, 6, 0));
    orv_rm_brick_list_per_chunk_fast_args_t a{};
    orv_rm_brick_list_per_chunk_fast_res_t r{};
    orv_status_t st = -1;
    moving_the_clock(&orv_rm_gen_cli, [&] { st = CALL(brick_list, 0, 0, &a, &r); });
    EXPECT_EQ(ORV_OK, st);
    // Three entries were delivered, A twice. A count of 2 shows that the entry collected before
    // the restart was thrown away and not joined to the new list.
    EXPECT_EQ(2u, list_count(r.bricks));
    orv_rm_brick_list_per_chunk_fast_res_free(&r);

    /* With the no-restart flag: at once. */
    script(264, brick_chunk({brick("A")}, "A", false, 5, 0));
    script(264, {}, 11007);
    // Written out because CALL passes no flags; 2 is the no-restart flag. The call needs no moved
    // clock, and though one chunk had already arrived, the caller gets a null list and not a
    // partial one.
    st = _orv_rm_brick_list(__FILE__, __LINE__, 2, 0, 0, realm_name(), nullptr, 0, nullptr, &a, nullptr, nullptr,
                            nullptr, &r);
    EXPECT_EQ(12016u, st);
    EXPECT_EQ(12016u, r.status);
    EXPECT_EQ(nullptr, r.bricks);

    /* The tenth restart ends the call. */
    for (int i = 0; i < 10; i++)
        script(264, {}, 11007);
    // The script holds ten refusals and no chunk, so the call has nothing to collect and must give
    // up by itself at the tenth.
    moving_the_clock(&orv_rm_gen_cli, [&] { st = CALL(brick_list, 0, 0, &a, &r); });
    EXPECT_EQ(12016u, st);
    EXPECT_EQ(nullptr, r.bricks);

    /* A manager that keeps naming the position it was asked for. */
    script(264, brick_chunk({brick("A")}, "A", false, 5, 0));
    // The request after the first chunk asks from A and is told A again. Since this makes no
    // progress, the call ends with 12016 instead of asking for ever.
    script(264, brick_chunk({brick("A")}, "A", false, 5, 0));
    script(264, brick_chunk({brick("Z")}, "", true, 5, 0));
    st = CALL(brick_list, 0, 0, &a, &r);
    EXPECT_EQ(12016u, st);
    EXPECT_EQ(nullptr, r.bricks);
    std::lock_guard g(realm.m);
    // The third reply was never asked for and still waits in the script, so it is removed before
    // anything else could receive it.
    realm.mgmt->script.clear();
}

/* ---- end to end on a realm that keeps its data ----------------------------- */

class RmUserRealm : public RmUserCalls {
protected:
    // Turns on the realm's own data, so requests are answered from its stored state and not from
    // scripted replies. The tests of this class fill that state through calls, or directly under
    // the lock.
    void shape() override { realm.mgmt->state.on = true; }
    /* Storage node "DS-<i>" put in the realm (its lock held): the realm's copy. */
    orv_sim_rm_brick &put_node(int i)
    {
        orv_sim_rm_brick b;
        b.info = orv_rm_test::brick(ORV_NET_ADDR_TYPE_IPV4);
        memset(b.info.dataserial, 0, sizeof(b.info.dataserial));
        snprintf((char *)b.info.dataserial, sizeof(b.info.dataserial), "DS-%d", i);
        // The key is the full 32-byte serial with its trailing zeros, not the printed text, so
        // DS-1 is stored under 4 characters and 28 zero bytes. The returned reference is to the
        // stored node: changes to it take effect in the realm, and the caller must still hold the
        // lock when making them.
        return realm.mgmt->state.bricks[std::string((const char *)b.info.dataserial, 32)] = b;
    }
};

TEST_F(RmUserRealm, AThousandVolumesComeBackInChunksOfAHundred)
{
    for (int i = 0; i < 1000; i++) {
        orv_rm_volume_create_args_t a{};
        snprintf((char *)a.pathname, sizeof(a.pathname), "/vol/%04d", i);
        a.hard_quota = 1000u + i;
        orv_rm_volume_create_res_t r{};
        ASSERT_EQ(ORV_OK, CALL(volume_create, 0, 0, &a, &r));
        ASSERT_EQ((orv_volume_id_t)(i + 1), r.vol_id);
    }
    size_t before = mgmt_requests();
    orv_rm_volume_list_per_chunk_fast_args_t la{};
    orv_rm_volume_list_per_chunk_fast_res_t lr{};
    ASSERT_EQ(ORV_OK, CALL(volume_list, 0, 0, &la, &lr));
    // 1000 volumes at 100 a chunk take exactly 10 requests, so the last full chunk already says
    // that the list ends and no empty eleventh is fetched.
    EXPECT_EQ(10u, mgmt_requests() - before);
    EXPECT_EQ(1000u, lr.count_returned);
    int i = 0;
    for (auto *l = lr.volumes; l != nullptr; l = l->next, i++) {
        char want[32];
        snprintf(want, sizeof(want), "/vol/%04d", i);
        EXPECT_EQ((orv_volume_id_t)(i + 1), l->vol.vol_id);
        EXPECT_STREQ(want, (const char *)l->vol.pathname);
        EXPECT_EQ(1000u + i, l->vol.hard_quota);
    }
    EXPECT_EQ(1000, i);
    orv_rm_volume_list_per_chunk_fast_res_free(&lr);

    orv_rm_volume_get_args_t ga{};
    ga.vol_id = 500;
    orv_rm_volume_get_res_t gr{};
    ASSERT_EQ(ORV_OK, CALL(volume_get, 0, 0, &ga, &gr));
    // Ids start at 1 and names at 0, so volume 500 has the name ending in 0499.
    EXPECT_STREQ("/vol/0499", (const char *)gr.info.pathname);
    orv_rm_volume_get_res_free(&gr);
    orv_rm_volume_get_res_free(&gr);
    orv_rm_volume_delete_args_t da{};
    da.vol_id = 500;
    orv_rm_volume_delete_res_t dr{};
    ASSERT_EQ(ORV_OK, CALL(volume_delete, 0, 0, &da, &dr));
    EXPECT_EQ(11005u, CALL(volume_get, 0, 0, &ga, &gr));
}

TEST_F(RmUserRealm, EveryStuckListEndsWith12016)
{
    orv_rm_volume_create_args_t a{};
    orv_rm_volume_create_res_t r{};
    ASSERT_EQ(ORV_OK, CALL(volume_create, 0, 0, &a, &r));
    orv_rm_brickset_create_args_t ba{};
    orv_rm_brickset_create_res_t br{};
    ASSERT_EQ(ORV_OK, CALL(brickset_create, 0, 0, &ba, &br));
    {
        std::lock_guard g(realm.m);
        // The zombie and the shelf are put straight into the state, under the keys of their
        // all-zero ids. Each of the four lists needs one entry, or it would end at once and never
        // get stuck.
        realm.mgmt->state.zombies[orv_sim_rm_key_of(orv_zombie_id_t{})] = orv_zombie_info_t{};
        realm.mgmt->state.shelves[orv_sim_rm_key_of(orv_brick_shelf_id_t{})] = orv_shelf_info_t{};
        realm.mgmt->state.stuck = true;
    }
    orv_rm_volume_list_per_chunk_fast_args_t la{};
    orv_rm_volume_list_per_chunk_fast_res_t lr{};
    EXPECT_EQ(12016u, CALL(volume_list, 0, 0, &la, &lr));
    EXPECT_EQ(nullptr, lr.volumes);
    orv_rm_brickset_list_per_chunk_fast_args_t bla{};
    orv_rm_brickset_list_per_chunk_fast_res_t blr{};
    EXPECT_EQ(12016u, CALL(brickset_list, 0, 0, &bla, &blr));
    EXPECT_EQ(nullptr, blr.brickset_infos);
    orv_rm_shelf_list_per_chunk_fast_args_t sla{};
    orv_rm_shelf_list_per_chunk_fast_res_t slr{};
    EXPECT_EQ(12016u, CALL(shelf_list, 0, 0, &sla, &slr));
    orv_rm_zombie_list_per_chunk_fast_args_t zla{};
    orv_rm_zombie_list_per_chunk_fast_res_t zlr{};
    EXPECT_EQ(12016u, CALL(zombie_list, 0, 0, &zla, &zlr));
    EXPECT_EQ(nullptr, zlr.zombies);
}

TEST_F(RmUserRealm, NodesWithTheirAliasesAreReadAndListedInChunks)
{
    {
        std::lock_guard g(realm.m);
        realm.mgmt->state.chunk = 2;
        for (int i = 0; i < 5; i++) {
            orv_sim_rm_brick &b = put_node(i);
            b.info.brick_memory_size_mb = 100u + i;
            // Node i gets i % 3 + 1 aliases, so the five nodes have 1, 2, 3, 1 and 2. The
            // interface numbers 10 * i + k name both node and position: node 2 has 20, 21 and 22.
            // A mix-up between nodes while chunks are joined would show in them.
            for (int k = 0; k <= i % 3; k++) {
                b.aliases.push_back(orv_rm_test::alias(ORV_NET_ADDR_TYPE_IPV4, ORV_NET_ADDR_TYPE_IPV4));
                b.aliases.back().ifc = (orv_uint32_t)(10 * i + k);
            }
        }
    }
    size_t before = mgmt_requests();
    orv_rm_brick_list_per_chunk_fast_args_t la{};
    orv_rm_brick_list_per_chunk_fast_res_t lr{};
    ASSERT_EQ(ORV_OK, CALL(brick_list, 0, 0, &la, &lr));
    // Five nodes at two a chunk give 2 + 2 + 1, hence three requests.
    EXPECT_EQ(3u, mgmt_requests() - before);
    EXPECT_EQ(5u, lr.count_returned);
    int i = 0;
    for (auto *l = lr.bricks; l != nullptr; l = l->next, i++) {
        char want[32];
        snprintf(want, sizeof(want), "DS-%d", i);
        EXPECT_STREQ(want, (const char *)l->info.dataserial);
        EXPECT_EQ(100u + i, l->info.brick_memory_size_mb);
        ASSERT_EQ((orv_rpc_arrdim_t)(i % 3 + 1), l->info.addr_aliases.size);
        EXPECT_EQ((orv_uint32_t)(10 * i + i % 3), l->info.addr_aliases.data[i % 3].ifc);
    }
    EXPECT_EQ(5, i);
    orv_rm_brick_list_per_chunk_fast_res_free(&lr);

    orv_rm_brick_get_args_t ga{};
    memcpy(ga.dataserial, "DS-2", 4);
    orv_rm_brick_get_res_t gr{};
    ASSERT_EQ(ORV_OK, CALL(brick_get, 0, 0, &ga, &gr));
    ASSERT_EQ(3u, gr.brick_info.addr_aliases.size);
    EXPECT_EQ(22u, gr.brick_info.addr_aliases.data[2].ifc);
    orv_rm_brick_get_res_free(&gr);
    orv_rm_brick_get_res_free(&gr);
    // After the release the alias array inside the result reads as empty, which is what lets it be
    // released twice.
    EXPECT_EQ(0u, gr.brick_info.addr_aliases.size);
}

orv_brickset_info_t brickset(const char *name, orv_uint32_t total)
{
    orv_brickset_info_t b;
    memset(&b, 0, sizeof(b));
    memcpy(b.name, name, strlen(name));
    b.num_osds_total = total;
    return b;
}

TEST_F(RmUserRealm, BricksetsAreCreatedUpdatedDeletedAndListedInChunks)
{
    {
        std::lock_guard g(realm.m);
        realm.mgmt->state.chunk = 2;
        // Nonzero serials of the nodes and the zombies, set apart so that the list's second and
        // third serial words can be told from each other below.
        realm.mgmt->state.brick_serial = 7;
        realm.mgmt->state.zombie_serial = 9;
    }
    for (orv_uint32_t i = 0; i < 6; i++) {
        char name[16];
        snprintf(name, sizeof(name), "set-%u", i);
        orv_rm_brickset_create_args_t a{};
        a.brickset_info = brickset(name, 10 + i);
        orv_rm_brickset_create_res_t r{};
        ASSERT_EQ(ORV_OK, CALL(brickset_create, 0, 0, &a, &r));
        ASSERT_EQ(i + 1, r.set_id);
    }
    orv_rm_brickset_update_args_t ua{};
    ua.brickset_info = brickset("renamed", 99);
    ua.brickset_info.set_id = 3;
    orv_rm_brickset_update_res_t ur{};
    ASSERT_EQ(ORV_OK, CALL(brickset_update, 0, 0, &ua, &ur));
    // No set has the id 42, so the update must be refused and not create one.
    ua.brickset_info.set_id = 42;
    EXPECT_EQ(11005u, CALL(brickset_update, 0, 0, &ua, &ur));
    orv_rm_brickset_delete_args_t da{};
    da.set_id = 5;
    orv_rm_brickset_delete_res_t dr{};
    ASSERT_EQ(ORV_OK, CALL(brickset_delete, 0, 0, &da, &dr));
    EXPECT_EQ(11005u, CALL(brickset_delete, 0, 0, &da, &dr));

    orv_rm_brickset_get_args_t ga{};
    ga.set_id = 3;
    orv_rm_brickset_get_res_t gr{};
    ASSERT_EQ(ORV_OK, CALL(brickset_get, 0, 0, &ga, &gr));
    EXPECT_STREQ("renamed", (const char *)gr.brickset_info.name);
    EXPECT_EQ(99u, gr.brickset_info.num_osds_total);
    ga.set_id = 5;
    EXPECT_EQ(11005u, CALL(brickset_get, 0, 0, &ga, &gr));

    /* Five sets in three chunks, one list; the node and zombie serials of the last chunk. */
    size_t before = mgmt_requests();
    orv_rm_brickset_list_per_chunk_fast_args_t la{};
    orv_rm_brickset_list_per_chunk_fast_res_t lr{};
    ASSERT_EQ(ORV_OK, CALL(brickset_list, 0, 0, &la, &lr));
    EXPECT_EQ(3u, mgmt_requests() - before);
    EXPECT_EQ(5u, lr.count_returned);
    // Set i + 1 was created with a total of 10 + i. Set 3 now shows its updated 99 instead of 12,
    // set 5 is deleted, and so set 6 with 15 follows set 4.
    const orv_uint32_t ids[] = {1, 2, 3, 4, 6}, totals[] = {10, 11, 99, 13, 15};
    int i = 0;
    for (auto *l = lr.brickset_infos; l != nullptr; l = l->next, i++) {
        // Stops the test before an overlong list could read past the two arrays.
        ASSERT_LT(i, 5);
        EXPECT_EQ(ids[i], l->info.set_id);
        EXPECT_EQ(totals[i], l->info.num_osds_total);
    }
    EXPECT_EQ(5, i);
    EXPECT_EQ(7u, lr.db_serial_2.lo);
    EXPECT_EQ(9u, lr.db_serial_3.lo);
    orv_rm_brickset_list_per_chunk_fast_res_free(&lr);
    orv_rm_brickset_list_per_chunk_fast_res_free(&lr);
    EXPECT_EQ(nullptr, lr.brickset_infos);
}

TEST_F(RmUserRealm, ShelvesAreUpdatedReadWithTheirNodesAndListed)
{
    {
        std::lock_guard g(realm.m);
        realm.mgmt->state.chunk = 2;
        for (int i = 0; i < 3; i++) {
            orv_sim_rm_brick &b = put_node(i);
            memset(b.info.shelf_id, 0, sizeof(b.info.shelf_id));
            // Nodes 0 and 2 go on shelf-a and node 1 on shelf-b; the shelf read below has to
            // return the first two without the one between them.
            memcpy(b.info.shelf_id, i == 1 ? "shelf-b" : "shelf-a", 7);
        }
    }
    // An update creates a shelf that is not there yet and replaces one that is: shelf-a is written
    // twice and keeps the later 24. The id is given only beside the shelf's record, yet it comes
    // back inside the record when read.
    auto update = [&](const char *id, orv_uint32_t slots) {
        orv_rm_shelf_update_args_t a{};
        memcpy(a.shelf_id, id, strlen(id));
        a.shelf_info.num_slots = slots;
        orv_rm_shelf_update_res_t r{};
        return CALL(shelf_update, 0, 0, &a, &r);
    };
    ASSERT_EQ(ORV_OK, update("shelf-c", 8));
    ASSERT_EQ(ORV_OK, update("shelf-a", 12));
    ASSERT_EQ(ORV_OK, update("shelf-b", 16));
    ASSERT_EQ(ORV_OK, update("shelf-a", 24));

    orv_rm_shelf_get_args_t ga{};
    memcpy(ga.shelf_id, "shelf-a", 7);
    orv_rm_shelf_get_res_t gr{};
    ASSERT_EQ(ORV_OK, CALL(shelf_get, 0, 0, &ga, &gr));
    EXPECT_STREQ("shelf-a", (const char *)gr.shelf_info.shelf_id);
    EXPECT_EQ(24u, gr.shelf_info.num_slots);
    std::vector<std::string> on;
    for (auto *l = gr.brick_infos; l != nullptr; l = l->next)
        on.emplace_back((const char *)l->info.dataserial);
    EXPECT_EQ((std::vector<std::string>{"DS-0", "DS-2"}), on);
    orv_rm_shelf_get_res_free(&gr);
    orv_rm_shelf_get_res_free(&gr);
    memcpy(ga.shelf_id, "shelf-z", 7);
    EXPECT_EQ(11005u, CALL(shelf_get, 0, 0, &ga, &gr));

    size_t before = mgmt_requests();
    orv_rm_shelf_list_per_chunk_fast_args_t la{};
    orv_rm_shelf_list_per_chunk_fast_res_t lr{};
    ASSERT_EQ(ORV_OK, CALL(shelf_list, 0, 0, &la, &lr));
    EXPECT_EQ(2u, mgmt_requests() - before);
    std::vector<std::string> ids;
    for (auto *l = lr.shelf_infos; l != nullptr; l = l->next)
        ids.emplace_back((const char *)l->shelf.shelf_id);
    // The shelves were written in the order c, a, b, a and are listed by id, with shelf-a once.
    EXPECT_EQ((std::vector<std::string>{"shelf-a", "shelf-b", "shelf-c"}), ids);
    EXPECT_EQ(3u, lr.count_returned);
    orv_rm_shelf_list_per_chunk_fast_res_free(&lr);
}

orv_userquota_set_one_t quota(orv_stor_obj_grp_id_t grp, orv_uint32_t uid, orv_uint64_t hard, const char *email)
{
    orv_userquota_set_one_t u;
    memset(&u, 0, sizeof(u));
    u.key.grp_id = grp;
    u.key.ident.type = ORV_IDENTITY_TYPE_UID;
    u.key.ident.u.uid = uid;
    u.limits.hard_quota_bytes = hard;
    u.quota_state = 3;
    // The mail address is only pointed to, not copied, so the text has to outlive the calls that
    // use the record. Its length excludes the terminator, and an empty text gives an array of size
    // 0.
    u.email_info = {(orv_rpc_arrdim_t)strlen(email), (orv_uint8_t *)email};
    return u;
}

TEST_F(RmUserRealm, UserQuotasAreSetReadListedAndDeletedWhenMarked)
{
    {
        std::lock_guard g(realm.m);
        realm.mgmt->state.chunk = 2;
    }
    orv_userquota_set_one_t sets[] = {quota(7, 1001, 5000, "a@x"), quota(7, 1002, 6000, ""),
                                      quota(8, 1001, 7000, "c@x")};
    orv_rm_userquota_set_args_t sa{};
    sa.sets = {3, sets};
    orv_rm_userquota_set_res_t sr{};
    ASSERT_EQ(ORV_OK, CALL(userquota_set, 0, 0, &sa, &sr));

    orv_rm_userquota_get_args_t ga{};
    ga.key = sets[0].key;
    orv_rm_userquota_get_res_t gr{};
    ASSERT_EQ(ORV_OK, CALL(userquota_get, 0, 0, &ga, &gr));
    EXPECT_EQ(5000u, gr.info.limits.hard_quota_bytes);
    EXPECT_EQ(3u, gr.info.quota_state);
    EXPECT_EQ(1001u, gr.info.key.ident.u.uid);
    EXPECT_EQ("a@x", std::string((const char *)gr.info.email_info.data, gr.info.email_info.size));
    orv_rm_userquota_get_res_free(&gr);

    size_t before = mgmt_requests();
    orv_rm_userquota_list_per_chunk_fast_args_t la{};
    orv_rm_userquota_list_per_chunk_fast_res_t lr{};
    ASSERT_EQ(ORV_OK, CALL(userquota_list, 0, 0, &la, &lr));
    EXPECT_EQ(2u, mgmt_requests() - before);
    EXPECT_EQ(3u, lr.count_returned);
    std::vector<std::pair<orv_uint32_t, orv_uint32_t>> keys;
    for (auto *l = lr.infos; l != nullptr; l = l->next)
        keys.emplace_back(l->info.key.grp_id, l->info.key.ident.u.uid);
    EXPECT_EQ((std::vector<std::pair<orv_uint32_t, orv_uint32_t>>{{7, 1001}, {7, 1002}, {8, 1001}}), keys);
    orv_rm_userquota_list_per_chunk_fast_res_free(&lr);

    /* Marked for deletion: gone. */
    orv_userquota_set_one_t del = quota(7, 1001, 0, "");
    // The deletion bit 0x4 is set both in the mask and in the flags. The quota goes through the
    // same set call as an ordinary change.
    del.flags_mask = del.flags = 0x4;
    sa.sets = {1, &del};
    ASSERT_EQ(ORV_OK, CALL(userquota_set, 0, 0, &sa, &sr));
    EXPECT_EQ(11005u, CALL(userquota_get, 0, 0, &ga, &gr));
    // The same user id in group 8 must still be there: a quota is keyed by group and identity
    // together, so deleting user 1001 in group 7 must not touch it.
    ga.key = sets[2].key;
    ASSERT_EQ(ORV_OK, CALL(userquota_get, 0, 0, &ga, &gr));
    EXPECT_EQ(7000u, gr.info.limits.hard_quota_bytes);
    orv_rm_userquota_get_res_free(&gr);
}

orv_zombie_info_t zombie(const char *serial, orv_volume_id_t vol, orv_stor_obj_grp_id_t grp)
{
    orv_zombie_info_t z;
    memset(&z, 0, sizeof(z));
    memcpy(z.zombie_id.dataserial, serial, strlen(serial));
    z.zombie_id.vol_id = vol;
    z.live_ogroup_id = grp;
    return z;
}

TEST_F(RmUserRealm, ZombiesAreListedInChunksAndTheirActionsSetAndDone)
{
    {
        std::lock_guard g(realm.m);
        auto &st = realm.mgmt->state;
        st.chunk = 2;
        st.brick_serial = 4;
        st.brickset_serial = 6;
        for (int i = 0; i < 5; i++) {
            char serial[16];
            snprintf(serial, sizeof(serial), "Z-%d", i);
            // Z-0 and Z-1 belong to group 30 and the other three to group 31. The actions name a
            // group and not a zombie, so the first two serve as the ones that must stay unchanged.
            orv_zombie_info_t z = zombie(serial, 1, i < 2 ? 30 : 31);
            st.zombies[orv_sim_rm_key_of(z.zombie_id)] = z;
        }
    }
    orv_rm_zombie_action_set_args_t sa{};
    sa.live_ogroup_id = 31;
    sa.zombie_actions = 0x6;
    orv_rm_zombie_action_set_res_t sr{};
    ASSERT_EQ(ORV_OK, CALL(zombie_action_set, 0, 0, &sa, &sr));
    orv_rm_zombie_action_done_args_t da{};
    da.live_ogroup_id = 31;
    // Of the actions 0x6, bit 0x2 is reported done and 0x4 remains, which the list must show for
    // the three zombies of group 31, together with the failure reason given here.
    da.zombie_actions = 0x2;
    da.recon_failure_reason = 5;
    orv_rm_zombie_action_done_res_t dr{};
    ASSERT_EQ(ORV_OK, CALL(zombie_action_done, 0, 0, &da, &dr));
    sa.live_ogroup_id = 99;
    // No zombie belongs to group 99, so the call is refused and does not succeed without an
    // effect.
    EXPECT_EQ(11005u, CALL(zombie_action_set, 0, 0, &sa, &sr));

    size_t before = mgmt_requests();
    orv_rm_zombie_list_per_chunk_fast_args_t la{};
    orv_rm_zombie_list_per_chunk_fast_res_t lr{};
    ASSERT_EQ(ORV_OK, CALL(zombie_list, 0, 0, &la, &lr));
    EXPECT_EQ(3u, mgmt_requests() - before);
    EXPECT_EQ(5u, lr.count_returned);
    int i = 0;
    for (auto *l = lr.zombies; l != nullptr; l = l->next, i++) {
        char want[16];
        snprintf(want, sizeof(want), "Z-%d", i);
        EXPECT_STREQ(want, (const char *)l->info.zombie_id.dataserial);
        EXPECT_EQ(i < 2 ? 0u : 0x4u, l->info.zombie_actions) << i;
        EXPECT_EQ(i < 2 ? 0u : 5u, l->info.recon_failure_reason) << i;
    }
    EXPECT_EQ(5, i);
    EXPECT_EQ(4u, lr.db_serial_2.lo);
    EXPECT_EQ(6u, lr.db_serial_3.lo);
    orv_rm_zombie_list_per_chunk_fast_res_free(&lr);
}

TEST_F(RmUserRealm, AZombieListThatChangesInMidListStartsOver)
{
    {
        std::lock_guard g(realm.m);
        auto &st = realm.mgmt->state;
        st.chunk = 2;
        for (const char *serial : {"Z-1", "Z-3", "Z-5"}) {
            orv_zombie_info_t z = zombie(serial, 1, 30);
            st.zombies[orv_sim_rm_key_of(z.zombie_id)] = z;
        }
        /* A node dies after the first chunk went out. */
        st.after_chunk = [](orv_sim_rm_mgmt_state *s) {
            orv_zombie_info_t z = zombie("Z-0", 1, 30);
            s->zombies[orv_sim_rm_key_of(z.zombie_id)] = z;
            // The new serial is what makes the realm refuse the next chunk. Z-0 sorts before the
            // position already reached, so a call that simply went on would return a list without
            // it.
            s->zombie_serial++;
            // Removes itself so that the change happens once; if it stayed, it would raise the
            // serial after later chunks too and the list would have to start over each time.
            s->after_chunk = nullptr;
        };
    }
    size_t before = mgmt_requests();
    orv_rm_zombie_list_per_chunk_fast_args_t la{};
    orv_rm_zombie_list_per_chunk_fast_res_t lr{};
    orv_status_t st = -1;
    moving_the_clock(&orv_rm_gen_cli, [&] { st = CALL(zombie_list, 0, 0, &la, &lr); });
    ASSERT_EQ(ORV_OK, st);
    /* The first chunk, the refused second, then two chunks from the start. */
    EXPECT_EQ(4u, mgmt_requests() - before);
    std::vector<std::string> got;
    for (auto *l = lr.zombies; l != nullptr; l = l->next)
        got.emplace_back((const char *)l->info.zombie_id.dataserial);
    EXPECT_EQ((std::vector<std::string>{"Z-0", "Z-1", "Z-3", "Z-5"}), got);
    EXPECT_EQ(4u, lr.count_returned);
    {
        std::lock_guard g(realm.m);
        auto &q = realm.mgmt->requests;
        /* The restart asked from an empty position under no serial. */
        const bytes_t &p = q[q.size() - 2].payload;
        // The request is 52 bytes, of which the last 44 hold the position and the serials. They
        // are all zero in the restart and not in the refused request before it, which still
        // carried what the first chunk gave.
        ASSERT_EQ(52u, p.size());
        EXPECT_EQ(bytes_t(44, 0), bytes_t(p.begin() + 8, p.end()));
        EXPECT_NE(bytes_t(44, 0), bytes_t(q[q.size() - 3].payload.begin() + 8, q[q.size() - 3].payload.end()));
    }
    orv_rm_zombie_list_per_chunk_fast_res_free(&lr);
}

TEST_F(RmUserRealm, GetsReadWhatTheRealmHolds)
{
    {
        std::lock_guard g(realm.m);
        orv_rm_vsm_info_t v;
        memset(&v, 0, sizeof(v));
        v.mgr_id = 0x0300000000000007ull;
        v.state = 2;
        realm.mgmt->state.vsms[v.mgr_id] = v;
        orv_rm_ogroup_info_t o;
        memset(&o, 0, sizeof(o));
        o.ogroup_id = 42;
        o.sm_mgr_id = v.mgr_id;
        realm.mgmt->state.ogroups[42] = o;
        orv_rm_snapshot_id_and_grp_t c;
        memset(&c, 0, sizeof(c));
        c.snapshot_id.ts_sec = 9;
        // Two copies of one record, of which the second then gets another time, so that the check
        // on ts_sec 10 depends on the order of the entries.
        realm.mgmt->state.clones = {c, c};
        realm.mgmt->state.clones[1].snapshot_id.ts_sec = 10;
    }
    orv_rm_vsmdb_get_args_t va{};
    va.mgr_id = 0x0300000000000007ull;
    orv_rm_vsmdb_get_res_t vr{};
    ASSERT_EQ(ORV_OK, CALL(vsmdb_get, 0, 0, &va, &vr));
    EXPECT_EQ(va.mgr_id, vr.vsm_info.mgr_id);
    EXPECT_EQ(2u, (orv_uint32_t)vr.vsm_info.state);
    orv_rm_vsmdb_get_res_free(&vr);
    orv_rm_ogroup_info_get_args_t oa{};
    oa.ogroup_id = 42;
    orv_rm_ogroup_info_get_res_t orr{};
    ASSERT_EQ(ORV_OK, CALL(ogroup_info_get, 0, 0, &oa, &orr));
    EXPECT_EQ(va.mgr_id, orr.ogroup_info.sm_mgr_id);
    orv_rm_snapshot_get_clones_args_t ca{};
    orv_rm_snapshot_get_clones_res_t cr{};
    ASSERT_EQ(ORV_OK, CALL(snapshot_get_clones, 0, 0, &ca, &cr));
    ASSERT_EQ(2u, cr.clones.size);
    EXPECT_EQ(10, (int)cr.clones.data[1].snapshot_id.ts_sec);
    orv_rm_snapshot_get_clones_res_free(&cr);
    // The release resets the size as well as the pointer, so the emptied result reads as an array
    // with no entries.
    EXPECT_EQ(0u, cr.clones.size);
    EXPECT_EQ(nullptr, cr.clones.data);
}

TEST_F(RmUserRealm, BlobsAreSetReadAndDeletedByPrefix)
{
    auto set = [&](const char *key, const char *value) {
        orv_rm_blob_set_args_t a{};
        memcpy(a.key, key, strlen(key));
        a.value = {(orv_rpc_arrdim_t)strlen(value), (orv_byte_t *)value};
        orv_rm_blob_set_res_t r{};
        return CALL(blob_set, 0, 0, &a, &r);
    };
    auto get = [&](const char *key, std::string *out) {
        orv_rm_blob_get_args_t a{};
        memcpy(a.key, key, strlen(key));
        orv_rm_blob_get_res_t r{};
        orv_status_t st = CALL(blob_get, 0, 0, &a, &r);
        // The value is copied out before the release gives its memory back.
        out->assign((const char *)r.value.data, r.value.size);
        orv_rm_blob_get_res_free(&r);
        return st;
    };
    ASSERT_EQ(ORV_OK, set("cfg/a", "one"));
    ASSERT_EQ(ORV_OK, set("cfg/b", "two"));
    ASSERT_EQ(ORV_OK, set("other", "three"));
    std::string v;
    ASSERT_EQ(ORV_OK, get("cfg/b", &v));
    EXPECT_EQ("two", v);
    orv_rm_blob_delete_args_t da{};
    memcpy(da.key, "cfg/", 4);
    // With this flag the key is taken as a prefix: cfg/ removes cfg/a and cfg/b, though no blob
    // has that exact key, and leaves other alone.
    da.flags = 1;
    orv_rm_blob_delete_res_t dr{};
    ASSERT_EQ(ORV_OK, CALL(blob_delete, 0, 0, &da, &dr));
    EXPECT_EQ(11069u, get("cfg/a", &v));
    EXPECT_EQ(11069u, get("cfg/b", &v));
    ASSERT_EQ(ORV_OK, get("other", &v));
    EXPECT_EQ("three", v);
}

TEST_F(RmUserRealm, TheConfigurationDatabaseIsSetReadAndDeleted)
{
    // A list of one entry, ended by the zeroed link. The same list serves as the entries to set,
    // to read and to delete.
    orv_rm_configdb_list_t e{};
    strcpy((char *)e.entry.key, "rm.k1");
    strcpy((char *)e.entry.data.value, "v1");
    orv_rm_configdb_set_args_t sa{};
    sa.entry_list = &e;
    orv_rm_configdb_set_res_t sr{};
    ASSERT_EQ(ORV_OK, CALL(configdb_set, 0, 0, &sa, &sr));
    orv_rm_configdb_get_args_t ga{};
    ga.entry_list = &e;
    orv_rm_configdb_get_res_t gr{};
    ASSERT_EQ(ORV_OK, CALL(configdb_get, 0, 0, &ga, &gr));
    ASSERT_NE(nullptr, gr.entry_list);
    EXPECT_STREQ("v1", (const char *)gr.entry_list->entry.data.value);
    orv_rm_configdb_get_res_free(&gr);
    orv_rm_configdb_delete_args_t da{};
    da.entry_list = &e;
    orv_rm_configdb_delete_res_t dr{};
    ASSERT_EQ(ORV_OK, CALL(configdb_delete, 0, 0, &da, &dr));
    ASSERT_EQ(ORV_OK, CALL(configdb_get, 0, 0, &ga, &gr));
    // Reading a deleted key succeeds and gives a null list, unlike a deleted blob, whose read is
    // refused with 11069.
    EXPECT_EQ(nullptr, gr.entry_list);
}

TEST_F(RmUserRealm, ControlRequestsAreRecordedAndNothingIsCarriedOut)
{
    size_t before = mgmt_requests();
    orv_rm_fsrc_mark_args_t fa{};
    orv_rm_fsrc_mark_res_t fr{};
    EXPECT_EQ(ORV_OK, CALL(fsrc_mark, 0, 0, &fa, &fr));
    EXPECT_EQ(63u, last_fn());
    orv_rm_control_system_stop_args_t sa{};
    orv_rm_control_system_stop_res_t sr{};
    EXPECT_EQ(ORV_OK, CALL(control_system_stop, 0, 0, &sa, &sr));
    EXPECT_EQ(38u, last_fn());
    orv_rm_debug_hook_args_t da{};
    strcpy((char *)da.hook_name, "crash");
    orv_rm_debug_hook_res_t dr{};
    EXPECT_EQ(ORV_OK, CALL(debug_hook, 0, 0, &da, &dr));
    EXPECT_EQ(299u, last_fn());
    // Three calls made three requests, so none of them was retried or turned into further
    // requests. The count is taken before the volume list below adds its own.
    EXPECT_EQ(before + 3, mgmt_requests());
    /* The realm still answers. */
    orv_rm_volume_list_per_chunk_fast_args_t la{};
    orv_rm_volume_list_per_chunk_fast_res_t lr{};
    EXPECT_EQ(ORV_OK, CALL(volume_list, 0, 0, &la, &lr));
}

} // namespace orv_rm_client_user_calls_test

/* The next source of a unity batch must not see this one's macros. */
#undef CALL
