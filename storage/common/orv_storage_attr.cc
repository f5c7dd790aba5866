/*
 * The storage attribute catalogue: filling the fifteen group tables, the
 * case-insensitive name index, and the text conversions of one value.
 */
#include "storage/common/orv_storage_attr.h"

#include <string.h>

#include "common/orv_aggregation_map.h"
#include "common/orv_assert.h"
#include "common/orv_ctype.h"
#include "common/orv_dynamic_array.h"
#include "common/orv_error.h"
#include "common/orv_hash.h"
#include "common/orv_hexdump.h"
#include "common/orv_log.h"
#include "common/orv_log_scan.h"
#include "common/orv_mem.h"
#include "common/orv_shutdown.h"
#include "fs/common/orv_fs_acl.h"

// At start, expands the attribute lists from the header into fixed tables and threads a name index
// through the entries; later, finds an entry by name and uses it to turn one value into text or
// back. Control runs from orv_stor_attr_init, which walks the groups array and fills one slot per
// definition, to orv_stor_attr_get_info_by_name, whose result callers pass to the parse and
// unparse functions. Those two need only the entry and the caller's memory, not the index. The
// tables, the index pointer and the parent-information pointer are the shared state, and the
// shutdown list undoes the two that are allocated.
orv_stor_attr_field_info_t orv_stor_dco_common_v1_attr_info[31];
orv_stor_attr_field_info_t orv_stor_dco_bucket_v1_attr_info[18];
orv_stor_attr_field_info_t orv_stor_dco_conf_v1_attr_info[5];
orv_stor_attr_field_info_t orv_stor_gco_common_v1_attr_info[19];
orv_stor_attr_field_info_t orv_stor_gco_shadow_v1_attr_info[3];
orv_stor_attr_field_info_t orv_stor_gco_fs_gco_v1_attr_info[8];
orv_stor_attr_field_info_t orv_stor_obj_common_v1_attr_info[17];
orv_stor_attr_field_info_t orv_stor_obj_agg_v1_attr_info[3];
orv_stor_attr_field_info_t orv_stor_obj_shadow_v1_attr_info[12];
orv_stor_attr_field_info_t orv_stor_obj_sm_map_v1_attr_info[2002];
orv_stor_attr_field_info_t orv_stor_obj_fs_obj_v1_attr_info[10];
orv_stor_attr_field_info_t orv_stor_obj_fs_dev_v1_attr_info[2];
orv_stor_attr_field_info_t orv_stor_obj_fs_dir_v1_attr_info[5];
orv_stor_attr_field_info_t orv_stor_obj_fs_ace_v1_attr_info[129];
// A pointer rather than an array, so sizeof gives no slot count here; the allocation, the free and
// the groups row all take it from ORV_STOR_OBJ_FS_PARENT_INFO_V1_SLOTS.
orv_stor_attr_field_info_t *orv_stor_obj_fs_parent_info_v1_attr_info = nullptr;

// Null means no index exists, and lookups test this before anything else. The index owns no
// entries: it links the ones that sit in the tables above.
static orv_hash_table_t *orv_stor_attr_name_hash = nullptr;

