/*
 * The manager controller's configuration (see the header): the key list,
 * the parse of a configdb_get reply, the boot's preload, and the reloads
 * of the controller unit and of all units.
 */
#include "mgr/common/orv_mgr_mc_config.h"

#include <string.h>

#include "common/orv_assert.h"
#include "common/orv_common.h"
#include "common/orv_convert.h"
#include "common/orv_freelist.h"
#include "common/orv_layer.h"
#include "common/orv_log.h"
#include "common/orv_shutdown.h"
#include "common/orv_thread.h"
#include "common/orv_time.h"
#include "common/orv_trace.h"
#include "debug/orv_debug_data.h"
#include "gen_cache/orv_gen_cache_plru.h"
#include "id/orv_id_api.h"
#include "mgr/common/orv_mgr_fe_run.h"
#include "mgr/common/orv_mgr_lock.h"
#include "mgr/common/orv_mgr_mc.h"
#include "mgr/common/orv_mgr_sec_perm.h"
#include "mgr/common/orv_mgr_trace.h"
#include "mgr/common/orv_mgr_unit_module.h"
#include "mgr/common/orv_mgr_unit_op.h"
#include "rm/client/user/orv_rm_client_calls_user_all.h"
#include "rm/common/orv_rm_mem_all.h"
#include "rpc/api/orv_rpc_api.h"

// The three panic switches are rewritten by orv_mgr_mc_config_parse from each reply it accepts. A
// reply that lacks one of these keys turns that switch off.
orv_bool_t orv_mgr_mc_panic_on_hb_fail;
orv_bool_t orv_mgr_mc_panic_on_hb_grace_fail;
orv_bool_t orv_mgr_mc_panic_on_hb_denied;
orv_mgr_mc_ro_stats_t orv_mgr_mc_ro_stats;

// One manager already visited by a reload across units. The elements come from the seen-manager
// freelist, which reuses the next field as its own link while an element is free.
typedef struct orv_mgr_seen_mgr_s {
    orv_mgr_id_t mgr_id;
    struct orv_mgr_seen_mgr_s *next;
} orv_mgr_seen_mgr_t;
static_assert(sizeof(orv_mgr_seen_mgr_t) == 16);

