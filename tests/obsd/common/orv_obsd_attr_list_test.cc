/*
 * The attribute lists: get-attribute and set-attribute lists against their
 * layouts, and returned attributes read into sets, with the refusals of
 * values and entries that do not fit the bytes received.
 */
#include <gtest/gtest.h>
#include <string.h>

#include "common/orv_error.h"
#include "obsd/common/orv_obsd_attr.h"
#include "obsd/common/orv_obsd_attr_list.h"
#include "obsd/common/orv_obsd_error.h"
#include "storage/sm/common/orv_sm_attr_mem.h"
#include "storage/sm/common/orv_sm_common.h"
#include "tests/obsd/common/orv_obsd_test_util.h"
#include "tests/support/orv_test_log.h"

namespace {

using orv_test_obsd::hex;

class ObsdAttrList : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(ORV_OK, orv_sm_common_init());
        ASSERT_EQ(ORV_OK, orv_obsd_attr_init());
        orv_sm_attr_set_init(&set_);
        orv_sm_attr_spec_init(&spec_);
    }
    void TearDown() override
    {
        orv_sm_attr_set_free(&set_);
        orv_obsd_attr_shutdown();
        orv_sm_common_shutdown();
    }
    orv_status_t read(const std::vector<uint8_t> &bytes, orv_stor_obj_type_t kind, const orv_sm_attr_spec_t *spec,
                      const uint8_t **end = nullptr)
    {
        /* An exact copy, so that a read past the end is seen. */
        std::vector<uint8_t> exact(bytes);
        exact.shrink_to_fit();
        const uint8_t *e = nullptr;
        orv_status_t rc = orv_sm_attr_set_ips_t_unmarshall(exact.data(), exact.data() + exact.size(), &obj_, kind,
                                                            spec, &set_, &e);
        if (end != nullptr)
            *end = rc == ORV_OK ? bytes.data() + (e - exact.data()) : nullptr;
        return rc;
    }
    orv_sm_attr_set_t set_;
    orv_sm_attr_spec_t spec_;
    orv_stor_obj_id_t obj_ = {7, 0x55, 0x66};
};

TEST_F(ObsdAttrList, GetListsAskPerAttributeAndPerWholeListPage)
{
    uint8_t out[64];
    uint8_t *end = nullptr;
    orv_uint32_t size = 0;
    /* No spec and kind 0: the empty list. */
    ASSERT_EQ(ORV_OK, orv_sm_attr_spec_t_get_size_to_ips(nullptr, &size));
    EXPECT_EQ(4u, size);
    ASSERT_EQ(ORV_OK, orv_sm_attr_spec_ips_t_marshall(&spec_, out, &end));
    EXPECT_EQ(hex("00000000"), std::vector<uint8_t>(out, end));

    spec_.type = ORV_STOR_OBJ_TYPE_DCO;
    spec_.u.dco.bucket_max_vers = 1;
    spec_.u.dco.bucket = 1;
    ASSERT_EQ(ORV_OK, orv_sm_attr_spec_t_get_size_to_ips(&spec_, &size));
    EXPECT_EQ(8u, size);
    ASSERT_EQ(ORV_OK, orv_sm_attr_spec_ips_t_marshall(&spec_, out, &end));
    EXPECT_EQ(hex("00000001 0006 ffff"), std::vector<uint8_t>(out, end));

    orv_sm_attr_spec_init(&spec_);
    spec_.type = ORV_STOR_OBJ_TYPE_OBJ;
    spec_.u.obj.common_max_vers = 1;
    spec_.u.obj.common = (1u << 3) | (1u << 11) | (1u << 31); /* bit 31 is past the group */
    spec_.u.obj.agg_max_vers = 1;
    spec_.u.obj.agg = 7; /* never asked */
    spec_.u.obj.fs_ace_max_vers = 1;
    spec_.u.obj.fs_ace = 1;
    ASSERT_EQ(ORV_OK, orv_sm_attr_spec_t_get_size_to_ips(&spec_, &size));
    ASSERT_EQ(16u, size);
    ASSERT_EQ(ORV_OK, orv_sm_attr_spec_ips_t_marshall(&spec_, out, &end));
    EXPECT_EQ(hex("00000003 0002 0001 0003 0001 0205 ffff"), std::vector<uint8_t>(out, end));
    ASSERT_EQ(ORV_OK, orv_sm_attr_spec_t_get_size_for_retattr(&spec_, &size));
    EXPECT_EQ(3u * 272 + 8, size);

    spec_.u.obj.shadow_max_vers = 2;
    EXPECT_EQ(ORV_E_INVAL, orv_sm_attr_spec_t_get_size_to_ips(&spec_, &size));
    EXPECT_EQ(ORV_OBSD_E_ATTR_VERSION, orv_sm_attr_spec_ips_t_marshall(&spec_, out, &end));
    spec_.type = 4;
    EXPECT_EQ(ORV_OBSD_E_OBJ_TYPE, orv_sm_attr_spec_ips_t_marshall(&spec_, out, &end));
}

