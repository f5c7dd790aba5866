/* The object-cache entry's debug form (orv_sm_debug_obj_cache.h). */
#include "common/orv_error.h"
#include "storage/sm/common/user/orv_sm_debug_obj_cache.h"

#include <string.h>

#include "common/orv_mem.h"
#include "storage/common/orv_storage_common.h"
#include "storage/sm/common/orv_sm_attr_mem.h"
#include "storage/sm/common/orv_sm_attr_ops.h"
#include "storage/sm/common/orv_sm_debug.h"

namespace {

constexpr orv_mem_pool_id_t POOL = ORV_MEM_POOL_ID__ORV_MAIN;
constexpr orv_uint8_t COMP_NORMAL = 1;
constexpr orv_uint8_t COMP_ATTR_STORING = 0x1;

const char *const obj_states[] = {"invalid",  "normal",      "degraded", "reconstruct",
                                  "copyback", "unavailable", "creating", "deleted"};
const char *const comp_states[] = {"invalid", "normal", "unavailable"};

// The two counts differ on purpose: n is how many components have attributes to release, alloc is
// the length the array was allocated with, which orv_free needs. A build that fails at index 2 of
// 5 passes 3 and 5.
void free_comps(orv_sm_debug_obj_cache_comp_t *comps, orv_uint32_t n, orv_uint32_t alloc)
{
    for (orv_uint32_t i = 0; i < n; i++)
        orv_sm_attr_set_free(&comps[i].attrs);
    orv_free(comps, (size_t)alloc * sizeof(*comps), POOL);
}

} // namespace

// Builds the components in a local array and fills the output only after the last one has
// converted. On any failure the output is therefore all zero and needs no freeing; on success it
// owns the array until orv_sm_debug_obj_cache_ent_t_free.
orv_status_t orv_sm_debug_obj_cache_ent_from_admin(const orv_sm_admin_obj_cache_ent_t *in,
                                                   orv_sm_debug_obj_cache_ent_t *out)
{
    memset(out, 0, sizeof(*out));
    /* The debug form counts in 16 bits; the array must hold what the
     * entry says is there. */
    if (in->value32_1 > 0xffff || in->value32_2 > 0xffff || in->value32_1 > in->value32_2 ||
        (in->value32_2 != 0 && (in->comps.data == nullptr || in->comps.size < in->value32_2)))
        return ORV_E_BUF_TOO_SMALL;
    // Converts the allocated count, not just the used one: with value32_1 = 3 and value32_2 = 5,
    // five components are converted, comps_size becomes 3 and comps_alloc 5.
    const orv_uint32_t n = in->value32_2;
    orv_sm_debug_obj_cache_comp_t *comps = nullptr;
    if (n != 0) {
        comps = static_cast<orv_sm_debug_obj_cache_comp_t *>(orv_malloc_zero((size_t)n * sizeof(*comps), POOL));
        if (comps == nullptr)
            return ORV_E_NOMEM;
    }
    orv_sm_debug_obj_cache_comp_t *storing = nullptr;
    for (orv_uint32_t i = 0; i < n; i++) {
        const orv_sm_admin_obj_cache_comp_t *a = &in->comps.data[i];
        orv_sm_debug_obj_cache_comp_t *c = &comps[i];
        c->dev_id = a->value64_1;
        c->comp_avail_state = a->value8_1;
        c->value64_2 = a->value64_2;
        c->value64_3 = a->value64_3;
        c->ic_flags = a->value32;
        c->comp_flags = a->value8_2;
        orv_status_t st = orv_sm_attr_set_init(&c->attrs);
        if (st == ORV_OK)
            st = orv_sm_attr_stor_attr_set_to_sm_attr_set(ORV_SM_ATTR_CONV_ANY_VERSION, &a->attrs, nullptr, &c->attrs);
        if (st != ORV_OK) {
            // i + 1 takes in the failing component, whose set may already be partly filled.
            free_comps(comps, i + 1, n);
            return st;
        }
        // The admin form names the storing component by device id, the debug form by a pointer
        // into the new array. The first match wins, and without one the pointer stays null.
        if (storing == nullptr && c->dev_id == in->value64_1)
            storing = c;
    }
    out->obj_id = in->obj_id;
    out->obj_avail_state = in->value8;
    out->layout_hdr = in->layout;
    out->fsrc_generation = in->value64_2;
    out->mgr_generation = in->value64_3;
    out->map_hint = in->map_hint;
    out->value16 = in->value16;
    // Both counts were held to 0xffff at the top, so the casts drop no bits.
    out->comps_size = (orv_uint16_t)in->value32_1;
    out->comps_alloc = (orv_uint16_t)n;
    out->comps = comps;
    out->attr_storing = storing;
    return ORV_OK;
}

