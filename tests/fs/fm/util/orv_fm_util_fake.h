/*
 * A stand-in for the three services the file-manager utilities call: the
 * file manager's read capability, storage access (getattr and read) and
 * the storage manager's capability release. Objects are held in memory
 * with their attributes and bytes; each call can be scripted to answer a
 * status first, and every call is recorded.
 *
 *   orv_fm_util_test::fake f;      // installed while alive
 *   f.objects[key(id)] = dir_object(id, bytes);
 */
#pragma once

#include <cstring>
#include <deque>
#include <map>
#include <tuple>
#include <vector>

#include "fs/fm/util/orv_fm_util_dir_util.h"
#include "tests/rm/client/orv_rm_loopback_realm.h"

namespace orv_fm_util_test {

/* One object the services know. */
struct object {
    orv_stor_obj_id_t id{};
    orv_uint32_t obj_type = 2;        /* fs_obj type */
    bool fs_dir = false;              /* carries the fs_dir group */
    orv_uint16_t dir_version = 1;
    orv_uint64_t link_count = 1;
    orv_stor_obj_id_t answer_id{};    /* the info_id answered (zero: id) */
    orv_stor_attr_mask_t common_clear = 0, fs_obj_clear = 0; /* valid bits left out */
    std::vector<orv_uint8_t> bytes;   /* its data; the length attribute */
    orv_uint32_t access = 1;          /* the read capability's access words */
};

/* A scripted answer: a status, and for 14018 the manager it names. */
struct answer {
    orv_status_t st;
    orv_mgr_id_t mgr = 0;
};

struct fake {
    std::map<std::tuple<orv_uint64_t, orv_uint64_t, orv_uint64_t>, object> objects;
    std::deque<answer> r_cap_script, storage_script;
    /* Recorded. */
    std::vector<orv_fm_obj_get_r_capability_args_t> r_caps;
    std::vector<orv_sm_attr_spec_t> r_cap_specs;
    std::vector<orv_uint64_t> read_lengths; /* the scatter-gather length of each read */
    unsigned getattrs = 0;
    std::vector<orv_uint64_t> released;     /* handles given back */
    orv_uint64_t next_handle = 100;

    fake();
    ~fake();
    void add(const object &o) { objects[key(o.id)] = o; }
    static std::tuple<orv_uint64_t, orv_uint64_t, orv_uint64_t> key(const orv_stor_obj_id_t &id)
    {
        return {id.dev_id, id.grp_id, id.obj_id};
    }
};

/* The answer set the devices would give for o (kind 3). */
void fill_set(const object &o, orv_sm_attr_set_t *set);

/* Directory object bytes: header (version 1, header_len) then entries. */
struct dir_bytes {
    std::vector<orv_uint8_t> b;
    explicit dir_bytes(orv_uint32_t header_len = 8);
    /* An entry of ent_len bytes (by default just large enough, rounded
     * to 8) whose name part holds the tagged name; it takes at least the
     * fixed part's 96 bytes of the object whatever ent_len says. */
    static constexpr orv_uint32_t FIT = 0xFFFFFFFFu;
    dir_bytes &ent(orv_uint32_t type, const char *name, orv_uint32_t ent_len = FIT);
};

/* The utilities started over the loopback realm (their file-manager
 * client needs its bind cache). */
class realm_fixture : public orv_rm_loopback::fixture {
protected:
    bool util_started = false;
    void SetUp() override
    {
        orv_rm_loopback::fixture::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_EQ(ORV_OK, orv_fm_util_dir_util_init());
        util_started = true;
    }
    void TearDown() override
    {
        if (util_started)
            orv_fm_util_dir_util_shutdown();
        util_started = false;
        orv_rm_loopback::fixture::TearDown();
    }
};

} // namespace orv_fm_util_test
