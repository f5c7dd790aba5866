/* The capability fetch engine against a scripted file manager: merged
 * fetches, start writes after a deprecation, the quota retry, read
 * capabilities without a callback, the attribute commit before an end
 * write, the write path's padding, end writes answered 6901, batches that
 * time out, end writes the manager forgot (alone, in a batch, and that of
 * a write renewed in place), replies that must not lower a stored length
 * an end write or a write still open carries, and the states that do not
 * exist. */
#include "fs/client/orv_fs_client_coherent.h"
#include "fs/client/orv_fs_client_llapi_attrib_update.h"
#include "tests/fs/client/orv_fs_client_cap_manager.h"

namespace orv_fs_client_cap_fetch_test {

std::atomic<int> setattr_calls{0};
std::atomic<size_t> end_writes_at_first_setattr{0};
orv_status_t counting_setattr(orv_fs_client_cap_state_t *, orv_fs_client_cap_fetch_done_t)
{
    if (setattr_calls++ == 0)
        end_writes_at_first_setattr = capmgr::count(capmgr::END_WRITE);
    return ORV_OK; /* the pending bits stay */
}

using CapFetch = CapLayerTest;

std::atomic<orv_uint32_t> update_mode{0};
orv_status_t recording_update(orv_fs_client_cap_state_t *, orv_uint32_t mode)
{
    update_mode = mode;
    return ORV_OK;
}

/* The fetch's attribute updates recorded (update_mode) instead of made. */
void record_updates()
{
    orv_fs_client_cap_fetch_ops_t o{};
    o.attrib_update = recording_update;
    orv_fs_client_cap_fetch_set_ops(&o);
}

/* Whether the last recorded update kept a larger stored length. */
bool kept_stored_length()
{
    return (update_mode.load() & ORV_FS_CLIENT_ATTRIB_UPDATE_OWN_END_WRITE_OUT) != 0;
}

/* A write capability's written end, as its write-backs raise it. */
void set_written_end(orv_fs_client_cap_t *cap, orv_uint64_t end)
{
    orv_spinlock_lock(&cap->spinlock);
    cap->off_plus_len = end;
    orv_spinlock_unlock(&cap->spinlock);
}

/* The callback the node holds, as a grant or its loss leaves it. */
void set_held(orv_fs_client_cache_orvnode_t *node, orv_fm_cb_type_t type)
{
    orv_spinlock_lock(&node->spinlock);
    node->callback.cb_type = type;
    orv_spinlock_unlock(&node->spinlock);
}

/* A fetch with the attributes: its reply goes through the update above. */
orv_status_t fetch_with_attrs(orv_fs_client_cache_orvnode_t *node, orv_fs_client_cap_request_t *r,
                              orv_fs_client_cap_fetch_res_t *res)
{
    update_mode = 0;
    return _orv_fs_client_cap_fetch(node, nullptr, ORV_FS_CLIENT_CAP_FETCH_LOOKUP | ORV_FS_CLIENT_CAP_FETCH_WITH_ATTRS,
                                    r, nullptr, res, nullptr, nullptr, nullptr);
}

TEST_F(CapFetch, TwoAsynchronousWriteFetchesOfOneRangeShareOneStartWrite)
{
    capmgr::script(capmgr::START_WRITE, {capmgr::held()});
    orv_fs_client_cap_request_t r1 = write_request(0, 4096), r2 = write_request(0, 4096);
    orv_fs_client_cap_fetch_res_t res1{}, res2{};
    Done d1, d2;
    EXPECT_EQ(55, _orv_fs_client_cap_fetch(node, nullptr, ORV_FS_CLIENT_CAP_FETCH_LOOKUP, &r1, nullptr, &res1,
                                           Done::proc, &d1, nullptr));
    EXPECT_EQ(55, _orv_fs_client_cap_fetch(node, nullptr, ORV_FS_CLIENT_CAP_FETCH_LOOKUP, &r2, nullptr, &res2,
                                           Done::proc, &d2, nullptr));
    capmgr::release_held(); /* the reply comes after both asked */
    ASSERT_TRUE(d1.wait());
    ASSERT_TRUE(d2.wait());
    EXPECT_EQ(d1.status.load(), ORV_OK);
    EXPECT_EQ(d2.status.load(), ORV_OK);
    EXPECT_EQ(capmgr::count(capmgr::START_WRITE), 1u);
    ASSERT_NE(res1.cap, nullptr);
    EXPECT_EQ(res1.cap, res2.cap);
    EXPECT_EQ(res1.cap->refcnt, 2u);
    EXPECT_TRUE(res1.cap->flags & ORV_FS_CLIENT_CAP_F_MAP_ATTACHED);
    EXPECT_FALSE(res1.cap->flags & ORV_FS_CLIENT_CAP_F_WRITE_LOCKED);
    orv_fs_client_cap_release(res1.cap, 0);
    orv_fs_client_cap_release(res2.cap, 0);
}

TEST_F(CapFetch, AStartWriteReplyAfterADeprecationEndsThatWriteAndStartsAgain)
{
    capmgr::script(capmgr::START_WRITE, {capmgr::held()});
    orv_fs_client_cap_request_t r = write_request(0, 4096);
    orv_fs_client_cap_fetch_res_t res{};
    Done d;
    ASSERT_EQ(55, _orv_fs_client_cap_fetch(node, nullptr, ORV_FS_CLIENT_CAP_FETCH_LOOKUP, &r, nullptr, &res,
                                           Done::proc, &d, nullptr));
    ASSERT_TRUE(capmgr::wait_calls(capmgr::START_WRITE, 1));
    /* The start write is out: the capability is no placeholder any more. */
    EXPECT_EQ(55, orv_fs_client_cap_deprecate_caps_on_orvnode(node, nullptr,
                                                              ORV_FS_CLIENT_CAP_DEPRECATE_WCAPS |
                                                                  ORV_FS_CLIENT_CAP_DEPRECATE_BACKGROUND,
                                                              nullptr, nullptr, nullptr));
    EXPECT_EQ(first_deprecated(), res.cap);
    capmgr::release_held(); /* the reply comes after the deprecation */
    ASSERT_TRUE(d.wait());
    EXPECT_EQ(d.status.load(), ORV_OK);
    EXPECT_EQ(capmgr::count(capmgr::START_WRITE), 2u);
    EXPECT_EQ(capmgr::count(capmgr::END_WRITE), 1u);
    EXPECT_EQ(orv_fs_client_cap_opstats.op__cap_deprecate_caps__retry_wcap, 1u);
    EXPECT_EQ(first_deprecated(), nullptr);
    EXPECT_EQ(first_of(&node->cap_list), res.cap); /* back on the capability list */
    EXPECT_TRUE(res.cap->flags & ORV_FS_CLIENT_CAP_F_MAP_ATTACHED);
    orv_fs_client_cap_release(res.cap, 0);
}

TEST_F(CapFetch, AQuotaFailureRetriesOnceWithTheQuotaFlag)
{
    struct row {
        std::vector<capmgr::Answer> answers;
        orv_status_t want;
    } rows[] = {
        {{{0, ORV_FM_E_OUT_OF_QUOTA}, {0, 0}}, ORV_OK},
        {{{0, ORV_FM_E_OUT_OF_QUOTA}, {0, ORV_FM_E_OUT_OF_QUOTA}}, ORV_FS_CLIENT_E_QUOTA},
    };
    for (const row &w : rows) {
        {
            std::lock_guard<std::mutex> g(capmgr::mu);
            capmgr::calls.clear();
        }
        capmgr::script(capmgr::START_WRITE, w.answers);
        orv_fs_client_cap_request_t r = write_request(0, 4096);
        orv_fs_client_cap_fetch_res_t res{};
        EXPECT_EQ(w.want, _orv_fs_client_cap_fetch(node, nullptr, ORV_FS_CLIENT_CAP_FETCH_LOOKUP, &r, nullptr, &res,
                                                   nullptr, nullptr, nullptr));
        auto sw = capmgr::calls_of(capmgr::START_WRITE);
        ASSERT_EQ(sw.size(), 2u);
        EXPECT_FALSE(sw[0].flags & 0x10);
        EXPECT_TRUE(sw[1].flags & 0x10);
        if (w.want == ORV_OK) {
            ASSERT_NE(res.cap, nullptr);
            orv_fs_client_cap_release(res.cap, ORV_FS_CLIENT_CAP_RELEASE_RETIRE_WCAP);
        } else {
            EXPECT_EQ(res.cap, nullptr);
        }
    }
}

TEST_F(CapFetch, ARenewingReadFetchWithoutACallback)
{
    for (bool no_cb_ok : {false, true}) {
        orv_fs_client_cap_request_t r{};
        r.action_mask = 0x1;
        orv_fs_client_cap_fetch_res_t res{};
        orv_uint32_t flags = ORV_FS_CLIENT_CAP_FETCH_LOOKUP | ORV_FS_CLIENT_CAP_FETCH_RENEW;
        if (no_cb_ok)
            flags |= ORV_FS_CLIENT_CAP_FETCH_NO_CB_OK;
        const orv_status_t rc =
            _orv_fs_client_cap_fetch(node, nullptr, flags, &r, nullptr, &res, nullptr, nullptr, nullptr);
        if (!no_cb_ok) {
            EXPECT_EQ(rc, ORV_FS_CLIENT_E_NULL_CALLBACK);
            continue;
        }
        EXPECT_EQ(rc, ORV_OK);
        EXPECT_EQ(res.flags & ORV_FS_CLIENT_CAP_FETCH_RES_NO_CB, ORV_FS_CLIENT_CAP_FETCH_RES_NO_CB);
        EXPECT_EQ(res.cap, nullptr);
    }
    EXPECT_EQ(capmgr::count(capmgr::GET_R_CAP), 2u);
    EXPECT_EQ(first_of(&node->cap_list), nullptr); /* the placeholders went */
}

TEST_F(CapFetch, TheLastExWriteCapabilityCommitsPendingAttributesBeforeItsEndWrite)
{
    setattr_calls = 0;
    orv_fs_client_cap_fetch_ops_t o{};
    o.sam_setattr = counting_setattr;
    orv_fs_client_cap_fetch_set_ops(&o);
    orv_fs_client_cap_t *cap = granted_write(0, 4096);
    ASSERT_NE(cap, nullptr);
    EXPECT_TRUE(cap->flags & ORV_FS_CLIENT_CAP_F_EX_MODE);
    orv_mutex_lock(&node->attribs.lock);
    node->u.file.pending_flags = 1;
    orv_mutex_unlock(&node->attribs.lock);
    orv_fs_client_cap_release(cap, 0); /* cached */
    EXPECT_EQ(ORV_OK, orv_fs_client_cap_deprecate_caps_on_orvnode(node, nullptr, ORV_FS_CLIENT_CAP_DEPRECATE_WCAPS,
                                                                  nullptr, nullptr, nullptr));
    EXPECT_EQ(setattr_calls.load(), 2); /* once more: the bits stayed */
    EXPECT_EQ(end_writes_at_first_setattr.load(), 0u);
    auto ew = capmgr::calls_of(capmgr::END_WRITE);
    ASSERT_EQ(ew.size(), 1u);
    EXPECT_EQ(ew[0].elems[0].new_attrs.flags, (orv_uint32_t)ORV_FS_CLIENT_CAP_NEW_ATTRS_EX_PENDING);
    EXPECT_EQ(first_deprecated(), nullptr);
    EXPECT_EQ(first_of(&node->cap_list), nullptr);
}

/* Under EX the end write reports the exact length the capability wrote up
 * to; one that never wrote (taken, then deprecated by a callback renewal)
 * must not report 0 as the file's length. */
TEST_F(CapFetch, AnExWriteCapabilityReportsAnExactLengthOnlyOnceItWasUsed)
{
    struct {
        bool used;
        orv_uint32_t flags;
    } cases[] = {{true, ORV_FS_CLIENT_CAP_NEW_ATTRS_EX}, {false, ORV_FS_CLIENT_CAP_NEW_ATTRS_TIMES}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.used ? "used" : "never used");
        const size_t before = capmgr::count(capmgr::END_WRITE);
        orv_fs_client_cap_t *cap = granted_write(0, 4096);
        ASSERT_NE(cap, nullptr);
        ASSERT_TRUE(cap->flags & ORV_FS_CLIENT_CAP_F_EX_MODE);
        if (c.used) {
            orv_fs_client_cap_used(cap);
            set_written_end(cap, 4096);
        }
        orv_fs_client_cap_release(cap, 0);
        EXPECT_EQ(ORV_OK, orv_fs_client_cap_deprecate_caps_on_orvnode(node, nullptr, ORV_FS_CLIENT_CAP_DEPRECATE_WCAPS,
                                                                      nullptr, nullptr, nullptr));
        auto ew = capmgr::calls_of(capmgr::END_WRITE);
        ASSERT_EQ(ew.size(), before + 1);
        EXPECT_EQ(ew.back().elems[0].new_attrs.flags, c.flags);
        EXPECT_EQ(ew.back().elems[0].new_attrs.off_plus_len, c.used ? 4096u : 0u);
    }
}

