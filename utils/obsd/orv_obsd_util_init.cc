/* The library's start (one step after another on the context's shutdown
 * list, every failure undoing the steps before it) and its stop. */
#include <string.h>

#include "common/orv_common.h"
#include "common/orv_log.h"
#include "common/orv_net_text.h"
#include "common/orv_shutdown.h"
#include "mgr/common/orv_mgr_cap.h"
#include "obsd/user/orv_obsd_static_session.h"
#include "rm/client/orv_rm_client.h"
#include "rpc/sec/orv_sec_init.h"
#include "storage/sam/orv_sam.h"
#include "storage/sm/client/orv_sm_client.h"
#include "storage/sm/common/orv_sm_attr_mem.h"
#include "storage/sm/common/orv_sm_attr_ops.h"
#include "storage/sm/common/orv_sm_cap_conv.h"
#include "storage/sm/common/user/orv_sm_attr_parse.h"
#include "utils/obsd/orv_obsd_util.h"
#include "utils/sm/orv_sm_util.h"

orv_mutex_t orv_obsd_util_lib_async_mutex;
orv_cond_t orv_obsd_util_lib_async_cond;
orv_sec_creds_t *orv_obsd_util_creds = nullptr;
orv_uint32_t orv_obsd_util_call_flags = 0;

