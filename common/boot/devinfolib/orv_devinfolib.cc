/*
 * The device-information store (see the header): the module, atomic
 * replacement of whole-file items, fixed-size and string reads, the
 * versioned link-level records and the interface table.
 *
 * Sizes read from files are compared in 64 bits, so a count in a file can
 * never wrap the size it is checked against.
 */
#include "common/boot/devinfolib/orv_devinfolib.h"

#include <stdint.h>
#include <string.h>

#include "common/orv_error.h"
#include "common/orv_fileio.h"
#include "common/orv_layer.h"
#include "common/orv_log.h"
#include "common/orv_mem.h"

namespace {

// Used for the "workingkey" and "devicekey" items only; the other items take
// ORV_FILEIO_DEFAULT_PERM. The mode goes to the open of the temporary file, and the rename then
// carries it over to the item.
constexpr orv_uint32_t ORV_DEVINFOLIB_PERM_SECRET = 0600;
// Equals the size of the if_name fields in the stored records. It is used as a copy and compare
// length on those fields, so it must not exceed them; changing it also changes the file names of
// existing link-level records.
constexpr size_t ORV_DEVINFOLIB_IF_PART = 4; /* characters of an interface name in keys and file names */
// 36 characters of UUID text plus the newline; the terminator is not stored.
constexpr size_t ORV_DEVINFOLIB_REALM_ID_LEN = 37;

// Owned by this module and allocated from the main pool. It is null before the first start, after
// shutdown, and after a copy that ran out of memory.
char *orv_devinfolib_basepath = nullptr;
size_t orv_devinfolib_basepathlen = 0; /* with the terminator */
// A static buffer apart from the live path, so the option can be stored before the module starts.
// Shutdown does not clear it, so a later start picks the same directory again.
char orv_devinfolib_basepath_cmd_line[ORV_DEVINFOLIB_PATH_MAX];

// Declared ahead because the layer initializer below takes their addresses.
orv_status_t orv_devinfolib_real_init(void);
void orv_devinfolib_real_shutdown(void);

orv_layer_t orv_devinfolib_layer = ORV_LAYER_INITIALIZER("orv_devinfolib_init", "orv_devinfolib_shutdown",
                                                         orv_devinfolib_real_init, orv_devinfolib_real_shutdown,
                                                         orv_devinfolib_shutdown_auto);

// The gate that store functions check before they touch orv_devinfolib_basepath, which is set only
// by a successful start or a later orv_devinfolib_set_basepath.
bool orv_devinfolib_started(void) { return orv_layer_is_initted(&orv_devinfolib_layer); }

void orv_devinfolib_free_path(void)
{
    // orv_free takes the block's size, so the pointer and orv_devinfolib_basepathlen must change
    // together.
    if (orv_devinfolib_basepath != nullptr)
        orv_free(orv_devinfolib_basepath, orv_devinfolib_basepathlen, ORV_MEM_POOL_ID__ORV_MAIN);
    // Clearing both lets this run again without a second free: a failed copy followed by shutdown
    // calls it twice.
    orv_devinfolib_basepath = nullptr;
    orv_devinfolib_basepathlen = 0;
}

orv_status_t orv_devinfolib_copy_path(const char *path)
{
    // The length counts the terminator, so the default "/var/device.conf" gives 17.
    size_t len = strlen(path) + 1;
    char *copy = (char *)orv_malloc(len, ORV_MEM_POOL_ID__ORV_MAIN);
    // The old path goes even when the allocation has failed, so after ORV_E_NOMEM no path is set
    // rather than the previous one.
    orv_devinfolib_free_path();
    if (copy == nullptr)
        return ORV_E_NOMEM;
    memcpy(copy, path, len);
    orv_devinfolib_basepath = copy;
    orv_devinfolib_basepathlen = len;
    return ORV_OK;
}

orv_status_t orv_devinfolib_real_init(void)
{
    // File I/O comes up first and is shut down last, in orv_devinfolib_real_shutdown.
    orv_status_t st = orv_fileio_init();
    if (st != ORV_OK)
        return st;
    // An empty option buffer means that no directory was chosen, so the default applies.
    const char *path = orv_devinfolib_basepath_cmd_line[0] != '\0' ? orv_devinfolib_basepath_cmd_line
                                                                  : ORV_DEVINFOLIB_DEFAULT_BASEPATH;
    if (orv_devinfolib_copy_path(path) != ORV_OK) {
        // Undoes orv_fileio_init, because a failed start must not leave the file layer held.
        orv_fileio_shutdown();
        return ORV_E_NOMEM;
    }
    return ORV_OK;
}

void orv_devinfolib_real_shutdown(void)
{
    orv_devinfolib_free_path();
    orv_fileio_shutdown();
}

/* A failed step of the atomic replacement, logged as a warning. */
orv_status_t orv_devinfolib_warn(const char *what, orv_status_t st)
{
    orv_log(ORV_LOG_WARNING, 0, "devinfolib: %s ~E ~S\n", what, st, 0);
    return st;
}

/* "<dir>/<item>" followed by suffix. */
orv_status_t orv_devinfolib_item_path(char *buf, const char *item, const char *suffix)
{
    // With suffix "_new" the item "slotid" becomes "/var/device.conf/slotid_new" under the default
    // directory. A path that does not fit the buffer is expected to come back as a failed status,
    // which the callers pass on.
    return orv_sprintf(buf, ORV_DEVINFOLIB_PATH_MAX, "%s/%s%s", orv_devinfolib_basepath, item, suffix);
}

/* Writes size bytes of data as the item, replacing it atomically. */
orv_status_t orv_devinfolib_write_item(const char *item, const void *data, size_t size,
                                       orv_uint32_t perm = ORV_FILEIO_DEFAULT_PERM)
{
    if (!orv_devinfolib_started()) {
        orv_log(ORV_LOG_WARNING, 0, "devinfolib: ~E ~S\n", ORV_E_NOT_INITTED, 0);
        return ORV_E_NOT_INITTED;
    }
    orv_fileio_stat_t sb;
    // Checks that the directory is there before creating anything, so a missing store is reported
    // as such and not as a failed open. The result in sb is not used.
    orv_status_t st = orv_fileio_stat_name(orv_devinfolib_basepath, &sb);
    if (st != ORV_OK)
        return orv_devinfolib_warn("orv_fileio_stat_name", st);
    // The two paths take 8192 bytes of stack.
    char tmp[ORV_DEVINFOLIB_PATH_MAX], final_name[ORV_DEVINFOLIB_PATH_MAX];
    // The temporary sits in the same directory as the item, which keeps the rename within one file
    // system, as an atomic replacement needs. A temporary left by an earlier failure is truncated
    // by the open below.
    if ((st = orv_devinfolib_item_path(tmp, item, "_new")) != ORV_OK)
        return orv_devinfolib_warn("orv_sprintf(filename_tmp)", st);

    orv_fileio_handle_t *h = nullptr;
    st = orv_fileio_open_perm(tmp, ORV_FILEIO_WRITE_ONLY | ORV_FILEIO_CREATE | ORV_FILEIO_TRUNCATE, perm, &h);
    if (st != ORV_OK)
        return orv_devinfolib_warn("orv_fileio_open", st);
    orv_fileio_offset_t count = 0;
    // From here each step runs only if the one before it succeeded. The order matters: data must
    // be complete, flushed and closed before the rename makes it visible under the item's name.
    st = orv_fileio_write(h, data, (orv_fileio_offset_t)size, &count);
    if (st != ORV_OK) {
        orv_devinfolib_warn("orv_fileio_write", st);
    } else if ((size_t)count != size) {
        orv_log(ORV_LOG_WARNING, 0, "devinfolib: wrote ~lu, expected to write ~lu ~S\n", (unsigned long)count,
                (unsigned long)size, 0);
        // A short write arrives with ORV_OK, so it needs a failure status of its own; otherwise
        // the function would report success for an item it never replaced.
        st = ORV_E_SYSTEM;
    } else if ((st = orv_fileio_fsync(h)) != ORV_OK) {
        orv_devinfolib_warn("orv_fileio_fsync", st);
    } else if ((st = orv_fileio_close(&h)) != ORV_OK) {
        orv_devinfolib_warn("orv_fileio_close", st);
    } else if ((st = orv_devinfolib_item_path(final_name, item, "")) != ORV_OK) {
        orv_devinfolib_warn("orv_sprintf(filename)", st);
    } else if ((st = orv_fileio_rename(tmp, final_name)) != ORV_OK) {
        orv_devinfolib_warn("orv_fileio_rename", st);
    }
    // Reached with an open handle when a step before the close failed. It relies on
    // orv_fileio_close setting the handle to null on success; otherwise the handle would be closed
    // twice. The first failure stays the returned status.
    if (h != nullptr) {
        orv_status_t cst = orv_fileio_close(&h);
        if (cst != ORV_OK) {
            orv_devinfolib_warn("orv_fileio_close", cst);
            if (st == ORV_OK)
                st = cst;
        }
    }
    return st;
}

/* Opens the item for reading and tells its size. */
orv_status_t orv_devinfolib_open_item(const char *item, orv_fileio_handle_t **h, orv_fileio_offset_t *size)
{
    *h = nullptr;
    if (!orv_devinfolib_started())
        return ORV_E_NOT_INITTED;
    char path[ORV_DEVINFOLIB_PATH_MAX];
    // Builds the final name, never the "_new" one, so readers do not see a write in progress.
    orv_status_t st = orv_devinfolib_item_path(path, item, "");
    if (st != ORV_OK)
        return st;
    orv_fileio_stat_t sb;
    // The size is taken by name before the open. Callers compare it with what they expect and then
    // read exactly that many bytes, so a file that shrinks in between is caught by
    // orv_devinfolib_read_exact.
    if ((st = orv_fileio_stat_name(path, &sb)) != ORV_OK)
        return st;
    *size = sb.size;
    // On any failure callers return without closing, so a handle is theirs to close only after
    // ORV_OK.
    return orv_fileio_open(path, ORV_FILEIO_READ_ONLY, h);
}

void orv_devinfolib_close(orv_fileio_handle_t **h)
{
    // A failed close is only logged: by then the caller has its own result, which this must not
    // replace.
    orv_status_t st = orv_fileio_close(h);
    if (st != ORV_OK)
        orv_devinfolib_warn("orv_fileio_close", st);
}

/* Reads exactly n bytes at the file position; 36 for fewer. */
orv_status_t orv_devinfolib_read_exact(orv_fileio_handle_t *h, void *data, orv_uint64_t n)
{
    orv_fileio_offset_t count = 0;
    orv_status_t st = orv_fileio_read(h, data, (orv_fileio_offset_t)n, &count);
    // The read may end early with ORV_OK at the end of the file, so the count must be checked as
    // well. Asking for 16 bytes where 10 remain gives ORV_E_PARSE.
    if (st == ORV_OK && (orv_uint64_t)count != n)
        st = ORV_E_PARSE;
    return st;
}

/* Reads a fixed-size item; the file must hold exactly size bytes. */
orv_status_t orv_devinfolib_read_item(const char *item, void *data, size_t size)
{
    if (!orv_devinfolib_started())
        return ORV_E_NOT_INITTED;
    if (data == nullptr)
        return ORV_E_INVAL;
    memset(data, 0, size);
    orv_fileio_handle_t *h = nullptr;
    orv_fileio_offset_t file_size = 0;
    orv_status_t st = orv_devinfolib_open_item(item, &h, &file_size);
    if (st != ORV_OK)
        return st;
    // A wrong size is refused before any read: a 5-byte "slotid" does not yield its first 4 bytes
    // but ORV_E_PARSE.
    st = (orv_uint64_t)file_size != size ? (orv_status_t)ORV_E_PARSE : orv_devinfolib_read_exact(h, data, size);
    orv_devinfolib_close(&h);
    // A failed read may have filled part of the buffer, so it is cleared again; callers see either
    // the whole item or zeros.
    if (st != ORV_OK)
        memset(data, 0, size);
    return st;
}

/* Reads a string item into a new zeroed block of the file's size plus
 * `extra` bytes; size counts the extra bytes too. */
orv_status_t orv_devinfolib_read_string(const char *item, orv_string_t *str, size_t extra)
{
    if (!orv_devinfolib_started())
        return ORV_E_NOT_INITTED;
    if (str == nullptr)
        return ORV_E_INVAL;
    // Set before the first file access, so after a failure past this point the caller holds an
    // empty string and has nothing to free.
    str->size = 0;
    str->data = nullptr;
    orv_fileio_handle_t *h = nullptr;
    orv_fileio_offset_t file_size = 0;
    orv_status_t st = orv_devinfolib_open_item(item, &h, &file_size);
    if (st != ORV_OK)
        return st;
    // With extra 1, a 5-byte file needs a 6-byte block. The sum is formed in 64 bits, so a file of
    // 4294967295 bytes gives 4294967296 and is refused below instead of wrapping to 0.
    const orv_uint64_t len = (orv_uint64_t)file_size + extra;
    if (file_size == 0) {
        st = ORV_E_NOT_FOUND;
    } else if (len > UINT32_MAX) { /* a size the string cannot hold */
        st = ORV_E_PARSE;
    } else {
        orv_uint8_t *buf = (orv_uint8_t *)orv_malloc((size_t)len, ORV_MEM_POOL_ID__ORV_MAIN);
        if (buf == nullptr) {
            st = ORV_E_NOMEM;
        } else {
            // The file fills only the first file_size bytes; the zeros left in the extra bytes are
            // what terminates the string.
            memset(buf, 0, (size_t)len);
            st = orv_devinfolib_read_exact(h, buf, (orv_uint64_t)file_size);
            if (st != ORV_OK) {
                orv_free(buf, (size_t)len, ORV_MEM_POOL_ID__ORV_MAIN);
            } else {
                // Ownership passes to the caller only here, after a complete read. The block is
                // str->size bytes long, which is the size to give when freeing it.
                str->data = buf;
                str->size = (orv_uint32_t)len;
            }
        }
    }
    orv_devinfolib_close(&h);
    return st;
}

orv_status_t orv_devinfolib_write_string(const char *item, const orv_string_t *str)
{
    // Null data is accepted with size 0. That stores an empty item, which
    // orv_devinfolib_read_string reports as ORV_E_NOT_FOUND.
    if (str->size != 0 && str->data == nullptr)
        return ORV_E_INVAL;
    return orv_devinfolib_write_item(item, str->data, str->size);
}

/* "bricklladdr.<if>" for the first 4 characters of if_name; 7 for a "/"
 * among them, which would leave the store's directory. */
orv_status_t orv_devinfolib_lladdr_path(char *buf, const char *if_name)
{
    // Bounded, because the name may lack a terminator within the part. "enp0s3" leads to
    // "bricklladdr.enp0" and "lo" to "bricklladdr.lo", so names that agree in their first 4
    // characters share one file.
    size_t n = strnlen(if_name, ORV_DEVINFOLIB_IF_PART);
    if (memchr(if_name, '/', n) != nullptr)
        return ORV_E_INVAL;
    return orv_sprintf(buf, ORV_DEVINFOLIB_PATH_MAX, "%s/%s.%.*s", orv_devinfolib_basepath, "bricklladdr", (int)n,
                       if_name);
}

/* One fixed-size item, by value or through a pointer (7 for null). */
template <typename T>
orv_status_t orv_devinfolib_set_value(const char *item, T value)
{
    // The type of the argument decides the file's size, and the getter demands that exact size. A
    // setter and getter of one item must therefore use the same type.
    return orv_devinfolib_write_item(item, &value, sizeof(value));
}

// For the array typedefs T is the whole array: a pointer to orv_devinfolib_serialnumber_t gives
// sizeof(T) 32, not the size of a pointer. Passing a plain char pointer instead would store a
// single byte.
template <typename T>
orv_status_t orv_devinfolib_set_ptr(const char *item, const T *value, orv_uint32_t perm = ORV_FILEIO_DEFAULT_PERM)
{
    return value == nullptr ? (orv_status_t)ORV_E_INVAL : orv_devinfolib_write_item(item, value, sizeof(T), perm);
}

// Needs no null check of its own, since orv_devinfolib_read_item returns ORV_E_INVAL for a null
// destination.
template <typename T>
orv_status_t orv_devinfolib_get(const char *item, T *value)
{
    return orv_devinfolib_read_item(item, value, sizeof(T));
}

} // namespace

