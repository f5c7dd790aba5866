/* Stand-in inodes for the orvnode cache's suites. */
#include "tests/fs/client/orv_fs_client_orvnode_fakes.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "common/orv_time.h"
#include "fs/client/orv_fs_client_callback.h"
#include "fs/client/orv_fs_client_cap.h"
#include "fs/client/orv_fs_client_llapi_realm.h"
#include "fs/client/orv_fs_client_sam_setattr_flags.h"

// Run by fake_make() when set, before the inode exists. inside_make is raised just before it, so a
// test can hold a make in the hook and see from another thread that it got there.
void (*make_hook)(void);
std::atomic<int> inside_make{0};
std::atomic<int> live_inodes{0};

FakeInode *inode_of(orv_fs_client_cache_orvnode_t *n) { return static_cast<FakeInode *>(n->sys_specific.inode); }

// Takes a reference only while the inode is alive. A count of 0 is never raised again, because the
// thread that dropped it is already clearing the inode. When the exchange fails, r holds the
// current count and the loop tests it for 0 once more.
orv_bool_t fake_take(orv_fs_client_cache_orvnode_t *n)
{
    FakeInode *i = inode_of(n);
    if (i == nullptr || i->freeing.load())
        return ORV_FALSE;
    int r = i->refs.load();
    do {
        if (r == 0)
            return ORV_FALSE;
    } while (!i->refs.compare_exchange_weak(r, r + 1));
    return ORV_TRUE;
}

void fake_release(orv_fs_client_cache_orvnode_t *n)
{
    // Read before the count drops: after the destroy below, the node must not be used to find the
    // inode again.
    FakeInode *i = inode_of(n);
    if (i->refs.fetch_sub(1) == 1) {
        /* The VFS clears the inode. */
        i->freeing = true;
        // freeing is set before the node is destroyed, so fake_take() refuses the inode from then
        // on. The inode itself is deleted last, since the node may still point to it during the
        // destroy.
        orv_fs_client_orvnode_destroy(n, 1);
        delete i;
        live_inodes--;
    }
}

orv_status_t fake_make(orv_fs_client_cache_orvnode_t *n, orv_fs_client_llapi_realm_mountpoint_t *)
{
    inside_make++;
    if (make_hook != nullptr)
        make_hook();
    n->sys_specific.inode = new FakeInode;
    live_inodes++;
    return ORV_OK;
}

// Only unlinks the inode from the node; deleting it and lowering live_inodes is left to
// fake_release().
void fake_detach(orv_fs_client_cache_orvnode_t *n) { n->sys_specific.inode = nullptr; }


void orv_fs_client_test_fake_inode_ops(orv_fs_client_cache_orvnode_ops_t *ops)
{
    ops->sysnode_take_if_valid = fake_take;
    ops->sysnode_release = fake_release;
    ops->make_sysnode = fake_make;
    ops->detach_sysnode = fake_detach;
}

void FakeMount::start(void (*fill)(orv_fs_client_cache_orvnode_ops_t *ops))
{
    // Starts zeroed, so an operation that fill does not set is null.
    orv_fs_client_cache_orvnode_ops_t o = {};
    fill(&o);
    orv_fs_client_cache_orvnode_set_ops(&o);
    /* Its lock guards the slots an orvnode list walk visits. */
    ASSERT_EQ(ORV_OK, orv_fs_client_llapi_realm_init());
    // Recorded at once, because a later assertion may leave start() early and stop() must then
    // still shut the realm layer down.
    realm_up = true;
    ASSERT_EQ(ORV_OK, orv_fs_client_callback_handler_init());
    ASSERT_EQ(ORV_OK, orv_fs_client_cache_orvnode_init());
    // Copies exactly 8 bytes, the byte 1 and the seven characters of the name, without the
    // literal's closing null.
    memcpy(realm.name, "\x01realm-a", 8);
    realm.use_count = 1; /* the mount's own use: nodes never free it */
    mp.realm = &realm;
    ASSERT_EQ(ORV_OK, orv_fs_client_cache_orvnode_mountpoint_init(&mp));
    orv_fs_client_llapi_realm_mountpoints[3] = &mp;
}

void FakeMount::stop()
{
    // The slot is emptied first, so that a list walk no longer finds mp while it is taken down.
    // The fake operations stay set until the cache and the mount point are finished with them.
    orv_fs_client_llapi_realm_mountpoints[3] = nullptr;
    orv_fs_client_cache_orvnode_shutdown();
    orv_fs_client_callback_handler_shutdown();
    orv_fs_client_cache_orvnode_mountpoint_destroy(&mp);
    orv_fs_client_cache_orvnode_set_ops(nullptr);
    if (realm_up)
        orv_fs_client_llapi_realm_shutdown();
    realm_up = false;
}

orv_fs_client_cache_orvnode_t *FakeMount::make_node(orv_uint64_t mgr, orv_uint64_t obj,
                                                    orv_fs_client_cache_orvnode_type_t type)
{
    orv_stor_obj_id_t id = orv_fs_client_test_obj_id(obj);
    orv_fs_client_cache_orvnode_t *n = nullptr;
    // Not found is the expected answer for a new node: it was not in the cache, and the lookup
    // hands back the one it made through n. Use an obj that has no node yet, or this expectation
    // fails.
    EXPECT_EQ(orv_fs_client_cache_orvnode_lookup(&mgr, &id, nullptr, 0, nullptr, &mp, &realm, type, &n),
              ORV_FS_CLIENT_E_ORVNODE_NOT_FOUND);
    return n;
}

