/*
 * The automatic option block (see the header): its setup, the common
 * module's and the trace module's options, the apply sequence, and the
 * modules this library carries without options.
 *
 * Invariant: nothing a parse puts in the block takes effect before
 * orv_getopt_apply_auto, which runs once, after a successful parse.
 */
#include "common/orv_getopt_auto.h"

#include <stdlib.h>
#include <string.h>

#include "common/orv_assert.h"
#include "common/orv_common.h"
#include "common/orv_error.h"
#include "common/orv_freelist.h"
#include "common/orv_log.h"
#include "common/orv_mem.h"
#include "common/orv_random.h"
#include "common/orv_timeout.h"
#include "rpc/api/orv_rpc_init.h"

namespace {

// One row of the common module's option table. The slot is a byte offset into the option block, so
// nothing in the language ties a row's type to the width of its field. The two must be kept in
// step by hand: ORV_ARG_NONE rows point at int fields, ORV_ARG_BOOL rows at orv_bool_t fields.
struct orv_getopt_common_opt {
    const char *name;
    int type;
    size_t slot;
    // Held as 64 bits whatever the option's type, so one column serves flags, sizes and bit
    // patterns.
    orv_uint64_t defval;
    // Null for an option that has no environment variable.
    const char *env_var;
    const char *descrip;
};

// An offset rather than an address lets the table be constexpr and serve whichever option set is
// being initialised. For example, freelist_report_stats gives 16.
#define ORV_GETOPT_SLOT(field) offsetof(orv_getopt_auto_t, field)

// Adding a common option takes a field in the block, a row here and a step in
// orv_getopt_apply_auto; without that last step the value is parsed but has no effect. Block
// fields with no row, such as mem_outage_skip, are not registered by this module.
constexpr orv_getopt_common_opt orv_getopt_common_opts[] = {
    {"freelist-report-stats", ORV_ARG_NONE, ORV_GETOPT_SLOT(freelist_report_stats), 0, "ORV_FREELIST_REPORT_STATS",
     "report freelist statistics"},
    {"freelist-disable", ORV_ARG_NONE, ORV_GETOPT_SLOT(freelist_disable), 0, "ORV_FREELIST_DISABLE",
     "disable freelist caching"},
    {"mem-track-alloc", ORV_ARG_NONE, ORV_GETOPT_SLOT(mem_track_alloc_enable), 0, "ORV_MEM_TRACK_ALLOC",
     "track memory allocations"},
    {"mem-abort-leak", ORV_ARG_NONE, ORV_GETOPT_SLOT(mem_abort_leak), 0, "ORV_MEM_ABORT_LEAK",
     "abort if a common API shutdown detects a memory leak"},
    {"mem-fencepost-size", ORV_ARG_UNSIGNED, ORV_GETOPT_SLOT(mem_fencepost_size), 0, "ORV_MEM_FENCEPOST_SIZE",
     "set fencepost size"},
    {"mem-fencepost-pattern", ORV_ARG_UINT64, ORV_GETOPT_SLOT(mem_fencepost_fillpattern), 0xfeedfacec01ddee4ull,
     "ORV_MEM_FENCEPOST_PATTERN", "set fencepost bitpattern"},
    {"mem-abort-bad-op", ORV_ARG_NONE, ORV_GETOPT_SLOT(mem_abort_bad_op), 0, "ORV_MEM_ABORT_BAD_OP",
     "abort on bad orv_mem operation"},
    {"mem-loop-bad-op", ORV_ARG_NONE, ORV_GETOPT_SLOT(mem_loop_bad_op), 0, "ORV_MEM_LOOP_BAD_OP",
     "warn then infinite-loop on bad orv_mem operation"},
    {"mem-footprint", ORV_ARG_BYTE_SIZE, ORV_GETOPT_SLOT(mem_footprint_size), 0, "ORV_MEM_FOOTPRINT",
     "set size limit for memory"},
    {"mem-show-footprint", ORV_ARG_NONE, ORV_GETOPT_SLOT(mem_show_footprint), 0, "ORV_MEM_SHOW_FOOTPRINT",
     "print the max size of memory used"},
    {"random-seed", ORV_ARG_UINT32, ORV_GETOPT_SLOT(random_seed), 0, "ORV_RANDOM_SEED",
     "set seed for random number generator (0=none)"},
    {"mem-prefill", ORV_ARG_NONE, ORV_GETOPT_SLOT(mem_prefill), 0, "ORV_MEM_PREFILL",
     "enable preinitialization of newly-allocated memory (with mem-prefill-pattern)"},
    {"mem-prefill-pattern", ORV_ARG_UINT64, ORV_GETOPT_SLOT(mem_prefill_pattern), 0xdeadbeefdeadbeefull,
     "ORV_MEM_PREFILL_PATTERN", "set bitpattern for preinitialization of memory"},
    {"mem-reclaim-extra-cap", ORV_ARG_UINT64, ORV_GETOPT_SLOT(mem_reclaim_extra_cap), 10485760,
     "ORV_MEM_RECLAIM_EXTRA_CAP", "limit of the amount of extra memory to pull when reclaiming"},
    {"notify-common-shutdown", ORV_ARG_NONE, ORV_GETOPT_SLOT(notify_common_shutdown), 0,
     "ORV_NOTIFY_COMMON_SHUTDOWN", "print message when common library really shuts down"},
    {"abort-pause-for-debugger", ORV_ARG_NONE, ORV_GETOPT_SLOT(abort_pause_for_debugger), 0,
     "ORV_ABORT_PAUSE_FOR_DEBUGGER", "pause waiting for debugger to attach once orv_abort() has been called"},
    {"common-dump-core-on-panic", ORV_ARG_BOOL, ORV_GETOPT_SLOT(panic_dump_core_on_panic), 1,
     "ORV_COMMON_DUMP_CORE_ON_PANIC", "enable coredump on orv_panic"},
    {"common-warn-initted-at-exit", ORV_ARG_BOOL, ORV_GETOPT_SLOT(warn_common_initted_at_exit), 1,
     "ORV_COMMON_WARN_INITTED_AT_EXIT", "warn if common API is initted at exit"},
    {"common-abort-initted-at-exit", ORV_ARG_NONE, ORV_GETOPT_SLOT(abort_common_initted_at_exit), 0,
     "ORV_COMMON_ABORT_INITTED_AT_EXIT", "abort if common API is initted at exit"},
    {"module-init-shutdown-track", ORV_ARG_BOOL, ORV_GETOPT_SLOT(module_init_shutdown_track), 0, nullptr,
     "log every module init/shutdown call"},
    {"assert-core-enabled", ORV_ARG_BOOL, ORV_GETOPT_SLOT(assert_core_enabled), 1, nullptr,
     "generate a corefile when an assert operation fails"},
    {"common-timeout-tw-enable", ORV_ARG_BOOL, ORV_GETOPT_SLOT(timeout_tw_enable), 1,
     "ORV_COMMON_TIMEOUT_TW_ENABLE", "enable timer_wheel for orv_timeout"},
};

/* The trace options' table types as option types. */
int orv_getopt_trace_type(orv_trace_opt_type_t type)
{
    // There is no default label, so a compiler that checks switches over enums can point out a new
    // trace type that was not mapped.
    switch (type) {
    case ORV_TRACE_OPT_UINT32: return ORV_ARG_UINT32;
    case ORV_TRACE_OPT_BYTE_SIZE: return ORV_ARG_BYTE_SIZE;
    case ORV_TRACE_OPT_STRING: return ORV_ARG_STRING;
    case ORV_TRACE_OPT_NONE: return ORV_ARG_NONE;
    case ORV_TRACE_OPT_ACCUM: return ORV_ARG_ACCUM;
    }
    // Reached for a value outside the listed types, which is then registered as a plain flag.
    return ORV_ARG_NONE;
}

// Callback for trace options that add to a list instead of filling one field. The argument has to
// be the whole trace record, which is what orv_getopt_setup_trace_default_opts registers as the
// destination for these options.
int orv_getopt_trace_filter_accum(void *arg, char *str)
{
    // Folds the status into 0 for ORV_OK and 1 for any other result.
    return orv_trace_opts_accumulate_filter(static_cast<orv_trace_auto_opts_t *>(arg), str) != ORV_OK;
}

/* Trace options whose values name files or directories the trace writer
 * creates. */
bool orv_getopt_trace_names_file(const char *name)
{
    // Names are compared whole, so a new trace option that names a file or directory must be added
    // here to be marked; sharing a prefix such as "trace-spill" is not enough.
    for (const char *f : {"trace-spill-file", "trace-spill-archive-file", "trace-spill-on-shutdown",
                          "trace-debug-spill-dir"})
        if (strcmp(name, f) == 0)
            return true;
    return false;
}

} // namespace

