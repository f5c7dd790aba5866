/*
 * The hand-written members of the volume codec unit: the path name's
 * comparison and the field-by-field log of a volume record. A record's log
 * lines keep one value column: every label is its field name padded to 35
 * characters, and nested values are printed by their own log functions
 * under a prefix extended by that label.
 */
#include "common/orv_volume_marshall.h"

#include <string.h>

#include "common/orv_unicode.h"
#include "common/orv_userquota.h"
#include "common/orv_volume.h"

namespace {

/* Longest field name of the record; labels are one column wider. */
constexpr int orv_volume_label_longest = 34;
// The extra column leaves at least one blank after the longest name. Every row is padded from this
// width, so a field name of more than 34 characters needs orv_volume_label_longest raised with it,
// or its value leaves the common column.
constexpr int orv_volume_label_width = orv_volume_label_longest + 1;

/* Flag names and the short layout form are rendered here; the longest
 * volume flag list fits. */
constexpr orv_uint32_t orv_volume_text_size = 448;

// By the time this runs through the descriptor below, the prefix already carries the padded label,
// so only a blank and the id follow.
void orv_volume_obj_id_log(orv_log_prio_t priority, int flags, const char *prefix, const orv_stor_obj_id_t *id)
{
    orv_log(priority, flags, "%s ~I\n", prefix, id);
}

// Serves logging only: its size, marshalling, compare and copy entries are empty, so it can go to
// orv_volume_log_s::nested but not to code that encodes, measures or copies through a descriptor.
const orv_codec_desc_t orv_volume_obj_id_log_desc = {
    .name = "orv_stor_obj_id_t",
    .mem_size = sizeof(orv_stor_obj_id_t),
    .otw_size = 0,
    .marshall = nullptr,
    .unmarshall = nullptr,
    .marshall_internal = nullptr,
    .unmarshall_internal = nullptr,
    .get_size = nullptr,
    .get_size_core = nullptr,
    .get_size_otw_internal = nullptr,
    .cmp_full = nullptr,
    .log = orv_codec_v_log<orv_stor_obj_id_t, orv_volume_obj_id_log>,
    .dup_noalloc = nullptr,
};

// Holds what the rows of one log call share, so that each row names just its field and value. The
// prefix is borrowed and must outlive the object.
struct orv_volume_log_s {
    orv_log_prio_t priority;
    int flags;
    const char *prefix;

    // The cast keeps the subtraction signed, as a "%*s" width is an int. "vol_id" has 6 characters
    // and gets 35 - 6 = 29. A width is a minimum, so a 35-character name would get 0 and still
    // print one blank; a longer name would give a negative width, which printf takes as left
    // alignment.
    int pad(const char *name) const { return orv_volume_label_width - (int)strlen(name); }
    void nested(const orv_codec_desc_t *desc, const char *name, const void *data) const
    {
        // The padding and the longest label length both go along, so that the nested value can be
        // lined up with the plain rows.
        orv_codec_log_member(desc, priority, flags, prefix, name, pad(name), orv_volume_label_longest, data,
                             "orv_volume_info_t_log");
    }
    void u32(const char *name, orv_uint32_t v) const
    {
        // The gap is a single blank printed in a field pad(name) wide, which avoids building a
        // padded copy of the label.
        orv_log(priority, flags, "%s%s%*s ~u\n", prefix, name, pad(name), " ", (unsigned)v);
    }
    void u64(const char *name, orv_uint64_t v) const
    {
        orv_log(priority, flags, "%s%s%*s ~lu\n", prefix, name, pad(name), " ", (unsigned long)v);
    }
    void hex(const char *name, orv_uint64_t v) const
    {
        // A narrower field widens to 64 bits on the call, so the one long conversion matches its
        // argument whatever the field's own width.
        orv_log(priority, flags, "%s%s%*s 0x~lx\n", prefix, name, pad(name), " ", (unsigned long)v);
    }
    void named(const char *name, orv_uint32_t v, const char *text) const
    {
        // The number stays beside the text, so a state that renders as "(invalid)" can still be
        // identified from the log.
        orv_log(priority, flags, "%s%s%*s ~u(%s)\n", prefix, name, pad(name), " ", (unsigned)v, text);
    }
    void hex_named(const char *name, orv_uint64_t v, const char *text) const
    {
        orv_log(priority, flags, "%s%s%*s 0x~lx(%s)\n", prefix, name, pad(name), " ", (unsigned long)v, text);
    }
    void serial(const char *name, const orv_rm_db_serial_t &s) const
    {
        // The cast comes before the shift so that the high half is moved within 64 bits. With hi 1
        // and lo 5 the row shows 4294967301.
        u64(name, (orv_uint64_t)s.hi << 32 | s.lo);
    }
};

}  // namespace

