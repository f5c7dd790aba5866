/*
 * Shared pieces of the file-manager operation set's tests: a fixture with a
 * loopback file manager and a client binding to it, a generic caller of any
 * stub core (records zeroed unless the test fills them), an asynchronous
 * waiter whose callback checks that the RPC lock is free, and a meter of
 * pool 1 (the file-manager records' pool) that can fail an allocation.
 */
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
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

    void wait()
    {
        std::unique_lock<std::mutex> g(m);
        cv.wait(g, [&] { return calls > 0; });
    }
    void done(orv_status_t st, void *const *res, const size_t *sizes, int n)
    {
        bool free_here = rpc_lock_free_here();
        std::lock_guard<std::mutex> g(m);
        calls++;
        status = st;
        lock_free = free_here;
        results = n;
        nonnull = 0;
        copies.clear();
        for (int i = 0; i < n; i++) {
            if (res[i] != nullptr) {
                nonnull++;
                copies.emplace_back((char *)res[i], (char *)res[i] + sizes[i]);
            }
        }
        cv.notify_all();
    }
};

template <typename CB> struct cb_of;
template <typename... R> struct cb_of<void (*)(orv_rpc_binding_t *, orv_status_t, void *, void *, R *...)> {
    static void done(orv_rpc_binding_t *, orv_status_t st, void *arg1, void *, R *...res)
    {
        void *ptrs[] = {(void *)res...};
        size_t sizes[] = {sizeof(R)...};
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
};

/* The records of a call to core, zeroed, on the heap (some are kilobytes). */
template <typename Core> struct call_records {
    using traits = core_of<Core>;
    char *block = static_cast<char *>(calloc(1, traits::block_size));
    call_records() = default;
    call_records(const call_records &) = delete;
    call_records &operator=(const call_records &) = delete;
    ~call_records() { free(block); }
    template <size_t I> typename traits::template record_t<I> &get()
    {
        return *reinterpret_cast<typename traits::template record_t<I> *>(block + traits::template offset<I>);
    }
    /* Synchronous when w is null. */
    orv_status_t call(Core core, orv_rpc_binding_t *b, async_wait *w = nullptr)
    {
        return traits::call(core, b, w, block);
    }
};

template <typename Core> orv_status_t call_zeroed(Core core, orv_rpc_binding_t *b, async_wait *w = nullptr)
{
    call_records<Core> rec;
    orv_status_t rc = rec.call(core, b, w);
    if (rc == ORV_E_IN_PROGRESS && w != nullptr)
        w->wait(); /* the records must outlive nothing but the call; wait so the caller sees it end */
    return rc;
}

/* Net bytes of pool 1 (or the pool given) since the meter started (only
 * of the allocations the filter admits, with mine_only: the main pool also
 * feeds the RPC runtime's own caches); with fail_at set, the n-th
 * allocation of that pool that the filter admits fails. It swaps the
 * allocator's entry points while other threads run (as orv_test_mem_fail_at
 * does), so the stress tests, which run under ThreadSanitizer, do without. */
class pool1_meter {
public:
    using filter_t = bool (*)(const char *file);
    explicit pool1_meter(unsigned fail_at = 0, filter_t filter = nullptr, bool this_thread_only = false,
                         orv_mem_pool_id_t pool = ORV_MEM_POOL_ID__ORV_DEBUG, bool mine_only = false)
    {
        pool_ = pool;
        mine_only_ = mine_only;
        {
            std::lock_guard<std::mutex> g(live_mutex_);
            live_.clear();
        }
        bytes_ = 0;
        allocs_ = 0;
        admitted_ = 0;
        fail_at_ = fail_at;
        filter_ = filter;
        only_ = this_thread_only;
        owner_ = this_thread_id();
        saved_malloc_ = _orv_malloc_proc;
        saved_free_ = _orv_free_proc;
        _orv_malloc_proc = counting_malloc;
        _orv_free_proc = counting_free;
    }
    ~pool1_meter()
    {
        _orv_malloc_proc = saved_malloc_;
        _orv_free_proc = saved_free_;
    }
    static long long bytes() { return bytes_; }
    static unsigned allocs() { return allocs_; }
    static unsigned admitted() { return admitted_; }

private:
    static int this_thread_id()
    {
        static std::atomic<int> next{1};
        thread_local int id = next++;
        return id;
    }
    static void *counting_malloc(size_t size, orv_bool_t reclaim, orv_mem_pool_id_t pool, const char *file, int line)
    {
        if (pool == pool_) {
            bool mine = (!only_ || this_thread_id() == owner_) && (filter_ == nullptr || filter_(file));
            if (mine && ++admitted_ == fail_at_)
                return nullptr;
            void *p = saved_malloc_(size, reclaim, pool, file, line);
            if (p != nullptr && (mine || !mine_only_)) {
                {
                    std::lock_guard<std::mutex> g(live_mutex_);
                    live_.emplace(p, size);
                }
                bytes_ += (long long)size;
                if (mine)
                    allocs_++;
            }
            return p;
        }
        return saved_malloc_(size, reclaim, pool, file, line);
    }
    static void counting_free(void *addr, size_t size, orv_bool_t really, orv_mem_pool_id_t pool, const char *file,
                              int line)
    {
        /* Only blocks allocated under the meter count: the loopback
         * manager in the same process may free older ones meanwhile. */
        if (pool == pool_ && addr != nullptr) {
            std::lock_guard<std::mutex> g(live_mutex_);
            if (live_.erase(addr) != 0)
                bytes_ -= (long long)size;
        }
        saved_free_(addr, size, really, pool, file, line);
    }

    static inline std::mutex live_mutex_;
    static inline std::unordered_map<void *, size_t> live_;
    static inline std::atomic<long long> bytes_{0};
    static inline std::atomic<unsigned> allocs_{0}, admitted_{0};
    static inline unsigned fail_at_ = 0;
    static inline filter_t filter_ = nullptr;
    static inline bool only_ = false;
    static inline orv_mem_pool_id_t pool_ = ORV_MEM_POOL_ID__ORV_DEBUG;
    static inline bool mine_only_ = false;
    static inline int owner_ = 0;
    static inline orv_malloc_proc_t saved_malloc_ = nullptr;
    static inline orv_free_proc_t saved_free_ = nullptr;
};

/* Whether pool 1 comes back to `bytes` over the meter's start within 30
 * seconds: a completion frees its result records only after the callback
 * that the test waited for has returned. */
inline bool pool1_settles(long long bytes)
{
    for (int i = 0; i < 30000; i++) {
        if (pool1_meter::bytes() == bytes)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

/* A loopback file manager and a client binding with the set registered. */
class fm_fixture : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(ORV_OK, fm.start());
        ASSERT_EQ(ORV_OK, orv_sim_fm_client_bind(fm.sys(), fm.port(), true, &b));
    }
    void TearDown() override
    {
        if (b != nullptr)
            orv_sim_rpc_unbind(b);
        fm.stop();
    }
    orv_sim_fm_t fm;
    orv_rpc_binding_t *b = nullptr;
};

/* A security record with one hook set (the others: protocol NONE). */
struct sec_hook_scope {
    orv_rpc_sec_hooks_t h{};
    explicit sec_hook_scope(const std::function<void(orv_rpc_sec_hooks_t &)> &set)
    {
        set(h);
        orv_rpc_sec_hooks_register(&h);
    }
    ~sec_hook_scope() { orv_rpc_sec_hooks_register(nullptr); }
};

/* A reply-header hook that starts a quick shutdown of the RPC layer (the
 * test clears the flag again). */
inline orv_status_t shut_down_on_reply(const orv_rpc_native_replhdr_otw_t *, orv_sec_authn_t *)
{
    orv_rpc_shutdown_flag = ORV_TRUE;
    return ORV_OK;
}

/* An authentication hook that runs inside the generic set-up, RPC lock
 * held, and takes a set off dropping_binding with dropping_set's native
 * deregistration: the set leaves the binding between the stub core's first
 * look and its call through the table. */
inline orv_rpc_binding_t *dropping_binding;
inline orv_status_t (*dropping_set)(orv_rpc_sys_t *, orv_rpc_binding_t *);
inline orv_status_t drop_set_in_setup(orv_rpc_binding_t *binding, const orv_identity_t *, orv_sec_creds_t *,
                                      orv_uint32_t, const orv_timespec_t *, orv_rpc_request_t *)
{
    if (binding == dropping_binding)
        (void)dropping_set(nullptr, binding);
    return ORV_OK;
}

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
    void SetUp() override
    {
        ASSERT_EQ(ORV_OK, orv_rpc_init());
        binding = (orv_rpc_binding_t *)calloc(1, sizeof(orv_rpc_binding_t));
        memset(&native, 0, sizeof(native));
        memset(&other, 0, sizeof(other));
        other.subsystem_id = 1;
    }
    void TearDown() override
    {
        free(binding);
        orv_rpc_shutdown();
    }
    /* 0, then 2029 with the first table kept; the deregistration clears it
     * silently, then gives 2028 with its line. */
    void registers_once_and_removes_once(const set_forms &f)
    {
        EXPECT_EQ(ORV_OK, f.reg(&native, binding));
        EXPECT_EQ(f.call_table, binding->call_table[f.code]);
        EXPECT_EQ(f.dereg_locked, binding->deregistration[f.code]);
        EXPECT_EQ(2029, f.reg(&native, binding));
        EXPECT_EQ(f.call_table, binding->call_table[f.code]);
        std::string log = orv_test_logged([&] { EXPECT_EQ(ORV_OK, f.dereg(&native, binding)); });
        EXPECT_EQ("", log);
        EXPECT_EQ(nullptr, binding->call_table[f.code]);
        log = orv_test_logged([&] { EXPECT_EQ(2028, f.dereg(&native, binding)); });
        EXPECT_NE(std::string::npos, log.find(f.not_registered)) << log;
    }
    /* Another transport: 1, nothing installed, the deregistration entry set. */
    void another_transport_gets_one(const set_forms &f)
    {
        EXPECT_EQ(1, f.reg(&other, binding));
        EXPECT_EQ(nullptr, binding->call_table[f.code]);
        EXPECT_EQ(f.dereg_locked, binding->deregistration[f.code]);
    }
    /* The native forms: no subsystem check, no deregistration entry, no line. */
    void native_forms_skip_the_checks(const set_forms &f)
    {
        EXPECT_EQ(ORV_OK, f.reg_native(&other, binding));
        EXPECT_EQ(nullptr, binding->deregistration[f.code]);
        EXPECT_EQ(2029, f.reg_native(&other, binding));
        EXPECT_EQ(ORV_OK, f.dereg_native(&other, binding));
        std::string log = orv_test_logged([&] { EXPECT_EQ(2028, f.dereg_native(&other, binding)); });
        EXPECT_EQ("", log);
    }
    orv_rpc_binding_t *binding = nullptr;
    orv_rpc_sys_t native, other;
};

} // namespace orv_test_fm
