/* The attribute update as a table of replies (serials, keep flags, lengths
 * by load and pending changes, the ACE section, a changed type), the
 * asynchronous local ACL computation, and the single-attribute helpers:
 * capacity deltas, directory entries past the cached end, invalidation,
 * the parent-info search and the setattr sets. */
#include <cstring>
#include <string>
#include <vector>

#include "fs/client/orv_fs_client_callback.h"
#include "fs/client/orv_fs_client_coherent.h"
#include "fs/client/orv_fs_client_fm.h"
#include "fs/client/orv_fs_client_llapi_attrib_update.h"
#include "fs/client/orv_fs_client_sam_setattr_flags.h"
#include "tests/fs/client/orv_fs_client_cap_manager.h"
#include "tests/fs/client/orv_fs_client_orvnode_fakes.h"
#include "tests/fs/client/orv_fs_client_test_util.h"

namespace orv_fs_client_llapi_attrib_test {

constexpr orv_uint64_t kMgr = 0x0400000000000009ull;

orv_status_t fake_start_fm_client(orv_shutdown_list_t *) { return ORV_OK; }
orv_status_t fake_register(orv_fm_client_cb_handler_t, orv_fm_client_cb_handler_t, orv_fm_client_cb_handler_t,
                           orv_fm_client_cb_handler_t, orv_uint64_t *handle_out)
{
    *handle_out = 1;
    return ORV_OK;
}
orv_status_t fake_deregister(orv_uint64_t) { return ORV_OK; }

int propagations, breaks_notified, perm_deallocs;
orv_uint32_t last_propagated;
void fake_propagate(orv_fs_client_cache_orvnode_t *, orv_uint32_t mask)
{
    propagations++;
    last_propagated = mask;
}
void fake_break_work(orv_fs_client_cache_orvnode_t *) { breaks_notified++; }
void fake_perm_dealloc(orv_fs_client_cache_orvnode_t *) { perm_deallocs++; }

/* The local ACL computation: answers now, or 55 and completes when the
 * test says. */
bool acl_async;
void (*acl_done)(orv_status_t, void *);
void *acl_arg;
orv_status_t fake_compute_acl(orv_fs_client_llapi_attrib_update_t *u, void (*done)(orv_status_t, void *), void *arg)
{
    u->local_acl.mode = 0640;
    u->local_acl.done = ORV_UNIX_FS_CLIENT_ACL_DONE_MODE;
    if (!acl_async)
        return ORV_OK;
    acl_done = done;
    acl_arg = arg;
    return ORV_E_IN_PROGRESS;
}
void fake_copy_acl(orv_fs_client_llapi_attrib_update_t *u)
{
    if ((u->local_acl.done & ORV_UNIX_FS_CLIENT_ACL_DONE_MODE) && u->local_acl.acl != nullptr)
        u->node->attribs.local_mode = u->local_acl.mode;
}

/* One reply: the sections a test fills, pointed at by one set. */
struct Reply {
    orv_stor_attr_obj_common_v1_t common{};
    orv_stor_attr_obj_fs_obj_v1_t fs_obj{};
    orv_dynamic_array_t aces{};
    orv_fs_ace_attr_t ace_items[1]{};
    orv_sm_attr_set_t set{};
    orv_fm_reply_serial_t serial{};

    Reply(orv_uint64_t seq, orv_uint32_t type = ORV_FS_CLIENT_ORVNODE_TYPE_FILE)
    {
        set.type = ORV_STOR_OBJ_TYPE_OBJ;
        serial.fm_generation = 5;
        serial.reply_seq = seq;
        this->type(type);
    }
    Reply &length(orv_uint64_t l)
    {
        attach_common();
        common.valid_attrs |= 1u << 3;
        common.rsrc_length = l;
        return *this;
    }
    Reply &capacity(orv_uint64_t c)
    {
        attach_common();
        common.valid_attrs |= 1u << 4;
        common.rsrc_capacity_used = c;
        return *this;
    }
    Reply &mtime(orv_uint32_t s)
    {
        attach_common();
        common.valid_attrs |= 1u << 7;
        common.time_data_mod = {s, 0};
        return *this;
    }
    Reply &type(orv_uint32_t t)
    {
        set.u.obj.fs_obj_vers = 1;
        set.u.obj.fs_obj.v1 = &fs_obj;
        fs_obj.valid_attrs |= 1u << 0;
        fs_obj.obj_type = (orv_fs_obj_type_t)t;
        return *this;
    }
    Reply &with_aces()
    {
        aces.items = ace_items;
        aces.n_used = 1;
        aces.n_alloc = 1;
        aces.item_size = sizeof(orv_fs_ace_attr_t);
        set.u.obj.fs_ace_vers = 1;
        set.u.obj.fs_ace.v1 = &aces;
        return *this;
    }
    void attach_common()
    {
        set.u.obj.common_vers = 1;
        set.u.obj.common.v1 = &common;
    }
};

class AttribUpdate : public FsClientTest {
protected:
    FakeMount mount;
    std::vector<orv_fs_client_cache_orvnode_t *> nodes;

