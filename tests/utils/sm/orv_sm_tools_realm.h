/*
 * A loopback realm for the storage-manager tools run as processes: the
 * loopback realm managers (serving volumes, bricksets, storage nodes and
 * managers of types 2 to 6), the loopback storage manager under a storage
 * manager's id and under a reconstruction worker's, loopback object
 * stores as processes on request, and the realm-manager client
 * configuration naming both realm managers in a private (0700) directory,
 * which every tool run is pointed at.
 *
 *   class T : public orv_sm_tools_realm::fixture { void shape_tools() override {...} };
 *   auto r = run("/x/orv_sm_cli", {"0x0200000000000021", "--list"});
 */
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "sim/realm/osd/orv_sim_osd_proc.h"
#include "tests/storage/sm/client/orv_sm_loopback.h"
#include "tests/support/orv_test_tmpdir.h"
#include "tests/utils/sm/orv_sm_tools_run.h"

namespace orv_sm_tools_realm {

using orv_sm_loopback::SM;
using orv_rm_loopback::FM;
using orv_rm_loopback::PM;
constexpr orv_uint64_t RW = 0x0300000000000031ull;
/* The volume /vol1: id 1, brickset 1, root object of group 0x4242. */
constexpr orv_uint32_t VOL1_ID = 1, VOL1_GROUP = 0x4242, BRICKSET1 = 1;

/* The text form of a manager id ("0x0200000000000021"). */
std::string mgr_text(orv_uint64_t id);
/* The text form of an object id ("I-xD<dev>-xG<group>-xU<object>"). */
std::string id_text(const orv_stor_obj_id_t &id);
/* Whether text holds part. */
bool has(const std::string &text, const std::string &part);

class fixture : public orv_sm_loopback::fixture {
protected:
    orv_test_tmpdir dir;
    /* Object stores started by start_osd, in order (each kept for a later
     * test at the end: orv_test_osd_take). */
    std::vector<std::unique_ptr<orv_sim_osd_proc>> osds;

    /* More of the realm (its lock is not held: SetUp runs alone). */
    virtual void shape_tools() {}
    void shape_more() override;
    void SetUp() override;
    void TearDown() override;

    /* Starts an object store with keys (or takes one an earlier test
     * left, reset), as storage node id (type 6) of brickset 1, online:
     * its manager entry and storage-node record. */
    bool start_osd(orv_uint64_t id, const orv_sim_osd_proc::keys_t &keys = {});
    /* The requests of one procedure the storage manager got, in order. */
    std::vector<orv_sim_sm_request_t> requests_of(orv_uint16_t fn);
    /* Adds a volume (its lock not held). */
    void add_volume(orv_uint32_t id, const char *path, orv_uint32_t group);
    /* The program under argv0 with args, pointed at this realm. */
    orv_sm_tools_result run(const std::string &argv0, const std::vector<std::string> &args, int deadline_s = 60,
                            const orv_sm_tools_spawn &spawn = {});
};

} // namespace orv_sm_tools_realm
