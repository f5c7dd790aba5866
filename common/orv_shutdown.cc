/*
 * Shutdown lists (see the header): registration, the walk that performs or
 * discards the entries, and the two freelists lists and entries come from.
 *
 * Invariant: an entry taken from the entry freelist goes back to it only
 * through the walk's single put-list; a caller-owned entry is never given
 * to the freelist.
 */
#include "common/orv_shutdown.h"

#include <stddef.h>
#include <string.h>

#include "common/orv_assert.h"
#include "common/orv_error.h"
#include "common/orv_freelist.h"
#include "common/orv_hash.h"
#include "common/orv_list_dl.h"
#include "common/orv_mem.h"
#include "common/orv_queue.h"
#include "common/orv_time.h"
#include "common/orv_vhash.h"

// These four sizes are read when orv_shutdown_init creates the freelists, so a change made later
// has no effect on freelists that already exist.
size_t orv_shutdown__fl_list_max = 384;
size_t orv_shutdown__fl_list_initial = 128;
size_t orv_shutdown__fl_ent_max = 14336;
size_t orv_shutdown__fl_ent_initial = 3072;

// Both pointers are set while the layer is up and null while it is down;
// orv_shutdown_check_initted tests exactly this.
orv_freelist_t *orv_shutdown_list_freelist = nullptr;
orv_freelist_t *orv_shutdown_list_ent_freelist = nullptr;

