/* The storage access glue's write and setattr over the capability layer
 * and its scripted file manager, with the storage access manager's calls
 * replaced: capability ranges, piggybacked length, capacity and times,
 * retries, the capacity guess, and what stays pending after a failure. */
#include <atomic>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "common/linux/orv_linux_kernel.h"
#include "fs/client/orv_fs_client_llapi_io_stats.h"
#include "fs/client/orv_fs_client_sam_glue.h"
#include "tests/fs/client/orv_fs_client_cap_manager.h"

namespace orv_fs_client_sam_glue_test {

using list_t = orv_fs_client_llapi_io_list_t;
constexpr orv_uint64_t P = 4096;

/* What a storage call saw. */
struct seen_call {
    orv_uint32_t flags;
    orv_uint64_t offset;
    bool has_set;
    orv_uint32_t attr_bits;
    orv_uint64_t length, capacity;
};
std::mutex seen_mu;
std::vector<seen_call> seen;
/* The statuses the next calls fail with (then 0), and the capacity a write
 * reports as used. */
std::vector<orv_status_t> fail_with;
orv_uint64_t capacity_used = 0;
std::function<void()> during_call;
/* The security block of the storage write in progress (for during_call). */
orv_sam_obj_sec_t *write_sec = nullptr;

void note(orv_uint32_t flags, orv_uint64_t offset, const orv_sm_attr_set_t *set)
{
    seen_call c{flags, offset, set != nullptr, 0, 0, 0};
    if (set != nullptr && set->u.obj.common_vers == 1 && set->u.obj.common.v1 != nullptr) {
        c.attr_bits = set->u.obj.common.v1->mod_attrs;
        c.length = set->u.obj.common.v1->rsrc_length;
        c.capacity = set->u.obj.common.v1->rsrc_capacity_used;
    }
    std::lock_guard<std::mutex> g(seen_mu);
    seen.push_back(c);
}
orv_status_t next_status()
{
    std::lock_guard<std::mutex> g(seen_mu);
    if (fail_with.empty())
        return ORV_OK;
    orv_status_t s = fail_with.front();
    fail_with.erase(fail_with.begin());
    return s;
}

orv_status_t test_write(orv_uint32_t flags, const orv_uint8_t *, orv_sam_write_args_t *args, orv_sam_obj_sec_t *sec,
                        const orv_sg_entry_t *, const orv_timespec_t *, orv_sam_completion_t, void *, orv_uint64_t,
                        orv_sam_write_res_t *res, void *, orv_uint32_t)
{
    EXPECT_NE(sec->map_ccaps, nullptr);
    note(flags, args->offset, args->set_attributes);
    write_sec = sec;
    if (during_call)
        during_call();
    write_sec = nullptr;
    orv_status_t s = next_status();
    res->status = 0;
    res->capacity_used_change = s == ORV_OK ? capacity_used : 0;
    return s;
}
std::vector<const void *> getattr_sets; /* the result set each getattr was given */
orv_status_t test_getattr(orv_uint32_t flags, const orv_uint8_t *, orv_sam_getattr_args_t *, orv_sam_obj_sec_t *,
                          const orv_timespec_t *, orv_sam_completion_t, void *, orv_uint64_t,
                          orv_sam_getattr_res_t *res, void *, orv_uint32_t)
{
    note(flags, 0, nullptr);
    getattr_sets.push_back(res->attributes);
    res->status = 0;
    return next_status();
}
orv_status_t test_setattr(orv_uint32_t flags, const orv_uint8_t *, orv_sam_setattr_args_t *args,
                          orv_sam_obj_sec_t *, const orv_timespec_t *, orv_sam_completion_t, void *, orv_uint64_t,
                          orv_sam_setattr_res_t *res)
{
    note(flags, 0, args->set_attributes);
    if (during_call)
        during_call();
    res->status = 0;
    return next_status();
}

class SamGlue : public CapLayerTest {
protected:
    std::vector<struct page *> pages;
    std::vector<list_t *> lists;

