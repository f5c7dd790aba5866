/*
 * The device-information store: a node's identity and boot-time settings
 * kept in a directory of small files, one per item, each holding the
 * item's bytes exactly as they lie in memory (no header). Whole-file items
 * are replaced atomically: a temporary "<item>_new" is written, flushed to
 * disk and renamed over the item, so a reader sees the old or the new
 * value, never a mix; a crash between the write and the rename leaves the
 * old value readable. The storage keys and their temporary files are
 * created readable by their owner only (0600).
 *
 * The directory is "/var/device.conf" unless the option "devinfolib-basedir"
 * names another; it is fixed at the first start and can be moved with
 * orv_devinfolib_set_basepath. Nothing is cached and no file stays open
 * between calls. Only start and stop take the module lock.
 *
 * Every function that touches the store returns 2 before the module has
 * started; 7 for a bad argument, 5 out of memory, 36 for a file of the
 * wrong size, version or owner, 8 for an empty string item or a missing
 * interface record, 3 for a short write, and the file layer's statuses
 * (504 for a missing file). Getters clear their destination first.
 */
#pragma once

#include "common/orv_net_addr_types.h"
#include "common/orv_types_wire.h"
#include "common/orv_uuid.h"

typedef struct orv_shutdown_list_s orv_shutdown_list_t;

inline constexpr size_t ORV_DEVINFOLIB_PATH_MAX = 4096;
inline constexpr char ORV_DEVINFOLIB_DEFAULT_BASEPATH[] = "/var/device.conf";

typedef char orv_devinfolib_version_t[32];
typedef char orv_devinfolib_serialnumber_t[32];
typedef char orv_devinfolib_iface_name_t[16];
typedef orv_uint8_t orv_devinfolib_key_t[256];
typedef orv_uint64_t orv_brick_property_t;
typedef orv_string_t orv_devinfolib_realm_name_t;
typedef orv_string_t orv_devinfolib_brick_name_t;

typedef struct orv_devinfolib_netif_lladdr_s {
    orv_uint8_t perm_lladdr[6];
} orv_devinfolib_netif_lladdr_t;

typedef struct orv_devinfolib_netif_info_s {
    orv_net_addr_t ifaddr;
    orv_net_addr_t gwaddr;
    orv_uint8_t subnet_prefix;
} orv_devinfolib_netif_info_t;

typedef struct orv_devinfolib_brick_netif_lladdr_v1_s {
    char if_name[4]; /* not terminated */
    orv_uint8_t perm_lladdr[6];
} orv_devinfolib_brick_netif_lladdr_v1_t;

/* The only version there is. */
inline constexpr orv_uint32_t ORV_DEVINFOLIB_LLADDR_VERSION = 1;

typedef struct orv_devinfolib_brick_netif_lladdr_s {
    orv_uint32_t version;
    union {
        orv_devinfolib_brick_netif_lladdr_v1_t v1;
    } u;
} orv_devinfolib_brick_netif_lladdr_t;

/* One record of the interface table, keyed by its first 4 bytes. */
typedef struct orv_devinfolib_brick_netif_info_s {
    char if_name[4];
    orv_net_addr_t ifaddr;
    orv_net_addr_t gwaddr;
    orv_uint8_t subnet_prefix;
} orv_devinfolib_brick_netif_info_t;

static_assert(sizeof(orv_devinfolib_netif_info_t) == 72 && offsetof(orv_devinfolib_netif_info_t, subnet_prefix) == 64);
static_assert(sizeof(orv_devinfolib_brick_netif_lladdr_t) == 16 &&
              offsetof(orv_devinfolib_brick_netif_lladdr_t, u.v1.perm_lladdr) == 8);
static_assert(sizeof(orv_devinfolib_brick_netif_info_t) == 80 &&
              offsetof(orv_devinfolib_brick_netif_info_t, ifaddr) == 8 &&
              offsetof(orv_devinfolib_brick_netif_info_t, gwaddr) == 40 &&
              offsetof(orv_devinfolib_brick_netif_info_t, subnet_prefix) == 72);

