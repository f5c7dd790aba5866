/*
 * Runs of ACL list elements coded by byte shuffles, one kernel per
 * processor level (SSSE3: four 16-byte stores an element, AVX2: two of 32,
 * AVX-512 with byte permutes: one permute and one store encoding, one
 * aligned 64-byte store decoding, or two on 32-byte boundaries where the
 * records lie 48 or 56 bytes into a line), chosen once; the portable level
 * takes none and leaves every element to the generated element codec.
 */
#include "common/orv_fs_ace_marshall.h"

#include <atomic>

#include "common/orv_stor_attr_marshall_wire.h"
#include "common/orv_sys_simd.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

/* The places the shuffles assume: the wire form of orv_fs_ace_attr_t
 * (0 flags and index, 4 the identity's kind and 8 its value most
 * significant byte first, 12-43 zero, 44 permissions and 48 info most
 * significant byte first, 50-55 zero) and its record. */
static_assert(sizeof(orv_fs_ace_attr_t) == 64 && sizeof(orv_fs_ace_attr_t_otw_t) == 56, "ACL element layout");
static_assert(offsetof(orv_fs_ace_attr_t, flags) == 0 && offsetof(orv_fs_ace_attr_t, attr_index) == 2,
              "ACL element layout");
static_assert(offsetof(orv_fs_ace_attr_t, ace.identity.type) == 8 && offsetof(orv_fs_ace_attr_t, ace.identity.u) == 16,
              "ACL element layout");
static_assert(offsetof(orv_fs_ace_attr_t, ace.permissions) == 56 && offsetof(orv_fs_ace_attr_t, ace.info) == 60,
              "ACL element layout");

