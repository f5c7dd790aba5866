/*
 * The object-storage client module (see orv_obsd_client.h): start and
 * stop, the allocation hooks, the scatter-gather and data-block freelists,
 * the module flags, the option "obsd-use-kobsd" and the kernel hooks.
 */
#include "obsd/client/orv_obsd_client.h"

#include <stddef.h>

#include "common/orv_error.h"
#include "common/orv_freelist.h"
#include "common/orv_layer.h"
#include "common/orv_log.h"
#include "common/orv_mem.h"
#include "common/orv_sg.h"
#include "common/orv_shutdown.h"
#include "debug/orv_debug_data.h"
#include "ips/orv_ips.h"
#include "ips/orv_ips_txt.h"
#include "obsd/client/orv_obsd_op_info.h"
#include "obsd/client/orv_obsd_opstats.h"
#include "obsd/client/orv_obsd_trace.h"
#include "obsd/common/orv_obsd_attr.h"
#include "obsd/common/orv_obsd_security.h"
#include "rm/client/orv_rm_client.h"
#include "storage/common/orv_storage_common.h"
#include "storage/sm/common/orv_sm_common.h"

// Starts and stops the object-storage client as one layer. orv_obsd_real_init creates a shutdown
// list on which the modules it needs and both freelists put their cleanup, so a start that fails
// half way and a regular stop run the same list. Allocations go through four replaceable function
// pointers that have working defaults from load time on. The kernel option travels separately: it
// is parsed into the option set, and a handler installed by orv_kernel_obsd_client_init copies it
// into orv_obsd_auto_opts.
orv_obsd_auto_opts_t orv_obsd_auto_opts;
// In field order: at most 256 items, 8 initial ones, flags 2. Read only while the layer starts, so
// a change has to come before that.
orv_obsd_freelist_params_t orv_obsd_list_of_sges_params = {256, 8, 2};
orv_freelist_t *orv_obsd_list_of_sges = nullptr;
orv_freelist_t *orv_obsd_list_of_data_blocks = nullptr;

