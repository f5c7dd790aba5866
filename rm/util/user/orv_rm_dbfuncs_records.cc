/*
 * The printers of the records that print in one format: volume, brickset,
 * shelf, ogroup, zombie, alias, client, clientaddr, userquota and datacc.
 * Flag names are cut at the size of each printer's work buffer.
 */
#include <string.h>

#include "common/orv_brick.h"
#include "common/orv_error.h"
#include "common/orv_log.h"
#include "common/orv_userquota.h"
#include "common/orv_volume.h"
#include "rm/common/orv_rm_types.h"
#include "rm/util/user/orv_rm_dbfuncs_int.h"

// Turns one realm-manager record and its key into labelled text in the caller's buffer. Each
// key-and-data printer builds its whole text with a single orv_sprintf call and returns that
// call's status. Printers that name flag sets first take zeroed scratch buffers, which their
// destructors free on return, and give ORV_E_NOMEM with buf untouched when an allocation fails.
// The _entry functions at the end unpack a loaded list entry and hand it to the matching printer,
// which is the form the dispatcher table calls. SERIAL passes the database serial fields to their
// ~lu directives and is undefined again at the end.
#define SERIAL(s) orv_rm_dbfuncs_serial(s)

// The format string and the argument list run in parallel, so a new field must go into both at the
// same position; a slip shifts every later value onto the wrong directive. The unnamed last
// parameter is the value limit, which this printer ignores; it keeps the signature in line with
// the printers of opaque values.
orv_status_t orv_rm_dbfuncs_print_volume(const orv_volume_id_t *key, const orv_rmm_volume_db_entry_t *d, char *buf,
                                         size_t buf_len, size_t)
{
    // flags and fm_flags hold two conversions by the same function. Both run before orv_sprintf
    // starts to format, so with one shared buffer the later conversion would overwrite the earlier
    // one and both fields would show the same names.
    orv_rm_dbfuncs_work flags(448), fm_flags(448), actions(192), layout(128), uq_flags(100);
    // All five are tested before any is used, because the conversions below write through the raw
    // pointers. On this early return the buffers that did get memory are released by their
    // destructors.
    if (!flags.ok() || !fm_flags.ok() || !actions.ok() || !layout.ok() || !uq_flags.ok())
        return ORV_E_NOMEM;
    // A named local, so that the object behind path.str() is still alive while orv_sprintf reads
    // the text.
    const orv_unicode_field_text path(d->pathname);
    // The arguments are variadic, so nothing converts them to the width a directive reads.
    // Integers are therefore cast by hand: unsigned for ~u and ~08x, orv_uint64_t for ~lu and ~lx.
    // Ids and times behind ~I, ~T and ~M go by address, and ~s takes the unicode field text where
    // %s takes a plain char string.
    return orv_sprintf(
        buf, buf_len,
        "vol_id ~u\n  db_serial ~lu\n  db_change_time ~T\n  volume_state ~u(%s)\n  volume_flags 0x~lx(%s)\n"
        "  path \"~s\"\n  brickset_id ~u\n  root_obj_id ~I\n  root_create_time ~T\n  root_dir_ent_create_time ~T\n"
        "  volume_actions 0x~lx(%s)\n  volume_dir_flush_status ~u\n  fm_state_prev ~u(%s)\n  fm_flags_prev 0x~lx(%s)\n"
        "  fsrc_fm_mgr_generation ~lu\n  fsrc_mode 0x~lx\n  fsrc_flags 0x~lx\n  recon_sm_mgr_generation ~lu\n"
        "  recon_sm_options 0x~lx\n  hard_quota ~lu\n  soft_quota ~lu\n  fm_mgr_id ~M\n  volume_layout_type ~u(%s)\n"
        "  layout %s\n  online_time ~T\n  offline_time ~T\n  fsrc_started ~lu\n  fsrc_complete ~lu\n"
        "  recon_started ~lu\n  recon_complete ~lu\n  parent_obj_id ~I\n  parent_create_time ~T\n"
        "  desired_hard_quota ~lu\n  desired_soft_quota ~lu\n  userquota_flags 0x~lx(%s)\n  userquota_state ~lu(%s)\n"
        "  userquota_mod_db_serial ~lu\n  data_generation_created ~lu\n  volume_recovery_priority ~lu\n"
        "  volume_ogroup_id 0x~08x\n  reserved_1 ~lu\n  reserved_2 ~lu\n  reserved_3 ~lu\n",
        (unsigned)*key, SERIAL(d->db_serial), &d->db_change_time, (unsigned)d->state,
        orv_volume_state_to_string(d->state), (orv_uint64_t)d->flags,
        orv_volume_flags_set_to_string(d->flags, flags.p, (orv_uint32_t)flags.n), path.str(), (unsigned)d->set_id,
        &d->root_obj_id, &d->root_create_time, &d->root_dir_ent_create_time, (orv_uint64_t)d->volume_actions,
        orv_volume_actions_set_to_string(d->volume_actions, actions.p, (orv_uint32_t)actions.n),
        (unsigned)d->volume_dir_flush_status, (unsigned)d->fm_state_prev, orv_volume_state_to_string(d->fm_state_prev),
        (orv_uint64_t)d->fm_flags_prev,
        orv_volume_flags_set_to_string(d->fm_flags_prev, fm_flags.p, (orv_uint32_t)fm_flags.n),
        (orv_uint64_t)d->fsrc_fm_mgr_generation, (orv_uint64_t)d->fsrc_mode, (orv_uint64_t)d->fsrc_flags,
        (orv_uint64_t)d->recon_sm_mgr_generation, (orv_uint64_t)d->recon_sm_options, (orv_uint64_t)d->hard_quota,
        (orv_uint64_t)d->soft_quota, &d->fm_mgr_id, (unsigned)d->volume_layout_type,
        orv_volume_layout_type_to_string(d->volume_layout_type),
        orv_volume_layout_hdr_to_string(&d->volume_default_layout, layout.p, layout.n), &d->online_time,
        &d->offline_time, (orv_uint64_t)d->fsrc_started, (orv_uint64_t)d->fsrc_complete,
        (orv_uint64_t)d->recon_started, (orv_uint64_t)d->recon_complete, &d->parent_obj_id, &d->parent_create_time,
        (orv_uint64_t)d->desired_hard_quota, (orv_uint64_t)d->desired_soft_quota, (orv_uint64_t)d->userquota_flags,
        orv_userquota_flags_set_to_string(d->userquota_flags, uq_flags.p, (orv_uint32_t)uq_flags.n),
        (orv_uint64_t)d->userquota_state, orv_userquota_state_to_string(d->userquota_state),
        SERIAL(d->userquota_mod_db_serial), (orv_uint64_t)d->data_generation_created,
        (orv_uint64_t)d->volume_recovery_priority, (unsigned)d->volume_ogroup_id, (orv_uint64_t)d->reserved_1,
        (orv_uint64_t)d->reserved_2, (orv_uint64_t)d->reserved_3);
}

