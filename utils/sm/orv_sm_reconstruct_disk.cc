/*
 * orv_sm_reconstruct_disk: asks one storage manager to start the
 * reconstruction of a group (0: of all groups). The request carries the
 * realm manager's three database serials from a brickset list, the first
 * two swapped; the tool prints the storage manager's answer and ends,
 * with 1 for any failure on the way, a refused request included.
 */
#include <string.h>

#include "common/orv_error.h"
#include "common/orv_getopt.h"
#include "common/orv_log.h"
#include "common/orv_unicode.h"
#include "rm/client/orv_rm_client_bindcache_res.h"
#include "rm/client/user/orv_rm_client_calls_user_all.h"
#include "storage/sm/client/user/orv_sm_client_calls_user_all.h"
#include "utils/sm/orv_sm_comp_result.h"
#include "utils/sm/orv_sm_tool.h"
#include "utils/sm/orv_sm_tools.h"
#include "utils/sm/orv_sm_util.h"

namespace {

struct recon_disk_opts {
    orv_mgr_id_t sm_id = 0;
    orv_uint32_t group = 0;
    /* Parsed for the command line's sake; the request does not carry them. */
    orv_mgr_id_t dest_osd = 0;
    orv_uint16_t bucket = 2;
    char *realm = nullptr;
    orv_uint32_t brickset = 1;
};

void add_options(orv_optset_t *os, recon_disk_opts *o)
{
    /* Zero parses, so the tool's own check answers it. */
    orv_add_mandatory_arg(os, "sm-mgr-id", "storage manager ID", ORV_ARG_MGR_ID_OR_ZERO, &o->sm_id);
    orv_add_mandatory_arg(os, "group-id", "group to reconstruct (0 for all)", ORV_ARG_UINT32, &o->group);
    orv_add_optional_arg(os, "destination-osd-mgr-id", 'd', "destination osd ID", ORV_ARG_MGR_ID, 0, nullptr,
                         nullptr, &o->dest_osd, 0, 0);
    orv_add_optional_arg(os, "realm-name", 'r', "name of the realm", ORV_ARG_STRING, 0, nullptr, nullptr, &o->realm,
                         0, 0);
    orv_add_optional_arg(os, "bucket-num", 'b', "bucket number to use for reconstruction", ORV_ARG_UINT16, 0,
                         nullptr, nullptr, &o->bucket, 2, 0);
    orv_add_optional_arg(os, "brickset-id", 'i', "brickset ID", ORV_ARG_UINT32, 0, nullptr, nullptr, &o->brickset,
                         1, 0);
}

struct recon_disk_run {
    orv_sm_tool_t tool;
    orv_rm_brickset_list_per_chunk_fast_res_t bricksets;
};

[[noreturn]] void finish(recon_disk_run *r, orv_status_t st)
{
    orv_rm_brickset_list_per_chunk_fast_res_free(&r->bricksets);
    orv_sm_tool_exit(&r->tool, st);
}

} // namespace

int orv_sm_reconstruct_disk_main(int argc, char **argv)
{
    static recon_disk_opts o;
    static recon_disk_run r;
    orv_optset_t os;
    orv_optset_init(&os, argc, argv);
    add_options(&os, &o);
    orv_parse_args(&os, nullptr, nullptr, argc, argv);

    orv_sm_tool_t *t = &r.tool;
    memset(t, 0, sizeof(*t));
    t->bringup = orv_sm_tool_bringup_find("orv_sm_reconstruct_disk");
    orv_status_t st = orv_sm_tool_common_init(t);
    if (st != ORV_OK)
        finish(&r, st);
    if ((st = orv_sec_set_binary_type(ORV_SEC_BINARY_MANAGER)) != ORV_OK) {
        orv_printf("failed orv_sec_set_binary_type: ~E\n", st);
        finish(&r, st);
    }
    t->prefix = "reconstruct_disk";
    if ((st = orv_sm_tool_shutdown_list(t)) != ORV_OK)
        finish(&r, st);
    t->prefix = nullptr;
    if ((st = orv_sec_init_on_shutdown_list(t->sl)) != ORV_OK) {
        orv_printf("%s: cannot init security module: ~E\n", orv_progname, st);
        finish(&r, st);
    }
    if (o.sm_id == 0) {
        orv_printf("reconstruct_disk: invalid SM dev id (must be nonzero)\n");
        finish(&r, ORV_E_INVAL);
    }
    orv_uint8_t realm_buf[ORV_SM_TOOL_REALM_BYTES] = {};
    const char *realm = nullptr;
    if ((st = orv_sm_tool_realm_name(o.realm, realm_buf, &realm)) != ORV_OK)
        finish(&r, st);

    t->prefix = "reconstruct_disk";
    if ((st = orv_sm_tool_layer(t, ORV_SM_TOOL_LAYER_RM_CLIENT, ORV_FALSE)) != ORV_OK ||
        (st = orv_sm_tool_layer(t, ORV_SM_TOOL_LAYER_SM_CLIENT, ORV_FALSE)) != ORV_OK)
        finish(&r, st);
    st = sm_client_test_gen_sec_creds_and_flags(ORV_MGR_TYPE_FM, &t->creds, &t->sec_flags, ORV_FILE_LINE);
    if (st != ORV_OK) {
        t->creds = nullptr;
        orv_printf("reconstruct_disk: can't get sec_creds: ~E\n", st);
        finish(&r, st);
    }

    /* Only the reply's serials are wanted. */
    orv_rm_brickset_list_per_chunk_fast_args_t list_args = {};
    st = _orv_rm_brickset_list(ORV_FILE_LINE, 0, 0, 0, nullptr, t->creds, t->sec_flags, nullptr, &list_args, nullptr,
                               nullptr, nullptr, &r.bricksets);
    if (st == ORV_OK)
        st = r.bricksets.status;
    if (st != ORV_OK) {
        orv_printf("reconstruct_disk: cannot get brickset_list: ~E\n", st);
        finish(&r, st);
    }

    orv_sm_reconstruct_disk_start_args_t a = {};
    a.target_mgr = o.sm_id;
    a.group = o.group;
    a.brickset_id = o.brickset;
    a.db_serial1 = r.bricksets.db_serial_2;
    a.db_serial2 = r.bricksets.db_serial;
    a.db_serial3 = r.bricksets.db_serial_3;
    orv_sm_reconstruct_disk_start_res_t res = {};
    st = _orv_sm_reconstruct_disk_start(ORV_FILE_LINE, 0, 0, 0, realm,
                                        t->creds, t->sec_flags, nullptr, &a, nullptr, nullptr, nullptr, &res);
    if (!orv_sm_status_from_reply(st)) {
        orv_printf("reconstruct_disk: orv_sm_reconstruct_disk(dev=0x~lx) failed: ~E\n", o.sm_id, st);
        finish(&r, st);
    }
    orv_printf("reconstruct_disk(dev=0x~lx) returned status ~E\n", o.sm_id, st);
    finish(&r, st);
}
