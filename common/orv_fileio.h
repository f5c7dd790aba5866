/*
 * The portable file I/O layer: its own handles, mode bits and statuses
 * (500-521). The front operations check that the layer is started (else 2)
 * and that the handle and its mode allow the operation, then call the
 * platform half (common/orv_sys_fileio.h). A handle is free, open (valid
 * set) or given back; every open ends in exactly one close, closedir or
 * failure path. One handle must not be used by two threads at once.
 */
#pragma once

#include "common/orv_sys_fileio.h"

enum : orv_fileio_mode_t {
    ORV_FILEIO_APPEND = 0x0001,
    ORV_FILEIO_SYNC = 0x0002,
    ORV_FILEIO_READ_ONLY = 0x0004,
    ORV_FILEIO_WRITE_ONLY = 0x0008,
    ORV_FILEIO_READ_WRITE = 0x0010,
    ORV_FILEIO_CREATE = 0x0020,
    ORV_FILEIO_IGNORED_0040 = 0x0040,
    ORV_FILEIO_LOCK = 0x0080,
    ORV_FILEIO_LOCK_NOWAIT = 0x0100,
    ORV_FILEIO_EXCLUSIVE = 0x1000,
    ORV_FILEIO_TRUNCATE = 0x2000,
    ORV_FILEIO_MODE_MASK = 0x31FF,
};

/* The mode of directory handles, and the kinds of orv_fileio_stat_t. */
enum : int {
    ORV_FILEIO_TYPE_DIR = 1,
    ORV_FILEIO_TYPE_FILE = 2,
};

enum : orv_fileio_whence_t {
    ORV_FILEIO_SEEK_SET = 10,
    ORV_FILEIO_SEEK_END = 11,
    ORV_FILEIO_SEEK_CUR = 12,
};

enum : orv_fileio_lock_flags_t {
    ORV_FILEIO_LOCKF_WHOLE_FILE = 0x02,
    ORV_FILEIO_LOCKF_NOWAIT = 0x04,
    ORV_FILEIO_LOCKF_SHARED = 0x08,
    ORV_FILEIO_LOCKF_EXCLUSIVE = 0x10,
};

enum : orv_fileio_mmap_prot_t {
    ORV_FILEIO_PROT_NONE = 0x1,
    ORV_FILEIO_PROT_EXEC = 0x2,
    ORV_FILEIO_PROT_READ = 0x4,
    ORV_FILEIO_PROT_WRITE = 0x8,
};

enum : orv_fileio_mmap_flags_t {
    ORV_FILEIO_MAP_SHARED = 0x1,
    ORV_FILEIO_MAP_PRIVATE = 0x2,
    ORV_FILEIO_MAP_ANONYMOUS = 0x4,
};

enum : orv_uint32_t {
    ORV_FILEIO_DELETE_IGNORE_MISSING = 0x1,
};

typedef struct orv_fileio_handle_s {
    orv_bool_t valid;
    union {
        orv_sys_fileio_handle_t file_sys_handle;
        orv_sys_fileio_dir_handle_t dir_sys_handle;
    } u;
    orv_fileio_mode_t mode;
    struct orv_fileio_handle_s *next;
    /* Whether u holds a directory stream. The mode cannot tell: a file
     * opened with ORV_FILEIO_APPEND alone has the directory handles' mode. */
    orv_bool_t is_dir;
} orv_fileio_handle_t;

/* The layer pattern (common/orv_layer.h); the first start runs the
 * platform start (11 when it fails) and creates the handle freelist (5
 * when it fails), which the last stop destroys. */
extern struct orv_freelist_s *orv_fileio_handles_freelist;
orv_status_t orv_fileio_init(void);
void orv_fileio_shutdown(void);
orv_bool_t orv_fileio_check_initted(void);
orv_status_t orv_fileio_init_on_shutdown_list(struct orv_shutdown_list_s *sl);
void orv_fileio_shutdown_auto(void *ignored);

/* *handle is set in every case (NULL on failure). */
orv_status_t orv_fileio_open(const char *filename, orv_fileio_mode_t mode, orv_fileio_handle_t **handle);
/* The same, but a created file gets the permission bits perm (0644 above)
 * and an existing one is set to them before any byte is written. */
