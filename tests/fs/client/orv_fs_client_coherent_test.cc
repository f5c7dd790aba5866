/*
 * The coherence engine over the capability layer and the scripted file
 * manager: the peek fast path, renewals, new callbacks, a vanished object,
 * the break work of each kind of orvnode, and the open-time switch.
 */
#include <exception>
#include <thread>

#include "common/orv_time.h"

#include "fs/client/orv_fs_client_coherent.h"
#include "fs/client/orv_fs_client_internal.h"
#include "fs/client/orv_fs_client_sam_setattr_flags.h"
#include "tests/fs/client/orv_fs_client_cap_manager.h"

namespace orv_fs_client_coherent_test {

struct Upgrades {
    std::atomic<int> calls{0};
    std::atomic<orv_uint32_t> last_type{0};
    std::atomic<orv_status_t> answer{0};
};
Upgrades upgrades;
std::atomic<bool> dirty{false};
/* The delete notifications seen: begun with the data dropped or kept, ended. */
std::atomic<int> deletes_dropping{0}, deletes_keeping{0}, deletes_ended{0};
void delete_begin_double(orv_fs_client_cache_orvnode_t *, orv_bool_t drop_data)
{
    (drop_data ? deletes_dropping : deletes_keeping)++;
}
void delete_end_double(orv_fs_client_cache_orvnode_t *) { deletes_ended++; }

orv_status_t upgrade_double(orv_fs_client_cache_orvnode_t *node, orv_sec_ucreds_t *, const orv_eintr_t *,
                            orv_fm_cb_id_t, orv_fm_cb_type_t type, orv_uint32_t, orv_fs_client_coherent_done_t,
                            void *, void *)
{
    upgrades.calls++;
    upgrades.last_type = type;
    const orv_status_t rc = upgrades.answer;
    if (rc == ORV_OK) {
        orv_spinlock_lock(&node->spinlock);
        node->callback.cb_exp_time.ts_sec += 3600;
        orv_spinlock_unlock(&node->spinlock);
    } else if (rc == ORV_FS_CLIENT_E_CB_BROKEN) {
        orv_fm_cb_id_t old = 0; /* the manager no longer holds it */
        orv_fs_client_callback_invalidate(node, 0, &old);
    }
    return rc;
}
orv_bool_t dirty_double(orv_fs_client_cache_orvnode_t *) { return dirty; }
/* The mode of the fetch's last attribute update. */
std::atomic<orv_uint32_t> update_mode{0};
orv_status_t update_mode_double(orv_fs_client_cap_state_t *, orv_uint32_t mode)
{
    update_mode = mode;
    return ORV_OK;
}

class Coherent : public CapLayerTest {
protected:
    orv_fs_client_packed_args_t *pa = nullptr;
    void SetUp() override
    {
        CapLayerTest::SetUp();
        upgrades.calls = 0;
        upgrades.answer = 0;
        dirty = false;
        orv_fs_client_coherent_ops_t ops{};
        ops.upgrade_callback = upgrade_double;
        ops.holds_dirty_data = dirty_double;
        ops.delete_notify_begin = delete_begin_double;
        ops.delete_notify_end = delete_end_double;
        deletes_dropping = deletes_keeping = deletes_ended = 0;
        orv_fs_client_coherent_set_ops(&ops);
        ASSERT_EQ(ORV_OK, orv_fs_client_coherent_init());
        pa = _orv_fs_client_packed_args_get(ORV_FS_CLIENT_OP__COHERENT_GET, 0);
        ASSERT_NE(pa, nullptr);
        pa->common.orvnodes[0] = node;
        pa->ucreds = nullptr;
        pa->op_word0 = 0;
        pa->offset = 0;
        pa->length = 0;
        orv_fs_client_sys_eintr_fill(&pa->eintr);
    }
    void TearDown() override
    {
        orv_fs_client_packed_args_put(pa);
        orv_fs_client_coherent_shutdown();
        orv_fs_client_coherent_set_ops(nullptr);
        CapLayerTest::TearDown();
    }
    /* Replaces the node's callback by one of type expiring in secs. */
    void give_callback(orv_fm_cb_type_t type, int secs, orv_fm_cb_id_t id = 77)
    {
        orv_fm_cb_id_t old = 0;
        orv_fs_client_callback_invalidate(node, 0, &old);
        orv_fm_reply_serial_t rs{};
        rs.fm_generation = 5;
        rs.reply_seq = 20 + id;
        orv_timespec_t exp{};
        orv_gettime_no_unique(&exp);
        exp.ts_sec += secs;
        orv_int32_t out = 0;
        ASSERT_EQ(ORV_OK, orv_fs_client_callback_register(node, &rs, id, type, 0, &exp, nullptr, &out));
    }
    orv_status_t get(orv_uint8_t type)
    {
        pa->coherent_req.type = type;
        return orv_fs_client_coherent_get(pa, 0, nullptr, nullptr, nullptr);
    }
    /* A get that finds the callback lost (a manager's restart: its renewal
     * is answered broken) takes new_id, answered as reply says (after a
     * delay, or held), holding the node's wait queue meanwhile, then
     * deprecates the node's capabilities. */
    void get_ahead_of_a_lost_callback(orv_fm_cb_id_t new_id, capmgr::Answer reply, Done *ahead)
    {
        give_callback(ORV_FM_CB_TYPE_EX, 30, new_id - 500); /* about to expire: renewed */
        upgrades.answer = ORV_FS_CLIENT_E_CB_BROKEN;
        reply.cb_type = ORV_FM_CB_TYPE_EX;
        reply.cb_id = new_id;
        capmgr::script(capmgr::GET_R_CAP, {reply});
        pa->coherent_req.type = 0x01;
        ASSERT_EQ(ORV_E_IN_PROGRESS, orv_fs_client_coherent_get(pa, 0, Done::proc, ahead, nullptr));
    }
    /* Waits (up to 10 s) until n gets wait in the node's queue behind the
     * one running. */
    bool wait_queued_gets(size_t n)
    {
        for (int i = 0; i < 10000; i++) {
            size_t queued = 0;
            orv_mutex_lock(&node->waitq_holder.lock);
            for (auto *run = node->waitq_holder.head; run != nullptr; run = run->next_group)
                if (run->type == ORV_FS_CLIENT_WAITQ_TYPE__COHERENT_GET)
                    for (auto *w = run->next_same; w != nullptr; w = w->next_same)
                        queued++;
            orv_mutex_unlock(&node->waitq_holder.lock);
            if (queued >= n)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
    /* The get ahead and the write both end, the write's last start write
     * (of start_writes) under the callback the get took; then it goes. */
    void expect_both_end(Done &ahead, Done &write, orv_fs_client_cap_fetch_res_t &res, size_t start_writes,
                         orv_fm_cb_id_t cb)
    {
        ASSERT_TRUE(ahead.wait()) << "the get waits for the write that waits for it";
        EXPECT_EQ(ahead.status.load(), ORV_OK);
        ASSERT_TRUE(write.wait());
        EXPECT_EQ(write.status.load(), ORV_OK);
        const auto sw = capmgr::calls_of(capmgr::START_WRITE);
        ASSERT_EQ(sw.size(), start_writes);
        EXPECT_EQ(sw.back().cb_id, cb) << "under the callback the get ahead took";
        EXPECT_EQ(capmgr::count(capmgr::GET_R_CAP), 1u);
        ASSERT_NE(res.cap, nullptr);
        EXPECT_EQ(first_deprecated(), nullptr);
        orv_fs_client_cap_release(res.cap, ORV_FS_CLIENT_CAP_RELEASE_RETIRE_WCAP);
    }
};

TEST_F(Coherent, ACallbackOnlyGetOnALongValidCallbackAnswersByThePeekWithoutTheWaitQueue)
{
    /* Another get holds the wait queue: entering it would block. */
    orv_fs_client_waitq_struct_t held{};
    ASSERT_EQ(ORV_OK, orv_fs_client_waitq_start(&node->waitq_holder, ORV_FS_CLIENT_WAITQ_TYPE__COHERENT_GET, &held,
                                                nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(ORV_OK, get(0x01));
    EXPECT_EQ(pa->coherent[0].cb_id, 99u);
    EXPECT_EQ(pa->coherent[0].cb_type, ORV_FM_CB_TYPE_EX);
    EXPECT_EQ(pa->coherent[0].result_flags, ORV_FS_CLIENT_COHERENT_RES_CB_VALID | ORV_FS_CLIENT_COHERENT_RES_RAN);
    EXPECT_EQ(orv_fs_client_opstats.op__coherent_get_slow_path, 0u);
    orv_fs_client_waitq_alert_waiters(&node->waitq_holder, ORV_FS_CLIENT_WAITQ_TYPE__COHERENT_GET, &held);
}

TEST_F(Coherent, CallbackAndAttributesUnderAValidReadOnlyCallbackMakeNoCall)
{
    give_callback(ORV_FM_CB_TYPE_RO, 600);
    EXPECT_EQ(ORV_OK, get(0x41));
    EXPECT_EQ(pa->coherent[0].cb_type, ORV_FM_CB_TYPE_RO);
    EXPECT_EQ(capmgr::calls_of(capmgr::GET_R_CAP).size() + capmgr::count(capmgr::START_WRITE), 0u);
    EXPECT_EQ(upgrades.calls.load(), 0);
}

TEST_F(Coherent, ACallbackAboutToExpireIsRenewedAndARenewalAnsweredBrokenFetchesANewOne)
{
    give_callback(ORV_FM_CB_TYPE_EX, 30);
    EXPECT_EQ(ORV_OK, get(0x01));
    EXPECT_EQ(upgrades.calls.load(), 1);
    EXPECT_EQ(capmgr::count(capmgr::GET_R_CAP), 0u);
    EXPECT_EQ(pa->coherent[0].cb_id, 77u);

    give_callback(ORV_FM_CB_TYPE_EX, 30, 78);
    upgrades.answer = ORV_FS_CLIENT_E_CB_BROKEN;
    capmgr::script(capmgr::GET_R_CAP, {{0, 0, ORV_FM_CB_TYPE_EX, 500}});
    EXPECT_EQ(ORV_OK, get(0x01));
    EXPECT_EQ(upgrades.calls.load(), 2);
    ASSERT_EQ(capmgr::count(capmgr::GET_R_CAP), 1u);
    EXPECT_EQ(pa->coherent[0].cb_id, 500u);
    EXPECT_EQ(node->callback.cb_id, 500u);
    EXPECT_EQ(orv_fs_client_opstats.op__coherent_get_slow_path__get_cb, 1u);
    EXPECT_EQ(orv_fs_client_opstats.op__coherent_get_reacquire_expired_cb, 1u);
}

/* Break work computed while the file was clean (a lookup's, beside the
 * file's writes) and carried out after a write dirtied pages: the local
 * data and length win then as they would have at the computation, or a
 * write-back took the pages for ones past a reset length and dropped
 * them. */
TEST_F(Coherent, BreakWorkCarriedOutAfterAWriteKeepsTheLengthOfItsDirtyPages)
{
    for (const bool dirty_when_done : {false, true}) {
        SCOPED_TRACE(dirty_when_done ? "dirtied meanwhile" : "still clean");
        orv_mutex_lock(&node->attribs.lock);
        node->attribs.cached_length = 236063;
        node->attribs.valid_mask = ORV_FS_CLIENT_ATTRIB_VALID_ALL;
        orv_mutex_unlock(&node->attribs.lock);
        dirty = false;
        orv_uint16_t work = 0;
        orv_fs_client_coherent_compute_callback_break_work(node, ORV_FM_CB_TYPE_NONE, 0,
                                                           ORV_FS_CLIENT_CB_WORK_CACHED_LENGTH, &work);
        ASSERT_TRUE(work & ORV_FS_CLIENT_CB_WORK_CACHED_LENGTH);
        dirty = dirty_when_done;
        orv_fs_client_coherent_notify_callback_break(node, work);
        orv_mutex_lock(&node->attribs.lock);
        EXPECT_EQ(node->attribs.cached_length, dirty_when_done ? 236063u : 0u);
        EXPECT_EQ((node->attribs.valid_mask & ORV_FS_CLIENT_ATTRIB_VALID_LENGTH_RESET) != 0, !dirty_when_done);
        orv_mutex_unlock(&node->attribs.lock);
    }
    dirty = false;
}

/* A callback found lost drops the cached length of a clean file, but not
 * the length its own writes made while that length still waits to be set
 * (a failed commit left it pending, or it is on its way): the next commit
 * sends the cached length. */
TEST_F(Coherent, ALostCallbackKeepsALengthStillToBeSet)
{
    const struct {
        orv_uint32_t pending;
        orv_uint64_t want;
    } rows[] = {
        {0, 0},
        {ORV_FS_CLIENT_SETATTR_TIMES, 0},
        {ORV_FS_CLIENT_SETATTR_LENGTH, 92},
        {ORV_FS_CLIENT_SETATTR_LENGTH << ORV_FS_CLIENT_SETATTR_INFLIGHT_SHIFT, 92},
    };
    orv_fm_cb_id_t id = 90;
    for (const auto &r : rows) {
        give_callback(ORV_FM_CB_TYPE_EX, 30, id++);
        orv_mutex_lock(&node->attribs.lock);
        node->attribs.cached_length = 92;
        node->u.file.pending_flags = r.pending;
        orv_mutex_unlock(&node->attribs.lock);
        upgrades.answer = ORV_FS_CLIENT_E_CB_BROKEN;
        capmgr::script(capmgr::GET_R_CAP, {{0, 0, ORV_FM_CB_TYPE_EX, id + 100}});
        EXPECT_EQ(ORV_OK, get(0x01)) << "pending 0x" << std::hex << r.pending;
        orv_mutex_lock(&node->attribs.lock);
        EXPECT_EQ(node->attribs.cached_length, r.want) << "pending 0x" << std::hex << r.pending;
        EXPECT_EQ(node->u.file.pending_flags, r.pending);
        node->u.file.pending_flags = 0;
        orv_mutex_unlock(&node->attribs.lock);
    }
}

/* A fetch of a callback the node did not hold (none, or one found lost)
 * lets the manager's length hold over the exclusive callback's keep flags
 * when nothing of the file's own is on its way (dirty data): a break may
 * have kept a length, its change still to be sent then, that another
 * client has cut since. */
TEST_F(Coherent, AFetchOfACallbackNotHeldLetsTheManagersLengthHold)
{
    orv_fs_client_cap_fetch_ops_t o{};
    o.attrib_update = update_mode_double;
    orv_fs_client_cap_fetch_set_ops(&o);
    const struct {
        const char *what;
        bool lost, dirty, manager_length;
    } rows[] = {
        {"none held", false, false, true},
        {"none held, with dirty data", false, true, false},
        {"found lost", true, false, true},
    };
    orv_fm_cb_id_t id = 90;
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        if (r.lost) {
            give_callback(ORV_FM_CB_TYPE_EX, 30, id++);
            upgrades.answer = ORV_FS_CLIENT_E_CB_BROKEN;
        } else {
            orv_fm_cb_id_t old = 0;
            orv_fs_client_callback_invalidate(node, 0, &old);
        }
        dirty = r.dirty;
        update_mode = 0;
        capmgr::script(capmgr::GET_R_CAP, {{0, 0, ORV_FM_CB_TYPE_EX, id + 100}});
        EXPECT_EQ(ORV_OK, get(0x01));
        EXPECT_EQ(r.manager_length, (update_mode & ORV_FS_CLIENT_ATTRIB_UPDATE_MANAGER_LENGTH) != 0);
        EXPECT_NE(update_mode & 0xf, 0u) << "under the exclusive callback's keep flags";
    }
}

/* The same for a length a write makes while the lost callback's break
 * work waits for its deprecation (the end write of the file's write
 * capability): the work drops the cached length only if nothing of the
 * file waits once it runs. */
TEST_F(Coherent, ALengthWrittenWhileALostCallbacksDeprecationWaitsIsKept)
{
    give_callback(ORV_FM_CB_TYPE_EX, 30, 90);
    orv_fs_client_cap_t *cap = granted_write(0, 4096);
    ASSERT_NE(cap, nullptr);
    orv_fs_client_cap_release(cap, 0);
    upgrades.answer = ORV_FS_CLIENT_E_CB_BROKEN;
    capmgr::script(capmgr::GET_R_CAP, {{0, 0, ORV_FM_CB_TYPE_EX, 190}});
    capmgr::script(capmgr::END_WRITE, {{0, 0, ORV_FM_CB_TYPE_EX, 0, 300}});
    Done ahead;
    pa->coherent_req.type = 0x01;
    ASSERT_EQ(ORV_E_IN_PROGRESS, orv_fs_client_coherent_get(pa, 0, Done::proc, &ahead, nullptr));
    ASSERT_TRUE(capmgr::wait_calls(capmgr::END_WRITE, 1)) << "the break work deprecates the write capability";
    orv_mutex_lock(&node->attribs.lock); /* a write extends the file meanwhile */
    node->attribs.cached_length = 298465;
    node->u.file.pending_flags |= ORV_FS_CLIENT_SETATTR_LENGTH;
    orv_mutex_unlock(&node->attribs.lock);
    ASSERT_TRUE(ahead.wait());
    EXPECT_EQ(ahead.status.load(), ORV_OK);
    orv_mutex_lock(&node->attribs.lock);
    EXPECT_EQ(node->attribs.cached_length, 298465u) << "the length still to be set was given up";
    EXPECT_NE(node->u.file.pending_flags & ORV_FS_CLIENT_SETATTR_LENGTH, 0u);
    node->u.file.pending_flags = 0;
    orv_mutex_unlock(&node->attribs.lock);
    wait_all_freed();
}

/* A write capability whose start write first takes a new callback (the
 * old one found lost) stays a placeholder until the write goes out. The
 * start write's coherent get waits in the node's wait queue behind a get
 * that found the callback lost too and, its new callback registered,
 * deprecates the node's capabilities holding that queue: the deprecation
 * does not wait for the write that waits for it, and the write goes out
 * under the new callback. */
TEST_F(Coherent, AWriteWaitingForANewCallbackIsNoCapabilityADeprecationWaitsFor)
{
    give_callback(ORV_FM_CB_TYPE_EX, 30);
    upgrades.answer = ORV_FS_CLIENT_E_CB_BROKEN;
    capmgr::script(capmgr::GET_R_CAP, {{0, 0, ORV_FM_CB_TYPE_EX, 700, 300}, {0, 0, ORV_FM_CB_TYPE_EX, 700}});
    std::atomic<bool> lost_done{false};
    orv_status_t lost_status = 0xFFFF;
    std::thread lost([&] {
        lost_status = get(0x01);
        lost_done = true;
    });
    ASSERT_TRUE(capmgr::wait_calls(capmgr::GET_R_CAP, 1)) << "the first get holds the wait queue, fetching";
    orv_fs_client_cap_t *cap = nullptr;
    std::atomic<bool> written{false};
    std::thread writer([&] {
        cap = granted_write(0, 4096);
        written = true;
    });
    for (int i = 0; i < 3000 && !(lost_done && written); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(lost_done.load()) << "the deprecation waited for the write that waited for it";
    EXPECT_TRUE(written.load());
    if (!(lost_done && written))
        std::terminate(); /* the two wait on each other for ever: nothing to join */
    writer.join();
    lost.join();
    EXPECT_EQ(lost_status, ORV_OK);
    ASSERT_NE(cap, nullptr);
    const auto sw = capmgr::calls_of(capmgr::START_WRITE);
    ASSERT_FALSE(sw.empty());
    EXPECT_EQ(sw.back().cb_id, 700u) << "under the new callback";
    orv_fs_client_cap_release(cap, 0);
    wait_all_freed();
}

/* A write fetched while the get ahead runs waits in its start write for
 * that get to take its callback. The break work must pass the capability
 * of that waiting write by, or each waits for the other for ever. */
TEST_F(Coherent, AWriteWaitingForANewCallbackIsNotDeprecatedByTheBreakWorkOfTheGetAhead)
{
    Done ahead;
    get_ahead_of_a_lost_callback(600, {0, 0, ORV_FM_CB_TYPE_EX, 0, 400}, &ahead);
    ASSERT_TRUE(capmgr::wait_calls(capmgr::GET_R_CAP, 1)); /* it holds the wait queue */
    orv_fs_client_cap_request_t r = write_request(0, 4096);
    orv_fs_client_cap_fetch_res_t res{};
    Done write;
    ASSERT_EQ(55, _orv_fs_client_cap_fetch(node, nullptr, ORV_FS_CLIENT_CAP_FETCH_LOOKUP, &r, nullptr, &res,
                                           Done::proc, &write, nullptr));
    expect_both_end(ahead, write, res, 1, 600);
}

/* The same when the write's start write went under the callback that was
 * lost and the manager refused it (14040): the resend waits for the get
 * ahead, and its capability, deprecated meanwhile or not, is waited for
 * by no deprecation. */
TEST_F(Coherent, AStartWriteRefusedForALostCallbackIsNotDeprecatedByTheBreakWorkOfTheGetAhead)
{
    for (bool deprecated_meanwhile : {false, true}) {
        SCOPED_TRACE(deprecated_meanwhile ? "deprecated while its start write was out" : "not deprecated");
        capmgr::reset(); /* no calls yet, the gates shut */
        give_callback(ORV_FM_CB_TYPE_EX, 600, 81);
        capmgr::Answer refused = capmgr::held(0);
        refused.res = ORV_FM_E_BAD_CB_ID;
        capmgr::script(capmgr::START_WRITE, {refused});
        orv_fs_client_cap_request_t r = write_request(0, 4096);
        orv_fs_client_cap_fetch_res_t res{};
        Done write;
        ASSERT_EQ(55, _orv_fs_client_cap_fetch(node, nullptr, ORV_FS_CLIENT_CAP_FETCH_LOOKUP, &r, nullptr, &res,
                                               Done::proc, &write, nullptr));
        ASSERT_TRUE(capmgr::wait_calls(capmgr::START_WRITE, 1));
        if (deprecated_meanwhile) {
            EXPECT_EQ(55, orv_fs_client_cap_deprecate_caps_on_orvnode(
                              node, nullptr, ORV_FS_CLIENT_CAP_DEPRECATE_WCAPS | ORV_FS_CLIENT_CAP_DEPRECATE_BACKGROUND,
                              nullptr, nullptr, nullptr));
            EXPECT_EQ(first_deprecated(), res.cap);
        }
        Done ahead;
        get_ahead_of_a_lost_callback(601, capmgr::held(1), &ahead);
        ASSERT_TRUE(capmgr::wait_calls(capmgr::GET_R_CAP, 1)) << "the get ahead holds the wait queue";
        capmgr::release_held(0); /* the refusal comes while the get ahead fetches */
        ASSERT_TRUE(wait_queued_gets(1)) << "the resend waits for the get ahead";
        capmgr::release_held(1);
        expect_both_end(ahead, write, res, 2, 601);
        wait_all_freed();
    }
}

TEST_F(Coherent, AnAsynchronousGetWithoutACallbackFetchesOneAndCompletesOnce)
{
    orv_fm_cb_id_t old = 0;
    orv_fs_client_callback_invalidate(node, 0, &old);
    capmgr::script(capmgr::GET_R_CAP, {{0, 0, ORV_FM_CB_TYPE_RO, 600, 5}});
    Done d;
    pa->coherent_req.type = 0x41;
    EXPECT_EQ(ORV_E_IN_PROGRESS, orv_fs_client_coherent_get(pa, 0, Done::proc, &d, nullptr));
    ASSERT_TRUE(d.wait());
    EXPECT_EQ(d.status.load(), ORV_OK);
    EXPECT_EQ(node->callback.cb_id, 600u);
    EXPECT_EQ(node->callback.cb_type, ORV_FM_CB_TYPE_RO);
    EXPECT_EQ(capmgr::count(capmgr::GET_R_CAP), 1u);
}

/* A delete tells the VFS glue whether the cached data goes (its flag bit
 * 0) and always ends the notification, also when no callback was held. */
TEST_F(Coherent, DeleteNotifiesTheGlueWithItsDataFlag)
{
    EXPECT_EQ(ORV_OK, orv_fs_client_coherent_delete(node, 1));
    EXPECT_EQ(node->callback.cb_id, 0u);
    EXPECT_EQ(ORV_OK, orv_fs_client_coherent_delete(node, 0));
    EXPECT_EQ(deletes_dropping.load(), 1);
    EXPECT_EQ(deletes_keeping.load(), 1);
    EXPECT_EQ(deletes_ended.load(), 2);
}

TEST_F(Coherent, AnObjectGoneAtTheManagerDeletesItsCoherentStateUnlogged)
{
    orv_fm_cb_id_t old = 0;
    orv_fs_client_callback_invalidate(node, 0, &old);
    capmgr::script(capmgr::GET_R_CAP, {{0, ORV_FM_E_NO_SUCH_OBJECT}});
    orv_fs_client_test_printk_clear();
    EXPECT_EQ(orv_fs_client_internal_convert_status(ORV_FM_E_NO_SUCH_OBJECT), get(0x41));
    EXPECT_EQ(node->callback.cb_id, 0u);
    EXPECT_EQ(orv_fs_client_test_printk_log().find("14072"), std::string::npos) << orv_fs_client_test_printk_log();
}

TEST_F(Coherent, BreakWorkFollowsTheTablesTheEventAndTheDirtyData)
{
    orv_fs_client_cache_orvnode_t *dir = mount.make_node(kMgr, 43, ORV_FS_CLIENT_ORVNODE_TYPE_DIR);
    ASSERT_NE(dir, nullptr);
    struct row {
        orv_fs_client_cache_orvnode_t *n;
        orv_uint32_t type, event;
        orv_uint16_t extra;
        bool dirty;
        orv_uint16_t want;
    } rows[] = {
        {node, ORV_FM_CB_TYPE_NONE, 0, 0x2000 | 0x800, false, 0x8ba},
        /* A lost callback of a dirty file keeps its attributes and length. */
        {node, ORV_FM_CB_TYPE_NONE, 0, 0x2000 | 0x800, true, 0x0b2},
        {dir, ORV_FM_CB_TYPE_RW, 0, 0, false, 0x1},
        {node, ORV_FM_CB_TYPE_NC, 0, 0, false, 0x1},
        {node, ORV_FM_CB_TYPE_NONE, ORV_FM_CB_EVENT_LINK_CHANGED, 0, false, 0x8b8},
        {node, 9, ORV_FM_CB_EVENT_LINK_CHANGED, 0x2, false, 0xb8},
        {node, ORV_FM_CB_TYPE_RW, ORV_FM_CB_EVENT_REGISTER_CB, 0x4, false, 0x006},
        {dir, ORV_FM_CB_TYPE_NONE, ORV_FM_CB_EVENT_UPGRADE_CW, 0x400, false, 0x6fa},
    };
    for (const row &w : rows) {
        dirty = w.dirty;
        orv_uint16_t work = 0;
        orv_fs_client_coherent_compute_callback_break_work(w.n, w.type, w.event, w.extra, &work);
        EXPECT_EQ(work, w.want) << "type " << w.type << " event " << w.event;
    }
    orv_fs_client_test_printk_clear();
    orv_fs_client_coherent_compute_work_and_notify_callback_break(dir, ORV_FM_CB_TYPE_RW, 0, 0);
    EXPECT_NE(orv_fs_client_test_printk_log().find("with unexpected work mask 1"), std::string::npos)
        << orv_fs_client_test_printk_log();
    EXPECT_FALSE(dir->fs_flags & ORV_FS_CLIENT_ORVNODE_F_DATA_INVALID);
    orv_fs_client_coherent_compute_work_and_notify_callback_break(node, ORV_FM_CB_TYPE_NONE,
                                                                  ORV_FM_CB_EVENT_LINK_CHANGED, 0);
    EXPECT_FALSE(node->fs_flags & ORV_FS_CLIENT_ORVNODE_F_DATA_INVALID);
    orv_fs_client_coherent_compute_work_and_notify_callback_break(node, ORV_FM_CB_TYPE_NONE, 0, 0);
    EXPECT_TRUE(node->fs_flags & ORV_FS_CLIENT_ORVNODE_F_DATA_INVALID);
    orv_fs_client_cache_orvnode_shared_release(dir);
}

/* A lookup that finds the child's callback lost drops the reply's
 * attributes and carries out the break work: once every write of the file
 * has ended with the manager and nothing is dirty, a length still to be
 * set on storage is one the manager has heard of, and after the expiry
 * another client may have cut the file since; the manager's length must
 * come next. A coherent get's work keeps it (its own reply decides). */
TEST_F(Coherent, ALookupsLostCallbackLetsTheManagersLengthHoldOnceTheWritesHaveEnded)
{
    const struct {
        const char *what;
        orv_uint32_t event, end_writes;
        bool dirty, reset;
    } rows[] = {
        {"lookup, writes ended", ORV_FM_CB_EVENT_LOOKUP_BROKEN, 0, false, true},
        {"lookup, an end write out", ORV_FM_CB_EVENT_LOOKUP_BROKEN, 1, false, false},
        {"lookup, dirty pages", ORV_FM_CB_EVENT_LOOKUP_BROKEN, 0, true, false},
        {"coherent get", 0, 0, false, false},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        orv_fs_client_test_pend_own_length(node, 94239, r.end_writes);
        dirty = r.dirty;
        orv_fs_client_coherent_compute_work_and_notify_callback_break(node, ORV_FM_CB_TYPE_NONE, r.event, 0);
        orv_mutex_lock(&node->attribs.lock);
        EXPECT_EQ(node->attribs.cached_length, r.reset ? 0u : 94239u);
        EXPECT_EQ((node->attribs.valid_mask & ORV_FS_CLIENT_ATTRIB_VALID_LENGTH_RESET) != 0, r.reset);
        orv_mutex_unlock(&node->attribs.lock);
        orv_fs_client_test_clear_own_length(node);
    }
    dirty = false;
}

TEST_F(Coherent, OpeningForConcurrentWritingAFileOpenElsewhereIsRefused)
{
    give_callback(ORV_FM_CB_TYPE_RO, 600);
    orv_fs_client_coherent_result_t slot{};
    slot.cb_id = 77;
    slot.cb_type = ORV_FM_CB_TYPE_RO;
    node->callback.desired_cb_type = ORV_FM_CB_TYPE_RO;
    node->open_count = 2;
    EXPECT_EQ(ORV_FS_CLIENT_E_COHERENT_PERM,
              orv_fs_client_coherent_upgrade_cb(node, nullptr, nullptr, &slot, 0, ORV_FS_CLIENT_COHERENT_UPGRADE_CW_OPEN));
    EXPECT_EQ(upgrades.calls.load(), 0);
    /* Alone, the open switches it to CW. */
    node->open_count = 1;
    EXPECT_EQ(ORV_OK,
              orv_fs_client_coherent_upgrade_cb(node, nullptr, nullptr, &slot, 0, ORV_FS_CLIENT_COHERENT_UPGRADE_CW_OPEN));
    EXPECT_EQ(upgrades.last_type.load(), ORV_FM_CB_TYPE_CW);
    EXPECT_EQ(node->callback.desired_cb_type, ORV_FM_CB_TYPE_CW);
    /* A second open without CW while another holds it open for CW. */
    node->open_count = 2;
    EXPECT_EQ(ORV_FS_CLIENT_E_COHERENT_PERM, orv_fs_client_coherent_upgrade_cb(node, nullptr, nullptr, &slot, 0, 0));
    /* A changed callback id is not upgraded. */
    slot.cb_id = 1;
    EXPECT_EQ(ORV_FS_CLIENT_E_CB_BROKEN,
              orv_fs_client_coherent_upgrade_cb(node, nullptr, nullptr, &slot, ORV_FM_CB_TYPE_EX, 0));
    EXPECT_EQ(orv_fs_client_opstats.op__coherent_upgrade_cb_id_changed, 1u);
    node->open_count = 0;
}

TEST_F(Coherent, ObjectsWithoutCallbacksAreAnsweredAtOnce)
{
    const orv_fs_client_cache_orvnode_type_t saved = node->type;
    node->type = ORV_FS_CLIENT_ORVNODE_TYPE_SUPER_REALM;
    EXPECT_EQ(ORV_OK, get(0x47));
    EXPECT_EQ(orv_fs_client_opstats.op__coherent_get_on_super_realm, 1u);
    node->type = saved;
    EXPECT_EQ(capmgr::count(capmgr::GET_R_CAP), 0u);
}

TEST_F(Coherent, AFailedInsertClosesTheWriteItsReplyOpened)
{
    orv_fm_cb_id_t old = 0;
    orv_fs_client_callback_invalidate(node, 0, &old);
    orv_fm_obj_get_r_capability_res_t rcap{};
    rcap.callback_id = 700;
    rcap.callback_type = ORV_FM_CB_TYPE_EX;
    rcap.cb_client_handle = orv_fs_client_callback_handler_get_handle(node);
    orv_gettime_no_unique(&rcap.cb_expiration_time);
    rcap.cb_expiration_time.ts_sec += 600;
    orv_fm_obj_start_write_res_t sw{};
    sw.mgr_id = kMgr;
    sw.write_id = 31;
    orv_fm_reply_serial_t stale{};
    stale.fm_generation = 4; /* older than the manager's: the grant is void */
    stale.reply_seq = 3000;
    orv_int32_t out = 5;
    EXPECT_EQ(ORV_FS_CLIENT_E_CB_BROKEN,
              orv_fs_client_coherent_insert(node, nullptr, &rcap, &sw, &stale, nullptr, &out));
    EXPECT_EQ(out, 0);
    ASSERT_TRUE(capmgr::wait_calls(capmgr::END_WRITE, 1));
    EXPECT_EQ(node->callback.cb_id, 0u);

    /* A failed start-write part opened nothing; a failed read part, nothing at all. */
    struct row {
        orv_status_t rcap_status, sw_status;
        orv_fm_cb_type_t type;
        orv_status_t want;
    } rows[] = {
        {ORV_FM_E_NO_SUCH_OBJECT, 0, ORV_FM_CB_TYPE_EX, ORV_FM_E_NO_SUCH_OBJECT},
        {0, 0, ORV_FM_CB_TYPE_NONE, ORV_OK},
    };
    for (const row &w : rows) {
        rcap.status = w.rcap_status;
        rcap.callback_type = w.type;
        sw.status = w.sw_status;
        EXPECT_EQ(w.want, orv_fs_client_coherent_insert(node, nullptr, &rcap, &sw, &stale, nullptr, &out));
        EXPECT_EQ(out, -1);
    }
    EXPECT_EQ(orv_fs_client_opstats.metadata_op_piggyback__get_r_cap__failed, 1u);
    EXPECT_EQ(capmgr::count(capmgr::END_WRITE), 1u);
}

TEST_F(Coherent, TheAllocatingGetCopiesTheSlotOut)
{
    orv_fm_cb_id_t id = 0;
    orv_fm_cb_client_handle_t handle = 1;
    orv_fm_cb_type_t type = 0;
    EXPECT_EQ(ORV_OK, orv_fs_client_coherent_get__alloc_state(node, nullptr, 0xc0000000, 0, 0x7fffffffffffffffull,
                                                               0x01, &id, &handle, &type, nullptr, nullptr));
    EXPECT_EQ(id, 99u);
    EXPECT_EQ(handle, 0u);
    EXPECT_EQ(type, ORV_FM_CB_TYPE_EX);
}

/* An allocating get whose type asks for parent information names no
 * record to fill: a value its frame held from an earlier use is not
 * written through. */
TEST_F(Coherent, AnAllocatingGetAskingForParentInformationWritesNoRecord)
{
    orv_fs_client_packed_args_t *pa = _orv_fs_client_packed_args_get(ORV_FS_CLIENT_OP__COHERENT_GET, 0);
    ASSERT_NE(pa, nullptr);
    pa->op_word2 = 0x10; /* no record's address */
    orv_fs_client_packed_args_put(pa);
    orv_fm_cb_id_t id = 0;
    EXPECT_EQ(ORV_OK, orv_fs_client_coherent_get__alloc_state(node, nullptr, 0xc0000000, 0, 0x7fffffffffffffffull,
                                                               ORV_FS_CLIENT_COHERENT_CB |
                                                                   ORV_FS_CLIENT_COHERENT_PARENT_INFO,
                                                               &id, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(id, 99u);
}

/* A node made from an object id is made coherent by the engine: one fetch
 * brings its callback; the node found cached again asks nothing. */
TEST_F(Coherent, ANodeMadeFromAnObjectIdFetchesItsCallback)
{
    capmgr::script(capmgr::GET_R_CAP, {{0, 0, ORV_FM_CB_TYPE_RO, 610, 0}});
    orv_stor_obj_id_t id = node->obj_id;
    id.obj_id = 77;
    orv_fs_client_cache_orvnode_t *made[2] = {};
    for (auto &m : made) {
        ASSERT_EQ(ORV_OK, orv_fs_client_cache_orvnode_create_from_objid(&id, 0, nullptr, &mount.mp, &mount.realm,
                                                                          ORV_FS_CLIENT_ORVNODE_TYPE_FILE, nullptr,
                                                                          &m));
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->callback.cb_id, 610u);
        EXPECT_EQ(m->callback.cb_type, (orv_fm_cb_type_t)ORV_FM_CB_TYPE_RO);
    }
    EXPECT_EQ(made[0], made[1]);
    EXPECT_EQ(capmgr::count(capmgr::GET_R_CAP), 1u);
    for (auto *m : made)
        orv_fs_client_cache_orvnode_shared_release(m);
}

/* Gets of one orvnode queue behind each other: the first fetches the
 * callback, the others find it registered. */
TEST_F(Coherent, StressConcurrentAsynchronousGetsOfOneNodeFetchOnce)
{
    orv_fm_cb_id_t old = 0;
    orv_fs_client_callback_invalidate(node, 0, &old);
    capmgr::script(capmgr::GET_R_CAP, {{0, 0, ORV_FM_CB_TYPE_RO, 600, 20}});
    constexpr int kGets = 16;
    orv_fs_client_packed_args_t *frames[kGets];
    Done done[kGets];
    for (int i = 0; i < kGets; i++) {
        frames[i] = _orv_fs_client_packed_args_get(ORV_FS_CLIENT_OP__COHERENT_GET, 0);
        ASSERT_NE(frames[i], nullptr);
        frames[i]->common.orvnodes[0] = node;
        frames[i]->ucreds = nullptr;
        frames[i]->op_word0 = 0;
        orv_fs_client_sys_eintr_fill(&frames[i]->eintr);
        frames[i]->coherent_req.type = 0x41;
    }
    std::vector<std::thread> threads;
    for (int i = 0; i < kGets; i++)
        threads.emplace_back([&, i] {
            EXPECT_EQ(ORV_E_IN_PROGRESS, orv_fs_client_coherent_get(frames[i], 0, Done::proc, &done[i], nullptr));
        });
    for (auto &t : threads)
        t.join();
    for (int i = 0; i < kGets; i++) {
        ASSERT_TRUE(done[i].wait());
        EXPECT_EQ(done[i].status.load(), ORV_OK);
        EXPECT_EQ(frames[i]->coherent[0].cb_id, 600u);
        orv_fs_client_packed_args_put(frames[i]);
    }
    EXPECT_EQ(capmgr::count(capmgr::GET_R_CAP), 1u);
}

} // namespace orv_fs_client_coherent_test
