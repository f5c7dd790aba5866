/*
 * Loading a realm manager's databases into a set (read, checked, decoded,
 * one entry each) against a bare Berkeley DB cursor walk of the same two
 * files that decodes nothing, over about 100,000 brick and volume records.
 * "peak_rss_mb" is the process's peak resident size after the run; the
 * set's own memory is "set_mb" (entries and their out-of-line blocks).
 */
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <string>

#include "common/orv_shutdown.h"
#include "rm/util/user/orv_rm_dbraw.h"
#include "tests/support/orv_test_runtime.h"

namespace {

// Writes a realm's brick and volume databases to a temporary directory once, then times two ways
// of reading them back. One opens the environment, loads the set and walks its entries; the other
// steps a plain cursor over the two files. Both report how many entries they saw, so a short read
// shows up in the results. The directory is shared by the benchmarks and removed when the process
// exits.
constexpr orv_uint32_t kBricks = 50000;
constexpr orv_uint32_t kVolumes = 50000;

struct realm_dir {
    std::string path;
    realm_dir()
    {
        orv_test_runtime_start();
        // The library is started after the runtime and shut down before it in the destructor.
        orv_rm_dbraw_init();
        // mkdtemp writes the final name over the X characters, so the template must be a writable
        // array and not a literal.
        char tmpl[] = "/tmp/orv_rm_dbraw_bench.XXXXXX";
        path = mkdtemp(tmpl);
        orv_shutdown_list_t *sl = nullptr;
        orv_shutdown_list_create(0, &sl);
        DB_ENV *env = nullptr;
        orv_rm_db_handles_t *h = nullptr;
        if (orv_rm_dbraw_create_env("bench", path.c_str(), sl, &env, &h) != ORV_OK)
            abort();
        DB_TXN *txn = nullptr;
        for (orv_uint32_t i = 0; i < kBricks + kVolumes; i++) {
            // A new transaction every 5000 records keeps each one bounded. The first begins at
            // record 0 with nothing to commit, and the twentieth, holding records 95000 to 99999,
            // is committed after the loop.
            if (i % 5000 == 0) {
                if (txn != nullptr)
                    orv_db_txn_commit(txn, 0);
                orv_db_txn_begin(env, nullptr, 0, &txn);
            }
            if (i < kBricks) {
                // The key starts zeroed, so the bytes after the serial text are the same in every
                // run.
                orv_brick_serial_t key = {};
                snprintf((char *)key, sizeof(key), "BRICK-%08u", i);
                orv_rmm_brick_db_entry_t b = {};
                b.brick_type = 1;
                // Spreads the bricks over sets 1 to 8: brick 0 goes to set 1, brick 7 to set 8 and
                // brick 8 to set 1 again.
                b.set_id = 1 + i % 8;
                b.primary_addr.type = ORV_NET_ADDR_TYPE_IPV4;
                b.primary_addr.u.ipv4.addr = 0x0a000000u + i;
                b.brick_storage_index = i;
                orv_rm_dbraw_brick_db_put((*h)[ORV_RM_DB_ID_BRICK], txn, 0, &key, &b);
            } else {
                orv_rmm_volume_db_entry_t v = {};
                v.set_id = 1 + i % 8;
                // The loop counter is the key, so volume ids run from 50000 to 99999.
                orv_rm_dbraw_volume_db_put((*h)[ORV_RM_DB_ID_VOLUME], txn, 0, i, &v);
            }
        }
        orv_db_txn_commit(txn, 0);
        // Tears down what was registered while the environment was created, before a benchmark
        // opens the same directory.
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
    // Built on the first call and kept until exit. The benchmarks call this ahead of their timed
    // loops, so writing the records is not measured even when the library runs a benchmark
    // function several times.
    static realm_dir r;
    return r;
}

void peak(benchmark::State &state)
{
    struct rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    // Linux gives ru_maxrss in KiB, so dividing by 1024 yields MiB. It is a high-water mark for
    // the whole process: it includes building the realm and never falls between benchmarks.
    state.counters["peak_rss_mb"] = (double)ru.ru_maxrss / 1024.0;
}

void BM_LoadSet(benchmark::State &state)
{
    realm_dir &r = realm();
    size_t entries = 0;
    for (auto _ : state) {
        orv_shutdown_list_t *sl = nullptr;
        orv_shutdown_list_create(0, &sl);
        orv_rm_dbraw_set_t *set = nullptr;
        if (orv_rm_dbraw_open_env("bench", r.path.c_str(), sl, nullptr, nullptr, nullptr, &set) != ORV_OK)
            state.SkipWithError("load failed");
        entries = 0;
        for (orv_uint32_t id : {ORV_RM_DB_ID_BRICK, ORV_RM_DB_ID_VOLUME})
            for (void *e = orv_rm_dbraw_get_db(id, set); e != nullptr; e = orv_rm_dbraw_get_next(id, e))
                entries++;
        // Computed from the record counts and the entry sizes, not measured from the heap.
        state.counters["set_mb"] = (double)(kBricks * sizeof(orv_rm_dbraw_brick_entry_t) +
                                            kVolumes * sizeof(orv_rm_dbraw_volume_entry_t)) /
                                   (1024.0 * 1024.0);
        orv_shutdown_list_run(sl, 0);
    }
    state.counters["entries"] = (double)entries;
    state.SetItemsProcessed((int64_t)(state.iterations() * entries));
    peak(state);
}
BENCHMARK(BM_LoadSet)->Unit(benchmark::kMillisecond);

/* The peer: Berkeley DB alone, no environment, no decoding. */
void BM_BareCursorWalk(benchmark::State &state)
{
    realm_dir &r = realm();
    size_t entries = 0;
    for (auto _ : state) {
        entries = 0;
        for (const char *file : {"brickdb.db", "volumedb.db"}) {
            DB *db = nullptr;
            std::string p = r.path + "/" + file;
            // A null environment opens the file on its own. The open is tried only if the handle
            // was created, and a nonzero result from either is an error.
            if (db_create(&db, nullptr, 0) != 0 || db->open(db, nullptr, p.c_str(), nullptr, DB_BTREE, DB_RDONLY, 0))
                state.SkipWithError("open failed");
            DBC *c = nullptr;
            db->cursor(db, nullptr, &c, 0);
            // Zeroed descriptors let Berkeley DB return pointers into its own memory, so the walk
            // does not copy records out.
            DBT k = {}, d = {};
            // On a new cursor DB_NEXT starts at the first record; the loop stops at the first
            // nonzero result, normally the end of the file.
            while (c->get(c, &k, &d, DB_NEXT) == 0)
                entries++;
            c->close(c);
            db->close(db, 0);
        }
    }
    state.counters["entries"] = (double)entries;
    state.SetItemsProcessed((int64_t)(state.iterations() * entries));
    peak(state);
}
BENCHMARK(BM_BareCursorWalk)->Unit(benchmark::kMillisecond);

} // namespace
