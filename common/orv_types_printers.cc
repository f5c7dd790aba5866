/* Adapters from the printer and scanner tables' forms to the types' text
 * functions. */
#include "common/orv_types_printers.h"

#include <limits.h>
#include <string.h>

#include "common/orv_brick.h"
#include "common/orv_identity.h"
#include "common/orv_log_printers.h"
#include "common/orv_log_scan.h"
#include "common/orv_mgr_parse.h"
#include "common/orv_net_log.h"
#include "common/orv_storage_parse.h"

namespace {

// Gives the id and identity types one uniform callback shape, so that the formatter and the
// scanner can reach them through tables of function pointers. A printer casts the untyped value to
// its type, limits the buffer size to what an int can hold and passes the type's own status back.
// A scanner casts the destination instead, lets the type's parser fill it and reports how many
// bytes of text it used. The registration function at the end ties each adapter to its table slot.
int orv_printer_size(size_t buf_size) { return buf_size > INT_MAX ? INT_MAX : (int)buf_size; }

orv_status_t orv_stor_obj_id_printer(const void *value, char *buf, size_t buf_size, orv_bool_t)
{
    return orv_stor_obj_id_to_string((const orv_stor_obj_id_t *)value, buf, orv_printer_size(buf_size));
}

orv_status_t orv_stor_obj_id_grp_printer(const void *value, char *buf, size_t buf_size, orv_bool_t)
{
    return orv_stor_obj_id_grp_only_to_string((const orv_stor_obj_id_grp_only_t *)value, buf,
                                              orv_printer_size(buf_size));
}

orv_status_t orv_mgr_id_printer(const void *value, char *buf, size_t buf_size, orv_bool_t)
{
    // The text function takes the manager id by value, so the pointer is dereferenced here and
    // must point to a complete id.
    return orv_mgr_id_to_string(*(const orv_mgr_id_t *)value, buf, orv_printer_size(buf_size));
}

orv_status_t orv_identity_printer(const void *value, char *buf, size_t buf_size, orv_bool_t)
{
    return orv_identity_to_string((const orv_identity_t *)value, buf, orv_printer_size(buf_size));
}

orv_status_t orv_zombie_id_printer(const void *value, char *buf, size_t buf_size, orv_bool_t)
{
    return orv_zombie_id_to_string((const orv_zombie_id_t *)value, buf, orv_printer_size(buf_size));
}

orv_status_t orv_stor_obj_id_scanner(const char *str, int str_bytes, void *value, orv_uint32_t *consumed)
{
    orv_stor_obj_id_t *id = (orv_stor_obj_id_t *)value;
    // The parser stores straight into the three fields of the caller's object id.
    return orv_log_scan_stor_obj_id_text(str, str_bytes, &id->dev_id, &id->grp_id, &id->obj_id, consumed);
}

orv_status_t orv_stor_obj_id_grp_scanner(const char *str, int str_bytes, void *value, orv_uint32_t *consumed)
{
    orv_stor_obj_id_grp_only_t *id = (orv_stor_obj_id_grp_only_t *)value;
    // A group address has no object part, so null goes in where the object id's destination would
    // be.
    return orv_log_scan_stor_obj_id_text(str, str_bytes, &id->dev_id, &id->grp_id, nullptr, consumed);
}

orv_status_t orv_mgr_id_scanner(const char *str, int str_bytes, void *value, orv_uint32_t *consumed)
{
    return orv_mgr_id_string_parse(str, str_bytes, (orv_mgr_id_t *)value, consumed);
}

orv_status_t orv_zombie_id_scanner(const char *str, int str_bytes, void *value, orv_uint32_t *consumed)
{
    return orv_zombie_id_string_parse(str, str_bytes, (orv_zombie_id_t *)value, consumed);
}

/* The scanner hands over one terminated, tagged word. */
orv_status_t orv_identity_scanner(const char *str, int str_bytes, void *value, orv_uint32_t *consumed)
{
    orv_status_t st = orv_identity_string_parse(str, (orv_identity_t *)value);
    // This parser reports no length, so the whole word counts as consumed, bounded by str_bytes.
    // After a failure the count is left untouched.
    if (st == ORV_OK)
        *consumed = (orv_uint32_t)strnlen(str, (size_t)str_bytes);
    return st;
}

} // namespace

void orv_types_register_printers(void)
{
    // The table slot is the only link between a conversion and its type, since the adapters cast
    // from void pointers. Pairing a slot with the wrong adapter would still compile and
    // reinterpret memory.
    orv_log_scanner_register(ORV_LOG_SCANNER_STOR_OBJ_ID, &orv_stor_obj_id_scanner);
    orv_log_scanner_register(ORV_LOG_SCANNER_STOR_OBJ_ID_GRP, &orv_stor_obj_id_grp_scanner);
    orv_log_scanner_register(ORV_LOG_SCANNER_MGR_ID, &orv_mgr_id_scanner);
    orv_log_scanner_register(ORV_LOG_SCANNER_ZOMBIE_ID, &orv_zombie_id_scanner);
    orv_log_scanner_register(ORV_LOG_SCANNER_IDENTITY, &orv_identity_scanner);
    orv_log_printer_register(ORV_LOG_PRINTER_STOR_OBJ_ID, &orv_stor_obj_id_printer);
    orv_log_printer_register(ORV_LOG_PRINTER_STOR_OBJ_ID_GRP, &orv_stor_obj_id_grp_printer);
    orv_log_printer_register(ORV_LOG_PRINTER_MGR_ID, &orv_mgr_id_printer);
    orv_log_printer_register(ORV_LOG_PRINTER_IDENTITY, &orv_identity_printer);
    orv_log_printer_register(ORV_LOG_PRINTER_ZOMBIE_ID, &orv_zombie_id_printer);
    orv_net_log_register_printers();
}
