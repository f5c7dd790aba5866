/*
 * The capability's big-endian form and the extended sets it and LIST
 * carry; a group met at an unknown version is given back.
 */
#include <gtest/gtest.h>
#include <string.h>

#include "common/orv_freelist.h"
#include "obsd/common/orv_obsd_attr.h"
#include "obsd/common/orv_obsd_attr_list.h"
#include "obsd/common/orv_obsd_cap.h"
#include "obsd/common/orv_obsd_error.h"
#include "obsd/common/orv_obsd_ext_set.h"
#include "storage/sm/common/orv_sm_attr_mem.h"
#include "storage/sm/common/orv_sm_common.h"
#include "tests/obsd/common/orv_obsd_test_util.h"
#include "tests/support/orv_test_log.h"

namespace {

using orv_test_obsd::hex;

class ObsdCap : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(ORV_OK, orv_sm_common_init());
        ASSERT_EQ(ORV_OK, orv_obsd_attr_init());
        memset(&cap_, 0, sizeof cap_);
        cap_.version = 1;
        cap_.boot_epoch = 0x01020304;
        cap_.group_id = 0xffffffff;
        cap_.permissions = 0x7bf;
        cap_.expiration_time = 0x1112131415161718ull;
        cap_.hash_algorithm = 3;
        cap_.security_method = 2;
        cap_.cap_version = 0x2122232425262728ull;
        cap_.key_id = 2;
        cap_.key_kind = 1;
        cap_.cap_flags = 0x5a;
        cap_.object_selector.object_spec.selector_kind = 1;
        cap_.object_selector.object_spec.object_id = 0x3132333435363738ull;
        cap_.object_selector.object_spec.create_time = 0x4142434445464748ull;
        cap_.object_selector.object_spec.object_tag = 0x5152535455565758ull;
        cap_.object_selector.object_spec.reserved = 0xdeadbeef; /* never sent */
        cap_.object_selector.data_range = {1, 0x1000, 0xffffffffffffffffull};
    }
    void TearDown() override
    {
        orv_obsd_attr_shutdown();
        orv_sm_common_shutdown();
    }
    std::vector<uint8_t> write(orv_status_t *rc)
    {
        orv_uint32_t size = 0;
        *rc = orv_obsd_capability_t_get_size_to_ips(&cap_, &size);
        if (*rc != ORV_OK)
            return {};
        std::vector<uint8_t> out(size + 8, 0xee);
        *rc = orv_obsd_capability_ips_t_marshall(&cap_, out.data());
        EXPECT_EQ(std::vector<uint8_t>(8, 0xee), std::vector<uint8_t>(out.end() - 8, out.end()));
        out.resize(size);
        return out;
    }
    orv_obsd_capability_t cap_;
};

const char *const FIXED = "00000001 01020304 ffffffff 000007bf 1112131415161718 0003 0002 2122232425262728 0002 0001 5a";
const char *const RANGES = "0001 0000000000001000 ffffffffffffffff 0000 00000004 00000000";

TEST_F(ObsdCap, KindOneWithAnEmptyAttributeRangeIs98Bytes)
{
    orv_status_t rc;
    std::vector<uint8_t> out = write(&rc);
    ASSERT_EQ(ORV_OK, rc);
    ASSERT_EQ(98u, out.size());
    EXPECT_EQ(hex(std::string(FIXED) + " 01 3132333435363738 4142434445464748 5152535455565758 00000000 " + RANGES),
              out);
}

TEST_F(ObsdCap, KindTwoWithAnEmptySelectorIs78Bytes)
{
    cap_.object_selector.object_spec.selector_kind = 2;
    orv_status_t rc;
    std::vector<uint8_t> out = write(&rc);
    ASSERT_EQ(ORV_OK, rc);
    ASSERT_EQ(78u, out.size());
    EXPECT_EQ(hex(std::string(FIXED) + " 02 00000000 00000000 " + RANGES), out);
}