/* Another write's end (or its reopening after a manager restart) still
 * bringing the manager the length this client stored: the start write's
 * reply, older than it, must not lower the stored length (a read below
 * it would be zeros without asking storage). */
TEST_F(CapFetch, AStartWriteAnsweredWhileAnEndWriteIsOutKeepsTheStoredLength)
{
    record_updates();
    for (const bool out : {true, false}) {
        SCOPED_TRACE(out ? "an end write out" : "none out");
        capmgr::script(capmgr::START_WRITE, {{0, 0, ORV_FM_CB_TYPE_EX, 0, 0}});
        count_end_writes(node, out ? 1 : 0);
        orv_fs_client_cap_request_t r = write_request(out ? 0 : 1u << 20, 4096);
        orv_fs_client_cap_fetch_res_t res{};
        EXPECT_EQ(ORV_OK, fetch_with_attrs(node, &r, &res));
        count_end_writes(node, out ? -1 : 0);
        EXPECT_NE(update_mode.load(), 0u);
        EXPECT_EQ(kept_stored_length(), out);
        ASSERT_NE(res.cap, nullptr);
        orv_fs_client_cap_release(res.cap, 0);
    }
}

/* The same for a read capability's reply, under the exclusive callback
 * and under none (the callback found lost after a manager restart, while
 * the end write the restart forgot is opened again): its length predates
 * the end write too. */
