/* The loopback fixtures' bodies (orv_fs_client_loopback_fixture.h). */
#include "tests/fs/client/realm/orv_fs_client_loopback_fixture.h"

#include "fs/client/orv_fs_client_cap_deprecate.h"
#include "fs/client/orv_fs_client_cap_fetch.h"
#include "fs/client/orv_fs_client_sam_setattr_flags.h"

// Starts, drives and stops the client core's layers for tests that run over a loopback realm.
// start_core_layers() brings the layers up from the lowest, then the mount, and stop_core_layers()
// takes them down in exact reverse, using the started flag to know whether there is anything to
// undo. Between the two, a test points node at an orvnode, and the callback and open-write helpers
// put its cached state where a case needs it. The one-manager fixture at the end adds a file
// manager that must be serving before the layers start.
orv_fs_client_core_layers::orv_fs_client_core_layers() = default;
orv_fs_client_core_layers::~orv_fs_client_core_layers() = default;

void orv_fs_client_core_layers::start_core_layers(const orv_realm_name_a &name)
{
    ASSERT_EQ(ORV_OK, orv_fm_client_init());
    ASSERT_EQ(ORV_OK, orv_sock_init());
    ASSERT_EQ(ORV_OK, orv_timeout_init());
    ASSERT_EQ(ORV_OK, orv_fs_client_trace_init());
    ASSERT_EQ(ORV_OK, orv_fs_client_stats_init());
    ASSERT_EQ(ORV_OK, orv_fs_client_packed_arg_init());
    orv_fs_client_opstats_reset();
    orv_fs_client_test_quiet_callback_ops();
    mount.start();
    memcpy(mount.realm.name, name, sizeof(orv_realm_name_a));
    const orv_net_addr_t me = orv_sim_loopback(9);
    ASSERT_EQ(ORV_OK, orv_net_addr_list_append(&cb_addrs, &me));
    // The mount borrows this list and the struct keeps ownership. The pointer is copied only after
    // the append, which sets cb_addrs from null.
    mount.mp.cb_addrs = cb_addrs;
    ASSERT_EQ(ORV_OK, orv_fs_client_fm_init());
    // Reached only when every ASSERT above held, since a failed one returns from this function at
    // once.
    started = true;
}

orv_fm_cb_id_t orv_fs_client_core_layers::grant_callback(orv_fs_client_cache_orvnode_t *n, orv_uint64_t fm,
                                                         orv_fm_cb_type_t type)
{
    orv_fm_obj_get_r_capability_args_t req{};
    req.target_mgr = fm;
    req.obj_id = n->obj_id;
    req.desired_cb_type = type;
    orv_fm_obj_get_r_capability_res_t res{};
    orv_uint32_t rflags = 0;
    EXPECT_EQ(ORV_OK, orv_fs_client_fm_get_r_capability(n, nullptr, nullptr, 0, &rflags, &req, &res, nullptr,
                                                        nullptr, nullptr, nullptr));
    orv_int32_t out = 0;
    EXPECT_EQ(ORV_OK, orv_fs_client_callback_register(n, &res.reply_serial, res.callback_id, res.callback_type,
                                                      res.cb_client_handle, &res.cb_expiration_time, nullptr,
                                                      &out));
    // Copied out while the reply is still intact, before the free below.
    const orv_fm_cb_id_t id = res.callback_id;
    orv_fm_obj_get_r_capability_res_free(&res);
    return id;
}

void orv_fs_client_core_layers::hold_exclusive_callback(orv_sim_fm_t &fm, orv_uint64_t fm_id)
{
    orv_sim_fm_answer_t keep_ex;
    keep_ex.fill = [](const orv_rpc_gen_op_t *op, void *const *, void *const *outs) {
        // outs[0] has the start-write result type only for that call, so the name is tested before
        // the cast; other replies are left as they are.
        if (strstr(op->call_name, "start_write") != nullptr)
            static_cast<orv_fm_obj_start_write_rpc_res_v1_t *>(outs[0])->new_callback_type = ORV_FM_CB_TYPE_EX;
    };
    fm.set_default(keep_ex);
    grant_exclusive_callback(fm_id);
}

