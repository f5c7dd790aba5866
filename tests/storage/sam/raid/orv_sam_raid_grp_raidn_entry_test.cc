/* Grouped RAID-N objects through the storage access manager's entry
 * points and the layout table, on loopback storage devices: one and two
 * coding units, and replicated groups. Reads of an object stored from the
 * model (data where the placement puts it, coding from the project's
 * Reed-Solomon code) return the model's bytes with every set of up to F
 * devices lost; writes leave every component holding the model's image. */
#include <string.h>

#include <algorithm>
#include <random>
#include <vector>

#include "common/orv_reed_sol.h"
#include "tests/storage/sam/raid/orv_sam_raid_devices_fixture.h"
#include "tests/support/orv_test_bytes.h"
#include "tests/support/orv_test_log.h"

namespace orv_sam_raid_grp_raidn_entry_test {

using orv_test_raid::random_entries;

typedef orv_uint64_t u64;
constexpr u64 kUnit = 1024;

struct layout {
    const char *name;
    orv_uint16_t n, w, d;
    orv_uint8_t F;
};

/* The layout's rules: where file byte x lies, and where the coding units
 * of each stripe lie. */
struct placement {
    u64 n, u, w, d, F;
    u64 W() const { return w < n ? w : n; }
    u64 D() const { return W() - F; }
    u64 G() const { return n / w > 0 ? n / w : 1; }
    u64 S() const { return D() * u; }
    /* Group's first component, row offset and local stripe of stripe B. */
    void stripe(u64 B, u64 *base, u64 *offset, u64 *t) const
    {
        const u64 r = B / d, s = G() == 1 ? 0 : r / G();
        *t = G() == 1 ? B : B % d;
        *base = (r % G()) * w;
        *offset = s * d * u + *t * u;
    }
    u64 data_comp(u64 B, u64 j) const
    {
        u64 base, off, t;
        stripe(B, &base, &off, &t);
        return base + (D() * t + j) % W();
    }
    u64 coding_comp(u64 B, u64 k) const
    {
        u64 base, off, t;
        stripe(B, &base, &off, &t);
        return base + (D() * t + D() + k) % W();
    }
};

class GrpRaidnEntry : public orv_test_raid::SamOverDevices, public ::testing::WithParamInterface<layout> {
protected:
    placement place{};
    std::vector<unsigned char> file;

