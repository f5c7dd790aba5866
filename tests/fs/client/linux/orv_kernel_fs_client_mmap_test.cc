/* Memory maps of a file through the stand-in's mmap(2), faults and
 * stores: pages read through the address-space operations, made writable
 * only up to date and inside the file, the writer credentials a map lends,
 * the mapped flag, and the mapping dump. */
#include <sys/mman.h>

#include <climits>
#include <cstring>

#include "fs/client/linux/orv_kernel_fs_client_internal.h"
#include "fs/client/linux/orv_kernel_fs_client_page_aops.h"
#include "fs/client/orv_fs_client_llapi_attrib.h"
#include "tests/fs/client/linux/orv_fs_client_llapi_io_engine_fixture.h"
#include "tests/support/orv_test_log.h"

namespace {

// The base fixture's inode gets two pages of patterned bytes, and the tests reach it through real
// descriptors and system calls. Descriptors and maps are recorded as they are made, so a test may
// return early and TearDown still releases them.
class FileMaps : public IoEngineTest {
protected:
    // Starts at one reference, held by the fixture. A count of 2 therefore means that the file
    // holds one as well.
    static inline orv_sec_ucreds_t opener{};
    // Shared by the files opened here, so two writers offer the same credentials and the reference
    // count tells whether a second one was taken.
    orv_kernel_fs_client_file_priv_data_t priv{};
    std::vector<long> fds;
    std::vector<std::pair<unsigned long, size_t>> maps;