    void SetUp() override
    {
        FsClientTest::SetUp();
        orv_fs_client_callback_ops_t c = {};
        c.start_fm_client = fake_start_fm_client;
        c.listener_register = fake_register;
        c.listener_deregister = fake_deregister;
        orv_fs_client_callback_set_ops(&c);
        orv_fs_client_llapi_attrib_ops_t a = {};
        a.propagate = fake_propagate;
        a.notify_callback_break = fake_break_work;
        a.perm_dealloc = fake_perm_dealloc;
        a.compute_local_acl = fake_compute_acl;
        a.copy_local_acl = fake_copy_acl;
        orv_fs_client_llapi_attrib_set_ops(&a);
        propagations = breaks_notified = perm_deallocs = 0;
        acl_async = false;
        mount.start();
    }
    void TearDown() override
    {
        for (auto *n : nodes)
            orv_fs_client_cache_orvnode_shared_release(n);
        mount.stop();
        orv_fs_client_callback_set_ops(nullptr);
        orv_fs_client_llapi_attrib_set_ops(nullptr);
        FsClientTest::TearDown();
    }
    orv_fs_client_cache_orvnode_t *node(orv_uint64_t obj, orv_fs_client_cache_orvnode_type_t type)
    {
        nodes.push_back(mount.make_node(kMgr, obj, type));
        return nodes.back();
    }
    /* A file loaded by a first reply: serial 10, length 100, capacity 50,
     * mtime 7. */
    orv_fs_client_cache_orvnode_t *loaded_file(orv_uint64_t obj)
    {
        orv_fs_client_cache_orvnode_t *n = node(obj, ORV_FS_CLIENT_ORVNODE_TYPE_FILE);
        Reply first(10);
        first.length(100).capacity(50).mtime(7);
        EXPECT_EQ(ORV_OK, update(n, first, 0));
        return n;
    }
    static orv_status_t update(orv_fs_client_cache_orvnode_t *n, Reply &r, orv_uint32_t flags,
                               orv_dynamic_array_t **aces_out = nullptr)
    {
        orv_fs_client_llapi_attrib_update_t u;
        return _orv_fs_client_llapi_attrib_update(&r.set, n, nullptr, nullptr, &r.serial, flags, nullptr, nullptr,
                                                  aces_out, &u, nullptr, nullptr, nullptr, __FILE__, __LINE__);
    }
};

/* Each row: a first reply (loading the node unless first_seq is 0), then
 * the reply under test with its flags, and what the block holds after. */
TEST_F(AttribUpdate, RepliesMergeByTheirSerialsFlagsAndPendingChanges)
{
    struct Row {
        const char *what;
        orv_uint64_t first_seq;   /* 0: no earlier reply */
        orv_uint32_t pending;     /* the file's set-attribute flags */
        orv_uint64_t seq;
        orv_uint64_t length, capacity;
        orv_uint32_t flags;
        orv_status_t status;
        orv_uint64_t cached, storage, cap;
        orv_uint32_t mtime;
        bool all_valid;
    } rows[] = {
        /* loaded by seq 10 with length 100, capacity 50, mtime 7 */
        {"first load takes the length", 0, 0, 10, 300, 70, 0, 0, 300, 300, 70, 9, true},
        {"a later reply: storage only", 10, 0, 11, 300, 70, 0, 0, 100, 300, 70, 9, true},
        {"reload with 0x20", 10, 0, 11, 300, 70, 0x20, 0, 300, 300, 70, 9, true},
        /* the manager has not heard of the pending change: a shorter
         * reply lowers neither length */
        {"pending length keeps the larger", 10, 0x1, 11, 60, 70, 0x20, 0, 100, 60, 70, 9, true},
        {"pending length takes a longer reply", 10, 0x1, 11, 300, 70, 0, 0, 100, 300, 70, 9, true},
        {"pending capacity keeps the larger", 10, 0x2, 11, 300, 20, 0, 0, 100, 300, 50, 9, true},
        {"an equal serial passes", 10, 0, 10, 300, 70, 0, 0, 100, 300, 70, 9, true},
        {"an older serial changes nothing", 10, 0, 9, 300, 70, 0, 6547, 100, 100, 50, 7, true},
        {"accepted when stale, left invalid", 10, 0, 9, 300, 70, 0x4000, 6547, 100, 300, 70, 9, false},
        {"EX keeps valid length, capacity, times", 10, 0, 11, 300, 70, 0xf, 0, 100, 100, 50, 7, true},
        {"no callback: merged, left invalid", 10, 0, 11, 300, 70, 0x80, 6547, 100, 300, 70, 9, false},
    };
    orv_uint64_t obj = 1;
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        orv_fs_client_cache_orvnode_t *n = node(obj++, ORV_FS_CLIENT_ORVNODE_TYPE_FILE);
        if (r.first_seq != 0) {
            Reply first(r.first_seq);
            first.length(100).capacity(50).mtime(7);
            ASSERT_EQ(ORV_OK, update(n, first, 0));
            ASSERT_EQ(n->attribs.cached_length, 100u);
        }
        n->u.file.pending_flags = r.pending;
        Reply reply(r.seq);
        reply.length(r.length).capacity(r.capacity).mtime(9);
        EXPECT_EQ(r.status, update(n, reply, r.flags));
        EXPECT_EQ(n->attribs.cached_length, r.cached);
        EXPECT_EQ(n->attribs.storage_length, r.storage);
        EXPECT_EQ(n->attribs.capacity_used, r.cap);
        EXPECT_EQ(n->attribs.mtime.ts_sec, r.mtime);
        EXPECT_EQ((n->attribs.valid_mask & ORV_FS_CLIENT_ATTRIB_VALID_ALL) != 0, r.all_valid);
        n->u.file.pending_flags = 0;
    }
}

