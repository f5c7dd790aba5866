/*
 * GF(2^8) module: the tables, their construction and self-checks, the
 * scalar operations and the front ends of the buffer operations, which cut
 * every range at 128-byte boundaries and hand the pieces to the kernels.
 * Tables are built by the first start of the process and kept across
 * stops; every start detects the processor again and zeroes the counters.
 */
#include "common/orv_galois.h"

#include <string.h>

#include "common/orv_assert.h"
#include "common/orv_stat_counter.h"

// Full product table, indexed by both factors and symmetric. Row and column 0 stay zero. The
// inverse, power and logarithm tables below are all derived from it, so it has to be complete
// first.
alignas(64) orv_byte_t orv_galois_mult_table[256][256];
orv_byte_t orv_galois_inverse_table[256];
orv_byte_t orv_galois_power2_table[256];
orv_byte_t orv_galois_log2_table[256];
alignas(64) orv_byte_t orv_i386_galois_mult_table[256][32];

// Set by start and cleared by shutdown. The arithmetic entry points assert it, because before the
// first start the tables hold only zeros.
orv_bool_t orv_galois_initted;
orv_bool_t orv_galois_use_asm_xor;
orv_bool_t orv_galois_use_asm_mul;
orv_bool_t orv_galois_use_aligned;
orv_bool_t orv_i386_galois_use_sse_xor;
orv_bool_t orv_i386_galois_use_sse_mul;
orv_bool_t orv_amd64_galois_use_sse_xor;
orv_bool_t orv_amd64_galois_use_sse_mul;
orv_bool_t orv_amd64_galois_use_avx2;
orv_bool_t orv_amd64_galois_use_avx512;
orv_bool_t orv_amd64_galois_use_gfni;

// orv_galois_init does not assign this limit itself, whereas it resets orv_galois_isa_chosen on
// every start.
orv_galois_isa_t orv_galois_isa_limit = ORV_GALOIS_ISA_AVX512;
orv_galois_isa_t orv_galois_isa_chosen;

/* constinit: a start from a static constructor may count before any
 * dynamic initialisation of this file. */
constinit orv_stat_set<orv_galois_stats_t> orv_galois_stats{};

// Kept apart from orv_galois_initted so that shutdown can end use of the module without forcing
// the next start to rebuild the tables.
static orv_bool_t orv_galois_tables_built;

void orv_galois_stats_read(orv_galois_stats_t *out)
{
    orv_stat_read(&orv_galois_stats, out);
}

// Doubles a field element. The cast drops bit 8 of the shift, and the XOR with 0x1D reduces the
// result when the top bit was set: 0x80 becomes 0x1D, while 0x40 becomes 0x80.
static orv_byte_t orv_galois_times2(orv_byte_t v) { return (orv_byte_t)((v << 1) ^ ((v & 0x80) ? 0x1D : 0)); }

