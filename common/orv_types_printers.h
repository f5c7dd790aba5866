/*
 * The formatter's printers and the scanner's parsers of the common value
 * types: ~I (object id), ~G (object-group address), ~M (manager id), ~i
 * (identity), ~z (zombie id), and the printers of network addresses and
 * subnets (~N, ~A, ~n). Neither the formatter nor the scanner links against
 * the types; the option machinery (which scans and prints option values
 * before anything starts) and the common library's start, before its
 * first step, install these in their tables. Installing twice is harmless.
 */
#pragma once

void orv_types_register_printers(void);
