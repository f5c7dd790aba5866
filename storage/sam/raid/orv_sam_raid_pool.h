/*
 * The engine's pooled records: every freelist item is the record followed
 * by the shutdown entry that returns it, so registering its return on a
 * pass's list allocates nothing.
 */
#pragma once

#include "common/orv_freelist.h"
#include "common/orv_shutdown.h"

template <typename T> struct orv_sam_raid_item {
    T rec;
    orv_shutdown_list_ent_t ent;
};

/* A freelist of the engine's pool, registered on sl with its statistics
 * exported; 5 when it cannot be had. init and clean may be null. */
orv_status_t orv_sam_raid_make_freelist(orv_shutdown_list_t *sl, orv_uint32_t flags, size_t size, size_t max,
                                        size_t initial, const char *name, orv_freelist_init_proc_t init,
                                        orv_freelist_clean_proc_t clean, orv_freelist_t **flp);

/* Takes an item and registers its return on sl; null when none. */
template <typename T> orv_sam_raid_item<T> *orv_sam_raid_take(orv_freelist_t *fl, void (*ret)(void *),
                                                              orv_shutdown_list_t *sl)
{
    auto *it = static_cast<orv_sam_raid_item<T> *>(orv_freelist_get(fl));
    if (it == nullptr)
        return nullptr;
    if (orv_shutdown_proc(sl, &it->ent, ret, it) != ORV_OK)
        return nullptr; /* the item went back */
    return it;
}
