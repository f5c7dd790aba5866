/*
 * The module ranges of the status numbering, tested in table order; the
 * first range that holds a code gives its fallback text.
 */
#include "common/orv_error.h"

namespace {

struct orv_error_range_s {
    orv_status_t first;
    orv_status_t last;
    const char *text;
};

constexpr orv_error_range_s orv_error_ranges[] = {
#define ORV_ERROR_RANGE(first, last, text) {first, last, text},
#include "common/orv_error_identify.inc"
#undef ORV_ERROR_RANGE
};

} // namespace

const char *_orv_error_range_string(orv_status_t status, const char *, int)
{
    for (const auto &r : orv_error_ranges)
        if (status >= r.first && status <= r.last)
            return r.text;
    return "unknown";
}
