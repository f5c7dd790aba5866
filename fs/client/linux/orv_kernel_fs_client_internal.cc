/* The VFS record conversions and the glue's start (see
 * orv_kernel_fs_client_internal.h). */
#include "fs/client/linux/orv_kernel_fs_client_internal.h"

#include <string.h>

#include "common/orv_error.h"
#include "common/orv_shutdown.h"
#include "common/orv_time.h"
#include "common/orv_unicode.h"
#include "debug/orv_debug_data.h"
#include "fs/client/linux/orv_kernel_fs_client_orvnode.h"
#include "fs/client/orv_fs_client_exception.h"
#include "fs/client/orv_fs_client_llapi_parse.h"
#include "fs/client/orv_fs_client_llapi_pathname.h"

// Translates between kernel structures and the client core's own records, and creates the freelist
// that open-file records come from. Setattr and create input becomes one attribute set holding
// flags, times and an optional layout. A listing runs the other way: the sink copies each entry
// into a shared dirent state, and the construct step turns that into a filldir call and moves the
// listing's cookie on only once the entry is accepted. Space figures, timestamps, device nodes and
// the read-only switch are written straight into the kernel's structures.
orv_freelist_t *orv_fs_client_file_priv_data_freelist;
/* orv_fs_client_perm_memory_limit lives with the permission cache. */

namespace {

// Seconds wrap modulo 2^32: a tv_sec of -1 is sent as 4294967295.
orv_timespec_t wire_time(const struct timespec &t)
{
    orv_timespec_t w;
    w.ts_sec = (orv_uint32_t)t.tv_sec; /* the low 32 bits of each */
    w.ts_nsec = (orv_uint32_t)t.tv_nsec;
    return w;
}

/* Sets or clears flag to follow the mode bit; whether it changed. */
bool follow(orv_uint32_t *flags, orv_uint32_t flag, bool want)
{
    const bool has = (*flags & flag) != 0;
    if (has == want)
        return false;
    *flags = want ? (*flags | flag) : (*flags & ~flag);
    return true;
}

// Integer division drops the remainder: 123456789 with unit 1000 gives 123456000, and with unit
// 1000000000 gives 0.
long trim(long nsec, long unit) { return nsec / unit * unit; }

} // namespace

