/*
 * The portable kernel tables: the parity inner loops on bytes (any length,
 * any address) and on 64-bit words (128-aligned ranges).
 */
#include "common/orv_parity_loops.h"

extern const orv_pk_kernels_t orv_pk_kernels_byte = orv_pk_table<orv_pk_byte>("byte");
extern const orv_pk_kernels_t orv_pk_kernels_word = orv_pk_table<orv_pk_word>("word");