// The reverse conversion. On success the caller owns the component array in out, the lists block
// with its byte count and, if sets was given, an array of comps_alloc attribute sets. With sets
// null the attributes are converted straight from the sets of the input entry.
orv_status_t orv_sm_debug_obj_cache_ent_to_admin(const orv_sm_debug_obj_cache_ent_t *in,
                                                 orv_sm_admin_obj_cache_ent_t *out, orv_sm_attr_set_t **sets,
                                                 orv_sm_attr_stor_lists_t **lists, size_t *lists_bytes)
{
    // Results are cleared first, so the early return for an entry without components and each
    // failure leave null pointers behind. sets may be null; lists and lists_bytes are written
    // without a test.
    memset(out, 0, sizeof(*out));
    if (sets != nullptr)
        *sets = nullptr;
    *lists = nullptr;
    *lists_bytes = 0;
    out->obj_id = in->obj_id;
    out->value8 = in->obj_avail_state;
    out->layout = in->layout_hdr;
    out->value32_1 = in->comps_size;
    out->value32_2 = in->comps_alloc;
    out->value16 = in->value16;
    out->value64_2 = in->fsrc_generation;
    out->value64_3 = in->mgr_generation;
    out->map_hint = in->map_hint;
    const orv_uint32_t n = in->comps_alloc;
    if (n == 0)
        return ORV_OK;
    // The allocations are all tried before any is checked; the cleanup below copes with each of
    // them being null.
    auto *comps = static_cast<orv_sm_admin_obj_cache_comp_t *>(
        orv_malloc_zero((size_t)n * sizeof(orv_sm_admin_obj_cache_comp_t), POOL));
    auto *wire = static_cast<orv_sm_attr_stor_lists_t *>(orv_malloc_zero((size_t)n * sizeof(orv_sm_attr_stor_lists_t), POOL));
    orv_sm_attr_set_t *copies = nullptr;
    if (sets != nullptr)
        copies = static_cast<orv_sm_attr_set_t *>(orv_malloc_zero((size_t)n * sizeof(*copies), POOL));
    orv_status_t st = comps == nullptr || wire == nullptr || (sets != nullptr && copies == nullptr) ? ORV_E_NOMEM
                                                                                                    : ORV_OK;
    // How many copies the cleanup has to release.
    orv_uint32_t copied = 0;
    for (orv_uint32_t i = 0; st == ORV_OK && i < n; i++) {
        const orv_sm_debug_obj_cache_comp_t *c = &in->comps[i];
        orv_sm_admin_obj_cache_comp_t *a = &comps[i];
        a->value64_1 = c->dev_id;
        a->value8_1 = c->comp_avail_state;
        a->value64_2 = c->value64_2;
        a->value64_3 = c->value64_3;
        a->value32 = c->ic_flags;
        a->value8_2 = c->comp_flags;
        // The converter takes a set that is not const, hence the cast when no copy is made.
        orv_sm_attr_set_t *set = const_cast<orv_sm_attr_set_t *>(&c->attrs);
        if (copies != nullptr) {
            st = orv_sm_attr_set_init(&copies[i]);
            if (st == ORV_OK)
                st = orv_sm_attr_set_copy(&c->attrs, &copies[i]);
            // Raised even when the init or the copy has just failed, so that a half-made set is
            // released as well.
            copied = i + 1;
            set = &copies[i];
        }
        if (st == ORV_OK)
            st = orv_sm_attr_sm_attr_set_to_stor_attr_set(0, set, nullptr, &a->attrs, &wire[i]);
        // Turns the pointer back into a device id. A null attr_storing matches no component and
        // value64_1 stays 0.
        if (c == in->attr_storing)
            out->value64_1 = c->dev_id;
    }
    // The sets are released before the array that holds them, and each block goes back with the
    // size it was allocated with.
    if (st != ORV_OK) {
        for (orv_uint32_t i = 0; i < copied; i++)
            orv_sm_attr_set_free(&copies[i]);
        if (copies != nullptr)
            orv_free(copies, (size_t)n * sizeof(*copies), POOL);
        if (wire != nullptr)
            orv_free(wire, (size_t)n * sizeof(*wire), POOL);
        if (comps != nullptr)
            orv_free(comps, (size_t)n * sizeof(*comps), POOL);
        // Wipes the scalar fields copied at the top, so a failed call leaves nothing half-filled.
        memset(out, 0, sizeof(*out));
        return st;
    }
    out->comps = {(orv_rpc_arrdim_t)n, comps};
    if (sets != nullptr)
        *sets = copies;
    *lists = wire;
    *lists_bytes = (size_t)n * sizeof(*wire);
    return ORV_OK;
}

