/* One table of file-system calls, run against the reference file system
 * through the stand-in's system calls and, unchanged, against a temporary
 * directory of the host through the real calls: every answer must be the
 * one the table expects on both. Rows that need another user run in the
 * stand-in only (the tests may run as root). */
#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "tests/sim/kernel/orv_sim_vfs_test_util.h"

namespace {

// Both exec functions switch on these values, so a new operation needs a case in each. A value
// with no case falls out of the switch and answers -ENOSYS, which then shows up as a mismatch with
// the row's expected answer.
enum op_t {
    OPEN, CLOSE, WRITE, READ, LSEEK, STAT, LSTAT, FSTAT, MKDIR, RMDIR, UNLINK, RENAME, LINK, SYMLINK,
    READLINK, TRUNCATE, FTRUNCATE, GETDENTS, SETLK, GETLK, CHMOD, IOCTL,
    MMAP, MLOAD, MSTORE, MUNMAP,
};

/* One call. a and b are paths, data or expected names; x and y numbers;
 * slot the descriptor it opens or uses. For STAT/FSTAT a size of x >= 0 and
 * a link count of y >= 0 are checked; READ checks its bytes against b;
 * GETDENTS reads with a buffer of x bytes and checks the names (b, blank
 * separated) come once each; GETLK expects the type in want and, when a
 * lock is reported, the pid of task y; IOCTL asks command x with an int
 * argument and answers the int (or -errno). MMAP maps x bytes of the
 * slot's file shared with protection y; MLOAD and MSTORE load b or store a
 * at offset x of the slot's map (answering 0 or the signal); MUNMAP
 * unmaps x bytes of it. */
struct step {
    int task;
    op_t op;
    // Slots are kept per task: slot 0 of task 0 and slot 0 of task 1 are different descriptors.
    // Maps use the same numbers in a table of their own, so closing a slot's descriptor does not
    // forget its map.
    int slot;
    // Paths are relative; each target puts its own base directory in front. The a of a SYMLINK is
    // the exception: it is stored in the link as written, so "../gone2" in d/dl2 resolves from the
    // directory d on either target.
    const char *a, *b;
    long x, y;
    long want; /* the answer: a count, 0, or -errno (OPEN: 0 for any descriptor) */
};

constexpr int TASKS = 3; /* 0 and 1 are root; 2 is uid 1000 without capabilities */

struct conformance_case {
    const char *name;
    // Leaves out the host pass. Besides rows for another user, it is needed for a row that expects
    // a signal, because the host side touches its maps directly and has no way to answer one.
    bool sim_only;
    std::vector<step> steps;
};

/* A name one byte longer than a directory entry may be. */
const std::string name256(256, 'n');
// Points into the string above, which therefore has to be defined first and left unchanged: steps
// carry plain pointers and own nothing.
const char *NAME256 = name256.c_str();

/* Two pages and a part: 'a' then 'b' pages, then 808 bytes of 'c'. */
const std::string pages3 = std::string(4096, 'a') + std::string(4096, 'b') + std::string(808, 'c');
// The bytes are 'a' at 0 to 4095, 'b' at 4096 to 8191 and 'c' at 8192 to 8999, 9000 in all. WRITE
// takes its length from strlen, so data in the table must not contain a zero byte.
const char *PAGES3 = pages3.c_str();

// Builds the whole table anew at each call: for the number of tests, in each test and in the
// host's child. The order is the same every time, so a case number and a step number name the same
// row in any copy. Steps of one case run in order on a fresh, empty base directory, and later rows
// rely on the files, locks and open slots that earlier rows left.
std::vector<conformance_case> cases(void)
{
    // The first case, traced: a read of 12 bytes at 4090 takes six from each side of the page
    // boundary at 4096. "XYZW" at 8190 covers 8190 to 8193, so eight bytes from 8188 are
    // "bbXYZWcc". Cutting the file to 4100 leaves four 'b's, so a read from 4094 stops after
    // "aabbbb", 6 bytes although 100 were asked for. Writing 3 bytes at 12288 then gives a size of
    // 12291 with a hole before them.
    const int RW = O_RDWR, C = O_CREAT;
    // Two more traces. After truncation to 4000, the map's byte 3999 still loads, while 4096 and
    // 8500 lie in pages wholly past the end and give SIGBUS. In the lock case task 1 holds bytes 0
    // to 9, so task 0 is refused 5 to 14 but granted 10 to 19; when task 1 closes the file its
    // lock goes, and byte 0 is reported free.
    return {
        {"writes and reads across pages, truncation inside one", false,
         {{0, OPEN, 0, "f", nullptr, C | RW, 0644, 0},
          {0, WRITE, 0, PAGES3, nullptr, 0, 0, 9000},
          {0, LSEEK, 0, nullptr, nullptr, 4090, SEEK_SET, 4090},
          {0, READ, 0, nullptr, "aaaaaabbbbbb", 12, 0, 12},
          {0, LSEEK, 0, nullptr, nullptr, 8190, SEEK_SET, 8190},
          {0, WRITE, 0, "XYZW", nullptr, 0, 0, 4},
          {0, LSEEK, 0, nullptr, nullptr, 8188, SEEK_SET, 8188},
          {0, READ, 0, nullptr, "bbXYZWcc", 8, 0, 8},
          {0, FTRUNCATE, 0, nullptr, nullptr, 4100, 0, 0},
          {0, FSTAT, 0, nullptr, nullptr, 4100, 1, 0},
          {0, LSEEK, 0, nullptr, nullptr, 4094, SEEK_SET, 4094},
          {0, READ, 0, nullptr, "aabbbb", 100, 0, 6},
          {0, LSEEK, 0, nullptr, nullptr, 12288, SEEK_SET, 12288},
          {0, WRITE, 0, "end", nullptr, 0, 0, 3},
          {0, LSEEK, 0, nullptr, nullptr, 12288, SEEK_SET, 12288},
          {0, READ, 0, nullptr, "end", 10, 0, 3},
          {0, CLOSE, 0, nullptr, nullptr, 0, 0, 0},
          {0, STAT, 0, "f", nullptr, 12291, 1, 0},
          {0, OPEN, 1, "f", nullptr, O_RDONLY, 0, 0},
          {0, LSEEK, 1, nullptr, nullptr, 4098, SEEK_SET, 4098},
          {0, READ, 1, nullptr, "bb", 2, 0, 2},
          {0, CLOSE, 1, nullptr, nullptr, 0, 0, 0}}},
        {"create, write, read, seek", false,
         {{0, OPEN, 0, "f", nullptr, C | RW, 0644, 0},
          {0, WRITE, 0, "hello world", nullptr, 0, 0, 11},
          {0, LSEEK, 0, nullptr, nullptr, 0, SEEK_CUR, 11},
          {0, LSEEK, 0, nullptr, nullptr, 6, SEEK_SET, 6},
          {0, READ, 0, nullptr, "world", 100, 0, 5},
          {0, READ, 0, nullptr, "", 100, 0, 0},
          {0, LSEEK, 0, nullptr, nullptr, -3, SEEK_END, 8},
          {0, READ, 0, nullptr, "rld", 3, 0, 3},
          {0, LSEEK, 0, nullptr, nullptr, 4, SEEK_SET, 4},
          {0, IOCTL, 0, nullptr, nullptr, FIONREAD, 0, 7}, /* the bytes after the position */
          {0, IOCTL, 0, nullptr, nullptr, 0x5499, 0, -ENOTTY},
          {0, LSEEK, 0, nullptr, nullptr, -1, SEEK_SET, -EINVAL},
          {0, LSEEK, 0, nullptr, nullptr, 20, SEEK_SET, 20},
          {0, WRITE, 0, "!", nullptr, 0, 0, 1},
          {0, FSTAT, 0, nullptr, nullptr, 21, 1, 0},
          {0, CLOSE, 0, nullptr, nullptr, 0, 0, 0},
          {0, CLOSE, 0, nullptr, nullptr, 0, 0, -EBADF},
          {0, STAT, 0, "f", nullptr, 21, 1, 0}}},
        {"seeks whose sum passes the largest offset", false,
         {{0, OPEN, 0, "f", nullptr, C | RW, 0644, 0},
          {0, WRITE, 0, "hello world", nullptr, 0, 0, 11},
          {0, LSEEK, 0, nullptr, nullptr, LONG_MAX, SEEK_END, -EINVAL},
          {0, LSEEK, 0, nullptr, nullptr, 5, SEEK_SET, 5},
          {0, LSEEK, 0, nullptr, nullptr, LONG_MAX, SEEK_CUR, -EINVAL},
          {0, LSEEK, 0, nullptr, nullptr, LONG_MIN, SEEK_END, -EINVAL},
          {0, LSEEK, 0, nullptr, nullptr, 0, SEEK_CUR, 5}, /* a refused seek leaves the position */
          {0, CLOSE, 0, nullptr, nullptr, 0, 0, 0}}},
        {"shared maps and reads and writes see each other", false,
         {{0, OPEN, 0, "f", nullptr, C | RW, 0644, 0},
          {0, WRITE, 0, PAGES3, nullptr, 0, 0, 9000},
          {0, MMAP, 0, nullptr, nullptr, 9000, PROT_READ | PROT_WRITE, 0},
          {0, MLOAD, 0, nullptr, "aabb", 4094, 0, 0},
          {0, MSTORE, 0, "MAP", nullptr, 8191, 0, 0},
          {0, LSEEK, 0, nullptr, nullptr, 8190, SEEK_SET, 8190},
          {0, READ, 0, nullptr, "bMAPc", 5, 0, 5},
          {0, LSEEK, 0, nullptr, nullptr, 100, SEEK_SET, 100},
          {0, WRITE, 0, "written", nullptr, 0, 0, 7},
          {0, MLOAD, 0, nullptr, "awrittena", 99, 0, 0},
          {0, MUNMAP, 0, nullptr, nullptr, 9000, 0, 0},
          {0, LSEEK, 0, nullptr, nullptr, 8191, SEEK_SET, 8191},
          {0, READ, 0, nullptr, "MAP", 3, 0, 3},
          {0, CLOSE, 0, nullptr, nullptr, 0, 0, 0}}},
        /* a host process would die of the signal */
        {"a store past a truncated end of a shared map", true,
         {{0, OPEN, 0, "f", nullptr, C | RW, 0644, 0},
          {0, WRITE, 0, PAGES3, nullptr, 0, 0, 9000},
          {0, MMAP, 0, nullptr, nullptr, 9000, PROT_READ | PROT_WRITE, 0},
          {0, MSTORE, 0, "c", nullptr, 8500, 0, 0},
          {0, FTRUNCATE, 0, nullptr, nullptr, 4000, 0, 0},
          {0, MSTORE, 0, "c", nullptr, 8500, 0, SIGBUS},
          {0, MLOAD, 0, nullptr, "b", 4096, 0, SIGBUS},
          {0, MLOAD, 0, nullptr, "a", 3999, 0, 0},
          {0, MUNMAP, 0, nullptr, nullptr, 9000, 0, 0},
          {0, CLOSE, 0, nullptr, nullptr, 0, 0, 0}}},
        {"O_APPEND, O_EXCL and truncation", false,
         {{0, OPEN, 0, "f", nullptr, C | O_WRONLY | O_EXCL, 0644, 0},
          {0, WRITE, 0, "abc", nullptr, 0, 0, 3},
          {0, CLOSE, 0, nullptr, nullptr, 0, 0, 0},
          {0, OPEN, 1, "f", nullptr, C | O_WRONLY | O_EXCL, 0644, -EEXIST},
          {0, OPEN, 1, "f", nullptr, O_WRONLY | O_APPEND, 0, 0},
          {0, LSEEK, 1, nullptr, nullptr, 0, SEEK_SET, 0},
          {0, WRITE, 1, "de", nullptr, 0, 0, 2},
          {0, CLOSE, 1, nullptr, nullptr, 0, 0, 0},
          {0, STAT, 0, "f", nullptr, 5, 1, 0},
          {0, OPEN, 2, "f", nullptr, RW, 0, 0},
          {0, READ, 2, nullptr, "abcde", 10, 0, 5},
          {0, FTRUNCATE, 2, nullptr, nullptr, 2, 0, 0},
          {0, CLOSE, 2, nullptr, nullptr, 0, 0, 0},
          {0, STAT, 0, "f", nullptr, 2, 1, 0},
          {0, TRUNCATE, 0, "f", nullptr, 7, 0, 0},
          {0, STAT, 0, "f", nullptr, 7, 1, 0},
          {0, OPEN, 2, "f", nullptr, RW | O_TRUNC, 0, 0},
          {0, FSTAT, 2, nullptr, nullptr, 0, 1, 0},
          {0, CLOSE, 2, nullptr, nullptr, 0, 0, 0},
          {0, TRUNCATE, 0, "f", nullptr, -1, 0, -EINVAL},
          {0, MKDIR, 0, "d", nullptr, 0755, 0, 0},
          {0, TRUNCATE, 0, "d", nullptr, 0, 0, -EISDIR}}},
        {"an unlinked open file is readable until its last close", false,
         {{0, OPEN, 0, "f", nullptr, C | RW, 0644, 0},
          {0, WRITE, 0, "kept", nullptr, 0, 0, 4},
          {0, OPEN, 1, "f", nullptr, O_RDONLY, 0, 0},
          {0, UNLINK, 0, "f", nullptr, 0, 0, 0},
          {0, STAT, 0, "f", nullptr, -1, -1, -ENOENT},
          {0, FSTAT, 0, nullptr, nullptr, 4, 0, 0},
          {0, CLOSE, 0, nullptr, nullptr, 0, 0, 0},
          {0, READ, 1, nullptr, "kept", 10, 0, 4},
          {0, CLOSE, 1, nullptr, nullptr, 0, 0, 0},
          {0, OPEN, 0, "f", nullptr, O_RDONLY, 0, -ENOENT}}},
        {"renames over files and directories", false,
         {{0, OPEN, 0, "a", nullptr, C | RW, 0644, 0},
          {0, WRITE, 0, "A", nullptr, 0, 0, 1},
          {0, CLOSE, 0, nullptr, nullptr, 0, 0, 0},
          {0, OPEN, 0, "b", nullptr, C | RW, 0644, 0},
          {0, CLOSE, 0, nullptr, nullptr, 0, 0, 0},
          {0, RENAME, 0, "a", "b", 0, 0, 0},
          {0, STAT, 0, "a", nullptr, -1, -1, -ENOENT},
          {0, STAT, 0, "b", nullptr, 1, 1, 0},
          {0, MKDIR, 0, "d1", nullptr, 0755, 0, 0},
          {0, MKDIR, 0, "d1/sub", nullptr, 0755, 0, 0},
          {0, MKDIR, 0, "d2", nullptr, 0755, 0, 0},
          {0, RENAME, 0, "d1", "d2", 0, 0, 0},
          {0, STAT, 0, "d2/sub", nullptr, -1, 2, 0},
          {0, STAT, 0, "d1", nullptr, -1, -1, -ENOENT},
          {0, MKDIR, 0, "d3", nullptr, 0755, 0, 0},
          {0, RENAME, 0, "d3", "d2", 0, 0, -ENOTEMPTY},
          {0, RENAME, 0, "d3", "b", 0, 0, -ENOTDIR},
          {0, RENAME, 0, "b", "d3", 0, 0, -EISDIR},
          {0, RENAME, 0, "d2", "d2/sub/x", 0, 0, -EINVAL},
          {0, RENAME, 0, "nothere", "x", 0, 0, -ENOENT},
          {0, RENAME, 0, "b", "d2/sub/b2", 0, 0, 0},
          {0, STAT, 0, "d2/sub/b2", nullptr, 1, 1, 0},
          {0, RENAME, 0, "b", "b", 0, 0, -ENOENT}}},
        {"errors of names", false,
         {{0, OPEN, 0, "f", nullptr, C | RW, 0644, 0},
          {0, CLOSE, 0, nullptr, nullptr, 0, 0, 0},
          {0, MKDIR, 0, "d", nullptr, 0755, 0, 0},
          {0, OPEN, 0, "d/f", nullptr, C | RW, 0644, 0},
          {0, CLOSE, 0, nullptr, nullptr, 0, 0, 0},
          {0, RMDIR, 0, "d", nullptr, 0, 0, -ENOTEMPTY},
          {0, OPEN, 0, "missing", nullptr, O_RDONLY, 0, -ENOENT},
          {0, OPEN, 0, "missing/x", nullptr, C | RW, 0644, -ENOENT},
          {0, OPEN, 0, "f/x", nullptr, O_RDONLY, 0, -ENOTDIR},
          {0, MKDIR, 0, "f/x", nullptr, 0755, 0, -ENOTDIR},
          {0, RMDIR, 0, "f", nullptr, 0, 0, -ENOTDIR},
          {0, OPEN, 0, "d", nullptr, O_WRONLY, 0, -EISDIR},
          {0, OPEN, 0, "d", nullptr, C | RW, 0644, -EISDIR},
          {0, UNLINK, 0, "d", nullptr, 0, 0, -EISDIR},
          {0, MKDIR, 0, "d", nullptr, 0755, 0, -EEXIST},
          {0, MKDIR, 0, "f", nullptr, 0755, 0, -EEXIST},
          {0, SYMLINK, 0, "x", "f", 0, 0, -EEXIST},
          {0, OPEN, 0, NAME256, nullptr, C | RW, 0644, -ENAMETOOLONG},
          {0, MKDIR, 0, NAME256, nullptr, 0755, 0, -ENAMETOOLONG},
          {0, STAT, 0, NAME256, nullptr, -1, -1, -ENAMETOOLONG},
          {0, SYMLINK, 0, "loop2", "loop1", 0, 0, 0},
          {0, SYMLINK, 0, "loop1", "loop2", 0, 0, 0},
          {0, OPEN, 0, "loop1", nullptr, O_RDONLY, 0, -ELOOP},
          {0, STAT, 0, "loop1", nullptr, -1, -1, -ELOOP},
          {0, LSTAT, 0, "loop1", nullptr, 5, 1, 0},
          {0, OPEN, 0, "loop1/x", nullptr, O_RDONLY, 0, -ELOOP},
          {0, SYMLINK, 0, "f", "lf", 0, 0, 0},
          {0, OPEN, 0, "lf", nullptr, O_RDONLY | O_NOFOLLOW, 0, -ELOOP},
          {0, READLINK, 0, "lf", "f", 100, 0, 1},
          {0, READLINK, 0, "f", nullptr, 100, 0, -EINVAL},
          {0, STAT, 0, "lf", nullptr, 0, 1, 0},
          {0, RMDIR, 0, "d/f", nullptr, 0, 0, -ENOTDIR},
          {0, UNLINK, 0, "d/f", nullptr, 0, 0, 0},
          {0, RMDIR, 0, "d", nullptr, 0, 0, 0},
          {0, RMDIR, 0, "d", nullptr, 0, 0, -ENOENT}}},
        {"a link at the last name of an open", false,
         {{0, SYMLINK, 0, "gone", "dl", 0, 0, 0},
          {0, OPEN, 0, "dl", nullptr, C | RW | O_EXCL, 0644, -EEXIST},
          {0, OPEN, 0, "dl", nullptr, C | RW | O_NOFOLLOW, 0644, -ELOOP},
          {0, OPEN, 0, "dl", nullptr, O_RDONLY, 0, -ENOENT},
          {0, OPEN, 0, "dl", nullptr, C | RW, 0644, 0},
          {0, CLOSE, 0, nullptr, nullptr, 0, 0, 0},
          {0, STAT, 0, "gone", nullptr, 0, 1, 0},
          {0, MKDIR, 0, "d", nullptr, 0755, 0, 0},
          {0, SYMLINK, 0, "../gone2", "d/dl2", 0, 0, 0},
          {0, SYMLINK, 0, "d/dl2", "dl1", 0, 0, 0},
          {0, OPEN, 0, "dl1", nullptr, C | RW, 0644, 0},
          {0, CLOSE, 0, nullptr, nullptr, 0, 0, 0},
          {0, STAT, 0, "gone2", nullptr, 0, 1, 0},
          {0, SYMLINK, 0, "missing/x", "dl3", 0, 0, 0},
          {0, OPEN, 0, "dl3", nullptr, C | RW, 0644, -ENOENT},
          {0, SYMLINK, 0, "d", "ld", 0, 0, 0},
          {0, OPEN, 0, "ld", nullptr, O_RDONLY | O_NOFOLLOW | O_DIRECTORY, 0, -ENOTDIR},
          {0, OPEN, 0, "ld/", nullptr, O_RDONLY | O_NOFOLLOW | O_DIRECTORY, 0, 0},
          {0, CLOSE, 0, nullptr, nullptr, 0, 0, 0},
          {0, OPEN, 0, "ld", nullptr, O_RDONLY | O_DIRECTORY, 0, 0},
          {0, CLOSE, 0, nullptr, nullptr, 0, 0, 0}}},
        {"link counts", false,
         {{0, OPEN, 0, "f", nullptr, C | RW, 0644, 0},
          {0, CLOSE, 0, nullptr, nullptr, 0, 0, 0},
          {0, LINK, 0, "f", "g", 0, 0, 0},
          {0, STAT, 0, "f", nullptr, 0, 2, 0},
          {0, LINK, 0, "f", "g", 0, 0, -EEXIST},
          {0, UNLINK, 0, "f", nullptr, 0, 0, 0},
          {0, STAT, 0, "g", nullptr, 0, 1, 0},
          {0, MKDIR, 0, "d", nullptr, 0755, 0, 0},
          {0, STAT, 0, "d", nullptr, -1, 2, 0},
          {0, MKDIR, 0, "d/e", nullptr, 0755, 0, 0},
          {0, MKDIR, 0, "d/e2", nullptr, 0755, 0, 0},
          {0, STAT, 0, "d", nullptr, -1, 4, 0},
          {0, RENAME, 0, "d/e2", "e2", 0, 0, 0},
          {0, STAT, 0, "d", nullptr, -1, 3, 0},
          {0, LINK, 0, "d", "dl", 0, 0, -EPERM},
          {0, RMDIR, 0, "d/e", nullptr, 0, 0, 0},
          {0, STAT, 0, "d", nullptr, -1, 2, 0}}},
        {"getdents with a small buffer returns every name once", false,
         {{0, MKDIR, 0, "d", nullptr, 0755, 0, 0},
          {0, OPEN, 1, "d/n00", nullptr, C | RW, 0644, 0}, {0, CLOSE, 1, nullptr, nullptr, 0, 0, 0},
          {0, OPEN, 1, "d/n01", nullptr, C | RW, 0644, 0}, {0, CLOSE, 1, nullptr, nullptr, 0, 0, 0},
          {0, OPEN, 1, "d/n02", nullptr, C | RW, 0644, 0}, {0, CLOSE, 1, nullptr, nullptr, 0, 0, 0},
          {0, OPEN, 1, "d/n03", nullptr, C | RW, 0644, 0}, {0, CLOSE, 1, nullptr, nullptr, 0, 0, 0},
          {0, OPEN, 1, "d/n04", nullptr, C | RW, 0644, 0}, {0, CLOSE, 1, nullptr, nullptr, 0, 0, 0},
          {0, MKDIR, 0, "d/sub", nullptr, 0755, 0, 0},
          {0, SYMLINK, 0, "n00", "d/a_rather_long_link_name_for_one_record", 0, 0, 0},
          {0, OPEN, 0, "d", nullptr, O_RDONLY | O_DIRECTORY, 0, 0},
          {0, GETDENTS, 0, nullptr, ". .. n00 n01 n02 n03 n04 sub a_rather_long_link_name_for_one_record", 64, 0, 0},
          {0, GETDENTS, 0, nullptr, "", 64, 0, 0}, /* at the end */
          {0, CLOSE, 0, nullptr, nullptr, 0, 0, 0},
          {0, OPEN, 0, "d", nullptr, O_RDONLY | O_DIRECTORY, 0, 0},
          {0, GETDENTS, 0, nullptr, "", 16, 0, -EINVAL}, /* no room for one record */
          {0, CLOSE, 0, nullptr, nullptr, 0, 0, 0},
          {0, OPEN, 0, "d/n00", nullptr, O_RDONLY | O_DIRECTORY, 0, -ENOTDIR}}},
        {"F_GETLK reports the other task's lock", false,
         {{0, OPEN, 0, "f", nullptr, C | RW, 0644, 0},
          {1, OPEN, 0, "f", nullptr, RW, 0, 0},
          {1, SETLK, 0, nullptr, nullptr, 0, 10, 0},
          {0, GETLK, 0, nullptr, nullptr, 5, 1, F_WRLCK},
          {0, SETLK, 0, nullptr, nullptr, 5, 10, -EAGAIN},
          {0, SETLK, 0, nullptr, nullptr, 10, 10, 0},
          {1, GETLK, 0, nullptr, nullptr, 0, 0, F_WRLCK},
          {0, GETLK, 0, nullptr, nullptr, 10, 5, F_UNLCK}, /* its own locks never conflict */
          {1, CLOSE, 0, nullptr, nullptr, 0, 0, 0},
          {0, GETLK, 0, nullptr, nullptr, 0, 1, F_UNLCK},
          {0, CLOSE, 0, nullptr, nullptr, 0, 0, 0}}},
        {"lock ranges that reach the largest offset or past it", false,
         {{0, OPEN, 0, "f", nullptr, C | RW, 0644, 0},
          {0, SETLK, 0, nullptr, nullptr, 1, LONG_MAX, 0}, /* ends at the largest offset */
          {0, SETLK, 0, nullptr, nullptr, 2, LONG_MAX, -EOVERFLOW},
          {0, SETLK, 0, nullptr, nullptr, LONG_MAX, 2, -EOVERFLOW},
          {0, SETLK, 0, nullptr, nullptr, 5, -6, -EINVAL},
          {0, SETLK, 0, nullptr, nullptr, 5, LONG_MIN, -EINVAL},
          {0, CLOSE, 0, nullptr, nullptr, 0, 0, 0}}},
        {"EACCES for another user", true,
         {{0, OPEN, 0, "secret", nullptr, C | RW, 0600, 0},
          {0, CLOSE, 0, nullptr, nullptr, 0, 0, 0},
          {0, MKDIR, 0, "closed", nullptr, 0700, 0, 0},
          {0, MKDIR, 0, "open", nullptr, 0777, 0, 0},
          {0, CHMOD, 0, "open", nullptr, 0777, 0, 0},
          {2, OPEN, 0, "secret", nullptr, O_RDONLY, 0, -EACCES},
          {2, OPEN, 0, "closed/x", nullptr, C | RW, 0644, -EACCES},
          {2, STAT, 0, "closed/x", nullptr, -1, -1, -EACCES},
          {2, MKDIR, 0, "closed/newdir", nullptr, 0755, 0, -EACCES},
          {2, UNLINK, 0, "secret", nullptr, 0, 0, -EPERM}, /* the directory is sticky */
          {2, CHMOD, 0, "secret", nullptr, 0777, 0, -EPERM},
          {2, OPEN, 0, "open/mine", nullptr, C | RW, 0600, 0},
          {2, WRITE, 0, "x", nullptr, 0, 0, 1},
          {2, CLOSE, 0, nullptr, nullptr, 0, 0, 0},
          {0, OPEN, 0, "open/mine", nullptr, O_RDONLY, 0, 0}, /* root passes every check */
          {0, CLOSE, 0, nullptr, nullptr, 0, 0, 0},
          {0, CHMOD, 0, "secret", nullptr, 0644, 0, 0},
          {2, OPEN, 0, "secret", nullptr, O_RDONLY, 0, 0},
          {2, OPEN, 1, "secret", nullptr, O_WRONLY, 0, -EACCES},
          {2, CLOSE, 0, nullptr, nullptr, 0, 0, 0}}},
    };
}

// An empty string gives an empty set, which is how a GETDENTS row says that no name may come. A
// name written twice in the table would collapse into one.
std::set<std::string> split(const char *names)
{
    std::set<std::string> out;
    std::istringstream in(names);
    std::string n;
    while (in >> n)
        out.insert(n);
    return out;
}

/* The write lock a SETLK or GETLK step names. */
struct flock write_lock_of(const step &s)
{
    struct flock fl = {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    // The range starts at x and is y bytes long. A length of 0 reaches to the largest offset, so
    // task 1 asking at 0 with length 0 finds the lock on 10 to 19. A negative length covers bytes
    // before the start: 5 with -6 would begin at -1, hence the -EINVAL the table expects.
    fl.l_start = s.x;
    fl.l_len = s.y;
    return fl;
}

/* What each target answers for one step; its errors are -errno. */
struct target {
    // The runner deletes targets through a pointer to this base, and the derived destructors do
    // the real work of unmounting, reaping the child and removing files.
    virtual ~target() = default;
    // Returns the answer to compare with the step's want. A mismatch in anything else, such as
    // bytes, size, names or the pid of a lock, is described in *why, which stays empty when those
    // checks pass; the caller therefore hands in an empty string for each step.
    virtual long run(const step &s, std::string *why) = 0;
    /* Which step of which case comes next (the host's second task finds
     * it in its own copy of the table). */
    virtual void at(int, int) {}
};

/* ---- the stand-in: three stand-in tasks on threads of their own --------------------------- */

struct sim_task {
    // Every call of a task runs on this one thread, so it acts under the credentials set on that
    // thread's `current` and not under those of the test's own thread.
    std::thread thread;
    // Guards work and stop, and is also held while the work runs.
    std::mutex m;
    std::condition_variable cv;
    // Serves as request and as completion mark: non-empty means work is waiting or running, empty
    // means it is done.
    std::function<void()> work;
    bool stop = false, idle = true;
    // Written by the task's thread before its first wait. The constructor returns after a
    // completed call, so the value is in place before another task compares it with the holder of
    // a lock.
    int pid = 0;

