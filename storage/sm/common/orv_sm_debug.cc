/*
 * Dumps of the storage-manager types (see orv_sm_debug.h). Every line of a
 * set dump goes through one output, the log or a file, so the walk is the
 * same for both.
 */
#include "storage/sm/common/orv_sm_debug.h"

#include <stdarg.h>
#include <string.h>

#include "common/orv_assert.h"
#include "common/orv_error.h"
#include "common/orv_log.h"
#include "storage/common/orv_storage_common.h"
#include "storage/sm/common/orv_sm_attr_groups.h"

namespace {

/* Where a dump's lines go. */
struct output {
    // Decides which other fields matter: prio and flags for the log, file and bytes for a file.
    bool to_log;
    orv_uint32_t prio;
    int flags;
    orv_fileio_handle_t *file;
    // The caller's running total, or null when nobody wants a count.
    orv_uint32_t *bytes;
};

// VALUE_TEXT bounds the text of one value. FILE_LINE_BUF must hold that text together with the
// prefix, the number and the padded name; log lines do not pass through it.
constexpr size_t VALUE_TEXT = 200, FILE_LINE_BUF = 512;

/* One line to the chosen destination; a file line that does not format or
 * write is returned, and not counted. */
orv_status_t print_output(const output &out, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    if (out.to_log) {
        _orv_vlog(__FILE__, __LINE__, (orv_log_prio_t)out.prio, out.flags, fmt, ap);
        va_end(ap);
        return ORV_OK;
    }
    ORV_ASSERT(out.file != nullptr);
    char line[FILE_LINE_BUF];
    orv_status_t st = _orv_vsprintf(__FILE__, __LINE__, line, sizeof(line), fmt, ap);
    // Ending the argument list before the status is checked covers both outcomes with one call.
    va_end(ap);
    if (st != ORV_OK)
        return st;
    orv_fileio_offset_t written = 0;
    st = orv_fileio_write(out.file, line, (orv_fileio_offset_t)strlen(line), &written);
    if (st != ORV_OK)
        return st;
    // The count is signed, and a negative one would become a huge number in the unsigned total
    // below.
    ORV_ASSERT(written >= 0);
    if (out.bytes != nullptr)
        *out.bytes += (orv_uint32_t)written;
    return ORV_OK;
}

// Both markers are three characters wide, so the columns stay aligned.
const char *marker(bool modified)
{
    return modified ? "(m)" : "   ";
}

/* One attribute of a fixed group. */
void print_field(const output &out, const char *prefix, const void *rec, const orv_stor_attr_field_info_t *info,
                 orv_uint32_t num, bool modified)
{
    char text[VALUE_TEXT];
    orv_status_t st = orv_stor_attr_unparse_attr(rec, info, sizeof(text), text);
    // A failed conversion still prints a line with the attribute's name and the status, and text
    // is not read. The result of printing is dropped, so one bad line does not end the walk.
    if (st != ORV_OK)
        (void)print_output(out, "%s(~3u)%-50s%s: (unprintable value; conversion to string failed with ~E)\n", prefix,
                           num, info->attr_name, marker(modified), st);
    else
        (void)print_output(out, "%s(~3u)%-50s%s: %s\n", prefix, num, info->attr_name, marker(modified), text);
}

/* One entry of a list group. */
void print_vla_field(const output &out, const char *prefix, const void *entry, const orv_stor_attr_field_info_t *info,
                     orv_uint32_t index, bool modified, bool deleted)
{
    // This comes before the conversion because a deleted entry is reported without reading its
    // value.
    if (deleted) {
        (void)print_output(out, "%s[~3u]%-50s%s: (deleted)\n", prefix, index, info->attr_name, marker(modified));
        return;
    }
    char text[VALUE_TEXT];
    // The value lies vla_offset bytes into the entry, so that address is passed, whereas
    // print_field passes the start of the record.
    orv_status_t st = orv_stor_attr_unparse_attr((const char *)entry + info->vla_offset, info, sizeof(text), text);
    if (st != ORV_OK)
        (void)print_output(out, "%s[~3u]%-50s%s: (unprintable value; conversion to string failed with ~E)\n", prefix,
                           index, info->attr_name, marker(modified), st);
    else
        (void)print_output(out, "%s[~3u]%-50s%s: %s\n", prefix, index, info->attr_name, marker(modified), text);
}

/* A present group's record or array is missing: a programming error. */
void assert_present(const void *slot, const orv_sm_attr_kind_desc_t *k, const orv_sm_attr_group_desc_t *g)
{
    if (slot != nullptr)
        return;
    char what[80];
    // A list reports a fixed expression, while a fixed group's text is built from the kind and
    // group names so that the report tells which record is missing.
    if (g->is_list)
        orv_assert_failed("da != ((void *)0)", nullptr, ORV_FILE_LINE);
    else if (_orv_sprintf(ORV_FILE_LINE, what, sizeof(what), "attrset->u.%s.%s.v1 != ((void *)0)", k->name,
                          g->name) == ORV_OK)
        orv_assert_failed(what, nullptr, ORV_FILE_LINE);
}

} // namespace

