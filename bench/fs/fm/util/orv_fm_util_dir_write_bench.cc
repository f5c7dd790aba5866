/*
 * A 10000-entry directory record written back whole with
 * fm_util_dir_util_dir_write (the attribute copy and credentials, the
 * image built from the entry records, the capability conversion) against
 * _orv_sam_write alone writing the same image bytes, to the same loopback
 * storage device over the same session, in the same run (goal: within
 * 1.5x). The storage manager's setattr and get_caps and the file
 * manager's read capability answer at once in this process; both arms'
 * writes go to the device with the same capability.
 */
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/common/orv_bench_osd_object.h"
#include "bench/fs/fm/util/orv_fm_util_bench_realm.h"
#include "bench/fs/fm/util/orv_fm_util_bench_sm.h"
#include "fs/fm/util/orv_fm_util_dir_write.h"
#include "fs/fm/util/orv_fm_util_obj_write.h"
#include "obsd/user/orv_obsd_static_session.h"
#include "storage/sam/orv_sam.h"
#include "storage/sm/common/orv_sm_attr_mem.h"

namespace {

constexpr int kEntries = 10000;

// The records point at one another (sec to map, map to comp and ccap), so a world must stay at one
// address once filled; it is made on the heap and kept to the process's end.
struct world {
    orv_bench_osd_object dev;
    orv_agg_comp_obj_t comp{};
    orv_sam_ccap_t ccap{};
    orv_sam_map_ccaps_t map{};
    orv_sam_obj_sec_t sec{};
    orv_stor_obj_id_t id{};
    orv_fm_util_dir_t *dir = nullptr;
    std::vector<orv_uint8_t> image;
};
// sam_write is given no context argument and finds the device object's id and security through
// this pointer.
world *w = nullptr;

/* ---- the managers' answers, at once ---- */

orv_status_t r_cap(orv_sec_creds_t *, orv_timespec_t *, orv_fm_obj_get_r_capability_args_t *a,
                   orv_fm_obj_get_r_capability_res_t *r)
{
    if (r->attrs != nullptr) {
        orv_sm_attr_set_obj_t &s = r->attrs->u.obj;
        r->attrs->type = 3;
        // Only a set without common attributes gets them, so one that already carries them is
        // neither allocated again nor overwritten. The version is set after the allocation
        // succeeds.
        if (s.common_vers == 0 && orv_sm_attr_obj_common_v1_get(&s.common.v1) == ORV_OK) {
            s.common_vers = 1;
            s.common.v1->valid_attrs = (1u << 6) | (1u << 15);
            s.common.v1->info_id = a->obj_id;
        }
    }
    return ORV_OK;
}
orv_status_t sam_getattr(orv_sam_getattr_args_t *, orv_sam_obj_sec_t *, orv_timespec_t *, orv_sam_getattr_res_t *)
{
    return ORV_OK;
}
orv_status_t sam_read(orv_sam_read_args_t *, orv_sam_obj_sec_t *, const orv_sg_entry_t *, orv_timespec_t *,
                      orv_sam_read_res_t *)
{
    return ORV_OK;
}
orv_status_t release(orv_uint64_t, const orv_stor_obj_id_t *, orv_uint64_t, const orv_sm_obj_map_hint_t *,
                     orv_timespec_t *)
{
    return ORV_OK;
}
constexpr orv_fm_util_obj_util_calls_t obj_calls = {r_cap, sam_getattr, sam_read, release};

/* The library's write with the device's capability in place of the
 * (empty) one the stand-in storage manager granted. */
orv_status_t sam_write(orv_sam_write_args_t *a, orv_sam_obj_sec_t *, const orv_sg_entry_t *sg,
                       orv_sam_write_res_t *r)
{
    // The caller's id and security are both replaced, so the write reaches the object opened on
    // the device under the capability that goes with it, just as the peer's does.
    a->obj_id = w->id;
    return _orv_sam_write(0, nullptr, a, &w->sec, sg, nullptr, nullptr, nullptr, 0, r, nullptr, 0);
}
// A wait asked for through this slot returns at once and adds nothing to the measured time.
void no_delay(const orv_timespec_t *) {}
orv_fm_util_obj_write_calls_t write_calls;

world &the_world()
{
    // Built once, by whichever benchmark runs first, and shared by both. A failed step aborts, so
    // no benchmark runs on a half-made world.
    static world *made = [] {
        orv_fm_util_bench_start();
        auto *x = new world;
        // Set before the call tables are installed, since sam_write reads it.
        w = x;
        orv_bench_osd_start_device(&x->dev);
        orv_obsd_set_static_ips_session(ORV_TRUE);
        /* Room for the image: 8 + entries of at most 128 bytes. */
        orv_bench_osd_open_object(&x->dev, 8 + (size_t)kEntries * 128);
        x->id = {0x0200000000000001ull, x->dev.obj.obj_id, (orv_uint32_t)x->dev.obj.grp_id};
        x->comp = {x->dev.obj.dev_id, ORV_AGG_COMP_STATE_NORMAL, ORV_AGG_COMP_FLAG_ATTR_STORING, 0, 0};
        x->ccap = {(orv_uint32_t)x->dev.cap.cap.size(), x->dev.cap.cap.data(), x->dev.holder.data()};
        x->map.full_map.map_hdr.avail_state = 1;
        x->map.full_map.map_hdr.obj_id = x->id;
        x->map.full_map.layout_hdr.type = ORV_AGG_TYPE_SIMPLE;
        x->map.full_map.components = {1, &x->comp};
        x->map.ccaps = {1, &x->ccap};
        x->sec.map_ccaps = &x->map;
        orv_fm_util_obj_util_set_calls(&obj_calls);
        // Starts from the table in force, so the slots not replaced below keep their functions;
        // only setattr, get_caps, the write and the delay change.
        write_calls = *orv_fm_util_obj_write_calls();
        orv_fm_util_bench_sm_answers(&write_calls);
        write_calls.sam_write = sam_write;
        write_calls.delay = no_delay;
        orv_fm_util_obj_write_set_calls(&write_calls);
        /* The directory record: 10000 named entries. */
        if (orv_fm_util_dir_get(&x->dir) != ORV_OK || orv_fm_util_obj_get(&x->dir->obj) != ORV_OK)
            abort();
        orv_sm_attr_set_obj_t &s = x->dir->obj->attr_set.u.obj;
        if (orv_sm_attr_obj_common_v1_get(&s.common.v1) != ORV_OK || orv_sm_attr_obj_fs_dir_v1_get(&s.fs_dir.v1) != ORV_OK)
            abort();
        s.common_vers = s.fs_dir_vers = 1;
        s.common.v1->info_id = x->id;
        s.fs_dir.v1->dir_version = 1;
        x->dir->header.v1 = {1, 8};
        // tail holds the address of the link to fill next, so each entry is appended without
        // walking the list and the records stay in the order of n.
        orv_fm_util_dir_ent_t **tail = &x->dir->ents;
        for (int n = 0; n < kEntries; n++) {
            const std::string name = std::string("\x05") + "file-" + std::to_string(n);
            orv_fm_util_dir_ent_t *e = nullptr;
            if (orv_fm_util_dir_ent_get(&e, 1) != ORV_OK ||
                orv_fm_util_dir_ent_name_alloc(e, (orv_uint32_t)name.size() + 1) != ORV_OK)
                abort();
            memcpy(e->ent_name, name.data(), name.size());
            // 96 fixed bytes, the name and one more byte, rounded up to a multiple of 8. For n = 0
            // the name has 7 bytes with its leading 0x05: 96 + 7 + 1 = 104, which stays 104; for n
            // = 10 it has 8, and 105 becomes 112.
            e->real_length = (96 + name.size() + 1 + 7) & ~size_t(7);
            e->ent.ent_len = (orv_uint32_t)e->real_length;
            e->ent.type = 2;
            e->ent.name_len = (orv_uint16_t)(name.size() - 1);
            e->ent.obj_id = {0x0200000000000001ull, (orv_uint64_t)n, 7};
            *tail = e;
            tail = &e->next;
        }
        /* The peer's bytes: the image dir_write builds. */
        x->image.resize(8);
        // The header takes the first 8 bytes and the entries follow without gaps: ten of 104 bytes
        // and 9990 of 112 make an image of 1119928 bytes, within the room opened above.
        orv_fs_dir_header_v1_t_marshall(&x->dir->header.v1, x->image.data());
        for (const orv_fm_util_dir_ent_t *e = x->dir->ents; e != nullptr; e = e->next) {
            // An offset and not a pointer, as the resize may move the buffer. The resize also
            // zeroes the new entry, which leaves its padding zero after the copy.
            const size_t at = x->image.size();
            x->image.resize(at + e->real_length, 0);
            orv_fs_dir_ent_v1_t_marshall(&e->ent, x->image.data() + at);
            // The copy is bounded by both the entry's room after its fixed part and the name's own
            // buffer. For n = 10 the room is 112 - 96 = 16 bytes, while 9 were asked for the name.
            memcpy(x->image.data() + at + 96, e->ent_name, e->real_length - 96 < e->ent_name_alloc_len
                                                                  ? e->real_length - 96
                                                                  : e->ent_name_alloc_len);
        }
        return x;
    }();
    return *made;
}

void BM_FmUtilDirWrite(benchmark::State &state)
{
    // Fetched ahead of the loop, so building the world is not timed.
    world &x = the_world();
    for (auto _ : state)
        if (fm_util_dir_util_dir_write(x.dir, nullptr, 0) != ORV_OK)
            abort();
    // Both benchmarks count the image's size per iteration, so their bytes per second compare
    // directly.
    state.SetBytesProcessed((int64_t)(state.iterations() * x.image.size()));
}
BENCHMARK(BM_FmUtilDirWrite)->UseRealTime();

void BM_FmUtilDirWriteSamWritePeer(benchmark::State &state)
{
    world &x = the_world();
    // One segment covers the whole image and serves every iteration, as the bytes do not change.
    const orv_sg_entry_t sg = {x.image.data(), x.image.size(), nullptr};
    for (auto _ : state) {
        orv_sam_write_args_t a{};
        a.obj_id = x.id;
        orv_sam_write_res_t r{};
        // The same id and security that sam_write puts in for the other arm, so the two differ by
        // the work done around the write.
        if (_orv_sam_write(0, nullptr, &a, &x.sec, &sg, nullptr, nullptr, nullptr, 0, &r, nullptr, 0) != ORV_OK)
            abort();
        // Each iteration has a result of its own, released before the next, so the release is part
        // of the timed cost.
        orv_sam_write_res_t_free(&r);
    }
    state.SetBytesProcessed((int64_t)(state.iterations() * x.image.size()));
}
BENCHMARK(BM_FmUtilDirWriteSamWritePeer)->UseRealTime();

} // namespace