namespace {

constexpr orv_uint32_t STALE_TIME_DEFAULT_SECS = 600;
// Seconds allowed for one fetch, turned into an absolute deadline in configdb_get_rm.
constexpr orv_int64_t CONFIGDB_GET_SECS = 30;
const orv_timespec_t PRELOAD_RETRY = {10, 0};

// The controller's own keys. A key added here also needs a branch in orv_mgr_mc_config_parse, or
// its value is fetched and then ignored.
const char *const controller_keys[] = {
    "cifs.enabled",
    "cifs.domain",
    "mgr-recovery-rec-stale-time",
    "mgr-mc-panic-on-hb-fail",
    "mgr-mc-panic-on-hb-grace-fail",
    "mgr-mc-panic-on-hb-denied",
    "mgr.prego_tracing",
    "mgr.prego_set",
    "mgr-gen-cache-mem-limit-enforce",
    "DP-restrict-network-port",
    "DP-restrict-network-port-log",
};
// The 2 stands for the permission keys that key_list_build puts in front of these 11, so the
// shared constant has to be 13. Adding a key means raising the constant as well.
static_assert(2 + sizeof(controller_keys) / sizeof(controller_keys[0]) == ORV_MGR_MC_CONFIG_KEY_COUNT);

/* Load lock: requested and parsed serials, the CIFS values. */
orv_mutex_t orv_mgr_mc_last_configdb_load_lock;
// Lock order: the parse takes the load lock while it holds the value lock, so code holding the
// load lock must not ask for the value lock. Requested moves when a reload is asked for, parsed
// when a reply is accepted.
orv_uint64_t last_reload_requested;
orv_uint64_t last_parsed;
orv_int32_t cifs_enabled;
char cifs_domain[ORV_MGR_MC_CIFS_DOMAIN_SIZE];
// Set once orv_id_cifs_config_changed has succeeded. Until then the parse hands over the CIFS
// values even when they did not change. The parse reads and sets it under the value lock.
orv_bool_t cifs_applied;

/* Value lock: what the last parse applied. */
orv_mutex_t orv_mgr_mc_last_configdb_val_lock;
orv_uint64_t last_loaded;
orv_timespec_t config_stale_time;
// The directory last handed to orv_trace_prego, kept even when that call failed. Whether tracing
// really runs is told by prego_tracing_enabled in the statistics.
char prego_dir[ORV_MGR_MC_PREGO_DIR_SIZE];
orv_uint32_t prego_set;
orv_bool_t port_restrict;
orv_bool_t port_restrict_log;

/* Update lock: the reload across units. */
orv_mutex_t orv_mgr_mc_configdb_last_update_serial_lock;
// last_update is the serial of the last reload started, or one put there by
// orv_mgr_mc_last_update_serial_set. last_completed follows it only when a reload succeeds, so the
// two differ after a failure.
orv_uint64_t last_update;
orv_uint64_t last_completed;
orv_bool_t reload_completed;
// Lets one reload across units run at a time: set when it starts and cleared in
// reload_all_complete, whatever its status.
orv_bool_t reload_in_progress;
orv_timespec_t last_reload_time;

// Guards the statistics that debug data reads. The parse takes it inside the value lock and for a
// few assignments only.
orv_mutex_t orv_mgr_mc_ro_stats_mutex;

orv_freelist_t *orv_mgr_mc_seen_mgr_freelist;

/* The module. */
orv_shutdown_list_t *config_list;
// One list shared by the preload and the unit reloads. It exists from the module's start to its
// shutdown and is null outside that time, so a fetch needs the module started.
orv_rm_configdb_list_t *key_list;

/* ---- values ------------------------------------------------------------------- */

bool key_is(const orv_rm_configdb_list_t *e, const char *name)
{
    // The compare stops at the size of the key field, so a key that fills the field without a NUL
    // is still read within bounds.
    return strncmp(reinterpret_cast<const char *>(e->entry.key), name, sizeof(e->entry.key)) == 0;
}
orv_uint32_t value_u32(const orv_rm_configdb_list_t *e)
{
    orv_uint32_t v;
    // Copied bytewise because the value is a byte array with no promised alignment. The bytes are
    // taken in host order.
    memcpy(&v, e->entry.data.value, sizeof(v));
    return v;
}
/* The text of a value: at most its 128 bytes, NUL-ended in out. */
void value_text(const orv_rm_configdb_list_t *e, char *out, size_t out_size)
{
    const char *text = reinterpret_cast<const char *>(e->entry.data.value);
    size_t n = strnlen(text, sizeof(e->entry.data.value));
    // Longer text is cut to leave room for the NUL: with an out of 16 bytes, a text of 20 keeps
    // its first 15.
    if (n >= out_size)
        n = out_size - 1;
    memcpy(out, text, n);
    out[n] = '\0';
}

void panic_switch(orv_bool_t *sw, orv_bool_t value, const char *fmt)
{
    // Nothing is logged unless the value changes, so repeated reloads with the same setting stay
    // quiet. fmt must hold exactly one %s.
    if (*sw == value)
        return;
    *sw = value;
    orv_log(ORV_LOG_INFO, ORV_LOG_NONE, fmt, value ? "enabled" : "disabled");
}

// The module name given to orv_trace_prego for a controller type. An empty name makes the parse
// drop the configured directory, so tracing is off for the other types.
const char *prego_module_name(orv_uint16_t type)
{
    switch (type) {
    case 1:
        return "orv_mgr_dp";
    case 3:
        return "orv_dhcp";
    case 7:
    case 9:
        return "mcproxy";
    case 10:
        return "orv_mgr_rm";
    default:
        return "";
    }
}

orv_uint16_t controller_type_of(orv_mgr_unit_t *mc)
{
    // Without a unit, or with a unit that has no controller record, the process-wide controller
    // type decides.
    orv_mgr_mc_t *rec = mc != nullptr ? orv_mgr_mc_of(mc) : nullptr;
    return rec != nullptr ? rec->f.type : (orv_uint16_t)orv_mgr_controller_type;
}

/* ---- the seen-manager list ------------------------------------------------------ */

/* 0 added, 1 already there, 5 no element. */
orv_status_t seen_add(orv_mgr_seen_mgr_t **list, orv_mgr_id_t id, bool *present)
{
    *present = false;
    for (orv_mgr_seen_mgr_t *s = *list; s != nullptr; s = s->next)
        if (s->mgr_id == id) {
            *present = true;
            return ORV_OK;
        }
    // The new element goes to the head of the list. On failure the list is left as it was, and
    // next_unit records the status and passes over that unit.
    auto *s = static_cast<orv_mgr_seen_mgr_t *>(orv_freelist_get(orv_mgr_mc_seen_mgr_freelist));
    if (s == nullptr)
        return ORV_E_NOMEM;
    s->mgr_id = id;
    s->next = *list;
    *list = s;
    return ORV_OK;
}
bool seen_has(const orv_mgr_seen_mgr_t *list, orv_mgr_id_t id)
{
    for (; list != nullptr; list = list->next)
        if (list->mgr_id == id)
            return true;
    return false;
}
void seen_free(orv_mgr_seen_mgr_t **list)
{
    while (*list != nullptr) {
        // The next pointer has to be read before the put, because the freelist links free elements
        // through that same field.
        orv_mgr_seen_mgr_t *s = *list;
        *list = s->next;
        orv_freelist_put(orv_mgr_mc_seen_mgr_freelist, s);
    }
}

/* ---- the realm-manager call ------------------------------------------------------ */

orv_status_t configdb_get_rm(orv_mgr_unit_t *unit, const orv_rm_configdb_list_t *keys, void *d1, void *d2,
                             orv_mgr_mc_configdb_done_t done, orv_rm_configdb_get_res_t *res)
{
    // The deadline is an absolute time: a call made at second 1000 gives up at 1030. With a null
    // done the call is made without a completion routine, as the preload does; otherwise it may
    // answer 55 and finish through done.
    orv_timespec_t deadline;
    orv_sys_gettime(&deadline);
    deadline.ts_sec += CONFIGDB_GET_SECS;
    orv_rm_configdb_get_args_t args = {};
    // The argument structure wants a writable pointer, although the list is shared and meant to
    // stay unchanged during calls.
    args.entry_list = const_cast<orv_rm_configdb_list_t *>(keys);
    return _orv_rm_configdb_get(ORV_FILE_LINE, 0, 0, 0, nullptr, unit != nullptr ? unit->creds : nullptr, 0,
                                &deadline, &args, d1, d2, done, res);
}

/* ---- module --------------------------------------------------------------------- */

void key_list_free(void *)
{
    orv_rm_configdb_keypair_list_free(key_list);
    key_list = nullptr;
}

// Joins the permission keys and the controller's own keys into one list, so that a single fetch
// brings both and a single free in key_list_free releases both.
orv_status_t key_list_build(orv_shutdown_list_t *sl)
{
    orv_rm_configdb_list_t *perm = nullptr;
    orv_status_t st = orv_mgr_sec_perm_config_keys_get(&perm);
    if (st != ORV_OK)
        return st;
    orv_rm_configdb_list_t *own = nullptr;
    const orv_int32_t n = (orv_int32_t)(sizeof(controller_keys) / sizeof(controller_keys[0]));
    if ((st = orv_rm_configdb_keypair_list_get(n, &own)) != ORV_OK) {
        // Until the lists are joined, the permission list belongs to this function and has to be
        // freed here.
        orv_rm_configdb_keypair_list_free(perm);
        return st;
    }
    orv_rm_configdb_list_t *e = own;
    for (const char *name : controller_keys) {
        // The whole field is cleared first because the copy below leaves out the terminating NUL;
        // the zeros also end the name for key_is.
        memset(e->entry.key, 0, sizeof(e->entry.key));
        memcpy(e->entry.key, name, strlen(name));
        e = e->next;
    }
    // The walk starts at perm itself, so it relies on the permission list holding at least one
    // element.
    orv_rm_configdb_list_t *tail = perm;
    while (tail->next != nullptr)
        tail = tail->next;
    tail->next = own;
    key_list = perm;
    return orv_shutdown_proc(sl, nullptr, key_list_free, nullptr);
}

// Forgets the serials of an earlier start, so that the first nonzero serial is fetched and parsed
// again. It takes the load lock, which orv_mgr_mc_config_state_init creates, so that function has
// to run before the module starts.
orv_status_t config_start(orv_shutdown_list_t *sl)
{
    orv_mutex_lock(&orv_mgr_mc_last_configdb_load_lock);
    last_reload_requested = last_parsed = 0;
    orv_mutex_unlock(&orv_mgr_mc_last_configdb_load_lock);
    // Set without the update lock, because that mutex is only created a few lines below.
    last_update = last_completed = 0;
    reload_completed = reload_in_progress = ORV_FALSE;
    orv_sys_gettime(&last_reload_time);
    orv_status_t st;
    if ((st = orv_mgr_unit_init_on_shutdown_list(nullptr, sl)) != ORV_OK ||
        (st = orv_mutex_init_on_shutdown_list(&orv_mgr_mc_configdb_last_update_serial_lock, sl)) != ORV_OK)
        return st;
    return key_list_build(sl);
}

orv_status_t config_real_init(void)
{
    orv_status_t st = orv_shutdown_list_create(0, &config_list);
    if (st != ORV_OK)
        return st;
    if ((st = config_start(config_list)) != ORV_OK) {
        orv_shutdown_list_t *sl = config_list;
        // The pointer is cleared before the list runs, so a failed start leaves no list behind for
        // a later shutdown, while the steps that did succeed are undone.
        config_list = nullptr;
        orv_shutdown_list_run(sl, 0);
    }
    return st;
}

void config_real_shutdown(void)
{
    orv_shutdown_list_t *sl = config_list;
    config_list = nullptr;
    orv_shutdown_list_run(sl, 0);
}

void config_shutdown_auto(void *) { orv_mgr_mc_config_shutdown(); }

orv_layer_t config_layer = ORV_LAYER_INITIALIZER("orv_mgr_mc_config_init", "orv_mgr_mc_config_shutdown",
                                                 config_real_init, config_real_shutdown, config_shutdown_auto);

void ro_stats_marshall(void *in, void *out)
{
    orv_mgr_mc_ro_stats_t_marshall(static_cast<const orv_mgr_mc_ro_stats_t *>(in), static_cast<orv_otw_t *>(out));
}

} // namespace

