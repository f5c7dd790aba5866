/*
 * The realm manager's trace records as logsift reads them: the 40-byte
 * head (record header, the realm manager's trace code, its source line
 * and uniquifier) and the 135 fixed payloads behind it, each named after
 * its record type. The layouts are a file format (host byte order); bytes
 * that no field covers are padding that nothing reads.
 */
#pragma once

#include <stddef.h>

#include "common/orv_brick.h"
#include "common/orv_identity_types.h"
#include "common/orv_net_addr_types.h"
#include "common/orv_trace_format.h"
#include "common/orv_types.h"
#include "common/orv_uuid.h"
#include "rm/common/orv_rm_types.h"
#include "rm/util/orv_rmm_dbtypes_wire.h"

/* Each payload struct below opens with this head, so a reader can take the record type from hdr
   and choose the payload struct before it looks past byte 40. The choice has to rest on the type,
   because sizes repeat: orv_rmm_trace_event_ctx_t and orv_rmm_trace_event_sweeper_val_t are both
   64 bytes, yet offset 44 is padding in one and a field in the other. The 8-byte uniq makes the
   head 8-aligned, which rounds every record size up to a multiple of 8. The asserts after each
   struct stop the build when a pinned size or offset moves. */
typedef struct orv_rmm_tracerec_hdr_s {
    orv_trace_rec_header_t hdr; /* the record type is its event field */
    orv_uint32_t event_code;    /* the realm manager's trace code */
    orv_uint32_t line;          /* 0: none */
    orv_uint64_t uniq;          /* 0: none */
} orv_rmm_tracerec_hdr_t;
/* Payload offsets below count from the start of the head, so the first payload field sits at 40.
   Only uniq and the total size are pinned here; event_code and line are both 4-byte unsigned
   fields, and swapping them would still compile, so their order has to be kept by hand. */
static_assert(sizeof(orv_rmm_tracerec_hdr_t) == 40 && offsetof(orv_rmm_tracerec_hdr_t, uniq) == 32);

/* A realm name: a tag byte and its text, not always terminated. */
enum : orv_uint32_t { ORV_RMM_TRACE_REALM_NAME_LEN = 50 };

/* A service's placement as the VSM state machine sees it. */
typedef struct orv_rmm_vsmstate_vsm_desc_s {
    /* Five 8-byte ids fill bytes 0 to 39. Where a record embeds this struct at offset 48, mgr_id
       is at 48 and backup_mc at 48 + 32 = 80. */
    orv_mgr_id_t mgr_id;
    orv_mgr_id_t parent_active;
    orv_mgr_id_t parent_mc;
    orv_mgr_id_t backup_active;
    orv_mgr_id_t backup_mc;
    /* Each flag takes a full 4 bytes, at 40, 44 and 48, which leaves update at 52 with no gap
       before it. */
    orv_int32_t force_restart; /* booleans */
    orv_int32_t force_stop;
    orv_int32_t force_dirty_start;
    orv_uint32_t update;
} orv_rmm_vsmstate_vsm_desc_t;
/* 5 * 8 + 4 * 4 = 56, so there is no padding. The assert pins the end of the struct and not each
   field: reordering the ids among themselves would pass it and yet put the wrong label on values
   in existing traces. */
static_assert(sizeof(orv_rmm_vsmstate_vsm_desc_t) == 56 && offsetof(orv_rmm_vsmstate_vsm_desc_t, update) == 52);
/* The entry type is defined in an included header but stored whole inside
   orv_rmm_trace_ogroupdb_entry_t. Pinning it here makes a change to it fail at this line, ahead of
   the record whose status depends on its size (48 + 72 = 120). */
static_assert(sizeof(orv_rmm_ogroupdb_entry_t) == 72 && offsetof(orv_rmm_ogroupdb_entry_t, reserved_3) == 64);

/* Generic-address form: a 32-byte serial at 40, a 32-byte address at 72, then status at 104. The
   status ends at 108 and the last 4 bytes are padding, so a 4-byte field appended there would
   change neither the size nor a pinned offset; give any new field its own offset check. */
typedef struct orv_rmm_trace_addr_alias_s {
    orv_rmm_tracerec_hdr_t h;
    orv_brick_serial_t brick_serial;
    orv_net_addr_t addr;
    orv_status_t status;
} orv_rmm_trace_addr_alias_t;
static_assert(sizeof(orv_rmm_trace_addr_alias_t) == 112 && offsetof(orv_rmm_trace_addr_alias_t, brick_serial) == 40 &&
              offsetof(orv_rmm_trace_addr_alias_t, addr) == 72 && offsetof(orv_rmm_trace_addr_alias_t, status) == 104);

/* The IPv4 address takes 8 bytes where the generic one takes 32, which brings status down from 104
   to 80. Read through orv_rmm_trace_addr_alias_t, the address would run to byte 104, past the end
   of this 88-byte record. */
typedef struct orv_rmm_trace_addr_alias_ipv4_s {
    orv_rmm_tracerec_hdr_t h;
    orv_brick_serial_t brick_serial;
    orv_net_addr_ipv4_t addr_ipv4;
    orv_status_t status;
} orv_rmm_trace_addr_alias_ipv4_t;
static_assert(sizeof(orv_rmm_trace_addr_alias_ipv4_t) == 88 &&
              offsetof(orv_rmm_trace_addr_alias_ipv4_t, brick_serial) == 40 &&
              offsetof(orv_rmm_trace_addr_alias_ipv4_t, addr_ipv4) == 72 &&
              offsetof(orv_rmm_trace_addr_alias_ipv4_t, status) == 80);

/* The IPv6 address takes 24 bytes, so status is at 72 + 24 = 96 and the size rounds from 100 up to
   104. orv_rmm_trace_addr_alias_max_t is 104 bytes too, but keeps its serial at 68 instead of 40. */
typedef struct orv_rmm_trace_addr_alias_ipv6_s {
    orv_rmm_tracerec_hdr_t h;
    orv_brick_serial_t brick_serial;
    orv_net_addr_ipv6_t addr_ipv6;
    orv_status_t status;
} orv_rmm_trace_addr_alias_ipv6_t;
static_assert(sizeof(orv_rmm_trace_addr_alias_ipv6_t) == 104 &&
              offsetof(orv_rmm_trace_addr_alias_ipv6_t, brick_serial) == 40 &&
              offsetof(orv_rmm_trace_addr_alias_ipv6_t, addr_ipv6) == 72 &&
              offsetof(orv_rmm_trace_addr_alias_ipv6_t, status) == 96);

/* cycle is one byte at 40, and 3 padding bytes follow so that the first count can start at 44. The
   maxaliases counts come in both add and del forms, the numaliases counts in the add form alone. */
typedef struct orv_rmm_trace_addr_alias_max_s {
    orv_rmm_tracerec_hdr_t h;
    orv_uint8_t cycle;
    orv_uint32_t brick_maxaliases_pri_add;
    orv_uint32_t brick_maxaliases_sec_add;
    orv_uint32_t brick_maxaliases_pri_del;
    orv_uint32_t brick_maxaliases_sec_del;
    orv_uint32_t brick_numaliases_pri_add;
    orv_uint32_t brick_numaliases_sec_add;
    /* The serial comes last here, while the other alias records that have one put it first. Six
       4-byte counts from 44 end at 68, where it starts; it ends at 100, and 4 bytes of padding
       complete the 104. */
    orv_brick_serial_t brick_serial;
} orv_rmm_trace_addr_alias_max_t;
static_assert(sizeof(orv_rmm_trace_addr_alias_max_t) == 104 && offsetof(orv_rmm_trace_addr_alias_max_t, cycle) == 40 &&
              offsetof(orv_rmm_trace_addr_alias_max_t, brick_maxaliases_pri_add) == 44 &&
              offsetof(orv_rmm_trace_addr_alias_max_t, brick_maxaliases_sec_add) == 48 &&
              offsetof(orv_rmm_trace_addr_alias_max_t, brick_maxaliases_pri_del) == 52 &&
              offsetof(orv_rmm_trace_addr_alias_max_t, brick_maxaliases_sec_del) == 56 &&
              offsetof(orv_rmm_trace_addr_alias_max_t, brick_numaliases_pri_add) == 60 &&
              offsetof(orv_rmm_trace_addr_alias_max_t, brick_numaliases_sec_add) == 64 &&
              offsetof(orv_rmm_trace_addr_alias_max_t, brick_serial) == 68);

/* Without the brick serial the address moves down by 32 bytes to 40 and status from 104 to 72.
   Code shared with the long form must not assume a common address offset. */
typedef struct orv_rmm_trace_addr_alias_short_s {
    orv_rmm_tracerec_hdr_t h;
    orv_net_addr_t addr;
    orv_status_t status;
} orv_rmm_trace_addr_alias_short_t;
static_assert(sizeof(orv_rmm_trace_addr_alias_short_t) == 80 &&
              offsetof(orv_rmm_trace_addr_alias_short_t, addr) == 40 &&
              offsetof(orv_rmm_trace_addr_alias_short_t, status) == 72);

/* 40 + 8 puts status at 48; it ends at 52 and the record is padded to 56. The address keeps the
   same type as in the long IPv4 form, only its offset differs (40 against 72). */
typedef struct orv_rmm_trace_addr_alias_ipv4_short_s {
    orv_rmm_tracerec_hdr_t h;
    orv_net_addr_ipv4_t addr_ipv4;
    orv_status_t status;
} orv_rmm_trace_addr_alias_ipv4_short_t;
static_assert(sizeof(orv_rmm_trace_addr_alias_ipv4_short_t) == 56 &&
              offsetof(orv_rmm_trace_addr_alias_ipv4_short_t, addr_ipv4) == 40 &&
              offsetof(orv_rmm_trace_addr_alias_ipv4_short_t, status) == 48);

/* 40 + 24 puts status at 64 and the padded size at 72. That is also the size of
   orv_rmm_trace_idunk_net_t, where a 32-byte generic address fills the whole payload and no status
   exists. */
typedef struct orv_rmm_trace_addr_alias_ipv6_short_s {
    orv_rmm_tracerec_hdr_t h;
    orv_net_addr_ipv6_t addr_ipv6;
    orv_status_t status;
} orv_rmm_trace_addr_alias_ipv6_short_t;
static_assert(sizeof(orv_rmm_trace_addr_alias_ipv6_short_t) == 72 &&
              offsetof(orv_rmm_trace_addr_alias_ipv6_short_t, addr_ipv6) == 40 &&
              offsetof(orv_rmm_trace_addr_alias_ipv6_short_t, status) == 64);

/* One serial and a status. brick_serial1 shares offset 40 with the two-serial records, but offset
   72 is the status here and the start of the second serial there. */
typedef struct orv_rmm_trace_brick_s {
    orv_rmm_tracerec_hdr_t h;
    orv_brick_serial_t brick_serial1;
    orv_status_t status;
} orv_rmm_trace_brick_t;
static_assert(sizeof(orv_rmm_trace_brick_t) == 80 && offsetof(orv_rmm_trace_brick_t, brick_serial1) == 40 &&
              offsetof(orv_rmm_trace_brick_t, status) == 72);

/* The serial runs from 40 to 72, which is the end of the record. Reading a status at 72, as for
   orv_rmm_trace_brick_t, would go past it. */
typedef struct orv_rmm_trace_brick_nostatus_s {
    orv_rmm_tracerec_hdr_t h;
    orv_brick_serial_t brick_serial1;
} orv_rmm_trace_brick_nostatus_t;
static_assert(sizeof(orv_rmm_trace_brick_nostatus_t) == 72 &&
              offsetof(orv_rmm_trace_brick_nostatus_t, brick_serial1) == 40);

/* Two 32-byte serials back to back, at 40 and 72, put status at 40 + 2 * 32 = 104. The layout
   ranks the bricks only by number, so keep 1 and 2 in order when printing. */
typedef struct orv_rmm_trace_brick2_s {
    orv_rmm_tracerec_hdr_t h;
    orv_brick_serial_t brick_serial1;
    orv_brick_serial_t brick_serial2;
    orv_status_t status;
} orv_rmm_trace_brick2_t;
static_assert(sizeof(orv_rmm_trace_brick2_t) == 112 && offsetof(orv_rmm_trace_brick2_t, brick_serial1) == 40 &&
              offsetof(orv_rmm_trace_brick2_t, brick_serial2) == 72 && offsetof(orv_rmm_trace_brick2_t, status) == 104);

/* val1 takes offset 104, where orv_rmm_trace_brick2_t has its status, and moves status to 112. 104
   is a multiple of 8, so no padding is needed in front of val1. */
typedef struct orv_rmm_trace_brick2_val_s {
    orv_rmm_tracerec_hdr_t h;
    orv_brick_serial_t brick_serial1;
    orv_brick_serial_t brick_serial2;
    orv_uint64_t val1;
    orv_status_t status;
} orv_rmm_trace_brick2_val_t;
static_assert(sizeof(orv_rmm_trace_brick2_val_t) == 120 && offsetof(orv_rmm_trace_brick2_val_t, brick_serial1) == 40 &&
              offsetof(orv_rmm_trace_brick2_val_t, brick_serial2) == 72 &&
              offsetof(orv_rmm_trace_brick2_val_t, val1) == 104 && offsetof(orv_rmm_trace_brick2_val_t, status) == 112);

/* Lease grant arguments, with no status field. The single-byte members at 104 and 192 are what
   create the two inner gaps; the rest of the fields follow each other directly. */
typedef struct orv_rmm_trace_brick_grant_addr_args_s {
    orv_rmm_tracerec_hdr_t h;
    orv_brick_serial_t dataserial;
    orv_brick_serial_t hwserial;
    /* One byte at 104, with shelf_id directly behind it at 105, since the shelf id type needs no
       alignment. The shelf id is 32 bytes and ends at 137, so 3 padding bytes come before the slot
       number at 140. */
    orv_uint8_t brick_type;
    orv_brick_shelf_id_t shelf_id;
    orv_uint32_t brick_shelf_slot_no;
    orv_net_addr_t primary_addr;
    /* The lease is stored as a start and a length, at 176 and 184. No end time is recorded, so a
       reader that wants the expiry has to add the two. */
    orv_timespec_t lease_granted_time;
    orv_timespec_t lease_length;
    /* One byte at 192, then 3 padding bytes before grant_addr_flags at 196. The flags end exactly
       at 200, so unlike in many records here there is no spare tail, and another field would
       enlarge the record. */
    orv_uint8_t boot_state;
    orv_uint32_t grant_addr_flags;
} orv_rmm_trace_brick_grant_addr_args_t;
static_assert(sizeof(orv_rmm_trace_brick_grant_addr_args_t) == 200 &&
              offsetof(orv_rmm_trace_brick_grant_addr_args_t, dataserial) == 40 &&
              offsetof(orv_rmm_trace_brick_grant_addr_args_t, hwserial) == 72 &&
              offsetof(orv_rmm_trace_brick_grant_addr_args_t, brick_type) == 104 &&
              offsetof(orv_rmm_trace_brick_grant_addr_args_t, shelf_id) == 105 &&
              offsetof(orv_rmm_trace_brick_grant_addr_args_t, brick_shelf_slot_no) == 140 &&
              offsetof(orv_rmm_trace_brick_grant_addr_args_t, primary_addr) == 144 &&
              offsetof(orv_rmm_trace_brick_grant_addr_args_t, lease_granted_time) == 176 &&
              offsetof(orv_rmm_trace_brick_grant_addr_args_t, lease_length) == 184 &&
              offsetof(orv_rmm_trace_brick_grant_addr_args_t, boot_state) == 192 &&
              offsetof(orv_rmm_trace_brick_grant_addr_args_t, grant_addr_flags) == 196);

/* 200 bytes, like orv_rmm_trace_brick_grant_addr_args_t, and with many of the same field names,
   but at other offsets: dataserial is at 42 here and at 40 there. The two cannot stand in for each
   other. */
