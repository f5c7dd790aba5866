/* The tools' skeleton: start-up steps, their messages, clean-up and exit. */
#include "utils/sm/orv_sm_tool.h"

#include <stdlib.h>
#include <string.h>

#include "common/orv_common.h"
#include "common/orv_getopt.h"
#include "common/orv_log.h"
#include "common/orv_mgr_parse.h"
#include "common/orv_shutdown.h"
#include "common/orv_unicode.h"
#include "debug/client/orv_debug_client.h"
#include "fs/fm/client/orv_fm_client.h"
#include "fs/fm/common/orv_fm_common.h"
#include "obsd/client/orv_obsd_client.h"
#include "rm/client/orv_rm_client.h"
#include "rm/client/orv_rm_client_bindcache_platform.h"
#include "storage/sam/orv_sam.h"
#include "storage/sm/client/orv_sm_client.h"
#include "storage/sm/common/orv_sm_common.h"
#include "utils/sm/orv_sm_util.h"

namespace {

// Runs the shared start-up and clean-up of the tools from a table of bring-up rows. A start
// function walks one row through the shutdown list, binary type, layers and credentials, and stops
// at the first failing step, which leads to the common exit. Each step records what it started in
// the tool record, and the finish function reads only that record, so it can undo a start that
// ended half-way. Layers stop either through the shutdown list or from the record's own array of
// direct layers. The short constants here keep the rows readable: L puts a layer on the list, D
// leaves its stop to the record.
constexpr orv_bool_t L = ORV_FALSE, D = ORV_TRUE;
constexpr orv_sm_tool_style_t LIST = ORV_SM_TOOL_STYLE_LIST, DIRECT = ORV_SM_TOOL_STYLE_DIRECT;
constexpr orv_sec_binary_type_t MGR = ORV_SEC_BINARY_MANAGER;
constexpr orv_sm_tool_layer_t SM = ORV_SM_TOOL_LAYER_SM_CLIENT, DBG = ORV_SM_TOOL_LAYER_DEBUG,
                              RM = ORV_SM_TOOL_LAYER_RM_CLIENT, OBSD = ORV_SM_TOOL_LAYER_OBSD,
                              SAM = ORV_SM_TOOL_LAYER_SAM, SEC = ORV_SM_TOOL_LAYER_SEC;
constexpr orv_mgr_type_t PM = ORV_MGR_TYPE_PM, FM = ORV_MGR_TYPE_FM;

/* The name messages start with: the tool's own prefix, else argument 0. */
const char *progname(const orv_sm_tool_t *t)
{
    if (t->prefix != nullptr)
        return t->prefix;
    // The empty string stands in for a missing program name, so a "%s" in the messages never
    // receives a null pointer.
    return orv_progname != nullptr ? orv_progname : "";
}

// These two adapters give the stop functions the one-argument form that the shutdown list and the
// layer table call; the argument is unused and the debug layer's status is dropped.
void debug_shutdown_auto(void *) { (void)orv_debug_shutdown(); }
void sm_common_shutdown_auto(void *) { orv_sm_common_shutdown(); }

/* A layer's start, stop, the name its messages use and the failure of its
 * start as the call-naming tools word it. */
struct layer_ops {
    const char *name;
    orv_status_t (*init)(void);
    void (*shutdown_auto)(void *);
    // Null for layers without a call-naming text, such as debug and sec; their failures then use
    // the general "can't init" wording even when call_named is set.
    const char *init_failed = nullptr;
};

const layer_ops *ops_of(orv_sm_tool_layer_t layer)
{
    // Indexed directly by the layer enum, so rows must stay in the enum's order:
    // ORV_SM_TOOL_LAYER_RM_CLIENT is 3 and picks the fourth row. A layer added in the middle of
    // the enum needs its row at the same place here.
    static const layer_ops table[] = {
        {nullptr, nullptr, nullptr},
        {"sm_client", orv_sm_client_init, orv_sm_client_shutdown_auto, "orv_sm_client_init(): ~E\n"},
        {"debug", orv_debug_init, debug_shutdown_auto},
        {"rm_client", orv_rm_client_init, orv_rm_client_shutdown_auto, "rm_client_init() failed: ~E\n"},
        {"obsd client", orv_obsd_init, orv_obsd_shutdown_auto, "orv_obsd_init() failed: ~E\n"},
        {"sam", orv_sam_init, orv_sam_shutdown_auto, "orv_sam_init() failed: ~E\n"},
        {"sec", orv_sec_init, orv_sec_shutdown_auto},
        {"sm_common", orv_sm_common_init, sm_common_shutdown_auto},
        {"fm_common", orv_fm_common_init, orv_fm_common_shutdown_auto},
        {"fm_client", orv_fm_client_init, orv_fm_client_shutdown_auto},
    };
    // The cast turns a negative value into a huge one, so a single comparison rejects both ends;
    // with ten rows, layer 10 gives null, as does the empty row 0.
    return (size_t)layer < sizeof(table) / sizeof(table[0]) && layer != ORV_SM_TOOL_LAYER_NONE ? &table[layer]
                                                                                              : nullptr;
}

orv_sm_tool_style_t style_of(const orv_sm_tool_t *t)
{
    // A record without a row counts as a list tool, which lets the single steps run before or
    // without a bring-up row.
    return t->bringup != nullptr ? t->bringup->style : ORV_SM_TOOL_STYLE_LIST;
}

} // namespace