// The key is printed from its own argument, since it is passed apart from the record. The counts
// are shown as the record holds them; nothing is recounted here.
orv_status_t orv_rm_dbfuncs_print_brickset(const orv_brickset_id_t *key, const orv_rmm_brickset_db_entry_t *d,
                                           char *buf, size_t buf_len, size_t)
{
    // One buffer is enough, as brickset_flags is the one value here whose names are written into
    // caller-supplied room.
    orv_rm_dbfuncs_work w(160);
    if (!w.ok())
        return ORV_E_NOMEM;
    const orv_unicode_field_text name(d->name);
    // The raw flag value is printed beside its names, so bits stay visible even when the list of
    // names is cut short.
    return orv_sprintf(buf, buf_len,
                       "brickset_id ~u\n  brickset_flags 0x~lx(%s)\n  name \"~s\"\n  num_osds_total ~u\n"
                       "  num_spares ~u\n  max_width ~u\n  cur_spares ~u\n  db_serial ~lu\n  spaceres_goal_megs ~lu\n"
                       "  spaceres_total_megs ~lu\n  brickset_volume_count ~u\n  reserved_1 ~lu\n  reserved_2 ~lu\n"
                       "  reserved_3 ~lu\n",
                       (unsigned)*key, (orv_uint64_t)d->brickset_flags,
                       orv_brickset_flags_set_to_string(d->brickset_flags, w.p, (orv_uint32_t)w.n), name.str(),
                       (unsigned)d->num_osds_total, (unsigned)d->num_spares, (unsigned)d->max_width,
                       (unsigned)d->cur_spares, SERIAL(d->db_serial), (orv_uint64_t)d->spaceres_goal_megs,
                       (orv_uint64_t)d->spaceres_total_megs, (unsigned)d->brickset_volume_count,
                       (orv_uint64_t)d->reserved_1, (orv_uint64_t)d->reserved_2, (orv_uint64_t)d->reserved_3);
}

