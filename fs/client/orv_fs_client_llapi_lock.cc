/* The llapi lock module: its start and stop, the per-file byte-range lock
 * list with the merge of a granted request, the dump, owner lookup and
 * clean-up, the fence check and the walks over the files. */
#include "fs/client/orv_fs_client_llapi_lock.h"

#include <cstddef>
#include <cstring>

#include "common/orv_error.h"
#include "common/orv_layer.h"
#include "common/orv_log.h"
#include "common/orv_shutdown.h"
#include "common/orv_stor_obj_id.h"
#include "debug/orv_debug_data.h"
#include "fs/client/orv_fs_client_exception.h"
#include "fs/client/orv_fs_client_llapi_lock_internal.h"
#include "fs/client/orv_fs_client_packed_args.h"
#include "fs/client/orv_fs_client_stats.h"
#include "fs/client/orv_fs_client_trace.h"
#include "fs/client/orv_fs_client_callback.h"
#include "fs/fm/client/orv_fm_client.h"

// Keeps each file's byte-range locks as a list sorted by start with markers at the tail, and runs
// the module that supplies the lock records. A lock or unlock request reaches
// orv_fs_client_llapi_lock_do_lock_list, which has the merge trim, split, drop or add records and
// gives unused spare records back to the freelist. Scans, dumps and shutdown visit the files
// through one hash walk under the orvnode table lock. Where the module mutex is also needed, it is
// taken before the table lock. Start and stop go through the layer object near the end.
orv_fs_client_llapi_lock_module_t orv_fs_client_llapi_lock_g;
orv_bool_t orv_fs_client_llapi_lock_is_initted;

namespace {
constexpr orv_mem_pool_id_t kLockPool = ORV_MEM_POOL_ID__ORV_MAIN;
// Serves both as an end (the last byte there can be) and as a length meaning "to the end of the
// file", so arithmetic such as end + 1 must test for it first or it wraps to 0.
constexpr orv_uint64_t kToEnd = ~0ull;
auto &g = orv_fs_client_llapi_lock_g;
auto &stats = orv_fs_client_opstats;

// Markers sit behind the ordinary records of a list, so a walk that wants only real locks can stop
// at the first one it meets.
bool is_marker(const orv_fs_client_llapi_lock_rec_t *r) { return (r->mode & ORV_FS_CLIENT_LLAPI_LOCK_MODE_MARKER) != 0; }
} // namespace

orv_fs_client_llapi_lock_req_t *orv_fs_client_llapi_lock_req(orv_fs_client_packed_args_t *pa)
{
    return orv_fs_client_llapi_part<orv_fs_client_llapi_lock_req_t>(pa->state);
}

/* ---- records ----------------------------------------------------------------------- */

orv_fs_client_llapi_lock_rec_t *orv_fs_client_llapi_lock_rec_get(void)
{
    // The record comes back zeroed because the freelist hands out reused memory. The result is
    // null when the freelist has none to give, and the caller must check for that.
    auto *r = static_cast<orv_fs_client_llapi_lock_rec_t *>(orv_freelist_get(g.llapi_lock_lock_freelist));
    if (r != nullptr)
        memset(r, 0, sizeof(*r));
    return r;
}

// Accepts null, so callers can hand back an optional spare without testing it. The record must
// already be off every file's list.
void orv_fs_client_llapi_lock_rec_put(orv_fs_client_llapi_lock_rec_t *rec)
{
    if (rec != nullptr)
        orv_freelist_put(g.llapi_lock_lock_freelist, rec);
}

/* A list record unlinked and freed. */
static void free_listed(orv_fs_client_llapi_lock_rec_t *rec)
{
    // The counter follows the records linked in lists, so it drops here and not in the plain put,
    // which also takes spares that were never linked.
    stats.byte_lock_num_entries--;
    orv_fs_client_llapi_lock_rec_put(rec);
}

/* Links rec among the ordinary records by its start (after those that
 * start at the same byte), ahead of the markers. */
static void place(orv_fs_client_llapi_lock_rec_t **head, orv_fs_client_llapi_lock_rec_t *rec)
{
    // Walking by the address of the link lets the head and the middle of the list be handled
    // alike. With starts 0, 50, 50, 80, a new record at 50 goes in just before 80.
    orv_fs_client_llapi_lock_rec_t **link = head;
    while (*link != nullptr && !is_marker(*link) && (*link)->start <= rec->start)
        link = &(*link)->next;
    rec->next = *link;
    *link = rec;
}

/*
 * The walk of the merge. A record that gains a new start (the tail of a
 * split, a trimmed head, the new lock) is re-placed by its start after the
 * walk, so the list stays in start order also when several owners' ranges
 * interleave. An unlock by the all-zero owner goes on past the records it
 * meets of one owner to those of the others.
 */
