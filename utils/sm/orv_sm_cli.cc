/* orv_sm_cli: its options and its 23 steps (see orv_sm_cli.h). */
#include "utils/sm/orv_sm_cli.h"

#include <stdio.h>
#include <string.h>

#include "common/orv_error.h"
#include "common/orv_getopt.h"
#include "common/orv_log.h"
#include "common/orv_log_scan.h"
#include "common/orv_mgr_parse.h"
#include "rm/util/tools/orv_rm_util.h"
#include "storage/sm/client/user/orv_sm_client_calls_user_all.h"
#include "utils/sm/orv_sm_tool.h"
#include "utils/sm/orv_sm_tools.h"

namespace {

/* The options; numbers 0 and strings absent when not given. */
struct cli_opts {
    orv_mgr_id_t sm_id = 0;
    orv_mgr_id_t dev_id = 0;
    orv_uint32_t dev_avail_state = 0;
    orv_uint32_t worker_info = 0;
    orv_uint64_t smm_debug = 0;
    char *bg_scrubber = nullptr;
    orv_uint32_t group = 0;
    char *volume = nullptr;
    orv_uint32_t attempts = 0;
    orv_uint32_t scheduler_info = 0;
    char *repair_sweeper = nullptr;
    int list_repair_types = 0;
    int count_repair = 0;
    int count_cap = 0;
    int scrub_cap = 0;
    int list = 0;
    int list_repair_flags = 0;
    char *list_repairs = nullptr;
    char *delete_repairs = nullptr;
    char *create_op_repair = nullptr;
    char *create_orl_repair = nullptr;
    int kick_userquota_cleanup = 0;
    orv_uint32_t dump_zombie_table = 0;
    int kick_background_cleanup = 0;
    int force_zombie_update = 0;
};

void add_options(orv_optset_t *os, cli_opts *o)
{
    orv_add_mandatory_arg(os, "sm_id", "The ID of the SM or reconstruct worker to use", ORV_ARG_MGR_ID, &o->sm_id);
    const struct {
        const char *name;
        char letter;
        int type;
        void *addr;
        const char *descrip;
    } rows[] = {
        {"dev-id", 0, ORV_ARG_MGR_ID, &o->dev_id,
         "Set availability of this dev in SM's dev table, must also supply --dev-id"},
        {"dev-avail-state", 0, ORV_ARG_UINT32, &o->dev_avail_state,
         "Use with --dev-id to set avail state: 1=ONILNE, 2=REFRESH, 3=MIA, 4=DEAD"},
        {"worker-info", 0, ORV_ARG_UINT32, &o->worker_info,
         "dump information for reconstruction worker (level: 0-7)"},
        {"smm-debug", 0, ORV_ARG_UINT64, &o->smm_debug, "set smm_debug flags"},
        {"bg-scrubber", 0, ORV_ARG_STRING, &o->bg_scrubber,
         "control the bg_scrubber (states: enable|disable|enable-oneshot)"},
        {"group", 'g', ORV_ARG_UINT32, &o->group, "Group ID"},
        {"volume", 'v', ORV_ARG_STRING, &o->volume, "Volume name"},
        {"attempts", 'a', ORV_ARG_UINT32, &o->attempts,
         "list objects which have repairs that have been attempted n times or greater"},
        {"scheduler-info", 0, ORV_ARG_UINT32, &o->scheduler_info,
         "dump information for reconstruction scheduler (level: 0-7)"},
        {"repair-sweeper", 0, ORV_ARG_STRING, &o->repair_sweeper,
         "control the repair sweeper (states: enable|disable)"},
        {"list-repair-types", 0, ORV_ARG_NONE, &o->list_repair_types, "list repair types"},
        {"count-repair", 'c', ORV_ARG_NONE, &o->count_repair, "output count of repairs in repair hash"},
        {"count-cap", 'n', ORV_ARG_NONE, &o->count_cap, "Output the number of caps outstanding"},
        {"scrub-cap", 's', ORV_ARG_NONE, &o->scrub_cap,
         "Output the list of caps with scrub operations outstanding, the scrub ranges, and object IDs"},
        {"list", 'l', ORV_ARG_NONE, &o->list,
         "List all objects with repairs outstanding and repair types (max 100)"},
        {"list-repair-flags", 0, ORV_ARG_NONE, &o->list_repair_flags, "list repair flags"},
        {"list-repairs", 0, ORV_ARG_STRING, &o->list_repairs, "list object repairs (usage: obj_id:repair_type)"},
        {"delete-repairs", 0, ORV_ARG_STRING, &o->delete_repairs,
         "delete object repairs (usage: obj_id:repair_type)"},
        {"create-op-repair", 0, ORV_ARG_STRING, &o->create_op_repair,
         "create op log repair (usage: obj_id:repair_type:repair_flags:offset:length)"},
        {"create-orl-repair", 0, ORV_ARG_STRING, &o->create_orl_repair,
         "create orl repair (usage: obj_id:repair_type:repair_flags:offset:length)"},
        {"kick-userquota-cleanup", 0, ORV_ARG_NONE, &o->kick_userquota_cleanup, "kick the userquota cleanup queue"},
        {"dump-zombie-table", 'z', ORV_ARG_UINT32, &o->dump_zombie_table,
         "dump the entire contents of the SM's zombie table organized by:0 (group_id) or 1 (dev_id)"},
        {"kick-background-cleanup", 0, ORV_ARG_NONE, &o->kick_background_cleanup,
         "give background cleanup a kickstart (causes SM to re-evaluate zombies and run BC if needed)"},
        {"force-zombie-update", 0, ORV_ARG_NONE, &o->force_zombie_update,
         "force the zombie_update process to run in the SM (re-list zombies from RM and create new zombie table)"},
    };
    for (const auto &r : rows)
        _orv_add_optional_arg(os, r.name, r.letter, r.descrip, r.type, 0, nullptr, nullptr, r.addr, 0, 0,
                              ORV_FILE_LINE);
}

/* One run: the target, the credentials and the last request's reply. */
struct cli_run {
    orv_sm_tool_t tool;
    orv_mgr_id_t sm_id;
    orv_sm_admin_args_t args;
    orv_sm_admin_res_t res;
};

/* A zeroed request of the kind for the target; the reply zeroed too. */
orv_sm_admin_args_t *request(cli_run *c, orv_uint32_t kind)
{
    memset(&c->args, 0, sizeof(c->args));
    memset(&c->res, 0, sizeof(c->res));
    c->args.target_mgr = c->sm_id;
    c->args.cmd.type = kind;
    return &c->args;
}

orv_status_t send_admin(orv_mgr_id_t sm_id, orv_sec_creds_t *creds, orv_uint32_t sec_flags, orv_sm_admin_args_t *a,
                        orv_sm_admin_res_t *r)
{
    a->target_mgr = sm_id;
    orv_status_t st =
        _orv_sm_admin(ORV_FILE_LINE, 0, 0, 0, nullptr, creds, sec_flags, nullptr, a, nullptr, nullptr, nullptr, r);
    return st != ORV_OK ? st : r->status;
}

orv_status_t send(cli_run *c) { return send_admin(c->sm_id, c->tool.creds, c->tool.sec_flags, &c->args, &c->res); }

/* Whether the reply's arm for a kind is a text (the others are counts). */
bool text_arm(orv_uint32_t type)
{
    switch (type) {
    case 1: case 4: case 8: case 10: case 11: case 12: case 13: case 14: case 23: case 24: case 30: case 35:
        return true;
    default:
        return false;
    }
}

/* The reply's text (none when the reply carries another arm), a newline,
 * then the reply freed. The text is printed by its length: a manager's
 * text need not end in a terminator. */
void print_text(orv_sm_admin_res_t *r)
{
    const orv_sm_admin_string_t *s = &r->response.u.string;
    const bool text = text_arm(r->response.type) && s->data != nullptr;
    orv_fprintf(stdout, "%.*s", text ? (int)strnlen((const char *)s->data, s->size) : 0,
                text ? (const char *)s->data : "");
    orv_printf("\n");
    orv_sm_admin_res_free(r);
}

/* The reply's count: its 64-bit arm, 0 when the reply carried a text. */
orv_uint64_t count_of(const orv_sm_admin_res_t *r)
{
    return text_arm(r->response.type) ? 0 : r->response.u.value64;
}

[[noreturn]] void finish(cli_run *c, orv_volume_info_t *vol, orv_status_t st)
{
    orv_sm_admin_res_free(&c->res);
    orv_volume_info_t_free(vol);
    orv_sm_tool_exit(&c->tool, st);
}

/* Whether a valued option was given; a status other than 0 or 8 is
 * reported with its own message and ends the tool. */
orv_bool_t given(cli_run *c, orv_volume_info_t *vol, orv_optset_t *os, const char *option, const char *failure)
{
    orv_bool_t set = ORV_FALSE;
    orv_status_t st = orv_option_is_set(os, option, &set);
    if (st != ORV_OK && st != ORV_E_NOT_FOUND) {
        orv_fprintf(stdout, failure, orv_progname, st);
        finish(c, vol, st);
    }
    return st == ORV_OK && set;
}

/* A step whose request carries a 32-bit value and whose reply is a text. */
void text_step(cli_run *c, orv_volume_info_t *vol, orv_uint32_t kind, orv_uint32_t value, const char *failure,
               bool text_after_failure)
{
    request(c, kind)->cmd.u.value32 = value;
    orv_status_t st = send(c);
    if (st != ORV_OK) {
        orv_printf(failure, st);
        if (text_after_failure)
            print_text(&c->res);
        finish(c, vol, st);
    }
    print_text(&c->res);
}

/* A step without output. */
void quiet_step(cli_run *c, orv_volume_info_t *vol, const char *failure)
{
    orv_status_t st = send(c);
    if (st != ORV_OK) {
        orv_printf(failure, st);
        finish(c, vol, st);
    }
    orv_sm_admin_res_free(&c->res);
}

/* The scanner calls a text a match once its format is used up: a text
 * with more after its last field ("obj:8x", a sixth field) is refused
 * here, since what follows is no part of the repair. */
template <typename... A>
orv_status_t scan_whole(const char *text, const char *format, A... out)
{
    const orv_uint32_t len = (orv_uint32_t)strlen(text);
    orv_status_t st = orv_sscanf(text, len, format, out...);
    if (st != ORV_OK)
        return st;
    char more_format[64];
    snprintf(more_format, sizeof(more_format), "%s%%c", format);
    char more = 0;
    return orv_sscanf(text, len, more_format, out..., &more) == ORV_OK ? ORV_E_PARSE : ORV_OK;
}

/* list-repairs and delete-repairs: "obj_id:repair_type". */
void repairs_step(cli_run *c, orv_volume_info_t *vol, orv_uint32_t kind, const char *arg, const char *usage,
                  const char *failure)
{
    orv_sm_admin_repair_info_t *ri = &request(c, kind)->cmd.u.repair_info;
    if (scan_whole(arg, "~I:~u", &ri->obj_id, &ri->value32_1) != ORV_OK) {
        orv_printf(usage);
        finish(c, vol, ORV_E_INVAL);
    }
    orv_status_t st = send(c);
    if (st != ORV_OK) {
        orv_printf(failure, st);
        print_text(&c->res);
        finish(c, vol, st);
    }
    print_text(&c->res);
}

} // namespace

