/* The trace tool's checks and its TRACING command: orv_trace_tool.h. */
#include <string.h>

#include "common/orv_log.h"
#include "fs/client/unix/orv_unix_fs_client_ioctl_trace.h"
#include "utils/fs/client/orv_trace_tool.h"

namespace {

/* The predefined masks of filter_mask 0 to 7. */
constexpr orv_uint32_t filter_masks[8] = {0x1, 0x11, 0x13, 0x100FF, 0x103FF, 0x33FFF, 0x3FFFF, 0xFF03FFFF};

/* One option's command bit. */
struct flag_bit {
    // A member pointer lets orv_trace_tool_build_cmd read the option as o->*f.opt while it walks
    // the table. It fits int options only, so options that carry a string or a size are handled by
    // hand in that function.
    int orv_trace_tool_opts_t::*opt;
    orv_uint64_t bit;
    bool dump; /* it makes the command a dump */
};

// Each row whose option is nonzero adds its bit to cmd_flags. With name_cache and opstat_reset
// both set, the command gets the names bit, the reset bit and, because the names row is a dump
// row, also the general dump bit and the buffer. With opstat_reset alone it gets no buffer. A new
// row with dump true that fills table records must also be added to
// orv_trace_tool_wants_table_dump.
constexpr flag_bit flag_bits[] = {
    {&orv_trace_tool_opts_t::callbacks, ORV_FS_CLIENT_TRACE_DUMP_CALLBACKS, true},
    {&orv_trace_tool_opts_t::orvnodes, ORV_FS_CLIENT_TRACE_DUMP_ORVNODES, true},
    {&orv_trace_tool_opts_t::name_cache, ORV_FS_CLIENT_TRACE_DUMP_NAMES, true},
    {&orv_trace_tool_opts_t::realm, ORV_FS_CLIENT_TRACE_DUMP_REALMS, true},
    {&orv_trace_tool_opts_t::sock_dump, ORV_FS_CLIENT_TRACE_CMD_SOCK_DEBUG, false},
    {&orv_trace_tool_opts_t::opstat_reset, ORV_FS_CLIENT_TRACE_CMD_RESET_STATS, false},
    {&orv_trace_tool_opts_t::packed_args, ORV_FS_CLIENT_TRACE_DUMP_INFLIGHT, true},
    {&orv_trace_tool_opts_t::caps, ORV_FS_CLIENT_TRACE_DUMP_CAPS, true},
    {&orv_trace_tool_opts_t::orvnode_extra, ORV_FS_CLIENT_TRACE_DUMP_ORVNODE, true},
    {&orv_trace_tool_opts_t::print_map, ORV_FS_CLIENT_TRACE_DUMP_MAP, true},
    {&orv_trace_tool_opts_t::init_perf_meter, 1ull << 56, false},
    {&orv_trace_tool_opts_t::reset_perf_meter, 1ull << 57, false},
    {&orv_trace_tool_opts_t::print_perf_meter, 1ull << 58, false},
};

} // namespace

// Must run before any option is set, because it clears the whole structure.
void orv_trace_tool_opts_default(orv_trace_tool_opts_t *o)
{
    memset(o, 0, sizeof(*o));
    // Zero is a valid index into filter_masks, so "no mask asked for" needs a value of its own.
    // Both the check and the command builder treat -1 that way.
    o->filter_mask = -1;
    o->trace_id = 1;
}

// Returns the message of the first rule broken, or nullptr when the options can go together. It
// prints nothing itself, and the messages are string literals, so the caller must not free them.
const char *orv_trace_tool_check(const orv_trace_tool_opts_t *o)
{
    // This comes before the range test, so a filter together with mask 9 is reported as a conflict
    // and not as a bad level.
    if (o->filter_given && o->filter_mask >= 0)
        return "error: you can not do filter_mask and filter at the same time. \n";
    if (o->trace_collect != nullptr && o->proc_trace_dump != nullptr)
        return "error: you can not do trace collect and dump traces using procfs at the same time\n";
    // Refuses 8 or -2 but lets the unset value -1 through. The bounds are those of the eight
    // entries in filter_masks.
    if (!o->filter_given && o->filter_mask != -1 && (o->filter_mask < 0 || o->filter_mask > 7))
        return "error: trace level should be between 0 and 7 (inclusive). \n";
    // A collect and the in-flight dump would both claim the command's one buffer and length.
    if (o->trace_collect != nullptr && o->packed_args)
        return "error: you can not do trace collect and packed_arg tracing at the same time\n";
    if (o->proc_trace_dump != nullptr && o->packed_args)
        return "error: you can not collect traces using procfs and do packed_arg tracing at the same time\n";
    return nullptr;
}

