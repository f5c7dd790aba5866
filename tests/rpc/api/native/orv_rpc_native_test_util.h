/*
 * A loopback RPC server for tests: starts the RPC layer and a native
 * system, binds a server on 127.0.0.1 with a port the system picks,
 * registers a small operation set whose server functions are plain test
 * functions (echo, delay, fail) and activates it. Also a raw client socket
 * that writes frames and reads replies, for tests that must send what a
 * well-behaved client never would.
 *
 * Operation set ORV_TEST_OPSET, procedures:
 *   ORV_TEST_FN_ECHO  arguments come back as the result;
 *   ORV_TEST_FN_DELAY the first 4 bytes (little-endian) are milliseconds
 *                     to sleep before an empty reply (ORV_TEST_DELAY_GATED:
 *                     until the test opens delay_gate_open);
 *   ORV_TEST_FN_FAIL  the first 4 bytes are a status; with the 5th byte 0
 *                     the server routine answers with it, otherwise the
 *                     server entry itself fails with it (the reply then
 *                     comes from the transport, or none for 2306).
 */
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <vector>

#include "common/orv_error.h"
#include "common/orv_mem.h"
#include "common/orv_shutdown.h"
#include "net/orv_net_addr.h"
#include "net/orv_net_mem.h"
#include "rpc/api/native/orv_rpc_native.h"
#include "rpc/api/native/orv_rpc_native_pkthdr.h"
#include "rpc/api/orv_rpc_api.h"
#include "rpc/api/orv_rpc_init.h"
#include "rpc/api/orv_rpc_lock.h"
#include "rpc/rts/orv_rpc_reply_cache.h"
#include "tests/net/orv_sock_test_util.h"
#include "tests/rpc/api/native/orv_rpc_native_call_util.h"
#include "tests/support/orv_test_sock.h"
#include "tests/support/orv_test_thread.h"