    explicit sim_task(bool user)
    {
        // Started in the body and not in an initializer: the thread member is declared first, so
        // an initializer would let the thread run before the mutex, the condition variable and
        // work were constructed.
        thread = std::thread([this, user] {
            pid = current->pid;
            if (user) {
                current->cred.uid = current->cred.euid = current->cred.fsuid = 1000;
                current->cred.gid = current->cred.egid = current->cred.fsgid = 1000;
                // The user id alone is not enough for the EACCES and EPERM rows: capabilities left
                // in place could still let this task past the permission checks.
                current->cred.cap_effective = 0;
            }
            std::unique_lock<std::mutex> l(m);
            for (;;) {
                // The condition is tested before sleeping, so a request posted before the thread
                // got here is not lost. Waiting gives up the mutex, which is what lets call()
                // store the next piece of work.
                cv.wait(l, [&] { return stop || work != nullptr; });
                if (stop)
                    return;
                // Runs with the mutex held, so the work must not use call() on its own task: the
                // mutex is not recursive and the task would wait for itself.
                work();
                // Cleared after the work has returned, never before, since the caller takes the
                // empty function as leave to go on and read the results.
                work = nullptr;
                cv.notify_all();
            }
        });
        // An empty piece of work that waits for the thread to come up; once it returns, the pid
        // and the credentials are set.
        call([] {});
    }
    // stop is set under the mutex so that the thread cannot test it, miss the change and then
    // sleep through the notification. The join has to follow because destroying a joinable
    // std::thread ends the program.
    ~sim_task()
    {
        {
            std::lock_guard<std::mutex> l(m);
            stop = true;
        }
        cv.notify_all();
        thread.join();
    }
    // Blocks until fn has run on the task's thread. That makes it sound for callers to capture
    // locals by reference, and it keeps tasks in strict turn: no two steps of a case overlap.
    void call(std::function<void()> fn)
    {
        std::unique_lock<std::mutex> l(m);
        work = std::move(fn);
        cv.notify_all();
        // The same condition variable carries both directions, so each side waits on its own
        // condition and ignores a wakeup meant for the other.
        cv.wait(l, [&] { return work == nullptr; });
    }
};

struct sim_target : target {
    std::string base;
    std::unique_ptr<sim_task> tasks[TASKS];
    // Descriptors by slot, one table per task. An entry is present from a successful OPEN until
    // the CLOSE of its slot, so what remains at the end is what the destructor still has to close.
    std::map<int, long> fds[TASKS];
    std::map<int, long> maps[TASKS]; /* addresses of maps, by slot */
    // Buffers for the arguments of system calls. Each is created, used and destroyed on its own
    // task's thread, which is why even its construction goes through call().
    std::unique_ptr<vfs_user_mem> mem[TASKS];

