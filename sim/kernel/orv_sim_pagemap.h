/*
 * The kernel stand-in's page cache, backing devices and write-back: what
 * a file system's address-space operations are called with and what they
 * call, with the kernel's page states.
 *
 * - A page-cache page is in one address space at one index, holds a
 *   reference for the cache, and moves through the kernel's states:
 *   locked while it is read or its state changes, uptodate once read,
 *   dirty until clear_page_dirty_for_io hands it to writepage, writeback
 *   until end_page_writeback. The tree keeps the DIRTY and WRITEBACK tags
 *   beside each page, under the mapping's tree lock.
 * - Reads and writes of a regular file (generic_file_read and
 *   generic_file_write) go through the cache: readpages (or readpage)
 *   fill missing pages with readahead sized by the backing device;
 *   write_begin and write_end change them.
 * - Write-back (sync_inode, the kupdate flusher and the reclaim pass)
 *   writes each dirty page through writepages or writepage once per pass;
 *   a WB_SYNC_ALL pass waits for pages already under write-back first.
 */
#pragma once

#ifndef __GFP_HIGHMEM
#define __GFP_HIGHMEM 0x02u
#endif
#define __GFP_BITS_MASK 0xfffffu
#define GFP_HIGHUSER (GFP_KERNEL | __GFP_HIGHMEM)
#define AS_EIO 24
#define AS_ENOSPC 25

#define PG_error 1
#define PG_referenced 2
#define PG_uptodate 3
#define PG_dirty 4
#define PG_lru 5
#define PG_private 11
#define PG_writeback 13
#define PG_orv_sim_cache 30 /* a page the page allocator made */
#define PG_orv_sim_user 29  /* a page over a test's user memory: its bytes are the test's */

#define PAGE_CACHE_SIZE PAGE_SIZE
#define PAGE_CACHE_SHIFT PAGE_SHIFT
#define PAGE_CACHE_MASK (~(PAGE_SIZE - 1))

#define PAGECACHE_TAG_DIRTY 0
#define PAGECACHE_TAG_WRITEBACK 1

/* ---- pages ------------------------------------------------------------------------ */

#define ORV_SIM_PAGE_FLAG(name, bit)                                                                   \
    static inline int Page##name(struct page *p) { return (int)((p->flags.load() >> (bit)) & 1); }    \
    static inline void SetPage##name(struct page *p) { p->flags.fetch_or(1ul << (bit)); }              \
    static inline void ClearPage##name(struct page *p) { p->flags.fetch_and(~(1ul << (bit))); }        \
    static inline int TestClearPage##name(struct page *p)                                            \
    {                                                                                                \
        return (int)((p->flags.fetch_and(~(1ul << (bit))) >> (bit)) & 1);                            \
    }                                                                                                \
    static inline int TestSetPage##name(struct page *p)                                              \
    {                                                                                                \
        return (int)((p->flags.fetch_or(1ul << (bit)) >> (bit)) & 1);                                \
    }
ORV_SIM_PAGE_FLAG(Error, PG_error)
ORV_SIM_PAGE_FLAG(Referenced, PG_referenced)
ORV_SIM_PAGE_FLAG(Uptodate, PG_uptodate)
ORV_SIM_PAGE_FLAG(Dirty, PG_dirty)
ORV_SIM_PAGE_FLAG(Private, PG_private)
ORV_SIM_PAGE_FLAG(Writeback, PG_writeback)
#undef ORV_SIM_PAGE_FLAG
static inline unsigned long page_private(struct page *p) { return p->private_; }
static inline void set_page_private(struct page *p, unsigned long v) { p->private_ = v; }
static inline int page_mapped(struct page *p) { return p->mapcount.load() > 0; }

/* A new page (one reference, zero-filled bytes), or null when the page
 * allocator's failures are injected. Its last put_page frees it. */
