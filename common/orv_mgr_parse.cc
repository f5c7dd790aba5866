/*
 * Manager kinds, unit states, controller kinds and manager ids as text.
 * The kind table is indexed by kind; a kind may have several parse names
 * and no display name of its own (then it prints "unknown manager type").
 */
#include "common/orv_mgr_parse.h"

#include <string.h>
#include <strings.h>

#include "common/orv_convert.h"
#include "common/orv_error.h"
#include "common/orv_text_out.h"

namespace {

const char orv_mgr_unknown_type[] = "unknown manager type";

struct orv_mgr_type_names_t {
    const char *display;   /* null: no name of its own */
    const char *parse[3];  /* names the parse accepts, ignoring case */
};

constexpr orv_mgr_type_names_t orv_mgr_type_names[] = {
    /* 0 */ {nullptr, {"none"}},
    /* 1 */ {"RM", {"rm"}},
    /* 2 */ {"SM", {"sm"}},
    /* 3 */ {"RECON_WORKER", {"recon_worker"}},
    /* 4 */ {"FM", {"fm"}},
    /* 5 */ {"PM", {"pm"}},
    /* 6 */ {"OBSD", {"obsd"}},
    /* 7 */ {"CLIENT", {"client"}},
    /* 8 */ {"GTWY", {"gateway", "gtwy"}},
    /* 9 */ {"MAP_HINT_18", {}},
    /* 10 */ {"MCONSOLE", {"mconsole"}},
    /* 11 */ {"MCTRL", {"mctrl", "mc"}},
    /* 12 */ {"FSRC", {}},
    /* 13 */ {"HAGENT", {"hagent"}},
    /* 14 */ {"orvDHCP", {"orvdhcp", "dhcp"}},
    /* 15 */ {"orvNTP", {"ntp", "ntpctl"}},
    /* 16 */ {"NFS", {"nfs"}},
    /* 17 */ {"CIFS", {"cifs"}},
    /* 18 */ {"NIS", {"nis"}},
    /* 19 */ {"ANY", {"any"}},
    /* 20 */ {"BLADE", {"mgr_blade"}},
    /* 21 */ {"TELNET", {"telnet"}},
    /* 22 */ {"orvDNS", {"dns", "orvdns"}},
    /* 23 */ {"MAGENT", {"magent"}},
    /* 24 */ {nullptr, {"maclient"}},
    /* 25 */ {"LM", {"lm"}},
    /* 26 */ {"CIFSM", {"cifsm"}},
    /* 27 */ {"LOG_GROUP", {"log_group"}},
    /* 28 */ {"COMP_INDEX", {"comp_index"}},
    /* 29 */ {nullptr, {}},
    /* 30 */ {"GW_IP", {"gw_ip"}},
    /* 31 */ {"NFSv4", {"nfsv4"}},
};

constexpr const char *orv_mgr_unit_state_names[] = {
    "BOGUS", "CREATE", "RUN", "STOP", "DESTROY", "CREATE_FAIL", "PLACEHOLDER", "FREE",
};

} // namespace

const orv_convert_flags_16_t orv_mgr_controller_type_conv_table[] = {
    {ORV_MGR_CONTROLLER_TYPE_NONE, "none"},
    {ORV_MGR_CONTROLLER_TYPE_ORV_MGR, "orv_mgr"},
    {ORV_MGR_CONTROLLER_TYPE_MCONSOLE, "mconsole"},
    {ORV_MGR_CONTROLLER_TYPE_DHCP, "dhcp"},
    {ORV_MGR_CONTROLLER_TYPE_KERBEROS, "kerberos"},
    {ORV_MGR_CONTROLLER_TYPE_HAGENT, "hagent"},
    {ORV_MGR_CONTROLLER_TYPE_TEST, "test"},
    {ORV_MGR_CONTROLLER_TYPE_MCPROXY_MGR, "mcproxy_mgr"},
    {ORV_MGR_CONTROLLER_TYPE_NTP, "ntp"},
    {ORV_MGR_CONTROLLER_TYPE_MCPROXY_OSD, "mcproxy_osd"},
    {ORV_MGR_CONTROLLER_TYPE_RM, "rm"},
    {ORV_MGR_CONTROLLER_TYPE_DNS, "dns"},
    {ORV_MGR_CONTROLLER_TYPE_TEST_BOGUS, "test_bogus"},
    {0, nullptr},
};

namespace {

} // namespace

void orv_mgr_type_to_string(orv_mgr_type_t type, const char **name_out)
{
    const char *name = type < ORV_ARRAY_COUNT(orv_mgr_type_names) ? orv_mgr_type_names[type].display : nullptr;
    *name_out = name != nullptr ? name : orv_mgr_unknown_type;
}