/* ---- module ------------------------------------------------------------------------ */

orv_status_t orv_devinfolib_init(void) { return orv_layer_init(&orv_devinfolib_layer); }

void orv_devinfolib_shutdown(void) { orv_layer_shutdown(&orv_devinfolib_layer); }

orv_status_t orv_devinfolib_init_on_shutdown_list(orv_shutdown_list_t *sl)
{
    return orv_layer_init_on_shutdown_list(&orv_devinfolib_layer, sl);
}

// Has the signature the layer initializer expects for its automatic shutdown callback; the
// argument carries nothing that is used.
void orv_devinfolib_shutdown_auto(void *) { orv_devinfolib_shutdown(); }

orv_bool_t orv_devinfolib_check_initted(void) { return orv_layer_check_initted(&orv_devinfolib_layer); }

void orv_devinfolib_apply_basedir_option(const char *basepath)
{
    // strncat appends, so the buffer must be emptied first. Unlike strncpy it also terminates a
    // name that is cut.
    orv_devinfolib_basepath_cmd_line[0] = '\0';
    if (basepath != nullptr)
        strncat(orv_devinfolib_basepath_cmd_line, basepath, sizeof(orv_devinfolib_basepath_cmd_line) - 1);
}

orv_status_t orv_devinfolib_get_basepath(char *buf, size_t buf_size)
{
    // Cleared ahead of all checks, so a caller that ignores the status finds an empty string and
    // not stale bytes.
    if (buf != nullptr && buf_size != 0)
        memset(buf, 0, buf_size);
    if (!orv_devinfolib_started())
        return ORV_E_NOT_INITTED;
    // The length includes the terminator: the default path is refused for a 16-byte buffer and
    // fits one of 17. A path lost to an earlier ORV_E_NOMEM is reported with this status too.
    if (buf == nullptr || orv_devinfolib_basepath == nullptr || orv_devinfolib_basepathlen > buf_size)
        return ORV_E_BUF_TOO_SMALL;
    memcpy(buf, orv_devinfolib_basepath, orv_devinfolib_basepathlen);
    return ORV_OK;
}