orv_uint32_t orv_fs_client_llapi_lock_merge(orv_fs_client_llapi_lock_rec_t **head,
                                            orv_fs_client_llapi_lock_merge_t *m, orv_fs_client_llapi_lock_rec_t *r1,
                                            orv_fs_client_llapi_lock_rec_t *r2, orv_bool_t *r1_used,
                                            orv_bool_t *r2_used)
{
    *r1_used = ORV_FALSE;
    *r2_used = ORV_FALSE;
    // A request already applied is not applied again: a prepass may have changed the list, and the
    // later call then leaves both spare records unused for the caller to free.
    if (m->recorded)
        return 0;
    const bool unlock = (m->flags & ORV_FS_CLIENT_LLAPI_LOCK_F_UNLOCK) != 0;
    const bool any_owner = orv_fs_client_llapi_lock_owner_is_zero(&m->owner);
    const orv_uint64_t S = m->start;
    // Ends are inclusive: start 100 and length 50 give E = 149. A length to the end is kept apart
    // because adding it to S would overflow.
    const orv_uint64_t E = m->length == kToEnd ? kToEnd : S + m->length - 1;

    if (m->prepass) {
        /* Only an unlock that trims from inside or splits needs the lock
         * manager's word before the list changes. */
        for (orv_fs_client_llapi_lock_rec_t *x = *head; x != nullptr && !is_marker(x); x = x->next) {
            // A record that ends before the range, or belongs to somebody else, plays no part. The
            // all-zero owner matches every record.
            if (x->end < S || (!any_owner && !orv_fs_client_llapi_lock_owner_eq(&x->owner, &m->owner)))
                continue;
            if (E < x->start)
                break;
            // Returns before any change, with recorded still 0, so the request can be merged
            // later. Unlocking 40-59 out of 0-99 stops here; an exact match, or a range that
            // merely overlaps one side of a record, goes on to the merge below. That also means a
            // prepass that goes on never has a split to make and needs no second record.
            if (x->start <= S && E <= x->end && !(x->start == S && x->end == E))
                return 2;
        }
    }
    // The new record is filled in up front but linked only if the walk finds it is needed. In a
    // prepass it is the request's own work record.
    if (r1 != nullptr) {
        r1->next = nullptr;
        r1->owner = m->owner;
        r1->mode = m->mode;
        r1->flags = m->flags;
        r1->generation = m->generation;
        r1->start = S;
        r1->end = E;
    }
    orv_uint32_t first_case = 0;
    bool touched = false, linked = false;
    // Holds the records waiting to be placed by their new start. Two slots are enough: a walk for
    // a single owner stops after one entry, and an unlock by the all-zero owner goes on only while
    // a slot is free.
    orv_fs_client_llapi_lock_rec_t *replace[2] = {};
    orv_uint32_t nreplace = 0;
    // Only the first kind of overlap met is reported. A lock of 50-149 over the same owner's 0-99
    // and 100-120 returns 4, although the second record is then handled as case 3.
    auto seen = [&](orv_uint32_t c) {
        if (!touched)
            first_case = c;
        touched = true;
    };

    orv_fs_client_llapi_lock_rec_t **link = head;
    /* A record trimmed at its head leaves to be placed by its new start. */
    auto move_head = [&](orv_fs_client_llapi_lock_rec_t *x) {
        // Callers come here only when x ends beyond E, so E + 1 cannot wrap and the record keeps
        // at least one byte. The link itself is not advanced, so it already points at the
        // successor when the walk continues.
        x->start = E + 1;
        *link = x->next;
        x->next = nullptr;
        replace[nreplace++] = x;
    };
    while (*link != nullptr && !is_marker(*link)) {
        orv_fs_client_llapi_lock_rec_t *x = *link;
        if (x->end < S || (!any_owner && !orv_fs_client_llapi_lock_owner_eq(&x->owner, &m->owner))) {
            link = &x->next;
            continue;
        }
        // The list is in start order, so no later record can overlap once one starts beyond E.
        if (E < x->start)
            break;
        // One owner's records do not overlap each other, so a record covering the whole range ends
        // the search for that owner. Other owners may hold the same bytes, so an unlock for all of
        // them has to keep looking.
        const bool go_on = unlock && any_owner;
        if (x->start == S && x->end == E) {
            stats.byte_lock_overlap_exact++;
            seen(1);
            // A lock on exactly the same range only changes the mode in place. The new record
            // stays unlinked and goes back to the caller.
            if (!unlock) {
                x->mode = m->mode;
                break;
            }
            *link = x->next;
            free_listed(x);
            if (go_on)
                continue;
            break;
        }
        // The record covers the range and is larger than it, since the exact match was handled
        // above. What is left over may be a front part, a tail or both.
        if (x->start <= S && E <= x->end) {
            stats.byte_lock_overlap_contains++;
            seen(2);
            // The owner already holds these bytes in this mode, so neither the list nor the spare
            // records are touched.
            if (!unlock && x->mode == m->mode)
                break;
            if (x->start < S) {
                // Unlocking 40-59 out of 0-99 leaves x as 0-39 and makes r2 60-99. If the request
                // is a lock in another mode, the new record 40-59 fills the gap, giving three
                // records. The tail must be copied from x before x's end is cut below.
                if (E < x->end) {
                    /* A split: the tail keeps the old owner and mode. */
                    if (r2 == nullptr || *r2_used)
                        break;
                    r2->start = E + 1;
                    r2->end = x->end;
                    r2->mode = x->mode;
                    r2->owner = x->owner;
                    r2->generation = m->generation;
                    r2->flags = m->flags;
                    *r2_used = ORV_TRUE;
                    stats.byte_lock_num_entries++;
                    replace[nreplace++] = r2;
                }
                // S is above x's start here, so it is at least 1 and S - 1 cannot wrap.
                x->end = S - 1;
                link = &x->next;
            } else {
                // The range begins where the record does, so only the tail remains: 0-99 without
                // 0-19 becomes 20-99, placed again by its new start.
                move_head(x);
            }
            if (!unlock)
                linked = true;
            // Stops once both slots are taken, since another moved record would run past the end
            // of the array.
            if (go_on && nreplace < 2)
                continue;
            break;
        }
        // The record runs into the range from the left and ends inside it: 0-99 against a request
        // for 50-149 is cut to 0-49. Its start is unchanged, so it keeps its place, and the walk
        // goes on because more records of this owner may lie inside the range.
        if (x->start < S) {
            stats.byte_lock_overlap_starts_before++;
            seen(4);
            x->end = S - 1;
            if (!unlock)
                linked = true;
            link = &x->next;
            continue;
        }
        // The record lies wholly inside the range, so the request replaces it. For a lock, the new
        // record takes over its bytes.
        if (x->end <= E) {
            stats.byte_lock_overlap_lock_contains++;
            seen(3);
            *link = x->next;
            free_listed(x);
            if (!unlock)
                linked = true;
            continue;
        }
        // What remains is a record that starts inside the range and ends beyond it: 100-199
        // against 50-149 becomes 150-199. For a single owner nothing further can overlap, so the
        // walk ends.
        stats.byte_lock_overlap_ends_after++;
        seen(5);
        move_head(x);
        if (!unlock)
            linked = true;
        if (go_on && nreplace < 2)
            continue;
        break;
    }
    // A lock that overlaps nothing is simply added; an unlock that overlaps nothing changes
    // nothing. Both return 0 but still count as recorded.
    if (!touched) {
        stats.byte_lock_overlap_none++;
        if (!unlock)
            linked = true;
    }
    // Placing waits until the walk is over, because inserting during it would change the list
    // under the link being followed.
    for (orv_uint32_t i = 0; i < nreplace; i++)
        place(head, replace[i]);
    // Once linked, the record belongs to the file's list. The used flag tells the caller not to
    // free it.
    if (linked && r1 != nullptr) {
        place(head, r1);
        *r1_used = ORV_TRUE;
        stats.byte_lock_num_entries++;
    }
    m->recorded = 1;
    return first_case;
}

