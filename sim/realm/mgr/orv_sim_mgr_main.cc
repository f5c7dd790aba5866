/*
 * orv_sim_mgr: a manager process for the tests, built on the front end.
 * It takes the manager's positional arguments and options, writes the
 * brick's identity into its device-information store ("devinfolib-basedir"),
 * starts the front end with the test controller type (6, whose server
 * binding takes a port the system picks, on 127.0.0.1), and runs one unit
 * of a test-only manager type (2) whose configuration reload prints
 * "reload SERIAL"; the controller's RPC service starts and stops more
 * units (and backups) of that type, created at once, or with
 * --create-later-ms=N each N ms after its creation began (it prints
 * "creating ID" in hexadecimal when one begins). Each unit of the type
 * keeps the manager log "sim_test" (16-byte records, kept across restarts,
 * listed as its datasets' log), into which every reload writes a record
 * "reload SERIAL"; once a unit's log is open it prints "log ID mode M"
 * (M the kernel log's mode of the stream: 0 local, 1 primary, 2 backup).
 * A unit started with a backup mirrors its log to the backup unit of
 * another orv_sim_mgr: the kernel log's mirroring calls carry the
 * controller's credentials (and, with --mirror-timeout-s=S, a deadline of
 * S seconds instead of 15), and every binding of the process serves the
 * mirroring calls of other managers. Its controller's
 * manager-controller client carries dataset copies to other controllers
 * (offline send). Every binding of the process also serves the test
 * operation set 68 (sim/realm/mgr/orv_sim_mgr_rc.rpc): each call is
 * executed once, counted, and its reply entered into the reply cache of
 * the process's own unit, whose "reply_cache_log" (records of
 * --reply-cache-record-size bytes, 0 or absent: 1060) is replayed when the unit
 * starts again; the unit prints "reply cache load N" (the entries
 * replayed) once the cache is open and "reply logged N" each time another
 * reply is in the log. It prints "ready"
 * once the controller runs, logs to
 * standard error, and exits with the front end's status: 0 after a stop
 * by signal or by the controller's system_stop, 1 when it could not start.
 *
 * Usage: orv_sim_mgr [options] REALM SHELF_SERIAL SLOT BRICK_SERIAL
 */
#include <arpa/inet.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <vector>

#include "common/boot/devinfolib/orv_devinfolib.h"
#include "common/orv_common.h"
#include "common/orv_error.h"
#include "common/orv_getopt.h"
#include "common/orv_shutdown.h"
#include "common/orv_sys_log.h"
#include "kern_log/orv_kern_log.h"
#include "kern_log/orv_kern_log_mockup_rpc.h"
#include "mgr/common/orv_mgr_args.h"
#include "mgr/common/orv_mgr_fe.h"
#include "mgr/common/orv_mgr_log.h"
#include "mgr/common/orv_mgr_mc_dataset.h"
#include "mgr/common/orv_mgr_ops.h"
#include "mgr/common/orv_mgr_reply_cache.h"
#include "mgr/common/orv_mgr_rpc.h"
#include "mgr/common/orv_mgr_unit_op.h"
#include "mgr/mc/client/orv_mc_client.h"
#include "net/orv_net_mem.h"
#include "rm/client/orv_rm_client.h"
#include "rm/client/orv_rm_client_bindcache_platform.h"
#include "rpc/sec/orv_sec_init.h"
#include "rpc/api/orv_rpc_api.h"
#include "rpc/api/orv_rpc_lock.h"
#include "rpc/rts/orv_rpc_rts_request_mgmt.h"
#include "rpc/sec/orv_sec_rpc.h"
#include "sim/kern_log/orv_sim_kern_log.h"
#include "sim/realm/mgr/orv_sim_mgr_rc_rpc.h"
#include "sim/realm/orv_sim_realm_sync.h"
#include "tests/support/orv_test_thread.h"

