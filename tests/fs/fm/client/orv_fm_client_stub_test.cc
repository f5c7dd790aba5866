/*
 * The profiles' stub cores against a loopback file manager: a request
 * converted by the profile's hooks goes out as the version's procedure
 * with its piggy-backed request, and the reply comes back converted, in
 * both the synchronous and the asynchronous form the generic layer uses.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "fs/fm/client/orv_fm_client_calls_kernel_all.h"
#include "tests/fs/fm/client/orv_fm_ops_test_util.h"
#include "tests/fs/fm/common/orv_fm_test_no_rm.h"

namespace orv_fm_client_stub_test {

using orv_test_fm::fm_fixture;

// The base fixture comes up before the client layer and goes down after it, so the client's start
// and its stop both happen while the loopback side is still there.
class FmStub : public fm_fixture {
protected:
    // As a member it is constructed before SetUp runs and destroyed after TearDown, so it covers
    // the client's start as well as its stop.
    orv_test_fm::no_rm_client no_rm_; /* no realm here */
    void SetUp() override
    {
        fm_fixture::SetUp();
        ASSERT_EQ(ORV_OK, orv_fm_client_init());
    }
    void TearDown() override
    {
        orv_fm_client_shutdown();
        fm_fixture::TearDown();
    }
};

// The state is static because the completion procedure gets no argument of the caller's own. It
// therefore holds one call at a time, and a test resets calls before it starts one.
struct async_done {
    static inline std::mutex m;
    static inline std::condition_variable cv;
    static inline int calls;
    static inline orv_status_t status;
    static inline orv_gen_cli_op_t *op;
    static inline orv_fm_lookup_rpc_res_v7_t res;
    static inline bool had_rcap;
    static void done(orv_gen_cli_op_t *o, orv_status_t st, void *res_p, void *sw, void *rcap)
    {
        std::lock_guard<std::mutex> g(m);
        calls++;
        status = st;
        op = o;
        // The result is copied here so that the test can look at it later. A null result leaves
        // the copy of an earlier call in place.
        if (res_p != nullptr)
            res = *static_cast<orv_fm_lookup_rpc_res_v7_t *>(res_p);
        // True only for lookup's shape: a capability part is present and a start-write part is
        // absent.
        had_rcap = rcap != nullptr && sw == nullptr;
        cv.notify_all();
    }
};

/* A lookup at version 7 with its read-capability request: the file
 * manager redirects (14018 and the serving manager), which the result
 * conversion hands back in status and mgr_id. */
