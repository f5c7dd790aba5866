/*
 * The file I/O layer's front: the layer start and stop, handle checks and
 * mode checks, and the composite operations (mkpath, write_data,
 * delete_all_files). Invariant: a handle whose valid flag is set owns an
 * open descriptor or directory stream, and is_dir says which.
 */
#include "common/orv_fileio.h"

#include <string.h>

#include "common/orv_assert.h"
#include "common/orv_error.h"
#include "common/orv_freelist.h"
#include "common/orv_log.h"
#include "common/orv_mem.h"
#include "common/orv_layer.h"
#include "common/orv_shutdown.h"

orv_freelist_t *orv_fileio_handles_freelist = nullptr;

namespace {

orv_fileio_param_t orv_fileio_param;

/* Handles: a few kept, eight made at start. */
constexpr size_t orv_fileio_handles_max = 16;
constexpr size_t orv_fileio_handles_initial = 8;

orv_status_t orv_fileio_handle_init(void *, void *) { return ORV_OK; }
void orv_fileio_handle_clean(void *, void *) {}

orv_status_t orv_fileio_real_init(void)
{
    if (orv_sys_fileio_init(&orv_fileio_param) != ORV_OK)
        return ORV_E_INIT_FAILED;
    orv_status_t rc = _orv_freelist_create(
        ORV_FREELIST_FLAG_SLAB_RETRY, sizeof(orv_fileio_handle_t), orv_fileio_handles_max, orv_fileio_handles_initial,
        ORV_MEM_POOL_ID__ORV_MAIN, orv_fileio_handle_init, orv_fileio_handle_clean, nullptr,
        offsetof(orv_fileio_handle_t, next), ORV_FILE_LINE, "&orv_fileio_handles_freelist",
        &orv_fileio_handles_freelist);
    if (rc != ORV_OK) {
        orv_sys_fileio_shutdown();
        return ORV_E_NOMEM;
    }
    return ORV_OK;
}

void orv_fileio_real_shutdown(void)
{
    orv_freelist_destroy(orv_fileio_handles_freelist);
    orv_fileio_handles_freelist = nullptr;
    orv_sys_fileio_shutdown();
}

orv_layer_t orv_fileio_layer = ORV_LAYER_INITIALIZER("orv_fileio_init", "orv_fileio_shutdown", orv_fileio_real_init,
                                                     orv_fileio_real_shutdown, orv_fileio_shutdown_auto);

constexpr size_t orv_fileio_path_max = 4096;

bool orv_fileio_started() { return orv_layer_is_initted(&orv_fileio_layer); }

orv_fileio_handle_t *orv_fileio_handle_get()
{
    auto *h = (orv_fileio_handle_t *)orv_freelist_get(orv_fileio_handles_freelist);
    if (h != nullptr)
        memset(h, 0, sizeof(*h));
    return h;
}

void orv_fileio_handle_put(orv_fileio_handle_t *h)
{
    h->valid = ORV_FALSE;
    orv_freelist_put(orv_fileio_handles_freelist, h);
}

/* 511 unless h is an open file handle. */
orv_status_t orv_fileio_check_file(const orv_fileio_handle_t *h)
{
    if (!orv_fileio_started())
        return ORV_E_NOT_INITTED;
    if (h == nullptr || !h->valid || h->is_dir)
        return ORV_E_FILEIO_BAD_HANDLE;
    return ORV_OK;
}

orv_status_t orv_fileio_check_dir(const orv_fileio_handle_t *h)
{
    if (!orv_fileio_started())
        return ORV_E_NOT_INITTED;
    if (h == nullptr || !h->valid || !h->is_dir || h->mode != ORV_FILEIO_TYPE_DIR)
        return ORV_E_FILEIO_BAD_HANDLE;
    return ORV_OK;
}

orv_status_t orv_fileio_check_readable(const orv_fileio_handle_t *h, orv_fileio_offset_t length)
{
    orv_status_t rc = orv_fileio_check_file(h);
    if (rc == ORV_OK && (h->mode & ORV_FILEIO_WRITE_ONLY))
        rc = ORV_E_FILEIO_OPEN_MODE;
    if (rc == ORV_OK && length < 0)
        rc = ORV_E_FILEIO_BAD_LENGTH;
    return rc;
}

orv_status_t orv_fileio_check_writable(const orv_fileio_handle_t *h, orv_fileio_offset_t length)
{
    orv_status_t rc = orv_fileio_check_file(h);
    if (rc == ORV_OK && (h->mode & ORV_FILEIO_READ_ONLY))
        rc = ORV_E_FILEIO_OPEN_MODE;
    if (rc == ORV_OK && length < 0)
        rc = ORV_E_FILEIO_BAD_LENGTH;
    return rc;
}

/* The common start of the name operations: 2 before start, 7 for NULL. */
orv_status_t orv_fileio_check_name(const char *name)
{
    if (!orv_fileio_started())
        return ORV_E_NOT_INITTED;
    return name == nullptr ? ORV_E_INVAL : ORV_OK;
}

} // namespace

