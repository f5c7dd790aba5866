/*
 * The devices workload (orv_sim_devices_workload.h): its draws, its model
 * of every device's blocks and its tasks.
 */
#include "tests/sim/realm/seeded/orv_sim_devices_workload.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <stdlib.h>
#include <string.h>

#include "ips/orv_ips.h"
#include "ips/orv_ips_cdb.h"
#include "ips/orv_ips_cmd.h"
#include "ips/orv_ips_cmd_scsi.h"
#include "ips/orv_ips_login.h"
#include "ips/orv_ips_mem.h"
#include "ips/orv_ips_txt.h"
#include "net/orv_net_addr.h"
#include "sim/realm/osd/orv_sim_osd.h"
#include "tests/support/orv_test_thread.h"

namespace {

// Task t works on devices 2t and 2t+1, so kDevices has to be at least twice kTasks; task_run
// indexes the slots on that basis.
constexpr size_t kDevices = 8, kTasks = 4, kOps = 40;
// A device holds 256 * 512 = 131072 bytes. The block count has to fit 16 bits, because check_all
// reads the whole device with one READ_10.
constexpr uint32_t kBlock = 512, kLunBlocks = 256;

/* The run's own draws, from the seed (splitmix64 per task). */
struct draw {
    uint64_t s;
    uint64_t next()
    {
        uint64_t z = (s += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Gives 0 to n - 1; n must not be 0.
    uint32_t below(uint32_t n) { return (uint32_t)(next() % n); }
};

orv_status_t login(orv_uint16_t port, orv_ips_session_id_t *sid)
{
    orv_net_addr_t a;
    memset(&a, 0, sizeof(a));
    a.type = ORV_NET_ADDR_TYPE_IPV4;
    // The IPv4 loopback address, stored in network byte order; the port goes in through a helper
    // that takes host order.
    a.u.ipv4.addr = htonl(0x7F000001);
    orv_net_addr_set_port_host_order(&a, port);
    orv_ips_txt_param_holder_t mine = {0, nullptr}, theirs = {0, nullptr};
    orv_status_t login_status = 1;
    orv_status_t st =
        orv_ips_cmd_login_netaddr(&a, nullptr, &mine, nullptr, nullptr, nullptr, sid, &login_status, &theirs);
    orv_ips_txt_param_holder_destroy(&theirs);
    // The call's own status comes first; the login status counts only when the call itself
    // succeeded.
    return st != ORV_OK ? st : login_status;
}

/* WRITE_10 or READ_10 of blocks at lba, waited for. */
orv_status_t rw(orv_ips_session_id_t sid, bool write, uint32_t lba, uint16_t blocks, uint8_t *buf)
{
    orv_ips_cmd_desc_t cd;
    orv_ips_scsi_cmd_results_t res;
    // Zeroed up front because the release of the response and sense buffers below also runs when
    // no command was sent.
    memset(&res, 0, sizeof(res));
    if (orv_ips_cmd_desc_init(&cd) != ORV_OK)
        return ORV_E_NOMEM;
    orv_ips_buffer_t cdb = {nullptr, 0};
    orv_status_t st = write ? orv_ips_cdb_out_write_10(0, lba, blocks, 0, &cdb)
                            : orv_ips_cdb_out_read_10(0, lba, blocks, 0, &cdb);
    if (st == ORV_OK) {
        orv_ips_buffer_t data = {buf, (orv_uint32_t)blocks * kBlock};
        // The one buffer is passed either as data out or as data in, with null for the other
        // direction.
        st = orv_ips_cmd_scsi(sid, 0, &cdb, write ? ORV_IPS_SCSI_CMD_FLAG_WRITE : ORV_IPS_SCSI_CMD_FLAG_READ,
                              data.size, 0, nullptr, nullptr, write ? &data : nullptr, write ? nullptr : &data, &cd,
                              &res, nullptr);
        // A command that was carried but ended with a nonzero SCSI status becomes an error too, so
        // callers test a single value.
        if (st == ORV_OK && res.status != 0)
            st = ORV_E_SYSTEM;
        orv_ips_cdb_free(write ? ORV_IPS_CDB_WRITE_10 : ORV_IPS_CDB_READ_10, &cdb);
    }
    orv_ips_mem_scsi_rsp_put(&res.rsp_data, &res.sense_data);
    orv_ips_cmd_desc_destroy(&cd);
    return st;
}

// Null dev means not started and sid 0 means not logged in; the workload's cleanup relies on both.
// Slots need no lock, since a task touches just its own two.
struct device_slot {
    void *dev = nullptr;
    orv_uint16_t port = 0;
    orv_ips_session_id_t sid = 0;
    std::vector<uint8_t> model = std::vector<uint8_t>(kLunBlocks * kBlock, 0);
};

/* The first block range of dev whose bytes differ from the model, as text
 * ("" when they agree). */
std::string check_all(device_slot &s, size_t dev)
{
    std::vector<uint8_t> got(kLunBlocks * kBlock);
    const orv_status_t st = rw(s.sid, false, 0, (uint16_t)kLunBlocks, got.data());
    if (st != ORV_OK)
        return "device " + std::to_string(dev) + ": a whole read failed with " + std::to_string(st);
    for (size_t i = 0; i < got.size(); i++)
        if (got[i] != s.model[i])
            return "device " + std::to_string(dev) + " offset " + std::to_string(i) + ": read " +
                   std::to_string(got[i]) + ", the model has " + std::to_string(s.model[i]);
    return "";
}

/* One task's ops over its two devices; the first fault it meets, as text. */
std::string task_run(const orv_test_devices_ops &ops, std::vector<device_slot> &slots, size_t task, uint64_t seed)
{
    // Each task has its own sequence, so its draws do not depend on how the threads interleave.
    // Seed 1 and task 2 start from 1000005.
    draw r{seed * 1000003u + task};
    for (size_t n = 0; n < kOps; n++) {
        const size_t dev = task * 2 + r.below(2);
        device_slot &s = slots[dev];
        // Out of 20: 0 to 8 writes, 9 to 17 reads, 18 delays, 19 loses the device.
        const uint32_t pick = r.below(20);
        const uint16_t blocks = (uint16_t)(1 + r.below(16));
        // Drawn after the length so that the range stays on the device: 16 blocks allow lba 0 to
        // 240, and 240 + 16 = 256.
        const uint32_t lba = r.below(kLunBlocks - blocks + 1);
        const std::string where = "device " + std::to_string(dev) + " lba " + std::to_string(lba);
        if (pick < 9) {
            std::vector<uint8_t> b((size_t)blocks * kBlock);
            for (auto &x : b)
                x = (uint8_t)r.next();
            const orv_status_t st = rw(s.sid, true, lba, blocks, b.data());
            if (st != ORV_OK)
                return where + ": a write failed with " + std::to_string(st);
            // The model changes only once the write has succeeded, so it holds what the device
            // acknowledged.
            memcpy(s.model.data() + (size_t)lba * kBlock, b.data(), b.size());
        } else if (pick < 18) {
            // Filled with a nonzero byte so that a read which leaves the buffer untouched does not
            // pass for blocks the model still has as zero.
            std::vector<uint8_t> b((size_t)blocks * kBlock, 0xEE);
            const orv_status_t st = rw(s.sid, false, lba, blocks, b.data());
            if (st != ORV_OK)
                return where + ": a read failed with " + std::to_string(st);
            for (size_t i = 0; i < b.size(); i++)
                if (b[i] != s.model[(size_t)lba * kBlock + i])
                    return where + " offset " + std::to_string((size_t)lba * kBlock + i) + ": a wrong byte";
        } else if (pick == 18) {
            /* Slow answers for a while. */
            const std::string line = "delay " + std::to_string(1 + r.below(40));
            if (!ops.script(s.dev, line.c_str()))
                return where + ": the device refused " + line;
        } else {
            /* Lost and back: its sessions go, its blocks stay. */
            if (!ops.script(s.dev, "lose") || !ops.script(s.dev, "restore") ||
                !ops.script(s.dev, "delay 0"))
                return where + ": the device refused a loss";
            orv_ips_session_id_t sid = 0;
            const orv_status_t st = login(s.port, &sid);
            if (st != ORV_OK)
                return where + ": no login after the loss, " + std::to_string(st);
            // Replaced only after a successful login; every later op on this device, and the final
            // logout, must use the new session.
            s.sid = sid;
            // Compared at once, before later writes could cover blocks that the loss wiped.
            const std::string bad = check_all(s, dev);
            if (!bad.empty())
                return bad + " (after a loss)";
        }
    }
    // Catches wrong blocks that no drawn read happened to hit; the texts of both devices are
    // joined.
    return check_all(slots[task * 2], task * 2) + check_all(slots[task * 2 + 1], task * 2 + 1);
}

} // namespace

std::vector<std::string> orv_test_devices_workload(const orv_test_devices_ops &ops, uint64_t seed)
{
    // One entry per task, each written by its own thread, so no lock is needed. Entry 0 also
    // collects start and login failures, which happen before any thread exists.
    std::vector<std::string> faults(kTasks);
    std::vector<device_slot> slots(kDevices);
    for (size_t i = 0; i < kDevices; i++) {
        orv_status_t st = ops.start(kLunBlocks * kBlock, &slots[i].dev, &slots[i].port);
        if (st != ORV_OK)
            faults[0] += "device " + std::to_string(i) + " did not start: " + std::to_string(st) + "; ";
        else if ((st = login(slots[i].port, &slots[i].sid)) != ORV_OK)
            faults[0] += "device " + std::to_string(i) + " refused the login: " + std::to_string(st) + "; ";
    }
    // A single device that failed to start or log in keeps all tasks from running; the cleanup
    // below still happens.
    if (faults[0].empty()) {
        std::vector<orv_test_thread> tasks;
        for (size_t t = 0; t < kTasks; t++)
            tasks.emplace_back([&, t] { faults[t] = task_run(ops, slots, t, seed); });
        // Joined before the cleanup, because the tasks use the sessions and devices that it takes
        // down.
        for (auto &t : tasks)
            t.join();
    }
    for (device_slot &s : slots) {
        // Logout precedes stop, while the device is still there to answer.
        if (s.sid != 0)
            (void)orv_ips_cmd_logout(s.sid, nullptr, nullptr, nullptr);
        if (s.dev != nullptr)
            ops.stop(s.dev);
    }
    return faults;
}

void orv_test_devices_expect_clean_run(const orv_test_devices_ops &ops)
{
    const char *s = getenv("ORV_SIM_SEED");
    // Text that is not a number parses as seed 0.
    const uint64_t seed = s != nullptr ? strtoull(s, nullptr, 10) : 1;
    const std::vector<std::string> faults = orv_test_devices_workload(ops, seed);
    for (size_t t = 0; t < faults.size(); t++)
        EXPECT_EQ("", faults[t]) << "task " << t << ", replay with ORV_SIM_SEED=" << seed;
}

void orv_test_devices_expect_defects_found(const orv_test_devices_ops &ops)
{
    // The says column is matched against the messages built in task_run and check_all, so
    // rewording those means changing this table too.
    const struct {
        orv_sim_osd_defect_t defect;
        const char *name;
        const char *says; /* in the first fault's text */
    } table[] = {
        {ORV_SIM_OSD_DEFECT_LAST_BLOCK_DROPPED, "a write's last block not stored", "offset"},
        {ORV_SIM_OSD_DEFECT_LOSS_ABORTS_ALL, "a loss aborting every session", "failed with"},
        {ORV_SIM_OSD_DEFECT_LOSS_FORGETS, "a lost device coming back empty", "after a loss"},
    };
    for (const auto &row : table) {
        SCOPED_TRACE(row.name);
        ops.plant(row.defect);
        std::string found;
        // Stops at the first seed that shows a fault; within that run the lowest-numbered task's
        // text is kept.
        for (uint64_t seed = 1; seed <= 20 && found.empty(); seed++)
            for (const std::string &f : orv_test_devices_workload(ops, seed))
                if (found.empty() && !f.empty())
                    found = f;
        // Reset before the assertion, which returns from the function on failure and would
        // otherwise leave the defect planted.
        ops.plant(ORV_SIM_OSD_DEFECT_NONE);
        ASSERT_FALSE(found.empty()) << "not found in 20 seeds";
        EXPECT_NE(std::string::npos, found.find("device ")) << found;
        EXPECT_NE(std::string::npos, found.find(row.says)) << found;
    }
}