// Creates the locks and defaults that must outlive single starts of the module: config_start uses
// the load lock, and the readers use the value lock and the stale time.
orv_status_t orv_mgr_mc_config_state_init(orv_shutdown_list_t *sl)
{
    orv_status_t st;
    if ((st = orv_mutex_init_on_shutdown_list(&orv_mgr_mc_last_configdb_load_lock, sl)) != ORV_OK ||
        (st = orv_mutex_init_on_shutdown_list(&orv_mgr_mc_last_configdb_val_lock, sl)) != ORV_OK ||
        (st = orv_mutex_init_on_shutdown_list(&orv_mgr_mc_ro_stats_mutex, sl)) != ORV_OK)
        return st;
    last_reload_requested = last_parsed = last_loaded = 0;
    cifs_applied = ORV_FALSE;
    config_stale_time = orv_timespec_t{STALE_TIME_DEFAULT_SECS, 0};
    memset(&orv_mgr_mc_ro_stats, 0, sizeof(orv_mgr_mc_ro_stats));
    // The mutexes come first because this registration names the statistics mutex as the lock for
    // reading. No set routine is given, only one to marshall the data out.
    orv_debug_data_marshalling_proc_t get, set;
    get.void_proc = ro_stats_marshall;
    set.void_proc = nullptr;
    _orv_debug_data_fixed_register_warn("mgr", ORV_FILE_LINE, "mgr_mc_ro_stats", &orv_mgr_mc_ro_stats,
                                        sizeof(orv_mgr_mc_ro_stats), sizeof(orv_mgr_mc_ro_stats),
                                        &orv_mgr_mc_ro_stats_mutex, ORV_DEBUG_DATA_LOCK_MUTEX, ORV_FALSE, get, set,
                                        nullptr, sl);
    return ORV_OK;
}

// Calls are counted by the layer, so each successful one needs a matching
// orv_mgr_mc_config_shutdown, as in read_value.
orv_status_t orv_mgr_mc_config_init(void) { return orv_layer_init(&config_layer); }

orv_status_t orv_mgr_mc_config_init_on_shutdown_list(orv_shutdown_list_t *sl)
{
    orv_status_t st = orv_mgr_mc_config_init();
    if (st != ORV_OK)
        return st;
    return orv_shutdown_proc(sl, nullptr, config_shutdown_auto, nullptr);
}

void orv_mgr_mc_config_shutdown(void) { orv_layer_shutdown(&config_layer); }

orv_bool_t orv_mgr_mc_config_is_initted(void)
{
    orv_sys_mutex_lock(&config_layer.module_lock);
    // The answer describes the moment the lock was held; the module may start or stop right after
    // it is released.
    orv_bool_t on = config_layer.module_refcount != 0;
    orv_sys_mutex_unlock(&config_layer.module_lock);
    return on;
}

const orv_rm_configdb_list_t *orv_mgr_mc_config_keys(void) { return key_list; }

orv_status_t orv_mgr_mc_seen_init(orv_shutdown_list_t *sl)
{
    // The offset of next tells the freelist where to keep its link inside a free element. Whatever
    // the create call returns on failure, the caller sees the no-memory status.
    if (orv_freelist_create(0, sizeof(orv_mgr_seen_mgr_t), 32, 6, ORV_MEM_POOL_ID__ORV_MAIN, nullptr, nullptr,
                            nullptr, offsetof(orv_mgr_seen_mgr_t, next), &orv_mgr_mc_seen_mgr_freelist) != ORV_OK)
        return ORV_E_NOMEM;
    orv_status_t st = orv_shutdown_freelist(sl, nullptr, &orv_mgr_mc_seen_mgr_freelist);
    if (st != ORV_OK)
        return st;
    _orv_debug_data_freelist_stats_register_name_warn("mc", ORV_FILE_LINE, orv_mgr_mc_seen_mgr_freelist,
                                                      "orv_mgr_mc_seen_mgr_freelist", sl);
    return ORV_OK;
}

// The preload and reload_worker fetch through this pointer, so another routine can be put in
// place. Such a routine may answer 55 only when done is not null, and must then call done with the
// reply and d1.
orv_status_t (*orv_mgr_mc_configdb_get_proc)(orv_mgr_unit_t *unit, const orv_rm_configdb_list_t *keys, void *d1,
                                             void *d2, orv_mgr_mc_configdb_done_t done,
                                             orv_rm_configdb_get_res_t *res) = configdb_get_rm;

/* ---- parse ---------------------------------------------------------------------- */