/* The walk behind the three set dumps. */
static void orv_sm_attr_set_t_print(const output &out, const char *prefix, const orv_sm_attr_set_t *attrset,
                                    bool modified_only)
{
    // A null set, type 0 and an unknown type are sorted out first; each gives a single line in
    // place of attributes.
    if (attrset == nullptr) {
        (void)print_output(out, "%s(NULL attr_set)", prefix);
        return;
    }
    if (attrset->type == 0) {
        (void)print_output(out, "%s(attr set type == NONE)\n", prefix);
        return;
    }
    // The descriptor drives the rest of the walk: which groups exist, which of them are lists, and
    // what their attributes are called.
    const orv_sm_attr_kind_desc_t *k = orv_sm_attr_kind_desc(attrset->type);
    if (k == nullptr) {
        (void)print_output(out, "%s(unsupported attr set type ~u)\n", prefix, (unsigned)attrset->type);
        return;
    }
    for (orv_uint32_t gi = 0; gi < k->n_groups; gi++) {
        const orv_sm_attr_group_desc_t *g = &k->groups[gi];
        // Groups at a version other than 1 are passed over without a line, before their slot is
        // fetched.
        if (orv_sm_attr_grp_vers(attrset, g) != 1)
            continue;
        const void *slot = orv_sm_attr_grp_slot(attrset, g);
        assert_present(slot, k, g);
        // The walk does not count on the failed assertion stopping the program, so a null slot is
        // skipped here.
        if (slot == nullptr)
            continue;
        if (g->is_list) {
            const auto *da = (const orv_dynamic_array_t *)slot;
            for (orv_uint32_t i = 0; i < da->n_used; i++) {
                void *e = orv_sm_attr_list_entry(da, i);
                const orv_uint16_t fl = *orv_sm_attr_entry_flags(e);
                // Bit 0 marks an entry modified and bit 1 deleted. Flags of 3 print "(deleted)"
                // with the (m) marker; flags of 2 print it with a blank marker, and the
                // modified-only dump shows both.
                const bool modified = (fl & 1) != 0, deleted = (fl & 2) != 0;
                if (modified_only && !modified && !deleted)
                    continue;
                // The number printed is the entry's own stored index, not its position i in the
                // array. One info record describes the whole list, so its entries share a name.
                print_vla_field(out, prefix, e, orv_sm_attr_list_info(g), *orv_sm_attr_entry_index(e), modified, deleted);
            }
            continue;
        }
        // The casts drop const only because of the accessors' parameter type; both masks are just
        // read.
        const orv_stor_attr_mask_t valid = *orv_sm_attr_rec_valid((void *)slot),
                                   mod = *orv_sm_attr_rec_mod((void *)slot);
        for (orv_uint32_t i = 0; i < g->n_attrs; i++) {
            // Bit i belongs to info[i], so a group cannot have more than 32 attributes without
            // making this shift undefined.
            const orv_stor_attr_mask_t bit = 1u << i;
            const bool modified = (mod & bit) != 0, is_valid = (valid & bit) != 0;
            if (modified_only && !modified)
                continue;
            // With valid 0x5 and mod 0x3, attribute 0 prints its value with (m), attribute 1
            // prints as deleted, and attribute 2 prints unmarked. The modified-only dump leaves
            // out attribute 2. An attribute in neither mask gets no line.
            if (is_valid)
                print_field(out, prefix, slot, &g->info[i], i, modified);
            else if (modified)
                (void)print_output(out, "%s(~3u)%-50s%s: (deleted)\n", prefix, i, g->info[i].attr_name, marker(true));
        }
    }
}

