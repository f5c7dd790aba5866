/*
 * Log printers of the realm-manager records: one line per field, each
 * beginning with the caller's prefix. Out of memory never stops a printer:
 * a flag text then reads "out_of_memory_converting_flags" and a nested
 * record is replaced by a one-line notice.
 */
#include <string.h>

#include "common/orv_codec.h"
#include "common/orv_error.h"
#include "common/orv_mem.h"
#include "common/orv_mgr_parse.h"
#include "common/orv_net_log.h"
#include "common/orv_unicode.h"
#include "common/orv_brick.h"
#include "common/orv_userquota.h"
#include "common/orv_volume.h"
#include "rm/common/orv_rm_common.h"
#include "rm/common/orv_rm_types.h"
#include "sbox/common/orv_sbox_types.h"

namespace {

orv_uint64_t orv_rm_serial64(const orv_rm_db_serial_t *s) { return ((orv_uint64_t)s->hi << 32) | s->lo; }

/* A text field of a fixed record, never read past its bytes. */
struct orv_rm_field_text {
    char text[33];
    explicit orv_rm_field_text(const orv_uint8_t (&field)[32])
    {
        memcpy(text, field, 32);
        text[32] = 0;
    }
};

/* A tagged name field, terminated for every encoding however the field
 * ends; one whose tag is zero prints as the empty UTF-8 name. */
template <size_t N> struct orv_rm_field_name : orv_unicode_field_text<N> {
    explicit orv_rm_field_name(const orv_uint8_t (&field)[N]) : orv_unicode_field_text<N>(field)
    {
        if (this->text[0] == 0)
            this->text[0] = 1;
    }
};

/* A flag-text buffer from the main pool, given back when it goes. */
struct orv_rm_pool_text {
    char *buf;
    orv_uint32_t size;
    explicit orv_rm_pool_text(orv_uint32_t n)
        : buf((char *)orv_malloc(n, ORV_MEM_POOL_ID__ORV_MAIN)), size(n) {}
    ~orv_rm_pool_text()
    {
        if (buf != nullptr)
            orv_free(buf, size, ORV_MEM_POOL_ID__ORV_MAIN);
    }
    orv_rm_pool_text(const orv_rm_pool_text &) = delete;
    orv_rm_pool_text &operator=(const orv_rm_pool_text &) = delete;
};

} // namespace

void orv_snapshot_map_ext_v1_t_log(orv_log_prio_t priority, int flags, const char *prefix,
                                   const orv_snapshot_map_ext_v1_t *info)
{
    char names[64];
    orv_log(priority, flags, "%svol_id             ~u\n", prefix, (unsigned)info->vol_id);
    orv_log(priority, flags, "%s  live_obj_id      ~I\n", prefix, &info->live_obj_id);
    orv_log(priority, flags, "%s  snapshot_obj_id  ~I\n", prefix, &info->snapshot_obj_id);
    orv_log(priority, flags, "%s  flags            0x~lx(%s)\n", prefix, (unsigned long)info->flags,
            orv_snapshot_map_entry_flags_set_to_string(info->flags, names, sizeof(names)));
    orv_log(priority, flags, "%s  status           ~E\n", prefix, info->status);
}

void orv_snapshot_info_t_log(orv_log_prio_t priority, int flags, const char *prefix, const orv_snapshot_info_t *info)
{
    char names[96];
    orv_rm_field_name<64> name(info->name);
    orv_rm_field_name<256> description(info->description);
    orv_log(priority, flags, "%ssnapshot_id  ~T\n", prefix, &info->snapshot_id);
    orv_log(priority, flags, "%sname         \"~s\"\n", prefix, name.text);
    orv_log(priority, flags, "%sdescription  \"~s\"\n", prefix, description.text);
    orv_log(priority, flags, "%sflags        0x~lx(%s)\n", prefix, (unsigned long)info->flags,
            orv_snapshot_flags_set_to_string(info->flags, names, sizeof(names)));
    orv_log(priority, flags, "%sdir_id       ~I\n", prefix, &info->dir_id);
}

