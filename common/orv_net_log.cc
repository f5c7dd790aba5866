/*
 * Address log lines and printers. The printers are the text functions of
 * orv_net_text behind the formatter's table; they only write the caller's
 * buffer, so they are safe from any thread and in panic mode.
 */
#include "common/orv_net_log.h"

#include <string.h>

#include "common/orv_error.h"
#include "common/orv_log_printers.h"
#include "common/orv_net_text.h"

namespace {

struct orv_net_ifc_name {
    orv_net_ifc_type_t value;
    const char *name;
};

// Searched from the start in both directions, value to name and name to value, so a new interface
// type needs just one more row.
constexpr orv_net_ifc_name orv_net_ifc_type_conv_table[] = {
    {ORV_NET_IFC_TYPE_INVALID, "invalid"},
    {ORV_NET_IFC_TYPE_PRIMARY, "primary"},
    {ORV_NET_IFC_TYPE_SECONDARY, "secondary"},
};

bool orv_net_same_nocase(const char *a, const char *b)
{
    for (;; a++, b++) {
        // Folds ASCII letters by hand, so the result does not depend on the process locale.
        char ca = (*a >= 'A' && *a <= 'Z') ? (char)(*a - 'A' + 'a') : *a;
        char cb = (*b >= 'A' && *b <= 'Z') ? (char)(*b - 'A' + 'a') : *b;
        if (ca != cb)
            return false;
        // Both characters are equal here, so one terminator means both strings ended. "prim"
        // against "primary" has already failed above, terminator against 'a'.
        if (ca == '\0')
            return true;
    }
}

// Adapts the text function to the printer signature. One routine serves both address forms, told
// apart by show_port. Text that does not fit is cut and still reported as ORV_OK.
orv_status_t orv_net_addr_printer(const void *value, char *buf, size_t buf_size, orv_bool_t show_port)
{
    orv_net_addr_to_string((const orv_net_addr_t *)value, buf, (orv_uint32_t)buf_size, show_port);
    return ORV_OK;
}

orv_status_t orv_net_subnet_printer(const void *value, char *buf, size_t buf_size, orv_bool_t)
{
    orv_net_subnet_to_string((const orv_net_subnet_t *)value, buf, buf_size);
    return ORV_OK;
}

} // namespace

const char *orv_net_ifc_type_to_string(orv_net_ifc_type_t type)
{
    for (const auto &e : orv_net_ifc_type_conv_table)
        if (e.value == type)
            return e.name;
    // The parentheses keep an unlisted value apart from the listed type 0, which prints as
    // "invalid".
    return "(invalid)";
}

orv_status_t orv_net_ifc_type_string_to_type(const char *text, orv_net_ifc_type_t *type_out)
{
    // The cleared value 0 is also ORV_NET_IFC_TYPE_INVALID, so only the status separates the name
    // "invalid" from text that matched nothing.
    if (type_out != nullptr)
        *type_out = 0;
    if (text == nullptr)
        return ORV_E_NOT_FOUND;
    for (const auto &e : orv_net_ifc_type_conv_table) {
        if (orv_net_same_nocase(text, e.name)) {
            if (type_out != nullptr)
                *type_out = e.value;
            return ORV_OK;
        }
    }
    return ORV_E_NOT_FOUND;
}

void orv_net_addr_t_log(orv_log_prio_t priority, int flags, const char *prefix, const orv_net_addr_t *addr)
{
    // ~N is resolved through the printer table, so the address text depends on
    // orv_net_log_register_printers having run.
    orv_log(priority, flags, "%s ~N\n", prefix, addr);
}

void orv_net_subnet_t_log(orv_log_prio_t priority, int flags, const char *prefix, const orv_net_subnet_t *subnet)
{
    orv_log(priority, flags, "%s ~n\n", prefix, subnet);
}

void orv_net_addr_config_a_log(orv_log_prio_t priority, int flags, const char *prefix,
                               const orv_net_addr_config_a *configs)
{
    orv_log(priority, flags, "%s aliases\n", prefix);
    // With size 0 only the heading is logged and data is not read.
    for (orv_rpc_arrdim_t i = 0; i < configs->size; i++)
        orv_net_addr_config_t_log(priority, flags, "", &configs->data[i]);
}

void orv_net_log_register_printers(void)
{
    orv_log_printer_register(ORV_LOG_PRINTER_NET_ADDR, &orv_net_addr_printer);
    orv_log_printer_register(ORV_LOG_PRINTER_NET_SUBNET, &orv_net_subnet_printer);
}