/* ---- setup ------------------------------------------------------------------------------ */

const char *orv_getopt_setup_default_opts(orv_optset_t *optset)
{
    /* Before the library starts: the C library's allocator. */
    optset->auto_opts = static_cast<orv_getopt_auto_t *>(calloc(1, sizeof(orv_getopt_auto_t)));
    // No module's setup has run at this point, and auto_opts stays null, which
    // orv_getopt_destroy_default_opts accepts.
    if (optset->auto_opts == nullptr)
        return orv_error_string(ORV_E_NOMEM);
    // The setups register addresses inside the block as destinations, so they must follow the
    // allocation, and the block must stay at this address for as long as the set can be parsed.
    orv_getopt_setup_common_default_opts(optset);
    orv_getopt_setup_rpc_default_opts(optset);
    orv_getopt_setup_db_default_opts(optset);
    orv_getopt_setup_id_default_opts(optset);
    orv_getopt_setup_bindcache_default_opts(optset);
    orv_getopt_setup_gen_cache_default_opts(optset);
    orv_getopt_setup_mgr_ft_default_opts(optset);
    orv_getopt_setup_mgr_unit_default_opts(optset);
    orv_getopt_setup_net_default_opts(optset);
    orv_getopt_setup_obsd_default_opts(optset);
    orv_getopt_setup_ptp_default_opts(optset);
    orv_getopt_setup_sam_default_opts(optset);
    orv_getopt_setup_sched_default_opts(optset);
    orv_getopt_setup_devinfolib_default_opts(optset);
    orv_getopt_setup_fm_client_default_opts(optset);
    orv_getopt_setup_mgr_rpc_default_opts(optset);
    orv_getopt_setup_sec_default_opts(optset);
    orv_getopt_setup_trace_default_opts(optset);
    return nullptr;
}

