/* Manager logs over the kernel-log mock-up: names, create, open, close,
 * delete, the busy retries on a test clock, the classification of open
 * failures, and the records' write, remove, walk, recover and user-data
 * word. Faults are injected through a copy of the mock-up's table. */
#include <gtest/gtest.h>

#include <string.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "common/orv_fileio.h"
#include "common/orv_timeout_clock.h"
#include "kern_log/orv_kern_log_mockup.h"
#include "mgr/common/orv_mgr_ft.h"
#include "mgr/common/orv_mgr_log.h"
#include "tests/kern_log/user/orv_kern_log_fixture.h"
#include "tests/mgr/common/orv_mgr_unit_module_fixture.h"
#include "tests/support/orv_test_log.h"
#include "sim/kern_log/orv_sim_kern_log.h"
#include "sim/kern_log/orv_sim_kern_log_peer_proc.h"
#include "common/orv_shutdown.h"
#include <arpa/inet.h>

namespace orv_mgr_log_test {

constexpr orv_mgr_id_t MGR = (orv_mgr_id_t{2} << 56) | 0x42;

/* Faults of the table the tests install over the mock-up's. */
struct faults {
    orv_status_t open_answer = ORV_OK; /* not 0: every open answers it */
    orv_status_t append_answer = ORV_OK;
    int open_busy = 0; /* this many opens answer 13035 first */
    int opens = 0;
    int reads = 0;
    int deletes = 0;
    std::vector<std::string> events; /* "read N", "yield", "check" */
};
// SetUp replaces F with a fresh value, so scripted faults and counts do not pass from one test to
// the next.
faults F;
// A global because orv_kern_log_active_ops keeps pointing at it for the whole test.
orv_kern_log_ops_t fault_ops;

// The count covers refused opens too, which is how tests see retries. A set open_answer wins over
// open_busy, and neither reaches the mock-up. With open_busy at 1 the first open answers busy and
// the second goes through: opens grows by 2.
orv_status_t f_open(orv_fileio_handle_t *file, orv_uint32_t rs, orv_uint32_t rc, const orv_kern_log_open_params_t *o,
                    orv_kern_log_stream_id_t *id, orv_kern_log_done_fn_t d, void *a, void *c)
{
    F.opens++;
    if (F.open_answer != ORV_OK)
        return F.open_answer;
    if (F.open_busy > 0) {
        F.open_busy--;
        return ORV_KERN_LOG_E_ALREADY_OPEN;
    }
    return orv_kern_log_mockup_ops.open(file, rs, rc, o, id, d, a, c);
}
// A scripted failure returns before the mock-up is called, so nothing is stored.
orv_status_t f_append(const orv_kern_log_stream_id_t *id, orv_uint32_t n, const orv_kern_log_iov_t *iov,
                      orv_uint32_t mode, orv_kern_log_done_fn_t d, void *a, void *c, orv_kern_log_record_id_t *rid)
{
    if (F.append_answer != ORV_OK)
        return F.append_answer;
    return orv_kern_log_mockup_ops.append_record(id, n, iov, mode, d, a, c, rid);
}
// The number in the event lets the walk test say after which read a yield came.
orv_status_t f_read(const orv_kern_log_stream_id_t *id, orv_kern_log_record_id_t after,
                    orv_kern_log_record_id_t *next, void *buf)
{
    F.reads++;
    F.events.push_back("read " + std::to_string(F.reads));
    return orv_kern_log_mockup_ops.read_record(id, after, next, buf);
}
// Counted before forwarding, so a remove that issues no kernel-log call leaves the count as it
// was.
orv_status_t f_delete(const orv_kern_log_stream_id_t *id, orv_kern_log_record_id_t r, orv_uint32_t m,
                      orv_kern_log_done_fn_t d, void *a, void *c)
{
    F.deletes++;
    return orv_kern_log_mockup_ops.delete_record(id, r, m, d, a, c);
}

/* The test clock, moved by the retries' sleeps. */
std::atomic<orv_uint64_t> clock_ns{1000000000ull * 1000};
std::vector<orv_uint32_t> sleeps;
// Splits the nanoseconds into seconds and rest: 1000.25 s gives 1000 and 250000000. The clock
// stands still between sleeps, so a retry loop reaches its limit through its own sleeps and the
// result does not depend on the machine.
void test_clock(orv_timespec_t *now)
{
    orv_uint64_t ns = clock_ns.load();
    now->ts_sec = (orv_timespec_sec_t)(ns / 1000000000ull);
    now->ts_nsec = (orv_timespec_nsec_t)(ns % 1000000000ull);
}
// Returns at once and moves the clock by the time asked for; the list of sleeps shows the back-off
// steps afterwards.
void test_sleep(orv_uint32_t ms)
{
    sleeps.push_back(ms);
    clock_ns += (orv_uint64_t)ms * 1000000ull;
}
void test_yield(void) { F.events.push_back("yield"); }
orv_status_t test_check(orv_mgr_unit_t *) { F.events.push_back("check"); return ORV_OK; }

// Looks for the text anywhere in an entry, so callers can name just the part of a line that
// matters.
bool logged(const orv_test_log_capture &cap, const std::string &text)
{
    for (auto &e : cap.entries())
        if (e.text.find(text) != std::string::npos)
            return true;
    return false;
}

class MgrLog : public orv_test_mgr::module_runtime {
protected:
    orv_test_tmpdir root;
    void SetUp() override
    {
        /* The kernel log's mirroring client starts the realm-manager
         * client: it gets the one-realm bind cache, static realms only. */
        SetUpBelowModule();
        orv_mgr_unit_rm_client_start = orv_sim_kern_log_rm_client_start;
        ASSERT_EQ(ORV_OK, orv_mgr_unit_init(nullptr));
        started = true;
        orv_mgr_ft_root_dir_set(root.path().c_str());
        ASSERT_EQ(ORV_OK, orv_mgr_log_init(nullptr));
        F = faults();
        // The whole table is copied first and four entries are then replaced; the other operations
        // go straight to the mock-up.
        fault_ops = orv_kern_log_mockup_ops;
        fault_ops.open = f_open;
        fault_ops.read_record = f_read;
        fault_ops.delete_record = f_delete;
        fault_ops.append_record = f_append;
        // Kept for TearDown, and for the mirror tests, which put it back early to work without the
        // faults.
        saved_ops = orv_kern_log_active_ops;
        orv_kern_log_active_ops = &fault_ops;
        orv_mgr_log_sleep_proc = test_sleep;
        orv_mgr_log_yield_proc = test_yield;
        orv_mgr_log_unit_check_proc = test_check;
        saved_notify = orv_mgr_log_notify_proc;
        sleeps.clear();
    }
    void TearDown() override
    {
        // Put back here as well as in the tests that replace it, because a failed ASSERT leaves a
        // test before its own restoring line.
        orv_mgr_log_notify_proc = saved_notify;
        // fault_ops is out of use before the log layer and the module beneath it shut down.
        orv_kern_log_active_ops = saved_ops;
        // A handle that a test forgot to close shows up here, before the shutdown.
        EXPECT_EQ(0u, orv_mgr_log_handle_count());
        orv_mgr_log_shutdown();
        // Takes test_clock off again, so later tests do not run on a clock that stands still.
        orv_timeout_clock_set(nullptr);
        module_runtime::TearDown();
    }
    const orv_kern_log_ops_t *saved_ops = nullptr;
    decltype(orv_mgr_log_notify_proc) saved_notify = nullptr;