orv_fs_client_cap_t *orv_fs_client_core_layers::open_write(orv_fs_client_cache_orvnode_t *n, orv_uint64_t written_end,
                                                           orv_uint64_t stored)
{
    orv_fs_client_cap_t *open = nullptr;
    EXPECT_EQ(ORV_OK, orv_fs_client_cap_fetch__get_write_cap(n, nullptr, 0, 0, 4096, nullptr, nullptr, &open));
    if (open == nullptr)
        return nullptr;
    // The written end is guarded by the capability's spinlock, the lengths and pending flags by
    // the node's attribute lock; the two are taken in turn, never nested.
    orv_spinlock_lock(&open->spinlock);
    open->off_plus_len = written_end;
    orv_spinlock_unlock(&open->spinlock);
    orv_mutex_lock(&n->attribs.lock);
    n->attribs.storage_length = n->attribs.cached_length = stored;
    // With written_end 8192 and stored 4096, the capability ends at 8192, both lengths are 4096
    // and a length change is pending; with written_end 0 the flags are cleared.
    n->u.file.pending_flags = written_end != 0 ? (orv_uint32_t)ORV_FS_CLIENT_SETATTR_LENGTH : 0u;
    orv_mutex_unlock(&n->attribs.lock);
    return open;
}

void orv_fs_client_core_layers::end_open_write(orv_fs_client_cache_orvnode_t *n, orv_fs_client_cap_t *open)
{
    // Both traces of the write go before the capability is released and deprecated, so its end
    // finds no pending change and no written end.
    orv_mutex_lock(&n->attribs.lock);
    n->u.file.pending_flags = 0;
    orv_mutex_unlock(&n->attribs.lock);
    orv_spinlock_lock(&open->spinlock);
    open->off_plus_len = 0;
    orv_spinlock_unlock(&open->spinlock);
    orv_fs_client_cap_release(open, 0);
    EXPECT_EQ(ORV_OK, orv_fs_client_cap_deprecate_caps_on_orvnode(n, nullptr, ORV_FS_CLIENT_CAP_DEPRECATE_WCAPS, nullptr,
                                                                  nullptr, nullptr));
}

void orv_fs_client_core_layers::stop_core_layers()
{
    if (started) {
        if (node != nullptr)
            orv_fs_client_cache_orvnode_shared_release(node);
        node = nullptr;
        orv_fs_client_fm_shutdown();
        mount.stop();
        orv_fs_client_callback_set_ops(nullptr);
        orv_fs_client_packed_arg_shutdown();
        orv_fs_client_stats_shutdown();
        orv_fs_client_trace_shutdown();
        orv_timeout_shutdown();
        orv_sock_shutdown();
        orv_fm_client_shutdown();
        started = false;
    }
    // Outside the started check because a start that failed after the append still leaves a list
    // to free. It comes after mount.stop(), as the mount points at it.
    orv_net_addr_list_free(cb_addrs);
    cb_addrs = nullptr;
}

orv_fs_client_one_fm_fixture::orv_fs_client_one_fm_fixture(std::vector<uint8_t> secret)
    : st1{FM1, std::move(secret)}
{
}

orv_fs_client_one_fm_fixture::~orv_fs_client_one_fm_fixture() = default;

void orv_fs_client_one_fm_fixture::shape()
{
    ASSERT_EQ(ORV_OK, fm1.start());
    fm1.set_state(&st1);
    // The port is read from the started manager, and its state is attached before the realm is
    // given its address.
    realm.set_addrs(FM1, {orv_sim_loopback(fm1.port())});
}

bool orv_fs_client_one_fm_fixture::start_with_fm()
{
    orv_rm_loopback::fixture::SetUp();
    // A fatal failure inside SetUp() returns only from the function it is in, so it has to be
    // checked here before layers are started over the realm.
    if (HasFatalFailure())
        return false;
    start_layers();
    return !HasFatalFailure();
}
