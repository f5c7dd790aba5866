/* Grouped-layout geometry (see orv_sam_raid_grp_geometry.h). */
#include "storage/sam/raid/orv_sam_raid_grp_geometry.h"

#include "common/orv_assert.h"
#include "common/orv_error.h"
#include "common/orv_log.h"
#include "storage/sam/orv_sam.h"
#include "storage/sam/raid/orv_sam_raid_shared.h"

namespace {

// Maps byte ranges and lengths of a file to positions and lengths in its components, and back, by
// integer arithmetic alone. A file offset is divided down to data unit, row, chunk and super
// stripe; the policy's shift then picks the group, and the parity rotation picks the position
// inside it. The length calculation and its reverse, the aggregate calculation, share the shape,
// rotation and position-length helpers, so a change to one of these changes both directions
// together. No state survives a call.
typedef orv_uint64_t u64;

constexpr u64 ALL_ONES = ~0ull;

u64 min_u64(u64 a, u64 b) { return a < b ? a : b; }

/* The shape of a group as far as it exists. */
struct shape {
    u64 gw; /* components per group */
    u64 d;  /* data units per row */
    u64 G;  /* groups present */
    u64 D;  /* rows per chunk */
};

// Callers must have ruled out a zero width, n == 0 and n <= F, because the divisions and the
// unsigned subtraction are not checked here. Six components with width 3 and F 1 give gw 3, d 2
// and G 2.
shape shape_of(orv_uint16_t rg_width, orv_uint16_t rg_depth, orv_uint16_t n, orv_uint8_t F)
{
    shape s;
    s.gw = min_u64(rg_width, n);
    s.d = s.gw - F;
    s.G = n / s.gw;
    // With a single group a chunk never changes group, so D only has to be one full period of the
    // parity rotation: after gw rows parity is back at its first place, and the row within a chunk
    // rotates like the row within the file.
    s.D = s.G == 1 ? s.gw : rg_depth;
    return s;
}

/* First parity position of row r of a chunk. */
u64 rotation(const shape &s, u64 r) { return ((r % s.gw) + 1) * s.d % s.gw; }

/* The lengths of one group's components when the last byte is in it: data
 * positions before the last byte's hold one unit more, parity as much as
 * the longest data position. pos is relative to the group. */
u64 group_position_length(const shape &s, orv_uint8_t F, u64 rot, u64 pos, u64 last_index, u64 cur, u64 su, u64 tail)
{
    // Counts pos from the row's first data unit, which sits F places after the parity start, so
    // indexes from d upward are parity. Adding 2 * gw first keeps the unsigned subtraction from
    // wrapping. With gw 3, F 1 and rot 2, positions 0, 1 and 2 get indexes 0, 1 and 2, the last
    // being parity.
    const u64 index = (pos + 2 * s.gw - rot - F) % s.gw;
    if (index < s.d)
        return index < last_index ? cur + su : index == last_index ? tail : cur;
    // Once a second data unit has begun, the first one is full and so is parity; before that,
    // parity is only as long as the one, perhaps short, data unit.
    return last_index > 0 ? cur + su : tail;
}

/* The shift a row's chunks take under a policy (plain: none). */
u64 row_shift(orv_uint8_t policy, u64 G, u64 s)
{
    // The result is below G in every branch, which is what lets the inverse mapping add G just
    // once before it subtracts the shift.
    switch (policy) {
    case ORV_SAM_RAID_GRP_POLICY_PLAIN:
        return 0;
    case ORV_SAM_RAID_GRP_POLICY_ROTATED:
        return s % G;
    default:
        return orv_sam_raid_grp_row_hash(s) % G;
    }
}

bool known_policy(orv_uint8_t policy)
{
    return policy >= ORV_SAM_RAID_GRP_POLICY_PLAIN && policy <= ORV_SAM_RAID_GRP_POLICY_HASHED;
}

} // namespace

// Only the low 32 bits of the row enter, so rows 2^32 apart get the same shift. The result decides
// where hashed chunks lie: with another shift count or order of steps, data already placed would
// be looked for in other groups.
orv_uint32_t orv_sam_raid_grp_row_hash(orv_uint64_t row)
{
    orv_uint32_t x = (orv_uint32_t)row;
    x += x << 12;
    x ^= x >> 22;
    x += x << 4;
    x ^= x >> 9;
    x += x << 10;
    x ^= x >> 2;
    x += x << 7;
    x ^= x >> 12;
    return x;
}

