/*
 * Names of node, shelf and RAID kinds, node states, zombie rebuild
 * failures and flag sets, and the log printers of the zombie, node-set and
 * shelf records: one line per field, labels padded to a fixed column.
 */
#include "common/orv_brick.h"

#include <string.h>

#include "common/orv_convert.h"
#include "common/orv_unicode.h"

namespace {

constexpr orv_convert_flags_32_t orv_brick_type_names[] = {
    {0, "none"}, {1, "osd"}, {2, "mgr"}, {3, "sbox"}, {4, "any"}, {5, "vosd"}, {6, "dbox"}, {7, "abox"},
    {8, "any_director"}, {9, "any_storage"}, {10, "qnode"}, {11, "any_vosd_owner"}, {0, nullptr},
};

constexpr orv_convert_flags_32_t orv_brick_state_names[] = {
    {0, "unknown"}, {1, "new"}, {2, "secure_erase"}, {3, "fsck"}, {4, "booting"}, {5, "shutdown"},
    {6, "online"}, {7, "offline"}, {8, "miat"}, {9, "dead"}, {11, "mian"}, {12, "lowbattery"},
    {13, "clocksync"}, {14, "not_ready"}, {15, "network_err"}, {0, nullptr},
};

constexpr orv_convert_flags_32_t orv_shelf_type_names[] = {
    {1, "invalid"}, {2, "classic"}, {3, "jbod"}, {4, "hwraid"}, {5, "box_jbod"}, {6, "box_hwraid"},
    {7, "quad"}, {8, "unknown"}, {0, nullptr},
};

constexpr orv_convert_flags_32_t orv_brick_hwraid_type_names[] = {
    {0, "unknown"}, {1, "none"}, {2, "raid_5"}, {3, "raid_6"}, {4, "mixed"}, {0, nullptr},
};

constexpr orv_convert_flags_32_t orv_zombie_recon_failure_reason_names[] = {
    {1, "none"}, {2, "other"}, {3, "out_of_space"}, {4, "some_objs_not_recon"}, {0, nullptr},
};

constexpr orv_convert_flags_32_t orv_zombie_flag_names[] = {{0x1, "draining"}, {0, nullptr}};

constexpr orv_convert_flags_32_t orv_zombie_action_names[] = {
    {0x1, "recon"}, {0x2, "stale_comp"}, {0x4, "stale_ogroups"}, {0, nullptr},
};

constexpr orv_convert_flags_32_t orv_brickset_flag_names[] = {
    {0x10, "ure_default"}, {0x20, "spaceres_enough_spares"}, {0x40, "spaceres_enough_space"},
    {0x80, "cap_bal_disabled"}, {0, nullptr},
};

constexpr orv_convert_flags_32_t orv_brickset_dynamic_flag_names[] = {{0x1, "impaired"}, {0, nullptr}};

constexpr orv_convert_flags_32_t orv_brick_flag_names[] = {
    {0x1, "impaired"}, {0x2, "jettisoned"}, {0x4, "upgrade"}, {0x8, "reinit"}, {0x10, "offline"},
    {0x20, "reinit_pending"}, {0x80, "recon_pending"}, {0x100, "need_to_offline"}, {0x200, "draining"},
    {0x400, "alias_uncommitted"}, {0x800, "disallow_aliases"}, {0x1000, "repset"}, {0x2000, "drained"},
    {0x4000, "activated"}, {0, nullptr},
};

constexpr orv_convert_flags_64_t orv_shelf_flag_names[] = {{0, nullptr}};

constexpr orv_convert_flags_64_t orv_shelf_dynamic_flag_names[] = {
    {0x1, "brickset_mixed"}, {0x2, "any_activated"}, {0, nullptr},
};

/* Flag sets print each set flag's name and "-", then unknown bits. */
constexpr orv_uint32_t ORV_BRICK_FLAGS_CTRL = ORV_CONVERT_FLAGS_CTRL_SET | ORV_CONVERT_FLAGS_CTRL_SHOW_ILLEGAL;

orv_uint64_t orv_brick_db_serial(const orv_rm_db_serial_t *serial)
{
    return (orv_uint64_t)serial->hi << 32 | serial->lo;
}

/* A 32-byte text field, terminated, in buf. */
const char *orv_brick_text32(const orv_uint8_t (&field)[32], char (&buf)[33])
{
    memcpy(buf, field, 32);
    buf[32] = '\0';
    return buf;
}

template <typename T>
orv_status_t orv_brick_lookup(const char *text, const orv_convert_flags_32_t *table, T *out)
{
    orv_uint32_t value = 0;
    orv_status_t st = orv_convert_to_type_nocase_32(text, table, &value);
    if (out != nullptr)
        *out = (T)value;
    return st;
}

} // namespace