TEST_F(ObsdAttrList, SetListsCarryModifiedAttributes)
{
    set_.type = ORV_STOR_OBJ_TYPE_OBJ;
    orv_sm_attr_obj_common_v1_t *rec = nullptr;
    ASSERT_EQ(ORV_OK, orv_sm_attr_obj_common_v1_get(&rec));
    set_.u.obj.common_vers = 1;
    set_.u.obj.common.v1 = rec;
    rec->conf_proximity_key = 0x0102030405060708ull;
    rec->sec_cap_ver = 0x1112131415161718ull;
    rec->valid_attrs = (1u << 11) | (1u << 15) | (1u << 3);
    rec->mod_attrs = (1u << 11) | (1u << 15);
    orv_uint32_t size = 0, written = 0;
    ASSERT_EQ(ORV_OK, orv_sm_attr_set_t_get_size_to_ips(&set_, &size));
    std::vector<uint8_t> out(size);
    ASSERT_EQ(ORV_OK, orv_sm_attr_set_ips_t_marshall(&set_, out.data(), &written));
    ASSERT_EQ(4u + 28, written);
    EXPECT_LE(written, size);
    EXPECT_EQ(hex("00000002 0003 0001 0008 0102030405060708 0004 0001 0008 1112131415161718"),
              std::vector<uint8_t>(out.begin(), out.begin() + written));

    /* Modified but not valid: the attribute goes with length 0. */
    rec->mod_attrs = 1u << 3;
    rec->valid_attrs = 0;
    ASSERT_EQ(ORV_OK, orv_sm_attr_set_ips_t_marshall(&set_, out.data(), &written));
    EXPECT_EQ(hex("00000001 0002 0001 0000"), std::vector<uint8_t>(out.begin(), out.begin() + written));
}

TEST_F(ObsdAttrList, ReturnedValuesOfTheWrongLengthAreRefused)
{
    std::vector<uint8_t> name = hex("00000001 0001 0002 0100");
    name.resize(name.size() + 256, 'a');
    EXPECT_EQ(ORV_OBSD_E_ATTR_BUF_SIZE, read(name, ORV_STOR_OBJ_TYPE_DCO, nullptr));
    name = hex("00000001 0001 0002 00ff");
    name.resize(name.size() + 255, 'b');
    const uint8_t *end = nullptr;
    ASSERT_EQ(ORV_OK, read(name, ORV_STOR_OBJ_TYPE_DCO, nullptr, &end));
    EXPECT_EQ(name.data() + name.size(), end);
    ASSERT_EQ(1, set_.u.dco.common_vers);
    EXPECT_EQ(255, set_.u.dco.common.v1->info_name.size);
    EXPECT_EQ('b', set_.u.dco.common.v1->info_name.data[254]);
    EXPECT_EQ(1u << 1, set_.u.dco.common.v1->valid_attrs);
    EXPECT_EQ(0, set_.u.dco.conf_vers) << "a group that received nothing is let go";

    /* 2.5 s in nanoseconds; a UINT64 of 4 bytes is refused. */
    ASSERT_EQ(ORV_OK, read(hex("00000001 0005 0001 0008 000000009502f900"), ORV_STOR_OBJ_TYPE_OBJ, nullptr));
    EXPECT_EQ(2u, set_.u.obj.common.v1->time_create.ts_sec);
    EXPECT_EQ(500000000u, set_.u.obj.common.v1->time_create.ts_nsec);
    EXPECT_EQ(ORV_OBSD_E_ATTR_BUF_SIZE, read(hex("00000001 0002 0001 0004 00000001"), ORV_STOR_OBJ_TYPE_OBJ, nullptr));
}

TEST_F(ObsdAttrList, ReturnedListPagesBecomeElements)
{
    std::vector<uint8_t> list = hex("00000003"
                                    "0107 0000 000c 000000000000000000000000"
                                    "0107 0005 000c 000000000000000000000001"
                                    "0107 0007 000c 000000000000000000000002");
    ASSERT_EQ(ORV_OK, read(list, ORV_STOR_OBJ_TYPE_OBJ, nullptr));
    ASSERT_EQ(1, set_.u.obj.sm_map_vers);
    orv_dynamic_array_t *da = set_.u.obj.sm_map.v1;
    ASSERT_EQ(2u, da->n_used);
    auto *items = (orv_sm_map_comp_attr_t *)da->items;
    EXPECT_EQ(5, items[0].attr_index);
    EXPECT_EQ(7, items[1].attr_index);
    EXPECT_EQ(0, items[0].flags);
    EXPECT_EQ(0, set_.u.obj.common_vers);
}

