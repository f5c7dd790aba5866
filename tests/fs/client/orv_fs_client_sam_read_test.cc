/* The storage access glue's read over the capability layer and a scripted
 * storage read: statuses, retries and their limits, the signal rule on an
 * injectable clock, readahead, read-verify-parity with its bad-parity
 * query, the storage flags per attempt, and the preferred I/O size. */
#include <cstring>
#include <functional>
#include <thread>

#include "common/linux/orv_linux_kernel.h"
#include "fs/client/orv_fs_client_llapi_io_stats.h"
#include "fs/client/orv_fs_client_sam_alt.h"
#include "fs/client/orv_fs_client_sam_read.h"
#include "tests/common/orv_fake_clock.h"
#include "tests/fs/client/orv_fs_client_cap_manager.h"
#include "tests/fs/client/orv_fs_client_test_layout.h"
#include "tests/support/orv_test_script.h"

namespace orv_fs_client_sam_read_test {

using list_t = orv_fs_client_llapi_io_list_t;
// The unit of every offset and length in these tests. make() turns page index 2 into byte offset
// 8192, and a list of three pages covers 12288 bytes.
constexpr orv_uint64_t P = 4096;

/* One storage read's answer: the completion's status and the results'. */
struct Reply {
    // A status can fail in two places. {9112, 0} fails the storage call itself, while {0, 1579}
    // lets the call succeed and puts the failure only in the results, so a test can tell which of
    // the two the glue looked at.
    orv_status_t call = 0;
    orv_status_t res = 0;
};

// The global pointer gives fake_read, a plain function, access to the running fixture's state. The
// mutex covers script, flags and comps, which the test reads through the fixture's helpers; during
// is set and cleared while no read runs.
struct Storage {
    std::mutex mu;
    orv_test::script_queue<Reply> script; /* then success */
    std::vector<orv_uint32_t> flags;
    std::vector<orv_uint32_t> comps;
    std::function<void(list_t *)> during; /* runs inside each read */
} *storage = nullptr;

// The second term tells pages apart. 4096 * 7 has a low byte of 0, so with the product alone each
// page would start with the same byte; adding the page index makes page 2 start with 2 and page 3
// with 3.
unsigned char pattern(orv_uint64_t offset) { return (unsigned char)(offset * 7 + offset / 4096); }

// Stands in for the storage layer's read. It takes the next scripted reply, records what the glue
// asked for, fills the buffers even when the reply is a failure, and then completes either inline
// or from another thread, depending on whether a callback was given.
orv_status_t fake_read(orv_uint32_t flags, const orv_uint8_t *, orv_sam_read_args_t *args, orv_sam_obj_sec_t *sec,
                       const orv_sg_entry_t *sg, const orv_timespec_t *, orv_sam_completion_t cb, void *arg1,
                       orv_uint64_t arg2, orv_sam_read_res_t *res, void *, orv_uint32_t)
{
    // Both statuses start at 0, so a read that finds the script empty succeeds. Tests rely on this
    // and script only the failures.
    Reply r;
    {
        // The lock ends with this block, before the buffers are filled and during runs, so that
        // hook may itself use helpers that take the same mutex.
        std::lock_guard<std::mutex> g(storage->mu);
        storage->flags.push_back(flags);
        storage->comps.push_back(sec->map_ccaps->ccaps.count);
        if (!storage->script.empty()) {
            r = storage->script.front();
            storage->script.pop_front();
        }
    }
    // n runs on across the scatter list, so the bytes depend on the file offset and not on how the
    // buffers are cut: with 4096-byte chunks, the second one starts at pattern(offset + 4096).
    orv_uint64_t at = args->offset, n = 0;
    for (const orv_sg_entry_t *e = sg; e != nullptr; e = e->next)
        for (size_t i = 0; i < e->chunk_size; i++, n++)
            static_cast<unsigned char *>(e->buffer)[i] = pattern(at + n);
    res->status = r.res;
    res->bytes_read = n;
    // The hook sees filled buffers and results, but a read that has not completed. It takes arg1
    // for the list, so it may only be set for reads that pass the list there.
    if (storage->during)
        storage->during(static_cast<list_t *>(arg1));
    // Without a callback the read is synchronous: the scripted call status is the return value and
    // no thread is started.
    if (cb == nullptr)
        return r.call;
    // The lambda copies the pointers, not what they point to, so the list and its results must
    // live until the callback has run. The scripted status reaches the caller only through the
    // callback; the return value is always in-progress.
    std::thread([=] { cb(arg1, arg2, res, r.call); }).detach();
    return ORV_E_IN_PROGRESS;
}

// Shared between the test's thread and the completing thread. calls is a counter and not a flag,
// so that a second completion shows up.
struct Done {
    std::mutex mu;
    std::condition_variable cv;
    int calls = 0;
    orv_status_t status = 0;
};
void read_done(void *arg1, void *, orv_sam_read_res_t *, orv_status_t status)
{
    auto *d = static_cast<Done *>(arg1);
    std::lock_guard<std::mutex> g(d->mu);
    d->calls++;
    d->status = status;
    // Notifying with the mutex held keeps the waiter from returning, and its stack-held Done from
    // going away, while the condition variable is still in use.
    d->cv.notify_all();
}

// Puts the read glue on top of the capability layer fixture, with fake_read as the storage. The
// fixture owns the pages and lists that make() hands out, so tests do not free them.
class SamRead : public CapLayerTest {
protected:
    Storage s;
    std::vector<struct page *> pages;
    std::vector<list_t *> lists;

