/*
 * The object-storage client: the layer through which the storage access
 * manager and the RAID engine run one command on one object storage
 * device. A caller fills a command record (orv_obsd_command_t, embedded in
 * its own freelist item and reused one command at a time) and calls
 * _orv_obsd_command; the client binds the device to a storage-transport
 * session through the bind cache (or a fixed session), retrying within a
 * bounded budget with a doubling delay, and runs the command's request
 * function: on the socket layer's alternate-dispatch threads in the module,
 * on the caller's thread in the programs.
 *
 * 55 alone means the record's callback will run; any other status is the
 * command's final answer and no callback follows.
 */
#pragma once

#include "common/orv_getopt_auto.h"
#include "common/orv_opstat.h"
#include "common/orv_sg.h"
#include "common/orv_sys_thread.h"
#include "common/orv_timeout.h"
#include "common/orv_types.h"
#include "common/orv_types_wire.h"
#include "ips/orv_ips_cmd.h"
#include "ips/orv_ips_cmd_scsi.h"
#include "net/orv_sock_types.h"
#include "obsd/common/orv_obsd_cdb.h"
#include "rm/client/orv_rm_client_bindcache_res.h"

typedef struct orv_freelist_s orv_freelist_t;
typedef struct orv_shutdown_list_s orv_shutdown_list_t;

enum : orv_status_t {
    ORV_OBSD_E_CHECK_COMMAND = 1502,
    ORV_OBSD_E_TERMINATED = 1503,
    ORV_OBSD_E_ABORTED = 1505,
    ORV_OBSD_E_INTERNAL = 1543,
    ORV_OBSD_E_BUSY = 1550,
    ORV_OBSD_E_QUEUE_FULL = 1551,
    ORV_OBSD_E_IMM_REJECTED = 1555,
    ORV_OBSD_E_NO_LUN = 1559,
    ORV_OBSD_E_CAP_EXPIRED = 1579,
    ORV_OBSD_E_NONCE_EXPIRED = 1581,
    ORV_OBSD_E_CAP_WINDOW = 1585,
};

/* Command flags (orv_obsd_command_t.flags). */
enum : orv_uint32_t {
    ORV_OBSD_F_KEEP_WIRE = 0x0001, /* never set when dispatched */
    ORV_OBSD_F_FROM_USER = 0x0010,
    ORV_OBSD_F_LARGE_IMM = 0x0200,
    ORV_OBSD_F_FAIL_FAST = 0x0800,
    ORV_OBSD_F_RESEND = 0x1000,
    ORV_OBSD_F_WIRE_SET_UP = 0x2000,
    ORV_OBSD_F_PHASE_TIMER = 0x4000,
};
enum : orv_uint32_t { ORV_OBSD_IF_IN_FLIGHT = 0x0004 };
/* The bind-cache flag that fail-fast commands add. */
inline constexpr orv_uint32_t ORV_OBSD_BC_FAIL_FAST = 0x80;
/* The retry limit: a command gets at most 20 retries, 21 attempts. */
inline constexpr orv_uint32_t ORV_OBSD_MAX_RETRIES = 19;
inline constexpr orv_uint32_t ORV_OBSD_INLINE_BUF = 1536;
inline constexpr orv_uint32_t ORV_OBSD_INLINE_SGES = 5;
inline constexpr orv_uint32_t ORV_OBSD_DATA_BLOCK = 12288;
/* The option handler slot of "obsd-use-kobsd". */
inline constexpr orv_uint32_t ORV_OBSD_OPT_HANDLER_SLOT = 8;

/* The record's own list entries: the parameter data at the end of a
 * data-out list, and the response's first 4 bytes and its rest around
 * the caller's buffers in a data-in list. */
enum : orv_uint32_t { ORV_OBSD_SGE_ATTR_TAIL = 0, ORV_OBSD_SGE_RESP_HEAD = 1, ORV_OBSD_SGE_RESP_REST = 2 };

typedef struct orv_obsd_command_s orv_obsd_command_t;
typedef void (*orv_obsd_callback_t)(orv_obsd_command_t *wire_data, void *arg1, void *arg2, orv_status_t status);
typedef orv_status_t (*orv_obsd_step_t)(orv_obsd_command_t *wire_data);

typedef struct orv_obsd_native_sense_s {
    orv_uint8_t asc, ascq;
} orv_obsd_native_sense_t;

