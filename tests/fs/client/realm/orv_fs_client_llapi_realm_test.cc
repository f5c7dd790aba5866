/*
 * The realm acquire against loopback realm managers and two loopback file
 * managers: the realm manager gives the root and the active file
 * managers, the file managers take the cancel of all callbacks, and a
 * second realm (served by its own realm manager under another name)
 * answers with an official name that differs from the one asked. The
 * acquire's start and end records are read back from a trace buffer.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <string>
#include <mutex>
#include <thread>
#include <vector>

#include "common/orv_stor_obj_id.h"
#include "fs/client/orv_fs_client_callback.h"
#include "fs/client/orv_fs_client_llapi.h"
#include "fs/client/orv_fs_client_llapi_attrib_update.h"
#include "fs/client/orv_fs_client_llapi_realm.h"
#include "fs/client/orv_fs_client_packed_args.h"
#include "fs/client/orv_fs_client_stats.h"
#include "fs/client/orv_fs_client_trace.h"
#include "fs/fm/client/orv_fm_client_calls_kernel_all.h"
#include "fs/fm/client/orv_fm_client_cb.h"
#include "net/orv_net_mem.h"
#include "sim/realm/fm/orv_sim_fm.h"
#include "tests/fs/client/orv_fs_client_trace_test_util.h"
#include "tests/fs/client/orv_fs_client_orvnode_fakes.h"
#include "tests/rm/client/orv_rm_loopback_realm.h"

namespace orv_fs_client_llapi_realm_test {

constexpr orv_uint64_t FM1 = 0x0400000000000011ull, FM2 = 0x0400000000000012ull;
constexpr orv_uint64_t RM3 = 0x0100000000000003ull;

class RealmAcquire : public orv_rm_loopback::fixture {
protected:
    orv_sim_fm_t fm1, fm2;
    orv_sim_rm_realm alias_realm;
    orv_sim_rm_server rm3;
    bool started = false;
    /* The mount's callback identity, which the cancels carry. */
    orv_net_addr_list_t *cb_addrs = nullptr;
    orv_fs_client_llapi_realm_mountpoint_t mp{};

    void shape() override
    {
        ASSERT_EQ(ORV_OK, fm1.start());
        ASSERT_EQ(ORV_OK, fm2.start());
        realm.mgrs.erase(orv_rm_loopback::FM);
        realm.set_addrs(FM1, {orv_sim_loopback(fm1.port())});
        realm.set_addrs(FM2, {orv_sim_loopback(fm2.port())});
        realm.root_mgr = FM1;
        /* "ALIAS" is served by a realm whose official name is "OFFICIAL". */
        orv_rm_loopback::set_name(alias_realm.name, "OFFICIAL");
        alias_realm.root = {0x44, 0x55, 0x66};
        alias_realm.root_mgr = FM1;
        ASSERT_EQ(ORV_OK, rm3.start(&alias_realm, RM3));
        alias_realm.members = {orv_rm_loopback::member(RM3, rm3.addr())};
        alias_realm.president = RM3;
        alias_realm.mgrs[FM1].addrs = {orv_sim_loopback(fm1.port())};
    }
    void configure() override
    {
        cfg.nrealms = 2;
        orv_rm_loopback::set_name(cfg.realms[1].name, "ALIAS");
        cfg.realms[1].nrms = 1;
        cfg.realms[1].rms[0] = {RM3, 1, 0, {rm3.addr()}};
        platform.add_realm(&alias_realm);
    }
    void SetUp() override
    {
        orv_rm_loopback::fixture::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_EQ(ORV_OK, orv_fm_client_init());
        const orv_net_addr_t me = orv_sim_loopback(9);
        ASSERT_EQ(ORV_OK, orv_net_addr_list_append(&cb_addrs, &me));
        mp.cb_addrs = cb_addrs;
        ASSERT_EQ(ORV_OK, orv_fs_client_trace_init());
        ASSERT_EQ(ORV_OK, orv_fs_client_stats_init());
        ASSERT_EQ(ORV_OK, orv_fs_client_packed_arg_init());
        ASSERT_EQ(ORV_OK, orv_fs_client_llapi_realm_init());
        started = true;
    }
    void TearDown() override
    {
        if (started) {
            EXPECT_EQ(0u, orv_fs_client_llapi_realm_count_entries());
            orv_fs_client_llapi_realm_shutdown();
            orv_fs_client_packed_arg_shutdown();
            orv_fs_client_stats_shutdown();
            orv_fs_client_trace_shutdown();
            orv_fm_client_shutdown();
        }
        orv_net_addr_list_free(cb_addrs);
        fm1.stop();
        fm2.stop();
        orv_rm_loopback::fixture::TearDown();
        rm3.stop();
    }

    static orv_fs_client_llapi_pathname_t *path_of(const char *text)
    {
        orv_fs_client_llapi_pathname_t *p = nullptr;
        EXPECT_EQ(ORV_OK, orv_fs_client_llapi_pathname_create(text, &p));
        EXPECT_EQ(ORV_OK, orv_fs_client_llapi_pathname_unicodize_ascii_ext(p, 255));
        return p;
    }
    orv_status_t acquire(const char *text, orv_fs_client_llapi_realm_t **entry, char **official = nullptr,
                         orv_uint32_t flags = 0)
    {
        orv_fs_client_llapi_pathname_t *p = path_of(text);
        orv_status_t rc = orv_fs_client_llapi_realm_acquire(p, &mp, nullptr, flags, nullptr, nullptr, nullptr,
                                                            official, entry);
        orv_fs_client_llapi_pathname_destroy(&p);
        return rc;
    }
    int root_calls(orv_sim_rm_realm &r)
    {
        std::lock_guard g(r.m);
        int n = 0;
        for (auto &c : r.calls)
            if (c.first.first == ORV_RM_OP_REALM_GET_ROOT)
                n += c.second;
        return n;
    }
};

