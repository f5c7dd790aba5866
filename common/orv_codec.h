/*
 * Runtime of the generated wire codecs. tools/orv_codegen.py turns a
 * description file (*.wire) into a header and a source that rely only on
 * what is declared here: the wire byte and count types, the codec status
 * codes, the per-type descriptor through which generic code drives any wire
 * type, the generic receive, send and duplicate paths, and the small shared
 * helpers of the generated sizing, comparison and log functions.
 *
 * Invariants every generated family keeps:
 * - integers travel in the host's order, which must be little-endian;
 * - a decoded or duplicated variable-size value is its top-level record plus
 *   exactly one block (all out-of-line data), allocated from the main pool;
 * - every measurement of received bytes is checked against the end of the
 *   received data before it is read.
 */
#pragma once

#include <bit>
#include <string.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/orv_convert_flags_32.h"
#include "common/orv_log.h"
#include "common/orv_mem.h"
#include "common/orv_types.h"

static_assert(std::endian::native == std::endian::little, "wire integers are the host's, which must be little-endian");

typedef orv_uint8_t orv_otw_t;
typedef orv_uint32_t orv_rpc_arrdim_t;

/* Codes of the RPC range that the codecs return. */
enum : orv_status_t {
    ORV_E_CODEC_ARRAY_MAX = 2030,
    ORV_E_CODEC_BAD_DISCRIMINATOR = 2031,
    ORV_E_CODEC_SHORT_DATA = 2306,
};

/* Which sizing function is running; its name goes into the 2030 log line. */
typedef enum orv_codec_fn_e {
    ORV_CODEC_GET_SIZE = 0,
    ORV_CODEC_GET_SIZE_CORE = 1,
    ORV_CODEC_GET_SIZE_OTW = 2,
    ORV_CODEC_GET_SIZE_OTW_ONLY = 3,
    /* The core measure of T_free: a union's dup_like discriminant counts as
     * its arm (it owns nothing), so every copy T_dup_noalloc made frees. */
    ORV_CODEC_FREE_SIZE = 4,
    /* The core measure of T_dup and T_alloc of a type saying unset_copies:
     * a dup_like discriminant counts as its arm there too. */
    ORV_CODEC_COPY_SIZE = 5,
} orv_codec_fn_t;

/* One per wire type, named T_codec_desc. Pointers of families a type does
 * not have are null. otw_size is the wire size of a fixed-size type and 0
 * for a variable-size one, whose six sizing and codec pointers are set. */
typedef struct orv_codec_desc_s {
    const char *name;
    size_t mem_size;
    size_t otw_size;
    orv_status_t (*marshall)(const void *in, orv_otw_t *out);
    orv_status_t (*unmarshall)(const orv_otw_t *in, void *out);
    orv_status_t (*marshall_internal)(const void *in, orv_otw_t *const *out, size_t size, size_t *bytes_consumed);
    orv_status_t (*unmarshall_internal)(const orv_otw_t *const *in, void *out, void *buf, size_t size,
                                        size_t *otw_consumed, size_t *in_core_consumed);
    orv_status_t (*get_size)(const void *var, size_t *sizep);
    orv_status_t (*get_size_core)(const void *var, size_t *sizep);
    orv_status_t (*get_size_otw_internal)(const orv_otw_t *const *var, size_t *core_sizep, size_t *wire_sizep,
                                          const orv_otw_t *buf_end);
    orv_status_t (*cmp_full)(const void *item1, const void *item2, int *cmp, char *diffbuf, size_t diffbuf_len);
    void (*log)(orv_log_prio_t priority, int flags, const char *prefix, const void *data);
    orv_status_t (*dup_noalloc)(const void *src, void *dest, void *var_data, size_t *core_used);
    /* The pool of decoded, duplicated and allocated values (a description's
     * pool declaration); ORV_MEM_POOL_ID__NOT_VALID stands for the main pool. */
    orv_mem_pool_id_t pool = ORV_MEM_POOL_ID__NOT_VALID;
} orv_codec_desc_t;

/* The pool the families of a type charge. */
static inline orv_mem_pool_id_t orv_codec_pool(const orv_codec_desc_t *desc)
{
    return desc->pool != ORV_MEM_POOL_ID__NOT_VALID ? desc->pool : ORV_MEM_POOL_ID__ORV_MAIN;
}

/* Byte order of the wire: integers travel little-endian, the host's order,
 * so the conversions are identities that compile to plain moves. */
constexpr orv_uint16_t orv_sys_little_hton16(orv_uint16_t v) { return v; }
constexpr orv_uint32_t orv_sys_little_hton32(orv_uint32_t v) { return v; }
constexpr orv_uint64_t orv_sys_little_hton64(orv_uint64_t v) { return v; }
constexpr orv_uint16_t orv_sys_little_ntoh16(orv_uint16_t v) { return v; }
constexpr orv_uint32_t orv_sys_little_ntoh32(orv_uint32_t v) { return v; }
constexpr orv_uint64_t orv_sys_little_ntoh64(orv_uint64_t v) { return v; }

