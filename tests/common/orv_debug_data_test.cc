/*
 * The debug-data registry: registration refusals, the list text byte for
 * byte, reads with and without reset, writes (short ones refused), the
 * library's own datasets, freelist export names and their safe reset, the
 * privilege check for remote changes, and a removal that waits for a
 * reader.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "common/orv_dynamic_array.h"
#include "common/orv_error.h"
#include "common/orv_mem.h"
#include "common/orv_shutdown.h"
#include "debug/orv_debug_data.h"
#include "tests/support/orv_test_env.h"

namespace {

// The record most datasets here expose. Its two 32-bit fields make a wire form of 8 bytes, the
// size reg() registers and read_pair() expects.
struct pair_rec {
    orv_uint32_t a, b;
};

// Copies the fields one after the other in host byte order. memcpy keeps this valid for a wire
// buffer of any alignment, and pair_unmarshall() must use the same offsets, 0 and 4.
void pair_marshall(void *in, void *out)
{
    auto *r = (pair_rec *)in;
    auto *o = (orv_uint8_t *)out;
    memcpy(o, &r->a, 4);
    memcpy(o + 4, &r->b, 4);
}

void pair_unmarshall(void *in, void *out)
{
    auto *i = (orv_uint8_t *)in;
    auto *r = (pair_rec *)out;
    memcpy(&r->a, i, 4);
    memcpy(&r->b, i + 4, 4);
}

// A null procedure marks a direction as absent. kNone as the out procedure makes a dataset
// unreadable, and as the in procedure it makes it read-only.
constexpr orv_debug_data_marshalling_proc_t kPairOut = {pair_marshall};
constexpr orv_debug_data_marshalling_proc_t kPairIn = {pair_unmarshall};
constexpr orv_debug_data_marshalling_proc_t kNone = {nullptr};

// Runs each test on a registry started with part 1 only. The registry is given pointers to the
// fixture's own rw and ro, so datasets have to be gone before the fixture object is.
class DebugDataTest : public ::testing::Test {
protected:
    /* The dynamic arrays' freelists, exported here, belong to the common
     * library the test environment has started. */
    void SetUp() override { ASSERT_EQ(orv_debug_data_part1_init(), ORV_OK); }
    // The results are ignored because a test may have removed "a" or "b" itself or never
    // registered them. Tests that use other names remove those themselves.
    void TearDown() override
    {
        orv_debug_data_deregister("a");
        orv_debug_data_deregister("b");
        orv_debug_data_part1_shutdown();
    }
    // Registers a pair_rec with a wire size of 8. With the defaults the dataset has no lock and no
    // zeroing procedure, so a test spells out only what it is about.
    orv_status_t reg(const char *name, pair_rec *rec, orv_debug_data_marshalling_proc_t out,
                     orv_debug_data_marshalling_proc_t in, orv_debug_data_fixed_zeroing_proc_t zero = nullptr,
                     void *lock = nullptr, int kind = ORV_DEBUG_DATA_LOCK_NONE)
    {
        return _orv_debug_data_fixed_register(name, rec, sizeof(*rec), 8, lock, kind, ORV_FALSE, out, in, zero,
                                              nullptr);
    }
    // The size reported by the listing counts the closing NUL, so the returned string contains it
    // too. The buffer belongs to the caller and is freed with that same size.
    std::string list()
    {
        char *text = nullptr;
        size_t size = 0;
        EXPECT_EQ(orv_debug_data_list(&text, &size), ORV_OK);
        std::string s(text, size);
        orv_free(text, size, ORV_MEM_POOL_ID__ORV_MAIN);
        return s;
    }
    // Reads a dataset and expects the status in want. When the read yields no buffer the result is
    // {0, 0}, so callers that expect a failure can ignore it. Otherwise the buffer must hold 8
    // bytes and is freed here.
    pair_rec read_pair(const char *name, orv_uint32_t flags, orv_status_t want = ORV_OK)
    {
        void *buf = nullptr;
        orv_rpc_arrdim_t size = 0;
        EXPECT_EQ(orv_debug_data_read(flags, name, &buf, &size), want);
        pair_rec r = {0, 0};
        if (buf != nullptr) {
            EXPECT_EQ(size, 8u);
            pair_unmarshall(buf, &r);
            orv_free(buf, size, ORV_MEM_POOL_ID__ORV_MAIN);
        }
        return r;
    }
    // googletest builds a new fixture object for each test, so these values start afresh every
    // time and tests can compare against them directly.
    pair_rec rw = {1, 2}, ro = {3, 4};
};