namespace orv_test_rpc {

inline constexpr orv_uint16_t ORV_TEST_OPSET = 40;
enum : orv_uint16_t {
    ORV_TEST_FN_ECHO = 0,
    ORV_TEST_FN_DELAY = 1,
    ORV_TEST_FN_FAIL = 2,
    ORV_TEST_FN_COUNT = 3,
};
inline constexpr orv_uint32_t ORV_TEST_MAX_ARGS = 1u << 20;

/* Calls that reached a server function, by procedure. */
inline std::atomic<int> server_calls[ORV_TEST_FN_COUNT];
/* A delay that lasts until the test says so (at most 30 s). */
inline constexpr orv_uint32_t ORV_TEST_DELAY_GATED = 0xFFFFFFFFu;
inline std::atomic<bool> delay_gate_open{false};

struct test_args {
    void *buf;
    orv_uint32_t len;
};

inline orv_status_t take_args(orv_rpc_request_t *request, const void *args)
{
    orv_uint32_t len = orv_rpc_native_request_of(request)->real_inargs_size;
    auto *a = (test_args *)orv_malloc(sizeof(test_args), ORV_MEM_POOL_ID__ORV_MAIN);
    if (a == nullptr)
        return ORV_E_NOMEM;
    a->len = len;
    a->buf = len != 0 ? orv_malloc(len, ORV_MEM_POOL_ID__ORV_MAIN) : nullptr;
    if (len != 0)
        memcpy(a->buf, args, len);
    request->svr_args = a;
    return ORV_OK;
}

inline void free_args(orv_rpc_request_t *request)
{
    auto *a = (test_args *)request->svr_args;
    request->svr_args = nullptr;
    if (a == nullptr)
        return;
    if (a->buf != nullptr)
        orv_free(a->buf, a->len, ORV_MEM_POOL_ID__ORV_MAIN);
    orv_free(a, sizeof(*a), ORV_MEM_POOL_ID__ORV_MAIN);
}

/* What a generated send-reply function does (RPC lock held): the result
 * is the echoed arguments (none for the other procedures). */
inline orv_status_t test_send_reply(orv_rpc_request_t *request, orv_status_t stub_rc)
{
    auto *a = (test_args *)request->svr_args;
    bool echo = request->fn_code == ORV_TEST_FN_ECHO && a != nullptr;
    orv_uint32_t data_len = echo ? a->len : 0;
    const void *data = echo ? a->buf : nullptr;
    orv_rpc_native_request_t *nreq = orv_rpc_native_request_of(request);
    if (request->req_flags & ORV_RPC_REQ_FLAG_NO_REPLY) {
        free_args(request);
        return ORV_OK;
    }
    orv_uint32_t payload_len = 0;
    void *buf = nullptr;
    orv_status_t rc = stub_rc;
    if (rc == ORV_OK && data_len != 0 &&
        (rc = orv_rpc_native_svr_reply_buf_setup(nullptr, nreq, data_len, &payload_len, &buf)) == ORV_OK)
        memcpy(buf, data, data_len);
    free_args(request);
    orv_rpc_native_pkthdr_buf_t *rh = nullptr;
    orv_status_t mrc = orv_rpc_native_marshal_replhdr(request->real_seqno, rc == ORV_OK ? payload_len : 0,
                                                      ORV_RPC_MSG_REPLY, (orv_uint16_t)rc, ORV_RPC_VERSION, 0,
                                                      request->real_seqno, nullptr, &rh);
    if (mrc != ORV_OK) {
        if (buf != nullptr)
            orv_free(buf, nreq->outargs_size, ORV_MEM_POOL_ID__ORV_MAIN);
        return mrc;
    }
    rc = orv_rpc_native_svr_stub_wrapup_core(rc, nullptr, request->binding, request, nreq->request.svr.svrconn, rh,
                                             rc == ORV_OK ? buf : nullptr, nullptr);
    return rc == ORV_E_IN_PROGRESS ? ORV_OK : rc;
}

inline orv_uint32_t le32(const void *p)
{
    const auto *b = (const orv_uint8_t *)p;
    return b[0] | (b[1] << 8) | (b[2] << 16) | ((orv_uint32_t)b[3] << 24);
}

/* An echo entry's start: the arguments taken and the RPC lock released,
 * the reply still to send; a failure with the lock held. */
inline orv_status_t test_echo_begin(orv_rpc_request_t *request, void *args)
{
    orv_status_t rc = take_args(request, args);
    if (rc != ORV_OK)
        return rc;
    request->send_reply_fn = (void *)test_send_reply;
    orv_rpc_unlock();
    server_calls[ORV_TEST_FN_ECHO]++;
    return ORV_OK;
}

/* The server entries: called with the RPC lock held; return 0 with it
 * released after the routine ran, or a failure with it held. */
inline orv_status_t test_svr_echo(orv_rpc_binding_t *, orv_rpc_request_t *request, orv_rpc_native_pkthdr_t *,
                                  void *args, orv_rpc_native_svrconn_t *)
{
    orv_status_t rc = test_echo_begin(request, args);
    if (rc != ORV_OK)
        return rc;
    orv_rpc_send_reply(request, ORV_OK);
    return ORV_OK;
}

inline orv_status_t test_svr_delay(orv_rpc_binding_t *, orv_rpc_request_t *request, orv_rpc_native_pkthdr_t *,
                                   void *args, orv_rpc_native_svrconn_t *)
{
    orv_uint32_t ms = orv_rpc_native_request_of(request)->real_inargs_size >= 4 ? le32(args) : 0;
    request->send_reply_fn = (void *)test_send_reply;
    orv_rpc_unlock();
    server_calls[ORV_TEST_FN_DELAY]++;
    if (ms == ORV_TEST_DELAY_GATED)
        (void)orv_test_wait_until([] { return delay_gate_open.load(); }, 30);
    else
        orv_test_sleep_ms(ms);
    orv_rpc_send_reply(request, ORV_OK);
    return ORV_OK;
}

inline orv_status_t test_svr_fail(orv_rpc_binding_t *, orv_rpc_request_t *request, orv_rpc_native_pkthdr_t *,
                                  void *args, orv_rpc_native_svrconn_t *)
{
    orv_uint32_t len = orv_rpc_native_request_of(request)->real_inargs_size;
    orv_status_t status = len >= 4 ? (orv_status_t)le32(args) : ORV_E_SYSTEM;
    bool entry_fails = len >= 5 && ((const orv_uint8_t *)args)[4] != 0;
    server_calls[ORV_TEST_FN_FAIL]++;
    if (entry_fails)
        return status;
    request->send_reply_fn = (void *)test_send_reply;
    orv_rpc_unlock();
    orv_rpc_send_reply(request, status);
    return ORV_OK;
}

inline orv_rpc_native_svrnative_fn_t test_fns[ORV_TEST_FN_COUNT] = {test_svr_echo, test_svr_delay, test_svr_fail};
inline orv_uint32_t test_max_sizes[ORV_TEST_FN_COUNT] = {ORV_TEST_MAX_ARGS, 8, 8};

/* A reply cache of n entries for one test, whatever ends it: the entries
 * the test's server inserted (entries[0] to entries[*used - 1]) are taken
 * out and the cache and its shutdown list torn down, so that the fixture
 * stops a server with nothing of it left. */
class reply_cache_scope {
public:
    template <size_t N>
    reply_cache_scope(orv_rpc_reply_cache_t *cache, orv_uint32_t n, orv_rpc_reply_cache_hte_t (&entries)[N],
                      orv_uint32_t *used)
        : cache_(cache), n_(n), entries_(entries), entries_len_(N), used_(used)
    {
    }
    reply_cache_scope(const reply_cache_scope &) = delete;
    reply_cache_scope &operator=(const reply_cache_scope &) = delete;
    /* Whether it all stands. */
    bool start()
    {
        if (orv_rpc_reply_cache_init() != ORV_OK)
            return false;
        inited_ = true;
        if (orv_shutdown_list_create(0, &sl_) != ORV_OK)
            return false;
        orv_rpc_lock();
        instantiated_ = orv_rpc_reply_cache_instantiate(cache_, n_, sl_) == ORV_OK;
        memset(static_cast<void *>(entries_), 0, entries_len_ * sizeof(*entries_));
        *used_ = 0;
        orv_rpc_unlock();
        return instantiated_;
    }
    /* Takes out the entries inserted so far (RPC lock taken). */
    void remove_entries()
    {
        if (!instantiated_)
            return;
        for (orv_uint32_t i = 0; i < *used_; i++)
            orv_rpc_reply_cache_remove(cache_, &entries_[i], 0);
        *used_ = 0;
    }
    ~reply_cache_scope()
    {
        orv_rpc_lock();
        remove_entries();
        orv_rpc_unlock();
        if (sl_ != nullptr)
            orv_shutdown_list_run(sl_, 0);
        if (inited_)
            orv_rpc_reply_cache_shutdown();
    }

private:
    orv_rpc_reply_cache_t *cache_;
    orv_uint32_t n_;
    orv_rpc_reply_cache_hte_t *entries_;
    size_t entries_len_;
    orv_uint32_t *used_;
    bool inited_ = false;
    bool instantiated_ = false;
    orv_shutdown_list_t *sl_ = nullptr;
};

/* The RPC lock for a test's scope, given back however the scope ends: a
 * failed check's return would leave it taken, and the fixture's stop,
 * which takes it again, would wait for ever. */
class rpc_locked {
public:
    rpc_locked() { orv_rpc_lock(); }
    ~rpc_locked() { unlock(); }
    rpc_locked(const rpc_locked &) = delete;
    rpc_locked &operator=(const rpc_locked &) = delete;
    void unlock()
    {
        if (held_)
            orv_rpc_unlock();
        held_ = false;
    }

private:
    bool held_ = true;
};

/* Unbinds a binding and gives its generic record back unless the unbind
 * was deferred (the last callback then does it). */
inline orv_status_t unbind_and_release(orv_rpc_binding_t *b)
{
    orv_rpc_lock();
    orv_status_t rc = orv_rpc_unbind(b);
    orv_rpc_unlock();
    if (rc == ORV_OK)
        orv_rpc_release_binding_resources(b);
    return rc;
}

/* The server: start() in a test's SetUp, stop() in its TearDown. */
class loopback_server {
public:
    orv_status_t start()
    {
        for (auto &c : server_calls)
            c = 0;
        orv_status_t rc = orv_rpc_init();
        if (rc != ORV_OK)
            return rc;
        rpc_started_ = true;
        if ((rc = orv_rpc_init_subsys(ORV_RPC_NATIVE_SUBSYSTEM, nullptr, &sys_)) != ORV_OK)
            return rc;
        orv_net_addr_t a = orv_test_loopback(0);
        orv_rpc_address_t addr = {0, nullptr};
        if ((rc = orv_net_addr_list_append(&addr.data, &a)) != ORV_OK)
            return rc;
        rc = orv_rpc_svr_bind(sys_, &addr, &binding_);
        orv_net_addr_list_free(addr.data);
        if (rc != ORV_OK)
            return rc;
        orv_rpc_lock();
        register_opset(binding_);
        orv_rpc_unlock();
        if ((rc = orv_rpc_svr_activate(binding_)) != ORV_OK)
            return rc;
        orv_net_addr_t bound;
        if ((rc = orv_rpc_get_bound_addr(binding_, &bound)) != ORV_OK)
            return rc;
        port_ = orv_net_addr_get_port_host_order(&bound);
        return ORV_OK;
    }

