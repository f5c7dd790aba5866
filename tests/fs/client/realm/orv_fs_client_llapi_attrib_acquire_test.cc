/*
 * The attribute acquire over a loopback file manager that keeps the
 * object: the cache's fast path by callback type, one fetch for two
 * concurrent acquirers, a stale storage answer sent on to the file
 * manager, storage's length beside an open write's, the types without a
 * server, the snapshot root's fixed ACL and the essential-attributes
 * check.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "fs/client/orv_fs_client_cap.h"
#include "fs/client/orv_fs_client_cap_deprecate.h"
#include "fs/client/orv_fs_client_cap_fetch.h"
#include "fs/client/orv_fs_client_llapi_attrib_acquire.h"
#include "sim/realm/fm/orv_sim_fm_state.h"
#include "storage/sm/common/orv_sm_attr_mem.h"
#include "tests/support/orv_test_env.h"
#include "tests/fs/client/realm/orv_fs_client_attrib_loopback_fixture.h"

namespace {

constexpr orv_uint32_t kEx = 1, kRo = 2, kRw = 3;

class AttribAcquire : public orv_fs_client_attrib_loopback_fixture {
protected:
    void SetUp() override
    {
        orv_fs_client_attrib_loopback_fixture::SetUp();
        if (HasFatalFailure())
            return;
        obj.length = 4096;
        obj.create = {100, 0};
        obj.data_mod = obj.attr_mod = {200, 0};
        obj.owner.type = (orv_identity_type_t)1;
        obj.owner.u.uid = 500;
        obj.group.type = (orv_identity_type_t)4;
        obj.group.u.gid = 100;
        st1.add_object(obj);
    }
    orv_fs_client_packed_args_t *frame(orv_uint32_t cb_type, orv_fs_client_cache_orvnode_t *n = nullptr)
    {
        orv_fs_client_packed_args_t *pa = _orv_fs_client_packed_args_get(ORV_FS_CLIENT_OP__ATTRIB__GET, 0);
        pa->common.orvnodes[0] = n != nullptr ? n : node;
        pa->coherent[0].cb_type = cb_type;
        return pa;
    }
    size_t get_r_caps()
    {
        size_t n = 0;
        for (const auto &r : fm1.requests())
            if (r.fn != 0)
                n++;
        return n;
    }
    /* A read capability in the cache, kept there by an exclusive
     * callback: with one, an EX or RO acquire fetches from storage. */
    void cache_read_capability()
    {
        grant_exclusive_callback(FM1);
        orv_fs_client_cap_request_t r{0xc0000000u, 0, ~0ull, {}};
        orv_fs_client_cap_fetch_res_t res{};
        ASSERT_EQ(ORV_OK, _orv_fs_client_cap_fetch(node, nullptr, ORV_FS_CLIENT_CAP_FETCH_LOOKUP, &r, nullptr, &res,
                                                   nullptr, nullptr, nullptr));
        ASSERT_NE(res.cap, nullptr);
        orv_fs_client_cap_release(res.cap, 0);
    }
    /* One synchronous acquire; on success the lock is released after. */
    orv_status_t acquire(orv_uint32_t cb_type, orv_fs_client_cache_orvnode_t *n = nullptr)
    {
        orv_fs_client_packed_args_t *pa = frame(cb_type, n);
        orv_status_t s = orv_fs_client_llapi_attrib_acquire(pa, 0, nullptr);
        if (s == ORV_OK) {
            EXPECT_EQ(0, orv_mutex_trylock(&pa->common.orvnodes[0]->attribs.lock)) << "the lock is held";
            orv_fs_client_llapi_attrib_release(pa->common.orvnodes[0]);
        }
        orv_fs_client_packed_args_put(pa);
        return s;
    }
};

TEST_F(AttribAcquire, ValidAttributesUnderExAreUsedWithoutACallAndStay)
{
    node->attribs.valid_mask = ORV_FS_CLIENT_ATTRIB_VALID_ALL;
    EXPECT_EQ(ORV_OK, acquire(kEx));
    EXPECT_EQ(ORV_OK, acquire(kEx));
    EXPECT_EQ(get_r_caps(), 0u);
    EXPECT_EQ(node->attribs.valid_mask, (orv_uint32_t)ORV_FS_CLIENT_ATTRIB_VALID_ALL);
}

