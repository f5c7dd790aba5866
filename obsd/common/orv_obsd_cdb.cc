/*
 * The per-command block writers, the header and security-header writers
 * and the whole block with its integrity value. Each writer puts its
 * fields in table order through one cursor and ends with the security
 * header; the layout table gives every action code its L and writer.
 */
#include "obsd/common/orv_obsd_cdb.h"

#include <string.h>

#include "common/orv_assert.h"
#include "common/orv_error.h"
#include "obsd/common/orv_obsd_be.h"
#include "sec/orv_sec_cipher.h"
#include "sec/orv_sec_sign.h"

namespace {

using W = orv_obsd_be_writer_t;

// An object id takes 12 bytes, the group's 4 ahead of the object's 8. The lengths in the layout
// table count on this.
void obj(W &w, const orv_obsd_obj_id_t &id)
{
    w.u32(id.grp_id);
    w.u64(id.obj_id);
}

// Closes a per-command block. The cursor serves both as destination and as the place for the next
// address, which works because the callee gets its own copy of the destination pointer. Each
// per-command writer calls this last, and that keeps the security header in the final 16 bytes of
// L.
void sec(W &w, const orv_obsd_wire_data_t *wd) { orv_obsd_sec_header_t_marshall(&wd->sec_header, w.p, &w.p); }

/* CREATE, WRITE, XOR_WRITE and WRX share one block. */
template <typename A> void create_like(const orv_obsd_wire_data_t *wd, const A &a, orv_uint8_t *dst)
{
    // 2 for the action code, 12 for the object, 8 for the start, 4 for the length, 2 for the
    // options, 4 + 4 for the list lengths and 16 for the security header make the 52 these
    // commands have in the table. Moving a field here moves it for all four.
    W w{dst};
    w.u16(wd->action_code);
    obj(w, a.obj_id);
    w.u64(a.starting_byte);
    w.u32((orv_uint32_t)a.length);
    w.u16(a.options);
    w.u32(wd->set_attr_list_length);
    w.u32(wd->get_attr_list_length);
    sec(w, wd);
}

/* Blocks of an action code, an object and the options only. */
template <typename A> void obj_options(const orv_obsd_wire_data_t *wd, const A &a, orv_uint8_t *dst)
{
    // 2 + 12 + 2 + 16 gives the 32 bytes of REMOVE and CLEAR_ERROR. Neither block has a field for
    // a list length, so lengths set in the record do not show up in it.
    W w{dst};
    w.u16(wd->action_code);
    obj(w, a.obj_id);
    w.u16(a.options);
    sec(w, wd);
}

// Shared by REMOVE_GROUP and LIST_MARKED: 2 + 4 + 2 + 16 = 24 bytes. It takes plain values instead
// of an argument struct, so each caller picks its own member of wd->args.
void group_options(const orv_obsd_wire_data_t *wd, orv_uint32_t grp, orv_uint16_t options, orv_uint8_t *dst)
{
    W w{dst};
    w.u16(wd->action_code);
    w.u32(grp);
    w.u16(options);
    sec(w, wd);
}

} // namespace

// With the template orv_obsd_wire_data_cdb_setup builds, just bytes 0 and 7 are non-zero: a WRITE
// with L = 52 gives 7F 00 00 00 00 00 00 3C.
void orv_obsd_cdb_header_t_marshall_bytes(const orv_uint8_t *src, orv_uint8_t *dst)
{
    dst[0] = src[0];
    dst[1] = src[1];
    dst[2] = dst[3] = dst[4] = 0;
    dst[5] = src[5];
    dst[6] = 0;
    dst[7] = src[7];
}

void orv_obsd_cdb_header_t_marshall(const orv_obsd_cdb_header_t *src, orv_uint8_t *dst)
{
    orv_obsd_cdb_header_t_marshall_bytes(src->bytes, dst);
}

