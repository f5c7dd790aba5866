/* Log locations, configuration-value checks and the u32 order. */
#include "rm/common/orv_rm_type_helpers.h"

#include "common/orv_assert.h"
#include "common/orv_convert.h"

namespace {

constexpr int SLOTS = 3;
constexpr size_t VALUE_SIZE = sizeof(orv_rm_configdb_value_a);

/* The length of the value's text, when it is one: some bytes before the
 * first zero and only zeros after; -1 otherwise. */
int value_text_length(const orv_rm_configdb_value_a value)
{
    size_t n = 0;
    while (n < VALUE_SIZE && value[n] != 0)
        n++;
    if (n == VALUE_SIZE)
        return -1;
    for (size_t i = n; i < VALUE_SIZE; i++)
        if (value[i] != 0)
            return -1;
    return (int)n;
}

} // namespace

void orv_rm_vsm_log_locations_init(orv_rm_vsm_log_locations_t *locs, orv_mgr_id_t mgr_id)
{
    locs->loc[0] = mgr_id;
    locs->loc[1] = locs->loc[2] = 0;
}

orv_bool_t orv_rm_vsm_log_locations_is_set(const orv_rm_vsm_log_locations_t *locs)
{
    for (int i = 0; i < SLOTS; i++)
        if (locs->loc[i] != 0)
            return ORV_TRUE;
    return ORV_FALSE;
}

orv_bool_t orv_rm_vsm_log_locations_contains(const orv_rm_vsm_log_locations_t *locs, orv_mgr_id_t mgr_id)
{
    for (int i = 0; i < SLOTS; i++)
        if (locs->loc[i] == mgr_id)
            return ORV_TRUE;
    return ORV_FALSE;
}

orv_bool_t orv_rm_vsm_log_locations_are_only(const orv_rm_vsm_log_locations_t *locs, orv_mgr_id_t mgr_id)
{
    if (mgr_id == 0)
        return !orv_rm_vsm_log_locations_is_set(locs);
    for (int i = 0; i < SLOTS; i++)
        if (locs->loc[i] != 0 && locs->loc[i] != mgr_id)
            return ORV_FALSE;
    return orv_rm_vsm_log_locations_contains(locs, mgr_id);
}

orv_bool_t orv_rm_vsm_log_locations_are_pair(const orv_rm_vsm_log_locations_t *locs, orv_mgr_id_t a,
                                             orv_mgr_id_t b)
{
    for (int i = 0; i < SLOTS; i++)
        if (locs->loc[i] != 0 && locs->loc[i] != a && locs->loc[i] != b)
            return ORV_FALSE;
    return orv_rm_vsm_log_locations_contains(locs, a) && orv_rm_vsm_log_locations_contains(locs, b);
}

orv_mgr_id_t orv_rm_vsm_log_locations_other_mgr(const orv_rm_vsm_log_locations_t *locs, orv_mgr_id_t mgr_id)
{
    for (int i = 0; i < SLOTS; i++)
        if (locs->loc[i] != mgr_id)
            return locs->loc[i];
    return 0;
}

void orv_rm_vsm_log_locations_remove_mgr(orv_rm_vsm_log_locations_t *locs, orv_mgr_id_t mgr_id)
{
    for (int i = 0; i < SLOTS; i++) {
        if (locs->loc[i] != mgr_id)
            continue;
        for (int j = i; j + 1 < SLOTS; j++)
            locs->loc[j] = locs->loc[j + 1];
        locs->loc[SLOTS - 1] = 0;
        return;
    }
}

void orv_rm_vsm_log_locations_add_mgr(orv_rm_vsm_log_locations_t *locs, orv_mgr_id_t mgr_id, orv_mgr_id_t keep1,
                                      orv_mgr_id_t keep2)
{
    if (orv_rm_vsm_log_locations_contains(locs, mgr_id))
        return;
    for (int i = 0; i < SLOTS; i++)
        if (locs->loc[i] == 0) {
            locs->loc[i] = mgr_id;
            return;
        }
    for (int i = 0; i < SLOTS; i++) {
        orv_mgr_id_t held = locs->loc[i];
        if ((keep1 == 0 || held != keep1) && (keep2 == 0 || held != keep2)) {
            locs->loc[i] = mgr_id;
            return;
        }
    }
    orv_panic("orv_rm_vsm_log_locations_add_mgr could not find slot");
}

void orv_rm_vsm_log_locations_merge(orv_rm_vsm_log_locations_t *locs, const orv_rm_vsm_log_locations_t *other)
{
    for (int i = 0; i < SLOTS; i++)
        orv_rm_vsm_log_locations_add_mgr(locs, other->loc[i], locs->loc[0], locs->loc[1]);
}

orv_bool_t orv_rm_config_value_is_empty(const orv_rm_configdb_value_a value)
{
    for (size_t i = 0; i < VALUE_SIZE; i++)
        if (value[i] != 0)
            return ORV_FALSE;
    return ORV_TRUE;
}

orv_bool_t orv_rm_config_value_is_bool(const orv_rm_configdb_value_a value)
{
    if (orv_rm_config_value_is_empty(value))
        return ORV_TRUE;
    return (value[0] == '0' || value[0] == '1') && value_text_length(value) == 1;
}

orv_bool_t orv_rm_config_value_is_string(const orv_rm_configdb_value_a value)
{
    return value_text_length(value) >= 0;
}

orv_bool_t orv_rm_config_value_is_uint32(const orv_rm_configdb_value_a value)
{
    int n = value_text_length(value);
    if (n <= 0)
        return ORV_FALSE;
    for (int i = 0; i < n; i++)
        if (value[i] < '0' || value[i] > '9')
            return ORV_FALSE;
    orv_uint32_t v = 0;
    return orv_strtouint32((const char *)value, nullptr, 10, n, &v) == ORV_OK;
}

orv_bool_t orv_rm_config_value_is_framesize(const orv_rm_configdb_value_a value)
{
    int n = value_text_length(value);
    orv_uint32_t v = 0;
    if (!orv_rm_config_value_is_uint32(value) || orv_strtouint32((const char *)value, nullptr, 10, n, &v) != ORV_OK)
        return ORV_FALSE;
    return v == 1500 || v == 9000;
}

int orv_rm_uint32_cmp(const void *a, const void *b)
{
    orv_uint32_t x = *(const orv_uint32_t *)a, y = *(const orv_uint32_t *)b;
    return x < y ? -1 : x > y ? 1 : 0;
}
