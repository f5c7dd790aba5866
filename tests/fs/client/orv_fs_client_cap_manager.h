/*
 * A scripted file manager for the capability suites, at the call engines'
 * seam: start writes grant the range asked with a map of two components,
 * read-capability requests grant a whole-object map, end writes answer
 * element by element. Answers come from per-operation scripts (then the
 * defaults), always asynchronously from a thread of their own; every call
 * is recorded. And the fixture of those suites: the capability layer over
 * the call engines and the manager, with one file node holding an
 * exclusive callback.
 */
#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "fs/client/orv_fs_client_callback.h"
#include "fs/client/orv_fs_client_cap_deprecate.h"
#include "tests/fs/client/orv_fs_client_orvnode_fakes.h"
#include "tests/fs/client/orv_fs_client_test_done.h"
#include "tests/fs/client/orv_fs_client_test_util.h"

namespace capmgr {

enum Op { START_WRITE, END_WRITE, GET_R_CAP, OTHER };

struct Answer {
    orv_status_t call = 0; /* the call's own status */
    orv_status_t res = 0;  /* the result's status */
    orv_fm_cb_type_t cb_type = ORV_FM_CB_TYPE_EX;
    orv_fm_cb_id_t cb_id = 0; /* read capabilities: 0 = no callback */
    unsigned delay_ms = 0;
    std::vector<orv_status_t> elems = {}; /* a batch end write's element statuses (else 0) */
    orv_uint32_t perms = 0;     /* read capabilities: the requester's permission bits */
    orv_uint64_t reply_seq = 0; /* read capabilities: the reply's serial (0: 1000 + the call's number,
                                 * with a callback only) */
    bool held = false; /* the reply waits (up to 10 s) for release_held(gate) */
    unsigned gate = 0; /* which of kGates */
};
/* Held replies let go in an order of the test's: one gate each. */
constexpr unsigned kGates = 4;

struct Call {
    Op op;
    orv_uint64_t offset, length;
    orv_uint32_t flags;
    orv_fm_cb_id_t cb_id; /* start writes */
    orv_uint32_t n_elems;
    orv_fm_obj_end_write_element_args_t elems[ORV_FS_CLIENT_CAP_BATCH_MAX];
};

extern std::mutex mu;
extern std::vector<Call> calls;
extern unsigned default_delay_ms;
/* The rights of granted read capabilities (install sets 0x1). */
extern orv_uint32_t rcap_actions;

/* Installs the manager (and clears scripts and records); uninstall puts
 * the old call procedure back. */
void install();
void uninstall();
/* As install leaves it: no scripts, records, writes or length. */
void reset();
void script(Op op, std::vector<Answer> answers);
/* An answer of a call left out until release_held(gate). */
Answer held(unsigned gate = 0);
/* Lets the held replies of gate go, and those held on it later (until
 * reset). */
void release_held(unsigned gate = 0);
/* A restart: the writes open now are forgotten, and an end write naming
 * one is answered 14030 (unless scripted). */
void forget_open_writes();
/* The file's length as the manager holds it: the largest an end write it
 * took (answered 0) reported. */
orv_uint64_t length();
std::vector<Call> calls_of(Op op);
size_t count(Op op);
/* Waits (up to 10 s) until n calls of op were made. */
bool wait_calls(Op op, size_t n);

} // namespace capmgr

/* The file's count of end writes out, as an end write's set-up moves it
 * (the capability layer started). */
void count_end_writes(orv_fs_client_cache_orvnode_t *node, int delta);

class CapLayerTest : public FsClientTest {
protected:
    static constexpr orv_uint64_t kMgr = 0x0400000000000009ull;
    static constexpr orv_uint32_t kWriteActions = 0x38000000;
    FakeMount mount;
    orv_fs_client_cache_orvnode_t *node = nullptr;

    void SetUp() override;
    void TearDown() override;
    static orv_fs_client_cap_request_t write_request(orv_uint64_t offset, orv_uint64_t length);
    /* A granted write capability of [offset, offset + length), held. */
    orv_fs_client_cap_t *granted_write(orv_uint64_t offset, orv_uint64_t length);
    /* Read under the lists lock. */
    orv_fs_client_cap_t *first_deprecated() { return first_of(&node->deprecated_cap_list); }
    orv_fs_client_cap_t *first_of(orv_list_dl_t *list)
    {
        orv_mutex_lock(&orv_fs_client_cap_lists_lock);
        auto *c = static_cast<orv_fs_client_cap_t *>(list->next);
        orv_mutex_unlock(&orv_fs_client_cap_lists_lock);
        return c;
    }
    static orv_uint32_t outstanding()
    {
        orv_mutex_lock(&orv_fs_client_cap_lists_lock);
        orv_uint32_t n = orv_fs_client_cap_outstanding_count;
        orv_mutex_unlock(&orv_fs_client_cap_lists_lock);
        return n;
    }
    /* Waits (up to 5 s) until no capability is left. */
    static void wait_all_freed()
    {
        for (int i = 0; i < 5000 && outstanding() != 0; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
};