orv_status_t orv_kernel_fs_client_internal_build_attrset(int mode, const struct iattr *change,
                                                         const orv_uint64_t *fs_flags,
                                                         const orv_fs_client_sdk_layout_t *layout,
                                                         orv_bool_t creating, orv_bool_t owner_or_group,
                                                         orv_bool_t is_dir, orv_sm_attr_set_t *set)
{
    // A mode of 0 means the caller gave none, so the one in the iattr is used if marked valid. If
    // it is still 0, the mode-mirroring flags are left as they were.
    if (mode == 0 && change != nullptr && (change->ia_valid & ATTR_MODE))
        mode = change->ia_mode;
    // The whole flags word is stored later, not a difference, so bits that mirror no mode bit
    // survive only by being carried over from here.
    orv_uint32_t flags = fs_flags != nullptr ? (orv_uint32_t)*fs_flags : 0;
    bool changed = false;
    if (mode != 0) {
        // The |= form makes each follow call run; a short-circuiting || would skip the later flags
        // once one had changed.
        changed |= follow(&flags, ORV_FS_FLAG_SETUID, (mode & S_ISUID) != 0);
        changed |= follow(&flags, ORV_FS_FLAG_SETGID, (mode & S_ISGID) != 0);
        changed |= follow(&flags, ORV_FS_FLAG_STICKY, (mode & S_ISVTX) != 0);
        // Works in one direction only: write permission clears the flag, but removing write
        // permission does not set it. With flags 0x90 and mode 0644, setuid (0x10) goes first,
        // then 0x80, leaving 0.
        if ((flags & ORV_FS_FLAG_DOS_READONLY) && (mode & (S_IWUSR | S_IWGRP | S_IWOTH))) {
            flags &= ~(orv_uint32_t)ORV_FS_FLAG_DOS_READONLY;
            changed = true;
        }
    }
    // A create sends its flags even when they are 0; a setattr sends them only if something
    // changed.
    bool send = changed || creating;
    /* A new owner or group of a file drops its setuid and setgid. */
    if (!is_dir && !creating && owner_or_group) {
        // Must come after the mode bits are followed, because it overrides them: a setattr with
        // both mode 04755 and a new owner ends up without setuid.
        flags &= ~(orv_uint32_t)(ORV_FS_FLAG_SETUID | ORV_FS_FLAG_SETGID);
        send = true;
    }
    orv_sm_attr_obj_fs_obj_v1_t *fs_obj = set->u.obj.fs_obj.v1;
    if (send && fs_obj != nullptr) {
        fs_obj->flags = flags;
        fs_obj->valid_attrs |= ORV_KERNEL_FS_CLIENT_FS_OBJ_VALID_FLAGS;
    }
    orv_sm_attr_obj_common_v1_t *common = set->u.obj.common.v1;
    if (common != nullptr) {
        // Times given by the caller win over the clock. If only one of the two is valid, the other
        // is left out of the set, even on a create.
        if (change != nullptr && (change->ia_valid & (ATTR_MTIME | ATTR_CTIME))) {
            if (change->ia_valid & ATTR_MTIME) {
                common->time_data_mod = wire_time(change->ia_mtime);
                common->valid_attrs |= ORV_KERNEL_FS_CLIENT_COMMON_VALID_DATA_MOD;
            }
            if (change->ia_valid & ATTR_CTIME) {
                common->time_attr_mod = wire_time(change->ia_ctime);
                common->valid_attrs |= ORV_KERNEL_FS_CLIENT_COMMON_VALID_ATTR_MOD;
            }
        } else if (creating) {
            // One clock reading serves both fields, so a new object starts with equal data and
            // attribute times.
            orv_timespec_t now;
            orv_gettime_no_unique(&now);
            common->time_data_mod = now;
            common->time_attr_mod = now;
            common->valid_attrs |=
                ORV_KERNEL_FS_CLIENT_COMMON_VALID_DATA_MOD | ORV_KERNEL_FS_CLIENT_COMMON_VALID_ATTR_MOD;
        }
    }
    // The layout goes in last, so when its conversion fails the set already holds the flags and
    // times written above.
    if (layout != nullptr) {
        orv_status_t rc = orv_fs_client_internal_layout_to_attrset(layout, set, is_dir ? 1 : 0);
        if (rc != ORV_OK) {
            orv_int32_t rollback = -ORV_FS_CLIENT_EXCEPTION_REPORT;
            orv_fs_client_exception(rc, 0, &rollback);
            return rc;
        }
    }
    return ORV_OK;
}

// DT_UNKNOWN is a legitimate answer to user space, which then has to stat the entry to learn its
// type.
unsigned orv_kernel_fs_client_internal_dirent_type(orv_uint32_t obj_type)
{
    switch (obj_type) {
    case ORV_FS_CLIENT_ORVNODE_TYPE_DIR:
    case ORV_FS_CLIENT_ORVNODE_TYPE_SNAPSHOT_ROOT:
        return DT_DIR;
    case ORV_FS_CLIENT_ORVNODE_TYPE_FILE:
        return DT_REG;
    case ORV_FS_CLIENT_ORVNODE_TYPE_SOFTLINK:
    case ORV_FS_CLIENT_ORVNODE_TYPE_REALM_LINK:
        return DT_LNK;
    case ORV_FS_CLIENT_ORVNODE_TYPE_BLOCK_DEVICE:
        return DT_BLK;
    case ORV_FS_CLIENT_ORVNODE_TYPE_CHAR_DEVICE:
        return DT_CHR;
    case ORV_FS_CLIENT_ORVNODE_TYPE_FIFO:
        return DT_FIFO;
    default: /* sockets, the super-realm root, 9, unknown */
        return DT_UNKNOWN;
    }
}

