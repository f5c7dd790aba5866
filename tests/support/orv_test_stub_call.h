/*
 * Calling a generated stub core over untyped records, as the tests of an
 * operation set walk its versions: a record decoded from zero bytes with a
 * mark in its first word, the encoding of a record, and a stub core called
 * synchronously, or asynchronously with a callback that records what it
 * was given, frees the result's blocks (which it owns) unless told to keep
 * them, and only then wakes the waiter.
 */
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <type_traits>
#include <vector>

#include "common/orv_codec.h"
#include "common/orv_mem.h"
#include "rpc/api/orv_rpc_gen_stub.h"
#include "rpc/api/orv_rpc_lock.h"

namespace orv_test_stub {

using bytes_t = std::vector<orv_uint8_t>;

inline bytes_t encode(const orv_codec_desc_t *d, const void *rec)
{
    orv_otw_t *out = nullptr;
    size_t n = 0;
    if (orv_codec_encode(d, rec, &out, &n) != ORV_OK)
        return {0xde, 0xad};
    bytes_t b(out, out + n);
    orv_free(out, n, ORV_MEM_POOL_ID__ORV_MAIN);
    return b;
}

/* A record of d decoded from zero bytes whose first word is mark (the
 * records of a set begin with a status or a manager id); its arrays are
 * empty. The storage lives with the object. */
struct sample {
    std::vector<orv_uint64_t> rec;
    std::vector<orv_uint64_t> core;
    bytes_t wire; /* its encoding */
    sample(const orv_codec_desc_t *d, orv_uint32_t mark)
    {
        rec.assign(d->mem_size / 8 + 1, 0);
        bytes_t zero(8192, 0);
        memcpy(zero.data(), &mark, sizeof(mark));
        const orv_otw_t *p = zero.data();
        if (d->otw_size != 0) {
            EXPECT_EQ(ORV_OK, d->unmarshall(p, rec.data())) << d->name;
        } else {
            size_t need = 0, used = 0;
            EXPECT_EQ(ORV_OK, d->get_size_otw_internal(&p, &need, nullptr, zero.data() + zero.size())) << d->name;
            core.assign(need / 8 + 1, 0);
            p = zero.data();
            EXPECT_EQ(ORV_OK, d->unmarshall_internal(&p, rec.data(), core.data(), need, &used, nullptr)) << d->name;
        }
        wire = encode(d, rec.data());
    }
};

/* What an asynchronous call's callback was given. */
struct done_rec {
    std::mutex m;
    std::condition_variable cv;
    const orv_codec_desc_t *desc = nullptr;
    int calls = 0;
    orv_status_t status = -1;
    bool had_result = false;
    bool lock_held = false;
    bool keep_blocks = false;       /* the callback leaves the result's blocks to the test */
    bytes_t result;                 /* the result's encoding */
    std::vector<orv_uint64_t> copy; /* the record, copied as a caller must */
    void record(orv_status_t st, const void *res)
    {
        std::lock_guard<std::mutex> g(m);
        status = st;
        had_result = res != nullptr;
        lock_held = orv_rpc_lock_held_by_caller();
        if (res != nullptr) {
            result = encode(desc, res);
            copy.assign(desc->mem_size / 8 + 1, 0);
            memcpy(copy.data(), res, desc->mem_size);
        }
    }
    /* The last the callback does: the waiter may end the record then. */
    void notify()
    {
        std::lock_guard<std::mutex> g(m);
        calls++;
        cv.notify_all();
    }
    void wait()
    {
        std::unique_lock<std::mutex> g(m);
        cv.wait(g, [&] { return calls > 0; });
    }
};

template <typename F> struct stub_of;
template <typename CB, typename A, typename R>
struct stub_of<orv_status_t (*)(orv_rpc_binding_t *, const orv_timespec_t *, orv_uint32_t, orv_uint16_t, orv_uint32_t,
                                const orv_identity_t *, orv_sec_creds_t *, orv_uint32_t, orv_rpc_retry_token_t *, CB,
                                void *, void *, const A *, R *, orv_rpc_sequence_number_t *)> {
    using args = A;
    using res = R;
    using cb = CB;
};

/* The calls' RPC timeout, a point in time (none: the runtime's). */
inline const orv_timespec_t *call_timeout = nullptr;

/* A version's stub core over untyped records: synchronous without d, else
 * asynchronous with a callback that records into d and frees the result's
 * blocks with Free (nullptr: a result without blocks). */
template <auto Stub, auto Free>
orv_status_t call(orv_rpc_binding_t *b, done_rec *d, const void *in, void *out, orv_rpc_sequence_number_t *h)
{
    using T = stub_of<decltype(Stub)>;
    typename T::cb cb = nullptr;
    if (d != nullptr)
        cb = [](orv_rpc_binding_t *, orv_status_t st, void *a1, void *, typename T::res *res) {
            auto *dr = static_cast<done_rec *>(a1);
            dr->record(st, res);
            if constexpr (!std::is_same_v<decltype(Free), std::nullptr_t>)
                if (res != nullptr && !dr->keep_blocks)
                    Free(res);
            dr->notify();
        };
    return Stub(b, call_timeout, 0, 0, 0, nullptr, nullptr, 0, nullptr, cb, d, nullptr,
                static_cast<const typename T::args *>(in), static_cast<typename T::res *>(out), h);
}

/* Frees the blocks of a synchronous call's result. */
template <auto Free, typename R> void free_res(void *res)
{
    if constexpr (!std::is_same_v<decltype(Free), std::nullptr_t>)
        Free(static_cast<R *>(res));
}

/* A call-table entry that records how a stub core reached it, then runs
 * the native call Native: which entry (synchronous or not), the binding
 * and records it was handed, and whether the caller's handle already held
 * the request's number. */
struct entry_seen {
    int sync = 0, async = 0;
    orv_rpc_binding_t *binding = nullptr;
    const void *in = nullptr;
    void *out = nullptr;
    bool handle_set = false;
};
inline entry_seen seen;
inline orv_rpc_sequence_number_t *seen_handle = nullptr;

template <typename F> struct entry_of;
template <typename A, typename R>
struct entry_of<orv_status_t (*)(orv_rpc_binding_t *, orv_rpc_request_t *, const A *, R *)> {
    template <auto Native, bool Async>
    static orv_status_t run(orv_rpc_binding_t *b, orv_rpc_request_t *r, const A *in, R *out)
    {
        (Async ? seen.async : seen.sync)++;
        seen.binding = b, seen.in = in, seen.out = out;
        seen.handle_set = seen_handle != nullptr && *seen_handle == r->sequence_number;
        return Native(b, r, in, out);
    }
};
template <auto Native, bool Async>
inline constexpr auto recording_entry = &entry_of<decltype(Native)>::template run<Native, Async>;

} // namespace orv_test_stub
