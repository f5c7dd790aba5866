/*
 * The test kit of the storage-manager memory families (over
 * tests/support/orv_mem_kit.h, in the main pool): the layout identity of a
 * decoded record and its copy, the undoing of failed copies, and random
 * shapes of the shared records for the layout sweeps.
 */
#pragma once

#include <gtest/gtest.h>

#include <string.h>

#include <random>
#include <type_traits>
#include <vector>

#include "common/orv_codec.h"
#include "storage/sm/common/orv_sm_repair_types_marshall_wire.h"
#include "storage/sm/common/orv_sm_types_marshall_wire.h"
#include "tests/support/orv_mem_kit.h"
#include "tests/support/orv_test_log.h"

/* Panics print through the log: mirrored to stderr, where death tests read. */
#define ORV_SM_EXPECT_PANIC(stmt, text)        \
    EXPECT_DEATH(                              \
        {                                      \
            orv_test_log_capture mirror(true); \
            stmt;                              \
        },                                     \
        text)

namespace orv_sm_mem_test {

using orv_test::as_offsets;
using orv_test::fenced;
using orv_test::pool_kit;

template <typename T>
struct family {
    const orv_codec_desc_t *desc;
    orv_status_t (*dup)(const T *, T **, size_t *);
    void (*free)(T *);
};
#define ORV_SM_FAMILY(T) orv_sm_mem_test::family<T>{&T##_codec_desc, T##_dup, T##_free}

/* The value encodes, decodes into one block, and its T_dup lays out the
 * same block byte for byte (pointers as offsets); T_free gives each block
 * back through the pointer at its start with its exact size. */
void expect_layout_identity(const orv_test::erased_family &f, const void *value);
template <typename T>
void expect_layout_identity(const family<T> &f, const T &value)
{
    expect_layout_identity(orv_test::erase_family<T>(f), &value);
}

/* At every failing allocation of a T_dup into a new record: 5, nothing
 * kept, the pointer null; into a record passed in: 5, the record as it
 * was. Both compile once, in orv_sm_mem_kit.cc, for every record type. */
void expect_dup_failures(const orv_test::erased_family &f, const void *value);
template <typename T>
void expect_dup_failures(const family<T> &f, const T &value)
{
    expect_dup_failures(orv_test::erase_family<T>(f), &value);
}

/* A kind-2 capability template or value with a key of n bytes. */
inline orv_sm_sec_t obsd_cap(orv_uint32_t n, orv_uint8_t *bytes = nullptr)
{
    orv_sm_sec_t s = {};
    s.type = 2;
    s.u.obsd.key_holder.type = 1;
    s.u.obsd.cap.size = n;
    s.u.obsd.cap.data = bytes;
    return s;
}

/* Random shapes and contents of the shared records (fixed members random
 * where no union code lies in them). */
struct random_shapes {
    std::mt19937 rng{107};
    std::vector<std::vector<orv_uint8_t>> keep;
    unsigned n(unsigned max) { return std::uniform_int_distribution<unsigned>(0, max)(rng); }
    template <typename E>
    E *elems(unsigned count)
    {
        keep.emplace_back(count * sizeof(E) + 1);
        auto *p = keep.back().data();
        for (size_t i = 0; i < keep.back().size(); i++)
            p[i] = (orv_uint8_t)rng();
        return count != 0 ? (E *)p : nullptr;
    }
    /* Aligned storage of elements whose fixed members are random. */
    template <typename E>
    E *records(unsigned count)
    {
        keep.emplace_back((count + 1) * sizeof(E) + 8);
        auto *p = (orv_uint8_t *)(((uintptr_t)keep.back().data() + 7) & ~(uintptr_t)7);
        for (size_t i = 0; i < count * sizeof(E); i++)
            p[i] = (orv_uint8_t)rng();
        return count != 0 ? (E *)p : nullptr;
    }
    template <typename A>
    A bytes(unsigned max)
    {
        A a;
        a.size = n(max);
        a.data = elems<orv_uint8_t>(a.size);
        return a;
    }
    orv_agg_layout_hdr_t hdr()
    {
        orv_agg_layout_hdr_t h = {};
        h.type = (orv_agg_type_t)n(1);
        return h;
    }
    orv_sm_map_cap_t map_cap()
    {
        orv_sm_map_cap_t m = {};
        m.map.layout_hdr = hdr();
        m.map.components.size = n(4);
        m.map.components.data = records<orv_agg_comp_obj_t>(m.map.components.size);
        m.secs.size = n(4);
        m.secs.data = records<orv_sm_sec_t>(m.secs.size);
        for (unsigned i = 0; i < m.secs.size; i++) {
            if (n(1) == 0) {
                orv_uint64_t v = rng();
                m.secs.data[i] = {};
                m.secs.data[i].u.value = v;
            } else {
                unsigned k = n(9);
                m.secs.data[i] = obsd_cap(k, elems<orv_uint8_t>(k));
                m.secs.data[i].u.obsd.key_holder.type = (orv_uint8_t)(1 + n(1));
            }
        }
        m.offset = rng(), m.flags = rng();
        return m;
    }
    orv_sm_reconstruct_disk_parity_group_info_t pgi()
    {
        orv_sm_reconstruct_disk_parity_group_info_t p = {};
        p.map.size = n(3);
        p.map.data = records<orv_sm_reconstruct_disk_comp_info_t>(p.map.size);
        for (unsigned i = 0; i < p.map.size; i++)
            p.map.data[i].comp_index = (orv_uint16_t)rng(), p.map.data[i].value1 = rng();
        p.dev_index.size = n(3);
        p.dev_index.data = records<orv_uint32_t>(p.dev_index.size);
        return p;
    }
    orv_sm_reconstruct_disk_obj_info_t obj_info()
    {
        orv_sm_reconstruct_disk_obj_info_t o = {};
        o.obj_uniq = rng();
        o.layout_hdr = hdr();
        o.grp_info.size = n(3);
        o.grp_info.data = records<orv_sm_reconstruct_disk_grp_info_t>(o.grp_info.size);
        for (unsigned g = 0; g < o.grp_info.size; g++) {
            auto &gi = o.grp_info.data[g];
            gi.value1 = (orv_uint16_t)rng(), gi.value2 = (orv_uint16_t)rng();
            gi.parity_group_info.size = n(2);
            gi.parity_group_info.data = records<orv_sm_reconstruct_disk_parity_group_info_t>(gi.parity_group_info.size);
            for (unsigned p = 0; p < gi.parity_group_info.size; p++)
                gi.parity_group_info.data[p] = pgi();
        }
        return o;
    }
    orv_sm_report_parity_comp_t parity_comp()
    {
        orv_sm_report_parity_comp_t c = {};
        c.value1 = rng(), c.value2 = rng(), c.value3 = rng();
        c.data = bytes<orv_sm_report_parity_comp_data_a>(7);
        return c;
    }
    orv_sm_userquota_set_one_t set_one()
    {
        orv_sm_userquota_set_one_t s = {};
        s.set_one.key.ident.type = n(1) == 0 ? 1 : 2;
        s.set_one.email_info.size = n(6);
        s.set_one.email_info.data = elems<orv_uint8_t>(s.set_one.email_info.size);
        s.cap_used = rng(), s.num_files = rng();
        return s;
    }
    orv_sm_reconstruct_batch_t batch()
    {
        orv_sm_reconstruct_batch_t b = {};
        b.value1 = rng();
        b.objs.size = n(3);
        b.objs.data = records<orv_stor_obj_id_t>(b.objs.size);
        return b;
    }
    template <typename A, typename Make>
    A array(unsigned max, Make make)
    {
        A a;
        a.size = n(max);
        a.data = records<std::remove_pointer_t<decltype(a.data)>>(a.size);
        for (unsigned i = 0; i < a.size; i++)
            a.data[i] = make();
        return a;
    }
    template <typename A>
    A flat(unsigned max)
    {
        A a;
        a.size = n(max);
        a.data = records<std::remove_pointer_t<decltype(a.data)>>(a.size);
        return a;
    }
};

}  // namespace orv_sm_mem_test
