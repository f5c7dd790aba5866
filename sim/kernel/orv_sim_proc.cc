/* The stand-in's /proc (see orv_sim_proc.h): the entry table, the file
 * system "proc" that shows it on the walk, seq_file, the built-in
 * "devices", "mounts" and "sys/vm/drop_caches", and SysRq keys. */
#include <stdarg.h>
#include <string.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "sim/kernel/orv_sim_vfs_internal.h"

namespace {

// Guards every walk of the entry table: find_child, walk and entry_of take no lock themselves, so
// their callers hold this one. Inodes refer to entries by id rather than by pointer, and each use
// looks the id up again, so a removed entry is simply not found. Code that goes on to create
// inodes, or hands names to filldir, first copies what it needs out of the entry and lets the lock
// go.
orv_sim_leaf_lock proc_lock; /* the entry table, the records below */
// Keyed by entry id, so iteration runs in the order of creation; proc_readdir counts its positions
// in that order. Made at first use and reached through a pointer, so static constructors and
// destructors elsewhere can still use it.
std::map<unsigned long, struct proc_dir_entry *> &entries(void)
{
    static auto *v = new std::map<unsigned long, struct proc_dir_entry *>; /* never destroyed */
    return *v;
}
std::vector<std::string> &removed(void)
{
    static auto *v = new std::vector<std::string>;
    return *v;
}
// Names whose next creation is to fail. Being a set, it holds a name once however often it is
// asked for, and add takes it out when it fails that call.
std::set<std::string> &failing(void)
{
    static auto *v = new std::set<std::string>;
    return *v;
}
// Only ever counts up, under proc_lock. An id is never given out twice, so an inode of a removed
// entry cannot be mistaken for a new entry made under the same name.
unsigned long next_id = 2; /* 1: the root */
// Not in entries(): entry_of and walk reach it on their own paths. Top-level entries have its
// address as parent, while its own parent is null.
struct proc_dir_entry proc_root = {"", S_IFDIR | 0555, nullptr, nullptr, nullptr, 1};

/* ---- seq_file ------------------------------------------------------------------------------ */

struct single_ops {
    // Must stay the first member: single_release frees the whole block through the op pointer the
    // seq_file holds.
    struct seq_operations op;
    int (*show)(struct seq_file *, void *);
};

// A one-element sequence: at position 0 the element is the token 1, which only has to be neither
// null nor an error pointer, so that fill calls show exactly once.
void *single_start(struct seq_file *, loff_t *pos) { return *pos == 0 ? (void *)1 : nullptr; }
void *single_next(struct seq_file *, void *, loff_t *pos)
{
    ++*pos;
    return nullptr;
}
void single_stop(struct seq_file *, void *) {}
// The seq_file knows only the embedded op, so the enclosing single_ops is recovered from it to
// find the caller's show function.
int single_show(struct seq_file *m, void *v) { return container_of(m->op, single_ops, op)->show(m, v); }

// Makes room for more bytes plus the terminating NUL that vsnprintf writes. With size 4096, count
// 4000 and more 200, 4201 bytes are needed, so the size doubles to 8192. On failure the old buffer
// and its text stay as they were.
bool grow(struct seq_file *m, size_t more)
{
    if (m->count + more + 1 <= m->size)
        return true;
    size_t size = m->size == 0 ? PAGE_SIZE : m->size;
    while (size < m->count + more + 1)
        size *= 2;
    auto *buf = (char *)kmalloc(size, GFP_KERNEL);
    if (buf == nullptr)
        return false;
    if (m->buf != nullptr) {
        memcpy(buf, m->buf, m->count);
        kfree(m->buf);
    }
    m->buf = buf;
    m->size = size;
    return true;
}

// Runs the whole sequence into the buffer in one go, growing it as needed, so seq_read can serve
// any offset from memory. A negative answer from show, or an error pointer from start or next,
// ends the pass and is returned; a positive answer from show counts as success.
int fill(struct seq_file *m)
{
    loff_t pos = 0;
    void *p = m->op->start(m, &pos);
    int err = 0;
    while (p != nullptr && !IS_ERR(p)) {
        err = m->op->show(m, p);
        if (err < 0)
            break;
        p = m->op->next(m, p, &pos);
    }
    if (IS_ERR(p))
        err = (int)PTR_ERR(p);
    // Runs after errors too, with whatever p was last (null, an error pointer or the element whose
    // show failed), so that stop can undo what start took.
    m->op->stop(m, p);
    m->filled = err >= 0;
    return err < 0 ? err : 0;
}

/* ---- the table ------------------------------------------------------------------------------ */

struct proc_dir_entry *find_child(struct proc_dir_entry *parent, const char *name, size_t len)
{
    for (auto &kv : entries()) {
        struct proc_dir_entry *e = kv.second;
        // The length is compared first because name need not end at len: walk passes a component
        // in the middle of a path, and memcmp must not read past e->name.
        if (e->parent == parent && strlen(e->name) == len && memcmp(e->name, name, len) == 0)
            return e;
    }
    return nullptr;
}

/* The directory the last component of name goes in (proc_lock held), or
 * null; *last points at that component. */
struct proc_dir_entry *walk(const char *name, struct proc_dir_entry *parent, const char **last)
{
    // For "sys/vm/drop_caches" the loop finds "sys" under the root, then "vm" under that, and
    // answers the "vm" directory with *last at "drop_caches". Missing directories are not made;
    // they end the walk with null.
    struct proc_dir_entry *dir = parent != nullptr ? parent : &proc_root;
    for (;;) {
        const char *slash = strchr(name, '/');
        if (slash == nullptr) {
            *last = name;
            return dir;
        }
        dir = find_child(dir, name, (size_t)(slash - name));
        if (dir == nullptr || !S_ISDIR(dir->mode))
            return nullptr;
        name = slash + 1;
    }
}

struct proc_dir_entry *entry_of(unsigned long id)
{
    if (id == 1)
        return &proc_root;
    auto it = entries().find(id);
    return it == entries().end() ? nullptr : it->second;
}

// Makes an entry, or answers null for an injected failure, a missing parent directory, an empty
// last component or a name already there. The caller sets proc_fops on the result.
struct proc_dir_entry *add(const char *name, mode_t mode, struct proc_dir_entry *parent)
{
    orv_sim_leaf_guard g(proc_lock);
    // Matches the name as the caller passed it, path included: a failure set for "sys/vm" does not
    // touch an entry made as "vm" with the "sys" directory as parent.
    if (failing().erase(name) != 0)
        return nullptr;
    const char *last = nullptr;
    struct proc_dir_entry *dir = walk(name, parent, &last);
    if (dir == nullptr || *last == '\0' || find_child(dir, last, strlen(last)) != nullptr)
        return nullptr;
    auto *e = new proc_dir_entry();
    // The entry owns its copy of the name, since the caller's string may not outlive it;
    // remove_proc_entry frees both.
    char *copy = new char[strlen(last) + 1];
    memcpy(copy, last, strlen(last) + 1);
    e->name = copy;
    e->mode = mode;
    e->parent = dir;
    e->id = next_id++;
    entries()[e->id] = e;
    return e;
}

/* ---- the file system -------------------------------------------------------------------------- */

extern const struct inode_operations proc_dir_iops;
extern const struct file_operations proc_dir_fops;
extern const struct dentry_operations proc_dops;
const struct file_operations proc_empty_fops = {};

// The inode number is the entry id, which is how the other operations get from an inode back to
// its entry. An inode already in the cache comes back as it is; a new one is filled from the entry
// and then unlocked for those waiting on it.
struct inode *proc_iget(struct super_block *sb, unsigned long id)
{
    struct inode *inode = iget_locked(sb, id);
    if (inode == nullptr || !(inode->i_state & I_NEW))
        return inode;
    mode_t mode;
    const struct file_operations *fops;
    {
        orv_sim_leaf_guard g(proc_lock);
        struct proc_dir_entry *e = entry_of(id);
        if (e == nullptr) {
            iget_failed(inode);
            return nullptr;
        }
        mode = e->mode;
        // Read once, when the inode is made; an existing inode keeps these operations. The copies
        // let the lock go before the inode is filled.
        fops = e->proc_fops;
    }
    inode->i_mode = (umode_t)mode;
    inode->i_mtime = inode->i_atime = inode->i_ctime = current_fs_time(sb);
    if (S_ISDIR(mode)) {
        inode->i_nlink = 2;
        inode->i_op = &proc_dir_iops;
        inode->i_fop = &proc_dir_fops;
    } else {
        inode->i_fop = fops != nullptr ? fops : &proc_empty_fops;
    }
    unlock_new_inode(inode);
    return inode;
}

struct dentry *proc_lookup(struct inode *dir, struct dentry *dentry, struct nameidata *)
{
    unsigned long id = 0;
    {
        orv_sim_leaf_guard g(proc_lock);
        struct proc_dir_entry *parent = entry_of(dir->i_ino);
        struct proc_dir_entry *e =
            parent == nullptr ? nullptr : find_child(parent, (const char *)dentry->d_name.name, dentry->d_name.len);
        if (e != nullptr)
            id = e->id;
    }
    dentry->d_op = &proc_dops;
    // An unknown name still gets a dentry, with a null inode. proc_revalidate refuses such
    // negative dentries, so an entry created later under that name is found.
    struct inode *inode = id == 0 ? nullptr : proc_iget(dir->i_sb, id);
    d_add(dentry, inode);
    return nullptr;
}

/* An entry removed or made since: looked up again. */
int proc_revalidate(struct dentry *dentry, struct nameidata *)
{
    struct inode *inode = dentry->d_inode;
    orv_sim_leaf_guard g(proc_lock);
    return inode != nullptr && entry_of(inode->i_ino) != nullptr;
}

// Answering 1 drops the dentry at its last reference instead of keeping it cached.
int proc_d_delete(struct dentry *) { return 1; }

// Positions 0 and 1 are "." and ".."; position p from 2 on is the directory's child number p - 2
// in id order, so 5 is the fourth child. The position moves only after filldir takes an entry, so
// one that did not fit is offered again by the next call.
int proc_readdir(struct file *file, void *dirent, filldir_t filldir)
{
    struct inode *inode = file->f_path.dentry->d_inode;
    if (file->f_pos == 0) {
        if (filldir(dirent, ".", 1, 0, inode->i_ino, DT_DIR) != 0)
            return 0;
        file->f_pos = 1;
    }
    if (file->f_pos == 1) {
        if (filldir(dirent, "..", 2, 1, inode->i_ino, DT_DIR) != 0)
            return 0;
        file->f_pos = 2;
    }
    for (;;) {
        std::string name;
        unsigned long id;
        unsigned type;
        {
            // The lock covers one lookup at a time and is dropped before filldir, which copies to
            // the caller's buffer. That is why the name is copied into a string: the entry may be
            // removed in between.
            orv_sim_leaf_guard g(proc_lock);
            struct proc_dir_entry *dir = entry_of(inode->i_ino);
            loff_t index = file->f_pos - 2, i = 0;
            struct proc_dir_entry *found = nullptr;
            for (auto &kv : entries()) {
                if (kv.second->parent == dir && i++ == index) {
                    found = kv.second;
                    break;
                }
            }
            if (dir == nullptr || found == nullptr)
                return 0;
            name = found->name;
            id = found->id;
            type = S_ISDIR(found->mode) ? DT_DIR : DT_REG;
        }
        if (filldir(dirent, name.c_str(), (int)name.size(), file->f_pos, id, type) != 0)
            return 0;
        file->f_pos++;
    }
}

const struct inode_operations proc_dir_iops = {.lookup = proc_lookup};
const struct file_operations proc_dir_fops = {.read = generic_read_dir, .readdir = proc_readdir};
const struct dentry_operations proc_dops = {.d_revalidate = proc_revalidate, .d_delete = proc_d_delete};
// Inodes go away at their last reference, so a later lookup builds a fresh one from the entry.
const struct super_operations proc_sops = {.drop_inode = generic_delete_inode};

int proc_fill_super(struct super_block *sb, void *, int)
{
    sb->s_op = &proc_sops;
    sb->s_magic = 0x9fa0;
    struct inode *root = proc_iget(sb, 1);
    if (root == nullptr)
        return -ENOMEM;
    sb->s_root = d_alloc_root(root);
    if (sb->s_root == nullptr) {
        // No dentry took over the root inode's reference, so it is dropped here.
        iput(root);
        return -ENOMEM;
    }
    sb->s_root->d_op = &proc_dops;
    return 0;
}

int proc_get_sb(struct file_system_type *type, int flags, const char *, void *data, struct vfsmount *mnt)
{
    return get_sb_nodev(type, flags, data, proc_fill_super, mnt);
}

/* ---- the built-in entries ------------------------------------------------------------------- */

int show_devices(struct seq_file *m, void *) { return seq_puts(m, orv_sim_proc_devices().c_str()); }
int open_devices(struct inode *, struct file *file) { return single_open(file, show_devices, nullptr); }
int show_mounts(struct seq_file *m, void *)
{
    orv_sim_show_mounts(m);
    return 0;
}
int open_mounts(struct inode *, struct file *file) { return single_open(file, show_mounts, nullptr); }
/* "1" or "3" (pages; dentries and inodes are the stand-in's to keep) drops
 * the clean page cache; anything else is EINVAL. */
ssize_t write_drop_caches(struct file *, const char *ubuf, size_t n, loff_t *)
{
    char buf[8] = {0};
    // At most 7 bytes are taken, so the zeroed buffer always keeps a terminating NUL and buf[1] is
    // defined even for a single byte. "1" and "3\n" pass; "12" fails on its second character.
    if (n == 0 || n >= sizeof(buf) || copy_from_user(buf, ubuf, n) != 0)
        return -EINVAL;
    const int what = buf[0] - '0';
    if ((what != 1 && what != 3) || (buf[1] != '\0' && buf[1] != '\n'))
        return -EINVAL;
    orv_sim_drop_page_caches();
    return (ssize_t)n;
}
int open_drop_caches(struct inode *, struct file *) { return 0; }
const struct file_operations drop_caches_fops = {.open = open_drop_caches, .write = write_drop_caches};
const struct file_operations devices_fops = {
    .open = open_devices, .release = single_release, .llseek = seq_lseek, .read = seq_read};
const struct file_operations mounts_fops = {
    .open = open_mounts, .release = single_release, .llseek = seq_lseek, .read = seq_read};

bool builtins_made = false;

} // namespace

