/* Attribute acquire: the fast path, the engine (states 400-412), release,
 * and the key sets fetched per orvnode type. */
#include "fs/client/orv_fs_client_llapi_attrib_acquire.h"
#include "fs/client/orv_fs_client_callback.h"

#include <cstring>

#include "common/orv_error.h"
#include "common/orv_layer.h"
#include "fs/client/orv_fs_client_cap.h"
#include "fs/client/orv_fs_client_cap_deprecate.h"
#include "fs/client/orv_fs_client_cap_fetch.h"
#include "fs/client/orv_fs_client_coherent.h"
#include "fs/client/orv_fs_client_llapi_attrib_update.h"
#include "fs/client/orv_fs_client_llapi_realm.h"
#include "fs/client/orv_fs_client_stats.h"
#include "fs/client/orv_fs_client_trace.h"
#include "storage/sam/orv_sam.h"
#include "storage/sm/common/orv_sm_attr_mem.h"
#include "storage/sm/common/orv_sm_common.h"

// Loads an orvnode's attributes into its cached block and hands the block back locked. An acquire
// that finds the block valid usually returns at once; otherwise a state machine queues on the
// node, fetches from storage or from the file manager, and merges the reply through the update
// engine. Once the acquire ends with ORV_OK, the caller holds the attribute lock until it calls
// the release function; after an error the lock is already free. The key sets declared here say
// what a fetch asks for, and the layer's init must fill them before the first acquire.
orv_sm_attr_spec_t orv_fs_client_llapi_attrib_keyset_all, orv_fs_client_llapi_attrib_keyset_dir,
    orv_fs_client_llapi_attrib_keyset_file, orv_fs_client_llapi_attrib_keyset_file_rw_length,
    orv_fs_client_llapi_attrib_keyset_symlink, orv_fs_client_llapi_attrib_keyset_device,
    orv_fs_client_llapi_attrib_keyset_fifo, orv_fs_client_llapi_attrib_keyset_socket;
// Indexed by orvnode type. The pointers are null until the layer's init copies its table in.
const orv_sm_attr_spec_t *orv_fs_client_llapi_attrib_keyset[ORV_FS_CLIENT_ORVNODE_TYPE__COUNT];