/* An asynchronous acquire's outcome. */
struct outcome {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    orv_status_t status = -1;
    static void cb(orv_status_t st, void *arg, void *)
    {
        auto *o = static_cast<outcome *>(arg);
        std::lock_guard g(o->m);
        o->status = st;
        o->done = true;
        o->cv.notify_all();
    }
    orv_status_t wait()
    {
        std::unique_lock<std::mutex> g(m);
        cv.wait(g, [&] { return done; });
        return status;
    }
};

TEST_F(RealmAcquire, LoadsRootAndCancelsCallbacksAtEveryActiveFileManager)
{
    orv_fs_client_llapi_realm_t *entry = nullptr;
    ASSERT_EQ(ORV_OK, acquire("A", &entry));
    ASSERT_NE(nullptr, entry);
    EXPECT_EQ(ORV_FS_CLIENT_LLAPI_REALM_LOADED, entry->load_state);
    EXPECT_EQ(FM1, entry->root_mgr_id);
    EXPECT_EQ(0x22u, (unsigned)entry->root_obj_id.obj_id);
    EXPECT_EQ(1u, entry->unique_id);
    EXPECT_EQ(1, entry->use_count);
    EXPECT_EQ(1u, fm1.requests().size());
    EXPECT_EQ(1u, fm2.requests().size());
    EXPECT_EQ(0u, orv_fs_client_fm_inflight_count(ORV_FS_CLIENT_FM_INFLIGHT_CANCEL_ALL));

    /* A later acquire shares the loaded entry without asking again. */
    orv_fs_client_llapi_realm_t *again = nullptr;
    ASSERT_EQ(ORV_OK, acquire("A", &again));
    EXPECT_EQ(entry, again);
    EXPECT_EQ(2, entry->use_count);
    EXPECT_EQ(1, root_calls(realm));
    orv_fs_client_llapi_realm_release(&again);
    EXPECT_EQ(nullptr, again);
    EXPECT_EQ(1u, orv_fs_client_llapi_realm_count_entries());
    orv_fs_client_llapi_realm_release(&entry);
}

/* The second acquirer waits for the first one's load (held at the active
 * managers' list) and shares its entry: one get-root. */
TEST_F(RealmAcquire, ConcurrentAcquiresSendOneGetRoot)
{
    {
        std::lock_guard g(realm.m);
        realm.hold = true;
    }
    orv_fs_client_llapi_realm_t *first = nullptr, *second = nullptr;
    orv_status_t st1 = -1, st2 = -1;
    std::thread t1([&] { st1 = acquire("A", &first); });
    realm.wait_held(1);
    std::thread t2([&] { st2 = acquire("A", &second); });
    /* Time for the second to become a holder of the loading entry (had it
     * come later, it would find the entry loaded: one get-root either way). */
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    realm.release();
    t1.join();
    t2.join();
    EXPECT_EQ(ORV_OK, st1);
    EXPECT_EQ(ORV_OK, st2);
    EXPECT_EQ(first, second);
    EXPECT_EQ(1, root_calls(realm));
    EXPECT_EQ(2, first->use_count);
    EXPECT_EQ(0u, first->load_holders);
    orv_fs_client_llapi_realm_release(&first);
    orv_fs_client_llapi_realm_release(&second);
}

/* A listing while a load runs (held after the root, at the active
 * managers' list) reads the root the load wrote, under the table mutex on
 * both sides: the listing takes only that mutex and waits for nothing the
 * load signals, so under the thread sanitizer a root written without it
 * shows as a race. */
