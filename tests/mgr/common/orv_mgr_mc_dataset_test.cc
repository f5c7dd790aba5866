/* The controller's dataset operations over its RPC service: enumerating
 * the fault-tolerance root, create and delete through a manager type with
 * a running unit stopped first, and offline receive kept to realm
 * managers and controllers writing plain names in the dataset's directory. */
#include <string>
#include <sys/stat.h>
#include <vector>

#include "mgr/common/orv_mgr_ft.h"
#include "mgr/common/orv_mgr_mc_dataset.h"
#include "sim/kern_log/orv_sim_kern_log.h"
#include "tests/mgr/common/orv_mgr_mc_svr_fixture.h"
#include "tests/support/orv_test_log.h"
#include "tests/support/orv_test_tmpdir.h"

namespace {

using orv_test_mgr::MC_ID;

/* What the test type's dataset members saw and answer. */
struct dataset_knobs {
    // Compared with 0 to show that a request was refused before it reached the type.
    int creates = 0;
    int deletes = 0;
    // The id of the last request of either kind: the delete member stores here as well.
    orv_mgr_id_t created = 0;
    // Returned by both members, so a test sets it to make the type's part of an operation fail.
    orv_status_t answer = ORV_OK;
};
// Shared by the member functions below, which get no context of their own, and reset in SetUp.
dataset_knobs dk;

// The create member is handed a pointer to the id itself, unlike the delete member, which gets the
// whole request and has to take the id out of it.
orv_status_t test_dataset_create(void *mgr_id, void *, void *)
{
    dk.creates++;
    dk.created = *static_cast<orv_mgr_id_t *>(mgr_id);
    return dk.answer;
}
orv_status_t test_dataset_delete(void *req)
{
    dk.deletes++;
    dk.created = orv_mgr_mc_req_dataset_delete(static_cast<orv_mgr_mc_req_t *>(req))->mgr_id;
    return dk.answer;
}

// False for any failure of stat, not only for a missing path.
bool exists(const std::string &path)
{
    struct stat sb;
    return stat(path.c_str(), &sb) == 0;
}

/* The test type's one dataset log, its maximum at the reply-cache entry
 * count of the log sizing. */
orv_mgr_dataset_log_t test_logs[] = {
    {"t", 16, offsetof(orv_rm_realm_log_sizing_effective_t, fm_reply_cache_txn_log_entry_size), 6099},
};

// Gives each test a fault-tolerance root of its own and one helper per RPC. A helper folds two
// results into one status: the call's own if the call failed, otherwise the one in the reply.
class MgrMcDataset : public orv_test_mgr::mc_service {
protected:
    orv_test_tmpdir ft;
    // A directory below the temporary one that nobody has created yet, so a test begins without
    // any root. It is built from ft and has to be declared after it.
    std::string root = ft.path() + "/ft";

