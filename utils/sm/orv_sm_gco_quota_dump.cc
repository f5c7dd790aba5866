/* orv_sm_gco_quota_dump: the quota record a storage manager keeps on a
 * group's control object (named by its id, or by a volume whose root
 * object gives device and group), and on request the manager's quota
 * related counters read through the debug service. */
#include <string.h>

#include "common/orv_getopt.h"
#include "common/orv_log.h"
#include "common/orv_mem.h"
#include "common/orv_shutdown.h"
#include "debug/client/orv_debug_client.h"
#include "rm/client/orv_rm_client.h"
#include "rm/util/tools/orv_rm_util.h"
#include "storage/sm/client/user/orv_sm_client_calls_user_all.h"
#include "storage/sm/common/orv_sm_stats_marshall_wire.h"
#include "utils/sm/orv_sm_tool.h"
#include "utils/sm/orv_sm_tools.h"

namespace {

constexpr orv_uint32_t RELEASE_STATS_WIRE = 1960;
constexpr orv_status_t DATA_TOO_SHORT = 2306;

struct quota_opts {
    char *name = nullptr;
    orv_stor_obj_id_t gco = {};
    int opstats = 0;
};

void add_options(orv_optset_t *os, quota_opts *o)
{
    orv_add_optional_arg(os, "name", 'n', "name of the volume for which to print quota info", ORV_ARG_STRING, 0,
                         nullptr, nullptr, &o->name, 0, 0);
    orv_add_optional_arg(os, "gco_id", 'I', "GCO ID of volume for which to print quota info", ORV_ARG_STOR_ID, 0,
                         nullptr, nullptr, &o->gco, 0, 0);
    orv_add_optional_arg(os, "opstats", 'o', "Print quota related opstats", ORV_ARG_NONE, 0, nullptr, nullptr,
                         &o->opstats, 0, 0);
}

struct flag_text {
    orv_uint32_t bit;
    const char *text;
};

/* "<heading>" then " none", or each set bit's text in table order. */
void print_flags(const char *heading, orv_uint32_t flags, const flag_text *table, size_t n)
{
    orv_printf("%s", heading);
    if (flags == 0)
        orv_printf(" none");
    for (size_t i = 0; i < n; i++)
        if ((flags & table[i].bit) != 0)
            orv_printf("%s", table[i].text);
    orv_printf("\n");
}

void print_record(const orv_stor_obj_id_t *gco, const orv_sm_gco_quota_dump_res_t *r)
{
    static const flag_text result_flags[] = {
        {0x1, " incomplete-cap-used"},   {0x2, " missing-cap-used"},       {0x4, " missing-escrow"},
        {0x8, " missing-base-cap-used"}, {0x10, " missing-current-escrow"}, {0x20, " missing-max-escrow"},
    };
    static const flag_text quota_flags[] = {
        {0x1, " cap-used-valid"}, {0x2, " soft-warning-sent"}, {0x4, " hard-warning-sent"}};
    orv_printf("GCO Quota Information for ~I (volume ~u):\n", gco, r->volume);
    print_flags("result flags:", r->result_flags, result_flags, sizeof(result_flags) / sizeof(result_flags[0]));
    print_flags("quota_flags:", r->quota_flags, quota_flags, sizeof(quota_flags) / sizeof(quota_flags[0]));
    orv_printf("  measured cap used: ~15lu\n", r->measured_cap_used);
    orv_printf("  computed cap used: ~15lu\n", r->computed_cap_used);
    orv_printf("total base cap used: ~15lu\n", r->total_base_cap_used);
    orv_printf("       total escrow: ~15lu\n", r->total_escrow);
    orv_printf(" GCO current escrow: ~15lu (precomputed)\n", r->gco_current_escrow);
    orv_printf("     GCO max escrow: ~15lu (precomputed)\n", r->gco_max_escrow);
    orv_printf("        delta (m-c): ~15ld\n", (orv_int64_t)(r->measured_cap_used - r->computed_cap_used));
    orv_printf("         hard quota: ~15lu\n", r->hard_quota);
    orv_printf("         soft quota: ~15lu\n", r->soft_quota);
}

/* The storage manager's release statistics, twelve counters of them. */
orv_status_t print_opstats(orv_mgr_id_t sm, orv_debug_data_a *data)
{
    orv_debug_target_t t;
    memset(&t, 0, sizeof(t));
    t.type = ORV_DEBUG_TARGET_MGR_ID;
    t.u.mgr_id = sm;
    orv_status_t st = orv_debug_data_remote_read(nullptr, &t, 0, "orv_smm_misc_release_stats", data);
    if (st != ORV_OK) {
        orv_printf("%s: orv_debug_data_remote_read failed: ~E\n", orv_progname, st);
        return st;
    }
    /* A shorter dataset would be read past its end. */
    if (data->data == nullptr || data->size < RELEASE_STATS_WIRE) {
        orv_printf("%s: opstat data too short (~u bytes)\n", orv_progname, data->data == nullptr ? 0 : data->size);
        return DATA_TOO_SHORT;
    }
    const size_t size = data->size > sizeof(orv_smm_misc_release_stats_t) ? data->size
                                                                          : sizeof(orv_smm_misc_release_stats_t);
    auto *s = (orv_smm_misc_release_stats_t *)orv_malloc_zero(size, ORV_MEM_POOL_ID__ORV_MAIN);
    if (s == nullptr) {
        orv_printf("%s: failed to malloc ~u bytes for opstat data\n", orv_progname, (orv_uint32_t)size);
        return ORV_E_NOMEM;
    }
    orv_smm_misc_release_stats_t_unmarshall(data->data, s);
    orv_printf("\nOpstats:\n");
    const struct {
        const char *name;
        orv_uint64_t value;
    } lines[] = {
        {"gco_quota_update_capacity_underflow", s->gco_quota_update_capacity_underflow},
        {"gco_quota_update_capacity_overflow", s->gco_quota_update_capacity_overflow},
        {"gco_cache_refresh", s->gco_cache_refresh},
        {"obj_cache_store_two_phase", s->obj_cache_store_two_phase},
        {"obj_cache_store__create__cap_used_guess_high", s->obj_cache_store__create__cap_used_guess_high},
        {"obj_cache_store__create__cap_used_guess_low", s->obj_cache_store__create__cap_used_guess_low},
        {"obj_cache_store__grow__cap_used_guess_high", s->obj_cache_store__grow__cap_used_guess_high},
        {"obj_cache_store__grow__cap_used_guess_low", s->obj_cache_store__grow__cap_used_guess_low},
        {"obj_cache_store__setattr__cap_used_guess_high", s->obj_cache_store__setattr__cap_used_guess_high},
        {"obj_cache_store__setattr__cap_used_guess_low", s->obj_cache_store__setattr__cap_used_guess_low},
        {"obj_cache_store__write_atomic__cap_used_guess_high",
         s->obj_cache_store__write_atomic__cap_used_guess_high},
        {"obj_cache_store__write_atomic__cap_used_guess_low", s->obj_cache_store__write_atomic__cap_used_guess_low},
    };
    for (const auto &l : lines)
        orv_printf("%s: ~lu\n", l.name, l.value);
    orv_free(s, size, ORV_MEM_POOL_ID__ORV_MAIN);
    return ORV_OK;
}

} // namespace

