/* The identity service over the stand-in identity daemon: compare,
 * translate, names, validation, roles and membership from request
 * credentials, the user-info cache (mapping, staleness, group lists) and
 * the configuration jobs with their retry timer on an injected clock. */
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <optional>
#include <chrono>
#include <memory>
#include <thread>

#include "common/orv_error.h"
#include "common/orv_getopt_auto.h"
#include "common/orv_mem.h"
#include "debug/orv_debug_data.h"
#include "common/orv_timeout_clock.h"
#include "id/orv_id_internal.h"
#include "rpc/rts/orv_rpc_rts_request_mgmt.h"
#include "sim/winbind/orv_sim_winbind.h"
#include "tests/sec/wbd/orv_sec_wbd_test_util.h"
#include "tests/common/orv_fake_clock.h"

namespace orv_id_test {

using sim = orv_sim_winbind;

/* The domain S-1-5-21-1-2-3; alice (uid 1000) is RID 1000 there. */
using orv_wbd_test::user_sid;

// Converts through the SID's byte form. A failed conversion is recorded with EXPECT, so the caller
// still gets a value back and the running test is marked failed.
orv_sid_t to_orv(const sim::sid &s)
{
    orv_sid_t o;
    std::vector<uint8_t> b = s.bytes();
    EXPECT_EQ(ORV_OK, orv_sec_wbd_copy_sid_wbd_to_orv(b.data(), &o));
    return o;
}

/* An identity of a type whose value is a 32-bit id, a SID or a manager id. */
orv_identity_t ident(orv_identity_type_t type, orv_uint64_t v)
{
    // Starts from zero because tests compare whole identities with memcmp, so bytes that the type
    // leaves unused have to match as well.
    orv_identity_t id = {};
    id.type = type;
    // A manager id needs the 64-bit member. Other types go through uid, gids included, so uid(5)
    // and gid(5) differ only in their type.
    if (type == ORV_IDENTITY_TYPE_MGR_ID)
        id.u.mgr_id = v;
    else
        id.u.uid = (orv_uint32_t)v;
    return id;
}
orv_identity_t uid(orv_uint32_t u) { return ident(ORV_IDENTITY_TYPE_UID, u); }
orv_identity_t gid(orv_uint32_t g) { return ident(ORV_IDENTITY_TYPE_GID, g); }
orv_identity_t mgr(orv_uint64_t m) { return ident(ORV_IDENTITY_TYPE_MGR_ID, m); }
// Takes the type because system ids exist for users and groups: in the tests below ORV_UID 1 is
// the temporary owner, while ORV_GID 1 is everyone, 2 the temporary group and 3 the CIFS
// administrators.
orv_identity_t sys(orv_identity_type_t type, orv_uint32_t v) { return ident(type, v); }
orv_identity_t sid_id(orv_identity_type_t type, const sim::sid &s)
{
    // Group SIDs are written through user_sid too; the type alone tells them apart. Passing 0
    // clears the rest of the value before the SID goes in.
    orv_identity_t id = ident(type, 0);
    id.u.user_sid = to_orv(s);
    return id;
}

/* The timeout services' clock, moved by hand (tests/common/orv_fake_clock.h). */
void advance(orv_uint32_t secs) { orv_fake_clock::advance_s_kicked(secs); }

// Polls on the real steady clock, because the services' clock stands still until a test moves it,
// while jobs and callbacks finish in the background.
template <typename F>
bool eventually(F f, int seconds = 10)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (f())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // One last look after the time is up, so a condition that came true during the final sleep
    // still counts.
    return f();
}

// Counts logged requests whose 32-bit command word, at byte 4, equals cmd. The log covers the
// daemon's whole run, start-up included, so tests mostly take a baseline first and compare against
// it.
size_t count_cmd(const sim &d, uint32_t cmd)
{
    size_t n = 0;
    for (const auto &r : d.requests()) {
        uint32_t c;
        memcpy(&c, &r[4], 4);
        n += c == cmd;
    }
    return n;
}

/* A request as the RPC layer hands it to a server: the requester and its
 * group credentials. */
struct request {
    std::unique_ptr<orv_rpc_request_t> req{new orv_rpc_request_t()};
    // The request points into these vectors, so they must live as long as it does and must not be
    // resized once the constructor has run.
    std::vector<orv_uint32_t> gids;
    std::vector<orv_identity_t> groups;

    request(const orv_identity_t &who, std::vector<orv_uint32_t> unix_gids)
        : gids(std::move(unix_gids))
    {
        req->identity = who;
        req->user_groups.type = ORV_USER_GROUPS_TYPE_UNIX;
        // Reads the member, since the parameter has been moved from. An empty list gives size 0,
        // and its data pointer may then be null.
        req->user_groups.u.gids.size = (orv_rpc_arrdim_t)gids.size();
        req->user_groups.u.gids.data = gids.data();
    }
    // The element type of the list picks the constructor. That is why tests spell out empty lists
    // as std::vector<...>{}: a bare {} would fit both and not compile.
    request(const orv_identity_t &who, std::vector<orv_identity_t> ids) : groups(std::move(ids))
    {
        req->identity = who;
        req->user_groups.type = ORV_USER_GROUPS_TYPE_WIN;
        req->user_groups.u.group_sids.size = (orv_rpc_arrdim_t)groups.size();
        req->user_groups.u.group_sids.data = groups.data();
    }
    orv_rpc_request_t *get() { return req.get(); }
};

