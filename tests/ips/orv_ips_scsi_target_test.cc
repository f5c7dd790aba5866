/* SCSI commands on a target against a scripted peer on loopback: received
 * commands with their additional CDB words and bidirectional word checked
 * against the segment (a misfit aborts the session), R2Ts clipped to the
 * command's EDTL (64-bit sums), data-out placed only inside the window of
 * the R2T it answers, data-in clipped to BDTL or EDTL with the caller's
 * size given back, and the response with its data. */
#include <string.h>

#include <vector>

#include "ips/orv_ips_cmd_issue.h"
#include "ips/orv_ips_cmd_scsi.h"
#include "ips/orv_ips_wire.h"
#include "ips/orv_ips_wire_data.h"
#include "ips/orv_ips_worker.h"
#include "tests/ips/orv_ips_test_conn.h"
#include "tests/support/orv_test_env.h"

namespace orv_ips_scsi_target_test {

using namespace orv_ips_test;

// Feeds hand-built PDUs to the target side and checks the command descriptors that result as well
// as the bytes the peer reads back. A row usually starts with receive(), which yields a reference
// to a new command. The test may then change counters on that descriptor, issues an R2T, data-in
// or a response for it, and closes it with finish(). The session and the callback count are shared
// by the rows of a test, so a row that aborts its session has to set up a new one before the next
// row runs.
class IpsScsiTarget : public ips {
protected:
    void SetUp() override
    {
        ips::SetUp();
        c.setup(ORV_IPS_DEVICE_TARGET);
    }
    void TearDown() override
    {
        c.teardown();
        EXPECT_EQ(0u, orv_ips_cmd_get_pending());
        ips::TearDown();
    }

    /* A received SCSI command: header byte 1, additional CDB words, EDTL,
     * then seg (copied into a main-pool segment the command takes over).
     * The reader's status; ref refers to the command on success. */
    orv_status_t receive(orv_ips_idref_t *ref, orv_uint8_t flags, orv_uint16_t add_cdb, orv_uint32_t edtl,
                         const bytes_t &seg, orv_ips_tag_t tag = 0x1234)
    {
        wire w;
        // The fields add up to 48 bytes: 20 up to and including the tag, then EDTL and two more
        // words to byte 32, then the 16 CDB bytes. The additional CDB is counted in four-byte
        // words, while the segment length is in bytes and covers those words, the bidirectional
        // word and the data.
        w.be(0x01, 1).be(flags, 1).be(add_cdb, 2).be(seg.size(), 4).be(0xA1A2A3A4A5A6A7A8ull, 8).be(tag, 4);
        w.be(edtl, 4).be(1, 4).be(0, 4);
        for (int i = 0; i < 16; i++)
            w.be(0xC0 + i, 1);
        header = w.b;
        orv_ips_cmd_common_t common;
        EXPECT_EQ(ORV_OK, orv_ips_wire_header_in(&c.sidref, header.data(), &common));
        orv_ips_buffer_t hb = {header.data(), 48}, sb = {nullptr, 0};
        if (!seg.empty()) {
            EXPECT_EQ(ORV_OK, orv_ips_mem_generic_buf_get((orv_uint32_t)seg.size(), &sb));
            memcpy(sb.ptr, seg.data(), seg.size());
        }
        orv_status_t st = orv_ips_wire_scsi_cmd_in(&c.sidref, &common, &hb, &sb, ref);
        if (st != ORV_OK && sb.ptr != nullptr)
            orv_ips_mem_generic_buf_put(&sb); /* a refused segment stays ours */
        return st;
    }
    /* The command answered: completed, its tag released, ours dropped. */
    void finish(orv_ips_idref_t *ref)
    {
        (void)orv_ips_cmd_done(ref, ORV_OK);
        // The tag is released while ref still holds the command, and the reference is dropped
        // last, since the descriptor may not outlive it. The same steps end an R2T's own command,
        // whose reference is built from its tag.
        orv_ips_nexus_itt_release_impl(&c.sidref, ORV_IPS_IDREF_TYPE_CMD, ref);
        orv_ips_idref_unref(orv_ips_cmd_table(), ref);
    }
    orv_ips_cmd_desc_t *desc(orv_ips_idref_t *ref) { return (orv_ips_cmd_desc_t *)ref->ptr; }

