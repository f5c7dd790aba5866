/*
 * The file-manager namespace call rules, the readdir engine and the
 * directory check over loopback file managers that keep a directory: the
 * classes of the statuses not retried, a restarted or moved manager, the
 * batches and their end flag, a sink that fills up, bad entry types, and
 * the check's in-flight count, flags and callback; lookups with their
 * piggybacked read capability; the deletes, with the directory's cached
 * page edited as the manager edits its directory object.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "fs/client/orv_fs_client_internal.h"
#include "fs/client/orv_fs_client_llapi.h"
#include "fs/client/orv_fs_client_callback.h"
#include "fs/client/orv_fs_client_cap_deprecate.h"
#include "fs/client/orv_fs_client_cap_fetch.h"
#include "fs/client/orv_fs_client_llapi_attrib_acquire.h"
#include "fs/client/orv_fs_client_llapi_dir_fmdircheck.h"
#include "fs/client/orv_fs_client_llapi_dir_delete.h"
#include "fs/client/orv_fs_client_llapi_dir_fmlookup.h"
#include "fs/client/orv_fs_client_llapi_file_create.h"
#include "fs/client/orv_fs_client_llapi_file_delete.h"
#include "fs/client/orv_fs_client_llapi_file_link.h"
#include "fs/client/orv_fs_client_llapi_file_rename.h"
#include "fs/fm/client/orv_fm_client.h"
#include "rm/client/orv_rm_client.h"
#include "fs/client/orv_fs_client_llapi_file_silly_rename.h"
#include "fs/client/orv_fs_client_llapi_symlink_read.h"
#include "fs/client/orv_fs_client_llapi_io.h"
#include "fs/client/orv_fs_client_llapi_io_pages.h"
#include "fs/client/orv_fs_client_llapi_dir_fmreaddir.h"
#include "fs/client/orv_fs_client_llapi_dir_format.h"
#include "fs/client/orv_fs_client_llapi_fm_ns.h"
#include "fs/fm/common/orv_fm_ops_marshall_wire.h"
#include "tests/fs/client/orv_fs_client_llapi_dir_test_util.h"
#include "tests/fs/client/orv_fs_client_test_done.h"
#include "tests/fs/client/orv_fs_client_trace_test_util.h"
#include "tests/fs/client/realm/orv_fs_client_io_pages_fixture.h"
#include "tests/fs/client/realm/orv_fs_client_loopback_fixture.h"
#include "tests/fs/client/realm/orv_fs_client_whole_realm_layers.h"

namespace orv_fs_client_llapi_dir_fm_test {

// Id of the second loopback manager. The state st2 answers for it, and tests pass it to moved()
// when st1 should send the client elsewhere.
constexpr orv_uint64_t FM2 = 0x0400000000000012ull;
// Object number of the directory under test. Named files start at 100 and subdirectories at 300,
// so their ids never collide with it.
constexpr orv_uint64_t DIR = 50;

/* Objects named in a directory live on devices whose id's top byte is 2. */
orv_stor_obj_id_t named_id(orv_uint64_t obj)
{
    // Equal numbers give equal ids, so a test can work out the id behind a name instead of reading
    // it back: add_names gives "name1" the object named_id(101).
    return {0x0200000000000009ull, obj, 1};
}

// Fixture with a client, two file managers and one directory that both sides know. One packed-args
// frame, pa, is reused for each operation: the helpers fill its orvnode slots before a call and
// empty them afterwards. For the namespace operations slot 0 is the object acted on, or the child
// produced, and slot 1 the directory; rename adds the moved object in slot 2 and its source
// directory in slot 3. Readdir and the directory check take the directory in slot 0 instead.
class DirFm : public orv_fs_client_one_fm_fixture {
protected:
    DirFm() : orv_fs_client_one_fm_fixture(std::vector<uint8_t>(20, 0x5E)) {}
    orv_sim_fm_t fm2;
    // Built with the same 20 bytes as the base fixture gets above; change the two together.
    orv_sim_fm_state_t st2{FM2, std::vector<uint8_t>(20, 0x5E)};
    orv_sim_fm_object_t dir_obj;
    // The frame is taken at the end of SetUp and stays null if SetUp stops early, so the teardown
    // helpers test it before use.
    orv_fs_client_packed_args_t *pa = nullptr;
    // Readdir gets pointers to position, dir_len and flags, so progress carries over from one call
    // to the next. A test that wants to list from the start again must set position back to 0.
    orv_uint64_t position = 0, dir_len = 0;
    orv_uint32_t flags = 0;
    // Collects the delivered entries over all calls until a test clears sink.got, so comparing
    // names after several batches checks the whole listing.
    orv_dir_test::sink sink;
    // Number of modules SetUp managed to start, counted in start order, so that TearDown shuts
    // down exactly those.
    int modules = 0;
    /* The directory the steps below work on, and its manager's state. */
    orv_sim_fm_state_t *dst = &st1;
    // Helpers go through dst and dir_id rather than st1 and DIR, so a derived fixture can point
    // them at another directory and manager.
    orv_uint64_t dir_id = DIR;

