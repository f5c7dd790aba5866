/* orv_sm_userquota_util: one identity's user-quota entry of a group on
 * the storage manager serving the group's device: sets the given values
 * (userquota_set), asks for a refresh or flush (the admin request of kind
 * 20, always sent), then reads the entry back and prints it. */
#include <string.h>

#include "common/orv_getopt.h"
#include "common/orv_log.h"
#include "common/orv_userquota.h"
#include "storage/sm/client/user/orv_sm_client_calls_user_all.h"
#include "utils/sm/orv_sm_tool.h"
#include "utils/sm/orv_sm_tools.h"

namespace {

constexpr orv_uint32_t ADMIN_USERQUOTA_REFRESH = 20;
constexpr orv_uint64_t UNLIMITED = 0x7fffffffffffffffull;

struct userquota_opts {
    orv_stor_obj_id_t gco = {};
    orv_identity_t ident = {};
    orv_uint64_t values[6] = {};
    int flush = 0, refresh = 0, limits_refresh = 0;
    int violation[4] = {};
};

/* The value options in the order they are tested, with their update bits. */
const struct {
    const char *name;
    const char *descrip;
    orv_uint32_t bit;
} value_options[6] = {
    {"soft-bytes", "Set the soft byte quota limit", 0x1},
    {"hard-bytes", "Set the hard byte quota limit", 0x2},
    {"soft-files", "Set the soft file quota limit", 0x4},
    {"hard-files", "Set the hard file quota limit", 0x8},
    {"num-files", "Set the number of files owned by the user", 0x10000000},
    {"num-bytes", "Set the number of bytes consumed by the user", 0x20000000},
};

void add_options(orv_optset_t *os, userquota_opts *o)
{
    orv_add_mandatory_arg(os, "group-id", "GCO ID for group", ORV_ARG_STOR_ID, &o->gco);
    orv_add_mandatory_arg(os, "identity", "Identity of the entry to operate on", ORV_ARG_IDENTITY, &o->ident);
    for (int i = 0; i < 6; i++)
        orv_add_optional_arg(os, value_options[i].name, 0, value_options[i].descrip, ORV_ARG_UINT64, 0, nullptr,
                             nullptr, &o->values[i], 0, 0);
    orv_add_optional_arg(os, "flush", 'f', "Flush the entries specified to the database", ORV_ARG_NONE, 0, nullptr,
                         nullptr, &o->flush, 0, 0);
    orv_add_optional_arg(os, "refresh", 'r', "Refresh entries for specified groups from scratch", ORV_ARG_NONE, 0,
                         nullptr, nullptr, &o->refresh, 0, 0);
    orv_add_optional_arg(os, "limits_refresh", 'l', "Force refresh of limits from RM", ORV_ARG_NONE, 0, nullptr,
                         nullptr, &o->limits_refresh, 0, 0);
    orv_add_optional_arg(os, "get_soft_bytes_violation", 'a', "Return entries that violate soft byte quota limit only",
                         ORV_ARG_NONE, 0, nullptr, nullptr, &o->violation[0], 0, 0);
    orv_add_optional_arg(os, "get_hard_bytes_violation", 'b', "Return entries that violate hard byte quota limit",
                         ORV_ARG_NONE, 0, nullptr, nullptr, &o->violation[1], 0, 0);
    orv_add_optional_arg(os, "get_soft_files_violation", 'c', "Return entries that violate soft file quota limit only",
                         ORV_ARG_NONE, 0, nullptr, nullptr, &o->violation[2], 0, 0);
    orv_add_optional_arg(os, "get_hard_files_violation", 'd', "Return entries that violate hard file quota limit",
                         ORV_ARG_NONE, 0, nullptr, nullptr, &o->violation[3], 0, 0);
}

orv_uint64_t serial64(const orv_rm_db_serial_t &s) { return ((orv_uint64_t)s.hi << 32) | s.lo; }

/* A byte limit or count: the value, in hexadecimal, in KiB, MiB and GiB. */
void print_bytes(const char *label, orv_uint64_t v, const char *tail)
{
    orv_printf("%s~lu (0x~lx, ~lu KiB, ~lu MiB, ~lu GiB)%s", label, v, v, v >> 10, v >> 20, v >> 30, tail);
}

void print_entry(const orv_sm_userquota_info_t *e, orv_uint32_t i)
{
    const orv_uint16_t f = e->flags;
    auto unl = [](orv_uint64_t v) { return v == UNLIMITED ? "(unlimited)" : ""; };
    auto inh = [f](orv_uint16_t bit) { return (f & bit) != 0 ? "(inherit)" : ""; };
    orv_printf("Group: 0x~x\n", e->key.grp_id);
    orv_printf("User: ~i\n", &e->key.ident);
    const orv_userquota_limits_t &l = e->limits;
    print_bytes(" Soft byte limit: ", l.soft_quota_bytes, "");
    orv_printf(" %s %s\n", unl(l.soft_quota_bytes), inh(0x1000));
    print_bytes(" Hard byte limit: ", l.hard_quota_bytes, "");
    orv_printf(" %s %s\n", unl(l.hard_quota_bytes), inh(0x2000));
    orv_printf(" Soft file limit: ~lu (0x~lx) %s %s\n", l.soft_quota_files, l.soft_quota_files,
               unl(l.soft_quota_files), inh(0x4000));
    orv_printf(" Hard file limit: ~lu (0x~lx) %s %s\n", l.hard_quota_files, l.hard_quota_files,
               unl(l.hard_quota_files), inh(0x8000));
    orv_printf(" Files consumed: ~lu (0x~lx)\n", e->num_files, e->num_files);
    print_bytes(" Bytes consumed: ", e->cap_used, "\n");
    orv_printf(" File escrow: ~lu (0x~lx)\n", e->files_escrow, e->files_escrow);
    print_bytes(" Byte escrow: ", e->cap_escrow, "\n");
    orv_printf(" Flags: 0x~x\n", (orv_uint32_t)f);
    orv_printf(" DB Serial: ~lu\n", serial64(e->mod_db_serial));
    orv_printf(" Index: ~u\n", i);
    orv_printf(" Equiv index: ~u\n\n", e->equiv_idx);
}

} // namespace

