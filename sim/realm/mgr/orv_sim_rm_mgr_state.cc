/* What a loopback realm serves of its management data from its state
 * (sim/realm/mgr/orv_sim_rm_mgmt.h): volumes created, read, deleted and
 * listed in chunks, storage nodes with their aliases read and listed in
 * chunks, blobs set, read and deleted (by prefix with flags 1), and the
 * storage-manager entries, object groups and snapshot clones a test put
 * there. */
#include <cstring>

#include "sim/realm/mgr/orv_sim_rm_mgmt.h"

namespace {

constexpr orv_status_t NOT_FOUND = 11005, CHUNK_RESTART = 11007;

orv_uint32_t *status_of(void *res) { return static_cast<orv_uint32_t *>(res); }

std::array<orv_uint8_t, 32> key_of(const orv_rm_blobdb_key_a k)
{
    std::array<orv_uint8_t, 32> a;
    memcpy(a.data(), k, a.size());
    return a;
}

bool volume_list(orv_sim_rm_mgmt_state *s, const orv_rm_volume_list_per_chunk_fast_rpc_args_v1_t *a,
                 orv_rm_volume_list_per_chunk_fast_rpc_res_v1_t *w, std::vector<std::vector<orv_uint8_t>> *keep)
{
    memset(w, 0, sizeof(*w));
    w->db_serial = {0, s->volume_serial};
    if ((a->db_serial.hi != 0 || a->db_serial.lo != 0) && a->db_serial.lo != s->volume_serial) {
        w->status = CHUNK_RESTART;
        return true;
    }
    std::vector<orv_uint8_t> &block = keep->emplace_back();
    auto it = s->volumes.lower_bound(a->start_vol_id);
    orv_uint32_t n = 0;
    for (auto j = it; j != s->volumes.end() && n < s->chunk; ++j, ++n) {
        size_t at = block.size();
        block.resize(at + sizeof(orv_volume_info_t));
        memcpy(block.data() + at, &j->second, sizeof(orv_volume_info_t));
        it = std::next(j);
    }
    w->volumes = {n, reinterpret_cast<orv_volume_info_t *>(block.data())};
    w->count_returned = n;
    if (s->stuck) {
        w->next_vol_id = a->start_vol_id;
        return true;
    }
    w->end_of_list = it == s->volumes.end();
    w->next_vol_id = it != s->volumes.end() ? it->first : 0;
    return true;
}

std::string serial_of(const orv_brick_serial_t serial)
{
    return std::string(reinterpret_cast<const char *>(serial), sizeof(orv_brick_serial_t));
}

/* A node's info as sent: its aliases copied into a block of keep. */
orv_rm_brick_info_t brick_out(const orv_sim_rm_brick &b, std::vector<std::vector<orv_uint8_t>> *keep)
{
    orv_rm_brick_info_t info = b.info;
    std::vector<orv_uint8_t> &block = keep->emplace_back(b.aliases.size() * sizeof(orv_net_addr_config_t));
    if (!b.aliases.empty())
        memcpy(block.data(), b.aliases.data(), block.size());
    info.addr_aliases = {(orv_rpc_arrdim_t)b.aliases.size(), reinterpret_cast<orv_net_addr_config_t *>(block.data())};
    return info;
}

bool brick_list(orv_sim_rm_mgmt_state *s, const orv_rm_brick_list_per_chunk_fast_rpc_args_v1_t *a,
                orv_rm_brick_list_per_chunk_fast_rpc_res_v1_t *w, std::vector<std::vector<orv_uint8_t>> *keep)
{
    memset(w, 0, sizeof(*w));
    w->db_serial = {0, s->brick_serial};
    if ((a->db_serial.hi != 0 || a->db_serial.lo != 0) && a->db_serial.lo != s->brick_serial) {
        w->status = CHUNK_RESTART;
        return true;
    }
    std::vector<orv_rm_brick_info_t> infos;
    auto it = s->bricks.lower_bound(serial_of(a->dataserial));
    for (; it != s->bricks.end() && infos.size() < s->chunk; ++it)
        infos.push_back(brick_out(it->second, keep));
    std::vector<orv_uint8_t> &block = keep->emplace_back(infos.size() * sizeof(orv_rm_brick_info_t));
    if (!infos.empty())
        memcpy(block.data(), infos.data(), block.size());
    w->bricks = {(orv_rpc_arrdim_t)infos.size(), reinterpret_cast<orv_rm_brick_info_t *>(block.data())};
    w->count_returned = (orv_uint32_t)infos.size();
    w->end_of_list = it == s->bricks.end();
    if (it != s->bricks.end())
        memcpy(w->dataserial, it->first.data(), sizeof(w->dataserial));
    return true;
}

} // namespace

