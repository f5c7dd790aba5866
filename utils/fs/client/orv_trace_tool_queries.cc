/*
 * The trace tool's file ioctls on the opened target: the statistics, the
 * directory-buffer listing and the per-object queries. Each failure prints
 * its message and the system error text and counts one error; the run
 * goes on with the next query.
 */
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "common/orv_common.h"
#include "common/orv_log.h"
#include "common/orv_time.h"
#include "common/orv_version.h"
#include "utils/fs/client/orv_client_tools_opstats.h"
#include "utils/fs/client/orv_trace_tool.h"

namespace {

unsigned real_getuid(void) { return (unsigned)getuid(); }
// The C library's ioctl takes a variable argument list, so this wrapper gives it the fixed
// signature that the function table holds.
int real_ioctl(int fd, unsigned long cmd, void *arg) { return ioctl(fd, cmd, arg); }

// The ioctls of the queries, the directory listing and the statistics all pass through here, so
// replacing the table's ioctl entry redirects them together.
int tool_ioctl(int fd, unsigned long cmd, void *arg) { return orv_trace_tool_sys.ioctl(fd, cmd, arg); }

constexpr size_t DIR_BUF_SIZE = 16384;
constexpr orv_uint64_t DIR_BLOCK = 4096; /* the most one collect returns */

struct stats_section {
    const char *heading;
    orv_client_tools_opstats_t which;
    // The rows with true must stay ahead of the others, because the printing loop stops at the
    // first row it may not print.
    bool exported; /* printed for the exported statistics too */
};

/* In the order printed; opstat_print adds those after the first two. */
const stats_section stats_sections[] = {
    {"OrvFS Client Exported Opstats\n", ORV_CLIENT_TOOLS_OPSTATS_EXPORTED, true},
    {"OrvFS Syscall Opstats\n", ORV_CLIENT_TOOLS_OPSTATS_SYSCALL, true},
    {"\nOrvFS Client Opstats\n", ORV_CLIENT_TOOLS_OPSTATS_CLIENT, false},
    {"\nOrvFS Client Cap Cache Opstats\n", ORV_CLIENT_TOOLS_OPSTATS_CAP, false},
    {"\nOrvFS Client Cap Cache Memory Usage Information\n", ORV_CLIENT_TOOLS_OPSTATS_CAP_MEMORY, false},
    {"\nOrvFS Client IO Read Opstats\n", ORV_CLIENT_TOOLS_OPSTATS_READ, false},
    {"\nOrvFS Client IO Write Opstats\n", ORV_CLIENT_TOOLS_OPSTATS_WRITE, false},
    {"\nOrvFS Client Perm Cache Memory Usage Information\n", ORV_CLIENT_TOOLS_OPSTATS_PERM_MEMORY, false},
};

/* One query: false after its failure message (format with the target),
 * the system error text for `word` and an error counted. */
bool query(int fd, unsigned long cmd, void *arg, const char *failure, const char *target, const char *word,
           int *errors)
{
    if (tool_ioctl(fd, cmd, arg) == 0)
        return true;
    // Printing the message can change errno, so the ioctl's value is saved first and put back for
    // perror.
    const int e = errno;
    orv_printf(failure, target);
    errno = e;
    perror(word);
    (*errors)++;
    return false;
}

void flush(const char *target, int fd, int *errors)
{
    orv_fs_client_ioctl_flags_args_t mode = {3};
    if (query(fd, ORV_FS_CLIENT_IOCTL_CW_MODE_FLUSH, &mode, "error: could not flush \"%s\" the cache\n", target,
              "ioctl_flush", errors))
        orv_printf("\"%s\" flushed from the cache\n", target);
}

void getcbinfo(const char *target, int fd, int *errors)
{
    orv_fs_client_ioctl_cbinfo_t cb;
    // Cleared first, so that a field the module leaves alone prints as zero and not as leftover
    // stack contents.
    memset(&cb, 0, sizeof(cb));
    if (query(fd, ORV_FS_CLIENT_IOCTL_GET_CBINFO, &cb, "error: could not get callback info for \"%s\"\n", target,
              "get_cbinfo", errors))
        orv_trace_tool_print_cbinfo(target, &cb);
}

void getattr(const char *target, int fd, bool cached, int *errors)
{
    // Built from 64-bit words so that the record is aligned. Dividing and adding one gives at
    // least the needed size: 100 bytes would take 13 words, which is 104 bytes.
    std::vector<orv_uint64_t> block(sizeof(orv_fs_client_ioctl_attr_t) / 8 + 1, 0);
    auto *a = reinterpret_cast<orv_fs_client_ioctl_attr_t *>(block.data());
    // The record serves as input too: the module finds the flags in the same block it fills with
    // the attributes, so they must be set before the call.
    a->flags = cached ? (orv_uint32_t)ORV_FS_CLIENT_IOCTL_GETATTR_CACHED : 0u;
    // The argument holds only the address of the block, which therefore has to outlive the ioctl.
    orv_fs_client_ioctl_getattr_args_t args = {(orv_uint64_t)(uintptr_t)a};
    if (!query(fd, ORV_FS_CLIENT_IOCTL_ATTR_GET, &args, "error: could not get attribs for \"%s\"\n", target,
               "getattr", errors))
        return;
    // After the attributes the target's name is tried as a silly-rename name. The result is
    // ignored, since most names are not of that form and that is no error.
    orv_trace_tool_print_attrs(target, a);
    (void)orvfs_trace_silly_rename_translate(target, false);
}

void statfs_ext(const char *target, int fd, int *errors)
{
    orv_fs_client_ioctl_statfs_extended_t s;
    memset(&s, 0, sizeof(s));
    // Tells the module which layout of the record is expected, so it is set after the clearing and
    // before the call.
    s.version = 2;
    if (query(fd, ORV_FS_CLIENT_IOCTL_STATFS_EXTENDED, &s, "error: could not get statfs ioctl for \"%s\"\n", target,
              "statfs", errors))
        orv_trace_tool_print_statfs(target, &s);
}

void bindcache(const char *target, int fd, int *errors)
{
    orv_rm_bindcache_realm_cfg_t cfg;
    memset(&cfg, 0, sizeof(cfg));
    if (query(fd, ORV_FS_CLIENT_IOCTL_GET_BINDCACHE_CFG, &cfg, "error: could not get bindcache cfg ioctl for \"%s\"\n",
              target, "ioctl", errors))
        orv_trace_tool_print_bindcache(target, &cfg);
}

// Prints nothing on success. Only a failure leaves a line in the tool's output.
void stack_dump(const char *target, int fd, int *errors)
{
    orv_uint32_t arg = 0;
    (void)query(fd, ORV_FS_CLIENT_IOCTL_STACK_DUMP, &arg, "error: stack dump ioctl failed.\n", target, "stack_dump",
                errors);
}

void ucreds_cache_debug(int fd, int *errors)
{
    orv_uint64_t arg = 0;
    if (tool_ioctl(fd, ORV_FS_CLIENT_IOCTL_UCREDS_CACHE_DEBUG, &arg) != 0) {
        const int e = errno; /* its message names errno, not the target */
        orv_printf("error: ucreds cache debug ioctl failed.  errno=%d\n", e);
        errno = e;
        perror("ucred_cache_dump");
        (*errors)++;
    }
}

} // namespace