TEST_F(DebugDataTest, RegistrationRefusals)
{
    // Only the address matters: both rows that pass this mutex are expected to be refused, so it
    // is never initialised.
    orv_mutex_t m;
    std::string n255(255, 'x'), n256(256, 'x');
    struct {
        const char *name;
        void *lock;
        int kind;
        orv_status_t want;
    } cases[] = {
        {n255.c_str(), nullptr, ORV_DEBUG_DATA_LOCK_NONE, ORV_OK},
        {n256.c_str(), nullptr, ORV_DEBUG_DATA_LOCK_NONE, ORV_E_BUF_TOO_SMALL},
        {"k1", &m, ORV_DEBUG_DATA_LOCK_NONE, ORV_E_BAD_LOCK_TYPE},
        {"k2", nullptr, ORV_DEBUG_DATA_LOCK_MUTEX, ORV_E_INVAL},
        {"k5", &m, 5, ORV_E_BAD_LOCK_TYPE},
        {"k0", nullptr, 0, ORV_E_BAD_LOCK_TYPE},
    };
    // The message prints the length of the name, which tells the 255 and 256 character rows apart
    // without filling the log.
    for (const auto &c : cases)
        EXPECT_EQ(reg(c.name, &rw, kPairOut, kNone, nullptr, c.lock, c.kind), c.want) << strlen(c.name);
    EXPECT_EQ(orv_debug_data_deregister(n255.c_str()), ORV_OK);

    ASSERT_EQ(reg("a", &rw, kPairOut, kPairIn), ORV_OK);
    // The second attempt offers ro, whose first field is 3. Reading 1 afterwards shows that "a"
    // still refers to rw.
    EXPECT_EQ(reg("a", &ro, kPairOut, kNone), ORV_E_EXISTS);
    EXPECT_EQ(read_pair("a", 0).a, 1u) << "the first registration stays intact";
    EXPECT_EQ(orv_debug_data_deregister("nope"), ORV_E_NOT_FOUND);
}

/* Every listing starts the whole registry, so the library's datasets
 * (all named "f..." or "m...") follow the test's own. */
TEST_F(DebugDataTest, ListTextByteForByte)
{
    // Registered out of order on purpose, so the listing has to sort. The four datasets cover each
    // combination of readable and writable.
    ASSERT_EQ(reg("b", &ro, kPairOut, kNone), ORV_OK);
    ASSERT_EQ(reg("a", &rw, kPairOut, kPairIn), ORV_OK);
    ASSERT_EQ(reg("c", &ro, kNone, kPairIn), ORV_OK);
    ASSERT_EQ(reg("d", &ro, kNone, kNone), ORV_OK);
    std::string text = list();
    // The direction takes five columns and is followed by one space, so a name starts at offset 6
    // of its line. "d" has neither direction and shows six blanks.
    const std::string ours = "inout a\nout   b\nin    c\n      d\n";
    EXPECT_EQ(text.compare(0, ours.size(), ours), 0) << text;
    ASSERT_EQ(text.back(), '\0');
    EXPECT_EQ(text.find('\0'), text.size() - 1) << "one NUL, at the very end";
    /* The rest: one "%5s %s\n" line per dataset, names ascending. */
    std::string prev;
    // pos is the start of a line, and the loop stops when only the final NUL is left. For "out
    // mem_simple\n" the newline is at pos + 16, so the name is the 16 - 6 = 10 characters from pos
    // + 6.
    for (size_t pos = ours.size(); pos + 1 < text.size();) {
        size_t nl = text.find('\n', pos);
        ASSERT_NE(nl, std::string::npos);
        std::string name = text.substr(pos + 6, nl - pos - 6);
        EXPECT_EQ(text.substr(pos, 6), "out   ") << name;
        // A strict comparison, so a name listed twice fails as well as one out of order.
        EXPECT_LT(prev, name);
        prev = name;
        pos = nl + 1;
    }
    // TearDown() removes only "a" and "b", so these two have to go here.
    orv_debug_data_deregister("c");
    orv_debug_data_deregister("d");
}