/*
 * One command in flight. The caller fills obj_id.dev_id, args, res,
 * action_code (in cdb), cap_otw with its length, key, flags, realm,
 * deadline, res_buffer with its size, allocated_by_sam and callback with
 * its two arguments (or a null callback: synchronous); the rest belongs
 * to the client while a command runs. The block part (cdb) is what the
 * command-block writers read.
 */
struct orv_obsd_command_s {
    orv_obsd_wire_data_t cdb; /* action_code, arguments, list lengths, security header */
    orv_obsd_obj_id_t obj_id;
    void *res;
    orv_obsd_callback_t callback;
    void *callback_arg1, *callback_arg2;
    orv_sock_alt_dispatch_data_t async_elem;
    orv_status_t status;
    orv_timespec_t delay;
    orv_uint32_t retries;
    orv_timeout_t *timeout_p;
    orv_timespec_t start_time;
    orv_timespec_t deadline; /* all zero: none */
    orv_uint32_t flags;
    orv_uint32_t internal_flags;
    const orv_uint8_t *cap_otw;
    orv_uint64_t cap_otw_length;
    const orv_uint8_t *key;
    void *res_buffer;
    orv_uint32_t res_buffer_size;
    orv_uint32_t allocated_by_sam;
    const orv_uint8_t *realm;
    orv_rm_bindcache_res_t bc_res;
    orv_rm_bindcache_res_t *bc_res_p;
    orv_uint32_t bc_flags;
    orv_uint32_t sid;
    orv_ips_scsi_cmd_results_t results;
    orv_uint32_t edtl, bdtl;
    orv_uint32_t cmd_flags;
    orv_uint8_t *param_buf;
    orv_uint32_t param_buf_size;
    orv_ips_buffer_t data_in;
    orv_obsd_native_sense_t sense;
    orv_obsd_step_t next_step;
    orv_obsd_step_t xlate_response;
    const orv_uint8_t *sense_otw;
    orv_uint8_t *cdb_otw;
    orv_uint8_t fixed_command_length;
    /* The command's attribute request and the result's set that receives
     * what it returns (kept by the request function for the translation). */
    const orv_sm_attr_spec_t *get_attributes;
    orv_sm_attr_set_t *ret_attributes;
    /* ORV_OBSD_SGE_ATTR_TAIL, _RESP_HEAD and _RESP_REST. */
    orv_sg_entry_t local_sge[3];
    orv_sg_entry_t *data_out_sge, *data_in_sge, *imm_sge, *resp_sge;
    orv_ips_buffer_t cdb_buf, data_out, imm_desc;
    orv_ips_buffer_t *imm_buf;
    orv_ips_callback_t ucb;
    orv_ips_callback_t *ucb_p;
    orv_uint32_t data_in_len, param_len, imm_len;
    orv_uint32_t resid_extra;
    orv_uint32_t max_imm;
    orv_ips_tag_t itt;
    orv_uint32_t cdb_length, pad_length;
    orv_uint32_t inline_sge_used;
    orv_uint8_t inline_buf[ORV_OBSD_INLINE_BUF];
    orv_sg_entry_t inline_sge[2][ORV_OBSD_INLINE_SGES];
    orv_ips_cmd_desc_t *cmd_desc;
    orv_ips_cmd_desc_t cmd_desc_rec;
    orv_timeout_t timeout;
    orv_uint32_t waiting;
    orv_status_t sync_status;
    orv_sys_mutex_t alt_disp_mutex;
    orv_sys_cond_t alt_disp_cond;
    orv_sock_alt_dispatch_data_t sync_elem;
    orv_uint32_t completed_by_callback;
    /* Statistics: the command's slot (null: not counted) and its timer,
     * the transport call's and the running phase's timers. */
    orv_opstat_t *opstat;
    orv_timer_cc64_t op_timer, ips_timer, phase_timer;
    orv_uint32_t ips_timer_running;
};

/* ---- module ---- */

orv_status_t orv_obsd_init(void);
void orv_obsd_shutdown(void);
void orv_obsd_shutdown_auto(void *ignored);
orv_status_t orv_obsd_init_on_shutdown_list(orv_shutdown_list_t *sl);
orv_bool_t orv_obsd_check_initted(void);

/* The module's load and unload: install and remove handler 8. */
orv_status_t orv_kernel_obsd_client_init(void);
void orv_kernel_obsd_client_shutdown(void);
orv_status_t orv_kernel_obsd_common_init(void);
void orv_kernel_obsd_common_shutdown(void);

extern orv_obsd_auto_opts_t orv_obsd_auto_opts;
void orv_getopt_obsd_apply_auto(orv_getopt_auto_t *auto_opts);

