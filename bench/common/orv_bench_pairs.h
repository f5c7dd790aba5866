/*
 * Ours against a peer as medians of interleaved pairs: each pair times
 * one batch of each side back to back, each side first in turn, so a slow
 * spell of the shared machine falls on both sides of one pair rather than
 * on one side of a sum.
 */
#pragma once

#include <algorithm>
#include <chrono>
#include <vector>

template <typename F> double orv_bench_seconds(F f)
{
    auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

inline double orv_bench_median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

struct orv_bench_pair_times {
    std::vector<double> ours, peer;
    /* The median of the pairs' speed ratios, ours/peer (above 1: ours is
     * faster). */
    double speed_ratio() const
    {
        std::vector<double> r;
        for (size_t i = 0; i < ours.size(); i++)
            r.push_back(peer[i] / ours[i]);
        return orv_bench_median(r);
    }
};

/* warm_ours and warm_peer run untimed before each batch of their side:
 * a side whose threads wait only a while for their next work (the
 * transport's staying workers) would otherwise time its first steps
 * after the other side's batch through wake-ups a steady run never pays. */
template <typename WO, typename O, typename WP, typename P>
orv_bench_pair_times orv_bench_pairs_warm(int pairs, WO warm_ours, O ours, WP warm_peer, P peer)
{
    orv_bench_pair_times t;
    auto time_ours = [&] {
        warm_ours();
        return orv_bench_seconds(ours);
    };
    auto time_peer = [&] {
        warm_peer();
        return orv_bench_seconds(peer);
    };
    for (int i = 0; i < pairs; i++) {
        double o, p;
        if (i % 2 == 0) {
            o = time_ours();
            p = time_peer();
        } else {
            p = time_peer();
            o = time_ours();
        }
        t.ours.push_back(o);
        t.peer.push_back(p);
    }
    return t;
}

template <typename O, typename P> orv_bench_pair_times orv_bench_pairs(int pairs, O ours, P peer)
{
    return orv_bench_pairs_warm(pairs, [] {}, ours, [] {}, peer);
}