void orv_fs_client_llapi_lock_do_lock_list(orv_fs_client_packed_args_t *pa, orv_fs_client_llapi_lock_rec_t *r1,
                                           orv_fs_client_llapi_lock_rec_t *r2)
{
    orv_fs_client_llapi_lock_req_t *req = orv_fs_client_llapi_lock_req(pa);
    orv_fs_client_cache_orvnode_t *node = pa->common.orvnodes[ORV_FS_CLIENT_ORVNODE_TO];
    // A null r1 is what marks a prepass. The merge then works with the record embedded in the
    // request, which must not go to the freelist, hence the separate treatment after the call.
    const bool prepass = r1 == nullptr;
    orv_fs_client_llapi_lock_merge_t m = {req->owner, req->mode, req->flags, req->start, req->length,
                                          req->generation, prepass ? 1u : 0u, req->recorded};
    orv_bool_t u1 = ORV_FALSE, u2 = ORV_FALSE;
    const bool was_recorded = req->recorded != 0;
    orv_uint32_t c = orv_fs_client_llapi_lock_merge(&node->u.file.lock_list, &m, prepass ? &req->work_rec : r1, r2,
                                                    &u1, &u2);
    req->recorded = m.recorded;
    // Each spare ends up either in the list or back on the freelist, so the caller must not touch
    // r1 or r2 after this call. A null r2 is fine.
    if (!prepass) {
        if (!u1)
            orv_fs_client_llapi_lock_rec_put(r1);
        if (!u2)
            orv_fs_client_llapi_lock_rec_put(r2);
    }
    // The state is sampled before the merge, so a repeated call for a request already recorded
    // leaves no second trace entry.
    if (!was_recorded)
        ORV_FS_CLIENT_TRACE(ORV_FS_CLIENT_TRACE_SET_LOCKS,
                            orv_fs_client_trace_insert__type_data_32_impl(ORV_FS_CLIENT_TRACE_MSG_LOCK__DO_LOCK_LIST,
                                                                          &node->obj_id, c, __LINE__, req->prepass,
                                                                          req->recorded));
}