    sim_target()
    {
        std::string volume = vfs_unique("conf");
        base = "/" + volume;
        vfs_user_mem um;
        EXPECT_EQ(vfs_mount_ref(um, base, volume), 0);
        /* a directory every user may write in, as a temporary one is */
        EXPECT_EQ(sys_chmod(um.str(base), 01777), 0);
        // The tasks start after the mount and the change of mode, which the test's thread does
        // itself. The sticky bit in 01777 matters to the table: task 2 owns neither "secret" nor
        // the directory, so its UNLINK is expected to give -EPERM.
        for (int t = 0; t < TASKS; t++) {
            tasks[t].reset(new sim_task(t == 2));
            tasks[t]->call([&, t] { mem[t].reset(new vfs_user_mem()); });
        }
    }
    // The order matters. Descriptors are closed and user memory is freed on the owning threads
    // while these still run, then the threads are joined, and the volume is unmounted last,
    // because a file left open would normally keep a mount busy. The empty mount directory can be
    // removed only after that.
    ~sim_target() override
    {
        for (int t = 0; t < TASKS; t++) {
            tasks[t]->call([&, t] {
                for (auto &fd : fds[t])
                    sys_close((unsigned)fd.second);
                mem[t].reset();
            });
            tasks[t].reset();
        }
        vfs_user_mem um;
        EXPECT_EQ(sys_umount(um.str(base), 0), 0);
        EXPECT_EQ(sys_rmdir(um.str(base)), 0);
    }