typedef struct orv_rmm_trace_brick_lookup_args_s {
    orv_rmm_tracerec_hdr_t h;
    /* A 2-byte field in front puts dataserial at 42 and hwserial at 74. Neither is a multiple of
       4, so the serial type has to stay free of any alignment need above 2; a 4-aligned serial
       would move both and fail the assert. */
    orv_uint16_t flags;
    orv_brick_serial_t dataserial;
    orv_brick_serial_t hwserial;
    orv_uint8_t brick_type;
    /* Starts at the odd offset 107, right after the type byte, and ends at 139. One padding byte
       is then enough to bring shelf_slot to 140. */
    orv_brick_shelf_id_t shelf_id;
    orv_uint32_t shelf_slot;
    orv_uint8_t boot_state;
    /* boot_state ends at 145, yet the realm id starts at 152: the uuid type is 8-aligned, so 7
       bytes are skipped. Another small field placed after boot_state would take up that gap and
       move nothing. */
    orv_uuid_t realm_id;
    /* A third serial, apart from the two at the front. It starts right after the 16-byte uuid at
       168 and ends the record at 200 with no tail padding. */
    orv_brick_serial_t dataserial_prev;
} orv_rmm_trace_brick_lookup_args_t;
static_assert(sizeof(orv_rmm_trace_brick_lookup_args_t) == 200 &&
              offsetof(orv_rmm_trace_brick_lookup_args_t, flags) == 40 &&
              offsetof(orv_rmm_trace_brick_lookup_args_t, dataserial) == 42 &&
              offsetof(orv_rmm_trace_brick_lookup_args_t, hwserial) == 74 &&
              offsetof(orv_rmm_trace_brick_lookup_args_t, brick_type) == 106 &&
              offsetof(orv_rmm_trace_brick_lookup_args_t, shelf_id) == 107 &&
              offsetof(orv_rmm_trace_brick_lookup_args_t, shelf_slot) == 140 &&
              offsetof(orv_rmm_trace_brick_lookup_args_t, boot_state) == 144 &&
              offsetof(orv_rmm_trace_brick_lookup_args_t, realm_id) == 152 &&
              offsetof(orv_rmm_trace_brick_lookup_args_t, dataserial_prev) == 168);

/* The two states are single bytes at 40 and 41, and the serial follows at 42 with no gap. It ends
   at 74, so 6 padding bytes round the size to 80. Mixing up the two state bytes would show the
   transition backwards. */
typedef struct orv_rmm_trace_brick_state_change_s {
    orv_rmm_tracerec_hdr_t h;
    orv_uint8_t old_state;
    orv_uint8_t new_state;
    orv_brick_serial_t dataserial;
} orv_rmm_trace_brick_state_change_t;
static_assert(sizeof(orv_rmm_trace_brick_state_change_t) == 80 &&
              offsetof(orv_rmm_trace_brick_state_change_t, old_state) == 40 &&
              offsetof(orv_rmm_trace_brick_state_change_t, new_state) == 41 &&
              offsetof(orv_rmm_trace_brick_state_change_t, dataserial) == 42);

/* The serial comes first here, unlike in the state change record, so brick_state is at 72. The
   4-byte flags need a multiple of 4 and start at 76 after 3 padding bytes, ending the record
   exactly at 80. */
typedef struct orv_rmm_trace_brick_state_flags_s {
    orv_rmm_tracerec_hdr_t h;
    orv_brick_serial_t dataserial;
    orv_uint8_t brick_state;
    orv_uint32_t brick_flags;
} orv_rmm_trace_brick_state_flags_t;
static_assert(sizeof(orv_rmm_trace_brick_state_flags_t) == 80 &&
              offsetof(orv_rmm_trace_brick_state_flags_t, dataserial) == 40 &&
              offsetof(orv_rmm_trace_brick_state_flags_t, brick_state) == 72 &&
              offsetof(orv_rmm_trace_brick_state_flags_t, brick_flags) == 76);

/* brick_state fills one byte at 72 and val1 must start on a multiple of 8, so 73 to 79 are padding
   and val1 is at 80. There is no status. */
typedef struct orv_rmm_trace_brick_state_val_s {
    orv_rmm_tracerec_hdr_t h;
    orv_brick_serial_t dataserial;
    orv_uint8_t brick_state;
    orv_uint64_t val1;
} orv_rmm_trace_brick_state_val_t;
static_assert(sizeof(orv_rmm_trace_brick_state_val_t) == 88 &&
              offsetof(orv_rmm_trace_brick_state_val_t, dataserial) == 40 &&
              offsetof(orv_rmm_trace_brick_state_val_t, brick_state) == 72 &&
              offsetof(orv_rmm_trace_brick_state_val_t, val1) == 80);

/* The same first 88 bytes as orv_rmm_trace_brick_state_val_t, with val2 added at 88. Code that
   uses just the serial, the state and val1 finds them at equal offsets in both. */
typedef struct orv_rmm_trace_brick_state_val2_s {
    orv_rmm_tracerec_hdr_t h;
    orv_brick_serial_t dataserial;
    orv_uint8_t brick_state;
    orv_uint64_t val1;
    orv_uint64_t val2;
} orv_rmm_trace_brick_state_val2_t;
static_assert(sizeof(orv_rmm_trace_brick_state_val2_t) == 96 &&
              offsetof(orv_rmm_trace_brick_state_val2_t, dataserial) == 40 &&
              offsetof(orv_rmm_trace_brick_state_val2_t, brick_state) == 72 &&
              offsetof(orv_rmm_trace_brick_state_val2_t, val1) == 80 &&
              offsetof(orv_rmm_trace_brick_state_val2_t, val2) == 88);

/* 88 bytes, as is orv_rmm_trace_brick_state_val_t, but offset 72 starts the 8-byte val1 here and
   is the state byte there. Status follows val1 at 80. */
typedef struct orv_rmm_trace_brick_val_s {
    orv_rmm_tracerec_hdr_t h;
    orv_brick_serial_t brick_serial1;
    orv_uint64_t val1;
    orv_status_t status;
} orv_rmm_trace_brick_val_t;
static_assert(sizeof(orv_rmm_trace_brick_val_t) == 88 && offsetof(orv_rmm_trace_brick_val_t, brick_serial1) == 40 &&
              offsetof(orv_rmm_trace_brick_val_t, val1) == 72 && offsetof(orv_rmm_trace_brick_val_t, status) == 80);

/* Dropping status shortens the record from 88 to 80, which is also the size of
   orv_rmm_trace_brick_t. Offset 72 is val1 in this one and status in that one, so the size cannot
   tell them apart. */
typedef struct orv_rmm_trace_brick_val_nostatus_s {
    orv_rmm_tracerec_hdr_t h;
    orv_brick_serial_t brick_serial1;
    orv_uint64_t val1;
} orv_rmm_trace_brick_val_nostatus_t;
static_assert(sizeof(orv_rmm_trace_brick_val_nostatus_t) == 80 &&
              offsetof(orv_rmm_trace_brick_val_nostatus_t, brick_serial1) == 40 &&
              offsetof(orv_rmm_trace_brick_val_nostatus_t, val1) == 72);

/* Each added value moves status by 8: it is at 80 with one value, 88 with two and 96 with three.
   The serial field is called brick_serial here, without the 1 used in the one-value record. */
typedef struct orv_rmm_trace_brick_val2_s {
    orv_rmm_tracerec_hdr_t h;
    orv_brick_serial_t brick_serial;
    orv_uint64_t val1;
    orv_uint64_t val2;
    orv_status_t status;
} orv_rmm_trace_brick_val2_t;
static_assert(sizeof(orv_rmm_trace_brick_val2_t) == 96 && offsetof(orv_rmm_trace_brick_val2_t, brick_serial) == 40 &&
              offsetof(orv_rmm_trace_brick_val2_t, val1) == 72 && offsetof(orv_rmm_trace_brick_val2_t, val2) == 80 &&
              offsetof(orv_rmm_trace_brick_val2_t, status) == 88);

/* The values sit at 72, 80 and 88 and status at 72 + 3 * 8 = 96. It ends at 100, and 4 bytes of
   padding bring the size to 104. */
typedef struct orv_rmm_trace_brick_val3_s {
    orv_rmm_tracerec_hdr_t h;
    orv_brick_serial_t brick_serial;
    orv_uint64_t val1;
    orv_uint64_t val2;
    orv_uint64_t val3;
    orv_status_t status;
} orv_rmm_trace_brick_val3_t;
static_assert(sizeof(orv_rmm_trace_brick_val3_t) == 104 && offsetof(orv_rmm_trace_brick_val3_t, brick_serial) == 40 &&
              offsetof(orv_rmm_trace_brick_val3_t, val1) == 72 && offsetof(orv_rmm_trace_brick_val3_t, val2) == 80 &&
              offsetof(orv_rmm_trace_brick_val3_t, val3) == 88 && offsetof(orv_rmm_trace_brick_val3_t, status) == 96);

/* The key is the whole payload, at most 32 bytes from 40 to 72. No length and no status go with
   it, so the record does not say how much of the key is in use. */
typedef struct orv_rmm_trace_configdb_key_s {
    orv_rmm_tracerec_hdr_t h;
    orv_rm_configdb_key_a configdb_key;
} orv_rmm_trace_configdb_key_t;
static_assert(sizeof(orv_rmm_trace_configdb_key_t) == 72 && offsetof(orv_rmm_trace_configdb_key_t, configdb_key) == 40);

/* cycle and the four counts sit where orv_rmm_trace_addr_alias_max_t has its cycle and maxaliases
   counts: 40, then 44, 48, 52 and 56, in the order add pri, add sec, del pri, del sec. The last
   count ends at 60 and the size is padded to 64. */
typedef struct orv_rmm_trace_count_valid_bricks_s {
    orv_rmm_tracerec_hdr_t h;
    orv_uint8_t cycle;
    orv_uint32_t add_pri;
    orv_uint32_t add_sec;
    orv_uint32_t del_pri;
    orv_uint32_t del_sec;
} orv_rmm_trace_count_valid_bricks_t;
static_assert(sizeof(orv_rmm_trace_count_valid_bricks_t) == 64 &&
              offsetof(orv_rmm_trace_count_valid_bricks_t, cycle) == 40 &&
              offsetof(orv_rmm_trace_count_valid_bricks_t, add_pri) == 44 &&
              offsetof(orv_rmm_trace_count_valid_bricks_t, add_sec) == 48 &&
              offsetof(orv_rmm_trace_count_valid_bricks_t, del_pri) == 52 &&
              offsetof(orv_rmm_trace_count_valid_bricks_t, del_sec) == 56);

/* The key takes 16 bytes, 40 to 56, and status comes straight after it. The key type comes from an
   included header, so if it grew, the status offset would move and the assert would stop the
   build. */
typedef struct orv_rmm_trace_datacc_key_s {
    orv_rmm_tracerec_hdr_t h;
    orv_rm_datacc_key_t datacc_key;
    orv_status_t status;
} orv_rmm_trace_datacc_key_t;
static_assert(sizeof(orv_rmm_trace_datacc_key_t) == 64 && offsetof(orv_rmm_trace_datacc_key_t, datacc_key) == 40 &&
              offsetof(orv_rmm_trace_datacc_key_t, status) == 56);

/* Two statuses share one 8-byte slot, at 40 and 44, and fill the record to 48 without padding.
   They are told apart only as 1 and 2, so a reader has to keep that order to show which one maps
   to which. */
typedef struct orv_rmm_trace_errmap_s {
    orv_rmm_tracerec_hdr_t h;
    orv_status_t status1;
    orv_status_t status2;
} orv_rmm_trace_errmap_t;
static_assert(sizeof(orv_rmm_trace_errmap_t) == 48 && offsetof(orv_rmm_trace_errmap_t, status1) == 40 &&
              offsetof(orv_rmm_trace_errmap_t, status2) == 44);

/* The same shape as orv_rmm_trace_errmap_t, two 4-byte fields in 48 bytes, but offset 40 is an
   event type here. Printed through the wrong struct, the type would show up as a status. */
typedef struct orv_rmm_trace_event_s {
    orv_rmm_tracerec_hdr_t h;
    orv_uint32_t event_type;
    orv_status_t status;
} orv_rmm_trace_event_t;
static_assert(sizeof(orv_rmm_trace_event_t) == 48 && offsetof(orv_rmm_trace_event_t, event_type) == 40 &&
              offsetof(orv_rmm_trace_event_t, status) == 44);

/* ctx_id needs a multiple of 8, so bytes 44 to 47 after event_type are padding and ctx_id is at
   48. A target that aligned 64-bit integers to 4 would put it at 44 and fail the assert. */
typedef struct orv_rmm_trace_event_ctx_s {
    orv_rmm_tracerec_hdr_t h;
    orv_uint32_t event_type;
    orv_uint64_t ctx_id;
    orv_status_t status;
} orv_rmm_trace_event_ctx_t;
static_assert(sizeof(orv_rmm_trace_event_ctx_t) == 64 && offsetof(orv_rmm_trace_event_ctx_t, event_type) == 40 &&
              offsetof(orv_rmm_trace_event_ctx_t, ctx_id) == 48 && offsetof(orv_rmm_trace_event_ctx_t, status) == 56);

/* Two type and context id pairs, 16 bytes each including 4 bytes of padding after the type: the
   first at 40 and 48, the second at 56 and 64. A type belongs with the context id of the same
   number. */
typedef struct orv_rmm_trace_event_dup_s {
    orv_rmm_tracerec_hdr_t h;
    orv_uint32_t event1_type;
    orv_uint64_t event1_ctx_id;
    orv_uint32_t event2_type;
    orv_uint64_t event2_ctx_id;
    orv_status_t status;
} orv_rmm_trace_event_dup_t;
static_assert(sizeof(orv_rmm_trace_event_dup_t) == 80 && offsetof(orv_rmm_trace_event_dup_t, event1_type) == 40 &&
              offsetof(orv_rmm_trace_event_dup_t, event1_ctx_id) == 48 &&
              offsetof(orv_rmm_trace_event_dup_t, event2_type) == 56 &&
              offsetof(orv_rmm_trace_event_dup_t, event2_ctx_id) == 64 &&
              offsetof(orv_rmm_trace_event_dup_t, status) == 72);

/* sweeper_type fills the 4 bytes at 44 that are padding in orv_rmm_trace_event_ctx_t, so both
   records are 64 bytes with an 8-byte field at 48 and status at 56. Only the record type separates
   them. */
typedef struct orv_rmm_trace_event_sweeper_val_s {
    orv_rmm_tracerec_hdr_t h;
    orv_uint32_t event_type;
    orv_uint32_t sweeper_type;
    orv_uint64_t val1;
    orv_status_t status;
} orv_rmm_trace_event_sweeper_val_t;
static_assert(sizeof(orv_rmm_trace_event_sweeper_val_t) == 64 &&
              offsetof(orv_rmm_trace_event_sweeper_val_t, event_type) == 40 &&
              offsetof(orv_rmm_trace_event_sweeper_val_t, sweeper_type) == 44 &&
              offsetof(orv_rmm_trace_event_sweeper_val_t, val1) == 48 &&
              offsetof(orv_rmm_trace_event_sweeper_val_t, status) == 56);

/* The inputs of a failover decision as stored: five manager ids, a count and a final 4-byte field.
   There is no status, so the record does not say by itself whether the decision succeeded. */
typedef struct orv_rmm_trace_failover_get_action_s {
    orv_rmm_tracerec_hdr_t h;
    orv_mgr_id_t mgr_id;
    orv_mgr_id_t okay_parent_mc;
    orv_mgr_id_t okay_backup_mc;
    /* A 4-byte count among 8-byte ids: it ends at 68, and 4 padding bytes bring the next id to 72. */
    orv_uint32_t any_have_backup_active_count;
    /* This and all_backup_active are manager ids of 8 bytes each, at 72 and 80, despite names that
       read like booleans. Print them as ids. */
    orv_mgr_id_t all_parent_active;
    orv_mgr_id_t all_backup_active;
    orv_uint32_t b;
} orv_rmm_trace_failover_get_action_t;
static_assert(sizeof(orv_rmm_trace_failover_get_action_t) == 96 &&
              offsetof(orv_rmm_trace_failover_get_action_t, mgr_id) == 40 &&
              offsetof(orv_rmm_trace_failover_get_action_t, okay_parent_mc) == 48 &&
              offsetof(orv_rmm_trace_failover_get_action_t, okay_backup_mc) == 56 &&
              offsetof(orv_rmm_trace_failover_get_action_t, any_have_backup_active_count) == 64 &&
              offsetof(orv_rmm_trace_failover_get_action_t, all_parent_active) == 72 &&
              offsetof(orv_rmm_trace_failover_get_action_t, all_backup_active) == 80 &&
              offsetof(orv_rmm_trace_failover_get_action_t, b) == 88);

/* The group id type takes 16 bytes, so status is at 56. Size and status offset match
   orv_rmm_trace_datacc_key_t, but the 16 bytes hold a different type. */
