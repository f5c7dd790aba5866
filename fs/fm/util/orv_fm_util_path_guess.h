/*
 * Path guessing: every path by which an object can be reached in the
 * realm's namespace, found from the object's parent list alone. The
 * parent directories are read, then their own parents, up to the realm
 * root (or to the root of the snapshot volume that holds the object); the
 * texts are then built downward and the object named in each parent by
 * the time stamp of the entry that names it (or, for a known parent that
 * the list lacks, by its object id). Paths inside a snapshot take the
 * resolver's form "snapshot:NAME:PATH". The result reflects the
 * directories as read during the call.
 *
 * Needs the path module started (orv_fm_util_path_util_init).
 */
#pragma once

#include <stdarg.h>

#include "fs/fm/util/orv_fm_util_path_util.h"
#include "fs/fm/util/orv_fm_util_str_list.h"

enum : orv_status_t {
    ORV_E_FM_UTIL_NO_SUCH_OBJECT = 2727,
};

/* One message of a guess is at most this long, terminator included. */
inline constexpr orv_uint32_t ORV_FM_UTIL_GUESS_MSG_LEN = 2048;

/* The paths of obj_id into *paths_out, in the order of the object's parent
 * entries and, per parent, of that parent's paths. hint, known_parent
 * (all zero: none) and msgs_out are optional; call_flags go to the realm
 * root query. Every failure appends one message starting "~I " to
 * *msgs_out when given; nothing partial is handed out. 8 when an entry
 * naming the object is missing, 2709 for a directory on its own ancestor
 * chain, 2727 when the object is gone. */
orv_status_t orv_fm_util_guess_paths(const orv_stor_obj_id_t *obj_id, const orv_sm_obj_map_hint_t *hint,
                                     const orv_stor_obj_id_t *known_parent, orv_sec_creds_t *creds,
                                     orv_uint32_t call_flags, orv_fm_util_str_list_t **paths_out,
                                     orv_fm_util_str_list_t **msgs_out);

/* The same without call flags; with a prefix each message is printed as
 * "PREFIX: guess_paths_to_obj MESSAGE". */
orv_status_t orv_fm_util_guess_paths_to_obj(const char *prefix, const orv_stor_obj_id_t *obj_id,
                                            const orv_sm_obj_map_hint_t *hint,
                                            const orv_stor_obj_id_t *known_parent, orv_sec_creds_t *creds,
                                            orv_fm_util_str_list_t **paths_out);

/* Appends one formatted message (at most 2048 bytes) at the end of *msgs;
 * nothing without a list, and a message without memory is dropped. */
void orv_fm_util_path_guess_report(orv_fm_util_str_list_t **msgs, const char *format, ...);
void orv_fm_util_path_guess_vreport(orv_fm_util_str_list_t **msgs, const char *format, va_list ap);

/* ---- the file-manager call, replaceable by tests ---- */
typedef struct orv_fm_util_path_guess_calls_s {
    orv_status_t (*ogroup_info_get)(orv_sec_creds_t *creds, orv_fm_ogroup_info_get_args_t *args,
                                    orv_fm_ogroup_info_get_res_t *res);
} orv_fm_util_path_guess_calls_t;
/* Null restores the library's own. */
void orv_fm_util_path_guess_set_calls(const orv_fm_util_path_guess_calls_t *calls);