orv_status_t orv_mgr_mc_config_parse(orv_mgr_unit_t *mc, const orv_rm_configdb_get_res_t *res)
{
    const orv_uint32_t enforce_before = orv_gen_cache_mem_limit_enforcement;
    const orv_rm_configdb_list_t *entries = res->entry_list;
    const orv_rm_db_serial_t serial_rec = res->configdb_serial;
    const orv_uint64_t serial = orv_mgr_mc_serial(serial_rec.hi, serial_rec.lo);
    // The permission keys have their own parser, which gets the serial too. It is called before
    // the check below, so it also sees replies that this function then skips.
    orv_mgr_sec_perm_config_parse(entries, serial_rec.hi, serial_rec.lo);

    char old_domain[ORV_MGR_MC_CIFS_DOMAIN_SIZE];
    orv_mutex_lock(&orv_mgr_mc_last_configdb_load_lock);
    // With last_parsed at 7, a reply of serial 7 or 6 changes nothing here and counts as success;
    // serial 8 goes on. After a fresh start last_parsed is 0, so a reply with serial 0 is not
    // applied either.
    if (serial <= last_parsed) {
        orv_mutex_unlock(&orv_mgr_mc_last_configdb_load_lock);
        return ORV_OK;
    }
    last_parsed = serial;
    // The old domain is saved here because the loop overwrites cifs_domain in place and needs
    // something to compare with.
    memcpy(old_domain, cifs_domain, sizeof(old_domain));
    orv_mutex_unlock(&orv_mgr_mc_last_configdb_load_lock);

    orv_status_t result = ORV_OK;
    bool cifs_failed = false, cifs_changed = false;
    bool hb_fail = false, hb_grace = false, hb_denied = false, restrict_port = false, restrict_log = false;
    char new_prego_dir[ORV_MGR_MC_PREGO_DIR_SIZE] = "";
    orv_uint32_t new_prego_set = 0;
    orv_uint32_t enforce = enforce_before;

    // Held until the new serial is stored, so a reader sees the values and last_loaded from before
    // or after a parse, never a mixture.
    orv_mutex_lock(&orv_mgr_mc_last_configdb_val_lock);
    // Back to the default first: a reply without the key, or with an invalid value, must not leave
    // the time of an older configuration in force.
    config_stale_time = orv_timespec_t{STALE_TIME_DEFAULT_SECS, 0};
    for (const orv_rm_configdb_list_t *e = entries; e != nullptr; e = e->next) {
        if (key_is(e, "cifs.enabled")) {
            char text[ORV_RM_CONFIGDB_VALUE_LEN + 1];
            value_text(e, text, sizeof(text));
            orv_int32_t v = 0;
            orv_status_t st = orv_strtoint32(text, nullptr, 10, -1, &v);
            orv_mutex_lock(&orv_mgr_mc_last_configdb_load_lock);
            // A text that is not a number leaves cifs_enabled alone, and cifs_failed keeps the
            // CIFS values of this reply from being handed on. The other keys are still applied.
            if (st != ORV_OK) {
                cifs_failed = true;
                if (result == ORV_OK)
                    result = st;
            } else if (v != cifs_enabled) {
                cifs_enabled = v;
                cifs_changed = true;
            }
            orv_mutex_unlock(&orv_mgr_mc_last_configdb_load_lock);
        } else if (key_is(e, "cifs.domain")) {
            orv_mutex_lock(&orv_mgr_mc_last_configdb_load_lock);
            // Cleared first so that no bytes of a longer old name stay behind the new one when the
            // buffer is copied.
            memset(cifs_domain, 0, sizeof(cifs_domain));
            value_text(e, cifs_domain, sizeof(cifs_domain));
            if (strcmp(cifs_domain, old_domain) != 0)
                cifs_changed = true;
            orv_mutex_unlock(&orv_mgr_mc_last_configdb_load_lock);
        } else if (key_is(e, "mgr-recovery-rec-stale-time")) {
            orv_uint32_t secs, nsecs;
            memcpy(&secs, e->entry.data.value, 4);
            memcpy(&nsecs, e->entry.data.value + 4, 4);
            // The value is two 32-bit numbers, seconds and then nanoseconds. 900 and 0 give 900
            // seconds; 900 and 1000000000 are not a valid time, and the default of 600 stays.
            if (nsecs <= 999999999u)
                config_stale_time = orv_timespec_t{secs, nsecs};
        } else if (key_is(e, "mgr-mc-panic-on-hb-fail")) {
            hb_fail = value_u32(e) != 0;
        } else if (key_is(e, "mgr-mc-panic-on-hb-grace-fail")) {
            hb_grace = value_u32(e) != 0;
        } else if (key_is(e, "mgr-mc-panic-on-hb-denied")) {
            hb_denied = value_u32(e) != 0;
        } else if (key_is(e, "mgr.prego_tracing")) {
            value_text(e, new_prego_dir, sizeof(new_prego_dir));
        } else if (key_is(e, "mgr.prego_set")) {
            new_prego_set = value_u32(e);
        } else if (key_is(e, "mgr-gen-cache-mem-limit-enforce")) {
            enforce = value_u32(e);
        } else if (key_is(e, "DP-restrict-network-port")) {
            restrict_port = value_u32(e) != 0;
        } else if (key_is(e, "DP-restrict-network-port-log")) {
            restrict_log = value_u32(e) != 0;
        }
    }
    panic_switch(&orv_mgr_mc_panic_on_hb_fail, hb_fail, "mc: mc_panic_on_hb_fail is now %s\n");
    panic_switch(&orv_mgr_mc_panic_on_hb_grace_fail, hb_grace, "mc: mc_panic_on_hb_grace_fail is now %s\n");
    panic_switch(&orv_mgr_mc_panic_on_hb_denied, hb_denied, "mc: mc_panic_on_hb_denied is now %s\n");

    // Only controller type 1 passes CIFS settings on: when one changed, or when none has been
    // accepted yet, so the first parse does it even if the values equal the initial ones.
    if (!cifs_failed && orv_mgr_controller_type == 1 && (cifs_changed || !cifs_applied)) {
        orv_mutex_lock(&orv_mgr_mc_last_configdb_load_lock);
        orv_int32_t enabled = cifs_enabled;
        char domain[ORV_MGR_MC_CIFS_DOMAIN_SIZE];
        // Copied out so that the load lock is not held across the call below; the value lock still
        // is.
        memcpy(domain, cifs_domain, sizeof(domain));
        orv_mutex_unlock(&orv_mgr_mc_last_configdb_load_lock);
        result = orv_id_cifs_config_changed(&serial_rec, enabled, domain);
        if (result == ORV_OK)
            cifs_applied = ORV_TRUE;
    }

    const orv_uint16_t type = controller_type_of(mc);
    // The RPC server is told only when one of the two settings differs from the stored pair. Other
    // controller types neither call it nor change the stored pair.
    if (type == 1 && (restrict_port != (bool)port_restrict || restrict_log != (bool)port_restrict_log)) {
        port_restrict = restrict_port;
        port_restrict_log = restrict_log;
        orv_rpc_svr_restrict_network_port(port_restrict, port_restrict_log);
    }

    const char *module = prego_module_name(type);
    if (module[0] == '\0')
        new_prego_dir[0] = '\0';
    const bool active = orv_mgr_mc_ro_stats.prego_tracing_enabled != 0;
    // Tracing is set again when the directory or the set changed, or when the recorded state
    // disagrees with the directory. The latter repeats a failed attempt: the directory is stored
    // but enabled is 0, so the next accepted reply tries once more even with equal values.
    if ((active && prego_dir[0] == '\0') || (!active && prego_dir[0] != '\0') || new_prego_set != prego_set ||
        strcmp(new_prego_dir, prego_dir) != 0) {
        memcpy(prego_dir, new_prego_dir, sizeof(prego_dir));
        prego_set = new_prego_set;
        orv_status_t st = orv_trace_prego(prego_dir, module, prego_set);
        if (st != ORV_OK)
            orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "mgr cannot update prego tracing mode set ~u: ~E\n", prego_set, st);
        orv_mutex_lock(&orv_mgr_mc_ro_stats_mutex);
        // Enabled means that the call succeeded and a directory was given; a successful call with
        // an empty directory is tracing switched off.
        orv_mgr_mc_ro_stats.prego_tracing_enabled = (st == ORV_OK && prego_dir[0] != '\0') ? 1 : 0;
        orv_mgr_mc_ro_stats.prego_tracing_set = prego_set;
        orv_mutex_unlock(&orv_mgr_mc_ro_stats_mutex);
    }

    // Stored after the values, still under the value lock, so that
    // orv_mgr_mc_last_configdb_serial_get reports a serial whose values are in place.
    last_loaded = serial;
    orv_mutex_lock(&orv_mgr_mc_ro_stats_mutex);
    orv_mgr_mc_ro_stats.mc_configdb_serial_current = serial_rec;
    orv_mutex_unlock(&orv_mgr_mc_ro_stats_mutex);
    orv_mutex_unlock(&orv_mgr_mc_last_configdb_val_lock);
    // Called after the locks are released. Without the key in the reply, enforce still holds the
    // setting read on entry.
    orv_gen_cache_set_mem_limit_enforce(enforce);
    return result;
}