/* A callback break that reset the cached length (or a reload asked for)
 * waits for the first reply that carries a length: one with other pages
 * only (the object page of a lookup), or a stale one, leaves it for the
 * next, or the file read back as empty. */
TEST_F(AttribUpdate, AResetLengthWaitsForAReplyThatCarriesOne)
{
    for (const orv_uint32_t bit : {ORV_FS_CLIENT_ATTRIB_VALID_LENGTH_RESET, ORV_FS_CLIENT_ATTRIB_VALID_RELOAD}) {
        SCOPED_TRACE(bit);
        orv_fs_client_cache_orvnode_t *n = node(bit >> 28, ORV_FS_CLIENT_ORVNODE_TYPE_FILE);
        Reply first(10);
        first.length(311605).capacity(50).mtime(7);
        ASSERT_EQ(ORV_OK, update(n, first, 0));
        orv_mutex_lock(&n->attribs.lock);
        n->attribs.valid_mask |= bit;
        if (bit == ORV_FS_CLIENT_ATTRIB_VALID_LENGTH_RESET)
            _orv_fs_client_llapi_attrib_set_cached_length(n, 0, ORV_FS_CLIENT_ATTRIB_SET_NO_PROPAGATE, __FILE__,
                                                          __LINE__);
        orv_mutex_unlock(&n->attribs.lock);
        Reply object_page_only(11); /* the type alone */
        EXPECT_EQ(ORV_OK, update(n, object_page_only, 0));
        EXPECT_TRUE(n->attribs.valid_mask & bit);
        /* A stale reply taken anyway leaves the attributes invalid, and
         * the mark as invalidation does. */
        Reply stale(9);
        stale.capacity(50);
        EXPECT_EQ(ORV_FS_CLIENT_E_ATTR_STALE, update(n, stale, 0x4000));
        EXPECT_TRUE(n->attribs.valid_mask & bit);
        Reply with_length(12);
        with_length.length(311605);
        EXPECT_EQ(ORV_OK, update(n, with_length, 0));
        EXPECT_EQ(n->attribs.cached_length, 311605u);
        EXPECT_FALSE(n->attribs.valid_mask & bit);
    }
}

/* A reply the file manager made before it applied an end write of this
 * client's that came back first (another call's, taken in after the end's
 * answer) lacks the write: it is stale, or a read would serve the written
 * bytes as a hole. The serial of other attribute changes stays, so a
 * link's count answered before the end still holds. Replies made after
 * the end, and storage's, are taken again. */