    static void register_opset(orv_rpc_binding_t *b)
    {
        b->call_table[ORV_TEST_OPSET] = test_fns;
        b->max_sizes[ORV_TEST_OPSET] = test_max_sizes;
        b->opset_size_table[ORV_TEST_OPSET] = ORV_TEST_FN_COUNT;
    }

    void stop()
    {
        if (binding_ != nullptr) {
            unbind_and_release(binding_);
            binding_ = nullptr;
        }
        if (sys_ != nullptr) {
            orv_rpc_shutdown_subsys(sys_);
            sys_ = nullptr;
        }
        if (rpc_started_) {
            orv_rpc_shutdown();
            rpc_started_ = false;
        }
    }

    /* A synchronous client bind to this server. */
    orv_status_t bind_client(orv_rpc_binding_t **out) const
    {
        orv_net_addr_t a = orv_test_loopback(port_);
        orv_rpc_address_t addr = {0, nullptr};
        orv_status_t rc = orv_net_addr_list_append(&addr.data, &a);
        if (rc != ORV_OK)
            return rc;
        rc = orv_rpc_cl_bind(sys_, &addr, 0, nullptr, nullptr, nullptr, out);
        orv_net_addr_list_free(addr.data);
        return rc;
    }

    /* The test unbound the binding itself. */
    void forget_binding() { binding_ = nullptr; }
    orv_net_port_t port() const { return port_; }
    orv_rpc_sys_t *sys() const { return sys_; }
    orv_rpc_binding_t *binding() const { return binding_; }

private:
    bool rpc_started_ = false;
    orv_rpc_sys_t *sys_ = nullptr;
    orv_rpc_binding_t *binding_ = nullptr;
    orv_net_port_t port_ = 0;
};

/* Polls cond for up to 10 s (a bound for hung tests, not a timing rule). */
template <typename F>
bool wait_for(F cond)
{
    return orv_test_wait_for(cond, 10);
}

/* A plain TCP client that speaks frames by hand. */
class raw_client {
public:
    explicit raw_client(orv_net_port_t port, orv_net_port_t local_port = 0)
    {
        fd_ = orv_test_sock_stream(0);
        if (local_port != 0)
            bound_ = orv_test_sock_bind(fd_, local_port) == 0;
        connected_ = orv_test_sock_connect(fd_, port) == 0;
    }
    ~raw_client()
    {
        if (fd_ >= 0)
            orv_test_sock_close(fd_);
    }
    raw_client(const raw_client &) = delete;
    raw_client &operator=(const raw_client &) = delete;