/* The winbind fixture's daemon with alice in groups, the client left to
 * the service, which starts it; the timeout services on the fake clock. */
class orv_id : public orv_wbd_test::wbd_fixture {
protected:
    bool start_client() const override { return false; }
    void script() override
    {
        sim::user alice{1000, "alice", user_sid(1000), 1, {}};
        for (uint32_t g = 100; g <= 105; g++) /* six unix groups: the sixth overflows */
            alice.groups.push_back(sim::unix_group_sid(g));
        alice.groups.push_back(user_sid(513));
        daemon.add_user(alice);
        // bob has no groups, which gives the tests an empty answer that is not an error. wbdstaff
        // ties gid 2000 to RID 512; the admin-group test expects that gid.
        daemon.add_user({1001, "bob", user_sid(1001), 0, {}});
        daemon.add_group({2000, "wbdstaff", user_sid(512)});
    }
    void SetUp() override
    {
        // The fake clock goes in before the base SetUp and comes out after the base TearDown, so
        // whatever the base starts never sees time jump between two clocks.
        clock_.emplace(1000);
        wbd_fixture::SetUp();
        // Has to be set before orv_id_init, which reads it: with the flag off, the service comes
        // up without the winbind client and with CIFS disabled.
        orv_id_winbindd_enabled = ORV_TRUE;
        ASSERT_EQ(ORV_OK, orv_id_init());
        ASSERT_TRUE(orv_id_cifs_enabled); /* the daemon is configured */
    }
    void TearDown() override
    {
        // Undoes SetUp in reverse order. The flag is a global, so it is put back for tests that do
        // not use this fixture.
        orv_id_shutdown();
        orv_id_winbindd_enabled = ORV_FALSE;
        wbd_fixture::TearDown();
        clock_.reset();
    }

    // Passing no callback makes the call synchronous, so res can be read at once. The returned
    // status and the one in the record must agree. The result is -1, 0 or 1 for a before, equal to
    // or after b.
    orv_int32_t compare(const orv_identity_t &a, const orv_identity_t &b, orv_status_t *st = nullptr)
    {
        orv_id_compare_res_t res;
        orv_status_t rc = orv_id_identity_compare(0, &a, &b, nullptr, nullptr, nullptr, &res);
        EXPECT_EQ(rc, res.status);
        if (st != nullptr)
            *st = rc;
        return res.order;
    }
    orv_id_translate_res_t translate(orv_uint32_t flags, const orv_identity_t &id, orv_status_t *st)
    {
        orv_id_translate_res_t res;
        // Filled with 0xee so that a field the service leaves unwritten is noticed; the zero
        // identity expected for "no translation" cannot then come from stack contents that happen
        // to be zero.
        memset(&res, 0xee, sizeof(res));
        *st = orv_id_identity_translate(flags, 0, &id, nullptr, nullptr, nullptr, &res);
        return res;
    }
    // A "no" and a failed lookup can both leave is_member at 0, so a test that cares about the
    // difference passes st.
    orv_uint32_t member(orv_rpc_request_t *req, const orv_identity_t &group, orv_status_t *st = nullptr)
    {
        orv_id_member_res_t res;
        orv_status_t rc = orv_id_requestor_is_group_member(0, req, &group, nullptr, nullptr, nullptr, &res);
        if (st != nullptr)
            *st = rc;
        EXPECT_EQ(rc, res.status);
        return res.is_member;
    }
    void wait_jobs_idle()
    {
        // A job waiting for its retry timer still counts as queued, so idle also means that no
        // retry is pending. A failed ASSERT only leaves this helper; the calling test runs on,
        // marked failed.
        ASSERT_TRUE(eventually([] {
            orv_uint32_t q, r, f;
            orv_id_job_census(&q, &r, &f);
            return q == 0 && r == 0 && f == 0;
        }));
    }

    // Optional, so that SetUp and TearDown choose the moments at which the clock is installed and
    // removed, not the fixture's constructor and destructor.
    std::optional<orv_fake_clock> clock_;
};

TEST_F(orv_id, CompareOrdersWithoutLookupUnlessAUidMeetsAUserSid)
{
    const orv_identity_t alice_sid = sid_id(ORV_IDENTITY_TYPE_USER_SID, user_sid(1000));
    /* Manager identities: only the manager type counts. */
    EXPECT_EQ(0, compare(mgr(0x0a00000000000001ull), mgr(0x0a000000000000ffull)));
    // The type is the top byte: 0x0b against 0x0a gives 1, although the remaining parts, 0 against
    // 0xff, would order the other way.
    EXPECT_EQ(1, compare(mgr(0x0b00000000000000ull), mgr(0x0a000000000000ffull)));
    EXPECT_EQ(-1, compare(uid(1), uid(2)));

    /* CIFS off: the plain order, and the daemon is not asked. */
    size_t before = daemon.requests().size();
    // Switched directly, not through a configuration change, so no job is queued that could send
    // requests and disturb the count.
    orv_id_cifs_enabled = ORV_FALSE;
    EXPECT_EQ(-1, compare(uid(1000), alice_sid));
    EXPECT_EQ(1, compare(alice_sid, uid(1000)));
    EXPECT_EQ(before, daemon.requests().size());
    orv_id_cifs_enabled = ORV_TRUE;

    /* CIFS on: the daemon's mapping makes them one principal, both ways. */
    EXPECT_EQ(0, compare(uid(1000), alice_sid));
    EXPECT_EQ(0, compare(alice_sid, uid(1000)));
    EXPECT_EQ(1, compare(alice_sid, uid(999)));
    /* The same RID in another domain is another user. */
    EXPECT_NE(0, compare(uid(1000), sid_id(ORV_IDENTITY_TYPE_USER_SID, sim::make_sid(5, {21, 9, 9, 9, 1000}))));
    EXPECT_NE(0, compare(uid(1000), sid_id(ORV_IDENTITY_TYPE_USER_SID, user_sid(1001))));
    /* A uid the daemon does not know (10025): no mapping, order by type. */
    orv_status_t st;
    // No scripted user has uid 4242. The failed lookup is no error for the compare: it falls back
    // to the order by type, in which a uid comes before a user SID.
    EXPECT_EQ(-1, compare(uid(4242), alice_sid, &st));
    EXPECT_EQ(ORV_OK, st);
}

