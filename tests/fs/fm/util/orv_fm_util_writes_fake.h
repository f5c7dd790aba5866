/*
 * Stand-ins for the storage manager's setattr, get_caps, remove and admin
 * (map-hint encode), the file manager's setattr, storage access's write
 * and the pause between setattr attempts (installed while alive). Each
 * answers a scripted status first (then 0); every call is recorded in
 * plain records (this header names no generated call header, so a test
 * may include the file manager's too).
 */
#pragma once

#include "tests/fs/fm/util/orv_fm_util_script.h"
#include <functional>
#include <vector>

#include "common/orv_types.h"
#include "storage/sm/common/orv_sm_attr.h"

namespace orv_fm_util_test {

struct writes {
    struct setattr_seen {
        orv_stor_obj_id_t obj{};
        orv_uint64_t target = 0;
        bool has_fs_obj = false;
        orv_uint64_t acl_generation = 0;
        orv_stor_attr_mask_t common_valid = 0;
        orv_uint64_t rsrc_length = 0;
        bool read_back = false;
    };
    struct caps_seen {
        orv_uint64_t target = 0;
        orv_stor_obj_id_t obj{};
        orv_timespec_t create_time{};
        orv_uint8_t key_type = 0;
        orv_uint16_t value1 = 0;
        orv_uint64_t value2 = 0, value3 = 0;
        orv_uint32_t actions = 0;
        orv_uint64_t offset = 0, length = 0;
        orv_uint8_t share_mode = 0;
        orv_uint16_t options = 0;
    };
    struct call_seen {
        orv_uint64_t target = 0;
        orv_stor_obj_id_t obj{};
        orv_uint32_t type = 0, value32 = 0; /* admin */
    };
    script_queue<orv_status_t> setattr_script, get_caps_script, remove_script, admin_script, write_script;
    std::vector<setattr_seen> setattrs;
    std::vector<caps_seen> get_caps;
    std::vector<call_seen> removes, admins;
    std::vector<std::vector<orv_uint8_t>> written; /* the bytes of each write */
    std::vector<orv_uint64_t> write_offsets;
    unsigned delays = 0;
    orv_uint64_t delay_secs = 0;
    orv_sm_obj_map_hint_t encoded{}; /* admin 25's answer */
    orv_uint64_t caps_handle = 500;  /* handed out by get_caps */
    /* Fills a read-back's answer set (unset: none). */
    std::function<void(orv_sm_attr_set_t *)> read_back;

    writes();
    ~writes();
};

} // namespace orv_fm_util_test