/* ---- preload -------------------------------------------------------------------- */

orv_status_t orv_mgr_mc_config_preload(orv_mgr_unit_t *mc)
{
    orv_status_t last = ORV_OK;
    for (;;) {
        // Checked at the head of each pass, so a shutdown during the fetch or the wait ends the
        // loop before another call is made.
        orv_mutex_lock(&orv_mgr_fe_run_lock);
        bool running = orv_mgr_fe_running_locked();
        orv_mutex_unlock(&orv_mgr_fe_run_lock);
        if (!running)
            return ORV_E_MGR_FE_SHUTDOWN;
        orv_rm_configdb_get_res_t res = {};
        orv_status_t st = orv_mgr_mc_configdb_get_proc(mc, key_list, nullptr, nullptr, nullptr, &res);
        if (st == ORV_OK) {
            // A parse failure does not hold up the boot: it is logged, and the call still returns
            // success with whatever could be applied.
            orv_status_t pst = orv_mgr_mc_config_parse(mc, &res);
            if (pst != ORV_OK)
                orv_log(ORV_LOG_WARNING, ORV_LOG_NONE,
                        "mc:config_preload: warning: orv_mgr_mc_config_parse configdb_serial=~lu got ~E (proceeding "
                        "anyway)\n",
                        orv_mgr_mc_serial(res.configdb_serial.hi, res.configdb_serial.lo), pst);
            orv_rm_configdb_get_res_free(&res);
            return ORV_OK;
        }
        // The reply is released after a failed call as well, since each pass starts with a new
        // one.
        orv_rm_configdb_get_res_free(&res);
        // Logged only when the status differs from that of the pass before, so a long outage with
        // one status gives one line.
        if (st != last)
            orv_log(ORV_LOG_DEBUG, ORV_LOG_NONE,
                    "mc:config_preload: RM rejects configdb_get (will retry), most recent status ~E\n", st);
        last = st;
        orv_mutex_lock(&orv_mgr_fe_run_lock);
        orv_mgr_fe_wait_locked(&PRELOAD_RETRY);
        orv_mutex_unlock(&orv_mgr_fe_run_lock);
    }
}

/* ---- the controller unit's own reload ------------------------------------------- */

namespace {

orv_rm_configdb_get_res_t *get_res_of(orv_mgr_mc_req_t *req)
{
    // The reply lives in raw bytes of the request, so that it outlasts this stack frame while a
    // call is in progress. The bytes must be large enough for it.
    static_assert(sizeof(orv_rm_configdb_get_res_t) <= sizeof(req->u.config_reload.get_res));
    return reinterpret_cast<orv_rm_configdb_get_res_t *>(req->u.config_reload.get_res);
}

void reload_resume(void *res, void *d1, void *d2);

/* States: 0 the controller's reconfiguration (none yet), 1 the fetch,
 * 2 its parse, 3 done. A call that goes on answers 55 and resumes here. */
orv_status_t reload_worker(orv_mgr_mc_req_t *req)
{
    orv_mgr_mc_req_reload_t &r = req->u.config_reload;
    orv_rm_configdb_get_res_t *res = get_res_of(req);
    for (;;) {
        switch (r.state) {
        case 0:
            r.state = 1;
            break;
        case 1: {
            // The state moves on before the call, because the completion may run on another thread
            // before the call returns and must find state 2.
            r.state = 2;
            memset(res, 0, sizeof(*res));
            // The completion routine is passed only when the requester gave one; otherwise the
            // fetch is synchronous and the worker runs through to state 3 in one go.
            orv_status_t st = orv_mgr_mc_configdb_get_proc(req->mgr_unit, key_list, req, nullptr,
                                                           r.unit_done != nullptr ? reload_resume : nullptr, res);
            // From here the completion owns the request and may already have released it, so
            // nothing in it may be touched.
            if (st == ORV_E_IN_PROGRESS)
                return st;
            r.call_status = st;
            break;
        }
        case 2: {
            orv_status_t st = r.call_status;
            if (st == ORV_OK)
                st = orv_mgr_mc_config_parse(req->mgr_unit, res);
            if (st != ORV_OK && r.status == ORV_OK)
                r.status = st;
            // Runs for a failed fetch too, which is why state 1 clears the reply before the call.
            orv_rm_configdb_get_res_free(res);
            r.state = 3;
            break;
        }
        case 3:
            return r.status;
        default:
            orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "mc: bad state %d in orv_mgr_mc_config_reload__worker() at ~F\n",
                    (int)r.state, ORV_FILE_LINE);
            orv_panic("mc: bad state in orv_mgr_mc_config_reload__worker()");
        }
    }
}

