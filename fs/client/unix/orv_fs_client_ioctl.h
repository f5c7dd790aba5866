/*
 * The file ioctl protocol: the command words (magic '$') and the argument
 * record of every command that user-space tools and export services send
 * with ioctl(2) on an open file or directory of a mounted file system.
 *
 * A command word is the read-write ioctl encoding: bits 31-30 = 3, bits
 * 29-16 = the record's size, bits 15-8 = '$', bits 7-0 = the number. The
 * kernel takes the record size from the word and dispatches on the whole
 * word, so a known number with another size is an unknown command.
 *
 * Invariants (every record is a format shared with the senders):
 * - records are native little-endian with natural alignment; every offset
 *   and size is pinned below by static_assert;
 * - gaps named `pad*` are padding that the kernel neither reads nor writes;
 * - larger data is reached through user addresses (u64) in the record.
 */
#pragma once

#include <cstddef>

#include "common/orv_aggregation_map_types.h" /* orv_agg_layout_hdr_t */
#include "common/orv_fs_ace_marshall.h"       /* orv_fs_ace_t */
#include "common/orv_identity_types.h"        /* orv_identity_t */
#include "common/orv_types.h"
#include "common/orv_types_wire.h" /* orv_stor_obj_id_t, orv_realm_name_a */
#include "rm/client/orv_rm_client_bindcache.h" /* orv_rm_bindcache_realm_cfg_t */

/* ---- command words ---- */

constexpr orv_uint32_t orv_fs_client_ioctl_word(orv_uint32_t nr, orv_uint32_t size)
{
    /* Number 1 with an 8-byte record gives 0xC0000000 | 0x00080000 | 0x2400 | 0x01 = 0xC0082401.
       The size is cut to 14 bits, so a record passed directly can have at most 16383 bytes; a
       larger one would yield a word with a wrong size. */
    return 0xC0000000u | ((size & 0x3fffu) << 16) | (0x24u << 8) | (nr & 0xffu);
}
/* The record size a word carries (bits 29-16). */
constexpr orv_uint32_t orv_fs_client_ioctl_word_size(orv_uint64_t word)
{
    /* The inverse of the size part above: 0xC0902404 >> 16 is 0xC090, and the mask drops the two
       direction bits, leaving 0x90 = 144. Bits above 31 of the 64-bit argument have no effect. */
    return (orv_uint32_t)((word >> 16) & 0x3fff);
}

/* The words are written as literals and compared with number and record size by the asserts at the
   end of the header. A record that changes size therefore stops the build instead of quietly
   becoming a different command. A new command needs its enumerator here and its assert there. */
enum : orv_uint32_t {
    ORV_FS_CLIENT_IOCTL_ATTR_GET = 0xC0082401,
    ORV_FS_CLIENT_IOCTL_ATTR_SET = 0xC0082403,
    ORV_FS_CLIENT_IOCTL_GET_CBINFO = 0xC0902404,
    ORV_FS_CLIENT_IOCTL_SET_ORV_FLAGS = 0xC0042405,
    ORV_FS_CLIENT_IOCTL_CONFIGURE_CLIENT = 0xC0602406,
    ORV_FS_CLIENT_IOCTL_GET_CBINFO_BY_OBJID = 0xC0882407,
    ORV_FS_CLIENT_IOCTL_CONTROL_RPC_FAULTS = 0xC0382408,
    /* 0x1C8 = 456 bytes, the size of a realm entry that is declared in the bind-cache header
       rather than here. */
    ORV_FS_CLIENT_IOCTL_GET_BINDCACHE_CFG = 0xC1C82409,
    ORV_FS_CLIENT_IOCTL_FAULT_INSERT_RC = 0xC0C8240A,
    ORV_FS_CLIENT_IOCTL_LOOKUP = 0xC120240B,
    ORV_FS_CLIENT_IOCTL_DEPRECATE_CAPS = 0xC010240C,
    ORV_FS_CLIENT_IOCTL_USERQUOTA_GET = 0xC040240D,
    ORV_FS_CLIENT_IOCTL_FAULT_INSERT_CALLOUT = 0xC0E8240E,
    ORV_FS_CLIENT_IOCTL_OPLOCK_CANCEL_DEL = 0xC0042416,
    ORV_FS_CLIENT_IOCTL_OPLOCK_REQ_DEL = 0xC0182417,
    ORV_FS_CLIENT_IOCTL_OPLOCK_ACK_BREAK_DEL = 0xC0042418,
    ORV_FS_CLIENT_IOCTL_OPLOCK_NO_CACHE = 0xC0042419,
    ORV_FS_CLIENT_IOCTL_SET_SHARE_LOCK = 0xC018241A,
    ORV_FS_CLIENT_IOCTL_CLEAR_SHARE_LOCK = 0xC010241B,
    /* The size spills into the digit after the C: 0xC878 & 0x3FFF = 0x0878 = 2168 bytes. */
    ORV_FS_CLIENT_IOCTL_SET_RANGE_LOCK = 0xC878241C,
    ORV_FS_CLIENT_IOCTL_UNLOCK_RANGE_LOCK = 0xC010241D,
    ORV_FS_CLIENT_IOCTL_GET_NOTIFIES = 0xC010241E,
    ORV_FS_CLIENT_IOCTL_FORGET_LOCKS = 0xC0102420,
    ORV_FS_CLIENT_IOCTL_TRACING = 0xC0502428,
    ORV_FS_CLIENT_IOCTL_OPSTATS_COLLECT = 0xC0102429,
    ORV_FS_CLIENT_IOCTL_DIR_BUF_COLLECT = 0xC028242A,
    ORV_FS_CLIENT_IOCTL_GET_ORVNODE_DEBUG = 0xC008242B,
    ORV_FS_CLIENT_IOCTL_DIAL_ANYWHERE = 0xC050242C,
    ORV_FS_CLIENT_IOCTL_PRINT_MEMORY_STATS = 0xC004242D,
    /* Read the same way, 0xC988 & 0x3FFF = 0x0988 = 2440 bytes, the lock listing with its 50
       entries. */
    ORV_FS_CLIENT_IOCTL_LIST_RANGE_LOCK = 0xC988242E,
    ORV_FS_CLIENT_IOCTL_STACK_DUMP = 0xC004242F,
    ORV_FS_CLIENT_IOCTL_TRACK_STACK = 0xC0042430,
    ORV_FS_CLIENT_IOCTL_ORVNODE_VHASH_DEBUG = 0xC0082431,
    ORV_FS_CLIENT_IOCTL_UCREDS_CACHE_DEBUG = 0xC0082432,
    ORV_FS_CLIENT_IOCTL_CW_MODE_FLUSH = 0xC004243C,
    ORV_FS_CLIENT_IOCTL_LAYOUT_CREATE_FILE = 0xC128243D,
    ORV_FS_CLIENT_IOCTL_LAYOUT_CREATE_DIR = 0xC128243E,
    ORV_FS_CLIENT_IOCTL_LAYOUT_QUERY_FILE = 0xC020243F,
    ORV_FS_CLIENT_IOCTL_LAYOUT_QUERY_FILE2 = 0xC0242440, /* number 64; the same name for its senders */
    /* This word and the next carry the same 488-byte record (0x1E8) and differ in the number
       alone. */
    ORV_FS_CLIENT_IOCTL_STATFS_EXTENDED_V1 = 0xC1E82450,
    ORV_FS_CLIENT_IOCTL_STATFS_EXTENDED = 0xC1E82451,
    ORV_FS_CLIENT_IOCTL_ATTR_GET_EXTERNAL = 0xC00C245A,
    ORV_FS_CLIENT_IOCTL_ATTR_SET_EXTERNAL = 0xC00C245B,
    ORV_FS_CLIENT_IOCTL_MAP_QUERY = 0xC018245C,
    ORV_FS_CLIENT_IOCTL_MAP_GROW = 0xC010245D,
    ORV_FS_CLIENT_IOCTL_PNFS_LAYOUTGET = 0xC0382464,
    ORV_FS_CLIENT_IOCTL_PNFS_DEVICEINFO = 0xC0302465,
    ORV_FS_CLIENT_IOCTL_PNFS_LAYOUTRETURN = 0xC0202466,
    ORV_FS_CLIENT_IOCTL_PNFS_LAYOUTCOMMIT = 0xC0282467,
    ORV_FS_CLIENT_IOCTL_PNFS_LAYOUTRECALL = 0xC0182468,
    ORV_FS_CLIENT_IOCTL_PNFS_CANCEL_RECALLS = 0xC00C2469,
};