    // Moves the step to its task's thread. The references to r, s and why stay valid because
    // call() does not return before exec has finished.
    long run(const step &s, std::string *why) override
    {
        long r = 0;
        tasks[s.task]->call([&] { r = exec(s, why); });
        return r;
    }

    long exec(const step &s, std::string *why)
    {
        vfs_user_mem &um = *mem[s.task];
        // Comes before any allocation of the step. Pointers from um are used within a single step
        // and are not kept in the target.
        um.reset();
        // Joins the text without tidying it, so "ld/" keeps its trailing slash; the O_NOFOLLOW
        // rows depend on the difference between "ld" and "ld/".
        auto path = [&](const char *p) { return um.str(base + "/" + p); };
        // An empty slot is passed on as 999 and not refused here, so that the system call itself
        // has to answer -EBADF, as in the row that closes slot 0 twice.
        long fd = fds[s.task].count(s.slot) ? fds[s.task][s.slot] : 999;
        switch (s.op) {
        case OPEN: {
            long r = sys_open(path(s.a), (int)s.x, (int)s.y);
            // A failed open leaves the slot's entry as it was. A successful one overwrites it, so
            // a row has to close a slot before opening it again, or the earlier descriptor is no
            // longer known to the cleanup.
            if (r >= 0)
                fds[s.task][s.slot] = r;
            // Descriptor numbers differ between the targets, so any success is answered as 0.
            return r >= 0 ? 0 : r;
        }
        case CLOSE: {
            // The entry goes first, whatever the close answers. A second CLOSE of the slot then
            // uses 999 and not a number that another open may have been given meanwhile.
            fds[s.task].erase(s.slot);
            return sys_close((unsigned)fd);
        }
        case WRITE:
            return sys_write((unsigned)fd, um.str(s.a), strlen(s.a));
        case MMAP: {
            long r = sys_mmap(0, (unsigned long)s.x, (unsigned long)s.y, MAP_SHARED, (unsigned long)fd, 0);
            if (r > 0)
                maps[s.task][s.slot] = r;
            // As with descriptors, the address chosen is not comparable between targets; it is
            // kept by slot and 0 is answered.
            return r > 0 ? 0 : r;
        }
        case MLOAD: {
            std::string got(strlen(s.b), '\0');
            // A fault comes back as a signal number and is not raised, which lets the table expect
            // SIGBUS. The bytes are compared only if the load went through.
            int sig = orv_sim_user_load((unsigned long)maps[s.task][s.slot] + (unsigned long)s.x, &got[0], got.size());
            if (sig == 0 && got != s.b)
                *why = "loaded \"" + got + "\"";
            return sig;
        }
        case MSTORE:
            // Answers the signal or 0 and nothing about the data; the table checks the effect with
            // a later READ.
            return orv_sim_user_store((unsigned long)maps[s.task][s.slot] + (unsigned long)s.x, s.a, strlen(s.a));
        case MUNMAP:
            return sys_munmap((unsigned long)maps[s.task][s.slot], (size_t)s.x);
        case READ: {
            char *buf = um.alloc((size_t)s.x);
            long r = sys_read((unsigned)fd, buf, (size_t)s.x);
            // The string is built from the count returned, because the data read has no
            // terminating zero. With no expected text, or after an error, there is nothing to
            // compare.
            if (r >= 0 && s.b != nullptr && std::string(buf, (size_t)r) != s.b)
                *why = "read \"" + std::string(buf, (size_t)r) + "\"";
            return r;
        }
        case LSEEK:
            return sys_lseek((unsigned)fd, (off_t)s.x, (unsigned)s.y);
        case STAT:
        case LSTAT:
        case FSTAT: {
            auto *st = (struct stat *)um.alloc(sizeof(struct stat));
            // The three variants share one buffer and one check, and differ in whether the last
            // link is followed or a descriptor is used.
            long r = s.op == STAT ? sys_newstat(path(s.a), st)
                                  : s.op == LSTAT ? sys_newlstat(path(s.a), st) : sys_newfstat((unsigned)fd, st);
            check_stat(r, *st, s, why);
            return r;
        }
        case MKDIR:
            return sys_mkdir(path(s.a), (int)s.x);
        case RMDIR:
            return sys_rmdir(path(s.a));
        case UNLINK:
            return sys_unlink(path(s.a));
        case RENAME:
            return sys_rename(path(s.a), path(s.b));
        case LINK:
            return sys_link(path(s.a), path(s.b));
        case SYMLINK:
            // The first argument is not turned into a path. The size of a link is the length of
            // this text, so LSTAT of "loop1", which holds "loop2", gives 5; with the base in front
            // it would differ from target to target.
            return sys_symlink(um.str(s.a), path(s.b));
        case READLINK: {
            char *buf = um.alloc((size_t)s.x);
            long r = sys_readlink(path(s.a), buf, (int)s.x);
            if (r >= 0 && s.b != nullptr && std::string(buf, (size_t)r) != s.b)
                *why = "link \"" + std::string(buf, (size_t)r) + "\"";
            return r;
        }
        case TRUNCATE:
            return sys_truncate(path(s.a), s.x);
        case FTRUNCATE:
            return sys_ftruncate((unsigned)fd, (unsigned long)s.x);
        case GETDENTS: {
            std::vector<std::string> names;
            char *buf = um.alloc((size_t)s.x);
            // Reads until the end or an error and gathers names over all the fills, so b lists the
            // whole directory. A record is 19 bytes plus the name and its zero, rounded up to 8:
            // "n00" takes 24, so two fit in 64 bytes, and the 38 letter link name takes 58,
            // rounded to exactly 64. A buffer of 16 holds no record, and the first call fails with
            // no names gathered.
            for (;;) {
                long r = sys_getdents64((unsigned)fd, buf, (unsigned)s.x);
                if (r <= 0) {
                    check_names(names, s, why);
                    return r;
                }
                parse_dirents(buf, r, names);
            }
        }
        case SETLK:
        case GETLK: {
            struct flock fl = write_lock_of(s);
            // F_GETLK writes its answer over the structure it was given, so the copy in user
            // memory is what has to be examined afterwards, not fl.
            auto *ufl = um.copy(fl);
            long r = sys_fcntl((unsigned)fd, s.op == SETLK ? F_SETLK : F_GETLK, (unsigned long)ufl);
            if (s.op == GETLK && r == 0)
                return check_lock(*ufl, s, why);
            return r;
        }
        case CHMOD:
            return sys_chmod(path(s.a), (mode_t)s.x);
        case IOCTL: {
            int *arg = (int *)um.alloc(sizeof(int));
            long r = sys_ioctl((unsigned)fd, (unsigned)s.x, (unsigned long)arg);
            // The value stored by the command replaces the 0 of success. For FIONREAD at position
            // 4 of an 11 byte file that is 11 - 4 = 7.
            return r == 0 ? *arg : r;
        }
        }
        return -ENOSYS;
    }

