/*
 * The object-storage tool library: a tool talks straight to one object
 * storage device (OSD), without a storage manager in between. The library
 * brings up the client layers on the context's shutdown list, mints a
 * capability from the device's basis key for every command, runs one OSD
 * command at a time (waiting for its completion when commands complete
 * asynchronously), retries a command whose nonce expired, and offers four
 * helpers: an attribute request naming every readable attribute of the
 * target, the brickset of an object's volume, the OSD ids of a brickset
 * and the re-initialisation of an OSD.
 *
 * Calling order: orv_obsd_util_add_options (or zero the context), parse
 * the command line, orv_obsd_util_init; per command set the command
 * record's action code, arguments and result, orv_obsd_util_command, read
 * the result; orv_obsd_util_release_cap between commands; finally
 * orv_obsd_util_shutdown. A failed init has torn down what it started:
 * the caller does not shut down then.
 *
 * The basis key: looked up at the realm manager for the target device,
 * unless "osd-address" names the device directly; then the key comes from
 * "osd-key-file" (read at init) or from the caller (basis_key with
 * basis_key_given set), and without one no capability is minted.
 *
 * One context per process at a time: the completion's mutex and
 * condition and the helpers' credentials are process-wide.
 */
#pragma once

#include "common/orv_getopt.h"
#include "common/orv_net_addr_types.h"
#include "common/orv_thread.h"
#include "common/orv_types.h"
#include "obsd/client/orv_obsd_client.h"
#include "storage/sm/common/orv_sm_attr.h"
#include "storage/sm/common/orv_sm_sec_marshall_wire.h"

typedef struct orv_shutdown_list_s orv_shutdown_list_t;
typedef struct orv_sec_creds_s orv_sec_creds_t;

/* The attribute request kinds: a device, a group, an object. */
enum : orv_stor_obj_type_t {
    ORV_OBSD_UTIL_KIND_DEVICE = 1,
    ORV_OBSD_UTIL_KIND_GROUP = 2,
    ORV_OBSD_UTIL_KIND_OBJECT = 3,
};

/* Every capability of the library: this action mask, valid 24 hours. */
inline constexpr orv_uint32_t ORV_OBSD_UTIL_CAP_ACTION_MASK = 0xFC780000u;
inline constexpr orv_uint32_t ORV_OBSD_UTIL_CAP_SECS = 86400;
/* Tries of one command while the device answers that the nonce expired. */
inline constexpr orv_uint32_t ORV_OBSD_UTIL_NONCE_TRIES = 10;

typedef struct orv_obsd_util_s {
    orv_stor_obj_id_t obj_id;     /* "obj-id": the OSD's manager id (kind 6), object, group */
    orv_obsd_command_t wire_data; /* reused for every command of the context */
    orv_uint32_t static_only;     /* only the static session (no tool sets it) */
    orv_sm_attr_set_t result_attrs;
    orv_sm_attr_spec_t attr_spec; /* from "ret-attr" and "all-attrs" */
    int all_attrs;
    orv_getopt_strlist_t *ret_attrs;
    orv_uint32_t no_attrs;        /* attr_spec selects nothing */
    orv_uint32_t async;           /* commands complete through orv_obsd_util_command_done */
    orv_status_t async_status;    /* 55 until the completion arrives */
    orv_shutdown_list_t *shutdown;
    orv_stor_key_t basis_key;
    orv_uint8_t key_type;
    orv_uint32_t basis_key_given; /* basis_key holds the key of the device at osd_address */
    orv_timespec_t cap_expiry;
    orv_sm_sec_t cap;             /* the current command's capability */
    orv_uint8_t cap_key_otw[sizeof(orv_obsd_key_holder_t_otw_t)]; /* its key holder as the client reads it */
    int no_creds;                 /* stored only */
    orv_uint8_t bucket;           /* written into every capability */
    char *osd_address, *osd_port, *osd_scope_id;
    char *osd_key_file;           /* the basis key of the device at osd_address */
    orv_net_addr_t static_addr;
    orv_uint32_t static_session;
} orv_obsd_util_t;

extern orv_mutex_t orv_obsd_util_lib_async_mutex;
extern orv_cond_t orv_obsd_util_lib_async_cond;
/* Generated at init for the helpers' storage-manager and realm-manager calls. */
extern orv_sec_creds_t *orv_obsd_util_creds;
extern orv_uint32_t orv_obsd_util_call_flags;

/* Zeroes the context and adds "obj-id" and the options of the library. */
void orv_obsd_util_add_options(orv_optset_t *optset, orv_obsd_util_t *ctx);
/* "ret-attr" (every occurrence) and "all-attrs". */
void orv_obsd_util_add_attr_options(orv_optset_t *optset, orv_obsd_util_t *ctx);

/* Brings the context up; a failure has printed its message and undone
 * every step before it. */
orv_status_t orv_obsd_util_init(orv_obsd_util_t *ctx);
/* Runs the shutdown list (every layer the init took, newest first) and
 * gives back the common library: _orv_common_shutdown's status (0). */
orv_status_t orv_obsd_util_shutdown(orv_obsd_util_t *ctx);
orv_status_t orv_obsd_util_cleanup(orv_obsd_util_t *ctx);

/* The basis key in path: a regular file of exactly 256 bytes, not
 * readable by group or others, opened without following a link; 7 for
 * any other file or none (the key then cleared). */
orv_status_t orv_obsd_util_read_key_file(const char *path, orv_stor_key_t *key);

/* The command the caller described in wire_data, with a fresh capability:
 * 7 for a target that is no OSD (nothing minted or sent), the key's or
 * the minting's failure, 1581 after ten expired nonces, else the
 * command's status. */
orv_status_t orv_obsd_util_command(orv_obsd_util_t *ctx);
/* What one attempt of the client leaves in a command record, cleared
 * before the record's next command. */
void orv_obsd_util_clear_attempt(orv_obsd_command_t *wire_data);
/* Frees the current capability (between two commands). */
void orv_obsd_util_release_cap(orv_obsd_util_t *ctx);
/* The completion of an asynchronous command (arg1: the context). */
void orv_obsd_util_command_done(orv_obsd_command_t *wire_data, void *ctx, void *unused, orv_status_t status);

/* Every readable attribute of obj_id's kind: device (group and object 0),
 * group (object 0) or object (whatever the group). */
void orv_obsd_util_all_attrs_spec(const orv_obsd_util_t *ctx, orv_sm_attr_spec_t *spec);

/* The brickset of the object's volume, through the object's storage
 * manager and the realm manager; 0 without a call for an OSD's id. */
orv_status_t obsd_util_lib_brickset_from_obj_id(const orv_stor_obj_id_t *obj_id, orv_uint32_t *brickset_id);
/* The OSD ids of the brickset's storage nodes, in list order (only the
 * online ones when online_only); *ids is the caller's to free with
 * orv_free (count x 8 bytes, main pool), null when the count is 0. */
orv_status_t orv_obsd_util_brickset_osds(orv_uint32_t brickset_id, orv_bool_t online_only, orv_uint64_t **ids,
                                         orv_uint32_t *count);

/* Removes every object group of the context's OSD and moves every
 * bucket's free space back to bucket 0. No command line reaches it. */
orv_status_t obsd_util_reinit(orv_obsd_util_t *ctx);
