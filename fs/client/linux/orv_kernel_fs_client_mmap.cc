/* Memory maps of regular files: mmap, the fault that refreshes the
 * attributes first, page_mkwrite, the area's close and the mapping dump
 * (see orv_kernel_fs_client_page_aops.h). The mapped flag is changed under
 * the orvnode spin lock. */
#include "common/orv_log.h"
#include "common/orv_opstat.h"
#include "fs/client/linux/orv_kernel_fs_client_orvnode.h"
#include "fs/client/linux/orv_kernel_fs_client_page_aops.h"
#include "fs/client/orv_fs_client_errno.h"
#include "fs/client/orv_fs_client_exception.h"
#include "fs/client/orv_fs_client_llapi_attrib_acquire.h"
#include "fs/client/orv_fs_client_llapi_lock.h"
#include "fs/client/orv_fs_client_stats.h"
#include "fs/client/orv_fs_client_trace.h"
#include "sec/ucreds/orv_sec_ucreds.h"

namespace {

using node_t = orv_fs_client_cache_orvnode_t;

// Goes through f_mapping and not the file's own inode, so the node found is the one whose pages
// are mapped.
node_t *node_of_file(struct file *file) { return orv_kernel_fs_client_orvnode_of(file->f_mapping->host); }

void mmap_trace(orv_uint32_t msg, node_t *node, orv_uint64_t a, orv_uint64_t b)
{
    ORV_FS_CLIENT_TRACE(ORV_FS_CLIENT_TRACE_SET_GENERAL,
                        orv_fs_client_trace_insert__type_data_64_impl(msg, &node->obj_id, a, b));
}

void exception(orv_status_t status)
{
    orv_int32_t rollback = -ORV_FS_CLIENT_EXCEPTION_REPORT;
    orv_fs_client_exception(status, 0, &rollback);
}

// The counters are shared by all callers, hence the lock. Every return path of the mmap handler
// ends its timer here exactly once.
void end_op(orv_timer_cc64_t *timer, bool ok)
{
    orv_spinlock_lock(&orv_fs_client_opstats_syscall_lock);
    orv_opstat_end_op(timer, &orv_fs_client_opstats_syscall.mmap, ok ? ORV_TRUE : ORV_FALSE);
    orv_spinlock_unlock(&orv_fs_client_opstats_syscall_lock);
}

void log_page(struct page *page)
{
    orv_log(ORV_LOG_WARNING, ORV_LOG_NONE, "orvfs: print_mapping_page: flags = ~lu, count = %d, mapping = ~p\n",
            (unsigned long)page->flags.load(), page_count(page), static_cast<void *>(page->mapping));
}

/* Makes the inode's size current before the kernel's fault reads it; its
 * failures are only reported. */
void refresh_attributes(node_t *node)
{
    orv_fs_client_packed_args_t *pa = _orv_fs_client_packed_args_get(ORV_FS_CLIENT_OP__ATTRIB__GET, 0);
    if (pa == nullptr) {
        exception(ORV_E_NOMEM);
        return;
    }
    pa->common.orvnodes[0] = node;
    orv_fs_client_sys_eintr_fill(&pa->eintr);
    // A fault runs in the task that touched the page, so the credentials are that task's and not
    // those of the open file. The reference obtained is dropped at the end.
    orv_status_t rc = orv_sec_ucreds_lookup_core(nullptr, ORV_SEC_UCREDS_KIND_TASK, 0, &pa->ucreds);
    if (rc == ORV_OK) {
        pa->op_word0 = 0;
        pa->offset = 0;
        // The range spans the whole file, from 0 to the largest signed 64-bit offset.
        pa->length = 0x7fffffffffffffffull;
        pa->coherent_req.type = ORV_FS_CLIENT_COHERENT_CB | ORV_FS_CLIENT_COHERENT_ATTRS;
        rc = orv_kernel_fs_client_page_aops_coherent_get(pa, 0, nullptr, nullptr, nullptr);
    }
    if (rc == ORV_OK) {
        // Zeroed arguments request no output. The acquire is made for its effect on the cached
        // attributes, which is why it is released straight away.
        memset(orv_fs_client_llapi_getattr(pa), 0, sizeof(orv_fs_client_llapi_getattr_t));
        rc = orv_fs_client_llapi_attrib_acquire(pa, 0, nullptr);
        if (rc == ORV_OK)
            orv_fs_client_llapi_attrib_release(node);
    }
    if (rc != ORV_OK)
        exception(rc);
    // Tests the pointer and not the status, since a failure after the lookup still leaves a
    // reference to drop.
    if (pa->ucreds != nullptr)
        orv_sec_ucreds_drop(&pa->ucreds);
    orv_fs_client_packed_args_put(pa);
}

} // namespace

