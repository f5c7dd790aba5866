/*
 * What the transport tests use in place of the initiator's receive path:
 * a received header (and data) of an initiator session handed to the
 * handler that owns its opcode, then completed and released as that path
 * does; and the injected clock of the timeout services.
 */
#pragma once

#include <chrono>
#include <deque>
#include <thread>

#include "common/orv_time.h"
#include "common/orv_timeout.h"
#include "ips/orv_ips_aevh.h"
#include "ips/orv_ips_cmd.h"
#include "ips/orv_ips_mem.h"
#include "ips/orv_ips_tx_sched.h"
#include "ips/orv_ips_wire.h"
#include "ips/orv_ips_wire_ctl.h"
#include "ips/orv_ips_wire_data.h"
#include "tests/common/orv_fake_clock.h"
#include "tests/ips/orv_ips_test_util.h"

namespace orv_ips_test {

/* A response header as a device sends it: opcode, flags byte (framing
 * marker set), data length, task tag, the word at 20, status number and
 * a wide window, and bytes 36 and 37 (rx_pdu puts the expected status
 * number in). */
inline bytes_t rsp_header(orv_uint8_t opcode, orv_uint32_t length, orv_uint32_t itt, orv_uint32_t word20 = 0,
                          orv_uint8_t byte36 = 0, orv_uint8_t byte37 = 0, orv_uint8_t flags = 0)
{
    return wire()
        .be(opcode, 1)
        .be(0x80u | flags, 1)
        .zero(2)
        .be(length, 4)
        .zero(8)
        .be(itt, 4)
        .be(word20, 4)
        .be(0, 4)
        .be(1, 4)
        .be(1u << 30, 4)
        .be(byte36, 1)
        .be(byte37, 1)
        .zero(10)
        .b;
}

/* Received headers live as long as the test: descriptors keep them. */
inline std::deque<bytes_t> &kept_headers()
{
    static std::deque<bytes_t> kept;
    return kept;
}

/* One PDU through its handler as the receive path dispatches it. */
inline orv_status_t rx_pdu(orv_ips_session_id_t sid, const bytes_t &header, const bytes_t &data = {})
{
    kept_headers().push_back(header);
    bytes_t &h = kept_headers().back();
    orv_ips_idref_t sref = session_ref(sid);
    orv_ips_id_table_t *sessions = &orv_ips_ctx.nexus.session_table;
    orv_status_t st = orv_ips_idref_lock(sessions, &sref);
    if (st != ORV_OK)
        return st;
    /* In sequence: the status number the session expects. */
    orv_ips_session_ctx_t *s = (orv_ips_session_ctx_t *)sref.ptr;
    orv_ips_put32(h.data() + 24, s->flow.initiator.exp_stat_rn);
    orv_ips_cmd_common_t c;
    EXPECT_EQ(ORV_OK, orv_ips_wire_header_in(&sref, h.data(), &c));
    EXPECT_EQ(ORV_OK, orv_ips_tx_sched_flow_check_ptr(&sref, s, &s->connection, &c));
    orv_ips_buffer_t d = {nullptr, 0};
    if (!data.empty()) {
        EXPECT_EQ(ORV_OK, orv_ips_mem_generic_buf_get((orv_uint32_t)data.size(), &d));
        memcpy(d.ptr, data.data(), data.size());
    }
    orv_ips_idref_t cmd;
    orv_uint8_t opcode = h[0] & 0x7F;
    if (opcode == ORV_IPS_OP_NOP_IN) {
        st = orv_ips_tx_sched_handle_nop_in(&sref);
    } else if (opcode == ORV_IPS_OP_ASYNC_EVENT) {
        st = orv_ips_wire_async_event_in(&sref, &c, h.data(), &d, &cmd);
        if (st == ORV_OK) {
            orv_ips_aevh_call_handler(&cmd);
            (void)orv_ips_cmd_done(&cmd, ORV_OK);
            orv_ips_nexus_itt_release_impl(&sref, cmd.type, &cmd);
            orv_ips_idref_cmd_unref_impl(orv_ips_cmd_table(), &sref, &cmd, ORV_FILE_LINE);
        }
    } else {
        orv_ips_idref_init(&cmd, ORV_IPS_IDREF_TYPE_CMD, sid, c.itt, nullptr);
        st = orv_ips_idref_ref(orv_ips_cmd_table(), &cmd);
        if (st == ORV_OK) {
            ((orv_ips_cmd_desc_t *)cmd.ptr)->wire_buf.header = {h.data(), ORV_IPS_HEADER_SIZE};
            if (opcode == ORV_IPS_OP_PING_RSP) {
                st = orv_ips_tx_sched_handle_ping_rsp(&sref, &cmd, &c, &d);
            } else {
                orv_bool_t out = ORV_FALSE;
                st = orv_ips_wire_rsp_in(&sref, &cmd, &c, &d, &out);
                (void)orv_ips_cmd_done(&cmd, st);
            }
            orv_ips_nexus_itt_release_impl(&sref, ORV_IPS_IDREF_TYPE_CMD, &cmd);
            orv_ips_idref_cmd_unref_impl(orv_ips_cmd_table(), &sref, &cmd, ORV_FILE_LINE);
        }
    }
    if (d.ptr != nullptr && opcode != ORV_IPS_OP_ASYNC_EVENT && opcode != ORV_IPS_OP_PING_RSP)
        orv_ips_mem_generic_buf_put(&d);
    orv_ips_idref_unlock(sessions, &sref);
    orv_ips_idref_unref(sessions, &sref);
    return st;
}

/* Moves the injected clock on by secs and one more (a one-second
 * timeout comes due in the second after its own) and wakes the timeout
 * thread. */
inline void advance_past(orv_uint32_t secs)
{
    orv_fake_clock::advance_ms((orv_uint64_t)(secs + 1) * 1000u);
    orv_sys_timeout_proc_kick();
}

/* The command's expiry second, 0 when it is gone. */
inline orv_uint32_t expiry_of(orv_ips_session_id_t sid, orv_ips_tag_t tag)
{
    orv_ips_idref_t r;
    orv_ips_idref_init(&r, ORV_IPS_IDREF_TYPE_CMD, sid, tag, nullptr);
    if (orv_ips_idref_lock(orv_ips_cmd_table(), &r) != ORV_OK)
        return 0;
    orv_uint32_t s = (orv_uint32_t)((orv_ips_cmd_desc_t *)r.ptr)->cmd_expire_time.ts_sec;
    orv_ips_idref_unlock(orv_ips_cmd_table(), &r);
    orv_ips_idref_unref(orv_ips_cmd_table(), &r);
    return s;
}

/* The wall clock's second now, where an injected clock starts. */
inline orv_uint32_t wall_secs()
{
    orv_timespec_t t;
    orv_gettime_no_unique(&t);
    return (orv_uint32_t)t.ts_sec;
}

}  // namespace orv_ips_test