struct page *alloc_page(gfp_t gfp);
struct page *__page_cache_alloc(gfp_t gfp);
void __free_page(struct page *page);
static inline void *page_address(struct page *page) { return page->virtual_; }
static inline void *kmap(struct page *page) { return page->virtual_; }
static inline void kunmap(struct page *) {}
static inline void *kmap_atomic(struct page *page) { return page->virtual_; }
static inline void kunmap_atomic(void *) {}
static inline void page_cache_get(struct page *page) { get_page(page); }
static inline void page_cache_release(struct page *page) { put_page(page); }
/* Stops the run when the caller may not sleep (interrupts off, atomic). */
void orv_sim_might_sleep(const char *what);
/* Wakes the page waiters (unlock_page calls it). */
void orv_sim_page_wake(void);
/* Sleeps until the page is unlocked and takes its lock. */
void lock_page(struct page *page);
void wait_on_page_locked(struct page *page);
void wait_on_page_writeback(struct page *page);
void set_page_writeback(struct page *page);
/* Ends write-back: tag cleared, waiters woken. */
void end_page_writeback(struct page *page);

/* ---- address spaces ----------------------------------------------------------------- */

struct pagevec;
struct device;
struct kiocb;
struct iovec;
struct address_space_operations {
    int (*writepage)(struct page *page, struct writeback_control *wbc) = nullptr;
    int (*readpage)(struct file *, struct page *) = nullptr;
    int (*writepages)(struct address_space *, struct writeback_control *) = nullptr;
    int (*set_page_dirty)(struct page *page) = nullptr;
    int (*readpages)(struct file *filp, struct address_space *mapping, struct list_head *pages,
                     unsigned nr_pages) = nullptr;
    int (*write_begin)(struct file *, struct address_space *mapping, loff_t pos, unsigned len, unsigned flags,
                       struct page **pagep, void **fsdata) = nullptr;
    int (*write_end)(struct file *, struct address_space *mapping, loff_t pos, unsigned len, unsigned copied,
                     struct page *page, void *fsdata) = nullptr;
    void (*invalidatepage)(struct page *, unsigned long offset) = nullptr;
    int (*releasepage)(struct page *, gfp_t) = nullptr;
    int (*launder_page)(struct page *) = nullptr;
    ssize_t (*direct_IO)(int rw, struct kiocb *iocb, const struct iovec *iov, loff_t offset,
                         unsigned long nr_segs) = nullptr;
};

static inline gfp_t mapping_gfp_mask(struct address_space *mapping)
{
    return (gfp_t)(mapping->flags.load() & __GFP_BITS_MASK);
}
static inline void mapping_set_gfp_mask(struct address_space *m, gfp_t mask)
{
    m->flags.store((m->flags.load() & ~(unsigned long)__GFP_BITS_MASK) | mask);
}
/* An error a write-back met (AS_EIO, AS_ENOSPC), reported once. */
void mapping_set_error(struct address_space *mapping, int error);
int orv_sim_mapping_take_error(struct address_space *mapping);

/* The page at index with a reference, or null. */
struct page *find_get_page(struct address_space *mapping, unsigned long index);
/* find_get_page, then locked (a page truncated meanwhile is looked up
 * again). */
struct page *find_lock_page(struct address_space *mapping, unsigned long index);
/* The locked page at index, made and added when missing; null when out of
 * memory. */
struct page *find_or_create_page(struct address_space *mapping, unsigned long index, gfp_t gfp);
struct page *grab_cache_page(struct address_space *mapping, unsigned long index);
/* As find_or_create_page, but null at once when the page is locked. */
struct page *grab_cache_page_nowait(struct address_space *mapping, unsigned long index);
/* Adds a new page at index, locked, with the cache's reference; -EEXIST
 * when the index has one. */
int add_to_page_cache_lru(struct page *page, struct address_space *mapping, unsigned long index, gfp_t gfp);
int add_to_page_cache(struct page *page, struct address_space *mapping, unsigned long index, gfp_t gfp);
/* Takes a locked page out of its mapping (the caller drops the cache's
 * reference). */
