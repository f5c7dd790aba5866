/* The verifier's shelf check: shelves and their hardware agents. */
#include "common/orv_brick.h"
#include "common/orv_convert.h"
#include "common/orv_mgr_parse.h"
#include "rm/util/user/orv_rm_dbraw_verify.h"

namespace {

constexpr orv_status_t shelf_damaged = ORV_E_RM_UTIL_DB_DAMAGED;
// Manager type that a shelf's hagent_mgr_id has to carry.
constexpr orv_mgr_type_t kind_hagent = 13;
// The slot rule applies to this shelf type only; shelves of other types may have any num_slots
// here.
constexpr orv_shelf_type_t shelf_classic = 2;
constexpr orv_uint32_t classic_slots = 11;

} // namespace

// Walks the shelf entries once, logging every broken rule and going on, so a single run can report
// several problems for one shelf. The return value tells only whether something failed, not how
// often; details are in the log.
orv_status_t dbraw_verify_shelf(const char *progname, orv_log_prio_t priority, int log_flags, orv_rm_dbraw_set_t *set)
{
    orv_rm_db_serial_set_t serials;
    // A failure to read the serials becomes the starting result, so the function cannot return
    // ORV_OK after it, even if all shelves pass.
    orv_status_t result = dbraw_verify_read_db_serial_set(progname, priority, log_flags, set, &serials);
    // Taken before the loop because result is overwritten by later findings. When false, serials
    // may not be filled in and must not be read.
    const bool have_serials = result == ORV_OK;
    orv_uint32_t n = 0;
    for (auto *e = (const orv_rm_dbraw_shelf_entry_t *)set->db[ORV_RM_DB_ID_SHELF].entries; e != nullptr;
         e = e->next) {
        n++;
        // With a bad id the key cannot be printed as a string, so the entry is named by its
        // position, counted from 1, and its other fields are skipped.
        if (!orv_brick_shelf_id_valid(&e->key)) {
            orv_log(priority, log_flags, "%s: dbraw_verify_shelf: found shelfdb entry #~u with bad shelf_id: ~E\n",
                    progname, (unsigned)n, shelf_damaged);
            result = shelf_damaged;
            continue;
        }
        const char *key = (const char *)e->key; /* a valid id is terminated */
        const orv_rmm_shelf_db_entry_t &d = e->data;
        if (!orv_convert_valid_ascii_string((const char *)d.shelf_model, 0, sizeof(d.shelf_model))) {
            orv_log(priority, log_flags, "%s: dbraw_verify_shelf: shelf %s has invalid shelf_model: ~E\n", progname,
                    key, shelf_damaged);
            result = shelf_damaged;
        }
        if (!orv_shelf_type_valid(d.shelf_type)) {
            orv_log(priority, log_flags, "%s: dbraw_verify_shelf: shelf %s has invalid shelf_type ~u: ~E\n", progname,
                    key, (unsigned)d.shelf_type, shelf_damaged);
            result = shelf_damaged;
        }
        if (!orv_convert_is_valid_flagset_64(d.shelf_flags, orv_shelf_flags_conv_table)) {
            orv_log(priority, log_flags, "%s: dbraw_verify_shelf: shelf %s has invalid flags 0x~lx: ~E\n", progname,
                    key, (orv_uint64_t)d.shelf_flags, shelf_damaged);
            result = shelf_damaged;
        }
        if (!orv_hw_name_a_is_valid(&d.name)) {
            orv_log(priority, log_flags, "%s: dbraw_verify_shelf: shelf %s has invalid name: ~E\n", progname, key,
                    shelf_damaged);
            result = shelf_damaged;
        }
        // Zero means that the shelf names no hardware agent, which is accepted. Any other id must
        // have the right type and also resolve to a manager. The two tests are independent, so one
        // wrong id can be logged twice.
        if (d.hagent_mgr_id != 0) {
            if (orv_mgr_id_type(d.hagent_mgr_id) != kind_hagent) {
                orv_log(priority, log_flags, "%s: dbraw_verify_shelf: shelf %s has non-hagent hagent_mgr_id ~M: ~E\n",
                        progname, key, &d.hagent_mgr_id, shelf_damaged);
                result = shelf_damaged;
            }
            // The link has to hold in both directions: the manager record must exist and its own
            // shelf_id must name this shelf. If shelf A names a manager whose record says shelf B,
            // A is reported.
            const orv_rm_dbraw_vsm_entry_t *v = dbraw_verify_lookup_vsm(set, d.hagent_mgr_id);
            if (v == nullptr) {
                orv_log(priority, log_flags,
                        "%s: dbraw_verify_shelf: shelf %s has hagent_mgr_id ~M which is not found: ~E\n", progname, key,
                        &d.hagent_mgr_id, shelf_damaged);
                result = shelf_damaged;
            } else if (!orv_brick_shelf_id_eq(&v->data.shelf_id, &e->key)) {
                orv_log(priority, log_flags,
                        "%s: dbraw_verify_shelf: shelf %s has hagent_mgr_id ~M which does not point to this shelf: "
                        "~E\n",
                        progname, key, &d.hagent_mgr_id, shelf_damaged);
                result = shelf_damaged;
            }
        }
        // No record may be newer than its database. With a current shelfdb_serial of 40, a shelf
        // at 40 passes and one at 41 is damaged.
        const orv_uint64_t serial = dbraw_verify_serial_value(d.db_serial);
        if (have_serials && serial > dbraw_verify_serial_value(serials.shelfdb_serial)) {
            orv_log(priority, log_flags,
                    "%s: dbraw_verify_shelf: shelf %s has db_serial ~lu, but the cur shelfdb_serial is ~lu: ~E\n",
                    progname, key, serial, dbraw_verify_serial_value(serials.shelfdb_serial), shelf_damaged);
            result = shelf_damaged;
        }
        if (d.shelf_type == shelf_classic && d.num_slots != classic_slots) {
            orv_log(priority, log_flags,
                    "%s: dbraw_verify_shelf: shelf %s has type ~u(%s) but num_slots ~u (expected ~u): ~E\n", progname,
                    key, (unsigned)d.shelf_type, orv_shelf_type_to_string(d.shelf_type), (unsigned)d.num_slots,
                    classic_slots, shelf_damaged);
            result = shelf_damaged;
        }
    }
    return result;
}
