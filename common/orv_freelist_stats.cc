/*
 * The freelist statistics record's wire form and printer: seventeen 64-bit
 * counters then the 32-bit flags (140 bytes, little-endian), and one log
 * line per field with the values in one column.
 */
#include <string.h>

#include "common/orv_freelist.h"
#include "common/orv_log.h"

// Turns one statistics record into raw wire bytes or into log lines. Both paths rely on the
// record's memory layout: the encoder copies it as it lies, and the printer finds the counters
// through a table of names and offsets. Neither changes the record.
void orv_freelist_perf_stats_t_marshall(const orv_freelist_perf_stats_t *in, orv_uint8_t *out)
{
    static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the wire form is the native little-endian layout");
    // The size is the wire form's, not sizeof: 17 * 8 + 4 = 140, so structure padding after the
    // flags stays out. The caller's buffer must hold that many bytes.
    memcpy(out, in, ORV_FREELIST_PERF_STATS_OTW_SIZE);
}

void orv_freelist_perf_stats_t_log(int priority, int flags, const char *prefix, const orv_freelist_perf_stats_t *data)
{
    // Each entry must name a 64-bit field, since the loop reads eight bytes at its offset; the
    // 32-bit flags are therefore printed apart.
    static constexpr struct {
        const char *name;
        size_t offset;
    } fields[] = {
        {"get", offsetof(orv_freelist_perf_stats_t, get)},
        {"get_fail", offsetof(orv_freelist_perf_stats_t, get_fail)},
        {"put", offsetof(orv_freelist_perf_stats_t, put)},
        {"alloc", offsetof(orv_freelist_perf_stats_t, alloc)},
        {"alloc_fail", offsetof(orv_freelist_perf_stats_t, alloc_fail)},
        {"init_fail", offsetof(orv_freelist_perf_stats_t, init_fail)},
        {"free", offsetof(orv_freelist_perf_stats_t, free)},
        {"release", offsetof(orv_freelist_perf_stats_t, release)},
        {"outstanding", offsetof(orv_freelist_perf_stats_t, outstanding)},
        {"max_outstanding", offsetof(orv_freelist_perf_stats_t, max_outstanding)},
        {"cur_items", offsetof(orv_freelist_perf_stats_t, cur_items)},
        {"max_items", offsetof(orv_freelist_perf_stats_t, max_items)},
        {"max_items_allowed", offsetof(orv_freelist_perf_stats_t, max_items_allowed)},
        {"max_items_allowed_cur", offsetof(orv_freelist_perf_stats_t, max_items_allowed_cur)},
        {"item_size", offsetof(orv_freelist_perf_stats_t, item_size)},
        {"slab_size", offsetof(orv_freelist_perf_stats_t, slab_size)},
        {"slab_items", offsetof(orv_freelist_perf_stats_t, slab_items)},
    };
    // Must stay the longest name in the table, or the values no longer line up.
    const int longest = (int)strlen("max_items_allowed_cur");
    char format[64];
    for (const auto &f : fields) {
        orv_uint64_t value;
        memcpy(&value, (const char *)data + f.offset, sizeof(value));
        // The name becomes part of the format, so it must hold no percent sign; doubled ones
        // survive for the second formatting.
        snprintf(format, sizeof(format), "%%s%s%%*s ~lu\n", f.name);
        // The width pads name and blanks to 22 columns: "get" takes 21 - 3 + 1 = 19 blanks, the
        // longest name one.
        _orv_log(ORV_FILE_LINE, (orv_log_prio_t)priority, flags, format, prefix, longest - (int)strlen(f.name) + 1,
                 " ", (unsigned long)value);
    }
    _orv_log(ORV_FILE_LINE, (orv_log_prio_t)priority, flags, "%sflags%*s ~u\n", prefix,
             longest - (int)strlen("flags") + 1, " ", data->flags);
}
