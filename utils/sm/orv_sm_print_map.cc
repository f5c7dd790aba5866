/* orv_sm_print_map: an object's full aggregation map as its storage
 * manager hands it out (the map only: no capabilities to return). */
#include <string.h>

#include "common/orv_getopt.h"
#include "common/orv_log.h"
#include "storage/common/orv_storage_common.h"
#include "storage/sm/client/user/orv_sm_client_calls_user_all.h"
#include "utils/sm/orv_sm_tool.h"
#include "utils/sm/orv_sm_tools.h"

namespace {

constexpr orv_uint16_t PRINT_MAP_ONLY = 0x200;

} // namespace

int orv_sm_print_map_main(int argc, char **argv)
{
    static orv_stor_obj_id_t obj;
    static orv_sm_tool_t t;
    orv_optset_t os;
    orv_optset_init(&os, argc, argv);
    orv_add_mandatory_arg(&os, "obj-id", "storage manager ID", ORV_ARG_STOR_ID, &obj);
    orv_parse_args(&os, nullptr, nullptr, argc, argv);
    orv_sm_tool_start(&t, orv_sm_tool_bringup_find("orv_sm_print_map"));

    static orv_sm_get_caps_args_t a;
    static orv_sm_get_caps_res_t res;
    a.target_mgr = obj.dev_id;
    a.obj_id = obj;
    a.options = PRINT_MAP_ONLY;
    orv_status_t st = _orv_sm_get_caps(ORV_FILE_LINE, 0, 0, 0, nullptr, t.creds, t.sec_flags, nullptr, &a, nullptr,
                                       nullptr, nullptr, &res);
    if (st == ORV_OK)
        st = res.status;
    if (st != ORV_OK)
        orv_printf("%s: orv_sm_get_caps(~I) failed: ~E\n", orv_progname, &obj, st);
    else
        orv_agg_full_map_t_log(ORV_LOG_DEBUG, ORV_LOG_PRINTONLY, "", &res.cap.map);
    orv_sm_get_caps_res_free(&res);
    orv_sm_tool_exit(&t, st);
}