/* The bring-up of every tool (dispatch order). Layers a tool's own code
 * adds after these (the database layers of the map-hint tool, the path
 * utilities of the volume tool) are its own. */
const orv_sm_tool_bringup_t orv_sm_tool_bringups[20] = {
    {"orv_sm_bc_get_progress", LIST, MGR, {{SM, L}}, PM},
    {"orv_sm_check_layout", LIST, MGR, {{SM, L}, {SAM, L}, {RM, L}, {OBSD, L}}, FM},
    {"orv_sm_cli", LIST, MGR, {{SM, L}, {DBG, L}}, PM},
    {"orv_sm_gco_quota_dump", LIST, MGR, {{SM, L}, {DBG, L}, {RM, L}}, PM},
    {"orv_sm_launch_commands", DIRECT, MGR, {{SM, D}}, FM},
    {"orv_sm_list", DIRECT, MGR, {{SM, D}}, FM},
    {"orv_sm_list_multi", DIRECT, MGR, {{SM, D}}, FM},
    {"orv_sm_map_hint_util", LIST, MGR, {{SM, L}, {DBG, L}}, PM},
    {"orv_sm_move_components", LIST, MGR, {{SEC, L}, {RM, L}, {SM, L}}, PM},
    {"orv_sm_obj_util", LIST, MGR, {{SM, L}, {OBSD, L}}, FM},
    {"orv_sm_print_map", LIST, MGR, {{SM, L}}, PM},
    {"orv_sm_print_obj", LIST, MGR, {{SM, L}, {OBSD, L}}, FM},
    {"orv_sm_reconstruct_disk", LIST, MGR, {{SEC, L}, {RM, L}, {SM, L}}, FM},
    {"orv_sm_reconstruct_disk_push", LIST, MGR, {{SEC, D}, {RM, L}, {SM, L}}, FM},
    {"orv_sm_reconstruct_query", LIST, MGR, {{SM, L}}, PM},
    {"orv_sm_reconstruct_repair", LIST, MGR, {{SEC, L}, {RM, L}, {SM, L}}, PM},
    /* Its credentials are made per request by the calls it uses. */
    {"orv_sm_remove_orphan_groups", LIST, MGR, {{SM, L}, {RM, L}}, 0},
    {"orv_sm_userquota_util", DIRECT, MGR, {{SM, D}}, FM},
    {"orv_sm_verify_length", LIST, MGR, {{SM, L}, {SAM, L}, {OBSD, L}}, FM},
    /* The default identity's credentials, which the tool makes. */
    {"orv_sm_vol_attrs",
     LIST,
     ORV_SEC_BINARY_GENERIC_CLIENT,
     {{ORV_SM_TOOL_LAYER_SM_COMMON, L}, {ORV_SM_TOOL_LAYER_FM_COMMON, L}, {ORV_SM_TOOL_LAYER_FM_CLIENT, L}, {SM, L}},
     0},
};

