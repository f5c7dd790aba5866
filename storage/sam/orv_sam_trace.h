/*
 * The storage access manager's and the RAID engine's trace records, in
 * the trace module "sam": 80 bytes each, native byte order, a union chosen
 * by the record's type; a binary record is followed by its payload without
 * a header of its own. A record is written only when its set's bit is on;
 * a failed insertion is logged and never fails the traced operation.
 */
#pragma once

#include "common/orv_sg.h"
#include "common/orv_trace_format.h"
#include "common/orv_trace_module.h"
#include "common/orv_types.h"

/* Fixes the layout and numbering of the trace records and decides inline whether one is worth
   building. Callers of orv_sam_trace_64 and orv_sam_trace_oid get one bit of orv_sam_trace_ctrl
   tested before the matching _impl writer runs; whoever calls an _impl writer directly gets no
   such test and can make it with orv_sam_trace_on. In a finished record, type tells a reader which
   union member to decode and msg which event it was. The layer's init comes before any tracing,
   since it fills the control block that both the test and the writers use. */
typedef struct orv_shutdown_list_s orv_shutdown_list_t;

/* Shared with every file that includes this header, because the inline set test reads it there. It
   is filled by the layer's init and destroyed by its shutdown. */
extern orv_trace_module_control_t orv_sam_trace_ctrl;

/* Stamped into the header of each record, whatever its type; the kind of record is told by the
   type field, not by this code. */
inline constexpr orv_uint32_t ORV_SAM_TRACE_EVENT = 0x09280000;
/* Equals 1048576 - 80, so a binary record and its largest payload together come to exactly 1 MiB.
   If the record size changes, this number has to follow. */
inline constexpr orv_uint32_t ORV_SAM_TRACE_BINARY_MAX = 1048496; /* 0xfffb0 */
/* Sizes the string field in the record as well as the copy into it. A value above 40 would make
   the union outgrow its space and stop the build at the size assertion. */
inline constexpr orv_uint32_t ORV_SAM_TRACE_STRING_MAX = 32;

/* Trace sets. */
enum : orv_uint32_t {
    /* These are bit numbers, not masks: orv_sam_trace_on shifts 1 by them, so set 0 tests 0x1, set
       9 tests 0x200 and set 10 tests 0x400. Passing a ready-made mask would test the wrong bit,
       and a number must stay below 64. The numbers 3, 5, 7 and 8 have no name here. */
    ORV_SAM_TRACE_SET_CALLS = 0,
    ORV_SAM_TRACE_SET_COMMANDS = 1,
    ORV_SAM_TRACE_SET_RAID_DONE = 2,
    ORV_SAM_TRACE_SET_READ_DETAIL = 4,
    ORV_SAM_TRACE_SET_SIMPLE_START = 6,
    ORV_SAM_TRACE_SET_REPORT_RANGES = 9,
    ORV_SAM_TRACE_SET_READ_PREFETCH = 10,
};

/* Tells a reader which member of the record's union is valid. The numbers are stored in the
   records, so changing one would make traces already taken decode wrongly. Their order is not that
   of the union members: DATA_32 is 4, but its member comes after the one for DATA_MIX, and
   EXCEPTIONS is 7, but its member comes before the binary one. */
typedef enum orv_sam_trace_type_e : orv_uint32_t {
    /* The value of a zeroed record; each writer replaces it with a real type. */
    ORV_SAM_TRACE_TYPE__INVALID = 0,
    ORV_SAM_TRACE_TYPE__DATA_OID = 1,
    ORV_SAM_TRACE_TYPE__DATA_64 = 2,
    ORV_SAM_TRACE_TYPE__DATA_MIX = 3,
    ORV_SAM_TRACE_TYPE__DATA_32 = 4,
    ORV_SAM_TRACE_TYPE__DATA_STRING = 5,
    ORV_SAM_TRACE_TYPE__DATA_BINARY = 6,
    ORV_SAM_TRACE_TYPE__EXCEPTIONS = 7,
} orv_sam_trace_type_t;

/* Names the event and the place a record comes from, independently of its type. The values are
   written out by hand and end up in the records, so a new message goes at the end and an existing
   number is not reused; inserting one in the middle would rename the events in older traces. */
