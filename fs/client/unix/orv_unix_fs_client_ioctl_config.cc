/* The client configuration and debugging ioctls (see
 * orv_unix_fs_client_ioctl_config.h). */
#include "fs/client/unix/orv_unix_fs_client_ioctl_config.h"

#include <string.h>

#include "common/linux/orv_linux_kernel.h"
#include "common/orv_error.h"
#include "common/orv_log.h"
#include "common/orv_mem.h"
#include "common/orv_stor_obj_id.h"
#include "fs/client/linux/orv_kernel_fs_client_cache_data.h"
#include "fs/client/linux/orv_kernel_fs_client_doubles.h"
#include "fs/client/linux/orv_kernel_fs_client_file.h"
#include "fs/client/linux/orv_kernel_fs_client_orvnode.h"
#include "fs/client/orv_fs_client_cache_orvnode.h"
#include "fs/client/orv_fs_client_callback.h"
#include "fs/client/orv_fs_client_cap.h"
#include "fs/client/orv_fs_client_cap_deprecate.h"
#include "fs/client/orv_fs_client_cap_dump.h"
#include "fs/client/orv_fs_client_identity.h"
#include "fs/client/orv_fs_client_llapi_attrib_acquire.h"
#include "fs/client/orv_fs_client_llapi_file_create.h"
#include "fs/client/orv_fs_client_llapi_io.h"
#include "fs/client/orv_fs_client_llapi_realm.h"
#include "rm/client/orv_rm_client_bindcache.h"

// Each handler turns one ioctl record into work on the running client: a null record gives
// ORV_E_INVAL, otherwise the record is cast and passed with the call's node to a worker in the
// unnamed namespace. Configuration writes plain globals that hold for the whole client and a few
// fields of the node's mountpoint. A waited deprecation shares a heap slot between the waiting
// thread and the completion closure, both working under orv_fs_client_cap_lists_lock, and
// whichever is last to need the slot frees it. The fault commands only log and return a status.
orv_uint32_t orv_kernel_fs_client_vfs_syncer_window = 30;
orv_uint64_t orv_fs_client_llapi_io_readahead_trigger_offset = 0;
// Counted in 32nds by the log lines below, so the starting values show as 16/32 here and 32/32 for
// the next one.
orv_uint32_t orv_fs_client_llapi_io_readahead_initial_aggression = 16;
orv_uint32_t orv_fs_client_llapi_io_readahead_aggression = 32;

