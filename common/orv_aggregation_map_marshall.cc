/*
 * The layout header's field-by-field comparison. The kind is compared
 * first; for equal kinds the member's prefix is written into the
 * difference path and the member's own comparison appends the field name
 * behind it, so the prefix names the member compared even when nothing
 * differed.
 */
#include "common/orv_aggregation_map_marshall.h"

#include <string.h>

namespace {

struct orv_agg_member_cmp_s {
    const char *prefix;
    const orv_codec_desc_t *desc;
};

/* Indexed by kind; kind 0 compares its 64-bit value directly. */
const orv_agg_member_cmp_s orv_agg_member_cmp[ORV_AGG_TYPE_MAX + 1] = {
    {"hdr.null", nullptr},
    {"hdr.simple.", &orv_agg_simple_header_t_codec_desc},
    {"hdr.raid1.", &orv_agg_raid1_header_t_codec_desc},
    {"hdr.raid0.", &orv_agg_raid0_header_t_codec_desc},
    {"hdr.raid5_left.", &orv_agg_raid5_left_header_t_codec_desc},
    {"hdr.policy_raid5_left.", &orv_agg_policy_raid5_left_header_t_codec_desc},
    {"hdr.grp_raid5_left.", &orv_agg_grp_raid5_left_header_t_codec_desc},
    {"hdr.grp_raidn_left.", &orv_agg_grp_raidn_left_header_t_codec_desc},
};

}  // namespace

orv_status_t orv_agg_layout_hdr_t_cmp_full(const orv_agg_layout_hdr_t *item1, const orv_agg_layout_hdr_t *item2,
                                           int *cmp, char *diffbuf, size_t diffbuf_len)
{
    *cmp = 0;
    if (diffbuf == nullptr)
        diffbuf_len = 0;
    if (diffbuf_len != 0)
        memset(diffbuf, 0, diffbuf_len);
    unsigned t1 = item1->type, t2 = item2->type;
    if (t1 != t2)
        orv_codec_cmp_set(cmp, t1 < t2, diffbuf, diffbuf_len, "type");
    if (t1 > ORV_AGG_TYPE_MAX || t2 > ORV_AGG_TYPE_MAX)
        return ORV_E_CODEC_BAD_DISCRIMINATOR;
    if (t1 != t2)
        return ORV_OK;
    const orv_agg_member_cmp_s *m = &orv_agg_member_cmp[t1];
    if (m->desc == nullptr) {
        if (item1->hdr.null != item2->hdr.null)
            orv_codec_cmp_set(cmp, item1->hdr.null < item2->hdr.null, diffbuf, diffbuf_len, m->prefix);
        return ORV_OK;
    }
    size_t plen = 0;
    if (diffbuf_len != 0) {
        plen = strlen(m->prefix);
        if (plen > diffbuf_len - 1)
            plen = diffbuf_len - 1;
        memcpy(diffbuf, m->prefix, plen);
    }
    return m->desc->cmp_full(&item1->hdr, &item2->hdr, cmp, diffbuf_len != 0 ? diffbuf + plen : nullptr,
                             diffbuf_len - plen);
}