TEST_F(RealmAcquire, AListingDuringALoadReadsTheRootItWrote)
{
    {
        std::lock_guard g(realm.m);
        realm.hold = true;
    }
    orv_fs_client_llapi_realm_t *entry = nullptr;
    orv_status_t st = -1;
    std::thread loader([&] { st = acquire("A", &entry); });
    orv_stor_obj_id_t seen{};
    std::thread lister([&] {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (orv_stor_obj_id_is_zero(seen) && std::chrono::steady_clock::now() < end) {
            orv_uint32_t pos = 0;
            orv_uint8_t name[ORV_FS_CLIENT_LLAPI_REALM_NAME_SIZE];
            orv_uint8_t len = 0;
            if (orv_fs_client_llapi_realm_entry_lookup_copy(&pos, name, &len, &seen) != ORV_OK)
                seen = {};
            std::this_thread::yield();
        }
    });
    lister.join();
    realm.release();
    loader.join();
    ASSERT_EQ(ORV_OK, st);
    EXPECT_EQ(0, memcmp(&seen, &realm.root, sizeof(seen)));
    orv_fs_client_llapi_realm_release(&entry);
}

TEST_F(RealmAcquire, AliasGivesTheOfficialNameAndLeavesNoEntry)
{
    orv_fs_client_llapi_realm_t *entry = nullptr;
    char *official = nullptr;
    EXPECT_EQ(ORV_FS_CLIENT_E_NON_OFFICIAL_REALM, acquire("ALIAS", &entry, &official));
    EXPECT_EQ(nullptr, entry);
    ASSERT_NE(nullptr, official);
    EXPECT_STREQ("OFFICIAL", official);
    orv_fs_client_llapi_realm_official_name_free(&official);
    EXPECT_EQ(0u, orv_fs_client_llapi_realm_count_entries());

    /* Without a place for the name the failure still says what it is. */
    EXPECT_EQ(ORV_FS_CLIENT_E_NON_OFFICIAL_REALM, acquire("ALIAS", &entry));

    /* Asynchronous callers get no name, and the same status. */
    orv_fs_client_llapi_pathname_t *p = path_of("ALIAS");
    outcome o;
    char *unused = nullptr;
    EXPECT_EQ(55, orv_fs_client_llapi_realm_acquire(p, &mp, nullptr, 0, outcome::cb, &o, nullptr, &unused,
                                                    &entry));
    EXPECT_EQ(ORV_FS_CLIENT_E_NON_OFFICIAL_REALM, o.wait());
    EXPECT_EQ(nullptr, unused);
    EXPECT_EQ(nullptr, entry);
    orv_fs_client_llapi_pathname_destroy(&p);
}

TEST_F(RealmAcquire, AsynchronousAcquireLoadsTheEntry)
{
    orv_fs_client_llapi_pathname_t *p = path_of("A");
    orv_fs_client_llapi_realm_t *entry = nullptr;
    outcome o;
    EXPECT_EQ(55, orv_fs_client_llapi_realm_acquire(p, &mp, nullptr, 0, outcome::cb, &o, nullptr, nullptr,
                                                    &entry));
    EXPECT_EQ(ORV_OK, o.wait());
    ASSERT_NE(nullptr, entry);
    EXPECT_EQ(ORV_FS_CLIENT_LLAPI_REALM_LOADED, entry->load_state);
    EXPECT_EQ(2u, fm1.requests().size() + fm2.requests().size());
    orv_fs_client_llapi_realm_release(&entry);
    orv_fs_client_llapi_pathname_destroy(&p);
}

/* A load that met an alias leaves its entry in the table, load state 3,
 * until its last waiter has woken and dropped it. An acquire of the same
 * name meanwhile loads the entry again; it used to panic. */
TEST_F(RealmAcquire, AnEntryLeftByAnAliasLoadIsLoadedAgain)
{
    orv_fs_client_llapi_realm_t *entry = nullptr;
    ASSERT_EQ(ORV_OK, acquire("A", &entry));
    orv_mutex_lock(&entry->load_state_lock);
    entry->load_state = ORV_FS_CLIENT_LLAPI_REALM_LOAD_RETRY;
    entry->load_holders = 1; /* the waiter not yet woken */
    orv_mutex_unlock(&entry->load_state_lock);

    orv_fs_client_llapi_realm_t *again = nullptr;
    ASSERT_EQ(ORV_OK, acquire("A", &again));
    EXPECT_EQ(entry, again);
    EXPECT_EQ(ORV_FS_CLIENT_LLAPI_REALM_LOADED, again->load_state);
    EXPECT_EQ(2, root_calls(realm));

    /* The waiter wakes to a loaded entry and stops holding it. */
    orv_mutex_lock(&entry->load_state_lock);
    EXPECT_EQ(1u, entry->load_holders);
    entry->load_holders--;
    orv_mutex_unlock(&entry->load_state_lock);
    orv_fs_client_llapi_realm_release(&again);
    orv_fs_client_llapi_realm_release(&entry);
}

