/*
 * The attribute set over loopback file managers that keep the object:
 * the timestamp fast path's refusal, pending length committed under an
 * exclusive callback and what was written meanwhile, the step down to
 * version 2 for an older manager, the move to another manager, a denied
 * ACL change and a setattr finding the pending values in flight.
 */
#include <gtest/gtest.h>

#include <vector>

#include <cstring>

#include "fs/client/orv_fs_client_cap_deprecate.h"
#include "fs/client/orv_fs_client_llapi_attrib_acquire.h"
#include "fs/client/orv_fs_client_llapi_attrib_set.h"
#include "fs/client/orv_fs_client_sam_setattr_flags.h"
#include "sim/realm/fm/orv_sim_fm_state.h"
#include "tests/fs/client/realm/orv_fs_client_attrib_loopback_fixture.h"

namespace orv_fs_client_llapi_attrib_set_test {

constexpr orv_uint64_t FM2 = 0x0400000000000012ull;
constexpr orv_uint32_t kEx = 1;

class AttribSet : public orv_fs_client_attrib_loopback_fixture {
protected:
    orv_sim_fm_t fm2;
    orv_sim_fm_state_t st2{FM2, std::vector<uint8_t>(20, 0x5D)};
    orv_fs_client_packed_args_t *pa = nullptr;

