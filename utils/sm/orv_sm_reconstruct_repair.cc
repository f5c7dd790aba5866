/*
 * orv_sm_reconstruct_repair: asks the storage manager that owns an object
 * to rebuild the object's components on up to three storage devices, and
 * prints one line with the object as sent, the devices and the outcome;
 * it exits with 1 for any failure, a refused repair included.
 */
#include <string.h>

#include "common/orv_convert.h"
#include "common/orv_getopt.h"
#include "common/orv_log.h"
#include "common/orv_unicode.h"
#include "rm/client/orv_rm_client_bindcache_res.h"
#include "storage/sm/client/user/orv_sm_client_calls_user_all.h"
#include "utils/sm/orv_sm_comp_result.h"
#include "utils/sm/orv_sm_tool.h"
#include "utils/sm/orv_sm_tools.h"

namespace {

/* The storage manager rebuilds at most this many components of an object. */
constexpr orv_uint32_t MAX_DEVS = 3;
constexpr orv_uint16_t REPAIR_FLAGS = 0x100;
/* The call waits until the repair is done. */
constexpr orv_uint32_t CALL_WAIT = 0x100;

struct repair_opts {
    orv_stor_obj_id_t obj = {};
    char *devs = nullptr;
    char *realm = nullptr;
    int wait = 0;
};

/* The device ids of text, cut in place at commas, empty pieces skipped:
 * each hexadecimal and of an object storage device. The failure's status
 * after its message. */
orv_status_t parse_devs(char *text, orv_stor_dev_id_t *ids, orv_uint32_t *n)
{
    *n = 0;
    if (strspn(text, ",") == strlen(text)) {
        /* No id at all would leave the object without a device. */
        orv_printf("%s: no OSD device ID in \"%s\"\n", orv_progname, text);
        return ORV_E_PARSE;
    }
    for (char *piece = text; piece != nullptr;) {
        char *comma = strchr(piece, ',');
        if (comma != nullptr)
            *comma = '\0';
        if (*piece != '\0') {
            if (*n == MAX_DEVS) {
                orv_printf("%s: number of device IDs supplied exceeds max data redundancy of ~u\n", orv_progname,
                           MAX_DEVS);
                return ORV_E_INVAL;
            }
            orv_uint64_t v = 0;
            orv_status_t st = orv_strtouint64(piece, nullptr, 16, -1, &v);
            if (st != ORV_OK) {
                orv_printf("%s: can't convert %s to an OSD device ID, ~E\n", orv_progname, piece, st);
                return st;
            }
            if ((v >> 56) != ORV_MGR_TYPE_OBSD) {
                orv_printf("%s: got invalid OSD device ID when converting %s: 0x~lx\n", orv_progname, piece, v);
                return ORV_E_INVAL;
            }
            ids[(*n)++] = v;
        }
        piece = comma != nullptr ? comma + 1 : nullptr;
    }
    return ORV_OK;
}

} // namespace

int orv_sm_reconstruct_repair_main(int argc, char **argv)
{
    static repair_opts o;
    static orv_sm_tool_t t;
    static orv_optset_t os;
    orv_optset_init(&os, argc, argv);
    orv_add_mandatory_arg(&os, "obj", "The object to reconstruct repair", ORV_ARG_STOR_ID, &o.obj);
    orv_add_mandatory_arg(&os, "comp-osd-id", "Comma-delimited list of OSD device IDs to reconstruct",
                          ORV_ARG_STRING, &o.devs);
    orv_add_optional_arg(&os, "realm-name", 'r', "name of the realm", ORV_ARG_STRING, 0, nullptr, nullptr, &o.realm,
                         0, 0);
    orv_add_optional_arg(&os, "wait", 'w', "wait for the reconstruction to complete before exiting", ORV_ARG_NONE,
                         0, nullptr, nullptr, &o.wait, 0, 0);
    orv_parse_args(&os, nullptr, nullptr, argc, argv);

    memset(&t, 0, sizeof(t));
    t.bringup = orv_sm_tool_bringup_find("orv_sm_reconstruct_repair");
    orv_status_t st = orv_sm_tool_common_init(&t);
    if (st == ORV_OK)
        st = orv_sm_tool_shutdown_list(&t);
    if (st != ORV_OK)
        orv_sm_tool_exit(&t, st);
    if ((st = orv_sec_set_binary_type(ORV_SEC_BINARY_MANAGER)) != ORV_OK) {
        orv_printf("%s: failed orv_sec_set_binary_type: ~E\n", orv_progname, st);
        orv_sm_tool_exit(&t, st);
    }
    const char *bad = o.obj.dev_id == 0   ? "SM dev"
                      : o.obj.grp_id == 0 ? "Group"
                      : o.obj.obj_id == 0 ? "Object"
                                          : nullptr;
    if (bad != nullptr) {
        orv_printf("%s: invalid %s id (must be nonzero)\n", orv_progname, bad);
        orv_sm_tool_exit(&t, ORV_E_INVAL);
    }
    orv_uint8_t realm[ORV_REALM_NAME_LEN] = {};
    if (o.realm != nullptr && (st = orv_unicode_ascii_to_fit(o.realm, realm, sizeof(realm))) != ORV_OK) {
        orv_printf("%s: could not convert realm name \"%s\" to unicode: ~E\n", orv_progname, o.realm, st);
        orv_sm_tool_exit(&t, st);
    }
    if ((st = orv_sm_tool_sec_on_list(&t)) != ORV_OK)
        orv_sm_tool_exit(&t, st);
    if ((st = orv_sm_tool_layer(&t, ORV_SM_TOOL_LAYER_RM_CLIENT, ORV_FALSE)) != ORV_OK ||
        (st = orv_sm_tool_layer(&t, ORV_SM_TOOL_LAYER_SM_CLIENT, ORV_FALSE)) != ORV_OK)
        orv_sm_tool_exit(&t, st);

    orv_stor_dev_id_t devs[MAX_DEVS] = {};
    orv_uint32_t ndevs = 0;
    if ((st = parse_devs(o.devs, devs, &ndevs)) != ORV_OK)
        orv_sm_tool_exit(&t, st);
    /* The storage manager is asked; the object is named on the first device. */
    orv_stor_obj_id_t obj = o.obj;
    obj.dev_id = devs[0];
    orv_sm_repair_comps_args_t a = {};
    a.target_mgr = o.obj.dev_id;
    a.objects = {1, &obj};
    a.devices = {ndevs, devs};
    a.options = REPAIR_FLAGS;
    if ((st = orv_sm_tool_creds(&t, ORV_MGR_TYPE_PM)) != ORV_OK)
        orv_sm_tool_exit(&t, st);

    orv_sm_repair_comps_res_t res = {};
    st = _orv_sm_repair_comps(ORV_FILE_LINE, o.wait != 0 ? CALL_WAIT : 0, 1, 1,
                              o.realm != nullptr ? (const char *)realm : nullptr, t.creds, t.sec_flags, nullptr, &a,
                              nullptr, nullptr, nullptr, &res);
    st = orv_sm_comp_result(st, res.status, &res.obj_status);
    orv_printf("%s: ~I devs ", orv_progname, &obj);
    for (orv_uint32_t i = 0; i < ndevs; i++)
        orv_printf(i == 0 ? "~M" : ",~M", &devs[i]);
    orv_printf(" returned status ~E\n", st);
    orv_sm_repair_comps_res_free(&res);
    orv_sm_tool_exit(&t, st);
}
