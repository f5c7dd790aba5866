/*
 * Attribute-set filters (see orv_sm_attr_filter.h). Each filtered
 * attribute is a row of its group's table: its number, its field and how
 * it is compared in each form of the filter.
 */
#include "storage/sm/common/orv_sm_attr_filter.h"

#include <stddef.h>
#include <string.h>

#include "common/orv_error.h"
#include "storage/sm/common/orv_sm_attr_groups.h"
#include "storage/sm/common/orv_sm_attr_ops.h"

/* In a namespace of their own: the attribute tables share their names with
 * the comparison's (orv_sm_attr_cmp.cc). */
namespace {
namespace attr_filter {

// Tests one object's attribute set against the data and mask halves of a filter, with the same
// steps for the in-memory form and the wire form. An entry point presets the match to true and
// calls enter, which checks types and emptiness; apply settles the cases that need no attribute,
// and walk takes the groups of the mask's kind in order. For a fixed group, prelude finds the two
// records and fixed_group runs down the group's table, passing chosen attributes that both sides
// hold to compare. The first mismatch or refusal ends the walk, so group and row order decide
// which answer the caller gets.
enum kind : orv_uint8_t {
    K_NONE,   /* not examined */
    K_INT,    /* (object ^ data) & mask */
    K_TIME,   /* seconds and nanoseconds, 32 bits each */
    K_OBJID,  /* dev_id, obj_id, grp_id */
    K_BYTES,  /* every byte of the field */
    K_LP8,    /* length-prefixed bytes */
    K_LP16,   /* length-prefixed 16-bit elements */
    K_UNSUP,  /* 4024 when data and object hold it */
};

// The number is also the attribute's bit in a record's valid mask, so it must stay below 32. There
// are two kinds because the forms can differ: gco rsrc_capacity_used is refused in the
// storage-manager form but compared as an integer in the storage form.
struct fattr {
    orv_uint8_t num;
    kind sm, stor; /* in the storage-manager and the storage form */
    orv_uint32_t off, size;
};

// Offset and size come from whatever REC names at the point of use, so each table defines REC as
// its own record first. One offset serves the object, the data and the mask, which are all read as
// that record type. The comma is part of the macro, which is why rows stand without separators.
#define R_(num, field, sm, stor) {num, sm, stor, offsetof(REC, field), sizeof(((REC *)nullptr)->field)},
#define I_(num, field) R_(num, field, K_INT, K_INT)
#define T_(num, field) R_(num, field, K_TIME, K_TIME)
#define O_(num, field) R_(num, field, K_OBJID, K_OBJID)
#define B_(num, field) R_(num, field, K_BYTES, K_BYTES)
#define L_(num, field) R_(num, field, K_LP8, K_LP8)
#define W_(num, field) R_(num, field, K_LP16, K_LP16)
#define U_(num, field) R_(num, field, K_UNSUP, K_UNSUP)

#define REC orv_stor_attr_dco_common_v1_t
// Constant at compile time, unlike the other tables, because DCO_COMMON_EXAMINED is computed from
// it. Adding or dropping a row changes that mask and stops the build at the static_assert until
// the expected value is updated too.
constexpr fattr dco_common[] = {
    O_(0, info_id) L_(1, info_name) L_(2, info_username) L_(3, info_prod_id) L_(4, info_vendor)
    L_(5, info_model_number) L_(6, info_serial) L_(7, info_prod_rev) L_(8, info_prod_fwrev) T_(9, info_clock)
    I_(10, rsrc_grp_count) I_(11, rsrc_total_cap) I_(12, rsrc_remain_cap) I_(13, rsrc_mark_index_size)
    I_(15, rsrc_blocks_on_ssd) T_(19, time_create) T_(20, time_data_mod) T_(21, time_data_acc)
    T_(22, time_attr_mod) I_(23, sec_cap_ver) B_(25, sec_dev_master_key) B_(26, sec_dev_working_key)
    I_(27, sec_boot_epoch) W_(28, sec_hash_supported) W_(29, sec_hash_allowed) I_(30, bucket_num_buckets)};
#undef REC
#define REC orv_stor_attr_dco_conf_v1_t
const fattr dco_conf[] = {I_(0, conf_misc_flags) I_(1, conf_block_size) I_(2, conf_min_obj_size)
                              I_(3, conf_write_stride) I_(4, conf_max_comp_length)};
#undef REC
#define REC orv_stor_attr_gco_common_v1_t
// Numbers without a row, such as 2, 9 and 15 here, are passed over when a mask chooses them. Only
// the dco common group turns an unlisted number into a refusal.
const fattr gco_common[] = {
    O_(0, info_id) O_(1, info_clone_src) I_(3, info_last_created_obj_id) T_(4, info_last_created_obj_time)
    I_(5, rsrc_grp_quota) R_(6, rsrc_capacity_used, K_UNSUP, K_INT) U_(7, rsrc_obj_count)
    I_(8, rsrc_mark_index_usage) T_(10, time_create) T_(11, time_data_mod) T_(12, time_data_acc)
    T_(13, time_attr_mod) I_(14, sec_cap_ver) B_(16, sec_group_key) B_(17, sec_group_work_a)
    B_(18, sec_group_work_b)};
#undef REC
#define REC orv_stor_attr_gco_shadow_v1_t
const fattr gco_shadow[] = {I_(0, sm_id) T_(1, skip_oids_time) T_(2, time_clean)};
#undef REC
#define REC orv_stor_attr_gco_fs_v1_t
// With K_NONE in the storage form, vol_id and flags are skipped there before the presence test, so
// a wire filter choosing them neither passes nor rejects an object on their account.
const fattr gco_fs[] = {B_(0, magic) B_(1, realmname) T_(2, snaptime) B_(3, snapname)
                            R_(4, vol_id, K_INT, K_NONE) R_(5, flags, K_INT, K_NONE) I_(6, hard_quota)
                                I_(7, soft_quota)};
#undef REC
#define REC orv_stor_attr_obj_common_v1_t
const fattr obj_common[] = {O_(0, info_id) O_(1, info_clone_src) I_(2, rsrc_hole_cap) I_(3, rsrc_length)
                                I_(4, rsrc_capacity_used) I_(5, rsrc_oid_tag) T_(6, time_create)
                                    T_(7, time_data_mod) T_(8, time_data_acc) T_(9, time_attr_mod)
                                        T_(10, time_virtual_create) I_(11, conf_proximity_key)
                                            I_(15, sec_cap_ver)};
#undef REC
#define REC orv_stor_attr_obj_agg_v1_t
const fattr obj_agg[] = {I_(0, type) I_(1, avail_state) U_(2, layout_info)};
#undef REC
#define REC orv_stor_attr_obj_shadow_v1_t
// Three rows depend on the form: 7 and 8 count only in the storage-manager form, 11 only in the
// storage form. Row 9 gives 4024 only if no earlier row has already found a mismatch.
const fattr obj_shadow[] = {I_(0, rsrc_length) I_(1, rsrc_capacity_used) I_(2, sm_misc_map_generation)
                                T_(3, time_create) T_(4, time_data_mod) T_(5, time_attr_mod)
                                    R_(7, sm_misc_comp_flags, K_INT, K_NONE) R_(8, sm_misc_obj_state, K_INT, K_NONE)
                                        U_(9, agg_layout_hdr) R_(11, time_clean, K_NONE, K_TIME)};
#undef REC
#define REC orv_stor_attr_obj_fs_obj_v1_t
// For owner and pgroup the presence test still applies: if just one of data and object holds the
// attribute, the result is an ordinary mismatch with status 0, not 4024.
const fattr obj_fs_obj[] = {I_(0, obj_type) I_(2, flags) U_(4, owner) U_(5, pgroup) I_(6, acl_generation)
                                I_(7, mgr_id) I_(8, link_count)};
#undef REC
#define REC orv_stor_attr_obj_fs_dev_v1_t
const fattr obj_fs_dev[] = {I_(0, major) I_(1, minor)};
#undef REC
#define REC orv_stor_attr_obj_fs_dir_v1_t
const fattr obj_fs_dir[] = {I_(0, dir_version) I_(3, agg_type_files) U_(4, agg_layout_info_files)};
#undef REC
#undef R_
#undef I_
#undef T_
#undef O_
#undef B_
#undef L_
#undef W_
#undef U_

/* The dco common numbers the table examines (0 to 13, 15, 19 to 23, 25
 * to 30); a mask choosing another one is refused. */
constexpr orv_stor_attr_mask_t examined(const fattr *attrs, size_t n)
{
    orv_stor_attr_mask_t m = 0;
    for (size_t i = 0; i < n; i++)
        m |= 1u << attrs[i].num;
    return m;
}
// A chosen number outside this mask gives 4022. Number 14, for example, is bit 0x4000, which
// 0x7EF8BFFF lacks.
constexpr orv_stor_attr_mask_t DCO_COMMON_EXAMINED = examined(dco_common, sizeof(dco_common) / sizeof(dco_common[0]));
static_assert(DCO_COMMON_EXAMINED == 0x7EF8BFFFu, "the dco common numbers the filter examines");

struct table {
    const fattr *attrs;
    size_t n;
};
#define TBL_(t) {t, sizeof(t) / sizeof(t[0])}
/* Per group of each kind, in the kind's group order (lists: none). */
const table dco_tables[] = {TBL_(dco_common), {nullptr, 0}, TBL_(dco_conf)};
// Entries must stay in step with the kind's group descriptors, since walk uses one index for both.
// The empty entries are for list groups, which walk handles before it would read a table.
const table gco_tables[] = {TBL_(gco_common), TBL_(gco_shadow), TBL_(gco_fs)};
const table obj_tables[] = {TBL_(obj_common), TBL_(obj_agg),    TBL_(obj_shadow), {nullptr, 0}, TBL_(obj_fs_obj),
                            TBL_(obj_fs_dev), TBL_(obj_fs_dir), {nullptr, 0},     {nullptr, 0}};
#undef TBL_
// Indexed by object type minus 1, so the order here must follow the type values.
const table *const kind_tables[] = {dco_tables, gco_tables, obj_tables};

enum form_t { FORM_SM, FORM_STOR };

/* One group as the filter sees it after its prelude. */
struct group_view {
    const void *data;  /* null: the data holds nothing of it */
    const void *mask;
};

/* A group of the wire form: the version, then a one-element array. */
struct stor_group {
    orv_uint8_t vers;
    orv_rpc_arrdim_t count;
    const void *rec;
};
static_assert(offsetof(orv_stor_attr_dco_common_t, u.v1.size) == 8 && offsetof(orv_stor_attr_dco_common_t, u.v1.data) == 16,
              "a wire group: the version, then its array");

// Reads the group through its byte offset, so one routine serves every group of every kind. It
// relies on the count lying 8 bytes and the record pointer 16 bytes after the version, which the
// assertion above checks on the dco common group.
stor_group stor_group_of(const orv_stor_attr_set_v1_t *set, const orv_sm_attr_group_desc_t *g)
{
    const char *p = (const char *)set + g->stor_off;
    stor_group s;
    s.vers = *(const orv_uint8_t *)p;
    memcpy(&s.count, p + 8, sizeof(s.count));
    memcpy(&s.rec, p + 16, sizeof(s.rec));
    return s;
}

/* The filter in either form. */
struct filter_in {
    form_t form;
    const orv_sm_ext_attr_set_t *sm;
    const orv_stor_ext_attr_set_t *stor;

