/*
 * mount.orvfs, the program mount(8) runs for file-system type "orvfs":
 * its option parser and parser state, the callback address selection
 * with the realm ping, mount(2) and the mount-table update. The main
 * procedure is fs/client/unix/mount/orv_unix_fs_client_mount_main.h.
 *
 * The helper is one thread (the still-pinging warning aside, which only
 * reads the settings): its state is module globals, set by
 * orv_linux_fs_client_mount_set_defaults before the command line is read.
 * Every message goes to standard output, the program name first.
 */
#pragma once

#include "fs/client/unix/orv_mount_data_wire.h"
#include "net/orv_net_mem.h"

/* The realm manager's port for every address the helper is given. */
inline constexpr orv_net_port_t ORV_MOUNT_RM_PORT = 3095;
/* Realm-manager entries of the bind-cache configuration, and addresses of
 * the rmlist option. */
inline constexpr orv_uint32_t ORV_MOUNT_RM_ENTRIES = 5;
/* Longest option string, with its terminator. */
inline constexpr size_t ORV_MOUNT_OPTION_STRING_MAX = 512;
/* Lane-table entries. */
inline constexpr orv_uint32_t ORV_MOUNT_LANES_MAX = 20;

/* The storage-lane table as it sits in the record's lane_info bytes. */
typedef struct orv_mount_lane_s {
    orv_uint32_t lane_id;
    orv_uint32_t reserved;
    orv_net_subnet_t subnet;
} orv_mount_lane_t;
typedef struct orv_mount_lane_table_s {
    orv_uint32_t count;
    orv_uint32_t reserved;
    orv_mount_lane_t lanes[ORV_MOUNT_LANES_MAX];
} orv_mount_lane_table_t;
static_assert(sizeof(orv_mount_lane_t) == 40);
static_assert(sizeof(orv_mount_lane_table_t) == sizeof(orv_mount_lane_info_t));

/* Callback rule kinds (their names: orv_linux_fs_client_mount_rule_name). */
enum : orv_uint32_t {
    ORV_MOUNT_CB_NETWORK_ALLOW = 1,
    ORV_MOUNT_CB_NETWORK_DISALLOW = 2,
    ORV_MOUNT_CB_ADDRESS_ALLOW = 3,
    ORV_MOUNT_CB_ADDRESS_DISALLOW = 4,
};
/* Longest rule value of the network kinds and of the address kinds. */
inline constexpr size_t ORV_MOUNT_CB_NETWORK_TEXT_MAX = 32;
inline constexpr size_t ORV_MOUNT_CB_ADDRESS_TEXT_MAX = 16;

typedef struct orv_mount_callback_rule_s {
    orv_uint32_t kind;
    char text[ORV_MOUNT_CB_NETWORK_TEXT_MAX + 1];
    struct orv_mount_callback_rule_s *next;
} orv_mount_callback_rule_t;

/* The parser's state and settings (read by every later step). */
typedef struct orv_mount_state_s {
    orv_mount_data_block_t *rec;
    orv_uint32_t *mount_flags;
    orv_status_t parse_status;
    char *original_options; /* the first option string parsed (owned) */
    orv_int32_t sock_thpool_size;
    orv_bool_t verbose; /* the helper's --verbose */
    orv_bool_t no_mtab_update;
    orv_bool_t cb_verbose;
    orv_bool_t cb_quiet;
    orv_bool_t cb_address_ping;
    orv_bool_t cb_default_one;
    orv_uint32_t ping_timeout_secs;
    orv_uint32_t ping_retry_limit;
    orv_uint32_t ping_time_limit_secs;
    orv_mount_callback_rule_t *rules; /* in option order */
    orv_net_subnet_list_t *rule_subnets;
    orv_net_addr_t rmlist[ORV_MOUNT_RM_ENTRIES];
    orv_uint32_t rmlist_count;
    orv_net_addr_a *cb_array; /* the record's callback address array */
} orv_mount_state_t;

extern orv_mount_state_t orv_mount_state;
/* The program name of every message: argv[0]'s last component. */
extern const char *orv_mount_progname;
void orv_linux_fs_client_mount_set_progname(const char *argv0);

/* ---- option parser ---- */
void orv_linux_fs_client_mount_set_defaults(orv_mount_data_block_t *rec, orv_uint32_t *mount_flags);
/* The options option's accumulate procedure: always 0. */
int orv_linux_fs_client_mount_parse_options(void *optset, char *text);
orv_status_t orv_linux_fs_client_mount_get_parse_status(void);
orv_status_t orv_linux_fs_client_mount_store_option(const char *token);
const char *orv_linux_fs_client_mount_rule_name(orv_uint32_t kind);