    conn_session c;
    bytes_t header;
    calls done;
};

// seg is the size of the whole segment, and imm_offset is where its immediate data starts: four
// bytes for each additional CDB word, plus four when both direction bits are set. With 2 words and
// both bits that is 8 + 4 = 12, which leaves 20 of the 32 bytes as data.
struct in_case {
    const char *name;
    orv_uint8_t flags;
    orv_uint16_t add_cdb;
    orv_uint32_t seg;
    orv_status_t want;
    orv_uint32_t bdtl, imm_offset;
    orv_ips_cmd_attr_t attr;
};

TEST_F(IpsScsiTarget, ReceivedCommandTakesItsCdbAndLengthsFromTheSegment)
{
    // The low bits of the flags choose the attribute (1 simple, 2 ordered, 4 ACA), 0x20 and 0x10
    // are the two directions, and 0x40 is what makes the last row a retry. The 416-byte CDB is 16
    // bytes of header and 100 words of segment, so its immediate offset equals the segment size
    // and no data is left.
    const in_case table[] = {
        {"16-byte CDB and immediate data", 0x91, 0, 100, ORV_OK, 0, 0, ORV_IPS_CMD_ATTR_SIMPLE},
        {"24-byte CDB, bidirectional word, data", 0xB2, 2, 8 + 4 + 20, ORV_OK, 0x01020304, 12,
         ORV_IPS_CMD_ATTR_ORDERED},
        {"bidirectional word 0 is still read", 0xB1, 0, 4, ORV_OK, 0, 4, ORV_IPS_CMD_ATTR_SIMPLE},
        {"ACA kept", 0x84, 0, 0, ORV_OK, 0, 0, ORV_IPS_CMD_ATTR_ACA},
        {"CDB of 416 bytes out of line", 0x81, 100, 400, ORV_OK, 0, 400, ORV_IPS_CMD_ATTR_SIMPLE},
        {"retry", 0xC1, 0, 0, ORV_IPS_E_CMD_RETRY, 0, 0, ORV_IPS_CMD_ATTR_SIMPLE},
    };
    for (const in_case &row : table) {
        SCOPED_TRACE(row.name);
        bytes_t seg = pattern(row.seg, 0x11);
        // The bidirectional word sits right after the additional CDB words, most significant byte
        // first: 0x01020304 after 2 words becomes 01 02 03 04 at bytes 8 to 11. A length of 0 is
        // written too, since the pattern bytes already there would be read as a length.
        if ((row.flags & 0x30) == 0x30) {
            orv_uint32_t at = 4u * row.add_cdb;
            for (int i = 0; i < 4; i++)
                seg[at + i] = (orv_uint8_t)(row.bdtl >> (24 - 8 * i));
        }
        orv_ips_idref_t ref;
        ASSERT_EQ(row.want, receive(&ref, row.flags, row.add_cdb, 9000, seg));
        if (row.want != ORV_OK) {
            EXPECT_EQ(0u, orv_ips_cmd_get_pending());
            continue;
        }
        orv_ips_cmd_desc_t *cd = desc(&ref);
        orv_ips_cmd_scsi_request_t *r = &cd->request.scsi;
        EXPECT_EQ(0x1234u, cd->itt);
        EXPECT_EQ(0xA1A2A3A4A5A6A7A8ull, r->lun);
        EXPECT_EQ(9000u, r->edtl);
        EXPECT_EQ(row.attr, r->attr);
        EXPECT_EQ(row.bdtl, r->bdtl);
        EXPECT_EQ(row.imm_offset, r->imm_data_offset);
        // Immediate data counts as transferred from the start, so it lowers what an R2T may still
        // ask for: 100 bytes in the first row, 32 - 12 = 20 in the second.
        EXPECT_EQ(row.seg - row.imm_offset, r->edtl_done);
        ASSERT_EQ(16u + 4u * row.add_cdb, r->cdb.size);
        // 60 additional words make 16 + 240 = 256 bytes, the most that is kept in static_cdb; a
        // longer CDB must lie elsewhere, as in the 416-byte row.
        EXPECT_EQ(row.add_cdb > 60, r->cdb.ptr != cd->static_cdb);
        bytes_t want(header.begin() + 32, header.end());
        want.insert(want.end(), seg.begin(), seg.begin() + 4 * row.add_cdb);
        EXPECT_EQ(want, bytes_t((orv_uint8_t *)r->cdb.ptr, (orv_uint8_t *)r->cdb.ptr + r->cdb.size));
        finish(&ref);
    }
}

TEST_F(IpsScsiTarget, WordsPastTheSegmentAbortTheSession)
{
    // Each row needs more bytes than its segment has: 8 against 4, 4 against 2, 4 + 4 = 8 against
    // 7, and 4 * 65535 = 262140 against none. The last is the largest count the 16-bit field can
    // hold.
    const struct {
        const char *name;
        orv_uint8_t flags;
        orv_uint16_t add_cdb;
        orv_uint32_t seg;
    } table[] = {
        {"additional CDB past the segment", 0x81, 2, 4},
        {"bidirectional word past the segment", 0xB1, 0, 2},
        {"both, one byte short", 0xB1, 1, 7},
        {"the most additional words, no segment", 0x81, 0xFFFF, 0},
    };
    for (const auto &row : table) {
        SCOPED_TRACE(row.name);
        orv_ips_idref_t ref;
        EXPECT_EQ(ORV_IPS_E_BAD_HEADER, receive(&ref, row.flags, row.add_cdb, 100, pattern(row.seg)));
        EXPECT_TRUE(c.session_goes());
        EXPECT_EQ(0u, orv_ips_cmd_get_pending());
        // The abort has already taken the session away, so this is set before teardown() is
        // called. The next row needs a live target session, hence the new conn_session with its
        // own setup.
        c.removed = true;
        c.teardown();
        c = conn_session();
        c.setup(ORV_IPS_DEVICE_TARGET);
    }
}

// bytes is what the R2T may still ask for, the smaller of xfer and edtl - done, and brc is the
// part of xfer that was cut off. For 10000, 4096 and 8192 that is 5904 and 8192 - 5904 = 2288.
struct r2t_case {
    orv_uint32_t edtl, done, xfer;
    orv_status_t want;
    orv_uint32_t bytes, brc;
};

TEST_F(IpsScsiTarget, R2TIsClippedToWhatTheEdtlLeaves)
{
    // In the third row done + xfer is 0x100001000, which cut to 32 bits is 0x1000 and would look
    // well inside the EDTL; the true remainder is 0xFFF. A command with nothing left reports the
    // overflow and sends no R2T, whereas a transfer length of 0 is an invalid argument.
    const r2t_case table[] = {
        {10000, 4096, 8192, ORV_IPS_E_CMD_PENDING, 5904, 2288},
        {10000, 10000, 8192, ORV_IPS_E_BASIC_RESIDUAL_OVERFLOW, 0, 8192},
        {0xFFFFFFFFu, 0xFFFFF000u, 0x2000, ORV_IPS_E_CMD_PENDING, 0xFFF, 0x1001}, /* wraps in 32 bits */
        {10000, 0, 4096, ORV_IPS_E_CMD_PENDING, 4096, 0},
        {10000, 0, 0, ORV_E_INVAL, 0, 0},
    };
    // Counts the rows whose R2T was sent, as only those get a callback here. The third row's check
    // against it also shows that the overflow row before it did not call back.
    int expected_calls = 0;
    for (const r2t_case &row : table) {
        SCOPED_TRACE(testing::Message() << row.edtl << " " << row.done << " " << row.xfer);
        orv_ips_idref_t ref;
        ASSERT_EQ(ORV_OK, receive(&ref, 0x91, 0, row.edtl, bytes_t()));
        orv_ips_cmd_desc_t *cd = desc(&ref);
        cd->request.scsi.edtl_done = row.done;
        orv_ips_callback_t ucb;
        ucb = done.cb();
        orv_uint32_t bytes = 77;
        orv_ips_tag_t r2t_tag = 0;
        /* Without a session reference the command's own is taken. */
        orv_status_t st = orv_ips_cmd_r2t(nullptr, &ref, row.xfer, 512, (void *)0x1000, &ucb, &r2t_tag, &bytes);
        EXPECT_EQ(row.want, st);
        if (row.want == ORV_E_INVAL) {
            finish(&ref);
            continue;
        }
        EXPECT_EQ(row.bytes, bytes);
        EXPECT_EQ(row.brc, cd->response.scsi.brc);
        EXPECT_EQ(row.brc != 0 ? ORV_IPS_SCSI_XFER_OVERFLOW : 0u, cd->response.scsi.flags);
        if (st == ORV_IPS_E_CMD_PENDING) {
            bytes_t h = c.peer_read(48);
            ASSERT_EQ(48u, h.size());
            EXPECT_EQ(0x50, h[0]);
            EXPECT_EQ(0u, be32(h, 4));
            EXPECT_EQ(0x1234u, be32(h, 8));
            EXPECT_EQ(row.bytes, be32(h, 12));
            EXPECT_EQ(512u, be32(h, 16));
            orv_ips_tag_t ttt = be32(h, 28);
            EXPECT_NE(0u, ttt);
            /* The data-out answering it finds it by its transfer tag. */
            orv_ips_idref_t byttt;
            orv_ips_idref_init(&byttt, ORV_IPS_IDREF_TYPE_CMD, c.sid, ttt, nullptr);
            ASSERT_EQ(ORV_OK, orv_ips_idref_ref(&orv_ips_ctx.nexus.r2t_table, &byttt));
            orv_ips_cmd_desc_t *r2t = (orv_ips_cmd_desc_t *)byttt.ptr;
            EXPECT_EQ((void *)0x1000, r2t->request.r2t.dst_buffer);
            EXPECT_EQ(row.bytes, r2t->request.r2t.transfer_len);
            orv_ips_idref_unref(&orv_ips_ctx.nexus.r2t_table, &byttt);
            EXPECT_EQ(expected_calls, done.count()); /* it waits for its data */
            // No data-out arrives in this test, so the table entry and the transfer tag are
            // withdrawn by hand. Only then is the R2T's command completed, which brings the
            // callback; the SCSI command it belongs to is finished after it.
            EXPECT_EQ(ORV_OK, orv_ips_idref_remove(&orv_ips_ctx.nexus.r2t_table, c.sid, ttt, ORV_IPS_IDREF_TYPE_CMD));
            EXPECT_EQ(ORV_OK, orv_ips_nexus_trid_put(ttt));
            orv_ips_idref_t r2tref;
            orv_ips_idref_init(&r2tref, ORV_IPS_IDREF_TYPE_CMD, c.sid, r2t_tag, nullptr);
            finish(&r2tref);
            ASSERT_TRUE(done.wait(++expected_calls));
            EXPECT_EQ(ORV_OK, done.rc);
        } else {
            EXPECT_TRUE(c.peer_has_nothing());
        }
        finish(&ref);
    }
}

// offset counts from the start of the command's data, not of the R2T's buffer. The window is bytes
// 512 to 1535, so 1024 + 512 = 1536 just fits, 1500 + 100 = 1600 does not, and 0xFFFFFF00 + 0x400
// would wrap to 0x300 and seem to end inside.
struct data_out_case {
    const char *name;
    orv_uint32_t offset, len;
    bool fits;
};

/* Data-out answering an R2T for 1024 bytes at offset 512 lands where the
 * R2T asked for it; one reaching outside that window (below its offset,
 * past its end, or past it by a sum that wraps in 32 bits) is refused
 * before a byte is written, and the session is aborted. The target's read
 * callback runs here as the socket layer runs it. */
TEST_F(IpsScsiTarget, DataOutOutsideItsR2TWindowIsRefusedBeforeAnyByteIsWritten)
{
    const data_out_case table[] = {
        {"the whole window", 512, 1024, true},
        {"its last bytes", 1024, 512, true},
        {"below its offset", 511, 100, false},
        {"past its end", 1500, 100, false},
        {"past its end by a 32-bit wrap", 0xFFFFFF00u, 0x400, false},
    };
    for (const data_out_case &row : table) {
        SCOPED_TRACE(row.name);
        ASSERT_EQ(ORV_OK, orv_ips_nexus_socket_add(c.sh));
        orv_ips_idref_t ref;
        ASSERT_EQ(ORV_OK, receive(&ref, 0x91, 0, 4096, bytes_t()));
        bytes_t dst(2048, 0xEE);
        orv_ips_callback_t ucb = done.cb();
        orv_uint32_t bytes = 0;
        orv_ips_tag_t r2t_tag = 0;
        int before = done.count();
        ASSERT_EQ(ORV_IPS_E_CMD_PENDING, orv_ips_cmd_r2t(nullptr, &ref, 1024, 512, dst.data(), &ucb, &r2t_tag, &bytes));
        ASSERT_EQ(1024u, bytes);
        bytes_t h = c.peer_read(48);
        ASSERT_EQ(48u, h.size());
        orv_ips_tag_t ttt = be32(h, 28);

        bytes_t body = pattern(row.len, 3);
        bytes_t pdu = wire().be(ORV_IPS_OP_DATA_WRITE, 1).be(0x80, 1).zero(2).be(row.len, 4).zero(8).be(0x1234, 4)
                          .be(ttt, 4).zero(16).be(row.offset, 4).zero(4).b;
        pdu.insert(pdu.end(), body.begin(), body.end());
        ASSERT_EQ((ssize_t)pdu.size(), send(c.peer, pdu.data(), pdu.size(), MSG_NOSIGNAL));
        // The callback is called just once below, so the test first waits until the whole PDU has
        // arrived. MSG_PEEK leaves the bytes in the socket for the callback to read.
        ASSERT_TRUE(eventually([&] {
            bytes_t peek(pdu.size());
            return recv(c.sh->sock, peek.data(), peek.size(), MSG_PEEK | MSG_DONTWAIT) == (ssize_t)pdu.size();
        }));
        ASSERT_EQ(ORV_OK, orv_sock_sys_socket_lock(&c.sh->sock, ORV_SOCK_CB_READ));
        /* A refusal is quiet: a failed read of misplaced data would log. */
        EXPECT_EQ("", orv_test_logged([&] { orv_ips_worker_target_read_callback(&c.sh->sock); }));

        bytes_t want(2048, 0xEE);
        // The R2T's buffer begins at the window's offset, so a PDU at offset 1024 lands at dst +
        // 512. In a refused row want stays all marker bytes.
        if (row.fits)
            std::copy(body.begin(), body.end(), want.begin() + (row.offset - 512));
        EXPECT_EQ(want, dst);
        ASSERT_TRUE(done.wait(before + 1)) << "the R2T's issuer hears of it";
        if (row.fits) {
            EXPECT_EQ(ORV_OK, done.rc);
            EXPECT_FALSE(c.session_gone());
            EXPECT_EQ(ORV_OK, orv_ips_nexus_socket_del(c.sh));
            finish(&ref);
            continue;
        }
        EXPECT_EQ(ORV_IPS_E_BAD_HEADER, done.rc);
        EXPECT_TRUE(c.session_goes());
        (void)orv_ips_nexus_socket_del(c.sh);
        finish(&ref);
        c.removed = true;
        c.teardown();
        c = conn_session();
        c.setup(ORV_IPS_DEVICE_TARGET);
    }
}

/* A logout while a write still waits for the data of its R2T (the
 * initiator gave the command up): the logout is answered, the R2T's issuer
 * hears that the session ended, and the session goes. Left waiting, the
 * R2T would hold its issuer's device command for good. */
TEST_F(IpsScsiTarget, LogoutEndsAWriteWhoseR2TIsOutstanding)
{
    ASSERT_EQ(ORV_OK, orv_ips_nexus_socket_add(c.sh));
    c.s->state = ORV_IPS_SESSION_LOGIN;
    orv_ips_idref_t ref;
    // Tag 8 for the write and 9 for the logout below keep the two apart when the answer is
    // checked. The R2T covers all 140600 bytes, none of which is sent.
    ASSERT_EQ(ORV_OK, receive(&ref, 0x91, 0, 140600, bytes_t(), 8));
    bytes_t dst(140600, 0xEE);
    orv_ips_callback_t ucb = done.cb();
    orv_uint32_t bytes = 0;
    orv_ips_tag_t r2t_tag = 0;
    int before = done.count();
    ASSERT_EQ(ORV_IPS_E_CMD_PENDING,
              orv_ips_cmd_r2t(nullptr, &ref, 140600, 0, dst.data(), &ucb, &r2t_tag, &bytes));
    // The R2T is read off first, so that the next 48 bytes the peer reads are the logout response.
    ASSERT_EQ(48u, c.peer_read(48).size());

    bytes_t logout = wire().be(0x08, 1).be(0x80, 1).zero(2).be(0, 4).zero(8).be(9, 4).be(1, 2).zero(2)
                         .be(2, 4).be(0, 4).zero(16).b;
    ASSERT_EQ((ssize_t)logout.size(), send(c.peer, logout.data(), logout.size(), MSG_NOSIGNAL));
    ASSERT_TRUE(eventually([&] {
        bytes_t peek(logout.size());
        return recv(c.sh->sock, peek.data(), peek.size(), MSG_PEEK | MSG_DONTWAIT) == (ssize_t)logout.size();
    }));
    ASSERT_EQ(ORV_OK, orv_sock_sys_socket_lock(&c.sh->sock, ORV_SOCK_CB_READ));
    orv_ips_worker_target_read_callback(&c.sh->sock);

    bytes_t rsp = c.peer_read(48);
    ASSERT_EQ(48u, rsp.size());
    EXPECT_EQ(0x48, rsp[0]);
    EXPECT_EQ(9u, be32(rsp, 16));
    EXPECT_EQ(0, rsp[36]);
    ASSERT_TRUE(done.wait(before + 1)) << "the R2T's issuer hears of the session's end";
    EXPECT_EQ(ORV_IPS_E_SESSION_ABORTING, done.rc);
    EXPECT_TRUE(c.session_goes());
    (void)orv_ips_nexus_socket_del(c.sh);
    // The end of the session completed the R2T, but the test still holds its own reference to the
    // write, which has to be dropped before TearDown() checks the pending count.
    finish(&ref);
    c.removed = true;
}

// length is the command's BDTL or EDTL and done is what has already gone in that direction. sent
// is the smaller of size and length - done, and residual is the rest of size: with 6000, 4096 and
// 4096 there are 1904 bytes left, so 2192 stay unsent.
struct t2i_case {
    const char *name;
    bool bidi;
    orv_uint32_t length, done, size;
    orv_status_t want;
    orv_uint32_t sent, residual;
};

TEST_F(IpsScsiTarget, DataInIsClippedToWhatTheCommandLeaves)
{
    const t2i_case table[] = {
        {"bidirectional, 1904 left", true, 6000, 4096, 4096, ORV_IPS_E_BIDI_RESIDUAL_OVERFLOW, 1904, 2192},
        {"bidirectional, nothing left", true, 6000, 6000, 100, ORV_IPS_E_BIDI_RESIDUAL_OVERFLOW, 0, 100},
        {"read, fits", false, 8192, 0, 4096, ORV_OK, 4096, 0},
        {"read, 192 left", false, 8192, 8000, 4096, ORV_IPS_E_BASIC_RESIDUAL_OVERFLOW, 192, 3904},
    };
    for (const t2i_case &row : table) {
        SCOPED_TRACE(row.name);
        orv_ips_idref_t ref;
        bytes_t seg;
        if (row.bidi) /* READ|WRITE: the bidirectional word leads the segment */
            seg = {(orv_uint8_t)(row.length >> 24), (orv_uint8_t)(row.length >> 16), (orv_uint8_t)(row.length >> 8),
                   (orv_uint8_t)row.length};
        // A bidirectional row gets an EDTL of 1, so the 1904 bytes it sends can only have been
        // measured against the BDTL.
        ASSERT_EQ(ORV_OK, receive(&ref, row.bidi ? 0xB1 : 0xA1, 0, row.bidi ? 1 : row.length, seg));
        orv_ips_cmd_scsi_request_t *r = &desc(&ref)->request.scsi;
        (row.bidi ? r->bdtl_done : r->edtl_done) = row.done;
        bytes_t data = pattern(row.size, 0x21);
        orv_ips_buffer_t b = {data.data(), row.size};
        orv_uint32_t sent = 77;
        orv_status_t st = orv_ips_cmd_data_t2i(&c.sidref, &ref, &b, 256, 0x1, 5, 2, 0, nullptr, nullptr, &sent);
        EXPECT_EQ(row.want, st);
        EXPECT_EQ(row.sent, sent);
        EXPECT_EQ(row.size, b.size); /* the caller's size comes back */
        orv_ips_cmd_scsi_response_t *rsp = &desc(&ref)->response.scsi;
        EXPECT_EQ(row.residual, row.bidi ? rsp->bidi_residual_count : rsp->brc);
        if (row.sent != 0) {
            bytes_t got = c.peer_read(48 + row.sent);
            ASSERT_EQ(48u + row.sent, got.size());
            EXPECT_EQ(0x45, got[0]);
            EXPECT_EQ(0x85, got[1]); /* status present, underflow */
            EXPECT_EQ(row.sent, be32(got, 4));
            EXPECT_EQ(0x1234u, be32(got, 16));
            EXPECT_EQ(5u, be32(got, 20));
            EXPECT_EQ(2, got[36]);
            EXPECT_EQ(256u, be32(got, 40));
            EXPECT_EQ(bytes_t(data.begin(), data.begin() + row.sent), bytes_t(got.begin() + 48, got.end()));
            /* Counted on the command once written. */
            EXPECT_EQ(row.bidi ? row.length : row.done + row.sent, row.bidi ? r->bdtl_done : r->edtl_done);
        } else {
            EXPECT_TRUE(c.peer_has_nothing());
        }
        finish(&ref);
    }
    orv_ips_idref_t ref;
    ASSERT_EQ(ORV_OK, receive(&ref, 0xA1, 0, 100, bytes_t()));
    orv_uint8_t one = 0;
    orv_ips_buffer_t b = {&one, 1};
    orv_uint32_t sent = 0;
    EXPECT_EQ(ORV_IPS_E_DATARN, orv_ips_cmd_data_t2i(&c.sidref, &ref, &b, 0, 0x2, 0, 0, 0, nullptr, nullptr, &sent));
    finish(&ref);
}

// The wire flags are the given flags with 0x80 added: 0x1 | 0x8 gives 0x89. 0x1 excludes 0x2 and
// 0x4 excludes 0x8, one pair for each residual, while a flag of one pair may go with a flag of the
// other.
struct rsp_case {
    const char *name;
    orv_uint32_t flags;
    orv_uint32_t rsp_len, sense_len;
    orv_status_t want;
    orv_uint8_t wire_flags;
};

TEST_F(IpsScsiTarget, ResponseCarriesItsDataAndFreesIt)
{
    const rsp_case table[] = {
        {"response and sense", 0x1 | 0x8, 4, 18, ORV_OK, 0x89},
        {"sense only", 0x2, 0, 18, ORV_OK, 0x82},
        {"no data", 0x4, 0, 0, ORV_OK, 0x84},
        {"under- and overflow", 0x3, 0, 0, ORV_IPS_E_BAD_SCSI_FLAGS, 0},
        {"bidirectional under- and overflow", 0xC, 0, 0, ORV_IPS_E_BAD_SCSI_FLAGS, 0},
    };
    for (const rsp_case &row : table) {
        SCOPED_TRACE(row.name);
        orv_ips_idref_t ref;
        ASSERT_EQ(ORV_OK, receive(&ref, 0x91, 0, 100, pattern(100)));
        orv_ips_buffer_t rb = {nullptr, 0}, sb = {nullptr, 0};
        if (row.rsp_len) {
            ASSERT_EQ(ORV_OK, orv_ips_mem_generic_buf_get(row.rsp_len, &rb));
        }
        if (row.sense_len) {
            ASSERT_EQ(ORV_OK, orv_ips_mem_generic_buf_get(row.sense_len, &sb));
        }
        if (rb.ptr)
            memset(rb.ptr, 0xEE, rb.size);
        if (sb.ptr)
            memset(sb.ptr, 0x5E, sb.size);
        orv_status_t st = orv_ips_wire_scsi_cmd_rsp_out(&c.sidref, &ref, row.flags, 3, 4, 2, &rb, &sb);
        EXPECT_EQ(row.want, st);
        // A refused response leaves the command open, so it is finished by hand. A sent one
        // completes its command once written, which is why the path below only drops the
        // reference.
        if (st != ORV_OK) {
            finish(&ref);
            continue;
        }
        /* Written whole, the response completes its command (answer-less). */
        orv_ips_callback_t ucb = done.cb();
        orv_ips_cmd_issue_callbacks_set(desc(&ref), &ucb);
        int before = done.count();
        ASSERT_EQ(ORV_OK, orv_ips_tx_sched_send_cmd(&c.sidref, &ref));
        bytes_t got = c.peer_read(48 + row.rsp_len + row.sense_len);
        ASSERT_EQ(48u + row.rsp_len + row.sense_len, got.size());
        EXPECT_EQ(0x41, got[0]);
        EXPECT_EQ(row.wire_flags, got[1]);
        // Response data and sense follow the header back to back: 4 + 18 gives a length of 22 and
        // 70 bytes in all. The two lengths at bytes 40 and 42 show the reader where one ends and
        // the other starts.
        EXPECT_EQ(row.rsp_len + row.sense_len, be32(got, 4));
        EXPECT_EQ(0x1234u, be32(got, 16));
        EXPECT_EQ(3u, be32(got, 20));
        EXPECT_EQ(2, got[36]);
        EXPECT_EQ(row.rsp_len, be16(got, 40));
        EXPECT_EQ(row.sense_len, be16(got, 42));
        EXPECT_EQ(4u, be32(got, 44));
        bytes_t data(row.rsp_len, 0xEE);
        data.insert(data.end(), row.sense_len, 0x5E);
        EXPECT_EQ(data, bytes_t(got.begin() + 48, got.end()));
        /* Both buffers go with the descriptor (a leak would show). */
        orv_ips_idref_unref(orv_ips_cmd_table(), &ref);
        ASSERT_TRUE(done.wait(before + 1));
        EXPECT_EQ(ORV_OK, done.rc);
    }
}

} // namespace orv_ips_scsi_target_test
