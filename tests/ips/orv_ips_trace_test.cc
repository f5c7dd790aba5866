/*
 * The transport's trace records as the trace file carries them: a header
 * record (its 32-byte data record followed by the 48 header bytes) and a
 * flow record with the session's numbers and queue heads.
 */
#include <vector>

#include "ips/orv_ips_cmd.h"
#include "ips/orv_ips_mem.h"
#include "ips/orv_ips_nexus.h"
#include "ips/orv_ips_trace.h"
#include "ips/orv_ips_tx_sched.h"
#include "net/orv_sock_sys.h"
#include "tests/common/orv_trace_test_util.h"
#include "tests/ips/orv_ips_test_util.h"

namespace {

/* The printf records collected from trace 50 (each one's event code,
 * argument kinds and value words). */
struct printf_rec {
    orv_uint32_t code = 0, format = 0;
    std::vector<orv_uint32_t> data;

    orv_uint32_t kind(int i) const { return (format >> (ORV_TRACE_ARG_BITS * i)) & 0x1F; }
    /* The 64-bit value at argument i (high word first). */
    orv_uint64_t value64(int i) const
    {
        size_t word = 0;
        for (int k = 0; k < i; k++)
            word += kind(k) == ORV_TRACE_ARG_UINT32 || kind(k) == ORV_TRACE_ARG_INT32 ? 1 : 2;
        EXPECT_LE(word + 2, data.size());
        return word + 2 <= data.size() ? (orv_uint64_t)data[word] << 32 | data[word + 1] : 0;
    }
};

std::vector<printf_rec> printf_records()
{
    orv_status_t st;
    std::vector<orv_uint8_t> d = orv_test_trace::collect(50, 65536, 0, &st);
    std::vector<printf_rec> out;
    size_t off = 0;
    while (off + offsetof(orv_trace_printf_t, data) <= d.size()) {
        orv_trace_printf_t rec;
        memcpy(&rec, d.data() + off, offsetof(orv_trace_printf_t, data));
        orv_uint32_t size = orv_trace_printf_t_get_size(rec.data_count);
        if (off + size > d.size())
            break;
        printf_rec r;
        r.code = rec.hdr.event_code;
        r.format = rec.trace_format;
        r.data.resize(rec.data_count);
        memcpy(r.data.data(), d.data() + off + offsetof(orv_trace_printf_t, data), 4 * rec.data_count);
        out.push_back(std::move(r));
        off += size;
    }
    EXPECT_EQ(off, d.size()) << "a record cut short";
    return out;
}

/* A session in the session table (sidref holds a reference to it) and a
 * socket holder with a fresh socket, not yet given to the session. */
struct session_with_socket {
    orv_ips_session_id_t sid = 0;
    orv_ips_idref_t sidref;
    orv_ips_session_ctx_t *s = nullptr;
    orv_ips_socket_holder_t *sh = nullptr;