// The digest length is taken from the record, not from the constant, so the setup function must
// have stored it before a block is written.
void orv_obsd_sec_header_t_marshall(const orv_obsd_sec_header_t *src, orv_uint8_t *dst, orv_uint8_t **next)
{
    orv_obsd_put64(dst, src->nonce);
    orv_obsd_put32(dst + 8, src->cap_length);
    orv_obsd_put32(dst + 12, src->digest_length);
    if (next != nullptr)
        *next = dst + ORV_OBSD_SEC_HEADER_LEN;
}

// Names neither a group nor an object: 2 + 2 + 4 + 16 = 24 bytes, with the set list as its one
// list length.
void orv_obsd_reinitialize_cdb_t_marshall(const orv_obsd_wire_data_t *wd, orv_uint8_t *dst)
{
    W w{dst};
    w.u16(wd->action_code);
    w.u16(wd->args.reinitialize.options);
    w.u32(wd->set_attr_list_length);
    sec(w, wd);
}

void orv_obsd_create_group_cdb_t_marshall(const orv_obsd_wire_data_t *wd, orv_uint8_t *dst)
{
    const orv_obsd_create_group_t &a = wd->args.create_group;
    W w{dst};
    w.u16(wd->action_code);
    w.u32(a.group);
    w.u16(a.options);
    w.u32(wd->set_attr_list_length);
    w.u32(wd->get_attr_list_length);
    sec(w, wd);
}

void orv_obsd_create_cdb_t_marshall(const orv_obsd_wire_data_t *wd, orv_uint8_t *dst)
{
    create_like(wd, wd->args.create, dst);
}

void orv_obsd_write_cdb_t_marshall(const orv_obsd_wire_data_t *wd, orv_uint8_t *dst)
{
    create_like(wd, wd->args.write, dst);
}

void orv_obsd_xor_write_cdb_t_marshall(const orv_obsd_wire_data_t *wd, orv_uint8_t *dst)
{
    create_like(wd, wd->args.xor_write, dst);
}

void orv_obsd_wrx_cdb_t_marshall(const orv_obsd_wire_data_t *wd, orv_uint8_t *dst)
{
    create_like(wd, wd->args.wrx, dst);
}

void orv_obsd_remove_group_cdb_t_marshall(const orv_obsd_wire_data_t *wd, orv_uint8_t *dst)
{
    group_options(wd, wd->args.remove_group.group, wd->args.remove_group.options, dst);
}

void orv_obsd_list_marked_cdb_t_marshall(const orv_obsd_wire_data_t *wd, orv_uint8_t *dst)
{
    group_options(wd, wd->args.list_marked.group, wd->args.list_marked.options, dst);
}

// The options follow both group ids, so they sit at byte 10 here against byte 6 in CREATE_GROUP,
// and L grows from 32 to 36.
void orv_obsd_clone_group_cdb_t_marshall(const orv_obsd_wire_data_t *wd, orv_uint8_t *dst)
{
    const orv_obsd_clone_group_t &a = wd->args.clone_group;
    W w{dst};
    w.u16(wd->action_code);
    w.u32(a.group);
    w.u32(a.clone_group);
    w.u16(a.options);
    w.u32(wd->set_attr_list_length);
    w.u32(wd->get_attr_list_length);
    sec(w, wd);
}

void orv_obsd_setattr_cdb_t_marshall(const orv_obsd_wire_data_t *wd, orv_uint8_t *dst)
{
    const orv_obsd_setattr_t &a = wd->args.setattr;
    W w{dst};
    w.u16(wd->action_code);
    obj(w, a.obj_id);
    w.u16(a.options);
    w.u32(wd->set_attr_list_length);
    w.u32(wd->get_attr_list_length);
    sec(w, wd);
}

// Like SETATTR without the set-list length, which makes it 36 bytes instead of 40. A
// set_attr_list_length in the record is not written.
void orv_obsd_getattr_cdb_t_marshall(const orv_obsd_wire_data_t *wd, orv_uint8_t *dst)
{
    const orv_obsd_getattr_t &a = wd->args.getattr;
    W w{dst};
    w.u16(wd->action_code);
    obj(w, a.obj_id);
    w.u16(a.options);
    w.u32(wd->get_attr_list_length);
    sec(w, wd);
}