/* ---- generic paths over a descriptor ---------------------------------- */

/* Receive path: measures the wire form at in against in_end (required: 7
 * when null), allocates the block when one is needed (5 on failure) and
 * decodes into out. On success *block and *block_size (both may be null
 * pointers for fixed-size types) describe the block the caller frees with
 * orv_free(block, block_size, orv_codec_pool(desc)); on failure
 * nothing stays allocated, they are null and 0, and out is all zero when
 * the decode had begun to fill it (untouched when the measure refused,
 * the block could not be had or the bytes were too few). *otw_consumed
 * (optional) is the number of wire bytes read. */
orv_status_t _orv_codec_decode(const orv_codec_desc_t *desc, const orv_otw_t *in, const orv_otw_t *in_end, void *out,
                               void **block, size_t *block_size, size_t *otw_consumed, const char *file, int line);
#define orv_codec_decode(desc, in, in_end, out, block, block_size, otw_consumed) \
    _orv_codec_decode((desc), (in), (in_end), (out), (block), (block_size), (otw_consumed), ORV_FILE_LINE)

/* Send path: sizes the value, allocates a buffer of its wire size (5) and
 * marshals into it; null and 0 on any failure. */
orv_status_t _orv_codec_encode(const orv_codec_desc_t *desc, const void *in, orv_otw_t **buf, size_t *buf_size,
                               const char *file, int line);
#define orv_codec_encode(desc, in, buf, buf_size) _orv_codec_encode((desc), (in), (buf), (buf_size), ORV_FILE_LINE)

/* Marshals into the caller's buffer of out_len bytes: 21 when it is too
 * small (nothing written), else the codec's status; *written optional. */
orv_status_t orv_codec_encode_into(const orv_codec_desc_t *desc, const void *in, orv_otw_t *out, size_t out_len,
                                   size_t *written);

/* Shape procedure of a type (T_shape): lays the out-of-line parts of dst
 * out in block from *used on, taking counts and discriminants from templ
 * (dst may be templ); 2031 for a discriminant of a template element that
 * selects no arm and is not the all-ones code. */
typedef orv_status_t (*orv_codec_shape_fn_t)(void *dst, const void *templ, orv_uint8_t *block, size_t *used);

/* The out-of-line size T_alloc and T_dup measure: desc's get_size_core
 * unless the type gives its own (unset_copies). */
typedef orv_status_t (*orv_codec_core_size_fn_t)(const void *var, size_t *sizep);

/* What T_dup and T_alloc get back: the status and the record, which the
 * generated function stores through its caller's pointer. The record goes
 * in and comes back by value, so the generated functions keep no local
 * whose address escapes (under AddressSanitizer each such frame was a few
 * hundred bytes of code in every type's family). */
typedef struct orv_codec_rec_result_s {
    orv_status_t status;
    void *rec;
} orv_codec_rec_result_t;

/* The end of every generated T_alloc: tmp is a zeroed record, allocated
 * by T_alloc from the type's pool, that holds the shape (counts,
 * discriminants, templates as data pointers), freed here when free_tmp
 * (else it is the caller's stack). Measures it with
 * T_get_size_core (2030, 2031), allocates the record when the_struct is
 * null and one block (5, nothing kept), shapes tmp and copies it over the
 * record (shape may be null: no parts). A template element whose
 * fixed-size union selects no arm is found only while shaping: 2031, with
 * nothing kept and a caller's record unchanged (tmp is shaped in place and
 * copied over the record only once the shape succeeded). */
orv_codec_rec_result_t _orv_codec_alloc_rec(const orv_codec_desc_t *desc, void *tmp, bool free_tmp, void *the_struct,
                                            orv_codec_shape_fn_t shape, const char *file, int line,
                                            orv_codec_core_size_fn_t core_size = nullptr);

/* The duplicate algorithm shared by every T_dup: dest null asks for the
 * top-level record to be allocated; *size (optional) gets the block size. */
orv_codec_rec_result_t _orv_codec_dup_rec(const orv_codec_desc_t *desc, const void *src, void *dest, size_t *size,
                                          const char *file, int line, orv_codec_core_size_fn_t core_size = nullptr);

/* T_dup_noalloc of a variable-size type: desc's dup_noalloc into dest and
 * var_data, the block bytes it used dropped. */
orv_status_t orv_codec_dup_noalloc(const orv_codec_desc_t *desc, const void *src, void *dest, void *var_data);

/* ---- helpers of the generated functions -------------------------------- */

/* On the walks of a counted array of variable-size elements: the element's
 * walk, and every walk of its unit that it calls, is taken inline into the
 * loop. The calls per element (and their spills of counts and cursors) were
 * most of the time of such an array. */