orv_status_t orv_fileio_init(void) { return orv_layer_init(&orv_fileio_layer); }
void orv_fileio_shutdown(void) { orv_layer_shutdown(&orv_fileio_layer); }
orv_bool_t orv_fileio_check_initted(void) { return orv_layer_check_initted(&orv_fileio_layer); }
orv_status_t orv_fileio_init_on_shutdown_list(orv_shutdown_list_t *sl)
{
    return orv_layer_init_on_shutdown_list(&orv_fileio_layer, sl);
}
void orv_fileio_shutdown_auto(void *) { orv_fileio_shutdown(); }

orv_status_t orv_fileio_open(const char *filename, orv_fileio_mode_t mode, orv_fileio_handle_t **handle)
{
    return orv_fileio_open_perm(filename, mode, ORV_FILEIO_DEFAULT_PERM, handle);
}

orv_status_t orv_fileio_open_perm(const char *filename, orv_fileio_mode_t mode, orv_uint32_t perm,
                                  orv_fileio_handle_t **handle)
{
    *handle = nullptr;
    orv_status_t rc = orv_fileio_check_name(filename);
    if (rc != ORV_OK)
        return rc;
    if (mode & ~ORV_FILEIO_MODE_MASK)
        return ORV_E_FILEIO_BAD_MODE;
    orv_fileio_handle_t *h = orv_fileio_handle_get();
    if (h == nullptr)
        return ORV_E_NOMEM;
    rc = perm == ORV_FILEIO_DEFAULT_PERM ? orv_sys_fileio_open(filename, mode, &h->u.file_sys_handle)
                                         : orv_sys_fileio_open_perm(filename, mode, perm, &h->u.file_sys_handle);
    if (rc != ORV_OK) {
        orv_fileio_handle_put(h);
        return rc;
    }
    h->mode = mode;
    h->valid = ORV_TRUE;
    *handle = h;
    return ORV_OK;
}

orv_status_t orv_fileio_close(orv_fileio_handle_t **handle)
{
    if (!orv_fileio_started())
        return ORV_E_NOT_INITTED;
    if (handle == nullptr)
        return ORV_E_FILEIO_BAD_HANDLE;
    orv_fileio_handle_t *h = *handle;
    *handle = nullptr;
    if (h == nullptr || !h->valid)
        return ORV_E_FILEIO_BAD_HANDLE;
    if (h->is_dir) {
        *handle = h;
        return ORV_E_FILEIO_BAD_HANDLE;
    }
    orv_status_t rc = orv_sys_fileio_close(&h->u.file_sys_handle);
    orv_fileio_handle_put(h);
    return rc;
}