    void SetUp() override
    {
        CapLayerTest::SetUp();
        ASSERT_EQ(ORV_OK, orv_fs_client_llapi_io_init());
        ASSERT_EQ(ORV_OK, orv_fs_client_sam_init());
        // Grants what a read needs by default. The refusal test overrides this before its first
        // read, while no capability has been cached.
        capmgr::rcap_actions = ORV_FS_CLIENT_SAM_READ_RIGHTS;
        // Must be set before the ops are installed, because fake_read uses the pointer without
        // checking it.
        storage = &s;
        orv_fs_client_sam_ops_t ops{};
        ops.read = fake_read;
        orv_fs_client_sam_set_ops(&ops);
        // The counters are global and outlive a test; the checks on exact values need them to
        // start from zero.
        _orv_fs_client_llapi_io_read_reset_opstats();
    }
    void TearDown() override
    {
        // Lists go back before their pages are freed, since a list still refers to its pages. The
        // rest undoes SetUp in reverse, with the ops removed before the storage pointer is
        // cleared.
        for (list_t *l : lists)
            orv_fs_client_llapi_io_putback_iolist(&l);
        for (struct page *p : pages)
            __free_page(p);
        orv_fs_client_sam_set_ops(nullptr);
        storage = nullptr;
        orv_fs_client_sam_shutdown();
        orv_fs_client_llapi_io_shutdown();
        CapLayerTest::TearDown();
    }
    /* A list of n pages from page index first, filled as readers fill it. */
    list_t *make(orv_uint64_t first, orv_uint64_t n, orv_int32_t held_cb = -1)
    {
        // n must be at least 1. The first page creates the list and the others extend it, so with
        // n = 0 there would be no list for the lines after the loop to fill in.
        list_t *l = nullptr;
        for (orv_uint64_t i = 0; i < n; i++) {
            struct page *p = alloc_page(GFP_KERNEL);
            pages.push_back(p);
            if (i == 0)
                EXPECT_EQ(ORV_OK, orv_fs_client_llapi_io_create_iolist(node, first * P, P, p, 0,
                                                                       ORV_FS_CLIENT_IOLIST__READ, held_cb, &l));
            else
                EXPECT_EQ(ORV_OK, orv_fs_client_llapi_io_expand_iolist(l, (first + i) * P, P, p, 0));
        }
        lists.push_back(l);
        // Records the calling task for the signal rule. An empty record names no task, and a
        // pending signal would then never end the retries.
        orv_fs_client_sys_eintr_fill(&l->eintr);
        l->sam_flags = ORV_FS_CLIENT_SAM_READ_F_BASE;
        orv_fs_client_sam_read_t *rd = orv_fs_client_sam_read_of(l);
        rd->req.args.obj_id = node->obj_id;
        // fake_read derives its bytes from this offset, so it has to match the list's own for the
        // page contents to check out.
        rd->req.args.offset = l->offset;
        return l;
    }
    void script(std::initializer_list<Reply> replies)
    {
        std::lock_guard<std::mutex> g(s.mu);
        // Replaces replies left over from an earlier read and forgets its attempts, so reads() and
        // flags_of() count from the latest script() call. The operation counters and the
        // capability manager's counts keep running.
        s.script.assign(replies);
        s.flags.clear();
        s.comps.clear();
    }
    size_t reads()
    {
        std::lock_guard<std::mutex> g(s.mu);
        return s.flags.size();
    }
    orv_uint32_t flags_of(size_t i)
    {
        std::lock_guard<std::mutex> g(s.mu);
        // An attempt that never happened gives all bits set, so a check for exact flags or for an
        // absent flag fails instead of reading past the end.
        return i < s.flags.size() ? s.flags[i] : 0xffffffffu;
    }
    void set_cb_type(orv_uint32_t type)
    {
        orv_spinlock_lock(&node->spinlock);
        node->callback.cb_type = type;
        orv_spinlock_unlock(&node->spinlock);
    }
    static const orv_fs_client_llapi_io_read_opstats_t &stats() { return orv_fs_client_llapi_io_read_opstats; }
};

TEST_F(SamRead, ASynchronousReadFillsThePagesAndReleasesItsCapability)
{
    list_t *l = make(2, 3);
    script({});
    EXPECT_EQ(orv_fs_client_sam_read(l, nullptr, nullptr, nullptr), ORV_OK);
    EXPECT_EQ(orv_fs_client_sam_read_of(l)->results.bytes_read, 3 * P);
    // Checking the first and last byte of each page catches a shifted or short fill. For the first
    // page these are the bytes at offsets 8192 and 12287.
    for (orv_uint64_t i = 0; i < 3; i++) {
        const auto *b = static_cast<const unsigned char *>(page_address(pages[i]));
        EXPECT_EQ(b[0], pattern((2 + i) * P));
        EXPECT_EQ(b[P - 1], pattern((3 + i) * P - 1));
    }
    EXPECT_EQ(s.comps[0], 2u); /* the capability's two components, as the manager reads them */
    EXPECT_EQ(l->cap, nullptr);
    EXPECT_EQ(stats().op__fs_client_sam_read, 1u);
    EXPECT_EQ(capmgr::count(capmgr::GET_R_CAP), 1u);
    /* The cached capability serves the next read. */
    EXPECT_EQ(orv_fs_client_sam_read(make(9, 1), nullptr, nullptr, nullptr), ORV_OK);
    EXPECT_EQ(capmgr::count(capmgr::GET_R_CAP), 1u);
}

TEST_F(SamRead, AnAsynchronousReadCompletesOnceOffTheCallersThread)
{
    Done d;
    // The call succeeds and only the results carry 1579, so a completion that passed on the call's
    // status alone would report success.
    script({{0, 1579}});
    EXPECT_EQ(orv_fs_client_sam_read(make(0, 1), read_done, &d, nullptr), ORV_E_IN_PROGRESS);
    std::unique_lock<std::mutex> g(d.mu);
    ASSERT_TRUE(d.cv.wait_for(g, std::chrono::seconds(10), [&] { return d.calls > 0; }));
    EXPECT_EQ(d.status, 6705u); /* an expired capability inside the results */
    // read_done needs this mutex. Letting go of it and waiting a little gives a wrong second
    // completion the chance to be counted before the last check.
    g.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(d.calls, 1);
}

TEST_F(SamRead, TheSynchronousClosureKeepsTheCompletionsStatusElseTheResults)
{
    list_t *l = make(0, 1);
    auto *alt = static_cast<orv_fs_client_sam_alt_t *>(orv_freelist_get(orv_fs_client_sam_alt_freelist));
    orv_sam_read_res_t res{};
    res.status = 1234;
    // The results hold 1234 in both rounds. A call status of 0 lets that through, while 6705 wins
    // over it.
    for (auto [status, expected] : {std::pair<orv_status_t, orv_status_t>{0, 1234}, {6705, 6705}}) {
        // One record serves both rounds, so the first round's completion must be cleared before
        // the second closure runs.
        alt->done = 0;
        orv_fs_client_sam_read_alt_closure(alt, l, &res, status);
        EXPECT_EQ(orv_fs_client_sam_alt_wait(alt), expected);
        EXPECT_EQ(orv_fs_client_sam_read_of(l)->results.status, 1234u); /* copied into the list */
    }
    orv_freelist_put(orv_fs_client_sam_alt_freelist, alt);
}

TEST_F(SamRead, StorageFailuresMapToTheClientsStatuses)
{
    /* Not retried: each ends the read after one attempt. */
    for (auto [injected, expected] : {std::pair<orv_status_t, orv_status_t>{1550, 6705}, {1579, 6705},
                                      {14136, 6728}, {22, 22}}) {
        // Only one reply is scripted. A wrong retry would meet the default success and show up
        // both in the returned status and in the attempt count.
        script({{injected, 0}});
        EXPECT_EQ(orv_fs_client_sam_read(make(0, 1), nullptr, nullptr, nullptr), expected) << injected;
        EXPECT_EQ(reads(), 1u) << injected;
    }
    EXPECT_EQ(stats().op__fs_client_sam_read__retry, 0u);
}

TEST_F(SamRead, TransientStatusesAreRetriedThreeTimesOnly)
{
    // Three failures use up the three retries, and the fourth attempt finds the script empty and
    // succeeds. With a fourth failure, below, the status itself comes back.
    script({{9112, 0}, {9112, 0}, {9112, 0}});
    EXPECT_EQ(orv_fs_client_sam_read(make(0, 1), nullptr, nullptr, nullptr), ORV_OK);
    EXPECT_EQ(reads(), 4u);
    /* A new capability for every attempt: the failed ones were deprecated. */
    EXPECT_EQ(capmgr::count(capmgr::GET_R_CAP), 4u);
    script({{9112, 0}, {9112, 0}, {9112, 0}, {9112, 0}});
    EXPECT_EQ(orv_fs_client_sam_read(make(0, 1), nullptr, nullptr, nullptr), 9112u);
    EXPECT_EQ(reads(), 4u);
    // Three retries from each of the two reads; the attempt that gives up is not counted as one.
    EXPECT_EQ(stats().op__fs_client_sam_read__retry, 6u);
    /* Retries carry the retry flag; the first attempt does not. */
    EXPECT_EQ(flags_of(0) & ORV_FS_CLIENT_SAM_READ_F_RETRY, 0u);
    EXPECT_NE(flags_of(1) & ORV_FS_CLIENT_SAM_READ_F_RETRY, 0u);
}

TEST_F(SamRead, MissingComponentsAreRetriedWithoutALimit)
{
    // Six failures, one of them only in the results, go past the three retries that 9112 gets.
    // They stay below the sixteenth attempt, at which the retry policy's own test sees 1776
    // returned.
    script({{1776, 0}, {0, 1776}, {1776, 0}, {1776, 0}, {1776, 0}, {1776, 0}});
    EXPECT_EQ(orv_fs_client_sam_read(make(0, 1), nullptr, nullptr, nullptr), ORV_OK);
    EXPECT_EQ(reads(), 7u);
}

TEST_F(SamRead, AnImportantSignalEndsRetriesOnceTheReadOutlivesTheSignalTimeout)
{
    orv_fake_clock clock(1000000);
    orv_fs_client_test_send_kill();
    // The boundary is exact: at 300 seconds the signal is still ignored and the second attempt
    // succeeds, at 301 the first failure ends the read. Moving the creation time back sets the age
    // without moving the clock.
    for (auto [age, expected, attempts] : {std::tuple<orv_uint32_t, orv_status_t, size_t>{300, 0, 2},
                                           {301, ORV_FS_CLIENT_E_INTR, 1}}) {
        list_t *l = make(0, 1);
        l->created = orv_fake_clock::now();
        l->created.ts_sec -= age;
        script({{1776, 0}});
        EXPECT_EQ(orv_fs_client_sam_read(l, nullptr, nullptr, nullptr), expected) << age;
        EXPECT_EQ(reads(), attempts) << age;
    }
    EXPECT_EQ(orv_fs_client_opstats.metadata_op_retry__sam_interrupted, 1u);
}

TEST_F(SamRead, AReadaheadFailsAtOnceAndIsCounted)
{
    list_t *l = make(0, 1);
    orv_fs_client_sam_read_of(l)->readahead = 1;
    // An ordinary read would retry 1776 and succeed on the second attempt; with readahead set the
    // status comes back unchanged after one.
    script({{1776, 0}});
    EXPECT_EQ(orv_fs_client_sam_read(l, nullptr, nullptr, nullptr), 1776u);
    EXPECT_EQ(reads(), 1u);
    EXPECT_EQ(stats().op__fs_client_sam_read__readahead_failed, 1u);
}

TEST_F(SamRead, ReadVerifyParityOnlyWhileNothingCanChangeTheFile)
{
    mount.mp.rvp = 1;
    // used is the expected outcome: whether the check is handed to the storage. Each list asks for
    // read-verify-parity, so only the node and the mount decide.
    struct Case {
        const char *what;
        orv_uint32_t cb_type;
        bool dirty, mmapped, mount_allows, used;
    } cases[] = {
        {"exclusive", ORV_FM_CB_TYPE_EX, false, false, true, true},
        {"read-only", ORV_FM_CB_TYPE_RO, false, false, true, true},
        {"read-write", ORV_FM_CB_TYPE_RW, false, false, true, false},
        {"concurrent", ORV_FM_CB_TYPE_CW, false, false, true, false},
        {"dirty pages", ORV_FM_CB_TYPE_EX, true, false, true, false},
        {"memory-mapped", ORV_FM_CB_TYPE_EX, false, true, true, false},
        {"mount without rvp", ORV_FM_CB_TYPE_EX, false, false, false, false},
    };
    orv_uint64_t used = 0;
    for (const Case &c : cases) {
        set_cb_type(c.cb_type);
        node->sys_specific.dirty_pages = c.dirty ? 1 : 0;
        // The node is shared by all cases, so each one sets or clears just this bit and leaves the
        // node's other flags alone.
        node->fs_flags = c.mmapped ? node->fs_flags | ORV_FS_CLIENT_ORVNODE_F_MMAPPED
                                   : node->fs_flags & ~ORV_FS_CLIENT_ORVNODE_F_MMAPPED;
        mount.mp.rvp = c.mount_allows ? 1 : 0;
        list_t *l = make(0, 1);
        l->flags |= ORV_FS_CLIENT_IOLIST_F_READ_VERIFY_PARITY;
        script({});
        EXPECT_EQ(orv_fs_client_sam_read(l, nullptr, nullptr, nullptr), ORV_OK) << c.what;
        EXPECT_EQ((flags_of(0) & ORV_FS_CLIENT_SAM_READ_F_RVP) != 0, c.used) << c.what;
        EXPECT_EQ(orv_fs_client_sam_read_of(l)->req.bad_parity != nullptr, c.used) << c.what;
        used += c.used ? 1 : 0;
    }
    // One counter covers all seven reads that asked for the check, the other only the two in which
    // the storage was told to do it.
    EXPECT_EQ(stats().op__fs_client_sam_read__rvp, 7u);
    EXPECT_EQ(stats().op__fs_client_sam_read__osd_rvp, used);
    node->sys_specific.dirty_pages = 0;
}

TEST_F(SamRead, ALastingParityMismatchIsAnIoError)
{
    mount.mp.rvp = 1;
    list_t *l = make(0, 1);
    l->flags |= ORV_FS_CLIENT_IOLIST_F_READ_VERIFY_PARITY;
    // Four mismatches cover the first attempt and its three retries, so no default success can
    // hide the failure. The inconsistency is counted once for the read, not once per attempt.
    script({{1816, 0}, {1816, 0}, {1816, 0}, {1816, 0}});
    EXPECT_EQ(orv_fs_client_sam_read(l, nullptr, nullptr, nullptr), ORV_FS_CLIENT_E_IO);
    EXPECT_EQ(reads(), 4u);
    EXPECT_EQ(stats().op__fs_client_sam_read__rvp_parity_inconsistent, 1u);
    /* Late attempts are marked as such. */
    EXPECT_EQ(flags_of(2) & ORV_FS_CLIENT_SAM_READ_F_RVP_LATE, 0u);
    EXPECT_NE(flags_of(3) & ORV_FS_CLIENT_SAM_READ_F_RVP_LATE, 0u);
}

TEST_F(SamRead, TheBadParityQueryComparesTheCallbackStamps)
{
    mount.mp.rvp = 1;
    std::vector<orv_bool_t> answers;
    // Runs while the read is outstanding, which is when the storage would ask. The first query
    // goes through the pointer in the request, to show that the glue installed this very function.
    s.during = [&](list_t *l) {
        answers.push_back(orv_fs_client_sam_read_of(l)->req.bad_parity(ORV_TRUE, l));
        answers.push_back(orv_fs_client_sam_read_should_i_report_bad_parity(ORV_FALSE, l));
        /* The callback changes under the read. */
        orv_spinlock_lock(&node->spinlock);
        // A new reply sequence makes the callback differ from the one the read started under, so a
        // mismatch may come from a change to the file and is no longer reported.
        node->callback.cb_reply_seq++;
        orv_spinlock_unlock(&node->spinlock);
        answers.push_back(orv_fs_client_sam_read_should_i_report_bad_parity(ORV_TRUE, l));
        answers.push_back(orv_fs_client_sam_read_should_i_report_bad_parity(ORV_FALSE, l));
    };
    list_t *l = make(0, 1);
    l->flags |= ORV_FS_CLIENT_IOLIST_F_READ_VERIFY_PARITY;
    script({});
    EXPECT_EQ(orv_fs_client_sam_read(l, nullptr, nullptr, nullptr), ORV_OK);
    // The lambda refers to this test's local vector, while s belongs to the fixture and lives
    // longer.
    s.during = nullptr;
    EXPECT_EQ(answers, (std::vector<orv_bool_t>{ORV_TRUE, ORV_TRUE, ORV_FALSE, ORV_FALSE}));
    // Four queries were made, two before and two after the change, yet each of these counters
    // rises only once.
    EXPECT_EQ(stats().op__fs_client_sam_read__osd_rvp_parity_inconsistent, 1u);
    EXPECT_EQ(stats().op__fs_client_sam_read__osd_rvp_parity_inconsistent_exclusive, 1u);
    EXPECT_EQ(stats().op__fs_client_sam_read__osd_rvp_parity_inconsistent_from_cb_transition, 1u);
}

TEST_F(SamRead, StorageFlagsFollowTheCapabilityTheMountAndTheCallersCallback)
{
    mount.mp.osd_timestamp_bypass = 1;
    script({});
    ASSERT_EQ(orv_fs_client_sam_read(make(0, 1, ORV_FM_CB_TYPE_EX), nullptr, nullptr, nullptr), ORV_OK);
    /* The capability carries the bypass right and the mount allows it; an
     * exclusive holder's missing components are errors, not holes. */
    EXPECT_EQ(flags_of(0), ORV_FS_CLIENT_SAM_READ_F_BASE | ORV_FS_CLIENT_SAM_READ_F_TIMESTAMP_BYPASS |
                               ORV_FS_CLIENT_SAM_READ_F_MISSING_IS_ERROR);
    // The capability still carries the right, so the bypass flag must now disappear because of the
    // mount alone. Neither a read-only page read nor a read-write holder gets the missing-is-error
    // flag.
    mount.mp.osd_timestamp_bypass = 0;
    list_t *paged = make(4, 1, ORV_FM_CB_TYPE_RO);
    paged->flags |= ORV_FS_CLIENT_IOLIST_F_PAGE_IO;
    script({});
    ASSERT_EQ(orv_fs_client_sam_read(paged, nullptr, nullptr, nullptr), ORV_OK);
    EXPECT_EQ(flags_of(0), ORV_FS_CLIENT_SAM_READ_F_BASE);
    script({});
    ASSERT_EQ(orv_fs_client_sam_read(make(8, 1, ORV_FM_CB_TYPE_RW), nullptr, nullptr, nullptr), ORV_OK);
    EXPECT_EQ(flags_of(0), ORV_FS_CLIENT_SAM_READ_F_BASE);
}

TEST_F(SamRead, ACapabilityWithoutTheReadRightIsRefused)
{
    // The refusal comes from checking the capability, before any storage call, which is why no
    // attempt is recorded.
    capmgr::rcap_actions = 0x1;
    script({});
    EXPECT_EQ(orv_fs_client_sam_read(make(0, 1), nullptr, nullptr, nullptr), 6713u);
    EXPECT_EQ(reads(), 0u);
}

TEST_F(SamRead, ThePreferredIoSizeIsTheStripeWidthInPages)
{
    orv_test_stripe_width width(0);
    orv_uint64_t pages = 0;
    // Starts as true so that the false below proves the call wrote it.
    orv_bool_t aligned = ORV_TRUE;
    /* No layout the storage layer knows: one page, not aligned. */
    EXPECT_EQ(orv_fs_client_sam_get_preferred_io_size(node, &pages, &aligned), ORV_OK);
    EXPECT_EQ(pages, 1u);
    EXPECT_FALSE(aligned);
    orv_test_stripe_width::stripe(&node->attribs.layout_hdr);
    // A width counts only as a whole number of pages: 65536 / 4096 = 16 and 12288 / 4096 = 3. 6000
    // is no multiple and 1000 is less than a page, so both fall back to one unaligned page.
    for (auto [bytes, expected, is_aligned] : {std::tuple<orv_uint64_t, orv_uint64_t, bool>{65536, 16, true},
                                               {12288, 3, true}, {6000, 1, false}, {1000, 1, false}}) {
        orv_test_stripe_width::set(bytes);
        EXPECT_EQ(orv_fs_client_sam_get_preferred_io_size(node, &pages, &aligned), ORV_OK);
        EXPECT_EQ(pages, expected) << bytes;
        EXPECT_EQ(aligned != 0, is_aligned) << bytes;
    }
    // The alignment answer is optional; a null pointer for it is accepted.
    EXPECT_EQ(orv_fs_client_sam_get_preferred_io_size(node, &pages, nullptr), ORV_OK);
}

} // namespace orv_fs_client_sam_read_test
