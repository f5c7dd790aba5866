/*
 * Trackers: turn every change of a value into samples for their summary.
 * Entered only from the value's setter, under its lock.
 */
#pragma once

#include "mgmt/provider/orv_mgmt_prov_summary.h"
#include "mgmt/provider/orv_mgmt_prov_value_math.h"

class Value;

class Tracker : public PoolAllocated {
public:
    /* Takes ownership of summary. */
    explicit Tracker(Summary *summary) : summary(summary) {}
    Tracker(const Tracker &) = delete;
    Tracker &operator=(const Tracker &) = delete;
    virtual ~Tracker() { orv_mgmt_prov_delete(summary); }
    virtual void recordSample(Value *value) = 0;
    virtual bool supportsType(orv_uint32_t type) = 0;
    /* The type code of the samples it makes from a value of `type`. */
    virtual orv_uint32_t sampleType(orv_uint32_t type) = 0;

    Summary *summary;
};

class ValueTracker : public Tracker {
public:
    using Tracker::Tracker;
    void recordSample(Value *value) override;
    bool supportsType(orv_uint32_t) override { return true; }
    orv_uint32_t sampleType(orv_uint32_t type) override { return type; }
};

/* Samples the milliseconds between changes (monotonic clock); the first
 * change only records its time. */
class TimeTracker : public Tracker {
public:
    using Tracker::Tracker;
    void recordSample(Value *value) override;
    bool supportsType(orv_uint32_t type) override { return orv_mgmt_prov_type_is_number(type); }
    /* Its samples are UINT32 milliseconds whatever the value's type, so a
     * summary checked against this type sees only that type. */
    orv_uint32_t sampleType(orv_uint32_t) override { return ORV_MGMT_VALUE_TYPE_UINT32; }

    orv_timespec_t last_time = {};
};

/* Sums the values set in each sample interval; every elapsed interval is
 * one sample (zero for an interval without values). The interval is not
 * 0 (the track request refuses 0). */
class ValTimePulseTracker : public Tracker {
public:
    ValTimePulseTracker(Summary *summary, orv_uint32_t sample_interval_ms);
    void recordSample(Value *value) override;
    bool supportsType(orv_uint32_t type) override { return orv_mgmt_prov_type_is_number(type); }
    orv_uint32_t sampleType(orv_uint32_t type) override { return type; }

    orv_uint32_t sample_interval_ms;
    orv_timespec_t m_sample_interval = {};
    orv_timespec_t m_last_time = {};
    orv_mgmt_value_t accumulator = {};
};