TEST_F(AttribAcquire, ValidAttributesUnderRwAreUsedOnceThenFetched)
{
    node->attribs.valid_mask = ORV_FS_CLIENT_ATTRIB_VALID_ALL;
    EXPECT_EQ(ORV_OK, acquire(kRw));
    EXPECT_EQ(get_r_caps(), 0u);
    EXPECT_EQ(node->attribs.valid_mask & ORV_FS_CLIENT_ATTRIB_VALID_ALL, 0u);
    EXPECT_EQ(ORV_OK, acquire(kRw));
    EXPECT_EQ(get_r_caps(), 1u);
    EXPECT_EQ(node->attribs.storage_length, 4096u);
    EXPECT_EQ(node->attribs.create_time.ts_sec, 100);
    EXPECT_EQ(orv_fs_client_opstats.op__getattr_send_fm_get_r_cap, 1u);
}

TEST_F(AttribAcquire, TwoConcurrentAcquiresMakeOneFetch)
{
    orv_sim_fm_answer_t slow;
    slow.delay_ms = 300;
    fm1.script({slow});
    orv_status_t s1 = 1, s2 = 1;
    std::thread a([&] { s1 = acquire(kRo); });
    fm1.wait_requests(1);
    std::thread b([&] { s2 = acquire(kRo); });
    a.join();
    b.join();
    EXPECT_EQ(s1, ORV_OK);
    EXPECT_EQ(s2, ORV_OK);
    EXPECT_EQ(get_r_caps(), 1u);
    EXPECT_EQ(orv_fs_client_opstats.op__getattr_attrs_arrived_while_in_waitq, 1u);
}

/* The storage getattr's stand-in: answers with a set, optionally late. */
int sam_calls;
orv_status_t fake_sam_getattr(orv_fs_client_sam_getattr_state_t *state, orv_fs_client_sam_glue_done_t, void *,
                              void *)
{
    sam_calls++;
    state->res.status = ORV_OK;
    return ORV_OK;
}

TEST_F(AttribAcquire, AStaleStorageAnswerSendsTheNextTryToTheFileManager)
{
    ASSERT_NO_FATAL_FAILURE(cache_read_capability());
    const size_t before = get_r_caps();
    orv_fs_client_llapi_attrib_acquire_ops_t ops{};
    ops.sam_getattr = fake_sam_getattr;
    orv_fs_client_llapi_attrib_acquire_set_ops(&ops);
    sam_calls = 0;
    /* The fetch above stamped the block: a storage answer's zero serial is
     * older. */
    EXPECT_EQ(ORV_OK, acquire(kEx));
    EXPECT_EQ(sam_calls, 1);
    EXPECT_EQ(get_r_caps() - before, 1u);
    EXPECT_EQ(orv_fs_client_opstats.op__getattr_retry_switch_to_fm, 1u);
    EXPECT_EQ(node->attribs.valid_mask, (orv_uint32_t)ORV_FS_CLIENT_ATTRIB_VALID_ALL);
}

/* Storage's answer of only a length: what the manager set there. */
orv_uint64_t storage_length_answer;
orv_status_t fake_sam_getattr_length(orv_fs_client_sam_getattr_state_t *state, orv_fs_client_sam_glue_done_t, void *,
                                     void *)
{
    sam_calls++;
    orv_sm_attr_set_t *set = state->res.attributes;
    orv_sm_attr_obj_common_v1_t *c = nullptr;
    EXPECT_EQ(ORV_OK, _orv_sm_attr_obj_common_v1_get(&c, ORV_FILE_LINE));
    c->valid_attrs = 0x8; /* the read/write length */
    c->rsrc_length = storage_length_answer;
    set->type = ORV_STOR_OBJ_TYPE_OBJ;
    set->u.obj.common_vers = 1;
    set->u.obj.common.v1 = c;
    state->res.status = ORV_OK;
    return ORV_OK;
}

TEST_F(AttribAcquire, StoragesLengthUnderAReadOnlyCallbackKeepsWhatAnOpenWriteStored)
{
    /* Under a read-only callback the attributes come from storage, whose
     * length the manager sets from the end writes it hears of. While a
     * write of this client's is open, its write-backs stored past that
     * length and its own length still to come with its end, storage's
     * answer is older: it must not lower the stored length (a read would
     * take the pages past it for zeros without asking storage). With
     * nothing written, storage's length holds. */
    ASSERT_EQ(ORV_OK, acquire(kRw)) << "the length loaded once";
    ASSERT_NO_FATAL_FAILURE(cache_read_capability());
    orv_fs_client_llapi_attrib_acquire_ops_t ops{};
    ops.sam_getattr = fake_sam_getattr_length;
    orv_fs_client_llapi_attrib_acquire_set_ops(&ops);
    storage_length_answer = obj.length;
    const struct {
        const char *name;
        orv_uint64_t written_end, stored_after;
    } rows[] = {
        {"a written end, its length pending", 3 * obj.length, 3 * obj.length},
        {"nothing written", 0, obj.length},
    };
    for (const auto &w : rows) {
        SCOPED_TRACE(w.name);
        orv_fs_client_cap_t *open = open_write(node, w.written_end, 3 * obj.length);
        ASSERT_NE(open, nullptr);
        sam_calls = 0;
        orv_fs_client_packed_args_t *pa = frame(kRo);
        orv_fs_client_llapi_getattr_t *g = orv_fs_client_llapi_getattr(pa);
        g->refresh = 1;
        g->flags = ORV_FS_CLIENT_ATTRIB_UPDATE_ACCEPT_STALE; /* as the file system's attribute calls ask */
        EXPECT_EQ(ORV_OK, orv_fs_client_llapi_attrib_acquire(pa, 0, nullptr));
        const orv_uint64_t stored = node->attribs.storage_length;
        orv_fs_client_llapi_attrib_release(node);
        orv_fs_client_packed_args_put(pa);
        EXPECT_EQ(sam_calls, 1) << "the attributes came from storage";
        EXPECT_EQ(stored, w.stored_after);
        end_open_write(node, open);
    }
}