int orv_sm_gco_quota_dump_main(int argc, char **argv)
{
    static quota_opts o;
    static orv_sm_tool_t tool;
    static orv_volume_info_t vol;
    static orv_debug_data_a data;
    orv_optset_t os;
    orv_optset_init(&os, argc, argv);
    add_options(&os, &o);
    orv_parse_args(&os, nullptr, nullptr, argc, argv);

    memset(&tool, 0, sizeof(tool));
    tool.bringup = orv_sm_tool_bringup_find("orv_sm_gco_quota_dump");
    if (orv_sm_tool_common_init(&tool) != ORV_OK)
        orv_sm_tool_exit(&tool, 1);
    const bool have_gco = o.gco.dev_id != 0 || o.gco.obj_id != 0 || o.gco.grp_id != 0;
    if (o.name == nullptr && !have_gco) {
        orv_printf("%s: must specify either -n volname or -I gco_id\n", orv_progname);
        orv_sm_tool_exit(&tool, 1);
    }
    orv_status_t st = orv_sm_tool_shutdown_list(&tool);
    if (st == ORV_OK)
        st = orv_sm_tool_binary_type(&tool, ORV_SEC_BINARY_MANAGER);
    if (st == ORV_OK)
        st = orv_sm_tool_layer(&tool, ORV_SM_TOOL_LAYER_SM_CLIENT, ORV_FALSE);
    if (st == ORV_OK)
        st = orv_sm_tool_layer(&tool, ORV_SM_TOOL_LAYER_DEBUG, ORV_FALSE);
    if (st == ORV_OK)
        st = orv_sm_tool_creds(&tool, ORV_MGR_TYPE_PM);
    if (st == ORV_OK && o.name != nullptr) {
        if ((st = orv_rm_client_init()) != ORV_OK)
            orv_printf("%s: couldn't init rm_client: ~E\n", orv_progname, st);
        else if ((st = orv_shutdown_proc(tool.sl, nullptr, orv_rm_client_shutdown_auto, nullptr)) != ORV_OK)
            orv_printf("%s: couldn't auto-shutdown rm_client: ~E\n", orv_progname, st);
        else if ((st = orv_rm_util_volume_get_by_name(o.name, 0, &vol)) != ORV_OK)
            orv_printf("%s: couldn't look up volume %s: ~E\n", orv_progname, o.name, st);
        if (st == ORV_OK) {
            /* The volume's root decides where; the given object number stays. */
            o.gco.dev_id = vol.root_obj_id.dev_id;
            o.gco.grp_id = vol.root_obj_id.grp_id;
        }
    }
    if (st == ORV_OK) {
        orv_sm_gco_quota_dump_args_t a;
        orv_sm_gco_quota_dump_res_t r;
        memset(&a, 0, sizeof(a));
        memset(&r, 0, sizeof(r));
        a.target_mgr = o.gco.dev_id;
        a.gco_group = o.gco.grp_id;
        st = _orv_sm_gco_quota_dump(ORV_FILE_LINE, 0, 0, 0, nullptr, tool.creds, tool.sec_flags, nullptr, &a, nullptr,
                                    nullptr, nullptr, &r);
        if (st == ORV_OK)
            st = r.status;
        if (st != ORV_OK) {
            orv_printf("%s: orv_sm_gco_quota_dump of ~I failed: ~E\n", orv_progname, &o.gco, st);
        } else {
            print_record(&o.gco, &r);
            if (o.opstats != 0)
                st = print_opstats(o.gco.dev_id, &data);
        }
    }
    orv_debug_data_a_free(&data);
    orv_volume_info_t_free(&vol);
    orv_sm_tool_exit(&tool, st);
}