namespace {

constexpr orv_uint32_t kAll = 0xffffffffu;
constexpr orv_uint32_t kCbNone = 0, kCbEx = 1, kCbRo = 2, kCbRw = 3, kCbCw = 4;
constexpr orv_uint32_t kReadAll = 0xc0000000u; /* all-purpose capability request bits */
constexpr orv_uint16_t kAceAllow = 1;

orv_status_t default_snapshot_root(orv_fs_client_cache_orvnode_t *node)
{
    /* Until the snapshot layer fills it: a root readable by everyone. */
    node->attribs.valid_mask = ORV_FS_CLIENT_ATTRIB_VALID_ALL;
    return ORV_OK;
}

const orv_fs_client_llapi_attrib_acquire_ops_t kDefaultOps = {orv_fs_client_sam_getattr, default_snapshot_root};
orv_fs_client_llapi_attrib_acquire_ops_t acquire_ops = kDefaultOps;

void acquire_trace(orv_uint32_t msg, const orv_fs_client_cache_orvnode_t *node, orv_uint64_t a, orv_uint64_t b)
{
    ORV_FS_CLIENT_TRACE(ORV_FS_CLIENT_TRACE_SET_ATTRIB,
                        orv_fs_client_trace_insert__type_data_64_impl(msg, &node->obj_id, a, b));
}

/* An object type's sections: common 0x2d8, fs object 0x1f5, layout 0x4,
 * every ACE; extra sections by type. */
void make_keyset(orv_sm_attr_spec_t *spec, orv_uint32_t dir, orv_uint32_t dev, bool parent)
{
    // Zeroing first leaves each section not set below at version 0 with an empty mask. A dir or
    // dev of 0 leaves its section out in the same way.
    memset(spec, 0, sizeof(*spec));
    spec->type = ORV_STOR_OBJ_TYPE_OBJ;
    auto &o = spec->u.obj;
    o.common_max_vers = o.fs_obj_max_vers = o.agg_max_vers = o.fs_ace_max_vers = 1;
    o.common = 0x2d8;
    o.fs_obj = 0x1f5;
    o.agg = 0x4;
    o.fs_ace = kAll;
    if (dir != 0) {
        o.fs_dir_max_vers = 1;
        o.fs_dir = dir;
    }
    if (dev != 0) {
        o.fs_dev_max_vers = 1;
        o.fs_dev = dev;
    }
    if (parent) {
        o.fs_parent_info_max_vers = 1;
        o.fs_parent_info = kAll;
    }
}

/* The use-once rule: an RW or NONE callback does not keep the block current. */
void use_once(orv_fs_client_cache_orvnode_t *node, orv_uint32_t cb_type)
{
    // Needs the attribute lock. Under these two callback types a full mask of 0x7ffff becomes 0,
    // so the next acquire misses the fast path and fetches again, while the present caller can
    // still read the values under the lock. The other callback types leave the mask as it is.
    if (cb_type != kCbRw && cb_type != kCbNone)
        return;
    node->attribs.valid_mask &= ORV_FS_CLIENT_ATTRIB_VALID_KEEP;
    acquire_trace(ORV_FS_CLIENT_TRACE_MSG_LLAPI_ATTRIB__INVALIDATE_ATTRS, node, node->attribs.valid_mask, __LINE__);
}

void free_attr_set(orv_fs_client_llapi_getattr_t *g)
{
    // The flag makes repeated calls harmless, so the retry, success and failure paths can call
    // this without knowing whether a set was ever initialised.
    if (g->attr_set_live) {
        orv_sm_attr_set_free(&g->attr_set);
        g->attr_set_live = 0;
    }
}

/* The snapshot root's outputs: root and group 0, and three entries. */
orv_status_t snapshot_root_outputs(orv_fs_client_llapi_getattr_t *g)
{
    if (g->owner_out != nullptr) {
        memset(g->owner_out, 0, sizeof(*g->owner_out));
        g->owner_out->type = (orv_identity_type_t)1;
    }
    if (g->group_out != nullptr) {
        memset(g->group_out, 0, sizeof(*g->group_out));
        g->group_out->type = (orv_identity_type_t)4;
    }
    if (g->aces_out == nullptr)
        return ORV_OK;
    orv_sm_attr_obj_fs_ace_v1_t *aces = nullptr;
    orv_status_t s = orv_sm_attr_obj_fs_ace_v1_get(&aces);
    if (s != ORV_OK)
        return s;
    static const struct {
        orv_uint32_t type, id, perms;
    } entries[3] = {{1, 0, 0x3ff3ff}, {4, 0, 3}, {6, 1, 3}};
    for (const auto &e : entries) {
        orv_fs_ace_attr_t item{};
        item.ace.identity.type = (orv_identity_type_t)e.type;
        item.ace.identity.u.uid = e.id;
        item.ace.permissions = e.perms;
        item.ace.info = kAceAllow;
        // The array reaches aces_out only after all three entries are in. If an append fails the
        // array is put back here, and the caller has no half-built list to release.
        s = orv_dynamic_array_append_item(aces, &item);
        if (s != ORV_OK) {
            orv_dynamic_array_put(aces);
            return s;
        }
    }
    *g->aces_out = aces;
    return ORV_OK;
}

/* What to fetch: by the orvnode's type, or everything on a refresh. */
const orv_sm_attr_spec_t *keyset_for(const orv_fs_client_llapi_getattr_t *g)
{
    // The range test also guards the table index below: a type outside the table gets the full key
    // set.
    if (g->refresh || g->node->type >= ORV_FS_CLIENT_ORVNODE_TYPE__COUNT)
        return &orv_fs_client_llapi_attrib_keyset_all;
    return orv_fs_client_llapi_attrib_keyset[g->node->type];
}

/* The file-manager fetch: a read capability with the attributes. */
void prep_fm_request(orv_fs_client_packed_args_t *pa, orv_fs_client_llapi_getattr_t *g,
                     const orv_sm_attr_spec_t *keyset)
{
    orv_fs_client_cache_orvnode_t *node = g->node;
    memset(&g->fm_req, 0, sizeof(g->fm_req));
    memset(&g->fm_res, 0, sizeof(g->fm_res));
    static const orv_uint8_t empty[16] = {};
    // The manager id, object id and map hint are read under one hold of the spinlock, so the
    // request describes a single state of the node. The counters wait until after the unlock; a
    // missing hint is only counted, and the request goes out all the same.
    orv_spinlock_lock(&node->spinlock);
    g->fm_req.target_mgr = orv_fs_client_callback_fm_table_node_mgr_id_locked(node);
    g->fm_req.obj_id = node->obj_id;
    memcpy(&g->fm_req.map_hint, node->map_hint, sizeof(node->map_hint));
    const bool no_hint = memcmp(node->map_hint, empty, sizeof(empty)) == 0;
    orv_spinlock_unlock(&node->spinlock);
    if (no_hint) {
        ORV_FS_CLIENT_OPSTAT_INC(op__getattr_get_rcap_missing_map_hint);
        if (node->type == ORV_FS_CLIENT_ORVNODE_TYPE_DIR)
            ORV_FS_CLIENT_OPSTAT_INC(op__getattr_get_rcap_missing_map_hint__obj_is_dir);
    }
    g->fm_req.flags = 0x104;
    g->fm_req.max_break_version = 5;
    // The callback identity comes from the coherent record of the slot that the acquire stored in
    // the frame, so g->slot must be set before this runs.
    g->fm_req.callback_id = pa->coherent[g->slot].cb_id;
    g->fm_req.cb_client_handle = pa->coherent[g->slot].cb_client_handle;
    g->fm_req.attr_spec = keyset;
}

/* The fetch again, from the file manager alone, into a new attribute set
 * (the old one freed by the caller). */
void refetch_from_fm(orv_fs_client_packed_args_t *pa, orv_fs_client_llapi_getattr_t *g)
{
    // The storage flag is cleared because the next reply brings the manager's own serial.
    // prep_fm_request zeroes fm_res, so a result that owns memory must be freed before coming
    // here.
    g->from_storage = 0;
    g->flags &= ~ORV_FS_CLIENT_ATTRIB_UPDATE_STORAGE_SERIAL;
    orv_sm_attr_set_init(&g->attr_set);
    g->attr_set_live = 1;
    prep_fm_request(pa, g, keyset_for(g));
}

// Does not touch the attribute lock: a caller passing ORV_OK leaves it held for the user, and a
// caller passing an error has unlocked it first. The engine returns right after each call.
void end(orv_fs_client_packed_args_t *pa, orv_status_t status)
{
    auto *g = orv_fs_client_llapi_getattr(pa);
    acquire_trace(ORV_FS_CLIENT_TRACE_MSG_LLAPI_ATTRIB__ACQUIRE_ATTRS__STOP, g->node, status, g->retries);
    orv_fs_client_llapi_end(pa, status, ORV_FS_CLIENT_TRACE_SET_ATTRIB, 0);
}

} // namespace