namespace {

inline orv_uint32_t orv_fs_ace_load32(const void *p)
{
    orv_uint32_t v;
    memcpy(&v, p, sizeof(v));
    return v;
}

/* The identity kinds of a 32-bit value are all under 8: a kind is then
 * tested on its word with one mask and one bit. */
constexpr orv_uint32_t ORV_FS_ACE_VALUE32_KINDS = ORV_IDENTITY_VALUE32_KINDS;
static_assert(ORV_FS_ACE_VALUE32_KINDS < 256, "value32 identity kinds under 8");

/* A kind word in the record's order. */
inline bool orv_fs_ace_value32_native(orv_uint32_t kind, orv_uint32_t kinds = ORV_FS_ACE_VALUE32_KINDS)
{
    return (kind & ~7u) == 0 && (kinds >> kind & 1u) != 0;
}

/* A kind word as it lies on the wire (most significant byte first), read
 * in the processor's order: the kind is its last byte, the others zero. */
inline bool orv_fs_ace_value32_wire(orv_uint32_t word, orv_uint32_t kinds = ORV_FS_ACE_VALUE32_KINDS)
{
    return (word & ~0x07000000u) == 0 && (kinds >> (word >> 24) & 1u) != 0;
}

#if defined(__x86_64__)
#define ORV_Z (char)0x80 /* a shuffle index that writes a zero byte */

/* The shuffles' indices stay in registers: folded into the shuffles as
 * memory operands, they are two or three more loads an entry on the ports
 * the entry's own loads and stores share. */
#define ORV_FS_ACE_KEEP(v) __asm__("" : "+x"(v))
#define ORV_FS_ACE_KEEP_WORD(v) __asm__("" : "+r"(v))
#define ORV_FS_ACE_KEEP_MASK(v) __asm__("" : "+Yk"(v))

/* Decoding: record bytes 0-31 from wire bytes 0-15, 32-63 from 40-55. */
#define ORV_FS_ACE_GET_LO 0, 1, 2, 3, ORV_Z, ORV_Z, ORV_Z, ORV_Z, 7, 6, 5, 4, ORV_Z, ORV_Z, ORV_Z, ORV_Z
#define ORV_FS_ACE_GET_UID 11, 10, 9, 8, ORV_Z, ORV_Z, ORV_Z, ORV_Z, ORV_Z, ORV_Z, ORV_Z, ORV_Z, ORV_Z, ORV_Z, ORV_Z, ORV_Z
#define ORV_FS_ACE_ZERO16 ORV_Z, ORV_Z, ORV_Z, ORV_Z, ORV_Z, ORV_Z, ORV_Z, ORV_Z, ORV_Z, ORV_Z, ORV_Z, ORV_Z, ORV_Z, ORV_Z, ORV_Z, ORV_Z
#define ORV_FS_ACE_GET_TAIL ORV_Z, ORV_Z, ORV_Z, ORV_Z, ORV_Z, ORV_Z, ORV_Z, ORV_Z, 7, 6, 5, 4, 9, 8, ORV_Z, ORV_Z
/* Encoding: wire bytes 0-15 from record bytes 0-15 and 16-31, 40-55 from
 * record bytes 48-63; the rest zero. */
#define ORV_FS_ACE_PUT_LO 0, 1, 2, 3, 11, 10, 9, 8, ORV_Z, ORV_Z, ORV_Z, ORV_Z, ORV_Z, ORV_Z, ORV_Z, ORV_Z
#define ORV_FS_ACE_PUT_UID ORV_Z, ORV_Z, ORV_Z, ORV_Z, ORV_Z, ORV_Z, ORV_Z, ORV_Z, 3, 2, 1, 0, ORV_Z, ORV_Z, ORV_Z, ORV_Z
#define ORV_FS_ACE_PUT_TAIL ORV_Z, ORV_Z, ORV_Z, ORV_Z, 11, 10, 9, 8, 13, 12, ORV_Z, ORV_Z, ORV_Z, ORV_Z, ORV_Z, ORV_Z

__attribute__((target("ssse3"))) orv_rpc_arrdim_t orv_fs_ace_put_ssse3(orv_otw_t *out, const orv_uint8_t *rec,
                                                                        orv_rpc_arrdim_t i, orv_rpc_arrdim_t count)
{
    __m128i lo = _mm_setr_epi8(ORV_FS_ACE_PUT_LO), uid = _mm_setr_epi8(ORV_FS_ACE_PUT_UID);
    __m128i tail = _mm_setr_epi8(ORV_FS_ACE_PUT_TAIL), zero = _mm_setzero_si128();
    for (; i < count; i++) {
        ORV_FS_ACE_KEEP(lo);
        ORV_FS_ACE_KEEP(uid);
        ORV_FS_ACE_KEEP(tail);
        const orv_uint8_t *r = rec + (size_t)i * 64;
        orv_otw_t *w = out + (size_t)i * 56;
        if (!orv_fs_ace_value32_native(orv_fs_ace_load32(r + 8)))
            break;
        const __m128i head = _mm_or_si128(_mm_shuffle_epi8(_mm_loadu_si128((const __m128i *)r), lo),
                                          _mm_shuffle_epi8(_mm_loadu_si128((const __m128i *)(r + 16)), uid));
        _mm_storeu_si128((__m128i *)w, head);
        _mm_storeu_si128((__m128i *)(w + 16), zero);
        _mm_storeu_si128((__m128i *)(w + 24), zero);
        _mm_storeu_si128((__m128i *)(w + 40), _mm_shuffle_epi8(_mm_loadu_si128((const __m128i *)(r + 48)), tail));
    }
    return i;
}

__attribute__((target("ssse3"))) orv_rpc_arrdim_t orv_fs_ace_get_ssse3(const orv_otw_t *in, orv_uint8_t *rec,
                                                                        orv_rpc_arrdim_t i, orv_rpc_arrdim_t count)
{
    __m128i lo = _mm_setr_epi8(ORV_FS_ACE_GET_LO), uid = _mm_setr_epi8(ORV_FS_ACE_GET_UID);
    __m128i tail = _mm_setr_epi8(ORV_FS_ACE_GET_TAIL), zero = _mm_setzero_si128();
    for (; i < count; i++) {
        ORV_FS_ACE_KEEP(lo);
        ORV_FS_ACE_KEEP(uid);
        ORV_FS_ACE_KEEP(tail);
        const orv_otw_t *w = in + (size_t)i * 56;
        orv_uint8_t *r = rec + (size_t)i * 64;
        if (!orv_fs_ace_value32_wire(orv_fs_ace_load32(w + 4)))
            break;
        const __m128i head = _mm_loadu_si128((const __m128i *)w);
        _mm_storeu_si128((__m128i *)r, _mm_shuffle_epi8(head, lo));
        _mm_storeu_si128((__m128i *)(r + 16), _mm_shuffle_epi8(head, uid));
        _mm_storeu_si128((__m128i *)(r + 32), zero);
        _mm_storeu_si128((__m128i *)(r + 48), _mm_shuffle_epi8(_mm_loadu_si128((const __m128i *)(w + 40)), tail));
    }
    return i;
}

/* Two entries' kinds tested at once: both words clear outside the kind's
 * bits, then one bit of a table of the pairs of 32-bit kinds (the first
 * kind in bits 0-2 of its index, the second in bits 3-5). */
constexpr orv_uint64_t orv_fs_ace_kind_pairs(orv_uint32_t kinds)
{
    orv_uint64_t pairs = 0;
    for (orv_uint32_t a = 0; a < 8; a++)
        for (orv_uint32_t b = 0; b < 8; b++)
            if ((kinds >> a & 1u) != 0 && (kinds >> b & 1u) != 0)
                pairs |= (orv_uint64_t)1 << (a | b << 3);
    return pairs;
}

inline bool orv_fs_ace_value32_wire2(orv_uint32_t k0, orv_uint32_t k1, orv_uint64_t pairs)
{
    return ((k0 | k1) & ~0x07000000u) == 0 && (pairs >> (k0 >> 24 | k1 >> 21) & 1u) != 0;
}

/* Four entries' kinds: the four words clear outside the kind's bits, then
 * a bit of the pairs' table for each half, tested apart (folded into one
 * mask test, the two took more instructions than they do alone). */
inline bool orv_fs_ace_value32_wire4(const orv_otw_t *w, orv_uint64_t pairs)
{
    const orv_uint32_t k0 = orv_fs_ace_load32(w + 4), k1 = orv_fs_ace_load32(w + 60);
    const orv_uint32_t k2 = orv_fs_ace_load32(w + 116), k3 = orv_fs_ace_load32(w + 172);
    if (((k0 | k1 | k2 | k3) & ~0x07000000u) != 0 || (pairs >> (k0 >> 24 | k1 >> 21) & 1u) == 0)
        return false;
    ORV_FS_ACE_KEEP_WORD(pairs);
    return (pairs >> (k2 >> 24 | k3 >> 21) & 1u) != 0;
}

__attribute__((target("avx2"), always_inline)) inline void orv_fs_ace_get1_avx2(orv_uint8_t *r, const orv_otw_t *w,
                                                                                __m256i lo, __m256i tail)
{
    const __m256i head = _mm256_broadcastsi128_si256(_mm_loadu_si128((const __m128i *)w));
    const __m256i back = _mm256_broadcastsi128_si256(_mm_loadu_si128((const __m128i *)(w + 40)));
    _mm256_storeu_si256((__m256i *)r, _mm256_shuffle_epi8(head, lo));
    _mm256_storeu_si256((__m256i *)(r + 32), _mm256_shuffle_epi8(back, tail));
}

__attribute__((target("avx2"))) orv_rpc_arrdim_t orv_fs_ace_put_avx2(orv_otw_t *out, const orv_uint8_t *rec,
                                                                      orv_rpc_arrdim_t i, orv_rpc_arrdim_t count)
{
    __m128i lo = _mm_setr_epi8(ORV_FS_ACE_PUT_LO), uid = _mm_setr_epi8(ORV_FS_ACE_PUT_UID);
    __m256i tail = _mm256_setr_epi8(ORV_FS_ACE_ZERO16, ORV_FS_ACE_PUT_TAIL);
    orv_uint32_t kinds = ORV_FS_ACE_VALUE32_KINDS;
    for (; i < count; i++) {
        ORV_FS_ACE_KEEP(lo);
        ORV_FS_ACE_KEEP(uid);
        ORV_FS_ACE_KEEP(tail);
        ORV_FS_ACE_KEEP_WORD(kinds);
        const orv_uint8_t *r = rec + (size_t)i * 64;
        orv_otw_t *w = out + (size_t)i * 56;
        if (!orv_fs_ace_value32_native(orv_fs_ace_load32(r + 8), kinds))
            break;
        const __m128i head = _mm_or_si128(_mm_shuffle_epi8(_mm_loadu_si128((const __m128i *)r), lo),
                                          _mm_shuffle_epi8(_mm_loadu_si128((const __m128i *)(r + 16)), uid));
        /* Bytes 0-31, then 24-55 (the overlap is zero in both). */
        _mm256_storeu_si256((__m256i *)w, _mm256_zextsi128_si256(head));
        const __m256i back = _mm256_broadcastsi128_si256(_mm_loadu_si128((const __m128i *)(r + 48)));
        _mm256_storeu_si256((__m256i *)(w + 24), _mm256_shuffle_epi8(back, tail));
    }
    return i;
}

/* Four entries a step while all are of the 32-bit kinds, then two, then
 * one (the decode only: the encoder's pairs were slower, 92 to 99 ns a
 * set). */
__attribute__((target("avx2"))) orv_rpc_arrdim_t orv_fs_ace_get_avx2(const orv_otw_t *in, orv_uint8_t *rec,
                                                                      orv_rpc_arrdim_t i, orv_rpc_arrdim_t count)
{
    __m256i lo = _mm256_setr_epi8(ORV_FS_ACE_GET_LO, ORV_FS_ACE_GET_UID);
    __m256i tail = _mm256_setr_epi8(ORV_FS_ACE_ZERO16, ORV_FS_ACE_GET_TAIL);
    orv_uint64_t pairs = orv_fs_ace_kind_pairs(ORV_FS_ACE_VALUE32_KINDS);
    ORV_FS_ACE_KEEP_WORD(pairs);
    const orv_otw_t *w = in + (size_t)i * 56;
    orv_uint8_t *r = rec + (size_t)i * 64;
    if (count - i >= 4)
        for (const orv_rpc_arrdim_t last = count - 3; i < last; i += 4, w += 224, r += 256) {
            ORV_FS_ACE_KEEP(lo);
            ORV_FS_ACE_KEEP(tail);
            if (!orv_fs_ace_value32_wire4(w, pairs))
                break;
            orv_fs_ace_get1_avx2(r, w, lo, tail);
            orv_fs_ace_get1_avx2(r + 64, w + 56, lo, tail);
            orv_fs_ace_get1_avx2(r + 128, w + 112, lo, tail);
            orv_fs_ace_get1_avx2(r + 192, w + 168, lo, tail);
        }
    if (count - i >= 2)
        for (const orv_rpc_arrdim_t last = count - 1; i < last; i += 2, w += 112, r += 128) {
            ORV_FS_ACE_KEEP(lo);
            ORV_FS_ACE_KEEP(tail);
            if (!orv_fs_ace_value32_wire2(orv_fs_ace_load32(w + 4), orv_fs_ace_load32(w + 60), pairs))
                break;
            orv_fs_ace_get1_avx2(r, w, lo, tail);
            orv_fs_ace_get1_avx2(r + 64, w + 56, lo, tail);
        }
    for (; i < count; i++, w += 56, r += 64) {
        if (!orv_fs_ace_value32_wire(orv_fs_ace_load32(w + 4)))
            break;
        orv_fs_ace_get1_avx2(r, w, lo, tail);
    }
    return i;
}

/* Decoding with every store aligned (AVX-512 with byte permutes on 32-byte
 * vectors). The records lie 8 bytes apart from 32-byte lines' starts as
 * often as not, and a store across two cache lines cost the AVX2 kernel
 * some two fifths of its time. The records of a run are contiguous, so
 * from a run's second element on, an element's record goes out as the
 * aligned 32 bytes that end its predecessor's record and start its own,
 * then the aligned 32 bytes after those: both from one load of the
 * predecessor's last 16 wire bytes and the element's first 16. The first
 * element takes the AVX2 stores (the bytes before its record are not the
 * run's), and the last one taken is stored again, which writes the end of
 * its record. Nothing outside the elements taken is written. */

/* The wire byte of record byte j of an element, or -1 for a zero byte: the
 * places of the other kernels' shuffles (record bytes 48-63 from wire bytes
 * 40-55). */
constexpr signed char orv_fs_ace_get_places[64] = {ORV_FS_ACE_GET_LO, ORV_FS_ACE_GET_UID, ORV_FS_ACE_ZERO16,
                                                   ORV_FS_ACE_GET_TAIL};
constexpr int orv_fs_ace_record_source(int j)
{
    const int from = orv_fs_ace_get_places[j];
    return from < 0 ? -1 : j >= 48 ? 40 + from : from;
}

/* The source of byte c of the bytes from record byte -S (the
 * predecessor's last S bytes, then the element's first) in a vector of
 * the predecessor's wire bytes 40-55 (bytes 0-15) and the element's 0-15
 * (16-31), or -1 for a zero byte. */
constexpr int orv_fs_ace_span_source(int s, int c)
{
    const int j = c - s;
    const int from = j < 0 ? orv_fs_ace_record_source(64 + j) : orv_fs_ace_record_source(j);
    return from < 0 ? -1 : j < 0 ? from - 40 : 16 + from;
}

/* The permutes of a record S bytes past a 32-byte boundary: `ends` makes
 * the aligned 32 bytes from record byte -S (the predecessor's last S bytes,
 * then the element's first), `mids` the 32 from byte 32 - S, each with its
 * mask of non-zero bytes; their source is the predecessor's wire bytes
 * 40-55 (vector bytes 0-15) and the element's 0-15 (16-31). */
struct orv_fs_ace_aligned_places {
    orv_uint8_t ends[32], mids[32];
    orv_uint32_t ends_mask, mids_mask;
};

constexpr orv_fs_ace_aligned_places orv_fs_ace_aligned_of(int s)
{
    orv_fs_ace_aligned_places a = {};
    for (int c = 0; c < 32; c++) {
        if (const int from = orv_fs_ace_span_source(s, c); from >= 0) {
            a.ends[c] = (orv_uint8_t)from;
            a.ends_mask |= 1u << c;
        }
        const int mid = orv_fs_ace_record_source(32 - s + c);
        if (mid >= 0) {
            a.mids[c] = (orv_uint8_t)(16 + mid);
            a.mids_mask |= 1u << c;
        }
    }
    return a;
}

/* The sources the places assume: a predecessor's bytes from its wire bytes
 * 40-55, an element's head from its wire bytes 0-15. */
constexpr bool orv_fs_ace_aligned_sources_fit()
{
    for (int j = 0; j < 64; j++) {
        const int from = orv_fs_ace_record_source(j);
        if (from >= 0 && j < 40 && from >= 16)
            return false;
        if (from >= 0 && j >= 40 && (from < 40 || from >= 56))
            return false;
    }
    return true;
}
static_assert(orv_fs_ace_aligned_sources_fit(), "ACL element places");

/* An element's load: its predecessor's wire bytes 40-55, then its own 0-15. */
__attribute__((target("avx2"), always_inline)) inline __m256i orv_fs_ace_aligned_load(const orv_otw_t *w)
{
    return _mm256_loadu_si256((const __m256i *)(w - 16));
}

template <int S>
__attribute__((target("avx2,avx512f,avx512bw,avx512vl,avx512vbmi"), always_inline)) inline void
orv_fs_ace_get1_aligned(orv_uint8_t *r, __m256i v, __m256i ends, __m256i mids)
{
    constexpr orv_fs_ace_aligned_places a = orv_fs_ace_aligned_of(S);
    _mm256_store_si256((__m256i *)(r - S), _mm256_maskz_permutexvar_epi8(a.ends_mask, ends, v));
    if constexpr (a.mids_mask == 0)
        _mm256_store_si256((__m256i *)(r - S + 32), _mm256_setzero_si256());
    else
        _mm256_store_si256((__m256i *)(r - S + 32), _mm256_maskz_permutexvar_epi8(a.mids_mask, mids, v));
}

/* Four elements' kinds tested on their loads (the kind word at vector
 * bytes 20-23): a byte of the word ors in its own 0x80 where it is a kind
 * of another arm (vpshufb of its low four bits; a byte of 0x80 and more
 * gives 0), and the or of the four words must then be zero but for a kind
 * under 8 in the last byte. A word of a refused kind sets a bit under the
 * test's mask, and the or of 32-bit kinds never does (their or is under
 * 8), so the four pass exactly when each does. */
__attribute__((target("avx2"), always_inline)) inline bool orv_fs_ace_value32_vec4(__m256i v0, __m256i v1, __m256i v2,
                                                                                  __m256i v3, __m256i other,
                                                                                  __m256i within)
{
    const __m256i a = _mm256_or_si256(_mm256_or_si256(v0, _mm256_shuffle_epi8(other, v0)),
                                      _mm256_or_si256(v1, _mm256_shuffle_epi8(other, v1)));
    const __m256i b = _mm256_or_si256(_mm256_or_si256(v2, _mm256_shuffle_epi8(other, v2)),
                                      _mm256_or_si256(v3, _mm256_shuffle_epi8(other, v3)));
    return _mm256_testz_si256(_mm256_or_si256(a, b), within) != 0;
}

/* The table of that test: 0x80 at the kinds under 16 that are not 32-bit
 * ones, in every 16-byte lane of a 64-byte vector (the decoder loads its
 * first 32 bytes); and the mask of the bits a passing word leaves clear. */
struct orv_fs_ace_other_kinds {
    orv_uint8_t of[64];
};
constexpr orv_fs_ace_other_kinds orv_fs_ace_other_kinds_of()
{
    orv_fs_ace_other_kinds t = {};
    for (int c = 0; c < 64; c++) {
        const int k = c & 15;
        t.of[c] = k < 8 && (ORV_FS_ACE_VALUE32_KINDS >> k & 1u) != 0 ? 0 : 0x80;
    }
    return t;
}
/* The zero bytes of a passing word look up kind 0 and must or in nothing. */
static_assert((ORV_FS_ACE_VALUE32_KINDS & 1u) != 0, "kind 0 a 32-bit kind");

template <int S>
__attribute__((target("avx2,avx512f,avx512bw,avx512vl,avx512vbmi"))) orv_rpc_arrdim_t orv_fs_ace_get_aligned(
    const orv_otw_t *in, orv_uint8_t *rec, orv_rpc_arrdim_t i, orv_rpc_arrdim_t count)
{
    static constexpr orv_fs_ace_aligned_places a = orv_fs_ace_aligned_of(S);
    static constexpr orv_fs_ace_other_kinds other_of = orv_fs_ace_other_kinds_of();
    __m256i ends = _mm256_loadu_si256((const __m256i *)a.ends), mids = _mm256_loadu_si256((const __m256i *)a.mids);
    __m256i other = _mm256_loadu_si256((const __m256i *)other_of.of);
    __m256i within = _mm256_setr_epi32(0, 0, 0, 0, 0, (int)0xf8ffffffu, 0, 0);
    const orv_otw_t *w = in + (size_t)i * 56;
    orv_uint8_t *r = rec + (size_t)i * 64;
    if (!orv_fs_ace_value32_wire(orv_fs_ace_load32(w + 4)))
        return i;
    /* The first element: its head alone (the bytes before it may be
     * neither the input's nor the run's), stored but for the S bytes
     * before its record. */
    {
        const __m256i v = _mm256_inserti128_si256(_mm256_setzero_si256(), _mm_loadu_si128((const __m128i *)w), 1);
        _mm256_mask_storeu_epi8(r - S, ~((1u << S) - 1), _mm256_maskz_permutexvar_epi8(a.ends_mask, ends, v));
        _mm256_store_si256((__m256i *)(r - S + 32), _mm256_maskz_permutexvar_epi8(a.mids_mask, mids, v));
    }
    i++, w += 56, r += 64;
    if (count - i >= 4)
        for (const orv_rpc_arrdim_t last = count - 3; i < last; i += 4, w += 224, r += 256) {
            ORV_FS_ACE_KEEP(ends);
            ORV_FS_ACE_KEEP(mids);
            ORV_FS_ACE_KEEP(other);
            ORV_FS_ACE_KEEP(within);
            const __m256i v0 = orv_fs_ace_aligned_load(w), v1 = orv_fs_ace_aligned_load(w + 56);
            const __m256i v2 = orv_fs_ace_aligned_load(w + 112), v3 = orv_fs_ace_aligned_load(w + 168);
            if (!orv_fs_ace_value32_vec4(v0, v1, v2, v3, other, within))
                break;
            orv_fs_ace_get1_aligned<S>(r, v0, ends, mids);
            orv_fs_ace_get1_aligned<S>(r + 64, v1, ends, mids);
            orv_fs_ace_get1_aligned<S>(r + 128, v2, ends, mids);
            orv_fs_ace_get1_aligned<S>(r + 192, v3, ends, mids);
        }
    for (; i < count; i++, w += 56, r += 64) {
        if (!orv_fs_ace_value32_wire(orv_fs_ace_load32(w + 4)))
            break;
        orv_fs_ace_get1_aligned<S>(r, orv_fs_ace_aligned_load(w), ends, mids);
    }
    /* The last element's S bytes, from its wire tail alone. */
    const __m256i v = _mm256_castsi128_si256(_mm_loadu_si128((const __m128i *)(w - 16)));
    _mm256_mask_storeu_epi8(r - S, (1u << S) - 1, _mm256_maskz_permutexvar_epi8(a.ends_mask, ends, v));
    return i;
}

/* Decoding a record's line in one store (AVX-512 with byte permutes on
 * 64-byte vectors), for records 8 to 40 bytes past a cache line's start:
 * the line that ends the predecessor's record and starts the element's is
 * one permute of the same load as above (the predecessor's wire bytes
 * 40-55 and the element's 0-15) and one aligned 64-byte store, where the
 * kernel above makes two of each: over the benchmark's 16 entries alone
 * 5.2-5.5 ns against 6.8-6.9. The first element's line and the last one's
 * end go out as masked stores within their lines, so nothing outside the
 * elements taken is written (plain stores of those bytes measured no
 * faster). */
struct orv_fs_ace_line_places {
    orv_uint8_t index[64];
    orv_uint64_t mask;
};

constexpr orv_fs_ace_line_places orv_fs_ace_line_of(int s)
{
    orv_fs_ace_line_places a = {};
    for (int c = 0; c < 64; c++)
        if (const int from = orv_fs_ace_span_source(s, c); from >= 0) {
            a.index[c] = (orv_uint8_t)from;
            a.mask |= (orv_uint64_t)1 << c;
        }
    return a;
}

/* A line S bytes into a record holds the predecessor's record bytes from
 * 64 - S on, which must come from its wire bytes 40-55, and the element's
 * up to 64 - S, from its wire bytes 0-15. */
constexpr bool orv_fs_ace_line_sources_fit(int s)
{
    for (int j = 0; j < 64; j++) {
        const int from = orv_fs_ace_record_source(j);
        if (from >= 0 && j < 64 - s && from >= 16)
            return false;
        if (from >= 0 && j >= 64 - s && (from < 40 || from >= 56))
            return false;
    }
    return true;
}
static_assert(orv_fs_ace_line_sources_fit(8) && orv_fs_ace_line_sources_fit(16) && orv_fs_ace_line_sources_fit(24) &&
                  orv_fs_ace_line_sources_fit(32) && orv_fs_ace_line_sources_fit(40),
              "ACL element places");

template <int S>
__attribute__((target("avx2,avx512f,avx512bw,avx512vl,avx512vbmi"), always_inline)) inline __m512i
orv_fs_ace_line(__m256i v, __m512i index, __mmask64 mask)
{
    /* The index names bytes 0-31 only: the upper half is never read. */
    return _mm512_maskz_permutexvar_epi8(mask, index, _mm512_castsi256_si512(v));
}

/* An element's head alone, where the bytes before it are not the run's. */
__attribute__((target("avx2"), always_inline)) inline __m256i orv_fs_ace_head_load(const orv_otw_t *w)
{
    return _mm256_inserti128_si256(_mm256_setzero_si256(), _mm_loadu_si128((const __m128i *)w), 1);
}

/* The first four elements are tested and stored as one step when they
 * can be: with the first element alone, 16 entries took three single
 * steps after the groups of four (6.4 ns against 5.2 in the kernel alone). */
template <int S>
__attribute__((target("avx2,avx512f,avx512bw,avx512vl,avx512vbmi"))) orv_rpc_arrdim_t orv_fs_ace_get_lines(
    const orv_otw_t *in, orv_uint8_t *rec, orv_rpc_arrdim_t i, orv_rpc_arrdim_t count)
{
    static constexpr orv_fs_ace_line_places a = orv_fs_ace_line_of(S);
    static constexpr orv_fs_ace_other_kinds other_of = orv_fs_ace_other_kinds_of();
    /* The bytes of the first line before the run's first record. */
    constexpr __mmask64 before = ((orv_uint64_t)1 << S) - 1;
    __m512i index = _mm512_loadu_si512(a.index);
    __m256i other = _mm256_loadu_si256((const __m256i *)other_of.of);
    __m256i within = _mm256_setr_epi32(0, 0, 0, 0, 0, (int)0xf8ffffffu, 0, 0);
    __mmask64 mask = a.mask;
    const orv_otw_t *w = in + (size_t)i * 56;
    orv_uint8_t *line = rec + (size_t)i * 64 - S;
    bool started = false;
    if (count - i >= 4) {
        const __m256i v0 = orv_fs_ace_head_load(w), v1 = orv_fs_ace_aligned_load(w + 56);
        const __m256i v2 = orv_fs_ace_aligned_load(w + 112), v3 = orv_fs_ace_aligned_load(w + 168);
        if (orv_fs_ace_value32_vec4(v0, v1, v2, v3, other, within)) {
            _mm512_mask_storeu_epi8(line, ~before, orv_fs_ace_line<S>(v0, index, mask));
            _mm512_store_si512((__m512i *)(line + 64), orv_fs_ace_line<S>(v1, index, mask));
            _mm512_store_si512((__m512i *)(line + 128), orv_fs_ace_line<S>(v2, index, mask));
            _mm512_store_si512((__m512i *)(line + 192), orv_fs_ace_line<S>(v3, index, mask));
            i += 4, w += 224, line += 256;
            started = true;
        }
    }
    if (!started) {
        if (i >= count || !orv_fs_ace_value32_wire(orv_fs_ace_load32(w + 4)))
            return i;
        _mm512_mask_storeu_epi8(line, ~before, orv_fs_ace_line<S>(orv_fs_ace_head_load(w), index, mask));
        i++, w += 56, line += 64;
    }
    /* Once, not in the loops: an opaque value the compiler cannot fold
     * back into the permutes as a load (in the loops, it copied the index
     * to another register every step). */
    ORV_FS_ACE_KEEP(index);
    ORV_FS_ACE_KEEP(other);
    ORV_FS_ACE_KEEP(within);
    ORV_FS_ACE_KEEP_MASK(mask);
    if (count - i >= 4)
        for (const orv_rpc_arrdim_t last = count - 3; i < last; i += 4, w += 224, line += 256) {
            const __m256i v0 = orv_fs_ace_aligned_load(w), v1 = orv_fs_ace_aligned_load(w + 56);
            const __m256i v2 = orv_fs_ace_aligned_load(w + 112), v3 = orv_fs_ace_aligned_load(w + 168);
            if (!orv_fs_ace_value32_vec4(v0, v1, v2, v3, other, within))
                break;
            _mm512_store_si512((__m512i *)line, orv_fs_ace_line<S>(v0, index, mask));
            _mm512_store_si512((__m512i *)(line + 64), orv_fs_ace_line<S>(v1, index, mask));
            _mm512_store_si512((__m512i *)(line + 128), orv_fs_ace_line<S>(v2, index, mask));
            _mm512_store_si512((__m512i *)(line + 192), orv_fs_ace_line<S>(v3, index, mask));
        }
    for (; i < count; i++, w += 56, line += 64) {
        if (!orv_fs_ace_value32_wire(orv_fs_ace_load32(w + 4)))
            break;
        _mm512_store_si512((__m512i *)line, orv_fs_ace_line<S>(orv_fs_ace_aligned_load(w), index, mask));
    }
    /* The last element's S bytes, from its wire tail alone. */
    const __m256i v = _mm256_castsi128_si256(_mm_loadu_si128((const __m128i *)(w - 16)));
    _mm512_mask_storeu_epi8(line, before, orv_fs_ace_line<S>(v, index, mask));
    return i;
}

/* The records' place in their cache line picks the stores: 8 to 40 bytes
 * past its start a line a record, 48 and 56 the 32-byte stores above (the
 * line's head then holds the predecessor's identity, which the load above
 * does not), and records on a 32-byte boundary (or off the 8-byte grid)
 * the AVX2 kernel's. */
__attribute__((target("avx2,avx512f,avx512bw,avx512vl,avx512vbmi"))) orv_rpc_arrdim_t orv_fs_ace_get_avx512(
    const orv_otw_t *in, orv_uint8_t *rec, orv_rpc_arrdim_t i, orv_rpc_arrdim_t count)
{
    switch ((uintptr_t)(rec + (size_t)i * 64) & 63) {
    case 8:
        return orv_fs_ace_get_lines<8>(in, rec, i, count);
    case 16:
        return orv_fs_ace_get_lines<16>(in, rec, i, count);
    case 24:
        return orv_fs_ace_get_lines<24>(in, rec, i, count);
    case 32:
        return orv_fs_ace_get_lines<32>(in, rec, i, count);
    case 40:
        return orv_fs_ace_get_lines<40>(in, rec, i, count);
    case 48:
        return orv_fs_ace_get_aligned<16>(in, rec, i, count);
    case 56:
        return orv_fs_ace_get_aligned<24>(in, rec, i, count);
    default:
        return orv_fs_ace_get_avx2(in, rec, i, count);
    }
}

/* The encoder's places as one permute of a whole record (AVX-512 with
 * byte permutes): each index names the source byte of its wire byte, whose
 * mask bit is clear where the wire byte is zero; the 56 bytes go out in one
 * masked store, so nothing after the element is written. (Decoding a
 * whole record with one permute and one 64-byte store took as long as the
 * AVX2 kernel's two of each: a record's 64 bytes, unaligned, cross a line
 * every time; the aligned stores above are that level's decoder.) */
#define ORV_FS_ACE_W(b) ((orv_uint64_t)1 << (b))
#define ORV_FS_ACE_BYTES(from, n) ((ORV_FS_ACE_W(n) - 1) << (from))
/* Encoding: wire 0-3 record 0-3, 4-7 the kind and 8-11 the value swapped
 * (record 8-11 and 16-19), 44-47 the permissions and 48-49 the info
 * swapped (record 56-59 and 60-61). */
constexpr orv_uint64_t ORV_FS_ACE_PUT_KEEP = ORV_FS_ACE_BYTES(0, 12) | ORV_FS_ACE_BYTES(44, 6);
/* The wire form's 56 bytes. */
constexpr orv_uint64_t ORV_FS_ACE_WIRE_BYTES = ORV_FS_ACE_BYTES(0, 56);

__attribute__((target("avx512f,avx512bw,avx512vbmi"))) inline __m512i orv_fs_ace_put_index()
{
    return _mm512_set_epi8(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 60, 61, 56, 57, 58, 59, 0, 0, 0, 0, 0, 0, 0, 0,
                           0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 16, 17, 18, 19, 8,
                           9, 10, 11, 3, 2, 1, 0);
}

/* Four records' kinds tested on their loads, as the decoder's
 * orv_fs_ace_value32_vec4 tests four wire forms: a kind byte (record byte
 * 8) of another arm ors in 0x80, and the or of the four records must then
 * be zero in bits 3-7 of byte 8 and in bytes 9-11. */
__attribute__((target("avx512f,avx512bw,avx512vbmi"), always_inline)) inline bool orv_fs_ace_value32_rec4(
    __m512i v0, __m512i v1, __m512i v2, __m512i v3, __m512i other, __m512i within)
{
    const __m512i a = _mm512_or_si512(_mm512_or_si512(v0, _mm512_shuffle_epi8(other, v0)),
                                      _mm512_or_si512(v1, _mm512_shuffle_epi8(other, v1)));
    const __m512i b = _mm512_or_si512(_mm512_or_si512(v2, _mm512_shuffle_epi8(other, v2)),
                                      _mm512_or_si512(v3, _mm512_shuffle_epi8(other, v3)));
    return _mm512_test_epi64_mask(_mm512_or_si512(a, b), within) == 0;
}

/* An element's 56 bytes in one masked store. A masked store whose
 * masked-off bytes alone reach into the next page took some 160 ns on the
 * AVX-512 processor measured, whether that page was mapped or not (16
 * elements 5.3 ns elsewhere, and 9-10 ns where an element's own bytes
 * cross the page's end); such an element goes out in plain stores of 32,
 * 16 and 8 bytes instead. The test is made once for each four elements. */
__attribute__((target("avx512f,avx512bw,avx512vbmi"), always_inline)) inline void orv_fs_ace_put1_avx512(
    orv_otw_t *w, __m512i v, __m512i index, __mmask64 keep, __mmask64 bytes)
{
    _mm512_mask_storeu_epi8(w, bytes, _mm512_maskz_permutexvar_epi8(keep, index, v));
}

/* Whether n bytes from w stay within w's page (the processor's smallest). */
constexpr uintptr_t ORV_FS_ACE_PAGE = 4096;
inline bool orv_fs_ace_within_page(const orv_otw_t *w, size_t n)
{
    return ((uintptr_t)w & (ORV_FS_ACE_PAGE - 1)) + n <= ORV_FS_ACE_PAGE;
}

__attribute__((target("avx512f,avx512bw,avx512vbmi"), always_inline)) inline void orv_fs_ace_put1_paged(
    orv_otw_t *w, __m512i v, __m512i index, __mmask64 keep, __mmask64 bytes)
{
    if (orv_fs_ace_within_page(w, 64) || !orv_fs_ace_within_page(w, 56)) {
        orv_fs_ace_put1_avx512(w, v, index, keep, bytes);
        return;
    }
    /* The masked forms: the plain ones start from an undefined vector,
     * which the compiler warns of. */
    const __m512i out = _mm512_maskz_permutexvar_epi8(keep, index, v);
    _mm256_storeu_si256((__m256i *)w, _mm512_maskz_extracti64x4_epi64(0xf, out, 0));
    _mm_storeu_si128((__m128i *)(w + 32), _mm512_maskz_extracti32x4_epi32(0xf, out, 2));
    _mm_storel_epi64((__m128i *)(w + 48), _mm512_maskz_extracti32x4_epi32(0xf, out, 3));
}

/* Four elements whose stores reach into the next page, out of the loop:
 * taken into it, the compiler kept a pointer of its own for each of the
 * four and moved all four on each step (16 elements 6.0 ns against 5.3). */
__attribute__((target("avx512f,avx512bw,avx512vbmi"), noinline, cold)) void orv_fs_ace_put4_paged(
    orv_otw_t *w, __m512i v0, __m512i v1, __m512i v2, __m512i v3, __m512i index, __mmask64 keep, __mmask64 bytes)
{
    orv_fs_ace_put1_paged(w, v0, index, keep, bytes);
    orv_fs_ace_put1_paged(w + 56, v1, index, keep, bytes);
    orv_fs_ace_put1_paged(w + 112, v2, index, keep, bytes);
    orv_fs_ace_put1_paged(w + 168, v3, index, keep, bytes);
}

/* Four elements a step while all four are of the 32-bit kinds, then one:
 * an element's scalar test of its kind (a load and two branches) took a
 * quarter of the kernel's time. */
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) orv_rpc_arrdim_t orv_fs_ace_put_avx512(
    orv_otw_t *out, const orv_uint8_t *rec, orv_rpc_arrdim_t i, orv_rpc_arrdim_t count)
{
    static constexpr orv_fs_ace_other_kinds other_of = orv_fs_ace_other_kinds_of();
    __m512i index = orv_fs_ace_put_index();
    __m512i other = _mm512_loadu_si512(other_of.of);
    __m512i within = _mm512_set_epi32(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, (int)0xfffffff8u, 0, 0);
    orv_uint32_t kinds = ORV_FS_ACE_VALUE32_KINDS;
    __mmask64 keep = ORV_FS_ACE_PUT_KEEP, bytes = ORV_FS_ACE_WIRE_BYTES;
    ORV_FS_ACE_KEEP_MASK(keep);
    ORV_FS_ACE_KEEP_MASK(bytes);
    const orv_uint8_t *r = rec + (size_t)i * 64;
    orv_otw_t *w = out + (size_t)i * 56;
    if (count - i >= 4)
        for (const orv_rpc_arrdim_t last = count - 3; i < last; i += 4, r += 256, w += 224) {
            ORV_FS_ACE_KEEP(index);
            ORV_FS_ACE_KEEP(other);
            ORV_FS_ACE_KEEP(within);
            const __m512i v0 = _mm512_loadu_si512(r), v1 = _mm512_loadu_si512(r + 64);
            const __m512i v2 = _mm512_loadu_si512(r + 128), v3 = _mm512_loadu_si512(r + 192);
            if (!orv_fs_ace_value32_rec4(v0, v1, v2, v3, other, within))
                break;
            if (__builtin_expect(orv_fs_ace_within_page(w, 168 + 64), 1)) {
                orv_fs_ace_put1_avx512(w, v0, index, keep, bytes);
                orv_fs_ace_put1_avx512(w + 56, v1, index, keep, bytes);
                orv_fs_ace_put1_avx512(w + 112, v2, index, keep, bytes);
                orv_fs_ace_put1_avx512(w + 168, v3, index, keep, bytes);
            } else {
                orv_fs_ace_put4_paged(w, v0, v1, v2, v3, index, keep, bytes);
            }
        }
    for (; i < count; i++, r += 64, w += 56) {
        ORV_FS_ACE_KEEP(index);
        ORV_FS_ACE_KEEP_WORD(kinds);
        if (!orv_fs_ace_value32_native(orv_fs_ace_load32(r + 8), kinds))
            break;
        orv_fs_ace_put1_paged(w, _mm512_loadu_si512(r), index, keep, bytes);
    }
    return i;
}