struct compare_cb_state {
    // Atomic because the callback may run on another thread than the test.
    std::atomic<int> calls{0};
    orv_id_compare_res_t *seen = nullptr;
};
void compare_cb(orv_id_compare_res_t *res, void *u1, void *u2)
{
    compare_cb_state *s = (compare_cb_state *)u1;
    // u1 carries the state. 0x2 is a marker that is never dereferenced; it shows that the second
    // pointer is handed through unchanged.
    EXPECT_EQ((void *)0x2, u2);
    s->seen = res;
    // Counted last: the test waits for the count before it reads seen, so that store must already
    // be done.
    s->calls++;
}

TEST_F(orv_id, AsynchronousCompareCallsBackOnceWithTheCallersRecord)
{
    const orv_identity_t alice_sid = sid_id(ORV_IDENTITY_TYPE_USER_SID, user_sid(1000));
    // s and res live on this stack frame and are used by the pending call until its callback has
    // run, so the test waits for the callback before it reads them.
    compare_cb_state s;
    orv_id_compare_res_t res;
    /* The daemon usually answers after the call returned (55, one
     * callback); on a busy machine the load can finish before the cache is
     * asked again, and the call is decided at once (0, no callback). */
    orv_status_t first = orv_id_identity_compare(0, &alice_sid, &(const orv_identity_t &)uid(1000), &s, (void *)0x2,
                                                 compare_cb, &res);
    ASSERT_TRUE(first == ORV_E_IN_PROGRESS || first == ORV_OK) << first;
    // Also the expected total at the end, since the second call is answered from the cache and
    // must add no callback.
    const int expected_calls = first == ORV_E_IN_PROGRESS ? 1 : 0;
    if (first == ORV_E_IN_PROGRESS) {
        ASSERT_TRUE(eventually([&] { return s.calls.load() == 1; }));
        EXPECT_EQ(&res, s.seen);
    }
    EXPECT_EQ(ORV_OK, res.status);
    EXPECT_EQ(0, res.order);
    /* Now cached and fresh: decided at once, no callback. */
    EXPECT_EQ(ORV_OK, orv_id_identity_compare(0, &alice_sid, &(const orv_identity_t &)uid(1000), &s, (void *)0x2,
                                              compare_cb, &res));
    EXPECT_EQ(0, res.order);
    // Leaves time for an unwanted late callback to arrive; checked at once, the count could look
    // right too early.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(expected_calls, s.calls.load());
}

struct member_cb_state {
    std::atomic<int> calls{0};
};
void member_cb(orv_id_member_res_t *, void *u1, void *) { ((member_cb_state *)u1)->calls++; }

TEST_F(orv_id, AsynchronousMembershipReloadsTheGroupsOfACachedUser)
{
    orv_id_name_res_t name;
    // Caches uid 1000 by a name question, which loads no groups. The membership question then
    // finds the user but must fetch the groups: command 14 stays at one request and 23 is sent
    // once.
    ASSERT_EQ(ORV_OK, orv_id_identity_get_name(&(const orv_identity_t &)uid(1000), &name));
    request unix_req(uid(1000), std::vector<orv_uint32_t>{});
    const orv_identity_t group = sid_id(ORV_IDENTITY_TYPE_GROUP_SID, user_sid(513));
    member_cb_state s;
    orv_id_member_res_t res;
    // Without the delay the reload could finish before the call returns, and the answer would be a
    // plain OK with no callback, which the compare test above allows for.
    daemon.add_fault({23, sim::fault_kind::delay_ms, 20, 1}); /* the reload answers later */
    ASSERT_EQ(ORV_E_IN_PROGRESS,
              orv_id_requestor_is_group_member(0, unix_req.get(), &group, &s, nullptr, member_cb, &res));
    ASSERT_TRUE(eventually([&] { return s.calls.load() == 1; }));
    EXPECT_EQ(ORV_OK, res.status);
    EXPECT_EQ(1u, res.is_member);
    EXPECT_EQ(1u, count_cmd(daemon, 14));
    EXPECT_EQ(1u, count_cmd(daemon, 23));
}