void orv_fs_client_llapi_attrib_acquire_set_ops(const orv_fs_client_llapi_attrib_acquire_ops_t *o)
{
    // Starting from the defaults means a null member selects the default and not the hook set
    // before. A snapshot fill installed through the function below is therefore dropped by a call
    // that leaves that member null.
    acquire_ops = kDefaultOps;
    if (o == nullptr)
        return;
    if (o->sam_getattr != nullptr)
        acquire_ops.sam_getattr = o->sam_getattr;
    if (o->snapshot_root_attrib_acquire != nullptr)
        acquire_ops.snapshot_root_attrib_acquire = o->snapshot_root_attrib_acquire;
}

void orv_fs_client_llapi_attrib_acquire_set_snapshot_root_fill(orv_status_t (*fill)(orv_fs_client_cache_orvnode_t *))
{
    acquire_ops.snapshot_root_attrib_acquire = fill != nullptr ? fill : kDefaultOps.snapshot_root_attrib_acquire;
}

orv_status_t orv_fs_client_llapi_attrib_real_init(void)
{
    // If this fails, the key sets and the table stay unfilled, so no acquire may run.
    orv_status_t s = orv_sm_common_init();
    if (s != ORV_OK) {
        orv_log(ORV_LOG_ERR, 0, "fs_client_attrib: storage-manager common layer failed to start:~E\n", s);
        return s;
    }
    make_keyset(&orv_fs_client_llapi_attrib_keyset_file, 0, 0, false);
    // Asks for one bit of the common section and nothing else. It has no row in the table below,
    // so keyset_for does not choose it.
    memset(&orv_fs_client_llapi_attrib_keyset_file_rw_length, 0, sizeof(orv_sm_attr_spec_t));
    orv_fs_client_llapi_attrib_keyset_file_rw_length.type = ORV_STOR_OBJ_TYPE_OBJ;
    orv_fs_client_llapi_attrib_keyset_file_rw_length.u.obj.common_max_vers = 1;
    orv_fs_client_llapi_attrib_keyset_file_rw_length.u.obj.common = 0x8;
    make_keyset(&orv_fs_client_llapi_attrib_keyset_dir, 0x11, 0, true);
    make_keyset(&orv_fs_client_llapi_attrib_keyset_symlink, 0, 0, false);
    make_keyset(&orv_fs_client_llapi_attrib_keyset_device, 0, 0x3, false);
    make_keyset(&orv_fs_client_llapi_attrib_keyset_fifo, 0, 0, false);
    make_keyset(&orv_fs_client_llapi_attrib_keyset_socket, 0, 0, false);
    make_keyset(&orv_fs_client_llapi_attrib_keyset_all, 0x11, 0x3, true);
    // The position of a row is the numeric orvnode type, so the rows must follow the enum's order.
    // A type added to the enum without a row here would leave a null pointer at the end, which
    // keyset_for would return.
    const orv_sm_attr_spec_t *const table[ORV_FS_CLIENT_ORVNODE_TYPE__COUNT] = {
        &orv_fs_client_llapi_attrib_keyset_all,     &orv_fs_client_llapi_attrib_keyset_dir,
        &orv_fs_client_llapi_attrib_keyset_file,    &orv_fs_client_llapi_attrib_keyset_symlink,
        &orv_fs_client_llapi_attrib_keyset_device,  &orv_fs_client_llapi_attrib_keyset_device,
        &orv_fs_client_llapi_attrib_keyset_fifo,    &orv_fs_client_llapi_attrib_keyset_socket,
        &orv_fs_client_llapi_attrib_keyset_all,     &orv_fs_client_llapi_attrib_keyset_all,
        &orv_fs_client_llapi_attrib_keyset_all,     &orv_fs_client_llapi_attrib_keyset_symlink,
    };
    memcpy(orv_fs_client_llapi_attrib_keyset, table, sizeof(table));
    return ORV_OK;
}

void orv_fs_client_llapi_attrib_real_shutdown(void) { orv_sm_common_shutdown(); }

