/*
 * The table of status texts. Codes 0..ORV_ERROR_DENSE_MAX map through a
 * dense index built at compile time, so a lookup is one array access; an
 * index of 0 means "no text of its own" and defers to the range lookup.
 */
#include "common/orv_error.h"

namespace {

struct orv_error_text_ent_s {
    orv_status_t code;
    const char *text;
};

constexpr orv_error_text_ent_s orv_error_texts[] = {
#define ORV_ERROR_TEXT(code, text) {code, text},
#include "common/orv_error_ext.inc"
#undef ORV_ERROR_TEXT
};

constexpr orv_uint32_t ORV_ERROR_DENSE_SIZE = 17150;

struct orv_error_dense_s {
    orv_uint16_t index[ORV_ERROR_DENSE_SIZE]; /* 1-based into orv_error_texts */
};

constexpr orv_error_dense_s orv_error_build_dense()
{
    orv_error_dense_s d{};
    for (size_t i = 0; i < ORV_ARRAY_COUNT(orv_error_texts); i++) {
        orv_status_t c = orv_error_texts[i].code;
        if (c < ORV_ERROR_DENSE_SIZE)
            d.index[c] = static_cast<orv_uint16_t>(i + 1);
    }
    return d;
}

constexpr orv_error_dense_s orv_error_dense = orv_error_build_dense();

static_assert(ORV_ARRAY_COUNT(orv_error_texts) < 65535, "index fits 16 bits");

constexpr bool orv_error_all_dense()
{
    for (const auto &e : orv_error_texts)
        if (e.code >= ORV_ERROR_DENSE_SIZE)
            return false;
    return true;
}
static_assert(orv_error_all_dense(), "every code with a text lies in the dense table");

} // namespace

const char *_orv_error_string(orv_status_t status, const char *file, int line)
{
    if (status < ORV_ERROR_DENSE_SIZE) {
        orv_uint16_t ix = orv_error_dense.index[status];
        if (ix != 0)
            return orv_error_texts[ix - 1].text;
    }
    return _orv_error_range_string(status, file, line);
}
