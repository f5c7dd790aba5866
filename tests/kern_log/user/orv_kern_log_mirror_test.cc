/* Mirroring to a backup in another process (sim/kern_log's peer): batches
 * in order, the backup's checks of each batch, remote_open's comparisons,
 * a primary that adopts the backup's number, a dead backup, the last
 * shutdown with batches still queued or updates still being admitted, the
 * admission of managers only, and files that end up with the same slots. */
#include <arpa/inet.h>

#include <atomic>
#include <thread>

#include "common/orv_shutdown.h"
#include "kern_log/orv_kern_log_mockup_ops_rpc.h"
#include "rpc/api/orv_rpc_api.h"
#include "rpc/api/orv_rpc_init.h"
#include "rpc/sec/orv_sec_rpc.h"
#include "sim/kern_log/orv_sim_kern_log.h"
#include "sim/kern_log/orv_sim_kern_log_peer_proc.h"
#include "tests/kern_log/user/orv_kern_log_fixture.h"
#include "tests/support/orv_test_log.h"
#include "tests/support/orv_test_thread.h"

namespace orv_kern_log_mirror_test {

constexpr orv_uint64_t PEER_MGR = 0x0b00000000000002ull; /* the peer's default */
constexpr orv_uint64_t OUR_MGR = 0x0b00000000000001ull;

orv_net_addr_t loopback(orv_uint16_t port)
{
    orv_net_addr_t a;
    memset(&a, 0, sizeof(a));
    a.type = ORV_NET_ADDR_TYPE_IPV4;
    a.u.ipv4.addr = htonl(INADDR_LOOPBACK);
    a.u.ipv4.port = htons(port);
    return a;
}

class KernLogMirror : public KernLogTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(peer_.start(ORV_SIM_KERN_LOG_PEER_PROGRAM));
        ASSERT_EQ(ORV_OK, orv_sim_kern_log_bindcache_start());
        ASSERT_EQ(ORV_OK, orv_shutdown_list_create(0, &sl_));
        orv_uint16_t port = 0;
        ASSERT_EQ(ORV_OK, orv_sim_kern_log_manager_start(OUR_MGR, sl_, &port));
        backup_ = loopback(peer_.port());
    }
    void TearDown() override
    {
        close_all();
        orv_shutdown_list_run(sl_, 0);
        orv_sim_kern_log_manager_stop();
        orv_sim_kern_log_bindcache_stop();
        peer_.stop();
    }
    void close_all()
    {
        for (auto &o : opened_) {
            orv_uint32_t st = 0, md = 0;
            orv_kern_log_state_get(&o.id, &st, &md);
            if (st == 1)
                close(o.id);
            orv_fileio_close(&o.file);
        }
        opened_.clear();
    }
    /* Opens the backup stream (tag 1 of group g, the peer's manager id)
     * and our primary of the same id. */
    orv_status_t open_pair(orv_uint64_t g, const std::string &name, orv_uint32_t rs = 20, orv_uint32_t max = 1000)
    {
        std::string answer = peer_.command("open " + dir_.file(name + ".b") + " " + std::to_string(g) + " 1 " +
                                           std::to_string(rs) + " " + std::to_string(max));
        if (answer != "ok 0")
            return 99999;
        return open(orv_klt_id(g, 1, PEER_MGR), name, rs, max, 3, &backup_);
    }
    /* The peer's group: {mg_seqno, ms_seqno, records}. */
    std::vector<unsigned long long> group(orv_uint64_t g)
    {
        unsigned long long a = 0, b = 0, c = 0;
        std::string answer = peer_.command("group " + std::to_string(g));
        std::vector<unsigned long long> v;
        if (sscanf(answer.c_str(), "ok %llu %llu %llu", &a, &b, &c) == 3)
            v = {a, b, c};
        return v;
    }
    orv_sim_kern_log_peer_proc peer_;
    orv_shutdown_list_t *sl_ = nullptr;
    orv_net_addr_t backup_;
};