#define ORV_CODEC_FLATTEN __attribute__((flatten))

/* A member's own walks as an inline record calls them for a shape it does
 * not take in (another code, another count): never flattened into the
 * record's walks, whose code and registers are then those of the shapes
 * they do take in. */
#define ORV_CODEC_APART __attribute__((noinline, cold))

/* True when n bytes from p lie before end (no bound when end is null). One
 * subtraction and compare on the walks' hot path: a null end is 2^64 - p
 * bytes away, more than any message holds, so it needs no branch of its own. */
static inline bool orv_codec_fits(const orv_otw_t *p, const orv_otw_t *end, size_t n)
{
    return (uintptr_t)end - (uintptr_t)p >= n;
}

/* Adds count * each to *acc; false on overflow. */
static inline bool orv_codec_add(size_t *acc, size_t count, size_t each)
{
    size_t m;
    return !__builtin_mul_overflow(count, each, &m) && !__builtin_add_overflow(*acc, m, acc);
}

static inline size_t orv_codec_round4(size_t n) { return (n + 3) & ~(size_t)3; }

/* Copies n bytes between a message and a block (never overlapping). The
 * counted byte arrays are mostly short (keys, capabilities, names), and a
 * call to memcpy cost more than such a copy: up to 128 bytes are moved
 * inline, as a run from the start and a run, as long or shorter, ending at
 * the end (the two overlap); each class takes the fewest 16-byte moves. */
template <size_t N>
static inline void orv_codec_move(orv_uint8_t *d, const orv_uint8_t *s)
{
    memcpy(d, s, N);
}
static inline void orv_codec_copy_bytes(void *dst, const void *src, size_t n)
{
    orv_uint8_t *d = (orv_uint8_t *)dst;
    const orv_uint8_t *s = (const orv_uint8_t *)src;
    if (n > 64) {
        if (n > 128) {
            memcpy(d, s, n);
        } else if (n > 96) {
            orv_codec_move<64>(d, s);
            orv_codec_move<64>(d + n - 64, s + n - 64);
        } else if (n > 80) {
            orv_codec_move<64>(d, s);
            orv_codec_move<32>(d + n - 32, s + n - 32);
        } else {
            /* An 80-byte capability: five moves, not eight. */
            orv_codec_move<64>(d, s);
            orv_codec_move<16>(d + n - 16, s + n - 16);
        }
    } else if (n > 32) {
        if (n > 48) {
            orv_codec_move<32>(d, s);
            orv_codec_move<32>(d + n - 32, s + n - 32);
        } else {
            orv_codec_move<32>(d, s);
            orv_codec_move<16>(d + n - 16, s + n - 16);
        }
    } else if (n >= 16) {
        orv_codec_move<16>(d, s);
        orv_codec_move<16>(d + n - 16, s + n - 16);
    } else if (n >= 8) {
        orv_codec_move<8>(d, s);
        orv_codec_move<8>(d + n - 8, s + n - 8);
    } else if (n >= 4) {
        orv_codec_move<4>(d, s);
        orv_codec_move<4>(d + n - 4, s + n - 4);
    } else if (n != 0) {
        d[0] = s[0];
        d[n / 2] = s[n / 2];
        d[n - 1] = s[n - 1];
    }
}

/* Two words as one 16-byte store where the processor has them, for the
 * hand-written codecs that build a record or wire form in registers and
 * store each byte once: a clear followed by the fields stored every line
 * twice, in overlapping pieces, and a local array copied out is built on
 * the stack and read back in wider pieces than it was written (a failed
 * store forward per record). */
static inline void orv_codec_put_words(void *p, orv_uint64_t lo, orv_uint64_t hi)
{
#if defined(__SSE2__)
    _mm_storeu_si128((__m128i *)p, _mm_set_epi64x((long long)hi, (long long)lo));
#else
    memcpy(p, &lo, sizeof(lo));
    memcpy((orv_uint8_t *)p + 8, &hi, sizeof(hi));
#endif
}

/* A zero code word and the 8 bytes at arm (an absent attribute page's 12
 * wire bytes, or a reserved slot's) in one 16-byte store, where its two
 * pieces took two: its last 4 bytes, zero, lie under the first word of what
 * follows, which the caller writes next on every path. */
static inline void orv_codec_put_absent16(orv_otw_t *p, const void *arm)
{
#if defined(__SSE2__)
    _mm_storeu_si128((__m128i *)p, _mm_slli_si128(_mm_loadl_epi64((const __m128i *)arm), 4));
#else
    const orv_uint32_t zero = 0;
    memcpy(p, &zero, sizeof(zero));
    memcpy(p + 4, arm, 8);
#endif
}

