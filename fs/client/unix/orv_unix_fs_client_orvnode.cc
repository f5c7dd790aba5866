/* The user build's orvnode platform hooks: a use count stands in for the
 * inode's references, the data cache for the page cache. */
#include "fs/client/unix/orv_unix_fs_client_orvnode.h"

#include <errno.h>

#include "common/orv_assert.h"
#include "fs/client/generic/orv_generic_fs_client_cache_data.h"
#include "fs/client/orv_fs_client_llapi_attrib.h"

/* The assertions keep the texts the trace tools look for. */
#define NODE_ASSERT(expr, text) ((expr) ? (void)0 : orv_assert_failed((text), nullptr, ORV_FILE_LINE))

namespace {

void count_checked(orv_fs_client_cache_orvnode_t *orvnode)
{
    NODE_ASSERT(orvnode->sys_specific.use_count >= 0, "orvnode->sys_specific.use_count >= 0");
}

/* Node lock held: the count moved by delta; whether the node is now to be
 * destroyed (deleted, nobody left). */
bool move_count(orv_fs_client_cache_orvnode_t *orvnode, orv_int64_t delta)
{
    orvnode->sys_specific.use_count += delta;
    count_checked(orvnode);
    return orvnode->sys_specific.use_count == 0 &&
           (orvnode->sys_specific.flags & ORV_UNIX_FS_CLIENT_ORVNODE_SYS_DELETED) != 0;
}

/* A deleted node at 0 is being destroyed (its last release is on its way
 * to the table lock): a lookup must pass it over, as it would an inode
 * being freed. */
orv_bool_t take_if_valid(orv_fs_client_cache_orvnode_t *orvnode)
{
    orv_spinlock_lock(&orvnode->spinlock);
    const bool alive = orvnode->sys_specific.use_count > 0 ||
                       (orvnode->sys_specific.flags & ORV_UNIX_FS_CLIENT_ORVNODE_SYS_DELETED) == 0;
    if (alive)
        (void)move_count(orvnode, 1);
    orv_spinlock_unlock(&orvnode->spinlock);
    return alive ? ORV_TRUE : ORV_FALSE;
}

} // namespace

orv_status_t orv_sys_fs_client_orvnode_make_sysnode(orv_fs_client_cache_orvnode_t *node,
                                                    orv_fs_client_llapi_realm_mountpoint_t *)
{
    orv_spinlock_lock(&node->spinlock);
    node->sys_specific.use_count = 1;
    orv_spinlock_unlock(&node->spinlock);
    return ORV_OK;
}

void orv_sys_fs_client_orvnode_detach_sysnode(orv_fs_client_cache_orvnode_t *) {}

void orv_sys_fs_client_orvnode_shared_take(orv_fs_client_cache_orvnode_t *orvnode)
{
    NODE_ASSERT(orvnode != nullptr, "orvnode != ((void *)0)");
    orv_spinlock_lock(&orvnode->spinlock);
    (void)move_count(orvnode, 1);
    orv_spinlock_unlock(&orvnode->spinlock);
}

void orv_sys_fs_client_orvnode_shared_release(orv_fs_client_cache_orvnode_t *orvnode)
{
    NODE_ASSERT(orvnode != nullptr, "orvnode != ((void *)0)");
    orv_spinlock_lock(&orvnode->spinlock);
    const bool destroy = move_count(orvnode, -1);
    orv_spinlock_unlock(&orvnode->spinlock);
    if (destroy)
        orv_fs_client_orvnode_destroy(orvnode, 0);
}

void orv_sys_fs_client_orvnode_notify_delete__start(orv_fs_client_cache_orvnode_t *, orv_bool_t) {}

/* A deletion with no holder left (the caller gave its reference up
 * already) would otherwise leave the node at 0 for ever: it is destroyed
 * here, once the node lock is down. */
void orv_sys_fs_client_orvnode_notify_delete__end(orv_fs_client_cache_orvnode_t *orvnode)
{
    NODE_ASSERT(orvnode != nullptr, "orvnode != ((void *)0)");
    orv_spinlock_lock(&orvnode->spinlock);
    const bool already = (orvnode->sys_specific.flags & ORV_UNIX_FS_CLIENT_ORVNODE_SYS_DELETED) != 0;
    orvnode->sys_specific.flags |= ORV_UNIX_FS_CLIENT_ORVNODE_SYS_DELETED;
    /* The node cache's reference goes once, however often the end is told. */
    const bool destroy = already ? false : move_count(orvnode, -1);
    orv_spinlock_unlock(&orvnode->spinlock);
    if (destroy)
        orv_fs_client_orvnode_destroy(orvnode, 0);
}

orv_status_t orv_sys_fs_client_orvnode_sync_cached_data(orv_fs_client_cache_orvnode_t *node, orv_uint64_t offset,
                                                        orv_uint64_t length, orv_uint32_t)
{
    if (node->type != ORV_FS_CLIENT_ORVNODE_TYPE_FILE || !orv_fs_client_cache_data_check_initted())
        return ORV_OK;
    return orv_generic_fs_client_cache_data_sync_node(node, offset, length);
}

void orv_sys_fs_client_orvnode_attrib_propagate(orv_fs_client_cache_orvnode_t *node, orv_uint32_t mask)
{
    if (!(mask & (ORV_FS_CLIENT_ATTRIB_VALID_LENGTH | ORV_FS_CLIENT_ATTRIB_VALID_CAPACITY)))
        return;
    const orv_uint64_t size = node->attribs.cached_length;
    orv_spinlock_lock(&node->spinlock);
    const orv_uint64_t was = node->sys_specific.size;
    node->sys_specific.size = size;
    orv_spinlock_unlock(&node->spinlock);
    /* A file that lost length here (another client cut it) keeps nothing
     * cached past the new end, or the old bytes, not zeros or the new
     * data, answer once it grows again. The data cache installs this hook
     * while it runs: its layer lock, which its stop holds while writing
     * back (and so taking attribute locks), is not taken here. */
    if (size < was && node->type == ORV_FS_CLIENT_ORVNODE_TYPE_FILE)
        orv_generic_fs_client_cache_data_drop_past(node, size);
}

void orv_sys_fs_client_errno_set(int value) { errno = value; }

/* Ends the walk with the dump not supported. */
static orv_status_t dump_not_supported(orv_fs_client_dump_ctx_t *ctx)
{
    ctx->status = ORV_E_NOT_SUPPORTED;
    return ORV_E_VHASH_STOP;
}

orv_status_t orv_sys_fs_client_cache_orvnode_dump_info_walkfunc(orv_fs_client_cache_orvnode_t *,
                                                                orv_fs_client_dump_ctx_t *ctx)
{
    return dump_not_supported(ctx);
}

orv_status_t orv_fs_client_cache_name_dump_info_walkfunc(orv_fs_client_cache_orvnode_t *,
                                                         orv_fs_client_dump_ctx_t *ctx)
{
    return dump_not_supported(ctx);
}

void orv_unix_fs_client_orvnode_fill_hooks(orv_fs_client_cache_orvnode_ops_t *ops)
{
    ops->sysnode_take_if_valid = take_if_valid;
    ops->sysnode_release = orv_sys_fs_client_orvnode_shared_release;
    ops->make_sysnode = orv_sys_fs_client_orvnode_make_sysnode;
    ops->detach_sysnode = orv_sys_fs_client_orvnode_detach_sysnode;
}

#undef NODE_ASSERT