const char *orv_brick_type_to_string(orv_brick_type_t type)
{
    return orv_convert_to_string_32(type & 0xff, orv_brick_type_names);
}

const char *orv_brick_state_to_string(orv_brick_state_t state)
{
    return orv_convert_to_string_32(state & 0xff, orv_brick_state_names);
}

const char *orv_shelf_type_to_string(orv_shelf_type_t shelf_type)
{
    return orv_convert_to_string_32(shelf_type, orv_shelf_type_names);
}

const char *orv_brick_hwraid_type_to_string(orv_brick_hwraid_type_t type)
{
    return orv_convert_to_string_32(type, orv_brick_hwraid_type_names);
}

const char *orv_zombie_recon_failure_reason_to_string(orv_zombie_recon_failure_reason_t reason)
{
    return orv_convert_to_string_32(reason, orv_zombie_recon_failure_reason_names);
}

orv_status_t orv_shelf_type_string_to_type(const char *text, orv_shelf_type_t *shelf_type_out)
{
    return orv_brick_lookup(text, orv_shelf_type_names, shelf_type_out);
}

orv_status_t orv_brick_brick_type_string_to_type(const char *text, orv_uint8_t *type_out)
{
    return orv_brick_lookup(text, orv_brick_type_names, type_out);
}

orv_status_t orv_brick_hwraid_type_string_to_type(const char *text, orv_brick_hwraid_type_t *type_out)
{
    return orv_brick_lookup(text, orv_brick_hwraid_type_names, type_out);
}

orv_uint32_t orv_shelf_type_longest_string(void) { return orv_convert_longest_string_32(orv_shelf_type_names); }

const char *orv_zombie_flags_set_to_string(orv_zombie_flags_t flags, char *buf, orv_uint32_t bufsize)
{
    return orv_convert_flags_set_to_string_32(orv_zombie_flag_names, flags, buf, bufsize, ORV_BRICK_FLAGS_CTRL);
}

const char *orv_zombie_actions_set_to_string(orv_zombie_actions_t actions, char *buf, orv_uint32_t bufsize)
{
    return orv_convert_flags_set_to_string_32(orv_zombie_action_names, actions, buf, bufsize, ORV_BRICK_FLAGS_CTRL);
}

const char *orv_brickset_flags_set_to_string(orv_brickset_flags_t flags, char *buf, orv_uint32_t bufsize)
{
    return orv_convert_flags_set_to_string_32(orv_brickset_flag_names, flags, buf, bufsize, ORV_BRICK_FLAGS_CTRL);
}

const char *orv_brickset_dynamic_flags_set_to_string(orv_brickset_dynamic_flags_t flags, char *buf,
                                                     orv_uint32_t bufsize)
{
    return orv_convert_flags_set_to_string_32(orv_brickset_dynamic_flag_names, flags, buf, bufsize,
                                              ORV_BRICK_FLAGS_CTRL);
}

const char *orv_brick_flags_set_to_string(orv_brick_flags_t flags, char *buf, orv_uint32_t bufsize)
{
    return orv_convert_flags_set_to_string_32(orv_brick_flag_names, flags, buf, bufsize, ORV_BRICK_FLAGS_CTRL);
}

const char *orv_shelf_flags_set_to_string(orv_uint64_t flags, char *buf, orv_uint32_t bufsize)
{
    return orv_convert_flags_set_to_string_64(orv_shelf_flag_names, flags, buf, bufsize, ORV_BRICK_FLAGS_CTRL);
}

