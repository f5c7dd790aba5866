/*
 * Object flags and the aggregation layout header as the extended-attribute
 * text users read and set: flag names separated by "," ("none" for no
 * flags), or items signed "+" or "-" to add or remove; the layout header
 * in its text form without the enclosing quotes.
 */
#pragma once

#include "common/orv_aggregation_map_types.h"
#include "common/orv_types.h"

/* 22 when the buffer cannot take the text (terminated). */
orv_status_t orv_fs_client_llapi_attrib_obj_flags_to_string(orv_uint64_t flags, char *buf, orv_uint32_t size,
                                                            orv_uint32_t *len);
/* text of len bytes, not terminated. 0, or 7 for an empty text, a mix of
 * signed and unsigned items, an unknown name or a name given twice. */
orv_status_t orv_fs_client_llapi_attrib_apply_string_to_obj_flags(const char *text, orv_int32_t len,
                                                                  orv_uint64_t *set, orv_uint64_t *add,
                                                                  orv_uint64_t *remove);
/* A header of type 0 prints as no header. 22, or 5. */
orv_status_t orv_fs_client_llapi_attrib_agg_layout_hdr_to_string(const orv_agg_layout_hdr_t *hdr, char *buf,
                                                                 orv_uint32_t size, orv_uint32_t *len);
/* The parser's status, or 5. */
orv_status_t orv_fs_client_llapi_attrib_string_to_agg_layout_hdr(const char *text, orv_uint32_t len,
                                                                 orv_agg_layout_hdr_t *hdr);