    // Adds the second manager to the realm that the base has just shaped.
    void shape() override
    {
        orv_fs_client_one_fm_fixture::shape();
        // The manager is started before its port is read for the realm's address list below.
        ASSERT_EQ(ORV_OK, fm2.start());
        fm2.set_state(&st2);
        realm.set_addrs(FM2, {orv_sim_loopback(fm2.port())});
    }
    void SetUp() override
    {
        // A failed start leaves node and pa null and modules at 0, which TearDown copes with.
        if (!start_with_fm())
            return;
        /* Lookups and creates install capabilities and attributes. */
        ASSERT_EQ(ORV_OK, orv_fs_client_cap_init());
        // Counted after each success because a failing ASSERT leaves SetUp at once. If the
        // attribute module fails to start, modules is 1 and TearDown shuts down the capabilities
        // alone.
        modules++;
        ASSERT_EQ(ORV_OK, orv_fs_client_llapi_attrib_init());
        modules++;
        ASSERT_EQ(ORV_OK, orv_fs_client_llapi_pathname_init()); /* hidden names */
        modules++;
        // The orvnode comes first: the manager's directory object takes its id from it, so the
        // client and the manager agree on the directory.
        node = make_node(DIR, ORV_FS_CLIENT_ORVNODE_TYPE_DIR);
        ASSERT_NE(node, nullptr);
        dir_obj.obj_id = node->obj_id;
        st1.add_dir(dir_obj);
        pa = _orv_fs_client_packed_args_get(ORV_FS_CLIENT_OP__DIR__FMREADDIR, 0);
        ASSERT_NE(pa, nullptr);
        // Readdir and the directory check find their directory in slot 0, so a test can call them
        // straight after SetUp.
        pa->common.orvnodes[0] = node;
    }
    /* What the steps left: the children, the pages' procedures, the frame. */
    void release_steps()
    {
        // Must run while pa is still held, because the child's reference sits in one of its slots.
        release_child();
        // An entry may be null: create() records its slot even when the call failed and left
        // nothing there.
        for (orv_fs_client_cache_orvnode_t *h : held)
            if (h != nullptr)
                orv_fs_client_cache_orvnode_shared_release(h);
        held.clear();
        // The flag prevents an uninstall in tests that never installed a page cache.
        if (cache_installed)
            orv_dir_test::page_cache::uninstall();
        cache_installed = false;
        // Some tests install page procedures from a local struct; taking them out here keeps them
        // from reaching the next test.
        orv_fs_client_llapi_io_pages_set_ops(nullptr);
        // The frame goes back last, after the steps above have finished with its slots.
        if (pa != nullptr)
            orv_fs_client_packed_args_put(pa);
        // With pa null, held emptied and the cache flag cleared, a second call finds nothing to
        // release.
        pa = nullptr;
    }
    void TearDown() override
    {
        // References to orvnodes are dropped before the modules and layers that serve them shut
        // down.
        release_steps();
        // Shutdown runs in the reverse order of the starts. With modules at 2 the pathname module
        // never started and is passed over.
        if (modules > 2)
            orv_fs_client_llapi_pathname_shutdown();
        if (modules > 1)
            orv_fs_client_llapi_attrib_shutdown();
        if (modules > 0)
            orv_fs_client_cap_shutdown();
        // The client's layers stop while both managers are still running.
        stop_layers();
        fm1.stop();
        fm2.stop();
        // Goes straight to the realm loopback fixture, past the direct base, since the layers and
        // both managers have been stopped above.
        orv_rm_loopback::fixture::TearDown();
    }
    orv_fs_client_cache_orvnode_t *make_node(orv_uint64_t id, orv_fs_client_cache_orvnode_type_t type)
    {
        // The new orvnode is bound to the first manager, whichever state dst points to.
        orv_uint64_t mgr = FM1;
        const orv_stor_obj_id_t obj = named_id(id);
        orv_fs_client_cache_orvnode_t *n = nullptr;
        // The id must not be cached yet. Not-found is the expected answer, and the lookup still
        // hands back a fresh orvnode in n. The caller owns that reference and must release it or
        // put it in held.
        EXPECT_EQ(ORV_FS_CLIENT_E_ORVNODE_NOT_FOUND,
                  orv_fs_client_cache_orvnode_lookup(&mgr, &obj, nullptr, 0, nullptr, &mount.mp, &mount.realm, type, &n));
        return n;
    }
    void add_names(orv_sim_fm_state_t &st, int n)
    {
        // Entry i is "name<i>" and points at object 100 + i. This adds directory entries alone; a
        // test that looks the names up needs add_files, which gives the manager the objects too.
        for (int i = 0; i < n; i++)
            ASSERT_EQ(0, st.dir_add(dir_id, "name" + std::to_string(i), named_id(100 + i),
                                    ORV_FS_DIR_ENT_FILE));
        // Later readdirs and lookups send this length, so it must follow each change made directly
        // in the manager's state.
        dir_len = st.dir_bytes(dir_id).size();
    }
    /* One batch of count entries from the current position. */
    orv_status_t readdir(orv_uint32_t count, const orv_completion_t *cb = nullptr)
    {
        // All arguments are set again for each call, because the frame also serves other
        // operations in between. Slot 0 must hold the directory; helpers such as unlink and rename
        // leave it null.
        auto *g = orv_fs_client_llapi_dir_fmreaddir_of(pa);
        g->position = &position;
        g->dir_len = &dir_len;
        g->sink = &sink.rec;
        g->snapmap = nullptr;
        g->flags = &flags;
        g->count = count;
        return orv_fs_client_llapi_dir_fmreaddir(pa, cb);
    }
    orv_sim_fm_answer_t status_answer(orv_status_t s, orv_uint64_t mgr = 0)
    {
        // Builds an answer for fm.script() that carries a status in its result record. This
        // differs from setting reply_status, which fails the reply itself and brings no record.
        orv_sim_fm_answer_t a;
        a.res_status = s;
        a.mgr_id = mgr;
        return a;
    }
    /* Names whose objects the manager holds, as its creates leave them. */
    void add_files(int n)
    {
        for (int i = 0; i < n; i++) {
            orv_sim_fm_object_t o;
            o.obj_id = named_id(100 + i);
            o.fs_obj = true;
            // A lookup checks that the child's parent list names the directory it searched, so
            // each object must list node here or the lookup would restart until it gives up.
            o.parents = {node->obj_id};
            dst->add_object(o);
        }
        // Entries follow the objects, and this call also refreshes dir_len.
        add_names(*dst, n);
    }
    /* One lookup of name in the directory; the child lands in slot 0. */
    orv_status_t lookup(const std::string &name, orv_uint32_t lookup_flags = ORV_FS_CLIENT_FMLOOKUP_FLAG_LOOKUP_NODE,
                        const orv_completion_t *cb = nullptr)
    {
        // Drops the child of the previous lookup, whose reference slot 0 would otherwise lose when
        // the next child is written there.
        release_child();
        // The directory is passed in slot 1, since slot 0 receives the child.
        pa->common.orvnodes[1] = node;
        auto *g = orv_fs_client_llapi_dir_fmlookup_of(pa);
        set_name(name);
        g->name = &name_rec;
        g->snapmap = nullptr;
        // Taken from dir_len, so tests that add names directly to the manager refresh that length
        // before looking up.
        g->dir_size = dir_len;
        g->flags = lookup_flags;
        return orv_fs_client_llapi_dir_fmlookup(pa, cb);
    }
    // Slot 0 can hold the directory, a child from a lookup, or null after a failed one. Only a
    // child carries a reference to drop here; the slot then goes back to the directory, ready for
    // a readdir.
    void release_child()
    {
        if (pa != nullptr && pa->common.orvnodes[0] != nullptr && pa->common.orvnodes[0] != node) {
            orv_fs_client_cache_orvnode_shared_release(pa->common.orvnodes[0]);
        }
        if (pa != nullptr)
            pa->common.orvnodes[0] = node;
    }
    // Valid after a lookup and still owned by the slot: the next lookup or release_child drops it.
    // Use looked_up to keep a child longer.
    orv_fs_client_cache_orvnode_t *child() { return pa->common.orvnodes[0]; }
    /* The requests of one procedure name served so far. */
    size_t served(const char *call)
    {
        size_t n = 0;
        // Counts requests at the first manager alone; what the second one served shows up in st2's
        // own counters.
        for (const orv_sim_fm_request_t &r : fm1.requests())
            n += r.fn == fn_of(call);
        return n;
    }
    static orv_uint16_t fn_of(const char *call)
    {
        const orv_fm_client_op_t *op = orv_fm_client_op_by_name(call);
        // An unknown name maps to 0 rather than failing, so spell call names as the operation
        // table has them.
        return op != nullptr ? (orv_uint16_t)op->key : 0;
    }
    // Backing store for name_rec.path. The next set_name overwrites it, so a name record is good
    // for one call.
    std::string name_text;
    orv_fs_client_llapi_pathname_t name_rec{};
    // Stands in for the client's page cache; it takes effect once installed, by cache_dir or by a
    // derived fixture.
    orv_dir_test::page_cache cache;
    bool cache_installed = false;
    /* The directory's pages as the manager holds them, cached. */
    void cache_dir()
    {
        // Installed at most once per test. Later calls just replace the pages.
        if (!cache_installed) {
            cache.install();
            cache_installed = true;
        }
        // Old pages are cleared first, so that a directory that became shorter leaves no stale
        // page behind its new end.
        cache.pages.clear();
        cache.cache(dst->dir_bytes(dir_id));
        dir_len = dst->dir_bytes(dir_id).size();
        orv_mutex_lock(&node->attribs.lock);
        // The client's idea of the directory's length must agree with the pages just cached. Both
        // lengths change together under the attribute lock.
        node->attribs.cached_length = node->attribs.storage_length = dir_len;
        orv_mutex_unlock(&node->attribs.lock);
    }
    /* Whether the cached pages hold the manager's directory object. */
    ::testing::AssertionResult cache_matches()
    {
        const std::vector<uint8_t> obj = dst->dir_bytes(dir_id);
        // Compares up to the object's length and ignores the rest of the last page. An object of
        // 5000 bytes is checked as 4096 bytes of page 0 and 904 bytes of page 1. Each of those
        // pages must be cached, so dropped pages count as a mismatch and not as a match.
        for (size_t off = 0; off < obj.size(); off += 4096) {
            auto it = cache.pages.find(off / 4096);
            if (it == cache.pages.end())
                return ::testing::AssertionFailure() << "page " << off / 4096 << " not cached";
            const size_t n = std::min<size_t>(4096, obj.size() - off);
            for (size_t i = 0; i < n; i++)
                if (it->second.bytes[i] != obj[off + i])
                    return ::testing::AssertionFailure() << "byte " << off + i << " differs: cached "
                                                         << (int)it->second.bytes[i] << ", the manager's "
                                                         << (int)obj[off + i];
        }
        return ::testing::AssertionSuccess();
    }
    /* A subdirectory the manager holds, with the client's orvnode. */
    orv_fs_client_cache_orvnode_t *add_subdir(const std::string &name, orv_uint64_t id)
    {
        // The caller owns the returned orvnode's reference and must release it or add it to held.
        orv_sim_fm_object_t d;
        d.obj_id = named_id(id);
        d.parents = {node->obj_id};
        dst->add_dir(d);
        // Adding the entry may lengthen the directory, hence the new dir_len right after it.
        EXPECT_EQ(0, dst->dir_add(dir_id, name, d.obj_id, ORV_FS_DIR_ENT_DIR));
        dir_len = dst->dir_bytes(dir_id).size();
        return make_node(id, ORV_FS_CLIENT_ORVNODE_TYPE_DIR);
    }
    void set_name(const std::string &name)
    {
        // The text is stored with a tag in front of its characters, and the record's length counts
        // that tag. Code that reads a name back out of a record therefore skips one byte.
        name_text = orv_dir_test::tagged_ascii(name);
        name_rec = {};
        name_rec.path = reinterpret_cast<orv_uint8_t *>(name_text.data());
        name_rec.length = (orv_uint32_t)name_text.size();
    }
    orv_status_t rmdir(const std::string &name, orv_fs_client_cache_orvnode_t *sub)
    {
        // Slot 1 is the parent and slot 0 the directory to remove, the reverse of what readdir
        // expects.
        pa->common.orvnodes[1] = node;
        pa->common.orvnodes[0] = sub;
        set_name(name);
        orv_fs_client_llapi_dir_delete_of(pa)->name = &name_rec;
        const orv_status_t rc = orv_fs_client_llapi_dir_delete(pa, nullptr);
        // The reference to sub stays with the caller. Left in the slot, it would be released by
        // the next release_child as if it were a lookup's child.
        pa->common.orvnodes[0] = nullptr;
        return rc;
    }
    // The flags parameter hides the member of the same name, which belongs to readdir and is not
    // touched here.
    orv_status_t unlink(const std::string &name, orv_fs_client_cache_orvnode_t *obj, orv_uint32_t flags = 0)
    {
        pa->common.orvnodes[1] = node;
        pa->common.orvnodes[0] = obj;
        set_name(name);
        auto *g = orv_fs_client_llapi_file_delete_of(pa);
        g->name = &name_rec;
        g->flags = flags;
        const orv_status_t rc = orv_fs_client_llapi_file_delete(pa, nullptr);
        // The object stays the caller's, so the slot is emptied before anything can release it.
        pa->common.orvnodes[0] = nullptr;
        return rc;
    }
    /* The child a lookup installs, held by the test. */
    orv_fs_client_cache_orvnode_t *looked_up(const std::string &name)
    {
        // The lookup fails the test softly, so callers that dereference the result check it for
        // null first.
        EXPECT_EQ(ORV_OK, lookup(name));
        orv_fs_client_cache_orvnode_t *c = child();
        // The reference moves from the slot to held. Were it left in both, the next lookup and the
        // teardown would each drop it.
        pa->common.orvnodes[0] = nullptr;
        held.push_back(c);
        return c;
    }
    // References the test owns until release_steps. Pointers handed out by looked_up and create
    // are borrowed from here and must not be released separately.
    std::vector<orv_fs_client_cache_orvnode_t *> held;
    // A rename passes two names at once, so the new one needs its own storage beside name_text.
    std::string new_text;
    orv_fs_client_llapi_pathname_t new_rec{};
    /* A rename of moved from src's old name to dest's new one. */
    orv_status_t rename(orv_fs_client_cache_orvnode_t *moved, orv_fs_client_cache_orvnode_t *src,
                        const std::string &old_name, orv_fs_client_cache_orvnode_t *dest,
                        const std::string &new_name, orv_fs_client_cache_orvnode_t *target = nullptr)
    {
        // Slot order for a rename: the object being replaced (null if none), the destination
        // directory, the moved object, the source directory.
        pa->common.orvnodes[0] = target;
        pa->common.orvnodes[1] = dest;
        pa->common.orvnodes[2] = moved;
        pa->common.orvnodes[3] = src;
        set_name(old_name);
        new_text = orv_dir_test::tagged_ascii(new_name);
        new_rec = {};
        new_rec.path = reinterpret_cast<orv_uint8_t *>(new_text.data());
        new_rec.length = (orv_uint32_t)new_text.size();
        auto *g = orv_fs_client_llapi_file_rename_of(pa);
        g->old_name = &name_rec;
        g->new_name = &new_rec;
        pa->op = 0;
        const orv_status_t rc = orv_fs_client_llapi_file_rename(pa, nullptr);
        // All four references belong to the callers, so none may stay in the frame.
        for (int i = 0; i < 4; i++)
            pa->common.orvnodes[i] = nullptr;
        return rc;
    }
    orv_status_t link(orv_fs_client_cache_orvnode_t *obj, const std::string &name)
    {
        // The object gains a second name in the fixture's directory. There is no way to link into
        // another directory through this helper.
        pa->common.orvnodes[1] = node;
        pa->common.orvnodes[0] = obj;
        set_name(name);
        orv_fs_client_llapi_file_link_create_of(pa)->name = &name_rec;
        const orv_status_t rc = orv_fs_client_llapi_file_link_create(pa, nullptr);
        pa->common.orvnodes[0] = nullptr;
        return rc;
    }
    std::string target_text;
    orv_fs_client_llapi_pathname_t target_rec{};
    // Handed to create() by address. A create may change the entries in place, as the retry
    // without the extended permission bits does, so a test can read the outcome here.
    std::vector<orv_fs_ace_t> aces;
    /* A create of kind in the directory; the new object is held by the
     * test. */
    orv_status_t create(orv_uint32_t kind, const std::string &name, const std::string *target = nullptr,
                        orv_fs_client_cache_orvnode_t **made = nullptr)
    {
        pa->common.orvnodes[1] = node;
        pa->common.orvnodes[0] = nullptr;
        set_name(name);
        auto *g = orv_fs_client_llapi_file_create_of(pa);
        // The frame's argument area may still hold values from an earlier call. Clearing it makes
        // an omitted target a null pointer and not a leftover.
        memset(g, 0, sizeof(*g));
        g->kind = kind;
        g->name = &name_rec;
        g->aces.size = (orv_rpc_arrdim_t)aces.size();
        g->aces.data = aces.data();
        // The length before the create; it is read again from the manager below, since a new entry
        // may have been appended.
        g->parent_len = dir_len;
        if (target != nullptr) {
            // The target needs storage of its own, apart from the object's name, because both are
            // passed in one call.
            target_text = orv_dir_test::tagged_ascii(*target);
            target_rec = {};
            target_rec.path = reinterpret_cast<orv_uint8_t *>(target_text.data());
            target_rec.length = (orv_uint32_t)target_text.size();
            g->target = &target_rec;
        }
        const orv_status_t rc = orv_fs_client_llapi_file_create(pa, nullptr);
        // Recorded even when null after a failure; release_steps skips such entries.
        held.push_back(pa->common.orvnodes[0]);
        // The caller gets a borrowed pointer, because held already owns the reference.
        if (made != nullptr)
            *made = pa->common.orvnodes[0];
        pa->common.orvnodes[0] = nullptr;
        dir_len = dst->dir_bytes(dir_id).size();
        return rc;
    }
    /* The directory's names as a listing through the manager gives them. */
    std::vector<std::string> add_and_list()
    {
        // Lists from the start in a single batch of at most 100 entries. Despite its name it adds
        // nothing.
        sink.got.clear();
        position = 0;
        flags = 0;
        // The preceding helper may have left slot 0 null, so the directory is put back for this
        // one call.
        pa->common.orvnodes[0] = node;
        EXPECT_EQ(ORV_OK, readdir(100));
        pa->common.orvnodes[0] = nullptr;
        return sink.names();
    }
    /* mkdir, create (then after_create on the new file), link, rename,
     * the unlink of an open file and its last close, rmdir, one after the
     * other on the directory: after each the client's cached pages hold
     * the manager's directory object byte for byte (a rename drops them;
     * the next step caches them again). */
    void namespace_session(const std::function<void(orv_fs_client_cache_orvnode_t *file)> &after_create = {})
    {
        add_files(4);
        // Frees an entry in the middle of the directory, so that the first create has room to
        // reuse and need not append.
        ASSERT_EQ(0, dst->dir_remove(dir_id, "name1"));
        cache_dir();
        orv_fs_client_cache_orvnode_t *sub = nullptr, *file = nullptr;
        ASSERT_EQ(ORV_OK, create(ORV_FS_CLIENT_CREATE_DIR, "d", nullptr, &sub)); /* takes name1's entry */
        ASSERT_TRUE(cache_matches()) << "mkdir";
        // The free entry has been used up by "d", so this name goes at the end of the directory.
        ASSERT_EQ(ORV_OK, create(ORV_FS_CLIENT_CREATE_FILE, "f", nullptr, &file));
        ASSERT_NE(file, nullptr);
        if (after_create) {
            after_create(file);
            // A fatal failure inside the callback returns from the callback alone; without this
            // test the session would go on with a broken file.
            if (HasFatalFailure())
                return;
        }
        orv_mutex_lock(&node->attribs.lock);
        node->attribs.cached_length = node->attribs.storage_length = dir_len;
        orv_mutex_unlock(&node->attribs.lock);
        cache_dir(); /* an append drops the page: cached again */
        ASSERT_TRUE(cache_matches()) << "create";
        // Makes a free entry for the link in the same way, and the pages are cached again because
        // the manager's object just changed behind the client's back.
        ASSERT_EQ(0, dst->dir_remove(dir_id, "name2"));
        cache_dir();
        ASSERT_EQ(ORV_OK, link(file, "g")); /* into name2's entry */
        ASSERT_TRUE(cache_matches()) << "link";
        // The two names at this point are "f" and "g".
        EXPECT_EQ(file->attr.link_count, 2u);
        // Source and destination are the same directory, and the file keeps its other name "f"
        // throughout.
        ASSERT_EQ(ORV_OK, rename(file, node, "g", node, "h"));
        EXPECT_TRUE(cache.pages.empty()) << "a rename drops the pages";
        cache_dir();
        // "f" is left, so the object survives and its link count drops from 2 to 1.
        ASSERT_EQ(ORV_OK, unlink("h", file)); /* the second name, inside the page */
        ASSERT_TRUE(cache_matches()) << "unlink";
        EXPECT_EQ(file->attr.link_count, 1u);
        /* The open file loses its last name: hidden until its close. */
        pa->common.orvnodes[2] = file;
        // A silly rename takes the file in slot 2 and its directory in slot 3, and the old name
        // alone: it makes up the hidden name itself.
        pa->common.orvnodes[3] = node;
        set_name("f");
        orv_fs_client_llapi_file_rename_of(pa)->old_name = &name_rec;
        ASSERT_EQ(ORV_OK, orv_fs_client_llapi_file_silly_rename(pa, nullptr));
        for (int i = 0; i < 4; i++)
            pa->common.orvnodes[i] = nullptr;
        cache_dir();
        // The record hangs off the file's orvnode until the close procedure takes it away.
        orv_fs_client_llapi_silly_rename_t *hidden = file->u.file.silly_rename;
        ASSERT_NE(hidden, nullptr);
        // Skips the tag byte, because unlink() puts a tag on again.
        const std::string hidden_name(reinterpret_cast<const char *>(hidden->name->path) + 1, hidden->name->length - 1);
        // Copying the name into a string first keeps it independent of the record, which the next
        // call gives up.
        ASSERT_EQ(ORV_OK, unlink(hidden_name, file, ORV_FS_CLIENT_FILE_DELETE_SILLY)); /* the last close */
        // The order matters: the hidden name is removed at the manager first, and then the client
        // forgets its record of it.
        orv_fs_client_llapi_file_silly_rename_on_close(file);
        /* The manager shortened its object: an entry that ended it cannot be
         * edited, and the page was dropped instead. */
        ASSERT_TRUE(cache.pages.empty() || cache_matches()) << "last close";
        // With a null output, object() just answers whether the manager still has the object. The
        // last name is gone, so it must not.
        EXPECT_FALSE(dst->object(file->obj_id.obj_id, nullptr));
        cache_dir();
        ASSERT_EQ(ORV_OK, rmdir("d", sub));
        ASSERT_TRUE(cache_matches()) << "rmdir";
        // Of the four starting names, name1 and name2 were removed as preparation, and everything
        // the session made has been deleted again.
        EXPECT_EQ(add_and_list(), (std::vector<std::string>{"name0", "name3"}));
    }
    std::vector<std::string> all_names(int n)
    {
        // Names in the order add_names puts them into an empty directory, which is also the order
        // a listing is expected to give.
        std::vector<std::string> v;
        for (int i = 0; i < n; i++)
            v.push_back("name" + std::to_string(i));
        return v;
    }
};