orv_status_t orv_sm_attr_set_t_file(orv_fileio_handle_t *fileio, orv_uint32_t *bytes, const char *prefix,
                                    const orv_sm_attr_set_t *attrset)
{
    // print_output only adds to the counter, so it must start from 0 here.
    if (bytes != nullptr)
        *bytes = 0;
    output out = {false, 0, 0, fileio, bytes};
    orv_sm_attr_set_t_print(out, prefix, attrset, false);
    // Failures of single lines stay inside the walk and do not change this result.
    return ORV_OK;
}

orv_status_t orv_sm_attr_set_t_log(orv_uint32_t priority, int flags, const char *prefix,
                                   const orv_sm_attr_set_t *attrset)
{
    output out = {true, priority, flags, nullptr, nullptr};
    orv_sm_attr_set_t_print(out, prefix, attrset, false);
    return ORV_OK;
}

orv_status_t orv_sm_attr_set_t_log_modified_attrs(orv_uint32_t priority, int flags, const char *prefix,
                                                  const orv_sm_attr_set_t *attrset)
{
    // No file and no counter are needed, since the log branch returns before either is used.
    output out = {true, priority, flags, nullptr, nullptr};
    orv_sm_attr_set_t_print(out, prefix, attrset, true);
    return ORV_OK;
}

void orv_sm_attr_spec_t_log(orv_uint32_t priority, int flags, const char *prefix, const orv_sm_attr_spec_t *spec)
{
    const auto prio = (orv_log_prio_t)priority;
    if (spec == nullptr) {
        orv_log(prio, flags, "%s(NULL attr_spec)\n", prefix);
        return;
    }
    if (spec->type == 0) {
        orv_log(prio, flags, "%s(attr set type == NONE)\n", prefix);
        return;
    }
    // The same descriptors as in the set dump, so a requested attribute appears under the same
    // name in both.
    const orv_sm_attr_kind_desc_t *k = orv_sm_attr_kind_desc(spec->type);
    if (k == nullptr) {
        orv_log(prio, flags, "%s(unsupported attr spec type ~u)\n", prefix, (unsigned)spec->type);
        return;
    }
    /* The fixed groups' masks; of a device, the common one alone. */
    const orv_uint32_t n_groups = spec->type == ORV_STOR_OBJ_TYPE_DCO ? 1 : k->n_groups;
    for (orv_uint32_t gi = 0; gi < n_groups; gi++) {
        const orv_sm_attr_group_desc_t *g = &k->groups[gi];
        if (g->is_list)
            continue;
        const orv_stor_attr_mask_t mask = orv_sm_attr_spec_mask(spec, g);
        for (orv_uint32_t i = 0; i < g->n_attrs; i++) {
            // A request holds mask bits and no values, so a set bit yields a name alone.
            if ((mask & (1u << i)) != 0)
                orv_log(prio, flags, "%s%-50s\n", prefix, g->info[i].attr_name);
        }
    }
}

void orv_sm_map_cap_t_log(orv_uint32_t priority, int flags, const char *prefix, const orv_sm_map_cap_t *map_cap)
{
    const auto prio = (orv_log_prio_t)priority;
    // map_cap must not be null: it is used here without the test the other dumps make.
    orv_agg_full_map_t_log(prio, flags, prefix, &map_cap->map);
    // The casts give each argument the width its format code reads, and ~T takes the address of
    // the time rather than its value.
    orv_log(prio, flags, "%shandle=0x~lx offset=0x~lx length=0x~lx exp_time=~T perms=0x~08x flags=0x~x\n", prefix,
            (orv_uint64_t)map_cap->handle, (orv_uint64_t)map_cap->offset, (orv_uint64_t)map_cap->length,
            &map_cap->expiration_time, (orv_uint32_t)map_cap->action_mask, (orv_uint32_t)map_cap->flags);
    // An empty array simply adds no component lines.
    for (orv_rpc_arrdim_t i = 0; i < map_cap->secs.size; i++) {
        orv_log(prio, flags, "%scomponent %d cap:\n", prefix, (int)i);
        orv_sm_sec_t_log(priority, flags, prefix, &map_cap->secs.data[i]);
    }
}

void orv_sm_sec_t_log(orv_uint32_t priority, int flags, const char *, const orv_sm_sec_t *sec)
{
    if (sec == nullptr) {
        orv_printf("(null sec)\n");
        return;
    }
    orv_log((orv_log_prio_t)priority, flags, "sm_sec_t_log not implemented, sec type=~d\n", (int)sec->type);
}
