/*
 * Builds shutdown lists, registers teardown entries on them, then runs or destroys the lists and
 * checks what was torn down, logged and freed. Registered procedures report through the shared
 * vector performed, which the fixture empties before each case, while memory checks compare two
 * readings of the test allocator's counter. A list goes from create or init, through
 * registrations, to one run or destroy; a run performs entries newest first and a destroy drops
 * them unperformed. Failure cases first use up the entry freelist, so that registration itself
 * fails.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/orv_assert.h"
#include "common/orv_error.h"
#include "common/orv_freelist.h"
#include "common/orv_hash.h"
#include "common/orv_list_dl.h"
#include "common/orv_queue.h"
#include "common/orv_shutdown.h"
#include "common/orv_vhash.h"
#include "tests/support/orv_test_env.h"
#include "tests/support/orv_test_log.h"

namespace orv_shutdown_test {

// Order matters here: values are appended as procedures run, so the vector is the run order. It
// has no lock, which is why the threaded case counts with an atomic of its own.
std::vector<int> performed;

// The argument is a small integer carried in the pointer, never an address to follow. Callers cast
// through intptr_t, so (void *)3 comes back as 3.
void record(void *arg) { performed.push_back((int)(intptr_t)arg); }
void noop(void *) {}

// Useful only as a difference: take a reading, do the work, and compare with a second one.
orv_int64_t mem_in_use() { return orv_test_mem_stats().mem_allocated; }

/* While alive, the entry freelist has nothing left to give and the
 * fail_at-th allocation from now fails, so a registration whose entry is
 * that allocation gets 5. */
class entries_exhausted {
public:
    // Registers entries on a filler list while the next allocation is set to fail. The freelist
    // first hands out what it holds, then has to allocate, fails, and is left empty. The filler is
    // created before the failure is armed, because creating it may need memory too.
    explicit entries_exhausted(unsigned fail_at)
    {
        EXPECT_EQ(orv_shutdown_list_create(0, &filler_), ORV_OK);
        {
            orv_test_mem_fail_at fail(1);
            // The bound only keeps the loop finite; the expected way out is the break. The
            // procedure is noop because a refused registration performs it at once, and record
            // would leave a stray value in performed.
            for (int i = 0; i < 20000; i++)
                if (orv_shutdown_proc(filler_, nullptr, noop, nullptr) != ORV_OK)
                    break;
            // Shows that the freelist really had to ask for memory. Zero calls would mean that
            // 20000 entries were not enough to empty it.
            EXPECT_GT(fail.calls(), 0u);
        }
        // Armed after the inner failure has gone out of scope, so fail_at counts from the first
        // allocation of the code under test and not from those of the filling loop.
        fail_.emplace(fail_at);
    }
    ~entries_exhausted()
    {
        // The failure is lifted before the filler is destroyed, so the cleanup runs with a normal
        // allocator. Destroying rather than running drops up to 20000 entries without performing
        // them.
        fail_.reset();
        orv_shutdown_list_destroy(filler_, 0);
    }

private:
    // Holds the entries taken from the freelist; they have to stay registered for as long as the
    // freelist is to stay empty.
    orv_shutdown_list_t *filler_ = nullptr;
    // Optional, so that it can start after the filling loop and end before the filler is
    // destroyed, independent of the member's own lifetime.
    std::optional<orv_test_mem_fail_at> fail_;
};

// Clearing happens before each case, not after, so a case that stopped early cannot leave values
// for the next one.
struct Shutdown : ::testing::Test {
    void SetUp() override { performed.clear(); }
};

TEST_F(Shutdown, RunsNewestFirstAndReleasesTheList)
{
    orv_shutdown_list_t *sl = nullptr;
    ASSERT_EQ(orv_shutdown_list_create(0, &sl), ORV_OK);
    EXPECT_EQ(sl->flags, (orv_uint32_t)ORV_SHUTDOWN_LIST_FLAG_LIVE);
    for (intptr_t i = 1; i <= 3; i++)
        ASSERT_EQ(orv_shutdown_proc(sl, nullptr, record, (void *)i), ORV_OK);
    // A list made with flags 0 is released by its run, so sl must not be used again until the next
    // create has set it.
    orv_shutdown_list_run(sl, 0);
    EXPECT_EQ(performed, (std::vector<int>{3, 2, 1}));

    /* A null procedure is refused and nothing is registered. */
    ASSERT_EQ(orv_shutdown_list_create(0, &sl), ORV_OK);
    EXPECT_EQ(orv_shutdown_proc(sl, nullptr, nullptr, nullptr), ORV_E_INVAL);
    // The refused call returned an error, and the list must also be unchanged: a half-made entry
    // here would be performed by the run below.
    EXPECT_EQ(sl->ent_list, nullptr);
    orv_shutdown_list_run(sl, 0);
}

