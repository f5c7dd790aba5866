/* The file manager's check of one directory or of a tree, breadth first. */
#include <string.h>

#include "common/orv_error.h"
#include "common/orv_log.h"
#include "common/orv_time.h"
#include "fs/fm/util/orv_fm_util_dir_write.h"
#include "fs/fm/util/orv_fm_util_path_ops.h"

namespace {

constexpr orv_uint32_t ENT_DIR = 1;

const char *suffix(int transient) { return transient ? " (transient only)" : ""; }

/* A first-in first-out queue of entry records (their next links). */
struct ent_queue {
    // tail points at the link the next push fills: head itself while the queue is empty, otherwise
    // the last entry's next. As it can point into the queue object, a queue must not be copied or
    // moved.
    orv_fm_util_dir_ent_t *head = nullptr, **tail = &head;
    void push(orv_fm_util_dir_ent_t *e)
    {
        // The entry may come from the middle of a directory's list, so its old link is cut.
        e->next = nullptr;
        *tail = e;
        tail = &e->next;
    }
    orv_fm_util_dir_ent_t *pop()
    {
        orv_fm_util_dir_ent_t *e = head;
        // Taking the last entry sends tail back to head; otherwise the next push would write into
        // an entry that has already left the queue.
        if (e != nullptr && (head = e->next) == nullptr)
            tail = &head;
        return e;
    }
    /* The directory entries of dir, in its order; dir is put. */
    void take_subdirs(orv_fm_util_dir_t *dir)
    {
        // Walks by the address of the link, so unlinking needs no previous entry. With file A, dir
        // B, file C, dir D, the queue gets B and D while A and C stay in dir.
        orv_fm_util_dir_ent_t **link = &dir->ents;
        while (*link != nullptr) {
            orv_fm_util_dir_ent_t *e = *link;
            if (e->ent.type == ENT_DIR) {
                *link = e->next;
                // Safe for the walk only because *link was moved on first: push clears e->next.
                push(e);
            } else {
                link = &e->next;
            }
        }
        // Puts the entries still listed along with the record; the queued ones were unlinked and
        // live on.
        orv_fm_util_dir_put(dir);
    }
    // Puts whatever is still waiting, so leaving the walk early loses no entries.
    ~ent_queue()
    {
        while (orv_fm_util_dir_ent_t *e = pop())
            orv_fm_util_dir_ent_put(e);
    }
};

} // namespace

orv_status_t orv_fm_util_dir_util_dir_check_ex(const orv_stor_obj_id_t *dir_id, const orv_sm_obj_map_hint_t *hint,
                                               orv_sec_creds_t *creds, orv_uint64_t fm_id, orv_mgr_id_t *mgr_out,
                                               int *okay_out, int *transient_out)
{
    // Set before the call, so a failed check leaves both answers at 0.
    if (okay_out != nullptr)
        *okay_out = 0;
    if (transient_out != nullptr)
        *transient_out = 0;
    orv_fm_dir_check_args_t a;
    memset(&a, 0, sizeof(a));
    // With no manager given, the first one to ask is derived from the directory's device.
    a.target_mgr = fm_id != 0 ? fm_id : orv_fm_util_fm_id_of_dev(dir_id->dev_id);
    a.dir_id = *dir_id;
    if (hint != nullptr)
        a.dir_map_hint = *hint;
    orv_fm_dir_check_res_t r;
    orv_status_t st = ORV_OK;
    for (unsigned attempt = 1; attempt <= ORV_FM_UTIL_DIR_CHECK_ATTEMPTS; attempt++) {
        memset(&r, 0, sizeof(r));
        orv_timespec_t deadline;
        orv_gettime_no_unique(&deadline);
        // The deadline is set anew for each attempt, so being sent on to another manager does not
        // eat into the next one's time.
        deadline.ts_sec += ORV_FM_UTIL_DIR_CHECK_SECS;
        // Only the wrong-manager answer leads to another attempt. The last attempt leaves before
        // the target is replaced, so the target remains the manager that was really asked.
        if ((st = orv_fm_util_path_ops_calls()->dir_check(creds, &deadline, &a, &r)) != ORV_FM_UTIL_WRONG_MGR ||
            attempt == ORV_FM_UTIL_DIR_CHECK_ATTEMPTS)
            break;
        a.target_mgr = r.mgr_id;
    }
    // Reported on failure too. The tree walk passes it back in as the starting point for the next
    // directory.
    if (mgr_out != nullptr)
        *mgr_out = a.target_mgr;
    if (st == ORV_OK) {
        if (okay_out != nullptr)
            *okay_out = r.dir_ok != 0 ? 1 : 0;
        if (transient_out != nullptr)
            *transient_out = r.dir_ok == 0 && r.transient_only != 0 ? 1 : 0;
    }
    return st;
}

