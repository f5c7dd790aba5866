/*
 * Object writes over stand-ins of the storage manager and the file
 * manager's read capability: the copy written (fs_obj added, ACL
 * generation raised), the retries of a retryable setattr on an injected
 * clock, read-back, the write capability request, removal and the
 * encoded map hint.
 */
#include <gtest/gtest.h>

#include <string>

#include "fs/fm/util/orv_fm_util_obj_write.h"
#include "storage/sm/common/orv_sm_attr_mem.h"
#include "storage/sm/common/orv_sm_map_hint.h"
#include "tests/fs/fm/util/orv_fm_util_fake.h"
#include "tests/fs/fm/util/orv_fm_util_writes_fake.h"

namespace orv_fm_util_obj_write_test {

using orv_fm_util_test::fake;
using orv_fm_util_test::object;
using orv_fm_util_test::writes;

constexpr orv_stor_obj_id_t OBJ = {0x0200000000000031ull, 77, 9};

// The fakes f and w stand for the read side and the write side: f serves o to reads, w records
// each request it receives and answers from its scripts. A test calls record() to build rec from o
// and then writes it.
class FmUtilObjWrite : public orv_fm_util_test::realm_fixture {
protected:
    fake f;
    writes w;
    object o;
    // Stays null in tests that never call record(), so TearDown may hand a null record to the put.
    orv_fm_util_obj_t *rec = nullptr;

