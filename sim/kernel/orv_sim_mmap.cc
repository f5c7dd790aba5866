/* The stand-in's memory maps (see orv_sim_pagemap.h): areas of files in
 * a task's address space, their page tables, faults, page_mkwrite and
 * unmapping. Mapped addresses are reserved numbers, not host memory: a
 * task reaches them through its loads and stores, the glue through
 * get_user_pages. */
#include <string.h>
#include <sys/mman.h>

#include <map>
#include <vector>

#include "sim/kernel/orv_sim_vfs_internal.h"

const struct vm_operations_struct generic_file_vm_ops = {
    .fault = filemap_fault,
};

/* The areas of one task, by start address. */
struct orv_sim_vmas {
    std::map<unsigned long, struct vm_area_struct *> areas;
};
/* A page mapped at an address of the area; written: stores reach it
 * without a fault while the page's write-protections stay as they were. */
struct orv_sim_ptes {
    struct pte {
        struct page *page;
        bool written;
        unsigned long wrprotects;
    };
    std::map<unsigned long, pte> at;
};

namespace {

constexpr unsigned long MAP_BASE = 0x7e0000000000ul;

/* Every file area, for unmap_mapping_range (mmap_sem taken after it is
 * let go). */
orv_sim_leaf_lock areas_lock;
std::multimap<struct address_space *, struct vm_area_struct *> &file_areas(void)
{
    static auto *v = new std::multimap<struct address_space *, struct vm_area_struct *>; /* never destroyed */
    return *v;
}

void drop_pte(struct vm_area_struct *, orv_sim_ptes::pte &pte)
{
    pte.page->mapcount--;
    put_page(pte.page);
}

void zap_range(struct vm_area_struct *vma, unsigned long start, unsigned long end)
{
    auto &at = vma->ptes->at;
    for (auto it = at.lower_bound(start); it != at.end() && it->first < end;) {
        drop_pte(vma, it->second);
        it = at.erase(it);
    }
}

void unlist(struct vm_area_struct *vma)
{
    if (vma->vm_file == nullptr)
        return;
    orv_sim_leaf_guard g(areas_lock);
    auto range = file_areas().equal_range(vma->vm_file->f_mapping);
    for (auto it = range.first; it != range.second; ++it) {
        if (it->second == vma) {
            file_areas().erase(it);
            break;
        }
    }
}

void list_area(struct vm_area_struct *vma)
{
    orv_sim_leaf_guard g(areas_lock);
    file_areas().emplace(vma->vm_file->f_mapping, vma);
}

/* An area's end: its pages, close, the file. mmap_sem held for writing. */
void remove_area(struct vm_area_struct *vma)
{
    unlist(vma);
    zap_range(vma, vma->vm_start, vma->vm_end);
    if (vma->vm_ops != nullptr && vma->vm_ops->close != nullptr)
        vma->vm_ops->close(vma);
    if (vma->vm_file != nullptr) {
        if (vma->vm_flags & VM_SHARED)
            vma->vm_file->f_mapping->i_mmap_count--;
        fput(vma->vm_file);
    }
    delete vma->ptes;
    delete vma;
}

struct vm_area_struct *find_vma(struct mm_struct *mm, unsigned long addr)
{
    auto &areas = mm->vmas->areas;
    auto it = areas.upper_bound(addr);
    if (it == areas.begin())
        return nullptr;
    --it;
    return addr < it->second->vm_end ? it->second : nullptr;
}

/* The page at addr, faulted in (for a store: made writable through
 * page_mkwrite and dirtied); 0 or the signal. mmap_sem held for reading. */
int fault_in(struct mm_struct *mm, unsigned long addr, bool write, struct page **out)
{
    struct vm_area_struct *vma = find_vma(mm, addr);
    if (vma == nullptr || (write && !(vma->vm_flags & VM_WRITE)) || (!write && !(vma->vm_flags & VM_READ)))
        return SIGSEGV;
    unsigned long page_addr = addr & PAGE_CACHE_MASK;
    struct vm_fault vmf = {};
    vmf.flags = write ? FAULT_FLAG_WRITE : 0;
    vmf.pgoff = vma->vm_pgoff + ((page_addr - vma->vm_start) >> PAGE_SHIFT);
    vmf.virtual_address = (void *)page_addr;
    auto &at = vma->ptes->at;
    auto it = at.find(page_addr);
    if (it == at.end()) {
        if (vma->vm_ops == nullptr || vma->vm_ops->fault == nullptr)
            return SIGBUS;
        int ret = vma->vm_ops->fault(vma, &vmf);
        if (ret & VM_FAULT_ERROR)
            return ret & VM_FAULT_OOM ? SIGKILL : SIGBUS;
        if (vmf.page == nullptr)
            return SIGBUS;
        if (ret & VM_FAULT_LOCKED)
            unlock_page(vmf.page);
        vmf.page->mapcount++;
        it = at.emplace(page_addr, orv_sim_ptes::pte{vmf.page, false, 0}).first;
    }
    struct page *page = it->second.page;
    if (write && !(vma->vm_flags & VM_SHARED) && page->mapping != nullptr) {
        /* a private map's first store: its own copy, the file untouched */
        struct page *copy = alloc_page(GFP_HIGHUSER);
        if (copy == nullptr)
            return SIGKILL;
        memcpy(page_address(copy), page_address(page), PAGE_SIZE);
        drop_pte(vma, it->second);
        copy->mapcount++;
        it->second = orv_sim_ptes::pte{copy, true, 0};
        page = copy;
    }
    if (write && (vma->vm_flags & VM_SHARED) &&
        (!it->second.written || it->second.wrprotects != page->wrprotects.load())) {
        vmf.page = page;
        if (vma->vm_ops->page_mkwrite != nullptr) {
            int ret = vma->vm_ops->page_mkwrite(vma, &vmf);
            if (ret & VM_FAULT_ERROR)
                return SIGBUS;
            if (ret & VM_FAULT_NOPAGE) { /* truncated meanwhile */
                drop_pte(vma, it->second);
                at.erase(it);
                return fault_in(mm, addr, write, out);
            }
            if (ret & VM_FAULT_LOCKED)
                unlock_page(page);
        }
        it->second.written = true;
        it->second.wrprotects = page->wrprotects.load();
        set_page_dirty(page);
    }
    *out = page;
    return 0;
}

/* Whether a store at addr may reach the page without a fault: its map
 * still writes it and no write-back cleaned it since (page locked). */
bool still_writable(struct mm_struct *mm, unsigned long addr, struct page *page)
{
    struct vm_area_struct *vma = find_vma(mm, addr);
    if (vma == nullptr)
        return false;
    auto it = vma->ptes->at.find(addr & PAGE_CACHE_MASK);
    return it != vma->ptes->at.end() && it->second.page == page && it->second.written &&
           it->second.wrprotects == page->wrprotects.load();
}

/* A load or store of len bytes at addr, page by page. A store to a file's
 * page is made under the page's lock, as the hardware's write to a page
 * whose mapping a write-back cleaned faults first: a write-back copies
 * either the bytes before it or after it, and cleans no page it missed. */
int access(unsigned long addr, void *buf, size_t len, bool write)
{
    struct mm_struct *mm = orv_sim_task_mm(current);
    down_read(&mm->mmap_sem);
    int sig = 0;
    size_t done = 0;
    while (done < len && sig == 0) {
        struct page *page = nullptr;
        sig = fault_in(mm, addr + done, write, &page);
        if (sig != 0)
            break;
        const bool file_store = write && page->mapping != nullptr;
        if (file_store) {
            lock_page(page);
            if (!still_writable(mm, addr + done, page)) {
                unlock_page(page);
                continue;
            }
        }
        size_t offset = (addr + done) & (PAGE_SIZE - 1), n = PAGE_SIZE - offset;
        if (n > len - done)
            n = len - done;
        char *kaddr = (char *)page_address(page) + offset;
        if (write)
            memcpy(kaddr, (const char *)buf + done, n);
        else
            memcpy((char *)buf + done, kaddr, n);
        if (file_store)
            unlock_page(page);
        done += n;
    }
    up_read(&mm->mmap_sem);
    return sig;
}

} // namespace