/* A reload that failed did not load its serial: a later request of the
 * same serial fetches it again (unless a newer one came meanwhile). */
void reload_unit_failed(orv_uint64_t serial, orv_uint64_t before, orv_status_t st)
{
    if (st == ORV_OK)
        return;
    orv_mutex_lock(&orv_mgr_mc_last_configdb_load_lock);
    // Example: 5 was requested, then 8, and 8 fails. The value goes back to 5, so 8 is taken
    // again. If 9 was requested in between, the value is 9 and stays.
    if (last_reload_requested == serial)
        last_reload_requested = before;
    orv_mutex_unlock(&orv_mgr_mc_last_configdb_load_lock);
}

void reload_unit_finish(orv_mgr_mc_req_t *req, orv_status_t st)
{
    // The fields are copied and the unit is read first, and the request is released last, so the
    // unit is still referenced by the request while unit_done ends its operation.
    orv_mgr_mc_req_reload_t r = req->u.config_reload;
    reload_unit_failed(orv_mgr_mc_serial(r.serial_high, r.serial_low), r.requested_before, st);
    orv_mgr_unit_t *unit = req->mgr_unit;
    r.unit_done(st, unit, r.args, r.res);
    orv_mgr_mc_request_release(&req);
}

void reload_resume(void *res, void *d1, void *)
{
    auto *req = static_cast<orv_mgr_mc_req_t *>(d1);
    // The status inside the reply stands in for the return value of the call; the worker then
    // continues in state 2 with the parse.
    req->u.config_reload.call_status = static_cast<orv_rm_configdb_get_res_t *>(res)->status;
    orv_status_t st = reload_worker(req);
    if (st != ORV_E_IN_PROGRESS)
        reload_unit_finish(req, st);
}

} // namespace

// Three outcomes: 0 at once when the serial was already requested, 55 when done will be called
// later, or a final status, in which case done is not called. A null serial_p counts as serial 0,
// which is never above the last request, so nothing is fetched.
orv_status_t orv_mgr_mc_config_reload_unit(orv_mgr_unit_t *unit, const void *serial_p, void *arg1, void *arg2,
                                           orv_mgr_configdb_reload_done_t done)
{
    const orv_rm_db_serial_t serial = serial_p != nullptr ? *static_cast<const orv_rm_db_serial_t *>(serial_p)
                                                          : orv_rm_db_serial_t{0, 0};
    const orv_uint64_t s = orv_mgr_mc_serial(serial.hi, serial.lo);
    orv_mutex_lock(&orv_mgr_mc_last_configdb_load_lock);
    if (s <= last_reload_requested) {
        orv_mutex_unlock(&orv_mgr_mc_last_configdb_load_lock);
        return ORV_OK;
    }
    const orv_uint64_t before = last_reload_requested;
    // Recorded before the fetch, so a second request for the same serial returns at once instead
    // of fetching in parallel. The failure paths take it back through reload_unit_failed.
    last_reload_requested = s;
    orv_mutex_unlock(&orv_mgr_mc_last_configdb_load_lock);

    orv_mgr_mc_req_t *req = nullptr;
    orv_status_t st = orv_mgr_mc_request_get(&req);
    if (st != ORV_OK) {
        reload_unit_failed(s, before, st);
        return st;
    }
    req->req_type = ORV_MGR_MC_REQ_CONFIG_RELOAD;
    memset(&req->u.config_reload, 0, sizeof(req->u.config_reload));
    orv_mgr_type_t type = orv_mgr_id_to_type(unit->mgr_id);
    // A unit's reference count is guarded by the lock of its own type. The reference keeps the
    // unit alive for as long as the request points to it.
    orv_mgr_type_lock_here(type);
    orv_mgr_unit_reference(unit);
    orv_mgr_type_unlock_here(type);
    req->mgr_unit = unit;
    orv_mgr_mc_req_reload_t &r = req->u.config_reload;
    r.serial_high = serial.hi;
    r.serial_low = serial.lo;
    r.requested_before = before;
    r.args = arg1;
    r.res = arg2;
    r.unit_done = done;
    st = reload_worker(req);
    // The request belongs to reload_resume now, which also handles a failure, so neither is done
    // here.
    if (st == ORV_E_IN_PROGRESS)
        return st;
    reload_unit_failed(s, before, st);
    orv_mgr_mc_request_release(&req);
    return st;
}

/* ---- the reload across units ------------------------------------------------------ */

