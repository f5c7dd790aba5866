/* The sizing presets are tables of the realm's defaults; the log-sizing
 * reduction picks one of four columns. */
#include "mgr/common/orv_mgr_sizing.h"

#include <stddef.h>
#include <string.h>

namespace {

/* One row of log maxima: small balanced, small favor, balanced, favor. */
struct row_t {
    // The index into v is the col value that orv_log_sizing_compute works out, so the order of
    // these four values, the order of the record's members and that formula have to change
    // together.
    orv_uint64_t v[4];
};

/* The eleven rows in record order. */
typedef row_t rows_t[11];

// Row i has to mean the same maximum in ROW_AT, in the preset tables and in the maxima array of
// orv_log_sizing_compute. The rows carry no names, so a row moved in one place alone still
// compiles and puts limits on the wrong log.
constexpr int ROWS = 11;

/* Where each row of four maxima starts in the record (its four values are
 * consecutive u64 members). */
const size_t ROW_AT[ROWS] = {
    offsetof(orv_rm_realm_log_sizing_info_t, fm_cb_cli_log_ent_max_small_balanced),
    offsetof(orv_rm_realm_log_sizing_info_t, fm_metalog_log_items_max_small_balanced),
    offsetof(orv_rm_realm_log_sizing_info_t, fm_op_log_items_max_small_balanced),
    offsetof(orv_rm_realm_log_sizing_info_t, fm_reply_cache_log_items_max_small_balanced),
    offsetof(orv_rm_realm_log_sizing_info_t, lm_clientid_log_ent_max_small_balanced),
    offsetof(orv_rm_realm_log_sizing_info_t, lm_dirty_shutdown_log_ent_max_small_balanced),
    offsetof(orv_rm_realm_log_sizing_info_t, sm_bg_scrubber_log_ent_max_small_balanced),
    offsetof(orv_rm_realm_log_sizing_info_t, sm_cap_log_ent_max_small_balanced),
    offsetof(orv_rm_realm_log_sizing_info_t, sm_obj_repair_log_ent_max_small_balanced),
    offsetof(orv_rm_realm_log_sizing_info_t, sm_op_log_ent_max_small_balanced),
    offsetof(orv_rm_realm_log_sizing_info_t, sm_quota_log_ent_max_small_balanced),
};
// 24 bytes is three u64 members, so the favor value is the fourth of its row and a 32-byte copy
// from the row's start ends exactly on it. The assertion covers the quota row; the other rows
// depend on the same member order.
static_assert(offsetof(orv_rm_realm_log_sizing_info_t, sm_quota_log_ent_max_favor_df) ==
              offsetof(orv_rm_realm_log_sizing_info_t, sm_quota_log_ent_max_small_balanced) + 24);

// Writes a whole log-sizing record. The presets differ in the id, the brick minimum and the rows;
// the fraction, the reserve bounds and the entry size below are common to them, so a change there
// reaches all three.
void set_log_preset(orv_rm_realm_log_sizing_info_t *r, orv_rm_realm_log_sizing_t id, orv_uint64_t min_brick_mb,
                    const rows_t &rows)
{
    // Clearing comes first, because it would wipe anything assigned before it. Members not named
    // below are left 0.
    memset(r, 0, sizeof(*r));
    r->realm_log_sizing = id;
    r->realm_clientmode_current = 0;
    // Fractions in the record are parts of this denominator: the repair-log fraction of 1666
    // stands for 0.001666, or about 0.17 percent.
    r->log_sizing_fraction_denominator = 1000000;
    r->min_brick_memory_mb_for_sgs = min_brick_mb;
    r->fm_reply_cache_txn_log_entry_size = 1024;
    r->sm_obj_repair_log_ent_reserved_fraction = 1666;
    // This floor decides the reserve for the smaller tables. A repair-log maximum of 40000 gives
    // 40000 * 1666 / 1000000 = 66, and 120000 gives 199, both raised to 200; 480000 gives 799,
    // which stands.
    r->sm_obj_repair_log_ent_reserved_minimum = 200;
    // 0 means no upper bound, as orv_log_sizing_compute tests for it before capping.
    r->sm_obj_repair_log_ent_reserved_maximum = 0;
    for (int i = 0; i < ROWS; i++) {
        // Copies 32 bytes, one row over four neighbouring members. The cast to char * makes ROW_AT
        // count in bytes rather than in whole records.
        memcpy((char *)r + ROW_AT[i], rows[i].v, sizeof(rows[i].v));
    }
}

/* The two small columns are the same in every preset. */
const rows_t LOG_4G = {
    {{5000, 12050, 5000, 12050}}, {{7500, 7500, 75000, 75000}}, {{7500, 7500, 75000, 75000}},
    {{964, 964, 9638, 9638}},     {{1024, 1024, 1024, 1024}},   {{2, 2, 2, 2}},
    {{2, 2, 2, 2}},               {{10000, 10000, 110000, 240000}}, {{4000, 4000, 40000, 40000}},
    {{200, 200, 2000, 2000}},     {{1300, 1300, 9650, 9650}},
};
// Against LOG_4G, the two larger columns grow fourfold for the metalog, op and reply-cache rows
// (9638 becomes 38552) and threefold for the repair log. The capability row goes to 500000 in
// both, so its balanced and favor values no longer differ.
const rows_t LOG_12G = {
    {{5000, 12050, 5000, 12050}}, {{7500, 7500, 300000, 300000}}, {{7500, 7500, 300000, 300000}},
    {{964, 964, 38552, 38552}},   {{1024, 1024, 1024, 1024}},     {{2, 2, 2, 2}},
    {{2, 2, 2, 2}},               {{10000, 10000, 500000, 500000}}, {{4000, 4000, 120000, 120000}},
    {{200, 200, 8000, 8000}},     {{1300, 1300, 9650, 9650}},
};
// The rows that grew in LOG_12G are four times larger again here, such as 38552 to 154208 and
// 120000 to 480000. The client callback, client id, dirty shutdown, scrubber and quota rows are
// the same in all three tables.
const rows_t LOG_DA1 = {
    {{5000, 12050, 5000, 12050}}, {{7500, 7500, 1200000, 1200000}}, {{7500, 7500, 1200000, 1200000}},
    {{964, 964, 154208, 154208}}, {{1024, 1024, 1024, 1024}},       {{2, 2, 2, 2}},
    {{2, 2, 2, 2}},               {{10000, 10000, 2000000, 2000000}}, {{4000, 4000, 480000, 480000}},
    {{200, 200, 32000, 32000}},   {{1300, 1300, 9650, 9650}},
};

}  // namespace