struct mm_struct *orv_sim_task_mm(struct task_struct *task)
{
    if (task->mm == nullptr) {
        auto *mm = new mm_struct();
        init_rwsem(&mm->mmap_sem);
        mm->vmas = new orv_sim_vmas();
        mm->next_addr = MAP_BASE;
        task->mm = mm;
    }
    return task->mm;
}

void orv_sim_exit_mm(struct task_struct *task)
{
    struct mm_struct *mm = task->mm;
    if (mm == nullptr)
        return;
    down_write(&mm->mmap_sem);
    for (auto &kv : mm->vmas->areas)
        remove_area(kv.second);
    mm->vmas->areas.clear();
    up_write(&mm->mmap_sem);
    delete mm->vmas;
    delete mm;
    task->mm = nullptr;
}

int mapping_mapped(struct address_space *mapping)
{
    orv_sim_leaf_guard g(areas_lock);
    return file_areas().count(mapping) != 0 ? 1 : 0;
}

int generic_file_mmap(struct file *file, struct vm_area_struct *vma)
{
    struct address_space *mapping = file->f_mapping;
    if (mapping->a_ops == nullptr || mapping->a_ops->readpage == nullptr)
        return -ENOEXEC;
    vma->vm_ops = &generic_file_vm_ops;
    return 0;
}

