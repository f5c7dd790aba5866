/*
 * The attribute index, built from the catalogue at the first start. An
 * attribute whose slot or number falls outside the index is a catalogue
 * error and stops the start with an assertion.
 */
#include "obsd/common/orv_obsd_attr.h"

#include <string.h>

#include "common/orv_assert.h"
#include "common/orv_error.h"
#include "common/orv_layer.h"
#include "storage/common/orv_storage_common.h"

// Turns the attribute catalogue into three lookup tables, one per object kind, so that a page and
// number read from a list lead straight to a catalogue entry. The layer's first start runs
// orv_obsd_attr_real_init, which starts storage common, clears the tables, lets index_group enter
// the fixed groups and then places the list groups one by one. The cells point into the
// catalogue's own arrays and own nothing. The two accessors hand out these shared globals
// directly, so the layer must be started before their contents mean anything.
orv_obsd_attr_index_t orv_obsd_dco_attr_info, orv_obsd_gco_attr_info, orv_obsd_obj_attr_info;
orv_uint32_t orv_obsd_attr_dco_group_size[ORV_OBSD_ATTR_GROUP_SIZES];
orv_uint32_t orv_obsd_attr_gco_group_size[ORV_OBSD_ATTR_GROUP_SIZES];
orv_uint32_t orv_obsd_attr_obj_group_size[ORV_OBSD_ATTR_GROUP_SIZES];

namespace {

struct indexed_group_t {
    orv_obsd_attr_index_t *index;
    orv_uint32_t *sizes;
    orv_stor_attr_field_info_t *table;
    orv_uint32_t entries;
    orv_uint32_t size_index;
};

// Enters one fixed group and totals its encoded size in the same pass: two attributes of 8 and 4
// value bytes give (8 + 6) + (4 + 6) = 24.
void index_group(const indexed_group_t &g)
{
    // The start clears the index but not the size arrays, so without this a second start would add
    // to the earlier total.
    g.sizes[g.size_index] = 0;
    for (orv_uint32_t i = 0; i < g.entries; i++) {
        orv_stor_attr_field_info_t *e = &g.table[i];
        if (e->page == 0)
            continue; /* a bit the group leaves unnamed */
        orv_uint32_t slot = orv_obsd_attr_page_slot(e->page);
        // Page 519 maps to slot 21 and passes; page 520 maps to slot 22 and stops here, before the
        // store below could run past the table.
        ORV_ASSERT_TAG(slot < ORV_OBSD_ATTR_PAGE_SLOTS, e->attr_name);
        ORV_ASSERT_TAG(e->id < ORV_OBSD_ATTR_NUMBERS, e->attr_name);
        (*g.index)[slot][e->id] = e;
        g.sizes[g.size_index] += (orv_uint32_t)e->otw_size + 6;
    }
}

orv_status_t attr_real_init(void) { return orv_obsd_attr_real_init(); }
void attr_real_shutdown(void) { orv_obsd_attr_real_shutdown(); }

orv_layer_t attr_layer = ORV_LAYER_INITIALIZER("orv_obsd_attr_init", "orv_obsd_attr_shutdown", attr_real_init,
                                               attr_real_shutdown, orv_obsd_attr_shutdown_auto);

} // namespace