/* An entry goes when neither a use nor a hold is left on it: the last
 * release leaves it to a waiter the load's end has woken but that has
 * not yet taken its use; and a failed loader's drop leaves it to the use
 * of an acquire that loaded it again meanwhile. Both freed it before. */
TEST_F(RealmAcquire, AnEntryOutlivesItsLastUseOrHoldWhileTheOtherRemains)
{
    orv_fs_client_llapi_realm_t *entry = nullptr, *waiter = nullptr;
    ASSERT_EQ(ORV_OK, acquire("A", &entry));
    orv_mutex_lock(&entry->load_state_lock);
    entry->load_holders = 1;
    orv_mutex_unlock(&entry->load_state_lock);
    waiter = entry;
    orv_fs_client_llapi_realm_release(&entry);
    EXPECT_EQ(1u, orv_fs_client_llapi_realm_count_entries());
    /* The waiter runs: its use taken, its hold given up. */
    orv_mutex_lock(&waiter->load_state_lock);
    orv_fs_client_llapi_realm_take(waiter);
    waiter->load_holders--;
    orv_mutex_unlock(&waiter->load_state_lock);

    /* The waiter's entry as a failed load leaves it before its loader's
     * drop: not loaded, the loader's use and hold on it. */
    orv_mutex_lock(&waiter->load_state_lock);
    waiter->load_state = ORV_FS_CLIENT_LLAPI_REALM_NOT_LOADED;
    waiter->load_holders = 1;
    orv_mutex_unlock(&waiter->load_state_lock);
    orv_fs_client_llapi_realm_t *again = nullptr;
    ASSERT_EQ(ORV_OK, acquire("A", &again));
    EXPECT_EQ(waiter, again);
    orv_fs_client_llapi_pathname_t *p = path_of("A");
    orv_fs_client_llapi_realm_acquire__drop_entry(p, waiter);
    orv_fs_client_llapi_pathname_destroy(&p);
    EXPECT_EQ(1u, orv_fs_client_llapi_realm_count_entries());
    EXPECT_EQ(ORV_FS_CLIENT_LLAPI_REALM_LOADED, again->load_state);
    EXPECT_EQ(0u, again->load_holders);
    EXPECT_EQ(1, again->use_count);
    orv_fs_client_llapi_realm_release(&again);
}

/* Failures that leave no entry behind: each answer of the realm manager
 * and its status. */
TEST_F(RealmAcquire, FailedLoadsLeaveNoEntry)
{
    struct {
        const char *what;
        std::function<void(orv_sim_rm_realm &)> shape;
        orv_status_t status;
    } cases[] = {
        {"no active file manager",
         [](orv_sim_rm_realm &r) {
             for (auto &m : r.mgrs)
                 if ((m.first >> 56) == 4)
                     m.second.active = false;
         },
         ORV_FS_CLIENT_E_REALM_NO_FMS},
        {"a badly unsynced clock",
         [](orv_sim_rm_realm &r) { r.inject[ORV_RM_OP_REALM_GET_ROOT] = {ORV_FS_CLIENT_E_RMM_UNSYNCED_CLOCK}; },
         ORV_FS_CLIENT_E_RMM_UNSYNCED_CLOCK},
        {"no root manager", [](orv_sim_rm_realm &r) { r.root_mgr = 0; }, ORV_FS_CLIENT_E_REALM_NO_FMS},
        {"an all-zero root", [](orv_sim_rm_realm &r) { r.root = {}; }, ORV_FS_CLIENT_E_REALM_NO_FMS},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        const auto root = realm.root;
        const auto root_mgr = realm.root_mgr;
        {
            std::lock_guard g(realm.m);
            c.shape(realm);
        }
        orv_fs_client_llapi_realm_t *entry = nullptr;
        EXPECT_EQ(c.status, acquire("A", &entry));
        EXPECT_EQ(nullptr, entry);
        EXPECT_EQ(0u, orv_fs_client_llapi_realm_count_entries());
        std::lock_guard g(realm.m);
        realm.root = root;
        realm.root_mgr = root_mgr;
        for (auto &m : realm.mgrs)
            m.second.active = true;
        realm.inject.clear();
    }
}

/* A file manager that fails the cancel does not fail the acquire, and
 * its call leaves the in-flight class. */
TEST_F(RealmAcquire, FailedCancelAllDoesNotFailTheAcquire)
{
    orv_sim_fm_answer_t fail;
    fail.res_status = 14001;
    fm1.set_default(fail);
    orv_fs_client_llapi_realm_t *entry = nullptr;
    ASSERT_EQ(ORV_OK, acquire("A", &entry));
    EXPECT_EQ(1u, fm1.requests().size());
    EXPECT_EQ(1u, fm2.requests().size());
    EXPECT_EQ(0u, orv_fs_client_fm_inflight_count(ORV_FS_CLIENT_FM_INFLIGHT_CANCEL_ALL));
    orv_fs_client_llapi_realm_release(&entry);
}