orv_status_t orv_fileio_read(orv_fileio_handle_t *h, void *buffer, orv_fileio_offset_t length,
                             orv_fileio_offset_t *count)
{
    *count = 0;
    orv_status_t rc = orv_fileio_check_readable(h, length);
    if (rc != ORV_OK || length == 0)
        return rc;
    if (buffer == nullptr)
        return ORV_E_INVAL;
    return orv_sys_fileio_read(h->u.file_sys_handle, buffer, length, count);
}

orv_status_t orv_fileio_pread(orv_fileio_handle_t *h, orv_fileio_offset_t offset, void *buffer,
                              orv_fileio_offset_t length, orv_fileio_offset_t *count)
{
    *count = 0;
    orv_status_t rc = orv_fileio_check_readable(h, length);
    if (rc != ORV_OK || length == 0)
        return rc;
    if (buffer == nullptr)
        return ORV_E_INVAL;
    return orv_sys_fileio_pread(h->u.file_sys_handle, offset, buffer, length, count);
}

orv_status_t orv_fileio_write(orv_fileio_handle_t *h, const void *buffer, orv_fileio_offset_t length,
                              orv_fileio_offset_t *count)
{
    *count = 0;
    orv_status_t rc = orv_fileio_check_writable(h, length);
    if (rc != ORV_OK || length == 0)
        return rc;
    if (buffer == nullptr)
        return ORV_E_INVAL;
    return orv_sys_fileio_write(h->u.file_sys_handle, buffer, length, count);
}

orv_status_t orv_fileio_pwrite(orv_fileio_handle_t *h, orv_fileio_offset_t offset, const void *buffer,
                               orv_fileio_offset_t length, orv_fileio_offset_t *count)
{
    *count = 0;
    orv_status_t rc = orv_fileio_check_writable(h, length);
    if (rc != ORV_OK || length == 0)
        return rc;
    if (buffer == nullptr)
        return ORV_E_INVAL;
    return orv_sys_fileio_pwrite(h->u.file_sys_handle, offset, buffer, length, count);
}

orv_status_t orv_fileio_seek(orv_fileio_handle_t *h, orv_fileio_offset_t offset, orv_fileio_whence_t whence,
                             orv_fileio_offset_t *new_offset)
{
    if (!orv_fileio_started())
        return ORV_E_NOT_INITTED;
    if (h == nullptr || !h->valid)
        return ORV_E_FILEIO_BAD_HANDLE;
    if (h->is_dir || (h->mode & ORV_FILEIO_APPEND))
        return ORV_E_FILEIO_OPEN_MODE;
    if (whence != ORV_FILEIO_SEEK_SET && whence != ORV_FILEIO_SEEK_END && whence != ORV_FILEIO_SEEK_CUR)
        return ORV_E_FILEIO_BAD_WHENCE;
    return orv_sys_fileio_seek(h->u.file_sys_handle, offset, whence, new_offset);
}

orv_status_t orv_fileio_truncate(orv_fileio_handle_t *h, orv_fileio_offset_t size)
{
    orv_status_t rc = orv_fileio_check_writable(h, 0);
    return rc != ORV_OK ? rc : orv_sys_fileio_truncate(h->u.file_sys_handle, size);
}

orv_status_t orv_fileio_fsync(orv_fileio_handle_t *h)
{
    orv_status_t rc = orv_fileio_check_writable(h, 0);
    return rc != ORV_OK ? rc : orv_sys_fileio_fsync(h->u.file_sys_handle);
}

orv_status_t orv_fileio_fsync_data(orv_fileio_handle_t *h)
{
    orv_status_t rc = orv_fileio_check_writable(h, 0);
    return rc != ORV_OK ? rc : orv_sys_fileio_fsync_data(h->u.file_sys_handle);
}

orv_status_t orv_fileio_lock(orv_fileio_handle_t *h, orv_fileio_lock_flags_t flags, orv_fileio_offset_t offset,
                             int length)
{
    orv_status_t rc = orv_fileio_check_file(h);
    return rc != ORV_OK ? rc : orv_sys_fileio_lock(h->u.file_sys_handle, flags, offset, length);
}

