/* The loopback file manager's capabilities: grants minted into security
 * records. */
#include "sim/realm/fm/orv_sim_fm_caps.h"

#include <string.h>

#include "fs/fm/common/orv_fm_ops_marshall_wire.h"
#include "obsd/common/orv_obsd_cap.h"
#include "sim/realm/orv_sim_realm_sync.h"
#include "sim/realm/osd/orv_sim_osd_obj.h"

// Sizes the encoding first, then marshals into a buffer of exactly that size. A failure in either
// step gives an empty vector, which orv_sim_fm_mint takes as its failure sign.
std::vector<uint8_t> orv_sim_fm_cap_bytes(const orv_sim_fm_grant_t &g)
{
    orv_obsd_capability_t c;
    // Fields not set below are encoded too, so they must be zero rather than stack leftovers.
    memset(&c, 0, sizeof c);
    c.version = 1;
    c.group_id = g.grp;
    c.permissions = g.perm;
    c.expiration_time = g.expires;
    c.hash_algorithm = 3;
    c.cap_version = g.cap_version;
    c.key_id = 2;
    c.object_selector.object_spec.selector_kind = ORV_OBSD_CAP_SELECT_OBJECT;
    c.object_selector.object_spec.object_id = g.obj;
    // Without a range only the valid flag is cleared; offset and length are still encoded as the
    // grant has them.
    c.object_selector.data_range.valid = g.range ? 1 : 0;
    c.object_selector.data_range.offset = g.range_off;
    c.object_selector.data_range.length = g.range_len;
    orv_uint32_t size = 0;
    if (orv_obsd_capability_t_get_size_to_ips(&c, &size) != ORV_OK)
        return {};
    std::vector<uint8_t> out(size);
    if (orv_obsd_capability_ips_t_marshall(&c, out.data()) != ORV_OK)
        return {};
    return out;
}

bool orv_sim_fm_mint(const std::vector<uint8_t> &secret, const orv_sim_fm_grant_t &g, orv_sim_fm_cap_t *out)
{
    out->cap = orv_sim_fm_cap_bytes(g);
    return !out->cap.empty() &&
           orv_sim_osd_obj_mint_key(secret, out->cap.data(), (uint32_t)out->cap.size(), out->key);
}

bool orv_sim_fm_caps_t::fill(const std::vector<orv_sim_fm_grant_t> &grants, orv_sm_map_cap_t *map_cap)
{
    std::lock_guard<orv_sim_realm_mutex> g(m_);
    // Batches are only ever added, so the pointers handed out in earlier replies stay good until
    // this object goes.
    minted &m = minted_.emplace_back();
    m.caps.resize(grants.size());
    m.secs.resize(grants.size());
    for (size_t i = 0; i < grants.size(); i++) {
        // A failed mint returns before map_cap is touched; the partly filled batch stays in
        // minted_.
        if (!orv_sim_fm_mint(secret_, grants[i], &m.caps[i]))
            return false;
        // Cut after minting, so the key still belongs to the whole capability. With cut_ at 104, a
        // longer capability keeps 104 bytes and a shorter one is unchanged. The record below must
        // take its size and pointer after this.
        if (cut_ != 0 && m.caps[i].cap.size() > cut_)
            m.caps[i].cap.resize(cut_);
        orv_sm_sec_t &s = m.secs[i];
        memset(&s, 0, sizeof s);
        s.type = 2;
        s.u.obsd.key_holder.type = 2;
        memcpy(s.u.obsd.key_holder.u.capability_key, m.caps[i].key, sizeof m.caps[i].key);
        s.u.obsd.cap.size = (orv_rpc_arrdim_t)m.caps[i].cap.size();
        s.u.obsd.cap.data = m.caps[i].cap.data();
    }
    map_cap->secs.size = (orv_rpc_arrdim_t)m.secs.size();
    map_cap->secs.data = m.secs.data();
    return true;
}

void orv_sim_fm_caps_t::cut(size_t bytes)
{
    std::lock_guard<orv_sim_realm_mutex> g(m_);
    cut_ = bytes;
}

orv_sim_fm_answer_t orv_sim_fm_caps_t::answer(std::vector<orv_sim_fm_grant_t> grants)
{
    orv_sim_fm_answer_t a;
    // Minting waits until the reply is filled, so a cut() made after answer() still applies, and
    // an answer served repeatedly mints a new batch each time.
    a.fill = [this, grants](const orv_rpc_gen_op_t *op, void *const *, void *const *outs) {
        /* Every version's result shares the first version's layout. */
        static const char get_r[] = "orv_fm_obj_get_r_capability_rpc_res_v";
        static const char start_write[] = "orv_fm_obj_start_write_rpc_res_v";
        for (orv_uint32_t i = 0; i < op->nouts; i++) {
            const char *name = op->outs[i]->name;
            // The length leaves out the terminator, making this a prefix match: names ending in v1
            // or v2 both pass.
            if (strncmp(name, get_r, sizeof get_r - 1) == 0)
                fill(grants, &((orv_fm_obj_get_r_capability_rpc_res_v1_t *)outs[i])->map_cap);
            else if (strncmp(name, start_write, sizeof start_write - 1) == 0)
                fill(grants, &((orv_fm_obj_start_write_rpc_res_v1_t *)outs[i])->map_cap);
        }
    };
    return a;
}