/* ---- the rules ---- */

TEST_F(DirFm, TheStatusesNotRetriedEndByTheirClass)
{
    struct row {
        // The engine is part of each case because the same status can belong to different classes
        // for different operations.
        orv_uint32_t engine;
        orv_status_t status;
        orv_status_t final_status;
        // Whether the check is expected to ask for the failure to be reported.
        bool report;
    };
    // One or more statuses for each class of final answer. All keep their value except 14146,
    // which ends as 6734.
    const row rows[] = {
        {ORV_FS_CLIENT_FM_NS_READDIR, 20, 20, false},          /* interrupted */
        {ORV_FS_CLIENT_FM_NS_CREATE, 15707, 15707, false},     /* interrupted */
        {ORV_FS_CLIENT_FM_NS_RENAME, 14114, 14114, false},     /* an answer */
        {ORV_FS_CLIENT_FM_NS_FILE_DELETE, 14072, 14072, false}, /* gone */
        {ORV_FS_CLIENT_FM_NS_LINK, 14021, 14021, false},       /* gone for a link */
        {ORV_FS_CLIENT_FM_NS_LOOKUP, 14001, 14001, false},     /* no such name */
        {ORV_FS_CLIENT_FM_NS_LOOKUP, 14016, 14016, false},
        {ORV_FS_CLIENT_FM_NS_READDIR, 14146, 6734, true},      /* try again later */
        {ORV_FS_CLIENT_FM_NS_DIR_DELETE, 4210, 4210, true},    /* any other */
    };
    for (const row &r : rows) {
        orv_fs_client_llapi_fm_ns_call_t call{};
        orv_fs_client_llapi_fm_ns_res_head_t head{};
        // Non-zero here marks the reply's head as one with an agreed version. With 0, the check
        // would end in the version error that the next test expects.
        head.zero = 1;
        head.status = r.status;
        orv_status_t status = 0;
        // Starts as the opposite of the expected value, so a check that never writes it fails the
        // comparison.
        bool report = !r.report;
        // Calls the rule directly on a made-up reply head. No request is sent, so each status is
        // judged apart from the engines' loops.
        EXPECT_EQ(ORV_FS_CLIENT_FM_NS_FAIL, orv_fs_client_llapi_fm_ns_check(pa, &call, r.engine, node, ORV_OK, &head,
                                                                             true, 0, &status, &report))
            << r.status;
        EXPECT_EQ(status, r.final_status) << r.status;
        EXPECT_EQ(report, r.report) << r.status;
    }
    // The same status under two engines: for a create it means the cached state is gone, for a
    // rename it is just another failure.
    EXPECT_EQ(orv_fs_client_llapi_fm_ns_class(ORV_FS_CLIENT_FM_NS_RENAME, 14021), ORV_FS_CLIENT_FM_NS_CLASS_OTHER);
    EXPECT_EQ(orv_fs_client_llapi_fm_ns_class(ORV_FS_CLIENT_FM_NS_CREATE, 14021), ORV_FS_CLIENT_FM_NS_CLASS_GONE);
}

TEST_F(DirFm, ASuccessWithoutAnAgreedVersionIs6793)
{
    // The call itself succeeded, but the head was left at zero. Success alone is not enough:
    // without an agreed version the result must not be used.
    orv_fs_client_llapi_fm_ns_call_t call{};
    orv_fs_client_llapi_fm_ns_res_head_t head{}; /* zero still 0 */
    orv_status_t status = 0;
    bool report = false;
    EXPECT_EQ(ORV_FS_CLIENT_FM_NS_FAIL, orv_fs_client_llapi_fm_ns_check(pa, &call, ORV_FS_CLIENT_FM_NS_READDIR, node,
                                                                         ORV_OK, &head, false, 0, &status, &report));
    EXPECT_EQ(status, ORV_FS_CLIENT_E_RPC_VERSION);
    EXPECT_TRUE(report);
}

TEST_F(DirFm, AManagerThatRestartedIsResynchronisedAndTheListingSucceeds)
{
    add_names(st1, 2);
    // Takes one entry first, so the client has already talked to the manager before it restarts.
    ASSERT_EQ(ORV_OK, readdir(1));
    const auto before = orv_fs_client_opstats.metadata_op_fm_changed__dir_readdir;
    st1.restart();
    ASSERT_EQ(ORV_OK, readdir(5));
    // The recovery counts as one change of manager.
    EXPECT_EQ(orv_fs_client_opstats.metadata_op_fm_changed__dir_readdir, before + 1);
    // The first entry came before the restart and the second after it: the position survived, with
    // no name lost or given twice.
    EXPECT_EQ(sink.names(), all_names(2));
}

TEST_F(DirFm, AMovedDirectoryIsAskedAgainAtItsManagerWithoutARetry)
{
    add_names(st1, 3);
    // The second manager needs the same directory and names, because it will serve the listing
    // once st1 has passed the client on.
    st2.add_dir(dir_obj);
    add_names(st2, 3);
    st1.moved(DIR, FM2);
    const auto retries = orv_fs_client_opstats.metadata_op_retry__dir_readdir;
    ASSERT_EQ(ORV_OK, readdir(10));
    EXPECT_EQ(sink.names(), all_names(3));
    // Each manager is asked exactly once: the first answers with the other's id, the second with
    // the entries.
    EXPECT_EQ(st1.readdirs(), 1u);
    EXPECT_EQ(st2.readdirs(), 1u);
    // Following a move counts as a change of manager and leaves the retry counter alone.
    EXPECT_EQ(orv_fs_client_opstats.metadata_op_retry__dir_readdir, retries);
    EXPECT_EQ(orv_fs_client_opstats.metadata_op_fm_changed__dir_readdir, 1u);
}

TEST_F(DirFm, TwoManagersNamingEachOtherEndWith6816AfterTenAnswers)
{
    add_names(st1, 1);
    st2.add_dir(dir_obj);
    // Each manager names the other, so the client would go back and forth for ever without a limit
    // on such answers.
    st1.moved(DIR, FM2);
    st2.moved(DIR, FM1);
    EXPECT_EQ(ORV_FS_CLIENT_E_STALE_MGR_ID, readdir(10));
    // The limit covers both managers together, not ten each.
    EXPECT_EQ(st1.readdirs() + st2.readdirs(), 10u);
    // The failure is returned before anything reaches the sink.
    EXPECT_TRUE(sink.got.empty());
}

TEST_F(DirFm, ARetryableStatusIsRetriedAndCounted)
{
    add_names(st1, 2);
    // A scripted answer is used up by one request. The next request gets the manager's ordinary
    // service, which is why a single retry is enough.
    fm1.script({status_answer(14098)});
    ASSERT_EQ(ORV_OK, readdir(10));
    EXPECT_EQ(orv_fs_client_opstats.metadata_op_retry__dir_readdir, 1u);
    EXPECT_EQ(sink.names(), all_names(2));
}

TEST_F(DirFm, AFailedListingEndsWithItsConvertedStatus)
{
    add_names(st1, 1);
    // Expected results are given as converted statuses where the conversion applies; 14146 is the
    // exception and must come out as 6734.
    const std::pair<orv_status_t, orv_status_t> rows[] = {
        {14146, 6734}, /* try again later, after the VFS glue let its locks go */
        {20, orv_fs_client_internal_convert_status(20)},
        {14072, orv_fs_client_internal_convert_status(14072)},
    };
    for (const auto &r : rows) {
        // One scripted answer per listing suffices, because none of these statuses is retried.
        fm1.script({status_answer(r.first)});
        EXPECT_EQ(r.second, readdir(10)) << r.first;
        EXPECT_TRUE(sink.got.empty());
    }
}

/* ---- readdir ---- */

TEST_F(DirFm, BatchesListTheDirectoryAndTheLastSetsTheEndFlag)
{
    // Five entries in batches of two come as 2, 2 and 1. The third batch reaches the end, so the
    // flag appears there and not before.
    add_names(st1, 5);
    ASSERT_EQ(ORV_OK, readdir(2));
    EXPECT_EQ(flags & ORV_FS_CLIENT_FMREADDIR_FLAG_EOF, 0u);
    ASSERT_EQ(ORV_OK, readdir(2));
    EXPECT_EQ(flags & ORV_FS_CLIENT_FMREADDIR_FLAG_EOF, 0u);
    ASSERT_EQ(ORV_OK, readdir(2));
    EXPECT_NE(flags & ORV_FS_CLIENT_FMREADDIR_FLAG_EOF, 0u);
    EXPECT_EQ(sink.names(), all_names(5));
    /* Each position is where the next entry starts. */
    for (size_t i = 0; i + 1 < sink.got.size(); i++)
        EXPECT_EQ(sink.got[i].pos_after, sink.got[i + 1].offset);
    // The caller's position also stands just behind the last delivered entry, so a later call
    // would continue from there.
    EXPECT_EQ(position, sink.got.back().pos_after);
}

TEST_F(DirFm, AnEmptyBatchDeliversNothing)
{
    add_names(st1, 3);
    // A count of 0 is a valid request that succeeds, delivers nothing and does not move the
    // position.
    ASSERT_EQ(ORV_OK, readdir(0));
    EXPECT_TRUE(sink.got.empty());
    EXPECT_EQ(position, 0u);
}

TEST_F(DirFm, ASinkFullAtTheThirdEntryLeavesThePositionAfterTheSecond)
{
    add_names(st1, 4);
    // The index counts from 0: entries 0 and 1 are accepted and the third is refused.
    sink.refuse_at = 2;
    // A full sink is not an error. The listing still succeeds, and the position tells how far it
    // got.
    ASSERT_EQ(ORV_OK, readdir(10));
    ASSERT_EQ(sink.got.size(), 2u);
    // The refused entry must not be stepped over, or the next call would lose it.
    EXPECT_EQ(position, sink.got[1].pos_after);
    EXPECT_EQ(flags & ORV_FS_CLIENT_FMREADDIR_FLAG_EOF, 0u) << "the batch reached the end, the sink did not";
    /* The next listing resumes with the third. */
    sink.refuse_at = (size_t)-1;
    // The sink still holds the first two names, so the final comparison also shows that none was
    // delivered twice.
    ASSERT_EQ(ORV_OK, readdir(10));
    EXPECT_EQ(sink.names(), all_names(4));
    EXPECT_NE(flags & ORV_FS_CLIENT_FMREADDIR_FLAG_EOF, 0u);
}

TEST_F(DirFm, AnEntryOfNoListableTypeFailsTheListing)
{
    add_names(st1, 2);
    // Covers the two types that mean no usable entry as well as numbers from 9 to 12.
    for (orv_uint32_t type : {(orv_uint32_t)ORV_FS_DIR_ENT_NONE, (orv_uint32_t)ORV_FS_DIR_ENT_UNKNOWN, 9u, 10u, 11u,
                              12u}) {
        orv_sim_fm_answer_t bad;
        // Edits the manager's finished result before it is sent, so all but the one field is a
        // normal reply.
        bad.fill = [type](const orv_rpc_gen_op_t *op, void *const *, void *const *outs) {
            // Any other call that meets this script passes through unchanged.
            if (strstr(op->call_name, "readdir") == nullptr)
                return;
            auto *r = static_cast<orv_fm_readdir_rpc_res_v1_t *>(outs[0]);
            // Changes the second entry and leaves the first one good. The size test keeps the
            // write inside the array.
            if (r->entries.size > 1)
                r->entries.data[1].type = (orv_fs_dir_ent_type_t)type;
        };
        fm1.script({bad});
        // Each type starts from the beginning, since a failed listing may have moved the position.
        position = 0;
        sink.got.clear();
        EXPECT_EQ(ORV_FS_CLIENT_E_PARSE, readdir(10)) << type;
    }
}