TEST_F(FmStub, LookupWithItsCapabilityRequestBothWays)
{
    const orv_fm_client_op_t *op = orv_fm_client_op_by_name("lookup");
    orv_gen_cli_call_profile_t *p = orv_fm_client_profile(op, 7);
    // Fatal on failure, since the capability conversion below goes through this pointer.
    ASSERT_NE(nullptr, p->piggyback_get_r_cap);

    orv_fm_lookup_args_t args{};
    // The top byte is the manager type, 4 for a file manager; the remaining bytes number the
    // manager.
    args.target_mgr = 0x0400000000000001ull;
    memcpy(&args.name, "f", 2);
    orv_fm_obj_get_r_capability_args_t rcap_args{};
    auto rpc_args = std::make_unique<orv_fm_lookup_rpc_args_v7_t>();
    auto rpc_res = std::make_unique<orv_fm_lookup_rpc_res_v7_t>();
    auto rcap_rpc_args = std::make_unique<orv_fm_obj_get_r_capability_rpc_args_v7_t>();
    auto rcap_rpc_res = std::make_unique<orv_fm_obj_get_r_capability_rpc_res_v7_t>();
    ASSERT_EQ(ORV_OK, p->args_to_rpc(&args, rpc_args.get()));
    ASSERT_EQ(ORV_OK, p->piggyback_get_r_cap->args_to_rpc(&rcap_args, rcap_rpc_args.get()));
    auto gop = std::make_unique<orv_gen_cli_op_t>();
    // Nothing has prepared this op, so it starts as zero bytes and the one field the call needs is
    // set by hand.
    memset((void *)gop.get(), 0, sizeof(*gop));
    gop->get_r_cap_args_converted = 1;
    // The buffers go in pairs of arguments and result: the call itself, the read capability, the
    // start of a write. Lookup has no third part, so its pair is null.
    void *bufs[6] = {rpc_args.get(), rpc_res.get(), rcap_rpc_args.get(), rcap_rpc_res.get(), nullptr, nullptr};
    orv_uint64_t target[ORV_GEN_CLI_TARGET_WORDS] = {7, args.target_mgr};

    orv_sim_fm_answer_t redirect;
    redirect.res_status = 14018;
    redirect.mgr_id = 0x0400000000000002ull;
    // One answer for the synchronous call and one for the asynchronous call after it.
    fm.script({redirect, redirect});
    // Without a completion procedure the call is synchronous. It returns ORV_OK although the file
    // manager refused: the 14018 travels in the result, not in the return value.
    ASSERT_EQ(ORV_OK, p->stub_core(b, nullptr, 0, target, nullptr, 0, nullptr, nullptr, nullptr, gop.get(), bufs));
    EXPECT_EQ(14018u, rpc_res->status);
    orv_fm_lookup_res_t res;
    // The 0xcc filling makes sure that the fields checked below were written by the conversion.
    memset(&res, 0xcc, sizeof(res));
    ASSERT_EQ(ORV_OK, p->rpc_to_res(rpc_res.get(), &res));
    EXPECT_EQ(14018u, res.status);
    EXPECT_EQ(0x0400000000000002ull, res.mgr_id);

    async_done::calls = 0;
    // The op and the buffers can be used again because the synchronous call has finished with
    // them. From here until done runs they belong to the call.
    EXPECT_EQ(ORV_E_IN_PROGRESS, p->stub_core(b, nullptr, 0, target, nullptr, 0, nullptr, nullptr, async_done::done,
                                              gop.get(), bufs));
    {
        std::unique_lock<std::mutex> g(async_done::m);
        // The completion may run before this wait begins; the count is then 1 already and the
        // predicate lets the wait return at once.
        async_done::cv.wait(g, [] { return async_done::calls > 0; });
    }
    EXPECT_EQ(1, async_done::calls);
    EXPECT_EQ(gop.get(), async_done::op);
    EXPECT_EQ(ORV_OK, async_done::status);
    EXPECT_EQ(14018u, async_done::res.status);
    EXPECT_TRUE(async_done::had_rcap);

    std::vector<orv_sim_fm_request_t> got = fm.requests();
    // Two calls make two requests: the capability request travels inside the lookup's and is not
    // counted on its own.
    ASSERT_EQ(2u, got.size());
    EXPECT_EQ(op->key, got[0].fn) << "the newest version goes as the key's procedure";
}

/* One asynchronous call through a profile's stub core: the op first, so
 * the done procedure finds the call from the op it is given. */
struct stress_call {
    orv_gen_cli_op_t op;
    // Elements of max_align_t give storage aligned for whichever RPC record the profile puts
    // there.
    std::vector<std::max_align_t> bufs[6];
    void *ptrs[6] = {};
    std::atomic<int> calls{0};
    std::atomic<bool> parts_ok{true};
    // The done procedure reads this, so it has to be set before the call is started.
    const orv_gen_cli_call_profile_t *prof = nullptr;

    static inline std::mutex m;
    static inline std::condition_variable cv;
    static inline std::atomic<int> finished{0};

    static void done(orv_gen_cli_op_t *op, orv_status_t st, void *res, void *sw, void *rcap)
    {
        auto *c = reinterpret_cast<stress_call *>(op);
        // A failed call may come without parts. A successful one needs its result, and each
        // piggy-backed part must be there exactly when the profile has that request.
        bool ok = st != ORV_OK || (res != nullptr && (sw != nullptr) == (c->prof->piggyback_start_write != nullptr) &&
                                   (rcap != nullptr) == (c->prof->piggyback_get_r_cap != nullptr));
        if (!ok)
            c->parts_ok = false;
        // Counted before finished goes up, so a waiter that sees the total also sees this call's
        // own count.
        c->calls++;
        std::lock_guard<std::mutex> g(m);
        finished++;
        cv.notify_all();
    }
};

/* The three shapes, asynchronously from four threads against random
 * faults: every call completes exactly once, with the result parts its
 * shape has. */