// The text ends at db_serial without a newline, while the other printers here end with one.
orv_status_t orv_rm_dbfuncs_print_shelf(const orv_brick_shelf_id_t *key, const orv_rmm_shelf_db_entry_t *d, char *buf,
                                        size_t buf_len, size_t)
{
    orv_rm_dbfuncs_work w(64);
    if (!w.ok())
        return ORV_E_NOMEM;
    // 32 field bytes plus a terminator: a serial that uses its full width puts the terminator at
    // index 32.
    char serial[33], model[33];
    // The key is a byte array that may be full, so it is copied and terminated first; %s on the
    // field itself could read past its end.
    orv_rm_dbfuncs_field_text(*key, 32, serial);
    /* A model that fills its field has no terminator: it ends there. */
    orv_rm_dbfuncs_field_text(d->shelf_model, 32, model);
    const orv_unicode_field_text name(d->name);
    // An empty model field falls back to the text of orv_shelf_model_str, so the quoted model is
    // taken from the record whenever its first byte is not zero. The shelf type needs no work
    // buffer, unlike the shelf flags.
    return orv_sprintf(buf, buf_len,
                       "shelfserial %s\n  shelf_model \"%s\"\n  shelf_type ~u(%s)\n  num_slots ~u\n"
                       "  shelf_flags 0x~lx(%s)\n  shelf_name \"~s\"\n  hagent_mgr_id ~M\n  db_serial ~lu",
                       serial, model[0] != '\0' ? model : orv_shelf_model_str(&d->shelf_model),
                       (unsigned)d->shelf_type, orv_shelf_type_to_string(d->shelf_type), (unsigned)d->num_slots,
                       (orv_uint64_t)d->shelf_flags,
                       orv_shelf_flags_set_to_string(d->shelf_flags, w.p, (orv_uint32_t)w.n), name.str(),
                       &d->hagent_mgr_id, SERIAL(d->db_serial));
}

// Prints a storage group with its reasons both as numbers and as names. The key appears in
// hexadecimal, in the same form as volume_ogroup_id in the volume text and live_ogroup_id in the
// zombie text, so the three can be matched by eye or by search.
orv_status_t orv_rm_dbfuncs_print_ogroup(const orv_stor_obj_grp_id_t *key, const orv_rmm_ogroupdb_entry_t *d,
                                         char *buf, size_t buf_len, size_t)
{
    orv_rm_dbfuncs_work w(100);
    if (!w.ok())
        return ORV_E_NOMEM;
    // reason and creation_reason go through the same name function, which takes no buffer, so the
    // single work buffer serves userquota_flags alone. sm_mgr_id and snapshot_id are passed by
    // address for ~M and ~T.
    return orv_sprintf(buf, buf_len,
                       "group 0x~08x\n  reason ~u(%s)\n  creation_reason ~u(%s)\n  vol_id ~u\n  sm ~M\n"
                       "  snapshot_id ~T\n  brickset_id ~u\n  userquota_flags 0x~lx(%s)\n  userquota_state ~lu(%s)\n"
                       "  userquota_mod_db_serial ~lu\n  reserved_1 ~lu\n  reserved_2 ~lu\n  reserved_3 ~lu\n",
                       (unsigned)*key, (unsigned)d->reason, orv_rm_ogroup_reason_to_string(d->reason),
                       (unsigned)d->creation_reason, orv_rm_ogroup_reason_to_string(d->creation_reason),
                       (unsigned)d->vol_id, &d->sm_mgr_id, &d->snapshot_id, (unsigned)d->ogroup_brickset_id,
                       (orv_uint64_t)d->userquota_flags,
                       orv_userquota_flags_set_to_string(d->userquota_flags, w.p, (orv_uint32_t)w.n),
                       (orv_uint64_t)d->userquota_state, orv_userquota_state_to_string(d->userquota_state),
                       SERIAL(d->userquota_mod_db_serial), (orv_uint64_t)d->reserved_1, (orv_uint64_t)d->reserved_2,
                       (orv_uint64_t)d->reserved_3);
}

