/* Helpers of the attribute-set suites (see orv_sm_attr_test_util.h). */
#include "tests/storage/sm/common/orv_sm_attr_test_util.h"

#include <string.h>

#include "storage/sm/common/orv_sm_attr_groups.h"

namespace orv_test_sm_attr {

// Sums what every freelist has handed out minus what came back. The absolute figure means little;
// callers compare two readings.
orv_uint64_t outstanding_records()
{
    orv_freelist_t *lists[] = {
        orv_sm_attr_dco_common_v1_freelist, orv_sm_attr_dco_conf_v1_freelist,   orv_sm_attr_gco_common_v1_freelist,
        orv_sm_attr_gco_shadow_v1_freelist, orv_sm_attr_gco_fs_v1_freelist,     orv_sm_attr_obj_common_v1_freelist,
        orv_sm_attr_obj_agg_v1_freelist,    orv_sm_attr_obj_shadow_v1_freelist, orv_sm_attr_obj_fs_obj_v1_freelist,
        orv_sm_attr_obj_fs_dev_v1_freelist, orv_sm_attr_obj_fs_dir_v1_freelist,
    };
    orv_uint64_t n = 0;
    for (orv_freelist_t *fl : lists) {
        // The thread cache is flushed before the counters are read, so that gets and puts held
        // there are counted.
        orv_generic_freelist_tcache_flush(fl);
        // Failed gets are included in the get count and handed out nothing, so they come off as
        // well: 10 gets, 1 failed and 7 puts leave 2 outstanding.
        n += fl->stats.get - fl->stats.get_fail - fl->stats.put;
    }
    // List groups are dynamic arrays and not records of the freelists above, so they are counted
    // through their holders.
    orv_generic_freelist_tcache_flush(orv_dynamic_array_holder_freelist);
    n += orv_dynamic_array_holder_freelist->stats.get - orv_dynamic_array_holder_freelist->stats.get_fail -
         orv_dynamic_array_holder_freelist->stats.put;
    return n;
}

void SmAttr::SetUp()
{
    ASSERT_EQ(ORV_OK, orv_sm_common_init());
    // Taken after the start, so records the module itself keeps are part of the baseline and not
    // reported as left out.
    baseline_ = outstanding_records();
}

void SmAttr::TearDown()
{
    // Compared before the shutdown, while the freelists are still up. EXPECT lets the shutdown run
    // even when the balance is off.
    EXPECT_EQ(baseline_, outstanding_records()) << "group records left out";
    orv_sm_common_shutdown();
}

orv_sm_attr_obj_common_v1_t *add_obj_common(orv_sm_attr_set_t *set, orv_stor_attr_mask_t valid,
                                            orv_stor_attr_mask_t mod)
{
    // The type selects the union member that the writes below go to.
    set->type = ORV_STOR_OBJ_TYPE_OBJ;
    orv_sm_attr_obj_common_v1_t *r = nullptr;
    EXPECT_EQ(ORV_OK, orv_sm_attr_obj_common_v1_get(&r));
    r->valid_attrs = valid;
    r->mod_attrs = mod;
    set->u.obj.common.v1 = r;
    // The version byte is what marks the group as present; without it readers of the set would
    // skip the record just stored.
    set->u.obj.common_vers = 1;
    return r;
}

orv_sm_attr_obj_fs_obj_v1_t *add_obj_fs_obj(orv_sm_attr_set_t *set, orv_stor_attr_mask_t valid, orv_uint16_t obj_type)
{
    set->type = ORV_STOR_OBJ_TYPE_OBJ;
    orv_sm_attr_obj_fs_obj_v1_t *r = nullptr;
    EXPECT_EQ(ORV_OK, orv_sm_attr_obj_fs_obj_v1_get(&r));
    r->valid_attrs = valid;
    r->obj_type = obj_type;
    set->u.obj.fs_obj.v1 = r;
    set->u.obj.fs_obj_vers = 1;
    return r;
}

// Finds the fixed group by its name in the kind's descriptor table, so a test can fill any kind of
// set without naming its union members.
void *add_group(orv_sm_attr_set_t *s, orv_stor_obj_type_t type, const char *group, orv_stor_attr_mask_t valid)
{
    s->type = type;
    const orv_sm_attr_kind_desc_t *k = orv_sm_attr_kind_desc(type);
    // An unknown kind has no descriptor and goes straight to the failure below.
    for (orv_uint32_t i = 0; k != nullptr && i < k->n_groups; i++) {
        const orv_sm_attr_group_desc_t *g = &k->groups[i];
        // List groups are passed over even when the name matches; add_list builds those.
        if (g->is_list || strcmp(g->name, group) != 0)
            continue;
        void *rec = nullptr;
        EXPECT_EQ(ORV_OK, orv_sm_attr_group_get(g, &rec, ORV_FILE_LINE));
        *orv_sm_attr_rec_valid(rec) = valid;
        orv_sm_attr_grp_set_slot(s, g, rec);
        orv_sm_attr_grp_set_vers(s, g, 1);
        return rec;
    }
    // A mistyped group name fails the test but does not stop it, and the caller gets null back.
    ADD_FAILURE() << group;
    return nullptr;
}

namespace {

const orv_sm_attr_group_desc_t *list_desc(const char *group)
{
    if (strcmp(group, "bucket") == 0)
        return orv_sm_attr_dco_bucket_desc;
    if (strcmp(group, "sm_map") == 0)
        return orv_sm_attr_obj_sm_map_desc;
    if (strcmp(group, "fs_ace") == 0)
        return orv_sm_attr_obj_fs_ace_desc;
    // Any name not matched above ends up here, so a misspelt list name yields the parent-info
    // descriptor and no failure.
    return orv_sm_attr_obj_fs_parent_info_desc;
}

void append(orv_dynamic_array_t *da, int index, int flags)
{
    // Room for one more is made before the entry's address is taken, because growing the array may
    // move its entries.
    EXPECT_EQ(ORV_OK, orv_dynamic_array_realloc(da, 1));
    void *e = orv_sm_attr_list_entry(da, da->n_used++);
    // The slot's old contents are unknown, so the whole item is cleared before its index and flags
    // are written.
    memset(e, 0, da->item_size);
    *orv_sm_attr_entry_index(e) = (orv_uint16_t)index;
    *orv_sm_attr_entry_flags(e) = (orv_uint16_t)flags;
}

} // namespace

orv_dynamic_array_t *make_list(const char *group, std::initializer_list<int> idx)
{
    void *rec = nullptr;
    // For a list group the record is the dynamic array itself, hence the cast below.
    EXPECT_EQ(ORV_OK, orv_sm_attr_group_get(list_desc(group), &rec, ORV_FILE_LINE));
    auto *da = (orv_dynamic_array_t *)rec;
    for (int i : idx)
        append(da, i, 0);
    return da;
}

orv_dynamic_array_t *make_list_range(const char *group, int lo, int hi, int skip)
{
    orv_dynamic_array_t *da = make_list(group, {});
    // Both ends are included: lo 1, hi 5 and skip 3 give 1, 2, 4 and 5. The default skip of -1
    // drops nothing from a range that starts at 0 or above.
    for (int i = lo; i <= hi; i++) {
        if (i != skip)
            append(da, i, 0);
    }
    return da;
}

orv_dynamic_array_t *add_list(orv_sm_attr_set_t *set, const char *group, std::initializer_list<int> idx,
                              std::initializer_list<int> fl)
{
    const orv_sm_attr_group_desc_t *g = list_desc(group);
    // Of the list groups here only the bucket list belongs to a DCO set; the others go into an
    // object set.
    set->type = g == orv_sm_attr_dco_bucket_desc ? ORV_STOR_OBJ_TYPE_DCO : ORV_STOR_OBJ_TYPE_OBJ;
    orv_dynamic_array_t *da = make_list(group, {});
    // Flags are paired with indexes by position and run out quietly: indexes 1, 2, 3 with the
    // single flag 4 give 4, 0, 0.
    auto f = fl.begin();
    for (int i : idx)
        append(da, i, f != fl.end() ? *f++ : 0);
    orv_sm_attr_grp_set_slot(set, g, da);
    orv_sm_attr_grp_set_vers(set, g, 1);
    return da;
}

// Joins with commas in array order, without sorting, so a test can check order and content in one
// comparison, as in "1,2,4".
std::string indexes(const orv_dynamic_array_t *da)
{
    std::string s;
    for (orv_uint32_t i = 0; i < da->n_used; i++)
        s += (s.empty() ? "" : ",") + std::to_string(*orv_sm_attr_entry_index(orv_sm_attr_list_entry(da, i)));
    return s;
}

std::string flags(const orv_dynamic_array_t *da)
{
    std::string s;
    for (orv_uint32_t i = 0; i < da->n_used; i++)
        s += (s.empty() ? "" : ",") + std::to_string(*orv_sm_attr_entry_flags(orv_sm_attr_list_entry(da, i)));
    return s;
}

std::string logged(const orv_test_log_capture &cap)
{
    std::string s;
    for (const auto &e : cap.entries())
        s += e.text;
    return s;
}

} // namespace orv_test_sm_attr