    // The holder expected is the other one of tasks 0 and 1, found as 1 - task, so GETLK rows may
    // use those two tasks alone: task 2 would index -1. The pid is looked at only when a lock was
    // reported, since F_UNLCK carries no holder. The lock type becomes the step's answer.
    long check_lock(const struct flock &fl, const step &s, std::string *why)
    {
        if (fl.l_type != F_UNLCK && fl.l_pid != tasks[1 - s.task]->pid)
            *why = "lock of pid " + std::to_string(fl.l_pid);
        return fl.l_type;
    }

    // Shared by both targets. After a failed call the structure holds no result, so nothing is
    // checked. A negative x or y skips its check, which the table uses for directory sizes, as
    // these depend on the file system.
    static void check_stat(long r, const struct stat &st, const step &s, std::string *why)
    {
        if (r != 0)
            return;
        if (s.x >= 0 && st.st_size != s.x)
            *why = "size " + std::to_string(st.st_size);
        if (s.y >= 0 && (long)st.st_nlink != s.y)
            *why = "links " + std::to_string(st.st_nlink);
    }

    static void parse_dirents(const char *buf, long len, std::vector<std::string> &names)
    {
        for (long off = 0; off < len;) {
            auto *d = (const struct dirent64 *)(buf + off);
            names.push_back(d->d_name);
            // Moves by the record's own length, which includes padding: two 24 byte records are
            // read at offsets 0 and 24, and the walk ends at 48.
            off += d->d_reclen;
        }
    }