// The filter length stands where other blocks have the set-list length, directly before the
// get-list length. Swapping the two would keep L at 44, so the length check in
// orv_obsd_cdb_marshall would not notice.
void orv_obsd_list_cdb_t_marshall(const orv_obsd_wire_data_t *wd, orv_uint8_t *dst)
{
    const orv_obsd_list_t &a = wd->args.list;
    W w{dst};
    w.u16(wd->action_code);
    w.u32(a.group);
    w.u64(a.starting_id);
    w.u32(a.max_entries);
    w.u16(a.options);
    w.u32(wd->filter_length);
    w.u32(wd->get_attr_list_length);
    sec(w, wd);
}

void orv_obsd_remove_cdb_t_marshall(const orv_obsd_wire_data_t *wd, orv_uint8_t *dst)
{
    obj_options(wd, wd->args.remove, dst);
}

void orv_obsd_clear_error_cdb_t_marshall(const orv_obsd_wire_data_t *wd, orv_uint8_t *dst)
{
    obj_options(wd, wd->args.clear_error, dst);
}

void orv_obsd_clone_cdb_t_marshall(const orv_obsd_wire_data_t *wd, orv_uint8_t *dst)
{
    const orv_obsd_clone_t &a = wd->args.clone;
    W w{dst};
    w.u16(wd->action_code);
    obj(w, a.obj_id);
    w.u32(a.dest_group);
    w.u64(a.dest_object);
    w.u16(a.options);
    w.u32(wd->set_attr_list_length);
    w.u32(wd->get_attr_list_length);
    sec(w, wd);
}

// Both ids are written field by field because the arguments hold group and object apart; the bytes
// equal two obj calls. 2 + 12 + 12 + 2 + 4 + 4 + 16 = 52.
void orv_obsd_replace_cdb_t_marshall(const orv_obsd_wire_data_t *wd, orv_uint8_t *dst)
{
    const orv_obsd_replace_t &a = wd->args.replace;
    W w{dst};
    w.u16(wd->action_code);
    w.u32(a.group_one);
    w.u64(a.object_one);
    w.u32(a.group_two);
    w.u64(a.object_two);
    w.u16(a.options);
    w.u32(wd->set_attr_list_length);
    w.u32(wd->get_attr_list_length);
    sec(w, wd);
}

// The three cluster fields fill bytes 30 to 33, which puts the options at 34, the get-list length
// at 36 and the security header at 40, for L = 56.
void orv_obsd_read_cdb_t_marshall(const orv_obsd_wire_data_t *wd, orv_uint8_t *dst)
{
    const orv_obsd_read_t &a = wd->args.read;
    W w{dst};
    w.u16(wd->action_code);
    obj(w, a.obj_id);
    w.u64(a.starting_byte);
    w.u32((orv_uint32_t)a.length);
    w.u32(a.prefetch_amount);
    w.u16(a.cluster_tag_id);
    w.u8(a.cluster_size);
    w.u8(a.cluster_seqnum);
    w.u16(a.options);
    w.u32(wd->get_attr_list_length);
    sec(w, wd);
}

// The longest block in the table, 66 bytes. Its options stand in the middle, at byte 28, with the
// start and length limits after them. The security header begins at byte 50, an unaligned place
// for its 8-byte nonce; the byte-wise stores make that harmless.
void orv_obsd_append_cdb_t_marshall(const orv_obsd_wire_data_t *wd, orv_uint8_t *dst)
{
    const orv_obsd_append_t &a = wd->args.append;
    W w{dst};
    w.u16(wd->action_code);
    w.u32(a.group);
    w.u64(a.object);
    w.u32((orv_uint32_t)a.length);
    w.u16(a.direction);
    w.u64(a.relative_offset);
    w.u16(a.options);
    w.u64(a.min_start_byte);
    w.u32((orv_uint32_t)a.max_length);
    w.u32(wd->set_attr_list_length);
    w.u32(wd->get_attr_list_length);
    sec(w, wd);
}