/* ---- small operations -------------------------------------------------------------- */

orv_uint64_t orv_fs_client_llapi_lock_lm_id(orv_fs_client_cache_orvnode_t *orvnode)
{
    // The spinlock keeps the fm pointer and its id consistent while the id is built. The low 56
    // bits come from the manager's id and the top byte is replaced by the lock manager kind:
    // 0x12000000000000ab keeps 0xab at the bottom and loses the 0x12. Without an fm the result is
    // 0.
    orv_spinlock_lock(&orvnode->spinlock);
    orv_uint64_t id = orvnode->fm != nullptr
                          ? (orvnode->fm->mgr_id & 0x00ffffffffffffffull) | ((orv_uint64_t)ORV_MGR_KIND_LM << 56)
                          : 0;
    orv_spinlock_unlock(&orvnode->spinlock);
    return id;
}

const orv_uint8_t *orv_fs_client_llapi_lock_realm_name(orv_fs_client_cache_orvnode_t *orvnode)
{
    // A node without a realm yields a static all-zero name, so callers never get null and can
    // compare the full size. The memory belongs to the realm or to this function and is not to be
    // freed.
    static const orv_uint8_t none[ORV_FS_CLIENT_LLAPI_REALM_NAME_SIZE] = {};
    return orvnode->realm != nullptr ? orvnode->realm->name : none;
}

void orv_fs_client_llapi_lock_trace(orv_uint32_t msg, const orv_stor_obj_id_t *obj, orv_uint64_t offset,
                                    orv_uint64_t word)
{
    // Checked first so that a switched-off trace set costs no record building. The record is
    // zeroed below so that fields not set here carry no stack contents.
    if (!orv_fs_client_trace_on(ORV_FS_CLIENT_TRACE_SET_LOCKS))
        return;
    orv_fs_client_trace_record_t rec;
    memset(&rec, 0, sizeof(rec));
    rec.type = ORV_FS_CLIENT_TRACE_TYPE__LOCK;
    rec.msg = msg;
    rec.u.lock.offset = offset;
    rec.u.lock.packed_len = word;
    (void)orv_fs_client_trace_insert(&rec, obj);
}

/* Share locks may be held on types 2 to 7 (their tables live in the same
 * part of the node), byte-range locks on regular files only. */
static bool may_share_lock(const orv_fs_client_cache_orvnode_t *node)
{
    return node->type >= ORV_FS_CLIENT_ORVNODE_TYPE_FILE && node->type <= ORV_FS_CLIENT_ORVNODE_TYPE_SOCKET;
}

void orv_fs_client_llapi_lock_clean_orvnode(orv_fs_client_cache_orvnode_t *orvnode)
{
    // The share table is torn down for every type that can have one, before the type test below
    // returns for anything but regular files.
    if (may_share_lock(orvnode))
        orv_fs_client_llapi_lock_shared_destroy_table(orvnode);
    if (orvnode->type != ORV_FS_CLIENT_ORVNODE_TYPE_FILE)
        return;
    // The head is moved on before the record is freed, because its next pointer is not valid
    // afterwards. Markers are freed as well.
    while (orv_fs_client_llapi_lock_rec_t *r = orvnode->u.file.lock_list) {
        orvnode->u.file.lock_list = r->next;
        free_listed(r);
    }
}

orv_status_t orv_fs_client_llapi_lock_find_owner(orv_fs_client_cache_orvnode_t *orvnode, orv_uint64_t start,
                                                 orv_uint64_t length, orv_lm_lock_owner_t *owner)
{
    if (orvnode->type != ORV_FS_CLIENT_ORVNODE_TYPE_FILE)
        return ORV_E_NOT_FOUND;
    orv_status_t rc = ORV_E_NOT_FOUND;
    orv_fs_client_llapi_lock_mutex_take();
    for (orv_fs_client_llapi_lock_rec_t *r = orvnode->u.file.lock_list; r != nullptr; r = r->next) {
        // Turns the inclusive end back into a length, so 10-19 matches start 10 and length 10. A
        // lock to the end of the file matches only a request that passes the all-ones length.
        // Partial overlaps do not count, and the first exact match wins.
        const orv_uint64_t len = r->end == kToEnd ? kToEnd : r->end + 1 - r->start;
        if (r->start == start && len == length) {
            *owner = r->owner;
            rc = ORV_OK;
            break;
        }
    }
    orv_fs_client_llapi_lock_mutex_drop();
    return rc;
}

