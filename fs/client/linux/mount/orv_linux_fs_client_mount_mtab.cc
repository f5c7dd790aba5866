/*
 * The mount-table entry of a new mount, written under the table's lock:
 * the lock is the existence of "<table>~", made by an atomic link(2) from
 * a file of this process, and waiters block on an fcntl write lock of it
 * for at most 10 seconds at a time. A remount's entry replaces the old
 * one through a new table written beside the old and renamed over it.
 */
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <mntent.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/orv_delay.h"
#include "common/orv_getopt.h"
#include "common/orv_log.h"
#include "common/orv_random.h"
#include "fs/client/linux/mount/orv_linux_fs_client_mount.h"

namespace {

constexpr orv_status_t E_FILE = 16;
constexpr unsigned LOCK_WAIT_SECS = 10;
constexpr unsigned LOCK_ATTEMPTS = 10000;
// Stands in when the mount has no options, and when removing remount leaves none.
const char *const DEFAULT_OPTIONS = "rw,noauto";

/* An entry with its own strings. */
struct entry {
    // getmntent reuses its buffer at the next call, so entries that are kept must hold copies.
    std::string fsname, dir, type, opts;
    int freq = 0, passno = 0;
};

entry copy_of(const struct mntent *m)
{
    entry e;
    e.fsname = m->mnt_fsname;
    e.dir = m->mnt_dir;
    e.type = m->mnt_type;
    e.opts = m->mnt_opts;
    e.freq = m->mnt_freq;
    e.passno = m->mnt_passno;
    return e;
}

// Appends e at the end of f and returns addmntent's result, 0 on success. The casts suit the char
// * members of struct mntent; the strings stay owned by e and need to live just for the call.
int add(FILE *f, const entry &e)
{
    struct mntent m;
    m.mnt_fsname = const_cast<char *>(e.fsname.c_str());
    m.mnt_dir = const_cast<char *>(e.dir.c_str());
    m.mnt_type = const_cast<char *>(e.type.c_str());
    m.mnt_opts = const_cast<char *>(e.opts.c_str());
    m.mnt_freq = e.freq;
    m.mnt_passno = e.passno;
    return addmntent(f, &m);
}

void random_wait(orv_uint32_t below_usecs)
{
    const orv_uint32_t us = orv_random_val(below_usecs);
    orv_timespec_t ts = {};
    ts.ts_sec = us / 1000000;
    ts.ts_nsec = (us % 1000000) * 1000;
    orv_sys_ts_delay(&ts, ORV_FALSE);
}

/* Takes the table's lock: the lock file's descriptor, or -1 (printed). */
int lock_table(const std::string &lock)
{
    // The process id makes the name this process's own: with lock "/etc/mtab~" and id 4321 it is
    // "/etc/mtab~4321".
    const std::string mine = lock + std::to_string((long)getpid());
    int fd = open(mine.c_str(), O_CREAT | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        orv_printf("%s: can't create lock file %s: %s\n", orv_mount_progname, mine.c_str(), strerror(errno));
        return -1;
    }
    close(fd);
    /* The wait is ended by an alarm, which must not end the program. */
    orv_linux_fs_client_mount_install_alarm_handler();
    for (unsigned attempts = 0;;) {
        // link either creates the lock name or fails with EEXIST when the name is already there,
        // with no gap between test and creation. Other errors end the attempt.
        const bool made = link(mine.c_str(), lock.c_str()) == 0;
        if (!made && errno != EEXIST) {
            const int err = errno;
            unlink(mine.c_str());
            orv_printf("%s: can't link lock file %s: %s\n", orv_mount_progname, lock.c_str(), strerror(err));
            return -1;
        }
        fd = open(lock.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            const int err = errno;
            if (err == ENOENT) {
                /* Its holder just removed it. */
                random_wait(1000000);
                continue;
            }
            unlink(mine.c_str());
            orv_printf("%s: can't open lock file %s: %s\n", orv_mount_progname, lock.c_str(), strerror(err));
            return -1;
        }
        struct flock fl;
        memset(&fl, 0, sizeof(fl));
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        if (made) {
            // The maker's write lock is what waiters block on below. It is taken without waiting,
            // and a failure is not fatal because the existence of the file is the lock itself.
            if (fcntl(fd, F_SETLK, &fl) != 0 && orv_mount_state.verbose)
                orv_printf("%s: warning: can't lock lock file %s: %s\n", orv_mount_progname, lock.c_str(),
                           strerror(errno));
            // The file lives on under the lock's name, so its own name can go.
            unlink(mine.c_str());
            return fd;
        }
        // fcntl returns with EINTR when the alarm fires, and the whole attempt then gives up with
        // -1. The alarm is cancelled straight after the call so that it does not interrupt later
        // work.
        alarm(LOCK_WAIT_SECS);
        const int rc = fcntl(fd, F_SETLKW, &fl);
        const int err = errno;
        alarm(0);
        if (rc != 0) {
            orv_printf("%s: waiting to lock the lock file %s: %s\n", orv_mount_progname, lock.c_str(),
                       err == EINTR ? "timed out" : strerror(err));
            close(fd);
            unlink(mine.c_str());
            return -1;
        }
        /* Its holder has finished: try to make it ours. */
        close(fd);
        // Counts the waits that ended with the write lock obtained; the 10001st gives up.
        if (++attempts > LOCK_ATTEMPTS) {
            orv_printf("%s: can't create link file %s: %s\n", orv_mount_progname, lock.c_str(), strerror(errno));
            unlink(mine.c_str());
            return -1;
        }
        // A short random pause keeps several waiters from retrying in step.
        random_wait(1000);
    }
}

// Closing drops the write lock and wakes the waiters; removing the name is what lets the next link
// succeed.
void unlock_table(int fd, const std::string &lock)
{
    close(fd);
    if (unlink(lock.c_str()) != 0)
        orv_printf("%s: can't unlink lock file %s: %s\n", orv_mount_progname, lock.c_str(), strerror(errno));
}

FILE *open_table(const char *path)
{
    // The r+ mode keeps the entries and needs an existing file; w+ creates one when that fails.
    FILE *f = setmntent(path, "r+");
    if (f == nullptr)
        f = setmntent(path, "w+");
    if (f == nullptr)
        orv_printf("%s: couldn't open mtab file: %s\n", orv_mount_progname, path);
    return f;
}

/* The whole table as entries, in order, written to a new file beside it
 * (made by this process alone) and renamed over it. */
orv_status_t rewrite_table(const char *path, const std::vector<entry> &entries)
{
    std::string tmp = std::string(path) + ".XXXXXX";
    const int fd = mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0) {
        orv_printf("%s: couldn't open %s for writing\n", orv_mount_progname, tmp.c_str());
        return E_FILE;
    }
    FILE *f = fdopen(fd, "w");
    if (f == nullptr) {
        close(fd);
        unlink(tmp.c_str());
        orv_printf("%s: couldn't open %s for writing\n", orv_mount_progname, tmp.c_str());
        return E_FILE;
    }
    bool ok = true;
    for (const entry &e : entries)
        ok = ok && add(f, e) == 0;
    // The contents reach the disk before the rename, so the table's name does not come to refer to
    // unwritten data. By now fd belongs to f, and fclose closes it.
    ok = ok && fflush(f) == 0 && fsync(fd) == 0;
    if (fclose(f) != 0)
        ok = false;
    if (!ok) {
        orv_printf("%s: couldn't finish wrting to temp file %s\n", orv_mount_progname, tmp.c_str());
        unlink(tmp.c_str());
        return E_FILE;
    }
    if (rename(tmp.c_str(), path) != 0) {
        orv_printf("%s: couldn't rename %s to %s\n", orv_mount_progname, tmp.c_str(), path);
        unlink(tmp.c_str());
        return E_FILE;
    }
    // mkostemp creates the file with mode 0600, which other users could not read.
    if (chmod(path, 0644) != 0) {
        orv_printf("%s: couldn't change perms on mtab file: %s\n", orv_mount_progname, path);
        return E_FILE;
    }
    return ORV_OK;
}