namespace {

constexpr const char *OBSD_DATASET = "orvfs: obsd_client";
// With blocks of 12288 bytes, the 96 initial ones come to 1179648 bytes and the maximum of 512 to
// 6291456.
constexpr orv_uint32_t DATA_BLOCK_FLAGS = 2, DATA_BLOCK_MAX = 512, DATA_BLOCK_INITIAL = 96;

orv_bool_t orv_obsd_vmassoc = ORV_FALSE;
orv_bool_t orv_obsd_sam_vmassoc = ORV_FALSE;
orv_shutdown_list_t *orv_obsd_shutdown_list = nullptr;

// The flag argument is ignored here but stays in the signature for hooks that use it; file and
// line are the caller's.
void *malloc_default(size_t size, orv_uint32_t, const char *file, int line)
{
    return _orv_malloc_proc(size, ORV_TRUE, ORV_MEM_POOL_ID__ORV_MAIN, file, line);
}

// Names the same pool as malloc_default. The two hooks form a pair: replacing one while memory
// from the other is still out would return it to the wrong allocator.
void free_default(void *p, size_t size, orv_uint32_t, const char *file, int line)
{
    _orv_free_proc(p, size, ORV_TRUE, ORV_MEM_POOL_ID__ORV_MAIN, file, line);
}

void *freelist_get_default(orv_freelist_t *fl, orv_uint32_t, const char *file, int line)
{
    return fl->get_proc(fl, 0, ORV_TRUE, 0, file, line);
}

void freelist_put_default(orv_freelist_t *fl, void *item, orv_uint32_t, const char *file, int line)
{
    fl->put_proc(fl, item, 0, 0, file, line);
}

// Creates a freelist and puts its release on sl. The address flp itself is registered, not the
// list it points to, so it must stay valid until sl has run; both callers pass a global.
orv_status_t make_freelist(orv_shutdown_list_t *sl, orv_uint32_t flags, size_t item_size, size_t max_items,
                           size_t initial, orv_vmoffset_t link, const char *var, const char *name,
                           orv_freelist_t **flp)
{
    if (_orv_freelist_create(flags, item_size, max_items, initial, ORV_MEM_POOL_ID__ORV_MAIN, nullptr, nullptr,
                             nullptr, link, ORV_FILE_LINE, var, flp) != ORV_OK) {
        *flp = nullptr;
        // Any failure to create the list is reported as this one status, with the caller's pointer
        // left null.
        return ORV_E_NOMEM;
    }
    orv_status_t st = orv_shutdown_freelist(sl, nullptr, flp);
    if (st != ORV_OK)
        return st;
    _orv_debug_data_freelist_stats_register_name_warn(OBSD_DATASET, ORV_FILE_LINE, *flp, name, sl);
    return ORV_OK;
}

orv_status_t orv_obsd_real_init(void);
void orv_obsd_real_shutdown(void);

orv_layer_t orv_obsd_layer = ORV_LAYER_INITIALIZER("orv_obsd_init", "orv_obsd_shutdown", orv_obsd_real_init,
                                                   orv_obsd_real_shutdown, orv_obsd_shutdown_auto);

orv_status_t orv_obsd_real_init(void)
{
    orv_status_t st = orv_shutdown_list_create(0, &orv_obsd_shutdown_list);
    if (st != ORV_OK)
        return st;
    orv_shutdown_list_t *sl = orv_obsd_shutdown_list;
    // Declared ahead of the first goto, because C++ forbids jumping forward past an initialised
    // variable into its scope.
    orv_uint32_t fixed_sid = 0;
    const orv_obsd_freelist_params_t &sp = orv_obsd_list_of_sges_params;
    // The chain stops at the first failure with st holding its status, and nothing after it is
    // started. Debug data comes before the freelists, which register their statistics with it.
    if ((st = orv_sm_common_init_on_shutdown_list(sl)) != ORV_OK ||
        (st = orv_storage_common_init_on_shutdown_list(sl)) != ORV_OK ||
        (st = orv_obsd_attr_init_on_shutdown_list(sl)) != ORV_OK ||
        (st = orv_obsd_trace_init(sl)) != ORV_OK || (st = orv_debug_data_init_on_shutdown_list(sl)) != ORV_OK ||
        (st = orv_obsd_opstats_init_on_shutdown_list(sl)) != ORV_OK)
        goto fail;
    // Free entries are linked through their own next field, while data blocks, having no fields,
    // use offset 0.
    if ((st = make_freelist(sl, sp.flags, sizeof(orv_sg_entry_t), sp.max_items, sp.initial_items,
                            offsetof(orv_sg_entry_t, next), "&orv_obsd_list_of_sges", "orv_obsd_list_of_sges",
                            &orv_obsd_list_of_sges)) != ORV_OK ||
        (st = make_freelist(sl, DATA_BLOCK_FLAGS, ORV_OBSD_DATA_BLOCK, DATA_BLOCK_MAX, DATA_BLOCK_INITIAL, 0,
                            "&orv_obsd_list_of_data_blocks", "orv_obsd_list_of_data_blocks",
                            &orv_obsd_list_of_data_blocks)) != ORV_OK)
        goto fail;
    if ((st = orv_ips_init_on_shutdown_list(sl)) != ORV_OK || (st = orv_ips_txt_install_default_handlers()) != ORV_OK)
        goto fail;
    // Sessions come from the resource manager's bind cache unless a fixed one is in use, so only
    // then can its client be left out.
    if (!orv_obsd_fixed_session(&fixed_sid) && (st = orv_rm_client_init_on_shutdown_list(sl)) != ORV_OK)
        goto fail;
    orv_obsd_security_generate_nonce_set(ORV_TRUE);
    orv_obsd_op_info_init();
    return ORV_OK;
fail:
    // Undoes the steps registered so far. Clearing the pointer afterwards keeps a later stop from
    // using a list that has already run.
    orv_shutdown_list_run(orv_obsd_shutdown_list, 0);
    orv_obsd_shutdown_list = nullptr;
    return st;
}

void orv_obsd_real_shutdown(void)
{
    orv_shutdown_list_run(orv_obsd_shutdown_list, 0);
    orv_obsd_shutdown_list = nullptr;
    orv_obsd_list_of_sges = nullptr;
    orv_obsd_list_of_data_blocks = nullptr;
}

} // namespace