orv_status_t orv_fs_client_llapi_lock_check_error(orv_fs_client_cache_orvnode_t *orvnode)
{
    orv_spinlock_lock(&orvnode->spinlock);
    const bool fenced = (orvnode->fs_flags & ORV_FS_CLIENT_ORVNODE_F_LOCK_FENCED) != 0;
    orv_spinlock_unlock(&orvnode->spinlock);
    return fenced ? ORV_E_NOMEM /* 5, the errno EIO */ : ORV_OK;
}

/* ---- walks ------------------------------------------------------------------------------ */

namespace {
// Carries the caller's procedure through the hash walk. share_types widens the choice from regular
// files to all types that can hold share locks.
struct file_walk {
    orv_fs_client_llapi_lock_file_proc_t proc;
    void *rock;
    bool share_types;
};
orv_vhash_status_t file_walk_one(void *item, void *rock)
{
    auto *node = static_cast<orv_fs_client_cache_orvnode_t *>(item);
    auto *w = static_cast<file_walk *>(rock);
    const bool type_ok = w->share_types ? may_share_lock(node) : node->type == ORV_FS_CLIENT_ORVNODE_TYPE_FILE;
    // Nodes that are not fully loaded are passed over without ending the walk.
    if (!type_ok || node->load_state != ORV_FS_CLIENT_LOAD_STATE_LOADED)
        return orv_vhash_status(ORV_OK);
    // A procedure returns 2 to end the whole walk; any other value moves on to the next node.
    return orv_vhash_status(w->proc(node, w->rock) == 2 ? ORV_E_VHASH_STOP : ORV_OK);
}
} // namespace

void orv_fs_client_llapi_lock_walk_files(orv_fs_client_llapi_lock_file_proc_t proc, void *rock)
{
    file_walk w = {proc, rock, false};
    // The table lock is held across every call of proc, so proc must not take it again.
    orv_fs_client_cache_orvnode_table_lock_take();
    orv_fs_client_cache_orvnode_hash_walk_nolock(file_walk_one, &w);
    orv_fs_client_cache_orvnode_table_lock_drop();
}

void orv_fs_client_llapi_lock_walk_share_nodes(orv_fs_client_llapi_lock_file_proc_t proc, void *rock)
{
    file_walk w = {proc, rock, true};
    orv_fs_client_cache_orvnode_table_lock_take();
    orv_fs_client_cache_orvnode_hash_walk_nolock(file_walk_one, &w);
    orv_fs_client_cache_orvnode_table_lock_drop();
}

namespace {
struct scan_walk {
    orv_fs_client_llapi_lock_cid_state_t *rec;
    orv_fs_client_llapi_lock_scan_func_t fn;
    void *rock;
};
orv_uint32_t scan_one(orv_fs_client_cache_orvnode_t *node, void *rock)
{
    auto *w = static_cast<scan_walk *>(rock);
    if (node->fm == nullptr) {
        orv_log(ORV_LOG_WARNING, 0, "orv_fs_client_llapi_lock(lock_scan): NULL FM ptr on ~I.  Skipping.\n",
                &node->obj_id);
        return 0;
    }
    // Only files served by the lock manager of this client record are of interest; a client id's
    // locks are spread over many files.
    if (orv_fs_client_llapi_lock_lm_id(node) != w->rec->lm_id)
        return 0;
    for (orv_fs_client_llapi_lock_rec_t *r = node->u.file.lock_list; r != nullptr && !is_marker(r);) {
        // The successor is read before the call because fn may unlink and free the record it is
        // given.
        orv_fs_client_llapi_lock_rec_t *next = r->next;
        if (r->generation == w->rec->cli_id.generation) {
            // The function's answer steers the scan: 1 ends this file and goes on with the next, 2
            // ends the whole walk, and anything else goes on to the next record.
            orv_uint32_t a = w->fn(w->rec, node, r, w->rock);
            if (a == 1)
                break;
            if (a == 2)
                return 2;
        }
        r = next;
    }
    return 0;
}
} // namespace

void orv_fs_client_llapi_lock_scan(orv_fs_client_llapi_lock_cid_state_t *rec,
                                   orv_fs_client_llapi_lock_scan_func_t fn, void *rock)
{
    scan_walk w = {rec, fn, rock};
    orv_fs_client_llapi_lock_walk_files(scan_one, &w);
}

/* ---- the dump ------------------------------------------------------------------------------ */