// Installed on each area by the mmap handler below, replacing the generic operations, so that
// faults refresh the attributes and the last close clears the mapped flag.
const struct vm_operations_struct orv_kernel_fs_client_vm_ops = [] {
    struct vm_operations_struct ops;
    ops.close = orv_kernel_fs_client_vm_area_close;
    ops.fault = orv_kernel_fs_client_vm_area_fault;
    ops.page_mkwrite = orv_kernel_fs_client_vm_area_page_mkwrite;
    return ops;
}();

int orv_kernel_fs_client_file_fops_mmap(struct file *file, struct vm_area_struct *vma)
{
    node_t *node = node_of_file(file);
    orv_timer_cc64_t timer;
    orv_opstat_begin_op(&timer, &orv_fs_client_opstats_syscall.mmap);
    mmap_trace(ORV_FS_CLIENT_TRACE_MSG_LINUX_SYSCALL__MMAP__START, node, vma->vm_start, vma->vm_end);
    // A node with a recorded error is refused before credentials, area or flags are touched.
    orv_status_t rc = orv_fs_client_llapi_lock_check_error(node);
    if (rc != ORV_OK) {
        end_op(&timer, false);
        return -orv_sys_fs_client_errno_convert_rc(rc, ORV_FILE_LINE);
    }
    /* Only an open for writing lends its credentials to later
     * write-back: every open carries the pwrite bit, so that one says
     * nothing. */
    orv_sec_ucreds_t *ucreds = orv_kernel_fs_client_file_ucreds(file);
    if ((file->f_mode & FMODE_WRITE) && ucreds != nullptr) {
        // The node needs a reference of its own because it may outlive this open file. It is taken
        // before the spin lock.
        orv_sec_ucreds_take(ucreds);
        orv_spinlock_lock(&node->spinlock);
        // The first writer's credentials stay. If they are stored, the reference passes to the
        // node and the local pointer is cleared; otherwise the extra reference is dropped once the
        // lock is released.
        if (node->u.file.ucreds == nullptr) {
            node->u.file.ucreds = ucreds;
            ucreds = nullptr;
        }
        orv_spinlock_unlock(&node->spinlock);
        if (ucreds != nullptr)
            orv_sec_ucreds_drop(&ucreds);
    }
    // generic_file_mmap installs its own vm_ops, so this file's table has to be assigned after it.
    const int err = generic_file_mmap(file, vma);
    if (err != 0) {
        // The kernel reports a negative errno and the conversion takes a positive one. The caller
        // still gets the original value.
        exception(orv_sys_fs_client_errno_convert_errno(-err, ORV_FILE_LINE));
        end_op(&timer, false);
        return err;
    }
    vma->vm_ops = &orv_kernel_fs_client_vm_ops;
    orv_spinlock_lock(&node->spinlock);
    // Set only once the mapping has succeeded. The close handler clears it when the last area
    // goes.
    node->sys_specific.flags |= ORV_KERNEL_FS_CLIENT_SYS_MMAPPED;
    orv_spinlock_unlock(&node->spinlock);
    end_op(&timer, true);
    mmap_trace(ORV_FS_CLIENT_TRACE_MSG_LINUX_SYSCALL__MMAP__STOP, node, vma->vm_start, vma->vm_end);
    return 0;
}

int orv_kernel_fs_client_vm_area_fault(struct vm_area_struct *vma, struct vm_fault *vmf)
{
    node_t *node = node_of_file(vma->vm_file);
    struct inode *inode = vma->vm_file->f_mapping->host;
    mmap_trace(ORV_FS_CLIENT_TRACE_MSG_LINUX_INODE__FAULT, node, vmf->pgoff,
               (orv_uint64_t)((i_size_read(inode) + 4095) >> 12));
    // filemap_fault compares the page offset with the inode's size. With a stale size, a page
    // added by another node would look like one past the end and raise SIGBUS. A failed refresh
    // does not stop the fault, which then uses the size at hand.
    refresh_attributes(node);
    return filemap_fault(vma, vmf);
}

