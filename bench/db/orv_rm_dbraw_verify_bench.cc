/*
 * Verifying a consistent realm of 10,000 volumes (with their object groups
 * and paths), 2,000 bricks in 20 bricksets and 50,000 zombies against
 * loading the same set from its environment, in the same run. The realm
 * verifies clean, so no message is formatted.
 */
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "common/orv_shutdown.h"
#include "rm/util/user/orv_rm_dbraw.h"
#include "rm/util/user/orv_rm_dbraw_int.h"
#include "rm/util/user/orv_rm_dbraw_verify.h"
#include "tests/support/orv_test_runtime.h"

namespace {

// Writes a synthetic realm whose tables agree with one another, then times loading it and,
// separately, verifying a set that is already loaded. The realm is produced part by part from
// plain counters, with part 0 writing the fixed tables and later parts one volume or one zombie
// each. Records refer to each other through ids that several places compute with matching
// formulas, so a change to one formula or count has to be carried to the others. If verification
// reports anything, the benchmark is marked as failed.
constexpr orv_uint32_t kVolumes = 10000, kBricks = 2000, kZombies = 50000;
constexpr orv_uint32_t kBricksets = 20, kBricksPerShelf = 10, kFileManagers = 10;
constexpr orv_mgr_id_t kSm = 2ull << 56 | 100;
constexpr orv_rm_db_serial_t kSerial = {0, 5};

// Clears the whole field before formatting, so the bytes after the text are zero and two fields
// made from the same number compare equal over all 32 bytes. Text beyond 31 characters is cut.
void text32(orv_uint8_t out[32], const char *fmt, orv_uint32_t n)
{
    memset(out, 0, 32);
    snprintf((char *)out, 32, fmt, n);
}

// Volumes go round the ten file managers: volume 9 gets number 10 and volume 10 gets number 1.
// Over volumes 1 to 10000 that is 1000 each, the count stored in the manager records.
orv_mgr_id_t fm(orv_uint32_t v) { return 4ull << 56 | (1 + v % kFileManagers); }
// Volumes go round the bricksets: volume 20 is in set 20 and volume 21 in set 1, so each set has
// the 500 volumes its record states.
orv_uint32_t volume_set(orv_uint32_t v) { return 1 + (v - 1) % kBricksets; }

void put_hoc(DB *db, DB_TXN *txn, const char *name, const void *v, size_t len)
{
    orv_uint8_t k[32] = {};
    // The key is always 32 bytes long. Copying at most 31 characters into a zeroed buffer keeps
    // the last byte zero.
    strncpy((char *)k, name, 31);
    orv_rm_dbraw_put_bytes(db, txn, 0, k, 32, v, len);
}

// Part 0 writes the singletons, bricksets, shelves, managers and bricks; parts 1 to 10000 write a
// volume with its path and object group; parts 10001 to 60000 write a zombie.
void fill(orv_rm_db_handles_t &h, DB_TXN *txn, orv_uint32_t part)
{
    if (part == 0) {
        const orv_uint32_t version = 5460;
        put_hoc(h[ORV_RM_DB_ID_HOC], txn, "rm-db-version", &version, 4);
        // The loop fills the odd words 1 to 35 and the even words 38 to 72, word 37 is set after
        // it, and the rest stay zero.
        orv_uint32_t serials[74] = {};
        for (orv_uint32_t i = 0; i < 18; i++) {
            serials[2 * i + 1] = 1000;
            serials[38 + 2 * i] = 1700000000u;
        }
        serials[37] = 1000;
        put_hoc(h[ORV_RM_DB_ID_HOC], txn, "rm-db-serial-set", serials, sizeof(serials));
        const orv_uint64_t datagen = 100;
        put_hoc(h[ORV_RM_DB_ID_HOC], txn, "realm-datagen", &datagen, 8);
        const orv_uint32_t state[6] = {3, 0, 0, 0, 1, 1};
        put_hoc(h[ORV_RM_DB_ID_HOC], txn, "realm-state", state, sizeof(state));
        const orv_uint32_t owner = 0;
        put_hoc(h[ORV_RM_DB_ID_HOC], txn, "activate-next-vosd-owner", &owner, 4);
        for (orv_uint32_t s = 1; s <= kBricksets; s++) {
            orv_rmm_brickset_db_entry_t bs = {};
            // Five bytes: the leading 0x05, three letters and the terminating zero.
            memcpy(bs.name, "\x05set", 5);
            bs.num_osds_total = bs.max_width = kBricks / kBricksets;
            bs.brickset_volume_count = kVolumes / kBricksets;
            bs.db_serial = kSerial;
            orv_rm_dbraw_brickset_db_put(h[ORV_RM_DB_ID_BRICKSET], txn, 0, s, &bs);
        }
        for (orv_uint32_t sh = 0; sh < kBricks / kBricksPerShelf; sh++) {
            orv_brick_shelf_id_t id;
            // The number is in hex and starts at 1, so the last of the 200 shelves ends in 00c8.
            // The brick records build their shelf id with the same format.
            text32(id, "5e1f%04x", sh + 1);
            orv_rmm_shelf_db_entry_t r = {};
            r.shelf_type = 2;
            r.num_slots = 11;
            memcpy(r.name, "\x05shelf", 7);
            r.db_serial = kSerial;
            orv_rm_dbraw_shelf_db_put(h[ORV_RM_DB_ID_SHELF], txn, 0, &id, &r);
        }
        // Runs one step past the file managers, so the eleventh record is kSm, which has no
        // volumes.
        for (orv_uint32_t i = 0; i <= kFileManagers; i++) {
            const orv_mgr_id_t id = i < kFileManagers ? 4ull << 56 | (i + 1) : kSm;
            orv_rmm_vsm_db_entry_t v = {};
            v.mgr_id = id;
            v.generation_no = 1;
            v.volume_count = i < kFileManagers ? kVolumes / kFileManagers : 0;
            v.db_serial = kSerial;
            memcpy(v.shelf_id, "0", 2);
            orv_rm_dbraw_vsm_db_put("bench", h[ORV_RM_DB_ID_VSM], txn, 0, id, &v);
        }
        for (orv_uint32_t b = 0; b < kBricks; b++) {
            orv_brick_serial_t key;
            text32(key, "BRICK-%014u", b + 1);
            orv_rmm_brick_db_entry_t r = {};
            r.brick_type = 1;
            r.hwraid_type = 1;
            // The hardware serial repeats the 32-byte database key of the same brick.
            memcpy(r.hwserial, key, 32);
            r.brick_state = 6;
            // Ten consecutive bricks share a shelf and fill its slots 1 to 10: brick index 37 is
            // on shelf 4 in slot 8.
            text32(r.shelf_id, "5e1f%04x", b / kBricksPerShelf + 1);
            r.brick_shelf_slot_no = 1 + b % kBricksPerShelf;
            r.brick_flags = 0x4000;
            // A set is a run of 100 consecutive bricks, so indexes 0 to 99 are in set 1 and 1999
            // is in set 20.
            r.set_id = 1 + b / (kBricks / kBricksets);
            r.primary_addr.type = ORV_NET_ADDR_TYPE_IPV4;
            r.primary_addr.u.ipv4.addr = 0x0a000000u + b;
            r.data_generation_joined = 10;
            r.db_serial = r.db_serial_created = kSerial;
            r.brick_storage_index = 1 + b;
            orv_rm_dbraw_brick_db_put(h[ORV_RM_DB_ID_BRICK], txn, 0, &key, &r);
        }
        return;
    }
    if (part <= kVolumes) {
        const orv_uint32_t v = part;
        orv_rmm_volume_db_entry_t vol = {};
        vol.db_serial = kSerial;
        vol.state = 3;
        vol.set_id = volume_set(v);
        vol.fm_mgr_id = fm(v);
        // The volume's group and its root object's group are the same id, 0x1000 + v, which is
        // also the key of the group record below and the live group named by zombies.
        vol.volume_ogroup_id = vol.root_obj_id.grp_id = 0x1000 + v;
        text32(vol.pathname, "\x05/v%u", v);
        vol.volume_layout_type = 1;
        vol.volume_recovery_priority = 50;
        orv_rm_dbraw_volume_db_put(h[ORV_RM_DB_ID_VOLUME], txn, 0, v, &vol);
        orv_stor_obj_id_t path[1] = {};
        orv_rmm_volpath_db_entry_t vp = {};
        vp.vol_id = v;
        // Volume 1 has an empty path; the others have a path of one zeroed object id.
        vp.volume_path = {v == 1 ? 0u : 1u, path};
        orv_rm_dbraw_volpath_db_put(h[ORV_RM_DB_ID_VOLPATH], txn, 0, v, &vp);
        orv_rmm_ogroupdb_entry_t og = {};
        og.sm_mgr_id = kSm;
        og.reason = og.creation_reason = 1;
        og.vol_id = v;
        og.ogroup_brickset_id = volume_set(v);
        orv_rm_dbraw_ogroup_db_put(h[ORV_RM_DB_ID_OGROUP], txn, 0, 0x1000 + v, &og);
        return;
    }
    /* Zombie z of brick z % kBricks, on a volume of that brick's set. */
    const orv_uint32_t z = part - kVolumes - 1;
    const orv_uint32_t b = z % kBricks, s = b / (kBricks / kBricksets);
    // Gives a volume in the brick's own set. For z = 4321, b is 321, s is 3 and z / 2000 is 2, so
    // v is 44, which volume_set places in set 4, or s + 1. A brick has 25 zombies, each on a
    // different volume, so no key repeats.
    const orv_uint32_t v = 1 + s + kBricksets * ((z / kBricks) % (kVolumes / kBricksets));
    orv_zombie_id_t zid = {};
    text32(zid.dataserial, "BRICK-%014u", b + 1);
    zid.vol_id = v;
    orv_rmm_zombie_db_entry_t zr = {};
    zr.live_ogroup_id = 0x1000 + v;
    zr.zombie_brickset_id = s + 1;
    zr.data_generation_joined = 10;
    zr.db_serial = zr.db_serial_died = kSerial;
    zr.zombie_actions = 2;
    zr.recon_failure_reason = 1;
    orv_rm_dbraw_zombie_db_put(h[ORV_RM_DB_ID_ZOMBIE], txn, 0, &zid, &zr);
}

struct realm_dir {
    std::string path;
    realm_dir()
    {
        orv_test_runtime_start();
        orv_rm_dbraw_init();
        const char *tmp = getenv("TMPDIR");
        // An unset or empty TMPDIR falls back to /tmp.
        std::string tmpl = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/orv_rm_verify_bench.XXXXXX";
        path = mkdtemp(tmpl.data());
        orv_shutdown_list_t *sl = nullptr;
        orv_shutdown_list_create(0, &sl);
        DB_ENV *env = nullptr;
        orv_rm_db_handles_t *h = nullptr;
        if (orv_rm_dbraw_create_env("bench", path.c_str(), sl, &env, &h) != ORV_OK)
            abort();
        DB_TXN *txn = nullptr;
        for (orv_uint32_t part = 0; part <= kVolumes + kZombies; part++) {
            // Commits after every 5000 parts. The last part, 60000, opens a transaction of its
            // own, which the commit after the loop closes.
            if (part % 5000 == 0) {
                if (txn != nullptr)
                    orv_db_txn_commit(txn, 0);
                orv_db_txn_begin(env, nullptr, 0, &txn);
            }
            fill(*h, txn, part);
        }
        orv_db_txn_commit(txn, 0);
        orv_shutdown_list_run(sl, 0);
    }
    ~realm_dir()
    {
        std::string cmd = "rm -rf " + path;
        if (system(cmd.c_str()) != 0)
            fprintf(stderr, "could not remove %s\n", path.c_str());
        orv_rm_dbraw_shutdown();
        orv_test_runtime_stop();
    }
};

realm_dir &realm()
{
    static realm_dir r;
    return r;
}

/* The peer: opening the environment and loading and indexing the set. */
void BM_LoadRealm(benchmark::State &state)
{
    realm_dir &r = realm();
    for (auto _ : state) {
        orv_shutdown_list_t *sl = nullptr;
        orv_shutdown_list_create(0, &sl);
        orv_rm_dbraw_set_t *set = nullptr;
        // Indexing is attempted only when the open succeeded, since set is not filled in
        // otherwise.
        if (orv_rm_dbraw_open_env("bench", r.path.c_str(), sl, nullptr, nullptr, nullptr, &set) != ORV_OK ||
            orv_rm_dbraw_index_entry(set, nullptr, 0) != ORV_OK)
            state.SkipWithError("load failed");
        // Inside the loop, so teardown counts towards the load time and the next pass opens the
        // environment afresh.
        orv_shutdown_list_run(sl, 0);
    }
}
BENCHMARK(BM_LoadRealm)->Unit(benchmark::kMillisecond);

void BM_VerifyRealm(benchmark::State &state)
{
    realm_dir &r = realm();
    orv_shutdown_list_t *sl = nullptr;
    orv_shutdown_list_create(0, &sl);
    orv_rm_dbraw_set_t *set = nullptr;
    // Loading and indexing happen once, before the timed loop, and every pass verifies the same
    // set.
    if (orv_rm_dbraw_open_env("bench", r.path.c_str(), sl, nullptr, nullptr, nullptr, &set) != ORV_OK ||
        orv_rm_dbraw_index_entry(set, nullptr, 0) != ORV_OK)
        state.SkipWithError("load failed");
    orv_status_t st = ORV_OK;
    for (auto _ : state)
        st = orv_rm_dbraw_verify_all("bench", ORV_LOG_ERR, 0, nullptr, set);
    // Holds the status of the last pass. A second, untimed run with printing on then shows what
    // was found.
    if (st != ORV_OK) {
        (void)orv_rm_dbraw_verify_all("bench", ORV_LOG_ERR, ORV_LOG_PRINT, nullptr, set); /* show them */
        state.SkipWithError("the realm has findings");
    }
    orv_shutdown_list_run(sl, 0);
}
BENCHMARK(BM_VerifyRealm)->Unit(benchmark::kMillisecond);

} // namespace