/* ---- records that carry only a user address (ATTR_GET, ATTR_SET,
 * GET_ORVNODE_DEBUG): `buf` is the caller's address of the real block ---- */

typedef struct orv_fs_client_ioctl_buf_args_s {
    /* The command word covers these 8 bytes, not the block they point to. Resizing
       orv_fs_client_ioctl_attr_t, for example, leaves ATTR_GET's word unchanged, and just the
       block's own asserts notice. */
    orv_uint64_t buf;
} orv_fs_client_ioctl_buf_args_t;
/* This and the next two names are aliases of one type, so the compiler does not catch one being
   used for another. What differs is the block that buf must point to. */
typedef orv_fs_client_ioctl_buf_args_t orv_fs_client_ioctl_getattr_args_t;
typedef orv_fs_client_ioctl_buf_args_t orv_fs_client_ioctl_setattr_args_t;
typedef orv_fs_client_ioctl_buf_args_t orv_fs_client_ioctl_get_orvnode_debug_args_t;
static_assert(sizeof(orv_fs_client_ioctl_buf_args_t) == 8);

/* SET_ORV_FLAGS, OPLOCK_NO_CACHE, CW_MODE_FLUSH. */
enum : orv_uint32_t {
    /* The values are separate bits: CW_MODE_FLUSH with 0x1 | 0x2 = 0x3 asks for both the data
       buffers and the attributes to be dropped. */
    ORV_FS_CLIENT_IOCTL_FLAG_FLUSH_DATA = 0x1, /* CW_MODE_FLUSH: drop cached data buffers */
    ORV_FS_CLIENT_IOCTL_FLAG_NO_CACHE = 0x2,   /* no caching; CW_MODE_FLUSH: drop cached attributes */
};
typedef struct orv_fs_client_ioctl_flags_args_s {
    /* Three commands share this 4-byte record and so the same size bits; the number in the word
       tells them apart. */
    orv_uint32_t flags;
} orv_fs_client_ioctl_flags_args_t;
static_assert(sizeof(orv_fs_client_ioctl_flags_args_t) == 4);

/* ---- the attribute blocks ---- */

/* ATTR_GET request flags. */
enum : orv_uint32_t {
    ORV_FS_CLIENT_IOCTL_GETATTR_CACHED = 0x1,    /* a cached copy is acceptable */
    ORV_FS_CLIENT_IOCTL_GETATTR_OWNER_ACL = 0x2, /* owner, group and ACL from the cache */
    ORV_FS_CLIENT_IOCTL_GETATTR_GROUP_4 = 0x4,
    ORV_FS_CLIENT_IOCTL_GETATTR_GROUP_8 = 0x8,
    /* The union of the four bits above: 0x1 | 0x2 | 0x4 | 0x8 = 0xF. A new request bit has to be
       added here too. */
    ORV_FS_CLIENT_IOCTL_GETATTR_FLAGS_ALL = 0xF,
};
/* Sizes the ACL array of both the get and the set block, so a change moves acl_version and the
   total size in each. At 56 bytes an entry the array takes 128 * 56 = 7168 bytes. */
enum : orv_uint32_t { ORV_FS_CLIENT_IOCTL_ACES = 128 };

/* The block that ATTR_GET reaches through its buf address. It works in both directions: flags is
   the caller's request, and the fields around it are the answer. It must therefore be filled in
   before the call as well as read after it. */
typedef struct orv_fs_client_ioctl_attr_s {
    orv_stor_obj_id_t obj_id;
    orv_uint64_t map_hint[2];
    orv_uint32_t flags; /* in: ORV_FS_CLIENT_IOCTL_GETATTR_* */
    /* Fills bytes 44 to 47 so that the 64-bit storage_length starts at 48. The gap is spelled out
       here and elsewhere, so the layout can be read from the fields alone. */
    orv_uint32_t pad0;
    orv_uint64_t storage_length;
    orv_uint64_t capacity_used;
    orv_timespec_t data_mod_time;
    orv_timespec_t attr_mod_time;
    orv_timespec_t create_time;
    /* The type_info union has no tag of its own; this field is what tells a reader which of its
       members to look at. */
    orv_uint16_t obj_type; /* 0 unknown, 1 directory, 2 file, 3 to 7 the others */
    orv_uint8_t pad1[6];
    /* Wider than its content: bits 32 and up of the object's flags are not passed on in this
       field. */
    orv_uint64_t obj_flags; /* low 32 bits of the object's flags */
    orv_identity_t owner;
    orv_identity_t primary_group;
    orv_uint64_t acl_generation;
    orv_uint32_t mgr_id_low;
    orv_uint32_t pad2;
    orv_uint64_t mgr_id; /* of the file-manager table entry, 0 when none */
    orv_uint64_t link_count;
    orv_agg_layout_hdr_t layout;
    /* The members overlap from offset 256. For a directory, the 24-byte default layout comes
       first, the parent id follows at 280 and dir_info at 304; for a device, the two numbers lie
       at 256 and 260. */
    union orv_fs_client_ioctl_attr_type_info_u {
        struct {
            orv_agg_layout_hdr_t def_child_layout;
            orv_stor_obj_id_t parent_obj_id;
            orv_uint16_t dir_info;
        } dir;
        struct {
            orv_uint16_t file_info;
        } file;
        struct {
            orv_uint32_t dev_major;
            orv_uint32_t dev_minor;
        } dev;
        /* Holds the union at 56 bytes whichever member is used, so ace_count stays at 256 + 56 =
           312. */
        orv_uint8_t raw[56];
    } type_info;
    /* The usable range is 0 to ORV_FS_CLIENT_IOCTL_ACES, the number of slots in aces, though 16
       bits could hold more. */
    orv_uint16_t ace_count;
    orv_uint8_t pad3[6];
    orv_fs_ace_t aces[ORV_FS_CLIENT_IOCTL_ACES];
    /* Flag bit 36 lies above the 32 bits that obj_flags carries, so a caller learns of it here and
       not from obj_flags. */
    orv_uint32_t acl_version; /* 1, or 2 when object-flag bit 36 is set */
    orv_uint32_t pad4;
} orv_fs_client_ioctl_attr_t;
/* The asserts pin the format the senders were built with. When one fails after an edit, the struct
   has to be put right, not the number: 7488 for acl_version plus its 4 bytes and 4 of padding
   gives 7496. */
static_assert(sizeof(orv_fs_client_ioctl_attr_t) == 7496);
static_assert(offsetof(orv_fs_client_ioctl_attr_t, map_hint) == 24);
static_assert(offsetof(orv_fs_client_ioctl_attr_t, flags) == 40);
static_assert(offsetof(orv_fs_client_ioctl_attr_t, storage_length) == 48);
static_assert(offsetof(orv_fs_client_ioctl_attr_t, capacity_used) == 56);
static_assert(offsetof(orv_fs_client_ioctl_attr_t, data_mod_time) == 64);
static_assert(offsetof(orv_fs_client_ioctl_attr_t, attr_mod_time) == 72);
static_assert(offsetof(orv_fs_client_ioctl_attr_t, create_time) == 80);
static_assert(offsetof(orv_fs_client_ioctl_attr_t, obj_type) == 88);
static_assert(offsetof(orv_fs_client_ioctl_attr_t, obj_flags) == 96);
static_assert(offsetof(orv_fs_client_ioctl_attr_t, owner) == 104);
static_assert(offsetof(orv_fs_client_ioctl_attr_t, primary_group) == 152);
static_assert(offsetof(orv_fs_client_ioctl_attr_t, acl_generation) == 200);
static_assert(offsetof(orv_fs_client_ioctl_attr_t, mgr_id_low) == 208);
static_assert(offsetof(orv_fs_client_ioctl_attr_t, mgr_id) == 216);
static_assert(offsetof(orv_fs_client_ioctl_attr_t, link_count) == 224);
static_assert(offsetof(orv_fs_client_ioctl_attr_t, layout) == 232);
static_assert(offsetof(orv_fs_client_ioctl_attr_t, type_info) == 256);
/* 256 for the union plus 24 for the layout header ahead of the parent id. */
static_assert(offsetof(orv_fs_client_ioctl_attr_t, type_info.dir.parent_obj_id) == 280);
static_assert(offsetof(orv_fs_client_ioctl_attr_t, type_info.dir.dir_info) == 304);
static_assert(offsetof(orv_fs_client_ioctl_attr_t, type_info.dev.dev_minor) == 260);
static_assert(offsetof(orv_fs_client_ioctl_attr_t, ace_count) == 312);
static_assert(offsetof(orv_fs_client_ioctl_attr_t, aces) == 320);
/* 320 for the start of the entries plus 7168 bytes of them. */
static_assert(offsetof(orv_fs_client_ioctl_attr_t, acl_version) == 7488);

