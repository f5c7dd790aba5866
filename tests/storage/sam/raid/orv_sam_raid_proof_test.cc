/* The engine's proof over loopback devices, for every layout of the
 * table (orv_sam_raid_proof.h), through the storage access manager's entry
 * points and, for the layouts with degraded write graphs, through the
 * engine's pass alone (which runs the degraded writes the entry points
 * refuse with 1803):
 * - every combination of up to the layout's tolerated lost devices, and
 *   some (more under Stress) of the larger sets that one group's and
 *   another's losses make and of those beyond, each through whole, unit and
 *   random reads, small, large and full-stripe writes on the degraded map,
 *   then back to normal: verify parity and a set length. Within the
 *   tolerance every call succeeds; beyond it a call that needs a lost byte
 *   fails with a status; no call returns a byte the model does not hold,
 *   and every surviving component holds the model's bytes;
 * - seeded runs of random operations with devices lost, slow and restored
 *   (a restored device rebuilt from the model, as the storage manager's
 *   reconstruction would);
 * - a unit changed behind the engine's back: reported by verify parity,
 *   put right by the locating correction where the layout can locate it,
 *   reported with 1817 where it cannot.
 * The seed is printed with every failure; ORV_RAID_PROOF_SEED sets it and
 * ORV_RAID_PROOF_OPS the seeded runs' length (120 operations by default).
 * Of the sets beyond the tolerance two of each kind are sampled by default.
 * The Stress rows run 200 operations and four sets of each kind, or, when
 * ORV_RAID_PROOF_LONG=1 or ORV_RAID_PROOF_OPS asks for it, the long form:
 * four times ORV_RAID_PROOF_OPS (default 1000) operations and 40 sets. */
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <functional>
#include <random>

#include "storage/sam/raid/orv_sam_raid_config.h"
#include "storage/sam/raid/orv_sam_raid_raid1_dag.h"
#include "tests/storage/sam/raid/orv_sam_raid_devices_fixture.h"
#include "tests/storage/sam/raid/orv_sam_raid_proof.h"
#include "tests/support/orv_test_bytes.h"
#include "tests/support/orv_test_log.h"

using namespace orv_test_raid;

namespace {

typedef orv_uint64_t u64;
typedef std::vector<size_t> lost_set;
constexpr unsigned char kUnread = 0xEE;

/* How a run reaches the object; set_length and verified_read may be null. */
struct proof_access {
    orv_bench_osd_devices *devs = nullptr;
    std::function<orv_status_t(u64 offset, orv_sg_entry_t *data)> write;
    /* The call's status, or the result's when the call succeeded. */
    std::function<orv_status_t(u64 offset, orv_sg_entry_t *data, orv_uint32_t flags)> read;
    std::function<orv_status_t(u64 offset, u64 length, orv_uint8_t mode, orv_uint32_t *parity_ok)> verify;
    std::function<orv_status_t(u64 length)> set_length;
    std::function<orv_status_t(size_t c, u64 at, std::vector<unsigned char> &bytes)> write_behind;
    std::function<void(const lost_set &)> mark; /* the file manager's map for the lost set */
    /* What a write on a degraded map does: runs (degraded graphs), is
     * refused with 1803 (the entry points), or is not sent (the pass of a
     * layout without degraded write graphs: only the entry points' refusal
     * stands between such a write and the engine). */
    enum { runs, refused, not_sent } degraded_writes = refused;
    bool verified_reads = false;
};

struct proof_run {
    const proof_layout &l;
    proof_access &a;
    proof_model m;
    std::mt19937_64 rng;
    lost_set lost;
    bool uncertain = false; /* a failed write beyond the tolerance left unknown bytes */

    proof_run(const proof_layout &layout, proof_access &access, u64 seed) : l(layout), a(access), m(layout), rng(seed)
    {
    }

    std::vector<unsigned char> random_bytes(u64 n)
    {
        std::vector<unsigned char> b(n);
        for (auto &x : b)
            x = (unsigned char)rng();
        return b;
    }
    bool is_lost(size_t c) const { return std::count(lost.begin(), lost.end(), c) != 0; }

