/*
 * The operation-statistics tool (orvfs_stat): collects the client's
 * statistics block through a file ioctl on any file of a mount and prints
 * its exported and per-system-call records, or resets the statistics
 * through the tracing ioctl. One error counter for the run: exit 1 when
 * it is above 0 or the target does not close cleanly.
 */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "common/orv_common.h"
#include "common/orv_getopt.h"
#include "common/orv_log.h"
#include "common/orv_mem.h"
#include "common/orv_time.h"
#include "common/orv_version.h"
#include "utils/fs/client/orv_client_tools.h"
#include "utils/fs/client/orv_client_tools_opstats.h"

namespace {

/* Bit 47 of the tracing command's flags: reset the operation statistics. */
constexpr orv_uint64_t TRACE_OPSTAT_RESET = 1ull << 47;
/* The open flags of the second try on a target that refuses reading. */
constexpr int OPEN_NO_ACCESS = (int)0x80000000u;

void print_version(void) { orv_printf("orvfs_stat utility version: %s\n", orv_version_bytes); }

/* TRACING with the "on" word and the reset bit: 0, or -1 with errno. */
int opstat_reset(int fd)
{
    orv_fs_client_trace_cmd_t cmd = {};
    cmd.on = 1;
    cmd.cmd_flags = TRACE_OPSTAT_RESET;
    return ioctl(fd, ORV_FS_CLIENT_IOCTL_TRACING, &cmd);
}

/* Collects and prints: the errors it counted (0 or 1). */
int opstat_print(int fd, const char *target, int skip_exported, int skip_syscall)
{
    auto *block = static_cast<orv_fs_client_opstats_block_t *>(
        orv_malloc(sizeof(orv_fs_client_opstats_block_t), ORV_MEM_POOL_ID__ORV_MAIN));
    if (block == nullptr) {
        orv_printf("error: opstats_collect ioctl failed to alloc buffer\n");
        perror("opstats_collect ioctl");
        return 1;
    }
    int errors = 0;
    if (orv_client_tools_opstats_collect(fd, block) != 0) {
        if (errno == ENOTTY)
            orv_printf("Running against non-OrvFS filesystem.\n");
        else if (errno == EPROTO)
            orv_printf("Version mismatch with OrvFS module.\n");
        else
            perror("opstats_collect()");
        orv_printf("Failed ioctl on target \"%s\" \n", target);
        errors++;
    } else {
        orv_timespec_t now;
        orv_sys_gettime(&now);
        orv_printf("opstats timestamp: ~T\n\n", &now);
        orv_client_tools_opstats_use_clock(block);
        if (!skip_exported) {
            orv_printf("OrvFS Client Exported Opstats\n");
            orv_client_tools_opstats_log(block, ORV_CLIENT_TOOLS_OPSTATS_EXPORTED);
        }
        if (!skip_syscall) {
            orv_printf("OrvFS Syscall Opstats\n");
            orv_client_tools_opstats_log(block, ORV_CLIENT_TOOLS_OPSTATS_SYSCALL);
        }
    }
    orv_free(block, sizeof(*block), ORV_MEM_POOL_ID__ORV_MAIN);
    return errors;
}

} // namespace

int orvfs_stat(int argc, char **argv)
{
    if (argc == 2 && strcmp(argv[1], "-V") == 0) {
        print_version();
        return 0;
    }
    /* The option set keeps their addresses; each run starts them anew. */
    static orv_optset_t optset;
    static char *target;
    static int skip_exported, skip_syscall, reset, version;
    target = nullptr;
    skip_exported = skip_syscall = reset = version = 0;
    orv_optset_init(&optset, argc, argv);
    orv_add_mandatory_arg(&optset, "target", "path to any file or directory in OrvFS", ORV_ARG_STRING, &target);
    orv_add_optional_arg(&optset, "skip_exported_opstats", 'p', "skip printing client's exported opstats",
                         ORV_ARG_NONE, 0, nullptr, nullptr, &skip_exported, 0, 0);
    orv_add_optional_arg(&optset, "skip_syscall_opstats", 's', "skip printing client's syscall opstats", ORV_ARG_NONE,
                         0, nullptr, nullptr, &skip_syscall, 0, 0);
    orv_add_optional_arg(&optset, "opstat_reset", 'r', "resets client's opstats", ORV_ARG_NONE, 0, nullptr, nullptr,
                         &reset, 0, 0);
    orv_add_optional_arg(&optset, "version", 'V', "print the version and exit", ORV_ARG_NONE, 0, nullptr, nullptr,
                         &version, 0, 0);
    orv_parse_args(&optset, nullptr, nullptr, argc, argv);
    if (orv_common_init() != ORV_OK) {
        orv_printf("error: orv_common_init failed\n");
        return 1;
    }
    int errors = 0;
    bool close_failed = false;
    if (version) {
        print_version();
    } else {
        errno = 0;
        /* Non-blocking: a FIFO target would wait for a writer. */
        int fd = open(target, O_RDONLY | O_NONBLOCK);
        if (fd < 0 && errno == EACCES)
            fd = open(target, OPEN_NO_ACCESS | O_NONBLOCK);
        if (fd < 0) {
            orv_printf("error: couldn't open the target for reading\n");
            errors++;
        } else if (reset) {
            /* A failed reset is counted: the statistics were not reset. */
            if (opstat_reset(fd) == 0) {
                orv_printf("orvfs_stat: opstat reset trace command succeeded.\n");
            } else {
                orv_printf("error: ioctl failed on target \"%s\" \n", target);
                perror("tracing ioctl");
                errors++;
            }
        } else {
            errors += opstat_print(fd, target, skip_exported, skip_syscall);
        }
        close_failed = fd >= 0 && close(fd) != 0;
    }
    orv_common_shutdown();
    return close_failed || errors > 0 ? 1 : 0;
}
