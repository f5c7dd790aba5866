/* The attribute update engine: an attribute set from the file manager or
 * the storage merged into an orvnode's attribute block. */
#include "fs/client/orv_fs_client_llapi_attrib_update.h"

#include <cstring>

#include "common/orv_error.h"
#include "fs/client/orv_fs_client_callback.h"
#include "fs/client/orv_fs_client_exception.h"
#include "fs/client/orv_fs_client_ops_table.h"
#include "fs/client/orv_fs_client_stats.h"
#include "fs/client/orv_fs_client_trace.h"
#include "storage/common/orv_storage_attr.h"
#include "storage/sam/orv_sam_geometry.h"

/* ---- the other layers, until they install themselves ----------------------- */

namespace {
/* The unix view of the reply's owner, group and ACL. */
orv_status_t default_compute_local_acl(orv_fs_client_llapi_attrib_update_t *u, void (*done)(orv_status_t, void *),
                                       void *)
{
    // The request lives inside the update itself, so it stays valid while the computation is
    // pending. Its owner, group and ACL pointers were already set by the engine's START state;
    // only the remaining inputs are filled here.
    orv_unix_fs_client_acl_local_t &r = u->local_acl;
    r.node = u->node;
    r.ucreds = u->ucreds;
    r.eintr = u->eintr;
    // The type named by the reply wins over the node's, which may not be known yet at this point.
    r.obj_type = u->reply_type != 0 ? u->reply_type : (orv_uint8_t)u->node->type;
    r.state = 0;
    r.closure = nullptr;
    // With no done function the closure stays null and the result has to come back as the return
    // value. Otherwise the closure resumes the engine directly; that is the same function the
    // engine passes as done.
    if (done != nullptr) {
        r.closure = [](orv_status_t status, void *update, void *) {
            orv_fs_client_llapi_attrib_update_engine__compute_local_acl_closure(status, update);
        };
        r.closure_arg1 = u;
    }
    // ORV_E_IN_PROGRESS from here makes the engine return at once and leaves the rest of the
    // update to the closure.
    return orv_sys_fs_client_acl_compute_local_acl_engine(ORV_OK, &r);
}
void default_copy_local_acl(orv_fs_client_llapi_attrib_update_t *u)
{
    // Called by the engine with the attribute lock held, after the sections are merged, so the
    // node gets the computed view together with the other attributes.
    orv_sys_fs_client_acl_compute_local_acl_copy_to_orvnode(&u->local_acl);
}
// An empty hook lets the engine call through the table without testing for null.
void default_node_proc(orv_fs_client_cache_orvnode_t *) {}
void default_propagate(orv_fs_client_cache_orvnode_t *, orv_uint32_t) {}
orv_uint32_t default_setattr_flags(orv_fs_client_cache_orvnode_t *node)
{
    // The pending flags sit in the file part of the node, so other types answer 0 and that part is
    // not read for them.
    return node->type == ORV_FS_CLIENT_ORVNODE_TYPE_FILE ? node->u.file.pending_flags : 0;
}
void default_setattr_flags_set(orv_fs_client_cache_orvnode_t *node, orv_uint32_t flag)
{
    if (node->type == ORV_FS_CLIENT_ORVNODE_TYPE_FILE)
        node->u.file.pending_flags |= flag;
}
/* The storage layer's rule for a file's stored layout header and
 * component count. */
orv_status_t default_update_comp_info(orv_fs_client_cache_orvnode_t *node, const orv_agg_full_map_t *map,
                                      const orv_agg_layout_hdr_t *hdr, orv_bool_t *changed)
{
    // The count goes through a local of the width the storage routine takes by pointer, and is
    // then written back. The layout header is updated in place.
    orv_uint16_t count = (orv_uint16_t)node->attr.comp_count;
    orv_uint32_t c = 0;
    orv_sam_update_comp_info(map, hdr, &node->attribs.layout_hdr, &count, &c);
    node->attr.comp_count = count;
    *changed = c != 0 ? ORV_TRUE : ORV_FALSE;
    return ORV_OK;
}

// The initializer is positional: the entries must follow the order of the fields in the ops type.
// Several share a signature, so a swapped pair would still compile.
const orv_fs_client_llapi_attrib_ops_t attr_update_default_ops = {
    default_compute_local_acl, default_copy_local_acl,    orv_unix_fs_client_sort_vers1_acl,
    default_node_proc,         default_propagate,         default_node_proc,
    default_setattr_flags,     default_setattr_flags_set, default_update_comp_info,
    default_node_proc,
};
} // namespace

// The live table starts as a copy of the defaults, so updates can run before another layer
// installs its hooks.
orv_fs_client_llapi_attrib_ops_t orv_fs_client_llapi_attrib_ops = attr_update_default_ops;

void orv_fs_client_llapi_attrib_set_ops(const orv_fs_client_llapi_attrib_ops_t *ops)
{
    // The defaults are passed along with the live table and the new hooks, so the installer has
    // both at hand.
    orv_fs_client_ops_install(&orv_fs_client_llapi_attrib_ops, &attr_update_default_ops, ops);
}

const char *orv_fs_client_llapi_attrib_update_state_name(orv_uint32_t state)
{
    // Indexed by distance from START, so the names must stay in the order of the state values and
    // those values must be consecutive.
    static const char *const names[] = {
        "LLAPI_ATTRIB_UPDATE_STATE__START",           "LLAPI_ATTRIB_UPDATE_STATE__COMPUTE_LOCAL_ACL",
        "LLAPI_ATTRIB_UPDATE_STATE__GRAB_ATTRIB_LOCK", "LLAPI_ATTRIB_UPDATE_STATE__ATTR_COMMON",
        "LLAPI_ATTRIB_UPDATE_STATE__ATTR_FS_OBJ",     "LLAPI_ATTRIB_UPDATE_STATE__ATTR_MISC",
        "LLAPI_ATTRIB_UPDATE_STATE__ATTR_PSEUDO",     "LLAPI_ATTRIB_UPDATE_STATE__DROP_ATTRIB_LOCK",
        "LLAPI_ATTRIB_UPDATE_STATE__DONE",
    };
    const orv_uint32_t first = ORV_FS_CLIENT_LLAPI_ATTRIB_UPDATE_STATE__START;
    // The lower bound is tested first because the subtraction is unsigned: a state below START
    // would wrap to a huge index. Out of range gives a null pointer, which callers must expect.
    return state >= first && state - first < sizeof(names) / sizeof(names[0]) ? names[state - first] : nullptr;
}