orv_status_t orv_volume_name_a_cmp_full(const orv_volume_name_a *name1, const orv_volume_name_a *name2, int *cmp,
                                        char *diffbuf, size_t diffbuf_len)
{
    // The comparison below is given no difference buffer, so the caller's buffer is emptied here;
    // otherwise it would keep whatever text it held before. A null buffer or a zero length is left
    // alone.
    if (diffbuf != nullptr && diffbuf_len != 0)
        diffbuf[0] = '\0';
    // The size of the array type bounds the comparison to the field.
    return orv_unicode_cmp_full(*name1, *name2, sizeof(orv_volume_name_a), cmp, nullptr, 0);
}

void orv_volume_info_t_log(orv_log_prio_t priority, int flags, const char *prefix, const orv_volume_info_t *data)
{
    const orv_volume_log_s l{priority, flags, prefix};
    char text[orv_volume_text_size];

    l.u32("vol_id", data->vol_id);
    l.serial("db_serial", data->db_serial);
    l.nested(&orv_timespec_t_codec_desc, "db_change_time", &data->db_change_time);
    l.named("state", data->state, orv_volume_state_to_string(data->state));
    // text is shared by all the rendered rows below. Each rendering has to be logged before the
    // next one overwrites it, so one row must not take two texts from this buffer.
    l.hex_named("flags", data->flags, orv_volume_flags_set_to_string(data->flags, text, sizeof(text)));
    /* A name too large to copy here prints only when it ends in its field. */
    orv_uint32_t bytes = 0;
    // Only the status matters here, and the length in bytes is not used. The search for the
    // terminator is bounded by the field, which is what allows the name to be printed by a
    // conversion that takes no length.
    const bool ends = orv_unicode_bytelen_fixed_buffer(data->pathname, &bytes, sizeof(data->pathname)) == ORV_OK;
    // The fallback goes through the same ~s conversion as a real name, so it needs the leading tag
    // byte too. The \x escape ends at the parenthesis because that is no hex digit; a text
    // starting with a letter from a to f would be swallowed into the escape.
    orv_log(priority, flags, "%spathname%*s ~s\n", prefix, l.pad("pathname"), " ",
            ends ? data->pathname : (const orv_uint8_t *)"\x05(no terminator in the field)");
    l.u32("set_id", data->set_id);
    l.nested(&orv_volume_obj_id_log_desc, "root_obj_id", &data->root_obj_id);
    l.nested(&orv_timespec_t_codec_desc, "root_create_time", &data->root_create_time);
    l.nested(&orv_timespec_t_codec_desc, "root_dir_ent_create_time", &data->root_dir_ent_create_time);
    l.hex_named("volume_actions", data->volume_actions,
                orv_volume_actions_set_to_string(data->volume_actions, text, sizeof(text)));
    // Written out because none of the row helpers uses the ~E conversion; the label still takes
    // its padding from pad, which keeps the value in the column.
    orv_log(priority, flags, "%svolume_dir_flush_status%*s ~E\n", prefix, l.pad("volume_dir_flush_status"), " ",
            data->volume_dir_flush_status);
    l.named("fm_state_prev", data->fm_state_prev, orv_volume_state_to_string(data->fm_state_prev));
    l.hex_named("fm_flags_prev", data->fm_flags_prev,
                orv_volume_flags_set_to_string(data->fm_flags_prev, text, sizeof(text)));
    l.u64("fsrc_fm_mgr_generation", data->fsrc_fm_mgr_generation);
    l.hex("fsrc_mode", data->fsrc_mode);
    l.hex("fsrc_flags", data->fsrc_flags);
    l.u64("recon_sm_mgr_generation", data->recon_sm_mgr_generation);
    orv_log(priority, flags, "%srecon_sm_options%*s 0x~hx\n", prefix, l.pad("recon_sm_options"), " ",
            (unsigned)data->recon_sm_options);
    l.u64("hard_quota", data->hard_quota);
    l.u64("soft_quota", data->soft_quota);
    orv_log(priority, flags, "%sfm_mgr_id%*s ~M\n", prefix, l.pad("fm_mgr_id"), " ", &data->fm_mgr_id);
    l.named("volume_layout_type", data->volume_layout_type,
            orv_volume_layout_type_to_string(data->volume_layout_type));
    // The renderer returns the buffer it was given, cut to its size, so its result can be passed
    // straight to %s.
    orv_log(priority, flags, "%svolume_default_layout%*s %s\n", prefix, l.pad("volume_default_layout"), " ",
            orv_volume_layout_hdr_to_string(&data->volume_default_layout, text, sizeof(text)));
    l.nested(&orv_timespec_t_codec_desc, "online_time", &data->online_time);
    l.nested(&orv_timespec_t_codec_desc, "offline_time", &data->offline_time);
    l.u64("fsrc_started", data->fsrc_started);
    l.u64("fsrc_complete", data->fsrc_complete);
    l.u64("recon_started", data->recon_started);
    l.u64("recon_complete", data->recon_complete);
    l.nested(&orv_volume_obj_id_log_desc, "parent_obj_id", &data->parent_obj_id);
    l.nested(&orv_timespec_t_codec_desc, "parent_create_time", &data->parent_create_time);
    l.u64("desired_hard_quota", data->desired_hard_quota);
    l.u64("desired_soft_quota", data->desired_soft_quota);
    l.hex_named("userquota_flags", data->userquota_flags,
                orv_userquota_flags_set_to_string(data->userquota_flags, text, sizeof(text)));
    l.named("userquota_state", data->userquota_state, orv_userquota_state_to_string(data->userquota_state));
    l.serial("userquota_mod_db_serial", data->userquota_mod_db_serial);
    l.u64("data_generation_created", data->data_generation_created);
    l.u32("volume_recovery_priority", data->volume_recovery_priority);
    l.nested(&orv_timespec_t_codec_desc, "last_online_time", &data->last_online_time);
    // These flags, together with the evaluated next state and next actions logged further down,
    // are what orv_volume_info_is_volstate_stable judges, so the three rows explain its answer.
    l.hex_named("volume_dynamic_flags", data->volume_dynamic_flags,
                orv_volume_dynamic_flags_set_to_string(data->volume_dynamic_flags, text, sizeof(text)));
    l.u32("volume_max_overlapping_zombies", data->volume_max_overlapping_zombies);
    l.u32("volume_zombie_recon_total", data->volume_zombie_recon_total);
    l.u32("volume_max_failures_files", data->volume_max_failures_files);
    l.u32("volume_dir_replicas", data->volume_dir_replicas);
    l.serial("cur_serial", data->cur_serial);
    l.named("volstate_eval_next_state", data->volstate_eval_next_state,
            orv_volume_state_to_string(data->volstate_eval_next_state));
    l.hex_named("volstate_eval_next_actions", data->volstate_eval_next_actions,
                orv_volume_actions_set_to_string(data->volstate_eval_next_actions, text, sizeof(text)));
    l.u32("volume_brick_count_uncertain", data->volume_brick_count_uncertain);
    l.u32("volume_brick_count_needs_repair", data->volume_brick_count_needs_repair);
    l.u32("volume_brick_count_mia_timer", data->volume_brick_count_mia_timer);
    l.u32("volume_brick_count_online", data->volume_brick_count_online);
    l.u32("volume_brick_count_other", data->volume_brick_count_other);
    // At 34 characters this is the name that sets orv_volume_label_longest; its padding is 35 - 34
    // = 1.
    l.u32("volume_brick_count_unavailable_any", data->volume_brick_count_unavailable_any);
    l.u32("volume_display_down_osds", data->volume_display_down_osds);
    // The last two rows hold counted arrays, so their own log functions decide how much is printed
    // for them.
    l.nested(&orv_volume_df_export_set_t_codec_desc, "volume_df_export_set", &data->volume_df_export_set);
    l.nested(&orv_realm_netconfig_t_codec_desc, "volume_realm_netconfig", &data->volume_realm_netconfig);
}
