/*
 * Digest, keyed MAC and DES throughput of the security library against
 * OpenSSL in one run. OpenSSL is pinned to its scalar code (no SIMD or SHA
 * instructions) so the comparison is against general-purpose code, as
 * close to its generic C as this machine allows: the binary re-executes
 * itself once with OPENSSL_ia32cap set, since OpenSSL reads it at load.
 */
#include <benchmark/benchmark.h>

#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/des.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/md5.h>
#include <openssl/sha.h>

#include <algorithm>
#include <fstream>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "bench/common/orv_bench_pairs.h"
#include "sec/crypto/orv_sec_crypto_3des.h"
#include "sec/crypto/orv_sec_crypto_des.h"
#include "sec/crypto/orv_sec_crypto_md5.h"
#include "sec/crypto/orv_sec_crypto_sha1.h"

namespace {

const char *const OPENSSL_SCALAR_CAPS = "~0x1000020000000000:~0xFFFFFFFFFFFFFFFF";

// The constructor of the static object pin does the work, so it runs before main and before any
// benchmark. A successful re-exec replaces the process, and the new one passes through here again.
struct pin_openssl_scalar {
    pin_openssl_scalar()
    {
        // Ends the recursion: the re-executed process finds the variable set and carries on. A
        // value set by the user is kept for the same reason.
        if (getenv("OPENSSL_ia32cap") != nullptr)
            return;
        std::ifstream f("/proc/self/cmdline", std::ios::binary);
        std::string all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        std::vector<std::string> args;
        // A static constructor gets no argc or argv, so the arguments are cut out of the
        // NUL-separated command line. For "bench\0--x\0", 10 bytes long, pos 0 finds the NUL at 5
        // and yields "bench", pos 6 finds the one at 9 and yields "--x", and pos 10 ends the loop.
        for (size_t pos = 0; pos < all.size();) {
            size_t end = all.find('\0', pos);
            args.push_back(all.substr(pos, end - pos));
            pos = end + 1;
        }
        std::vector<char *> argv;
        // Taken by reference because argv points into the strings held by args; pointers into loop
        // copies would dangle by the time of execv.
        for (auto &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        // Must come before execv, which passes on the environment as it stands at the call.
        setenv("OPENSSL_ia32cap", OPENSSL_SCALAR_CAPS, 1);
        execv("/proc/self/exe", argv.data());   /* on failure, run unpinned */
    }
} pin;

// Fixed, reproducible input, so each side of a comparison processes the same bytes. The cast wraps
// the values modulo 256: index 0 gives 7, index 8 gives 255, index 9 gives 286 - 256 = 30.
std::vector<orv_uint8_t> message(size_t n)
{
    std::vector<orv_uint8_t> m(n);
    for (size_t i = 0; i < n; i++)
        m[i] = (orv_uint8_t)(i * 31 + 7);
    return m;
}

// At 20 bytes the key is shorter than SHA-1's 64-byte block, so HMAC pads it with zeros and does
// not hash it first. The hand-built pads below depend on that.
const orv_uint8_t hmac_key[20] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};

void BM_MD5_orv(benchmark::State &state)
{
    auto m = message(state.range(0));
    // An empty key asks for the plain digest; the HMAC benchmark calls the SHA-1 counterpart with
    // a real key instead.
    orv_sec_buffer_t none = {0, nullptr};
    orv_uint8_t out[16];
    for (auto _ : state) {
        orv_sec_crypto_md5_get_hash(&none, m.data(), (orv_uint32_t)m.size(), out);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * state.range(0));
}

void BM_MD5_openssl(benchmark::State &state)
{
    auto m = message(state.range(0));
    orv_uint8_t out[16];
    for (auto _ : state) {
        MD5(m.data(), m.size(), out);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * state.range(0));
}

void BM_SHA1_orv(benchmark::State &state)
{
    auto m = message(state.range(0));
    orv_sec_buffer_t none = {0, nullptr};
    orv_uint8_t out[20];
    for (auto _ : state) {
        orv_sec_crypto_sha1_get_hash(&none, m.data(), (orv_uint32_t)m.size(), out);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * state.range(0));
}

void BM_SHA1_openssl(benchmark::State &state)
{
    auto m = message(state.range(0));
    orv_uint8_t out[20];
    for (auto _ : state) {
        SHA1(m.data(), m.size(), out);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * state.range(0));
}

void BM_HMAC_SHA1_orv(benchmark::State &state)
{
    auto m = message(state.range(0));
    // The cast drops const only because the buffer type holds a non-const pointer.
    orv_sec_buffer_t key = {20, (orv_uint8_t *)hmac_key};
    orv_uint8_t out[20];
    for (auto _ : state) {
        orv_sec_crypto_sha1_get_hash(&key, m.data(), (orv_uint32_t)m.size(), out);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * state.range(0));
}

/* OpenSSL's one-shot HMAC() goes through its provider machinery; the
 * reused low-level SHA-1 contexts below are its cheapest HMAC, computed
 * the same way (pads hashed once per message, as ours). */
void BM_HMAC_SHA1_openssl(benchmark::State &state)
{
    auto m = message(state.range(0));
    orv_uint8_t ipad[64] = {}, opad[64] = {}, inner[20], out[20];
    memcpy(ipad, hmac_key, 20);
    memcpy(opad, hmac_key, 20);
    // Turns the zero-padded key into the two HMAC pads. Key byte 0x01 becomes 0x37 in ipad and
    // 0x5d in opad, while positions 20 to 63 hold the bare constants 0x36 and 0x5c.
    for (int i = 0; i < 64; i++) {
        ipad[i] ^= 0x36;
        opad[i] ^= 0x5c;
    }
    for (auto _ : state) {
        SHA_CTX c;
        // Inner hash: the ipad block, then the message. Its 20-byte result feeds the outer hash
        // below, so the two cannot be swapped.
        SHA1_Init(&c);
        SHA1_Update(&c, ipad, 64);
        SHA1_Update(&c, m.data(), m.size());
        SHA1_Final(inner, &c);
        // Final has ended the inner hash, so the context must be initialised again before it takes
        // the opad block.
        SHA1_Init(&c);
        SHA1_Update(&c, opad, 64);
        SHA1_Update(&c, inner, 20);
        SHA1_Final(out, &c);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * state.range(0));
}

// Passes the raw key on every call, so key preparation is timed too, whereas the variant above
// builds its pads before the loop.
void BM_HMAC_SHA1_openssl_oneshot(benchmark::State &state)
{
    auto m = message(state.range(0));
    orv_uint8_t out[20];
    unsigned len;
    for (auto _ : state) {
        HMAC(EVP_sha1(), hmac_key, 20, m.data(), m.size(), out, &len);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * state.range(0));
}

/* SHA-1 digests, ours against OpenSSL's, as one benchmark: 31 pairs of
 * equal batches, each side first in turn; "x_openssl" is the median of the
 * pairs' speed ratios (ours/OpenSSL), so a slow spell of the shared machine
 * falls on both sides of a pair. */
void BM_SHA1_vs_openssl(benchmark::State &state)
{
    auto m = message(state.range(0));
    orv_sec_buffer_t none = {0, nullptr};
    orv_uint8_t a[20], b[20];
    // Sizes a batch to about 1 MiB of input, so short messages still give a measurable time: 64
    // bytes make 16384 digests, 65536 bytes make 16. The lower bound of 1 covers messages above 1
    // MiB; an empty message would divide by zero.
    const int batch = (int)(std::max<size_t>(1, (1u << 20) / m.size()));
    auto ours = [&] {
        for (int i = 0; i < batch; i++)
            orv_sec_crypto_sha1_get_hash(&none, m.data(), (orv_uint32_t)m.size(), a);
        benchmark::DoNotOptimize(a);
    };
    auto peer = [&] {
        for (int i = 0; i < batch; i++)
            SHA1(m.data(), m.size(), b);
        benchmark::DoNotOptimize(b);
    };
    orv_bench_pair_times t;
    // One pass already runs all 31 pairs, hence the Iterations(1) at registration. With more
    // passes, only the last one's times would survive in t.
    for (auto _ : state)
        t = orv_bench_pairs(31, ours, peer);
    // The two sides write to separate buffers, so this confirms that they computed the same digest
    // and that the ratio compares equal work.
    if (memcmp(a, b, sizeof a) != 0)
        state.SkipWithError("digests differ");
    state.counters["x_openssl"] = t.speed_ratio();
    // Bytes in one batch over the median batch time, taken as seconds: 1048576 bytes in 0.002 s
    // give about 524.
    state.counters["ours_MBps"] = (double)batch * (double)m.size() / orv_bench_median(t.ours) / 1e6;
}

// Three 8-byte keys back to back, at offsets 0, 8 and 16. Single DES uses just the first; triple
// DES uses all three.
const orv_uint8_t des_keys[24] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0x23, 0x45, 0x67, 0x89,
                                  0xAB, 0xCD, 0xEF, 0x01, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0x01, 0x23};