TEST_F(CapFetch, AReadCapabilityAnsweredWhileAnEndWriteIsOutKeepsTheStoredLength)
{
    record_updates();
    struct row {
        const char *name;
        orv_fm_cb_type_t held;
        bool out;
    } rows[] = {
        {"exclusive, an end write out", ORV_FM_CB_TYPE_EX, true},
        {"exclusive, none out", ORV_FM_CB_TYPE_EX, false},
        {"no callback, an end write out", ORV_FM_CB_TYPE_NONE, true},
        {"no callback, none out", ORV_FM_CB_TYPE_NONE, false},
    };
    for (const row &w : rows) {
        SCOPED_TRACE(w.name);
        capmgr::script(capmgr::GET_R_CAP, {{0, 0}});
        set_held(node, w.held);
        count_end_writes(node, w.out ? 1 : 0);
        orv_fs_client_cap_request_t r{};
        r.action_mask = 0x1;
        orv_fs_client_cap_fetch_res_t res{};
        EXPECT_EQ(ORV_OK, fetch_with_attrs(node, &r, &res));
        count_end_writes(node, w.out ? -1 : 0);
        set_held(node, ORV_FM_CB_TYPE_EX);
        EXPECT_NE(update_mode.load(), 0u);
        EXPECT_EQ(kept_stored_length(), w.out);
        ASSERT_NE(res.cap, nullptr);
        orv_fs_client_cap_release(res.cap, ORV_FS_CLIENT_CAP_RELEASE_RETIRE_RCAP);
    }
    EXPECT_EQ(capmgr::count(capmgr::GET_R_CAP), 4u);
}

