/* The winbind client's requests against the stand-in daemon: the bytes
 * each request puts at the documented offsets, what each answer fills in,
 * synchronous and asynchronous forms, the configuration and home domain,
 * and the requests' own refusals. */
#include <string.h>

#include <string>

#include "tests/sec/wbd/orv_sec_wbd_test_util.h"
#include "tests/support/orv_test_env.h"

namespace orv_sec_wbd_requests_test {

using namespace orv_wbd_test;
using sim = orv_sim_winbind;

// Reads a 32-bit word in host byte order. There is no bounds check, so off + 4 must not exceed the
// request's size.
uint32_t at(const std::vector<uint8_t> &r, size_t off)
{
    uint32_t v;
    memcpy(&v, &r[off], 4);
    return v;
}

// Uses EXPECT because a fatal gtest assertion cannot be used in a function that returns a value;
// after a failure the caller still gets `out`, whatever it holds.
orv_sid_t orv_sid(const sim::sid &s)
{
    orv_sid_t out;
    std::vector<uint8_t> b = s.bytes();
    EXPECT_EQ(ORV_OK, orv_sec_wbd_copy_sid_wbd_to_orv(b.data(), &out));
    return out;
}

// Each test gets its own daemon and a newly started client, so index 0 in the recorded requests is
// the configuration request.
class orv_sec_wbd_requests : public wbd_fixture {};

TEST_F(orv_sec_wbd_requests, RequestsPutTheirFieldsAtTheDocumentedOffsets)
{
    /* The start loaded the configuration: command 13, nothing else. */
    std::vector<std::vector<uint8_t>> seen = daemon.requests();
    ASSERT_EQ(1u, seen.size());
    EXPECT_EQ(1320u, at(seen[0], 0));
    EXPECT_EQ(13u, at(seen[0], 4));
    EXPECT_EQ(0u, at(seen[0], 8));

    ASSERT_EQ(ORV_OK, uid_to_sid(1000));
    orv_sec_wbd_member_res_t mres;
    orv_uint32_t member = 9;
    mres.is_member = &member;
    // Null in place of the callback makes an _async call synchronous: it returns the final status,
    // not ORV_E_IN_PROGRESS, and the result is filled in on return.
    ASSERT_EQ(ORV_OK, orv_sec_wbd_name_is_member_of_gid_async(0, "alice", 4242, nullptr, nullptr, nullptr, &mres));
    orv_sid_t group = orv_sid(user_sid(513));
    ASSERT_EQ(ORV_OK, orv_sec_wbd_rid_is_member_of_group_sid_async(0, 0, 77, &group, nullptr, nullptr, nullptr, &mres));
    orv_identity_t id;
    ASSERT_EQ(ORV_OK, orv_sec_wbd_user_name_to_orv_identity(0, ORV_IDENTITY_TYPE_USER_SID, 0, "alice", &id));
    orv_identity_t gid = {};
    gid.type = ORV_IDENTITY_TYPE_GID;
    gid.u.gid = 2000;
    char name[50];
    orv_sec_wbd_name_res_t nres = {0, name};
    ASSERT_EQ(ORV_OK, orv_sec_wbd_orv_id_to_name_async(0, &gid, sizeof(name), nullptr, nullptr, nullptr, &nres));
    EXPECT_STREQ("wbdstaff", name);

    seen = daemon.requests();
    // The configuration request and the five above. Each finished before the next began, so the
    // indexes follow the order of the calls.
    ASSERT_EQ(6u, seen.size());
    for (const auto &r : seen)
        EXPECT_EQ(1320u, at(r, 0));
    EXPECT_EQ(14u, at(seen[1], 4));
    EXPECT_EQ(1000u, at(seen[1], 540));
    EXPECT_EQ(12u, at(seen[2], 4));
    EXPECT_STREQ("alice", (const char *)&seen[2][276]);
    // The gid travels as decimal text here, while command 21 below carries it as a binary word.
    EXPECT_STREQ("4242", (const char *)&seen[2][788]);
    EXPECT_EQ(16u, at(seen[3], 4));
    EXPECT_EQ(77u, at(seen[3], 548));
    EXPECT_EQ(1, seen[3][556]);        /* revision */
    EXPECT_EQ(5, seen[3][557]);        /* sub-authorities */
    EXPECT_EQ(5, seen[3][556 + 7]);    /* authority, last byte */
    // The SID starts at 556 with 8 bytes of revision, count and authority, then 4-byte
    // sub-authorities. The fifth, the RID, is therefore 16 bytes further on.
    EXPECT_EQ(513u, at(seen[3], 556 + 8 + 16));
    EXPECT_EQ(17u, at(seen[4], 4));
    // The name's offset depends on the command: 284 for command 17, but 276 for command 12 above.
    EXPECT_STREQ("alice", (const char *)&seen[4][284]);
    EXPECT_EQ(21u, at(seen[5], 4));
    EXPECT_EQ(2u, at(seen[5], 276));
    EXPECT_EQ(2000u, at(seen[5], 544));
}

TEST_F(orv_sec_wbd_requests, AnswersFillTheCallersFields)
{
    std::string name;
    orv_sid_t sid;
    ASSERT_EQ(ORV_OK, uid_to_sid(1000, &name, &sid));
    EXPECT_EQ("alice", name);
    EXPECT_EQ(5u, sid.num_auths);
    EXPECT_EQ(1000u, sid.sub_auths[4]);
    EXPECT_EQ(ORV_SEC_E_WBD_NO_SUCH_ID, uid_to_sid(4711)) << "a uid the daemon does not know";

    char buf[50];
    // Preset to 7 so that the 0 expected for bob proves the field was written; the script gives
    // bob 0 and alice 1.
    orv_uint32_t bidir = 7, uid = 0;
    orv_sec_wbd_sid_res_t sres = {0, &bidir, &uid, buf};
    orv_sid_t bob = orv_sid(user_sid(1001));
    ASSERT_EQ(ORV_OK, orv_sec_wbd_sid_to_name_and_real_uid_async(0, sizeof(buf), nullptr, nullptr, nullptr, &sres, &bob));
    EXPECT_EQ(1001u, uid);
    EXPECT_EQ(0u, bidir);
    EXPECT_STREQ("bob", buf);

    /* Name to identity: unix names known to the platform never reach the
     * daemon; unknown ones do. */
    orv_identity_t id;
    ASSERT_EQ(ORV_OK, orv_sec_wbd_user_name_to_orv_identity(0, ORV_IDENTITY_TYPE_UID, 0, "root", &id));
    EXPECT_EQ(ORV_IDENTITY_TYPE_UID, id.type);
    EXPECT_EQ(0u, id.u.uid);
    ASSERT_EQ(ORV_OK, orv_sec_wbd_user_name_to_orv_identity(0, ORV_IDENTITY_TYPE_UID, 0, "alice", &id));
    EXPECT_EQ(1000u, id.u.uid);
    ASSERT_EQ(ORV_OK, orv_sec_wbd_group_name_to_orv_identity(0, ORV_IDENTITY_TYPE_GID, 0, "wbdstaff", &id));
    EXPECT_EQ(ORV_IDENTITY_TYPE_GID, id.type);
    EXPECT_EQ(2000u, id.u.gid);
    ASSERT_EQ(ORV_OK, orv_sec_wbd_group_name_to_orv_identity(0, ORV_IDENTITY_TYPE_GROUP_SID, 0, "wbdstaff", &id));
    EXPECT_EQ(513u, id.u.group_sid.sub_auths[4]);
    // A group name cannot be turned into a uid. The refusal comes before anything is sent, as the
    // count below confirms.
    EXPECT_EQ(ORV_E_INVAL, orv_sec_wbd_group_name_to_orv_identity(0, ORV_IDENTITY_TYPE_UID, 0, "wbdstaff", &id));
    const size_t asked = daemon.requests().size();
    // The seven are the configuration, uids 1000 and 4711, bob's SID, alice, and wbdstaff twice.
    // This holds only where the platform itself has no user alice and no group wbdstaff, since
    // those would be answered locally.
    EXPECT_EQ(7u, asked) << "root was found by the platform";
}

TEST_F(orv_sec_wbd_requests, AsynchronousRequestsCallBackWithTheirWords)
{
    waiter w;
    char name[50] = {};
    orv_uint32_t bidir = 0;
    orv_sid_t sid = {};
    orv_sec_wbd_uid_res_t res = {0, &bidir, &sid, name, nullptr};
    struct got {
        void *u2;
        orv_sec_wbd_uid_res_t *res;
    } g = {nullptr, nullptr};
    // The lambda captures nothing, so it converts to a plain function pointer, and its context
    // comes in through the two words. note() has to stay last: its mutex makes the writes to `g`
    // visible to the thread that returns from wait().
    auto cb = [](void *u1, void *u2, orv_sec_wbd_uid_res_t *r) {
        ((got *)u2)->res = r;
        ((got *)u2)->u2 = u2;
        ((waiter *)u1)->note(r->status);
    };
    // With a callback the call returns at once, so res and everything it points to must stay alive
    // until the callback has run.
    ASSERT_EQ(ORV_E_IN_PROGRESS,
              orv_sec_wbd_real_uid_to_name_rid_and_sid_async(0, 1000, sizeof(name), cb, &w, &g, &res));
    ASSERT_TRUE(w.wait(1));
    EXPECT_EQ(ORV_OK, w.statuses[0]);
    EXPECT_EQ(&res, g.res);
    EXPECT_EQ(&g, g.u2);
    EXPECT_STREQ("alice", name);
    EXPECT_EQ(1u, bidir);
}

TEST_F(orv_sec_wbd_requests, IdentityOfTypeSevenIsRefusedAndLeavesNoElement)
{
    orv_identity_t mgr = {};
    mgr.type = ORV_IDENTITY_TYPE_MGR_ID;
    char name[50];
    orv_sec_wbd_name_res_t res = {0, name};
    std::string log = orv_test_logged([&] {
        EXPECT_EQ(ORV_E_INVAL, orv_sec_wbd_orv_id_to_name_async(0, &mgr, sizeof(name), nullptr, nullptr, nullptr, &res));
    });
    EXPECT_NE(std::string::npos, log.find("invalid SID, error")) << log;
    // A refused request must give back its count, or the fixture's TearDown, which expects zero,
    // fails as well.
    EXPECT_EQ(0u, orv_sec_wbd_in_flight.load());
    orv_uint32_t queued, written;
    orv_bool_t connected;
    orv_sec_wbd_queue_census(&queued, &written, &connected);
    EXPECT_EQ(0u, queued);
    // The one request is the configuration loaded at start.
    EXPECT_EQ(1u, daemon.requests().size()) << "nothing was sent";
    // A null result structure is refused as an argument error too.
    EXPECT_EQ(ORV_E_INVAL,
              orv_sec_wbd_real_uid_to_name_rid_and_sid_async(0, 1, 50, nullptr, nullptr, nullptr, nullptr));
}

TEST_F(orv_sec_wbd_requests, UserGroupsThroughTheDaemon)
{
    // Seven groups, five Windows and two unix, so both kinds fit the fixed arrays and no overflow
    // array is expected.
    daemon.add_user({1002, "carol", user_sid(1002), 1,
                     {user_sid(513), sim::unix_group_sid(100), user_sid(514), user_sid(515), sim::unix_group_sid(200),
                      user_sid(516), user_sid(517)}});
    orv_identity_t carol = {};
    carol.type = ORV_IDENTITY_TYPE_UID;
    carol.u.uid = 1002;
    orv_sec_wbd_user_groups_t groups;
    memset(&groups, 0, sizeof(groups));
    orv_uint32_t flags = 0;
    orv_sec_wbd_groups_res_t res = {0, 0, &flags, &groups};
    waiter w;
    ASSERT_EQ(ORV_E_IN_PROGRESS, orv_sec_wbd_load_user_groups(0, &carol, waiter::cb<orv_sec_wbd_groups_res_t>, &w,
                                                              nullptr, &res));
    ASSERT_TRUE(w.wait(1));
    ASSERT_EQ(ORV_OK, w.statuses[0]);
    // num_sids counts the SIDs in the answer before the split, so it equals unix_count plus
    // win_count.
    EXPECT_EQ(7u, res.num_sids);
    EXPECT_EQ(2u, groups.unix_count);
    EXPECT_EQ(100u, groups.gids[0]);
    EXPECT_EQ(200u, groups.gids[1]);
    EXPECT_EQ(5u, groups.win_count);
    EXPECT_EQ(nullptr, groups.more_gids);
    EXPECT_EQ(nullptr, groups.more_sids);
    EXPECT_EQ(ORV_SEC_WBD_GROUPS_LOADED, flags);

    /* A count the extra data cannot hold fails this request only. */
    daemon.add_fault({23, sim::fault_kind::num_sids, 1000, 1});
    flags = 0;
    // The real list is 7 * 68 = 476 bytes, while 1000 SIDs would need 68000. The fault is used up
    // by this call, so the same request succeeds right after it, and on the same connection.
    EXPECT_EQ(ORV_SEC_E_WBD_BAD_RESULT, orv_sec_wbd_load_user_groups(0, &carol, nullptr, nullptr, nullptr, &res));
    EXPECT_EQ(0u, flags);
    EXPECT_EQ(ORV_OK, orv_sec_wbd_load_user_groups(0, &carol, nullptr, nullptr, nullptr, &res));
    EXPECT_EQ(1u, daemon.connections()) << "the connection stayed";
}

TEST_F(orv_sec_wbd_requests, DomainListsHandOverTheExtraData)
{
    std::vector<uint8_t> users(200);
    for (size_t i = 0; i < users.size(); i++)
        users[i] = (uint8_t)(i + 1);
    daemon.set_list(1, users);
    daemon.add_fault({1, sim::fault_kind::chunked, 37, 1});
    orv_uint32_t size = 0;
    void *buf = nullptr;
    ASSERT_EQ(ORV_OK, orv_sec_wbd_get_domain_users(0, &size, &buf));
    ASSERT_EQ(200u, size) << "length 1000: 200 bytes of extra data";
    EXPECT_EQ(0, memcmp(buf, users.data(), 200));
    // The buffer belongs to the caller, who must free it with the size returned and the main pool.
    orv_free(buf, size, ORV_MEM_POOL_ID__ORV_MAIN);
    // No group list was set, so this is a success with nothing to free. `buf` still holds the
    // freed pointer until the call replaces it with null.
    ASSERT_EQ(ORV_OK, orv_sec_wbd_get_domain_groups(0, &size, &buf));
    EXPECT_EQ(0u, size);
    EXPECT_EQ(nullptr, buf);
}

TEST_F(orv_sec_wbd_requests, HomeDomainNamesCompareCaseBlindUpToTheFirstDot)
{
    // EXAMPL and EXAMPLEX show that a common beginning is not enough: the parts before the dot
    // must be equally long. What follows the dot is ignored, as Example.elsewhere shows.
    struct kase {
        const char *name;
        bool home;
    } cases[] = {
        {"EXAMPLE.LOCAL", true}, {"example", true},   {"Example.elsewhere", true}, {"EXAMPLEX", false},
        {"EXAMPL", false},       {"EXAMPLEX.LOCAL", false}, {"", false},
    };
    for (const kase &c : cases) {
        // Starts at the opposite of the expected answer, so a call that writes nothing fails the
        // case.
        orv_bool_t home = !c.home;
        ASSERT_EQ(ORV_OK, orv_sec_wbd_is_home_domain_name(c.name, &home));
        EXPECT_EQ(c.home, (bool)home) << c.name;
    }
    orv_bool_t cifs = ORV_FALSE;
    ASSERT_EQ(ORV_OK, orv_sec_wbd_is_cifs_configured(&cifs));
    EXPECT_TRUE(cifs);
    char home_name[20];
    orv_sec_wbd_get_home_domain_name(home_name, sizeof(home_name));
    EXPECT_STREQ("EXAMPLE.LOCAL", home_name);

    /* SIDs of the home domain end in one RID more than its own SID. */
    orv_sid_t in = orv_sid(user_sid(1234)), domain = orv_sid(domain_sid()),
              other = orv_sid(sim::make_sid(5, {21, 9, 9, 9, 1234}));
    orv_bool_t yes = ORV_FALSE;
    // This SID has five sub-authorities, the domain's four and a RID. The domain's own SID lacks
    // the RID, and the third has the right length but 9, 9, 9 where the domain has 1, 2, 3.
    ASSERT_EQ(ORV_OK, orv_sec_wbd_sid_is_in_home_domain(&in, &yes));
    EXPECT_TRUE(yes);
    ASSERT_EQ(ORV_OK, orv_sec_wbd_sid_is_in_home_domain(&domain, &yes));
    EXPECT_FALSE(yes);
    ASSERT_EQ(ORV_OK, orv_sec_wbd_sid_is_in_home_domain(&other, &yes));
    EXPECT_FALSE(yes);
}

TEST_F(orv_sec_wbd_requests, NamesFromTheDaemonAreCutToTheCallersBuffer)
{
    daemon.add_fault({14, sim::fault_kind::long_name, 0, 1});
    std::string name;
    // The fault covers one answer only, which is why it is added again before the second call. A
    // size of 20 leaves room for 19 characters and the terminator.
    ASSERT_EQ(ORV_OK, uid_to_sid(1000, &name, nullptr, 20));
    EXPECT_EQ(std::string(19, 'n'), name);
    daemon.add_fault({14, sim::fault_kind::long_name, 0, 1});
    // 300 is also the size of the helper's own buffer, so no larger name_size may be passed to it.
    ASSERT_EQ(ORV_OK, uid_to_sid(1000, &name, nullptr, 300));
    EXPECT_EQ(std::string(256, 'n'), name) << "never beyond the 256-byte field";

    /* And a 300-character name goes out cut to 255. */
    orv_identity_t id;
    // The daemon knows no such name, so the lookup fails, but the request was sent and can be
    // inspected.
    EXPECT_EQ(ORV_SEC_E_WBD_NO_SUCH_ID,
              orv_sec_wbd_user_name_to_orv_identity(0, ORV_IDENTITY_TYPE_USER_SID, 0, std::string(300, 'z').c_str(), &id));
    std::vector<uint8_t> last = daemon.requests().back();
    EXPECT_EQ(255u, strnlen((const char *)&last[284], 256));
}

class orv_sec_wbd_unstarted : public wbd_fixture {
protected:
    // Keeps SetUp from calling orv_sec_wbd_init(), though the daemon runs and the port is set.
    // TearDown asks orv_sec_wbd_is_initted() first, so it skips the shutdown here.
    bool start_client() const override { return false; }
};

TEST_F(orv_sec_wbd_unstarted, RequestsBeforeStartAnswerNotInitialised)
{
    EXPECT_EQ(ORV_E_NOT_INITTED, uid_to_sid(1000));
    orv_bool_t in = ORV_TRUE;
    orv_sid_t sid = orv_sid(user_sid(1));
    // Unlike a request, this check succeeds before the start and answers false; `in` begins as
    // true to show that it is written.
    EXPECT_EQ(ORV_OK, orv_sec_wbd_sid_is_in_home_domain(&sid, &in));
    EXPECT_FALSE(in);
    EXPECT_EQ(0u, daemon.connections());
}

} // namespace orv_sec_wbd_requests_test