namespace {

const char *init_prog() { return orv_progname != nullptr ? orv_progname : "unknown_name"; }

void mgr_cap_shutdown_auto(void *) { orv_mgr_cap_shutdown(); }
void release_creds_auto(void *)
{
    sm_util_release_creds(orv_obsd_util_creds);
    orv_obsd_util_creds = nullptr;
}
void result_attrs_free_auto(void *set) { orv_sm_attr_set_free(static_cast<orv_sm_attr_set_t *>(set)); }
/* The close keeps the in-use flag; with the session gone it must fall too,
 * or every later command of the process goes to no session. */
void static_session_close_auto(void *)
{
    orv_obsd_close_static_ips_session();
    orv_obsd_set_static_ips_session(ORV_FALSE);
}

/* Starts one layer and registers its stop, each failure with its text. */
orv_status_t start(orv_shutdown_list_t *sl, orv_status_t (*init)(void), orv_shutdown_proc_t stop, void *arg,
                   const char *init_fmt, const char *reg_fmt)
{
    orv_status_t st = init();
    if (st != ORV_OK) {
        orv_printf(init_fmt, init_prog(), st);
        return st;
    }
    if ((st = orv_shutdown_proc(sl, nullptr, stop, arg)) != ORV_OK)
        orv_printf(reg_fmt, init_prog(), st);
    return st;
}

/* The steps from the shutdown list on; the caller runs the list when one fails. */
orv_status_t init_on_list(orv_obsd_util_t *ctx)
{
    orv_shutdown_list_t *sl = ctx->shutdown;
    orv_status_t st = start(sl, orv_sec_init, orv_sec_shutdown_auto, nullptr, "%s: can't init sec: ~E\n",
                            "%s: can't auto-shutdown sec: ~E\n");
    if (st != ORV_OK)
        return st;
    if (ctx->static_only)
        orv_obsd_set_static_ips_session(ORV_TRUE);
    if ((st = start(sl, orv_obsd_init, orv_obsd_shutdown_auto, nullptr, "%s: can't init obsd client: ~E\n",
                    "%s: can't auto-shutdown obsd client: ~E\n")) != ORV_OK ||
        (st = start(sl, orv_sam_init, orv_sam_shutdown_auto, nullptr, "%s: can't init the SAM: ~E\n",
                    "%s: can't auto-shutdown the SAM: ~E\n")) != ORV_OK ||
        (st = start(sl, orv_mgr_cap_init, mgr_cap_shutdown_auto, nullptr, "%s: can't init mgr_cap: ~E\n",
                    "%s: can't auto-shutdown mgr_cap: ~E\n")) != ORV_OK)
        return st;
    if (!ctx->static_only &&
        (st = start(sl, orv_rm_client_init, orv_rm_client_shutdown_auto, nullptr, "%s: can't init rm_client: ~E\n",
                    "%s: can't auto-shutdown rm_client: ~E\n")) != ORV_OK)
        return st;
    if ((st = orv_obsd_wire_data_init(&ctx->wire_data)) != ORV_OK) {
        orv_printf("%s: orv_obsd_wire_data_init failed: ~E\n", init_prog(), st);
        return st;
    }
    if ((st = orv_shutdown_proc(sl, nullptr, orv_obsd_wire_data_shutdown_auto, &ctx->wire_data)) != ORV_OK) {
        orv_printf("%s: can't auto-clean wire_data: ~E\n", init_prog(), st);
        return st;
    }
    if (ctx->osd_address != nullptr) {
        const char *port = ctx->osd_port != nullptr ? ctx->osd_port : "3260";
        const char *scope = ctx->osd_scope_id != nullptr ? ctx->osd_scope_id : "0";
        if ((st = orv_net_text_to_addr(ctx->osd_address, port, scope, &ctx->static_addr)) != ORV_OK) {
            orv_printf("%s: could not convert static osd hostname to netaddr, [%s%%%s]:%s, ~E\n", init_prog(),
                       ctx->osd_address, scope, port, st);
            return st;
        }
        if (ctx->osd_key_file != nullptr) {
            if ((st = orv_obsd_util_read_key_file(ctx->osd_key_file, &ctx->basis_key)) != ORV_OK) {
                orv_printf("%s: cannot use the key file %s: ~E\n", init_prog(), ctx->osd_key_file, st);
                return st;
            }
            ctx->basis_key_given = 1;
            if ((st = orv_shutdown_memzero(sl, nullptr, ctx->basis_key, sizeof(ctx->basis_key))) != ORV_OK)
                return st;
        }
        orv_ips_session_id_t sid = 0;
        if ((st = orv_obsd_open_static_ips_session(&ctx->static_addr, &sid)) != ORV_OK) {
            orv_printf("%s: failed to open static session, ~E\n", init_prog(), st);
            return st;
        }
        ctx->static_session = sid;
        /* The session goes with the context, so that a later context of
         * the process starts from none. */
        if ((st = orv_shutdown_proc(sl, nullptr, static_session_close_auto, nullptr)) != ORV_OK)
            return st;
    }
    if ((st = start(sl, orv_sm_client_init, orv_sm_client_shutdown_auto, nullptr, "%s: can't init sm_client: ~E\n",
                    "%s: can't auto-shutdown sm_client: ~E\n")) != ORV_OK ||
        /* A reference of its own, whatever static_only said above. */
        (st = start(sl, orv_rm_client_init, orv_rm_client_shutdown_auto, nullptr, "%s: can't init rm_client: ~E\n",
                    "%s: can't auto-shutdown rm_client: ~E\n")) != ORV_OK)
        return st;
    if ((st = sm_client_test_gen_sec_creds_and_flags(ORV_MGR_TYPE_RM, &orv_obsd_util_creds, &orv_obsd_util_call_flags,
                                                     ORV_FILE_LINE)) != ORV_OK) {
        orv_printf("%s: can't generate sec_creds: ~E\n", init_prog(), st);
        return st;
    }
    if ((st = orv_shutdown_proc(sl, nullptr, release_creds_auto, nullptr)) != ORV_OK) {
        orv_printf("%s: cannot auto-shutdown sec_creds: ~E\n", init_prog(), st);
        return st;
    }
    if ((st = orv_sm_attr_parse_as_spec(ctx->ret_attrs, &ctx->attr_spec)) != ORV_OK) {
        orv_printf("%s: couldn't parse attrspec: ~E\n", init_prog(), st);
        return st;
    }
    if (ctx->all_attrs)
        orv_obsd_util_all_attrs_spec(ctx, &ctx->attr_spec);
    orv_bool_t has = ORV_FALSE;
    if ((st = orv_sm_attr_spec_has_attrs(&ctx->attr_spec, &has)) != ORV_OK) {
        orv_printf("%s: attr_spec_has_attrs failed: ~E\n", init_prog(), st);
        return st;
    }
    ctx->no_attrs = has ? 0 : 1;
    if ((st = orv_shutdown_proc(sl, nullptr, result_attrs_free_auto, &ctx->result_attrs)) != ORV_OK) {
        orv_printf("%s: setting attr_set_free_auto shutdown proc failed: ~E\n", init_prog(), st);
        return st;
    }
    if ((st = _orv_mutex_init(&orv_obsd_util_lib_async_mutex, "&orv_obsd_util_lib_async_mutex", ORV_FALSE, 0,
                              ORV_FILE_LINE)) != ORV_OK) {
        orv_printf("%s: can't init async mutex: ~E\n", init_prog(), st);
        return st;
    }
    if ((st = _orv_shutdown_mutex(sl, nullptr, &orv_obsd_util_lib_async_mutex, "&orv_obsd_util_lib_async_mutex",
                                  ORV_FILE_LINE)) != ORV_OK) {
        orv_printf("%s: can't auto shutdown async mutex: ~E\n", init_prog(), st);
        return st;
    }
    if ((st = _orv_cond_init(&orv_obsd_util_lib_async_cond, "&orv_obsd_util_lib_async_cond", ORV_FILE_LINE)) !=
        ORV_OK) {
        orv_printf("%s: can't init async cond: ~E\n", init_prog(), st);
        return st;
    }
    if ((st = _orv_shutdown_cond(sl, nullptr, &orv_obsd_util_lib_async_cond, "&orv_obsd_util_lib_async_cond",
                                 ORV_FILE_LINE)) != ORV_OK) {
        orv_printf("%s: can't auto shutdown async cond: ~E\n", init_prog(), st);
        return st;
    }
    return ORV_OK;
}

} // namespace