    void SetUp() override
    {
        IoEngineTest::SetUp();
        opener.refcnt = 1;
        priv.ucreds = &opener;
        file->attribs.valid_mask = ORV_FS_CLIENT_ATTRIB_VALID_ALL;
        resize(2 * P);
        for (orv_uint64_t at = 0; at < 2 * P; at++)
            store[at] = pattern(at);
        stored_length = 2 * P;
    }
    void TearDown() override
    {
        // Maps and descriptors go first, then the credentials the file may still hold. Only after
        // that can the count be expected back at 1.
        for (auto &m : maps)
            (void)sys_munmap(m.first, m.second);
        for (long fd : fds)
            (void)sys_close((unsigned)fd);
        if (file->u.file.ucreds == &opener)
            orv_sec_ucreds_drop(&file->u.file.ucreds);
        EXPECT_EQ(opener.refcnt.load(), 1u) << "a reference on the opener's credentials was kept";
        IoEngineTest::TearDown();
    }
    // Keeps the client's cached and storage lengths and the inode's size equal. A test that
    // changed just one would have the fault path and the attributes disagree about the end of the
    // file.
    void resize(orv_uint64_t length)
    {
        orv_mutex_lock(&file->attribs.lock);
        file->attribs.cached_length = file->attribs.storage_length = length;
        orv_mutex_unlock(&file->attribs.lock);
        i_size_write(inode(file), (loff_t)length);
    }
    /* An open file of the orvfs inode, as open leaves it. */
    long open_file(int flags)
    {
        // The names run f0, f1 and so on, giving each open its own dentry on the one inode.
        struct dentry *d = child(sb->s_root, ("f" + std::to_string(fds.size())).c_str(), inode(file));
        struct file *f = dentry_open(d, nullptr, flags, &current->cred);
        EXPECT_FALSE(IS_ERR(f));
        f->private_data = &priv;
        const int fd = get_unused_fd();
        fd_install((unsigned)fd, f);
        fds.push_back(fd);
        return fd;
    }
    unsigned long map(long fd, unsigned long prot, size_t len = 2 * P)
    {
        // A failure comes back as a negative errno, which the check for a positive address
        // catches.
        const long addr = sys_mmap(0, len, prot, MAP_SHARED, (unsigned long)fd, 0);
        EXPECT_GT(addr, 0) << addr;
        maps.push_back({(unsigned long)addr, len});
        return (unsigned long)addr;
    }
    void unmap(unsigned long addr)
    {
        for (auto it = maps.begin(); it != maps.end(); ++it)
            if (it->first == addr) {
                EXPECT_EQ(sys_munmap(addr, it->second), 0);
                // Forgotten here so that TearDown does not unmap the same range again. An address
                // that was not recorded is passed over silently.
                maps.erase(it);
                return;
            }
    }
    bool mapped_flag()
    {
        orv_spinlock_lock(&file->spinlock);
        const bool on = (file->sys_specific.flags & ORV_KERNEL_FS_CLIENT_SYS_MMAPPED) != 0;
        orv_spinlock_unlock(&file->spinlock);
        return on;
    }
};

TEST_F(FileMaps, AStoreToAPageACallbackInvalidatedReadsItAgainFirst)
{
    const unsigned long at = map(open_file(O_RDWR), PROT_READ | PROT_WRITE);
    orv_uint8_t b = 0;
    ASSERT_EQ(orv_sim_user_load(at + 5, &b, 1), 0);
    EXPECT_EQ(b, pattern(5));
    ASSERT_EQ(reads.size(), 1u) << "the fault read the file (with readahead)";
    /* Another client wrote the page; the callback's break left the mapped
     * page not up to date. */
    for (orv_uint64_t i = 0; i < P; i++)
        store[i] = (orv_uint8_t)(pattern(i) ^ 0xFF);
    // Comes with a page reference, given back by the put_page at the end.
    struct page *p = cached(0);
    ASSERT_NE(p, nullptr);
    // The page stays in the user's map. The load above did not make it writable, so the next store
    // still faults and has to notice the cleared flag.
    ClearPageUptodate(p);
    const orv_uint8_t x = 0x42;
    ASSERT_EQ(orv_sim_user_store(at + 10, &x, 1), 0);
    ASSERT_EQ(reads.size(), 2u) << "the page was read before it became writable";
    EXPECT_EQ(reads[1], (range{0, P}));
    EXPECT_TRUE(PageUptodate(p) && PageDirty(p));
    const auto *bytes = static_cast<const orv_uint8_t *>(page_address(p));
    // Byte 10 must be 0x42 and the others the inverted pattern. Had the page become writable
    // without a new read, the old pattern would remain and P - 1 bytes would count as bad.
    size_t bad = 0;
    for (orv_uint64_t i = 0; i < P; i++)
        bad += bytes[i] != (i == 10 ? x : (orv_uint8_t)(pattern(i) ^ 0xFF));
    EXPECT_EQ(bad, 0u);
    put_page(p);
}

TEST_F(FileMaps, MakingAPageWritableAnswersByItsStateAndPlace)
{
    const long fd = open_file(O_RDWR);
    struct file *f = fget((unsigned)fd);
    // The handler is called directly with a hand-built area and fault, because a store through a
    // map could not reach some of these states.
    struct vm_area_struct vma {};
    vma.vm_file = f;
    struct row {
        const char *what;
        orv_uint64_t index;
        bool uptodate;
        orv_status_t read_status;
        int want;
    };
    // The file is two pages long, so indexes 0 and 1 lie inside it and index 3 starts at 3 * P,
    // past the end. Index 1 serves two rows; the flag is set or cleared anew in each, so the
    // earlier read does not carry over.
    const row rows[] = {
        {"up to date inside the file", 0, true, 0, VM_FAULT_LOCKED},
        {"read first, then inside", 1, false, 0, VM_FAULT_LOCKED},
        {"a failed read", 1, false, 6705, VM_FAULT_SIGBUS},
        {"beyond a truncated end", 3, true, 0, VM_FAULT_NOPAGE},
    };
    for (const row &r : rows) {
        struct page *p = nullptr;
        orv_bool_t loaded;
        ASSERT_EQ(orv_kernel_fs_client_cache_data_lookup(file, r.index * P, 0, &p, &loaded), ORV_OK) << r.what;
        if (r.uptodate)
            SetPageUptodate(p);
        else
            ClearPageUptodate(p);
        // The lookup hands the page back locked, while the handler takes the lock itself and so
        // must be entered without it.
        unlock_page(p);
        read_status = r.read_status;
        struct vm_fault vmf {};
        vmf.page = p;
        vmf.pgoff = r.index;
        EXPECT_EQ(orv_kernel_fs_client_vm_area_page_mkwrite(&vma, &vmf), r.want) << r.what;
        // VM_FAULT_LOCKED promises the caller a locked page. With the other answers the lock must
        // have been released.
        EXPECT_EQ(PageLocked(p) != 0, r.want == VM_FAULT_LOCKED) << r.what;
        if (PageLocked(p))
            unlock_page(p);
        put_page(p);
    }
    /* A page truncated away meanwhile. */
    struct page *gone = alloc_page(GFP_KERNEL);
    struct vm_fault vmf {};
    // A fresh page belongs to no mapping, as a truncated one does. The offset is left at 0, inside
    // the file, so the refusal comes from the page and not from its place.
    vmf.page = gone;
    EXPECT_EQ(orv_kernel_fs_client_vm_area_page_mkwrite(&vma, &vmf), VM_FAULT_NOPAGE);
    EXPECT_FALSE(PageLocked(gone));
    put_page(gone);
    fput(f);
}

TEST_F(FileMaps, OnlyAMapOfAFileOpenForWritingLendsTheWriterCredentials)
{
    // The drop also clears the pointer, which lets the first writer's map fill it.
    orv_sec_ucreds_drop(&file->u.file.ucreds); /* no writer yet */
    (void)map(open_file(O_RDONLY), PROT_READ);
    EXPECT_EQ(file->u.file.ucreds, nullptr) << "a read-only open carries the pwrite bit yet writes nothing";
    EXPECT_EQ(opener.refcnt.load(), 1u);
    (void)map(open_file(O_RDWR), PROT_READ | PROT_WRITE);
    EXPECT_EQ(file->u.file.ucreds, &opener);
    // One reference is the fixture's and one the file's.
    EXPECT_EQ(opener.refcnt.load(), 2u);
    /* A second writer's map keeps the first credentials. */
    (void)map(open_file(O_RDWR), PROT_READ);
    EXPECT_EQ(opener.refcnt.load(), 2u);
}

TEST_F(FileMaps, TheLastUnmapClearsTheMappedFlagAndOneOfTwoKeepsIt)
{
    const long fd = open_file(O_RDWR);
    // Two maps of one descriptor, so the flag has to follow the number of maps and not the open
    // file.
    const unsigned long a = map(fd, PROT_READ), b = map(fd, PROT_READ);
    EXPECT_TRUE(mapped_flag());
    unmap(a);
    EXPECT_TRUE(mapped_flag()) << "one map remains";
    unmap(b);
    EXPECT_FALSE(mapped_flag());
}

TEST_F(FileMaps, TheMappingDumpLogsThePagesFromTheLengthOnAndAPartialLastPage)
{
    for (orv_uint64_t i = 0; i < 3; i++)
        cache_page(i * P, 1, false);
    struct row {
        orv_uint64_t length;
        size_t lines;
    };
    // Pages 0, 1 and 2 are cached. A length of P + 100 ends inside page 1, which is logged along
    // with page 2, giving two lines; 2 * P + 1 leaves just page 2, and 3 * P none.
    for (const row &r : {row{3 * P, 0}, row{8 * P, 0}, row{P, 2}, row{P + 100, 2}, row{2 * P + 1, 1}, row{0, 3}}) {
        orv_test_log_capture cap;
        orv_kernel_fs_client_print_mapping_pages(inode(file)->i_mapping, r.length);
        size_t lines = 0;
        for (const auto &e : cap.syslog())
            lines += e.text.find("orvfs: print_mapping_page: flags = ") != std::string::npos;
        EXPECT_EQ(lines, r.lines) << r.length;
    }
    truncate_inode_pages(inode(file)->i_mapping, 0);
    orv_test_log_capture cap;
    orv_kernel_fs_client_print_mapping_pages(inode(file)->i_mapping, 0);
    EXPECT_TRUE(cap.syslog().empty()) << "an empty mapping logs nothing";
}

} // namespace