TEST_F(orv_id, TranslateFlagsTypesAndWhatCifsAllows)
{
    const orv_identity_t alice_sid = sid_id(ORV_IDENTITY_TYPE_USER_SID, user_sid(1000));
    // What "no translation" looks like: the status is still OK, so a caller has to look at the
    // identity to tell.
    const orv_identity_t zero = {};
    orv_status_t st;

    // Flag 4 asks for the unix form and 2 for the SID form. A uid asked for as unix comes back as
    // it went in.
    orv_id_translate_res_t r = translate(4, uid(1000), &st); /* already unix */
    EXPECT_EQ(ORV_OK, st);
    EXPECT_EQ(0, memcmp(&r.identity, &(const orv_identity_t &)uid(1000), sizeof(orv_identity_t)));

    r = translate(3, uid(1000), &st); /* 3 acts as 2 */
    EXPECT_EQ(ORV_OK, st);
    EXPECT_EQ(0, memcmp(&r.identity, &alice_sid, sizeof(orv_identity_t)));
    EXPECT_EQ(1u, r.bidir);
    r = translate(4, alice_sid, &st);
    EXPECT_EQ(ORV_OK, st);
    EXPECT_EQ(0, memcmp(&r.identity, &(const orv_identity_t &)uid(1000), sizeof(orv_identity_t)));

    // 6 asks for both forms at once, 0 and 8 for neither. The last two rows have a valid flag but
    // identities that are not users.
    struct {
        orv_uint32_t flags;
        orv_identity_t id;
    } invalid[] = {{6, uid(1000)}, {0, uid(1000)}, {8, uid(1000)}, {2, gid(5)}, {2, mgr(1)}};
    for (const auto &c : invalid) {
        translate(c.flags, c.id, &st);
        EXPECT_EQ(ORV_E_INVAL, st) << c.flags << " type " << c.id.type;
    }

    /* No translation, status 0: an unmapped user, a system user (never a
     * cache key) and anything while CIFS is off. */
    size_t before = daemon.requests().size();
    r = translate(2, sys(ORV_IDENTITY_TYPE_ORV_UID, 1), &st);
    EXPECT_EQ(ORV_OK, st);
    EXPECT_EQ(0, memcmp(&r.identity, &zero, sizeof(zero)));
    EXPECT_EQ(before, daemon.requests().size());
    r = translate(2, uid(4242), &st);
    EXPECT_EQ(ORV_OK, st);
    EXPECT_EQ(0, memcmp(&r.identity, &zero, sizeof(zero)));
    // uid 1001 is bob, whom the daemon does know, and who has not been looked up in this test; the
    // zero result therefore comes from CIFS being off.
    orv_id_cifs_enabled = ORV_FALSE;
    r = translate(2, uid(1001), &st);
    EXPECT_EQ(ORV_OK, st);
    EXPECT_EQ(0, memcmp(&r.identity, &zero, sizeof(zero)));
    orv_id_cifs_enabled = ORV_TRUE;
}

TEST_F(orv_id, GetNameOfUsersOnly)
{
    orv_id_name_res_t res;
    EXPECT_EQ(ORV_OK, orv_id_identity_get_name(&(const orv_identity_t &)uid(1001), &res));
    EXPECT_STREQ("bob", res.name);
    const orv_identity_t alice_sid = sid_id(ORV_IDENTITY_TYPE_USER_SID, user_sid(1000));
    EXPECT_EQ(ORV_OK, orv_id_identity_get_name(&alice_sid, &res));
    EXPECT_STREQ("alice", res.name);
    EXPECT_EQ(ORV_E_INVAL, orv_id_identity_get_name(&(const orv_identity_t &)sys(ORV_IDENTITY_TYPE_ORV_UID, 1), &res));
    // gid 2000 is a group the daemon has, so it is the type that is refused, not an unknown id.
    EXPECT_EQ(ORV_E_INVAL, orv_id_identity_get_name(&(const orv_identity_t &)gid(2000), &res));
}

TEST_F(orv_id, ValidateReplacesTemporaryIdentitiesFromTheRequest)
{
    orv_id_validate_res_t res;
    const orv_identity_t temp_owner = sys(ORV_IDENTITY_TYPE_ORV_UID, 1);
    const orv_identity_t temp_group = sys(ORV_IDENTITY_TYPE_ORV_GID, 2);
    // With no request there is nobody to take the owner or the group from, so temporary identities
    // are refused. Permanent ones need no request, as the checks at the end show.
    EXPECT_EQ(ORV_E_INVAL, orv_id_identity_validate(0, nullptr, &temp_owner, &res));
    EXPECT_EQ(ORV_E_INVAL, orv_id_identity_validate(0, nullptr, &temp_group, &res));

    request unix_req(uid(1000), std::vector<orv_uint32_t>{77, 78});
    EXPECT_EQ(ORV_OK, orv_id_identity_validate(0, unix_req.get(), &temp_owner, &res));
    EXPECT_EQ(0, memcmp(&res.identity, &(const orv_identity_t &)uid(1000), sizeof(orv_identity_t)));
    EXPECT_EQ(ORV_OK, orv_id_identity_validate(0, unix_req.get(), &temp_group, &res));
    // The first gid of the credentials, 77, becomes the group; 78 is passed over. With an empty
    // list there is nothing to pick and the call fails.
    EXPECT_EQ(0, memcmp(&res.identity, &(const orv_identity_t &)gid(77), sizeof(orv_identity_t)));
    request no_gids(uid(1000), std::vector<orv_uint32_t>{});
    EXPECT_EQ(ORV_E_INVAL, orv_id_identity_validate(0, no_gids.get(), &temp_group, &res));

    orv_identity_t bad = {};
    bad.type = 9;
    EXPECT_EQ(ORV_E_BAD_IDENTITY, orv_id_identity_validate(0, nullptr, &bad, &res));
    orv_identity_t long_sid = sid_id(ORV_IDENTITY_TYPE_GROUP_SID, user_sid(1));
    // Only the count is raised; the identity type stays valid, so the SID gets its own error and
    // not the one for a bad type.
    long_sid.u.group_sid.num_auths = 8;
    EXPECT_EQ(ORV_E_SID_TOO_MANY_AUTHS, orv_id_identity_validate(0, nullptr, &long_sid, &res));
    EXPECT_EQ(ORV_OK, orv_id_identity_validate(0, nullptr, &(const orv_identity_t &)mgr(7), &res));
}