    void SetUp() override
    {
        /* The kernel log under the manager logs starts the realm-manager
         * client itself: it gets the stand-ins' one-realm bind cache. */
        rm_client_start = orv_sim_kern_log_rm_client_start;
        mc_service::SetUp();
        dk = {};
        // Set before the logs are started and before a test asks for a path, since dir_of() and
        // the operations all work under this root.
        orv_mgr_ft_root_dir_set(root.c_str());
        /* The tests hold a use of the manager logs, as a running unit would. */
        ASSERT_EQ(ORV_OK, orv_mgr_log_init(nullptr));
        // Reached only if the logs started: the assertion above leaves SetUp early, and TearDown,
        // which still runs, then does not end a use that was never taken.
        logs = true;
    }
    bool logs = false;
    void TearDown() override
    {
        // Gives up the tests' use of the logs before the service they run on is taken down.
        if (logs)
            orv_mgr_log_shutdown();
        mc_service::TearDown();
        orv_mgr_ft_root_dir_set("");
    }
    static void register_dataset_type(orv_mgr_type_t type)
    {
        orv_mgr_type_ops_t ops = {};
        ops.mgr_op_init = orv_test_mgr::test_init;
        ops.mgr_op_create = orv_test_mgr::test_create;
        ops.mgr_op_dataset_create = test_dataset_create;
        ops.mgr_op_dataset_delete = test_dataset_delete;
        // The table is static because the registered type goes on pointing at it after this
        // function has returned. Its count has to match the one on the next line.
        ops.dataset_logs = test_logs;
        ops.dataset_log_count = 1;
        ASSERT_EQ(orv_mgr_ops_register(type, &ops), ORV_OK);
    }
    // Yields the path with no slash at its end, so callers add "/a.log" for a file inside it or
    // ".log" for one beside it.
    static std::string dir_of(orv_mgr_id_t id)
    {
        char buf[ORV_MGR_FT_PATH_MAX];
        EXPECT_EQ(ORV_OK, orv_mgr_ft_dir_name(ORV_MGR_FT_KIND_LOG, id, buf, sizeof(buf)));
        return buf;
    }
    // The smallest dataset the tests need, a directory with one file of three bytes. It is no
    // manager log, so tests that open or size logs use log_of() instead.
    static void make_dataset(orv_mgr_id_t id)
    {
        std::string d = dir_of(id);
        ASSERT_EQ(ORV_OK, orv_fileio_mkpath(d.c_str(), ORV_FALSE));
        ASSERT_EQ(ORV_OK, orv_fileio_write_data((d + "/a.log").c_str(), 0, 3, "abc"));
    }