int filemap_fault(struct vm_area_struct *vma, struct vm_fault *vmf)
{
    struct file *file = vma->vm_file;
    struct address_space *mapping = file->f_mapping;
    struct inode *inode = mapping->host;
    unsigned long size = (unsigned long)((i_size_read(inode) + PAGE_SIZE - 1) >> PAGE_SHIFT);
    if (vmf->pgoff >= size)
        return VM_FAULT_SIGBUS;
    struct page *page = orv_sim_read_page(file, mapping, vmf->pgoff);
    if (IS_ERR(page))
        return PTR_ERR(page) == -ENOMEM ? VM_FAULT_OOM : VM_FAULT_SIGBUS;
    lock_page(page);
    /* a truncation may have come while it was read */
    size = (unsigned long)((i_size_read(inode) + PAGE_SIZE - 1) >> PAGE_SHIFT);
    if (page->mapping != mapping || vmf->pgoff >= size) {
        unlock_page(page);
        put_page(page);
        return VM_FAULT_SIGBUS;
    }
    vmf->page = page;
    return VM_FAULT_LOCKED;
}

void unmap_mapping_range(struct address_space *mapping, loff_t holebegin, loff_t holelen, int)
{
    unsigned long first = (unsigned long)(holebegin >> PAGE_SHIFT);
    unsigned long last = holelen == 0 ? ~0ul : (unsigned long)((holebegin + holelen - 1) >> PAGE_SHIFT);
    std::vector<struct vm_area_struct *> areas;
    {
        orv_sim_leaf_guard g(areas_lock);
        auto range = file_areas().equal_range(mapping);
        for (auto it = range.first; it != range.second; ++it)
            areas.push_back(it->second);
    }
    /* Each area's own map lock keeps it alive while its pages go. The
     * stand-in's tasks unmap only their own areas, so none goes meanwhile
     * but by its task, which holds mmap_sem for writing to do it. */
    for (struct vm_area_struct *vma : areas) {
        struct mm_struct *mm = vma->vm_mm;
        bool mine = mm == current->mm;
        if (!mine)
            down_read(&mm->mmap_sem);
        auto &at = vma->ptes->at;
        for (auto it = at.begin(); it != at.end();) {
            unsigned long pgoff = vma->vm_pgoff + ((it->first - vma->vm_start) >> PAGE_SHIFT);
            if (pgoff >= first && pgoff <= last) {
                drop_pte(vma, it->second);
                it = at.erase(it);
            } else {
                ++it;
            }
        }
        if (!mine)
            up_read(&mm->mmap_sem);
    }
}

int get_user_pages(struct task_struct *tsk, struct mm_struct *mm, unsigned long start, int nr_pages, int write,
                   int, struct page **pages, struct vm_area_struct **vmas)
{
    (void)tsk; /* the caller holds mm's mmap_sem for reading */
    int i;
    for (i = 0; i < nr_pages; i++) {
        unsigned long addr = (start & PAGE_CACHE_MASK) + (unsigned long)i * PAGE_SIZE;
        struct page *page = nullptr;
        if (find_vma(mm, addr) == nullptr) {
            /* user memory outside the stand-in's maps */
            if (orv_sim_user_page_pin(addr, write, &page) != 0)
                break;
            if (pages != nullptr)
                pages[i] = page;
            else
                put_page(page);
            if (vmas != nullptr)
                vmas[i] = nullptr;
            continue;
        }
        if (fault_in(mm, addr, write != 0, &page) != 0)
            break;
        if (pages != nullptr) {
            get_page(page);
            pages[i] = page;
        }
        if (vmas != nullptr)
            vmas[i] = find_vma(mm, addr);
    }
    return i == 0 && nr_pages != 0 ? -EFAULT : i;
}