/* ---- module ------------------------------------------------------------------ */

orv_status_t orv_devinfolib_init(void);
void orv_devinfolib_shutdown(void);
orv_status_t orv_devinfolib_init_on_shutdown_list(orv_shutdown_list_t *sl);
void orv_devinfolib_shutdown_auto(void *ignored);
orv_bool_t orv_devinfolib_check_initted(void);

/* Takes the directory of the option "devinfolib-basedir" (the slot of the
 * automatic option block) for the next first start: at most 4095
 * characters, always terminated; empty or null means the default. */
void orv_devinfolib_apply_basedir_option(const char *basepath);

/* 22 when the path and its terminator do not fit (buf cleared). */
orv_status_t orv_devinfolib_get_basepath(char *buf, size_t buf_size);
/* NULL leaves the path; 5 leaves none. */
orv_status_t orv_devinfolib_set_basepath(const char *basepath_in);

/* ---- items ------------------------------------------------------------------- */

/* "realm_id": the UUID's text and a newline (37 bytes); a missing file
 * reads as the zero UUID with 0. */
orv_status_t orv_devinfolib_set_realm_id(const orv_uuid_t *realm_id);
orv_status_t orv_devinfolib_get_realm_id(orv_uuid_t *realm_id);

orv_status_t orv_devinfolib_set_realm_mgr_id(const orv_mgr_id_t *mgr_id);
orv_status_t orv_devinfolib_get_realm_mgr_id(orv_mgr_id_t *mgr_id);

/* "realmmgraddr": a 32-bit count n and n addresses. 7 for n 0; the getter
 * returns a new block of n addresses (main pool) that the caller frees,
 * 36 for a file whose size is not 4 + 32 n. */
orv_status_t orv_devinfolib_set_realm_mgr_addr(orv_uint32_t addr_cnt, const orv_net_addr_t *mgr_addr);
orv_status_t orv_devinfolib_get_realm_mgr_addr(orv_uint32_t *addr_cnt, orv_net_addr_t **mgr_addr);

/* String items: the setters write size bytes of data. The storage-manager
 * id and realm name come back NUL-terminated in a new block (main pool)
 * with size = file size + 1; the brick name without terminator. */
orv_status_t orv_devinfolib_set_storage_mgr_id(orv_string_t id);
orv_status_t orv_devinfolib_get_storage_mgr_id(orv_string_t *id);
orv_status_t orv_devinfolib_set_realm_name(orv_devinfolib_realm_name_t name);
orv_status_t orv_devinfolib_get_realm_name(orv_devinfolib_realm_name_t *name);
orv_status_t orv_devinfolib_set_brick_name(orv_devinfolib_brick_name_t name);
orv_status_t orv_devinfolib_get_brick_name(orv_devinfolib_brick_name_t *name);

/* The getter ends the text at its last byte. */
orv_status_t orv_devinfolib_set_sw_version(const orv_devinfolib_version_t *ver);
orv_status_t orv_devinfolib_get_sw_version(orv_devinfolib_version_t *ver);

orv_status_t orv_devinfolib_set_shelf_serial(const orv_devinfolib_serialnumber_t *serial);
orv_status_t orv_devinfolib_get_shelf_serial(orv_devinfolib_serialnumber_t *serial);
orv_status_t orv_devinfolib_set_hw_serial(const orv_devinfolib_serialnumber_t *serial);
orv_status_t orv_devinfolib_get_hw_serial(orv_devinfolib_serialnumber_t *serial);
orv_status_t orv_devinfolib_set_data_serial(const orv_devinfolib_serialnumber_t *serial);
orv_status_t orv_devinfolib_get_data_serial(orv_devinfolib_serialnumber_t *serial);
orv_status_t orv_devinfolib_set_data_serial_new(const orv_devinfolib_serialnumber_t *serial);
orv_status_t orv_devinfolib_get_data_serial_new(orv_devinfolib_serialnumber_t *serial);
orv_status_t orv_devinfolib_get_data_serial_prev(orv_devinfolib_serialnumber_t *serial);
/* A bounded string comparison of two serial numbers. */
int orv_devinfolib_serialnumber_cmp(const orv_devinfolib_serialnumber_t *s1, const orv_devinfolib_serialnumber_t *s2);