// The id stored here is carried unchanged into the effective record by orv_log_sizing_compute, so
// ids 1, 2 and 3 have to stay distinct for a reader to tell the presets apart.
void orv_rm_realm_log_sizing_info_set_4g(orv_rm_realm_log_sizing_info_t *r) { set_log_preset(r, 1, 0, LOG_4G); }
void orv_rm_realm_log_sizing_info_set_12g(orv_rm_realm_log_sizing_info_t *r) { set_log_preset(r, 2, 4097, LOG_12G); }
void orv_rm_realm_log_sizing_info_set_da1(orv_rm_realm_log_sizing_info_t *r) { set_log_preset(r, 3, 49153, LOG_DA1); }

// Reduces the four-column record to one value per log. The result depends on the arguments alone,
// and out is cleared before info is read, so the two must not overlap.
void orv_log_sizing_compute(const orv_rm_realm_log_sizing_info_t *info, orv_bool_t small,
                            orv_rm_clientmode_t clientmode, orv_rm_realm_log_sizing_effective_t *out)
{
    memset(out, 0, sizeof(*out));
    out->realm_log_sizing = info->realm_log_sizing;
    // The mode comes from the argument, not from info's realm_clientmode_current, which the
    // presets leave at 0.
    out->realm_clientmode = clientmode;
    out->min_brick_memory_mb_for_sgs = info->min_brick_memory_mb_for_sgs;
    out->fm_reply_cache_txn_log_entry_size = info->fm_reply_cache_txn_log_entry_size;
    // The size picks the pair and the mode picks within it: small with mode 1 gives 0, small with
    // another mode 1, not small with mode 1 gives 2, and not small with mode 0 gives 3.
    int col = (small ? 0 : 2) + (clientmode == 1 ? 0 : 1);
    // Destinations in the order of ROW_AT. They are all u64 pointers, so the compiler cannot
    // notice two entries swapped.
    orv_uint64_t *maxima[ROWS] = {
        &out->fm_cb_cli_log_ent_max,      &out->fm_metalog_log_items_max,      &out->fm_op_log_items_max,
        &out->fm_reply_cache_log_items_max, &out->lm_clientid_log_ent_max,     &out->lm_dirty_shutdown_log_ent_max,
        &out->sm_bg_scrubber_log_ent_max, &out->sm_cap_log_ent_max,            &out->sm_obj_repair_log_ent_max,
        &out->sm_op_log_ent_max,          &out->sm_quota_log_ent_max,
    };
    // Reads one u64 at the row's start plus col * 8 bytes; column 3 is thus read 24 bytes in, at
    // the favor member.
    for (int i = 0; i < ROWS; i++)
        memcpy(maxima[i], (const char *)info + ROW_AT[i] + col * sizeof(orv_uint64_t), sizeof(orv_uint64_t));
    // Keeps the division below from dividing by zero. With 1 in its place the fraction acts as a
    // plain multiplier.
    orv_uint64_t d = info->log_sizing_fraction_denominator != 0 ? info->log_sizing_fraction_denominator : 1;
    /* The product may pass 64 bits: it is taken whole, and a quotient
     * past them is the most a value holds. */
    unsigned __int128 q =
        (unsigned __int128)info->sm_obj_repair_log_ent_reserved_fraction * out->sm_obj_repair_log_ent_max / d;
    // The quotient can pass 64 bits only when the fraction is larger than the denominator;
    // otherwise it is at most the chosen maximum. Without this test the cast would keep the low 64
    // bits and could turn a huge reserve into a tiny one.
    orv_uint64_t reserved = q > ~orv_uint64_t{0} ? ~orv_uint64_t{0} : (orv_uint64_t)q;
    // The minimum is applied before the maximum, so the maximum wins if they conflict: a minimum
    // of 200 with a maximum of 100 gives 100.
    if (reserved < info->sm_obj_repair_log_ent_reserved_minimum)
        reserved = info->sm_obj_repair_log_ent_reserved_minimum;
    if (info->sm_obj_repair_log_ent_reserved_maximum != 0 && reserved > info->sm_obj_repair_log_ent_reserved_maximum)
        reserved = info->sm_obj_repair_log_ent_reserved_maximum;
    out->sm_obj_repair_log_ent_reserved = reserved;
}

