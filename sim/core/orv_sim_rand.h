/*
 * The simulation's own generators. Every random decision of a run comes
 * from these, never from std:: distributions or engines, whose output may
 * differ between standard libraries: a seed must replay the same run on
 * every build.
 *   - splitmix64 derives stream seeds and mixes the trace hash chain;
 *   - xoshiro256** is the generator of each named stream.
 */
#pragma once

#include <cstddef>
#include <cstdint>

static inline uint64_t orv_sim_splitmix64(uint64_t *state)
{
    uint64_t z = (*state += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

/* One splitmix64 step as a pure function: the chain's mixer. */
static inline uint64_t orv_sim_mix64(uint64_t x)
{
    return orv_sim_splitmix64(&x);
}

/* FNV-1a over a text: stream names and note kinds enter the chain by
 * content, never by address. */
static inline uint64_t orv_sim_hash_text(const char *s)
{
    uint64_t h = 0xcbf29ce484222325ULL;
    for (; s != nullptr && *s != '\0'; s++) {
        h ^= static_cast<unsigned char>(*s);
        h *= 0x100000001b3ULL;
    }
    return h;
}

typedef struct orv_sim_xoshiro_s {
    uint64_t s[4];
} orv_sim_xoshiro_t;

static inline void orv_sim_xoshiro_seed(orv_sim_xoshiro_t *x, uint64_t seed)
{
    for (auto &w : x->s)
        w = orv_sim_splitmix64(&seed);
}

static inline uint64_t orv_sim_xoshiro_next(orv_sim_xoshiro_t *x)
{
    auto rotl = [](uint64_t v, int k) { return (v << k) | (v >> (64 - k)); };
    uint64_t *s = x->s;
    const uint64_t result = rotl(s[1] * 5, 7) * 9;
    const uint64_t t = s[1] << 17;
    s[2] ^= s[0];
    s[3] ^= s[1];
    s[1] ^= s[2];
    s[0] ^= s[3];
    s[2] ^= t;
    s[3] = rotl(s[3], 45);
    return result;
}

/* A value in [0, n) without modulo bias worth speaking of (Lemire's
 * multiply-shift); n > 0. */
static inline uint64_t orv_sim_xoshiro_below(orv_sim_xoshiro_t *x, uint64_t n)
{
    return static_cast<uint64_t>((static_cast<unsigned __int128>(orv_sim_xoshiro_next(x)) * n) >> 64);
}

/* The seed of stream `name` in a run of `seed`: adding a stream, or draws
 * to one, never shifts another. */
static inline uint64_t orv_sim_stream_seed(uint64_t seed, const char *name)
{
    uint64_t st = seed ^ orv_sim_hash_text(name);
    return orv_sim_splitmix64(&st);
}