// Matches the exact, case-sensitive name; a null or unlisted name gives null, which
// orv_sm_tool_start does not accept because it reads the row at once.
const orv_sm_tool_bringup_t *orv_sm_tool_bringup_find(const char *tool)
{
    for (const orv_sm_tool_bringup_t &b : orv_sm_tool_bringups)
        if (tool != nullptr && strcmp(b.tool, tool) == 0)
            return &b;
    return nullptr;
}

orv_status_t orv_sm_tool_common_init(orv_sm_tool_t *t)
{
    orv_status_t st = orv_common_init();
    if (st != ORV_OK) {
        orv_printf(style_of(t) == ORV_SM_TOOL_STYLE_LIST ? "%s: cannot init common library: ~E\n"
                                                          : "%s: cannot initialize common API: ~E\n",
                   progname(t), st);
        return st;
    }
    // Set only after success, so the clean-up does not shut down a library that never came up.
    t->common_up = ORV_TRUE;
    return ORV_OK;
}

orv_status_t orv_sm_tool_shutdown_list(orv_sm_tool_t *t)
{
    orv_status_t st = orv_shutdown_list_create(0, &t->sl);
    if (st != ORV_OK) {
        // Null marks that there is no list: the clean-up then skips running it, and
        // orv_sm_tool_layer refuses layers that would have to register on it.
        t->sl = nullptr;
        orv_printf("%s: can't create shutdown list: ~E\n", progname(t), st);
    }
    return st;
}

orv_status_t orv_sm_tool_binary_type(orv_sm_tool_t *t, orv_sec_binary_type_t type)
{
    orv_status_t st = orv_sec_set_binary_type(type);
    if (st != ORV_OK) {
        if (style_of(t) == ORV_SM_TOOL_STYLE_LIST)
            orv_printf("%s: orv_sec_set_binary_type failed: ~E\n", progname(t), st);
        else
            orv_printf("failed orv_sec_set_binary_type: ~E\n", st);
    }
    return st;
}

orv_status_t orv_sm_tool_platform(orv_sm_tool_t *t)
{
    // Every layer start passes through here, but only the first does the work: for a row with SM,
    // SAM, RM and OBSD the last three calls return at this test.
    if (t->platform_up)
        return ORV_OK;
    const orv_rm_bindcache_ops_t *platform = nullptr;
    orv_status_t st = orv_rm_bindcache_platform_start(orv_rm_bindcache_ptp_get_repset, nullptr, &platform);
    if (st != ORV_OK) {
        orv_printf("%s: can't start the bind cache: ~E\n", progname(t), st);
        return st;
    }
    // Installed before the caller goes on to start its layer, and only once the platform has
    // started.
    orv_rm_client_set_bindcache_platform(platform);
    t->platform_up = ORV_TRUE;
    return ORV_OK;
}

