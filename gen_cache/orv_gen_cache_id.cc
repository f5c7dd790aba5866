/* Names of the generic cache's cache and partition ids. */
#include "gen_cache/orv_gen_cache_id.h"

// Read in both directions, by the id-to-name and the name-to-id function below. The numbers must
// equal the enum values in the header, which nothing checks here, and the {0, nullptr} row must
// stay last: the lookups get no length.
const orv_convert_flags_32_t orv_gen_cache_id_names[] = {
    {100, "FM_object_attribute_cache"},
    {101, "FM_dir_cache"},
    {102, "orv_id_user_info_cache"},
    {103, "SM_object_cache"},
    {104, "FM_ogroup_cache"},
    {105, "FM util snap path cache"},
    {106, "FM util snap ogroup cache"},
    {107, "FS client snapinfo cache"},
    {108, "FS client snapmap cache"},
    {109, "FS client statfs cache"},
    {110, "orv_fs_client_identity_mapping_cache"},
    {111, "test_a"},
    {112, "test_b"},
    {113, "test_c"},
    {114, "test_d"},
    {115, "test_e"},
    {0, nullptr},
};

// Ends with the same {0, nullptr} row as the cache id table; a new partition id needs its row
// above that one.
const orv_convert_flags_32_t orv_gen_cache_partition_id_names[] = {
    {1000, "default"},
    {1001, "fm_ogroup"},
    {1002, "fm_attr"},
    {1003, "fm_dir"},
    {1004, "sm_obj"},
    {1005, "fm_util_snap_path"},
    {1006, "fm_util_snap_ogroup"},
    {1007, "other"},
    {1008, "test_1"},
    {1009, "test_2"},
    {1010, "test_3"},
    {1011, "test_4"},
    {0, nullptr},
};

const char *orv_gen_cache_id_to_string(orv_gen_cache_id_t cache_id)
{
    return orv_convert_to_string_32(cache_id, orv_gen_cache_id_names);
}

const char *orv_gen_cache_partition_id_to_string(orv_gen_cache_partition_id_t partition_id)
{
    return orv_convert_to_string_32(partition_id, orv_gen_cache_partition_id_names);
}

// Searches the table that orv_gen_cache_id_to_string uses, so a known id survives the round trip:
// 101 gives "FM_dir_cache", which gives 101 again.
orv_status_t orv_gen_cache_id_string_to_type(const char *str, orv_gen_cache_id_t *cache_id_p)
{
    orv_uint32_t value;
    orv_status_t status = orv_convert_to_type_32(str, orv_gen_cache_id_names, &value);
    if (cache_id_p != nullptr)
        *cache_id_p = value;
    return status;
}
