/*
 * Manager ids and their kinds as text: the kind names, the manager unit
 * states, the manager-controller kinds, and manager ids printed and parsed
 * ("0x" and 16 hexadecimal digits, then the kind in parentheses).
 *
 * A manager id is 64 bits: the top byte is the manager kind, the low 56
 * bits name the manager within its kind; 0 is no manager. Text functions
 * cut to the caller's buffer, keep it terminated and say 22 when they cut;
 * none of them logs.
 */
#pragma once

#include "common/orv_convert.h"
#include "common/orv_types_wire.h"

/* The manager kind, the top byte of a manager id. */
typedef orv_uint16_t orv_mgr_type_t;
enum : orv_mgr_type_t {
    ORV_MGR_TYPE_NONE = 0,
    ORV_MGR_TYPE_RM = 1,
    ORV_MGR_TYPE_SM = 2,
    ORV_MGR_TYPE_RECON_WORKER = 3,
    ORV_MGR_TYPE_FM = 4,
    ORV_MGR_TYPE_PM = 5,
    ORV_MGR_TYPE_OBSD = 6,
    ORV_MGR_TYPE_CLIENT = 7,
    ORV_MGR_TYPE_GTWY = 8,
    ORV_MGR_TYPE_MAP_HINT_18 = 9,
    ORV_MGR_TYPE_MCONSOLE = 10,
    ORV_MGR_TYPE_MCTRL = 11,
    ORV_MGR_TYPE_FSRC = 12,
    ORV_MGR_TYPE_HAGENT = 13,
    ORV_MGR_TYPE_DHCP = 14,
    ORV_MGR_TYPE_NTP = 15,
    ORV_MGR_TYPE_NFS = 16,
    ORV_MGR_TYPE_CIFS = 17,
    ORV_MGR_TYPE_NIS = 18,
    ORV_MGR_TYPE_ANY = 19,
    ORV_MGR_TYPE_BLADE = 20,
    ORV_MGR_TYPE_TELNET = 21,
    ORV_MGR_TYPE_DNS = 22,
    ORV_MGR_TYPE_MAGENT = 23,
    ORV_MGR_TYPE_MACLIENT = 24,
    ORV_MGR_TYPE_LM = 25,
    ORV_MGR_TYPE_CIFSM = 26,
    ORV_MGR_TYPE_LOG_GROUP = 27,
    ORV_MGR_TYPE_COMP_INDEX = 28,
    ORV_MGR_TYPE_GW_IP = 30,
    ORV_MGR_TYPE_NFSV4 = 31,
};

inline constexpr unsigned ORV_MGR_ID_TYPE_SHIFT = 56;
inline constexpr orv_mgr_id_t ORV_MGR_ID_BASE_MASK = 0x00ffffffffffffffull;

/* The kind in the top byte of id. */
constexpr orv_mgr_type_t orv_mgr_id_type(orv_mgr_id_t id) { return (orv_mgr_type_t)(id >> ORV_MGR_ID_TYPE_SHIFT); }
/* The id of the manager of kind type whose low 56 bits are base. */
constexpr orv_mgr_id_t orv_mgr_id_make(orv_mgr_type_t type, orv_mgr_id_t base)
{
    return ((orv_mgr_id_t)(type & 0xff) << ORV_MGR_ID_TYPE_SHIFT) | (base & ORV_MGR_ID_BASE_MASK);
}

/* Manager unit states. */
typedef orv_uint32_t orv_mgr_unit_state_t;
enum : orv_mgr_unit_state_t {
    ORV_MGR_UNIT_STATE_BOGUS = 0,
    ORV_MGR_UNIT_STATE_CREATE = 1,
    ORV_MGR_UNIT_STATE_RUN = 2,
    ORV_MGR_UNIT_STATE_STOP = 3,
    ORV_MGR_UNIT_STATE_DESTROY = 4,
    ORV_MGR_UNIT_STATE_CREATE_FAIL = 5,
    ORV_MGR_UNIT_STATE_PLACEHOLDER = 6,
    ORV_MGR_UNIT_STATE_FREE = 7,
};

