/*
 * The realm-manager client module: its start and stop over its own
 * shutdown list, the generic client instance, the error handler that makes
 * the bind cache forget a president that is not one, the configuration
 * key-pair lists and value tests, and the kernel hooks.
 */
#include "rm/client/orv_rm_client.h"

#include <cstring>

#include "common/orv_error.h"
#include "common/orv_freelist.h"
#include "common/orv_getopt_auto.h"
#include "common/orv_layer.h"
#include "common/orv_log.h"
#include "common/orv_shutdown.h"
#include "debug/orv_debug_data.h"
#include "fs/common/orv_fs_common.h"
#include "net/orv_net.h"
#include "rm/client/orv_rm_ops_rpc.h"
#include "rm/common/orv_rm_common.h"
#include "rpc/api/orv_rpc_init.h"
#include "rpc/sec/orv_sec_init.h"

// Zeroed at the head of every real start, then configured and activated by real_init_steps, so no
// setting from one run carries over into the next.
orv_gen_cli_t orv_rm_gen_cli;
// Set to 1 only after the whole start succeeded and cleared before teardown begins, so a reader
// that sees 1 finds an activated instance.
orv_uint32_t orv_rm_client_is_initted = 0;
orv_rpc_sys_t *orv_rm_rpc_native_sys = nullptr;

namespace {

// Holds the undo entries of the running client. It is null while the client is stopped, and it is
// detached from this pointer before the list is run.
orv_shutdown_list_t *orv_rm_client_shutdown_list = nullptr;
orv_freelist_t *orv_rm_client_configdb_list_freelist = nullptr;
// Only the pointer is kept, and the table is read at start_bindcache; setting another one while
// the client runs takes effect at the next start.
const orv_rm_bindcache_ops_t *platform_ops = nullptr;
// The client's own copy, so that a default address fetch can be filled in without writing to the
// platform's const table. Static because the cache is started with its address.
orv_rm_bindcache_ops_t client_ops;

/* The realm manager's answers that say the binding's manager is not (or
 * not yet usable as) the president. */
bool not_president_status(orv_status_t st)
{
    switch (st) {
    case 526: case 529: case 534: case 535: case 538: case 539: case 540: case 558: case 572:
    case ORV_RMM_E_NOT_PRESIDENT:
        return true;
    default:
        return false;
    }
}

/* The instance's status slots 1..21 and the chunk slots 22, 23. */
constexpr orv_status_t rm_slots[ORV_GEN_CLI_SLOT_COUNT] = {
    15825, 15801, 11111, 11210, 12026, 12029, 12029, 12023, 11182, 15808, 12024, 12025,
    12006, 15812, 15813, 15814, 15816, 15817, 15818, 15819, 15820, ORV_RMM_E_CHUNK_RESTART,
    ORV_RM_CLIENT_E_CHURNING,
};

void deregister_rm_proc(void *)
{
    // Undoes the registration made in real_init_steps. A shutdown entry has no status to return,
    // so a failure is only logged.
    orv_status_t rc = orv_rm_client_deregister_registration_proc(ORV_MGR_KIND_RM, orv_rpc_opset_rm_registration);
    if (rc != ORV_OK)
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "rm_client: could not deregister rm RPC registration proc: ~E\n", rc);
}

void bindcache_shutdown_auto(void *) { orv_rm_client_bindcache_shutdown(); }

void native_sys_forget(void *) { orv_rm_rpc_native_sys = nullptr; }

void freelist_destroy_auto(void *)
{
    // The test and the reset let this run with no freelist present, and make
    // orv_rm_configdb_keypair_list_elem_get answer ORV_E_NOMEM afterwards instead of using a
    // destroyed list.
    if (orv_rm_client_configdb_list_freelist != nullptr)
        orv_freelist_destroy(orv_rm_client_configdb_list_freelist);
    orv_rm_client_configdb_list_freelist = nullptr;
}

orv_status_t start_bindcache(orv_shutdown_list_t *sl)
{
    // The platform must have been set with orv_rm_client_set_bindcache_platform beforehand;
    // without it the whole client start fails here.
    if (platform_ops == nullptr)
        return ORV_RM_BINDCACHE_E_INTERNAL;
    client_ops = *platform_ops;
    if (client_ops.get_mgr_addrs == nullptr)
        client_ops.get_mgr_addrs = orv_rm_client_bindcache_fetch_mgr_addrs;
    /* One subsystem for the cache's binds and every registration on them:
     * the platform's, which outlives the client. */
    orv_status_t rc = orv_shutdown_proc(sl, nullptr, native_sys_forget, nullptr);
    if (rc != ORV_OK)
        return rc;
    // Set only once its clearing entry is on the list, so a start that fails further on cannot
    // leave the pointer behind.
    orv_rm_rpc_native_sys = client_ops.rpc_sys;
    if ((rc = orv_rm_client_bindcache_init(&client_ops)) != ORV_OK)
        return rc;
    return orv_shutdown_proc(sl, nullptr, bindcache_shutdown_auto, nullptr);
}

