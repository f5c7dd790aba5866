/* The doubles of orv_kernel_fs_client_doubles.h. */
#include "fs/client/linux/orv_kernel_fs_client_doubles.h"

#include "common/orv_error.h"
#include "common/orv_mem.h"
#include "fs/client/orv_fs_client_errno.h"

orv_kernel_fs_client_doubles_t orv_kernel_fs_client_doubles = {0, 0, 16, 0, 0, 0};
orv_uint32_t orv_fs_client_llapi_io__write_stripe_multiple = 1;
orv_uint32_t orv_fs_client_llapi_io__write_stripe_multiple_raid10 = 2;

orv_status_t _orv_kernel_fs_client_file_fops_fsync__sync_inode(struct inode *inode, int, orv_uint32_t flags,
                                                               struct file *, int)
{
    __atomic_add_fetch(&orv_kernel_fs_client_doubles.sync_calls, 1, __ATOMIC_RELAXED);
    struct writeback_control wbc = {};
    wbc.sync_mode = (flags & 1) ? WB_SYNC_NONE : WB_SYNC_ALL;
    wbc.nr_to_write = 0x7fffffffffffffffl;
    int err = sync_inode(inode, &wbc);
    if (!(flags & 1)) {
        int wait_err = filemap_fdatawait(inode->i_mapping);
        if (err == 0)
            err = wait_err;
    }
    return err == 0 ? ORV_OK : orv_sys_fs_client_errno_convert_errno(err, ORV_FILE_LINE);
}

orv_status_t orv_fs_client_internal_layout_to_attrset(const orv_fs_client_ioctl_layout_t *, orv_sm_attr_set_t *,
                                                      orv_bool_t)
{
    orv_kernel_fs_client_doubles.layout_calls++;
    return orv_kernel_fs_client_doubles.layout_status;
}

orv_status_t orv_fs_client_sam_get_preferred_io_size(orv_fs_client_cache_orvnode_t *, orv_uint64_t *pages)
{
    __atomic_add_fetch(&orv_kernel_fs_client_doubles.preferred_io_calls, 1, __ATOMIC_RELAXED);
    *pages = orv_kernel_fs_client_doubles.preferred_io_pages;
    return ORV_OK;
}

orv_status_t _orv_fs_client_llapi_io_create_iolist(orv_uint64_t offset, orv_uint64_t length, struct page *page,
                                                   orv_uint32_t count, orv_uint32_t, orv_int32_t,
                                                   orv_fs_client_llapi_io_iolist_t **out)
{
    if (orv_kernel_fs_client_doubles.iolist_status != ORV_OK)
        return orv_kernel_fs_client_doubles.iolist_status;
    auto *l = static_cast<orv_fs_client_llapi_io_iolist_t *>(
        orv_malloc(sizeof(orv_fs_client_llapi_io_iolist_t), ORV_MEM_POOL_ID__ORV_MAIN));
    if (l == nullptr)
        return ORV_E_NOMEM;
    *l = {};
    l->offset = offset;
    l->end_offset = offset + length - 1;
    l->first_buffer = page;
    l->nbuffers = count;
    *out = l;
    return ORV_OK;
}

orv_status_t _orv_fs_client_llapi_io_expand_iolist(orv_fs_client_llapi_io_iolist_t *list, struct page *page,
                                                   orv_uint64_t length, orv_uint32_t count)
{
    if (orv_kernel_fs_client_doubles.iolist_status != ORV_OK)
        return orv_kernel_fs_client_doubles.iolist_status;
    const orv_uint64_t at = (orv_uint64_t)page->index * 4096;
    if (at < list->offset) {
        list->offset = at;
        list->first_buffer = page;
    } else {
        list->end_offset = at + length - 1;
    }
    list->nbuffers += count;
    return ORV_OK;
}

void orv_fs_client_llapi_io_free_iolist_chain(orv_fs_client_llapi_io_iolist_t *head)
{
    while (head != nullptr) {
        orv_fs_client_llapi_io_iolist_t *next = head->next;
        orv_free(head, sizeof(*head), ORV_MEM_POOL_ID__ORV_MAIN);
        head = next;
    }
}