namespace {

/* The name destroyed locks are reported under: the entry keeps no name. */
constexpr const char orv_shutdown_lock_name[] = "shutdown list entry";

// Passed to the list freelist as its item initializer. The spinlock is set up here and not in
// _orv_shutdown_list_create, which resets only the entry chain and the flags of a list it takes.
orv_status_t orv_shutdown_list_init(void *item, void *)
{
    auto *list = static_cast<orv_shutdown_list_t *>(item);
    list->flags = 0;
    list->ent_list = nullptr;
    return _orv_spinlock_init(&list->spinlock, "&list->spinlock", ORV_FILE_LINE);
}

// Counterpart of orv_shutdown_list_init, passed to the same freelist as its cleanup procedure.
void orv_shutdown_list_clean(void *item, void *)
{
    auto *list = static_cast<orv_shutdown_list_t *>(item);
    _orv_spinlock_destroy(&list->spinlock, "&list->spinlock", ORV_FILE_LINE);
}

/* A chain handed to the freelist links each item's link word to the next
 * item's link word, the way the freelist links its own items. */
void orv_shutdown_chain_push(orv_shutdown_list_ent_t **chain, orv_shutdown_list_ent_t *ent)
{
    // The entry's own next field becomes the freelist link, so an entry may be pushed only after
    // it has been unlinked from its shutdown list. The stored value is the address of the
    // following entry's next field, not of the entry itself.
    auto *link = reinterpret_cast<orv_freelist_holder_t *>(&ent->next);
    link->next = *chain != nullptr ? reinterpret_cast<orv_freelist_holder_t *>(&(*chain)->next) : nullptr;
    *chain = ent;
}

int orv_shutdown_verbose_log_flags(int verbose_flag)
{
    return (verbose_flag & ORV_SHUTDOWN_VERBOSE_PRINT) ? ORV_LOG_PRINT : ORV_LOG_NONE;
}

/* The verbosity line of one entry, logged before the entry is performed. */
void orv_shutdown_verbose_line(const orv_shutdown_list_ent_t *ent, int verbose_flag)
{
    // Slot types such as freelist, hash and vhash print the pointer currently held in the
    // registered slot. This has to happen before orv_shutdown_perform, which sets those slots to
    // null.
    orv_timespec_t now;
    orv_gettime_no_unique(&now);
    const int fl = orv_shutdown_verbose_log_flags(verbose_flag);
    const orv_shutdown_target_t &t = ent->target;
    const char *f = ent->file;
    const int l = ent->line;
    switch (ent->type) {
    case ORV_SHUTDOWN_TYPE_PROC:
        orv_log(ORV_LOG_DEBUG, fl, "~T Call shutdown proc ~p (%s:%d) arg ~p\n", &now, (void *)t.proc.proc, f, l,
                t.proc.arg);
        break;
    case ORV_SHUTDOWN_TYPE_MEM:
        orv_log(ORV_LOG_DEBUG, fl, "~T Free mem ~p size ~lu (%s:%d)\n", &now, t.mem.addr, (unsigned long)t.mem.size, f,
                l);
        break;
    case ORV_SHUTDOWN_TYPE_MUTEX:
        orv_log(ORV_LOG_DEBUG, fl, "~T Destroy mutex ~p (%s:%d)\n", &now, (void *)t.mutex, f, l);
        break;
    case ORV_SHUTDOWN_TYPE_COND:
        orv_log(ORV_LOG_DEBUG, fl, "~T Destroy cond ~p (%s:%d)\n", &now, (void *)t.cond, f, l);
        break;
    case ORV_SHUTDOWN_TYPE_RWLOCK:
        orv_log(ORV_LOG_DEBUG, fl, "~T Destroy rwlock ~p (%s:%d)\n", &now, (void *)t.rwlock, f, l);
        break;
    case ORV_SHUTDOWN_TYPE_THREAD_GROUP:
        orv_log(ORV_LOG_DEBUG, fl, "~T Destroy threadgroup ~p (%s:%d)\n", &now, (void *)t.thread_group, f, l);
        break;
    case ORV_SHUTDOWN_TYPE_FREELIST:
        orv_log(ORV_LOG_DEBUG, fl, "~T Destroy freelist ~p (%s:%d)\n", &now, (void *)*t.freelistp, f, l);
        break;
    case ORV_SHUTDOWN_TYPE_HASH:
        orv_log(ORV_LOG_DEBUG, fl, "~T Destroy hash ~p (%s:%d)\n", &now, (void *)*t.hashp, f, l);
        break;
    case ORV_SHUTDOWN_TYPE_LIST_DL:
        orv_log(ORV_LOG_DEBUG, fl, "~T Destroy list at ~p (~p) (%s:%d)\n", &now, (void *)t.listp, (void *)*t.listp, f,
                l);
        break;
    case ORV_SHUTDOWN_TYPE_BOOL:
        orv_log(ORV_LOG_DEBUG, fl, "~T Set orv_bool_t to ORV_FALSE at ~p (%s:%d)\n", &now, (void *)t.boolp, f, l);
        break;
    case ORV_SHUTDOWN_TYPE_SPINLOCK:
        orv_log(ORV_LOG_DEBUG, fl, "~T Destroy spinlock ~p (%s:%d)\n", &now, (void *)t.spinlock, f, l);
        break;
    case ORV_SHUTDOWN_TYPE_VHASH:
        orv_log(ORV_LOG_DEBUG, fl, "~T Destroy vhash ~p (%s:%d)\n", &now, (void *)*t.vhashp, f, l);
        break;
    case ORV_SHUTDOWN_TYPE_QUEUE:
        orv_log(ORV_LOG_DEBUG, fl, "~T Destroy queue ~p (%s:%d)\n", &now, (void *)t.queuep, f, l);
        break;
    case ORV_SHUTDOWN_TYPE_LOG:
        orv_log(ORV_LOG_DEBUG, fl, "~T log: %s / %s:%d", &now, t.log.buf, f, l);
        break;
    case ORV_SHUTDOWN_TYPE_MEMZERO:
        orv_log(ORV_LOG_DEBUG, fl, "~T Zero mem ~p size ~lu (%s:%d)\n", &now, t.mem.addr, (unsigned long)t.mem.size,
                f, l);
        break;
    default:
        break;
    }
}

/* What the entry stands for, done now. Used by the walk and by a typed
 * registration that failed (with the registering caller's file and line). */
void orv_shutdown_perform(orv_uint16_t type, orv_shutdown_target_t *t, const char *file, int line)
{
    // Targets are of two kinds. Locks, thread groups and memory are named by their own address,
    // while freelists, hashes, vhashes, lists and queues are named by the address of the pointer
    // variable that holds them. For the second kind the variable is read now, so a slot that is
    // null by this time has nothing to destroy.
    switch (type) {
    case ORV_SHUTDOWN_TYPE_PROC:
        t->proc.proc(t->proc.arg);
        break;
    case ORV_SHUTDOWN_TYPE_MEM:
        // The block goes back to the main pool with the size given at registration, so it must
        // have been allocated from that pool with that size.
        _orv_free_proc(t->mem.addr, t->mem.size, ORV_TRUE, ORV_MEM_POOL_ID__ORV_MAIN, file, line);
        break;
    case ORV_SHUTDOWN_TYPE_MUTEX:
        _orv_mutex_destroy(t->mutex, orv_shutdown_lock_name, file, line);
        break;
    case ORV_SHUTDOWN_TYPE_COND:
        _orv_cond_destroy(t->cond, orv_shutdown_lock_name, file, line);
        break;
    case ORV_SHUTDOWN_TYPE_RWLOCK:
        _orv_rwlock_destroy(t->rwlock, orv_shutdown_lock_name, file, line);
        break;
    case ORV_SHUTDOWN_TYPE_THREAD_GROUP:
        _orv_thread_group_destroy(t->thread_group, file, line);
        break;
    case ORV_SHUTDOWN_TYPE_FREELIST: {
        // The slot is cleared before the destroy call, so code that looks at it during the
        // teardown already finds null.
        orv_freelist_t *fl = *t->freelistp;
        *t->freelistp = nullptr;
        if (fl != nullptr)
            _orv_freelist_destroy(fl, file, line);
        break;
    }
    case ORV_SHUTDOWN_TYPE_HASH:
        // Here the slot keeps its value during the destroy call and is cleared afterwards, unlike
        // the freelist and vhash cases.
        if (*t->hashp != nullptr)
            orv_hash_destroy(*t->hashp);
        *t->hashp = nullptr;
        break;
    case ORV_SHUTDOWN_TYPE_LIST_DL:
        // The destroy procedure takes the address of the slot, not the list pointer itself.
        if (*t->listp != nullptr)
            orv_list_dl_destroy(t->listp);
        *t->listp = nullptr;
        break;
    case ORV_SHUTDOWN_TYPE_BOOL:
        *t->boolp = ORV_FALSE;
        break;
    case ORV_SHUTDOWN_TYPE_SPINLOCK:
        _orv_spinlock_destroy(t->spinlock, orv_shutdown_lock_name, file, line);
        break;
    case ORV_SHUTDOWN_TYPE_VHASH: {
        orv_vhash_table_t *vh = *t->vhashp;
        *t->vhashp = nullptr;
        if (vh != nullptr)
            orv_vhash_destroy(vh);
        break;
    }
    case ORV_SHUTDOWN_TYPE_QUEUE:
        if (*t->queuep != nullptr)
            orv_queue_destroy(t->queuep);
        break;
    case ORV_SHUTDOWN_TYPE_MEMZERO:
        memset(t->mem.addr, 0, t->mem.size);
        break;
    // ORV_SHUTDOWN_TYPE_LOG ends up here and does nothing. The walk prints and frees message text
    // itself, and _orv_shutdown_vlog frees it when registration fails.
    default:
        break;
    }
}

/* A typed registration: on failure the teardown happens at once. */
orv_status_t orv_shutdown_add_or_perform(orv_shutdown_list_t *list, orv_shutdown_list_ent_t *ent,
                                         orv_shutdown_target_t target, orv_uint16_t type, const char *file, int line)
{
    // Either way the caller has handed the resource over. After a failure it is already torn down
    // and the status only reports that, so the caller must not destroy it a second time.
    orv_status_t status = orv_shutdown_add(list, ent, target, type, file, line);
    if (status != ORV_OK)
        orv_shutdown_perform(type, &target, file, line);
    return status;
}

} // namespace

