/*
 * The object writes over the whole call chain to a loopback storage
 * manager that the loopback realm managers name as the object's device:
 * setattr retried on the injected clock while it answers a retryable
 * status, the write's attribute set on the wire, removal's scripted
 * answer, and admin command 25 encoding the record's map hint.
 */
#include <gtest/gtest.h>

#include "fs/fm/util/orv_fm_util_obj_util.h"
#include "storage/sm/common/orv_sm_map_hint.h"
#include "tests/fs/fm/util/orv_fm_util_sm_shim.h"
#include "tests/storage/sm/client/orv_sm_loopback.h"

namespace orv_fm_util_obj_write_loopback_test {

namespace shim = orv_fm_util_sm_shim;

constexpr orv_uint16_t FN_SETATTR = 87, FN_REMOVE = 5, FN_ADMIN = 76, FN_GET_CAPS_V1 = 48, FN_GET_CAPS_V2 = 86;
constexpr orv_stor_obj_id_t OBJ = {orv_sm_loopback::SM, 41, 7};

class FmUtilObjWriteLoopback : public orv_sm_loopback::fixture {
protected:
    bool started = false;
    void SetUp() override
    {
        orv_sm_loopback::fixture::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_EQ(ORV_OK, shim::start());
        started = true;
    }
    void TearDown() override
    {
        if (started)
            shim::stop();
        orv_sm_loopback::fixture::TearDown();
    }
    size_t count(orv_uint16_t fn)
    {
        size_t n = 0;
        for (auto &q : sm.requests())
            n += q.fn == fn ? 1 : 0;
        return n;
    }
};

TEST_F(FmUtilObjWriteLoopback, ARetryableAnswerIsTriedTenTimesOnTheInjectedClock)
{
    sm.script(std::vector<orv_status_t>(10, 4204));
    testing::internal::CaptureStdout();
    EXPECT_EQ(4204, shim::write(OBJ, 1, 0));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(10u, count(FN_SETATTR));
    EXPECT_EQ(9u, shim::delays());
    EXPECT_NE(std::string::npos, out.find("(try 9/10), will delay and retry")) << out;
    EXPECT_NE(std::string::npos, out.find("(try 10/10): ")) << out;
    for (auto &q : sm.requests())
        EXPECT_EQ(orv_sm_loopback::SM, q.target_mgr);

    /* Then a good answer: one request, read back not asked (flags 3). */
    ASSERT_EQ(ORV_OK, shim::write(OBJ, 0, 3));
    EXPECT_EQ(11u, count(FN_SETATTR));
}

TEST_F(FmUtilObjWriteLoopback, RemovalAndTheEncodedMapHint)
{
    sm.script({4210});
    testing::internal::CaptureStdout();
    EXPECT_EQ(4210, shim::remove(OBJ));
    EXPECT_NE(std::string::npos, testing::internal::GetCapturedStdout().find("orv_sm_remove failed"));
    EXPECT_EQ(ORV_OK, shim::remove(OBJ));
    EXPECT_EQ(2u, count(FN_REMOVE));

    sm.encode_map_hints(true);
    const std::vector<orv_uint64_t> devs = {0x0100000000000005ull, 0x0100000000000006ull};
    orv_sm_obj_map_hint_t hint{};
    ASSERT_EQ(ORV_OK, shim::map_hint(OBJ, devs, &hint));
    orv_sm_map_hint_decoded_t d{};
    d.size = 2;
    d.comp[0] = devs[0];
    d.comp[1] = devs[1];
    orv_sm_obj_map_hint_t want{};
    orv_sm_map_hint_pack(&d, &want);
    EXPECT_TRUE(orv_sm_map_hint_is_equal(&want, &hint));
    EXPECT_FALSE(orv_sm_map_hint_is_empty(&hint));
    EXPECT_EQ(1u, count(FN_ADMIN));
}

TEST_F(FmUtilObjWriteLoopback, WriteCapabilitiesComeFromTheStorageManager)
{
    orv_sim_sm_object_t o;
    o.id = OBJ;
    o.comps = {{0x0100000000000005ull}};
    o.cap_handle = 77;
    sm.add_object(o);
    orv_uint64_t handle = 0;
    ASSERT_EQ(ORV_OK, shim::write_caps(OBJ, false, &handle));
    EXPECT_EQ(77u, handle);
    EXPECT_EQ(1u, count(FN_GET_CAPS_V1) + count(FN_GET_CAPS_V2));
    /* A scripted refusal is returned; without the security version nothing is asked. */
    sm.script({4260});
    EXPECT_EQ(4260, shim::write_caps(OBJ, false, &handle));
    EXPECT_EQ(ORV_E_FM_UTIL_MANDATORY_MISSING, shim::write_caps(OBJ, true, &handle));
    EXPECT_EQ(2u, count(FN_GET_CAPS_V1) + count(FN_GET_CAPS_V2));
}

} // namespace orv_fm_util_obj_write_loopback_test