typedef struct orv_rmm_trace_grp_id_s {
    orv_rmm_tracerec_hdr_t h;
    orv_stor_obj_id_grp_only_t grp_id;
    orv_status_t status;
} orv_rmm_trace_grp_id_t;
static_assert(sizeof(orv_rmm_trace_grp_id_t) == 64 && offsetof(orv_rmm_trace_grp_id_t, grp_id) == 40 &&
              offsetof(orv_rmm_trace_grp_id_t, status) == 56);

/* The full identity takes 48 bytes, so the address starts at 88 and ends the record at 120. The
   records that pair an id with an address have no status in any of their forms. */
typedef struct orv_rmm_trace_id_net_s {
    orv_rmm_tracerec_hdr_t h;
    orv_identity_t id;
    orv_net_addr_t net;
} orv_rmm_trace_id_net_t;
static_assert(sizeof(orv_rmm_trace_id_net_t) == 120 && offsetof(orv_rmm_trace_id_net_t, id) == 40 &&
              offsetof(orv_rmm_trace_id_net_t, net) == 88);

/* The identity is laid out as in the generic form, and the IPv4 address takes 8 bytes at 88,
   giving 96 with no padding. */
typedef struct orv_rmm_trace_id_netipv4_s {
    orv_rmm_tracerec_hdr_t h;
    orv_identity_t id;
    orv_net_addr_ipv4_t netipv4;
} orv_rmm_trace_id_netipv4_t;
static_assert(sizeof(orv_rmm_trace_id_netipv4_t) == 96 && offsetof(orv_rmm_trace_id_netipv4_t, id) == 40 &&
              offsetof(orv_rmm_trace_id_netipv4_t, netipv4) == 88);

/* 88 + 24 = 112. The address offset is 88 for all three address types behind a full identity,
   because 88 is a multiple of 8 and satisfies each of them. */
typedef struct orv_rmm_trace_id_netipv6_s {
    orv_rmm_tracerec_hdr_t h;
    orv_identity_t id;
    orv_net_addr_ipv6_t netipv6;
} orv_rmm_trace_id_netipv6_t;
static_assert(sizeof(orv_rmm_trace_id_netipv6_t) == 112 && offsetof(orv_rmm_trace_id_netipv6_t, id) == 40 &&
              offsetof(orv_rmm_trace_id_netipv6_t, netipv6) == 88);

/* An 8-byte manager id stands in for the 48-byte identity, so the address moves from 88 down to 48
   and the size from 120 to 80. */
typedef struct orv_rmm_trace_idmgr_net_s {
    orv_rmm_tracerec_hdr_t h;
    orv_mgr_id_t idmgr;
    orv_net_addr_t net;
} orv_rmm_trace_idmgr_net_t;
static_assert(sizeof(orv_rmm_trace_idmgr_net_t) == 80 && offsetof(orv_rmm_trace_idmgr_net_t, idmgr) == 40 &&
              offsetof(orv_rmm_trace_idmgr_net_t, net) == 48);

/* Manager id at 40 and an 8-byte address at 48, ending at 56. orv_rmm_trace_iduid_netipv4_t is
   also 56 bytes, but its address is at 44. */
typedef struct orv_rmm_trace_idmgr_netipv4_s {
    orv_rmm_tracerec_hdr_t h;
    orv_mgr_id_t idmgr;
    orv_net_addr_ipv4_t netipv4;
} orv_rmm_trace_idmgr_netipv4_t;
static_assert(sizeof(orv_rmm_trace_idmgr_netipv4_t) == 56 && offsetof(orv_rmm_trace_idmgr_netipv4_t, idmgr) == 40 &&
              offsetof(orv_rmm_trace_idmgr_netipv4_t, netipv4) == 48);

/* 48 + 24 = 72 with no padding. The 72-byte orv_rmm_trace_iduid_netipv6_t reaches the same size
   with its address at 44 and 4 bytes of tail padding. */
typedef struct orv_rmm_trace_idmgr_netipv6_s {
    orv_rmm_tracerec_hdr_t h;
    orv_mgr_id_t idmgr;
    orv_net_addr_ipv6_t netipv6;
} orv_rmm_trace_idmgr_netipv6_t;
static_assert(sizeof(orv_rmm_trace_idmgr_netipv6_t) == 72 && offsetof(orv_rmm_trace_idmgr_netipv6_t, idmgr) == 40 &&
              offsetof(orv_rmm_trace_idmgr_netipv6_t, netipv6) == 48);

/* iduid is 4 bytes, but the generic address type is 8-aligned, so 4 padding bytes follow and net
   is at 48. Offset and size equal those of the manager id form, which fills all 8 bytes at 40. */
typedef struct orv_rmm_trace_iduid_net_s {
    orv_rmm_tracerec_hdr_t h;
    orv_uint32_t iduid;
    orv_net_addr_t net;
} orv_rmm_trace_iduid_net_t;
static_assert(sizeof(orv_rmm_trace_iduid_net_t) == 80 && offsetof(orv_rmm_trace_iduid_net_t, iduid) == 40 &&
              offsetof(orv_rmm_trace_iduid_net_t, net) == 48);

/* The IPv4 address type needs just 4-byte alignment, so it follows iduid directly at 44, not at 48
   as the generic address does. It ends at 52 and the record is padded to 56. */
typedef struct orv_rmm_trace_iduid_netipv4_s {
    orv_rmm_tracerec_hdr_t h;
    orv_uint32_t iduid;
    orv_net_addr_ipv4_t netipv4;
} orv_rmm_trace_iduid_netipv4_t;
static_assert(sizeof(orv_rmm_trace_iduid_netipv4_t) == 56 && offsetof(orv_rmm_trace_iduid_netipv4_t, iduid) == 40 &&
              offsetof(orv_rmm_trace_iduid_netipv4_t, netipv4) == 44);

/* Here too the address starts at 44. 44 + 24 = 68, rounded up to 72, so the 4 unused bytes are at
   the end and not between the fields. */
typedef struct orv_rmm_trace_iduid_netipv6_s {
    orv_rmm_tracerec_hdr_t h;
    orv_uint32_t iduid;
    orv_net_addr_ipv6_t netipv6;
} orv_rmm_trace_iduid_netipv6_t;
static_assert(sizeof(orv_rmm_trace_iduid_netipv6_t) == 72 && offsetof(orv_rmm_trace_iduid_netipv6_t, iduid) == 40 &&
              offsetof(orv_rmm_trace_iduid_netipv6_t, netipv6) == 44);

/* An address with no identity field at all: the net starts right at 40 and takes the remaining 32
   bytes up to 72. */
typedef struct orv_rmm_trace_idunk_net_s {
    orv_rmm_tracerec_hdr_t h;
    orv_net_addr_t net;
} orv_rmm_trace_idunk_net_t;
static_assert(sizeof(orv_rmm_trace_idunk_net_t) == 72 && offsetof(orv_rmm_trace_idunk_net_t, net) == 40);

/* 40 + 8 = 48, the smallest of the address records. A 48-byte record may just as well hold a
   status, an id or two 4-byte fields, so the size says nothing about the content. */
typedef struct orv_rmm_trace_idunk_netipv4_s {
    orv_rmm_tracerec_hdr_t h;
    orv_net_addr_ipv4_t netipv4;
} orv_rmm_trace_idunk_netipv4_t;
static_assert(sizeof(orv_rmm_trace_idunk_netipv4_t) == 48 && offsetof(orv_rmm_trace_idunk_netipv4_t, netipv4) == 40);

/* 40 + 24 = 64 with no padding. Of the three forms without an identity this is the middle size,
   between 48 for IPv4 and 72 for the generic address. */
typedef struct orv_rmm_trace_idunk_netipv6_s {
    orv_rmm_tracerec_hdr_t h;
    orv_net_addr_ipv6_t netipv6;
} orv_rmm_trace_idunk_netipv6_t;
static_assert(sizeof(orv_rmm_trace_idunk_netipv6_t) == 64 && offsetof(orv_rmm_trace_idunk_netipv6_t, netipv6) == 40);

/* The 48-byte identity puts mgr_id at 88, the four values at 96, 104, 112 and 120, and status at
   128. Status ends at 132 and the size is padded to 136. */
typedef struct orv_rmm_trace_id_mgr_val4_s {
    orv_rmm_tracerec_hdr_t h;
    orv_identity_t identity;
    orv_mgr_id_t mgr_id;
    orv_uint64_t val1;
    orv_uint64_t val2;
    orv_uint64_t val3;
    orv_uint64_t val4;
    orv_status_t status;
} orv_rmm_trace_id_mgr_val4_t;
static_assert(sizeof(orv_rmm_trace_id_mgr_val4_t) == 136 && offsetof(orv_rmm_trace_id_mgr_val4_t, identity) == 40 &&
              offsetof(orv_rmm_trace_id_mgr_val4_t, mgr_id) == 88 &&
              offsetof(orv_rmm_trace_id_mgr_val4_t, val1) == 96 && offsetof(orv_rmm_trace_id_mgr_val4_t, val2) == 104 &&
              offsetof(orv_rmm_trace_id_mgr_val4_t, val3) == 112 &&
              offsetof(orv_rmm_trace_id_mgr_val4_t, val4) == 120 &&
              offsetof(orv_rmm_trace_id_mgr_val4_t, status) == 128);

/* Carries the identity as a type and a 64-bit value instead of the full 48-byte struct. With 4
   bytes of padding after the type the pair takes 16 bytes, so each later field is 32 bytes lower
   than in orv_rmm_trace_id_mgr_val4_t: mgr_id at 56 against 88, status at 96 against 128. */
typedef struct orv_rmm_trace_id_typeval_mgr_val4_s {
    orv_rmm_tracerec_hdr_t h;
    orv_uint32_t id_type;
    /* At 48, not 44, because a 64-bit field needs a multiple of 8. The same gap after id_type
       occurs in each of the typeval records, so id_type and id_typeval have the same offsets in
       all three. */
    orv_uint64_t id_typeval;
    orv_mgr_id_t mgr_id;
    orv_uint64_t val1;
    orv_uint64_t val2;
    orv_uint64_t val3;
    orv_uint64_t val4;
    orv_status_t status;
} orv_rmm_trace_id_typeval_mgr_val4_t;
static_assert(sizeof(orv_rmm_trace_id_typeval_mgr_val4_t) == 104 &&
              offsetof(orv_rmm_trace_id_typeval_mgr_val4_t, id_type) == 40 &&
              offsetof(orv_rmm_trace_id_typeval_mgr_val4_t, id_typeval) == 48 &&
              offsetof(orv_rmm_trace_id_typeval_mgr_val4_t, mgr_id) == 56 &&
              offsetof(orv_rmm_trace_id_typeval_mgr_val4_t, val1) == 64 &&
              offsetof(orv_rmm_trace_id_typeval_mgr_val4_t, val2) == 72 &&
              offsetof(orv_rmm_trace_id_typeval_mgr_val4_t, val3) == 80 &&
              offsetof(orv_rmm_trace_id_typeval_mgr_val4_t, val4) == 88 &&
              offsetof(orv_rmm_trace_id_typeval_mgr_val4_t, status) == 96);

/* Full identity form: val1 at 40 + 48 = 88 and status at 96. There is no manager id, so 88 is a
   value here and the manager id in orv_rmm_trace_id_mgr_val4_t. */
typedef struct orv_rmm_trace_id_val_s {
    orv_rmm_tracerec_hdr_t h;
    orv_identity_t identity;
    orv_uint64_t val1;
    orv_status_t status;
} orv_rmm_trace_id_val_t;
static_assert(sizeof(orv_rmm_trace_id_val_t) == 104 && offsetof(orv_rmm_trace_id_val_t, identity) == 40 &&
              offsetof(orv_rmm_trace_id_val_t, val1) == 88 && offsetof(orv_rmm_trace_id_val_t, status) == 96);

/* Compact form of orv_rmm_trace_id_val_t, again 32 bytes shorter: val1 at 56, status at 64, size
   72 against 104. */
typedef struct orv_rmm_trace_id_typeval_val_s {
    orv_rmm_tracerec_hdr_t h;
    orv_uint32_t id_type;
    orv_uint64_t id_typeval;
    orv_uint64_t val1;
    orv_status_t status;
} orv_rmm_trace_id_typeval_val_t;
static_assert(sizeof(orv_rmm_trace_id_typeval_val_t) == 72 && offsetof(orv_rmm_trace_id_typeval_val_t, id_type) == 40 &&
              offsetof(orv_rmm_trace_id_typeval_val_t, id_typeval) == 48 &&
              offsetof(orv_rmm_trace_id_typeval_val_t, val1) == 56 &&
              offsetof(orv_rmm_trace_id_typeval_val_t, status) == 64);

/* One value more than orv_rmm_trace_id_val_t; val2 takes offset 96, where that record has its
   status, and status moves to 104. */
typedef struct orv_rmm_trace_id_val2_s {
    orv_rmm_tracerec_hdr_t h;
    orv_identity_t identity;
    orv_uint64_t val1;
    orv_uint64_t val2;
    orv_status_t status;
} orv_rmm_trace_id_val2_t;
static_assert(sizeof(orv_rmm_trace_id_val2_t) == 112 && offsetof(orv_rmm_trace_id_val2_t, identity) == 40 &&
              offsetof(orv_rmm_trace_id_val2_t, val1) == 88 && offsetof(orv_rmm_trace_id_val2_t, val2) == 96 &&
              offsetof(orv_rmm_trace_id_val2_t, status) == 104);

/* The two values sit at 56 and 64 and status at 72. A field added to the full identity form
   belongs here as well if the pair is to keep its fixed distance of 32 bytes. */
typedef struct orv_rmm_trace_id_typeval_val2_s {
    orv_rmm_tracerec_hdr_t h;
    orv_uint32_t id_type;
    orv_uint64_t id_typeval;
    orv_uint64_t val1;
    orv_uint64_t val2;
    orv_status_t status;
} orv_rmm_trace_id_typeval_val2_t;
static_assert(sizeof(orv_rmm_trace_id_typeval_val2_t) == 80 &&
              offsetof(orv_rmm_trace_id_typeval_val2_t, id_type) == 40 &&
              offsetof(orv_rmm_trace_id_typeval_val2_t, id_typeval) == 48 &&
              offsetof(orv_rmm_trace_id_typeval_val2_t, val1) == 56 &&
              offsetof(orv_rmm_trace_id_typeval_val2_t, val2) == 64 &&
              offsetof(orv_rmm_trace_id_typeval_val2_t, status) == 72);

/* The time comes first, 8 bytes at 40, then event_id at 48 and status at 52, filling 56 bytes
   exactly. With no tail padding, any further field changes the size and is caught by the assert. */
typedef struct orv_rmm_trace_mgmt_event_s {
    orv_rmm_tracerec_hdr_t h;
    orv_timespec_t event_time;
    orv_uint32_t event_id;
    orv_status_t status;
} orv_rmm_trace_mgmt_event_t;
static_assert(sizeof(orv_rmm_trace_mgmt_event_t) == 56 && offsetof(orv_rmm_trace_mgmt_event_t, event_time) == 40 &&
              offsetof(orv_rmm_trace_mgmt_event_t, event_id) == 48 &&
              offsetof(orv_rmm_trace_mgmt_event_t, status) == 52);

/* Begins with the same time and event id as orv_rmm_trace_mgmt_event_t, but offset 52 starts the
   brick serial here and is the status there. This record has no status. */
typedef struct orv_rmm_trace_mgmt_event_brick_s {
    orv_rmm_tracerec_hdr_t h;
    orv_timespec_t event_time;
    orv_uint32_t event_id;
    orv_brick_serial_t datasn;
    /* The type byte follows the serial at 52 + 32 = 84, and the shelf id starts at 85 without a
       gap. It ends at 117, so 3 padding bytes come before shelf_slot at 120. */
    orv_uint8_t brick_type;
    orv_brick_shelf_id_t shelf_serial;
    orv_uint32_t shelf_slot;
    /* shelf_slot ends at 124, and the generic address is 8-aligned, so it starts at 128. It fills
       the record up to 160. */
    orv_net_addr_t net_addr;
} orv_rmm_trace_mgmt_event_brick_t;
static_assert(sizeof(orv_rmm_trace_mgmt_event_brick_t) == 160 &&
              offsetof(orv_rmm_trace_mgmt_event_brick_t, event_time) == 40 &&
              offsetof(orv_rmm_trace_mgmt_event_brick_t, event_id) == 48 &&
              offsetof(orv_rmm_trace_mgmt_event_brick_t, datasn) == 52 &&
              offsetof(orv_rmm_trace_mgmt_event_brick_t, brick_type) == 84 &&
              offsetof(orv_rmm_trace_mgmt_event_brick_t, shelf_serial) == 85 &&
              offsetof(orv_rmm_trace_mgmt_event_brick_t, shelf_slot) == 120 &&
              offsetof(orv_rmm_trace_mgmt_event_brick_t, net_addr) == 128);

