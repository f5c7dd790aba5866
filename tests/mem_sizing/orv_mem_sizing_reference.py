#!/usr/bin/env python3
"""An independent reference for the memory-sizing computation: the rules
written out again over Python's unbounded integers, for one realistic
realm (64 GiB machine, 4 KiB granule, balanced client mode). Prints the
input and expected tables that orv_mem_sizing_test.cc holds."""

GiB, MiB = 1 << 30, 1 << 20
info = dict(
    realm_mem_sizing=1, mem_sizing_fraction_denominator=10000,
    mem_sizing_system_overhead=2 * GiB + 12345, mem_sizing_kmem_size_fraction=2500,
    orv_mgr_dp_prealloc_overhead=300 * MiB + 7, orv_mgr_dp_fraction_balanced=4000, orv_mgr_dp_fraction_favor_df=2000,
    orv_mgr_dp_overhead_fixed=64 * MiB, orv_mgr_dp_overhead_fraction=100,
    orv_mgr_dp_default_trace_buffer_min=8 * MiB, orv_mgr_dp_default_trace_buffer_max=256 * MiB,
    orv_mgr_dp_default_trace_buffer_fraction=50, orv_mgr_dp_obj_caches_fm_sm_fraction=3000,
    orv_mgr_dp_mgr_reply_cache_op_fl_init=512, orv_mgr_dp_mgr_reply_cache_op_fl_max=8192,
    orv_mgr_dp_fraction_mgr_cap_cache_balanced=500, orv_mgr_dp_fraction_mgr_cap_cache_favor_df=400,
    orv_mgr_dp_fraction_fm_cb_balanced=1500, orv_mgr_dp_fraction_fm_cb_favor_df=1000,
    orv_mgr_dp_fraction_fm_dir_cache_balanced=2000, orv_mgr_dp_fraction_fm_dir_cache_favor_df=1800,
    orv_mgr_dp_fraction_obj_caches_balanced=5000, orv_mgr_dp_fraction_obj_caches_favor_df=6000,
    fm_dir_cache_dir_slab_fraction=7000, fm_dir_cache_dir_extra_fraction=300, fm_dir_cache_ent_slab_fraction=6500,
    fm_dir_cache_ent_extra_fraction=200, fm_dir_cache_ents_per_bucket_fraction=0,
    fm_reply_cache_mem_limit=64 * MiB, fm_reply_cache_reply_size_max=65536, fm_request_freelist_init=256,
    fm_request_freelist_max=4096, fm_request_queue_freelist_init=64, fm_request_queue_freelist_max=1024,
    avg_ents_per_dir=24, gen_cache_mem_default_kernel=16 * MiB, gen_cache_mem_default_orv_mgr_dp=32 * MiB,
    gen_cache_mem_default_orv_mgr_rm=8 * MiB, gen_cache_mem_default_user=4 * MiB, fm_volume_cache_mem=24 * MiB,
    fm_ogroup_cache_mem=12 * MiB, fm_ogroup_ents_per_bucket_fraction=20000, fm_attrcache_ent_avg_size_dyn=0,
    fm_attrcache_ent_avg_size_malloc=1100, fm_attrcache_ent_avg_size_slab=1024,
    fm_attrcache_ents_per_bucket_fraction=30000, sm_obj_cache_comp_size_malloc=96,
    sm_obj_cache_ent_broadcast_size_dyn=0, sm_obj_cache_ent_broadcast_size_malloc=400,
    sm_obj_cache_ent_broadcast_size_slab=384, sm_obj_cache_ent_broadcast_comps_default=8,
    sm_obj_cache_ent_avg_size_dyn=200, sm_obj_cache_ent_avg_size_malloc=700, sm_obj_cache_ent_avg_size_slab=640,
    sm_obj_cache_ents_per_bucket_fraction=0, fm_attrcache_ent_slab_fraction=8000,
    fm_attrcache_ent_extra_fraction=500, sm_obj_cache_ent_slab_fraction=7500, sm_obj_cache_ent_extra_fraction=400,
    user_freelist_overhead=48 * MiB, mc_heartbeat_trace_buffer_size=MiB, kernel_freelist_overhead=256 * MiB,
    other_process_overhead=GiB, kernel_fixed_overhead=128 * MiB, kernel_malloc_overhead_fixed=3 * MiB + 1,
    kernel_malloc_overhead_fraction=150, gw_dirent_entries_per_mb_balanced=90, gw_dirent_entries_per_mb_favor_df=60,
    gw_dirent_dirs_per_mb=40, gw_dirent_entries_freelist_init_fraction=1000,
    gw_dirent_entries_freelist_max_fraction=12000, gw_dirent_cache_hash_vhash_mem_fraction_balanced=200,
    gw_dirent_cache_hash_vhash_mem_fraction_favor_df=100, gw_dirent_name_mem_fraction_balanced=300,
    gw_dirent_name_mem_fraction_favor_df=150, gw_desiredvnodes_factor=4, gw_minvnodes_factor=2,
    gw_orvnode_memory_minimum=64 * MiB, gw_orvnode_memory_fraction_balanced=600,
    gw_orvnode_memory_fraction_favor_df=300, gw_orvnode_freelist_init_fraction_balanced=1000,
    gw_orvnode_freelist_init_fraction_favor_df=500, gw_orvnode_freelist_max_fraction_balanced=10000,
    gw_orvnode_freelist_max_fraction_favor_df=9000, gw_map_hint_fraction_balanced=2500,
    gw_map_hint_fraction_favor_df=1000, gw_map_hint_freelist_init_fraction_balanced=500,
    gw_map_hint_freelist_init_fraction_favor_df=250, gw_map_hint_freelist_max_fraction_balanced=10000,
    gw_map_hint_freelist_max_fraction_favor_df=5000, gw_cap_rcap_wcap_evict_proportion=3,
    gw_cap_cache_memory_minimum=16 * MiB, gw_cap_cache_fraction_balanced=100, gw_cap_cache_fraction_favor_df=50,
    gw_perm_cache_memory_fraction_balanced=20, gw_perm_cache_memory_fraction_favor_df=10,
    gw_perm_cache_memory_minimum_balanced=4 * MiB, gw_perm_cache_memory_minimum_favor_df=2 * MiB,
    gw_perm_cache_memory_maximum_balanced=64 * MiB, gw_perm_cache_memory_maximum_favor_df=0,
    gw_ace_cache_memory_fraction_balanced=30, gw_ace_cache_memory_fraction_favor_df=15,
    gw_ace_cache_memory_minimum_balanced=8 * MiB, gw_ace_cache_memory_minimum_favor_df=4 * MiB,
    gw_ace_cache_memory_maximum_balanced=0, gw_ace_cache_memory_maximum_favor_df=0,
    gw_ace_cache_freelist_slab_fraction=6000, gw_ace_cache_freelist_extra_fraction=1500,
)
P, U, K = 64 * GiB + 5, 4096, 0