int orv_kernel_fs_client_vm_area_page_mkwrite(struct vm_area_struct *vma, struct vm_fault *vmf)
{
    struct page *page = vmf->page;
    struct address_space *mapping = vma->vm_file->f_mapping;
    struct inode *inode = mapping->host;
    cond_resched();
    // The page lock keeps the page from being truncated or invalidated while it is checked.
    // VM_FAULT_LOCKED returns with the lock still held, as the kernel expects.
    lock_page(page);
    // Truncation detaches a page from its mapping, so the page handed in may no longer belong to
    // this file. The answer holds only while the page is locked and is asked again after each
    // relock.
    const auto inside = [&] {
        return page->mapping == mapping && (loff_t)page->index * 4096 <= i_size_read(inode);
    };
    if (inside()) {
        if (PageUptodate(page))
            return VM_FAULT_LOCKED;
        /* Invalidated meanwhile (a callback): read it before it is
         * written through the map. */
        ClearPageError(page);
        // readpage is entered with the page locked and unlocks it when the read ends. Locking it
        // again therefore waits for the read, and PageUptodate then tells whether it worked.
        const int err = mapping->a_ops->readpage(vma->vm_file, page);
        cond_resched();
        lock_page(page);
        if (err != 0 || !PageUptodate(page)) {
            unlock_page(page);
            return VM_FAULT_SIGBUS;
        }
        if (inside())
            return VM_FAULT_LOCKED;
    }
    // The page left the file while it was unlocked. VM_FAULT_NOPAGE makes the task retry its
    // access, which faults again and finds the current page.
    unlock_page(page);
    return VM_FAULT_NOPAGE;
}

void orv_kernel_fs_client_vm_area_close(struct vm_area_struct *vma)
{
    struct address_space *mapping = vma->vm_file->f_mapping;
    node_t *node = node_of_file(vma->vm_file);
    mmap_trace(ORV_FS_CLIENT_TRACE_MSG_LINUX_VMA__CLOSE__START, node, vma->vm_flags, node->sys_specific.flags);
    // Other areas may still map the file, so the flag is cleared only when none is left.
    if (!mapping_mapped(mapping)) {
        orv_spinlock_lock(&node->spinlock);
        node->sys_specific.flags &= ~ORV_KERNEL_FS_CLIENT_SYS_MMAPPED;
        orv_spinlock_unlock(&node->spinlock);
    }
    mmap_trace(ORV_FS_CLIENT_TRACE_MSG_LINUX_VMA__CLOSE__STOP, node, vma->vm_flags, node->sys_specific.flags);
}

void orv_kernel_fs_client_print_mapping_pages(struct address_space *mapping, orv_uint64_t length)
{
    if (mapping->nrpages == 0)
        return;
    // Number of pages that cover length, and also the index of the first page wholly beyond it.
    // For 5000 bytes n is 2, so the dump starts at index 2.
    const unsigned long n = (unsigned long)((length + 4095) / 4096);
    struct pagevec pvec;
    pagevec_init(&pvec, 0);
    unsigned long next = n;
    while (pagevec_lookup(&pvec, mapping, next, PAGEVEC_SIZE) != 0) {
        for (unsigned i = 0; i < pvec.nr; i++) {
            log_page(pvec.pages[i]);
            // Moves the start past the highest index seen, so the next lookup returns new pages
            // and the loop ends when none remain.
            if (pvec.pages[i]->index + 1 > next)
                next = pvec.pages[i]->index + 1;
        }
        // The lookup took a reference on each page it returned; they are dropped before the vector
        // is filled again.
        pagevec_release(&pvec);
    }
    // The last covered page also holds bytes beyond length when length is not a multiple of 4096.
    // For 5000 bytes that is page 1, which the loop above did not log.
    if (length % 4096 != 0 && n > 0) {
        // Returns the page both locked and referenced, so both are undone after logging. Null
        // means that the page is not cached.
        struct page *page = find_lock_page(mapping, n - 1);
        if (page != nullptr) {
            log_page(page);
            unlock_page(page);
            put_page(page);
        }
    }
}
