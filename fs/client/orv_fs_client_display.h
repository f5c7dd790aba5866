/*
 * The display of operations in flight: printers that turn one in-flight
 * record ("pakd" packed arguments, "fmst" file-manager call states, "ioli"
 * I/O lists) into kernel-log lines, and the driver that dumps all three
 * lists for the console (SysRq) or the /proc trigger.
 *
 * Every line begins with the indentation of its nesting level and a
 * lead-in text the caller picks ("" for the console, "\n" for /proc).
 * Lines are formatted into one shared buffer under the display line lock
 * (taken innermost, never sleeping), so displays that run at once never
 * mix each other's text; a /proc display also holds the display mutex
 * for its whole run, so two of them do not interleave.
 */
#pragma once

#include "common/orv_types.h"
#include "fs/client/orv_fs_client_fm.h"
#include "fs/client/orv_fs_client_llapi_io.h"
#include "fs/client/orv_fs_client_packed_args.h"

enum : orv_uint32_t {
    ORV_FS_CLIENT_DISPLAY_BUFFER_SIZE = 2048, /* a longer line is cut */
};

/* The log flags of every display line: 0 (the kernel log) by default; a
 * tool that prints the records it fetched sets ORV_LOG_PRINTONLY. */
extern int orv_fs_client_display_log_flags;

/* The indentation of a level: "" for 0, 2 * (level - 1) spaces otherwise
 * (at most 32). */
const char *orv_fs_client_display_prefix(orv_uint32_t level);

/* Name tables; an unknown value gives "????" (ioctls: "UNKNOWN IOCTL
 * COMMAND"; orvnode slots: "??"). */
const char *orv_fs_client_display_packed_arg_op_name(orv_uint32_t op);
const char *orv_fs_client_display_fm_state_op_name(orv_uint32_t kind);
const char *orv_fs_client_display_iolist_op_name(orv_uint32_t kind);
const char *orv_fs_client_display_ioctl_name(orv_uint64_t command);
const char *orv_fs_client_display_slot_name(orv_uint32_t slot);

/* Prints one record; at level 0 it ends with the dashed line. hexdump
 * adds the engine state images. Safe under the tracking spin lock: no
 * sleeping, no allocation except the hex-dump text. */
void orv_fs_client_display_packed_arg(const orv_fs_client_packed_args_trace_t *rec, orv_uint32_t level,
                                      const char *lead_in, orv_bool_t hexdump);
void orv_fs_client_display_fm_state(const orv_fs_client_fm_state_trace_t *rec, orv_uint32_t level,
                                    const char *lead_in, orv_bool_t hexdump);
void orv_fs_client_display_iolist(const orv_fs_client_llapi_io_trace_t *rec, orv_uint32_t level,
                                  const char *lead_in, orv_bool_t hexdump);
/* "<indent><text>" 66 dashes "\n<tail>". */
void orv_fs_client_display_line_break(orv_uint32_t level, const char *text, const char *tail);

/* The heading and the three in-flight lists (flags ORV_FS_CLIENT_DUMP_*,
 * 2 console or 4 /proc). */
void orv_fs_client_display_inflight_internal(orv_uint32_t flags);
/* The SysRq key's display: never waits for the tracking lock. */
void orv_fs_client_kernel_display_inflight_ops(void);
/* The /proc trigger's display: every line led by a newline. */
void orv_fs_client_proc_dump_inflight_ops(void);
