/*
 * Names of the parity-evidence files: a parity log, the data and the
 * parity of one component, the attributes of a damaged object. A name
 * holds the object id, two numbers the caller chooses, a time and, for
 * data and parity files, the component number (three digits at least)
 * and its device id.
 */
#pragma once

#include "common/orv_types.h"
#include "common/orv_types_wire.h"

typedef enum orv_sm_parity_filename_type_e {
    ORV_SM_PARITY_FILENAME_TYPE_LOG = 1,
    ORV_SM_PARITY_FILENAME_TYPE_DATA = 2,
    ORV_SM_PARITY_FILENAME_TYPE_PARITY = 3,
    ORV_SM_PARITY_FILENAME_TYPE_ATTRS = 4,
} orv_sm_parity_filename_type_t;

/* The written forms, by kind. */
extern const char *const orv_sm_parity_filename_log;
extern const char *const orv_sm_parity_filename_data;
extern const char *const orv_sm_parity_filename_parity;
extern const char *const orv_sm_parity_filename_attrs;
/* The reading forms of data and parity names: the component number after
 * two, one or no literal zeros (a leading 0 would read as octal). */
extern const char *const orv_sm_parity_filename_data_parse2;
extern const char *const orv_sm_parity_filename_data_parse1;
extern const char *const orv_sm_parity_filename_data_parse0;
extern const char *const orv_sm_parity_filename_parity_parse2;
extern const char *const orv_sm_parity_filename_parity_parse1;
extern const char *const orv_sm_parity_filename_parity_parse0;

/* Writes dir/name (dir optional) into buf: 22 when dir and its "/" do not
 * leave room, the formatter's status when the name does not fit, 7 for an
 * unknown kind. Data and parity names need dev_id. */
orv_status_t orv_sm_parity_filename_create(char *buf, size_t buf_len, orv_sm_parity_filename_type_t type,
                                           const char *dir, const orv_stor_obj_id_t *obj_id, orv_int64_t num1,
                                           orv_uint64_t num2, const orv_timespec_t *time, orv_uint32_t comp,
                                           const orv_stor_dev_id_t *dev_id);
/* Reads a name (no directory): its kind and values (what a kind does not
 * hold is 0), or the scanner's status and *type untouched. */
orv_status_t orv_sm_parity_filename_parse(const char *name, orv_sm_parity_filename_type_t *type,
                                          orv_stor_obj_id_t *obj_id, orv_int64_t *num1, orv_uint64_t *num2,
                                          orv_timespec_t *time, orv_uint32_t *comp, orv_stor_dev_id_t *dev_id);