    void SetUp() override
    {
        const layout &l = GetParam();
        orv_agg_layout_hdr_t h{};
        h.type = ORV_AGG_TYPE_GRP_RAIDN_LEFT;
        h.hdr.grp_raidn_left = {l.n, (orv_uint32_t)kUnit, l.w, l.d, l.F, 1};
        start(l.n, h);
        place = placement{l.n, kUnit, l.w, l.d, l.F};
    }
    void lose(size_t c)
    {
        devs.lose(c);
        comps[c].avail_state = ORV_AGG_COMP_STATE_UNAVAILABLE;
        map.full_map.map_hdr.avail_state = ORV_AGG_COMP_STATE_UNAVAILABLE;
    }
    void restore_all()
    {
        for (size_t c = 0; c < comps.size(); c++)
            if (comps[c].avail_state != ORV_AGG_COMP_STATE_NORMAL) {
                devs.restore(c);
                comps[c].avail_state = ORV_AGG_COMP_STATE_NORMAL;
            }
        map.full_map.map_hdr.avail_state = ORV_AGG_COMP_STATE_NORMAL;
    }
    /* Every component as the model has it: the file's bytes where the
     * placement puts them and each stripe's coding units over them. */
    std::vector<std::vector<unsigned char>> images() const
    {
        std::vector<std::vector<unsigned char>> img(place.n);
        auto put = [&](u64 c, u64 off, const unsigned char *b) {
            if (img[c].size() < off + kUnit)
                img[c].resize(off + kUnit, 0);
            memcpy(&img[c][off], b, kUnit);
        };
        const u64 D = place.D(), F = place.F;
        for (u64 B = 0; B * place.S() < file.size(); B++) {
            std::vector<std::vector<unsigned char>> data(D, std::vector<unsigned char>(kUnit, 0));
            std::vector<std::vector<unsigned char>> code(F, std::vector<unsigned char>(kUnit, 0));
            std::vector<orv_byte_t *> dp, cp;
            for (u64 j = 0; j < D; j++) {
                const u64 x = B * place.S() + j * kUnit;
                if (x < file.size())
                    memcpy(data[j].data(), &file[x], std::min<u64>(kUnit, file.size() - x));
                dp.push_back(data[j].data());
            }
            for (u64 k = 0; k < F; k++)
                cp.push_back(code[k].data());
            EXPECT_EQ(ORV_OK, orv_reed_sol_full_encode((int)D, (int)F, dp.data(), cp.data(), kUnit, ORV_TRUE, nullptr));
            u64 base, off, t;
            place.stripe(B, &base, &off, &t);
            for (u64 j = 0; j < D; j++)
                put(place.data_comp(B, j), off, data[j].data());
            for (u64 k = 0; k < F; k++)
                put(place.coding_comp(B, k), off, code[k].data());
        }
        return img;
    }
    void store_model()
    {
        std::vector<std::vector<unsigned char>> img = images();
        for (size_t c = 0; c < img.size(); c++)
            if (!img[c].empty()) {
                ASSERT_EQ(ORV_OK, write_behind(c, 0, img[c])) << "component " << c;
            }
    }
    /* Every live component holds its image (what lies past it is zero). */
    void check_components()
    {
        std::vector<std::vector<unsigned char>> img = images();
        for (size_t c = 0; c < img.size(); c++) {
            if (img[c].empty())
                continue;
            std::vector<unsigned char> got = devs.object_bytes(c, img[c].size(), 0);
            got.resize(img[c].size(), 0);
            const size_t b = orv_test_first_difference(img[c].data(), got.data(), img[c].size());
            if (b != img[c].size()) {
                ASSERT_EQ(img[c][b], got[b]) << "component " << c << " byte " << b;
            }
        }
    }
    void read_matches(u64 offset, u64 length, std::mt19937_64 &rng, const char *what)
    {
        std::vector<unsigned char> buf(length, 0xEE);
        std::vector<orv_sg_entry_t> e = random_entries(buf, rng);
        orv_uint32_t result = 9;
        u64 bytes = 0;
        ASSERT_EQ(ORV_OK, read(offset, e.data(), 0, &result, &bytes)) << what << " at " << offset << " of " << length;
        EXPECT_EQ(0u, result) << what;
        EXPECT_EQ(length, bytes) << what << " at " << offset << " of " << length;
        const u64 k = orv_test_first_difference(&file[offset], buf.data(), length);
        if (k != length) {
            ASSERT_EQ(file[offset + k], buf[k]) << what << " byte " << offset + k << " (read at " << offset << ")";
        }
    }
    /* Reads of every kind: whole, from stripe and chunk boundaries, inside
     * a unit, and random ranges. */
    void reads_match(std::mt19937_64 &rng, const char *what)
    {
        read_matches(0, file.size(), rng, what);
        const u64 S = place.S(), E = place.d * S;
        for (u64 at : {S, E, E - 100, kUnit + 7}) {
            if (at < file.size()) {
                read_matches(at, std::min<u64>(file.size() - at, 3 * S + 11), rng, what);
                read_matches(at, 1, rng, what);
            }
        }
        for (int i = 0; i < 12; i++) {
            const u64 offset = rng() % file.size(), length = 1 + rng() % (file.size() - offset);
            read_matches(offset, length, rng, what);
        }
    }
    /* Every single device lost, and for two coding units some pairs. */
    std::vector<std::vector<size_t>> loss_sets() const
    {
        std::vector<std::vector<size_t>> sets;
        for (size_t c = 0; c < place.n; c++)
            sets.push_back({c});
        if (place.F == 2)
            for (size_t c = 0; c < place.W(); c++)
                sets.push_back({c, (c + 1 + c % 3) % place.W()});
        return sets;
    }
};

TEST_P(GrpRaidnEntry, ReadsOfAStoredObjectMatchTheModelWithUpToFDevicesLostAndFailBeyond)
{
    std::mt19937_64 rng(0x136c);
    file.resize(3 * place.G() * place.d * place.S() + 1500);
    for (auto &b : file)
        b = (unsigned char)rng();
    store_model();
    reads_match(rng, "normal read");
    orv_test_log_capture quiet; /* the failed attempts on the lost devices */
    for (const std::vector<size_t> &lost : loss_sets()) {
        SCOPED_TRACE(testing::Message() << "lost " << lost[0] << (lost.size() > 1 ? " and " : "")
                                        << (lost.size() > 1 ? std::to_string(lost[1]) : ""));
        for (size_t c : lost)
            lose(c);
        reads_match(rng, "degraded read");
        restore_all();
    }
    /* F + 1 devices of group 0 lost: a read there fails and returns no
     * wrong byte (a replicated group has no normal copy: 1807). */
    for (size_t c = 0; c <= place.F; c++)
        lose(c);
    std::vector<unsigned char> buf(2 * kUnit, 0xEE);
    orv_sg_entry_t e = {buf.data(), buf.size(), nullptr};
    orv_uint32_t result = 0;
    u64 bytes = 0;
    const orv_status_t st = read(0, &e, 0, &result, &bytes);
    EXPECT_TRUE(st != ORV_OK || result != 0) << "the read fails";
    if (place.D() == 1) {
        EXPECT_EQ((orv_uint32_t)ORV_E_SAM_INVALID_MAP, st != ORV_OK ? (orv_uint32_t)st : result);
    }
    for (u64 k = 0; k < buf.size(); k++)
        ASSERT_TRUE(buf[k] == 0xEE || buf[k] == file[k]) << "byte " << k;
    restore_all();
    read_matches(0, file.size(), rng, "read once restored");
}

TEST_P(GrpRaidnEntry, WritesLeaveTheModelsDataAndCodingOnEveryComponent)
{
    std::mt19937_64 rng(0x136e);
    const u64 S = place.S(), E = place.d * S, span = 2 * place.G() * E;
    /* Small, large and full-stripe writes, across stripe and chunk ends,
     * then random ones; each checked by a read. */
    struct w {
        u64 offset, length;
    };
    std::vector<w> writes = {{0, span}, {S, 1}, {kUnit - 5, 10}, {E - 100, 2 * S + 200}, {3 * S, 2 * S}};
    for (int i = 0; i < 16; i++) {
        const u64 offset = rng() % span;
        writes.push_back({offset, 1 + rng() % std::min<u64>(span - offset, 3 * S)});
    }
    for (const w &x : writes) {
        std::vector<unsigned char> buf(x.length);
        for (auto &b : buf)
            b = (unsigned char)rng();
        std::vector<orv_sg_entry_t> e = random_entries(buf, rng);
        ASSERT_EQ(ORV_OK, write(x.offset, e.data())) << "write at " << x.offset << " of " << x.length;
        if (file.size() < x.offset + x.length)
            file.resize(x.offset + x.length, 0);
        std::copy(buf.begin(), buf.end(), file.begin() + (long)x.offset);
        read_matches(x.offset, x.length, rng, "read back");
    }
    check_components();
    reads_match(rng, "read");
    orv_uint32_t ok = 0;
    ASSERT_EQ(ORV_OK, verify(0, file.size(), 0, &ok));
    EXPECT_EQ(1u, ok) << "the coding written matches the data";
    /* Cut inside a stripe: the coding of the stripe that now ends there. */
    const u64 cut = E + S + kUnit / 2 + 3;
    ASSERT_EQ(ORV_OK, set_length(cut));
    file.resize(cut);
    check_components();
    /* Lost devices rebuild what was written through the engine. */
    orv_test_log_capture quiet;
    for (size_t c = 0; c < place.F; c++)
        lose(c);
    reads_match(rng, "degraded read");
    restore_all();
}

INSTANTIATE_TEST_SUITE_P(Layouts, GrpRaidnEntry,
                         ::testing::Values(layout{"OneCodingUnitTwoGroups", 6, 3, 2, 1},
                                           layout{"TwoCodingUnitsTwoGroups", 10, 5, 2, 2},
                                           layout{"TwoCodingUnitsOneGroup", 5, 5, 3, 2},
                                           layout{"ReplicatedGroups", 6, 3, 2, 2},
                                           layout{"ReplicatedPairs", 4, 2, 2, 1},
                                           layout{"ReplicatedOneGroup", 3, 3, 2, 2}),
                         [](const ::testing::TestParamInfo<layout> &i) { return std::string(i.param.name); });

} // namespace orv_sam_raid_grp_raidn_entry_test