orv_status_t orv_kernel_fs_client_internal_construct_dirent(orv_uint64_t resume_cookie,
                                                            orv_kernel_fs_client_dirent_state_t *state,
                                                            orv_uint64_t cookie_to_keep, orv_uint64_t *keep_at)
{
    const unsigned type = orv_kernel_fs_client_internal_dirent_type(state->obj_type);
    orv_status_t rc = orv_unicode_utf8_or_ascii_copy(state->name, state->text, sizeof(state->text));
    /* A stored name longer than the VFS takes: 22 would be a full buffer
     * to the engines, and every listing would stop at it quietly. */
    if (rc == ORV_E_BUF_TOO_SMALL)
        rc = ORV_FS_CLIENT_E_PATHNAME_TOO_LONG;
    if (rc != ORV_OK) {
        *keep_at = cookie_to_keep;
        return rc;
    }
    orv_stor_obj_id_t id = {};
    id.obj_id = state->obj_num;
    id.grp_id = state->grp_id;
    const u64 ino = orv_kernel_fs_client_orvnode_inode_number(&id, ORV_FALSE);
    // filldir gets the position of the entry itself, while the cookie gets the position after it.
    // An entry at 100 with the next at 140 has reclen 40, so pos is 140 - 40 = 100.
    const loff_t pos = (loff_t)(resume_cookie - state->reclen);
    // A nonzero answer means the entry was not taken. The listing's cookie is left alone, so it
    // still stands before this entry.
    if (state->filldir(state->filldir_buf, state->text, (int)strlen(state->text), pos, ino, type) != 0) {
        *keep_at = cookie_to_keep;
        return ORV_E_BUF_TOO_SMALL;
    }
    *state->cookie = resume_cookie;
    return ORV_OK;
}

// The caller must have set filldir, filldir_buf and cookie in the state beforehand; only the
// per-entry fields are filled here. The kept cookie is dropped, so a failure shows only in the
// status.
orv_status_t orv_kernel_fs_client_internal_dirent_sink_fill(void *user, const orv_fs_client_llapi_dirent_t *ent,
                                                            orv_uint64_t pos_after, orv_uint64_t pos_prev)
{
    auto *state = static_cast<orv_kernel_fs_client_dirent_state_t *>(user);
    state->obj_type = ent->obj_type;
    state->name = ent->name;
    state->obj_num = ent->obj_id.obj_id;
    state->grp_id = ent->obj_id.grp_id;
    state->reclen = (orv_uint32_t)(pos_after - ent->offset);
    orv_uint64_t kept = 0;
    return orv_kernel_fs_client_internal_construct_dirent(pos_after, state, pos_prev, &kept);
}

void orv_kernel_fs_client_internal_statfs_copyout(const orv_kernel_fs_client_space_t *space, struct kstatfs *st)
{
    orv_uint64_t total = space->total_bytes, free = space->free_bytes;
    // The volume's limit narrows the realm's figures. With realm total 1000 and free 300, limit
    // 500 and used 400, the result is total 500 and free 100.
    if (!space->whole_realm && space->vol_limit_bytes != 0) {
        const orv_uint64_t limit = space->vol_limit_bytes, used = space->vol_used_bytes;
        // Handled apart because limit - used would wrap around as unsigned. Reporting used as the
        // total keeps total minus free equal to what is in use.
        if (used > limit) {
            total = used;
            free = 0;
        } else {
            total = space->total_bytes < limit ? space->total_bytes : limit;
            free = limit - used < space->free_bytes ? limit - used : space->free_bytes;
        }
    }
    // Guards the divisions below against a block size of 0.
    const orv_uint64_t bsize = st->f_bsize > 0 ? (orv_uint64_t)st->f_bsize : 1;
    st->f_blocks = total / bsize;
    st->f_bfree = st->f_bavail = free / bsize;
    // File counts are derived from the byte figures, halved until the total fits in 32 bits.
    // Sharing one shift keeps the free-to-total ratio: a total of 2^40 needs shift 9 and gives
    // 2^31 files.
    unsigned shift = 0;
    while ((total >> shift) > 0x0FFFFFFFull)
        shift++;
    st->f_files = total >> shift;
    st->f_ffree = free >> shift;
}