    void lose(const lost_set &set)
    {
        for (size_t c : set) {
            a.devs->lose(c);
            lost.push_back(c);
        }
        a.mark(lost);
    }
    /* Every lost device back, rebuilt from the model; after a failed write
     * beyond the tolerance the whole span is written again instead. */
    void restore_all()
    {
        const lost_set was = lost;
        for (size_t c : was)
            a.devs->restore(c);
        lost.clear();
        a.mark(lost);
        if (uncertain) {
            ASSERT_EQ(l.span(), m.file.size());
            std::vector<unsigned char> all = m.file;
            std::vector<orv_sg_entry_t> e = random_entries(all, rng);
            ASSERT_EQ(ORV_OK, a.write(0, e.data())) << "rewrite after the losses";
            uncertain = false;
            return;
        }
        const std::vector<std::vector<unsigned char>> img = m.images();
        const std::vector<u64> len = m.comp_lengths();
        for (size_t c : was) {
            std::vector<unsigned char> bytes(img[c].begin(), img[c].begin() + (long)len[c]);
            if (!bytes.empty()) {
                ASSERT_EQ(ORV_OK, a.write_behind(c, 0, bytes)) << "rebuilding component " << c;
            }
        }
    }
    /* Every surviving component holds the model's bytes. */
    void check_components(const char *when)
    {
        const std::vector<std::vector<unsigned char>> img = m.images();
        for (size_t c = 0; c < l.n; c++) {
            if (is_lost(c))
                continue;
            std::vector<unsigned char> got = a.devs->object_bytes(c, img[c].size(), 0);
            ASSERT_EQ(img[c].size(), got.size()) << when << ": component " << c;
            const size_t b = orv_test_first_difference(img[c].data(), got.data(), got.size());
            if (b != got.size()) {
                ASSERT_EQ(img[c][b], got[b]) << when << ": component " << c << " byte " << b << " (unit "
                                             << b / l.unit << ")";
            }
        }
    }

    /* A read of [offset, offset + length): within the tolerance it succeeds
     * with the model's bytes; a read that needs a lost byte fails; a
     * failed read leaves each byte the model's or untouched. */
    void read(u64 offset, u64 length, const char *what, orv_uint32_t flags = 0)
    {
        std::vector<unsigned char> buf(length, kUnread);
        std::vector<orv_sg_entry_t> e = random_entries(buf, rng);
        const orv_status_t st = a.read(offset, e.data(), flags);
        const bool must = m.range_survives(offset, length, lost), cannot = m.range_lost(offset, length, lost);
        if (must) {
            ASSERT_EQ(ORV_OK, st) << what << " at " << offset << " of " << length;
        } else if (cannot) {
            EXPECT_NE(ORV_OK, st) << what << " at " << offset << " of " << length << " needs lost bytes";
        }
        const std::vector<unsigned char> want = m.range(offset, length);
        if (st == ORV_OK) {
            const u64 k = orv_test_first_difference(want.data(), buf.data(), length);
            if (k != length) {
                ASSERT_EQ(want[k], buf[k]) << what << " at " << offset << " of " << length << ": byte " << offset + k;
            }
            return;
        }
        for (u64 k = 0; k < length; k++)
            if (buf[k] != want[k] && buf[k] != kUnread) {
                ASSERT_TRUE(buf[k] == want[k] || buf[k] == kUnread)
                    << what << " failed with " << st << " and returned a wrong byte at " << offset + k;
            }
    }
    /* A write: on the normal map, or degraded where the access runs it,
     * within the tolerance it succeeds; the entry points refuse it on a
     * degraded map and nothing changes. */
    void write(u64 offset, u64 length, const char *what)
    {
        std::vector<unsigned char> buf = random_bytes(length);
        std::vector<orv_sg_entry_t> e = random_entries(buf, rng);
        const orv_status_t st = a.write(offset, e.data());
        if (!lost.empty() && a.degraded_writes == proof_access::refused) {
            ASSERT_EQ(ORV_E_SAM_DEGRADED, st) << what << " at " << offset << " of " << length;
            return;
        }
        if (m.range_survives(offset, length, lost)) {
            ASSERT_EQ(ORV_OK, st) << what << " at " << offset << " of " << length;
        }
        if (st == ORV_OK) {
            m.put(offset, buf);
        } else {
            uncertain = true;
        }
    }
    void verify(u64 offset, u64 length, const char *what)
    {
        orv_uint32_t ok = 9;
        ASSERT_EQ(ORV_OK, a.verify(offset, length, 0, &ok)) << what << " at " << offset << " of " << length;
        EXPECT_EQ(1u, ok) << what << " at " << offset << " of " << length;
    }
    /* A stripe with a data unit on component c, and that unit's index. */
    std::pair<u64, size_t> stripe_on(size_t c)
    {
        const u64 stripes = l.span() / l.width;
        for (u64 tries = 0; tries < 4 * stripes; tries++) {
            const u64 b = rng() % stripes;
            const proof_stripe s = l.stripe(l, b);
            for (size_t j = 0; j < s.data.size(); j++)
                if (s.data[j].comp == c)
                    return {b, j};
        }
        return {~0ull, 0};
    }
    u64 random_range(u64 &offset, u64 most)
    {
        offset = rng() % m.file.size();
        return 1 + rng() % std::min<u64>(most, m.file.size() - offset);
    }