// Has the field order of create_like but an 8-byte length, so it needs its own writer and comes to
// 56 bytes instead of 52.
void orv_obsd_clear_cdb_t_marshall(const orv_obsd_wire_data_t *wd, orv_uint8_t *dst)
{
    const orv_obsd_clear_t &a = wd->args.clear;
    W w{dst};
    w.u16(wd->action_code);
    obj(w, a.obj_id);
    w.u64(a.starting_byte);
    w.u64(a.length);
    w.u16(a.options);
    w.u32(wd->set_attr_list_length);
    w.u32(wd->get_attr_list_length);
    sec(w, wd);
}

// The specifiers and the options are neighbours of equal width at bytes 26 and 28, so an exchange
// of the two would leave L at 46 and go unnoticed by the length check.
void orv_obsd_read_map_cdb_t_marshall(const orv_obsd_wire_data_t *wd, orv_uint8_t *dst)
{
    const orv_obsd_read_map_t &a = wd->args.read_map;
    W w{dst};
    w.u16(wd->action_code);
    obj(w, a.obj_id);
    w.u64(a.starting_byte);
    w.u32(a.max_entries);
    w.u16(a.data_type_specifiers);
    w.u16(a.options);
    sec(w, wd);
}

void orv_obsd_diff_read_cdb_t_marshall(const orv_obsd_wire_data_t *wd, orv_uint8_t *dst)
{
    const orv_obsd_diff_read_t &a = wd->args.diff_read;
    W w{dst};
    w.u16(wd->action_code);
    obj(w, a.obj_id1);
    obj(w, a.obj_id2);
    w.u64(a.starting_byte);
    w.u32(a.max_entries);
    w.u16(a.options);
    sec(w, wd);
}

void orv_obsd_move_space_cdb_t_marshall(const orv_obsd_wire_data_t *wd, orv_uint8_t *dst)
{
    const orv_obsd_move_space_t &a = wd->args.move_space;
    W w{dst};
    w.u16(wd->action_code);
    w.u16(a.bucket_one);
    w.u16(a.bucket_two);
    w.u64(a.byte_count);
    w.u16(a.options);
    sec(w, wd);
}

// MOVE_SPACE without the byte count: 8 bytes less, 24 against 32.
void orv_obsd_commit_bucket_cdb_t_marshall(const orv_obsd_wire_data_t *wd, orv_uint8_t *dst)
{
    const orv_obsd_commit_bucket_t &a = wd->args.commit_bucket;
    W w{dst};
    w.u16(wd->action_code);
    w.u16(a.bucket_one);
    w.u16(a.bucket_two);
    w.u16(a.options);
    sec(w, wd);
}

// The zero word fills the place of the group id, so the object id stays at byte 6 as in blocks
// written through obj. The groups themselves are counted by group_list_length.
void orv_obsd_create_multi_cdb_t_marshall(const orv_obsd_wire_data_t *wd, orv_uint8_t *dst)
{
    const orv_obsd_create_multi_t &a = wd->args.create_multi;
    W w{dst};
    w.u16(wd->action_code);
    w.u32(0); /* reserved */
    w.u64(a.object);
    w.u16(a.options);
    w.u32(wd->group_list_length);
    w.u32(wd->set_attr_list_length);
    sec(w, wd);
}

void orv_obsd_get_errors_cdb_t_marshall(const orv_obsd_wire_data_t *wd, orv_uint8_t *dst)
{
    W w{dst};
    w.u16(wd->action_code);
    w.u16(wd->args.get_errors.options);
    sec(w, wd);
}

// Unlike CREATE_MULTI this block has no zero word: the object id starts at byte 2 and L is 36, not
// 40.
void orv_obsd_setattr_multi_cdb_t_marshall(const orv_obsd_wire_data_t *wd, orv_uint8_t *dst)
{
    const orv_obsd_setattr_multi_t &a = wd->args.setattr_multi;
    W w{dst};
    w.u16(wd->action_code);
    w.u64(a.obj_id);
    w.u16(a.options);
    w.u32(wd->group_list_length);
    w.u32(wd->set_attr_list_length);
    sec(w, wd);
}