/* ATTR_SET `valid` bits. */
enum : orv_uint32_t {
    /* The bits combine: a new length with an explicit attribute time is 0x2 | 0x8 = 0xA. Bit 0x1
       has no name in this list. */
    ORV_FS_CLIENT_IOCTL_SETATTR_LENGTH = 0x2,
    ORV_FS_CLIENT_IOCTL_SETATTR_DATA_MOD_TIME = 0x4,
    ORV_FS_CLIENT_IOCTL_SETATTR_ATTR_MOD_TIME = 0x8, /* without it the current time is sent */
    ORV_FS_CLIENT_IOCTL_SETATTR_DEF_CHILD_LAYOUT = 0x10,
    ORV_FS_CLIENT_IOCTL_SETATTR_FLAGS = 0x20,
    ORV_FS_CLIENT_IOCTL_SETATTR_FLAGS_SET_CLEAR = 0x40,
    ORV_FS_CLIENT_IOCTL_SETATTR_OWNER = 0x80,
    ORV_FS_CLIENT_IOCTL_SETATTR_PRIMARY_GROUP = 0x100,
    ORV_FS_CLIENT_IOCTL_SETATTR_ACL = 0x200,
    /* Goes with acl_version, which has to hold 1 or 2 when this bit is set. */
    ORV_FS_CLIENT_IOCTL_SETATTR_ACL_CHECKED = 0x400,
};

/* The block that ATTR_SET reaches through its buf address. It shares field types with
   orv_fs_client_ioctl_attr_t but not offsets: owner is at 80 here and at 104 there. Values read
   with ATTR_GET have to be copied field by field, not as a block. */
typedef struct orv_fs_client_ioctl_setattr_s {
    /* Comes first and says which of the other fields carry a value. A field without its bit is not
       a request to set zero. */
    orv_uint32_t valid; /* ORV_FS_CLIENT_IOCTL_SETATTR_* */
    orv_uint32_t pad0;
    orv_uint64_t length;
    orv_timespec_t data_mod_time;
    orv_timespec_t attr_mod_time;
    orv_agg_layout_hdr_t def_child_layout;
    orv_uint64_t flags;
    orv_uint64_t flags_set;
    orv_uint64_t flags_clear;
    orv_identity_t owner;
    orv_identity_t primary_group;
    orv_uint16_t ace_count;
    /* Bytes 178 to 183, which bring the entries to the 8-byte boundary at 184. */
    orv_uint8_t pad1[6];
    orv_fs_ace_t aces[ORV_FS_CLIENT_IOCTL_ACES];
    orv_uint32_t acl_version; /* with 0x400: 1 or 2 */
    orv_uint32_t pad2;
} orv_fs_client_ioctl_setattr_t;
/* 184 + 128 * 56 = 7352 for acl_version, then 8 more bytes with the padding. */
static_assert(sizeof(orv_fs_client_ioctl_setattr_t) == 7360);
static_assert(offsetof(orv_fs_client_ioctl_setattr_t, length) == 8);
static_assert(offsetof(orv_fs_client_ioctl_setattr_t, data_mod_time) == 16);
static_assert(offsetof(orv_fs_client_ioctl_setattr_t, attr_mod_time) == 24);
static_assert(offsetof(orv_fs_client_ioctl_setattr_t, def_child_layout) == 32);
static_assert(offsetof(orv_fs_client_ioctl_setattr_t, flags) == 56);
static_assert(offsetof(orv_fs_client_ioctl_setattr_t, flags_set) == 64);
static_assert(offsetof(orv_fs_client_ioctl_setattr_t, flags_clear) == 72);
static_assert(offsetof(orv_fs_client_ioctl_setattr_t, owner) == 80);
static_assert(offsetof(orv_fs_client_ioctl_setattr_t, primary_group) == 128);
static_assert(offsetof(orv_fs_client_ioctl_setattr_t, ace_count) == 176);
static_assert(offsetof(orv_fs_client_ioctl_setattr_t, aces) == 184);
static_assert(offsetof(orv_fs_client_ioctl_setattr_t, acl_version) == 7352);

/* ---- callback information ---- */

typedef struct orv_fs_client_ioctl_cbinfo_s {
    orv_stor_obj_id_t obj_id;
    orv_uint64_t cb_id;
    /* Not a native 64-bit integer: the handle is ((u64)client_handle[0] << 32) | client_handle[1].
       For 0x1122334455667788 the array holds 0x11223344, 0x55667788, and reading the 8 bytes as
       one little-endian value would swap the halves. */
    orv_uint32_t client_handle[2]; /* high half, then low half */
    orv_uint32_t cb_type;          /* 0 NONE, 1 EX, 2 RO, 3 RW, 4 CW, 5 NC */
    orv_uint32_t pad0;
    orv_uint64_t fm_generation; /* a 32-bit value */
    orv_uint64_t reply_seq;
    orv_uint32_t brk_all_generation; /* a 16-bit value */
    /* Starts at 68, which is no multiple of 8: the time type is 8 bytes long with 4-byte
       alignment. pad1 after it brings mgr_id to 80. */
    orv_timespec_t expiration_time;
    orv_uint32_t pad1;
    orv_uint64_t mgr_id;     /* only with a file-manager table entry */
    /* Takes 50 bytes from offset 88; the 6 bytes of pad2 round the record up to 144. */
    orv_realm_name_a realm;  /* only with a file-manager table entry */
    orv_uint8_t pad2[6];
} orv_fs_client_ioctl_cbinfo_t;
static_assert(sizeof(orv_fs_client_ioctl_cbinfo_t) == 144);
static_assert(offsetof(orv_fs_client_ioctl_cbinfo_t, cb_id) == 24);
static_assert(offsetof(orv_fs_client_ioctl_cbinfo_t, client_handle) == 32);
static_assert(offsetof(orv_fs_client_ioctl_cbinfo_t, cb_type) == 40);
static_assert(offsetof(orv_fs_client_ioctl_cbinfo_t, fm_generation) == 48);
static_assert(offsetof(orv_fs_client_ioctl_cbinfo_t, reply_seq) == 56);
static_assert(offsetof(orv_fs_client_ioctl_cbinfo_t, brk_all_generation) == 64);
static_assert(offsetof(orv_fs_client_ioctl_cbinfo_t, expiration_time) == 68);
static_assert(offsetof(orv_fs_client_ioctl_cbinfo_t, mgr_id) == 80);
static_assert(offsetof(orv_fs_client_ioctl_cbinfo_t, realm) == 88);

/* Much like the record above, but not a prefix of it: attr_valid at 40 pushes cb_type to 44, and
   there is no reply_seq, so brk_all_generation and what follows it sit 8 bytes lower. The two
   types cannot be cast to each other. */
typedef struct orv_fs_client_ioctl_cbinfo_by_objid_s {
    orv_stor_obj_id_t obj_id; /* in */
    orv_uint64_t cb_id;
    /* The same order as in orv_fs_client_ioctl_cbinfo_t is not stated by the type; only the
       two-word form and the offset 32 are shared. */
    orv_uint32_t client_handle[2];
    orv_uint32_t attr_valid;
    orv_uint32_t cb_type;
    orv_uint64_t fm_generation;
    orv_uint32_t brk_all_generation;
    orv_timespec_t expiration_time;
    orv_uint32_t pad0;
    orv_uint64_t mgr_id;
    orv_realm_name_a realm;
    orv_uint8_t pad1[6];
} orv_fs_client_ioctl_cbinfo_by_objid_t;
static_assert(sizeof(orv_fs_client_ioctl_cbinfo_by_objid_t) == 136);
static_assert(offsetof(orv_fs_client_ioctl_cbinfo_by_objid_t, client_handle) == 32);
static_assert(offsetof(orv_fs_client_ioctl_cbinfo_by_objid_t, attr_valid) == 40);
static_assert(offsetof(orv_fs_client_ioctl_cbinfo_by_objid_t, cb_type) == 44);
static_assert(offsetof(orv_fs_client_ioctl_cbinfo_by_objid_t, fm_generation) == 48);
static_assert(offsetof(orv_fs_client_ioctl_cbinfo_by_objid_t, brk_all_generation) == 56);
static_assert(offsetof(orv_fs_client_ioctl_cbinfo_by_objid_t, expiration_time) == 60);
static_assert(offsetof(orv_fs_client_ioctl_cbinfo_by_objid_t, mgr_id) == 72);
static_assert(offsetof(orv_fs_client_ioctl_cbinfo_by_objid_t, realm) == 80);