TEST_F(DebugDataTest, ReadResetsByFlagsAndKind)
{
    int zeroed = 0;
    // A lambda that captures nothing can become a plain function pointer but cannot reach the
    // local counter. It goes through this static pointer instead, which is set again on each run
    // because the counter lives on the stack.
    static int *zero_count;
    zero_count = &zeroed;
    auto counting_zero = [](void *data, size_t size) {
        (*zero_count)++;
        memset(data, 0, size);
    };
    // Flag 0x1 asks for a reset and 0x2 forces one. What 0x1 does depends on the dataset: a
    // writable one is zeroed, while a read-only one changes only if it brought its own zeroing
    // procedure.
    struct {
        bool writable;
        bool with_zero_proc;
        orv_uint32_t flags;
        bool reset;
    } cases[] = {
        {true, false, 0x1, true},   /* writable: reset zeroes the record */
        {false, false, 0x1, false}, /* read only, no procedure: untouched */
        {false, true, 0x1, true},   /* read only: its own procedure runs */
        {false, false, 0x2, true},  /* forced: zeroed whatever it is */
        {true, true, 0x0, false},
    };
    for (const auto &c : cases) {
        rw = {5, 6};
        zeroed = 0;
        // The unary plus turns the lambda into a function pointer, giving both arms of the
        // conditional a common type.
        ASSERT_EQ(reg("a", &rw, kPairOut, c.writable ? kPairIn : kNone, c.with_zero_proc ? +counting_zero : nullptr),
                  ORV_OK);
        pair_rec got = read_pair("a", c.flags);
        EXPECT_EQ(got.a, 5u) << "the read returns the values before the reset";
        // The record was set to {5, 6} just before, so two zeros can only come from a reset.
        EXPECT_EQ(rw.a == 0 && rw.b == 0, c.reset) << c.flags << c.writable << c.with_zero_proc;
        // The procedure must run exactly once where a reset is due, and not at all in the last
        // row, which has a procedure but no reset flag.
        EXPECT_EQ(zeroed, c.with_zero_proc && c.reset ? 1 : 0);
        orv_debug_data_deregister("a");
    }
    // "a" is now write-only. The plain read fails for that reason, while the unknown flag 0x4
    // gives ORV_E_INVAL on the same dataset, so bad arguments are reported ahead of the missing
    // direction.
    ASSERT_EQ(reg("a", &rw, kNone, kPairIn), ORV_OK);
    read_pair("a", 0, ORV_E_NOT_SUPPORTED);
    read_pair("a", 0x4, ORV_E_INVAL);
    read_pair("zz", 0, ORV_E_NOT_FOUND);
    void *buf;
    EXPECT_EQ(orv_debug_data_read(0, "a", &buf, nullptr), ORV_E_INVAL);
}

TEST_F(DebugDataTest, WriteTakesExactlyTheWireSize)
{
    ASSERT_EQ(reg("a", &rw, kPairOut, kPairIn), ORV_OK);
    ASSERT_EQ(reg("b", &ro, kPairOut, kNone), ORV_OK);
    orv_uint8_t wire[8];
    pair_rec v = {77, 88};
    pair_marshall(&v, wire);
    EXPECT_EQ(orv_debug_data_write("a", wire, 7), ORV_E_BUF_TOO_SMALL);
    // The size must match exactly: one byte too many gets the same status as one too few.
    EXPECT_EQ(orv_debug_data_write("a", wire, 9), ORV_E_BUF_TOO_SMALL);
    EXPECT_EQ(rw.a, 1u) << "a refused write changes nothing";
    // The size is right here, so the refusal comes from the missing in procedure alone.
    EXPECT_EQ(orv_debug_data_write("b", wire, 8), ORV_E_NOT_SUPPORTED);
    EXPECT_EQ(orv_debug_data_write("a", nullptr, 8), ORV_E_INVAL);
    EXPECT_EQ(orv_debug_data_write("a", wire, 8), ORV_OK);
    EXPECT_EQ(rw.a, 77u);
    EXPECT_EQ(rw.b, 88u);
}