    void SetUp() override
    {
        CapLayerTest::SetUp();
        ASSERT_EQ(ORV_OK, orv_fs_client_llapi_io_init());
        ASSERT_EQ(ORV_OK, orv_fs_client_sam_init());
        orv_fs_client_sam_ops_t o{};
        o.write = test_write;
        o.setattr = test_setattr;
        o.getattr = test_getattr;
        orv_fs_client_sam_set_ops(&o);
        seen.clear();
        fail_with.clear();
        capacity_used = 0;
        during_call = nullptr;
        orv_fs_client_llapi_io_write_opstats = {};
        /* A simple object of one component. */
        node->attribs.layout_hdr = {};
        node->attribs.layout_hdr.type = ORV_AGG_TYPE_SIMPLE;
        node->attr.comp_count = 1;
    }
    void TearDown() override
    {
        for (list_t *l : lists)
            orv_fs_client_llapi_io_putback_iolist(&l);
        for (struct page *p : pages)
            __free_page(p);
        orv_fs_client_sam_set_ops(nullptr);
        orv_fs_client_sam_shutdown();
        orv_fs_client_llapi_io_shutdown();
        during_call = nullptr;
        CapLayerTest::TearDown();
    }
    list_t *write_list(orv_uint64_t offset, orv_uint64_t length, orv_int32_t cb_type = 1)
    {
        struct page *p = alloc_page(GFP_KERNEL);
        pages.push_back(p);
        list_t *l = nullptr;
        EXPECT_EQ(ORV_OK, orv_fs_client_llapi_io_create_iolist(node, offset, length, p, 1, ORV_FS_CLIENT_IOLIST__WRITE,
                                                              cb_type, &l));
        lists.push_back(l);
        orv_gettime_no_unique(&l->created);
        return l;
    }
    orv_uint32_t pending()
    {
        orv_mutex_lock(&node->attribs.lock);
        orv_uint32_t f = node->u.file.pending_flags;
        orv_mutex_unlock(&node->attribs.lock);
        return f;
    }
    void set_pending(orv_uint32_t f)
    {
        orv_mutex_lock(&node->attribs.lock);
        node->u.file.pending_flags = f;
        orv_mutex_unlock(&node->attribs.lock);
    }
    orv_fs_client_sam_setattr_state_t setattr_state()
    {
        orv_fs_client_sam_setattr_state_t s{};
        s.node = node;
        orv_gettime_no_unique(&s.created);
        return s;
    }
};

TEST_F(SamGlue, AnUnoptimisedListAsksForExactlyItsRange)
{
    list_t *l = write_list(5 * P + 100, 300);
    ASSERT_EQ(ORV_OK, orv_fs_client_sam_write(l, nullptr, nullptr, nullptr));
    auto sw = capmgr::calls_of(capmgr::START_WRITE);
    ASSERT_EQ(sw.size(), 1u);
    EXPECT_EQ(sw[0].offset, 5 * P + 100);
    EXPECT_EQ(sw[0].length, 300u);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].offset, 5 * P + 100);
    EXPECT_FALSE(seen[0].has_set); /* nothing to carry */
    EXPECT_EQ(node->attribs.storage_length, 5 * P + 400);
    EXPECT_EQ(orv_fs_client_llapi_io_write_opstats.op__fs_client_sam_write, 1u);
    EXPECT_EQ(orv_fs_client_llapi_io_write_opstats.op__fs_client_sam_write_extend_cap_offset, 1u);
}

TEST_F(SamGlue, PiggybackedChangesAndWhatStaysPending)
{
    node->attribs.cached_length = 9000;
    node->attribs.mtime = {100, 1};
    node->attribs.ctime = {100, 2};
    set_pending(ORV_FS_CLIENT_SETATTR_LENGTH | ORV_FS_CLIENT_SETATTR_TIMES);
    list_t *l = write_list(0, P);
    orv_fs_client_sam_write_state(l)->piggyback = 1;
    ASSERT_EQ(ORV_OK, orv_fs_client_sam_write(l, nullptr, nullptr, nullptr));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].attr_bits, 0x8u | 0x280u);
    EXPECT_EQ(seen[0].length, 9000u);
    /* both arrived; no capacity was carried, so it is pending now */
    EXPECT_EQ(pending(), (orv_uint32_t)ORV_FS_CLIENT_SETATTR_CAPACITY);

    /* a length changed while the write was out stays pending */
    seen.clear();
    set_pending(ORV_FS_CLIENT_SETATTR_LENGTH);
    during_call = [this] {
        orv_mutex_lock(&node->attribs.lock);
        EXPECT_EQ(node->u.file.pending_flags, 0x10u | ORV_FS_CLIENT_SETATTR_CAPACITY);
        node->attribs.cached_length = 12000;
        orv_mutex_unlock(&node->attribs.lock);
    };
    l = write_list(P, P);
    orv_fs_client_sam_write_state(l)->piggyback = 1;
    ASSERT_EQ(ORV_OK, orv_fs_client_sam_write(l, nullptr, nullptr, nullptr));
    during_call = nullptr;
    EXPECT_EQ(seen[0].length, 9000u);
    EXPECT_EQ(pending(), (orv_uint32_t)(ORV_FS_CLIENT_SETATTR_LENGTH | ORV_FS_CLIENT_SETATTR_CAPACITY));
}

