/* Shared by the attribute-set suites: the module they run on, set
 * builders and the freelist balance that shows nothing leaked. */
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "common/orv_freelist.h"
#include "storage/sm/common/orv_sm_attr_mem.h"
#include "storage/sm/common/orv_sm_common.h"
#include "tests/support/orv_test_log.h"

namespace orv_test_sm_attr {

/* Records the eleven group freelists hand out and have not got back. */
orv_uint64_t outstanding_records();

/* Storage-manager common started, and every record back at the end. */
class SmAttr : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    orv_uint64_t baseline_ = 0;
};

/* An obj set with the fixed groups named (valid bits given) and lists. */
orv_sm_attr_obj_common_v1_t *add_obj_common(orv_sm_attr_set_t *set, orv_stor_attr_mask_t valid,
                                            orv_stor_attr_mask_t mod = 0);
orv_sm_attr_obj_fs_obj_v1_t *add_obj_fs_obj(orv_sm_attr_set_t *set, orv_stor_attr_mask_t valid,
                                            orv_uint16_t obj_type = 2);
/* A fixed group's fresh record in the set (version 1, the set's type
 * set), zeroed but for its valid bits. */
void *add_group(orv_sm_attr_set_t *set, orv_stor_obj_type_t type, const char *group, orv_stor_attr_mask_t valid);
template <typename R>
R *add(orv_sm_attr_set_t *set, orv_stor_obj_type_t type, const char *group, orv_stor_attr_mask_t valid)
{
    return (R *)add_group(set, type, group, valid);
}
/* Entries with the indexes given, each with the flags given (or 0). */
orv_dynamic_array_t *add_list(orv_sm_attr_set_t *set, const char *group, std::initializer_list<int> indexes,
                              std::initializer_list<int> flags = {});
/* A list array of the group with the indexes given. */
orv_dynamic_array_t *make_list(const char *group, std::initializer_list<int> indexes);
orv_dynamic_array_t *make_list_range(const char *group, int lo, int hi, int skip = -1);
/* The entries' indexes (or flags) in array order. */
std::string indexes(const orv_dynamic_array_t *da);
std::string flags(const orv_dynamic_array_t *da);
/* Everything a capture logged, one string. */
std::string logged(const orv_test_log_capture &cap);

} // namespace orv_test_sm_attr