TEST_F(FmStub, StressProfilesOfEveryShapeCompleteOnce)
{
    std::vector<orv_sim_fm_answer_t> faults(4);
    faults[0].reply_status = 2302;
    faults[1].res_status = 14018;
    faults[1].mgr_id = 5;
    faults[2].cut = 7;
    faults[3].delay_ms = 1;
    fm.random_faults(11, 400, faults);
    const orv_gen_cli_call_profile_t *profiles[] = {
        orv_fm_client_profile(orv_fm_client_op_by_name("obj_get_r_capability"), 7),
        orv_fm_client_profile(orv_fm_client_op_by_name("lookup"), 7),
        orv_fm_client_profile(orv_fm_client_op_by_name("file_create"), 9),
    };
    constexpr int kThreads = 4, kCalls = 24;
    // Sized before the threads start, so each thread writes elements of its own without a lock:
    // thread 2 at i = 5 uses 2 * 24 + 5 = 53.
    std::vector<std::unique_ptr<stress_call>> calls(kThreads * kCalls);
    std::vector<orv_status_t> rcs(calls.size());
    stress_call::finished = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kCalls; i++) {
                size_t at = (size_t)(t * kCalls + i);
                auto c = std::make_unique<stress_call>();
                // Clears the op alone; the vectors and atomics behind it have been constructed and
                // must not be overwritten.
                memset((void *)&c->op, 0, sizeof(c->op));
                c->prof = profiles[at % 3];
                const orv_gen_cli_call_profile_t *subs[3] = {c->prof, c->prof->piggyback_get_r_cap,
                                                             c->prof->piggyback_start_write};
                for (int k = 0; k < 3; k++) {
                    // A request the profile lacks leaves its pair of pointers null.
                    if (subs[k] == nullptr)
                        continue;
                    for (int j = 0; j < 2; j++) {
                        size_t bytes = (size_t)(j == 0 ? subs[k]->rpc_args_size : subs[k]->rpc_res_size);
                        // The extra element rounds up and keeps a size of 0 from giving an empty
                        // buffer. With 16-byte elements, 100 bytes take 100 / 16 + 1 = 7 elements,
                        // or 112 bytes.
                        c->bufs[2 * k + j].assign(bytes / sizeof(std::max_align_t) + 1, std::max_align_t{});
                        memset((void *)c->bufs[2 * k + j].data(), 0, c->bufs[2 * k + j].size() * sizeof(std::max_align_t));
                        c->ptrs[2 * k + j] = c->bufs[2 * k + j].data();
                    }
                }
                // No conversion ran here; the zeroed RPC arguments are passed off as converted
                // ones.
                c->op.get_r_cap_args_converted = c->prof->piggyback_get_r_cap != nullptr;
                c->op.start_write_args_converted = c->prof->piggyback_start_write != nullptr;
                orv_uint64_t target[ORV_GEN_CLI_TARGET_WORDS] = {7, 0x0400000000000001ull};
                rcs[at] = c->prof->stub_core(b, nullptr, 0, target, nullptr, 0, nullptr, nullptr, stress_call::done,
                                             &c->op, c->ptrs);
                // The completion may be running already. Moving the unique_ptr leaves the object
                // at its address, so the op pointer stays good.
                calls[at] = std::move(c);
            }
        });
    for (std::thread &th : threads)
        th.join();
    int started = 0;
    // A call that returned something else is not waited for; the loop at the end reports it.
    for (orv_status_t rc : rcs)
        started += rc == ORV_E_IN_PROGRESS;
    {
        std::unique_lock<std::mutex> g(stress_call::m);
        stress_call::cv.wait(g, [&] { return stress_call::finished.load() == started; });
    }
    fm.wait_served(fm.requests().size());
    for (size_t at = 0; at < calls.size(); at++) {
        // The index tells the call: 49 is thread 2, i = 1, and 49 % 3 = 1 makes it a lookup.
        SCOPED_TRACE(at);
        ASSERT_EQ(ORV_E_IN_PROGRESS, rcs[at]);
        EXPECT_EQ(1, calls[at]->calls.load());
        EXPECT_TRUE(calls[at]->parts_ok.load());
    }
}

} // namespace orv_fm_client_stub_test
