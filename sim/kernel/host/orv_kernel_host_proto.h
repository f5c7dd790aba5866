/*
 * The kernel host's system-call gateway: what a process (through the
 * preloaded shim) and the host say over the host's UNIX socket. Both ends
 * are on one machine, so the records are the machine's own layout.
 *
 * Every message is a header and len bytes of body. A process sends HELLO
 * once, then CALLs; each CALL is answered by one REPLY, before which the
 * host may ask for the process's memory (MEM_READ, answered MEM_DATA) or
 * write it (MEM_WRITE, answered MEM_WROTE) any number of times. A CALL
 * carries the call's arguments (addresses are the process's own) and the
 * segments of its memory the call is known to copy: IN ones with their
 * bytes, OUT ones whose bytes the REPLY brings back (the written prefix of
 * each, in order), so that most calls need no round trip of memory.
 *
 * A connection's task takes the credentials the kernel gives for the
 * process when it connects; one whose thread's ids or groups changed
 * since (a set*id call, an exec of another program on the connection)
 * sends CREDS before its next call, and the host reads them from the
 * kernel again: a message never carries a credential.
 *
 * A process about to fork sends FORK: the host keeps a copy of its
 * descriptor table (the files shared, as a fork shares them) and answers
 * a token, which the child, on its own connection, sends after its HELLO
 * in ADOPT to take that table as its own. A copy no child adopted goes
 * when the parent's connection ends.
 */
#pragma once

#include <stdint.h>

#define ORV_GW_VERSION 1u
/* The largest body either side accepts; a longer one ends the connection. */
#define ORV_GW_MAX_BODY (1u << 21)
/* The most bytes one read or write moves (the shim makes longer ones
 * several calls). */
#define ORV_GW_MAX_IO (1u << 20)
#define ORV_GW_MAX_SEGS 6u

enum orv_gw_kind : uint16_t {
    ORV_GW_HELLO = 1,
    ORV_GW_CALL = 2,
    ORV_GW_REPLY = 3,
    ORV_GW_MEM_READ = 4,
    ORV_GW_MEM_DATA = 5,
    ORV_GW_MEM_WRITE = 6,
    ORV_GW_MEM_WROTE = 7,
    ORV_GW_FORK = 8,  /* no body; answered by a REPLY with the token (> 0) */
    ORV_GW_ADOPT = 9, /* body: the token (uint64_t); answered 0 or -ESRCH */
    /* Body: the slot (uint32_t) of the process's connection whose call a
     * signal interrupted (whose handler ends the system calls it
     * interrupts), on a connection of its own: the host interrupts that
     * call in turn. Answered 0, or -ESRCH when no such call runs. */
    ORV_GW_INTERRUPT = 10,
    /* Body: a slot (uint32_t, > 0), instead of HELLO: the connection joins
     * the task of its process's connection (slot 0), its descriptors and
     * creation mask shared, for the calls of other threads meanwhile.
     * Answered 0, or -ESRCH when the process has no connection. */
    ORV_GW_JOIN = 11,
    /* Body: the calling thread's id (uint32_t), sent with the thread's
     * effective uid and gid as its credentials (SCM_CREDENTIALS, which
     * the kernel checks at the send). The host reads that thread's ids
     * and groups from /proc and makes them the task's. The message must
     * be sent by the connection's process itself and name one of its
     * threads, whose effective ids are still those sent: then answered 0;
     * -EAGAIN when they are not (they changed since the send), the task's
     * left as they were; else -ESRCH, and the connection ends (its process
     * gone, another process holding the connection, no such thread). */
    ORV_GW_CREDS = 12,
};

struct orv_gw_hdr {
    uint32_t len; /* bytes of body after the header */
    uint16_t kind;
    uint16_t call;
};

/* HELLO: the process's umask. Answered by a REPLY whose result is the
 * pseudo-device's major (0 when it has none). */
struct orv_gw_hello {
    uint32_t version;
    uint32_t umask;
};

#define ORV_GW_SEG_IN 1u
#define ORV_GW_SEG_OUT 2u
struct orv_gw_seg {
    uint64_t addr;
    uint32_t len;
    uint32_t flags; /* ORV_GW_SEG_IN, ORV_GW_SEG_OUT */
};
/* CALL: the arguments, then nsegs segment records, each IN one followed
 * by its len bytes. */
struct orv_gw_call_head {
    int64_t args[6];
    uint32_t nsegs;
    uint32_t pad;
};
/* REPLY: the result (-errno on failure), then for each OUT segment the
 * count of bytes written from its start and those bytes. */
/* A REPLY's result for a call whose name left the host's mounted file
 * systems on the way (a link's absolute target, a ".." above a mount's
 * root): no OUT segment comes back, and the rest of the body is the
 * absolute name (unterminated, shorter than PATH_MAX) the process makes
 * the call with instead, a name of its own machine's. A call of two names
 * (rename, link) answers EXDEV instead. */