const orv_fs_ace_runs_kernels orv_fs_ace_kernels_ssse3 = {orv_fs_ace_put_ssse3, orv_fs_ace_get_ssse3};
const orv_fs_ace_runs_kernels orv_fs_ace_kernels_avx2 = {orv_fs_ace_put_avx2, orv_fs_ace_get_avx2};
const orv_fs_ace_runs_kernels orv_fs_ace_kernels_avx512 = {orv_fs_ace_put_avx512, orv_fs_ace_get_avx512};
#endif

orv_rpc_arrdim_t orv_fs_ace_put_none(orv_otw_t *, const orv_uint8_t *, orv_rpc_arrdim_t i, orv_rpc_arrdim_t)
{
    return i;
}

orv_rpc_arrdim_t orv_fs_ace_get_none(const orv_otw_t *, orv_uint8_t *, orv_rpc_arrdim_t i, orv_rpc_arrdim_t)
{
    return i;
}

const orv_fs_ace_runs_kernels orv_fs_ace_kernels_none = {orv_fs_ace_put_none, orv_fs_ace_get_none};

orv_rpc_arrdim_t orv_fs_ace_put_first(orv_otw_t *out, const orv_uint8_t *rec, orv_rpc_arrdim_t i,
                                      orv_rpc_arrdim_t count);