/* A length that reached storage, through a setattr or a write's piggyback,
 * is the stored length from then on, above the written ends or below
 * them: a reply that reloads the length under an end write still out
 * keeps the stored length and takes it for the file's, so one left at the
 * written end lost the length set past it (a page written far past the
 * end, a manager restart between its setattr and its end write). A
 * failed call leaves it as it was. A storage write past the length the
 * call carried that landed while it was out keeps the stored length at
 * its end: storage may have taken the call first, and a stored length
 * below bytes storage holds has a partial page written there under the
 * exclusive callback zero-filled, not read. */
TEST_F(SamGlue, ALengthThatReachedStorageIsTheStoredLength)
{
    struct row {
        const char *what;
        bool by_write;          /* else a setattr */
        orv_uint64_t stored;    /* before the call */
        orv_uint64_t length;    /* the cached length, pending */
        orv_uint64_t moved_to;  /* the cached length meanwhile (0: not moved) */
        bool landed;            /* and a storage write ending there landed meanwhile */
        orv_status_t fail;      /* the storage call's status */
        orv_uint64_t want;      /* the stored length after it */
    };
    const row rows[] = {
        {"a setattr past the written end", false, 96895, 327680, 0, false, ORV_OK, 327680},
        {"a setattr that cuts", false, 9000, 7000, 0, false, ORV_OK, 7000},
        {"a setattr, the length moved meanwhile", false, 96895, 200000, 327680, false, ORV_OK, 200000},
        {"a setattr, a write past it landed meanwhile", false, 96895, 200000, 327680, true, ORV_OK, 327680},
        {"a setattr that failed", false, 96895, 327680, 0, false, 1550, 96895},
        {"a piggyback past the written end", true, 12288, 327680, 0, false, ORV_OK, 327680},
        {"a piggyback below the write's own end", true, 0, 100, 0, false, ORV_OK, P},
        {"a piggyback, the length moved meanwhile", true, 12288, 200000, 327680, false, ORV_OK, 200000},
        {"a piggyback, a write past it landed meanwhile", true, 12288, 200000, 327680, true, ORV_OK, 327680},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        seen.clear();
        fail_with.clear();
        if (r.fail != ORV_OK)
            fail_with = {r.fail};
        node->attribs.storage_length = r.stored;
        node->attribs.cached_length = r.length;
        set_pending(ORV_FS_CLIENT_SETATTR_LENGTH);
        bool moved = false; /* the write that lands calls the hook too */
        if (r.moved_to != 0)
            during_call = [this, &r, &moved] {
                if (moved)
                    return;
                moved = true;
                node->attribs.cached_length = r.moved_to;
                if (r.landed) {
                    list_t *w = write_list(r.moved_to - P, P);
                    EXPECT_EQ(ORV_OK, orv_fs_client_sam_write(w, nullptr, nullptr, nullptr));
                }
            };
        if (r.by_write) {
            list_t *l = write_list(0, P);
            orv_fs_client_sam_write_state(l)->piggyback = 1;
            EXPECT_EQ(ORV_OK, orv_fs_client_sam_write(l, nullptr, nullptr, nullptr));
        } else {
            orv_fs_client_sam_setattr_state_t s = setattr_state();
            (void)orv_fs_client_sam_setattr(&s, nullptr, nullptr, nullptr, nullptr);
        }
        during_call = nullptr;
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen[0].length, r.length);
        EXPECT_EQ(node->attribs.storage_length, r.want);
        /* a length moved meanwhile, or not sent, stays pending */
        EXPECT_EQ((pending() & ORV_FS_CLIENT_SETATTR_LENGTH) != 0, r.moved_to != 0 || r.fail != ORV_OK);
    }
}

/* A fetch that ends and restarts the write reloads the capability in place
 * (its map detached and freed) while a storage write made with it may still
 * be running: what that write was given must stay its own. */