#define ORV_GW_ELSEWHERE 4000
struct orv_gw_reply_head {
    int64_t result;
    uint32_t nouts;
    uint32_t pad;
};
/* MEM_READ and MEM_WRITE (followed by len bytes). */
struct orv_gw_mem {
    uint64_t addr;
    uint32_t len;
    uint32_t pad;
};
/* MEM_DATA (followed by count bytes) and MEM_WROTE: the bytes from addr
 * on that could be read or written. */
struct orv_gw_mem_done {
    uint32_t count;
    uint32_t pad;
};

/* The calls, with their arguments. Paths are absolute (the shim joins a
 * relative one to its working directory); fd is the host's descriptor. */
enum orv_gw_call_no : uint16_t {
    ORV_GW_STATS = 0,       /* (struct orv_gw_stats *out) */
    ORV_GW_OPEN = 1,        /* (path, flags, mode) */
    ORV_GW_CLOSE = 2,       /* (fd) */
    ORV_GW_READ = 3,        /* (fd, buf, count) */
    ORV_GW_WRITE = 4,       /* (fd, buf, count) */
    ORV_GW_PREAD = 5,       /* (fd, buf, count, pos) */
    ORV_GW_PWRITE = 6,      /* (fd, buf, count, pos, ORV_GW_PWRITE_AT_OFFSET or 0) */
    ORV_GW_LSEEK = 7,       /* (fd, offset, whence) */
    ORV_GW_STAT = 8,        /* (path, struct stat *) */
    ORV_GW_LSTAT = 9,       /* (path, struct stat *) */
    ORV_GW_FSTAT = 10,      /* (fd, struct stat *) */
    ORV_GW_GETDENTS = 11,   /* (fd, buf, count) */
    ORV_GW_MKDIR = 12,      /* (path, mode) */
    ORV_GW_RMDIR = 13,      /* (path) */
    ORV_GW_UNLINK = 14,     /* (path) */
    ORV_GW_RENAME = 15,     /* (old, new) */
    ORV_GW_LINK = 16,       /* (old, new) */
    ORV_GW_SYMLINK = 17,    /* (target, path) */
    ORV_GW_READLINK = 18,   /* (path, buf, size) */
    ORV_GW_ACCESS = 19,     /* (path, mode, flags: AT_SYMLINK_NOFOLLOW) */
    ORV_GW_CHMOD = 20,      /* (path, mode) */
    ORV_GW_FCHMOD = 21,     /* (fd, mode) */
    ORV_GW_CHOWN = 22,      /* (path, uid, gid) */
    ORV_GW_LCHOWN = 23,     /* (path, uid, gid) */
    ORV_GW_FCHOWN = 24,     /* (fd, uid, gid) */
    ORV_GW_TRUNCATE = 25,   /* (path, length) */
    ORV_GW_FTRUNCATE = 26,  /* (fd, length) */
    ORV_GW_UTIMENS = 27,    /* (path, const struct timespec[2] or 0, flags) */
    ORV_GW_FUTIMENS = 28,   /* (fd, const struct timespec[2] or 0) */
    ORV_GW_FSYNC = 29,      /* (fd, datasync) */
    ORV_GW_FCNTL = 30,      /* (fd, cmd, arg) */
    ORV_GW_IOCTL = 31,      /* (fd, cmd, arg) */
    ORV_GW_STATFS = 32,     /* (path, struct statfs *) */
    ORV_GW_FSTATFS = 33,    /* (fd, struct statfs *) */
    ORV_GW_GETXATTR = 34,   /* (path, name, value, size) */
    ORV_GW_LISTXATTR = 35,  /* (path, list, size) */
    ORV_GW_SETXATTR = 36,   /* (path, name, value, size, flags) */
    ORV_GW_REMOVEXATTR = 37, /* (path, name) */
    ORV_GW_MKNOD = 38,      /* (path, mode, dev: the kernel's encoding) */
    ORV_GW_MOUNT = 39,      /* (source, target, type, flags, data) */
    ORV_GW_UMOUNT = 40,     /* (target, flags) */
    ORV_GW_FLOCK = 41,      /* (fd, operation) */
    ORV_GW_UMASK = 42,      /* (mask): the task's creation mask, the old one back */
    /* (path): a descriptor holding the directory, entered as chdir enters
     * one (search permission, not read), for the process's working
     * directory: the directory itself, whatever becomes of its name. */
    ORV_GW_CHDIR = 43,
    /* (fd, buf, size): the name fd's file has now, terminated, as getcwd
     * gives it (its length with the terminator; ENOENT once removed). */
    ORV_GW_FD_NAME = 44,
    ORV_GW_NCALLS = 45,
};

/* PWRITE's flag: at pos even on a file opened with O_APPEND (a map's
 * write-back), through a file of the write's own, so that the flags every
 * process sharing the file sees stay as they are. */
#define ORV_GW_PWRITE_AT_OFFSET 1

/* The host's own counters (ORV_GW_STATS). */
struct orv_gw_stats {
    uint64_t connections;     /* processes connected now */
    uint64_t tasks_started;   /* connections served since the start */
    uint64_t tasks_released;  /* of which ended, their descriptors closed */
    uint64_t open_files;      /* descriptors the connected tasks hold */
    uint64_t calls;           /* calls answered */
    uint64_t bad_requests;    /* requests refused as malformed */
};
