/* Identity mapping: the local translations, and user SIDs through the
 * cache and a scripted file manager (no mapping, expiry and reload, a
 * mapping of the wrong kind). */
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "fs/client/orv_fs_client_callback.h"
#include "fs/client/orv_fs_client_fm.h"
#include "fs/client/orv_fs_client_identity.h"
#include "fs/client/orv_fs_client_llapi.h"
#include "tests/fs/client/orv_fs_client_orvnode_fakes.h"
#include "tests/fs/client/orv_fs_client_test_util.h"

namespace {

// Runs identity translation against a scripted manager: the fixture installs answer_translate as
// the call proc, so a translation that has to ask ends up there, raises fm_calls and receives
// fm_answer. Tests set fm_answer, translate, and read the counter to tell a cached result from a
// fresh load. Answers for callers with a completion come from threads kept in answers, which
// teardown joins before it shuts the layers down. The counter and the answer are globals, so SetUp
// resets both.
std::atomic<int> fm_calls{0};
/* The manager's answering threads, joined before the cache stops (the
 * generic cache finishes a load after its waiters wake). */
std::mutex answer_mu;
std::vector<std::thread> answers;
// Read while a call is being answered and not locked, so tests change it between translations.
// SetUp zeroes it, and the tests see that state as uid 65534.
orv_identity_t fm_answer; /* what the manager maps every identity to */

orv_status_t answer_translate(const orv_fm_client_op_t *, orv_uint32_t, const char *, orv_uint32_t, orv_uint32_t,
                              orv_sec_creds_t *, orv_rpc_retry_token_t *, orv_timespec_t *, void *,
                              orv_completion_t completion, void *res)
{
    fm_calls++;
    auto *r = static_cast<orv_fm_id_identity_translate_res_t *>(res);
    r->zero = 1;
    r->status = ORV_OK;
    r->identity = fm_answer;
    // The result is already filled in at this point. Without a completion the caller takes it
    // straight from res and gets ORV_OK; with one it gets 55 and must wait for the completion.
    if (!orv_completion_is_set(&completion))
        return ORV_OK;
    // The thread outlives this call, so it needs its own copy of the by-value parameter.
    orv_completion_t c = completion;
    std::lock_guard<std::mutex> g(answer_mu);
    answers.emplace_back([c, res]() mutable { orv_completion_fire_once(&c, res); });
    return 55;
}

// Builds S-1-5-21-rid, so user_sid(1104) is S-1-5-21-1104. The authority is a six-byte big-endian
// number, which is why its value 5 sits in the last byte.
orv_identity_t user_sid(orv_uint32_t rid)
{
    orv_identity_t id{};
    id.type = ORV_IDENTITY_TYPE_USER_SID;
    id.u.user_sid.sid_rev_num = 1;
    id.u.user_sid.num_auths = 2;
    id.u.user_sid.id_auth[5] = 5;
    id.u.user_sid.sub_auths[0] = 21;
    id.u.user_sid.sub_auths[1] = rid;
    return id;
}

class Identity : public FsClientTest {
protected:
    FakeMount mount;
    orv_fs_client_fm_call_proc_t old = nullptr;
    void SetUp() override
    {
        FsClientTest::SetUp();
        orv_fs_client_test_quiet_callback_ops();
        mount.start();
        // The identity layer loads through the file-manager layer, so it starts second and
        // TearDown stops it first.
        ASSERT_EQ(ORV_OK, orv_fs_client_fm_init());
        ASSERT_EQ(ORV_OK, orv_fs_client_identity_init());
        old = orv_fs_client_fm_set_call_proc(answer_translate);
        fm_calls = 0;
        memset(&fm_answer, 0, sizeof(fm_answer));
    }
    void TearDown() override
    {
        {
            std::lock_guard<std::mutex> g(answer_mu);
            for (std::thread &t : answers)
                t.join();
            // The vector outlives the test; a joined thread left in it would be joined again by
            // the next teardown, which throws.
            answers.clear();
        }
        orv_fs_client_fm_set_call_proc(old);
        orv_fs_client_identity_shutdown();
        orv_fs_client_fm_shutdown();
        mount.stop();
        orv_fs_client_callback_set_ops(nullptr);
        FsClientTest::TearDown();
    }
    // Passing no completion makes the translation synchronous, so the state can live on this stack
    // frame.
    orv_status_t to_unix(const orv_identity_t &id, orv_uint32_t *out)
    {
        orv_fs_client_identity_translate_state_t st;
        return orv_fs_client_identity_translate_to_unix_id(&mount.mp, nullptr, nullptr, &id, out, &st, nullptr,
                                                           nullptr, nullptr);
    }
};

TEST_F(Identity, LocalTranslationsAskNobody)
{
    struct row {
        orv_identity_t id;
        orv_status_t want;
        orv_uint32_t want_id;
    } rows[4];
    orv_fs_client_identity_unix_uid_to_identity(1000, &rows[0].id);
    rows[0].want = 0;
    rows[0].want_id = 1000;
    orv_fs_client_identity_unix_gid_to_identity(100, &rows[1].id);
    rows[1].want = 0;
    rows[1].want_id = 100;
    rows[2].id = user_sid(513);
    rows[2].id.type = ORV_IDENTITY_TYPE_GROUP_SID;
    rows[2].want = 0;
    rows[2].want_id = 65534;
    rows[3].id = {};
    rows[3].id.type = ORV_IDENTITY_TYPE_MGR_ID;
    rows[3].id.u.mgr_id = 0x0200000000000001ull;
    rows[3].want = 6641;
    rows[3].want_id = 7;
    for (const row &r : rows) {
        // Preset to 7 so that the manager id row, which fails with 6641 and expects 7, shows that
        // a failure leaves the output alone.
        orv_uint32_t out = 7;
        EXPECT_EQ(to_unix(r.id, &out), r.want) << r.id.type;
        EXPECT_EQ(out, r.want_id) << r.id.type;
    }
    EXPECT_EQ(fm_calls.load(), 0);
    // The setter returns the value in effect: 0 is replaced by 60, while 5 is taken as given.
    EXPECT_EQ(orv_fs_client_identity_set_refresh_time(0), 60u);
    EXPECT_EQ(orv_fs_client_identity_set_refresh_time(5), 5u);
}

TEST_F(Identity, UnmappedUserSidIsNobodyForTheRefreshTimeThenReloadsOnce)
{
    orv_fs_client_identity_set_refresh_time(1);
    orv_identity_t sid = user_sid(1104);
    orv_uint32_t out = 0;
    EXPECT_EQ(ORV_OK, to_unix(sid, &out));
    EXPECT_EQ(out, 65534u);
    EXPECT_EQ(fm_calls.load(), 1);
    EXPECT_EQ(ORV_OK, to_unix(sid, &out)); /* cached */
    EXPECT_EQ(fm_calls.load(), 1);

    /* Past its expiration: reloaded once, then the new answer is kept. */
    orv_fs_client_identity_unix_uid_to_identity(2001, &fm_answer);
    // With a refresh time of 1 s, 2.1 s is past the expiration even if rounding to whole seconds
    // adds almost another second.
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    EXPECT_EQ(ORV_OK, to_unix(sid, &out));
    EXPECT_EQ(out, 2001u);
    EXPECT_EQ(fm_calls.load(), 2);
    EXPECT_EQ(ORV_OK, to_unix(sid, &out));
    EXPECT_EQ(fm_calls.load(), 2);
}

/* A refresh time whose end passes the 32-bit seconds is kept to their end,
 * not wrapped into an expiration already past. */
TEST_F(Identity, ARefreshTimePastTheClocksEndKeepsTheMapping)
{
    // Added to a 32-bit clock, 0xFFFFFFFF wraps from second 1 on and 0xF0000000 from second
    // 268435456 on.
    for (orv_uint32_t refresh : {0xFFFFFFFFu, 0xF0000000u}) {
        orv_fs_client_identity_set_refresh_time(refresh);
        // Gives rid 4015 in the first round and 4000 in the second, so the second round can't be
        // served from the first one's cache entry.
        const orv_identity_t sid = user_sid(4000 + (refresh & 0xF));
        const int before = fm_calls.load();
        orv_uint32_t out = 0;
        EXPECT_EQ(ORV_OK, to_unix(sid, &out));
        EXPECT_EQ(ORV_OK, to_unix(sid, &out));
        EXPECT_EQ(out, 65534u);
        EXPECT_EQ(fm_calls.load() - before, 1) << refresh;
    }
}

TEST_F(Identity, AMappingOfTheWrongKindIsNoAnswer)
{
    fm_answer = user_sid(77); /* a SID where a uid was asked for */
    orv_uint32_t out = 12345;
    EXPECT_EQ(6640u, to_unix(user_sid(1200), &out));
    EXPECT_EQ(out, 12345u);

    /* Asynchronously, towards a Windows identity. */
    orv_identity_t uid, win{};
    orv_fs_client_identity_unix_uid_to_identity(3000, &uid);
    fm_answer = user_sid(3000);
    // 1 stands for "still pending" and is what the loop below polls for. The state, win and got
    // are on this frame, so the test must not return before the completion has run.
    std::atomic<orv_status_t> got{1};
    orv_fs_client_identity_translate_state_t st;
    auto done = [](orv_status_t s, void *ud, void *) { static_cast<std::atomic<orv_status_t> *>(ud)->store(s); };
    orv_status_t rc = orv_fs_client_identity_translate_to_win_id(&mount.mp, nullptr, nullptr, &uid, &win, &st, done,
                                                                 &got, nullptr);
    if (rc != 55)
        got = rc;
    while (got.load() == 1)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(got.load(), ORV_OK);
    EXPECT_EQ(win.type, ORV_IDENTITY_TYPE_USER_SID);
    EXPECT_EQ(win.u.user_sid.sub_auths[1], 3000u);
    // The completion can be seen before its call state is released, so wait for the release before
    // teardown begins.
    while (orv_fs_client_fm_inflight_sum() != 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

} // namespace