const char *orv_shelf_dynamic_flags_set_to_string(orv_shelf_dynamic_flags_t flags, char *buf, orv_uint32_t bufsize)
{
    return orv_convert_flags_set_to_string_64(orv_shelf_dynamic_flag_names, flags, buf, bufsize,
                                              ORV_BRICK_FLAGS_CTRL);
}

void orv_zombie_info_t_log(orv_log_prio_t priority, int flags, const char *prefix, const orv_zombie_info_t *info)
{
    char names[64];
    orv_log(priority, flags, "%szombie_id                 ~z\n", prefix, &info->zombie_id);
    orv_log(priority, flags, "%slive_ogroup_id            0x~08x~\n", prefix, (unsigned)info->live_ogroup_id);
    orv_log(priority, flags, "%szombie_flags              0x~lx(%s)\n", prefix, (unsigned long)info->zombie_flags, orv_zombie_flags_set_to_string(info->zombie_flags, names, sizeof(names)));
    orv_log(priority, flags, "%szombie_brickset_id        ~u\n", prefix, (unsigned)info->zombie_brickset_id);
    orv_log(priority, flags, "%sdata_generation_joined    ~lu\n", prefix, (unsigned long)info->data_generation_joined);
    orv_log(priority, flags, "%sdata_generation_died      ~lu\n", prefix, (unsigned long)info->data_generation_died);
    orv_log(priority, flags, "%sdb_serial                 ~lu\n", prefix, (unsigned long)orv_brick_db_serial(&info->db_serial));
    orv_log(priority, flags, "%szombie_actions            0x~lx(%s)\n", prefix, (unsigned long)info->zombie_actions, orv_zombie_actions_set_to_string(info->zombie_actions, names, sizeof(names)));
    orv_log(priority, flags, "%srecon_failure_reason      ~u(%s)\n", prefix, (unsigned)info->recon_failure_reason, orv_zombie_recon_failure_reason_to_string(info->recon_failure_reason));
    orv_log(priority, flags, "%szombie_recovery_priority  ~u\n", prefix, (unsigned)info->zombie_recovery_priority);
}

void orv_brickset_info_t_log(orv_log_prio_t priority, int flags, const char *prefix,
                             const orv_brickset_info_t *info)
{
    char names[160];
    orv_log(priority, flags, "%sset_id                                     ~u\n", prefix, (unsigned)info->set_id);
    orv_log(priority, flags, "%s  brickset_flags                           0x~lx(%s)\n", prefix, (unsigned long)info->brickset_flags, orv_brickset_flags_set_to_string(info->brickset_flags, names, sizeof(names)));
    orv_log(priority, flags, "%s  name                                     \"~s\"\n", prefix, orv_unicode_field_text(info->name).text);
    orv_log(priority, flags, "%s  num_osds_total                           ~u\n", prefix, (unsigned)info->num_osds_total);
    orv_log(priority, flags, "%s  num_spares                               ~u\n", prefix, (unsigned)info->num_spares);
    orv_log(priority, flags, "%s  max_width                                ~u\n", prefix, (unsigned)info->max_width);
    orv_log(priority, flags, "%s  cur_spares                               ~u\n", prefix, (unsigned)info->cur_spares);
    orv_log(priority, flags, "%s  db_serial                                ~lu\n", prefix, (unsigned long)orv_brick_db_serial(&info->db_serial));
    orv_log(priority, flags, "%s  spaceres_goal_megs                       ~lu\n", prefix, (unsigned long)info->spaceres_goal_megs);
    orv_log(priority, flags, "%s  spaceres_total_megs                      ~lu\n", prefix, (unsigned long)info->spaceres_total_megs);
    orv_log(priority, flags, "%s  brickset_volume_count                    ~u\n", prefix, (unsigned)info->brickset_volume_count);
    orv_log(priority, flags, "%s  brickset_dynamic_flags                   0x~lx(%s)\n", prefix, (unsigned long)info->brickset_dynamic_flags, orv_brickset_dynamic_flags_set_to_string(info->brickset_dynamic_flags, names, sizeof(names)));
    orv_log(priority, flags, "%s  hwraid_type                              ~u(%s)\n", prefix, (unsigned)info->hwraid_type, orv_brick_hwraid_type_to_string(info->hwraid_type));
    orv_log(priority, flags, "%s  brickdb_cur_serial                       ~lu\n", prefix, (unsigned long)orv_brick_db_serial(&info->brickdb_cur_serial));
    orv_log(priority, flags, "%s  zombiedb_cur_serial                      ~lu\n", prefix, (unsigned long)orv_brick_db_serial(&info->zombiedb_cur_serial));
    orv_log(priority, flags, "%s  correctable_error_count                  ~lu\n", prefix, (unsigned long)info->correctable_error_count);
    orv_log(priority, flags, "%s  uncorrectable_error_count                ~lu\n", prefix, (unsigned long)info->uncorrectable_error_count);
    orv_log(priority, flags, "%s  num_osds_online                          ~u\n", prefix, (unsigned)info->num_osds_online);
    orv_log(priority, flags, "%s  num_osds_mia_timer                       ~u\n", prefix, (unsigned)info->num_osds_mia_timer);
    orv_log(priority, flags, "%s  num_osds_recon_pending                   ~u\n", prefix, (unsigned)info->num_osds_recon_pending);
}