orv_rpc_arrdim_t orv_fs_ace_get_first(const orv_otw_t *in, orv_uint8_t *rec, orv_rpc_arrdim_t i,
                                      orv_rpc_arrdim_t count);

/* Until the first call chooses, a table that chooses and calls the choice. */
const orv_fs_ace_runs_kernels orv_fs_ace_kernels_first = {orv_fs_ace_put_first, orv_fs_ace_get_first};

orv_rpc_arrdim_t orv_fs_ace_put_first(orv_otw_t *out, const orv_uint8_t *rec, orv_rpc_arrdim_t i,
                                      orv_rpc_arrdim_t count)
{
    orv_fs_ace_runs_select(ORV_FS_ACE_RUNS_AVX512);
    return orv_fs_ace_runs_chosen.load(std::memory_order_acquire)->put(out, rec, i, count);
}

orv_rpc_arrdim_t orv_fs_ace_get_first(const orv_otw_t *in, orv_uint8_t *rec, orv_rpc_arrdim_t i,
                                      orv_rpc_arrdim_t count)
{
    orv_fs_ace_runs_select(ORV_FS_ACE_RUNS_AVX512);
    return orv_fs_ace_runs_chosen.load(std::memory_order_acquire)->get(in, rec, i, count);
}

}  // namespace