    void SetUp() override
    {
        realm_fixture::SetUp();
        o.id = OBJ;
        f.add(o);
    }
    void TearDown() override
    {
        orv_fm_util_obj_put(rec);
        realm_fixture::TearDown();
    }
    /* A record of o, with acl_len ACL entries and generation gen. */
    void record(unsigned acl_len, orv_uint64_t gen, bool fs_obj = true)
    {
        // Gives back the record of an earlier call, so a test can build a new one per case in a
        // loop.
        orv_fm_util_obj_put(rec);
        ASSERT_EQ(ORV_OK, orv_fm_util_obj_get(&rec));
        orv_fm_util_test::fill_set(o, &rec->attr_set);
        orv_sm_attr_set_obj_t &s = rec->attr_set.u.obj;
        // The generation is set before fs_obj may be dropped, so gen has no effect when fs_obj is
        // false.
        s.fs_obj.v1->acl_generation = gen;
        if (!fs_obj) {
            // Pointer and version are cleared together with the put; a pointer left in the set
            // would dangle.
            orv_sm_attr_obj_fs_obj_v1_put(s.fs_obj.v1);
            s.fs_obj.v1 = nullptr;
            s.fs_obj_vers = 0;
        }
        // With acl_len 0 the array is never created, which is what a record without an ACL looks
        // like here.
        if (acl_len != 0) {
            ASSERT_EQ(ORV_OK, orv_dynamic_array_get(&rec->acl));
            orv_dynamic_array_setup(rec->acl, sizeof(orv_fs_ace_attr_t), ORV_MEM_POOL_ID__ORV_MAIN);
            for (unsigned i = 0; i < acl_len; i++) {
                orv_fs_ace_attr_t ace{};
                ASSERT_EQ(ORV_OK, orv_dynamic_array_append_item(rec->acl, &ace));
            }
        }
    }
};

TEST_F(FmUtilObjWrite, TheAclGenerationIsRaisedOnlyForARecordWithAnAcl)
{
    // The generation goes up by one when there is an ACL: 5 with two entries is sent as 6. The
    // last case starts at the largest 64-bit value, where adding one wraps to 0; 1 is expected, so
    // zero is skipped.
    const struct {
        unsigned acl;
        orv_uint64_t before, sent;
    } cases[] = {{0, 5, 5}, {0, 0, 0}, {1, 0, 1}, {2, 5, 6}, {1, ~0ull, 1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.acl << " " << c.before);
        record(c.acl, c.before);
        w.setattrs.clear();
        orv_stor_obj_id_t id{};
        orv_sm_obj_map_hint_t hint;
        // Filled with a non-zero pattern so that the emptiness check below proves the call cleared
        // the hint.
        memset(&hint, 0xAB, sizeof(hint));
        ASSERT_EQ(ORV_OK, orv_fm_util_obj_util_obj_write(rec, 0, &id, &hint));
        ASSERT_EQ(1u, w.setattrs.size());
        EXPECT_EQ(c.sent, w.setattrs[0].acl_generation);
        EXPECT_EQ(c.before, rec->attr_set.u.obj.fs_obj.v1->acl_generation); /* the record keeps its own */
        EXPECT_TRUE(orv_stor_obj_id_same(OBJ, id));
        EXPECT_EQ(OBJ.dev_id, w.setattrs[0].target);
        EXPECT_TRUE(orv_sm_map_hint_is_empty(&hint));
        EXPECT_FALSE(w.setattrs[0].read_back);
    }
}

TEST_F(FmUtilObjWrite, ARecordWithoutFsObjIsWrittenWithAnEmptyOneAndKeptAsItWas)
{
    record(0, 0, false);
    // Both output pointers are null here: the caller may leave out the id and the hint.
    ASSERT_EQ(ORV_OK, orv_fm_util_obj_util_obj_write(rec, 0, nullptr, nullptr));
    ASSERT_EQ(1u, w.setattrs.size());
    EXPECT_TRUE(w.setattrs[0].has_fs_obj);
    EXPECT_EQ(0u, w.setattrs[0].acl_generation);
    // The empty fs_obj was added to the copy that went out; the record still has version 0.
    EXPECT_EQ(0, rec->attr_set.u.obj.fs_obj_vers);
}

TEST_F(FmUtilObjWrite, ReadBackTakesTheAnswerUnlessFlagsSayNot)
{
    object changed = o;
    changed.link_count = 42;
    // The answer differs from o in its link count, 42 against 1, so the record's count shows
    // whether the answer was taken. The lambda holds changed by reference and must not run after
    // this test's body.
    w.read_back = [&](orv_sm_attr_set_t *set) { orv_fm_util_test::fill_set(changed, set); };
    record(0, 0);
    // Flags 3 carry both low bits and suppress the read-back that flags 1 ask for.
    ASSERT_EQ(ORV_OK, orv_fm_util_obj_util_obj_write(rec, 3, nullptr, nullptr));
    EXPECT_FALSE(w.setattrs.back().read_back);
    EXPECT_EQ(1u, rec->attr_set.u.obj.fs_obj.v1->link_count);
    ASSERT_EQ(ORV_OK, orv_fm_util_obj_util_obj_write(rec, 1, nullptr, nullptr));
    EXPECT_TRUE(w.setattrs.back().read_back);
    EXPECT_EQ(42u, rec->attr_set.u.obj.fs_obj.v1->link_count);
}

TEST_F(FmUtilObjWrite, ARetryableStatusIsTriedTenTimesTenSecondsApart)
{
    record(0, 0);
    // One retryable answer for each of the ten tries, so the call gives up with that status and
    // never reaches a success.
    w.setattr_script.assign(10, 4204);
    testing::internal::CaptureStdout();
    EXPECT_EQ(4204, orv_fm_util_obj_util_obj_write(rec, 0, nullptr, nullptr));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(10u, w.setattrs.size());
    // Ten tries have nine gaps between them, and nine waits of ten seconds make 90. The waits are
    // counted by w.
    EXPECT_EQ(9u, w.delays);
    EXPECT_EQ(90u, w.delay_secs);
    size_t retries = 0;
    for (size_t at = out.find("will delay and retry"); at != std::string::npos;
         at = out.find("will delay and retry", at + 1))
        retries++;
    // Nine, not ten: the last try reports its failure without announcing another wait.
    EXPECT_EQ(9u, retries) << out;
    EXPECT_NE(std::string::npos, out.find("orv_sam_setattr failed (try 10/10): ")) << out;

    /* A retry that succeeds stops; a status that is not retryable is not retried. */
    w.setattrs.clear();
    // Cleared once for the two calls below, whose requests and waits are added up.
    w.delays = 0;
    w.setattr_script = {4204, 0};
    testing::internal::CaptureStdout();
    EXPECT_EQ(ORV_OK, orv_fm_util_obj_util_obj_write(rec, 0, nullptr, nullptr));
    w.setattr_script = {4210};
    EXPECT_EQ(4210, orv_fm_util_obj_util_obj_write(rec, 0, nullptr, nullptr));
    (void)testing::internal::GetCapturedStdout();
    // 4204 then 0 takes two requests and one wait; 4210 takes one request and no wait. Together
    // that is three requests and one wait.
    EXPECT_EQ(3u, w.setattrs.size());
    EXPECT_EQ(1u, w.delays);
}

TEST_F(FmUtilObjWrite, WriteCapabilitiesAskTheStorageManagerWithTheRequestAsGiven)
{
    orv_fm_util_map_ccaps_t mc{};
    ASSERT_EQ(ORV_OK, orv_fm_util_obj_get_write_caps(&OBJ, nullptr, nullptr, 0, 4096, &mc, 1));
    ASSERT_EQ(1u, w.get_caps.size());
    const writes::caps_seen &a = w.get_caps[0];
    EXPECT_EQ(OBJ.dev_id, a.target);
    EXPECT_EQ(4, a.key_type);
    EXPECT_EQ(0x55, a.value1);
    EXPECT_EQ(0u, a.value2);
    EXPECT_EQ(0xFE400000u, a.actions);
    EXPECT_EQ(0u, a.offset);
    EXPECT_EQ(4096u, a.length);
    // Not an argument of the call, so the value 100 shows that the read capability was fetched
    // first and its time passed on.
    EXPECT_EQ(100, (int)a.create_time.ts_sec); /* from the read capability */
    EXPECT_EQ(1, a.share_mode);
    EXPECT_EQ(0x100, a.options);
    EXPECT_EQ(w.caps_handle, mc.handle);
    ASSERT_EQ(1u, f.released.size()); /* the read capability went back */
    orv_fm_util_obj_release_caps(&OBJ, nullptr, &mc, nullptr);

    /* Without the security version nothing is asked. */
    f.obj(OBJ).common_clear = 1u << 15;
    EXPECT_EQ(ORV_E_FM_UTIL_MANDATORY_MISSING,
              orv_fm_util_obj_get_write_caps(&OBJ, nullptr, nullptr, 0, 4096, &mc, 1));
    // Still the single request from the first call: the missing attribute is noticed before the
    // storage manager is asked, and the handle reads 0 afterwards.
    EXPECT_EQ(1u, w.get_caps.size());
    EXPECT_EQ(0u, mc.handle);
}

TEST_F(FmUtilObjWrite, RemovalAndTheEncodedMapHint)
{
    ASSERT_EQ(ORV_OK, fm_util_obj_util_obj_remove(&OBJ, nullptr));
    w.remove_script = {4210};
    testing::internal::CaptureStdout();
    EXPECT_EQ(4210, fm_util_obj_util_obj_remove(&OBJ, nullptr));
    EXPECT_NE(std::string::npos, testing::internal::GetCapturedStdout().find("orv_sm_remove failed"));
    // The refused removal is recorded too, so both calls reached the storage manager.
    ASSERT_EQ(2u, w.removes.size());
    EXPECT_EQ(OBJ.dev_id, w.removes[0].target);

    /* A record without a map cannot be encoded. */
    record(0, 0);
    orv_sm_obj_map_hint_t hint;
    // The failure comes before any admin command is sent, as the empty list below shows.
    EXPECT_EQ(4015, orv_fm_util_obj_get_sm_map_hint(rec, nullptr, &hint));
    EXPECT_TRUE(w.admins.empty());
    /* With one: admin 25 with the decoded hint, and its answer compared. */
    orv_sm_attr_set_obj_t &s = rec->attr_set.u.obj;
    ASSERT_EQ(ORV_OK, orv_sm_attr_obj_sm_map_v1_get(&s.sm_map.v1));
    s.sm_map_vers = 1;
    orv_sm_map_comp_attr_t comp{};
    comp.flags = 1;
    comp.attr_index = 1;
    comp.comp_obj.dev_id = 0x0100000000000005ull;
    comp.comp_obj.comp_flags = 1;
    ASSERT_EQ(ORV_OK, orv_dynamic_array_append_item(s.sm_map.v1, &comp));
    // Differs from the component's device id in its top byte, so finding it in hint proves that
    // the answer was returned and not the decoded input.
    w.encoded.comp[0] = 0x0900000000000005ull;
    ASSERT_EQ(ORV_OK, orv_fm_util_obj_get_sm_map_hint(rec, nullptr, &hint));
    ASSERT_EQ(1u, w.admins.size());
    EXPECT_EQ(25u, w.admins[0].type);
    EXPECT_EQ(1u, w.admins[0].value32);
    EXPECT_EQ(OBJ.dev_id, w.admins[0].target);
    EXPECT_EQ(w.encoded.comp[0], hint.comp[0]);
    // Starts at a value that is neither result, so both 1 and 0 must have been written by the
    // call. A mismatch is reported through same, with a good status.
    int same = -1;
    ASSERT_EQ(ORV_OK, orv_fm_util_obj_sm_map_hint_matches(rec, nullptr, &w.encoded, &same));
    EXPECT_EQ(1, same);
    orv_sm_obj_map_hint_t other{};
    other.comp[0] = 0x0900000000000006ull;
    ASSERT_EQ(ORV_OK, orv_fm_util_obj_sm_map_hint_matches(rec, nullptr, &other, &same));
    EXPECT_EQ(0, same);
}

} // namespace orv_fm_util_obj_write_test