namespace {

// The definitions yield 115 names, so a chain holds about three entries on average.
constexpr orv_uint32_t NAME_CHAINS = 37;

/* Sizes in memory and on the wire of each value type. */
struct type_size {
    // The two differ where the packed form is not the struct: a parent-information value takes 40
    // bytes in memory and 52 on the wire, and an OBSD_OBJ_ID takes 24 and 12.
    size_t size, otw_size;
};
// Indexed directly by orv_stor_attr_type_t, so the rows must follow the enum's numbering: type 8,
// TIMESPEC, reads the ninth row, {8, 8}. Types with {0, 0} have no size recorded.
constexpr type_size type_sizes[] = {
    {0, 0},     {2, 2},   {4, 4},   {8, 8},   {1, 1},   {2, 2},     {4, 4},     {8, 8},     {8, 8},
    {256, 256}, {0, 0},   {24, 12}, {24, 8},  {24, 4},  {24, 20},   {16, 12},   {56, 48},   {48, 40},
    {24, 20},   {40, 52}, {16, 16}, {257, 256}, {258, 256}, {256, 256}, {0, 0},
};
// This catches a type added at the end of the enum without a row, but not two rows in the wrong
// order.
static_assert(sizeof(type_sizes) / sizeof(type_sizes[0]) == ORV_STOR_ATTR_TYPE_UINT16_ARR + 1, "one size per type");

// One attribute as the header lists it, before the start expands it into a full table entry. The
// bit is also the slot number in the group's table; the sizes are not kept here because they
// follow from the type.
struct attr_def {
    orv_uint32_t bit;
    const char *short_name;
    orv_uint16_t page;
    orv_uint16_t id;
    orv_stor_attr_type_t type;
    orv_vmoffset_t offset;
};

// An attribute without a field still gets an entry and can be found by name, but its type NONE
// makes both conversions answer ORV_E_NOT_SUPPORTED, so the offset 0 is never used to reach a
// value.
#define ORV_STOR_ATTR_DEF_N_(bit, SHORT, page, id) {bit, #SHORT, page, id, ORV_STOR_ATTR_TYPE_NONE, 0},
// REC is not a parameter: it is looked up when the list expands, so it must name the group's
// record type at that point. With REC as orv_stor_attr_dco_conf_v1_t, F(1, CONF_BLOCK_SIZE,
// conf_block_size, 3, 2, UINT32) becomes bit 1, name "CONF_BLOCK_SIZE", page 3, id 2, type UINT32
// and the offset of conf_block_size in that record.
#define ORV_STOR_ATTR_DEF_F_(bit, SHORT, field, page, id, TYPE) \
    {bit, #SHORT, page, id, ORV_STOR_ATTR_TYPE_##TYPE, offsetof(REC, field)},

// Each array below needs its own REC. A stale one would either fail to compile or, where both
// records have a field of that name, silently take the offset from the wrong record.
#define REC orv_stor_attr_dco_common_v1_t
const attr_def dco_common_defs[] = {ORV_STOR_DCO_COMMON_V1_ATTRS(ORV_STOR_ATTR_DEF_F_, ORV_STOR_ATTR_DEF_N_)};
#undef REC
#define REC orv_stor_attr_dco_conf_v1_t
const attr_def dco_conf_defs[] = {ORV_STOR_DCO_CONF_V1_ATTRS(ORV_STOR_ATTR_DEF_F_, ORV_STOR_ATTR_DEF_N_)};
#undef REC
#define REC orv_stor_attr_gco_common_v1_t
const attr_def gco_common_defs[] = {ORV_STOR_GCO_COMMON_V1_ATTRS(ORV_STOR_ATTR_DEF_F_, ORV_STOR_ATTR_DEF_N_)};
#undef REC
#define REC orv_stor_attr_gco_shadow_v1_t
const attr_def gco_shadow_defs[] = {ORV_STOR_GCO_SHADOW_V1_ATTRS(ORV_STOR_ATTR_DEF_F_, ORV_STOR_ATTR_DEF_N_)};
#undef REC
#define REC orv_stor_attr_gco_fs_v1_t
const attr_def gco_fs_defs[] = {ORV_STOR_GCO_FS_GCO_V1_ATTRS(ORV_STOR_ATTR_DEF_F_, ORV_STOR_ATTR_DEF_N_)};
#undef REC
#define REC orv_stor_attr_obj_common_v1_t
const attr_def obj_common_defs[] = {ORV_STOR_OBJ_COMMON_V1_ATTRS(ORV_STOR_ATTR_DEF_F_, ORV_STOR_ATTR_DEF_N_)};
#undef REC
#define REC orv_stor_attr_obj_agg_v1_t
const attr_def obj_agg_defs[] = {ORV_STOR_OBJ_AGG_V1_ATTRS(ORV_STOR_ATTR_DEF_F_, ORV_STOR_ATTR_DEF_N_)};
#undef REC
#define REC orv_stor_attr_obj_shadow_v1_t
const attr_def obj_shadow_defs[] = {ORV_STOR_OBJ_SHADOW_V1_ATTRS(ORV_STOR_ATTR_DEF_F_, ORV_STOR_ATTR_DEF_N_)};
#undef REC
#define REC orv_stor_attr_obj_fs_obj_v1_t
const attr_def obj_fs_obj_defs[] = {ORV_STOR_OBJ_FS_OBJ_V1_ATTRS(ORV_STOR_ATTR_DEF_F_, ORV_STOR_ATTR_DEF_N_)};
#undef REC
#define REC orv_stor_attr_obj_fs_dev_v1_t
const attr_def obj_fs_dev_defs[] = {ORV_STOR_OBJ_FS_DEV_V1_ATTRS(ORV_STOR_ATTR_DEF_F_, ORV_STOR_ATTR_DEF_N_)};
#undef REC
#define REC orv_stor_attr_obj_fs_dir_v1_t
const attr_def obj_fs_dir_defs[] = {ORV_STOR_OBJ_FS_DIR_V1_ATTRS(ORV_STOR_ATTR_DEF_F_, ORV_STOR_ATTR_DEF_N_)};
#undef REC

// A list group has a single definition, in slot 0, that stands for all its elements; the table's
// other slots stay zero and have no name in the index. The offset is 0 because the unparse
// function is handed the element's value itself.
const attr_def dco_bucket_defs[] = {{0, "ATTRS", 6, 0, ORV_STOR_ATTR_TYPE_STOR_BUCKET_INFO, 0}};
const attr_def obj_sm_map_defs[] = {{0, "ATTRS", 263, 0, ORV_STOR_ATTR_TYPE_AGG_COMP_OBJ, 0}};
const attr_def obj_fs_ace_defs[] = {{0, "ATTRS", 517, 0, ORV_STOR_ATTR_TYPE_FS_ACE, 0}};
const attr_def obj_fs_parent_info_defs[] = {{0, "ATTRS", 518, 0, ORV_STOR_ATTR_TYPE_FS_PARENT_INFO, 0}};

// Ties one table to its definitions and to the words its names are built from. Exactly one of
// table and allocated is set, and slots bounds the bits that defs may use.
struct group_def {
    orv_stor_obj_type_t obj_type;
    const char *kind;
    const char *group;
    orv_stor_attr_group_type_t group_type;
    orv_stor_attr_field_info_t *table;
    orv_stor_attr_field_info_t **allocated; /* instead of table: taken by the start */
    size_t slots;
    const attr_def *defs;
    size_t ndefs;
    bool is_list;
};

// The slot count comes from sizeof(table), which is right only for a true array. That is why the
// parent-information row, whose table is a pointer, is written out by hand.
#define GROUP_(kind_val, kind, grp, gtype, table, defs, list)                                          \
    {kind_val, kind, grp, ORV_STOR_ATTR_GROUP_TYPE_##gtype, table, nullptr, sizeof(table) / sizeof(table[0]), \
     defs, sizeof(defs) / sizeof(defs[0]), list}
// The last row stores the address of the table pointer, not its value, because the block does not
// exist when this array is initialised and is a new one after each restart.
const group_def groups[] = {
    GROUP_(ORV_STOR_OBJ_TYPE_DCO, "DCO", "COMMON", COMMON, orv_stor_dco_common_v1_attr_info, dco_common_defs, false),
    GROUP_(ORV_STOR_OBJ_TYPE_DCO, "DCO", "BUCKET", BUCKET, orv_stor_dco_bucket_v1_attr_info, dco_bucket_defs, true),
    GROUP_(ORV_STOR_OBJ_TYPE_DCO, "DCO", "CONF", CONF, orv_stor_dco_conf_v1_attr_info, dco_conf_defs, false),
    GROUP_(ORV_STOR_OBJ_TYPE_GCO, "GCO", "COMMON", COMMON, orv_stor_gco_common_v1_attr_info, gco_common_defs, false),
    GROUP_(ORV_STOR_OBJ_TYPE_GCO, "GCO", "SHADOW", SHADOW, orv_stor_gco_shadow_v1_attr_info, gco_shadow_defs, false),
    GROUP_(ORV_STOR_OBJ_TYPE_GCO, "GCO", "FS_GCO", FS_GCO, orv_stor_gco_fs_gco_v1_attr_info, gco_fs_defs, false),
    GROUP_(ORV_STOR_OBJ_TYPE_OBJ, "OBJ", "COMMON", COMMON, orv_stor_obj_common_v1_attr_info, obj_common_defs, false),
    GROUP_(ORV_STOR_OBJ_TYPE_OBJ, "OBJ", "AGG", AGG, orv_stor_obj_agg_v1_attr_info, obj_agg_defs, false),
    GROUP_(ORV_STOR_OBJ_TYPE_OBJ, "OBJ", "SHADOW", SHADOW, orv_stor_obj_shadow_v1_attr_info, obj_shadow_defs, false),
    GROUP_(ORV_STOR_OBJ_TYPE_OBJ, "OBJ", "SM_MAP", SM_MAP, orv_stor_obj_sm_map_v1_attr_info, obj_sm_map_defs, true),
    GROUP_(ORV_STOR_OBJ_TYPE_OBJ, "OBJ", "FS_OBJ", FS_OBJ, orv_stor_obj_fs_obj_v1_attr_info, obj_fs_obj_defs, false),
    GROUP_(ORV_STOR_OBJ_TYPE_OBJ, "OBJ", "FS_DEV", FS_DEV, orv_stor_obj_fs_dev_v1_attr_info, obj_fs_dev_defs, false),
    GROUP_(ORV_STOR_OBJ_TYPE_OBJ, "OBJ", "FS_DIR", FS_DIR, orv_stor_obj_fs_dir_v1_attr_info, obj_fs_dir_defs, false),
    GROUP_(ORV_STOR_OBJ_TYPE_OBJ, "OBJ", "FS_ACE", FS_ACE, orv_stor_obj_fs_ace_v1_attr_info, obj_fs_ace_defs, true),
    {ORV_STOR_OBJ_TYPE_OBJ, "OBJ", "FS_PARENT_INFO", ORV_STOR_ATTR_GROUP_TYPE_FS_PARENT_INFO, nullptr,
     &orv_stor_obj_fs_parent_info_v1_attr_info, ORV_STOR_OBJ_FS_PARENT_INFO_V1_SLOTS, obj_fs_parent_info_defs,
     sizeof(obj_fs_parent_info_defs) / sizeof(obj_fs_parent_info_defs[0]), true},
};
#undef GROUP_

// Clearing the pointer makes a second call harmless and makes lookups report ORV_E_NOT_INITTED
// again. It must run while the parent-information table still exists, as one entry of the index
// lies in it.
void destroy_name_hash(void *)
{
    if (orv_stor_attr_name_hash != nullptr) {
        orv_hash_destroy(orv_stor_attr_name_hash);
        orv_stor_attr_name_hash = nullptr;
    }
}

// The size and the pool given back have to match those of the allocation in orv_stor_attr_init;
// change them together.
void free_parent_info_table(void *)
{
    if (orv_stor_obj_fs_parent_info_v1_attr_info != nullptr) {
        orv_sys_free(orv_stor_obj_fs_parent_info_v1_attr_info,
                     ORV_STOR_OBJ_FS_PARENT_INFO_V1_SLOTS * sizeof(orv_stor_attr_field_info_t),
                     ORV_MEM_POOL_ID__ORV_MAIN);
        orv_stor_obj_fs_parent_info_v1_attr_info = nullptr;
    }
}

// The characters are compared before the end is tested, so a shorter name differs at its
// terminator and neither string is read past its end. The casts keep bytes above 127 from reaching
// orv_toupper as negative numbers.
bool names_equal_ignoring_case(const char *a, const char *b)
{
    for (;; a++, b++) {
        if (orv_toupper((unsigned char)*a) != orv_toupper((unsigned char)*b))
            return false;
        if (*a == '\0')
            return true;
    }
}

} // namespace

// Hashes the name exactly as stored. Stored names are all capitals, so whoever computes a hash for
// a lookup has to raise the name first.
orv_uint32_t orv_stor_attr_name_hash_hash_proc(void *item)
{
    return orv_hash_val_string(((orv_stor_attr_field_info_t *)item)->attr_name, 0);
}

// Both arguments are whole entries, so a lookup passes a probe entry instead of a bare string.
// Only attr_name is compared, and any result other than ORV_OK means the entry is not the one
// sought.
orv_status_t orv_stor_attr_name_hash_match_proc(void *matchinfo, void *item)
{
    auto *a = (const orv_stor_attr_field_info_t *)matchinfo;
    auto *b = (const orv_stor_attr_field_info_t *)item;
    return names_equal_ignoring_case(a->attr_name, b->attr_name) ? ORV_OK : 28;
}

// Entries belong to the tables, so there is nothing to release when the index lets go of one.
void orv_stor_attr_name_hash_clean_proc(void *, void *) {}

// Works in a fixed order: the parent-information table, then the index, then the fill, since the
// fill writes into the first and inserts into the second. Each resource goes onto sl as soon as it
// exists; a later failure returns at once and leaves what is registered for sl to undo.
orv_status_t orv_stor_attr_init(orv_shutdown_list_t *sl)
{
    /* Taken zeroed each start, never cleared by a write: its pages stay
     * the system's zero page but for the one slot filled. Given back
     * after the name index, whose chains run through its entries (the
     * list runs last in, first out). */
    orv_stor_obj_fs_parent_info_v1_attr_info = (orv_stor_attr_field_info_t *)orv_sys_malloc_zero(
        ORV_STOR_OBJ_FS_PARENT_INFO_V1_SLOTS * sizeof(orv_stor_attr_field_info_t), ORV_MEM_POOL_ID__ORV_MAIN);
    if (orv_stor_obj_fs_parent_info_v1_attr_info == nullptr)
        return ORV_E_NOMEM;
    orv_status_t rc = orv_shutdown_proc(sl, nullptr, free_parent_info_table, nullptr);
    // The list did not take the block, so it is freed here; once registration succeeds, this
    // function must not free it.
    if (rc != ORV_OK) {
        free_parent_info_table(nullptr);
        return rc;
    }
    orv_hash_table_t *table = nullptr;
    // The link is the entry's own next field, given by its offset, so an entry can be in only one
    // such index at a time and must stay at its address while the index lives.
    rc = orv_hash_create(NAME_CHAINS, orv_stor_attr_name_hash_match_proc, orv_stor_attr_name_hash_hash_proc,
                         orv_stor_attr_name_hash_clean_proc, nullptr, sizeof(void *),
                         offsetof(orv_stor_attr_field_info_t, next), 0, &table, "&orv_stor_attr_name_hash");
    // The creation's own error is replaced by ORV_E_NOMEM, the code the header promises. The
    // global pointer is still null here, because the result went into a local first.
    if (rc != ORV_OK)
        return ORV_E_NOMEM;
    orv_stor_attr_name_hash = table;
    rc = orv_shutdown_proc(sl, nullptr, destroy_name_hash, nullptr);
    if (rc != ORV_OK) {
        destroy_name_hash(nullptr);
        return rc;
    }
    /* The static tables are zero until the first start fills them, so
     * only a restart clears them. */
    static bool built_once = false;
    // The old value is saved and the flag set before the fill, so a start that fails half way also
    // counts as a fill and the next one clears what it left.
    const bool clear = built_once;
    built_once = true;
    for (const group_def &g : groups) {
        // The allocated table is read through its pointer at each start. It arrives zeroed, so the
        // memset below skips it; clearing it would touch all of its 65,536 slots for the sake of
        // one.
        orv_stor_attr_field_info_t *entries = g.allocated != nullptr ? *g.allocated : g.table;
        if (clear && g.allocated == nullptr)
            memset(entries, 0, g.slots * sizeof(*entries));
        for (size_t i = 0; i < g.ndefs; i++) {
            const attr_def &d = g.defs[i];
            // A bit beyond the table would write outside it. Gaps are allowed: the device group's
            // bits 16 to 18 have no definition, so those slots stay zero and are not indexed.
            ORV_ASSERT(d.bit < g.slots);
            orv_stor_attr_field_info_t *e = &entries[d.bit];
            e->size = type_sizes[d.type].size;
            e->otw_size = type_sizes[d.type].otw_size;
            e->attr_type = d.type;
            e->offset = d.offset;
            // For lists this is where the value sits inside an element, 8 bytes in, while offset
            // stays 0; ordinary attributes are the other way round, with only offset in use.
            e->vla_offset = g.is_list ? ORV_STOR_ATTR_LIST_VALUE_OFFSET : 0;
            e->page = d.page;
            e->id = d.id;
            e->group_type = g.group_type;
            e->version = 1;
            // The longest name built today,
            // ORV_STOR_ATTR_GCO_COMMON_V1_INFO_LAST_CREATED_OBJ_TIME, has 54 characters, which
            // leaves room for five more before the 60-byte field is full. The kind, group and
            // short name must be in capitals, or lookups will hash to a different value.
            rc = orv_sprintf(e->attr_name, sizeof(e->attr_name), "ORV_STOR_ATTR_%s_%s_V%d_%s", g.kind, g.group, 1,
                             d.short_name);
            if (rc != ORV_OK) {
                orv_log(ORV_LOG_ERR, ORV_LOG_PRINT,
                        "orv_storage: can't construct attribute name for ORV_STOR_ATTR_%s_%s_V%d_%s: ~E\n", g.kind,
                        g.group, 1, d.short_name, rc);
                return rc;
            }
            e->obj_type = g.obj_type;
            e->attr_num = d.bit;
            // Inserting has to follow the naming, because the hash is computed from attr_name. The
            // nolock call relies on nobody else using the index during the start.
            orv_hash_insert_nolock(table, orv_stor_attr_name_hash_hash_proc(e), e, 0);
        }
    }
    return ORV_OK;
}

orv_status_t orv_stor_attr_get_info_by_name(const char *name, orv_stor_attr_field_info_t **info)
{
    if (orv_stor_attr_name_hash == nullptr)
        return ORV_E_NOT_INITTED;
    if (name == nullptr)
        return ORV_E_INVAL;
    // The scan stops after 60 bytes, so an overlong or unterminated name is not read further. A
    // name that passes has at most 59 characters and fits the probe with its terminator.
    size_t len = strnlen(name, ORV_STOR_ATTR_NAME_MAX);
    if (len >= ORV_STOR_ATTR_NAME_MAX)
        return ORV_E_SM_ATTR_NAME_TOO_LONG;
    // A blank entry with just the name filled in, because the match procedure expects an entry.
    // The memset also supplies the terminator after the copied characters.
    orv_stor_attr_field_info_t probe;
    memset(&probe, 0, sizeof(probe));
    // Raising the case here is what makes the search work in any case: the match ignores case, but
    // it only sees entries on the chain that the hash selects, and the stored names were hashed in
    // capitals.
    for (size_t i = 0; i < len; i++)
        probe.attr_name[i] = (char)orv_toupper((unsigned char)name[i]);
    void *found = nullptr;
    orv_status_t rc = orv_hash_query_nolock(orv_stor_attr_name_hash, &probe,
                                            orv_hash_val_string(probe.attr_name, 0), &found);
    if (rc != ORV_OK)
        return rc;
    if (info != nullptr)
        *info = (orv_stor_attr_field_info_t *)found;
    return ORV_OK;
}

/* ---- conversions ---- */

namespace {

// Each case builds a zeroed element on the stack, tags it with attr_index, parses the value into
// it and appends it only if the parse succeeded, so bad text leaves the array as it was. For a
// bucket, "1000:400" gives a total space of 1000 and a free space of 400.
orv_status_t parse_list_value(const char *text, const orv_stor_attr_field_info_t *info, orv_dynamic_array_t *array,
                              orv_uint16_t attr_index)
{
    orv_uint32_t len = (orv_uint32_t)strlen(text);
    orv_status_t rc;
    switch (info->attr_type) {
    case ORV_STOR_ATTR_TYPE_STOR_BUCKET_INFO: {
        orv_stor_bucket_info_attr_t el;
        memset(&el, 0, sizeof(el));
        el.attr_index = attr_index;
        rc = orv_sscanf(text, len, "~lu:~lu", &el.bucket_info.total_space, &el.bucket_info.free_space);
        return rc != ORV_OK ? rc : _orv_dynamic_array_append_item(array, &el, ORV_FILE_LINE);
    }
    case ORV_STOR_ATTR_TYPE_AGG_COMP_OBJ: {
        orv_sm_map_comp_attr_t el;
        memset(&el, 0, sizeof(el));
        el.attr_index = attr_index;
        rc = orv_agg_comp_obj_parse(text, &el.comp_obj);
        return rc != ORV_OK ? rc : _orv_dynamic_array_append_item(array, &el, ORV_FILE_LINE);
    }
    case ORV_STOR_ATTR_TYPE_FS_ACE: {
        orv_fs_ace_attr_t el;
        memset(&el, 0, sizeof(el));
        el.attr_index = attr_index;
        rc = orv_fs_string_to_ace(text, &el.ace);
        return rc != ORV_OK ? rc : _orv_dynamic_array_append_item(array, &el, ORV_FILE_LINE);
    }
    case ORV_STOR_ATTR_TYPE_FS_PARENT_INFO: {
        orv_fs_parent_info_attr_t el;
        memset(&el, 0, sizeof(el));
        el.attr_index = attr_index;
        rc = orv_sscanf(text, len, "~I create_time=~T dir_ent_cr_time=~T", &el.parent_info.obj_id,
                        &el.parent_info.create_time, &el.parent_info.dir_ent_cr_time);
        return rc != ORV_OK ? rc : _orv_dynamic_array_append_item(array, &el, ORV_FILE_LINE);
    }
    default:
        return ORV_E_NOT_SUPPORTED;
    }
}

// Writes a newline and then the dump, cut to fit buf. Truncation is not reported: the result is
// ORV_OK whenever the dump itself could be made.
orv_status_t hexdump_value(const orv_uint8_t *data, orv_uint32_t len, orv_uint32_t per_row, orv_uint32_t cluster,
                           size_t buflen, char *buf)
{
    orv_uint8_t *dump = nullptr;
    orv_uint32_t dump_len = 0;
    orv_status_t rc = orv_hexdump_to_string(data, len, per_row, cluster, 0, &dump, &dump_len);
    if (rc != ORV_OK)
        return rc;
    /* A buffer too small for the newline and a terminator gets nothing. */
    if (buflen >= 2) {
        buf[0] = '\n';
        // Two bytes are set aside, for the newline and the terminator. With buflen 10 and a dump
        // of 30 characters, room is 8: the newline goes to byte 0, text to bytes 1 to 8 and the
        // terminator to byte 9.
        size_t room = buflen - 2;
        // The length is bounded by dump_len, so the copy does not depend on the dump having a
        // terminator.
        size_t text = strnlen((const char *)dump, dump_len);
        size_t n = text < room ? text : room;
        memcpy(buf + 1, dump, n);
        buf[1 + n] = '\0';
    } else if (buflen == 1) {
        buf[0] = '\0';
    }
    // The dump was allocated by the call above and is owned here; it goes back with the length
    // that call reported.
    orv_free(dump, dump_len, ORV_MEM_POOL_ID__ORV_MAIN);
    return ORV_OK;
}

} // namespace

// The type in info decides how text is read and what group must be: a record for ordinary
// attributes, an orv_dynamic_array_t for the four list types. Nothing checks that the caller
// passed the matching kind, and attr_index matters only for lists.
orv_status_t orv_stor_attr_parse_attr(const char *text, const orv_stor_attr_field_info_t *info, void *group,
                                      orv_uint16_t attr_index)
{
    if (text == nullptr || info == nullptr || group == nullptr)
        return ORV_E_INVAL;
    void *field = (char *)group + info->offset;
    orv_uint32_t len = (orv_uint32_t)strlen(text);
    orv_status_t rc;
    switch (info->attr_type) {
    case ORV_STOR_ATTR_TYPE_UINT16:
    case ORV_STOR_ATTR_TYPE_USER_UINT16:
        rc = orv_sscanf(text, len, "~hu", (orv_uint16_t *)field);
        break;
    case ORV_STOR_ATTR_TYPE_UINT32:
    case ORV_STOR_ATTR_TYPE_USER_UINT32:
        rc = orv_sscanf(text, len, "~u", (orv_uint32_t *)field);
        break;
    case ORV_STOR_ATTR_TYPE_UINT64:
    case ORV_STOR_ATTR_TYPE_USER_UINT64:
        rc = orv_sscanf(text, len, "~lu", (orv_uint64_t *)field);
        break;
    case ORV_STOR_ATTR_TYPE_USER_UINT8: {
        /* Scanned as a full word; only the one-byte field is written. */
        orv_uint32_t v = 0;
        rc = orv_sscanf(text, len, "~u", &v);
        if (rc == ORV_OK)
            *(orv_uint8_t *)field = (orv_uint8_t)v;
        break;
    }
    case ORV_STOR_ATTR_TYPE_TIMESPEC:
        rc = orv_sscanf(text, len, "~T", (orv_timespec_t *)field);
        break;
    case ORV_STOR_ATTR_TYPE_STOR_OBJ_ID:
    case ORV_STOR_ATTR_TYPE_OBSD_OBJ_ID:
    case ORV_STOR_ATTR_TYPE_OBSD_OBJ_UNIQ:
        rc = orv_sscanf(text, len, "~I", (orv_stor_obj_id_t *)field);
        break;
    case ORV_STOR_ATTR_TYPE_OBSD_GRP_ID:
        /* A group number alone: it goes into the group-id member of the
         * record's object id, where the printed form shows it. */
        rc = orv_sscanf(text, len, "~u", &((orv_stor_obj_id_t *)field)->grp_id);
        break;
    case ORV_STOR_ATTR_TYPE_IDENTITY:
        rc = orv_sscanf(text, len, "~i", (orv_identity_t *)field);
        break;
    case ORV_STOR_ATTR_TYPE_SM_OBJ_MAP_HINT: {
        auto *h = (orv_sm_obj_map_hint_t *)field;
        rc = orv_sscanf(text, len, "[~M:~M]", &h->comp[0], &h->comp[1]);
        break;
    }
    case ORV_STOR_ATTR_TYPE_AGG_LAYOUT_HDR:
        rc = orv_agg_layout_hdr_parse(text, (orv_agg_layout_hdr_t *)field);
        break;
    case ORV_STOR_ATTR_TYPE_UINT8_ARR: {
        // The copy is cut at the type's size, 256 bytes, and does not include the text's
        // terminator.
        size_t n = len < info->size ? len : info->size;
        memcpy(field, text, n);
        rc = ORV_OK;
        break;
    }
    case ORV_STOR_ATTR_TYPE_STOR_BUCKET_INFO:
    case ORV_STOR_ATTR_TYPE_AGG_COMP_OBJ:
    case ORV_STOR_ATTR_TYPE_FS_ACE:
    case ORV_STOR_ATTR_TYPE_FS_PARENT_INFO:
        // Returns directly, because group is an array here and setting a mask bit below would
        // overwrite the array's own first word.
        return parse_list_value(text, info, (orv_dynamic_array_t *)group, attr_index);
    // Ends here for attributes without a field, for keys, and for the arrays that carry a length,
    // although those last can be printed.
    default:
        return ORV_E_NOT_SUPPORTED;
    }
    // The record's first 32-bit word is its valid_attrs mask. The bit is set only after a
    // successful parse, and other bits are kept: CONF_BLOCK_SIZE, number 1, ors in 0x2. Ordinary
    // groups have at most 31 slots, so the remainder never folds two attributes onto one bit.
    if (rc == ORV_OK)
        *(orv_uint32_t *)group |= 1u << (info->attr_num % 32);
    return rc;
}

// Prints whatever the memory holds, without looking at the valid_attrs mask, so the caller decides
// whether the value is set. For a list attribute, group must point at the element's value, 8 bytes
// into the element, and not at the element or the array.
orv_status_t orv_stor_attr_unparse_attr(const void *group, const orv_stor_attr_field_info_t *info, size_t buflen,
                                        char *buf)
{
    if (group == nullptr || info == nullptr || buf == nullptr)
        return ORV_E_INVAL;
    const char *field = (const char *)group + info->offset;
    switch (info->attr_type) {
    case ORV_STOR_ATTR_TYPE_UINT16:
    case ORV_STOR_ATTR_TYPE_USER_UINT16:
        // Integers are printed in hexadecimal with a 0x prefix, whereas the parse function scans
        // them with the unsigned formats.
        return orv_sprintf(buf, buflen, "0x~hx", (unsigned)*(const orv_uint16_t *)field);
    case ORV_STOR_ATTR_TYPE_UINT32:
    case ORV_STOR_ATTR_TYPE_USER_UINT32:
        return orv_sprintf(buf, buflen, "0x~x", (unsigned)*(const orv_uint32_t *)field);
    case ORV_STOR_ATTR_TYPE_UINT64:
    case ORV_STOR_ATTR_TYPE_USER_UINT64:
        return orv_sprintf(buf, buflen, "0x~lx", (unsigned long)*(const orv_uint64_t *)field);
    case ORV_STOR_ATTR_TYPE_USER_UINT8:
        return orv_sprintf(buf, buflen, "0x%02x", (unsigned)*(const orv_uint8_t *)field);
    case ORV_STOR_ATTR_TYPE_TIMESPEC:
        return orv_sprintf(buf, buflen, "~T", field);
    case ORV_STOR_ATTR_TYPE_STOR_OBJ_ID:
    case ORV_STOR_ATTR_TYPE_OBSD_OBJ_ID:
    case ORV_STOR_ATTR_TYPE_OBSD_OBJ_UNIQ:
    case ORV_STOR_ATTR_TYPE_OBSD_GRP_ID:
        return orv_sprintf(buf, buflen, "~I", field);
    case ORV_STOR_ATTR_TYPE_IDENTITY:
        return orv_sprintf(buf, buflen, "~i", field);
    case ORV_STOR_ATTR_TYPE_SM_OBJ_MAP_HINT:
        // The hint is 16 bytes: two 8-byte halves, the second starting at offset 8.
        return orv_sprintf(buf, buflen, "[~M:~M]", field, field + 8);
    case ORV_STOR_ATTR_TYPE_STOR_BUCKET_INFO: {
        auto *b = (const orv_stor_bucket_info_t *)field;
        return orv_sprintf(buf, buflen, "0x~lx:0x~lx", (unsigned long)b->total_space, (unsigned long)b->free_space);
    }
    case ORV_STOR_ATTR_TYPE_FS_PARENT_INFO:
        // The offsets follow the 40-byte value: a 24-byte object id, then two 8-byte times at 24
        // and 32. They are written as numbers, so a change to that struct's layout has to be
        // carried over here by hand.
        return orv_sprintf(buf, buflen, "\"~I create_time=~T dir_ent_cr_time=~T\"", field, field + 24, field + 32);
    case ORV_STOR_ATTR_TYPE_AGG_LAYOUT_HDR:
        return orv_agg_layout_hdr_to_string((const orv_agg_layout_hdr_t *)field, buf, buflen);
    case ORV_STOR_ATTR_TYPE_AGG_COMP_OBJ:
        return orv_agg_comp_obj_to_string((const orv_agg_comp_obj_t *)field, buf, buflen);
    case ORV_STOR_ATTR_TYPE_FS_ACE: {
        // The callee takes its length as an int, so the assertion stops a buffer size that would
        // not survive the conversion.
        int n = (int)buflen;
        ORV_ASSERT(((size_t)n) == buflen);
        return orv_fs_ace_to_string((const orv_fs_ace_t *)field, buf, n);
    }
    case ORV_STOR_ATTR_TYPE_UINT8_ARR_WITH_LENGTH:
        // The first byte is the length and the data starts right after it; the 16-bit form below
        // starts its data at offset 2, as the header's layout check pins.
        return hexdump_value((const orv_uint8_t *)field + 1, *(const orv_uint8_t *)field, 16, 1, buflen, buf);
    case ORV_STOR_ATTR_TYPE_UINT16_ARR_WITH_LENGTH:
        return hexdump_value((const orv_uint8_t *)field + 2, *(const orv_uint8_t *)field, 8, 2, buflen, buf);
    // Keys end here, so their bytes are never turned into text, as do attributes without a field
    // and the plain arrays without a length.
    default:
        return ORV_E_NOT_SUPPORTED;
    }
}