orv_status_t orv_devinfolib_set_basepath(const char *basepath_in)
{
    if (!orv_devinfolib_started())
        return ORV_E_NOT_INITTED;
    if (basepath_in == nullptr)
        return ORV_OK;
    // Later calls build their file names from the new path at once. Items in the old directory are
    // not moved.
    return orv_devinfolib_copy_path(basepath_in);
}

/* ---- items ---------------------------------------------------------------------------- */

orv_status_t orv_devinfolib_set_realm_id(const orv_uuid_t *realm_id)
{
    if (realm_id == nullptr)
        return ORV_E_INVAL;
    // Room for 36 characters, the newline added below and the terminator, 38 bytes in all.
    char text[40];
    orv_status_t st = orv_uuid_to_string(realm_id, text, (int)sizeof(text));
    if (st != ORV_OK)
        return st;
    strcat(text, "\n");
    return orv_devinfolib_write_item("realm_id", text, strlen(text));
}

orv_status_t orv_devinfolib_get_realm_id(orv_uuid_t *realm_id)
{
    if (realm_id == nullptr)
        return ORV_E_INVAL;
    memset(realm_id, 0, sizeof(*realm_id));
    // Zeroed and longer than the 37 bytes read, so the text is terminated for the parser although
    // the file holds no terminator.
    char text[40] = {};
    orv_status_t st = orv_devinfolib_read_item("realm_id", text, ORV_DEVINFOLIB_REALM_ID_LEN);
    // A node without a stored id is not an error; realm_id was zeroed above. Other failures, such
    // as a file of another length, are returned.
    if (st == ORV_E_FILEIO_NO_FILE)
        return ORV_OK;
    if (st != ORV_OK)
        return st;
    st = orv_uuid_string_parse_log(text, (int)sizeof(text), realm_id, nullptr);
    // The parser may have filled part of the id before it failed.
    if (st != ORV_OK)
        memset(realm_id, 0, sizeof(*realm_id));
    return st;
}