void remove_from_page_cache(struct page *page);
/* Up to nr_pages pages from index start on, with references; the count. */
unsigned find_get_pages(struct address_space *mapping, unsigned long start, unsigned nr_pages, struct page **pages);
unsigned find_get_pages_tag(struct address_space *mapping, unsigned long *index, int tag, unsigned nr_pages,
                            struct page **pages);
int mapping_tagged(struct address_space *mapping, int tag);

#define PAGEVEC_SIZE 14
struct pagevec {
    unsigned nr;
    unsigned cold;
    struct page *pages[PAGEVEC_SIZE];
};
static inline void pagevec_init(struct pagevec *pvec, int cold)
{
    pvec->nr = 0;
    pvec->cold = (unsigned)cold;
}
static inline unsigned pagevec_count(struct pagevec *pvec) { return pvec->nr; }
unsigned pagevec_lookup(struct pagevec *pvec, struct address_space *mapping, unsigned long start, unsigned nr_pages);
unsigned pagevec_lookup_tag(struct pagevec *pvec, struct address_space *mapping, unsigned long *index, int tag,
                            unsigned nr_pages);
/* Drops every page's reference. */
void pagevec_release(struct pagevec *pvec);

/* Marks the page dirty (a_ops->set_page_dirty when set): the DIRTY tag
 * and I_DIRTY_PAGES on the inode; 1 when it was clean. */
int set_page_dirty(struct page *page);
int __set_page_dirty_nobuffers(struct page *page);
/* Before writepage (page locked): 1 and the page clean when it was dirty. */
int clear_page_dirty_for_io(struct page *page);
/* Drops the pages from lstart on (a partial page's tail is zeroed),
 * waiting for locked pages and pages under write-back. */
void truncate_inode_pages_range(struct address_space *mapping, loff_t lstart, loff_t lend);
/* Drops the clean, unlocked, unmapped pages from start to end; the count. */
unsigned long invalidate_mapping_pages(struct address_space *mapping, unsigned long start, unsigned long end);
/* What writing 1 to /proc/sys/vm/drop_caches does: the clean, unlocked,
 * unmapped pages of every inode of every mounted super block dropped
 * (invalidate_mapping_pages); the count. */
unsigned long orv_sim_drop_page_caches(void);
/* Drops every page it can (dirty ones are laundered first); -EBUSY when
 * one stayed. */
int invalidate_inode_pages2(struct address_space *mapping);
/* For a file system's readpages: each page of the list is added to the
 * mapping and handed to filler (which unlocks it); pages that could not
 * be added are released. */
int read_cache_pages(struct address_space *mapping, struct list_head *pages,
                     int (*filler)(void *, struct page *), void *data);
/* The page at index read through readpage, uptodate, with a reference;
 * or an error pointer. */
struct page *read_cache_page(struct address_space *mapping, unsigned long index,
                             int (*filler)(void *, struct page *), void *data);
/* Links each page of a page list (pages are listed through a stand-in
 * link) into the list head. */
void orv_sim_page_list_add(struct page *page, struct list_head *pages);
struct page *orv_sim_page_list_first(struct list_head *pages);
void orv_sim_page_list_del(struct page *page);

/* Reads and writes through the page cache for a file system's
 * file_operations (readahead through readpages or readpage). */
ssize_t generic_file_read(struct file *filp, char *buf, size_t count, loff_t *ppos);
ssize_t generic_file_write(struct file *filp, const char *buf, size_t count, loff_t *ppos);
int simple_write_begin(struct file *file, struct address_space *mapping, loff_t pos, unsigned len, unsigned flags,
                       struct page **pagep, void **fsdata);
int simple_write_end(struct file *file, struct address_space *mapping, loff_t pos, unsigned len, unsigned copied,
                     struct page *page, void *fsdata);