// Set before any initialisation runs, so the hooks can be called or replaced before the layer
// starts.
void *(*orv_obsd_client_malloc)(size_t, orv_uint32_t, const char *, int) = malloc_default;
void (*orv_obsd_client_free)(void *, size_t, orv_uint32_t, const char *, int) = free_default;
void *(*orv_obsd_client_freelist_get)(orv_freelist_t *, orv_uint32_t, const char *, int) = freelist_get_default;
void (*orv_obsd_client_freelist_put)(orv_freelist_t *, void *, orv_uint32_t, const char *, int) = freelist_put_default;

/* ---- layer ---- */

orv_status_t orv_obsd_init(void) { return orv_layer_init(&orv_obsd_layer); }

void orv_obsd_shutdown(void) { orv_layer_shutdown(&orv_obsd_layer); }

// The form with a pointer argument that the layer's initialiser takes; the argument is ignored.
void orv_obsd_shutdown_auto(void *) { orv_obsd_shutdown(); }

orv_status_t orv_obsd_init_on_shutdown_list(orv_shutdown_list_t *sl)
{
    return orv_layer_init_on_shutdown_list(&orv_obsd_layer, sl);
}

orv_bool_t orv_obsd_check_initted(void) { return orv_layer_check_initted(&orv_obsd_layer); }

/* ---- module flags ---- */

orv_bool_t orv_obsd_is_vmassoc(void) { return orv_obsd_vmassoc; }
void orv_obsd_set_vmassoc(orv_bool_t on) { orv_obsd_vmassoc = on; }
orv_bool_t orv_obsd_sam_is_vmassoc(void) { return orv_obsd_sam_vmassoc; }
void orv_obsd_sam_set_vmassoc(orv_bool_t on) { orv_obsd_sam_vmassoc = on; }

/* ---- options and kernel hooks ---- */

void orv_getopt_setup_obsd_default_opts(orv_optset_t *optset)
{
    orv_obsd_auto_opts_t *o = &optset->auto_opts->obsd_auto_opts;
    // Set before parsing, so leaving the option out means false. The parser is given this field's
    // address, so auto_opts must outlive the parsing.
    o->use_kobsd = ORV_FALSE;
    _orv_add_optional_arg(optset, "obsd-use-kobsd", 0, "use the kernel OBSD for communicating with OSDs",
                          ORV_ARG_BOOL, 1, nullptr, nullptr, &o->use_kobsd, 0, 0, ORV_FILE_LINE);
}

// Copies the whole structure, so later changes to auto_opts do not show until the handler is
// called again.
void orv_getopt_obsd_apply_auto(orv_getopt_auto_t *auto_opts) { orv_obsd_auto_opts = auto_opts->obsd_auto_opts; }

orv_status_t orv_kernel_obsd_common_init(void) { return ORV_OK; }
void orv_kernel_obsd_common_shutdown(void) {}

orv_status_t orv_kernel_obsd_client_init(void)
{
    orv_getopt_auto_set_opt_handler(ORV_OBSD_OPT_HANDLER_SLOT, orv_getopt_obsd_apply_auto);
    return ORV_OK;
}

// Empties the slot at unload, so that it no longer points to a function of this module.
void orv_kernel_obsd_client_shutdown(void) { orv_getopt_auto_set_opt_handler(ORV_OBSD_OPT_HANDLER_SLOT, nullptr); }