TEST_F(SamGlue, AStorageWriteKeepsItsMapWhileTheCapabilityIsReloaded)
{
    bool checked = false;
    during_call = [this, &checked] {
        ASSERT_NE(write_sec, nullptr);
        const orv_sam_map_ccaps_t *m = write_sec->map_ccaps;
        orv_mutex_lock(&orv_fs_client_cap_lists_lock);
        auto *cap = static_cast<orv_fs_client_cap_t *>(node->cap_list.next);
        ASSERT_NE(cap, nullptr);
        const orv_uint32_t n = cap->map_and_caps.map.components.size;
        ASSERT_EQ(n, 2u);
        const orv_uint64_t dev0 = cap->map_and_caps.map.components.data[0].dev_id;
        const orv_uint64_t dev1 = cap->map_and_caps.map.components.data[1].dev_id;
        const orv_uint64_t handle = cap->map_and_caps.handle;
        orv_fs_client_cap_detach_map_caps(cap);
        orv_mutex_unlock(&orv_fs_client_cap_lists_lock);
        ASSERT_EQ(m->full_map.components.size, n);
        EXPECT_EQ(m->full_map.components.data[0].dev_id, dev0);
        EXPECT_EQ(m->full_map.components.data[1].dev_id, dev1);
        EXPECT_EQ(m->ccaps.count, n);
        EXPECT_EQ(m->cap_handle, handle);
        checked = true;
    };
    list_t *l = write_list(0, P);
    ASSERT_EQ(ORV_OK, orv_fs_client_sam_write(l, nullptr, nullptr, nullptr));
    during_call = nullptr;
    EXPECT_TRUE(checked);
}

/* The block copies the capability bytes, the keys and the map: the source
 * may go as soon as the block is made. */
TEST(SamObjSec, TheBlockOutlivesTheMapItWasMadeFrom)
{
    orv_agg_comp_obj_t comps[3] = {};
    orv_sm_sec_t secs[3] = {};
    orv_uint8_t cap0[20], cap2[7];
    memset(cap0, 0xa1, sizeof(cap0));
    memset(cap2, 0xa3, sizeof(cap2));
    for (orv_uint32_t i = 0; i < 3; i++)
        comps[i].dev_id = 200 + i;
    secs[0].type = 2, secs[0].u.obsd.key_holder.type = 1, secs[0].u.obsd.cap = {20, cap0};
    secs[0].u.obsd.key_holder.u.security_key[0] = 0x5c;
    secs[1].type = 0, secs[1].u.value = 0x77; /* no capability for this component */
    secs[2].type = 2, secs[2].u.obsd.key_holder.type = 1, secs[2].u.obsd.cap = {7, cap2};
    orv_agg_comp_obj_a ca{3, comps};
    orv_sm_sec_a sa{3, secs};
    orv_sm_map_cap_t mc{};
    ASSERT_EQ(ORV_OK, orv_agg_comp_obj_a_dup_simple(&ca, &mc.map.components));
    ASSERT_EQ(ORV_OK, orv_sm_sec_a_dup_simple(&sa, &mc.secs));
    mc.map.map_hdr.version = 9;
    mc.offset = 4096, mc.length = 8192, mc.handle = 0x1234, mc.action_mask = 0x38000000;

    orv_sam_obj_sec_t sec{};
    ASSERT_EQ(ORV_OK, orv_fs_client_sam_obj_sec_make_from_map(&mc, &sec));
    orv_uint8_t key0[sizeof(orv_obsd_key_holder_t_otw_t)];
    orv_obsd_key_holder_t_marshall(&mc.secs.data[0].u.obsd.key_holder, key0);
    orv_sm_sec_a_free(&mc.secs);
    orv_agg_full_map_t_free(&mc.map);
    memset(&mc, 0xee, sizeof(mc));

    const orv_sam_map_ccaps_t &m = *sec.map_ccaps;
    EXPECT_EQ(m.full_map.map_hdr.version, 9u);
    ASSERT_EQ(m.full_map.components.size, 3u);
    for (orv_uint32_t i = 0; i < 3; i++)
        EXPECT_EQ(m.full_map.components.data[i].dev_id, 200u + i);
    EXPECT_EQ(m.cap_data_offset, 4096u);
    EXPECT_EQ(m.cap_data_length, 8192u);
    EXPECT_EQ(m.cap_handle, 0x1234u);
    ASSERT_EQ(m.ccaps.count, 3u);
    ASSERT_EQ(m.ccaps.data[0].length, 20u);
    EXPECT_EQ(memcmp(m.ccaps.data[0].buffer, cap0, 20), 0);
    EXPECT_EQ(memcmp(m.ccaps.data[0].key, key0, sizeof(key0)), 0);
    EXPECT_EQ(m.ccaps.data[1].buffer, nullptr);
    EXPECT_EQ(m.ccaps.data[1].key, nullptr);
    ASSERT_EQ(m.ccaps.data[2].length, 7u);
    EXPECT_EQ(memcmp(m.ccaps.data[2].buffer, cap2, 7), 0);
    orv_fs_client_sam_obj_sec_free(&sec);
    EXPECT_EQ(sec.map_ccaps, nullptr);
}

