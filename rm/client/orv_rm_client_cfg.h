/*
 * The realm-manager client configuration of user-space programs: the file
 * that lists the realms and their realm managers' addresses, read into the
 * bind cache's configuration record, with a mounted file system asked for
 * its record when the file cannot be read. User space only.
 */
#pragma once

#include "parsecfg/orv_parsecfg.h"
#include "rm/client/orv_rm_client_bindcache.h"

/* The structures a parse of the file builds (see the schema). */
typedef struct orv_rm_client_cfg_mgr_addr_s {
    char *type;
    char *ip_addr;
    orv_uint16_t ip_port;
    orv_uint8_t pad[6];
    struct orv_rm_client_cfg_mgr_addr_s *next;
} orv_rm_client_cfg_mgr_addr_t;
static_assert(sizeof(orv_rm_client_cfg_mgr_addr_t) == 32);

typedef struct orv_rm_client_cfg_realm_mgr_s {
    void *unused;
    orv_rm_client_cfg_mgr_addr_t *mgr_addrs;
    struct orv_rm_client_cfg_realm_mgr_s *next;
} orv_rm_client_cfg_realm_mgr_t;
static_assert(sizeof(orv_rm_client_cfg_realm_mgr_t) == 24);

typedef struct orv_rm_client_cfg_realm_s {
    char *name;
    orv_rm_client_cfg_realm_mgr_t *realm_mgrs;
    orv_realm_name_a tagged_name; /* filled by the reader */
    orv_uint8_t pad[6];
    struct orv_rm_client_cfg_realm_s *next;
} orv_rm_client_cfg_realm_t;
static_assert(sizeof(orv_rm_client_cfg_realm_t) == 80);

typedef struct orv_rm_client_cfg_default_realm_s {
    char *name;
} orv_rm_client_cfg_default_realm_t;

typedef struct orv_rm_client_cfg_s {
    orv_rm_client_cfg_realm_t *realms;
    orv_rm_client_cfg_default_realm_t *default_realm;
} orv_rm_client_cfg_t;
static_assert(sizeof(orv_rm_client_cfg_t) == 16);

/* Realm names missing, repeated or unknown. */
enum : orv_status_t { ORV_RM_CLIENT_CFG_E_REALM_NAME = 12007 };
enum : orv_uint64_t { ORV_RM_CLIENT_CFG_MGR_ID = 0x0100000000000000ull };
enum : orv_uint16_t { ORV_RM_CLIENT_CFG_PORT = 3095 };
/* The file ioctl that asks a mount for its bind-cache record. */
enum : orv_uint32_t { ORV_RM_CLIENT_GET_BINDCACHE_CFG = 0xC1C82409u };

/* Reads dir/name ("/var/orv" and "orv_rm_client_config.cfg" for NULL or
 * empty) into a new zero-filled record the caller frees with orv_free;
 * else a status and no record. */
orv_status_t orv_rm_client_parse_rm_cfg(const char *dir, const char *name, orv_rm_bindcache_config_t **cfg);
orv_status_t orv_rm_client_parse_rm_cfg_schema(orv_parsecfg_handle_t **handle, orv_uint32_t flags);
orv_status_t orv_rm_client_parse_rm_cfg_realm_mgrs(const orv_rm_client_cfg_realm_mgr_t *first,
                                                   orv_rm_bindcache_realm_cfg_t *realm);
orv_status_t orv_rm_client_parse_rm_cfg_mgr_addrs(const orv_rm_client_cfg_mgr_addr_t *first,
                                                  orv_rm_bindcache_rm_cfg_t *rm);
/* 0 with the record filled from the mount at "/orvfs", else 1. */
int orv_rm_client_get_cfg_from_mount(orv_rm_bindcache_config_t *cfg);
orv_status_t orv_rm_client_print_cfg_help(const char *path);
void orv_rm_client_parse_rm_cfg_free(orv_rm_client_cfg_t *result);
void orv_rm_client_parse_rm_cfg_free_proc(void *result);

/* The file calls of the mount fallback: each returns the system call's
 * result and sets *err to errno when it fails. Tests put in their own. */
typedef struct orv_rm_client_cfg_mount_ops_s {
    int (*open_read_only)(const char *path, int *err);
    int (*ioctl)(int fd, orv_uint32_t command, void *arg, int *err);
    int (*close)(int fd, int *err);
} orv_rm_client_cfg_mount_ops_t;
extern const orv_rm_client_cfg_mount_ops_t orv_rm_client_cfg_sys_mount_ops;
extern const orv_rm_client_cfg_mount_ops_t *orv_rm_client_cfg_mount_ops;