TEST_F(ObsdCap, AttributeRangeGoesAsAGetListWhateverValidSays)
{
    orv_stor_attr_spec_t &spec = cap_.object_selector.attr_range.attr_spec;
    spec.type = ORV_STOR_OBJ_TYPE_OBJ;
    spec.u.obj.common_max_vers = 1;
    spec.u.obj.common = 1u << 3;
    orv_status_t rc;
    std::vector<uint8_t> out = write(&rc);
    ASSERT_EQ(ORV_OK, rc);
    ASSERT_EQ(102u, out.size());
    EXPECT_EQ(hex("0000 00000008 00000001 0002 0001"), std::vector<uint8_t>(out.begin() + 88, out.end()));
}

TEST_F(ObsdCap, BadVersionAndSelectorKindAreRefused)
{
    orv_uint32_t size = 0;
    uint8_t out[128];
    cap_.version = 2;
    EXPECT_EQ(ORV_OBSD_E_BAD_CAP, orv_obsd_capability_t_get_size_to_ips(&cap_, &size));
    EXPECT_EQ(ORV_OBSD_E_BAD_CAP, orv_obsd_capability_ips_t_marshall(&cap_, out));
    cap_.version = 1;
    cap_.object_selector.object_spec.selector_kind = 3;
    orv_test_log_capture log;
    EXPECT_EQ(ORV_OBSD_E_CAP_SELECTOR, orv_obsd_capability_t_get_size_to_ips(&cap_, &size));
    EXPECT_EQ(ORV_OBSD_E_CAP_SELECTOR, orv_obsd_capability_ips_t_marshall(&cap_, out));
    EXPECT_NE(std::string::npos, log.out().find("Invalid discriminator type\n"));
}

TEST_F(ObsdCap, ExtendedSetsMarkWhatTheMaskAlsoHolds)
{
    orv_sm_ext_attr_set_t ext;
    orv_sm_ext_attr_set_init(&ext);
    for (orv_sm_attr_set_t *s : {&ext.data_set, &ext.mask_set}) {
        s->type = ORV_STOR_OBJ_TYPE_OBJ;
        ASSERT_EQ(ORV_OK, orv_sm_attr_obj_common_v1_get(&s->u.obj.common.v1));
        s->u.obj.common_vers = 1;
    }
    orv_sm_attr_obj_common_v1_t *d = ext.data_set.u.obj.common.v1, *m = ext.mask_set.u.obj.common.v1;
    d->rsrc_length = 0x1000;
    d->rsrc_capacity_used = 0x2000;
    d->valid_attrs = (1u << 3) | (1u << 4);
    m->rsrc_length = 0xffff;
    m->valid_attrs = 1u << 3;
    orv_uint32_t size = 0;
    ASSERT_EQ(ORV_OK, orv_sm_ext_attr_set_t_get_size_to_ips(&ext, ORV_TRUE, &size));
    ASSERT_EQ(4u + 24 + 16, size);
    std::vector<uint8_t> out(size);
    uint8_t *end = nullptr;
    ASSERT_EQ(ORV_OK, orv_sm_ext_attr_set_ips_t_marshall(&ext, out.data(), ORV_FALSE, &end));
    EXPECT_EQ(out.data() + size, end);
    EXPECT_EQ(hex("00000002 0002 0001 8000 0008 000000000000ffff 0000000000001000"
                  " 0002 0002 0000 0008 0000000000002000"),
              out);
    /* A mask of another kind adds no mask values. */
    ext.mask_set.type = ORV_STOR_OBJ_TYPE_GCO;
    ASSERT_EQ(ORV_OK, orv_sm_ext_attr_set_t_get_size_to_ips(&ext, ORV_FALSE, &size));
    EXPECT_EQ(32u, size);
    ext.mask_set.type = ORV_STOR_OBJ_TYPE_OBJ;
    ext.data_set.u.obj.common_vers = 2;
    EXPECT_EQ(ORV_E_INVAL, orv_sm_ext_attr_set_t_get_size_to_ips(&ext, ORV_FALSE, &size));
    EXPECT_EQ(ORV_OBSD_E_ATTR_VERSION, orv_sm_ext_attr_set_ips_t_marshall(&ext, out.data(), ORV_FALSE, &end));
    ext.data_set.u.obj.common_vers = 1;
    orv_sm_ext_attr_set_free(&ext);
}