orv_status_t orv_sm_tool_layer(orv_sm_tool_t *t, orv_sm_tool_layer_t layer, orv_bool_t direct)
{
    const layer_ops *ops = ops_of(layer);
    // Checked before anything starts, so a refusal leaves nothing to undo. A listed layer needs an
    // existing list, and a direct one needs a free slot, since the array holds
    // ORV_SM_TOOL_MAX_LAYERS entries.
    if (ops == nullptr || (!direct && t->sl == nullptr) || (direct && t->ndirect == ORV_SM_TOOL_MAX_LAYERS))
        return ORV_E_INVAL;
    orv_status_t st = orv_sm_tool_platform(t);
    if (st != ORV_OK)
        return st;
    st = ops->init();
    if (st != ORV_OK) {
        if (t->call_named && ops->init_failed != nullptr)
            orv_printf(ops->init_failed, st);
        else
            orv_printf("%s: can't init %s: ~E\n", progname(t), ops->name, st);
        return st;
    }
    if (direct) {
        // Recorded only after a successful start; the position in the array is the start order
        // that the clean-up walks backwards.
        t->direct[t->ndirect++] = layer;
        return ORV_OK;
    }
    /* A failed registration has already stopped the layer. */
    st = orv_shutdown_proc(t->sl, nullptr, ops->shutdown_auto, nullptr);
    if (st != ORV_OK && t->call_named)
        orv_printf("orv_shutdown_proc() for %s failed: ~E\n", layer == ORV_SM_TOOL_LAYER_OBSD ? "obsd" : ops->name,
                   st);
    else if (st != ORV_OK)
        orv_printf("%s: can't auto-shutdown %s: ~E\n", progname(t), ops->name, st);
    return st;
}

orv_status_t orv_sm_tool_creds(orv_sm_tool_t *t, orv_mgr_type_t type)
{
    orv_status_t st = sm_client_test_gen_sec_creds_and_flags(type, &t->creds, &t->sec_flags, ORV_FILE_LINE);
    if (st != ORV_OK) {
        // Whatever the failed call left in the pointer is discarded, so the clean-up does not
        // release it.
        t->creds = nullptr;
        if (t->call_named)
            orv_printf("orv_sm_util_gen_sec_creds_and_flags() failed: ~E\n", st);
        else if (style_of(t) == ORV_SM_TOOL_STYLE_DIRECT)
            orv_printf("%s: cannot generate sec creds: ~E\n", progname(t), st);
        else
            orv_printf("%s: couldn't get %s mgr_id from RM: ~E\n", progname(t),
                       type == ORV_MGR_TYPE_FM ? "ORV_MGR_FM" : "ORV_MGR_PM", st);
    }
    return st;
}

orv_status_t orv_sm_tool_realm_name(const char *given, orv_uint8_t *buf, const char **realm)
{
    *realm = nullptr;
    // No name is a valid choice: the result stays null and buf is left untouched.
    if (given == nullptr)
        return ORV_OK;
    orv_status_t st = orv_unicode_ascii_to_fit(given, buf, ORV_SM_TOOL_REALM_BYTES);
    if (st != ORV_OK) {
        orv_printf("Could not convert realm name \"%s\" to unicode: ~E\n", given, st);
        return st;
    }
    *realm = (const char *)buf;
    return ORV_OK;
}

// Needs the shutdown list to exist already, because the stop is registered on it without a check.
orv_status_t orv_sm_tool_sec_on_list(orv_sm_tool_t *t)
{
    orv_status_t st = orv_sec_init();
    if (st != ORV_OK) {
        orv_printf("%s: cannot init security module: ~E\n", progname(t), st);
        return st;
    }
    /* A failed registration has already stopped the module. */
    st = orv_shutdown_proc(t->sl, nullptr, orv_sec_shutdown_auto, nullptr);
    if (st != ORV_OK)
        orv_printf("%s: can't auto-shutdown orv_sec: ~E\n", progname(t), st);
    return st;
}