orv_status_t orv_devinfolib_set_realm_mgr_id(const orv_mgr_id_t *mgr_id)
{
    return orv_devinfolib_set_ptr("rmmgrid", mgr_id);
}

orv_status_t orv_devinfolib_get_realm_mgr_id(orv_mgr_id_t *mgr_id) { return orv_devinfolib_get("rmmgrid", mgr_id); }

orv_status_t orv_devinfolib_set_realm_mgr_addr(orv_uint32_t addr_cnt, const orv_net_addr_t *mgr_addr)
{
    if (addr_cnt == 0 || mgr_addr == nullptr)
        return ORV_E_INVAL;
    // The cast widens the count before the multiplication. With 32-byte addresses, 2 of them take
    // 4 + 64 = 68 bytes.
    const size_t size = sizeof(orv_uint32_t) + (size_t)addr_cnt * sizeof(orv_net_addr_t);
    orv_uint8_t *block = (orv_uint8_t *)orv_malloc(size, ORV_MEM_POOL_ID__ORV_MAIN);
    if (block == nullptr)
        return ORV_E_NOMEM;
    // Count and addresses are joined in one block because orv_devinfolib_write_item replaces the
    // file from a single buffer; two writes could not be made atomic together.
    memcpy(block, &addr_cnt, sizeof(addr_cnt));
    memcpy(block + sizeof(addr_cnt), mgr_addr, (size_t)addr_cnt * sizeof(orv_net_addr_t));
    orv_status_t st = orv_devinfolib_write_item("realmmgraddr", block, size);
    orv_free(block, size, ORV_MEM_POOL_ID__ORV_MAIN);
    return st;
}

