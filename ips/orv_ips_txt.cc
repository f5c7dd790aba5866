/*
 * Login and text parameters: parsing, serialising, merging, the key
 * registry and its handlers.
 */
#include "ips/orv_ips_txt.h"

#include "common/orv_mem.h"
#include "common/orv_string.h"

void orv_ips_txt_param_destroy(orv_ips_txt_param_t *param)
{
    if (param->value != nullptr) {
        if (param->type == ORV_IPS_TXT_TYPE_STRING)
            for (orv_uint32_t i = 0; i < param->num_values; i++)
                if (param->value[i].itv_string != nullptr)
                    orv_strfree(param->value[i].itv_string);
        orv_free(param->value, param->num_values * sizeof(orv_ips_txt_value_t), ORV_MEM_POOL_ID__ORV_MAIN);
    }
    if (param->property != nullptr)
        orv_strfree(param->property);
    param->value = nullptr;
    param->property = nullptr;
    param->num_values = param->cursor = 0;
}

void orv_ips_txt_param_holder_destroy(orv_ips_txt_param_holder_t *holder)
{
    if (holder->params == nullptr)
        return;
    for (orv_uint32_t i = 0; i < holder->num_param; i++)
        orv_ips_txt_param_destroy(&holder->params[i]);
    orv_free(holder->params, holder->num_param * sizeof(orv_ips_txt_param_t), ORV_MEM_POOL_ID__ORV_MAIN);
    holder->params = nullptr;
    holder->num_param = 0;
}