orv_status_t orv_obsd_attr_real_init(void)
{
    // Comes first so that a failure returns with the tables untouched and nothing to undo.
    orv_status_t rc = orv_storage_common_init();
    if (rc != ORV_OK)
        return rc;
    memset(orv_obsd_dco_attr_info, 0, sizeof orv_obsd_dco_attr_info);
    memset(orv_obsd_gco_attr_info, 0, sizeof orv_obsd_gco_attr_info);
    memset(orv_obsd_obj_attr_info, 0, sizeof orv_obsd_obj_attr_info);
    // Each row ends with the table's entry count and the cell of the size array to fill.
    // index_group uses the count as its loop bound, so it must match the catalogue array.
    const indexed_group_t groups[] = {
        {&orv_obsd_dco_attr_info, orv_obsd_attr_dco_group_size, orv_stor_dco_common_v1_attr_info, 31, 1},
        {&orv_obsd_dco_attr_info, orv_obsd_attr_dco_group_size, orv_stor_dco_conf_v1_attr_info, 5, 3},
        {&orv_obsd_gco_attr_info, orv_obsd_attr_gco_group_size, orv_stor_gco_common_v1_attr_info, 19, 1},
        {&orv_obsd_gco_attr_info, orv_obsd_attr_gco_group_size, orv_stor_gco_shadow_v1_attr_info, 3, 4},
        {&orv_obsd_gco_attr_info, orv_obsd_attr_gco_group_size, orv_stor_gco_fs_gco_v1_attr_info, 8, 5},
        {&orv_obsd_obj_attr_info, orv_obsd_attr_obj_group_size, orv_stor_obj_common_v1_attr_info, 17, 1},
        {&orv_obsd_obj_attr_info, orv_obsd_attr_obj_group_size, orv_stor_obj_shadow_v1_attr_info, 12, 4},
        {&orv_obsd_obj_attr_info, orv_obsd_attr_obj_group_size, orv_stor_obj_fs_obj_v1_attr_info, 10, 8},
        {&orv_obsd_obj_attr_info, orv_obsd_attr_obj_group_size, orv_stor_obj_fs_dev_v1_attr_info, 2, 9},
        {&orv_obsd_obj_attr_info, orv_obsd_attr_obj_group_size, orv_stor_obj_fs_dir_v1_attr_info, 5, 10},
    };
    for (const indexed_group_t &g : groups)
        index_group(g);
    // List groups bypass index_group: each gets a single cell and no total in the size arrays, as
    // its length varies with its elements.
    orv_obsd_dco_attr_info[ORV_OBSD_ATTR_DCO_BUCKET_SLOT][0] = &orv_stor_dco_bucket_v1_attr_info[0];
    orv_obsd_obj_attr_info[ORV_OBSD_ATTR_OBJ_SM_MAP_SLOT][0] = &orv_stor_obj_sm_map_v1_attr_info[0];
    orv_obsd_obj_attr_info[ORV_OBSD_ATTR_OBJ_FS_ACE_SLOT][0] = &orv_stor_obj_fs_ace_v1_attr_info[0];
    orv_obsd_obj_attr_info[ORV_OBSD_ATTR_OBJ_FS_PARENT_INFO_SLOT][0] = &orv_stor_obj_fs_parent_info_v1_attr_info[0];
    return ORV_OK;
}

// Gives back only the storage common start; the index keeps its pointers until the next start
// clears them.
void orv_obsd_attr_real_shutdown(void) { orv_storage_common_shutdown(); }

orv_obsd_attr_index_t *orv_obsd_attr_index(orv_stor_obj_type_t type)
{
    switch (type) {
    case ORV_STOR_OBJ_TYPE_DCO: return &orv_obsd_dco_attr_info;
    case ORV_STOR_OBJ_TYPE_GCO: return &orv_obsd_gco_attr_info;
    case ORV_STOR_OBJ_TYPE_OBJ: return &orv_obsd_obj_attr_info;
    // Reached for kind NONE as well as unknown values, so a caller must test for null before
    // indexing.
    default: return nullptr;
    }
}

const orv_uint32_t *orv_obsd_attr_group_sizes(orv_stor_obj_type_t type)
{
    switch (type) {
    case ORV_STOR_OBJ_TYPE_DCO: return orv_obsd_attr_dco_group_size;
    case ORV_STOR_OBJ_TYPE_GCO: return orv_obsd_attr_gco_group_size;
    case ORV_STOR_OBJ_TYPE_OBJ: return orv_obsd_attr_obj_group_size;
    default: return nullptr;
    }
}

orv_status_t orv_obsd_attr_init(void) { return orv_layer_init(&attr_layer); }
void orv_obsd_attr_shutdown(void) { orv_layer_shutdown(&attr_layer); }
void orv_obsd_attr_shutdown_auto(void *) { orv_obsd_attr_shutdown(); }
orv_status_t orv_obsd_attr_init_on_shutdown_list(orv_shutdown_list_t *sl)
{
    return orv_layer_init_on_shutdown_list(&attr_layer, sl);
}
orv_bool_t orv_obsd_attr_check_initted(void) { return orv_layer_check_initted(&attr_layer); }