// Covers each dump row of flag_bits but packed_args. That one yields the in-flight list, whose
// records differ in layout and go to orv_trace_tool_print_inflight instead of the table-dump
// printer.
bool orv_trace_tool_wants_table_dump(const orv_trace_tool_opts_t *o)
{
    return o->callbacks || o->orvnodes || o->name_cache || o->realm || o->caps || o->orvnode_extra || o->print_map;
}

// Turns checked options into the command to send, without sending it. If resize_first comes back
// with nonzero cmd_flags, it has to be sent before cmd. Any return other than ORV_OK means the
// size was refused and cmd is only partly filled, so it must not be sent. Only the address of buf
// is stored: it must have room for ORV_TRACE_TOOL_BUF_SIZE bytes and stay alive until the command
// is done.
orv_status_t orv_trace_tool_build_cmd(const orv_trace_tool_opts_t *o, orv_uint8_t *buf, orv_fs_client_trace_cmd_t *cmd,
                                      orv_fs_client_trace_cmd_t *resize_first)
{
    memset(cmd, 0, sizeof(*cmd));
    // Cleared flags are what tells the caller that no separate resize is needed.
    memset(resize_first, 0, sizeof(*resize_first));
    cmd->trace_id = o->trace_id;
    bool dump = false;
    for (const flag_bit &f : flag_bits)
        if (o->*f.opt) {
            cmd->cmd_flags |= f.bit;
            dump = dump || f.dump;
        }
    if (o->filter_given) {
        cmd->cmd_flags |= ORV_FS_CLIENT_TRACE_CMD_FILTER;
        cmd->filter_count = o->filter.ptmf_n_available;
        cmd->filter_flags = o->filter.ptmf_n_used;
        // Only the address of the module list travels, so the list must stay in place until the
        // command has been sent.
        cmd->filter_buf = (orv_uint64_t)(uintptr_t)o->filter.ptmf_modules;
    }
    // Tests the range again, so the index stays inside the table even if the check was not called.
    // Level 3 sends mask 0x100FF, while -1 leaves both the mask and the modify bit at zero.
    if (o->filter_mask >= 0 && o->filter_mask <= 7) {
        cmd->cmd_flags |= ORV_FS_CLIENT_TRACE_CMD_MODIFY;
        cmd->mask = filter_masks[o->filter_mask];
    }
    if (o->trace_collect != nullptr) {
        cmd->cmd_flags |= ORV_FS_CLIENT_TRACE_CMD_COLLECT;
        cmd->buf = (orv_uint64_t)(uintptr_t)buf;
        cmd->len = ORV_TRACE_TOOL_BUF_SIZE;
    }
    if (o->trace_resize != 0) {
        // Has to come before the casts to 32 bits below: 0x100000010 would otherwise shrink to
        // 0x10 without notice.
        if (o->trace_resize > 0xFFFFFFFFull) {
            orv_printf("error: trace buffer size ~lu overflows uint32\n", (unsigned long)o->trace_resize);
            return 84;
        }
        if (o->trace_resize < ORV_TRACE_TOOL_MIN_TRACE_SIZE) {
            orv_printf("error: mininum trace buffer size is ~d bytes.\n", (int)ORV_TRACE_TOOL_MIN_TRACE_SIZE);
            return 7;
        }
        if (o->trace_collect != nullptr) {
            /* One length field serves both: the resize goes alone first,
             * so the collect never announces more than the tool's buffer. */
            resize_first->trace_id = o->trace_id;
            resize_first->cmd_flags = ORV_FS_CLIENT_TRACE_CMD_RESIZE;
            resize_first->len = (orv_uint32_t)o->trace_resize;
        } else {
            cmd->cmd_flags |= ORV_FS_CLIENT_TRACE_CMD_RESIZE;
            cmd->len = (orv_uint32_t)o->trace_resize;
        }
    }
    if (dump) {
        cmd->cmd_flags |= ORV_FS_CLIENT_TRACE_CMD_DUMP;
        cmd->buf = (orv_uint64_t)(uintptr_t)buf;
        cmd->len = ORV_TRACE_TOOL_BUF_SIZE;
    }
    cmd->on = o->off ? 0 : 1;
    // The resize that goes first carries the same value, so the two commands do not disagree about
    // whether tracing is on.
    resize_first->on = cmd->on;
    return ORV_OK;
}
