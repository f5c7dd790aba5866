/* orv_sm_launch_commands: a load generator. Lists objects of one group
 * through its control object, then launches one asynchronous request per
 * listed object in rounds of the chosen mix (wild-card getattrs, storage
 * manager getattrs, setattrs, get write caps each followed by a release),
 * waits for every completion and prints the tally.
 *
 * Completions run on the storage-manager client's threads while the main
 * thread still launches: the counters change only under
 * orv_sm_launch_commands_mutex, and the sender holds one outstanding count
 * of its own until the last launch, so the condition cannot be broadcast
 * early. Each command owns its reply record, attribute set and object. */
#include <string.h>

#include "common/orv_assert.h"
#include "common/orv_getopt.h"
#include "common/orv_log.h"
#include "common/orv_mem.h"
#include "common/orv_thread.h"
#include "common/orv_time.h"
#include "rm/client/user/orv_rm_client_calls_user_all.h"
#include "storage/sm/client/user/orv_sm_client_calls_user_all.h"
#include "storage/sm/common/orv_sm_attr_mem.h"
#include "utils/sm/orv_sm_tool.h"
#include "utils/sm/orv_sm_tools.h"

namespace {

typedef enum launch_command_type_e {
    LAUNCH_WILDCARD_GETATTR = 0,
    LAUNCH_SM_GETATTR = 1,
    LAUNCH_SETATTR = 2,
    LAUNCH_GET_WCAPS = 3,
    LAUNCH_RELEASE_CAPS = 4,
    LAUNCH_NTYPES = 5,
} launch_command_type_t;

const char *const type_names[LAUNCH_NTYPES] = {"wild-card getattr", "sm getattr", "setattr", "get write caps",
                                               "release caps"};

constexpr orv_uint32_t LIST_MAX_ENTRIES = 500;
constexpr orv_uint32_t RELEASE_MAX_ATTEMPTS = 100;
constexpr orv_status_t IN_PROGRESS = 55;

struct launch_object_t {
    orv_stor_obj_id_t id;
    orv_sm_obj_map_hint_t map_hint;
    orv_uint32_t release_attempts;
    orv_uint64_t cap_handle;
    /* The command's own request, filled from its kind's template: the
     * client reads a request after the launching function returned (its
     * target until it is sent, all of it for a retry). */
    union {
        orv_sm_getattr_args_t getattr;
        orv_sm_setattr_args_t setattr;
        orv_sm_get_caps_args_t get_caps;
    } request;
    orv_sm_release_caps_args_t release;
};

/* Large enough for any of the five replies. */
union launch_reply_t {
    orv_sm_getattr_res_t getattr;
    orv_sm_setattr_res_t setattr;
    orv_sm_get_caps_res_t get_caps;
    orv_sm_release_caps_res_t release;
};

struct launch_opts {
    orv_stor_obj_id_t gco = {};
    orv_uint32_t num_commands = 0;
    orv_uint64_t start_id = 1;
    orv_uint32_t brickset_id = 0;
    orv_uint32_t pct[4] = {};
    int norelease = 0;
};

/* The process-wide state the completions share. */
orv_mutex_t orv_sm_launch_commands_mutex;
orv_cond_t orv_sm_launch_commands_cond;
orv_uint32_t succeeded[LAUNCH_NTYPES], failed[LAUNCH_NTYPES];
orv_uint32_t total_succeeded, total_failed;
orv_uint32_t outstanding;
/* Commands in flight (the sender's guard not counted) and their peak. */
orv_uint32_t in_flight, max_in_flight;
/* Written before the first launch, read by the completions. */
orv_sec_creds_t *launch_creds;
orv_uint32_t launch_sec_flags;
bool norelease;
launch_object_t *objects;
launch_reply_t *replies;
orv_sm_attr_set_t *attrsets;
orv_uint32_t nobjects;

orv_sm_attr_spec_t wildcard_spec, sm_spec, setattr_return_spec;
orv_sm_attr_set_t setattr_set;
orv_sm_getattr_args_t wildcard_args, sm_getattr_args;
orv_sm_setattr_args_t setattr_args;
orv_sm_get_caps_args_t get_caps_args;

int launch_commands_usage(FILE *out, const char *, orv_optset_t *)
{
    fputs("     This utility launches the designated number of commands as\n"
          "     asynchronous RPC's against the SM using the given percentages\n"
          "     of each type. Each get caps request is immediately followed up by a\n"
          "     release caps.  The results of other commands are ignored\n"
          "     with the exception of the return status.\n",
          out);
    return 0;
}

void add_options(orv_optset_t *os, launch_opts *o)
{
    orv_add_mandatory_arg(os, "obj-id", "GCO ID to list objects from", ORV_ARG_STOR_ID, &o->gco);
    orv_add_mandatory_arg(os, "num_commands", "number of comands to send", ORV_ARG_UINT32, &o->num_commands);
    orv_add_optional_arg(os, "start_id", 'i', "object ID to start at (default 1)", ORV_ARG_UINT64, 0, nullptr, nullptr,
                         &o->start_id, 1, 0);
    orv_add_optional_arg(os, "brickset_id", 'b',
                         "brickset to list (DCO list only, default is 0 and means all owned by SM)", ORV_ARG_UINT32,
                         0, nullptr, nullptr, &o->brickset_id, 0, 0);
    orv_add_optional_arg(os, "getattrs-wild-card", 'w',
                         "percent of operations that should be wild-card getattrs (get all attrs)", ORV_ARG_UINT32, 0,
                         nullptr, nullptr, &o->pct[0], 0, 0);
    orv_add_optional_arg(os, "getattrs-sm", 'g',
                         "percent of operations that should be getattrs which only retrieve SM attrs",
                         ORV_ARG_UINT32, 0, nullptr, nullptr, &o->pct[1], 0, 0);
    orv_add_optional_arg(os, "setattrs", 's', "percent of operations that should be setattrs (set time modified)",
                         ORV_ARG_UINT32, 0, nullptr, nullptr, &o->pct[2], 0, 0);
    orv_add_optional_arg(os, "getwcaps", 'c', "percent of operations that should be get write caps", ORV_ARG_UINT32,
                         0, nullptr, nullptr, &o->pct[3], 0, 0);
    orv_add_optional_arg(os, "norelease", 'n',
                         "when used with -c (--getwcaps), caps will have a 60-second timeout and will be allowed to "
                         "timeout instead of released",
                         ORV_ARG_BOOL, 0, nullptr, nullptr, &o->norelease, 0, 0);
}


void launch_cmd_begin()
{
    orv_mutex_lock(&orv_sm_launch_commands_mutex);
    outstanding++;
    in_flight++;
    if (in_flight > max_in_flight)
        max_in_flight = in_flight;
    orv_mutex_unlock(&orv_sm_launch_commands_mutex);
}

void launch_cmd_done(orv_uint32_t type, launch_object_t *obj, orv_status_t status)
{
    orv_mutex_lock(&orv_sm_launch_commands_mutex);
    if (type >= LAUNCH_NTYPES) {
        orv_printf("Unknown command type: ~u\n", type);
        orv_panic("Unknown command type\n");
    }
    if (status != ORV_OK) {
        failed[type]++;
        total_failed++;
        orv_printf("%s for ~I failed: ~E", type_names[type], &obj->id, status);
        if (obj->release_attempts != 0)
            orv_printf(" (attempt ~u)\n", obj->release_attempts);
        else
            orv_printf("\n");
    } else {
        succeeded[type]++;
        total_succeeded++;
    }
    if (type == LAUNCH_RELEASE_CAPS && status != ORV_OK) {
        if (obj->release_attempts < RELEASE_MAX_ATTEMPTS) {
            /* Stays outstanding for its retry. */
            orv_mutex_unlock(&orv_sm_launch_commands_mutex);
            return;
        }
        orv_printf("Warning! Giving up releasing caps for ~I\n", &obj->id);
    }
    in_flight--;
    if (--outstanding == 0)
        orv_cond_broadcast(&orv_sm_launch_commands_cond);
    orv_mutex_unlock(&orv_sm_launch_commands_mutex);
}

void launch_wildcard_getattr_cb(void *res, void *obj, void *)
{
    launch_cmd_done(LAUNCH_WILDCARD_GETATTR, (launch_object_t *)obj, ((orv_sm_getattr_res_t *)res)->status);
}

void launch_sm_getattr_cb(void *res, void *obj, void *)
{
    launch_cmd_done(LAUNCH_SM_GETATTR, (launch_object_t *)obj, ((orv_sm_getattr_res_t *)res)->status);
}

void launch_setattr_cb(void *res, void *obj, void *)
{
    launch_cmd_done(LAUNCH_SETATTR, (launch_object_t *)obj, ((orv_sm_setattr_res_t *)res)->status);
}

void launch_release_caps(launch_reply_t *reply, launch_object_t *obj);

void launch_release_caps_cb(void *res, void *objp, void *)
{
    launch_object_t *obj = (launch_object_t *)objp;
    const orv_status_t st = ((orv_sm_release_caps_res_t *)res)->status;
    orv_uint32_t attempts;
    orv_mutex_lock(&orv_sm_launch_commands_mutex);
    attempts = ++obj->release_attempts;
    orv_mutex_unlock(&orv_sm_launch_commands_mutex);
    launch_cmd_done(LAUNCH_RELEASE_CAPS, obj, st);
    if (st != ORV_OK && attempts < RELEASE_MAX_ATTEMPTS)
        launch_release_caps((launch_reply_t *)res, obj);
}

void launch_release_caps(launch_reply_t *reply, launch_object_t *obj)
{
    orv_sm_release_caps_args_t *a = &obj->release;
    memset(a, 0, sizeof(*a));
    a->target_mgr = obj->id.dev_id;
    a->obj_id = obj->id;
    a->cap_id.type = 1;
    a->cap_id.u.handle = obj->cap_handle;
    orv_timespec_t now;
    orv_gettime_mono(&now);
    a->new_attrs.flags = 3;
    a->new_attrs.time_data_mod = now;
    a->new_attrs.time_attr_mod = now;
    memset(&reply->release, 0, sizeof(reply->release));
    orv_status_t st = _orv_sm_release_caps(ORV_FILE_LINE, 0, 0, 0, nullptr, launch_creds, launch_sec_flags, nullptr,
                                           a, obj, nullptr, launch_release_caps_cb, &reply->release);
    if (st != IN_PROGRESS) {
        reply->release.status = st;
        launch_release_caps_cb(&reply->release, obj, nullptr);
    }
}

void launch_get_wcaps_cb(void *res, void *objp, void *)
{
    launch_object_t *obj = (launch_object_t *)objp;
    orv_sm_get_caps_res_t *r = (orv_sm_get_caps_res_t *)res;
    const orv_status_t st = r->status;
    /* Everything of the command is read before it counts as done: the last
     * one done lets the main thread free the commands. */
    if (st == ORV_OK) {
        obj->cap_handle = r->cap.handle;
        orv_sm_get_caps_res_free(r);
        if (!norelease)
            launch_cmd_begin(); /* the release that follows */
    }
    launch_cmd_done(LAUNCH_GET_WCAPS, obj, st);
    if (st == ORV_OK && !norelease)
        launch_release_caps((launch_reply_t *)res, obj);
}

/* Starts command k of a kind; an immediate answer completes it here. */
void launch(orv_uint32_t type, orv_uint32_t k)
{
    launch_object_t *obj = &objects[k];
    launch_reply_t *reply = &replies[k];
    orv_status_t st;
    launch_cmd_begin();
    switch (type) {
    case LAUNCH_WILDCARD_GETATTR:
    case LAUNCH_SM_GETATTR: {
        orv_sm_getattr_args_t *a = &obj->request.getattr;
        *a = type == LAUNCH_WILDCARD_GETATTR ? wildcard_args : sm_getattr_args;
        a->obj_id = obj->id;
        a->map_hint = obj->map_hint;
        reply->getattr.attributes = &attrsets[k];
        st = _orv_sm_getattr(ORV_FILE_LINE, 0, 0, 0, nullptr, launch_creds, launch_sec_flags, nullptr, a, obj,
                             nullptr,
                             type == LAUNCH_WILDCARD_GETATTR ? launch_wildcard_getattr_cb : launch_sm_getattr_cb,
                             &reply->getattr);
        if (st != IN_PROGRESS) {
            reply->getattr.status = st;
            launch_cmd_done(type, obj, st);
        }
        break;
    }
    case LAUNCH_SETATTR:
        obj->request.setattr = setattr_args;
        obj->request.setattr.obj_id = obj->id;
        obj->request.setattr.map_hint = obj->map_hint;
        reply->setattr.attributes = &attrsets[k];
        st = _orv_sm_setattr(ORV_FILE_LINE, 0, 0, 0, nullptr, launch_creds, launch_sec_flags, nullptr,
                             &obj->request.setattr, obj, nullptr, launch_setattr_cb, &reply->setattr);
        if (st != IN_PROGRESS) {
            reply->setattr.status = st;
            launch_cmd_done(type, obj, st);
        }
        break;
    default:
        obj->request.get_caps = get_caps_args;
        obj->request.get_caps.obj_id = obj->id;
        obj->request.get_caps.map_hint = obj->map_hint;
        st = _orv_sm_get_caps(ORV_FILE_LINE, 0, 0, 0, nullptr, launch_creds, launch_sec_flags, nullptr,
                              &obj->request.get_caps, obj, nullptr, launch_get_wcaps_cb, &reply->get_caps);
        if (st != IN_PROGRESS) {
            reply->get_caps.status = st;
            launch_get_wcaps_cb(&reply->get_caps, obj, nullptr);
        }
        break;
    }
}

/* The attribute request of the chosen groups (version 1, every bit). */
void build_spec(orv_sm_attr_spec_t *spec, bool common, bool sm, bool fs)
{
    orv_sm_attr_spec_init(spec);
    spec->type = 3;
    orv_stor_attr_spec_obj_t *o = &spec->u.obj;
    if (common)
        o->common_max_vers = 1, o->common = 0xffffffffu;
    if (sm) {
        o->shadow_max_vers = 1, o->shadow = 0xffffffffu;
        o->sm_map_max_vers = 1, o->sm_map = 0xffffffffu;
    }
    if (fs) {
        o->fs_obj_max_vers = 1, o->fs_obj = 0xffffffffu;
        o->fs_dev_max_vers = 1, o->fs_dev = 0xffffffffu;
        o->fs_dir_max_vers = 1, o->fs_dir = 0xffffffffu;
        o->fs_ace_max_vers = 1, o->fs_ace = 0xffffffffu;
        o->fs_parent_info_max_vers = 1, o->fs_parent_info = 0xffffffffu;
    }
}

void free_per_command()
{
    if (attrsets != nullptr) {
        for (orv_uint32_t k = 0; k < nobjects; k++)
            _orv_sm_attr_set_free(&attrsets[k], ORV_FILE_LINE);
        orv_free(attrsets, (size_t)nobjects * sizeof(*attrsets), ORV_MEM_POOL_ID__ORV_MAIN);
    }
    if (replies != nullptr)
        orv_free(replies, (size_t)nobjects * sizeof(*replies), ORV_MEM_POOL_ID__ORV_MAIN);
    if (objects != nullptr)
        orv_free(objects, (size_t)nobjects * sizeof(*objects), ORV_MEM_POOL_ID__ORV_MAIN);
    attrsets = nullptr, replies = nullptr, objects = nullptr;
}

/* Lists objects of the group from start_id until n are filled or the
 * group has no more; returns the list status, *filled the count. */
orv_status_t list_objects(const launch_opts *o, orv_uint32_t n, orv_uint32_t *filled)
{
    orv_sm_list_args_t la;
    memset(&la, 0, sizeof(la));
    la.target_mgr = o->gco.dev_id;
    la.obj_id = o->gco;
    la.brickset_id = o->brickset_id;
    la.start_id = o->start_id;
    la.max_entries = LIST_MAX_ENTRIES;
    la.options = 0x2000;
    *filled = 0;
    while (*filled < n) {
        orv_sm_list_res_t lr;
        memset(&lr, 0, sizeof(lr));
        orv_status_t st = _orv_sm_list(ORV_FILE_LINE, 0, 0, 0, nullptr, launch_creds, launch_sec_flags, nullptr, &la,
                                       nullptr, nullptr, nullptr, &lr);
        if (st == ORV_OK)
            st = lr.status;
        if (st != ORV_OK) {
            orv_printf("%s: sm_list returned unsuccessfully with ~E\n", orv_progname, st);
            orv_sm_list_res_free(&lr);
            return st;
        }
        const orv_uint32_t got = lr.obj_ids.data != nullptr ? lr.obj_ids.size : 0;
        if (got == 0) {
            orv_sm_list_res_free(&lr);
            break;
        }
        for (orv_uint32_t i = 0; i < got && *filled < n; i++) {
            launch_object_t *obj = &objects[(*filled)++];
            obj->id = lr.obj_ids.data[i];
            if (lr.map_hints.data != nullptr && i < lr.map_hints.size)
                obj->map_hint = lr.map_hints.data[i];
            /* The group's storage manager, when the realm manager knows the
             * group; else the listed device id stays. */
            orv_rm_ogroup_info_get_args_t ga;
            orv_rm_ogroup_info_get_res_t gr;
            memset(&ga, 0, sizeof(ga));
            memset(&gr, 0, sizeof(gr));
            ga.ogroup_id = obj->id.grp_id;
            orv_status_t gs = _orv_rm_ogroup_info_get(ORV_FILE_LINE, 0, 0, 0, nullptr, launch_creds,
                                                      launch_sec_flags, nullptr, &ga, nullptr, nullptr, nullptr, &gr);
            if (gs == ORV_OK && gr.status == ORV_OK)
                obj->id.dev_id = gr.ogroup_info.sm_mgr_id;
            orv_rm_ogroup_info_get_res_free(&gr);
        }
        la.start_id = lr.obj_ids.data[got - 1].obj_id + 1;
        orv_sm_list_res_free(&lr);
    }
    return ORV_OK;
}

/* Builds the getattr, setattr and get write caps templates. */
orv_status_t build_templates(const launch_opts *o)
{
    orv_timespec_t now;
    orv_gettime_mono(&now);
    memset(&wildcard_args, 0, sizeof(wildcard_args));
    wildcard_args.target_mgr = o->gco.dev_id;
    wildcard_args.get_attributes = &wildcard_spec;
    wildcard_args.options = 0x100;
    sm_getattr_args = wildcard_args;
    sm_getattr_args.get_attributes = &sm_spec;

    orv_stor_attr_obj_common_v1_t *common = nullptr;
    orv_status_t st = _orv_sm_attr_obj_common_v1_get(&common, ORV_FILE_LINE);
    if (st != ORV_OK) {
        orv_printf("%s: error getting common attrs, ~E\n", orv_progname, st);
        return st;
    }
    common->valid_attrs = 0x80;
    common->mod_attrs = 0x80;
    common->time_data_mod = now;
    setattr_set.u.obj.common_vers = 1;
    setattr_set.u.obj.common.v1 = common;
    memset(&setattr_args, 0, sizeof(setattr_args));
    setattr_args.target_mgr = o->gco.dev_id;
    setattr_args.set_attributes = &setattr_set;
    setattr_args.get_attributes = &setattr_return_spec;

    memset(&get_caps_args, 0, sizeof(get_caps_args));
    get_caps_args.target_mgr = o->gco.dev_id;
    orv_sm_cap_spec_t *cs = &get_caps_args.cap_spec;
    cs->key_type = 4;
    cs->action_mask = 0x30000000u;
    orv_sm_attr_spec_init(&cs->attr_spec);
    cs->offset = 0;
    cs->expiration_time = now;
    cs->expiration_time.ts_sec += norelease ? 60 : 1200;
    cs->length = 1024;
    get_caps_args.client_id = 12345;
    get_caps_args.share_mode = 1;
    return ORV_OK;
}

} // namespace