orv_stor_obj_id_t orv_fs_client_test_obj_id(orv_uint64_t obj)
{
    orv_stor_obj_id_t id{};
    // Device and group are the same for every id, so two ids differ exactly when their obj values
    // do.
    id.dev_id = 0x0100000000000009ull;
    id.obj_id = obj;
    id.grp_id = 1;
    return id;
}

// Makes the node look as if a length set by this client is still pending: all attributes count as
// valid and the cached length is the given one. orv_fs_client_test_clear_own_length() ends the
// pending state but leaves the length and the valid mask as they are.
void orv_fs_client_test_pend_own_length(orv_fs_client_cache_orvnode_t *n, orv_uint64_t length,
                                        orv_uint32_t end_writes)
{
    orv_mutex_lock(&n->attribs.lock);
    n->attribs.cached_length = length;
    n->attribs.valid_mask = ORV_FS_CLIENT_ATTRIB_VALID_ALL;
    n->u.file.pending_flags = ORV_FS_CLIENT_SETATTR_LENGTH;
    orv_mutex_unlock(&n->attribs.lock);
    n->u.file.end_writes = end_writes;
}

void orv_fs_client_test_clear_own_length(orv_fs_client_cache_orvnode_t *n)
{
    orv_mutex_lock(&n->attribs.lock);
    n->u.file.pending_flags = 0;
    orv_mutex_unlock(&n->attribs.lock);
    n->u.file.end_writes = 0;
}

void orv_fs_client_test_free_caps(orv_fs_client_cache_orvnode_t *n)
{
    orv_mutex_lock(&orv_fs_client_cap_lists_lock);
    for (orv_list_dl_t *l : {&n->cap_list, &n->deprecated_cap_list})
        while (l->next != nullptr) {
            // Takes the head again each time, since deallocating the cap is what removes it from
            // the list. The lists lock is held across both lists, and the cap is marked as being
            // freed before the call.
            auto *c = static_cast<orv_fs_client_cap_t *>(l->next);
            c->flags |= ORV_FS_CLIENT_CAP_F_FREEING;
            orv_fs_client_cap_deallocate(c, ORV_OK);
        }
    orv_mutex_unlock(&orv_fs_client_cap_lists_lock);
}

void orv_fs_client_test_grant(orv_fs_client_cache_orvnode_t *n, orv_fm_cb_id_t id, orv_fm_cb_type_t type,
                              orv_fm_cb_client_handle_t handle)
{
    orv_fm_reply_serial_t rs{};
    rs.fm_generation = 5;
    rs.reply_seq = 10;
    // The generation is checked first with the same serial that the registration then uses, so the
    // grant belongs to the generation the node knows.
    orv_fs_client_callback_check_fm_generation(n, &rs, 0);
    orv_timespec_t exp{};
    orv_gettime_no_unique(&exp);
    // Ten minutes ahead, so that the callback does not expire in the middle of a test.
    exp.ts_sec += 600;
    orv_int32_t out = 0;
    EXPECT_EQ(ORV_OK, orv_fs_client_callback_register(n, &rs, id, type, handle, &exp, nullptr, &out));
}

void orv_fs_client_test_wait_breaks_done(orv_fs_client_cache_orvnode_t *n)
{
    // Polls up to 10000 times with 1 ms between tries, so a stuck break is reported after ten
    // seconds or more. A deferred break counts as busy too, because it has yet to run. The
    // spinlock is held only to read the flags, never while sleeping.
    for (int i = 0; i < 10000; i++) {
        orv_spinlock_lock(&n->spinlock);
        const bool busy =
            n->fs_flags & (ORV_FS_CLIENT_ORVNODE_F_BREAK_IN_PROGRESS | ORV_FS_CLIENT_ORVNODE_F_BREAK_DEFERRED);
        orv_spinlock_unlock(&n->spinlock);
        if (!busy)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ADD_FAILURE() << "break still running";
}

namespace orv_fs_client_orvnode_fakes {
orv_status_t quiet_start(orv_shutdown_list_t *) { return ORV_OK; }
orv_status_t quiet_register(orv_fm_client_cb_handler_t, orv_fm_client_cb_handler_t, orv_fm_client_cb_handler_t,
                            orv_fm_client_cb_handler_t, orv_uint64_t *handle)
{
    *handle = 77;
    // Success with a fixed handle lets the callback handler start and stop without a real listener
    // behind it.
    return ORV_OK;
}
orv_status_t quiet_deregister(orv_uint64_t) { return ORV_OK; }
} // namespace

void orv_fs_client_test_quiet_callback_ops(void)
{
    using namespace orv_fs_client_orvnode_fakes;
    orv_fs_client_callback_ops_t c = {};
    c.start_fm_client = quiet_start;
    c.listener_register = quiet_register;
    c.listener_deregister = quiet_deregister;
    orv_fs_client_callback_set_ops(&c);
}
