/*
 * orv_sm_move_components: asks the storage manager that owns an object to
 * move the object's component on one storage device to another, and
 * prints the outcome; it exits with 1 for any failure, a refused move
 * included.
 */
#include <string.h>

#include "common/orv_getopt.h"
#include "common/orv_log.h"
#include "common/orv_unicode.h"
#include "rm/client/orv_rm_client_bindcache_res.h"
#include "storage/sm/client/user/orv_sm_client_calls_user_all.h"
#include "utils/sm/orv_sm_comp_result.h"
#include "utils/sm/orv_sm_tool.h"
#include "utils/sm/orv_sm_tools.h"

namespace {

// The device part of obj names the storage manager that owns the object, not a storage device. The
// devices the component moves between come separately in src and dest.
struct move_opts {
    orv_stor_obj_id_t obj = {};
    orv_mgr_id_t src = 0;
    orv_mgr_id_t dest = 0;
    char *realm = nullptr;
};

} // namespace

// Checks the ids and the realm name before starting the client layers and credentials, so bad
// input is answered without contacting a manager. Each failing step hands its status to
// orv_sm_tool_exit, and the code after it relies on that call not returning.
int orv_sm_move_components_main(int argc, char **argv)
{
    static move_opts o;
    static orv_sm_tool_t t;
    static orv_optset_t os;
    orv_optset_init(&os, argc, argv);
    orv_add_mandatory_arg(&os, "obj", "The component object to move", ORV_ARG_STOR_ID, &o.obj);
    /* Zero parses, so the tool's own check answers it. */
    orv_add_mandatory_arg(&os, "src-osd", "The osd to move the component from", ORV_ARG_MGR_ID_OR_ZERO, &o.src);
    orv_add_mandatory_arg(&os, "dest-osd", "The osd to move the component to", ORV_ARG_MGR_ID_OR_ZERO, &o.dest);
    orv_add_optional_arg(&os, "realm-name", 'r', "name of the realm", ORV_ARG_STRING, 0, nullptr, nullptr, &o.realm,
                         0, 0);
    orv_parse_args(&os, nullptr, nullptr, argc, argv);

    memset(&t, 0, sizeof(t));
    t.bringup = orv_sm_tool_bringup_find("orv_sm_move_components");
    orv_status_t st = orv_sm_tool_common_init(&t);
    if (st != ORV_OK)
        orv_sm_tool_exit(&t, st);
    t.prefix = "move_components";
    if ((st = orv_sm_tool_shutdown_list(&t)) != ORV_OK)
        orv_sm_tool_exit(&t, st);
    t.prefix = nullptr;
    if ((st = orv_sec_set_binary_type(ORV_SEC_BINARY_MANAGER)) != ORV_OK) {
        orv_printf("failed orv_sec_set_binary_type: ~E\n", st);
        orv_sm_tool_exit(&t, st);
    }
    /* The source device before the group and object; the destination is
     * sent as given. */
    const char *bad = o.obj.dev_id == 0   ? "SM dev id"
                      : o.src == 0        ? "OSD device id for src"
                      : o.obj.grp_id == 0 ? "Group id for src"
                      : o.obj.obj_id == 0 ? "Object id for src"
                                          : nullptr;
    // Only the first zero id in the chain is reported. With src, group and object all zero, the
    // message names src alone.
    if (bad != nullptr) {
        orv_printf("move_components: invalid %s (must be nonzero)\n", bad);
        orv_sm_tool_exit(&t, ORV_E_INVAL);
    }
    // Handed to the call only when a realm name was given; otherwise the call gets null, not this
    // zeroed buffer.
    orv_uint8_t realm[ORV_REALM_NAME_LEN] = {};
    if (o.realm != nullptr && (st = orv_unicode_ascii_to_fit(o.realm, realm, sizeof(realm))) != ORV_OK) {
        orv_printf("Could not convert realm name \"%s\" to unicode: ~E\n", o.realm, st);
        orv_sm_tool_exit(&t, st);
    }
    if ((st = orv_sm_tool_sec_on_list(&t)) != ORV_OK)
        orv_sm_tool_exit(&t, st);
    t.prefix = "move_components";
    if ((st = orv_sm_tool_layer(&t, ORV_SM_TOOL_LAYER_RM_CLIENT, ORV_FALSE)) != ORV_OK ||
        (st = orv_sm_tool_layer(&t, ORV_SM_TOOL_LAYER_SM_CLIENT, ORV_FALSE)) != ORV_OK)
        orv_sm_tool_exit(&t, st);
    t.prefix = nullptr;
    if ((st = orv_sm_tool_creds(&t, ORV_MGR_TYPE_PM)) != ORV_OK)
        orv_sm_tool_exit(&t, st);

    /* The component is the object on the source device. */
    orv_stor_obj_id_t comp = o.obj;
    // Changed in a copy, because o.obj.dev_id is still needed as the target manager and in the
    // final message. Object (D, group G, object O) with source S gives the component (S, G, O),
    // and the request goes to D.
    comp.dev_id = o.src;
    orv_sm_move_components_args_t a = {};
    a.target_mgr = o.obj.dev_id;
    // A list of one that points at the local comp, which must stay in place until the call
    // returns.
    a.objects = {1, &comp};
    a.dest_osd = o.dest;
    orv_sm_move_components_res_t res = {};
    st = _orv_sm_move_components(ORV_FILE_LINE, 0, 1, 1, o.realm != nullptr ? (const char *)realm : nullptr, t.creds,
                                 t.sec_flags, nullptr, &a, nullptr, nullptr, nullptr, &res);
    // Folds the call's status, the response's status and the object's own status into one, so a
    // refused move also reaches the exit status. It reads the response and so has to come before
    // the free.
    st = orv_sm_comp_result(st, res.status, &res.obj_status);
    orv_printf("move_components(dev=0x~lx) returned status ~E\n", o.obj.dev_id, st);
    orv_sm_move_components_res_free(&res);
    orv_sm_tool_exit(&t, st);
}