/* ---- client configuration (all in; a value applies when its bit is in `valid`) ---- */

typedef struct orv_fs_client_ioctl_configure_client_args_s {
    /* The hexadecimal value beside each field is its bit in this word. To change write_cap_window
       and use_readahead alone, set 0x4 | 0x2000 = 0x2004; the other fields are then not applied,
       whatever they hold. The bits do not follow the order of the fields. */
    orv_uint32_t valid;
    orv_uint32_t write_cap_window;              /* 0x4 */
    orv_uint32_t write_create_cap_window;       /* 0x10 */
    orv_uint32_t w_cap_expire_window;           /* 0x20, deprecated */
    orv_uint32_t cb_min_lifetime_delta;         /* 0x40 */
    orv_uint32_t creates_send_start_write;      /* 0x100 */
    orv_uint32_t use_delayed_syncer;            /* 0x8000 */
    orv_uint32_t use_zero_copy_writes;          /* 0x10000 */
    orv_uint32_t vfs_syncer_window;             /* 0x1000 */
    /* The three stripe settings are single bytes at 36, 37 and 38, so each is limited to 255; pad0
       at 39 completes the word. */
    orv_uint8_t num_stripes_per_read;           /* 0x20000 */
    orv_uint8_t write_stripe_multiple;          /* 0x40000 */
    orv_uint8_t write_stripe_multiple_raid10;   /* 0x20000000 */
    orv_uint8_t pad0;
    orv_uint32_t max_amount_written_per_file;   /* 0x100000 */
    orv_uint32_t setattr_use_mounter_creds;     /* 0x200000 */
    orv_uint32_t use_readahead;                 /* 0x2000 */
    /* Bytes 52 to 55, needed because the 64-bit readahead_trigger_offset must start at a multiple
       of 8. */
    orv_uint32_t pad1;
    orv_uint64_t readahead_trigger_offset;      /* 0x800000 */
    orv_uint64_t readahead_max_size;            /* 0x1000000 */
    orv_uint32_t readahead_initial_aggression;  /* 0x2000000 */
    orv_uint32_t readahead_aggression;          /* 0x4000000 */
    orv_uint32_t osd_timestamp_bypass;          /* 0x8000000 */
    /* Bit 31 of valid: build the mask from an unsigned constant, since the value does not fit a
       signed 32-bit integer. */
    orv_uint32_t multi_binding;                 /* 0x80000000 */
    orv_uint32_t identity_refresh_time;         /* 0x40000000 */
    orv_uint32_t fsync_whole_buffer;            /* 0x10000000 */
} orv_fs_client_ioctl_configure_client_args_t;
static_assert(sizeof(orv_fs_client_ioctl_configure_client_args_t) == 96);
static_assert(offsetof(orv_fs_client_ioctl_configure_client_args_t, cb_min_lifetime_delta) == 16);
static_assert(offsetof(orv_fs_client_ioctl_configure_client_args_t, use_delayed_syncer) == 24);
static_assert(offsetof(orv_fs_client_ioctl_configure_client_args_t, vfs_syncer_window) == 32);
static_assert(offsetof(orv_fs_client_ioctl_configure_client_args_t, num_stripes_per_read) == 36);
static_assert(offsetof(orv_fs_client_ioctl_configure_client_args_t, write_stripe_multiple_raid10) == 38);
static_assert(offsetof(orv_fs_client_ioctl_configure_client_args_t, max_amount_written_per_file) == 40);
static_assert(offsetof(orv_fs_client_ioctl_configure_client_args_t, use_readahead) == 48);
static_assert(offsetof(orv_fs_client_ioctl_configure_client_args_t, readahead_trigger_offset) == 56);
static_assert(offsetof(orv_fs_client_ioctl_configure_client_args_t, readahead_initial_aggression) == 72);
static_assert(offsetof(orv_fs_client_ioctl_configure_client_args_t, osd_timestamp_bypass) == 80);
static_assert(offsetof(orv_fs_client_ioctl_configure_client_args_t, multi_binding) == 84);
static_assert(offsetof(orv_fs_client_ioctl_configure_client_args_t, identity_refresh_time) == 88);
static_assert(offsetof(orv_fs_client_ioctl_configure_client_args_t, fsync_whole_buffer) == 92);

/* GET_BINDCACHE_CFG answers one realm entry of the bind-cache
 * configuration as it stands (orv_rm_bindcache_realm_cfg_t, 456 bytes). */
static_assert(sizeof(orv_rm_bindcache_realm_cfg_t) == 456);

/* ---- the fault commands: accepted, not read; their layout is the senders' ---- */

typedef struct orv_fs_client_ioctl_control_rpc_faults_args_s {
    /* The array stands for nothing but the size, which the command word needs: 56 = 0x38 in
       0xC0382408. Shortening it would make the senders' word an unknown command. */
    orv_uint8_t opaque[56];
} orv_fs_client_ioctl_control_rpc_faults_args_t;
typedef struct orv_fs_client_ioctl_fault_insert_rc_args_s {
    /* 200 bytes, the 0xC8 in the word of command 10. */
    orv_uint8_t opaque[200];
} orv_fs_client_ioctl_fault_insert_rc_args_t;
typedef struct orv_fs_client_ioctl_fault_insert_callout_args_s {
    /* 232 bytes, the 0xE8 in the word of command 14. */
    orv_uint8_t opaque[232];
} orv_fs_client_ioctl_fault_insert_callout_args_t;

/* ---- names in a directory ---- */

enum : orv_uint32_t { ORV_FS_CLIENT_IOCTL_NAME_SIZE = 256 };

typedef struct orv_fs_client_ioctl_lookup_args_s {
    /* The limit is one below what the array could hold: 254 characters and the NUL take 255 of the
       256 bytes, and a name of 255 characters is already too long. */
    char name[ORV_FS_CLIENT_IOCTL_NAME_SIZE]; /* in: 1 to 254 characters, NUL-terminated */
    /* The answer to test first. The two fields after it are zeroed on a miss, so they describe an
       object only when this is 1. */
    orv_uint32_t found;                       /* out: 1 or 0 */
    orv_uint32_t obj_type;                    /* out: the orvnode type, 0 when not found */
    orv_stor_obj_id_t obj_id;                 /* out: all zero when not found */
} orv_fs_client_ioctl_lookup_args_t;
static_assert(sizeof(orv_fs_client_ioctl_lookup_args_t) == 288);
static_assert(offsetof(orv_fs_client_ioctl_lookup_args_t, found) == 256);
static_assert(offsetof(orv_fs_client_ioctl_lookup_args_t, obj_type) == 260);
static_assert(offsetof(orv_fs_client_ioctl_lookup_args_t, obj_id) == 264);

/* The layout description of LAYOUT_CREATE_* and LAYOUT_QUERY_FILE. */
enum : orv_uint32_t {
    /* The value selects the member of orv_fs_client_ioctl_layout_u that applies. NONE is outside
       the range that the create record accepts, which is 1 to 5. */
    ORV_FS_CLIENT_IOCTL_LAYOUT_NONE = 0,
    ORV_FS_CLIENT_IOCTL_LAYOUT_DEFAULT = 1, /* create only: the create path gives it its meaning */
    ORV_FS_CLIENT_IOCTL_LAYOUT_RAID0 = 2,
    ORV_FS_CLIENT_IOCTL_LAYOUT_RAID5 = 3,
    ORV_FS_CLIENT_IOCTL_LAYOUT_RAID10 = 4,
    ORV_FS_CLIENT_IOCTL_LAYOUT_RAIDN = 5,
};
/* Read layout_type before touching u, because the members disagree on offsets: visit_policy is at
   24 for raid5 and at 16 for raid10. The type has 4-byte alignment and is embedded in three
   records at offsets 264, 4 and 8. */