orv_status_t orv_devinfolib_get_realm_mgr_addr(orv_uint32_t *addr_cnt, orv_net_addr_t **mgr_addr)
{
    if (!orv_devinfolib_started())
        return ORV_E_NOT_INITTED;
    if (addr_cnt == nullptr || mgr_addr == nullptr)
        return ORV_E_INVAL;
    *addr_cnt = 0;
    *mgr_addr = nullptr;
    orv_fileio_handle_t *h = nullptr;
    orv_fileio_offset_t file_size = 0;
    orv_status_t st = orv_devinfolib_open_item("realmmgraddr", &h, &file_size);
    if (st != ORV_OK)
        return st;
    orv_uint32_t count = 0;
    // A file under 4 bytes has no count. The count then stays 0 and the steps below are skipped
    // through st.
    if ((orv_uint64_t)file_size < sizeof(count))
        st = ORV_E_PARSE;
    else
        st = orv_devinfolib_read_exact(h, &count, sizeof(count));
    const orv_uint64_t addrs_size = (orv_uint64_t)count * sizeof(orv_net_addr_t);
    // Checked before the allocation, so a damaged count cannot ask for more memory than the file
    // really holds. A count of 2 is accepted only in a file of 68 bytes.
    if (st == ORV_OK && (orv_uint64_t)file_size != sizeof(count) + addrs_size)
        st = ORV_E_PARSE;
    orv_net_addr_t *addrs = nullptr;
    // A 4-byte file with count 0 is valid and gives ORV_OK with no block, so callers must allow
    // for a null address pointer.
    if (st == ORV_OK && count != 0) {
        addrs = (orv_net_addr_t *)orv_malloc((size_t)addrs_size, ORV_MEM_POOL_ID__ORV_MAIN);
        if (addrs == nullptr)
            st = ORV_E_NOMEM;
        else if ((st = orv_devinfolib_read_exact(h, addrs, addrs_size)) != ORV_OK)
            orv_free(addrs, (size_t)addrs_size, ORV_MEM_POOL_ID__ORV_MAIN);
    }
    orv_devinfolib_close(&h);
    // The outputs are set only on success; on failure the block has already been freed here and
    // the caller keeps 0 and null.
    if (st == ORV_OK) {
        *addr_cnt = count;
        *mgr_addr = addrs;
    }
    return st;
}

orv_status_t orv_devinfolib_set_storage_mgr_id(orv_string_t id) { return orv_devinfolib_write_string("smmgrid", &id); }

// The extra byte is the terminator, so the returned size is one more than the size that was set.
// Writing the result back unchanged would store the terminator as well.
orv_status_t orv_devinfolib_get_storage_mgr_id(orv_string_t *id) { return orv_devinfolib_read_string("smmgrid", id, 1); }

orv_status_t orv_devinfolib_set_realm_name(orv_devinfolib_realm_name_t name)
{
    return orv_devinfolib_write_string("realmname", &name);
}

orv_status_t orv_devinfolib_get_realm_name(orv_devinfolib_realm_name_t *name)
{
    return orv_devinfolib_read_string("realmname", name, 1);
}

orv_status_t orv_devinfolib_set_brick_name(orv_devinfolib_brick_name_t name)
{
    return orv_devinfolib_write_string("brickname", &name);
}

orv_status_t orv_devinfolib_get_brick_name(orv_devinfolib_brick_name_t *name)
{
    // No extra byte: the text must be read by its size, not as a C string.
    return orv_devinfolib_read_string("brickname", name, 0);
}

orv_status_t orv_devinfolib_set_sw_version(const orv_devinfolib_version_t *ver)
{
    return orv_devinfolib_set_ptr("version", ver);
}

orv_status_t orv_devinfolib_get_sw_version(orv_devinfolib_version_t *ver)
{
    orv_status_t st = orv_devinfolib_get("version", ver);
    // A stored version that fills all 32 bytes loses its last character to the terminator. The
    // status test also keeps a null ver from being dereferenced, as the read fails for it.
    if (st == ORV_OK)
        (*ver)[sizeof(*ver) - 1] = '\0';
    return st;
}

int orv_devinfolib_serialnumber_cmp(const orv_devinfolib_serialnumber_t *s1, const orv_devinfolib_serialnumber_t *s2)
{
    // Compares at most 32 bytes and stops at a terminator, so a serial may fill its whole field,
    // and bytes behind a terminator do not count.
    return strncmp(*s1, *s2, sizeof(*s1));
}

namespace {
// Short local names for the table of accessors below. key_t_ carries the underscore because key_t
// is already a POSIX type.
typedef orv_devinfolib_serialnumber_t serial_t;
typedef orv_devinfolib_iface_name_t iface_t;
typedef orv_devinfolib_netif_lladdr_t lladdr_t;
typedef orv_devinfolib_netif_info_t netif_t;
typedef orv_devinfolib_key_t key_t_;
} // namespace