/* ---- the reply's sections ------------------------------------------------------ */

namespace {

/* The bit of each attribute in its section's masks. */
#define ORV_ATTR_BIT_F_(bit, NAME, field, page, num, kind) NAME = 1u << (bit),
// Each attribute list is expanded with these two macros, one per entry shape, and both keep just
// the bit number and the name. An entry with bit 3 becomes NAME = 0x8.
#define ORV_ATTR_BIT_N_(bit, NAME, page, num) NAME = 1u << (bit),
// The enum sits in a struct so that sections can use the same attribute name without a clash; the
// fixed 32-bit type matches the masks and leaves room for bit 31.
struct common_bit {
    enum : orv_uint32_t { ORV_STOR_OBJ_COMMON_V1_ATTRS(ORV_ATTR_BIT_F_, ORV_ATTR_BIT_N_) };
};
struct fs_obj_bit {
    enum : orv_uint32_t { ORV_STOR_OBJ_FS_OBJ_V1_ATTRS(ORV_ATTR_BIT_F_, ORV_ATTR_BIT_N_) };
};
struct agg_bit {
    enum : orv_uint32_t { ORV_STOR_OBJ_AGG_V1_ATTRS(ORV_ATTR_BIT_F_, ORV_ATTR_BIT_N_) };
};
struct dir_bit {
    enum : orv_uint32_t { ORV_STOR_OBJ_FS_DIR_V1_ATTRS(ORV_ATTR_BIT_F_, ORV_ATTR_BIT_N_) };
};
struct dev_bit {
    enum : orv_uint32_t { ORV_STOR_OBJ_FS_DEV_V1_ATTRS(ORV_ATTR_BIT_F_, ORV_ATTR_BIT_N_) };
};
#undef ORV_ATTR_BIT_F_
#undef ORV_ATTR_BIT_N_

// The object part of the union may be read only after this test, so the section accessors below go
// through it.
bool is_obj(const orv_sm_attr_set_t *s) { return s != nullptr && s->type == ORV_STOR_OBJ_TYPE_OBJ; }
// Generates one accessor per section. It yields null for a null set, a set of another type or a
// section version other than 1, so callers need a single null test and never read a layout they do
// not know.
#define ORV_ATTR_SECTION_(name)                                                                              \
    orv_sm_attr_obj_##name##_v1_t *name(const orv_sm_attr_set_t *s)                                           \
    {                                                                                                        \
        return is_obj(s) && s->u.obj.name##_vers == 1 ? s->u.obj.name.v1 : nullptr;                          \
    }
ORV_ATTR_SECTION_(common)
ORV_ATTR_SECTION_(agg)
ORV_ATTR_SECTION_(fs_obj)
ORV_ATTR_SECTION_(fs_dev)
ORV_ATTR_SECTION_(fs_dir)
ORV_ATTR_SECTION_(fs_ace)
ORV_ATTR_SECTION_(fs_parent_info)
#undef ORV_ATTR_SECTION_

bool attr_update_later(const orv_timespec_t &a, const orv_timespec_t &b)
{
    // Strictly later: seconds decide, nanoseconds break a tie, and equal times give false. With
    // times pending, an equal reply therefore leaves the cached value alone.
    return a.ts_sec != b.ts_sec ? a.ts_sec > b.ts_sec : a.ts_nsec > b.ts_nsec;
}

void attr_update_trace(orv_uint32_t msg, const orv_fs_client_cache_orvnode_t *node, orv_uint64_t a, orv_uint64_t b)
{
    // The object id is passed with each message, so the steps of one node's update can be picked
    // out of the trace.
    ORV_FS_CLIENT_TRACE(ORV_FS_CLIENT_TRACE_SET_ATTRIB,
                        orv_fs_client_trace_insert__type_data_64_impl(msg, &node->obj_id, a, b));
}

bool is_device(orv_uint32_t type)
{
    return type == ORV_FS_CLIENT_ORVNODE_TYPE_BLOCK_DEVICE || type == ORV_FS_CLIENT_ORVNODE_TYPE_CHAR_DEVICE;
}

// Runs with the attribute lock held. Each attribute is taken if the reply marks it valid and the
// caller's keep flag does not protect a cached value; its valid bit is then set even where a
// pending local change made the cached value win.
void update_common(orv_fs_client_llapi_attrib_update_t *u, const orv_sm_attr_obj_common_v1_t *c)
{
    orv_fs_client_llapi_attribs_t &a = u->node->attribs;
    const orv_uint32_t f = u->flags, lf = u->local_flags;
    // A keep flag protects only what is already valid. An attribute not yet loaded is taken from
    // the reply even when the caller asked to keep it.
    const auto keep = [&](orv_uint32_t flag, orv_uint32_t valid) { return (f & flag) && (a.valid_mask & valid); };
    // The manager's length overrides both the keep flag and local growth, but not in a reply
    // already marked as ending stale, which must not push its length over the cached one.
    const bool manager_length =
        (f & ORV_FS_CLIENT_ATTRIB_UPDATE_MANAGER_LENGTH) && !(lf & ORV_FS_CLIENT_ATTRIB_LOCAL_END_STALE);
    if ((c->valid_attrs & common_bit::RSRC_LENGTH) &&
        (manager_length || !keep(ORV_FS_CLIENT_ATTRIB_UPDATE_KEEP_LENGTH, ORV_FS_CLIENT_ATTRIB_VALID_LENGTH))) {
        /* Under an exclusive callback with a length change pending (or an
         * end write carrying one on its way), the file manager has not yet
         * heard of what this client's own writes stored past its length:
         * a smaller reply does not lower it (a
         * read would take those bytes for zeros without asking storage).
         * Not once a break gave the length up (reset it, having nothing
         * of this client's left to write): another client may have cut
         * the file since, and the reply holds. */
        const bool own_growth = (((f & ORV_FS_CLIENT_ATTRIB_UPDATE_KEEP_LENGTH) &&
                                  (lf & ORV_FS_CLIENT_ATTRIB_LOCAL_LENGTH_PENDING)) ||
                                 (f & ORV_FS_CLIENT_ATTRIB_UPDATE_OWN_END_WRITE_OUT)) &&
                                !(lf & ORV_FS_CLIENT_ATTRIB_LOCAL_LENGTH_RESET) && !manager_length &&
                                a.storage_length > c->rsrc_length;
        // With growth of this client's own, a storage_length of 8192 survives a reply of 4096,
        // while a reply of 12288 replaces it. The steps below use the result, not the raw reply.
        if (!own_growth)
            a.storage_length = c->rsrc_length;
        attr_update_trace(ORV_FS_CLIENT_TRACE_MSG_LLAPI_ATTRIB__UPDATE_ATTRS__STORAGE_LEN, u->node, a.storage_length,
                          0);
        // The cached length follows only in these three cases. In an ordinary refresh of a known
        // node just storage_length moves, so what the client sees as the length is not changed
        // behind its back.
        if (manager_length || (lf & ORV_FS_CLIENT_ATTRIB_LOCAL_TYPE_LEARNT) ||
            (f & ORV_FS_CLIENT_ATTRIB_UPDATE_RELOAD_LENGTH)) {
            /* With the manager's length, a pending one goes to storage as
             * the manager's. */
            if (manager_length) {
                a.cached_length = a.storage_length;
            } else if (f & ORV_FS_CLIENT_ATTRIB_UPDATE_LENGTH_ONLY_GROWS) {
                // Growth only: a cached 100 stays against a storage length of 50 and becomes 200
                // against 200.
                if (a.storage_length > a.cached_length)
                    a.cached_length = a.storage_length;
            } else if (lf & ORV_FS_CLIENT_ATTRIB_LOCAL_LENGTH_PENDING) {
                // A pending length change is not yet in the reply, so the larger of the two stays.
                // A cached 300 against a stored 200 remains 300.
                a.cached_length = a.cached_length > a.storage_length ? a.cached_length : a.storage_length;
            } else {
                a.cached_length = a.storage_length;
            }
            attr_update_trace(ORV_FS_CLIENT_TRACE_MSG_LLAPI_ATTRIB__UPDATE_ATTRS__CACHED_LEN, u->node, a.cached_length,
                              0);
        }
        a.valid_mask |= ORV_FS_CLIENT_ATTRIB_VALID_LENGTH;
    }
    if ((c->valid_attrs & common_bit::RSRC_CAPACITY_USED) &&
        !keep(ORV_FS_CLIENT_ATTRIB_UPDATE_KEEP_CAPACITY, ORV_FS_CLIENT_ATTRIB_VALID_CAPACITY)) {
        // Pending writes may have used capacity the reply does not count yet; a smaller figure is
        // ignored until the pending mark is gone.
        if ((lf & ORV_FS_CLIENT_ATTRIB_LOCAL_CAPACITY_PENDING) && a.capacity_used > c->rsrc_capacity_used) {
            /* the larger stays */
        } else {
            a.capacity_used = c->rsrc_capacity_used;
        }
        attr_update_trace(ORV_FS_CLIENT_TRACE_MSG_LLAPI_ATTRIB__UPDATE_ATTRS__RSRC_CAP_ASSIGN, u->node, a.capacity_used,
                          0);
        a.valid_mask |= ORV_FS_CLIENT_ATTRIB_VALID_CAPACITY;
    }
    if ((c->valid_attrs & common_bit::TIME_CREATE) &&
        !keep(ORV_FS_CLIENT_ATTRIB_UPDATE_KEEP_CREATE_TIME, ORV_FS_CLIENT_ATTRIB_VALID_CREATE_TIME)) {
        // No pending rule applies here: the creation time is simply taken, unless kept.
        a.create_time = c->time_create;
        a.valid_mask |= ORV_FS_CLIENT_ATTRIB_VALID_CREATE_TIME;
    }
    /* With timestamps pending (a write's), only a later reply replaces the
     * cached one; a time the setattr replied to asked for replaces it. */
    const bool pending = (lf & ORV_FS_CLIENT_ATTRIB_LOCAL_TIMES_PENDING) != 0;
    if ((c->valid_attrs & common_bit::TIME_DATA_MOD) &&
        !keep(ORV_FS_CLIENT_ATTRIB_UPDATE_KEEP_MTIME, ORV_FS_CLIENT_ATTRIB_VALID_MTIME)) {
        // For example, with times pending, a cached mtime of second 100 survives a reply of 90 and
        // yields to 101. If the caller had asked for this mtime, 90 is taken as well.
        if (!pending || (f & ORV_FS_CLIENT_ATTRIB_UPDATE_MTIME_ASKED) || attr_update_later(c->time_data_mod, a.mtime))
            a.mtime = c->time_data_mod;
        a.valid_mask |= ORV_FS_CLIENT_ATTRIB_VALID_MTIME;
    }
    if ((c->valid_attrs & common_bit::TIME_ATTR_MOD) &&
        !keep(ORV_FS_CLIENT_ATTRIB_UPDATE_KEEP_CTIME, ORV_FS_CLIENT_ATTRIB_VALID_CTIME)) {
        if (!pending || (f & ORV_FS_CLIENT_ATTRIB_UPDATE_CTIME_ASKED) || attr_update_later(c->time_attr_mod, a.ctime))
            a.ctime = c->time_attr_mod;
        a.valid_mask |= ORV_FS_CLIENT_ATTRIB_VALID_CTIME;
    }
    // An access time that was never set is filled from the later of mtime and ctime, counting only
    // the valid ones. This comes last so that it sees the values just merged; if neither is valid,
    // it stays unset for a later update.
    if (orv_fs_client_llapi_attrib_atime_never_set(&a.atime)) {
        const bool m = a.valid_mask & ORV_FS_CLIENT_ATTRIB_VALID_MTIME, ct = a.valid_mask & ORV_FS_CLIENT_ATTRIB_VALID_CTIME;
        if (m && ct)
            a.atime = attr_update_later(a.ctime, a.mtime) ? a.ctime : a.mtime;
        else if (m || ct)
            a.atime = m ? a.mtime : a.ctime;
    }
}

void update_fs_obj(orv_fs_client_llapi_attrib_update_t *u, const orv_sm_attr_obj_fs_obj_v1_t *o)
{
    orv_fs_client_cache_orvnode_t *node = u->node;
    orv_fs_client_llapi_attribs_t &a = node->attribs;
    // Later steps read these flags: the pseudo step tests bit 32 and the ACL sort tests bit 36.
    // This section must therefore be merged before them.
    if (o->valid_attrs & fs_obj_bit::FLAGS) {
        a.obj_flags = o->flags;
        a.valid_mask |= ORV_FS_CLIENT_ATTRIB_VALID_OBJ_FLAGS;
    }
    // Owner and group get the same treatment, so a table holds what differs: reply bit, expected
    // unix type, node flag, output, valid bit and trace message.
    struct {
        orv_uint32_t bit;
        const orv_identity_t *id;
        orv_identity_type_t unix_type;
        orv_uint32_t node_flag;
        orv_identity_t *out;
        orv_uint32_t valid;
        orv_uint32_t msg;
    } const ids[] = {
        {fs_obj_bit::OWNER, &o->owner, ORV_IDENTITY_TYPE_UID, ORV_FS_CLIENT_ORVNODE_F_OWNER_NOT_UNIX, u->owner_out,
         ORV_FS_CLIENT_ATTRIB_VALID_OWNER, ORV_FS_CLIENT_TRACE_MSG_LLAPI_ATTRIB__UPDATE_ATTRS__FOUND_OWNER},
        {fs_obj_bit::PGROUP, &o->pgroup, ORV_IDENTITY_TYPE_GID, ORV_FS_CLIENT_ORVNODE_F_GROUP_NOT_UNIX, u->group_out,
         ORV_FS_CLIENT_ATTRIB_VALID_GROUP, ORV_FS_CLIENT_TRACE_MSG_LLAPI_ATTRIB__UPDATE_ATTRS__FOUND_PGROUP},
    };
    for (const auto &id : ids) {
        if (!(o->valid_attrs & id.bit))
            continue;
        // fs_flags is changed by read-modify-write under the node's spinlock, in addition to the
        // attribute lock; without it a concurrent change of another flag could be lost.
        orv_spinlock_lock(&node->spinlock);
        // Only the kind of identity is recorded on the node here. A return to a unix identity
        // clears the flag again, so it follows the latest reply.
        if (id.id->type == id.unix_type)
            node->fs_flags &= ~id.node_flag;
        else
            node->fs_flags |= id.node_flag;
        orv_spinlock_unlock(&node->spinlock);
        // Either output may be null when the caller does not want that identity.
        if (id.out != nullptr)
            *id.out = *id.id;
        attr_update_trace(id.msg, node, id.id->type, 0);
        a.valid_mask |= id.valid;
    }
    if (o->valid_attrs & fs_obj_bit::ACL_GENERATION) {
        // Generation 0 means none recorded yet, so the first one is adopted quietly. A move from 7
        // to 8 also drops the cached permissions, which were worked out from the old ACL; 8 to 8
        // does nothing.
        if (node->attr.acl_generation == 0) {
            node->attr.acl_generation = o->acl_generation;
        } else if (node->attr.acl_generation != o->acl_generation) {
            node->attr.acl_generation = o->acl_generation;
            orv_fs_client_llapi_attrib_ops.perm_dealloc(node);
        }
        a.valid_mask |= ORV_FS_CLIENT_ATTRIB_VALID_ACL_GENERATION;
    }
    if (o->valid_attrs & fs_obj_bit::MGR_ID) {
        // The manager pointer is compared under the spinlock, and the exchange is called only
        // after it is released. A node without a manager entry is left without one, though the
        // attribute still counts as valid.
        orv_spinlock_lock(&node->spinlock);
        const bool other = node->fm != nullptr && node->fm->mgr_id != o->mgr_id;
        orv_spinlock_unlock(&node->spinlock);
        if (other)
            orv_fs_client_callback_fm_table_exchange_entry(node, o->mgr_id);
        a.valid_mask |= ORV_FS_CLIENT_ATTRIB_VALID_MGR;
    }
    if (o->valid_attrs & fs_obj_bit::LINK_COUNT) {
        node->attr.link_count = o->link_count;
        a.valid_mask |= ORV_FS_CLIENT_ATTRIB_VALID_LINK_COUNT;
    }
}

// Feeds only a statistics counter; an empty hint does not stop the update or clear its valid bit.
bool attr_update_map_hint_empty(const orv_fs_client_cache_orvnode_t *node)
{
    for (orv_uint8_t b : node->map_hint)
        if (b != 0)
            return false;
    return true;
}

// Called whether or not the reply has these sections, because a missing section also has a meaning
// here: some attributes are then reset or marked valid as they are.
void update_misc(orv_fs_client_llapi_attrib_update_t *u)
{
    orv_fs_client_cache_orvnode_t *node = u->node;
    orv_fs_client_llapi_attribs_t &a = node->attribs;
    const orv_sm_attr_set_t *s = u->attr_set;
    // No ACL in the reply clears local_mode. This precedes copy_local_acl, so the computed view is
    // applied on top of the cleared value.
    if (fs_ace(s) == nullptr)
        a.local_mode = 0;
    a.valid_mask |= ORV_FS_CLIENT_ATTRIB_VALID_ACL;
    if (attr_update_map_hint_empty(node))
        ORV_FS_CLIENT_OPSTAT_INC(attrib__missing_map_hint_at_update);
    a.valid_mask |= ORV_FS_CLIENT_ATTRIB_VALID_MAP_HINT;
    const orv_dynamic_array_t *parents = fs_parent_info(s);
    // The test uses the reply's own type, so a parent is taken only when the reply says directory.
    // Only the first entry is used, hence the check that the array is not empty.
    if (parents != nullptr && parents->n_used != 0 && u->reply_type == ORV_FS_CLIENT_ORVNODE_TYPE_DIR) {
        const auto *first = static_cast<const orv_fs_parent_info_attr_t *>(parents->items);
        node->attr.parent_obj_id = first->parent_info.obj_id;
        a.valid_mask |= ORV_FS_CLIENT_ATTRIB_VALID_PARENT;
    }
    // The header goes in without a map, and the outcome does not affect the status of the update.
    if (const orv_sm_attr_obj_agg_v1_t *g = agg(s); g != nullptr && (g->valid_attrs & agg_bit::LAYOUT_INFO)) {
        orv_bool_t changed = ORV_FALSE;
        (void)orv_fs_client_llapi_attrib_update_layout_info(node, nullptr, &g->layout_info, &changed);
    }
    // Read after the lock step, so a type learnt from this same reply already counts.
    const orv_uint32_t type = node->type;
    if (const orv_sm_attr_obj_fs_dir_v1_t *d = fs_dir(s); d != nullptr) {
        // The comparison relies on the enum's order: it admits directories and the types numbered
        // below them. The separate dir_version_valid mark tells a real version from an unset one.
        if (type <= ORV_FS_CLIENT_ORVNODE_TYPE_DIR && (d->valid_attrs & dir_bit::DIR_VERSION)) {
            node->attr.dir_version = d->dir_version;
            node->attr.dir_version_valid = 1;
            a.valid_mask |= ORV_FS_CLIENT_ATTRIB_VALID_DIR_VERSION;
        }
        // A directory whose reply has no layout for new files loses the cached one, as it no
        // longer has its own. For lower-numbered types the old value is left, and the attribute
        // counts as valid in either case.
        if (type < ORV_FS_CLIENT_ORVNODE_TYPE_FILE) {
            if (d->valid_attrs & dir_bit::AGG_LAYOUT_INFO_FILES) {
                node->attr.new_file_agg_type = d->agg_type_files;
                node->attr.new_file_layout = d->agg_layout_info_files;
            } else if (type == ORV_FS_CLIENT_ORVNODE_TYPE_DIR) {
                node->attr.new_file_agg_type = 0;
                node->attr.new_file_layout = {};
            }
        }
        a.valid_mask |= ORV_FS_CLIENT_ATTRIB_VALID_NEW_FILE_LAYOUT;
    }
    // Device numbers are taken for devices and for a node whose type is still 0. Major and minor
    // are marked separately, since a reply may carry one without the other.
    if (const orv_sm_attr_obj_fs_dev_v1_t *v = fs_dev(s); v != nullptr && (type == 0 || is_device(type))) {
        if (v->valid_attrs & dev_bit::MAJOR) {
            node->attr.dev_major = v->major;
            a.valid_mask |= ORV_FS_CLIENT_ATTRIB_VALID_DEV_MAJOR;
        }
        if (v->valid_attrs & dev_bit::MINOR) {
            node->attr.dev_minor = v->minor;
            a.valid_mask |= ORV_FS_CLIENT_ATTRIB_VALID_DEV_MINOR;
        }
    }
}

/* The attributes a type does not have count as valid. */
void update_pseudo(orv_fs_client_cache_orvnode_t *node)
{
    // Without these bits, the check for missing attributes at the end of the update would count,
    // say, a directory for lacking device numbers. It needs the final type, flags and storage
    // length, so it follows the other merge steps.
    orv_fs_client_llapi_attribs_t &a = node->attribs;
    switch (node->type) {
    case ORV_FS_CLIENT_ORVNODE_TYPE_DIR:
        // A directory has no locally grown length to protect, so the cached length simply mirrors
        // storage. Devices, sockets, links and fifos do the same.
        a.cached_length = a.storage_length;
        a.valid_mask |= 0x60000;
        // A root has no parent to be told of, so the attribute is complete without one. Either the
        // node's root mark or flag bit 32 is enough.
        if (node->attr.root != 0 || (a.obj_flags & (1ull << 32)) != 0)
            a.valid_mask |= ORV_FS_CLIENT_ATTRIB_VALID_PARENT;
        break;
    case ORV_FS_CLIENT_ORVNODE_TYPE_BLOCK_DEVICE:
    case ORV_FS_CLIENT_ORVNODE_TYPE_CHAR_DEVICE:
        a.cached_length = a.storage_length;
        a.valid_mask |= 0x1c000;
        if ((a.valid_mask & (ORV_FS_CLIENT_ATTRIB_VALID_DEV_MAJOR | ORV_FS_CLIENT_ATTRIB_VALID_DEV_MINOR)) &&
            !node->attr.device_alias_made) {
            // Marked before the hook runs, so later updates of the same node do not ask for the
            // alias again. The hook is called with the attribute lock held and must not take it.
            node->attr.device_alias_made = 1;
            orv_fs_client_llapi_attrib_ops.device_alias(node);
        }
        break;
    case ORV_FS_CLIENT_ORVNODE_TYPE_FILE:
        // Unlike the other types, a file keeps its cached length as update_common left it, since
        // it may hold a pending local change.
        a.valid_mask |= 0x7c000;
        break;
    case ORV_FS_CLIENT_ORVNODE_TYPE_SOCKET:
    case ORV_FS_CLIENT_ORVNODE_TYPE_SOFTLINK:
    case ORV_FS_CLIENT_ORVNODE_TYPE_FIFO:
        a.cached_length = a.storage_length;
        a.valid_mask |= 0x7c000;
        break;
    default:
        break;
    }
}

// Releases the lock only if the engine took it. Clearing the mark makes a second call harmless,
// and a lock the caller brought stays held on return.
void unlock_unless_held(orv_fs_client_llapi_attrib_update_t *u)
{
    if (u->locked) {
        u->locked = 0;
        orv_mutex_unlock(&u->node->attribs.lock);
    }
}

} // namespace