bool orv_sim_rm_mgmt_state_serve(orv_sim_rm_mgmt_state *s, orv_uint32_t fn, const void *args, void *res,
                                 std::vector<std::vector<orv_uint8_t>> *keep)
{
    switch (fn) {
    case 308: { /* volume_create */
        const auto *a = static_cast<const orv_rm_volume_create_rpc_args_v1_t *>(args);
        auto *w = static_cast<orv_rm_volume_create_rpc_res_v1_t *>(res);
        orv_volume_info_t v;
        memset(&v, 0, sizeof(v));
        v.vol_id = s->next_volume++;
        memcpy(v.pathname, a->pathname, sizeof(v.pathname));
        v.set_id = a->set_id;
        v.hard_quota = a->hard_quota;
        v.soft_quota = a->soft_quota;
        v.flags = a->flags;
        v.volume_layout_type = a->volume_layout_type;
        v.volume_default_layout = a->volume_default_layout;
        v.db_serial = {0, ++s->volume_serial};
        s->volumes[v.vol_id] = v;
        w->status = ORV_OK;
        w->vol_id = v.vol_id;
        return true;
    }
    case 309: { /* volume_get */
        const auto *a = static_cast<const orv_rm_volume_get_rpc_args_v1_t *>(args);
        auto *w = static_cast<orv_rm_volume_get_rpc_res_v1_t *>(res);
        memset(w, 0, sizeof(*w));
        auto it = s->volumes.find(a->vol_id);
        if (it == s->volumes.end())
            w->status = NOT_FOUND;
        else
            w->info = it->second;
        return true;
    }
    case 51: { /* volume_delete */
        const auto *a = static_cast<const orv_rm_volume_delete_rpc_args_v1_t *>(args);
        *status_of(res) = s->volumes.erase(a->vol_id) != 0 ? ORV_OK : NOT_FOUND;
        s->volume_serial++;
        return true;
    }
    case 310:
        return volume_list(s, static_cast<const orv_rm_volume_list_per_chunk_fast_rpc_args_v1_t *>(args),
                           static_cast<orv_rm_volume_list_per_chunk_fast_rpc_res_v1_t *>(res), keep);
    case 270: { /* brick_get */
        const auto *a = static_cast<const orv_rm_brick_get_rpc_args_v1_t *>(args);
        auto *w = static_cast<orv_rm_brick_get_rpc_res_v1_t *>(res);
        memset(w, 0, sizeof(*w));
        auto it = s->bricks.find(serial_of(a->dataserial));
        if (it == s->bricks.end())
            w->status = NOT_FOUND;
        else
            w->brick_info = brick_out(it->second, keep);
        return true;
    }
    case 264:
        return brick_list(s, static_cast<const orv_rm_brick_list_per_chunk_fast_rpc_args_v1_t *>(args),
                          static_cast<orv_rm_brick_list_per_chunk_fast_rpc_res_v1_t *>(res), keep);
    case 71: { /* blob_set */
        const auto *a = static_cast<const orv_rm_blob_set_rpc_args_v1_t *>(args);
        s->blobs[key_of(a->key)].assign(a->value.data, a->value.data + a->value.size);
        *status_of(res) = ORV_OK;
        return true;
    }
    case 70: { /* blob_get */
        const auto *a = static_cast<const orv_rm_blob_get_rpc_args_v1_t *>(args);
        auto *w = static_cast<orv_rm_blob_get_rpc_res_v1_t *>(res);
        memset(w, 0, sizeof(*w));
        auto it = s->blobs.find(key_of(a->key));
        if (it == s->blobs.end()) {
            w->status = NOT_FOUND;
            return true;
        }
        keep->push_back(it->second);
        w->value = {(orv_rpc_arrdim_t)keep->back().size(), keep->back().data()};
        return true;
    }
    case 304: { /* blob_delete */
        const auto *a = static_cast<const orv_rm_blob_delete_rpc_args_v1_t *>(args);
        std::array<orv_uint8_t, 32> k = key_of(a->key);
        size_t len = a->flags & 1 ? strnlen(reinterpret_cast<const char *>(a->key), 32) : 32;
        size_t gone = 0;
        for (auto it = s->blobs.begin(); it != s->blobs.end();)
            if (memcmp(it->first.data(), k.data(), len) == 0) {
                it = s->blobs.erase(it);
                gone++;
            } else {
                ++it;
            }
        *status_of(res) = gone != 0 ? ORV_OK : NOT_FOUND;
        return true;
    }
    case 268: { /* vsmdb_get */
        const auto *a = static_cast<const orv_rm_vsmdb_get_rpc_args_v1_t *>(args);
        auto *w = static_cast<orv_rm_vsmdb_get_rpc_res_v1_t *>(res);
        memset(w, 0, sizeof(*w));
        auto it = s->vsms.find(a->mgr_id);
        if (it == s->vsms.end())
            w->status = NOT_FOUND;
        else
            w->vsm_info = it->second;
        return true;
    }
    case 143: { /* ogroup_info_get */
        const auto *a = static_cast<const orv_rm_ogroup_info_get_rpc_args_v1_t *>(args);
        auto *w = static_cast<orv_rm_ogroup_info_get_rpc_res_v1_t *>(res);
        memset(w, 0, sizeof(*w));
        auto it = s->ogroups.find(a->ogroup_id);
        if (it == s->ogroups.end())
            w->status = NOT_FOUND;
        else
            w->ogroup_info = it->second;
        return true;
    }
    case 120: { /* snapshot_get_clones: the clones of the group */
        const auto *a = static_cast<const orv_rm_snapshot_get_clones_rpc_args_v1_t *>(args);
        auto *w = static_cast<orv_rm_snapshot_get_clones_rpc_res_v1_t *>(res);
        memset(w, 0, sizeof(*w));
        std::vector<orv_uint8_t> &block = keep->emplace_back();
        orv_rpc_arrdim_t n = 0;
        for (const auto &c : s->clones)
            if (memcmp(&c.grp_id, &a->grp_id, sizeof(c.grp_id)) == 0) {
                size_t at = block.size();
                block.resize(at + sizeof(c));
                memcpy(block.data() + at, &c, sizeof(c));
                n++;
            }
        w->clones = {n, reinterpret_cast<orv_rm_snapshot_id_and_grp_t *>(block.data())};
        return true;
    }
    default:
        return false;
    }
}