orv_status_t orv_fileio_stat(orv_fileio_handle_t *h, orv_fileio_stat_t *st)
{
    orv_status_t rc = orv_fileio_check_file(h);
    if (rc != ORV_OK)
        return rc;
    memset(st, 0, sizeof(*st));
    rc = orv_sys_fileio_stat(h->u.file_sys_handle, st);
    if (rc != ORV_OK)
        memset(st, 0, sizeof(*st));
    return rc;
}

orv_status_t orv_fileio_stat_name(const char *name, orv_fileio_stat_t *st)
{
    orv_status_t rc = orv_fileio_check_name(name);
    if (rc != ORV_OK)
        return rc;
    memset(st, 0, sizeof(*st));
    rc = orv_sys_fileio_stat_name(name, st);
    if (rc != ORV_OK)
        memset(st, 0, sizeof(*st));
    return rc;
}

orv_status_t orv_fileio_statfs(orv_fileio_handle_t *h, orv_fileio_statfs_t *st)
{
    orv_status_t rc = orv_fileio_check_file(h);
    if (rc != ORV_OK)
        return rc;
    memset(st, 0, sizeof(*st));
    return orv_sys_fileio_statfs(h->u.file_sys_handle, st);
}

orv_status_t orv_fileio_statfs_name(const char *name, orv_fileio_statfs_t *st)
{
    orv_status_t rc = orv_fileio_check_name(name);
    if (rc != ORV_OK)
        return rc;
    memset(st, 0, sizeof(*st));
    return orv_sys_fileio_statfs_name(name, st);
}

orv_status_t orv_fileio_mmap(orv_fileio_handle_t *h, orv_fileio_offset_t offset, size_t length,
                             orv_fileio_mmap_prot_t prot, orv_fileio_mmap_flags_t flags, void **addr)
{
    *addr = nullptr;
    if (!orv_fileio_started())
        return ORV_E_NOT_INITTED;
    if (flags & ORV_FILEIO_MAP_ANONYMOUS) {
        if (h != nullptr)
            return ORV_E_FILEIO_BAD_HANDLE;
        return orv_sys_fileio_mmap(-1, offset, length, prot, flags, addr);
    }
    orv_status_t rc = orv_fileio_check_file(h);
    return rc != ORV_OK ? rc : orv_sys_fileio_mmap(h->u.file_sys_handle, offset, length, prot, flags, addr);
}

orv_status_t orv_fileio_munmap(void *addr, size_t length)
{
    if (!orv_fileio_started())
        return ORV_E_NOT_INITTED;
    return addr == nullptr ? ORV_E_INVAL : orv_sys_fileio_munmap(addr, length);
}

orv_status_t orv_fileio_create(const char *filename, orv_fileio_mode_t create_mode)
{
    orv_status_t rc = orv_fileio_check_name(filename);
    if (rc != ORV_OK)
        return rc;
    if (create_mode & ~(ORV_FILEIO_EXCLUSIVE | ORV_FILEIO_TRUNCATE))
        return ORV_E_FILEIO_BAD_MODE;
    return orv_sys_fileio_create(filename, create_mode);
}

orv_status_t orv_fileio_delete(const char *filename, orv_uint32_t delete_mode)
{
    orv_status_t rc = orv_fileio_check_name(filename);
    if (rc != ORV_OK)
        return rc;
    if (delete_mode & ~ORV_FILEIO_DELETE_IGNORE_MISSING)
        return ORV_E_FILEIO_BAD_MODE;
    rc = orv_sys_fileio_delete(filename);
    if (rc == ORV_E_FILEIO_NO_FILE && (delete_mode & ORV_FILEIO_DELETE_IGNORE_MISSING))
        rc = ORV_OK;
    return rc;
}

