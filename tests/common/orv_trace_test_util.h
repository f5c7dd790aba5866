/*
 * Helpers of the trace tests: a started trace facility on a fixed clock,
 * and the framing of a trace byte stream record by record through the
 * library's reader, so that a test sees every torn or lost record.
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
#include "common/orv_trace_read.h"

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
/* A collect-first trace of size bytes made as id, and the module of tmc
 * tracing into it the classes whose bits are set in classes (word 0). */
inline orv_status_t start_module_trace(orv_trace_module_control_t *tmc, orv_uint32_t id, orv_uint32_t size,
                                       orv_uint64_t classes)
{
    orv_trace_params_t p = collect_first(id, size);
    const orv_status_t rc = orv_trace_create(&p, nullptr);
    if (rc != ORV_OK)
        return rc;
    orv_trace_set_t set;
    memset(&set, 0, sizeof set);
    set.words[0] = classes;
    orv_trace_module_maybe_activate(tmc, id, &set);
    return ORV_OK;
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

/* Frames data from its start with the library's reader; *ok is false when
 * something could not be framed or ran past the end. */
inline std::vector<frame> frames(const std::vector<orv_uint8_t> &data, bool *ok)
{
    struct walk {
        std::vector<frame> out;
        bool ok = true;
    } w;
    orv_trace_walk(
        data.data(), data.size(),
        [](void *arg, orv_uint32_t type, size_t offset, size_t size) -> orv_status_t {
            auto *w = (walk *)arg;
            if (type == 0) {
                w->ok = false;
                return ORV_E_PARSE;
            }
            w->out.push_back({type, offset, size});
            return ORV_OK;
        },
        &w);
    *ok = w.ok;
    return w.out;
}

} // namespace orv_test_trace