typedef struct orv_fs_client_ioctl_layout_s {
    orv_uint32_t layout_type;
    orv_uint32_t layout_version; /* the query writes 1 */
    union orv_fs_client_ioctl_layout_u {
        struct {
            /* At offset 8, with stripe_unit at 12, in this member and in raid5 and raid10 alike. */
            orv_uint32_t num_comps;
            orv_uint32_t stripe_unit;
        } raid0;
        struct {
            orv_uint32_t num_comps;
            orv_uint32_t stripe_unit;
            orv_uint32_t rg_width;
            orv_uint32_t rg_depth;
            orv_uint32_t visit_policy;
        } raid5;
        struct {
            orv_uint32_t num_comps;
            orv_uint32_t stripe_unit;
            orv_uint32_t visit_policy;
        } raid10;
        struct {
            /* 16 bits wide here, against 32 in the other members. pad0 keeps stripe_unit at 12 in
               spite of that, but a reader must not take the count as a 32-bit word, since that
               would include the padding. */
            orv_uint16_t num_comps;
            orv_uint16_t pad0;
            orv_uint32_t stripe_unit;
            orv_uint16_t rg_width;
            orv_uint16_t rg_depth;
            orv_uint16_t max_faults;
            orv_uint16_t pad1;
            orv_uint32_t encoding;
        } raidn;
        /* Five 32-bit words, the size of raid5 and of raidn, so 8 + 20 = 28 bytes for the whole
           description. */
        orv_uint8_t raw[20];
    } u;
} orv_fs_client_ioctl_layout_t;
static_assert(sizeof(orv_fs_client_ioctl_layout_t) == 28);
static_assert(offsetof(orv_fs_client_ioctl_layout_t, u.raid5.visit_policy) == 24);
static_assert(offsetof(orv_fs_client_ioctl_layout_t, u.raid10.visit_policy) == 16);
static_assert(offsetof(orv_fs_client_ioctl_layout_t, u.raidn.stripe_unit) == 12);
static_assert(offsetof(orv_fs_client_ioctl_layout_t, u.raidn.rg_depth) == 18);
static_assert(offsetof(orv_fs_client_ioctl_layout_t, u.raidn.max_faults) == 20);
static_assert(offsetof(orv_fs_client_ioctl_layout_t, u.raidn.encoding) == 24);

enum : orv_uint16_t { ORV_FS_CLIENT_IOCTL_CREATE_OBJ_VERSION = 2 };
typedef struct orv_fs_client_ioctl_create_obj_args_s {
    /* Two bytes wide, so name begins at offset 2 and ends at 258; pad0 then brings mode to 260.
       Widening the version would move every later field. */
    orv_uint16_t version;                     /* must be 2 */
    char name[ORV_FS_CLIENT_IOCTL_NAME_SIZE]; /* 1 to 254 characters, NUL-terminated */
    orv_uint16_t pad0;
    orv_uint32_t mode;
    /* Filled in by the caller, unlike in the query records, where the kernel writes the
       description. */
    orv_fs_client_ioctl_layout_t layout; /* layout_type 1 to 5 */
    orv_uint32_t reserved;               /* must be 0 */
} orv_fs_client_ioctl_create_obj_args_t;
/* 264 + 28 for the layout + 4 for reserved = 296, which is the 0x128 in the words of both create
   commands. */
static_assert(sizeof(orv_fs_client_ioctl_create_obj_args_t) == 296);
static_assert(offsetof(orv_fs_client_ioctl_create_obj_args_t, name) == 2);
static_assert(offsetof(orv_fs_client_ioctl_create_obj_args_t, mode) == 260);
static_assert(offsetof(orv_fs_client_ioctl_create_obj_args_t, layout) == 264);
static_assert(offsetof(orv_fs_client_ioctl_create_obj_args_t, reserved) == 292);

typedef struct orv_fs_client_ioctl_layout_query_args_s {
    /* Takes up the first 4 bytes, so the layout starts at 4 and the record is 4 + 28 = 32 bytes
       long. */
    orv_uint32_t reserved; /* not read */
    orv_fs_client_ioctl_layout_t layout;
} orv_fs_client_ioctl_layout_query_args_t;
static_assert(sizeof(orv_fs_client_ioctl_layout_query_args_t) == 32);
static_assert(offsetof(orv_fs_client_ioctl_layout_query_args_t, layout) == 4);

typedef struct orv_fs_client_ioctl_layout_query2_args_s {
    orv_uint32_t reserved;
    /* A count for the map as it is now, kept apart from num_comps inside the layout. This extra
       word moves the layout to offset 8, so code written for the 32-byte query record cannot read
       this one. */
    orv_uint32_t num_map_comps; /* out: components in the current map */
    orv_fs_client_ioctl_layout_t layout;
} orv_fs_client_ioctl_layout_query2_args_t;
static_assert(sizeof(orv_fs_client_ioctl_layout_query2_args_t) == 36);
static_assert(offsetof(orv_fs_client_ioctl_layout_query2_args_t, layout) == 8);

/* ---- capabilities, quotas ---- */

typedef struct orv_fs_client_ioctl_deprecate_caps_args_s {
    /* One record serves both directions: two words in, two words out. The inputs are not marked as
       changed, so just status and fs_flags need to be read back. */
    orv_uint32_t mode;     /* in */
    orv_uint32_t wait;     /* in */
    orv_uint32_t status;   /* out */
    orv_uint32_t fs_flags; /* out */
} orv_fs_client_ioctl_deprecate_caps_args_t;
static_assert(sizeof(orv_fs_client_ioctl_deprecate_caps_args_t) == 16);

typedef struct orv_fs_client_ioctl_userquota_get_args_s {
    orv_identity_t ident;     /* in */
    /* A user address held in 64 bits, so the record has the same layout whatever the caller's
       pointer width. The array behind it needs max_entries * 136 bytes. */
    orv_uint64_t entries;     /* in: address of orv_sm_userquota_info_t[max_entries] (136 bytes each) */
    orv_uint32_t max_entries; /* in */
    /* Do not use it alone as a loop bound. With max_entries 4 and an answer of 10, at most 4
       entries are in the array; the 10 tells that 10 * 136 = 1360 bytes would be needed to hold
       them all. */
    orv_uint32_t num_entries; /* out: what the file manager returned, maybe more than copied */
} orv_fs_client_ioctl_userquota_get_args_t;
static_assert(sizeof(orv_fs_client_ioctl_userquota_get_args_t) == 64);
static_assert(offsetof(orv_fs_client_ioctl_userquota_get_args_t, entries) == 48);
static_assert(offsetof(orv_fs_client_ioctl_userquota_get_args_t, num_entries) == 60);

/* ---- tracing, statistics, dumps ---- */

typedef struct orv_fs_client_trace_cmd_s {
    orv_uint32_t on; /* the tools' "on" word (1, or 0 to turn tracing off); not read */
    orv_uint32_t pad0;
    /* Bit 54 is 0x0040000000000000. Since the kernel may clear it in the record, a caller that
       sends the record again should set the flags anew. */
    orv_uint64_t cmd_flags;    /* bit 54 cleared by the kernel when it modifies the trace set */
    /* The buffer at filter_buf must hold this many entries: 3 filters take 3 * 112 = 336 bytes. */
    orv_uint32_t filter_count; /* 112-byte filter entries at filter_buf */
    orv_uint32_t filter_flags;
    orv_uint64_t filter_buf;
    /* Input and output share this word, as they do in len below. Both must be set again before the
       record is reused, or the last call's byte count is taken as the next mask or length. */
    orv_uint32_t mask; /* in: trace-set mask; out: bytes dumped, or 9300 after an overflow */
    orv_uint32_t trace_id;
    orv_uint64_t buf;
    orv_uint32_t len; /* in: buffer length (new size for modify and resize); out: bytes collected */
    /* From 52 to the end at 80; the length is part of the format because the word carries 0x50. */
    orv_uint8_t pad1[28];
} orv_fs_client_trace_cmd_t;
static_assert(sizeof(orv_fs_client_trace_cmd_t) == 80);
static_assert(offsetof(orv_fs_client_trace_cmd_t, cmd_flags) == 8);
static_assert(offsetof(orv_fs_client_trace_cmd_t, filter_count) == 16);
static_assert(offsetof(orv_fs_client_trace_cmd_t, filter_flags) == 20);
static_assert(offsetof(orv_fs_client_trace_cmd_t, filter_buf) == 24);
static_assert(offsetof(orv_fs_client_trace_cmd_t, mask) == 32);
static_assert(offsetof(orv_fs_client_trace_cmd_t, trace_id) == 36);
static_assert(offsetof(orv_fs_client_trace_cmd_t, buf) == 40);
static_assert(offsetof(orv_fs_client_trace_cmd_t, len) == 48);