/* clang-format off */
orv_status_t orv_devinfolib_set_shelf_serial(const serial_t *v) { return orv_devinfolib_set_ptr("shelfserial", v); }
// The string in each pair below is the file name on disk. Setter and getter must agree on it, and
// changing one makes stored values unreachable.
orv_status_t orv_devinfolib_get_shelf_serial(serial_t *v) { return orv_devinfolib_get("shelfserial", v); }
orv_status_t orv_devinfolib_set_hw_serial(const serial_t *v) { return orv_devinfolib_set_ptr("hwserial", v); }
orv_status_t orv_devinfolib_get_hw_serial(serial_t *v) { return orv_devinfolib_get("hwserial", v); }
orv_status_t orv_devinfolib_set_data_serial(const serial_t *v) { return orv_devinfolib_set_ptr("dataserial", v); }
orv_status_t orv_devinfolib_get_data_serial(serial_t *v) { return orv_devinfolib_get("dataserial", v); }
orv_status_t orv_devinfolib_set_data_serial_new(const serial_t *v) { return orv_devinfolib_set_ptr("dataserial.new", v); }
orv_status_t orv_devinfolib_get_data_serial_new(serial_t *v) { return orv_devinfolib_get("dataserial.new", v); }
// There is no matching setter in this module. The name takes an underscore where "dataserial.new"
// takes a dot.
orv_status_t orv_devinfolib_get_data_serial_prev(serial_t *v) { return orv_devinfolib_get("dataserial_prev", v); }

// Stored as the 4 bytes of the integer in the machine's byte order, not as text.
orv_status_t orv_devinfolib_set_slot_id(orv_uint32_t v) { return orv_devinfolib_set_value("slotid", v); }
orv_status_t orv_devinfolib_get_slot_id(orv_uint32_t *v) { return orv_devinfolib_get("slotid", v); }
orv_status_t orv_devinfolib_set_brick_type(orv_uint8_t v) { return orv_devinfolib_set_value("bricktype", v); }
orv_status_t orv_devinfolib_get_brick_type(orv_uint8_t *v) { return orv_devinfolib_get("bricktype", v); }
orv_status_t orv_devinfolib_set_vertical_parity(orv_uint8_t v) { return orv_devinfolib_set_value("verticalparity", v); }
orv_status_t orv_devinfolib_get_vertical_parity(orv_uint8_t *v) { return orv_devinfolib_get("verticalparity", v); }
orv_status_t orv_devinfolib_set_boot_epoch(const orv_timespec_t *v) { return orv_devinfolib_set_ptr("bootepoch", v); }
orv_status_t orv_devinfolib_get_boot_epoch(orv_timespec_t *v) { return orv_devinfolib_get("bootepoch", v); }

orv_status_t orv_devinfolib_set_primary_interface(const iface_t *v) { return orv_devinfolib_set_ptr("primary", v); }
orv_status_t orv_devinfolib_get_primary_interface(iface_t *v) { return orv_devinfolib_get("primary", v); }
orv_status_t orv_devinfolib_set_secondary_interface(const iface_t *v) { return orv_devinfolib_set_ptr("secondary", v); }
orv_status_t orv_devinfolib_get_secondary_interface(iface_t *v) { return orv_devinfolib_get("secondary", v); }
orv_status_t orv_devinfolib_set_primary_netif_lladdr(lladdr_t v) { return orv_devinfolib_set_value("primary.lladdr", v); }
orv_status_t orv_devinfolib_get_primary_netif_lladdr(lladdr_t *v) { return orv_devinfolib_get("primary.lladdr", v); }
orv_status_t orv_devinfolib_set_secondary_netif_lladdr(lladdr_t v) { return orv_devinfolib_set_value("secondary.lladdr", v); }
orv_status_t orv_devinfolib_get_secondary_netif_lladdr(lladdr_t *v) { return orv_devinfolib_get("secondary.lladdr", v); }
// The file is the 72-byte struct itself. A change of its layout would make existing files fail
// with ORV_E_PARSE or be misread, which is why the header fixes size and offsets with
// static_assert.
orv_status_t orv_devinfolib_set_primary_netif_info(const netif_t *v) { return orv_devinfolib_set_ptr("netif", v); }
orv_status_t orv_devinfolib_get_primary_netif_info(netif_t *v) { return orv_devinfolib_get("netif", v); }

// Keys always take the full 256 bytes; a shorter file is refused on reading and the destination is
// zeroed.
orv_status_t orv_devinfolib_set_working_key(const key_t_ *v) { return orv_devinfolib_set_ptr("workingkey", v, ORV_DEVINFOLIB_PERM_SECRET); }
orv_status_t orv_devinfolib_get_working_key(key_t_ *v) { return orv_devinfolib_get("workingkey", v); }
orv_status_t orv_devinfolib_set_device_key(const key_t_ *v) { return orv_devinfolib_set_ptr("devicekey", v, ORV_DEVINFOLIB_PERM_SECRET); }
orv_status_t orv_devinfolib_get_device_key(key_t_ *v) { return orv_devinfolib_get("devicekey", v); }
/* clang-format on */

orv_status_t orv_devinfolib_set_property_bits(orv_brick_property_t mask, orv_brick_property_t bits)
{
    orv_brick_property_t word = 0;
    // The status is dropped on purpose of the first call: with no "property" file yet, the update
    // starts from an empty word.
    if (orv_devinfolib_get("property", &word) != ORV_OK)
        word = 0;
    // Bits outside the mask keep their value, and those in bits but not in mask are ignored. A
    // word of 0x0F with mask 0x03 and bits 0x01 becomes 0x0C | 0x01 = 0x0D.
    word = (word & ~mask) | (mask & bits);
    return orv_devinfolib_write_item("property", &word, sizeof(word));
}