    void fill()
    {
        std::vector<unsigned char> all = random_bytes(l.span());
        std::vector<orv_sg_entry_t> e = random_entries(all, rng);
        ASSERT_EQ(ORV_OK, a.write(0, e.data())) << "the first write";
        m.put(0, all);
        check_components("after the first write");
    }

    /* The calls on one degraded map (or beyond the tolerance). */
    void degraded_calls()
    {
        read(0, m.file.size(), "whole read");
        for (size_t c : lost) {
            const auto sj = stripe_on(c);
            if (sj.first == ~0ull)
                continue;
            const u64 unit_at = sj.first * l.width + sj.second * l.unit;
            const u64 in = rng() % l.unit;
            read(unit_at + in, 1 + rng() % (l.unit - in), "read inside a lost unit");
            read(sj.first * l.width, std::min<u64>(m.file.size() - sj.first * l.width, l.width + l.unit),
                 "read of a degraded stripe and on");
        }
        u64 offset;
        const u64 length = random_range(offset, 3 * l.width);
        read(offset, length, "random read");
        if (a.degraded_writes == proof_access::refused) {
            write(offset, length, "write on a degraded map");
            check_components("after the refused write");
        }
        if (a.degraded_writes != proof_access::runs)
            return;
        /* Small writes in a lost unit and beside it; a large one from a
         * stripe's start; two full stripes. */
        const auto sj = stripe_on(lost[0]);
        if (sj.first != ~0ull) {
            const u64 unit_at = sj.first * l.width + sj.second * l.unit;
            const u64 in = rng() % l.unit;
            write(unit_at + in, 1 + rng() % (l.unit - in), "small write to a lost unit");
            const u64 other = sj.first * l.width + (sj.second + 1) % (l.width / l.unit) * l.unit;
            write(other + l.unit / 4, l.unit / 2, "small write beside a lost unit");
            write(sj.first * l.width, l.width - l.unit / 2, "large write over a degraded stripe");
        }
        const u64 stripes = l.span() / l.width;
        write(rng() % (stripes - 1) * l.width, 2 * l.width, "full-stripe write");
        if (!uncertain) {
            read(0, m.file.size(), "whole read after the writes");
            check_components("after the degraded writes");
        }
    }

    /* Every set of up to F lost devices; of the larger sets the layout
     * survives (one group's F and another's) and of those it does not
     * (F + 1 in a stripe), `sample` each, the seed choosing, or all when
     * `sample` is 0. */
    void combinations(size_t sample)
    {
        fill();
        if (::testing::Test::HasFatalFailure())
            return;
        verify(0, m.file.size(), "verify after the first write");
        std::vector<lost_set> within, more, beyond;
        const size_t most = std::min(l.n, l.faults * groups() + 1);
        for (size_t k = 1; k <= most; k++) {
            std::vector<bool> pick(l.n, false);
            std::fill(pick.begin(), pick.begin() + (long)k, true);
            do {
                lost_set set;
                for (size_t c = 0; c < l.n; c++)
                    if (pick[c])
                        set.push_back(c);
                if (k <= l.faults)
                    within.push_back(set);
                else
                    (m.range_survives(0, l.span(), set) ? more : beyond).push_back(set);
            } while (std::prev_permutation(pick.begin(), pick.end()));
        }
        for (std::vector<lost_set> *v : {&more, &beyond})
            if (sample != 0 && v->size() > sample) {
                std::shuffle(v->begin(), v->end(), rng);
                v->resize(sample);
            }
        std::vector<lost_set> sets = within;
        sets.insert(sets.end(), more.begin(), more.end());
        sets.insert(sets.end(), beyond.begin(), beyond.end());
        for (const lost_set &set : sets) {
            std::string name = "lost";
            for (size_t c : set)
                name += " " + std::to_string(c);
            SCOPED_TRACE(name);
            lose(set);
            degraded_calls();
            if (::testing::Test::HasFatalFailure())
                return;
            restore_all();
            if (::testing::Test::HasFatalFailure())
                return;
            check_components("after the restoration");
            verify(0, m.file.size(), "verify after the restoration");
            if (a.set_length) {
                /* Cut inside a random stripe, read, grow back. */
                const u64 cut = rng() % l.span();
                ASSERT_EQ(ORV_OK, a.set_length(cut)) << "set length " << cut;
                m.set_length(cut);
                check_components("after the set length");
                if (cut != 0)
                    read(0, cut, "read after the set length");
                verify(0, l.span(), "verify after the set length");
                const u64 from = cut / l.width * l.width;
                std::vector<unsigned char> tail = random_bytes(l.span() - from);
                std::vector<orv_sg_entry_t> e = random_entries(tail, rng);
                ASSERT_EQ(ORV_OK, a.write(from, e.data())) << "the tail again";
                m.put(from, tail);
            }
            if (::testing::Test::HasFatalFailure())
                return;
        }
        check_components("at the end");
    }