namespace {

constexpr orv_mgr_type_t TEST_TYPE = 2;
constexpr orv_mgr_controller_type_t TEST_CONTROLLER = 6;

void log_to_stderr(void *, orv_sys_log_dest_t, int, int, const char *text, size_t len)
{
    fprintf(stderr, "orv_sim_mgr: %.*s", (int)len, text);
}

orv_status_t loopback_addr(orv_net_addr_list_t **out)
{
    *out = nullptr;
    orv_net_addr_t a = {};
    a.type = ORV_NET_ADDR_TYPE_IPV4;
    a.u.ipv4.addr = htonl(INADDR_LOOPBACK);
    return orv_net_addr_list_append(out, &a);
}

orv_status_t brick_identity(void)
{
    orv_status_t st = orv_devinfolib_init();
    if (st != ORV_OK)
        return st;
    orv_devinfolib_serialnumber_t serial = {};
    memset(serial, 'S', 12);
    orv_devinfolib_version_t version = {};
    strcpy(version, "7.1.0");
    if ((st = orv_devinfolib_set_hw_serial(&serial)) != ORV_OK || (st = orv_devinfolib_set_brick_type(4)) != ORV_OK)
        return st;
    return orv_devinfolib_set_sw_version(&version);
}

/* ---- the test operation set, answered through the reply cache ---- */

constexpr orv_mgr_id_t OWN_UNIT = ((orv_mgr_id_t)TEST_TYPE << 56) | 1;
/* The option's value; 0: 1060. */
orv_uint32_t rc_record_size_opt = 0;
orv_mgr_reply_cache_t rc_cache;
std::atomic<orv_mgr_unit_t *> rc_unit{nullptr};
std::atomic<orv_uint32_t> executions{0};

/* A reply waiting for its insert. The reply is handed over under the RPC
 * layer's locks, while the insert counts an operation on the unit under
 * the unit locks: the stand-in's own thread makes it with no lock held. */
struct rc_reply {
    orv_uint64_t seqno;
    orv_net_addr_t addr;
    orv_uint16_t uniq, opset, fn;
    std::vector<orv_uint8_t> bytes;
};
orv_sim_realm_mutex rc_m;
orv_sim_realm_cond rc_cv;
std::deque<rc_reply> rc_queue;

void rc_insert(orv_rpc_request_t *, orv_rpc_sequence_number_t ref, const orv_net_addr_t *addr, orv_uint16_t uniq,
               orv_uint16_t opset, orv_uint16_t fn, orv_sock_iovec_t *iov, orv_uint32_t nelem)
{
    rc_reply r{ref, *addr, uniq, opset, fn, {}};
    for (orv_uint32_t i = 0; i < nelem; i++) {
        auto *p = static_cast<const orv_uint8_t *>(iov[i].iov_base);
        r.bytes.insert(r.bytes.end(), p, p + iov[i].iov_len);
    }
    std::lock_guard<orv_sim_realm_mutex> g(rc_m);
    rc_queue.push_back(std::move(r));
    rc_cv.notify_one();
}

void rc_insert_now(const rc_reply &r)
{
    /* The insert's caller holds a reference on the unit: the get's, taken
     * under the type lock like every other change of its count. */
    orv_mgr_unit_t *u = nullptr;
    if (orv_mgr_unit_get(OWN_UNIT, &u) != ORV_OK || u == nullptr) {
        fprintf(stderr, "orv_sim_mgr: reply %llu not logged: no unit\n", (unsigned long long)r.seqno);
        return;
    }
    orv_rpc_reply_cache_iov_t piece = {r.bytes.data(), r.bytes.size()};
    orv_mgr_reply_cache_insert(&rc_cache, u, r.seqno, &r.addr, r.uniq, r.opset, r.fn, &piece, 1);
    orv_mgr_unit_release(u);
}

/* Makes the inserts and prints "reply logged N" as the cache's logged
 * replies grow, until the unit stops. */
std::atomic<bool> rc_watch_end{false};
orv_test_thread rc_watcher;
void rc_watch(void)
{
    orv_uint64_t seen = 0, failed_seen = 0;
    while (!rc_watch_end.load()) {
        std::deque<rc_reply> todo;
        {
            std::unique_lock<orv_sim_realm_mutex> g(rc_m);
            rc_cv.wait_for(g, std::chrono::milliseconds(10), [] { return !rc_queue.empty(); });
            todo.swap(rc_queue);
        }
        for (const rc_reply &r : todo)
            rc_insert_now(r);
        orv_rpc_lock();
        orv_uint64_t now = rc_cache.stats.insert_logged, failed = rc_cache.stats.insert_failed;
        orv_rpc_unlock();
        /* An insert that failed says so where a test shows it. */
        if (failed != failed_seen) {
            failed_seen = failed;
            fprintf(stderr, "orv_sim_mgr: reply inserts failed %llu\n", (unsigned long long)failed);
        }
        if (now != seen) {
            seen = now;
            printf("reply logged %llu\n", (unsigned long long)now);
            fflush(stdout);
        }
    }
}

void rc_stop(void *)
{
    rc_unit = nullptr;
    rc_watch_end = true;
    rc_cv.notify_one();
    if (rc_watcher.joinable())
        rc_watcher.join();
}

orv_status_t rc_open(orv_mgr_unit_t *unit)
{
    orv_status_t st = orv_mgr_reply_cache_open(&rc_cache, "sim_mgr_rc", unit, 0, 64,
                                               rc_record_size_opt != 0 ? rc_record_size_opt : 1060, 64 * 8,
                                               nullptr, nullptr, nullptr);
    if (st != ORV_OK)
        return st;
    rc_unit = unit;
    printf("reply cache load %llu\n", (unsigned long long)rc_cache.items_current);
    fflush(stdout);
    rc_watch_end = false;
    rc_watcher = orv_test_thread(rc_watch);
    return orv_shutdown_proc(unit->stop_list, nullptr, rc_stop, nullptr);
}

} // namespace

