/* The names of the 18 realm-manager databases. */
#include "rm/util/user/orv_rm_dbraw.h"

namespace {

struct names_t {
    const char *name;
    const char *db_name;
    const char *file_name;
};

constexpr names_t db_names[ORV_RM_DB_ID_COUNT] = {
    {"hoc", "hocdb", "hocdb.db"},
    {"config", "configdb", "configdb.db"},
    {"brick", "brickdb", "brickdb.db"},
    {"vsm", "vsmdb", "vsmdb.db"},
    {"snap", "snapshotdb", "snapshotdb.db"},
    {"volume", "volumedb", "volumedb.db"},
    {"brickset", "bricksetdb", "bricksetdb.db"},
    {"shelf", "shelfdb", "shelfdb.db"},
    {"ogroup", "ogroupdb", "ogroupdb.db"},
    {"blob", "blobdb", "blobdb.db"},
    {"zombie", "zombiedb", "zombiedb.db"},
    {"volpath", "volpathdb", "volpathdb.db"},
    {"alias", "aliasdb", "aliasdb.db"},
    {"client", "clientdb", "clientdb.db"},
    {"clientaddr", "clientaddrdb", "clientaddrdb.db"},
    {"clistatus", "clistatusdb", "clistatusdb.db"},
    {"userquota", "userquotadb", "userquotadb.db"},
    {"datacc", "dataccdb", "dataccdb.db"},
};

} // namespace

const char *orv_rm_db_id_to_name(orv_uint32_t id)
{
    return id < ORV_RM_DB_ID_COUNT ? db_names[id].name : "unrecognized_db_id";
}

const char *orv_rm_db_id_to_db_name(orv_uint32_t id)
{
    return id < ORV_RM_DB_ID_COUNT ? db_names[id].db_name : "INVALID";
}

const char *orv_rm_db_id_to_file_name(orv_uint32_t id)
{
    return id < ORV_RM_DB_ID_COUNT ? db_names[id].file_name : "unrecognized_db_id";
}
