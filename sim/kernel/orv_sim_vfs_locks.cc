/* The kernel stand-in's POSIX byte-range locks (see orv_sim_vfs.h): each
 * inode's list under one lock, owners by descriptor table, a request
 * merged with and split against its owner's locks, and waiters woken by
 * every change; and flock's whole-file locks of open files in the same
 * list, apart from them. */
#include <string.h>
#include <sys/file.h>

#include <atomic>
#include <vector>

#include "sim/kernel/orv_sim_vfs_internal.h"

namespace {

// Lock requests arrive as a user's struct flock or a flock command, become a struct file_lock, and
// go to the file's own lock or flock operation if it has one, else to the code here, which checks
// them against inode->i_flock and edits that list. locks_lock guards the lists of all inodes and
// the record of who waits for whom; the single queue locks_wq serves all waiters. Changes are made
// under locks_lock and the queue is woken after its release, whereupon a waiter tests its request
// afresh. POSIX locks are matched by fl_owner and may be split or merged; flock locks are matched
// by fl_file.
orv_sim_leaf_lock locks_lock;
wait_queue_head_t locks_wq;
void apply(struct inode *inode, const struct file_lock *req);
// Atomic because orv_sim_posix_lock_fail stores it without taking locks_lock.
std::atomic<int> fail_next{0}; /* the error of the next lock that would be recorded */

/* A test's failure of the next recording request (locks_lock held): its
 * error, or 0. */
int take_failure(const struct file_lock *fl)
{
    // Unlocks and mere tests do not use the failure up; it stays armed for the next request that
    // would take a lock.
    if (fl->fl_type == F_UNLCK || (fl->fl_flags & FL_ACCESS))
        return 0;
    return fail_next.exchange(0);
}

/* Records the request unless it only tests (locks_lock held). */
void record(struct inode *inode, const struct file_lock *fl)
{
    // An FL_ACCESS request has passed the same conflict check by now, so its caller gets the true
    // answer while the list stays as it was.
    if (!(fl->fl_flags & FL_ACCESS))
        apply(inode, fl);
}

/* Who waits for whom (owner, blocker), under locks_lock. */
std::vector<std::pair<fl_owner_t, fl_owner_t>> &waiting(void)
{
    static auto *v = new std::vector<std::pair<fl_owner_t, fl_owner_t>>; /* never destroyed */
    return *v;
}

// Both ends are inclusive: 0-9 and 10-19 do not overlap, since 9 >= 10 fails, while 0-10 and 10-19
// share byte 10.
bool overlap(const struct file_lock *a, const struct file_lock *b)
{
    return a->fl_end >= b->fl_start && b->fl_end >= a->fl_start;
}

// Locks of one owner never conflict, which lets an owner change the type of its own range, and two
// read locks coexist. flock entries in the same list are skipped by the FL_POSIX test.
bool conflict(const struct file_lock *caller, const struct file_lock *sys)
{
    if (!(sys->fl_flags & FL_POSIX) || caller->fl_owner == sys->fl_owner)
        return false;
    if (!overlap(caller, sys))
        return false;
    return caller->fl_type == F_WRLCK || sys->fl_type == F_WRLCK;
}

// The result points into the inode's list, so it may be used only while locks_lock is held;
// callers copy what they need before they let go.
struct file_lock *first_conflict(struct inode *inode, const struct file_lock *fl)
{
    for (struct file_lock *c = inode->i_flock; c != nullptr; c = c->fl_next) {
        if (conflict(fl, c))
            return c;
    }
    return nullptr;
}

// Leaves fl_next alone, so a lock copied out to a caller carries no link into the inode's list.
void copy_lock(struct file_lock *to, const struct file_lock *from)
{
    to->fl_owner = from->fl_owner;
    to->fl_pid = from->fl_pid;
    to->fl_flags = from->fl_flags;
    to->fl_type = from->fl_type;
    to->fl_start = from->fl_start;
    to->fl_end = from->fl_end;
    to->fl_file = from->fl_file;
}

// Takes owner, pid, file and flags from like, but range and type from the arguments. The caller
// owns the result until it is linked into i_flock, after which apply or flock_remove deletes it.
struct file_lock *new_lock(const struct file_lock *like, loff_t start, loff_t end, unsigned char type)
{
    auto *l = new file_lock();
    locks_init_lock(l);
    copy_lock(l, like);
    l->fl_start = start;
    l->fl_end = end;
    l->fl_type = type;
    return l;
}

/* Applies a request that conflicts with nothing (locks_lock held): the
 * owner's locks lose the range, the request's lock (unless an unlock)
 * takes it, and neighbours of one type merge. */
void apply(struct inode *inode, const struct file_lock *req)
{
    // The list is taken apart into two vectors and relinked at the end. Other owners' locks and
    // all flock locks land in others and keep their order.
    std::vector<struct file_lock *> mine, others;
    for (struct file_lock *l = inode->i_flock; l != nullptr; l = l->fl_next)
        ((l->fl_flags & FL_POSIX) && l->fl_owner == req->fl_owner ? mine : others).push_back(l);
    std::vector<struct file_lock *> kept;
    for (struct file_lock *l : mine) {
        if (!overlap(l, req)) {
            kept.push_back(l);
            continue;
        }
        // What sticks out on either side survives as its own lock: unlocking 40-59 of a lock on
        // 0-99 leaves 0-39 and 60-99. Neither the - 1 nor the + 1 can overflow, because each
        // comparison shows that there is a byte beyond the request's edge.
        if (l->fl_start < req->fl_start)
            kept.push_back(new_lock(l, l->fl_start, req->fl_start - 1, l->fl_type));
        if (l->fl_end > req->fl_end)
            kept.push_back(new_lock(l, req->fl_end + 1, l->fl_end, l->fl_type));
        delete l;
    }
    if (req->fl_type != F_UNLCK) {
        struct file_lock *n = new_lock(req, req->fl_start, req->fl_end, req->fl_type);
        /* merge the owner's adjacent or overlapping locks of the same type */
        for (size_t i = 0; i < kept.size();) {
            struct file_lock *l = kept[i];
            // Adjacent counts as touching: a held read lock 0-9 and a new one 10-19 pass, as 9 + 1
            // >= 10, and become 0-19. The OFFSET_MAX tests come first because adding 1 to that end
            // would overflow.
            bool touches = l->fl_type == n->fl_type &&
                           (l->fl_end == OFFSET_MAX || l->fl_end + 1 >= n->fl_start) &&
                           (n->fl_end == OFFSET_MAX || n->fl_end + 1 >= l->fl_start);
            if (touches) {
                n->fl_start = std::min(n->fl_start, l->fl_start);
                n->fl_end = std::max(n->fl_end, l->fl_end);
                delete l;
                // i stays put after an erase, since the next element has moved into this slot.
                kept.erase(kept.begin() + (long)i);
            } else {
                i++;
            }
        }
        kept.push_back(n);
    }
    // Every fl_next is rewritten from the head on, as the old links may still lead to locks
    // deleted above. Starting at the head's address also covers an empty result.
    struct file_lock **tail = &inode->i_flock;
    for (struct file_lock *l : others) {
        *tail = l;
        tail = &l->fl_next;
    }
    for (struct file_lock *l : kept) {
        *tail = l;
        tail = &l->fl_next;
    }
    *tail = nullptr;
}

/* Whether owner waiting for blocker closes a cycle (locks_lock held). */
bool would_deadlock(fl_owner_t owner, fl_owner_t blocker)
{
    // Follows the chain of blockers. If A already waits for B and B now asks for a range A holds,
    // the walk goes from A to B, which is the owner, and reports a cycle. The hop limit ends the
    // walk in a loop that does not include the owner; a chain that exceeds it counts as no
    // deadlock.
    for (int hops = 0; hops < 32 && blocker != nullptr; hops++) {
        if (blocker == owner)
            return true;
        fl_owner_t next = nullptr;
        for (auto &w : waiting()) {
            if (w.first == blocker)
                next = w.second;
        }
        blocker = next;
    }
    return false;
}

void forget_waiting(fl_owner_t owner)
{
    auto &w = waiting();
    for (size_t i = 0; i < w.size(); i++) {
        if (w[i].first == owner) {
            w.erase(w.begin() + (long)i);
            return;
        }
    }
}

/* A descriptor's lock record into a lock of the file; 0, -EINVAL or -EOVERFLOW. */
int flock_to_posix_lock(struct file *filp, struct file_lock *fl, const struct flock *l)
{
    loff_t start;
    switch (l->l_whence) {
    case SEEK_SET:
        start = 0;
        break;
    case SEEK_CUR:
        start = filp->f_pos;
        break;
    case SEEK_END:
        start = i_size_read(filp->f_path.dentry->d_inode);
        break;
    default:
        return -EINVAL;
    }
    /* Ends past the largest offset are refused before they are summed: a
     * signed sum that overflows is undefined. */
    if (__builtin_add_overflow(start, l->l_start, &start))
        return -EOVERFLOW;
    if (start < 0)
        return -EINVAL;
    fl->fl_end = OFFSET_MAX;
    if (l->l_len > 0) {
        // start is not negative here, so the subtraction cannot overflow. A start of 100 with
        // length 10 ends at 109; a length of 0 keeps OFFSET_MAX and so reaches to the end of the
        // file and beyond.
        if (l->l_len - 1 > OFFSET_MAX - start)
            return -EOVERFLOW;
        fl->fl_end = start + (l->l_len - 1);
    } else if (l->l_len < 0) {
        // A negative length covers the bytes before start: 100 with -10 gives 90-99. The end must
        // be set before start moves.
        fl->fl_end = start - 1;
        start += l->l_len;
        if (start < 0)
            return -EINVAL;
    }
    fl->fl_start = start;
    // The descriptor table is the owner, so threads that share one table share their locks.
    fl->fl_owner = current->files;
    fl->fl_pid = (unsigned)current->tgid;
    fl->fl_file = filp;
    fl->fl_flags = FL_POSIX;
    switch (l->l_type) {
    case F_RDLCK:
    case F_WRLCK:
    case F_UNLCK:
        fl->fl_type = (unsigned char)l->l_type;
        return 0;
    default:
        return -EINVAL;
    }
}

} // namespace

