/*
 * The printers of records with lists: brick (managers, aliases), vsm
 * (addresses, units), snapshot (map), volpath (directory ids) and
 * clistatus (mount paths). The head is formatted into the caller's buffer;
 * every list line goes through a work buffer and is appended, and the
 * first piece that does not fit ends the text with 22.
 */
#include <string.h>

#include "common/orv_brick.h"
#include "common/orv_error.h"
#include "common/orv_log.h"
#include "common/orv_mgr_parse.h"
#include "common/orv_net_log.h"
#include "net/orv_net_addr.h"
#include "rm/common/orv_rm_common.h"
#include "rm/common/orv_rm_types.h"
#include "rm/util/user/orv_rm_dbfuncs_int.h"

#define SERIAL(s) orv_rm_dbfuncs_serial(s)

/* An empty tagged string: the ASCII tag alone. */
static const char empty_tagged[] = "\x05";
static const char null_tagged[] = "\x05(null)";

orv_status_t orv_rm_dbfuncs_print_brick(const orv_brick_serial_t *key, const orv_rmm_brick_db_entry_t *d, char *buf,
                                        size_t buf_len, size_t)
{
    orv_rm_dbfuncs_work flags(192);
    orv_rm_dbfuncs_text t(buf, buf_len);
    if (!flags.ok() || !t.want_work(256))
        return ORV_E_NOMEM;
    char serial[33], hwserial[33], shelf[33], sw[33];
    orv_rm_dbfuncs_field_text(*key, 32, serial);
    const orv_unicode_field_text name(d->brick_name);
    orv_rm_dbfuncs_field_text(d->hwserial, 32, hwserial);
    orv_rm_dbfuncs_field_text(d->sw_version, 32, sw);
    orv_uint32_t slot = d->brick_shelf_slot_no;
    if (orv_brick_type_has_shelf_slot((orv_brick_type_t)d->brick_type)) {
        orv_rm_dbfuncs_field_text(d->shelf_id, 32, shelf);
    } else {
        strcpy(shelf, "0");
        slot = 1;
    }
    size_t used = buf_len != 0 ? strnlen(buf, buf_len) : 0;
    /* 64-bit data generations print whole. */
    t.st = orv_sprintf(
        buf + used, buf_len - used,
        "dataserial %s, hwserial %s\n  brick_type ~u(%s)\n  hwraid_type ~u(%s)\n  brick_state ~u(%s)\n"
        "  brick_state_change_time ~T\n  flags 0x~lx(%s)\n  shelfserial %s slot ~u\n  sw_version \"%s\"\n"
        "  brickset ~u\n  primary_addr ~N\n  brick_name \"~s\"\n  data_generation_joined ~lu\n"
        "  data_generation_died ~lu\n  brick_size ~lu\n  vosd_owner ~M\n  vosd_owner_change_time ~T\n"
        "  vosd_owner_prev ~M\n  vosd_owner_grace_base ~T\n  lease_grant ~T\n  lease_len ~T\n  db_serial ~lu\n"
        "  db_serial_created ~lu\n",
        serial, hwserial, (unsigned)d->brick_type, orv_brick_type_to_string((orv_brick_type_t)d->brick_type),
        (unsigned)d->hwraid_type, orv_brick_hwraid_type_to_string(d->hwraid_type), (unsigned)d->brick_state,
        orv_brick_state_to_string((orv_brick_state_t)d->brick_state), &d->brick_state_change_time,
        (orv_uint64_t)d->brick_flags, orv_brick_flags_set_to_string(d->brick_flags, flags.p, (orv_uint32_t)flags.n),
        shelf, (unsigned)slot, sw, (unsigned)d->set_id, &d->primary_addr,
        name.text[0] != 0 ? name.str() : empty_tagged, (orv_uint64_t)d->data_generation_joined,
        (orv_uint64_t)d->data_generation_died, (orv_uint64_t)d->brick_size, &d->vosd_owner,
        &d->vosd_owner_change_time, &d->vosd_owner_prev, &d->vosd_owner_grace_base, &d->lease_granted_time,
        &d->lease_length, SERIAL(d->db_serial), SERIAL(d->db_serial_created));

    if (d->mgr_ids.size == 0)
        t.put("  mgr_ids: (none)\n");
    else
        t.put("  mgr_ids:\n");
    for (orv_rpc_arrdim_t i = 0; i < d->mgr_ids.size && t.st == ORV_OK; i++)
        t.add("    %s/~M\n", orv_mgr_controller_type_to_string(d->mgr_ids.data[i].type), &d->mgr_ids.data[i].mgr_id);

    if (d->addr_aliases.size == 0)
        t.put("  aliases: (none)\n");
    else
        t.put("  aliases:\n");
    for (orv_rpc_arrdim_t i = 0; i < d->addr_aliases.size && t.st == ORV_OK; i++) {
        const orv_net_addr_config_t *a = &d->addr_aliases.data[i];
        orv_net_addr_t subnet_addr;
        if ((t.st = orv_net_subnet_to_addr(&a->subnet, &subnet_addr)) != ORV_OK)
            break;
        t.add("    ~A/%d/~A/%s\n", &a->addr, (int)orv_net_subnet_get_prefix(&a->subnet), &subnet_addr,
              orv_net_ifc_type_to_string(a->ifc));
    }
    t.add("  brick_memory_size_mb ~u\n  brick_storage_index ~lu\n  reserved_1 ~lu\n  reserved_2 ~lu\n"
          "  reserved_3 ~lu\n",
          (unsigned)d->brick_memory_size_mb, (orv_uint64_t)d->brick_storage_index, (orv_uint64_t)d->reserved_1,
          (orv_uint64_t)d->reserved_2, (orv_uint64_t)d->reserved_3);
    if (t.st == ORV_OK) {
        size_t n = strlen(buf);
        if (n != 0)
            buf[n - 1] = '\0';
    }
    return t.st;
}