static void orv_galois_build_tables(void)
{
    // Zero doubles as "not filled yet" in the checks below, so the tables must be cleared before
    // any entry is written.
    memset(orv_galois_mult_table, 0, sizeof orv_galois_mult_table);
    memset(orv_galois_inverse_table, 0, sizeof orv_galois_inverse_table);
    memset(orv_galois_power2_table, 0, sizeof orv_galois_power2_table);
    memset(orv_galois_log2_table, 0, sizeof orv_galois_log2_table);

    for (int a = 0; a < 256; a++)
        orv_galois_mult_table[a][1] = orv_galois_mult_table[1][a] = (orv_byte_t)a;
    orv_galois_inverse_table[1] = 1;

    /* Products with the powers of two by repeated doubling. */
    for (int a = 2; a < 256; a++) {
        orv_byte_t v = (orv_byte_t)a;
        // After step j, v is a times 2^j. For a = 2 it runs 4, 8, up to 0x80 at j = 6, then wraps
        // to 0x1D at j = 7.
        for (int j = 1; j < 8; j++) {
            v = orv_galois_times2(v);
            orv_galois_mult_table[1 << j][a] = orv_galois_mult_table[a][1 << j] = v;
        }
    }

    /* Every other product distributes over the bits of y. */
    for (int x = 2; x < 256; x++) {
        // Starting at x is enough because each product is stored in both orders.
        for (int y = x; y < 256; y++) {
            orv_byte_t prod;
            if ((y & (y - 1)) == 0) {
                prod = orv_galois_mult_table[x][y];
                ORV_ASSERT(0 != orv_galois_mult_table[x][y]);
                ORV_ASSERT(orv_galois_mult_table[x][y] == orv_galois_mult_table[y][x]);
            } else {
                // XOR is addition in this field, so the products for the set bits of y are summed.
                // For x = 3, y = 6 that is 6 ^ 12 = 10.
                prod = 0;
                for (int b = 0; b < 8; b++)
                    if (y & (1 << b))
                        prod ^= orv_galois_mult_table[x][1 << b];
                // When x is a power of two the doubling pass has already filled this entry, so the
                // two ways of computing it are checked against each other.
                if (orv_galois_mult_table[x][y] != 0)
                    ORV_ASSERT(orv_galois_mult_table[x][y] == prod);
                if (orv_galois_mult_table[y][x] != 0)
                    ORV_ASSERT(orv_galois_mult_table[y][x] == prod);
            }
            orv_galois_mult_table[x][y] = orv_galois_mult_table[y][x] = prod;
            // A product of 1 makes the factors each other's inverse, as with 2 and 0x8E.
            if (prod == 1) {
                orv_galois_inverse_table[x] = (orv_byte_t)y;
                orv_galois_inverse_table[y] = (orv_byte_t)x;
            }
        }
    }

    // In a field every nonzero element has an inverse, so a gap here would mean a wrong product
    // table. Zero has none and keeps the entry 0.
    for (int x = 1; x < 256; x++)
        ORV_ASSERT(0 != orv_galois_inverse_table[x]);
    ORV_ASSERT(0 == orv_galois_inverse_table[0]);

    orv_galois_power2_table[0] = 1;
    for (int k = 1; k < 256; k++) {
        orv_byte_t a = orv_galois_mult_table[orv_galois_power2_table[k - 1]][2];
        orv_galois_power2_table[k] = a;
        // A nonzero entry would mean that a power repeated too early. The walk visits all 255
        // nonzero values and returns to 1 at k = 255.
        ORV_ASSERT(orv_galois_log2_table[a] == 0);
        orv_galois_log2_table[a] = (orv_byte_t)k;
    }
    // The last step stored 255 as the logarithm of 1; this restores the smaller exponent, 0.
    orv_galois_log2_table[1] = 0;
}

orv_status_t orv_galois_init(void)
{
    if (!orv_galois_tables_built) {
        orv_galois_build_tables();
        orv_galois_tables_built = ORV_TRUE;
    }
    orv_galois_initted = ORV_TRUE;

    /* Detection only ever sets flags: clear the last start's findings. */
    orv_galois_use_asm_xor = orv_galois_use_asm_mul = orv_galois_use_aligned = ORV_FALSE;
    orv_i386_galois_use_sse_xor = orv_i386_galois_use_sse_mul = ORV_FALSE;
    orv_amd64_galois_use_sse_xor = orv_amd64_galois_use_sse_mul = ORV_FALSE;
    orv_amd64_galois_use_avx2 = orv_amd64_galois_use_avx512 = orv_amd64_galois_use_gfni = ORV_FALSE;
    orv_galois_isa_chosen = ORV_GALOIS_ISA_PORTABLE;
#if defined(__x86_64__)
    orv_amd64_galois_detect_cpu(&orv_galois_use_asm_xor, &orv_galois_use_asm_mul, &orv_galois_use_aligned);
#else
    orv_generic_galois_detect_cpu(&orv_galois_use_asm_xor, &orv_galois_use_asm_mul, &orv_galois_use_aligned);
#endif
    // Zeroed last, so anything counted before or during detection is dropped.
    orv_stat_zero(&orv_galois_stats);
    return ORV_OK;
}

void orv_galois_shutdown(void)
{
    ORV_ASSERT(orv_galois_initted);
    orv_galois_initted = ORV_FALSE;
}

orv_byte_t orv_galois_multiply(orv_byte_t a, orv_byte_t b)
{
    ORV_ASSERT(orv_galois_initted);
    return orv_galois_mult_table[a][b];
}

// Returns 0 for 0, which has no inverse; callers that divide must rule out zero themselves.
orv_byte_t orv_galois_inverse(orv_byte_t a)
{
    ORV_ASSERT(orv_galois_initted);
    return orv_galois_inverse_table[a];
}

// The result 0 is ambiguous: both 1 and 0 give it, so test for zero before using the logarithm.
orv_byte_t orv_galois_log2(orv_byte_t a)
{
    ORV_ASSERT(orv_galois_initted);
    return orv_galois_log2_table[a];
}

// Exponents 0 and 255 both give 1, since the powers repeat every 255 steps.
orv_byte_t orv_galois_power2(orv_byte_t a)
{
    ORV_ASSERT(orv_galois_initted);
    return orv_galois_power2_table[a];
}

static void orv_galois_xor_aligned_kernel(const orv_byte_t *r1, const orv_byte_t *r2, orv_byte_t *r3, size_t n)
{
#if defined(__x86_64__)
    orv_i386_galois_xor_aligned(r1, r2, r3, n);
#else
    orv_generic_galois_xor_aligned(r1, r2, r3, n);
#endif
}

