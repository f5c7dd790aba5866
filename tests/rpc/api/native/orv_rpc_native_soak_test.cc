/*
 * Soak of the client engine against the loopback test server: 16 caller
 * threads share two client bindings and make echo calls with random
 * payload sizes up to 1 MiB, every other one asynchronous. Every reply
 * must carry its own request's bytes, every asynchronous call must
 * complete exactly once, and afterwards no request, binding record or
 * queued work may be left (ASan reports leaked memory).
 *
 * A second run drops peers in the middle of their requests while other
 * callers go on: the server reads its sockets without the RPC lock, and a
 * connection closed while one of its reads runs must lose neither the
 * connection record nor the buffer being read into.
 *
 * ORV_RPC_SOAK_CALLS sets the calls per thread (default 16, so that the
 * sanitizer build stays well under a minute; the full soak is 10000).
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include <atomic>
#include <memory>
#include <random>
#include <vector>

#include "rpc/api/native/orv_rpc_native.h"
#include "rpc/api/orv_rpc_lock.h"
#include "tests/rpc/api/native/orv_rpc_native_call_util.h"
#include "tests/rpc/api/native/orv_rpc_native_test_util.h"
#include "tests/support/orv_test_build.h"
#include "tests/support/orv_test_thread.h"

namespace {

using namespace orv_test_rpc;

constexpr int kThreads = 16;
constexpr int kBindings = 2;
constexpr orv_uint32_t kMaxPayload = 1u << 20;

int calls_per_thread()
{
    const char *e = getenv("ORV_RPC_SOAK_CALLS");
    int n = e != nullptr ? atoi(e) : 0;
    return n > 0 ? n : 16;
}

/* The bytes of call i of thread t: recognisable at every offset. Four
 * steps of the generator are stored as one word (the first step's byte
 * lowest): a checked store a byte was a tenth of the sanitizer build's
 * seeded run of this suite (a memcpy of the word, or an unaligned
 * store, is a call to the sanitizer's range check). */
typedef orv_uint32_t __attribute__((may_alias)) word; /* at a multiple of 4 of a new block: aligned */

void fill(std::vector<orv_uint8_t> *buf, orv_uint32_t len, orv_uint32_t t, orv_uint32_t i)
{
    buf->resize(len);
    orv_uint32_t x = (t << 24) ^ (i * 2654435761u) ^ len;
    orv_uint8_t *p = buf->data();
    orv_uint32_t at = 0;
    static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the first step's byte goes first");
    for (; at + 4 <= len; at += 4) { /* unrolled: the tests are built at -O0 */
        x = x * 1664525u + 1013904223u;
        orv_uint32_t w = x >> 24;
        x = x * 1664525u + 1013904223u;
        w |= (x >> 24) << 8;
        x = x * 1664525u + 1013904223u;
        w |= (x >> 24) << 16;
        x = x * 1664525u + 1013904223u;
        w |= (x >> 24) << 24;
        *(word *)(p + at) = w;
    }
    for (; at < len; at++) {
        x = x * 1664525u + 1013904223u;
        p[at] = (orv_uint8_t)(x >> 24);
    }
}

struct async_slot : orv_test_call::async_ctx {
    async_slot()
    {
        done = async_done;
        reply = &got;
    }
    static void async_done(orv_test_call::async_ctx *ctx, orv_status_t status, const orv_uint8_t *data,
                           orv_uint32_t len);
    std::atomic<int> completions{0};
    orv_status_t status = 0;
    std::vector<orv_uint8_t> got;
};

void async_slot::async_done(orv_test_call::async_ctx *ctx, orv_status_t status, const orv_uint8_t *data,
                            orv_uint32_t len)
{
    auto *s = static_cast<async_slot *>(ctx);
    (void)data; /* the payload is in got already */
    (void)len;
    s->status = status;
    s->completions.fetch_add(1);
}

class RpcNativeStress : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(ORV_OK, server_.start()); }
    void TearDown() override { server_.stop(); }
    loopback_server server_;
};