    bool connected() const { return connected_; }
    bool bound() const { return bound_; }
    int fd() const { return fd_; }

    /* A request header in wire form. */
    static std::vector<orv_uint8_t> request_header(orv_uint64_t seq, orv_uint32_t payload_len, orv_uint16_t opset,
                                                   orv_uint16_t fn, orv_uint8_t version = ORV_RPC_VERSION,
                                                   orv_uint32_t flags = 0,
                                                   orv_uint32_t generation = ORV_RPC_GENERATION_CURRENT,
                                                   orv_uint8_t type = ORV_RPC_MSG_REQUEST)
    {
        orv_rpc_native_pkthdr_t h = {};
        h.rpc_seq_nonce = seq;
        h.rpc_payload_len = payload_len;
        h.rpc_op_id = type;
        h.rpc_version = version;
        h.rpc_flags = flags;
        h.opset_code = opset;
        h.fn_code = fn;
        h.client_version = generation;
        orv_rpc_native_pkthdr_otw_t otw;
        orv_rpc_native_pack_pkthdr(&h, &otw);
        return std::vector<orv_uint8_t>(otw.b, otw.b + sizeof(otw.b));
    }

    bool send_bytes(const void *p, size_t n)
    {
        const auto *b = (const orv_uint8_t *)p;
        while (n > 0) {
            ssize_t w = orv_test_sock_send(fd_, b, n);
            if (w <= 0)
                return false;
            b += w;
            n -= (size_t)w;
        }
        return true;
    }