TEST_F(DirFm, AnAsynchronousListingReportsOnceThroughItsCallbackAfterARetryOrAMove)
{
    add_names(st1, 3);
    st2.add_dir(dir_obj);
    add_names(st2, 3);
    // Round 0 is a plain listing, round 1 meets one "try again" answer, and round 2 finds the
    // directory moved to the second manager. The caller must see the same result in all three.
    for (int round = 0; round < 3; round++) {
        if (round == 1)
            fm1.script({status_answer(14098)});
        if (round == 2)
            st1.moved(DIR, FM2);
        Done done;
        const orv_completion_t cb = orv_completion_status(Done::proc, &done, nullptr);
        // Reset before each round, because the previous listing left the position at the end.
        position = 0;
        sink.got.clear();
        // The call returns at once. The position and the sink are filled in behind it, so they may
        // be read only after done.wait().
        EXPECT_EQ(ORV_E_IN_PROGRESS, readdir(10, &cb)) << round;
        ASSERT_TRUE(done.wait()) << round;
        EXPECT_EQ(done.status.load(), ORV_OK) << round;
        EXPECT_EQ(sink.names(), all_names(3)) << round;
        // Gives a wrongly repeated callback time to arrive before the calls are counted.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(done.calls.load(), 1) << round;
    }
    // Totals over the three rounds: one retry from round 1, and one readdir at the second manager
    // from round 2.
    EXPECT_EQ(orv_fs_client_opstats.metadata_op_retry__dir_readdir, 1u);
    EXPECT_EQ(st2.readdirs(), 1u);
}

TEST_F(DirFm, AListingAndACheckWriteTheirStartAndStopRecords)
{
    constexpr orv_uint32_t kTraceId = 11;
    ASSERT_TRUE(orv_fs_client_test_trace_start(kTraceId));
    // Sets one bit for each trace set the test needs, so that records of both the listing and the
    // check are written.
    orv_fs_client_trace_ctrl.tmc_sets.words[0] =
        1ull << ORV_FS_CLIENT_TRACE_SET_DIR_FILE | 1ull << ORV_FS_CLIENT_TRACE_SET_FM;
    add_names(st1, 2);
    // The listing runs before the check, which fixes the order of the records expected below.
    EXPECT_EQ(ORV_OK, readdir(10));
    EXPECT_EQ(ORV_OK, orv_fs_client_llapi_dir_fmdircheck(pa, ORV_FS_CLIENT_FMDIRCHECK_EXTRA, nullptr));
    std::vector<orv_uint32_t> msgs;
    // Other records of the two sets are passed over. The four kept kinds are compared in order, so
    // a missing stop or a doubled start fails.
    for (const orv_fs_client_trace_record_t &r : orv_fs_client_test_trace_records(kTraceId))
        if (r.msg == ORV_FS_CLIENT_TRACE_MSG_METADATA__FMREADDIR__START ||
            r.msg == ORV_FS_CLIENT_TRACE_MSG_METADATA__FMREADDIR__STOP ||
            r.msg == ORV_FS_CLIENT_TRACE_MSG_FM_DIRCHECK__START || r.msg == ORV_FS_CLIENT_TRACE_MSG_FM_DIRCHECK__STOP)
            msgs.push_back(r.msg);
    // Tracing is switched off before the comparison, and the records have been copied by then.
    orv_fs_client_test_trace_stop(kTraceId);
    EXPECT_EQ(msgs, (std::vector<orv_uint32_t>{ORV_FS_CLIENT_TRACE_MSG_METADATA__FMREADDIR__START,
                                               ORV_FS_CLIENT_TRACE_MSG_METADATA__FMREADDIR__STOP,
                                               ORV_FS_CLIENT_TRACE_MSG_FM_DIRCHECK__START,
                                               ORV_FS_CLIENT_TRACE_MSG_FM_DIRCHECK__STOP}));
}

/* ---- the directory check ---- */

TEST_F(DirFm, AChecksInFlightCountReturnsToItsValue)
{
    // Compared with a value taken beforehand, so the test does not rely on the count starting at
    // 0.
    const orv_uint32_t before = orv_fs_client_fm_inflight_count(ORV_FS_CLIENT_FM_INFLIGHT_DIRCHECK);
    EXPECT_EQ(ORV_OK, orv_fs_client_llapi_dir_fmdircheck(pa, ORV_FS_CLIENT_FMDIRCHECK_EXTRA |
                                                                 ORV_FS_CLIENT_FMDIRCHECK_SEARCH,
                                                         nullptr));
    EXPECT_EQ(orv_fs_client_fm_inflight_count(ORV_FS_CLIENT_FM_INFLIGHT_DIRCHECK), before);
    EXPECT_EQ(st1.dir_checks(), 1u);
    // The flags tell the check which operation found the damage, and that picks the counter:
    // SEARCH counts here, READDIR below, and neither of them counts as readdirplus.
    EXPECT_EQ(orv_fs_client_opstats.op__dir_fmdircheck__search__parse_error, 1u);
    EXPECT_EQ(orv_fs_client_opstats.packed_args__extra__dircheck, 1u);
    /* A failed one too: an error reply writes no check byte. */
    orv_sim_fm_answer_t failed;
    // Fails the reply itself, so no result record arrives and the check byte keeps its starting
    // value of 255. Such a failure does not count as damage, which is why the call below returns
    // ORV_OK.
    failed.reply_status = 4210;
    fm1.script({failed});
    EXPECT_EQ(ORV_OK, orv_fs_client_llapi_dir_fmdircheck(pa, ORV_FS_CLIENT_FMDIRCHECK_EXTRA |
                                                                 ORV_FS_CLIENT_FMDIRCHECK_READDIR,
                                                         nullptr))
        << "a failed request leaves the check byte at 255";
    // The count must fall on the failure path as well, or it would creep up with each failed
    // check.
    EXPECT_EQ(orv_fs_client_fm_inflight_count(ORV_FS_CLIENT_FM_INFLIGHT_DIRCHECK), before);
    EXPECT_EQ(orv_fs_client_opstats.op__dir_fmdircheck__readdir__parse_error, 1u);
    // The borrowed extra state has been handed back.
    EXPECT_EQ(pa->extra_state, nullptr);
}

TEST_F(DirFm, TheCallersStateSurvivesACheckInAnExtraState)
{
    // The check runs in an extra state while the caller is in the middle of its own operation.
    // These two values stand for the caller's progress and must come back unchanged.
    pa->state->state = 635;
    pa->state->rollback = 2;
    EXPECT_EQ(ORV_OK, orv_fs_client_llapi_dir_fmdircheck(pa, ORV_FS_CLIENT_FMDIRCHECK_EXTRA, nullptr));
    // The frame points at its own built-in state again, not at the borrowed one.
    EXPECT_EQ(pa->state, &pa->llapi_state);
    EXPECT_EQ(pa->state->state, 635u);
    EXPECT_EQ(pa->state->rollback, 2);
    EXPECT_EQ(orv_fs_client_opstats.op__dir_fmdircheck__readdirplus__parse_error, 1u);
}

TEST_F(DirFm, ASuccessfulCheckCallsItsCallback)
{
    Done done;
    const orv_completion_t cb = orv_completion_status(Done::proc, &done, nullptr);
    // Without the EXTRA flag the check runs asynchronously, and its result arrives through the
    // callback.
    const orv_status_t rc = orv_fs_client_llapi_dir_fmdircheck(pa, 0, &cb);
    EXPECT_EQ(rc, ORV_E_IN_PROGRESS);
    ASSERT_TRUE(done.wait());
    EXPECT_EQ(done.status.load(), ORV_OK);
    EXPECT_EQ(done.calls.load(), 1);
    /* In an extra state as well. */
    Done done2;
    const orv_completion_t cb2 = orv_completion_status(Done::proc, &done2, nullptr);
    // In an extra state the call returns the final status itself, and by then the callback has
    // already run. That is why the count is read without waiting.
    EXPECT_EQ(ORV_OK, orv_fs_client_llapi_dir_fmdircheck(pa, ORV_FS_CLIENT_FMDIRCHECK_EXTRA, &cb2));
    EXPECT_EQ(done2.calls.load(), 1);
}

TEST_F(DirFm, AFailedCheckWhoseByteSaysDamagedReturnsTheFailure)
{
    // The result record does arrive this time, with the failure and a check byte of 0 in it. The
    // failure is therefore returned, unlike one that brought no record.
    fm1.script({status_answer(4210)}); /* its record arrives with check byte 0 */
    EXPECT_EQ(orv_fs_client_internal_convert_status(4210),
              orv_fs_client_llapi_dir_fmdircheck(pa, ORV_FS_CLIENT_FMDIRCHECK_EXTRA, nullptr));
    // The same byte of 0 with a successful status must not turn into an error: the byte matters
    // only when the check failed.
    st1.set_dir_check(0);
    EXPECT_EQ(ORV_OK, orv_fs_client_llapi_dir_fmdircheck(pa, ORV_FS_CLIENT_FMDIRCHECK_EXTRA, nullptr))
        << "a successful check is 0 whatever its byte";
}

/* ---- lookup ---- */

TEST_F(DirFm, ALookupLeavesTheChildWithItsCallbackAndAttributes)
{
    add_files(3);
    ASSERT_EQ(ORV_OK, lookup("name1"));
    // Slot 0 held the directory before the call, so a lookup that left it alone is caught here.
    ASSERT_NE(child(), node);
    EXPECT_EQ(child()->obj_id.obj_id, named_id(101).obj_id);
    EXPECT_EQ(child()->type, ORV_FS_CLIENT_ORVNODE_TYPE_FILE);
    EXPECT_NE(child()->callback.cb_id, 0u) << "the piggybacked capability's callback is held";
    // Some attributes must be marked valid after this one request, so a caller need not fetch them
    // separately.
    EXPECT_NE(child()->attribs.valid_mask, 0u);
    EXPECT_EQ(served("lookup"), 1u) << "one request for name, capability and attributes";
    EXPECT_EQ(orv_fs_client_opstats_exported.op__dir_fmlookup, 1u);
}

TEST_F(DirFm, ALookupWhileAWriteHoldsItsWrittenEndKeepsTheChildsStoredLength)
{
    /* The child's write is still open, its write-backs stored past the
     * manager's length (0) and its length still to be committed; only
     * its end brings that length. With the child's callback lost, a
     * lookup installs the reply's attributes: its older length must not
     * lower the stored one while the write holds more. A file with
     * nothing written and nothing pending takes the manager's. */
    add_files(1);
    // The test keeps its own reference, so each lookup in the loop meets this same cached orvnode
    // and not a new one.
    orv_fs_client_cache_orvnode_t *c = looked_up("name0");
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(c->type, ORV_FS_CLIENT_ORVNODE_TYPE_FILE);
    const struct {
        const char *name;
        // How far the open write has stored data, and the length expected to be left after the
        // lookup.
        orv_uint64_t written_end, stored_after;
    } rows[] = {
        {"a written end, its length pending", 327681, 327681},
        {"nothing written", 0, 0},
    };
    for (const auto &w : rows) {
        SCOPED_TRACE(w.name);
        // Both rows open the write with the same third argument and differ in the written end, so
        // that end alone decides the result.
        orv_fs_client_cap_t *open = open_write(c, w.written_end, 327681);
        ASSERT_NE(open, nullptr);
        orv_fm_cb_id_t lost = 0;
        // With the callback still valid, the lookup would have no cause to replace the cached
        // attributes.
        ASSERT_EQ(ORV_OK, orv_fs_client_callback_invalidate(c, 0, &lost));
        ASSERT_EQ(ORV_OK, lookup("name0"));
        // The lookup must find the cached orvnode, or the lengths read next would be those of
        // another one.
        EXPECT_EQ(child(), c);
        // Both lengths are copied under the lock and compared after it is released.
        orv_mutex_lock(&c->attribs.lock);
        const orv_uint64_t stored = c->attribs.storage_length, cached = c->attribs.cached_length;
        orv_mutex_unlock(&c->attribs.lock);
        EXPECT_EQ(stored, w.stored_after);
        EXPECT_EQ(cached, w.stored_after);
        // Drops the lookup's reference. The one in held keeps the file alive for closing the write
        // and for the next row.
        release_child();
        end_open_write(c, open);
    }
}

TEST_F(DirFm, AChildWhoseParentsNeverNameTheDirectoryEndsTheLookupAfterItsRestarts)
{
    /* The manager names the object in this directory, but its parent
     * list only another one: each answer starts the lookup again. */
    add_files(1);
    // Replaces the object added above, under the same id, with one whose parent list names another
    // directory.
    orv_sim_fm_object_t o;
    o.obj_id = named_id(100);
    o.fs_obj = true;
    o.parents = {named_id(DIR + 1)};
    dst->add_object(o);
    EXPECT_EQ(ORV_FS_CLIENT_E_RPC_RETRIES, lookup("name0"));
    EXPECT_EQ(pa->common.orvnodes[0], nullptr) << "no child left";
    // The first attempt plus the permitted restarts, each of them one request to the manager.
    EXPECT_EQ(served("lookup"), ORV_FS_CLIENT_FMLOOKUP_MAX_RESTARTS + 1u);
    EXPECT_EQ(orv_fs_client_opstats.metadata_op_retry__dir_lookup__target_mismatch,
              ORV_FS_CLIENT_FMLOOKUP_MAX_RESTARTS + 1u);
    EXPECT_EQ(orv_fs_client_opstats.metadata_op_retry__dir_lookup__retry_exceeded, 1u);
    /* Once the list names it, the same lookup installs the child. */
    o.parents.push_back(node->obj_id);
    // Adding the object again under its id replaces the manager's copy, this time with both
    // parents listed.
    dst->add_object(o);
    ASSERT_EQ(ORV_OK, lookup("name0"));
    EXPECT_EQ(child()->obj_id.obj_id, named_id(100).obj_id);
}