// The two data generations and the two serials are separate pairs: the generations are cast
// directly, while db_serial_died and db_serial go through SERIAL.
orv_status_t orv_rm_dbfuncs_print_zombie(const orv_zombie_id_t *key, const orv_rmm_zombie_db_entry_t *d, char *buf,
                                         size_t buf_len, size_t)
{
    // Flags and actions are both converted within one argument list, so each needs its own room
    // until the formatting is done.
    orv_rm_dbfuncs_work flags(64), actions(64);
    if (!flags.ok() || !actions.ok())
        return ORV_E_NOMEM;
    // key is already the pointer that ~z takes, so it is passed on without being dereferenced,
    // unlike the integer keys of the volume, brickset and ogroup printers.
    return orv_sprintf(buf, buf_len,
                       "zombie_id ~z\n  live_ogroup_id 0x~08x\n  zombie_flags 0x~lx(%s)\n  zombie_brickset_id ~u\n"
                       "  data_generation_joined ~lu\n  data_generation_died ~lu\n  db_serial_died ~lu\n"
                       "  db_serial ~lu\n  zombie_actions 0x~lx(%s)\n  recon_failure_reason ~u(%s)\n"
                       "  reserved_1 ~lu\n  reserved_2 ~lu\n  reserved_3 ~lu\n",
                       key, (unsigned)d->live_ogroup_id, (orv_uint64_t)d->zombie_flags,
                       orv_zombie_flags_set_to_string(d->zombie_flags, flags.p, (orv_uint32_t)flags.n),
                       (unsigned)d->zombie_brickset_id, (orv_uint64_t)d->data_generation_joined,
                       (orv_uint64_t)d->data_generation_died, SERIAL(d->db_serial_died), SERIAL(d->db_serial),
                       (orv_uint64_t)d->zombie_actions,
                       orv_zombie_actions_set_to_string(d->zombie_actions, actions.p, (orv_uint32_t)actions.n),
                       (unsigned)d->recon_failure_reason,
                       orv_zombie_recon_failure_reason_to_string(d->recon_failure_reason), (orv_uint64_t)d->reserved_1,
                       (orv_uint64_t)d->reserved_2, (orv_uint64_t)d->reserved_3);
}

// No flag names are involved, so nothing is allocated and the status comes from orv_sprintf alone.
orv_status_t orv_rm_dbfuncs_print_alias(const orv_mgr_id_t *key, const orv_rmm_alias_db_entry_t *d, char *buf,
                                        size_t buf_len, size_t)
{
    return orv_sprintf(buf, buf_len, "alias_id ~M\n  statd_state ~u\n  del_time ~T\n", key, (unsigned)d->statd_state,
                       &d->del_time);
}

// Prints the whole record on one line, from the client id to its address. The clientaddr printer
// below shows the opposite direction, from the address to the client id.
orv_status_t orv_rm_dbfuncs_print_client(const orv_mgr_id_t *key, const orv_rmm_client_db_entry_t *d, char *buf,
                                         size_t buf_len, size_t)
{
    return orv_sprintf(buf, buf_len, "client_id ~M client_addr ~N ref_count ~u\n", key, &d->client_addr,
                       (unsigned)d->ref_count);
}