orv_status_t orv_fileio_rename(const char *old_name, const char *new_name)
{
    orv_status_t rc = orv_fileio_check_name(old_name);
    if (rc == ORV_OK && new_name == nullptr)
        rc = ORV_E_INVAL;
    return rc != ORV_OK ? rc : orv_sys_fileio_rename(old_name, new_name);
}

orv_status_t orv_fileio_mkdir(const char *name, orv_fileio_mkdir_flags_t)
{
    orv_status_t rc = orv_fileio_check_name(name);
    return rc != ORV_OK ? rc : orv_sys_fileio_mkdir(name);
}

orv_status_t orv_fileio_rmdir(const char *name, orv_fileio_rmdir_flags_t)
{
    orv_status_t rc = orv_fileio_check_name(name);
    return rc != ORV_OK ? rc : orv_sys_fileio_rmdir(name);
}

orv_status_t orv_fileio_mkpath(const char *path, orv_bool_t skip_last)
{
    if (path == nullptr)
        return ORV_E_INVAL;
    char buf[orv_fileio_path_max];
    size_t n = strnlen(path, orv_fileio_path_max);
    if (n >= orv_fileio_path_max)
        return ORV_E_FILEIO_BAD_NAME;
    memcpy(buf, path, n + 1);
    if (skip_last) {
        char *slash = strrchr(buf, '/');
        if (slash == nullptr)
            return ORV_E_FILEIO_BAD_NAME;
        *slash = 0;
    }
    for (char *p = buf + 1; *p; p++) {
        if (*p != '/' || p[-1] == '/')
            continue;
        *p = 0;
        orv_status_t rc = orv_fileio_mkdir(buf, 0);
        *p = '/';
        if (rc != ORV_OK && rc != ORV_E_FILEIO_EXISTS)
            return rc;
    }
    if (buf[0] == 0)
        return ORV_OK;
    orv_status_t rc = orv_fileio_mkdir(buf, 0);
    return rc == ORV_E_FILEIO_EXISTS ? ORV_OK : rc;
}

orv_status_t orv_fileio_make_temp(char *name_template, orv_fileio_handle_t **handle)
{
    *handle = nullptr;
    orv_status_t rc = orv_fileio_check_name(name_template);
    if (rc != ORV_OK)
        return rc;
    orv_fileio_handle_t *h = orv_fileio_handle_get();
    if (h == nullptr)
        return ORV_E_NOMEM;
    rc = orv_sys_fileio_make_temp(name_template, &h->u.file_sys_handle);
    if (rc != ORV_OK) {
        orv_fileio_handle_put(h);
        return rc;
    }
    h->mode = 0;
    h->valid = ORV_TRUE;
    *handle = h;
    return ORV_OK;
}

orv_status_t orv_fileio_getcwd(char *buffer, size_t size)
{
    if (!orv_fileio_started())
        return ORV_E_NOT_INITTED;
    if (buffer == nullptr)
        return ORV_E_INVAL;
    if (size < 2)
        return ORV_E_BUF_TOO_SMALL;
    return orv_sys_fileio_getcwd(buffer, size);
}

orv_status_t orv_fileio_opendir(const char *name, orv_fileio_handle_t **handle, orv_fileio_dirent_t *first)
{
    *handle = nullptr;
    orv_status_t rc = orv_fileio_check_name(name);
    if (rc != ORV_OK)
        return rc;
    orv_fileio_handle_t *h = orv_fileio_handle_get();
    if (h == nullptr)
        return ORV_E_NOMEM;
    rc = orv_sys_fileio_opendir(name, &h->u.dir_sys_handle, first);
    if (rc != ORV_OK) {
        orv_fileio_handle_put(h);
        return rc;
    }
    h->mode = ORV_FILEIO_TYPE_DIR;
    h->is_dir = ORV_TRUE;
    h->valid = ORV_TRUE;
    *handle = h;
    return ORV_OK;
}

