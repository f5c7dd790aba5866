/*
 * orv_sm_obj_util: one object as its storage manager sees it, through the
 * storage manager's debug operation: its map (components and their
 * states), its object-cache entry after a load in a chosen mode, or the
 * attributes stored on each component, read straight from the devices
 * with the capabilities the storage manager handed out.
 */
#include <stdint.h>
#include <string.h>

#include "common/orv_getopt.h"
#include "common/orv_log.h"
#include "storage/sm/client/user/orv_sm_client_calls_user_all.h"
#include "storage/sm/common/orv_sm_attr_mem.h"
#include "storage/sm/common/orv_sm_debug.h"
#include "storage/sm/common/user/orv_sm_debug_obj_cache.h"
#include "utils/sm/orv_sm_comp_cmd.h"
#include "utils/sm/orv_sm_tool.h"
#include "utils/sm/orv_sm_tools.h"
#include "utils/sm/orv_sm_util.h"

namespace {

// The same number as the place of "mini" in load_modes, counted from 1. Reordering that table
// would change the mode each name sends.
constexpr orv_uint32_t LOAD_MINI = 6;
/* debug_get_details flags. */
constexpr orv_uint16_t DAMAGED_OK = 0x100, WITH_CAPS = 0x200, INVALIDATE = 0x400;
constexpr int PRINT = ORV_LOG_PRINTONLY;

/* The load modes by name, numbered from 1. */
const char *const load_modes[] = {"lookup", "full", "recon", "repair", "scrub", "mini"};

// The int fields are switches, with nonzero meaning given. oce gets its default text from
// add_options at parse time, so it must not be read as a string before then.
struct obj_util_opts {
    orv_stor_obj_id_t obj = {};
    int map = 0, obj_attrs = 0, damaged_ok = 0, invalidate = 0;
    char *oce = nullptr;
    orv_mgr_id_t map_hint = 0;
};

void add_options(orv_optset_t *os, obj_util_opts *o)
{
    orv_add_mandatory_arg(os, "obj-id",
                          "obj ID to print info about (also need to specify one of --map, --obj or --oce",
                          ORV_ARG_STOR_ID, &o->obj);
    orv_add_optional_arg(os, "map", 'm', "only print the object's map", ORV_ARG_NONE, 0, nullptr, nullptr, &o->map,
                         0, 0);
    orv_add_optional_arg(os, "obj", 'o', "print object's attributes from storage", ORV_ARG_NONE, 0, nullptr,
                         nullptr, &o->obj_attrs, 0, 0);
    // The default "invalid" is not a load mode. It marks the option as absent, and main compares
    // against it to tell whether --oce was given.
    orv_add_optional_arg(os, "oce", 'c',
                         "print object cache entry from SM, one of: full(default) lookup recon repair scrub mini",
                         ORV_ARG_STRING, 0, nullptr, nullptr, &o->oce, (uintptr_t) "invalid", 0);
    orv_add_optional_arg(os, "damaged-ok", 'd', "print object even if corrupt or pending repair", ORV_ARG_NONE, 0,
                         nullptr, nullptr, &o->damaged_ok, 0, 0);
    orv_add_optional_arg(os, "map-hint", 0, "device ID of a component containing the object's map",
                         ORV_ARG_MGR_ID, 0, nullptr, nullptr, &o->map_hint, 0, 0);
    orv_add_optional_arg(os, "invalidate", 'i',
                         "invalidate object cache entry after load, only meaningful for lookup as all other loads "
                         "invalidate the object cache entry when done",
                         ORV_ARG_NONE, 0, nullptr, nullptr, &o->invalidate, 0, 0);
}

/* The map hint naming one device: its id in the first word. */
orv_sm_obj_map_hint_t hint_of(orv_mgr_id_t dev)
{
    orv_sm_obj_map_hint_t h = {};
    h.comp[0] = dev;
    return h;
}

/* debug_get_details for the object with mode and flags into res. */
orv_status_t get_details(const orv_sm_tool_t *t, obj_util_opts *o, orv_uint32_t mode, orv_uint16_t flags,
                         orv_sm_debug_get_details_res_t *res)
{
    orv_sm_debug_get_details_args_t a = {};
    // The device part of the object id is the storage manager that owns the object, so it is also
    // where the request goes.
    a.target_mgr = o->obj.dev_id;
    a.obj_id = o->obj;
    a.load_mode = mode;
    // Without --map-hint the device is 0 and the hint is all zero.
    a.map_hint = hint_of(o->map_hint);
    a.options = flags;
    orv_status_t st = _orv_sm_debug_get_details(ORV_FILE_LINE, 0, 0, 0, nullptr, t->creds, t->sec_flags, nullptr,
                                                &a, nullptr, nullptr, nullptr, res);
    // The call can succeed while the storage manager refuses the request, so its own status is
    // taken over here. The caller frees res in either case.
    if (st == ORV_OK)
        st = res->status;
    if (st != ORV_OK)
        orv_printf("%s: failed to get map: ~E\n", orv_progname, st);
    return st;
}

/* The entry's map or its whole object-cache entry. */
orv_status_t print_entry(const orv_sm_debug_get_details_res_t *res, orv_bool_t whole)
{
    // A local form converted from the response, which the log functions take. It is freed here
    // after printing, while the response itself stays with main.
    orv_sm_debug_obj_cache_ent_t ent;
    orv_status_t st = orv_sm_debug_obj_cache_ent_from_admin(&res->entry, &ent);
    if (st != ORV_OK) {
        orv_printf("%s: failed to convert obj cache entry: ~E\n", orv_progname, st);
        return st;
    }
    if (whole)
        orv_sm_debug_obj_cache_ent_t_log(ORV_LOG_INFO, PRINT, "", &ent);
    else
        orv_sm_debug_obj_cache_comps_log(ORV_LOG_INFO, PRINT, "", ORV_FALSE, ent.comps_size, ent.comps);
    orv_sm_debug_obj_cache_ent_t_free(&ent);
    return ORV_OK;
}

/* Every component's attributes from its device. A component that cannot
 * be read is reported and fails the run once the others are printed. */
orv_status_t print_comp_attrs(const orv_sm_debug_get_details_res_t *res)
{
    // The attribute spec, the attribute set and the wire data are set up once and reused for every
    // component, so they are released only after the loop. That is why a failed read moves on to
    // the next component instead of returning.
    orv_sm_attr_spec_t spec;
    orv_sm_comp_attr_spec(ORV_TRUE, &spec);
    orv_sm_attr_set_t attrs;
    orv_sm_attr_set_init(&attrs);
    static orv_obsd_command_t w;
    orv_status_t st = orv_obsd_wire_data_init(&w);
    if (st != ORV_OK) {
        orv_printf("%s: orv_obsd_wire_data_init failed: ~E\n", orv_progname, st);
        return st;
    }
    const orv_sm_admin_obj_cache_ent_t &e = res->entry;
    orv_status_t failed = ORV_OK;
    // Bounded by both the count the entry states and the length of the array that arrived, so a
    // larger count cannot lead past the data.
    for (orv_uint32_t k = 0; k < e.value32_1 && k < e.comps.size; k++) {
        const orv_sm_admin_obj_cache_comp_t &c = e.comps.data[k];
        orv_printf("component ~u (~M):\n", k, &c.value64_1);
        // Capabilities are matched to components by position. A list that is too short, or an
        // entry of type 0, means there is none for this component. It is then skipped with a note
        // and does not count as a failure.
        const orv_sm_sec_t *cap = k < res->caps.size ? &res->caps.data[k] : nullptr;
        if (cap == nullptr || cap->type == 0) {
            orv_printf("  [skipping: (no caps) avail_state=~u]\n", (unsigned)c.value8_1);
            continue;
        }
        // A component shares the object's group and object ids and differs in the device, so the
        // id is put together from both records, in the order device, object, group.
        const orv_stor_obj_id_t comp = {c.value64_1, e.obj_id.obj_id, e.obj_id.grp_id};
        st = orv_sm_comp_getattr(&w, &comp, cap, &spec, &attrs);
        if (st != ORV_OK) {
            orv_printf("  getattr failed: ~E\n", st);
            // Remembers the latest failure; a later component that reads well does not clear it.
            failed = st;
            continue;
        }
        (void)orv_sm_attr_set_t_log(ORV_LOG_DEBUG, PRINT, "  ", &attrs);
    }
    orv_obsd_wire_data_destroy(&w);
    orv_sm_attr_set_free(&attrs);
    return failed;
}

} // namespace

