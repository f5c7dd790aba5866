/*
 * A trace buffer a client instance writes its call records into while a
 * test runs with the given sets, and the simple START/END records of one
 * event read back from it.
 */
#pragma once

#include <string.h>

#include <vector>

#include <gtest/gtest.h>

#include "common/orv_trace.h"
#include "gen_cli/orv_gen_cli.h"
#include "gen_cli/orv_gen_cli_trace.h"

/* records_of fills this by position, so the field order here must match its braces. */
struct orv_test_clicall_rec_t {
    orv_uint32_t code, event;
    orv_uint64_t uniq1, uniq2;
    orv_uint32_t status, line;
};

class orv_test_clicall_trace {
public:
    /* The instance's control on buffer id with sets, whatever it had. */
    static void activate(orv_trace_module_control_t *ctrl, orv_uint32_t id, const orv_trace_set_t &sets)
    {
        /* Disabling comes first so that the activation below starts from a control with no earlier
           buffer or sets attached. */
        orv_trace_module_disable_external(ctrl);
        orv_trace_module_maybe_activate(ctrl, id, &sets);
    }
    orv_test_clicall_trace(orv_trace_module_control_t *ctrl, const orv_trace_set_t &sets, orv_uint32_t trace_id)
        : ctrl_(ctrl)
    {
        orv_trace_params_t p;
        /* Parameters not set below are passed as zero. */
        memset(&p, 0, sizeof(p));
        p.size_in_bytes = 1 << 20;
        p.wrap_when_full = ORV_TRUE;
        p.trace_id = trace_id;
        /* A constructor cannot use ASSERT, so a failed create is recorded and construction still
           goes on to activate. */
        EXPECT_EQ(ORV_OK, orv_trace_create(&p, &id_));
        activate(ctrl_, id_, sets);
    }
    ~orv_test_clicall_trace()
    {
        /* The control lets go of the buffer before it is destroyed; in the other order the client
           could still write records into it. */
        orv_trace_module_disable_external(ctrl_);
        orv_trace_destroy(id_);
    }
    orv_uint32_t id() const { return id_; }
    std::vector<orv_test_clicall_rec_t> records_of(orv_uint32_t event)
    {
        std::vector<orv_uint8_t> out(1 << 20);
        orv_uint32_t got = 0;
        EXPECT_EQ(ORV_OK, orv_trace_collect(id_, out.data(), (orv_uint32_t)out.size(), 0, &got, nullptr));
        std::vector<orv_test_clicall_rec_t> found;
        /* Tries every 8-byte offset instead of walking record lengths, so records must start on
           multiples of 8. The last field read ends at 52 + 4 = 56: with got = 64, offsets 0 and 8
           are tried, and with got below 56 none is. */
        for (size_t off = 0; off + 56 <= got; off += 8) {
            const orv_uint8_t *b = out.data() + off;
            orv_uint32_t code = get<orv_uint32_t>(b, 0), ev = get<orv_uint32_t>(b, 24);
            if ((code == ORV_TRACE_CLICALL_START || code == ORV_TRACE_CLICALL_END) && ev == event)
                found.push_back({code, ev, get<orv_uint64_t>(b, 32), get<orv_uint64_t>(b, 40),
                                 get<orv_uint32_t>(b, 48), get<orv_uint32_t>(b, 52)});
        }
        return found;
    }

private:
    template <typename T> static T get(const orv_uint8_t *p, size_t off)
    {
        /* Copying avoids any alignment or aliasing demand on the byte buffer. */
        T v;
        memcpy(&v, p + off, sizeof(v));
        return v;
    }
    orv_trace_module_control_t *ctrl_;
    orv_uint32_t id_ = 0;
};
