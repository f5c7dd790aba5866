/*
 * The lock module against the loopback lock manager: the bind cache over
 * loopback realm managers holding the lock manager (so the callback
 * layer's peer check sees its host), the file-manager client's callback
 * listener with the callback layer's registration (whose lock-notify
 * handler is the lock module's), the lock-manager client and the module.
 * A second realm "B" is served by its own realm manager and holds the
 * same lock manager.
 */
#pragma once

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

#include "fs/client/orv_fs_client_callback.h"
#include "fs/client/orv_fs_client_llapi_lock.h"
#include "fs/client/orv_fs_client_llapi_lock_internal.h"
#include "fs/client/orv_fs_client_packed_args.h"
#include "fs/client/orv_fs_client_stats.h"
#include "fs/client/orv_fs_client_trace.h"
#include "fs/fm/client/orv_fm_client.h"
#include "fs/fm/client/orv_fm_client_cb.h"
#include "rpc/api/orv_rpc_api.h"
#include "sim/realm/lm/orv_sim_lm.h"
#include "tests/fs/client/orv_fs_client_listener_test_util.h"
#include "tests/fs/client/orv_fs_client_orvnode_fakes.h"
#include "tests/rm/client/orv_rm_loopback_realm.h"

namespace orv_lock_test {

constexpr orv_uint64_t FM = 0x0400000000000031ull;
constexpr orv_uint64_t LM = 0x1900000000000031ull; /* FM's lock manager */
constexpr orv_uint64_t RM3 = 0x0100000000000003ull;
constexpr orv_uint64_t END = ~0ull;
constexpr orv_uint32_t SH = 0x10, EX = 0x20;
constexpr orv_uint32_t NOWAIT = 0x10, WAIT = 0x20, UNLOCK = 0x40;

/* Spoofs the peer of callback requests while set. */
using orv_fs_client_listener_test::spoof_peer;

/* Waits up to 30 s for cond. */
inline bool eventually(const std::function<bool()> &cond)
{
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!cond()) {
        if (std::chrono::steady_clock::now() > bound)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

class LockLoopback : public orv_rm_loopback::fixture {
protected:
    orv_sim_lm_t lm;
    orv_sim_rm_realm realm_b;
    orv_sim_rm_server rm3;
    FakeMount mount;
    orv_fs_client_llapi_realm_t other_realm{}; /* realm "B", same mount */
    orv_shutdown_list_t *sl = nullptr;
    bool up = false;

    void shape() override;
    void configure() override;
    void SetUp() override;
    void TearDown() override;

    orv_fs_client_cache_orvnode_t *file(orv_uint64_t obj, bool in_b = false);
    orv_fs_client_cache_orvnode_t *dir(orv_uint64_t obj);
    /* A frame for node with a lock request. */
    orv_fs_client_packed_args_t *frame(orv_fs_client_cache_orvnode_t *node, orv_uint64_t owner, orv_uint32_t mode,
                                       orv_uint32_t flags, orv_uint64_t start, orv_uint64_t length);
    orv_status_t lock(orv_fs_client_cache_orvnode_t *node, orv_uint64_t owner, orv_uint32_t mode, orv_uint32_t flags,
                      orv_uint64_t start, orv_uint64_t length);
    /* "[owner:mode start-end]..." of the node's list. */
    static std::string list(orv_fs_client_cache_orvnode_t *node);
    /* Lease renewal now, then waits until the lock manager has no pending
     * recovery left to do (no record requesting). */
    void renew_and_settle();
};

} // namespace orv_lock_test
