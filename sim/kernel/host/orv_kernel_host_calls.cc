/*
 * The gateway's commands: one row per call, each the stand-in's system
 * call of that name on the connection's task, with the process's
 * arguments as they came (addresses are the task's user memory).
 */
#include <errno.h>
#include <fcntl.h>

#include "sim/kernel/host/orv_kernel_host.h"
/* Last: its kernel names (current, jiffies) are macros. */
#include "sim/kernel/orv_sim_kernel.h"

namespace {

// Turns a decoded gateway request into a system call on the current task. The dispatcher uses the
// call number as an index into a table of handlers, and a handler only casts the 64-bit argument
// words to the parameter types of its call. Addresses among them belong to the connected process,
// so the bytes move through the user copies the connection serves with mem_read and mem_write, not
// through direct access here. Results go back unchanged, errors as negative errno values. The
// connection must have made its task current and set its memory provider before dispatching.
typedef const int64_t *args_t;
// Keeps the low 32 bits, so a descriptor sent as -1 arrives as 4294967295. Both macros need the
// handler's parameter to be called a.
#define U(i) ((unsigned)a[i])
// The result is an address in the process's memory, not the host's: pass it on to a call or a user
// copy, and do not dereference it here.
#define P(i) ((char *)(uintptr_t)a[i])

long gw_stats(args_t a)
{
    // The counters are gathered in host memory first, since the destination can only be reached by
    // a user copy.
    orv_gw_stats st;
    orv_kernel_host_stats(&st);
    // copy_to_user returns the number of bytes it could not copy, so even a partial copy fails the
    // call with EFAULT.
    return copy_to_user(P(0), &st, sizeof(st)) != 0 ? -EFAULT : 0;
}
long gw_open(args_t a) { return sys_open(P(0), (int)a[1], (int)a[2]); }
long gw_close(args_t a) { return sys_close(U(0)); }
long gw_read(args_t a) { return sys_read(U(0), P(1), (size_t)a[2]); }
long gw_write(args_t a) { return sys_write(U(0), P(1), (size_t)a[2]); }
long gw_pread(args_t a) { return sys_pread64(U(0), P(1), (size_t)a[2], (loff_t)a[3]); }
long gw_pwrite(args_t a)
{
    // A fifth word carries flags that pwrite64 has no parameter for; this bit picks the other
    // write routine, with the same four arguments.
    return (a[4] & ORV_GW_PWRITE_AT_OFFSET) ? orv_sim_pwrite_at_offset(U(0), P(1), (size_t)a[2], (loff_t)a[3])
                                            : sys_pwrite64(U(0), P(1), (size_t)a[2], (loff_t)a[3]);
}
long gw_lseek(args_t a) { return sys_lseek(U(0), (off_t)a[1], U(2)); }
long gw_stat(args_t a) { return sys_newstat(P(0), (struct stat *)P(1)); }
long gw_lstat(args_t a) { return sys_newlstat(P(0), (struct stat *)P(1)); }
long gw_fstat(args_t a) { return sys_newfstat(U(0), (struct stat *)P(1)); }
long gw_getdents(args_t a) { return sys_getdents64(U(0), P(1), U(2)); }
long gw_mkdir(args_t a) { return sys_mkdir(P(0), (int)a[1]); }
long gw_rmdir(args_t a) { return sys_rmdir(P(0)); }
long gw_unlink(args_t a) { return sys_unlink(P(0)); }
long gw_rename(args_t a) { return sys_rename(P(0), P(1)); }
long gw_link(args_t a) { return sys_link(P(0), P(1)); }
long gw_symlink(args_t a) { return sys_symlink(P(0), P(1)); }
long gw_readlink(args_t a) { return sys_readlink(P(0), P(1), (int)a[2]); }
long gw_access(args_t a) { return sys_access(P(0), (int)a[1]); }
long gw_chmod(args_t a) { return sys_chmod(P(0), (mode_t)a[1]); }
long gw_fchmod(args_t a) { return sys_fchmod(U(0), (mode_t)a[1]); }
long gw_chown(args_t a) { return sys_chown(P(0), (uid_t)a[1], (gid_t)a[2]); }
long gw_lchown(args_t a) { return sys_lchown(P(0), (uid_t)a[1], (gid_t)a[2]); }
long gw_fchown(args_t a) { return sys_fchown(U(0), (uid_t)a[1], (gid_t)a[2]); }
long gw_truncate(args_t a) { return sys_truncate(P(0), (long)a[1]); }
long gw_ftruncate(args_t a) { return sys_ftruncate(U(0), (unsigned long)a[1]); }
long gw_utimens(args_t a) { return sys_utimensat(AT_FDCWD, P(0), (struct timespec *)P(1), (int)a[2]); }
// With a null path, utimensat works on the descriptor itself.
long gw_futimens(args_t a) { return sys_utimensat((int)a[0], nullptr, (struct timespec *)P(1), 0); }
// The second word picks the call: nonzero asks for fdatasync, zero for fsync.
long gw_fsync(args_t a) { return a[1] != 0 ? sys_fdatasync(U(0)) : sys_fsync(U(0)); }
// The third word goes through as a plain number, whether the command takes an integer or an
// address.
long gw_fcntl(args_t a) { return sys_fcntl(U(0), U(1), (unsigned long)a[2]); }
long gw_ioctl(args_t a) { return sys_ioctl(U(0), U(1), (unsigned long)a[2]); }
long gw_statfs(args_t a) { return sys_statfs(P(0), (struct statfs *)P(1)); }
long gw_fstatfs(args_t a) { return sys_fstatfs(U(0), (struct statfs *)P(1)); }
long gw_getxattr(args_t a) { return sys_getxattr(P(0), P(1), P(2), (size_t)a[3]); }
long gw_listxattr(args_t a) { return sys_listxattr(P(0), P(1), (size_t)a[2]); }
long gw_setxattr(args_t a) { return sys_setxattr(P(0), P(1), P(2), (size_t)a[3], (int)a[4]); }
long gw_removexattr(args_t a) { return sys_removexattr(P(0), P(1)); }
long gw_mknod(args_t a) { return sys_mknod(P(0), (int)a[1], U(2)); }
long gw_mount(args_t a) { return sys_mount(P(0), P(1), P(2), (unsigned long)a[3], P(4)); }
long gw_umount(args_t a) { return sys_umount(P(0), (int)a[1]); }
long gw_flock(args_t a) { return sys_flock(U(0), U(1)); }
long gw_umask(args_t a) { return sys_umask((int)a[0]); }
long gw_chdir(args_t a) { return orv_sim_open_cwd(P(0)); }
long gw_fd_name(args_t a) { return orv_sim_fd_name(U(0), P(1), (unsigned long)a[2]); }

// A row's position is its call number: 0 is stats, 1 is open, 2 is close. Inserting or moving a
// row renumbers those after it, and a handler must sit at the number the protocol gives it.
struct gw_command {
    const char *name;
    long (*run)(args_t);
};
/* In call-number order (orv_kernel_host_proto.h). */
const gw_command commands[ORV_GW_NCALLS] = {
    {"stats", gw_stats},         {"open", gw_open},           {"close", gw_close},
    {"read", gw_read},           {"write", gw_write},         {"pread", gw_pread},
    {"pwrite", gw_pwrite},       {"lseek", gw_lseek},         {"stat", gw_stat},
    {"lstat", gw_lstat},         {"fstat", gw_fstat},         {"getdents", gw_getdents},
    {"mkdir", gw_mkdir},         {"rmdir", gw_rmdir},         {"unlink", gw_unlink},
    {"rename", gw_rename},       {"link", gw_link},           {"symlink", gw_symlink},
    {"readlink", gw_readlink},   {"access", gw_access},       {"chmod", gw_chmod},
    {"fchmod", gw_fchmod},       {"chown", gw_chown},         {"lchown", gw_lchown},
    {"fchown", gw_fchown},       {"truncate", gw_truncate},   {"ftruncate", gw_ftruncate},
    {"utimens", gw_utimens},     {"futimens", gw_futimens},   {"fsync", gw_fsync},
    {"fcntl", gw_fcntl},         {"ioctl", gw_ioctl},         {"statfs", gw_statfs},
    {"fstatfs", gw_fstatfs},     {"getxattr", gw_getxattr},   {"listxattr", gw_listxattr},
    {"setxattr", gw_setxattr},   {"removexattr", gw_removexattr}, {"mknod", gw_mknod},
    {"mount", gw_mount},         {"umount", gw_umount},       {"flock", gw_flock},
    {"umask", gw_umask},         {"chdir", gw_chdir},         {"fd_name", gw_fd_name},
};

} // namespace

long orv_kernel_host_dispatch(const orv_kernel_host_call *call)
{
    // Numbers run from 0 to ORV_GW_NCALLS - 1, so one equal to the count is already past the
    // table.
    if (call->no >= ORV_GW_NCALLS)
        return -ENOSYS;
    return commands[call->no].run(call->args);
}

// Null for a number outside the table, so check before printing it.
const char *orv_kernel_host_call_name(uint16_t no) { return no < ORV_GW_NCALLS ? commands[no].name : nullptr; }

#undef U
#undef P