def reference(i, P, U, K):
    D = i["mem_sizing_fraction_denominator"] or 1
    sel = lambda n: i[n + "_balanced"]
    up = lambda x: -(-x // U) * U
    fr = lambda x, f: x * f // D
    o = {"realm_mem_sizing": i["realm_mem_sizing"], "mem_sizing_fraction_denominator": D, "physmem": P}
    avail = max(P - i["mem_sizing_system_overhead"], 0)
    o["physmem_avail"] = avail
    o["mem_sizing_system_overhead"] = up(i["mem_sizing_system_overhead"])
    kmem = fr(i["mem_sizing_kmem_size_fraction"], avail)
    o["mem_sizing_kmem_size"], o["mem_sizing_kmem_size_mb"] = kmem, kmem >> 20
    ko = up(i["kernel_malloc_overhead_fixed"])
    if ko < kmem:
        ko += up(fr(kmem - ko, i["kernel_malloc_overhead_fraction"]))
    o["mem_sizing_kmem_overhead"], o["mem_sizing_kmem_avail"] = ko, max(kmem - ko, 0)
    fp = K or max(up(fr(sel("orv_mgr_dp_fraction"), avail)) - up(i["orv_mgr_dp_prealloc_overhead"]), 0)
    o["orv_mgr_dp_footprint"] = fp
    tb = max(fr(fp, i["orv_mgr_dp_default_trace_buffer_fraction"]), i["orv_mgr_dp_default_trace_buffer_min"])
    tb = min(tb, i["orv_mgr_dp_default_trace_buffer_max"])
    o["orv_mgr_dp_default_trace_buffer_size"] = tb
    o["orv_mgr_dp_overhead_general"] = fr(K, i["orv_mgr_dp_overhead_fraction"]) + i["orv_mgr_dp_overhead_fixed"]
    ov = o["orv_mgr_dp_overhead_general"] + sum(i[n] for n in ("fm_volume_cache_mem", "fm_ogroup_cache_mem",
        "gen_cache_mem_default_orv_mgr_dp", "user_freelist_overhead", "mc_heartbeat_trace_buffer_size")) + tb
    o["orv_mgr_dp_overhead"], o["orv_mgr_dp_avail"] = ov, max(fp - ov, 0)
    for n in ("orv_mgr_dp_mgr_reply_cache_op_fl_init", "orv_mgr_dp_mgr_reply_cache_op_fl_max"):
        o[n] = i[n]
    for n in ("mgr_cap_cache", "fm_cb", "fm_dir_cache", "obj_caches"):
        o["orv_mgr_dp_" + n] = fr(sel("orv_mgr_dp_fraction_" + n), o["orv_mgr_dp_avail"])
    for n in ("orv_mgr_dp_obj_caches_fm_sm_fraction", "fm_dir_cache_dir_slab_fraction", "fm_dir_cache_dir_extra_fraction",
              "fm_dir_cache_ent_slab_fraction", "fm_dir_cache_ent_extra_fraction", "fm_reply_cache_mem_limit",
              "fm_reply_cache_reply_size_max", "fm_request_freelist_init", "fm_request_freelist_max",
              "fm_request_queue_freelist_init", "fm_request_queue_freelist_max", "avg_ents_per_dir",
              "gen_cache_mem_default_kernel", "gen_cache_mem_default_orv_mgr_dp", "gen_cache_mem_default_orv_mgr_rm",
              "gen_cache_mem_default_user", "fm_volume_cache_mem", "fm_ogroup_cache_mem", "user_freelist_overhead",
              "mc_heartbeat_trace_buffer_size", "kernel_freelist_overhead", "other_process_overhead",
              "kernel_fixed_overhead", "gw_desiredvnodes_factor", "gw_minvnodes_factor",
              "gw_cap_rcap_wcap_evict_proportion"):
        o[n] = i[n]
    for n in ("fm_dir_cache_ents_per_bucket_fraction", "fm_ogroup_ents_per_bucket_fraction",
              "fm_attrcache_ent_avg_size_dyn", "fm_attrcache_ent_avg_size_malloc", "fm_attrcache_ent_avg_size_slab",
              "fm_attrcache_ents_per_bucket_fraction", "sm_obj_cache_comp_size_malloc",
              "sm_obj_cache_ent_broadcast_size_dyn", "sm_obj_cache_ent_broadcast_size_malloc",
              "sm_obj_cache_ent_broadcast_size_slab", "sm_obj_cache_ent_broadcast_comps_default",
              "sm_obj_cache_ent_avg_size_dyn", "sm_obj_cache_ent_avg_size_malloc", "sm_obj_cache_ent_avg_size_slab",
              "sm_obj_cache_ents_per_bucket_fraction"):
        o[n] = i[n] or 1
    O = o["orv_mgr_dp_obj_caches"]
    A = o["orv_mgr_dp_obj_caches_fm_sm_fraction"] * o["fm_attrcache_ent_avg_size_malloc"]
    Q = o["sm_obj_cache_ent_avg_size_malloc"] * D + A
    g = 1 if O <= GiB else 1024
    o["orv_mgr_dp_fm_attrcache_mem"] = g * (-(-O // g) * A // Q)
    o["orv_mgr_dp_sm_obj_cache_mem"] = O - o["orv_mgr_dp_fm_attrcache_mem"]
    for side, src in (("fm_attrcache", "fm_attrcache"), ("sm_obj_cache", "sm_obj_cache")):
        for part in ("slab", "extra"):
            o["orv_mgr_dp_%s_ent_%s_fraction" % (side, part)] = i["%s_ent_%s_fraction" % (src, part)]
    w = min(max(2 * D * A // Q, 1), 2 * D - 1)
    o["orv_mgr_dp_obj_caches_fm_weight"], o["orv_mgr_dp_obj_caches_sm_weight"] = w, 2 * D - w
    pak = max(avail - fp - i["kernel_freelist_overhead"] - i["other_process_overhead"] - i["kernel_fixed_overhead"], 0)
    o["physmem_avail_kernel"], o["physmem_avail_kernel_mb"] = pak, pak >> 20
    mb = kmem >> 20
    o["gw_dirent_entries_max"] = max(sel("gw_dirent_entries_per_mb") * mb, 862910)
    o["gw_dirent_dirs_max"] = max(i["gw_dirent_dirs_per_mb"] * mb, 325000)
    o["gw_dirent_entries_freelist_init"] = fr(o["gw_dirent_entries_max"], i["gw_dirent_entries_freelist_init_fraction"])
    o["gw_dirent_entries_freelist_max"] = fr(o["gw_dirent_entries_max"], i["gw_dirent_entries_freelist_max_fraction"])
    o["gw_dirent_cache_hash_vhash_mem"] = max(fr(sel("gw_dirent_cache_hash_vhash_mem_fraction"), kmem), 10000000)
    o["gw_dirent_name_mem"] = up(max(fr(sel("gw_dirent_name_mem_fraction"), kmem), 9994240))
    o["gw_orvnode_sz"] = 776
    o["gw_orvnode_memory"] = max(fr(sel("gw_orvnode_memory_fraction"), pak), i["gw_orvnode_memory_minimum"])
    cnt = -(-o["gw_orvnode_memory"] // U) * (4040 // (776 + 8))
    o["gw_orvnode_count"] = cnt
    o["gw_orvnode_freelist_init"] = fr(cnt, sel("gw_orvnode_freelist_init_fraction"))
    o["gw_orvnode_freelist_max"] = fr(cnt, sel("gw_orvnode_freelist_max_fraction"))
    o["gw_map_hint_entries"] = fr(cnt, sel("gw_map_hint_fraction"))
    o["gw_map_hint_freelist_init"] = fr(o["gw_map_hint_entries"], sel("gw_map_hint_freelist_init_fraction"))
    o["gw_map_hint_freelist_max"] = fr(o["gw_map_hint_entries"], sel("gw_map_hint_freelist_max_fraction"))
    o["gw_cap_cache_memory"] = max(fr(sel("gw_cap_cache_fraction"), pak), i["gw_cap_cache_memory_minimum"])
    for c in ("perm", "ace"):
        v = max(fr(sel("gw_%s_cache_memory_fraction" % c), pak), sel("gw_%s_cache_memory_minimum" % c))
        cap = sel("gw_%s_cache_memory_maximum" % c)
        o["gw_%s_cache_memory" % c] = min(v, cap) if cap else v
    o["gw_ace_cache_memory_slab"] = fr(o["gw_ace_cache_memory"], i["gw_ace_cache_freelist_slab_fraction"])
    o["gw_ace_cache_memory_extra"] = fr(o["gw_ace_cache_memory"], i["gw_ace_cache_freelist_extra_fraction"])
    # The computation leaves these two at 0.
    o["kernel_malloc_overhead_fixed"] = o["kernel_malloc_overhead_fraction"] = 0
    assert all(0 <= v < 1 << 64 for v in o.values())
    return o


if __name__ == "__main__":
    print("/* input */")
    for k, v in info.items():
        print("    in.%s = %dull;" % (k, v))
    print("/* expected */")
    for k, v in reference(info, P, U, K).items():
        if k != "realm_mem_sizing":
            print("        {\"%s\", &orv_mem_sizing_effective_t::%s, %dull}," % (k, k, v))
