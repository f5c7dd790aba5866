/* Names of the memory sizing profiles. */
#include "mem_sizing/orv_mem_sizing_types.h"

#include "common/orv_convert.h"

// One table drives printing, parsing and checking of profile ids, so a row added here reaches all
// three functions. The last row has no name and closes the table; its value 0 also belongs to
// "invalid".
const orv_convert_flags_32_t orv_mem_sizing_id_conv_table[] = {
    {ORV_MEM_SIZING_ID_INVALID, "invalid"},   {ORV_MEM_SIZING_ID_STANDARD, "standard"},
    {ORV_MEM_SIZING_ID_CUSTOM_1, "CUSTOM_1"}, {ORV_MEM_SIZING_ID_CUSTOM_2, "CUSTOM_2"},
    {ORV_MEM_SIZING_ID_CUSTOM_3, "CUSTOM_3"}, {ORV_MEM_SIZING_ID_CUSTOM_4, "CUSTOM_4"},
    {ORV_MEM_SIZING_ID_CUSTOM_5, "CUSTOM_5"}, {ORV_MEM_SIZING_ID_CURRENT, "current"},
    {0, nullptr},
};

const char *orv_mem_sizing_id_to_string(orv_mem_sizing_id_t id)
{
    return orv_convert_to_string_32(id, orv_mem_sizing_id_conv_table);
}

orv_status_t orv_mem_sizing_id_string_to_sizing(const char *text, orv_mem_sizing_id_t *id_out)
{
    return orv_convert_to_type_nocase_32(text, orv_mem_sizing_id_conv_table, id_out);
}

orv_bool_t orv_mem_sizing_id_t_is_valid(orv_mem_sizing_id_t id)
{
    // The table lists 0, so the lookup alone would accept it: 101 passes both tests, 0 fails the
    // first.
    return id != ORV_MEM_SIZING_ID_INVALID && orv_convert_is_valid_32(id, orv_mem_sizing_id_conv_table);
}
