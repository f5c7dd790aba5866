/* The tools' loopback realm (orv_sm_tools_realm.h). */
#include "sim/realm/mgr/orv_sim_rm_mgmt.h"
#include "tests/utils/sm/orv_sm_tools_realm.h"

#include <sys/stat.h>

#include <cstdio>

#include "common/orv_brick.h"
#include "common/orv_unicode.h"
#include "net/orv_net_addr.h"
#include "tests/support/orv_test_osd_kept.h"

namespace orv_sm_tools_realm {

// Builds the realm that the tools are run against and tears it down again. SetUp narrows the
// directory's mode, runs the base set-up and writes the client configuration, whose directory run
// passes to each tool through the environment. shape_more fills in the default brickset and
// volume, then calls shape_tools for the test's own changes. Object stores are added later by
// start_osd and handed back in TearDown.
std::string mgr_text(orv_uint64_t id)
{
    char b[32];
    snprintf(b, sizeof(b), "0x%016llx", (unsigned long long)id);
    return b;
}

std::string id_text(const orv_stor_obj_id_t &id)
{
    char b[96];
    snprintf(b, sizeof(b), "I-xD%016llx-xG%08x-xU%016llx", (unsigned long long)id.dev_id, id.grp_id,
             (unsigned long long)id.obj_id);
    return b;
}

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

std::vector<orv_sim_sm_request_t> fixture::requests_of(orv_uint16_t fn)
{
    std::vector<orv_sim_sm_request_t> out;
    for (const auto &q : sm.requests())
        if (q.fn == fn)
            out.push_back(q);
    return out;
}

void fixture::shape_more()
{
    // The worker's id gets the loopback storage manager's own address, so requests sent to either
    // id end up in the same sm.requests().
    realm.set_addrs(RW, {sm.addr()});
    realm.mgmt->state.on = true;
    orv_brickset_info_t bs{};
    bs.set_id = BRICKSET1;
    orv_unicode_ascii_to_fit("bs1", bs.name, sizeof(bs.name));
    realm.mgmt->state.bricksets[BRICKSET1] = bs;
    realm.mgmt->state.next_brickset = BRICKSET1 + 1;
    add_volume(VOL1_ID, "/vol1", VOL1_GROUP);
    // Comes last so that an override can change or remove the defaults set above.
    shape_tools();
}

// Takes no lock: once the realm is running, the caller must hold realm.m. An id already present is
// overwritten, and next_volume only ever rises, so adding id 1 leaves it at 2 or more.
void fixture::add_volume(orv_uint32_t id, const char *path, orv_uint32_t group)
{
    orv_volume_info_t v;
    memset(&v, 0, sizeof(v));
    v.vol_id = id;
    orv_unicode_ascii_to_fit(path, v.pathname, sizeof(v.pathname));
    v.set_id = BRICKSET1;
    v.root_obj_id = {SM, 1, group};
    v.db_serial = {0, 1};
    realm.mgmt->state.volumes[id] = v;
    if (realm.mgmt->state.next_volume <= id)
        realm.mgmt->state.next_volume = id + 1;
}

bool fixture::start_osd(orv_uint64_t id, const orv_sim_osd_proc::keys_t &keys)
{
    std::unique_ptr<orv_sim_osd_proc> osd = orv_test_osd_take(keys);
    if (osd == nullptr)
        return false;
    const orv_net_addr_t a = orv_sim_loopback(osd->port());
    orv_sim_rm_brick b{};
    if (orv_brick_mgr_id_to_serial(id, &b.info.dataserial) != ORV_OK)
        return false;
    b.info.mgr_id = id;
    b.info.brick_state = 6; /* online */
    b.info.brickset_id = BRICKSET1;
    b.info.primary_addr = a;
    {
        std::lock_guard g(realm.m);
        realm.set_addrs(id, {a});
        // The key is the serial's raw bytes at full length, so zero bytes inside it do not cut it
        // short.
        realm.mgmt->state.bricks[std::string((const char *)b.info.dataserial, sizeof(b.info.dataserial))] = b;
    }
    osds.push_back(std::move(osd));
    return true;
}

void fixture::SetUp()
{
    /* The configuration's directory is the test's alone. */
    ASSERT_EQ(0, chmod(dir.path().c_str(), 0700));
    orv_sm_loopback::fixture::SetUp();
    // Follows the base set-up because the file names the realm managers.
    write_client_config(dir.file("orv_rm_client_config.cfg"));
}

void fixture::TearDown()
{
    // The stores are handed back for later tests before the base fixture takes the realm down.
    for (size_t i = 0; i < osds.size(); i++)
        orv_test_osd_put(osds[i]);
    osds.clear();
    orv_sm_loopback::fixture::TearDown();
}

orv_sm_tools_result fixture::run(const std::string &argv0, const std::vector<std::string> &args, int deadline_s,
                                 const orv_sm_tools_spawn &spawn)
{
    return orv_sm_tools_run(argv0, args, {{"ORV_BINDCACHE_CONFIG_DIR", dir.path()}}, deadline_s, spawn);
}

} // namespace orv_sm_tools_realm