/* ---- start and stop ---------------------------------------------------------------- */

orv_status_t orv_shutdown_init(void)
{
    // The link offset is that of ent_list, so the freelist's own linking shares that field and
    // leaves the spinlock alone. This is why a list taken from the freelist needs its ent_list
    // reset before use.
    orv_status_t status = _orv_freelist_create(
        ORV_FREELIST_FLAG_SLAB_RETRY, sizeof(orv_shutdown_list_t), orv_shutdown__fl_list_max,
        orv_shutdown__fl_list_initial, ORV_MEM_POOL_ID__ORV_MAIN, orv_shutdown_list_init, orv_shutdown_list_clean,
        nullptr, offsetof(orv_shutdown_list_t, ent_list), ORV_FILE_LINE, "&orv_shutdown_list_freelist",
        &orv_shutdown_list_freelist);
    // The entry freelist is attempted only when the list freelist exists. Entries need no
    // initializer, since orv_shutdown_add fills in every field it relies on.
    if (status == ORV_OK)
        status = _orv_freelist_create(ORV_FREELIST_FLAG_SLAB_RETRY, sizeof(orv_shutdown_list_ent_t),
                                      orv_shutdown__fl_ent_max, orv_shutdown__fl_ent_initial,
                                      ORV_MEM_POOL_ID__ORV_MAIN, nullptr, nullptr, nullptr,
                                      offsetof(orv_shutdown_list_ent_t, next), ORV_FILE_LINE,
                                      "&orv_shutdown_list_ent_freelist", &orv_shutdown_list_ent_freelist);
    // orv_shutdown_shutdown copes with either pointer being null, so it can undo a half-finished
    // start. Whatever the underlying status was, the caller gets ORV_E_NOMEM.
    if (status != ORV_OK) {
        orv_shutdown_shutdown();
        return ORV_E_NOMEM;
    }
    return ORV_OK;
}

void orv_shutdown_shutdown(void)
{
    // Each freelist is destroyed only if present and its pointer is then cleared, so a second call
    // finds nothing to do and later registrations fail with ORV_E_NOT_INITTED.
    if (orv_shutdown_list_ent_freelist != nullptr)
        orv_freelist_destroy(orv_shutdown_list_ent_freelist);
    orv_shutdown_list_ent_freelist = nullptr;
    if (orv_shutdown_list_freelist != nullptr)
        orv_freelist_destroy(orv_shutdown_list_freelist);
    orv_shutdown_list_freelist = nullptr;
}

