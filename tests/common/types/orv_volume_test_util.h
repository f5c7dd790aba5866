/*
 * Builders of the volume and realm-network tests: addresses and subnets
 * from their text, export rules, network configuration entries, and a
 * volume record with every fixed field set to a distinct value.
 */
#pragma once

#include <gtest/gtest.h>
#include <string.h>

#include "common/orv_net_log.h"
#include "common/orv_net_text.h"
#include "common/orv_realm.h"
#include "common/orv_volume.h"
#include "common/orv_volume_mem.h"
#include "tests/common/types/orv_codec_test_util.h"

namespace orv_vol_test {

inline orv_net_addr_t addr(const char *text, const char *port = "0")
{
    orv_net_addr_t a = {};
    EXPECT_EQ(orv_net_text_to_addr(text, port, nullptr, &a), ORV_OK) << text;
    return a;
}

// A null text skips the parser and gives the all-zero subnet. In an export rule the tests expect
// this to print as "*" and to take 28 bytes on the wire.
inline orv_net_subnet_t subnet(const char *text)
{
    orv_net_subnet_t s = {};
    if (text != nullptr) {
        EXPECT_EQ(orv_net_text_to_subnet(text, &s), ORV_OK) << text;
    }
    return s;
}

// Stores perm and idmap as given, without a check, so tests can build rules with values that have
// no name, such as perm 9 with idmap 3.
inline orv_volume_df_export_t rule(const char *net, orv_uint32_t perm, orv_uint32_t idmap, orv_uint32_t uid,
                                   orv_uint32_t gid)
{
    orv_volume_df_export_t r = {};
    r.vde_subnet = subnet(net);
    r.vde_perm = perm;
    r.vde_idmap_type = idmap;
    r.vde_idmap_uid = uid;
    r.vde_idmap_gid = gid;
    return r;
}

/* A volume record whose fixed fields all differ, with the given rules and
 * network configuration entries (the arrays stay the caller's). */
inline orv_volume_info_t volume(orv_volume_df_export_t *rules, orv_rpc_arrdim_t nrules,
                                orv_realm_netconfig_one_t *sets, orv_rpc_arrdim_t nsets)
{
    orv_volume_info_t v;
    memset(&v, 0xa5, sizeof(v)); /* padding that must never reach the wire */
    v.vol_id = 7;
    // The two halves differ so that swapping them shows: as one 64-bit number in the log this is 1
    // * 4294967296 + 2 = 4294967298.
    v.db_serial = {1, 2};
    v.db_change_time = {100, 200};
    v.state = 3;
    v.flags = 0x801;
    memset(v.pathname, 0, sizeof(v.pathname));
    v.pathname[0] = 1; /* ASCII tag */
    // Copies the 10 characters without a terminator; the zeros set just above end the string and
    // fill the rest of the field.
    memcpy(v.pathname + 1, "/vol/seven", 10);
    v.set_id = 11;
    v.root_obj_id = {0x21, 0x22, 0x23};
    v.root_create_time = {24, 25};
    v.root_dir_ent_create_time = {26, 27};
    v.volume_actions = 0x2;
    v.volume_dir_flush_status = 0;
    v.fm_state_prev = 5;
    v.fm_flags_prev = 0x100000;
    v.fsrc_fm_mgr_generation = 31;
    v.fsrc_mode = 32;
    v.fsrc_flags = 33;
    v.recon_sm_mgr_generation = 34;
    v.recon_sm_options = 0x35;
    v.hard_quota = 36;
    v.soft_quota = 37;
    v.fm_mgr_id = 0x38;
    v.volume_layout_type = 4;
    // Clears the whole layout, not just the raid0 part, because the 0xa5 fill would otherwise
    // remain in its unused bytes, which the golden record expects as zero.
    memset(&v.volume_default_layout, 0, sizeof(v.volume_default_layout));
    v.volume_default_layout.type = ORV_AGG_TYPE_RAID0;
    v.volume_default_layout.hdr.raid0.num_comps = 8;
    v.volume_default_layout.hdr.raid0.stripe_unit = 65536;
    v.online_time = {40, 41};
    v.offline_time = {42, 43};
    v.fsrc_started = 44;
    v.fsrc_complete = 45;
    v.recon_started = 46;
    v.recon_complete = 47;
    v.parent_obj_id = {0x48, 0x49, 0x4a};
    v.parent_create_time = {50, 51};
    v.desired_hard_quota = 52;
    v.desired_soft_quota = 53;
    v.userquota_flags = 1;
    v.userquota_state = 3;
    v.userquota_mod_db_serial = {54, 55};
    v.data_generation_created = 56;
    v.volume_recovery_priority = 57;
    v.last_online_time = {58, 59};
    v.volume_dynamic_flags = 0x80;
    v.volume_max_overlapping_zombies = 60;
    v.volume_zombie_recon_total = 61;
    v.volume_max_failures_files = 62;
    v.volume_dir_replicas = 63;
    v.cur_serial = {64, 65};
    v.volstate_eval_next_state = 3;
    v.volstate_eval_next_actions = 0;
    v.volume_brick_count_uncertain = 66;
    v.volume_brick_count_needs_repair = 67;
    v.volume_brick_count_mia_timer = 68;
    v.volume_brick_count_online = 69;
    v.volume_brick_count_other = 70;
    v.volume_brick_count_unavailable_any = 71;
    v.volume_display_down_osds = 72;
    // Count first, then pointer. The record borrows both arrays, so they must live as long as it
    // is used; a null pointer goes with a count of 0.
    v.volume_df_export_set.vdes_exports = {nrules, rules};
    v.volume_realm_netconfig.nc_sets = {nsets, sets};
    return v;
}

// The mask is parsed as an address, so it carries a port too, 0 here. Routers and ranges are
// borrowed from the caller like the arrays of volume(), and copies of the entry share them.
inline orv_realm_netconfig_one_t entry(const char *net, const char *mask, orv_net_addr_t *routers,
                                       orv_rpc_arrdim_t nrouters, orv_net_addr_range_t *ranges,
                                       orv_rpc_arrdim_t nranges)
{
    orv_realm_netconfig_one_t e = {};
    e.nco_subnet = subnet(net);
    e.nco_netmask = addr(mask);
    e.nco_routers = {nrouters, routers};
    e.nco_ranges = {nranges, ranges};
    return e;
}

}  // namespace orv_vol_test
