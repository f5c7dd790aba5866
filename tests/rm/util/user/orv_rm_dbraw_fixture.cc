/*
 * Builds a small realm database for the tests and manages the runtime and environments they use.
 * build creates an environment in a directory, lets fill write the records in one transaction,
 * commits or aborts it, and closes the environment again so that open_realm can open the same
 * directory. The records refer to one another by id, so a change to one loop in fill usually needs
 * a matching change in others. The fixture's environments hang on the shutdown list sl: SetUp
 * creates it, release runs and replaces it, and TearDown runs it last.
 */
#include "tests/rm/util/user/orv_rm_dbraw_fixture.h"

#include <sys/stat.h>

#include "common/orv_userquota_types.h"
#include "tests/support/orv_test_runtime.h"

namespace orv_rm_dbraw_realm {

// Expected number of records for each database, indexed by database id, so the order matters. The
// entries written as 1 are the single shelf, snapshot and alias. The figures must agree with what
// fill stores: a further hoc, configuration or blob record there needs its count raised too.
const orv_uint32_t counts[ORV_RM_DB_ID_COUNT] = {
    hoc_records, config_records, bricks, vsms, 1, volumes, bricksets, 1, ogroups, blob_records,
    zombies,     volumes,        1,      clients, clients, clients, userquotas, dataccs,
};

void key32(const char *name, orv_uint8_t out[32])
{
    // Zeroing first and copying at most 31 characters keeps the last byte zero, so the key is
    // padded and terminated even when a long name is cut.
    memset(out, 0, 32);
    strncpy((char *)out, name, 31);
}

namespace {

/* vsms 1 and 2 are the volumes' file managers, 4 their storage manager. */
constexpr orv_mgr_id_t vsm_id(orv_uint32_t n) { return (n <= volumes ? 4ull : n == 4 ? 2ull : 3ull) << 56 | n; }
// The top byte holds the manager type and the low bits the number, so client 1 is
// 0x0700000000000001.
constexpr orv_mgr_id_t client_id(orv_uint32_t n) { return (7ull << 56) | n; }
constexpr orv_mgr_id_t alias_id = (30ull << 56) | 1; /* a gateway address */
constexpr const char *shelf_key = "5e1f0001";

orv_net_addr_t v4(orv_uint32_t a)
{
    orv_net_addr_t addr = {};
    addr.type = ORV_NET_ADDR_TYPE_IPV4;
    addr.u.ipv4.addr = a;
    return addr;
}

void serial(const char *text, orv_brick_serial_t out) { key32(text, out); }
void name(const char *text, orv_uint8_t out[32]) { key32(text, out); }

// Returns from the enclosing function on the first failure and undoes nothing, so it belongs where
// the caller cleans up or nothing is held yet. The do-while makes it a single statement after an
// if.
#define TRY(x)                                   \
    do {                                         \
        orv_status_t st_ = (x);                  \
        if (st_ != ORV_OK)                       \
            return st_;                          \
    } while (0)

orv_status_t put_text(DB *db, DB_TXN *txn, const char *name, const void *val, size_t len)
{
    orv_uint8_t k[32];
    key32(name, k);
    return orv_rm_dbraw_put_bytes(db, txn, 0, k, 32, val, len);
}

// Leaves the transaction open both on success and on failure; build decides between commit and
// abort.
orv_status_t fill(orv_rm_db_handles_t &h, DB_TXN *txn)
{
    const orv_rm_db_serial_t rec_serial = {0, 5};
    /* hoc: version, serial set, data generation, realm state, vosd owner. */
    orv_uint32_t version = db_version;
    TRY(put_text(h[ORV_RM_DB_ID_HOC], txn, "rm-db-version", &version, 4));
    // Filled by word index: serial i sits at word 2i + 1 and its change time at 38 + 2i, the other
    // word of each pair staying 0. For i = 17 that is word 35 with 27 and word 72 with 1700000017,
    // inside the 74 words. The current serial, 100, is above all of them.
    orv_uint32_t set_words[74] = {};
    for (orv_uint32_t i = 0; i < 18; i++) {
        set_words[2 * i + 1] = 10 + i;                 /* serials */
        set_words[38 + 2 * i] = 1700000000u + i;        /* change times */
    }
    set_words[37] = 100; /* cur_serial */
    TRY(put_text(h[ORV_RM_DB_ID_HOC], txn, "rm-db-serial-set", set_words, sizeof(set_words)));
    orv_uint64_t datagen = 100;
    TRY(put_text(h[ORV_RM_DB_ID_HOC], txn, "realm-datagen", &datagen, 8));
    orv_uint32_t state[6] = {3, 0, 0, 0, 1, 1};
    TRY(put_text(h[ORV_RM_DB_ID_HOC], txn, "realm-state", state, sizeof(state)));
    orv_uint32_t owner = 0;
    TRY(put_text(h[ORV_RM_DB_ID_HOC], txn, "activate-next-vosd-owner", &owner, 4));

    // Configuration records are 128 bytes with the value at the front, so a number below 256 needs
    // just byte 0. The buffer is reused, with the other bytes still zero.
    orv_uint8_t cfg[128] = {};
    cfg[0] = 30;
    TRY(put_text(h[ORV_RM_DB_ID_CONFIG], txn, "heartbeat-period", cfg, 128));
    cfg[0] = 4;
    TRY(put_text(h[ORV_RM_DB_ID_CONFIG], txn, "max-width", cfg, 128));
    const char subnets[] = "10.0.0.0/8 { netmask 255.0.0.0 }\n";
    // One less than sizeof leaves the terminating zero out of the stored blob.
    TRY(put_text(h[ORV_RM_DB_ID_BLOB], txn, "net.subnets.blob", subnets, sizeof(subnets) - 1));

    for (orv_uint32_t i = 1; i <= bricks; i++) {
        orv_brick_serial_t key;
        brick_key(i, key);
        orv_rmm_brick_db_entry_t b = {};
        b.brick_type = 1;
        b.hwraid_type = 1;
        memcpy(b.hwserial, key, 32);
        b.brick_state = 6;
        serial(shelf_key, b.shelf_id);
        b.brick_shelf_slot_no = i;
        b.brick_flags = 0x4000; /* activated */
        // Bricks 1 to 3 form set 1 and the rest set 2. The brickset totals below, 3 and 2, are
        // fixed numbers and fit this split for five bricks.
        b.set_id = i <= 3 ? 1 : 2;
        b.primary_addr = v4(0x0a000000u + i);
        b.data_generation_joined = 10;
        b.db_serial = rec_serial;
        b.db_serial_created = rec_serial;
        b.brick_storage_index = 100 + i;
        TRY(orv_rm_dbraw_brick_db_put(h[ORV_RM_DB_ID_BRICK], txn, 0, &key, &b));
    }
    for (orv_uint32_t s = 1; s <= bricksets; s++) {
        orv_rmm_brickset_db_entry_t bs = {};
        // A hex escape takes in as many hex digits as follow. "\x05set-1" works because s is not
        // one; a name starting with 0 to 9 or a to f would need the literal split after the
        // escape.
        name(s == 1 ? "\x05set-1" : "\x05set-2", bs.name);
        bs.num_osds_total = s == 1 ? 3 : 2;
        bs.num_spares = 0;
        bs.max_width = s == 1 ? 3 : 2;
        bs.brickset_volume_count = 1;
        bs.db_serial = rec_serial;
        TRY(orv_rm_dbraw_brickset_db_put(h[ORV_RM_DB_ID_BRICKSET], txn, 0, s, &bs));
    }
    orv_brick_shelf_id_t shelf;
    serial(shelf_key, shelf);
    orv_rmm_shelf_db_entry_t sh = {};
    serial("SHELF-0001", sh.shelf_model);
    sh.shelf_type = 2; /* classic */
    sh.num_slots = 11;
    name("\x05shelf-1", sh.name);
    sh.db_serial = rec_serial;
    TRY(orv_rm_dbraw_shelf_db_put(h[ORV_RM_DB_ID_SHELF], txn, 0, &shelf, &sh));

    for (orv_uint32_t i = 1; i <= vsms; i++) {
        orv_net_addr_t addrs[1] = {v4(0x0a010000u + i)};
        orv_rm_vsm_unit_t units[1] = {{vsm_id(i), 1}};
        orv_rmm_vsm_db_entry_t v = {};
        v.mgr_id = vsm_id(i);
        // The record just points at the two local arrays, so they have to live until the put below
        // has returned.
        v.addrs = {1, addrs};
        v.generation_no = 1;
        v.mgr_units = {1, units};
        v.db_serial = rec_serial;
        // The first vsms each manage one volume, matching fm_mgr_id in the volume loop, which
        // gives volume v to vsm v.
        v.volume_count = i <= volumes ? 1 : 0;
        memcpy(v.shelf_id, "0", 2);
        TRY(orv_rm_dbraw_vsm_db_put("fixture", h[ORV_RM_DB_ID_VSM], txn, 0, vsm_id(i), &v));
    }
    orv_snapshot_id_t snap = {1700000100u, 0};
    orv_rmm_snap_db_entry_t sn = {};
    sn.snapshot_id = snap;
    name("\x05snap-1", sn.name);
    orv_rmm_snap_db_map_entry_t map[1] = {};
    map[0].vol_id = 1;
    // 0x101 is the ogroup of volume 1, by the 0x100 + v rule of the volume loop.
    map[0].snapshot_obj_id.grp_id = 0x101;
    sn.snapshot_map = {1, map};
    sn.snapshot_map_valid_cnt = 1;
    TRY(orv_rm_dbraw_snap_db_put(h[ORV_RM_DB_ID_SNAP], txn, 0, &snap, &sn));

    for (orv_uint32_t v = 1; v <= volumes; v++) {
        orv_rmm_volume_db_entry_t vol = {};
        vol.db_serial = rec_serial;
        vol.state = 3;
        // Volume v lives on brickset v, so there must be at least as many bricksets as volumes,
        // and each set's volume count of 1 holds.
        vol.set_id = v;
        vol.fm_mgr_id = vsm_id(v);
        vol.volume_ogroup_id = 0x100 + v;
        vol.root_obj_id.grp_id = 0x100 + v;
        name(v == 1 ? "\x05/" : "\x05/vol2", vol.pathname);
        vol.volume_layout_type = 1;
        vol.volume_recovery_priority = 50;
        vol.userquota_mod_db_serial = rec_serial;
        TRY(orv_rm_dbraw_volume_db_put(h[ORV_RM_DB_ID_VOLUME], txn, 0, v, &vol));
        orv_stor_obj_id_t path[1] = {};
        orv_rmm_volpath_db_entry_t vp = {};
        vp.vol_id = v;
        vp.volume_path = {v == 1 ? 0u : 1u, path}; /* the realm root's path is empty */
        TRY(orv_rm_dbraw_volpath_db_put(h[ORV_RM_DB_ID_VOLPATH], txn, 0, v, &vp));
        orv_rmm_ogroupdb_entry_t og = {};
        // Both ends must agree: vsm 4 gets the storage manager type from vsm_id and has to be
        // among the vsms written above.
        og.sm_mgr_id = vsm_id(4);
        og.userquota_mod_db_serial = rec_serial;
        og.vol_id = v;
        og.ogroup_brickset_id = v;
        og.reason = og.creation_reason = 1; /* live */
        TRY(orv_rm_dbraw_ogroup_db_put(h[ORV_RM_DB_ID_OGROUP], txn, 0, 0x100 + v, &og));
    }
    for (orv_uint32_t z = 1; z <= zombies; z++) {
        orv_zombie_id_t zid = {};
        // Each zombie reuses the serial of live brick z. Its brickset is fixed at 1, which is
        // right for bricks 1 to 3.
        brick_key(z, zid.dataserial);
        zid.vol_id = 1;
        orv_rmm_zombie_db_entry_t zr = {};
        zr.live_ogroup_id = 0x101;
        zr.zombie_brickset_id = 1;
        zr.data_generation_joined = 10 * z;
        zr.recon_failure_reason = 1; /* none */
        zr.db_serial = rec_serial;
        zr.db_serial_died = rec_serial;
        zr.zombie_actions = 2; /* stale components on a live brick */
        TRY(orv_rm_dbraw_zombie_db_put(h[ORV_RM_DB_ID_ZOMBIE], txn, 0, &zid, &zr));
    }
    orv_rmm_alias_db_entry_t al = {1, {1700000200u, 0}};
    TRY(orv_rm_dbraw_alias_db_put(h[ORV_RM_DB_ID_ALIAS], txn, 0, alias_id, &al));
    for (orv_uint32_t c = 1; c <= clients; c++) {
        orv_rmm_client_db_entry_t cl = {v4(0xc0a80000u + c), 1};
        TRY(orv_rm_dbraw_client_db_put(h[ORV_RM_DB_ID_CLIENT], txn, 0, client_id(c), &cl));
        orv_rmm_clientaddr_db_entry_t ca = {client_id(c)};
        // The reverse of the client record: the address is the key and the client id the value, so
        // the two are written together from the same cl.
        TRY(orv_rm_dbraw_clientaddr_db_put(h[ORV_RM_DB_ID_CLIENTADDR], txn, 0, &cl.client_addr, &ca));
        orv_uint8_t mount[] = "\x05/vol1";
        // sizeof counts the terminating zero, so the stored path has 7 bytes: the leading 5,
        // "/vol1" and the zero.
        orv_rm_cli_mount_path_t mounts[1] = {{(orv_rpc_arrdim_t)sizeof(mount), mount}};
        orv_rmm_clistatus_db_entry_t cs = {};
        cs.statd_mon_active = 1;
        cs.nfs_mounts = {1, mounts};
        // The key pairs the one alias with a client, so both records it names exist.
        orv_rm_dbraw_clistatus_key_t csk = {alias_id, client_id(c)};
        TRY(orv_rm_dbraw_clistatus_db_put(h[ORV_RM_DB_ID_CLISTATUS], txn, 0, &csk, &cs));
    }
    for (orv_uint32_t u = 1; u <= userquotas; u++) {
        orv_userquota_key_t uk = {};
        // The quotas belong to the ogroup of volume 1, for user ids from 1001 up.
        uk.grp_id = 0x101;
        uk.ident.type = ORV_IDENTITY_TYPE_UID;
        uk.ident.u.uid = 1000 + u;
        orv_rmm_userquota_db_entry_t uq = {};
        uq.userquota_mod_db_serial = rec_serial;
        uq.userquota_state = 1; /* disable */
        TRY(orv_rm_dbraw_userquota_db_put(h[ORV_RM_DB_ID_USERQUOTA], txn, 0, &uk, &uq));
    }
    for (orv_uint32_t d = 1; d <= dataccs; d++) {
        orv_rm_datacc_key_t dk = {d, (2ull << 56) | d}; /* storage managers */
        orv_rmm_datacc_db_entry_t dr = {};
        dr.db_serial = rec_serial;
        dr.correctable_error_count = d;
        TRY(orv_rm_dbraw_datacc_db_put(h[ORV_RM_DB_ID_DATACC], txn, 0, &dk, &dr));
    }
    return ORV_OK;
}

} // namespace

void brick_key(orv_uint32_t n, orv_uint8_t out[32])
{
    char text[32];
    // Six characters and 14 digits make 20, within the 31 that key32 keeps, so different numbers
    // give different keys. Brick 1 is BRICK-00000000000001.
    snprintf(text, sizeof(text), "BRICK-%014u", n);
    key32(text, out);
}

orv_status_t build(const char *dir)
{
    // The result is ignored because the directory may exist already, as it does when open_realm
    // calls this.
    mkdir(dir, 0700);
    orv_shutdown_list_t *list = nullptr;
    TRY(orv_shutdown_list_create(0, &list));
    DB_ENV *env = nullptr;
    orv_rm_db_handles_t *h = nullptr;
    orv_status_t st = orv_rm_dbraw_create_env("fixture", dir, list, &env, &h);
    DB_TXN *txn = nullptr;
    if (st == ORV_OK)
        st = orv_db_txn_begin(env, nullptr, DB_TXN_SYNC, &txn);
    if (st == ORV_OK) {
        st = fill(*h, txn);
        // After a failed fill the status of the abort is dropped, so the caller sees the error
        // that caused it. A failed commit is reported.
        orv_status_t end = st == ORV_OK ? orv_db_txn_commit(txn, DB_TXN_SYNC) : orv_db_txn_abort(txn);
        if (st == ORV_OK)
            st = end;
    }
    // Runs on failure too. The environment was created on this private list, so it is closed
    // before the caller opens the directory again.
    orv_shutdown_list_run(list, 0);
    return st;
}

} // namespace orv_rm_dbraw_realm