void orv_kernel_fs_client_internal_apply_ts_precision(orv_uint32_t level, struct timespec *atime,
                                                      struct timespec *ctime, struct timespec *mtime)
{
    static const long units[] = {1, 1000, 1000000, 1000000000};
    if (level >= sizeof(units) / sizeof(units[0]))
        return;
    for (struct timespec *t : {atime, ctime, mtime})
        t->tv_nsec = trim(t->tv_nsec, units[level]);
}

// On failure *level is left untouched, so the caller must check the status before using it.
orv_status_t orv_kernel_fs_client_internal_ts_precision_level(char letter, orv_uint32_t *level)
{
    orv_int32_t n = 0;
    orv_status_t rc = orv_fs_client_internal_ts_precision_char_to_int32(letter, &n);
    if (rc == ORV_OK)
        *level = (orv_uint32_t)n;
    return rc;
}

// Does nothing when the node has no inode or is not a device. Major 8, minor 1 gives device number
// 8388609.
void orv_kernel_fs_client_internal_device_alias(orv_fs_client_cache_orvnode_t *node, orv_uint32_t major,
                                                orv_uint32_t minor)
{
    struct inode *inode = orv_kernel_fs_client_inode_of(node);
    if (inode == nullptr)
        return;
    if (node->type == ORV_FS_CLIENT_ORVNODE_TYPE_BLOCK_DEVICE)
        init_special_inode(inode, S_IFBLK, orv_kernel_fs_client_internal_device_number(major, minor));
    else if (node->type == ORV_FS_CLIENT_ORVNODE_TYPE_CHAR_DEVICE)
        init_special_inode(inode, S_IFCHR, orv_kernel_fs_client_internal_device_number(major, minor));
}

void orv_kernel_fs_client_internal_device_alias_hook(orv_fs_client_cache_orvnode_t *node)
{
    orv_kernel_fs_client_internal_device_alias(node, node->attr.dev_major, node->attr.dev_minor);
}

// The flag sits on the super block, so it affects the whole mount and not just this node.
void orv_kernel_fs_client_internal_mark_orvfs_as_readonly(orv_fs_client_cache_orvnode_t *node)
{
    struct inode *inode = orv_kernel_fs_client_inode_of(node);
    if (inode != nullptr)
        inode->i_sb->s_flags |= MS_RDONLY;
}

void orv_kernel_fs_client_internal_preinit(void)
{
    // The 800000-byte floor applies up to roughly 4 GiB of memory; 16 GiB gives about 3.2 million
    // bytes.
    orv_fs_client_perm_memory_limit = (orv_uint32_t)orv_linux_kernel_physmem_pcg(800000, 0, 186265, 1000000000);
}

orv_status_t orv_kernel_fs_client_internal_init(orv_shutdown_list_t *sl)
{
    orv_status_t rc = _orv_freelist_create(
        ORV_FREELIST_FLAG_SLAB_RETRY, sizeof(orv_kernel_fs_client_file_priv_data_t), 0, 16, ORV_MEM_POOL_ID__ORV_MAIN,
        nullptr, nullptr, nullptr, 0, ORV_FILE_LINE, "&orv_fs_client_file_priv_data_freelist",
        &orv_fs_client_file_priv_data_freelist);
    // Any creation failure is reported as out of memory, and the global is reset so that it never
    // holds a half-made freelist.
    if (rc != ORV_OK || orv_fs_client_file_priv_data_freelist == nullptr) {
        orv_fs_client_file_priv_data_freelist = nullptr;
        return ORV_E_NOMEM;
    }
    rc = orv_shutdown_freelist(sl, nullptr, &orv_fs_client_file_priv_data_freelist);
    if (rc != ORV_OK)
        return rc;
    // Statistics are optional: no result is looked at, so they cannot make the start fail.
    _orv_debug_data_freelist_stats_register_warn("fs_client_internal", ORV_FILE_LINE,
                                                 "orv_fs_client_file_priv_data_freelist",
                                                 orv_fs_client_file_priv_data_freelist, sl);
    return ORV_OK;
}