TEST_F(SamGlue, ALengthTheMapRefusesStaysOutOfTheWrite)
{
    node->attribs.cached_length = 9000;
    node->attribs.layout_hdr.type = ORV_AGG_TYPE_POLICY_RAID5_LEFT; /* no layout to check it against */
    set_pending(ORV_FS_CLIENT_SETATTR_LENGTH);
    list_t *l = write_list(0, P);
    orv_fs_client_sam_write_state(l)->piggyback = 1;
    l->delta_cap.pending = l->delta_cap.owner = 1;
    l->delta_cap.new_capacity = 16384;
    ASSERT_EQ(ORV_OK, orv_fs_client_sam_write(l, nullptr, nullptr, nullptr));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].attr_bits, 0x10u); /* the capacity only */
    EXPECT_EQ(seen[0].capacity, 16384u);
    EXPECT_EQ(pending(), (orv_uint32_t)ORV_FS_CLIENT_SETATTR_LENGTH);
    EXPECT_EQ(orv_fs_client_llapi_io_write_opstats
                  .op__fs_client_sam_write__cannot_set_length_in_piggybacked_setattr,
              1u);
    EXPECT_EQ(orv_fs_client_llapi_io_write_opstats.op__fs_client_sam_write__failed_sam_get_comp_info, 1u);
}

TEST_F(SamGlue, CapacityGuessesAreCounted)
{
    struct row {
        orv_int64_t guess;
        orv_uint64_t used;
        orv_uint64_t right, low, high;
    } rows[] = {{16384, 16384, 1, 0, 0}, {4096, 16384, 1, 1, 0}, {16384, 4096, 1, 1, 1}};
    orv_uint64_t capacity = 0;
    for (const row &r : rows) {
        set_pending(ORV_FS_CLIENT_SETATTR_DELTA_CAP_COMPUTING);
        list_t *l = write_list(0, P);
        l->delta_cap.estimated_change = r.guess;
        capacity_used = r.used;
        ASSERT_EQ(ORV_OK, orv_fs_client_sam_write(l, nullptr, nullptr, nullptr));
        capacity += r.used;
        EXPECT_EQ(node->attribs.capacity_used, capacity);
        EXPECT_EQ(orv_fs_client_opstats.io_guessed_capacity__guess_right, r.right);
        EXPECT_EQ(orv_fs_client_opstats.io_guessed_capacity__guess_too_low, r.low);
        EXPECT_EQ(orv_fs_client_opstats.io_guessed_capacity__guess_too_high, r.high);
        /* a wrong guess asks for the capacity, and a follow-up of the computation */
        EXPECT_EQ(pending(), r.guess == (orv_int64_t)r.used
                                 ? (orv_uint32_t)ORV_FS_CLIENT_SETATTR_DELTA_CAP_COMPUTING
                                 : (orv_uint32_t)(0x2 | 0x100 | 0x200));
    }
}

/* Injected storage failures: what the write returns, how often storage
 * was called. */
TEST_F(SamGlue, StorageFailuresRetryOrMap)
{
    struct row {
        std::vector<orv_status_t> fails;
        orv_status_t result;
        size_t calls;
    } rows[] = {
        {{9112, 9112, 9112}, ORV_OK, 4},          /* retried on attempts 1 to 3 */
        {{9112, 9112, 9112, 9112}, 9112, 4},      /* the fourth is not */
        {{1776, 1776, 1776, 1776, 1776}, ORV_OK, 6}, /* a new map: no limit */
        {{1550}, 6705, 1},
        {{1579}, 6705, 1},
        {{1816, 1816, 1816, 1816}, 6705, 4},
        {{14136}, 6728, 1},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.fails.front());
        seen.clear();
        fail_with = r.fails;
        list_t *l = write_list(0, P);
        EXPECT_EQ(orv_fs_client_sam_write(l, nullptr, nullptr, nullptr), r.result);
        EXPECT_EQ(seen.size(), r.calls);
        for (size_t i = 1; i < seen.size(); i++)
            EXPECT_TRUE(seen[i].flags & 0x800) << "a retry is marked";
        EXPECT_FALSE(seen[0].flags & 0x800);
    }
    EXPECT_GE(orv_fs_client_llapi_io_write_opstats.op__fs_client_sam_write__retry, 3u + 5u);
}

