/*
 * The mount record as the kernel takes it in: its first page checked, the
 * whole record copied from the helper's memory and decoded, the strings
 * read only within their fields, and the callback addresses it asks for
 * matched against the listener's.
 */
#include <string.h>

#include "common/orv_log.h"
#include "common/orv_version.h"
#include "fs/client/linux/orv_kernel_fs_client_super.h"
#include "fs/client/orv_fs_client_llapi_realm.h"
#include "fs/fm/client/orv_fm_client_cb.h"
#include "net/orv_net_addr.h"

namespace {

/* The decoded record and, behind it, the wire copy it came from. */
struct record_block {
    // Must stay the first member: callers are handed a pointer to it, and that same pointer is
    // later passed to kfree as the start of the whole block.
    orv_mount_data_block_t rec;
    orv_mount_data_block_t_otw_t wire;
};

/* Copies a string of the record into dst (dst_size bytes, at most
 * dst_size - 1 characters kept) when it is terminated within its field and
 * its recorded length; EINVAL otherwise. */
orv_int32_t copy_string(const char *src, size_t field, orv_uint32_t recorded, char *dst, size_t dst_size)
{
    if (recorded == 0)
        return EINVAL;
    // The recorded length has to count the terminator. For "abc" with 4 recorded, limit is 4 and
    // strnlen gives 3, which passes; with 3 recorded it gives 3, equal to limit, and the string is
    // refused as unterminated.
    const size_t limit = recorded < field ? recorded : field;
    const size_t len = strnlen(src, limit);
    if (len == limit || len >= dst_size)
        return EINVAL;
    // Zeroing all of dst supplies the terminator, since len is below dst_size here, and leaves no
    // old bytes behind the string. On EINVAL dst is untouched.
    memset(dst, 0, dst_size);
    memcpy(dst, src, len);
    return 0;
}

} // namespace

// Errors come back as positive errno values with *out left null, the block having been freed
// already. On success the caller owns the record and releases it through the matching free
// function.
orv_int32_t orv_kernel_fs_client_super_record_read(const void *data, orv_mount_data_block_t **out)
{
    *out = nullptr;
    auto *blk = static_cast<record_block *>(kmalloc(sizeof(record_block), GFP_KERNEL));
    if (blk == nullptr) {
        printk("<6>orvfs mount: error: could not allocate memory.\n");
        return ENOMEM;
    }
    orv_uint32_t magic;
    orv_uint64_t addr;
    // data is read directly, so it must be kernel memory; only the address found at byte 8 refers
    // to user memory. memcpy avoids any demand on the alignment of data.
    memcpy(&magic, data, sizeof(magic));
    memcpy(&addr, static_cast<const char *>(data) + 8, sizeof(addr));
    if (magic != ORV_MOUNT_DATA_MAGIC || addr == 0) {
        printk("<6>orvfs mount: badly formatted mount request, check existence and "
               "version of "
               "/sbin/mount.orvfs\n");
        kfree(blk);
        return EPROTO;
    }
    // copy_from_user returns the number of bytes it could not copy, so a partial copy fails too.
    // The size comes from the wire type, not from the caller.
    if (copy_from_user(blk->wire, reinterpret_cast<const void *>(addr), sizeof(blk->wire)) != 0) {
        kfree(blk);
        return EFAULT;
    }
    orv_mount_data_block_t_unmarshall(blk->wire, &blk->rec);
    const size_t vlen = strnlen(blk->rec.version, sizeof(blk->rec.version));
    // The length test comes first so that strcmp never runs on a version without a terminator. The
    // message below prints with vlen as its precision for the same reason.
    if (vlen == sizeof(blk->rec.version) || strcmp(blk->rec.version, orv_version_bytes) != 0) {
        printk("<6>orvfs mount: error: got version [%.*s], wanted version [%s]\n", (int)vlen, blk->rec.version,
               orv_version_bytes);
        kfree(blk);
        return EPROTO;
    }
    *out = &blk->rec;
    return 0;
}

void orv_kernel_fs_client_super_record_free(orv_mount_data_block_t **rec)
{
    static_assert(offsetof(record_block, rec) == 0);
    kfree(*rec);
    *rec = nullptr;
}

// Only drops these pointers: nothing they refer to is freed, and the other options keep their
// values.
void orv_kernel_fs_client_super_scrub_auto_opts(orv_getopt_auto_t *opts)
{
    opts->fault_name = nullptr;
    opts->fault_cond_wait = nullptr;
    opts->fault_cond_signal = nullptr;
    orv_trace_auto_opts_t *t = &opts->trace_auto_opts;
    t->ptao_spill_file = nullptr;
    t->ptao_spill_archive_file = nullptr;
    t->default_sets_string = nullptr;
    t->spill_on_shutdown = nullptr;
    t->debug_spill_dir = nullptr;
}