/* The size of the block behind buf, not of the record below. */
enum : orv_uint32_t { ORV_FS_CLIENT_IOCTL_OPSTATS_SIZE = 7504 };
typedef struct orv_fs_client_ioctl_opstat_collect_args_s {
    /* The command word vouches for just the 16 bytes of this record. This field is what shows a
       sender whose statistics block has another size. */
    orv_uint32_t size; /* must be 7504 */
    orv_uint32_t pad0;
    orv_uint64_t buf; /* address of a 7504-byte statistics block */
} orv_fs_client_ioctl_opstat_collect_args_t;
static_assert(sizeof(orv_fs_client_ioctl_opstat_collect_args_t) == 16);
static_assert(offsetof(orv_fs_client_ioctl_opstat_collect_args_t, buf) == 8);

typedef struct orv_fs_client_ioctl_dir_buf_collect_args_s {
    orv_uint64_t offset;  /* in */
    /* The capacity at buf. It is a separate field from len, so the answer does not overwrite it. */
    orv_uint64_t buf_len; /* in */
    orv_uint64_t len;     /* out: bytes returned */
    /* A result inside the record, followed by padding so that the address in buf stays 8-byte
       aligned at 32. */
    orv_uint32_t status;  /* out */
    orv_uint32_t pad0;
    orv_uint64_t buf; /* in: the caller's buffer */
} orv_fs_client_ioctl_dir_buf_collect_args_t;
static_assert(sizeof(orv_fs_client_ioctl_dir_buf_collect_args_t) == 40);
static_assert(offsetof(orv_fs_client_ioctl_dir_buf_collect_args_t, status) == 24);
static_assert(offsetof(orv_fs_client_ioctl_dir_buf_collect_args_t, buf) == 32);

/* The block behind GET_ORVNODE_DEBUG. */
typedef struct orv_fs_client_ioctl_orvnode_debug_s {
    /* The check that the command word cannot make: GET_ORVNODE_DEBUG's word has the 8 bytes of the
       address record in it, not the 32 of this block. */
    orv_uint32_t size; /* must be 32 */
    orv_uint32_t pad0;
    /* Overwritten with the orvnode that was reported, so a caller that looks up several by inode
       must reset it between calls. */
    orv_uint64_t orvnode; /* in: optional; out: the orvnode reported */
    orv_uint64_t inode;   /* in: optional */
    orv_uint32_t status;  /* out: 0 */
    orv_uint32_t pad1;
} orv_fs_client_ioctl_orvnode_debug_t;
static_assert(sizeof(orv_fs_client_ioctl_orvnode_debug_t) == 32);
static_assert(offsetof(orv_fs_client_ioctl_orvnode_debug_t, status) == 24);

typedef struct orv_fs_client_ioctl_dial_anywhere_args_s {
    /* Nothing is passed in the first 8 bytes or in the 16 after type, but they hold type at 8 and
       len_used at 32, where the senders expect them. */
    orv_uint8_t pad0[8];
    orv_uint64_t type; /* in */
    orv_uint8_t pad1[16];
    /* The part of the buffer that was filled, to be compared with buf_len, which stays the
       capacity. */
    orv_uint32_t len_used; /* out */
    orv_uint32_t pad2;
    orv_uint64_t buf;     /* in: dump buffer */
    orv_uint32_t buf_len; /* in */
    orv_uint32_t pad3;
    /* Needed for type 8 alone; it still counts towards the 80 bytes for the other types, since the
       word fixes one size for the command. */
    orv_stor_obj_id_t obj_id; /* in, type 8 */
} orv_fs_client_ioctl_dial_anywhere_args_t;
static_assert(sizeof(orv_fs_client_ioctl_dial_anywhere_args_t) == 80);
static_assert(offsetof(orv_fs_client_ioctl_dial_anywhere_args_t, type) == 8);
static_assert(offsetof(orv_fs_client_ioctl_dial_anywhere_args_t, len_used) == 32);
static_assert(offsetof(orv_fs_client_ioctl_dial_anywhere_args_t, buf) == 40);
static_assert(offsetof(orv_fs_client_ioctl_dial_anywhere_args_t, buf_len) == 48);
static_assert(offsetof(orv_fs_client_ioctl_dial_anywhere_args_t, obj_id) == 56);

/* ---- byte-range locks ---- */

enum : orv_uint32_t { ORV_FS_CLIENT_IOCTL_RANGE_LOCKS = 50 };
typedef struct orv_fs_client_ioctl_range_lock_s {
    orv_stor_obj_id_t obj_id;
    orv_uint64_t owner;
    orv_uint64_t offset;
    /* Because 0 is taken for an open end, an empty range cannot be expressed. */
    orv_uint64_t length; /* 0 = to the end of the file */
} orv_fs_client_ioctl_range_lock_t;
static_assert(sizeof(orv_fs_client_ioctl_range_lock_t) == 48);

/* A listing that is longer than one record is read in steps. Start with an all-zero obj_id and
   index 0, and send obj_id and index back as the kernel left them to go on from there. Both belong
   together: the index alone does not name a position. */
typedef struct orv_fs_client_ioctl_list_range_lock_args_s {
    orv_stor_obj_id_t obj_id; /* in: the cursor (all zero = every file); out: where to resume */
    orv_uint32_t index;       /* in/out: the lock index to resume from */
    orv_uint32_t pad0;
    orv_fs_client_ioctl_range_lock_t locks[ORV_FS_CLIENT_IOCTL_RANGE_LOCKS];
    /* Must be set again before each step, as the answer replaces the request: asking for 80 fills
       at most 50, and a step that filled 7 would otherwise ask for just 7 next time. */
    orv_uint32_t count; /* in: entries wanted (at most 50 are written); out: entries filled */
    orv_uint32_t pad1;
} orv_fs_client_ioctl_list_range_lock_args_t;
static_assert(sizeof(orv_fs_client_ioctl_list_range_lock_args_t) == 2440);
static_assert(offsetof(orv_fs_client_ioctl_list_range_lock_args_t, index) == 24);
static_assert(offsetof(orv_fs_client_ioctl_list_range_lock_args_t, locks) == 32);
static_assert(offsetof(orv_fs_client_ioctl_list_range_lock_args_t, count) == 2432);

/* ---- space ---- */

typedef struct orv_fs_client_ioctl_statfs_extended_s {
    /* Belongs to the record although there are two command words for it; the version 2 field below
       is to be read only when version 2 was asked for. */
    orv_uint32_t version;          /* in: 1 or 2 */
    /* Print or copy it by mount_device_len. At 256 characters there is no NUL in the field, and a
       string function would run on into the length word at 260. */
    char mount_device[256];        /* not NUL-terminated when it fills the field */
    orv_uint32_t mount_device_len; /* at most 256 */
    orv_uint64_t volume_id;
    orv_uint64_t baygroup;
    orv_uint64_t osd_blade_count;
    orv_uint64_t baygroup_total_bytes;
    orv_uint64_t baygroup_free_bytes;
    orv_uint64_t bucket_0_total_bytes;
    orv_uint64_t bucket_0_free_bytes;
    orv_uint64_t bucket_1_total_bytes;
    orv_uint64_t live_snapshot_bytes;
    orv_uint64_t other_snapshot_bytes;
    orv_uint64_t hard_quota_bytes;
    orv_uint64_t soft_quota_bytes;
    /* At offset 360, behind the fields common to both versions, so their offsets are the same in
       version 1 and version 2. */
    orv_uint64_t osd_spare_count; /* version 2 only */
    /* 368 + 120 = 488. Both versions have this total, the 0x1E8 in their words. */
    orv_uint8_t pad0[120];
} orv_fs_client_ioctl_statfs_extended_t;
static_assert(sizeof(orv_fs_client_ioctl_statfs_extended_t) == 488);
static_assert(offsetof(orv_fs_client_ioctl_statfs_extended_t, mount_device_len) == 260);
static_assert(offsetof(orv_fs_client_ioctl_statfs_extended_t, volume_id) == 264);
static_assert(offsetof(orv_fs_client_ioctl_statfs_extended_t, baygroup_total_bytes) == 288);
static_assert(offsetof(orv_fs_client_ioctl_statfs_extended_t, live_snapshot_bytes) == 328);
static_assert(offsetof(orv_fs_client_ioctl_statfs_extended_t, osd_spare_count) == 360);

/* ---- the external flag ---- */

typedef struct orv_fs_client_ioctl_attr_external_args_s {
    orv_uint32_t reserved;
    /* On GET, look here before using value: a value of 0 is an answer only when this is 1. On SET,
       bit 0x1 must be present for value to be applied. */
    orv_uint32_t valid; /* GET: out, 1 when value answers; SET: in, bit 0x1 = set value */
    orv_uint32_t value; /* 0 or 1 */
} orv_fs_client_ioctl_attr_external_args_t;
static_assert(sizeof(orv_fs_client_ioctl_attr_external_args_t) == 12);

