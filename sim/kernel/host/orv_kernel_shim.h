/*
 * The system-call shim (liborv_kernel_shim.so, preloaded): the file calls
 * of a real program that name a path under ORV_SHIM_PREFIX (colon-
 * separated prefixes), "/dev/orvinta", "/proc/fs/orvfs/", "/proc/devices",
 * a private node of the pseudo-device's major, or a descriptor opened so,
 * go to the kernel host on ORV_SHIM_SOCKET; every other call goes to the
 * C library. Each remote descriptor holds a real placeholder (a
 * close-on-exec path descriptor of /dev/null), so descriptor numbers stay
 * unique; descriptors duplicated from it share its remote file. Remote
 * descriptors go across exec (with the connection) and fork (the child
 * connects with a copy of the table); where the shim does not know one (a
 * child of a raw clone, a lost connection) its placeholder answers reads
 * and writes with EBADF.
 *
 * One connection per process, one call on it at a time.
 */
#pragma once

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <type_traits>

#include "sim/kernel/host/orv_kernel_host_proto.h"

#define ORV_SHIM_EXPORT extern "C" __attribute__((visibility("default")))

/* ---- the C library's own functions (RTLD_NEXT) ---- */

/* The next definition of name after the shim's. */
void *orv_shim_next(const char *name);
/* The C library's function of that name, looked up once per call site. */
#define ORV_SHIM_REAL(name)                                                                  \
    ([]() {                                                                                  \
        static auto *const next = reinterpret_cast<decltype(&::name)>(orv_shim_next(#name)); \
        return next;                                                                         \
    }())

/* ---- calls to the host ---- */

/* The largest read whose buffer goes with the call. Sending it saves the
 * module's touch a round trip (some 50 us); a read on a file system that
 * touches nothing pays the bytes' copies instead, some 0.3 ns a byte (some
 * 20 us at 64 KiB, where 128 KiB reads were a quarter slower sent). */
#define ORV_SHIM_READ_SENT_MAX (64u << 10)

/* A call being made: arguments and the memory segments it copies. */
struct orv_shim_call {
    uint16_t no;
    int64_t args[6] = {};
    uint32_t nsegs = 0;
    orv_gw_seg segs[ORV_GW_MAX_SEGS];
    /* Copies of segments of memory the program may not own (checked). */
    uint8_t *bounce[ORV_GW_MAX_SEGS] = {};
    /* Copies of segments' bytes sent along, whose reply goes straight to
     * the memory (a read's buffer). */
    uint8_t *sent[ORV_GW_MAX_SEGS] = {};
    /* Set when a reply's bytes could not all be written where the program
     * said (memory it may not write): the call then answers EFAULT, and
     * the host's own result is kept here. */
    bool unlanded = false;
    long host_result = 0;
    explicit orv_shim_call(uint16_t call) : no(call) {}
    ~orv_shim_call();
    orv_shim_call(const orv_shim_call &) = delete;
    orv_shim_call &operator=(const orv_shim_call &) = delete;
    void arg(int i, int64_t v) { args[i] = v; }
    void arg(int i, const void *p) { args[i] = (int64_t)(uintptr_t)p; }
    /* Memory the call reads (sent along) or writes (brought back). */
    void seg(const void *p, size_t len, uint32_t flags) { seg_at((uintptr_t)p, len, flags); }
    void seg_at(uintptr_t addr, size_t len, uint32_t flags);
    /* The same for memory a command word only claims is there (an ioctl's
     * record): what cannot be read is left for the host to ask for (and
     * find faulting), what cannot be written is dropped. */
    void seg_checked(const void *p, size_t len, uint32_t flags);
    /* Memory the call reads, sent from where it is when every page of it
     * can be read; else left for the host to ask for, so that the call
     * meets the fault as the kernel's would (a send from it would fail
     * mid-message and end the connection). */
    void seg_readable(const void *p, size_t len);
    /* A read's buffer: up to ORV_SHIM_READ_SENT_MAX, its bytes sent along
     * from a checked copy (the module touches each page before it reads),
     * the reply's bytes straight into it; a larger one, or one that cannot
     * be read, is an OUT segment, the host asking for what it reads. */
    void seg_read_buffer(void *p, size_t len);
    /* A string argument sent along with its terminator. */
    void str(int i, const char *s);
};
/* Runs the call on the host: its result, or -errno (-ENOTCONN without a
 * host). */
long orv_shim_run(orv_shim_call *call);
/* A result as the C library gives it: -1 with errno set for -errno
 * (EXDEV for -ORV_GW_ELSEWHERE). */
long orv_shim_ret(long rc);
/* Whether a call of this thread since orv_shim_elsewhere_forget was
 * answered ORV_GW_ELSEWHERE: then the name it goes on with (absolute, this
 * machine's) into out, taken. */
bool orv_shim_elsewhere(char out[PATH_MAX]);
void orv_shim_elsewhere_forget(void);
/* An exec about to run: whether the connection is kept open across it
 * ("fd:major" in conn), with no other call on it until orv_shim_exec_end,
 * which a failed exec calls with what begin answered. */
bool orv_shim_exec_begin(std::string *conn);
void orv_shim_exec_end(bool kept);
/* execve of path (its interpreters depth deep so far): a remote program
 * through orv_shim_exec_remote, any other the C library's. */
int orv_shim_exec_named(const char *path, char *const argv[], char *const envp[], int depth);
/* execve of the program in descriptor fd (a local one). */
int orv_shim_exec_image(int fd, char *const argv[], char *const envp[]);
/* execve of interpreter interp (with its one argument, or none) on
 * script, the rest of argv after it, as the kernel runs a "#!" script. */
int orv_shim_exec_interpreted(const char *interp, const char *arg, const char *script, char *const argv[],
                              char *const envp[], int depth);
/* execve of the remote program abs, named given by the caller: a script
 * through its interpreter, a binary from a copy in memory. */
int orv_shim_exec_remote(const char *abs, const char *given, char *const argv[], char *const envp[], int depth);
/* The connection's descriptor, or -1: not the program's, so a program
 * closing every descriptor it did not open leaves it open. */
int orv_shim_conn_fd(void);
/* The shim's connections' descriptors (the process's and its pool's),
 * ascending, at most max of them: their count. */
int orv_shim_conn_fds(int *out, int max);
/* How many connections the shim keeps at most: the process's and a pool
 * of 15 for the calls of other threads while one runs on it. */
inline constexpr int ORV_SHIM_CONN_FDS_MAX = 16;
/* A program's dup2 or dup3 onto number fd is about to put a descriptor
 * there: a connection of the shim's at fd moves to another number first,
 * so the program gets fd and its remote files go on. */
void orv_shim_conn_move_off(int fd);
/* Whether no call runs on the connection now (an exit's closes leave a
 * busy one alone: that call may wait for good, and the process is going). */
bool orv_shim_conn_idle(void);
/* Whether a host socket is configured (the shim does nothing otherwise). */
bool orv_shim_enabled(void);
/* The pseudo-device's major the host reported (0: none or no host). */
unsigned orv_shim_device_major(void);

/* ---- paths ---- */

/* Where a path argument leads. */
enum orv_shim_where { ORV_SHIM_LOCAL, ORV_SHIM_LOCAL_ABS, ORV_SHIM_REMOTE, ORV_SHIM_TOO_LONG };
/* Classifies (dirfd, path) as the *at calls take them: LOCAL leaves the
 * call as it is; LOCAL_ABS and REMOTE put into abs the absolute path the
 * call must use (a relative one joined to the remote working directory
 * or to a remote dirfd's path); TOO_LONG (errno ENAMETOOLONG) is a
 * remote name whose join passes PATH_MAX: the call fails, as it must not
 * reach the local tree. */
orv_shim_where orv_shim_where_is(int dirfd, const char *path, char abs[PATH_MAX]);
/* A call's failure value, errno as it is: null or -1. */
template <typename T> T orv_shim_failed(void)
{
    if constexpr (std::is_pointer_v<T>)
        return nullptr;
    else
        return (T)-1;
}
/* An *at call: remote(abs) for a remote name, else local(dirfd, path)
 * with the name the C library must be given. */
/* Whether a local call's name, with this machine's links followed, leads
 * under a prefix through one of them (a link to the mount): its absolute
 * name there into abs. For dirfd AT_FDCWD or an absolute path. */
bool orv_shim_local_link_into_tree(int dirfd, const char *path, char abs[PATH_MAX]);
/* Whether a call's result is its failure (-1, or null). */
template <typename T> bool orv_shim_is_failure(T rc)
{
    if constexpr (std::is_pointer_v<T>)
        return rc == nullptr;
    else
        return rc < 0;
}
/* A name crosses the mount's edge as the kernel's walk would: a remote
 * call whose name the host answers leads off the mount (a link to a name
 * of this machine's) is made again by the name it gave, and a local one
 * that found nothing through a link of this machine's into the mount is
 * made on the host, up to the kernel's 40 links. */
#define ORV_SHIM_MAX_ELSEWHERE 40
template <typename Remote, typename Local>
auto orv_shim_at(int dirfd, const char *path, Remote remote, Local local)
{
    char abs[PATH_MAX], next[PATH_MAX], local_name[PATH_MAX];
    orv_shim_where where = orv_shim_where_is(dirfd, path, abs);
    for (int hops = 0;; hops++) {
        /* A name too long to join (at first, or as the host's answer made
         * it) fails: it must not reach the local tree. */
        if (where == ORV_SHIM_TOO_LONG)
            return orv_shim_failed<decltype(remote((const char *)abs))>();
        if (where != ORV_SHIM_REMOTE) {
            const int at = where == ORV_SHIM_LOCAL_ABS ? AT_FDCWD : dirfd;
            const char *name = where == ORV_SHIM_LOCAL_ABS ? (const char *)abs : path;
            auto rc = local(at, name);
            if (!orv_shim_is_failure(rc) || (errno != ENOENT && errno != ENOTDIR) || hops == ORV_SHIM_MAX_ELSEWHERE)
                return rc;
            const int e = errno;
            if (!orv_shim_local_link_into_tree(at, name, abs)) {
                errno = e;
                return rc;
            }
            where = ORV_SHIM_REMOTE;
            continue;
        }
        orv_shim_elsewhere_forget();
        auto rc = remote((const char *)abs);
        if (!orv_shim_elsewhere(next))
            return rc;
        if (hops == ORV_SHIM_MAX_ELSEWHERE) {
            errno = ELOOP;
            return rc;
        }
        where = orv_shim_where_is(AT_FDCWD, next, abs);
        if (where == ORV_SHIM_LOCAL) {
            memcpy(local_name, next, sizeof(next));
            dirfd = AT_FDCWD;
            path = local_name;
        }
    }
}
/* A name in the host's namespace for a new private node (a node of the
 * pseudo-device's major made outside the remote tree); false when the
 * process has as many as it may. */
bool orv_shim_private_node_name(const char *abs, char host[64]);
/* Remembers the private node abs made as host, or (host null) forgets
 * the one abs or its host name names. */
void orv_shim_private_node(const char *abs, const char *host);
/* The remote working directory's name, or null when the real one is
 * current. */
const char *orv_shim_cwd(void);
/* The remote working directory's name into out when its name still names
 * the directory entered; false when the real one is current or the name
 * leads elsewhere now (or nowhere). */
bool orv_shim_cwd_still(char out[PATH_MAX]);
/* Makes the remote directory abs, of identity st, the working directory,
 * held by the host's descriptor hold (-1: none), which it closes when it
 * goes (abs null: the real one). */
void orv_shim_set_cwd(const char *abs, const struct stat *st, int hold);
/* The host's descriptor holding the remote working directory, or -1;
 * adopt takes one handed across exec (-1: it was lost). */
int orv_shim_cwd_hold(void);
void orv_shim_cwd_hold_adopt(int remote);
/* The name the host's descriptor remote has now (PATH_MAX bytes, as
 * getcwd gives it): its length with the terminator, or -errno (ENOENT
 * once removed, EBADF for no descriptor). */
long orv_shim_fd_name(int remote, char out[PATH_MAX]);

/* ---- remote descriptors ---- */

/* The host's descriptor behind a local one, or -1 when fd is not remote. */
int orv_shim_remote_fd(int fd);
/* The absolute path a remote descriptor was opened with, or null. */
const char *orv_shim_fd_path(int fd);
/* A new local descriptor (placeholder, at least min, close-on-exec or
 * not) for a new remote one; -1 with errno set (the remote one closed). */
int orv_shim_fd_install(int remote, const char *abs, int min, bool cloexec);
/* A second local descriptor sharing fd's remote file (dup). */
int orv_shim_fd_dup(int fd, int min, bool cloexec, int exact);
/* Ends a local descriptor; its remote file is closed with the last. */
int orv_shim_fd_close(int fd);
/* A remote file held apart from its descriptors (by a map): it stays
 * open on the host until its last descriptor and hold are gone. Hold
 * gives null for a local descriptor; release answers as close does. */
struct orv_shim_file;
orv_shim_file *orv_shim_file_hold(int fd);
void orv_shim_file_hold_again(orv_shim_file *f);
int orv_shim_file_release(orv_shim_file *f);
/* The host's descriptor of a held file (-1 once the connection's
 * descriptors are lost). */
int orv_shim_file_remote(const orv_shim_file *f);
/* Whether any descriptor is remote or any remote file held. */
bool orv_shim_has_remote_fds(void);
/* Closes the remote descriptors as the process ends (its exit, which
 * flushes the streams first, and _exit), when no other thread is in a
 * call. */
void orv_shim_close_remote_at_exit(bool flush_streams);
/* Forgets every remote descriptor (the connection is gone). */
void orv_shim_fds_lost(void);
/* A fork keeps the shim's leaf locks (short holds, nothing taken under
 * them: the descriptor table's, the names', the directory streams') whole
 * across it: taken after every other fork handler's work, given up in the
 * parent and made anew in the child, which would otherwise find one
 * another thread held, for good, and what it guarded half changed. */
enum orv_shim_fork_phase { ORV_SHIM_FORK_PREPARE, ORV_SHIM_FORK_PARENT, ORV_SHIM_FORK_CHILD };
inline void orv_shim_leaf_lock_fork(pthread_mutex_t *lock, orv_shim_fork_phase phase)
{
    if (phase == ORV_SHIM_FORK_PREPARE)
        pthread_mutex_lock(lock);
    else if (phase == ORV_SHIM_FORK_PARENT)
        pthread_mutex_unlock(lock);
    else
        pthread_mutex_init(lock, nullptr);
}
void orv_shim_fds_fork(orv_shim_fork_phase phase);
void orv_shim_paths_fork(orv_shim_fork_phase phase);
void orv_shim_dirs_fork(orv_shim_fork_phase phase);
/* For an exec: the remote descriptors that stay open across it, as
 * "local:remote:hex of path;" entries, and the remote numbers of the files
 * only close-on-exec ones hold ("remote;"), which the new image closes. */
void orv_shim_fds_for_exec(std::string *kept, std::string *closed);
/* In the new image: binds the kept entries to their placeholders (the
 * same numbers, inherited) and closes the remote files of closed. */
void orv_shim_fds_adopt(const char *kept, const char *closed);

/* Keeps the standard stream of descriptor fd (0 to 2) with it: before a
 * change of the descriptor its buffered bytes go out; after it, a remote
 * descriptor has a stream of ours, a local one the C library's again. */
void orv_shim_std_stream_follow(int fd, bool before);
/* A stdio stream over a remote descriptor (fclose closes it). */
FILE *orv_shim_remote_stream(int fd, const char *mode);
/* A remote path (absolute) with its links followed and "." and ".."
 * taken away, as realpath gives it: into out (PATH_MAX bytes), or a new
 * allocation when out is null; null with errno where a component fails. */
char *orv_shim_resolve_remote(const char *abs, char *out);
/* Opens a remote path (absolute): a local descriptor or -1 with errno. */
int orv_shim_open_remote(const char *abs, int flags, mode_t mode);
/* Reads or writes a remote descriptor, pos < 0 at its position; the
 * second form names the host's descriptor. */
ssize_t orv_shim_rw(int fd, void *buf, size_t count, off_t pos, bool write);
ssize_t orv_shim_rw_remote(int remote, void *buf, size_t count, off_t pos, bool write);
/* A write at pos of the host's descriptor remote even when it was opened
 * with O_APPEND (a map's write-back), leaving its flags, which every
 * process sharing it sees, alone. */
ssize_t orv_shim_pwrite_at_offset(int remote, const void *buf, size_t count, off_t pos);
/* stat of a remote path (follow or not) or descriptor (path null); the
 * second form names the host's descriptor. */
int orv_shim_stat_remote(const char *abs, int fd, bool follow, struct stat *st);
int orv_shim_stat_of(const char *abs, int remote, bool follow, struct stat *st);

/* One getdents of the host's directory descriptor remote into buf: its
 * records (the kernel's linux_dirent64), 0 at the end or -errno. */
long orv_shim_getdents(int remote, void *buf, size_t size);

/* ---- maps of remote files ---- */

/* Whether a map holds a remote file. */
bool orv_shim_maps_held(void);
/* Calls fn with the host's descriptor of each map's file (an exec's). */
void orv_shim_maps_each_file(void (*fn)(int remote, void *ctx), void *ctx);
/* The connection's descriptors are lost: no map's changes go back. */
void orv_shim_maps_lost(void);
/* An exec: every map's changes written back, and the maps held as they
 * are until the exec fails (end), or the image is gone. */
void orv_shim_maps_exec_begin(void);
void orv_shim_maps_exec_end(void);
