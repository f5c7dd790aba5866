/*
 * The memory-sizing computation (see orv_mem_sizing.h), in the order its
 * fields depend on each other.
 */
#include "mem_sizing/orv_mem_sizing.h"

#include <cstring>

#include "common/orv_common.h"

namespace {

// Turns a realm's sizing parameters and one machine's physical memory into a record of effective
// sizes, with integer arithmetic that forms products of sizes and fractions in 128 bits. Control
// runs straight down: available memory gives the kernel-memory size and the manager's footprint,
// the footprint gives the manager's caches, and what is left beside it gives the client's caches.
// Later steps read back output fields that earlier steps wrote, so the order of the blocks
// matters. No state is shared between calls; results leave through the output pointers.
constexpr orv_uint64_t MOST = ~orv_uint64_t{0};

// Clamps instead of casting, because a plain cast keeps the low 64 bits: a value of exactly 2^64
// would come out as 0.
orv_uint64_t held(unsigned __int128 v) { return v > MOST ? MOST : (orv_uint64_t)v; }

/* x * y / d (d not 0) with the product taken whole: a fraction over a fine
 * denominator passes 64 bits on a large machine, and a wrapped product
 * read as a small size. A quotient past 64 bits is the most a value
 * holds. */
orv_uint64_t mul_div(orv_uint64_t x, orv_uint64_t y, orv_uint64_t d)
{
    // With x = 2^40 and y = d = 2^30 the product is 2^70, which 64 bits cannot hold, yet the
    // quotient 2^40 comes out exact.
    return held((unsigned __int128)x * y / d);
}

} // namespace

void orv_mem_sizing_compute_fraction(orv_uint64_t denominator, orv_uint64_t x, orv_uint64_t y,
                                     orv_uint64_t *quotient_out, orv_uint64_t *remainder_out)
{
    const orv_uint64_t d = denominator != 0 ? denominator : 1;
    // The remainder is below d and so fits 64 bits; it stays exact even when the quotient is
    // clamped. For 7 * 5 over 4 the outputs are 8 and 3.
    const unsigned __int128 product = (unsigned __int128)x * y;
    *quotient_out = held(product / d);
    *remainder_out = (orv_uint64_t)(product % d);
}

void orv_mem_sizing_freelist_sizing_compute_from_mem(orv_uint64_t denominator, orv_uint64_t entry_size,
                                                     orv_uint64_t mem, orv_uint64_t init_fraction,
                                                     orv_uint64_t max_fraction, size_t *init_out, size_t *max_out)
{
    const orv_uint64_t d = denominator != 0 ? denominator : 1;
    const orv_uint64_t s = entry_size != 0 ? entry_size : 1;
    // Two truncating divisions, first to bytes and then to items: mem 1000, fraction 3 over 10 and
    // entries of 64 bytes give 300 / 64 = 4. A max_fraction of 5 adds 500 / 64 = 7, so the maximum
    // is 11.
    const orv_uint64_t init = mul_div(mem, init_fraction, d) / s;
    const orv_uint64_t more = mul_div(mem, max_fraction, d) / s;
    // Compares against the room left above init, since testing init + more directly would test a
    // sum that had already wrapped.
    const orv_uint64_t max = more > MOST - init ? MOST : init + more;
    *init_out = orv_uint64_trim_to_size(init);
    *max_out = orv_uint64_trim_to_size(max);
}

