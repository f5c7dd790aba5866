/* The statistics block as the tools print it: orv_client_tools_opstats.h. */
#include "utils/fs/client/orv_client_tools_opstats.h"

#include <sys/ioctl.h>

#include "common/orv_common.h"
#include "common/orv_log.h"

namespace {
// One call fills a caller's block through the ioctl, another takes over the block's timer rate,
// and the last hands a chosen record to its printer. The block has to be collected before the
// other two read it, and the rate has to be taken before records with cycle counts are printed.
constexpr orv_log_prio_t PRIO = ORV_LOG_DEBUG;
constexpr int FLAGS = ORV_LOG_PRINTONLY;
constexpr const char *PREFIX = "\t";
} // namespace

int orv_client_tools_opstats_collect(int fd, orv_fs_client_opstats_block_t *block)
{
    orv_fs_client_ioctl_opstat_collect_args_t args = {};
    args.size = ORV_FS_CLIENT_IOCTL_OPSTATS_SIZE;
    // The address travels as a 64-bit integer, so the block must stay valid until the ioctl
    // returns.
    args.buf = (orv_uint64_t)(uintptr_t)block;
    return ioctl(fd, ORV_FS_CLIENT_IOCTL_OPSTATS_COLLECT, &args);
}

void orv_client_tools_opstats_use_clock(const orv_fs_client_opstats_block_t *block)
{
    // This variable is shared by the whole process: after the call, other code that reads it sees
    // the block's rate too.
    orv_timer_cycles_per_sec_64 = block->cycles_per_sec;
}

void orv_client_tools_opstats_log(const orv_fs_client_opstats_block_t *b, orv_client_tools_opstats_t which)
{
    switch (which) {
    case ORV_CLIENT_TOOLS_OPSTATS_SYSCALL:
        return orv_fs_client_opstats_linux_syscall_t_log(PRIO, FLAGS, PREFIX, &b->syscall);
    case ORV_CLIENT_TOOLS_OPSTATS_EXPORTED:
        return orv_fs_client_opstats_exported_t_log(PRIO, FLAGS, PREFIX, &b->exported);
    case ORV_CLIENT_TOOLS_OPSTATS_CLIENT:
        return orv_fs_client_internal_opstats_t_log(PRIO, FLAGS, PREFIX, &b->client);
    case ORV_CLIENT_TOOLS_OPSTATS_CAP:
        return orv_fs_client_cap_opstats_t_log(PRIO, FLAGS, PREFIX, &b->cap);
    case ORV_CLIENT_TOOLS_OPSTATS_CAP_MEMORY:
        return orv_fs_client_cap_memory_t_log(PRIO, FLAGS, PREFIX, &b->cap_memory);
    case ORV_CLIENT_TOOLS_OPSTATS_READ:
        return orv_fs_client_llapi_io_read_opstats_t_log(PRIO, FLAGS, PREFIX, &b->read);
    case ORV_CLIENT_TOOLS_OPSTATS_WRITE:
        return orv_fs_client_llapi_io_write_opstats_t_log(PRIO, FLAGS, PREFIX, &b->write);
    case ORV_CLIENT_TOOLS_OPSTATS_PERM_MEMORY:
        return orv_fs_client_perm_memory_t_log(PRIO, FLAGS, PREFIX, &b->perm_memory);
    // This enumerator follows the eight real records and so equals their number; it names no
    // record and prints nothing.
    case ORV_CLIENT_TOOLS_OPSTATS_RECORDS:
        break;
    }
}
