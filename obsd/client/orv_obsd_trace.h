/*
 * The object-storage client's trace records (control "obsd_client"):
 * command calls, command blocks, data and capabilities, transport
 * requests and responses, API calls and miscellaneous points. These
 * layouts are part of the trace file format: little-endian, pointers 8
 * bytes. Callers test the control's bits (orv_obsd_trace_on) first; a
 * failed insertion never fails the caller and is logged once per run of
 * failures.
 */
#pragma once

#include "common/orv_trace_format.h"
#include "common/orv_trace_module.h"
#include "obsd/client/orv_obsd_client.h"

extern orv_trace_module_control_t orv_obsd_trace_ctrl;

enum : orv_uint64_t {
    ORV_OBSD_TRACE_BIT_CALLS = 0x001,
    ORV_OBSD_TRACE_BIT_CDB = 0x002,
    ORV_OBSD_TRACE_BIT_CAP = 0x004,
    ORV_OBSD_TRACE_BIT_DATA_OUT = 0x008,
    ORV_OBSD_TRACE_BIT_DATA_OUT_256 = 0x010,
    ORV_OBSD_TRACE_BIT_REQ_RSP = 0x080,
    ORV_OBSD_TRACE_BIT_MISC = 0x400,
};

/* Event numbers (orv_obsd_trace_call_type_e). */
typedef enum orv_obsd_trace_call_type_e : orv_uint32_t {
    ORV_OBSD_TRACE_CDB = 30,
    ORV_OBSD_TRACE_DATA_OUT = 31,
    ORV_OBSD_TRACE_DATA_IN = 32,
    ORV_OBSD_TRACE_CAP = 33,
    ORV_OBSD_TRACE_REQ = 34,
    ORV_OBSD_TRACE_RSP = 35,
    ORV_OBSD_TRACE_API = 36,
    ORV_OBSD_TRACE_MISC = 41,
} orv_obsd_trace_call_type_t;

typedef enum orv_obsd_trace_misc_extra_e : orv_uint32_t {
    ORV_OBSD_TRACE_MISC_EXTRA_START = 1,
    ORV_OBSD_TRACE_MISC_EXTRA_BEFORE_RETRY = 2,
    ORV_OBSD_TRACE_MISC_EXTRA_SCSI_EXT = 3,
    ORV_OBSD_TRACE_MISC_EXTRA_IPS_STATUS = 4,
    ORV_OBSD_TRACE_MISC_EXTRA_ASYNC_STATUS = 5,
    ORV_OBSD_TRACE_MISC_EXTRA_XLATE_STATUS = 6,
} orv_obsd_trace_misc_extra_t;

/* Module byte 12 (calls, requests, API, misc) or 0 (block, data, capability). */
inline constexpr orv_uint32_t orv_obsd_trace_event(orv_uint32_t module, orv_uint32_t event)
{
    return 8u << 24 | module << 16 | event;
}

typedef struct orv_obsd_trace_call_rec_s {
    orv_trace_rec_header_t hdr;
    orv_uint64_t sid; /* written as 0 */
    orv_uint64_t dev_id;
    orv_uint8_t args[80];
} orv_obsd_trace_call_rec_t;
static_assert(sizeof(orv_obsd_trace_call_rec_t) == 120);

typedef struct orv_obsd_trace_data_rec_s {
    orv_trace_rec_header_t hdr;
    orv_uint32_t sid;
    orv_uint32_t pad;
    orv_uint64_t dev_id;
    orv_uint32_t length;
    orv_uint32_t captured_length;
} orv_obsd_trace_data_rec_t;
static_assert(sizeof(orv_obsd_trace_data_rec_t) == 48);

typedef struct orv_obsd_trace_req_rsp_rec_s {
    orv_trace_rec_header_t hdr;
    orv_uint32_t action;
    orv_uint32_t sync;
    orv_uint32_t sid;
    orv_uint32_t itt;
    orv_uint64_t offset;
    orv_uint64_t length;
} orv_obsd_trace_req_rsp_rec_t;
static_assert(sizeof(orv_obsd_trace_req_rsp_rec_t) == 56);

typedef struct orv_obsd_trace_api_call_rec_s {
    orv_trace_rec_header_t hdr;
    orv_uint32_t action;
    orv_uint32_t extra;
} orv_obsd_trace_api_call_rec_t;
static_assert(sizeof(orv_obsd_trace_api_call_rec_t) == 32);

typedef struct orv_obsd_trace_misc_rec_s {
    orv_trace_rec_header_t hdr;
    orv_uint16_t action_code;
    orv_uint8_t pad[6];
    void *wire_data;
    orv_uint32_t extra;
    orv_uint32_t pad2;
    union {
        struct {
            orv_uint32_t status, retries;
            orv_uint8_t cmd_result_status;
            orv_uint32_t cmd_sense_asc, cmd_sense_ascq;
        } before_retry;
        struct {
            orv_uint32_t edtl, bdtl;
            void *imm_buf_ptr, *imm_sge, *ips_data_out_ptr, *data_in_ptr, *resp_sge, *data_out_sge;
        } scsi_ext;
        struct {
            orv_uint32_t status;
        } status;
    } u;
} orv_obsd_trace_misc_rec_t;
static_assert(sizeof(orv_obsd_trace_misc_rec_t) == 104);

static inline bool orv_obsd_trace_on(orv_uint64_t bit) { return orv_trace_module_is_on(&orv_obsd_trace_ctrl, bit); }

/* Starts the trace writer on sl and creates the control. */
orv_status_t orv_obsd_trace_init(orv_shutdown_list_t *sl);
/* The call record with the command's argument record (at wire set-up). */
void orv_obsd_trace_calls_command(const orv_obsd_command_t *wire_data);
void _orv_obsd_trace_cdb_core(orv_uint64_t dev_id, orv_uint32_t sid, const void *bytes, orv_uint32_t len);
void _orv_obsd_trace_cap_core(orv_uint64_t dev_id, orv_uint32_t sid, const void *bytes, orv_uint32_t len);
/* Data out (or in): at most 256 bytes captured when truncate is set. */
void _orv_obsd_trace_data_core(orv_uint64_t dev_id, orv_uint32_t sid, const void *bytes, orv_uint32_t len,
                               orv_bool_t truncate, orv_bool_t data_in);
void _orv_obsd_trace_req_rsp_core(orv_uint32_t event, orv_uint32_t action, orv_bool_t sync, orv_uint32_t sid,
                                  orv_uint32_t itt, orv_uint64_t offset, orv_uint64_t length);
void _orv_obsd_trace_api_call(orv_uint32_t action, orv_uint32_t extra);
/* Kinds 2 to 6; any other is logged and not written. */
void _orv_obsd_trace_misc(orv_uint32_t kind, const orv_obsd_command_t *wire_data, orv_status_t status);
