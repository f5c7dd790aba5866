/* Opening, creating and closing the 18 databases of one environment over
 * the fault-tolerance database helpers. */
#include "common/orv_error.h"
#include "common/orv_log.h"
#include "common/orv_mem.h"
#include "mgr/common/orv_mgr_ft.h"
#include "rm/util/user/orv_rm_dbraw.h"

namespace {

/* The name in the open and create messages: the database name, but
 * "snapdb" for the snapshot database. */
const char *msg_name(orv_uint32_t id) { return id == ORV_RM_DB_ID_SNAP ? "snapdb" : orv_rm_db_id_to_db_name(id); }

} // namespace

// Stops at the first database that fails and leaves those opened before it open in *handles. The
// entries after it are not written, so the caller should hand in a zeroed array if
// orv_rm_util_db_close_all is to clean up, as that skips null handles.
orv_status_t orv_rm_util_db_open_all(const char *progname, DB_ENV *env, orv_mgr_id_t mgr_id, orv_shutdown_list_t *sl,
                                     orv_rm_db_handles_t *handles)
{
    for (orv_uint32_t id = 0; id < ORV_RM_DB_ID_COUNT; id++) {
        orv_status_t st = orv_mgr_ft_db_open_in_env(orv_rm_db_id_to_db_name(id), ORV_MGR_FT_KIND_DB, env, nullptr, sl,
                                                    &(*handles)[id]);
        if (st != ORV_OK) {
            // A null progname silences the message; the status is returned either way.
            if (progname != nullptr)
                orv_log(ORV_LOG_ERR, ORV_LOG_PRINT, "%s:%s: cannot open database \"%s\" for ~M: ~E\n", progname,
                        msg_name(id), orv_rm_db_id_to_file_name(id), &mgr_id, st);
            return st;
        }
    }
    return ORV_OK;
}

// Gives each database a fresh, empty file by removing, opening and clearing it in turn. The first
// failure ends the loop, and handles opened by then stay in *handles for the caller to close.
orv_status_t orv_rm_util_db_create_all(const char *progname, DB_ENV *env, orv_mgr_id_t mgr_id, orv_shutdown_list_t *sl,
                                       orv_rm_db_handles_t *handles)
{
    char *label = nullptr;
    size_t label_len = 0;
    orv_status_t st = ORV_OK;
    for (orv_uint32_t id = 0; id < ORV_RM_DB_ID_COUNT && st == ORV_OK; id++) {
        const char *name = orv_rm_db_id_to_db_name(id);
        if (progname != nullptr) {
            // Room for the program name, the colon, the database name and the terminating null:
            // "rmtool" with "snapdb" needs 6 + 1 + 6 + 1 = 14 bytes. One buffer serves the whole
            // loop and is replaced only when a longer label comes up.
            size_t need = strlen(progname) + 1 + strlen(msg_name(id)) + 1;
            if (need > label_len) {
                char *nl = (char *)orv_malloc_zero(need, ORV_MEM_POOL_ID__ORV_MAIN);
                if (nl == nullptr) {
                    st = ORV_E_NOMEM;
                    break;
                }
                // The old buffer goes only after the new one was obtained, so after a failed
                // allocation label and label_len still match and the free at the end gets the
                // right size.
                if (label != nullptr)
                    orv_free(label, label_len, ORV_MEM_POOL_ID__ORV_MAIN);
                label = nl;
                label_len = need;
            }
            st = orv_sprintf(label, label_len, "%s:%s", progname, msg_name(id));
            if (st != ORV_OK)
                break;
        }
        /* The file, "<name>.db", whatever it holds: a stale file of another
         * type would make the create fail. */
        (void)orv_mgr_ft_db_remove(name, ORV_MGR_FT_KIND_DB, env, 0);
        st = orv_mgr_ft_db_open(name, ORV_MGR_FT_KIND_DB, DB_BTREE, env, nullptr, sl, &(*handles)[id]);
        if (st != ORV_OK) {
            if (label != nullptr)
                orv_log(ORV_LOG_ERR, ORV_LOG_PRINT, "%s: cannot create database \"%s\" for ~M: ~E\n", label,
                        orv_rm_db_id_to_file_name(id), &mgr_id, st);
            break;
        }
        // The remove above is a best effort and its status is dropped, so an old file may still
        // have been opened. Clearing empties it in that case. A failure here ends the loop through
        // its condition.
        st = orv_db_clear(label, env, name, (*handles)[id], nullptr);
        if (st != ORV_OK && label != nullptr)
            orv_log(ORV_LOG_ERR, ORV_LOG_PRINT, "%s: cannot clear database \"%s\" for ~M: ~E\n", label,
                    orv_rm_db_id_to_file_name(id), &mgr_id, st);
    }
    if (label != nullptr)
        orv_free(label, label_len, ORV_MEM_POOL_ID__ORV_MAIN);
    return st;
}

// Goes on after a failure so that one bad handle does not keep the others open, and returns the
// first error: if databases 3 and 7 fail, the status of 3 comes back. Each entry is nulled before
// its close, because a Berkeley DB handle may not be used again even when the close fails. A
// second call therefore skips it.
orv_status_t orv_rm_util_db_close_all(const char *progname, orv_rm_db_handles_t *handles)
{
    orv_status_t first = ORV_OK;
    for (orv_uint32_t id = 0; id < ORV_RM_DB_ID_COUNT; id++) {
        DB *db = (*handles)[id];
        if (db == nullptr)
            continue;
        (*handles)[id] = nullptr;
        orv_status_t st = orv_db_close(db, 0);
        if (st == ORV_OK)
            continue;
        if (progname != nullptr)
            orv_printf("%s: failed closing DB handle ~p DB ~u file %s: ~E\n", progname, (void *)db, (unsigned)id,
                       orv_rm_db_id_to_db_name(id), st);
        if (first == ORV_OK)
            first = st;
    }
    return first;
}
