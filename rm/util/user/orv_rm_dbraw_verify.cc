/* The verifier's driver: the 18 checks over a loaded set, and a whole
 * environment directory read, checked and released. */
#include "common/orv_error.h"
#include "common/orv_mem.h"
#include "common/orv_shutdown.h"
#include "rm/util/user/orv_rm_dbraw_verify.h"

// Runs the per-database checks over one loaded set and folds their statuses into one. A directory
// is first opened, read and indexed and then goes through the same loop as a set handed in by a
// caller. Indexing has to come first because the checks look records up by key in other databases.
const orv_rm_dbraw_verify_fn_t orv_rm_dbraw_verify_checks[ORV_RM_DB_ID_COUNT] = {
    dbraw_verify_hoc,     dbraw_verify_config,     dbraw_verify_brick,      dbraw_verify_vsm,
    dbraw_verify_snap,    dbraw_verify_volume,     dbraw_verify_brickset,   dbraw_verify_shelf,
    dbraw_verify_ogroup,  dbraw_verify_blob,       dbraw_verify_zombie,     dbraw_verify_volpath,
    dbraw_verify_alias,   dbraw_verify_client,     dbraw_verify_clientaddr, dbraw_verify_clistatus,
    dbraw_verify_userquota, dbraw_verify_datacc,
};

orv_status_t orv_rm_dbraw_verify_all(const char *progname, orv_log_prio_t priority, int flags, const char *dir,
                                     orv_rm_dbraw_set_t *set)
{
    (void)dir;
    if (!set->indexed) {
        char msg[1024];
        orv_status_t st = orv_rm_dbraw_index_entry(set, msg, sizeof(msg));
        if (st != ORV_OK) {
            // Terminated at its last byte and freed of one trailing newline, because the message
            // is placed inside a longer log line.
            msg[1023] = '\0';
            size_t n = strlen(msg);
            if (n > 0 && msg[n - 1] == '\n')
                msg[n - 1] = '\0';
            orv_log(priority, flags, "%s: cannot index databases for verify: %s: ~E\n", progname, msg, st);
            return st;
        }
    }
    orv_status_t result = ORV_OK;
    // A finding does not stop the loop, so one run logs what all checks find. Statuses 0, 5, 9400,
    // 7 in turn give the running results 0, 5, 9400, 9400.
    for (orv_rm_dbraw_verify_fn_t check : orv_rm_dbraw_verify_checks)
        orv_rm_dbraw_verify_report(&result, check(progname, priority, flags, set));
    return result;
}

orv_status_t orv_rm_dbraw_verify_dir(const char *progname, orv_log_prio_t priority, int flags, const char *dir)
{
    static constexpr size_t msg_size = 64 * 1024;
    orv_shutdown_list_t *sl = nullptr;
    orv_status_t st = orv_shutdown_list_create(0, &sl);
    if (st != ORV_OK)
        return st;
    char *msg = (char *)orv_malloc_zero(msg_size, ORV_MEM_POOL_ID__ORV_MAIN);
    if (msg == nullptr) {
        st = ORV_E_NOMEM;
    } else {
        orv_rm_dbraw_set_t *set = nullptr;
        st = orv_rm_dbraw_open_env(progname, dir, sl, nullptr, nullptr, nullptr, &set);
        if (st != ORV_OK) {
            orv_log(priority, flags, "%s: open/read failure on \"%s\": ~E\n", progname, dir, st);
        } else if ((st = orv_rm_dbraw_index_entry(set, msg, msg_size)) != ORV_OK) {
            msg[msg_size - 1] = '\0';
            orv_log(priority, flags, "%s: failed indexing databases for \"%s\": %s: ~E\n", progname, dir, msg, st);
        } else {
            st = orv_rm_dbraw_verify_all(progname, priority, flags, dir, set);
        }
    }
    // The list given to orv_rm_dbraw_open_env is run on every path after its creation, also when
    // the buffer or the open failed, and only after the checks, which still use the set.
    orv_shutdown_list_run(sl, 0);
    if (msg != nullptr)
        orv_free(msg, msg_size, ORV_MEM_POOL_ID__ORV_MAIN);
    return st;
}