TEST_F(RealmAcquire, PathsAndDefaults)
{
    orv_fs_client_llapi_realm_t *entry = nullptr;
    /* 51 characters: one above the name's room. */
    std::string longest(50, 'x');
    EXPECT_EQ(ORV_E_INVAL, acquire(longest.c_str(), &entry)) << "50 characters and the tag";
    /* No default realm path. */
    EXPECT_EQ(ORV_E_INVAL,
              orv_fs_client_llapi_realm_acquire(nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr,
                                                &entry));
    EXPECT_EQ(0, root_calls(realm));

    /* A global mount: the default realm path names the realm, and the
     * entry it loads becomes the default realm until its last use. */
    orv_fs_client_llapi_pathname_t *a = path_of("A");
    ASSERT_EQ(ORV_OK, orv_fs_client_llapi_realm_setup_default_realm(a));
    orv_fs_client_llapi_pathname_destroy(&a);
    ASSERT_EQ(ORV_OK, orv_fs_client_llapi_realm_acquire(nullptr, &mp, nullptr, 0, nullptr, nullptr, nullptr, nullptr,
                                                        &entry));
    EXPECT_EQ(1u, entry->default_flag);
    orv_fs_client_llapi_realm_t *dflt = nullptr;
    ASSERT_EQ(ORV_OK, orv_fs_client_llapi_realm_get_default_realm(&dflt));
    EXPECT_EQ(entry, dflt);
    orv_fs_client_llapi_realm_release(&entry);
    EXPECT_EQ(ORV_FS_CLIENT_E_NO_DEFAULT_REALM, orv_fs_client_llapi_realm_get_default_realm(&dflt));
}

/* A path of 49 characters fills the name's 50 bytes with its tag. The
 * calls carry realm names of 48 characters at most: the second realm
 * answers to the first 48, with those as its official name. */
class RealmAcquireLongName : public RealmAcquire {
protected:
    static void set_48(orv_uint8_t *field)
    {
        memset(field, 0, ORV_REALM_NAME_LEN);
        field[0] = ORV_REALM_NAME_TAG_ASCII;
        memset(field + 1, 'n', 48);
    }
    void shape() override
    {
        RealmAcquire::shape();
        set_48(alias_realm.name);
    }
    void configure() override
    {
        RealmAcquire::configure();
        set_48(cfg.realms[1].name);
    }
};

/* Its failed load leaves no entry, however often it is asked for: the
 * entry's name used to run on past its 50 bytes, so that its drop never
 * found it and every acquire made one more. */
TEST_F(RealmAcquireLongName, AFailedLoadOfANameFillingItsFieldLeavesNoEntry)
{
    const std::string name49(49, 'n');
    for (int round = 0; round < 3; round++) {
        SCOPED_TRACE(round);
        orv_fs_client_llapi_realm_t *entry = nullptr;
        char *official = nullptr;
        EXPECT_EQ(ORV_FS_CLIENT_E_NON_OFFICIAL_REALM, acquire(name49.c_str(), &entry, &official));
        EXPECT_EQ(nullptr, entry);
        ASSERT_NE(nullptr, official);
        EXPECT_EQ(std::string(48, 'n'), official);
        orv_fs_client_llapi_realm_official_name_free(&official);
        EXPECT_EQ(0u, orv_fs_client_llapi_realm_count_entries());
    }
}

/* The default realm unset while an acquire through its path is loading
 * (a failed global mount's rollback, the last release of the default
 * entry): the load keeps a path of its own, with which its failure finds
 * and drops its entry. It used the module's path, destroyed meanwhile. */
TEST_F(RealmAcquire, ADefaultRealmUnsetDuringALoadThroughItsPathLeavesNoEntry)
{
    {
        std::lock_guard g(realm.m);
        for (auto &m : realm.mgrs)
            if ((m.first >> 56) == 4)
                m.second.active = false;
        realm.hold = true;
    }
    orv_fs_client_llapi_pathname_t *a = path_of("A");
    ASSERT_EQ(ORV_OK, orv_fs_client_llapi_realm_setup_default_realm(a));
    orv_fs_client_llapi_pathname_destroy(&a);
    orv_fs_client_llapi_realm_t *entry = nullptr;
    orv_status_t st = -1;
    std::thread loader([&] {
        st = orv_fs_client_llapi_realm_acquire(nullptr, &mp, nullptr, 0, nullptr, nullptr, nullptr, nullptr, &entry);
    });
    realm.wait_held(1);
    orv_fs_client_llapi_realm_unset_default_realm();
    /* The path's record taken again by another name meanwhile. */
    orv_fs_client_llapi_pathname_t *other = path_of("OTHER");
    realm.release();
    loader.join();
    orv_fs_client_llapi_pathname_destroy(&other);
    EXPECT_EQ(ORV_FS_CLIENT_E_REALM_NO_FMS, st);
    EXPECT_EQ(nullptr, entry);
    EXPECT_EQ(0u, orv_fs_client_llapi_realm_count_entries());
}