orv_status_t orv_devinfolib_set_slot_id(orv_uint32_t slot_id);
orv_status_t orv_devinfolib_get_slot_id(orv_uint32_t *slot_id);
orv_status_t orv_devinfolib_set_brick_type(orv_uint8_t brick_type);
orv_status_t orv_devinfolib_get_brick_type(orv_uint8_t *brick_type);
orv_status_t orv_devinfolib_set_vertical_parity(orv_uint8_t vertical_parity);
orv_status_t orv_devinfolib_get_vertical_parity(orv_uint8_t *vertical_parity);
orv_status_t orv_devinfolib_set_boot_epoch(const orv_timespec_t *epoch);
orv_status_t orv_devinfolib_get_boot_epoch(orv_timespec_t *epoch);

orv_status_t orv_devinfolib_set_primary_interface(const orv_devinfolib_iface_name_t *name);
orv_status_t orv_devinfolib_get_primary_interface(orv_devinfolib_iface_name_t *name);
orv_status_t orv_devinfolib_set_secondary_interface(const orv_devinfolib_iface_name_t *name);
orv_status_t orv_devinfolib_get_secondary_interface(orv_devinfolib_iface_name_t *name);
orv_status_t orv_devinfolib_set_primary_netif_lladdr(orv_devinfolib_netif_lladdr_t lladdr);
orv_status_t orv_devinfolib_get_primary_netif_lladdr(orv_devinfolib_netif_lladdr_t *lladdr);
orv_status_t orv_devinfolib_set_secondary_netif_lladdr(orv_devinfolib_netif_lladdr_t lladdr);
orv_status_t orv_devinfolib_get_secondary_netif_lladdr(orv_devinfolib_netif_lladdr_t *lladdr);
orv_status_t orv_devinfolib_set_primary_netif_info(const orv_devinfolib_netif_info_t *info);
orv_status_t orv_devinfolib_get_primary_netif_info(orv_devinfolib_netif_info_t *info);

/* The storage keys (0600 files). */
orv_status_t orv_devinfolib_set_working_key(const orv_devinfolib_key_t *key);
orv_status_t orv_devinfolib_get_working_key(orv_devinfolib_key_t *key);
orv_status_t orv_devinfolib_set_device_key(const orv_devinfolib_key_t *key);
orv_status_t orv_devinfolib_get_device_key(orv_devinfolib_key_t *key);

/* "property": clears the mask bits and sets mask & bits (an unreadable
 * word counts as 0). The getter logs a failed read and gives 0 with
 * status 0; the boot state is the word's low byte. */
orv_status_t orv_devinfolib_set_property_bits(orv_brick_property_t mask, orv_brick_property_t bits);
orv_status_t orv_devinfolib_reset_properties(void);
orv_status_t orv_devinfolib_get_properties(orv_brick_property_t *properties);
orv_status_t orv_devinfolib_get_boot_state(orv_uint8_t *bootstate);

/* "bricklladdr.<first 4 characters of the interface name>", written in
 * place. 1 for a version other than 1; 7 for a name part holding "/";
 * the getter gives 36 for a file over 16 bytes, another version or
 * another interface's record. */
orv_status_t orv_devinfolib_set_brick_netif_lladdr(const orv_devinfolib_brick_netif_lladdr_t *lladdr);
orv_status_t orv_devinfolib_get_brick_netif_lladdr(const char *if_name, orv_devinfolib_brick_netif_lladdr_t *lladdr);

/* "bricknetinfo": a table of 80-byte records. Adding replaces the record
 * with the same first 4 bytes or appends one; getting copies the record
 * whose first 4 bytes match interface->if_name (2 for a NULL record, 8
 * when there is none). */
orv_status_t orv_devinfolib_add_brick_netif_info(const orv_devinfolib_brick_netif_info_t *interface);
orv_status_t orv_devinfolib_get_brick_netif_info(orv_devinfolib_brick_netif_info_t *interface);