// k % G is the chunk's place in its super stripe and k / G the row that sets the shift. Rotated
// with G 3, chunk 4 has place 1 and shift 1, so it goes to group 2.
orv_uint64_t orv_sam_raid_grp_chunk_to_group(orv_uint8_t policy, orv_uint64_t G, orv_uint64_t k)
{
    if (!known_policy(policy))
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "orv_sam: Unknown Policy ~d, rg_index ~lu\n", (int)policy, k);
    return (k % G + row_shift(policy, G, k / G)) % G;
}

// Takes the shift off again: rotated with G 3, group 2 in row 1 gives 3 + (2 + 3 - 1) % 3 = 4, the
// chunk that the forward mapping sends to group 2.
orv_uint64_t orv_sam_raid_grp_group_to_chunk(orv_uint8_t policy, orv_uint64_t G, orv_uint64_t g, orv_uint64_t s)
{
    if (!known_policy(policy))
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "orv_sam: Unknown Policy ~d, cg_index ~hu super_stripe_index ~lu\n",
                (int)policy, (orv_uint16_t)g, s);
    return s * G + (g + G - row_shift(policy, G, s)) % G;
}

// Locates the last byte, then compares each group's chunk in that super stripe with the last
// byte's chunk. Example: su 10, depth 2, width 3, F 1, 6 components, plain policy, length 95. Byte
// 94 lies in data unit 9, row 4, chunk 2, so in super stripe 1 and group 0. The lengths come out
// as 30, 25, 30, 20, 20, 20, with the last byte on component 1 and parity on component 2.
orv_status_t orv_sam_raid_grp_calculate_component_length(orv_uint64_t length, orv_uint32_t su, orv_uint16_t rg_depth,
                                                         orv_uint16_t rg_width, orv_uint16_t n, orv_uint16_t N,
                                                         orv_uint16_t target, orv_uint8_t F, orv_uint64_t *lengths,
                                                         orv_uint16_t *last_comp, orv_uint16_t *first_parity,
                                                         orv_uint8_t policy)
{
    if (F == 0 || rg_depth == 0 || su == 0 || n == 0 || rg_width == 0 || N == 0 || lengths == nullptr ||
        last_comp == nullptr || first_parity == nullptr)
        return ORV_E_INVAL;
    if (N < n || (n > rg_width && n % rg_width != 0) || n <= F || (N > rg_width && N % rg_width != 0))
        return ORV_E_SAM_INVALID_MAP;
    const shape s = shape_of(rg_width, rg_depth, n, F);
    /* An incomplete first group holds one row. */
    if (s.d * su < length && n < rg_width && n != N)
        return ORV_E_SAM_INVALID_MAP;
    const u64 last = length != 0 ? length - 1 : 0;
    // Divides by rg_depth and not by the shape's D, since D is gw while only one group is present,
    // and the question is how far the full layout has advanced. With su 10, depth 2, width 3 and F
    // 1, 3 of 6 components hold 40 bytes; byte 40 is in chunk 1 and needs all 6.
    const u64 c = last / su / s.d / rg_depth;
    if (c != 0 && n < (c + 1) * rg_width && n < N)
        return ORV_E_SAM_INVALID_MAP; /* the last byte's group is not there yet */
    const u64 u = last / su, row = u / s.d, k = row / s.D, r = row % s.D;
    const u64 super = k / s.G, group = orv_sam_raid_grp_chunk_to_group(policy, s.G, k), base = group * s.gw;
    const u64 chunk = s.D * su, full = super * chunk, cur = r * su + full;
    const u64 rot = rotation(s, r);
    // A length ending on a unit boundary leaves a whole unit, hence su for remainder 0. For an
    // empty file tail and cur are both 0, and so is every length.
    const u64 tail = length == 0 ? 0 : (length % su != 0 ? length % su : su) + cur;
    *last_comp = (orv_uint16_t)(base + (rot + F + u % s.d) % s.gw);
    *first_parity = (orv_uint16_t)(base + rot);
    /* The groups whose chunk of this row comes before the last byte's are
     * full to the row's end, those after it end where the row starts. */
    auto length_of = [&](u64 j) -> u64 {
        const u64 g = j / s.gw;
        if (g != group)
            return orv_sam_raid_grp_group_to_chunk(policy, s.G, g, super) < k ? (super + 1) * chunk : full;
        return group_position_length(s, F, rot, j % s.gw, u % s.d, cur, su, tail);
    };
    if (target < n) {
        lengths[0] = length_of(target);
        return ORV_OK;
    }
    for (orv_uint16_t j = 0; j < n; j++)
        lengths[j] = length_of(j);
    return ORV_OK;
}

