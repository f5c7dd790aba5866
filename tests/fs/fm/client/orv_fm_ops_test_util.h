/*
 * Shared pieces of the file-manager operation set's tests: a fixture with a
 * loopback file manager and a client binding to it, a generic caller of any
 * stub core (records zeroed unless the test fills them), an asynchronous
 * waiter whose callback checks that the RPC lock is free, and a meter of
 * pool 1 (the file-manager records' pool) that can fail an allocation.
 * What does not depend on a call's types is in orv_fm_ops_test_util.cc,
 * compiled once for the binary rather than in every batch that includes
 * this header.
 */
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <chrono>
#include <stdlib.h>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include <functional>
#include <string>

#include "common/orv_mem.h"
#include "rpc/api/orv_rpc_init.h"
#include "rpc/api/orv_rpc_lock.h"
#include "rpc/api/orv_rpc_sec_hooks.h"
#include "sim/realm/fm/orv_sim_fm.h"
#include "tests/support/orv_test_env.h"

namespace orv_test_fm {

/* Whether this thread is out of the RPC lock. Asked of the lock's holder,
 * not by trying the lock: another thread may hold it for as long as a
 * loaded machine keeps it off a processor. */
inline bool rpc_lock_free_here()
{
    return !orv_rpc_lock_held_by_caller();
}

/* One asynchronous call's completion, as its callback saw it. */
struct async_wait {
    std::mutex m;
    std::condition_variable cv;
    int calls = 0;
    orv_status_t status = -1;
    bool lock_free = false;
    int nonnull = 0;
    int results = 0;
    std::vector<std::vector<char>> copies; /* the results' bytes, copied as a caller must */

