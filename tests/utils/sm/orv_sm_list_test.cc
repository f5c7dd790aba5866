/* orv_sm_list and orv_sm_list_multi as processes against the loopback
 * storage manager, which answers each listing from scripted batches: what
 * each option sends, how batches advance, what is printed and how the
 * tools fail. */
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "sim/realm/mgr/orv_sim_rm_mgmt.h"
#include "tests/support/orv_test_script.h"
#include "tests/utils/sm/orv_sm_tools_realm.h"

namespace orv_sm_list_test {

using namespace orv_sm_tools_realm;

// Takes the group first and the device last, so that most calls can leave out the manager; the
// struct itself is ordered device, object, group.
orv_stor_obj_id_t oid(orv_uint32_t grp, orv_uint64_t obj, orv_uint64_t dev = SM) { return {dev, obj, grp}; }

/* One list or list_multi request as the storage manager decoded it. */
struct seen {
    // Holds both kinds of request: a plain listing leaves min at 0 and groups empty, a multi
    // listing leaves brickset at 0.
    orv_uint64_t target = 0, start = 0;
    orv_uint32_t max = 0, min = 0, brickset = 0;
    orv_uint16_t options = 0;
    std::vector<orv_uint32_t> groups;
};

/* One scripted list_multi reply: per group its results (placed at
 * group x max_entries), and the more bit. */
struct multi_batch {
    // An inner list may be empty, for a group without results in this reply, but must not be
    // longer than the request's max_entries, or its entries would run into the next group's slots.
    std::vector<std::vector<orv_stor_obj_id_t>> groups;
    bool more = false;
};

class SmList : public fixture {
protected:
    // Held while a request is answered and while got is copied out. The tests fill the two queues
    // below without it, between runs, when no tool is asking.
    std::mutex mu;
    std::vector<seen> got;
    orv_test::script_queue<std::vector<orv_stor_obj_id_t>> batches;
    orv_test::script_queue<multi_batch> multi;
    /* The replies' storage, alive until the test ends (a deque: its
     * elements stay where they are as it grows). */
    std::deque<std::vector<orv_stor_obj_id_t>> keep_ids;
    // Each multi reply adds two elements, its share counts and then its per-group counts. The
    // reference to the first is still in use when the second is added, which a growing vector
    // would not allow.
    std::deque<std::vector<orv_uint16_t>> keep_u16;

