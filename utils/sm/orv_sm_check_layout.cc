/*
 * orv_sm_check_layout: scans a volume (by name or group id), or checks one
 * object, for objects whose aggregation layout passes one of the limits
 * given (stripe unit, components, possible components, stripe width) or
 * that are RAID 5 objects with differing stripe units. Each object's map
 * comes from its storage manager (map only). An interrupt (SIGINT) stops
 * the scan after the object in hand and prints the id to restart from;
 * objects that could not be checked are counted and fail the run.
 */
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "common/orv_common.h"
#include "common/orv_getopt.h"
#include "common/orv_log.h"
#include "common/orv_shutdown.h"
#include "common/orv_time.h"
#include "common/orv_unicode.h"
#include "common/orv_volume_marshall.h"
#include "rm/client/user/orv_rm_client_calls_user_all.h"
#include "rm/common/orv_rm_common.h"
#include "storage/sm/client/user/orv_sm_client_calls_user_all.h"
#include "utils/sm/orv_sm_tool.h"
#include "utils/sm/orv_sm_tools.h"

namespace {

constexpr orv_uint16_t MAP_ONLY = 0x200, LIST_FLAGS = 0x2000;
constexpr orv_uint32_t LIST_MAX = 500;
constexpr orv_status_t OBJECT_NOT_FOUND = 4210, GROUP_GONE = 4209, VERSION_MISMATCH = 2031;
constexpr orv_uint32_t VOLUME_NAME_BYTES = 1024;
/* What the run ends with when objects were left unchecked (exit 1). */
constexpr orv_status_t ORV_E_INCOMPLETE_SCAN = ORV_E_NOT_FOUND;

struct layout_opts {
    char *realm = nullptr, *name = nullptr;
    orv_stor_obj_id_t gco = {}, obj = {};
    orv_uint64_t restart_id = 0;
    int verbose = 0;
    orv_uint32_t stripe_unit = 0xFFFFFFFFu, real_comps = 0xFFFFFFFFu, stripe_width = 0xFFFFFFFFu;
    orv_uint16_t possible_comps = 0xFFFF;
    orv_bool_t variable_raid5 = ORV_FALSE;
};

/* The tool's state through the scan. */
struct layout_run {
    layout_opts o;
    orv_sm_tool_t t;
    orv_uint8_t realm[ORV_SM_TOOL_REALM_BYTES];
    orv_uint64_t seen, matched, not_processed;
    orv_uint64_t restart_id;
    bool finished;
    orv_timespec_t start, end;
};

/* Cleared by the interrupt handler; polled after every object. */
volatile sig_atomic_t keep_going;

void orv_sm_check_layout_on_sigint(int) { keep_going = 0; }

int orv_sm_check_layout_help(FILE *out, const char *, orv_optset_t *)
{
    fputs("This utility is used to filter objects for layouts matching the filters\n"
          "described above. On an unloaded system the scan rate is roughly 300\n"
          "objects per second, but can vary widely.\n"
          "One can specify the objects to verify in several ways. Most commonly\n"
          "one uses the -n option to specify the volume name. You can also\n"
          "use the -g option to specify a group to search. If you want to inspect just\n"
          "one object use the object ID with the -o option. You do not specify the\n"
          "volume or group when using the -o option.\n"
          "If you are verifying a volume or group you can stop the processing by\n"
          "hitting Cntrl-C. This utility will print out an ID one can use to restart\n"
          "To restart use the volume name or group ID again and use that ID as the\n"
          "argument for the --restart-id option.\n"
          "The utility skips objects it cannot access but prints their object IDs. You\n"
          "can use the -o option mentioned above to retry those objects.\n",
          out);
    return 0;
}

void add_options(orv_optset_t *os, layout_opts *o)
{
    orv_add_optional_arg(os, "realm-name", 'r', "realm to operate against", ORV_ARG_STRING, 0, nullptr, nullptr,
                         &o->realm, 0, 0);
    orv_add_optional_arg(os, "name", 'n', "name of the volume for which to print quota info", ORV_ARG_STRING, 0,
                         nullptr, nullptr, &o->name, 0, 0);
    orv_add_optional_arg(os, "gco_id", 'g', "GCO ID of volume for which to print quota info", ORV_ARG_STOR_ID, 0,
                         nullptr, nullptr, &o->gco, 0, 0);
    orv_add_optional_arg(os, "restart-id", 0, "ID to restart at", ORV_ARG_UINT64, 0, nullptr, nullptr,
                         &o->restart_id, 0, 0);
    orv_add_optional_arg(os, "obj_id", 'o', "object ID to process (just do this object)", ORV_ARG_STOR_ID, 0,
                         nullptr, nullptr, &o->obj, 0, 0);
    orv_add_optional_arg(os, "verbose", 'v', "detailed output about matched files", ORV_ARG_NONE, 0, nullptr,
                         nullptr, &o->verbose, 0, 0);
    orv_add_optional_arg(os, "stripe-unit", 0, "list only objects with stripe unit size larger than this",
                         ORV_ARG_UINT32, 0, nullptr, nullptr, &o->stripe_unit, 0xFFFFFFFFu, 0);
    orv_add_optional_arg(os, "real-num-comps", 0, "list only objects with more than this many components",
                         ORV_ARG_UINT32, 0, nullptr, nullptr, &o->real_comps, 0xFFFFFFFFu, 0);
    orv_add_optional_arg(os, "possible-num-comps", 0,
                         "list only objects that can have more than this many components", ORV_ARG_UINT16, 0,
                         nullptr, nullptr, &o->possible_comps, 0xFFFF, 0);
    orv_add_optional_arg(os, "stripe-width", 0, "list only objects with more than this many components per stripe",
                         ORV_ARG_UINT32, 0, nullptr, nullptr, &o->stripe_width, 0xFFFFFFFFu, 0);
    orv_add_optional_arg(os, "variable-raid5", 0, "list raid5 objects with variable stripe unit size", ORV_ARG_BOOL,
                         0, nullptr, nullptr, &o->variable_raid5, ORV_FALSE, 0);
}

bool given(const orv_stor_obj_id_t &id) { return id.dev_id != 0 || id.grp_id != 0 || id.obj_id != 0; }

const char *realm_of(const layout_run *r) { return r->o.realm != nullptr ? (const char *)r->realm : nullptr; }

/* The layout figures of a map's header, by its type. */
struct layout_figures {
    orv_uint16_t possible;
    orv_uint32_t stripe_unit, stripe_width;
    bool variable, has_stripe_unit;
};

layout_figures figures_of(const orv_agg_layout_hdr_t &h)
{
    layout_figures f = {};
    switch (h.type) {
    case 2: /* RAID 1 */
        f.possible = h.hdr.raid1.num_comps;
        break;
    case 3: /* RAID 0 */
        f.possible = h.hdr.raid0.num_comps;
        f.stripe_unit = h.hdr.raid0.stripe_unit;
        f.has_stripe_unit = true;
        break;
    case 4: { /* RAID 5: the largest unit; variable when they differ */
        const orv_agg_raid5_left_header_t &r = h.hdr.raid5_left;
        f.possible = r.num_comps;
        f.stripe_unit = r.stripe_unit0;
        if (r.stripe_unit1 > f.stripe_unit)
            f.stripe_unit = r.stripe_unit1;
        if (r.stripe_unit2 > f.stripe_unit)
            f.stripe_unit = r.stripe_unit2;
        f.variable = r.stripe_unit0 != r.stripe_unit1 || r.stripe_unit1 != r.stripe_unit2;
        f.has_stripe_unit = true;
        break;
    }
    case 6: /* grouped RAID 5 */
        f.possible = h.hdr.grp_raid5_left.num_comps;
        f.stripe_unit = h.hdr.grp_raid5_left.stripe_unit;
        f.stripe_width = h.hdr.grp_raid5_left.rg_width;
        f.has_stripe_unit = true;
        break;
    default:
        break;
    }
    return f;
}

/* One object: 0 when checked or skipped, else the failure. */
orv_status_t orv_sm_check_layout_obj(layout_run *r, const orv_stor_obj_id_t *obj, const orv_sm_obj_map_hint_t *hint)
{
    if (obj->obj_id == 0)
        return ORV_OK;
    orv_sm_get_caps_args_t a;
    memset(&a, 0, sizeof(a));
    a.target_mgr = obj->dev_id;
    a.obj_id = *obj;
    if (hint != nullptr)
        a.map_hint = *hint;
    a.options = MAP_ONLY;
    orv_sm_get_caps_res_t res;
    memset(&res, 0, sizeof(res));
    orv_status_t st = _orv_sm_get_caps(ORV_FILE_LINE, 0, 0, 0, realm_of(r), r->t.creds, r->t.sec_flags, nullptr, &a,
                                       nullptr, nullptr, nullptr, &res);
    if (st == ORV_OK)
        st = res.status;
    if (st != ORV_OK) {
        orv_sm_get_caps_res_free(&res);
        return st == OBJECT_NOT_FOUND ? ORV_OK : st;
    }
    const orv_agg_full_map_t &map = res.cap.map;
    const layout_figures f = figures_of(map.layout_hdr);
    const orv_uint32_t comps = map.components.size;
    const layout_opts &o = r->o;
    const bool su = f.has_stripe_unit && f.stripe_unit > o.stripe_unit, real = comps > o.real_comps,
               possible = f.possible > o.possible_comps, width = f.stripe_width > o.stripe_width,
               variable = f.variable && o.variable_raid5;
    if (su || real || possible || width || variable) {
        orv_printf("~I matches\n", obj);
        r->matched++;
        if (o.verbose != 0) {
            if (su)
                orv_printf("~I: stripe unit size is ~u\n", obj, f.stripe_unit);
            if (real)
                orv_printf("~I: real number of components is ~u\n", obj, comps);
            if (possible)
                orv_printf("~I: possible number of components is ~u\n", obj, (unsigned)f.possible);
            if (width)
                orv_printf("~I: stripe width is ~u\n", obj, f.stripe_width);
            if (variable) {
                const orv_agg_raid5_left_header_t &h = map.layout_hdr.hdr.raid5_left;
                orv_printf("~I: stripe unit sizes (~u:~u:~u)\n", obj, h.stripe_unit0, h.stripe_unit1,
                           h.stripe_unit2);
            }
        }
    }
    orv_sm_get_caps_res_free(&res);
    return ORV_OK;
}

/* The group object of the named volume (object part 0). */
orv_status_t volume_gco(layout_run *r, orv_stor_obj_id_t *gco)
{
    orv_volume_name_a given_name, canon;
    memset(given_name, 0, sizeof(given_name));
    memset(canon, 0, sizeof(canon));
    static_assert(sizeof(given_name) >= VOLUME_NAME_BYTES);
    orv_status_t st = orv_unicode_ascii_to_fit(r->o.name, given_name, VOLUME_NAME_BYTES);
    if (st == ORV_OK)
        st = orv_rm_common_volume_name_canonize(&given_name, &canon);
    if (st != ORV_OK)
        return st;
    orv_rm_volume_list_per_chunk_fast_args_t a;
    memset(&a, 0, sizeof(a));
    orv_rm_volume_list_per_chunk_fast_res_t res;
    memset(&res, 0, sizeof(res));
    st = _orv_rm_volume_list(ORV_FILE_LINE, 0, 0, 0, realm_of(r), r->t.creds, r->t.sec_flags, nullptr, &a, nullptr,
                             nullptr, nullptr, &res);
    if (st == ORV_OK)
        st = res.status;
    if (st == ORV_OK) {
        st = ORV_E_NOT_FOUND;
        for (const orv_volume_info_list_t *v = res.count_returned != 0 ? res.volumes : nullptr; v != nullptr;
             v = v->next) {
            int cmp = 0;
            orv_status_t rc = orv_unicode_strcmp(v->vol.pathname, canon, &cmp);
            if (rc != ORV_OK || cmp == 0) {
                st = rc;
                *gco = v->vol.root_obj_id;
                gco->obj_id = 0;
                break;
            }
        }
    }
    orv_rm_volume_list_per_chunk_fast_res_free(&res);
    return st;
}

/* The objects of the group from the restart id on, batch by batch. */
orv_status_t scan_group(layout_run *r, const orv_stor_obj_id_t *gco)
{
    if (r->o.verbose != 0)
        orv_printf("List of matching objects in the volume:\n");
    orv_gettime_no_unique(&r->start);
    orv_sm_list_args_t a;
    memset(&a, 0, sizeof(a));
    a.target_mgr = gco->dev_id;
    a.obj_id = {gco->dev_id, 0, gco->grp_id};
    a.max_entries = LIST_MAX;
    a.options = LIST_FLAGS;
    bool more = true, gone = false, reply_done = true;
    orv_status_t st = ORV_OK;
    while (more && st == ORV_OK && keep_going) {
        a.start_id = r->restart_id;
        orv_sm_list_res_t res;
        memset(&res, 0, sizeof(res));
        st = _orv_sm_list(ORV_FILE_LINE, 0, 0, 0, realm_of(r), r->t.creds, r->t.sec_flags, nullptr, &a, nullptr,
                          nullptr, nullptr, &res);
        if (st == ORV_OK)
            st = res.status;
        if (st != ORV_OK) {
            orv_printf("Failed to get list of objects starting at 0x~lx: ~E\n", r->restart_id, st);
            orv_sm_list_res_free(&res);
            break;
        }
        const orv_uint32_t n = res.obj_ids.data != nullptr ? res.obj_ids.size : 0;
        more = (res.list_flags & 1) != 0;
        if (r->o.verbose != 0)
            orv_printf("Processing list of size: ~u\n", n);
        orv_status_t last = ORV_OK;
        orv_uint32_t i = 0;
        for (; i < n && keep_going; i++) {
            const orv_stor_obj_id_t *obj = &res.obj_ids.data[i];
            r->seen++;
            r->restart_id = obj->obj_id + 1;
            const orv_sm_obj_map_hint_t *hint = i < res.map_hints.size ? &res.map_hints.data[i] : nullptr;
            last = orv_sm_check_layout_obj(r, obj, hint);
            if (last == GROUP_GONE) {
                /* Nothing is left to scan or to restart from. */
                orv_printf("Group no longer exists, terminating\n");
                gone = true;
                last = ORV_OK;
                break;
            }
            if (last != ORV_OK) {
                orv_printf("~I failed: ~E\n", obj, last);
                r->not_processed++;
            }
        }
        reply_done = i == n;
        orv_sm_list_res_free(&res);
        st = last;
        if (gone)
            break;
    }
    /* Complete once the reply that said no more entries follow was taken
     * whole (an empty group too). */
    r->finished = gone || (!more && reply_done && st == ORV_OK);
    if (!keep_going)
        st = ORV_OK;
    orv_gettime_no_unique(&r->end);
    return st;
}

/* The objects per second of the scan, as its last line says it. */
void print_rate(const layout_run *r)
{
    const orv_timespec_t &s = r->start, &e = r->end;
    const bool sane = s.ts_nsec <= 999999999 && e.ts_nsec <= 999999999 && (s.ts_sec != 0 || s.ts_nsec != 0) &&
                      (e.ts_sec != 0 || e.ts_nsec != 0);
    orv_uint64_t secs = 0, ms = 0;
    if (sane && (e.ts_sec > s.ts_sec || (e.ts_sec == s.ts_sec && e.ts_nsec > s.ts_nsec))) {
        secs = (orv_uint64_t)(e.ts_sec - s.ts_sec);
        orv_uint64_t ns = e.ts_nsec;
        if (e.ts_nsec < s.ts_nsec) {
            secs--;
            ns += 1000000000ull;
        }
        ms = secs * 1000 + (ns - s.ts_nsec) / 1000000;
    }
    /* Under a millisecond leaves nothing to divide by. */
    if (ms == 0) {
        orv_printf("No times with which to compute rate\n");
        return;
    }
    orv_uint64_t rate;
    if (r->seen <= ~0ull / 1000)
        rate = r->seen * 1000 / ms;
    else
        rate = secs != 0 ? r->seen / secs : r->seen;
    orv_printf("Processed approximately ~lu objects per second\n", rate);
}

[[noreturn]] void finish(layout_run *r, orv_status_t st)
{
    if (!r->finished)
        orv_printf("Terminated early, restart on ID 0x~016lx\n", r->restart_id);
    if (r->o.verbose != 0) {
        orv_printf("\nTotal objects: ~lu, total matched: ~lu\n", r->seen, r->matched);
        print_rate(r);
    }
    if (r->not_processed != 0) {
        orv_printf("WARNING: ~lu objects not processed, see preceding output\n", r->not_processed);
        if (st == ORV_OK)
            st = ORV_E_INCOMPLETE_SCAN;
    }
    orv_sm_tool_exit(&r->t, st);
}

} // namespace