void sim_mgr_rc_call_v1_svr(orv_rpc_request_t *request, orv_sim_mgr_rc_args_t *in_args, orv_sim_mgr_rc_res_t *out_res)
{
    memset(out_res, 0, sizeof(*out_res));
    out_res->executions = ++executions;
    out_res->pid = (orv_uint32_t)getpid();
    for (size_t i = 0; i < sizeof(out_res->fill); i++)
        out_res->fill[i] = (orv_uint8_t)(in_args->value + i);
    if (rc_unit.load() != nullptr)
        request->reply_cache_ins = rc_insert;
    orv_rpc_send_reply(request, ORV_OK);
}

namespace {

orv_status_t test_init(orv_mgr_type_t, const orv_rm_realm_log_sizing_info_t *, const orv_rm_realm_mem_sizing_info_t *,
                       orv_shutdown_list_t *sl)
{
    orv_status_t st = orv_mgr_log_init_on_shutdown_list(nullptr, sl);
    if (st == ORV_OK)
        st = orv_mgr_reply_cache_init_on_shutdown_list(nullptr, sl);
    if (st == ORV_OK)
        st = orv_mgr_rpc_add_registration_proc(orv_sim_mgr_rc_opset_svr_registration, sl);
    return st;
}

constexpr const char *TEST_LOG = "sim_test";
constexpr orv_uint32_t TEST_LOG_PAYLOAD = 16;
constexpr orv_uint64_t TEST_LOG_RECORDS = 100;
orv_mgr_dataset_log_t test_logs[] = {
    {TEST_LOG, TEST_LOG_PAYLOAD, offsetof(orv_rm_realm_log_sizing_effective_t, fm_reply_cache_txn_log_entry_size), 0},
};

orv_status_t keep_record(orv_mgr_log_rec_t *, void *, void *, orv_uint32_t *disposition)
{
    *disposition = ORV_MGR_LOG_DISP_KEEP;
    return ORV_OK;
}

/* --mirror-timeout-s: the kernel log's mirroring calls' deadline (0: the
 * client's 15 s), for tests that wait for a backup's loss to be noticed.
 * Set once a log is open: the kernel log's client starts with the first
 * open log and takes its default then. */
orv_uint32_t mirror_timeout_opt = 0;

/* The unit's log, made on its first start and reopened on later ones (the
 * records of an earlier run kept), open until the unit stops. */
orv_status_t test_log_open(orv_mgr_unit_t *unit)
{
    char path[4096];
    orv_status_t st = orv_mgr_log_path(unit->mgr_id, TEST_LOG, nullptr, path, sizeof(path));
    if (st == ORV_OK && access(path, F_OK) != 0)
        st = orv_mgr_log_create(unit->mgr_id, TEST_LOG, TEST_LOG_PAYLOAD, TEST_LOG_RECORDS, 0, 1);
    if (st != ORV_OK)
        return st;
    orv_mgr_log_open_result_t r = {};
    st = orv_mgr_log_open(0, unit, 0, TEST_LOG, TEST_LOG_PAYLOAD, TEST_LOG_RECORDS, nullptr, nullptr,
                          nullptr, &r);
    if (st == ORV_E_MGR_LOG_NEEDS_RECOVERY && r.log_hndl != nullptr)
        st = orv_mgr_log_recover(r.log_hndl, 0, nullptr, nullptr, keep_record);
    if (st != ORV_OK) {
        if (r.log_hndl != nullptr)
            orv_mgr_log_close(r.log_hndl);
        return st;
    }
    unit->mgr_specific_data = r.log_hndl;
    if (mirror_timeout_opt != 0) {
        const orv_timespec_t t = {mirror_timeout_opt, 0};
        orv_kern_log_mockup_client_set_rpc_timeout(&t);
    }
    orv_uint32_t state = 0, mode = 0;
    if (orv_kern_log_state_get(&r.log_hndl->stream_id, &state, &mode) == ORV_OK) {
        printf("log %llx mode %u\n", (unsigned long long)unit->mgr_id, mode);
        fflush(stdout);
    }
    return orv_shutdown_proc(unit->stop_list, nullptr, orv_mgr_log_close_auto, r.log_hndl);
}
/* 0: creations end at once; else they end this many ms later (the
 * option's value, taken once the process's own unit runs). */
orv_uint32_t create_later_opt = 0, create_later_ms = 0;

orv_status_t test_create(orv_mgr_unit_t *unit)
{
    orv_status_t st = test_log_open(unit);
    if (st == ORV_OK && unit->mgr_id == OWN_UNIT)
        st = rc_open(unit);
    if (st != ORV_OK || create_later_ms == 0)
        return st;
    printf("creating %llx\n", (unsigned long long)unit->mgr_id);
    fflush(stdout);
    /* The creation ends later, on a thread of its own. */
    const orv_status_t rc = orv_thread_create(
        "orv_sim_mgr create_later",
        [](orv_thread_arg_t arg) {
            orv_sim_realm_sleep_ms(create_later_ms);
            orv_mgr_create_done(static_cast<orv_mgr_unit_t *>(arg), ORV_OK);
        },
        unit, nullptr);
    if (rc != ORV_OK)
        return rc;
    return ORV_E_IN_PROGRESS;
}
orv_status_t test_reload(orv_mgr_unit_t *unit, const void *serial, void *, void *, orv_mgr_configdb_reload_done_t)
{
    const auto *s = static_cast<const orv_rm_db_serial_t *>(serial);
    char rec[TEST_LOG_PAYLOAD] = {};
    snprintf(rec, sizeof(rec), "reload %u", s != nullptr ? s->lo : 0u);
    orv_status_t st = ORV_OK;
    auto *log = static_cast<orv_mgr_log_hndl_t *>(unit->mgr_specific_data);
    if (log != nullptr) {
        orv_mgr_log_write_result_t w = {};
        st = orv_mgr_log_write(log, ORV_MGR_LOG_WRITE_F_WITH_CONFIRMATION, rec, sizeof(rec), nullptr, 0, nullptr,
                               nullptr, nullptr, &w);
    }
    printf("%s\n", rec);
    fflush(stdout);
    return st;
}

orv_status_t test_unit_start(void)
{
    orv_mgr_type_ops_t ops = {};
    ops.mgr_op_init = test_init;
    ops.mgr_op_create = test_create;
    ops.mgr_op_create_backup = test_create;
    ops.mgr_op_configdb_reload = test_reload;
    ops.dataset_logs = test_logs;
    ops.dataset_log_count = 1;
    orv_status_t st = orv_mgr_ops_register(TEST_TYPE, &ops);
    if (st != ORV_OK)
        return st;
    orv_mgr_unit_result_t res = {};
    st = orv_mgr_unit_may_create_mgr(((orv_mgr_id_t)TEST_TYPE << 56) | 1, 0, nullptr, nullptr, 1, 0, 0, nullptr,
                                     nullptr, 0, nullptr, &res);
    if (st == ORV_OK)
        st = res.status;
    if (res.mgr_unit != nullptr)
        orv_mgr_unit_release(res.mgr_unit); /* it runs until the controller stops it */
    return st;
}

/* The kernel log's mirroring calls carry the controller's credentials (a
 * manager's, which a backup's node admits). Kept until the kernel log
 * stopped with the process's shutdown list. */
orv_sec_creds_t *mirror_creds;

orv_status_t mirror_creds_start(void)
{
    orv_status_t st = orv_sim_kern_log_manager_creds(orv_mgr_controller->mgr_id, &mirror_creds);
    if (st == ORV_OK)
        orv_kern_log_mockup_client_set_creds(mirror_creds);
    return st;
}

void mirror_creds_stop(void)
{
    orv_kern_log_mockup_client_set_creds(nullptr);
    if (mirror_creds != nullptr)
        orv_sec_release_creds(mirror_creds);
    mirror_creds = nullptr;
}

} // namespace

