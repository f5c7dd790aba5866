/* The verifier's datacc check: the storage-manager entries of dataccdb
 * name storage managers and known bricksets. */
#include "common/orv_mgr_parse.h"
#include "rm/util/user/orv_rm_dbraw_verify.h"

namespace {

constexpr orv_status_t datacc_damaged = ORV_E_RM_UTIL_DB_DAMAGED;
// The manager type that a dataccdb key must carry; an id of any other type ends the check.
constexpr orv_mgr_type_t kind_sm = 2;

} // namespace

orv_status_t dbraw_verify_datacc(const char *progname, orv_log_prio_t priority, int log_flags,
                                 orv_rm_dbraw_set_t *set)
{
    orv_rm_db_serial_set_t serials;
    // The status of this read is the starting result, so an unreadable serial set is reported even
    // if every entry below is in order.
    orv_status_t result = dbraw_verify_read_db_serial_set(progname, priority, log_flags, set, &serials);
    for (auto *e = (const orv_rm_dbraw_datacc_entry_t *)set->db[ORV_RM_DB_ID_DATACC].entries; e != nullptr;
         e = e->next) {
        const orv_rm_datacc_key_t &k = e->key;
        // The type alone is not enough: an id of the right type whose base bits are all zero names
        // no particular manager and is refused too.
        if (orv_mgr_id_type(k.mgr_id) != kind_sm || (k.mgr_id & ORV_MGR_ID_BASE_MASK) == 0) {
            /* The rest of the database is not examined. */
            orv_log(priority, log_flags,
                    "%s: dbraw_verify_datacc: found a dataccdb entry with illegal mgr_id ~u:~M: ~E\n", progname,
                    (unsigned)k.brickset_id, &k.mgr_id, datacc_damaged);
            return datacc_damaged;
        }
        if (k.brickset_id == 0) {
            orv_log(priority, log_flags,
                    "%s: dbraw_verify_datacc: found a dataccdb entry with illegal brickset_id ORV_BRICKSET_ID_NONE "
                    "~u:~M: ~E\n",
                    progname, (unsigned)k.brickset_id, &k.mgr_id, datacc_damaged);
            result = datacc_damaged;
        }
        // Brickset 0 counts as unknown without a lookup, so such an entry gives two log lines, one
        // for the illegal id and one for the unknown brickset. Other ids must be found in the
        // brickset database.
        if (k.brickset_id == 0 || dbraw_verify_lookup_brickset(set, k.brickset_id) == nullptr) {
            orv_log(priority, log_flags,
                    "%s: dbraw_verify_datacc: found a dataccdb entry referring to unknown brickset ~u:~M: ~E\n",
                    progname, (unsigned)k.brickset_id, &k.mgr_id, datacc_damaged);
            result = datacc_damaged;
        }
    }
    return result;
}