orv_status_t orv_obsd_util_init(orv_obsd_util_t *ctx)
{
    orv_status_t st = orv_common_init();
    if (st != ORV_OK) {
        orv_printf("%s: can't initialize common API: ~E\n", init_prog(), st);
        return st;
    }
    if ((st = orv_sec_set_binary_type(ORV_SEC_BINARY_MANAGER)) != ORV_OK) {
        orv_printf("%s: can't set binary type: ~E\n", init_prog(), st);
        orv_common_shutdown();
        return st;
    }
    if ((st = orv_shutdown_list_create(0, &ctx->shutdown)) != ORV_OK) {
        orv_printf("%s: can't create shutdown list: ~E\n", init_prog(), st);
        ctx->shutdown = nullptr;
        orv_common_shutdown();
        return st;
    }
    if ((st = init_on_list(ctx)) != ORV_OK)
        (void)orv_obsd_util_shutdown(ctx);
    return st;
}

orv_status_t orv_obsd_util_shutdown(orv_obsd_util_t *ctx)
{
    if (ctx->static_only)
        orv_obsd_set_static_ips_session(ORV_FALSE);
    orv_obsd_util_release_cap(ctx);
    orv_shutdown_list_run(ctx->shutdown, 0);
    ctx->shutdown = nullptr;
    orv_common_shutdown();
    return ORV_OK;
}

orv_status_t orv_obsd_util_cleanup(orv_obsd_util_t *ctx) { return orv_obsd_util_shutdown(ctx); }

void orv_obsd_util_release_cap(orv_obsd_util_t *ctx)
{
    _orv_sm_sec_t_free(&ctx->cap, ORV_FILE_LINE);
    memset(&ctx->cap, 0, sizeof(ctx->cap));
    memset(ctx->cap_key_otw, 0, sizeof(ctx->cap_key_otw));
}
