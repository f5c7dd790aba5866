/*
 * The storage access manager's module (see orv_sam.h): start and stop,
 * the four freelists, the tracking list of live request records and their
 * sequence numbers, the statistics, the option "sam-use-ksam" and the
 * module's load hooks.
 */
#include <stddef.h>
#include <string.h>

#include "common/orv_assert.h"
#include "common/orv_error.h"
#include "common/orv_freelist.h"
#include "common/orv_getopt.h"
#include "common/orv_layer.h"
#include "common/orv_log.h"
#include "common/orv_mem.h"
#include "common/orv_shutdown.h"
#include "common/orv_time.h"
#include "debug/orv_debug_data.h"
#include "fs/fm/client/orv_fm_client.h"
#include "storage/sam/orv_sam.h"
#include "storage/sam/orv_sam_geometry.h"
#include "storage/sam/orv_sam_raid_entry.h"
#include "storage/sam/orv_sam_trace.h"
#include "storage/sam/raid/orv_sam_raid_raid1.h"
#include "storage/sam/simple_obsd/orv_sam_simple_obsd.h"
#include "storage/sm/client/orv_sm_client.h"
#include "storage/sm/common/orv_sm_common.h"

// Starts and stops the storage access manager and manages its request records. The layer object
// runs orv_sam_real_init, where the steps register their undo on one shutdown list; that list is
// run when a later step fails or at shutdown. A request takes a record through
// orv_sam_get_packed_args, has its fields copied into component commands by
// orv_sam_fill_component_command, and gives it back through orv_sam_put_packed_args. Live records
// hang on a tracking list whose lock also guards the sequence counter.
orv_sam_freelist_params_t orv_sam_packed_args_freelist_params = {512, 128, 0};
orv_sam_freelist_params_t orv_sam_packed_args_ext_freelist_params = {64, 32, 0};
orv_sam_freelist_params_t orv_sam_obsd_freelist_params = {256, 8, 0};
orv_sam_freelist_params_t orv_sam_report_io_error_freelist_params = {1024, 16, 2};

orv_freelist_t *orv_sam_obsd_freelist = nullptr;
orv_freelist_t *orv_sam_report_io_error_freelist = nullptr;
orv_sam_api_stats_t orv_sam_api_stats;
orv_mutex_t orv_sam_api_stats_lock;
orv_sam_raid1_stats_t orv_sam_raid1_stats;
orv_mutex_t orv_sam_raid1_stats_lock;
orv_list_dl_holder_t orv_sam_tracking_list;
orv_mutex_t orv_sam_tracking_list_lock;
// Filled by orv_getopt_sam_apply_auto from the parsed option block.
orv_sam_auto_opts_t orv_sam_auto_opts;