/* With the lock held. */
orv_status_t update_locked(const char *path, entry &mine)
{
    // Options without remount mean a new mount, whose entry is just appended. With it, the
    // matching entry is replaced, or a new one appended when there is none.
    const size_t at = mine.opts.find("remount");
    if (at == std::string::npos) {
        FILE *f = open_table(path);
        if (f == nullptr)
            return E_FILE;
        orv_status_t rc = ORV_OK;
        if (add(f, mine) != 0) {
            orv_printf("%s: orvfs entry not added: %s\n", orv_mount_progname, strerror(errno));
            rc = E_FILE;
        } else if (fchmod(fileno(f), 0644) != 0) {
            orv_printf("%s: couldn't change perms on mtab file: %s\n", orv_mount_progname, path);
            rc = E_FILE;
        }
        endmntent(f);
        return rc;
    }
    // Removes the word with its following comma if there is one. "rw,remount,noatime" has at = 3
    // and loses 8 characters, giving "rw,noatime"; "rw,remount" loses 7, and the comma left at the
    // end is dropped next.
    mine.opts.erase(at, mine.opts.compare(at + 7, 1, ",") == 0 ? 8 : 7);
    if (!mine.opts.empty() && mine.opts.back() == ',')
        mine.opts.pop_back();
    /* An empty field would shift the line's fields for its readers. */
    if (mine.opts.empty())
        mine.opts = DEFAULT_OPTIONS;
    FILE *f = open_table(path);
    if (f == nullptr)
        return E_FILE;
    std::vector<entry> entries;
    ssize_t found = -1;
    for (struct mntent *m; (m = getmntent(f)) != nullptr;) {
        entries.push_back(copy_of(m));
        const entry &e = entries.back();
        // Source, directory and type must all match; if several entries do, the last one is
        // replaced.
        if (e.fsname == mine.fsname && e.dir == mine.dir && e.type == mine.type)
            found = (ssize_t)entries.size() - 1;
    }
    if (found < 0) {
        orv_status_t rc = ORV_OK;
        if (add(f, mine) != 0) {
            orv_printf("%s: orvfs entry not added: %s\n", orv_mount_progname, strerror(errno));
            rc = E_FILE;
        }
        endmntent(f);
        return rc;
    }
    // Closed before the rewrite, which works from the copies and puts a new file under the name.
    endmntent(f);
    entries[(size_t)found] = mine;
    return rewrite_table(path, entries);
}

} // namespace

