/* The capability fetch of a layout get (see orv_fs_client_pnfs_fetch.h). */
#include "fs/client/pnfs/orv_fs_client_pnfs_fetch.h"

#include "common/orv_mem.h"
#include "fs/client/orv_fs_client_cap.h"
#include "fs/client/orv_fs_client_packed_args.h"

namespace {

// Allocation and release must name the same pool, so both use this constant.
constexpr orv_mem_pool_id_t FETCH_POOL = ORV_MEM_POOL_ID__ORV_MAIN;

} // namespace

// Zeroed memory means a new fetch has no capability, no packed arguments and is not abandoned. The
// node pointer is borrowed: freeing the fetch does not release it. Returns null without memory.
orv_fs_client_pnfs_fetch_t *orv_fs_client_pnfs_fetch_new(orv_fs_client_pnfs_node_t *node)
{
    auto *f =
        static_cast<orv_fs_client_pnfs_fetch_t *>(orv_malloc_zero(sizeof(orv_fs_client_pnfs_fetch_t), FETCH_POOL));
    if (f != nullptr)
        f->node = node;
    return f;
}

void orv_fs_client_pnfs_fetch_free(orv_fs_client_pnfs_fetch_t *f)
{
    // Either pointer may still be null when a fetch ends early, so each is released only if set.
    if (f->res.cap != nullptr)
        orv_fs_client_cap_release(f->res.cap, 8);
    if (f->pa != nullptr)
        orv_fs_client_packed_args_put(f->pa);
    orv_free(f, sizeof(*f), FETCH_POOL);
}

// Must come before the request can complete: the completion frees a fetch that it does not find in
// the fetching state.
void orv_fs_client_pnfs_fetch_start(orv_fs_client_pnfs_fetch_t *f)
{
    orv_spinlock_lock(&f->node->layout_lock);
    f->state = ORV_FS_CLIENT_PNFS_LG_FETCHING;
    f->node->layout_get_state = ORV_FS_CLIENT_PNFS_LG_FETCHING;
    orv_spinlock_unlock(&f->node->layout_lock);
}

void orv_fs_client_pnfs_fetch_idle(orv_fs_client_pnfs_fetch_t *f)
{
    orv_spinlock_lock(&f->node->layout_lock);
    f->state = ORV_FS_CLIENT_PNFS_LG_IDLE;
    f->node->layout_get_state = ORV_FS_CLIENT_PNFS_LG_IDLE;
    orv_spinlock_unlock(&f->node->layout_lock);
}

// Runs once the request ends and settles who owns the fetch: a waiter still there gets the result
// and the duty to free it, otherwise it is freed here.
void orv_fs_client_pnfs_fetch_done(orv_status_t status, void *user_data, void *)
{
    auto *f = static_cast<orv_fs_client_pnfs_fetch_t *>(user_data);
    orv_fs_client_pnfs_node_t *n = f->node;
    orv_spinlock_lock(&n->layout_lock);
    // Decided under the same lock where the waiter sets abandoned, so exactly one side ends up as
    // owner.
    const bool waiting = !f->abandoned && f->state == ORV_FS_CLIENT_PNFS_LG_FETCHING;
    f->status = status;
    if (waiting) {
        f->state = status == ORV_OK ? ORV_FS_CLIENT_PNFS_LG_DONE : ORV_FS_CLIENT_PNFS_LG_FAILED;
        n->layout_get_state = f->state;
    }
    orv_spinlock_unlock(&n->layout_lock);
    if (waiting) {
        // Goes through n and not f, because after the unlock the waiter may already have freed the
        // fetch.
        wake_up_interruptible(&n->wq); /* every get of the file looks at its own */
        return;
    }
    orv_fs_client_pnfs_fetch_free(f);
}

// Sleeps until the fetch leaves the fetching state or a signal arrives. True means the caller
// still owns f; false means it must not touch f again.
bool orv_fs_client_pnfs_fetch_wait(orv_fs_client_pnfs_fetch_t *f, orv_uint32_t *state)
{
    orv_fs_client_pnfs_node_t *n = f->node;
    DEFINE_WAIT(w);
    for (;;) {
        // Queued before the state is read, so a completion that lands between the check and
        // schedule() still wakes this task.
        prepare_to_wait(&n->wq, &w, TASK_INTERRUPTIBLE);
        orv_spinlock_lock(&n->layout_lock);
        const orv_uint32_t s = f->state;
        // A signal counts only while the fetch is running; a result that is already in wins.
        const bool interrupted = s == ORV_FS_CLIENT_PNFS_LG_FETCHING && signal_pending(current);
        if (s != ORV_FS_CLIENT_PNFS_LG_FETCHING || interrupted) {
            n->layout_get_state = ORV_FS_CLIENT_PNFS_LG_IDLE;
            /* Still fetching: the completion owns it from now on. */
            f->abandoned = interrupted;
            orv_spinlock_unlock(&n->layout_lock);
            finish_wait(&n->wq, &w);
            *state = s;
            return !interrupted;
        }
        // A spinlock must not be held across schedule().
        orv_spinlock_unlock(&n->layout_lock);
        schedule();
    }
}
