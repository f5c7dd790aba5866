/* The orphan group removal tool as a process against the loopback realm:
 * which groups it keeps, reports and removes, and how it pages. */
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "sim/realm/mgr/orv_sim_rm_mgmt.h"
#include "tests/utils/sm/orv_sm_tools_realm.h"

namespace orv_sm_remove_orphan_groups_test {

using namespace orv_sm_tools_realm;

// Each test shapes two sides: the volumes, clones and groups the realm manager knows, and the
// groups the storage manager lists. It then runs the tool as a child and compares exit status,
// printed text and recorded requests. The answer callback is installed at set-up but reads the
// fixture's members when a request arrives, so a test can change groups and removal_status between
// runs. Records add up over the runs of one test.
constexpr orv_uint16_t FN_REMOVE_GROUP = 62, FN_LIST = 65;
// The realm-manager call that the last test makes fail, to break the lookup of a volume's clones.
constexpr orv_uint32_t CLONES_CALL = 120;

/* The storage manager's group listing over groups, and its removals
 * (answered with removal_status of the group, else 0). */
class SmOrphanGroups : public fixture {
protected:
    // Held by the callback while it reads the shaped answers and appends records; tests take it
    // before reading the records.
    std::mutex m;
    // Keep in ascending order: a page is cut in this order and the tool goes on from its last id
    // plus one. With {0x30, 0x10} and pages of one, the next start would be 0x31 and 0x10 would
    // never be listed.
    std::vector<orv_uint32_t> groups;
    std::map<orv_uint32_t, orv_status_t> removal_status;
    std::vector<orv_uint64_t> list_starts;
    std::vector<orv_sm_list_rpc_args_v1_t> lists;
    // Holds removals asked for, not removals that succeeded: a group answered with an error is
    // recorded too.
    std::vector<orv_uint32_t> removed;