orv_status_t orv_fileio_open_perm(const char *filename, orv_fileio_mode_t mode, orv_uint32_t perm,
                                  orv_fileio_handle_t **handle);
/* *handle becomes NULL except when handle itself is NULL. */
orv_status_t orv_fileio_close(orv_fileio_handle_t **handle);
/* Transfers loop until length bytes or end of file; *count holds the
 * bytes moved, also after an error. */
orv_status_t orv_fileio_read(orv_fileio_handle_t *handle, void *buffer, orv_fileio_offset_t length,
                             orv_fileio_offset_t *count);
orv_status_t orv_fileio_pread(orv_fileio_handle_t *handle, orv_fileio_offset_t offset, void *buffer,
                              orv_fileio_offset_t length, orv_fileio_offset_t *count);
orv_status_t orv_fileio_write(orv_fileio_handle_t *handle, const void *buffer, orv_fileio_offset_t length,
                              orv_fileio_offset_t *count);
orv_status_t orv_fileio_pwrite(orv_fileio_handle_t *handle, orv_fileio_offset_t offset, const void *buffer,
                               orv_fileio_offset_t length, orv_fileio_offset_t *count);
orv_status_t orv_fileio_seek(orv_fileio_handle_t *handle, orv_fileio_offset_t offset, orv_fileio_whence_t whence,
                             orv_fileio_offset_t *new_offset);
orv_status_t orv_fileio_truncate(orv_fileio_handle_t *handle, orv_fileio_offset_t size);
orv_status_t orv_fileio_fsync(orv_fileio_handle_t *handle);
orv_status_t orv_fileio_fsync_data(orv_fileio_handle_t *handle);
orv_status_t orv_fileio_lock(orv_fileio_handle_t *handle, orv_fileio_lock_flags_t flags,
                             orv_fileio_offset_t offset, int length);
orv_status_t orv_fileio_stat(orv_fileio_handle_t *handle, orv_fileio_stat_t *st);
orv_status_t orv_fileio_stat_name(const char *name, orv_fileio_stat_t *st);
orv_status_t orv_fileio_statfs(orv_fileio_handle_t *handle, orv_fileio_statfs_t *st);
orv_status_t orv_fileio_statfs_name(const char *name, orv_fileio_statfs_t *st);
orv_status_t orv_fileio_mmap(orv_fileio_handle_t *handle, orv_fileio_offset_t offset, size_t length,
                             orv_fileio_mmap_prot_t prot, orv_fileio_mmap_flags_t flags, void **addr);
orv_status_t orv_fileio_munmap(void *addr, size_t length);
orv_status_t orv_fileio_create(const char *filename, orv_fileio_mode_t create_mode);
orv_status_t orv_fileio_delete(const char *filename, orv_uint32_t delete_mode);
orv_status_t orv_fileio_rename(const char *old_name, const char *new_name);
orv_status_t orv_fileio_mkdir(const char *name, orv_fileio_mkdir_flags_t flags);
orv_status_t orv_fileio_rmdir(const char *name, orv_fileio_rmdir_flags_t flags);
/* Creates every missing directory of path (without its last component
 * when skip_last). */
orv_status_t orv_fileio_mkpath(const char *path, orv_bool_t skip_last);
orv_status_t orv_fileio_make_temp(char *name_template, orv_fileio_handle_t **handle);
orv_status_t orv_fileio_getcwd(char *buffer, size_t size);
orv_status_t orv_fileio_opendir(const char *name, orv_fileio_handle_t **handle, orv_fileio_dirent_t *first);
/* 520 at the end of the directory. */
orv_status_t orv_fileio_readdir(orv_fileio_handle_t *handle, orv_fileio_dirent_t *entry);
orv_status_t orv_fileio_closedir(orv_fileio_handle_t **handle, orv_fileio_dirent_t *entry);
orv_status_t orv_fileio_seekdir(orv_fileio_handle_t *handle, long offset);
orv_status_t orv_fileio_telldir(orv_fileio_handle_t *handle, long *offset);
/* Writes a whole buffer at an offset of a named file (created if need be). */
orv_status_t orv_fileio_write_data(const char *filename, orv_fileio_offset_t offset, orv_fileio_offset_t length,
                                   const void *data);
/* Deletes the regular files of a directory (not its subdirectories); 0. */
orv_status_t orv_fileio_delete_all_files(const char *dirname);