// The stored value is returned unchanged by the request it fails, so it must be in the callers'
// form, a negative errno; 0 disarms it.
void orv_sim_posix_lock_fail(int error) { fail_next = error; }

void locks_init_lock(struct file_lock *fl)
{
    memset(fl, 0, sizeof(*fl));
    // F_RDLCK is 0 on Linux, so a merely zeroed lock would read as a read lock.
    fl->fl_type = F_UNLCK;
}

// fl is both question and answer: a conflicting lock overwrites it whole, and otherwise only its
// type changes, to F_UNLCK.
void posix_test_lock(struct file *filp, struct file_lock *fl)
{
    struct inode *inode = filp->f_path.dentry->d_inode;
    orv_sim_leaf_guard g(locks_lock);
    struct file_lock *c = first_conflict(inode, fl);
    if (c != nullptr)
        copy_lock(fl, c);
    else
        fl->fl_type = F_UNLCK;
}

// Never sleeps. On -EAGAIN or an injected failure the list is unchanged and nobody is woken;
// conflock is filled only on a conflict.
int posix_lock_file(struct file *filp, struct file_lock *fl, struct file_lock *conflock)
{
    struct inode *inode = filp->f_path.dentry->d_inode;
    {
        orv_sim_leaf_guard g(locks_lock);
        if (fl->fl_type != F_UNLCK) {
            struct file_lock *c = first_conflict(inode, fl);
            if (c != nullptr) {
                if (conflock != nullptr)
                    copy_lock(conflock, c);
                return -EAGAIN;
            }
        }
        if (int err = take_failure(fl); err != 0)
            return err;
        record(inode, fl);
    }
    // Taking a lock can free others too: a write lock turned into a read lock lets readers in. So
    // the wake is not limited to unlocks.
    wake_up_all(&locks_wq);
    return 0;
}