orv_bool_t orv_shutdown_check_initted(void)
{
    return orv_shutdown_list_freelist != nullptr && orv_shutdown_list_ent_freelist != nullptr;
}

/* ---- lists -------------------------------------------------------------------------- */

orv_status_t _orv_shutdown_list_create(const char *, int, orv_uint32_t flags, orv_shutdown_list_t **listp)
{
    // On this return *listp is left as it was, while running out of lists below leaves it null.
    if (!orv_shutdown_check_initted())
        return ORV_E_NOT_INITTED;
    // With the REUSE flag the incoming *listp is read, so it must be null or a list created
    // earlier. Such a list is revived in place, because the walk clears its LIVE flag but does not
    // return it to the freelist. Without the flag the old value of *listp is ignored and
    // overwritten.
    if ((flags & ORV_SHUTDOWN_LIST_FLAG_REUSE) && *listp != nullptr) {
        (*listp)->ent_list = nullptr;
        (*listp)->flags = flags | ORV_SHUTDOWN_LIST_FLAG_LIVE;
        return ORV_OK;
    }
    *listp = nullptr;
    auto *list = static_cast<orv_shutdown_list_t *>(orv_freelist_get(orv_shutdown_list_freelist));
    if (list == nullptr)
        return ORV_E_NOMEM;
    // The freelist link shared this field, so it must be cleared before the first registration.
    list->ent_list = nullptr;
    list->flags = flags | ORV_SHUTDOWN_LIST_FLAG_LIVE;
    *listp = list;
    return ORV_OK;
}

orv_status_t _orv_shutdown_list_init_local(const char *, int, orv_shutdown_list_t *list)
{
    if (!orv_shutdown_check_initted())
        return ORV_E_NOT_INITTED;
    // The spinlock of a caller-supplied list is not initialized here, which is why NOLOCK is set:
    // registrations on it take no lock, so the caller must keep them from running concurrently.
    // LOCAL keeps the walk from giving the caller's storage to the list freelist.
    list->ent_list = nullptr;
    list->flags = ORV_SHUTDOWN_LIST_FLAG_NOLOCK | ORV_SHUTDOWN_LIST_FLAG_LOCAL | ORV_SHUTDOWN_LIST_FLAG_LIVE;
    return ORV_OK;
}

// Empties the list, newest entry first, then retires it. With do_action false the registered
// teardowns are skipped, though message text is still freed and entries are still recycled.
void orv_shutdown_list_walk(orv_shutdown_list_t *list, int verbose_flag, orv_bool_t do_action)
{
    // LIVE is set by creation and cleared at the end of a walk, so walking the same list twice
    // without creating it again lands here.
    if (!(list->flags & ORV_SHUTDOWN_LIST_FLAG_LIVE)) {
        orv_assert_failed("list->flags&0x0008", nullptr, ORV_FILE_LINE);
        return;
    }
    orv_shutdown_list_ent_t *chain = nullptr;
    // The head is read afresh on each pass. If a shutdown procedure registers something on this
    // same list, the new entry becomes the head and is handled next.
    while (list->ent_list != nullptr) {
        orv_shutdown_list_ent_t *ent = list->ent_list;
        // The entry is unlinked before its action runs, because the action may free a caller-owned
        // entry and the chain push below overwrites next.
        list->ent_list = ent->next;
        // Type and ownership are copied out so that nothing after the action has to read the entry
        // when the caller owns it.
        const orv_uint16_t type = ent->type;
        /* A caller-owned entry may live in what its action frees. */
        const bool caller_owned = (ent->flags & ORV_SHUTDOWN_ENT_FLAG_CALLER_OWNED) != 0;
        // The range check also keeps the shift by type below within the known entry types.
        if (type >= ORV_SHUTDOWN_TYPE_PROC && type <= ORV_SHUTDOWN_TYPE_MEMZERO) {
            if (verbose_flag & (1 << type))
                orv_shutdown_verbose_line(ent, verbose_flag);
            // Messages own a text buffer that has to be released even when the list is only being
            // discarded, so they are handled apart from do_action.
            if (type == ORV_SHUTDOWN_TYPE_LOG) {
                // If the verbosity bit for messages is set, orv_shutdown_verbose_line has just
                // logged this text, and it is not logged again.
                if (do_action && !(verbose_flag & (1 << ORV_SHUTDOWN_TYPE_LOG)))
                    orv_log(ORV_LOG_DEBUG, ORV_LOG_PRINT, "%s", ent->target.log.buf);
                // buf_len is the allocated size of the text, not its string length, since the free
                // call needs the size that was allocated.
                _orv_free_proc(ent->target.log.buf, (size_t)ent->target.log.buf_len, ORV_TRUE,
                               ORV_MEM_POOL_ID__ORV_MAIN, ent->file, ent->line);
                // Leaves no pointer to the freed text behind in the entry.
                memset(&ent->target, 0, sizeof(ent->target));
            } else if (do_action) {
                orv_shutdown_perform(type, &ent->target, ent->file, ent->line);
            }
        } else {
            // An unknown type is reported with the place it was registered from, and its action is
            // skipped. The entry still takes the normal way back to the freelist below.
            orv_timespec_t now;
            orv_gettime_no_unique(&now);
            orv_log(ORV_LOG_WARNING, ORV_LOG_PRINT,
                    "orv_common: shutdown_list ~p has entry ~p (from %s:%d) of unknown type %d at ~T\n", (void *)list,
                    (void *)ent, ent->file, ent->line, (int)type, &now);
        }
        if (!caller_owned)
            orv_shutdown_chain_push(&chain, ent);
    }
    // All freelist entries go back in one call once every action has run, so none of them can be
    // handed out again while the walk is still going.
    if (chain != nullptr)
        orv_freelist_put_list(orv_shutdown_list_ent_freelist, chain);
    // LIVE must be cleared before the list is given back, since afterwards it belongs to the
    // freelist.
    list->flags &= ~ORV_SHUTDOWN_LIST_FLAG_LIVE;
    // Local lists stay with their caller and REUSE lists stay allocated for the next
    // _orv_shutdown_list_create.
    if (!(list->flags & (ORV_SHUTDOWN_LIST_FLAG_LOCAL | ORV_SHUTDOWN_LIST_FLAG_REUSE)))
        orv_freelist_put(orv_shutdown_list_freelist, list);
}