TEST_F(KernLogMirror, UpdatesReachTheBackupAndTheFilesHoldTheSameSlots)
{
    orv_kern_log_stream_id_t id = orv_klt_id(5, 1, PEER_MGR);
    ASSERT_EQ(ORV_OK, open_pair(5, "s"));
    for (int i = 0; i < 20; i++)
        ASSERT_EQ(ORV_OK, append(id, "rec" + std::to_string(i)));
    ASSERT_EQ(ORV_OK, orv_kern_log_delete_record(&id, 3, 1, nullptr, nullptr, nullptr));
    orv_kern_log_iov_t iov = {"replaced", 8};
    orv_uint64_t seven = 7;
    ASSERT_EQ(ORV_OK, orv_kern_log_replace_record(&id, 1, &iov, nullptr, nullptr, nullptr, &seven));
    orv_uint32_t w = 0x55;
    ASSERT_EQ(ORV_OK, orv_kern_log_recovery_word(&id, 1, 32, &w, nullptr, nullptr, nullptr));
    /* A mirrored append returns once the backup applied it. */
    ASSERT_EQ(ORV_OK, append(id, "last", nullptr, ORV_KERN_LOG_UPDATE_MIRRORED));
    auto g = group(5);
    ASSERT_EQ(3u, g.size());
    EXPECT_EQ(24u, g[1]); /* 20 appends, a delete, a replace, the word, an append */
    EXPECT_EQ(20u, g[2]); /* 21 appends, one delete */
    close_all();
    ASSERT_EQ("ok 0", peer_.command("close 5 1"));
    EXPECT_EQ(orv_klt_file_bytes(dir_.file("s")), orv_klt_file_bytes(dir_.file("s.b")));
}

TEST_F(KernLogMirror, The257thUpdateGoesInASecondBatch)
{
    orv_kern_log_stream_id_t id = orv_klt_id(6, 1, PEER_MGR);
    ASSERT_EQ(ORV_OK, open_pair(6, "s"));
    for (int i = 0; i < 300; i++)
        ASSERT_EQ(ORV_OK, append(id, std::to_string(i)));
    ASSERT_EQ(ORV_OK, append(id, "flush", nullptr, ORV_KERN_LOG_UPDATE_MIRRORED));
    auto g = group(6);
    ASSERT_EQ(3u, g.size());
    EXPECT_GE(g[0], 2u); /* at least two batches */
    EXPECT_EQ(301u, g[1]);
    EXPECT_EQ(301u, g[2]);
    close_all();
    ASSERT_EQ("ok 0", peer_.command("close 6 1"));
    EXPECT_EQ(orv_klt_file_bytes(dir_.file("s")), orv_klt_file_bytes(dir_.file("s.b")));
}

TEST_F(KernLogMirror, RemoteOpenComparesAndAPrimaryAdoptsTheBackupsNumber)
{
    /* One record more on the backup. */
    ASSERT_EQ("ok 0", peer_.command("open " + dir_.file("a.b") + " 7 1 20 16"));
    ASSERT_EQ("ok 0", peer_.command("append 7 1 extra"));
    orv_test_log_capture log;
    EXPECT_EQ(13005u, open(orv_klt_id(7, 1, PEER_MGR), "a", 20, 16, 3, &backup_));
    /* A closed backup stream. */
    EXPECT_EQ(13011u, open(orv_klt_id(8, 1, PEER_MGR), "b", 20, 16, 3, &backup_));
    /* The backup's group number is taken over at open. */
    orv_kern_log_stream_id_t id = orv_klt_id(9, 1, PEER_MGR);
    ASSERT_EQ(ORV_OK, open_pair(9, "c"));
    ASSERT_EQ(ORV_OK, append(id, "x", nullptr, ORV_KERN_LOG_UPDATE_MIRRORED));
    orv_uint64_t ms = 0, sh = 0, mg = 0;
    orv_uint32_t n = 0;
    ASSERT_EQ(ORV_OK, orv_kern_log_mockup_debug_stream(&id, &ms, &sh, &mg, &n));
    EXPECT_EQ(group(9)[0], mg);
    EXPECT_EQ(1u, mg);
    /* Another stream of that primary group with another peer. */
    orv_net_addr_t elsewhere = loopback((orv_uint16_t)(peer_.port() + 1));
    EXPECT_EQ(13013u, open(orv_klt_id(9, 2, PEER_MGR), "d", 20, 1000, 3, &elsewhere));
}

TEST_F(KernLogMirror, AKilledBackupFailstopsThePrimary)
{
    orv_kern_log_stream_id_t id = orv_klt_id(10, 1, PEER_MGR);
    ASSERT_EQ(ORV_OK, open_pair(10, "s"));
    ASSERT_EQ(ORV_OK, append(id, "a", nullptr, ORV_KERN_LOG_UPDATE_MIRRORED));
    peer_.kill();
    orv_test_log_capture log;
    /* Refused connections are tried again until the call's deadline. */
    const orv_timespec_t second = {1, 0};
    orv_kern_log_mockup_client_set_rpc_timeout(&second);
    EXPECT_EQ(13014u, append(id, "b", nullptr, ORV_KERN_LOG_UPDATE_MIRRORED));
    orv_uint64_t next = 0;
    EXPECT_EQ(13014u, orv_kern_log_read_next_record(&id, 0, &next, nullptr));
}

