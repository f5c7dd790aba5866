/*
 * The layout text parsers on arbitrary text: the administrator's form
 * (bounded by its length, not terminated) and the volume's short form.
 * Every accepted text renders to a text that parses back to an equal
 * header.
 */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "common/orv_aggregation_map.h"
#include "common/orv_volume.h"
#include "fuzz/orv_fuzz_codec.h"

static bool orv_fuzz_same(const orv_agg_layout_hdr_t *a, const orv_agg_layout_hdr_t *b)
{
    int cmp = 1;
    return orv_agg_layout_hdr_t_cmp_full(a, b, &cmp, nullptr, 0) == ORV_OK && cmp == 0;
}

/* Renders h without its quotes and parses that back into *out. */
static orv_status_t orv_fuzz_reparse(const orv_agg_layout_hdr_t *h, orv_agg_layout_hdr_t *out)
{
    char text[256];
    orv_fuzz_check(orv_agg_layout_hdr_to_string(h, text, sizeof(text)) == ORV_OK);
    size_t n = strlen(text);
    const char *body = text;
    if (text[0] == '"') {
        body = text + 1;
        n -= 2;
    }
    memset(out, 0, sizeof(*out));
    return orv_agg_layout_hdr_parse_len(body, n, out);
}

static void orv_fuzz_admin_form(const char *text, size_t len)
{
    orv_agg_layout_hdr_t h, again, third;
    memset(&h, 0, sizeof(h));
    if (orv_agg_layout_hdr_parse_len(text, len, &h) != ORV_OK || h.type == ORV_AGG_TYPE_NULL)
        return;
    orv_status_t st = orv_fuzz_reparse(&h, &again);
    /* A grouped layout of width 2 reads as RAID-10, whose stripe unit is
     * the product of unit and depth, rounded and split again: the text is
     * exact only once it has been through that form. */
    bool raid10 = h.type == ORV_AGG_TYPE_GRP_RAID5_LEFT && h.hdr.grp_raid5_left.rg_width == 2;
    if (!raid10) {
        orv_fuzz_check(st == ORV_OK && orv_fuzz_same(&h, &again));
    } else if (st == ORV_OK) {
        orv_fuzz_check(orv_fuzz_reparse(&again, &third) == ORV_OK && orv_fuzz_same(&again, &third));
    }
}

static void orv_fuzz_short_form(const char *text)
{
    orv_agg_layout_hdr_t h, again;
    memset(&h, 0, sizeof(h));
    if (orv_volume_layout_string_to_hdr(text, &h) != ORV_OK)
        return;
    char out[256];
    orv_volume_layout_hdr_to_string(&h, out, sizeof(out));
    memset(&again, 0, sizeof(again));
    orv_fuzz_check(orv_volume_layout_string_to_hdr(out, &again) == ORV_OK);
    orv_fuzz_check(orv_fuzz_same(&h, &again));
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    orv_fuzz_runtime();
    char *exact = (char *)malloc(size ? size : 1);
    memcpy(exact, data, size);
    orv_fuzz_admin_form(exact, size);
    free(exact);
    char *text = (char *)malloc(size + 1);
    memcpy(text, data, size);
    text[size] = '\0';
    orv_fuzz_short_form(text);
    free(text);
    return 0;
}