void orv_shutdown_list_run(orv_shutdown_list_t *list, int verbose_flag)
{
    // Performs the entries in reverse order of registration: after registering A, B and C, the
    // order is C, B, A. A resource registered after the ones it depends on is therefore torn down
    // before them.
    orv_shutdown_list_walk(list, verbose_flag, ORV_TRUE);
}

void orv_shutdown_list_destroy(orv_shutdown_list_t *list, int verbose_flag)
{
    // Drops the entries without tearing down what they stand for; those resources remain the
    // caller's business.
    orv_shutdown_list_walk(list, verbose_flag, ORV_FALSE);
}

/* ---- registration ------------------------------------------------------------------- */

orv_status_t orv_shutdown_add(orv_shutdown_list_t *list, orv_shutdown_list_ent_t *ent, orv_shutdown_target_t target,
                              orv_uint16_t type, const char *file, int line)
{
    // The two failures, this one and an exhausted entry freelist, both return before the list is
    // touched. The typed wrappers rely on that when they tear the resource down themselves.
    if (!orv_shutdown_check_initted())
        return ORV_E_NOT_INITTED;
    if (ent != nullptr) {
        // Caller-owned entries need no allocation, but their storage must stay valid until the
        // walk reaches them.
        ent->flags = ORV_SHUTDOWN_ENT_FLAG_CALLER_OWNED;
    } else {
        ent = static_cast<orv_shutdown_list_ent_t *>(orv_freelist_get(orv_shutdown_list_ent_freelist));
        if (ent == nullptr)
            return ORV_E_NOMEM;
        // A recycled entry may carry flags from its last use; a leftover CALLER_OWNED would keep
        // it from ever returning to the freelist.
        ent->flags = 0;
    }
    ent->type = type;
    ent->target = target;
    // Only the pointer is kept, so the file name must outlive the entry, as a string literal does.
    ent->file = file;
    ent->line = line;
    const bool lock = !(list->flags & ORV_SHUTDOWN_LIST_FLAG_NOLOCK);
    if (lock)
        orv_spinlock_lock(&list->spinlock);
    // Pushing at the head gives the reverse order of the walk. The entry is completely filled in
    // before it becomes reachable, so the lock covers just these two assignments.
    ent->next = list->ent_list;
    list->ent_list = ent;
    if (lock)
        orv_spinlock_unlock(&list->spinlock);
    return ORV_OK;
}

orv_status_t _orv_shutdown_proc(orv_shutdown_list_t *list, orv_shutdown_list_ent_t *ent, orv_shutdown_proc_t proc,
                                void *arg, const char *file, int line)
{
    // A null procedure is refused before anything is registered or called. With a valid one, a
    // failed registration calls proc(arg) at once, so proc must be ready to run by the time of
    // this call.
    if (proc == nullptr)
        return ORV_E_INVAL;
    orv_shutdown_target_t t{};
    t.proc.proc = proc;
    t.proc.arg = arg;
    return orv_shutdown_add_or_perform(list, ent, t, ORV_SHUTDOWN_TYPE_PROC, file, line);
}