// Here the network address is the key and the manager id the value, so ~N takes key and ~M takes
// the record's field; swapping the two pointers would still compile, as variadic arguments are not
// typed.
orv_status_t orv_rm_dbfuncs_print_clientaddr(const orv_net_addr_t *key, const orv_rmm_clientaddr_db_entry_t *d,
                                             char *buf, size_t buf_len, size_t)
{
    return orv_sprintf(buf, buf_len, "client_addr ~N client_id ~M\n", key, &d->client_id);
}

// The identity in the key is printed together with its group id, because the two together form the
// key. The e-mail text needs its own preparation before the formatting, as %s relies on a
// terminator.
orv_status_t orv_rm_dbfuncs_print_userquota(const orv_userquota_key_t *key, const orv_rmm_userquota_db_entry_t *d,
                                            char *buf, size_t buf_len, size_t)
{
    orv_rm_dbfuncs_work w(100);
    if (!w.ok())
        return ORV_E_NOMEM;
    /* The e-mail text is counted, not terminated; "(null)" stands for none. */
    char email[1024];
    // One byte is kept back for the terminator. A stored size of 1500 gives n = 1023, so bytes 0
    // to 1022 are copied and email[1023] ends the text; a size of 20 gives n = 20.
    size_t n = d->userquota_email_info.size < sizeof(email) - 1 ? d->userquota_email_info.size : sizeof(email) - 1;
    // With a size of 0 the data pointer may be null, and memcpy must not be given a null pointer
    // even for zero bytes.
    if (n != 0)
        memcpy(email, d->userquota_email_info.data, n);
    email[n] = '\0';
    // strcmp stops at the first zero byte, so this also matches when the counted size includes a
    // terminator. The field then prints as an empty pair of quotes, the same as a size of 0.
    if (strcmp(email, "(null)") == 0)
        email[0] = '\0';
    // The four limits sit in the nested limits structure, while flags, state and serial belong to
    // the record itself. The e-mail goes through %s as plain bytes.
    return orv_sprintf(buf, buf_len,
                       "userquota_key   0x~08x:\"~i\"\n  soft_quota_bytes ~lu\n  hard_quota_bytes ~lu\n"
                       "  soft_quota_files ~lu\n  hard_quota_files ~lu\n  userquota_flags 0x~lx(%s)\n"
                       "  userquota_state ~lu(%s)\n  userquota_email_info \"%s\"\n  userquota_mod_db_serial ~lu\n",
                       (unsigned)key->grp_id, &key->ident, (orv_uint64_t)d->limits.soft_quota_bytes,
                       (orv_uint64_t)d->limits.hard_quota_bytes, (orv_uint64_t)d->limits.soft_quota_files,
                       (orv_uint64_t)d->limits.hard_quota_files, (orv_uint64_t)d->userquota_flags,
                       orv_userquota_flags_set_to_string(d->userquota_flags, w.p, (orv_uint32_t)w.n),
                       (orv_uint64_t)d->userquota_state, orv_userquota_state_to_string(d->userquota_state), email,
                       SERIAL(d->userquota_mod_db_serial));
}

// The key is a pair, printed as brickset id, colon, manager id. The record shows its current
// serial next to the previous one, both through SERIAL.
orv_status_t orv_rm_dbfuncs_print_datacc(const orv_rm_datacc_key_t *key, const orv_rmm_datacc_db_entry_t *d, char *buf,
                                         size_t buf_len, size_t)
{
    return orv_sprintf(buf, buf_len,
                       "datacc_key ~u:~M\n  db_serial ~lu\n  prev_db_serial ~lu\n  correctable_error_count ~lu\n"
                       "  uncorrectable_error_count ~lu\n  reserved_1 ~lu\n  reserved_2 ~lu\n  reserved_3 ~lu\n",
                       (unsigned)key->brickset_id, &key->mgr_id, SERIAL(d->db_serial), SERIAL(d->prev_db_serial),
                       (orv_uint64_t)d->correctable_error_count, (orv_uint64_t)d->uncorrectable_error_count,
                       (orv_uint64_t)d->reserved_1, (orv_uint64_t)d->reserved_2, (orv_uint64_t)d->reserved_3);
}