void orv_rm_vsm_info_t_log(orv_log_prio_t priority, int flags, const char *prefix, const orv_rm_vsm_info_t *info)
{
    orv_rm_pool_text names(512);
    orv_rm_field_text serial(info->dataserial), shelf(info->shelf_id);
    orv_log(priority, flags, "%smgr_id                ~M\n", prefix, &info->mgr_id);
    orv_log(priority, flags, "%smc_type               ~u(%s)\n", prefix, (unsigned)info->mc_type,
            orv_mgr_controller_type_to_string(info->mc_type));
    orv_log(priority, flags, "%sstate                 ~u(%s)\n", prefix, (unsigned)info->state,
            orv_rm_common_orv_rm_vsm_state_to_string(info->state));
    orv_log(priority, flags, "%smc_boot_epoch         ~T\n", prefix, &info->mc_boot_epoch);
    for (orv_rpc_arrdim_t i = 0; i < info->addrs.size; i++)
        orv_log(priority, flags, "%saddrs[~u]              ~N\n", prefix, (unsigned)i, &info->addrs.data[i]);
    orv_log(priority, flags, "%sgeneration_no         ~lu\n", prefix, (unsigned long)info->generation_no);
    orv_log(priority, flags, "%sparent_mc             ~M\n", prefix, &info->parent_mc);
    orv_log(priority, flags, "%sparent_active         ~M\n", prefix, &info->parent_active);
    orv_log(priority, flags, "%smgr_flags             0x~lx(%s)\n", prefix, (unsigned long)info->mgr_flags,
            orv_rm_mgr_flags_set_to_string(info->mgr_flags, names.buf, names.size));
    orv_log(priority, flags, "%sdataserial            %s\n", prefix, serial.text);
    orv_log(priority, flags, "%svolume_count          ~lu\n", prefix, (unsigned long)info->volume_count);
    orv_log(priority, flags, "%sbackup_mc             ~M\n", prefix, &info->backup_mc);
    orv_log(priority, flags, "%sbackup_active         ~M\n", prefix, &info->backup_active);
    orv_log(priority, flags, "%slast_start_generation ~lu\n", prefix, (unsigned long)info->last_start_generation);
    orv_log(priority, flags, "%sdb_serial             ~lu\n", prefix, (unsigned long)orv_rm_serial64(&info->db_serial));
    for (unsigned i = 0; i < 3; i++)
        orv_log(priority, flags, "%slog_locations[~u]      ~M\n", prefix, i, &info->log_locations.loc[i]);
    orv_log(priority, flags, "%sshelf_id              %s\n", prefix, shelf.text[0] != 0 ? shelf.text : "0");
    orv_log(priority, flags, "%svsm_active_time       ~T\n", prefix, &info->vsm_active_time);
    orv_log(priority, flags, "%svsm_inactive_time     ~T\n", prefix, &info->vsm_inactive_time);
    orv_log(priority, flags, "%svsm_create_time       ~T\n", prefix, &info->vsm_create_time);
}

void orv_rm_brick_poll_one_result_t_log(orv_log_prio_t priority, int flags, const char *prefix,
                                        const orv_rm_brick_poll_one_result_t *res)
{
    orv_rm_pool_text names(256);
    orv_rm_field_text state_name(res->brick_state_name.str), version(res->brick_version);
    orv_log(priority, flags, "%sstatus                ~E\n", prefix, res->status);
    orv_log(priority, flags, "%spoll_status           ~E\n", prefix, res->poll_status);
    orv_log(priority, flags, "%spoll_reason           ~u(%s)\n", prefix, (unsigned)res->poll_reason,
            orv_rm_common_orv_rm_brick_unavailability_reason_to_string(res->poll_reason));
    orv_log(priority, flags, "%sbrick_poll_valid      0x~lx(%s)\n", prefix, (unsigned long)res->brick_poll_valid,
            orv_rm_brick_poll_valid_flags_set_to_string(res->brick_poll_valid, names.buf, names.size));
    orv_log(priority, flags, "%sboot_epoch            ~T\n", prefix, &res->boot_epoch);
    orv_log(priority, flags, "%sbrick_state_name      \"%s\"\n", prefix, state_name.text);
    orv_log(priority, flags, "%sbcontrol_state        ~u(%s)\n", prefix, (unsigned)res->bcontrol_state,
            orv_rm_common_orv_rm_bcontrol_state_to_string(res->bcontrol_state));
    orv_log(priority, flags, "%sbrick_version         \"%s\"\n", prefix, version.text);
    orv_log(priority, flags, "%sbrick_size            ~lu\n", prefix, (unsigned long)res->brick_size);
    orv_log(priority, flags, "%shwraid_type           ~u(%s)\n", prefix, (unsigned)res->hwraid_type,
            orv_brick_hwraid_type_to_string(res->hwraid_type));
    orv_log(priority, flags, "%svosd_info_flags       0x~lx(%s)\n", prefix, (unsigned long)res->vosd_info_flags,
            orv_sbox_vosd_info_flags_set_to_string(res->vosd_info_flags, names.buf, names.size));
    orv_log(priority, flags, "%sbrick_memory_size_mb  ~u\n", prefix, (unsigned)res->brick_memory_size_mb);
}