orv_status_t _orv_shutdown_mem(orv_shutdown_list_t *list, orv_shutdown_list_ent_t *ent, void *addr, size_t size,
                               const char *file, int line)
{
    // The address and size are stored as given, and the block is freed to the main pool when the
    // list runs or right here if registration fails.
    orv_shutdown_target_t t{};
    t.mem.addr = addr;
    t.mem.size = size;
    return orv_shutdown_add_or_perform(list, ent, t, ORV_SHUTDOWN_TYPE_MEM, file, line);
}

orv_status_t _orv_shutdown_memzero(orv_shutdown_list_t *list, orv_shutdown_list_ent_t *ent, void *addr,
                                   size_t size, const char *file, int line)
{
    // Zeroing needs the memory to be still there. Registered after _orv_shutdown_mem for the same
    // block, it runs first because of the reverse order, and the block is freed afterwards.
    orv_shutdown_target_t t{};
    t.mem.addr = addr;
    t.mem.size = size;
    return orv_shutdown_add_or_perform(list, ent, t, ORV_SHUTDOWN_TYPE_MEMZERO, file, line);
}

orv_status_t _orv_shutdown_mutex(orv_shutdown_list_t *list, orv_shutdown_list_ent_t *ent, orv_mutex_t *mutex,
                                 const char *name, const char *file, int line)
{
    orv_shutdown_target_t t{};
    t.mutex = mutex;
    // Calls orv_shutdown_add directly instead of orv_shutdown_add_or_perform, so that an immediate
    // destroy can report the caller's lock name. Entries do not store the name, and the walk uses
    // the generic one.
    orv_status_t status = orv_shutdown_add(list, ent, t, ORV_SHUTDOWN_TYPE_MUTEX, file, line);
    if (status != ORV_OK)
        _orv_mutex_destroy(mutex, name, file, line);
    return status;
}

orv_status_t _orv_shutdown_cond(orv_shutdown_list_t *list, orv_shutdown_list_ent_t *ent, orv_cond_t *cond,
                                const char *name, const char *file, int line)
{
    orv_shutdown_target_t t{};
    t.cond = cond;
    // As with mutexes, the name is used only for the destroy that follows a failed registration.
    orv_status_t status = orv_shutdown_add(list, ent, t, ORV_SHUTDOWN_TYPE_COND, file, line);
    if (status != ORV_OK)
        _orv_cond_destroy(cond, name, file, line);
    return status;
}

orv_status_t _orv_shutdown_rwlock(orv_shutdown_list_t *list, orv_shutdown_list_ent_t *ent, orv_rwlock_t *rwlock,
                                  const char *name, const char *file, int line)
{
    orv_shutdown_target_t t{};
    t.rwlock = rwlock;
    // Same pattern as the mutex and condition variable: on failure the lock is destroyed here
    // under its own name.
    orv_status_t status = orv_shutdown_add(list, ent, t, ORV_SHUTDOWN_TYPE_RWLOCK, file, line);
    if (status != ORV_OK)
        _orv_rwlock_destroy(rwlock, name, file, line);
    return status;
}

orv_status_t _orv_shutdown_spinlock(orv_shutdown_list_t *list, orv_shutdown_list_ent_t *ent,
                                    orv_spinlock_t *spinlock, const char *file, int line)
{
    orv_shutdown_target_t t{};
    t.spinlock = spinlock;
    return orv_shutdown_add_or_perform(list, ent, t, ORV_SHUTDOWN_TYPE_SPINLOCK, file, line);
}

orv_status_t _orv_shutdown_thread_group(orv_shutdown_list_t *list, orv_shutdown_list_ent_t *ent,
                                        orv_thread_group_t *group, const char *file, int line)
{
    orv_shutdown_target_t t{};
    t.thread_group = group;
    return orv_shutdown_add_or_perform(list, ent, t, ORV_SHUTDOWN_TYPE_THREAD_GROUP, file, line);
}

orv_status_t _orv_shutdown_freelist(orv_shutdown_list_t *list, orv_shutdown_list_ent_t *ent,
                                    struct orv_freelist_s **freelistp, const char *file, int line)
{
    orv_shutdown_target_t t{};
    // What is registered is the address of the caller's pointer. It is read when the entry is
    // performed, so the variable must live until then, and a value assigned after registration is
    // the one destroyed.
    t.freelistp = freelistp;
    return orv_shutdown_add_or_perform(list, ent, t, ORV_SHUTDOWN_TYPE_FREELIST, file, line);
}

orv_status_t _orv_shutdown_hash(orv_shutdown_list_t *list, orv_shutdown_list_ent_t *ent,
                                struct orv_hash_table_s **hashp, const char *file, int line)
{
    orv_shutdown_target_t t{};
    // The slot is read at teardown, so it may still be null now and be filled in later.
    t.hashp = hashp;
    return orv_shutdown_add_or_perform(list, ent, t, ORV_SHUTDOWN_TYPE_HASH, file, line);
}