orv_status_t orv_devinfolib_reset_properties(void)
{
    return orv_devinfolib_set_value("property", (orv_brick_property_t)0);
}

orv_status_t orv_devinfolib_get_properties(orv_brick_property_t *properties)
{
    if (properties == nullptr)
        return ORV_E_INVAL;
    orv_status_t st = orv_devinfolib_get("property", properties);
    if (st != ORV_OK) {
        // The failure shows only in the log. Callers cannot tell an unreadable word from a stored
        // 0 by the status, which is ORV_OK for both.
        orv_log(ORV_LOG_ERR, 0, "devinfolib:get_properties: error reading %s ~E\n", "property", st);
        *properties = 0;
    }
    return ORV_OK;
}

orv_status_t orv_devinfolib_get_boot_state(orv_uint8_t *bootstate)
{
    if (bootstate == nullptr)
        return ORV_E_INVAL;
    orv_brick_property_t word = 0;
    // The local word is never null, so this returns ORV_OK and a failed read appears as boot state
    // 0. A word of 0x0102 gives 0x02.
    orv_status_t st = orv_devinfolib_get_properties(&word);
    *bootstate = (orv_uint8_t)word;
    return st;
}

orv_status_t orv_devinfolib_set_brick_netif_lladdr(const orv_devinfolib_brick_netif_lladdr_t *lladdr)
{
    if (!orv_devinfolib_started())
        return ORV_E_NOT_INITTED;
    if (lladdr == nullptr)
        return ORV_E_INVAL;
    // Refused before the file is opened, because the open truncates it and would destroy a good
    // record.
    if (lladdr->version != ORV_DEVINFOLIB_LLADDR_VERSION) {
        orv_log(ORV_LOG_ERR, 0,
                "devinfolib:set_brick_netif_lladdr: attempt to write unsupported lladdr version ~u (~F / ~S)\n",
                lladdr->version, 0);
        return ORV_E_NOT_SUPPORTED;
    }
    // The record's field has no terminator when the name fills all 4 characters; the extra zero
    // byte supplies one.
    char if_name[ORV_DEVINFOLIB_IF_PART + 1] = {};
    memcpy(if_name, lladdr->u.v1.if_name, ORV_DEVINFOLIB_IF_PART);
    char path[ORV_DEVINFOLIB_PATH_MAX];
    orv_status_t st = orv_devinfolib_lladdr_path(path, if_name);
    if (st != ORV_OK)
        return st;
    orv_fileio_handle_t *h = nullptr;
    st = orv_fileio_open(path, ORV_FILEIO_WRITE_ONLY | ORV_FILEIO_CREATE | ORV_FILEIO_TRUNCATE, &h);
    if (st != ORV_OK)
        return st;
    orv_fileio_offset_t count = 0;
    st = orv_fileio_write(h, lladdr, sizeof(*lladdr), &count);
    if (st == ORV_OK && (size_t)count != sizeof(*lladdr)) {
        orv_log(ORV_LOG_ERR, 0,
                "devinfolib:set_brick_netif_lladdr: failed to write complete lladdr record to %s (%d of %d bytes "
                "written)\n",
                path, (int)count, (int)sizeof(*lladdr));
        st = ORV_E_SYSTEM;
    }
    orv_status_t cst = orv_fileio_close(&h);
    if (cst != ORV_OK) {
        orv_log(ORV_LOG_WARNING, 0, "devinfolib: cannot orv_fileio_close %s: ~E ~S (~F)\n", path, cst, 0);
        // The close can be where a write error first appears, so its status counts, but it does
        // not hide an earlier failure.
        if (st == ORV_OK)
            st = cst;
    }
    return st;
}

orv_status_t orv_devinfolib_get_brick_netif_lladdr(const char *if_name, orv_devinfolib_brick_netif_lladdr_t *lladdr)
{
    if (!orv_devinfolib_started())
        return ORV_E_NOT_INITTED;
    if (if_name == nullptr || lladdr == nullptr)
        return ORV_E_INVAL;
    memset(lladdr, 0, sizeof(*lladdr));
    char path[ORV_DEVINFOLIB_PATH_MAX];
    orv_status_t st = orv_devinfolib_lladdr_path(path, if_name);
    if (st != ORV_OK)
        return st;
    orv_fileio_stat_t sb;
    if ((st = orv_fileio_stat_name(path, &sb)) != ORV_OK)
        return st;
    // Compared in 64 bits before the read, so an oversized file is refused rather than cut to 16
    // bytes.
    if ((orv_uint64_t)sb.size > sizeof(*lladdr)) {
        orv_log(ORV_LOG_ERR, 0, "devinfolib:get_brick_netif_lladdr: %s length %lld bytes larger than max %d\n", path,
                (long long)sb.size, (int)sizeof(*lladdr));
        return ORV_E_PARSE;
    }
    orv_fileio_handle_t *h = nullptr;
    if ((st = orv_fileio_open(path, ORV_FILEIO_READ_ONLY, &h)) != ORV_OK)
        return st;
    orv_fileio_offset_t count = 0;
    st = orv_fileio_read(h, lladdr, sizeof(*lladdr), &count);
    // The version is checked before the union is used, since it decides which member is valid. An
    // empty file leaves the zeroed version 0 and is refused.
    if (st == ORV_OK && lladdr->version != ORV_DEVINFOLIB_LLADDR_VERSION) {
        orv_log(ORV_LOG_ERR, 0, "devinfolib:get_brick_netif_lladdr: unsupported version ~u in file %s\n",
                lladdr->version, path);
        // Catches a file that was copied or renamed from another interface. strncmp stops at a
        // terminator, so for a name shorter than 4 characters the bytes behind it do not matter.
        st = ORV_E_PARSE;
    } else if (st == ORV_OK && strncmp(lladdr->u.v1.if_name, if_name, ORV_DEVINFOLIB_IF_PART) != 0) {
        orv_log(ORV_LOG_ERR, 0,
                "devinfolib:get_brick_netif_lladdr: tried to fetch lladdr info for %s, but file is for %.*s "
                "instead\n",
                if_name, (int)ORV_DEVINFOLIB_IF_PART, lladdr->u.v1.if_name);
        st = ORV_E_PARSE;
    }
    orv_status_t cst = orv_fileio_close(&h);
    if (cst != ORV_OK)
        orv_log(ORV_LOG_WARNING, 0, "devinfolib: can't close %s: ~E ~S (~F)\n", path, cst, 0);
    // A refused record has already been read into the caller's struct, so it is wiped here.
    if (st != ORV_OK)
        memset(lladdr, 0, sizeof(*lladdr));
    return st;
}