namespace {

constexpr const char *SAM_DATASET = "orvfs: sam";
constexpr orv_mem_pool_id_t MODULE_POOL = ORV_MEM_POOL_ID__ORV_FS_CLIENT;
/* Room after the storage-manager arguments for the larger request and its reply. */
constexpr size_t REPORT_BUFFER_SIZE = 1024;

// Holds the undo steps of the current run; null again after a failed start or a shutdown.
orv_shutdown_list_t *orv_sam_shutdown_list = nullptr;
orv_freelist_t *orv_sam_packed_args_freelist = nullptr;
orv_freelist_t *orv_sam_packed_args_ext_freelist = nullptr;
// Guarded by orv_sam_tracking_list_lock. It is incremented before use, so the first record after a
// start gets 1.
orv_uint32_t orv_sam_seqnum = 0;
orv_stor_obj_id_t orv_sam_zero_obj_id;

void default_gettime(orv_timespec_t *now) { orv_sys_gettime(now); }

orv_status_t packed_init(void *item, void *)
{
    auto *p = static_cast<orv_sam_packed_args_t *>(item);
    p->raid_word = 0;
    return orv_mutex_init(&p->raid_debug_mutex);
}

void packed_clean(void *item, void *)
{
    auto *p = static_cast<orv_sam_packed_args_t *>(item);
    orv_mutex_destroy(&p->raid_debug_mutex);
}

orv_status_t packed_ext_init(void *item, void *rock)
{
    // The freelist item is used both as this type and, in orv_sam_get_packed_args, as a plain
    // orv_sam_packed_args_t, so packed has to stay the first member.
    auto *e = static_cast<orv_sam_packed_args_ext_t *>(item);
    orv_status_t st = packed_init(&e->packed, rock);
    if (st != ORV_OK)
        return st;
    // The memset in orv_sam_get_packed_args clears only the fields before extended_cmd, so this
    // pointer survives each reuse of the record.
    e->packed.extended_cmd = &e->cmd;
    // If the wire data cannot be set up, the mutex made by packed_init is destroyed again, because
    // the item is then reported as not initialised.
    if ((st = orv_obsd_wire_data_init(&e->cmd.wire_data)) != ORV_OK)
        packed_clean(&e->packed, rock);
    return st;
}

void packed_ext_clean(void *item, void *rock)
{
    auto *e = static_cast<orv_sam_packed_args_ext_t *>(item);
    // Undoes packed_ext_init in reverse order.
    orv_obsd_wire_data_destroy(&e->cmd.wire_data);
    packed_clean(&e->packed, rock);
}

orv_status_t cmd_init(void *item, void *)
{
    return orv_obsd_wire_data_init(&static_cast<orv_sam_obsd_cmd_t *>(item)->wire_data);
}

void cmd_clean(void *item, void *) { orv_obsd_wire_data_destroy(&static_cast<orv_sam_obsd_cmd_t *>(item)->wire_data); }

orv_status_t make_freelist(orv_shutdown_list_t *sl, const orv_sam_freelist_params_t &params, size_t item_size,
                           orv_freelist_init_proc_t init, orv_freelist_clean_proc_t clean, const char *name,
                           orv_freelist_t **flp)
{
    // The sizes and flags are read at this moment, so a change to the tunables takes effect at the
    // next start. Any creation failure is reported as ORV_E_NOMEM.
    if (_orv_freelist_create(params.flags, item_size, params.max_items, params.initial_items, MODULE_POOL, init, clean,
                             nullptr, 0, ORV_FILE_LINE, name, flp) != ORV_OK) {
        *flp = nullptr;
        return ORV_E_NOMEM;
    }
    // The list gets the address of the pointer and not the freelist itself, so the variable must
    // stay valid and unchanged until the shutdown list has run.
    orv_status_t st = orv_shutdown_freelist(sl, nullptr, flp);
    if (st != ORV_OK)
        return st;
    // Statistics are an aid only: no status is taken from this call and the start goes on
    // regardless.
    _orv_debug_data_freelist_stats_register_name_warn(SAM_DATASET, ORV_FILE_LINE, *flp, name, sl);
    return ORV_OK;
}

void api_stats_marshall(void *in, void *out)
{
    // Gives the typed marshalling function the void-pointer signature that the debug-data
    // registration takes.
    orv_sam_api_stats_t_marshall(static_cast<const orv_sam_api_stats_t *>(in), static_cast<orv_otw_t *>(out));
}

void api_stats_unmarshall(void *in, void *out)
{
    orv_sam_api_stats_t_unmarshall(static_cast<const orv_otw_t *>(in), static_cast<orv_sam_api_stats_t *>(out));
}

/* The RAID start, halving the resource level while it runs out of memory. */
orv_status_t start_raid(orv_shutdown_list_t *sl)
{
    orv_bool_t backed_off = ORV_FALSE;
    orv_status_t st;
    // Only running out of memory is retried, and only while backoff is on; any other status leaves
    // the loop at once. From level 64 the attempts run at 64, 32 and 16, and a failure at 16 is
    // final because it is not above 30.
    while ((st = orv_sam_raid_init()) == ORV_E_NOMEM && orv_sam_get_resource_backoff()) {
        orv_uint32_t level = orv_sam_get_resource_level();
        if (level <= 30)
            return st;
        (void)orv_sam_set_resource_level((orv_int32_t)(level / 2));
        backed_off = ORV_TRUE;
    }
    if (st != ORV_OK)
        return st;
    if (backed_off)
        orv_log(ORV_LOG_WARNING, ORV_LOG_NONE, "orv_sam: orv_sam_raid_max_resource_level backed off to ~u\n",
                orv_sam_get_resource_level());
    // Registered only after the engine has started, so its shutdown never runs for a start that
    // failed.
    return orv_shutdown_proc(sl, nullptr, orv_sam_raid_shutdown, nullptr);
}

orv_status_t orv_sam_real_init(void)
{
    memset(&orv_sam_zero_obj_id, 0, sizeof orv_sam_zero_obj_id);
    // Comes before everything that needs undoing, which is why a failure here returns directly
    // instead of going to fail.
    orv_status_t st = orv_shutdown_list_create(0, &orv_sam_shutdown_list);
    if (st != ORV_OK)
        return st;
    orv_shutdown_list_t *sl = orv_sam_shutdown_list;
    // The chain stops at the first failure, and st keeps that status for the return at fail.
    if ((st = orv_sm_common_init_on_shutdown_list(sl)) != ORV_OK ||
        (st = orv_sm_client_init_on_shutdown_list(sl)) != ORV_OK ||
        (st = orv_fm_client_init_on_shutdown_list(sl)) != ORV_OK ||
        (st = orv_obsd_init_on_shutdown_list(sl)) != ORV_OK ||
        (st = orv_sam_trace_init_on_shutdown_list(sl)) != ORV_OK)
        goto fail;

    // The counters are zeroed and their lock made before the registration below, since it hands
    // both to the debug-data code, which may use them from then on.
    memset(&orv_sam_raid1_stats, 0, sizeof orv_sam_raid1_stats);
    if ((st = orv_mutex_init(&orv_sam_raid1_stats_lock)) != ORV_OK ||
        (st = orv_shutdown_mutex(sl, nullptr, &orv_sam_raid1_stats_lock)) != ORV_OK)
        goto fail;
    if ((st = orv_debug_data_init_on_shutdown_list(sl)) != ORV_OK)
        goto fail;
    _orv_debug_data_fixed_register_warn(
        SAM_DATASET, ORV_FILE_LINE, "sam_raid1_stats", &orv_sam_raid1_stats, sizeof orv_sam_raid1_stats,
        sizeof orv_sam_raid1_stats, &orv_sam_raid1_stats_lock, ORV_DEBUG_DATA_LOCK_MUTEX, ORV_FALSE,
        orv_debug_data_marshalling_proc_t{.void_proc = orv_sam_raid1_stats_t_marshall},
        orv_debug_data_marshalling_proc_t{.void_proc = orv_sam_raid1_stats_t_unmarshall},
        orv_debug_data_noop_zeroing_proc, sl);

    if ((st = start_raid(sl)) != ORV_OK)
        goto fail;

    // Item size, init and clean must match the type the users of each list cast to. The last list
    // holds raw buffers and needs neither procedure.
    if ((st = make_freelist(sl, orv_sam_packed_args_freelist_params, sizeof(orv_sam_packed_args_t), packed_init,
                            packed_clean, "orv_sam_packed_args_freelist", &orv_sam_packed_args_freelist)) != ORV_OK ||
        (st = make_freelist(sl, orv_sam_packed_args_ext_freelist_params, sizeof(orv_sam_packed_args_ext_t),
                            packed_ext_init, packed_ext_clean, "orv_sam_packed_args_ext_freelist",
                            &orv_sam_packed_args_ext_freelist)) != ORV_OK ||
        (st = make_freelist(sl, orv_sam_obsd_freelist_params, sizeof(orv_sam_obsd_cmd_t), cmd_init, cmd_clean,
                            "orv_sam_obsd_freelist", &orv_sam_obsd_freelist)) != ORV_OK ||
        (st = make_freelist(sl, orv_sam_report_io_error_freelist_params, REPORT_BUFFER_SIZE, nullptr, nullptr,
                            "orv_sam_report_io_error_freelist", &orv_sam_report_io_error_freelist)) != ORV_OK)
        goto fail;

    if ((st = orv_sam_simple_obsd_init_on_shutdown_list(sl)) != ORV_OK)
        goto fail;
    memset(&orv_sam_api_stats, 0, sizeof orv_sam_api_stats);
    if ((st = orv_mutex_init(&orv_sam_api_stats_lock)) != ORV_OK ||
        (st = orv_shutdown_mutex(sl, nullptr, &orv_sam_api_stats_lock)) != ORV_OK)
        goto fail;
    // Unlike the RAID 1 statistics above, a failed registration here stops the start.
    if ((st = _orv_debug_data_fixed_register(
             "sam_api_stats", &orv_sam_api_stats, sizeof orv_sam_api_stats, sizeof orv_sam_api_stats,
             &orv_sam_api_stats_lock, ORV_DEBUG_DATA_LOCK_MUTEX, ORV_FALSE,
             orv_debug_data_marshalling_proc_t{.void_proc = api_stats_marshall},
             orv_debug_data_marshalling_proc_t{.void_proc = api_stats_unmarshall}, orv_debug_data_generic_zeroing_proc,
             sl)) != ORV_OK)
        goto fail;
    // The list links records through their own link member, so it needs no memory of its own per
    // entry. It must exist before the first record is handed out.
    orv_list_dl_create_static(offsetof(orv_sam_packed_args_t, link), 0, &orv_sam_tracking_list);
    if ((st = orv_mutex_init(&orv_sam_tracking_list_lock)) != ORV_OK ||
        (st = orv_shutdown_mutex(sl, nullptr, &orv_sam_tracking_list_lock)) != ORV_OK)
        goto fail;
    orv_sam_seqnum = 0;
    return ORV_OK;
fail:
    // Undoes just the steps that had been registered when the failure occurred.
    orv_shutdown_list_run(orv_sam_shutdown_list, 0);
    orv_sam_shutdown_list = nullptr;
    return st;
}

void orv_sam_real_shutdown(void)
{
    // Backoff is a process-wide setting, so it returns to its initial value here and a choice made
    // for this run does not carry over to the next start.
    orv_sam_set_resource_backoff(ORV_TRUE);
    orv_shutdown_list_run(orv_sam_shutdown_list, 0);
    orv_sam_shutdown_list = nullptr;
    // Cleared only after the run, because the shutdown list works through the addresses of these
    // pointers.
    orv_sam_packed_args_freelist = orv_sam_packed_args_ext_freelist = nullptr;
    orv_sam_obsd_freelist = orv_sam_report_io_error_freelist = nullptr;
}

// Ties the start and stop procedures together; the public init, shutdown and check functions all
// go through this object.
orv_layer_t orv_sam_layer = ORV_LAYER_INITIALIZER("orv_sam_init", "orv_sam_shutdown", orv_sam_real_init,
                                                  orv_sam_real_shutdown, orv_sam_shutdown_auto);

/* The refusals by aggregation type 1..7: only policy RAID 5 is not served. */
constexpr orv_status_t type_refusal[ORV_AGG_TYPE_MAX + 1] = {ORV_E_NOT_SUPPORTED, 0, 0, 0, 0, ORV_E_NOT_SUPPORTED,
                                                             0, 0};

/* The deadline from the map's expiry: 1806 when it is 14 seconds away
 * or less; otherwise 15 seconds before it, but at least 3 from now. */
orv_status_t deadline_from_expiry(const orv_timespec_t &expiry, orv_timespec_t *deadline)
{
    // A zero expiry means the map sets no limit, and the deadline is left as the caller had it.
    if (expiry.ts_sec == 0 && expiry.ts_nsec == 0)
        return ORV_OK;
    orv_timespec_t now;
    orv_sam_gettime(&now);
    // With now at 1000, an expiry of 1014 or earlier is refused. An expiry already past is caught
    // before the subtraction is made.
    if (now.ts_sec >= expiry.ts_sec || expiry.ts_sec - now.ts_sec <= 14)
        return ORV_E_SAM_NEW_MAP;
    deadline->ts_sec = expiry.ts_sec - 15;
    deadline->ts_nsec = expiry.ts_nsec;
    // With now at 1000, an expiry of 1100 gives 1085, while 1016 would give 1001 and is raised to
    // 1003. The nanoseconds then come from now, to match the replaced seconds.
    if (deadline->ts_sec <= now.ts_sec + 3) {
        deadline->ts_sec = now.ts_sec + 3;
        deadline->ts_nsec = now.ts_nsec;
    }
    return ORV_OK;
}

} // namespace

