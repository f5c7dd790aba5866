/*
 * The platform half of the file I/O layer: one implementation per build
 * (common/posix/ for programs). Every call translates the system's error
 * into a status of the file I/O range (500-521) or of the common range.
 */
#pragma once

#include "common/orv_types.h"

/* A file descriptor in user space. */
typedef int orv_sys_fileio_handle_t;
/* The system's directory stream and entry, opaque here. */
typedef void *orv_sys_fileio_dir_handle_t;
typedef struct dirent orv_sys_fileio_dirent_t;

typedef orv_int64_t orv_fileio_offset_t;
typedef orv_uint64_t orv_fileio_len_t;
typedef int orv_fileio_whence_t;
typedef int orv_fileio_mode_t;
typedef orv_uint32_t orv_fileio_mkdir_flags_t;
typedef orv_uint32_t orv_fileio_rmdir_flags_t;
typedef orv_uint32_t orv_fileio_lock_flags_t;
typedef orv_uint32_t orv_fileio_mmap_prot_t;
typedef orv_uint32_t orv_fileio_mmap_flags_t;

typedef struct orv_fileio_stat_s {
    int mode;
    orv_fileio_offset_t size;
    orv_fileio_offset_t bytes_occupied;
    orv_uint32_t mtime;
    orv_uint32_t ctime;
    orv_uint32_t link_count;
    /* Which file it is: two names of one file give the same pair (0 and 0
     * where the platform does not say). */
    orv_uint64_t dev, ino;
} orv_fileio_stat_t;

typedef struct orv_fileio_statfs_s {
    orv_fileio_len_t fi_total_bytes;
    orv_fileio_len_t fi_bytes_avail;
    orv_fileio_len_t fi_atomic_io_len;
} orv_fileio_statfs_t;

typedef struct orv_fileio_dirent_s {
    const char *name;
    orv_sys_fileio_dirent_t *sys_specific;
} orv_fileio_dirent_t;

typedef struct orv_fileio_param_s {
    orv_fileio_len_t max_file_len;
} orv_fileio_param_t;

/* Permission bits of the files that orv_fileio_open creates. */
inline constexpr orv_uint32_t ORV_FILEIO_DEFAULT_PERM = 0644;

orv_status_t orv_sys_fileio_init(orv_fileio_param_t *param);
void orv_sys_fileio_shutdown(void);
orv_status_t orv_sys_fileio_open(const char *filename, orv_fileio_mode_t mode, orv_sys_fileio_handle_t *handle);
/* The same with the permission bits a created file gets (and an existing
 * one is given), so that secrets are never readable by others. */
orv_status_t orv_sys_fileio_open_perm(const char *filename, orv_fileio_mode_t mode, orv_uint32_t perm,
                                      orv_sys_fileio_handle_t *handle);
orv_status_t orv_sys_fileio_close(orv_sys_fileio_handle_t *handle);
orv_status_t orv_sys_fileio_read(orv_sys_fileio_handle_t handle, void *buffer, orv_fileio_offset_t length,
                                 orv_fileio_offset_t *count);
orv_status_t orv_sys_fileio_pread(orv_sys_fileio_handle_t handle, orv_fileio_offset_t offset, void *buffer,
                                  orv_fileio_offset_t length, orv_fileio_offset_t *count);
orv_status_t orv_sys_fileio_write(orv_sys_fileio_handle_t handle, const void *buffer, orv_fileio_offset_t length,
                                  orv_fileio_offset_t *count);
orv_status_t orv_sys_fileio_pwrite(orv_sys_fileio_handle_t handle, orv_fileio_offset_t offset, const void *buffer,
                                   orv_fileio_offset_t length, orv_fileio_offset_t *count);
orv_status_t orv_sys_fileio_seek(orv_sys_fileio_handle_t handle, orv_fileio_offset_t offset,
                                 orv_fileio_whence_t whence, orv_fileio_offset_t *new_offset);
orv_status_t orv_sys_fileio_truncate(orv_sys_fileio_handle_t handle, orv_fileio_offset_t size);
orv_status_t orv_sys_fileio_fsync(orv_sys_fileio_handle_t handle);
orv_status_t orv_sys_fileio_fsync_data(orv_sys_fileio_handle_t handle);
orv_status_t orv_sys_fileio_lock(orv_sys_fileio_handle_t handle, orv_fileio_lock_flags_t flags,
                                 orv_fileio_offset_t offset, int length);
orv_status_t orv_sys_fileio_stat(orv_sys_fileio_handle_t handle, orv_fileio_stat_t *st);
orv_status_t orv_sys_fileio_stat_name(const char *name, orv_fileio_stat_t *st);
orv_status_t orv_sys_fileio_statfs(orv_sys_fileio_handle_t handle, orv_fileio_statfs_t *st);
orv_status_t orv_sys_fileio_statfs_name(const char *name, orv_fileio_statfs_t *st);
/* handle -1: anonymous mapping. */
orv_status_t orv_sys_fileio_mmap(orv_sys_fileio_handle_t handle, orv_fileio_offset_t offset, size_t length,
                                 orv_fileio_mmap_prot_t prot, orv_fileio_mmap_flags_t flags, void **addr);
orv_status_t orv_sys_fileio_munmap(void *addr, size_t length);
orv_status_t orv_sys_fileio_create(const char *filename, orv_fileio_mode_t create_mode);
orv_status_t orv_sys_fileio_delete(const char *filename);
orv_status_t orv_sys_fileio_rename(const char *old_name, const char *new_name);
orv_status_t orv_sys_fileio_mkdir(const char *name);
orv_status_t orv_sys_fileio_rmdir(const char *name);
orv_status_t orv_sys_fileio_make_temp(char *name_template, orv_sys_fileio_handle_t *handle);
orv_status_t orv_sys_fileio_getcwd(char *buf, size_t size);
orv_status_t orv_sys_fileio_opendir(const char *name, orv_sys_fileio_dir_handle_t *dir, orv_fileio_dirent_t *entry);
orv_status_t orv_sys_fileio_readdir(orv_sys_fileio_dir_handle_t dir, orv_fileio_dirent_t *entry);
orv_status_t orv_sys_fileio_closedir(orv_sys_fileio_dir_handle_t dir);
orv_status_t orv_sys_fileio_seekdir(orv_sys_fileio_dir_handle_t dir, long offset);
orv_status_t orv_sys_fileio_telldir(orv_sys_fileio_dir_handle_t dir, long *offset);