TEST_F(AttribUpdate, AReplyMadeBeforeAnEndWriteThatCameBackFirstIsStale)
{
    orv_fs_client_cache_orvnode_t *n = loaded_file(1);
    ASSERT_EQ(n->cb_fm_generation, 5u);
    _orv_fs_client_llapi_attrib_set_cached_length(n, 4193, 0, __FILE__, __LINE__);
    _orv_fs_client_llapi_attrib_set_storage_length(n, 4193, __FILE__, __LINE__);
    orv_fm_reply_serial_t end{};
    end.fm_generation = 4; /* another generation's end orders nothing here */
    end.reply_seq = 20;
    orv_fs_client_callback_end_write_serial_note(n, &end);
    EXPECT_EQ(n->attribs.end_write_reply_seq, 0u);
    end.fm_generation = 5;
    orv_fs_client_callback_end_write_serial_note(n, &end);
    Reply before(15);
    before.length(100).capacity(50).mtime(8);
    EXPECT_EQ(ORV_FS_CLIENT_E_ATTR_STALE, update(n, before, ORV_FS_CLIENT_ATTRIB_UPDATE_RELOAD_LENGTH));
    EXPECT_EQ(n->attribs.storage_length, 4193u);
    EXPECT_EQ(n->attribs.cached_length, 4193u);
    EXPECT_EQ(n->attribs.mtime.ts_sec, 7u);
    orv_fm_reply_serial_t link = before.serial;
    orv_fs_client_llapi_attrib_set_link_count(n, 2, &link, nullptr);
    EXPECT_EQ(n->attr.link_count, 2u);
    Reply from_storage(15); /* stamped with the node's serial when asked */
    from_storage.mtime(9);
    EXPECT_EQ(ORV_OK, update(n, from_storage, ORV_FS_CLIENT_ATTRIB_UPDATE_STORAGE_SERIAL));
    EXPECT_EQ(n->attribs.mtime.ts_sec, 9u);
    Reply after(21); /* another client's cut after the end */
    after.length(3000).mtime(10);
    EXPECT_EQ(ORV_OK, update(n, after, ORV_FS_CLIENT_ATTRIB_UPDATE_RELOAD_LENGTH));
    EXPECT_EQ(n->attribs.storage_length, 3000u);
    EXPECT_EQ(n->attribs.cached_length, 3000u);
    EXPECT_EQ(n->attribs.mtime.ts_sec, 10u);
}

/* After this client's callback was lost, a reply with every end write of
 * its writes in holds the manager's length over a length still to be set
 * on storage, even under an exclusive callback's keep flags: the manager
 * has heard of the writes, and another client may have cut the file while
 * no callback told of it (the pending length then goes to storage as the
 * manager's). Without the mark the rule of own growth keeps the larger. */
TEST_F(AttribUpdate, AfterALostCallbackTheManagersLengthHoldsOverAPendingOne)
{
    const struct {
        const char *what;
        orv_uint32_t flags;
        orv_uint64_t seq;
        orv_status_t status;
        orv_uint64_t cached, storage;
    } rows[] = {
        {"the manager's cut holds", 0xf | ORV_FS_CLIENT_ATTRIB_UPDATE_MANAGER_LENGTH, 11, 0, 0, 0},
        {"without the mark the own length stays", 0xf, 11, 0, 327680, 327680},
        {"a stale reply changes nothing", 0xf | ORV_FS_CLIENT_ATTRIB_UPDATE_MANAGER_LENGTH, 9,
         ORV_FS_CLIENT_E_ATTR_STALE, 327680, 327680},
    };
    orv_uint64_t obj = 1;
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        orv_fs_client_cache_orvnode_t *n = loaded_file(obj++);
        n->u.file.pending_flags = ORV_FS_CLIENT_SETATTR_LENGTH;
        _orv_fs_client_llapi_attrib_set_cached_length(n, 327680, 0, __FILE__, __LINE__);
        _orv_fs_client_llapi_attrib_set_storage_length(n, 327680, __FILE__, __LINE__);
        Reply reply(r.seq);
        reply.length(0);
        EXPECT_EQ(r.status, update(n, reply, r.flags));
        EXPECT_EQ(n->attribs.cached_length, r.cached);
        EXPECT_EQ(n->attribs.storage_length, r.storage);
        EXPECT_EQ(n->u.file.pending_flags, ORV_FS_CLIENT_SETATTR_LENGTH);
        n->u.file.pending_flags = 0;
    }
}