/* Repeats the layout of orv_rmm_trace_mgmt_event_brick_t for the first 160 bytes and appends the
   brickset id. Fields in front of it must change in both structs together, or shared printing code
   would find them at different places. */
typedef struct orv_rmm_trace_mgmt_event_brick_brickset_s {
    orv_rmm_tracerec_hdr_t h;
    orv_timespec_t event_time;
    orv_uint32_t event_id;
    orv_brick_serial_t datasn;
    orv_uint8_t brick_type;
    orv_brick_shelf_id_t shelf_serial;
    orv_uint32_t shelf_slot;
    orv_net_addr_t net_addr;
    /* At 160, right behind the address. It ends at 164 and 4 padding bytes give 168. In
       orv_rmm_trace_mgmt_event_brickset_shelf_t the brickset id is at 52 instead. */
    orv_uint32_t brickset_id;
} orv_rmm_trace_mgmt_event_brick_brickset_t;
static_assert(sizeof(orv_rmm_trace_mgmt_event_brick_brickset_t) == 168 &&
              offsetof(orv_rmm_trace_mgmt_event_brick_brickset_t, event_time) == 40 &&
              offsetof(orv_rmm_trace_mgmt_event_brick_brickset_t, event_id) == 48 &&
              offsetof(orv_rmm_trace_mgmt_event_brick_brickset_t, datasn) == 52 &&
              offsetof(orv_rmm_trace_mgmt_event_brick_brickset_t, brick_type) == 84 &&
              offsetof(orv_rmm_trace_mgmt_event_brick_brickset_t, shelf_serial) == 85 &&
              offsetof(orv_rmm_trace_mgmt_event_brick_brickset_t, shelf_slot) == 120 &&
              offsetof(orv_rmm_trace_mgmt_event_brick_brickset_t, net_addr) == 128 &&
              offsetof(orv_rmm_trace_mgmt_event_brick_brickset_t, brickset_id) == 160);

/* brickset_id follows event_id directly at 52, and the 32-byte shelf id runs from 56 to the end at
   88. No brick serial, no address and no status are present. */
typedef struct orv_rmm_trace_mgmt_event_brickset_shelf_s {
    orv_rmm_tracerec_hdr_t h;
    orv_timespec_t event_time;
    orv_uint32_t event_id;
    orv_uint32_t brickset_id;
    orv_brick_shelf_id_t shelf_serial;
} orv_rmm_trace_mgmt_event_brickset_shelf_t;
static_assert(sizeof(orv_rmm_trace_mgmt_event_brickset_shelf_t) == 88 &&
              offsetof(orv_rmm_trace_mgmt_event_brickset_shelf_t, event_time) == 40 &&
              offsetof(orv_rmm_trace_mgmt_event_brickset_shelf_t, event_id) == 48 &&
              offsetof(orv_rmm_trace_mgmt_event_brickset_shelf_t, brickset_id) == 52 &&
              offsetof(orv_rmm_trace_mgmt_event_brickset_shelf_t, shelf_serial) == 56);

/* The event id comes before the time here, the reverse of the other management event records.
   Reading it with their offsets would take the first half of the time, or the id, for the wrong
   thing, so this record needs its own access code for both fields. */
typedef struct orv_rmm_trace_mgmt_event_volservice_changed_s {
    orv_rmm_tracerec_hdr_t h;
    orv_uint32_t mgmt_event_id;
    /* The timespec is 8 bytes but needs only 4-byte alignment, so it can start at 44. It ends at
       52, and 4 padding bytes bring the 8-aligned service_id to 56. */
    orv_timespec_t event_time;
    orv_mgr_id_t service_id;
    /* Two hardware serials of 32 bytes each, primary at 64 and backup at 96. Their equal type
       means just the offset tells the roles apart. */
    orv_brick_serial_t new_primary_actual_hw_serial;
    orv_brick_serial_t new_backup_actual_hw_serial;
    /* 96 + 32 = 128 for the database serial, an 8-byte value and not a brick serial despite the
       similar name. Status follows at 136, and the record is padded to 144. */
    orv_rm_db_serial_t vsm_db_serial;
    orv_status_t status;
} orv_rmm_trace_mgmt_event_volservice_changed_t;
static_assert(sizeof(orv_rmm_trace_mgmt_event_volservice_changed_t) == 144 &&
              offsetof(orv_rmm_trace_mgmt_event_volservice_changed_t, mgmt_event_id) == 40 &&
              offsetof(orv_rmm_trace_mgmt_event_volservice_changed_t, event_time) == 44 &&
              offsetof(orv_rmm_trace_mgmt_event_volservice_changed_t, service_id) == 56 &&
              offsetof(orv_rmm_trace_mgmt_event_volservice_changed_t, new_primary_actual_hw_serial) == 64 &&
              offsetof(orv_rmm_trace_mgmt_event_volservice_changed_t, new_backup_actual_hw_serial) == 96 &&
              offsetof(orv_rmm_trace_mgmt_event_volservice_changed_t, vsm_db_serial) == 128 &&
              offsetof(orv_rmm_trace_mgmt_event_volservice_changed_t, status) == 136);

/* Volume event with neither brick nor address. Three 4-byte fields at 48, 52 and 56 are followed
   by 4 padding bytes, because flags is 64 bits wide and has to start at 64. */
typedef struct orv_rmm_trace_mgmt_event_volume_s {
    orv_rmm_tracerec_hdr_t h;
    orv_timespec_t event_time;
    orv_uint32_t event_id;
    orv_uint32_t vol_id;
    orv_uint32_t state;
    /* The 64-bit flags and the 32-bit volume_dynamic_flags are separate sets at 64 and 72. A
       printer has to decode them apart and must not cut this one down to 32 bits. */
    orv_uint64_t flags;
    orv_uint32_t volume_dynamic_flags;
    /* Ends at 80, the end of the record. Together with volume_dynamic_flags it fills one 8-byte
       slot, so no tail padding is left. */
    orv_uint32_t set_id;
} orv_rmm_trace_mgmt_event_volume_t;
static_assert(sizeof(orv_rmm_trace_mgmt_event_volume_t) == 80 &&
              offsetof(orv_rmm_trace_mgmt_event_volume_t, event_time) == 40 &&
              offsetof(orv_rmm_trace_mgmt_event_volume_t, event_id) == 48 &&
              offsetof(orv_rmm_trace_mgmt_event_volume_t, vol_id) == 52 &&
              offsetof(orv_rmm_trace_mgmt_event_volume_t, state) == 56 &&
              offsetof(orv_rmm_trace_mgmt_event_volume_t, flags) == 64 &&
              offsetof(orv_rmm_trace_mgmt_event_volume_t, volume_dynamic_flags) == 72 &&
              offsetof(orv_rmm_trace_mgmt_event_volume_t, set_id) == 76);

/* The manager id comes first, so the serial is at 48, 8 bytes later than in orv_rmm_trace_brick_t,
   and status moves from 72 to 80. */
typedef struct orv_rmm_trace_mgr_brick_s {
    orv_rmm_tracerec_hdr_t h;
    orv_mgr_id_t mgr_id;
    orv_brick_serial_t brick_serial1;
    orv_status_t status;
} orv_rmm_trace_mgr_brick_t;
static_assert(sizeof(orv_rmm_trace_mgr_brick_t) == 88 && offsetof(orv_rmm_trace_mgr_brick_t, mgr_id) == 40 &&
              offsetof(orv_rmm_trace_mgr_brick_t, brick_serial1) == 48 &&
              offsetof(orv_rmm_trace_mgr_brick_t, status) == 80);

/* val1 takes offset 80, which is the status in orv_rmm_trace_mgr_brick_t, and status goes to 88.
   The size is 92 rounded up to 96. */
typedef struct orv_rmm_trace_mgr_brick_val_s {
    orv_rmm_tracerec_hdr_t h;
    orv_mgr_id_t mgr_id;
    orv_brick_serial_t brick_serial;
    orv_uint64_t val1;
    orv_status_t status;
} orv_rmm_trace_mgr_brick_val_t;
static_assert(sizeof(orv_rmm_trace_mgr_brick_val_t) == 96 && offsetof(orv_rmm_trace_mgr_brick_val_t, mgr_id) == 40 &&
              offsetof(orv_rmm_trace_mgr_brick_val_t, brick_serial) == 48 &&
              offsetof(orv_rmm_trace_mgr_brick_val_t, val1) == 80 &&
              offsetof(orv_rmm_trace_mgr_brick_val_t, status) == 88);

/* Values at 80 and 88, status at 96. This is again 8 bytes more than the one-value form, and the
   manager id and serial offsets stay the same across the three manager and brick records. */
typedef struct orv_rmm_trace_mgr_brick_val2_s {
    orv_rmm_tracerec_hdr_t h;
    orv_mgr_id_t mgr_id;
    orv_brick_serial_t brick_serial;
    orv_uint64_t val1;
    orv_uint64_t val2;
    orv_status_t status;
} orv_rmm_trace_mgr_brick_val2_t;
static_assert(sizeof(orv_rmm_trace_mgr_brick_val2_t) == 104 && offsetof(orv_rmm_trace_mgr_brick_val2_t, mgr_id) == 40 &&
              offsetof(orv_rmm_trace_mgr_brick_val2_t, brick_serial) == 48 &&
              offsetof(orv_rmm_trace_mgr_brick_val2_t, val1) == 80 &&
              offsetof(orv_rmm_trace_mgr_brick_val2_t, val2) == 88 &&
              offsetof(orv_rmm_trace_mgr_brick_val2_t, status) == 96);

/* Two statuses behind a manager id, at 48 and 52, filling the record to 56. orv_rmm_trace_mgrid_t
   has the same size but holds one status at 48 and padding at 52, so a second status must not be
   read from it. */
typedef struct orv_rmm_trace_mgr_errmap_s {
    orv_rmm_tracerec_hdr_t h;
    orv_mgr_id_t mgr_id;
    orv_status_t status1;
    orv_status_t status2;
} orv_rmm_trace_mgr_errmap_t;
static_assert(sizeof(orv_rmm_trace_mgr_errmap_t) == 56 && offsetof(orv_rmm_trace_mgr_errmap_t, mgr_id) == 40 &&
              offsetof(orv_rmm_trace_mgr_errmap_t, status1) == 48 &&
              offsetof(orv_rmm_trace_mgr_errmap_t, status2) == 52);

/* status ends at 52 and 4 bytes of padding make 56. Those bytes would read as a second status if
   the record were taken for orv_rmm_trace_mgr_errmap_t. */
typedef struct orv_rmm_trace_mgrid_s {
    orv_rmm_tracerec_hdr_t h;
    orv_mgr_id_t mgr_id;
    orv_status_t status;
} orv_rmm_trace_mgrid_t;
static_assert(sizeof(orv_rmm_trace_mgrid_t) == 56 && offsetof(orv_rmm_trace_mgrid_t, mgr_id) == 40 &&
              offsetof(orv_rmm_trace_mgrid_t, status) == 48);

/* Ends with the 8-byte id at 48. Every nostatus record lacks the field entirely, which differs
   from carrying a zero status, so a printer should leave the status out and not show 0. */
typedef struct orv_rmm_trace_mgrid_nostatus_s {
    orv_rmm_tracerec_hdr_t h;
    orv_mgr_id_t mgr_id;
} orv_rmm_trace_mgrid_nostatus_t;
static_assert(sizeof(orv_rmm_trace_mgrid_nostatus_t) == 48 && offsetof(orv_rmm_trace_mgrid_nostatus_t, mgr_id) == 40);

/* The digits in the name count the fields: one id at 40, two times at 48 and 56, one value at 64.
   Both times are 8 bytes, so they add 16, and status is at 72. */
typedef struct orv_rmm_trace_mgrid1_time2_val1_s {
    orv_rmm_tracerec_hdr_t h;
    orv_mgr_id_t mgr_id1;
    orv_timespec_t time1;
    orv_timespec_t time2;
    orv_uint64_t val1;
    orv_status_t status;
} orv_rmm_trace_mgrid1_time2_val1_t;
static_assert(sizeof(orv_rmm_trace_mgrid1_time2_val1_t) == 80 &&
              offsetof(orv_rmm_trace_mgrid1_time2_val1_t, mgr_id1) == 40 &&
              offsetof(orv_rmm_trace_mgrid1_time2_val1_t, time1) == 48 &&
              offsetof(orv_rmm_trace_mgrid1_time2_val1_t, time2) == 56 &&
              offsetof(orv_rmm_trace_mgrid1_time2_val1_t, val1) == 64 &&
              offsetof(orv_rmm_trace_mgrid1_time2_val1_t, status) == 72);

/* Two manager ids at 40 and 48, then status at 56. Their roles are not in the layout, so a printer
   can give them just as first and second. */
typedef struct orv_rmm_trace_mgrid2_s {
    orv_rmm_tracerec_hdr_t h;
    orv_mgr_id_t mgr_id1;
    orv_mgr_id_t mgr_id2;
    orv_status_t status;
} orv_rmm_trace_mgrid2_t;
static_assert(sizeof(orv_rmm_trace_mgrid2_t) == 64 && offsetof(orv_rmm_trace_mgrid2_t, mgr_id1) == 40 &&
              offsetof(orv_rmm_trace_mgrid2_t, mgr_id2) == 48 && offsetof(orv_rmm_trace_mgrid2_t, status) == 56);

/* The same two ids with the record ending at 56. orv_rmm_trace_mgrid_t is also 56 bytes, but
   offset 48 is its status and not a second id. */
typedef struct orv_rmm_trace_mgrid2_nostatus_s {
    orv_rmm_tracerec_hdr_t h;
    orv_mgr_id_t mgr_id1;
    orv_mgr_id_t mgr_id2;
} orv_rmm_trace_mgrid2_nostatus_t;
static_assert(sizeof(orv_rmm_trace_mgrid2_nostatus_t) == 56 &&
              offsetof(orv_rmm_trace_mgrid2_nostatus_t, mgr_id1) == 40 &&
              offsetof(orv_rmm_trace_mgrid2_nostatus_t, mgr_id2) == 48);

/* The timespec takes offset 56 and pushes status to 64. Its 8 bytes keep status on the offset it
   has in orv_rmm_trace_mgrid2_val_t, where a 64-bit value takes the slot instead. */
typedef struct orv_rmm_trace_mgrid2_timespec_s {
    orv_rmm_tracerec_hdr_t h;
    orv_mgr_id_t mgr_id1;
    orv_mgr_id_t mgr_id2;
    orv_timespec_t timespec1;
    orv_status_t status;
} orv_rmm_trace_mgrid2_timespec_t;
static_assert(sizeof(orv_rmm_trace_mgrid2_timespec_t) == 72 &&
              offsetof(orv_rmm_trace_mgrid2_timespec_t, mgr_id1) == 40 &&
              offsetof(orv_rmm_trace_mgrid2_timespec_t, mgr_id2) == 48 &&
              offsetof(orv_rmm_trace_mgrid2_timespec_t, timespec1) == 56 &&
              offsetof(orv_rmm_trace_mgrid2_timespec_t, status) == 64);

/* Ends with the timespec at 56 + 8 = 64. orv_rmm_trace_mgrid2_t is 64 bytes as well, with a status
   at 56 followed by padding. */
typedef struct orv_rmm_trace_mgrid2_timespec_nostatus_s {
    orv_rmm_tracerec_hdr_t h;
    orv_mgr_id_t mgr_id1;
    orv_mgr_id_t mgr_id2;
    orv_timespec_t timespec1;
} orv_rmm_trace_mgrid2_timespec_nostatus_t;
static_assert(sizeof(orv_rmm_trace_mgrid2_timespec_nostatus_t) == 64 &&
              offsetof(orv_rmm_trace_mgrid2_timespec_nostatus_t, mgr_id1) == 40 &&
              offsetof(orv_rmm_trace_mgrid2_timespec_nostatus_t, mgr_id2) == 48 &&
              offsetof(orv_rmm_trace_mgrid2_timespec_nostatus_t, timespec1) == 56);

