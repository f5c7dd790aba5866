/* The verifier's brickset check: each brickset's volumes and storage bricks
 * recounted, its maximum width and spare count recomputed. */
#include "common/orv_brick.h"
#include "common/orv_convert.h"
#include "rm/util/user/orv_rm_dbraw_verify.h"

namespace {

constexpr orv_status_t brickset_damaged = ORV_E_RM_UTIL_DB_DAMAGED;
constexpr orv_uint64_t volume_f_deleting = 0x4000000;
constexpr orv_uint8_t state_online = 6, brickset_state_dead = 9;
constexpr orv_uint32_t brickset_f_recon_pending = 0x80;

struct brickset_counts {
    orv_uint32_t vc = 0, t = 0, on = 0, d = 0, o = 0, rp = 0;
};

brickset_counts recount(const orv_rm_dbraw_set_t *set, orv_brickset_id_t id)
{
    brickset_counts c;
    for (auto *v = (const orv_rm_dbraw_volume_entry_t *)set->db[ORV_RM_DB_ID_VOLUME].entries; v != nullptr;
         v = v->next)
        c.vc += v->data.set_id == id && !(v->data.flags & volume_f_deleting);
    for (auto *b = (const orv_rm_dbraw_brick_entry_t *)set->db[ORV_RM_DB_ID_BRICK].entries; b != nullptr;
         b = b->next) {
        if (b->data.set_id != id || !orv_brick_type_osd_storage(b->data.brick_type))
            continue;
        c.t++;
        if (b->data.brick_state == state_online)
            c.on++;
        else if (b->data.brick_state == brickset_state_dead)
            c.d++;
        else
            c.o++;
        c.rp += (b->data.brick_flags & brickset_f_recon_pending) != 0;
    }
    return c;
}

} // namespace

orv_status_t dbraw_verify_brickset(const char *progname, orv_log_prio_t priority, int log_flags,
                                   orv_rm_dbraw_set_t *set)
{
    orv_rm_db_serial_set_t serials;
    orv_status_t result = dbraw_verify_read_db_serial_set(progname, priority, log_flags, set, &serials);
    const bool have_serials = result == ORV_OK;
    for (auto *e = (const orv_rm_dbraw_brickset_entry_t *)set->db[ORV_RM_DB_ID_BRICKSET].entries; e != nullptr;
         e = e->next) {
        const orv_brickset_id_t b = e->key;
        const orv_rmm_brickset_db_entry_t &d = e->data;
        if (b == 0) {
            orv_log(priority, log_flags,
                    "%s: dbraw_verify_brickset: found a bricksetdb entry with illegal id ORV_BRICKSET_ID_NONE (~u): "
                    "~E\n",
                    progname, 0u, brickset_damaged);
            result = brickset_damaged;
        }
        if (!orv_convert_is_valid_flagset_32(d.brickset_flags, orv_brickset_flags_conv_table)) {
            orv_log(priority, log_flags,
                    "%s: dbraw_verify_brickset: found bricksetdb entry ~u with illegal flags 0x~x: ~E\n", progname,
                    (unsigned)b, (unsigned)d.brickset_flags, brickset_damaged);
            result = brickset_damaged;
        }
        if (!orv_convert_is_valid_unicode_string(d.name, sizeof(d.name), 32, nullptr, 0)) {
            orv_log(priority, log_flags, "%s: dbraw_verify_brickset: brickset ~u has an illegal name: ~E\n", progname,
                    (unsigned)b, brickset_damaged);
            result = brickset_damaged;
        }
        const brickset_counts c = recount(set, b);
        if (c.vc != d.brickset_volume_count) {
            orv_log(priority, log_flags,
                    "%s: dbraw_verify_brickset: brickset ~u has brickset_volume_count ~u, but counted ~u: ~E\n",
                    progname, (unsigned)b, (unsigned)d.brickset_volume_count, (unsigned)c.vc, brickset_damaged);
            result = brickset_damaged;
        }
        if (c.t != d.num_osds_total) {
            orv_log(priority, log_flags,
                    "%s: dbraw_verify_brickset: brickset ~u has num_osds_total=~u but counted ~u: ~E\n", progname,
                    (unsigned)b, (unsigned)d.num_osds_total, (unsigned)c.t, brickset_damaged);
            result = brickset_damaged;
        }
        const bool all_ok = c.o == 0;
        const orv_uint32_t ns = d.num_spares, mw = d.max_width, cs = d.cur_spares;
        orv_uint32_t csc;
        bool width_finding = false;
        orv_uint32_t width = 0;
        if (c.vc > 0) {
            if (c.t > c.rp + mw) {
                const orv_uint32_t room = c.t - c.rp - mw;
                csc = ns < room ? ns : room;
            } else {
                csc = 0;
            }
            if (mw + c.rp + ns < c.on) {
                const orv_uint32_t w = c.on - ns - c.rp;
                width = w > mw ? w : mw;
                width_finding = width != mw;
            }
        } else {
            csc = ns < c.t ? ns : c.t;
            width = csc < c.on ? c.on - csc : 0;
            width_finding = width != mw;
        }
        if (width_finding && all_ok) {
            orv_log(priority, log_flags,
                    "%s: dbraw_verify_brickset: brickset ~u has brickset_volume_count=~u num_osds_online=~u "
                    "max_width=~u num_osds_recon_pending=~u num_osds_dead=~u num_osds_other=~u num_spares=~u, but "
                    "computed max_width is ~u: ~E\n",
                    progname, (unsigned)b, (unsigned)c.vc, (unsigned)c.on, (unsigned)mw, (unsigned)c.rp, (unsigned)c.d,
                    (unsigned)c.o, (unsigned)ns, (unsigned)width, brickset_damaged);
            result = brickset_damaged;
        }
        if (cs != csc && all_ok) {
            orv_log(priority, log_flags,
                    "%s: dbraw_verify_brickset: brickset ~u has brickset_volume_count=~u num_osds_total=~u "
                    "max_width=~u num_spares=~u num_osds_recon_pending=~u num_osds_dead=~u num_osds_other=~u yielding "
                    "cur_spares=~u, but cur_spares is listed as ~u: ~E\n",
                    progname, (unsigned)b, (unsigned)c.vc, (unsigned)c.t, (unsigned)mw, (unsigned)ns, (unsigned)c.rp,
                    (unsigned)c.d, (unsigned)c.o, (unsigned)csc, (unsigned)cs, brickset_damaged);
            result = brickset_damaged;
        }
        const orv_uint64_t serial = dbraw_verify_serial_value(d.db_serial);
        if (serial == 0) {
            orv_log(priority, log_flags, "%s: dbraw_verify_brickset: brickset ~u has invalid db_serial ~lu: ~E\n",
                    progname, (unsigned)b, serial, brickset_damaged);
            result = brickset_damaged;
        }
        if (have_serials && serial > dbraw_verify_serial_value(serials.bricksetdb_serial)) {
            orv_log(priority, log_flags,
                    "%s: dbraw_verify_brickset: brickset ~u has db_serial ~lu, but the cur bricksetdb_serial is ~lu: "
                    "~E\n",
                    progname, (unsigned)b, serial, dbraw_verify_serial_value(serials.bricksetdb_serial),
                    brickset_damaged);
            result = brickset_damaged;
        }
    }
    return result;
}