TEST_F(AttribUpdate, TheStoredLengthOfAPendingWriteOutlivesAnInvalidationAndTheManagersOlderLength)
{
    /* A write-back stored 4193 bytes and its length is not yet at the
     * manager; a link drops the cached attributes, and the next reply
     * (under an exclusive callback) still names 4096: a read must not take
     * the bytes past 4096 for a hole. */
    orv_fs_client_cache_orvnode_t *n = node(1, ORV_FS_CLIENT_ORVNODE_TYPE_FILE);
    Reply first(10);
    first.length(4096).capacity(4096).mtime(7);
    ASSERT_EQ(ORV_OK, update(n, first, 0));
    n->u.file.pending_flags = 0x1;
    _orv_fs_client_llapi_attrib_set_cached_length(n, 4193, 0, __FILE__, __LINE__);
    _orv_fs_client_llapi_attrib_set_storage_length(n, 4193, __FILE__, __LINE__);
    orv_fs_client_llapi_attrib_invalidate_attribs(n, 0, 0, nullptr, nullptr);
    Reply stale(11);
    stale.length(4096).capacity(4096).mtime(8);
    EXPECT_EQ(ORV_OK, update(n, stale, 0xf));
    EXPECT_EQ(n->attribs.storage_length, 4193u);
    EXPECT_EQ(n->attribs.cached_length, 4193u);
    EXPECT_TRUE(n->attribs.valid_mask & ORV_FS_CLIENT_ATTRIB_VALID_LENGTH);
    /* Once the change has reached the manager its answer holds again. */
    n->u.file.pending_flags = 0;
    orv_fs_client_llapi_attrib_invalidate_attribs(n, 0, 0, nullptr, nullptr);
    Reply after(12);
    after.length(100);
    EXPECT_EQ(ORV_OK, update(n, after, 0xf));
    EXPECT_EQ(n->attribs.storage_length, 100u);
}

/* A link (or any invalidation) leaves the length invalid while this
 * client's write-backs under an exclusive callback have stored bytes past
 * the length the file manager knows: the manager's smaller reply must not
 * lower the stored length, or a read answers those bytes as zeros. A break
 * that reset the length (it found nothing of this client's left to write)
 * gave it up: another client's cut, in the reply, holds even though a
 * length change of this client still shows pending. A callback found
 * expired (a clock jump) with this client's length still to reach the
 * manager (a write capability another descriptor keeps open) gives up
 * nothing: the next callback's reply, which has not heard of it, keeps
 * the stored length; nor does one found lost while an end write of this
 * client's is still out (a manager's restart forgot the write, which is
 * opened again to bring its length): a start write's reply meanwhile,
 * under the new callback, predates that length. */
