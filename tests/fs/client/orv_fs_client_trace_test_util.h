/*
 * The client trace module writing into a trace buffer of the test's own,
 * and the client records read back from it.
 */
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "fs/client/orv_fs_client_trace.h"
#include "tests/common/orv_trace_test_util.h"

/* Moves the module onto a fresh circular buffer of id: true on success. */
inline bool orv_fs_client_test_trace_start(orv_uint32_t id)
{
    orv_trace_params_t p = orv_test_trace::circular(id, 65536);
    orv_uint32_t got = id;
    if (orv_trace_create(&p, &got) != ORV_OK)
        return false;
    orv_trace_set_t sets{};
    /* Off the default trace first, then onto ours. */
    orv_trace_module_disable_external(&orv_fs_client_trace_ctrl);
    orv_trace_module_maybe_activate(&orv_fs_client_trace_ctrl, id, &sets);
    return orv_fs_client_trace_ctrl.tmc_enabled;
}

/* Every set off, the module off, the buffer gone. */
inline void orv_fs_client_test_trace_stop(orv_uint32_t id)
{
    orv_trace_module_disable_external(&orv_fs_client_trace_ctrl);
    for (auto &w : orv_fs_client_trace_ctrl.tmc_sets.words)
        w = 0;
    orv_trace_destroy(id);
}

/* The client records written to buffer id since the last call. */
inline std::vector<orv_fs_client_trace_record_t> orv_fs_client_test_trace_records(orv_uint32_t id)
{
    orv_status_t st;
    std::vector<orv_uint8_t> data = orv_test_trace::collect(id, 65536, 0, &st);
    std::vector<orv_fs_client_trace_record_t> out;
    for (size_t off = 0; off + ORV_FS_CLIENT_TRACE_RECORD_SIZE <= data.size(); off += 4) {
        orv_uint32_t code;
        memcpy(&code, data.data() + off, 4);
        if (code != ORV_FS_CLIENT_TRACE_EVENT_CODE)
            continue;
        orv_fs_client_trace_record_t r;
        memcpy(&r, data.data() + off, sizeof(r));
        out.push_back(r);
        off += ORV_FS_CLIENT_TRACE_RECORD_SIZE - 4;
    }
    return out;
}