/* Two 16-byte uuids at 56 and 72 follow the two ids. 56 is a multiple of 8, so the 8-aligned uuid
   type needs no gap in front, and the record ends at 88 without padding. */
typedef struct orv_rmm_trace_mgrid2_uuid2_nostatus_s {
    orv_rmm_tracerec_hdr_t h;
    orv_mgr_id_t mgr_id1;
    orv_mgr_id_t mgr_id2;
    orv_uuid_t uuid1;
    orv_uuid_t uuid2;
} orv_rmm_trace_mgrid2_uuid2_nostatus_t;
static_assert(sizeof(orv_rmm_trace_mgrid2_uuid2_nostatus_t) == 88 &&
              offsetof(orv_rmm_trace_mgrid2_uuid2_nostatus_t, mgr_id1) == 40 &&
              offsetof(orv_rmm_trace_mgrid2_uuid2_nostatus_t, mgr_id2) == 48 &&
              offsetof(orv_rmm_trace_mgrid2_uuid2_nostatus_t, uuid1) == 56 &&
              offsetof(orv_rmm_trace_mgrid2_uuid2_nostatus_t, uuid2) == 72);

/* val1 at 56 is a plain 64-bit value, while the equally large orv_rmm_trace_mgrid2_timespec_t has
   a time there. Showing one as the other gives a meaningless number, so the record type decides
   the format. */
typedef struct orv_rmm_trace_mgrid2_val_s {
    orv_rmm_tracerec_hdr_t h;
    orv_mgr_id_t mgr_id1;
    orv_mgr_id_t mgr_id2;
    orv_uint64_t val1;
    orv_status_t status;
} orv_rmm_trace_mgrid2_val_t;
static_assert(sizeof(orv_rmm_trace_mgrid2_val_t) == 72 && offsetof(orv_rmm_trace_mgrid2_val_t, mgr_id1) == 40 &&
              offsetof(orv_rmm_trace_mgrid2_val_t, mgr_id2) == 48 && offsetof(orv_rmm_trace_mgrid2_val_t, val1) == 56 &&
              offsetof(orv_rmm_trace_mgrid2_val_t, status) == 64);

/* Holds three manager ids, not the two its name gives. The third takes 56, so val1 is at 64 and
   not at 56 as in orv_rmm_trace_mgrid2_val_t, and status is at 80. */
typedef struct orv_rmm_trace_mgrid2_val2_s {
    orv_rmm_tracerec_hdr_t h;
    orv_mgr_id_t mgr_id1;
    orv_mgr_id_t mgr_id2;
    orv_mgr_id_t mgr_id3;
    orv_uint64_t val1;
    orv_uint64_t val2;
    orv_status_t status;
} orv_rmm_trace_mgrid2_val2_t;
static_assert(sizeof(orv_rmm_trace_mgrid2_val2_t) == 88 && offsetof(orv_rmm_trace_mgrid2_val2_t, mgr_id1) == 40 &&
              offsetof(orv_rmm_trace_mgrid2_val2_t, mgr_id2) == 48 &&
              offsetof(orv_rmm_trace_mgrid2_val2_t, mgr_id3) == 56 &&
              offsetof(orv_rmm_trace_mgrid2_val2_t, val1) == 64 && offsetof(orv_rmm_trace_mgrid2_val2_t, val2) == 72 &&
              offsetof(orv_rmm_trace_mgrid2_val2_t, status) == 80);

/* Also has three ids in spite of the name, and the same offsets as orv_rmm_trace_mgrid2_val2_t up
   to val2 at 72. It ends at 80, which is where that record puts its status. */
typedef struct orv_rmm_trace_mgrid2_val2_nostatus_s {
    orv_rmm_tracerec_hdr_t h;
    orv_mgr_id_t mgr_id1;
    orv_mgr_id_t mgr_id2;
    orv_mgr_id_t mgr_id3;
    orv_uint64_t val1;
    orv_uint64_t val2;
} orv_rmm_trace_mgrid2_val2_nostatus_t;
static_assert(sizeof(orv_rmm_trace_mgrid2_val2_nostatus_t) == 80 &&
              offsetof(orv_rmm_trace_mgrid2_val2_nostatus_t, mgr_id1) == 40 &&
              offsetof(orv_rmm_trace_mgrid2_val2_nostatus_t, mgr_id2) == 48 &&
              offsetof(orv_rmm_trace_mgrid2_val2_nostatus_t, mgr_id3) == 56 &&
              offsetof(orv_rmm_trace_mgrid2_val2_nostatus_t, val1) == 64 &&
              offsetof(orv_rmm_trace_mgrid2_val2_nostatus_t, val2) == 72);

/* Three ids at 40, 48 and 56, status at 64. A status always follows the ids at 40 + 8 * n in this
   group: 48 for one id, 56 for two, 64 for three. */
typedef struct orv_rmm_trace_mgrid3_s {
    orv_rmm_tracerec_hdr_t h;
    orv_mgr_id_t mgr_id1;
    orv_mgr_id_t mgr_id2;
    orv_mgr_id_t mgr_id3;
    orv_status_t status;
} orv_rmm_trace_mgrid3_t;
static_assert(sizeof(orv_rmm_trace_mgrid3_t) == 72 && offsetof(orv_rmm_trace_mgrid3_t, mgr_id1) == 40 &&
              offsetof(orv_rmm_trace_mgrid3_t, mgr_id2) == 48 && offsetof(orv_rmm_trace_mgrid3_t, mgr_id3) == 56 &&
              offsetof(orv_rmm_trace_mgrid3_t, status) == 64);

/* 40 + 3 * 8 = 64, with no padding and no status. The size equals that of orv_rmm_trace_mgrid2_t,
   where offset 56 holds a status and not a third id. */
typedef struct orv_rmm_trace_mgrid3_nostatus_s {
    orv_rmm_tracerec_hdr_t h;
    orv_mgr_id_t mgr_id1;
    orv_mgr_id_t mgr_id2;
    orv_mgr_id_t mgr_id3;
} orv_rmm_trace_mgrid3_nostatus_t;
static_assert(sizeof(orv_rmm_trace_mgrid3_nostatus_t) == 64 &&
              offsetof(orv_rmm_trace_mgrid3_nostatus_t, mgr_id1) == 40 &&
              offsetof(orv_rmm_trace_mgrid3_nostatus_t, mgr_id2) == 48 &&
              offsetof(orv_rmm_trace_mgrid3_nostatus_t, mgr_id3) == 56);

/* ogroup_id and reason are 4 bytes each and share the slot after the manager id, at 48 and 52.
   Status is at 56 and the size is padded from 60 to 64. */
typedef struct orv_rmm_trace_mgrid_ogroup_reason_s {
    orv_rmm_tracerec_hdr_t h;
    orv_mgr_id_t mgr_id;
    orv_uint32_t ogroup_id;
    orv_uint32_t reason;
    orv_status_t status;
} orv_rmm_trace_mgrid_ogroup_reason_t;
static_assert(sizeof(orv_rmm_trace_mgrid_ogroup_reason_t) == 64 &&
              offsetof(orv_rmm_trace_mgrid_ogroup_reason_t, mgr_id) == 40 &&
              offsetof(orv_rmm_trace_mgrid_ogroup_reason_t, ogroup_id) == 48 &&
              offsetof(orv_rmm_trace_mgrid_ogroup_reason_t, reason) == 52 &&
              offsetof(orv_rmm_trace_mgrid_ogroup_reason_t, status) == 56);

/* Without status the record ends right after reason at 56. The first three fields keep the offsets
   they have in orv_rmm_trace_mgrid_ogroup_reason_t. */
typedef struct orv_rmm_trace_mgrid_ogroup_reason_nostatus_s {
    orv_rmm_tracerec_hdr_t h;
    orv_mgr_id_t mgr_id;
    orv_uint32_t ogroup_id;
    orv_uint32_t reason;
} orv_rmm_trace_mgrid_ogroup_reason_nostatus_t;
static_assert(sizeof(orv_rmm_trace_mgrid_ogroup_reason_nostatus_t) == 56 &&
              offsetof(orv_rmm_trace_mgrid_ogroup_reason_nostatus_t, mgr_id) == 40 &&
              offsetof(orv_rmm_trace_mgrid_ogroup_reason_nostatus_t, ogroup_id) == 48 &&
              offsetof(orv_rmm_trace_mgrid_ogroup_reason_nostatus_t, reason) == 52);

/* Manager id at 40, the 32-byte shelf id at 48 and the slot at 80. The slot ends at 84 and 4
   padding bytes give 88. There is no status. */
typedef struct orv_rmm_trace_mgrid_shelf_slot_s {
    orv_rmm_tracerec_hdr_t h;
    orv_mgr_id_t mgr_id;
    orv_brick_shelf_id_t shelf_id;
    orv_uint32_t shelf_slot;
} orv_rmm_trace_mgrid_shelf_slot_t;
static_assert(sizeof(orv_rmm_trace_mgrid_shelf_slot_t) == 88 &&
              offsetof(orv_rmm_trace_mgrid_shelf_slot_t, mgr_id) == 40 &&
              offsetof(orv_rmm_trace_mgrid_shelf_slot_t, shelf_id) == 48 &&
              offsetof(orv_rmm_trace_mgrid_shelf_slot_t, shelf_slot) == 80);

/* The same offsets and size as orv_rmm_trace_mgrid2_t, since all the ids are orv_mgr_id_t. Only
   the field names differ, and with them how a printer should label the two ids. */
typedef struct orv_rmm_trace_mgr_mc_s {
    orv_rmm_tracerec_hdr_t h;
    orv_mgr_id_t vsm;
    orv_mgr_id_t mc;
    orv_status_t status;
} orv_rmm_trace_mgr_mc_t;
static_assert(sizeof(orv_rmm_trace_mgr_mc_t) == 64 && offsetof(orv_rmm_trace_mgr_mc_t, vsm) == 40 &&
              offsetof(orv_rmm_trace_mgr_mc_t, mc) == 48 && offsetof(orv_rmm_trace_mgr_mc_t, status) == 56);

/* Matches orv_rmm_trace_mgrid3_t byte for byte: ids at 40, 48 and 56, status at 64. The record
   type must still be kept, because it says that the first id is the vsm. */
typedef struct orv_rmm_trace_mgr_mc2_s {
    orv_rmm_tracerec_hdr_t h;
    orv_mgr_id_t vsm;
    orv_mgr_id_t mc1;
    orv_mgr_id_t mc2;
    orv_status_t status;
} orv_rmm_trace_mgr_mc2_t;
static_assert(sizeof(orv_rmm_trace_mgr_mc2_t) == 72 && offsetof(orv_rmm_trace_mgr_mc2_t, vsm) == 40 &&
              offsetof(orv_rmm_trace_mgr_mc2_t, mc1) == 48 && offsetof(orv_rmm_trace_mgr_mc2_t, mc2) == 56 &&
              offsetof(orv_rmm_trace_mgr_mc2_t, status) == 64);

/* The log locations struct is 24 bytes and sits whole at 64, so val1 is at 88 and status at 96.
   Its type comes from an included header; a new member there would move val1 and fail the assert. */
typedef struct orv_rmm_trace_mgr_mc2_log_locations_val_s {
    orv_rmm_tracerec_hdr_t h;
    orv_mgr_id_t vsm;
    orv_mgr_id_t mc1;
    orv_mgr_id_t mc2;
    orv_rm_vsm_log_locations_t log_locations;
    orv_uint64_t val1;
    orv_status_t status;
} orv_rmm_trace_mgr_mc2_log_locations_val_t;
static_assert(sizeof(orv_rmm_trace_mgr_mc2_log_locations_val_t) == 104 &&
              offsetof(orv_rmm_trace_mgr_mc2_log_locations_val_t, vsm) == 40 &&
              offsetof(orv_rmm_trace_mgr_mc2_log_locations_val_t, mc1) == 48 &&
              offsetof(orv_rmm_trace_mgr_mc2_log_locations_val_t, mc2) == 56 &&
              offsetof(orv_rmm_trace_mgr_mc2_log_locations_val_t, log_locations) == 64 &&
              offsetof(orv_rmm_trace_mgr_mc2_log_locations_val_t, val1) == 88 &&
              offsetof(orv_rmm_trace_mgr_mc2_log_locations_val_t, status) == 96);

/* val1 goes in at 64, right after the third id, and status moves to 72. Next to
   orv_rmm_trace_mgr_mc2_log_locations_val_t, val1 is 24 bytes lower, the size of the log
   locations. */
typedef struct orv_rmm_trace_mgr_mc2_val_s {
    orv_rmm_tracerec_hdr_t h;
    orv_mgr_id_t vsm;
    orv_mgr_id_t mc1;
    orv_mgr_id_t mc2;
    orv_uint64_t val1;
    orv_status_t status;
} orv_rmm_trace_mgr_mc2_val_t;
static_assert(sizeof(orv_rmm_trace_mgr_mc2_val_t) == 80 && offsetof(orv_rmm_trace_mgr_mc2_val_t, vsm) == 40 &&
              offsetof(orv_rmm_trace_mgr_mc2_val_t, mc1) == 48 && offsetof(orv_rmm_trace_mgr_mc2_val_t, mc2) == 56 &&
              offsetof(orv_rmm_trace_mgr_mc2_val_t, val1) == 64 && offsetof(orv_rmm_trace_mgr_mc2_val_t, status) == 72);

/* Layout identical to orv_rmm_trace_mgrid2_val2_t: three ids, values at 64 and 72, status at 80 in
   88 bytes. */
typedef struct orv_rmm_trace_mgr_mc2_val2_s {
    orv_rmm_tracerec_hdr_t h;
    orv_mgr_id_t vsm;
    orv_mgr_id_t mc1;
    orv_mgr_id_t mc2;
    orv_uint64_t val1;
    orv_uint64_t val2;
    orv_status_t status;
} orv_rmm_trace_mgr_mc2_val2_t;
static_assert(sizeof(orv_rmm_trace_mgr_mc2_val2_t) == 88 && offsetof(orv_rmm_trace_mgr_mc2_val2_t, vsm) == 40 &&
              offsetof(orv_rmm_trace_mgr_mc2_val2_t, mc1) == 48 && offsetof(orv_rmm_trace_mgr_mc2_val2_t, mc2) == 56 &&
              offsetof(orv_rmm_trace_mgr_mc2_val2_t, val1) == 64 &&
              offsetof(orv_rmm_trace_mgr_mc2_val2_t, val2) == 72 &&
              offsetof(orv_rmm_trace_mgr_mc2_val2_t, status) == 80);

/* Four values from 64 to 96, then status. The size of 104 is the same as for
   orv_rmm_trace_mgr_mc2_log_locations_val_t, and status is at 96 in both, yet bytes 64 to 87 are
   log locations there and three values here. */
typedef struct orv_rmm_trace_mgr_mc2_val4_s {
    orv_rmm_tracerec_hdr_t h;
    orv_mgr_id_t vsm;
    orv_mgr_id_t mc1;
    orv_mgr_id_t mc2;
    orv_uint64_t val1;
    orv_uint64_t val2;
    orv_uint64_t val3;
    orv_uint64_t val4;
    orv_status_t status;
} orv_rmm_trace_mgr_mc2_val4_t;
static_assert(sizeof(orv_rmm_trace_mgr_mc2_val4_t) == 104 && offsetof(orv_rmm_trace_mgr_mc2_val4_t, vsm) == 40 &&
              offsetof(orv_rmm_trace_mgr_mc2_val4_t, mc1) == 48 && offsetof(orv_rmm_trace_mgr_mc2_val4_t, mc2) == 56 &&
              offsetof(orv_rmm_trace_mgr_mc2_val4_t, val1) == 64 &&
              offsetof(orv_rmm_trace_mgr_mc2_val4_t, val2) == 72 &&
              offsetof(orv_rmm_trace_mgr_mc2_val4_t, val3) == 80 &&
              offsetof(orv_rmm_trace_mgr_mc2_val4_t, val4) == 88 &&
              offsetof(orv_rmm_trace_mgr_mc2_val4_t, status) == 96);

/* Four ids at 40 to 71 and status at 72. In the 80-byte orv_rmm_trace_mgr_mc2_val_t offset 64 is a
   value and not a fourth id, though status is at 72 as well. */