TEST_F(AttribUpdate, AnExclusiveReplyAfterInvalidationKeepsWhatOwnWritesStored)
{
    /* The capability layer counts the end writes out. */
    ASSERT_EQ(ORV_OK, orv_fs_client_fm_init());
    ASSERT_EQ(ORV_OK, orv_fs_client_cap_init());
    enum lost { none, by_break, expired };
    constexpr orv_uint32_t out = ORV_FS_CLIENT_ATTRIB_UPDATE_OWN_END_WRITE_OUT;
    struct Row {
        const char *what;
        orv_uint32_t pending, flags;
        lost how;
        orv_uint64_t storage, cached;
        bool end_write_out = false;
    } rows[] = {
        {"EX, own length pending: kept", 0x1, 0xf, none, 300, 300},
        {"EX, length in flight: kept", 0x10, 0xf, none, 300, 300},
        {"EX, nothing pending: the manager's", 0, 0xf, none, 100, 300},
        {"no keep flags, pending: the manager's", 0x1, 0x20, none, 100, 300},
        {"EX, pending, reset by a break: the manager's", 0x1, 0xf, by_break, 100, 100},
        {"EX, pending, the callback found expired: kept", 0x1, 0xf, expired, 300, 300},
        {"EX, in flight, the callback found expired: kept", 0x10, 0xf, expired, 300, 300},
        {"EX, nothing pending, the callback found expired: the manager's", 0, 0xf, expired, 100, 100},
        /* A start write's reload while another write's end, bringing the
         * manager 300, is still out: the reply predates it. */
        {"a reload, an own end write out: kept", 0, 0x20 | out, none, 300, 300},
        {"a reload, an own end write out, reset by a break: the manager's", 0, 0x20 | out, by_break, 100, 100},
        {"a reload, nothing out: the manager's", 0, 0x20, none, 100, 100},
        {"a reload, an own end write out, the callback found expired: kept", 0, 0x20 | out, expired, 300, 300,
         true},
        {"a reload, the end write in, the callback found expired: the manager's", 0, 0x20, expired, 100, 100},
    };
    orv_uint64_t obj = 1;
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        orv_fs_client_cache_orvnode_t *n = loaded_file(obj++);
        /* The extending write, then its write-back. */
        n->attribs.cached_length = 300;
        _orv_fs_client_llapi_attrib_set_storage_length(n, 300, __FILE__, __LINE__);
        orv_fs_client_llapi_attrib_invalidate_attribs(n, 0, 0, nullptr, nullptr);
        if (r.how == by_break)
            orv_fs_client_callback_reset_cached_length_after_break(n);
        n->u.file.pending_flags = r.pending;
        count_end_writes(n, r.end_write_out ? 1 : 0);
        if (r.how == expired) {
            n->callback.cb_id = 501;
            n->callback.cb_type = ORV_FM_CB_TYPE_EX;
            n->callback.cb_exp_time = {1, 0}; /* long past */
            EXPECT_EQ(ORV_FS_CLIENT_E_CB_BROKEN, orv_fs_client_callback_lookup(n, nullptr, nullptr, nullptr, nullptr));
        }
        Reply reply(11);
        reply.length(100).capacity(50).mtime(9);
        EXPECT_EQ(ORV_OK, update(n, reply, r.flags));
        count_end_writes(n, r.end_write_out ? -1 : 0);
        EXPECT_EQ(n->attribs.storage_length, r.storage);
        EXPECT_EQ(n->attribs.cached_length, r.cached);
        n->u.file.pending_flags = 0;
    }
    orv_fs_client_cap_shutdown();
    orv_fs_client_fm_shutdown();
}

TEST_F(AttribUpdate, AceSectionTypesAndOutputs)
{
    /* Without an ACE section the local mode is 0 and the ACL still valid. */
    orv_fs_client_cache_orvnode_t *f = node(1, ORV_FS_CLIENT_ORVNODE_TYPE_FILE);
    f->attribs.local_mode = 0755;
    Reply plain(10);
    plain.length(1);
    ASSERT_EQ(ORV_OK, update(f, plain, 0));
    EXPECT_EQ(f->attribs.local_mode, 0u);
    EXPECT_TRUE(f->attribs.valid_mask & ORV_FS_CLIENT_ATTRIB_VALID_ACL);
    EXPECT_EQ(propagations, 1);

    /* With one, the computed mode lands and the caller takes the array. */
    Reply acl(11);
    acl.with_aces();
    orv_dynamic_array_t *taken = nullptr;
    ASSERT_EQ(ORV_OK, update(f, acl, 0, &taken));
    EXPECT_EQ(f->attribs.local_mode, 0640u);
    EXPECT_EQ(taken, &acl.aces);
    EXPECT_EQ(acl.set.u.obj.fs_ace_vers, 0u);

    /* A file's reply naming a directory: 6546 for a caller holding the
     * lock, break work otherwise. */
    Reply dir(12, ORV_FS_CLIENT_ORVNODE_TYPE_DIR);
    orv_mutex_lock(&f->attribs.lock);
    EXPECT_EQ(ORV_FS_CLIENT_E_ATTR_TYPE_CHANGED, update(f, dir, ORV_FS_CLIENT_ATTRIB_UPDATE_LOCK_HELD));
    orv_mutex_unlock(&f->attribs.lock);
    EXPECT_EQ(breaks_notified, 0);
    Reply dir2(13, ORV_FS_CLIENT_ORVNODE_TYPE_DIR);
    EXPECT_EQ(ORV_OK, update(f, dir2, 0));
    EXPECT_EQ(breaks_notified, 1);

    /* A node of no type learns it; a directory's length is its storage
     * length and its device bits count as valid. */
    orv_fs_client_cache_orvnode_t *u = node(2, ORV_FS_CLIENT_ORVNODE_TYPE_INVALID);
    Reply learn(10, ORV_FS_CLIENT_ORVNODE_TYPE_DIR);
    learn.length(4096);
    ASSERT_EQ(ORV_OK, update(u, learn, 0));
    EXPECT_EQ(u->type, ORV_FS_CLIENT_ORVNODE_TYPE_DIR);
    EXPECT_EQ(u->attribs.cached_length, 4096u);
    EXPECT_EQ(u->attribs.valid_mask & 0x60000u, 0x60000u);
}

