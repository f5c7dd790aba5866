/*
 * Realm-manager access for the administration tools: one layer that
 * brings up the realm-manager client, the storage transport and the
 * object-storage client on a private shutdown list, a few look-ups (a
 * volume by path or id, a brickset by name, a storage node by manager
 * id), a number parser, and one attribute read sent to an object storage
 * device given by its network address.
 *
 * The look-ups are synchronous, use the default realm with no
 * credentials and fill the caller's record only on success. Their own
 * statuses are 9405 (no volume of that name), 9406 (no brickset of that
 * name) and 8 (no storage node of that manager id); every other status
 * (2 before the realm-manager client started, a name that does not fit,
 * the realm manager's) is passed through.
 *
 * Tools only: the layer links the tools' object-storage library.
 */
#pragma once

#include "common/orv_net_addr_types.h"
#include "common/orv_types.h"
#include "rm/common/orv_rm_types.h"

typedef struct orv_shutdown_list_s orv_shutdown_list_t;

enum : orv_status_t {
    ORV_RM_UTIL_E_BAD_VOLUME_NAME = 9405, /* "rm_util: volume: bad volume name" */
    ORV_RM_UTIL_E_NO_BRICKSET = 9406,     /* "rm_util: the specified Baygroup does not exist" */
};

/* ---- the layer ---- */

orv_status_t orv_rm_util_init(void);
void orv_rm_util_shutdown(void);
void orv_rm_util_shutdown_auto(void *ignored);
orv_status_t orv_rm_util_init_on_shutdown_list(orv_shutdown_list_t *sl);
orv_bool_t orv_rm_util_check_initted(void);

/* ---- look-ups ---- */

/* The volume whose path is name once dot and dot-dot elements are
 * resolved (/vol1/ and /./vol1 name /vol1); start goes into the volume
 * list request's first field (callers pass 0). *info is a copy its
 * caller frees with orv_volume_info_t_free. */
orv_status_t orv_rm_util_volume_get_by_name(const char *name, orv_uint64_t start, orv_volume_info_t *info);
/* The volume of that id (selector: the volume-get request's second
 * field); *info is cleared first, then a copy as above. */
orv_status_t orv_rm_util_volume_get_by_id(orv_uint32_t vol_id, orv_uint64_t selector, orv_volume_info_t *info);
/* The brickset of that name (at most 31 characters). */
orv_status_t orv_rm_util_brickset_get_by_name(const char *name, orv_brickset_info_t *info);
/* The storage node whose data serial the manager id names (directly for
 * a storage node's id, else through the manager's volume-service entry).
 * *info holds its own copy of the address aliases: the caller frees it
 * with orv_rm_brick_info_t_free. */
orv_status_t orv_rm_util_brick_get_by_mgr_id(const orv_mgr_id_t *mgr_id, orv_rm_brick_info_t *info);

/* ---- others ---- */

/* A number of len characters: hexadecimal after a "0x" when len > 2, else
 * signed decimal (so "-1" is all bits); the scanner's status (0 only
 * when the whole text matched). */
orv_status_t orv_rm_util_parse_u64(const char *text, orv_uint32_t len, orv_uint64_t *value);
/* One GETATTR asking for no attributes, for device dev_id, sent over a
 * static session to addr with a capability minted from the device's
 * basis key; its status. */
orv_status_t orv_rm_util_osd_getattr(orv_uint64_t dev_id, const orv_net_addr_t *addr);