    void wait();
    void done(orv_status_t st, void *const *res, const size_t *sizes, int n);
};

template <typename CB> struct cb_of;
template <typename... R> struct cb_of<void (*)(orv_rpc_binding_t *, orv_status_t, void *, void *, R *...)> {
    static void done(orv_rpc_binding_t *, orv_status_t st, void *arg1, void *, R *...res)
    {
        static constexpr size_t sizes[] = {sizeof(R)...}; /* not built on the stack at each call */
        void *ptrs[] = {(void *)res...};
        ((async_wait *)arg1)->done(st, ptrs, sizes, (int)sizeof...(R));
    }
};

/* The I-th type of a pack, as a type only. */
template <size_t I, typename T, typename... Ts> struct nth_record {
    using type = typename nth_record<I - 1, Ts...>::type;
};
template <typename T, typename... Ts> struct nth_record<0, T, Ts...> {
    using type = T;
};

/* Where the I-th of the records R lies in one block holding them all in
 * order, each at its alignment; I == sizeof...(R) gives the block's size. */
template <typename... R> constexpr size_t record_offset(size_t i)
{
    constexpr size_t size[] = {sizeof(R)...}, align[] = {alignof(R)...};
    size_t off = 0;
    for (size_t k = 0; k < sizeof...(R); k++) {
        off = (off + align[k] - 1) / align[k] * align[k];
        if (k == i)
            return off;
        off += size[k];
    }
    return off;
}

/* What a call on a block of zeroed records needs of its stub core's types:
 * one function per core that calls it over the block. What is done around
 * the call (the block, the wait) is the same for every core and compiled
 * once, in orv_fm_ops_test_util.cc. */
using block_call_t = orv_status_t (*)(orv_rpc_binding_t *b, async_wait *w, char *block);

/* The records of one call, zeroed: the argument records, the result
 * records, then the request's sequence number. They lie in one zeroed
 * block rather than a std::tuple: a tuple of a call's records instantiates
 * its constructors, accessors and holder for every stub core a test names
 * (a fifth of the code of the operation-set tests' batch). */
template <typename Core> struct core_of;
template <typename CB, typename... Rest>
struct core_of<orv_status_t (*)(orv_rpc_binding_t *, const orv_timespec_t *, orv_uint32_t, orv_uint16_t, orv_uint32_t,
                                const orv_identity_t *, orv_sec_creds_t *, orv_uint32_t, orv_rpc_retry_token_t *, CB,
                                void *, void *, Rest...)> {
    using core_t = orv_status_t (*)(orv_rpc_binding_t *, const orv_timespec_t *, orv_uint32_t, orv_uint16_t,
                                    orv_uint32_t, const orv_identity_t *, orv_sec_creds_t *, orv_uint32_t,
                                    orv_rpc_retry_token_t *, CB, void *, void *, Rest...);
    template <size_t I> using record_t = std::remove_cv_t<std::remove_pointer_t<typename nth_record<I, Rest...>::type>>;
    static constexpr size_t nrecords = sizeof...(Rest) - 1;
    static constexpr size_t block_size = record_offset<std::remove_pointer_t<Rest>...>(sizeof...(Rest));
    template <size_t I> static constexpr size_t offset = record_offset<std::remove_pointer_t<Rest>...>(I);
    static_assert((std::is_trivial_v<std::remove_cv_t<std::remove_pointer_t<Rest>>> && ...),
                  "a call's records are plain records, zeroed in place");

    template <size_t... I>
    static orv_status_t call(core_t core, orv_rpc_binding_t *b, async_wait *w, char *block, std::index_sequence<I...>)
    {
        return core(b, nullptr, 0, 0, 0, nullptr, nullptr, 0, nullptr, w != nullptr ? &cb_of<CB>::done : nullptr, w,
                    nullptr, reinterpret_cast<Rest>(block + offset<I>)...);
    }
    static orv_status_t call(core_t core, orv_rpc_binding_t *b, async_wait *w, char *block)
    {
        return call(core, b, w, block, std::index_sequence_for<Rest...>());
    }
    /* A block_call_t of one core. */
    template <core_t Core> static orv_status_t call_block(orv_rpc_binding_t *b, async_wait *w, char *block)
    {
        return call(Core, b, w, block);
    }
};

/* A zeroed block of n bytes on the heap (a call's records are up to kilobytes). */
struct zeroed_block {
    char *p;
    explicit zeroed_block(size_t n);
    zeroed_block(const zeroed_block &) = delete;
    zeroed_block &operator=(const zeroed_block &) = delete;
    ~zeroed_block();
};

/* The records of a call to core, zeroed, on the heap. */
template <typename Core> struct call_records {
    using traits = core_of<Core>;
    zeroed_block block{traits::block_size};
    template <size_t I> typename traits::template record_t<I> &get()
    {
        return *reinterpret_cast<typename traits::template record_t<I> *>(block.p + traits::template offset<I>);
    }
    /* Synchronous when w is null. */
    orv_status_t call(Core core, orv_rpc_binding_t *b, async_wait *w = nullptr)
    {
        return traits::call(core, b, w, block.p);
    }
};

/* A call of one stub core on zeroed records, as data: its block's size and
 * its caller (a constant: a table of them is built at compile time, with no
 * function of its own per entry). Called, it makes the records, calls, and
 * when the call went asynchronous waits for its callback (the records must
 * outlive the call). */
struct zeroed_call {
    size_t block_size;
    block_call_t call;
    orv_status_t operator()(orv_rpc_binding_t *b, async_wait *w = nullptr) const;
};
template <auto Core>
constexpr zeroed_call zeroed_call_of = {core_of<decltype(Core)>::block_size,
                                        &core_of<decltype(Core)>::template call_block<Core>};

/* Net bytes of pool 1 (or the pool given) since the meter started (only
 * of the allocations the filter admits, with mine_only: the main pool also
 * feeds the RPC runtime's own caches); with fail_at set, the n-th
 * allocation of that pool that the filter admits fails. Its hooks take the
 * allocator's entry points, which every thread reads without a lock: where
 * other threads allocate (a transport's), a pool1_meter_hooks must hold
 * them from before those threads start until after they stop (fm_fixture
 * does); a meter then only arms and disarms the hooks, through atomics.
 * Without one the meter takes the entry points for its own life. One meter
 * at a time; its counters are static, for the allocator's hooks. */
class pool1_meter {
public:
    using filter_t = bool (*)(const char *file);
    explicit pool1_meter(unsigned fail_at = 0, filter_t filter = nullptr, bool this_thread_only = false,
                         orv_mem_pool_id_t pool = ORV_MEM_POOL_ID__ORV_DEBUG, bool mine_only = false);
    pool1_meter(const pool1_meter &) = delete;
    pool1_meter &operator=(const pool1_meter &) = delete;
    ~pool1_meter();
    static long long bytes();
    static unsigned allocs();
    static unsigned admitted();
};

/* Whether pool 1 comes back to `bytes` over the meter's start within 30
 * seconds: a completion frees its result records only after the callback
 * that the test waited for has returned. */
bool pool1_settles(long long bytes);

/* While alive, the pool meter's hooks stay in the allocator's entry points
 * (counting nothing while no meter is armed). */
class pool1_meter_hooks {
public:
    pool1_meter_hooks();
    pool1_meter_hooks(const pool1_meter_hooks &) = delete;
    pool1_meter_hooks &operator=(const pool1_meter_hooks &) = delete;
    ~pool1_meter_hooks();
};

/* A loopback file manager and a client binding with the set registered. */
class fm_fixture : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    std::optional<pool1_meter_hooks> hooks; /* in place while the transport's threads run */
    orv_sim_fm_t fm;
    orv_rpc_binding_t *b = nullptr;
};