// Compares the pointer value and never follows it, so the callers in the test below can be
// invented addresses.
orv_bool_t only_root(const orv_debug_data_caller_t *caller) { return caller == (const orv_debug_data_caller_t *)1; }

TEST_F(DebugDataTest, RemoteChangesNeedAPrivilegedCaller)
{
    ASSERT_EQ(reg("a", &rw, kPairOut, kPairIn), ORV_OK);
    auto *root = (const orv_debug_data_caller_t *)1, *user = (const orv_debug_data_caller_t *)2;
    orv_uint8_t wire[8] = {9};
    void *buf = nullptr;
    orv_rpc_arrdim_t size = 0;
    // The first pass has no privilege procedure, and then nobody counts as privileged, not even
    // root. The second pass installs only_root, which lets root through and still refuses user.
    for (bool installed : {false, true}) {
        orv_debug_data_privileged_proc_set(installed ? only_root : nullptr);
        EXPECT_EQ(orv_debug_data_caller_write(user, "a", wire, 8), ORV_E_NOT_SUPERUSER);
        EXPECT_EQ(orv_debug_data_caller_read(user, 0x1, "a", &buf, &size), ORV_E_NOT_SUPERUSER);
        EXPECT_EQ(orv_debug_data_caller_read(user, 0x2, "a", &buf, &size), ORV_E_NOT_SUPERUSER);
        // Holds in both passes, because the only write that succeeds is root's at the very end of
        // the second one.
        EXPECT_EQ(rw.a, 1u);
        ASSERT_EQ(orv_debug_data_caller_read(user, 0, "a", &buf, &size), ORV_OK) << "plain reads are for everyone";
        orv_free(buf, size, ORV_MEM_POOL_ID__ORV_MAIN);
        EXPECT_EQ(orv_debug_data_caller_write(root, "a", wire, 8), installed ? ORV_OK : ORV_E_NOT_SUPERUSER);
    }
    // The wire bytes start with 9 followed by zeros, which a little-endian host reads as a == 9.
    EXPECT_EQ(rw.a, 9u);
    // The procedure is set for the registry as a whole, so it is cleared before other tests run.
    orv_debug_data_privileged_proc_set(nullptr);
}

// A marshalling procedure receives only its two buffers, so the test hands slow_marshall() its
// promise and future through these globals. They point at locals of the running test and must be
// set before the reader thread starts.
std::promise<void> *reader_inside;
std::shared_future<void> *reader_release;

// Reports that the read has begun, then holds it open until the test releases it. A promise can be
// fulfilled only once, so each test may let just one read get this far.
void slow_marshall(void *in, void *out)
{
    reader_inside->set_value();
    reader_release->wait();
    pair_marshall(in, out);
}

TEST_F(DebugDataTest, RemovalWaitsForAReadInProgress)
{
    std::promise<void> inside, release;
    std::shared_future<void> rel = release.get_future().share();
    reader_inside = &inside;
    reader_release = &rel;
    ASSERT_EQ(reg("a", &rw, orv_debug_data_marshalling_proc_t{slow_marshall}, kNone), ORV_OK);
    std::thread reader([&] { EXPECT_EQ(read_pair("a", 0).b, 2u); });
    // Without this wait the removal could run first, and the reader would then find no dataset at
    // all.
    inside.get_future().wait();
    std::atomic<bool> removed{false};
    std::thread remover([&] {
        EXPECT_EQ(orv_debug_data_deregister("a"), ORV_OK);
        removed = true;
    });
    /* The removal can only finish after the read; with the read held,
     * it must still be waiting whenever we look. */
    for (int i = 0; i < 100; i++)
        std::this_thread::yield();
    // The yields only give the remover a chance to run; a registry that waits passes however the
    // threads are scheduled. This is an EXPECT because returning here with threads still joinable
    // would end the process.
    EXPECT_FALSE(removed);
    release.set_value();
    reader.join();
    remover.join();
    EXPECT_TRUE(removed);
}