// Fills the memory-sizing record with fixed values and computes nothing from the machine. Many
// settings come in pairs, one for the balanced client mode and one for favor_df, and both are
// stored whatever the mode.
void orv_rm_realm_mem_sizing_info_set_standard(orv_rm_realm_mem_sizing_info_t *r)
{
    memset(r, 0, sizeof(*r));
    r->realm_mem_sizing = 1;
    r->realm_clientmode_current = 0;
    // The fraction members are written for this denominator: 442600 below is 0.4426. Changing it
    // alone would rescale them all.
    r->mem_sizing_fraction_denominator = 1000000;
    r->mem_sizing_system_overhead = 268435456;
    r->mem_sizing_kmem_size_fraction = 442600;
    r->orv_mgr_dp_prealloc_overhead = 10485760;
    r->orv_mgr_dp_fraction_balanced = 414000;
    r->orv_mgr_dp_fraction_favor_df = 647000;
    r->orv_mgr_dp_overhead_fixed = 398458880;
    r->orv_mgr_dp_overhead_fraction = 20000;
    r->orv_mgr_dp_default_trace_buffer_min = 26214400;
    r->orv_mgr_dp_default_trace_buffer_max = 52428800;
    r->orv_mgr_dp_default_trace_buffer_fraction = 2500;
    r->orv_mgr_dp_obj_caches_fm_sm_fraction = 1000000;
    r->orv_mgr_dp_mgr_reply_cache_op_fl_init = 64;
    r->orv_mgr_dp_mgr_reply_cache_op_fl_max = 128;
    r->orv_mgr_dp_fraction_mgr_cap_cache_balanced = 1000;
    r->orv_mgr_dp_fraction_mgr_cap_cache_favor_df = 1000;
    // With the 1000 of the balanced capability cache, the balanced shares 148000, 88100 and 762900
    // add up to 1000000, the whole denominator. Changing one of them alone breaks that total.
    r->orv_mgr_dp_fraction_fm_cb_balanced = 148000;
    r->orv_mgr_dp_fraction_fm_cb_favor_df = 84000;
    r->orv_mgr_dp_fraction_fm_dir_cache_balanced = 88100;
    r->orv_mgr_dp_fraction_fm_dir_cache_favor_df = 232100;
    r->orv_mgr_dp_fraction_obj_caches_balanced = 762900;
    r->orv_mgr_dp_fraction_obj_caches_favor_df = 682901;
    r->fm_dir_cache_dir_slab_fraction = 150000;
    r->fm_dir_cache_dir_extra_fraction = 0;
    r->fm_dir_cache_ent_slab_fraction = 350000;
    r->fm_dir_cache_ent_extra_fraction = 50000;
    // A fraction may exceed the denominator: 7000000 over 1000000 is 7 entries per bucket.
    r->fm_dir_cache_ents_per_bucket_fraction = 7000000;
    r->fm_reply_cache_mem_limit = 0;
    r->fm_reply_cache_reply_size_max = 3800;
    r->fm_request_freelist_init = 256;
    r->fm_request_freelist_max = 512;
    r->fm_request_queue_freelist_init = 25000;
    r->fm_request_queue_freelist_max = 25000;
    r->avg_ents_per_dir = 30;
    r->gen_cache_mem_default_kernel = 524288;
    r->gen_cache_mem_default_orv_mgr_dp = 1572864;
    r->gen_cache_mem_default_orv_mgr_rm = 524288;
    r->gen_cache_mem_default_user = 524288;
    r->fm_volume_cache_mem = 350688;
    r->fm_ogroup_cache_mem = 6361280;
    r->fm_ogroup_ents_per_bucket_fraction = 4000000;
    r->fm_attrcache_ent_avg_size_dyn = 688;
    r->fm_attrcache_ent_avg_size_malloc = 992;
    r->fm_attrcache_ent_avg_size_slab = 960;
    r->fm_attrcache_ents_per_bucket_fraction = 7000000;
    r->sm_obj_cache_comp_size_malloc = 128;
    r->sm_obj_cache_ent_broadcast_size_dyn = 4016;
    r->sm_obj_cache_ent_broadcast_size_malloc = 4256;
    r->sm_obj_cache_ent_broadcast_size_slab = 4256;
    r->sm_obj_cache_ent_broadcast_comps_default = 11;
    r->sm_obj_cache_ent_avg_size_dyn = 1952;
    r->sm_obj_cache_ent_avg_size_malloc = 2192;
    r->sm_obj_cache_ent_avg_size_slab = 2192;
    r->sm_obj_cache_ents_per_bucket_fraction = 7000000;
    r->fm_attrcache_ent_slab_fraction = 400000;
    r->fm_attrcache_ent_extra_fraction = 50000;
    r->sm_obj_cache_ent_slab_fraction = 380000;
    r->sm_obj_cache_ent_extra_fraction = 50000;
    r->user_freelist_overhead = 16751768;
    // orv_mgr_trace_mc_init reads this one: 524288 is not 0 and fits 32 bits, so trace buffer 4 is
    // set up with just that many bytes.
    r->mc_heartbeat_trace_buffer_size = 524288;
    r->kernel_freelist_overhead = 0;
    r->other_process_overhead = 703594496;
    r->kernel_fixed_overhead = 68157440;
    r->kernel_malloc_overhead_fixed = 2040109465;
    r->kernel_malloc_overhead_fraction = 100;
    // The favor_df value is a tenth of the balanced one, 182 against 1820. The hash memory
    // fractions further down, 26020 and 2602, keep the same ratio.
    r->gw_dirent_entries_per_mb_balanced = 1820;
    r->gw_dirent_entries_per_mb_favor_df = 182;
    r->gw_dirent_dirs_per_mb = 70;
    r->gw_dirent_entries_freelist_init_fraction = 250000;
    r->gw_dirent_entries_freelist_max_fraction = 350000;
    r->gw_dirent_cache_hash_vhash_mem_fraction_balanced = 26020;
    r->gw_dirent_cache_hash_vhash_mem_fraction_favor_df = 2602;
    r->gw_dirent_name_mem_fraction_balanced = 4240;
    r->gw_dirent_name_mem_fraction_favor_df = 4240;
    r->gw_desiredvnodes_factor = 100;
    r->gw_minvnodes_factor = 96;
    r->gw_orvnode_memory_minimum = 1048576;
    r->gw_orvnode_memory_fraction_balanced = 169803;
    r->gw_orvnode_memory_fraction_favor_df = 16879;
    // Assigning 0 repeats what the memset left; these lines list the setting without changing the
    // result.
    r->gw_orvnode_freelist_init_fraction_balanced = 0;
    r->gw_orvnode_freelist_init_fraction_favor_df = 0;
    r->gw_orvnode_freelist_max_fraction_balanced = 0;
    r->gw_orvnode_freelist_max_fraction_favor_df = 0;
    // Over the denominator this is 5.632 for balanced and 0.93 for favor_df.
    r->gw_map_hint_fraction_balanced = 5632000;
    r->gw_map_hint_fraction_favor_df = 930000;
    r->gw_map_hint_freelist_init_fraction_balanced = 1000000;
    r->gw_map_hint_freelist_init_fraction_favor_df = 50000;
    r->gw_map_hint_freelist_max_fraction_balanced = 1000000;
    r->gw_map_hint_freelist_max_fraction_favor_df = 50000;
    r->gw_cap_rcap_wcap_evict_proportion = 10;
    r->gw_cap_cache_memory_minimum = 8388608;
    r->gw_cap_cache_fraction_balanced = 0;
    r->gw_cap_cache_fraction_favor_df = 0;
    r->gw_perm_cache_memory_fraction_balanced = 0;
    r->gw_perm_cache_memory_fraction_favor_df = 0;
    // Of the fraction, minimum and maximum of this cache, only the minimums are not 0; the ace
    // cache values below follow the same pattern.
    r->gw_perm_cache_memory_minimum_balanced = 800000;
    r->gw_perm_cache_memory_minimum_favor_df = 80000;
    r->gw_perm_cache_memory_maximum_balanced = 0;
    r->gw_perm_cache_memory_maximum_favor_df = 0;
    r->gw_ace_cache_memory_fraction_balanced = 0;
    r->gw_ace_cache_memory_fraction_favor_df = 0;
    r->gw_ace_cache_memory_minimum_balanced = 2494976;
    r->gw_ace_cache_memory_minimum_favor_df = 190976;
    r->gw_ace_cache_memory_maximum_balanced = 0;
    r->gw_ace_cache_memory_maximum_favor_df = 0;
    r->gw_ace_cache_freelist_slab_fraction = 30000;
    r->gw_ace_cache_freelist_extra_fraction = 80000;
}
