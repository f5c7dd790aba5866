/*
 * The two progress tools, twins of one command line and one report:
 * orv_sm_reconstruct_query (a storage manager's reconstruction) and
 * orv_sm_bc_get_progress (its background cleanup). Each sends one request,
 * prints the heading and what the progress code says, and exits 1 only
 * when start-up or the request failed.
 */
#include <string.h>

#include "common/orv_getopt.h"
#include "common/orv_log.h"
#include "storage/sm/client/user/orv_sm_client_calls_user_all.h"
#include "utils/sm/orv_sm_tool.h"
#include "utils/sm/orv_sm_tools.h"

namespace {

/* The progress codes of both replies. */
constexpr orv_status_t RUNNING = 4223, RECON_NOT_RUNNING = 4245, BC_NOT_RUNNING = 4317;

struct status_opts {
    orv_mgr_id_t sm_id = 0;
    int detailed = 0;
};

/* Options, the skeleton's start-up; the tool's run record. */
void start(orv_sm_tool_t *t, status_opts *o, const char *tool, int argc, char **argv)
{
    /* The set lives as long as the process (the tool ends in exit). */
    static orv_optset_t os;
    orv_optset_init(&os, argc, argv);
    orv_add_mandatory_arg(&os, "sm-id", "storage manager ID", ORV_ARG_MGR_ID, &o->sm_id);
    orv_add_optional_arg(&os, "detailed", 'd', "provide detailed output (not yet implemented)", ORV_ARG_NONE, 0,
                         nullptr, nullptr, &o->detailed, 0, 0);
    orv_parse_args(&os, nullptr, nullptr, argc, argv);
    orv_sm_tool_start(t, orv_sm_tool_bringup_find(tool));
}

void detail_line(const status_opts *o)
{
    if (o->detailed != 0)
        orv_printf("\nDetailed output option not yet implemented.\n");
}

} // namespace

int orv_sm_reconstruct_query_main(int argc, char **argv)
{
    static status_opts o;
    static orv_sm_tool_t t;
    start(&t, &o, "orv_sm_reconstruct_query", argc, argv);

    orv_sm_reconstruct_query_args_t a = {};
    a.target_mgr = o.sm_id;
    orv_sm_reconstruct_query_res_t r = {};
    orv_status_t st = _orv_sm_reconstruct_query(ORV_FILE_LINE, 0, 0, 0, nullptr, t.creds, t.sec_flags, nullptr, &a,
                                                nullptr, nullptr, nullptr, &r);
    if (st == ORV_OK)
        st = r.status;
    if (st != ORV_OK) {
        orv_printf("%s: orv_sm_reconstruct_query(~M) failed: ~E\n", orv_progname, &o.sm_id, st);
        orv_sm_reconstruct_query_res_free(&r);
        orv_sm_tool_exit(&t, st);
    }
    orv_printf("Reconstruction status for ~M:\n", &o.sm_id);
    if (r.recon_status == RUNNING) {
        orv_printf("   reconstructing volume ~u\n", r.volume);
        orv_printf("   live group ID 0x~x\n", r.live_group_id);
        orv_printf("   completed ~lu of ~lu bytes\n", r.bytes_completed, r.bytes_total);
        orv_printf("   ~u percent complete\n", r.percent_complete);
        detail_line(&o);
    } else if (r.recon_status == RECON_NOT_RUNNING) {
        orv_printf("   reconstruction not running\n");
    } else {
        orv_printf("   unrecognized recon_status from recon_query RPC: ~E\n", r.recon_status);
    }
    orv_sm_reconstruct_query_res_free(&r);
    orv_sm_tool_exit(&t, ORV_OK);
}

int orv_sm_bc_get_progress_main(int argc, char **argv)
{
    static status_opts o;
    static orv_sm_tool_t t;
    start(&t, &o, "orv_sm_bc_get_progress", argc, argv);

    orv_sm_bc_get_progress_args_t a = {};
    a.target_mgr = o.sm_id;
    orv_sm_bc_get_progress_res_t r = {};
    orv_status_t st = _orv_sm_bc_get_progress(ORV_FILE_LINE, 0, 0, 0, nullptr, t.creds, t.sec_flags, nullptr, &a,
                                              nullptr, nullptr, nullptr, &r);
    if (st == ORV_OK)
        st = r.status;
    if (st != ORV_OK) {
        orv_printf("%s: orv_sm_bc_get_progress(~M) failed: ~E\n", orv_progname, &o.sm_id, st);
        orv_sm_bc_get_progress_res_free(&r);
        orv_sm_tool_exit(&t, st);
    }
    orv_printf("Background cleanup status for ~M:\n", &o.sm_id);
    if (r.background_cleanup_status == RUNNING) {
        orv_printf("   Background cleanup active for volume ~u\n", r.volume);
        orv_printf("   live group ID 0x~x\n", r.live_group_id);
        orv_printf("   wrote ~lu bytes\n", r.bytes_written);
        orv_printf("   reconstructed ~lu objects\n", r.objects_reconstructed);
        orv_printf("   removed ~lu component objects\n", r.components_removed);
        orv_printf("   ~u percent complete\n", r.percent_complete);
        detail_line(&o);
    } else if (r.background_cleanup_status == BC_NOT_RUNNING) {
        orv_printf("   background cleanup not running\n");
    } else {
        orv_printf("   unrecognized background_cleanup_status from bc_get_progress RPC: ~E\n",
                   r.background_cleanup_status);
    }
    orv_sm_bc_get_progress_res_free(&r);
    orv_sm_tool_exit(&t, ORV_OK);
}
