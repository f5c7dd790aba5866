/*
 * The map-hint tool's two text forms: a comma-separated list of one to
 * six storage-device ids (hexadecimal, top byte 6), and a map hint
 * "hint1:hint2" (two hexadecimal words, each 0 or of top byte 6 or 9).
 * Failures print their message with the program name first (a device
 * id of another kind fails without one) and return the status.
 */
#pragma once

#include "common/orv_sm_base_types_wire.h"

/* Empty fields are skipped; 36 for a seventh id, an id that is not a
 * storage device's, or no id at all; the scanner's status for a field
 * that is not a number. */
orv_status_t orv_sm_map_hint_parse_devs(const char *progname, const char *text, orv_sm_map_hint_decoded_t *out);
/* 36 for a hint that is not valid; the scanner's status for a text of
 * another form. */
orv_status_t orv_sm_map_hint_parse_hint(const char *progname, const char *text, orv_sm_obj_map_hint_t *out);
