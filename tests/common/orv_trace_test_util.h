/*
 * Helpers of the trace tests: a started trace facility on a fixed clock,
 * and a reader that re-frames a trace byte stream record by record the way
 * the post-processor does (dump headers, printf records and the records of
 * the common runtime), so that a test sees every torn or lost record.
 */
#pragma once

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "common/orv_trace.h"
#include "common/orv_trace_format.h"
#include "common/orv_trace_module.h"
#include "common/orv_trace_opts.h"

namespace orv_test_trace {

constexpr orv_uint32_t kSecs = 0x5F5E1000;
constexpr orv_uint32_t kNsecs = 123000;
constexpr orv_uint64_t kCycles = 0x1122334455667788ull;
constexpr orv_uint64_t kCyclesPerSec = 2400000000ull;

inline void fixed_time(orv_timespec_t *now)
{
    now->ts_sec = kSecs;
    now->ts_nsec = kNsecs;
}
inline orv_uint64_t fixed_cycles(void) { return kCycles; }
inline orv_uint64_t fixed_rate(void) { return kCyclesPerSec; }

/* Settings back to what a fresh process has. */
inline void reset_settings()
{
    orv_trace_default_buffer_size = 1048576;
    orv_trace_default_disable = ORV_FALSE;
    orv_trace_spill_on_shutdown[0] = '\0';
    strcpy(orv_trace_debug_spill_dir, "/var/log");
    orv_getopt_destroy_trace_default_opts(nullptr);
    _orv_trace_set_spill_file_limits(0, 0);
}

/* A started facility on the fixed clock; stopped again at the end. */
class Fixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        orv_trace_gettime_proc = fixed_time;
        orv_trace_cycles_proc = fixed_cycles;
        orv_trace_cycles_per_sec_proc = fixed_rate;
        reset_settings();
        configure();
        ASSERT_EQ(orv_trace_common_init(), ORV_OK);
        ASSERT_EQ(orv_trace_init(), ORV_OK);
    }
    void TearDown() override
    {
        orv_trace_shutdown();
        reset_settings();
        orv_trace_gettime_proc = orv_trace_sys_gettime;
        orv_trace_cycles_proc = orv_trace_sys_cycles;
        orv_trace_cycles_per_sec_proc = orv_trace_sys_cycles_per_sec;
    }
    /* Settings a test wants before the start. */
    virtual void configure() {}
};

/* Buffer parameters of the three kinds. */
inline orv_trace_params_t circular(orv_uint32_t id, orv_uint32_t size)
{
    orv_trace_params_t p;
    memset(&p, 0, sizeof(p));
    p.trace_id = id;
    p.size_in_bytes = size;
    p.wrap_when_full = ORV_TRUE;
    return p;
}
inline orv_trace_params_t collect_first(orv_uint32_t id, orv_uint32_t size)
{
    orv_trace_params_t p = circular(id, size);
    p.wrap_when_full = ORV_FALSE;
    return p;
}
inline orv_trace_params_t spill(orv_uint32_t id, orv_uint32_t size, const std::string &file)
{
    orv_trace_params_t p = collect_first(id, size);
    p.spill_when_full = ORV_TRUE;
    p.filename = const_cast<char *>(file.c_str());
    return p;
}

/* A record of len bytes (at least 24) of event code type 2 (fileio) whose
 * payload bytes are all fill. */
inline std::vector<orv_uint8_t> record(orv_uint32_t len, orv_uint8_t fill)
{
    std::vector<orv_uint8_t> r(len, fill);
    orv_trace_rec_header_t h;
    memset(&h, 0, sizeof(h));
    h.event_code = orv_trace_event_code(ORV_TRACE_CODE_FILEIO_OP, 0, fill);
    memcpy(r.data(), &h, sizeof(h));
    return r;
}

inline std::vector<orv_uint8_t> collect(orv_uint32_t id, orv_uint32_t len, orv_uint32_t flags, orv_status_t *st)
{
    std::vector<orv_uint8_t> out(len);
    orv_uint32_t got = 0;
    *st = orv_trace_collect(id, out.data(), len, flags, &got, nullptr);
    out.resize(got);
    return out;
}

inline std::vector<orv_uint8_t> read_file(const std::string &path)
{
    std::vector<orv_uint8_t> data;
    FILE *f = fopen(path.c_str(), "rb");
    if (f == nullptr)
        return data;
    orv_uint8_t buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), f)) > 0)
        data.insert(data.end(), buf, buf + n);
    fclose(f);
    return data;
}

inline orv_uint32_t u32_at(const std::vector<orv_uint8_t> &d, size_t off)
{
    orv_uint32_t v;
    memcpy(&v, d.data() + off, 4);
    return v;
}

/* One framed record. */
struct frame {
    orv_uint32_t type;
    size_t offset;
    size_t length;
};

/* The size of the record at p (n bytes available), 0 when it cannot be
 * framed. */
inline size_t record_size(const orv_uint8_t *p, size_t n)
{
    if (n < 24)
        return 0;
    orv_uint32_t code;
    memcpy(&code, p, 4);
    if (code == ORV_TRACE_DUMP_HEADER_EVENT_CODE) {
        if (n < 48)
            return 0;
        orv_uint32_t vs;
        memcpy(&vs, p + 44, 4);
        return 48 + vs;
    }
    orv_uint32_t nsec;
    memcpy(&nsec, p + 8, 4);
    if (nsec >= 1000000000u)
        return 0;
    orv_uint32_t kind = code & 0xFFFF;
    switch (orv_trace_event_type(code)) {
    case ORV_TRACE_CODE_ETIME: return 32;
    case ORV_TRACE_CODE_CTIME: return 40;
    case ORV_TRACE_CODE_SYNC_CALL: return 96;
    case ORV_TRACE_CODE_THREADS: return 120;
    case ORV_TRACE_CODE_PRINTF: {
        if (n < 28)
            return 0;
        orv_uint32_t count;
        memcpy(&count, p + 24, 4);
        return count > 250000 ? 0 : orv_trace_printf_t_get_size(count);
    }
    case ORV_TRACE_CODE_COMINT: {
        static const size_t sizes[] = {0, 56, 104, 96, 72, 72, 64, 48};
        return kind < 8 ? sizes[kind] : 0;
    }
    case ORV_TRACE_CODE_SCHED: {
        static const size_t sizes[] = {0, 72, 88, 80};
        return kind < 4 ? sizes[kind] : 0;
    }
    default: return 0;
    }
}

/* Frames data from its start; *ok is false when something could not be
 * framed or ran past the end. */
inline std::vector<frame> frames(const std::vector<orv_uint8_t> &data, bool *ok)
{
    std::vector<frame> out;
    *ok = true;
    size_t off = 0;
    while (off < data.size()) {
        size_t len = record_size(data.data() + off, data.size() - off);
        if (len == 0 || off + len > data.size()) {
            *ok = false;
            break;
        }
        orv_uint32_t code;
        memcpy(&code, data.data() + off, 4);
        out.push_back({orv_trace_event_type(code), off, len});
        off += len;
    }
    return out;
}

} // namespace orv_test_trace
