/*
 * A callback listener started the way the client module starts it, and an
 * operator's tool calling its debug set through the client side generated
 * from the same protocol table (sim/realm's loopback caller). CALL(op, ...)
 * is a synchronous call of orv_debug_<op>_rpc_v1 with the given
 * credentials and arguments; creds_for(uid) proves a local user over the
 * loopback security protocol.
 */
#pragma once

#include <gtest/gtest.h>
#include <string.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "fs/fm/client/orv_fm_client_cb.h"
#include "rm/client/orv_rm_client_bindcache.h"
#include "rpc/sec/orv_sec_init.h"
#include "sim/realm/orv_sim_fm_cb_caller.h"
#include "tests/support/orv_test_log.h"
#include "tests/support/orv_test_sock.h"

/* Everything the log's sinks received, standard output and system log. */
inline std::string orv_test_debug_logged(const orv_test_log_capture &log)
{
    std::string all;
    for (auto &e : log.entries())
        all += e.text;
    return all;
}

/* Polls cond for up to 10 s (a bound for hung tests, not a timing rule). */
template <typename F>
bool orv_test_debug_wait(F cond)
{
    for (int i = 0; i < 10000; i++) {
        if (cond())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return cond();
}

/* A port on 127.0.0.1 that nothing listens on now (0 when none was found);
 * the listener's default socket takes it, the one socket these tests open. */
orv_uint16_t orv_test_debug_free_port(void);

/* The debug set served on a loopback server binding of its own, on a
 * system-picked port, without the listener's admission check (the RPC
 * layer and the set's handlers must be running). */
struct orv_test_debug_server {
    orv_status_t start();
    void stop();
    orv_rpc_sys_t *sys = nullptr;
    orv_rpc_binding_t *svr = nullptr;
    orv_uint16_t port = 0;
    /* Another set registered after the debug set (null: none). */
    orv_status_t (*also)(orv_rpc_sys_t *, orv_rpc_binding_t *) = nullptr;
};

/* The bind cache with no realm, nodes reached by address only (started
 * before a client layer, stopped after it). */
struct orv_test_addr_bindcache {
    orv_status_t start();
    void stop();
    orv_rm_bindcache_config_t cfg = {};
    bool platform = false;
};

class DebugSvc : public ::testing::Test {
protected:
    void TearDown() override
    {
        for (auto *c : creds_)
            orv_sec_release_creds(c);
        creds_.clear();
        caller_.stop();
        if (sl_ != nullptr)
            orv_shutdown_list_run(sl_, 0);
        sl_ = nullptr;
    }
    /* The listener on a free port, and the tool bound to it. */
    void start();
    orv_sec_creds_t *creds_for(orv_uint32_t uid);
    orv_rpc_binding_t *b() const { return caller_.binding(); }

    orv_shutdown_list_t *sl_ = nullptr;
    orv_uint16_t port_ = 0;
    orv_sim_fm_cb_caller caller_;
    std::vector<orv_sec_creds_t *> creds_;
};

#define CALL(op, creds, ...)                                                                                   \
    orv_debug_##op##_rpc_v1_stub_core(b(), nullptr, 0, 0, 0, nullptr, (creds), 0, nullptr, nullptr, nullptr, \
                                      nullptr, __VA_ARGS__, nullptr)
#define CALL0(op, creds)                                                                                       \
    orv_debug_##op##_rpc_v1_stub_core(b(), nullptr, 0, 0, 0, nullptr, (creds), 0, nullptr, nullptr, nullptr, \
                                      nullptr, nullptr)

/* A text with its NUL, as tools send it (it points at the caller's bytes). */
inline orv_debug_rpc_string_a orv_test_text(const char *s)
{
    return {(orv_uint32_t)strlen(s) + 1, (orv_uint8_t *)s};
}
inline orv_debug_rpc_string_a orv_test_text(const std::string &s) { return orv_test_text(s.c_str()); }
orv_debug_rpc_string_a orv_test_text(std::string &&) = delete;