orv_status_t orv_sm_cli_create_orl_repair(orv_mgr_id_t sm_id, orv_uint32_t sec_flags, orv_sec_creds_t *creds,
                                          const char *arg)
{
    orv_sm_admin_args_t a;
    orv_sm_admin_res_t r;
    memset(&a, 0, sizeof(a));
    memset(&r, 0, sizeof(r));
    a.target_mgr = sm_id;
    a.cmd.type = ORV_SM_CLI_CREATE_REPAIRS;
    orv_sm_admin_repair_info_t *ri = &a.cmd.u.repair_info;
    orv_mgr_id_t dev_id = 0;
    if (arg == nullptr || scan_whole(arg, "~I:~u:~x:~lu:~lu:~M", &ri->obj_id, &ri->value32_1, &ri->value32_2,
                                     &ri->value64_3, &ri->value64_2, &dev_id) != ORV_OK) {
        orv_printf("--create-orl-repair=obj_id:type:flags:offset:length:dev_id invalid argument\n");
        return ORV_E_INVAL;
    }
    ri->value64_1 = dev_id;
    if (ri->obj_id.dev_id == 0 || ri->obj_id.grp_id == 0) {
        orv_printf("Error in admin::create_orl_repair: invalid obj_id: ~I\n", &ri->obj_id);
        return ORV_E_INVAL;
    }
    if (orv_mgr_id_type(dev_id) != ORV_MGR_TYPE_OBSD)
        orv_printf("Error in admin::create_orl_repair: invalid dev id: ~M\n", &dev_id);
    orv_status_t st = send_admin(sm_id, creds, sec_flags, &a, &r);
    if (st != ORV_OK)
        orv_printf("Error in admin::create_orl_repairs: ~E\n", st);
    print_text(&r);
    return st;
}