TEST_F(DebugDataTest, ASecondRemovalOfADatasetBeingRemovedAnswers8AtOnce)
{
    std::promise<void> inside, release;
    std::shared_future<void> rel = release.get_future().share();
    reader_inside = &inside;
    reader_release = &rel;
    ASSERT_EQ(reg("a", &rw, orv_debug_data_marshalling_proc_t{slow_marshall}, kNone), ORV_OK);
    std::thread reader([&] { EXPECT_EQ(read_pair("a", 0).b, 2u); });
    inside.get_future().wait();
    /* Two removals while the read is held: one waits for the read, the
     * other must not wait on (and then touch) the entry the first frees. */
    std::promise<orv_status_t> first_done;
    std::future<orv_status_t> first = first_done.get_future();
    std::atomic<int> done{0};
    orv_status_t results[2] = {ORV_OK, ORV_OK};
    // fetch_add() returns the old value, so only the first removal to finish sees 0 and fulfils
    // the promise; a second set_value() would throw. Each thread writes its own slot, and the
    // slots are compared after the joins.
    auto remove = [&](int i) {
        results[i] = orv_debug_data_deregister("a");
        if (done.fetch_add(1) == 0)
            first_done.set_value(results[i]);
    };
    std::thread r0(remove, 0), r1(remove, 1);
    // Bounded, so two removals that both block show up as a failure and not as a hung test.
    bool one_answered = first.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    EXPECT_TRUE(one_answered);
    // With no answer yet, get() would block on removals that wait for the release further down,
    // and the test would never reach it.
    if (one_answered) {
        EXPECT_EQ(first.get(), ORV_E_NOT_FOUND);
    }
    release.set_value();
    reader.join();
    r0.join();
    r1.join();
    // One removal must succeed and the other must get ORV_E_NOT_FOUND. Which thread gets which
    // depends on scheduling, so the sum is checked.
    EXPECT_EQ(results[0] + results[1], ORV_E_NOT_FOUND) << results[0] << " " << results[1];
    read_pair("a", 0, ORV_E_NOT_FOUND);
}

/* The whole registry with the library's datasets. */
class DebugDataLibraryTest : public ::testing::Test {
protected:
    // Starts the full registry, which also brings in the library's own datasets, where the other
    // fixture starts part 1 alone.
    void SetUp() override { ASSERT_EQ(orv_debug_data_init(), ORV_OK); }
    void TearDown() override { orv_debug_data_shutdown(); }
};

