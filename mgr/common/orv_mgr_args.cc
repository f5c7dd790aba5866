/* The arguments of a manager process (see the header). */
#include "mgr/common/orv_mgr_args.h"

#include <string.h>

#include "common/orv_log.h"
#include "common/orv_mem.h"
#include "common/orv_unicode.h"
#include "mgr/common/orv_mgr_mc_basic.h"
#include "mgr/common/orv_mgr_unit_module.h"

orv_bool_t orv_mgr_no_magent;

namespace {

orv_status_t serial_copy(const char *text, char (&out)[ORV_MGR_ARGS_SERIAL_SIZE])
{
    const char *s = text != nullptr ? text : "";
    size_t n = strlen(s);
    if (n > ORV_MGR_ARGS_SERIAL_SIZE - 1) {
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "mgr: serial number \"%s\" too long\n", s);
        return ORV_E_INVAL;
    }
    memset(out, 0, sizeof(out));
    memcpy(out, s, n);
    return ORV_OK;
}

} // namespace

orv_status_t orv_mgr_args_process(orv_mgr_args_t *args)
{
    const char *realm = args->realm_text != nullptr ? args->realm_text : "";
    if (strlen(realm) > ORV_MGR_ARGS_REALM_MAX) {
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "mgr: name \"%s\" too long for a realm (max %d characters)\n", realm,
                (int)ORV_MGR_ARGS_REALM_MAX);
        return ORV_E_BUF_TOO_SMALL;
    }
    memset(args->realm, 0, sizeof(args->realm));
    orv_status_t st = orv_unicode_ascii_to_fit(realm, args->realm, sizeof(args->realm));
    if (st != ORV_OK)
        return st;
    const char *shelf = args->shelf_serial_override_text != nullptr && args->shelf_serial_override_text[0] != '\0'
                            ? args->shelf_serial_override_text
                            : args->shelf_serial_text;
    if ((st = serial_copy(shelf, args->shelf_serial)) != ORV_OK ||
        (st = serial_copy(args->brick_serial_text, args->brick_serial)) != ORV_OK)
        return st;
    orv_mgr_realm_clientmode = args->realm_clientmode;
    orv_mgr_no_magent = args->no_magent;
    args->realm_text = args->shelf_serial_text = args->shelf_serial_override_text = args->brick_serial_text = nullptr;
    return ORV_OK;
}

void orv_mgr_args_apply(const orv_mgr_args_t *args)
{
    orv_mgr_realm_clientmode = args->realm_clientmode;
    orv_mgr_no_magent = args->no_magent;
    if (args->mem_footprint_set)
        orv_mem_max_footprint_enable();
    orv_mgr_mc_args_set(args->brick_serial, args->shelf_serial, args->brick_shelf_slot,
                        args->obtain_mgr_id_timeout_secs, args->no_autostarts_mc);
}