/* Each alias prints under "<prefix>addr_aliases[i].". */
static void orv_rm_brick_aliases_log(orv_log_prio_t priority, int flags, const char *prefix,
                                     const orv_net_addr_config_v2_a *aliases)
{
    if (aliases->size == 0)
        return;
    size_t len = strlen(prefix) + 48;
    char *sub = (char *)orv_malloc(len, ORV_MEM_POOL_ID__ORV_MAIN);
    if (sub == nullptr) {
        orv_log(priority, flags, "%s[no memory to print addr_aliases]\n", prefix);
        return;
    }
    for (orv_rpc_arrdim_t i = 0; i < aliases->size; i++) {
        orv_status_t rc = orv_sprintf(sub, len, "%saddr_aliases[~u].", prefix, (unsigned)i);
        if (rc != ORV_OK)
            orv_log(priority, flags, "%s[error logging addr_alias ~u: ~E]\n", prefix, (unsigned)i, rc);
        else
            orv_net_addr_config_t_log(priority, flags, sub, &aliases->data[i]);
    }
    orv_free(sub, len, ORV_MEM_POOL_ID__ORV_MAIN);
}

void orv_rm_brick_info_t_log(orv_log_prio_t priority, int flags, const char *prefix, const orv_rm_brick_info_t *info)
{
    char buf[512];
    orv_rm_field_text serial(info->dataserial), hwserial(info->hwserial), shelf(info->shelf_id);
    orv_log(priority, flags, "%sdataserial                                   %s\n", prefix, serial.text);
    orv_log(priority, flags, "%sbrick_type                                   ~u(%s)\n", prefix,
            (unsigned)info->brick_type, orv_brick_type_to_string(info->brick_type));
    orv_log(priority, flags, "%shwraid_type                                  ~u(%s)\n", prefix,
            (unsigned)info->hwraid_type, orv_brick_hwraid_type_to_string(info->hwraid_type));
    orv_log(priority, flags, "%shwserial                                     %s\n", prefix, hwserial.text);
    orv_rm_field_name<32> name(info->brick_name);
    if (info->brick_name[0] == 0)
        orv_log(priority, flags, "%sbrick_name                                   \"\"\n", prefix);
    else
        orv_log(priority, flags, "%sbrick_name                                   \"~s\"\n", prefix, name.text);
    orv_log(priority, flags, "%sbrick_state                                  ~u(%s)\n", prefix,
            (unsigned)info->brick_state, orv_brick_state_to_string(info->brick_state));
    orv_log(priority, flags, "%sbrick_state_change_time                      ~T\n", prefix,
            &info->brick_state_change_time);
    orv_log(priority, flags, "%sshelf_id                                     %s\n", prefix, shelf.text);
    orv_log(priority, flags, "%sbrick_shelf_slot_no                          ~u\n", prefix,
            (unsigned)info->brick_shelf_slot_no);
    orv_log(priority, flags, "%sbrick_flags                                  0x~lx(%s)\n", prefix,
            (unsigned long)info->brick_flags, orv_brick_flags_set_to_string(info->brick_flags, buf, sizeof(buf)));
    orv_log(priority, flags, "%sbrickset_id                                  ~u\n", prefix, (unsigned)info->brickset_id);
    orv_log(priority, flags, "%sprimary_addr                                 ~N\n", prefix, &info->primary_addr);
    orv_log(priority, flags, "%slease_granted_time                           ~T\n", prefix, &info->lease_granted_time);
    orv_log(priority, flags, "%slease_length                                 ~T\n", prefix, &info->lease_length);
    orv_log(priority, flags, "%sdata_generation_joined                       ~lu\n", prefix,
            (unsigned long)info->data_generation_joined);
    orv_log(priority, flags, "%sbrick_size                                   ~lu\n", prefix,
            (unsigned long)info->brick_size);
    orv_log(priority, flags, "%svosd_owner                                   ~M\n", prefix, &info->vosd_owner);
    orv_log(priority, flags, "%svosd_owner_change_time                       ~T\n", prefix,
            &info->vosd_owner_change_time);
    orv_log(priority, flags, "%svosd_owner_prev                              ~M\n", prefix, &info->vosd_owner_prev);
    orv_log(priority, flags, "%svosd_owner_grace_base                        ~T\n", prefix,
            &info->vosd_owner_grace_base);
    orv_log(priority, flags, "%sdb_serial                                    ~lu\n", prefix,
            (unsigned long)orv_rm_serial64(&info->db_serial));
    orv_rm_brick_aliases_log(priority, flags, prefix, &info->addr_aliases);
    orv_log(priority, flags, "%sbrick_memory_size_mb                         ~u\n", prefix,
            (unsigned)info->brick_memory_size_mb);
    orv_log(priority, flags, "%sbrick_storage_index                          ~lu\n", prefix,
            (unsigned long)info->brick_storage_index);
    orv_log(priority, flags, "%smgr_id                                       ~M\n", prefix, &info->mgr_id);
    orv_log(priority, flags, "%sbrick_dynamic_flags                          0x~lx(%s)\n", prefix,
            (unsigned long)info->brick_dynamic_flags,
            orv_rm_brick_dynamic_flags_set_to_string(info->brick_dynamic_flags, buf, sizeof(buf)));
    orv_log(priority, flags, "%sbrick_poll_count                             ~lu\n", prefix,
            (unsigned long)info->brick_poll_count);
    orv_log(priority, flags, "%sbrick_poll_time_last                         ~T\n", prefix,
            &info->brick_poll_time_last);
    static const char sub_name[] = "brick_last_poll_result.";
    size_t plen = strlen(prefix);
    if (plen + sizeof(sub_name) > sizeof(buf)) {
        orv_log(priority, flags, "%s[no memory to print last_poll_result]\n", prefix);
    } else {
        memcpy(buf, prefix, plen);
        memcpy(buf + plen, sub_name, sizeof(sub_name));
        orv_rm_brick_poll_one_result_t_log(priority, flags, buf, &info->brick_last_poll_result);
    }
    orv_log(priority, flags, "%sbrick_largest_txnlog_sizing                  ~u(%s)\n", prefix,
            (unsigned)info->brick_largest_txnlog_sizing,
            orv_rm_realm_log_sizing_to_string(info->brick_largest_txnlog_sizing));
}