struct file_system_type orv_sim_proc_fs_type = {
    .name = "proc",
    .fs_flags = 0,
    .get_sb = proc_get_sb,
    .kill_sb = kill_anon_super,
};

void orv_sim_proc_make_builtins(void)
{
    {
        // The flag is tested and set under the lock, but the lock is released before the entries
        // are made, because add takes it itself.
        orv_sim_leaf_guard g(proc_lock);
        if (builtins_made)
            return;
        builtins_made = true;
    }
    proc_mkdir("fs", nullptr);
    create_proc_entry("devices", 0, nullptr)->proc_fops = &devices_fops;
    create_proc_entry("mounts", 0, nullptr)->proc_fops = &mounts_fops;
    // Parents come first: walk does not create "sys" or "sys/vm" on the way to drop_caches.
    proc_mkdir("sys", nullptr);
    proc_mkdir("sys/vm", nullptr);
    // The explicit write-only mode keeps create_proc_entry from applying its read-only default.
    create_proc_entry("sys/vm/drop_caches", S_IFREG | 0200, nullptr)->proc_fops = &drop_caches_fops;
}

struct proc_dir_entry *proc_mkdir(const char *name, struct proc_dir_entry *parent)
{
    return add(name, S_IFDIR | 0555, parent);
}

struct proc_dir_entry *create_proc_entry(const char *name, mode_t mode, struct proc_dir_entry *parent)
{
    // Type and permissions are defaulted separately: mode 0 becomes a regular file with 0444,
    // while S_IFREG | 0200 passes unchanged.
    if ((mode & S_IFMT) == 0)
        mode |= S_IFREG;
    if ((mode & 0777) == 0)
        mode |= S_IRUGO;
    return add(name, mode, parent);
}