namespace {

// The operands are unsigned, so a plain a - b with a below b would wrap to a huge size; here 3
// less 5 is 0.
orv_uint64_t sub_floor(orv_uint64_t a, orv_uint64_t b) { return a > b ? a - b : 0; }
orv_uint64_t at_least(orv_uint64_t v, orv_uint64_t floor) { return v < floor ? floor : v; }

/* Orvnodes per page-sized block of the orvnode freelist. */
constexpr orv_uint64_t ORVNODE_SZ = 776;
// An orvnode is rounded up to 8 bytes and given 8 more: 776 is already a multiple of 8, so each
// takes 784, and 4040 / 784 leaves 5 whole ones. The assertion below stops the build if a changed
// size alters that count.
constexpr orv_uint64_t ORVNODES_PER_BLOCK = 4040 / (((ORVNODE_SZ + 7) & ~7ull) + 8);
static_assert(ORVNODES_PER_BLOCK == 5);

// Lower bounds for the client's directory-entry limits, two counts followed by two byte amounts,
// applied when the share computed from kernel memory comes out smaller.
constexpr orv_uint64_t DIRENT_ENTRIES_MIN = 862910;
constexpr orv_uint64_t DIRENT_DIRS_MIN = 325000;
constexpr orv_uint64_t DIRENT_VHASH_MEM_MIN = 10000000;
constexpr orv_uint64_t DIRENT_NAME_MEM_MIN = 9994240;
constexpr orv_uint64_t OBJ_CACHES_FINE_MAX = 1073741824; /* split to the byte up to 1 GiB */

} // namespace