orv_status_t orv_fileio_readdir(orv_fileio_handle_t *h, orv_fileio_dirent_t *entry)
{
    orv_status_t rc = orv_fileio_check_dir(h);
    return rc != ORV_OK ? rc : orv_sys_fileio_readdir(h->u.dir_sys_handle, entry);
}

orv_status_t orv_fileio_closedir(orv_fileio_handle_t **handle, orv_fileio_dirent_t *)
{
    if (handle == nullptr)
        return orv_fileio_started() ? (orv_status_t)ORV_E_FILEIO_BAD_HANDLE : (orv_status_t)ORV_E_NOT_INITTED;
    orv_status_t rc = orv_fileio_check_dir(*handle);
    if (rc != ORV_OK)
        return rc;
    orv_fileio_handle_t *h = *handle;
    *handle = nullptr;
    rc = orv_sys_fileio_closedir(h->u.dir_sys_handle);
    orv_fileio_handle_put(h);
    return rc;
}

orv_status_t orv_fileio_seekdir(orv_fileio_handle_t *h, long offset)
{
    orv_status_t rc = orv_fileio_check_dir(h);
    return rc != ORV_OK ? rc : orv_sys_fileio_seekdir(h->u.dir_sys_handle, offset);
}

orv_status_t orv_fileio_telldir(orv_fileio_handle_t *h, long *offset)
{
    orv_status_t rc = orv_fileio_check_dir(h);
    return rc != ORV_OK ? rc : orv_sys_fileio_telldir(h->u.dir_sys_handle, offset);
}

orv_status_t orv_fileio_write_data(const char *filename, orv_fileio_offset_t offset, orv_fileio_offset_t length,
                                   const void *data)
{
    orv_fileio_handle_t *h;
    orv_status_t rc = orv_fileio_open(filename, ORV_FILEIO_CREATE | ORV_FILEIO_READ_WRITE, &h);
    if (rc != ORV_OK)
        return rc;
    orv_fileio_offset_t at = -1;
    rc = orv_fileio_seek(h, offset, ORV_FILEIO_SEEK_SET, &at);
    if (rc == ORV_OK && at != offset)
        rc = ORV_E_FILEIO;
    if (rc == ORV_OK) {
        orv_fileio_offset_t bytes_written = 0;
        while (rc == ORV_OK && bytes_written < length) {
            orv_fileio_offset_t n = 0;
            rc = orv_fileio_write(h, (const char *)data + bytes_written, length - bytes_written, &n);
            bytes_written += n;
            if (rc == ORV_OK && n == 0)
                rc = ORV_E_FILEIO_NO_SPACE;
        }
        if (rc == ORV_OK)
            ORV_ASSERT(bytes_written == length);
    }
    orv_status_t close_rc = orv_fileio_close(&h);
    return rc != ORV_OK ? rc : close_rc;
}

orv_status_t orv_fileio_delete_all_files(const char *dirname)
{
    orv_fileio_handle_t *dir;
    orv_fileio_dirent_t entry;
    if (orv_fileio_opendir(dirname, &dir, &entry) != ORV_OK)
        return ORV_OK;
    for (;;) {
        char path[orv_fileio_path_max];
        if (orv_sprintf(path, sizeof(path), "%s%c%s", dirname, '/', entry.name) != ORV_OK) {
            orv_printf("orv_sprintf failed\n");
            break;
        }
        orv_fileio_stat_t st;
        orv_status_t rc = orv_fileio_stat_name(path, &st);
        if (rc != ORV_OK && rc != ORV_E_FILEIO_BAD_MODE) {
            orv_printf("stat failed on %s\n", path);
            break;
        }
        if (rc == ORV_OK && st.mode == ORV_FILEIO_TYPE_FILE &&
            orv_fileio_delete(path, ORV_FILEIO_DELETE_IGNORE_MISSING) != ORV_OK)
            break;
        if (orv_fileio_readdir(dir, &entry) != ORV_OK)
            break;
    }
    orv_fileio_closedir(&dir, &entry);
    return ORV_OK;
}