/* The record handed to the bind cache holds the first 5 of 6 realm
 * managers, in list order: a restarted client knows just those. */
TEST_F(RealmAcquire, BindCacheRecordTakesFiveRealmManagers)
{
    for (orv_uint64_t i = 3; i <= 6; i++)
        realm.members.push_back(orv_rm_loopback::member(0x0100000000000000ull | i, rm1.addr()));
    orv_fs_client_llapi_realm_t *entry = nullptr;
    ASSERT_EQ(ORV_OK, acquire("A", &entry, nullptr, ORV_FS_CLIENT_LLAPI_REALM_ACQUIRE_BINDCACHE_CFG));
    orv_fs_client_llapi_realm_release(&entry);
    orv_fm_client_shutdown();
    orv_rm_client_shutdown();
    ASSERT_EQ(ORV_OK, orv_rm_client_init());
    ASSERT_EQ(ORV_OK, orv_fm_client_init());
    orv_uint64_t ids[8] = {};
    orv_uint32_t n = 0;
    ASSERT_EQ(ORV_OK, orv_rm_client_bindcache_lookup_static_rms(name, ids, 8, &n));
    ASSERT_EQ(5u, n);
    EXPECT_EQ(orv_rm_loopback::RM1, ids[0]);
    EXPECT_EQ(orv_rm_loopback::RM2, ids[1]);
    EXPECT_EQ(0x0100000000000005ull, ids[4]);
}

/* The orvnode of a realm path: the root directory of the official name,
 * a read-only symlink to the official name for an alias, each link under
 * a fresh object number. */