orv_status_t _orv_shutdown_vhash(orv_shutdown_list_t *list, orv_shutdown_list_ent_t *ent,
                                 struct orv_vhash_table_s **vhashp, const char *file, int line)
{
    orv_shutdown_target_t t{};
    t.vhashp = vhashp;
    return orv_shutdown_add_or_perform(list, ent, t, ORV_SHUTDOWN_TYPE_VHASH, file, line);
}

orv_status_t _orv_shutdown_list_dl(orv_shutdown_list_t *list, orv_shutdown_list_ent_t *ent,
                                   struct orv_list_dl_holder_s **listp, const char *file, int line)
{
    orv_shutdown_target_t t{};
    t.listp = listp;
    return orv_shutdown_add_or_perform(list, ent, t, ORV_SHUTDOWN_TYPE_LIST_DL, file, line);
}

orv_status_t _orv_shutdown_queue(orv_shutdown_list_t *list, orv_shutdown_list_ent_t *ent,
                                 struct orv_queue_s **queuep, const char *file, int line)
{
    orv_shutdown_target_t t{};
    t.queuep = queuep;
    return orv_shutdown_add_or_perform(list, ent, t, ORV_SHUTDOWN_TYPE_QUEUE, file, line);
}

orv_status_t _orv_shutdown_bool(orv_shutdown_list_t *list, orv_shutdown_list_ent_t *ent, orv_bool_t *boolp,
                                const char *file, int line)
{
    orv_shutdown_target_t t{};
    // A failed registration clears the flag too, so the caller then finds *boolp at ORV_FALSE.
    t.boolp = boolp;
    return orv_shutdown_add_or_perform(list, ent, t, ORV_SHUTDOWN_TYPE_BOOL, file, line);
}

/* ---- messages ------------------------------------------------------------------------ */

orv_status_t _orv_shutdown_vlog(const char *file, int line, orv_shutdown_list_t *sl, orv_shutdown_list_ent_t *ent,
                                orv_log_prio_t, int, const char *fmt, va_list ap)
{
    if (!orv_shutdown_check_initted())
        return ORV_E_NOT_INITTED;
    const size_t fmt_len = strlen(fmt);
    // Starts with at least 256 bytes, or room for a longer format plus newline and terminator: a
    // 300-character format gives 302. This is only a first guess, since the arguments can make the
    // text longer.
    size_t buf_len = fmt_len > 253 ? fmt_len + 2 : 256;
    char *buf;
    size_t len;
    for (;;) {
        buf = static_cast<char *>(_orv_malloc_proc(buf_len, ORV_TRUE, ORV_MEM_POOL_ID__ORV_MAIN, file, line));
        if (buf == nullptr)
            return ORV_E_NOMEM;
        va_list aq;
        // Formatting consumes the argument list, so each attempt works on a fresh copy and ap
        // stays usable for the next one.
        va_copy(aq, ap);
        orv_status_t status = _orv_vsprintf(file, line, buf, buf_len, fmt, aq);
        va_end(aq);
        len = status == ORV_OK ? strlen(buf) : 0;
        /* Room must stay for the newline this function may add. */
        const bool full = status == ORV_OK && len == buf_len - 1 && buf[len - 1] != '\n';
        if (status == ORV_OK && !full)
            break;
        // Freed before buf_len is doubled, because the free call must get the size this buffer was
        // allocated with.
        _orv_free_proc(buf, buf_len, ORV_TRUE, ORV_MEM_POOL_ID__ORV_MAIN, file, line);
        if (status != ORV_OK && status != ORV_E_BUF_TOO_SMALL)
            return status;
        buf_len *= 2;
    }
    // An empty message is refused, which also keeps the buf[len - 1] below within the buffer.
    if (len == 0) {
        _orv_free_proc(buf, buf_len, ORV_TRUE, ORV_MEM_POOL_ID__ORV_MAIN, file, line);
        return ORV_E_INVAL;
    }
    if (buf[len - 1] != '\n') {
        buf[len++] = '\n';
        buf[len] = '\0';
    }
    orv_shutdown_target_t t{};
    // The text waits until shutdown, so it is moved to a block of exact size: "bye" becomes 4
    // characters with the newline and takes 5 bytes.
    char *text = static_cast<char *>(_orv_malloc_proc(len + 1, ORV_TRUE, ORV_MEM_POOL_ID__ORV_MAIN, file, line));
    if (text != nullptr) {
        memcpy(text, buf, len + 1);
        _orv_free_proc(buf, buf_len, ORV_TRUE, ORV_MEM_POOL_ID__ORV_MAIN, file, line);
        t.log.buf = text;
        t.log.buf_len = (int)(len + 1);
    } else {
        // Failing to get the smaller block is not an error. The formatting buffer is kept instead,
        // with its full allocated size recorded for the later free.
        t.log.buf = buf;
        t.log.buf_len = (int)buf_len;
    }
    orv_status_t status = orv_shutdown_add(sl, ent, t, ORV_SHUTDOWN_TYPE_LOG, file, line);
    // Message text is freed here because orv_shutdown_perform has no action for this type.
    if (status != ORV_OK)
        _orv_free_proc(t.log.buf, (size_t)t.log.buf_len, ORV_TRUE, ORV_MEM_POOL_ID__ORV_MAIN, file, line);
    return status;
}

