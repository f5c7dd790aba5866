/* A capability's map and component capabilities in the form the storage
 * access manager reads: the map and the capability bytes stay the
 * capability's (the caller holds a reference); one block holds the
 * per-component entries and their signing keys in wire form. */
#include <string.h>

#include "common/orv_error.h"
#include "common/orv_mem.h"
#include "fs/client/orv_fs_client_sam_read.h"

namespace {

constexpr orv_mem_pool_id_t POOL = ORV_MEM_POOL_ID__ORV_MAIN;
constexpr size_t KEY_OTW = sizeof(orv_obsd_key_holder_t_otw_t);

struct block_t {
    orv_sam_map_ccaps_t map;
    size_t bytes;
    /* count entries, then count wire keys */
};

size_t block_bytes(orv_uint32_t count) { return sizeof(block_t) + (size_t)count * (sizeof(orv_sam_ccap_t) + KEY_OTW); }

} // namespace

orv_status_t orv_fs_client_sam_obj_sec_make(orv_fs_client_cap_t *cap, orv_sam_obj_sec_t *sec)
{
    return orv_fs_client_sam_obj_sec_make_from_map(&cap->map_and_caps, sec);
}

orv_status_t orv_fs_client_sam_obj_sec_make_from_map(const orv_sm_map_cap_t *map_cap, orv_sam_obj_sec_t *sec)
{
    const orv_sm_map_cap_t &mc = *map_cap;
    const orv_uint32_t count = mc.secs.size;
    const size_t bytes = block_bytes(count);
    auto *b = static_cast<block_t *>(orv_malloc(bytes, POOL));
    if (b == nullptr)
        return ORV_E_NOMEM;
    memset(static_cast<void *>(b), 0, bytes);
    b->bytes = bytes;
    auto *ccaps = reinterpret_cast<orv_sam_ccap_t *>(b + 1);
    auto *keys = reinterpret_cast<orv_uint8_t *>(ccaps + count);
    for (orv_uint32_t i = 0; i < count; i++) {
        const orv_sm_sec_t &s = mc.secs.data[i];
        if (s.type != 2)
            continue; /* no capability: the component's commands are refused */
        orv_otw_t *key = keys + (size_t)i * KEY_OTW;
        orv_obsd_key_holder_t_marshall(&s.u.obsd.key_holder, key);
        ccaps[i] = {s.u.obsd.cap.size, s.u.obsd.cap.data, key};
    }
    b->map.full_map = mc.map;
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