/* The sized-value form: kinds as the option machinery's (5 int32, 6
 * uint32, 8 uint64, ...). 36 when token does not begin with prefix or
 * holds no number; 7, storing nothing, when the scaled value does not fit
 * the kind (a negative one for an unsigned kind included). */
orv_status_t orv_unix_fs_client_mount_parse_size(const char *token, const char *prefix, int kind, void *dest);
/* The rmlist=(a;b;...) of a whole option string into the state's list. */
orv_status_t orv_unix_fs_client_mount_parse_rmlist(const char *options);
/* The storage-lane file into table: 0, 7, or a prefix's status. */
orv_status_t orv_unix_fs_client_mount_read_lane_file(const char *path, orv_mount_lane_table_t *table);

/* ---- the realm managers ---- */
/* The bind-cache configuration of the record for host (a name or a
 * numeric address): at most two of its addresses as the first realm
 * manager, then the rmlist addresses not already there, five entries in
 * all, each with port; the realm name from the host. 0 or the status
 * (printed). */
orv_status_t orv_unix_fs_client_mount_set_realm_managers(orv_mount_data_block_t *rec, const char *host,
                                                         orv_net_port_t port);

/* ---- callback addresses ---- */
orv_status_t orv_linux_fs_client_mount_postinit(orv_mount_data_block_t *rec);
orv_status_t orv_linux_fs_client_mount_get_ping_targets(const orv_mount_data_block_t *rec,
                                                        orv_net_addr_list_t **out);
orv_status_t orv_linux_fs_client_mount_ping(const orv_net_addr_t *target, const orv_net_addr_t *local,
                                            orv_net_addr_t *local_used, orv_bool_t with_retries);
void orv_linux_fs_client_mount_ping_warning(const orv_timespec_t *start);
void orv_linux_fs_client_mount_free_callback_state(orv_mount_data_block_t *rec);

/* ---- mount(2) and the mount table ---- */
/* 0 mounted (whatever the table's update gave), 32 mount(2) failed. */
orv_status_t orv_linux_fs_client_mount_do_mount(orv_mount_data_block_t *rec, orv_mount_data_block_t_otw_t *wire,
                                                orv_uint32_t mount_flags);
/* 0, or 16 (a file error: its message printed). */
orv_status_t orv_linux_fs_client_mount_update_mtab(const orv_mount_data_block_t *rec, const char *mount_path,
                                                   const char *options);
/* SIGALRM's handler: it does nothing, so an alarm only interrupts a
 * blocking call; installed with SIGALRM blocked while it runs. */
void orv_linux_fs_client_mount_alarm_handler(int sig);
void orv_linux_fs_client_mount_install_alarm_handler(void);
/* The mount table's path: ORV_MOUNT_MTAB when set and the program runs
 * without elevated privilege, else "/etc/mtab". */
const char *orv_linux_fs_client_mount_mtab_path(void);

/* ---- what the helper reaches beyond the library, replaceable by tests ---- */
typedef struct orv_linux_fs_client_mount_calls_s {
    orv_status_t (*resolve)(const char *host, orv_net_addr_list_t **out);
    orv_status_t (*local_host_addrs)(orv_net_addr_list_t **out);
    orv_status_t (*ping_bind)(const orv_net_addr_t *local);
    orv_status_t (*ping_unbind)(void);
    /* One echo: 0 answered (*local_used the address it left from). */
    orv_status_t (*ping)(const orv_net_addr_t *target, orv_uint32_t timeout_secs, orv_net_addr_t *local_used);
    void (*now)(orv_timespec_t *now);
    /* The still-pinging warning's timer: start (period seconds) and stop. */
    void (*warning_start)(orv_uint32_t period_secs, const orv_timespec_t *start);
    void (*warning_stop)(void);
    int (*mount)(const char *source, const char *target, const char *type, unsigned long flags, const void *data);
} orv_linux_fs_client_mount_calls_t;
/* mount(2) itself. */
int orv_linux_fs_client_mount_own_mount(const char *source, const char *target, const char *type,
                                        unsigned long flags, const void *data);
/* Null restores the helper's own. */
void orv_linux_fs_client_mount_set_calls(const orv_linux_fs_client_mount_calls_t *calls);
const orv_linux_fs_client_mount_calls_t *orv_linux_fs_client_mount_calls(void);