/* A decoded 24-byte union record of code 0 whose arm is the 8 bytes at arm
 * (an absent attribute page): its code word and the arm with the zeros after
 * it, two stores where a clear of the record and the arm over it took three. */
static inline void orv_codec_get_absent24(void *rec, const orv_otw_t *arm)
{
    const orv_uint64_t zero = 0;
    memcpy(rec, &zero, sizeof(zero));
#if defined(__SSE2__)
    /* The arm loaded into the vector's low half (the high half zero), not
     * through a general register and a move into the vector. */
    _mm_storeu_si128((__m128i *)((orv_uint8_t *)rec + 8), _mm_loadl_epi64((const __m128i *)arm));
#else
    orv_uint64_t v;
    memcpy(&v, arm, sizeof(v));
    orv_codec_put_words((orv_uint8_t *)rec + 8, v, 0);
#endif
}

/* A decoded reserved slot of code 0 (a 16-byte record: the code word, then
 * the 8 bytes at arm) in one store. */
static inline void orv_codec_get_absent16(void *rec, const orv_otw_t *arm)
{
#if defined(__SSE2__)
    _mm_storeu_si128((__m128i *)rec, _mm_slli_si128(_mm_loadl_epi64((const __m128i *)arm), 8));
#else
    const orv_uint64_t zero = 0;
    memcpy(rec, &zero, sizeof(zero));
    memcpy((orv_uint8_t *)rec + 8, arm, 8);
#endif
}

/* A scalar of N bytes (2, 4 or 8) carried most significant byte first
 * (a member the description marks big): its bytes reversed into W bytes,
 * W == N or, for a half-word, 4 with the two zero bytes after it (its
 * slot on the wire, its padding in memory) in the same store. */
template <size_t N>
inline orv_uint64_t orv_codec_swapped(const void *src)
{
    static_assert(N == 2 || N == 4 || N == 8, "a big scalar is 2, 4 or 8 bytes");
    if constexpr (N == 2) {
        orv_uint16_t v;
        memcpy(&v, src, 2);
        return __builtin_bswap16(v);
    } else if constexpr (N == 4) {
        orv_uint32_t v;
        memcpy(&v, src, 4);
        return __builtin_bswap32(v);
    } else {
        orv_uint64_t v;
        memcpy(&v, src, 8);
        return __builtin_bswap64(v);
    }
}

template <size_t N, size_t W>
inline void orv_codec_put_swapped(void *dst, orv_uint64_t v)
{
    static_assert(W == N || (N == 2 && W == 4), "a big scalar's store is its width, or a word for a half-word");
    if constexpr (W == 2) {
        const orv_uint16_t x = (orv_uint16_t)v;
        memcpy(dst, &x, 2);
    } else if constexpr (W == 4) {
        /* A half-word's bytes then zeros, whatever the host's order. */
        orv_uint32_t x = 0;
        const orv_uint16_t y = (orv_uint16_t)v;
        if constexpr (N == 2)
            memcpy(&x, &y, 2);
        else
            x = (orv_uint32_t)v;
        memcpy(dst, &x, 4);
    } else {
        memcpy(dst, &v, 8);
    }
}

template <size_t N, size_t W>
inline void orv_codec_put_big(orv_otw_t *out, const void *src)
{
    orv_codec_put_swapped<N, W>(out, orv_codec_swapped<N>(src));
}

template <size_t N, size_t W>
inline void orv_codec_get_big(void *dst, const orv_otw_t *in)
{
    orv_codec_put_swapped<N, W>(dst, orv_codec_swapped<N>(in));
}

/* Writes n bytes and the zeros after them up to the next multiple of 4:
 * the last word is cleared first and the bytes copied over it, so the
 * padding costs one store instead of a call to memset. */
static inline void orv_codec_put_padded(orv_otw_t *p, const void *src, size_t n)
{
    if ((n & 3) != 0)
        memset(p + (n & ~(size_t)3), 0, 4);
    orv_codec_copy_bytes(p, src, n);
}

static inline orv_rpc_arrdim_t orv_codec_get_count(const orv_otw_t *p)
{
    orv_rpc_arrdim_t v;
    memcpy(&v, p, sizeof(v));
    return v;
}

static inline void orv_codec_put_count(orv_otw_t *p, orv_rpc_arrdim_t v) { memcpy(p, &v, sizeof(v)); }

/* Reads the count word at p into *count: true when it is within max. */
static inline bool orv_codec_count_within(const orv_otw_t *p, orv_rpc_arrdim_t max, orv_rpc_arrdim_t *count)
{
    *count = orv_codec_get_count(p);
    return *count <= max;
}

/* A compact union's discriminant, in its own width at the start of its
 * 4-byte slot: the bytes after a narrower tag are ignored when read. */
static inline orv_uint32_t orv_codec_get_tag(const orv_otw_t *p, size_t width)
{
    /* A byte read as such: copied into a cleared word, it took a clear and
     * a byte move besides the load. */
    if (width == 1)
        return p[0];
    orv_uint32_t v = 0;
    memcpy(&v, p, width);
    return v;
}