int posix_lock_file_wait(struct file *filp, struct file_lock *fl)
{
    struct inode *inode = filp->f_path.dentry->d_inode;
    for (;;) {
        DEFINE_WAIT(wait);
        // Queued before the conflict test: a change made after the test then makes schedule
        // return, whereas queueing after it could miss that wake and sleep on.
        prepare_to_wait(&locks_wq, &wait, TASK_INTERRUPTIBLE);
        int error = 0;
        bool done = false;
        {
            orv_sim_leaf_guard g(locks_lock);
            struct file_lock *c = fl->fl_type == F_UNLCK ? nullptr : first_conflict(inode, fl);
            // The entry of the previous pass goes before the deadlock test, since the blocker may
            // be another one by now.
            forget_waiting(fl->fl_owner);
            if (c == nullptr) {
                error = take_failure(fl);
                if (error == 0)
                    record(inode, fl);
                done = true;
            } else if (!(fl->fl_flags & FL_SLEEP)) {
                error = -EAGAIN; /* only a sleeping request waits */
                done = true;
            } else if (would_deadlock(fl->fl_owner, c->fl_owner)) {
                error = -EDEADLK;
                done = true;
            } else {
                // Added under the same hold of locks_lock as the deadlock test, so two owners
                // starting to wait for each other cannot both miss the cycle.
                waiting().push_back({fl->fl_owner, c->fl_owner});
            }
        }
        if (done) {
            finish_wait(&locks_wq, &wait);
            if (error == 0)
                wake_up_all(&locks_wq);
            return error;
        }
        if (signal_pending(current)) {
            finish_wait(&locks_wq, &wait);
            orv_sim_leaf_guard g(locks_lock);
            // A stale entry would let later deadlock tests follow a wait that has ended.
            forget_waiting(fl->fl_owner);
            return -EINTR;
        }
        schedule();
        finish_wait(&locks_wq, &wait);
    }
}