    // Leaves ids untouched when the call itself fails. Otherwise the list is replaced, also by an
    // empty one.
    orv_status_t enumerate(std::vector<orv_mgr_id_t> *ids)
    {
        orv_mc_dataset_enumerate_rpc_args_v1_t a = {MC_ID};
        auto r = marked<orv_mc_dataset_enumerate_rpc_res_v1_t>();
        orv_status_t rc = call(orv_mc_dataset_enumerate_rpc_v1_stub_core, a, &r);
        if (rc != ORV_OK)
            return rc;
        // The reply owns the array, so the ids are copied out before the reply is freed.
        ids->assign(r.mgr_ids.data, r.mgr_ids.data + r.mgr_ids.size);
        orv_mc_dataset_enumerate_rpc_res_v1_t_free(&r);
        return r.status;
    }
    orv_status_t create_ds(orv_mgr_id_t id)
    {
        orv_mc_dataset_create_rpc_args_v1_t a = {};
        a.mc_id = MC_ID;
        a.mgr_id = id;
        auto r = marked<orv_mc_dataset_create_rpc_res_v1_t>();
        orv_status_t rc = call(orv_mc_dataset_create_rpc_v1_stub_core, a, &r);
        return rc != ORV_OK ? rc : r.status;
    }
    orv_status_t delete_ds(orv_mgr_id_t id, orv_uint32_t flags)
    {
        orv_mc_dataset_delete_rpc_args_v1_t a = {MC_ID, id, flags};
        auto r = marked<orv_mc_dataset_delete_rpc_res_v1_t>();
        orv_status_t rc = call(orv_mc_dataset_delete_rpc_v1_stub_core, a, &r);
        return rc != ORV_OK ? rc : r.status;
    }
    // max lands in the sizing field whose offset test_logs names, which makes it the new maximum
    // of log "t". The current client mode is fixed at 1, while the one asked for comes from the
    // test.
    orv_status_t check_resize(orv_mgr_id_t id, orv_uint32_t clientmode, orv_uint64_t max)
    {
        orv_mc_dataset_check_resize_rpc_args_v1_t a = {};
        a.mc_id = MC_ID;
        a.mgr_id = id;
        a.log_sizing_effective.realm_log_sizing = 1;
        a.log_sizing_effective.realm_clientmode = clientmode;
        a.log_sizing_effective.fm_reply_cache_txn_log_entry_size = max;
        a.mem_sizing.realm_clientmode_current = 1;
        auto r = marked<orv_mc_dataset_check_resize_rpc_res_v1_t>();
        orv_status_t rc = call(orv_mc_dataset_check_resize_rpc_v1_stub_core, a, &r);
        return rc != ORV_OK ? rc : r.status;
    }
    /* Log "t" of id holding n data records, closed. */
    static void log_of(orv_mgr_id_t id, int n)
    {
        // Created and opened with the same sizes, 16 and 4000, which the tests repeat when they
        // open the log themselves.
        ASSERT_EQ(ORV_OK, orv_mgr_log_create(id, "t", 16, 4000, 0, 1));
        orv_mgr_log_open_result_t r;
        ASSERT_EQ(ORV_OK, orv_mgr_log_open(0, nullptr, id, "t", 16, 4000, nullptr, nullptr, nullptr, &r));
        for (int i = 0; i < n; i++) {
            orv_mgr_log_write_result_t w;
            ASSERT_EQ(ORV_OK, orv_mgr_log_write(r.log_hndl, ORV_MGR_LOG_WRITE_F_NO_CONFIRMATION, "r", 1, nullptr, 0,
                                                nullptr, nullptr, nullptr, &w));
        }
        // The log has to be closed here: the resize check opens it itself, and an open log makes a
        // send fail.
        ASSERT_EQ(ORV_OK, orv_mgr_log_close(r.log_hndl));
    }
    // dest is the controller to receive the dataset; the request itself goes to the controller
    // under test.
    orv_status_t send(orv_mgr_id_t dest, orv_mgr_id_t id)
    {
        orv_mc_dataset_offline_send_rpc_args_v1_t a = {};
        a.mc_id = MC_ID;
        a.peer_mc_id = dest;
        a.mgr_id = id;
        a.mem_sizing.realm_clientmode_current = 1;
        auto r = marked<orv_mc_dataset_offline_send_rpc_res_v1_t>();
        orv_status_t rc = call(orv_mc_dataset_offline_send_rpc_v1_stub_core, a, &r);
        return rc != ORV_OK ? rc : r.status;
    }
    orv_status_t rcv(orv_mgr_id_t id, const std::string &name, orv_uint32_t offset, const std::string &data)
    {
        orv_mc_dataset_offline_rcv_rpc_args_v1_t a = {};
        a.mc_id = MC_ID;
        a.mgr_id = id;
        // A name shorter than the array is ended by the zeros of the cleared arguments. One that
        // fills it has no terminator, which the case of 512 characters relies on.
        memcpy(a.file_name, name.data(), std::min(name.size(), sizeof(a.file_name)));
        a.offset = offset;
        a.data.size = (orv_rpc_arrdim_t)data.size();
        // Points into the caller's string without a copy, which is enough because the string
        // outlives the call.
        a.data.data = (orv_byte_t *)data.data();
        a.mem_sizing.realm_clientmode_current = 1;
        auto r = marked<orv_mc_dataset_offline_rcv_rpc_res_v1_t>();
        orv_status_t rc = call(orv_mc_dataset_offline_rcv_rpc_v1_stub_core, a, &r);
        return rc != ORV_OK ? rc : r.status;
    }
};

TEST_F(MgrMcDataset, EnumerateListsDirectoriesNamedAfterIds)
{
    // Starts with an id in it, so the empty result shows that the list was replaced and not merely
    // left alone.
    std::vector<orv_mgr_id_t> ids = {1};
    EXPECT_EQ(ORV_OK, enumerate(&ids)); /* no root at all */
    EXPECT_TRUE(ids.empty());

    make_dataset(id_of(5, 1));
    // A file beside the dataset, named after it, and below a directory whose name is no id: both
    // lie in the root and neither may be listed.
    ASSERT_EQ(ORV_OK, orv_fileio_write_data((dir_of(id_of(5, 1)) + ".log").c_str(), 0, 1, "x"));
    ASSERT_EQ(ORV_OK, orv_fileio_mkpath((root + "/orvdhcp").c_str(), ORV_FALSE));
    EXPECT_EQ(ORV_OK, enumerate(&ids));
    EXPECT_EQ(std::vector<orv_mgr_id_t>{id_of(5, 1)}, ids);

    /* Nine datasets outgrow the first eight ids of the list. */
    for (orv_uint64_t n = 2; n <= 9; n++)
        make_dataset(id_of(5, n));
    EXPECT_EQ(ORV_OK, enumerate(&ids));
    // The order of a directory listing is not fixed, so the ids are sorted before they are
    // compared one by one.
    std::sort(ids.begin(), ids.end());
    // Has to stop the test on a wrong count, since the loop below indexes nine elements.
    ASSERT_EQ(9u, ids.size());
    for (orv_uint64_t n = 1; n <= 9; n++)
        EXPECT_EQ(id_of(5, n), ids[n - 1]);
}

TEST_F(MgrMcDataset, EveryDatasetOperationIsKeptToTheRealmManager)
{
    // With the type registered and the dataset in place, the requester's identity is the one thing
    // left to refuse.
    register_dataset_type(5);
    make_dataset(id_of(5, 1));
    std::vector<orv_mgr_id_t> ids;
    // Two separate refusals: a user is not a manager at all, and a manager of type 5 is one but
    // not the realm manager.
    struct {
        orv_identity_t who;
        orv_status_t answer;
    } cases[] = {{user(0), ORV_E_MC_REQUESTOR_NOT_MGR}, {manager(id_of(5, 7)), ORV_E_MC_REQUESTOR_NOT_RM}};
    for (const auto &c : cases) {
        as(c.who);
        EXPECT_EQ(c.answer, enumerate(&ids));
        EXPECT_EQ(c.answer, create_ds(id_of(5, 1)));
        EXPECT_EQ(c.answer, delete_ds(id_of(5, 1), 0));
    }
    // Neither member ran and the directory is still there, so the refusal comes before any work on
    // the dataset.
    EXPECT_EQ(0, dk.creates + dk.deletes);
    EXPECT_TRUE(exists(dir_of(id_of(5, 1))));
}

TEST_F(MgrMcDataset, DeleteClearsTheDirectoryUnlessTheTypeAloneIsAsked)
{
    register_dataset_type(5);
    make_dataset(id_of(5, 1));
    // An arbitrary failure, to tell the type's own answer from that of the directory clearing.
    dk.answer = 6010;
    orv_test_log_capture log;
    // With this flag the type's member is the whole operation: its failure is the answer and the
    // directory stays.
    EXPECT_EQ((orv_status_t)6010, delete_ds(id_of(5, 1), ORV_MGR_MC_DATASET_DELETE_FS_ONLY));
    EXPECT_TRUE(exists(dir_of(id_of(5, 1))));
    EXPECT_TRUE(log.syslog_has("fs_only mgr_op_dataset_delete failed"));

    /* Without fs_only the failure only warns: the clear's status answers. */
    EXPECT_EQ(ORV_OK, delete_ds(id_of(5, 1), 0));
    EXPECT_FALSE(exists(dir_of(id_of(5, 1))));
    EXPECT_TRUE(log.syslog_has("will attempt clear_dir"));
    // The member ran in both requests, so the clearing of the directory comes on top of it and
    // does not replace it.
    EXPECT_EQ(2, dk.deletes);
    EXPECT_EQ(id_of(5, 1), dk.created);
}

TEST_F(MgrMcDataset, CreateStopsARunningUnitFirst)
{
    register_dataset_type(5);
    ASSERT_EQ(ORV_OK, create(id_of(5, 1), 1));
    orv_test_log_capture log;
    EXPECT_EQ(ORV_OK, create_ds(id_of(5, 1)));
    EXPECT_TRUE(log.syslog_has("received dataset_create for outstanding mgr_unit"));
    EXPECT_TRUE(log.syslog_has("dataset_create auto-stop for"));
    EXPECT_EQ(1, dk.creates);
    EXPECT_EQ(id_of(5, 1), dk.created);
    // The unit is gone once the create has answered, so the type's member did its work on a
    // dataset that no unit was using.
    EXPECT_EQ(nullptr, find(id_of(5, 1)));
}

TEST_F(MgrMcDataset, TypesWithoutDatasetMembers)
{
    /* Only the controller's own type is registered. */
    make_dataset(id_of(5, 1));
    // Two situations are told apart here. Type 5 is not registered, so the request is refused;
    // type 11 is registered without dataset members, so the request succeeds and does nothing.
    EXPECT_EQ(ORV_E_MGR_TYPE_NOT_SUPPORTED, create_ds(id_of(5, 1)));
    EXPECT_EQ(ORV_E_MGR_TYPE_NOT_SUPPORTED, delete_ds(id_of(5, 1), 0));
    EXPECT_TRUE(exists(dir_of(id_of(5, 1))));
    make_dataset(id_of(11, 3));
    EXPECT_EQ(ORV_OK, create_ds(id_of(11, 3)));
    EXPECT_EQ(ORV_OK, delete_ds(id_of(11, 3), 0));
    // Even a delete that answers ORV_OK leaves the directory when the type has no dataset members.
    EXPECT_TRUE(exists(dir_of(id_of(11, 3))));
}

TEST_F(MgrMcDataset, TheControllerIsNotAutoStoppedByItsOwnRequest)
{
    call_secs = 10; /* bounds the call should a reply never come */
    orv_test_log_capture log;
    /* Its type has no dataset members: both answer 0 with it running. */
    EXPECT_EQ(ORV_OK, create_ds(MC_ID));
    EXPECT_EQ(ORV_OK, delete_ds(MC_ID, 0));
    EXPECT_TRUE(log.syslog_has("auto-stop for 0x0b00000000000009(MCTRL) complete: 0x219d"));
    // Asserted, since the next line reads the state of the unit that was found.
    ASSERT_NE(nullptr, find(MC_ID));
    EXPECT_EQ(ORV_MGR_UNIT_STATE_RUN, state_of(find(MC_ID)));
}

TEST_F(MgrMcDataset, CheckResizeHoldsEachLogToItsNewMaximum)
{
    register_dataset_type(5);
    log_of(id_of(5, 1), 2000);
    orv_test_log_capture log;
    // A requested client mode of 0 is refused before any log is looked at.
    EXPECT_EQ(ORV_E_MC_INVALID_CLIENTMODE, check_resize(id_of(5, 1), 0, 1000));
    EXPECT_EQ((orv_status_t)6099, check_resize(id_of(5, 1), 1, 1000));
    /* Too many records to open with the new maximum: the entry's status. */
    EXPECT_TRUE(log.syslog_has("too big to open"));
    EXPECT_TRUE(log.syslog_has("dataset_check_resize 0x0500000000000001(PM) failed"));
    // The log holds 2000 records: a maximum of 1000 is too small to open it, while one equal to
    // the number of records still passes.
    EXPECT_EQ(ORV_OK, check_resize(id_of(5, 1), 1, 2000));
    /* A dataset without the log cannot be sized: the size check's status. */
    EXPECT_EQ(ORV_E_NOT_FOUND, check_resize(id_of(5, 2), 1, 1000));
    /* Only the controller's type is registered for type 6. */
    EXPECT_EQ(ORV_E_MGR_TYPE_NOT_SUPPORTED, check_resize(id_of(6, 1), 1, 1000));
    EXPECT_TRUE(log.syslog_has("dataset_check_resize cannot get mgr_ops for"));
    as(manager(id_of(5, 7)));
    // The same request that failed on its size above now fails on the requester, so the identity
    // is checked first.
    EXPECT_EQ(ORV_E_MC_REQUESTOR_NOT_RM, check_resize(id_of(5, 1), 1, 1000));
}

TEST_F(MgrMcDataset, SendRefusesBeforeTouchingAnyFile)
{
    const orv_mgr_id_t other_mc = id_of(11, 4);
    // Has to come before log_of(), as it covers a dataset that does not exist yet.
    EXPECT_EQ(ORV_OK, send(other_mc, id_of(5, 1))); /* no dataset: nothing to send */
    log_of(id_of(5, 1), 3);
    orv_test_log_capture log;
    // The destination is the very controller that is asked to send.
    EXPECT_EQ((orv_status_t)8616, send(MC_ID, id_of(5, 1)));
    as(manager(id_of(5, 7)));
    EXPECT_EQ(ORV_E_MC_REQUESTOR_NOT_RM, send(other_mc, id_of(5, 1)));
    // The line that marks the start of a transfer is missing, which shows both refusals came
    // before any sending.
    EXPECT_FALSE(log.syslog_has("mc: sending"));

    /* A log that is open would be copied torn. */
    as(manager(orv_test_mgr::RM_ID));
    orv_mgr_log_open_result_t r;
    (void)orv_mgr_log_open(0, nullptr, id_of(5, 1), "t", 16, 4000, nullptr, nullptr, nullptr, &r);
    // The handle is checked and not the status, because opening a log with records in it hands one
    // out although the call does not return ORV_OK.
    ASSERT_NE(nullptr, r.log_hndl); /* 6027: it holds records to recover */
    EXPECT_EQ((orv_status_t)8615, send(other_mc, id_of(5, 1)));
    EXPECT_TRUE(log.syslog_has("inappropriate for offline_send"));
    EXPECT_FALSE(log.syslog_has("mc: sending"));
    // Closed by the test so that the log is not still open when TearDown ends the use of the logs.
    EXPECT_EQ(ORV_OK, orv_mgr_log_close(r.log_hndl));
}

TEST_F(MgrMcDataset, ReceiveWritesChunksIntoTheDatasetDirectory)
{
    // No dataset was made beforehand: the first chunk brings its directory into being.
    EXPECT_EQ(ORV_OK, rcv(id_of(5, 1), "a.log", 0, "hello "));
    as(manager(id_of(11, 4))); /* the sending controller */
    // Offset 6 is the length of "hello ", so the second chunk continues exactly where the first
    // ended, although another peer sends it.
    EXPECT_EQ(ORV_OK, rcv(id_of(5, 1), "a.log", 6, "world"));
    orv_fileio_handle_t *h = nullptr;
    ASSERT_EQ(ORV_OK, orv_fileio_open((dir_of(id_of(5, 1)) + "/a.log").c_str(), ORV_FILEIO_READ_ONLY, &h));
    char buf[32] = {};
    orv_fileio_offset_t n = 0;
    EXPECT_EQ(ORV_OK, orv_fileio_read(h, buf, sizeof(buf), &n));
    // Compared by the number of bytes read, so extra bytes at the end of the file would fail the
    // test too.
    EXPECT_EQ(std::string("hello world"), std::string(buf, n));
    orv_fileio_close(&h);
}

TEST_F(MgrMcDataset, ReceiveRefusesOtherPeersAndNamesOutsideTheDirectory)
{
    // The first two cases fail on the peer with a good name, the others on the name or the range
    // with a peer that is allowed. The last one would end at 0xFFFFFFFE + 3 = 0x100000001, one
    // byte past 4 GiB; starting one byte lower ends at 0x100000000 and is allowed.
    struct {
        orv_identity_t who;
        std::string name;
        orv_uint32_t offset;
        orv_status_t answer;
    } cases[] = {
        {user(0), "a.log", 0, ORV_E_MC_REQUESTOR_NOT_MGR},
        {manager(id_of(5, 7)), "a.log", 0, ORV_E_MC_REQUESTOR_NOT_RM},
        {manager(orv_test_mgr::RM_ID), "", 0, ORV_E_INVAL},
        {manager(orv_test_mgr::RM_ID), ".", 0, ORV_E_INVAL},
        {manager(orv_test_mgr::RM_ID), "..", 0, ORV_E_INVAL},
        {manager(orv_test_mgr::RM_ID), "../escape", 0, ORV_E_INVAL},
        {manager(orv_test_mgr::RM_ID), "sub/a.log", 0, ORV_E_INVAL},
        {manager(orv_test_mgr::RM_ID), std::string(512, 'n'), 0, ORV_E_INVAL}, /* no terminator */
        {manager(orv_test_mgr::RM_ID), "a.log", 0xFFFFFFFEu, ORV_E_INVAL},    /* ends past 4 GiB */
    };
    for (const auto &c : cases) {
        as(c.who);
        EXPECT_EQ(c.answer, rcv(id_of(5, 1), c.name, c.offset, "abc")) << c.name;
    }
    // None of the refused chunks created the dataset's directory, so the checks run before the
    // file system is touched.
    EXPECT_FALSE(exists(dir_of(id_of(5, 1))));
    EXPECT_FALSE(exists(root + "/escape"));
    /* A chunk ending exactly at 4 GiB passes. */
    EXPECT_EQ(ORV_OK, orv_mgr_mc_dataset_rcv_check("a", 512, 0xFFFFFFFDull, 3));
}

/* Everything the fixture and an operation take from the pool goes back by
 * the end of the test (the kit, made before the set-up, checks it after the
 * tear-down). */
struct pool_balance {
    /* Counted from every thread that allocates. */
    static inline std::atomic<orv_int64_t> outstanding{0};
    // The hooks are plain function pointers and their lambdas can capture nothing, so the
    // procedures they replace are kept in static members. Only one pool_balance may exist at a
    // time: a second would save the first one's hooks as the next ones and call itself without
    // end.
    static inline orv_malloc_proc_t next_malloc;
    static inline orv_free_proc_t next_free;
    pool_balance()
    {
        outstanding = 0;
        next_malloc = _orv_malloc_proc, next_free = _orv_free_proc;
        _orv_malloc_proc = [](size_t size, orv_bool_t reclaim, orv_mem_pool_id_t pool, const char *file,
                              int line) -> void * {
            void *p = next_malloc(size, reclaim, pool, file, line);
            // Counts bytes, not blocks, and leaves out an allocation that failed.
            outstanding += p != nullptr ? (orv_int64_t)size : 0;
            return p;
        };
        _orv_free_proc = [](void *addr, size_t size, orv_bool_t really, orv_mem_pool_id_t pool, const char *file,
                            int line) {
            // The size is the one the caller states, so the sum returns to 0 only if each block is
            // freed with the size it was allocated with.
            outstanding -= (orv_int64_t)size;
            next_free(addr, size, really, pool, file, line);
        };
    }
    ~pool_balance()
    {
        // The original procedures are put back before the check, so what the failure message
        // itself needs is not counted.
        _orv_malloc_proc = next_malloc, _orv_free_proc = next_free;
        EXPECT_EQ(0, outstanding.load()) << "bytes outstanding in the pool";
    }
};
class MgrMcDatasetPool : public MgrMcDataset {
protected:
    // As a member it is made with the fixture object, before SetUp, and destroyed with it, after
    // TearDown, so it spans both.
    pool_balance balance;
};

TEST_F(MgrMcDatasetPool, NothingIsLeftOutstanding)
{
    make_dataset(id_of(5, 1));
    std::vector<orv_mgr_id_t> ids;
    // Covers the list of ids on both sides of the call, the one built for the reply and the one
    // the helper frees.
    EXPECT_EQ(ORV_OK, enumerate(&ids));
    EXPECT_EQ(1u, ids.size());
}

} // namespace
