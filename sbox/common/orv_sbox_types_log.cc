/*
 * Printers of the storage-box information records: one log line per field,
 * the caller's prefix, the field's label left-justified in the record's
 * column, then the value. 32-byte texts print as at most 32 characters (a
 * text that fills its field has no terminator). A name or label buffer
 * that cannot be had makes a line shorter, never a failure.
 */
#include <string.h>

#include "common/orv_brick.h"
#include "common/orv_log.h"
#include "common/orv_mem.h"
#include "sbox/common/orv_sbox_types_wire.h"

namespace {

/* The lines of one record: the caller's priority, flags and prefix and the
 * record's label column. */
struct orv_sbox_lines {
    orv_log_prio_t priority;
    int flags;
    const char *prefix;
    // A minimum, not a limit: a longer label prints whole and pushes its value to the right. Each
    // width used below is at least two more than the longest label of its record, for example 14
    // for the 12 characters of "shelf_serial".
    int width;

    // The format is pieced together at run time: prefix, label padded to the column, the value's
    // own conversion, newline. A value format of "~u" gives "%s%-*s~u\n". Prefix and label travel
    // as arguments, so a percent sign in them prints as it stands. The value format must use up
    // exactly the arguments in args, in order and with matching types, because a format built in a
    // variable gets no check at compile time.
    template <typename... A>
    void put(const char *label, const char *value_format, A... args) const
    {
        char format[48] = "%s%-*s";
        // The bound keeps room for the newline and the terminator: 48 - 6 - 2 admits 40
        // characters, and 6 + 40 + 1 + 1 fills the buffer exactly. A longer value format would be
        // cut, possibly in the middle of a conversion.
        strncat(format, value_format, sizeof(format) - strlen(format) - 2);
        strcat(format, "\n");
        _orv_log(ORV_FILE_LINE, priority, flags, format, prefix, width, label, args...);
    }
    // The precision ends the read, not a terminator, so the field must have 32 readable bytes or
    // hold a zero byte before that.
    void text(const char *label, const orv_uint8_t *field) const { put(label, "%.32s", (const char *)field); }
    // The quotes show where the text ends, which makes an empty field or trailing blanks visible
    // in the log.
    void quoted(const char *label, const orv_uint8_t *field) const { put(label, "\"%.32s\"", (const char *)field); }
};

/* A scratch buffer of the main pool, released when it goes out of scope;
 * null when it could not be had. */
struct orv_sbox_buf {
    // The size asked for, kept because orv_free is given it again and because the printers pass it
    // on as the room for flag names.
    size_t size;
    char *text;
    explicit orv_sbox_buf(size_t n) : size(n), text((char *)orv_malloc(n, ORV_MEM_POOL_ID__ORV_MAIN)) {}
    ~orv_sbox_buf()
    {
        if (text != nullptr)
            orv_free(text, size, ORV_MEM_POOL_ID__ORV_MAIN);
    }
    // A copy would hold the same pointer, and both destructors would release it.
    orv_sbox_buf(const orv_sbox_buf &) = delete;
    orv_sbox_buf &operator=(const orv_sbox_buf &) = delete;
};

/* The prefix of a nested shelf record's lines: the caller's prefix and
 * "shelf_info.", or the printer's own fixed label when that cannot be
 * built. */
const char *orv_sbox_nested_label(orv_sbox_buf *buf, const char *prefix, const char *fixed)
{
    // Either the buffer or the fixed label comes back, never null. The result may point into buf,
    // so buf has to outlive every use of it.
    if (buf->text == nullptr || orv_sprintf(buf->text, buf->size, "%s%s", prefix, "shelf_info.") != ORV_OK)
        return fixed;
    return buf->text;
}

// sizeof counts the terminator, so this is 11 + 1 = 12. For the prefix "a." the buffer gets 2 + 12
// = 14 bytes, just enough for the 13 characters of "a.shelf_info." and the terminator.
constexpr size_t orv_sbox_nested_extra = sizeof("shelf_info.");

} // namespace