orv_status_t orv_sam_raid_grp_calculate_components_used(orv_uint32_t su, orv_uint16_t rg_depth, orv_uint16_t rg_width,
                                                        orv_uint16_t N, orv_uint8_t F, orv_uint64_t offset,
                                                        orv_uint64_t length, orv_uint16_t n, orv_uint16_t *out)
{
    if (out == nullptr)
        return ORV_E_INVAL;
    if (N < n || (n != 0 && F >= n))
        return ORV_E_SAM_INVALID_MAP;
    const u64 gw = min_u64(rg_width, N);
    if (su == 0 || rg_depth == 0 || gw <= F)
        return ORV_E_SAM_INVALID_MAP;
    if (length > ALL_ONES - offset)
        length = ALL_ONES - offset;
    // A zero length still asks for the components of the byte at offset.
    const u64 last = length != 0 ? offset + length - 1 : offset;
    u64 needed;
    // Beyond the first row whole groups are needed, at most all of them; within it only the parity
    // and the data units begun. With gw 5, F 1, su 10 and last 15 that is 1 + 1 + 1 = 3
    // components.
    if (last >= (gw - F) * su)
        needed = min_u64(last / ((u64)su * rg_depth * (gw - F)) + 1, N / gw) * gw;
    else
        needed = F + 1 + last / su;
    if (needed < n)
        needed = n;
    ORV_ASSERT((n != 0 ? n : needed) > F);
    for (orv_uint16_t i = 0; i < N; i++)
        out[i] = 0;
    if (n == 0 || needed <= n || gw <= n) {
        for (u64 i = 0; i < needed; i++)
            out[i] = (orv_uint16_t)(i + 1);
        return ORV_OK;
    }
    /* A growing first group: new data components take the places after the
     * existing data, and the existing parity moves behind them. */
    for (u64 i = 0; i < (u64)n - F; i++)
        out[i] = (orv_uint16_t)(i + 1);
    // k is the number of data slots the first group has after growing. From 3 components to 5 with
    // F 1, slots 0 and 1 keep 1 and 2, slots 2 and 3 take the new 4 and 5, and slot 4 takes the
    // old parity, 3.
    const u64 k = min_u64(needed - F, gw - F);
    u64 number = (u64)n + 1;
    for (u64 i = (u64)n - F; i < k; i++)
        out[i] = (orv_uint16_t)number++;
    for (u64 j = 0; j < F; j++)
        out[k + j] = (orv_uint16_t)(n - F + 1 + j);
    // The new numbers in the first group ended at gw, so i + 1 carries on without a repeat.
    for (u64 i = gw; i < needed; i++)
        out[i] = (orv_uint16_t)(i + 1);
    return ORV_OK;
}

orv_status_t orv_sam_raid_grp_detect_not_created_comps(orv_uint16_t stor_op, orv_uint32_t su, orv_uint16_t rg_depth,
                                                       orv_uint16_t rg_width, orv_uint16_t N, orv_uint8_t F,
                                                       orv_uint16_t n, orv_uint64_t offset, orv_uint64_t length,
                                                       orv_uint64_t *short_length)
{
    ORV_ASSERT(n > F);
    u64 covered;
    if (N > rg_width) {
        if (n == N)
            return ORV_OK;
        if (n < rg_width) {
            covered = (u64)(n - F) * su;
        } else {
            if (n % rg_width != 0)
                return ORV_E_SAM_INVALID_MAP;
            covered = (u64)su * rg_depth * (rg_width - F) * (n / rg_width);
        }
    } else {
        covered = (u64)(n - F) * su;
    }
    return orv_sam_raid_detect_not_created_comps(stor_op, n, offset, length, su, covered, N, short_length);
}