TEST_F(orv_id, RolesAndMembershipFromRequestCredentials)
{
    const orv_identity_t everyone = sys(ORV_IDENTITY_TYPE_ORV_GID, 1);
    const orv_identity_t cifs_admins = sys(ORV_IDENTITY_TYPE_ORV_GID, 3);
    const orv_identity_t domain_admins = sid_id(ORV_IDENTITY_TYPE_GROUP_SID, user_sid(512));

    /* A manager is in no group, not even everyone; the console has the role. */
    request console(mgr(0x0a00000000000042ull), std::vector<orv_uint32_t>{100});
    EXPECT_EQ(0u, member(console.get(), everyone));
    // gid 100 is in the console's own list and the answer is still 0: a manager is turned down
    // whatever its credentials hold.
    EXPECT_EQ(0u, member(console.get(), gid(100)));
    orv_id_roles_res_t roles;
    EXPECT_EQ(ORV_OK, orv_id_requestor_has_special_roles(0, ORV_ID_ROLE_ADMIN, console.get(), &roles));
    EXPECT_EQ(ORV_ID_ROLE_ADMIN, roles.roles);
    request other_mgr(mgr(0x0b00000000000000ull), std::vector<orv_uint32_t>{});
    // Not having the role is no error. The status is OK and only the returned mask, here 0, says
    // that the role was not granted.
    EXPECT_EQ(ORV_OK, orv_id_requestor_has_special_roles(0, ORV_ID_ROLE_ADMIN, other_mgr.get(), &roles));
    EXPECT_EQ(0u, roles.roles);

    /* Unix credentials: the gid list, and never a group SID. */
    request unix_req(uid(1001), std::vector<orv_uint32_t>{100, 200});
    EXPECT_EQ(1u, member(unix_req.get(), everyone));
    EXPECT_EQ(1u, member(unix_req.get(), gid(200)));
    EXPECT_EQ(0u, member(unix_req.get(), gid(300)));
    request no_gids(uid(1001), std::vector<orv_uint32_t>{});
    EXPECT_EQ(0u, member(no_gids.get(), gid(100)));
    // With CIFS on, a group SID not found in unix credentials leads to a lookup of the user's
    // groups at the daemon, as the cache tests show. Off, the answer comes from the request alone.
    orv_id_cifs_enabled = ORV_FALSE; /* no lookup: the credentials alone */
    EXPECT_EQ(0u, member(unix_req.get(), domain_admins));
    orv_id_cifs_enabled = ORV_TRUE;

    /* Identity credentials: group SIDs, the CIFS administrators group and
     * unix groups in their S-1-22-2-gid form. */
    request win_req(sid_id(ORV_IDENTITY_TYPE_USER_SID, user_sid(1001)),
                    std::vector<orv_identity_t>{domain_admins,
                                                sid_id(ORV_IDENTITY_TYPE_GROUP_SID, sim::unix_group_sid(100)),
                                                cifs_admins});
    EXPECT_EQ(1u, member(win_req.get(), domain_admins));
    EXPECT_EQ(1u, member(win_req.get(), cifs_admins));
    // The request holds no gid at all: the question for gid 100 is matched against the unix group
    // SID that unix_group_sid(100) made.
    EXPECT_EQ(1u, member(win_req.get(), gid(100)));
    EXPECT_EQ(ORV_OK, orv_id_requestor_has_special_roles(0, ORV_ID_ROLE_ADMIN, win_req.get(), &roles));
    EXPECT_EQ(ORV_ID_ROLE_ADMIN, roles.roles);
    // uid 0 has the role by itself, with no groups to support it.
    request root(uid(0), std::vector<orv_uint32_t>{});
    EXPECT_EQ(ORV_OK, orv_id_requestor_has_special_roles(0, ORV_ID_ROLE_ADMIN, root.get(), &roles));
    EXPECT_EQ(ORV_ID_ROLE_ADMIN, roles.roles);
}