/* ---- maps ---- */

typedef struct orv_fs_client_ioctl_map_comp_s {
    orv_uint64_t dev_id;
    /* An exception to the native little-endian rule of the other fields: the bytes are in address
       order and need ntohl before any arithmetic on a little-endian host. */
    orv_uint32_t ipv4_addr; /* network order */
    orv_uint32_t lane;
} orv_fs_client_ioctl_map_comp_t;
static_assert(sizeof(orv_fs_client_ioctl_map_comp_t) == 16);

typedef struct orv_fs_client_ioctl_map_query_args_s {
    orv_uint32_t version;   /* must be 1 */
    /* Keep the capacity elsewhere, since the answer replaces it. With room for 8 entries and a map
       of 11 components, no more than the first 8 array entries may be looked at. */
    orv_uint32_t num_comps; /* in: capacity of comps; out: components of the map */
    /* The value for a complete map is the largest signed 64-bit number, so a file offset compared
       with it needs no special case. */
    orv_uint64_t map_limit; /* out: 0x7fffffffffffffff when the map is complete */
    orv_uint64_t comps;     /* address of orv_fs_client_ioctl_map_comp_t[num_comps] */
} orv_fs_client_ioctl_map_query_args_t;
static_assert(sizeof(orv_fs_client_ioctl_map_query_args_t) == 24);

typedef struct orv_fs_client_ioctl_map_grow_args_s {
    orv_uint32_t version; /* must be 1 */
    orv_uint32_t pad0;
    /* A position, not a length: to have the first 4096 bytes covered, the last one is at offset
       4095. */
    orv_uint64_t offset; /* the file offset the map must cover */
} orv_fs_client_ioctl_map_grow_args_t;
static_assert(sizeof(orv_fs_client_ioctl_map_grow_args_t) == 16);

/* ---- pNFS objects layouts (status: the NFSv4.1 status, 0 = NFS4_OK) ---- */

typedef struct orv_fs_client_pnfs_xdr_s {
    orv_uint64_t xdr_buf;
    orv_uint32_t xdr_size;
    orv_uint32_t xdr_len; /* in: bytes of input; out: bytes produced */
} orv_fs_client_pnfs_xdr_t;
static_assert(sizeof(orv_fs_client_pnfs_xdr_t) == 16);

typedef struct orv_fs_client_pnfs_layoutget_args_s {
    orv_uint32_t pad0;
    /* At offset 4, as in the other pNFS records that have a status. It holds the protocol's
       result, which is separate from the return value of ioctl(2) itself. */
    orv_uint32_t status;
    orv_fs_client_pnfs_xdr_t xdr;
    orv_uint64_t client_id;
    orv_uint64_t cookie;
    /* The blocks at args and seg are outside the record, so their sizes of 32 and 56 bytes are not
       covered by the command word. */
    orv_uint64_t args; /* address of a 32-byte block, device_prefix at 16 */
    orv_uint64_t seg;  /* address of a 56-byte segment */
} orv_fs_client_pnfs_layoutget_args_t;
static_assert(sizeof(orv_fs_client_pnfs_layoutget_args_t) == 56);
static_assert(offsetof(orv_fs_client_pnfs_layoutget_args_t, client_id) == 24);
static_assert(offsetof(orv_fs_client_pnfs_layoutget_args_t, seg) == 48);

typedef struct orv_fs_client_pnfs_deviceinfo_args_s {
    orv_uint32_t pad0;
    orv_uint32_t status;
    orv_fs_client_pnfs_xdr_t xdr;
    /* Bytes 24 to 39, which keep dev_id at 40. */
    orv_uint8_t pad1[16];
    orv_uint64_t dev_id;
} orv_fs_client_pnfs_deviceinfo_args_t;
static_assert(sizeof(orv_fs_client_pnfs_deviceinfo_args_t) == 48);
static_assert(offsetof(orv_fs_client_pnfs_deviceinfo_args_t, dev_id) == 40);

typedef struct orv_fs_client_pnfs_layoutreturn_args_s {
    orv_uint32_t pad0;
    orv_uint32_t status;
    orv_fs_client_pnfs_xdr_t xdr;
    /* The 96 bytes behind this address are not part of the 32 that the command word states. */
    orv_uint64_t args; /* address of a 96-byte block */
} orv_fs_client_pnfs_layoutreturn_args_t;
static_assert(sizeof(orv_fs_client_pnfs_layoutreturn_args_t) == 32);

typedef struct orv_fs_client_pnfs_layoutcommit_args_s {
    orv_uint32_t pad0;
    orv_uint32_t status;
    orv_fs_client_pnfs_xdr_t xdr;
    orv_uint64_t args; /* address of an 80-byte block */
    /* A second address for the result, so the block at args is not the place where the answer is
       found. */
    orv_uint64_t res;  /* address of a 32-byte result */
} orv_fs_client_pnfs_layoutcommit_args_t;
static_assert(sizeof(orv_fs_client_pnfs_layoutcommit_args_t) == 40);

typedef struct orv_fs_client_pnfs_layoutrecall_args_s {
    /* Signed, and distinct from status beside it: this one reports that receiving failed, while
       status is an NFSv4.1 code. */
    orv_int32_t error; /* out: a negative receive error */
    orv_uint32_t status;
    orv_uint64_t recalls; /* address of the recall array */
    /* The capacity of the array at recalls, in entries; num_recalls says how many of them to read. */
    orv_uint32_t max_recalls;
    orv_uint32_t num_recalls; /* out */
} orv_fs_client_pnfs_layoutrecall_args_t;
static_assert(sizeof(orv_fs_client_pnfs_layoutrecall_args_t) == 24);

typedef struct orv_fs_client_pnfs_cancel_recalls_args_s {
    orv_uint32_t pad0;
    /* Sits where the other records have their status but is no NFSv4.1 code, so 1 is not an error
       here. */
    orv_uint32_t result;       /* out: 1 when a whole-file recall was queued instead */
    orv_uint32_t recall_first; /* in */
} orv_fs_client_pnfs_cancel_recalls_args_t;
static_assert(sizeof(orv_fs_client_pnfs_cancel_recalls_args_t) == 12);

/* ---- every word carries its record's size ---- */

static_assert(ORV_FS_CLIENT_IOCTL_ATTR_GET == orv_fs_client_ioctl_word(1, sizeof(orv_fs_client_ioctl_getattr_args_t)));
/* Number 3; number 2 has no command in this header. The size is that of the address record, not of
   the 7360-byte block. */
static_assert(ORV_FS_CLIENT_IOCTL_ATTR_SET == orv_fs_client_ioctl_word(3, sizeof(orv_fs_client_ioctl_setattr_args_t)));
static_assert(ORV_FS_CLIENT_IOCTL_GET_CBINFO == orv_fs_client_ioctl_word(4, sizeof(orv_fs_client_ioctl_cbinfo_t)));
static_assert(ORV_FS_CLIENT_IOCTL_SET_ORV_FLAGS == orv_fs_client_ioctl_word(5, sizeof(orv_fs_client_ioctl_flags_args_t)));
static_assert(ORV_FS_CLIENT_IOCTL_CONFIGURE_CLIENT ==
              orv_fs_client_ioctl_word(6, sizeof(orv_fs_client_ioctl_configure_client_args_t)));
static_assert(ORV_FS_CLIENT_IOCTL_GET_CBINFO_BY_OBJID ==
              orv_fs_client_ioctl_word(7, sizeof(orv_fs_client_ioctl_cbinfo_by_objid_t)));
static_assert(ORV_FS_CLIENT_IOCTL_CONTROL_RPC_FAULTS ==
              orv_fs_client_ioctl_word(8, sizeof(orv_fs_client_ioctl_control_rpc_faults_args_t)));
/* Ties the word to a type from another header, so an edit made there for the mount data fails
   here. */
static_assert(ORV_FS_CLIENT_IOCTL_GET_BINDCACHE_CFG == orv_fs_client_ioctl_word(9, sizeof(orv_rm_bindcache_realm_cfg_t)));
static_assert(ORV_FS_CLIENT_IOCTL_FAULT_INSERT_RC ==
              orv_fs_client_ioctl_word(10, sizeof(orv_fs_client_ioctl_fault_insert_rc_args_t)));
static_assert(ORV_FS_CLIENT_IOCTL_LOOKUP == orv_fs_client_ioctl_word(11, sizeof(orv_fs_client_ioctl_lookup_args_t)));
static_assert(ORV_FS_CLIENT_IOCTL_DEPRECATE_CAPS ==
              orv_fs_client_ioctl_word(12, sizeof(orv_fs_client_ioctl_deprecate_caps_args_t)));