/* Writes the file's dirty pages and waits (vfs_fsync's data part). */
int filemap_write_and_wait(struct address_space *mapping);
int filemap_fdatawrite(struct address_space *mapping);
int filemap_fdatawait(struct address_space *mapping);
void orv_sim_mapping_destroy(struct address_space *mapping);

/* ---- backing devices ---------------------------------------------------------------- */

#define VM_MAX_READAHEAD 128 /* KiB */
#define BDI_CAP_NO_ACCT_DIRTY 0x1
#define BDI_CAP_NO_WRITEBACK 0x2
#define BDI_CAP_MAP_COPY 0x4
#define BDI_CAP_NO_ACCT_WB 0x80
struct backing_dev_info {
    unsigned long ra_pages; /* readahead, in pages */
    unsigned long state;
    unsigned int capabilities;
    const char *name;
    int registered;
    char dev_name[32];
};
extern struct backing_dev_info default_backing_dev_info;
/* 0, or the error injected (orv_sim_mm.bdi_init_fail). */
int bdi_init(struct backing_dev_info *bdi);
void bdi_destroy(struct backing_dev_info *bdi);
/* Registers it under the formatted name: 0, -EBUSY for a name in use, or
 * the error injected. */
int bdi_register(struct backing_dev_info *bdi, struct device *parent, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));
void bdi_unregister(struct backing_dev_info *bdi);
/* Whether a backing device of that name is registered (for tests). */
bool orv_sim_bdi_registered(const char *name);

/* ---- write-back ---------------------------------------------------------------------- */

/* writepages, or writepage for each dirty page. */
int do_writepages(struct address_space *mapping, struct writeback_control *wbc);
int generic_writepages(struct address_space *mapping, struct writeback_control *wbc);
typedef int (*writepage_t)(struct page *page, struct writeback_control *wbc, void *data);
int write_cache_pages(struct address_space *mapping, struct writeback_control *wbc, writepage_t writepage,
                      void *data);
/* The block-less form: each dirty page through the mapping's writepage. */
int mpage_writepages(struct address_space *mapping, struct writeback_control *wbc, void *get_block);
/* Records the call (orv_sim_mm.balance_calls): the stand-in throttles no
 * writer. */
void balance_dirty_pages_ratelimited(struct address_space *mapping);
/* The kupdate flusher's pass: every inode dirtied at least
 * dirty_expire_centisecs ago is written (for_kupdate, WB_SYNC_NONE). The
 * count of inodes written. */
int orv_sim_writeback_kupdate(void);
/* The reclaim pass of the current task under PF_MEMALLOC: dirty pages
 * of mappings go to writepage with for_reclaim, clean unlocked unmapped
 * ones are freed, up to nr; the pages freed. */
unsigned long orv_sim_shrink_page_cache(unsigned long nr);

/* ---- knobs and records ---------------------------------------------------------------- */

struct orv_sim_mm_knobs {
    /* Failures: n > 0 fails the next n calls, -1 every call. */
    std::atomic<int> page_alloc_fail;
    /* The next bdi_init or bdi_register answers this (0: none). */
    std::atomic<int> bdi_init_fail, bdi_register_fail;
    std::atomic<unsigned> balance_calls;
    std::atomic<unsigned> dirty_expire_centisecs; /* 3000 when 0 */
    std::atomic<long> live_pages;
    /* si_meminfo's free RAM and high memory, in pages (0: the host's). */
    std::atomic<unsigned long> freeram_pages, totalhigh_pages, freehigh_pages;
};
extern orv_sim_mm_knobs orv_sim_mm;

/* ---- memory maps ----------------------------------------------------------------------- */

/* A task's memory maps: areas of files at addresses no user copy reaches
 * (copy_to_user and copy_from_user answer a fault there); tasks load and
 * store through orv_sim_user_load and orv_sim_user_store, which fault
 * the file's pages in as the kernel's page-fault handler does. */