int orv_sm_cli_main(int argc, char **argv)
{
    static cli_opts o;
    static cli_run c;
    static orv_volume_info_t vol;
    orv_optset_t os;
    orv_optset_init(&os, argc, argv);
    add_options(&os, &o);
    orv_parse_args(&os, nullptr, nullptr, argc, argv);

    orv_sm_tool_start(&c.tool, orv_sm_tool_bringup_find("orv_sm_cli"));
    c.sm_id = o.sm_id;
    orv_status_t st = ORV_OK;
    orv_uint32_t group_id = o.group;

    /* 1-3: dumps and debug flags. */
    if (given(&c, &vol, &os, "worker-info", "%s: Error determining if worker-info is set: ~E\n"))
        text_step(&c, &vol, ORV_SM_CLI_RECON_WORKER_DUMP, o.worker_info, "Error in admin::recon_worker_dump: ~E\n",
                  false);
    if (given(&c, &vol, &os, "scheduler-info", "%s: Error determining if scheduler-info is set: ~E\n"))
        text_step(&c, &vol, ORV_SM_CLI_RECON_SCHEDULER_DUMP, o.scheduler_info,
                  "Error in admin::recon_scheduler_dump: ~E\n", false);
    if (given(&c, &vol, &os, "smm-debug", "%s: Error determining if smm_debug is set: ~E\n")) {
        request(&c, ORV_SM_CLI_SET_DEBUG_FLAGS)->cmd.u.value64 = o.smm_debug;
        quiet_step(&c, &vol, "Error in admin::set_debug_flags: ~E\n");
    }
    /* 4: the group is only recorded. */
    const orv_bool_t have_group = given(&c, &vol, &os, "group", "%s: Error determing if gourp_id is set: ~E\n");
    /* 5-6. */
    if (given(&c, &vol, &os, "attempts", "%s: Error determining if repair_attempts is set: ~E\n"))
        text_step(&c, &vol, ORV_SM_CLI_LIST_ATTEMPTS, o.attempts, "Error in admin::list_attempts: ~E\n", false);
    if (given(&c, &vol, &os, "dump-zombie-table", "%s: Error determining if dump-zombie-table is set: ~E\n"))
        text_step(&c, &vol, ORV_SM_CLI_DUMP_ZOMBIE_TABLE, o.dump_zombie_table,
                  "Error in admin::dump_zombie_table: ~E\n", false);
    /* 7: the scrubber. */
    if (o.bg_scrubber != nullptr) {
        static const char *const states[] = {"disable", "enable", "enable-oneshot"};
        orv_uint32_t state = 3;
        for (orv_uint32_t i = 0; i < 3; i++)
            if (strcmp(o.bg_scrubber, states[i]) == 0)
                state = i;
        if (state == 3) {
            orv_printf("--bg-scrubber=%s: invalid argument\nValid options are disable|enable|enable-oneshot\n",
                       o.bg_scrubber);
            finish(&c, &vol, ORV_E_INVAL);
        }
        request(&c, ORV_SM_CLI_BG_SCRUBBER_CONTROL)->cmd.u.value32 = state;
        quiet_step(&c, &vol, "Error in admin::bg_scrubber_control: ~E\n");
    }
    /* 8: the repair sweeper (its word is "disable"). */
    if (o.repair_sweeper != nullptr) {
        const bool disable = strcmp(o.repair_sweeper, "disable") == 0;
        if (!disable && strcmp(o.repair_sweeper, "enable") != 0) {
            orv_printf("--repair-sweeper=%s: invalid argument\nValid options are disable|enable\n",
                       o.repair_sweeper);
            finish(&c, &vol, ORV_E_INVAL);
        }
        request(&c, ORV_SM_CLI_REPAIR_SWEEPER_CONTROL)->cmd.u.value32 = disable ? 1 : 0;
        quiet_step(&c, &vol, "Error in admin::repair_sweeper_control: ~E\n");
    }
    /* 9: a volume's root group replaces the group option. */
    if (o.volume != nullptr) {
        st = orv_rm_util_volume_get_by_name(o.volume, 0, &vol);
        if (st != ORV_OK) {
            orv_printf("%s: cannot find volume %s: ~E\n", orv_progname, o.volume, st);
            finish(&c, &vol, st);
        }
        group_id = vol.root_obj_id.grp_id;
    }
    /* 10-11. */
    if (o.list_repair_types != 0)
        text_step(&c, &vol, ORV_SM_CLI_LIST_REPAIR_TYPES, 0, "Error in admin::list_repair_types: ~E\n", true);
    if (o.count_repair != 0) {
        request(&c, ORV_SM_CLI_COUNT_REPAIR);
        st = send(&c);
        if (st != ORV_OK)
            orv_printf("Error in admin::count_repair: ~E\n", st);
        orv_printf("number of repairs: %d", (int)(orv_uint32_t)count_of(&c.res));
        orv_printf("\n");
        if (st != ORV_OK)
            finish(&c, &vol, st);
        orv_sm_admin_res_free(&c.res);
    }
    /* 12-13: both need a group. */
    if ((o.count_cap != 0 || o.scrub_cap != 0) && !have_group && o.volume == nullptr) {
        orv_printf("Either group id or volume name needs to be set\n");
        finish(&c, &vol, ORV_E_INVAL);
    }
    if (o.count_cap != 0) {
        request(&c, ORV_SM_CLI_COUNT_CAP)->cmd.u.value32 = group_id;
        st = send(&c);
        if (st != ORV_OK)
            orv_printf("Error in admin::count_cap: ~E\n", st);
        orv_printf("~u", (orv_uint32_t)count_of(&c.res));
        orv_printf("\n");
        if (st != ORV_OK)
            finish(&c, &vol, st);
        orv_sm_admin_res_free(&c.res);
    }
    if (o.scrub_cap != 0)
        text_step(&c, &vol, ORV_SM_CLI_SCRUB_CAP, group_id, "Error in admin::scrub_cap: ~E\n", true);
    /* 14-18. */
    if (o.list != 0)
        text_step(&c, &vol, ORV_SM_CLI_LIST_ALL, 0, "Error in admin::list_all: ~E\n", false);
    if (o.list_repair_flags != 0)
        text_step(&c, &vol, ORV_SM_CLI_LIST_REPAIR_FLAGS, 0, "Error in admin::list_repair_flags: ~E\n", true);
    if (o.kick_userquota_cleanup != 0) {
        request(&c, ORV_SM_CLI_KICK_USERQUOTA_CLEANUP);
        quiet_step(&c, &vol, "Error in admin::kick_userquota_clenaup: ~E\n");
    }
    if (o.kick_background_cleanup != 0) {
        request(&c, ORV_SM_CLI_KICK_BACKGROUND_CLEANUP);
        quiet_step(&c, &vol, "Error in admin::kick_background_clenaup: ~E\n");
    }
    if (o.force_zombie_update != 0) {
        request(&c, ORV_SM_CLI_FORCE_ZOMBIE_UPDATE);
        quiet_step(&c, &vol, "Error in admin::force_zombie_update: ~E\n");
    }
    /* 19-20. */
    if (o.list_repairs != nullptr)
        repairs_step(&c, &vol, ORV_SM_CLI_LIST_REPAIRS, o.list_repairs,
                     "--list-repairs=obj_id:repair_type: invalid argument\n", "Error in admin::list_repairs: ~E\n");
    if (o.delete_repairs != nullptr)
        repairs_step(&c, &vol, ORV_SM_CLI_DELETE_REPAIRS, o.delete_repairs,
                     "--delete-repairs=obj_id:repair_type: invalid argument\n",
                     "Error in admin::delete_repairs: ~E\n");
    /* 21: an op-log repair names no device. */
    if (o.create_op_repair != nullptr) {
        orv_sm_admin_repair_info_t *ri = &request(&c, ORV_SM_CLI_CREATE_REPAIRS)->cmd.u.repair_info;
        if (scan_whole(o.create_op_repair, "~I:~u:~x:~lu:~lu", &ri->obj_id, &ri->value32_1, &ri->value32_2,
                       &ri->value64_3, &ri->value64_2) != ORV_OK) {
            orv_printf("--create-op-repair=obj_id:type:flags:offset:length invalid argument\n");
            finish(&c, &vol, ORV_E_INVAL);
        }
        if (ri->obj_id.dev_id == 0 || ri->obj_id.obj_id == 0 || ri->obj_id.grp_id == 0)
            orv_printf("Warning: creating repair for non-object: ~I\n", &ri->obj_id);
        ri->value64_1 = 0;
        st = send(&c);
        if (st != ORV_OK) {
            orv_printf("Error in admin::create_op_repairs: ~E\n", st);
            print_text(&c.res);
            finish(&c, &vol, st);
        }
        print_text(&c.res);
    }
    /* 22. */
    if (o.create_orl_repair != nullptr) {
        st = orv_sm_cli_create_orl_repair(c.sm_id, c.tool.sec_flags, c.tool.creds, o.create_orl_repair);
        if (st != ORV_OK)
            finish(&c, &vol, st);
    }
    /* 23: one device's availability. */
    if (o.dev_id != 0) {
        if (o.dev_avail_state == 0) {
            orv_printf("Error: ~u is an invalid availability state\n", o.dev_avail_state);
            finish(&c, &vol, ORV_E_INVAL);
        }
        orv_sm_admin_dev_info_t dev = {};
        dev.dev_id = o.dev_id;
        dev.value32_1 = 0;
        dev.value8 = 1;
        dev.value32_2 = o.dev_avail_state;
        orv_sm_admin_args_t *a = request(&c, ORV_SM_CLI_SET_DEV_AVAIL);
        a->cmd.u.dev_info.size = 1;
        a->cmd.u.dev_info.data = &dev;
        st = send(&c);
        a->cmd.u.dev_info = {};
        if (st != ORV_OK) {
            orv_printf("orv_sm_admin failed: ~E\n", st);
            finish(&c, &vol, st);
        }
        orv_sm_admin_res_free(&c.res);
    }
    finish(&c, &vol, ORV_OK);
}