orv_status_t orv_sam_raid_grp_calculate_single_component_range(orv_uint32_t su, orv_uint16_t rg_width,
                                                               orv_uint16_t rg_depth, orv_uint16_t N, orv_uint8_t F,
                                                               orv_uint16_t n, orv_uint16_t comp, orv_uint64_t offset,
                                                               orv_uint64_t length, orv_uint64_t *comp_offset,
                                                               orv_uint64_t *comp_length, orv_uint8_t policy)
{
    if (N < n)
        return ORV_E_SAM_INVALID_MAP;
    if (length == 0 || comp >= n || su == 0 || rg_depth == 0 || comp_offset == nullptr || comp_length == nullptr)
        return ORV_E_INVAL;
    if (length > ALL_ONES - offset)
        length = ALL_ONES - offset;
    auto within = [&](u64 limit) { return offset < limit && length <= limit - offset; };
    u64 gw;
    const u64 cb = (u64)rg_depth * su;
    // Stays 0 for a growing first group; the return for G < 2 comes before any division by it.
    u64 cd = 0;
    if (n < rg_width) {
        if (n <= F)
            return ORV_E_SAM_INVALID_MAP;
        if (n < N && !within((u64)(n - F) * su))
            return ORV_E_INVAL; /* a growing first group holds one row */
        gw = n;
    } else {
        if (n % rg_width != 0 || rg_width <= F)
            return ORV_E_SAM_INVALID_MAP;
        cd = cb * (rg_width - F);
        const u64 groups = n / rg_width;
        if (groups < (u64)N / rg_width && !within((groups > 1 ? groups : 1) * cd))
            return ORV_E_INVAL;
        gw = rg_width;
    }
    const u64 G = n / gw;
    const u64 b = comp % gw;
    // Works on offsets relative to a chunk's start and answers relative to the component's share
    // of that chunk, so callers add the chunk's own start.
    auto row_set = [&](u64 off, u64 len, u64 *o, u64 *l) {
        (void)orv_sam_raid_single_component_range_core(su, gw, F, b, off, len, o, l);
    };
    if (G < 2)
        return orv_sam_raid_single_component_range_core(su, gw, F, comp, offset, length, comp_offset, comp_length);
    const u64 last = offset + length - 1;
    const u64 g = comp / gw, a0 = offset / cd, al = last / cd, e = a0 / G;
    const u64 f = orv_sam_raid_grp_group_to_chunk(policy, G, g, e); /* the group's chunk in row e */
    u64 off = 0, len = 0, o, l;
    if (f == a0 && f == al) {
        row_set(offset % cd, length, &o, &l);
        *comp_offset = l != 0 ? e * cb + o : 0;
        *comp_length = l;
        return ORV_OK;
    }
    // The group's chunk in the first row ends before the range starts, so its bytes can begin only
    // with its chunk in the next row.
    if (f < a0) {
        off = (e + 1) * cb;
    } else if (f == a0) {
        row_set(offset % cd, cd - offset % cd, &o, &l);
        /* Nothing of this component in the rest of the chunk: its bytes
         * start with its next chunk. */
        off = l != 0 ? e * cb + o : (e + 1) * cb;
        len = l;
    } else if (f < al) {
        off = e * cb;
        len = cb;
    } else if (f == al) {
        row_set(0, last % cd + 1, &o, &l);
        off = e * cb;
        len = l;
    }
    const u64 el = al / G;
    if (el > e) {
        // Each row strictly between the first and the last gives one whole chunk. A component's
        // chunks lie back to back, so adding lengths still describes one unbroken range.
        len += (el - e - 1) * cb;
        const u64 t = orv_sam_raid_grp_group_to_chunk(policy, G, g, el);
        if (t < al) {
            len += cb;
        } else if (t == al) {
            row_set(0, last % cd + 1, &o, &l);
            len += l;
        }
    }
    *comp_offset = len != 0 ? off : 0;
    *comp_length = len;
    return ORV_OK;
}

orv_status_t orv_sam_raid_grp_highest_vsn(orv_uint32_t su, orv_uint16_t rg_depth, orv_uint16_t rg_width,
                                          orv_uint16_t n, orv_uint16_t comp, orv_uint8_t F, orv_uint64_t length,
                                          orv_uint64_t *unit, orv_uint64_t *unit_length, orv_uint8_t policy)
{
    if (unit == nullptr || unit_length == nullptr || comp >= n || su == 0 || rg_depth == 0 || rg_width <= F)
        return ORV_E_INVAL;
    *unit = 0;
    *unit_length = 0;
    if (length == 0)
        return ORV_OK;
    const u64 gw = rg_width, D = rg_depth, dp = gw - F;
    const u64 last = length - 1, u = last / su, chunk = u / D, r = u % D;
    const u64 K = orv_sam_raid_grp_group_to_chunk(policy, n / gw, comp / gw, chunk);
    // The same data index as in group_position_length, in a shorter form: modulo gw, (r + 1) * d
    // equals -(r + 1) * F, so each row moves a component F places on.
    const u64 q = ((r % gw) * F + comp) % gw;
    const u64 v = q + (K * D + r) * dp;
    if (q < dp) {
        *unit = v;
        *unit_length = length;
        return ORV_OK;
    }
    /* A parity unit: the data unit the component held before it. */
    u64 bo = 1;
    if (dp < F && q - dp < F - dp)
        bo = F - dp + 1 - (q - dp);
    // With bo 1 the unit one row up is v - gw, because that row starts dp units earlier and the
    // component sat F places lower. For gw 5, F 1, row 3 and q 4, v is 16 and the unit is 11, the
    // last of row 2. This holds only inside the chunk, hence bo <= r.
    if (v >= gw && bo <= r) {
        *unit = v - gw;
        *unit_length = (u + 1 - bo) * su;
        return ORV_OK;
    }
    if (v >= gw && chunk != 0) {
        u64 pu, pl;
        // Asks about one whole chunk of group 0 under the plain policy. Its chunk number is 0, so
        // the call cannot recurse again; the two additions below move its answer to the group's
        // previous chunk.
        orv_status_t st = orv_sam_raid_grp_highest_vsn(su, rg_depth, rg_width, n, (orv_uint16_t)(comp % gw), F,
                                                       D * su, &pu, &pl);
        if (st != ORV_OK)
            return st;
        pu += dp * D * orv_sam_raid_grp_group_to_chunk(policy, n / gw, comp / gw, chunk - 1);
        pl += (chunk - 1) * D * su;
        if (pu != 0) {
            *unit = pu;
            *unit_length = pl;
        }
    }
    return ORV_OK;
}