int orv_sm_obj_util_main(int argc, char **argv)
{
    static obj_util_opts o;
    static orv_sm_tool_t t;
    orv_optset_t os;
    orv_optset_init(&os, argc, argv);
    add_options(&os, &o);
    orv_parse_args(&os, nullptr, nullptr, argc, argv);

    /* The credentials follow with this tool's own message. */
    orv_sm_tool_bringup_t bringup = *orv_sm_tool_bringup_find("orv_sm_obj_util");
    // Cleared in a local copy, so the entry found by name keeps its own value.
    bringup.creds_type = 0;
    orv_sm_tool_start(&t, &bringup);
    orv_status_t st = sm_client_test_gen_sec_creds_and_flags(ORV_MGR_TYPE_FM, &t.creds, &t.sec_flags, ORV_FILE_LINE);
    if (st != ORV_OK) {
        t.creds = nullptr;
        orv_printf("%s: failed to generate sec_creds: ~E\n", orv_progname, st);
        orv_sm_tool_exit(&t, st);
    }

    const bool oce = strcmp(o.oce, "invalid") != 0;
    // Each switch counts as 0 or 1, so the sum must be exactly 1. Giving none (0) is refused just
    // like --map together with --oce (2).
    if ((o.map != 0) + (o.obj_attrs != 0) + (oce ? 1 : 0) != 1) {
        orv_printf("must specify exactly one of: --map, --obj, or --oce\n");
        orv_sm_tool_exit(&t, ORV_E_PARSE);
    }
    orv_uint32_t mode = LOAD_MINI;
    if (oce) {
        // 0 means "no name matched", which works because the modes count from 1: "repair" at
        // position 3 gives mode 4. --map and --obj skip this and keep the mini load.
        mode = 0;
        for (orv_uint32_t i = 0; i < sizeof(load_modes) / sizeof(load_modes[0]); i++)
            if (strcmp(o.oce, load_modes[i]) == 0)
                mode = i + 1;
        if (mode == 0) {
            orv_printf("invalid load mode \"%s\", must be one of:", o.oce);
            for (size_t i = 0; i < sizeof(load_modes) / sizeof(load_modes[0]); i++)
                orv_printf(" %s%s", load_modes[i], i + 1 < sizeof(load_modes) / sizeof(load_modes[0]) ? "," : "");
            orv_printf("\n");
            orv_sm_tool_exit(&t, ORV_E_PARSE);
        }
    }
    orv_uint16_t flags = o.damaged_ok != 0 ? DAMAGED_OK : 0;
    // The switch has an effect only together with --oce. For example, --oce lookup with -d and -i
    // sends 0x100 | 0x400 = 0x500.
    if (oce && o.invalidate != 0)
        flags |= INVALIDATE;
    // print_comp_attrs reads the devices itself and skips components without a capability, so the
    // capabilities are requested for this form alone.
    if (o.obj_attrs != 0)
        flags |= WITH_CAPS;

    // Static and so zeroed at the start, which matters because it is freed below even when the
    // request failed.
    static orv_sm_debug_get_details_res_t res;
    st = get_details(&t, &o, mode, flags, &res);
    if (st == ORV_OK)
        st = o.obj_attrs != 0 ? print_comp_attrs(&res) : print_entry(&res, oce ? ORV_TRUE : ORV_FALSE);
    // Both printing functions read the response in place, so it is released only after they
    // return.
    orv_sm_debug_get_details_res_free(&res);
    orv_sm_tool_exit(&t, st);
}