int vfs_test_lock(struct file *filp, struct file_lock *fl)
{
    if (filp->f_op != nullptr && filp->f_op->lock != nullptr)
        return filp->f_op->lock(filp, F_GETLK, fl);
    posix_test_lock(filp, fl);
    return 0;
}

int vfs_lock_file(struct file *filp, unsigned int cmd, struct file_lock *fl, struct file_lock *conf)
{
    // A file system's own lock operation replaces the code here entirely and is not given conf.
    if (filp->f_op != nullptr && filp->f_op->lock != nullptr)
        return filp->f_op->lock(filp, (int)cmd, fl);
    if (cmd == F_SETLKW)
        return posix_lock_file_wait(filp, fl);
    return posix_lock_file(filp, fl, conf);
}

void locks_remove_posix(struct file *filp, fl_owner_t owner)
{
    struct inode *inode = filp->f_path.dentry->d_inode;
    if (inode == nullptr)
        return;
    {
        orv_sim_leaf_guard g(locks_lock);
        // With no lock recorded on the inode, the file system's lock operation is not called at
        // all. The guard's block ends before the unlock below, because posix_lock_file takes
        // locks_lock itself.
        if (inode->i_flock == nullptr)
            return;
    }
    struct file_lock lock;
    locks_init_lock(&lock);
    lock.fl_type = F_UNLCK;
    lock.fl_flags = FL_POSIX;
    lock.fl_start = 0;
    lock.fl_end = OFFSET_MAX;
    lock.fl_owner = owner;
    lock.fl_pid = (unsigned)current->tgid;
    lock.fl_file = filp;
    vfs_lock_file(filp, F_SETLK, &lock, nullptr);
}