typedef struct orv_rmm_trace_mgr_mc3_s {
    orv_rmm_tracerec_hdr_t h;
    orv_mgr_id_t vsm;
    orv_mgr_id_t mc1;
    orv_mgr_id_t mc2;
    orv_mgr_id_t mc3;
    orv_status_t status;
} orv_rmm_trace_mgr_mc3_t;
static_assert(sizeof(orv_rmm_trace_mgr_mc3_t) == 80 && offsetof(orv_rmm_trace_mgr_mc3_t, vsm) == 40 &&
              offsetof(orv_rmm_trace_mgr_mc3_t, mc1) == 48 && offsetof(orv_rmm_trace_mgr_mc3_t, mc2) == 56 &&
              offsetof(orv_rmm_trace_mgr_mc3_t, mc3) == 64 && offsetof(orv_rmm_trace_mgr_mc3_t, status) == 72);

/* val1 at 72, after the four ids, and status at 80. Adding a value to a record of this group means
   moving status and updating both the size and the offset checks. */
typedef struct orv_rmm_trace_mgr_mc3_val_s {
    orv_rmm_tracerec_hdr_t h;
    orv_mgr_id_t vsm;
    orv_mgr_id_t mc1;
    orv_mgr_id_t mc2;
    orv_mgr_id_t mc3;
    orv_uint64_t val1;
    orv_status_t status;
} orv_rmm_trace_mgr_mc3_val_t;
static_assert(sizeof(orv_rmm_trace_mgr_mc3_val_t) == 88 && offsetof(orv_rmm_trace_mgr_mc3_val_t, vsm) == 40 &&
              offsetof(orv_rmm_trace_mgr_mc3_val_t, mc1) == 48 && offsetof(orv_rmm_trace_mgr_mc3_val_t, mc2) == 56 &&
              offsetof(orv_rmm_trace_mgr_mc3_val_t, mc3) == 64 && offsetof(orv_rmm_trace_mgr_mc3_val_t, val1) == 72 &&
              offsetof(orv_rmm_trace_mgr_mc3_val_t, status) == 80);

/* Values at 72 and 80, status at 88, and 92 is padded to 96. The one-value form has its status at
   80, where this record keeps val2. */
typedef struct orv_rmm_trace_mgr_mc3_val2_s {
    orv_rmm_tracerec_hdr_t h;
    orv_mgr_id_t vsm;
    orv_mgr_id_t mc1;
    orv_mgr_id_t mc2;
    orv_mgr_id_t mc3;
    orv_uint64_t val1;
    orv_uint64_t val2;
    orv_status_t status;
} orv_rmm_trace_mgr_mc3_val2_t;
static_assert(sizeof(orv_rmm_trace_mgr_mc3_val2_t) == 96 && offsetof(orv_rmm_trace_mgr_mc3_val2_t, vsm) == 40 &&
              offsetof(orv_rmm_trace_mgr_mc3_val2_t, mc1) == 48 && offsetof(orv_rmm_trace_mgr_mc3_val2_t, mc2) == 56 &&
              offsetof(orv_rmm_trace_mgr_mc3_val2_t, mc3) == 64 && offsetof(orv_rmm_trace_mgr_mc3_val2_t, val1) == 72 &&
              offsetof(orv_rmm_trace_mgr_mc3_val2_t, val2) == 80 &&
              offsetof(orv_rmm_trace_mgr_mc3_val2_t, status) == 88);

/* Five ids from 40 to 79, then val1 at 80 and status at 88. Size and status offset match
   orv_rmm_trace_mgr_mc3_val2_t, but offset 72 is an id here and a value there. */
typedef struct orv_rmm_trace_mgr_mc4_val_s {
    orv_rmm_tracerec_hdr_t h;
    orv_mgr_id_t vsm;
    orv_mgr_id_t mc1;
    orv_mgr_id_t mc2;
    orv_mgr_id_t mc3;
    orv_mgr_id_t mc4;
    orv_uint64_t val1;
    orv_status_t status;
} orv_rmm_trace_mgr_mc4_val_t;
static_assert(sizeof(orv_rmm_trace_mgr_mc4_val_t) == 96 && offsetof(orv_rmm_trace_mgr_mc4_val_t, vsm) == 40 &&
              offsetof(orv_rmm_trace_mgr_mc4_val_t, mc1) == 48 && offsetof(orv_rmm_trace_mgr_mc4_val_t, mc2) == 56 &&
              offsetof(orv_rmm_trace_mgr_mc4_val_t, mc3) == 64 && offsetof(orv_rmm_trace_mgr_mc4_val_t, mc4) == 72 &&
              offsetof(orv_rmm_trace_mgr_mc4_val_t, val1) == 80 && offsetof(orv_rmm_trace_mgr_mc4_val_t, status) == 88);

/* One id fewer than orv_rmm_trace_mgr_mc2_log_locations_val_t, so the log locations start at 56
   and each later field is 8 bytes lower: val1 at 80, status at 88. */
typedef struct orv_rmm_trace_mgr_mc_log_locations_val_s {
    orv_rmm_tracerec_hdr_t h;
    orv_mgr_id_t vsm;
    orv_mgr_id_t mc1;
    orv_rm_vsm_log_locations_t log_locations;
    orv_uint64_t val1;
    orv_status_t status;
} orv_rmm_trace_mgr_mc_log_locations_val_t;
static_assert(sizeof(orv_rmm_trace_mgr_mc_log_locations_val_t) == 96 &&
              offsetof(orv_rmm_trace_mgr_mc_log_locations_val_t, vsm) == 40 &&
              offsetof(orv_rmm_trace_mgr_mc_log_locations_val_t, mc1) == 48 &&
              offsetof(orv_rmm_trace_mgr_mc_log_locations_val_t, log_locations) == 56 &&
              offsetof(orv_rmm_trace_mgr_mc_log_locations_val_t, val1) == 80 &&
              offsetof(orv_rmm_trace_mgr_mc_log_locations_val_t, status) == 88);

/* val2 is added at 88 and status moves to 96. The log locations stay at 56, so a printer for them
   can serve both one-mc forms but not the mc2 form, where they are at 64. */
typedef struct orv_rmm_trace_mgr_mc_log_locations_val2_s {
    orv_rmm_tracerec_hdr_t h;
    orv_mgr_id_t vsm;
    orv_mgr_id_t mc1;
    orv_rm_vsm_log_locations_t log_locations;
    orv_uint64_t val1;
    orv_uint64_t val2;
    orv_status_t status;
} orv_rmm_trace_mgr_mc_log_locations_val2_t;
static_assert(sizeof(orv_rmm_trace_mgr_mc_log_locations_val2_t) == 104 &&
              offsetof(orv_rmm_trace_mgr_mc_log_locations_val2_t, vsm) == 40 &&
              offsetof(orv_rmm_trace_mgr_mc_log_locations_val2_t, mc1) == 48 &&
              offsetof(orv_rmm_trace_mgr_mc_log_locations_val2_t, log_locations) == 56 &&
              offsetof(orv_rmm_trace_mgr_mc_log_locations_val2_t, val1) == 80 &&
              offsetof(orv_rmm_trace_mgr_mc_log_locations_val2_t, val2) == 88 &&
              offsetof(orv_rmm_trace_mgr_mc_log_locations_val2_t, status) == 96);

/* Two ids, val1 at 56, status at 64: the same layout as orv_rmm_trace_mgrid2_val_t under other
   field names. */
typedef struct orv_rmm_trace_mgr_mc_val_s {
    orv_rmm_tracerec_hdr_t h;
    orv_mgr_id_t vsm;
    orv_mgr_id_t mc;
    orv_uint64_t val1;
    orv_status_t status;
} orv_rmm_trace_mgr_mc_val_t;
static_assert(sizeof(orv_rmm_trace_mgr_mc_val_t) == 72 && offsetof(orv_rmm_trace_mgr_mc_val_t, vsm) == 40 &&
              offsetof(orv_rmm_trace_mgr_mc_val_t, mc) == 48 && offsetof(orv_rmm_trace_mgr_mc_val_t, val1) == 56 &&
              offsetof(orv_rmm_trace_mgr_mc_val_t, status) == 64);

/* Values at 56 and 64, status at 72. orv_rmm_trace_mgr_mc2_val_t is 80 bytes too, with status at
   72, but its offset 56 holds a third id. */
typedef struct orv_rmm_trace_mgr_mc_val2_s {
    orv_rmm_tracerec_hdr_t h;
    orv_mgr_id_t vsm;
    orv_mgr_id_t mc;
    orv_uint64_t val1;
    orv_uint64_t val2;
    orv_status_t status;
} orv_rmm_trace_mgr_mc_val2_t;
static_assert(sizeof(orv_rmm_trace_mgr_mc_val2_t) == 80 && offsetof(orv_rmm_trace_mgr_mc_val2_t, vsm) == 40 &&
              offsetof(orv_rmm_trace_mgr_mc_val2_t, mc) == 48 && offsetof(orv_rmm_trace_mgr_mc_val2_t, val1) == 56 &&
              offsetof(orv_rmm_trace_mgr_mc_val2_t, val2) == 64 && offsetof(orv_rmm_trace_mgr_mc_val2_t, status) == 72);

/* Three values at 56, 64 and 72, then status at 80. With two ids and n values, status is at 56 + 8
   * n: 64, 72 and 80 for one, two and three. */
typedef struct orv_rmm_trace_mgr_mc_val3_s {
    orv_rmm_tracerec_hdr_t h;
    orv_mgr_id_t vsm;
    orv_mgr_id_t mc;
    orv_uint64_t val1;
    orv_uint64_t val2;
    orv_uint64_t val3;
    orv_status_t status;
} orv_rmm_trace_mgr_mc_val3_t;
static_assert(sizeof(orv_rmm_trace_mgr_mc_val3_t) == 88 && offsetof(orv_rmm_trace_mgr_mc_val3_t, vsm) == 40 &&
              offsetof(orv_rmm_trace_mgr_mc_val3_t, mc) == 48 && offsetof(orv_rmm_trace_mgr_mc_val3_t, val1) == 56 &&
              offsetof(orv_rmm_trace_mgr_mc_val3_t, val2) == 64 && offsetof(orv_rmm_trace_mgr_mc_val3_t, val3) == 72 &&
              offsetof(orv_rmm_trace_mgr_mc_val3_t, status) == 80);

/* One id, val1 at 48, status at 56. As in the other value records, the layout gives no unit or
   meaning for val1, so a printer needs the trace code from the head to explain it. */
typedef struct orv_rmm_trace_mgr_val_s {
    orv_rmm_tracerec_hdr_t h;
    orv_mgr_id_t mgr_id;
    orv_uint64_t val1;
    orv_status_t status;
} orv_rmm_trace_mgr_val_t;
static_assert(sizeof(orv_rmm_trace_mgr_val_t) == 64 && offsetof(orv_rmm_trace_mgr_val_t, mgr_id) == 40 &&
              offsetof(orv_rmm_trace_mgr_val_t, val1) == 48 && offsetof(orv_rmm_trace_mgr_val_t, status) == 56);

/* Values at 48 and 56, status at 64, padded to 72. The id offset is 40 throughout the mgr_val
   records, and just the later fields move. */
typedef struct orv_rmm_trace_mgr_val2_s {
    orv_rmm_tracerec_hdr_t h;
    orv_mgr_id_t mgr_id;
    orv_uint64_t val1;
    orv_uint64_t val2;
    orv_status_t status;
} orv_rmm_trace_mgr_val2_t;
static_assert(sizeof(orv_rmm_trace_mgr_val2_t) == 72 && offsetof(orv_rmm_trace_mgr_val2_t, mgr_id) == 40 &&
              offsetof(orv_rmm_trace_mgr_val2_t, val1) == 48 && offsetof(orv_rmm_trace_mgr_val2_t, val2) == 56 &&
              offsetof(orv_rmm_trace_mgr_val2_t, status) == 64);

/* Ends with val2 at 64, where orv_rmm_trace_mgr_val2_t has its status. At 64 bytes it is as large
   as orv_rmm_trace_mgr_val_t, in which offset 56 is a status and not a value. */
typedef struct orv_rmm_trace_mgr_val2_nostatus_s {
    orv_rmm_tracerec_hdr_t h;
    orv_mgr_id_t mgr_id;
    orv_uint64_t val1;
    orv_uint64_t val2;
} orv_rmm_trace_mgr_val2_nostatus_t;
static_assert(sizeof(orv_rmm_trace_mgr_val2_nostatus_t) == 64 &&
              offsetof(orv_rmm_trace_mgr_val2_nostatus_t, mgr_id) == 40 &&
              offsetof(orv_rmm_trace_mgr_val2_nostatus_t, val1) == 48 &&
              offsetof(orv_rmm_trace_mgr_val2_nostatus_t, val2) == 56);

/* status is at 48 + 3 * 8 = 72. The id and first two values line up with the two-value form, so
   offset 64 is the third value here and the status there. */
typedef struct orv_rmm_trace_mgr_val3_s {
    orv_rmm_tracerec_hdr_t h;
    orv_mgr_id_t mgr_id;
    orv_uint64_t val1;
    orv_uint64_t val2;
    orv_uint64_t val3;
    orv_status_t status;
} orv_rmm_trace_mgr_val3_t;
static_assert(sizeof(orv_rmm_trace_mgr_val3_t) == 80 && offsetof(orv_rmm_trace_mgr_val3_t, mgr_id) == 40 &&
              offsetof(orv_rmm_trace_mgr_val3_t, val1) == 48 && offsetof(orv_rmm_trace_mgr_val3_t, val2) == 56 &&
              offsetof(orv_rmm_trace_mgr_val3_t, val3) == 64 && offsetof(orv_rmm_trace_mgr_val3_t, status) == 72);

/* Values at 48, 56, 64 and 72 and status at 80, in 88 bytes. orv_rmm_trace_nnbs_t has exactly
   these offsets but stores database serials in the four slots. */
typedef struct orv_rmm_trace_mgr_val4_s {
    orv_rmm_tracerec_hdr_t h;
    orv_mgr_id_t mgr_id;
    orv_uint64_t val1;
    orv_uint64_t val2;
    orv_uint64_t val3;
    orv_uint64_t val4;
    orv_status_t status;
} orv_rmm_trace_mgr_val4_t;
static_assert(sizeof(orv_rmm_trace_mgr_val4_t) == 88 && offsetof(orv_rmm_trace_mgr_val4_t, mgr_id) == 40 &&
              offsetof(orv_rmm_trace_mgr_val4_t, val1) == 48 && offsetof(orv_rmm_trace_mgr_val4_t, val2) == 56 &&
              offsetof(orv_rmm_trace_mgr_val4_t, val3) == 64 && offsetof(orv_rmm_trace_mgr_val4_t, val4) == 72 &&
              offsetof(orv_rmm_trace_mgr_val4_t, status) == 80);

/* One manager id and the serial numbers of four databases, 8 bytes each, at 48, 56, 64 and 72. All
   four have the same type, so the asserted offsets are what keep a serial tied to its database. */
typedef struct orv_rmm_trace_nnbs_s {
    orv_rmm_tracerec_hdr_t h;
    orv_mgr_id_t mgr_id;
    orv_rm_db_serial_t brickdb_serial;
    orv_rm_db_serial_t bricksetdb_serial;
    orv_rm_db_serial_t userquotadb_serial;
    orv_rm_db_serial_t zombiedb_serial;
    orv_status_t status;
} orv_rmm_trace_nnbs_t;
static_assert(sizeof(orv_rmm_trace_nnbs_t) == 88 && offsetof(orv_rmm_trace_nnbs_t, mgr_id) == 40 &&
              offsetof(orv_rmm_trace_nnbs_t, brickdb_serial) == 48 &&
              offsetof(orv_rmm_trace_nnbs_t, bricksetdb_serial) == 56 &&
              offsetof(orv_rmm_trace_nnbs_t, userquotadb_serial) == 64 &&
              offsetof(orv_rmm_trace_nnbs_t, zombiedb_serial) == 72 && offsetof(orv_rmm_trace_nnbs_t, status) == 80);

/* The 4-byte id ends at 44 and padding fills the record to 48. In
   orv_rmm_trace_ogroup_reason_nostatus_t, also 48 bytes, those last 4 bytes hold the reason. */
typedef struct orv_rmm_trace_ogroup_s {
    orv_rmm_tracerec_hdr_t h;
    orv_uint32_t ogroup_id;
} orv_rmm_trace_ogroup_t;
static_assert(sizeof(orv_rmm_trace_ogroup_t) == 48 && offsetof(orv_rmm_trace_ogroup_t, ogroup_id) == 40);