orv_int32_t orv_kernel_fs_client_super_copy_names(const orv_mount_data_block_t *rec,
                                                  orv_fs_client_llapi_realm_mountpoint_t *mp)
{
    orv_int32_t err =
        copy_string(rec->dev_name, sizeof(rec->dev_name), rec->dev_name_len, mp->dev_name, sizeof(mp->dev_name));
    if (err == 0)
        err = copy_string(rec->mount_path, sizeof(rec->mount_path), rec->mount_path_len, mp->mnt_path, sizeof(mp->mnt_path));
    // The options carry no separate length here, so the field size stands in for it and the
    // terminator may be anywhere in the field.
    if (err == 0)
        err = copy_string(rec->mount_options, sizeof(rec->mount_options), sizeof(rec->mount_options), mp->options, sizeof(mp->options));
    if (err != 0) {
        orv_log(ORV_LOG_WARNING, ORV_LOG_NONE, "orvfs mount: error: badly formed device, path or option string\n");
        return err;
    }
    // Set only after all three strings passed. A failure leaves both lengths alone, though strings
    // copied before it stay in mp.
    mp->dev_name_len = rec->dev_name_len;
    mp->mnt_path_len = rec->mount_path_len;
    return 0;
}

namespace {

// Needs mp->cb_cookie filled in beforehand, as the listener's list is found through it. The header
// is fetched and checked before its count and address are used for the second copy.
orv_int32_t match_addresses(const orv_mount_data_block_t *rec, orv_fs_client_llapi_realm_mountpoint_t *mp)
{
    orv_net_addr_list_t *listener = nullptr;
    orv_status_t rc = orv_fm_client_cb_addr_list_from_cookie(mp->cb_cookie, &listener);
    if (rc != ORV_OK) {
        orv_log(ORV_LOG_WARNING, ORV_LOG_NONE, "orvfs mount: couldn't get address list for cookie ~u\n", mp->cb_cookie);
        return EINVAL;
    }
    orv_mount_cb_addr_hdr_t_otw_t hdr_wire;
    if (copy_from_user(hdr_wire, reinterpret_cast<const void *>(rec->callback_addrs), sizeof(hdr_wire)) != 0) {
        orv_log(ORV_LOG_WARNING, ORV_LOG_NONE, "orvfs mount: couldn't copying callback address array header\n");
        return EFAULT;
    }
    orv_mount_cb_addr_hdr_t hdr;
    orv_mount_cb_addr_hdr_t_unmarshall(hdr_wire, &hdr);
    if (hdr.count == 0) {
        orv_log(ORV_LOG_WARNING, ORV_LOG_NONE, "orvfs_mount: invalid callback address array size ~u\n", hdr.count);
        return EINVAL;
    }
    if (hdr.addrs_addr == 0) {
        orv_log(ORV_LOG_WARNING, ORV_LOG_NONE, "orvfs_mount: invalid callback address array data ~p\n",
                reinterpret_cast<void *>(hdr.addrs_addr));
        return EINVAL;
    }
    // Bounds the allocation below, whose size the helper would otherwise choose freely.
    if (hdr.count > ORV_MOUNT_CB_ADDRS_MAX) {
        orv_log(ORV_LOG_WARNING, ORV_LOG_NONE, "orvfs_mount: address array size too large (~u > ~u)\n", hdr.count,
                ORV_MOUNT_CB_ADDRS_MAX);
        return EINVAL;
    }
    // The array is copied raw, without an unmarshall step, so the helper's element size and this
    // type's must agree.
    static_assert(sizeof(orv_net_addr_t) == 32);
    // Widened before multiplying, so the product is formed in size_t: 3 addresses give 96 bytes.
    const size_t bytes = (size_t)hdr.count * sizeof(orv_net_addr_t);
    auto *want = static_cast<orv_net_addr_t *>(kmalloc(bytes, GFP_KERNEL));
    if (want == nullptr) {
        orv_log(ORV_LOG_WARNING, ORV_LOG_NONE, "orvfs_mount: couldn't malloc space for the callback address array\n");
        return ENOMEM;
    }
    orv_int32_t err = 0;
    // Records the error instead of returning, so that the loop is skipped and want is still freed
    // at the end.
    if (copy_from_user(want, reinterpret_cast<const void *>(hdr.addrs_addr), bytes) != 0) {
        orv_log(ORV_LOG_WARNING, ORV_LOG_NONE, "orvfs mount: error copying in callback address array\n");
        err = EFAULT;
    }
    /* The listener's own records go into the mount's list, in its order,
     * once per request that names them. */
    auto *list = const_cast<orv_net_addr_list_t *>(mp->cb_addrs);
    // With listener addresses A, B and a request of B, A, B, the list gains A, B, B. Requested
    // addresses the listener lacks are passed over without an error, and a failed append ends both
    // loops.
    for (const orv_net_addr_list_t *l = listener; err == 0 && l != nullptr; l = l->next)
        for (orv_uint32_t i = 0; err == 0 && i < hdr.count; i++)
            if (orv_net_addr_only_equals(&l->addr, &want[i]) &&
                (rc = orv_net_addr_list_append(&list, &l->addr)) != ORV_OK)
                err = orv_fs_client_mount_errno_convert_rc(rc);
    // Stored on failure as well, because an append may have changed the head and the entries
    // already added must stay reachable from mp.
    mp->cb_addrs = list;
    kfree(want);
    return err;
}

} // namespace

orv_int32_t orv_kernel_fs_client_super_callback_addresses(const orv_mount_data_block_t *rec,
                                                          orv_fs_client_llapi_realm_mountpoint_t *mp)
{
    // Some failures inside log their own cause, but a failed append does not; the message here
    // covers every case with its errno.
    orv_int32_t err = match_addresses(rec, mp);
    if (err != 0)
        orv_log(ORV_LOG_WARNING, ORV_LOG_NONE, "orvfs mount: error processing callback address args ~d\n", err);
    return err;
}
