/* A capability's map and component capabilities in the form the storage
 * access manager reads, copied into one block that the storage request
 * owns: a fetch may reload the capability in place (detaching its map)
 * while a storage call made with it is still running. The block holds the
 * per-component entries, their signing keys in wire form, the capability
 * bytes and the map's component array. */
#include <string.h>

#include "common/orv_error.h"
#include "common/orv_mem.h"
#include "fs/client/orv_fs_client_cap.h"
#include "fs/client/orv_fs_client_sam_read.h"

namespace {

constexpr orv_mem_pool_id_t POOL = ORV_MEM_POOL_ID__ORV_MAIN;
constexpr size_t KEY_OTW = sizeof(orv_obsd_key_holder_t_otw_t);

struct block_t {
    orv_sam_map_ccaps_t map;
    size_t bytes;
    /* count entries, the map's components, count wire keys, then the
     * capability bytes */
};

size_t round8(size_t n) { return (n + 7) & ~(size_t)7; }

bool has_cap(const orv_sm_sec_t &s) { return s.type == 2; }

} // namespace

orv_status_t orv_fs_client_sam_obj_sec_make(orv_fs_client_cap_t *cap, orv_sam_obj_sec_t *sec)
{
    /* The lists lock keeps a detach from freeing the map while it is copied. */
    orv_mutex_lock(&orv_fs_client_cap_lists_lock);
    orv_status_t st = orv_fs_client_sam_obj_sec_make_from_map(&cap->map_and_caps, sec);
    orv_mutex_unlock(&orv_fs_client_cap_lists_lock);
    return st;
}

orv_status_t orv_fs_client_sam_obj_sec_make_from_map(const orv_sm_map_cap_t *map_cap, orv_sam_obj_sec_t *sec)
{
    const orv_sm_map_cap_t &mc = *map_cap;
    const orv_uint32_t count = mc.secs.size;
    size_t map_bytes = 0;
    if (orv_agg_full_map_t_get_size_core(&mc.map, &map_bytes) != ORV_OK)
        return ORV_E_INVAL;
    size_t cap_bytes = 0;
    for (orv_uint32_t i = 0; i < count; i++)
        if (has_cap(mc.secs.data[i]))
            cap_bytes += mc.secs.data[i].u.obsd.cap.size;
    const size_t ccaps_at = sizeof(block_t);
    const size_t map_at = ccaps_at + (size_t)count * sizeof(orv_sam_ccap_t);
    const size_t keys_at = map_at + round8(map_bytes);
    const size_t caps_at = keys_at + (size_t)count * KEY_OTW;
    const size_t bytes = caps_at + cap_bytes;
    auto *b = static_cast<block_t *>(orv_malloc(bytes, POOL));
    if (b == nullptr)
        return ORV_E_NOMEM;
    memset(static_cast<void *>(b), 0, bytes);
    b->bytes = bytes;
    auto *base = reinterpret_cast<orv_uint8_t *>(b);
    auto *ccaps = reinterpret_cast<orv_sam_ccap_t *>(base + ccaps_at);
    orv_agg_full_map_t *full_map = &b->map.full_map;
    if (orv_agg_full_map_t_dup_noalloc(&mc.map, &full_map, base + map_at) != ORV_OK) {
        orv_free(b, bytes, POOL);
        return ORV_E_INVAL;
    }
    orv_uint8_t *caps = base + caps_at;
    for (orv_uint32_t i = 0; i < count; i++) {
        const orv_sm_sec_t &s = mc.secs.data[i];
        if (!has_cap(s))
            continue; /* no capability: the component's commands are refused */
        orv_otw_t *key = base + keys_at + (size_t)i * KEY_OTW;
        orv_obsd_key_holder_t_marshall(&s.u.obsd.key_holder, key);
        if (s.u.obsd.cap.size != 0)
            memcpy(caps, s.u.obsd.cap.data, s.u.obsd.cap.size);
        ccaps[i] = {s.u.obsd.cap.size, caps, key};
        caps += s.u.obsd.cap.size;
    }
    b->map.cap_data_offset = mc.offset;
    b->map.cap_data_length = mc.length;
    b->map.ccaps = {count, ccaps};
    b->map.cap_handle = mc.handle;
    b->map.expiry = mc.expiration_time;
    b->map.action_mask = mc.action_mask;
    sec->map_ccaps = &b->map;
    return ORV_OK;
}

void orv_fs_client_sam_obj_sec_free(orv_sam_obj_sec_t *sec)
{
    if (sec->map_ccaps == nullptr)
        return;
    auto *b = reinterpret_cast<block_t *>(sec->map_ccaps);
    orv_free(b, b->bytes, POOL);
    sec->map_ccaps = nullptr;
}