// ORV_MOUNT_MTAB is honoured only in an unprivileged run and only as an absolute path; an unset or
// relative value leads to /etc/mtab.
const char *orv_linux_fs_client_mount_mtab_path(void)
{
    const char *path = nullptr;
    /* A privileged run writes the system's table whatever it was told. */
    if (!orv_sys_getopt_privileged() && orv_getenv("ORV_MOUNT_MTAB", &path) == ORV_OK && path != nullptr &&
        path[0] == '/')
        return path;
    return "/etc/mtab";
}

orv_status_t orv_linux_fs_client_mount_update_mtab(const orv_mount_data_block_t *rec, const char *mount_path,
                                                   const char *options)
{
    if (orv_mount_state.no_mtab_update)
        return ORV_OK;
    const char *path = orv_linux_fs_client_mount_mtab_path();
    struct stat st;
    // lstat looks at the name itself. With stat a symbolic link would be followed and the test
    // below could not see it; a linked table is left untouched and counts as success.
    if (lstat(path, &st) != 0) {
        orv_printf("%s: couldn't stat mtab file: %s\n", orv_mount_progname, path);
        return E_FILE;
    }
    if (S_ISLNK(st.st_mode))
        return ORV_OK;
    entry mine;
    mine.fsname = rec->dev_name;
    mine.dir = mount_path;
    mine.type = "orvfs";
    mine.opts = options != nullptr && options[0] != '\0' ? options : DEFAULT_OPTIONS;
    const std::string lock = std::string(path) + "~";
    const int fd = lock_table(lock);
    if (fd < 0)
        return E_FILE;
    const orv_status_t rc = update_locked(path, mine);
    // Runs whatever update_locked returned, since a leftover lock file would make later mounts
    // retry until they give up.
    unlock_table(fd, lock);
    return rc;
}