namespace {

/* Under the lock of type 11: the first failure of the walk. */
void first_failure(orv_mgr_mc_req_reload_t &r, orv_status_t st)
{
    if (st != ORV_OK && r.status == ORV_OK)
        r.status = st;
}

/* The reload's end: its bookkeeping, the list and the request returned. */
orv_status_t reload_all_complete(orv_mgr_mc_req_t *req)
{
    orv_mgr_mc_req_reload_t &r = req->u.config_reload;
    // Read without the lock: this runs only after the outstanding count reached zero, when no unit
    // can record a failure any more.
    orv_status_t st = r.status;
    orv_mgr_trace_unit_event(__LINE__, ORV_MGR_TRACE_CONFIG_RELOAD_COMPLETE, 0, st);
    orv_mutex_lock(&orv_mgr_mc_configdb_last_update_serial_lock);
    // After a failure last_completed stays behind, which lets orv_mgr_mc_config_reload_all accept
    // the same serial again.
    if (st == ORV_OK) {
        reload_completed = ORV_TRUE;
        last_completed = last_update;
    }
    orv_sys_gettime(&last_reload_time);
    reload_in_progress = ORV_FALSE;
    orv_mutex_unlock(&orv_mgr_mc_configdb_last_update_serial_lock);
    // The head of the seen list lies inside the request, so the list has to be returned before the
    // request is.
    seen_free(&r.seen);
    orv_mgr_mc_request_put(req);
    return st;
}

// The completion for a unit whose reload answered 55. It does the closing steps that reload_one
// left undone, and whichever call brings the count to zero also ends the whole reload.
void unit_reload_done(orv_status_t status, orv_mgr_unit_t *unit, void *arg1, void *arg2)
{
    auto *req = static_cast<orv_mgr_mc_req_t *>(arg1);
    auto *ops = static_cast<orv_mgr_ops_t *>(arg2);
    orv_mgr_mc_req_reload_t &r = req->u.config_reload;
    orv_mgr_trace_unit_event(__LINE__, ORV_MGR_TRACE_CONFIG_RELOAD_END, unit->mgr_id, status);
    orv_mgr_type_lock_here(ORV_MGR_TYPE_MCTRL);
    ORV_ASSERT(r.noutstanding > 0);
    // Decided under the lock so that exactly one party sees zero. Anyone else must leave the
    // request alone afterwards, since the last one gives it back.
    bool last = --r.noutstanding == 0;
    first_failure(r, status);
    orv_mgr_type_unlock_here(ORV_MGR_TYPE_MCTRL);
    orv_mgr_rpc_stop(&unit, nullptr, nullptr, nullptr, status == ORV_OK, ORV_FILE_LINE);
    orv_mgr_ops_release(ops);
    if (!last)
        return;
    // Taken out of the request first, because reload_all_complete returns it. The caller's routine
    // runs last, when a new reload may already start.
    orv_mgr_mc_reload_done_t done = r.done;
    void *a1 = r.arg1, *a2 = r.arg2;
    orv_status_t st = reload_all_complete(req);
    if (done != nullptr)
        done(st, a1, a2);
}

/* Runs one unit's reload operation (the unit holds a reference and an
 * operation in flight, which this ends unless the reload goes on). */
void reload_one(orv_mgr_mc_req_t *req, orv_mgr_unit_t *u, bool controller)
{
    orv_mgr_mc_req_reload_t &r = req->u.config_reload;
    orv_mgr_ops_t *ops = nullptr;
    orv_status_t st = orv_mgr_ops_get(orv_mgr_id_to_type(u->mgr_id), &ops);
    if (st != ORV_OK) {
        orv_mgr_type_lock_here(ORV_MGR_TYPE_MCTRL);
        first_failure(r, st);
        orv_mgr_type_unlock_here(ORV_MGR_TYPE_MCTRL);
        orv_mgr_rpc_stop(&u, nullptr, nullptr, nullptr, ORV_FALSE, ORV_FILE_LINE);
        return;
    }
    // The controller's reload is called directly; the other types supply theirs in the operations
    // table. A type without one counts as a success.
    auto reload = controller ? orv_mgr_mc_config_reload_unit : ops->ops.mgr_op_configdb_reload;
    if (reload != nullptr) {
        orv_mgr_type_lock_here(ORV_MGR_TYPE_MCTRL);
        // Counted before the call, since the completion may run, and count down, before the call
        // returns.
        r.noutstanding++;
        orv_mgr_type_unlock_here(ORV_MGR_TYPE_MCTRL);
        orv_mgr_trace_unit_event(__LINE__, ORV_MGR_TRACE_CONFIG_RELOAD_BEGIN, u->mgr_id, 0);
        const orv_rm_db_serial_t serial = {r.serial_high, r.serial_low};
        st = reload(u, &serial, req, ops, unit_reload_done);
        // The unit's operation and the operations table now belong to unit_reload_done, so this
        // function must release neither.
        if (st == ORV_E_IN_PROGRESS)
            return; /* the completion ends the operation */
        orv_mgr_trace_unit_event(__LINE__, ORV_MGR_TRACE_CONFIG_RELOAD_END, u->mgr_id, st);
        orv_mgr_type_lock_here(ORV_MGR_TYPE_MCTRL);
        r.noutstanding--;
        first_failure(r, st);
        orv_mgr_type_unlock_here(ORV_MGR_TYPE_MCTRL);
    }
    orv_mgr_rpc_stop(&u, nullptr, nullptr, nullptr, st == ORV_OK, ORV_FILE_LINE);
    orv_mgr_ops_release(ops);
}

/* Under all type locks: the next running unit of the ring not yet seen,
 * referenced with one more operation in flight; null when none is left. */
orv_mgr_unit_t *next_unit(orv_mgr_unit_t *mc, orv_mgr_mc_req_reload_t &r)
{
    orv_mgr_mc_t *rec = orv_mgr_mc_of(mc);
    if (rec == nullptr || rec->unit_ring.mc_next == nullptr)
        return nullptr;
    orv_mgr_unit_t *ring = &rec->unit_ring;
    // Each call starts again at the head, because the locks are dropped between units and the ring
    // may have changed. The seen list keeps a unit from being reloaded twice, and the walk ends
    // when nothing new is found.
    for (orv_mgr_unit_t *u = ring->mc_next; u != ring; u = u->mc_next) {
        // The controller is left out because orv_mgr_mc_config_reload_all reloads it last, by
        // itself. Backup units and units not in the run state are passed over.
        if (u == mc || u->state != ORV_MGR_UNIT_STATE_RUN || (u->flags & ORV_MGR_UNIT_F_BACKUP) ||
            seen_has(r.seen, u->mgr_id))
            continue;
        bool present;
        orv_status_t st = seen_add(&r.seen, u->mgr_id, &present);
        if (st != ORV_OK) {
            first_failure(r, st);
            // A unit that cannot be remembered is not reloaded, since the next walk would return
            // it again without end. The failure becomes the status of the whole reload.
            continue;
        }
        // Both counts are raised while the type locks are still held, so the unit cannot go away
        // before reload_one ends the operation.
        u->refcnt++;
        u->ops_in_flight++;
        return u;
    }
    return nullptr;
}

} // namespace

