/*
 * Values of the storage attribute wire types together with their wire
 * bytes, written field by field from the documented layouts (never taken
 * from the codecs), for the page, set, selector and capability tests.
 * Every record gets distinct non-zero field values, so a field at a wrong
 * offset shows in the bytes.
 */
#pragma once

#include <string.h>

#include <string>
#include <vector>

#include "common/orv_stor_cap_marshall_wire.h"
#include "tests/common/types/orv_codec_test_util.h"
#include "tests/support/orv_test_log.h"

/* Panics print through the log: mirrored to stderr, where death tests read. */
#define EXPECT_PANIC(stmt, text)                  \
    EXPECT_DEATH(                                 \
        {                                         \
            orv_test_log_capture mirror(true);    \
            stmt;                                 \
        },                                        \
        text)

namespace orv_stor_test {

using orv_test::bytes_t;
using orv_test::wire;

// The three numbers should differ from each other, so that swapped fields show in the bytes.
inline orv_stor_obj_id_t obj_id(orv_uint64_t dev, orv_uint64_t obj, orv_uint32_t grp)
{
    orv_stor_obj_id_t id = {};
    id.dev_id = dev, id.obj_id = obj, id.grp_id = grp;
    return id;
}
// Each put() overload appends one value and returns the wire, so calls can be nested. An object id
// takes 8 + 8 + 4 = 20 bytes with no padding after it.
inline wire &put(wire &w, const orv_stor_obj_id_t &id) { return w.u64(id.dev_id).u64(id.obj_id).u32(id.grp_id); }
inline orv_timespec_t ts(orv_uint32_t sec, orv_uint32_t nsec) { return orv_timespec_t{sec, nsec}; }
inline wire &put(wire &w, const orv_timespec_t &t) { return w.u32(t.ts_sec).u32(t.ts_nsec); }

/* The 40-byte identity wire form of a uid: kind and value big-endian. */
inline orv_identity_t uid(orv_uint32_t v)
{
    orv_identity_t id = {};
    id.type = ORV_IDENTITY_TYPE_UID;
    // The value goes into u.uid whatever the type is later set to, and put() reads it back from
    // there.
    id.u.uid = v;
    return id;
}
inline wire &put_be32(wire &w, orv_uint32_t v)
{
    // Writes the most significant byte first, unlike u32(): 1000 becomes 00 00 03 e8.
    return w.u8(v >> 24).u8((v >> 16) & 0xff).u8((v >> 8) & 0xff).u8(v & 0xff);
}
// Type and value take 4 bytes each, and 32 zero bytes fill the form up to 40.
inline wire &put(wire &w, const orv_identity_t &id) { return put_be32(put_be32(w, id.type), id.u.uid).zero(32); }

/* A RAID 0 layout header: kind 3, num_comps at 4, stripe_unit at 8 of its 20-byte slot. */
inline orv_agg_layout_hdr_t raid0(orv_uint16_t comps, orv_uint32_t unit)
{
    orv_agg_layout_hdr_t h = {};
    h.type = 3;
    h.hdr.raid0.num_comps = comps;
    h.hdr.raid0.stripe_unit = unit;
    return h;
}
inline wire &put(wire &w, const orv_agg_layout_hdr_t &h)
{
    // Reads the RAID 0 arm without looking at the type, so it suits only headers made by raid0().
    // For raid0(4, 65536) the bytes are 03 00 00 00, 04 00 00 00, 00 00 01 00 and eight zeros.
    return w.u8(h.type).zero(3).u16(h.hdr.raid0.num_comps).zero(2).u32(h.hdr.raid0.stripe_unit).zero(8);
}

/* A length-prefixed byte array: length, 256 bytes, 3 zero bytes. */
inline wire &put(wire &w, const orv_stor_attr_uint8_256a_with_length_t &a)
{
    // The whole 256-byte array is written whatever the length says, so this form is always 260
    // bytes.
    w.u8(a.size);
    w.b.insert(w.b.end(), a.data, a.data + 256);
    return w.zero(3);
}
inline orv_stor_attr_uint8_256a_with_length_t text(const char *s)
{
    orv_stor_attr_uint8_256a_with_length_t a = {};
    // The length is a single byte, so s may have at most 255 characters. The terminator is neither
    // counted nor copied; the rest of the array stays zero.
    a.size = (orv_uint8_t)strlen(s);
    memcpy(a.data, s, a.size);
    return a;
}

/* A page of version 1 holding one record; of version 0 holding v0. */
inline bytes_t page1(const bytes_t &record) { return wire().u8(1).zero(3).u32(1).raw(record); }
// Type and value make 12 bytes. A version 1 page has a 4-byte count in place of the value, so its
// record starts at offset 8.
inline bytes_t page0(orv_uint64_t v0) { return wire().u8(0).zero(3).u64(v0); }
inline bytes_t reserved(orv_uint64_t v0) { return page0(v0); }

/* ---- records: native value and wire bytes ---- */

inline bytes_t dco_common(orv_stor_attr_dco_common_v1_t *r)
{
    // Clears the padding as well as the fields. The function then fills the native record and
    // returns the matching wire bytes, 3244 in all.
    memset(r, 0, sizeof(*r));
    r->valid_attrs = 0x7ff8ffff;
    r->mod_attrs = 0x00000003;
    r->info_id = obj_id(1, 2, 3);
    // The pointers stand in wire order, since the same array fills the names here and writes them
    // below. Reordering it would change the expected bytes.
    orv_stor_attr_uint8_256a_with_length_t *names[] = {&r->info_name,         &r->info_username, &r->info_prod_id,
                                                        &r->info_vendor,       &r->info_model_number,
                                                        &r->info_serial,       &r->info_prod_rev, &r->info_prod_fwrev};
    // Paired with the pointers by index; each text is different, so two exchanged names are
    // noticed.
    const char *values[] = {"osd-7", "user", "prod", "vendor", "model", "serial", "rev", "fwrev"};
    for (int i = 0; i < 8; i++)
        *names[i] = text(values[i]);
    r->info_clock = ts(100, 200);
    r->rsrc_grp_count = 11;
    r->rsrc_total_cap = 0x1000000001ull;
    r->rsrc_remain_cap = 0x2000000002ull;
    r->rsrc_mark_index_size = 13;
    r->rsrc_snaps_cap = 0x3000000003ull;
    r->rsrc_blocks_on_ssd = 15;
    r->time_create = ts(1, 2), r->time_data_mod = ts(3, 4), r->time_data_acc = ts(5, 6), r->time_attr_mod = ts(7, 8);
    r->sec_cap_ver = 0x4000000004ull;
    // The two keys get different fill bytes because they are adjacent and of equal length, and a
    // swap would otherwise go unseen.
    memset(r->sec_dev_master_key, 0x5a, 256);
    memset(r->sec_dev_working_key, 0xa5, 256);
    r->sec_boot_epoch = 27;
    // The lists have different lengths, so the tests cover entries that are in use as well as the
    // zero remainder.
    r->sec_hash_supported.size = 2;
    r->sec_hash_supported.data[0] = 0x0102, r->sec_hash_supported.data[1] = 0x0304;
    r->sec_hash_allowed.size = 1;
    r->sec_hash_allowed.data[0] = 0x0506;
    r->bucket_num_buckets = 30;

    wire w;
    w.u32(r->valid_attrs).u32(r->mod_attrs);
    put(w, r->info_id);
    for (int i = 0; i < 8; i++)
        put(w, *names[i]);
    put(w, r->info_clock);
    // The four zero bytes follow rsrc_mark_index_size, which ends at offset 2140, and bring
    // rsrc_snaps_cap to 2144, a multiple of 8.
    w.u32(11).u64(r->rsrc_total_cap).u64(r->rsrc_remain_cap).u32(13).zero(4).u64(r->rsrc_snaps_cap).u32(15);
    // The innermost call runs first, so the times are written in the order they are read: create,
    // data change, data access, attribute change.
    put(put(put(put(w, r->time_create), r->time_data_mod), r->time_data_acc), r->time_attr_mod);
    // The times end at 2188; four zero bytes move sec_cap_ver to 2192, and four more follow it
    // before the keys.
    w.zero(4).u64(r->sec_cap_ver).zero(4);
    w.b.insert(w.b.end(), 256, 0x5a);
    w.b.insert(w.b.end(), 256, 0xa5);
    w.u32(27);
    // A list is 260 bytes: size, one zero byte, 256 bytes of two-byte entries and two zero bytes.
    // Two entries use 4 of the 256 and leave 252; the single entry of the next list leaves 254.
    w.u8(2).zero(1).u16(0x0102).u16(0x0304).zero(252).zero(2);
    w.u8(1).zero(1).u16(0x0506).zero(254).zero(2);
    w.u16(30).zero(2);
    return w;
}

inline bytes_t dco_conf(orv_stor_attr_dco_conf_v1_t *r)
{
    *r = {};
    // Six 4-byte fields end at 24, so the 8-byte field follows without padding and the record
    // takes 32 bytes.
    r->valid_attrs = 0x1f, r->mod_attrs = 0x3;
    r->conf_misc_flags = 0x11, r->conf_block_size = 4096, r->conf_min_obj_size = 512, r->conf_write_stride = 8;
    r->conf_max_comp_length = 0x1000000000ull;
    return wire().u32(0x1f).u32(3).u32(0x11).u32(4096).u32(512).u32(8).u64(0x1000000000ull);
}

inline bytes_t bucket_elem(orv_stor_bucket_info_attr_t *e, orv_uint16_t i)
{
    *e = {};
    // The index is part of the values as well, so elements of one array differ: i = 2 gives 1002
    // and 502. On the wire the first 8-byte value starts at offset 4, with no padding, and an
    // element takes 20 bytes.
    e->flags = 1, e->attr_index = i;
    e->bucket_info.total_space = 1000 + i, e->bucket_info.free_space = 500 + i;
    return wire().u16(1).u16(i).u64(1000 + i).u64(500 + i);
}

inline bytes_t gco_common(orv_stor_attr_gco_common_v1_t *r)
{
    // As in dco_common(), padding is cleared too. The wire form comes to 924 bytes, 768 of them
    // for the three keys.
    memset(r, 0, sizeof(*r));
    r->valid_attrs = 0x7fffb, r->mod_attrs = 0x1;
    r->info_id = obj_id(4, 5, 6);
    r->info_clone_src = obj_id(7, 8, 9);
    r->info_unused_2 = 0xbeef;
    r->info_last_created_obj_id = 0x77;
    r->info_last_created_obj_time = ts(9, 10);
    r->rsrc_grp_quota = 1ull << 40, r->rsrc_capacity_used = 1ull << 30, r->rsrc_obj_count = 99;
    r->rsrc_mark_index_usage = 8;
    r->rsrc_unique_capacity = 1ull << 20;
    r->time_create = ts(11, 12), r->time_data_mod = ts(13, 14), r->time_data_acc = ts(15, 16);
    r->time_attr_mod = ts(17, 18);
    r->sec_cap_ver = 0x55;
    memset(r->sec_group_key, 1, 256), memset(r->sec_group_work_a, 2, 256), memset(r->sec_group_work_b, 3, 256);
    wire w;
    w.u32(r->valid_attrs).u32(1);
    put(put(w, r->info_id), r->info_clone_src);
    // The two-byte value ends at offset 50, and six zero bytes bring the next 8-byte field to 56.
    w.u16(0xbeef).zero(6).u64(0x77);
    put(w, r->info_last_created_obj_time);
    // The 4-byte rsrc_mark_index_usage is followed by four zero bytes so that rsrc_unique_capacity
    // starts at 104.
    w.u64(1ull << 40).u64(1ull << 30).u64(99).u32(8).zero(4).u64(1ull << 20);
    put(put(put(put(w, r->time_create), r->time_data_mod), r->time_data_acc), r->time_attr_mod);
    w.u64(0x55).zero(4);
    // The fill bytes 1, 2 and 3 match the memset calls above and fix the order of the keys.
    for (int k = 1; k <= 3; k++)
        w.b.insert(w.b.end(), 256, (orv_uint8_t)k);
    return w;
}

inline bytes_t gco_shadow(orv_stor_attr_gco_shadow_v1_t *r)
{
    *r = {};
    r->valid_attrs = 7, r->mod_attrs = 2, r->sm_id = 0x123456789ull;
    // The wire form has no gaps: 4 + 4 + 8 and two times of 8 bytes make 32.
    r->skip_oids_time = ts(21, 22), r->time_clean = ts(23, 24);
    wire w;
    w.u32(7).u32(2).u64(0x123456789ull);
    return put(put(w, r->skip_oids_time), r->time_clean);
}

inline bytes_t gco_fs(orv_stor_attr_gco_fs_v1_t *r)
{
    memset(r, 0, sizeof(*r));
    r->valid_attrs = 0xff, r->mod_attrs = 0x80;
    // The texts are copied without a terminator; the bytes after them are zero from the memset.
    memcpy(r->magic, "magic", 5), memcpy(r->realmname, "realm", 5), memcpy(r->snapname, "snap", 4);
    r->snaptime = ts(31, 32);
    r->vol_id = 42, r->flags = 0x8000000000000001ull, r->hard_quota = 1ull << 33, r->soft_quota = 1ull << 32;
    wire w;
    w.u32(0xff).u32(0x80);
    // Appends all 256 bytes of an array, not just its text.
    auto arr = [&](const orv_uint8_t *a) { w.b.insert(w.b.end(), a, a + 256); };
    arr(r->magic), arr(r->realmname);
    // snaptime stands between realmname and snapname on the wire, at offset 520, so the three
    // arrays cannot be written in one run.
    put(w, r->snaptime);
    arr(r->snapname);
    // vol_id ends at 788; the four zero bytes bring flags to 792, and the record ends at 816.
    return w.u32(42).zero(4).u64(0x8000000000000001ull).u64(1ull << 33).u64(1ull << 32);
}

inline bytes_t obj_common(orv_stor_attr_obj_common_v1_t *r)
{
    *r = {};
    r->valid_attrs = 0x1ffff, r->mod_attrs = 0x280;
    r->info_id = obj_id(10, 11, 12), r->info_clone_src = obj_id(13, 14, 15);
    // From here on most values are their own wire offset: rsrc_hole_cap is 48 and starts at byte
    // 48, time_create has 80 seconds and starts at byte 80, sec_cap_ver is 152 at byte 152. A
    // misplaced field thus names the place it belongs to.
    r->rsrc_hole_cap = 48, r->rsrc_length = 56, r->rsrc_capacity_used = 64, r->rsrc_oid_tag = 72;
    r->time_create = ts(80, 1), r->time_data_mod = ts(88, 2), r->time_data_acc = ts(96, 3);
    r->time_attr_mod = ts(104, 4), r->time_virtual_create = ts(112, 5);
    r->conf_proximity_key = 120, r->conf_object_location = 128, r->conf_expected_len = 136;
    r->conf_cache_behavior_hint = 144, r->sec_cap_ver = 152;
    wire w;
    w.u32(0x1ffff).u32(0x280);
    put(put(w, r->info_id), r->info_clone_src);
    w.u64(48).u64(56).u64(64).u64(72);
    for (const orv_timespec_t &t : {r->time_create, r->time_data_mod, r->time_data_acc, r->time_attr_mod,
                                    r->time_virtual_create})
        put(w, t);
    // The 4-byte hint at 144 is followed by a gap up to 152. With the last four zero bytes the
    // record is 164 bytes long.
    return w.u64(120).u64(128).u64(136).u32(144).zero(4).u64(152).zero(4);
}

inline bytes_t obj_agg(orv_stor_attr_obj_agg_v1_t *r)
{
    *r = {};
    r->valid_attrs = 7, r->mod_attrs = 5, r->type = 3, r->avail_state = 2, r->layout_info = raid0(4, 65536);
    wire w;
    // The two single bytes and two zero bytes put the layout header at offset 12; the record is 32
    // bytes long.
    w.u32(7).u32(5).u8(3).u8(2).zero(2);
    return put(w, r->layout_info);
}

inline bytes_t obj_shadow(orv_stor_attr_obj_shadow_v1_t *r)
{
    *r = {};
    // As in obj_common(), the lengths and the seconds of the times give the wire offset of their
    // field.
    r->valid_attrs = 0xfbf, r->mod_attrs = 1, r->rsrc_length = 8, r->rsrc_capacity_used = 16;
    r->sm_misc_map_generation = 24;
    r->time_create = ts(32, 1), r->time_data_mod = ts(40, 2), r->time_attr_mod = ts(48, 3);
    // These hex values show the decimal offset when read as digits: 0x64 is at byte 64 and 0x65 at
    // byte 65, and the hints 0x88 and 0x96 are at 88 and 96.
    r->sm_misc_comp_flags = 0x64, r->sm_misc_obj_state = 0x65, r->agg_layout_hdr = raid0(2, 4096);
    r->sm_misc_obj_map_hint.comp[0] = 0x88, r->sm_misc_obj_map_hint.comp[1] = 0x96;
    r->time_clean = ts(104, 4);
    wire w;
    w.u32(0xfbf).u32(1).u64(8).u64(16).u64(24);
    put(put(put(w, r->time_create), r->time_data_mod), r->time_attr_mod);
    // The times end at 56, eight zero bytes lead to 64, and the two bytes after the flags bring
    // the layout header to 68.
    w.zero(8).u8(0x64).u8(0x65).zero(2);
    put(w, r->agg_layout_hdr);
    w.u64(0x88).u64(0x96);
    return put(w, r->time_clean);
}

inline bytes_t comp_elem(orv_sm_map_comp_attr_t *e, orv_uint16_t i)
{
    *e = {};
    e->flags = 1, e->attr_index = i;
    // The four single-byte fields get the values 1 to 4 in wire order. An element takes 16 bytes.
    e->comp_obj.dev_id = 0xd000 + i, e->comp_obj.avail_state = 1, e->comp_obj.comp_flags = 2;
    e->comp_obj.sam_ic_flags = 3, e->comp_obj.ic_spare = 4;
    return wire().u16(1).u16(i).u64(0xd000 + i).u8(1).u8(2).u8(3).u8(4);
}

inline bytes_t obj_fs_obj(orv_stor_attr_obj_fs_obj_v1_t *r)
{
    *r = {};
    r->valid_attrs = 0x1f5, r->mod_attrs = 0x4, r->obj_type = 2, r->flags = 0x1000000000000004ull;
    r->owner = uid(1000), r->pgroup = uid(100);
    // uid() has set the type to a user, so it is replaced here; the value 100 stays in u.uid,
    // where put() looks for it.
    r->pgroup.type = ORV_IDENTITY_TYPE_GID;
    r->acl_generation = 112, r->mgr_id = 120, r->link_count = 128;
    wire w;
    // The type's two bytes are padded to 16, flags end at 24 and eight zero bytes lead to the
    // owner at 32. Two identities of 40 bytes then end at 112, which is the value of
    // acl_generation.
    w.u32(0x1f5).u32(4).u16(2).zero(6).u64(0x1000000000000004ull).zero(8);
    put(put(w, r->owner), r->pgroup);
    return w.u64(112).u64(120).u64(128).zero(16);
}

inline bytes_t obj_fs_dev(orv_stor_attr_obj_fs_dev_v1_t *r)
{
    *r = {};
    r->valid_attrs = 3, r->mod_attrs = 1, r->major = 8, r->minor = 17;
    return wire().u32(3).u32(1).u32(8).u32(17);
}

inline bytes_t obj_fs_dir(orv_stor_attr_obj_fs_dir_v1_t *r)
{
    *r = {};
    r->valid_attrs = 0x19, r->mod_attrs = 0x18, r->dir_version = 1, r->agg_type_files = 3;
    r->agg_layout_info_files = raid0(8, 1 << 20);
    wire w;
    // The 34 zero bytes cover offsets 10 to 43, so agg_type_files is at 44 and the layout header
    // at 48. The record is 68 bytes long.
    w.u32(0x19).u32(0x18).u16(1).zero(34).u8(3).zero(3);
    return put(w, r->agg_layout_info_files);
}

inline bytes_t ace_elem(orv_fs_ace_attr_t *e, orv_uint16_t i)
{
    *e = {};
    e->flags = 1, e->attr_index = i;
    e->ace.identity = uid(500 + i);
    e->ace.permissions = 0x1f, e->ace.info = 0x0102;
    wire w;
    w.u16(1).u16(i);
    put(w, e->ace.identity);
    // Permissions are big-endian like the identity before them, and so is info: 0x0102 is written
    // as 01 02. Two zero bytes here and four more at the end bring the element to 56.
    put_be32(w, 0x1f).u8(1).u8(2).zero(2);
    return w.zero(4);
}

inline bytes_t parent_elem(orv_fs_parent_info_attr_t *e, orv_uint16_t i)
{
    *e = {};
    e->flags = 1, e->attr_index = i;
    // Only the object number depends on the index, which is enough to tell two elements apart.
    e->parent_info.obj_id = obj_id(20, 21 + i, 22);
    e->parent_info.create_time = ts(23, 24), e->parent_info.dir_ent_cr_time = ts(25, 26);
    wire w;
    w.u16(1).u16(i);
    put(w, e->parent_info.obj_id);
    put(put(w, e->parent_info.create_time), e->parent_info.dir_ent_cr_time);
    // 4 bytes of head, 20 of object id, 16 of times and 16 zero bytes make 56.
    return w.zero(16);
}

/* The 2030 lines of the four sizing functions of one array type. */
inline std::vector<std::string> limit_lines(const char *type, orv_rpc_arrdim_t count, orv_rpc_arrdim_t max)
{
    std::vector<std::string> out;
    // The order is that of the calls in the tests, since the lines are compared as a sequence. A
    // test must call the four functions once each, in this order.
    for (const char *fn : {"_get_size", "_get_size_core", "_get_size_otw_internal", "_get_size_otw_only_internal"})
        out.push_back(std::string("orv_rpc: ") + type + fn + ": size " + std::to_string(count) + " > max " +
                      std::to_string(max) + ", {no_stack_traceback_support}\n");
    return out;
}

inline std::vector<std::string> logged(const orv_test_log_capture &cap)
{
    std::vector<std::string> got;
    // Keeps only the text of each entry, in the order captured.
    for (const auto &e : cap.syslog())
        got.push_back(e.text);
    return got;
}

/* Runs the golden checks of tests/common/types/orv_codec_test_util.h. */
inline void expect_golden(const orv_test::golden &g)
{
    // Stops at nothing between the three checks, so one run can report failures of encoding,
    // decoding and truncation together.
    orv_test::expect_encodes(g);
    orv_test::expect_decodes(g);
    orv_test::expect_truncations_short(g);
}

}  // namespace orv_stor_test
