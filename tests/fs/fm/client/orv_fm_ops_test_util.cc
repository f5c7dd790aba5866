/*
 * The file-manager operation-set tests' shared pieces that do not depend on
 * a call's types: the waiter, the zeroed call, the pool meter, the
 * fixtures and the registration checks. Compiled once for the binary; in
 * the header, every batch that includes it compiled them again.
 */
#include "tests/fs/fm/client/orv_fm_ops_test_util.h"

namespace orv_test_fm {

// Tests the count under m, so a done() that ran before wait() is not missed: wait() then returns
// at once. Nothing here sets calls back to zero, so a later wait() on the same object does not
// block for a second callback.
void async_wait::wait()
{
    std::unique_lock<std::mutex> g(m);
    cv.wait(g, [&] { return calls > 0; });
}

void async_wait::done(orv_status_t st, void *const *res, const size_t *sizes, int n)
{
    // Asked before m is taken, so the waiter's own mutex is not held during the check.
    bool free_here = rpc_lock_free_here();
    std::lock_guard<std::mutex> g(m);
    calls++;
    status = st;
    lock_free = free_here;
    results = n;
    nonnull = 0;
    copies.clear();
    // Null results are counted in results but not copied. With n = 3 and only res[1] null, results
    // is 3, nonnull is 2 and copies[1] holds the bytes of res[2], so an index into copies is not
    // always a result index.
    for (int i = 0; i < n; i++) {
        if (res[i] != nullptr) {
            nonnull++;
            copies.emplace_back((char *)res[i], (char *)res[i] + sizes[i]);
        }
    }
    // Notified with m still held, so a waiter cannot leave wait() and destroy cv while this call
    // is still using it.
    cv.notify_all();
}

zeroed_block::zeroed_block(size_t n) : p(static_cast<char *>(calloc(1, n))) {}

zeroed_block::~zeroed_block()
{
    free(p);
}

// Returns what the call gave back immediately; the status handed to the callback is in w->status.
orv_status_t zeroed_call::operator()(orv_rpc_binding_t *b, async_wait *w) const
{
    zeroed_block rec(block_size);
    orv_status_t rc = call(b, w, rec.p);
    if (rc == ORV_E_IN_PROGRESS && w != nullptr)
        w->wait(); /* the records must outlive nothing but the call; wait so the caller sees it end */
    return rc;
}

/* ---- the pool meter ------------------------------------------------------------ */

namespace {

// One shared instance, because the allocator's entries are plain functions with no argument to
// carry a meter.
struct pool_meter_state {
    std::mutex live_mutex;
    std::unordered_map<void *, size_t> live;
    std::atomic<long long> bytes{0};
    std::atomic<unsigned> allocs{0}, admitted{0};
    /* Read by every thread that allocates: set while nothing counts. */
    std::atomic<bool> armed{false};
    // The count it is compared with is raised first and so starts at 1; 0 therefore makes no
    // allocation fail.
    std::atomic<unsigned> fail_at{0};
    std::atomic<pool1_meter::filter_t> filter{nullptr};
    std::atomic<bool> only{false};
    std::atomic<orv_mem_pool_id_t> pool{ORV_MEM_POOL_ID__ORV_DEBUG};
    std::atomic<bool> mine_only{false};
    std::atomic<int> owner{0};
    /* The allocator's entries, swapped only while no other thread runs. */
    int hooks_held = 0;
    orv_malloc_proc_t saved_malloc = nullptr;
    orv_free_proc_t saved_free = nullptr;
};
pool_meter_state pool_meter;

int meter_thread_id()
{
    static std::atomic<int> next{1};
    // Numbered from 1 at a thread's first call, so the initial owner of 0 matches no thread.
    thread_local int id = next++;
    return id;
}

void *meter_malloc(size_t size, orv_bool_t reclaim, orv_mem_pool_id_t pool, const char *file, int line)
{
    // The acquire pairs with the release store in the pool1_meter constructor: a thread that sees
    // armed set also sees that meter's settings.
    if (pool_meter.armed.load(std::memory_order_acquire) && pool == pool_meter.pool) {
        const pool1_meter::filter_t filter = pool_meter.filter;
        bool mine = (!pool_meter.only || meter_thread_id() == pool_meter.owner) && (filter == nullptr || filter(file));
        // Only allocations that pass the thread and file tests advance admitted. With fail_at = 3
        // the first two succeed, the third returns null, and the fourth succeeds again because 4
        // no longer matches. The failed one counts in admitted but not in allocs.
        if (mine && ++pool_meter.admitted == pool_meter.fail_at)
            return nullptr;
        void *p = pool_meter.saved_malloc(size, reclaim, pool, file, line);
        // Without mine_only, allocations that fail the thread or file test still enter live and
        // bytes, though not allocs.
        if (p != nullptr && (mine || !pool_meter.mine_only)) {
            {
                // Recorded before p is returned, so no free of p can come ahead of its entry.
                std::lock_guard<std::mutex> g(pool_meter.live_mutex);
                pool_meter.live.emplace(p, size);
            }
            pool_meter.bytes += (long long)size;
            if (mine)
                pool_meter.allocs++;
        }
        return p;
    }
    return pool_meter.saved_malloc(size, reclaim, pool, file, line);
}

void meter_free(void *addr, size_t size, orv_bool_t really, orv_mem_pool_id_t pool, const char *file, int line)
{
    /* Only blocks allocated under the meter count: the loopback manager in
     * the same process may free older ones meanwhile. */
    if (pool_meter.armed.load(std::memory_order_acquire) && pool == pool_meter.pool && addr != nullptr) {
        std::lock_guard<std::mutex> g(pool_meter.live_mutex);
        // Erased before the block is really freed; otherwise another thread could be given the
        // same address and have its new entry erased here. The size subtracted is the caller's, so
        // bytes balances only when free is passed the size that was allocated.
        if (pool_meter.live.erase(addr) != 0)
            pool_meter.bytes -= (long long)size;
    }
    pool_meter.saved_free(addr, size, really, pool, file, line);
}

void hooks_take()
{
    // Only the first holder saves and swaps. A second swap would save meter_malloc as the real
    // allocator, and it would then call itself without end.
    if (pool_meter.hooks_held++ > 0)
        return;
    pool_meter.saved_malloc = _orv_malloc_proc;
    pool_meter.saved_free = _orv_free_proc;
    _orv_malloc_proc = meter_malloc;
    _orv_free_proc = meter_free;
}

void hooks_drop()
{
    if (--pool_meter.hooks_held > 0)
        return;
    _orv_malloc_proc = pool_meter.saved_malloc;
    _orv_free_proc = pool_meter.saved_free;
}

} // namespace

// Installs the entries without arming them, so calls pass straight through. A pool1_meter created
// inside this scope only raises the hold count and leaves the function pointers alone while other
// threads run.
pool1_meter_hooks::pool1_meter_hooks() { hooks_take(); }

pool1_meter_hooks::~pool1_meter_hooks() { hooks_drop(); }

// Meters share one state, so constructing one wipes the counts of the one before.
pool1_meter::pool1_meter(unsigned fail_at, filter_t filter, bool this_thread_only, orv_mem_pool_id_t pool,
                         bool mine_only)
{
    hooks_take();
    pool_meter.pool = pool;
    pool_meter.mine_only = mine_only;
    {
        std::lock_guard<std::mutex> g(pool_meter.live_mutex);
        pool_meter.live.clear();
    }
    pool_meter.bytes = 0;
    pool_meter.allocs = 0;
    pool_meter.admitted = 0;
    pool_meter.fail_at = fail_at;
    pool_meter.filter = filter;
    pool_meter.only = this_thread_only;
    pool_meter.owner = meter_thread_id();
    // Armed last, once the counters and settings are in place.
    pool_meter.armed.store(true, std::memory_order_release);
}

pool1_meter::~pool1_meter()
{
    // Disarming leaves the counters as they are, so they can still be read after the meter is
    // gone.
    pool_meter.armed.store(false, std::memory_order_release);
    hooks_drop();
}

long long pool1_meter::bytes()
{
    return pool_meter.bytes;
}

unsigned pool1_meter::allocs()
{
    return pool_meter.allocs;
}

unsigned pool1_meter::admitted()
{
    return pool_meter.admitted;
}

// Polls because other threads may still be freeing. It gives up after 30000 sleeps of 1 ms, at
// least 30 seconds, and one matching reading is enough.
bool pool1_settles(long long bytes)
{
    for (int i = 0; i < 30000; i++) {
        if (pool1_meter::bytes() == bytes)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

/* ---- fixtures and hooks -------------------------------------------------------- */

void fm_fixture::SetUp()
{
    // Taken before the manager starts and released after it stops, so the allocator's entries are
    // not swapped under its threads.
    hooks.emplace();
    ASSERT_EQ(ORV_OK, fm.start());
    ASSERT_EQ(ORV_OK, orv_sim_fm_client_bind(fm.sys(), fm.port(), true, &b));
}

void fm_fixture::TearDown()
{
    // TearDown also runs when an assertion in SetUp failed, and b may then never have been bound.
    if (b != nullptr)
        orv_sim_rpc_unbind(b);
    fm.stop();
    hooks.reset();
}

sec_hook_scope::sec_hook_scope(void (*set)(orv_rpc_sec_hooks_t &))
{
    set(h);
    orv_rpc_sec_hooks_register(&h);
}

sec_hook_scope::~sec_hook_scope()
{
    // Passes null, not the table registered earlier, so an outer scope's hooks do not come back.
    orv_rpc_sec_hooks_register(nullptr);
}

orv_status_t shut_down_on_reply(const orv_rpc_native_replhdr_otw_t *, orv_sec_authn_t *)
{
    orv_rpc_shutdown_flag = ORV_TRUE;
    return ORV_OK;
}

// The hook's signature is fixed, so the test passes it the binding and the function to call
// through these globals.
orv_rpc_binding_t *dropping_binding;
orv_status_t (*dropping_set)(orv_rpc_sys_t *, orv_rpc_binding_t *);

orv_status_t drop_set_in_setup(orv_rpc_binding_t *binding, const orv_identity_t *, orv_sec_creds_t *, orv_uint32_t,
                               const orv_timespec_t *, orv_rpc_request_t *)
{
    // Setups on other bindings go through untouched.
    if (binding == dropping_binding)
        (void)dropping_set(nullptr, binding);
    return ORV_OK;
}

/* ---- registration ---------------------------------------------------------------- */

void registration_fixture::SetUp()
{
    ASSERT_EQ(ORV_OK, orv_rpc_init());
    // Zeroed, so the table entries start null, which the checks below compare against.
    binding = (orv_rpc_binding_t *)calloc(1, sizeof(orv_rpc_binding_t));
    memset(&native, 0, sizeof(native));
    memset(&other, 0, sizeof(other));
    other.subsystem_id = 1;
}

void registration_fixture::TearDown()
{
    free(binding);
    orv_rpc_shutdown();
}

// The refused second registration must leave the table entry in place. The first removal must log
// nothing; the second must return 2028 and log the set's own message.
void registration_fixture::registers_once_and_removes_once(const set_forms &f)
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

// The refusal leaves the call table empty, yet the deregistration entry is expected to be filled.
void registration_fixture::another_transport_gets_one(const set_forms &f)
{
    EXPECT_EQ(1, f.reg(&other, binding));
    EXPECT_EQ(nullptr, binding->call_table[f.code]);
    EXPECT_EQ(f.dereg_locked, binding->deregistration[f.code]);
}

// Uses other to show that these forms accept the transport refused above. The deregistration entry
// must stay null, so the binding must not have been through f.reg first, and a repeated removal
// returns 2028 without logging.
void registration_fixture::native_forms_skip_the_checks(const set_forms &f)
{
    EXPECT_EQ(ORV_OK, f.reg_native(&other, binding));
    EXPECT_EQ(nullptr, binding->deregistration[f.code]);
    EXPECT_EQ(2029, f.reg_native(&other, binding));
    EXPECT_EQ(ORV_OK, f.dereg_native(&other, binding));
    std::string log = orv_test_logged([&] { EXPECT_EQ(2028, f.dereg_native(&other, binding)); });
    EXPECT_EQ("", log);
}

} // namespace orv_test_fm
