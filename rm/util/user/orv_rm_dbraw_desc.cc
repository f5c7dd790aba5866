/* One row per realm-manager database: entry layout, key and value forms,
 * the line that names an entry and the duplicate report. */
#include <stddef.h>

#include "common/orv_log.h"
#include "common/orv_userquota_types.h"
#include "net/orv_net_addr.h"
#include "rm/common/orv_rm_common.h"
#include "rm/util/user/orv_rm_dbraw_int.h"

void orv_rm_dbraw_key32_text(const orv_uint8_t *key, char out[33])
{
    memcpy(out, key, 32);
    out[32] = '\0';
}

namespace {

/* ---- keys copied as stored */
template <size_t N> orv_status_t copy_in(const orv_uint8_t *stored, void *key)
{
    memcpy(key, stored, N);
    return ORV_OK;
}
template <size_t N> orv_status_t copy_out(const void *key, orv_uint8_t *out)
{
    memcpy(out, key, N);
    return ORV_OK;
}

orv_status_t snap_in(const orv_uint8_t *s, void *k)
{
    orv_snapshot_id_t_unmarshall(s, (orv_snapshot_id_t *)k);
    return ORV_OK;
}
orv_status_t snap_out(const void *k, orv_uint8_t *o)
{
    orv_snapshot_id_t_marshall((const orv_snapshot_id_t *)k, o);
    return ORV_OK;
}
orv_status_t zombie_in(const orv_uint8_t *s, void *k)
{
    orv_zombie_id_t_unmarshall(s, (orv_zombie_id_t *)k);
    return ORV_OK;
}
orv_status_t zombie_out(const void *k, orv_uint8_t *o)
{
    orv_zombie_id_t_marshall((const orv_zombie_id_t *)k, o);
    return ORV_OK;
}
orv_status_t userquota_in(const orv_uint8_t *s, void *k)
{
    return orv_userquota_key_t_unmarshall(s, (orv_userquota_key_t *)k);
}
orv_status_t userquota_out(const void *k, orv_uint8_t *o)
{
    return orv_userquota_key_t_marshall((const orv_userquota_key_t *)k, o);
}
orv_status_t datacc_in(const orv_uint8_t *s, void *k)
{
    orv_rm_datacc_key_t_unmarshall(s, (orv_rm_datacc_key_t *)k);
    return ORV_OK;
}
orv_status_t datacc_out(const void *k, orv_uint8_t *o)
{
    orv_rm_datacc_key_t_marshall((const orv_rm_datacc_key_t *)k, o);
    return ORV_OK;
}

/* ---- lines naming an entry */
void text_line(const char *fmt, const char *progname, const void *key)
{
    char t[33];
    orv_rm_dbraw_key32_text((const orv_uint8_t *)key, t);
    orv_log(ORV_LOG_ERR, ORV_LOG_PRINT, fmt, progname, t);
}
void hoc_line(const char *p, const void *k) { text_line("%s: problem hoc_db_key %s\n", p, k); }
void config_line(const char *p, const void *k) { text_line("%s: problem config_db_key %s\n", p, k); }
void brick_line(const char *p, const void *k) { text_line("%s: problem brick \"%s\"\n", p, k); }
void shelf_line(const char *p, const void *k) { text_line("%s: problem shelf \"%s\"\n", p, k); }
void blob_line(const char *p, const void *k) { text_line("%s: problem blob_db_key %s\n", p, k); }
void vsm_line(const char *p, const void *k) { orv_log(ORV_LOG_ERR, ORV_LOG_PRINT, "%s: problem VSM ~M\n", p, k); }
void snap_line(const char *p, const void *k)
{
    orv_log(ORV_LOG_ERR, ORV_LOG_PRINT, "%s: problem snapshot_id ~T\n", p, k);
}
void volume_line(const char *p, const void *k)
{
    orv_log(ORV_LOG_ERR, ORV_LOG_PRINT, "%s: problem volume ~lu\n", p, (orv_uint64_t) * (const orv_uint32_t *)k);
}
void brickset_line(const char *p, const void *k)
{
    orv_log(ORV_LOG_ERR, ORV_LOG_PRINT, "%s: problem brickset ~lu\n", p, (orv_uint64_t) * (const orv_uint32_t *)k);
}
void ogroup_line(const char *p, const void *k)
{
    orv_log(ORV_LOG_ERR, ORV_LOG_PRINT, "%s: problem ogroup ~08x\n", p, (unsigned)*(const orv_uint32_t *)k);
}
void zombie_line(const char *p, const void *k)
{
    orv_log(ORV_LOG_ERR, ORV_LOG_PRINT, "%s: problem zombie_db_key ~z\n", p, k);
}
void clientaddr_line(const char *p, const void *k)
{
    orv_log(ORV_LOG_ERR, ORV_LOG_PRINT, "%s: problem net_addr ~N\n", p, k);
}
void clistatus_line(const char *p, const void *k)
{
    const auto *c = (const orv_rm_dbraw_clistatus_key_t *)k;
    orv_log(ORV_LOG_ERR, ORV_LOG_PRINT, "%s: problem clistatus_db_key 0x~016lx:0x~016lx\n", p, c->alias_id,
            c->client_id);
}
void userquota_line(const char *p, const void *k)
{
    const auto *u = (const orv_userquota_key_t *)k;
    orv_log(ORV_LOG_ERR, ORV_LOG_PRINT, "%s: problem userquota_db_key 0x~08x:~i\n", p, (unsigned)u->grp_id, &u->ident);
}
void datacc_line(const char *p, const void *k)
{
    const auto *d = (const orv_rm_datacc_key_t *)k;
    orv_log(ORV_LOG_ERR, ORV_LOG_PRINT, "%s: problem datacc ~lu:~M\n", p, (orv_uint64_t)d->brickset_id, &d->mgr_id);
}

/* ---- duplicate reports */
orv_status_t text_dup(char *m, size_t n, const char *what, const void *k)
{
    char t[33];
    orv_rm_dbraw_key32_text((const orv_uint8_t *)k, t);
    return orv_sprintf(m, n, "duplicate %s \"%s\": ~E at %s:%d\n", what, t, ORV_E_RM_UTIL_DB_DAMAGED, ORV_FILE_LINE);
}
orv_status_t hoc_dup(char *m, size_t n, const void *k) { return text_dup(m, n, "hoc key", k); }
orv_status_t config_dup(char *m, size_t n, const void *k) { return text_dup(m, n, "config key", k); }
orv_status_t brick_dup(char *m, size_t n, const void *k) { return text_dup(m, n, "brick id", k); }
orv_status_t shelf_dup(char *m, size_t n, const void *k) { return text_dup(m, n, "shelf id", k); }
orv_status_t blob_dup(char *m, size_t n, const void *k) { return text_dup(m, n, "blob key", k); }
orv_status_t vsm_dup(char *m, size_t n, const void *k)
{
    return orv_sprintf(m, n, "duplicate vsm id ~M: ~E at %s:%d\n", k, ORV_E_RM_UTIL_DB_DAMAGED, ORV_FILE_LINE);
}
orv_status_t alias_dup(char *m, size_t n, const void *k)
{
    return orv_sprintf(m, n, "duplicate alias id ~M: ~E at %s:%d\n", k, ORV_E_RM_UTIL_DB_DAMAGED, ORV_FILE_LINE);
}
orv_status_t client_dup(char *m, size_t n, const void *k)
{
    return orv_sprintf(m, n, "duplicate client id ~M: ~E at %s:%d\n", k, ORV_E_RM_UTIL_DB_DAMAGED, ORV_FILE_LINE);
}
orv_status_t snap_dup(char *m, size_t n, const void *k)
{
    return orv_sprintf(m, n, "duplicate snapshot id ~T: ~E at %s:%d\n", k, ORV_E_RM_UTIL_DB_DAMAGED, ORV_FILE_LINE);
}
orv_status_t volume_dup(char *m, size_t n, const void *k)
{
    return orv_sprintf(m, n, "duplicate volume id ~u: ~E at %s:%d\n", (unsigned)*(const orv_uint32_t *)k,
                       ORV_E_RM_UTIL_DB_DAMAGED, ORV_FILE_LINE);
}
orv_status_t volpath_dup(char *m, size_t n, const void *k)
{
    return orv_sprintf(m, n, "duplicate volpath id ~u: ~E at %s:%d\n", (unsigned)*(const orv_uint32_t *)k,
                       ORV_E_RM_UTIL_DB_DAMAGED, ORV_FILE_LINE);
}
orv_status_t brickset_dup(char *m, size_t n, const void *k)
{
    return orv_sprintf(m, n, "duplicate brickset id ~u: ~E at %s:%d\n", (unsigned)*(const orv_uint32_t *)k,
                       ORV_E_RM_UTIL_DB_DAMAGED, ORV_FILE_LINE);
}
orv_status_t ogroup_dup(char *m, size_t n, const void *k)
{
    return orv_sprintf(m, n, "duplicate ogroup id 0x~08x: ~E at %s:%d\n", (unsigned)*(const orv_uint32_t *)k,
                       ORV_E_RM_UTIL_DB_DAMAGED, ORV_FILE_LINE);
}
orv_status_t zombie_dup(char *m, size_t n, const void *k)
{
    return orv_sprintf(m, n, "duplicate zombie id ~z: ~E at %s:%d\n", k, ORV_E_RM_UTIL_DB_DAMAGED, ORV_FILE_LINE);
}
orv_status_t clientaddr_dup(char *m, size_t n, const void *k)
{
    return orv_sprintf(m, n, "duplicate clientaddr id ~N: ~E at %s:%d\n", k, ORV_E_RM_UTIL_DB_DAMAGED, ORV_FILE_LINE);
}
orv_status_t clistatus_dup(char *m, size_t n, const void *k)
{
    const auto *c = (const orv_rm_dbraw_clistatus_key_t *)k;
    return orv_sprintf(m, n, "duplicate clistatus key 0x~016lx:0x~016lx: ~E at %s:%d\n", c->alias_id, c->client_id,
                       ORV_E_RM_UTIL_DB_DAMAGED, ORV_FILE_LINE);
}
orv_status_t userquota_dup(char *m, size_t n, const void *k)
{
    const auto *u = (const orv_userquota_key_t *)k;
    return orv_sprintf(m, n, "duplicate userquota key 0x~08x:~i: ~E at %s:%d\n", (unsigned)u->grp_id, &u->ident,
                       ORV_E_RM_UTIL_DB_DAMAGED, ORV_FILE_LINE);
}
orv_status_t datacc_dup(char *m, size_t n, const void *k)
{
    const auto *d = (const orv_rm_datacc_key_t *)k;
    return orv_sprintf(m, n, "duplicate datacc key ~u:~M: ~E at %s:%d\n", (unsigned)d->brickset_id, &d->mgr_id,
                       ORV_E_RM_UTIL_DB_DAMAGED, ORV_FILE_LINE);
}

template <typename R, void (*F)(R *)> void rec_free(void *rec) { F((R *)rec); }

} // namespace