namespace {
// State of one dump call. Until started is set, files are skipped while the walk looks for the one
// the cursor names.
struct dump_walk {
    orv_fs_client_llapi_lock_dump_cursor_t *cursor;
    orv_fs_client_llapi_lock_dump_entry_t *entries;
    orv_uint32_t want, got;
    bool started, found;
};
orv_uint32_t dump_one(orv_fs_client_cache_orvnode_t *node, void *rock)
{
    auto *w = static_cast<dump_walk *>(rock);
    orv_uint32_t from = 0;
    if (!w->started) {
        if (!orv_stor_obj_id_same(node->obj_id, w->cursor->obj_id))
            return 0;
        w->found = true;
        orv_uint32_t n = 0;
        for (auto *r = node->u.file.lock_list; r != nullptr; r = r->next)
            n++;
        // The list has become shorter than the cursor's position, so the walk stops with started
        // unset and the caller gets "not found" instead of a dump with a gap.
        if (w->cursor->index >= n)
            return 2;
        w->started = true;
        // The cursor names the last record already delivered. With three locks and room for two,
        // the first call delivers positions 0 and 1 and stores index 1; the next starts at 2 and
        // then moves on to other files.
        from = w->cursor->index + 1;
    }
    orv_uint32_t pos = 0;
    for (auto *r = node->u.file.lock_list; r != nullptr && w->got < w->want; r = r->next, pos++) {
        if (pos < from)
            continue;
        orv_fs_client_llapi_lock_dump_entry_t &e = w->entries[w->got++];
        memset(&e, 0, sizeof(e));
        e.obj_id = node->obj_id;
        e.mode = r->mode;
        e.start = r->start;
        // A lock to the end of the file is reported with length 0, not with the all-ones length
        // used inside the module.
        e.length = r->end == kToEnd ? 0 : r->end + 1 - r->start;
        // The cursor moves only when the buffer is full. A call that returns fewer entries than
        // asked for has reached the end and leaves the cursor as it was.
        if (w->got == w->want) {
            w->cursor->obj_id = node->obj_id;
            w->cursor->index = pos;
            return 2;
        }
    }
    return 0;
}
} // namespace

orv_status_t orv_fs_client_llapi_lock_byte_lock_dump(orv_fs_client_llapi_lock_dump_cursor_t *cursor,
                                                     orv_fs_client_llapi_lock_dump_entry_t *entries,
                                                     orv_uint32_t *count)
{
    // An object id of 0 in the cursor means a dump from the beginning, so such a walk counts as
    // started at once.
    dump_walk w = {cursor, entries, *count, 0, cursor->obj_id.obj_id == 0, false};
    if (w.want == 0)
        return ORV_OK; /* nothing asked, nothing moved */
    orv_fs_client_llapi_lock_mutex_take();
    orv_fs_client_llapi_lock_walk_files(dump_one, &w);
    orv_fs_client_llapi_lock_mutex_drop();
    // Reached when the cursor's file was not met in the walk or its list has shrunk. The caller's
    // count is then left unchanged.
    if (!w.started)
        return ORV_E_NOT_FOUND;
    *count = w.got;
    return ORV_OK;
}

/* ---- owner clean-up -------------------------------------------------------------------------- */

void orv_fs_client_llapi_lock_clean_owner(const orv_lm_lock_owner_t *owner)
{
    orv_fs_client_cache_orvnode_t *prev = nullptr, *cur = nullptr;
    orv_fs_client_cache_orvnode_table_lock_take();
    void *item = nullptr;
    orv_list_dl_head(&orv_fs_client_cache_orvnode_list, &item);
    while ((cur = static_cast<orv_fs_client_cache_orvnode_t *>(item)) != nullptr) {
        // The shared hold is taken while the table lock still protects the node. It keeps cur
        // alive once that lock is dropped; a node that refuses the hold is skipped.
        if (cur->type == ORV_FS_CLIENT_ORVNODE_TYPE_FILE && cur->load_state == ORV_FS_CLIENT_LOAD_STATE_LOADED &&
            orv_fs_client_cache_orvnode_shared_take(cur)) {
            orv_fs_client_cache_orvnode_table_lock_drop();
            // The previous node is let go only now, after the walk has stepped past it and with
            // the table lock dropped. Releasing it earlier would risk the node from which the next
            // step starts.
            if (prev != nullptr)
                orv_fs_client_cache_orvnode_shared_release(prev);
            orv_fs_client_llapi_lock_shared_clean_owner(cur, owner);
            for (orv_fs_client_llapi_lock_rec_t **link = &cur->u.file.lock_list; *link != nullptr;) {
                orv_fs_client_llapi_lock_rec_t *r = *link;
                // Records with the all-zero owner go too, whichever owner is being cleaned up.
                if (orv_fs_client_llapi_lock_owner_eq(&r->owner, owner) ||
                    orv_fs_client_llapi_lock_owner_is_zero(&r->owner)) {
                    *link = r->next;
                    free_listed(r);
                } else {
                    link = &r->next;
                }
            }
            // The hold on cur is kept until a later node is taken or the loop ends, so the step to
            // its successor starts from a node that still exists.
            prev = cur;
            orv_fs_client_cache_orvnode_table_lock_take();
        }
        orv_list_dl_next(&orv_fs_client_cache_orvnode_list, cur, &item);
    }
    orv_fs_client_cache_orvnode_table_lock_drop();
    if (prev != nullptr)
        orv_fs_client_cache_orvnode_shared_release(prev);
}