/* A write still open (its capability kept for the file's other
 * descriptors) whose write-backs stored past the manager's length: only
 * its end will bring that length, so a start write's or read capability's
 * reply meanwhile predates it, under a read-only callback as under the
 * exclusive one. A write that stored nothing marks nothing. */
TEST_F(CapFetch, ARepliedLengthWhileAnOpenWriteHoldsItsWrittenEndKeepsTheStoredLength)
{
    record_updates();
    struct row {
        const char *name;
        bool start_write;
        orv_fm_cb_type_t cb;
        orv_uint64_t written_end;
    } rows[] = {
        {"start write, read-only callback, a written end", true, ORV_FM_CB_TYPE_RO, 327681},
        {"start write, read-only callback, nothing written", true, ORV_FM_CB_TYPE_RO, 0},
        {"start write, exclusive, a written end", true, ORV_FM_CB_TYPE_EX, 327681},
        {"read capability, read-only callback, a written end", false, ORV_FM_CB_TYPE_RO, 327681},
        {"read capability, read-only callback, nothing written", false, ORV_FM_CB_TYPE_RO, 0},
    };
    orv_uint64_t at = 0;
    for (const row &w : rows) {
        SCOPED_TRACE(w.name);
        capmgr::script(capmgr::START_WRITE, {{0, 0, ORV_FM_CB_TYPE_EX, 0, 0}});
        orv_fs_client_cap_t *open = nullptr;
        ASSERT_EQ(ORV_OK, orv_fs_client_cap_fetch__get_write_cap(node, nullptr, 0, at, 4096, nullptr, nullptr, &open));
        ASSERT_NE(open, nullptr);
        set_written_end(open, w.written_end);
        orv_fs_client_cap_request_t r{};
        if (w.start_write) {
            capmgr::script(capmgr::START_WRITE, {{0, 0, w.cb, 0, 0}});
            r = write_request(at + (1u << 20), 4096);
        } else {
            capmgr::script(capmgr::GET_R_CAP, {{0, 0, w.cb, 7}});
            r.action_mask = 0x1;
        }
        set_held(node, w.cb);
        orv_fs_client_cap_fetch_res_t res{};
        EXPECT_EQ(ORV_OK, fetch_with_attrs(node, &r, &res));
        set_held(node, ORV_FM_CB_TYPE_EX);
        EXPECT_EQ(kept_stored_length(), w.written_end != 0);
        ASSERT_NE(res.cap, nullptr);
        orv_fs_client_cap_release(res.cap, w.start_write ? 0u : (orv_uint32_t)ORV_FS_CLIENT_CAP_RELEASE_RETIRE_RCAP);
        set_written_end(open, 0); /* the next row's open write is a capability of its own */
        orv_fs_client_cap_release(open, 0);
        at += 2u << 20;
    }
}