/* The entry forms. */

orv_status_t orv_rm_dbfuncs_print_volume_entry(const orv_rm_dbraw_volume_entry_t *entry, char *buf, size_t buf_len,
                                               size_t value_limit)
{
    // Uses the decoded key and record of the entry; the stored bytes in key_raw are not shown. The
    // entry's flags are not looked at either, so one marked ORV_RM_DBRAW_ENTRY_F_NOINDEX prints
    // like any other.
    return orv_rm_dbfuncs_print_volume(&entry->key, &entry->data, buf, buf_len, value_limit);
}

orv_status_t orv_rm_dbfuncs_print_brickset_entry(const orv_rm_dbraw_brickset_entry_t *entry, char *buf, size_t buf_len,
                                                 size_t value_limit)
{
    // A brickset marked ORV_RM_DBRAW_ENTRY_F_CHANGED gets no mark in the text; its record is
    // printed as it now stands in memory.
    return orv_rm_dbfuncs_print_brickset(&entry->key, &entry->data, buf, buf_len, value_limit);
}

orv_status_t orv_rm_dbfuncs_print_shelf_entry(const orv_rm_dbraw_shelf_entry_t *entry, char *buf, size_t buf_len,
                                              size_t value_limit)
{
    return orv_rm_dbfuncs_print_shelf(&entry->key, &entry->data, buf, buf_len, value_limit);
}

orv_status_t orv_rm_dbfuncs_print_ogroup_entry(const orv_rm_dbraw_ogroup_entry_t *entry, char *buf, size_t buf_len,
                                               size_t value_limit)
{
    return orv_rm_dbfuncs_print_ogroup(&entry->key, &entry->data, buf, buf_len, value_limit);
}

orv_status_t orv_rm_dbfuncs_print_zombie_entry(const orv_rm_dbraw_zombie_entry_t *entry, char *buf, size_t buf_len,
                                               size_t value_limit)
{
    return orv_rm_dbfuncs_print_zombie(&entry->key, &entry->data, buf, buf_len, value_limit);
}

orv_status_t orv_rm_dbfuncs_print_alias_entry(const orv_rm_dbraw_alias_entry_t *entry, char *buf, size_t buf_len,
                                              size_t value_limit)
{
    return orv_rm_dbfuncs_print_alias(&entry->key, &entry->data, buf, buf_len, value_limit);
}

orv_status_t orv_rm_dbfuncs_print_client_entry(const orv_rm_dbraw_client_entry_t *entry, char *buf, size_t buf_len,
                                               size_t value_limit)
{
    return orv_rm_dbfuncs_print_client(&entry->key, &entry->data, buf, buf_len, value_limit);
}

orv_status_t orv_rm_dbfuncs_print_clientaddr_entry(const orv_rm_dbraw_clientaddr_entry_t *entry, char *buf,
                                                   size_t buf_len, size_t value_limit)
{
    // The native address in key is what ~N needs; the marshalled form in key_stored has no fixed
    // width and is left alone.
    return orv_rm_dbfuncs_print_clientaddr(&entry->key, &entry->data, buf, buf_len, value_limit);
}

orv_status_t orv_rm_dbfuncs_print_userquota_entry(const orv_rm_dbraw_userquota_entry_t *entry, char *buf,
                                                  size_t buf_len, size_t value_limit)
{
    return orv_rm_dbfuncs_print_userquota(&entry->key, &entry->data, buf, buf_len, value_limit);
}

orv_status_t orv_rm_dbfuncs_print_datacc_entry(const orv_rm_dbraw_datacc_entry_t *entry, char *buf, size_t buf_len,
                                               size_t value_limit)
{
    // value_limit is handed on for the sake of the common signature and has no effect on this
    // record.
    return orv_rm_dbfuncs_print_datacc(&entry->key, &entry->data, buf, buf_len, value_limit);
}

#undef SERIAL