void orv_sm_tool_start(orv_sm_tool_t *t, const orv_sm_tool_bringup_t *bringup)
{
    // Wipes the whole record, including a prefix or call_named set earlier, so messages from this
    // start-up use argument 0 and the general wording.
    memset(t, 0, sizeof(*t));
    t->bringup = bringup;
    orv_status_t st = orv_sm_tool_common_init(t);
    // Direct tools get no list, so each layer in a direct row must be marked D or
    // orv_sm_tool_layer rejects it.
    if (st == ORV_OK && bringup->style == ORV_SM_TOOL_STYLE_LIST)
        st = orv_sm_tool_shutdown_list(t);
    if (st == ORV_OK)
        st = orv_sm_tool_binary_type(t, bringup->binary_type);
    // Entries a row leaves out are zero, which is ORV_SM_TOOL_LAYER_NONE, and end the walk:
    // orv_sm_list stops at index 1. The index bound ends it for a completely filled row.
    for (int i = 0; st == ORV_OK && i < ORV_SM_TOOL_MAX_LAYERS && bringup->layers[i].layer != ORV_SM_TOOL_LAYER_NONE;
         i++)
        st = orv_sm_tool_layer(t, bringup->layers[i].layer, bringup->layers[i].direct);
    if (st == ORV_OK && bringup->creds_type != 0)
        st = orv_sm_tool_creds(t, bringup->creds_type);
    if (st != ORV_OK)
        orv_sm_tool_exit(t, st);
}

// Unlike orv_sm_tool_start it does not clear the record, so bringup must be set beforehand.
// list_failed is used as the format string itself and takes the status as its one argument.
void orv_sm_tool_start_call_named(orv_sm_tool_t *t, const char *list_failed)
{
    orv_status_t st = orv_shutdown_list_create(0, &t->sl);
    if (st != ORV_OK) {
        t->sl = nullptr;
        orv_printf(list_failed, st);
    } else if ((st = orv_sec_set_binary_type(t->bringup->binary_type)) != ORV_OK) {
        orv_printf("orv_sec_set_binary_type() failed: ~E\n", st);
    }
    for (int i = 0; st == ORV_OK && i < ORV_SM_TOOL_MAX_LAYERS && t->bringup->layers[i].layer != ORV_SM_TOOL_LAYER_NONE;
         i++)
        st = orv_sm_tool_layer(t, t->bringup->layers[i].layer, t->bringup->layers[i].direct);
    if (st == ORV_OK && t->bringup->creds_type != 0)
        st = orv_sm_tool_creds(t, t->bringup->creds_type);
    if (st != ORV_OK)
        orv_sm_tool_exit(t, st);
}

void orv_sm_tool_exit(orv_sm_tool_t *t, orv_status_t status)
{
    orv_sm_tool_finish(t);
    // Folding failures to 1 matters because POSIX systems pass on only the low 8 bits of an exit
    // value: a raw status of 256 would read as success.
    exit(status == ORV_OK ? 0 : 1);
}

void orv_sm_tool_finish(orv_sm_tool_t *t)
{
    // Credentials go first, while the layers are still up; the pointer is null here when the row
    // makes none or an earlier step failed.
    sm_util_release_creds(t->creds);
    t->creds = nullptr;
    // The list runs before the direct layers, so a row mixing both must start its direct ones
    // first to be undone newest first. orv_sm_reconstruct_disk_push does so: SEC is direct, and RM
    // and SM, started after it, stop before it.
    if (t->sl != nullptr)
        orv_shutdown_list_run(t->sl, 0);
    t->sl = nullptr;
    while (t->ndirect > 0) {
        // The decrement comes before the read, so with two direct layers index 1 stops before
        // index 0.
        const layer_ops *ops = ops_of(t->direct[--t->ndirect]);
        ops->shutdown_auto(nullptr);
    }
    // Comes after the layer stops because the realm-manager client uses this platform while it
    // runs.
    if (t->platform_up) {
        orv_rm_bindcache_platform_stop();
        orv_rm_client_set_bindcache_platform(nullptr);
    }
    t->platform_up = ORV_FALSE;
    if (t->common_up)
        orv_common_shutdown();
    // With the flags, pointers and count reset, a second call finds no list, layer, platform or
    // library left to stop.
    t->common_up = ORV_FALSE;
}
