/*
 * The automatic option block: one fixed record per option set with a slot
 * for every library module's settings. Modules register their options with
 * the slots as destinations when the set is initialised and apply the slots
 * after a successful parse.
 *
 * Invariant: the block is a format between deliverables (the mount helper
 * copies it whole into the mount record for the kernel module): 20992
 * bytes, 8-byte aligned, little-endian, x86-64 widths, zeroed before any
 * module fills it; every offset below is pinned by a static_assert.
 * Pointers in it mean something only in the process that filled it.
 */
#pragma once

#include <stddef.h>

#include "common/orv_getopt.h"
#include "common/orv_trace_opts.h" /* orv_trace_auto_opts_t */
#include "common/orv_types.h"
#include "net/orv_sock_global.h" /* orv_net_auto_opts_t */
#include "rpc/rts/orv_rpc_rts_config.h" /* orv_rpc_auto_opts_t */

typedef struct orv_db_auto_opts_s {
    orv_timespec_t clean_interval;
    orv_timespec_t clean_interval_active;
    orv_timespec_t ckpt_interval;
    orv_uint64_t ckpt_threshold;
    orv_uint32_t ckpt_threshold_kbytes;
    orv_timespec_t cklock_interval;
    orv_bool_t cklock_announce_aborted;
    orv_bool_t cklock_always;
    orv_bool_t dump_stats_at_exit;
    orv_uint32_t log_max_bytes;
    orv_bool_t open_ignore_maxfiles;
} orv_db_auto_opts_t;

typedef struct orv_gen_cache_auto_opts_s {
    orv_uint64_t max_bytes;
    orv_uint32_t mem_limit_enforcement;
} orv_gen_cache_auto_opts_t;

typedef struct orv_id_auto_opts_s {
    orv_bool_t id_fake_enable;
    orv_bool_t id_winbindd_enable;
} orv_id_auto_opts_t;

typedef struct orv_mgr_ft_auto_opts_s {
    char ft_dir[4096];
} orv_mgr_ft_auto_opts_t;

typedef struct orv_mgr_unit_auto_opts_s {
    orv_uint32_t mgr_type_shutdown_verbose;
    orv_uint32_t mgr_unit_stop_verbose;
    orv_uint32_t mgr_unit_shutdown_verbose;
    orv_uint32_t mgr_unit_finalize_verbose;
} orv_mgr_unit_auto_opts_t;

typedef struct orv_obsd_auto_opts_s {
    orv_bool_t use_kobsd;
} orv_obsd_auto_opts_t;

typedef struct orv_ptp_auto_opts_s {
    orv_uint32_t call_thpool_size;
} orv_ptp_auto_opts_t;

typedef struct orv_rm_bindcache_auto_opts_s {
    char config_dir[4096];
    char config_name[4096];
    char direct_rmaddr[4096];
    void *config;
} orv_rm_bindcache_auto_opts_t;

typedef struct orv_sam_auto_opts_s {
    orv_bool_t use_ksam;
} orv_sam_auto_opts_t;

typedef struct orv_sec_auto_opts_s {
    orv_bool_t sec_in_test_mode;
} orv_sec_auto_opts_t;

typedef struct orv_devinfolib_auto_opts_s {
    char basepath[4096];
} orv_devinfolib_auto_opts_t;

typedef struct orv_fm_client_auto_opts_s {
    orv_uint16_t cb_ipv4_zero_port;
    orv_uint32_t cb_ipv4_incremental_port_start;
    orv_uint32_t cb_ipv4_max_listener_sockets;
} orv_fm_client_auto_opts_t;

typedef struct orv_mgr_rpc_auto_opts_s {
    orv_uint16_t ipv4_zero_port;
} orv_mgr_rpc_auto_opts_t;

typedef struct orv_sched_auto_opts_s {
    orv_uint32_t server_busy_threshold;
    orv_bool_t thread_time_slice_check;
} orv_sched_auto_opts_t;

