/* Loopback storage device processes that outlive a test, for the next
 * test of the process that wants one with the same keys and block space
 * (a sanitized device's start and exit cost some 60 ms of processor time
 * each). A device is reset when taken ("reset": no session, fault, group,
 * object or attribute, the numbering from the start, zeroed LUNs), so a
 * test gets what a new process would give it; by then the test that used
 * it has ended its sessions. A paused, killed or exited device is not
 * kept. Those left at the process's end are stopped, so each one's leak
 * check still runs.
 *
 *   std::unique_ptr<orv_sim_osd_proc> dev = orv_test_osd_take({{ORV_SIM_OSD_SECRET_KEY, key}});
 *   ...
 *   orv_test_osd_put(dev);
 *
 * The pool remembers what each device it gave out was taken with, so a
 * device goes back under its own keys and LUNs.
 */
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "sim/realm/osd/orv_sim_osd_proc.h"

struct orv_test_osd_idle {
    orv_sim_osd_proc::keys_t keys;
    uint32_t lun_mib = 0;
    std::unique_ptr<orv_sim_osd_proc> dev;
};

struct orv_test_osd_idle_list {
    std::mutex m;
    std::vector<orv_test_osd_idle> devs;
    /* the devices given out, with what they were taken with */
    std::map<const orv_sim_osd_proc *, std::pair<orv_sim_osd_proc::keys_t, uint32_t>> lent;
    static orv_test_osd_idle_list &process()
    {
        static orv_test_osd_idle_list l;
        return l;
    }
};

/* A device of the build's program with these keys and LUNs: an idle one,
 * reset, or a new one; null when none could be started. */
inline std::unique_ptr<orv_sim_osd_proc> orv_test_osd_take(const orv_sim_osd_proc::keys_t &keys,
                                                           uint32_t lun_mib = 16)
{
    orv_test_osd_idle_list &l = orv_test_osd_idle_list::process();
    std::unique_ptr<orv_sim_osd_proc> d;
    {
        std::lock_guard<std::mutex> g(l.m);
        for (size_t i = 0; i < l.devs.size() && d == nullptr;) {
            if (l.devs[i].keys != keys || l.devs[i].lun_mib != lun_mib) {
                i++;
                continue;
            }
            d = std::move(l.devs[i].dev);
            l.devs.erase(l.devs.begin() + (long)i);
            if (!d->script("reset")) {
                d->kill();
                d.reset();
            }
        }
    }
    if (d == nullptr) {
        d = std::make_unique<orv_sim_osd_proc>();
        if (!d->start(ORV_SIM_OSD_PROGRAM, keys, lun_mib))
            return nullptr;
    }
    std::lock_guard<std::mutex> g(l.m);
    l.lent[d.get()] = {keys, lun_mib};
    return d;
}

/* Gives the device back for a later test (it is left null); one that is
 * paused, no longer running or not from the pool is killed instead. */
inline void orv_test_osd_put(std::unique_ptr<orv_sim_osd_proc> &dev)
{
    if (dev == nullptr)
        return;
    orv_test_osd_idle_list &l = orv_test_osd_idle_list::process();
    std::lock_guard<std::mutex> g(l.m);
    auto it = l.lent.find(dev.get());
    if (it == l.lent.end() || dev->paused() || !dev->running()) {
        if (it != l.lent.end())
            l.lent.erase(it);
        dev->kill();
        dev.reset();
        return;
    }
    l.devs.push_back({std::move(it->second.first), it->second.second, std::move(dev)});
    l.lent.erase(it);
}
