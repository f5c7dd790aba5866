/*
 * The object tools' realm: the tools' loopback realm with two object
 * stores that check capabilities against their basis keys, objects laid
 * out on them attribute by attribute, and the loopback storage manager
 * answering from scripted objects whose components' capabilities it mints
 * with those keys. Every request the storage manager decodes is kept.
 *
 *   class T : public obj_tools_fixture {};
 *   add({oid(7, 5), raid1(2), {comp(OSD1, 1, 1), comp(OSD2, 1, 1)}});
 *   put(OSD1, 7, 5, {{"ORV_STOR_ATTR_OBJ_COMMON_V1_RSRC_LENGTH", "4096"}});
 */
#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "tests/utils/sm/orv_sm_tools_realm.h"

namespace orv_sm_obj_tools {

using namespace orv_sm_tools_realm;

constexpr orv_uint64_t OSD1 = 0x0600000000000007ull, OSD2 = 0x0600000000000008ull;

/* The text form of an object id, as the tools take and print it. */
using orv_sm_tools_realm::id_text;
inline orv_stor_obj_id_t oid(orv_uint32_t grp, orv_uint64_t obj, orv_uint64_t dev = SM) { return {dev, obj, grp}; }
inline orv_sim_sm_comp_t comp(orv_uint64_t dev, orv_uint8_t avail = 1, orv_uint8_t flags = 0)
{
    orv_sim_sm_comp_t c;
    c.dev = dev, c.avail = avail, c.flags = flags;
    return c;
}
orv_agg_layout_hdr_t raid1(orv_uint16_t comps);
orv_agg_layout_hdr_t raid0(orv_uint16_t comps, orv_uint32_t stripe_unit);
orv_agg_layout_hdr_t raid5(orv_uint16_t comps, orv_uint32_t su0, orv_uint32_t su1, orv_uint32_t su2);
orv_sim_sm_object_t object(const orv_stor_obj_id_t &id, const orv_agg_layout_hdr_t &layout,
                           std::vector<orv_sim_sm_comp_t> comps);

/* One request the storage manager decoded. */
struct sm_seen {
    orv_uint16_t fn = 0;
    orv_stor_obj_id_t obj = {};
    orv_uint16_t options = 0;
    orv_uint32_t load_mode = 0;                   /* debug_get_details */
    orv_sm_cap_spec_t cap_spec = {};              /* get_caps */
    orv_uint64_t handle = 0;                      /* release_caps */
    orv_uint8_t cap_kind = 0;
    orv_uint64_t start = 0, map_hint0 = 0;        /* list; get_caps, debug_get_details */
    orv_uint32_t max_entries = 0;
};

class obj_tools_fixture : public fixture {
protected:
    std::mutex seen_m;
    std::vector<sm_seen> seen;
    /* Whether both object stores came up. */
    bool osds_up = false;

    void shape_tools() override;
    void SetUp() override;
    void TearDown() override;
    /* Lays attributes (name, value as the attribute parser reads them) on
     * the object {dev, obj, grp} of store dev (OSD1 or OSD2). */
    void put(orv_uint64_t dev, orv_uint32_t grp, orv_uint64_t obj,
             const std::vector<std::pair<std::string, std::string>> &attrs);
    void add(const orv_sim_sm_object_t &o) { sm.add_object(o); }
    std::vector<sm_seen> requests();
    std::vector<sm_seen> requests(orv_uint16_t fn);
    orv_sm_tools_result tool(const std::string &name, const std::vector<std::string> &args, int deadline_s = 60,
                             const orv_sm_tools_spawn &spawn = {})
    {
        return run("/opt/orv/bin/" + name, args, deadline_s, spawn);
    }
};

enum : orv_uint16_t { FN_RELEASE_CAPS = 47, FN_GET_CAPS = 48, FN_DEBUG_GET_DETAILS = 51, FN_LIST = 65 };

using orv_sm_tools_realm::has;

} // namespace orv_sm_obj_tools
