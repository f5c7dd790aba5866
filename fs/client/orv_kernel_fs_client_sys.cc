/* The kernel's form of the client core's platform needs: the running task
 * and its signals through the kernel layer's interruption record. */
#include "common/linux/orv_linux_kernel.h"
#include "fs/client/orv_fs_client_sys.h"
#include "fs/client/linux/orv_kernel_fs_client_cache_data.h"
#include "mem_sizing/orv_mem_sizing.h"

// Supplies the client core's platform calls from Linux services and the kernel layer. Interruption
// records are filled from the current task and later viewed in place as the kernel layer's own
// type, which is why the layouts are asserted here. Cache data is an opaque pointer to the core
// but a struct page in this build, and the copy routines cast it back before moving bytes to or
// from the caller's memory.
static_assert(sizeof(orv_eintr_t) == sizeof(orv_eintr_info_t));
// Equal sizes alone would not catch fields that had changed places.
static_assert(offsetof(orv_eintr_t, flags) == offsetof(orv_eintr_info_t, eintr_flags));
static_assert(offsetof(orv_eintr_t, pid_ns) == offsetof(orv_eintr_info_t, pid_ns));

// A cast and not a copy: what the kernel layer writes lands in the core's record.
static orv_eintr_info_t *info(orv_eintr_t *e) { return reinterpret_cast<orv_eintr_info_t *>(e); }

// Stores bare pointers to the task and its namespace and takes no reference on either. The pid is
// the one seen inside that namespace: a process that is 4242 on the host and 7 in its container is
// recorded as 7.
void orv_fs_client_sys_eintr_fill(orv_eintr_t *out)
{
    struct task_struct *t = current;
    out->proc = t;
    out->pid_ns = task_active_pid_ns(t);
    out->pid = (orv_uint32_t)task_pid_nr_ns(t, static_cast<struct pid_namespace *>(out->pid_ns));
    out->flags = 0;
}

orv_uint32_t orv_fs_client_sys_current_pid(void)
{
    struct task_struct *t = current;
    return (orv_uint32_t)task_pid_nr_ns(t, task_active_pid_ns(t));
}

// Any nonzero result becomes true; the pages array is the one to hand to the unpin call later.
orv_bool_t orv_fs_client_sys_eintr_pin(orv_eintr_t *eintr, void *pages[4])
{
    return orv_eintr_get_impsig_pages(info(eintr), reinterpret_cast<struct page **>(pages)) != 0;
}

void orv_fs_client_sys_eintr_unpin(orv_eintr_t *eintr, void *pages[4])
{
    orv_eintr_put_impsig_pages(info(eintr), reinterpret_cast<struct page **>(pages));
}

orv_bool_t orv_fs_client_sys_eintr_impsig(orv_eintr_t *eintr) { return orv_interrupted_proc_impsig(info(eintr)); }

// Needs a filled record, since proc is passed on as the task.
int orv_fs_client_sys_eintr_pending_signal(orv_eintr_t *eintr)
{
    return orv_kernel_get_pending_signal(static_cast<struct task_struct *>(eintr->proc));
}

const char *orv_fs_client_sys_eintr_comm(orv_eintr_t *eintr)
{
    return orv_kernel_get_comm(static_cast<struct task_struct *>(eintr->proc));
}

// Tests the calling task against the initial user namespace, so root inside a container's own user
// namespace does not count as admin.
orv_bool_t orv_fs_client_sys_caller_is_admin(void) { return capable(CAP_SYS_ADMIN) ? ORV_TRUE : ORV_FALSE; }

int orv_fs_client_sys_status_to_errno(orv_status_t status) { return orv_sys_status_to_errno(status); }

void orv_fs_client_sys_mem_sizing_measured(orv_mem_sizing_measured_kernel_t *out)
{
    orv_mem_sizing_measured_get_for_kernel(out);
}

// The user-space build answers 128, so callers must ask for the unit and not assume it.
orv_uint64_t orv_fs_client_sys_cache_unit(void) { return 4096; }

// The pointer passed in is the page's descriptor, not its bytes; this yields the kernel mapping of
// the bytes.
void *orv_fs_client_sys_cache_data_address(void *cache_data)
{
    return page_address(static_cast<struct page *>(cache_data));
}

orv_status_t orv_fs_client_sys_copy_cache_to_caller(void *cache_data, orv_uint64_t in_unit, void *memio,
                                                    orv_uint64_t req_offset, orv_uint64_t length,
                                                    orv_uint64_t *copied)
{
    auto *page = static_cast<struct page *>(cache_data);
    return orv_kernel_fs_client_memio_copy_cache_to_callers_data(
        page, orv_kernel_fs_client_cache_data_get_buffer_address(page), in_unit,
        static_cast<orv_kernel_fs_client_memio_t *>(memio), req_offset, length, copied);
}

orv_status_t orv_fs_client_sys_copy_caller_to_cache(void *memio, orv_uint64_t req_offset, void *cache_data,
                                                    orv_uint64_t in_unit, orv_uint64_t length, orv_uint64_t *copied)
{
    auto *page = static_cast<struct page *>(cache_data);
    orv_status_t rc = orv_kernel_fs_client_memio_copy_caller_to_cache_buffers(
        page, static_cast<orv_kernel_fs_client_memio_t *>(memio), req_offset,
        orv_kernel_fs_client_cache_data_get_buffer_address(page), in_unit, length, copied);
    // The dirty range follows the bytes really copied, not the length asked for: in_unit 512 with
    // 1000 of 1024 bytes copied marks 512 to 1512.
    if (rc == ORV_OK)
        orv_kernel_fs_client_cache_data_set_dirty_offsets(page, in_unit, in_unit + *copied);
    return rc;
}