/* Out-of-line element records of a counted array start at the next
 * multiple of their alignment in the block: byte data (strings) before them
 * would otherwise leave them misaligned. Blocks come from the allocator,
 * aligned for any record, so offsets and addresses agree. */
template <typename E>
static inline bool orv_codec_place(size_t *core, orv_rpc_arrdim_t count)
{
    if (count == 0)
        return true;
    size_t at = (*core + alignof(E) - 1) & ~(alignof(E) - 1);
    return at >= *core && orv_codec_add(&at, count, sizeof(E)) && (*core = at, true);
}

/* orv_codec_place where no sum can overflow (the core size bounded before,
 * the count after): the same place, without the checks. True. */
template <typename E>
static inline bool orv_codec_place_bounded(size_t *core, orv_rpc_arrdim_t count)
{
    if (count != 0)
        *core = ((*core + alignof(E) - 1) & ~(alignof(E) - 1)) + (size_t)count * sizeof(E);
    return true;
}

/* orv_codec_place_bounded of records right after one of P: a core size that
 * ends a P is a multiple of P's alignment, so records that need no more are
 * placed there without rounding, empty or not. */
template <typename P, typename E>
static inline bool orv_codec_place_after(size_t *core, orv_rpc_arrdim_t count)
{
    if constexpr (alignof(E) <= alignof(P)) {
        *core += (size_t)count * sizeof(E);
        return true;
    } else {
        return orv_codec_place_bounded<E>(core, count);
    }
}

template <typename E>
static inline E *orv_codec_records(void *buf, orv_rpc_arrdim_t count)
{
    /* An empty array points at its place in the block (null without one):
     * the block is found again through the first non-empty array only. */
    if (count == 0)
        return (E *)buf;
    uintptr_t at = ((uintptr_t)buf + alignof(E) - 1) & ~(uintptr_t)(alignof(E) - 1);
    return (E *)at;
}

/* Block bytes used by count records placed from buf at data. */
template <typename E>
static inline size_t orv_codec_records_end(const void *buf, const E *data, orv_rpc_arrdim_t count)
{
    return count == 0 ? 0 : (size_t)((const orv_uint8_t *)(data + count) - (const orv_uint8_t *)buf);
}

/* A member (or records) a copy stopped before placing: no counts, no
 * pointers, so nothing of the source's parts is left in the copy. */
template <typename T>
static inline void orv_codec_unplaced(T *member)
{
    memset((void *)member, 0, sizeof(*member));
}

template <typename E>
static inline void orv_codec_unplaced_records(E *data, orv_rpc_arrdim_t count)
{
    if (count != 0)
        memset((void *)data, 0, (size_t)count * sizeof(E));
}

/* The public sizing functions over a type's walkers: the result on
 * success, 0 on failure. */
template <typename T>
static inline orv_status_t orv_codec_mem_size(orv_status_t (*walk)(const T *, size_t *, size_t *, orv_codec_fn_t),
                                              const T *var, size_t *sizep, orv_codec_fn_t fn)
{
    size_t wire = 0, core = 0;
    orv_status_t status = walk(var, &wire, &core, fn);
    *sizep = status != ORV_OK ? 0 : fn == ORV_CODEC_GET_SIZE ? wire : core;
    return status;
}

/* A type's sizing walk with its record type erased (orv_codec_v_sizes<T, W>,
 * a jump to W), for the measures below that are compiled once. */
typedef orv_status_t (*orv_codec_sizes_fn_t)(const void *var, size_t *wire, size_t *core, orv_codec_fn_t fn);
template <typename T, orv_status_t (*W)(const T *, size_t *, size_t *, orv_codec_fn_t)>
orv_status_t orv_codec_v_sizes(const void *var, size_t *wire, size_t *core, orv_codec_fn_t fn)
{
    return W(static_cast<const T *>(var), wire, core, fn);
}

/* orv_codec_mem_size over an erased walk, out of line. */
orv_status_t orv_codec_measure(orv_codec_sizes_fn_t walk, const void *var, size_t *sizep, orv_codec_fn_t fn);

/* Under AddressSanitizer the measures are calls of the one out-of-line
 * body: its two sizes are locals whose address the walk takes, and every
 * inline copy (each type's T_get_size, T_get_size_core and
 * T_get_size_otw_internal, their descriptor slots, T_free) got a stack
 * frame with redzones of its own, 300-700 bytes of code. The other builds
 * keep them inline: the codec benchmarks run them. */
#if defined(__SANITIZE_ADDRESS__)
#define ORV_CODEC_MEASURE_CALLS 1
#else
#define ORV_CODEC_MEASURE_CALLS 0
#endif