TEST_F(SamGlue, AFailedWritePutsItsChangesBack)
{
    node->attribs.cached_length = 9000;
    set_pending(ORV_FS_CLIENT_SETATTR_LENGTH | ORV_FS_CLIENT_SETATTR_TIMES);
    fail_with = {1550};
    list_t *l = write_list(0, P);
    orv_fs_client_sam_write_state(l)->piggyback = 1;
    EXPECT_EQ(orv_fs_client_sam_write(l, nullptr, nullptr, nullptr), 6705);
    EXPECT_EQ(pending(), (orv_uint32_t)(ORV_FS_CLIENT_SETATTR_LENGTH | ORV_FS_CLIENT_SETATTR_TIMES |
                                         ORV_FS_CLIENT_SETATTR_CAPACITY));
}

TEST_F(SamGlue, SetattrInFlightOnAMappedFileIsWaitedOut)
{
    node->fs_flags |= ORV_FS_CLIENT_ORVNODE_F_MMAPPED;
    capmgr::script(capmgr::START_WRITE, {{0, ORV_FS_CLIENT_E_SETATTR_IN_FLIGHT}});
    list_t *l = write_list(0, P);
    EXPECT_EQ(ORV_OK, orv_fs_client_sam_write(l, nullptr, nullptr, nullptr));
    EXPECT_EQ(orv_fs_client_llapi_io_write_opstats.op__fs_client_sam_write__setattr_inflight, 1u);
    EXPECT_EQ(capmgr::count(capmgr::START_WRITE), 2u);
    EXPECT_EQ(seen.size(), 1u);
}

TEST_F(SamGlue, AnAsynchronousWriteCompletesOnce)
{
    list_t *l = write_list(0, P);
    Done d;
    EXPECT_EQ(55, orv_fs_client_sam_write(
                      l, [](void *self, void *, void *, orv_status_t status) { Done::proc(status, self, nullptr); },
                      &d, nullptr));
    ASSERT_TRUE(d.wait());
    EXPECT_EQ(d.status.load(), ORV_OK);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(d.calls.load(), 1);
}

TEST_F(SamGlue, SetattrSendsWhatIsPendingAndNotInFlight)
{
    /* nothing pending: no storage call at all */
    orv_fs_client_sam_setattr_state_t s = setattr_state();
    EXPECT_EQ(ORV_OK, orv_fs_client_sam_setattr(&s, nullptr, nullptr, nullptr, nullptr));
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(capmgr::calls.size(), 0u);

    /* the capacity waits while a delta capacity is computed; the length
     * in flight elsewhere is not sent twice */
    node->attribs.cached_length = 7000;
    node->attribs.capacity_used = 65536;
    node->attribs.mtime = {5, 0};
    set_pending(ORV_FS_CLIENT_SETATTR_CAPACITY | ORV_FS_CLIENT_SETATTR_TIMES | 0x10 |
                ORV_FS_CLIENT_SETATTR_DELTA_CAP_COMPUTING);
    s = setattr_state();
    EXPECT_EQ(ORV_OK, orv_fs_client_sam_setattr(&s, nullptr, nullptr, nullptr, nullptr));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].attr_bits, 0x280u);
    EXPECT_EQ(pending(), (orv_uint32_t)(ORV_FS_CLIENT_SETATTR_CAPACITY | 0x10 |
                                         ORV_FS_CLIENT_SETATTR_DELTA_CAP_COMPUTING));

    /* length and capacity; the length changes meanwhile and stays pending */
    seen.clear();
    set_pending(ORV_FS_CLIENT_SETATTR_LENGTH | ORV_FS_CLIENT_SETATTR_CAPACITY);
    during_call = [this] { node->attribs.cached_length = 8000; };
    s = setattr_state();
    EXPECT_EQ(ORV_OK, orv_fs_client_sam_setattr(&s, nullptr, nullptr, nullptr, nullptr));
    during_call = nullptr;
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].attr_bits, 0x18u);
    EXPECT_EQ(seen[0].length, 7000u);
    EXPECT_EQ(seen[0].capacity, 65536u);
    EXPECT_EQ(pending(), (orv_uint32_t)ORV_FS_CLIENT_SETATTR_LENGTH);
}