    // The names stay in a vector, so a name that came twice makes the list longer than the
    // expected one and is reported; a set would hide it. Sorting the copy makes the order of the
    // directory irrelevant, as the expected set is already in order.
    static void check_names(std::vector<std::string> names, const step &s, std::string *why)
    {
        std::sort(names.begin(), names.end());
        std::set<std::string> want = split(s.b);
        std::vector<std::string> expected(want.begin(), want.end());
        if (names != expected) {
            std::string got;
            for (auto &n : names)
                got += n + " ";
            *why = "names: " + got;
        }
    }
};

/* ---- the host: this process, and a child process as the second task ------------------------ */

struct host_exec {
    // Used once in the test process and once in its child: both have the same base directory but
    // each its own tables of descriptors and maps.
    std::string base;
    std::map<int, int> fds;
    std::map<int, char *> maps;
    // The process expected to hold a conflicting lock: the child as seen from the parent, the
    // parent as seen from the child.
    int other_pid = 0;

    long exec(const step &s, std::string *why)
    {
        auto path = [&](const char *p) { return base + "/" + p; };
        int fd = fds.count(s.slot) ? fds[s.slot] : 999;
        // Turns the -1 of a library call into -errno. The temporary path strings in the callers
        // live until the whole expression ends, so errno is read before their destruction could
        // disturb it.
        auto res = [](long r) { return r < 0 ? -(long)errno : r; };
        switch (s.op) {
        case OPEN: {
            int r = ::open(path(s.a).c_str(), (int)s.x, (mode_t)s.y);
            if (r >= 0)
                fds[s.slot] = r;
            return r >= 0 ? 0 : -errno;
        }
        case CLOSE:
            fds.erase(s.slot);
            return res(::close(fd));
        case WRITE:
            return res(::write(fd, s.a, strlen(s.a)));
        case MMAP: {
            void *p = ::mmap(nullptr, (size_t)s.x, (int)s.y, MAP_SHARED, fd, 0);
            if (p == MAP_FAILED)
                return -errno;
            maps[s.slot] = (char *)p;
            return 0;
        }
        case MLOAD: {
            std::string got(maps[s.slot] + s.x, strlen(s.b));
            if (got != s.b)
                *why = "loaded \"" + got + "\"";
            return 0;
        }
        case MSTORE:
            memcpy(maps[s.slot] + s.x, s.a, strlen(s.a));
            return 0;
        case MUNMAP:
            return res(::munmap(maps[s.slot], (size_t)s.x));
        case READ: {
            std::string buf((size_t)s.x, '\0');
            long r = res(::read(fd, &buf[0], (size_t)s.x));
            if (r >= 0 && s.b != nullptr && buf.substr(0, (size_t)r) != s.b)
                *why = "read \"" + buf.substr(0, (size_t)r) + "\"";
            return r;
        }
        case LSEEK:
            return res(::lseek(fd, (off_t)s.x, (int)s.y));
        case STAT:
        case LSTAT:
        case FSTAT: {
            struct stat st;
            long r = res(s.op == STAT ? ::stat(path(s.a).c_str(), &st)
                                      : s.op == LSTAT ? ::lstat(path(s.a).c_str(), &st) : ::fstat(fd, &st));
            sim_target::check_stat(r, st, s, why);
            return r;
        }
        case MKDIR:
            return res(::mkdir(path(s.a).c_str(), (mode_t)s.x));
        case RMDIR:
            return res(::rmdir(path(s.a).c_str()));
        case UNLINK:
            return res(::unlink(path(s.a).c_str()));
        case RENAME:
            return res(::rename(path(s.a).c_str(), path(s.b).c_str()));
        case LINK:
            return res(::link(path(s.a).c_str(), path(s.b).c_str()));
        case SYMLINK:
            return res(::symlink(s.a, path(s.b).c_str()));
        case READLINK: {
            std::string buf((size_t)s.x, '\0');
            long r = res(::readlink(path(s.a).c_str(), &buf[0], (size_t)s.x));
            if (r >= 0 && s.b != nullptr && buf.substr(0, (size_t)r) != s.b)
                *why = "link \"" + buf.substr(0, (size_t)r) + "\"";
            return r;
        }
        case TRUNCATE:
            return res(::truncate(path(s.a).c_str(), (off_t)s.x));
        case FTRUNCATE:
            return res(::ftruncate(fd, (off_t)s.x));
        case GETDENTS: {
            std::vector<std::string> names;
            std::string buf((size_t)s.x, '\0');
            for (;;) {
                // The raw system call is used because the row chooses the buffer size, which
                // readdir would hide.
                long r = res(syscall(SYS_getdents64, fd, &buf[0], (unsigned)s.x));
                if (r <= 0) {
                    sim_target::check_names(names, s, why);
                    return r;
                }
                sim_target::parse_dirents(buf.data(), r, names);
            }
        }
        case SETLK:
        case GETLK: {
            struct flock fl = write_lock_of(s);
            long r = res(::fcntl(fd, s.op == SETLK ? F_SETLK : F_GETLK, &fl));
            if (s.op == GETLK && r == 0) {
                // Record locks are reported with the process that holds them, so the pid is enough
                // to tell that the lock found belongs to the other task.
                if (fl.l_type != F_UNLCK && fl.l_pid != other_pid)
                    *why = "lock of pid " + std::to_string(fl.l_pid);
                return fl.l_type;
            }
            return r;
        }
        case CHMOD:
            return res(::chmod(path(s.a).c_str(), (mode_t)s.x));
        case IOCTL: {
            int arg = 0;
            long r = res(::ioctl(fd, (unsigned long)s.x, &arg));
            return r == 0 ? arg : r;
        }
        }
        return -ENOSYS;
    }
};

// Runs task 0 in this process and other tasks in a child, one step at a time. A second process is
// needed and not a thread, because these record locks belong to a process and two threads of one
// would not conflict.
struct host_target : target {
    host_exec self;
    int sock = -1;
    pid_t child = -1;