/* Embeds a whole database entry in the trace. gid takes 4 bytes at 40, and 4 padding bytes follow
   so that the entry starts at 48 on a multiple of 8. */
typedef struct orv_rmm_trace_ogroupdb_entry_s {
    orv_rmm_tracerec_hdr_t h;
    orv_uint32_t gid;
    /* 72 bytes, from 48 to 120, so a field at offset n inside the entry is at 48 + n in the
       record; reserved_3, pinned at 64, is at 112. A change to the entry type changes this trace
       layout too. */
    orv_rmm_ogroupdb_entry_t ogroupdb_entry;
    orv_status_t status;
} orv_rmm_trace_ogroupdb_entry_t;
static_assert(sizeof(orv_rmm_trace_ogroupdb_entry_t) == 128 && offsetof(orv_rmm_trace_ogroupdb_entry_t, gid) == 40 &&
              offsetof(orv_rmm_trace_ogroupdb_entry_t, ogroupdb_entry) == 48 &&
              offsetof(orv_rmm_trace_ogroupdb_entry_t, status) == 120);

/* Two 4-byte fields at 40 and 44, then status at 48. Without a manager id each field is 8 bytes
   lower than in orv_rmm_trace_mgrid_ogroup_reason_t. */
typedef struct orv_rmm_trace_ogroup_reason_s {
    orv_rmm_tracerec_hdr_t h;
    orv_uint32_t ogroup_id;
    orv_uint32_t reason;
    orv_status_t status;
} orv_rmm_trace_ogroup_reason_t;
static_assert(sizeof(orv_rmm_trace_ogroup_reason_t) == 56 && offsetof(orv_rmm_trace_ogroup_reason_t, ogroup_id) == 40 &&
              offsetof(orv_rmm_trace_ogroup_reason_t, reason) == 44 &&
              offsetof(orv_rmm_trace_ogroup_reason_t, status) == 48);

/* The two fields fill the payload to 48 with no padding. The offsets equal those of
   orv_rmm_trace_event_t, where 44 is a status, so a reason must not be printed through that
   struct. */
typedef struct orv_rmm_trace_ogroup_reason_nostatus_s {
    orv_rmm_tracerec_hdr_t h;
    orv_uint32_t ogroup_id;
    orv_uint32_t reason;
} orv_rmm_trace_ogroup_reason_nostatus_t;
static_assert(sizeof(orv_rmm_trace_ogroup_reason_nostatus_t) == 48 &&
              offsetof(orv_rmm_trace_ogroup_reason_nostatus_t, ogroup_id) == 40 &&
              offsetof(orv_rmm_trace_ogroup_reason_nostatus_t, reason) == 44);

/* Arguments of a root request: the name of the remote realm and the client's clock. No status is
   stored with them. */
typedef struct orv_rmm_trace_realm_get_root_args_s {
    orv_rmm_tracerec_hdr_t h;
    /* Byte 0 is the tag, so the text can take at most 49 bytes, from 41 to 89 in the record. Since
       a terminator may be missing, bound any read or print by the array length; a plain string
       function could run on into the padding and the time. */
    orv_uint8_t remote_realm[ORV_RMM_TRACE_REALM_NAME_LEN];
    /* The name ends at 40 + 50 = 90, and the timespec needs a multiple of 4, so it starts at 92
       after 2 padding bytes. It ends at 100 and the record is padded to 104. */
    orv_timespec_t client_current_time;
} orv_rmm_trace_realm_get_root_args_t;
static_assert(sizeof(orv_rmm_trace_realm_get_root_args_t) == 104 &&
              offsetof(orv_rmm_trace_realm_get_root_args_t, remote_realm) == 40 &&
              offsetof(orv_rmm_trace_realm_get_root_args_t, client_current_time) == 92);

/* A 32-byte shelf id at 40 and status at 72, the same numbers as orv_rmm_trace_brick_t. The 32
   bytes are of another type, so they need the shelf formatting and not that of a brick serial. */
typedef struct orv_rmm_trace_shelf_s {
    orv_rmm_tracerec_hdr_t h;
    orv_brick_shelf_id_t shelf_id;
    orv_status_t status;
} orv_rmm_trace_shelf_t;
static_assert(sizeof(orv_rmm_trace_shelf_t) == 80 && offsetof(orv_rmm_trace_shelf_t, shelf_id) == 40 &&
              offsetof(orv_rmm_trace_shelf_t, status) == 72);

/* val1 at 72 and status at 80, again parallel to the brick record with one value. 40 + 32 is
   already a multiple of 8, so val1 needs no padding in front. */
typedef struct orv_rmm_trace_shelf_val_s {
    orv_rmm_tracerec_hdr_t h;
    orv_brick_shelf_id_t shelf_id;
    orv_uint64_t val1;
    orv_status_t status;
} orv_rmm_trace_shelf_val_t;
static_assert(sizeof(orv_rmm_trace_shelf_val_t) == 88 && offsetof(orv_rmm_trace_shelf_val_t, shelf_id) == 40 &&
              offsetof(orv_rmm_trace_shelf_val_t, val1) == 72 && offsetof(orv_rmm_trace_shelf_val_t, status) == 80);

/* Just a status at 40. It ends at 44 and is padded to 48, so a reader must not expect a second
   field in the last 4 bytes. */
typedef struct orv_rmm_trace_simple_s {
    orv_rmm_tracerec_hdr_t h;
    orv_status_t status;
} orv_rmm_trace_simple_t;
static_assert(sizeof(orv_rmm_trace_simple_t) == 48 && offsetof(orv_rmm_trace_simple_t, status) == 40);

/* The head alone, with no payload at all. At 40 bytes it is the smallest record, and offset 40 is
   already past its end, so not even a status may be read. */
typedef struct orv_rmm_trace_simple_nostatus_s {
    orv_rmm_tracerec_hdr_t h;
} orv_rmm_trace_simple_nostatus_t;
static_assert(sizeof(orv_rmm_trace_simple_nostatus_t) == 40);

/* The sweeper type and status fill the 8 payload bytes, at 40 and 44. The record with a time or a
   value between the two has its status further on, at 52 or 56. */
typedef struct orv_rmm_trace_sweeper_type_s {
    orv_rmm_tracerec_hdr_t h;
    orv_uint32_t sweeper_type;
    orv_status_t status;
} orv_rmm_trace_sweeper_type_t;
static_assert(sizeof(orv_rmm_trace_sweeper_type_t) == 48 &&
              offsetof(orv_rmm_trace_sweeper_type_t, sweeper_type) == 40 &&
              offsetof(orv_rmm_trace_sweeper_type_t, status) == 44);

/* The timespec can follow the 4-byte type directly at 44 because it is 4-aligned. Status is at 52
   and the record ends at 56 with no padding. */
typedef struct orv_rmm_trace_sweeper_type_time1_s {
    orv_rmm_tracerec_hdr_t h;
    orv_uint32_t sweeper_type;
    orv_timespec_t time1;
    orv_status_t status;
} orv_rmm_trace_sweeper_type_time1_t;
static_assert(sizeof(orv_rmm_trace_sweeper_type_time1_t) == 56 &&
              offsetof(orv_rmm_trace_sweeper_type_time1_t, sweeper_type) == 40 &&
              offsetof(orv_rmm_trace_sweeper_type_time1_t, time1) == 44 &&
              offsetof(orv_rmm_trace_sweeper_type_time1_t, status) == 52);

/* val1 needs a multiple of 8, so it is at 48 with 4 padding bytes before it, unlike the time at 44
   in orv_rmm_trace_sweeper_type_time1_t. Both are 8 bytes wide, but swapping one type for the
   other would move the field. */
typedef struct orv_rmm_trace_sweeper_type_val_s {
    orv_rmm_tracerec_hdr_t h;
    orv_uint32_t sweeper_type;
    orv_uint64_t val1;
    orv_status_t status;
} orv_rmm_trace_sweeper_type_val_t;
static_assert(sizeof(orv_rmm_trace_sweeper_type_val_t) == 64 &&
              offsetof(orv_rmm_trace_sweeper_type_val_t, sweeper_type) == 40 &&
              offsetof(orv_rmm_trace_sweeper_type_val_t, val1) == 48 &&
              offsetof(orv_rmm_trace_sweeper_type_val_t, status) == 56);

/* An 8-byte time at 40 and status at 48. The offsets match orv_rmm_trace_val_t, in which the same
   8 bytes are a plain 64-bit value. */
typedef struct orv_rmm_trace_time1_s {
    orv_rmm_tracerec_hdr_t h;
    orv_timespec_t tm1;
    orv_status_t status;
} orv_rmm_trace_time1_t;
static_assert(sizeof(orv_rmm_trace_time1_t) == 56 && offsetof(orv_rmm_trace_time1_t, tm1) == 40 &&
              offsetof(orv_rmm_trace_time1_t, status) == 48);

/* The time at 40 is followed by val1 at 48 and status at 56. Here the 4-aligned time causes no
   gap, because 48 is a multiple of 8 already. */
typedef struct orv_rmm_trace_time1_val_s {
    orv_rmm_tracerec_hdr_t h;
    orv_timespec_t tm1;
    orv_uint64_t val1;
    orv_status_t status;
} orv_rmm_trace_time1_val_t;
static_assert(sizeof(orv_rmm_trace_time1_val_t) == 64 && offsetof(orv_rmm_trace_time1_val_t, tm1) == 40 &&
              offsetof(orv_rmm_trace_time1_val_t, val1) == 48 && offsetof(orv_rmm_trace_time1_val_t, status) == 56);

/* Values at 48 and 56, status at 64, padded to 72. Each value adds 8 to the status offset, just as
   in the records without a time. */
typedef struct orv_rmm_trace_time1_val2_s {
    orv_rmm_tracerec_hdr_t h;
    orv_timespec_t tm1;
    orv_uint64_t val1;
    orv_uint64_t val2;
    orv_status_t status;
} orv_rmm_trace_time1_val2_t;
static_assert(sizeof(orv_rmm_trace_time1_val2_t) == 72 && offsetof(orv_rmm_trace_time1_val2_t, tm1) == 40 &&
              offsetof(orv_rmm_trace_time1_val2_t, val1) == 48 && offsetof(orv_rmm_trace_time1_val2_t, val2) == 56 &&
              offsetof(orv_rmm_trace_time1_val2_t, status) == 64);

/* Two times at 40 and 48, status at 56. orv_rmm_trace_time1_val_t has the same size and status
   offset, but its second field is a value, so the record type has to choose the output format. */
typedef struct orv_rmm_trace_time2_s {
    orv_rmm_tracerec_hdr_t h;
    orv_timespec_t tm1;
    orv_timespec_t tm2;
    orv_status_t status;
} orv_rmm_trace_time2_t;
static_assert(sizeof(orv_rmm_trace_time2_t) == 64 && offsetof(orv_rmm_trace_time2_t, tm1) == 40 &&
              offsetof(orv_rmm_trace_time2_t, tm2) == 48 && offsetof(orv_rmm_trace_time2_t, status) == 56);

/* Times at 40 and 48, values at 56 and 64, status at 72. The times stay in front of the values, as
   in the one-time records. */
typedef struct orv_rmm_trace_time2_val2_s {
    orv_rmm_tracerec_hdr_t h;
    orv_timespec_t tm1;
    orv_timespec_t tm2;
    orv_uint64_t val1;
    orv_uint64_t val2;
    orv_status_t status;
} orv_rmm_trace_time2_val2_t;
static_assert(sizeof(orv_rmm_trace_time2_val2_t) == 80 && offsetof(orv_rmm_trace_time2_val2_t, tm1) == 40 &&
              offsetof(orv_rmm_trace_time2_val2_t, tm2) == 48 && offsetof(orv_rmm_trace_time2_val2_t, val1) == 56 &&
              offsetof(orv_rmm_trace_time2_val2_t, val2) == 64 && offsetof(orv_rmm_trace_time2_val2_t, status) == 72);

/* First of the plain value records. With n values status is at 40 + 8 * n, which gives 48 here and
   80 for the five-value record. */
typedef struct orv_rmm_trace_val_s {
    orv_rmm_tracerec_hdr_t h;
    orv_uint64_t val1;
    orv_status_t status;
} orv_rmm_trace_val_t;
static_assert(sizeof(orv_rmm_trace_val_t) == 56 && offsetof(orv_rmm_trace_val_t, val1) == 40 &&
              offsetof(orv_rmm_trace_val_t, status) == 48);

/* val2 takes offset 48, the status of the one-value record, and status moves to 56. A reader that
   guessed the count too low would show the first half of val2 as a status. */
typedef struct orv_rmm_trace_val2_s {
    orv_rmm_tracerec_hdr_t h;
    orv_uint64_t val1;
    orv_uint64_t val2;
    orv_status_t status;
} orv_rmm_trace_val2_t;
static_assert(sizeof(orv_rmm_trace_val2_t) == 64 && offsetof(orv_rmm_trace_val2_t, val1) == 40 &&
              offsetof(orv_rmm_trace_val2_t, val2) == 48 && offsetof(orv_rmm_trace_val2_t, status) == 56);

/* Values at 40, 48 and 56 and status at 64; 68 is padded to 72. orv_rmm_trace_val4_nostatus_t has
   the same size, but offset 64 is its fourth value. */
typedef struct orv_rmm_trace_val3_s {
    orv_rmm_tracerec_hdr_t h;
    orv_uint64_t val1;
    orv_uint64_t val2;
    orv_uint64_t val3;
    orv_status_t status;
} orv_rmm_trace_val3_t;
static_assert(sizeof(orv_rmm_trace_val3_t) == 72 && offsetof(orv_rmm_trace_val3_t, val1) == 40 &&
              offsetof(orv_rmm_trace_val3_t, val2) == 48 && offsetof(orv_rmm_trace_val3_t, val3) == 56 &&
              offsetof(orv_rmm_trace_val3_t, status) == 64);

/* Four values up to 72, then status, padded from 76 to 80. The values start at 40 here, while the
   records with a manager id start theirs at 48 or later. */
typedef struct orv_rmm_trace_val4_s {
    orv_rmm_tracerec_hdr_t h;
    orv_uint64_t val1;
    orv_uint64_t val2;
    orv_uint64_t val3;
    orv_uint64_t val4;
    orv_status_t status;
} orv_rmm_trace_val4_t;
static_assert(sizeof(orv_rmm_trace_val4_t) == 80 && offsetof(orv_rmm_trace_val4_t, val1) == 40 &&
              offsetof(orv_rmm_trace_val4_t, val2) == 48 && offsetof(orv_rmm_trace_val4_t, val3) == 56 &&
              offsetof(orv_rmm_trace_val4_t, val4) == 64 && offsetof(orv_rmm_trace_val4_t, status) == 72);

/* The four values fill the payload, 40 + 4 * 8 = 72, with no tail padding. They have the same
   offsets as in orv_rmm_trace_val4_t, so the two can share code for the values but not for status. */
typedef struct orv_rmm_trace_val4_nostatus_s {
    orv_rmm_tracerec_hdr_t h;
    orv_uint64_t val1;
    orv_uint64_t val2;
    orv_uint64_t val3;
    orv_uint64_t val4;
} orv_rmm_trace_val4_nostatus_t;
static_assert(sizeof(orv_rmm_trace_val4_nostatus_t) == 72 && offsetof(orv_rmm_trace_val4_nostatus_t, val1) == 40 &&
              offsetof(orv_rmm_trace_val4_nostatus_t, val2) == 48 &&
              offsetof(orv_rmm_trace_val4_nostatus_t, val3) == 56 &&
              offsetof(orv_rmm_trace_val4_nostatus_t, val4) == 64);

/* The longest plain value record: five values from 40 to 79, status at 80, size 88. The fields are
   separate members and not an array, so each is read by name. */
typedef struct orv_rmm_trace_val5_s {
    orv_rmm_tracerec_hdr_t h;
    orv_uint64_t val1;
    orv_uint64_t val2;
    orv_uint64_t val3;
    orv_uint64_t val4;
    orv_uint64_t val5;
    orv_status_t status;
} orv_rmm_trace_val5_t;
static_assert(sizeof(orv_rmm_trace_val5_t) == 88 && offsetof(orv_rmm_trace_val5_t, val1) == 40 &&
              offsetof(orv_rmm_trace_val5_t, val2) == 48 && offsetof(orv_rmm_trace_val5_t, val3) == 56 &&
              offsetof(orv_rmm_trace_val5_t, val4) == 64 && offsetof(orv_rmm_trace_val5_t, val5) == 72 &&
              offsetof(orv_rmm_trace_val5_t, status) == 80);

