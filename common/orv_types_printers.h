/*
 * The formatter's printers and the scanner's parsers of the common value
 * types: ~I (object id), ~G (object-group address), ~M (manager id), ~i
 * (identity) and ~z (zombie id). Neither the formatter nor the scanner
 * links against the types; the common library's start installs these in
 * their tables (programs and tests that do not start it call this
 * themselves). Installing twice is harmless.
 */
#pragma once

void orv_types_register_printers(void);
