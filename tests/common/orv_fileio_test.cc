/*
 * Exercises the file layer on real files in a temporary directory: opening, transfers, name
 * operations, directories and mappings. The fixture starts the layer before each test and shuts it
 * down afterwards, and the last test runs without it to see how calls are refused. Two rules
 * recur: a handle pointer is null after a failed open or a successful close, and file handles and
 * directory handles are not interchangeable. Within a test the steps build on each other, since
 * later checks use the files, offsets and sizes that earlier ones left behind.
 */
#include <gtest/gtest.h>

#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/orv_error.h"
#include "common/orv_fileio.h"
#include "common/orv_freelist.h"
#include "tests/support/orv_test_log.h"
#include "tests/support/orv_test_tmpdir.h"

namespace {

// The temporary directory is a member, so it exists before SetUp and outlives TearDown. Each test
// gets its own and can reuse short names.
struct fileio : ::testing::Test {
    orv_test_tmpdir dir;
    void SetUp() override { ASSERT_EQ(orv_fileio_init(), ORV_OK); }
    void TearDown() override { orv_fileio_shutdown(); }
    std::string path(const char *name) { return dir.file(name); }
    // Writes content into a file through the layer itself, so it needs the layer to be started. It
    // leaves no handle open.
    void make_file(const char *name, const std::string &content)
    {
        orv_fileio_handle_t *h;
        ASSERT_EQ(orv_fileio_open(path(name).c_str(), ORV_FILEIO_CREATE | ORV_FILEIO_WRITE_ONLY, &h), ORV_OK);
        orv_fileio_offset_t n;
        ASSERT_EQ(orv_fileio_write(h, content.data(), (orv_fileio_offset_t)content.size(), &n), ORV_OK);
        ASSERT_EQ(orv_fileio_close(&h), ORV_OK);
    }
};

TEST_F(fileio, OpenModes)
{
    make_file("exists", "0123456789");
    // The cases run in order in one directory. Some modes are refused for their combination alone:
    // a lock without waiting needs the lock flag as well, and append cannot be joined with
    // read-write. "exists/x" uses a plain file as a directory, which gives a different error from
    // a missing directory.
    struct {
        const char *name;
        orv_fileio_mode_t mode;
        orv_status_t rc;
    } cases[] = {
        {"exists", ORV_FILEIO_READ_ONLY, ORV_OK},
        {"exists", ORV_FILEIO_READ_ONLY | ORV_FILEIO_WRITE_ONLY, ORV_E_FILEIO_BAD_MODE},
        {"exists", ORV_FILEIO_EXCLUSIVE, ORV_E_FILEIO_BAD_MODE},
        {"exists", ORV_FILEIO_LOCK_NOWAIT | ORV_FILEIO_READ_WRITE, ORV_E_FILEIO_BAD_MODE},
        {"exists", 0x0200 | ORV_FILEIO_READ_ONLY, ORV_E_FILEIO_BAD_MODE},
        {"exists", ORV_FILEIO_APPEND | ORV_FILEIO_READ_WRITE, ORV_E_FILEIO_BAD_MODE},
        {"exists", ORV_FILEIO_IGNORED_0040 | ORV_FILEIO_READ_ONLY, ORV_OK},
        {"missing", ORV_FILEIO_READ_ONLY, ORV_E_FILEIO_NO_FILE},
        {"exists", ORV_FILEIO_CREATE | ORV_FILEIO_EXCLUSIVE | ORV_FILEIO_READ_WRITE, ORV_E_FILEIO_EXISTS},
        {"new1", ORV_FILEIO_CREATE | ORV_FILEIO_READ_WRITE, ORV_OK},
        {"new2", 0x2028, ORV_OK},
        {"new3", 0x202A, ORV_OK},
        {"new4", 0x0023, ORV_OK},
        {"exists", ORV_FILEIO_LOCK | ORV_FILEIO_LOCK_NOWAIT | ORV_FILEIO_READ_WRITE, ORV_OK},
        {"no/such/dir", ORV_FILEIO_CREATE | ORV_FILEIO_READ_WRITE, ORV_E_FILEIO_NO_FILE},
        {"exists/x", ORV_FILEIO_READ_ONLY, ORV_E_FILEIO_NOT_DIR},
        {".", ORV_FILEIO_READ_WRITE, ORV_E_FILEIO_IS_DIR},
    };
    for (const auto &c : cases) {
        // The handle starts as a non-null junk pointer, so the check at the end of the loop proves
        // that a failed open cleared it. After a successful open it is the close that does so.
        orv_fileio_handle_t *h = (orv_fileio_handle_t *)&c;
        EXPECT_EQ(orv_fileio_open(path(c.name).c_str(), c.mode, &h), c.rc) << c.name << " 0x" << std::hex << c.mode;
        if (c.rc == ORV_OK) {
            ASSERT_NE(h, nullptr);
            EXPECT_EQ(orv_fileio_close(&h), ORV_OK);
        }
        EXPECT_EQ(h, nullptr);
    }
    /* Truncation on open. */
    orv_fileio_stat_t st;
    orv_fileio_handle_t *h;
    // The file holds ten bytes from the start of the test, so a size of 0 shows that this mode
    // emptied it.
    ASSERT_EQ(orv_fileio_open(path("exists").c_str(), 0x2028, &h), ORV_OK);
    EXPECT_EQ(orv_fileio_close(&h), ORV_OK);
    ASSERT_EQ(orv_fileio_stat_name(path("exists").c_str(), &st), ORV_OK);
    EXPECT_EQ(st.size, 0);
    EXPECT_EQ(st.mode, ORV_FILEIO_TYPE_FILE);
}

TEST_F(fileio, HandlesComeFromTheirFreelist)
{
    ASSERT_NE(orv_fileio_handles_freelist, nullptr);
    // Takes a snapshot of the freelist counters. The checks below compare differences between
    // snapshots, so they do not depend on earlier use of the list.
    auto stats = [] {
        orv_freelist_perf_stats_t s;
        orv_freelist_stats_export(orv_fileio_handles_freelist, &s);
        return s;
    };
    const orv_freelist_perf_stats_t before = stats();
    EXPECT_EQ(before.max_items_allowed, 16u);
    EXPECT_GE(before.slab_items, 8u);
    orv_fileio_handle_t *file, *missing, *d;
    ASSERT_EQ(orv_fileio_open(path("f").c_str(), ORV_FILEIO_CREATE | ORV_FILEIO_READ_WRITE, &file), ORV_OK);
    EXPECT_EQ(orv_fileio_open(path("missing").c_str(), ORV_FILEIO_READ_ONLY, &missing), ORV_E_FILEIO_NO_FILE);
    orv_fileio_dirent_t ent;
    ASSERT_EQ(orv_fileio_opendir(dir.path().c_str(), &d, &ent), ORV_OK);
    orv_freelist_perf_stats_t open = stats();
    // Three handles were taken: for the file, for the failed open and for the directory, which
    // draws on the same freelist. One came back, which leaves two outstanding.
    EXPECT_EQ(open.get - before.get, 3u);
    EXPECT_EQ(open.put - before.put, 1u); /* the failed open gave its handle back */
    EXPECT_EQ(open.outstanding - before.outstanding, 2u);
    EXPECT_EQ(orv_fileio_close(&file), ORV_OK);
    EXPECT_EQ(orv_fileio_closedir(&d, &ent), ORV_OK);
    EXPECT_EQ(stats().outstanding, before.outstanding);
}

TEST_F(fileio, TransfersAndModeChecks)
{
    make_file("forty", std::string(40, 'x'));
    orv_fileio_handle_t *ro, *wo, *ap;
    ASSERT_EQ(orv_fileio_open(path("forty").c_str(), ORV_FILEIO_READ_ONLY, &ro), ORV_OK);
    ASSERT_EQ(orv_fileio_open(path("forty").c_str(), ORV_FILEIO_WRITE_ONLY, &wo), ORV_OK);
    ASSERT_EQ(orv_fileio_open(path("forty").c_str(), ORV_FILEIO_APPEND, &ap), ORV_OK);
    char buf[100];
    orv_fileio_offset_t n = -1, pos = -1;
    // The calls are made while the table is being built, in the order written, and the loop below
    // only compares their results. They share n and the offsets of the handles, so moving an entry
    // can change what later ones see.
    struct {
        orv_status_t rc, want;
        const char *what;
    } checks[] = {
        {orv_fileio_read(ro, buf, 100, &n), ORV_OK, "read 100 of 40"},
        {orv_fileio_write(ro, buf, 1, &n), ORV_E_FILEIO_OPEN_MODE, "write read-only"},
        {orv_fileio_truncate(ro, 0), ORV_E_FILEIO_OPEN_MODE, "truncate read-only"},
        {orv_fileio_fsync(ro), ORV_E_FILEIO_OPEN_MODE, "fsync read-only"},
        {orv_fileio_fsync_data(ro), ORV_E_FILEIO_OPEN_MODE, "fsync_data read-only"},
        {orv_fileio_read(wo, buf, 1, &n), ORV_E_FILEIO_OPEN_MODE, "read write-only"},
        {orv_fileio_pread(wo, 0, buf, 1, &n), ORV_E_FILEIO_OPEN_MODE, "pread write-only"},
        {orv_fileio_seek(ap, 0, ORV_FILEIO_SEEK_SET, &pos), ORV_E_FILEIO_OPEN_MODE, "seek append"},
        {orv_fileio_seek(ro, 0, 0, &pos), ORV_E_FILEIO_BAD_WHENCE, "seek origin 0"},
        {orv_fileio_read(ro, buf, -1, &n), ORV_E_FILEIO_BAD_LENGTH, "negative length"},
        {orv_fileio_write(wo, buf, -5, &n), ORV_E_FILEIO_BAD_LENGTH, "negative write"},
        {orv_fileio_read(nullptr, buf, 1, &n), ORV_E_FILEIO_BAD_HANDLE, "null handle"},
        {orv_fileio_stat(nullptr, nullptr), ORV_E_FILEIO_BAD_HANDLE, "stat null handle"},
    };
    for (const auto &c : checks)
        EXPECT_EQ(c.rc, c.want) << c.what;

    // The first read in the table left the offset at the end of the file, so it is set back before
    // the transfers are measured. The new position may be declined by passing null.
    ASSERT_EQ(orv_fileio_seek(ro, 0, ORV_FILEIO_SEEK_SET, nullptr), ORV_OK);
    ASSERT_EQ(orv_fileio_read(ro, buf, 100, &n), ORV_OK);
    // A request for 100 bytes gives the 40 that exist and counts as success.
    EXPECT_EQ(n, 40);
    ASSERT_EQ(orv_fileio_read(ro, buf, 100, &n), ORV_OK);
    EXPECT_EQ(n, 0) << "end of file is no error";
    ASSERT_EQ(orv_fileio_read(ro, buf, 0, &n), ORV_OK);
    EXPECT_EQ(n, 0);
    // The file has 40 bytes, so 10 before the end is 30, and 5 further on from there is 35.
    ASSERT_EQ(orv_fileio_seek(ro, -10, ORV_FILEIO_SEEK_END, &pos), ORV_OK);
    EXPECT_EQ(pos, 30);
    ASSERT_EQ(orv_fileio_seek(ro, 5, ORV_FILEIO_SEEK_CUR, &pos), ORV_OK);
    EXPECT_EQ(pos, 35);

    // "AB" replaces bytes 38 and 39, and the append then adds "tail" at 40, which makes 44 bytes.
    // Reading 20 from offset 36 therefore gives only 8: two old x, "AB" and "tail".
    ASSERT_EQ(orv_fileio_pwrite(wo, 38, "AB", 2, &n), ORV_OK);
    ASSERT_EQ(orv_fileio_write(ap, "tail", 4, &n), ORV_OK);
    ASSERT_EQ(orv_fileio_pread(ro, 36, buf, 20, &n), ORV_OK);
    EXPECT_EQ(std::string(buf, (size_t)n), "xxABtail");
    ASSERT_EQ(orv_fileio_truncate(wo, 10), ORV_OK);
    orv_fileio_stat_t st;
    // The size is read through another handle than the one that truncated, so it shows the state
    // of the file itself.
    ASSERT_EQ(orv_fileio_stat(ro, &st), ORV_OK);
    EXPECT_EQ(st.size, 10);
    EXPECT_EQ(st.link_count, 1u);
    EXPECT_EQ(orv_fileio_fsync(wo), ORV_OK);
    EXPECT_EQ(orv_fileio_lock(wo, ORV_FILEIO_LOCKF_EXCLUSIVE | ORV_FILEIO_LOCKF_WHOLE_FILE, 0, 0), ORV_OK);
    EXPECT_EQ(orv_fileio_lock(wo, ORV_FILEIO_LOCKF_WHOLE_FILE, 0, 0), ORV_OK);
    EXPECT_EQ(orv_fileio_lock(ro, ORV_FILEIO_LOCKF_SHARED | ORV_FILEIO_LOCKF_NOWAIT, 0, 5), ORV_OK);
    orv_fileio_statfs_t sf;
    ASSERT_EQ(orv_fileio_statfs(ro, &sf), ORV_OK);
    EXPECT_GT(sf.fi_total_bytes, 0u);
    EXPECT_EQ(sf.fi_atomic_io_len, 0u);

    // The loop runs over the addresses of the handles because close needs the caller's pointer in
    // order to clear it.
    for (auto *h : {&ro, &wo, &ap})
        EXPECT_EQ(orv_fileio_close(h), ORV_OK);
    /* A closed handle and a null pointer are refused. */
    orv_fileio_handle_t *none = nullptr;
    EXPECT_EQ(orv_fileio_close(&none), ORV_E_FILEIO_BAD_HANDLE);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(orv_fileio_close(nullptr), ORV_E_FILEIO_BAD_HANDLE);
}

TEST_F(fileio, NameOperations)
{
    EXPECT_EQ(orv_fileio_create(path("c").c_str(), 0), ORV_OK);
    EXPECT_EQ(orv_fileio_create(path("c").c_str(), ORV_FILEIO_EXCLUSIVE), ORV_E_FILEIO_EXISTS);
    EXPECT_EQ(orv_fileio_create(path("c").c_str(), ORV_FILEIO_TRUNCATE), ORV_OK);
    // Creating is what this call does anyway, and the create flag itself is refused as a mode.
    EXPECT_EQ(orv_fileio_create(path("c").c_str(), ORV_FILEIO_CREATE), ORV_E_FILEIO_BAD_MODE);
    EXPECT_EQ(orv_fileio_create(nullptr, 0), ORV_E_INVAL);
    EXPECT_EQ(orv_fileio_rename(path("c").c_str(), path("d").c_str()), ORV_OK);
    EXPECT_EQ(orv_fileio_rename(path("c").c_str(), nullptr), ORV_E_INVAL);
    // The first rename moved "c" away, so the source is now missing.
    EXPECT_EQ(orv_fileio_rename(path("c").c_str(), path("e").c_str()), ORV_E_FILEIO_NO_FILE);
    EXPECT_EQ(orv_fileio_delete(path("d").c_str(), 0), ORV_OK);
    EXPECT_EQ(orv_fileio_delete(path("d").c_str(), 0), ORV_E_FILEIO_NO_FILE);
    // The file was deleted two calls earlier; with this flag its absence counts as success.
    EXPECT_EQ(orv_fileio_delete(path("d").c_str(), ORV_FILEIO_DELETE_IGNORE_MISSING), ORV_OK);
    EXPECT_EQ(orv_fileio_delete(path("d").c_str(), 2), ORV_E_FILEIO_BAD_MODE);

    EXPECT_EQ(orv_fileio_mkdir(path("sub").c_str(), 0), ORV_OK);
    EXPECT_EQ(orv_fileio_mkdir(path("sub").c_str(), 0), ORV_E_FILEIO_EXISTS);
    EXPECT_EQ(orv_fileio_create(path("sub/f").c_str(), 0), ORV_OK);
    // The file just created inside keeps the directory from being removed. The delete call for
    // files refuses a directory whatever it holds.
    EXPECT_EQ(orv_fileio_rmdir(path("sub").c_str(), 0), ORV_E_FILEIO_NOT_EMPTY);
    EXPECT_EQ(orv_fileio_delete(path("sub").c_str(), 0), ORV_E_FILEIO_IS_DIR);
    orv_fileio_stat_t st;
    ASSERT_EQ(orv_fileio_stat_name(path("sub").c_str(), &st), ORV_OK);
    EXPECT_EQ(st.mode, ORV_FILEIO_TYPE_DIR);
    // A named pipe is neither a plain file nor a directory. Asking for its status must fail and
    // set the mode to 0, replacing the directory type left in st by the call before.
    ASSERT_EQ(mkfifo(path("pipe").c_str(), 0600), 0);
    EXPECT_EQ(orv_fileio_stat_name(path("pipe").c_str(), &st), ORV_E_FILEIO_BAD_MODE);
    EXPECT_EQ(st.mode, 0);
    EXPECT_EQ(orv_fileio_stat_name(std::string(5000, 'n').c_str(), &st), ORV_E_FILEIO_BAD_NAME);

    char cwd[4096];
    ASSERT_EQ(orv_fileio_getcwd(cwd, sizeof(cwd)), ORV_OK);
    char want[4096];
    ASSERT_NE(getcwd(want, sizeof(want)), nullptr);
    EXPECT_STREQ(cwd, want);
    EXPECT_EQ(orv_fileio_getcwd(cwd, 1), ORV_E_BUF_TOO_SMALL);
    // Two bytes hold at most "/" and its terminator, too little for any other directory.
    EXPECT_EQ(orv_fileio_getcwd(cwd, 2), ORV_E_BUF_TOO_SMALL);
    EXPECT_EQ(orv_fileio_getcwd(nullptr, 10), ORV_E_INVAL);

    // The call writes the chosen name over the X characters in place, so the template must be
    // writable memory; hence a string object and its data() instead of a literal.
    std::string templ = path("tmpXXXXXX");
    orv_fileio_handle_t *h;
    ASSERT_EQ(orv_fileio_make_temp(templ.data(), &h), ORV_OK);
    EXPECT_EQ(templ.find("XXXXXX"), std::string::npos);
    orv_fileio_offset_t n;
    EXPECT_EQ(orv_fileio_write(h, "ab", 2, &n), ORV_OK);
    // Reading back through the same handle shows that a temporary file is open for both
    // directions. The path buffer merely serves as scratch space here.
    EXPECT_EQ(orv_fileio_pread(h, 0, cwd, 2, &n), ORV_OK);
    EXPECT_EQ(orv_fileio_close(&h), ORV_OK);

    void *addr = nullptr;
    // An anonymous mapping has no file behind it, so a null handle is accepted. The same null
    // handle is refused further down, where the anonymous flag is left out.
    ASSERT_EQ(orv_fileio_mmap(nullptr, 0, 4096, ORV_FILEIO_PROT_READ | ORV_FILEIO_PROT_WRITE,
                              ORV_FILEIO_MAP_PRIVATE | ORV_FILEIO_MAP_ANONYMOUS, &addr),
              ORV_OK);
    ((char *)addr)[10] = 1;
    EXPECT_EQ(orv_fileio_munmap(addr, 4096), ORV_OK);
    EXPECT_EQ(orv_fileio_munmap(nullptr, 4096), ORV_E_INVAL);
    EXPECT_EQ(orv_fileio_mmap(nullptr, 0, 4096, 0x10, ORV_FILEIO_MAP_PRIVATE | ORV_FILEIO_MAP_ANONYMOUS, &addr),
              ORV_E_INVAL);
    // The address still held the earlier mapping, so null here shows that the failed call cleared
    // it.
    EXPECT_EQ(addr, nullptr);
    EXPECT_EQ(orv_fileio_mmap(nullptr, 0, 4096, ORV_FILEIO_PROT_READ, ORV_FILEIO_MAP_PRIVATE, &addr),
              ORV_E_FILEIO_BAD_HANDLE);
}

TEST_F(fileio, DirectoriesMkpathWriteDataAndCleanup)
{
    const std::string base = path("a");
    // With ORV_TRUE the last component is left out: "a" and "a/b" are created but "a/b/c" is not,
    // as for the parents of a file yet to be written. With ORV_FALSE the whole path is created,
    // existing parts are accepted and repeated slashes do no harm.
    EXPECT_EQ(orv_fileio_mkpath((base + "/b/c").c_str(), ORV_TRUE), ORV_OK);
    orv_fileio_stat_t st;
    EXPECT_EQ(orv_fileio_stat_name((base + "/b").c_str(), &st), ORV_OK);
    EXPECT_EQ(orv_fileio_stat_name((base + "/b/c").c_str(), &st), ORV_E_FILEIO_NO_FILE);
    EXPECT_EQ(orv_fileio_mkpath((base + "//b///c").c_str(), ORV_FALSE), ORV_OK);
    EXPECT_EQ(orv_fileio_stat_name((base + "/b/c").c_str(), &st), ORV_OK);
    // Without a slash there is no parent part to create, which is an error in this mode.
    EXPECT_EQ(orv_fileio_mkpath("noslash", ORV_TRUE), ORV_E_FILEIO_BAD_NAME);
    EXPECT_EQ(orv_fileio_mkpath(std::string(4096, 'x').c_str(), ORV_FALSE), ORV_E_FILEIO_BAD_NAME);

    ASSERT_EQ(orv_fileio_write_data((base + "/f1").c_str(), 4, 3, "abc"), ORV_OK);
    // Writing at offset 0 keeps the bytes written earlier at offset 4. Bytes 2 and 3 were never
    // written and read as zero, so the expected string is built with an explicit length of 7;
    // without it, it would end at the first zero.
    ASSERT_EQ(orv_fileio_write_data((base + "/f1").c_str(), 0, 2, "XY"), ORV_OK);
    orv_fileio_handle_t *h;
    ASSERT_EQ(orv_fileio_open((base + "/f1").c_str(), ORV_FILEIO_READ_ONLY, &h), ORV_OK);
    char buf[16];
    orv_fileio_offset_t n;
    ASSERT_EQ(orv_fileio_read(h, buf, sizeof(buf), &n), ORV_OK);
    EXPECT_EQ(std::string(buf, (size_t)n), std::string("XY\0\0abc", 7));
    /* A file handle is not a directory handle, and the other way round:
     * even a file opened for appending alone, whose mode equals the
     * directory handles' mode. */
    orv_fileio_dirent_t e;
    EXPECT_EQ(orv_fileio_readdir(h, &e), ORV_E_FILEIO_BAD_HANDLE);
    EXPECT_EQ(orv_fileio_close(&h), ORV_OK);
    ASSERT_EQ(orv_fileio_open((base + "/f1").c_str(), ORV_FILEIO_APPEND, &h), ORV_OK);
    EXPECT_EQ(orv_fileio_readdir(h, &e), ORV_E_FILEIO_BAD_HANDLE);
    EXPECT_EQ(orv_fileio_closedir(&h, &e), ORV_E_FILEIO_BAD_HANDLE);
    EXPECT_EQ(orv_fileio_close(&h), ORV_OK);

    ASSERT_EQ(orv_fileio_create((base + "/f2").c_str(), 0), ORV_OK);
    orv_fileio_handle_t *d;
    ASSERT_EQ(orv_fileio_opendir(base.c_str(), &d, &e), ORV_OK);
    // Opening a directory already delivers its first entry in e. The list starts with that name,
    // and readdir supplies the rest until it reports that no more are left.
    std::vector<std::string> names = {e.name};
    orv_status_t rc;
    while ((rc = orv_fileio_readdir(d, &e)) == ORV_OK)
        names.push_back(e.name);
    EXPECT_EQ(rc, ORV_E_FILEIO_NO_MORE);
    // The order in which a directory gives its entries is not fixed, so the names are sorted
    // before they are compared.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{".", "..", "b", "f1", "f2"}));
    long off;
    EXPECT_EQ(orv_fileio_telldir(d, &off), ORV_OK);
    EXPECT_EQ(orv_fileio_telldir(d, nullptr), ORV_E_NOT_INITTED);
    EXPECT_EQ(orv_fileio_read(d, buf, 1, &n), ORV_E_FILEIO_BAD_HANDLE);
    // A file close must refuse the directory handle and leave it intact, because the next line
    // still closes it properly.
    EXPECT_EQ(orv_fileio_close(&d), ORV_E_FILEIO_BAD_HANDLE);
    EXPECT_EQ(orv_fileio_closedir(&d, &e), ORV_OK);
    EXPECT_EQ(d, nullptr);
    EXPECT_EQ(orv_fileio_opendir(path("nope").c_str(), &d, &e), ORV_E_FILEIO_NO_FILE);
    EXPECT_EQ(d, nullptr);

    // The pipe is made only after the listing, so it is not among the names above.
    ASSERT_EQ(mkfifo((base + "/pipe").c_str(), 0600), 0);
    EXPECT_EQ(orv_fileio_delete_all_files(base.c_str()), ORV_OK);
    EXPECT_EQ(orv_fileio_stat_name((base + "/f1").c_str(), &st), ORV_E_FILEIO_NO_FILE);
    EXPECT_EQ(orv_fileio_stat_name((base + "/f2").c_str(), &st), ORV_E_FILEIO_NO_FILE);
    EXPECT_EQ(orv_fileio_stat_name((base + "/b").c_str(), &st), ORV_OK) << "subdirectories stay";
    // The pipe is looked up with access because orv_fileio_stat_name refuses anything that is
    // neither a file nor a directory.
    EXPECT_EQ(access((base + "/pipe").c_str(), F_OK), 0) << "other entries stay";
}

// Uses no fixture, because the layer must be down here. It also relies on the fixture tests having
// shut the layer down after themselves.
TEST(FileioNotStarted, EveryOperationGivesTwo)
{
    orv_test_tmpdir dir;
    const std::string f = dir.file("x");
    // Starts non-null so that the check after the open shows the pointer being cleared even when
    // the layer is down.
    orv_fileio_handle_t *h = (orv_fileio_handle_t *)&dir;
    orv_fileio_stat_t st;
    orv_fileio_dirent_t e;
    char buf[8];
    orv_fileio_offset_t n;
    EXPECT_EQ(orv_fileio_check_initted(), ORV_FALSE);
    EXPECT_EQ(orv_fileio_open(f.c_str(), ORV_FILEIO_CREATE | ORV_FILEIO_READ_WRITE, &h), ORV_E_NOT_INITTED);
    EXPECT_EQ(h, nullptr);
    // On a started layer a null pointer gives the bad-handle error, so this result shows that the
    // started check comes before the argument check.
    EXPECT_EQ(orv_fileio_close(nullptr), ORV_E_NOT_INITTED);
    EXPECT_EQ(orv_fileio_read(h, buf, 1, &n), ORV_E_NOT_INITTED);
    EXPECT_EQ(orv_fileio_stat_name(f.c_str(), &st), ORV_E_NOT_INITTED);
    EXPECT_EQ(orv_fileio_create(f.c_str(), 0), ORV_E_NOT_INITTED);
    EXPECT_EQ(orv_fileio_opendir(dir.path().c_str(), &h, &e), ORV_E_NOT_INITTED);
    EXPECT_EQ(orv_fileio_getcwd(buf, sizeof(buf)), ORV_E_NOT_INITTED);
    EXPECT_EQ(orv_fileio_mkpath((dir.path() + "/a/b").c_str(), ORV_FALSE), ORV_E_NOT_INITTED);
    EXPECT_EQ(orv_fileio_write_data(f.c_str(), 0, 1, "x"), ORV_E_NOT_INITTED);
    // The exception in this test: clearing a directory reports success with the layer down. There
    // is nothing to delete, since the calls above were refused, as the check on the next line
    // confirms for the file.
    EXPECT_EQ(orv_fileio_delete_all_files(dir.path().c_str()), ORV_OK);
    EXPECT_EQ(access(f.c_str(), F_OK), -1);
}

} // namespace