orv_status_t orv_rm_dbfuncs_print_vsm(const orv_mgr_id_t *, const orv_rmm_vsm_db_entry_t *d, char *buf, size_t buf_len,
                                      size_t)
{
    if (buf_len == 0)
        return ORV_OK;
    buf[0] = '\0';
    orv_rm_dbfuncs_work names(1024);
    orv_rm_dbfuncs_text t(buf, buf_len);
    if (!names.ok() || !t.want_work(1024))
        return ORV_E_NOMEM;
    char serial[33], shelf[33];
    orv_rm_dbfuncs_field_text(d->dataserial, 32, serial);
    orv_rm_dbfuncs_field_text(d->shelf_id, 32, shelf);
    t.add("VSM ~M: %s, epoch ~T\n", &d->mgr_id, orv_rm_common_orv_rm_vsm_state_to_string(d->state), &d->mc_boot_epoch);
    t.add("  dataserial %s mc_type %s\n", serial, orv_mgr_controller_type_to_string(d->mc_type));
    if (d->addrs.size == 0)
        t.put("  addrs: (none)");
    for (orv_rpc_arrdim_t i = 0; i < d->addrs.size; i++)
        t.add(i == 0 ? "  addrs: ~N" : " ~N", &d->addrs.data[i]);
    t.add("\n  gen ~lu parent ~M par_active ~M\n", (orv_uint64_t)d->generation_no, &d->parent_mc, &d->parent_active);
    if (d->mgr_units.size == 0)
        t.put("  units: (none)\n");
    for (orv_rpc_arrdim_t i = 0; i < d->mgr_units.size; i++) {
        const orv_rm_vsm_unit_t *u = &d->mgr_units.data[i];
        t.add("%s~M = ~u(%s)\n", i == 0 ? "  units: " : "         ", &u->mgr_id, (unsigned)u->state,
              orv_rm_common_orv_rm_vsm_state_to_string(u->state));
    }
    t.add("  mgr_flags %s volume_count ~u\n  backup ~M bak_active ~M\n  last_gen ~lu\n",
          orv_rm_mgr_flags_set_to_string(d->mgr_flags, names.p, (orv_uint32_t)names.n), (unsigned)d->volume_count,
          &d->backup_mc, &d->backup_active, (orv_uint64_t)d->last_start_generation);
    t.add("  db_serial ~lu\n  log_locations ~M ~M ~M\n  shelfserial %s\n  vsm_active_time ~T\n"
          "  vsm_inactive_time ~T\n  vsm_create_time ~T\n  statd_state ~u\n",
          SERIAL(d->db_serial), &d->log_locations.loc[0], &d->log_locations.loc[1], &d->log_locations.loc[2], shelf,
          &d->vsm_active_time, &d->vsm_inactive_time, &d->vsm_create_time, (unsigned)d->statd_state);
    return t.st;
}