    bool send_request(orv_uint64_t seq, orv_uint16_t opset, orv_uint16_t fn, const std::vector<orv_uint8_t> &payload,
                      orv_uint8_t version = ORV_RPC_VERSION, orv_uint32_t flags = 0)
    {
        auto h = request_header(seq, (orv_uint32_t)payload.size(), opset, fn, version, flags);
        h.insert(h.end(), payload.begin(), payload.end());
        return send_bytes(h.data(), h.size());
    }

    /* Reads exactly n bytes; false on close, error or 10 s of silence. */
    bool recv_bytes(void *p, size_t n)
    {
        auto *b = (orv_uint8_t *)p;
        while (n > 0) {
            if (orv_test_sock_wait_readable(fd_, 10000) <= 0)
                return false;
            ssize_t r = orv_test_sock_recv(fd_, b, n);
            if (r <= 0)
                return false;
            b += r;
            n -= (size_t)r;
        }
        return true;
    }

    /* One whole reply: header in host form and its payload. */
    bool recv_reply(orv_rpc_native_replhdr_t *rh, std::vector<orv_uint8_t> *payload = nullptr)
    {
        orv_rpc_native_replhdr_otw_t otw;
        if (!recv_bytes(otw.b, sizeof(otw.b)))
            return false;
        orv_rpc_native_unmarshal_replhdr(&otw, rh);
        /* Read into the caller's vector (or one dropped here), sized once:
         * GCC 12 at -O2 misreads a local moved out as freed off its start. */
        std::vector<orv_uint8_t> dropped;
        std::vector<orv_uint8_t> &body = payload != nullptr ? *payload : dropped;
        body.assign(rh->rpc_payload_len, 0);
        return body.empty() || recv_bytes(body.data(), body.size());
    }

    /* True once the server has closed the connection (EOF or reset). */
    bool closed_by_peer()
    {
        if (orv_test_sock_wait_readable(fd_, 10000) <= 0)
            return false;
        orv_uint8_t b;
        return orv_test_sock_recv(fd_, &b, 1) <= 0;
    }

private:
    int fd_ = -1;
    bool connected_ = false;
    bool bound_ = false;
};

}  // namespace orv_test_rpc