/* The last shutdown racing mirrored updates, built step by step with the
 * mock-up's test hook: a sender held with its batch taken, ops held once
 * admitted. Every hold is bounded and the teardown lets all of them go, so
 * a failing case ends instead of hanging the fixture's stop. */
constexpr int HOLD_S = 60;

struct holds {
    std::atomic<bool> batch{false}; /* hold senders at their call */
    std::atomic<int> batches_out{0};
    std::atomic<bool> ops{false}; /* hold admitted appends and closes */
    std::atomic<bool> append_admitted{false}, close_admitted{false}, append_done{false};
    std::atomic<bool> not_live{false};
    std::atomic<bool> release{false}; /* everything goes */
};
holds *hold_now;

bool held_until(const std::atomic<bool> &flag)
{
    return orv_test_wait_until([&] { return flag.load() || hold_now->release.load(); }, HOLD_S);
}

void hold_hook(orv_uint32_t point, orv_uint64_t val)
{
    holds &h = *hold_now;
    if (point == ORV_KERN_LOG_MOCKUP_HOOK_NOT_LIVE) {
        h.not_live = true;
    } else if (point == ORV_KERN_LOG_MOCKUP_HOOK_BATCH_OUT && h.batch) {
        h.batches_out++;
        held_until(h.release);
    } else if (point == ORV_KERN_LOG_MOCKUP_HOOK_ADMITTED && h.ops && val == ORV_KLM_EV_APPEND_RECORD_BEGIN) {
        h.append_admitted = true;
        held_until(h.not_live); /* the append goes on once the module is not live */
    } else if (point == ORV_KERN_LOG_MOCKUP_HOOK_ADMITTED && h.ops && val == ORV_KLM_EV_CLOSE_BEGIN) {
        h.close_admitted = true;
        held_until(h.append_done); /* the close follows the append */
    }
}

class KernLogShutdownRace : public KernLogMirror {
protected:
    void SetUp() override
    {
        h_ = std::make_unique<holds>();
        hold_now = h_.get();
        orv_kern_log_mockup_test_hook = hold_hook;
        KernLogMirror::SetUp();
    }
    void TearDown() override
    {
        h_->release = true;
        KernLogMirror::TearDown();
        orv_kern_log_mockup_test_hook = nullptr;
        hold_now = nullptr;
        h_.reset();
    }
    /* The manager's bindings go first, as at the fixture's stop; then the
     * last use of the kernel log ends on a thread of its own. */
    orv_test_thread last_shutdown()
    {
        orv_shutdown_list_run(sl_, 0);
        EXPECT_EQ(ORV_OK, orv_shutdown_list_create(0, &sl_));
        return orv_test_thread([] { orv_kern_log_shutdown(); });
    }
    /* After the last shutdown: the peer's stream closed, a use for the
     * fixture's stop, our files closed. */
    void restart(orv_uint64_t g)
    {
        EXPECT_EQ("ok 0", peer_.command("close " + std::to_string(g) + " 1"));
        EXPECT_EQ(ORV_OK, orv_kern_log_init());
        close_all();
    }
    std::unique_ptr<holds> h_;
};

/* A close whose flush waits on the batch out when the last shutdown
 * begins: the sender stops at the answer, and what is queued behind it
 * never reaches the backup. That flush fails with 13014 (logged by the
 * close, whose caller was answered); with nothing queued behind the batch
 * the flush is whole and ends with 0. */
TEST_F(KernLogShutdownRace, AFlushLeftWithBatchesQueuedAtTheLastShutdownFails)
{
    const struct {
        bool queued_behind;
        bool warned;
    } cases[] = {{true, true}, {false, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.queued_behind ? "an update queued behind the batch out" : "nothing queued behind");
        TearDown();
        SetUp();
        orv_kern_log_stream_id_t id = orv_klt_id(11, 1, PEER_MGR);
        ASSERT_EQ(ORV_OK, open_pair(11, c.queued_behind ? "q" : "n"));
        h_->batch = true;
        ASSERT_EQ(ORV_OK, append(id, "a"));
        ASSERT_TRUE(orv_test_wait_until([&] { return h_->batches_out.load() == 1; }, HOLD_S));
        if (c.queued_behind) {
            ASSERT_EQ(ORV_OK, append(id, "b")); /* a second batch */
        }
        ASSERT_EQ(ORV_OK, close(id));
        orv_test_log_capture log;
        orv_test_thread t = last_shutdown();
        EXPECT_TRUE(held_until(h_->not_live));
        h_->release = true; /* batch 1 goes out and is answered */
        orv_test_run_bounded("the last shutdown", [&] { t.join(); }, 2 * HOLD_S);
        EXPECT_EQ(c.warned, log.syslog_has("could not flush: 0x32d6 (kern_log: failed to transmit updates to the backup)"));
        EXPECT_EQ(c.warned, log.syslog_has("could not flush:"));
        auto g = group(11);
        ASSERT_EQ(3u, g.size());
        EXPECT_EQ(1u, g[2]); /* "a" only */
        restart(11);
    }
}