void orv_shelf_info_t_log(orv_log_prio_t priority, int flags, const char *prefix, const orv_shelf_info_t *info)
{
    char names[96], id[33], model[33], master[33];
    orv_log(priority, flags, "%sshelf_id              %s\n", prefix, orv_brick_text32(info->shelf_id, id));
    orv_log(priority, flags, "%sshelf_model           %s\n", prefix, orv_brick_text32(info->shelf_model, model)[0] != '\0' ? model : "(none)");
    orv_log(priority, flags, "%sshelf_type            ~u(%s)\n", prefix, (unsigned)info->shelf_type, orv_shelf_type_to_string(info->shelf_type));
    orv_log(priority, flags, "%snum_slots             ~u\n", prefix, (unsigned)info->num_slots);
    orv_log(priority, flags, "%sshelf_flags           0x~lx(%s)\n", prefix, (unsigned long)info->shelf_flags, orv_shelf_flags_set_to_string(info->shelf_flags, names, sizeof(names)));
    orv_log(priority, flags, "%sname                  ~s\n", prefix, orv_unicode_field_text(info->name).text);
    orv_log(priority, flags, "%sset_id                ~u\n", prefix, (unsigned)info->set_id);
    orv_log(priority, flags, "%shagent_mgr_id         ~M\n", prefix, &info->hagent_mgr_id);
    orv_log(priority, flags, "%sdb_serial             ~lu\n", prefix, (unsigned long)orv_brick_db_serial(&info->db_serial));
    orv_log(priority, flags, "%sshelf_dynamic_flags   0x~lx(%s)\n", prefix, (unsigned long)info->shelf_dynamic_flags, orv_shelf_dynamic_flags_set_to_string(info->shelf_dynamic_flags, names, sizeof(names)));
    if (orv_brick_serial_is_zero(&info->shelf_master))
        orv_log(priority, flags, "%sshelf_master          none\n", prefix);
    else
        orv_log(priority, flags, "%sshelf_master          %s\n", prefix, orv_brick_text32(info->shelf_master, master));
}

/* The name tables, for checks of stored values. */
const orv_convert_flags_32_t *const orv_brick_state_conv_table = orv_brick_state_names;
const orv_convert_flags_32_t *const orv_brick_flags_conv_table = orv_brick_flag_names;
const orv_convert_flags_32_t *const orv_brickset_flags_conv_table = orv_brickset_flag_names;
const orv_convert_flags_32_t *const orv_zombie_flags_conv_table = orv_zombie_flag_names;
const orv_convert_flags_32_t *const orv_zombie_actions_conv_table = orv_zombie_action_names;
const orv_convert_flags_64_t *const orv_shelf_flags_conv_table = orv_shelf_flag_names;
const orv_convert_flags_32_t *const orv_zombie_recon_failure_reason_conv_table = orv_zombie_recon_failure_reason_names;