// Carries a full 12-byte object id as well as the group-list length, but no attribute list
// lengths.
void orv_obsd_clone_multi_cdb_t_marshall(const orv_obsd_wire_data_t *wd, orv_uint8_t *dst)
{
    const orv_obsd_clone_multi_t &a = wd->args.clone_multi;
    W w{dst};
    w.u16(wd->action_code);
    obj(w, a.obj_id);
    w.u16(a.options);
    w.u32(wd->group_list_length);
    sec(w, wd);
}

namespace {

// A null writer marks an action code without a command; orv_obsd_cdb_layout tests for exactly
// that.
constexpr orv_obsd_cdb_layout_t none = {0, nullptr, nullptr};

struct layout_table_t {
    orv_obsd_cdb_layout_t rows[ORV_OBSD_ACTION_MAX];
};

// Indexes the rows by action code, so their order here does not matter. Each L must equal the
// bytes its writer puts out: the capability is copied to byte 8 + L, and a wrong L would leave a
// gap or overwrite the end of the security header. A new command needs a row here, or setup
// refuses it.
constexpr layout_table_t make_layouts()
{
    layout_table_t t{};
    for (auto &r : t.rows)
        r = none;
    t.rows[ORV_OBSD_REINITIALIZE] = {24, orv_obsd_reinitialize_cdb_t_marshall, "REINITIALIZE"};
    t.rows[ORV_OBSD_CREATE_GROUP] = {32, orv_obsd_create_group_cdb_t_marshall, "CREATE_GROUP"};
    t.rows[ORV_OBSD_CREATE] = {52, orv_obsd_create_cdb_t_marshall, "CREATE"};
    t.rows[ORV_OBSD_REMOVE_GROUP] = {24, orv_obsd_remove_group_cdb_t_marshall, "REMOVE_GROUP"};
    t.rows[ORV_OBSD_CLONE_GROUP] = {36, orv_obsd_clone_group_cdb_t_marshall, "CLONE_GROUP"};
    t.rows[ORV_OBSD_SETATTR] = {40, orv_obsd_setattr_cdb_t_marshall, "SETATTR"};
    t.rows[ORV_OBSD_GETATTR] = {36, orv_obsd_getattr_cdb_t_marshall, "GETATTR"};
    t.rows[ORV_OBSD_LIST] = {44, orv_obsd_list_cdb_t_marshall, "LIST"};
    t.rows[ORV_OBSD_REMOVE] = {32, orv_obsd_remove_cdb_t_marshall, "REMOVE"};
    t.rows[ORV_OBSD_CLONE] = {52, orv_obsd_clone_cdb_t_marshall, "CLONE"};
    t.rows[ORV_OBSD_WRITE] = {52, orv_obsd_write_cdb_t_marshall, "WRITE"};
    t.rows[ORV_OBSD_APPEND] = {66, orv_obsd_append_cdb_t_marshall, "APPEND"};
    t.rows[ORV_OBSD_CLEAR] = {56, orv_obsd_clear_cdb_t_marshall, "CLEAR"};
    t.rows[ORV_OBSD_XOR_WRITE] = {52, orv_obsd_xor_write_cdb_t_marshall, "XOR_WRITE"};
    t.rows[ORV_OBSD_WRX] = {52, orv_obsd_wrx_cdb_t_marshall, "WRX"};
    t.rows[ORV_OBSD_REPLACE] = {52, orv_obsd_replace_cdb_t_marshall, "REPLACE"};
    t.rows[ORV_OBSD_READ_MAP] = {46, orv_obsd_read_map_cdb_t_marshall, "READ_MAP"};
    t.rows[ORV_OBSD_DIFF_READ] = {56, orv_obsd_diff_read_cdb_t_marshall, "DIFF_READ"};
    t.rows[ORV_OBSD_MOVE_SPACE] = {32, orv_obsd_move_space_cdb_t_marshall, "MOVE_SPACE"};
    t.rows[ORV_OBSD_COMMIT_BUCKET] = {24, orv_obsd_commit_bucket_cdb_t_marshall, "COMMIT_BUCKET"};
    t.rows[ORV_OBSD_LIST_MARKED] = {24, orv_obsd_list_marked_cdb_t_marshall, "LIST_MARKED"};
    t.rows[ORV_OBSD_CREATE_MULTI] = {40, orv_obsd_create_multi_cdb_t_marshall, "CREATE_MULTI"};
    t.rows[ORV_OBSD_GET_ERRORS] = {20, orv_obsd_get_errors_cdb_t_marshall, "GET_ERRORS"};
    t.rows[ORV_OBSD_CLEAR_ERROR] = {32, orv_obsd_clear_error_cdb_t_marshall, "CLEAR_ERROR"};
    t.rows[ORV_OBSD_READ] = {56, orv_obsd_read_cdb_t_marshall, "READ"};
    t.rows[ORV_OBSD_SETATTR_MULTI] = {36, orv_obsd_setattr_multi_cdb_t_marshall, "SETATTR_MULTI"};
    t.rows[ORV_OBSD_CLONE_MULTI] = {36, orv_obsd_clone_multi_cdb_t_marshall, "CLONE_MULTI"};
    return t;
}

// Evaluated at compile time, so the table needs no start-up step, and an action code outside the
// array stops the build.
constexpr layout_table_t layouts = make_layouts();

} // namespace

