/* The storage-manager operation set (3) as the client calls it: the native
 * call table of 37 pairs, the registration forms, the stub cores and the
 * native calls and completions of every version, over a loopback storage
 * manager that serves the server side of the same protocol table.
 * Procedure numbers and request sizes below are the protocol's, written
 * out by hand. */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "common/orv_codec.h"
#include "common/orv_mem.h"
#include "common/orv_time.h"
#include "rpc/api/orv_rpc_init.h"
#include "rpc/api/orv_rpc_lock.h"
#include "rpc/api/orv_rpc_sec_hooks.h"
#include "sim/realm/sm/orv_sim_sm.h"
#include "storage/sm/client/orv_sm_ops_rpc.h"
#include "tests/support/orv_test_log.h"
#include "tests/support/orv_test_runtime.h"
#include "tests/support/orv_test_stub_call.h"

namespace orv_sm_ops_test {

using namespace orv_test_stub;

/* Pair order: operation, version, procedure, request size of a fixed
 * argument record (0: measured); F a fixed result, V one with an
 * out-of-line block, H one whose completion keeps it on the heap. */
#define ORV_SM_OPS(F, V, H)                                                                                           \
    H(create_group, 1, 93, 0) F(remove_group, 1, 62, 20) H(clone_group, 1, 59, 0) H(getattr, 1, 88, 180)             \
    V(list, 1, 65, 0) V(set_disk_weight, 1, 22, 0) F(reconstruct_disk_start, 1, 83, 56)                              \
    F(reconstruct_disk_stop, 1, 81, 20) F(release_client_caps, 1, 33, 28) F(gco_quota_dump, 1, 36, 16)              \
    F(reconstruct_scheduler_done, 1, 42, 0) F(reconstruct_worker_stop_batch, 1, 43, 28)                             \
    F(reconstruct_worker_query, 1, 44, 32) F(reconstruct_scheduler_ready, 1, 45, 20)                                \
    V(debug_get_details, 1, 51, 52) V(move_components, 1, 52, 0) F(reconstruct_worker_push, 1, 54, 0)               \
    F(report_parity, 1, 56, 0) F(report_parity, 2, 91, 0) F(userquota_set, 1, 66, 0) V(userquota_get, 1, 67, 0)      \
    F(notify_new_brick_state, 1, 92, 44) V(admin, 1, 76, 0) V(reconstruct_query, 1, 28, 12) H(create, 1, 37, 0)      \
    F(remove, 1, 5, 68) H(setattr, 1, 87, 0) H(get_caps, 1, 48, 236) H(get_caps, 2, 86, 236)                         \
    F(release_caps, 1, 47, 124) H(write_atomic, 1, 29, 0) F(request_reconstruction, 1, 49, 60)                       \
    V(list_multi, 1, 77, 0) V(repair_comps, 1, 78, 0) F(report_io_error, 1, 10, 0) F(report_io_error, 2, 90, 0)      \
    V(bc_get_progress, 1, 80, 12)

/* An answer of the loopback manager that sends the sample's record. */
orv_sim_sm_answer_t answer_of(const sample &s)
{
    orv_sim_sm_answer_t a;
    const orv_uint64_t *src = s.rec.data();
    a.fill = [src](const orv_rpc_gen_op_t *op, void *const *, void *const *outs) {
        memcpy(outs[0], src, op->outs[0]->mem_size);
    };
    return a;
}

struct sm_case {
    const char *name;
    orv_uint16_t fn;
    size_t args_size;
    bool var_res, heap;
    const orv_rpc_gen_op_t *op;
    void *clnative, *sync_clnative;
    orv_status_t (*call)(orv_rpc_binding_t *, done_rec *, const void *, void *, orv_rpc_sequence_number_t *);
    void (*free)(void *);
};

#define ORV_SM_CASE(op, v, fn, size, var, heap, free)                                                              \
    sm_case{"orv_sm_" #op "_rpc_v" #v,                                                                             \
            fn,                                                                                                    \
            size,                                                                                                  \
            var,                                                                                                   \
            heap,                                                                                                  \
            &orv_sm_##op##_rpc_v##v##_op,                                                                          \
            (void *)orv_sm_##op##_rpc_v##v##_clnative,                                                             \
            (void *)orv_sm_##op##_rpc_v##v##_sync_clnative,                                                        \
            call<&orv_sm_##op##_rpc_v##v##_stub_core, free>,                                                       \
            free_res<free, orv_sm_##op##_rpc_res_v##v##_t>},
#define ORV_SM_F(op, v, fn, size) ORV_SM_CASE(op, v, fn, size, false, false, nullptr)
#define ORV_SM_V(op, v, fn, size) ORV_SM_CASE(op, v, fn, size, true, false, &orv_sm_##op##_rpc_res_v##v##_t_free)
#define ORV_SM_H(op, v, fn, size) ORV_SM_CASE(op, v, fn, size, true, true, &orv_sm_##op##_rpc_res_v##v##_t_free)

const std::vector<sm_case> &cases()
{
    static const std::vector<sm_case> all = {ORV_SM_OPS(ORV_SM_F, ORV_SM_V, ORV_SM_H)};
    return all;
}

const sm_case &named(const char *name)
{
    for (const auto &c : cases())
        if (strcmp(c.name, name) == 0)
            return c;
    ADD_FAILURE() << name;
    return cases()[0];
}

/* The main pool's allocations made while alive, live ones by address,
 * counted for the files the filter admits (and, with this_thread, only
 * on the thread that made the meter). Its hooks stay in the allocator
 * while the fixture's server runs (every thread reads the entries without
 * a lock); a meter arms and disarms them. */
class main_meter {
public:
    using filter_t = bool (*)(const char *file);
    explicit main_meter(filter_t filter, bool this_thread = false)
    {
        std::lock_guard<std::mutex> g(m_);
        filter_ = filter;
        owner_ = std::this_thread::get_id();
        only_ = this_thread;
        live_.clear();
        allocs_ = 0;
        armed_ = true;
    }
    ~main_meter()
    {
        std::lock_guard<std::mutex> g(m_);
        armed_ = false;
    }
    static void hooks_take()
    {
        next_malloc_ = _orv_malloc_proc, next_free_ = _orv_free_proc;
        _orv_malloc_proc = do_malloc, _orv_free_proc = do_free;
    }
    static void hooks_drop() { _orv_malloc_proc = next_malloc_, _orv_free_proc = next_free_; }
    static unsigned allocs()
    {
        std::lock_guard<std::mutex> g(m_);
        return allocs_;
    }
    static size_t live()
    {
        std::lock_guard<std::mutex> g(m_);
        return live_.size();
    }
    static bool is_live(const void *p)
    {
        std::lock_guard<std::mutex> g(m_);
        return live_.count(p) != 0;
    }
    /* Whether the live count comes to n within ten seconds: a completion
     * frees its record only after the callback the test waited for. */
    static bool settles(size_t n)
    {
        for (int i = 0; i < 10000; i++) {
            if (live() == n)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

private:
    static void *do_malloc(size_t size, orv_bool_t reclaim, orv_mem_pool_id_t pool, const char *file, int line)
    {
        void *p = next_malloc_(size, reclaim, pool, file, line);
        if (p != nullptr && file != nullptr) {
            std::lock_guard<std::mutex> g(m_);
            if (armed_ && filter_(file) && (!only_ || std::this_thread::get_id() == owner_)) {
                live_.emplace(p, size);
                allocs_++;
            }
        }
        return p;
    }
    static void do_free(void *addr, size_t size, orv_bool_t really, orv_mem_pool_id_t pool, const char *file, int line)
    {
        {
            std::lock_guard<std::mutex> g(m_);
            live_.erase(addr);
        }
        next_free_(addr, size, really, pool, file, line);
    }
    static inline std::mutex m_;
    static inline std::map<const void *, size_t> live_;
    static inline unsigned allocs_ = 0;
    static inline bool armed_ = false;
    static inline filter_t filter_ = nullptr;
    static inline bool only_ = false;
    static inline std::thread::id owner_;
    static inline orv_malloc_proc_t next_malloc_ = nullptr;
    static inline orv_free_proc_t next_free_ = nullptr;
};

/* The receive path's blocks, and the completions' records. */
bool from_the_decoder(const char *file) { return strstr(file, "orv_rpc_gen_stub") != nullptr; }
bool from_the_completion(const char *file) { return strstr(file, "orv_sm_ops_cl_native") != nullptr; }

/* Whether f returns while another thread holds the RPC lock: f takes no
 * lock. One that took it would wait for the holder's release, which comes
 * only after the wait: the bound is for a loaded machine's pauses. */
bool runs_without_the_lock(const std::function<void()> &f)
{
    std::promise<void> held, release;
    std::thread holder([&] {
        orv_rpc_lock();
        held.set_value();
        release.get_future().wait();
        orv_rpc_unlock();
    });
    held.get_future().wait();
    std::future<void> done = std::async(std::launch::async, f);
    bool quick = done.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    release.set_value();
    holder.join();
    done.wait();
    return quick;
}

/* Messages to the system log that hold text (flags, when not 0, must be
 * among the message's). */
int lines_with(const orv_test_log_capture &cap, const std::string &text, int flags = 0)
{
    int n = 0;
    for (auto &e : cap.syslog())
        n += e.text.find(text) != std::string::npos && (e.flags & flags) == flags;
    return n;
}

const char *const kCoreNotRegistered =
    "orv_rpc: orv_sm_create_group_rpc_v1_stub_core: rpc opset orv_rpc_opset_sm not registered\n";
const char *const kDeregNotRegistered =
    "orv_rpc: orv_rpc_opset_sm_deregistration: rpc opset orv_rpc_opset_sm not registered\n";

/* ---- the table ---------------------------------------------------------------- */

static_assert(offsetof(orv_rpc_opset_sm_call_table_t, dummy) == 74 * sizeof(void *));
static_assert(offsetof(orv_rpc_opset_sm_call_table_t, orv_sm_report_parity_rpc_v1) == 17 * 2 * sizeof(void *));
static_assert(offsetof(orv_rpc_opset_sm_call_table_t, orv_sm_get_caps_rpc_v2_sync) == (28 * 2 + 1) * sizeof(void *));
static_assert(offsetof(orv_rpc_opset_sm_call_table_t, orv_sm_bc_get_progress_rpc_v1) == 36 * 2 * sizeof(void *));

TEST(sm_ops, The37PairsInOrderWithTheirProceduresAndRequestSizes)
{
    orv_test_runtime_start();
    const auto &all = cases();
    ASSERT_EQ(37u, all.size());
    EXPECT_EQ(37u, orv_rpc_opset_sm_desc.nops);
    EXPECT_EQ(3u, (orv_uint32_t)orv_rpc_opset_sm_desc.code);
    EXPECT_EQ(&orv_rpc_opset_sm_tables::native_call_table, orv_rpc_opset_sm_desc.call_table);
    EXPECT_EQ(0, orv_rpc_opset_sm_tables::native_call_table.dummy);
    auto *entries = (void *const *)&orv_rpc_opset_sm_tables::native_call_table;
    int heap = 0;
    for (size_t k = 0; k < all.size(); k++) {
        const sm_case &c = all[k];
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.clnative, entries[2 * k]);
        EXPECT_EQ(c.sync_clnative, entries[2 * k + 1]);
        EXPECT_STREQ(c.name, c.op->call_name);
        EXPECT_EQ(c.fn, c.op->fn);
        EXPECT_EQ(3u, (orv_uint32_t)c.op->opset);
        EXPECT_EQ(1, c.op->hdr_version);
        EXPECT_EQ(c.args_size, c.op->ins[0]->otw_size);
        EXPECT_EQ(c.var_res, c.op->outs[0]->otw_size == 0);
        if (c.args_size != 0) {
            EXPECT_EQ(c.args_size, sample(c.op->ins[0], 1).wire.size());
        }
        heap += c.heap;
    }
    EXPECT_EQ(8, heap);
    EXPECT_EQ(56, named("orv_sm_report_parity_rpc_v1").fn);
    EXPECT_EQ(91, named("orv_sm_report_parity_rpc_v2").fn);
    EXPECT_EQ(48, named("orv_sm_get_caps_rpc_v1").fn);
    EXPECT_EQ(86, named("orv_sm_get_caps_rpc_v2").fn);
    EXPECT_EQ(10, named("orv_sm_report_io_error_rpc_v1").fn);
    orv_test_runtime_stop();
}

/* ---- registration --------------------------------------------------------------- */

class sm_registration : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(ORV_OK, orv_rpc_init());
        binding = (orv_rpc_binding_t *)calloc(1, sizeof(orv_rpc_binding_t));
        memset(&native, 0, sizeof(native));
        memset(&other, 0, sizeof(other));
        other.subsystem_id = (orv_rpc_subsystem_id_t)1;
    }
    void TearDown() override
    {
        free(binding);
        orv_rpc_shutdown();
    }
    orv_rpc_binding_t *binding = nullptr;
    orv_rpc_sys_t native, other;
};

TEST_F(sm_registration, OnceThen2029AndRemovedOnceThen2028WithItsLine)
{
    orv_test_log_capture cap;
    EXPECT_EQ(2028, orv_rpc_opset_sm_deregistration(&native, binding));
    EXPECT_EQ(1, lines_with(cap, kDeregNotRegistered, 32));
    EXPECT_EQ(ORV_OK, orv_rpc_opset_sm_registration(&native, binding));
    EXPECT_EQ(&orv_rpc_opset_sm_tables::native_call_table, binding->call_table[3]);
    EXPECT_EQ((void *)orv_rpc_opset_sm_deregistration_locked, (void *)binding->deregistration[3]);
    EXPECT_EQ(2029, orv_rpc_opset_sm_registration(&native, binding));
    EXPECT_EQ(&orv_rpc_opset_sm_tables::native_call_table, binding->call_table[3]);
    EXPECT_EQ(ORV_OK, orv_rpc_opset_sm_deregistration(&native, binding));
    EXPECT_EQ(nullptr, binding->call_table[3]);
    EXPECT_EQ((void *)orv_rpc_opset_sm_deregistration_locked, (void *)binding->deregistration[3]);
    EXPECT_EQ(2028, orv_rpc_opset_sm_deregistration(&native, binding));
    EXPECT_EQ(2, lines_with(cap, kDeregNotRegistered));
}

TEST_F(sm_registration, AnotherSubsystemGetsOneAndTheDeregistrationEntryAllTheSame)
{
    EXPECT_EQ(1, orv_rpc_opset_sm_registration(&other, binding));
    EXPECT_EQ(nullptr, binding->call_table[3]);
    EXPECT_EQ((void *)orv_rpc_opset_sm_deregistration_locked, (void *)binding->deregistration[3]);
}

TEST_F(sm_registration, TheNativeFormsTakeNoLockAndLeaveTheDeregistrationEntry)
{
    orv_status_t rc[4] = {12345, 12345, 12345, 12345};
    orv_test_log_capture cap;
    EXPECT_TRUE(runs_without_the_lock([&] {
        rc[0] = orv_rpc_opset_sm_registration_native(&other, binding);
        rc[1] = orv_rpc_opset_sm_registration_native(&other, binding);
        rc[2] = orv_rpc_opset_sm_deregistration_native(&other, binding);
        rc[3] = orv_rpc_opset_sm_deregistration_native(&other, binding);
    }));
    EXPECT_EQ(ORV_OK, rc[0]);
    EXPECT_EQ(2029, rc[1]);
    EXPECT_EQ(ORV_OK, rc[2]);
    EXPECT_EQ(2028, rc[3]);
    EXPECT_EQ(nullptr, binding->deregistration[3]);
    EXPECT_EQ(0, lines_with(cap, "not registered"));
}

/* ---- calls over loopback ------------------------------------------------------------ */

class sm_ops_loopback : public testing::Test {
protected:
    orv_sim_sm_t sm;
    orv_rpc_binding_t *b = nullptr;
    void SetUp() override
    {
        orv_test_runtime_start();
        main_meter::hooks_take();
        ASSERT_EQ(ORV_OK, sm.start());
        ASSERT_EQ(ORV_OK, sm.bind(&b));
        ASSERT_EQ(ORV_OK, orv_rpc_opset_sm_registration(sm.sys(), b));
    }
    void TearDown() override
    {
        call_timeout = nullptr;
        if (b != nullptr)
            orv_sim_rpc_unbind(b);
        sm.stop();
        main_meter::hooks_drop();
        orv_test_runtime_stop();
    }
    static orv_timespec_t from_now(int secs)
    {
        orv_timespec_t t;
        orv_sys_gettime(&t);
        t.ts_sec += secs;
        return t;
    }
};

/* Every version, synchronously then asynchronously: the request reaches
 * the manager under its procedure and header version 1, as the arguments
 * encode; the scripted reply comes back as it was encoded. */
TEST_F(sm_ops_loopback, EveryVersionCarriesItsRequestAndBringsBackItsReply)
{
    size_t sent = 0;
    for (const auto &c : cases()) {
        SCOPED_TRACE(c.name);
        sample in(c.op->ins[0], 0x1000 + c.fn);
        sample reply(c.op->outs[0], 0x2000 + c.fn);
        sm.script_answers({answer_of(reply), answer_of(reply)});
        std::vector<orv_uint64_t> out(c.op->outs[0]->mem_size / 8 + 1, 0);
        orv_rpc_sequence_number_t h = 0;
        ASSERT_EQ(ORV_OK, c.call(b, nullptr, in.rec.data(), out.data(), &h));
        EXPECT_EQ(reply.wire, encode(c.op->outs[0], out.data()));
        c.free(out.data());
        orv_rpc_sequence_number_t h2 = 0;
        done_rec d;
        d.desc = c.op->outs[0];
        ASSERT_EQ(ORV_E_IN_PROGRESS, c.call(b, &d, in.rec.data(), nullptr, &h2));
        d.wait();
        EXPECT_EQ(ORV_OK, d.status);
        EXPECT_TRUE(d.had_result);
        EXPECT_FALSE(d.lock_held);
        EXPECT_EQ(reply.wire, d.result);
        sent += 2;
        std::vector<orv_sim_sm_request_t> got = sm.requests();
        ASSERT_EQ(sent, got.size());
        for (size_t i = sent - 2; i < sent; i++) {
            EXPECT_EQ(c.fn, got[i].fn);
            EXPECT_EQ(1, got[i].rpc_version);
            EXPECT_EQ(in.wire, got[i].bytes);
            EXPECT_EQ(0x1000u + c.fn, got[i].target_mgr);
        }
        EXPECT_EQ(h, got[sent - 2].seq);
        EXPECT_EQ(h2, got[sent - 1].seq);
        std::lock_guard g(d.m);
        EXPECT_EQ(1, d.calls);
    }
}

/* ---- the stub cores ------------------------------------------------------------------ */

/* Without the set: 2028 and the stub's own line, no request, no lock, the
 * handle and the result as they were, no callback. */
TEST_F(sm_ops_loopback, AStubWithoutTheSetRefusesAtOnce)
{
    ASSERT_EQ(ORV_OK, orv_rpc_opset_sm_deregistration(sm.sys(), b));
    const sm_case &c = cases()[0];
    sample in(c.op->ins[0], 1);
    bytes_t out(c.op->outs[0]->mem_size, 0x5a);
    orv_rpc_sequence_number_t h = 77;
    done_rec d;
    orv_status_t sync_rc = -1, async_rc = -1;
    orv_test_log_capture cap;
    EXPECT_TRUE(runs_without_the_lock([&] {
        sync_rc = c.call(b, nullptr, in.rec.data(), out.data(), &h);
        async_rc = c.call(b, &d, in.rec.data(), out.data(), &h);
    }));
    EXPECT_EQ(2028, sync_rc);
    EXPECT_EQ(2028, async_rc);
    EXPECT_EQ(2, lines_with(cap, kCoreNotRegistered, 32));
    EXPECT_EQ(77u, h);
    EXPECT_EQ(bytes_t(out.size(), 0x5a), out);
    EXPECT_EQ(0, d.calls);
    EXPECT_TRUE(sm.requests().empty());
}

/* The stub picks entry 2k+1 without a callback and 2k with one, handing
 * it its arguments; the handle is the request's number before the entry
 * runs. A deactivated binding ends in the set-up (2021): no entry, no
 * handle, and the lock is free after. */
TEST_F(sm_ops_loopback, TheCallbackPicksTheEntryAndTheHandleIsSetBeforeIt)
{
    orv_rpc_opset_sm_call_table_t table = orv_rpc_opset_sm_tables::native_call_table;
    table.orv_sm_remove_rpc_v1 = recording_entry<orv_sm_remove_rpc_v1_clnative, true>;
    table.orv_sm_remove_rpc_v1_sync = recording_entry<orv_sm_remove_rpc_v1_sync_clnative, false>;
    b->call_table[3] = &table;
    const sm_case &c = named("orv_sm_remove_rpc_v1");
    sample in(c.op->ins[0], 1);
    orv_sm_remove_rpc_res_v1_t out{};
    orv_rpc_sequence_number_t h = 0;
    seen = {};
    seen_handle = &h;
    orv_sim_sm_answer_t refuse;
    refuse.reply_status = 4242;
    sm.script_answers({refuse});
    EXPECT_EQ(4242, c.call(b, nullptr, in.rec.data(), &out, &h));
    EXPECT_EQ(1, seen.sync);
    EXPECT_EQ(0, seen.async);
    EXPECT_EQ(b, seen.binding);
    EXPECT_EQ(in.rec.data(), seen.in);
    EXPECT_EQ(&out, seen.out);
    EXPECT_TRUE(seen.handle_set);
    done_rec d;
    d.desc = c.op->outs[0];
    EXPECT_EQ(ORV_E_IN_PROGRESS, c.call(b, &d, in.rec.data(), &out, &h));
    d.wait();
    EXPECT_EQ(1, seen.async);
    EXPECT_TRUE(seen.handle_set);
    /* No handle asked for: the call still goes. */
    EXPECT_EQ(ORV_OK, c.call(b, nullptr, in.rec.data(), &out, nullptr));
    EXPECT_EQ(2, seen.sync);

    h = 77;
    orv_rpc_lock();
    b->deactivated = 1;
    orv_rpc_unlock();
    EXPECT_EQ(2021, c.call(b, nullptr, in.rec.data(), &out, &h));
    EXPECT_EQ(2021, c.call(b, &d, in.rec.data(), &out, &h));
    EXPECT_FALSE(orv_rpc_lock_held_by_caller());
    orv_rpc_lock();
    b->deactivated = 0;
    orv_rpc_unlock();
    EXPECT_EQ(2, seen.sync);
    EXPECT_EQ(1, seen.async);
    EXPECT_EQ(77u, h);
    seen_handle = nullptr;
    b->call_table[3] = (void *)&orv_rpc_opset_sm_tables::native_call_table;
    EXPECT_EQ(ORV_OK, c.call(b, nullptr, in.rec.data(), &out, nullptr));
}

/* The set taken off the binding while the stub waits for the RPC lock:
 * the look under the lock refuses with 2028, the request is cleaned up,
 * nothing is sent and no callback runs. */
TEST_F(sm_ops_loopback, ASetRemovedBeforeTheLockedLookIsRefused)
{
    const sm_case &c = cases()[0];
    sample in(c.op->ins[0], 1);
    for (bool async : {false, true}) {
        SCOPED_TRACE(async);
        done_rec d;
        std::vector<orv_uint64_t> out(c.op->outs[0]->mem_size / 8 + 1, 0);
        orv_status_t st = -1;
        orv_test_log_capture cap;
        orv_rpc_lock();
        std::thread t([&] { st = c.call(b, async ? &d : nullptr, in.rec.data(), out.data(), nullptr); });
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(ORV_OK, orv_rpc_opset_sm_deregistration_locked(sm.sys(), b));
        orv_rpc_unlock();
        t.join();
        EXPECT_EQ(2028, st);
        EXPECT_EQ(1, lines_with(cap, kCoreNotRegistered));
        EXPECT_EQ(0, d.calls);
        EXPECT_TRUE(sm.requests().empty());
        ASSERT_EQ(ORV_OK, orv_rpc_opset_sm_registration(sm.sys(), b));
    }
    EXPECT_EQ(ORV_OK, c.call(b, nullptr, in.rec.data(), std::vector<orv_uint64_t>(64).data(), nullptr));
    EXPECT_EQ(1u, sm.requests().size());
}

/* ---- synchronous replies ---------------------------------------------------------------- */

/* A reply status other than 0: returned, the result as it was, no block. */
TEST_F(sm_ops_loopback, AReplyStatusIsReturnedWithTheResultUnwritten)
{
    for (const char *name : {"orv_sm_remove_rpc_v1", "orv_sm_list_rpc_v1", "orv_sm_get_caps_rpc_v1"}) {
        SCOPED_TRACE(name);
        const sm_case &c = named(name);
        sample in(c.op->ins[0], 1);
        sample reply(c.op->outs[0], 0);
        orv_sim_sm_answer_t a = answer_of(reply);
        a.reply_status = 4242;
        sm.script_answers({a});
        bytes_t out(c.op->outs[0]->mem_size, 0x5a);
        main_meter meter(from_the_decoder, true);
        EXPECT_EQ(4242, c.call(b, nullptr, in.rec.data(), out.data(), nullptr));
        EXPECT_EQ(bytes_t(out.size(), 0x5a), out);
        EXPECT_EQ(0u, meter.allocs());
    }
}

/* Every reply one byte short of its record: 2306 with nothing allocated,
 * fixed results as well as those with blocks, synchronously and through
 * the completion. */
TEST_F(sm_ops_loopback, AReplyShortOfItsRecordIs2306WithNothingAllocated)
{
    for (const auto &c : cases()) {
        SCOPED_TRACE(c.name);
        sample in(c.op->ins[0], 1);
        sample reply(c.op->outs[0], 0);
        orv_sim_sm_answer_t a = answer_of(reply);
        a.cut = (std::int64_t)reply.wire.size() - 1;
        sm.script_answers({a, a});
        std::vector<orv_uint64_t> out(c.op->outs[0]->mem_size / 8 + 1, 0);
        {
            main_meter meter(from_the_decoder, true);
            EXPECT_EQ(2306, c.call(b, nullptr, in.rec.data(), out.data(), nullptr));
            EXPECT_EQ(0u, meter.allocs());
        }
        done_rec d;
        d.desc = c.op->outs[0];
        ASSERT_EQ(ORV_E_IN_PROGRESS, c.call(b, &d, in.rec.data(), nullptr, nullptr));
        d.wait();
        EXPECT_EQ(2306, d.status);
        EXPECT_FALSE(d.had_result);
    }
}

/* A list reply whose counts promise more than it holds: 2306, no block;
 * one whose arrays are empty passes a null block; one with entries gives
 * the caller its one block, freed by the result's free. */
TEST_F(sm_ops_loopback, ListRepliesMeasuredAgainstTheirEnd)
{
    const sm_case &c = named("orv_sm_list_rpc_v1");
    sample in(c.op->ins[0], 1);
    static orv_stor_obj_id_t ids[2];
    memset(ids, 0, sizeof(ids));
    ids[1].obj_id = 9;
    orv_sim_sm_answer_t with;
    with.fill = [](const orv_rpc_gen_op_t *, void *const *, void *const *outs) {
        auto *r = static_cast<orv_sm_list_rpc_res_v1_t *>(outs[0]);
        r->obj_ids.size = 2;
        r->obj_ids.data = ids;
    };
    orv_sim_sm_answer_t cut = with;
    cut.cut = 16 + 4 + 20; /* the count and the first 20-byte id: the second cut off */
    orv_sim_sm_answer_t empty;
    sm.script_answers({cut, empty, with});
    orv_sm_list_rpc_res_v1_t out;
    {
        memset(&out, 0, sizeof(out));
        main_meter meter(from_the_decoder, true);
        EXPECT_EQ(2306, c.call(b, nullptr, in.rec.data(), &out, nullptr));
        EXPECT_EQ(0u, meter.allocs());
    }
    {
        memset(&out, 0x5a, sizeof(out));
        main_meter meter(from_the_decoder, true);
        ASSERT_EQ(ORV_OK, c.call(b, nullptr, in.rec.data(), &out, nullptr));
        EXPECT_EQ(0u, meter.allocs());
        EXPECT_EQ(0u, out.obj_ids.size);
        EXPECT_EQ(nullptr, out.obj_ids.data);
        EXPECT_EQ(nullptr, out.map_hints.data);
        orv_sm_list_rpc_res_v1_t_free(&out);
    }
    main_meter meter(from_the_decoder, true);
    ASSERT_EQ(ORV_OK, c.call(b, nullptr, in.rec.data(), &out, nullptr));
    EXPECT_EQ(1u, meter.allocs());
    ASSERT_EQ(2u, out.obj_ids.size);
    EXPECT_EQ(9u, out.obj_ids.data[1].obj_id);
    EXPECT_TRUE(meter.is_live(out.obj_ids.data));
    orv_sm_list_rpc_res_v1_t_free(&out);
    EXPECT_EQ(0u, meter.live());
}

/* Arguments that cannot be measured (an array above its maximum) or
 * marshalled (a union tag the record does not define): the codec's
 * status, nothing sent, no callback. */
TEST_F(sm_ops_loopback, ArgumentsTheCodecRefusesSendNothing)
{
    std::vector<orv_stor_obj_grp_id_t> groups(ORV_STOR_OBJ_GRP_ID_A_MAX + 1);
    orv_sm_list_multi_rpc_args_v1_t lm{};
    lm.groups.size = (orv_rpc_arrdim_t)groups.size();
    lm.groups.data = groups.data();
    orv_sm_getattr_rpc_args_v1_t ga{};
    ga.get_attributes.type = 9;
    orv_sm_get_caps_rpc_args_v1_t gc{};
    gc.cap_spec.attr_spec.type = 9;
    orv_sm_release_caps_rpc_args_v1_t rc{};
    rc.cap_id.type = 9;
    struct {
        const char *name;
        const void *args;
        orv_status_t want;
    } refused[] = {
        {"orv_sm_list_multi_rpc_v1", &lm, 2030}, {"orv_sm_getattr_rpc_v1", &ga, 2031},
        {"orv_sm_get_caps_rpc_v1", &gc, 2031},   {"orv_sm_get_caps_rpc_v2", &gc, 2031},
        {"orv_sm_release_caps_rpc_v1", &rc, 2031},
    };
    orv_test_log_capture quiet;
    for (const auto &r : refused) {
        SCOPED_TRACE(r.name);
        const sm_case &c = named(r.name);
        std::vector<orv_uint64_t> out(c.op->outs[0]->mem_size / 8 + 1, 0);
        EXPECT_EQ(r.want, c.call(b, nullptr, r.args, out.data(), nullptr));
        done_rec d;
        EXPECT_EQ(r.want, c.call(b, &d, r.args, out.data(), nullptr));
        EXPECT_EQ(0, d.calls);
    }
    EXPECT_TRUE(sm.requests().empty());
    /* The binding is as good as before. */
    const sm_case &c = named("orv_sm_remove_rpc_v1");
    sample in(c.op->ins[0], 1);
    orv_sm_remove_rpc_res_v1_t out{};
    EXPECT_EQ(ORV_OK, c.call(b, nullptr, in.rec.data(), &out, nullptr));
}

/* ---- completions -------------------------------------------------------------------------- */

/* 55, the caller's record never written; the callback once, with the
 * completion's record, its block passed on: a callback that keeps it
 * leaves it live, one that frees it leaves nothing outstanding. */
TEST_F(sm_ops_loopback, AnAsyncResultsBlockPassesToTheCallback)
{
    const sm_case &c = named("orv_sm_list_rpc_v1");
    sample in(c.op->ins[0], 1);
    static orv_stor_obj_id_t ids[3];
    memset(ids, 0, sizeof(ids));
    orv_sim_sm_answer_t with;
    with.fill = [](const orv_rpc_gen_op_t *, void *const *, void *const *outs) {
        auto *r = static_cast<orv_sm_list_rpc_res_v1_t *>(outs[0]);
        r->obj_ids.size = 3;
        r->obj_ids.data = ids;
    };
    for (bool keep : {true, false}) {
        SCOPED_TRACE(keep);
        sm.script_answers({with});
        bytes_t out(sizeof(orv_sm_list_rpc_res_v1_t), 0x5a);
        done_rec d;
        d.desc = c.op->outs[0];
        d.keep_blocks = keep;
        main_meter meter(from_the_decoder);
        ASSERT_EQ(ORV_E_IN_PROGRESS, c.call(b, &d, in.rec.data(), out.data(), nullptr));
        d.wait();
        sm.wait_served(sm.requests().size());
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(bytes_t(out.size(), 0x5a), out);
        std::lock_guard g(d.m);
        EXPECT_EQ(1, d.calls);
        ASSERT_TRUE(d.had_result);
        auto *copy = reinterpret_cast<orv_sm_list_rpc_res_v1_t *>(d.copy.data());
        ASSERT_EQ(3u, copy->obj_ids.size);
        if (keep) {
            EXPECT_TRUE(meter.is_live(copy->obj_ids.data));
            orv_sm_list_rpc_res_v1_t_free(copy);
        }
        EXPECT_FALSE(meter.is_live(copy->obj_ids.data));
    }
}

/* The eight heap members take their record from the main pool and give it
 * back after the callback; the others keep theirs in the frame. A failed
 * reply gets a null result. */
TEST_F(sm_ops_loopback, HeapRecordsAreFreedAfterTheCallback)
{
    for (const auto &c : cases()) {
        SCOPED_TRACE(c.name);
        sample in(c.op->ins[0], 1);
        done_rec d;
        d.desc = c.op->outs[0];
        main_meter meter(from_the_completion);
        ASSERT_EQ(ORV_E_IN_PROGRESS, c.call(b, &d, in.rec.data(), nullptr, nullptr));
        d.wait();
        EXPECT_EQ(ORV_OK, d.status);
        EXPECT_EQ(c.heap ? 1u : 0u, meter.allocs());
        EXPECT_TRUE(meter.settles(0));
    }
    const sm_case &c = named("orv_sm_create_group_rpc_v1");
    sample in(c.op->ins[0], 1);
    orv_sim_sm_answer_t a;
    a.reply_status = 4242;
    sm.script_answers({a});
    done_rec d;
    d.desc = c.op->outs[0];
    main_meter meter(from_the_completion);
    ASSERT_EQ(ORV_E_IN_PROGRESS, c.call(b, &d, in.rec.data(), nullptr, nullptr));
    d.wait();
    EXPECT_EQ(4242, d.status);
    EXPECT_FALSE(d.had_result);
    EXPECT_TRUE(meter.settles(0));
}

/* A reply carrying 2305 (no server may send it; the manager sends it past
 * the check): the call's status, no result, both ways. */
TEST_F(sm_ops_loopback, A2305ReplyIsTheStatusWithNoResult)
{
    const sm_case &c = named("orv_sm_getattr_rpc_v1");
    sample in(c.op->ins[0], 1);
    orv_sim_sm_answer_t bad;
    bad.reply_status = 2305;
    bad.raw = true;
    sm.script_answers({bad, bad});
    orv_test_log_capture quiet;
    bytes_t out(c.op->outs[0]->mem_size, 0x5a);
    EXPECT_EQ(2305, c.call(b, nullptr, in.rec.data(), out.data(), nullptr));
    EXPECT_EQ(bytes_t(out.size(), 0x5a), out);
    done_rec d;
    d.desc = c.op->outs[0];
    ASSERT_EQ(ORV_E_IN_PROGRESS, c.call(b, &d, in.rec.data(), nullptr, nullptr));
    d.wait();
    EXPECT_EQ(2305, d.status);
    EXPECT_FALSE(d.had_result);
}

/* ---- the runtime's outcomes ------------------------------------------------------------------ */

/* A security record whose reply-header hook starts a quick shutdown. */
struct shut_down_on_reply {
    orv_rpc_sec_hooks_t h{};
    shut_down_on_reply()
    {
        h.orv_sec_unmarshal_rpc_replhdr = [](const orv_rpc_native_replhdr_otw_t *, orv_sec_authn_t *) {
            orv_rpc_shutdown_flag = ORV_TRUE;
            return (orv_status_t)ORV_OK;
        };
        orv_rpc_sec_hooks_register(&h);
    }
    ~shut_down_on_reply() { orv_rpc_sec_hooks_register(nullptr); }
};

/* A good reply whose completion runs in a quick shutdown: 2032 and no
 * result, the line only with the verbosity flag; a new call fails in its
 * set-up with 2032. */
TEST_F(sm_ops_loopback, AQuickShutdownEndsCompletionsAndNewCallsWith2032)
{
    const sm_case &c = named("orv_sm_create_group_rpc_v1");
    sample in(c.op->ins[0], 1);
    const orv_bool_t verbosity = orv_rpc_timed_out_normal_verbosity;
    for (orv_bool_t flag : {ORV_TRUE, ORV_FALSE}) {
        SCOPED_TRACE(flag);
        orv_rpc_timed_out_normal_verbosity = flag;
        done_rec d;
        d.desc = c.op->outs[0];
        orv_test_log_capture cap;
        {
            main_meter meter(from_the_completion);
            shut_down_on_reply hook;
            ASSERT_EQ(ORV_E_IN_PROGRESS, c.call(b, &d, in.rec.data(), nullptr, nullptr));
            d.wait();
            EXPECT_TRUE(meter.settles(0));
        }
        EXPECT_EQ(2032, d.status);
        EXPECT_FALSE(d.had_result);
        EXPECT_EQ(flag ? 1 : 0,
                  lines_with(cap, "orv_rpc: native async callback orv_sm_create_group_rpc_v1 at power fail time\n"));
        std::vector<orv_uint64_t> out(c.op->outs[0]->mem_size / 8 + 1, 0);
        EXPECT_EQ(2032, c.call(b, nullptr, in.rec.data(), out.data(), nullptr));
        orv_rpc_shutdown_flag = ORV_FALSE;
    }
    orv_rpc_timed_out_normal_verbosity = verbosity;
    EXPECT_EQ(2u, sm.requests().size());
}

/* A reply that never comes: the request's "request timed out" line names
 * the call, then the callback gets 2025 and no result. */
TEST_F(sm_ops_loopback, ALostReplyTimesOutWith2025)
{
    const sm_case &c = named("orv_sm_get_caps_rpc_v1");
    sample in(c.op->ins[0], 1);
    orv_sim_sm_answer_t lost;
    lost.how = orv_sim_sm_answer_t::NO_ANSWER;
    sm.script_answers({lost});
    const orv_bool_t verbosity = orv_rpc_timed_out_normal_verbosity;
    orv_rpc_timed_out_normal_verbosity = ORV_TRUE;
    done_rec d;
    d.desc = c.op->outs[0];
    orv_test_log_capture cap;
    const orv_timespec_t deadline = from_now(1);
    call_timeout = &deadline;
    ASSERT_EQ(ORV_E_IN_PROGRESS, c.call(b, &d, in.rec.data(), nullptr, nullptr));
    call_timeout = nullptr;
    d.wait();
    orv_rpc_timed_out_normal_verbosity = verbosity;
    EXPECT_EQ(2025, d.status);
    EXPECT_FALSE(d.had_result);
    int named_lines = 0;
    for (auto &e : cap.entries())
        named_lines += e.text.find("request timed out") != std::string::npos &&
                       e.text.find("orv_sm_get_caps_rpc_v1") != std::string::npos;
    EXPECT_EQ(1, named_lines);
}

/* A request the caller cancels: the callback gets 2020 and no result. */
TEST_F(sm_ops_loopback, ACancelledRequestCompletesWith2020)
{
    const sm_case &c = named("orv_sm_bc_get_progress_rpc_v1");
    sample in(c.op->ins[0], 1);
    orv_sim_sm_answer_t lost;
    lost.how = orv_sim_sm_answer_t::NO_ANSWER;
    sm.script_answers({lost});
    done_rec d;
    d.desc = c.op->outs[0];
    orv_rpc_sequence_number_t h = 0;
    ASSERT_EQ(ORV_E_IN_PROGRESS, c.call(b, &d, in.rec.data(), nullptr, &h));
    sm.wait_served(1);
    EXPECT_EQ(ORV_OK, orv_rpc_cancel(b, h));
    d.wait();
    EXPECT_EQ(2020, d.status);
    EXPECT_FALSE(d.had_result);
}

} // namespace orv_sm_ops_test

/* The next source of a unity batch must not see this one's macros. */
#undef ORV_SM_CASE
#undef ORV_SM_F
#undef ORV_SM_H
#undef ORV_SM_OPS
#undef ORV_SM_V
