/*
 * Storage nodes and shelves: kind predicates, identifier checks,
 * comparisons, and the conversions between node serials and manager ids.
 * Kind predicates are one bit per kind, so each rule reads as its list.
 */
#include "common/orv_brick.h"

#include <initializer_list>
#include <string.h>

#include "common/orv_assert.h"
#include "common/orv_convert.h"
#include "common/orv_error.h"
#include "common/orv_mgr_parse.h"
#include "common/orv_text_out.h"
#include "common/orv_unicode.h"

namespace {

/* A set of kinds, one bit per kind number. */
constexpr orv_uint32_t orv_kinds(std::initializer_list<unsigned> kinds)
{
    // Bit k of the result stands for kind k, so {2, 6} gives 0x44. A listed kind has to stay below
    // 32 to fit the set.
    orv_uint32_t set = 0;
    for (unsigned k : kinds)
        set |= 1u << k;
    return set;
}

// The range test has to come first, because shifting a 32-bit value by 32 or more is undefined. A
// kind of 32 or above is therefore in no set.
bool orv_kind_in(orv_uint32_t kind, orv_uint32_t set) { return kind < 32 && (set >> kind & 1) != 0; }

/* Node kinds count only their low byte. */
bool orv_brick_kind_in(orv_brick_type_t type, orv_uint32_t set) { return orv_kind_in(type & 0xff, set); }

// The director and storage sets also hold their own wildcards, 8 and 9, so a wildcard passed as
// the type passes those predicates. The owner set lists just 3 and 7, without wildcard 11.
constexpr orv_uint32_t ORV_BRICK_DIRECTORS = orv_kinds({2, 6, 7, 8, 10});
constexpr orv_uint32_t ORV_BRICK_STORAGE = orv_kinds({1, 5, 9});
constexpr orv_uint32_t ORV_BRICK_VOSD_OWNERS = orv_kinds({3, 7});
// These bits are shelf kinds, whose numbering is unrelated to the node kinds above; the classic
// (2) and quad (7) shelves are left out.
constexpr orv_uint32_t ORV_SHELF_VOSD = orv_kinds({1, 3, 4, 5, 6, 8});

} // namespace

/* ---- node kinds -------------------------------------------------------- */

orv_bool_t orv_brick_type_valid(orv_brick_type_t type) { return orv_brick_kind_in(type, orv_kinds({1, 2, 3, 5, 6, 7, 10})); }

