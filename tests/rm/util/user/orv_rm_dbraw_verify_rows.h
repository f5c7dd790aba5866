/*
 * Tables of one-rule mutations of the consistent fixture realm for the
 * verifier's checks: each row changes the loaded set and lists the
 * messages the whole verification must give, nothing more.
 */
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "rm/util/user/orv_rm_dbraw_verify.h"
#include "tests/rm/util/user/orv_rm_dbraw_fixture.h"

class orv_rm_dbraw_verify_rows : public orv_rm_dbraw_test {
public:
    std::string dir;
    orv_rm_dbraw_set_t *set = nullptr;

    struct row {
        const char *name;
        std::function<void(orv_rm_dbraw_verify_rows &)> mutate;
        /* One per message: its pieces in order, '*' between them. */
        std::vector<std::string> findings;
    };

    void SetUp() override;
    /* A fresh copy of the realm, loaded and indexed. */
    void load();
    /* Each row on a fresh copy: 9400 (0 without findings) and exactly the
     * findings, the same again on a second run. after (optional) runs
     * after each row, before the set is freed. */
    void run(const std::vector<row> &rows, const std::function<void()> &after = nullptr);

    orv_rm_dbraw_brick_entry_t *brick_entry(orv_uint32_t n);
    orv_rmm_brick_db_entry_t &brick(orv_uint32_t n) { return brick_entry(n)->data; }
    orv_rmm_brickset_db_entry_t &brickset(orv_uint32_t id) { return dbraw_verify_lookup_brickset(set, id)->data; }
    orv_rmm_volume_db_entry_t &volume(orv_uint32_t id) { return dbraw_verify_lookup_volume(set, id)->data; }
    orv_rm_dbraw_vsm_entry_t *vsm(orv_uint32_t n);
    orv_rm_dbraw_shelf_entry_t *shelf() { return (orv_rm_dbraw_shelf_entry_t *)set->db[ORV_RM_DB_ID_SHELF].entries; }
    orv_rm_dbraw_snap_entry_t *snap() { return (orv_rm_dbraw_snap_entry_t *)set->db[ORV_RM_DB_ID_SNAP].entries; }
    /* The n-th entry (from 1) of a database's list. */
    void *nth(orv_uint32_t db, orv_uint32_t n);
    orv_rm_dbraw_volpath_entry_t *nth_volpath(orv_uint32_t n)
    {
        return (orv_rm_dbraw_volpath_entry_t *)nth(ORV_RM_DB_ID_VOLPATH, n);
    }
    /* A new object group at the head of ogroupdb's list. */
    orv_rmm_ogroupdb_entry_t &add_ogroup(orv_stor_obj_grp_id_t id);
    /* The first word of a hocdb value. */
    void set_hoc(const char *name, orv_uint32_t word0);
};

/* The text of brick n's key. */
std::string orv_rm_dbraw_brick_name(orv_uint32_t n);
/* ": " and the status text of 9400. */
extern const std::string orv_rm_dbraw_damaged_text;
