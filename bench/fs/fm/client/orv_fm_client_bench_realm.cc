/* The file-manager benchmarks' shared realm (see orv_fm_client_bench_realm.h). */
#include "bench/fs/fm/client/orv_fm_client_bench_realm.h"

#include "bench/common/orv_bench_realm.h"
#include "fs/fm/client/orv_fm_client.h"
#include "sim/realm/fm/orv_sim_fm.h"

namespace {

struct realm_world {
    orv_bench_realm r;
    orv_sim_fm_t fm;
    orv_fm_client_bench_realm_t out;

    realm_world()
    {
        r.realm.root_mgr = ORV_FM_CLIENT_BENCH_FM1;
        if (r.start() != ORV_OK || fm.start() != ORV_OK)
            return;
        // The port is known only once the file manager has started, so its address goes in here,
        // before the open and the client start.
        r.realm.mgrs[ORV_FM_CLIENT_BENCH_FM1].addrs = {orv_sim_loopback(fm.port())};
        if (r.open() != ORV_OK || orv_fm_client_init() != ORV_OK)
            return;
        out.fm_sys = fm.sys();
        out.fm_port = fm.port();
        out.ok = true;
    }
    ~realm_world()
    {
        // ok is set last, so the client is shut down only if its start succeeded, and while the
        // file manager still runs.
        if (out.ok)
            orv_fm_client_shutdown();
        fm.stop();
    }
};

} // namespace

const orv_fm_client_bench_realm_t &orv_fm_client_bench_realm()
{
    static realm_world w;
    return w.out;
}