    void shape() override
    {
        orv_fs_client_attrib_loopback_fixture::shape();
        ASSERT_EQ(ORV_OK, fm2.start());
        fm2.set_state(&st2);
        realm.set_addrs(FM2, {orv_sim_loopback(fm2.port())});
    }
    void SetUp() override
    {
        orv_fs_client_attrib_loopback_fixture::SetUp();
        if (HasFatalFailure())
            return;
        obj.length = 4096;
        st1.add_object(obj);
        st2.add_object(obj);
        grant_exclusive_callback(FM1);
        pa = _orv_fs_client_packed_args_get(ORV_FS_CLIENT_OP__ATTRIB__SET, 0);
        pa->common.orvnodes[0] = node;
        pa->coherent[0].cb_type = kEx;
        pa->coherent[0].cb_id = node->callback.cb_id;
        node->attribs.cached_length = 10000;
        node->attribs.ctime = node->attribs.mtime = {500, 0};
    }
    void TearDown() override
    {
        if (pa != nullptr)
            orv_fs_client_packed_args_put(pa);
        orv_fs_client_attrib_loopback_fixture::TearDown();
    }
    void stop_servers() override
    {
        fm1.stop();
        fm2.stop();
    }
    orv_fs_client_llapi_setattr_t *part() { return orv_fs_client_llapi_setattr(pa); }
    void pending_length()
    {
        orv_mutex_lock(&node->attribs.lock);
        orv_fs_client_sam_setattr_flags_set_flag(node, ORV_FS_CLIENT_SETATTR_LENGTH);
        orv_mutex_unlock(&node->attribs.lock);
    }
    /* A mode change of the owner entry (the ACL given). */
    orv_fs_ace_t ace{};
    void with_acl(orv_uint32_t perms)
    {
        ace.identity.type = (orv_identity_type_t)1;
        ace.identity.u.uid = 500;
        ace.permissions = perms;
        ace.info = 1;
        part()->acl = &ace;
        part()->acl_count = 1;
        part()->acl_mode = 1;
    }
};

TEST_F(AttribSet, AFastPathCtimeEarlierThanTheCachedOneChangesNothing)
{
    part()->ctime = {400, 0};
    part()->mtime = {600, 0};
    EXPECT_EQ(ORV_FS_CLIENT_E_INVALID_TIMESPEC, orv_fs_client_llapi_attrib_set_timestamp_fastpath(pa, ORV_TRUE));
    EXPECT_EQ(node->attribs.ctime.ts_sec, 500);
    EXPECT_EQ(node->attribs.mtime.ts_sec, 500);
    EXPECT_EQ(node->u.file.pending_flags, 0u);
}

TEST_F(AttribSet, ASetattrOfAFilesTimesRecordsItsCtimeAsTheLastLocalTimeChange)
{
    part()->set_times = 1;
    part()->ctime = {700, 5};
    part()->mtime = {650, 0};
    ASSERT_EQ(ORV_OK, orv_fs_client_llapi_attrib_set(pa, 0, nullptr));
    EXPECT_EQ(node->attr.last_local_time_change.ts_sec, 700u);
    EXPECT_EQ(node->attr.last_local_time_change.ts_nsec, 5u);
    /* One that sets no times leaves it. */
    part()->set_times = 0;
    part()->ctime = {900, 0};
    ASSERT_EQ(ORV_OK, orv_fs_client_llapi_attrib_set(pa, 0, nullptr));
    EXPECT_EQ(node->attr.last_local_time_change.ts_sec, 700u);
}

/* Under EX, the times a setattr sets come back in its reply and replace
 * the cached ones (older ones too, and over a write's pending times that
 * came meanwhile); pending times the setattr only commits do not replace
 * a later time written meanwhile, which stays pending. */
TEST_F(AttribSet, TheTimesASetattrSetsWinOverCachedAndPendingOnes)
{
    const struct {
        const char *name;
        bool sets_times;      /* the caller's set carries mtime 100, ctime 700 */
        bool write_meanwhile; /* a write sets both times to 900 during the call */
        orv_int64_t mtime_after, ctime_after;
        orv_uint32_t pending_after;
    } rows[] = {
        {"older times asked for", true, false, 100, 700, 0},
        {"asked for, a write meanwhile", true, true, 100, 700, 0x4},
        {"pending committed, a write meanwhile", false, true, 900, 900, 0x4},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        orv_mutex_lock(&node->attribs.lock);
        node->attribs.ctime = node->attribs.mtime = {500, 0};
        node->u.file.pending_flags = 0;
        if (!r.sets_times)
            orv_fs_client_sam_setattr_flags_set_flag(node, ORV_FS_CLIENT_SETATTR_TIMES);
        orv_mutex_unlock(&node->attribs.lock);
        orv_sm_attr_set_t set;
        orv_sm_attr_obj_common_v1_t common;
        if (r.sets_times) {
            orv_fs_client_llapi_attrib_initialize_attr_set(&set, &common, nullptr, nullptr, nullptr);
            common.time_data_mod = {100, 0};
            common.time_attr_mod = {700, 0};
            common.valid_attrs = 0x280;
            (void)orv_fs_client_llapi_attrib_finalize_attr_set(&set);
            part()->attr_set = &set;
        }
        orv_sim_fm_answer_t write;
        write.fill = [this, &r](const orv_rpc_gen_op_t *op, void *const *, void *const *) {
            if (!r.write_meanwhile || strstr(op->call_name, "setattr") == nullptr)
                return;
            orv_mutex_lock(&node->attribs.lock);
            node->attribs.ctime = node->attribs.mtime = {900, 0};
            orv_fs_client_sam_setattr_flags_set_flag(node, ORV_FS_CLIENT_SETATTR_TIMES);
            orv_mutex_unlock(&node->attribs.lock);
        };
        fm1.script({write});
        ASSERT_EQ(ORV_OK, orv_fs_client_llapi_attrib_set(pa, 0, nullptr));
        part()->attr_set = nullptr;
        EXPECT_EQ(node->attribs.mtime.ts_sec, r.mtime_after);
        EXPECT_EQ(node->attribs.ctime.ts_sec, r.ctime_after);
        EXPECT_EQ(node->u.file.pending_flags & 0x44u, r.pending_after) << "pending, never left in flight";
    }
}

TEST_F(AttribSet, UnderExAPendingLengthGoesOutWithoutAnAttributeOfTheCallers)
{
    pending_length();
    ASSERT_EQ(ORV_OK, orv_fs_client_llapi_attrib_set(pa, 0, nullptr));
    const auto sets = st1.setattrs();
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_EQ(sets[0].version, 4u);
    EXPECT_EQ(sets[0].common_mask, 0x8u); /* the length alone */
    EXPECT_EQ(sets[0].length, 10000u);
    EXPECT_EQ(node->u.file.pending_flags & 0x11u, 0u) << "neither pending nor in flight";
}

/* The loopback manager cuts a file's components when a setattr shrinks
 * it, and only then: a grown file keeps them. */
TEST_F(AttribSet, TheManagerCutsTheComponentsOfAShrunkFileOnly)
{
    std::vector<orv_uint64_t> cut;
    st1.set_component_cutter([&cut](const orv_sim_fm_object_t &o, uint64_t at) {
        EXPECT_EQ(o.length, at);
        cut.push_back(at);
    });
    for (const orv_uint64_t length : {10000u, 1000u}) {
        SCOPED_TRACE(length);
        node->attribs.cached_length = length;
        part()->attr_set = nullptr; /* the pending length alone, each time */
        pending_length();
        ASSERT_EQ(ORV_OK, orv_fs_client_llapi_attrib_set(pa, 0, nullptr));
    }
    EXPECT_EQ(cut, std::vector<orv_uint64_t>{1000u}) << "4096 grown to 10000, then shrunk to 1000";
    st1.set_component_cutter(nullptr);
}

TEST_F(AttribSet, ALengthWrittenMeanwhileStaysPending)
{
    pending_length();
    orv_sim_fm_answer_t grow;
    grow.fill = [this](const orv_rpc_gen_op_t *op, void *const *, void *const *) {
        if (strstr(op->call_name, "setattr") != nullptr) {
            orv_mutex_lock(&node->attribs.lock);
            node->attribs.cached_length = 20000; /* a write while the call ran */
            orv_mutex_unlock(&node->attribs.lock);
        }
    };
    fm1.script({grow});
    ASSERT_EQ(ORV_OK, orv_fs_client_llapi_attrib_set(pa, 0, nullptr));
    ASSERT_EQ(st1.setattrs().size(), 1u);
    EXPECT_EQ(st1.setattrs()[0].length, 10000u);
    EXPECT_EQ(node->u.file.pending_flags & 0x11u, 0x1u) << "pending again, not in flight";
}

/* A pending length the manager took sets the file's components to it:
 * it is the stored length from then on, as a storage setattr's is. Left at
 * the written end, a write-back that fails then shrinks the file to it
 * (the file is as long as storage holds it), below the length the manager
 * and storage keep. A storage write past it that landed while the call
 * was out keeps its end. */
TEST_F(AttribSet, APendingLengthTheManagerTookIsTheStoredLength)
{
    struct row {
        const char *what;
        orv_uint64_t stored, length; /* before the call; the pending length */
        orv_uint64_t landed;         /* a storage write's end meanwhile (0: none) */
        orv_uint64_t want;
    };
    const row rows[] = {
        {"grown past the written end", 4096, 10000, 0, 10000},
        {"a write past it landed meanwhile", 4096, 10000, 20000, 20000},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        orv_mutex_lock(&node->attribs.lock);
        node->attribs.valid_mask = ORV_FS_CLIENT_ATTRIB_VALID_ALL; /* loaded: the reply keeps the length */
        node->attribs.storage_length = r.stored;
        node->attribs.cached_length = r.length;
        orv_mutex_unlock(&node->attribs.lock);
        part()->attr_set = nullptr;
        pending_length();
        orv_sim_fm_answer_t land;
        land.fill = [this, &r](const orv_rpc_gen_op_t *op, void *const *, void *const *) {
            if (r.landed == 0 || strstr(op->call_name, "setattr") == nullptr)
                return;
            orv_mutex_lock(&node->attribs.lock);
            node->attribs.cached_length = r.landed;
            _orv_fs_client_llapi_attrib_set_storage_length(node, r.landed, ORV_FILE_LINE);
            orv_mutex_unlock(&node->attribs.lock);
        };
        fm1.script({land});
        ASSERT_EQ(ORV_OK, orv_fs_client_llapi_attrib_set(pa, 0, nullptr));
        EXPECT_EQ(st1.setattrs().back().length, r.length);
        EXPECT_EQ(node->attribs.storage_length, r.want);
    }
}

TEST_F(AttribSet, AnOlderManagerGetsVersionTwoOnceAndASecondRefusalEnds)
{
    fm1.set_highest_fn(47); /* no version 4 */
    with_acl(0x3);
    ASSERT_EQ(ORV_OK, orv_fs_client_llapi_attrib_set(pa, 0, nullptr));
    ASSERT_EQ(st1.setattrs().size(), 1u);
    EXPECT_EQ(st1.setattrs()[0].version, 2u);

    fm1.set_highest_fn(11); /* no version 2 either */
    with_acl(0x3);
    const auto before = orv_fs_client_opstats.op__llapi_setattr__downgrade_failure;
    EXPECT_EQ(ORV_FS_CLIENT_E_DOWNGRADE_FAILED, orv_fs_client_llapi_attrib_set(pa, 0, nullptr));
    EXPECT_EQ(orv_fs_client_opstats.op__llapi_setattr__downgrade_failure - before, 1u);
    EXPECT_EQ(st1.setattrs().size(), 1u);
}

TEST_F(AttribSet, ExtendedPermissionsAreStrippedForAManagerThatRefusesThem)
{
    st1.set_basic_permissions_only(true);
    with_acl(0x3ff3ff);
    ASSERT_EQ(ORV_OK, orv_fs_client_llapi_attrib_set(pa, 0, nullptr));
    const auto sets = st1.setattrs();
    ASSERT_EQ(sets.size(), 2u);
    EXPECT_EQ(sets[1].aces.at(0).permissions, 0x3ffu);
}

TEST_F(AttribSet, AWrongManagerAnswerSendsTheCallToTheManagerNamed)
{
    st1.moved(OBJ, FM2);
    with_acl(0x3);
    ASSERT_EQ(ORV_OK, orv_fs_client_llapi_attrib_set(pa, 0, nullptr));
    EXPECT_EQ(st1.setattrs().size(), 0u);
    EXPECT_EQ(st2.setattrs().size(), 1u);
    EXPECT_EQ(node->fm->mgr_id, FM2);
}

TEST_F(AttribSet, ADeniedAclChangeIsNotPermitted)
{
    orv_sim_fm_answer_t denied;
    denied.res_status = 14015;
    fm1.script({denied});
    with_acl(0x3);
    EXPECT_EQ(ORV_FS_CLIENT_E_NOT_PERMITTED, orv_fs_client_llapi_attrib_set(pa, 0, nullptr));
}

TEST_F(AttribSet, ASecondSetattrFindingThePendingValuesInFlightFails)
{
    pending_length();
    orv_uint32_t local = 0;
    orv_mutex_lock(&node->attribs.lock);
    orv_fs_client_sam_setattr_flags_pending_to_inflight(node, ORV_FS_CLIENT_SETATTR_LENGTH, &local);
    orv_fs_client_sam_setattr_flags_set_flag(node, ORV_FS_CLIENT_SETATTR_LENGTH); /* written again */
    orv_mutex_unlock(&node->attribs.lock);
    EXPECT_EQ(ORV_FS_CLIENT_E_PENDING_IN_FLIGHT, orv_fs_client_llapi_attrib_set(pa, 0, nullptr));
    EXPECT_EQ(st1.setattrs().size(), 0u);
    EXPECT_EQ(node->u.file.pending_flags & 0x11u, 0x11u) << "the first call's in-flight length is left alone";
}

} // namespace orv_fs_client_llapi_attrib_set_test