// The clock is reached through this pointer, so the one used for deadlines can be exchanged
// without touching the callers.
void (*orv_sam_gettime)(orv_timespec_t *now) = default_gettime;
orv_status_t (*orv_sam_obsd_command)(orv_obsd_command_t *wire_data) = _orv_obsd_command;

orv_status_t orv_sam_init(void) { return orv_layer_init(&orv_sam_layer); }
void orv_sam_shutdown(void) { orv_layer_shutdown(&orv_sam_layer); }
void orv_sam_shutdown_auto(void *) { orv_sam_shutdown(); }
orv_bool_t orv_sam_check_initted(void) { return orv_layer_check_initted(&orv_sam_layer); }
orv_status_t orv_sam_init_on_shutdown_list(orv_shutdown_list_t *sl)
{
    return orv_layer_init_on_shutdown_list(&orv_sam_layer, sl);
}

void orv_getopt_setup_sam_default_opts(orv_optset_t *optset)
{
    orv_sam_auto_opts_t *o = &optset->auto_opts->sam_auto_opts;
    // The default is set before registration because the option writes straight into this field.
    // The module's own copy changes only when the apply handler runs.
    o->use_ksam = ORV_FALSE;
    _orv_add_optional_arg(optset, "sam-use-ksam", 0, "use the kernel SAM for communicating with OSDs", ORV_ARG_BOOL,
                          1, nullptr, nullptr, &o->use_ksam, 0, 0, ORV_FILE_LINE);
}