typedef enum orv_sam_trace_msg_e : orv_uint32_t {
    /* Also found in the records of orv_sam_trace_error_impl, which pass 0 as their message and are
       recognised by their type instead. */
    ORV_SAM_TRACE_MSG__INVALID = 0,
    ORV_SAM_TRACE_MSG_SAM__AGG_CB = 1,
    ORV_SAM_TRACE_MSG_SAM__AGG_MCN__PREP_FOR_FWO = 2,
    ORV_SAM_TRACE_MSG_SAM__AGG_MCN__RDL_CLOSURE = 3,
    ORV_SAM_TRACE_MSG_SAM__AGG_MCN__RDL_CLOSURE_TO_MACHINE = 4,
    ORV_SAM_TRACE_MSG_SAM__AGG_MCN__RDL_CLOSURE_DONE = 5,
    ORV_SAM_TRACE_MSG_SAM__AGG_MCN__FWO_CLOSURE_TO_MACHINE = 6,
    ORV_SAM_TRACE_MSG_SAM__AGG_MCN__FWO_CLOSURE_DONE = 7,
    ORV_SAM_TRACE_MSG_SAM__AGG_MCN__DONE = 8,
    ORV_SAM_TRACE_MSG_SAM__AGG_MCN__START = 9,
    ORV_SAM_TRACE_MSG_SAM__AGG_MCN__SWITCH = 10,
    ORV_SAM_TRACE_MSG_SAM__AGG_MCN__CREATE_STRIPES = 11,
    ORV_SAM_TRACE_MSG_SAM__AGG_MCN__CREATE_DAG_LIST = 12,
    ORV_SAM_TRACE_MSG_SAM__AGG_MCN__RDL = 13,
    ORV_SAM_TRACE_MSG_SAM__AGG_MCN__RDL_IN_PROGRESS = 14,
    ORV_SAM_TRACE_MSG_SAM__AGG_MCN__RDL_DONE = 15,
    ORV_SAM_TRACE_MSG_SAM__AGG_MCN__STOP = 16,
    ORV_SAM_TRACE_MSG_SAM__DAG_LIST_MCN__NEXT_DAG_CLOSURE = 17,
    ORV_SAM_TRACE_MSG_SAM__DAG_LIST_MCN__DAG_CLOSURE = 18,
    ORV_SAM_TRACE_MSG_SAM__DAG_LIST_MCN__SWITCH = 19,
    ORV_SAM_TRACE_MSG_SAM__DAG_LIST_MCN__LAUNCH = 20,
    ORV_SAM_TRACE_MSG_SAM__DAG_LIST_MCN__DONE = 21,
    ORV_SAM_TRACE_MSG_SAM__DAG_MCN__NODE_DONE = 22,
    ORV_SAM_TRACE_MSG_SAM__DAG_MCN__LAUNCH_NODE = 23,
    ORV_SAM_TRACE_MSG_SAM__DAG_MCN__SWITCH = 24,
    ORV_SAM_TRACE_MSG_SAM__DAG_MCN__BEGIN = 25,
    ORV_SAM_TRACE_MSG_SAM__DAG_MCN__LAUNCH_LEVEL = 26,
    ORV_SAM_TRACE_MSG_SAM__DAG_MCN__END = 27,
    ORV_SAM_TRACE_MSG_SAM__DAG_BLOCK_DO_FUNCTION = 28,
    ORV_SAM_TRACE_MSG_SAM__DAG_TERMINATE_DO_FUNCTION = 29,
    ORV_SAM_TRACE_MSG_SAM__DAG_BLOCK_UNDO_FUNCTION = 30,
    ORV_SAM_TRACE_MSG_SAM__DAG_LIST_CREATE_DAG = 31,
    ORV_SAM_TRACE_MSG_SAM__GETATTR__START = 32,
    ORV_SAM_TRACE_MSG_SAM__GETATTR__STOP = 33,
    ORV_SAM_TRACE_MSG_SAM__OBSD_GETATTR = 34,
    ORV_SAM_TRACE_MSG_SAM__OBSD_GETATTR1 = 35,
    ORV_SAM_TRACE_MSG_SAM__OBSD_GETATTR_CB1 = 36,
    ORV_SAM_TRACE_MSG_SAM__OBSD_GETATTR_RESULT = 37,
    ORV_SAM_TRACE_MSG_SAM__OBSD_PROCESS_GETATTR_RESULT = 38,
    ORV_SAM_TRACE_MSG_SAM__OBSD_PROCESS_READ_RESULT1 = 39,
    ORV_SAM_TRACE_MSG_SAM__OBSD_PROCESS_READ_RESULT2 = 40,
    ORV_SAM_TRACE_MSG_SAM__OBSD_PROCESS_READ_RESULT_DATA = 41,
    ORV_SAM_TRACE_MSG_SAM__OBSD_PROCESS_SETATTR_RESULT = 42,
    ORV_SAM_TRACE_MSG_SAM__OBSD_PROCESS_WRITE_RESULT1 = 43,
    ORV_SAM_TRACE_MSG_SAM__OBSD_PROCESS_WRITE_RESULT2 = 44,
    ORV_SAM_TRACE_MSG_SAM__OBSD_PROCESS_WRX_RESULT1 = 45,
    ORV_SAM_TRACE_MSG_SAM__OBSD_PROCESS_WRX_RESULT2 = 46,
    ORV_SAM_TRACE_MSG_SAM__OBSD_PROCESS_XOR_WRITE_RESULT1 = 47,
    ORV_SAM_TRACE_MSG_SAM__OBSD_PROCESS_XOR_WRITE_RESULT2 = 48,
    ORV_SAM_TRACE_MSG_SAM__OBSD_READ = 49,
    ORV_SAM_TRACE_MSG_SAM__OBSD_READ_CB = 50,
    ORV_SAM_TRACE_MSG_SAM__OBSD_READ_PREFETCH = 51,
    ORV_SAM_TRACE_MSG_SAM__OBSD_RESULT1 = 52,
    ORV_SAM_TRACE_MSG_SAM__OBSD_RESULT2 = 53,
    ORV_SAM_TRACE_MSG_SAM__OBSD_RESULT3 = 54,
    ORV_SAM_TRACE_MSG_SAM__OBSD_SETATTR = 55,
    ORV_SAM_TRACE_MSG_SAM__OBSD_SETATTR_RESULT = 56,
    ORV_SAM_TRACE_MSG_SAM__POPULATE_GETATTR_CMD1 = 57,
    ORV_SAM_TRACE_MSG_SAM__POPULATE_GETATTR_CMD2 = 58,
    ORV_SAM_TRACE_MSG_SAM__POPULATE_READ_CMD1 = 59,
    ORV_SAM_TRACE_MSG_SAM__POPULATE_READ_CMD2 = 60,
    ORV_SAM_TRACE_MSG_SAM__POPULATE_SETATTR_CMD1 = 61,
    ORV_SAM_TRACE_MSG_SAM__POPULATE_SETATTR_CMD2 = 62,
    ORV_SAM_TRACE_MSG_SAM__POPULATE_WRITE_CMD1 = 63,
    ORV_SAM_TRACE_MSG_SAM__POPULATE_WRITE_CMD2 = 64,
    ORV_SAM_TRACE_MSG_SAM__POPULATE_WRX_CMD1 = 65,
    ORV_SAM_TRACE_MSG_SAM__POPULATE_WRX_CMD2 = 66,
    ORV_SAM_TRACE_MSG_SAM__POPULATE_XOR_WRITE_CMD1 = 67,
    ORV_SAM_TRACE_MSG_SAM__POPULATE_XOR_WRITE_CMD2 = 68,
    ORV_SAM_TRACE_MSG_SAM__RAID_RAID5_STRIPE_CREATE = 69,
    ORV_SAM_TRACE_MSG_SAM__RAID_GROUP_STRIPE_STRIPE_CREATE = 70,
    ORV_SAM_TRACE_MSG_SAM__RAID_SPLIT_OP = 71,
    ORV_SAM_TRACE_MSG_SAM__RAID_MIRRORED_WRITE_START = 72,
    ORV_SAM_TRACE_MSG_SAM__RAID_MIRRORED_WRITE_END = 73,
    ORV_SAM_TRACE_MSG_SAM__RAID_MIRRORED_WRITE_LAUNCH = 74,
    ORV_SAM_TRACE_MSG_SAM__RAID_MIRRORED_WRITE_OSD_RETURN = 75,
    ORV_SAM_TRACE_MSG_SAM__RAID_XOR = 76,
    ORV_SAM_TRACE_MSG_SAM__RAID_XOR_AFTER_READ = 77,
    ORV_SAM_TRACE_MSG_SAM__READ__ARGS = 78,
    ORV_SAM_TRACE_MSG_SAM__READ__START = 79,
    ORV_SAM_TRACE_MSG_SAM__READ__STOP = 80,
    ORV_SAM_TRACE_MSG_SAM__REPORT_IO_ERROR_CALL = 81,
    ORV_SAM_TRACE_MSG_SAM__REPORT_IO_ERROR_CB = 82,
    ORV_SAM_TRACE_MSG_SAM__REPORT_IO_ERROR1 = 83,
    ORV_SAM_TRACE_MSG_SAM__REPORT_IO_ERROR2 = 84,
    ORV_SAM_TRACE_MSG_SAM__REPORT_IO_ERROR3 = 85,
    ORV_SAM_TRACE_MSG_SAM__REPORT_IO_ERROR4 = 86,
    ORV_SAM_TRACE_MSG_SAM__SETATTR__ARGS = 87,
    ORV_SAM_TRACE_MSG_SAM__SETATTR__START = 88,
    ORV_SAM_TRACE_MSG_SAM__SETATTR__STOP = 89,
    ORV_SAM_TRACE_MSG_SAM__SET_LENGTH__ARGS = 90,
    ORV_SAM_TRACE_MSG_SAM__SET_LENGTH__START = 91,
    ORV_SAM_TRACE_MSG_SAM__SET_LENGTH__STOP = 92,
    ORV_SAM_TRACE_MSG_SAM__SIMPLE_OBSD_READ = 93,
    ORV_SAM_TRACE_MSG_SAM__SIMPLE_OBSD_READ_PREFETCH = 94,
    ORV_SAM_TRACE_MSG_SAM__SIMPLE_OBSD_READ_RESULT1 = 95,
    ORV_SAM_TRACE_MSG_SAM__SIMPLE_OBSD_READ_RESULT2 = 96,
    ORV_SAM_TRACE_MSG_SAM__SIMPLE_OBSD_READ1 = 97,
    ORV_SAM_TRACE_MSG_SAM__SIMPLE_OBSD_READ2 = 98,
    ORV_SAM_TRACE_MSG_SAM__SIMPLE_OBSD_READ_CB = 99,
    ORV_SAM_TRACE_MSG_SAM__SIMPLE_OBSD_WRITE = 100,
    ORV_SAM_TRACE_MSG_SAM__SIMPLE_OBSD_WRITE_CB = 101,
    ORV_SAM_TRACE_MSG_SAM__STRIPE_LOCK_ACQUIRE1 = 102,
    ORV_SAM_TRACE_MSG_SAM__STRIPE_LOCK_ACQUIRE2 = 103,
    ORV_SAM_TRACE_MSG_SAM__STRIPE_LOCK_RELEASE = 104,
    ORV_SAM_TRACE_MSG_SAM__STRIPE_LOCK_CB1 = 105,
    ORV_SAM_TRACE_MSG_SAM__STRIPE_LOCK_CB2 = 106,
    ORV_SAM_TRACE_MSG_SAM__VERIFY_PARITY__ARGS = 107,
    ORV_SAM_TRACE_MSG_SAM__VERIFY_PARITY__START = 108,
    ORV_SAM_TRACE_MSG_SAM__VERIFY_PARITY__STOP = 109,
    ORV_SAM_TRACE_MSG_SAM__WRITE__ARGS = 110,
    ORV_SAM_TRACE_MSG_SAM__WRITE__START = 111,
    ORV_SAM_TRACE_MSG_SAM__WRITE__STOP = 112,
    ORV_SAM_TRACE_MSG_SAM__PREP_READ_VERIFY_PARITY = 113,
    ORV_SAM_TRACE_MSG_SAM__RAID1_PREP_READ_VERIFY_PARITY = 114,
    ORV_SAM_TRACE_MSG_SAM__RAID5_PREP_READ_VERIFY_PARITY = 115,
    ORV_SAM_TRACE_MSG_SAM__RAID_GROUP_PREP_READ_VERIFY_PARITY = 116,
    ORV_SAM_TRACE_MSG_SAM__COMPLETE_READ_VERIFY_PARITY = 117,
    ORV_SAM_TRACE_MSG_SAM__COMPLETE_READ_VERIFY_PARITY_CLOSURE = 118,
    ORV_SAM_TRACE_MSG_SAM__RAID1_COMPLETE_RVP = 119,
    ORV_SAM_TRACE_MSG_SAM__RAID5_COMPLETE_RVP = 120,
    ORV_SAM_TRACE_MSG_SAM__RAID5_COMPLETE_RVP_STRIPE = 121,
    ORV_SAM_TRACE_MSG_SAM__RAID5_COMPLETE_RVP_STRIPE_UNIT = 122,
    ORV_SAM_TRACE_MSG_SAM__RAID5_COMPLETE_RVP_CMP_FAILED = 123,
    ORV_SAM_TRACE_MSG_SAM__RAID5_COMPLETE_RVP_DATA_DUMP1 = 124,
    ORV_SAM_TRACE_MSG_SAM__RAID5_COMPLETE_RVP_DATA_DUMP2 = 125,
    ORV_SAM_TRACE_MSG_SAM__RAID_GROUP_COMPLETE_RVP = 126,
    ORV_SAM_TRACE_MSG_SAM__RAID5_ANALYZE_RVP_SKIP_REPORT = 127,
    ORV_SAM_TRACE_MSG_SAM__RAID5_ANALYZE_RVP_CKSUM_HEADER = 128,
    ORV_SAM_TRACE_MSG_SAM__RAID5_ANALYZE_RVP_CKSUM = 129,
    ORV_SAM_TRACE_MSG_SAM__RAID5_ANALYZE_READ_VERIFY_PARITY = 130,
    ORV_SAM_TRACE_MSG_SAM__RAID1_MEM_CMP_WITH_SG__START = 131,
    ORV_SAM_TRACE_MSG_SAM__RAID1_MEM_CMP_WITH_SG__STOP = 132,
    ORV_SAM_TRACE_MSG_SAM__RAID1_MEM_CMP_WITH_SG_CASE1 = 133,
    ORV_SAM_TRACE_MSG_SAM__RAID1_MEM_CMP_WITH_SG_CASE2 = 134,
    ORV_SAM_TRACE_MSG_SAM__RAID1_MEM_CMP_WITH_SG_CASE3 = 135,
    ORV_SAM_TRACE_MSG_SAM__RAID1_VERIFY_FUNC = 136,
    ORV_SAM_TRACE_MSG_SAM__XOR_SG_ENTRIES_DATA_DEST = 137,
    ORV_SAM_TRACE_MSG_SAM__XOR_SG_ENTRIES_DATA_SOURCE = 138,
    ORV_SAM_TRACE_MSG_SAM__XOR_SG_ENTRIES_DATA_DEST_POST_XOR = 139,
    ORV_SAM_TRACE_MSG_SAM__RAID1_STRIPE_CREATE_RVP = 140,
    ORV_SAM_TRACE_MSG_SAM__RAID5_STRIPE_CREATE_RVP = 141,
    ORV_SAM_TRACE_MSG_SAM__RAID5_COALESCE_STRIPE_RVP = 142,
    ORV_SAM_TRACE_MSG_SAM__RAID5_COALESCE_STRIPE_FINAL_RVP = 143,
    ORV_SAM_TRACE_MSG_SAM__ASC_FIND = 144,
    ORV_SAM_TRACE_MSG_SAM__ASC_COMPLETE = 145,
    ORV_SAM_TRACE_MSG_SAM__ASC_NEED_MORE = 146,
    ORV_SAM_TRACE_MSG_SAM__ASC_GETATTR_INDEX = 147,
    ORV_SAM_TRACE_MSG_SAM__ASC_ATTACH = 148,
    ORV_SAM_TRACE_MSG_SAM__ASC_IDX_MAP = 149,
    ORV_SAM_TRACE_MSG_SAM__ASC_IDX_SET = 150,
    ORV_SAM_TRACE_MSG_SAM__ASC_OBSD_CMD = 151,
    ORV_SAM_TRACE_MSG_SAM__ASC_COMP_SETATTR = 152,
    ORV_SAM_TRACE_MSG_SAM__ASC_SETATTR_GETATTR = 153,
    ORV_SAM_TRACE_MSG_SAM__ASC_PREDICT_SETATTR = 154,
    ORV_SAM_TRACE_MSG_SAM__RAIDN_VERIFY_PARITY_COMPARE = 155,
    /* One more than the last message, and set by hand: a new message takes 156 and this becomes
       157. A table indexed by message needs this many entries, since 0 is a value too. */
    ORV_SAM_TRACE_MSG__COUNT = 156,
} orv_sam_trace_msg_t;