TEST_F(ObsdCap, ABucketElementHasNoExtendedEncoding)
{
    orv_sm_ext_attr_set_t ext;
    orv_sm_ext_attr_set_init(&ext);
    ext.data_set.type = ORV_STOR_OBJ_TYPE_DCO;
    orv_dynamic_array_t *da = nullptr;
    ASSERT_EQ(ORV_OK, orv_sm_attr_dco_bucket_v1_get(&da));
    ext.data_set.u.dco.bucket.v1 = da;
    ext.data_set.u.dco.bucket_vers = 1;
    orv_stor_bucket_info_attr_t el = {};
    el.flags = ORV_SM_ATTR_ENTRY_SET;
    el.attr_index = 2;
    ASSERT_EQ(ORV_OK, orv_dynamic_array_append_item(da, &el));
    orv_uint32_t size = 0;
    ASSERT_EQ(ORV_OK, orv_sm_ext_attr_set_t_get_size_to_ips(&ext, ORV_TRUE, &size));
    EXPECT_EQ(4u + 24, size);
    std::vector<uint8_t> out(size);
    uint8_t *end = nullptr;
    EXPECT_EQ(ORV_OBSD_E_ATTR_TYPE, orv_sm_ext_attr_set_ips_t_marshall(&ext, out.data(), ORV_FALSE, &end));
    orv_sm_ext_attr_set_free(&ext);
}

orv_uint64_t outstanding_common()
{
    orv_generic_freelist_tcache_flush(orv_sm_attr_obj_common_v1_freelist);
    const auto &s = orv_sm_attr_obj_common_v1_freelist->stats;
    return s.get - s.get_fail - s.put;
}

TEST_F(ObsdCap, AGroupAtAnUnknownVersionIsGivenBack)
{
    orv_uint64_t before = outstanding_common();
    orv_sm_attr_set_t set;
    orv_sm_attr_set_init(&set);
    set.type = ORV_STOR_OBJ_TYPE_OBJ;
    ASSERT_EQ(ORV_OK, orv_sm_attr_obj_common_v1_get(&set.u.obj.common.v1));
    set.u.obj.common_vers = 2;
    orv_sm_attr_spec_t spec;
    orv_sm_attr_spec_init(&spec);
    spec.type = ORV_STOR_OBJ_TYPE_OBJ;
    spec.u.obj.common_max_vers = 1;
    spec.u.obj.common = 1u << 3;
    std::vector<uint8_t> list = hex("00000001 0002 0001 0008 0000000000001000");
    orv_stor_obj_id_t obj = {1, 2, 3};
    orv_test_log_capture log;
    ASSERT_EQ(ORV_OK, orv_sm_attr_set_ips_t_unmarshall(list.data(), list.data() + list.size(), &obj,
                                                        ORV_STOR_OBJ_TYPE_OBJ, &spec, &set, nullptr));
    EXPECT_EQ(1, set.u.obj.common_vers);
    EXPECT_EQ(0x1000u, set.u.obj.common.v1->rsrc_length);
    EXPECT_EQ(1u, outstanding_common() - before) << "the old record went back";
    bool logged = false;
    for (const auto &e : log.syslog())
        logged |= e.text.find("unknown attribute version 2 for obj.common") != std::string::npos;
    EXPECT_TRUE(logged);
    orv_sm_attr_set_free(&set);
    EXPECT_EQ(before, outstanding_common());
}

} // namespace