orv_status_t orv_devinfolib_add_brick_netif_info(const orv_devinfolib_brick_netif_info_t *interface)
{
    if (!orv_devinfolib_started())
        return ORV_E_NOT_INITTED;
    if (interface == nullptr)
        return ORV_E_INVAL;
    orv_fileio_stat_t sb;
    orv_status_t st = orv_fileio_stat_name(orv_devinfolib_basepath, &sb);
    if (st != ORV_OK)
        return st;
    char path[ORV_DEVINFOLIB_PATH_MAX];
    if ((st = orv_devinfolib_item_path(path, "bricknetinfo", "")) != ORV_OK)
        return st;
    orv_fileio_handle_t *h = nullptr;
    // Opened without truncation, as the other interfaces' records must survive. Records are
    // changed in place, not through a temporary file.
    if ((st = orv_fileio_open(path, ORV_FILEIO_READ_WRITE | ORV_FILEIO_CREATE, &h)) != ORV_OK)
        return st;
    /* The new record goes over the one with its key or after the last
     * whole record (a torn record left by a crash is overwritten). */
    orv_fileio_offset_t at = 0;
    // Steps through whole records and leaves at the place to write. With two records and a new
    // key, the third read returns 0 bytes and at is 160; a 190-byte file also stops at 160, where
    // the 30 torn bytes are overwritten. It relies on orv_fileio_pread giving ORV_OK with a short
    // count at the end of the file.
    for (;;) {
        orv_devinfolib_brick_netif_info_t rec;
        orv_fileio_offset_t count = 0;
        st = orv_fileio_pread(h, at, &rec, sizeof(rec), &count);
        if (st != ORV_OK || (size_t)count != sizeof(rec))
            break;
        // All 4 bytes count, including those behind a terminator, so short names must be padded
        // the same way each time or a second record is added.
        if (memcmp(rec.if_name, interface->if_name, ORV_DEVINFOLIB_IF_PART) == 0)
            break;
        at += sizeof(rec);
    }
    // Only a failed read skips the write: the position would not be known to be the right one.
    if (st == ORV_OK) {
        orv_fileio_offset_t count = 0;
        st = orv_fileio_pwrite(h, at, interface, sizeof(*interface), &count);
        if (st == ORV_OK && (size_t)count != sizeof(*interface))
            st = ORV_E_SYSTEM;
    }
    orv_devinfolib_close(&h);
    return st;
}

orv_status_t orv_devinfolib_get_brick_netif_info(orv_devinfolib_brick_netif_info_t *interface)
{
    if (!orv_devinfolib_started() || interface == nullptr)
        return ORV_E_NOT_INITTED;
    char if_name[ORV_DEVINFOLIB_IF_PART];
    // The struct is both input and output: its first 4 bytes are the key. When no record matches,
    // it is left as the caller passed it.
    memcpy(if_name, interface->if_name, sizeof(if_name));
    orv_fileio_handle_t *h = nullptr;
    orv_fileio_offset_t file_size = 0;
    orv_status_t st = orv_devinfolib_open_item("bricknetinfo", &h, &file_size);
    // The table is first created by orv_devinfolib_add_brick_netif_info, so a missing file simply
    // means that no interface has a record.
    if (st != ORV_OK)
        return st == ORV_E_FILEIO_NO_FILE ? (orv_status_t)ORV_E_NOT_FOUND : st;
    st = ORV_E_NOT_FOUND;
    for (orv_fileio_offset_t at = 0;; at += sizeof(*interface)) {
        orv_devinfolib_brick_netif_info_t rec;
        orv_fileio_offset_t count = 0;
        // A short or failed read ends the search with ORV_E_NOT_FOUND still in st, so a torn last
        // record is never returned.
        if (orv_fileio_pread(h, at, &rec, sizeof(rec), &count) != ORV_OK || (size_t)count != sizeof(rec))
            break;
        if (memcmp(rec.if_name, if_name, sizeof(if_name)) == 0) {
            *interface = rec;
            st = ORV_OK;
            break;
        }
    }
    orv_devinfolib_close(&h);
    return st;
}