orv_status_t real_init_steps(orv_shutdown_list_t *sl)
{
    orv_status_t rc;
    // Each step receives sl for its own undo entries. The chain stops at the first failure and
    // this function cleans up nothing itself: orv_rm_client_real_init runs the list for whatever
    // had been started.
    if ((rc = orv_gen_cli_init_on_shutdown_list(sl)) != ORV_OK || (rc = orv_net_init_on_shutdown_list(sl)) != ORV_OK ||
        (rc = orv_fs_common_init_on_shutdown_list(sl)) != ORV_OK ||
        (rc = orv_rm_common_init_on_shutdown_list(sl)) != ORV_OK ||
        (rc = orv_debug_data_init_on_shutdown_list(sl)) != ORV_OK || (rc = orv_rm_client_api_init(sl)) != ORV_OK ||
        (rc = orv_rpc_init_on_shutdown_list(sl)) != ORV_OK)
        return rc;
    if ((rc = start_bindcache(sl)) != ORV_OK)
        return rc;
    if ((rc = orv_rm_client_set_registration_proc(ORV_MGR_KIND_RM, orv_rpc_opset_rm_registration)) != ORV_OK)
        return rc;
    if ((rc = orv_shutdown_proc(sl, nullptr, deregister_rm_proc, nullptr)) != ORV_OK)
        return rc;
    if ((rc = orv_rm_client_sys_register_opsets(sl)) != ORV_OK)
        return rc;
    orv_gen_cli_t *gc = &orv_rm_gen_cli;
    if ((rc = orv_gen_cli_instantiate(gc, "rm_client", ORV_MGR_KIND_RM, "rm_client", 21, ORV_RM_CALL_INDEXES,
                                      ORV_RM_CALL_VERSIONS, sl)) != ORV_OK)
        return rc;
    // Half a second (500,000,000 ns) between fixed-delay retries, and below it ten minutes as the
    // default call timeout. These fields are filled after the instance is created and before
    // orv_gen_cli_activate at the end.
    gc->fixed_delay = orv_timespec_t{0, 500000000};
    gc->default_rpc_timeout = orv_timespec_t{600, 0};
    gc->check_mgr_type = 0;
    gc->interruptible_default = 0;
    gc->try_limit = 2;
    gc->delay_retry_limit = 14;
    gc->fixed_delay_retry_limit = 14;
    gc->rpc_error_handler_proc = orv_rm_client_special_rpc_error_handler_proc;
    // Array index n - 1 holds slot n: rm_slots[0] is slot 1 with 15825, and rm_slots[21] is slot
    // 22 with ORV_RMM_E_CHUNK_RESTART. Inserting an entry shifts the meaning of all those after
    // it.
    memcpy(gc->slots, rm_slots, sizeof(rm_slots));
    gc->fault_points[0] = "/fi/rm/client/bindcache/get";
    gc->fault_points[1] = "/fi/rm/client/rpc_any";
    orv_rm_client_add_profiles();
    orv_rm_client_chunk_add_profiles();
    // Comes last, when the limits, slots, error handler and profiles are all in place.
    return orv_gen_cli_activate(gc);
}

orv_status_t layer_real_init(void) { return orv_rm_client_real_init(); }
void layer_real_shutdown(void) { orv_rm_client_real_shutdown(); }

// Users start and stop the client through this layer; the real start and stop are its callbacks.
orv_layer_t orv_rm_client_layer = ORV_LAYER_INITIALIZER("orv_rm_client_init", "orv_rm_client_shutdown",
                                                        layer_real_init, layer_real_shutdown,
                                                        orv_rm_client_shutdown_auto);

} // namespace

/* ---- start and stop -------------------------------------------------------- */

void orv_rm_client_set_bindcache_platform(const orv_rm_bindcache_ops_t *ops) { platform_ops = ops; }

