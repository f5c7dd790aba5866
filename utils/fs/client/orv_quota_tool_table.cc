/*
 * The quota tool's table: six columns (bytes used, soft and hard byte
 * limits, files owned, soft and hard file limits) as wide as their widest
 * value, then the path and the identity with its user or group name.
 * Values at or above the no-limit mark print " unlimited".
 */
#include <grp.h>
#include <pwd.h>
#include <string.h>

#include <algorithm>

#include "common/orv_log.h"
#include "utils/fs/client/orv_quota_tool.h"

namespace {

// The table is made in two passes over the same entries: the first finds the widest value of each
// column, the second prints the rows with those widths. The width calculation and the value
// printer therefore have to agree on the format of a number, or the columns shift. Fields are read
// at fixed offsets from raw bytes, and the user and group names come from the system's databases.
int digits(orv_uint64_t v)
{
    int n = 1;
    while (v >= 10) {
        v /= 10;
        n++;
    }
    return n;
}

orv_uint64_t field(const unsigned char *entry, size_t at)
{
    orv_uint64_t v;
    // Copied because the buffer need not be aligned. The highest offset used is 112, so the read
    // ends at byte 120 of 136.
    memcpy(&v, entry + at, sizeof(v));
    return v;
}

/* The six columns in print order: the field, whether it counts bytes,
 * the least width besides the label's. */
struct column {
    size_t at;
    bool bytes;
    // 6 is the length of "<soft>" and "<hard>"; 0 marks the two columns that take the unit's label
    // as their minimum.
    int least;
};
// The print code relies on these positions: 0 and 3 carry the unit labels, 1 and 4 are soft
// limits, 2 and 5 hard limits.
constexpr column columns[6] = {
    {ORV_QUOTA_ENTRY_BYTES_USED, true, 0},  {ORV_QUOTA_ENTRY_SOFT_BYTES, true, 6},
    {ORV_QUOTA_ENTRY_HARD_BYTES, true, 6},  {ORV_QUOTA_ENTRY_FILES_OWNED, false, 0},
    {ORV_QUOTA_ENTRY_SOFT_FILES, false, 6}, {ORV_QUOTA_ENTRY_HARD_FILES, false, 6},
};

void blanks(FILE *out, int n)
{
    for (int i = 0; i < n; i++)
        fputc(' ', out);
}

void value(FILE *out, orv_uint64_t v, orv_uint64_t base, int width)
{
    if (v >= ORV_QUOTA_UNLIMITED)
        fputs(" unlimited", out);
    else if (base == 1)
        fprintf(out, " %*llu", width, (unsigned long long)v);
    else
        fprintf(out, " %*.2lf", width, (double)v / (double)base);
}

void identity(FILE *out, const orv_identity_t *id)
{
    const char *name = nullptr;
    if (id->type == ORV_IDENTITY_TYPE_UID) {
        // The result lives in storage the C library reuses, so the name is printed before another
        // lookup is made. An id without an entry gives null and prints without a name.
        const struct passwd *pw = getpwuid(id->u.uid);
        name = pw != nullptr ? pw->pw_name : nullptr;
    } else if (id->type == ORV_IDENTITY_TYPE_GID) {
        const struct group *gr = getgrgid(id->u.gid);
        name = gr != nullptr ? gr->gr_name : nullptr;
    }
    // Keeps the text already buffered in out ahead of whatever orv_fprintf writes.
    fflush(out);
    if (name != nullptr)
        orv_fprintf(out, " ~i(%s)", id, name);
    else
        orv_fprintf(out, " ~i", id);
}

} // namespace

int orv_quota_value_width(orv_uint64_t v, orv_uint64_t base)
{
    if (v >= ORV_QUOTA_UNLIMITED)
        return 9;
    if (base <= 1)
        return digits(v);
    // Rounding covers a value that gains a digit when printed: 9999 with base 1000 prints as
    // "10.00", and (9999 + 500) / 1000 = 10 gives 2 digits plus 3 for the point and decimals. The
    // sum cannot overflow, as v is below the no-limit mark.
    return digits((v + base / 2) / base) + 3;
}

void orv_quota_print_table(FILE *out, const void *buf, size_t len, orv_uint32_t count, const char *path,
                           const orv_quota_unit_t *cap, const orv_quota_unit_t *files)
{
    if (cap == nullptr)
        cap = orv_quota_capacity_unit("GB");
    if (files == nullptr)
        files = orv_quota_file_unit("files");
    const unsigned char *entries = static_cast<const unsigned char *>(buf);
    // Whichever is smaller wins: a buffer of 300 bytes holds 2 whole entries, even if count says
    // 5.
    const size_t n = std::min<size_t>(count, len / ORV_QUOTA_ENTRY_BYTES);
    const int cap_label = (int)strlen(cap->label), file_label = (int)strlen(files->label);
    int width[6];
    for (int c = 0; c < 6; c++)
        width[c] = c == 0 ? cap_label : c == 3 ? file_label : columns[c].least;
    for (size_t e = 0; e < n; e++)
        for (int c = 0; c < 6; c++) {
            const orv_uint64_t base = columns[c].bytes ? cap->base : files->base;
            width[c] = std::max(width[c], orv_quota_value_width(field(entries + e * ORV_QUOTA_ENTRY_BYTES,
                                                                      columns[c].at),
                                                                base));
        }

    fputs("\n ", out);
    for (int c = 0; c < 6; c++) {
        if (c == 0 || c == 3) {
            const int label = c == 0 ? cap_label : file_label;
            blanks(out, std::max(width[c], label) + 1 - label);
            fputs(c == 0 ? cap->label : files->label, out);
        } else {
            // The label takes 6 characters and each value is preceded by a blank, so width + 1 - 6
            // blanks line up their right edges.
            blanks(out, width[c] - 5);
            fputs(c == 1 || c == 4 ? "<soft>" : "<hard>", out);
        }
        if (c == 2 || c == 5)
            fputs(" :", out);
    }
    // "<path to volume>" has 16 characters. For a path of 20, 5 blanks and the heading fill 21
    // columns, the same as the blank and path in a row.
    blanks(out, std::max(1, (int)strlen(path) - 15));
    fprintf(out, "<path to volume> %s\n", "<orv_identity(name)>");

    for (size_t e = 0; e < n; e++) {
        const unsigned char *entry = entries + e * ORV_QUOTA_ENTRY_BYTES;
        fputc(' ', out);
        for (int c = 0; c < 6; c++) {
            value(out, field(entry, columns[c].at), columns[c].bytes ? cap->base : files->base, width[c]);
            if (c == 2)
                fputs(" :", out);
        }
        fprintf(out, " : %s", path);
        orv_identity_t id;
        // Copied into a local so that the identity is properly aligned when its members are read.
        memcpy(&id, entry + ORV_QUOTA_ENTRY_IDENTITY, sizeof(id));
        identity(out, &id);
        fputc('\n', out);
    }
    fflush(out);
}