// Walks the table and registers each row with its destination inside this set's block. The block
// must already be allocated, because the addresses are computed from auto_opts here.
void orv_getopt_setup_common_default_opts(orv_optset_t *optset)
{
    char *block = reinterpret_cast<char *>(optset->auto_opts);
    for (const orv_getopt_common_opt &o : orv_getopt_common_opts) {
        // The destination is the block's start plus the row's offset: mem-reclaim-extra-cap has
        // offset 104, so its value belongs at block + 104, with a default of 10485760 (10 MiB).
        _orv_add_optional_arg(optset, o.name, 0, o.descrip, o.type, 1, nullptr, nullptr, block + o.slot, o.defval, 0,
                              ORV_FILE_LINE);
        // The variable is attached by option name, so this follows the registration.
        // module-init-shutdown-track and assert-core-enabled have null here and are skipped.
        if (o.env_var != nullptr)
            _orv_add_option_env_var(optset, o.name, o.env_var, ORV_FILE_LINE);
    }
}

// Does for the trace module what the common setup does for its own table, but the rows come from
// orv_trace_opt_table and their offsets count from the trace record, not from the start of the
// block.
void orv_getopt_setup_trace_default_opts(orv_optset_t *optset)
{
    orv_trace_auto_opts_t *trace = &optset->auto_opts->trace_auto_opts;
    for (const orv_trace_opt_desc_t &d : orv_trace_opt_table) {
        const int type = orv_getopt_trace_type(d.type);
        const bool accum = type == ORV_ARG_ACCUM;
        // A string default travels as a pointer inside the 64-bit default, so the text itself is
        // not copied here. Other types use the numeric default.
        const orv_uint64_t defval = type == ORV_ARG_STRING ? (orv_uint64_t)(uintptr_t)d.default_str : d.default_num;
        // An accumulating option gets the whole record because its callback needs it; the rest get
        // the address of their own field.
        void *dest = accum ? static_cast<void *>(trace) : reinterpret_cast<char *>(trace) + d.offset;
        _orv_add_optional_arg(optset, d.name, 0, d.help, type, 1, accum ? orv_getopt_trace_filter_accum : nullptr,
                              nullptr, dest, defval, 0, ORV_FILE_LINE);
        _orv_add_option_env_var(optset, d.name, d.env, ORV_FILE_LINE);
        if (orv_getopt_trace_names_file(d.name))
            _orv_set_option_names_file(optset, d.name, ORV_FILE_LINE);
    }
}

