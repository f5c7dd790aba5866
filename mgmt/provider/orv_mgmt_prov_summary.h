/*
 * Summaries: accumulate a tracker's samples over a period and produce the
 * tracked-value records the agent fetches. Entered only under the tracked
 * value's lock.
 */
#pragma once

#include "mgmt/provider/orv_mgmt_prov_object.h"
#include "mgmt/shared/orv_mgmt_types_wire.h"

class Summary : public PoolAllocated {
public:
    Summary() = default;
    Summary(const Summary &) = delete;
    Summary &operator=(const Summary &) = delete;
    virtual ~Summary() = default;
    virtual void addSample(const orv_mgmt_value_t *sample) = 0;
    /* A new tracked value (orv_mgmt_prov_array_new), or null when memory
     * runs out; with reset the period starts again. */
    virtual orv_mgmt_tracked_value_t *copyTrackedValue(bool reset) = 0;
    virtual bool supportsType(orv_uint32_t type) = 0;
};

class AvgSummary : public Summary {
public:
    AvgSummary();
    void addSample(const orv_mgmt_value_t *sample) override;
    orv_mgmt_tracked_value_t *copyTrackedValue(bool reset) override;
    bool supportsType(orv_uint32_t type) override;

    orv_mgmt_value_t sum = {};
    orv_mgmt_value_t sum_of_squares = {};
    orv_uint32_t count = 0;
    orv_timespec_t period_start = {};
};

/* Builds only from numbers of one type with a nonzero width and 1 to
 * ORV_MGMT_UINT32_ARRAY_T_MAX buckets (orv_mgmt_prov_histogram_args_ok); made() says whether its
 * counters were allocated. */
class HistogramSummary : public Summary {
public:
    explicit HistogramSummary(const orv_mgmt_histogram_args_t *args);
    ~HistogramSummary() override;
    bool made() const { return buckets != nullptr; }
    void addSample(const orv_mgmt_value_t *sample) override;
    orv_mgmt_tracked_value_t *copyTrackedValue(bool reset) override;
    bool supportsType(orv_uint32_t type) override;

    orv_mgmt_value_t sum = {};
    orv_mgmt_value_t sum_of_squares = {};
    orv_mgmt_value_t m_min_value = {};
    orv_mgmt_value_t upper_bound = {};
    orv_mgmt_value_t bucket_width = {};
    orv_uint32_t num_buckets = 0;
    orv_uint32_t *buckets = nullptr;
    orv_uint32_t out_of_range = 0;
    orv_uint32_t count = 0;
    orv_timespec_t period_start = {};
};

/* Whether a histogram can be built from args: both values numbers of one
 * type, a nonzero width, 1 to ORV_MGMT_UINT32_ARRAY_T_MAX buckets (what a
 * fetch can carry). */
bool orv_mgmt_prov_histogram_args_ok(const orv_mgmt_histogram_args_t *args);

class TimeSummary : public Summary {
public:
    ~TimeSummary() override;
    void addSample(const orv_mgmt_value_t *sample) override;
    orv_mgmt_tracked_value_t *copyTrackedValue(bool reset) override;
    bool supportsType(orv_uint32_t) override { return true; }

    orv_mgmt_value_t last_sample = {};
    orv_timespec_t last_sample_time = {};
    orv_mgmt_value_t start_value = {};
    orv_timespec_t start_time = {};
};