    /* RAID groups: each survives F losses of its own. */
    size_t groups() const
    {
        if (l.hdr.type == ORV_AGG_TYPE_GRP_RAID5_LEFT)
            return std::max<size_t>(1, l.n / l.hdr.hdr.grp_raid5_left.rg_width);
        if (l.hdr.type == ORV_AGG_TYPE_GRP_RAIDN_LEFT)
            return std::max<size_t>(1, l.n / l.hdr.hdr.grp_raidn_left.rg_width);
        return 1;
    }

    /* A device is slowed by `ms` (0: back to speed). */
    void slow(size_t c, int ms)
    {
        const std::string line = ms == 0 ? std::string("delay 0") : "delay " + std::to_string(ms);
        ASSERT_TRUE(a.devs->dev[c]->dev.script(line.c_str())) << line;
    }

    /* `count` random calls with devices lost (up to the tolerance), slowed
     * and restored: an event every tenth of the run (every 10 to 100
     * calls), the components checked every fifth event. */
    void seeded(int count)
    {
        fill();
        const int every = std::clamp(count / 10, 10, 100);
        int slow_dev = -1, refused = 0, degraded = 0;
        for (int i = 0; i < count && !::testing::Test::HasFatalFailure(); i++) {
            SCOPED_TRACE(i);
            if (i % every == every - 1) {
                /* The first event always loses a device. */
                const unsigned ev = i == every - 1 ? 0 : (unsigned)(rng() % 4);
                if (ev == 0 && lost.size() < l.faults) {
                    size_t c;
                    do
                        c = (size_t)(rng() % l.n);
                    while (is_lost(c));
                    lose({c});
                } else if (ev == 1 && !lost.empty()) {
                    restore_all();
                } else if (ev == 2 && slow_dev < 0) {
                    slow_dev = (int)(rng() % l.n);
                    slow((size_t)slow_dev, 2);
                } else if (slow_dev >= 0) {
                    slow((size_t)slow_dev, 0);
                    slow_dev = -1;
                }
            }
            const unsigned kind = (unsigned)(rng() % 20);
            const bool normal = lost.empty();
            if (kind < 8 || m.file.empty()) {
                u64 offset, length;
                switch (rng() % 3) {
                case 0: /* inside a stripe */
                    offset = rng() % l.span();
                    length = 1 + rng() % std::min<u64>(l.width / 2, l.span() - offset);
                    break;
                case 1: /* most of a stripe */
                    offset = rng() % (l.span() / l.width) * l.width + rng() % (l.width / 4);
                    length = std::min<u64>(l.span() - offset, l.width / 2 + 1 + rng() % (l.width / 4));
                    break;
                default: /* whole stripes, ragged ends */
                    offset = rng() % (l.span() / 2);
                    length = std::min<u64>(l.span() - offset, 2 * l.width + rng() % (2 * l.width));
                    break;
                }
                if (!normal)
                    (a.degraded_writes == proof_access::runs ? degraded : refused)++;
                if (normal || a.degraded_writes != proof_access::not_sent)
                    write(offset, length, "write");
            } else if (kind < 15) {
                u64 offset;
                const u64 length = random_range(offset, 4 * l.width);
                read(offset, length, "read");
            } else if (kind < 17 && normal && a.verified_reads && l.faults > 0) {
                /* Whole stripes, the last up to the object's end. */
                const u64 offset = rng() % m.file.size() / l.width * l.width;
                const u64 length = std::min<u64>(m.file.size() - offset, (1 + rng() % 4) * l.width);
                read(offset, length, "verified read", ORV_SAM_FLAG_READ_VERIFY_PARITY);
            } else if (kind == 17 && normal && a.set_length) {
                const u64 length = rng() % l.span();
                ASSERT_EQ(ORV_OK, a.set_length(length)) << "set length " << length;
                m.set_length(length);
            } else if (normal) {
                u64 offset;
                const u64 length = random_range(offset, 4 * l.width);
                verify(offset, length, "verify");
            }
            if (i % (5 * every) == 5 * every - 1)
                check_components("during the run");
        }
        if (slow_dev >= 0)
            slow((size_t)slow_dev, 0);
        restore_all();
        check_components("at the end of the run");
        if (!m.file.empty())
            verify(0, m.file.size(), "verify at the end of the run");
        if (l.faults > 0) {
            EXPECT_GT(a.degraded_writes == proof_access::runs ? degraded : refused, 0) << "no write met a degraded map";
        }
    }
};

void mark_lost(orv_sam_map_ccaps_t &map, std::vector<orv_agg_comp_obj_t> &comps, const lost_set &lost)
{
    map.full_map.map_hdr.avail_state = lost.empty() ? ORV_AGG_COMP_STATE_NORMAL : ORV_AGG_COMP_STATE_UNAVAILABLE;
    for (size_t c = 0; c < comps.size(); c++)
        comps[c].avail_state = std::count(lost.begin(), lost.end(), c) != 0 ? ORV_AGG_COMP_STATE_UNAVAILABLE
                                                                            : ORV_AGG_COMP_STATE_NORMAL;
}

std::string row_name(const ::testing::TestParamInfo<size_t> &p) { return proof_layout_name(p.param); }

/* Through the storage access manager's entry points. */
class ProofEntry : public SamOverDevices, public ::testing::WithParamInterface<size_t> {
protected:
    const proof_layout &l = proof_layouts()[GetParam()];
    proof_access acc;
    orv_test_log_capture quiet; /* the lost devices' refused commands */