/* The header and four words fill the first 40 bytes and the union the other 40. Records are
   written as raw memory, so the order and width of the fields are the format a reader depends on. */
typedef struct orv_sam_trace_record_s {
    /* The writers here set only the event code in it and leave the rest zero. */
    orv_trace_rec_header_t hdr;
    /* Holds the id of the writing thread cut to 32 bits, not a process id as the name suggests. */
    orv_uint32_t pid;
    /* A plain 32-bit word holding an orv_sam_trace_type_t value; the compiler does not check it
       against the union member that a writer fills. */
    orv_uint32_t type;
    /* Stored as the caller passes it, so records can be matched to each other only if their
       callers pass the same value. */
    orv_uint32_t uniquifier;
    orv_uint32_t msg;
    union {
        struct {
            /* With 8-byte alignment the two extras and their tail padding take 16 bytes, which
               leaves at most 24 for the id before the union would outgrow its 40. */
            orv_stor_obj_id_t oid;
            orv_uint64_t extra_uint64_1;
            orv_uint32_t extra_uint32_1;
        } data_oid;
        struct {
            orv_uint64_t extra_uint64_1, extra_uint64_2, extra_uint64_3, extra_uint64_4;
        } data_64;
        struct {
            orv_uint64_t extra_uint64_1, extra_uint64_2;
            orv_uint32_t extra_uint32_1, extra_uint32_2, extra_uint32_3, extra_uint32_4;
        } data_mix;
        struct {
            orv_uint32_t extra_uint32[8];
        } data_32;
        struct {
            /* Zero-padded when the text is short, without a terminator when the text fills it. */
            char string[ORV_SAM_TRACE_STRING_MAX];
        } data_string;
        struct {
            /* The start of the file name, cut at 16 bytes and then not terminated. */
            char file[16];
            /* Two bytes here and one each for the next two fields put rc at offset 20 without
               padding. */
            orv_uint16_t line;
            orv_uint8_t error;
            orv_uint8_t rollback_state;
            orv_uint32_t rc;
        } exception;
        struct {
            /* The payload length after the cap. The payload has no header of its own, so a reader
               needs this value to find where it ends and the next record starts. */
            orv_uint32_t len;
            orv_uint32_t extra_uint32_1, extra_uint32_2, extra_uint32_3;
            orv_uint64_t extra_uint64_1, extra_uint64_2;
        } binary;
        /* Sets the union's size to 40 bytes, more than the 32 that most of the fixed layouts need,
           and gives raw access to it. */
        orv_uint8_t bytes[40];
    } u;
} orv_sam_trace_record_t;
/* These two stop the build when a field changes the layout, before records are written that a
   reader would misread. The size also enters the cap on binary payloads. */