void orv_mem_sizing_compute(const orv_rm_realm_mem_sizing_info_t *in, orv_uint64_t P, orv_uint64_t U,
                            orv_uint64_t K, orv_rm_clientmode_t mode, orv_mem_sizing_effective_t *out)
{
    const bool balanced = mode == ORV_MEM_SIZING_CLIENTMODE_BALANCED;
// These macros paste member names and rely on the locals balanced, in and out, so they work only
// inside this function and are undefined at its end.
#define SEL(f) (balanced ? in->f##_balanced : in->f##_favor_df)
#define COPY(f) (out->f = in->f)
#define COPY_NONZERO(f) (out->f = in->f != 0 ? in->f : 1)
    // The same non-zero denominator is used for each fraction below and stored in the output, so a
    // reader of the record divides by the value used here.
    const orv_uint64_t D = in->mem_sizing_fraction_denominator != 0 ? in->mem_sizing_fraction_denominator : 1;
    const orv_uint64_t unit = U != 0 ? U : 1;
    auto R = [unit](orv_uint64_t x) { return orv_uint64_roundup(x, unit); };
    auto F = [D](orv_uint64_t x, orv_uint64_t fraction) { return mul_div(x, fraction, D); };

    // in and out must not overlap: the output is cleared here, before most of the input has been
    // read.
    memset(out, 0, sizeof(*out));
    out->realm_mem_sizing = in->realm_mem_sizing;
    out->mem_sizing_fraction_denominator = D;
    out->physmem = P;

    // The exact overhead is subtracted, while the field reported on the next line is the rounded
    // one, so the two fields need not add up to physmem.
    out->physmem_avail = sub_floor(P, in->mem_sizing_system_overhead);
    out->mem_sizing_system_overhead = R(in->mem_sizing_system_overhead);
    const orv_uint64_t avail = out->physmem_avail;

    const orv_uint64_t kmem = F(in->mem_sizing_kmem_size_fraction, avail);
    out->mem_sizing_kmem_size = kmem;
    out->mem_sizing_kmem_size_mb = kmem >> 20;
    out->mem_sizing_kmem_overhead = R(in->kernel_malloc_overhead_fixed);
    // The fractional part applies to what the fixed part leaves. With unit 4096, a fixed overhead
    // of 5000 becomes 8192; for kmem 1000000 and a fraction of 1/10, 991808 / 10 = 99180 rounds up
    // to 102400, for 110592 in total. The test keeps the subtraction from wrapping; when it fails,
    // the available size below is 0.
    if (out->mem_sizing_kmem_overhead < kmem)
        out->mem_sizing_kmem_overhead += R(F(kmem - out->mem_sizing_kmem_overhead, in->kernel_malloc_overhead_fraction));
    out->mem_sizing_kmem_avail = sub_floor(kmem, out->mem_sizing_kmem_overhead);

    /* The manager process. */
    orv_uint64_t footprint = K;
    // Only a computed footprint is rounded and reduced by the preallocation overhead; an override
    // skips both.
    if (K == 0)
        footprint = sub_floor(R(F(SEL(orv_mgr_dp_fraction), avail)), R(in->orv_mgr_dp_prealloc_overhead));
    out->orv_mgr_dp_footprint = footprint;
    orv_uint64_t trace = F(footprint, in->orv_mgr_dp_default_trace_buffer_fraction);
    trace = at_least(trace, in->orv_mgr_dp_default_trace_buffer_min);
    // The maximum is applied after the minimum and so wins if they conflict. Unlike the capped
    // sizes further down, a maximum of 0 is taken literally and gives a buffer of 0.
    if (trace > in->orv_mgr_dp_default_trace_buffer_max)
        trace = in->orv_mgr_dp_default_trace_buffer_max;
    out->orv_mgr_dp_default_trace_buffer_size = trace;
    out->orv_mgr_dp_overhead_general = F(K, in->orv_mgr_dp_overhead_fraction) + in->orv_mgr_dp_overhead_fixed;
    out->orv_mgr_dp_overhead = out->orv_mgr_dp_overhead_general + in->fm_volume_cache_mem + in->fm_ogroup_cache_mem +
                               trace + in->gen_cache_mem_default_orv_mgr_dp + in->user_freelist_overhead +
                               in->mc_heartbeat_trace_buffer_size;
    out->orv_mgr_dp_avail = sub_floor(footprint, out->orv_mgr_dp_overhead);
    const orv_uint64_t dp_avail = out->orv_mgr_dp_avail;
    COPY(orv_mgr_dp_mgr_reply_cache_op_fl_init);
    COPY(orv_mgr_dp_mgr_reply_cache_op_fl_max);
    out->orv_mgr_dp_mgr_cap_cache = F(SEL(orv_mgr_dp_fraction_mgr_cap_cache), dp_avail);
    out->orv_mgr_dp_fm_cb = F(SEL(orv_mgr_dp_fraction_fm_cb), dp_avail);
    out->orv_mgr_dp_fm_dir_cache = F(SEL(orv_mgr_dp_fraction_fm_dir_cache), dp_avail);
    out->orv_mgr_dp_obj_caches = F(SEL(orv_mgr_dp_fraction_obj_caches), dp_avail);

    COPY(orv_mgr_dp_obj_caches_fm_sm_fraction);
    COPY(fm_dir_cache_dir_slab_fraction);
    COPY(fm_dir_cache_dir_extra_fraction);
    COPY(fm_dir_cache_ent_slab_fraction);
    COPY(fm_dir_cache_ent_extra_fraction);
    COPY_NONZERO(fm_dir_cache_ents_per_bucket_fraction);
    COPY(fm_reply_cache_mem_limit);
    COPY(fm_reply_cache_reply_size_max);
    COPY(fm_request_freelist_init);
    COPY(fm_request_freelist_max);
    COPY(fm_request_queue_freelist_init);
    COPY(fm_request_queue_freelist_max);
    COPY(avg_ents_per_dir);
    COPY(gen_cache_mem_default_kernel);
    COPY(gen_cache_mem_default_orv_mgr_dp);
    COPY(gen_cache_mem_default_orv_mgr_rm);
    COPY(gen_cache_mem_default_user);
    COPY(fm_volume_cache_mem);
    COPY(fm_ogroup_cache_mem);
    COPY_NONZERO(fm_ogroup_ents_per_bucket_fraction);
    COPY_NONZERO(fm_attrcache_ent_avg_size_dyn);
    // This value and sm_obj_cache_ent_avg_size_malloc feed the split below, so both must be copied
    // before it: the output was cleared, and a zero object size could leave the divisor Q at 0.
    COPY_NONZERO(fm_attrcache_ent_avg_size_malloc);
    COPY_NONZERO(fm_attrcache_ent_avg_size_slab);
    COPY_NONZERO(fm_attrcache_ents_per_bucket_fraction);
    COPY_NONZERO(sm_obj_cache_comp_size_malloc);
    COPY_NONZERO(sm_obj_cache_ent_broadcast_size_dyn);
    COPY_NONZERO(sm_obj_cache_ent_broadcast_size_malloc);
    COPY_NONZERO(sm_obj_cache_ent_broadcast_size_slab);
    COPY_NONZERO(sm_obj_cache_ent_broadcast_comps_default);
    COPY_NONZERO(sm_obj_cache_ent_avg_size_dyn);
    COPY_NONZERO(sm_obj_cache_ent_avg_size_malloc);
    COPY_NONZERO(sm_obj_cache_ent_avg_size_slab);
    COPY_NONZERO(sm_obj_cache_ents_per_bucket_fraction);

    /* The object caches split between the file manager's attribute cache
     * and the storage manager's object cache by entry size; above 1 GiB
     * in KiB granules. The shares' products are taken whole (A <= Q, so
     * the share is at most the granules' bytes). */
    const orv_uint64_t O = out->orv_mgr_dp_obj_caches;
    // A / Q is the attribute cache's share. With a fraction of 50 over D = 100 and entry sizes 200
    // and 300, A = 10000 and Q = 30000 + 10000 = 40000, a quarter: O = 4000 splits into 1000 and
    // 3000.
    const unsigned __int128 A =
        (unsigned __int128)out->orv_mgr_dp_obj_caches_fm_sm_fraction * out->fm_attrcache_ent_avg_size_malloc;
    const unsigned __int128 Q = (unsigned __int128)out->sm_obj_cache_ent_avg_size_malloc * D + A;
    // Exactly 1 GiB still splits by the byte. One byte more is counted as 1048577 granules of
    // 1024, which is 1023 bytes above O.
    const orv_uint64_t g = O <= OBJ_CACHES_FINE_MAX ? 1 : 1024;
    out->orv_mgr_dp_fm_attrcache_mem = held(g * ((((unsigned __int128)O + g - 1) / g * A) / Q));
    /* The granule's rounding may take the attribute share past O. */
    out->orv_mgr_dp_sm_obj_cache_mem = sub_floor(O, out->orv_mgr_dp_fm_attrcache_mem);
    out->orv_mgr_dp_fm_attrcache_ent_slab_fraction = in->fm_attrcache_ent_slab_fraction;
    out->orv_mgr_dp_fm_attrcache_ent_extra_fraction = in->fm_attrcache_ent_extra_fraction;
    out->orv_mgr_dp_sm_obj_cache_ent_slab_fraction = in->sm_obj_cache_ent_slab_fraction;
    out->orv_mgr_dp_sm_obj_cache_ent_extra_fraction = in->sm_obj_cache_ent_extra_fraction;
    // The same share as a weight out of 2 * D: in the example above 200 * 10000 / 40000 = 50,
    // leaving 150 for the object cache. The clamps keep both weights at least 1, even when A is 0
    // or D is 1.
    orv_uint64_t w = held((unsigned __int128)(2 * D) * A / Q);
    if (w == 0)
        w = 1;
    if (w > 2 * D - 1)
        w = 2 * D - 1;
    out->orv_mgr_dp_obj_caches_fm_weight = w;
    out->orv_mgr_dp_obj_caches_sm_weight = 2 * D - w;

    COPY(user_freelist_overhead);
    COPY(mc_heartbeat_trace_buffer_size);
    COPY(kernel_freelist_overhead);
    COPY(other_process_overhead);
    COPY(kernel_fixed_overhead);
    // Each deduction is floored on its own; adding them up first could wrap and make the total
    // look small.
    orv_uint64_t pak = sub_floor(avail, footprint);
    pak = sub_floor(pak, in->kernel_freelist_overhead);
    pak = sub_floor(pak, in->other_process_overhead);
    pak = sub_floor(pak, in->kernel_fixed_overhead);
    out->physmem_avail_kernel = pak;
    out->physmem_avail_kernel_mb = pak >> 20;

    /* The client. */
    const orv_uint64_t kmem_mb = out->mem_sizing_kmem_size_mb;
    // A divisor of 1 makes mul_div a multiplication that clamps. At 500 entries per MiB, 1024 MiB
    // gives 512000, so the minimum of 862910 is used.
    out->gw_dirent_entries_max = at_least(mul_div(SEL(gw_dirent_entries_per_mb), kmem_mb, 1), DIRENT_ENTRIES_MIN);
    out->gw_dirent_dirs_max = at_least(mul_div(in->gw_dirent_dirs_per_mb, kmem_mb, 1), DIRENT_DIRS_MIN);
    out->gw_dirent_entries_freelist_init = F(out->gw_dirent_entries_max, in->gw_dirent_entries_freelist_init_fraction);
    out->gw_dirent_entries_freelist_max = F(out->gw_dirent_entries_max, in->gw_dirent_entries_freelist_max_fraction);
    out->gw_dirent_cache_hash_vhash_mem = at_least(F(SEL(gw_dirent_cache_hash_vhash_mem_fraction), kmem),
                                                   DIRENT_VHASH_MEM_MIN);
    // Rounding comes after the minimum, so the result stays a multiple of the unit even when the
    // minimum itself is not.
    out->gw_dirent_name_mem = R(at_least(F(SEL(gw_dirent_name_mem_fraction), kmem), DIRENT_NAME_MEM_MIN));
    COPY(gw_desiredvnodes_factor);
    COPY(gw_minvnodes_factor);
    out->gw_orvnode_sz = ORVNODE_SZ;

    out->gw_orvnode_memory = at_least(F(SEL(gw_orvnode_memory_fraction), pak), in->gw_orvnode_memory_minimum);
    // Counts blocks rounded up without adding unit - 1, which could wrap: 10000 bytes in units of
    // 4096 are 2 + 1 = 3 blocks, hence 15 orvnodes.
    const orv_uint64_t count = mul_div(out->gw_orvnode_memory / unit + (out->gw_orvnode_memory % unit != 0),
                                       ORVNODES_PER_BLOCK, 1);
    out->gw_orvnode_count = count;
    out->gw_orvnode_freelist_init = F(count, SEL(gw_orvnode_freelist_init_fraction));
    out->gw_orvnode_freelist_max = F(count, SEL(gw_orvnode_freelist_max_fraction));
    out->gw_map_hint_entries = F(count, SEL(gw_map_hint_fraction));
    // These two are fractions of the hint entries just computed, not of the orvnode count.
    out->gw_map_hint_freelist_init = F(out->gw_map_hint_entries, SEL(gw_map_hint_freelist_init_fraction));
    out->gw_map_hint_freelist_max = F(out->gw_map_hint_entries, SEL(gw_map_hint_freelist_max_fraction));

    COPY(gw_cap_rcap_wcap_evict_proportion);
    out->gw_cap_cache_memory = at_least(F(SEL(gw_cap_cache_fraction), pak), in->gw_cap_cache_memory_minimum);
    /* The maximum wins over the minimum; 0 means no cap. */
    auto capped = [&](orv_uint64_t fraction, orv_uint64_t minimum, orv_uint64_t maximum) {
        // With a computed share of 50, a minimum of 80 and a maximum of 60 the result is 60; with
        // a maximum of 0 it is 80.
        orv_uint64_t v = at_least(F(fraction, pak), minimum);
        return maximum != 0 && maximum < v ? maximum : v;
    };
    out->gw_perm_cache_memory = capped(SEL(gw_perm_cache_memory_fraction), SEL(gw_perm_cache_memory_minimum),
                                       SEL(gw_perm_cache_memory_maximum));
    out->gw_ace_cache_memory = capped(SEL(gw_ace_cache_memory_fraction), SEL(gw_ace_cache_memory_minimum),
                                      SEL(gw_ace_cache_memory_maximum));
    // Slab and extra parts are taken from the size after its limits were applied, so they follow
    // the capped cache.
    out->gw_ace_cache_memory_slab = F(out->gw_ace_cache_memory, in->gw_ace_cache_freelist_slab_fraction);
    out->gw_ace_cache_memory_extra = F(out->gw_ace_cache_memory, in->gw_ace_cache_freelist_extra_fraction);
#undef SEL
#undef COPY
#undef COPY_NONZERO
}