orv_bool_t orv_brick_type_valid_or_any(orv_brick_type_t type)
{
    return orv_brick_kind_in(type, orv_kinds({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
}

orv_bool_t orv_brick_type_osd_storage(orv_brick_type_t type) { return orv_brick_kind_in(type, ORV_BRICK_STORAGE); }

orv_bool_t orv_brick_type_vosd_owner(orv_brick_type_t type) { return orv_brick_kind_in(type, ORV_BRICK_VOSD_OWNERS); }

orv_bool_t orv_brick_type_director(orv_brick_type_t type) { return orv_brick_kind_in(type, ORV_BRICK_DIRECTORS); }

orv_bool_t orv_brick_type_has_shelf_slot(orv_brick_type_t type)
{
    return orv_brick_kind_in(type, orv_kinds({1, 2, 5, 10}));
}

orv_bool_t orv_brick_type_runs_hagent_shelf_master(orv_brick_type_t type)
{
    return orv_brick_kind_in(type, orv_kinds({1, 2, 10}));
}

orv_bool_t orv_brick_type_can_have_aliases(orv_brick_type_t type)
{
    return orv_brick_kind_in(type, ORV_BRICK_DIRECTORS);
}

// The wildcard specs are resolved through the kind sets and every other spec by equality. Both
// sides are cut to their low byte, so type 0x102 matches spec 2, and type 10 matches spec 8
// because the director set holds 10.
orv_bool_t orv_brick_type_matches_spec(orv_brick_type_t type, orv_brick_type_t spec)
{
    switch (spec & 0xff) {
    case ORV_BRICK_TYPE_ANY:
        return orv_brick_type_valid_or_any(type);
    case ORV_BRICK_TYPE_ANY_DIRECTOR:
        return orv_brick_kind_in(type, ORV_BRICK_DIRECTORS);
    case ORV_BRICK_TYPE_ANY_STORAGE:
        return orv_brick_kind_in(type, ORV_BRICK_STORAGE);
    case ORV_BRICK_TYPE_ANY_VOSD_OWNER:
        return orv_brick_kind_in(type, ORV_BRICK_VOSD_OWNERS);
    default:
        // The wildcards were taken by the cases above, so this is plain equality. The lower bound
        // keeps spec 0 from matching a type of 0.
        return (spec & 0xff) >= 1 && (spec & 0xff) <= 10 && (type & 0xff) == (spec & 0xff);
    }
}

orv_bool_t orv_brick_type_matches_shelf_type(orv_brick_type_t type, orv_shelf_type_t shelf_type)
{
    // Only the node kind is masked; the shelf kind is compared whole. Node kinds without a case
    // here, such as 3, 6 and 7, fit no shelf.
    switch (type & 0xff) {
    case ORV_BRICK_TYPE_OSD:
    case ORV_BRICK_TYPE_MGR:
        return shelf_type == ORV_SHELF_TYPE_CLASSIC;
    case ORV_BRICK_TYPE_QNODE:
        return shelf_type == ORV_SHELF_TYPE_QUAD;
    case ORV_BRICK_TYPE_VOSD:
        return orv_shelf_type_could_be_vosd_shelf(shelf_type);
    default:
        return ORV_FALSE;
    }
}

/* ---- shelf kinds ---------------------------------------------------------- */

orv_bool_t orv_shelf_type_valid(orv_shelf_type_t shelf_type)
{
    // The named kind INVALID is 1 and counts as valid here, while 0 does not. Use the known
    // variant to exclude both INVALID and UNKNOWN.
    return shelf_type >= ORV_SHELF_TYPE_INVALID && shelf_type <= ORV_SHELF_TYPE_UNKNOWN;
}

orv_bool_t orv_shelf_type_valid_and_known(orv_shelf_type_t shelf_type)
{
    return shelf_type >= ORV_SHELF_TYPE_CLASSIC && shelf_type <= ORV_SHELF_TYPE_QUAD;
}

orv_bool_t orv_shelf_type_is_hwraid(orv_shelf_type_t shelf_type)
{
    return shelf_type == ORV_SHELF_TYPE_HWRAID || shelf_type == ORV_SHELF_TYPE_BOX_HWRAID;
}

orv_bool_t orv_shelf_type_could_be_vosd_shelf(orv_shelf_type_t shelf_type)
{
    return orv_kind_in(shelf_type, ORV_SHELF_VOSD);
}

orv_brick_shelf_slot_t orv_shelf_type_to_shelf_slot(orv_shelf_type_t shelf_type)
{
    return shelf_type == ORV_SHELF_TYPE_CLASSIC ? 11 : shelf_type == ORV_SHELF_TYPE_QUAD ? 4 : 1;
}

const char *orv_shelf_type_to_prefix(orv_shelf_type_t shelf_type)
{
    switch (shelf_type) {
    case ORV_SHELF_TYPE_HWRAID:
    case ORV_SHELF_TYPE_BOX_HWRAID:
        return "Controller-";
    case ORV_SHELF_TYPE_QUAD:
        return "DA-";
    case ORV_SHELF_TYPE_CLASSIC:
    case ORV_SHELF_TYPE_JBOD:
    case ORV_SHELF_TYPE_BOX_JBOD:
        return "Shelf-";
    case ORV_SHELF_TYPE_UNKNOWN:
        return "Unknown-";
    case ORV_SHELF_TYPE_INVALID:
        return "Invalid-";
    default:
        // A number outside the enumeration has no prefix, so callers must test for a null result
        // before using it as text.
        return nullptr;
    }
}

const char *orv_shelf_model_str(const orv_brick_shelf_id_t *model)
{
    // The null test must precede the read of the first byte.
    if (model == nullptr || (*model)[0] == 0)
        return "(none)";
    // The result points into the caller's model, so it lives only as long as that record and
    // follows later changes to it.
    return (const char *)*model;
}

// The two ranges overlap without nesting: 4 is hardware RAID but not accepted for brickdb, and 1
// is the reverse.
orv_bool_t orv_brick_hwraid_type_is_hwraid(orv_brick_hwraid_type_t type) { return type >= 2 && type <= 4; }

orv_bool_t orv_brick_hwraid_type_is_valid_for_brickdb(orv_brick_hwraid_type_t type) { return type >= 1 && type <= 3; }

/* ---- identifier checks -------------------------------------------------------- */

orv_bool_t orv_hw_name_a_is_valid(const orv_hw_name_a *name)
{
    static const orv_uint32_t excluded[] = {'\'', '"'};
    return orv_convert_is_valid_unicode_string(*name, sizeof(orv_hw_name_a), 30, excluded, ORV_ARRAY_COUNT(excluded));
}

orv_bool_t orv_brick_shelf_id_valid(const orv_brick_shelf_id_t *shelf_id)
{
    const char *text = (const char *)*shelf_id;
    // This check comes before the loop because the loop stops only at a zero byte.
    if (!orv_convert_valid_ascii_string(text, 1, sizeof(orv_brick_shelf_id_t)))
        return ORV_FALSE;
    // Each flag survives only while every digit agrees with it: "0f" clears both and is accepted,
    // "ffff" leaves all_f set and is refused. An upper-case F clears all_f.
    bool all_zero = true, all_f = true;
    for (const char *p = text; *p != '\0'; p++) {
        if (orv_text_hex_value(*p) < 0)
            return ORV_FALSE;
        all_zero = all_zero && *p == '0';
        all_f = all_f && *p == 'f';
    }
    return !all_zero && !all_f;
}

orv_bool_t orv_brick_serial_is_zero(const orv_brick_serial_t *serial)
{
    // All bytes of the array count, not just the text, so an empty string with leftover bytes
    // behind its terminator is not zero.
    for (orv_uint8_t b : *serial)
        if (b != 0)
            return ORV_FALSE;
    return ORV_TRUE;
}

/* ---- comparisons ------------------------------------------------------------------ */

/* -1, 0 or 1 through a generated field comparison. */
template <typename T, void (*F)(const T *, const T *, int *, char *, size_t)>
static int orv_brick_order(const T *a, const T *b)
{
    // No initial value is given, so F must store a result for equal records too. The null buffer
    // of length 0 asks for no difference path.
    int cmp;
    F(a, b, &cmp, nullptr, 0);
    return cmp;
}

int orv_brick_serial_cmp(const orv_brick_serial_t *a, const orv_brick_serial_t *b)
{
    return orv_brick_order<orv_brick_serial_t, orv_brick_serial_t_cmp_full>(a, b);
}

orv_bool_t orv_brick_serial_eq(const orv_brick_serial_t *a, const orv_brick_serial_t *b)
{
    // Equality is derived from the ordering, so it cannot disagree with the key order.
    return orv_brick_serial_cmp(a, b) == 0;
}

int orv_brick_shelf_id_cmp(const orv_brick_shelf_id_t *a, const orv_brick_shelf_id_t *b)
{
    return orv_brick_order<orv_brick_shelf_id_t, orv_brick_shelf_id_t_cmp_full>(a, b);
}

orv_bool_t orv_brick_shelf_id_eq(const orv_brick_shelf_id_t *a, const orv_brick_shelf_id_t *b)
{
    return orv_brick_shelf_id_cmp(a, b) == 0;
}

int orv_zombie_id_cmp(const orv_zombie_id_t *a, const orv_zombie_id_t *b)
{
    return orv_brick_order<orv_zombie_id_t, orv_zombie_id_t_cmp_full>(a, b);
}

orv_bool_t orv_zombie_id_eq(const orv_zombie_id_t *a, const orv_zombie_id_t *b) { return orv_zombie_id_cmp(a, b) == 0; }

orv_status_t orv_hw_name_a_cmp_full(const orv_hw_name_a *item1, const orv_hw_name_a *item2, int *cmp, char *diffbuf,
                                    size_t diffbuf_len)
{
    // Emptied first, so the caller has a terminated string even if the comparison writes no path.
    if (diffbuf != nullptr && diffbuf_len != 0)
        diffbuf[0] = '\0';
    return orv_unicode_cmp_full(*item1, *item2, sizeof(orv_hw_name_a), cmp, diffbuf, (orv_uint32_t)diffbuf_len);
}

orv_status_t orv_brickset_name_a_cmp_full(const orv_brickset_name_a *item1, const orv_brickset_name_a *item2,
                                          int *cmp, char *diffbuf, size_t diffbuf_len)
{
    return orv_hw_name_a_cmp_full(item1, item2, cmp, diffbuf, diffbuf_len);
}

/* ---- serials and manager ids -------------------------------------------------------- */

/* A 14-digit serial holds the 56 low bits of a manager id. */
static constexpr size_t ORV_BRICK_SERIAL_ID_DIGITS = 14;

orv_status_t orv_brick_mgr_id_to_serial(orv_mgr_id_t mgr_id, orv_brick_serial_t *serial_out)
{
    // Clearing the whole array gives an all-zero serial on failure and, on success, the terminator
    // behind the 14 digits.
    memset(*serial_out, 0, sizeof(*serial_out));
    switch (orv_mgr_id_type(mgr_id)) {
    case ORV_MGR_TYPE_OBSD:
    case ORV_MGR_TYPE_BLADE:
    case ORV_MGR_TYPE_MAGENT:
        break;
    default:
        return ORV_E_BRICK_SERIAL;
    }
    orv_mgr_id_t base = mgr_id & ORV_MGR_ID_BASE_MASK;
    // Digits are stored from the last position back, taking the low four bits each time; base
    // 0x1a2b becomes "00000000001a2b". Testing i before decrementing it ends the loop at index 0
    // without using a wrapped value.
    for (size_t i = ORV_BRICK_SERIAL_ID_DIGITS; i-- > 0; base >>= 4)
        (*serial_out)[i] = (orv_uint8_t)"0123456789abcdef"[base & 0xf];
    return ORV_OK;
}

orv_status_t orv_brick_serial_to_mgr_id_base(orv_brick_serial_t *serial, orv_mgr_id_t *mgr_id_out)
{
    // Set before any check, so each failure return leaves 0 in the output.
    if (mgr_id_out != nullptr)
        *mgr_id_out = 0;
    const char *text = (const char *)*serial;
    // The scan is bounded by the array, so a length equal to its size means that no terminator was
    // found.
    size_t len = strnlen(text, sizeof(orv_brick_serial_t));
    if (len == sizeof(orv_brick_serial_t) || len < ORV_BRICK_SERIAL_ID_DIGITS)
        return ORV_E_BRICK_SERIAL;
    // The caller's serial is changed before its digits are checked, so one refused below still
    // comes back with its tail zeroed.
    memset(*serial + len, 0, sizeof(orv_brick_serial_t) - len);
    orv_mgr_id_t base = 0;
    // Only the last 14 characters are read. In a 16-character serial the loop starts at index 2,
    // and the first two characters may be anything.
    for (size_t i = len - ORV_BRICK_SERIAL_ID_DIGITS; i < len; i++) {
        int v = orv_text_hex_value(text[i]);
        if (v < 0)
            return ORV_E_BRICK_SERIAL;
        base = base << 4 | (orv_mgr_id_t)v;
    }
    // Fourteen digits of four bits fill at most 56 bits, so nothing was shifted out of the 64-bit
    // value.
    ORV_ASSERT((base & ORV_MGR_ID_BASE_MASK) == base);
    // Fourteen "0" digits are refused, which keeps 0 in the output as a sign of failure.
    if (base == 0)
        return ORV_E_BRICK_SERIAL;
    if (mgr_id_out != nullptr)
        *mgr_id_out = base;
    return ORV_OK;
}

orv_status_t orv_brick_serial_to_model(orv_brick_serial_t *serial, orv_mgr_id_t *model)
{
    orv_mgr_id_t base = 0;
    // This call also zeroes the bytes behind the serial's text. From base 0x123456789abcde the
    // mask below keeps 0x6789ab00e. A good base such as 0x10 can still mask to 0, so callers
    // should judge success by the status, not by the model.
    orv_status_t st = orv_brick_serial_to_mgr_id_base(serial, &base);
    *model = st == ORV_OK ? base & 0xFFFFFF00Full : 0;
    return st;
}