static_assert(sizeof(orv_sam_trace_record_t) == 80);
static_assert(offsetof(orv_sam_trace_record_t, u) == 40);

/* Whether records of set are written now. */
static inline bool orv_sam_trace_on(orv_uint32_t set)
{
    /* The constant is 64 bits wide so that set numbers from 32 up can be shifted as well; with a
       plain int the shift would be undefined for them. */
    return orv_trace_module_is_on(&orv_sam_trace_ctrl, 1ull << set);
}

/* Goes through the layer object; on failure the steps already taken are undone and the control
   block is not usable. */
orv_status_t orv_sam_trace_init(void);
void orv_sam_trace_shutdown(void);
/* Same as orv_sam_trace_shutdown, in the form of a callback that is handed a pointer it does not
   need. */
void orv_sam_trace_shutdown_auto(void *ignored);
orv_bool_t orv_sam_trace_check_initted(void);
orv_status_t orv_sam_trace_init_on_shutdown_list(orv_shutdown_list_t *sl);

/* oid may be null, which records an id of all zeros. */
void orv_sam_trace_insert__type_data_oid_impl(orv_uint32_t msg, orv_uint32_t uniquifier, const orv_stor_obj_id_t *oid,
                                              orv_uint64_t extra64, orv_uint32_t extra32);
