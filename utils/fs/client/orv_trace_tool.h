/*
 * orvfs_trace, the trace and debug tool: its options, the checks it makes
 * before it touches the module, the TRACING command it builds from them,
 * and the printers of what the module answers (in-flight records, table
 * dumps, directory blocks and the per-object queries).
 *
 * The printers read the module's answers as untrusted bytes: every field
 * is read by offset within the bytes returned, every text is cut and
 * terminated before it is formatted, and a record that does not fit ends
 * the listing it belongs to.
 *
 * Output goes to standard output through the library's printf; failures
 * of system calls add the perror text on standard error.
 */
#pragma once

#include <stddef.h>

#include "common/orv_trace_module.h"
#include "common/orv_types.h"
#include "fs/client/unix/orv_fs_client_ioctl.h"

/* The tool's buffer for collects, /proc dumps and dumps (100 MiB). */
inline constexpr orv_uint32_t ORV_TRACE_TOOL_BUF_SIZE = 104857600u;
/* The smallest trace buffer a resize may ask for. */
inline constexpr orv_uint32_t ORV_TRACE_TOOL_MIN_TRACE_SIZE = 512u;
/* The only target of a /proc dump. */
inline constexpr const char *ORV_TRACE_TOOL_PROC_TRACEBUF = "/proc/fs/orvfs/tracebuf";

/* Every option of the command line, as parsed. */
typedef struct orv_trace_tool_opts_s {
    char *target;
    int bindcache, caps, callbacks;
    char *proc_trace_dump;
    int exported_opstat_print;
    orv_int32_t filter_mask; /* -1: none */
    orv_trace_module_filter_t filter;
    bool filter_given; /* the option set's word on `filter` */
    int init_perf_meter;
    int getattr_ondisk, flush, getattr_cached, getcbinfo, statfs;
    int print_map, realm, sock_dump, name_cache;
    int opstat_reset, opstat_print, print_perf_meter, orvnodes, packed_args;
    int stack_dump, silly_rename_translate;
    char *trace_collect;
    orv_uint64_t trace_resize; /* 0: none */
    orv_uint32_t trace_id;     /* 1 by default */
    int version, hexdump_mode, off, dir_buf_collect, reset_perf_meter, orvnode_extra, ucreds_cache_debug;
} orv_trace_tool_opts_t;

/* The defaults of every option (trace id 1, no filter mask). */
void orv_trace_tool_opts_default(orv_trace_tool_opts_t *o);

/* The first failing check among those made before the root check, in
 * their order (filter with filter mask, collect with /proc dump, the
 * trace level, collect or /proc dump with in-flight dumps): its message,
 * or null when all pass. */
const char *orv_trace_tool_check(const orv_trace_tool_opts_t *o);

/* Fills cmd from the options (buf: the tool's buffer, filter entries at
 * the option's own array). 0; 84 with its message printed when the resize
 * does not fit in 32 bits, 7 below the minimum size. When a collect and a
 * resize go together, the resize goes first in *resize_first (flags 0 when
 * none) and cmd keeps the collect's length. */
orv_status_t orv_trace_tool_build_cmd(const orv_trace_tool_opts_t *o, orv_uint8_t *buf, orv_fs_client_trace_cmd_t *cmd,
                                      orv_fs_client_trace_cmd_t *resize_first);

/* Whether the options ask for any of the table dumps (not in-flight). */
bool orv_trace_tool_wants_table_dump(const orv_trace_tool_opts_t *o);

/* ---- printers over the module's answers; each adds its failures to *errors ---- */

/* The in-flight list of a dump: len bytes at buf, ordered by serial. */
void orv_trace_tool_print_inflight(const orv_uint8_t *buf, size_t len, bool hexdump, int *errors);
/* The table-dump records (256 bytes each) that a dump wrote: the buffer at
 * the argument's address (offset 40), its byte count at offset 32 (at
 * most the tool's buffer). A count that is not whole records is refused. */
void orv_fs_client_display_table_dump(const orv_fs_client_trace_cmd_t *cmd, int *errors);

/* One directory block of len bytes read at directory offset `offset`:
 * false when the listing must end (an entry of ent_len 0, shorter than an
 * entry, or ending past the bytes returned). */
bool orv_trace_tool_print_dir_block(orv_uint64_t offset, const orv_uint8_t *buf, size_t len, bool hexdump);

/* Whether the last rendering step (a layout, ACL entry or date text)
 * failed: every such step sets it; the run's exit status looks at it. */
extern bool orv_trace_tool_render_failed;

/* The answers of the per-object queries, printed for target. */
void orv_trace_tool_print_cbinfo(const char *target, const orv_fs_client_ioctl_cbinfo_t *cb);
void orv_trace_tool_print_attrs(const char *target, const orv_fs_client_ioctl_attr_t *a);
void orv_trace_tool_print_statfs(const char *target, const orv_fs_client_ioctl_statfs_extended_t *s);
void orv_trace_tool_print_bindcache(const char *target, const orv_rm_bindcache_realm_cfg_t *cfg);

/* A silly-renamed file's name back to its creator and time: 0, or 24 when
 * the path's last component is not such a name (the message only when
 * verbose). */
orv_status_t orvfs_trace_silly_rename_translate(const char *path, bool verbose);

/* Prints format with the time and its date text ("datestr failed" when
 * the date cannot be rendered). */
void orv_trace_tool_print_time(const char *format, const orv_timespec_t *t);

/* ---- the run ---- */

/* What the run reaches the system through (a test replaces them). */
typedef struct orv_trace_tool_sys_s {
    unsigned (*getuid)(void);
    int (*ioctl)(int fd, unsigned long cmd, void *arg);
} orv_trace_tool_sys_t;
extern orv_trace_tool_sys_t orv_trace_tool_sys;

/* The per-object queries of a run on the opened target, in their order;
 * failures counted in *errors. */
void orv_trace_tool_queries(const orv_trace_tool_opts_t *o, int fd, int *errors);
/* The directory-buffer listing of the target. */
void orv_trace_tool_dir_listing(const char *target, int fd, bool hexdump, int *errors);
/* The statistics of the run (opstat_print or exported_opstat_print). */
void orv_trace_tool_opstats(const orv_trace_tool_opts_t *o, int fd, int *errors);
