/*
 * The attribute-freelist module: one freelist per storage attribute group
 * record, sized by a modifiable parameter record per group.
 */
#include "common/orv_layer.h"
#include "common/orv_shutdown.h"
#include "storage/common/orv_storage_attr.h"
#include "storage/sm/common/orv_sm_common.h"

// Creates the fixed-size freelists from which storage attribute group records can be drawn, and
// tears them down together. The public init and shutdown calls go through the layer object, which
// is given the real init and shutdown functions. Init makes a private shutdown list, then builds
// each freelist from a row of a table and hands it that list; shutdown runs the list. The slab
// switches and parameter records are read during init, so changes must be made before it.
int orv_sm_attr_freelist_create_slabs_dco = 1;
int orv_sm_attr_freelist_create_slabs_gco = 1;
int orv_sm_attr_freelist_create_slabs_obj = 1;

// Each use defines a freelist pointer, null until init fills it, and its parameter record. The
// names are built from the group name, and the table in the real init depends on that same
// pattern.
#define ORV_SM_ATTR_FREELIST_(name, initial)        \
    orv_freelist_t *orv_sm_attr_##name##_freelist = nullptr; \
    orv_freelist_params_t orv_sm_attr_##name##_freelist_params = {32, initial, 2};
ORV_SM_ATTR_FREELIST_(dco_common_v1, 0)
ORV_SM_ATTR_FREELIST_(dco_conf_v1, 0)
ORV_SM_ATTR_FREELIST_(gco_common_v1, 0)
ORV_SM_ATTR_FREELIST_(gco_shadow_v1, 0)
ORV_SM_ATTR_FREELIST_(gco_fs_v1, 0)
ORV_SM_ATTR_FREELIST_(obj_common_v1, 16)
ORV_SM_ATTR_FREELIST_(obj_agg_v1, 16)
ORV_SM_ATTR_FREELIST_(obj_shadow_v1, 16)
ORV_SM_ATTR_FREELIST_(obj_fs_obj_v1, 16)
ORV_SM_ATTR_FREELIST_(obj_fs_dev_v1, 0)
ORV_SM_ATTR_FREELIST_(obj_fs_dir_v1, 8)
#undef ORV_SM_ATTR_FREELIST_
/* Sized like the others, though no freelist is made for the list group. */
orv_freelist_params_t orv_sm_attr_dco_bucket_v1_freelist_params = {32, 0, 2};

// Set only between a successful list creation and the real shutdown; null means there is nothing
// to tear down.
static orv_shutdown_list_t *orv_sm_attr_freelist_shutdown_list = nullptr;

static orv_status_t orv_sm_attr_freelist_real_init(void);
static void orv_sm_attr_freelist_real_shutdown(void);
// Goes through the public shutdown rather than the real one, so the layer takes part in this path
// as well.
static void orv_sm_attr_freelist_shutdown_auto(void *) { orv_sm_attr_freelist_shutdown(); }

static orv_layer_t orv_sm_attr_freelist_layer =
    ORV_LAYER_INITIALIZER("orv_sm_attr_freelist_init", "orv_sm_attr_freelist_shutdown",
                          orv_sm_attr_freelist_real_init, orv_sm_attr_freelist_real_shutdown,
                          orv_sm_attr_freelist_shutdown_auto);

static orv_status_t orv_sm_attr_freelist_real_init(void)
{
    // Must come first, since every freelist creation below is given this list. If it fails,
    // nothing has been made yet and there is nothing to undo.
    orv_status_t rc = orv_shutdown_list_create(0, &orv_sm_attr_freelist_shutdown_list);
    if (rc != ORV_OK)
        return rc;
    // The row holds addresses, not values, for the parameters, the switch and the freelist
    // pointer, so settings are read when the row is processed and the result lands in the global.
    struct group {
        size_t item_size;
        const orv_freelist_params_t *params;
        const int *create_slabs;
        const char *name;
        orv_freelist_t **flp;
    };
// For dco_common_v1 the name string becomes "&orv_sm_attr_dco_common_v1_freelist". The item size
// is taken from the record type itself, so it follows any change to the record.
#define G_(name, kind)                                                                                \
    {sizeof(orv_stor_attr_##name##_t), &orv_sm_attr_##name##_freelist_params,                         \
     &orv_sm_attr_freelist_create_slabs_##kind, "&orv_sm_attr_" #name "_freelist", &orv_sm_attr_##name##_freelist}
    const group groups[] = {
        G_(dco_common_v1, dco), G_(dco_conf_v1, dco),   G_(gco_common_v1, gco), G_(gco_shadow_v1, gco),
        G_(gco_fs_v1, gco),     G_(obj_common_v1, obj), G_(obj_agg_v1, obj),    G_(obj_shadow_v1, obj),
        G_(obj_fs_obj_v1, obj), G_(obj_fs_dev_v1, obj), G_(obj_fs_dir_v1, obj),
    };
#undef G_
    for (const group &g : groups) {
        // Works on a copy so that a switch set to 0 clears the initial items for this creation
        // only, leaving the modifiable record as it was set.
        orv_freelist_params_t p = *g.params;
        if (*g.create_slabs == 0)
            p.initial_items = 0;
        rc = orv_sm_common_freelist_create(g.item_size, &p, g.name, orv_sm_attr_freelist_shutdown_list, g.flp);
        if (rc != ORV_OK) {
            // Runs the list for the freelists already made: if the third creation fails, the first
            // two are covered. The caller gets the creation's status, not one from the cleanup.
            orv_sm_attr_freelist_real_shutdown();
            return rc;
        }
    }
    return ORV_OK;
}

static void orv_sm_attr_freelist_real_shutdown(void)
{
    orv_shutdown_list_t *sl = orv_sm_attr_freelist_shutdown_list;
    // Cleared before the list is run, so a second call finds null and does nothing. This also lets
    // a failed init use the same function.
    orv_sm_attr_freelist_shutdown_list = nullptr;
    if (sl != nullptr)
        orv_shutdown_list_run(sl, 0);
}

orv_status_t orv_sm_attr_freelist_init(void) { return orv_layer_init(&orv_sm_attr_freelist_layer); }
void orv_sm_attr_freelist_shutdown(void) { orv_layer_shutdown(&orv_sm_attr_freelist_layer); }
orv_status_t orv_sm_attr_freelist_init_on_shutdown_list(orv_shutdown_list_t *sl)
{
    // The caller's list is for the layer as a whole; the freelists themselves stay on the module's
    // private list.
    return orv_layer_init_on_shutdown_list(&orv_sm_attr_freelist_layer, sl);
}
orv_bool_t orv_sm_attr_freelist_check_initted(void) { return orv_layer_check_initted(&orv_sm_attr_freelist_layer); }