/* The one typed writer with a with_lock argument; the others pass false. Set it only when the
   caller does not hold the trace lock, since the writer takes that lock itself. */
void orv_sam_trace_insert__type_data_32_impl(orv_uint32_t msg, orv_uint32_t uniquifier, orv_uint32_t v1,
                                             orv_uint32_t v2, orv_uint32_t v3, orv_uint32_t v4, orv_uint32_t v5,
                                             orv_uint32_t v6, orv_uint32_t v7, orv_uint32_t v8, orv_bool_t with_lock);
void orv_sam_trace_insert__type_data_64_impl(orv_uint32_t msg, orv_uint32_t uniquifier, orv_uint64_t v1,
                                             orv_uint64_t v2, orv_uint64_t v3, orv_uint64_t v4);
void orv_sam_trace_insert__type_data_mix_impl(orv_uint32_t msg, orv_uint32_t uniquifier, orv_uint64_t v1,
                                              orv_uint64_t v2, orv_uint32_t w1, orv_uint32_t w2, orv_uint32_t w3,
                                              orv_uint32_t w4);
/* text needs no terminator but must have length readable bytes, up to the first 32; null records
   an empty string. */
void orv_sam_trace_insert__type_data_string_impl(orv_uint32_t msg, orv_uint32_t uniquifier, const char *text,
                                                 orv_uint32_t length);