void orv_rm_dbraw_test::SetUp()
{
    orv_test_runtime_start();
    ASSERT_EQ(ORV_OK, orv_rm_dbraw_init());
    ASSERT_EQ(ORV_OK, orv_shutdown_list_create(0, &sl));
}

void orv_rm_dbraw_test::TearDown()
{
    // Environments are closed before the library and the runtime beneath them stop, the reverse of
    // SetUp. sl is null if SetUp failed before creating it.
    if (sl != nullptr)
        orv_shutdown_list_run(sl, 0);
    sl = nullptr;
    orv_rm_dbraw_shutdown();
    orv_test_runtime_stop();
}

// Closes what was opened on sl, as if the process had finished with it, and starts a new list so
// the test can open more. Environment and handle pointers obtained earlier must not be used
// afterwards.
void orv_rm_dbraw_test::release()
{
    orv_shutdown_list_run(sl, 0);
    sl = nullptr;
    ASSERT_EQ(ORV_OK, orv_shutdown_list_create(0, &sl));
}

// The result of mkdir is ignored, so asking twice for a name gives the same directory.
std::string orv_rm_dbraw_test::subdir(const std::string &name)
{
    std::string p = tmp.file(name);
    mkdir(p.c_str(), 0700);
    return p;
}

// The realm is built and closed first, then opened afresh on sl, which closes it later. A failure
// is recorded but does not stop the test here, and set stays null unless the open fills it in.
orv_rm_dbraw_set_t *orv_rm_dbraw_test::open_realm(const std::string &name, DB_ENV **env,
                                                  orv_rm_db_handles_t **handles, std::string *dir)
{
    std::string p = subdir(name);
    EXPECT_EQ(ORV_OK, orv_rm_dbraw_realm::build(p.c_str()));
    orv_rm_dbraw_set_t *set = nullptr;
    EXPECT_EQ(ORV_OK, orv_rm_dbraw_open_env("t", p.c_str(), sl, env, handles, nullptr, &set));
    if (dir != nullptr)
        *dir = p;
    return set;
}

// The environment belongs to sl, so the caller does not close it; the returned path allows it to
// be opened again after release.
std::string orv_rm_dbraw_test::empty_env(const std::string &name, DB_ENV **env, orv_rm_db_handles_t **handles)
{
    std::string p = subdir(name);
    EXPECT_EQ(ORV_OK, orv_rm_dbraw_create_env("test", p.c_str(), sl, env, handles));
    return p;
}

// Uses and commits a transaction of its own, so the record is visible to other transactions on
// return. Key and value lengths are free, which allows malformed records.
void orv_rm_dbraw_test_put(DB_ENV *env, DB *db, const void *key, size_t klen, const void *val, size_t vlen)
{
    DB_TXN *txn = nullptr;
    ASSERT_EQ(ORV_OK, orv_db_txn_begin(env, nullptr, DB_TXN_SYNC, &txn));
    ASSERT_EQ(ORV_OK, orv_rm_dbraw_put_bytes(db, txn, 0, key, klen, val, vlen));
    ASSERT_EQ(ORV_OK, orv_db_txn_commit(txn, DB_TXN_SYNC));
}
