/* The proof's layouts and their reference (see the header). */
#include "tests/storage/sam/raid/orv_sam_raid_proof.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "common/orv_reed_sol.h"
#include "storage/sam/raid/orv_sam_raid_xor.h"
#include "tests/storage/sam/raid/orv_sam_raid_fixture.h"

namespace orv_test_raid {

// Turns a stripe number into the places of its units, and a model file into the bytes the
// components must hold. The table ties a layout's sizes and engine header to one of the stripe
// functions, and the model's methods reach placement only through that pointer, so they need no
// case per RAID type. Whoever uses the model changes its file first, then asks for images, lengths
// or survival, which are worked out afresh from the current file and table row. Nothing is cached
// between calls.
typedef orv_uint64_t u64;

namespace {

/* Byte x of row b lies on component (x / u) mod n at b u + x mod u. */
proof_stripe raid0_stripe(const proof_layout &l, u64 b)
{
    proof_stripe s;
    s.file_off = b * l.width;
    for (size_t j = 0; j < l.n; j++)
        s.data.push_back({j, b * l.unit});
    return s;
}

/* Every replica holds the file as it is; the "stripe" is a unit of it. */
proof_stripe raid1_stripe(const proof_layout &l, u64 b)
{
    proof_stripe s;
    s.file_off = b * l.width;
    s.mirror = true;
    // Component 0 counts as the data and the other replicas as its coding units, so the survival
    // count allows n - 1 losses.
    s.data.push_back({0, b * l.unit});
    for (size_t c = 1; c < l.n; c++)
        s.code.push_back({c, b * l.unit});
    return s;
}

/* Left-symmetric: the parity of stripe b on n - 1 - b mod n, its data
 * units on the components after it, round the ring. */
proof_stripe raid5_stripe(const proof_layout &l, u64 b)
{
    proof_stripe s;
    s.file_off = b * l.width;
    // With four components stripe 0 has its parity on 3 and data on 0, 1, 2; stripe 1 has parity
    // on 2 and data on 3, 0, 1.
    const size_t p = l.n - 1 - (size_t)(b % l.n);
    for (size_t j = 0; j + 1 < l.n; j++)
        s.data.push_back({(p + 1 + j) % l.n, b * l.unit});
    s.code.push_back({p, b * l.unit});
    return s;
}

/* Grouped RAID 5: chunks visit the groups by the layout's policy. */
proof_stripe grp_raid5_stripe(const proof_layout &l, u64 b)
{
    const orv_agg_grp_raid5_left_header_t &h = l.hdr.hdr.grp_raid5_left;
    const grp_placement place{h.num_comps, h.stripe_unit, h.rg_width, h.rg_depth, h.group_layout_policy};
    proof_stripe s;
    s.file_off = b * l.width;
    for (u64 j = 0; j + 1 < h.rg_width; j++) {
        const auto p = place.at(s.file_off + j * l.unit);
        s.data.push_back({(size_t)p.first, p.second});
    }
    // The parity takes the component offset of the stripe's first data unit, so the loop must have
    // run first and the group needs at least two components.
    s.code.push_back({(size_t)place.parity_comp(s.file_off), s.data[0].off});
    return s;
}

/* Grouped RAID-N: stripe b's chunk r = b / d goes to group r mod G, row
 * r / G; inside the group the data units of local stripe t start on
 * group component D t mod W and the F coding units follow them (t runs
 * on through the whole object when there is one group). */
proof_stripe grp_raidn_stripe(const proof_layout &l, u64 b)
{
    const orv_agg_grp_raidn_left_header_t &h = l.hdr.hdr.grp_raidn_left;
    // D is unsigned, so F must stay below the group width W.
    const u64 w = h.rg_width, d = h.rg_depth, F = h.max_faults, W = std::min<u64>(w, h.num_comps), D = W - F;
    const u64 G = std::max<u64>(1, h.num_comps / w), r = b / d, g = r % G, row = r / G;
    // With several groups t restarts in each chunk. Eight components, w 4, d 2, F 2, unit 512:
    // stripe 7 is in chunk 3, so group 1, row 1, t 1, at offset 1024 + 512 = 1536, with data on
    // components 6 and 7 and coding on 4 and 5.
    const u64 t = w < h.num_comps ? b % d : b;
    const u64 off = row * d * l.unit + (b % d) * l.unit;
    proof_stripe s;
    s.file_off = b * l.width;
    s.mirror = D == 1; /* the code of one unit is the unit */
    for (u64 j = 0; j < D; j++)
        s.data.push_back({(size_t)(g * w + (D * t + j) % W), off});
    for (u64 k = 0; k < F; k++)
        s.code.push_back({(size_t)(g * w + (D * t + D + k) % W), off});
    return s;
}

orv_agg_layout_hdr_t raid0_hdr(orv_uint16_t n, orv_uint32_t u)
{
    orv_agg_layout_hdr_t h{};
    h.type = ORV_AGG_TYPE_RAID0;
    h.hdr.raid0 = {n, u};
    return h;
}

orv_agg_layout_hdr_t raid1_hdr(orv_uint16_t n)
{
    orv_agg_layout_hdr_t h{};
    h.type = ORV_AGG_TYPE_RAID1;
    h.hdr.raid1 = {n};
    return h;
}

orv_agg_layout_hdr_t raid5_hdr(orv_uint16_t n, orv_uint32_t u)
{
    orv_agg_layout_hdr_t h{};
    h.type = ORV_AGG_TYPE_RAID5_LEFT;
    h.hdr.raid5_left = {n, u, 0, 0};
    return h;
}

orv_agg_layout_hdr_t grp_raid5_hdr(orv_uint16_t n, orv_uint32_t u, orv_uint16_t w, orv_uint16_t d, orv_uint8_t policy)
{
    orv_agg_layout_hdr_t h{};
    h.type = ORV_AGG_TYPE_GRP_RAID5_LEFT;
    h.hdr.grp_raid5_left = {n, u, w, d, policy};
    return h;
}

orv_agg_layout_hdr_t grp_raidn_hdr(orv_uint16_t n, orv_uint32_t u, orv_uint16_t w, orv_uint16_t d, orv_uint8_t F)
{
    orv_agg_layout_hdr_t h{};
    h.type = ORV_AGG_TYPE_GRP_RAIDN_LEFT;
    h.hdr.grp_raidn_left = {n, u, w, d, F, 1};
    return h;
}

} // namespace

const std::vector<proof_layout> &proof_layouts()
{
    // The sizes before the header repeat what the header says and must agree with it: width is the
    // data units of a stripe times the unit, as in GrpRaid5, where groups of three leave two data
    // units. Built on the first call and kept for the whole run, so references to a row stay
    // valid.
    static const std::vector<proof_layout> t = {
        {"Raid0", 4, 512, 4 * 512, 0, raid0_hdr(4, 512), orv_sam_raid_raid0_init_ops_and_params, raid0_stripe,
         nullptr, false, true},
        {"Raid1", 3, 4096, 4096, 2, raid1_hdr(3), orv_sam_raid_raid1_init_ops_and_params, raid1_stripe, nullptr, true, false},
        {"Raid5", 4, 512, 3 * 512, 1, raid5_hdr(4, 512), orv_sam_raid_raid5_init_ops_and_params, raid5_stripe,
         nullptr, false, true},
        {"Raid5Mirror", 2, 512, 512, 1, raid5_hdr(2, 512), orv_sam_raid_raid5_init_ops_and_params, raid5_stripe,
         nullptr, true, true},
        {"GrpRaid5", 6, 1024, 2 * 1024, 1, grp_raid5_hdr(6, 1024, 3, 2, 2),
         orv_sam_raid_grp_raid5_init_ops_and_params, grp_raid5_stripe, nullptr, false, true},
        {"GrpRaidnF1", 6, 1024, 2 * 1024, 1, grp_raidn_hdr(6, 1024, 3, 2, 1),
         orv_sam_raid_grp_raidn_init_ops_and_params, grp_raidn_stripe, nullptr, false, false},
        {"GrpRaidnF2", 8, 512, 2 * 512, 2, grp_raidn_hdr(8, 512, 4, 2, 2), orv_sam_raid_grp_raidn_init_ops_and_params,
         grp_raidn_stripe, nullptr, false, false},
        {"GrpRaidnF2Wide", 5, 512, 3 * 512, 2, grp_raidn_hdr(5, 512, 5, 3, 2),
         orv_sam_raid_grp_raidn_init_ops_and_params, grp_raidn_stripe, nullptr, false, false},
        {"ReplicatedGroups", 6, 1024, 1024, 2, grp_raidn_hdr(6, 1024, 3, 2, 2),
         orv_sam_raid_grp_raidn_init_ops_and_params, grp_raidn_stripe, nullptr, false, false},
        {"ReplicatedGroup", 3, 1024, 1024, 2, grp_raidn_hdr(3, 1024, 3, 2, 2),
         orv_sam_raid_grp_raidn_init_ops_and_params, grp_raidn_stripe, nullptr, true, false},
    };
    return t;
}

std::string proof_layout_name(size_t i) { return proof_layouts()[i].name; }

void proof_model::put(u64 offset, const std::vector<unsigned char> &bytes)
{
    // A write past the end leaves a gap of zeros; one inside the file never shortens it.
    if (file.size() < offset + bytes.size())
        file.resize(offset + bytes.size(), 0);
    memcpy(file.data() + offset, bytes.data(), bytes.size());
}

std::vector<unsigned char> proof_model::range(u64 offset, u64 length) const
{
    std::vector<unsigned char> r(length, 0);
    // Without this test the subtraction below would wrap for an offset past the end; such a range
    // stays all zeros.
    if (offset < file.size())
        memcpy(r.data(), file.data() + offset, std::min<u64>(length, file.size() - offset));
    return r;
}

u64 proof_model::comp_extent() const
{
    u64 e = 0;
    for (u64 b = 0; b < l.span() / l.width; b++) {
        const proof_stripe s = l.stripe(l, b);
        // Data units are enough here, since a stripe's coding units lie at the offset of its data.
        for (const proof_unit &p : s.data)
            e = std::max(e, p.off + l.unit);
    }
    return e;
}

std::vector<std::vector<unsigned char>> proof_model::images() const
{
    const u64 u = l.unit;
    std::vector<std::vector<unsigned char>> img(l.n, std::vector<unsigned char>(comp_extent(), 0));
    std::vector<unsigned char> data, code;
    for (u64 b = 0; b < l.span() / l.width; b++) {
        const proof_stripe s = l.stripe(l, b);
        // Past the file's end this gives zeros, so the parity of a ragged last stripe is that of a
        // zero-padded one.
        data = range(s.file_off, s.data.size() * u);
        for (size_t j = 0; j < s.data.size(); j++)
            memcpy(img[s.data[j].comp].data() + s.data[j].off, data.data() + j * u, u);
        // The XOR below adds into this buffer, which still holds the last stripe's code, so it
        // must be cleared.
        code.assign(s.code.size() * u, 0);
        // Must come before the counts: replicated groups have two coding units too and would
        // otherwise get Reed-Solomon code. A RAID 5 of two components is not flagged as a mirror,
        // but the XOR of its one data unit into zeros is the same copy.
        if (s.mirror) {
            for (size_t k = 0; k < s.code.size(); k++)
                memcpy(code.data() + k * u, data.data(), u);
        } else if (s.code.size() == 1) {
            for (size_t j = 0; j < s.data.size(); j++)
                orv_sam_raid_xor_buffer(code.data(), data.data() + j * u, (orv_uint32_t)u);
        } else if (s.code.size() == 2) {
            std::vector<orv_byte_t *> dp, cp = {code.data(), code.data() + u};
            for (size_t j = 0; j < s.data.size(); j++)
                dp.push_back(data.data() + j * u);
            // The images have no way to carry an error, and going on would compare the engine with
            // a wrong reference.
            if (orv_reed_sol_full_encode((int)dp.size(), 2, dp.data(), cp.data(), u, ORV_TRUE, nullptr) != ORV_OK)
                abort();
        }
        for (size_t k = 0; k < s.code.size(); k++)
            memcpy(img[s.code[k].comp].data() + s.code[k].off, code.data() + k * u, u);
    }
    return img;
}

// Only losses among this stripe's own components count. In GrpRaidnF2 losing 0, 1, 4 and 5 costs
// any stripe two units and is survived; losing 0, 1 and 2 is not. A component listed twice in
// `lost` would count twice.
bool proof_model::survives(u64 x, const std::vector<size_t> &lost) const
{
    const proof_stripe s = l.stripe(l, x / l.width);
    size_t gone = 0;
    for (const auto *units : {&s.data, &s.code})
        for (const proof_unit &p : *units)
            gone += std::count(lost.begin(), lost.end(), p.comp);
    return gone <= s.code.size();
}

bool proof_model::range_survives(u64 offset, u64 length, const std::vector<size_t> &lost) const
{
    // Starts at the stripe holding `offset`, so a range that begins inside a stripe still has that
    // stripe checked.
    for (u64 x = offset / l.width * l.width; x < offset + length; x += l.width)
        if (!survives(x, lost))
            return false;
    return true;
}

// Not the opposite of range_survives. With components 0 and 1 of Raid5 lost, stripe 0 does not
// survive, yet its byte 1100 lies on component 2 and is still there: both calls say false, and a
// read of it may succeed or fail.
bool proof_model::range_lost(u64 offset, u64 length, const std::vector<size_t> &lost) const
{
    for (u64 x = offset / l.unit * l.unit; x < offset + length; x += l.unit) {
        const proof_stripe s = l.stripe(l, x / l.width);
        const size_t comp = s.data[(x - s.file_off) / l.unit].comp;
        if (std::count(lost.begin(), lost.end(), comp) != 0 && !survives(x, lost))
            return true;
    }
    return false;
}

std::vector<u64> proof_model::comp_lengths() const
{
    std::vector<u64> len(l.n, 0);
    const u64 end = file.size();
    // Stops at the span, so bytes of a longer file are not counted.
    for (u64 b = 0; b < l.span() / l.width && b * l.width < end; b++) {
        const proof_stripe s = l.stripe(l, b);
        u64 most = 0;
        for (size_t j = 0; j < s.data.size(); j++) {
            const u64 from = s.file_off + j * l.unit;
            const u64 held = from >= end ? 0 : std::min(l.unit, end - from);
            // An empty unit must not raise the length to its offset. For a Raid5 file of 700 bytes
            // component 0 uses 512, component 1 188, component 2 none, and the parity on 3 uses
            // 512, as far as the longest data unit.
            if (held != 0)
                len[s.data[j].comp] = std::max(len[s.data[j].comp], s.data[j].off + held);
            most = std::max(most, held);
        }
        for (const proof_unit &p : s.code)
            len[p.comp] = std::max(len[p.comp], p.off + most);
    }
    return len;
}

namespace {
u64 from_env(const char *name, u64 fallback)
{
    const char *v = getenv(name);
    if (v == nullptr || *v == 0)
        return fallback;
    // Base 0 takes decimal, 0x hexadecimal and octal after a leading 0; text that is no number
    // gives 0, not the fallback.
    return strtoull(v, nullptr, 0);
}
} // namespace

// The variable overrides whatever fallback is passed, so callers with different fallbacks then get
// the same seed.
u64 proof_seed(u64 fallback) { return from_env("ORV_RAID_PROOF_SEED", fallback); }
int proof_ops(int fallback) { return (int)from_env("ORV_RAID_PROOF_OPS", (u64)fallback); }

} // namespace orv_test_raid