struct orv_getopt_auto_s {
    int mem_prefill;
    orv_uint64_t mem_prefill_pattern;
    int freelist_report_stats;
    int freelist_disable;
    int freelist_outage_enable;
    int mem_track_alloc_enable;
    int mem_site_histo_enable;
    int mem_outage_enable;
    orv_uint32_t mem_outage_skip;
    orv_uint32_t mem_outage_cycle;
    int mem_outage_record_enable;
    int mem_outage_print_enable;
    int mem_abort_leak;
    unsigned int mem_fencepost_size;
    orv_uint64_t mem_fencepost_fillpattern;
    int mem_abort_bad_op;
    int mem_loop_bad_op;
    orv_uint64_t mem_footprint_size;
    int mem_show_footprint;
    int mem_stack_track_enable;
    int mem_touch_after_free_dbg;
    orv_uint64_t mem_reclaim_extra_cap;
    int notify_common_shutdown;
    orv_bool_t warn_common_initted_at_exit;
    int abort_common_initted_at_exit;
    orv_bool_t panic_dump_core_on_panic;
    int abort_pause_for_debugger;
    int log_printonly;
    orv_uint32_t random_seed;
    orv_bool_t time_ptimer_enable;
    orv_db_auto_opts_t db_auto_opts;
    orv_gen_cache_auto_opts_t gen_cache_auto_opts;
    orv_id_auto_opts_t id_auto_opts;
    orv_mgr_ft_auto_opts_t mgr_ft_auto_opts;
    orv_mgr_unit_auto_opts_t mgr_unit_auto_opts;
    orv_net_auto_opts_t net_auto_opts;
    orv_obsd_auto_opts_t obsd_auto_opts;
    orv_ptp_auto_opts_t ptp_auto_opts;
    orv_rm_bindcache_auto_opts_t rm_bindcache_auto_opts;
    orv_rpc_auto_opts_t rpc_auto_opts;
    orv_sam_auto_opts_t sam_auto_opts;
    orv_sec_auto_opts_t sec_auto_opts;
    orv_devinfolib_auto_opts_t devinfolib_auto_opts;
    orv_fm_client_auto_opts_t fm_client_auto_opts;
    orv_mgr_rpc_auto_opts_t mgr_rpc_auto_opts;
    orv_sched_auto_opts_t sched_auto_opts;
    orv_trace_auto_opts_t trace_auto_opts;
    char *fault_name;
    orv_uint32_t fault_count;
    orv_uint32_t fault_start_after;
    orv_uint32_t fault_random;
    orv_status_t fault_rc;
    orv_timespec_t fault_delay_time;
    char *fault_cond_wait;
    char *fault_cond_signal;
    int mutex_leak_check_enable;
    orv_bool_t module_init_shutdown_track;
    orv_bool_t assert_core_enabled;
    int address_space_lock;
    orv_bool_t timeout_tw_enable;
};