/* A security record with one hook set (the others: protocol NONE). */
struct sec_hook_scope {
    orv_rpc_sec_hooks_t h{};
    explicit sec_hook_scope(void (*set)(orv_rpc_sec_hooks_t &));
    sec_hook_scope(const sec_hook_scope &) = delete;
    sec_hook_scope &operator=(const sec_hook_scope &) = delete;
    ~sec_hook_scope();
};

/* A reply-header hook that starts a quick shutdown of the RPC layer (the
 * test clears the flag again). */
orv_status_t shut_down_on_reply(const orv_rpc_native_replhdr_otw_t *, orv_sec_authn_t *);

/* An authentication hook that runs inside the generic set-up, RPC lock
 * held, and takes a set off dropping_binding with dropping_set's native
 * deregistration: the set leaves the binding between the stub core's first
 * look and its call through the table. */
extern orv_rpc_binding_t *dropping_binding;
extern orv_status_t (*dropping_set)(orv_rpc_sys_t *, orv_rpc_binding_t *);
orv_status_t drop_set_in_setup(orv_rpc_binding_t *binding, const orv_identity_t *, orv_sec_creds_t *, orv_uint32_t,
                               const orv_timespec_t *, orv_rpc_request_t *);

/* One set's six registration forms, its code and its call table. */
struct set_forms {
    int code;
    const void *call_table;
    orv_status_t (*reg)(orv_rpc_sys_t *, orv_rpc_binding_t *);
    orv_status_t (*reg_native)(orv_rpc_sys_t *, orv_rpc_binding_t *);
    orv_status_t (*dereg)(orv_rpc_sys_t *, orv_rpc_binding_t *);
    orv_status_t (*dereg_locked)(orv_rpc_sys_t *, orv_rpc_binding_t *);
    orv_status_t (*dereg_native)(orv_rpc_sys_t *, orv_rpc_binding_t *);
    const char *not_registered; /* the deregistration's line */
};

/* A registration test's binding record and two RPC systems, the native one
 * and another subsystem, and the checks every set's registration passes. */
class registration_fixture : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    /* 0, then 2029 with the first table kept; the deregistration clears it
     * silently, then gives 2028 with its line. */
    void registers_once_and_removes_once(const set_forms &f);
    /* Another transport: 1, nothing installed, the deregistration entry set. */
    void another_transport_gets_one(const set_forms &f);
    /* The native forms: no subsystem check, no deregistration entry, no line. */
    void native_forms_skip_the_checks(const set_forms &f);
    orv_rpc_binding_t *binding = nullptr;
    orv_rpc_sys_t native, other;
};

} // namespace orv_test_fm
