/* Every record of the storage-node, brickset and shelf messages, of the
 * storage-manager, object-group, key, volume, snapshot, reconstruction and
 * realm-root messages, of the manager-control, realm-state, sizing,
 * backup, debug-hook, client-mode, blob, address-alias, status-monitor
 * and mount messages, of the quota, zombie, error-count and sweeper
 * messages and of the configuration-database messages, over random values
 * and shapes: each prefix of an encoding is refused with 2306 and nothing
 * allocated, the decoded value encodes to the same bytes and measures the
 * block it was given, and a duplicate frees everything it took. */
#include <memory>

#include "tests/rm/common/orv_rm_mgr_test_kit.h"
#include "tests/support/orv_test_codec_family.h"

namespace orv_rm_mgr_records_test {

using namespace orv_rm_test;

/* Random bytes and shapes; the memory the shapes point to lives as long
 * as the generator. */
struct shapes {
    // The state must not be zero, because shifting and xoring zero gives zero for ever. The fixed
    // seed makes each new generator repeat the same sequence, so a failing case comes back on the
    // next run.
    orv_uint64_t state = 0x9E3779B97F4A7C15ull;
    // Growing the vector moves the owning pointers but not the arrays they own, so data pointers
    // handed out earlier stay valid. Nothing is released before the generator goes, and records
    // must not be used after that.
    std::vector<std::unique_ptr<orv_uint64_t[]>> held;