    void make()
    {
        sid = orv_ips_test::make_session();
        sidref = orv_ips_test::session_ref(sid);
        ASSERT_EQ(ORV_OK, orv_ips_idref_lock(&orv_ips_ctx.nexus.session_table, &sidref));
        s = (orv_ips_session_ctx_t *)sidref.ptr;
        orv_ips_idref_unlock(&orv_ips_ctx.nexus.session_table, &sidref);
        ASSERT_EQ(ORV_OK, orv_ips_mem_socket_get(&sh));
        ASSERT_EQ(ORV_OK, orv_sock_sys_socket_create(ORV_NET_ADDR_TYPE_IPV4, &sh->sock));
    }
};

class IpsTrace : public orv_test_trace::Fixture {
protected:
    void SetUp() override
    {
        orv_test_trace::Fixture::SetUp();
        orv_trace_params_t p = orv_test_trace::collect_first(50, 65536);
        ASSERT_EQ(ORV_OK, orv_trace_create(&p, nullptr));
        ASSERT_EQ(ORV_OK, orv_ips_init());
        orv_trace_set_t bits;
        memset(&bits, 0, sizeof(bits));
        bits.words[0] = ORV_IPS_TRACE_BIT_HEADER | ORV_IPS_TRACE_BIT_FLOW | scsi_bit;
        orv_trace_module_maybe_activate(&orv_ips_trace_ctrl, 50, &bits);
    }
    void TearDown() override
    {
        orv_trace_module_disable_external(&orv_ips_trace_ctrl);
        orv_ips_shutdown();
        orv_test_trace::Fixture::TearDown();
    }
    orv_uint64_t scsi_bit = 0;
};

TEST_F(IpsTrace, HeaderAndFlowRecordsCarryTheirLayouts)
{
    ASSERT_TRUE(orv_ips_trace_on(ORV_IPS_TRACE_BIT_HEADER));
    EXPECT_FALSE(orv_ips_trace_on(ORV_IPS_TRACE_BIT_SCSI_CMD));
    orv_uint8_t header[48];
    for (int i = 0; i < 48; i++)
        header[i] = (orv_uint8_t)(0xA0 + i);
    _orv_ips_trace_header_core(header, ORV_TRUE);

    orv_ips_idref_t sidref = orv_ips_test::session_ref(0x1234);
    orv_ips_cmd_common_t common = {};
    common.opcode = 0x01;
    common.itt = 77;
    orv_ips_trace_flow_numbers_t numbers = {10, 11, 12, 13};
    orv_ips_trace_flow_queues_t queues = {3, &numbers, nullptr, &queues};
    _orv_ips_trace_flow(&sidref, &common, ORV_IPS_TRACE_FLOW__TX_SCHED_SEND, 5, 321, &numbers, &queues);

    orv_status_t st;
    std::vector<orv_uint8_t> d = orv_test_trace::collect(50, 65536, 0, &st);
    ASSERT_EQ(d.size(), 80u + 144u);
    orv_ips_trace_data_rec_t data;
    memcpy(&data, d.data(), sizeof(data));
    EXPECT_EQ(data.code, 0x0A090001u);
    EXPECT_EQ(data.magic, 0xCAFEu);
    EXPECT_EQ(data.length, 48u);
    EXPECT_EQ(data.captured_length, 48u);
    EXPECT_EQ(0, memcmp(d.data() + 32, header, 48));

    orv_ips_trace_flow_rec_t flow;
    memcpy(&flow, d.data() + 80, sizeof(flow));
    EXPECT_EQ(flow.hdr.event_code, 0x0A090007u);
    EXPECT_EQ(flow.code, 16u);
    EXPECT_EQ(flow.sid, 0x1234u);
    EXPECT_EQ(flow.cmd_common_exists, 1u);
    EXPECT_EQ(flow.cmd_common.itt, 77u);
    EXPECT_EQ(flow.session_cmd_rn, 10u);
    EXPECT_EQ(flow.session_max_cmd_rn, 13u);
    EXPECT_EQ(flow.pending, 3u);
    EXPECT_EQ(flow.flow_ctrl_queue_head, (void *)&numbers);
    EXPECT_EQ(flow.status, 5u);
    EXPECT_EQ(flow.line, 321u);
}

/* The debug trace's socket records (bit 8 of "ips_debug": a socket
 * entered in the map, looked up and deleted) carry the whole socket
 * handle, which in the module build is the kernel socket record's
 * address and would lose its upper half in 32 bits. */
TEST_F(IpsTrace, SocketMapRecordsCarryTheWholeSocketHandle)
{
    orv_trace_set_t bits;
    memset(&bits, 0, sizeof(bits));
    bits.words[0] = 1ull << 8;
    orv_trace_module_maybe_activate(&orv_ips_debug_trace_ctrl, 50, &bits);
    orv_ips_socket_holder_t holder;
    memset(&holder, 0, sizeof(holder));
    holder.sock = 0x00007F3456789ABCll;
    holder.sid = 7;
    ASSERT_EQ(ORV_OK, orv_ips_nexus_socket_add(&holder));
    orv_ips_idref_t ref;
    ASSERT_EQ(ORV_OK, orv_ips_nexus_socket_to_session(&holder.sock, &ref));
    EXPECT_EQ(7u, ref.id_s);
    ASSERT_EQ(ORV_OK, orv_ips_nexus_socket_del(&holder));
    orv_trace_module_disable_external(&orv_ips_debug_trace_ctrl);

    const struct {
        orv_uint32_t code;
        int arg; /* the socket's place among the values */
    } want[] = {{0x0C0A005A, 1}, {0x0C0A0065, 0}, {0x0C0A005B, 1}};
    std::vector<printf_rec> recs = printf_records();
    ASSERT_EQ(std::size(want), recs.size());
    for (size_t i = 0; i < recs.size(); i++) {
        SCOPED_TRACE(testing::Message() << std::hex << want[i].code);
        ASSERT_EQ(want[i].code, recs[i].code);
        EXPECT_EQ(ORV_TRACE_ARG_INT64, recs[i].kind(want[i].arg));
        EXPECT_EQ((orv_uint64_t)holder.sock, recs[i].value64(want[i].arg));
    }
}

/* A connection destroyed with its session writes, under bit 9, one record
 * naming the connection once its read callback is gone and one naming its
 * whole socket handle once every callback is; a connection whose connect
 * never completed (no callbacks were armed) writes neither. */
TEST_F(IpsTrace, ConnectionDestroyRecordsTheConnectionAndItsSocket)
{
    const struct {
        orv_ips_nexus_conn_state_t state;
        bool traced;
    } table[] = {
        {ORV_IPS_NEXUS_CONN_STATE_CONNECTED, true},
        {ORV_IPS_NEXUS_CONN_STATE_ABORTED, true},
        {ORV_IPS_NEXUS_CONN_STATE_INITTED, false},
    };
    for (const auto &row : table) {
        SCOPED_TRACE(row.state);
        session_with_socket t;
        ASSERT_NO_FATAL_FAILURE(t.make());
        orv_ips_session_ctx_t *s = t.s;
        orv_ips_socket_holder_t *sh = t.sh;
        orv_socket_t sock = sh->sock;
        orv_net_addr_t to;
        memset(&to, 0, sizeof(to));
        to.type = ORV_NET_ADDR_TYPE_IPV4;
        ASSERT_EQ(ORV_OK, orv_ips_nexus_connection_add(s, t.sid, &to, sh, nullptr));
        ASSERT_EQ(ORV_OK, orv_ips_nexus_socket_add(sh));
        if (row.traced) {
            s->connection.tx_sched_ctrl =
                orv_malloc(sizeof(orv_ips_tx_sched_ctrl_t), ORV_MEM_POOL_ID__ORV_MAIN);
            ASSERT_NE(nullptr, s->connection.tx_sched_ctrl);
            ASSERT_EQ(ORV_OK, orv_ips_tx_sched_ctrl_ctx_init((orv_ips_tx_sched_ctrl_t *)s->connection.tx_sched_ctrl));
        } else {
            /* A failed connect destroyed the socket and left the holder. */
            EXPECT_EQ(ORV_OK, orv_sock_sys_socket_destroy(&sh->sock));
            sh->sock = -1;
        }
        s->connection.state = row.state;
        const void *conn = &s->connection;

        orv_trace_set_t bits;
        memset(&bits, 0, sizeof(bits));
        bits.words[0] = 1ull << 9;
        orv_trace_module_maybe_activate(&orv_ips_debug_trace_ctrl, 50, &bits);
        orv_ips_idref_unref(&orv_ips_ctx.nexus.session_table, &t.sidref);
        orv_ips_test::drop_session(t.sid); /* the last reference: the session goes */
        orv_trace_module_disable_external(&orv_ips_debug_trace_ctrl);

        std::vector<printf_rec> recs = printf_records();
        if (!row.traced) {
            EXPECT_TRUE(recs.empty());
            continue;
        }
        ASSERT_EQ(2u, recs.size());
        EXPECT_EQ(0x0C0A005Eu, recs[0].code);
        EXPECT_EQ(ORV_TRACE_ARG_POINTER, recs[0].kind(0));
        EXPECT_EQ((orv_uint64_t)(uintptr_t)conn, recs[0].value64(0));
        EXPECT_EQ(0x0C0A005Fu, recs[1].code);
        EXPECT_EQ(ORV_TRACE_ARG_INT64, recs[1].kind(0));
        EXPECT_EQ((orv_uint64_t)sock, recs[1].value64(0));
    }
}

/* Queuing a command traces its outgoing header and, for a SCSI command,
 * a command record naming the connection (traced before it is queued, so
 * a session without a scheduler still shows it). */
class IpsTraceScsi : public IpsTrace {
protected:
    IpsTraceScsi() { scsi_bit = ORV_IPS_TRACE_BIT_SCSI_CMD; }
};

TEST_F(IpsTraceScsi, QueuingACommandTracesItsHeader)
{
    session_with_socket t;
    ASSERT_NO_FATAL_FAILURE(t.make());
    orv_ips_session_id_t sid = t.sid;
    orv_ips_idref_t sidref = t.sidref;
    orv_ips_session_ctx_t *s = t.s;
    orv_ips_socket_holder_t *sh = t.sh;
    s->connection.sock_holder = sh;

    orv_ips_idref_t ref;
    orv_ips_idref_init(&ref, ORV_IPS_IDREF_TYPE_CMD, 0, 0, nullptr);
    ASSERT_EQ(ORV_OK, orv_ips_cmd_get_impl(&sidref, ORV_IPS_CMD_DESC_TYPE_NOP, ORV_IPS_IDREF_TYPE_CMD, &ref, nullptr,
                                           ORV_FILE_LINE));
    orv_ips_cmd_desc_t *cd = (orv_ips_cmd_desc_t *)ref.ptr;
    orv_ips_mem_use_static_header(cd);
    orv_uint8_t *h = (orv_uint8_t *)cd->wire_buf.header.ptr;
    h[0] = ORV_IPS_OP_SCSI_CMD;
    orv_ips_put32(h + 16, cd->itt);
    cd->common.opcode = ORV_IPS_OP_SCSI_CMD;
    EXPECT_EQ(ORV_E_INVAL, orv_ips_tx_sched_send_cmd(&sidref, &ref)); /* no scheduler */

    orv_status_t st;
    std::vector<orv_uint8_t> d = orv_test_trace::collect(50, 65536, 0, &st);
    ASSERT_EQ(d.size(), 80u + 64u);
    orv_ips_trace_data_rec_t data;
    memcpy(&data, d.data(), sizeof(data));
    EXPECT_EQ(data.code, 0x0A090000u);
    EXPECT_EQ(0, memcmp(d.data() + 32, h, 48));
    orv_ips_trace_scsi_cmd_rec_t rec;
    memcpy(&rec, d.data() + 80, sizeof(rec));
    EXPECT_EQ(rec.hdr.event_code, 0x0A090005u);
    EXPECT_EQ(0, memcmp(&rec.itt, h + 16, 4)); /* as on the wire */

    orv_ips_nexus_itt_release_impl(&sidref, ORV_IPS_IDREF_TYPE_CMD, &ref);
    orv_ips_idref_unref(orv_ips_cmd_table(), &ref);
    EXPECT_EQ(ORV_OK, orv_sock_sys_socket_destroy(&sh->sock));
    s->connection.sock_holder = nullptr;
    orv_ips_mem_socket_put(sh);
    orv_ips_idref_unref(&orv_ips_ctx.nexus.session_table, &sidref);
    orv_ips_test::drop_session(sid);
}

}  // namespace