orv_status_t orv_sam_raid_grp_calculate_aggregate_length(orv_uint32_t su, orv_uint16_t rg_depth, orv_uint16_t rg_width,
                                                         orv_uint16_t n, orv_uint16_t N, orv_uint8_t F,
                                                         orv_sam_raid_grp_comp_length_t *comps, orv_uint64_t *out,
                                                         orv_uint8_t policy)
{
    if (F == 0 || rg_depth == 0 || su == 0 || n == 0 || rg_width == 0 || N == 0 || comps == nullptr ||
        out == nullptr)
        return ORV_E_INVAL;
    if (n > N || (n > rg_width && n % rg_width != 0) || F >= n || (N > rg_width && N % rg_width != 0))
        return ORV_E_SAM_INVALID_MAP;
    for (orv_uint16_t i = 0; i < n; i++) {
        if (n < min_u64(rg_width, N) && comps[i].length > su)
            return ORV_E_SAM_INVALID_MAP;
        if (n < N && comps[i].length > (u64)rg_depth * su)
            return ORV_E_SAM_INVALID_MAP;
    }
    const shape s = shape_of(rg_width, rg_depth, n, F);
    const u64 chunk = s.D * su;
    // The largest whole number of chunks that all n components can have without their sum passing
    // 64 bits; testing it first keeps the products below from wrapping.
    const u64 most = ALL_ONES / n / chunk * chunk;
    for (orv_uint16_t i = 0; i < n; i++)
        if (comps[i].length > most)
            return ORV_E_SAM_BEYOND_MAX;
    /* The component that reaches the highest data unit holds the last byte. */
    u64 P = 0, U = 0, Lw = 0;
    for (orv_uint16_t i = 0; i < n; i++) {
        u64 unit, len;
        orv_status_t st = orv_sam_raid_grp_highest_vsn(su, (orv_uint16_t)s.D, (orv_uint16_t)s.gw, n, i, F,
                                                       comps[i].length, &unit, &len, policy);
        if (st != ORV_OK)
            return st;
        // Unit 0 is also what a component without data reports, so among those the longer length
        // decides.
        if (i == 0 || unit > U || (U == 0 && unit == 0 && len > Lw)) {
            P = i;
            U = unit;
            Lw = len;
        }
    }
    const u64 row = U / s.d, r = row % s.D, k = row / s.D, super = k / s.G;
    const u64 group = P / s.gw, rot = rotation(s, r);
    // Where the last byte's unit starts within its component; the - 1 keeps a length that ends on
    // a boundary in the unit it fills.
    const u64 cur = Lw != 0 ? (Lw - 1) / su * su : 0;
    const u64 last_index = (P % s.gw + 2 * s.gw - rot - F) % s.gw;
    for (orv_uint16_t j = 0; j < n; j++) {
        const u64 g = j / s.gw;
        if (g != group)
            comps[j].expected =
                orv_sam_raid_grp_group_to_chunk(policy, s.G, g, super) < k ? (super + 1) * chunk : super * chunk;
        else
            comps[j].expected = group_position_length(s, F, rot, j % s.gw, last_index, cur, su, Lw);
    }
    *out = Lw == 0 ? 0 : Lw % su == 0 ? (U + 1) * su : U * su + Lw % su;
    return ORV_OK;
}
