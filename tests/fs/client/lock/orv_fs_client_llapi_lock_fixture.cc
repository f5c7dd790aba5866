/* The lock module's loopback fixture. */
#include "tests/fs/client/lock/orv_fs_client_llapi_lock_fixture.h"

#include <string>

#include "fs/lm/client/orv_lm_client.h"

namespace orv_lock_test {

using orv_fs_client_listener_test::loopback_only;
using orv_fs_client_listener_test::peer_of;

namespace {
// Stands in for both service hooks set in SetUp: it reports success and starts nothing.
orv_status_t not_started(orv_shutdown_list_t *) { return ORV_OK; }
orv_status_t fake_break(orv_rpc_request_t *, orv_uint32_t, void *, void *) { return ORV_OK; }
} // namespace

// The order matters: lm and rm3 are each started before their port or address is read, and
// realm_b's member list can be filled only once rm3 has an address. Both realms name the same lock
// manager at the same address.
void LockLoopback::shape()
{
    ASSERT_EQ(ORV_OK, lm.start());
    realm.set_addrs(LM, {orv_sim_loopback(lm.port())});
    orv_rm_loopback::set_name(realm_b.name, "B");
    realm_b.root = {0x44, 0x55, 0x66};
    realm_b.root_mgr = FM;
    ASSERT_EQ(ORV_OK, rm3.start(&realm_b, RM3));
    realm_b.members = {orv_rm_loopback::member(RM3, rm3.addr())};
    realm_b.president = RM3;
    realm_b.set_addrs(LM, {orv_sim_loopback(lm.port())});
}

void LockLoopback::configure()
{
    cfg.nrealms = 2;
    orv_rm_loopback::set_name(cfg.realms[1].name, "B");
    cfg.realms[1].nrms = 1;
    // Takes rm3's address, so shape() must have started that server first.
    cfg.realms[1].rms[0] = {RM3, 1, 0, {rm3.addr()}};
    platform.add_realm(&realm_b);
}

void LockLoopback::SetUp()
{
    // This flag is shared by the whole test program, and a test that stops at a failed assertion
    // while it is set would pass it on to the next one.
    spoof_peer = false;
    orv_rm_loopback::fixture::SetUp();
    // A fatal assertion returns only from the function it is in, so a failure in the base setup
    // has to be checked for here. Leaving now keeps up false.
    if (HasFatalFailure())
        return;
    /* The callback layer starts the file-manager client with its listener
     * (its default) on loopback addresses. */
    orv_fm_client_cb_preinit_set_addr_list_proc(loopback_only);
    orv_fm_client_cb_preinit_set_port_type(ORV_FM_CLIENT_CB_PORT_ZERO);
    orv_fm_client_auto_opts_t opts = {0, 54050, 1}; /* a port the system picks */
    orv_getopt_fm_client_apply_auto(&opts);
    orv_fs_client_callback_ops_t c = {};
    c.cb_break = fake_break;
    c.request_peer = peer_of;
    orv_fs_client_callback_set_ops(&c);
    ASSERT_EQ(ORV_OK, orv_fs_client_trace_init());
    ASSERT_EQ(ORV_OK, orv_fs_client_stats_init());
    ASSERT_EQ(ORV_OK, orv_fs_client_packed_arg_init());
    mount.start();
    memcpy(mount.realm.name, name, sizeof(name));
    // The slot becomes the upper half of each client lock handle, so the first handle after the
    // low half wraps is 0x0000000300000000.
    mount.mp.slot = 3;
    memcpy(other_realm.name, realm_b.name, sizeof(other_realm.name));
    other_realm.use_count = 1;
    orv_lm_client_services_t sv = {};
    sv.rm_client_init_on_shutdown_list = not_started; /* the fixture's runs */
    sv.fm_client_init_on_shutdown_list = not_started; /* the callback layer's runs */
    orv_lm_client_preinit_set_services(&sv);
    ASSERT_EQ(ORV_OK, orv_lm_client_init());
    ASSERT_EQ(ORV_OK, orv_fs_client_llapi_lock_init());
    // Tests compare these counters with absolute values, such as one declined notify, so each
    // starts from zero.
    orv_fs_client_opstats_reset();
    // Set last, so TearDown runs the module shutdowns only after a complete setup.
    up = true;
}

void LockLoopback::TearDown()
{
    if (up) {
        // The shutdown test has already shut the module down itself by the time it gets here.
        if (orv_fs_client_llapi_lock_check_initted())
            orv_fs_client_llapi_lock_shutdown();
        orv_lm_client_shutdown();
        orv_lm_client_preinit_set_services(nullptr);
        mount.stop();
        orv_fs_client_packed_arg_shutdown();
        orv_fs_client_stats_shutdown();
        orv_fs_client_trace_shutdown();
    }
    // From here on the steps run even when setup stopped early, since the hooks and servers may
    // already be in place by then.
    orv_fs_client_callback_set_ops(nullptr);
    orv_fm_client_cb_preinit_set_addr_list_proc(nullptr);
    lm.stop();
    orv_rm_loopback::fixture::TearDown();
    rm3.stop();
}

orv_fs_client_cache_orvnode_t *LockLoopback::file(orv_uint64_t obj, bool in_b)
{
    if (!in_b)
        return mount.make_node(FM, obj, ORV_FS_CLIENT_ORVNODE_TYPE_FILE);
    orv_stor_obj_id_t id{};
    id.dev_id = 0x0100000000000009ull;
    id.obj_id = obj;
    id.grp_id = 1;
    orv_uint64_t mgr = FM;
    orv_fs_client_cache_orvnode_t *n = nullptr;
    // A first lookup is expected to answer "not found" and still hand back a node, which the tests
    // go on to lock. Its manager is FM as in the first realm, so only the realm differs, and that
    // alone gives it a client id record of its own.
    EXPECT_EQ(ORV_FS_CLIENT_E_ORVNODE_NOT_FOUND,
              orv_fs_client_cache_orvnode_lookup(&mgr, &id, nullptr, 0, nullptr, &mount.mp, &other_realm,
                                                 ORV_FS_CLIENT_ORVNODE_TYPE_FILE, &n));
    return n;
}

orv_fs_client_cache_orvnode_t *LockLoopback::dir(orv_uint64_t obj)
{
    return mount.make_node(FM, obj, ORV_FS_CLIENT_ORVNODE_TYPE_DIR);
}

// The caller must put the returned frame back. The node may be null, as when collecting notifies.
orv_fs_client_packed_args_t *LockLoopback::frame(orv_fs_client_cache_orvnode_t *node, orv_uint64_t owner,
                                                 orv_uint32_t mode, orv_uint32_t flags, orv_uint64_t start,
                                                 orv_uint64_t length)
{
    orv_fs_client_packed_args_t *pa = _orv_fs_client_packed_args_get(ORV_FS_CLIENT_OP__LOCK, 0);
    // ASSERT_NE would not compile here, because fatal assertions need a function returning void.
    EXPECT_NE(nullptr, pa);
    pa->common.orvnodes[ORV_FS_CLIENT_ORVNODE_TO] = node;
    orv_fs_client_llapi_lock_req_t *req = orv_fs_client_llapi_lock_req(pa);
    // Every owner shares the high word 7, which a query reports as the blocking process; tests
    // tell owners apart by the low word.
    req->owner = {7, owner};
    req->mode = mode;
    req->flags = flags;
    req->start = start;
    req->length = length;
    return pa;
}

// With WAIT, a queued request blocks the calling thread until it is decided, so tests that send
// the grant or signal themselves call this from a second thread.
orv_status_t LockLoopback::lock(orv_fs_client_cache_orvnode_t *node, orv_uint64_t owner, orv_uint32_t mode,
                                orv_uint32_t flags, orv_uint64_t start, orv_uint64_t length)
{
    orv_fs_client_packed_args_t *pa = frame(node, owner, mode, flags, start, length);
    orv_status_t rc = orv_fs_client_llapi_lock_byte_lock(pa, nullptr);
    orv_fs_client_packed_args_put(pa);
    return rc;
}

std::string LockLoopback::list(orv_fs_client_cache_orvnode_t *node)
{
    std::string s;
    orv_fs_client_llapi_lock_mutex_take();
    // Ends are inclusive and modes are decimal: owner 1 holding EX (0x20) from 0 for 100 bytes
    // gives "[1:32 0-99]". A marker left by an interrupted EX lock shows mode 96, that is 0x20
    // with UNLOCK's 0x40.
    for (auto *r = node->u.file.lock_list; r != nullptr; r = r->next)
        s += "[" + std::to_string(r->owner.loword) + ":" + std::to_string(r->mode) + " " + std::to_string(r->start) +
             "-" + (r->end == END ? std::string("end") : std::to_string(r->end)) + "]";
    orv_fs_client_llapi_lock_mutex_drop();
    return s;
}

void LockLoopback::renew_and_settle()
{
    // Runs the renewal directly instead of waiting for its timer.
    orv_fs_client_llapi_lock_timeout_proc(nullptr, nullptr, nullptr);
    EXPECT_TRUE(eventually([] {
        orv_uint32_t alive = 0;
        orv_uint32_t n = orv_fs_client_llapi_lock_client_id_count(&alive);
        bool requesting = false;
        orv_fs_client_llapi_lock_mutex_take();
        void *item = nullptr;
        for (orv_list_dl_head(&orv_fs_client_llapi_lock_g.llapi_lock_client_list, &item); item != nullptr;
             orv_list_dl_next(&orv_fs_client_llapi_lock_g.llapi_lock_client_list, item, &item))
            requesting = requesting || (static_cast<orv_fs_client_llapi_lock_cid_state_t *>(item)->state &
                                        ORV_FS_CLIENT_LLAPI_LOCK_CID_REQUESTING) != 0;
        // A renewal's answer can itself start a recovery, so idle records prove nothing while one
        // is still out.
        const bool renewing = orv_fs_client_llapi_lock_g.llapi_lock_lease_renews_outstanding != 0;
        orv_fs_client_llapi_lock_mutex_drop();
        // Also requires every remaining record to be alive. No records at all passes too (0 == 0),
        // which is how an expired lease ends.
        return !requesting && !renewing && n == alive;
    }));
}

} // namespace orv_lock_test