TEST_F(ObsdAttrList, UnknownIdsAndUnheldGroups)
{
    std::vector<uint8_t> id16 = hex("00000001 0001 0010 0008 0000000000000001");
    EXPECT_EQ(ORV_OBSD_E_ATTR_GROUP, read(id16, ORV_STOR_OBJ_TYPE_GCO, nullptr));
    EXPECT_EQ(ORV_OBSD_E_ATTR_TYPE, read(id16, ORV_STOR_OBJ_TYPE_DCO, nullptr));
    EXPECT_EQ(ORV_OBSD_E_ATTR_TYPE, read(id16, ORV_STOR_OBJ_TYPE_OBJ, nullptr));
    EXPECT_EQ(ORV_OBSD_E_ATTR_GROUP, read(hex("00000001 0300 0001 0002 0000"), ORV_STOR_OBJ_TYPE_OBJ, nullptr));
    EXPECT_EQ(ORV_OBSD_E_OBJ_TYPE, read(hex("00000001 0001 0001 0002 0000"), 4, nullptr));

    const uint8_t *end = nullptr;
    /* Only common asked: the fs_obj entry (not held) is stepped over whole. */
    spec_.type = ORV_STOR_OBJ_TYPE_OBJ;
    spec_.u.obj.common_max_vers = 1;
    spec_.u.obj.common = 1u << 3;
    std::vector<uint8_t> list = hex("00000002 0202 0002 0002 0009 0002 0001 0008 0000000000001000");
    ASSERT_EQ(ORV_OK, read(list, ORV_STOR_OBJ_TYPE_OBJ, &spec_));
    ASSERT_EQ(1, set_.u.obj.common_vers);
    EXPECT_EQ(0x1000u, set_.u.obj.common.v1->rsrc_length);
    EXPECT_EQ(0, set_.u.obj.fs_obj_vers);

    /* An empty list leaves the groups in place, their bits cleared. */
    ASSERT_EQ(ORV_OK, read(hex("00000000 ffff"), ORV_STOR_OBJ_TYPE_OBJ, &spec_, &end));
    ASSERT_EQ(1, set_.u.obj.common_vers);
    EXPECT_EQ(0u, set_.u.obj.common.v1->valid_attrs);

    /* Kind 0 frees the set and reads no entry. */
    ASSERT_EQ(ORV_OK, read(hex("00000001 0002 0001 0008 0000000000001000"), ORV_STOR_OBJ_TYPE_NONE, nullptr, &end));
    EXPECT_EQ(ORV_STOR_OBJ_TYPE_NONE, set_.type);
    ASSERT_NE(nullptr, end);
}

TEST_F(ObsdAttrList, ListsRunningPastTheBytesReceivedAreRefused)
{
    std::vector<uint8_t> one = hex("00000002 0002 0001 0008 0000000000001000");
    EXPECT_EQ(ORV_OBSD_E_ATTR_BUF_SIZE, read(one, ORV_STOR_OBJ_TYPE_OBJ, nullptr));
    std::vector<uint8_t> whole = hex("00000001 0002 0001 0008 0000000000001000");
    for (size_t cut = 0; cut < whole.size(); cut++) {
        std::vector<uint8_t> part(whole.begin(), whole.begin() + cut);
        EXPECT_EQ(ORV_OBSD_E_ATTR_BUF_SIZE, read(part, ORV_STOR_OBJ_TYPE_OBJ, nullptr)) << cut;
    }
}

TEST_F(ObsdAttrList, DataTypeMapEntries)
{
    std::vector<uint8_t> in = hex("0003 01 02 0000000000001000 00000200 0004 00 05 0000000000002000 00000300");
    orv_obsd_data_type_map_t maps[2];
    orv_obsd_data_type_map_a a = {2, maps};
    const uint8_t *end = nullptr;
    ASSERT_EQ(ORV_OK, orv_obsd_data_type_map_ips_a_unmarshall(in.data(), in.data() + in.size(), 2, &a, &end));
    EXPECT_EQ(in.data() + 32, end);
    EXPECT_EQ(3, maps[0].object_index);
    EXPECT_EQ(1, maps[0].is_attr);
    EXPECT_EQ(2, maps[0].dt_specifier);
    EXPECT_EQ(0x1000u, maps[0].start_addr);
    EXPECT_EQ(0x300u, maps[1].data_length);
    {
        orv_test_log_capture log;
        EXPECT_EQ(1u, orv_obsd_data_type_map_a_print(&a, 1));
        EXPECT_EQ("Index: 0\n\tObject Index: 3\n\tis_attr: 0x01\n\tdt_specifier: 0x02\n\tStart_addr: 0x1000\n"
                  "\tData length: 0x200\n\n",
                  log.out());
    }
    a.size = 2;
    EXPECT_EQ(ORV_E_BUF_TOO_SMALL, orv_obsd_data_type_map_ips_a_unmarshall(in.data(), in.data() + 31, 2, &a, &end));
    EXPECT_EQ(ORV_E_BUF_TOO_SMALL, orv_obsd_data_type_map_ips_a_unmarshall(in.data(), in.data() + 32, 3, &a, &end));
}

} // namespace