void remove_proc_entry(const char *name, struct proc_dir_entry *parent)
{
    orv_sim_leaf_guard g(proc_lock);
    // Recorded before the lookup, so the list shows every removal asked for, including names that
    // had no entry.
    removed().push_back(name);
    const char *last = nullptr;
    struct proc_dir_entry *dir = walk(name, parent, &last);
    struct proc_dir_entry *e = dir == nullptr ? nullptr : find_child(dir, last, strlen(last));
    if (e == nullptr)
        return;
    // Children point to their parent, so freeing a directory that still has some would leave them
    // with a dangling pointer.
    for (auto &kv : entries())
        if (kv.second->parent == e)
            orv_sim_vfs_bug("remove_proc_entry of %s, which has entries", name);
    entries().erase(e->id);
    delete[] e->name;
    delete e;
}

bool orv_sim_proc_exists(const char *name)
{
    orv_sim_leaf_guard g(proc_lock);
    const char *last = nullptr;
    struct proc_dir_entry *dir = walk(name, nullptr, &last);
    return dir != nullptr && find_child(dir, last, strlen(last)) != nullptr;
}

std::vector<std::string> orv_sim_proc_removed(void)
{
    orv_sim_leaf_guard g(proc_lock);
    std::vector<std::string> out;
    // The swap hands over the records and leaves the list empty, so each call reports only the
    // removals since the last one.
    out.swap(removed());
    return out;
}