// The range test comes first because it guards the array access in the second test. The pointer
// returned refers to static storage, so callers may keep it and must not free it.
const orv_obsd_cdb_layout_t *orv_obsd_cdb_layout(orv_uint32_t action_code)
{
    if (action_code >= ORV_OBSD_ACTION_MAX || layouts.rows[action_code].marshall == nullptr)
        return nullptr;
    return &layouts.rows[action_code];
}

// Three groups give 4 + 4 * 3 = 16 bytes, while group_list_length in the record would be 12, since
// it leaves out the count word.
orv_uint32_t orv_obsd_group_ips_a_get_size_to_ips(const orv_obsd_group_id_a *groups) { return 4 + 4 * groups->size; }

void orv_obsd_group_ips_a_marshall(const orv_obsd_group_id_a *groups, orv_uint8_t *dst)
{
    W w{dst};
    w.u32(groups->size);
    for (orv_uint32_t i = 0; i < groups->size; i++)
        w.u32(groups->data[i]);
}

// Must run before orv_obsd_cdb_marshall, and again when the action code or capability length
// changes. Both refusals come before the first store, so a refused record keeps its old contents.
orv_status_t orv_obsd_wire_data_cdb_setup(orv_obsd_wire_data_t *wd, orv_uint64_t nonce, orv_uint32_t cap_length)
{
    const orv_obsd_cdb_layout_t *layout = orv_obsd_cdb_layout(wd->action_code);
    if (layout == nullptr)
        return ORV_E_INVAL;
    // Summed in 64 bits so that a huge cap_length cannot wrap round and pass the limit below.
    orv_uint64_t total = (orv_uint64_t)layout->fixed_command_length + cap_length + ORV_OBSD_CDB_HEADER_LEN +
                         ORV_OBSD_DIGEST_LEN;
    // The 3 allows for the padding. The largest total accepted is 262140, already a multiple of 4;
    // 262141 would pad to 262144 and is refused.
    if (total + 3 >= ORV_OBSD_CDB_MAX)
        return ORV_E_BUF_TOO_SMALL;
    wd->fixed_command_length = layout->fixed_command_length;
    wd->cdb_length = (orv_uint32_t)total;
    memset(&wd->cdb_header, 0, sizeof wd->cdb_header);
    wd->cdb_header.bytes[0] = ORV_OBSD_VARLEN_OPCODE;
    // Counts header and per-command block without the capability. It has to fit one byte: the
    // longest block gives 66 + 8 = 74.
    wd->cdb_header.bytes[7] = (orv_uint8_t)(layout->fixed_command_length + ORV_OBSD_CDB_HEADER_LEN);
    wd->sec_header.nonce = nonce;
    wd->sec_header.cap_length = cap_length;
    wd->sec_header.digest_length = ORV_OBSD_DIGEST_LEN;
    return ORV_OK;
}

