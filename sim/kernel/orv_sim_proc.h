/*
 * The kernel stand-in's /proc: entries made by create_proc_entry and
 * proc_mkdir under the file system "proc" mounted at "/proc" of the
 * namespace (so the walk and the system calls reach them), seq_file, the
 * built-in "devices" (the character devices) and "mounts" (each mount
 * with its super block's show_options), "sys/vm/drop_caches" (writing 1
 * or 3 drops the clean page cache), and SysRq keys with a trigger
 * for tests.
 */
#pragma once

struct seq_operations {
    void *(*start)(struct seq_file *m, loff_t *pos) = nullptr;
    void (*stop)(struct seq_file *m, void *v) = nullptr;
    void *(*next)(struct seq_file *m, void *v, loff_t *pos) = nullptr;
    int (*show)(struct seq_file *m, void *v) = nullptr;
};
struct seq_file {
    char *buf;
    size_t size;
    size_t count;
    bool filled; /* the whole text made (at the first read) */
    loff_t index;
    const struct seq_operations *op;
    struct mutex lock;
    void *private_data;
};
int seq_open(struct file *file, const struct seq_operations *op);
ssize_t seq_read(struct file *file, char *buf, size_t size, loff_t *ppos);
loff_t seq_lseek(struct file *file, loff_t offset, int origin);
int seq_release(struct inode *inode, struct file *file);
int seq_printf(struct seq_file *m, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
int seq_puts(struct seq_file *m, const char *s);
int seq_putc(struct seq_file *m, char c);
int single_open(struct file *file, int (*show)(struct seq_file *, void *), void *data);
int single_release(struct inode *inode, struct file *file);

struct proc_dir_entry {
    const char *name; /* the last component */
    mode_t mode;
    const struct file_operations *proc_fops;
    void *data;
    struct proc_dir_entry *parent;
    unsigned long id; /* the inode number, never reused */
};
/* A directory or an entry under parent (the /proc root when null); the
 * name may hold '/' through directories that exist. Null when a
 * directory on the way is missing, the name is taken or the failure is
 * injected. Mode 0 is a regular file readable by all. */
struct proc_dir_entry *proc_mkdir(const char *name, struct proc_dir_entry *parent);
struct proc_dir_entry *create_proc_entry(const char *name, mode_t mode, struct proc_dir_entry *parent);
void remove_proc_entry(const char *name, struct proc_dir_entry *parent);
extern struct file_system_type orv_sim_proc_fs_type;
/* The entry of a /proc inode (its data for the entry's open), or null. */
struct proc_dir_entry *PDE(const struct inode *inode);
/* Makes "fs", "devices", "mounts" and "sys/vm/drop_caches" (the
 * namespace's root does). */
void orv_sim_proc_make_builtins(void);
/* Whether an entry of that path (below /proc) exists. */
bool orv_sim_proc_exists(const char *name);
/* The names remove_proc_entry was called with, oldest first, since the
 * last clear (for tests). */
std::vector<std::string> orv_sim_proc_removed(void);
/* The next proc_mkdir or create_proc_entry of exactly this name fails. */
void orv_sim_proc_fail(const char *name);
/* Each mount of the namespace as a line of /proc/mounts. */
void orv_sim_show_mounts(struct seq_file *m);

/* ---- SysRq --------------------------------------------------------------------------- */

struct sysrq_key_op {
    void (*handler)(int key, struct tty_struct *tty) = nullptr;
    const char *help_msg = nullptr;
    const char *action_msg = nullptr;
    int enable_mask = 0;
};
/* 0, or -1 when the key is taken. */
int register_sysrq_key(int key, struct sysrq_key_op *op);
/* 0, or -1 when the key is not op's. */
int unregister_sysrq_key(int key, struct sysrq_key_op *op);
/* The console's key press: the handler of the key (action_msg logged
 * first); false when no operation has it. */
bool orv_sim_sysrq_trigger(int key);
struct sysrq_key_op *orv_sim_sysrq_op(int key);