/* ---- the module ---------------------------------------------------------------------------------- */

namespace {
orv_uint32_t drop_locks_of_file(orv_fs_client_cache_orvnode_t *node, void *)
{
    orv_fs_client_llapi_lock_clean_orvnode(node);
    return 0;
}

void real_shutdown(void)
{
    // The flag goes up before anything is torn down. The shutdown list then runs while the
    // freelists still exist, because the statistics registered on it refer to them.
    g.llapi_lock_shutdown_started = ORV_TRUE;
    orv_shutdown_list_run(g.llapi_lock_shutdown_list, 0);
    g.llapi_lock_shutdown_list = nullptr;
    orv_timeout_cancel(&g.llapi_lock_lock_refresh_timeout);
    orv_timeout_elem_uninit(&g.llapi_lock_lock_refresh_timeout);
    if (orv_lm_client_check_initted())
        orv_gen_cli_abort_all(&orv_lm_gen_cli);
    orv_fs_client_llapi_lock_mutex_take();
    // Waiters are woken with an interrupted status under the module mutex, before the client
    // records and the freelists that hold the pending entries go away.
    orv_fs_client_llapi_lock_wakeup_all_pending(nullptr, ORV_FM_CLIENT_E_INTERRUPTED);
    orv_fs_client_llapi_lock_cid_shutdown();
    g.llapi_lock_shutdown_completed = ORV_TRUE;
    /* The files keep no records of a module that is gone. */
    orv_fs_client_llapi_lock_walk_share_nodes(drop_locks_of_file, nullptr);
    orv_fs_client_llapi_lock_mutex_drop();
    orv_fs_client_llapi_lock_is_initted = ORV_FALSE;
    orv_freelist_destroy(g.llapi_lock_pending_freelist);
    orv_freelist_destroy(g.llapi_lock_shared_freelist);
    orv_freelist_destroy(g.llapi_lock_lock_freelist);
    orv_cond_destroy(&g.llapi_lock_client_shutdown_cond);
    orv_cond_destroy(&g.llapi_lock_client_list_cond);
    orv_mutex_destroy(&g.llapi_lock_client_list_mutex);
    orv_timeout_shutdown();
}

orv_status_t real_init(void)
{
    orv_int32_t rollback = 0;
    // Clears only the part of the module ahead of llapi_lock_shutdown_completed. A field at or
    // behind that one keeps its value over a restart unless it is set by hand, as the flag is
    // next.
    memset(static_cast<void *>(&g), 0, offsetof(orv_fs_client_llapi_lock_module_t, llapi_lock_shutdown_completed));
    g.llapi_lock_shutdown_completed = ORV_FALSE;
    g.orv_fs_client_llapi_lock_client_lock_handle = 0;
    orv_status_t rc = orv_timeout_init();
    if (rc != ORV_OK)
        goto fail;
    // rollback counts the stages finished so far and must be raised right after each success. If
    // the second condition fails with rollback at 3, the failure path destroys the first
    // condition, the mutex and the timeout layer, in that order.
    rollback = 1;
    if ((rc = orv_mutex_init(&g.llapi_lock_client_list_mutex)) != ORV_OK)
        goto fail;
    rollback = 2;
    if ((rc = orv_cond_init(&g.llapi_lock_client_list_cond)) != ORV_OK)
        goto fail;
    rollback = 3;
    if ((rc = orv_cond_init(&g.llapi_lock_client_shutdown_cond)) != ORV_OK)
        goto fail;
    rollback = 4;
    if ((rc = orv_freelist_create(0, sizeof(orv_fs_client_llapi_lock_rec_t), ORV_FS_CLIENT_LLAPI_LOCK_MAX_LOCKS, 0,
                                  kLockPool, nullptr, nullptr, nullptr, 0, &g.llapi_lock_lock_freelist)) != ORV_OK)
        goto fail;
    rollback = 5;
    if ((rc = orv_freelist_create(0, sizeof(orv_fs_client_llapi_lock_shared_rec_t), ORV_FS_CLIENT_LLAPI_LOCK_MAX_SHARED,
                                  0, kLockPool, nullptr, nullptr, nullptr, 0, &g.llapi_lock_shared_freelist)) != ORV_OK)
        goto fail;
    rollback = 6;
    if ((rc = orv_freelist_create(0, sizeof(orv_fs_client_llapi_lock_pending_t), ORV_FS_CLIENT_LLAPI_LOCK_MAX_PENDING,
                                  0, kLockPool, nullptr, nullptr, nullptr, 0, &g.llapi_lock_pending_freelist)) !=
        ORV_OK)
        goto fail;
    rollback = 7;
    orv_list_dl_create_static(offsetof(orv_fs_client_llapi_lock_cid_state_t, link), 0, &g.llapi_lock_client_list);
    orv_list_dl_create_static(offsetof(orv_fs_client_llapi_lock_pending_t, link), 0, &g.llapi_lock_pending_list);
    orv_timeout_elem_init(&g.llapi_lock_lock_refresh_timeout);
    if ((rc = orv_shutdown_list_create(0, &g.llapi_lock_shutdown_list)) != ORV_OK)
        goto fail;
    rollback = 8;
    if ((rc = orv_debug_data_init_on_shutdown_list(g.llapi_lock_shutdown_list)) != ORV_OK)
        goto fail;
    _orv_debug_data_freelist_stats_register_name_warn("fs_client_llapi_lock", ORV_FILE_LINE,
                                                      g.llapi_lock_lock_freelist, "llapi_lock_lock_freelist",
                                                      g.llapi_lock_shutdown_list);
    _orv_debug_data_freelist_stats_register_name_warn("fs_client_llapi_lock", ORV_FILE_LINE,
                                                      g.llapi_lock_pending_freelist, "llapi_lock_pending_freelist",
                                                      g.llapi_lock_shutdown_list);
    _orv_debug_data_freelist_stats_register_name_warn("fs_client_llapi_lock_shared", ORV_FILE_LINE,
                                                      g.llapi_lock_shared_freelist, "llapi_lock_shared_freelist",
                                                      g.llapi_lock_shutdown_list);
    // Set last, when nothing further can fail.
    orv_fs_client_llapi_lock_is_initted = ORV_TRUE;
    return ORV_OK;

fail:
    rollback -= ORV_FS_CLIENT_EXCEPTION_REPORT;
    // The call gets rollback by address, and the switch runs on the value it leaves there.
    orv_fs_client_exception(rc, 0, &rollback);
    // Each case undoes one stage and falls through to the earlier ones, in reverse order of the
    // set-up. A new stage needs its own number, its own case here and a matching step in
    // real_shutdown.
    switch (rollback) {
    case 8:
        orv_shutdown_list_run(g.llapi_lock_shutdown_list, 0);
        g.llapi_lock_shutdown_list = nullptr;
        [[fallthrough]];
    case 7:
        orv_timeout_elem_uninit(&g.llapi_lock_lock_refresh_timeout);
        orv_freelist_destroy(g.llapi_lock_pending_freelist);
        [[fallthrough]];
    case 6:
        orv_freelist_destroy(g.llapi_lock_shared_freelist);
        [[fallthrough]];
    case 5:
        orv_freelist_destroy(g.llapi_lock_lock_freelist);
        [[fallthrough]];
    case 4:
        orv_cond_destroy(&g.llapi_lock_client_shutdown_cond);
        [[fallthrough]];
    case 3:
        orv_cond_destroy(&g.llapi_lock_client_list_cond);
        [[fallthrough]];
    case 2:
        orv_mutex_destroy(&g.llapi_lock_client_list_mutex);
        [[fallthrough]];
    case 1:
        orv_timeout_shutdown();
        [[fallthrough]];
    default:
        break;
    }
    return rc;
}

// Ties real_init and real_shutdown to the layer code. The public functions below go through this
// object and do not call the two directly.
orv_layer_t llapi_lock_layer =
    ORV_LAYER_INITIALIZER_ONCE("orv_fs_client_llapi_lock_init", "orv_fs_client_llapi_lock_shutdown", real_init,
                               real_shutdown, orv_fs_client_llapi_lock_shutdown_auto,
                               orv_fs_client_llapi_lock_module_lock__init_once_proc);
} // namespace