TEST_F(RealmAcquire, OrvnodeIsTheRootOrARealmLink)
{
    orv_fs_client_cache_orvnode_ops_t o = {};
    orv_fs_client_test_fake_inode_ops(&o);
    orv_fs_client_cache_orvnode_set_ops(&o);
    /* The callback layer registers its handlers before the file-manager
     * client starts. */
    orv_fm_client_shutdown();
    ASSERT_EQ(ORV_OK, orv_fs_client_callback_handler_init());
    ASSERT_EQ(ORV_OK, orv_fm_client_init());
    ASSERT_EQ(ORV_OK, orv_fs_client_cache_orvnode_init());
    ASSERT_EQ(ORV_OK, orv_fs_client_cache_orvnode_mountpoint_init(&mp));
    orv_fs_client_llapi_realm_mountpoints[0] = &mp;

    orv_fs_client_cache_orvnode_t *root = nullptr;
    orv_fs_client_llapi_pathname_t *a = path_of("A");
    ASSERT_EQ(ORV_OK, orv_fs_client_llapi_realm_acquire_orvnode(a, &mp, nullptr, 0, &root));
    ASSERT_NE(nullptr, root);
    EXPECT_EQ(ORV_FS_CLIENT_ORVNODE_TYPE_DIR, root->type);
    EXPECT_EQ(0x22u, (unsigned)root->obj_id.obj_id);
    ASSERT_NE(nullptr, root->realm);
    EXPECT_EQ(1, root->realm->use_count) << "the node's use; the caller's went back";

    /* Each new link's attributes reach its inode. */
    static int link_pushes;
    link_pushes = 0;
    orv_fs_client_llapi_attrib_ops_t ao = {};
    ao.propagate = [](orv_fs_client_cache_orvnode_t *n, orv_uint32_t mask) {
        if (n->type == ORV_FS_CLIENT_ORVNODE_TYPE_REALM_LINK && mask == 0x7ffffu && n->attribs.cached_length == 8)
            link_pushes++;
    };
    orv_fs_client_llapi_attrib_set_ops(&ao);
    orv_fs_client_llapi_pathname_t *alias = path_of("ALIAS");
    orv_fs_client_cache_orvnode_t *links[2] = {};
    for (auto &link : links) {
        ASSERT_EQ(ORV_OK, orv_fs_client_llapi_realm_acquire_orvnode(alias, &mp, nullptr, 0, &link));
        EXPECT_EQ(ORV_FS_CLIENT_ORVNODE_TYPE_REALM_LINK, link->type);
        EXPECT_STREQ("OFFICIAL", link->u.realm_link.buffer);
        EXPECT_EQ(9u, link->u.realm_link.length);
        EXPECT_EQ(8u, link->attribs.cached_length);
        EXPECT_EQ(0x7ffffu, link->attribs.valid_mask);
    }
    EXPECT_EQ(3u, (unsigned)links[0]->obj_id.obj_id);
    EXPECT_EQ(4u, (unsigned)links[1]->obj_id.obj_id);
    EXPECT_EQ(2, link_pushes);
    orv_fs_client_llapi_attrib_set_ops(nullptr);

    for (auto *n : {root, links[0], links[1]})
        orv_fs_client_cache_orvnode_shared_release(n);

    /* A global mount's completion attaches the default realm's root under
     * the mount's root and drops the mount's extra reference on it; a
     * failed acquire only drops that reference. */
    /* The hook takes no reference of its own, so what it saw of the root
     * is read inside it: the completion gives its reference back after. */
    static orv_fs_client_cache_orvnode_t *attached_under;
    static bool attached;
    static orv_uint64_t attached_obj_id;
    orv_fs_client_llapi_realm_set_attach_root(
        [](orv_fs_client_cache_orvnode_t *super_root, orv_fs_client_cache_orvnode_t *realm_root) {
            attached_under = super_root;
            attached = true;
            attached_obj_id = realm_root->obj_id.obj_id;
            return (orv_status_t)ORV_OK;
        });
    orv_fs_client_llapi_realm_t *entry = nullptr;
    ASSERT_EQ(ORV_OK, acquire("A", &entry));
    mp.realm = entry;
    const orv_stor_obj_id_t super_id = {0, 1, 0};
    for (orv_status_t outcome_status : {(orv_status_t)ORV_E_NOMEM, (orv_status_t)ORV_OK}) {
        SCOPED_TRACE(outcome_status);
        attached_under = nullptr;
        attached = false;
        orv_fs_client_cache_orvnode_t *super_root = nullptr;
        orv_status_t rc = orv_fs_client_cache_orvnode_lookup(nullptr, &super_id, nullptr, 0, nullptr, &mp, nullptr,
                                                             ORV_FS_CLIENT_ORVNODE_TYPE_SUPER_REALM, &super_root);
        ASSERT_TRUE(rc == ORV_OK || rc == ORV_FS_CLIENT_E_ORVNODE_NOT_FOUND);
        mp.root = super_root;
        orv_fs_client_llapi_realm_acquire__do_orvnode_acquire_closure(outcome_status, nullptr, &mp);
        EXPECT_EQ(outcome_status == ORV_OK ? super_root : nullptr, attached_under);
        if (outcome_status == ORV_OK) {
            ASSERT_TRUE(attached);
            EXPECT_EQ(0x22u, (unsigned)attached_obj_id);
        }
    }
    mp.root = nullptr;
    mp.realm = nullptr;
    orv_fs_client_llapi_realm_set_attach_root(nullptr);
    orv_fs_client_llapi_realm_release(&entry);
    orv_fs_client_llapi_pathname_destroy(&a);
    orv_fs_client_llapi_pathname_destroy(&alias);
    orv_fs_client_llapi_realm_mountpoints[0] = nullptr;
    orv_fs_client_cache_orvnode_shutdown();
    orv_fs_client_cache_orvnode_mountpoint_destroy(&mp);
    orv_fm_client_shutdown();
    orv_fs_client_callback_handler_shutdown();
    /* The listener's start left later sockets on the incremental range:
     * the restarted default socket takes a port the system picks again. */
    orv_fm_client_cb_preinit_set_port_type(ORV_FM_CLIENT_CB_PORT_ZERO);
    ASSERT_EQ(ORV_OK, orv_fm_client_init());
    orv_fs_client_cache_orvnode_set_ops(nullptr);
    EXPECT_EQ(0, live_inodes.load());
}