orv_status_t orv_fm_util_dir_util_dir_check(const orv_stor_obj_id_t *dir_id, const orv_sm_obj_map_hint_t *hint,
                                            orv_sec_creds_t *creds, orv_uint64_t fm_id, orv_mgr_id_t *mgr_out,
                                            int *okay_out)
{
    return orv_fm_util_dir_util_dir_check_ex(dir_id, hint, creds, fm_id, mgr_out, okay_out, nullptr);
}

// Checks the root, then its subdirectories level by level through the queue. Findings go to the
// two flags and the returned status tells of failures, so a root that is reported not okay ends
// the walk with ORV_OK and all_okay 0.
orv_status_t orv_fm_util_dir_util_dir_check_tree(const char *prefix, const orv_stor_obj_id_t *root_id,
                                                 const orv_sm_obj_map_hint_t *hint, orv_sec_creds_t *creds,
                                                 orv_uint64_t fm_id, int *all_okay_out, int *all_transient_out)
{
    int all_okay = 1, all_transient = 1;
    // Every return passes through here, so a failure status comes with both flags at 0, whatever
    // was found before it.
    auto finish = [&](orv_status_t st) {
        if (st != ORV_OK)
            all_okay = all_transient = 0;
        if (all_okay_out != nullptr)
            *all_okay_out = all_okay;
        if (all_transient_out != nullptr)
            *all_transient_out = all_transient;
        return st;
    };
    orv_mgr_id_t mgr = 0;
    int okay = 0, transient = 0;
    orv_status_t st = orv_fm_util_dir_util_dir_check_ex(root_id, hint, creds, fm_id, &mgr, &okay, &transient);
    if (st != ORV_OK) {
        orv_printf("%s: cannot check dir ~I: ~E\n", prefix, root_id, st);
        return finish(st);
    }
    if (!okay) {
        all_okay = 0;
        if (!transient)
            all_transient = 0;
        orv_printf("%s: dir_check on ~I reports dir-not-okay%s\n", prefix, root_id, suffix(transient));
        return finish(ORV_OK);
    }
    orv_fm_util_dir_t *dir = nullptr;
    if ((st = orv_fm_util_dir_util_dir_read(root_id, nullptr, creds, nullptr, &dir)) != ORV_OK) {
        orv_printf("%s: dir_check on ~I found root unreadable: ~E\n", prefix, root_id, st);
        return finish(st);
    }
    ent_queue q;
    q.take_subdirs(dir);
    orv_status_t first_failure = ORV_OK;
    while (orv_fm_util_dir_ent_t *e = q.pop()) {
        // The id and the hint are copied because they lie inside the entry, which is put before
        // they are used.
        const orv_stor_obj_id_t id = e->ent.obj_id;
        const orv_sm_obj_map_hint_t ent_hint = e->ent.map_hint;
        orv_fm_util_dir_ent_put(e);
        st = orv_fm_util_dir_util_dir_check_ex(&id, &ent_hint, creds, mgr, &mgr, &okay, &transient);
        if (st != ORV_OK) {
            orv_printf("%s: failed checking dir ~I: ~E\n", prefix, &id, st);
        } else if (!okay) {
            all_okay = 0;
            if (!transient)
                all_transient = 0;
            orv_printf("%s: dir_check on ~I reports dir-not-okay%s\n", prefix, &id, suffix(transient));
        }
        if ((st = orv_fm_util_dir_util_dir_read(&id, &ent_hint, creds, nullptr, &dir)) != ORV_OK) {
            all_okay = 0;
            orv_printf("%s: dir_check on ~I found dir unreadable: ~E\n", prefix, &id, st);
            // An unreadable directory does not stop the walk: its subtree is left out, the queue
            // is worked off, and the first such status is returned at the end.
            if (first_failure == ORV_OK)
                first_failure = st;
            continue;
        }
        q.take_subdirs(dir);
    }
    return finish(first_failure);
}