int orv_sm_launch_commands_main(int argc, char **argv)
{
    static launch_opts o;
    static orv_sm_tool_t tool;
    orv_optset_t os;
    orv_sm_attr_set_init(&setattr_set);
    setattr_set.type = 3;
    orv_optset_init(&os, argc, argv);
    add_options(&os, &o);
    os.application_usage_proc = launch_commands_usage;
    orv_parse_args(&os, nullptr, nullptr, argc, argv);

    memset(&tool, 0, sizeof(tool));
    tool.bringup = orv_sm_tool_bringup_find("orv_sm_launch_commands");
    if (orv_sm_tool_binary_type(&tool, ORV_SEC_BINARY_MANAGER) != ORV_OK)
        orv_sm_tool_exit(&tool, 1);
    if (orv_sm_tool_common_init(&tool) != ORV_OK)
        orv_sm_tool_exit(&tool, 1);
    orv_status_t st = orv_sm_tool_layer(&tool, ORV_SM_TOOL_LAYER_SM_CLIENT, ORV_TRUE);
    if (st != ORV_OK)
        orv_sm_tool_exit(&tool, st);

    bool locks_up = false;
    st = orv_mutex_init(&orv_sm_launch_commands_mutex);
    if (st != ORV_OK) {
        orv_printf("%s: could not init mutex: ~E\n", orv_progname, st);
    } else if ((st = orv_cond_init(&orv_sm_launch_commands_cond)) != ORV_OK) {
        orv_printf("%s: could not init cond: ~E\n", orv_progname, st);
        orv_mutex_destroy(&orv_sm_launch_commands_mutex);
    } else {
        locks_up = true;
    }
    norelease = o.norelease != 0;
    /* Summed in 64 bits: four 32-bit percentages must not wrap round to 100. */
    const orv_uint64_t sum = (orv_uint64_t)o.pct[0] + o.pct[1] + o.pct[2] + o.pct[3];
    if (st == ORV_OK && sum != 100) {
        orv_printf("%s: total percentage of commands must equal 100 (currently ~lu)\n", orv_progname, sum);
        st = ORV_E_INVAL;
    }
    if (st == ORV_OK) {
        st = orv_sm_tool_creds(&tool, ORV_MGR_TYPE_FM);
        launch_creds = tool.creds;
        launch_sec_flags = tool.sec_flags;
    }
    const orv_uint32_t n = o.num_commands;
    if (st == ORV_OK) {
        nobjects = n;
        const size_t rn = (size_t)(n == 0 ? 1 : n);
        replies = (launch_reply_t *)orv_malloc_zero(rn * sizeof(*replies), ORV_MEM_POOL_ID__ORV_MAIN);
        attrsets = replies == nullptr ? nullptr
                                      : (orv_sm_attr_set_t *)orv_malloc_zero(rn * sizeof(*attrsets),
                                                                             ORV_MEM_POOL_ID__ORV_MAIN);
        objects = attrsets == nullptr ? nullptr
                                      : (launch_object_t *)orv_malloc_zero(rn * sizeof(*objects),
                                                                           ORV_MEM_POOL_ID__ORV_MAIN);
        nobjects = (orv_uint32_t)rn;
        if (replies == nullptr)
            orv_printf("%s: couldn't allocate results struct of size ~u\n", orv_progname, n);
        else if (attrsets == nullptr)
            orv_printf("%s: couldn't allocate attrsets\n", orv_progname);
        else if (objects == nullptr)
            orv_printf("%s: couldn't allocate objects array\n", orv_progname);
        if (objects == nullptr) {
            free_per_command();
            st = ORV_E_NOMEM;
        }
    }
    if (st == ORV_OK) {
        for (orv_uint32_t k = 0; k < nobjects; k++) {
            orv_sm_attr_set_init(&attrsets[k]);
            attrsets[k].type = 3;
        }
        build_spec(&wildcard_spec, true, true, true);
        build_spec(&sm_spec, true, true, false);
        build_spec(&setattr_return_spec, true, false, false);
        orv_printf("Getting list of ~u objects\n", n);
    }
    orv_uint32_t listed = 0;
    if (st == ORV_OK)
        st = list_objects(&o, n, &listed);
    if (st == ORV_OK)
        st = build_templates(&o);
    if (st == ORV_OK) {
        /* Commands go only to listed objects. */
        if (listed < n)
            orv_printf("Only ~u objects listed of ~u\n", listed, n);
        orv_printf("Sending ~u commands\n", listed);
        outstanding = 1; /* the sender's guard */
        orv_timespec_t start_time, now;
        orv_gettime_mono(&start_time);
        for (orv_uint32_t k = 0; k < listed;)
            for (orv_uint32_t type = 0; type < 4 && k < listed; type++)
                for (orv_uint32_t i = 0; i < o.pct[type] && k < listed; i++)
                    launch(type, k++);
        orv_mutex_lock(&orv_sm_launch_commands_mutex);
        outstanding--;
        orv_printf("Launched all commands\n");
        while (outstanding != 0) {
            orv_printf("Waiting for commands to complete...\n");
            orv_cond_wait(&orv_sm_launch_commands_cond, &orv_sm_launch_commands_mutex);
        }
        orv_mutex_unlock(&orv_sm_launch_commands_mutex);
        orv_gettime_mono(&now);
        ORV_ASSERT((&now)->ts_nsec < 1000000000);
        ORV_ASSERT((&start_time)->ts_nsec < 1000000000);
        orv_uint32_t elapsed = (orv_uint32_t)(now.ts_sec - start_time.ts_sec);
        if (now.ts_nsec < start_time.ts_nsec)
            elapsed--;
        orv_printf("\n~u commands completed in ~u seconds\n", listed, elapsed);
        orv_printf("Max concurrency: ~u commands\n", max_in_flight);
        orv_printf("Breakdown:              Success        Failure\n"
                   "Wild-card getattr       ~5u         ~5u\n"
                   "SM getattr              ~5u         ~5u\n"
                   "Setattr                 ~5u         ~5u\n"
                   "Get wcaps               ~5u         ~5u\n"
                   "Release caps            ~5u         ~5u\n"
                   "Total                   ~5u         ~5u\n",
                   succeeded[0], failed[0], succeeded[1], failed[1], succeeded[2], failed[2], succeeded[3],
                   failed[3], succeeded[4], failed[4], total_succeeded, total_failed);
        /* The run failed when any command did. */
        st = total_failed != 0 ? ORV_E_UNEXPECTED_STATUS : ORV_OK;
    }
    free_per_command();
    _orv_sm_attr_set_free(&setattr_set, ORV_FILE_LINE);
    if (locks_up) {
        orv_mutex_destroy(&orv_sm_launch_commands_mutex);
        orv_cond_destroy(&orv_sm_launch_commands_cond);
    }
    orv_sm_tool_exit(&tool, st);
}
