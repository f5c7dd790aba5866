/*
 * orv_sm_print_obj: an object's map, then the attributes each of its
 * components holds on its device, read with the capabilities the object's
 * storage manager hands out with the map and returned to it afterwards.
 * The run fails when a component could not be read or the capability
 * could not be returned, after everything else is printed.
 */
#include <string.h>

#include "common/orv_getopt.h"
#include "common/orv_log.h"
#include "common/orv_shutdown.h"
#include "storage/common/orv_storage_common.h"
#include "storage/sm/common/orv_sm_attr_mem.h"
#include "storage/sm/common/orv_sm_debug.h"
#include "utils/sm/orv_sm_comp_cmd.h"
#include "utils/sm/orv_sm_tool.h"
#include "utils/sm/orv_sm_tools.h"

namespace {

constexpr orv_uint32_t ACTIONS = 0xC0400000u, VALID_SECS = 10;
constexpr orv_uint8_t NORMAL = 1;
constexpr int PRINT_ONLY = ORV_LOG_PRINTONLY;

orv_sm_attr_set_t attrs;
orv_obsd_command_t wire_data;

void attrs_free_auto(void *) { orv_sm_attr_set_free(&attrs); }

} // namespace

int orv_sm_print_obj_main(int argc, char **argv)
{
    static orv_stor_obj_id_t obj;
    static orv_sm_tool_t t;
    orv_optset_t os;
    orv_optset_init(&os, argc, argv);
    orv_add_mandatory_arg(&os, "obj-id", "obj ID to print info about", ORV_ARG_STOR_ID, &obj);
    orv_parse_args(&os, nullptr, nullptr, argc, argv);
    orv_sm_attr_set_init(&attrs);

    /* The attribute set's freeing goes on the list before the credentials. */
    orv_sm_tool_bringup_t bringup = *orv_sm_tool_bringup_find("orv_sm_print_obj");
    bringup.creds_type = 0;
    orv_sm_tool_start(&t, &bringup);
    orv_status_t st = orv_shutdown_proc(t.sl, nullptr, attrs_free_auto, nullptr);
    if (st != ORV_OK) {
        orv_printf("%s: can't auto-shutdown attrset: ~E\n", orv_progname, st);
        orv_sm_tool_exit(&t, st);
    }
    if ((st = orv_sm_tool_creds(&t, ORV_MGR_TYPE_FM)) != ORV_OK)
        orv_sm_tool_exit(&t, st);

    static orv_sm_get_caps_args_t a;
    static orv_sm_get_caps_res_t res;
    orv_sm_comp_caps_args(&obj, ACTIONS, VALID_SECS, ~0ull, &a);
    st = _orv_sm_get_caps(ORV_FILE_LINE, 0, 0, 0, nullptr, t.creds, t.sec_flags, nullptr, &a, nullptr, nullptr,
                          nullptr, &res);
    if (st == ORV_OK)
        st = res.status;
    if (st != ORV_OK) {
        orv_printf("%s: orv_sm_get_caps(~I) failed: ~E\n", orv_progname, &obj, st);
        orv_sm_get_caps_res_free(&res);
        orv_sm_tool_exit(&t, st);
    }
    const orv_agg_full_map_t &map = res.cap.map;
    orv_agg_full_map_t_log(ORV_LOG_DEBUG, PRINT_ONLY, "", &map);

    orv_sm_attr_spec_t spec;
    orv_sm_comp_attr_spec(ORV_TRUE, &spec);
    if ((st = orv_obsd_wire_data_init(&wire_data)) != ORV_OK) {
        orv_printf("%s: orv_obsd_wire_data_init failed: ~E\n", orv_progname, st);
        orv_sm_get_caps_res_free(&res);
        orv_sm_tool_exit(&t, st);
    }
    if ((st = orv_shutdown_proc(t.sl, nullptr, orv_obsd_wire_data_shutdown_auto, &wire_data)) != ORV_OK) {
        orv_printf("%s: can't auto-clean wire_data: ~E\n", orv_progname, st);
        orv_sm_get_caps_res_free(&res);
        orv_sm_tool_exit(&t, st);
    }
    /* Every component, however many the map has. */
    orv_status_t failed = ORV_OK;
    for (orv_uint32_t j = 0; j < map.components.size; j++) {
        const orv_agg_comp_obj_t &c = map.components.data[j];
        orv_printf("component ~u (~M):\n", j, &c.dev_id);
        if (c.avail_state != NORMAL) {
            orv_printf("  [skipping: avail_state=~u]\n", (unsigned)c.avail_state);
            continue;
        }
        if (j >= res.cap.secs.size || res.cap.secs.data[j].type == 0) {
            orv_printf("  [skipping: (no caps) avail_state=~u]\n", (unsigned)c.avail_state);
            continue;
        }
        const orv_stor_obj_id_t comp = {c.dev_id, map.map_hdr.obj_id.obj_id, map.map_hdr.obj_id.grp_id};
        st = orv_sm_comp_getattr(&wire_data, &comp, &res.cap.secs.data[j], &spec, &attrs);
        if (st != ORV_OK) {
            orv_printf("  getattr failed: ~E\n", st);
            failed = st;
            continue;
        }
        (void)orv_sm_attr_set_t_log(ORV_LOG_DEBUG, PRINT_ONLY, "  ", &attrs);
    }
    if (res.cap.handle != 0) {
        st = orv_sm_comp_release_caps(t.creds, t.sec_flags, &obj, res.cap.handle);
        if (st != ORV_OK) {
            orv_printf("%s: orv_sm_release_caps(~I) failed: ~E\n", orv_progname, &obj, st);
            failed = st;
        }
    }
    orv_sm_get_caps_res_free(&res);
    orv_sm_tool_exit(&t, failed);
}
