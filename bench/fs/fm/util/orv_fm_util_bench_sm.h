/*
 * Storage-manager answers given at once for the file-manager utility
 * benchmarks (in a source of their own: the storage manager's generated
 * call header and the loopback file manager's cannot meet in one).
 */
#pragma once

#include "fs/fm/util/orv_fm_util_obj_write_calls.h"

/* setattr answers 0; get_caps 0 with an empty map naming the object. */
void orv_fm_util_bench_sm_answers(orv_fm_util_obj_write_calls_t *calls);