static orv_layer_t orv_fs_client_llapi_attrib_layer = ORV_LAYER_INITIALIZER_ONCE(
    "orv_fs_client_llapi_attrib_init", "orv_fs_client_llapi_attrib_shutdown", orv_fs_client_llapi_attrib_real_init,
    orv_fs_client_llapi_attrib_real_shutdown, orv_fs_client_llapi_attrib_shutdown_auto,
    orv_fs_client_llapi_attrib_module_lock__init_once_proc);

void orv_fs_client_llapi_attrib_module_lock__init_once_proc(void)
{
    orv_layer_module_lock_create(&orv_fs_client_llapi_attrib_layer);
}
orv_status_t orv_fs_client_llapi_attrib_init(void) { return orv_layer_init(&orv_fs_client_llapi_attrib_layer); }
void orv_fs_client_llapi_attrib_shutdown(void) { orv_layer_shutdown(&orv_fs_client_llapi_attrib_layer); }
void orv_fs_client_llapi_attrib_shutdown_auto(void *) { orv_fs_client_llapi_attrib_shutdown(); }
orv_bool_t orv_fs_client_llapi_attrib_check_initted(void)
{
    return orv_layer_check_initted(&orv_fs_client_llapi_attrib_layer);
}
orv_status_t orv_fs_client_llapi_attrib_init_on_shutdown_list(orv_shutdown_list_t *sl)
{
    return orv_layer_init_on_shutdown_list(&orv_fs_client_llapi_attrib_layer, sl);
}

// Pairs with an acquire that ended in ORV_OK. A failed acquire has dropped the lock already and
// must not be followed by this.
void orv_fs_client_llapi_attrib_release(orv_fs_client_cache_orvnode_t *node) { orv_mutex_unlock(&node->attribs.lock); }

void orv_fs_client_llapi_toggle_attrib_debug(void)
{
    orv_log(ORV_LOG_INFO, 0, "fs_client_attrib: attrib debug is compiled out\n");
}

orv_status_t _orv_fs_client_llapi_attrib_acquire(orv_fs_client_packed_args_t *pa, orv_uint32_t slot,
                                                 const orv_completion_t *callback, const char *file, int line)
{
    orv_fs_client_cache_orvnode_t *node = pa->common.orvnodes[slot];
    auto *g = orv_fs_client_llapi_getattr(pa);
    ORV_FS_CLIENT_OPSTAT_EXPORTED_HOT_INC(op__getattr_total);
    // The last value packs two facts: refresh in the upper bits and, in bit 0, whether a callback
    // is set. A refresh of 1 traces as 2 without a callback and as 3 with one.
    acquire_trace(ORV_FS_CLIENT_TRACE_MSG_LLAPI_ATTRIB__ACQUIRE_ATTRS__START, node, (orv_uint64_t)line,
                  (orv_uint64_t)g->refresh << 1 | (orv_completion_is_set(callback) ? 1 : 0));
    orv_mutex_lock(&node->attribs.lock);
    // The mask must equal 0x7ffff exactly, so a pending reload (0x8007ffff) also takes the slow
    // path. Snapshot roots are kept out because the engine fills them anew on each acquire.
    if (node->attribs.valid_mask == ORV_FS_CLIENT_ATTRIB_VALID_ALL && !g->refresh &&
        node->type != ORV_FS_CLIENT_ORVNODE_TYPE_SNAPSHOT_ROOT) {
        // The block was good for this caller, but under a callback type that does not keep it
        // current it must not serve the next one.
        use_once(node, pa->coherent[slot].cb_type);
        acquire_trace(ORV_FS_CLIENT_TRACE_MSG_LLAPI_ATTRIB__ACQUIRE_ATTRS__STOP, node, 0, 0);
        return ORV_OK; /* at once, also for an asynchronous caller */
    }
    g->node = node;
    g->slot = slot;
    g->retries = 0;
    if (!g->refresh) {
        /* Only a refresh hands identities and the ACL out. */
        g->owner_out = g->group_out = nullptr;
        g->aces_out = nullptr;
    }
    // The engine's exits look at these fields to decide what to free or hand on, so they need
    // values before any state can fail.
    g->from_storage = 0;
    g->waitq_held = 0;
    g->attr_set_live = 0;
    memset(&g->fm_res, 0, sizeof(g->fm_res)); /* freed at the end whichever path ran */
    // Remembered for the update step, where an exclusive callback gets its extra flags only if the
    // node had no sync error.
    g->sync_error = _orv_fs_client_cache_orvnode_check_sync_error(node, 0, file, line) != ORV_OK;
    // The engine starts with the attribute lock still held. Its first state either ends the
    // operation there or unlocks before it waits.
    return _orv_fs_client_llapi_start(pa, orv_fs_client_llapi_attrib_acquire_engine,
                                      ORV_FS_CLIENT_LLAPI_ATTRIB_ACQUIRE_STATE__START, callback, file, line);
}