int orv_sm_check_layout_main(int argc, char **argv)
{
    static layout_run r;
    /* Before anything else, the option set and "help" included. */
    if (getuid() != 0) {
        fputs("Utility must be run as root\n", stdout);
        fflush(stdout);
        return 1;
    }
    orv_optset_t os;
    orv_optset_init(&os, argc, argv);
    add_options(&os, &r.o);
    os.application_usage_proc = orv_sm_check_layout_help;
    orv_parse_args(&os, nullptr, nullptr, argc, argv);

    orv_sm_tool_t &t = r.t;
    t.bringup = orv_sm_tool_bringup_find("orv_sm_check_layout");
    t.call_named = ORV_TRUE;
    orv_status_t st = orv_common_init();
    if (st != ORV_OK) {
        orv_printf("orv_common_init() failed: ~E\n", st);
        return 1;
    }
    t.common_up = ORV_TRUE;
    const char *refused = nullptr;
    if (given(r.o.obj) && (given(r.o.gco) || r.o.name != nullptr))
        refused = "Must specify only one of -n volname, -g gco_id or -o obj_id\n";
    else if (given(r.o.obj) && r.o.restart_id != 0)
        refused = "--restart-id restarts a volume or group scan, not -o obj_id\n";
    else if (given(r.o.gco) && r.o.name != nullptr)
        refused = "Must specify only one of -n volname or -g gco_id\n";
    else if (!given(r.o.obj) && !given(r.o.gco) && r.o.name == nullptr)
        refused = "Must specify either -n volname, -g gco_id, or -o obj_id\n";
    if (refused != nullptr) {
        orv_printf("%s", refused);
        orv_sm_tool_exit(&t, ORV_E_PARSE);
    }
    orv_sm_tool_start_call_named(&t, "orv_shutdown_list_create() failed: ~E\n");

    struct sigaction sa;
    memset(&sa, 0, sizeof(sa));
    sa.sa_handler = orv_sm_check_layout_on_sigint;
    sa.sa_flags = SA_RESTART; /* the call in flight goes on; the scan stops after it */
    sigemptyset(&sa.sa_mask);
    (void)sigaction(SIGINT, &sa, nullptr);
    keep_going = 1;

    if (r.o.realm == nullptr) {
        orv_printf("Need to specify the realm name using the -r option\n");
        r.finished = true;
        finish(&r, ORV_E_PARSE);
    }
    if ((st = orv_unicode_ascii_to_fit(r.o.realm, r.realm, sizeof(r.realm))) != ORV_OK) {
        orv_printf("Failed to convert realm name \"%s\" to Unicode: ~E\n", r.o.realm, st);
        r.finished = true;
        finish(&r, st);
    }
    r.restart_id = r.o.restart_id;

    if (given(r.o.obj)) {
        r.seen = 1;
        st = orv_sm_check_layout_obj(&r, &r.o.obj, nullptr);
        if (st == GROUP_GONE)
            orv_printf("Group no longer exists\n");
        if (st == ORV_OK || st == GROUP_GONE) {
            r.finished = true;
            finish(&r, ORV_OK);
        }
        orv_printf("~I failed: ~E\n", &r.o.obj, st);
        r.not_processed = 1;
        finish(&r, st);
    }
    orv_stor_obj_id_t gco = r.o.gco;
    if (r.o.name != nullptr && (st = volume_gco(&r, &gco)) != ORV_OK) {
        if (st == VERSION_MISMATCH)
            orv_printf("Version mismatch: This tool is being used against a realm running a different release.\n");
        else
            orv_printf("Could not look up volume %s: ~E\n", r.o.name, st);
        r.finished = true;
        finish(&r, st);
    }
    st = scan_group(&r, &gco);
    finish(&r, st);
}