/* data is a flat buffer, or an orv_sg_entry_t list when is_sg is set;
 * length is capped at 1048496 bytes. */
void orv_sam_trace_insert__type_data_binary_impl(orv_uint32_t msg, orv_uint32_t uniquifier, const void *data,
                                                 orv_uint32_t length, orv_bool_t is_sg, orv_uint32_t w1,
                                                 orv_uint32_t w2, orv_uint32_t w3, orv_uint64_t v1, orv_uint64_t v2);
/* Writes its record without a look at the trace sets, and logs the error instead if the record
   cannot be allocated. file needs no terminator for the record, since file_length bounds the copy. */
void orv_sam_trace_error_impl(orv_uint32_t uniquifier, orv_status_t status, orv_uint8_t error,
                              orv_uint8_t rollback_state, const char *file, orv_uint32_t file_length,
                              orv_uint32_t line);
/* Stamps the event code and the writer's thread id and appends. */
orv_status_t _orv_sam_trace_insert(orv_sam_trace_record_t *rec, orv_bool_t with_lock);

/* Set-checked forms the callers use. */
static inline void orv_sam_trace_64(orv_uint32_t set, orv_uint32_t msg, orv_uint32_t uniq, orv_uint64_t a,
                                    orv_uint64_t b = 0, orv_uint64_t c = 0, orv_uint64_t d = 0)
{
    /* With the set off, the cost is this one test and no record is built. The arguments are still
       evaluated by the caller, so costly ones deserve a check with orv_sam_trace_on first. */
    if (orv_sam_trace_on(set))
        orv_sam_trace_insert__type_data_64_impl(msg, uniq, a, b, c, d);
}
static inline void orv_sam_trace_oid(orv_uint32_t set, orv_uint32_t msg, orv_uint32_t uniq,
                                     const orv_stor_obj_id_t *oid, orv_uint64_t a = 0, orv_uint32_t b = 0)
{
    /* The id is read only when the set is on, and is copied into the record before the call
       returns. */
    if (orv_sam_trace_on(set))
        orv_sam_trace_insert__type_data_oid_impl(msg, uniq, oid, a, b);
}