void orv_rm_ogroup_info_t_log(orv_log_prio_t priority, int flags, const char *prefix,
                              const orv_rm_ogroup_info_t *ogroup_info)
{
    char names[100];
    const orv_rm_ogroup_info_t *g = ogroup_info;
    orv_log(priority, flags, "%sogroup_id               0x%08x\n", prefix, (unsigned)g->ogroup_id);
    orv_log(priority, flags, "%ssm_mgr_id               ~M\n", prefix, &g->sm_mgr_id);
    orv_log(priority, flags, "%sreason                  ~u(%s)\n", prefix, (unsigned)g->reason,
            orv_rm_ogroup_reason_to_string(g->reason));
    orv_log(priority, flags, "%screation_reason         ~u(%s)\n", prefix, (unsigned)g->creation_reason,
            orv_rm_ogroup_reason_to_string(g->creation_reason));
    orv_log(priority, flags, "%svol_id                  ~u\n", prefix, (unsigned)g->vol_id);
    orv_log(priority, flags, "%ssnapshot_id             ~T\n", prefix, &g->snapshot_id);
    orv_log(priority, flags, "%sogroup_brickset_id      ~u\n", prefix, (unsigned)g->ogroup_brickset_id);
    orv_log(priority, flags, "%suserquota_flags         0x~lx(%s)\n", prefix, (unsigned long)g->userquota_flags,
            orv_userquota_flags_set_to_string(g->userquota_flags, names, sizeof(names)));
    orv_log(priority, flags, "%suserquota_state         ~u(%s)\n", prefix, (unsigned)g->userquota_state,
            orv_userquota_state_to_string(g->userquota_state));
    orv_log(priority, flags, "%suserquota_mod_db_serial ~lu\n", prefix,
            (unsigned long)orv_rm_serial64(&g->userquota_mod_db_serial));
}

/* The realm state's column: its longest name and one. */
static constexpr int ORV_RM_REALM_STATE_COL = 39;
static int orv_rm_pad(const char *name) { return ORV_RM_REALM_STATE_COL - (int)strlen(name); }