    /* 0 and *skip, or the prelude's refusal. */
    orv_status_t prelude(const orv_sm_attr_group_desc_t *g, group_view *v, bool *skip) const
    {
        *skip = false;
        // Both halves must carry the same version of the group, even when that means neither has
        // it. Version 0 in both, or a mask without a record, means that the group takes no part.
        if (form == FORM_SM) {
            orv_uint8_t dv = orv_sm_attr_grp_vers(&sm->data_set, g), mv = orv_sm_attr_grp_vers(&sm->mask_set, g);
            if (dv != mv)
                return ORV_E_SM_EXT_SET_SYNTAX;
            *skip = mv == 0;
            // The data record may be null here; fixed_group then treats every attribute as not
            // held by the data.
            v->data = orv_sm_attr_grp_slot(&sm->data_set, g);
            v->mask = orv_sm_attr_grp_slot(&sm->mask_set, g);
            *skip = *skip || v->mask == nullptr;
            return ORV_OK;
        }
        stor_group d = stor_group_of(&stor->data_set, g), m = stor_group_of(&stor->mask_set, g);
        if (d.vers != m.vers)
            return ORV_E_SM_EXT_SET_SYNTAX;
        // The versions are equal by now, so testing the mask's covers the data's as well.
        if (m.vers > 1)
            return ORV_E_SM_ATTR_VERSION;
        if (m.count > 1)
            return ORV_E_SM_EXT_SET_SYNTAX;
        // A wire record starts with its valid mask, so a zero first word chooses nothing and the
        // group can be skipped without looking at the data.
        if (m.vers == 0 || m.count == 0 || m.rec == nullptr || *(const orv_stor_attr_mask_t *)m.rec == 0) {
            *skip = true;
            return ORV_OK;
        }
        // Null data is not a skip: every chosen attribute that the table examines must then be
        // missing from the object.
        v->data = d.count == 1 ? d.rec : nullptr;
        v->mask = m.rec;
        return ORV_OK;
    }
    /* Whether the mask holds the (list) group. */
    bool mask_holds(const orv_sm_attr_group_desc_t *g) const
    {
        // For a list group the version alone counts; even an empty list of version 1 in the mask
        // is enough for the refusal.
        return form == FORM_SM ? orv_sm_attr_grp_vers(&sm->mask_set, g) != 0
                               : stor_group_of(&stor->mask_set, g).vers != 0;
    }
    /* The mask's chosen numbers of a fixed group (0 when it has none). */
    orv_stor_attr_mask_t mask_valid(const orv_sm_attr_group_desc_t *g) const
    {
        group_view v{};
        bool skip = false;
        // A prelude failure reads as no chosen numbers here. It is not lost, because both dco
        // orders walk group 0 before the unknown check, and that walk has already returned the
        // failure.
        if (prelude(g, &v, &skip) != ORV_OK || skip)
            return 0;
        return *(const orv_stor_attr_mask_t *)v.mask;
    }
};

orv_uint64_t load(const void *p, size_t n)
{
    // Bytes beyond a short field stay zero. Object, data and mask are loaded the same way, so
    // their bits line up whatever the byte order.
    orv_uint64_t v = 0;
    memcpy(&v, p, n < sizeof(v) ? n : sizeof(v));
    return v;
}

// Only bits set in the mask count: 0x12 and 0x1F agree under 0xF0, as their difference 0x0D lies
// outside it. A zero mask value agrees with everything, so choosing an attribute with a zero value
// tests only whether both sides hold it or both lack it.
bool agrees(orv_uint64_t o, orv_uint64_t d, orv_uint64_t m)
{
    return ((o ^ d) & m) == 0;
}

/* Length-prefixed values: positions up to the mask's length; a position
 * equal to a value's length is inside it. 0 and *fail, or 4021. */
orv_status_t lp_compare(const orv_uint8_t *o, const orv_uint8_t *d, const orv_uint8_t *m, size_t esize, bool *fail)
{
    // The three lengths may differ and are not compared themselves. The mask's length sets how far
    // the comparison runs, so a short mask gives a prefix test: data "abc" with mask length 3
    // accepts an object holding "abcde". Mask length 0 accepts any value.
    const unsigned ol = o[0], dl = d[0], ml = m[0];
    // With 16-bit elements the first element starts at byte 2, though the length is still read
    // from byte 0.
    const size_t data_off = esize == 1 ? 1 : 2;
    for (unsigned i = 0; i < ml; i++) {
        // Elements 0 to 127 are compared first, so a longer mask is refused only if none of them
        // has already failed.
        if (esize == 2 && i == 128)
            return ORV_E_SM_EXT_SET_SYNTAX;
        orv_uint64_t oe = load(o + data_off + i * esize, esize), de = load(d + data_off + i * esize, esize),
                     me = load(m + data_off + i * esize, esize);
        // Past the data's length the object must have ended too or hold zero. With data length 2,
        // object length 5 and mask length 5, position 3 is past the data but inside the object, so
        // a nonzero element there is a mismatch.
        if (i > dl) {
            if (i > ol)
                return ORV_OK;
            // The whole element is tested, not just its masked bits; a zero mask value at this
            // position does not excuse extra content in the object. The branch for an object
            // shorter than the data works the same way.
            if (oe != 0) {
                *fail = true;
                return ORV_OK;
            }
        } else if (i > ol && de != 0) {
            *fail = true;
            return ORV_OK;
        }
        if (!agrees(oe, de, me)) {
            *fail = true;
            return ORV_OK;
        }
    }
    return ORV_OK;
}

/* One attribute both hold: 0 and *fail, or a refusal. */
orv_status_t compare(kind k, const fattr &a, const char *o, const char *d, const char *m, bool *fail)
{
    // Callers reach this only when both valid masks have the attribute's bit, so both records
    // exist. The same offset is applied to all three.
    o += a.off;
    d += a.off;
    m += a.off;
    switch (k) {
    case K_INT:
        *fail = !agrees(load(o, a.size), load(d, a.size), load(m, a.size));
        return ORV_OK;
    case K_TIME: {
        // The casts drop anything above 32 bits, so seconds that differ only in higher bits agree.
        const auto *ot = (const orv_timespec_t *)o, *dt = (const orv_timespec_t *)d, *mt = (const orv_timespec_t *)m;
        *fail = !agrees((orv_uint32_t)ot->ts_sec, (orv_uint32_t)dt->ts_sec, (orv_uint32_t)mt->ts_sec) ||
                !agrees((orv_uint32_t)ot->ts_nsec, (orv_uint32_t)dt->ts_nsec, (orv_uint32_t)mt->ts_nsec);
        return ORV_OK;
    }
    case K_OBJID: {
        // Compared member by member, so any padding in the identity has no influence.
        const auto *oi = (const orv_stor_obj_id_t *)o, *di = (const orv_stor_obj_id_t *)d,
                   *mi = (const orv_stor_obj_id_t *)m;
        *fail = !agrees(oi->dev_id, di->dev_id, mi->dev_id) || !agrees(oi->obj_id, di->obj_id, mi->obj_id) ||
                !agrees(oi->grp_id, di->grp_id, mi->grp_id);
        return ORV_OK;
    }
    case K_BYTES:
        // Stops at the first differing byte, and relies on the caller having cleared the flag; if
        // it were set on entry, no byte would be looked at.
        for (orv_uint32_t i = 0; i < a.size && !*fail; i++)
            *fail = !agrees((orv_uint8_t)o[i], (orv_uint8_t)d[i], (orv_uint8_t)m[i]);
        return ORV_OK;
    case K_LP8:
    case K_LP16:
        return lp_compare((const orv_uint8_t *)o, (const orv_uint8_t *)d, (const orv_uint8_t *)m,
                          k == K_LP8 ? 1 : 2, fail);
    case K_UNSUP:
        return ORV_E_SM_ATTR_NO_FILTER;
    case K_NONE:
        break;
    }
    return ORV_OK;
}

/* A walk's step: decided (with *match and the status) or go on. */
struct step {
    // When decided is false the status has no meaning and the walk continues. When true, the step
    // has set the match if it has an answer, and the status is returned as it is.
    bool decided;
    orv_status_t st;
};
constexpr step go_on = {false, ORV_OK};

step fixed_group(const filter_in &f, const orv_sm_attr_set_t *obj, const orv_sm_attr_group_desc_t *g, const table &t,
                 orv_bool_t *match)
{
    group_view v{};
    bool skip = false;
    orv_status_t st = f.prelude(g, &v, &skip);
    if (st != ORV_OK)
        return {true, st};
    if (skip)
        return go_on;
    const orv_stor_attr_mask_t chosen = *(const orv_stor_attr_mask_t *)v.mask;
    // A missing record becomes an empty valid mask, which lets the loop treat an absent group and
    // an absent attribute alike. The same is done for the object below, whose group version is not
    // compared with the filter's.
    const orv_stor_attr_mask_t dvalid = v.data != nullptr ? *(const orv_stor_attr_mask_t *)v.data : 0;
    const void *orec = orv_sm_attr_grp_vers(obj, g) != 0 ? orv_sm_attr_grp_slot(obj, g) : nullptr;
    const orv_stor_attr_mask_t ovalid = orec != nullptr ? *(const orv_stor_attr_mask_t *)orec : 0;
    for (size_t i = 0; i < t.n; i++) {
        const fattr &a = t.attrs[i];
        const kind k = f.form == FORM_SM ? a.sm : a.stor;
        const orv_stor_attr_mask_t bit = 1u << a.num;
        if (k == K_NONE || (chosen & bit) == 0)
            continue;
        // Suppose the mask chooses 0 and 1, the data holds only 0 and the object holds both.
        // Number 0 is compared by value; for number 1 the data has nothing while the object does,
        // so the object is rejected.
        const bool dh = (dvalid & bit) != 0, oh = (ovalid & bit) != 0;
        if (dh != oh) {
            *match = ORV_FALSE;
            return {true, ORV_OK};
        }
        if (!dh)
            continue;
        bool fail = false;
        // The kind is passed separately because the row holds two and the form has picked one.
        st = compare(k, a, (const char *)orec, (const char *)v.data, (const char *)v.mask, &fail);
        if (st != ORV_OK) {
            if (st == ORV_E_SM_ATTR_NO_FILTER)
                *match = ORV_FALSE;
            return {true, st};
        }
        if (fail) {
            *match = ORV_FALSE;
            return {true, ORV_OK};
        }
    }
    return go_on;
}

/* The walk over the mask type's groups, in the form's order. */
orv_status_t walk(const filter_in &f, orv_stor_obj_type_t type, const orv_sm_attr_set_t *obj, orv_bool_t *match)
{
    const orv_sm_attr_kind_desc_t *k = orv_sm_attr_kind_desc(type);
    // The type must be one of the three kinds: it is used as an index without a further test here.
    const table *tables = kind_tables[type - 1];
    auto fixed = [&](orv_uint32_t gi) { return fixed_group(f, obj, &k->groups[gi], tables[gi], match); };
    auto list = [&](orv_uint32_t gi) -> step {
        // List groups are refused rather than ignored, so a mask holding one gives 49 unless an
        // earlier group has already decided.
        return f.mask_holds(&k->groups[gi]) ? step{true, ORV_E_NOT_IMPLEMENTED} : go_on;
    };
    auto dco_unknown = [&]() -> step {
        return (f.mask_valid(&k->groups[0]) & ~DCO_COMMON_EXAMINED) != 0 ? step{true, ORV_E_SM_ATTR_UNKNOWN} : go_on;
    };
    /* Each entry of an order: a group index, or one of the checks below. */
    enum : int { UNKNOWN = -1, END = -2 };
    // The orders fix which result wins when several apply. With an unlisted number and a bucket
    // list both in the mask, both forms give 4022, not 49. A conf mismatch comes before either in
    // the storage-manager form, but after both in the storage form.
    static const int dco_sm[] = {0, 2, UNKNOWN, 1, END}, dco_stor[] = {0, UNKNOWN, 1, 2, END};
    static const int gco_order[] = {0, 1, 2, END}, obj_order[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, END};
    const int *order = type == ORV_STOR_OBJ_TYPE_DCO ? (f.form == FORM_SM ? dco_sm : dco_stor)
                       : type == ORV_STOR_OBJ_TYPE_GCO ? gco_order
                                                       : obj_order;
    for (; *order != END; order++) {
        step s = *order == UNKNOWN                 ? dco_unknown()
                 : k->groups[*order].is_list ? list((orv_uint32_t)*order)
                                                   : fixed((orv_uint32_t)*order);
        if (s.decided)
            return s.st;
    }
    *match = ORV_TRUE;
    return ORV_OK;
}

/* Steps shared by both forms once the types agree and are known. */
orv_status_t apply(const filter_in &f, orv_stor_obj_type_t type, orv_stor_obj_type_t data_type, bool mask_empty,
                   const orv_sm_attr_set_t *attrset, orv_bool_t *match)
{
    // Comes before the empty-mask test, so a missing or untyped object fails even a filter that
    // chooses nothing.
    if (attrset == nullptr || attrset->type == 0) {
        *match = ORV_FALSE;
        return ORV_OK;
    }
    // Also ahead of the empty-mask test, which makes a typed filter with an empty mask a pure type
    // filter. It guarantees too that walk applies the group descriptors to an object of the same
    // kind.
    if (data_type != 0 && data_type != attrset->type) {
        *match = ORV_FALSE;
        return ORV_OK;
    }
    if (mask_empty) {
        *match = ORV_TRUE;
        return ORV_OK;
    }
    return walk(f, type, attrset, match);
}

/* The entry of either form: the null filter, the types, the emptiness
 * tests (the data set's answer unused), then the object. Of the wire
 * form, data and mask of type 0 pass everything. */
template <typename S>
orv_status_t enter(const filter_in &f, const S &data, const S &mask, orv_status_t (*is_empty)(const S *, orv_bool_t *),
                   const orv_sm_attr_set_t *attrset, orv_bool_t *match)
{
    if (data.type != mask.type) {
        *match = ORV_FALSE;
        return ORV_E_SM_EXT_SET_SYNTAX;
    }
    // The match is still the true set by the entry point, and the object has not been looked at,
    // so even a null object passes.
    if (f.form == FORM_STOR && data.type == 0)
        return ORV_OK;
    orv_bool_t mask_empty = ORV_FALSE, data_empty = ORV_FALSE;
    orv_status_t st = is_empty(&mask, &mask_empty);
    // Called for its status: a data set the test refuses ends the filtering, whatever the mask
    // holds.
    if (st == ORV_OK)
        st = is_empty(&data, &data_empty);
    if (st != ORV_OK) {
        *match = ORV_FALSE;
        return st;
    }
    return apply(f, mask.type, data.type, mask_empty, attrset, match);
}

} // namespace attr_filter
} // namespace

orv_status_t orv_sm_attr_sm_ext_attr_set_filter(const orv_sm_ext_attr_set_t *filter, const orv_sm_attr_set_t *attrset,
                                                orv_bool_t *match)
{
    *match = ORV_TRUE;
    if (filter == nullptr)
        return ORV_OK;
    // The form tells filter_in which of the two pointers to read; the other stays null and must
    // not be used.
    attr_filter::filter_in f = {attr_filter::FORM_SM, filter, nullptr};
    return attr_filter::enter(f, filter->data_set, filter->mask_set, orv_sm_attr_set_is_empty, attrset, match);
}

orv_status_t orv_sm_attr_stor_ext_attr_set_filter(const orv_stor_ext_attr_set_t *filter,
                                                  const orv_sm_attr_set_t *attrset, orv_bool_t *match)
{
    *match = ORV_TRUE;
    if (filter == nullptr)
        return ORV_OK;
    attr_filter::filter_in f = {attr_filter::FORM_STOR, nullptr, filter};
    return attr_filter::enter(f, filter->data_set, filter->mask_set, orv_stor_attr_set_is_empty, attrset, match);
}
