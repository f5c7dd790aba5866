/*
 * orvfs_trace: the trace and debug tool (utils/fs/client/orv_client_tools.h,
 * orv_trace_tool.h). Its checks come first, in a fixed order, then one
 * run on one descriptor of the target in a fixed order: statistics, the
 * directory listing, the TRACING command with what it returns, and the
 * per-object queries. A /proc dump is a run of its own.
 *
 * Every failure of the run is counted and the exit status is 1 when any
 * was, including a collect file that cannot be created, a target that
 * cannot be opened and a collect that cannot be written whole.
 */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "common/orv_common.h"
#include "common/orv_getopt.h"
#include "common/orv_log.h"
#include "common/orv_trace.h"
#include "common/orv_version.h"
#include "fs/client/unix/orv_unix_fs_client_ioctl_trace.h"
#include "utils/fs/client/orv_client_tools.h"
#include "utils/fs/client/orv_trace_tool.h"

namespace {

// Turns a command line into one options struct, then into TRACING commands and queries sent to the
// client module through one descriptor. orvfs_trace parses the options and cleans up, checked_run
// applies the checks and owns the large buffer, and run does the work. That buffer is shared by
// the dumps, the collect and the /proc dump, so each answer has to be printed or written before
// the next command is sent. Once the target is open, most steps report failure through a shared
// counter instead of stopping the run.
constexpr int TRACE_OPEN_NO_ACCESS = (int)0x80000000u; /* no access mode, only the top flag bit */

void trace_print_version(void) { orv_printf("orvfs_trace utility version: %s\n", orv_version_bytes); }

// Adapter for the accumulating filter option: arg is the filter struct registered with it, and the
// library's status becomes 0 for success or 1 for a refusal.
int filter_accum(void *arg, char *str)
{
    return orv_trace_parse_module_opts(static_cast<orv_trace_module_filter_t *>(arg), str) == ORV_OK ? 0 : 1;
}

void register_options(orv_optset_t *s, orv_trace_tool_opts_t *o)
{
    // The name and help texts are literals and val points into *o, so nothing handed to the option
    // set refers to the local tables, which vanish on return. The struct behind o has to stay
    // alive.
    struct flag {
        const char *name;
        char letter;
        const char *help;
        int *val;
    };
    orv_add_mandatory_arg(s, "target", "path to a file or directory in OrvFS", ORV_ARG_STRING, &o->target);
    const flag before[] = {
        {"bindcache", 'b', "dump bindcache configuration", &o->bindcache},
        {"caps", 'C', "dump capability list for a single object", &o->caps},
        {"callbacks", 'c', "dump callback info table for all objects", &o->callbacks},
    };
    for (const flag &f : before)
        orv_add_optional_arg(s, f.name, f.letter, f.help, ORV_ARG_NONE, 0, nullptr, nullptr, f.val, 0, 0);
    orv_add_optional_arg(s, "proc_trace_dump", 'd',
                         "collect traces to a file.  Specify /proc/fs/orvfs/tracebuf for a target", ORV_ARG_STRING, 0,
                         nullptr, nullptr, &o->proc_trace_dump, 0, 0);
    orv_set_option_names_file(s, "proc_trace_dump");
    orv_add_optional_arg(s, "exported_opstat_print", 'e', "prints client's exported opstats", ORV_ARG_NONE, 0, nullptr,
                         nullptr, &o->exported_opstat_print, 0, 0);
    // The default (orv_uint32_t)-1 is 0xFFFFFFFF, the bit pattern of -1 in the signed 32-bit
    // field, which stands for no mask. 0 could not serve for that, since it is a real filter
    // level.
    orv_add_optional_arg(s, "filter_mask", 'F',
                         "predefined trace filters (0:def, 1:vis, 2:ext, 3:ext+caps+rpcs, 4:3+orvnodes, 5:4+all "
                         "caches, 6:5+snapshots, 7:6+detailed)",
                         ORV_ARG_INT32, 0, nullptr, nullptr, &o->filter_mask, (orv_uint32_t)-1, 0);
    orv_add_optional_arg(s, "filter", 'f',
                         "set trace filters.  Format: module_name:uint32.  Commonly used module names: fs_client, "
                         "sam, obsd_client, ips, rpc",
                         ORV_ARG_ACCUM, 0, filter_accum, nullptr, &o->filter, 0, 0);
    const flag middle[] = {
        {"init-perf-meter", 'I', "initialize client's performance meter module (compiled out by default)",
         &o->init_perf_meter},
        {"ioctl_orvfs_getattr_ondisk", 'J', "ioctl: get orvfs attributes (from disk) for a single object",
         &o->getattr_ondisk},
        {"ioctl_orvfs_flush", 'j', "ioctl: flush data & attributes for a single object", &o->flush},
        {"ioctl_orvfs_getattr_cached", 'K', "ioctl: get orvfs attributes (from cache) for a single object",
         &o->getattr_cached},
        {"ioctl_orvfs_getcbinfo", 'k', "ioctl: get orvfs callback info for a single object", &o->getcbinfo},
        {"ioctl_orvfs_statfs", 'L', "ioctl: get orvfs statfs info for a mount point", &o->statfs},
        {"print_map", 'M', "print the object map for a single object", &o->print_map},
        {"realm", 'm', "dump the global realms table", &o->realm},
        {"sock_dump", 'N', "dump socket info", &o->sock_dump},
        {"name_cache", 'n', "dump name cache info for all cached objects", &o->name_cache},
        {"opstat_reset", 'O', "resets client's opstats", &o->opstat_reset},
        {"opstat_print", 'o', "prints client's opstats", &o->opstat_print},
        {"print_perf_meter", 'P', "prints client's ptimers (compiled out by default)", &o->print_perf_meter},
        {"orvnodes", 'p', "dump orvnode table for all cached objects", &o->orvnodes},
        {"packed_args", 'R', "dump inflight operations", &o->packed_args},
        {"stack_dump", 's', "dump the thread stacks in the kernel", &o->stack_dump},
        {"silly_rename_translate", 'S', "translate a sillyrename filename to owning machine",
         &o->silly_rename_translate},
    };
    for (const flag &f : middle)
        orv_add_optional_arg(s, f.name, f.letter, f.help, ORV_ARG_NONE, 0, nullptr, nullptr, f.val, 0, 0);
    orv_add_optional_arg(s, "trace_collect", 'T', "collect traces to a file", ORV_ARG_STRING, 0, nullptr, nullptr,
                         &o->trace_collect, 0, 0);
    orv_set_option_names_file(s, "trace_collect");
    orv_add_optional_arg(s, "trace_resize", 'U', "resize the trace buffers in the client", ORV_ARG_BYTE_SIZE, 0,
                         nullptr, nullptr, &o->trace_resize, 0, 0);
    orv_add_optional_arg(s, "trace_id", 'u', "trace_id to collect from", ORV_ARG_UINT32, 0, nullptr, nullptr,
                         &o->trace_id, 1, 0);
    // ucreds_cache_debug has '\0' in place of a letter, so it is known by its long name alone.
    const flag after[] = {
        {"version", 'v', "print the version", &o->version},
        {"hexdump_mode", 'X', "dump information in hex", &o->hexdump_mode},
        {"off", 'x', "turn off orv_log-based tracing", &o->off},
        {"dir_buf_collect", 'y', "dump directory buffers for a single directory object", &o->dir_buf_collect},
        {"reset_perf_meter", 'Z', "resets client's ptimers (compiled out by default)", &o->reset_perf_meter},
        {"orvnode_extra", 'z', "dump extra orvnode information for a single object", &o->orvnode_extra},
        {"ucreds_cache_debug", '\0', "dump ucreds cache state to system log", &o->ucreds_cache_debug},
    };
    for (const flag &f : after)
        orv_add_optional_arg(s, f.name, f.letter, f.help, ORV_ARG_NONE, 0, nullptr, nullptr, f.val, 0, 0);
}

/* Writes all of len bytes; false on a failure or a short write. */
bool write_all(int fd, const orv_uint8_t *p, size_t len)
{
    // write may take fewer bytes than it was given. If 60 of 100 are taken, the next pass offers
    // the remaining 40 from p + 60. A len of 0 succeeds without any call.
    while (len > 0) {
        const ssize_t n = write(fd, p, len);
        // A signal arrived before anything was written, so the same range is tried again.
        if (n < 0 && errno == EINTR)
            continue;
        // A return of 0 counts as failure too; going on would repeat the same call with no
        // progress.
        if (n <= 0)
            return false;
        p += n;
        len -= (size_t)n;
    }
    return true;
}

/* The /proc dump: 0 or 1. */
int proc_dump(const orv_trace_tool_opts_t *o, orv_uint8_t *buf)
{
    int errors = 0;
    const int out = open(o->proc_trace_dump, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Stays -1 unless the source was really opened, which is how the cleanup below knows whether
    // there is a descriptor to close.
    int in = -1;
    if (out < 0) {
        orv_printf("Error: couldn't open file: %s for dumping traces.\n", o->proc_trace_dump);
        errors++;
    } else if (strcmp(o->target, ORV_TRACE_TOOL_PROC_TRACEBUF) != 0) {
        orv_printf("Error: invalid proc trace buffer file : %s\n", o->target);
        errors++;
    } else if ((in = open(o->target, O_RDONLY)) < 0) {
        orv_printf("Error: couldn't open file: %s for reading traces.\n", o->target);
        errors++;
    } else {
        // A single read of at most the buffer size. A return of 0 is not an error: the output file
        // is simply left empty.
        const ssize_t n = read(in, buf, ORV_TRACE_TOOL_BUF_SIZE);
        if (n < 0) {
            orv_printf("error: unable to read proc file - %s\n", o->target);
            perror("read_trace_proc");
            errors++;
        } else {
            orv_printf("Retrieved ~u bytes of traces to %s\n", (orv_uint32_t)n, o->proc_trace_dump);
            if (!write_all(out, buf, (size_t)n)) {
                orv_printf("Unable to write to trace file -  %s\n", o->proc_trace_dump);
                perror("Unable to write to file");
                errors++;
            }
        }
    }
    if (in >= 0)
        close(in);
    // The result of closing the output matters because some file systems report a failed write
    // only then. The input was only read, so its close is not checked.
    if (out >= 0 && close(out) != 0)
        errors++;
    if (errors > 0)
        orv_printf("error: couldn't read traces from the proc file\n");
    return errors > 0 ? 1 : 0;
}

/* The collect's bytes into its file. */
void write_collect(const orv_trace_tool_opts_t *o, int out, const orv_fs_client_trace_cmd_t *cmd,
                   const orv_uint8_t *buf, int *errors)
{
    // The length comes back from the module, so it is capped before it is used to read buf: an
    // answer of 200000000 would write 104857600 bytes.
    const orv_uint32_t got = cmd->len <= ORV_TRACE_TOOL_BUF_SIZE ? cmd->len : ORV_TRACE_TOOL_BUF_SIZE;
    const bool wrote = write_all(out, buf, got);
    if (!wrote) {
        orv_printf("Unable to write to trace file -  %s\n", o->trace_collect);
        perror("Unable to write to file");
        (*errors)++;
    }
    // close comes first in the condition, so the descriptor is released even after a failed write.
    // Testing wrote keeps one bad collect from being counted twice.
    if (close(out) != 0 && wrote) {
        orv_printf("Unable to write to trace file -  %s\n", o->trace_collect);
        perror("Unable to write to file");
        (*errors)++;
    }
    orv_printf("orvfs_trace: retrieved ~u bytes of traces to %s\n", got, o->trace_collect);
    // After a collect the mask field carries a status code; after a dump run_command reads the
    // same field as a byte count.
    if (cmd->mask == ORV_E_TRACE_OVERFLOW)
        orv_printf("orvfs_trace: trace buffer has overflowed (some trace events may be missing)\n");
}

// The command struct goes both ways: the module's answer comes back in *cmd. A failure is printed
// and counted here, so callers only need the result to decide what to skip. The call goes through
// orv_trace_tool_sys so that a test can stand in for the module.
bool tracing(int fd, const char *target, orv_fs_client_trace_cmd_t *cmd, int *errors)
{
    if (orv_trace_tool_sys.ioctl(fd, ORV_FS_CLIENT_IOCTL_TRACING, cmd) != 0) {
        orv_printf("error: ioctl failed on target \"%s\" \n", target);
        perror("tracing ioctl");
        (*errors)++;
        return false;
    }
    return true;
}

/* One TRACING command and what it returns: the in-flight list and the
 * tables of a dump, or the collect written to its file (closed then). */
void run_command(const orv_trace_tool_opts_t *o, int fd, orv_fs_client_trace_cmd_t *cmd, orv_uint8_t *buf,
                 int *collect, int *errors)
{
    // On failure *collect keeps its descriptor, and run closes the file later.
    if (!tracing(fd, o->target, cmd, errors))
        return;
    orv_printf("orvfs_trace: trace command succeeded.\n");
    if (cmd->cmd_flags & ORV_FS_CLIENT_TRACE_CMD_DUMP) {
        // For a dump, mask returns the number of bytes written, capped here so that the printer
        // stays inside buf.
        const size_t dumped = cmd->mask <= ORV_TRACE_TOOL_BUF_SIZE ? cmd->mask : ORV_TRACE_TOOL_BUF_SIZE;
        if (cmd->cmd_flags & ORV_FS_CLIENT_TRACE_DUMP_INFLIGHT)
            orv_trace_tool_print_inflight(buf, dumped, o->hexdump_mode != 0, errors);
        // The options alone are not enough to decide, because run may send an in-flight dump by
        // itself. Its flags are just the two bits removed here, so the result is 0 and the table
        // printer is skipped although tables were asked for.
        if (orv_trace_tool_wants_table_dump(o) && (cmd->cmd_flags & ~(ORV_FS_CLIENT_TRACE_CMD_DUMP |
                                                                       ORV_FS_CLIENT_TRACE_DUMP_INFLIGHT)) != 0)
            orv_fs_client_display_table_dump(cmd, errors);
    } else if ((cmd->cmd_flags & ORV_FS_CLIENT_TRACE_CMD_COLLECT) && *collect >= 0) {
        // write_collect closes the file, so the descriptor is then set to -1 to keep run from
        // closing it a second time.
        write_collect(o, *collect, cmd, buf, errors);
        *collect = -1;
    }
}

int open_target(const char *target)
{
    errno = 0;
    /* Non-blocking: a FIFO target would wait for a writer. */
    int fd = open(target, O_RDONLY | O_NONBLOCK);
    // Only a permission refusal earns the second try; for other errors, such as a missing path,
    // the -1 goes straight back to run, which prints the message.
    if (fd < 0 && errno == EACCES)
        fd = open(target, TRACE_OPEN_NO_ACCESS | O_NONBLOCK);
    return fd;
}

/* The run after the checks: its exit status. */
int run(orv_trace_tool_opts_t *o, orv_uint8_t *buf)
{
    orv_fs_client_trace_cmd_t cmd, resize_first;
    // Built before any file is opened, so a refused resize ends the run without creating or
    // truncating an output file.
    if (orv_trace_tool_build_cmd(o, buf, &cmd, &resize_first) != ORV_OK)
        return 1;
    // The options for the live module have no effect past this point: the /proc dump opens its own
    // source and sends no TRACING command.
    if (o->proc_trace_dump != nullptr)
        return proc_dump(o, buf);
    int errors = 0;
    int collect = -1;
    // Opened before any command is sent, so a path that cannot be created stops the run while the
    // module is still untouched.
    if (o->trace_collect != nullptr &&
        (collect = open(o->trace_collect, O_WRONLY | O_CREAT | O_TRUNC, 0666)) < 0) {
        orv_printf("error: couldn't open %s for writing traces\n", o->trace_collect);
        return 1;
    }
    // Works from the path, so it needs no descriptor. Success does not end the run: the target is
    // still opened and the other options are served.
    if (o->silly_rename_translate && orvfs_trace_silly_rename_translate(o->target, true) != ORV_OK) {
        if (collect >= 0)
            close(collect);
        return 1;
    }
    const int fd = open_target(o->target);
    if (fd < 0) {
        orv_printf("error: couldn't open the target for reading\n");
        if (collect >= 0)
            close(collect);
        return 1;
    }
    // The flag is global because the printers that set it have no error counter to add to.
    // Clearing it here keeps a failure of an earlier run in the same process out of this exit
    // status.
    orv_trace_tool_render_failed = false;
    if (o->opstat_print || o->exported_opstat_print)
        orv_trace_tool_opstats(o, fd, &errors);
    if (o->dir_buf_collect)
        orv_trace_tool_dir_listing(o->target, fd, o->hexdump_mode != 0, &errors);
    // With no separate resize the flags are 0 and no ioctl is made. After a failed one, the
    // cleared cmd also fails both tests below, but the per-object queries still run.
    if (resize_first.cmd_flags != 0 && !tracing(fd, o->target, &resize_first, &errors))
        cmd.cmd_flags = 0; /* no collect after a failed resize */
    if ((cmd.cmd_flags & ORV_FS_CLIENT_TRACE_CMD_DUMP) && o->packed_args && orv_trace_tool_wants_table_dump(o)) {
        /* Both printers read from the buffer's start, and the kernel puts
         * the tables first: the operations in flight get a dump of their
         * own, then the tables. */
        orv_fs_client_trace_cmd_t inflight = cmd;
        // The copy keeps the other fields of cmd, so both dumps use the same buffer. run_command
        // prints the first answer before the second command can overwrite it.
        inflight.cmd_flags = ORV_FS_CLIENT_TRACE_CMD_DUMP | ORV_FS_CLIENT_TRACE_DUMP_INFLIGHT;
        // Without this the second answer would again hold in-flight records, and run_command would
        // call their printer on a buffer that starts with tables.
        cmd.cmd_flags &= ~ORV_FS_CLIENT_TRACE_DUMP_INFLIGHT;
        run_command(o, fd, &inflight, buf, &collect, &errors);
    }
    // Zero flags mean that nothing was asked of the module or that the resize failed.
    if (cmd.cmd_flags != 0)
        run_command(o, fd, &cmd, buf, &collect, &errors);
    // Still open here if the command failed, was never sent or was not a collect; after a written
    // collect it is already -1.
    if (collect >= 0)
        close(collect);
    orv_trace_tool_queries(o, fd, &errors);
    const bool closed = close(fd) == 0;
    // Any number of failures gives status 1. A rendering failure or a failed close is enough even
    // when the counter is 0.
    return !closed || orv_trace_tool_render_failed || errors > 0 ? 1 : 0;
}

/* The checks in their order, then the run: the exit status. */
int checked_run(orv_optset_t *optset, orv_trace_tool_opts_t *o)
{
    // Only the option set can tell whether a filter was given on the command line. The answer has
    // to be stored before orv_trace_tool_check, which refuses a filter together with a filter
    // mask.
    orv_bool_t filter_set = ORV_FALSE;
    const orv_status_t rc = orv_option_is_set(optset, "filter", &filter_set);
    if (rc != ORV_OK) {
        orv_printf("error: Could not validate if filter option is set ~E\n", rc);
        return 1;
    }
    o->filter_given = filter_set != ORV_FALSE;
    // The message is passed as an argument, not as the format, so a percent sign or tilde in it is
    // printed as it is.
    if (const char *refused = orv_trace_tool_check(o)) {
        orv_printf("%s", refused);
        return 1;
    }
    // Here the version is printed and the run goes on; only a lone -v, handled in orvfs_trace,
    // stops after printing it.
    if (o->version)
        trace_print_version();
    // Placed after the option checks, so an ordinary user still learns of a bad combination first.
    if (orv_trace_tool_sys.getuid() != 0) {
        orv_printf("error: orvfs_trace utility must be run as root\n");
        return 1;
    }
    /* Zero pages until a collect or dump writes them. */
    auto *buf = static_cast<orv_uint8_t *>(calloc(1, ORV_TRACE_TOOL_BUF_SIZE));
    if (buf == nullptr) {
        orv_printf("error: cannot allocate the trace buffer\n");
        return 1;
    }
    // run only borrows the buffer and has many early returns; freeing it here covers them all.
    const int status = run(o, buf);
    free(buf);
    return status;
}

} // namespace

int orvfs_trace(int argc, char **argv)
{
    // Answered before parsing, because the parser would demand the mandatory target. It needs
    // neither root nor the library set up.
    if (argc == 2 && strcmp(argv[1], "-v") == 0) {
        trace_print_version();
        return 0;
    }
    /* The option set keeps the addresses of the values for the process. */
    static orv_optset_t optset;
    static orv_trace_tool_opts_t o;
    // The struct is static, so values from an earlier call would survive without this reset. It
    // has to come before parsing, which stores the given values over the defaults.
    orv_trace_tool_opts_default(&o);
    orv_optset_init(&optset, argc, argv);
    register_options(&optset, &o);
    orv_parse_args(&optset, nullptr, nullptr, argc, argv);
    orv_status_t rc = _orv_common_init(ORV_FILE_LINE);
    if (rc != ORV_OK) {
        orv_printf("error: orv_common_init failed ~E\n", rc);
        return 1;
    }
    const int status = checked_run(&optset, &o);
    // Must wait until checked_run is done, since the TRACING command refers to the filter entries
    // held in this struct. It runs whatever the status was.
    orv_trace_parse_module_opts_free(&o.filter);
    _orv_common_shutdown(ORV_FILE_LINE);
    return status;
}
