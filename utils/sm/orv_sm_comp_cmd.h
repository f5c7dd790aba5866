/*
 * The object tools' commands to an object's components: each component is
 * read (GETATTR) or written (SETATTR) straight on its storage device with
 * the capability the storage manager handed out for it, through one OSD
 * command record the tool reuses, synchronously; and the get_caps and
 * release_caps requests that bring and return those capabilities.
 */
#pragma once

#include "obsd/client/orv_obsd_client.h"
#include "storage/sm/client/user/orv_sm_client_calls_user_all.h"
#include "storage/sm/common/orv_sm_attr.h"
#include "storage/sm/common/orv_sm_sec_marshall_wire.h"

/* The pages the object tools ask each component for, every one with
 * version 1 and all attributes: common, shadow, sm_map and fs_obj, and
 * with the file-system pages also fs_dev, fs_dir, fs_ace and
 * fs_parent_info (never agg). */
void orv_sm_comp_attr_spec(orv_bool_t fs_pages, orv_sm_attr_spec_t *spec);

/* GETATTR of spec into *attrs (emptied first), or SETATTR of *set_attrs
 * (spec null), on the component comp with cap: the command's status, else
 * the device's result status. */
orv_status_t orv_sm_comp_getattr(orv_obsd_command_t *w, const orv_stor_obj_id_t *comp, const orv_sm_sec_t *cap,
                                 const orv_sm_attr_spec_t *spec, orv_sm_attr_set_t *attrs);
orv_status_t orv_sm_comp_setattr(orv_obsd_command_t *w, const orv_stor_obj_id_t *comp, const orv_sm_sec_t *cap,
                                 const orv_sm_attr_set_t *set_attrs);

/* get_caps for obj's map and a capability per component (the tools' key
 * type, the given actions, valid secs seconds, bytes 0 to length). */
void orv_sm_comp_caps_args(const orv_stor_obj_id_t *obj, orv_uint32_t actions, orv_uint32_t secs,
                           orv_uint64_t length, orv_sm_get_caps_args_t *a);
/* Returns the capability of handle for obj to its storage manager: the
 * call's or the reply's status. */
orv_status_t orv_sm_comp_release_caps(orv_sec_creds_t *creds, orv_uint32_t sec_flags, const orv_stor_obj_id_t *obj,
                                      orv_uint64_t handle);
