/* A striped layout whose stripe width the test sets: installed for the
 * RAID 0 and grouped RAID 5 types while it lives, counting the storage
 * layer's width queries. */
#pragma once

#include <atomic>

#include "storage/sam/orv_sam_raid_entry.h"

class orv_test_stripe_width {
public:
    explicit orv_test_stripe_width(orv_uint64_t bytes)
    {
        width_ = bytes;
        calls_ = 0;
        ops_.get_stripe_data_width = [](const orv_agg_layout_hdr_t *, orv_uint64_t *w) -> orv_status_t {
            calls_++;
            *w = width_;
            return width_ == 0 ? 1 : 0;
        };
        for (int t : {ORV_AGG_TYPE_RAID0, ORV_AGG_TYPE_GRP_RAID5_LEFT}) {
            saved_[t == ORV_AGG_TYPE_RAID0 ? 0 : 1] = orv_sam_raid_config[t];
            orv_sam_raid_config[t] = &ops_;
        }
    }
    ~orv_test_stripe_width()
    {
        orv_sam_raid_config[ORV_AGG_TYPE_RAID0] = saved_[0];
        orv_sam_raid_config[ORV_AGG_TYPE_GRP_RAID5_LEFT] = saved_[1];
    }
    orv_test_stripe_width(const orv_test_stripe_width &) = delete;
    orv_test_stripe_width &operator=(const orv_test_stripe_width &) = delete;
    static void set(orv_uint64_t bytes) { width_ = bytes; }
    static unsigned calls() { return calls_.load(); }
    /* A node layout the width applies to. */
    static void stripe(orv_agg_layout_hdr_t *hdr) { hdr->type = ORV_AGG_TYPE_RAID0; }

private:
    static inline orv_uint64_t width_ = 0;
    static inline std::atomic<unsigned> calls_{0};
    orv_sam_raid_layout_ops_and_params_t ops_{};
    const orv_sam_raid_layout_ops_and_params_t *saved_[2] = {};
};