TEST_F(CapFetch, TheWritePathPadsSmallWritesAndRetriesTheExactRangeOutOfQuota)
{
    capmgr::script(capmgr::START_WRITE, {{0, ORV_FM_E_OUT_OF_QUOTA}, {0, ORV_FM_E_OUT_OF_QUOTA}, {0, 0}});
    orv_fs_client_cap_t *cap = nullptr;
    EXPECT_EQ(ORV_OK, orv_fs_client_cap_fetch__get_write_cap(node, nullptr, ORV_FS_CLIENT_CAP_GET_WCAP_PAD, 0, 100,
                                                              nullptr, nullptr, &cap));
    ASSERT_NE(cap, nullptr);
    auto sw = capmgr::calls_of(capmgr::START_WRITE);
    ASSERT_EQ(sw.size(), 3u);
    EXPECT_EQ(sw[0].offset, 0u);
    EXPECT_EQ(sw[0].length, 65536u);
    EXPECT_EQ(sw[1].length, 65536u); /* the quota retry */
    EXPECT_EQ(sw[2].offset, 0u);
    EXPECT_EQ(sw[2].length, 100u);
    EXPECT_EQ(cap->map_and_caps.length, 100u);
    orv_fs_client_cap_release(cap, 0);
}

TEST_F(CapFetch, StatesThatDoNotExistFailWithInvalidArgument)
{
    for (orv_uint32_t s : {16u, 17u, 23u, 1000u}) {
        orv_fs_client_cap_state_t *st = orv_fs_client_cap_state_get();
        ASSERT_NE(st, nullptr);
        st->orvnode = node;
        st->flags = ORV_FS_CLIENT_CAP_FETCH_ENDW;
        st->engine_state = s;
        EXPECT_EQ(orv_fs_client_cap_fetch_engine(ORV_OK, st), 7) << s;
        orv_fs_client_cap_state_put(st);
    }
}

TEST_F(CapFetch, AnEndWriteAnswered6901IsSentAgainAndItsWaitersSee6901)
{
    orv_fs_client_cap_t *cap = granted_write(0, 4096);
    ASSERT_NE(cap, nullptr);
    capmgr::script(capmgr::END_WRITE, {{ORV_FS_CLIENT_E_RPC_RETRIES}, {ORV_FS_CLIENT_E_RPC_RETRIES}, {0, 0}});
    Done waiter;
    EXPECT_EQ(55, orv_fs_client_cap_deprecate_caps_on_orvnode(node, nullptr, ORV_FS_CLIENT_CAP_DEPRECATE_WCAPS,
                                                              Done::proc, &waiter, nullptr));
    orv_fs_client_cap_release(cap, ORV_FS_CLIENT_CAP_RELEASE_SCRUB_ASYNC);
    ASSERT_TRUE(waiter.wait());
    EXPECT_EQ(waiter.status.load(), ORV_FS_CLIENT_E_RPC_RETRIES);
    ASSERT_TRUE(capmgr::wait_calls(capmgr::END_WRITE, 3));
    wait_all_freed();
    EXPECT_EQ(orv_fs_client_cap_opstats.op__cap_fetch__single_etoomany_on_endw, 2u);
    EXPECT_EQ(outstanding(), 0u); /* and the stop in TearDown completes */
}

/* A write capability through which off_plus_len bytes went, released. */
static void written(orv_fs_client_cap_t *cap, orv_uint64_t off_plus_len)
{
    orv_spinlock_lock(&cap->spinlock);
    cap->off_plus_len = off_plus_len;
    cap->flags |= ORV_FS_CLIENT_CAP_F_USED;
    orv_spinlock_unlock(&cap->spinlock);
    orv_fs_client_cap_release(cap, 0);
}

void set_fs_flag(orv_fs_client_cache_orvnode_t *node, orv_uint32_t flag, bool on)
{
    orv_spinlock_lock(&node->spinlock);
    node->fs_flags = on ? node->fs_flags | flag : node->fs_flags & ~flag;
    orv_spinlock_unlock(&node->spinlock);
}