    void SetUp() override
    {
        if (l.skip != nullptr)
            GTEST_SKIP() << l.skip;
        start(l.n, l.hdr);
        acc.devs = &devs;
        acc.write = [this](u64 offset, orv_sg_entry_t *data) { return write(offset, data); };
        acc.read = [this](u64 offset, orv_sg_entry_t *data, orv_uint32_t flags) {
            orv_uint32_t result = 0;
            u64 bytes = 0;
            const orv_status_t st = read(offset, data, flags, &result, &bytes);
            return st != ORV_OK ? st : (orv_status_t)result;
        };
        acc.verify = [this](u64 offset, u64 length, orv_uint8_t mode, orv_uint32_t *ok) {
            return verify_status(offset, length, mode, ok);
        };
        acc.set_length = [this](u64 length) { return set_length(length); };
        acc.write_behind = [this](size_t c, u64 at, std::vector<unsigned char> &b) { return write_behind(c, at, b); };
        acc.mark = [this](const lost_set &lost) { mark_lost(map, comps, lost); };
        acc.verified_reads = true;
    }
    /* A verify parity: the call's status, or the result's. */
    orv_status_t verify_status(u64 offset, u64 length, orv_uint8_t mode, orv_uint32_t *ok)
    {
        orv_uint32_t result = 0;
        const orv_status_t st = verify(offset, length, mode, ok, &result);
        return st != ORV_OK ? st : (orv_status_t)result;
    }
};

/* [from, from + length) of a list, as entries of its own. */
std::vector<orv_sg_entry_t> slice(const orv_sg_entry_t *list, u64 from, u64 length)
{
    std::vector<orv_sg_entry_t> out;
    u64 at = 0;
    for (const orv_sg_entry_t *e = list; e != nullptr && length != 0; at += e->chunk_size, e = e->next) {
        if (at + e->chunk_size <= from)
            continue;
        const u64 skip = from > at ? from - at : 0, n = std::min<u64>(e->chunk_size - skip, length);
        out.push_back({static_cast<unsigned char *>(e->buffer) + skip, n, nullptr});
        from += n;
        length -= n;
    }
    for (size_t i = 0; i + 1 < out.size(); i++)
        out[i].next = &out[i + 1];
    return out;
}

/* Through the engine's pass alone. The entry points cut a request into
 * segments by the tokens it holds; the pass runs one, so calls go in
 * pieces of a few stripes. */
class ProofPass : public RaidPassOverDevices, public ::testing::WithParamInterface<size_t> {
protected:
    const proof_layout &l = proof_layouts()[GetParam()];
    proof_access acc;
    orv_sam_read_args_t read_args{};
    orv_sam_read_res_t read_res{};
    orv_sam_write_args_t write_args{};
    orv_sam_write_res_t write_res{};
    orv_sam_verify_parity_args_t vp_args{};
    orv_sam_verify_parity_res_t vp_res{};
    orv_test_log_capture quiet;