void orv_fs_client_llapi_lock_module_lock__init_once_proc(void) { orv_layer_module_lock_create(&llapi_lock_layer); }
orv_status_t orv_fs_client_llapi_lock_init(void) { return orv_layer_init(&llapi_lock_layer); }
orv_status_t orv_fs_client_llapi_lock_init_on_shutdown_list(orv_shutdown_list_t *sl)
{
    return orv_layer_init_on_shutdown_list(&llapi_lock_layer, sl);
}
void orv_fs_client_llapi_lock_shutdown(void) { orv_layer_shutdown(&llapi_lock_layer); }
// The argument is ignored; it is there to fit the callback type that the layer initializer takes.
void orv_fs_client_llapi_lock_shutdown_auto(void *) { orv_fs_client_llapi_lock_shutdown(); }
orv_bool_t orv_fs_client_llapi_lock_check_initted(void) { return orv_layer_check_initted(&llapi_lock_layer); }

void orv_fs_client_llapi_lock_set_handle_counter(orv_uint64_t value)
{
    // The counter is set under the module mutex. Starting the module resets it to 0, so a value
    // given before that is lost.
    orv_fs_client_llapi_lock_mutex_take();
    g.orv_fs_client_llapi_lock_client_lock_handle = value;
    orv_fs_client_llapi_lock_mutex_drop();
}