TEST_F(orv_id, MembershipThroughTheCacheFindsOverflowGroupsAndKeepsTheMapping)
{
    /* alice's credentials hold no groups: her six unix groups and one
     * group SID come from the daemon. The sixth lives in the overflow. */
    request win_req(sid_id(ORV_IDENTITY_TYPE_USER_SID, user_sid(1000)), std::vector<orv_identity_t>{});
    size_t loads = count_cmd(daemon, 15);
    // Asks for the overflow group first, so this question triggers the load and has to find gid
    // 105 behind the five that come before it. 106 is one past her last group.
    EXPECT_EQ(1u, member(win_req.get(), gid(105)));
    EXPECT_EQ(1u, member(win_req.get(), gid(100)));
    EXPECT_EQ(0u, member(win_req.get(), gid(106)));
    EXPECT_EQ(loads + 1, count_cmd(daemon, 15)); /* one user load for all of it */
    EXPECT_EQ(1u, count_cmd(daemon, 23));

    /* The uid entry, loaded by a name question, gets its groups by a
     * groups-only reload: no second user load, name and mapping stay. */
    orv_id_name_res_t name;
    ASSERT_EQ(ORV_OK, orv_id_identity_get_name(&(const orv_identity_t &)uid(1000), &name));
    size_t uid_loads = count_cmd(daemon, 14);
    request unix_req(uid(1000), std::vector<orv_uint32_t>{});
    EXPECT_EQ(1u, member(unix_req.get(), sid_id(ORV_IDENTITY_TYPE_GROUP_SID, user_sid(513))));
    EXPECT_EQ(0u, member(unix_req.get(), sid_id(ORV_IDENTITY_TYPE_GROUP_SID, user_sid(514))));
    // One group request for the entry under her SID and one for the entry under her uid: the same
    // person is cached separately for each identity she is asked by.
    EXPECT_EQ(2u, count_cmd(daemon, 23));
    EXPECT_EQ(uid_loads, count_cmd(daemon, 14));
    // Cleared so that the name left from the first question cannot pass for a fresh answer.
    memset(name.name, 0, sizeof(name.name));
    EXPECT_EQ(ORV_OK, orv_id_identity_get_name(&(const orv_identity_t &)uid(1000), &name));
    EXPECT_STREQ("alice", name.name);
    // Equal only if the groups-only reload kept the uid-to-SID mapping, and the unchanged load
    // count shows that it was not fetched again.
    EXPECT_EQ(0, compare(uid(1000), sid_id(ORV_IDENTITY_TYPE_USER_SID, user_sid(1000))));
    EXPECT_EQ(uid_loads, count_cmd(daemon, 14));

    /* bob has no groups at all: not a member, status 0. */
    request bob(uid(1001), std::vector<orv_uint32_t>{});
    orv_status_t st;
    EXPECT_EQ(0u, member(bob.get(), sid_id(ORV_IDENTITY_TYPE_GROUP_SID, user_sid(513)), &st));
    EXPECT_EQ(ORV_OK, st);
}

TEST_F(orv_id, EntriesReloadAfterExpiryAndAfterAConfigurationChange)
{
    orv_id_name_res_t name;
    const orv_identity_t bob = uid(1001);
    ASSERT_EQ(ORV_OK, orv_id_identity_get_name(&bob, &name));
    size_t loads = count_cmd(daemon, 14);
    // With the load at time T, the question at T+59 is answered from the cache. One more second
    // makes the age 60, which equals the refresh interval and already counts as expired.
    advance(59);
    ASSERT_EQ(ORV_OK, orv_id_identity_get_name(&bob, &name));
    EXPECT_EQ(loads, count_cmd(daemon, 14)); /* fresh */
    advance(1);
    ASSERT_EQ(ORV_OK, orv_id_identity_get_name(&bob, &name));
    EXPECT_EQ(loads + 1, count_cmd(daemon, 14)); /* 60 s: expired */

    /* A change makes every older entry reload once, however fresh. */
    advance(1);
    orv_rm_db_serial_t serial = {0, 7};
    ASSERT_EQ(ORV_OK, orv_id_cifs_config_changed(&serial, 1, "EXAMPLE.LOCAL"));
    wait_jobs_idle();
    // The entry was loaded at T+60 and the change came at T+61, so this reload falls at T+62.
    // Keeping the three in different seconds means that no result hangs on how equal times are
    // ordered; the second question below then finds a fresh entry.
    advance(1);
    ASSERT_EQ(ORV_OK, orv_id_identity_get_name(&bob, &name));
    ASSERT_EQ(ORV_OK, orv_id_identity_get_name(&bob, &name));
    EXPECT_EQ(loads + 2, count_cmd(daemon, 14));
    EXPECT_STREQ("bob", name.name);

    /* The exported record holds the live configuration. */
    void *otw = nullptr;
    orv_rpc_arrdim_t size = 0;
    ASSERT_EQ(ORV_OK, orv_debug_data_read(0, "orv_id_conf", &otw, &size));
    ASSERT_EQ(28u, size);
    orv_id_conf_t conf;
    orv_id_conf_t_unmarshall((const orv_otw_t *)otw, &conf);
    // The read allocates the buffer and the caller owns it; it is freed with the size that the
    // read returned.
    orv_free(otw, size, ORV_MEM_POOL_ID__ORV_MAIN);
    EXPECT_EQ(1u, conf.winbindd_enabled);
    EXPECT_EQ(60u, conf.refresh_interval.ts_sec);
    EXPECT_EQ(7u, conf.cifs_config_db_serial.lo);
    // The clock has moved exactly one second since the change was accepted.
    EXPECT_EQ(orv_fake_clock::now().ts_sec - 1, conf.cifs_config_time.ts_sec);
}