// The real calls are the default. Code that wants others must replace the entries before the first
// query runs.
orv_trace_tool_sys_t orv_trace_tool_sys = {real_getuid, real_ioctl};

// Runs the queries asked for in a fixed order, each on the same open descriptor. The flush comes
// first, so the queries after it see the object as the flush left it.
void orv_trace_tool_queries(const orv_trace_tool_opts_t *o, int fd, int *errors)
{
    if (o->flush)
        flush(o->target, fd, errors);
    if (o->getcbinfo)
        getcbinfo(o->target, fd, errors);
    // Both options share one query. If both are set, the cached attributes are the ones asked for.
    if (o->getattr_cached || o->getattr_ondisk)
        getattr(o->target, fd, o->getattr_cached != 0, errors);
    if (o->statfs)
        statfs_ext(o->target, fd, errors);
    if (o->bindcache)
        bindcache(o->target, fd, errors);
    if (o->stack_dump)
        stack_dump(o->target, fd, errors);
    if (o->ucreds_cache_debug)
        ucreds_cache_debug(fd, errors);
}

// Walks the directory from offset 0 to the size fstat reports, one collect at a time, and hands
// each piece to orv_trace_tool_print_dir_block. The size is read once, so growth during the walk
// is not followed.
void orv_trace_tool_dir_listing(const char *target, int fd, bool hexdump, int *errors)
{
    struct stat st;
    if (fstat(fd, &st) != 0) {
        orv_printf("error: fstat failed on target \"%s\"\n", target);
        (*errors)++;
        return;
    }
    std::vector<orv_uint8_t> buf(DIR_BUF_SIZE);
    orv_uint64_t offset = 0;
    while (offset < (orv_uint64_t)st.st_size) {
        // The buffer and the arguments are cleared on each round, so nothing from the previous
        // piece can be taken for part of this one.
        memset(buf.data(), 0, buf.size());
        orv_fs_client_ioctl_dir_buf_collect_args_t a;
        memset(&a, 0, sizeof(a));
        a.offset = offset;
        a.buf_len = DIR_BUF_SIZE;
        a.buf = (orv_uint64_t)(uintptr_t)buf.data();
        if (tool_ioctl(fd, ORV_FS_CLIENT_IOCTL_DIR_BUF_COLLECT, &a) != 0) {
            orv_printf("error: dir_buf_collect ioctl failed on target \"%s\"\n", target);
            perror("dir_buf_collect ioctl");
            (*errors)++;
            return;
        }
        // Printed before the status is judged, so the output shows the status of a failed piece as
        // well.
        orv_printf("Directory buffer at offset ~lu status ~E\n", (unsigned long)offset, (orv_status_t)a.status);
        /* A length past the buffer is the kernel's fault: take what fits. */
        const size_t got = a.len < DIR_BUF_SIZE ? (size_t)a.len : DIR_BUF_SIZE;
        // Status 0 brings data and 8 is handled below. Any other status ends the listing and
        // counts one error.
        if (a.status != 0 && a.status != 8) {
            orv_printf("error: dir_buf_collect ioctl on target \"%s\" got status ~E\n", target, (orv_status_t)a.status);
            (*errors)++;
            return;
        }
        // The next offset is rounded up to a block boundary: 4096 moves to 8192, and so does 5000.
        if (a.status == 8) {
            /* Not cached: it returns no bytes, so the walk moves on to the
             * next block itself rather than asking for this one forever. */
            offset = (offset / DIR_BLOCK + 1) * DIR_BLOCK;
            continue;
        }
        if (!orv_trace_tool_print_dir_block(offset, buf.data(), got, hexdump))
            return;
        // Without this test an empty answer would leave the offset where it is and the loop would
        // repeat the same request without end.
        if (got == 0) /* nothing cached from here on */
            return;
        // Moves on by the bytes received and not by a whole block, so the next request starts
        // right behind the last entry returned.
        offset += got;
    }
}

