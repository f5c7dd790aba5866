/*
 * Wire codecs of the volume types, generated from
 * common/orv_volume_marshall.wire: for orv_volume_id_arr_a (at most 160000
 * ids), orv_volpath_info_t (with its _buf pair), the export rule, rule
 * array (at most 512) and rule set, orv_volume_info_t (1404 fixed bytes,
 * then the rules and the realm network configuration) and
 * orv_volume_info_arr_a (at most 160000 records) the six functions of the
 * generated family. Received bytes are always measured against their end
 * before they are read. The path name's comparison and the volume record's
 * log lines are written by hand.
 */
#pragma once

#include "common/orv_log.h"
#include "common/orv_volume_marshall_wire.h"

/* Clears diffbuf (when given a non-zero length) and compares the two
 * tagged unicode path names: cmp -1, 0 or 1 (two all-zero names are equal);
 * the comparison's status. No difference path is written. */
orv_status_t orv_volume_name_a_cmp_full(const orv_volume_name_a *name1, const orv_volume_name_a *name2, int *cmp,
                                        char *diffbuf, size_t diffbuf_len);

/* orv_volume_info_t_log (declared with the record): one line per field,
 * labels padded to 35 columns, nested values printed by their own log
 * functions in the same column. */