/* ---- flock's whole-file locks ---------------------------------------------------------- */

namespace {

/* One file's flock lock against another file's: either exclusive. POSIX
 * locks are apart from these, as the kernel keeps them. */
bool flock_conflict(const struct file_lock *caller, const struct file_lock *sys)
{
    // The open file is what counts, not the process: two opens by one process can conflict, while
    // descriptors duplicated from one open share its lock.
    return (sys->fl_flags & FL_FLOCK) && sys->fl_file != caller->fl_file &&
           (caller->fl_type == F_WRLCK || sys->fl_type == F_WRLCK);
}

/* filp's flock lock of the inode, or null (locks_lock held). */
struct file_lock **flock_of(struct inode *inode, struct file *filp)
{
    // Returns the address of the pointer that leads to the lock, so that flock_remove can unlink
    // it without tracking a predecessor.
    for (struct file_lock **p = &inode->i_flock; *p != nullptr; p = &(*p)->fl_next)
        if (((*p)->fl_flags & FL_FLOCK) && (*p)->fl_file == filp)
            return p;
    return nullptr;
}

/* Takes filp's flock lock away (locks_lock held): whether it had one. */
bool flock_remove(struct inode *inode, struct file *filp)
{
    struct file_lock **p = flock_of(inode, filp);
    if (p == nullptr)
        return false;
    struct file_lock *l = *p;
    *p = l->fl_next;
    delete l;
    return true;
}

} // namespace

int flock_lock_file_wait(struct file *filp, struct file_lock *fl)
{
    struct inode *inode = filp->f_path.dentry->d_inode;
    bool removed = false;
    {
        orv_sim_leaf_guard g(locks_lock);
        struct file_lock **held = flock_of(inode, filp);
        // Asking for the type already held changes nothing, so the lock is not given up and nobody
        // is woken.
        if (held != nullptr && (*held)->fl_type == fl->fl_type)
            return 0;
        /* A change gives the held lock up first, as the kernel's does: a
         * conversion may let another file's lock in between. */
        removed = flock_remove(inode, filp);
    }
    if (removed)
        wake_up_all(&locks_wq);
    if (fl->fl_type == F_UNLCK)
        return 0;
    for (;;) {
        DEFINE_WAIT(wait);
        prepare_to_wait(&locks_wq, &wait, TASK_INTERRUPTIBLE);
        bool blocked = false;
        {
            orv_sim_leaf_guard g(locks_lock);
            for (struct file_lock *c = inode->i_flock; c != nullptr && !blocked; c = c->fl_next)
                blocked = flock_conflict(fl, c);
            if (!blocked) {
                // Linked under the same hold of locks_lock that found no conflict, so no other
                // file can slip in between.
                struct file_lock *n = new_lock(fl, 0, OFFSET_MAX, fl->fl_type);
                n->fl_next = inode->i_flock;
                inode->i_flock = n;
            }
        }
        // A conversion that fails here, or is interrupted below, leaves the file without any flock
        // lock, as the old one is already gone.
        if (!blocked || !(fl->fl_flags & FL_SLEEP)) {
            finish_wait(&locks_wq, &wait);
            return blocked ? -EWOULDBLOCK : 0;
        }
        if (signal_pending(current)) {
            finish_wait(&locks_wq, &wait);
            return -EINTR;
        }
        schedule();
        finish_wait(&locks_wq, &wait);
    }
}

void locks_remove_flock(struct file *filp)
{
    struct inode *inode = filp->f_path.dentry != nullptr ? (struct inode *)filp->f_path.dentry->d_inode : nullptr;
    if (inode == nullptr)
        return;
    bool removed = false;
    {
        orv_sim_leaf_guard g(locks_lock);
        removed = flock_remove(inode, filp);
    }
    if (removed)
        wake_up_all(&locks_wq);
}