    void SetUp() override
    {
        if (l.skip != nullptr)
            GTEST_SKIP() << l.skip;
        if (!l.degraded_writes)
            GTEST_SKIP() << "no degraded write graphs for the pass to run; the entry points' runs cover it";
        start(l.n, l.hdr, l.init_ops, 1024);
        acc.devs = &devs;
        acc.write = [this](u64 offset, orv_sg_entry_t *data) {
            return in_pieces(offset, orv_sg_measure_buffer(data), [&](u64 at, u64 n) {
                std::vector<orv_sg_entry_t> e = slice(data, at - offset, n);
                write_args.offset = at;
                return pass(ORV_SAM_OP_WRITE, &write_args, &write_res, e.data());
            });
        };
        acc.read = [this](u64 offset, orv_sg_entry_t *data, orv_uint32_t) {
            return in_pieces(offset, orv_sg_measure_buffer(data), [&](u64 at, u64 n) {
                std::vector<orv_sg_entry_t> e = slice(data, at - offset, n);
                read_args.offset = at;
                return pass(ORV_SAM_OP_READ, &read_args, &read_res, e.data());
            });
        };
        acc.verify = [this](u64 offset, u64 length, orv_uint8_t mode, orv_uint32_t *ok) {
            *ok = 1;
            return in_pieces(offset, length, [&](u64 at, u64 n) {
                vp_args.offset = at;
                vp_args.length = n;
                vp_args.mode = mode;
                vp_res.parity_ok = 1;
                vp_res.status = 0;
                const orv_status_t st = pass(ORV_SAM_OP_VERIFY_PARITY, &vp_args, &vp_res, nullptr);
                *ok = *ok != 0 && vp_res.parity_ok != 0;
                return st != ORV_OK ? st : (orv_status_t)vp_res.status;
            });
        };
        acc.write_behind = [this](size_t c, u64 at, std::vector<unsigned char> &b) {
            return write_to_device(devs, c, at, b);
        };
        acc.mark = [this](const lost_set &lost) { mark_lost(map, comps, lost); };
        acc.degraded_writes = l.degraded_writes ? proof_access::runs : proof_access::not_sent;
    }