void orv_rm_realm_state_info_t_log(orv_log_prio_t priority, int flags, const char *prefix,
                                   const orv_rm_realm_state_info_t *data)
{
    char names[128];
    orv_rm_field_name<50> realm_name(data->realm_name);
    auto time_line = [&](const char *name, const orv_timespec_t *t) {
        orv_codec_log_member(&orv_timespec_t_codec_desc, priority, flags, prefix, name,
                             orv_rm_pad(name), ORV_RM_REALM_STATE_COL - 1, t,
                             "orv_rm_realm_state_info_t_log");
    };
    orv_log(priority, flags, "%srealm_id%*s ~U\n", prefix, orv_rm_pad("realm_id"), " ", &data->realm_id);
    orv_log(priority, flags, "%srealm_name%*s \"~s\"\n", prefix, orv_rm_pad("realm_name"), " ", realm_name.text);
    orv_log(priority, flags, "%srealm_state%*s ~u(%s)\n", prefix, orv_rm_pad("realm_state"), " ",
            (unsigned)data->realm_state, orv_rm_realm_state_to_string(data->realm_state));
    orv_log(priority, flags, "%srealm_clientmode_current%*s ~u(%s)\n", prefix, orv_rm_pad("realm_clientmode_current"), " ",
            (unsigned)data->realm_clientmode_current, orv_rm_clientmode_to_string(data->realm_clientmode_current));
    orv_log(priority, flags, "%srealm_clientmode_next%*s ~u(%s)\n", prefix, orv_rm_pad("realm_clientmode_next"), " ",
            (unsigned)data->realm_clientmode_next, orv_rm_clientmode_to_string(data->realm_clientmode_next));
    orv_log(priority, flags, "%srealm_state_flags%*s 0x~lx(%s)\n", prefix, orv_rm_pad("realm_state_flags"), " ",
            (unsigned long)data->realm_state_flags,
            orv_rm_realm_state_flags_set_to_string(data->realm_state_flags, names, sizeof(names)));
    time_line("realm_boot_epoch", &data->realm_boot_epoch);
    orv_log(priority, flags, "%srealm_log_sizing%*s ~u(%s)\n", prefix, orv_rm_pad("realm_log_sizing"), " ",
            (unsigned)data->realm_log_sizing, orv_rm_realm_log_sizing_to_string(data->realm_log_sizing));
    orv_log(priority, flags, "%srealm_mem_sizing_current%*s ~u(%s)\n", prefix, orv_rm_pad("realm_mem_sizing_current"), " ",
            (unsigned)data->realm_mem_sizing_current, orv_mem_sizing_id_to_string(data->realm_mem_sizing_current));
    orv_log(priority, flags, "%srealm_mem_sizing_next%*s ~u(%s)\n", prefix, orv_rm_pad("realm_mem_sizing_next"), " ",
            (unsigned)data->realm_mem_sizing_next, orv_mem_sizing_id_to_string(data->realm_mem_sizing_next));
    time_line("realm_mc_heartbeat_period", &data->realm_mc_heartbeat_period);
    time_line("realm_mc_heartbeat_failure_grace", &data->realm_mc_heartbeat_failure_grace);
    orv_log(priority, flags, "%srealm_volume_recovery_priority_default%*s ~u\n", prefix,
            orv_rm_pad("realm_volume_recovery_priority_default"), " ",
            (unsigned)data->realm_volume_recovery_priority_default);
    orv_log(priority, flags, "%srealm_volume_layout_type_default%*s ~u(%s)\n", prefix,
            orv_rm_pad("realm_volume_layout_type_default"), " ", (unsigned)data->realm_volume_layout_type_default,
            orv_volume_layout_type_to_string(data->realm_volume_layout_type_default));
    orv_log(priority, flags, "%srealm_mia_timer%*s ~u\n", prefix, orv_rm_pad("realm_mia_timer"), " ",
            (unsigned)data->realm_mia_timer);
    orv_log(priority, flags, "%srealm_president_flags%*s 0x~lx(%s)\n", prefix, orv_rm_pad("realm_president_flags"), " ",
            (unsigned long)data->realm_president_flags,
            orv_rm_realm_state_president_flags_set_to_string(data->realm_president_flags, names, sizeof(names)));
    orv_log(priority, flags, "%srealm_data_generation%*s ~lu\n", prefix, orv_rm_pad("realm_data_generation"), " ",
            (unsigned long)data->realm_data_generation);
    orv_log(priority, flags, "%srealm_volume_max_vols_realm%*s ~u\n", prefix, orv_rm_pad("realm_volume_max_vols_realm"), " ",
            (unsigned)data->realm_volume_max_vols_realm);
}
