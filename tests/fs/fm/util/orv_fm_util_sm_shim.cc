#include "tests/fs/fm/util/orv_fm_util_sm_shim.h"

#include "fs/fm/util/orv_fm_util_obj_write.h"
#include "storage/sm/common/orv_sm_attr_mem.h"
#include "tests/fs/fm/util/orv_fm_util_fake.h"

namespace orv_fm_util_sm_shim {

namespace {

unsigned paused = 0;
// At file scope because start() hands out its address; the table has to stay valid for as long as
// the utilities may use it.
orv_fm_util_obj_write_calls_t calls;
void count_delay(const orv_timespec_t *) { paused++; }

/* A record of id as the devices would give it. */
orv_fm_util_obj_t *record(const orv_stor_obj_id_t &id)
{
    // Returns null when no record can be had; otherwise the caller must put it.
    orv_fm_util_obj_t *rec = nullptr;
    if (orv_fm_util_obj_get(&rec) != ORV_OK)
        return nullptr;
    orv_fm_util_test::object o;
    o.id = id;
    orv_fm_util_test::fill_set(o, &rec->attr_set);
    return rec;
}

} // namespace

orv_status_t start()
{
    paused = 0;
    // If this fails the call table has not been touched yet.
    orv_status_t st = orv_fm_util_dir_util_init();
    if (st != ORV_OK)
        return st;
    // The current table is copied whole and one member replaced, so the other calls stay as they
    // were.
    calls = *orv_fm_util_obj_write_calls();
    calls.delay = count_delay;
    orv_fm_util_obj_write_set_calls(&calls);
    return ORV_OK;
}

void stop()
{
    // Undone in the reverse order of start().
    orv_fm_util_obj_write_set_calls(nullptr);
    orv_fm_util_dir_util_shutdown();
}

unsigned delays() { return paused; }

orv_status_t write(const orv_stor_obj_id_t &id, unsigned acl, orv_uint32_t flags)
{
    orv_fm_util_obj_t *rec = record(id);
    if (rec == nullptr)
        return ORV_E_NOMEM;
    orv_status_t st = ORV_OK;
    // With acl 0 the record keeps no ACL array at all, which is not the same as an empty one. A
    // failed get leaves its status in st and skips the write below.
    if (acl != 0 && (st = orv_dynamic_array_get(&rec->acl)) == ORV_OK) {
        // The setup gives the array its item size, so it must come before the first append.
        orv_dynamic_array_setup(rec->acl, sizeof(orv_fs_ace_attr_t), ORV_MEM_POOL_ID__ORV_MAIN);
        for (unsigned i = 0; i < acl && st == ORV_OK; i++) {
            orv_fs_ace_attr_t ace{};
            st = orv_dynamic_array_append_item(rec->acl, &ace);
        }
    }
    // A record whose ACL could not be completed is not written.
    if (st == ORV_OK)
        st = orv_fm_util_obj_util_obj_write(rec, flags, nullptr, nullptr);
    orv_fm_util_obj_put(rec);
    return st;
}

orv_status_t remove(const orv_stor_obj_id_t &id) { return fm_util_obj_util_obj_remove(&id, nullptr); }

orv_status_t write_caps(const orv_stor_obj_id_t &id, bool no_sec_version, orv_uint64_t *handle)
{
    orv_fm_util_test::fake f;
    orv_fm_util_test::object o;
    o.id = id;
    if (no_sec_version)
        o.common_clear = 1u << 15;
    f.add(o);
    // Zeroed because mc.handle is copied out whatever the status: a call that fails without
    // granting anything reports handle 0.
    orv_fm_util_map_ccaps_t mc{};
    orv_status_t st = orv_fm_util_obj_get_write_caps(&id, nullptr, nullptr, 0, 4096, &mc, 1);
    *handle = mc.handle;
    mc.handle = 0; /* the stand-in storage manager keeps no capabilities */
    orv_fm_util_obj_release_caps(&id, nullptr, &mc, nullptr);
    return st;
}

orv_status_t map_hint(const orv_stor_obj_id_t &id, const std::vector<orv_uint64_t> &devs, orv_sm_obj_map_hint_t *out)
{
    orv_fm_util_obj_t *rec = record(id);
    if (rec == nullptr)
        return ORV_E_NOMEM;
    orv_sm_attr_set_obj_t &s = rec->attr_set.u.obj;
    orv_status_t st = orv_sm_attr_obj_sm_map_v1_get(&s.sm_map.v1);
    if (st == ORV_OK) {
        // The version is set only once the array it describes exists.
        s.sm_map_vers = 1;
        for (size_t i = 0; i < devs.size() && st == ORV_OK; i++) {
            orv_sm_map_comp_attr_t c{};
            c.flags = 1;
            // Indexes start at 1: devs[0] gets 1, devs[1] gets 2. An empty devs leaves a map
            // without components.
            c.attr_index = (orv_stor_attr_idx_t)(i + 1);
            c.comp_obj.dev_id = devs[i];
            c.comp_obj.comp_flags = 1;
            st = orv_dynamic_array_append_item(s.sm_map.v1, &c);
        }
    }
    if (st == ORV_OK)
        st = orv_fm_util_obj_get_sm_map_hint(rec, nullptr, out);
    orv_fm_util_obj_put(rec);
    return st;
}

} // namespace orv_fm_util_sm_shim