TEST_F(DebugDataLibraryTest, LibraryDatasetsAreListedAndMemSimpleRereadsAfterReset)
{
    char *text = nullptr;
    size_t size = 0;
    ASSERT_EQ(orv_debug_data_list(&text, &size), ORV_OK);
    // Leaves out the closing NUL that the size includes.
    std::string s(text, size - 1);
    orv_free(text, size, ORV_MEM_POOL_ID__ORV_MAIN);
    // Each search includes the direction and the newline, so it also checks that the dataset is
    // read-only and that its name ends there.
    for (const char *line : {"out   mem_simple\n", "out   freelist_global_count\n",
                             "out   freelist.orv_dynamic_array_holder_freelist\n",
                             "out   freelist.orv_dynamic_array_block_freelist[2]\n",
                             "out   freelist.orv_shutdown_list_ent_freelist\n",
                             "out   freelist.orv_skiplist_container_freelist\n",
                             "out   freelist.orv_fileio_handles_freelist\n",
                             "out   freelist.orv_timeout_group_freelist\n", "out   freelist.orv_queue_bucket_list\n"})
        EXPECT_NE(s.find(line), std::string::npos) << line;

    void *buf = nullptr;
    orv_rpc_arrdim_t len = 0;
    ASSERT_EQ(orv_debug_data_read(0, "freelist_global_count", &buf, &len), ORV_OK);
    ASSERT_EQ(len, 4u);
    orv_uint32_t count;
    memcpy(&count, buf, 4);
    // The live counter is read after the dataset, so nothing in between may change it.
    EXPECT_EQ(count, orv_freelist_global_count_of_freelists.load());
    orv_free(buf, len, ORV_MEM_POOL_ID__ORV_MAIN);

    ASSERT_EQ(orv_debug_data_read(ORV_DEBUG_DATA_READ_RESET, "mem_simple", &buf, &len), ORV_OK);
    EXPECT_EQ(len, 152u);
    orv_mem_simple_stats_t before;
    orv_mem_simple_stats_t_unmarshall((orv_otw_t *)buf, &before);
    orv_free(buf, len, ORV_MEM_POOL_ID__ORV_MAIN);
    orv_mem_simple_stats_t after = orv_test_mem_stats();
    EXPECT_GT(before.alloc_calls, 10u);
    // The bound is not zero because allocations made between the reset and this snapshot may
    // already be counted.
    EXPECT_LT(after.alloc_calls, 3u) << "the read-only dataset was reset through its own procedure";
    EXPECT_EQ(after.mem_allocated, orv_test_mem_stats().mem_allocated);
    EXPECT_GT(after.mem_allocated, 0) << "restarted from the current count, not zeroed";
}

// Both spellings must be exported as "freelist.abc", without the ampersand, blanks or parentheses.
TEST_F(DebugDataLibraryTest, FreelistExportNamesAndForcedResetLeavesTheFreelistWhole)
{
    struct {
        const char *fl_name;
    } cases[] = {{"&abc"}, {" (abc) "}};
    for (const auto &c : cases) {
        orv_freelist_t *fl = nullptr;
        ASSERT_EQ(_orv_freelist_create(0, 64, 4, 2, ORV_MEM_POOL_ID__ORV_MAIN, nullptr, nullptr, nullptr, 0,
                                       ORV_FILE_LINE, c.fl_name, &fl),
                  ORV_OK);
        ASSERT_EQ(orv_debug_data_freelist_stats_register(fl, nullptr), ORV_OK) << c.fl_name;
        EXPECT_TRUE(fl->flags & ORV_FREELIST_STATE_STATS_EXPORTED);
        // Taken before the read, so the statistics must show one get.
        void *item = orv_freelist_get(fl);
        void *buf = nullptr;
        orv_rpc_arrdim_t len = 0;
        ASSERT_EQ(orv_debug_data_read(ORV_DEBUG_DATA_READ_FORCE_RESET, "freelist.abc", &buf, &len), ORV_OK);
        EXPECT_EQ(len, 140u);
        orv_freelist_perf_stats_t st;
        orv_freelist_perf_stats_t_unmarshall((orv_otw_t *)buf, &st);
        EXPECT_EQ(st.get, 1u);
        EXPECT_EQ(st.item_size, 64u);
        orv_free(buf, len, ORV_MEM_POOL_ID__ORV_MAIN);
        /* The freelist still works after a forced reset of its dataset. */
        orv_freelist_put(fl, item);
        // The item put back above was taken before the reset. The put and this new get both need
        // the freelist's own bookkeeping to have survived it.
        item = orv_freelist_get(fl);
        ASSERT_NE(item, nullptr);
        orv_freelist_put(fl, item);
        // The dataset refers to the freelist, so it goes first. It also frees the name
        // "freelist.abc", which the next pass registers again.
        EXPECT_EQ(orv_debug_data_freelist_stats_deregister(fl), ORV_OK);
        orv_freelist_destroy(fl);
    }
}

} // namespace
