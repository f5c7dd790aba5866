/*
 * The file-system common layer's start and stop (see the header), on the
 * library's layer pattern.
 */
#include "fs/common/orv_fs_common.h"

#include <stddef.h>

#include "common/orv_error.h"
#include "common/orv_layer.h"
#include "debug/orv_debug_data.h"
#include "fs/common/orv_fs_mgr_list.h"
#include "net/orv_net.h"

// Ties the two manager-list freelists and the network layer to one use-counted layer. The public
// start and stop calls go through the layer object, which calls the real start and stop defined in
// the unnamed namespace. The real start creates a private shutdown list on which the network stop
// and the freelists' destruction are registered, so running that one list serves both a failed
// start and the last stop.
orv_freelist_t *orv_fs_mem_mgr_freelist = nullptr;
orv_freelist_t *orv_fs_mem_mgr_id_freelist = nullptr;

namespace {

constexpr const char *ORV_FS_MEM_MODULE = "fs_mem";

// Null while the layer is stopped: a failed start and the real stop each run the list and then
// clear this pointer.
orv_shutdown_list_t *orv_fs_common_shutdown_list = nullptr;

orv_status_t orv_fs_common_real_init(void);
void orv_fs_common_real_shutdown(void);

orv_layer_t orv_fs_common_layer =
    ORV_LAYER_INITIALIZER_ONCE("orv_fs_common_init", "orv_fs_common_shutdown", orv_fs_common_real_init,
                               orv_fs_common_real_shutdown, orv_fs_common_shutdown_auto,
                               orv_fs_common_module_lock__init_once_proc);


orv_status_t orv_fs_common_real_init(void)
{
    orv_status_t st = orv_shutdown_list_create(0, &orv_fs_common_shutdown_list);
    if (st != ORV_OK)
        return st;
    st = orv_net_init();
    // Registered straight after the network layer starts, so that a later failure, say in creating
    // the second freelist, stops it again when the list is run.
    if (st == ORV_OK)
        st = orv_shutdown_proc(orv_fs_common_shutdown_list, nullptr, orv_net_shutdown_auto, nullptr);
    if (st == ORV_OK)
        st = orv_fs_mem_init(orv_fs_common_shutdown_list);
    if (st != ORV_OK) {
        orv_shutdown_list_run(orv_fs_common_shutdown_list, 0);
        orv_fs_common_shutdown_list = nullptr;
    }
    return st;
}

void orv_fs_common_real_shutdown(void)
{
    orv_shutdown_list_run(orv_fs_common_shutdown_list, 0);
    orv_fs_common_shutdown_list = nullptr;
}

/* Creates one freelist of the layer and registers its destruction and
 * statistics on sl. */
orv_status_t orv_fs_mem_freelist_init(orv_shutdown_list_t *sl, size_t item_size, size_t max_items,
                                      size_t initial_items, orv_vmoffset_t link, const char *create_name,
                                      const char *stats_name, orv_freelist_t **listp)
{
    orv_status_t st = _orv_freelist_create(ORV_FREELIST_FLAG_SLAB_RETRY, item_size, max_items, initial_items,
                                           ORV_MEM_POOL_ID__ORV_MAIN, nullptr, nullptr, nullptr, link,
                                           ORV_FILE_LINE, create_name, listp);
    // A create call that reports success but leaves no list counts as a failure too, and any
    // create error becomes ORV_E_NOMEM.
    if (st != ORV_OK || *listp == nullptr) {
        *listp = nullptr;
        return ORV_E_NOMEM;
    }
    // Registers the variable's address, not the freelist, so listp must stay valid until sl has
    // run.
    st = orv_shutdown_freelist(sl, nullptr, listp);
    if (st != ORV_OK)
        return st;
    _orv_debug_data_freelist_stats_register_warn(ORV_FS_MEM_MODULE, ORV_FILE_LINE, stats_name, *listp, sl);
    return ORV_OK;
}

} // namespace

void orv_fs_common_module_lock__init_once_proc(void) { orv_layer_module_lock_create(&orv_fs_common_layer); }

orv_status_t orv_fs_mem_init(orv_shutdown_list_t *sl)
{
    // Comes first because each freelist created below registers its statistics with the debug-data
    // registry.
    orv_status_t st = orv_debug_data_init_on_shutdown_list(sl);
    if (st != ORV_OK)
        return st;
    // The link is the element's own next field, at offset 16 of its 24 bytes, so it belongs to the
    // freelist once the element is put back.
    st = orv_fs_mem_freelist_init(sl, sizeof(orv_mgr_list_t), 8, 4, offsetof(orv_mgr_list_t, next),
                                  "&orv_fs_mem_mgr_freelist", "orv_fs_mem_mgr_freelist", &orv_fs_mem_mgr_freelist);
    if (st != ORV_OK)
        return st;
    return orv_fs_mem_freelist_init(sl, sizeof(orv_mgr_id_list_t), 16, 0, offsetof(orv_mgr_id_list_t, next),
                                    "&orv_fs_mem_mgr_id_freelist", "orv_fs_mem_mgr_id_freelist",
                                    &orv_fs_mem_mgr_id_freelist);
}

orv_status_t orv_fs_common_init(void) { return orv_layer_init(&orv_fs_common_layer); }

void orv_fs_common_shutdown(void) { orv_layer_shutdown(&orv_fs_common_layer); }

orv_status_t orv_fs_common_init_on_shutdown_list(orv_shutdown_list_t *sl)
{
    return orv_layer_init_on_shutdown_list(&orv_fs_common_layer, sl);
}

void orv_fs_common_shutdown_auto(void *) { orv_fs_common_shutdown(); }

orv_bool_t orv_fs_common_check_initted(void) { return orv_layer_check_initted(&orv_fs_common_layer); }