    void SetUp() override
    {
        fixture::SetUp();
        orv_sim_sm_answer_t a;
        a.fill = [this](const orv_rpc_gen_op_t *op, void *const *ins, void *const *outs) { answer(op, ins, outs); };
        sm.set_default(a);
    }
    void answer(const orv_rpc_gen_op_t *op, void *const *ins, void *const *outs)
    {
        std::lock_guard<std::mutex> g(mu);
        seen s;
        // 77 is the multi listing. Any other procedure is read as a plain listing, so the tests of
        // this fixture must not have the tool send the manager a third kind.
        const bool is_multi = op->fn == 77;
        if (!is_multi) {
            const auto *in = static_cast<const orv_sm_list_rpc_args_v1_t *>(ins[0]);
            auto *r = static_cast<orv_sm_list_rpc_res_v1_t *>(outs[0]);
            s = {in->target_mgr, in->start_id, in->max_entries, 0, in->brickset_id, in->options, {}};
            got.push_back(s);
            // The request has been recorded by now, so it counts even when no batch is left. The
            // reply then has no entries, which ends a listing made with -A.
            if (batches.empty())
                return;
            // The reply holds just a size and a pointer, and is encoded after this function has
            // returned. The batch is therefore copied to storage that lives as long as the fixture
            // before it leaves the queue.
            auto &ids = keep_ids.emplace_back(batches.front());
            batches.pop_front();
            r->obj_ids = {(orv_rpc_arrdim_t)ids.size(), ids.data()};
            return;
        }
        const auto *in = static_cast<const orv_sm_list_multi_rpc_args_v1_t *>(ins[0]);
        auto *r = static_cast<orv_sm_list_multi_rpc_res_v1_t *>(outs[0]);
        s = {in->target_mgr, in->start_id, in->max_entries, in->min_entries, 0, in->options, {}};
        // The group numbers are copied because the array belongs to the decoded request, which
        // does not outlast the call.
        s.groups.assign(in->groups.data, in->groups.data + in->groups.size);
        got.push_back(s);
        if (multi.empty())
            return;
        const multi_batch b = multi.front();
        multi.pop_front();
        // Every group gets max_entries slots, used or not: two groups at 100 make 200 slots. Those
        // left over stay zero, and num_objs tells the tool how many to read in each group.
        auto &ids = keep_ids.emplace_back(b.groups.size() * in->max_entries);
        auto &shares = keep_u16.emplace_back(ids.size());
        auto &counts = keep_u16.emplace_back();
        for (size_t l = 0; l < b.groups.size(); l++) {
            counts.push_back((orv_uint16_t)b.groups[l].size());
            for (size_t k = 0; k < b.groups[l].size(); k++) {
                // For the second group (l = 1) with max_entries 100, the third result (k = 2) goes
                // to slot 102 and gets share count 12. The share count starts again at 10 in each
                // group, so it shows the position within the group.
                ids[l * in->max_entries + k] = b.groups[l][k];
                shares[l * in->max_entries + k] = (orv_uint16_t)(10 + k);
            }
        }
        r->obj_ids = {(orv_rpc_arrdim_t)ids.size(), ids.data()};
        r->share_counts = {(orv_rpc_arrdim_t)shares.size(), shares.data()};
        r->num_objs = {(orv_rpc_arrdim_t)counts.size(), counts.data()};
        // Bit 0 is the more bit.
        r->list_flags = b.more ? 1 : 0;
    }
    // Returns a copy taken under the lock. The list grows over all runs of a test, so a second
    // run's first request comes after those of the first.
    std::vector<seen> requests()
    {
        std::lock_guard<std::mutex> g(mu);
        return got;
    }
    orv_sm_tools_result list(const std::vector<std::string> &args) { return run("/opt/orv/bin/orv_sm_list", args); }
    orv_sm_tools_result multi_run(const std::vector<std::string> &args)
    {
        std::vector<std::string> a = args;
        a.insert(a.begin(), mgr_text(SM));
        return run("/opt/orv/bin/orv_sm_list_multi", a);
    }
};

/* ---- orv_sm_list --------------------------------------------------------- */

TEST_F(SmList, WithoutAllOneRequestCarriesTheOptionsAndNothingIsPrinted)
{
    // Two batches are queued so that a tool that went on without -A would find more to list; one
    // request must be all that is sent.
    batches = {{oid(7, 1), oid(7, 2)}, {oid(7, 3)}};
    const auto r = list({id_text(oid(7, 0)), "-m", "9", "-s", "4", "-y"});
    EXPECT_EQ(0, r.status) << r.out;
    EXPECT_EQ("", r.out);
    const auto q = requests();
    ASSERT_EQ(1u, q.size());
    EXPECT_EQ(SM, q[0].target);
    EXPECT_EQ(4u, q[0].start);
    EXPECT_EQ(9u, q[0].max);
    // The value comes from -y: -m and -s travel in fields of their own, and the plain run below
    // sends 0.
    EXPECT_EQ(0x200, q[0].options);

    // This run takes the batch left over from the first and shows the defaults: at most 100
    // entries and no options.
    const auto plain = list({id_text(oid(7, 0))});
    EXPECT_EQ(0, requests()[1].options);
    EXPECT_EQ(100u, requests()[1].max);
    EXPECT_EQ(0, plain.status);
}

TEST_F(SmList, AllStopsAtMaxResultsCountingSkippedEntriesAndAdvancesTheStart)
{
    /* A group listing with a filter: the object-0 entry is skipped but
     * counted, so five entries are examined over three requests. */
    batches = {{oid(7, 0), oid(7, 5)}, {oid(7, 8), oid(7, 9)}, {oid(7, 12), oid(7, 13)}, {oid(7, 20)}};
    // With -m 2 and -n 5 the first two replies bring the count to 4, the skipped object 0
    // included. Object 12 is the fifth, so 13 is not printed and the fourth batch is never asked
    // for.
    const auto r = list({id_text(oid(7, 0)), "-A", "-n", "5", "-m", "2", "-a", "ORV_STOR_ATTR_OBJ_COMMON_V1_RSRC_LENGTH:0"});
    EXPECT_EQ(0, r.status) << r.out;
    const auto q = requests();
    ASSERT_EQ(3u, q.size());
    EXPECT_EQ(0u, q[0].start);
    EXPECT_EQ(6u, q[1].start);  /* last object number + 1 */
    EXPECT_EQ(10u, q[2].start);
    // The entry number is the position within its reply and starts again at 0 with each one.
    // Object 5 is entry 1 because the skipped object 0 was entry 0.
    const std::string want = "  entry 1: " + id_text(oid(7, 5)) + "\n  entry 0: " + id_text(oid(7, 8)) +
                             "\n  entry 1: " + id_text(oid(7, 9)) + "\n  entry 0: " + id_text(oid(7, 12)) + "\n";
    EXPECT_EQ(want, r.out);
}

TEST_F(SmList, AGroupListingEndsAtTheLargestObjectNumberOrAReplyThatDoesNotMoveOn)
{
    /* After the largest object number the next start would wrap round to
     * 0 and list the group again; a reply behind its start would be asked
     * for again and again. Either is the listing's last request. */
    const struct {
        std::vector<std::string> args;
        std::vector<orv_stor_obj_id_t> batch;
    } cases[] = {
        {{id_text(oid(7, 0)), "-A", "-I"}, {oid(7, 5), oid(7, ~0ull)}},
        {{id_text(oid(7, 0)), "-A", "-I", "-s", "9"}, {oid(7, 3)}},
    };
    for (const auto &c : cases) {
        const size_t before = requests().size();
        // The same batch is queued three times, so a tool that did not stop would print the
        // entries again and raise the request count. The assignment also drops what the previous
        // case left.
        batches = {c.batch, c.batch, c.batch};
        const auto r = list(c.args);
        EXPECT_EQ(0, r.status) << r.out;
        std::string want;
        // The reply that ends the listing is still printed in full, even where it lies behind the
        // start: object 3 appears although the listing began at 9.
        for (const auto &id : c.batch)
            want += id_text(id) + "\n";
        EXPECT_EQ(want, r.out);
        EXPECT_EQ(before + 1, requests().size());
    }
}

TEST_F(SmList, ADeviceListingAdvancesByGroupAndPrintsIdsOnlyWithI)
{
    batches = {{oid(3, 0), oid(5, 0)}, {oid(9, 0)}};
    // The id has group 0, so the entries are groups, and the next start is the last group number
    // plus one: 5 gives 6, and 9 gives 10.
    const auto r = list({id_text(oid(0, 0)), "-A", "-I"});
    EXPECT_EQ(0, r.status) << r.out;
    const auto q = requests();
    ASSERT_EQ(3u, q.size()); /* the third answers no entries */
    EXPECT_EQ(6u, q[1].start);
    EXPECT_EQ(10u, q[2].start);
    EXPECT_EQ(id_text(oid(3, 0)) + "\n" + id_text(oid(5, 0)) + "\n" + id_text(oid(9, 0)) + "\n", r.out);
}

TEST_F(SmList, ABricksetListingPrintsEachGroupsManagerAndFailsWhenALookupFails)
{
    constexpr orv_uint64_t SM2 = 0x0200000000000077ull;
    {
        // Just group 3 is entered in the realm's state, so looking up group 4 fails.
        std::lock_guard g(realm.m);
        orv_rm_ogroup_info_t info{};
        info.ogroup_id = 3;
        info.sm_mgr_id = SM2;
        realm.mgmt->state.ogroups[3] = info;
    }
    // Both entries carry a device id that is not a manager's. The tool replaces it by the manager
    // it looks up, so the output shows for each group whether that worked.
    batches = {{oid(3, 0, 0x0600000000000001ull), oid(4, 0, 0x0600000000000001ull)}};
    const auto r = list({id_text(oid(0, 0)), "-A", "-b", "3"});
    /* Group 4 is unknown: its entry keeps its device id, and the run fails. */
    EXPECT_EQ(1, r.status) << r.out;
    EXPECT_EQ("  entry 0: " + id_text(oid(3, 0, SM2)) + "\n  entry 1: " + id_text(oid(4, 0, 0x0600000000000001ull)) +
                  "\n",
              r.out);
    EXPECT_EQ(3u, requests()[0].brickset);
}

TEST_F(SmList, BadFiltersRealmNamesAndFailedRequestsExitOne)
{
    // The same attribute as in the filtered listing above, but without the ":0" after it.
    const auto filter = list({id_text(oid(7, 0)), "-a", "ORV_STOR_ATTR_OBJ_COMMON_V1_RSRC_LENGTH"});
    EXPECT_EQ(1, filter.status);
    EXPECT_TRUE(has(filter.out,
                    "/opt/orv/bin/orv_sm_list: Could not parse attribute spec: 0x24 (Error parsing the input buffer)\n"))
        << filter.out;
    EXPECT_TRUE(requests().empty());

    // A name of 49 characters does not fit the buffer the tool converts it into, and the run ends
    // before anything is sent.
    const std::string name49(49, 'r');
    const auto realm_name = list({id_text(oid(7, 0)), "-r", name49});
    EXPECT_EQ(1, realm_name.status);
    EXPECT_TRUE(has(realm_name.out, "Could not convert realm name \"" + name49 + "\" to unicode: "));
    EXPECT_TRUE(has(realm_name.out, "0x16 (Buffer is too small)\n")) << realm_name.out;
    EXPECT_TRUE(requests().empty());

    sm.script({4114});
    const auto failed = list({id_text(oid(7, 0)), "-A"});
    EXPECT_EQ(1, failed.status);
    EXPECT_TRUE(has(failed.out, "/opt/orv/bin/orv_sm_list: sm_list returned unsuccessfully with ")) << failed.out;
}

TEST_F(SmList, HelpShowsTheApplicationNotes)
{
    const auto r = list({"--help"});
    // Both streams are searched, since the test does not care which of them the help text goes to.
    EXPECT_TRUE(has(r.out + r.err, " Application Notes:\n     When listing groups in a brickset, this utility\n"))
        << r.out << r.err;
    EXPECT_TRUE(has(r.out + r.err, "fails to get it for any reason the SM ID is just set to 0\n"));
}

/* ---- orv_sm_list_multi --------------------------------------------------- */

TEST_F(SmList, MultiSendsTheListedGroupsInOrderAndMinEntriesDefaultsToMax)
{
    // -x and -d set one bit each, 0x500 together. Without -i, the minimum follows -m and is 50 as
    // well.
    const auto r = multi_run({"-g", "7 9 12", "-m", "50", "-x", "-d", "-s", "3"});
    EXPECT_EQ(0, r.status) << r.out;
    const auto q = requests();
    ASSERT_EQ(1u, q.size());
    EXPECT_EQ((std::vector<orv_uint32_t>{7, 9, 12}), q[0].groups);
    EXPECT_EQ(SM, q[0].target);
    EXPECT_EQ(50u, q[0].max);
    EXPECT_EQ(50u, q[0].min);
    EXPECT_EQ(3u, q[0].start);
    EXPECT_EQ(0x500, q[0].options);

    // Just the request matters here: an explicit -i overrides the default, and the options are 0
    // again without -x and -d.
    multi_run({"-g", "7", "-i", "4"});
    EXPECT_EQ(4u, requests()[1].min);
    EXPECT_EQ(0, requests()[1].options);
}

TEST_F(SmList, MultiListsAVolumesClonesInReverseOrder)
{
    {
        std::lock_guard g(realm.m);
        auto &clones = realm.mgmt->state.clones_of[VOL1_GROUP];
        // The volume's own group is entered as the first of its clones. The request must hold the
        // same three groups from last to first, so the volume comes at the end.
        for (orv_uint32_t grp : {VOL1_GROUP, 0x5001u, 0x5002u}) {
            orv_rm_snapshot_id_and_grp_t c{};
            c.grp_id.grp_id = grp;
            clones.push_back(c);
        }
    }
    const auto r = multi_run({"-v", "/vol1"});
    EXPECT_EQ(0, r.status) << r.out;
    const auto q = requests();
    ASSERT_EQ(1u, q.size());
    EXPECT_EQ((std::vector<orv_uint32_t>{0x5002u, 0x5001u, VOL1_GROUP}), q[0].groups);

    const auto missing = multi_run({"-v", "/nosuch"});
    EXPECT_EQ(1, missing.status);
    EXPECT_TRUE(has(missing.out, "Error getting info for volume /nosuch: ")) << missing.out;
}

TEST_F(SmList, MultiRefusesMissingAndBadGroupsBeforeAnyRequest)
{
    const auto none = multi_run({});
    EXPECT_EQ(1, none.status);
    EXPECT_EQ("Must specify either group-list or volume name\n", none.out);

    // The bad entry stands between two good ones. The whole list has to be parsed before anything
    // is sent, or group 7 would already have been asked for.
    const auto bad = multi_run({"-g", "7 x9 12"});
    EXPECT_EQ(1, bad.status);
    EXPECT_TRUE(has(bad.out, "\"x9\"")) << bad.out;
    EXPECT_TRUE(requests().empty());
}

TEST_F(SmList, MultiPrintsEachGroupsResultsAtItsSlotsAndAdvancesTheStart)
{
    /* Two groups of max_entries 100: the second's three results sit at
     * slots 100 to 102. */
    multi = {{{{oid(7, 4), oid(7, 30)}, {oid(9, 5), oid(9, 6), oid(9, 41)}}, true}, {{{}, {oid(9, 50)}}, false}};
    const auto r = multi_run({"-g", "7 9", "-p"});
    EXPECT_EQ(0, r.status) << r.out;
    // num_results counts on over groups and replies, from 1 to 6, while index is the slot within
    // the current reply. Object 50 therefore has index 100 again: it is the first result of the
    // second group.
    const std::string want = id_text(oid(7, 4)) + " share_count: 10, num_results 1, index 0\n" +
                             id_text(oid(7, 30)) + " share_count: 11, num_results 2, index 1\n" +
                             id_text(oid(9, 5)) + " share_count: 10, num_results 3, index 100\n" +
                             id_text(oid(9, 6)) + " share_count: 11, num_results 4, index 101\n" +
                             id_text(oid(9, 41)) + " share_count: 12, num_results 5, index 102\n" +
                             id_text(oid(9, 50)) + " share_count: 10, num_results 6, index 100\n";
    EXPECT_EQ(want, r.out);
    const auto q = requests();
    ASSERT_EQ(2u, q.size());
    // The highest number is taken over all groups of the reply: 41 in group 9 and not 30 in group
    // 7.
    EXPECT_EQ(42u, q[1].start); /* highest object number + 1 */
}

TEST_F(SmList, MultiEndsOnAReplyWithoutTheMoreBitAndAtMaxResults)
{
    // The second batch must stay unused: even with -A, a reply without the more bit is the last.
    multi = {{{{oid(7, 1)}}, false}, {{{oid(7, 2)}}, false}};
    const auto once = multi_run({"-g", "7", "-A"});
    EXPECT_EQ(0, once.status);
    EXPECT_EQ(1u, requests().size());
    EXPECT_EQ("", once.out);

    /* More remains, but max_results is reached without all. */
    multi = {{{{oid(7, 1), oid(7, 2)}}, true}, {{{oid(7, 3)}}, false}};
    // The first reply has the more bit set but already brings the two results that -n allows. The
    // count of 2 below includes the single request of the run before.
    const auto capped = multi_run({"-g", "7", "-n", "2", "-p"});
    EXPECT_EQ(0, capped.status);
    EXPECT_EQ(2u, requests().size());

    sm.script({4114});
    const auto failed = multi_run({"-g", "7"});
    EXPECT_EQ(1, failed.status);
    EXPECT_TRUE(has(failed.out, ": sm_list returned unsuccessfully with ")) << failed.out;
}

} // namespace orv_sm_list_test