void orv_getopt_sam_apply_auto(orv_getopt_auto_t *option_block) { orv_sam_auto_opts = option_block->sam_auto_opts; }

orv_status_t orv_kernel_sam_init(void)
{
    // Loading only installs the option handler; the module itself starts with orv_sam_init.
    orv_getopt_auto_set_opt_handler(ORV_SAM_OPT_HANDLER_SLOT, orv_getopt_sam_apply_auto);
    return ORV_OK;
}

// Emptying the slot keeps the option code from calling the handler after unloading.
void orv_kernel_sam_shutdown(void) { orv_getopt_auto_set_opt_handler(ORV_SAM_OPT_HANDLER_SLOT, nullptr); }

// A component shares its object's id except for the device, which comes from the map entry. The
// index must be below the map's component count.
orv_stor_obj_id_t orv_sam_comp_obj_id(const orv_sam_packed_args_t *packed, orv_uint32_t comp_index)
{
    orv_stor_obj_id_t id = packed->obj_id;
    id.dev_id = packed->map_ccaps->full_map.components.data[comp_index].dev_id;
    return id;
}

// The command refers back to the record and the slot as callback arguments and writes its result
// into the slot's command, so all of these must stay alive until the callback has run.
void orv_sam_fill_component_command(orv_sam_packed_args_t *p, orv_sam_comp_slot_t *slot, orv_obsd_callback_t cb)
{
    orv_obsd_command_t *wd = &slot->cmd->wire_data;
    // Without a component capability, the capability fields and the key keep what they already
    // held.
    if (slot->ccap != nullptr) {
        wd->cap_otw = slot->ccap->buffer;
        wd->cap_otw_length = slot->ccap->length;
        wd->key = slot->ccap->key;
    }
    wd->res_buffer = p->res_buffer;
    wd->res_buffer_size = p->res_buffer_length;
    wd->realm = p->realm;
    // The id comes from the slot and not from the record, since each component lies on its own
    // device.
    wd->obj_id = {slot->comp_obj_id.dev_id, slot->comp_obj_id.grp_id, slot->comp_obj_id.obj_id};
    wd->flags = orv_sam_access_flags_to_cmd_flags(p->flags);
    wd->deadline = p->deadline;
    wd->allocated_by_sam = 1;
    wd->res = &slot->cmd->res;
    wd->callback = cb;
    wd->callback_arg1 = p;
    wd->callback_arg2 = slot;
}