orv_status_t orv_mgr_type_string_parse(const char *text, orv_mgr_type_t *type_out)
{
    *type_out = 0;
    for (size_t t = 0; t < ORV_ARRAY_COUNT(orv_mgr_type_names); t++)
        for (const char *name : orv_mgr_type_names[t].parse)
            if (name != nullptr && strcasecmp(text, name) == 0) {
                *type_out = (orv_mgr_type_t)t;
                return ORV_OK;
            }
    return ORV_E_BAD_MGR_TYPE;
}

const char *orv_mgr_unit_state_to_string(orv_mgr_unit_state_t state)
{
    return state < ORV_ARRAY_COUNT(orv_mgr_unit_state_names) ? orv_mgr_unit_state_names[state] : "?";
}

const char *orv_mgr_controller_type_to_string(orv_mgr_controller_type_t type)
{
    return orv_convert_to_string_16(type, orv_mgr_controller_type_conv_table);
}

orv_status_t orv_mgr_controller_type_string_to_type(const char *text, orv_mgr_controller_type_t *type_out)
{
    orv_mgr_controller_type_t type = 0;
    orv_status_t st = orv_convert_to_type_nocase_16(text, orv_mgr_controller_type_conv_table, &type);
    if (type_out != nullptr)
        *type_out = type;
    return st;
}

orv_status_t orv_mgr_id_to_string(orv_mgr_id_t id, char *buf, int size)
{
    if (size <= 0)
        return ORV_E_BUF_TOO_SMALL;
    orv_text_out_t out(buf, (size_t)size);
    out.put("0x");
    out.put_num(id, 16, 16);
    if (out.cut)
        return out.status();
    /* The kind only when all of it fits: a cut name would read as another.
     * The null id's "ID_NULL" is its kind like any other. */
    const char *name;
    if (id == 0)
        name = "ID_NULL";
    else
        orv_mgr_type_to_string(orv_mgr_id_type(id), &name);
    if (out.room(strlen(name) + 2)) {
        out.put_char('(');
        out.put(name);
        out.put_char(')');
    }
    return ORV_OK;
}

orv_status_t orv_mgr_id_string_parse(const char *text, int max_chars, orv_mgr_id_t *id_out,
                                     orv_uint32_t *consumed_out)
{
    *id_out = 0;
    if (max_chars < -1)
        return ORV_E_PARSE;
    if (max_chars == 0 || max_chars == 1)
        return ORV_E_BAD_MGR_ID;
    size_t limit = max_chars == -1 ? (size_t)-1 : (size_t)max_chars;
    /* At i: within the limit and not at the terminator. */
    auto at = [&](size_t i) { return i < limit && text[i] != '\0'; };
    if (text[0] != '0' || text[1] != 'x' || !at(2))
        return ORV_E_BAD_MGR_ID;
    size_t i = 2, ndigits = 0;
    orv_mgr_id_t value = 0;
    for (; at(i) && orv_text_hex_value(text[i]) >= 0; i++) {
        if (++ndigits > 16)
            return ORV_E_BAD_MGR_ID;
        value = (value << 4) | (orv_mgr_id_t)orv_text_hex_value(text[i]);
    }
    if (at(i) && text[i] == '(') {
        for (i++;; i++) {
            if (!at(i) || text[i] == '(')
                return ORV_E_BAD_MGR_ID;
            if (text[i] == ')')
                break;
        }
        i++;
    }
    if (ndigits == 0 || value == 0)
        return ORV_E_BAD_MGR_ID;
    *id_out = value;
    if (consumed_out != nullptr)
        *consumed_out = (orv_uint32_t)i;
    return ORV_OK;
}

orv_status_t orv_mgr_id_arr_to_string(const orv_mgr_id_t *ids, orv_uint32_t count, char delimiter, char *buf,
                                      int size)
{
    if (size <= 0)
        return ORV_E_BUF_TOO_SMALL;
    buf[0] = '\0';
    size_t len = 0;
    for (orv_uint32_t i = 0; i < count; i++) {
        if (i != 0) {
            if (len + 2 > (size_t)size)
                return ORV_E_BUF_TOO_SMALL;
            buf[len++] = delimiter;
            buf[len] = '\0';
        }
        orv_status_t st = orv_mgr_id_to_string(ids[i], buf + len, size - (int)len);
        if (st != ORV_OK) {
            /* Keep only the ids that fit whole, without a dangling delimiter. */
            buf[i != 0 ? len - 1 : 0] = '\0';
            return st;
        }
        len += strlen(buf + len);
    }
    return ORV_OK;
}