TEST_F(AttribUpdate, AnAsynchronousLocalAclCompletesOnceThroughTheCallback)
{
    orv_fs_client_cache_orvnode_t *f = node(1, ORV_FS_CLIENT_ORVNODE_TYPE_FILE);
    acl_async = true;
    Reply r(10);
    r.length(5).with_aces();
    struct Got {
        int calls = 0;
        orv_status_t status = 0;
    } got;
    orv_fs_client_llapi_attrib_update_t u;
    const orv_uint64_t before = orv_fs_client_opstats.attrib__update_async;
    EXPECT_EQ(ORV_E_IN_PROGRESS,
              _orv_fs_client_llapi_attrib_update(
                  &r.set, f, nullptr, nullptr, &r.serial, 0, nullptr, nullptr, nullptr, &u,
                  [](orv_status_t st, void *a1, void *) {
                      auto *g = static_cast<Got *>(a1);
                      g->calls++;
                      g->status = st;
                  },
                  &got, nullptr, __FILE__, __LINE__));
    EXPECT_EQ(f->attribs.storage_length, 0u) << "nothing merged while the computation waits";
    acl_done(ORV_OK, acl_arg);
    EXPECT_EQ(got.calls, 1);
    EXPECT_EQ(got.status, ORV_OK);
    EXPECT_EQ(f->attribs.storage_length, 5u);
    EXPECT_EQ(f->attribs.local_mode, 0640u);
    EXPECT_EQ(orv_fs_client_opstats.attrib__update_async, before + 1);
}

TEST_F(AttribUpdate, HelpersCapacityDirectoryEntriesInvalidationAndSets)
{
    orv_fs_client_cache_orvnode_t *f = node(1, ORV_FS_CLIENT_ORVNODE_TYPE_FILE);
    f->attribs.capacity_used = 100;
    _orv_fs_client_llapi_attrib_update_capacity(f, -150, 0, __FILE__, __LINE__);
    EXPECT_EQ(f->attribs.capacity_used, 0u) << "never below 0";
    _orv_fs_client_llapi_attrib_update_capacity(f, 30, 0, __FILE__, __LINE__);
    EXPECT_EQ(f->attribs.capacity_used, 30u);
    EXPECT_EQ(last_propagated, ORV_FS_CLIENT_ATTRIB_VALID_CAPACITY);

    /* Times move forward unless forced. */
    orv_timespec_t t5 = {5, 0}, t4 = {4, 999};
    _orv_fs_client_llapi_attrib_update_mtime(f, &t5, 0, __FILE__, __LINE__);
    _orv_fs_client_llapi_attrib_update_mtime(f, &t4, 0, __FILE__, __LINE__);
    EXPECT_EQ(f->attribs.mtime.ts_sec, 5u);
    _orv_fs_client_llapi_attrib_update_mtime(f, &t4, ORV_FS_CLIENT_ATTRIB_SET_FORCE, __FILE__, __LINE__);
    EXPECT_EQ(f->attribs.mtime.ts_sec, 4u);

    /* Invalidation keeps what it is told and the two top bits. */
    f->attribs.valid_mask = ORV_FS_CLIENT_ATTRIB_VALID_ALL | ORV_FS_CLIENT_ATTRIB_VALID_RELOAD;
    f->attribs.obj_flags = 0x1;
    orv_uint32_t setattr = 0x3;
    orv_fs_client_llapi_attrib_invalidate_attribs(f, ORV_FS_CLIENT_ATTRIB_VALID_LENGTH, 0x100, nullptr, &setattr);
    EXPECT_EQ(f->attribs.valid_mask, ORV_FS_CLIENT_ATTRIB_VALID_RELOAD | ORV_FS_CLIENT_ATTRIB_VALID_LENGTH |
                                         ORV_FS_CLIENT_ATTRIB_VALID_OBJ_FLAGS | 0x100u);
    EXPECT_EQ(setattr, 0x1u);

    /* An entry past the directory's cached end invalidates all of it; one
     * at the end grows both lengths by a page. */
    orv_fs_client_cache_orvnode_t *d = node(2, ORV_FS_CLIENT_ORVNODE_TYPE_DIR);
    d->attribs.cached_length = d->attribs.storage_length = 8192;
    d->attribs.valid_mask = ORV_FS_CLIENT_ATTRIB_VALID_ALL;
    orv_timespec_t now = {100, 0};
    orv_fs_client_llapi_attrib_update_dir_attribs(d, ORV_FALSE, ORV_FS_CLIENT_ATTRIB_DIR_ENTRY_CHANGE, nullptr, &now,
                                                  8192, 8192, 0);
    EXPECT_EQ(d->attribs.cached_length, 12288u);
    EXPECT_EQ(d->attribs.storage_length, 12288u);
    orv_fs_client_llapi_attrib_update_dir_attribs(d, ORV_FALSE,
                                                  ORV_FS_CLIENT_ATTRIB_DIR_ENTRY_CHANGE | ORV_FS_CLIENT_ATTRIB_DIR_TIMES,
                                                  nullptr, &now, 20000, 12288, 0);
    EXPECT_EQ(d->attribs.valid_mask, 0u);

    /* The parent-info search and the setattr sets. */
    orv_fs_parent_info_attr_t parents[2] = {};
    parents[1].parent_info.obj_id.obj_id = 77;
    parents[1].parent_info.dir_ent_cr_time = {3, 4};
    orv_dynamic_array_t list{};
    list.items = parents;
    list.n_used = 2;
    orv_sm_attr_set_t set{};
    set.type = ORV_STOR_OBJ_TYPE_OBJ;
    orv_stor_obj_id_t key{};
    key.obj_id = 77;
    orv_timespec_t when = {3, 4}, other = {3, 5};
    EXPECT_EQ(ORV_E_INVAL, orv_fs_client_llapi_attrib_parent_info_search(&key, &when, &set));
    set.u.obj.fs_parent_info_vers = 1;
    set.u.obj.fs_parent_info.v1 = &list;
    EXPECT_EQ(ORV_OK, orv_fs_client_llapi_attrib_parent_info_search(&key, &when, &set));
    EXPECT_EQ(ORV_E_NOT_FOUND, orv_fs_client_llapi_attrib_parent_info_search(&key, &other, &set));

    orv_stor_attr_obj_common_v1_t common{};
    orv_stor_attr_obj_fs_obj_v1_t fs{};
    common.valid_attrs = 0xff;
    orv_sm_attr_set_t out;
    orv_fs_client_llapi_attrib_initialize_attr_set(&out, &common, &fs, nullptr, nullptr);
    EXPECT_EQ(out.type, (orv_stor_obj_type_t)ORV_STOR_OBJ_TYPE_OBJ);
    EXPECT_EQ(common.valid_attrs, 0u);
    fs.valid_attrs = 0x4;
    EXPECT_EQ(orv_fs_client_llapi_attrib_finalize_attr_set(&out), &fs);
    EXPECT_EQ(fs.mod_attrs, 0x4u);
    EXPECT_EQ(out.u.obj.common_vers, 0u) << "an empty common section is detached";
}