TEST_F(RpcNativeStress, SixteenCallersWithRandomPayloadsGetTheirOwnRepliesOnce)
{
    const orv_uint32_t records_before = orv_rpc_native_global_continuation_count.load();
    orv_rpc_binding_t *bindings[kBindings];
    for (auto &b : bindings)
        ASSERT_EQ(ORV_OK, orv_test_call::bind_loopback(server_.sys(), server_.port(), &b));
    const int n = calls_per_thread();
    std::atomic<int> mismatches{0}, failures{0};
    /* Kept to the end, so that a late second completion is seen. */
    std::vector<std::vector<std::unique_ptr<async_slot>>> slots(kThreads);
    std::vector<orv_test_thread> threads;
    for (int t = 0; t < kThreads; t++) {
        threads.emplace_back([&, t] {
            std::mt19937 rng(1234u + (unsigned)t);
            std::uniform_int_distribution<orv_uint32_t> size(0, kMaxPayload);
            orv_rpc_binding_t *b = bindings[t % kBindings];
            std::vector<orv_uint8_t> sent, got;
            for (int i = 0; i < n; i++) {
                fill(&sent, size(rng), (orv_uint32_t)t, (orv_uint32_t)i);
                orv_status_t rc;
                if (i % 2 == 0) {
                    got.clear();
                    rc = orv_test_call::sync_call(b, ORV_TEST_OPSET, ORV_TEST_FN_ECHO, sent.data(),
                                                  (orv_uint32_t)sent.size(), &got);
                } else {
                    slots[t].push_back(std::make_unique<async_slot>());
                    async_slot &slot = *slots[t].back();
                    rc = orv_test_call::async_call(b, ORV_TEST_OPSET, ORV_TEST_FN_ECHO, sent.data(),
                                                   (orv_uint32_t)sent.size(), &slot);
                    if (rc == ORV_E_IN_PROGRESS) {
                        EXPECT_TRUE(orv_test_wait_until([&] { return slot.completions.load() != 0; }, 60));
                        rc = slot.status;
                        got = std::move(slot.got);
                        slot.got = std::vector<orv_uint8_t>(); /* slots outlive the run: keep them small */
                    } else {
                        slot.completions.store(1); /* refused at once: no completion due */
                    }
                }
                if (rc != ORV_OK)
                    failures++;
                else if (got != sent)
                    mismatches++;
            }
        });
    }
    for (auto &th : threads)
        th.join();
    EXPECT_EQ(0, failures.load());
    EXPECT_EQ(0, mismatches.load());
    EXPECT_EQ(kThreads * n, server_calls[ORV_TEST_FN_ECHO].load());

    /* Nothing left in flight on the client side. */
    orv_rpc_lock();
    for (orv_rpc_binding_t *b : bindings) {
        orv_uint32_t live = 1;
        orv_hash_count(b->request_hash, 0, &live);
        EXPECT_EQ(0u, live);
        EXPECT_EQ(nullptr, orv_rpc_native_binding_of(b)->u.live.binding.cl.conn.wqh);
    }
    orv_rpc_unlock();
    for (orv_rpc_binding_t *b : bindings)
        orv_test_rpc::unbind_and_release(b);
    EXPECT_TRUE(wait_for([&] { return orv_rpc_native_global_continuation_count.load() == records_before; }));
    int not_once = 0;
    for (auto &per_thread : slots)
        for (auto &slot : per_thread)
            not_once += slot->completions.load() != 1;
    EXPECT_EQ(0, not_once);
}

/* Synchronous callers mostly alone on their bindings read their replies
 * on their own threads; every fourth call goes to a neighbour's binding,
 * so that a reply is also read by another caller's claimed read, or by a
 * pool thread, and its caller woken from there. Small payloads, many
 * calls: the hand-offs between those paths are what is tested. */