TEST(orv_id_sids, SameDomainIgnoresOnlyTheRid)
{
    // The domain is everything before the last sub-authority. An extra 7 before the RID makes
    // another domain, while S-1-5-1 and S-1-5-2 differ in the RID alone and so share one.
    struct {
        sim::sid a, b;
        bool same;
    } cases[] = {
        {user_sid(1000), user_sid(1001), true},
        {user_sid(1000), sim::make_sid(5, {21, 1, 2, 4, 1000}), false},
        {user_sid(1000), sim::make_sid(5, {21, 1, 2, 3, 7, 1000}), false},
        {sim::make_sid(5, {1}), sim::make_sid(5, {2}), true},
    };
    for (const auto &c : cases) {
        orv_sid_t a = to_orv(c.a), b = to_orv(c.b);
        // Starts at 9, which counts as true, so a result that was never written fails the rows
        // that expect false.
        orv_bool_t same = 9;
        EXPECT_EQ(ORV_OK, orv_id_sids_in_same_domain(&a, &b, &same));
        EXPECT_EQ(c.same, same != 0);
    }
}

TEST_F(orv_id, AdminGroupNamesUpToFortyNineCharacters)
{
    std::string n49(49, 'g'), n50(50, 'g');
    EXPECT_EQ(ORV_E_INVAL, orv_id_save_windows_group(nullptr));
    EXPECT_EQ(ORV_E_INVAL, orv_id_save_windows_group(n50.c_str()));
    // OK means only that the name was accepted. The lookup runs later in a job, so a name unknown
    // to the daemon is not reported here.
    EXPECT_EQ(ORV_OK, orv_id_save_windows_group(n49.c_str()));
    wait_jobs_idle(); /* the daemon does not know it: the old group stays */
    EXPECT_EQ(0u, orv_id_special_identities[4].identity.type);

    EXPECT_EQ(ORV_OK, orv_id_save_nis_group("wbdstaff"));
    wait_jobs_idle();
    // The NIS group fills entry 3 and the Windows group entry 4. The job has turned the name
    // wbdstaff into gid 2000, as scripted for the daemon.
    EXPECT_EQ(ORV_IDENTITY_TYPE_GID, orv_id_special_identities[3].identity.type);
    EXPECT_EQ(2000u, orv_id_special_identities[3].identity.u.gid);
    size_t before = daemon.requests().size();
    EXPECT_EQ(ORV_OK, orv_id_save_nis_group("wbdstaff")); /* already saved: nothing queued */
    wait_jobs_idle();
    EXPECT_EQ(before, daemon.requests().size());
}

TEST_F(orv_id, TheFirstOfTwoChangesIsSupersededWithoutAskingTheDaemon)
{
    /* A slow admin-group lookup holds the queue while both changes arrive. */
    daemon.add_fault({18, sim::fault_kind::delay_ms, 300, 1});
    ASSERT_EQ(ORV_OK, orv_id_save_windows_group("wingroup"));
    size_t configs = count_cmd(daemon, 13);
    orv_rm_db_serial_t s1 = {0, 1}, s2 = {0, 2};
    ASSERT_EQ(ORV_OK, orv_id_cifs_config_changed(&s1, 1, "NOT.THE.DOMAIN"));
    ASSERT_EQ(ORV_OK, orv_id_cifs_config_changed(&s2, 1, "EXAMPLE.LOCAL"));
    orv_uint32_t q, r, f;
    orv_id_job_census(&q, &r, &f);
    // These are the two changes; the admin-group job has left the queue and counts as running
    // while its answer is delayed.
    EXPECT_EQ(2u, q);
    /* Had the first one asked, its domain would not match and it would
     * wait for a retry on the frozen clock. */
    wait_jobs_idle();
    EXPECT_EQ(configs + 1, count_cmd(daemon, 13));
    EXPECT_TRUE(orv_id_cifs_enabled);

    // Enabling without a domain name is refused, and it also switches CIFS off at once, before any
    // job runs.
    EXPECT_EQ(ORV_E_INVAL, orv_id_cifs_config_changed(nullptr, 1, nullptr));
    EXPECT_FALSE(orv_id_cifs_enabled);
    // The serial may be null, and the daemon's domain is accepted under this short lower-case name
    // as well as under EXAMPLE.LOCAL. Enabling takes effect only when the job is done, hence the
    // wait; disabling below needs none.
    EXPECT_EQ(ORV_OK, orv_id_cifs_config_changed(nullptr, 1, "example"));
    wait_jobs_idle();
    EXPECT_TRUE(orv_id_cifs_enabled);
    EXPECT_EQ(ORV_OK, orv_id_cifs_config_changed(nullptr, 0, "example"));
    EXPECT_FALSE(orv_id_cifs_enabled);
}

TEST_F(orv_id, TheSixtyFirstFailedReloadDisablesCifs)
{
    size_t configs = count_cmd(daemon, 13);
    ASSERT_EQ(ORV_OK, orv_id_cifs_config_changed(nullptr, 1, "OTHER.DOMAIN"));
    // The change itself causes attempt 1 and the timer causes 2 to 61. That makes 60 waits of 5 s,
    // or 300 s of fake time, before the service gives up.
    for (orv_uint32_t attempt = 1; attempt <= 61; attempt++) {
        // The request must be seen before the census is read: otherwise the job still queued from
        // the previous round could be taken for the re-armed one, and the clock would move too
        // soon.
        ASSERT_TRUE(eventually([&] { return count_cmd(daemon, 13) == configs + attempt; })) << attempt;
        if (attempt == 61)
            break;
        /* Re-armed: queued, waiting for its timer; 4 s is not enough. */
        ASSERT_TRUE(eventually([] {
            orv_uint32_t q, r, f;
            orv_id_job_census(&q, &r, &f);
            return q == 1 && r == 0;
        }));
        // CIFS keeps its earlier state through the failed tries; only the last one turns it off.
        EXPECT_TRUE(orv_id_cifs_enabled);
        if (attempt == 1) {
            advance(4);
            // A real pause, so that a retry sent too early would have time to show in the count.
            // The single second that follows completes the 5 s.
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            EXPECT_EQ(configs + 1, count_cmd(daemon, 13));
            advance(1);
        } else {
            advance(5);
        }
    }
    wait_jobs_idle();
    EXPECT_FALSE(orv_id_cifs_enabled);
}

