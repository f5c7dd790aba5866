/*
 * logsift's storage-manager decoder (type 16, "smm"): what its record
 * steps, its data-block texts, its tests and its benchmark share. A record
 * is a 32-byte header (status, flags, line after the trace header) and at
 * most one kind of value chosen by the flags; event 1000 is the I/O error
 * report with its failures. Operations are followed through a table of
 * open operations keyed by uniq, which only the run with output changes.
 */
#pragma once

#include <stddef.h>

#include "common/orv_types.h"
#include "common/orv_types_wire.h"

enum : orv_uint32_t {
    ORV_LOGSIFT_SMM_F_BEGIN = 0x1,
    ORV_LOGSIFT_SMM_F_BEGIN_INT = 0x2,
    ORV_LOGSIFT_SMM_F_END = 0x4,
    ORV_LOGSIFT_SMM_F_END_INT = 0x8,
    ORV_LOGSIFT_SMM_F_OID = 0x10,
    ORV_LOGSIFT_SMM_F_TWO_OIDS = 0x20,
    ORV_LOGSIFT_SMM_F_UINT64 = 0x40,
    ORV_LOGSIFT_SMM_F_TIME = 0x80,
    ORV_LOGSIFT_SMM_F_MAP_HINT = 0x100,
    ORV_LOGSIFT_SMM_F_DEV_ID = 0x200,
    ORV_LOGSIFT_SMM_F_UNTRACKED = 0x1000,
    ORV_LOGSIFT_SMM_F_ENUM = 0x4000,
};

enum : orv_uint32_t {
    ORV_LOGSIFT_SMM_IO_ERROR_EVENT = 1000,
    ORV_LOGSIFT_SMM_HDR_SIZE = 32,
    ORV_LOGSIFT_SMM_BEGIN_ENUM_BASE = 84, /* a begin record's data starts here */
    ORV_LOGSIFT_SMM_OP_ENUM_BASE = 52,    /* an operation record's */
    ORV_LOGSIFT_SMM_IO_ERROR_BASE = 192,
    ORV_LOGSIFT_SMM_FAILURE_SIZE = 72,
};

/* 1 when the record (size framed bytes) was handled, 0 when it is bad;
 * with output the line is printed and the open-operation table kept. */
int orv_logsift_process_smm_op(const void *rec, orv_uint32_t size, orv_bool_t output);

/* The text of a data block of kind (data of the kind's size): an optional
 * "(obj=~I) " prefix, then the values, or the "bad buf size" text when
 * size_field is not the record size the kind gives; 22 when the prefix
 * does not fit, else the formatter's status. */
orv_status_t orv_logsift_smm__enum_set_databuf(const orv_stor_obj_id_t *oid, orv_uint32_t event, orv_uint32_t kind,
                                               orv_bool_t begin, orv_uint32_t size_field, const orv_uint8_t *data,
                                               char *buf, size_t buf_size);
/* The element text of n elements (kinds 20 to 35) at the end of the text
 * already in buf: an event's own text, which replaces the buffer, or the
 * generic list. */
void orv_logsift_smm_print_enum(orv_uint32_t event, orv_uint32_t kind, const orv_uint64_t *elems, size_t buf_size,
                                char *buf);