/* ECB over the message's blocks, the raw cipher without the wrap format. */
void BM_DES_ECB_orv(benchmark::State &state)
{
    auto m = message(state.range(0));
    std::vector<orv_uint8_t> out(m.size() + 8);
    orv_sec_cipher_key_t key = {};
    orv_sec_crypto_des_setup_key_base(des_keys, (orv_sec_crypto_des_keysched_s *)key.key_buf);
    // key.key points into the key_buf of the same object, where the schedule was just built. The
    // object must outlive the loop, and a plain copy of it would still point at the original's
    // buffer.
    key.key = {128, key.key_buf};
    for (auto _ : state) {
        orv_sec_crypto_des_encrypt_ecb(&key.key, m.data(), (orv_uint32_t)m.size(), out.data());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed((int64_t)state.iterations() * state.range(0));
}

void BM_DES_ECB_openssl(benchmark::State &state)
{
    auto m = message(state.range(0));
    std::vector<orv_uint8_t> out(m.size());
    DES_key_schedule ks;
    // The unchecked variant takes the key as given, without parity or weak-key tests.
    DES_set_key_unchecked((const_DES_cblock *)des_keys, &ks);
    for (auto _ : state) {
        // OpenSSL's call handles one 8-byte block, so 65536 bytes take 8192 calls, while our
        // function gets the whole message at once. The size must be a multiple of 8, or the last
        // call would run past both buffers.
        for (size_t off = 0; off < m.size(); off += 8)
            DES_ecb_encrypt((const_DES_cblock *)(m.data() + off), (DES_cblock *)(out.data() + off), &ks, DES_ENCRYPT);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed((int64_t)state.iterations() * state.range(0));
}

void BM_3DES_ECB_orv(benchmark::State &state)
{
    auto m = message(state.range(0));
    std::vector<orv_uint8_t> out(m.size() + 8);
    orv_sec_crypto_3des_keysched_t sched = {};
    // Each third of des_keys gets its own schedule, in the order in which the OpenSSL benchmark
    // fills k1, k2 and k3.
    orv_sec_crypto_des_setup_key_base(des_keys, sched.ks1);
    orv_sec_crypto_des_setup_key_base(des_keys + 8, sched.ks2);
    orv_sec_crypto_des_setup_key_base(des_keys + 16, sched.ks3);
    orv_sec_buffer_t key = {sizeof(sched), (orv_uint8_t *)&sched};
    for (auto _ : state) {
        orv_sec_crypto_3des_encrypt_ecb(&key, m.data(), (orv_uint32_t)m.size(), out.data());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed((int64_t)state.iterations() * state.range(0));
}

void BM_3DES_ECB_openssl(benchmark::State &state)
{
    auto m = message(state.range(0));
    std::vector<orv_uint8_t> out(m.size());
    DES_key_schedule k1, k2, k3;
    DES_set_key_unchecked((const_DES_cblock *)des_keys, &k1);
    DES_set_key_unchecked((const_DES_cblock *)(des_keys + 8), &k2);
    DES_set_key_unchecked((const_DES_cblock *)(des_keys + 16), &k3);
    for (auto _ : state) {
        // Each call encrypts with k1, decrypts with k2 and encrypts with k3 for a single block, so
        // the same multiple-of-8 rule holds.
        for (size_t off = 0; off < m.size(); off += 8)
            DES_ecb3_encrypt((const_DES_cblock *)(m.data() + off), (DES_cblock *)(out.data() + off), &k1, &k2, &k3,
                             DES_ENCRYPT);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed((int64_t)state.iterations() * state.range(0));
}

}  // namespace

// The 64-byte size brings out the fixed cost per call, 65536 bytes the bulk rate.
BENCHMARK(BM_MD5_orv)->Arg(64)->Arg(65536);
BENCHMARK(BM_MD5_openssl)->Arg(64)->Arg(65536);
BENCHMARK(BM_SHA1_orv)->Arg(64)->Arg(65536);
BENCHMARK(BM_SHA1_openssl)->Arg(64)->Arg(65536);
BENCHMARK(BM_SHA1_vs_openssl)->Arg(64)->Arg(65536)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HMAC_SHA1_orv)->Arg(64)->Arg(65536);
BENCHMARK(BM_HMAC_SHA1_openssl)->Arg(64)->Arg(65536);
BENCHMARK(BM_HMAC_SHA1_openssl_oneshot)->Arg(64)->Arg(65536);
// The cipher runs use only the bulk size, a whole number of 8-byte blocks.
BENCHMARK(BM_DES_ECB_orv)->Arg(65536);
BENCHMARK(BM_DES_ECB_openssl)->Arg(65536);
BENCHMARK(BM_3DES_ECB_orv)->Arg(65536);
BENCHMARK(BM_3DES_ECB_openssl)->Arg(65536);
