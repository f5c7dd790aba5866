/* The mock-up's frame: failstop, waiting flushes, synchronous and
 * asynchronous callers, the refusal after the shutdown began and the panic
 * of a shutdown with open streams. A batch "in flight" is put in place by
 * hand, so a flush waits without a backup. */
#include <atomic>
#include <thread>

#include "common/orv_mem.h"
#include "tests/kern_log/user/orv_kern_log_fixture.h"
#include "tests/support/orv_test_log.h"

namespace orv_kern_log_service_test {

struct done_rec {
    std::atomic<int> calls{0};
    std::atomic<orv_status_t> status{79};
};
void done_fn(orv_status_t status, void *arg, void *)
{
    auto *d = (done_rec *)arg;
    d->status = status;
    d->calls++;
}

bool wait_for(const std::function<bool()> &cond)
{
    for (int i = 0; i < 10000 && !cond(); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return cond();
}

class KernLogService : public KernLogTest {
protected:
    /* Makes the group look as if a batch were out, or not any more; the
     * waiters resume with the group's failstop status when it goes. */
    void batch_out(orv_uint64_t group, bool out)
    {
        orv_mutex_lock(&orv_kern_log_mockup_lock);
        orv_kern_log_mockup_log_group_t *g = orv_kern_log_mockup_group_find(group);
        ASSERT_NE(nullptr, g);
        if (out) {
            g->mg_batch_current = &fake_;
        } else {
            g->mg_batch_current = nullptr;
            orv_kern_log_mockup_flush_done(g);
        }
        orv_mutex_unlock(&orv_kern_log_mockup_lock);
    }
    void failstop(orv_uint64_t group, orv_status_t status)
    {
        orv_mutex_lock(&orv_kern_log_mockup_lock);
        orv_kern_log_mockup_failstop(1, orv_kern_log_mockup_group_find(group), status);
        orv_mutex_unlock(&orv_kern_log_mockup_lock);
    }
    orv_kern_log_mockup_batch_t fake_{};
};

TEST_F(KernLogService, AfterAFailstopEveryOperationGivesItsStatusAndAWaitingFlushResumes)
{
    orv_kern_log_stream_id_t id = orv_klt_id(1);
    ASSERT_EQ(ORV_OK, open(id, "s"));
    ASSERT_EQ(ORV_OK, append(id, "a"));
    batch_out(1, true);
    done_rec d;
    orv_uint32_t w = 5;
    ASSERT_EQ(ORV_E_IN_PROGRESS, orv_kern_log_recovery_word(&id, 1, 32, &w, done_fn, &d, nullptr));
    /* A synchronous caller waits on another thread. */
    std::atomic<orv_status_t> sync_status{79};
    std::thread t([&] {
        orv_uint32_t w2 = 6;
        sync_status = orv_kern_log_recovery_word(&id, 1, 32, &w2, nullptr, nullptr, nullptr);
    });
    EXPECT_TRUE(wait_for([&] {
        orv_mutex_lock(&orv_kern_log_mockup_lock);
        orv_kern_log_mockup_log_group_t *g = orv_kern_log_mockup_group_find(1);
        bool two = g->mg_flush_waiters_head != nullptr && g->mg_flush_waiters_head->waiter_next != nullptr;
        orv_mutex_unlock(&orv_kern_log_mockup_lock);
        return two;
    }));
    orv_test_log_capture log;
    failstop(1, 13014);
    t.join();
    EXPECT_EQ(13014u, sync_status.load());
    EXPECT_TRUE(wait_for([&] { return d.calls == 1; }));
    EXPECT_EQ(13014u, d.status.load());
    EXPECT_TRUE(log.syslog_has("orv_kern_log_mockup: failstop"));

    orv_uint64_t next = 0, one = 1;
    orv_uint32_t st = 0, md = 0;
    orv_kern_log_iov_t iov = {"x", 1};
    EXPECT_EQ(13014u, append(id, "b"));
    EXPECT_EQ(13014u, orv_kern_log_delete_record(&id, 1, 1, nullptr, nullptr, nullptr));
    EXPECT_EQ(13014u, orv_kern_log_replace_record(&id, 1, &iov, nullptr, nullptr, nullptr, &one));
    EXPECT_EQ(13014u, orv_kern_log_read_next_record(&id, 0, &next, nullptr));
    EXPECT_EQ(13014u, orv_kern_log_recovery_word(&id, 1, 2, &w, nullptr, nullptr, nullptr));
    EXPECT_EQ(ORV_OK, orv_kern_log_state_get(&id, &st, &md));
    batch_out(1, false);
    /* Close still ends the stream (it answers 0, the flush fails quietly).
     * A completion wakes its caller before it puts its group reference,
     * so the group goes when the last completion is done. */
    EXPECT_EQ(ORV_OK, close(id));
    EXPECT_TRUE(wait_for([] { return orv_kern_log_mockup_group_count() == 0; }));
}

TEST_F(KernLogService, AnAsynchronousCallerThatEndsAtOnceGetsTheReturnValueOnly)
{
    orv_kern_log_stream_id_t id = orv_klt_id(1);
    ASSERT_EQ(ORV_OK, open(id, "s"));
    done_rec d;
    orv_uint64_t rid = 0;
    orv_kern_log_iov_t iov = {"a", 1};
    EXPECT_EQ(ORV_OK, orv_kern_log_append_record(&id, 1, &iov, 1, done_fn, &d, nullptr, &rid));
    EXPECT_EQ(13048u, orv_kern_log_append_record(&id, 1, &iov, 0, done_fn, &d, nullptr, &rid));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(0, d.calls.load());
    /* A close whose flush waits answers 0 at once all the same. */
    batch_out(1, true);
    EXPECT_EQ(ORV_E_IN_PROGRESS, orv_kern_log_close(&id, done_fn, &d, nullptr));
    EXPECT_TRUE(wait_for([&] { return d.calls == 1; }));
    EXPECT_EQ(ORV_OK, d.status.load());
    EXPECT_EQ(1u, orv_kern_log_mockup_group_count()); /* the close op still holds it */
    batch_out(1, false);
    EXPECT_TRUE(wait_for([&] { return orv_kern_log_mockup_group_count() == 0; }));
}

TEST_F(KernLogService, AnOperationAfterTheShutdownBeganGives13050)
{
    orv_kern_log_stream_id_t id = orv_klt_id(1);
    ASSERT_EQ(ORV_OK, open(id, "s"));
    batch_out(1, true);
    done_rec d;
    ASSERT_EQ(ORV_E_IN_PROGRESS, orv_kern_log_close(&id, done_fn, &d, nullptr));
    ASSERT_TRUE(wait_for([&] { return d.calls == 1; }));
    /* Answered: the file is the caller's again (and goes before the file
     * layer the shutdown stops). */
    orv_fileio_close(&opened_[0].file);
    opened_.clear();
    std::thread t([] { orv_kern_log_shutdown(); });
    EXPECT_TRUE(wait_for([] {
        orv_mutex_lock(&orv_kern_log_mockup_lock);
        bool stopping = orv_kern_log_mockup_live == 0;
        orv_mutex_unlock(&orv_kern_log_mockup_lock);
        return stopping;
    }));
    orv_uint64_t next = 0;
    orv_uint32_t st = 0, md = 0;
    EXPECT_EQ(13050u, append(orv_klt_id(2), "a"));
    EXPECT_EQ(13050u, orv_kern_log_read_next_record(&id, 0, &next, nullptr));
    EXPECT_EQ(13050u, orv_kern_log_state_get(&id, &st, &md));
    batch_out(1, false); /* the close ends, the shutdown goes on */
    t.join();
    EXPECT_FALSE(orv_kern_log_mockup_check_initted());
    ASSERT_EQ(ORV_OK, orv_kern_log_init()); /* for the fixture's stop */
}

TEST_F(KernLogService, ReopeningAFailedStreamStillHeldGives13045)
{
    /* A stream whose open failed while something still holds it. */
    orv_kern_log_stream_id_t id = orv_klt_id(1);
    orv_kern_log_mockup_log_group_t *g = nullptr;
    orv_kern_log_mockup_log_stream_t *s = nullptr;
    orv_mutex_lock(&orv_kern_log_mockup_lock);
    ASSERT_EQ(ORV_OK, orv_kern_log_mockup_group_get(1, &g));
    ASSERT_EQ(ORV_OK, orv_kern_log_mockup_stream_get(g, &id, ORV_TRUE, &s));
    s->ms_state = ORV_KERN_LOG_MOCKUP_FAILED;
    orv_mutex_unlock(&orv_kern_log_mockup_lock);
    EXPECT_EQ(13045u, open(id, "s"));
    orv_mutex_lock(&orv_kern_log_mockup_lock);
    orv_kern_log_mockup_stream_put(s); /* the last reference: it goes */
    orv_kern_log_mockup_group_put(g);
    orv_mutex_unlock(&orv_kern_log_mockup_lock);
    EXPECT_EQ(0u, orv_kern_log_mockup_group_count());
    EXPECT_EQ(ORV_OK, open(id, "s2"));
}

TEST_F(KernLogService, StressEightAppendersWhileAFlushRacesAFailstop)
{
    orv_kern_log_stream_id_t id = orv_klt_id(1);
    ASSERT_EQ(ORV_OK, open(id, "s", 16, 4000));
    batch_out(1, true);
    std::atomic<int> ok{0}, stopped{0}, other{0};
    std::atomic<orv_status_t> flushed{79};
    std::vector<std::thread> appenders;
    for (int t = 0; t < 8; t++)
        appenders.emplace_back([&, t] {
            for (int i = 0; i < 200; i++) {
                orv_status_t rc = append(id, std::to_string(t * 1000 + i));
                (rc == ORV_OK ? ok : rc == 13014 ? stopped : other)++;
            }
        });
    std::thread flusher([&] { flushed = append(id, "flush", nullptr, ORV_KERN_LOG_UPDATE_MIRRORED); });
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        failstop(1, 13014);
    });
    for (auto &t : appenders)
        t.join();
    stopper.join();
    flusher.join();
    EXPECT_EQ(0, other.load());
    EXPECT_EQ(1600, ok + stopped);
    /* The flush waited for the batch or met the failstop: either way 13014. */
    EXPECT_EQ(13014u, flushed.load());
    batch_out(1, false);
    orv_uint64_t ms = 0, sh = 0, mg = 0;
    orv_uint32_t n = 0;
    ASSERT_EQ(ORV_OK, orv_kern_log_mockup_debug_stream(&id, &ms, &sh, &mg, &n));
    EXPECT_GE(n, (orv_uint32_t)ok.load()); /* the flush's own record may be in core too */
    EXPECT_LE(n, (orv_uint32_t)ok.load() + 1);
}

TEST(KernLogShutdown, AShutdownWithAStreamOpenListsItAndPanics)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            orv_test_tmpdir dir;
            orv_test_log_capture log(true);
            orv_sim_kern_log_bindcache_start();
            orv_kern_log_init();
            orv_fileio_handle_t *h = nullptr;
            orv_fileio_open(dir.file("s").c_str(), ORV_FILEIO_READ_WRITE | ORV_FILEIO_CREATE, &h);
            orv_kern_log_stream_id_t id = orv_klt_id(0x42, 3);
            orv_kern_log_open(h, 20, 4, nullptr, &id, nullptr, nullptr, nullptr);
            orv_kern_log_shutdown();
        },
        "open stream .* 0x03 state=4 refcnt=0(.|\n)*shutdown with one or more groups still open");
}

} // namespace orv_kern_log_service_test
