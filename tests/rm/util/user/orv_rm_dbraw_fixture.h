/*
 * The realm-manager database tests' fixture: the runtime and the raw
 * database module started as a tool starts them, a shutdown list per
 * test, and a small consistent realm written through the stores: two
 * bricksets of bricks, managers, volumes with their paths, a snapshot,
 * object groups, zombies, clients with addresses and mounts, user
 * quotas, datacc entries and the hoc records (version 5460 and a serial
 * set every record's serial stays within).
 */
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "common/orv_shutdown.h"
#include "rm/util/user/orv_rm_dbraw_int.h"
#include "tests/support/orv_test_tmpdir.h"

/* What the fixture realm holds. */
namespace orv_rm_dbraw_realm {
inline constexpr orv_uint32_t bricks = 5;      /* brick_key(1).. ; 1-3 in brickset 1, 4-5 in 2 */
inline constexpr orv_uint32_t bricksets = 2;   /* ids 1 and 2 */
inline constexpr orv_uint32_t vsms = 4;     /* 1, 2: file managers; 4: storage manager */
inline constexpr orv_uint32_t volumes = 2;     /* ids 1 and 2, with volpaths */
inline constexpr orv_uint32_t ogroups = 2;     /* 0x101, 0x102: one per volume */
inline constexpr orv_uint32_t zombies = 2;     /* of volume 1 */
inline constexpr orv_uint32_t clients = 2;     /* with one address and one mount each */
inline constexpr orv_uint32_t hoc_records = 5;
inline constexpr orv_uint32_t config_records = 2;
inline constexpr orv_uint32_t blob_records = 1;
inline constexpr orv_uint32_t userquotas = 2;
inline constexpr orv_uint32_t dataccs = 2;
inline constexpr orv_uint32_t db_version = 5460;
/* Records per database, in id order. */
extern const orv_uint32_t counts[ORV_RM_DB_ID_COUNT];
/* A 32-byte text key. */
void key32(const char *name, orv_uint8_t out[32]);
/* The key of brick n: "BRICK-" and n in 14 digits. */
void brick_key(orv_uint32_t n, orv_uint8_t out[32]);
/* The realm written into a fresh environment in dir (created), all
 * closed again when it returns. */
orv_status_t build(const char *dir);
} // namespace orv_rm_dbraw_realm

class orv_rm_dbraw_test : public ::testing::Test {
protected:
    orv_test_tmpdir tmp;
    orv_shutdown_list_t *sl = nullptr;

    void SetUp() override;
    void TearDown() override;
    /* Runs the list (closing everything made on it) and starts a new one. */
    void release();
    /* A new directory under the test's own. */
    std::string subdir(const std::string &name);
    /* The fixture realm built in a new directory and opened, its set
     * loaded; dir (optional) receives the directory. */
    orv_rm_dbraw_set_t *open_realm(const std::string &name, DB_ENV **env, orv_rm_db_handles_t **handles,
                                   std::string *dir = nullptr);
    /* An empty environment in a new directory: every database created. */
    std::string empty_env(const std::string &name, DB_ENV **env, orv_rm_db_handles_t **handles);
};

/* Puts raw bytes in a transaction of its own. */
void orv_rm_dbraw_test_put(DB_ENV *env, DB *db, const void *key, size_t klen, const void *val, size_t vlen);
