/* The bind cache's statistics as the debug dataset "rm_bindcache_stats":
 * read under the cache's mutex, and zeroed there (the counters of gets,
 * releases, deprecations and sweeps; the table counts stay). */
#include <string.h>

#include "debug/orv_debug_data.h"
#include "rm/client/orv_rm_client_bindcache_int.h"

namespace {

auto &dbg_g = orv_rm_bindcache_g;

/* Filled at each read from the module's counters (the dataset's lock,
 * the cache's mutex, is held). */
orv_rm_bindcache_stats_t snapshot;

void marshall(void *, void *out)
{
    snapshot = {dbg_g.nrealms, dbg_g.tot_bindings, dbg_g.tot_deprecated, dbg_g.tot_sticky,
                dbg_g.gets,    dbg_g.releases,     dbg_g.deprecations,   dbg_g.swept};
    memcpy(out, &snapshot, sizeof(snapshot));
}

void zero(void *, size_t) { dbg_g.gets = dbg_g.releases = dbg_g.deprecations = dbg_g.swept = 0; }

} // namespace

orv_status_t orv_rm_bindcache_debug_register(orv_shutdown_list_t *sl)
{
    orv_debug_data_marshalling_proc_t m, none;
    m.void_proc = marshall;
    none.void_proc = nullptr;
    orv_status_t rc =
        _orv_debug_data_fixed_register("rm_bindcache_stats", &snapshot, sizeof(snapshot), sizeof(snapshot),
                                       &dbg_g.mutex, ORV_DEBUG_DATA_LOCK_MUTEX, ORV_FALSE, m, none, zero, sl);
    return rc;
}