TEST_F(SamGlue, AFailedSetattrLeavesExactlyItsChangesPending)
{
    node->attribs.cached_length = 7000;
    set_pending(ORV_FS_CLIENT_SETATTR_LENGTH | ORV_FS_CLIENT_SETATTR_TIMES | 0x20);
    fail_with = {1550};
    orv_fs_client_sam_setattr_state_t s = setattr_state();
    EXPECT_EQ(orv_fs_client_sam_setattr(&s, nullptr, nullptr, nullptr, nullptr), 6705);
    EXPECT_EQ(seen.size(), 1u);
    EXPECT_EQ(pending(), (orv_uint32_t)(ORV_FS_CLIENT_SETATTR_LENGTH | ORV_FS_CLIENT_SETATTR_TIMES | 0x20));

    /* a length the map refuses is never sent and stays pending */
    seen.clear();
    node->attribs.layout_hdr.type = ORV_AGG_TYPE_POLICY_RAID5_LEFT;
    set_pending(ORV_FS_CLIENT_SETATTR_LENGTH);
    s = setattr_state();
    EXPECT_EQ(ORV_OK, orv_fs_client_sam_setattr(&s, nullptr, nullptr, nullptr, nullptr));
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(pending(), (orv_uint32_t)ORV_FS_CLIENT_SETATTR_LENGTH);
    EXPECT_EQ(orv_fs_client_opstats.op__setattr__cannot_set_length_in_setattr, 1u);
}

/* The writer's credentials a setattr goes out with stay its own while it
 * runs: another writer's open replaces them on the file and the first
 * writer's release drops its reference meanwhile. With the capability
 * found cached (no fetch that takes them), nothing else holds them then,
 * and the credential cache may reclaim them under the setattr and its
 * retry's capability fetch. Whatever the end, the setattr's reference
 * goes. */
TEST_F(SamGlue, ASetattrHoldsTheWriterCredentialsItUsesUntilItEnds)
{
    orv_fs_client_cap_t *cap = granted_write(0, P);
    ASSERT_NE(cap, nullptr);
    orv_fs_client_cap_release(cap, 0); /* cached for the setattr to find */
    const struct {
        const char *name;
        std::vector<orv_status_t> fail;
        orv_status_t result;
    } cases[] = {
        {"stored", {}, ORV_OK},
        {"refused", {1550}, 6705},
    };
    for (const auto &c : cases) {
        orv_sec_ucreds_t first{}, second{};
        first.refcnt = 2; /* the first writer's open: its file's and the file node's */
        node->u.file.ucreds = &first;
        set_pending(ORV_FS_CLIENT_SETATTR_TIMES);
        fail_with = c.fail;
        orv_uint32_t left_in_call = 0;
        during_call = [&] {
            /* Another writer opens; then the first one's file is released. */
            orv_sec_ucreds_take(&second);
            orv_spinlock_lock(&node->spinlock);
            orv_sec_ucreds_t *old = node->u.file.ucreds;
            node->u.file.ucreds = &second;
            orv_spinlock_unlock(&node->spinlock);
            orv_sec_ucreds_drop(&old);
            orv_sec_ucreds_t *file = &first;
            orv_sec_ucreds_drop(&file);
            left_in_call = first.refcnt.load();
        };
        orv_fs_client_sam_setattr_state_t s = setattr_state();
        EXPECT_EQ(orv_fs_client_sam_setattr(&s, nullptr, nullptr, nullptr, nullptr), c.result) << c.name;
        during_call = nullptr;
        EXPECT_NE(left_in_call, 0u) << c.name << ": reclaim could free what the setattr uses";
        EXPECT_EQ(first.refcnt.load(), 0u) << c.name << ": the setattr's reference is left";
        EXPECT_EQ(second.refcnt.load(), 1u) << c.name;
        orv_spinlock_lock(&node->spinlock);
        node->u.file.ucreds = nullptr;
        orv_spinlock_unlock(&node->spinlock);
        set_pending(0);
    }
    EXPECT_EQ(capmgr::count(capmgr::START_WRITE), 1u) << "the setattrs found the capability cached";
}

/* The last write capability's end write commits the pending changes
 * through the glue with that capability. */
TEST_F(SamGlue, TheEndWriteCommitsPendingChangesWithItsCapability)
{
    orv_fs_client_cap_t *cap = granted_write(0, P);
    ASSERT_NE(cap, nullptr);
    EXPECT_EQ(node->attr.comp_count, 2u); /* the map's two components */
    node->attribs.cached_length = 3000;
    set_pending(ORV_FS_CLIENT_SETATTR_LENGTH);
    orv_fs_client_cap_release(cap, 0);
    EXPECT_EQ(ORV_OK, orv_fs_client_cap_deprecate_caps_on_orvnode(node, nullptr, ORV_FS_CLIENT_CAP_DEPRECATE_WCAPS,
                                                                  nullptr, nullptr, nullptr));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].attr_bits, 0x8u);
    EXPECT_EQ(seen[0].length, 3000u);
    EXPECT_EQ(pending(), 0u);
    EXPECT_EQ(capmgr::count(capmgr::START_WRITE), 1u); /* no capability of its own */
}