TEST_F(DirFm, AMissingNameIsNoSuchFileAndLeavesNoChild)
{
    add_files(2);
    // A missing name is a final answer. It is neither retried nor reported as another kind of
    // failure.
    EXPECT_EQ(ORV_FS_CLIENT_E_NOENT, lookup("absent"));
    EXPECT_EQ(pa->common.orvnodes[0], nullptr);
    EXPECT_EQ(orv_fs_client_opstats.metadata_op_retry__dir_lookup, 0u);
}

/* A lookup whose piggybacked capability answers "wrong manager", naming
 * mgr, the manager that serves it now: the capability is asked alone. */
orv_sim_fm_answer_t capability_moved(orv_uint64_t mgr)
{
    orv_sim_fm_answer_t moved;
    // The manager is captured by value, since this procedure runs after the function has returned.
    moved.fill = [mgr](const orv_rpc_gen_op_t *op, void *const *, void *const *outs) {
        // The script touches the lookup alone, so a capability request sent by itself gets its
        // normal answer.
        if (strstr(op->call_name, "lookup") == nullptr)
            return;
        // The piggybacked capability's result is the last output of the lookup call; the results
        // before it stay good.
        auto *r = static_cast<orv_fm_obj_get_r_capability_rpc_res_v1_t *>(outs[op->nouts - 1]);
        r->status = ORV_FM_E_WRONG_MGR;
        r->mgr_id = mgr;
    };
    return moved;
}

TEST_F(DirFm, ACapabilityAnsweredWrongManagerIsSentAloneAndTheLookupSucceeds)
{
    add_files(2);
    // Names the first manager itself as the right one, so the separate request comes back to fm1,
    // where served() can count it.
    fm1.script({capability_moved(FM1)});
    const auto changed = orv_fs_client_opstats.metadata_op_fm_changed__fm_get_r_cap;
    ASSERT_EQ(ORV_OK, lookup("name0"));
    EXPECT_EQ(served("lookup"), 1u);
    EXPECT_EQ(served("obj_get_r_capability"), 1u);
    // The wrong-manager answer is counted as a change of manager although the id named is the
    // same.
    EXPECT_EQ(orv_fs_client_opstats.metadata_op_fm_changed__fm_get_r_cap, changed + 1);
    EXPECT_EQ(orv_fs_client_opstats.rpc__get_r_cap, 1u);
    // The separate request must leave the child with a callback, just as a piggybacked one would.
    EXPECT_NE(child()->callback.cb_id, 0u);
}

TEST_F(DirFm, AChildBrokenWhileTheLookupRanIsInstalledWithItsBreakProcessed)
{
    add_files(1);
    orv_sim_fm_answer_t break_first;
    // The break below has to give the manager's realm name, which is read here from the
    // directory's binding.
    const orv_uint8_t *realm = node->fm->realm_name;
    break_first.fill = [realm](const orv_rpc_gen_op_t *op, void *const *ins, void *const *) {
        if (strstr(op->call_name, "lookup") == nullptr)
            return;
        /* The manager breaks the new callback before the reply leaves. */
        auto *a = static_cast<orv_fm_obj_get_r_capability_rpc_args_v6_t *>(ins[op->nins - 1]);
        // Breaks the callback by its handle, because the client has not seen the reply and no
        // orvnode is registered under it yet. The request's last input carries that handle.
        EXPECT_EQ(ORV_OK, orv_fs_client_callback_fm_table_invalidate_handle(FM1, realm, &a->cb_client_handle, 0));
    };
    fm1.script({break_first});
    // The early break does not fail the lookup. The child is installed, and the break recorded
    // under the handle is applied to it when it is registered.
    ASSERT_EQ(ORV_OK, lookup("name0"));
    ASSERT_NE(child(), nullptr);
    EXPECT_EQ(child()->obj_id.obj_id, named_id(100).obj_id);
    EXPECT_EQ(child()->callback.cb_id, 0u) << "the break took the callback";
    EXPECT_EQ(orv_fs_client_opstats.callback__register__break_on_handle_to_none, 1u);
    // The break must not send the lookup round again either.
    EXPECT_EQ(orv_fs_client_opstats.metadata_op_retry__dir_lookup__broken_cb, 0u);
}

TEST_F(DirFm, AnEntryBeforeTheStataheadPositionStartsNoStatahead)
{
    add_files(3);
    // Statahead has to be switched on for the mount, or the test would pass without reaching the
    // position check.
    mount.mp.statahead_level = 2;
    orv_spinlock_lock(&node->spinlock);
    // As if an earlier statahead had already read past 8192. The entry of "name2", in a directory
    // of three names, lies before that.
    node->u.dir.search_position = 8192;
    orv_spinlock_unlock(&node->spinlock);
    ASSERT_EQ(ORV_OK, lookup("name2", ORV_FS_CLIENT_FMLOOKUP_FLAG_LOOKUP_NODE | ORV_FS_CLIENT_FMLOOKUP_FLAG_LARGE_DIR));
    // Counted as skipped: neither of the two ways of starting a statahead is taken.
    EXPECT_EQ(orv_fs_client_opstats.op__dir_fmlookup_statahead_skip, 1u);
    EXPECT_EQ(orv_fs_client_opstats.op__dir_fmlookup_statahead_dirents_start, 0u);
    EXPECT_EQ(orv_fs_client_opstats.op__dir_fmlookup_statahead_dirents_in_page, 0u);
    // A skipped statahead must not move the position back to the looked-up entry.
    EXPECT_EQ(node->u.dir.search_position, 8192u);
}

TEST_F(DirFm, AnAsynchronousLookupReportsOnceAfterARetry)
{
    add_files(2);
    fm1.script({status_answer(14098)});
    Done done;
    const orv_completion_t cb = orv_completion_status(Done::proc, &done, nullptr);
    // The frame and the name record are in use until the callback arrives, so nothing here may
    // change them before done.wait().
    EXPECT_EQ(ORV_E_IN_PROGRESS, lookup("name1", ORV_FS_CLIENT_FMLOOKUP_FLAG_LOOKUP_NODE, &cb));
    ASSERT_TRUE(done.wait());
    EXPECT_EQ(done.status.load(), ORV_OK);
    EXPECT_EQ(done.calls.load(), 1);
    // The retry happens inside the engine, and the caller sees a single callback with the final
    // status.
    EXPECT_EQ(orv_fs_client_opstats.metadata_op_retry__dir_lookup, 1u);
    ASSERT_NE(child(), nullptr);
    EXPECT_EQ(child()->obj_id.obj_id, named_id(101).obj_id);
}

/* ---- directory and file deletes ---- */

TEST_F(DirFm, RmdirTurnsTheCachedEntryIntoFreeSpace)
{
    add_files(1);
    orv_fs_client_cache_orvnode_t *sub = add_subdir("sub", 300);
    // An entry behind "sub" keeps it from being the last one. Removing the last entry would
    // shorten the object, and then the page could not be edited in place.
    ASSERT_EQ(0, st1.dir_add(DIR, "after", named_id(301), ORV_FS_DIR_ENT_FILE));
    cache_dir();
    // Taken beforehand, so that the edit can be told from dropping the page and reading it again.
    const size_t pages = cache.pages.size();
    ASSERT_EQ(ORV_OK, rmdir("sub", sub));
    EXPECT_TRUE(cache_matches()) << "the page holds what the manager's directory object holds";
    EXPECT_EQ(cache.pages.size(), pages) << "the page is kept";
    EXPECT_EQ(orv_fs_client_opstats.delete__parent_dir_update, 1u);
    EXPECT_EQ(orv_fs_client_opstats_exported.op__dir_delete, 1u);
    // The rmdir helper leaves the caller's reference alone, so it is dropped here.
    orv_fs_client_cache_orvnode_shared_release(sub);
}

TEST_F(DirFm, ARemovalRefusedAsNotEmptyLeavesTheCachesAlone)
{
    orv_fs_client_cache_orvnode_t *sub = add_subdir("sub", 300);
    // Puts a name inside the subdirectory, object 300, so the manager refuses to remove it.
    ASSERT_EQ(0, st1.dir_add(300, "inner", named_id(302), ORV_FS_DIR_ENT_FILE));
    cache_dir();
    // A copy of the cached bytes. A refused removal changes nothing at the manager, so the client
    // must not edit or drop anything either.
    const std::vector<uint8_t> before(cache.at(0), cache.at(0) + dir_len);
    EXPECT_EQ(orv_fs_client_internal_convert_status(14016), rmdir("sub", sub));
    EXPECT_EQ(std::vector<uint8_t>(cache.at(0), cache.at(0) + dir_len), before);
    EXPECT_EQ(cache.drops, 0);
    EXPECT_EQ(orv_fs_client_opstats.delete__parent_dir_invalidate_all, 0u);
    orv_fs_client_cache_orvnode_shared_release(sub);
}

TEST_F(DirFm, ARemovalWithoutAnEntryOffsetDropsThePagesAndAttributes)
{
    orv_fs_client_cache_orvnode_t *sub = add_subdir("sub", 300);
    cache_dir();
    orv_sim_fm_answer_t no_offset;
    // Without an offset the client cannot tell which cached entry to free. The removal still
    // succeeds, but the cached pages and attributes must go.
    no_offset.fill = [](const orv_rpc_gen_op_t *op, void *const *, void *const *outs) {
        if (strstr(op->call_name, "dir_delete") != nullptr)
            static_cast<orv_fm_dir_delete_rpc_res_v3_t *>(outs[0])->dir_ent_offset = 0;
    };
    fm1.script({no_offset});
    ASSERT_EQ(ORV_OK, rmdir("sub", sub));
    // Pages left in place would still list the removed name.
    EXPECT_TRUE(cache.pages.empty());
    EXPECT_EQ(orv_fs_client_opstats.delete__parent_dir_invalidate_all, 1u);
    orv_fs_client_cache_orvnode_shared_release(sub);
}

TEST_F(DirFm, UnlinkingOneOfTwoLinksKeepsTheObjectAndTheLastDeletesItsState)
{
    add_files(1);
    orv_sim_fm_object_t o;
    // Copies the object out. The change takes effect when it is added again below.
    ASSERT_TRUE(st1.object(named_id(100).obj_id, &o));
    o.link_count = 2;
    st1.add_object(o);
    ASSERT_EQ(0, st1.dir_add(DIR, "second", o.obj_id, ORV_FS_DIR_ENT_FILE));
    // Stands behind "second", so neither of the two unlinks removes the directory's last entry and
    // both can be edited in the page.
    ASSERT_EQ(0, st1.dir_add(DIR, "tail", named_id(301), ORV_FS_DIR_ENT_FILE));
    // The names were added directly to the manager, so the length is read again before the lookup
    // uses it.
    dir_len = st1.dir_bytes(DIR).size();
    orv_fs_client_cache_orvnode_t *f = looked_up("name0");
    ASSERT_NE(f, nullptr);
    ASSERT_NE(f->callback.cb_id, 0u);
    cache_dir();
    ASSERT_EQ(ORV_OK, unlink("name0", f));
    // The client lowers the link count from the delete's result, from 2 to 1.
    EXPECT_EQ(f->attr.link_count, 1u);
    EXPECT_NE(f->callback.cb_id, 0u) << "the object lives on under its other name";
    EXPECT_TRUE(cache_matches());
    ASSERT_EQ(ORV_OK, unlink("second", f));
    // With no name left the object itself is deleted, so a callback kept for it would stand for
    // nothing.
    EXPECT_EQ(f->callback.cb_id, 0u) << "the last name took the coherent state";
    EXPECT_FALSE(st1.object(o.obj_id.obj_id, nullptr));
    EXPECT_TRUE(cache_matches());
    // Both unlinks edited the cached page, and neither had to drop it.
    EXPECT_EQ(orv_fs_client_opstats.delete__parent_dir_update, 2u);
}

TEST_F(DirFm, AFailureWritingDirtyDataSendsNoDelete)
{
    add_files(1);
    orv_fs_client_cache_orvnode_t *f = looked_up("name0");
    orv_fs_client_llapi_io_page_ops_t ops{};
    // Fails the write-back of cached data that the delete makes first.
    ops.sync_cached_data = [](orv_fs_client_cache_orvnode_t *, orv_uint64_t, orv_uint64_t) -> orv_status_t {
        return ORV_E_NOMEM;
    };
    orv_fs_client_llapi_io_pages_set_ops(&ops);
    // Counts all requests, so a delete sent under any procedure number would show.
    const size_t before = fm1.requests().size();
    EXPECT_EQ(orv_fs_client_internal_convert_status(ORV_E_NOMEM), unlink("name0", f));
    EXPECT_EQ(fm1.requests().size(), before);
    // The file must survive: its data could not be written, and the caller is told of the failure.
    EXPECT_TRUE(st1.object(named_id(100).obj_id, nullptr));
}

/* ---- creates ---- */