/* The measure of T_get_size and T_get_size_core (and of what is measured
 * the same way): orv_codec_mem_size of walk W. */
template <typename T, orv_status_t (*W)(const T *, size_t *, size_t *, orv_codec_fn_t)>
static inline orv_status_t orv_codec_size_of(const T *var, size_t *sizep, orv_codec_fn_t fn)
{
#if ORV_CODEC_MEASURE_CALLS
    return orv_codec_measure(orv_codec_v_sizes<T, W>, var, sizep, fn);
#else
    return orv_codec_mem_size(W, var, sizep, fn);
#endif
}

/* The out-of-line size T_alloc and T_dup measure for a type saying
 * unset_copies: its walk W with ORV_CODEC_COPY_SIZE. */
template <typename T, orv_status_t (*W)(const T *, size_t *, size_t *, orv_codec_fn_t)>
orv_status_t orv_codec_v_copy_size(const void *var, size_t *core)
{
    return orv_codec_size_of<T, W>(static_cast<const T *>(var), core, ORV_CODEC_COPY_SIZE);
}

/* The block size T_free gives back: the walk's core size with fn; a walk
 * that fails panics with the line of T_free at file and line. */
size_t _orv_codec_free_size(orv_codec_sizes_fn_t walk, const void *var, orv_codec_fn_t fn, const char *file, int line);

/* The sums of a measure's walk and its status, handed back by value (an
 * inline record's walk apart from its fast path): an address of the
 * caller's sums handed to a call kept them in memory on the fast path. */
struct orv_codec_sums {
    size_t core, wire;
    orv_status_t status;
};

/* The measure of a wire form at p: the walk's sizes on success, both 0
 * on failure, except that keep_core keeps the core size the walk found
 * when the form runs past buf_end (2306). */
typedef orv_status_t (*orv_codec_otw_sizes_fn_t)(const orv_otw_t *p, size_t *core, size_t *wire,
                                                 const orv_otw_t *buf_end, orv_codec_fn_t fn);
static inline orv_status_t orv_codec_otw_measure_inline(orv_codec_otw_sizes_fn_t walk, const orv_otw_t *p,
                                                        size_t *core_sizep, size_t *wire_sizep,
                                                        const orv_otw_t *buf_end, orv_codec_fn_t fn, bool keep_core)
{
    size_t wire = 0, core = 0;
    orv_status_t status = walk(p, &core, &wire, buf_end, fn);
    bool short_kept = keep_core && status == ORV_E_CODEC_SHORT_DATA;
    if (core_sizep != nullptr)
        *core_sizep = status == ORV_OK || short_kept ? core : 0;
    if (wire_sizep != nullptr)
        *wire_sizep = status == ORV_OK ? wire : 0;
    return status;
}
/* orv_codec_otw_measure_inline, out of line. */
orv_status_t orv_codec_otw_measure_call(orv_codec_otw_sizes_fn_t walk, const orv_otw_t *p, size_t *core_sizep,
                                        size_t *wire_sizep, const orv_otw_t *buf_end, orv_codec_fn_t fn,
                                        bool keep_core);
static inline orv_status_t orv_codec_otw_measure(orv_codec_otw_sizes_fn_t walk, const orv_otw_t *p,
                                                 size_t *core_sizep, size_t *wire_sizep, const orv_otw_t *buf_end,
                                                 orv_codec_fn_t fn, bool keep_core)
{
#if ORV_CODEC_MEASURE_CALLS
    return orv_codec_otw_measure_call(walk, p, core_sizep, wire_sizep, buf_end, fn, keep_core);
#else
    return orv_codec_otw_measure_inline(walk, p, core_sizep, wire_sizep, buf_end, fn, keep_core);
#endif
}

static inline orv_status_t orv_codec_otw_size(orv_status_t (*walk)(const orv_otw_t *, size_t *, size_t *,
                                                                   const orv_otw_t *, orv_codec_fn_t),
                                              const orv_otw_t *p, size_t *core_sizep, size_t *wire_sizep,
                                              const orv_otw_t *buf_end, orv_codec_fn_t fn)
{
    return orv_codec_otw_measure(walk, p, core_sizep, wire_sizep, buf_end, fn, false);
}

/* As orv_codec_otw_size, but a record that runs past buf_end (2306) still
 * reports the core size measured up to where it stopped: every member
 * before the short one, and a counted array whose count lies within the
 * end with all its elements (descriptions that say short_core). */
static inline orv_status_t orv_codec_otw_size_keep_core(orv_status_t (*walk)(const orv_otw_t *, size_t *, size_t *,
                                                                             const orv_otw_t *, orv_codec_fn_t),
                                                        const orv_otw_t *p, size_t *core_sizep, size_t *wire_sizep,
                                                        const orv_otw_t *buf_end, orv_codec_fn_t fn)
{
    return orv_codec_otw_measure(walk, p, core_sizep, wire_sizep, buf_end, fn, true);
}