orv_status_t _orv_shutdown_log(const char *file, int line, orv_shutdown_list_t *sl, orv_shutdown_list_ent_t *ent,
                               orv_log_prio_t pri, int fl, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    orv_status_t status = _orv_shutdown_vlog(file, line, sl, ent, pri, fl, fmt, ap);
    va_end(ap);
    return status;
}

/* ---- create and register -------------------------------------------------------------- */

orv_status_t _orv_mutex_init_flag_on_shutdown_list(const char *file, int line, orv_mutex_t *mutex, const char *name,
                                                   int flag, orv_shutdown_list_t *sl)
{
    // If the initialization fails nothing is registered. If the registration fails,
    // _orv_shutdown_mutex has already destroyed the mutex, so any status other than ORV_OK means
    // there is no mutex to use or destroy. The other create-and-register functions below follow
    // the same rule.
    orv_status_t status = _orv_mutex_init(mutex, name, ORV_FALSE, flag, file, line);
    if (status != ORV_OK)
        return status;
    return _orv_shutdown_mutex(sl, nullptr, mutex, name, file, line);
}

orv_status_t _orv_mutex_init_on_shutdown_list(const char *file, int line, orv_mutex_t *mutex, const char *name,
                                              orv_shutdown_list_t *sl)
{
    return _orv_mutex_init_flag_on_shutdown_list(file, line, mutex, name, 0, sl);
}

orv_status_t _orv_cond_init_on_shutdown_list(const char *file, int line, orv_cond_t *cond, const char *name,
                                             orv_shutdown_list_t *sl)
{
    orv_status_t status = _orv_cond_init(cond, name, file, line);
    if (status != ORV_OK)
        return status;
    return _orv_shutdown_cond(sl, nullptr, cond, name, file, line);
}

orv_status_t _orv_spinlock_init_on_shutdown_list(const char *file, int line, orv_spinlock_t *spinlock,
                                                 const char *name, orv_shutdown_list_t *sl)
{
    orv_status_t status = _orv_spinlock_init(spinlock, name, file, line);
    if (status != ORV_OK)
        return status;
    return _orv_shutdown_spinlock(sl, nullptr, spinlock, file, line);
}

orv_status_t _orv_rwlock_init_on_shutdown_list(const char *file, int line, orv_rwlock_t *rwlock, const char *name,
                                               orv_shutdown_list_t *sl)
{
    orv_status_t status = _orv_rwlock_init(rwlock, name, file, line);
    if (status != ORV_OK)
        return status;
    return _orv_shutdown_rwlock(sl, nullptr, rwlock, name, file, line);
}

orv_status_t _orv_thread_group_init_on_shutdown_list(const char *file, int line, orv_thread_group_t *group,
                                                     orv_shutdown_list_t *sl)
{
    orv_status_t status = _orv_thread_group_init(group, file, line);
    if (status != ORV_OK)
        return status;
    return _orv_shutdown_thread_group(sl, nullptr, group, file, line);
}

void *_orv_malloc_on_shutdown_list(const char *file, int line, size_t size, orv_shutdown_list_t *sl)
{
    void *addr = _orv_malloc_proc(size, ORV_TRUE, ORV_MEM_POOL_ID__ORV_MAIN, file, line);
    if (addr == nullptr)
        return nullptr;
    // No free is needed here: a failed registration has already released the block, and freeing it
    // again would be a double free.
    if (_orv_shutdown_mem(sl, nullptr, addr, size, file, line) != ORV_OK)
        return nullptr;
    return addr;
}

void *_orv_malloc_zero_on_shutdown_list(const char *file, int line, size_t size, orv_shutdown_list_t *sl)
{
    // Clearing waits for the null check because null covers both a failed allocation and a failed
    // registration, after which the block is gone.
    void *addr = _orv_malloc_on_shutdown_list(file, line, size, sl);
    if (addr != nullptr)
        memset(addr, 0, size);
    return addr;
}

char *_orv_strdup_on_shutdown_list(const char *file, int line, const char *str, orv_shutdown_list_t *sl)
{
    // The size includes the terminator, so the copy below carries it along; str must not be null.
    const size_t size = strlen(str) + 1;
    char *copy = static_cast<char *>(_orv_malloc_on_shutdown_list(file, line, size, sl));
    if (copy != nullptr)
        memcpy(copy, str, size);
    return copy;
}