TEST_F(Shutdown, LocalAndReusableListsStayWithTheCaller)
{
    // The list lives on the stack, so the run may clear its flags but must not hand its memory to
    // a freelist.
    orv_shutdown_list_t local;
    ASSERT_EQ(orv_shutdown_list_init_local(&local), ORV_OK);
    EXPECT_EQ(local.flags, (orv_uint32_t)(ORV_SHUTDOWN_LIST_FLAG_NOLOCK | ORV_SHUTDOWN_LIST_FLAG_LOCAL |
                                          ORV_SHUTDOWN_LIST_FLAG_LIVE));
    orv_shutdown_list_run(&local, 0); /* empty: only the live flag goes */
    EXPECT_EQ(local.flags, (orv_uint32_t)(ORV_SHUTDOWN_LIST_FLAG_NOLOCK | ORV_SHUTDOWN_LIST_FLAG_LOCAL));

    orv_shutdown_list_t *reuse = nullptr;
    ASSERT_EQ(orv_shutdown_list_create(ORV_SHUTDOWN_LIST_FLAG_REUSE, &reuse), ORV_OK);
    // Kept to show that the second create works on the same list instead of making a new one.
    orv_shutdown_list_t *first = reuse;
    ASSERT_EQ(orv_shutdown_proc(reuse, nullptr, record, (void *)1), ORV_OK);
    orv_shutdown_list_run(reuse, 0);
    // The run has taken away the live flag and left REUSE, which is why the structure may still be
    // read here.
    EXPECT_EQ(reuse->flags, (orv_uint32_t)ORV_SHUTDOWN_LIST_FLAG_REUSE);
    // Passing the pointer of a list that has been run revives it: same address, live flag set
    // again. Without this step the next registration would go to a list that is no longer live.
    ASSERT_EQ(orv_shutdown_list_create(ORV_SHUTDOWN_LIST_FLAG_REUSE, &reuse), ORV_OK);
    EXPECT_EQ(reuse, first);
    EXPECT_EQ(reuse->flags, (orv_uint32_t)(ORV_SHUTDOWN_LIST_FLAG_REUSE | ORV_SHUTDOWN_LIST_FLAG_LIVE));
    ASSERT_EQ(orv_shutdown_proc(reuse, nullptr, record, (void *)2), ORV_OK);
    /* Without REUSE the list goes back to the freelist after its run. */
    reuse->flags &= ~ORV_SHUTDOWN_LIST_FLAG_REUSE;
    orv_shutdown_list_run(reuse, 0);
    EXPECT_EQ(performed, (std::vector<int>{1, 2}));
}

TEST_F(Shutdown, RunningAListTwiceIsAnAssertionFailure)
{
    // The first run clears the live flag, and the second one trips over the check of that flag
    // (0x0008). This is the rule that a list gets one run for each init or create.
    orv_shutdown_list_t local;
    ASSERT_EQ(orv_shutdown_list_init_local(&local), ORV_OK);
    orv_shutdown_list_run(&local, 0);
    orv_test_log_capture cap;
    // With this switch off the failed assertion is only reported, so the process lives on to
    // examine the text. It is global, so it is set back right after the call.
    orv_assert_core_enabled = ORV_FALSE;
    orv_shutdown_list_run(&local, 0);
    orv_assert_core_enabled = ORV_TRUE;
    EXPECT_NE(cap.out().find("(assert was list->flags&0x0008)"), std::string::npos) << cap.out();
}