long orv_sim_flock(struct file *filp, unsigned int cmd)
{
    const bool can_sleep = !(cmd & LOCK_NB);
    cmd &= ~(unsigned)LOCK_NB;
    // With LOCK_NB removed, exactly one command must remain: LOCK_SH | LOCK_EX matches none and is
    // refused.
    const int type = cmd == LOCK_SH ? F_RDLCK : cmd == LOCK_EX ? F_WRLCK : cmd == LOCK_UN ? F_UNLCK : -1;
    if (type < 0)
        return -EINVAL;
    if (type != F_UNLCK && !(filp->f_mode & (FMODE_READ | FMODE_WRITE)))
        return -EBADF;
    if (filp->f_path.dentry == nullptr)
        return -EINVAL;
    struct file_lock fl;
    locks_init_lock(&fl);
    fl.fl_owner = current->files; /* the open file owns the lock (fl_file) */
    fl.fl_pid = (unsigned)current->tgid;
    fl.fl_file = filp;
    fl.fl_flags = FL_FLOCK | (can_sleep ? FL_SLEEP : 0);
    fl.fl_type = (unsigned char)type;
    fl.fl_start = 0;
    fl.fl_end = OFFSET_MAX;
    if (filp->f_op != nullptr && filp->f_op->flock != nullptr)
        return filp->f_op->flock(filp, can_sleep ? F_SETLKW : F_SETLK, &fl);
    return flock_lock_file_wait(filp, &fl);
}

/* ---- fcntl's lock commands ------------------------------------------------------------ */

long orv_sim_fcntl_getlk(struct file *filp, struct flock *user)
{
    struct flock l;
    if (copy_from_user(&l, user, sizeof(l)) != 0)
        return -EFAULT;
    if (l.l_type != F_RDLCK && l.l_type != F_WRLCK)
        return -EINVAL;
    struct file_lock fl;
    locks_init_lock(&fl);
    int error = flock_to_posix_lock(filp, &fl, &l);
    if (error != 0)
        return error;
    error = vfs_test_lock(filp, &fl);
    if (error != 0)
        return error;
    l.l_type = fl.fl_type;
    // When nothing conflicts, only l_type changes and the rest of the user's record goes back as
    // it came.
    if (fl.fl_type != F_UNLCK) {
        l.l_pid = (pid_t)fl.fl_pid;
        l.l_start = fl.fl_start;
        // The inclusive range becomes a length: 10-19 gives 10. A range to OFFSET_MAX is given as
        // 0, which also keeps the + 1 from overflowing for a lock of the whole file.
        l.l_len = fl.fl_end == OFFSET_MAX ? 0 : fl.fl_end - fl.fl_start + 1;
        l.l_whence = SEEK_SET;
    }
    return copy_to_user(user, &l, sizeof(l)) != 0 ? -EFAULT : 0;
}

long orv_sim_fcntl_setlk(struct file *filp, unsigned int cmd, struct flock *user)
{
    struct flock l;
    if (copy_from_user(&l, user, sizeof(l)) != 0)
        return -EFAULT;
    struct file_lock fl;
    locks_init_lock(&fl);
    int error = flock_to_posix_lock(filp, &fl, &l);
    if (error != 0)
        return error;
    // Without FL_SLEEP, posix_lock_file_wait would answer a conflict with -EAGAIN instead of
    // waiting.
    if (cmd == F_SETLKW)
        fl.fl_flags |= FL_SLEEP;
    // A read lock needs a file open for reading and a write lock one open for writing; an unlock
    // needs neither.
    if ((fl.fl_type == F_RDLCK && !(filp->f_mode & FMODE_READ)) ||
        (fl.fl_type == F_WRLCK && !(filp->f_mode & FMODE_WRITE)))
        return -EBADF;
    return vfs_lock_file(filp, cmd, &fl, nullptr);
}