TEST_F(DirFm, CreatesInstallTheNewObjectAndEditTheCachedPageAsTheManagerDid)
{
    /* Two names removed leave two free entries the new names fit. */
    add_files(4);
    ASSERT_EQ(0, st1.dir_remove(DIR, "name1"));
    ASSERT_EQ(0, st1.dir_remove(DIR, "name2"));
    cache_dir();
    orv_fs_client_cache_orvnode_t *f = nullptr, *d = nullptr;
    // The page is compared after each create, so a wrong edit is caught before the next one builds
    // on it.
    ASSERT_EQ(ORV_OK, create(ORV_FS_CLIENT_CREATE_FILE, "new", nullptr, &f));
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->type, ORV_FS_CLIENT_ORVNODE_TYPE_FILE);
    EXPECT_NE(f->callback.cb_id, 0u);
    EXPECT_TRUE(cache_matches());
    ASSERT_EQ(ORV_OK, create(ORV_FS_CLIENT_CREATE_DIR, "newdir", nullptr, &d));
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->type, ORV_FS_CLIENT_ORVNODE_TYPE_DIR);
    EXPECT_EQ(d->u.dir.header_len, 0u) << "a new directory's header is read when first parsed";
    EXPECT_TRUE(cache_matches());
    // Both creates edited the cached page. An append would have dropped it, which is why the test
    // frees two entries first.
    EXPECT_EQ(orv_fs_client_opstats.create__parent_dir_update, 2u);
    EXPECT_EQ(orv_fs_client_opstats_exported.op__file_create, 1u);
    EXPECT_EQ(orv_fs_client_opstats_exported.op__dir_create, 1u);
}

TEST_F(DirFm, AReplyNamingACachedObjectIsFileExists)
{
    // Caches an object under number 400, the one the altered reply below will claim to have
    // created.
    orv_fs_client_cache_orvnode_t *known = make_node(400, ORV_FS_CLIENT_ORVNODE_TYPE_FILE);
    held.push_back(known);
    orv_sim_fm_answer_t same;
    same.fill = [](const orv_rpc_gen_op_t *op, void *const *, void *const *outs) {
        // The manager makes a new file as usual; only the id in its reply is changed.
        if (strstr(op->call_name, "file_create") != nullptr)
            static_cast<orv_fm_file_create_rpc_res_v2_t *>(outs[0])->obj_id = named_id(400);
    };
    fm1.script({same});
    // A freshly created object cannot already be cached, so the engine refuses to install it over
    // the known one.
    EXPECT_EQ(ORV_FS_CLIENT_E_EXISTS, create(ORV_FS_CLIENT_CREATE_FILE, "dup"));
}

TEST_F(DirFm, ShortAsciiLinkTargetsAreStashedUpTo87Characters)
{
    // One target at the limit and one just past it. The 87 characters fit the orvnode's stash; the
    // 88 do not and are left out of it altogether, not cut short.
    const std::string t87(87, 't'), t88(88, 'u');
    orv_fs_client_cache_orvnode_t *a = nullptr, *b = nullptr;
    ASSERT_EQ(ORV_OK, create(ORV_FS_CLIENT_CREATE_SYMLINK, "l87", &t87, &a));
    ASSERT_EQ(ORV_OK, create(ORV_FS_CLIENT_CREATE_SYMLINK, "l88", &t88, &b));
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(a->symlink.stash_len, 87u);
    EXPECT_EQ(std::string(a->symlink.stash, 87), t87);
    EXPECT_EQ(b->symlink.stash_len, 0u);
    EXPECT_EQ(orv_fs_client_opstats.symlink_create__orvnode_stash, 1u);
    // A link target of 4096 characters is refused as too long.
    const std::string too_long(4096, 'v');
    EXPECT_EQ(ORV_FS_CLIENT_E_PATHNAME_TOO_LONG, create(ORV_FS_CLIENT_CREATE_SYMLINK, "long", &too_long));
}

TEST_F(DirFm, ARefusedVersionRangeIsTriedOnceLowerThenTheFileSystemIsReadOnly)
{
    fm1.script({status_answer(15026)});
    ASSERT_EQ(ORV_OK, create(ORV_FS_CLIENT_CREATE_FILE, "once"));
    std::vector<orv_sim_fm_request_t> reqs = fm1.requests();
    // Guards the index size() - 2 below, which would wrap round with fewer than two requests.
    ASSERT_GE(reqs.size(), 2u);
    /* Versions 7 (procedure 72), then 5 (49): orv_fm_ops.rpc. */
    EXPECT_EQ(reqs[reqs.size() - 2].fn, 72u) << "the top of the normal range first";
    EXPECT_EQ(reqs.back().fn, 49u) << "then the top of the lower range";
    // Both the normal and the lower range are refused. There is no third attempt, and the caller
    // sees a read-only file system.
    fm1.script({status_answer(15026), status_answer(15026)});
    EXPECT_EQ(ORV_FS_CLIENT_E_READ_ONLY_FS, create(ORV_FS_CLIENT_CREATE_FILE, "twice"));
    EXPECT_EQ(orv_fs_client_opstats.op__file_create__downgrade_failure, 1u);
}

TEST_F(DirFm, AnUnknownPermissionIsRetriedOnceWithoutTheExtendedBits)
{
    orv_fs_ace_t e{};
    // Has bits 0 to 9 and 12 to 21 set. The retry clears the upper group and leaves 0x3ff.
    e.permissions = 0x3ff3ff;
    aces = {e};
    fm1.script({status_answer(14046)});
    const size_t before = fm1.requests().size();
    ASSERT_EQ(ORV_OK, create(ORV_FS_CLIENT_CREATE_FILE, "acl"));
    // The engine strips the bits in the caller's own array, so the change stays visible after the
    // call.
    EXPECT_EQ(aces[0].permissions, 0x3ffu);
    EXPECT_EQ(fm1.requests().size(), before + 2);
    /* Nothing left to take away: the refusal stands. */
    fm1.script({status_answer(14046)});
    // The array still holds 0x3ff from the first create. No extended bits remain to be cleared, so
    // sending the request again would change nothing and the status is returned.
    EXPECT_EQ(orv_fs_client_internal_convert_status(14046), create(ORV_FS_CLIENT_CREATE_FILE, "acl2"));
}

/* A directory that holds a callback (as a cached one mostly does) has no
 * handle of its own to give: a create's second attempt and a lookup's own
 * capability call renew the handle the parent's bucket gave them. */
TEST_F(DirFm, RetriesUnderADirectoryHoldingACallbackRenewTheBucketsHandle)
{
    add_files(2);
    const orv_uint64_t saved = node->callback.cb_id;
    // Any non-zero id makes the directory look as if it held a callback. The real one is saved
    // above and put back at the end.
    node->callback.cb_id = 77;
    orv_fs_ace_t e{};
    e.permissions = 0x3ff3ff;
    aces = {e};
    fm1.script({status_answer(14046)});
    // The checks up to the restore are of the continuing kind, so that a failure cannot leave the
    // made-up id in place for the teardown.
    EXPECT_EQ(ORV_OK, create(ORV_FS_CLIENT_CREATE_FILE, "again")) << "the create's second attempt";
    aces.clear();
    // The second case: the lookup's piggybacked capability is refused, and the separate request
    // must find a usable handle too.
    fm1.script({capability_moved(FM1)});
    EXPECT_EQ(ORV_OK, lookup("name0")) << "the capability asked alone";
    EXPECT_EQ(served("obj_get_r_capability"), 1u);
    EXPECT_EQ(node->callback.cb_id, 77u) << "the directory's callback stays";
    node->callback.cb_id = saved;
}

/* ---- rename and link ---- */

int names_removed = 0;

TEST_F(DirFm, ARenameWithinOneDirectoryDropsItsPagesOnce)
{
    add_files(2);
    orv_fs_client_cache_orvnode_t *f = looked_up("name0");
    cache_dir();
    ASSERT_EQ(ORV_OK, rename(f, node, "name0", node, "renamed"));
    // Source and destination are the same directory, and its attributes must be invalidated once,
    // not once for each role.
    EXPECT_EQ(orv_fs_client_opstats.attrib__invalidate__rename, 1u);
    EXPECT_TRUE(cache.pages.empty());
    EXPECT_EQ(add_and_list(), (std::vector<std::string>{"name1", "renamed"}));
}

/* The manager made the change and its reply was lost with the connection:
 * the engine sends the same request again (its sequence number kept), which
 * the manager's reply cache answers as the first time; a new request
 * would have found the old name gone (ENOENT for a rename that was made). */
TEST_F(DirFm, ARenameWhoseReplyWasLostIsSentAgainAsTheSameRequest)
{
    add_files(2);
    orv_fs_client_cache_orvnode_t *f = looked_up("name0");
    orv_sim_fm_answer_t lost;
    // The manager carries out the rename, but its reply never reaches the client.
    lost.lose_reply = true;
    fm1.script({lost});
    const size_t before = fm1.requests().size();
    /* The call layer gives up at the lost connection: the engine retries. */
    const orv_uint32_t limit = orv_gen_cli_tunable_get(&orv_fm_gen_cli.delay_retry_limit);
    const orv_uint32_t tries = orv_gen_cli_tunable_get(&orv_fm_gen_cli.try_limit);
    // With no delayed retries and a single try, the call layer hands the lost connection to the
    // engine, whose own retry is what this test is about.
    orv_gen_cli_tunable_set(&orv_fm_gen_cli.delay_retry_limit, 0);
    orv_gen_cli_tunable_set(&orv_fm_gen_cli.try_limit, 1);
    const orv_status_t rc = rename(f, node, "name0", node, "renamed");
    orv_gen_cli_tunable_set(&orv_fm_gen_cli.delay_retry_limit, limit);
    orv_gen_cli_tunable_set(&orv_fm_gen_cli.try_limit, tries);
    ASSERT_EQ(ORV_OK, rc);
    // The request is recorded once although it was sent twice, so the rename was carried out a
    // single time.
    EXPECT_EQ(fm1.requests().size(), before + 1) << "served once: the reply cache answered it again";
    EXPECT_EQ(orv_fs_client_opstats.metadata_op_retry__file_rename, 1u);
    EXPECT_EQ(add_and_list(), (std::vector<std::string>{"name1", "renamed"}));
}

/* An answer is not kept across the retry: a status the manager answered
 * (here "try again") makes the next send a new request. */
TEST_F(DirFm, ARenameAnsweredTryAgainIsSentAgainAsANewRequest)
{
    add_files(2);
    orv_fs_client_cache_orvnode_t *f = looked_up("name0");
    fm1.script({status_answer(14098)});
    const size_t before = fm1.requests().size();
    ASSERT_EQ(ORV_OK, rename(f, node, "name0", node, "renamed"));
    const std::vector<orv_sim_fm_request_t> reqs = fm1.requests();
    // Two requests, because the first got an answer and was finished with it.
    ASSERT_EQ(reqs.size(), before + 2);
    // A new sequence number shows a new request. With the old one, the reply cache would repeat
    // the "try again" answer.
    EXPECT_NE(reqs[before].seq, reqs[before + 1].seq);
    EXPECT_EQ(orv_fs_client_opstats.metadata_op_retry__file_rename, 1u);
    EXPECT_EQ(add_and_list(), (std::vector<std::string>{"name1", "renamed"}));
}

/* A request the network may have delivered (its connection lost, its
 * tries spent, here or in binding again to the manager after it went out)
 * is sent again as itself, so the manager's reply cache answers a create
 * it already made; after an answer the next send is a new request. */
TEST_F(DirFm, ARequestWhoseTriesEndedAfterItWentOutKeepsItsRetryToken)
{
    // Each status is paired with whether the retry token must survive it. The first three leave
    // open whether the manager acted on the request; the last one is an answer.
    const std::pair<orv_status_t, bool> rows[] = {
        {ORV_FM_CLIENT_E_NETWORK, true},
        {ORV_FM_CLIENT_E_MAX_RETRY, true},
        {ORV_RM_CLIENT_E_MAX_RETRY, true},
        {14098, false}, /* try again: an answer */
    };
    for (const auto &r : rows) {
        orv_fs_client_llapi_fm_ns_call_t call{};
        // Arbitrary non-zero numbers, so that a kept token can be told from a cleared one.
        call.token = orv_rpc_retry_token_t{849, 35706};
        orv_fs_client_llapi_fm_ns_res_head_t head{};
        head.zero = 1;
        head.status = r.first;
        orv_status_t status = 0;
        bool report = false;
        (void)orv_fs_client_llapi_fm_ns_check(pa, &call, ORV_FS_CLIENT_FM_NS_CREATE, node, ORV_OK, &head, true, 0,
                                              &status, &report);
        EXPECT_EQ(call.token.seqno, r.second ? 849u : 0u) << r.first;
        EXPECT_EQ(call.token.conn_uniq, r.second ? 35706u : 0u) << r.first;
    }
}

/* A rename goes through the moved object's manager: when that manager
 * names another, it is the object's binding that changes, and the rename
 * is made there (the directory's binding would have sent it to the old
 * manager again until the restarts ran out). */