/* Logs the 2030 line of the sizing function fn of type_name and returns 2030. */
orv_status_t orv_codec_too_many(const char *type_name, orv_codec_fn_t fn, orv_rpc_arrdim_t count,
                                orv_rpc_arrdim_t max);

/* Clears n bytes at p in a way the compiler keeps even when the memory is
 * freed next: blocks holding keys are wiped before they are given back. */
void orv_codec_wipe(void *p, size_t n);

/* A discriminant that selects no arm where only a programming error can
 * put one (allocation, free): panics naming the union. */
[[noreturn]] void _orv_codec_bad_union(const char *union_name, const char *file, int line);
#define orv_codec_bad_union(union_name) _orv_codec_bad_union((union_name), ORV_FILE_LINE)

/* Comparison: records the first difference (less: item1's value is the
 * smaller) with its path, "<name>[<index>]<suffix>" for the indexed form. */
void orv_codec_cmp_set(int *cmp, bool less, char *diffbuf, size_t diffbuf_len, const char *path);
void orv_codec_cmp_set_index(int *cmp, bool less, char *diffbuf, size_t diffbuf_len, const char *name, size_t index,
                             const char *suffix);
/* The path of a difference (or failure) another comparison decided. */
void orv_codec_cmp_name(char *diffbuf, size_t diffbuf_len, const char *path);
/* Compares a member through its type's comparison; a difference gets the
 * prefix in front of the member's own path ("addr.", "u.ipv4."), an indexed
 * one "<name>[<index>]." in front. */
orv_status_t orv_codec_cmp_member(const orv_codec_desc_t *desc, const void *a, const void *b, int *cmp, char *diffbuf,
                                  size_t diffbuf_len, const char *prefix);
orv_status_t orv_codec_cmp_element(const orv_codec_desc_t *desc, const void *a, const void *b, int *cmp,
                                   char *diffbuf, size_t diffbuf_len, const char *name, size_t index);

/* Logs a nested record through its type's printer with the prefix
 * "<prefix><name><pad spaces>"; printer names the calling log function in
 * the failure lines. */
void _orv_codec_log_member(const orv_codec_desc_t *desc, orv_log_prio_t priority, int flags, const char *prefix,
                           const char *name, int pad, size_t longest, const void *data, const char *printer,
                           const char *file, int line);
#define orv_codec_log_member(desc, priority, flags, prefix, name, pad, longest, data, printer)                    \
    _orv_codec_log_member((desc), (priority), (flags), (prefix), (name), (pad), (longest), (data), (printer), \
                          ORV_FILE_LINE)

/* The elements of a fixed count of records print one by one under their
 * own names: the name table's entry for the index, else "<name>[<index>]"
 * (table may be null), padded to the column longest + 1 as a member's. */
size_t orv_codec_element_names_longest(const orv_convert_flags_32_t *table, const char *name, size_t count);
void _orv_codec_log_element(const orv_codec_desc_t *desc, orv_log_prio_t priority, int flags, const char *prefix,
                            const orv_convert_flags_32_t *table, const char *name, size_t index, size_t longest,
                            const void *data, const char *printer, const char *file, int line);
#define orv_codec_log_element(desc, priority, flags, prefix, table, name, index, longest, data, printer)            \
    _orv_codec_log_element((desc), (priority), (flags), (prefix), (table), (name), (index), (longest), (data), \
                           (printer), ORV_FILE_LINE)

/* A record's printer as a table: one entry a member, printed in order by
 * orv_codec_log_fields with the line the member's own orv_log call would
 * print (the generator's format, the member's value read at its offset), so
 * that the records share one body instead of a call per member each. */
typedef enum orv_codec_log_kind_e {
    ORV_CODEC_LOG_NUM,     /* "%s<name>%*s <conv>\n": the value, by width and sign */
    ORV_CODEC_LOG_HEX,     /* the same, the value as unsigned of its width */
    ORV_CODEC_LOG_NAMES,   /* "%s": orv_convert_to_string_32 of the value by arg's table */
    ORV_CODEC_LOG_FLAGS,   /* "0x~x %s": the value and orv_codec_flag_text by arg's table */
    ORV_CODEC_LOG_TEXT,    /* "%.Ns": the member's bytes as text */
    ORV_CODEC_LOG_MEMBER,  /* a nested record through arg's descriptor, format its name */
    ORV_CODEC_LOG_ELEMENT, /* count elements through arg's descriptor, format their name */
} orv_codec_log_kind_t;
typedef struct orv_codec_log_field_s {
    const char *format;
    const void *arg;
    orv_uint32_t offset;
    orv_uint32_t count;
    orv_uint16_t pad;
    orv_uint8_t kind;
    orv_uint8_t width; /* bytes of a scalar, with ORV_CODEC_LOG_SIGNED for a signed one */
} orv_codec_log_field_t;
#define ORV_CODEC_LOG_SIGNED 0x80
void _orv_codec_log_fields(const orv_codec_log_field_t *fields, size_t count, size_t longest,
                           orv_log_prio_t priority, int flags, const char *prefix, const void *data,
                           const char *printer, const char *file, int line);