static_assert(ORV_FS_CLIENT_IOCTL_USERQUOTA_GET ==
              orv_fs_client_ioctl_word(13, sizeof(orv_fs_client_ioctl_userquota_get_args_t)));
static_assert(ORV_FS_CLIENT_IOCTL_FAULT_INSERT_CALLOUT ==
              orv_fs_client_ioctl_word(14, sizeof(orv_fs_client_ioctl_fault_insert_callout_args_t)));
/* The size is given as a number here and for the other lock commands up to 32, with no type to
   derive it from. If such a record changes, this number and the word must be changed by hand. */
static_assert(ORV_FS_CLIENT_IOCTL_OPLOCK_CANCEL_DEL == orv_fs_client_ioctl_word(22, 4));
static_assert(ORV_FS_CLIENT_IOCTL_OPLOCK_REQ_DEL == orv_fs_client_ioctl_word(23, 24));
static_assert(ORV_FS_CLIENT_IOCTL_OPLOCK_ACK_BREAK_DEL == orv_fs_client_ioctl_word(24, 4));
/* Shares its record type with numbers 5 and 60; growing that type breaks all three asserts
   together. */
static_assert(ORV_FS_CLIENT_IOCTL_OPLOCK_NO_CACHE == orv_fs_client_ioctl_word(25, sizeof(orv_fs_client_ioctl_flags_args_t)));
static_assert(ORV_FS_CLIENT_IOCTL_SET_SHARE_LOCK == orv_fs_client_ioctl_word(26, 24));
static_assert(ORV_FS_CLIENT_IOCTL_CLEAR_SHARE_LOCK == orv_fs_client_ioctl_word(27, 16));
/* 2168 = 0x878, and number 28 = 0x1C, which gives 0xC878241C. */
static_assert(ORV_FS_CLIENT_IOCTL_SET_RANGE_LOCK == orv_fs_client_ioctl_word(28, 2168));
static_assert(ORV_FS_CLIENT_IOCTL_UNLOCK_RANGE_LOCK == orv_fs_client_ioctl_word(29, 16));
static_assert(ORV_FS_CLIENT_IOCTL_GET_NOTIFIES == orv_fs_client_ioctl_word(30, 16));
static_assert(ORV_FS_CLIENT_IOCTL_FORGET_LOCKS == orv_fs_client_ioctl_word(32, 16));
static_assert(ORV_FS_CLIENT_IOCTL_TRACING == orv_fs_client_ioctl_word(40, sizeof(orv_fs_client_trace_cmd_t)));
static_assert(ORV_FS_CLIENT_IOCTL_OPSTATS_COLLECT ==
              orv_fs_client_ioctl_word(41, sizeof(orv_fs_client_ioctl_opstat_collect_args_t)));
static_assert(ORV_FS_CLIENT_IOCTL_DIR_BUF_COLLECT ==
              orv_fs_client_ioctl_word(42, sizeof(orv_fs_client_ioctl_dir_buf_collect_args_t)));
static_assert(ORV_FS_CLIENT_IOCTL_GET_ORVNODE_DEBUG ==
              orv_fs_client_ioctl_word(43, sizeof(orv_fs_client_ioctl_get_orvnode_debug_args_t)));
static_assert(ORV_FS_CLIENT_IOCTL_DIAL_ANYWHERE ==
              orv_fs_client_ioctl_word(44, sizeof(orv_fs_client_ioctl_dial_anywhere_args_t)));
static_assert(ORV_FS_CLIENT_IOCTL_PRINT_MEMORY_STATS == orv_fs_client_ioctl_word(45, 4));
static_assert(ORV_FS_CLIENT_IOCTL_LIST_RANGE_LOCK ==
              orv_fs_client_ioctl_word(46, sizeof(orv_fs_client_ioctl_list_range_lock_args_t)));
static_assert(ORV_FS_CLIENT_IOCTL_STACK_DUMP == orv_fs_client_ioctl_word(47, 4));
static_assert(ORV_FS_CLIENT_IOCTL_TRACK_STACK == orv_fs_client_ioctl_word(48, 4));
static_assert(ORV_FS_CLIENT_IOCTL_ORVNODE_VHASH_DEBUG == orv_fs_client_ioctl_word(49, 8));
static_assert(ORV_FS_CLIENT_IOCTL_UCREDS_CACHE_DEBUG == orv_fs_client_ioctl_word(50, 8));
static_assert(ORV_FS_CLIENT_IOCTL_CW_MODE_FLUSH == orv_fs_client_ioctl_word(60, sizeof(orv_fs_client_ioctl_flags_args_t)));
static_assert(ORV_FS_CLIENT_IOCTL_LAYOUT_CREATE_FILE ==
              orv_fs_client_ioctl_word(61, sizeof(orv_fs_client_ioctl_create_obj_args_t)));
static_assert(ORV_FS_CLIENT_IOCTL_LAYOUT_CREATE_DIR ==
              orv_fs_client_ioctl_word(62, sizeof(orv_fs_client_ioctl_create_obj_args_t)));
/* 32 bytes for number 63 and 36 for number 64: the two layout queries differ in both number and
   size. */
static_assert(ORV_FS_CLIENT_IOCTL_LAYOUT_QUERY_FILE ==
              orv_fs_client_ioctl_word(63, sizeof(orv_fs_client_ioctl_layout_query_args_t)));
static_assert(ORV_FS_CLIENT_IOCTL_LAYOUT_QUERY_FILE2 ==
              orv_fs_client_ioctl_word(64, sizeof(orv_fs_client_ioctl_layout_query2_args_t)));
static_assert(ORV_FS_CLIENT_IOCTL_STATFS_EXTENDED_V1 ==
              orv_fs_client_ioctl_word(80, sizeof(orv_fs_client_ioctl_statfs_extended_t)));
static_assert(ORV_FS_CLIENT_IOCTL_STATFS_EXTENDED ==
              orv_fs_client_ioctl_word(81, sizeof(orv_fs_client_ioctl_statfs_extended_t)));
static_assert(ORV_FS_CLIENT_IOCTL_ATTR_GET_EXTERNAL ==
              orv_fs_client_ioctl_word(90, sizeof(orv_fs_client_ioctl_attr_external_args_t)));
static_assert(ORV_FS_CLIENT_IOCTL_ATTR_SET_EXTERNAL ==
              orv_fs_client_ioctl_word(91, sizeof(orv_fs_client_ioctl_attr_external_args_t)));
static_assert(ORV_FS_CLIENT_IOCTL_MAP_QUERY == orv_fs_client_ioctl_word(92, sizeof(orv_fs_client_ioctl_map_query_args_t)));
static_assert(ORV_FS_CLIENT_IOCTL_MAP_GROW == orv_fs_client_ioctl_word(93, sizeof(orv_fs_client_ioctl_map_grow_args_t)));
static_assert(ORV_FS_CLIENT_IOCTL_PNFS_LAYOUTGET ==
              orv_fs_client_ioctl_word(100, sizeof(orv_fs_client_pnfs_layoutget_args_t)));
static_assert(ORV_FS_CLIENT_IOCTL_PNFS_DEVICEINFO ==
              orv_fs_client_ioctl_word(101, sizeof(orv_fs_client_pnfs_deviceinfo_args_t)));
static_assert(ORV_FS_CLIENT_IOCTL_PNFS_LAYOUTRETURN ==
              orv_fs_client_ioctl_word(102, sizeof(orv_fs_client_pnfs_layoutreturn_args_t)));
static_assert(ORV_FS_CLIENT_IOCTL_PNFS_LAYOUTCOMMIT ==
              orv_fs_client_ioctl_word(103, sizeof(orv_fs_client_pnfs_layoutcommit_args_t)));
static_assert(ORV_FS_CLIENT_IOCTL_PNFS_LAYOUTRECALL ==
              orv_fs_client_ioctl_word(104, sizeof(orv_fs_client_pnfs_layoutrecall_args_t)));
/* 12 = 0x0C and 105 = 0x69 give 0xC00C2469. The asserts use decimal numbers and the enumerators
   hexadecimal ones, so the two have to be converted when a command is added. */
static_assert(ORV_FS_CLIENT_IOCTL_PNFS_CANCEL_RECALLS ==
              orv_fs_client_ioctl_word(105, sizeof(orv_fs_client_pnfs_cancel_recalls_args_t)));