orv_uint32_t orv_sam_access_flags_to_cmd_flags(orv_uint32_t flags)
{
    // Three bits keep their positions, three more are moved to other bits, and the rest are
    // dropped. For example, 0x4048 becomes 0x40 | 0x200 | 0x800 = 0xa40.
    orv_uint32_t out = flags & (0x40 | 0x80 | 0x100);
    if (flags & 0x4000)
        out |= 0x200;
    if (flags & 0x400)
        out |= 0x10;
    if (flags & 0x8)
        out |= 0x800;
    return out;
}

// Hands out a filled record that is already on the tracking list; the caller returns it with
// orv_sam_put_packed_args. On any failure *out stays null and nothing is held.
orv_status_t orv_sam_get_packed_args(orv_uint64_t device_id, orv_uint32_t flags, const orv_uint8_t *realm, void *args,
                                     orv_sam_obj_sec_t *obj_sec, const orv_sg_entry_t *sg_list,
                                     const orv_timespec_t *deadline, orv_sam_completion_t callback, void *arg1,
                                     orv_uint64_t arg2, void *res, void *res_buffer, orv_uint32_t res_buffer_length,
                                     orv_bool_t extended, orv_sam_packed_args_t **out)
{
    *out = nullptr;
    if (!orv_sam_check_initted())
        return ORV_E_NOT_INITTED;
    if (orv_sam_dev_id_type(device_id) != ORV_SAM_DEV_ID_TYPE_OBJ)
        return ORV_E_SAM_BAD_DEV_ID;
    ORV_ASSERT(obj_sec != nullptr && obj_sec->map_ccaps != nullptr);
    orv_sam_map_ccaps_t *map = obj_sec->map_ccaps;
    orv_agg_type_t type = map->full_map.layout_hdr.type;
    // The range tests come first because the type is then used as an index into a table of
    // ORV_AGG_TYPE_MAX + 1 entries.
    if (type == 0 || type > ORV_AGG_TYPE_MAX || type_refusal[type] != ORV_OK)
        return ORV_E_NOT_SUPPORTED;

    orv_freelist_t *fl = extended ? orv_sam_packed_args_ext_freelist : orv_sam_packed_args_freelist;
    auto *p = static_cast<orv_sam_packed_args_t *>(orv_freelist_get(fl));
    if (p == nullptr)
        return ORV_E_NOMEM;
    // Stops short of extended_cmd to keep what the freelist's init procedure set up from there on.
    // It must precede the assignments below, which it would otherwise wipe.
    memset((void *)p, 0, offsetof(orv_sam_packed_args_t, extended_cmd));
    p->extended = extended ? 1 : 0;
    p->flags = flags;
    p->realm = realm;
    p->args = args;
    p->obj_sec = obj_sec;
    p->map_ccaps = map;
    if (sg_list != nullptr) {
        // The first entry is copied into the record, so the caller's entry need not outlive this
        // call; whatever that entry points to still must.
        p->sg_first = *sg_list;
        p->sg_list = &p->sg_first;
    }
    orv_status_t st = ORV_OK;
    // A deadline from the caller is used as it stands, even beyond the map's expiry. Only without
    // one is it derived from the expiry, which can refuse a map about to run out.
    if (deadline != nullptr) {
        p->deadline = *deadline;
        p->deadline_given = 1;
    } else {
        st = deadline_from_expiry(map->expiry, &p->deadline);
    }
    if (st != ORV_OK) {
        orv_freelist_put(fl, p);
        return st;
    }
    p->callback = callback;
    p->arg1 = arg1;
    p->arg2 = arg2;
    p->res = res;
    p->res_buffer = res_buffer;
    p->res_buffer_length = res_buffer_length;
    p->slots = p->inline_slots;
    // The locks are made for each use of the record and not by the freelist, so each failure below
    // destroys those already made, in reverse order, before the record goes back.
    if ((st = orv_spinlock_init(&p->obj_lock)) != ORV_OK) {
        orv_freelist_put(fl, p);
        return st;
    }
    if ((st = orv_mutex_init(&p->packed_lock)) != ORV_OK) {
        orv_spinlock_destroy(&p->obj_lock);
        orv_freelist_put(fl, p);
        return st;
    }
    if ((st = orv_cond_init(&p->packed_cond)) != ORV_OK) {
        orv_mutex_destroy(&p->packed_lock);
        orv_spinlock_destroy(&p->obj_lock);
        orv_freelist_put(fl, p);
        return st;
    }
    // The record is linked last, after every step that can fail, so no error path has to unlink
    // it. Linking and numbering share one lock, so the numbers follow the order in which records
    // joined the list.
    orv_mutex_lock(&orv_sam_tracking_list_lock);
    orv_list_dl_insert_at_head(&orv_sam_tracking_list, p);
    p->seqnum = ++orv_sam_seqnum;
    orv_mutex_unlock(&orv_sam_tracking_list_lock);
    p->errors_recorded = 0;
    *out = p;
    return ORV_OK;
}

// The record must no longer be in use: no command may be outstanding with it as a callback
// argument.
void orv_sam_put_packed_args(orv_sam_packed_args_t *p)
{
    orv_mutex_lock(&orv_sam_tracking_list_lock);
    // Unlinking comes first, so that nobody walking the list under its lock meets a record whose
    // own locks are already destroyed.
    orv_list_dl_remove(&orv_sam_tracking_list, p);
    orv_mutex_unlock(&orv_sam_tracking_list_lock);
    orv_cond_destroy(&p->packed_cond);
    orv_mutex_destroy(&p->packed_lock);
    orv_spinlock_destroy(&p->obj_lock);
    // The extended mark set at the start picks the freelist the record came from, so it must not
    // change while the record is in use.
    orv_freelist_put(p->extended ? orv_sam_packed_args_ext_freelist : orv_sam_packed_args_freelist, p);
}
