/*
 * The object writes driven from a test that talks to the loopback storage
 * manager, whose generated call header cannot meet the loopback file
 * manager's in one source: plain entry points into the utilities.
 */
#pragma once

#include <string>
#include <vector>

#include "common/orv_types.h"
#include "storage/sm/common/orv_sm_attr.h"

namespace orv_fm_util_sm_shim {

/* The utilities started, the pause between setattr attempts counted
 * instead of slept (the storage-manager calls stay the library's). */
orv_status_t start();
void stop();
unsigned delays();
/* A record of id (an fs_obj group; an ACL of acl entries) written with flags. */
orv_status_t write(const orv_stor_obj_id_t &id, unsigned acl, orv_uint32_t flags);
orv_status_t remove(const orv_stor_obj_id_t &id);
/* Write capabilities of id (the file manager's read capability from a
 * stand-in, without the security version when no_sec_version); the
 * handle granted into *handle. */
orv_status_t write_caps(const orv_stor_obj_id_t &id, bool no_sec_version, orv_uint64_t *handle);
/* The encoded hint of a record of id whose map names devs. */
orv_status_t map_hint(const orv_stor_obj_id_t &id, const std::vector<orv_uint64_t> &devs,
                      orv_sm_obj_map_hint_t *out);

} // namespace orv_fm_util_sm_shim