orv_bool_t orv_obsd_is_vmassoc(void);
void orv_obsd_set_vmassoc(orv_bool_t on);
orv_bool_t orv_obsd_sam_is_vmassoc(void);
void orv_obsd_sam_set_vmassoc(orv_bool_t on);

/* Allocation hooks: every allocation of the client goes through them. */
extern void *(*orv_obsd_client_malloc)(size_t size, orv_uint32_t flag, const char *file, int line);
extern void (*orv_obsd_client_free)(void *p, size_t size, orv_uint32_t flag, const char *file, int line);
extern void *(*orv_obsd_client_freelist_get)(orv_freelist_t *fl, orv_uint32_t flag, const char *file, int line);
extern void (*orv_obsd_client_freelist_put)(orv_freelist_t *fl, void *item, orv_uint32_t flag, const char *file,
                                            int line);

typedef struct orv_obsd_freelist_params_s {
    orv_uint32_t max_items, initial_items, flags;
} orv_obsd_freelist_params_t;
extern orv_obsd_freelist_params_t orv_obsd_list_of_sges_params;
extern orv_freelist_t *orv_obsd_list_of_sges;
extern orv_freelist_t *orv_obsd_list_of_data_blocks;

/* ---- the command record ---- */

/* Whether a bind-cache result holds a binding to release. */
inline bool orv_obsd_holds_binding(const orv_rm_bindcache_res_t *r)
{
    return r != nullptr && r->status == ORV_OK && r->binding_entry != nullptr;
}

orv_status_t orv_obsd_wire_data_init(orv_obsd_command_t *wire_data);
void orv_obsd_wire_data_destroy(orv_obsd_command_t *wire_data);
void orv_obsd_wire_data_shutdown_auto(void *wire_data);

/* ---- commands ---- */

orv_status_t _orv_obsd_command(orv_obsd_command_t *wire_data);
orv_status_t orv_obsd_command_internal(orv_obsd_command_t *wire_data);
orv_status_t orv_obsd_get_binding(orv_obsd_command_t *wire_data, orv_uint32_t retry);
void orv_obsd_get_binding_callback(orv_rm_bindcache_res_t *bc_res, void *wire_data, void *ignored);
void orv_obsd_get_binding_delay_cb(orv_timeout_t *tm, void *wire_data, void *ignored);
orv_bool_t orv_obsd_status_should_deprecate_binding(orv_status_t status);

/* Whether a command of this kind that reached the device must not be sent
 * again (it would create, or apply its XOR, a second time). */
orv_bool_t orv_obsd_sent_once_only(orv_uint16_t action);
/* Whether status may be retried (the fail-fast rule against retries). */
orv_bool_t orv_obsd_status_is_retryable(const orv_obsd_command_t *wire_data, orv_status_t status);
/* Whether the budget allows one more retry now; full adds the 15 s and
 * capability-window limits. */
orv_bool_t orv_obsd_retry_budget_allows(const orv_obsd_command_t *wire_data, orv_bool_t full);
/* The command's capability expiry in nanoseconds since the epoch: false
 * when its form carries none (versions past 1) or its issuer gave none
 * (0), and nothing then bounds the command or its retries. */
orv_bool_t orv_obsd_cap_expiry(const orv_obsd_command_t *wire_data, orv_uint64_t *ns);

/* The wire set-up before a run and the release after it; the release
 * answers 55 when it ran the command again. */
void orv_obsd_setup_wire_data(orv_obsd_command_t *wire_data);
orv_status_t orv_obsd_teardown_wire_data(orv_obsd_command_t *wire_data, orv_status_t status);

/* ---- the request engine ---- */

/* Block length with its padding, and the native header. */
void orv_obsd_internal_setup_req(orv_obsd_command_t *wire_data);
/* Places the block, the parameter buffer and the response buffer: 0 or 5. */
orv_status_t _orv_obsd_mem_get(orv_obsd_command_t *wire_data, const char *file, int line);
void _orv_obsd_mem_put(orv_obsd_command_t *wire_data, const char *file, int line);
#define orv_obsd_mem_get(w) _orv_obsd_mem_get((w), ORV_FILE_LINE)
#define orv_obsd_mem_put(w) _orv_obsd_mem_put((w), ORV_FILE_LINE)
/* A buffer by size: one data block up to 12288 bytes, else an allocation. */
void *orv_obsd_data_block_get(orv_uint32_t size);
void orv_obsd_data_block_put(void **p, orv_uint32_t size);
/* Copies src (inline up to 5 entries; *count 0) or from the entry
 * freelist (*count its entries). */