/* ---- the engine ------------------------------------------------------------------ */

orv_status_t _orv_fs_client_llapi_attrib_update(orv_sm_attr_set_t *attr_set, orv_fs_client_cache_orvnode_t *node,
                                                orv_sec_ucreds_t *ucreds, orv_eintr_t *eintr,
                                                const orv_fm_reply_serial_t *reply_serial, orv_uint32_t flags,
                                                orv_identity_t *owner_out, orv_identity_t *group_out,
                                                orv_dynamic_array_t **aces_out,
                                                orv_fs_client_llapi_attrib_update_t *u,
                                                void (*callback)(orv_status_t, void *, void *), void *arg1,
                                                void *arg2, const char *, int line)
{
    *u = {};
    // The set and the node are kept by pointer, so when the result is ORV_E_IN_PROGRESS they, and
    // the update block itself, must live until the callback has run.
    u->attr_set = attr_set;
    u->node = node;
    u->ucreds = ucreds;
    u->eintr = eintr;
    u->reply_serial = reply_serial;
    u->flags = flags;
    u->owner_out = owner_out;
    u->group_out = group_out;
    u->aces_out = aces_out;
    // A null callback also asks for a synchronous ACL computation, because the engine then passes
    // no closure.
    u->callback = callback;
    u->callback_arg1 = arg1;
    u->callback_arg2 = arg2;
    u->state = ORV_FS_CLIENT_LLAPI_ATTRIB_UPDATE_STATE__START;
    // The caller's line number travels as the status: START only traces it, and the ACL
    // computation replaces it before it could be taken for a result.
    return orv_fs_client_llapi_attrib_update_engine(u, (orv_status_t)line);
}