// Used for a shelf record alone and, with a nested label as prefix, from the array and enclosure
// printers. Its lines keep their own column of 14 there, not the 25 of the surrounding record.
void orv_sbox_shelf_info_v1_t_log(orv_log_prio_t priority, int flags, const char *prefix,
                                  const orv_sbox_shelf_info_v1_t *data)
{
    const orv_sbox_lines out = {priority, flags, prefix, 14};
    out.text("shelf_serial", data->shelf_serial);
    out.quoted("shelf_model", data->shelf_model);
    // The number stands beside the name, so the raw value is in the log whatever the name function
    // returns for it.
    out.put("shelf_type", "~u (%s)", (unsigned)data->shelf_type, orv_shelf_type_to_string(data->shelf_type));
    out.put("num_slots", "~u", (unsigned)data->num_slots);
}

void orv_sbox_array_info_v1_t_log(orv_log_prio_t priority, int flags, const char *prefix,
                                  const orv_sbox_array_info_v1_t *data)
{
    const orv_sbox_lines out = {priority, flags, prefix, 25};
    // Declared at function level because the nested printer reads its prefix from this buffer. The
    // strlen needs a prefix that is not null.
    orv_sbox_buf label(strlen(prefix) + orv_sbox_nested_extra);
    orv_sbox_shelf_info_v1_t_log(priority, flags, orv_sbox_nested_label(&label, prefix, "  shelf_info."),
                                 &data->shelf_info);
    {
        // The inner block gives the buffer back right after the flags line. The names are written
        // into it while the arguments of put are evaluated, so they are ready before the line is
        // logged.
        orv_sbox_buf names(64);
        if (names.text != nullptr)
            out.put("flags", "0x~x (%s)", (unsigned)data->flags,
                    orv_sbox_array_info_flags_set_to_string(data->flags, names.text, (orv_uint32_t)names.size));
        else
            out.put("flags", "0x~x", (unsigned)data->flags);
    }
    out.quoted("array_name", data->array_name);
    out.put("num_groups", "~u", (unsigned)data->num_groups);
    out.put("num_luns", "~u", (unsigned)data->num_luns);
    out.put("num_drives", "~u", (unsigned)data->num_drives);
    out.put("num_unassigned_drives", "~u", (unsigned)data->num_unassigned_drives);
    out.put("num_spares", "~u", (unsigned)data->num_spares);
    out.put("num_active_spares", "~u", (unsigned)data->num_active_spares);
    out.put("num_controllers", "~u", (unsigned)data->num_controllers);
    out.quoted("fw_version", data->fw_version);
    out.quoted("nvsram_version", data->nvsram_version);
}

void orv_sbox_enclosure_info_v1_t_log(orv_log_prio_t priority, int flags, const char *prefix,
                                      const orv_sbox_enclosure_info_v1_t *data)
{
    const orv_sbox_lines out = {priority, flags, prefix, 25};
    // Taken before the first line is printed but used only for the nested record at the end; if it
    // is null, the other lines are unaffected.
    orv_sbox_buf label(strlen(prefix) + orv_sbox_nested_extra);
    out.text("array_wwid", data->array_wwid);
    out.put("tray_id", "~u", (unsigned)data->tray_id);
    orv_sbox_shelf_info_v1_t_log(priority, flags, orv_sbox_nested_label(&label, prefix, "  .shelf_info."),
                                 &data->shelf_info);
}

void orv_sbox_drive_info_v1_t_log(orv_log_prio_t priority, int flags, const char *prefix,
                                  const orv_sbox_drive_info_v1_t *data)
{
    const orv_sbox_lines out = {priority, flags, prefix, 21};
    // The eight drive flag names come to 83 characters even before separators, which would not fit
    // the 64 bytes used for the array and LUN flags.
    orv_sbox_buf names(128);
    out.text("drive_serial", data->drive_serial);
    out.text("drive_model", data->drive_model);
    out.quoted("drive_fw", data->drive_fw);
    // The three position numbers print as signed here, so a negative one shows as such, while the
    // enclosure printer treats its tray_id as unsigned.
    out.put("tray_id", "~d", (int)data->tray_id);
    out.put("drawer_id", "~d", (int)data->drawer_id);
    out.put("slot_id", "~d", (int)data->slot_id);
    out.quoted("raid_group", data->raid_group);
    if (names.text != nullptr)
        out.put("flags", "0x~x (%s)", (unsigned)data->flags,
                orv_sbox_drive_info_flags_set_to_string(data->flags, names.text, (orv_uint32_t)names.size));
    else
        out.put("flags", "0x~x", (unsigned)data->flags);
    out.put("drive_size", "~lu", (unsigned long)data->drive_size);
    out.put("drive_type", "~u (%s)", (unsigned)data->drive_type, orv_sbox_drive_type_to_string(data->drive_type));
}