    std::string log_path(const char *name)
    {
        char buf[ORV_MGR_FT_PATH_MAX];
        EXPECT_EQ(ORV_OK, orv_mgr_log_path(MGR, name, nullptr, buf, sizeof(buf)));
        return buf;
    }
    // Opens without a unit or a completion, so the answer is final on return; it comes both as the
    // return value and in the result, and the two must agree. ORV_E_MGR_LOG_NEEDS_RECOVERY comes
    // with a usable handle that still has to be closed.
    orv_mgr_log_open_result_t open(const char *name = "t", orv_uint32_t flags = 0, orv_uint32_t payload = 16,
                                   orv_uint64_t count = 200)
    {
        orv_mgr_log_open_result_t r;
        orv_status_t st = orv_mgr_log_open(flags, nullptr, MGR, name, payload, count, nullptr, nullptr, nullptr, &r);
        EXPECT_EQ(st, r.status);
        return r;
    }
    // Writes one record synchronously, without confirmation. The returned id has a meaning when
    // the write succeeded; the callers that expect a failure ignore it.
    orv_uint64_t write(orv_mgr_log_hndl_t *h, const std::string &data, orv_status_t want = ORV_OK)
    {
        orv_mgr_log_write_result_t r;
        EXPECT_EQ(want, orv_mgr_log_write(h, ORV_MGR_LOG_WRITE_F_NO_CONFIRMATION, data.data(),
                                          (orv_uint32_t)data.size(), nullptr, 0, nullptr, nullptr, nullptr, &r));
        return r.record_id;
    }
    /* A fresh log "t" holding n data records "r", open. */
    orv_mgr_log_hndl_t *log_with(int n)
    {
        EXPECT_EQ(ORV_OK, orv_mgr_log_create(MGR, "t", 16, 200, 0, 1));
        auto r = open();
        EXPECT_EQ(ORV_OK, r.status);
        for (int i = 0; i < n && r.log_hndl != nullptr; i++)
            write(r.log_hndl, "r");
        return r.log_hndl;
    }
    /* The records of an open log: (magic, generation, payload as text). */
    struct rec {
        orv_uint32_t magic, generation;
        std::string payload;
    };
    // Copies each payload, since the vector is read after the walk is over. For the header record
    // the length is taken as 16 and not from hdr->length. The answer KEEP leaves the log as it
    // was, so it can be walked again.
    static orv_status_t collect(orv_mgr_log_hndl_t *, const orv_mgr_log_rec_hdr_t *hdr, orv_uint64_t, void *payload,
                                void *arg1, void *, orv_uint32_t *disp)
    {
        auto *v = static_cast<std::vector<rec> *>(arg1);
        orv_uint32_t len = hdr->magic == ORV_MGR_LOG_HDR_MAGIC ? 16 : hdr->length;
        v->push_back({hdr->magic, hdr->generation, std::string(static_cast<char *>(payload), len)});
        *disp = ORV_MGR_LOG_DISP_KEEP;
        return ORV_OK;
    }
    // The header comes first, so the vector has one entry more than the log has data records.
    std::vector<rec> records(orv_mgr_log_hndl_t *h)
    {
        std::vector<rec> v;
        EXPECT_EQ(ORV_OK, orv_mgr_log_walk(h, collect, &v, nullptr));
        return v;
    }
};

TEST(MgrLogNames, RecordSizeAndStreamIdentity)
{
    // The record size is 36 plus the payload, with the payload counted as at least 16: 0 to 16
    // give 52, 17 gives 53 and 100 gives 136.
    for (orv_uint32_t p : {0u, 1u, 10u, 16u})
        EXPECT_EQ(52u, orv_mgr_log_klog_rec_size(p)) << p;
    EXPECT_EQ(53u, orv_mgr_log_klog_rec_size(17));
    EXPECT_EQ(136u, orv_mgr_log_klog_rec_size(100));

    orv_kern_log_stream_id_t id;
    ASSERT_EQ(ORV_OK, orv_mgr_log_stream_id(MGR, "reply_cache_log", &id));
    // The tag is made from the file name with its .log suffix. Here the characters add up to 1936,
    // which is 144 modulo 256; 13 * 144 + 95 is 1967, and the low eight bits are 175.
    unsigned sum = 0;
    for (char c : std::string("reply_cache_log.log"))
        sum += (unsigned char)c;
    EXPECT_EQ((orv_uint8_t)(13 * (sum % 256) + 95), id.stream_tag);
    EXPECT_EQ(MGR, id.mgr_id);
    // The group keeps the manager's number 0x42 but has 0x1b in the top byte where the manager id
    // has its type 2.
    EXPECT_EQ((orv_uint64_t{0x1b} << 56) | 0x42, id.log_group);
    EXPECT_EQ(0, id.unused);
}

TEST_F(MgrLog, GenerationBumpsAndDataRecordsAskForRecovery)
{
    // 77 is the first user-data word and 5 the user version; the open hands back the version and
    // the word is read separately.
    ASSERT_EQ(ORV_OK, orv_mgr_log_create(MGR, "t", 16, 200, 77, 5));
    auto r = open();
    ASSERT_EQ(ORV_OK, r.status);
    EXPECT_EQ(5u, r.user_version);
    // A created log has generation 1 and every open raises it by one, so the first open sees 2.
    EXPECT_EQ(2u, r.log_hndl->generation);
    orv_uint32_t word = 0;
    EXPECT_EQ(ORV_OK, orv_mgr_log_udata_read(r.log_hndl, &word));
    EXPECT_EQ(77u, word);
    // The new word has to outlive the close and the later opens, which write the header anew with
    // a higher generation.
    EXPECT_EQ(ORV_OK, orv_mgr_log_udata_write(nullptr, r.log_hndl, 78, nullptr, nullptr, nullptr));
    write(r.log_hndl, "one");
    /* Records written since this open need no recovery. */
    EXPECT_EQ(ORV_OK, orv_mgr_log_recover(r.log_hndl, ORV_MGR_LOG_RECOVER_F_CHECK_ONLY, nullptr, nullptr, nullptr));
    EXPECT_EQ(ORV_OK, orv_mgr_log_close(r.log_hndl));

    // The record "one" keeps the generation 2 it was written in. Opens 3 and 4 find it older than
    // themselves and ask for recovery, the second time as well, because nothing recovered or
    // removed it in between.
    for (orv_uint32_t gen : {3u, 4u}) {
        r = open();
        ASSERT_EQ(ORV_E_MGR_LOG_NEEDS_RECOVERY, r.status);
        ASSERT_NE(nullptr, r.log_hndl);
        EXPECT_EQ(gen, r.log_hndl->generation);
        EXPECT_EQ(ORV_OK, orv_mgr_log_udata_read(r.log_hndl, &word));
        EXPECT_EQ(78u, word);
        // With CHECK_ONLY no callback is needed: the call just answers whether older records are
        // there, and they stay.
        EXPECT_EQ(ORV_E_MGR_LOG_NEEDS_RECOVERY,
                  orv_mgr_log_recover(r.log_hndl, ORV_MGR_LOG_RECOVER_F_CHECK_ONLY, nullptr, nullptr, nullptr));
        auto v = records(r.log_hndl);
        // The header, now of this open's generation, and the one data record.
        ASSERT_EQ(2u, v.size());
        EXPECT_EQ(ORV_MGR_LOG_HDR_MAGIC, v[0].magic);
        EXPECT_EQ(gen, v[0].generation);
        EXPECT_EQ("one", v[1].payload);
        EXPECT_EQ(2u, v[1].generation);
        EXPECT_EQ(ORV_OK, orv_mgr_log_close(r.log_hndl));
    }
}

TEST_F(MgrLog, RecoverRemovingEveryRecordLeavesTheHeader)
{
    ASSERT_EQ(ORV_OK, orv_mgr_log_create(MGR, "t", 16, 200, 0, 1));
    auto r = open();
    for (int i = 0; i < 5; i++)
        write(r.log_hndl, "rec" + std::to_string(i));
    orv_mgr_log_close(r.log_hndl);
    // Recovery is about records of earlier opens, so the log is closed and opened again before it.
    r = open();
    ASSERT_EQ(ORV_E_MGR_LOG_NEEDS_RECOVERY, r.status);
    struct seen {
        std::vector<std::string> payloads;
    } s;
    // The payload is a chain of pieces starting at rec->first; a write of one piece gives one,
    // hence the null next. The text is copied before the answer REMOVE lets the record go.
    auto cb = [](orv_mgr_log_rec_t *rec, void *a1, void *, orv_uint32_t *disp) -> orv_status_t {
        static_cast<seen *>(a1)->payloads.emplace_back(static_cast<char *>(rec->first->data), rec->first->length);
        EXPECT_EQ(nullptr, rec->first->next);
        *disp = ORV_MGR_LOG_DISP_REMOVE;
        return ORV_OK;
    };
    ASSERT_EQ(ORV_OK, orv_mgr_log_recover(r.log_hndl, 0, &s, nullptr, cb));
    // Recovery hands the records over in the order in which they were written.
    EXPECT_EQ((std::vector<std::string>{"rec0", "rec1", "rec2", "rec3", "rec4"}), s.payloads);
    auto v = records(r.log_hndl);
    // The callback did not see the header, and removing every data record does not touch it. With
    // no older data left, the next open answers ORV_OK.
    ASSERT_EQ(1u, v.size());
    EXPECT_EQ(ORV_MGR_LOG_HDR_MAGIC, v[0].magic);
    orv_mgr_log_close(r.log_hndl);
    r = open();
    EXPECT_EQ(ORV_OK, r.status);
    orv_mgr_log_close(r.log_hndl);
}

TEST_F(MgrLog, TwoHeaderRecordsKeepTheHigherGeneration)
{
    ASSERT_EQ(ORV_OK, orv_mgr_log_create(MGR, "t", 16, 200, 0, 9));
    auto r = open(); /* generation 2 */
    ASSERT_EQ(ORV_OK, r.status);
    /* A crash between a replace and its cleanup: a second header, generation 7. */
    orv_mgr_log_rec_hdr_t hdr = {ORV_MGR_LOG_HDR_MAGIC, 2, 7, 36, 0, {0, 0, 0}};
    // 7 is the generation and 11 the user version, so the two headers differ in both and the test
    // can tell which one won.
    orv_mgr_log_hdr_info_t info = {0, 7, 0, 11};
    orv_kern_log_iov_t iov[2] = {{&hdr, sizeof(hdr)}, {&info, sizeof(info)}};
    orv_kern_log_record_id_t rid = 0;
    // Appended directly to the kernel-log stream, because the record has to carry the header's
    // magic and a generation of its own choosing.
    ASSERT_EQ(ORV_OK, orv_kern_log_append_record(&r.log_hndl->stream_id, 2, iov, ORV_KERN_LOG_UPDATE_LOCAL, nullptr,
                                                 nullptr, nullptr, &rid));
    orv_mgr_log_close(r.log_hndl);
    r = open();
    ASSERT_EQ(ORV_OK, r.status);
    // The open compares generations 2 and 7, takes the header with 7 and raises it to 8. The user
    // version comes from that header too: 11, not the 9 given at creation.
    EXPECT_EQ(8u, r.log_hndl->generation);
    EXPECT_EQ(11u, r.user_version);
    auto v = records(r.log_hndl);
    // The losing header is gone after the open, so a later open does not have to choose again.
    ASSERT_EQ(1u, v.size());
    EXPECT_EQ(8u, v[0].generation);
    orv_mgr_log_close(r.log_hndl);
}

TEST_F(MgrLog, OpenFailures)
{
    /* No file: 8, and nothing left listed. */
    auto r = open("missing");
    EXPECT_EQ(ORV_E_NOT_FOUND, r.status);
    // Flag 2 marks a permanent local failure and 1 a transient one; a missing file will not appear
    // by waiting.
    EXPECT_EQ(2, r.status_flag);
    EXPECT_EQ(nullptr, r.log_hndl);
    /* Record count 0. */
    EXPECT_EQ(ORV_E_MGR_LOG_FREELIST_LENGTH,
              orv_mgr_log_open(0, nullptr, MGR, "t", 16, 0, nullptr, nullptr, nullptr, &r));
    // A null name is refused as a bad argument, before any file is looked for.
    EXPECT_EQ(ORV_E_INVAL, orv_mgr_log_open(0, nullptr, MGR, nullptr, 16, 1, nullptr, nullptr, nullptr, &r));

    /* A second open with NOWAIT is refused at once as transient. */
    ASSERT_EQ(ORV_OK, orv_mgr_log_create(MGR, "t", 16, 200, 0, 1));
    auto first = open();
    ASSERT_EQ(ORV_OK, first.status);
    int opens = F.opens;
    r = open("t", ORV_MGR_LOG_OPEN_F_NOWAIT);
    EXPECT_EQ(ORV_KERN_LOG_E_ALREADY_OPEN, r.status);
    EXPECT_EQ(1, r.status_flag);
    // Exactly one more open reached the table and no sleep was noted: NOWAIT turns off the retries
    // for a busy stream.
    EXPECT_EQ(opens + 1, F.opens);
    EXPECT_TRUE(sleeps.empty());
    orv_mgr_log_close(first.log_hndl);
}

TEST_F(MgrLog, CountsPastThirtyTwoBitsHoldTheMostAStreamTakes)
{
    // A stream has one slot more than the count, for the header. 0xfffffffe + 1 just fits into 32
    // bits. The other two are held at 0xffffffff; without that limit 2^32 would lose its high bits
    // and the largest count plus one would wrap to 0.
    for (orv_uint64_t count : {orv_uint64_t{0xfffffffe}, orv_uint64_t{1} << 32, ~orv_uint64_t{0}}) {
        ASSERT_EQ(ORV_OK, orv_mgr_log_create(MGR, "t", 16, count, 0, 1)) << count;
        auto r = open("t", 0, 16, count);
        ASSERT_EQ(ORV_OK, r.status) << count;
        EXPECT_EQ(0xffffffffu, r.log_hndl->record_count) << count;
        // The log has to be usable at that size and not merely open.
        EXPECT_NE(0u, write(r.log_hndl, "r"));
        orv_mgr_log_close(r.log_hndl);
    }
}

TEST_F(MgrLog, FileWithoutSignatureIsRefusedAndLeftAlone)
{
    ASSERT_EQ(ORV_OK, orv_mgr_log_create(MGR, "t", 16, 200, 0, 1));
    std::string path = log_path("t");
    // Replaces the created log by plain text, which carries no signature.
    orv_klt_file_write(path, "not a log at all");
    // The scripted answer says that the stream sees a new file, the case in which a file could be
    // taken for empty and set up afresh.
    F.open_answer = ORV_KERN_LOG_E_NEW_FILE;
    orv_test_log_capture cap;
    auto r = open();
    EXPECT_EQ(ORV_E_MGR_LOG_DAMAGED, r.status);
    EXPECT_EQ(nullptr, r.log_hndl);
    EXPECT_TRUE(logged(cap, "tried to open log file without signature"));
    // The bytes are unchanged: a file that is not a log is reported as damaged and not written
    // over.
    EXPECT_EQ("not a log at all", orv_klt_file_bytes(path));
}

TEST_F(MgrLog, BusyStreamsAreRetriedOnTheClock)
{
    // Needed before the first try, since the limit of 16 s is measured on this clock.
    orv_timeout_clock_set(test_clock);
    // Every open is refused, so elapsed time alone ends the retries.
    F.open_answer = ORV_KERN_LOG_E_ALREADY_OPEN;
    orv_uint64_t t0 = clock_ns;
    EXPECT_EQ(ORV_KERN_LOG_E_ALREADY_OPEN, orv_mgr_log_create(MGR, "busy", 16, 10, 0, 1));
    orv_uint64_t secs = (clock_ns - t0) / 1000000000ull;
    EXPECT_EQ(16u, secs);
    /* 250 ms sleeps while at most 2 whole seconds passed, then 1 s. */
    ASSERT_GE(sleeps.size(), 13u);
    // Twelve sleeps of 250 ms make 3 s. Before the twelfth, 2.75 s have passed, still 2 whole
    // seconds; after it the count is 3 and the steps become 1 s. Thirteen of those reach 16 s.
    for (size_t i = 0; i < 12; i++)
        EXPECT_EQ(250u, sleeps[i]) << i;
    for (size_t i = 12; i < sleeps.size(); i++)
        EXPECT_EQ(1000u, sleeps[i]) << i;

    /* The open retries 13013 for 16 s too: 500 ms steps, then 1 s. */
    ASSERT_EQ(ORV_OK, (F.open_answer = ORV_OK, orv_mgr_log_create(MGR, "t", 16, 10, 0, 1)));
    F.open_answer = ORV_KERN_LOG_E_OPEN_CONFLICT;
    sleeps.clear();
    t0 = clock_ns;
    // NOWAIT does not shorten this: the conflict is retried even so, unlike the busy stream in the
    // OpenFailures test, and its failure still counts as transient.
    auto r = open("t", ORV_MGR_LOG_OPEN_F_NOWAIT);
    EXPECT_EQ(ORV_KERN_LOG_E_OPEN_CONFLICT, r.status);
    EXPECT_EQ(1, r.status_flag);
    EXPECT_EQ(16u, (clock_ns - t0) / 1000000000ull);
    ASSERT_GE(sleeps.size(), 5u);
    // Four sleeps of 500 ms make 2 s, at which point the steps change to 1 s; fourteen more would
    // reach the 16 s.
    EXPECT_EQ(500u, sleeps[0]);
    EXPECT_EQ(500u, sleeps[3]);
    EXPECT_EQ(1000u, sleeps[4]);
}

TEST_F(MgrLog, DeleteKeepsABackupCopy)
{
    // Deleting a log that was never created succeeds, so a caller need not look for it first.
    EXPECT_EQ(ORV_OK, orv_mgr_log_delete(MGR, "never"));
    ASSERT_EQ(ORV_OK, orv_mgr_log_create(MGR, "t", 16, 10, 0, 1));
    // Read before the delete, to compare the backup with the log as it was.
    std::string bytes = orv_klt_file_bytes(log_path("t"));
    ASSERT_EQ(ORV_OK, orv_mgr_log_delete(MGR, "t"));
    char bak[ORV_MGR_FT_PATH_MAX];
    ASSERT_EQ(ORV_OK, orv_mgr_log_path(MGR, "t", ".bak", bak, sizeof(bak)));
    EXPECT_EQ(bytes, orv_klt_file_bytes(bak));
    EXPECT_EQ(ORV_E_NOT_FOUND, open().status);
    /* A create over the name starts again from generation 1. */
    ASSERT_EQ(ORV_OK, orv_mgr_log_create(MGR, "t", 16, 10, 0, 1));
    auto r = open();
    // Created at 1 and raised by this open to 2; the deleted log's history does not carry over.
    EXPECT_EQ(2u, r.log_hndl->generation);
    orv_mgr_log_close(r.log_hndl);
}

TEST_F(MgrLog, OpenFailureClassification)
{
    // Each row has the status and flag of an open and the answer expected from the handler. Just
    // one row changes its status: a permanent ORV_KERN_LOG_E_FULL becomes ORV_E_MGR_LOG_DAMAGED,
    // while the other permanent ones pass through.
    struct {
        orv_status_t status;
        orv_uint8_t flag;
        orv_status_t answer;
    } cases[] = {
        {ORV_OK, 0, ORV_OK},
        {ORV_E_MGR_LOG_NEEDS_RECOVERY, 0, ORV_E_MGR_LOG_NEEDS_RECOVERY},
        {ORV_KERN_LOG_E_NO_BACKUP, 0, ORV_KERN_LOG_E_NO_BACKUP},
        {ORV_E_NOMEM, 1, ORV_E_NOMEM},
        {ORV_KERN_LOG_E_FULL, 2, ORV_E_MGR_LOG_DAMAGED},
        {ORV_E_NOT_FOUND, 2, ORV_E_NOT_FOUND},
        {ORV_KERN_LOG_E_TOO_BIG, 2, ORV_KERN_LOG_E_TOO_BIG},
    };
    for (auto &c : cases) {
        orv_test_log_capture cap;
        // The result is filled in by hand, so the handler is tried without opening anything.
        orv_mgr_log_open_result_t r = {c.status, c.flag, nullptr, 0};
        EXPECT_EQ(c.answer, orv_mgr_log_open_error_handle(MGR, "t", ORV_FALSE, &r)) << c.status;
        // A log that needs recovery did open, so it must not be logged as a failure.
        bool failed = c.answer != ORV_OK && c.answer != ORV_E_MGR_LOG_NEEDS_RECOVERY;
        EXPECT_EQ(failed, logged(cap, "could not open t (perm_local")) << c.status;
        // The line about handling the error as another one belongs to a changed status and must be
        // absent otherwise.
        EXPECT_EQ(c.answer != c.status, logged(cap, "handling error opening t as")) << c.status;
        if (c.flag == 2 && failed) {
            EXPECT_TRUE(logged(cap, "perm_local yes, status_requires_fsrc no")) << c.status;
        }
    }
    /* The flags an open gives its failures. */
    EXPECT_EQ(0, orv_mgr_log_status_flag(ORV_KERN_LOG_E_NO_BACKUP));
    EXPECT_EQ(1, orv_mgr_log_status_flag(ORV_KERN_LOG_E_OPEN_CONFLICT));
    EXPECT_EQ(2, orv_mgr_log_status_flag(ORV_KERN_LOG_E_CLOSING));
}

TEST_F(MgrLog, WriteChecksFlagsAndSize)
{
    ASSERT_EQ(ORV_OK, orv_mgr_log_create(MGR, "t", 16, 10, 0, 1));
    // A payload of 0 still gives records of 52 bytes, which leaves room for 16 bytes of data.
    auto r = open("t", 0, 0); /* klog_rec_size 52 */
    ASSERT_EQ(52u, r.log_hndl->klog_rec_size);
    orv_mgr_log_write_result_t res;
    // Fifteen characters and the terminating zero fill the 16 bytes, and the full-size write below
    // stores that zero too.
    char data[16] = "0123456789abcde";
    struct {
        orv_uint32_t flags;
        const char *line;
    } bad[] = {
        {ORV_MGR_LOG_WRITE_F_NO_CONFIRMATION | ORV_MGR_LOG_WRITE_F_WITH_CONFIRMATION, "Must specify only one"},
        {0, "Must specify either"},
        {ORV_MGR_LOG_WRITE_F_KEEP_ON_ERROR, "Must specify either"},
    };
    for (auto &b : bad) {
        orv_test_log_capture cap;
        EXPECT_EQ(ORV_E_MGR_LOG_CONFIRM_FLAGS,
                  orv_mgr_log_write(r.log_hndl, b.flags, data, 10, nullptr, 0, nullptr, nullptr, nullptr, &res));
        EXPECT_TRUE(logged(cap, b.line)) << b.flags;
    }
    EXPECT_EQ(ORV_E_INVAL, orv_mgr_log_write(nullptr, ORV_MGR_LOG_WRITE_F_NO_CONFIRMATION, data, 10, nullptr, 0,
                                             nullptr, nullptr, nullptr, &res));
    EXPECT_NE(0u, write(r.log_hndl, std::string(data, 10)));
    /* 16 bytes in two pieces is the most a 52-byte log takes. */
    EXPECT_EQ(ORV_OK, orv_mgr_log_write(r.log_hndl, ORV_MGR_LOG_WRITE_F_WITH_CONFIRMATION, data, 6, data + 6, 10,
                                        nullptr, nullptr, nullptr, &res));
    EXPECT_NE(0u, res.record_id);
    auto v = records(r.log_hndl);
    ASSERT_EQ(3u, v.size());
    EXPECT_EQ(std::string(data, 10), v[1].payload);
    EXPECT_EQ(std::string(data, 16), v[2].payload);
    // Starts at 1 so that ORV_OK afterwards is known to have been set by the replace.
    orv_status_t st = 1;
    EXPECT_EQ(ORV_OK, orv_mgr_log_replace(res.record_id, r.log_hndl, "xy", 2, nullptr, nullptr, nullptr, &st));
    EXPECT_EQ(ORV_OK, st);
    // The replacement is found at the old place, third after the header and the first record, and
    // its length is now 2.
    EXPECT_EQ("xy", records(r.log_hndl)[2].payload);
    // 0 stands for no record, so a replace has nothing to work on. A remove treats it differently:
    // see the holder of 0 in the next test.
    EXPECT_EQ(ORV_E_INVAL, orv_mgr_log_replace(0, r.log_hndl, "xy", 2, nullptr, nullptr, nullptr, &st));
    orv_mgr_log_close(r.log_hndl);
}

TEST_F(MgrLog, RemoveFlagsAndHolder)
{
    ASSERT_EQ(ORV_OK, orv_mgr_log_create(MGR, "t", 16, 10, 0, 1));
    auto r = open();
    orv_uint64_t id = write(r.log_hndl, "a");
    // The remove clears the holder through the pointer it gets; id stays as the copy to compare
    // with and to try again.
    orv_uint64_t holder = id;
    // A confirmed remove without a completion function is refused. With one it is accepted, as in
    // the completions test.
    EXPECT_EQ(ORV_E_MGR_LOG_INVALID_FLAGS,
              orv_mgr_log_remove(&holder, r.log_hndl, ORV_MGR_LOG_WRITE_F_WITH_CONFIRMATION, nullptr, nullptr,
                                 nullptr));
    // A call refused for its flags has done nothing, so the holder must still name the record.
    EXPECT_EQ(id, holder);
    /* A holder of 0 makes no call. */
    orv_uint64_t zero = 0;
    // The unchanged count shows that the kernel log was not asked.
    int deletes = F.deletes;
    EXPECT_EQ(ORV_OK, orv_mgr_log_remove(&zero, r.log_hndl, ORV_MGR_LOG_WRITE_F_NO_CONFIRMATION, nullptr, nullptr,
                                         nullptr));
    EXPECT_EQ(deletes, F.deletes);
    EXPECT_EQ(ORV_OK, orv_mgr_log_remove(&holder, r.log_hndl, ORV_MGR_LOG_WRITE_F_NO_CONFIRMATION, nullptr, nullptr,
                                         nullptr));
    EXPECT_EQ(0u, holder);
    /* A failed remove keeps the id only with KEEP_ON_ERROR. */
    holder = id;
    // The record is already gone, so a second remove of its id fails. With the flag the caller
    // still has the id afterwards; without it, the call below, the holder is 0 in spite of the
    // failure.
    EXPECT_NE(ORV_OK, orv_mgr_log_remove(&holder, r.log_hndl,
                                         ORV_MGR_LOG_WRITE_F_NO_CONFIRMATION | ORV_MGR_LOG_WRITE_F_KEEP_ON_ERROR,
                                         nullptr, nullptr, nullptr));
    EXPECT_EQ(id, holder);
    EXPECT_NE(ORV_OK, orv_mgr_log_remove(&holder, r.log_hndl, ORV_MGR_LOG_WRITE_F_NO_CONFIRMATION, nullptr, nullptr,
                                         nullptr));
    EXPECT_EQ(0u, holder);
    orv_mgr_log_close(r.log_hndl);
}

TEST_F(MgrLog, WalkYieldsAndChecksTheUnitEveryHundredRecords)
{
    orv_mgr_unit_t unit = {};
    // These are totals with the header: 100 passes the point of the yield and 98 stays short of
    // it.
    for (int n : {100, 98}) {
        orv_mgr_log_hndl_t *h = log_with(n - 1); /* the header record is the first */
        ASSERT_NE(nullptr, h);
        h->mgr_unit = &unit;
        F.events.clear();
        // The records were written beforehand, and opening may read as well; from here on "read N"
        // counts the walk's own reads.
        F.reads = 0;
        std::vector<rec> v;
        ASSERT_EQ(ORV_OK, orv_mgr_log_walk(h, collect, &v, nullptr));
        EXPECT_EQ((size_t)n, v.size());
        std::vector<std::string> marks;
        // Pairs each yield or check with the event just before it, which tests both the position
        // and the order: the yield follows read 99 and the check follows the yield.
        for (size_t i = 0; i < F.events.size(); i++)
            if (F.events[i] == "yield" || F.events[i] == "check")
                marks.push_back(F.events[i] + " after " + (i > 0 ? F.events[i - 1] : "start"));
        if (n == 100)
            EXPECT_EQ((std::vector<std::string>{"yield after read 99", "check after yield"}), marks);
        else
            EXPECT_TRUE(marks.empty());
        h->mgr_unit = nullptr;
        orv_mgr_log_close(h);
    }
}

TEST_F(MgrLog, WalkStopsWhenTheUnitStops)
{
    orv_mgr_log_hndl_t *h = log_with(150);
    ASSERT_NE(nullptr, h);
    orv_mgr_unit_t unit = {};
    h->mgr_unit = &unit;
    // SetUp installs test_check again, so this replacement ends with the test.
    orv_mgr_log_unit_check_proc = [](orv_mgr_unit_t *) -> orv_status_t { return ORV_E_MGR_UNIT_STOPPING; };
    std::vector<rec> v;
    // The walk does not pass on the unit's ORV_E_MGR_UNIT_STOPPING but gives a status of its own.
    EXPECT_EQ(ORV_E_MGR_LOG_RECOVERY_STOPPED, orv_mgr_log_walk(h, collect, &v, nullptr));
    // The log has 151 records with the header. The walk stops at its first check, after 98 were
    // handed out, and the one from read 99 is not delivered.
    EXPECT_EQ(98u, v.size());
    h->mgr_unit = nullptr;
    orv_mgr_log_close(h);
}

TEST_F(MgrLog, SizeCheckCountsTheRecordsOfAnExistingLog)
{
    // Closed first, as the size check goes by manager id and name and not by an open handle.
    orv_mgr_log_close(log_with(7));
    orv_mgr_log_check_size_result_t res;
    EXPECT_EQ(ORV_OK, orv_mgr_log_check_size(MGR, "t", 16, 200, nullptr, nullptr, nullptr, &res));
    EXPECT_EQ(ORV_OK, res.status);
    // Seven data records; the header is not counted.
    EXPECT_EQ(7u, res.records);
    EXPECT_EQ(ORV_E_NOT_FOUND, orv_mgr_log_check_size(MGR, "none", 16, 200, nullptr, nullptr, nullptr, &res));
}

/* Waits for one completion of any of the layer's kinds. */
struct waiter {
    std::mutex m;
    std::condition_variable cv;
    int calls = 0;
    // No status yet; a wait that returned too early would show it.
    orv_status_t status = -1;
    orv_mgr_log_open_result_t open;
    orv_mgr_log_write_result_t write;
    // May run on another thread. Status and count change together under the mutex, so the waiting
    // side never sees one without the other. A callback that also copies a result has to do so
    // before calling this, because the test goes on as soon as calls is raised.
    void note(orv_status_t st)
    {
        std::lock_guard<std::mutex> g(m);
        status = st;
        calls++;
        cv.notify_all();
    }
    /* The synchronous answer, or the completion's after a 55. */
    orv_status_t wait(orv_status_t answer)
    {
        if (answer != ORV_E_IN_PROGRESS) {
            EXPECT_EQ(0, calls);
            return answer;
        }
        std::unique_lock<std::mutex> g(m);
        // Tests the count before sleeping, so a completion that came before this line is not
        // missed.
        cv.wait(g, [&] { return calls > 0; });
        EXPECT_EQ(1, calls);
        return status;
    }
};

TEST_F(MgrLog, CompletionsAreCalledOnceAfterInProgress)
{
    ASSERT_EQ(ORV_OK, orv_mgr_log_create(MGR, "t", 16, 200, 0, 3));
    /* The open meets a busy stream once and retries on a timer. */
    F.open_busy = 1;
    int opens = F.opens;
    waiter w;
    orv_mgr_log_open_result_t res;
    orv_status_t st = orv_mgr_log_open(0, nullptr, MGR, "t", 16, 200, &w, nullptr,
                                       [](orv_mgr_log_open_result_t *r, void *a1, void *) {
                                           // The result is copied before note wakes the test,
                                           // which then reads w->open without a lock.
                                           auto *w = static_cast<waiter *>(a1);
                                           w->open = *r;
                                           w->note(r->status);
                                       },
                                       &res);
    EXPECT_EQ(ORV_E_IN_PROGRESS, st);
    ASSERT_EQ(ORV_OK, w.wait(st));
    // The refused open and the one that succeeded; no third was needed.
    EXPECT_EQ(opens + 2, F.opens);
    // The handle is taken from the completion's result, since the call itself had returned while
    // the open was still going on.
    orv_mgr_log_hndl_t *h = w.open.log_hndl;
    ASSERT_NE(nullptr, h);
    EXPECT_EQ(3u, w.open.user_version);

    waiter ww;
    orv_mgr_log_write_result_t wr;
    st = orv_mgr_log_write(h, ORV_MGR_LOG_WRITE_F_WITH_CONFIRMATION, "abc", 3, nullptr, 0, &ww, nullptr,
                           [](orv_mgr_log_write_result_t *r, void *a1, void *) {
                               auto *w = static_cast<waiter *>(a1);
                               w->write = *r;
                               w->note(r->status);
                           },
                           &wr);
    ASSERT_EQ(ORV_OK, ww.wait(st));
    // A confirmed write may finish at once or later. Its record id is in the caller's result in
    // the first case and in the copy made by the callback in the second.
    orv_uint64_t id = st == ORV_E_IN_PROGRESS ? ww.write.record_id : wr.record_id;
    EXPECT_NE(0u, id);

    auto status_cb = [](orv_status_t s, void *a1, void *) { static_cast<waiter *>(a1)->note(s); };
    waiter wu;
    // The call's answer goes straight into wait, which covers both ways of finishing.
    EXPECT_EQ(ORV_OK, wu.wait(orv_mgr_log_udata_write(nullptr, h, 9, &wu, nullptr, status_cb)));
    orv_uint32_t word = 0;
    EXPECT_EQ(ORV_OK, orv_mgr_log_udata_read(h, &word));
    EXPECT_EQ(9u, word);

    /* An asynchronous remove clears the holder when it is issued. */
    waiter wd;
    orv_uint64_t holder = id;
    EXPECT_EQ(ORV_OK, wd.wait(orv_mgr_log_remove(&holder, h, ORV_MGR_LOG_WRITE_F_WITH_CONFIRMATION, &wd, nullptr,
                                                 status_cb)));
    EXPECT_EQ(0u, holder);
    // Just the header is left, so the remove took effect on the log as well as on the holder.
    EXPECT_EQ(1u, records(h).size());
    orv_mgr_log_close(h);
}

TEST_F(MgrLog, BackupFailureDisablesTheBackupOnce)
{
    // The type has to match the top byte of MGR, which is 2.
    register_type(2);
    orv_mgr_unit_t *u = nullptr;
    ASSERT_EQ(ORV_OK, create(MGR, 9, &u));
    u->backup_mgr_id = MGR + 1;
    // 2 is the state before the failure; a lost backup has to take it to 1, as checked below.
    u->local_log_state = 2;
    static std::atomic<int> notified;
    static orv_mgr_unit_t *notified_unit;
    notified = 0;
    orv_mgr_log_notify_proc = [](orv_mgr_unit_t *unit, const orv_timespec_t *, orv_mgr_log_notify_done_t,
                                 void *) -> orv_status_t {
        notified_unit = unit;
        notified++;
        return ORV_OK;
    };
    ASSERT_EQ(ORV_OK, orv_mgr_log_create(MGR, "t", 16, 10, 0, 1));
    auto r = open();
    ASSERT_EQ(ORV_OK, r.status);
    r.log_hndl->mgr_unit = u;
    // Set after the open, so creating and opening the log still append their header normally.
    F.append_answer = ORV_KERN_LOG_E_NO_BACKUP;
    write(r.log_hndl, "a", ORV_KERN_LOG_E_NO_BACKUP);
    // The second failure still reaches the writer, but backup_disable_requested is already set on
    // the handle and no second notification goes out.
    write(r.log_hndl, "b", ORV_KERN_LOG_E_NO_BACKUP);
    EXPECT_EQ(1, notified.load());
    EXPECT_EQ(u, notified_unit);
    EXPECT_EQ(1u, u->local_log_state);
    EXPECT_EQ(1u, r.log_hndl->backup_disable_requested);
    /* A unit without a backup reports nothing. */
    u->backup_mgr_id = 0;
    // Cleared so that the missing backup id alone explains why no notification follows.
    r.log_hndl->backup_disable_requested = 0;
    write(r.log_hndl, "c", ORV_KERN_LOG_E_NO_BACKUP);
    EXPECT_EQ(1, notified.load());
    // The handle lets go of the unit before the unit is stopped and released.
    r.log_hndl->mgr_unit = nullptr;
    orv_mgr_log_close(r.log_hndl);
    orv_mgr_log_notify_proc = saved_notify;
    EXPECT_EQ(ORV_OK, stop_and_release(u));
}

/* The last record operations of a unit run on its shutdown list, when its
 * last reference is gone (the reply cache's dead-entry cleanup): a backup
 * lost then is reported as refused, the unit going on to be freed. */
TEST_F(MgrLog, BackupLostDuringTheUnitsTeardownIsNotReported)
{
    register_type(2);
    orv_mgr_unit_t *u = nullptr;
    ASSERT_EQ(ORV_OK, create(MGR, 9, &u));
    u->backup_mgr_id = MGR + 1;
    static std::atomic<int> notified;
    notified = 0;
    orv_mgr_log_notify_proc = [](orv_mgr_unit_t *, const orv_timespec_t *, orv_mgr_log_notify_done_t,
                                 void *) -> orv_status_t {
        notified++;
        return ORV_OK;
    };
    ASSERT_EQ(ORV_OK, orv_mgr_log_create(MGR, "t", 16, 10, 0, 1));
    // Static because the procedure on the shutdown list is a captureless lambda; the status of its
    // write is kept the same way.
    static orv_mgr_log_hndl_t *h;
    h = open().log_hndl;
    ASSERT_NE(nullptr, h);
    h->mgr_unit = u;
    static orv_status_t last_write;
    last_write = ORV_OK;
    // Runs inside stop_and_release, when the unit is being taken down. It writes one last record
    // and closes the log.
    ASSERT_EQ(ORV_OK, orv_shutdown_proc(u->shutdown_list, nullptr, [](void *) {
        orv_mgr_log_write_result_t wr;
        last_write = orv_mgr_log_write(h, ORV_MGR_LOG_WRITE_F_NO_CONFIRMATION, "z", 1, nullptr, 0, nullptr, nullptr,
                                       nullptr, &wr);
        // The unit is about to be freed, so the handle must not keep pointing at it.
        h->mgr_unit = nullptr;
        orv_mgr_log_close(h);
    }, nullptr));
    // Starts here, so the log opens normally and the write during the teardown is the one to fail.
    F.append_answer = ORV_KERN_LOG_E_NO_BACKUP;
    orv_test_log_capture cap;
    EXPECT_EQ(ORV_OK, stop_and_release(u));
    // The writer learns of the lost backup just as it would from a running unit; what is left out
    // is the notification.
    EXPECT_EQ(ORV_KERN_LOG_E_NO_BACKUP, last_write);
    EXPECT_EQ(0, notified.load());
    EXPECT_TRUE(logged(cap, "Cannot disable backup for"));
    orv_mgr_log_notify_proc = saved_notify;
}

/* A unit with a backup mirrors its log to the peer process, which keeps
 * the same slots; the peer is the backup manager's kernel log. */
class MgrLogMirror : public MgrLog {
protected:
    // The number is 2, while the kernel-log manager started in SetUp has number 1 of the same
    // type.
    static constexpr orv_mgr_id_t OURS = 0x0b00000000000002ull; /* the peer's manager id */
    void SetUp() override
    {
        MgrLog::SetUp();
        // Takes the fault table out again; these tests use the table that was active before.
        orv_kern_log_active_ops = saved_ops;
        ASSERT_TRUE(peer_.start(ORV_SIM_KERN_LOG_PEER_PROGRAM));
        ASSERT_EQ(ORV_OK, orv_shutdown_list_create(0, &sl_));
        orv_uint16_t port = 0;
        ASSERT_EQ(ORV_OK, orv_sim_kern_log_manager_start(0x0b00000000000001ull, sl_, &port));
    }
    void TearDown() override
    {
        // Still null if SetUp failed before creating the list. It is run while the manager and the
        // peer are up, and the base class comes last because the others stand on it.
        if (sl_ != nullptr)
            orv_shutdown_list_run(sl_, 0);
        orv_sim_kern_log_manager_stop();
        peer_.stop();
        MgrLog::TearDown();
    }
    orv_sim_kern_log_peer_proc peer_;
    orv_shutdown_list_t *sl_ = nullptr;
};

TEST_F(MgrLogMirror, APrimaryUnitsLogReachesItsBackup)
{
    ASSERT_EQ(ORV_OK, orv_mgr_log_create(OURS, "m", 16, 100, 0, 1));
    orv_kern_log_stream_id_t sid;
    ASSERT_EQ(ORV_OK, orv_mgr_log_stream_id(OURS, "m", &sid));
    /* The backup's stream over a copy of the fresh file, as the backup
     * manager's create would have made it. */
    char path[ORV_MGR_FT_PATH_MAX];
    ASSERT_EQ(ORV_OK, orv_mgr_log_path(OURS, "m", nullptr, path, sizeof(path)));
    std::string backup = root.file("m.backup");
    orv_klt_file_write(backup, orv_klt_file_bytes(path));
    // The peer gets the same stream identity, in decimal. Its record size is 52 for payloads of
    // 16, and its 101 slots are the 100 records and the header.
    ASSERT_EQ("ok 0", peer_.command("open " + backup + " " + std::to_string(sid.log_group) + " " +
                                    std::to_string(sid.stream_tag) + " 52 101"));

    orv_net_addr_t peer_addr;
    memset(&peer_addr, 0, sizeof(peer_addr));
    peer_addr.type = ORV_NET_ADDR_TYPE_IPV4;
    // Address and port are kept in network byte order.
    peer_addr.u.ipv4.addr = htonl(INADDR_LOOPBACK);
    peer_addr.u.ipv4.port = htons(peer_.port());
    orv_mgr_unit_t unit = {};
    unit.mgr_id = OURS;
    unit.backup_addrs.size = 1;
    // Points at a local, which has to stay in scope for as long as the unit is used.
    unit.backup_addrs.data = &peer_addr;
    orv_mgr_log_open_result_t r;
    // The manager id is given as 0 here, as the unit carries its own; the other tests pass no unit
    // and give the id.
    ASSERT_EQ(ORV_OK, orv_mgr_log_open(0, &unit, 0, "m", 16, 100, nullptr, nullptr, nullptr, &r));
    orv_uint32_t state = 0, mode = 0;
    ASSERT_EQ(ORV_OK, orv_kern_log_state_get(&sid, &state, &mode));
    EXPECT_EQ(1u, mode); /* primary */
    for (int i = 0; i < 5; i++)
        write(r.log_hndl, "rec" + std::to_string(i));
    orv_mgr_log_write_result_t wr;
    // The five records before went out without confirmation. This one asks for it and has no
    // completion function, so the call returns with the outcome.
    ASSERT_EQ(ORV_OK, orv_mgr_log_write(r.log_hndl, ORV_MGR_LOG_WRITE_F_WITH_CONFIRMATION, "last", 4, nullptr, 0,
                                        nullptr, nullptr, nullptr, &wr));
    // The unit is a local without the state of a created one, so it is detached before the close.
    r.log_hndl->mgr_unit = nullptr;
    orv_mgr_log_close(r.log_hndl);
    /* The peer dies: its file holds what ours holds. */
    peer_.kill();
    std::string mirrored = orv_klt_file_bytes(backup);
    // Both an unconfirmed record and the confirmed one must have reached the backup's file.
    EXPECT_NE(std::string::npos, mirrored.find("rec4"));
    EXPECT_NE(std::string::npos, mirrored.find("last"));
    // The first 16 bytes are left out of the comparison; everything after them has to be the same
    // in both files.
    EXPECT_EQ(orv_klt_file_bytes(path).substr(16), mirrored.substr(16));
}

} // namespace orv_mgr_log_test