// Resumes the engine at the lock step, as the state was advanced before the computation began.
// Only this path calls the callback; an update that finishes without waiting reports through its
// return value alone, so the caller must handle both ways.
void orv_fs_client_llapi_attrib_update_engine__compute_local_acl_closure(orv_status_t status, void *update)
{
    auto *u = static_cast<orv_fs_client_llapi_attrib_update_t *>(update);
    ORV_FS_CLIENT_OPSTAT_INC(attrib__update_async);
    orv_status_t rc = orv_fs_client_llapi_attrib_update_engine(u, status);
    if (rc != ORV_E_IN_PROGRESS && u->callback != nullptr)
        u->callback(rc, u->callback_arg1, u->callback_arg2);
}

orv_status_t orv_fs_client_llapi_attrib_update_engine(orv_fs_client_llapi_attrib_update_t *u, orv_status_t status)
{
    // These locals are set up again on each entry, so what must survive a wait is kept in the
    // update block instead.
    const orv_fs_client_llapi_attrib_ops_t &ops = orv_fs_client_llapi_attrib_ops;
    orv_fs_client_cache_orvnode_t *node = u->node;
    orv_fs_client_llapi_attribs_t &a = node->attribs;
    const orv_sm_attr_set_t *s = u->attr_set;
    orv_uint32_t valid_at_drop = 0; /* for the trace: the mask is the lock's once it is let go */
    // Each state first stores its successor, then works and falls through. A continue dispatches
    // again on the stored state, which is how the early exits reach DONE.
    for (;;) {
        switch (u->state) {
        case ORV_FS_CLIENT_LLAPI_ATTRIB_UPDATE_STATE__START: {
            u->state = ORV_FS_CLIENT_LLAPI_ATTRIB_UPDATE_STATE__COMPUTE_LOCAL_ACL;
            attr_update_trace(ORV_FS_CLIENT_TRACE_MSG_LLAPI_ATTRIB__UPDATE_ATTRS__START, node, (orv_uint64_t)status,
                              u->flags);
            if (const orv_sm_attr_obj_fs_obj_v1_t *o = fs_obj(s); o != nullptr) {
                // A type outside 1 to 7 is ignored and reply_type stays 0, which the later steps
                // read as a reply that names no type.
                if ((o->valid_attrs & fs_obj_bit::OBJ_TYPE) && o->obj_type >= 1 && o->obj_type <= 7)
                    u->reply_type = (orv_uint8_t)o->obj_type;
                // The pointers lead into the attribute set without a copy; an identity the reply
                // lacks stays null for the ACL computation.
                if (o->valid_attrs & fs_obj_bit::OWNER)
                    u->local_acl.owner = &o->owner;
                if (o->valid_attrs & fs_obj_bit::PGROUP)
                    u->local_acl.group = &o->pgroup;
            }
            u->local_acl.acl = fs_ace(s);
        }
            [[fallthrough]];
        case ORV_FS_CLIENT_LLAPI_ATTRIB_UPDATE_STATE__COMPUTE_LOCAL_ACL:
            // Advanced before the call, because the closure may resume the engine before
            // compute_local_acl has even returned. With the old state it would compute the ACL a
            // second time.
            u->state = ORV_FS_CLIENT_LLAPI_ATTRIB_UPDATE_STATE__GRAB_ATTRIB_LOCK;
            attr_update_trace(ORV_FS_CLIENT_TRACE_MSG_LLAPI_ATTRIB__UPDATE_ATTRS__COMPUTE_LOCAL_ACL, node,
                              u->reply_type, 0);
            status = ops.compute_local_acl(u, u->callback != nullptr
                                                  ? orv_fs_client_llapi_attrib_update_engine__compute_local_acl_closure
                                                  : nullptr,
                                           u);
            // Nothing in the update may be touched after this result: the closure owns it now and
            // may already have finished it. The attribute lock is not held yet, so the wait does
            // not block other users of the node.
            if (status == ORV_E_IN_PROGRESS)
                return ORV_E_IN_PROGRESS;
            [[fallthrough]];
        case ORV_FS_CLIENT_LLAPI_ATTRIB_UPDATE_STATE__GRAB_ATTRIB_LOCK: {
            u->state = ORV_FS_CLIENT_LLAPI_ATTRIB_UPDATE_STATE__ATTR_COMMON;
            // A failed ACL computation does not stop the merge. Its status is kept and returned at
            // the end, unless a later step replaces it.
            u->status = status;
            if (!(u->flags & ORV_FS_CLIENT_ATTRIB_UPDATE_LOCK_HELD)) {
                orv_mutex_lock(&a.lock);
                u->locked = 1;
            }
            // Read once the lock is held, and before a type is learnt below, so a node that
            // becomes a file through this reply gets none of these pending marks.
            if (node->type == ORV_FS_CLIENT_ORVNODE_TYPE_FILE) {
                const orv_uint32_t sa = ops.setattr_flags(node);
                if (sa & ORV_FS_CLIENT_SETATTR_PENDING_LENGTH)
                    u->local_flags |= ORV_FS_CLIENT_ATTRIB_LOCAL_LENGTH_PENDING;
                if (sa & ORV_FS_CLIENT_SETATTR_PENDING_CAPACITY)
                    u->local_flags |= ORV_FS_CLIENT_ATTRIB_LOCAL_CAPACITY_PENDING;
                if (sa & ORV_FS_CLIENT_SETATTR_PENDING_TIMES)
                    u->local_flags |= ORV_FS_CLIENT_ATTRIB_LOCAL_TIMES_PENDING;
            }
            // Without a callback the values may be merged and handed out but not trusted
            // afterwards: the drop step cuts the valid mask and returns the stale status.
            if (u->flags & ORV_FS_CLIENT_ATTRIB_UPDATE_NO_CALLBACK)
                u->local_flags |= ORV_FS_CLIENT_ATTRIB_LOCAL_END_STALE;
            if (u->reply_serial != nullptr) {
                const orv_uint32_t kind = (u->flags & ORV_FS_CLIENT_ATTRIB_UPDATE_STORAGE_SERIAL) ? 13 : 5;
                /* A reply the manager made before an end write of this
                 * client's that came back first lacks the write: stale as
                 * an older serial is (the serial of the other attributes'
                 * changes, a link's count, stays as it was). */
                const bool before_end_write =
                    !(u->flags & ORV_FS_CLIENT_ATTRIB_UPDATE_STORAGE_SERIAL) &&
                    orv_fs_client_callback_reply_before_end_write(node, u->reply_serial);
                // The order matters: a reply from before an end write is settled by the first
                // test, so its serial is not recorded by the second.
                if (before_end_write ||
                    !orv_fs_client_callback_check_and_update_reply_serial(node, u->reply_serial, kind)) {
                    // A stale reply is refused before a single attribute is merged. The lock is
                    // released here because the jump to DONE skips the drop step.
                    if (!(u->flags & ORV_FS_CLIENT_ATTRIB_UPDATE_ACCEPT_STALE)) {
                        unlock_unless_held(u);
                        u->status = ORV_FS_CLIENT_E_ATTR_STALE;
                        u->state = ORV_FS_CLIENT_LLAPI_ATTRIB_UPDATE_STATE__DONE;
                        continue;
                    }
                    // The caller accepts stale data, so the merge goes on for the sake of the
                    // outputs and the result is marked invalid at the end.
                    u->local_flags |= ORV_FS_CLIENT_ATTRIB_LOCAL_END_STALE;
                }
            }
            // The type is set only while unknown. A reply that contradicts a known type does not
            // change it, but is dealt with after the lock is dropped.
            if (node->type == ORV_FS_CLIENT_ORVNODE_TYPE_INVALID && u->reply_type != 0) {
                node->type = (orv_fs_client_cache_orvnode_type_t)u->reply_type;
                u->local_flags |= ORV_FS_CLIENT_ATTRIB_LOCAL_TYPE_LEARNT;
            }
            /* A reload (or a length reset by a break) waits for a reply
             * that carries the length: one without it would clear the
             * mark and leave the reset length for good. */
            const orv_sm_attr_obj_common_v1_t *with_length = common(s);
            if (with_length != nullptr && (with_length->valid_attrs & common_bit::RSRC_LENGTH)) {
                if (a.valid_mask & ORV_FS_CLIENT_ATTRIB_VALID_RELOAD) {
                    a.valid_mask &= ~ORV_FS_CLIENT_ATTRIB_VALID_RELOAD;
                    // The low four bits of the caller's flags are dropped for this update and the
                    // cached length is made to follow the reply.
                    u->flags = (u->flags & ~0xfu) | ORV_FS_CLIENT_ATTRIB_UPDATE_RELOAD_LENGTH;
                }
                if (a.valid_mask & ORV_FS_CLIENT_ATTRIB_VALID_NEVER_LOADED) {
                    a.valid_mask &= ~ORV_FS_CLIENT_ATTRIB_VALID_NEVER_LOADED;
                    u->flags |= ORV_FS_CLIENT_ATTRIB_UPDATE_RELOAD_LENGTH;
                    // Tells update_common that no growth of this client's own is left to defend,
                    // so even a smaller length in the reply is taken.
                    u->local_flags |= ORV_FS_CLIENT_ATTRIB_LOCAL_LENGTH_RESET;
                }
            }
        }
            [[fallthrough]];
        case ORV_FS_CLIENT_LLAPI_ATTRIB_UPDATE_STATE__ATTR_COMMON:
            u->state = ORV_FS_CLIENT_LLAPI_ATTRIB_UPDATE_STATE__ATTR_FS_OBJ;
            // A missing section is skipped and its attributes keep both value and validity.
            if (const orv_sm_attr_obj_common_v1_t *c = common(s); c != nullptr)
                update_common(u, c);
            [[fallthrough]];
        case ORV_FS_CLIENT_LLAPI_ATTRIB_UPDATE_STATE__ATTR_FS_OBJ:
            u->state = ORV_FS_CLIENT_LLAPI_ATTRIB_UPDATE_STATE__ATTR_MISC;
            if (const orv_sm_attr_obj_fs_obj_v1_t *o = fs_obj(s); o != nullptr)
                update_fs_obj(u, o);
            [[fallthrough]];
        case ORV_FS_CLIENT_LLAPI_ATTRIB_UPDATE_STATE__ATTR_MISC:
            u->state = ORV_FS_CLIENT_LLAPI_ATTRIB_UPDATE_STATE__ATTR_PSEUDO;
            // Follows the common and object sections, and runs even for a set with neither.
            update_misc(u);
            [[fallthrough]];
        case ORV_FS_CLIENT_LLAPI_ATTRIB_UPDATE_STATE__ATTR_PSEUDO:
            u->state = ORV_FS_CLIENT_LLAPI_ATTRIB_UPDATE_STATE__DROP_ATTRIB_LOCK;
            // Comes last of the merge steps because it reads the type, flags and lengths they
            // leave behind.
            update_pseudo(node);
            [[fallthrough]];
        case ORV_FS_CLIENT_LLAPI_ATTRIB_UPDATE_STATE__DROP_ATTRIB_LOCK: {
            u->state = ORV_FS_CLIENT_LLAPI_ATTRIB_UPDATE_STATE__DONE;
            // Done while the lock is held and before the ACL array can be sorted or handed to the
            // caller, as local_acl still points at it.
            ops.copy_local_acl(u);
            orv_dynamic_array_t *aces = fs_ace(s);
            if (u->aces_out != nullptr && aces != nullptr) {
                const orv_uint32_t sort = ORV_FS_CLIENT_ATTRIB_UPDATE_SORT_V1_ACL | ORV_FS_CLIENT_ATTRIB_UPDATE_SORT_V1_ACL_2;
                // Either sort flag is enough, and an object with flag bit 36 set is left as it is.
                // The flag test uses the value merged from this reply.
                if ((u->flags & sort) && !(a.obj_flags & (1ull << 36))) {
                    ORV_FS_CLIENT_OPSTAT_INC(attrib__update_sort_v1_acl);
                    orv_status_t rc = ops.sort_vers1_acl(node, aces);
                    if (rc != ORV_OK) {
                        ORV_FS_CLIENT_OPSTAT_INC(attrib__memory_alloc_failure);
                        orv_int32_t report = -ORV_FS_CLIENT_EXCEPTION_REPORT;
                        orv_fs_client_exception(rc, 0, &report);
                        // On failure the array stays in the set and the caller's output is not
                        // written. The state is already DONE, so the continue goes straight to the
                        // final trace and returns rc.
                        u->status = rc;
                        unlock_unless_held(u);
                        continue;
                    }
                }
                /* The caller owns the array now, not the set. */
                *u->aces_out = aces;
                // Pointer and version are both cleared, so the section accessor returns null from
                // here on and the array has a single owner. If the caller passed no aces_out, the
                // set keeps it.
                u->attr_set->u.obj.fs_ace.v1 = nullptr;
                u->attr_set->u.obj.fs_ace_vers = 0;
            }
            // Only counted: an incomplete mask is no error, and the missing bits remain visible in
            // valid_mask.
            if ((a.valid_mask & ORV_FS_CLIENT_ATTRIB_VALID_ALL) != ORV_FS_CLIENT_ATTRIB_VALID_ALL)
                ORV_FS_CLIENT_OPSTAT_INC(attrib__missing_attrs_at_update);
            // Called before a stale result cuts the mask, so the hook sees what this reply and the
            // cache provided together, still under the lock.
            ops.propagate(node, a.valid_mask);
            if (u->local_flags & ORV_FS_CLIENT_ATTRIB_LOCAL_END_STALE) {
                /* Invalid, but a reload still owed stays owed. */
                a.valid_mask &= ORV_FS_CLIENT_ATTRIB_VALID_KEEP;
                u->status = ORV_FS_CLIENT_E_ATTR_STALE;
            }
            // Copied while locked; once the lock is released another update may change the mask
            // before the trace reads it.
            valid_at_drop = a.valid_mask;
            unlock_unless_held(u);
            // The reply names a type other than the node's, so the cached node no longer describes
            // the object. Without a lock of the caller's, the break is started here, after the
            // release; otherwise the status leaves it to the caller.
            if (u->reply_type != 0 && u->reply_type != node->type) {
                /* Break work may take the attribute lock the caller holds. */
                if (u->flags & ORV_FS_CLIENT_ATTRIB_UPDATE_LOCK_HELD)
                    u->status = ORV_FS_CLIENT_E_ATTR_TYPE_CHANGED;
                else
                    ops.notify_callback_break(node);
            }
        }
            [[fallthrough]];
        case ORV_FS_CLIENT_LLAPI_ATTRIB_UPDATE_STATE__DONE:
            // Local flags fill the upper half and the mask the lower: 0x1 and 0x60000 trace as
            // 0x100060000. A refused stale reply shows a lower half of 0, as it never came to the
            // drop step.
            attr_update_trace(ORV_FS_CLIENT_TRACE_MSG_LLAPI_ATTRIB__UPDATE_ATTRS__STOP, node,
                              ((orv_uint64_t)u->local_flags << 32) | valid_at_drop, (orv_uint64_t)u->status);
            return u->status;
        default: {
            orv_int32_t report = -ORV_FS_CLIENT_EXCEPTION_REPORT;
            orv_fs_client_exception(ORV_FS_CLIENT_E_BAD_STATE, (orv_int32_t)u->state, &report);
            // The status is set before moving to DONE, so the next pass of the loop traces the bad
            // state and returns it.
            u->status = ORV_FS_CLIENT_E_BAD_STATE;
            u->state = ORV_FS_CLIENT_LLAPI_ATTRIB_UPDATE_STATE__DONE;
            continue;
        }
        }
    }
}