/* An append admitted just before the last shutdown marks the module not
 * live, and a close behind it: the append's update is queued when no
 * sender may start any more. A flush of it fails with 13014 at once (the
 * mirrored append's, the close's), and the shutdown ends. */
TEST_F(KernLogShutdownRace, UpdatesAdmittedAsTheLastShutdownBeginsFailTheirFlush)
{
    const struct {
        orv_uint32_t mode;
        orv_status_t append_status;
    } cases[] = {{ORV_KERN_LOG_UPDATE_MIRRORED, 13014}, {ORV_KERN_LOG_UPDATE_LOCAL, ORV_OK}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mode == ORV_KERN_LOG_UPDATE_MIRRORED ? "a mirrored append" : "a local append");
        TearDown();
        SetUp();
        orv_kern_log_stream_id_t id = orv_klt_id(12, 1, PEER_MGR);
        ASSERT_EQ(ORV_OK, open_pair(12, c.mode == ORV_KERN_LOG_UPDATE_MIRRORED ? "m" : "l"));
        ASSERT_EQ(ORV_OK, append(id, "a", nullptr, ORV_KERN_LOG_UPDATE_MIRRORED));
        h_->ops = true;
        std::atomic<orv_status_t> append_rc{79}, close_rc{79};
        orv_test_thread a([&] {
            append_rc = append(id, "b", nullptr, c.mode);
            h_->append_done = true;
        });
        orv_test_thread b([&] { close_rc = close(id); });
        EXPECT_TRUE(held_until(h_->append_admitted));
        EXPECT_TRUE(held_until(h_->close_admitted));
        orv_test_log_capture log;
        orv_test_thread t = last_shutdown();
        orv_test_run_bounded("the admitted append", [&] { a.join(); }, 2 * HOLD_S);
        orv_test_run_bounded("the admitted close", [&] { b.join(); }, 2 * HOLD_S);
        orv_test_run_bounded("the last shutdown", [&] { t.join(); }, 2 * HOLD_S);
        EXPECT_EQ(c.append_status, append_rc.load());
        EXPECT_EQ(ORV_OK, close_rc.load());
        EXPECT_TRUE(log.syslog_has("could not flush: 0x32d6 (kern_log: failed to transmit updates to the backup)"));
        auto g = group(12);
        ASSERT_EQ(3u, g.size());
        EXPECT_EQ(1u, g[2]); /* "a" only */
        restart(12);
    }
}

/* Batches written by hand, sent straight to the peer's binding. */
class KernLogBackupChecks : public KernLogMirror {
protected:
    void SetUp() override
    {
        KernLogMirror::SetUp();
        ASSERT_EQ("ok 0", peer_.command("open " + dir_.file("b") + " 20 1 8 16"));
        ASSERT_EQ(ORV_OK, orv_rpc_init_subsys(ORV_RPC_NATIVE_SUBSYSTEM, nullptr, &sys_));
        orv_net_addr_list_t one = {backup_, nullptr};
        orv_rpc_address_t addr = {0, &one};
        ASSERT_EQ(ORV_OK, orv_rpc_cl_bind(sys_, &addr, 0, nullptr, nullptr, nullptr, &b_));
        ASSERT_EQ(ORV_OK, orv_rpc_opset_kern_log_mockup_registration(sys_, b_));
        ASSERT_EQ(ORV_OK, orv_sim_kern_log_manager_creds(OUR_MGR, &creds_));
    }
    void TearDown() override
    {
        if (b_ != nullptr)
            orv_rpc_binding_release(b_);
        if (sys_ != nullptr)
            orv_rpc_shutdown_subsys(sys_);
        if (creds_ != nullptr)
            orv_sec_release_creds(creds_);
        KernLogMirror::TearDown();
    }
    /* remote_batch of group 20 with one update; the call's status, the
     * backup's in *st. */
    orv_status_t batch(orv_uint64_t seqno, orv_uint32_t sec, orv_uint32_t type, orv_uint64_t op_seqno,
                       orv_uint32_t len, orv_status_t *st, orv_sec_creds_t *creds = nullptr)
    {
        std::vector<orv_uint8_t> data(len, 'd');
        orv_kern_log_mockup_rpc_op_t op = {type, {PEER_MGR, 20, 1, 0}, op_seqno, 1, {len, data.data()}};
        orv_kern_log_mockup_remote_batch_args_t a = {20, seqno, {sec, 0}, {1, &op}};
        orv_kern_log_mockup_remote_batch_res_t r = {79};
        orv_status_t rc = orv_kern_log_mockup_remote_batch_rpc_v1_stub_core(
            b_, nullptr, 0, 0, 0, nullptr, creds != nullptr ? creds : creds_, 0, nullptr, nullptr, nullptr, nullptr, &a,
            &r, nullptr);
        *st = r.status;
        return rc;
    }
    orv_rpc_sys_t *sys_ = nullptr;
    orv_rpc_binding_t *b_ = nullptr;
    orv_sec_creds_t *creds_ = nullptr;
};