int main(int argc, char **argv)
{
    orv_optset_t optset;
    orv_mgr_args_t args;
    orv_optset_init(&optset, argc, argv);
    orv_optset_version(&optset, "orv_sim_mgr 1.0");
    orv_mgr_args_add_options(&optset, &args, ORV_TRUE, ORV_TRUE);
    orv_add_optional_arg(&optset, "create-later-ms", 0, "end each unit's creation this many ms after it began",
                         ORV_ARG_UINT32, 0, nullptr, nullptr, &create_later_opt, 0, 0);
    orv_add_optional_arg(&optset, "reply-cache-record-size", 0, "record size of the own unit's reply_cache_log",
                         ORV_ARG_UINT32, 0, nullptr, nullptr, &rc_record_size_opt, 0, 0);
    orv_add_optional_arg(&optset, "mirror-timeout-s", 0, "the kernel log's mirroring calls' deadline (0: 15 s)",
                         ORV_ARG_UINT32, 0, nullptr, nullptr, &mirror_timeout_opt, 0, 0);
    orv_parse_args(&optset, nullptr, nullptr, argc, argv);
    orv_sys_log_set_capture(log_to_stderr, nullptr);
    int rc = 1;
    /* A manager's security: its units' credentials are a manager's, and
     * it serves the protocols other managers call it with. */
    orv_sec_set_binary_type(ORV_SEC_BINARY_MANAGER);
    if (orv_common_init() == ORV_OK) {
        orv_shutdown_list_t *sl = nullptr;
        orv_status_t status = ORV_OK;
        orv_status_t st = orv_mgr_args_process(&args);
        /* The bind cache finds the realm managers of its configuration
         * file and asks them for their replication set. */
        const orv_rm_bindcache_ops_t *platform = nullptr;
        if (st == ORV_OK && (st = orv_rm_bindcache_platform_start(orv_rm_bindcache_ptp_get_repset, nullptr,
                                                                  &platform)) == ORV_OK)
            orv_rm_client_set_bindcache_platform(platform);
        if (st == ORV_OK && (st = brick_identity()) == ORV_OK && (st = orv_shutdown_list_create(0, &sl)) == ORV_OK) {
            orv_mgr_args_apply(&args);
            orv_mgr_rpc_set_addr_source(loopback_addr);
            if ((st = orv_mc_client_init_on_shutdown_list(sl)) == ORV_OK &&
                (st = orv_mgr_fe_start(TEST_CONTROLLER, 0, &args, &status, sl)) == ORV_OK &&
                (st = mirror_creds_start()) == ORV_OK && (st = test_unit_start()) == ORV_OK) {
                create_later_ms = create_later_opt;
                printf("ready\n");
                fflush(stdout);
                orv_mgr_fe_run(&args.run_time);
                rc = 0;
            }
        }
        if (st != ORV_OK)
            fprintf(stderr, "%s: cannot start: %s\n", argv[0], orv_error_string(st));
        if (sl != nullptr)
            orv_shutdown_list_run(sl, 0);
        mirror_creds_stop();
        if (rc == 0 && status != ORV_OK)
            rc = 1;
        orv_devinfolib_shutdown();
        if (platform != nullptr) {
            orv_rm_bindcache_platform_stop();
            orv_rm_client_set_bindcache_platform(nullptr);
        }
        orv_common_shutdown();
    }
    orv_optset_destroy(&optset);
    return rc;
}