void orv_sm_debug_obj_cache_comps_log(orv_log_prio_t priority, int flags, const char *prefix, orv_bool_t detail,
                                      orv_uint32_t count, const orv_sm_debug_obj_cache_comp_t *comps)
{
    // Room for two more spaces and the terminating zero: a prefix of 4 characters needs 7 bytes.
    const size_t len = strlen(prefix) + 3;
    char *indent = static_cast<char *>(orv_malloc(len, POOL));
    const char *use = prefix;
    // The deeper indent is a nicety. If it cannot be allocated or formatted, the attributes are
    // logged under the plain prefix.
    if (indent == nullptr)
        _orv_log(ORV_FILE_LINE, priority, flags,
                 "%sdebug_obj_cache_ent_t_log: unable to allocate ~u bytes for index_str\n", prefix, (orv_uint32_t)len);
    else if (orv_sprintf(indent, len, "%s  ", prefix) != ORV_OK) {
        orv_free(indent, len, POOL);
        // Keeps the free at the end from running a second time on this buffer.
        indent = nullptr;
    } else
        use = indent;
    for (orv_uint32_t i = 0; i < count; i++) {
        const orv_sm_debug_obj_cache_comp_t *c = &comps[i];
        const char *state = "(unknown)";
        // The state is bounded before it indexes the names; a value of 3 or more is logged as a
        // number and shown as "(unknown)".
        if (c->comp_avail_state < sizeof(comp_states) / sizeof(comp_states[0]))
            state = comp_states[c->comp_avail_state];
        else
            _orv_log(ORV_FILE_LINE, priority, flags, "%sunknown comp_avail_state=~u\n", prefix,
                     (orv_uint32_t)c->comp_avail_state);
        // Flag names and attributes are shown only for normal components. In another state
        // comp_flags reads "none" even with the bit set, while ic_flags is printed regardless.
        const bool normal = c->comp_avail_state == COMP_NORMAL;
        const char *cflags = normal && (c->comp_flags & COMP_ATTR_STORING) != 0 ? "attr-storing" : "none";
        _orv_log(ORV_FILE_LINE, priority, flags, "%scomponent ~u ~M: state=%s comp_flags=%s ic_flags=0x~x%s\n",
                 prefix, i, &c->dev_id, state, cflags, c->ic_flags, detail ? ":" : "");
        if (detail && normal)
            orv_sm_attr_set_t_log((orv_uint32_t)priority, flags, use, &c->attrs);
    }
    if (indent != nullptr)
        orv_free(indent, len, POOL);
}

void orv_sm_debug_obj_cache_ent_t_log(orv_log_prio_t priority, int flags, const char *prefix,
                                      const orv_sm_debug_obj_cache_ent_t *ent)
{
    _orv_log(ORV_FILE_LINE, priority, flags, "%sObject Cache Entry For ~I:\n", prefix, &ent->obj_id);
    const char *state = "(unknown)";
    if (ent->obj_avail_state < sizeof(obj_states) / sizeof(obj_states[0]))
        state = obj_states[ent->obj_avail_state];
    else
        _orv_log(ORV_FILE_LINE, priority, flags, "%sunknown state ~u\n", prefix, (orv_uint32_t)ent->obj_avail_state);
    _orv_log(ORV_FILE_LINE, priority, flags, "%sobj_avail_state: %s\n", prefix, state);
    orv_agg_layout_hdr_t_log(priority, flags, prefix, &ent->layout_hdr);
    _orv_log(ORV_FILE_LINE, priority, flags, "%sattr_storing=0x~lx\n", prefix,
             ent->attr_storing != nullptr ? ent->attr_storing->dev_id : (orv_uint64_t)0);
    _orv_log(ORV_FILE_LINE, priority, flags, "%scomps_size=~u, comps_alloc=~u\n", prefix,
             (orv_uint32_t)ent->comps_size, (orv_uint32_t)ent->comps_alloc);
    // Passes the used count, so components between comps_size and comps_alloc are not logged.
    orv_sm_debug_obj_cache_comps_log(priority, flags, prefix, ORV_TRUE, ent->comps_size, ent->comps);
    _orv_log(ORV_FILE_LINE, priority, flags, "%sfsrc_generation=~lu, mgr_generation=~lu\n", prefix,
             ent->fsrc_generation, ent->mgr_generation);
}

// Releases what the entry holds, not the entry itself. The allocated count serves for both
// arguments, because the components past comps_size were given attribute sets too.
void orv_sm_debug_obj_cache_ent_t_free(orv_sm_debug_obj_cache_ent_t *ent)
{
    if (ent->comps != nullptr)
        free_comps(ent->comps, ent->comps_alloc, ent->comps_alloc);
    ent->comps = nullptr;
    // attr_storing points into the array just freed, so it has to go with it. With comps null a
    // second call does nothing.
    ent->attr_storing = nullptr;
}

// Frees the component array alone; the sets and lists handed out by the conversion to the admin
// form remain the caller's. comps.size must still be the allocated count, since the freed size is
// computed from it.
void orv_sm_debug_obj_cache_admin_comps_free(orv_sm_admin_obj_cache_ent_t *ent)
{
    if (ent == nullptr || ent->comps.data == nullptr)
        return;
    orv_free(ent->comps.data, (size_t)ent->comps.size * sizeof(*ent->comps.data), POOL);
    ent->comps = {};
}