/* ---- apply ---------------------------------------------------------------------------------- */

void orv_getopt_apply_auto(orv_getopt_auto_t *a)
{
    // Set before any setting is applied, so code reached from the calls below already sees it.
    orv_getopt_was_called = 1;

    orv_freelist_report_stats = a->freelist_report_stats ? ORV_TRUE : ORV_FALSE;
    // The option is phrased as a negative and the call as a positive, hence the swap:
    // freelist_disable 0 enables the freelists.
    orv_freelist_set_enable(a->freelist_disable ? ORV_FALSE : ORV_TRUE);

    // The switches written as a bare "if" can turn a feature on but not off. Applying a later
    // block with 0 in such a field does not undo an earlier one.
    if (a->mem_track_alloc_enable)
        orv_mem_enable_alloc_tracking();
    if (a->mem_abort_leak)
        orv_mem_enable_abort_leak();
    // Zero stands for "not set" and leaves the size as it was. The pattern below has no such
    // reserved value and is passed on in each case.
    if (a->mem_fencepost_size != 0)
        orv_mem_set_fencepost(a->mem_fencepost_size);
    orv_mem_set_fencepost_fill_pattern(a->mem_fencepost_fillpattern);
    if (a->mem_abort_bad_op)
        orv_mem_enable_abort_bad_op();
    if (a->mem_loop_bad_op)
        orv_mem_enable_loop_bad_op();
    if (a->mem_footprint_size != 0)
        orv_mem_set_footprint_size((orv_int64_t)a->mem_footprint_size);
    if (a->mem_show_footprint)
        orv_mem_set_show_footprint();
    if (a->mem_prefill)
        orv_mem_enable_prefill();
    // Passed on even when prefill is off; the pattern alone does not enable it.
    orv_mem_set_prefill_pattern(a->mem_prefill_pattern);

    if (a->notify_common_shutdown)
        orv_common_enable_notify_final_shutdown();
    orv_mem_reclaim_extra_cap = a->mem_reclaim_extra_cap;
    if (a->abort_pause_for_debugger)
        orv_panic_enable_abort_pause_for_debugger();
    // Zero means no seed was asked for, as the option's help text says, so a seed of 0 cannot be
    // chosen.
    if (a->random_seed != 0)
        orv_random_getopt_set_first_seed(a->random_seed);
    orv_common_warn_initted_at_exit = a->warn_common_initted_at_exit ? 1 : 0;
    orv_common_abort_initted_at_exit = a->abort_common_initted_at_exit ? 1 : 0;
    // This option defaults to 1, so turning it off has to be an explicit call; skipping the enable
    // would not be enough.
    if (a->panic_dump_core_on_panic)
        orv_panic_enable_dump_core_on_panic();
    else
        orv_panic_disable_dump_core_on_panic();

    /* A group whose layer installed its handler is applied by the handler
     * below, not here as well. */
    auto own = [](orv_uint32_t slot) { return orv_getopt_auto_handlers[slot] == nullptr; };
    // These groups are applied without looking at the handler table. A handler placed in a slot
    // that own() does not check runs in addition to them.
    orv_getopt_db_apply_auto(a);
    orv_getopt_gen_cache_apply_auto(a);
    orv_getopt_id_apply_auto(a);
    orv_getopt_mgr_ft_apply_auto(a);
    orv_getopt_mgr_unit_apply_auto(a);
    if (own(ORV_GETOPT_AUTO_SLOT_BINDCACHE))
        orv_getopt_bindcache_apply_auto(a);
    // The RPC layer receives its own part of the block, unlike its neighbours, which receive the
    // whole block.
    orv_getopt_rpc_apply_auto(&a->rpc_auto_opts);
    orv_getopt_sched_apply_auto(a);
    if (own(ORV_GETOPT_AUTO_SLOT_NET))
        orv_getopt_net_apply_auto(a);
    orv_getopt_obsd_apply_auto(a);
    orv_getopt_ptp_apply_auto(a);
    orv_getopt_sam_apply_auto(a);
    orv_getopt_devinfolib_apply_auto(a);
    if (own(ORV_GETOPT_AUTO_SLOT_FM_CLIENT))
        orv_getopt_fm_client_apply_auto(a);
    orv_getopt_mgr_rpc_apply_auto(a);
    orv_getopt_sec_apply_auto(a);
    // If slot 3 holds a handler, own() is false, this call is skipped, and the loop at the end
    // applies the trace group instead. With the slot empty, the reverse happens.
    if (own(ORV_GETOPT_AUTO_SLOT_TRACE))
        orv_getopt_trace_apply_auto(&a->trace_auto_opts);

    orv_common_module_init_shutdown_track = a->module_init_shutdown_track ? ORV_TRUE : ORV_FALSE;
    orv_assert_core_enabled = a->assert_core_enabled ? ORV_TRUE : ORV_FALSE;
    orv_timeout_tw_enable_set(a->timeout_tw_enable ? ORV_TRUE : ORV_FALSE);

    // A caller may pass the kept block itself, and memcpy onto the same memory is undefined, so
    // the copy is skipped then.
    if (a != &orv_getopt_auto_cached_opts)
        memcpy(&orv_getopt_auto_cached_opts, a, sizeof(*a));
    // Set after the copy, since orv_getopt_auto_set_opt_handler takes this flag to mean that the
    // kept block is filled.
    orv_getopt_auto_cached_opts_valid = ORV_TRUE;
    // Handlers run in slot order, after the direct applies. They get the kept block, whose storage
    // is static, not the caller's block, which orv_getopt_destroy_default_opts frees.
    for (orv_getopt_auto_handler_t handler : orv_getopt_auto_handlers)
        if (handler != nullptr)
            handler(&orv_getopt_auto_cached_opts);
}