std::atomic<const orv_fs_ace_runs_kernels *> orv_fs_ace_runs_chosen{&orv_fs_ace_kernels_first};

int orv_fs_ace_runs_select(int limit)
{
    const orv_fs_ace_runs_kernels *k = &orv_fs_ace_kernels_none;
    int level = ORV_FS_ACE_RUNS_PORTABLE;
#if defined(__x86_64__)
    __builtin_cpu_init();
    /* That level's decoder permutes 32-byte vectors (VL). */
    if (limit >= ORV_FS_ACE_RUNS_AVX512 && __builtin_cpu_supports("avx2") && __builtin_cpu_supports("avx512f") &&
        __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl") &&
        __builtin_cpu_supports("avx512vbmi"))
        k = &orv_fs_ace_kernels_avx512, level = ORV_FS_ACE_RUNS_AVX512;
    else if (limit >= ORV_FS_ACE_RUNS_AVX2 && __builtin_cpu_supports("avx2"))
        k = &orv_fs_ace_kernels_avx2, level = ORV_FS_ACE_RUNS_AVX2;
    else if (limit >= ORV_FS_ACE_RUNS_SSSE3 && __builtin_cpu_supports("ssse3"))
        k = &orv_fs_ace_kernels_ssse3, level = ORV_FS_ACE_RUNS_SSSE3;
#else
    (void)limit;
#endif
    orv_fs_ace_runs_chosen.store(k, std::memory_order_release);
    return level;
}