orv_agg_layout_hdr_t raid0(orv_uint16_t comps)
{
    orv_agg_layout_hdr_t h{};
    h.type = ORV_AGG_TYPE_RAID0;
    h.hdr.raid0.num_comps = comps;
    h.hdr.raid0.stripe_unit = 65536;
    return h;
}

/* A file's stored layout follows the storage layer's rule: an empty one
 * takes the header; a map with more components raises the count. */
TEST_F(AttribUpdate, LayoutInformationFollowsTheStorageLayersRule)
{
    orv_fs_client_cache_orvnode_t *f = node(71, ORV_FS_CLIENT_ORVNODE_TYPE_FILE);
    orv_bool_t changed = ORV_TRUE;
    orv_agg_layout_hdr_t h = raid0(4);
    ASSERT_EQ(ORV_OK, orv_fs_client_llapi_attrib_update_layout_info(f, nullptr, &h, &changed));
    EXPECT_FALSE(changed);
    EXPECT_EQ(f->attribs.layout_hdr.hdr.raid0.num_comps, 4u);
    EXPECT_TRUE(f->attribs.valid_mask & ORV_FS_CLIENT_ATTRIB_VALID_LAYOUT);

    orv_agg_comp_obj_t comps[3] = {};
    orv_agg_full_map_t map{};
    map.layout_hdr = raid0(2);
    map.components = {3, comps};
    f->attr.comp_count = 2;
    ASSERT_EQ(ORV_OK, orv_fs_client_llapi_attrib_update_layout_info(f, &map, nullptr, &changed));
    EXPECT_TRUE(changed);
    EXPECT_EQ(f->attr.comp_count, 3u);
}

} // namespace orv_fs_client_llapi_attrib_test