    // One xorshift step over 64 bits. The result is taken from bits 16 to 47 of the state.
    orv_uint32_t next()
    {
        state ^= state << 13, state ^= state >> 7, state ^= state << 17;
        return (orv_uint32_t)(state >> 16);
    }
    void fill(void *p, size_t n)
    {
        for (size_t i = 0; i < n; i++)
            ((orv_uint8_t *)p)[i] = (orv_uint8_t)next();
    }
    // Returns n elements filled with random bytes. Pointers, counts and union codes inside them
    // are therefore garbage until the caller overwrites them. Use it directly just for elements in
    // which any bit pattern is a valid value.
    template <typename E>
    E *place(orv_rpc_arrdim_t n)
    {
        // Whole 64-bit words give the elements 8-byte alignment. The extra word covers the
        // remainder of the division and keeps the pointer non-null for n = 0: three elements of 12
        // bytes need 36, and 36 / 8 + 1 = 5 words hold 40.
        held.emplace_back(new orv_uint64_t[(n * sizeof(E)) / 8 + 1]);
        E *e = (E *)held.back().get();
        fill(e, n * sizeof(E));
        return e;
    }
    /* An array of elements whose bytes are all values, up to max of them. */
    template <typename A>
    void values(A &a, orv_rpc_arrdim_t max = 3)
    {
        // The range includes both ends, so with the default of 3 an array has 0 to 3 elements, and
        // empty arrays turn up regularly.
        a.size = next() % (max + 1);
        a.data = place<std::remove_pointer_t<decltype(a.data)>>(a.size);
    }
    /* Random elements, each then shaped by f. */
    template <typename A, typename F>
    void each(A &a, orv_rpc_arrdim_t max, F f)
    {
        // The elements must exist before f runs, since f repairs them in place. It has to set each
        // nested array and each union code that the encoder reads, or the encoder would follow a
        // random pointer or meet an invalid code.
        values(a, max);
        for (orv_rpc_arrdim_t i = 0; i < a.size; i++)
            f(a.data[i]);
    }
    // Narrows just the type to 0, 1 or 2. The address bytes keep their random contents, so the
    // encoding has to reproduce them as they are.
    void address(orv_net_addr_t &a) { a.type = next() % 3; }
    void aliases(orv_net_addr_config_a &a)
    {
        // An alias holds two typed values, the address and its subnet, and both codes need
        // narrowing. Here and in the helpers below, a discriminator left random would make the
        // encoder fail.
        values(a);
        for (orv_rpc_arrdim_t i = 0; i < a.size; i++)
            address(a.data[i].addr), a.data[i].subnet.type = next() % 3;
    }
    // The record's own storage is random on entry, so aliases replaces the count and pointer of
    // addr_aliases before anything reads them.
    void node(orv_rm_brick_info_t &b) { address(b.primary_addr), aliases(b.addr_aliases); }
    void nodes(orv_rm_brick_info_arr_a &a)
    {
        values(a);
        for (orv_rpc_arrdim_t i = 0; i < a.size; i++)
            node(a.data[i]);
    }
    // The addresses need their types narrowed, while the manager units are accepted with any bytes
    // and need no further shaping.
    void vsm(orv_rm_vsm_info_t &v)
    {
        each(v.addrs, 3, [&](orv_net_addr_t &a) { address(a); });
        values(v.mgr_units);
    }
    void vsms(orv_rm_vsm_info_arr_a &a) { each(a, 3, [&](orv_rm_vsm_info_t &v) { vsm(v); }); }
    /* Identities of kinds whose values are plain numbers. */
    void identity(orv_identity_t &id)
    {
        static const orv_identity_type_t kinds[] = {ORV_IDENTITY_TYPE_UID, ORV_IDENTITY_TYPE_GID,
                                                    ORV_IDENTITY_TYPE_ORV_UID, ORV_IDENTITY_TYPE_MGR_ID};
        // The rest of the identity stays random, which suits these four kinds because their values
        // hold no pointer or length.
        id.type = kinds[next() % 4];
    }
    void volume_create(orv_rm_volume_create_rpc_args_v1_t &r)
    {
        // The owner, the group and the identity in each access entry are separate unions, and one
        // left unshaped is enough to make the whole record unencodable. The layout code is drawn
        // from 0 to 7.
        identity(r.owner), identity(r.group);
        each(r.acl, 3, [&](orv_fs_ace_t &e) { identity(e.identity); });
        r.volume_default_layout.type = next() % 8;
    }
    void volume(orv_volume_info_t &v)
    {
        v.volume_default_layout.type = next() % 8;
        each(v.volume_df_export_set.vdes_exports, 2,
             [&](orv_volume_df_export_t &e) { e.vde_subnet.type = next() % 3; });
        // Arrays nest here: each set owns routers and ranges of its own. The limit of 2 at each
        // level keeps the encoding short, which matters because the prefix test decodes once for
        // every byte of it.
        each(v.volume_realm_netconfig.nc_sets, 2, [&](orv_realm_netconfig_one_t &n) {
            n.nco_subnet.type = next() % 3;
            address(n.nco_netmask);
            each(n.nco_routers, 2, [&](orv_net_addr_t &a) { address(a); });
            each(n.nco_ranges, 2, [&](orv_net_addr_range_t &r) { address(r.addr1), address(r.addr2); });
        });
    }
    void volumes(orv_volume_info_arr_a &a) { each(a, 2, [&](orv_volume_info_t &v) { volume(v); }); }
    // The limit is a parameter so that callers with nested lists can ask for fewer; states passes
    // 2 for both of its lists.
    void addresses(orv_net_addr_v2_a &a, orv_rpc_arrdim_t max = 3)
    {
        each(a, max, [&](orv_net_addr_t &x) { address(x); });
    }
    /* A quota entry or change: its key's identity and its e-mail bytes. */
    template <typename Q>
    void quota(Q &q)
    {
        identity(q.key.ident);
        // Lengths from 0 to 9 fall on both sides of 8, so byte strings that do not end on a word
        // boundary are covered as well.
        values(q.email_info, 9);
    }
    void ranges(orv_rm_addr_alias_range_arr_a &a)
    {
        // Each range carries four typed values: the two ends and two subnets. All four are
        // narrowed.
        each(a, 3, [&](orv_rm_addr_alias_range_t &r) {
            address(r.start_addr), address(r.end_addr);
            r.range_subnet.type = next() % 3, r.realm_subnet.type = next() % 3;
        });
    }
    void hook_data(orv_rm_debug_hook_bdata_u &d)
    {
        // Codes 0 to 2 are drawn, and code 1 is the one whose array needs a valid count and
        // pointer. The code must be fixed first, since it decides how the union's bytes are read.
        d.type = next() % 3;
        if (d.type == 1)
            values(d.u.bricks.serials);
    }
    void states(orv_mgr_state_arr_a &a)
    {
        // Each state has two independent address lists, so a heartbeat record, which shapes two
        // arrays of states, reaches three levels of variable data.
        each(a, 2, [&](orv_mgr_state_t &s) { addresses(s.net_addrs, 2), addresses(s.backup_addrs, 2); });
    }
    void managers(orv_mgr_id_and_addr_arr_v2_a &a)
    {
        // The first call leaves random counts and pointers in each manager's address list. The
        // loop replaces them before it walks that list, so the order of the two steps matters.
        values(a);
        for (orv_rpc_arrdim_t i = 0; i < a.size; i++) {
            values(a.data[i].addrs);
            for (orv_rpc_arrdim_t j = 0; j < a.data[i].addrs.size; j++)
                address(a.data[i].addrs.data[j]);
        }
    }
};

struct record_case {
    const orv_codec_desc_t *desc;
    void (*shape)(void *rec, shapes &g); /* variable members of a random record */
    // Null for records without variable data, and for those the round-trip test stops after
    // comparing encodings. A non-null dup needs a non-null free beside it, as the test calls both.
    orv_status_t (*dup)(const void *src, void **dest, size_t *size);
    // Releases what the record points to but not the record, whose storage stays with whoever
    // provided it.
    void (*free)(void *rec);
};

// The body sees the record as r and the generator as g. The lambdas capture nothing, so they
// convert to the plain function pointers of record_case. A body of several calls joined by commas
// must stand in parentheses, or the preprocessor takes each comma as the start of another
// argument.
#define VAR(T, body)                                                             \
    record_case{&T##_codec_desc, [](void *p, shapes &g) { T &r = *(T *)p; body; }, \
                orv_test_dup_of<T, T##_dup>, orv_test_free_of<T, T##_free>}
// With no shape the record is just random bytes, so this suits records in which any bytes encode.
// One that gains a union code or an array needs SHAPED or VAR instead.
#define FIXED(T) record_case{&T##_codec_desc, nullptr, nullptr, nullptr}
/* A fixed record whose identities need valid kinds. */
#define SHAPED(T, body) record_case{&T##_codec_desc, [](void *p, shapes &g) { T &r = *(T *)p; body; }, nullptr, nullptr}

const std::vector<record_case> &cases()
{
    // Built on the first call and kept, so the returned reference stays valid for both tests. One
    // generator runs through the whole list, so inserting or moving an entry changes the random
    // values of the entries behind it.
    static const std::vector<record_case> all = {
        FIXED(orv_rm_mgr_status_rpc_res_t),
        FIXED(orv_rm_brick_get_rpc_args_v1_t),
        FIXED(orv_rm_brick_jettison_rpc_args_v1_t),
        FIXED(orv_rm_brick_reinit_rpc_args_v1_t),
        FIXED(orv_rm_brick_list_per_chunk_fast_rpc_args_v1_t),
        FIXED(orv_rm_brick_request_poll_rpc_args_v1_t),
        FIXED(orv_rm_realm_set_desired_ure_mode_rpc_args_v1_t),
        FIXED(orv_rm_debug_brick_poll_result_set_rpc_args_v1_t),
        FIXED(orv_rm_brick_lookup_rpc_args_v1_t),
        FIXED(orv_rm_brick_activate_rpc_res_v1_t),
        FIXED(orv_rm_brickset_create_rpc_args_v1_t),
        FIXED(orv_rm_brickset_create_rpc_res_v1_t),
        FIXED(orv_rm_brickset_delete_rpc_args_v1_t),
        FIXED(orv_rm_brickset_get_rpc_args_v1_t),
        FIXED(orv_rm_brickset_get_rpc_res_v1_t),
        FIXED(orv_rm_brickset_list_per_chunk_fast_rpc_args_v1_t),
        FIXED(orv_rm_brickset_merge_rpc_args_v1_t),
        FIXED(orv_rm_brickset_update_rpc_args_v1_t),
        FIXED(orv_rm_shelf_get_rpc_args_v1_t),
        FIXED(orv_rm_shelf_list_per_chunk_fast_rpc_args_v1_t),
        FIXED(orv_rm_shelf_update_rpc_args_v1_t),
        FIXED(orv_rm_configdb_delete_rpc_res_v1_t),
        VAR(orv_rm_brick_get_rpc_res_v1_t, g.node(r.brick_info)),
        VAR(orv_rm_brick_update_rpc_args_v1_t, g.node(r.brick_info)),
        VAR(orv_rm_brick_list_per_chunk_fast_rpc_res_v1_t, g.nodes(r.bricks)),
        VAR(orv_rm_brick_lookup_rpc_res_v1_t, (g.address(r.addr1), g.managers(r.mgrs), g.address(r.addr2))),
        VAR(orv_rm_brick_activate_rpc_args_v1_t, g.values(r.dataserials)),
        VAR(orv_rm_brick_flags_update_rpc_args_v1_t, g.values(r.dataserials)),
        VAR(orv_rm_brick_grant_addr_rpc_args_v1_t, g.address(r.primary_addr)),
        VAR(orv_rm_brickset_list_per_chunk_fast_rpc_res_v1_t, g.values(r.brickset_infos)),
        VAR(orv_rm_shelf_list_per_chunk_fast_rpc_res_v1_t, g.values(r.shelf_infos)),
        VAR(orv_rm_shelf_get_rpc_res_v1_t, g.nodes(r.brick_infos)),
        VAR(orv_rm_configdb_delete_rpc_args_v1_t, g.values(r.entries)),
        VAR(orv_rm_configdb_get_rpc_res_v1_t, g.values(r.entries)),
        /* storage managers, object groups and keys */
        FIXED(orv_rm_vsm_create_rpc_args_v1_t),
        FIXED(orv_rm_vsm_create_rpc_res_v1_t),
        FIXED(orv_rm_vsm_delete_rpc_args_v1_t),
        FIXED(orv_rm_vsm_restart_rpc_args_v1_t),
        FIXED(orv_rm_vsmdb_get_rpc_args_v1_t),
        FIXED(orv_rm_vsmdb_get_ids_for_brick_rpc_args_v1_t),
        FIXED(orv_rm_vsm_list_per_chunk_fast_rpc_args_v1_t),
        FIXED(orv_rm_ogroup_info_get_rpc_args_v1_t),
        FIXED(orv_rm_ogroup_info_get_rpc_res_v1_t),
        FIXED(orv_rm_ogroup_info_list_per_chunk_fast_rpc_args_v1_t),
        VAR(orv_rm_vsmdb_get_rpc_res_v1_t, g.vsm(r.vsm_info)),
        VAR(orv_rm_vsmdb_get_ids_for_brick_rpc_res_v1_t, g.values(r.mgr_ids)),
        VAR(orv_rm_vsm_list_per_chunk_fast_rpc_res_v1_t, g.vsms(r.vsm_infos)),
        VAR(orv_rm_ogroup_info_list_per_chunk_fast_rpc_res_v1_t, g.values(r.ogroup_infos)),
        VAR(orv_rm_get_dev_keys_rpc_args_v1_t, g.values(r.dev_ids)),
        VAR(orv_rm_get_dev_keys_rpc_res_v1_t, (g.values(r.dev_keys), g.values(r.key_status))),
        VAR(orv_rm_get_ogrp_working_keys_rpc_args_v1_t, g.values(r.key_specs)),
        VAR(orv_rm_get_ogrp_working_keys_rpc_res_v1_t, (g.values(r.working_keys), g.values(r.key_status))),
        VAR(orv_rm_change_ogrp_working_keys_rpc_args_v1_t, g.values(r.key_specs)),
        VAR(orv_rm_change_ogrp_working_keys_rpc_res_v1_t, g.values(r.key_status)),
        /* volumes and volume paths */
        FIXED(orv_rm_volume_create_rpc_res_v1_t),
        FIXED(orv_rm_volume_delete_rpc_args_v1_t),
        FIXED(orv_rm_volume_get_rpc_args_v1_t),
        FIXED(orv_rm_volume_list_per_chunk_fast_rpc_args_v1_t),
        FIXED(orv_rm_volume_metalog_mark_missed_records_by_fm_rpc_args_v1_t),
        FIXED(orv_rm_volume_rename_rpc_args_v1_t),
        VAR(orv_rm_volume_create_rpc_args_v1_t, g.volume_create(r)),
        VAR(orv_rm_volume_get_rpc_res_v1_t, g.volume(r.info)),
        VAR(orv_rm_volume_list_per_chunk_fast_rpc_res_v1_t, g.volumes(r.volumes)),
        VAR(orv_rm_volume_update_rpc_args_v1_t, g.volume(r.info)),
        VAR(orv_rm_volume_update_multi_rpc_args_v1_t, g.values(r.updates)),
        VAR(orv_rm_volpath_get_rpc_res_v1_t, g.values(r.info.volume_path)),
        VAR(orv_rm_volpath_update_rpc_args_v1_t, g.values(r.info.volume_path)),
        /* snapshots, reconstruction and the realm root */
        FIXED(orv_rm_snapshot_delete_rpc_args_v1_t),
        FIXED(orv_rm_snapshot_get_clones_rpc_args_v1_t),
        FIXED(orv_rm_recon_abandon_rpc_args_v1_t),
        FIXED(orv_rm_fsrc_mark_rpc_args_v1_t),
        FIXED(orv_rm_fsrc_complete_rpc_args_v1_t),
        FIXED(orv_rm_rehome_realm_root_rpc_args_v1_t),
        VAR(orv_rm_snapshot_create_rpc_args_v1_t, g.values(r.vol_ids)),
        VAR(orv_rm_snapshot_create_rpc_res_v1_t, g.values(r.volumes)),
        VAR(orv_rm_snapshot_get_clones_rpc_res_v1_t, g.values(r.clones)),
        /* manager control */
        FIXED(orv_rm_add_rm_rpc_args_v1_t),
        FIXED(orv_rm_add_rm_rpc_res_v1_t),
        FIXED(orv_rm_drop_rm_rpc_args_v1_t),
        FIXED(orv_rm_control_drain_blade_rpc_args_v1_t),
        FIXED(orv_rm_control_move_backup_rpc_args_v1_t),
        FIXED(orv_rm_control_notify_log_state_change_rpc_args_v1_t),
        FIXED(orv_rm_control_obtain_mgr_id_rpc_args_v1_t),
        FIXED(orv_rm_control_obtain_mgr_id_rpc_res_v1_t),
        FIXED(orv_rm_control_set_mgr_flags_rpc_args_v1_t),
        FIXED(orv_rm_control_set_mgr_flags_rpc_res_v1_t),
        FIXED(orv_rm_control_system_stop_rpc_args_v1_t),
        FIXED(orv_rm_control_heartbeat_rpc_res_v1_t),
        FIXED(orv_rm_control_system_available_rpc_res_v1_t),
        VAR(orv_rm_control_heartbeat_rpc_args_v1_t, (g.states(r.active_data), g.states(r.backup_data))),
        VAR(orv_rm_control_system_available_rpc_args_v1_t, g.addresses(r.mc_addrs)),
        /* realm state, sizing, backups, debug hooks and the client mode */
        FIXED(orv_rm_realm_state_get_rpc_args_v1_t),
        FIXED(orv_rm_realm_state_get_rpc_res_v1_t),
        FIXED(orv_rm_realm_state_get_rpc_res_v2_t),
        FIXED(orv_rm_realm_state_set_rpc_args_v1_t),
        FIXED(orv_rm_serialgen_rpc_args_v1_t),
        FIXED(orv_rm_serialgen_rpc_res_v1_t),
        FIXED(orv_rm_realm_log_sizing_define_rpc_args_v1_t),
        FIXED(orv_rm_realm_log_sizing_get_rpc_args_v1_t),
        FIXED(orv_rm_realm_log_sizing_get_rpc_res_v1_t),
        FIXED(orv_rm_realm_mem_sizing_define_rpc_args_v1_t),
        FIXED(orv_rm_realm_mem_sizing_get_rpc_args_v1_t),
        FIXED(orv_rm_realm_mem_sizing_get_rpc_res_v1_t),
        FIXED(orv_rm_backup_dbs_rpc_args_v1_t),
        FIXED(orv_rm_debug_hook_rpc_args_v1_t),
        FIXED(orv_rm_debug_hook_rpc_res_v1_t),
        FIXED(orv_rm_debug_hook_rpc_res_v2_t),
        FIXED(orv_rm_clientmode_set_rpc_args_v1_t),
        VAR(orv_rm_debug_hook_rpc_args_v2_t, g.hook_data(r.bdata)),
        VAR(orv_rm_clientmode_set_rpc_res_v1_t, g.values(r.mgr_ids)),
        /* blobs, address aliases, status monitors and mounts */
        FIXED(orv_rm_blob_get_rpc_args_v1_t),
        FIXED(orv_rm_blob_delete_rpc_args_v1_t),
        FIXED(orv_rm_statd_state_get_rpc_args_v1_t),
        FIXED(orv_rm_statd_state_get_rpc_res_v1_t),
        FIXED(orv_rm_statd_state_set_rpc_args_v1_t),
        FIXED(orv_rm_statd_mon_set_rpc_res_v1_t),
        FIXED(orv_rm_statd_mon_list_per_chunk_fast_rpc_args_v1_t),
        VAR(orv_rm_blob_get_rpc_res_v1_t, g.values(r.value, 9)),
        VAR(orv_rm_blob_set_rpc_args_v1_t, g.values(r.value, 9)),
        VAR(orv_rm_addr_alias_get_rpc_res_v1_t, g.ranges(r.ranges)),
        VAR(orv_rm_addr_alias_set_rpc_args_v1_t, g.ranges(r.ranges)),
        VAR(orv_rm_statd_mon_set_rpc_args_v1_t, g.address(r.client_addr)),
        VAR(orv_rm_statd_mon_list_per_chunk_fast_rpc_res_v1_t,
            g.each(r.statd_mons, 3, [&](orv_rm_cli_status_info_t &c) { g.address(c.client_addr); })),
        VAR(orv_rm_mount_add_rpc_args_v1_t, (g.address(r.client_addr), g.values(r.mount_path, 9))),
        VAR(orv_rm_mount_del_rpc_args_v1_t, (g.address(r.client_addr), g.values(r.mount_path, 9))),
        VAR(orv_rm_mount_list_per_chunk_fast_rpc_args_v1_t, g.address(r.client_addr)),
        VAR(orv_rm_mount_list_per_chunk_fast_rpc_res_v1_t, g.each(r.mounts, 3, [&](orv_rm_mount_info_t &m) {
            // Both members need shaping: the address for its type code and the path for its count
            // and pointer. The commas here are harmless to the macro because they lie inside the
            // parentheses of g.each.
            g.address(m.client_addr), g.values(m.mount_path, 9);
        })),
        /* quotas, zombies, error counts and the sweeper */
        SHAPED(orv_rm_userquota_get_rpc_args_v1_t, g.identity(r.key.ident)),
        SHAPED(orv_rm_userquota_list_per_chunk_fast_rpc_args_v1_t,
               (g.identity(r.select_ident), g.identity(r.cursor.ident))),
        FIXED(orv_rm_userquota_report_log_lost_rpc_args_v1_t),
        FIXED(orv_rm_zombie_list_per_chunk_fast_rpc_args_v1_t),
        FIXED(orv_rm_datacc_get_error_counts_rpc_args_v1_t),
        FIXED(orv_rm_datacc_get_error_counts_rpc_res_v1_t),
        FIXED(orv_rm_datacc_set_error_counts_rpc_args_v1_t),
        FIXED(orv_rm_sweeper_kick_rpc_args_v1_t),
        VAR(orv_rm_userquota_get_rpc_res_v1_t, g.quota(r.info)),
        VAR(orv_rm_userquota_list_per_chunk_fast_rpc_res_v1_t,
            (g.each(r.infos, 3, [&](orv_userquota_info_t &q) { g.quota(q); }), g.identity(r.cursor.ident))),
        VAR(orv_rm_userquota_set_rpc_args_v1_t, g.each(r.sets, 3, [&](orv_userquota_set_one_t &q) { g.quota(q); })),
        VAR(orv_rm_zombie_action_set_rpc_args_v1_t, g.values(r.mgr_ids)),
        VAR(orv_rm_zombie_action_done_rpc_args_v1_t, g.values(r.mgr_ids)),
        VAR(orv_rm_zombie_list_per_chunk_fast_rpc_res_v1_t, g.values(r.zombies)),
    };
    return all;
}

// Fills rec with a random record and returns its encoding. The caller owns rec, while the arrays
// it points to belong to g, so rec must not be passed to a record's free.
bytes_t random_value(const record_case &c, shapes &g, std::vector<orv_uint64_t> &rec)
{
    // Words instead of bytes give the record 8-byte alignment, and the added word covers any
    // remainder: a record of 552 bytes gets 70 words, or 560 bytes.
    rec.assign(c.desc->mem_size / 8 + 1, 0);
    g.fill(rec.data(), c.desc->mem_size);
    // Shaping has to follow the fill, which would otherwise overwrite the counts, pointers and
    // codes with random bytes.
    if (c.shape != nullptr)
        c.shape(rec.data(), g);
    return encode(c.desc, rec.data());
}

TEST(RmMgrRecords, EveryPrefixOfAnEncodingIsShortData)
{
    // One generator serves all records, so the arrays of earlier rounds stay allocated until the
    // test ends.
    shapes g;
    pool_count count;
    for (const record_case &c : cases()) {
        SCOPED_TRACE(c.desc->name);
        // A shaped record varies in length or in its codes from round to round, so it gets six
        // tries. A fixed one has the same length each time, and one pass covers all its prefixes.
        for (int round = 0; round < (c.shape != nullptr ? 6 : 1); round++) {
            std::vector<orv_uint64_t> rec, out(c.desc->mem_size / 8 + 1);
            bytes_t b = random_value(c, g, rec);
            // Encoding comes before this point, so the count checked in the loop belongs to the
            // decoder.
            pool_count::reset();
            // Runs from the empty input to one byte short of the whole. Cuts thus fall inside
            // counts, inside array elements and between members.
            for (size_t len = 0; len < b.size(); len++) {
                /* An exact-size copy: a read past the prefix is caught. */
                std::unique_ptr<orv_uint8_t[]> in(new orv_uint8_t[len + 1]);
                memcpy(in.get(), b.data(), len);
                void *block = nullptr;
                size_t block_size = 0;
                ASSERT_EQ(orv_codec_decode(c.desc, in.get(), in.get() + len, out.data(), &block, &block_size, nullptr),
                          ORV_E_CODEC_SHORT_DATA)
                    << len << " of " << b.size() << " bytes";
                // The decoder has to notice the shortage before it takes its block. The failed
                // call is followed by no free here, so a block taken early would stay behind.
                ASSERT_EQ(pool_count::mallocs, 0u);
            }
        }
    }
}

// Follows each record through encode, decode and encode again, then through measuring, duplicating
// and freeing if it has variable data. The source record is used just for the first encoding; all
// later steps work on the decoded value.
TEST(RmMgrRecords, DecodedValuesEncodeAlikeAndDuplicatesFreeEverything)
{
    shapes g;
    pool_count count;
    for (const record_case &c : cases()) {
        SCOPED_TRACE(c.desc->name);
        // Twenty rounds give the random counts a chance to reach empty and full arrays in many
        // combinations. Without a shape just the plain bytes differ, and three rounds do.
        for (int round = 0; round < (c.shape != nullptr ? 20 : 3); round++) {
            std::vector<orv_uint64_t> rec, dec(c.desc->mem_size / 8 + 1, 0);
            bytes_t b = random_value(c, g, rec);
            void *block = nullptr;
            size_t block_size = 0, read = 0;
            ASSERT_EQ(orv_codec_decode(c.desc, b.data(), b.data() + b.size(), dec.data(), &block, &block_size, &read),
                      ORV_OK);
            // The decoder must consume the encoding to its last byte; a smaller count would mean
            // that trailing data was overlooked.
            EXPECT_EQ(read, b.size());
            // Encodings are compared instead of structs, because the decoded record points into
            // its own block and its padding need not match the source.
            EXPECT_EQ(encode(c.desc, dec.data()), b);
            if (c.dup == nullptr)
                continue;
            // Starts at 1 so that a record whose arrays are all empty shows whether the function
            // really stores its 0.
            size_t core = 1;
            ASSERT_EQ(c.desc->get_size_core(dec.data(), &core), ORV_OK);
            // The size measured from the decoded value must equal the block decoding took, because
            // a free that measured a different size would return the wrong amount to the pool.
            EXPECT_EQ(core, block_size);
            void *copy = nullptr;
            size_t size = 0;
            ASSERT_EQ(c.dup(dec.data(), &copy, &size), ORV_OK);
            EXPECT_EQ(size, block_size);
            EXPECT_EQ(encode(c.desc, copy), b);
            // The variable data goes first, while the copy can still be read to find it. After
            // that the copy's own storage is returned with the size and pool it came from.
            c.free(copy);
            orv_free(copy, c.desc->mem_size, ORV_MEM_POOL_ID__ORV_MAIN);
            // Gives back the block that decoding took. The record itself lives in the dec vector
            // and goes with it at the end of the round.
            c.free(dec.data());
            // By now both the duplicate and the decoded block have been returned, so the amounts
            // taken and given back must match; a mismatch prints both.
            EXPECT_TRUE(pool_count::balanced()) << pool_count::taken << " taken, " << pool_count::back << " back";
        }
    }
}

} // namespace orv_rm_mgr_records_test

/* The next source of a unity batch must not see this one's macros. */
#undef FIXED
#undef SHAPED
#undef VAR