static_assert(sizeof(orv_getopt_auto_t) == 20992, "orv_getopt_auto_t layout");
static_assert(alignof(orv_getopt_auto_t) == 8, "orv_getopt_auto_t layout");
#define ORV_GETOPT_AUTO_AT(field, off) \
    static_assert(offsetof(orv_getopt_auto_t, field) == (off), "orv_getopt_auto_t layout: " #field)
ORV_GETOPT_AUTO_AT(mem_prefill_pattern, 8);
ORV_GETOPT_AUTO_AT(freelist_report_stats, 16);
ORV_GETOPT_AUTO_AT(mem_track_alloc_enable, 28);
ORV_GETOPT_AUTO_AT(mem_outage_skip, 40);
ORV_GETOPT_AUTO_AT(mem_abort_leak, 56);
ORV_GETOPT_AUTO_AT(mem_fencepost_size, 60);
ORV_GETOPT_AUTO_AT(mem_fencepost_fillpattern, 64);
ORV_GETOPT_AUTO_AT(mem_abort_bad_op, 72);
ORV_GETOPT_AUTO_AT(mem_footprint_size, 80);
ORV_GETOPT_AUTO_AT(mem_show_footprint, 88);
ORV_GETOPT_AUTO_AT(mem_touch_after_free_dbg, 96);
ORV_GETOPT_AUTO_AT(mem_reclaim_extra_cap, 104);
ORV_GETOPT_AUTO_AT(notify_common_shutdown, 112);
ORV_GETOPT_AUTO_AT(warn_common_initted_at_exit, 116);
ORV_GETOPT_AUTO_AT(abort_common_initted_at_exit, 120);
ORV_GETOPT_AUTO_AT(panic_dump_core_on_panic, 124);
ORV_GETOPT_AUTO_AT(abort_pause_for_debugger, 128);
ORV_GETOPT_AUTO_AT(log_printonly, 132);
ORV_GETOPT_AUTO_AT(random_seed, 136);
ORV_GETOPT_AUTO_AT(time_ptimer_enable, 140);
ORV_GETOPT_AUTO_AT(db_auto_opts, 144);
ORV_GETOPT_AUTO_AT(db_auto_opts.ckpt_threshold, 168);
ORV_GETOPT_AUTO_AT(db_auto_opts.ckpt_threshold_kbytes, 176);
ORV_GETOPT_AUTO_AT(db_auto_opts.cklock_interval, 180);
ORV_GETOPT_AUTO_AT(db_auto_opts.open_ignore_maxfiles, 204);
ORV_GETOPT_AUTO_AT(gen_cache_auto_opts, 208);
ORV_GETOPT_AUTO_AT(gen_cache_auto_opts.mem_limit_enforcement, 216);
ORV_GETOPT_AUTO_AT(id_auto_opts, 224);
ORV_GETOPT_AUTO_AT(id_auto_opts.id_winbindd_enable, 228);
ORV_GETOPT_AUTO_AT(mgr_ft_auto_opts, 232);
ORV_GETOPT_AUTO_AT(mgr_unit_auto_opts, 4328);
ORV_GETOPT_AUTO_AT(mgr_unit_auto_opts.mgr_unit_finalize_verbose, 4340);
ORV_GETOPT_AUTO_AT(net_auto_opts, 4344);
ORV_GETOPT_AUTO_AT(net_auto_opts.dedicated_hb_thread, 4348);
ORV_GETOPT_AUTO_AT(obsd_auto_opts, 4352);
ORV_GETOPT_AUTO_AT(ptp_auto_opts, 4356);
ORV_GETOPT_AUTO_AT(rm_bindcache_auto_opts, 4360);
ORV_GETOPT_AUTO_AT(rm_bindcache_auto_opts.config_name, 8456);
ORV_GETOPT_AUTO_AT(rm_bindcache_auto_opts.direct_rmaddr, 12552);
ORV_GETOPT_AUTO_AT(rm_bindcache_auto_opts.config, 16648);
ORV_GETOPT_AUTO_AT(rpc_auto_opts, 16656);
ORV_GETOPT_AUTO_AT(rpc_auto_opts.orv_rpc_svrconn_max, 16672);
ORV_GETOPT_AUTO_AT(sam_auto_opts, 16676);
ORV_GETOPT_AUTO_AT(sec_auto_opts, 16680);
ORV_GETOPT_AUTO_AT(devinfolib_auto_opts, 16684);
ORV_GETOPT_AUTO_AT(fm_client_auto_opts, 20780);
ORV_GETOPT_AUTO_AT(fm_client_auto_opts.cb_ipv4_incremental_port_start, 20784);
ORV_GETOPT_AUTO_AT(fm_client_auto_opts.cb_ipv4_max_listener_sockets, 20788);
ORV_GETOPT_AUTO_AT(mgr_rpc_auto_opts, 20792);
ORV_GETOPT_AUTO_AT(sched_auto_opts, 20796);
ORV_GETOPT_AUTO_AT(sched_auto_opts.thread_time_slice_check, 20800);
ORV_GETOPT_AUTO_AT(trace_auto_opts, 20808);
ORV_GETOPT_AUTO_AT(fault_name, 20920);
ORV_GETOPT_AUTO_AT(fault_count, 20928);
ORV_GETOPT_AUTO_AT(fault_rc, 20940);
ORV_GETOPT_AUTO_AT(fault_delay_time.ts_sec, 20944);
ORV_GETOPT_AUTO_AT(fault_delay_time.ts_nsec, 20948);
ORV_GETOPT_AUTO_AT(fault_cond_wait, 20952);
ORV_GETOPT_AUTO_AT(fault_cond_signal, 20960);
ORV_GETOPT_AUTO_AT(mutex_leak_check_enable, 20968);
ORV_GETOPT_AUTO_AT(module_init_shutdown_track, 20972);
ORV_GETOPT_AUTO_AT(assert_core_enabled, 20976);
ORV_GETOPT_AUTO_AT(address_space_lock, 20980);
ORV_GETOPT_AUTO_AT(timeout_tw_enable, 20984);
#undef ORV_GETOPT_AUTO_AT

/* ---- the block ------------------------------------------------------------------------ */

/* Allocates and zeroes the block, stores it in the set and runs every
 * module's setup (common, rpc, db, id, bindcache, gen_cache, mgr_ft,
 * mgr_unit, net, obsd, ptp, sam, sched, devinfolib, fm_client, mgr_rpc,
 * sec, trace). Null, or the text of status 5 when the block cannot be had. */
const char *orv_getopt_setup_default_opts(orv_optset_t *optset);
/* Applies the block after a successful parse (sets orv_getopt_was_called). */
void orv_getopt_apply_auto(orv_getopt_auto_t *auto_opts);
/* ---- the handler slots ------------------------------------------------------------------ */

/* Layers started after the first option block was applied still get it:
 * a layer installs its handler in its slot of this table (the module
 * build's layers do, as they start), every applied block is kept and
 * handed to each installed handler, and a handler installed later runs at
 * once on the kept block. Slots change in the threads that start and stop
 * layers and mount, never concurrently with an apply. */
#define ORV_GETOPT_AUTO_HANDLER_SLOTS 14
/* The slots of the layers whose group the block's apply would otherwise
 * run itself: while a layer's handler is installed the apply leaves its
 * group to it, so a group is applied once per block. */
enum : orv_uint32_t {
    ORV_GETOPT_AUTO_SLOT_BINDCACHE = 2,
    ORV_GETOPT_AUTO_SLOT_TRACE = 3,
    ORV_GETOPT_AUTO_SLOT_NET = 6,
    ORV_GETOPT_AUTO_SLOT_FM_CLIENT = 11,
};
typedef void (*orv_getopt_auto_handler_t)(orv_getopt_auto_t *auto_opts);
extern orv_getopt_auto_handler_t orv_getopt_auto_handlers[ORV_GETOPT_AUTO_HANDLER_SLOTS];
extern orv_getopt_auto_t orv_getopt_auto_cached_opts;
extern orv_bool_t orv_getopt_auto_cached_opts_valid;
/* A slot above 13 is logged and changes nothing; null clears the slot. */
void orv_getopt_auto_set_opt_handler(orv_uint32_t slot, orv_getopt_auto_handler_t handler);

/* Releases the trace options' resources, frees the block, clears auto_opts. */
void orv_getopt_destroy_default_opts(orv_optset_t *optset);

/* ---- the modules' setup and apply functions --------------------------------------------- */

void orv_getopt_setup_common_default_opts(orv_optset_t *optset);
void orv_getopt_setup_trace_default_opts(orv_optset_t *optset);
/* The database wrapper's options (db/orv_db_opts.cc in the user build;
 * empty in the module, common/linux/orv_kernel_db_opts.cc). */
void orv_getopt_setup_db_default_opts(orv_optset_t *optset);
void orv_getopt_db_apply_auto(orv_getopt_auto_t *auto_opts);
void orv_getopt_setup_id_default_opts(orv_optset_t *optset);
void orv_getopt_id_apply_auto(orv_getopt_auto_t *auto_opts);
void orv_getopt_setup_bindcache_default_opts(orv_optset_t *optset);
void orv_getopt_bindcache_apply_auto(orv_getopt_auto_t *auto_opts);
void orv_getopt_setup_gen_cache_default_opts(orv_optset_t *optset);
void orv_getopt_gen_cache_apply_auto(orv_getopt_auto_t *auto_opts);
void orv_getopt_setup_mgr_ft_default_opts(orv_optset_t *optset);
void orv_getopt_mgr_ft_apply_auto(orv_getopt_auto_t *auto_opts);
void orv_getopt_setup_mgr_unit_default_opts(orv_optset_t *optset);
void orv_getopt_mgr_unit_apply_auto(orv_getopt_auto_t *auto_opts);
void orv_getopt_setup_obsd_default_opts(orv_optset_t *optset);
void orv_getopt_obsd_apply_auto(orv_getopt_auto_t *auto_opts);
void orv_getopt_setup_ptp_default_opts(orv_optset_t *optset);
void orv_getopt_ptp_apply_auto(orv_getopt_auto_t *auto_opts);
void orv_getopt_setup_sam_default_opts(orv_optset_t *optset);
void orv_getopt_sam_apply_auto(orv_getopt_auto_t *auto_opts);
void orv_getopt_setup_sched_default_opts(orv_optset_t *optset);
void orv_getopt_sched_apply_auto(orv_getopt_auto_t *auto_opts);
void orv_getopt_setup_devinfolib_default_opts(orv_optset_t *optset);
void orv_getopt_devinfolib_apply_auto(orv_getopt_auto_t *auto_opts);
void orv_getopt_setup_fm_client_default_opts(orv_optset_t *optset);
void orv_getopt_fm_client_apply_auto(orv_getopt_auto_t *auto_opts);
void orv_getopt_setup_mgr_rpc_default_opts(orv_optset_t *optset);
void orv_getopt_mgr_rpc_apply_auto(orv_getopt_auto_t *auto_opts);
/* The RPC, socket and security layers' options (their own files; the RPC
 * layer's apply takes its own slot, see rpc/api/orv_rpc_init.h). */
void orv_getopt_setup_rpc_default_opts(orv_optset_t *optset);
void orv_getopt_setup_net_default_opts(orv_optset_t *optset);
void orv_getopt_net_apply_auto(orv_getopt_auto_t *auto_opts);
void orv_getopt_setup_sec_default_opts(orv_optset_t *optset);
void orv_getopt_sec_apply_auto(orv_getopt_auto_t *auto_opts);