TEST_F(RpcNativeStress, CallersReadingTheirOwnRepliesAndTheirNeighboursGetTheirOwn)
{
    constexpr int kCallers = 8;
    orv_rpc_binding_t *bindings[kCallers];
    for (auto &b : bindings)
        ASSERT_EQ(ORV_OK, orv_test_call::bind_loopback(server_.sys(), server_.port(), &b));
    const int n = calls_per_thread() * 8;
    std::atomic<int> mismatches{0}, failures{0};
    std::vector<orv_test_thread> threads;
    for (int t = 0; t < kCallers; t++) {
        threads.emplace_back([&, t] {
            std::vector<orv_uint8_t> sent, got;
            for (int i = 0; i < n; i++) {
                fill(&sent, 64 + (orv_uint32_t)(i % 3) * 100, (orv_uint32_t)t, (orv_uint32_t)i);
                orv_rpc_binding_t *b = bindings[i % 4 == 3 ? (t + 1) % kCallers : t];
                got.clear();
                orv_status_t rc = orv_test_call::sync_call(b, ORV_TEST_OPSET, ORV_TEST_FN_ECHO, sent.data(),
                                                           (orv_uint32_t)sent.size(), &got);
                if (rc != ORV_OK)
                    failures++;
                else if (got != sent)
                    mismatches++;
            }
        });
    }
    for (auto &th : threads)
        th.join();
    EXPECT_EQ(0, failures.load());
    EXPECT_EQ(0, mismatches.load());
    for (orv_rpc_binding_t *b : bindings)
        orv_test_rpc::unbind_and_release(b);
}

TEST_F(RpcNativeStress, PeersDroppingMidRequestLeaveNoConnectionWhileOthersCall)
{
    constexpr int kDroppers = 8, kCallers = 4;
    constexpr orv_uint32_t kPayload = 256u << 10;
    const int n = calls_per_thread();
    orv_rpc_binding_t *b = nullptr;
    ASSERT_EQ(ORV_OK, orv_test_call::bind_loopback(server_.sys(), server_.port(), &b));
    std::atomic<int> failures{0}, mismatches{0};
    std::vector<orv_test_thread> threads;
    for (int t = 0; t < kDroppers; t++) {
        threads.emplace_back([&, t] {
            std::mt19937 rng(99u + (unsigned)t);
            std::vector<orv_uint8_t> payload(kPayload, (orv_uint8_t)t);
            for (int i = 0; i < n; i++) {
                raw_client c(server_.port());
                if (!c.connected())
                    continue;
                /* The header, part of the payload (or all of it), then
                 * a close or a reset while the server reads. */
                auto frame = raw_client::request_header((orv_uint64_t)(t * 1000 + i + 1), kPayload, ORV_TEST_OPSET,
                                                        ORV_TEST_FN_ECHO);
                frame.insert(frame.end(), payload.begin(), payload.begin() + rng() % (kPayload + 1));
                (void)c.send_bytes(frame.data(), frame.size());
                if (i % 2 != 0)
                    (void)orv_test_sock_reset_on_close(c.fd());
            }
        });
    }
    for (int t = 0; t < kCallers; t++) {
        threads.emplace_back([&, t] {
            std::mt19937 rng(7u + (unsigned)t);
            std::vector<orv_uint8_t> sent, got;
            for (int i = 0; i < n; i++) {
                fill(&sent, rng() % kPayload, (orv_uint32_t)t, (orv_uint32_t)i);
                got.clear();
                if (orv_test_call::sync_call(b, ORV_TEST_OPSET, ORV_TEST_FN_ECHO, sent.data(),
                                             (orv_uint32_t)sent.size(), &got) != ORV_OK)
                    failures++;
                else if (got != sent)
                    mismatches++;
            }
        });
    }
    for (auto &th : threads)
        th.join();
    EXPECT_EQ(0, failures.load());
    EXPECT_EQ(0, mismatches.load());
    orv_test_rpc::unbind_and_release(b);
    /* Every dropped peer's connection goes, with what was read of it (ASan). */
    EXPECT_TRUE(wait_for([] {
        orv_rpc_lock();
        bool none = orv_rpc_native_svr_num_conns == 0;
        orv_rpc_unlock();
        return none;
    }));
}

} // namespace
