/*
 * Attribute-set and value comparison (see orv_sm_attr_cmp.h). The compared
 * attributes of each fixed group are listed here in comparison order by
 * number and field name; their offsets and value types come from the
 * storage attribute catalogue, indexed by number.
 */
#include "storage/sm/common/orv_sm_attr_cmp.h"

#include <string.h>

#include "common/orv_aggregation_map_marshall_wire.h"
#include "common/orv_error.h"
#include "common/orv_identity.h"
#include "common/orv_log.h"
#include "storage/sm/common/orv_sm_attr_groups.h"

namespace {

/* ---- values ---- */

template <typename T> int order(T a, T b)
{
    // Comparing instead of subtracting keeps the answer right for unsigned and 64-bit values,
    // where a difference could wrap or lose its sign in an int.
    return a < b ? -1 : a > b ? 1 : 0;
}

// memcmp promises only the sign of its result, so it is reduced to -1, 0 or 1, the values order()
// gives. With n of 0 the result is 0.
int bytes_order(const void *a, const void *b, size_t n)
{
    int c = memcmp(a, b, n);
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

// Nanoseconds count only when the seconds are equal: {5 s, 900 ns} sorts before {6 s, 0 ns}.
int ts_order(const orv_timespec_t &a, const orv_timespec_t &b)
{
    int c = order(a.ts_sec, b.ts_sec);
    return c != 0 ? c : order(a.ts_nsec, b.ts_nsec);
}

// The device decides first, then the group, then the object number, so ids sort by device and by
// group within a device.
int obj_id_order(const orv_stor_obj_id_t &a, const orv_stor_obj_id_t &b)
{
    int c = order(a.dev_id, b.dev_id);
    if (c == 0)
        c = order(a.grp_id, b.grp_id);
    return c != 0 ? c : order(a.obj_id, b.obj_id);
}

/* The first min(n1, n2) elements of esize bytes, then the counts. */
int with_length_order(const void *d1, orv_uint8_t n1, const void *d2, orv_uint8_t n2, size_t esize)
{
    // A shorter array that is a prefix of the longer one sorts first: {1, 2} against {1, 2, 0}
    // compares two elements, finds them equal, and the counts 2 and 3 give -1. Bytes beyond either
    // count are never read.
    int c = bytes_order(d1, d2, (size_t)(n1 < n2 ? n1 : n2) * esize);
    return c != 0 ? c : order(n1, n2);
}

/* ---- sets ---- */

struct attr_ref {
    // The number does double duty: it is the bit position in a record's valid mask and the index
    // into the group's catalogue entries. It must therefore stay below 32; the highest listed here
    // is 30.
    orv_uint32_t num;
    // Used for log messages only; it does not select the field that is compared.
    const char *name;
};

// The field name is turned into a string, so the compiler does not check it against the record. A
// wrong number compares another attribute, while a wrong name only misleads the log.
#define A_(num, name) {num, #name}
// Position in the list, not the number, sets the priority: the first listed attribute that differs
// decides, and later ones are not looked at. Reordering entries changes how sets sort. Numbers
// left out, such as 8 and 14, are not compared by value.
const attr_ref dco_common[] = {
    A_(0, info_id),          A_(1, info_name),         A_(2, info_username),       A_(3, info_prod_id),
    A_(4, info_vendor),      A_(5, info_model_number), A_(6, info_serial),         A_(7, info_prod_rev),
    A_(9, info_clock),       A_(10, rsrc_grp_count),   A_(11, rsrc_total_cap),     A_(12, rsrc_remain_cap),
    A_(13, rsrc_mark_index_size), A_(15, rsrc_blocks_on_ssd), A_(19, time_create), A_(20, time_data_mod),
    A_(21, time_data_acc),   A_(22, time_attr_mod),    A_(23, sec_cap_ver),        A_(25, sec_dev_master_key),
    A_(26, sec_dev_working_key), A_(27, sec_boot_epoch), A_(28, sec_hash_supported), A_(29, sec_hash_allowed),
    A_(30, bucket_num_buckets),
};
const attr_ref dco_conf[] = {A_(0, conf_misc_flags), A_(1, conf_block_size), A_(2, conf_min_obj_size),
                             A_(3, conf_write_stride), A_(4, conf_max_comp_length)};
const attr_ref gco_common[] = {
    A_(0, info_id),           A_(1, info_clone_src),      A_(3, info_last_created_obj_id),
    A_(4, info_last_created_obj_time), A_(5, rsrc_grp_quota), A_(6, rsrc_capacity_used),
    A_(7, rsrc_obj_count),    A_(8, rsrc_mark_index_usage), A_(10, time_create),
    A_(11, time_data_mod),    A_(12, time_data_acc),      A_(13, time_attr_mod),
    A_(14, sec_cap_ver),      A_(16, sec_group_key),      A_(17, sec_group_work_a),
    A_(18, sec_group_work_b),
};
const attr_ref gco_shadow[] = {A_(0, sm_id)};
const attr_ref gco_fs[] = {A_(6, hard_quota), A_(7, soft_quota)};
const attr_ref obj_common[] = {
    A_(0, info_id),        A_(1, info_clone_src),   A_(2, rsrc_hole_cap),      A_(3, rsrc_length),
    A_(4, rsrc_capacity_used), A_(5, rsrc_oid_tag), A_(6, time_create),        A_(7, time_data_mod),
    A_(8, time_data_acc),  A_(9, time_attr_mod),    A_(10, time_virtual_create), A_(11, conf_proximity_key),
    A_(13, conf_expected_len), A_(15, sec_cap_ver),
};
const attr_ref obj_agg[] = {A_(0, type), A_(1, avail_state), A_(2, layout_info)};
/* The map generation (number 2) is compared last. */
const attr_ref obj_shadow[] = {
    A_(0, rsrc_length),   A_(1, rsrc_capacity_used), A_(3, time_create),         A_(4, time_data_mod),
    A_(5, time_attr_mod), A_(7, sm_misc_comp_flags), A_(8, sm_misc_obj_state),   A_(9, agg_layout_hdr),
    A_(10, sm_misc_obj_map_hint), A_(2, sm_misc_map_generation),
};
const attr_ref obj_fs_obj[] = {A_(0, obj_type),       A_(2, flags),   A_(4, owner),     A_(5, pgroup),
                               A_(6, acl_generation), A_(7, mgr_id), A_(8, link_count)};
const attr_ref obj_fs_dev[] = {A_(0, major), A_(1, minor)};
const attr_ref obj_fs_dir[] = {A_(0, dir_version), A_(3, agg_type_files), A_(4, agg_layout_info_files)};
#undef A_

/* Per group of a kind, in the kind's group order: the compared attributes
 * (fixed groups), or the entries' value type (lists). */
struct group_cmp {
    // Null with a count of 0 for list groups, whose entries are compared whole through entry_type.
    const attr_ref *attrs;
    size_t n_attrs;
    // NONE for fixed groups, where each attribute's own type is taken from the catalogue.
    orv_stor_attr_type_t entry_type;
    // Whether group_check runs before the attributes of a fixed group. List groups go to
    // list_check and do not consult it.
    bool group_check;
};
// The count comes from sizeof, so the argument has to be the array itself and not a pointer to it.
#define F_(t) {t, sizeof(t) / sizeof(t[0]), ORV_STOR_ATTR_TYPE_NONE, true}
#define L_(type) {nullptr, 0, ORV_STOR_ATTR_TYPE_##type, true}
// Entry i here describes entry i of the kind's group descriptors, and the two are walked with one
// index. A group added, removed or moved in one has to be changed in the other too. The last group
// is written out because it alone turns group_check off.
const group_cmp dco_cmps[] = {F_(dco_common),
                              L_(STOR_BUCKET_INFO),
                              {dco_conf, sizeof(dco_conf) / sizeof(dco_conf[0]), ORV_STOR_ATTR_TYPE_NONE, false}};
const group_cmp gco_cmps[] = {F_(gco_common), F_(gco_shadow), F_(gco_fs)};
const group_cmp obj_cmps[] = {F_(obj_common), F_(obj_agg),    F_(obj_shadow), L_(AGG_COMP_OBJ),  F_(obj_fs_obj),
                              F_(obj_fs_dev), F_(obj_fs_dir), L_(FS_ACE),     L_(FS_PARENT_INFO)};
#undef F_
#undef L_
// Indexed by set type minus 1, so the order has to follow the type numbers 1, 2 and 3.
const group_cmp *const kind_groups[] = {dco_cmps, gco_cmps, obj_cmps};

/* One comparison's arguments and the messages it logs. */
struct cmp_run {
    // Priority, flags and prefix are passed on to the log. A null prefix turns logging off without
    // changing any result or status.
    orv_uint32_t prio;
    int flags;
    const char *prefix;
    // The place of the caller's comparison, printed at the end of each message; the line of the
    // deciding check is passed separately as "at".
    const char *file;
    int line;
    // Null until the set type has been looked up, so the helpers below may be called only after
    // that.
    const char *kind;
    int *result;

    /* A decided difference: *result and the message with the kind and
     * group (and attribute) names. */
    orv_status_t differ(int r, int at, const char *fmt, const char *group) const
    {
        *result = r;
        // The format's arguments are fixed by this call: prefix, kind, group, the check's line,
        // then the caller's file and line. A format passed in must take exactly these, in this
        // order.
        if (prefix != nullptr)
            _orv_log(__FILE__, at, (orv_log_prio_t)prio, flags, fmt, prefix, kind, group, at, file, line);
        return ORV_OK;
    }
    // Same as above for a difference inside a group. The attribute name is a fourth string
    // argument, so the formats of the two overloads cannot be exchanged.
    orv_status_t differ(int r, int at, const char *fmt, const char *group, const char *attr) const
    {
        *result = r;
        if (prefix != nullptr)
            _orv_log(__FILE__, at, (orv_log_prio_t)prio, flags, fmt, prefix, kind, group, attr, at, file, line);
        return ORV_OK;
    }
    // Logs only. Unlike differ(), it leaves *result to the caller, which must store the difference
    // before calling.
    orv_status_t entry_differs(int at, const char *group, orv_uint32_t i) const
    {
        if (prefix != nullptr)
            _orv_log(__FILE__, at, (orv_log_prio_t)prio, flags,
                     "%sorv_sm_attr_set_cmp() attr mismatch %s.%s [~u] line %d from %s:%d\n", prefix, kind, group, i,
                     at, file, line);
        return ORV_OK;
    }
    // An unsupported version is an error and not a difference, so *result is not written.
    orv_status_t version(int at, orv_uint8_t v) const
    {
        if (prefix != nullptr)
            _orv_log(__FILE__, at, (orv_log_prio_t)prio, flags,
                     "%sorv_sm_attr_set_cmp() attr version ~u not supported line %d from %s:%d\n", prefix,
                     (unsigned)v, at, file, line);
        return ORV_E_SM_ATTR_VERSION;
    }
    // Hands the status of the failed value comparison back unchanged, so that the caller can log
    // and return in one expression.
    orv_status_t failed(int at, const char *group, const char *attr, orv_status_t st) const
    {
        if (prefix != nullptr)
            _orv_log(__FILE__, at, (orv_log_prio_t)prio, flags,
                     "%sorv_sm_attr_set_cmp() attr cmp fail %s.%s.%s line %d from %s:%d: ~E\n", prefix, kind, group,
                     attr, at, file, line, st);
        return st;
    }
    orv_status_t entry_failed(int at, const char *group, orv_uint32_t i, orv_status_t st) const
    {
        if (prefix != nullptr)
            _orv_log(__FILE__, at, (orv_log_prio_t)prio, flags,
                     "%sorv_sm_attr_set_cmp() attr cmp fail %s.%s [~u] line %d from %s:%d: ~E\n", prefix, kind, group,
                     i, at, file, line, st);
        return st;
    }
};

// These two formats are shared by group_check and list_check, and both suit the differ() overload
// without an attribute name.
const char IN_SET1[] = "%sorv_sm_attr_set_cmp() group %s.%s in set1 but not set2 line %d from %s:%d\n";
const char IN_SET2[] = "%sorv_sm_attr_set_cmp() group %s.%s in set2 but not set1 line %d from %s:%d\n";

/* Whether a check decided: it then returned its status, and the walk stops. */
struct step {
    // Needed beside the status because a difference that was found also ends the walk with ORV_OK;
    // the status alone could not tell "differs" from "keep going".
    bool decided;
    orv_status_t st;
};
// The status in here is not read, since the walk looks at it only when a check decided.
constexpr step go_on = {false, ORV_OK};
step decided(orv_status_t st)
{
    return {true, st};
}

// Compares a fixed group by version and valid mask before any value is looked at. If it does not
// decide and set1 has valid attributes, both masks are equal, which attr_checks builds on.
step group_check(const cmp_run &c, const orv_sm_attr_group_desc_t *g, orv_uint8_t v1, orv_uint8_t v2,
                 const void *r1, const void *r2)
{
    if (v1 > 1)
        return decided(c.version(__LINE__, v1));
    // Each record begins with its valid mask. It is read only when the version is not 0, so the
    // slot of an absent group is never dereferenced; such a group counts as mask 0.
    orv_stor_attr_mask_t m1 = v1 != 0 ? *(const orv_stor_attr_mask_t *)r1 : 0;
    orv_stor_attr_mask_t m2 = v2 != 0 ? *(const orv_stor_attr_mask_t *)r2 : 0;
    if (m1 != 0) {
        if (v2 > 1)
            return decided(c.version(__LINE__, v2));
        if (m2 == 0)
            return decided(c.differ(1, __LINE__, IN_SET1, g->name));
        // Masks are ordered as plain numbers, so the highest differing bit decides: 0x5
        // (attributes 0 and 2) sorts before 0x6 (attributes 1 and 2), although only the first has
        // attribute 0.
        if (m1 > m2)
            return decided(c.differ(1, __LINE__, "%sorv_sm_attr_set_cmp() mismatch %s.%s (>) line %d from %s:%d\n",
                                    g->name));
        if (m1 < m2)
            return decided(c.differ(-1, __LINE__, "%sorv_sm_attr_set_cmp() mismatch %s.%s (<) line %d from %s:%d\n",
                                    g->name));
        return go_on;
    }
    if (m2 != 0)
        return decided(c.differ(-1, __LINE__, IN_SET2, g->name));
    return go_on;
}

// Walks the group's list in order and stops at the first attribute that differs or cannot be
// compared. List groups do not come here.
step attr_checks(const cmp_run &c, const orv_sm_attr_group_desc_t *g, const group_cmp &gc, orv_uint8_t v1,
                 orv_uint8_t v2, const void *r1, const void *r2)
{
    for (size_t i = 0; i < gc.n_attrs; i++) {
        const attr_ref &a = gc.attrs[i];
        if (v1 == 0) {
            if (v2 >= 2)
                return decided(c.differ(-1, __LINE__,
                                        "%sorv_sm_attr_set_cmp() grp mismatch %s.%s.%s (<) line %d from %s:%d\n",
                                        g->name, a.name));
            continue;
        }
        if (v2 == 0)
            return decided(c.differ(1, __LINE__,
                                    "%sorv_sm_attr_set_cmp() grp mismatch %s.%s.%s (>) line %d from %s:%d\n", g->name,
                                    a.name));
        // Attributes not valid in set1 are skipped, because their fields carry no meaning. Where
        // group_check ran, the masks are equal, so this one bit answers for set2 as well.
        if ((*(const orv_stor_attr_mask_t *)r1 & (1u << a.num)) == 0)
            continue;
        // The same offset serves both records, since both sets have the same type and so use the
        // same group layout.
        const orv_stor_attr_field_info_t &info = g->info[a.num];
        int r = 0;
        orv_status_t st = orv_stor_attr_cmp((const char *)r1 + info.offset, (const char *)r2 + info.offset,
                                            info.attr_type, &r);
        // The status has to be looked at before r, which means nothing after a failure.
        if (st != ORV_OK)
            return decided(c.failed(__LINE__, g->name, a.name, st));
        if (r != 0)
            return decided(c.differ(r, __LINE__,
                                    "%sorv_sm_attr_set_cmp() attr mismatch %s.%s.%s line %d from %s:%d\n", g->name,
                                    a.name));
    }
    return go_on;
}

// Compares lists by presence, then by number of entries, then entry by entry.
step list_check(const cmp_run &c, const orv_sm_attr_group_desc_t *g, const group_cmp &gc, orv_uint8_t v1,
                orv_uint8_t v2, const orv_dynamic_array_t *d1, const orv_dynamic_array_t *d2)
{
    if (v1 > 1)
        return decided(c.version(__LINE__, v1));
    // An absent list, a missing array and an array without entries all count as 0, so they compare
    // as equal to one another.
    orv_uint32_t n1 = v1 != 0 && d1 != nullptr ? d1->n_used : 0;
    orv_uint32_t n2 = v2 != 0 && d2 != nullptr ? d2->n_used : 0;
    if (n1 == 0)
        return n2 != 0 ? decided(c.differ(-1, __LINE__, IN_SET2, g->name)) : go_on;
    if (v2 > 1)
        return decided(c.version(__LINE__, v2));
    if (n2 == 0)
        return decided(c.differ(1, __LINE__, IN_SET1, g->name));
    // The count outranks the contents: three entries sort after two even if the first entry of the
    // longer list is the lower one.
    if (n1 > n2)
        return decided(c.differ(1, __LINE__, "%sorv_sm_attr_set_cmp() n_used mismatch %s.%s (>) line %d from %s:%d\n",
                                g->name));
    if (n1 < n2)
        return decided(c.differ(-1, __LINE__,
                                "%sorv_sm_attr_set_cmp() n_used mismatch %s.%s (<) line %d from %s:%d\n", g->name));
    // Both lists have n1 entries here, so i is in range for both. Entries are matched by position:
    // the same two entries held in opposite order make the lists differ.
    for (orv_uint32_t i = 0; i < n1; i++) {
        int r = 0;
        orv_status_t st =
            orv_stor_attr_cmp(orv_sm_attr_list_entry(d1, i), orv_sm_attr_list_entry(d2, i), gc.entry_type, &r);
        if (st != ORV_OK)
            return decided(c.entry_failed(__LINE__, g->name, i, st));
        if (r != 0) {
            *c.result = r;
            return decided(c.entry_differs(__LINE__, g->name, i));
        }
    }
    return go_on;
}

} // namespace

orv_status_t orv_stor_attr_cmp(const void *value1, const void *value2, orv_stor_attr_type_t type, int *result)
{
    *result = 0;
    // The type decides how both pointers are read, so each must point to a value of that very
    // type. *result is already 0, and a type without a case leaves it so.
    switch (type) {
    case ORV_STOR_ATTR_TYPE_UINT16:
    case ORV_STOR_ATTR_TYPE_USER_UINT16:
        *result = order(*(const orv_uint16_t *)value1, *(const orv_uint16_t *)value2);
        return ORV_OK;
    case ORV_STOR_ATTR_TYPE_UINT32:
    case ORV_STOR_ATTR_TYPE_USER_UINT32:
        *result = order(*(const orv_uint32_t *)value1, *(const orv_uint32_t *)value2);
        return ORV_OK;
    case ORV_STOR_ATTR_TYPE_UINT64:
    case ORV_STOR_ATTR_TYPE_USER_UINT64:
        *result = order(*(const orv_uint64_t *)value1, *(const orv_uint64_t *)value2);
        return ORV_OK;
    case ORV_STOR_ATTR_TYPE_USER_UINT8:
        *result = order(*(const orv_uint8_t *)value1, *(const orv_uint8_t *)value2);
        return ORV_OK;
    case ORV_STOR_ATTR_TYPE_TIMESPEC:
        *result = ts_order(*(const orv_timespec_t *)value1, *(const orv_timespec_t *)value2);
        return ORV_OK;
    // All four types are read through the one object id structure and share its order.
    case ORV_STOR_ATTR_TYPE_STOR_OBJ_ID:
    case ORV_STOR_ATTR_TYPE_OBSD_OBJ_ID:
    case ORV_STOR_ATTR_TYPE_OBSD_OBJ_UNIQ:
    case ORV_STOR_ATTR_TYPE_OBSD_GRP_ID:
        *result = obj_id_order(*(const orv_stor_obj_id_t *)value1, *(const orv_stor_obj_id_t *)value2);
        return ORV_OK;
    // The two headers are encoded and their wire bytes compared, so the order follows the encoding
    // and not the fields in memory. If either one cannot be encoded, that status is returned and
    // *result stays 0.
    case ORV_STOR_ATTR_TYPE_AGG_LAYOUT_HDR: {
        orv_agg_layout_hdr_t_otw_t w1, w2;
        orv_status_t st = orv_agg_layout_hdr_t_marshall((const orv_agg_layout_hdr_t *)value1, w1);
        if (st == ORV_OK)
            st = orv_agg_layout_hdr_t_marshall((const orv_agg_layout_hdr_t *)value2, w2);
        // Catches a failure of either encoding: the second is tried only after the first
        // succeeded, and its status replaces the first.
        if (st != ORV_OK)
            return st;
        *result = bytes_order(w1, w2, sizeof(w1));
        return ORV_OK;
    }
    // Each field is looked at only while all before it were equal, so the attribute index
    // dominates and the component flags merely break ties. The other list entry types follow the
    // same pattern.
    case ORV_STOR_ATTR_TYPE_AGG_COMP_OBJ: {
        const auto *a = (const orv_sm_map_comp_attr_t *)value1, *b = (const orv_sm_map_comp_attr_t *)value2;
        int r = order(a->attr_index, b->attr_index);
        if (r == 0)
            r = order(a->comp_obj.dev_id, b->comp_obj.dev_id);
        if (r == 0)
            r = order(a->comp_obj.avail_state, b->comp_obj.avail_state);
        if (r == 0)
            r = order(a->comp_obj.comp_flags, b->comp_obj.comp_flags);
        *result = r;
        return ORV_OK;
    }
    case ORV_STOR_ATTR_TYPE_FS_ACE: {
        const auto *a = (const orv_fs_ace_attr_t *)value1, *b = (const orv_fs_ace_attr_t *)value2;
        int r = order(a->attr_index, b->attr_index);
        // Returning here keeps the identity comparison, which can fail, from running when the
        // index has already decided.
        if (r != 0) {
            *result = r;
            return ORV_OK;
        }
        // This overwrites r, which is 0 here, with the identities' own result. Permissions and
        // info count only if that is 0 too.
        orv_status_t st = orv_identity_cmp(&a->ace.identity, &b->ace.identity, &r);
        if (st != ORV_OK)
            return st;
        if (r == 0)
            r = order(a->ace.permissions, b->ace.permissions);
        if (r == 0)
            r = order(a->ace.info, b->ace.info);
        *result = r;
        return ORV_OK;
    }
    // The result is whatever the identity comparison stores, so callers should test its sign and
    // not for exactly -1 or 1.
    case ORV_STOR_ATTR_TYPE_IDENTITY:
        return orv_identity_cmp((const orv_identity_t *)value1, (const orv_identity_t *)value2, result);
    // Free space counts only between buckets with the same index and the same total space.
    case ORV_STOR_ATTR_TYPE_STOR_BUCKET_INFO: {
        const auto *a = (const orv_stor_bucket_info_attr_t *)value1, *b = (const orv_stor_bucket_info_attr_t *)value2;
        int r = order(a->attr_index, b->attr_index);
        if (r == 0)
            r = order(a->bucket_info.total_space, b->bucket_info.total_space);
        if (r == 0)
            r = order(a->bucket_info.free_space, b->bucket_info.free_space);
        *result = r;
        return ORV_OK;
    }
    // Of two entries with the same index and parent object, the creation time decides, and then
    // the time of the directory entry.
    case ORV_STOR_ATTR_TYPE_FS_PARENT_INFO: {
        const auto *a = (const orv_fs_parent_info_attr_t *)value1, *b = (const orv_fs_parent_info_attr_t *)value2;
        int r = order(a->attr_index, b->attr_index);
        if (r == 0)
            r = obj_id_order(a->parent_info.obj_id, b->parent_info.obj_id);
        if (r == 0)
            r = ts_order(a->parent_info.create_time, b->parent_info.create_time);
        if (r == 0)
            r = ts_order(a->parent_info.dir_ent_cr_time, b->parent_info.dir_ent_cr_time);
        *result = r;
        return ORV_OK;
    }
    case ORV_STOR_ATTR_TYPE_SM_OBJ_MAP_HINT: {
        const auto *a = (const orv_sm_obj_map_hint_t *)value1, *b = (const orv_sm_obj_map_hint_t *)value2;
        int r = order(a->comp[0], b->comp[0]);
        *result = r != 0 ? r : order(a->comp[1], b->comp[1]);
        return ORV_OK;
    }
    // The size is an 8-bit value, at most 255, so it cannot run past the 256 bytes of data and
    // needs no clamp.
    case ORV_STOR_ATTR_TYPE_UINT8_ARR_WITH_LENGTH: {
        const auto *a = (const orv_stor_attr_uint8_256a_with_length_t *)value1;
        const auto *b = (const orv_stor_attr_uint8_256a_with_length_t *)value2;
        *result = with_length_order(a->data, a->size, b->data, b->size, 1);
        return ORV_OK;
    }
    case ORV_STOR_ATTR_TYPE_UINT16_ARR_WITH_LENGTH: {
        /* Elements low byte first: the host's order. */
        const auto *a = (const orv_stor_attr_uint16_128a_with_length_t *)value1;
        const auto *b = (const orv_stor_attr_uint16_128a_with_length_t *)value2;
        // The 8-bit size can name more than the 128 elements there are, so the bytes compared are
        // limited to 256. The sizes themselves are then compared unclamped: 130 against 128 with
        // equal data gives 1.
        orv_uint8_t n1 = a->size > 128 ? 128 : a->size, n2 = b->size > 128 ? 128 : b->size;
        int r = bytes_order(a->data, b->data, (size_t)(n1 < n2 ? n1 : n2) * 2);
        *result = r != 0 ? r : order(a->size, b->size);
        return ORV_OK;
    }
    // Arrays without a length are compared over their full 256 bytes, whatever the element width,
    // so unused trailing elements count too.
    case ORV_STOR_ATTR_TYPE_UINT8_ARR:
    case ORV_STOR_ATTR_TYPE_UINT16_ARR:
        *result = bytes_order(value1, value2, 256);
        return ORV_OK;
    default:
        return ORV_E_SM_ATTR_UNKNOWN_ATTR_TYPE;
    }
}

orv_status_t _orv_sm_attr_set_cmp(orv_uint32_t priority, int flags, const char *prefix, const char *file, int line,
                                  const orv_sm_attr_set_t *set1, const orv_sm_attr_set_t *set2, int *result)
{
    // The initialisers follow the member order of cmp_run, so moving a member there means changing
    // this line.
    cmp_run c = {priority, flags, prefix, file, line, nullptr, result};
    orv_uint8_t t1 = set1->type, t2 = set2->type;
    // Sets of different types are ordered by type number alone and none of their groups is read.
    if (t1 != t2) {
        *result = t1 < t2 ? -1 : 1;
        if (prefix != nullptr)
            _orv_log(__FILE__, __LINE__, (orv_log_prio_t)priority, flags,
                     t1 < t2 ? "%sorv_sm_attr_set_cmp() type mismatch (<) line %d from %s:%d\n"
                             : "%sorv_sm_attr_set_cmp() type mismatch (>) line %d from %s:%d\n",
                     prefix, __LINE__, file, line);
        return ORV_OK;
    }
    // Two empty sets are equal. Leaving here also keeps type 0 away from the index t1 - 1 below.
    if (t1 == 0) {
        *result = 0;
        return ORV_OK;
    }
    const orv_sm_attr_kind_desc_t *k = orv_sm_attr_kind_desc(t1);
    if (k == nullptr) {
        if (prefix != nullptr)
            _orv_log(__FILE__, __LINE__, (orv_log_prio_t)priority, flags,
                     "%sorv_sm_attr_set_cmp() unknown type ~u line %d from %s:%d\n", prefix, (unsigned)t1, __LINE__,
                     file, line);
        return ORV_E_SM_ATTR_UNKNOWN_TYPE;
    }
    // Has to be set before the loop, because each message logged from there on prints it.
    c.kind = k->name;
    const group_cmp *gcs = kind_groups[t1 - 1];
    // The first group to decide ends the walk. An unsupported version in a later group therefore
    // goes unreported when an earlier group already differs.
    for (orv_uint32_t i = 0; i < k->n_groups; i++) {
        const orv_sm_attr_group_desc_t *g = &k->groups[i];
        const group_cmp &gc = gcs[i];
        orv_uint8_t v1 = orv_sm_attr_grp_vers(set1, g), v2 = orv_sm_attr_grp_vers(set2, g);
        const void *r1 = orv_sm_attr_grp_slot(set1, g), *r2 = orv_sm_attr_grp_slot(set2, g);
        step s;
        if (g->is_list) {
            s = list_check(c, g, gc, v1, v2, (const orv_dynamic_array_t *)r1, (const orv_dynamic_array_t *)r2);
        } else {
            // A group without the group check goes straight to its attributes, and differing masks
            // alone are not reported for it.
            s = gc.group_check ? group_check(c, g, v1, v2, r1, r2) : go_on;
            if (!s.decided)
                s = attr_checks(c, g, gc, v1, v2, r1, r2);
        }
        if (s.decided)
            return s.st;
    }
    *result = 0;
    return ORV_OK;
}