// Collects the whole statistics block with one ioctl, then prints the sections chosen by the
// options from that one snapshot.
void orv_trace_tool_opstats(const orv_trace_tool_opts_t *o, int fd, int *errors)
{
    // The single block lives on the heap, and the ioctl gets only its address, so the vector must
    // not be resized before printing is done.
    std::vector<orv_fs_client_opstats_block_t> block(1);
    memset(block.data(), 0, sizeof(block[0]));
    orv_fs_client_ioctl_opstat_collect_args_t a;
    memset(&a, 0, sizeof(a));
    a.size = ORV_FS_CLIENT_IOCTL_OPSTATS_SIZE;
    a.buf = (orv_uint64_t)(uintptr_t)block.data();
    if (tool_ioctl(fd, ORV_FS_CLIENT_IOCTL_OPSTATS_COLLECT, &a) != 0) {
        orv_printf("error: opstats_collect ioctl failed on target \"%s\" \n", o->target);
        perror("opstats_collect ioctl");
        (*errors)++;
        return;
    }
    orv_timespec_t now;
    orv_sys_gettime(&now);
    orv_printf("opstats from (%s) timestamp: ~T\n\n", orv_version_bytes, &now);
    // The clock rate comes with the statistics. It is passed on before any section is logged, and
    // a rate of zero leaves the clock setting as it was.
    if (block[0].cycles_per_sec != 0)
        orv_client_tools_opstats_use_clock(block.data());
    for (const stats_section &sec : stats_sections) {
        // Leaving the loop is enough because the exported rows come first. Without opstat_print
        // two sections are printed, with it all eight.
        if (!sec.exported && !o->opstat_print)
            break;
        orv_printf("%s", sec.heading);
        orv_client_tools_opstats_log(block.data(), sec.which);
    }
}