orv_status_t orv_rm_client_real_init(void)
{
    memset(&orv_rm_gen_cli, 0, sizeof(orv_rm_gen_cli));
    orv_status_t rc = orv_sec_set_binary_type(ORV_SEC_BINARY_GENERIC_CLIENT);
    if (rc != ORV_OK)
        return rc;
    if ((rc = orv_shutdown_list_create(0, &orv_rm_client_shutdown_list)) != ORV_OK)
        return rc;
    rc = real_init_steps(orv_rm_client_shutdown_list);
    if (rc != ORV_OK) {
        // Detached first, so a later orv_rm_client_real_shutdown finds null and does not run the
        // same list twice.
        orv_shutdown_list_t *sl = orv_rm_client_shutdown_list;
        orv_rm_client_shutdown_list = nullptr;
        orv_shutdown_list_run(sl, 0);
        return rc;
    }
    orv_rm_client_is_initted = 1;
    return ORV_OK;
}

void orv_rm_client_real_shutdown(void)
{
    // Cleared before the list runs, so orv_rm_client_status_is_delay_retry stops consulting the
    // instance while it is being torn down.
    orv_rm_client_is_initted = 0;
    orv_shutdown_list_t *sl = orv_rm_client_shutdown_list;
    orv_rm_client_shutdown_list = nullptr;
    if (sl != nullptr)
        orv_shutdown_list_run(sl, 0);
}

orv_status_t orv_rm_client_init(void) { return orv_layer_init(&orv_rm_client_layer); }
void orv_rm_client_shutdown(void) { orv_layer_shutdown(&orv_rm_client_layer); }
void orv_rm_client_shutdown_auto(void *) { orv_rm_client_shutdown(); }
orv_bool_t orv_rm_client_check_initted(void) { return orv_layer_check_initted(&orv_rm_client_layer); }
orv_status_t orv_rm_client_init_on_shutdown_list(orv_shutdown_list_t *sl)
{
    return orv_layer_init_on_shutdown_list(&orv_rm_client_layer, sl);
}

/* ---- calls ------------------------------------------------------------------- */

void orv_rm_client_special_rpc_error_handler_proc(orv_gen_cli_op_t *op, orv_gen_cli_t *, orv_status_t status)
{
    // Other failures leave the cached binding alone. For example, 11227 makes the cache forget
    // this manager for the operation's realm, while 12005 changes nothing.
    if (!not_president_status(status))
        return;
    orv_rm_client_bindcache_rm_is_not_president(reinterpret_cast<const orv_uint8_t *>(op->realm_name_p),
                                                op->binding.mgr_id);
}

// Reads the instance directly: 600 seconds once the client has started, zero before the first
// start.
void orv_rm_client_get_default_rpc_timeout(orv_timespec_t *out) { *out = orv_rm_gen_cli.default_rpc_timeout; }

orv_bool_t orv_rm_client_status_is_delay_retry(orv_status_t status)
{
    // These statuses are answered without the instance, so they count as delay-and-retry even when
    // the client is stopped.
    switch (status) {
    case 12008: case 12016: case 12022: case 12023: case 12026: case 12029:
        return ORV_TRUE;
    default: {
        /* The instance's own classes exist only while the client runs. */
        if (!orv_rm_client_is_initted)
            return ORV_FALSE;
        // The call needs somewhere to write this flag; its value is not used here.
        orv_uint32_t deprecate = 0;
        return orv_gen_cli_is_delay_and_retry_error(&orv_rm_gen_cli, nullptr, status, &deprecate);
    }
    }
}

/* ---- configuration key-pair lists ------------------------------------------ */

orv_status_t orv_rm_client_api_init(orv_shutdown_list_t *sl)
{
    // Elements are chained through their own next field, hence the offset. Any creation failure is
    // reported as ORV_E_NOMEM.
    if (orv_freelist_create(2, sizeof(orv_rm_configdb_list_t), 256, 64, ORV_MEM_POOL_ID__ORV_DEBUG, nullptr, nullptr,
                            nullptr, offsetof(orv_rm_configdb_list_t, next),
                            &orv_rm_client_configdb_list_freelist) != ORV_OK)
        return ORV_E_NOMEM;
    orv_status_t rc = orv_shutdown_proc(sl, nullptr, freelist_destroy_auto, nullptr);
    if (rc != ORV_OK) {
        // The undo entry was not accepted, so nothing else would destroy the freelist.
        freelist_destroy_auto(nullptr);
        return rc;
    }
    _orv_debug_data_freelist_stats_register_name_warn("rm_client", ORV_FILE_LINE, orv_rm_client_configdb_list_freelist,
                                                      "&orv_rm_client_configdb_list_freelist", sl);
    return ORV_OK;
}