namespace {

constexpr orv_status_t E_NOT_SUPPORTED = 1;
constexpr orv_status_t E_PENDING = 7; /* the deprecation's status until it ends */
constexpr orv_status_t E_NO_SUCH_FILE = 6702;

// Any nonzero value prints as TRUE, because some of the flags are stored exactly as the caller
// gave them.
const char *yes_no(orv_uint32_t v) { return v ? "TRUE" : "FALSE"; }

/* The three configuration messages, names right-aligned to one column. */
void log_configuration(const orv_fs_client_cache_orvnode_t *node)
{
    // Passed as the int that each %*s takes before its string. It is a minimum width: the 18
    // characters of readahead_max_size get 41 spaces in front.
    constexpr int W = 59; /* orv_kernel_fs_client_cache_data_set_max_amount_written_per_file_in_buffers */
    // May be null. The mount's own values then print as 0 or FALSE instead of being read.
    const orv_fs_client_llapi_realm_mountpoint_t *mp = node->mountpoint;
    // Every name uses two arguments, W and the string, followed by its value. A new row needs all
    // three, in the order of the format, or every later row reads the wrong argument.
    orv_log(ORV_LOG_INFO, 0,
            "%*s = ~u seconds\n%*s = ~u seconds\n%*s = ~u seconds\n%*s = ~u seconds\n%*s = %d\n%*s = ~u\n%*s = ~u\n", W,
            "orv_fs_client_write_cap_window", orv_fs_client_write_cap_window, W,
            "orv_fs_client_write_create_cap_window", orv_fs_client_write_create_cap_window, W,
            "orv_fs_client_cb_min_lifetime_delta", orv_fs_client_cb_min_lifetime_delta, W,
            "orv_kernel_fs_client_vfs_syncer_window", orv_kernel_fs_client_vfs_syncer_window, W,
            "num_stripes_per_read", mp != nullptr ? (int)mp->num_stripes_per_read : 0, W,
            "orv_fs_client_llapi_io__write_stripe_multiple", orv_fs_client_llapi_io__write_stripe_multiple, W,
            "orv_fs_client_llapi_io__write_stripe_multiple_raid10",
            orv_fs_client_llapi_io__write_stripe_multiple_raid10);
    orv_log(ORV_LOG_INFO, 0, "%*s = %s\n%*s = %s\n%*s = %s\n%*s = %s\n%*s = %s\n%*s = ~d pages\n", W,
            "orv_fs_client_llapi_file_creates_send_start_write",
            yes_no(orv_fs_client_llapi_file_creates_send_start_write), W,
            "orv_kernel_fs_client_vnops__enable_readahead", yes_no(orv_kernel_fs_client_vnops__use_readahead), W,
            "orv_fs_client_write_use_delayed_syncer", yes_no(orv_fs_client_write_use_delayed_syncer), W,
            "orv_fs_client_write_use_zero_copy_writes", yes_no(orv_fs_client_write_use_zero_copy_writes), W,
            "orv_fs_client_setattr_use_mounter_creds", yes_no(orv_fs_client_setattr_use_mounter_creds), W,
            "orv_kernel_fs_client_cache_data__max_amount_written_per_file",
            (int)orv_kernel_fs_client_cache_data__max_amount_written_per_file_in_buffers);
    // The casts to unsigned long match %lu whatever the width of the 64-bit type on the platform.
    orv_log(ORV_LOG_INFO, 0, "%*s = %lu\n%*s = %lu\n%*s = %u/%u\n%*s = %u/%u\n%*s = %s\n%*s = %s\n", W,
            "readahead_trigger_offset", (unsigned long)orv_fs_client_llapi_io_readahead_trigger_offset, W,
            "readahead_max_size", (unsigned long)(mp != nullptr ? mp->readahead_max_size : 0), W,
            "readahead_initial_aggression", orv_fs_client_llapi_io_readahead_initial_aggression, 32u, W,
            "readahead_aggression", orv_fs_client_llapi_io_readahead_aggression, 32u, W, "osd_timestamp_bypass",
            yes_no(mp != nullptr ? mp->osd_timestamp_bypass : 0), W, "fsync_whole_buffer",
            yes_no(orv_fs_client_write_fsync_whole_buffer));
    orv_fs_client_cap_memory_t_log(ORV_LOG_DEBUG, 0, "\t", &orv_fs_client_cap_memory);
}

/* Values that would break their readers are refused before any applies. */
orv_status_t configure_check(const orv_fs_client_ioctl_configure_client_args_t *a)
{
    // A zero counts only when its valid bit is set, so a caller may leave fields it does not
    // select at zero.
    if ((a->valid & 0x20000) && a->num_stripes_per_read == 0)
        return ORV_E_INVAL;
    if ((a->valid & 0x40000) && a->write_stripe_multiple == 0)
        return ORV_E_INVAL;
    if ((a->valid & 0x20000000) && a->write_stripe_multiple_raid10 == 0)
        return ORV_E_INVAL;
    return ORV_OK;
}

// Each bit of valid selects one field, and a clear bit leaves the current setting alone. The steps
// run in the order written, not in the order of the bits, and nothing is rolled back on an early
// return.
orv_status_t configure_client(orv_fs_client_cache_orvnode_t *node, const orv_fs_client_ioctl_configure_client_args_t *a)
{
    orv_status_t rc = configure_check(a);
    if (rc != ORV_OK)
        return rc;
    const orv_uint32_t v = a->valid;
    orv_fs_client_llapi_realm_mountpoint_t *mp = node->mountpoint;
    if (v & 0x4)
        orv_fs_client_write_cap_window = a->write_cap_window;
    if (v & 0x10)
        orv_fs_client_write_create_cap_window = a->write_create_cap_window;
    // Example: valid 0x64 sets the write cap window (0x4), then returns here, so the minimum
    // lifetime delta (0x40) is not applied.
    if (v & 0x20) {
        orv_log(ORV_LOG_ERR, 0, "fs_client_ioctl: attempt to set deprecated parameter W_CAP_EXPIRE_WINDOW\n");
        return ORV_E_INVAL;
    }
    if (v & 0x40)
        orv_fs_client_cb_min_lifetime_delta = a->cb_min_lifetime_delta;
    if (v & 0x100)
        orv_fs_client_llapi_file_creates_send_start_write = a->creates_send_start_write;
    if (v & 0x8000)
        orv_fs_client_write_use_delayed_syncer = a->use_delayed_syncer;
    if (v & 0x10000)
        orv_fs_client_write_use_zero_copy_writes = a->use_zero_copy_writes;
    // Stored as 0 or 1, unlike the flags just above, which keep the caller's value.
    if (v & 0x2000)
        orv_kernel_fs_client_vnops__use_readahead = a->use_readahead != 0 ? 1 : 0;
    if (v & 0x1000)
        orv_kernel_fs_client_vfs_syncer_window = a->vfs_syncer_window;
    // Without a mountpoint there is nowhere to keep a per-mount value: it is passed over and the
    // call still succeeds.
    if ((v & 0x20000) && mp != nullptr)
        mp->num_stripes_per_read = a->num_stripes_per_read;
    if (v & 0x40000)
        orv_fs_client_llapi_io__write_stripe_multiple = a->write_stripe_multiple;
    if (v & 0x20000000)
        orv_fs_client_llapi_io__write_stripe_multiple_raid10 = a->write_stripe_multiple_raid10;
    if (v & 0x200000)
        orv_fs_client_setattr_use_mounter_creds = a->setattr_use_mounter_creds;
    // This setting goes through a setter that can refuse the value. A refusal is logged but does
    // not end the call: the later settings still apply and the result is ORV_OK.
    if (v & 0x100000) {
        rc = orv_kernel_fs_client_cache_data_set_max_amount_written_per_file_in_buffers(
            (orv_int32_t)a->max_amount_written_per_file);
        if (rc != ORV_OK)
            orv_log(ORV_LOG_WARNING, 0, "fs_client_ioctl: Failed to set max_amount_written_per_file ~E\n", rc);
    }
    // The dump runs between the settings above and those below. With 0x1 and 0x800000 together it
    // shows the old trigger offset, and the new one appears in the message that follows.
    if (v & 0x1)
        log_configuration(node);
    if (v & 0x800000) {
        orv_log(ORV_LOG_INFO, 0, "orvfs: Setting readahead_trigger_offset to %lu\n",
                (unsigned long)a->readahead_trigger_offset);
        orv_fs_client_llapi_io_readahead_trigger_offset = a->readahead_trigger_offset;
    }
    if (v & 0x1000000) {
        orv_log(ORV_LOG_INFO, 0, "orvfs: Setting readahead_max_size to %lu\n", (unsigned long)a->readahead_max_size);
        if (mp != nullptr)
            mp->readahead_max_size = a->readahead_max_size;
    }
    if (v & 0x2000000) {
        orv_log(ORV_LOG_INFO, 0, "orvfs: Setting readahead_initial_aggression to %u/%u\n",
                a->readahead_initial_aggression, 32u);
        orv_fs_client_llapi_io_readahead_initial_aggression = a->readahead_initial_aggression;
    }
    if (v & 0x4000000) {
        orv_log(ORV_LOG_INFO, 0, "orvfs: Setting readahead_aggression to %u/%u\n", a->readahead_aggression, 32u);
        orv_fs_client_llapi_io_readahead_aggression = a->readahead_aggression;
    }
    if (v & 0x8000000) {
        orv_log(ORV_LOG_INFO, 0, "orvfs: Setting osd_timestamp_bypass to %s\n", yes_no(a->osd_timestamp_bypass));
        if (mp != nullptr)
            mp->osd_timestamp_bypass = a->osd_timestamp_bypass != 0 ? 1 : 0;
    }
    if (v & 0x80000000)
        orv_rm_bindcache_set_multi_binding(a->multi_binding);
    if (v & 0x10000000) {
        orv_log(ORV_LOG_INFO, 0, "orvfs: Setting fsync_whole_buffer to %s\n", yes_no(a->fsync_whole_buffer));
        orv_fs_client_write_fsync_whole_buffer = a->fsync_whole_buffer != 0 ? 1 : 0;
    }
    // The setter's result is dropped on purpose, so it cannot change the status of the call.
    if (v & 0x40000000) {
        orv_log(ORV_LOG_INFO, 0, "orvfs: Setting identity mapping refresh time to ~d seconds\n",
                (int)a->identity_refresh_time);
        (void)orv_fs_client_identity_set_refresh_time(a->identity_refresh_time);
    }
    return ORV_OK;
}

// Fills the record with a realm name and the managers configured for it. The name is that of the
// node's realm, or the client's default realm when the node has no realm or an empty name.
orv_status_t get_bindcache_cfg(orv_fs_client_cache_orvnode_t *node, orv_rm_bindcache_realm_cfg_t *cfg)
{
    // Zeroed first, so a source array shorter than this one leaves zeros behind it and no stack
    // bytes reach the record.
    orv_uint8_t name[sizeof(cfg->name)] = {};
    orv_status_t rc;
    if (node->realm != nullptr && node->realm->name[0] != 0) {
        // The smaller of the two array sizes bounds the copy, which neither reads past the realm's
        // name nor writes past the local one.
        memcpy(name, node->realm->name, sizeof(name) < sizeof(node->realm->name) ? sizeof(name)
                                                                                 : sizeof(node->realm->name));
    } else if ((rc = orv_rm_client_bindcache_get_default_realm_name(name)) != ORV_OK) {
        orv_log(ORV_LOG_ERR, 0, "orvfs: ioctl_get_bindcache_cfg: get_default_realm_name failed: ~E (%s:%d)\n", rc,
                __FILE__, __LINE__);
        return rc;
    }
    // Written before the lookup, so the record already carries the name if the lookup then fails.
    memcpy(&cfg->name, name, sizeof(cfg->name));
    orv_uint32_t n = 0;
    // The array's capacity goes in and the count comes back in n, which reaches the record only on
    // success.
    rc = orv_rm_client_bindcache_lookup_static_rm_cfgs(name, cfg->rms, ORV_RM_BINDCACHE_CFG_RMS, &n);
    if (rc != ORV_OK) {
        orv_log(ORV_LOG_ERR, 0, "orvfs: ioctl_get_bindcache_cfg: lookup_static_rms for realm ~s failed: ~E (%s:%d)\n",
                name, rc, __FILE__, __LINE__);
        return rc;
    }
    cfg->nrms = n;
    return ORV_OK;
}

/* The deprecation's own result: the closure writes here, never into a
 * record whose call has returned. */
struct deprecate_slot {
    // E_PENDING until the closure stores the result. Once the deprecation is under way, both
    // fields are read and written under orv_fs_client_cap_lists_lock.
    orv_uint32_t status;
    bool abandoned; /* the waiter left: the closure frees the slot */
};

orv_uint32_t deprecate_slots = 0; /* taken and changed atomically */

// The zeroed memory makes abandoned start as false. A failed allocation is not counted, so each
// count matches one later slot_free.
deprecate_slot *slot_new(void)
{
    auto *slot = static_cast<deprecate_slot *>(orv_malloc_zero(sizeof(deprecate_slot), ORV_MEM_POOL_ID__ORV_MAIN));
    if (slot != nullptr)
        __atomic_add_fetch(&deprecate_slots, 1, __ATOMIC_SEQ_CST);
    return slot;
}

// The size and pool must be those of slot_new. The count drops after the memory is returned, so a
// slot still being freed is still counted.
void slot_free(deprecate_slot *slot)
{
    orv_free(slot, sizeof(*slot), ORV_MEM_POOL_ID__ORV_MAIN);
    __atomic_sub_fetch(&deprecate_slots, 1, __ATOMIC_SEQ_CST);
}

// Starts the deprecation and, if asked, waits for it. Its outcome travels in a->status, while the
// return value tells only whether the request could be made: a refused deprecation still returns
// ORV_OK.
orv_status_t deprecate_caps(orv_fs_client_cache_orvnode_t *node, orv_fs_client_ioctl_deprecate_caps_args_t *a)
{
    // Without a wait no closure is passed and no slot is needed; the status is whatever the call
    // returns at once.
    if (a->wait == 0) {
        a->status = (orv_uint32_t)orv_fs_client_cap_deprecate_caps_on_orvnode(node, nullptr, a->mode, nullptr, nullptr,
                                                                              nullptr);
        a->fs_flags = node->fs_flags;
        return ORV_OK;
    }
    deprecate_slot *slot = slot_new();
    if (slot == nullptr)
        return ORV_E_NOMEM;
    // Must be set before the call below, since the closure may run before that call returns. Set
    // afterwards, it would overwrite the result and the loop would wait for a completion that has
    // already passed.
    slot->status = E_PENDING;
    a->status = E_PENDING;
    const orv_status_t rc = orv_fs_client_cap_deprecate_caps_on_orvnode(
        node, nullptr, a->mode, orv_kernel_fs_client_ioctl_deprecate_caps_closure, slot, nullptr);
    // Any other status is final and the closure is not expected, so the slot still belongs to this
    // thread and is freed here.
    if (rc != ORV_E_IN_PROGRESS) {
        a->status = (orv_uint32_t)rc;
        slot_free(slot);
    } else {
        /* The wait lets the important signals in whatever the caller
         * blocks; the loop's test sees them under the same mask, or a
         * caller that blocks them would spin here until the end. */
        unsigned long blocked = 0;
        // Saves the caller's signal mask in blocked. Every path from here must reach the restore
        // below.
        orv_linux_kernel_sigmask_imp_ok(&blocked);
        orv_mutex_lock(&orv_fs_client_cap_lists_lock);
        // The condition is shared with other users of the capability lists, so a wakeup may have
        // nothing to do with this slot and the status is tested again. Testing under the lock the
        // closure takes means its broadcast cannot fall between test and sleep.
        while (slot->status == E_PENDING && !orv_interrupted_impsig())
            orv_linux_cond_wait_impsig_ok(&orv_fs_client_cap_lists_cond.sys_cond,
                                          &orv_fs_client_cap_lists_lock.sys_mutex);
        // After an interrupted wait this is still E_PENDING, so the caller reads 7 in the record
        // of a successful call.
        a->status = slot->status;
        // The slot's status decides, not the signal: if both arrived, the deprecation counts as
        // finished.
        const bool done = slot->status != E_PENDING;
        // Hands the slot to the closure. It must happen in the same lock hold as the read of
        // status: otherwise the closure could finish in between, see no abandonment, and neither
        // side would free the slot. Once the lock is dropped, an abandoned slot must not be
        // touched here.
        slot->abandoned = !done;
        orv_mutex_unlock(&orv_fs_client_cap_lists_lock);
        orv_linux_kernel_sigmask_restore(&blocked);
        if (done)
            slot_free(slot);
    }
    a->fs_flags = node->fs_flags;
    return ORV_OK;
}

orv_status_t dial_anywhere(orv_fs_client_cache_orvnode_t *node, orv_fs_client_ioctl_dial_anywhere_args_t *a)
{
    switch (a->type) {
    case 1:
    case 2: /* features this client does not have */
        return E_NOT_SUPPORTED;
    case 8: {
        // An all-zero id names no object and is refused before the cache is searched.
        if (orv_stor_obj_id_is_zero(a->obj_id))
            return ORV_E_INVAL;
        orv_fs_client_cache_orvnode_t *o = nullptr;
        // Only an object already in the cache is found. From here on the reference in o must be
        // released on every path.
        if (orv_fs_client_cache_orvnode_lookup_if_available(&a->obj_id, ORV_FS_CLIENT_ORVNODE_TYPE_FILE, 0,
                                                            node->mountpoint, node->realm, -1, &o) != ORV_OK ||
            o == nullptr)
            return E_NO_SUCH_FILE;
        orv_uint32_t used = 0;
        orv_status_t rc = orv_fs_client_cache_orvnode_dump_one(o, a->buf, a->buf_len, &used);
        // The second dump continues where the first stopped. The test keeps the remaining length
        // from going below zero: with buf_len 100 and used 120 the capabilities are skipped.
        if (rc == ORV_OK && used <= a->buf_len)
            rc = orv_fs_client_cap_dump_caps(o, a->buf + used, a->buf_len - used, &used);
        // Stored whether or not the dumps succeeded.
        a->len_used = used;
        orv_sys_fs_client_orvnode_shared_release(o);
        return rc;
    }
    // A toggle: a second call undoes the first.
    case 9:
        orv_fs_client_llapi_toggle_attrib_debug();
        return ORV_OK;
    case 10:
        orv_log(ORV_LOG_WARNING, 0, "fs_client_dial_anywhere: Memory outage not supported for this variant\n");
        return ORV_OK;
    // A type without a case does nothing and reports success, unlike types 1 and 2.
    default:
        return ORV_OK;
    }
}

/* Accepted and ignored: the caller learns it from EIO. */
orv_status_t fault_no_op(const char *record_name)
{
    orv_log(ORV_LOG_INFO, 0, "%s: no-op\n", record_name);
    return E_NOT_SUPPORTED;
}

} // namespace