#define LAYOUT(T)                                                                                                      \
    sizeof(T), offsetof(T, data), offsetof(T, flags), offsetof(T, node), offsetof(T, next), offsetof(T, key_raw)
#define ALLOC(R) ORV_RM_DBRAW_VALUE_ALLOC, 0, &R##_t_codec_desc, rec_free<R##_t, R##_t_free>, #R
#define FIXED(R, W) ORV_RM_DBRAW_VALUE_FIXED, W, &R##_t_codec_desc, nullptr, #R

const orv_rm_dbraw_desc_t orv_rm_dbraw_descs[ORV_RM_DB_ID_COUNT] = {
    {"hoc", LAYOUT(orv_rm_dbraw_hoc_entry_t), 32, ORV_RM_DBRAW_VALUE_RAW, 0, nullptr, nullptr, nullptr, copy_in<32>,
     copy_out<32>, hoc_line, hoc_dup, orv_rm_dbraw_key32_cmp},
    {"config", LAYOUT(orv_rm_dbraw_config_entry_t), 32, FIXED(orv_rm_configdb_entry_data, 128), copy_in<32>,
     copy_out<32>, config_line, config_dup, orv_rm_dbraw_key32_cmp},
    {"brick", LAYOUT(orv_rm_dbraw_brick_entry_t), 32, ALLOC(orv_rmm_brick_db_entry), copy_in<32>, copy_out<32>,
     brick_line, brick_dup, orv_aatree_orv_brick_serial_t_compare},
    {"vsm", LAYOUT(orv_rm_dbraw_vsm_entry_t), 8, ALLOC(orv_rmm_vsm_db_entry), copy_in<8>, copy_out<8>, vsm_line,
     vsm_dup, orv_aatree_orv_mgr_id_t_compare},
    {"snap", LAYOUT(orv_rm_dbraw_snap_entry_t), 8, ALLOC(orv_rmm_snap_db_entry), snap_in, snap_out, snap_line, snap_dup,
     orv_aatree_orv_timespec_t_compare},
    {"volume", LAYOUT(orv_rm_dbraw_volume_entry_t), 4, FIXED(orv_rmm_volume_db_entry, 1352), copy_in<4>, copy_out<4>,
     volume_line, volume_dup, orv_aatree_orv_volume_id_t_compare},
    {"brickset", LAYOUT(orv_rm_dbraw_brickset_entry_t), 4, FIXED(orv_rmm_brickset_db_entry, 112), copy_in<4>,
     copy_out<4>, brickset_line, brickset_dup, orv_aatree_orv_brickset_id_t_compare},
    {"shelf", LAYOUT(orv_rm_dbraw_shelf_entry_t), 32, FIXED(orv_rmm_shelf_db_entry, 120), copy_in<32>, copy_out<32>,
     shelf_line, shelf_dup, orv_aatree_orv_brick_shelf_id_t_compare},
    {"ogroup", LAYOUT(orv_rm_dbraw_ogroup_entry_t), 4, FIXED(orv_rmm_ogroupdb_entry, 72), copy_in<4>, copy_out<4>,
     ogroup_line, ogroup_dup, orv_aatree_orv_uint32_t_compare},
    {"blob", LAYOUT(orv_rm_dbraw_blob_entry_t), 32, ORV_RM_DBRAW_VALUE_RAW, 0, nullptr, nullptr, nullptr, copy_in<32>,
     copy_out<32>, blob_line, blob_dup, orv_rm_dbraw_key32_cmp},
    {"zombie", LAYOUT(orv_rm_dbraw_zombie_entry_t), 36, FIXED(orv_rmm_zombie_db_entry, 80), zombie_in, zombie_out,
     zombie_line, zombie_dup, orv_aatree_orv_zombie_id_t_compare},
    {"volpath", LAYOUT(orv_rm_dbraw_volpath_entry_t), 4, ALLOC(orv_rmm_volpath_db_entry), copy_in<4>, copy_out<4>,
     volume_line, volpath_dup, orv_aatree_orv_volume_id_t_compare},
    {"alias", LAYOUT(orv_rm_dbraw_alias_entry_t), 8, ORV_RM_DBRAW_VALUE_COPY, 12, nullptr, nullptr,
     "orv_rmm_alias_db_entry", copy_in<8>, copy_out<8>, vsm_line, alias_dup, orv_aatree_orv_mgr_id_t_compare},
    {"client", LAYOUT(orv_rm_dbraw_client_entry_t), 8, ALLOC(orv_rmm_client_db_entry), copy_in<8>, copy_out<8>,
     vsm_line, client_dup, orv_aatree_orv_mgr_id_t_compare},
    {"clientaddr", sizeof(orv_rm_dbraw_clientaddr_entry_t), offsetof(orv_rm_dbraw_clientaddr_entry_t, data),
     offsetof(orv_rm_dbraw_clientaddr_entry_t, flags), offsetof(orv_rm_dbraw_clientaddr_entry_t, node),
     offsetof(orv_rm_dbraw_clientaddr_entry_t, next), 0, 0, ORV_RM_DBRAW_VALUE_COPY, 8, nullptr, nullptr,
     "orv_rmm_clientaddr_db_entry", nullptr, nullptr, clientaddr_line, clientaddr_dup,
     orv_net_addr_cmp_simple_fromvoid},
    {"clistatus", LAYOUT(orv_rm_dbraw_clistatus_entry_t), 16, ALLOC(orv_rmm_clistatus_db_entry), copy_in<16>,
     copy_out<16>, clistatus_line, clistatus_dup, orv_rm_dbraw_clistatus_key_cmp},
    {"userquota", LAYOUT(orv_rm_dbraw_userquota_entry_t), 48, ALLOC(orv_rmm_userquota_db_entry), userquota_in,
     userquota_out, userquota_line, userquota_dup, orv_rm_dbraw_userquota_key_cmp},
    {"datacc", LAYOUT(orv_rm_dbraw_datacc_entry_t), 16, FIXED(orv_rmm_datacc_db_entry, 56), datacc_in, datacc_out,
     datacc_line, datacc_dup, orv_rm_datacc_key_t_compare},
};

#undef LAYOUT
#undef ALLOC
#undef FIXED