long sys_mmap(unsigned long addr, unsigned long len, unsigned long prot, unsigned long flags, unsigned long fd,
              unsigned long pgoff)
{
    (void)addr; /* a hint only: the stand-in places every map itself */
    if (len == 0 || !(flags & (MAP_SHARED | MAP_PRIVATE)) || (flags & MAP_ANONYMOUS))
        return -EINVAL;
    len = (len + PAGE_SIZE - 1) & PAGE_CACHE_MASK;
    if (len == 0)
        return -ENOMEM;
    struct file *file = fget((unsigned)fd);
    if (file == nullptr)
        return -EBADF;
    long ret = 0;
    struct inode *inode = file->f_mapping->host;
    if (file->f_op == nullptr || file->f_op->mmap == nullptr)
        ret = -ENODEV;
    else if (!(file->f_mode & FMODE_READ))
        ret = -EACCES;
    else if ((flags & MAP_SHARED) && (prot & PROT_WRITE) && !(file->f_mode & FMODE_WRITE))
        ret = -EACCES;
    else if ((flags & MAP_SHARED) && (prot & PROT_WRITE) && IS_APPEND(inode))
        ret = -EACCES;
    if (ret != 0) {
        fput(file);
        return ret;
    }
    struct mm_struct *mm = orv_sim_task_mm(current);
    auto *vma = new vm_area_struct();
    vma->vm_mm = mm;
    vma->vm_flags = ((prot & PROT_READ) ? VM_READ : 0) | ((prot & PROT_WRITE) ? VM_WRITE : 0) |
                    ((prot & PROT_EXEC) ? VM_EXEC : 0) | VM_MAYREAD;
    if (flags & MAP_SHARED) {
        vma->vm_flags |= VM_SHARED | VM_MAYSHARE;
        if (file->f_mode & FMODE_WRITE)
            vma->vm_flags |= VM_MAYWRITE;
    } else {
        vma->vm_flags |= VM_MAYWRITE;
    }
    vma->vm_pgoff = pgoff;
    vma->vm_file = file; /* the reference moves in */
    vma->ptes = new orv_sim_ptes();
    down_write(&mm->mmap_sem);
    vma->vm_start = mm->next_addr;
    vma->vm_end = vma->vm_start + len;
    mm->next_addr = vma->vm_end + PAGE_SIZE; /* a guard page between maps */
    ret = file->f_op->mmap(file, vma);
    if (ret != 0) {
        up_write(&mm->mmap_sem);
        delete vma->ptes;
        delete vma;
        fput(file);
        return ret;
    }
    if (vma->vm_flags & VM_SHARED)
        file->f_mapping->i_mmap_count++;
    mm->vmas->areas[vma->vm_start] = vma;
    list_area(vma);
    up_write(&mm->mmap_sem);
    return (long)vma->vm_start;
}

long sys_munmap(unsigned long addr, size_t len)
{
    if ((addr & (PAGE_SIZE - 1)) != 0 || len == 0)
        return -EINVAL;
    unsigned long end = addr + ((len + PAGE_SIZE - 1) & PAGE_CACHE_MASK);
    struct mm_struct *mm = orv_sim_task_mm(current);
    down_write(&mm->mmap_sem);
    auto &areas = mm->vmas->areas;
    std::vector<struct vm_area_struct *> hit;
    for (auto &kv : areas)
        if (kv.second->vm_start < end && kv.second->vm_end > addr)
            hit.push_back(kv.second);
    for (struct vm_area_struct *vma : hit) {
        areas.erase(vma->vm_start);
        if (addr <= vma->vm_start && end >= vma->vm_end) {
            remove_area(vma);
            continue;
        }
        if (addr > vma->vm_start && end < vma->vm_end) {
            /* a hole in the middle: the tail becomes an area of its own */
            auto *tail = new vm_area_struct(*vma);
            tail->ptes = new orv_sim_ptes();
            tail->vm_start = end;
            tail->vm_pgoff = vma->vm_pgoff + ((end - vma->vm_start) >> PAGE_SHIFT);
            auto &at = vma->ptes->at;
            for (auto it = at.lower_bound(end); it != at.end();) {
                tail->ptes->at.emplace(it->first, it->second);
                it = at.erase(it);
            }
            tail->vm_file->f_count++;
            if (tail->vm_flags & VM_SHARED)
                tail->vm_file->f_mapping->i_mmap_count++;
            if (tail->vm_ops != nullptr && tail->vm_ops->open != nullptr)
                tail->vm_ops->open(tail);
            areas[tail->vm_start] = tail;
            list_area(tail);
        }
        unsigned long cut_start = addr > vma->vm_start ? addr : vma->vm_start;
        unsigned long cut_end = end < vma->vm_end ? end : vma->vm_end;
        zap_range(vma, cut_start, cut_end);
        if (cut_start == vma->vm_start) {
            vma->vm_pgoff += (cut_end - vma->vm_start) >> PAGE_SHIFT;
            vma->vm_start = cut_end;
        } else {
            vma->vm_end = cut_start;
        }
        areas[vma->vm_start] = vma;
    }
    up_write(&mm->mmap_sem);
    return 0;
}

int orv_sim_user_load(unsigned long addr, void *buf, size_t len) { return access(addr, buf, len, false); }

int orv_sim_user_store(unsigned long addr, const void *buf, size_t len)
{
    return access(addr, (void *)buf, len, true);
}