TEST_F(CapFetch, AnEndWriteTheManagerForgotOpensTheWriteAgainAndEndsItWithItsLength)
{
    /* The manager restarted (or ended the write already, its reply lost):
     * 14030. The bytes are on storage; a new write over the capability's
     * range, under the callback still held or none (never a new one, no
     * read-capability call), carries the length. */
    struct Case {
        const char *what;
        bool drop_callback;
        std::vector<capmgr::Answer> start_writes;
        std::vector<capmgr::Answer> ends_again; /* before the one that answers */
        orv_status_t told;                      /* what the waiter is told */
        bool kept;
        bool in_setattr = false; /* deprecated by a truncation, which ends the file's writes first */
        size_t new_writes = 1;
    } cases[] = {
        {"under the callback held", false, {}, {}, ORV_OK, true},
        {"while a setattr is in flight", false, {}, {}, ORV_OK, true, true},
        {"the new write refused", false, {{0, 14072}}, {}, ORV_FS_CLIENT_E_END_WRITE_FAILED, false},
        /* as for any end write: the waiters hear of each retry */
        {"its end sent again after 6901", false, {}, {{ORV_FS_CLIENT_E_RPC_RETRIES}}, ORV_FS_CLIENT_E_RPC_RETRIES,
         true},
        /* the truncation's own end write: its reopen writes nothing new */
        {"while a truncation is in flight", false, {}, {}, ORV_OK, true, true},
        /* the manager restarted again between the new write's start and end */
        {"forgotten again", false, {}, {{0, ORV_FM_E_END_WRITE_STALE}}, ORV_OK, true, false, 2},
        {"under no callback once it is lost", true, {}, {}, ORV_OK, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        orv_fs_client_cap_t *cap = granted_write(8192, 4096);
        ASSERT_NE(cap, nullptr);
        written(cap, 8192 + 3000);
        if (c.drop_callback) {
            orv_fm_cb_id_t gone = 0;
            ASSERT_EQ(ORV_OK,
                      orv_fs_client_callback_invalidate(node, ORV_FS_CLIENT_CALLBACK_INVALIDATE_KEEP_CAPS, &gone));
        }
        const size_t sw0 = capmgr::count(capmgr::START_WRITE), ew0 = capmgr::count(capmgr::END_WRITE),
                     rcap0 = capmgr::count(capmgr::GET_R_CAP);
        std::vector<capmgr::Answer> ends = {{0, ORV_FM_E_END_WRITE_STALE}};
        ends.insert(ends.end(), c.ends_again.begin(), c.ends_again.end());
        capmgr::script(capmgr::END_WRITE, ends);
        capmgr::script(capmgr::START_WRITE, c.start_writes);
        if (c.in_setattr)
            set_fs_flag(node, ORV_FS_CLIENT_ORVNODE_F_SETATTR_IN_PROGRESS, true);
        EXPECT_EQ(c.told, orv_fs_client_cap_deprecate_caps_on_orvnode(node, nullptr, ORV_FS_CLIENT_CAP_DEPRECATE_WCAPS,
                                                                      nullptr, nullptr, nullptr));
        if (c.in_setattr)
            set_fs_flag(node, ORV_FS_CLIENT_ORVNODE_F_SETATTR_IN_PROGRESS, false);
        if (c.kept) {
            EXPECT_TRUE(capmgr::wait_calls(capmgr::END_WRITE, ew0 + 2 + c.ends_again.size()));
        }
        wait_all_freed();
        const auto sw = capmgr::calls_of(capmgr::START_WRITE);
        const auto ew = capmgr::calls_of(capmgr::END_WRITE);
        ASSERT_EQ(sw.size(), sw0 + c.new_writes) << "new writes";
        EXPECT_EQ(sw.back().offset, 8192u);
        EXPECT_EQ(sw.back().length, 4096u);
        EXPECT_EQ(sw.back().cb_id, c.drop_callback ? 0u : 99u);
        EXPECT_EQ(capmgr::count(capmgr::GET_R_CAP), rcap0) << "no new callback taken inside the end write";
        const orv_status_t sync = orv_fs_client_cache_orvnode_check_sync_error(node, ORV_FS_CLIENT_SYNC_ERROR_CLEAR);
        if (!c.kept) {
            EXPECT_EQ(ew.size(), ew0 + 1) << "nothing to end";
            EXPECT_EQ(sync, ORV_FS_CLIENT_E_IO) << "the lost length reaches the file's next sync";
            continue;
        }
        ASSERT_EQ(ew.size(), ew0 + 2 + c.ends_again.size());
        const orv_fm_obj_end_write_element_args_t &first = ew[ew0].elems[0], &again = ew.back().elems[0];
        EXPECT_NE(again.write_id, first.write_id);
        EXPECT_NE(again.cap_handle, first.cap_handle);
        EXPECT_EQ(again.new_attrs.off_plus_len, 8192u + 3000);
        EXPECT_EQ(again.new_attrs.flags, first.new_attrs.flags);
        EXPECT_EQ(sync, ORV_OK) << "nothing lost";
    }
    EXPECT_EQ(outstanding(), 0u);
}

/* The manager forgot a write (14030) whose end carried no length: nothing
 * of the file is lost, so the end counts as done for the deprecation's
 * waiters and the file's next sync, alone or in a batch; beside it, an
 * element with a length the manager forgot is opened again as before. */
TEST_F(CapFetch, AForgottenWriteWhoseEndCarriedNoLengthCountsAsEnded)
{
    struct Case {
        const char *what;
        size_t caps;
        bool first_written; /* the first capability's writes stored a length */
        capmgr::Answer end;
        size_t end_writes, reopened;
    } cases[] = {
        {"alone", 1, false, {0, ORV_FM_E_END_WRITE_STALE}, 1, 0},
        {"a batch of two, neither written", 2, false,
         {0, 0, ORV_FM_CB_TYPE_EX, 0, 0, {ORV_FM_E_END_WRITE_STALE, ORV_FM_E_END_WRITE_STALE}}, 1, 0},
        {"a batch of two, one written", 2, true,
         {0, 0, ORV_FM_CB_TYPE_EX, 0, 0, {ORV_FM_E_END_WRITE_STALE, ORV_FM_E_END_WRITE_STALE}}, 2, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const size_t sw0 = capmgr::count(capmgr::START_WRITE), ew0 = capmgr::count(capmgr::END_WRITE);
        for (size_t i = 0; i < c.caps; i++) {
            orv_fs_client_cap_t *cap = granted_write((orv_uint64_t)i << 20, 4096);
            ASSERT_NE(cap, nullptr);
            if (i == 0 && c.first_written)
                written(cap, 3000);
            else
                orv_fs_client_cap_release(cap, 0);
        }
        capmgr::script(capmgr::END_WRITE, {c.end});
        EXPECT_EQ(ORV_OK, orv_fs_client_cap_deprecate_caps_on_orvnode(node, nullptr, ORV_FS_CLIENT_CAP_DEPRECATE_WCAPS,
                                                                      nullptr, nullptr, nullptr));
        wait_all_freed();
        const auto ew = capmgr::calls_of(capmgr::END_WRITE);
        ASSERT_EQ(ew.size(), ew0 + c.end_writes);
        EXPECT_EQ(ew[ew0].n_elems, c.caps);
        EXPECT_EQ(capmgr::count(capmgr::START_WRITE), sw0 + c.caps + c.reopened);
        if (c.reopened != 0) {
            EXPECT_EQ(ew.back().elems[0].new_attrs.off_plus_len, 3000u) << "the length opened again";
        }
        EXPECT_EQ(orv_fs_client_cache_orvnode_check_sync_error(node, ORV_FS_CLIENT_SYNC_ERROR_CLEAR), ORV_OK);
    }
    EXPECT_EQ(outstanding(), 0u);
}

/* The last exclusive write capability's commit of the file's pending
 * length at storage (as the storage setattr does): the capability's end
 * then carries that length, and nothing is pending any more. */
constexpr orv_uint64_t kCommitted = 70000;
orv_status_t committing_setattr(orv_fs_client_cap_state_t *st, orv_fs_client_cap_fetch_done_t)
{
    orv_spinlock_lock(&st->cap->spinlock);
    st->cap->off_plus_len = kCommitted;
    orv_spinlock_unlock(&st->cap->spinlock);
    orv_fs_client_cap_used(st->cap);
    orv_mutex_lock(&st->orvnode->attribs.lock);
    st->orvnode->u.file.pending_flags = 0;
    orv_mutex_unlock(&st->orvnode->attribs.lock);
    return ORV_OK;
}

/* A start write answered after a deprecation ends that write before it
 * starts again; the end answers as any end write's. A manager that
 * restarted meanwhile forgot the write: the length it carried is opened
 * again, and a length still lost reaches the file's next sync; any
 * failure reaches the deprecation's waiters, while the write goes on
 * under its new start. */
TEST_F(CapFetch, AWriteRenewedInPlaceKeepsWhatItsOldWritesEndAnswers)
{
    orv_fs_client_cap_fetch_ops_t o{};
    o.sam_setattr = committing_setattr;
    orv_fs_client_cap_fetch_set_ops(&o);
    struct Case {
        const char *what;
        bool pending;     /* the file's length pending: the renewal's end carries it */
        bool restart;     /* the manager forgets the write while its start is answered */
        std::vector<capmgr::Answer> ends, reopens; /* scripted end writes; start writes after the first */
        orv_uint64_t held;                         /* the length the manager holds after */
        orv_status_t waiter, sync;
        size_t start_writes;
    } cases[] = {
        {"forgotten by a restart", true, true, {}, {}, kCommitted, ORV_OK, ORV_OK, 3},
        {"forgotten, and the write opened again refused", true, true, {}, {{0, 14072}}, 0,
         ORV_FS_CLIENT_E_END_WRITE_FAILED, ORV_FS_CLIENT_E_IO, 3},
        {"forgotten with nothing written through it", false, true, {}, {}, 0, ORV_OK, ORV_OK, 2},
        {"refused", true, false, {{0, 14072}}, {}, 0, ORV_FS_CLIENT_E_END_WRITE_FAILED, ORV_OK, 2},
        {"answered", true, false, {}, {}, kCommitted, ORV_OK, ORV_OK, 2},
    };
    orv_uint64_t offset = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        capmgr::reset(); /* a manager that holds no length yet */
        orv_mutex_lock(&node->attribs.lock);
        node->u.file.pending_flags = c.pending ? 1 : 0;
        orv_mutex_unlock(&node->attribs.lock);
        std::vector<capmgr::Answer> sw = {capmgr::held()};
        sw.insert(sw.end(), c.reopens.begin(), c.reopens.end());
        capmgr::script(capmgr::START_WRITE, sw);
        capmgr::script(capmgr::END_WRITE, c.ends);
        offset += 1u << 20;
        orv_fs_client_cap_request_t r = write_request(offset, 4096);
        orv_fs_client_cap_fetch_res_t res{};
        Done fetched, waiter;
        ASSERT_EQ(55, _orv_fs_client_cap_fetch(node, nullptr, ORV_FS_CLIENT_CAP_FETCH_LOOKUP, &r, nullptr, &res,
                                               Done::proc, &fetched, nullptr));
        ASSERT_TRUE(capmgr::wait_calls(capmgr::START_WRITE, 1));
        if (c.restart)
            capmgr::forget_open_writes();
        EXPECT_EQ(55, orv_fs_client_cap_deprecate_caps_on_orvnode(node, nullptr, ORV_FS_CLIENT_CAP_DEPRECATE_WCAPS,
                                                                  Done::proc, &waiter, nullptr));
        capmgr::release_held(); /* the first start write is answered after the deprecation */
        ASSERT_TRUE(fetched.wait());
        ASSERT_TRUE(waiter.wait());
        EXPECT_EQ(fetched.status.load(), ORV_OK) << "the write goes on under its new start";
        ASSERT_NE(res.cap, nullptr);
        EXPECT_TRUE(orv_fs_client_cap_flags(res.cap) & ORV_FS_CLIENT_CAP_F_MAP_ATTACHED);
        EXPECT_EQ(waiter.status.load(), c.waiter);
        EXPECT_EQ(capmgr::length(), c.held);
        EXPECT_EQ(capmgr::count(capmgr::START_WRITE), c.start_writes);
        EXPECT_EQ(orv_fs_client_cache_orvnode_check_sync_error(node, ORV_FS_CLIENT_SYNC_ERROR_CLEAR), c.sync);
        const auto ew = capmgr::calls_of(capmgr::END_WRITE);
        ASSERT_GE(ew.size(), 1u);
        EXPECT_EQ(ew[0].elems[0].new_attrs.off_plus_len, c.pending ? kCommitted : 0u);
        orv_fs_client_cap_release(res.cap, ORV_FS_CLIENT_CAP_RELEASE_RETIRE_WCAP);
        wait_all_freed();
    }
    EXPECT_EQ(outstanding(), 0u);
}

TEST_F(CapFetch, ABatchElementTheManagerForgotIsOpenedAgainAlone)
{
    orv_fs_client_cap_t *a = granted_write(0, 4096), *b = granted_write(1u << 20, 4096);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    written(a, 3000);
    written(b, (1u << 20) + 100);
    capmgr::script(capmgr::END_WRITE, {{0, 0, ORV_FM_CB_TYPE_EX, 0, 0, {ORV_FM_E_END_WRITE_STALE, ORV_OK}}});
    EXPECT_EQ(ORV_OK, orv_fs_client_cap_deprecate_caps_on_orvnode(node, nullptr, ORV_FS_CLIENT_CAP_DEPRECATE_WCAPS,
                                                                  nullptr, nullptr, nullptr));
    const auto ew = capmgr::calls_of(capmgr::END_WRITE);
    ASSERT_EQ(ew.size(), 2u);
    ASSERT_EQ(ew[0].n_elems, 2u) << "one batch of both";
    EXPECT_EQ(ew[1].n_elems, 1u);
    EXPECT_EQ(ew[1].elems[0].new_attrs.off_plus_len, ew[0].elems[0].new_attrs.off_plus_len)
        << "the forgotten element alone ends again";
    EXPECT_EQ(capmgr::count(capmgr::START_WRITE), 3u); /* the two grants and the write opened again */
    EXPECT_EQ(orv_fs_client_cache_orvnode_check_sync_error(node, ORV_FS_CLIENT_SYNC_ERROR_KEEP), ORV_OK);
    EXPECT_EQ(outstanding(), 0u);
}

TEST_F(CapFetch, ABatchEndWriteThatTimesOutFreesItsGroupAndWaitersSee6566)
{
    orv_fs_client_cap_t *a = granted_write(0, 4096), *b = granted_write(1u << 20, 4096);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    ASSERT_NE(a, b);
    orv_fs_client_cap_release(a, 0);
    orv_fs_client_cap_release(b, 0);
    capmgr::script(capmgr::END_WRITE, {{2025}});
    EXPECT_EQ(ORV_FS_CLIENT_E_END_WRITE_FAILED,
              orv_fs_client_cap_deprecate_caps_on_orvnode(node, nullptr, ORV_FS_CLIENT_CAP_DEPRECATE_WCAPS, nullptr,
                                                          nullptr, nullptr));
    auto ew = capmgr::calls_of(capmgr::END_WRITE);
    ASSERT_EQ(ew.size(), 1u); /* one batch of both, not sent again */
    EXPECT_EQ(ew[0].n_elems, 2u);
    EXPECT_EQ(outstanding(), 0u);
    EXPECT_EQ(node->fs_flags & ORV_FS_CLIENT_ORVNODE_F_END_WRITE_ERROR_LATCH, 0u); /* cleared for the next */
}

} // namespace orv_fs_client_cap_fetch_test