int orv_sm_userquota_util_main(int argc, char **argv)
{
    static userquota_opts o;
    static orv_sm_tool_t tool;
    orv_optset_t os;
    orv_optset_init(&os, argc, argv);
    add_options(&os, &o);
    orv_parse_args(&os, nullptr, nullptr, argc, argv);

    memset(&tool, 0, sizeof(tool));
    tool.bringup = orv_sm_tool_bringup_find("orv_sm_userquota_util");
    orv_status_t st = orv_sm_tool_binary_type(&tool, ORV_SEC_BINARY_MANAGER);
    if (st == ORV_OK)
        st = orv_sm_tool_common_init(&tool);
    if (st == ORV_OK)
        st = orv_sm_tool_layer(&tool, ORV_SM_TOOL_LAYER_SM_CLIENT, ORV_TRUE);
    if (st == ORV_OK)
        st = orv_sm_tool_creds(&tool, ORV_MGR_TYPE_FM);
    if (st != ORV_OK)
        orv_sm_tool_exit(&tool, st);
    if (o.flush != 0 && o.refresh != 0) {
        orv_printf("%s: Only one of flush or refresh may be set\n", orv_progname);
        orv_sm_tool_exit(&tool, 1);
    }

    /* Set: one entry with the values given. */
    orv_sm_userquota_set_one_t one;
    memset(&one, 0, sizeof(one));
    one.set_one.key.grp_id = o.gco.grp_id;
    one.set_one.key.ident = o.ident;
    orv_uint64_t *fields[6] = {&one.set_one.limits.soft_quota_bytes, &one.set_one.limits.hard_quota_bytes,
                               &one.set_one.limits.soft_quota_files, &one.set_one.limits.hard_quota_files,
                               &one.num_files, &one.cap_used};
    for (int i = 0; i < 6; i++) {
        orv_bool_t set = ORV_FALSE;
        st = orv_option_is_set(&os, value_options[i].name, &set);
        if (st != ORV_OK && st != ORV_E_NOT_FOUND) {
            orv_printf("Error determining if %s is set: ~E\n", value_options[i].name, st);
            orv_sm_tool_exit(&tool, 1);
        }
        if (st == ORV_OK && set) {
            one.set_one.update |= value_options[i].bit;
            *fields[i] = o.values[i];
        }
    }
    if (one.set_one.update != 0) {
        orv_sm_userquota_set_args_t a;
        orv_sm_userquota_set_res_t r;
        memset(&a, 0, sizeof(a));
        memset(&r, 0, sizeof(r));
        a.target_mgr = o.gco.dev_id;
        a.updates = {1, &one};
        st = _orv_sm_userquota_set(ORV_FILE_LINE, 0, 0, 0, nullptr, tool.creds, tool.sec_flags, nullptr, &a, nullptr,
                                   nullptr, nullptr, &r);
        if (st == ORV_OK)
            st = r.status;
        if (st != ORV_OK)
            orv_printf("%s: userquota_set returned unsuccessfully with ~E\n", orv_progname, st);
    }
    /* A failed set fails the run, after the refresh and the read. */
    const orv_status_t set_status = st;

    orv_sm_admin_args_t aa;
    orv_sm_admin_res_t ar;
    memset(&aa, 0, sizeof(aa));
    memset(&ar, 0, sizeof(ar));
    aa.target_mgr = o.gco.dev_id;
    aa.cmd.type = ADMIN_USERQUOTA_REFRESH;
    orv_sm_admin_userquota_refresh_args_t *ra = &aa.cmd.u.userquota_refresh.args;
    ra->value32 = o.gco.grp_id;
    ra->identity = o.ident;
    ra->value8_1 = o.refresh != 0;
    ra->value8_2 = o.flush != 0;
    ra->value8_3 = o.limits_refresh != 0;
    st = _orv_sm_admin(ORV_FILE_LINE, 0, 0, 0, nullptr, tool.creds, tool.sec_flags, nullptr, &aa, nullptr, nullptr,
                       nullptr, &ar);
    if (st == ORV_OK)
        st = ar.status;
    orv_sm_admin_res_free(&ar);
    if (st != ORV_OK) {
        orv_printf("%s: orv_sm_debug failed: ~E\n", orv_progname, st);
        orv_sm_tool_exit(&tool, 1);
    }

    orv_userquota_key_t key;
    memset(&key, 0, sizeof(key));
    key.grp_id = o.gco.grp_id;
    key.ident = o.ident;
    orv_sm_userquota_get_args_t ga;
    orv_sm_userquota_get_res_t gr;
    memset(&ga, 0, sizeof(ga));
    memset(&gr, 0, sizeof(gr));
    ga.target_mgr = o.gco.dev_id;
    ga.keys = {1, &key};
    static const orv_uint16_t filter_bits[4] = {0x100, 0x200, 0x400, 0x800};
    for (int i = 0; i < 4; i++)
        if (o.violation[i] != 0)
            ga.options |= filter_bits[i];
    st = _orv_sm_userquota_get(ORV_FILE_LINE, 0, 0, 0, nullptr, tool.creds, tool.sec_flags, nullptr, &ga, nullptr,
                               nullptr, nullptr, &gr);
    if (st == ORV_OK)
        st = gr.status;
    if (st != ORV_OK) {
        orv_printf("%s: userquota_get returned unsuccessfully with ~E\n", orv_progname, st);
        orv_sm_userquota_get_res_free(&gr);
        orv_sm_tool_exit(&tool, 1);
    }
    orv_printf("Synced to DB serial: ~lu\n", serial64(gr.synced_db_serial));
    orv_printf("Enforcement state: %s\n\n", orv_userquota_state_to_string(gr.enforcement_state));
    orv_printf("Refresh group: 0x~x\n", gr.refresh_group);
    orv_printf("Refresh position: 0x~lx\n", gr.refresh_position);
    for (orv_uint32_t i = 0; gr.infos.data != nullptr && i < gr.infos.size; i++)
        print_entry(&gr.infos.data[i], i);
    orv_sm_userquota_get_res_free(&gr);
    orv_sm_tool_exit(&tool, set_status);
}