// Works only while the freelist exists; before the client's start it returns ORV_E_NOMEM with a
// null element. Only next is set here, so the caller fills in the rest.
orv_status_t orv_rm_configdb_keypair_list_elem_get(orv_rm_configdb_list_t **elem)
{
    *elem = orv_rm_client_configdb_list_freelist != nullptr
                ? static_cast<orv_rm_configdb_list_t *>(orv_freelist_get(orv_rm_client_configdb_list_freelist))
                : nullptr;
    if (*elem == nullptr)
        return ORV_E_NOMEM;
    (*elem)->next = nullptr;
    return ORV_OK;
}

// The element must come from orv_rm_configdb_keypair_list_elem_get and go back while the freelist
// still exists.
void orv_rm_configdb_keypair_list_elem_free(orv_rm_configdb_list_t *elem)
{
    orv_freelist_put(orv_rm_client_configdb_list_freelist, elem);
}

void orv_rm_configdb_keypair_list_free(orv_rm_configdb_list_t *list)
{
    while (list != nullptr) {
        // Read before the element is given back, since it then belongs to the freelist. An empty
        // list is fine.
        orv_rm_configdb_list_t *next = list->next;
        orv_rm_configdb_keypair_list_elem_free(list);
        list = next;
    }
}

orv_status_t orv_rm_configdb_keypair_list_get(orv_int32_t count, orv_rm_configdb_list_t **list)
{
    *list = nullptr;
    // Zero and negative counts are refused, with the list already set to null.
    if (count < 1)
        return ORV_RM_CLIENT_E_BAD_COUNT;
    for (orv_int32_t i = 0; i < count; i++) {
        orv_rm_configdb_list_t *e;
        orv_status_t rc = orv_rm_configdb_keypair_list_elem_get(&e);
        if (rc != ORV_OK) {
            // All or nothing: if a request for five fails on the fourth, the three already chained
            // go back and the caller gets null.
            orv_rm_configdb_keypair_list_free(*list);
            *list = nullptr;
            return rc;
        }
        // Each new element goes in front, so the last one taken becomes the head.
        e->next = *list;
        *list = e;
    }
    return ORV_OK;
}

orv_status_t orv_rm_client_get_key(const void *record, orv_uint8_t *key_out, orv_uint32_t *kind_out)
{
    orv_uint32_t id;
    // Copied bytewise, so the record needs no alignment, only four readable bytes. An id of 7
    // gives kind 4; 0 and 0xffffffff give kind 2.
    memcpy(&id, record, sizeof(id));
    memset(key_out, 0, ORV_RM_KEY_LEN);
    *kind_out = id != 0 && id != 0xffffffffu ? 4 : 2;
    return ORV_OK;
}

orv_bool_t orv_rm_configdb_value_a_is_zero(const orv_uint8_t *value)
{
    // Checks all 128 bytes rather than stopping at a terminator, so the buffer must be full
    // length.
    for (orv_uint32_t i = 0; i < ORV_RM_CONFIGDB_VALUE_LEN; i++)
        if (value[i] != 0)
            return ORV_FALSE;
    return ORV_TRUE;
}

orv_bool_t orv_rm_configdb_value_a_is_01str(const orv_uint8_t *value)
{
    // An empty value passes as well as "0" and "1". Every later byte must be zero: "10" fails at
    // index 1, and so does a "1" with leftover bytes after its terminator.
    if (value[0] != 0 && value[0] != '0' && value[0] != '1')
        return ORV_FALSE;
    for (orv_uint32_t i = 1; i < ORV_RM_CONFIGDB_VALUE_LEN; i++)
        if (value[i] != 0)
            return ORV_FALSE;
    return ORV_TRUE;
}

/* ---- kernel hooks -------------------------------------------------------------- */

orv_status_t orv_kernel_rm_client_init(void)
{
    // Loading installs only this handler for slot 2; the client itself starts through its layer.
    // The shutdown hook clears the same slot.
    orv_getopt_auto_set_opt_handler(2, orv_getopt_bindcache_apply_auto);
    return ORV_OK;
}
void orv_kernel_rm_client_shutdown(void) { orv_getopt_auto_set_opt_handler(2, nullptr); }
// Nothing to do at load, because real_init_steps brings up the common part with the client.
orv_status_t orv_kernel_rm_common_init(void) { return ORV_OK; }
void orv_kernel_rm_common_shutdown(void) {}