TEST_F(DirFm, ARenameOfAnObjectAnotherManagerTookIsMadeThere)
{
    add_files(2);
    // The lookup binds the file to the first manager before the move, so the rename starts out
    // there.
    orv_fs_client_cache_orvnode_t *f = looked_up("name0");
    st2.add_dir(dir_obj);
    // Pointed at the second manager for one call, so that add_files gives it the same names and
    // objects.
    dst = &st2;
    add_files(2);
    dst = &st1;
    // Both the file and its directory have moved. The rename follows the file's binding, the later
    // listing the directory's.
    st1.moved(named_id(100).obj_id, FM2);
    st1.moved(DIR, FM2);
    const size_t at_fm1 = served("rename");
    ASSERT_EQ(ORV_OK, rename(f, node, "name0", node, "renamed")) << "the old manager asked again and again";
    // Sending the rename to the old manager a second time would show here as a larger count.
    EXPECT_EQ(served("rename"), at_fm1 + 1) << "one answer naming the new manager";
    ASSERT_NE(f->fm, nullptr);
    // The moved object's binding has changed, so its next request goes to the new manager
    // directly.
    EXPECT_EQ(f->fm->mgr_id, FM2);
    EXPECT_EQ(orv_fs_client_opstats.metadata_op_retry__file_rename, 0u);
    dst = &st2;
    EXPECT_EQ(add_and_list(), (std::vector<std::string>{"name1", "renamed"}));
}

TEST_F(DirFm, AMovedDirectoryRecordsItsNewParent)
{
    // The subdirectories "a" and "b" are in the main directory, and "c" is inside "a", object 300.
    // The rename moves it across to "b".
    orv_fs_client_cache_orvnode_t *a = add_subdir("a", 300), *b = add_subdir("b", 301);
    held.push_back(a);
    held.push_back(b);
    orv_sim_fm_object_t c;
    c.obj_id = named_id(302);
    c.parents = {a->obj_id};
    st1.add_dir(c);
    // Added straight to the manager: add_subdir can add names to the main directory alone.
    ASSERT_EQ(0, st1.dir_add(300, "c", c.obj_id, ORV_FS_DIR_ENT_DIR));
    orv_fs_client_cache_orvnode_t *cn = make_node(302, ORV_FS_CLIENT_ORVNODE_TYPE_DIR);
    held.push_back(cn);
    ASSERT_EQ(ORV_OK, rename(cn, a, "c", b, "c"));
    // A directory has one parent, recorded in its attributes. Left at "a", it would lead a walk
    // upwards to the wrong directory.
    EXPECT_EQ(cn->attr.parent_obj_id.obj_id, b->obj_id.obj_id);
    // Two here against one for a rename inside a single directory.
    EXPECT_EQ(orv_fs_client_opstats.attrib__invalidate__rename, 2u) << "both directories";
}

TEST_F(DirFm, ReplacingALastLinkDeletesTheTargetsStateAndNames)
{
    add_files(2);
    // The target must be cached with a callback, so that there is state for the rename to take
    // away.
    orv_fs_client_cache_orvnode_t *f = looked_up("name0"), *t = looked_up("name1");
    ASSERT_NE(t->callback.cb_id, 0u);
    orv_fs_client_fm_namespace_ops_t ops{};
    names_removed = 0;
    // The lambda captures nothing, so it counts in the namespace-scope variable, which is set to 0
    // just above.
    ops.name_remove = [](orv_fs_client_cache_orvnode_t *) { names_removed++; };
    // The other two procedures merely succeed, so the rename gets through its clean-up of the
    // replaced object.
    ops.data_invalidate = [](orv_fs_client_cache_orvnode_t *) -> orv_status_t { return ORV_OK; };
    ops.deprecate_caps = [](orv_fs_client_cache_orvnode_t *, orv_uint32_t) -> orv_status_t { return ORV_OK; };
    orv_fs_client_fm_set_namespace_ops(&ops);
    ASSERT_EQ(ORV_OK, rename(f, node, "name0", node, "name1", t));
    // Taken out before the checks, because ops is a local and a failed check must not leave it
    // installed.
    orv_fs_client_fm_set_namespace_ops(nullptr);
    EXPECT_EQ(t->callback.cb_id, 0u);
    EXPECT_EQ(names_removed, 1);
    // The name was the target's last link, so the manager has deleted the object as well.
    EXPECT_FALSE(st1.object(named_id(101).obj_id, nullptr));
}

TEST_F(DirFm, ALinkIntoACachedPageInsertsAFileEntry)
{
    add_files(3);
    // Leaves a free entry behind "name0" for the link to use; an append would drop the page.
    ASSERT_EQ(0, st1.dir_remove(DIR, "name1"));
    orv_fs_client_cache_orvnode_t *f = looked_up("name0");
    cache_dir();
    // Compared as a difference, whatever count the lookup installed.
    const orv_uint64_t links = f->attr.link_count;
    ASSERT_EQ(ORV_OK, link(f, "lnk"));
    EXPECT_TRUE(cache_matches());
    orv_fs_dir_ent_v1_t e{};
    // Byte 112 is where the second entry starts, the one freed by removing "name1". It must now
    // describe the linked file.
    orv_fs_dir_ent_v1_t_unmarshall(cache.at(112), &e);
    EXPECT_EQ(e.type, (orv_uint32_t)ORV_FS_DIR_ENT_FILE);
    EXPECT_EQ(e.obj_id.obj_id, f->obj_id.obj_id);
    EXPECT_EQ(f->attr.link_count, links + 1);
    EXPECT_EQ(orv_fs_client_opstats.link_create__parent_dir_update, 1u);
}

TEST_F(DirFm, ALinkWhoseNameExistsFailsAndDropsTheDirectorysState)
{
    add_files(2);
    orv_fs_client_cache_orvnode_t *f = looked_up("name0");
    cache_dir();
    // The name exists, which the client did not expect when it sent the link. Its view of the
    // directory may be out of date, so all of that state is dropped.
    EXPECT_EQ(orv_fs_client_internal_convert_status(14021), link(f, "name1"));
    EXPECT_EQ(orv_fs_client_opstats.create__parent_dir_invalidate_all, 1u);
    /* The dirty data goes first: a failure there sends nothing. */
    orv_fs_client_llapi_io_page_ops_t ops{};
    // As for a delete, cached data is written back before the link is sent, and a failure there
    // ends the operation.
    ops.sync_cached_data = [](orv_fs_client_cache_orvnode_t *, orv_uint64_t, orv_uint64_t) -> orv_status_t {
        return ORV_E_NOMEM;
    };
    orv_fs_client_llapi_io_pages_set_ops(&ops);
    const size_t before = fm1.requests().size();
    EXPECT_EQ(orv_fs_client_internal_convert_status(ORV_E_NOMEM), link(f, "other"));
    EXPECT_EQ(fm1.requests().size(), before);
}

/* ---- silly rename ---- */

TEST(SillyRenameName, IsTheAddressInHexAndTheClockWithNineDigitsOfNanoseconds)
{
    orv_net_addr_t v4{};
    v4.type = ORV_NET_ADDR_TYPE_IPV4;
    // The bytes in memory order. Read as a little-endian integer they are 0x0100007f, which prints
    // in hex without a leading zero as 100007f.
    const orv_uint8_t lo[4] = {127, 0, 0, 1};
    memcpy(&v4.u.ipv4.addr, lo, 4);
    struct row {
        orv_timespec_sec_t sec;
        orv_uint32_t nsec;
        const char *want;
    };
    // Seconds come first, then nanoseconds padded to nine digits: 5 s and 7 ns give "5" and
    // "000000007", hence 5000000007.
    const row rows[] = {
        {5, 7, ".orvfs.100007f.5000000007"},
        {12, 345000000, ".orvfs.100007f.12345000000"},
        {1, 999999999, ".orvfs.100007f.1999999999"},
    };
    char out[ORV_FS_CLIENT_SILLY_NAME_MAX];
    for (const row &r : rows) {
        orv_timespec_t t{};
        t.ts_sec = r.sec;
        t.ts_nsec = r.nsec;
        ASSERT_EQ(ORV_OK, orv_fs_client_llapi_file_silly_rename_name(&v4, &t, out));
        EXPECT_STREQ(out, r.want);
    }
    /* 1 s + 23 ns and 12 s + 3 ns would both be "123" without the zeros. */
    orv_timespec_t a{}, b{};
    a.ts_sec = 1;
    a.ts_nsec = 23;
    b.ts_sec = 12;
    b.ts_nsec = 3;
    char other[ORV_FS_CLIENT_SILLY_NAME_MAX];
    ASSERT_EQ(ORV_OK, orv_fs_client_llapi_file_silly_rename_name(&v4, &a, out));
    ASSERT_EQ(ORV_OK, orv_fs_client_llapi_file_silly_rename_name(&v4, &b, other));
    EXPECT_STRNE(out, other);
    orv_net_addr_t v6{};
    v6.type = ORV_NET_ADDR_TYPE_IPV6;
    // An IPv6 address is refused, but the buffer is still filled: a fixed text takes the place of
    // the address, followed by the clock as usual, here 1 s and 000000023 ns.
    EXPECT_EQ(ORV_E_NOT_SUPPORTED, orv_fs_client_llapi_file_silly_rename_name(&v6, &a, out));
    EXPECT_STREQ(out, ".orvfs.IPV6_NOT_SUPPORTED.1000000023");
}

TEST_F(DirFm, AnOpenFileIsRenamedToItsHiddenNameUntilItsLastClose)
{
    add_files(1);
    orv_fs_client_cache_orvnode_t *f = looked_up("name0");
    // The direct call fills the frame by hand: file, directory and old name. No new name is given,
    // because the operation makes it from the client's callback address and the clock.
    pa->common.orvnodes[2] = f;
    pa->common.orvnodes[3] = node;
    set_name("name0");
    orv_fs_client_llapi_file_rename_of(pa)->old_name = &name_rec;
    ASSERT_EQ(ORV_OK, orv_fs_client_llapi_file_silly_rename(pa, nullptr));
    for (int i = 0; i < 4; i++)
        pa->common.orvnodes[i] = nullptr;
    orv_fs_client_llapi_silly_rename_t *r = f->u.file.silly_rename;
    ASSERT_NE(r, nullptr);
    // The record remembers the directory, so the last close can find where the hidden name is.
    EXPECT_EQ(r->dir, node);
    const std::string hidden(reinterpret_cast<const char *>(r->name->path) + 1, r->name->length - 1);
    // A match at position 0 is a prefix test. The rest of the name comes from the clock and cannot
    // be predicted.
    EXPECT_EQ(hidden.rfind(".orvfs.100007f.", 0), 0u) << hidden;
    // The file is still listed at the manager, under its hidden name, and the old name is gone.
    EXPECT_EQ(add_and_list(), (std::vector<std::string>{hidden}));
    /* The last close removes the hidden name, then forgets it. */
    ASSERT_EQ(ORV_OK, unlink(hidden, f, ORV_FS_CLIENT_FILE_DELETE_SILLY));
    // Called after the hidden name has been deleted at the manager; it drops the client's record
    // and clears the pointer to it.
    orv_fs_client_llapi_file_silly_rename_on_close(f);
    EXPECT_EQ(f->u.file.silly_rename, nullptr);
    EXPECT_TRUE(add_and_list().empty());
    /* A close without a hidden name changes nothing. */
    orv_fs_client_llapi_file_silly_rename_on_close(f);
    // Calling it again is harmless, since there is no record to act on.
    EXPECT_EQ(f->u.file.silly_rename, nullptr);
}

TEST_F(DirFm, AClientCallingBackOnIPv6CannotSillyRename)
{
    add_files(1);
    orv_fs_client_cache_orvnode_t *f = looked_up("name0");
    orv_net_addr_list_t v6{};
    v6.addr.type = ORV_NET_ADDR_TYPE_IPV6;
    const orv_net_addr_list_t *was = mount.mp.cb_addrs;
    // Points the mount at a local address list. It is put back right after the call, before any
    // check, so the teardown never sees the local.
    mount.mp.cb_addrs = &v6;
    pa->common.orvnodes[2] = f;
    pa->common.orvnodes[3] = node;
    set_name("name0");
    orv_fs_client_llapi_file_rename_of(pa)->old_name = &name_rec;
    EXPECT_EQ(ORV_E_NOT_SUPPORTED, orv_fs_client_llapi_file_silly_rename(pa, nullptr));
    mount.mp.cb_addrs = was;
    for (int i = 0; i < 4; i++)
        pa->common.orvnodes[i] = nullptr;
    // A refused rename leaves no record behind, so a later close will not look for a hidden name
    // that does not exist.
    EXPECT_EQ(f->u.file.silly_rename, nullptr);
    EXPECT_EQ(add_and_list(), (std::vector<std::string>{"name0"}));
}

/* ---- symlink read ---- */

/* The link object's data as storage holds it, and the reads of it. */
std::string link_data;
// At namespace scope because the replacement read procedure captures nothing; each SetUp sets it
// back to 0.
int storage_reads = 0;

// Adds a symbolic link whose data comes from link_data through a replaced page read. A test stores
// the data, reads the link and can tell from the counters whether the answer came from the stash,
// the cached page or storage.
class SymlinkRead : public DirFm {
protected:
    orv_fs_client_cache_orvnode_t *link = nullptr;
    // Destination for each read, reused from one to the next.
    char buf[4096];
    bool io_started = false;

    void TearDown() override
    {
        // The I/O module was started after everything in DirFm, so it is shut down first.
        if (io_started)
            orv_fs_client_llapi_io_shutdown();
        DirFm::TearDown();
    }