void orv_sim_proc_fail(const char *name)
{
    orv_sim_leaf_guard g(proc_lock);
    failing().insert(name);
}

// Null once the entry has been removed, even while an open file still holds the inode.
struct proc_dir_entry *PDE(const struct inode *inode)
{
    orv_sim_leaf_guard g(proc_lock);
    return entry_of(inode->i_ino);
}

/* ---- seq_file ------------------------------------------------------------------------------ */

int seq_open(struct file *file, const struct seq_operations *op)
{
    auto *m = (struct seq_file *)kmalloc(sizeof(struct seq_file), GFP_KERNEL);
    if (m == nullptr)
        return -ENOMEM;
    // The zeroes are the starting state fill and grow rely on: no buffer, size and count 0, not
    // filled.
    memset((void *)m, 0, sizeof(*m));
    mutex_init(&m->lock);
    m->op = op;
    file->private_data = m;
    return 0;
}

// The first read produces the whole text and later ones copy from it, so a reader taking small
// pieces sees one consistent snapshot for as long as the file is open. The mutex keeps two readers
// from filling the buffer at once.
ssize_t seq_read(struct file *file, char *buf, size_t size, loff_t *ppos)
{
    auto *m = (struct seq_file *)file->private_data;
    mutex_lock(&m->lock);
    ssize_t ret = 0;
    if (!m->filled)
        ret = fill(m);
    if (ret == 0) {
        loff_t pos = *ppos;
        // At or past the end this is 0, which reads as end of file. With 100 bytes of text,
        // position 90 and a 64-byte buffer, 10 bytes are copied.
        size_t n = pos >= (loff_t)m->count ? 0 : m->count - (size_t)pos;
        if (n > size)
            n = size;
        if (n != 0 && copy_to_user(buf, m->buf + pos, n) != 0) {
            ret = -EFAULT;
        } else {
            *ppos = pos + (loff_t)n;
            ret = (ssize_t)n;
        }
    }
    mutex_unlock(&m->lock);
    return ret;
}