void orv_fs_client_llapi_attrib_get__getattr_closure(void *pa, void *, void *res, orv_status_t status)
{
    auto *frame = static_cast<orv_fs_client_packed_args_t *>(pa);
    auto *g = orv_fs_client_llapi_getattr(frame);
    // The result may already be the one in the frame, and memcpy must not be given the same memory
    // as source and target. The copy has to precede the re-entry, since the engine reads the reply
    // status from the frame.
    if (res != nullptr && res != &g->sam.res)
        memcpy(&g->sam.res, res, sizeof(g->sam.res));
    orv_fs_client_llapi_reenter(frame, status);
}

// Each state stores its successor before making a call that can finish later, so a resumption
// enters at the matching waiting state with the call's result in status. A status of 55 makes the
// engine return without ending the operation; the callback continues it. Whatever must outlast
// such a return lives in the frame, because the locals are set up again on each entry.
void orv_fs_client_llapi_attrib_acquire_engine(orv_status_t status, orv_fs_client_packed_args_t *pa)
{
    orv_fs_client_llapi_state_t *st = orv_fs_client_llapi_state(pa);
    auto *g = orv_fs_client_llapi_getattr(pa);
    orv_fs_client_cache_orvnode_t *node = g->node;
    const orv_uint32_t cb_type = pa->coherent[g->slot].cb_type;
    const bool async = orv_fs_client_llapi_is_async(pa);
    // This local is lost when the engine is re-entered, so both check states set it again just
    // before they go on to the update.
    orv_fm_reply_serial_t *serial = &g->zero_serial;
    for (;;) {
        switch (st->state) {
        case ORV_FS_CLIENT_LLAPI_ATTRIB_ACQUIRE_STATE__START:
            st->state = ORV_FS_CLIENT_LLAPI_ATTRIB_ACQUIRE_STATE__WAITQ_START;
            if (node->type == ORV_FS_CLIENT_ORVNODE_TYPE_SUPER_REALM ||
                node->type == ORV_FS_CLIENT_ORVNODE_TYPE_REALM_LINK) {
                /* No server holds their attributes. */
                if (g->owner_out != nullptr)
                    memset(g->owner_out, 0, sizeof(*g->owner_out));
                if (g->group_out != nullptr)
                    memset(g->group_out, 0, sizeof(*g->group_out));
                if (g->aces_out != nullptr)
                    *g->aces_out = nullptr;
                // The lock taken by the acquire is still held, and ending with ORV_OK passes it to
                // the caller.
                node->attribs.valid_mask = ORV_FS_CLIENT_ATTRIB_VALID_ALL;
                end(pa, ORV_OK);
                return;
            }
            if (node->type == ORV_FS_CLIENT_ORVNODE_TYPE_SNAPSHOT_ROOT) {
                // Runs under the attribute lock, so a replacement hook must not take that lock
                // itself.
                status = acquire_ops.snapshot_root_attrib_acquire(node);
                node->attribs.valid_mask = ORV_FS_CLIENT_ATTRIB_VALID_ALL;
                if (status != ORV_OK) {
                    orv_mutex_unlock(&node->attribs.lock);
                    end(pa, status);
                    return;
                }
                // Success keeps the lock for the caller. A failure gives it up, as the other error
                // exits do.
                status = snapshot_root_outputs(g);
                if (status != ORV_OK)
                    orv_mutex_unlock(&node->attribs.lock);
                end(pa, status);
                return;
            }
            // Waiting for the queue or a server with the lock held would block other users of the
            // block, so it is dropped here and taken again once there is something to check or
            // merge.
            orv_mutex_unlock(&node->attribs.lock);
            memset(&g->waitq, 0, sizeof(g->waitq));
            [[fallthrough]];
        case ORV_FS_CLIENT_LLAPI_ATTRIB_ACQUIRE_STATE__WAITQ_START:
            st->state = ORV_FS_CLIENT_LLAPI_ATTRIB_ACQUIRE_STATE__WAITING_FOR_WAITQ;
            // Set before the call, because an asynchronous grant may resume the engine on this
            // frame before the call returns. The check state clears it if the place was not
            // granted.
            g->waitq_held = 1;
            status = orv_fs_client_waitq_start(&node->waitq_holder, ORV_FS_CLIENT_WAITQ_TYPE__ATTR_ACQU, &g->waitq,
                                               &pa->eintr, async ? orv_fs_client_llapi_resume : nullptr, pa,
                                               nullptr);
            if (status == 55)
                return;
            [[fallthrough]];
        case ORV_FS_CLIENT_LLAPI_ATTRIB_ACQUIRE_STATE__WAITING_FOR_WAITQ:
            st->state = ORV_FS_CLIENT_LLAPI_ATTRIB_ACQUIRE_STATE__CHECK_WAITQ_START;
            [[fallthrough]];
        case ORV_FS_CLIENT_LLAPI_ATTRIB_ACQUIRE_STATE__CHECK_WAITQ_START:
            st->state = ORV_FS_CLIENT_LLAPI_ATTRIB_ACQUIRE_STATE__PREP_ATTRSET;
            // Without a grant there is no turn to pass on, so waitq_held is cleared before going
            // to fail; otherwise the exit would alert waiters for a place this frame does not
            // have.
            if (status == 20) {
                g->waitq_held = 0; /* not granted: nothing to hand on */
                status = ORV_FS_CLIENT_E_INTERRUPTED;
                goto fail;
            }
            if (status != ORV_OK) {
                g->waitq_held = 0;
                st->rollback = 0;
                orv_fs_client_llapi_exception(pa, status, true);
                goto fail;
            }
            // A refresh skips this test because it wants a new reply, with the identities and the
            // ACL, even if the block is valid.
            if (!g->refresh) {
                orv_mutex_lock(&node->attribs.lock);
                // The acquire ahead in the queue may have loaded the block meanwhile. Jumping to
                // DONE keeps the lock, which then passes to the caller without any fetch.
                if (node->attribs.valid_mask == ORV_FS_CLIENT_ATTRIB_VALID_ALL) {
                    ORV_FS_CLIENT_OPSTAT_INC(op__getattr_attrs_arrived_while_in_waitq);
                    st->state = ORV_FS_CLIENT_LLAPI_ATTRIB_ACQUIRE_STATE__DONE;
                    continue;
                }
                orv_mutex_unlock(&node->attribs.lock);
            }
            [[fallthrough]];
        case ORV_FS_CLIENT_LLAPI_ATTRIB_ACQUIRE_STATE__PREP_ATTRSET: {
            st->state = ORV_FS_CLIENT_LLAPI_ATTRIB_ACQUIRE_STATE__CALL_FM;
            // A reply made before this client's own end write lands would lack that write's length
            // and times, so writes already on their way are waited for first. The attribute lock
            // is not held during the wait.
            orv_fs_client_cap_wait_on_inflight_end_write(node);
            // Storage is asked directly only under an exclusive or read-only callback, and only if
            // a read capability covers offsets from 0 up to the largest signed 64-bit length.
            // Result 6560 sends the request to the file manager instead, whose reply brings a
            // capability along with the attributes.
            g->from_storage = cb_type == kCbEx || cb_type == kCbRo;
            if (g->from_storage) {
                orv_fs_client_cap_request_t r{};
                r.action_mask = kReadAll;
                r.offset = 0;
                r.length = 0x7fffffffffffffffull;
                if (orv_fs_client_cap_is_cache_hit(node, &r) == 6560) {
                    g->from_storage = 0;
                    ORV_FS_CLIENT_OPSTAT_INC(op__getattr_sam_getattr_no_read_cap);
                }
            }
            orv_sm_attr_set_init(&g->attr_set);
            g->attr_set_live = 1;
            // rollback records how far the operation has come: 1 once the attribute set exists and
            // 2 once a good reply is in. A retry sets it back to 1.
            st->rollback = 1;
            const orv_sm_attr_spec_t *keyset = keyset_for(g);
            if (g->from_storage) {
                memset(&g->sam, 0, sizeof(g->sam));
                g->sam.req.obj_id = node->obj_id;
                g->sam.req.get_attributes = keyset;
                g->sam.res.attributes = &g->attr_set;
                // Tells the update that this reply has no manager serial to be ordered by.
                // refetch_from_fm clears the flag again when the source changes.
                g->flags |= ORV_FS_CLIENT_ATTRIB_UPDATE_STORAGE_SERIAL;
                st->state = ORV_FS_CLIENT_LLAPI_ATTRIB_ACQUIRE_STATE__CALL_SAM;
                continue;
            }
            prep_fm_request(pa, g, keyset);
        }
            [[fallthrough]];
        case ORV_FS_CLIENT_LLAPI_ATTRIB_ACQUIRE_STATE__CALL_FM:
            st->state = ORV_FS_CLIENT_LLAPI_ATTRIB_ACQUIRE_STATE__WAITING_FOR_GET_R_CAP;
            ORV_FS_CLIENT_OPSTAT_INC(op__getattr_send_fm_get_r_cap);
            // Counts calls to the file manager only; a first try at storage leaves it at 0. The
            // stale limit further down works on this number.
            g->retries++;
            status = orv_fs_client_fm_get_r_capability(
                node, pa->ucreds, &pa->eintr, (pa->flags & ORV_FS_CLIENT_PACKED_ARGS_FLAG_BACKGROUND) ? 4 : 0,
                &g->rflags, &g->fm_req, &g->fm_res, &g->attr_set, async ? orv_fs_client_llapi_resume : nullptr, pa,
                nullptr);
            if (status == 55)
                return;
            [[fallthrough]];
        case ORV_FS_CLIENT_LLAPI_ATTRIB_ACQUIRE_STATE__WAITING_FOR_GET_R_CAP:
            st->state = ORV_FS_CLIENT_LLAPI_ATTRIB_ACQUIRE_STATE__CHECK_FM;
            [[fallthrough]];
        case ORV_FS_CLIENT_LLAPI_ATTRIB_ACQUIRE_STATE__CHECK_FM:
            st->state = ORV_FS_CLIENT_LLAPI_ATTRIB_ACQUIRE_STATE__UPDATE_ATTRS;
            // The call and the reply have separate statuses, and the reply's is worth reading only
            // if the call succeeded.
            if (status == ORV_OK)
                status = g->fm_res.status;
            if (status != ORV_OK) {
                orv_fs_client_llapi_exception(pa, status, status != 20 && status != 6704);
                goto fail;
            }
            // The manager's serial lets the update tell an older reply from a newer one. The
            // storage path passes zero_serial instead.
            serial = &g->fm_res.reply_serial;
            st->rollback = 2;
            goto update;
        case ORV_FS_CLIENT_LLAPI_ATTRIB_ACQUIRE_STATE__CALL_SAM:
            st->state = ORV_FS_CLIENT_LLAPI_ATTRIB_ACQUIRE_STATE__WAITING_FOR_SAM_GETATTR;
            ORV_FS_CLIENT_OPSTAT_INC(op__getattr_send_sam_getattr);
            g->sam.node = node;
            g->sam.ucreds = pa->ucreds;
            g->sam.eintr = pa->eintr;
            g->sam.sam_flags = 64;
            status = acquire_ops.sam_getattr(&g->sam, async ? orv_fs_client_llapi_attrib_get__getattr_closure : nullptr,
                                             pa, nullptr);
            if (status == 55)
                return;
            [[fallthrough]];
        case ORV_FS_CLIENT_LLAPI_ATTRIB_ACQUIRE_STATE__WAITING_FOR_SAM_GETATTR:
            st->state = ORV_FS_CLIENT_LLAPI_ATTRIB_ACQUIRE_STATE__CHECK_SAM;
            [[fallthrough]];
        case ORV_FS_CLIENT_LLAPI_ATTRIB_ACQUIRE_STATE__CHECK_SAM:
            st->state = ORV_FS_CLIENT_LLAPI_ATTRIB_ACQUIRE_STATE__UPDATE_ATTRS;
            if (status == ORV_OK)
                status = g->sam.res.status;
            if (status == ORV_E_SAM_NO_ASC) {
                /* The map held names no attribute-storing component that
                 * serves (it was given while their devices were lost, and
                 * no restore recalls it): the file manager holds the
                 * attributes too, and its read capability brings a new
                 * map. The storage glue gave the held capabilities up. */
                free_attr_set(g);
                // fm_res is still zeroed here, since storage was tried before any manager call, so
                // only the attribute set had to be freed. The place in the queue is kept during
                // the switch.
                refetch_from_fm(pa, g);
                status = ORV_OK;
                st->state = ORV_FS_CLIENT_LLAPI_ATTRIB_ACQUIRE_STATE__CALL_FM;
                continue;
            }
            if (status != ORV_OK) {
                orv_fs_client_llapi_exception(pa, status, status != 20);
                goto fail;
            }
            serial = &g->zero_serial;
            st->rollback = 2;
            [[fallthrough]];
        case ORV_FS_CLIENT_LLAPI_ATTRIB_ACQUIRE_STATE__UPDATE_ATTRS:
        update: {
            st->state = ORV_FS_CLIENT_LLAPI_ATTRIB_ACQUIRE_STATE__DONE;
            orv_uint32_t flags = g->flags | ORV_FS_CLIENT_ATTRIB_UPDATE_LOCK_HELD;
            // Exactly one branch applies. A read-only callback adds no flag, and neither does an
            // exclusive one on a node with a sync error, so that node does not get the 0xf bits.
            if (cb_type == kCbNone)
                flags |= ORV_FS_CLIENT_ATTRIB_UPDATE_NO_CALLBACK;
            else if (cb_type == kCbCw)
                flags |= 0x120;
            else if (cb_type == kCbEx && !g->sync_error)
                flags |= 0xf;
            else if (cb_type == kCbRw && node->type == ORV_FS_CLIENT_ORVNODE_TYPE_FILE)
                flags |= ORV_FS_CLIENT_ATTRIB_UPDATE_RELOAD_LENGTH;
            /* The manager's length predates one this client's end write or
             * open write is still to bring it (the wait above covers only
             * the end writes out before the call), and so does storage's
             * under a read-only callback: the manager sets it there from
             * the end writes it hears of. It does not lower the stored
             * length. Asked before the attribute mutex (the lists lock
             * comes first). */
            flags |= orv_fs_client_cap_own_end_write_out(node);
            /* The update runs under the lock the acquire then keeps. */
            orv_mutex_lock(&node->attribs.lock);
            status = _orv_fs_client_llapi_attrib_update(&g->attr_set, node, pa->ucreds, &pa->eintr, serial, flags,
                                                        g->owner_out, g->group_out, g->aces_out, &g->update, nullptr,
                                                        nullptr, nullptr, __FILE__, __LINE__);
            if (g->retries > orv_fs_client_opstats.op__getattr_retry_stale_attrs_max)
                orv_fs_client_opstats.op__getattr_retry_stale_attrs_max = g->retries;
            if (status == ORV_FS_CLIENT_E_ATTR_STALE) {
                // A stale reply is good enough for these callers and skips the check for missing
                // attributes below. Without a callback the block serves this one use, as use_once
                // empties the mask in DONE.
                if (flags & (ORV_FS_CLIENT_ATTRIB_UPDATE_ACCEPT_STALE | ORV_FS_CLIENT_ATTRIB_UPDATE_NO_CALLBACK)) {
                    status = ORV_OK;
                    continue; /* DONE */
                }
                // Up to three manager calls are made. If the first two replies are stale, retries
                // is 1 and then 2 and the fetch repeats; at 3 the stale attributes are accepted.
                // When storage was asked first, its stale reply counts as 0 and the three calls
                // follow.
                if (g->retries <= 2) {
                    ORV_FS_CLIENT_OPSTAT_INC(op__getattr_retry_stale_attrs);
                    if (g->from_storage)
                        ORV_FS_CLIENT_OPSTAT_INC(op__getattr_retry_switch_to_fm);
                    free_attr_set(g);
                    // Dropped because both the wait for end writes and the new call can block.
                    orv_mutex_unlock(&node->attribs.lock);
                    st->rollback = 1;
                    status = ORV_OK;
                    // Must come before refetch_from_fm, which zeroes the result and would lose
                    // whatever it still owns.
                    orv_fm_obj_get_r_capability_res_free(&g->fm_res);
                    /* Again, and only to the file manager now. */
                    refetch_from_fm(pa, g);
                    orv_fs_client_cap_wait_on_inflight_end_write(node);
                    st->state = ORV_FS_CLIENT_LLAPI_ATTRIB_ACQUIRE_STATE__CALL_FM;
                    continue;
                }
                // Out of retries, the stale attributes are returned as a success, though they must
                // still pass the check for missing bits.
                ORV_FS_CLIENT_OPSTAT_INC(op__getattr_return_stale_attrs);
                status = ORV_OK;
            } else if (status == ORV_FS_CLIENT_E_ATTR_TYPE_CHANGED) {
                // The callback break is reported with the attribute lock dropped. Others may
                // change the block in that gap, so the valid mask is read only after the lock is
                // back.
                orv_mutex_unlock(&node->attribs.lock);
                orv_fs_client_coherent_notify_callback_break(node, 0);
                orv_mutex_lock(&node->attribs.lock);
                status = ORV_OK;
            } else if (status != ORV_OK) {
                orv_mutex_unlock(&node->attribs.lock);
                orv_fs_client_llapi_exception(pa, status, true);
                goto fail;
            }
            // Masking ignores the two top bits, unlike the exact comparison in the fast path. A
            // mask of 0x7fdff lacks only the ACL bit, so the log reports 0x200 as missing and the
            // acquire fails.
            const orv_uint32_t valid = node->attribs.valid_mask & ORV_FS_CLIENT_ATTRIB_VALID_ALL;
            if (valid != ORV_FS_CLIENT_ATTRIB_VALID_ALL) {
                orv_log(ORV_LOG_WARNING, 0,
                        "orv_fs_client_llapi_attrib error: obj ~I essential attributes 0x~x missing (got 0x~x)\n",
                        &node->obj_id, ORV_FS_CLIENT_ATTRIB_VALID_ALL & ~valid, node->attribs.valid_mask);
                orv_mutex_unlock(&node->attribs.lock);
                status = ORV_FS_CLIENT_E_ATTRS_UNAVAILABLE;
                goto fail;
            }
            continue;
        }
        case ORV_FS_CLIENT_LLAPI_ATTRIB_ACQUIRE_STATE__DONE:
            // Entered with the attribute lock held. Waiters alerted below must take that lock
            // before they look at the mask, so they see it as use_once leaves it, and only after
            // the caller releases the block. Under a use-once callback they find it empty and
            // fetch for themselves.
            use_once(node, cb_type);
            if (g->waitq_held) {
                g->waitq_held = 0;
                orv_fs_client_waitq_alert_waiters(&node->waitq_holder, ORV_FS_CLIENT_WAITQ_TYPE__ATTR_ACQU, &g->waitq);
            }
            free_attr_set(g);
            orv_fm_obj_get_r_capability_res_free(&g->fm_res);
            end(pa, ORV_OK);
            return;
        default:
            status = 7;
            orv_fs_client_llapi_exception(pa, status, true);
            goto fail;
        }
    }
// Each jump here comes after the lock was released or before it was taken again. The cleanup works
// from any state because the flags and the zeroed result tell what exists.
fail:
    /* The attribute lock is not held here. */
    free_attr_set(g);
    orv_fm_obj_get_r_capability_res_free(&g->fm_res);
    if (g->waitq_held) {
        g->waitq_held = 0;
        orv_fs_client_waitq_alert_waiters(&node->waitq_holder, ORV_FS_CLIENT_WAITQ_TYPE__ATTR_ACQU, &g->waitq);
    }
    // Changing the mask needs the lock, so it is taken for this step alone. It is free again
    // before the end, which is why a caller that sees an error must not release the block.
    orv_mutex_lock(&node->attribs.lock);
    use_once(node, cb_type);
    orv_mutex_unlock(&node->attribs.lock);
    end(pa, status);
}