orv_status_t orv_rm_dbfuncs_print_snap(const orv_snapshot_id_t *key, const orv_rmm_snap_db_entry_t *d, char *buf,
                                       size_t buf_len, size_t)
{
    orv_rm_dbfuncs_text t(buf, buf_len);
    if (!t.want_work(10240))
        return ORV_E_NOMEM;
    const orv_unicode_field_text name(d->name);
    const orv_unicode_field_text descrip(d->description);
    /* The flag names go through the work buffer before the lines do. */
    const char *flags = orv_snapshot_flags_set_to_string(d->flags, t.work, (orv_uint32_t)t.work_len);
    t.st =
        orv_sprintf(buf, buf_len, "id ~T flags %s\n  dir_id ~I\n  name \"~s\"\n  descrip \"~s\"\n  map_valid_cnt ~u\n",
                    key, flags, &d->dir_id, name.text[0] != 0 ? name.str() : null_tagged,
                    descrip.text[0] != 0 ? descrip.str() : null_tagged, (unsigned)d->snapshot_map_valid_cnt);
    const orv_rmm_snap_db_map_entry_v2_arr_a *m = &d->snapshot_map;
    t.put(m->size == 0 ? "  map: (none)" : "  map:\n");
    for (orv_rpc_arrdim_t i = 0; i < m->size; i++) {
        const orv_rmm_snap_db_map_entry_v2_t *e = &m->data[i];
        t.add("    (~2u) vol  ~u\n         live ~I\n         snap ~I\n         flags ~lu\n         status ~u",
              (unsigned)i, (unsigned)e->vol_id, &e->live_obj_id, &e->snapshot_obj_id, (orv_uint64_t)e->flags,
              (unsigned)e->status);
        if (i + 1 < m->size)
            t.put("\n");
    }
    return t.st;
}

orv_status_t orv_rm_dbfuncs_print_volpath(const orv_volume_id_t *key, const orv_rmm_volpath_db_entry_t *d, char *buf,
                                          size_t buf_len, size_t)
{
    orv_rm_dbfuncs_text t(buf, buf_len);
    if (!t.want_work(10000))
        return ORV_E_NOMEM;
    t.st = orv_sprintf(buf, buf_len, "vol_id ~u\n", (unsigned)*key);
    if (d->volume_path.size == 0)
        t.put("  (none)");
    for (orv_rpc_arrdim_t i = 0; i < d->volume_path.size; i++)
        t.add("  (~2u) dir_obj_id ~I", (unsigned)i, &d->volume_path.data[i]);
    return t.st;
}

orv_status_t orv_rm_dbfuncs_print_clistatus(const orv_rm_dbraw_clistatus_key_t *key,
                                            const orv_rmm_clistatus_db_entry_t *d, char *buf, size_t buf_len, size_t)
{
    orv_rm_dbfuncs_text t(buf, buf_len);
    if (!t.want_work(2000))
        return ORV_E_NOMEM;
    t.st = orv_sprintf(buf, buf_len, "alias_id ~M client_id ~M statd_mon_active ~u nfs_unlisted_mounts ~u\n",
                       &key->alias_id, &key->client_id, (unsigned)d->statd_mon_active,
                       (unsigned)d->nfs_unlisted_mounts);
    if (d->nfs_mounts.size == 0)
        t.put("  (none)\n");
    for (orv_rpc_arrdim_t i = 0; i < d->nfs_mounts.size && t.st == ORV_OK; i++) {
        const orv_rm_cli_mount_path_t *p = &d->nfs_mounts.data[i];
        if (p->size == 0) {
            t.add("  (~2u)(null)\n", (unsigned)i);
            continue;
        }
        /* A counted path: terminated for the formatter. */
        orv_rm_dbfuncs_work path(p->size + ORV_UNICODE_FIELD_PAD);
        if (!path.ok()) {
            t.st = ORV_E_NOMEM;
            break;
        }
        memcpy(path.p, p->data, p->size);
        t.add("  (~2u) \"~s\"\n", (unsigned)i, path.p);
    }
    return t.st;
}

/* The entry forms. */
orv_status_t orv_rm_dbfuncs_print_brick_entry(const orv_rm_dbraw_brick_entry_t *entry, char *buf, size_t buf_len,
                                              size_t value_limit)
{
    return orv_rm_dbfuncs_print_brick(&entry->key, &entry->data, buf, buf_len, value_limit);
}

orv_status_t orv_rm_dbfuncs_print_vsm_entry(const orv_rm_dbraw_vsm_entry_t *entry, char *buf, size_t buf_len,
                                            size_t value_limit)
{
    return orv_rm_dbfuncs_print_vsm(&entry->key, &entry->data, buf, buf_len, value_limit);
}

orv_status_t orv_rm_dbfuncs_print_snap_entry(const orv_rm_dbraw_snap_entry_t *entry, char *buf, size_t buf_len,
                                             size_t value_limit)
{
    return orv_rm_dbfuncs_print_snap(&entry->key, &entry->data, buf, buf_len, value_limit);
}

orv_status_t orv_rm_dbfuncs_print_volpath_entry(const orv_rm_dbraw_volpath_entry_t *entry, char *buf, size_t buf_len,
                                                size_t value_limit)
{
    return orv_rm_dbfuncs_print_volpath(&entry->key, &entry->data, buf, buf_len, value_limit);
}

orv_status_t orv_rm_dbfuncs_print_clistatus_entry(const orv_rm_dbraw_clistatus_entry_t *entry, char *buf,
                                                  size_t buf_len, size_t value_limit)
{
    return orv_rm_dbfuncs_print_clistatus(&entry->key, &entry->data, buf, buf_len, value_limit);
}

#undef SERIAL