    host_target()
    {
        const char *tmp = getenv("TMPDIR");
        std::string tmpl = std::string(tmp != nullptr ? tmp : "/tmp") + "/orv_vfs_confXXXXXX";
        ::mkdir(tmp != nullptr ? tmp : "/tmp", 0777);
        // Replaces the X's in place, so tmpl holds the real name only after this call. Base is set
        // from it before the fork, which is how the child comes to know the directory.
        char *dir = mkdtemp(&tmpl[0]);
        EXPECT_NE(dir, nullptr);
        self.base = tmpl;
        int sv[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        // The child does nothing but serve steps and leaves through _exit, so it neither goes on
        // with the test run nor reaches the destructor that deletes the directory. Each side
        // closes the other's end of the pair; if the child kept a copy of the parent's end, it
        // would never see the stream end.
        child = fork();
        if (child == 0) {
            ::close(sv[0]);
            serve(sv[1]); /* the second task: steps in, answers out */
            _exit(0);
        }
        ::close(sv[1]);
        sock = sv[0];
        self.other_pid = child;
    }
    // Closing the socket is what ends the child: its read returns 0, serve() returns and the
    // process exits. Waiting before closing would block for ever. The directory is removed once
    // the child is gone.
    ~host_target() override
    {
        for (auto &fd : self.fds)
            ::close(fd.second);
        ::close(sock);
        int status;
        waitpid(child, &status, 0);
        std::string cmd = "rm -rf '" + self.base + "'";
        EXPECT_EQ(system(cmd.c_str()), 0);
    }

    // Sent as raw bytes, which works because both ends are the same program and so agree on the
    // layout.
    struct wire {
        int index; /* the case's step to run */
        int case_no;
    };
    struct answer {
        long r;
        // A fixed size, so that an answer has a known length on the stream; longer text is cut to
        // 199 characters and a zero.
        char why[200];
    };

    // The child's loop: one request in, one step run, one answer out, until the read gives
    // anything but a whole request. Its descriptors live in `mine` and stay open between steps, as
    // rows expect; those left over are closed when the process exits.
    void serve(int s)
    {
        host_exec mine;
        mine.base = self.base;
        mine.other_pid = getppid();
        wire w;
        auto all = cases();
        while (::read(s, &w, sizeof w) == (ssize_t)sizeof w) {
            std::string why;
            answer a = {};
            a.r = mine.exec(all[(size_t)w.case_no].steps[(size_t)w.index], &why);
            snprintf(a.why, sizeof a.why, "%s", why.c_str());
            if (::write(s, &a, sizeof a) != (ssize_t)sizeof a)
                break;
        }
    }

    int case_no = 0, index = 0; /* where the step came from, for the child */
    void at(int c, int i) override
    {
        case_no = c;
        index = i;
    }
    // Steps of the child are found by the numbers that at() stored, not by s, so at() has to be
    // called for the same step just before. Waiting for the answer keeps the two processes in
    // turn. An incomplete transfer in either direction answers -EIO, and no read is tried if the
    // write fell short.
    long run(const step &s, std::string *why) override
    {
        if (s.task == 0)
            return self.exec(s, why);
        wire w = {index, case_no};
        answer a = {};
        if (::write(sock, &w, sizeof w) != (ssize_t)sizeof w || ::read(sock, &a, sizeof a) != (ssize_t)sizeof a)
            return -EIO;
        *why = a.why;
        return a.r;
    }
};

// The parameter is the index of a case in the table, so each case is a test of its own.
class VfsConformance : public ::testing::TestWithParam<int> {};

TEST_P(VfsConformance, AnswersAgree)
{
    // Kept for the whole test, since c is a reference into it.
    auto all = cases();
    const conformance_case &c = all[(size_t)GetParam()];
    /* The host first: its second task is a child process, forked before
     * the stand-in's tasks start threads. */
    for (const char *name : {"host", "stand-in"}) {
        bool host = strcmp(name, "host") == 0;
        if (host && c.sim_only)
            continue;
        struct {
            const char *name;
            std::unique_ptr<target> t;
        } tg;
        tg.name = name;
        tg.t.reset(host ? (target *)new host_target() : (target *)new sim_target());
        for (size_t i = 0; i < c.steps.size(); i++) {
            tg.t->at(GetParam(), (int)i);
            std::string why;
            // Both checks below let the test go on after a mismatch, so one failed step can bring
            // down later ones that depend on it; the first one reported is the one to look at.
            long got = tg.t->run(c.steps[i], &why);
            EXPECT_EQ(got, c.steps[i].want) << c.name << ", step " << i << " on the " << tg.name;
            EXPECT_EQ(why, "") << c.name << ", step " << i << " on the " << tg.name;
        }
    }
}

// Range leaves out its end: a table of n cases gives the parameters 0 to n - 1, and a case added
// to the table becomes a test without a change here.
INSTANTIATE_TEST_SUITE_P(Table, VfsConformance, ::testing::Range(0, (int)cases().size()));

} // namespace