loff_t seq_lseek(struct file *file, loff_t offset, int origin)
{
    if (origin == SEEK_CUR) {
        // A sum that does not fit loff_t is refused rather than wrapped. SEEK_END is refused below
        // as well.
        if (__builtin_add_overflow(offset, file->f_pos, &offset))
            return -EINVAL;
    } else if (origin != SEEK_SET) {
        return -EINVAL;
    }
    if (offset < 0)
        return -EINVAL;
    file->f_pos = offset;
    return offset;
}

int seq_release(struct inode *, struct file *file)
{
    auto *m = (struct seq_file *)file->private_data;
    kfree(m->buf);
    kfree(m);
    return 0;
}

// Formats twice: once without a buffer to learn the length, then into the room grow made. Text
// that does not fit is never cut short; -1 means a format error or no memory, and the buffer's
// text is then unchanged.
int seq_printf(struct seq_file *m, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int len = vsnprintf(nullptr, 0, fmt, ap);
    va_end(ap);
    if (len < 0 || !grow(m, (size_t)len))
        return -1;
    // The first vsnprintf used up the argument list, so it has to be started again.
    va_start(ap, fmt);
    vsnprintf(m->buf + m->count, (size_t)len + 1, fmt, ap);
    va_end(ap);
    // The NUL is not counted, so the next piece of text overwrites it.
    m->count += (size_t)len;
    return 0;
}