    void SetUp() override
    {
        DirFm::SetUp();
        // A fatal failure in the base SetUp returns from that function alone, so it has to be
        // tested for here.
        if (HasFatalFailure())
            return;
        ASSERT_EQ(ORV_OK, orv_fs_client_llapi_io_init()); /* the page's I/O list */
        io_started = true;
        link = make_node(500, ORV_FS_CLIENT_ORVNODE_TYPE_SOFTLINK);
        // held takes the reference, and release_steps drops it with the others.
        held.push_back(link);
        cache.install();
        // Tells release_steps to uninstall the cache and keeps cache_dir from installing it a
        // second time.
        cache_installed = true;
        // Copies the procedures that the install above has put in place, so that just the read is
        // replaced and the rest still work on the test's pages.
        orv_fs_client_llapi_dir_page_ops_t ops = orv_fs_client_llapi_dir_page_ops; /* the cache's */
        ops.read = [](orv_fs_client_llapi_io_list_t *, void (*)(void *, void *, orv_sam_read_res_t *, orv_status_t),
                      void *, void *) -> orv_status_t {
            storage_reads++;
            // Fills page 0 and returns at once with success. The data must fit one page; the
            // longest a test stores is 4096 bytes.
            orv_dir_test::page_cache::page &p = orv_dir_test::the_cache->pages[0];
            // The bytes behind the link's data read as zero, whatever an earlier target left in
            // the page.
            memset(p.bytes, 0, sizeof(p.bytes));
            memcpy(p.bytes, link_data.data(), link_data.size());
            return ORV_OK;
        };
        orv_fs_client_llapi_dir_pages_set_ops(&ops);
        storage_reads = 0;
    }
    /* The link's target as stored: tagged and terminated. */
    void store(const std::string &data)
    {
        // The data includes the tag byte in front and the terminating zero. An 87-character target
        // is therefore stored as 89 bytes, and that is the length the attributes give.
        link_data = data;
        // Forces the next read that misses the stash to go to storage for the new data.
        cache.pages.clear();
        /* The manager's attributes give the same length. */
        orv_sim_fm_object_t o;
        o.obj_id = named_id(500);
        o.fs_obj = true;
        o.obj_type = ORV_FS_CLIENT_ORVNODE_TYPE_SOFTLINK;
        o.length = data.size();
        st1.add_object(o);
        orv_mutex_lock(&link->attribs.lock);
        // Marks the attributes as valid, with the length set beside them, so the client and the
        // manager agree about the new data.
        link->attribs.valid_mask = ORV_FS_CLIENT_ATTRIB_VALID_ALL;
        link->attribs.storage_length = link->attribs.cached_length = data.size();
        orv_mutex_unlock(&link->attribs.lock);
    }
    orv_status_t readlink(std::string *out, orv_uint32_t len = sizeof(buf))
    {
        pa->common.orvnodes[0] = link;
        auto *g = orv_fs_client_llapi_readlink_of(pa);
        g->dest = reinterpret_cast<orv_uint8_t *>(buf);
        // How much of the target the caller can take; a longer one is cut to this many bytes.
        g->dest_len = len;
        const orv_status_t rc = orv_fs_client_llapi_symlink_read(pa, nullptr);
        // The link stays in held, so the frame must not keep it for release_child to drop.
        pa->common.orvnodes[0] = nullptr;
        if (out != nullptr)
            *out = std::string(buf, rc == ORV_OK ? g->copied : 0);
        return rc;
    }
};

TEST_F(SymlinkRead, A87CharacterTargetIsReadOnceThenFromTheStash88IsNot)
{
    const std::string t87(87, 'a'), t88(88, 'b');
    std::string got;
    // The terminator is built with an explicit count, because a "\0" literal converts to an empty
    // string.
    store(std::string("\x05") + t87 + std::string(1, '\0'));
    ASSERT_EQ(ORV_OK, readlink(&got));
    EXPECT_EQ(got, t87);
    ASSERT_EQ(ORV_OK, readlink(&got));
    EXPECT_EQ(got, t87);
    // Two reads of the link cost one read of storage.
    EXPECT_EQ(storage_reads, 1);
    EXPECT_EQ(orv_fs_client_opstats.symlink_read__orvnode_hit, 1u);
    // Empties the stash by hand. Otherwise the next read would be answered with the 87-character
    // target, although new data has been stored.
    link->symlink.stash_len = 0;
    store(std::string("\x05") + t88 + std::string(1, '\0'));
    ASSERT_EQ(ORV_OK, readlink(&got));
    ASSERT_EQ(ORV_OK, readlink(&got));
    EXPECT_EQ(got, t88);
    // The target is not stashed in part: one character over the limit leaves the stash empty.
    EXPECT_EQ(link->symlink.stash_len, 0u);
    EXPECT_EQ(orv_fs_client_opstats.symlink_read__orvnode_hit, 1u) << "never from the stash";
    EXPECT_EQ(orv_fs_client_opstats.symlink_read__page_hit, 1u) << "the second read finds the page";
}

TEST_F(SymlinkRead, AShortBufferGetsTheFirstBytes)
{
    std::string got;
    store(std::string("\x01") + "0123456789abcdef" + std::string(1, '\0'));
    // Ten of the sixteen characters fit. The read succeeds with the first ten, and the cut is no
    // error.
    ASSERT_EQ(ORV_OK, readlink(&got, 10));
    EXPECT_EQ(got, "0123456789");
}

TEST_F(SymlinkRead, BadDataAndOverlongLinksFail)
{
    // A tag the reader does not accept makes the data unusable, even with text and a terminator
    // behind it.
    store(std::string("\x03") + "utf32?" + std::string(1, '\0'));
    EXPECT_EQ(ORV_FS_CLIENT_E_IO, readlink(nullptr));
    store(std::string(1, '\x05'));
    EXPECT_EQ(ORV_FS_CLIENT_E_IO, readlink(nullptr)) << "a tag alone";
    // One tag byte, 4094 characters and the terminator make 4096 bytes, which is already refused.
    store(std::string("\x05") + std::string(4094, 'c') + std::string(1, '\0'));
    EXPECT_EQ(ORV_FS_CLIENT_E_PATHNAME_TOO_LONG, readlink(nullptr)) << "4096 bytes";
}

/* The extra state the read borrows for the link's attributes comes back
 * as its last user left it: a refresh flag and an identity output from
 * there must not make the read fetch again and write through them. */
TEST_F(SymlinkRead, ALeftoverRefreshAndOutputInTheBorrowedStateAreNotUsed)
{
    std::string got;
    store(std::string("\x05") + "target" + std::string(1, '\0'));
    orv_identity_t sentinel;
    // A fill pattern that a real identity is unlikely to match, so a write through the leftover
    // pointers shows in the comparison at the end.
    memset(&sentinel, 0xAB, sizeof(sentinel));
    const orv_identity_t before = sentinel;
    // Borrows the extra state as an earlier user would, swaps it in and leaves a refresh request
    // and two output pointers in it.
    ASSERT_EQ(ORV_OK, orv_fs_client_packed_args_deferred_extra_get(ORV_FS_CLIENT_OP__SYMLINK__READ, pa));
    orv_fs_client_packed_args_swap_states(pa);
    orv_fs_client_llapi_getattr_t *left = orv_fs_client_llapi_getattr(pa);
    left->refresh = 1;
    left->owner_out = left->group_out = &sentinel;
    // The states are swapped back before the extra one is returned; otherwise the frame would give
    // away the state it is still using.
    orv_fs_client_packed_args_swap_states(pa);
    orv_fs_client_packed_args_deferred_extra_put(pa);
    // The read borrows an extra state itself and has to set these fields rather than trust what it
    // finds in them.
    ASSERT_EQ(ORV_OK, readlink(&got));
    EXPECT_EQ(got, "target");
    EXPECT_EQ(0, memcmp(&sentinel, &before, sizeof(sentinel))) << "written through a leftover output";
}

/* ---- end to end ---- */

TEST_F(DirFm, ANamespaceSessionKeepsTheCachedPagesEqualToTheManagersDirectory)
{
    // Run without a callback, so the new file is never written to and the namespace steps follow
    // one another directly.
    namespace_session();
}

/* The same session over the whole loopback realm: the directory is a
 * volume's RAID 5 directory on its file manager, found (like the devices)
 * through the realm managers; the file created there has its components
 * made on three storage-device processes and takes a write that reads
 * back from a cold cache before the namespace steps go on. */
class RealmNamespace : public DirFm, protected orv_fs_client_storage_layers {
protected:
    // Holds the managers and devices of the realm. The managers and directory that DirFm declares
    // are not used here.
    orv_sim_realm_fixture whole;
    orv_sim_realm_client client;
    const orv_sim_realm_entry *dir = nullptr;
    // Set once the pathname module is running. The count in modules stays 0, because DirFm::SetUp
    // is not run.
    bool pathnames = false;

    // Replaces DirFm::SetUp altogether: it starts the whole realm and then fills in the members
    // the inherited helpers use, which are dst, dir_id, node and pa.
    void SetUp() override
    {
        orv_sim_realm_fixture_options o;
        o.devices = 3;
        // The fixture passes itself twice, since it is both the client under test and, through its
        // second base, the storage layers.
        orv_fs_client_start_whole_realm(o, whole, client, *this, *this);
        // Failures inside the start function do not return from here by themselves.
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_EQ(ORV_OK, orv_fs_client_llapi_pathname_init()); /* hidden names */
        pathnames = true;
        dir = whole.find("/vol1/raid5.d");
        ASSERT_NE(dir, nullptr);
        // Follows the manager that holds the directory, so the helpers change and read the right
        // state. The qualifier keeps that FM2 apart from this file's own constant.
        dst = dir->mgr == orv_sim_realm_fixture::FM2 ? whole.st2.get() : whole.st1.get();
        dir_id = dir->id.obj_id;
        orv_uint64_t mgr = dir->mgr;
        orv_stor_obj_id_t id = dir->id;
        ASSERT_EQ(ORV_FS_CLIENT_E_ORVNODE_NOT_FOUND,
                  orv_fs_client_cache_orvnode_lookup(&mgr, &id, nullptr, 0, nullptr, &mount.mp, &mount.realm,
                                                     ORV_FS_CLIENT_ORVNODE_TYPE_DIR, &node));
        pa = _orv_fs_client_packed_args_get(ORV_FS_CLIENT_OP__DIR__FMREADDIR, 0);
        ASSERT_NE(pa, nullptr);
        pa->common.orvnodes[0] = node;
    }
    // Takes the place of DirFm::TearDown as well. The steps' references and the pathname module go
    // first, while the realm still runs.
    void TearDown() override
    {
        release_steps();
        if (pathnames)
            orv_fs_client_llapi_pathname_shutdown();
        orv_fs_client_stop_whole_realm(whole, client, *this, *this);
    }
    /* The new file takes the directory's layout on the devices, and what
     * is written to it (past a whole stripe, ending inside a unit) reads
     * back byte for byte. */
    void write_and_read_back(orv_fs_client_cache_orvnode_t *file)
    {
        orv_sim_fm_object_t o;
        ASSERT_TRUE(dst->object(file->obj_id.obj_id, &o));
        // A new file must take on the layout recorded for "/vol1/raid5" without being told to.
        EXPECT_EQ(0, memcmp(&o.layout, &whole.find("/vol1/raid5")->hdr, sizeof(o.layout)));
        // A length of 0 is enough here: the components exist on each device before any data is
        // written.
        for (size_t d = 0; d < o.devices.size(); d++)
            EXPECT_TRUE(whole.device_has(d, file->obj_id, 0)) << "device " << d;
        /* The layout as the file's capability would install it; the
         * create left it a callback, and a direct write needs no more. */
        file->attribs.layout_hdr = o.layout;
        // One component for each device in the manager's object, to go with the layout set above.
        file->attr.comp_count = (orv_uint32_t)o.devices.size();
        orv_test_io_page_cache pages;
        // This makes 53473 bytes: three full runs of 16384 and 4321 bytes more, so the last one is
        // partly filled.
        const size_t bytes = 3 * 16384 + 4321;
        std::vector<unsigned char> want(bytes);
        // The middle term makes each run of 16384 bytes differ. Since 7 * 16384 is a multiple of
        // 256, the runs would be identical without it, and data put back in the wrong unit would
        // go unnoticed. Byte 0 is 3, and byte 16384 is 4.
        for (size_t i = 0; i < bytes; i++)
            want[i] = (unsigned char)(i * 7 + i / 16384 + 3);
        ASSERT_EQ(ORV_OK, write_node_direct(file, want));
        // Empties the page cache, so that the read has to fetch the data from the devices and
        // cannot return what the write left in memory.
        pages.reset();
        EXPECT_EQ(0u, differences(read_node(file, bytes), want));
    }
};

TEST_F(RealmNamespace, ASessionWithAWriteKeepsTheCachedPagesEqualToTheManagersDirectory)
{
    // The callback runs right after the create, while the file still has its first name and before
    // the link and rename steps.
    namespace_session([this](orv_fs_client_cache_orvnode_t *file) { write_and_read_back(file); });
    // The session's own fatal failures return from that function alone; after one of them the
    // directory's final length would mean nothing.
    ASSERT_FALSE(HasFatalFailure());
    /* The manager's directory object is on the devices as it ended. */
    const size_t len = dst->dir_bytes(dir_id).size();
    // Both copies of the directory object must have reached the length the manager reports, so it
    // is not just in the manager's memory.
    for (size_t d : {0, 1})
        EXPECT_TRUE(whole.device_has(d, dir->id, len)) << "mirror " << d;
}

} // namespace orv_fs_client_llapi_dir_fm_test