/* vol_id and state share the first 8-byte slot at 40 and 44, so the 64-bit actions start at 48
   with no gap. Status is at 56, and 4 padding bytes end the record. */
typedef struct orv_rmm_trace_volstate_s {
    orv_rmm_tracerec_hdr_t h;
    orv_uint32_t vol_id;
    orv_uint32_t state;
    orv_uint64_t actions;
    orv_status_t status;
} orv_rmm_trace_volstate_t;
static_assert(sizeof(orv_rmm_trace_volstate_t) == 64 && offsetof(orv_rmm_trace_volstate_t, vol_id) == 40 &&
              offsetof(orv_rmm_trace_volstate_t, state) == 44 && offsetof(orv_rmm_trace_volstate_t, actions) == 48 &&
              offsetof(orv_rmm_trace_volstate_t, status) == 56);

/* The volume id shifts the two statuses to 44 and 48, against 40 and 44 in orv_rmm_trace_errmap_t.
   The second ends at 52 and the size is padded to 56. */
typedef struct orv_rmm_trace_volstate_one_errmap_s {
    orv_rmm_tracerec_hdr_t h;
    orv_uint32_t vol_id;
    orv_status_t status1;
    orv_status_t status2;
} orv_rmm_trace_volstate_one_errmap_t;
static_assert(sizeof(orv_rmm_trace_volstate_one_errmap_t) == 56 &&
              offsetof(orv_rmm_trace_volstate_one_errmap_t, vol_id) == 40 &&
              offsetof(orv_rmm_trace_volstate_one_errmap_t, status1) == 44 &&
              offsetof(orv_rmm_trace_volstate_one_errmap_t, status2) == 48);

/* The manager id is 8-aligned, so bytes 44 to 47 after vol_id are padding and the id starts at 48.
   The other 56-byte records of a single volume have a status or a time at 44. */
typedef struct orv_rmm_trace_volstate_one_mgr1_s {
    orv_rmm_tracerec_hdr_t h;
    orv_uint32_t vol_id;
    orv_mgr_id_t mgr_id1;
} orv_rmm_trace_volstate_one_mgr1_t;
static_assert(sizeof(orv_rmm_trace_volstate_one_mgr1_t) == 56 &&
              offsetof(orv_rmm_trace_volstate_one_mgr1_t, vol_id) == 40 &&
              offsetof(orv_rmm_trace_volstate_one_mgr1_t, mgr_id1) == 48);

/* Volume id at 40 and status at 44, filling 48 bytes exactly. */
typedef struct orv_rmm_trace_volstate_one_simple_s {
    orv_rmm_tracerec_hdr_t h;
    orv_uint32_t vol_id;
    orv_status_t status;
} orv_rmm_trace_volstate_one_simple_t;
static_assert(sizeof(orv_rmm_trace_volstate_one_simple_t) == 48 &&
              offsetof(orv_rmm_trace_volstate_one_simple_t, vol_id) == 40 &&
              offsetof(orv_rmm_trace_volstate_one_simple_t, status) == 44);

/* Also 48 bytes, because 44 is rounded up, so the size does not show that the status is missing.
   Bytes 44 to 47 are padding here, and treating them as the status of
   orv_rmm_trace_volstate_one_simple_t would print a meaningless one. */
typedef struct orv_rmm_trace_volstate_one_simple_nostatus_s {
    orv_rmm_tracerec_hdr_t h;
    orv_uint32_t vol_id;
} orv_rmm_trace_volstate_one_simple_nostatus_t;
static_assert(sizeof(orv_rmm_trace_volstate_one_simple_nostatus_t) == 48 &&
              offsetof(orv_rmm_trace_volstate_one_simple_nostatus_t, vol_id) == 40);

/* The time starts at 44, directly after the volume id, because the timespec needs no more than
   4-byte alignment. It ends at 52, leaving 4 bytes of padding at the end. */
typedef struct orv_rmm_trace_volstate_one_time1_s {
    orv_rmm_tracerec_hdr_t h;
    orv_uint32_t vol_id;
    orv_timespec_t time1;
} orv_rmm_trace_volstate_one_time1_t;
static_assert(sizeof(orv_rmm_trace_volstate_one_time1_t) == 56 &&
              offsetof(orv_rmm_trace_volstate_one_time1_t, vol_id) == 40 &&
              offsetof(orv_rmm_trace_volstate_one_time1_t, time1) == 44);

/* The first three fields match orv_rmm_trace_volstate_t, but offset 56 is the 64-bit update here
   and the status there. update_flags_mask ends the record at 72, and no status is stored. */
typedef struct orv_rmm_trace_volstate_one_volume_update_s {
    orv_rmm_tracerec_hdr_t h;
    orv_uint32_t vol_id;
    orv_uint32_t state;
    orv_uint64_t actions;
    orv_uint64_t update;
    orv_uint64_t update_flags_mask;
} orv_rmm_trace_volstate_one_volume_update_t;
static_assert(sizeof(orv_rmm_trace_volstate_one_volume_update_t) == 72 &&
              offsetof(orv_rmm_trace_volstate_one_volume_update_t, vol_id) == 40 &&
              offsetof(orv_rmm_trace_volstate_one_volume_update_t, state) == 44 &&
              offsetof(orv_rmm_trace_volstate_one_volume_update_t, actions) == 48 &&
              offsetof(orv_rmm_trace_volstate_one_volume_update_t, update) == 56 &&
              offsetof(orv_rmm_trace_volstate_one_volume_update_t, update_flags_mask) == 64);

/* State and flags before and after a change to one volume. Comparing old_flags with new_flags by
   exclusive or gives the changed bits, as both are 64 bits wide; for example 5 and 4 differ in bit
   0. */
typedef struct orv_rmm_trace_volume_incore_delta_s {
    orv_rmm_tracerec_hdr_t h;
    orv_uint32_t vol_id;
    orv_uint32_t old_state;
    orv_uint64_t old_flags;
    /* At 56, followed by 4 padding bytes before new_flags at 64. The old pair is packed, with its
       state at 44 and flags at 48, so the pairs are spaced differently and cannot be read as an
       array of two. */
    orv_uint32_t new_state;
    orv_uint64_t new_flags;
} orv_rmm_trace_volume_incore_delta_t;
static_assert(sizeof(orv_rmm_trace_volume_incore_delta_t) == 72 &&
              offsetof(orv_rmm_trace_volume_incore_delta_t, vol_id) == 40 &&
              offsetof(orv_rmm_trace_volume_incore_delta_t, old_state) == 44 &&
              offsetof(orv_rmm_trace_volume_incore_delta_t, old_flags) == 48 &&
              offsetof(orv_rmm_trace_volume_incore_delta_t, new_state) == 56 &&
              offsetof(orv_rmm_trace_volume_incore_delta_t, new_flags) == 64);

/* Three 4-byte fields at 40, 44 and 48, then 4 padding bytes before the 64-bit new_actions at 56.
   Equal current_state and new_state mean that the evaluation left the state as it was, though
   new_actions may still be nonzero. */
typedef struct orv_rmm_trace_volume_state_eval_s {
    orv_rmm_tracerec_hdr_t h;
    orv_uint32_t vol_id;
    orv_uint32_t current_state;
    orv_uint32_t new_state;
    orv_uint64_t new_actions;
} orv_rmm_trace_volume_state_eval_t;
static_assert(sizeof(orv_rmm_trace_volume_state_eval_t) == 64 &&
              offsetof(orv_rmm_trace_volume_state_eval_t, vol_id) == 40 &&
              offsetof(orv_rmm_trace_volume_state_eval_t, current_state) == 44 &&
              offsetof(orv_rmm_trace_volume_state_eval_t, new_state) == 48 &&
              offsetof(orv_rmm_trace_volume_state_eval_t, new_actions) == 56);

/* The same layout as orv_rmm_trace_mgrid_t, id at 40 and status at 48. It is a type of its own so
   that the record type still maps to a struct of the same name. */
typedef struct orv_rmm_trace_vsmdb_s {
    orv_rmm_tracerec_hdr_t h;
    orv_mgr_id_t mgr_id;
    orv_status_t status;
} orv_rmm_trace_vsmdb_t;
static_assert(sizeof(orv_rmm_trace_vsmdb_t) == 56 && offsetof(orv_rmm_trace_vsmdb_t, mgr_id) == 40 &&
              offsetof(orv_rmm_trace_vsmdb_t, status) == 48);

/* One record shows a decision together with the database placement it was made against. Ids and
   4-byte fields are mixed, so there are gaps after flags, after vsmdb_state and after
   terminal_status, 4 bytes each. */
typedef struct orv_rmm_trace_vsmstate_choose_action_s {
    orv_rmm_tracerec_hdr_t h;
    orv_mgr_id_t mgr_id;
    orv_uint32_t vsm_idx;
    /* Signed, unlike vsm_idx and flags on either side of it. Print it as signed, or a phase of -1
       would show as 4294967295. */
    orv_int32_t phase;
    /* Third of three 4-byte fields in a row, at 56. It ends at 60, and the next id has to wait
       until 64. */
    orv_uint32_t flags;
    orv_mgr_id_t need_to_stop_mc;
    orv_mgr_id_t need_to_backup_disable_mc;
    /* At 80, between two groups of ids, with 4 padding bytes after it. The vsmdb_ ids then run
       from 88 to 119 in the order parent active, parent mc, backup active, backup mc, the same
       order as in orv_rmm_vsmstate_vsm_desc_t. */
    orv_uint32_t vsmdb_state;
    orv_mgr_id_t vsmdb_parent_active;
    orv_mgr_id_t vsmdb_parent_mc;
    orv_mgr_id_t vsmdb_backup_active;
    orv_mgr_id_t vsmdb_backup_mc;
    /* At 120, after the last id; it ends at 124 and the record is padded to 128. */
    orv_status_t terminal_status;
} orv_rmm_trace_vsmstate_choose_action_t;
static_assert(sizeof(orv_rmm_trace_vsmstate_choose_action_t) == 128 &&
              offsetof(orv_rmm_trace_vsmstate_choose_action_t, mgr_id) == 40 &&
              offsetof(orv_rmm_trace_vsmstate_choose_action_t, vsm_idx) == 48 &&
              offsetof(orv_rmm_trace_vsmstate_choose_action_t, phase) == 52 &&
              offsetof(orv_rmm_trace_vsmstate_choose_action_t, flags) == 56 &&
              offsetof(orv_rmm_trace_vsmstate_choose_action_t, need_to_stop_mc) == 64 &&
              offsetof(orv_rmm_trace_vsmstate_choose_action_t, need_to_backup_disable_mc) == 72 &&
              offsetof(orv_rmm_trace_vsmstate_choose_action_t, vsmdb_state) == 80 &&
              offsetof(orv_rmm_trace_vsmstate_choose_action_t, vsmdb_parent_active) == 88 &&
              offsetof(orv_rmm_trace_vsmstate_choose_action_t, vsmdb_parent_mc) == 96 &&
              offsetof(orv_rmm_trace_vsmstate_choose_action_t, vsmdb_backup_active) == 104 &&
              offsetof(orv_rmm_trace_vsmstate_choose_action_t, vsmdb_backup_mc) == 112 &&
              offsetof(orv_rmm_trace_vsmstate_choose_action_t, terminal_status) == 120);

/* Stores a complete placement inside the record, so a change to orv_rmm_vsmstate_vsm_desc_t also
   changes this trace layout. */
typedef struct orv_rmm_trace_vsmstate_desc_val_s {
    orv_rmm_tracerec_hdr_t h;
    orv_uint32_t event_type;
    /* Starts at 48, because its 8-byte ids need a multiple of 8 and event_type ends at 44. With 56
       bytes it ends at 104, where val1 begins; inside it, update is at 48 + 52 = 100. */
    orv_rmm_vsmstate_vsm_desc_t desc;
    orv_uint64_t val1;
    orv_status_t status;
} orv_rmm_trace_vsmstate_desc_val_t;
static_assert(sizeof(orv_rmm_trace_vsmstate_desc_val_t) == 120 &&
              offsetof(orv_rmm_trace_vsmstate_desc_val_t, event_type) == 40 &&
              offsetof(orv_rmm_trace_vsmstate_desc_val_t, desc) == 48 &&
              offsetof(orv_rmm_trace_vsmstate_desc_val_t, val1) == 104 &&
              offsetof(orv_rmm_trace_vsmstate_desc_val_t, status) == 112);

/* Four 4-byte fields from 40 to 56, without padding and without status. */
typedef struct orv_rmm_trace_zombie_action_done_args_s {
    orv_rmm_tracerec_hdr_t h;
    orv_uint32_t live_ogroup_id;
    orv_uint32_t zombie_actions;
    orv_uint32_t recon_failure_reason;
    /* Just a size: the ids themselves are not part of this fixed record, so nothing may be read
       after it on the strength of this number. */
    orv_uint32_t mgr_ids_size;
} orv_rmm_trace_zombie_action_done_args_t;
static_assert(sizeof(orv_rmm_trace_zombie_action_done_args_t) == 56 &&
              offsetof(orv_rmm_trace_zombie_action_done_args_t, live_ogroup_id) == 40 &&
              offsetof(orv_rmm_trace_zombie_action_done_args_t, zombie_actions) == 44 &&
              offsetof(orv_rmm_trace_zombie_action_done_args_t, recon_failure_reason) == 48 &&
              offsetof(orv_rmm_trace_zombie_action_done_args_t, mgr_ids_size) == 52);

/* The zombie id takes 36 bytes, from 40 to 76, so the flags start at 76, an offset that is a
   multiple of 4 but not of 8. Three 4-byte fields then reach 88. */
typedef struct orv_rmm_trace_zombie_details_s {
    orv_rmm_tracerec_hdr_t h;
    orv_zombie_id_t zombie_id;
    orv_uint32_t zombie_flags;
    orv_uint32_t zombie_actions;
    orv_uint32_t recon_failure_reason;
    /* At 88 with no gap in front, because 36 + 3 * 4 = 48 is a multiple of 8. Removing one of the
       4-byte fields would leave a hole before it and not move it. */
    orv_rm_db_serial_t db_serial;
} orv_rmm_trace_zombie_details_t;
static_assert(sizeof(orv_rmm_trace_zombie_details_t) == 96 &&
              offsetof(orv_rmm_trace_zombie_details_t, zombie_id) == 40 &&
              offsetof(orv_rmm_trace_zombie_details_t, zombie_flags) == 76 &&
              offsetof(orv_rmm_trace_zombie_details_t, zombie_actions) == 80 &&
              offsetof(orv_rmm_trace_zombie_details_t, recon_failure_reason) == 84 &&
              offsetof(orv_rmm_trace_zombie_details_t, db_serial) == 88);

/* 40 + 36 = 76, padded to 80. In orv_rmm_trace_zombie_details_t those last 4 bytes are the flags,
   so here they must not be printed as such. */
typedef struct orv_rmm_trace_zombieid_nostatus_s {
    orv_rmm_tracerec_hdr_t h;
    orv_zombie_id_t zombie_id;
} orv_rmm_trace_zombieid_nostatus_t;
static_assert(sizeof(orv_rmm_trace_zombieid_nostatus_t) == 80 &&
              offsetof(orv_rmm_trace_zombieid_nostatus_t, zombie_id) == 40);

/* The id ends at 76 and val1 needs a multiple of 8, so it starts at 80 and val2 at 88. The size of
   96 is that of orv_rmm_trace_zombie_details_t, but offset 80 starts a 64-bit value here and is
   the 4-byte zombie_actions there. */
typedef struct orv_rmm_trace_zombieid_val2_nostatus_s {
    orv_rmm_tracerec_hdr_t h;
    orv_zombie_id_t zombie_id;
    orv_uint64_t val1;
    orv_uint64_t val2;
} orv_rmm_trace_zombieid_val2_nostatus_t;
static_assert(sizeof(orv_rmm_trace_zombieid_val2_nostatus_t) == 96 &&
              offsetof(orv_rmm_trace_zombieid_val2_nostatus_t, zombie_id) == 40 &&
              offsetof(orv_rmm_trace_zombieid_val2_nostatus_t, val1) == 80 &&
              offsetof(orv_rmm_trace_zombieid_val2_nostatus_t, val2) == 88);