/* Every kind of entry: what running it does, and the verbosity line. */
TEST_F(Shutdown, EveryKindPerformsItsTeardown)
{
    orv_shutdown_list_t *sl = nullptr;
    ASSERT_EQ(orv_shutdown_list_create(0, &sl), ORV_OK);

    orv_mutex_t mutex;
    orv_cond_t cond;
    orv_rwlock_t rwlock;
    orv_spinlock_t spin;
    orv_thread_group_t group;
    ASSERT_EQ(orv_mutex_init_on_shutdown_list(&mutex, sl), ORV_OK);
    ASSERT_EQ(orv_cond_init_on_shutdown_list(&cond, sl), ORV_OK);
    ASSERT_EQ(orv_rwlock_init_on_shutdown_list(&rwlock, sl), ORV_OK);
    ASSERT_EQ(orv_spinlock_init_on_shutdown_list(&spin, sl), ORV_OK);
    ASSERT_EQ(orv_thread_group_init_on_shutdown_list(&group, sl), ORV_OK);

    // Read after the list and the locks exist and before the first block is allocated. The
    // comparison after the run therefore covers the three blocks, the containers and the message
    // text.
    orv_int64_t before = mem_in_use();
    char *block = static_cast<char *>(orv_malloc_on_shutdown_list(100, sl));
    ASSERT_NE(block, nullptr);
    char *zeroed = static_cast<char *>(orv_malloc_zero_on_shutdown_list(16, sl));
    ASSERT_NE(zeroed, nullptr);
    EXPECT_EQ(memcmp(zeroed, "\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 16), 0);
    char *copy = orv_strdup_on_shutdown_list("hello", sl);
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy, "hello");

    char secret[8] = "abcdefg";
    ASSERT_EQ(orv_shutdown_memzero(sl, nullptr, secret, sizeof(secret)), ORV_OK);
    orv_bool_t flag = ORV_TRUE;
    ASSERT_EQ(orv_shutdown_bool(sl, nullptr, &flag), ORV_OK);

    // The containers below are registered by the address of their handle, not by its value, so
    // that the run can set the handle to null. The handle variables must therefore outlive the
    // run.
    orv_freelist_t *fl = nullptr;
    ASSERT_EQ(orv_freelist_create(0, 32, 10, 0, ORV_MEM_POOL_ID__ORV_MAIN, nullptr, nullptr, nullptr, 0, &fl),
              ORV_OK);
    ASSERT_EQ(orv_shutdown_freelist(sl, nullptr, &fl), ORV_OK);
    orv_hash_table_t *hash = nullptr;
    ASSERT_EQ(_orv_hash_create(8, nullptr, nullptr, nullptr, nullptr, sizeof(void *), 0, 0, &hash, "hash",
                               ORV_FILE_LINE),
              ORV_OK);
    ASSERT_EQ(orv_shutdown_hash(sl, nullptr, &hash), ORV_OK);
    orv_vhash_table_t *vhash = nullptr;
    ASSERT_EQ(orv_vhash_create(nullptr, nullptr, nullptr, orv_vhash_malloc, orv_vhash_free, 0, &vhash, "vhash"), ORV_OK);
    ASSERT_EQ(orv_shutdown_vhash(sl, nullptr, &vhash), ORV_OK);
    orv_list_dl_holder_t *dl = nullptr;
    ASSERT_EQ(orv_list_dl_create(0, 0, &dl), ORV_OK);
    ASSERT_EQ(orv_shutdown_list_dl(sl, nullptr, &dl), ORV_OK);
    // The queue module has to be up before a queue is created, and may be shut down only after the
    // run, since it is the run that destroys the queue.
    ASSERT_EQ(orv_queue_init(), ORV_OK);
    orv_queue_t *queue = nullptr;
    ASSERT_EQ(orv_queue_create(&queue), ORV_OK);
    ASSERT_EQ(orv_shutdown_queue(sl, nullptr, &queue), ORV_OK);
    // The text is formatted now, at registration, so the arguments need not survive until the run.
    ASSERT_EQ(orv_shutdown_log(sl, nullptr, ORV_LOG_ERR, 0, "bye %d", 7), ORV_OK);
    ASSERT_EQ(orv_shutdown_proc(sl, nullptr, record, (void *)9), ORV_OK);

    // Capturing starts after the registrations, so the count of lines below is that of the run
    // alone.
    orv_test_log_capture cap;
    // Every bit but the lowest is set: each kind reports its line, but the lines are not printed
    // as well. Bit 0x1 is what adds printing.
    orv_shutdown_list_run(sl, 0xfffe);
    orv_queue_shutdown();

    EXPECT_EQ(performed, (std::vector<int>{9}));
    EXPECT_EQ(mem_in_use(), before);
    EXPECT_EQ(memcmp(secret, "\0\0\0\0\0\0\0\0", 8), 0);
    EXPECT_EQ(flag, ORV_FALSE);
    EXPECT_EQ(fl, nullptr);
    EXPECT_EQ(hash, nullptr);
    EXPECT_EQ(vhash, nullptr);
    EXPECT_EQ(dl, nullptr);
    EXPECT_EQ(queue, nullptr);

    /* One verbosity line per entry, newest first; the message itself is not
     * logged when its own verbosity bit is set. */
    const char *expected[] = {
        " Call shutdown proc ", " log: bye 7\n", " Destroy queue ", " Destroy list at ", " Destroy vhash ",
        " Destroy hash ", " Destroy freelist ", " Set orv_bool_t to ORV_FALSE at ", " Zero mem ",
        " Free mem ", " Free mem ", " Free mem ", " Destroy threadgroup ", " Destroy spinlock ",
        " Destroy rwlock ", " Destroy cond ", " Destroy mutex ",
    };
    auto logged = cap.syslog();
    // An ASSERT, because the loop indexes expected by the position in logged: 17 registrations
    // have to give exactly 17 lines.
    ASSERT_EQ(logged.size(), std::size(expected));
    for (size_t i = 0; i < logged.size(); i++) {
        EXPECT_NE(logged[i].text.find(expected[i]), std::string::npos) << i << ": " << logged[i].text;
        EXPECT_EQ(logged[i].prio, ORV_LOG_DEBUG);
        EXPECT_EQ(logged[i].flags & ORV_LOG_PRINT, 0);
    }
    // Index 10 is the middle one of the three freed blocks. In reverse order these are the copied
    // string (9), the zeroed block of 16 bytes (10) and the block of 100 bytes (11).
    EXPECT_NE(logged[10].text.find(" size 16 ("), std::string::npos);
}

TEST_F(Shutdown, VerbosityBitsChooseTheLines)
{
    // Each list holds one memory entry and one procedure entry. Mask 0x2 selects one of the two
    // and 0x6 both; 0x7 gives the same two lines, printed too; 0x8 matches neither entry.
    struct {
        int verbose;
        size_t lines;
        bool printed;
    } cases[] = {{0, 0, false}, {0x2, 1, false}, {0x6, 2, false}, {0x7, 2, true}, {0x8, 0, false}};
    for (const auto &c : cases) {
        orv_shutdown_list_t *sl = nullptr;
        ASSERT_EQ(orv_shutdown_list_create(0, &sl), ORV_OK);
        ASSERT_NE(orv_malloc_on_shutdown_list(8, sl), nullptr);
        ASSERT_EQ(orv_shutdown_proc(sl, nullptr, noop, nullptr), ORV_OK);
        orv_test_log_capture cap;
        orv_shutdown_list_run(sl, c.verbose);
        auto logged = cap.syslog();
        ASSERT_EQ(logged.size(), c.lines) << c.verbose;
        for (const auto &e : logged)
            EXPECT_EQ((e.flags & ORV_LOG_PRINT) != 0, c.printed) << c.verbose;
        // Checks printing from the other side: the captured output is empty exactly when no line
        // carries the print flag.
        EXPECT_EQ(cap.out().empty(), !c.printed) << c.verbose;
    }
}

TEST_F(Shutdown, DestroyDiscardsEntriesWithoutPerformingThem)
{
    orv_shutdown_list_t *sl = nullptr;
    ASSERT_EQ(orv_shutdown_list_create(0, &sl), ORV_OK);
    // Taken before the block is allocated, so the block shows up as exactly 64 bytes once the
    // destroy has freed the message text.
    orv_int64_t before = mem_in_use();
    void *block = orv_malloc(64, ORV_MEM_POOL_ID__ORV_MAIN);
    ASSERT_NE(block, nullptr);
    ASSERT_EQ(orv_shutdown_mem(sl, nullptr, block, 64), ORV_OK);
    ASSERT_EQ(orv_shutdown_log(sl, nullptr, ORV_LOG_ERR, 0, "never shown\n"), ORV_OK);
    ASSERT_EQ(orv_shutdown_proc(sl, nullptr, record, (void *)1), ORV_OK);
    orv_test_log_capture cap;
    // Each of the three entries would leave a trace if performed: a freed block, a logged message,
    // or a value in performed.
    orv_shutdown_list_destroy(sl, 0);
    EXPECT_TRUE(performed.empty());
    EXPECT_TRUE(cap.entries().empty());
    /* The block is still the caller's; the message text is gone. */
    EXPECT_EQ(mem_in_use(), before + 64);
    orv_free(block, 64, ORV_MEM_POOL_ID__ORV_MAIN);
    EXPECT_EQ(mem_in_use(), before);
}

TEST_F(Shutdown, CallerOwnedEntryIsReusable)
{
    // Declared outside the loop while the list is made anew each round: the caller keeps the
    // entry, and it may be registered again as soon as the run that used it has returned.
    orv_shutdown_list_ent_t ent;
    for (intptr_t round = 1; round <= 2; round++) {
        orv_shutdown_list_t local;
        ASSERT_EQ(orv_shutdown_list_init_local(&local), ORV_OK);
        ASSERT_EQ(orv_shutdown_proc(&local, &ent, record, (void *)round), ORV_OK);
        // The entry starts out uninitialized, so an exact match shows that registration writes the
        // whole flags field instead of setting one bit in it.
        EXPECT_EQ(ent.flags, (orv_uint16_t)ORV_SHUTDOWN_ENT_FLAG_CALLER_OWNED);
        orv_shutdown_list_run(&local, 0);
    }
    EXPECT_EQ(performed, (std::vector<int>{1, 2}));
}

TEST_F(Shutdown, UnknownTypesAreReportedAndSkipped)
{
    orv_shutdown_list_ent_t ents[2];
    orv_shutdown_list_t local;
    ASSERT_EQ(orv_shutdown_list_init_local(&local), ORV_OK);
    // The general call takes a raw type number, which makes it possible to register types the run
    // does not know. The empty target is never acted on.
    ASSERT_EQ(orv_shutdown_add(&local, &ents[0], orv_shutdown_target_t{}, 0, ORV_FILE_LINE), ORV_OK);
    ASSERT_EQ(orv_shutdown_add(&local, &ents[1], orv_shutdown_target_t{}, 16, ORV_FILE_LINE), ORV_OK);
    orv_test_log_capture cap;
    orv_shutdown_list_run(&local, 0xffff);
    auto logged = cap.syslog();
    ASSERT_EQ(logged.size(), 2u);
    // Type 16 was added last and so is reported first. That type 0 still follows shows that an
    // unknown entry does not stop the run.
    EXPECT_NE(logged[0].text.find("of unknown type 16 at "), std::string::npos) << logged[0].text;
    EXPECT_NE(logged[1].text.find("of unknown type 0 at "), std::string::npos) << logged[1].text;
    for (const auto &e : logged) {
        // Searching backwards from position 0 can match only at the start, so this is a test for a
        // prefix.
        EXPECT_EQ(e.text.rfind("orv_common: shutdown_list 0x", 0), 0u) << e.text;
        EXPECT_EQ(e.prio, ORV_LOG_WARNING);
        EXPECT_EQ(e.flags & ORV_LOG_PRINT, ORV_LOG_PRINT);
    }
}

/* A registration that cannot have an entry tears the resource down at once. */
TEST_F(Shutdown, FailedRegistrationPerformsTheTeardown)
{
    orv_shutdown_list_t *sl = nullptr;
    ASSERT_EQ(orv_shutdown_list_create(0, &sl), ORV_OK);
    orv_int64_t before = mem_in_use();

    // One row for each kind of registration: reg makes the call that must fail, and torn_down
    // tells afterwards whether the resource is gone.
    struct kind {
        const char *name;
        unsigned entry_alloc; /* which allocation of the registration is its entry */
        std::function<orv_status_t()> reg;
        std::function<bool()> torn_down;
    };
    orv_bool_t flag = ORV_TRUE;
    char secret[4] = "abc";
    void *block = nullptr;
    orv_freelist_t *fl = nullptr;
    orv_hash_table_t *hash = nullptr;
    orv_vhash_table_t *vhash = nullptr;
    orv_list_dl_holder_t *dl = nullptr;
    orv_mutex_t mutex;
    // Starts as any non-null pointer, so that a null found later must have come from the call.
    void *from_list = this;
    orv_int64_t at_block = 0;
    // The lambdas capture by reference and so see the objects that the loop makes anew each round.
    // The rows that just return true have no handle to look at; for them the status and the final
    // memory comparison count. The message needs three allocations: the formatting buffer, the
    // exact copy and then the entry.
    kind kinds[] = {
        {"proc", 1, [&] { return orv_shutdown_proc(sl, nullptr, record, (void *)5); },
         [&] { return performed == std::vector<int>{5}; }},
        {"bool", 1, [&] { return orv_shutdown_bool(sl, nullptr, &flag); }, [&] { return flag == ORV_FALSE; }},
        {"memzero", 1, [&] { return orv_shutdown_memzero(sl, nullptr, secret, sizeof(secret)); },
         [&] { return secret[0] == 0 && secret[2] == 0; }},
        {"mem", 1,
         [&] {
             // Measured inside the call, when the entries are already used up, so memory taken by
             // the filler is in both readings and the difference is the block's 48 bytes.
             at_block = mem_in_use();
             return orv_shutdown_mem(sl, nullptr, block, 48);
         },
         [&] { return mem_in_use() == at_block - 48; }},
        {"freelist", 1, [&] { return orv_shutdown_freelist(sl, nullptr, &fl); }, [&] { return fl == nullptr; }},
        {"hash", 1, [&] { return orv_shutdown_hash(sl, nullptr, &hash); }, [&] { return hash == nullptr; }},
        {"vhash", 1, [&] { return orv_shutdown_vhash(sl, nullptr, &vhash); }, [&] { return vhash == nullptr; }},
        {"list_dl", 1, [&] { return orv_shutdown_list_dl(sl, nullptr, &dl); }, [&] { return dl == nullptr; }},
        {"mutex", 1, [&] { return orv_mutex_init_on_shutdown_list(&mutex, sl); }, [&] { return true; }},
        {"malloc_on_shutdown_list", 2,
         [&] {
             // The block is the first allocation and its entry the second, so the failure comes
             // with the block already in hand; it has to be freed, not returned. Null is turned
             // into a status to fit the common check.
             from_list = orv_malloc_on_shutdown_list(32, sl);
             return from_list == nullptr ? ORV_E_NOMEM : ORV_OK;
         },
         [&] { return from_list == nullptr; }},
        {"log", 3, [&] { return orv_shutdown_log(sl, nullptr, ORV_LOG_ERR, 0, "gone"); }, [&] { return true; }},
    };
    for (auto &k : kinds) {
        // The resources are made before the allocator is set to fail, because making them
        // allocates as well and would use up the count.
        block = orv_malloc(48, ORV_MEM_POOL_ID__ORV_MAIN);
        ASSERT_NE(block, nullptr);
        ASSERT_EQ(orv_freelist_create(0, 32, 10, 0, ORV_MEM_POOL_ID__ORV_MAIN, nullptr, nullptr, nullptr, 0, &fl),
                  ORV_OK);
        ASSERT_EQ(_orv_hash_create(4, nullptr, nullptr, nullptr, nullptr, sizeof(void *), 0, 0, &hash, "h",
                                   ORV_FILE_LINE),
                  ORV_OK);
        ASSERT_EQ(orv_vhash_create(nullptr, nullptr, nullptr, orv_vhash_malloc, orv_vhash_free, 0, &vhash, "v"), ORV_OK);
        ASSERT_EQ(orv_list_dl_create(0, 0, &dl), ORV_OK);
        orv_status_t status;
        {
            // The scope ends the shortage right after the call, before the checks and the cleanup.
            entries_exhausted none(k.entry_alloc);
            status = k.reg();
        }
        EXPECT_EQ(status, ORV_E_NOMEM) << k.name;
        EXPECT_TRUE(k.torn_down()) << k.name;
        /* Whatever this kind did not consume goes away here. */
        if (strcmp(k.name, "mem") != 0)
            orv_free(block, 48, ORV_MEM_POOL_ID__ORV_MAIN);
        // A handle still set belongs to a kind not under test this round. The one whose
        // registration failed has been set to null by its teardown, and destroying it again would
        // be a double free.
        if (fl != nullptr)
            orv_freelist_destroy(fl);
        if (hash != nullptr)
            orv_hash_destroy(hash);
        if (vhash != nullptr)
            orv_vhash_destroy(vhash);
        if (dl != nullptr)
            orv_list_dl_destroy(&dl);
        fl = nullptr;
        hash = nullptr;
        vhash = nullptr;
        dl = nullptr;
    }
    // Not one of the failed registrations may have left an entry, or the run would tear down
    // objects that are gone.
    EXPECT_EQ(sl->ent_list, nullptr);
    orv_shutdown_list_run(sl, 0);
    EXPECT_EQ(mem_in_use(), before);
}

TEST_F(Shutdown, MessagesGetANewlineAndGrowTheirBuffer)
{
    // The buffer starts at 256 bytes and must hold text, newline and terminator. With 254
    // characters that is 256 and fits; with 255 it is 257, so a buffer of 512 is allocated. That
    // extra allocation moves the exact copy from second to third place.
    struct {
        std::string message;
        unsigned fail_copy_at; /* the allocation of the exact copy */
        int buf_len;           /* kept when that copy fails */
    } cases[] = {
        {"short", 2, 256},
        {"ends\n", 2, 256},
        {std::string(254, 'a'), 2, 256},
        {std::string(255, 'b'), 3, 512}, /* no room for the newline: formatted again */
        {std::string(300, 'c'), 3, 512}, /* truncated at first */
    };
    for (const auto &c : cases) {
        orv_shutdown_list_t local;
        ASSERT_EQ(orv_shutdown_list_init_local(&local), ORV_OK);
        // The newline is added only where it is missing; "ends" with its newline must not get a
        // second one.
        std::string want = c.message.back() == '\n' ? c.message : c.message + "\n";
        {
            // Failing the copy is not an error: the entry keeps the larger buffer, and its buf_len
            // then reveals which size the formatting needed.
            orv_test_mem_fail_at fail(c.fail_copy_at);
            ASSERT_EQ(orv_shutdown_log(&local, nullptr, ORV_LOG_ERR, 0, "%s", c.message.c_str()), ORV_OK);
        }
        EXPECT_EQ(local.ent_list->target.log.buf_len, c.buf_len) << c.message.size();
        EXPECT_EQ(std::string(local.ent_list->target.log.buf), want);
        orv_test_log_capture cap;
        orv_shutdown_list_run(&local, 0);
        ASSERT_EQ(cap.syslog().size(), 1u);
        EXPECT_EQ(cap.syslog()[0].text, want);
        // The run logs at debug priority although the message was registered with ORV_LOG_ERR.
        EXPECT_EQ(cap.syslog()[0].prio, ORV_LOG_DEBUG);
        EXPECT_EQ(cap.out(), want);
    }
    /* Without failures the text is kept in a block of its exact size. */
    orv_shutdown_list_t local;
    ASSERT_EQ(orv_shutdown_list_init_local(&local), ORV_OK);
    ASSERT_EQ(orv_shutdown_log(&local, nullptr, ORV_LOG_ERR, 0, "n=%d", 42), ORV_OK);
    // "n=42" is 4 characters; newline and terminator make 6.
    EXPECT_EQ(local.ent_list->target.log.buf_len, 6);
    EXPECT_EQ(orv_shutdown_log(&local, nullptr, ORV_LOG_ERR, 0, "%s", ""), ORV_E_INVAL);
    // Destroyed, not run, so the text is freed without being logged.
    orv_shutdown_list_destroy(&local, 0);
}

TEST_F(Shutdown, StressConcurrentRegistrationKeepsEveryEntry)
{
    // Made with flags 0 because the threads share it; a list from the local init carries the
    // NOLOCK flag.
    orv_shutdown_list_t *sl = nullptr;
    ASSERT_EQ(orv_shutdown_list_create(0, &sl), ORV_OK);
    std::atomic<int> calls{0};
    // Captures nothing, so that it converts to a plain function pointer; the counter travels in
    // the argument instead.
    auto count = [](void *arg) { static_cast<std::atomic<int> *>(arg)->fetch_add(1); };
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++)
        threads.emplace_back([&] {
            for (int i = 0; i < 500; i++)
                EXPECT_EQ(orv_shutdown_proc(sl, nullptr, count, &calls), ORV_OK);
        });
    // Joining comes before the run, because the run releases the list and a late registration
    // would touch freed memory. It also makes the total exact: 4 threads with 500 each give 2000.
    for (auto &t : threads)
        t.join();
    orv_shutdown_list_run(sl, 0);
    EXPECT_EQ(calls.load(), 2000);
}

} // namespace orv_shutdown_test