    /* [offset, offset + length) in pieces that end on every fourth stripe
     * boundary; the first failure ends the call. */
    orv_status_t in_pieces(u64 offset, u64 length, const std::function<orv_status_t(u64, u64)> &piece)
    {
        const u64 seg = 4 * l.width;
        for (u64 at = offset; at < offset + length;) {
            const u64 n = std::min<u64>(offset + length, (at / seg + 1) * seg) - at;
            const orv_status_t st = piece(at, n);
            if (st != ORV_OK)
                return st;
            at += n;
        }
        return ORV_OK;
    }
};

constexpr u64 kSeed = 0x9a0f;

/* The sizes: the default runs are short enough for every build's full
 * test run; the Stress rows run the long form only when asked. */
constexpr int kOps = 120, kStressOps = 200, kLongOps = 1000;
constexpr size_t kSample = 2, kStressSample = 4, kLongSample = 40;
bool proof_long()
{
    const char *v = getenv("ORV_RAID_PROOF_LONG");
    return (v != nullptr && strcmp(v, "1") == 0) || proof_ops(0) != 0;
}

/* The order is the shards' (ORV_CTEST_SHARDED_SUITES): GoogleTest deals a
 * sharded suite's tests out in turn, and over the nine layouts the two
 * costly tests' dearest rows (the odd ones) land in different shards only
 * when those tests are next to each other. */
#define PROOF_TESTS(Fixture)                                                                                         \
    TEST_P(Fixture, EveryCombinationOfLostDevicesMatchesTheModel)                                                   \
    {                                                                                                                \
        const u64 seed = proof_seed(kSeed);                                                                          \
        SCOPED_TRACE("seed " + std::to_string(seed) + " (ORV_RAID_PROOF_SEED)");                                     \
        proof_run(l, acc, seed).combinations(kSample);                                                                     \
    }                                                                                                                \
    TEST_P(Fixture, StressLongSeededRunsAndEveryCombinationMatchTheModel)                                            \
    {                                                                                                                \
        const u64 seed = proof_seed(kSeed + 2);                                                                      \
        SCOPED_TRACE("seed " + std::to_string(seed) + " (ORV_RAID_PROOF_SEED)");                                     \
        const bool full = proof_long();                                                                              \
        proof_run(l, acc, seed).seeded(full ? 4 * proof_ops(kLongOps) : kStressOps);                                 \
        if (!HasFatalFailure())                                                                                      \
            proof_run(l, acc, seed + 1).combinations(full ? kLongSample : kStressSample);                            \
    }                                                                                                                \
    TEST_P(Fixture, SeededRunsWithDevicesLostSlowAndRestoredMatchTheModel)                                           \
    {                                                                                                                \
        const u64 seed = proof_seed(kSeed + 1);                                                                      \
        SCOPED_TRACE("seed " + std::to_string(seed) + " (ORV_RAID_PROOF_SEED)");                                     \
        proof_run(l, acc, seed).seeded(proof_ops(kOps));                                                             \
    }                                                                                                                \
    INSTANTIATE_TEST_SUITE_P(Layouts, Fixture, ::testing::Range<size_t>(0, proof_layouts().size()), row_name)

PROOF_TESTS(ProofEntry);

/* Units changed behind the engine's back in stripe 5: verify parity
 * without correction reports it and writes nothing; the locating
 * correction (mode 3) puts one bad unit right where the layout can tell
 * which it is (three replicas, two coding units) and reports 1817,
 * writing nothing, where it cannot or when two units are bad; the single
 * parity layouts refuse it. */
TEST_P(ProofEntry, ACorruptedUnitIsCorrectedOrReported)
{
    if (l.faults == 0)
        GTEST_SKIP() << "nothing to check a unit against";
    const u64 seed = proof_seed(kSeed + 3);
    SCOPED_TRACE("seed " + std::to_string(seed) + " (ORV_RAID_PROOF_SEED)");
    const bool locates = l.faults == 2;
    const u64 b = 5, at = b * l.width;
    proof_run r(l, acc, seed);
    r.fill();
    const proof_stripe st = l.stripe(l, b);
    auto corrupt = [&](const proof_unit &u, unsigned char v) {
        std::vector<unsigned char> bad(16, v);
        ASSERT_EQ(ORV_OK, write_behind(u.comp, u.off + 100, bad));
    };
    /* The components as the model has them with the changed bytes. */
    auto expect_changed = [&](std::vector<std::pair<proof_unit, unsigned char>> changed, const char *when) {
        std::vector<std::vector<unsigned char>> img = r.m.images();
        for (auto &c : changed)
            std::fill(img[c.first.comp].begin() + (long)(c.first.off + 100),
                      img[c.first.comp].begin() + (long)(c.first.off + 116), c.second);
        for (size_t c = 0; c < l.n; c++) {
            EXPECT_EQ(img[c], devs.object_bytes(c, img[c].size(), 0)) << when << ": component " << c;
        }
    };
    /* With mirrors the first copy is the one a read takes: change another. */
    const proof_unit one = st.mirror ? st.code[0] : st.data[0];
    corrupt(one, 0x5a);
    orv_uint32_t ok = 9;
    EXPECT_EQ(ORV_OK, verify_status(at, l.width, 0, &ok));
    EXPECT_EQ(0u, ok) << "the change was not reported";
    expect_changed({{one, 0x5a}}, "after the check");
    ok = 9;
    const orv_status_t corrected = verify_status(at, l.width, 3, &ok);
    if (locates) {
        EXPECT_EQ(ORV_OK, corrected);
        expect_changed({}, "after the correction");
        EXPECT_EQ(ORV_OK, verify_status(0, l.span(), 0, &ok));
        EXPECT_EQ(1u, ok) << "after the correction";
    } else {
        /* RAID 5 refuses the locating mode outright (1). */
        EXPECT_TRUE(corrected == ORV_E_SAM_TOO_MANY_CORRUPTIONS || corrected == ORV_E_NOT_SUPPORTED ||
                    (corrected == ORV_OK && ok == 0))
            << "status " << corrected << " parity_ok " << ok;
        expect_changed({{one, 0x5a}}, "after a correction that cannot locate");
        return;
    }
    /* Two bad units of one stripe: nothing tells which is right. */
    const proof_unit two = st.mirror ? st.code[1] : st.data[1];
    corrupt(one, 0x5a);
    corrupt(two, 0xa5);
    EXPECT_EQ(ORV_E_SAM_TOO_MANY_CORRUPTIONS, verify_status(at, l.width, 3, &ok));
    expect_changed({{one, 0x5a}, {two, 0xa5}}, "after two bad units");
}
/* An object that ends inside a stripe, read with every set of lost
 * devices the layout tolerates: the ends of its units lie before their
 * stripe's end, so a rebuilt range reaches past what some components
 * hold. Cuts inside the last stripe's first unit, on a unit boundary,
 * and inside a later unit; reads of the whole object, of its last stripe
 * from its start and from inside, and of its last byte. */
TEST_P(ProofEntry, ARaggedEndReadsWithEveryToleratedLoss)
{
    if (l.faults == 0)
        GTEST_SKIP() << "no loss to tolerate";
    const u64 seed = proof_seed(kSeed + 5);
    SCOPED_TRACE("seed " + std::to_string(seed) + " (ORV_RAID_PROOF_SEED)");
    proof_run r(l, acc, seed);
    r.fill();
    const u64 b = l.span() / l.width / 2, at = b * l.width;
    std::vector<u64> cuts = {at + 1, at + l.unit / 3, at + l.unit};
    if (l.width > l.unit)
        cuts.push_back(at + l.width - l.unit / 2);
    std::vector<lost_set> sets;
    for (size_t c = 0; c < l.n; c++) {
        sets.push_back({c});
        for (size_t d = c + 1; l.faults > 1 && d < l.n; d++)
            sets.push_back({c, d});
    }
    for (u64 cut : cuts) {
        SCOPED_TRACE("length " + std::to_string(cut));
        ASSERT_EQ(ORV_OK, set_length(cut));
        r.m.set_length(cut);
        for (const lost_set &set : sets) {
            std::string name = "lost";
            for (size_t c : set)
                name += " " + std::to_string(c);
            SCOPED_TRACE(name);
            r.lose(set);
            r.read(0, cut, "whole read");
            r.read(at, cut - at, "read of the last stripe");
            if (cut - at > 2)
                r.read(at + (cut - at) / 2, cut - at - (cut - at) / 2, "read inside the last stripe");
            r.read(cut - 1, 1, "read of the last byte");
            if (HasFatalFailure())
                return;
            r.restore_all();
            if (HasFatalFailure())
                return;
        }
        /* The span again, for the next cut. */
        std::vector<unsigned char> tail = r.random_bytes(l.span() - at);
        std::vector<orv_sg_entry_t> e = random_entries(tail, r.rng);
        ASSERT_EQ(ORV_OK, write(at, e.data()));
        r.m.put(at, tail);
    }
    r.check_components("at the end");
}

/* The correcting modes rewrite what they are told to: mode 1 the named
 * component's unit, rebuilt from the others, mode 2 every coding unit,
 * computed from the data; in a whole stripe and in the object's ragged
 * last one, whose units end inside (the second data unit) or before (the
 * rest) their stripe's end. Afterwards every component holds the model's
 * bytes and the parity checks. */
TEST_P(ProofEntry, TheCorrectingModesRewriteTheNamedUnitOrTheCoding)
{
    if (l.faults == 0 || l.stripe(l, 0).mirror)
        GTEST_SKIP() << "no coding units to correct from";
    const u64 seed = proof_seed(kSeed + 4);
    SCOPED_TRACE("seed " + std::to_string(seed) + " (ORV_RAID_PROOF_SEED)");
    proof_run r(l, acc, seed);
    r.fill();
    /* The last stripe: its first data unit whole, the second in part. */
    const u64 last = l.span() / l.width - 1;
    const u64 length = last * l.width + (l.width > l.unit ? l.unit + l.unit / 2 + 3 : l.unit / 2 + 3);
    ASSERT_EQ(ORV_OK, set_length(length));
    r.m.set_length(length);
    r.check_components("after the set length");
    /* Units by (coding, index), corrupted together. */
    struct unit_case {
        const char *what;
        std::vector<std::pair<bool, size_t>> units;
        orv_uint8_t mode;
    };
    const unit_case cases[] = {
        {"data unit 1, named", {{false, 1}}, 1},
        {"coding unit 0, named", {{true, 0}}, 1},
        {"coding unit 1, named", {{true, 1}}, 1},
        {"coding unit 0, mode 2", {{true, 0}}, 2},
        {"coding unit 1, mode 2", {{true, 1}}, 2},
        {"data units 0 and 1, named", {{false, 0}, {false, 1}}, 1},
        {"data unit 0 and coding unit 1, named", {{false, 0}, {true, 1}}, 1},
    };
    for (u64 b : {u64(5), last})
        for (const unit_case &c : cases) {
            const proof_stripe st = l.stripe(l, b);
            std::vector<proof_unit> units;
            for (const auto &w : c.units) {
                const std::vector<proof_unit> &of = w.first ? st.code : st.data;
                if (w.second < of.size())
                    units.push_back(of[w.second]);
            }
            if (units.size() != c.units.size() || units.size() > l.faults)
                continue;
            SCOPED_TRACE(std::string(c.what) + " of stripe " + std::to_string(b));
            std::vector<size_t> named;
            for (const proof_unit &u : units) {
                std::vector<unsigned char> bad(16, 0x5a);
                ASSERT_EQ(ORV_OK, write_behind(u.comp, u.off + 2, bad));
                if (c.mode == 1)
                    named.push_back(u.comp);
            }
            orv_uint32_t ok = 9;
            orv_uint32_t result = 0;
            ASSERT_EQ(ORV_OK, verify(b * l.width, std::min<u64>(l.width, length - b * l.width), c.mode, &ok, &result,
                                     named));
            EXPECT_EQ(0u, result);
            EXPECT_EQ(0u, ok) << "the change was not reported";
            r.check_components("after the correction");
            if (HasFatalFailure())
                return;
            r.verify(0, length, "verify after the correction");
        }
}
PROOF_TESTS(ProofPass);

} // namespace
