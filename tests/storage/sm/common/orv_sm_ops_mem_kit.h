/*
 * The test kit of the storage-manager operation records' memory families
 * (over orv_sm_mem_kit.h): the 52 allocation arguments of an embedded
 * attribute set as one value, and random attribute sets for the sweeps.
 */
#pragma once

#include "storage/sm/common/orv_sm_ops_wire.h"
#include "tests/storage/sm/common/orv_sm_mem_kit.h"

namespace orv_sm_mem_test {

/* An attribute set's allocation arguments, in their order: the set kind,
 * then per group its kind, count and (bucket, sm_map, fs_ace,
 * fs_parent_info) template, the reserved groups' kinds last per arm. */
struct attr_group {
    // The defaults describe an empty set: kind 0, zero counts and null templates. The empty-shape
    // table of the test passes a default attr_group unchanged, so a non-zero default here would
    // make those cases ask for a block.
    orv_stor_obj_type_t kind = 0;
    orv_uint8_t dco_common = 0;
    orv_rpc_arrdim_t dco_common_n = 0;
    orv_uint8_t dco_bucket = 0;
    orv_rpc_arrdim_t dco_bucket_n = 0;
    // A null template goes with a zero count by default. ORV_SM_ATTR_ARGS passes group kind, count
    // and template in that order, so a field added here must be added at the matching place there
    // too.
    const orv_stor_attr_dco_bucket_v1_t *dco_bucket_t = nullptr;
    orv_uint8_t dco_conf = 0;
    orv_rpc_arrdim_t dco_conf_n = 0;
    orv_uint8_t dco_res[5] = {};
    orv_uint8_t gco_common = 0;
    orv_rpc_arrdim_t gco_common_n = 0;
    orv_uint8_t gco_shadow = 0;
    orv_rpc_arrdim_t gco_shadow_n = 0;
    orv_uint8_t gco_fs = 0;
    orv_rpc_arrdim_t gco_fs_n = 0;
    orv_uint8_t gco_res[5] = {};
    orv_uint8_t obj_common = 0;
    orv_rpc_arrdim_t obj_common_n = 0;
    orv_uint8_t obj_agg = 0;
    orv_rpc_arrdim_t obj_agg_n = 0;
    orv_uint8_t obj_shadow = 0;
    orv_rpc_arrdim_t obj_shadow_n = 0;
    orv_uint8_t obj_sm_map = 0;
    orv_rpc_arrdim_t obj_sm_map_n = 0;
    const orv_stor_attr_obj_sm_map_v1_t *obj_sm_map_t = nullptr;
    orv_uint8_t obj_fs_obj = 0;
    orv_rpc_arrdim_t obj_fs_obj_n = 0;
    orv_uint8_t obj_fs_dev = 0;
    orv_rpc_arrdim_t obj_fs_dev_n = 0;
    orv_uint8_t obj_fs_dir = 0;
    orv_rpc_arrdim_t obj_fs_dir_n = 0;
    orv_uint8_t obj_fs_ace = 0;
    orv_rpc_arrdim_t obj_fs_ace_n = 0;
    const orv_stor_attr_obj_fs_ace_v1_t *obj_fs_ace_t = nullptr;
    orv_uint8_t obj_fs_parent = 0;
    orv_rpc_arrdim_t obj_fs_parent_n = 0;
    const orv_stor_attr_obj_fs_parent_info_v1_t *obj_fs_parent_t = nullptr;
    orv_uint8_t obj_res[7] = {};
};

/* The 52 arguments of g, in order. */
#define ORV_SM_ATTR_ARGS(g)                                                                                         \
    (g).kind, (g).dco_common, (g).dco_common_n, (g).dco_bucket, (g).dco_bucket_n, (g).dco_bucket_t, (g).dco_conf,   \
        (g).dco_conf_n, (g).dco_res[0], (g).dco_res[1], (g).dco_res[2], (g).dco_res[3], (g).dco_res[4],             \
        (g).gco_common, (g).gco_common_n, (g).gco_shadow, (g).gco_shadow_n, (g).gco_fs, (g).gco_fs_n,              \
        (g).gco_res[0], (g).gco_res[1], (g).gco_res[2], (g).gco_res[3], (g).gco_res[4], (g).obj_common,             \
        (g).obj_common_n, (g).obj_agg, (g).obj_agg_n, (g).obj_shadow, (g).obj_shadow_n, (g).obj_sm_map,             \
        (g).obj_sm_map_n, (g).obj_sm_map_t, (g).obj_fs_obj, (g).obj_fs_obj_n, (g).obj_fs_dev, (g).obj_fs_dev_n,     \
        (g).obj_fs_dir, (g).obj_fs_dir_n, (g).obj_fs_ace, (g).obj_fs_ace_n, (g).obj_fs_ace_t, (g).obj_fs_parent,    \
        (g).obj_fs_parent_n, (g).obj_fs_parent_t, (g).obj_res[0], (g).obj_res[1], (g).obj_res[2], (g).obj_res[3],   \
        (g).obj_res[4], (g).obj_res[5], (g).obj_res[6]

/* Random shapes of the operation records' members: attribute sets of any
 * kind (group elements zero, their nested entries zero), capabilities and
 * object-cache entries. */
struct random_ops_shapes : random_shapes {
    // E appears in no parameter, so callers name both types. The union is passed by reference and
    // changed in place.
    template <typename U, typename E>
    void group(U &g)
    {
        // Version 0 leaves the union zero as attr_set cleared it; version 1 gets an array below.
        g.type = (orv_uint8_t)n(1);
        // The element is made whatever count is drawn. A draw of 0 gives an empty array whose data
        // may still point at a record, a shape that copying has to treat as empty.
        if (g.type == 1)
            g.u.v1 = {n(1), zeroed<E>(1)};
    }
    template <typename U, typename E, typename N>
    void listed(U &g)
    {
        group<U, E>(g);
        // Only a version 1 group with one element has something to hang nested entries on. Without
        // this test, type 0 would read v1 from an unused arm and size 0 would fill an element
        // outside the array.
        if (g.type == 1 && g.u.v1.size == 1) {
            unsigned k = n(3);
            // The count and the storage come from the same k, so a draw of 2 gives two zeroed
            // entries and a draw of 0 asks for none.
            g.u.v1.data->attrs = {k, zeroed<N>(k)};
        }
    }
    template <typename E>
    E *zeroed(unsigned count)
    {
        // The storage comes from records of the base kit; this method only clears it, and passes a
        // null result on to the caller without touching it.
        E *p = records<E>(count);
        if (p != nullptr)
            memset((void *)p, 0, count * sizeof(E));
        return p;
    }
    orv_stor_attr_set_v1_t attr_set()
    {
        orv_stor_attr_set_v1_t s;
        // Clearing the whole record, padding and unused union arms included, gives the groups that
        // are not drawn below a type of 0. The reserved groups of each arm stay that way.
        memset((void *)&s, 0, sizeof(s));
        // Kinds 1, 2 and 3 pick the dco, gco and obj arms. Kind 0 matches no branch and returns
        // the zeroed set, so sets without any group are swept as well.
        s.type = (orv_stor_obj_type_t)n(3);
        if (s.type == 1) {
            // decltype of an unparenthesized member such as d.common is the member's declared
            // type, not a reference, which is what the template argument U needs.
            auto &d = s.u.dco;
            group<decltype(d.common), orv_stor_attr_dco_common_v1_t>(d.common);
            listed<decltype(d.bucket), orv_stor_attr_dco_bucket_v1_t, orv_stor_bucket_info_attr_t>(d.bucket);
            group<decltype(d.conf), orv_stor_attr_dco_conf_v1_t>(d.conf);
        } else if (s.type == 2) {
            auto &g = s.u.gco;
            group<decltype(g.common), orv_stor_attr_gco_common_v1_t>(g.common);
            group<decltype(g.shadow), orv_stor_attr_gco_shadow_v1_t>(g.shadow);
            group<decltype(g.fs), orv_stor_attr_gco_fs_v1_t>(g.fs);
        } else if (s.type == 3) {
            auto &o = s.u.obj;
            group<decltype(o.common), orv_stor_attr_obj_common_v1_t>(o.common);
            group<decltype(o.agg), orv_stor_attr_obj_agg_v1_t>(o.agg);
            group<decltype(o.shadow), orv_stor_attr_obj_shadow_v1_t>(o.shadow);
            listed<decltype(o.sm_map), orv_stor_attr_obj_sm_map_v1_t, orv_sm_map_comp_attr_t>(o.sm_map);
            group<decltype(o.fs_obj), orv_stor_attr_obj_fs_obj_v1_t>(o.fs_obj);
            group<decltype(o.fs_dev), orv_stor_attr_obj_fs_dev_v1_t>(o.fs_dev);
            group<decltype(o.fs_dir), orv_stor_attr_obj_fs_dir_v1_t>(o.fs_dir);
            listed<decltype(o.fs_ace), orv_stor_attr_obj_fs_ace_v1_t, orv_fs_ace_attr_t>(o.fs_ace);
            listed<decltype(o.fs_parent_info), orv_stor_attr_obj_fs_parent_info_v1_t, orv_fs_parent_info_attr_t>(
                o.fs_parent_info);
        }
        // The set is returned by value, but its arrays are still pointers to storage taken through
        // records, so copying the result does not duplicate the elements.
        return s;
    }
    orv_sm_sec_a caps(unsigned max)
    {
        // The count is drawn first because the next line sizes the array from it.
        orv_sm_sec_a a = {n(max), nullptr};
        a.data = zeroed<orv_sm_sec_t>(a.size);
        for (unsigned i = 0; i < a.size; i++) {
            if (n(1) == 0) {
                // Only the value is set here; the type stays 0 from zeroed, which marks an entry
                // that carries its value inline and needs no bytes in a block.
                a.data[i].u.value = rng();
            } else {
                // A length of 0 is possible, so a capability with a byte-array kind but no bytes
                // is part of the sweep.
                unsigned k = n(9);
                a.data[i] = obsd_cap(k, elems<orv_uint8_t>(k));
            }
        }
        return a;
    }
    orv_sm_admin_obj_cache_ent_t cache_entry()
    {
        orv_sm_admin_obj_cache_ent_t e;
        // Members without a random value below stay zero, and so does the padding.
        memset((void *)&e, 0, sizeof(e));
        e.value64_1 = rng();
        e.layout.type = (orv_agg_type_t)n(7);
        e.comps = {n(3), nullptr};
        e.comps.data = zeroed<orv_sm_admin_obj_cache_comp_t>(e.comps.size);
        for (unsigned i = 0; i < e.comps.size; i++)
            e.comps.data[i].value64_2 = rng(), e.comps.data[i].attrs = attr_set();
        return e;
    }
};

}  // namespace orv_sm_mem_test