// Static storage starts zeroed, so before the first apply the slots are empty and the kept block
// is marked as not valid.
orv_getopt_auto_handler_t orv_getopt_auto_handlers[ORV_GETOPT_AUTO_HANDLER_SLOTS];
orv_getopt_auto_t orv_getopt_auto_cached_opts;
orv_bool_t orv_getopt_auto_cached_opts_valid;

void orv_getopt_auto_set_opt_handler(orv_uint32_t slot, orv_getopt_auto_handler_t handler)
{
    // The slot is unsigned, so a negative number converted by the caller becomes a large one and
    // is rejected here too. Slot 13 is the last accepted and 14 is refused.
    if (slot >= ORV_GETOPT_AUTO_HANDLER_SLOTS) {
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "orv_common: attempt to set auto opt handler %d out of [0..%d) range\n",
                (int)slot, ORV_GETOPT_AUTO_HANDLER_SLOTS);
        return;
    }
    // Replaces whatever handler was there without calling the old one.
    orv_getopt_auto_handlers[slot] = handler;
    // Before the first apply the handler is just stored, and the apply loop will run it.
    // Afterwards it runs now, in the caller's thread, before this function returns.
    if (handler != nullptr && orv_getopt_auto_cached_opts_valid)
        handler(&orv_getopt_auto_cached_opts);
}

void orv_getopt_destroy_default_opts(orv_optset_t *optset)
{
    // Covers a set whose block could not be allocated as well as a second call on the same set.
    if (optset->auto_opts == nullptr)
        return;
    // The trace record is part of the block, so its resources must be released before the block is
    // freed.
    orv_getopt_destroy_trace_default_opts(&optset->auto_opts->trace_auto_opts);
    free(optset->auto_opts);
    // Makes a repeated call return at the check above instead of freeing the block twice.
    optset->auto_opts = nullptr;
}

/* ---- modules carried without options ----------------------------------------------------------- */

void orv_getopt_setup_ptp_default_opts(orv_optset_t *) {}
// The empty functions let the setup and apply sequences call these modules like the others, with
// no special case.
void orv_getopt_ptp_apply_auto(orv_getopt_auto_t *) {}
void orv_getopt_setup_sched_default_opts(orv_optset_t *) {}
void orv_getopt_sched_apply_auto(orv_getopt_auto_t *) {}