TEST_F(orv_id, ShutdownDuringARetryWaitFiresTheTimerAndReturnsTheJob)
{
    size_t configs = count_cmd(daemon, 13);
    ASSERT_EQ(ORV_OK, orv_id_cifs_config_changed(nullptr, 1, "OTHER.DOMAIN"));
    ASSERT_TRUE(eventually([] {
        // Waits for the state between two tries: the first has failed and the job sits in the
        // queue with nothing running. The clock is not moved, so the timer cannot expire by
        // itself.
        orv_uint32_t q, r, f;
        orv_id_job_census(&q, &r, &f);
        return q == 1 && r == 0 && f == 1;
    }));
    orv_id_shutdown(); /* returns only once the job is back */
    EXPECT_EQ(configs + 1, count_cmd(daemon, 13)); /* not run again */
    orv_id_op_t *op;
    // Shows that the service can start again after such a shutdown and still hand out an op. It
    // also leaves the service running for TearDown, which shuts it down once more.
    ASSERT_EQ(ORV_OK, orv_id_init());
    EXPECT_EQ(ORV_OK, orv_id_op_get(&op));
    orv_id_op__cleanup(op);
}

TEST(orv_id_opts, TheOptionReachesTheServiceAndOnlyTheKernelGlueInstallsItsHandler)
{
    orv_getopt_auto_t a = {};
    a.id_auto_opts.id_winbindd_enable = 1;
    orv_getopt_id_apply_auto(&a);
    EXPECT_TRUE(orv_id_winbindd_enabled);
    a.id_auto_opts.id_winbindd_enable = 0;
    orv_getopt_id_apply_auto(&a);
    EXPECT_FALSE(orv_id_winbindd_enabled);
    // Still null after two direct calls of the function: applying options does not install the
    // handler, only orv_kernel_id_init does.
    EXPECT_EQ(nullptr, orv_kernel_id_opt_handler);
    ASSERT_EQ(ORV_OK, orv_kernel_id_init());
    EXPECT_EQ(orv_getopt_id_apply_auto, orv_kernel_id_opt_handler);
    orv_kernel_id_shutdown();
    EXPECT_EQ(nullptr, orv_kernel_id_opt_handler);
}

TEST(orv_id_plain, WithoutWinbindTheServiceRunsWithCifsOff)
{
    orv_id_winbindd_enabled = ORV_FALSE;
    ASSERT_EQ(ORV_OK, orv_id_init());
    EXPECT_FALSE(orv_sec_wbd_is_initted());
    EXPECT_FALSE(orv_id_cifs_enabled);
    // Returns OK although nothing is enabled, so a caller cannot tell from the status that the
    // change had no effect.
    EXPECT_EQ(ORV_OK, orv_id_cifs_config_changed(nullptr, 1, "EXAMPLE.LOCAL")); /* ignored */
    EXPECT_FALSE(orv_id_cifs_enabled);
    orv_id_compare_res_t res;
    const orv_identity_t a = uid(1000), b = sid_id(ORV_IDENTITY_TYPE_USER_SID, user_sid(1000));
    EXPECT_EQ(ORV_OK, orv_id_identity_compare(0, &a, &b, nullptr, nullptr, nullptr, &res));
    // The same pair that compares equal with the daemon's mapping is ordered by type here, uid
    // before user SID.
    EXPECT_EQ(-1, res.order);
    orv_id_shutdown();
}

TEST(orv_id_conf_record, TwentyEightBytesInTheirDocumentedPlaces)
{
    orv_id_conf_t c = {};
    c.winbindd_enabled = 1;
    c.winbindd_enable_default = 0;
    c.refresh_interval = {60, 0};
    c.cifs_config_time = {0x01020304, 5};
    c.cifs_config_db_serial = {0xa, 0xb};
    orv_id_conf_t_otw_t otw;
    // Filled with 0xee so that a byte which marshalling skips, padding included, differs from the
    // zeros expected below.
    memset(otw, 0xee, sizeof(otw));
    orv_id_conf_t_marshall(&c, otw);
    // Little-endian throughout: 0x01020304 comes out as 4, 3, 2, 1. The two flags share the first
    // four bytes; the interval starts at 4, the change time at 12 and the serial at 20, which ends
    // the record at 28.
    const orv_uint8_t want[28] = {1, 0, 0, 0, 60, 0, 0, 0, 0, 0, 0, 0, 4, 3, 2, 1,
                                  5, 0, 0, 0, 0xa, 0, 0, 0, 0xb, 0, 0, 0};
    ASSERT_EQ(sizeof(want), sizeof(otw));
    EXPECT_EQ(0, memcmp(want, otw, sizeof(want)));
}

} // namespace orv_id_test