orv_uint32_t orv_kernel_fs_client_ioctl_deprecate_caps_slots(void)
{
    return __atomic_load_n(&deprecate_slots, __ATOMIC_SEQ_CST);
}

// Receives the slot as its state. Under the lock it either wakes the waiter, which then frees the
// slot, or finds that the waiter has left and frees the slot itself.
void orv_kernel_fs_client_ioctl_deprecate_caps_closure(orv_status_t status, void *state, void *)
{
    auto *slot = static_cast<deprecate_slot *>(state);
    orv_mutex_lock(&orv_fs_client_cap_lists_lock);
    // Copied while the lock is held, because a waiter that is still there may free the slot as
    // soon as the lock is dropped.
    const bool abandoned = slot->abandoned;
    slot->status = (orv_uint32_t)status;
    // Broadcast rather than signal: the condition has other sleepers, and waking just one could
    // miss the thread waiting for this slot.
    if (!abandoned)
        orv_cond_broadcast(&orv_fs_client_cap_lists_cond);
    orv_mutex_unlock(&orv_fs_client_cap_lists_lock);
    if (abandoned)
        slot_free(slot);
}

// The record is only read here; the three handlers that follow also write results into theirs.
orv_status_t orv_kernel_fs_client_ioctl_configure_client_handler(const orv_unix_fs_client_ioctl_call_t *call)
{
    return call->record != nullptr
               ? configure_client(call->orvnode,
                                  static_cast<const orv_fs_client_ioctl_configure_client_args_t *>(call->record))
               : ORV_E_INVAL;
}
orv_status_t orv_kernel_fs_client_ioctl_get_bindcache_cfg_handler(const orv_unix_fs_client_ioctl_call_t *call)
{
    return call->record != nullptr
               ? get_bindcache_cfg(call->orvnode, static_cast<orv_rm_bindcache_realm_cfg_t *>(call->record))
               : ORV_E_INVAL;
}
orv_status_t orv_kernel_fs_client_ioctl_deprecate_caps_handler(const orv_unix_fs_client_ioctl_call_t *call)
{
    return call->record != nullptr
               ? deprecate_caps(call->orvnode, static_cast<orv_fs_client_ioctl_deprecate_caps_args_t *>(call->record))
               : ORV_E_INVAL;
}
orv_status_t orv_kernel_fs_client_ioctl_dial_anywhere_handler(const orv_unix_fs_client_ioctl_call_t *call)
{
    return call->record != nullptr
               ? dial_anywhere(call->orvnode, static_cast<orv_fs_client_ioctl_dial_anywhere_args_t *>(call->record))
               : ORV_E_INVAL;
}
// The call is not looked at, so a null record gets the same answer as a filled one. The same holds
// for the two handlers below.
orv_status_t orv_kernel_fs_client_ioctl_control_rpc_faults_handler(const orv_unix_fs_client_ioctl_call_t *)
{
    return fault_no_op("orv_fs_client_ioctl_control_rpc_faults_args_t");
}
orv_status_t orv_kernel_fs_client_ioctl_fault_insert_rc_handler(const orv_unix_fs_client_ioctl_call_t *)
{
    return fault_no_op("orv_fs_client_ioctl_fault_insert_rc_args_t");
}
orv_status_t orv_kernel_fs_client_ioctl_fault_insert_callout_handler(const orv_unix_fs_client_ioctl_call_t *)
{
    return fault_no_op("orv_fs_client_ioctl_fault_insert_callout_args_t");
}
