/*
 * A fixture for the storage access manager: the module started (the
 * object-storage client on its fixed-session setting, so without the
 * realm-manager client), a device of the tests' own behind the command
 * entry, a map of a chosen layout and components, a clock the tests set,
 * and report doubles behind the engine's send step.
 */
#pragma once

#include <gtest/gtest.h>
#include <string.h>

#include <functional>
#include <map>
#include <vector>

#include "storage/sam/orv_sam.h"
#include "storage/sam/orv_sam_report.h"
#include "storage/sam/raid/orv_sam_raid_config.h"
#include "tests/rm/client/orv_rm_loopback_realm.h"
#include "tests/support/orv_test_script.h"

namespace orv_test_sam {

constexpr orv_uint64_t kObjDev = 0x0200000000000001ull;

/* One command as the device saw it. */
struct seen_cmd {
    orv_uint16_t action;
    orv_uint64_t dev_id;
    orv_obsd_cmd_args_t args;
    orv_uint32_t flags;
    orv_timespec_t deadline;
    bool has_set_attrs;
    orv_uint64_t set_length; /* a setattr's common length, when it carries one */
};

/* What the device answers for one component. */
struct answer {
    orv_status_t local = 0;
    orv_uint32_t device = 0;
    orv_uint64_t returned = ~0ull; /* READ/WRITE bytes; ~0: all */
    orv_uint64_t capacity = 0;     /* a SETATTR's capacity change */
    bool shadow_length = false;    /* a GETATTR returns a shadow group with length 777 */
};

struct fake_device {
    std::vector<seen_cmd> cmds;
    std::map<orv_uint64_t, answer> answers; /* by component device id */
    bool async = false;                     /* queue completions for fire_all */
    std::vector<orv_obsd_command_t *> pending;
    orv_uint8_t fill = 0xab; /* READ data */
};

/* One report as the send step saw it. */
struct seen_report {
    bool to_fm;
    std::vector<orv_sm_failure_report_t> failures;
    orv_uint64_t hint[2];
};

extern fake_device *device;

class SamTest : public orv_rm_loopback::fixture {
protected:
    /* Out of line, as the bodies: its members compile once. */
    SamTest();
    ~SamTest() override;
    void SetUp() override;
    void TearDown() override;
    /* A map of type with n components (device ids 0x0600..01 + i), all
     * usable and attribute-storing unless changed. */
    void make_map(orv_agg_type_t type, orv_uint32_t n);
    /* Runs every queued completion. */
    void fire_all();
    /* The RAID 1 read order, fixed instead of the one drawn at start (put
     * back at tear-down). */
    void fix_raid1_read_order(const orv_uint8_t (&order)[4]);

public:
    orv_timespec_t now_value() const { return now; }
    void reports_push(const seen_report &r) { reports.push_back(r); }
    /* The engine's waits move the clock. */
    void sleep_push(const orv_timespec_t &t)
    {
        report_sleeps.push_back(t);
        orv_uint64_t ns = (orv_uint64_t)now.ts_nsec + (orv_uint64_t)t.ts_nsec;
        now.ts_sec += t.ts_sec + (orv_timespec_sec_t)(ns / 1000000000ull);
        now.ts_nsec = (orv_timespec_nsec_t)(ns % 1000000000ull);
    }
    orv_status_t next_report_status()
    {
        if (report_script.empty())
            return 0;
        orv_status_t s = report_script.front();
        report_script.pop_front();
        return s;
    }

protected:

    fake_device dev;
    std::vector<orv_agg_comp_obj_t> comps;
    std::vector<orv_sam_ccap_t> ccaps;
    std::vector<orv_uint8_t> cap_bytes;
    orv_sam_map_ccaps_t map;
    orv_sam_obj_sec_t sec;
    const orv_uint8_t *realm = nullptr; /* the loopback realm's name */
    orv_timespec_t now{1800000000, 500};
    orv_test::script_queue<orv_status_t> report_script; /* per send; empty: 0 */
    std::vector<seen_report> reports;
    std::vector<orv_timespec_t> report_sleeps;
    decltype(orv_sam_report_io_error_send) saved_send;
    decltype(orv_sam_report_sleep) saved_sleep;
    void (*saved_gettime)(orv_timespec_t *);
    orv_status_t (*saved_command)(orv_obsd_command_t *);
    orv_sam_raid_layout_ops_and_params_t raid1_fixed{};
    const orv_sam_raid_layout_ops_and_params_t *raid1_drawn = nullptr;
};

/* The caller's callback: counts calls and keeps the status. */
struct call_result {
    int calls = 0;
    orv_status_t status = 0;
};
void record_completion(void *arg1, orv_uint64_t arg2, void *res, orv_status_t status);

} // namespace orv_test_sam
