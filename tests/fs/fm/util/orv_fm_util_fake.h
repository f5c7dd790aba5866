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

#include <atomic>
#include <cstring>
#include "tests/fs/fm/util/orv_fm_util_script.h"
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "fs/fm/util/orv_fm_util_path_util.h"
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
    std::vector<orv_fs_parent_info_t> parents; /* its parent list (none: no group) */
    orv_uint64_t mgr_id = 0;          /* the file manager fs_obj names */
};

/* A scripted answer: a status, and for 14018 the manager it names. */
struct answer {
    orv_status_t st;
    orv_mgr_id_t mgr = 0;
};

struct fake {
    std::map<std::tuple<orv_uint64_t, orv_uint64_t, orv_uint64_t>, object> objects;
    script_queue<answer> r_cap_script, storage_script;
    /* Recorded. */
    std::vector<orv_fm_obj_get_r_capability_args_t> r_caps;
    std::vector<orv_sm_attr_spec_t> r_cap_specs;
    std::vector<orv_uint64_t> read_lengths; /* the scatter-gather length of each read */
    unsigned getattrs = 0;
    std::vector<orv_uint64_t> released;     /* handles given back */
    orv_uint64_t next_handle = 100;

    fake();
    ~fake();
    /* Out of line, as are the map's other uses: a test names the objects
     * through these, so its batch compiles none of the map's code. */
    void add(const object &o);
    object &obj(const orv_stor_obj_id_t &id); /* made, zeroed, if absent */
    void drop(const orv_stor_obj_id_t &id);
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
    dir_bytes &ent(orv_uint32_t type, const char *name, orv_uint32_t ent_len = FIT,
                   const orv_stor_obj_id_t &id = {}, const orv_timespec_t &stamp = {});
};

/* A namespace over the fake: the realm root, directories, files and
 * symbolic links that the path module's stand-ins of the realm manager's
 * root query and the file manager's lookup answer (its calls installed
 * while alive). Every object's hint is {its object id, 0}. */
struct tree : fake {
    orv_stor_obj_id_t root{};
    std::map<std::pair<std::tuple<orv_uint64_t, orv_uint64_t, orv_uint64_t>, std::string>, orv_stor_obj_id_t> names;
    script_queue<answer> lookup_script;
    /* Recorded. */
    std::vector<orv_fm_lookup_args_t> lookups;
    std::atomic<unsigned> roots{0};

    tree();
    ~tree();
    orv_stor_obj_id_t dir(const orv_stor_obj_id_t &parent, const std::string &name);
    orv_stor_obj_id_t file(const orv_stor_obj_id_t &parent, const std::string &name);
    /* A link whose data is the tagged target. */
    orv_stor_obj_id_t link(const orv_stor_obj_id_t &parent, const std::string &name, const std::string &target);
    /* Name an object in parent, with no object made. */
    void name(const orv_stor_obj_id_t &parent, const std::string &name, const orv_stor_obj_id_t &id);
    /* The names looked up, in order. */
    std::vector<std::string> looked_up() const;
    static orv_sm_obj_map_hint_t hint_of(const orv_stor_obj_id_t &id);

private:
    orv_uint32_t next_obj = 100;
    orv_stor_obj_id_t add_obj(const orv_stor_obj_id_t *parent, const std::string &name, orv_uint32_t type);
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

/* The same with the path module started too. */
class path_fixture : public realm_fixture {
protected:
    bool path_started = false;
    void SetUp() override
    {
        realm_fixture::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_EQ(ORV_OK, orv_fm_util_path_util_init());
        path_started = true;
    }
    void TearDown() override
    {
        if (path_started)
            orv_fm_util_path_util_shutdown();
        path_started = false;
        realm_fixture::TearDown();
    }
};

} // namespace orv_fm_util_test

