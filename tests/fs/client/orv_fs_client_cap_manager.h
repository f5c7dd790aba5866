/*
 * A scripted file manager for the capability suites, at the call engines'
 * seam: start writes grant the range asked with a map of two components,
 * read-capability requests grant a whole-object map, end writes answer
 * element by element. Answers come from per-operation scripts (then the
 * defaults), always asynchronously from a thread of their own; every call
 * is recorded.
 */
#pragma once

#include <deque>
#include <mutex>
#include <vector>

#include "fs/client/orv_fs_client_callback.h"
#include "fs/client/orv_fs_client_cap_deprecate.h"

namespace capmgr {

enum Op { START_WRITE, END_WRITE, GET_R_CAP, OTHER };

struct Answer {
    orv_status_t call = 0; /* the call's own status */
    orv_status_t res = 0;  /* the result's status */
    orv_fm_cb_type_t cb_type = ORV_FM_CB_TYPE_EX;
    orv_fm_cb_id_t cb_id = 0; /* read capabilities: 0 = no callback */
    unsigned delay_ms = 0;
};

struct Call {
    Op op;
    orv_uint64_t offset, length;
    orv_uint32_t flags;
    orv_uint32_t n_elems;
    orv_fm_obj_end_write_element_args_t elems[ORV_FS_CLIENT_CAP_BATCH_MAX];
};

extern std::mutex mu;
extern std::vector<Call> calls;
extern unsigned default_delay_ms;

/* Installs the manager (and clears scripts and records); uninstall puts
 * the old call procedure back. */
void install();
void uninstall();
void script(Op op, std::vector<Answer> answers);
std::vector<Call> calls_of(Op op);
size_t count(Op op);
/* Waits (up to 10 s) until n calls of op were made. */
bool wait_calls(Op op, size_t n);

} // namespace capmgr