void orv_sbox_lun_info_v1_t_log(orv_log_prio_t priority, int flags, const char *prefix,
                                const orv_sbox_lun_info_v1_t *data)
{
    const orv_sbox_lines out = {priority, flags, prefix, 17};
    out.put("lun_id", "~u", (unsigned)data->lun_id);
    out.put("lun_hwraid_type", "~u (%s)", (unsigned)data->lun_hwraid_type,
            orv_brick_hwraid_type_to_string(data->lun_hwraid_type));
    out.text("lun_wwid", data->lun_wwid);
    out.put("lun_capacity", "~lu", (unsigned long)data->lun_capacity);
    out.text("lun_owner", data->lun_owner);
    out.text("lun_dev_name", data->lun_dev_name);
    out.text("lun_serial", data->lun_serial);
    {
        /* Without a name buffer the value alone, like the other printers. */
        orv_sbox_buf names(64);
        if (names.text != nullptr)
            out.put("lun_flags", "~u (%s)", (unsigned)data->lun_flags,
                    orv_sbox_lun_info_flags_set_to_string(data->lun_flags, names.text, (orv_uint32_t)names.size));
        else
            out.put("lun_flags", "~u", (unsigned)data->lun_flags);
    }
    // The realm id is passed by address, unlike the plain numbers, which are widened by a cast to
    // the type their conversion expects.
    out.put("lun_realm_id", "~U", &data->lun_realm_id);
    // Both controller fields hold a single character; the cast gives the int that "%c" takes.
    out.put("pref_controller", "%c", (int)data->lun_pref_controller);
    out.put("cur_controller", "%c", (int)data->lun_cur_controller);
    out.put("status", "~hu", (unsigned)data->lun_status);
    out.put("action", "~hu", (unsigned)data->lun_action);
    out.text("lun_name", data->lun_name);
    out.text("lun_raid_group", data->lun_raid_group);
}

void orv_sbox_vosd_info_v1_t_log(orv_log_prio_t priority, int flags, const char *prefix,
                                 const orv_sbox_vosd_info_v1_t *data)
{
    const orv_sbox_lines out = {priority, flags, prefix, 18};
    // All thirteen flag names together are 148 characters before separators, so the 128 bytes of
    // the drive printer would be too few.
    orv_sbox_buf names(256);
    out.put("vosd_mgr_id", "~M", &data->vosd_mgr_id);
    out.text("vosd_hwserial", data->vosd_hwserial);
    // The flag word is wider than in the other records, hence the long conversion and cast in both
    // branches, with or without names.
    if (names.text != nullptr)
        out.put("vosd_flags", "0x~lx (%s)", (unsigned long)data->vosd_flags,
                orv_sbox_vosd_info_flags_set_to_string(data->vosd_flags, names.text, (orv_uint32_t)names.size));
    else
        out.put("vosd_flags", "0x~lx", (unsigned long)data->vosd_flags);
    out.put("vosd_hwraid_type", "~u (%s)", (unsigned)data->vosd_hwraid_type,
            orv_brick_hwraid_type_to_string(data->vosd_hwraid_type));
    out.quoted("vosd_model", data->vosd_model);
    out.put("vosd_realm_id", "~U", &data->vosd_realm_id);
    out.text("shelf_serial", data->shelf_serial);
    out.put("slot", "~u", (unsigned)data->slot);
    out.put("boot_epoch", "~T", &data->boot_epoch);
    out.quoted("brick_version", data->brick_version);
    out.put("vosd_addr", "~N", &data->vosd_addr);
    out.put("brick_size", "~lu", (unsigned long)data->brick_size);
}