TEST_F(SamGlue, GetattrReadsWithAReadCapabilityAndRetries)
{
    orv_fs_client_sam_getattr_state_t g{};
    g.node = node;
    g.sam_flags = 64;
    orv_gettime_no_unique(&g.created);
    orv_fs_client_sam_cb_stamps_t stamps{};
    g.stamps = &stamps;
    orv_sm_attr_set_t attrs{};
    g.res.attributes = &attrs;
    getattr_sets.clear();
    fail_with = {2034, 1550};
    EXPECT_EQ(orv_fs_client_sam_getattr(&g, nullptr, nullptr, nullptr), 6705);
    EXPECT_EQ(seen.size(), 2u);
    /* Every attempt, the retry too, fills the caller's set. */
    EXPECT_EQ(getattr_sets, (std::vector<const void *>{&attrs, &attrs}));
    EXPECT_EQ(stamps.fm_generation, node->cb_fm_generation);
    EXPECT_GE(capmgr::count(capmgr::GET_R_CAP), 1u);

    seen.clear();
    EXPECT_EQ(orv_fs_client_sam_getattr(&g, nullptr, nullptr, nullptr), ORV_OK);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(seen[0].flags & 64);
}

/* The flag helpers: a change pending again while its earlier value is in
 * flight, and the undo of an operation's changes. */
TEST_F(SamGlue, PendingFlagHelpers)
{
    orv_uint32_t local = 0;
    set_pending(ORV_FS_CLIENT_SETATTR_LENGTH | ORV_FS_CLIENT_SETATTR_TIMES);
    orv_mutex_lock(&node->attribs.lock);
    orv_fs_client_sam_setattr_flags_pending_to_inflight(node, ORV_FS_CLIENT_SETATTR_LENGTH, &local);
    orv_fs_client_sam_setattr_flags_pending_to_inflight(node, ORV_FS_CLIENT_SETATTR_TIMES, &local);
    orv_fs_client_sam_setattr_flags_set_flag(node, ORV_FS_CLIENT_SETATTR_LENGTH); /* changed again */
    orv_mutex_unlock(&node->attribs.lock);
    EXPECT_EQ(local, 0x5u);
    EXPECT_EQ(pending(), 0x51u);
    orv_fs_client_sam_setattr_flags_inflight_to_pending(node, 0x40, &local);
    EXPECT_EQ(local, 0x1u);
    EXPECT_EQ(pending(), 0x15u);
    orv_fs_client_sam_setattr_flags_undo_inflight(node, &local);
    EXPECT_EQ(local, 0u);
    EXPECT_EQ(pending(), 0x5u);
    orv_mutex_lock(&node->attribs.lock);
    orv_fs_client_sam_setattr_flags_unset_flag(node, 0x5);
    orv_mutex_unlock(&node->attribs.lock);
    EXPECT_EQ(pending(), 0u);
}

class SamGlueStress : public SamGlue {};

/* Open, mmap and release change a file's writer credentials under the
 * orvnode spin lock while storage setattrs of its write-backs run; a
 * setattr reads them under the same lock (a race ThreadSanitizer sees). */
TEST_F(SamGlueStress, SetattrsReadTheWriterCredentialsWhileOpensAndReleasesChangeThem)
{
    static orv_sec_ucreds_t first{}, second{};
    std::atomic<bool> stop{false};
    std::thread changer([&] {
        for (int n = 0; !stop.load(); n++) {
            orv_spinlock_lock(&node->spinlock);
            node->u.file.ucreds = n % 3 == 0 ? nullptr : n % 3 == 1 ? &first : &second;
            orv_spinlock_unlock(&node->spinlock);
            std::this_thread::yield();
        }
    });
    for (int i = 0; i < 200; i++) {
        set_pending(ORV_FS_CLIENT_SETATTR_TIMES);
        orv_fs_client_sam_setattr_state_t s = setattr_state();
        EXPECT_EQ(orv_fs_client_sam_setattr(&s, nullptr, nullptr, nullptr, nullptr), ORV_OK) << i;
        EXPECT_TRUE(s.ucreds == nullptr || s.ucreds == &first || s.ucreds == &second) << i;
    }
    stop = true;
    changer.join();
    node->u.file.ucreds = nullptr;
    EXPECT_EQ(seen.size(), 200u) << "every setattr reached storage";
}

} // namespace orv_fs_client_sam_glue_test