    void shape_tools() override
    {
        orv_sim_sm_answer_t a;
        a.fill = [this](const orv_rpc_gen_op_t *op, void *const *ins, void *const *outs) {
            std::lock_guard<std::mutex> g(m);
            if (op->fn == FN_LIST) {
                const auto *in = static_cast<const orv_sm_list_rpc_args_v1_t *>(ins[0]);
                lists.push_back(*in);
                // Static because the result carries only a pointer to these entries, which must
                // stay valid after the callback returns. Each listing overwrites the page, under
                // m.
                static std::vector<orv_stor_obj_id_t> page;
                page.clear();
                for (orv_uint32_t grp : groups)
                    if (grp >= in->start_id && page.size() < in->max_entries)
                        page.push_back({SM, 0, grp});
                static_cast<orv_sm_list_rpc_res_v1_t *>(outs[0])->obj_ids = {(orv_rpc_arrdim_t)page.size(),
                                                                             page.data()};
            } else if (op->fn == FN_REMOVE_GROUP) {
                const auto *in = static_cast<const orv_sm_remove_group_rpc_args_v1_t *>(ins[0]);
                removed.push_back(in->group);
                auto it = removal_status.find(in->group);
                if (it != removal_status.end())
                    static_cast<orv_sm_remove_group_rpc_res_v1_t *>(outs[0])->status = it->second;
            }
        };
        sm.set_default(a);
    }
    /* A group the realm manager knows by itself (none of the clones'). */
    void rm_knows(orv_uint32_t grp)
    {
        std::lock_guard g(realm.m);
        orv_rm_ogroup_info_t info{};
        info.ogroup_id = grp;
        info.sm_mgr_id = SM;
        realm.mgmt->state.ogroups[grp] = info;
    }
    void clones(orv_uint32_t of, const std::vector<orv_uint32_t> &grps)
    {
        std::lock_guard g(realm.m);
        // Appends to what is there, so repeated calls for one group add up.
        auto &list = realm.mgmt->state.clones_of[of];
        for (orv_uint32_t grp : grps) {
            orv_rm_snapshot_id_and_grp_t c{};
            c.grp_id = {SM, grp};
            list.push_back(c);
        }
    }
    orv_sm_tools_result orphans(const std::vector<std::string> &args)
    {
        return run("/opt/orv/bin/orv_sm_remove_orphan_groups", args);
    }
    // Counts over all runs of the test so far, so a check for zero has to come before the run that
    // removes.
    size_t sm_calls(orv_uint16_t fn)
    {
        size_t n = 0;
        for (const auto &q : sm.requests())
            n += q.fn == fn;
        return n;
    }
};

std::string group_line(orv_uint32_t grp, const char *verdict)
{
    // The longest verdict gives a line of 115 characters; snprintf would cut a line that reached
    // 160 and the comparison would then fail.
    char b[160];
    snprintf(b, sizeof(b), "Group I-xD%016llx-xG%08x-xU%016llx found and is %s\n", (unsigned long long)SM, grp, 0ull,
             verdict);
    return b;
}

// A dry run (-n) words an orphan as WOULD and a real run as DELETING, while a kept group reads the
// same in both.
const char *const KEPT = "known by the RM, not deleting.", *const WOULD = "not known by the RM, would have been removed",
                  *const DELETING = "not known by the RM, deleting";

TEST_F(SmOrphanGroups, KeepsRootCloneAndRealmGroupsAndRemovesOnlyTheRest)
{
    /* Volume 1's root 0x4242, its clone 0x10, a group the realm manager
     * made since (0x20), two orphans. */
    clones(VOL1_GROUP, {0x10});
    rm_knows(0x20);
    groups = {0x10, 0x20, 0x30, 0x31, VOL1_GROUP};
    // Only the volume's root and its clones are announced up front. 0x20 is missing here, yet its
    // line below must still say it is kept.
    const std::string head = "Checking for groups related to Vol ID: 1, Vol Grp: 0x4242\nAdded grp 0x4242\n"
                             "Added grp 0x10\n";

    const auto dry = orphans({mgr_text(SM), "-n"});
    EXPECT_EQ(0, dry.status) << dry.out << dry.err;
    EXPECT_EQ(head + group_line(0x10, KEPT) + group_line(0x20, KEPT) + group_line(0x30, WOULD) +
                  group_line(0x31, WOULD) + group_line(VOL1_GROUP, KEPT),
              dry.out);
    EXPECT_EQ(0u, sm_calls(FN_REMOVE_GROUP));

    /* The first removal fails; the next still goes, and the run fails. */
    removal_status[0x30] = 4210;
    const auto real = orphans({mgr_text(SM)});
    EXPECT_EQ(1, real.status) << real.out;
    // The injected 4210 is printed in hexadecimal, as 0x1072.
    EXPECT_EQ(head + group_line(0x10, KEPT) + group_line(0x20, KEPT) + group_line(0x30, DELETING) +
                  "Error removing group 0x30: 0x1072 (SM: object not found), but continuing\n" +
                  group_line(0x31, DELETING) + group_line(VOL1_GROUP, KEPT),
              real.out);
    std::lock_guard<std::mutex> g(m);
    EXPECT_EQ((std::vector<orv_uint32_t>{0x30, 0x31}), removed);
}

TEST_F(SmOrphanGroups, ListingsOfAHundredGoOnAtTheLastGroupPlusOne)
{
    // A step of two leaves a gap after each group, so a start of last id plus one cannot be
    // mistaken for the next group's own id.
    for (orv_uint32_t i = 0; i < 250; i++)
        groups.push_back(0x1000 + 2 * i);
    const auto r = orphans({mgr_text(SM), "-n"});
    EXPECT_EQ(0, r.status) << r.err;
    std::lock_guard<std::mutex> g(m);
    // 250 groups come as pages of 100, 100, 50 and 0: the short page does not end the paging, the
    // empty one does. The assertion must stop the test on another count, because the loop indexes
    // the four starts by lists.size().
    ASSERT_EQ(4u, lists.size());
    // In numbers: 1, 0x10c7, 0x118f and 0x11f3.
    const orv_uint64_t starts[] = {1, 0x1000 + 2 * 99 + 1, 0x1000 + 2 * 199 + 1, 0x1000 + 2 * 249 + 1};
    for (size_t i = 0; i < lists.size(); i++) {
        EXPECT_EQ(starts[i], lists[i].start_id) << i;
        EXPECT_EQ(100u, lists[i].max_entries);
        EXPECT_EQ(SM, lists[i].target_mgr);
        EXPECT_EQ(SM, lists[i].obj_id.dev_id);
        EXPECT_EQ(0u, lists[i].obj_id.grp_id);
        EXPECT_EQ(0u, lists[i].brickset_id);
    }
}

TEST_F(SmOrphanGroups, RealmFailuresStopBeforeAnyListing)
{
    {
        std::lock_guard g(realm.m);
        realm.mgmt->state.volumes.clear();
    }
    // A realm without volumes counts as success, with exit status 0.
    const auto none = orphans({mgr_text(SM)});
    EXPECT_EQ(0, none.status);
    EXPECT_EQ("No volumes found\n", none.out);
    EXPECT_TRUE(sm.requests().empty());

    {
        // add_volume takes no lock itself, so it is held here now that the realm is running.
        std::lock_guard g(realm.m);
        add_volume(VOL1_ID, "/vol1", VOL1_GROUP);
    }
    realm.inject_status(CLONES_CALL, {11030});
    const auto failed = orphans({mgr_text(SM)});
    EXPECT_EQ(1, failed.status);
    // Compares only up to and including "failed: " (8 characters), leaving the status wording
    // open. If that text is absent, npos + 8 wraps to 7 and the short prefix fails the comparison.
    EXPECT_EQ("Checking for groups related to Vol ID: 1, Vol Grp: 0x4242\n"
              "/opt/orv/bin/orv_sm_remove_orphan_groups: orv_rm_snapshot_get_clones_clones() failed: ",
              failed.out.substr(0, failed.out.find("failed: ") + 8));
    EXPECT_TRUE(sm.requests().empty());
}

} // namespace orv_sm_remove_orphan_groups_test
