/*
 * The ids of the generic cache's well-known caches (100..115) and memory
 * partitions (1000..1011), and their names.
 */
#pragma once

#include "common/orv_convert_flags_32.h"
#include "common/orv_types.h"

/* Both id types are the same integer type, so the compiler accepts a cache id where a partition id
   belongs. The two ranges do not overlap, so the range checks in orv_gen_cache_create still reject
   swapped arguments. */
typedef orv_uint32_t orv_gen_cache_id_t;
typedef orv_uint32_t orv_gen_cache_partition_id_t;

enum : orv_gen_cache_id_t {
    ORV_GEN_CACHE_ID_FM_OBJECT_ATTRIBUTE = 100,
    ORV_GEN_CACHE_ID_FM_DIR = 101,
    ORV_GEN_CACHE_ID_ID_USER_INFO = 102,
    ORV_GEN_CACHE_ID_SM_OBJECT = 103,
    ORV_GEN_CACHE_ID_FM_OGROUP = 104,
    ORV_GEN_CACHE_ID_FM_UTIL_SNAP_PATH = 105,
    ORV_GEN_CACHE_ID_FM_UTIL_SNAP_OGROUP = 106,
    ORV_GEN_CACHE_ID_FS_CLIENT_SNAPINFO = 107,
    ORV_GEN_CACHE_ID_FS_CLIENT_SNAPMAP = 108,
    ORV_GEN_CACHE_ID_FS_CLIENT_STATFS = 109,
    ORV_GEN_CACHE_ID_FS_CLIENT_IDENTITY_MAPPING = 110,
    ORV_GEN_CACHE_ID_TEST_A = 111,
    ORV_GEN_CACHE_ID_TEST_B = 112,
    ORV_GEN_CACHE_ID_TEST_C = 113,
    ORV_GEN_CACHE_ID_TEST_D = 114,
    ORV_GEN_CACHE_ID_TEST_E = 115,
    /* FIRST and COUNT are bounds, not further ids: valid ids satisfy 100 <= id < 116. A new id
       must follow 115 without a gap, raise COUNT and get a row in the names table, or create
       refuses it. */
    ORV_GEN_CACHE_ID_FIRST = 100,
    ORV_GEN_CACHE_ID_COUNT = 16,
};

enum : orv_gen_cache_partition_id_t {
    ORV_GEN_CACHE_PARTITION_DEFAULT = 1000,
    ORV_GEN_CACHE_PARTITION_FM_OGROUP = 1001,
    ORV_GEN_CACHE_PARTITION_FM_ATTR = 1002,
    ORV_GEN_CACHE_PARTITION_FM_DIR = 1003,
    ORV_GEN_CACHE_PARTITION_SM_OBJ = 1004,
    ORV_GEN_CACHE_PARTITION_FM_UTIL_SNAP_PATH = 1005,
    ORV_GEN_CACHE_PARTITION_FM_UTIL_SNAP_OGROUP = 1006,
    ORV_GEN_CACHE_PARTITION_OTHER = 1007,
    ORV_GEN_CACHE_PARTITION_TEST_1 = 1008,
    ORV_GEN_CACHE_PARTITION_TEST_2 = 1009,
    ORV_GEN_CACHE_PARTITION_TEST_3 = 1010,
    ORV_GEN_CACHE_PARTITION_TEST_4 = 1011,
    /* The same scheme for partitions: 1011 is the last id accepted, 1012 is refused. */
    ORV_GEN_CACHE_PARTITION_FIRST = 1000,
    ORV_GEN_CACHE_PARTITION_COUNT = 12,
};

/* Declared without a size, so sizeof cannot give the row count here; a loop must stop at the
   closing null name. */
extern const orv_convert_flags_32_t orv_gen_cache_id_names[];
extern const orv_convert_flags_32_t orv_gen_cache_partition_id_names[];

/* The names, or "(invalid)" for an id not in the table. */
const char *orv_gen_cache_id_to_string(orv_gen_cache_id_t cache_id);
const char *orv_gen_cache_partition_id_to_string(orv_gen_cache_partition_id_t partition_id);
/* The cache id of a name: 0, or 8 (id 0); stored when cache_id_p is given. */
orv_status_t orv_gen_cache_id_string_to_type(const char *str, orv_gen_cache_id_t *cache_id_p);