// A return of 55 means that done will be called. With any other status the reload is over, or was
// not needed, and done is not called.
orv_status_t orv_mgr_mc_config_reload_all(orv_mgr_unit_t *mc, orv_uint32_t serial_high, orv_uint32_t serial_low,
                                          void *arg1, void *arg2, orv_mgr_mc_reload_done_t done)
{
    const orv_uint64_t serial = orv_mgr_mc_serial(serial_high, serial_low);
    orv_mutex_lock(&orv_mgr_mc_configdb_last_update_serial_lock);
    // Example with 7 started and completed: 7 and 6 return at once, 8 runs. If 8 fails, started is
    // 8 and completed is 7, so 8 may run again but 7 may not. Before the first success the serial
    // is not looked at. A request made during a running reload is answered with 0 and starts
    // nothing.
    if (reload_in_progress || (reload_completed && (serial < last_update || serial <= last_completed))) {
        orv_mutex_unlock(&orv_mgr_mc_configdb_last_update_serial_lock);
        return ORV_OK;
    }
    orv_mgr_mc_req_t *req = nullptr;
    orv_status_t st = orv_mgr_mc_request_get(&req);
    if (st != ORV_OK) {
        orv_mutex_unlock(&orv_mgr_mc_configdb_last_update_serial_lock);
        return st;
    }
    last_update = serial;
    reload_in_progress = ORV_TRUE;
    orv_sys_gettime(&last_reload_time);
    orv_mutex_unlock(&orv_mgr_mc_configdb_last_update_serial_lock);
    orv_mgr_trace_unit_event(__LINE__, ORV_MGR_TRACE_CONFIG_RELOAD_START, mc->mgr_id, 0);

    req->req_type = ORV_MGR_MC_REQ_HB_CONFIG_RELOAD;
    orv_mgr_mc_req_reload_t &r = req->u.config_reload;
    memset(&r, 0, sizeof(r));
    r.serial_high = serial_high;
    r.serial_low = serial_low;
    r.done = done;
    r.arg1 = arg1;
    r.arg2 = arg2;
    // This extra count keeps the total above zero while units are still being started. Without it
    // a quick completion could end the reload and return the request in the middle of the walk.
    r.noutstanding = 1; /* the walk's own */

    for (;;) {
        orv_mgr_type_lock_all();
        orv_mgr_unit_t *u = next_unit(mc, r);
        orv_mgr_type_unlock_all();
        if (u == nullptr)
            break;
        reload_one(req, u, false);
    }
    orv_mgr_type_lock_here(ORV_MGR_TYPE_MCTRL);
    mc->refcnt++; /* a running controller may have no other reference */
    mc->ops_in_flight++;
    orv_mgr_type_unlock_here(ORV_MGR_TYPE_MCTRL);
    reload_one(req, mc, true);

    orv_mgr_type_lock_here(ORV_MGR_TYPE_MCTRL);
    // Gives up the walk's own count. If units are still outstanding, the last of them finishes in
    // unit_reload_done, and the request must not be used here any more.
    bool last = --r.noutstanding == 0;
    orv_mgr_type_unlock_here(ORV_MGR_TYPE_MCTRL);
    if (!last)
        return ORV_E_IN_PROGRESS;
    return reload_all_complete(req);
}

// Acts on the outcome of a permission check. Each path calls complete once: here for a refusal,
// below for a reload that ended at once, or from the lambda when it ends later.
void orv_mgr_mc_config_reload_permitted(orv_status_t check_status, orv_bool_t allowed, orv_mgr_mc_req_t *req,
                                        void (*complete)(orv_mgr_mc_req_t *req, orv_status_t status))
{
    if (check_status != ORV_OK || !allowed) {
        complete(req, check_status != ORV_OK ? check_status : ORV_E_MC_PERMISSION_DENIED);
        return;
    }
    orv_mgr_unit_t *mc = req->mgr_unit;
    orv_status_t st = orv_mgr_mc_config_reload_all(mc, req->rm_db_serial[0], req->rm_db_serial[1], req,
                                                   reinterpret_cast<void *>(complete),
                                                   [](orv_status_t status, void *a1, void *a2) {
                                                       // The completion routine travels through the untyped
                                                       // second argument and is cast back to its exact type
                                                       // before the call.
                                                       reinterpret_cast<void (*)(orv_mgr_mc_req_t *, orv_status_t)>(
                                                           a2)(static_cast<orv_mgr_mc_req_t *>(a1), status);
                                                   });
    // After 55 the lambda may already have completed the request, so it is not touched again here.
    if (st != ORV_E_IN_PROGRESS)
        complete(req, st);
}

/* ---- readers -------------------------------------------------------------------- */

void orv_mgr_mc_last_update_serial_set(orv_uint32_t high, orv_uint32_t low)
{
    orv_mutex_lock(&orv_mgr_mc_configdb_last_update_serial_lock);
    last_update = orv_mgr_mc_serial(high, low);
    orv_mutex_unlock(&orv_mgr_mc_configdb_last_update_serial_lock);
}

// Both halves are taken under one lock, so they belong to the same serial. A stored 0x100000002
// comes out as high 1 and low 2.
void orv_mgr_mc_last_update_serial_get(orv_uint32_t *high, orv_uint32_t *low)
{
    orv_mutex_lock(&orv_mgr_mc_configdb_last_update_serial_lock);
    *high = (orv_uint32_t)(last_update >> 32);
    *low = (orv_uint32_t)last_update;
    orv_mutex_unlock(&orv_mgr_mc_configdb_last_update_serial_lock);
}

namespace {
/* Reads under the value lock with the module started around the read. */
template <typename F> orv_status_t read_value(F read)
{
    // If the module cannot be started, the caller gets that status and the output is left
    // unwritten. The values themselves are not reset by a start, so a read still finds those of
    // the last parse.
    orv_status_t st = orv_mgr_mc_config_init();
    if (st != ORV_OK)
        return st;
    orv_mutex_lock(&orv_mgr_mc_last_configdb_val_lock);
    read();
    orv_mutex_unlock(&orv_mgr_mc_last_configdb_val_lock);
    orv_mgr_mc_config_shutdown();
    return ORV_OK;
}
} // namespace

// The serial of the last reply whose values were applied, which can lag behind the serials
// requested or being parsed.
orv_status_t orv_mgr_mc_last_configdb_serial_get(orv_uint64_t *serial_out)
{
    return read_value([&] { *serial_out = last_loaded; });
}

orv_status_t orv_mgr_mc_recovery_rec_stale_time_get(orv_timespec_t *time_out)
{
    return read_value([&] { *time_out = config_stale_time; });
}

orv_status_t orv_mgr_mc_prego_set_get(orv_uint32_t *set_out)
{
    return read_value([&] { *set_out = prego_set; });
}