orv_status_t orv_obsd_sg_dup(orv_obsd_command_t *wire_data, const orv_sg_entry_t *src, orv_sg_entry_t **out,
                             orv_uint32_t *count);
/* A copy of src cut at length bytes; *last is its last entry. */
orv_status_t orv_obsd_dup_and_trim_sge(const orv_sg_entry_t *src, orv_uint64_t length, orv_obsd_command_t *wire_data,
                                       orv_sg_entry_t **head, orv_sg_entry_t **last);
void orv_obsd_mem_free_sg_list(orv_obsd_command_t *wire_data, orv_sg_entry_t **list);
void orv_obsd_mem_put_sges(orv_obsd_command_t *wire_data);
/* The response size: the caller's buffer, or fixed bytes plus resid_extra
 * (returned attributes come with the attribute catalogue's sizing). */
orv_status_t orv_obsd_internal_calls_setup_retattr(orv_obsd_command_t *wire_data, orv_uint32_t fixed_bytes);
/* A zero deadline from a capability of version 0 or 1 for one object
 * (selector kind 1); 1579 when that time has passed. */
orv_status_t orv_obsd_internal_set_deadline(orv_obsd_command_t *wire_data);
/* The transport call (and next_step of retries with a new binding). */
orv_status_t orv_obsd_internal_ips_call(orv_obsd_command_t *wire_data);
void orv_obsd_internal_ips_cb(orv_ips_cmd_desc_t *cd, void *wire_data, void *ignored);
/* The completion step: 0 with 0x1000 set asks for a re-send, 55 a binding
 * lookup goes on, anything else is final. */
orv_status_t orv_obsd_internal_ips_call_done(orv_obsd_command_t *wire_data);

/* The command log: at priority 6 "obsd_client: <prefix> <the arguments in
 * the format of the command's kind> <the record's common fields>". */
void orv_obsd_log_print_command_args(const char *prefix, const orv_obsd_command_t *wire_data);

/* ---- platform forms (one file per build) ---- */

/* After a successful binding: hands the command to its request function
 * (alternate dispatch in the module, the caller's thread in programs). */
orv_status_t orv_obsd_dispatch_bound(orv_obsd_command_t *wire_data);
/* The fixed session's id when one is in use (never in the module). */
orv_bool_t orv_obsd_fixed_session(orv_uint32_t *sid);

/* ---- seams: the clock, the sleep, the bind cache and the transport (tests replace them) ---- */

/* The transport's command call and its immediate-data limit. */
extern orv_status_t (*orv_obsd_ips_cmd_scsi_ext)(orv_ips_session_id_t sid, orv_ips_lun_t lun,
                                                 const orv_ips_buffer_t *cdb, orv_uint32_t cmd_flags,
                                                 orv_uint32_t edtl, orv_uint32_t bdtl, const orv_ips_buffer_t *imm_buf,
                                                 const orv_sg_entry_t *imm_sg, const orv_ips_callback_t *ucb,
                                                 const orv_ips_buffer_t *dob, const orv_ips_buffer_t *dib,
                                                 const orv_sg_entry_t *sgin, const orv_sg_entry_t *sgout,
                                                 orv_ips_cmd_desc_t *cmd_desc_buf, orv_ips_scsi_cmd_results_t *results,
                                                 orv_ips_tag_t *cmd_tag, orv_ips_tag_t *cmd_tag_local,
                                                 const orv_timespec_t *expire_time);
extern orv_uint32_t (*orv_obsd_ips_max_imm_data)(orv_ips_session_id_t sid, orv_bool_t large_imm_data);

extern void (*orv_obsd_gettime)(orv_timespec_t *now);
extern void (*orv_obsd_sleep)(const orv_timespec_t *span);
extern orv_status_t (*orv_obsd_bindcache_get)(orv_uint32_t flags, const orv_uint8_t *realm, orv_uint64_t *mgr_id,
                                              const orv_timespec_t *limit, const orv_completion_t *completion,
                                              orv_rm_bindcache_res_t *res);
extern orv_status_t (*orv_obsd_bindcache_release)(orv_rm_bindcache_res_t *res);
extern orv_status_t (*orv_obsd_bindcache_deprecate)(orv_rm_bindcache_res_t *res, const orv_uint8_t *realm,
                                                    orv_uint32_t flags);