TEST_F(KernLogBackupChecks, RepeatsAndGapsAreCheckedAgainstTheGroupsNumber)
{
    orv_status_t st = 0;
    ASSERT_EQ(ORV_OK, batch(1, 100, 1, 1, 8, &st));
    EXPECT_EQ(ORV_OK, st);
    /* The same batch again: the same time is no change, another is 13030. */
    ASSERT_EQ(ORV_OK, batch(1, 100, 1, 1, 8, &st));
    EXPECT_EQ(ORV_OK, st);
    EXPECT_EQ(1u, group(20)[2]);
    ASSERT_EQ(ORV_OK, batch(1, 101, 1, 1, 8, &st));
    EXPECT_EQ(13030u, st);
    /* That failstopped the backup group: every later batch gets it. */
    ASSERT_EQ(ORV_OK, batch(2, 102, 1, 2, 8, &st));
    EXPECT_EQ(13030u, st);
    EXPECT_EQ("ok 13030", peer_.command("failstopped 20 1"));
}

TEST_F(KernLogBackupChecks, ABatchTwoAheadFailstopsTheBackup)
{
    orv_status_t st = 0;
    ASSERT_EQ(ORV_OK, batch(2, 100, 1, 1, 8, &st));
    EXPECT_EQ(13010u, st);
    EXPECT_EQ("ok 13010", peer_.command("failstopped 20 1"));
}

TEST_F(KernLogBackupChecks, BadBatchesAreProtocolErrors)
{
    const struct {
        const char *what;
        orv_uint32_t sec, type;
        orv_uint64_t op_seqno;
    } cases[] = {
        {"time 0", 0, 1, 1},
        {"update type 5", 100, 5, 1},
        {"a replace of a record the backup lacks", 100, 2, 1},
        {"a delete of a record the backup lacks", 100, 3, 1},
    };
    for (const auto &c : cases) {
        TearDown();
        SetUp();
        orv_status_t st = 0;
        ASSERT_EQ(ORV_OK, batch(1, c.sec, c.type, c.op_seqno, 0, &st)) << c.what;
        EXPECT_EQ(13040u, st) << c.what;
        if (c.sec != 0) {
            EXPECT_EQ("ok 13040", peer_.command("failstopped 20 1")) << c.what;
        }
    }
}

TEST_F(KernLogBackupChecks, AnUpdateOfMoreThan4096BytesCannotBeSent)
{
    orv_status_t st = 0;
    orv_test_log_capture log;
    EXPECT_EQ(2030u, batch(1, 100, 1, 1, 4097, &st));
}

TEST_F(KernLogBackupChecks, OnlyAVerifiedManagerIsAdmitted)
{
    orv_sec_package_t *package = nullptr;
    ASSERT_EQ(ORV_OK, orv_sec_get_package_by_prot(ORV_SEC_PROT_LOOPBACK, &package));
    orv_identity_t who = {};
    who.type = ORV_IDENTITY_TYPE_UID;
    who.u.uid = 0;
    orv_sec_creds_t *root = nullptr;
    ASSERT_EQ(ORV_OK, orv_sec_get_creds(package, &who, nullptr, &root));
    orv_status_t st = 79;
    EXPECT_EQ(10003u, batch(1, 100, 1, 1, 8, &st, root));
    EXPECT_EQ(0u, group(20)[2]); /* nothing applied */
    orv_sec_release_creds(root);
    ASSERT_EQ(ORV_OK, batch(1, 100, 1, 1, 8, &st));
    EXPECT_EQ(ORV_OK, st);
}

} // namespace orv_kern_log_mirror_test
