/*
 * File I/O in the module build: the kernel offers the library no files,
 * so every operation answers 49 ("Feature not implemented") and touches
 * none of its arguments. Only the layer's start succeeds.
 */
#include "common/orv_error.h"
#include "common/orv_sys_fileio.h"

orv_status_t orv_sys_fileio_init(orv_fileio_param_t *param)
{
    param->max_file_len = 0x7FFFFFFFFFFFFFFFull;
    return ORV_OK;
}

void orv_sys_fileio_shutdown(void) {}

#define ORV_FILEIO_NONE { return ORV_E_NOT_IMPLEMENTED; }

orv_status_t orv_sys_fileio_open(const char *, orv_fileio_mode_t, orv_sys_fileio_handle_t *) ORV_FILEIO_NONE
orv_status_t orv_sys_fileio_open_perm(const char *, orv_fileio_mode_t, orv_uint32_t,
                                      orv_sys_fileio_handle_t *) ORV_FILEIO_NONE
orv_status_t orv_sys_fileio_close(orv_sys_fileio_handle_t *) ORV_FILEIO_NONE
orv_status_t orv_sys_fileio_read(orv_sys_fileio_handle_t, void *, orv_fileio_offset_t,
                                 orv_fileio_offset_t *) ORV_FILEIO_NONE
orv_status_t orv_sys_fileio_pread(orv_sys_fileio_handle_t, orv_fileio_offset_t, void *, orv_fileio_offset_t,
                                  orv_fileio_offset_t *) ORV_FILEIO_NONE
orv_status_t orv_sys_fileio_write(orv_sys_fileio_handle_t, const void *, orv_fileio_offset_t,
                                  orv_fileio_offset_t *) ORV_FILEIO_NONE
orv_status_t orv_sys_fileio_pwrite(orv_sys_fileio_handle_t, orv_fileio_offset_t, const void *, orv_fileio_offset_t,
                                   orv_fileio_offset_t *) ORV_FILEIO_NONE
orv_status_t orv_sys_fileio_seek(orv_sys_fileio_handle_t, orv_fileio_offset_t, orv_fileio_whence_t,
                                 orv_fileio_offset_t *) ORV_FILEIO_NONE
orv_status_t orv_sys_fileio_truncate(orv_sys_fileio_handle_t, orv_fileio_offset_t) ORV_FILEIO_NONE
orv_status_t orv_sys_fileio_fsync(orv_sys_fileio_handle_t) ORV_FILEIO_NONE
orv_status_t orv_sys_fileio_fsync_data(orv_sys_fileio_handle_t) ORV_FILEIO_NONE
orv_status_t orv_sys_fileio_lock(orv_sys_fileio_handle_t, orv_fileio_lock_flags_t, orv_fileio_offset_t,
                                 int) ORV_FILEIO_NONE
orv_status_t orv_sys_fileio_stat(orv_sys_fileio_handle_t, orv_fileio_stat_t *) ORV_FILEIO_NONE
orv_status_t orv_sys_fileio_stat_name(const char *, orv_fileio_stat_t *) ORV_FILEIO_NONE
orv_status_t orv_sys_fileio_statfs(orv_sys_fileio_handle_t, orv_fileio_statfs_t *) ORV_FILEIO_NONE
orv_status_t orv_sys_fileio_statfs_name(const char *, orv_fileio_statfs_t *) ORV_FILEIO_NONE
orv_status_t orv_sys_fileio_mmap(orv_sys_fileio_handle_t, orv_fileio_offset_t, size_t, orv_fileio_mmap_prot_t,
                                 orv_fileio_mmap_flags_t, void **) ORV_FILEIO_NONE
orv_status_t orv_sys_fileio_munmap(void *, size_t) ORV_FILEIO_NONE
orv_status_t orv_sys_fileio_create(const char *, orv_fileio_mode_t) ORV_FILEIO_NONE
orv_status_t orv_sys_fileio_delete(const char *) ORV_FILEIO_NONE
orv_status_t orv_sys_fileio_rename(const char *, const char *) ORV_FILEIO_NONE
orv_status_t orv_sys_fileio_mkdir(const char *) ORV_FILEIO_NONE
orv_status_t orv_sys_fileio_rmdir(const char *) ORV_FILEIO_NONE
orv_status_t orv_sys_fileio_make_temp(char *, orv_sys_fileio_handle_t *) ORV_FILEIO_NONE
orv_status_t orv_sys_fileio_getcwd(char *, size_t) ORV_FILEIO_NONE
orv_status_t orv_sys_fileio_opendir(const char *, orv_sys_fileio_dir_handle_t *, orv_fileio_dirent_t *) ORV_FILEIO_NONE
orv_status_t orv_sys_fileio_readdir(orv_sys_fileio_dir_handle_t, orv_fileio_dirent_t *) ORV_FILEIO_NONE
orv_status_t orv_sys_fileio_closedir(orv_sys_fileio_dir_handle_t) ORV_FILEIO_NONE
orv_status_t orv_sys_fileio_seekdir(orv_sys_fileio_dir_handle_t, long) ORV_FILEIO_NONE
orv_status_t orv_sys_fileio_telldir(orv_sys_fileio_dir_handle_t, long *) ORV_FILEIO_NONE