#define VM_READ 0x1ul
#define VM_WRITE 0x2ul
#define VM_EXEC 0x4ul
#define VM_SHARED 0x8ul
#define VM_MAYREAD 0x10ul
#define VM_MAYWRITE 0x20ul
#define VM_MAYSHARE 0x80ul
#define VM_FAULT_OOM 0x0001
#define VM_FAULT_SIGBUS 0x0002
#define VM_FAULT_NOPAGE 0x0100
#define VM_FAULT_LOCKED 0x0200
#define VM_FAULT_ERROR (VM_FAULT_OOM | VM_FAULT_SIGBUS)
#define FAULT_FLAG_WRITE 0x01

struct vm_area_struct;
struct vm_fault {
    unsigned int flags;
    unsigned long pgoff;
    void *virtual_address;
    struct page *page; /* fault's answer, with a reference */
};
struct vm_operations_struct {
    void (*open)(struct vm_area_struct *area) = nullptr;
    void (*close)(struct vm_area_struct *area) = nullptr;
    int (*fault)(struct vm_area_struct *vma, struct vm_fault *vmf) = nullptr;
    /* A shared page about to become writable (locked or not); 0, or
     * VM_FAULT_* bits. */
    int (*page_mkwrite)(struct vm_area_struct *vma, struct vm_fault *vmf) = nullptr;
};
struct orv_sim_ptes;
struct vm_area_struct {
    struct mm_struct *vm_mm;
    unsigned long vm_start, vm_end; /* [start, end) */
    unsigned long vm_flags;
    unsigned long vm_pgoff; /* the file's page at vm_start */
    struct file *vm_file;
    const struct vm_operations_struct *vm_ops;
    void *vm_private_data;
    struct orv_sim_ptes *ptes; /* the pages mapped, by address */
};
struct mm_struct {
    struct rw_semaphore mmap_sem;
    struct orv_sim_vmas *vmas;
    unsigned long next_addr;
};
extern const struct vm_operations_struct generic_file_vm_ops;
/* file_operations.mmap's common form: generic_file_vm_ops, -ENOEXEC
 * without readpage. */
int generic_file_mmap(struct file *file, struct vm_area_struct *vma);
/* The page of vmf->pgoff, read when needed, locked (VM_FAULT_LOCKED); or
 * VM_FAULT_SIGBUS beyond the file's end or when it cannot be read. */
int filemap_fault(struct vm_area_struct *vma, struct vm_fault *vmf);
/* Whether any map (shared or private) of the file remains; an area going
 * away no longer counts when its close runs. */
int mapping_mapped(struct address_space *mapping);
/* Drops the mapped pages of the file's range from every map (holelen 0:
 * to the end). */
void unmap_mapping_range(struct address_space *mapping, loff_t holebegin, loff_t holelen, int even_cows);
/* Faults the pages of [start, start + nr_pages pages) in (for writing when
 * write) and returns them with references; the count, or -EFAULT. */
int get_user_pages(struct task_struct *tsk, struct mm_struct *mm, unsigned long start, int nr_pages, int write,
                   int force, struct page **pages, struct vm_area_struct **vmas);
/* The task's maps, made at its first use. */
struct mm_struct *orv_sim_task_mm(struct task_struct *task);
/* Unmaps everything at the task's end. */
void orv_sim_exit_mm(struct task_struct *task);
/* As the kernel's: the map's address, or -errno. */
long sys_mmap(unsigned long addr, unsigned long len, unsigned long prot, unsigned long flags, unsigned long fd,
              unsigned long pgoff);
long sys_munmap(unsigned long addr, size_t len);
/* A load or store of the current task at a mapped address: 0, or the
 * signal the task would get (SIGSEGV outside a map or against its
 * protection, SIGBUS beyond the file's end). */
int orv_sim_user_load(unsigned long addr, void *buf, size_t len);
int orv_sim_user_store(unsigned long addr, const void *buf, size_t len);
