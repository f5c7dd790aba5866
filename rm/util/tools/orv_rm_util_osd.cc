/* One attribute read sent straight to an object storage device by its
 * address, through the tools' object-storage library. The device's basis
 * key comes from the realm manager: a context nobody configured would
 * otherwise sign with a key no device holds. */
#include <string.h>

#include "common/orv_log.h"
#include "common/orv_mem.h"
#include "common/orv_net_text.h"
#include "obsd/common/orv_obsd_res.h"
#include "rm/client/user/orv_rm_client_obj_key.h"
#include "rm/util/tools/orv_rm_util.h"
#include "utils/obsd/orv_obsd_util.h"

orv_status_t orv_rm_util_osd_getattr(orv_uint64_t dev_id, const orv_net_addr_t *addr)
{
    char addr_text[64], port_text[32], scope_text[32];
    static_assert(sizeof(addr_text) >= ORV_NET_IPV6_TEXT_SIZE && sizeof(port_text) >= ORV_NET_PORT_TEXT_SIZE &&
                  sizeof(scope_text) >= ORV_NET_SCOPE_TEXT_SIZE);
    memset(scope_text, 0, sizeof(scope_text));
    scope_text[0] = '0'; /* an IPv4 address leaves it unwritten */
    orv_status_t st = orv_net_addr_to_text(addr, addr_text, port_text, scope_text);
    if (st != ORV_OK)
        return st;
    /* Large (the command record holds its buffers): from the pool. */
    auto *ctx = static_cast<orv_obsd_util_t *>(orv_malloc_zero(sizeof(orv_obsd_util_t), ORV_MEM_POOL_ID__ORV_MAIN));
    if (ctx == nullptr)
        return ORV_E_NOMEM;
    ctx->obj_id = {0x0600000000000000ull, 0, 0};
    ctx->osd_address = addr_text;
    ctx->osd_port = port_text;
    ctx->osd_scope_id = scope_text;
    if ((st = orv_obsd_util_init(ctx)) == ORV_OK) {
        orv_stor_obj_id_t dev = {dev_id, 0, 0};
        orv_uint8_t type = 0;
        st = orv_rm_client_get_obj_key(&dev, &ctx->basis_key, &type);
        if (st != ORV_OK) {
            orv_printf("%s: could not get key: ~E\n", orv_progname != nullptr ? orv_progname : "unknown_name", st);
        } else {
            ctx->basis_key_given = 1;
            orv_obsd_getattr_res_t res;
            memset(&res, 0, sizeof(res));
            orv_obsd_command_t *w = &ctx->wire_data;
            w->cdb.action_code = ORV_OBSD_GETATTR;
            memset(&w->cdb.args, 0, sizeof(w->cdb.args));
            w->cdb.args.getattr.obj_id = {dev_id, 0, 0};
            w->res = &res;
            st = orv_obsd_util_command(ctx);
            if (st == ORV_OK)
                st = res.status;
        }
        memset(ctx->basis_key, 0, sizeof(ctx->basis_key));
        (void)orv_obsd_util_shutdown(ctx);
    }
    orv_free(ctx, sizeof(*ctx), ORV_MEM_POOL_ID__ORV_MAIN);
    return st;
}