static void orv_galois_mul_add_aligned_kernel(const orv_byte_t *r1, const orv_byte_t *r2, orv_byte_t a,
                                              const orv_byte_t *r3, orv_byte_t *r4, size_t n)
{
#if defined(__x86_64__)
    orv_amd64_galois_mul_add_aligned(r1, r2, a, r3, r4, n);
#else
    orv_generic_galois_mul_add_aligned(r1, r2, a, r3, r4, n);
#endif
}

void orv_galois_xor(const orv_byte_t *r1, const orv_byte_t *r2, orv_byte_t *r3, size_t nbytes)
{
    ORV_ASSERT(orv_galois_initted);
    if (!ORV_GALOIS_REQUIRE(r1 != nullptr && r2 != nullptr && r3 != nullptr))
        return;
    // Counts bytes read from both sources, whichever path follows. The cast widens nbytes before
    // it is doubled.
    ORV_GALOIS_STAT_COUNT(common_xor, 2 * (orv_uint64_t)nbytes);

    // One split, taken from r1, serves all three buffers, so they must share the same offset;
    // otherwise the whole range takes the unaligned routine.
    if (!(orv_galois_use_aligned || orv_galois_use_asm_xor) || !orv_galois_same_offset(r1, r2) ||
        !orv_galois_same_offset(r1, r3)) {
        orv_i386_galois_xor_unaligned(r1, r2, r3, nbytes);
        return;
    }
    const orv_galois_split_t s = orv_galois_split(r1, nbytes);
    if (s.head != 0)
        orv_i386_galois_xor_unaligned(r1, r2, r3, s.head);
    if (s.body != 0)
        orv_galois_xor_aligned_kernel(r1 + s.head, r2 + s.head, r3 + s.head, s.body);
    if (s.tail != 0) {
        const size_t at = s.head + s.body;
        orv_i386_galois_xor_unaligned(r1 + at, r2 + at, r3 + at, s.tail);
    }
}

/* A pointer moved past a piece, unless absent. */
static inline const orv_byte_t *orv_galois_past(const orv_byte_t *p, size_t n)
{
    // Adding an offset to a null pointer would make an absent input look present to the kernels.
    return p != nullptr ? p + n : nullptr;
}

void orv_galois_mul_add(const orv_byte_t *r1, const orv_byte_t *r2, orv_byte_t a, const orv_byte_t *r3, orv_byte_t *r4,
                        size_t nbytes)
{
    ORV_ASSERT(orv_galois_initted);
    if (!ORV_GALOIS_REQUIRE(r4 != nullptr))
        return;
    // Each comparison yields 0 or 1, so three present inputs of 100 bytes count as 300 and absent
    // ones add nothing.
    const orv_uint64_t inputs = (r1 != nullptr) + (r2 != nullptr) + (r3 != nullptr);
    ORV_GALOIS_STAT_COUNT(common_mul_add, inputs * nbytes);

    /* The first present buffer sets the split; r1 when present. */
    const orv_byte_t *ref = r1 != nullptr ? r1 : r2 != nullptr ? r2 : r3 != nullptr ? r3 : r4;
    if (!(orv_galois_use_aligned || orv_galois_use_asm_mul) || !orv_galois_same_offset(ref, r1) ||
        !orv_galois_same_offset(ref, r2) || !orv_galois_same_offset(ref, r3) || !orv_galois_same_offset(ref, r4)) {
        orv_generic_galois_mul_add_unaligned(r1, r2, a, r3, r4, nbytes);
        return;
    }
    const orv_galois_split_t s = orv_galois_split(ref, nbytes);
    // Start and length of head, body and tail. If ref lies 100 bytes past a 128-byte boundary and
    // nbytes is 300, the starts are 0, 28, 284 and the lengths 28, 256, 16.
    const size_t at[3] = {0, s.head, s.head + s.body};
    const size_t len[3] = {s.head, s.body, s.tail};
    for (int piece = 0; piece < 3; piece++) {
        if (len[piece] == 0)
            continue;
        const size_t o = at[piece];
        const orv_byte_t *p1 = orv_galois_past(r1, o), *p2 = orv_galois_past(r2, o), *p3 = orv_galois_past(r3, o);
        // Only the middle piece starts on a boundary and may go to the aligned kernel.
        if (piece == 1)
            orv_galois_mul_add_aligned_kernel(p1, p2, a, p3, r4 + o, len[piece]);
        else
            orv_generic_galois_mul_add_unaligned(p1, p2, a, p3, r4 + o, len[piece]);
    }
}