#define orv_codec_log_fields(fields, count, longest, priority, flags, prefix, data, printer) \
    _orv_codec_log_fields((fields), (count), (longest), (priority), (flags), (prefix), (data), (printer), ORV_FILE_LINE)

/* Printers: the names of the bits of value that table names, joined by
 * '|', then the remaining bits as one hex number ("READ|WRITE|0x40";
 * "none" for 0), cut to len - 1 characters. */
#define ORV_CODEC_FLAG_TEXT_MAX 256
void orv_codec_flag_text(orv_uint32_t value, const orv_convert_flags_32_t *table, char *buf, size_t len);

/* ---- descriptor adapters (typed function -> descriptor slot) ------------ */

template <typename T, void (*F)(const T *, orv_otw_t *)>
orv_status_t orv_codec_v_marshall(const void *in, orv_otw_t *out)
{
    F(static_cast<const T *>(in), out);
    return ORV_OK;
}
template <typename T, orv_status_t (*F)(const T *, orv_otw_t *)>
orv_status_t orv_codec_v_marshall_st(const void *in, orv_otw_t *out)
{
    return F(static_cast<const T *>(in), out);
}
template <typename T, void (*F)(const orv_otw_t *, T *)>
orv_status_t orv_codec_v_unmarshall(const orv_otw_t *in, void *out)
{
    F(in, static_cast<T *>(out));
    return ORV_OK;
}
template <typename T, orv_status_t (*F)(const orv_otw_t *, T *)>
orv_status_t orv_codec_v_unmarshall_st(const orv_otw_t *in, void *out)
{
    return F(in, static_cast<T *>(out));
}
template <typename T, orv_status_t (*F)(const T *, orv_otw_t *const *, size_t, size_t *)>
orv_status_t orv_codec_v_marshall_internal(const void *in, orv_otw_t *const *out, size_t size, size_t *consumed)
{
    return F(static_cast<const T *>(in), out, size, consumed);
}
template <typename T,
          orv_status_t (*F)(const orv_otw_t *const *, T *, void *, size_t, size_t *, size_t *)>
orv_status_t orv_codec_v_unmarshall_internal(const orv_otw_t *const *in, void *out, void *buf, size_t size,
                                             size_t *otw_consumed, size_t *in_core_consumed)
{
    return F(in, static_cast<T *>(out), buf, size, otw_consumed, in_core_consumed);
}
template <typename T, orv_status_t (*F)(const T *, size_t *)>
orv_status_t orv_codec_v_size(const void *var, size_t *sizep)
{
    return F(static_cast<const T *>(var), sizep);
}
template <typename T, void (*F)(const T *, const T *, int *, char *, size_t)>
orv_status_t orv_codec_v_cmp(const void *a, const void *b, int *cmp, char *diffbuf, size_t len)
{
    F(static_cast<const T *>(a), static_cast<const T *>(b), cmp, diffbuf, len);
    return ORV_OK;
}
template <typename T, orv_status_t (*F)(const T *, const T *, int *, char *, size_t)>
orv_status_t orv_codec_v_cmp_st(const void *a, const void *b, int *cmp, char *diffbuf, size_t len)
{
    return F(static_cast<const T *>(a), static_cast<const T *>(b), cmp, diffbuf, len);
}
template <typename T, void (*F)(orv_log_prio_t, int, const char *, const T *)>
void orv_codec_v_log(orv_log_prio_t priority, int flags, const char *prefix, const void *data)
{
    F(priority, flags, prefix, static_cast<const T *>(data));
}
template <typename T, orv_status_t (*F)(const T *, T *, void *, size_t *)>
orv_status_t orv_codec_v_dup(const void *src, void *dest, void *var_data, size_t *used)
{
    return F(static_cast<const T *>(src), static_cast<T *>(dest), var_data, used);
}
template <typename T, orv_status_t (*F)(T *, const T *, orv_uint8_t *, size_t *)>
orv_status_t orv_codec_v_shape(void *dst, const void *templ, orv_uint8_t *block, size_t *used)
{
    return F(static_cast<T *>(dst), static_cast<const T *>(templ), block, used);
}
/* Fixed-size types copy as their record and have no block: one copy per
 * record size (orv_codec_v_dup_fixed<sizeof(T)>), not one per type. */
template <size_t N>
orv_status_t orv_codec_v_dup_fixed(const void *src, void *dest, void *, size_t *used)
{
    memcpy(dest, src, N);
    *used = 0;
    return ORV_OK;
}