int seq_puts(struct seq_file *m, const char *s) { return seq_printf(m, "%s", s); }
int seq_putc(struct seq_file *m, char c) { return seq_printf(m, "%c", c); }

// Builds a private operations table for each open file, because show differs between callers. The
// block belongs to the file until single_release, so files opened this way must name that as their
// release; seq_release alone would leave the table allocated.
int single_open(struct file *file, int (*show)(struct seq_file *, void *), void *data)
{
    auto *ops = (single_ops *)kmalloc(sizeof(single_ops), GFP_KERNEL);
    if (ops == nullptr)
        return -ENOMEM;
    new (ops) single_ops();
    ops->op.start = single_start;
    ops->op.next = single_next;
    ops->op.stop = single_stop;
    ops->op.show = single_show;
    ops->show = show;
    int err = seq_open(file, &ops->op);
    if (err != 0) {
        kfree(ops);
        return err;
    }
    ((struct seq_file *)file->private_data)->private_data = data;
    return 0;
}

int single_release(struct inode *inode, struct file *file)
{
    // Fetched first, since seq_release frees the seq_file that holds the pointer.
    const struct seq_operations *op = ((struct seq_file *)file->private_data)->op;
    seq_release(inode, file);
    kfree(op);
    return 0;
}

/* ---- SysRq --------------------------------------------------------------------------------- */

namespace {
orv_sim_leaf_lock sysrq_lock;
// Indexed by key code, 0 to 127; null marks a free key.
struct sysrq_key_op *sysrq_table[128];
} // namespace

int register_sysrq_key(int key, struct sysrq_key_op *op)
{
    orv_sim_leaf_guard g(sysrq_lock);
    // The first registration keeps the key: a second one fails until the owner unregisters.
    if (key < 0 || key >= 128 || sysrq_table[key] != nullptr)
        return -1;
    sysrq_table[key] = op;
    return 0;
}

int unregister_sysrq_key(int key, struct sysrq_key_op *op)
{
    orv_sim_leaf_guard g(sysrq_lock);
    // Only the operation that is registered can be taken out, so a caller cannot remove another's
    // key.
    if (key < 0 || key >= 128 || sysrq_table[key] != op)
        return -1;
    sysrq_table[key] = nullptr;
    return 0;
}

struct sysrq_key_op *orv_sim_sysrq_op(int key)
{
    orv_sim_leaf_guard g(sysrq_lock);
    return key < 0 || key >= 128 ? nullptr : sysrq_table[key];
}

bool orv_sim_sysrq_trigger(int key)
{
    // The lookup releases sysrq_lock before the handler runs, so a handler may itself register or
    // unregister keys.
    struct sysrq_key_op *op = orv_sim_sysrq_op(key);
    if (op == nullptr || op->handler == nullptr)
        return false;
    printk("SysRq : %s\n", op->action_msg != nullptr ? op->action_msg : "");
    op->handler(key, nullptr);
    return true;
}
