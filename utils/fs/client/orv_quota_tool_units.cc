/* The quota tool's output units: utils/fs/client/orv_quota_tool.h. */
#include <string.h>

#include "utils/fs/client/orv_quota_tool.h"

namespace {

// Turns a unit name typed by the user into its table entry, whose number is the factor to base
// units. Two public lookups share one search but pass different tables, so a capacity name is
// never found as a file unit.
constexpr orv_uint64_t K = 1000, Ki = 1024;

// The largest factor, Ki to the sixth, is 2^60 and still fits in 64 bits; a further step would
// not.
const orv_quota_unit_t capacity_units[] = {
    {"B", 1, "<bytes>"},
    {"KB", K, "<KB>"},
    {"KiB", Ki, "<KiB>"},
    {"MB", K * K, "<MB>"},
    {"MiB", Ki * Ki, "<MiB>"},
    {"GB", K * K * K, "<GB>"},
    {"GiB", Ki * Ki * Ki, "<GiB>"},
    {"TB", K * K * K * K, "<TB>"},
    {"TiB", Ki * Ki * Ki * Ki, "<TiB>"},
    {"PB", K * K * K * K * K, "<PB>"},
    {"PiB", Ki * Ki * Ki * Ki * Ki, "<PiB>"},
    {"EB", K * K * K * K * K * K, "<EB>"},
    {"EiB", Ki * Ki * Ki * Ki * Ki * Ki, "<EiB>"},
};

const orv_quota_unit_t file_units[] = {
    {"files", 1, "<files>"},
    {"Kfiles", K, "<Kfiles>"},
    {"Mfiles", K * K, "<Mfiles>"},
    {"Gfiles", K * K * K, "<Gfiles>"},
    {"Tfiles", K * K * K * K, "<Tfiles>"},
    {"Pfiles", K * K * K * K * K, "<Pfiles>"},
    {"Efiles", K * K * K * K * K * K, "<Efiles>"},
};

template <size_t N>
const orv_quota_unit_t *find(const orv_quota_unit_t (&units)[N], const char *name)
{
    if (name == nullptr)
        return nullptr;
    // The match is exact and case-sensitive: "KB" gives 1000, "KiB" 1024, "kb" null.
    for (const orv_quota_unit_t &u : units)
        if (strcmp(u.name, name) == 0)
            return &u;
    return nullptr;
}

} // namespace

const orv_quota_unit_t *orv_quota_capacity_unit(const char *name) { return find(capacity_units, name); }

const orv_quota_unit_t *orv_quota_file_unit(const char *name) { return find(file_units, name); }