// 178 becomes 180, while 176 stays 176.
orv_uint32_t orv_obsd_cdb_padded_length(const orv_obsd_wire_data_t *wd) { return (wd->cdb_length + 3) & ~3u; }

// Wraps the raw key bytes in the key form the security library takes, derives a signing key from
// it and signs the data. key must have 20 readable bytes, and digest has room for 20. A failed key
// setup skips the signing and its status is returned.
orv_status_t orv_obsd_cdb_digest(const orv_uint8_t *key, const orv_uint8_t *data, orv_uint32_t len,
                                 orv_uint8_t digest[ORV_OBSD_DIGEST_LEN])
{
    orv_sec_key_t raw = {};
    raw.sys_depend = ORV_OBSD_CDB_CIPHER_SUITE;
    memcpy(raw.key_buf, key, ORV_OBSD_DIGEST_LEN);
    // The descriptor points into raw itself, so raw has to stay in place while the signing key is
    // set up.
    raw.key = {(orv_int32_t)ORV_OBSD_DIGEST_LEN, raw.key_buf};
    orv_sec_cipher_key_t ck = {};
    orv_status_t status = orv_sec_setup_sign_key(&raw, &ck);
    orv_uint32_t digest_len = 0;
    if (status == ORV_OK)
        status = orv_sec_sign(&ck, len, data, ORV_OBSD_DIGEST_LEN, digest, &digest_len);
    memset(raw.key_buf, 0, sizeof raw.key_buf);
    memset(ck.key_buf, 0, sizeof ck.key_buf);
    // Checked just on success, because digest_len may still be 0 after a failure.
    if (status == ORV_OK)
        ORV_ASSERT(digest_len == ORV_OBSD_DIGEST_LEN);
    return status;
}

// Lays the parts out in sending order, and the signature must come after the copies because it
// reads them back from out. With L = 52 and C = 98 the capability starts at byte 60, the integrity
// value covers bytes 0 to 157 and fills 158 to 177, and two zero bytes pad the block to 180.
orv_status_t orv_obsd_cdb_marshall(const orv_obsd_wire_data_t *wd, const orv_uint8_t *cap_otw, const orv_uint8_t *key,
                                   orv_uint8_t *out, orv_uint32_t out_len)
{
    ORV_ASSERT(wd->cdb_length < ORV_OBSD_CDB_MAX);
    ORV_ASSERT((wd->fixed_command_length + 8) < 256);
    ORV_ASSERT(cap_otw != nullptr);
    ORV_ASSERT(key != nullptr);
    ORV_ASSERT(out != nullptr);
    const orv_obsd_cdb_layout_t *layout = orv_obsd_cdb_layout(wd->action_code);
    // Catches a record whose action code was changed after setup: its stored L would no longer fit
    // the writer chosen here.
    ORV_ASSERT(layout != nullptr && layout->fixed_command_length == wd->fixed_command_length);
    orv_uint32_t padded = orv_obsd_cdb_padded_length(wd);
    // Tested before the first write, so a short buffer is left untouched.
    if (out_len < padded)
        return ORV_E_BUF_TOO_SMALL;
    orv_uint32_t L = wd->fixed_command_length, C = wd->sec_header.cap_length;
    orv_obsd_cdb_header_t_marshall(&wd->cdb_header, out);
    layout->marshall(wd, out + ORV_OBSD_CDB_HEADER_LEN);
    // C comes from the security header, so cap_otw must hold at least the cap_length given to
    // setup.
    memcpy(out + ORV_OBSD_CDB_HEADER_LEN + L, cap_otw, C);
    orv_status_t status = orv_obsd_cdb_digest(key, out, ORV_OBSD_CDB_HEADER_LEN + L + C, out + 8 + L + C);
    // Runs even when signing failed. The padding lies after the integrity value and is not covered
    // by it. On an error status out already holds the other parts, so the caller has to go by the
    // status and not by the contents.
    memset(out + wd->cdb_length, 0, padded - wd->cdb_length);
    return status;
}