TEST_F(AttribAcquire, TypesWithoutAServerAreAllValidWithoutACall)
{
    for (auto type : {ORV_FS_CLIENT_ORVNODE_TYPE_SUPER_REALM, ORV_FS_CLIENT_ORVNODE_TYPE_REALM_LINK}) {
        SCOPED_TRACE(type);
        orv_fs_client_cache_orvnode_t *n = mount.make_node(FM1, 77 + type, type);
        ASSERT_NE(n, nullptr);
        orv_fs_client_packed_args_t *pa = frame(kRo, n);
        auto *g = orv_fs_client_llapi_getattr(pa);
        g->refresh = 1;
        orv_identity_t owner;
        memset(&owner, 0xff, sizeof(owner));
        g->owner_out = &owner;
        EXPECT_EQ(ORV_OK, orv_fs_client_llapi_attrib_acquire(pa, 0, nullptr));
        EXPECT_EQ(n->attribs.valid_mask, (orv_uint32_t)ORV_FS_CLIENT_ATTRIB_VALID_ALL);
        EXPECT_EQ(owner.type, 0u);
        orv_fs_client_llapi_attrib_release(n);
        orv_fs_client_packed_args_put(pa);
        orv_fs_client_cache_orvnode_shared_release(n);
    }
    EXPECT_EQ(get_r_caps(), 0u);
}

TEST_F(AttribAcquire, ASnapshotRootGetsThreeFixedEntries)
{
    orv_fs_client_cache_orvnode_t *n = mount.make_node(FM1, 99, ORV_FS_CLIENT_ORVNODE_TYPE_SNAPSHOT_ROOT);
    ASSERT_NE(n, nullptr);
    orv_fs_client_packed_args_t *pa = frame(kRo, n);
    auto *g = orv_fs_client_llapi_getattr(pa);
    orv_identity_t owner{}, group{};
    orv_dynamic_array_t *aces = nullptr;
    g->refresh = 1; /* outputs come with a refresh */
    g->owner_out = &owner;
    g->group_out = &group;
    g->aces_out = &aces;
    ASSERT_EQ(ORV_OK, orv_fs_client_llapi_attrib_acquire(pa, 0, nullptr));
    orv_fs_client_llapi_attrib_release(n);
    EXPECT_EQ(owner.type, 1u);
    EXPECT_EQ(group.type, 4u);
    ASSERT_NE(aces, nullptr);
    ASSERT_EQ(aces->n_used, 3u);
    const auto *e = static_cast<const orv_fs_ace_attr_t *>(aces->items);
    const struct {
        orv_uint32_t type, id, perms;
    } want[3] = {{1, 0, 0x3ff3ff}, {4, 0, 3}, {6, 1, 3}};
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(e[i].ace.identity.type, want[i].type);
        EXPECT_EQ(e[i].ace.identity.u.uid, want[i].id);
        EXPECT_EQ(e[i].ace.permissions, want[i].perms);
    }
    orv_dynamic_array_put(aces);
    orv_fs_client_packed_args_put(pa);
    orv_fs_client_cache_orvnode_shared_release(n);
    EXPECT_EQ(get_r_caps(), 0u);
}

TEST_F(AttribAcquire, MissingEssentialAttributesFailWithTheirLine)
{
    obj.fs_obj = false; /* only the common and layout pages */
    st1.add_object(obj);
    orv_status_t s = 0;
    const std::string log = orv_test_logged([&] { s = acquire(kRo); });
    EXPECT_EQ(s, ORV_FS_CLIENT_E_ATTRS_UNAVAILABLE);
    EXPECT_NE(log.find("essential attributes 0x"), std::string::npos) << log;
    ASSERT_EQ(1, orv_mutex_trylock(&node->attribs.lock)) << "not held after a failure";
    orv_mutex_unlock(&node->attribs.lock);
}

} // namespace
