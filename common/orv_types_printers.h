/*
 * The formatter's printers of the common value types: ~I (object id), ~G
 * (object-group address), ~M (manager id), ~i (identity) and ~z (zombie
 * id). The formatter does not link against the types; the common library's
 * start installs these in its printer table (programs and tests that do
 * not start it call this themselves). Installing twice is harmless.
 */
#pragma once

void orv_types_register_printers(void);
