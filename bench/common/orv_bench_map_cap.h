/*
 * A map capability of n components of a RAID-0 map, each with an
 * object-storage capability of 80 bytes: the capability a file manager
 * hands a client, as the wire-type benchmarks send and receive it.
 */
#pragma once

#include <vector>

#include "storage/sm/common/orv_sm_types_marshall_wire.h"

namespace orv_bench {

struct map_cap {
    std::vector<orv_agg_comp_obj_t> comps;
    std::vector<orv_sm_sec_t> secs;
    std::vector<orv_uint8_t> cap = std::vector<orv_uint8_t>(80, 0x5a);
    orv_sm_map_cap_t value = {};
    explicit map_cap(size_t n) : comps(n), secs(n)
    {
        for (size_t i = 0; i < n; i++) {
            comps[i].dev_id = i;
            secs[i].type = 2;
            secs[i].u.obsd.key_holder.type = 2;
            secs[i].u.obsd.cap = {(orv_rpc_arrdim_t)cap.size(), cap.data()};
        }
        value.map.layout_hdr.type = 3;
        value.map.components = {(orv_rpc_arrdim_t)n, comps.data()};
        value.secs = {(orv_rpc_arrdim_t)n, secs.data()};
    }
};

}  // namespace orv_bench