/* The acquire's records in a trace buffer of their own. */
class RealmAcquireTrace : public RealmAcquire {
protected:
    static constexpr orv_uint32_t kTraceId = 9;
    bool traced = false;
    void SetUp() override
    {
        RealmAcquire::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(orv_fs_client_test_trace_start(kTraceId));
        traced = true;
        orv_fs_client_trace_ctrl.tmc_sets.words[0] = 1ull << ORV_FS_CLIENT_TRACE_SET_GENERAL;
    }
    void TearDown() override
    {
        if (traced)
            orv_fs_client_test_trace_stop(kTraceId);
        RealmAcquire::TearDown();
    }
    /* The realm-acquire records written since the last call. */
    std::vector<orv_fs_client_trace_record_t> records()
    {
        std::vector<orv_fs_client_trace_record_t> out;
        for (const orv_fs_client_trace_record_t &r : orv_fs_client_test_trace_records(kTraceId))
            if (r.msg == ORV_FS_CLIENT_TRACE_MSG_REALM_ACQUIRE__START ||
                r.msg == ORV_FS_CLIENT_TRACE_MSG_REALM_ACQUIRE__STOP)
                out.push_back(r);
        return out;
    }
    /* One start naming the path's text and one end with the outcome. */
    void expect_pair(const char *text, orv_status_t status, orv_uint32_t async, orv_uint32_t unique_id,
                     orv_uint32_t loaded, orv_uint64_t root_obj)
    {
        std::vector<orv_fs_client_trace_record_t> r = records();
        ASSERT_EQ(2u, r.size());
        EXPECT_EQ(ORV_FS_CLIENT_TRACE_MSG_REALM_ACQUIRE__START, r[0].msg);
        EXPECT_EQ(ORV_FS_CLIENT_TRACE_TYPE__DATA_STRING, r[0].type);
        orv_fs_client_llapi_pathname_t *p = path_of(text);
        orv_uint8_t want[16] = {};
        memcpy(want, p->path, p->length < 16 ? p->length : 16);
        EXPECT_EQ(0, memcmp(want, r[0].u.data_string.string, 16));
        orv_fs_client_llapi_pathname_destroy(&p);
        EXPECT_EQ(ORV_FS_CLIENT_TRACE_MSG_REALM_ACQUIRE__STOP, r[1].msg);
        EXPECT_EQ(ORV_FS_CLIENT_TRACE_TYPE__DATA_32, r[1].type);
        EXPECT_EQ((orv_uint32_t)status, r[1].u.data_32.extra_uint32_1);
        EXPECT_EQ(async, r[1].u.data_32.extra_uint32_2);
        EXPECT_EQ(unique_id, r[1].u.data_32.extra_uint32_3);
        EXPECT_EQ(loaded, r[1].u.data_32.extra_uint32_4);
        EXPECT_EQ(root_obj, (orv_uint64_t)r[1].uniquifier.obj_id);
    }
};

/* Each way an acquire ends writes one start and one end record: a load,
 * a shared entry, a refused path, an alias, and the asynchronous loads
 * whose end record comes from their completion. */
TEST_F(RealmAcquireTrace, StartAndEndRecords)
{
    orv_fs_client_llapi_realm_t *entry = nullptr, *again = nullptr;
    ASSERT_EQ(ORV_OK, acquire("A", &entry));
    expect_pair("A", ORV_OK, 0, 1, 1, 0x22);
    ASSERT_EQ(ORV_OK, acquire("A", &again));
    expect_pair("A", ORV_OK, 0, 1, 0, 0x22);
    orv_fs_client_llapi_realm_release(&again);
    orv_fs_client_llapi_realm_release(&entry);

    const std::string longest(50, 'x');
    EXPECT_EQ(ORV_E_INVAL, acquire(longest.c_str(), &entry));
    expect_pair(longest.c_str(), ORV_E_INVAL, 0, 0, 0, 0);
    EXPECT_EQ(ORV_FS_CLIENT_E_NON_OFFICIAL_REALM, acquire("ALIAS", &entry));
    expect_pair("ALIAS", ORV_FS_CLIENT_E_NON_OFFICIAL_REALM, 0, 0, 0, 0);

    /* The default realm path unset: a start without a name. */
    EXPECT_EQ(ORV_E_INVAL, orv_fs_client_llapi_realm_acquire(nullptr, nullptr, nullptr, 0, nullptr, nullptr,
                                                             nullptr, nullptr, &entry));
    std::vector<orv_fs_client_trace_record_t> r = records();
    ASSERT_EQ(2u, r.size());
    const orv_uint8_t none[16] = {};
    EXPECT_EQ(0, memcmp(none, r[0].u.data_string.string, 16));
    EXPECT_EQ((orv_uint32_t)ORV_E_INVAL, r[1].u.data_32.extra_uint32_1);

    for (const char *text : {"A", "ALIAS"}) {
        SCOPED_TRACE(text);
        orv_fs_client_llapi_pathname_t *p = path_of(text);
        outcome o;
        EXPECT_EQ(55, orv_fs_client_llapi_realm_acquire(p, &mp, nullptr, 0, outcome::cb, &o, nullptr, nullptr,
                                                        &entry));
        const bool alias = strcmp(text, "ALIAS") == 0;
        EXPECT_EQ(alias ? ORV_FS_CLIENT_E_NON_OFFICIAL_REALM : ORV_OK, o.wait());
        orv_fs_client_llapi_pathname_destroy(&p);
        if (alias)
            expect_pair(text, ORV_FS_CLIENT_E_NON_OFFICIAL_REALM, 1, 0, 0, 0);
        else
            expect_pair(text, ORV_OK, 1, 3, 1, 0x22); /* after A and the first ALIAS */
        orv_fs_client_llapi_realm_release(&entry);
    }
}

} // namespace orv_fs_client_llapi_realm_test