/* Kinds of manager controller. */
typedef orv_uint16_t orv_mgr_controller_type_t;
enum : orv_mgr_controller_type_t {
    ORV_MGR_CONTROLLER_TYPE_NONE = 0,
    ORV_MGR_CONTROLLER_TYPE_ORV_MGR = 1,
    ORV_MGR_CONTROLLER_TYPE_MCONSOLE = 2,
    ORV_MGR_CONTROLLER_TYPE_DHCP = 3,
    ORV_MGR_CONTROLLER_TYPE_KERBEROS = 4,
    ORV_MGR_CONTROLLER_TYPE_HAGENT = 5,
    ORV_MGR_CONTROLLER_TYPE_TEST = 6,
    ORV_MGR_CONTROLLER_TYPE_MCPROXY_MGR = 7,
    ORV_MGR_CONTROLLER_TYPE_NTP = 8,
    ORV_MGR_CONTROLLER_TYPE_MCPROXY_OSD = 9,
    ORV_MGR_CONTROLLER_TYPE_RM = 10,
    ORV_MGR_CONTROLLER_TYPE_DNS = 11,
    ORV_MGR_CONTROLLER_TYPE_TEST_BOGUS = 12,
};

/* A buffer that holds any manager id's whole text: "0x", 16 digits, the
 * longest kind name in parentheses and the terminator. */
inline constexpr size_t ORV_MGR_ID_STRING_MAX = 2 + 16 + 2 + 20 + 1;

/* *name_out: the display name of a kind ("RM", "orvDHCP", ...), or
 * "unknown manager type" for a kind without one. */
void orv_mgr_type_to_string(orv_mgr_type_t type, const char **name_out);
/* The kind whose parse name ("rm", "gateway", "mc", ...) is the whole
 * text, ignoring case; 41 when none is. *type_out is cleared first. */
orv_status_t orv_mgr_type_string_parse(const char *text, orv_mgr_type_t *type_out);

/* "BOGUS" .. "FREE"; "?" above 7. */
const char *orv_mgr_unit_state_to_string(orv_mgr_unit_state_t state);

/* The names of the controller kinds, "none" .. "test_bogus". */
extern const orv_convert_flags_16_t orv_mgr_controller_type_conv_table[];
/* "none" .. "test_bogus"; "(invalid)" for other values. */
const char *orv_mgr_controller_type_to_string(orv_mgr_controller_type_t type);
/* The kind named by text ignoring case: 0, or 8 when no name matches;
 * *type_out (optional) receives the kind, 0 on failure. */
orv_status_t orv_mgr_controller_type_string_to_type(const char *text, orv_mgr_controller_type_t *type_out);

/* "0x" and the id as 16 lower-case digits, then "(kind name)" when the
 * buffer has room for all of it ("0x0000000000000000(ID_NULL)" for 0).
 * 22 when size is 0 or less (nothing written) or when the text was cut. */
orv_status_t orv_mgr_id_to_string(orv_mgr_id_t id, char *buf, int size);

/* Reads "0x", 1 to 16 hexadecimal digits and an optional "(...)" suffix
 * (not checked) from at most max_chars characters of text (-1: up to its
 * terminator). *id_out is cleared first; *consumed_out (optional) gets the
 * characters used, suffix included. 38 for anything that is not a nonzero
 * manager id, 36 for max_chars below -1. Text after the id is the caller's. */
orv_status_t orv_mgr_id_string_parse(const char *text, int max_chars, orv_mgr_id_t *id_out,
                                     orv_uint32_t *consumed_out);

/* The texts of count ids separated by delimiter. 22 when the text does not
 * fit: the buffer then ends after the last id that fit whole. */
orv_status_t orv_mgr_id_arr_to_string(const orv_mgr_id_t *ids, orv_uint32_t count, char delimiter, char *buf,
                                      int size);
