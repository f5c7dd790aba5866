/* SCSI commands on an initiator against a scripted peer on loopback: the
 * command PDU's bytes for CDBs of 16, 24 and 12 bytes (10 refused), with a
 * header digest, immediate data and the bidirectional word whenever both
 * directions are set; responses whose lengths must fit their segment (a
 * misfit aborts the session), a synchronous command woken by its response,
 * data-out cut from the output vector for an R2T, received R2Ts, and
 * data-in refused past its destination (offset + length in 64 bits). */
#include <string.h>

#include <thread>
#include <vector>

#include "ips/orv_ips_cmd_scsi.h"
#include "ips/orv_ips_wire.h"
#include "ips/orv_ips_wire_data.h"
#include "tests/ips/orv_ips_test_conn.h"
#include "tests/support/orv_test_env.h"

namespace orv_ips_scsi_test {

using namespace orv_ips_test;

/* A SCSI response header: flags, brc, status, lengths, bidi residual. */
bytes_t rsp_header(orv_ips_tag_t tag, orv_uint8_t flags, orv_uint32_t seg, orv_uint16_t rsp_len,
                   orv_uint16_t sense_len, orv_uint8_t status = 0, orv_uint32_t brc = 0, orv_uint32_t bidi = 0)
{
    wire w;
    // Byte positions the tests rely on: tag at 16, brc at 20, status at 36, response and sense
    // lengths at 40 and 42, bidirectional residual at 44. seg is passed apart from the two
    // lengths, so a header can claim more data than its segment has.
    w.be(0x41, 1).be(0x80 | flags, 1).zero(2).be(seg, 4).zero(8).be(tag, 4).be(brc, 4);
    w.be(1, 4).be(1, 4).be(64, 4).be(status, 1).zero(3).be(rsp_len, 2).be(sense_len, 2).be(bidi, 4);
    return w.b;
}

// issue() sends a command and answer() plays the receive worker for its response, so these tests
// need no worker reading the socket. issue() uses the one descriptor of the fixture, so a command
// has to be ended before the next is issued, often by answer_ok(). Teardown ends the session
// before it destroys the descriptor, since a command still open would refer to it.
class IpsScsi : public ips {
protected:
    void SetUp() override
    {
        ips::SetUp();
        c.setup();
        ASSERT_EQ(ORV_OK, orv_ips_cmd_desc_init(&cd));
    }
    void TearDown() override
    {
        c.teardown();
        orv_ips_cmd_desc_destroy(&cd);
        EXPECT_EQ(0u, orv_ips_cmd_get_pending());
        ips::TearDown();
    }

    /* An asynchronous command; its tag. */
    orv_ips_tag_t issue(const bytes_t &cdb, orv_uint32_t flags, orv_uint32_t edtl, orv_uint32_t bdtl,
                        orv_ips_buffer_t *imm = nullptr, const orv_sg_entry_t *imm_sg = nullptr,
                        orv_ips_buffer_t *dob = nullptr, orv_ips_buffer_t *dib = nullptr,
                        const orv_sg_entry_t *sgin = nullptr, const orv_sg_entry_t *sgout = nullptr,
                        orv_ips_scsi_cmd_results_t *res = nullptr)
    {
        orv_ips_buffer_t cb = {(void *)cdb.data(), (orv_uint32_t)cdb.size()};
        orv_ips_callback_t ucb;
        ucb = done.cb();
        orv_ips_tag_t tag = 0, local = 0;
        EXPECT_EQ(ORV_IPS_E_CMD_PENDING,
                  orv_ips_cmd_scsi_ext(c.sid, 0x0102030405060708ull, &cb, flags, edtl, bdtl, imm, imm_sg, &ucb, dob,
                                       dib, sgin, sgout, &cd, res, &tag, &local, nullptr));
        EXPECT_NE(0u, tag);
        EXPECT_EQ(tag, local);
        return tag;
    }

    /* What the receive worker does with a response for tag: the header into
     * the command, the response read through the dispatcher, the command
     * completed and its tag released. The dispatcher's status. */
    orv_status_t answer(orv_ips_idref_t *sref, orv_ips_tag_t tag, const bytes_t &header, orv_ips_buffer_t *seg)
    {
        orv_ips_idref_t ref;
        orv_ips_idref_init(&ref, ORV_IPS_IDREF_TYPE_CMD, c.sid, tag, nullptr);
        orv_ips_cmd_common_t common;
        EXPECT_EQ(ORV_OK, orv_ips_wire_header_in(sref, header.data(), &common));
        // The reference starts with a tag and no pointer; locking looks the command up and fills
        // the pointer in. The header is copied into the descriptor under that lock, so the
        // command's header record does not point at the test's own bytes, and the lock is given up
        // before the response is read.
        EXPECT_EQ(ORV_OK, orv_ips_idref_s_cmd_lock(sref, &ref));
        orv_ips_cmd_desc_t *d = (orv_ips_cmd_desc_t *)ref.ptr;
        memcpy(d->static_header, header.data(), 48);
        d->wire_buf.header = {d->static_header, 48};
        d->common = common;
        orv_ips_idref_s_cmd_unlock(sref, &ref);
        orv_bool_t logged_out = ORV_FALSE;
        orv_status_t st = orv_ips_wire_rsp_in(sref, &ref, &common, seg, &logged_out);
        EXPECT_EQ(0u, ref.lock_count); /* every path leaves it unlocked */
        EXPECT_FALSE(logged_out);
        (void)orv_ips_cmd_done(&ref, st);
        // The reader's status has just been handed to the completion, so the callback sees the
        // same code that answer() returns. The reference is dropped last, as the tag release still
        // uses it.
        orv_ips_nexus_itt_release_impl(sref, ORV_IPS_IDREF_TYPE_CMD, &ref);
        orv_ips_idref_unref(orv_ips_cmd_table(), &ref);
        return st;
    }
    /* A good response without data for the command of tag. */
    void answer_ok(orv_ips_tag_t tag)
    {
        EXPECT_EQ(ORV_OK, answer(&c.sidref, tag, rsp_header(tag, 0, 0, 0, 0), nullptr));
    }

    conn_session c;
    orv_ips_cmd_desc_t cd;
    calls done;
};

// add_cdb is the part of the CDB beyond 16 bytes in four-byte words: (24 - 16) / 4 = 2. read and
// write say which data buffers are given; with both, the bdtl word is on the wire even when it is
// 0.
struct cmd_case {
    const char *name;
    orv_uint32_t cdb_len, digest, imm, sg_imm; /* immediate bytes in one buffer, or in two list entries */
    bool read, write;
    orv_uint32_t bdtl;
    orv_uint16_t add_cdb;
};

TEST_F(IpsScsi, CommandPduOnTheWire)
{
    const cmd_case table[] = {
        {"16-byte CDB, immediate write", 16, 0, 100, 0, false, true, 0, 0},
        {"24-byte CDB after the header digest", 24, 4, 8, 0, false, true, 0, 2},
        {"12-byte CDB padded with zeros, read", 12, 0, 0, 0, true, false, 0, 0},
        {"both directions, bidirectional length 0", 16, 0, 0, 0, true, true, 0, 0},
        {"both directions, listed immediate data", 24, 0, 0, 64, true, true, 2048, 2},
    };
    int answered = 0;
    for (const cmd_case &row : table) {
        SCOPED_TRACE(row.name);
        orv_sec_buffer_t kb = {0, nullptr};
        ASSERT_EQ(ORV_OK, orv_ips_nexus_set_digest(&c.sidref, ORV_TRUE,
                                                   row.digest ? ORV_IPS_SEC_DIGEST_TEST : ORV_IPS_SEC_DIGEST_NONE,
                                                   row.digest, 1, &kb, nullptr));
        bytes_t cdb = pattern(row.cdb_len, 0x30);
        bytes_t imm = pattern(row.imm + row.sg_imm, 0x70);
        bytes_t in(4096), out(4096);
        orv_ips_buffer_t immb = {imm.data(), row.imm};
        orv_sg_entry_t sg2 = {imm.data() + row.sg_imm / 2, row.sg_imm - row.sg_imm / 2, nullptr};
        orv_sg_entry_t sg1 = {imm.data(), row.sg_imm / 2, &sg2};
        orv_ips_buffer_t dib = {in.data(), 4096}, dob = {out.data(), 4096};
        /* The directions come from the buffers given, not from flags. */
        orv_ips_tag_t tag = issue(cdb, 0, 4096, row.bdtl, row.imm ? &immb : nullptr, row.sg_imm ? &sg1 : nullptr,
                                  row.write ? &dob : nullptr, row.read ? &dib : nullptr);
        bool both = row.read && row.write;
        orv_uint32_t extra = row.cdb_len > 16 ? row.cdb_len - 16 : 0;
        // The length field covers the digest too: the second row has 8 more CDB bytes, 8 of
        // immediate data and 4 of digest, 20 in all. The last row has 8 + 4 + 64 = 76.
        orv_uint32_t length = extra + (both ? 4 : 0) + row.imm + row.sg_imm + row.digest;

        wire w;
        w.be(0x01, 1).be(0x80 | (row.read ? 0x20 : 0) | (row.write ? 0x10 : 0) | 1, 1).be(row.add_cdb, 2);
        w.be(length, 4).be(0x0102030405060708ull, 8).be(tag, 4).be(4096, 4).be(1, 4).be(0, 4);
        for (orv_uint32_t i = 0; i < 16; i++)
            w.be(i < row.cdb_len ? cdb[i] : 0, 1);
        w.zero(row.digest); /* a SCSI command's digest is all zeros */
        // After the header come the digest, the rest of the CDB, the bidirectional word if both
        // directions are set, and the immediate data. The receiver works out where the data starts
        // from the CDB count and the direction bits, so this order is fixed.
        for (orv_uint32_t i = 16; i < row.cdb_len; i++)
            w.be(cdb[i], 1);
        if (both)
            w.be(row.bdtl, 4);
        w.b.insert(w.b.end(), imm.begin(), imm.end());

        bytes_t got = c.peer_read(w.b.size());
        ASSERT_EQ(w.b.size(), got.size());
        /* The command number is the scheduler's; everything else is ours. */
        w.b[24] = got[24], w.b[25] = got[25], w.b[26] = got[26], w.b[27] = got[27];
        EXPECT_EQ(w.b, got);
        EXPECT_TRUE(c.peer_has_nothing());
        answer_ok(tag);
        ASSERT_TRUE(done.wait(++answered));
        EXPECT_EQ(ORV_OK, done.rc);
    }
    EXPECT_EQ(5, done.count());
}

TEST_F(IpsScsi, RefusedBeforeAnyTagIsTaken)
{
    orv_ips_tag_t tag = 0;
    orv_ips_callback_t ucb;
    ucb = done.cb();
    // Lengths 10 and 202 are not whole four-byte words, the unit in which the header counts the
    // CDB past 16 bytes: 202 - 16 = 186 is 46.5 words. The retry row and the row with an unknown
    // session id have a usable CDB, so their codes come from those conditions. tag is shared by
    // the rows and must remain 0.
    const struct {
        orv_uint32_t cdb_len, flags;
        orv_ips_session_id_t sid;
        orv_status_t want;
    } table[] = {
        {10, 0, c.sid, 7525},
        {202, 0, c.sid, 7525},
        {16, ORV_IPS_SCSI_CMD_FLAG_RETRY, c.sid, 7524},
        {16, 0, 4711, 7551},
    };
    for (const auto &row : table) {
        bytes_t cdb(row.cdb_len, 1);
        orv_ips_buffer_t cb = {cdb.data(), row.cdb_len};
        EXPECT_EQ(row.want, orv_ips_cmd_scsi_ext(row.sid, 0, &cb, row.flags, 0, 0, nullptr, nullptr, &ucb, nullptr,
                                                 nullptr, nullptr, nullptr, &cd, nullptr, &tag, nullptr, nullptr))
            << row.cdb_len;
        EXPECT_EQ(0u, tag);
        EXPECT_EQ(0u, orv_ips_cmd_get_pending());
    }
    EXPECT_EQ(0, done.count());
    EXPECT_TRUE(c.peer_has_nothing());
}

TEST_F(IpsScsi, BuildingACommandAllocatesNothingUpTo256CdbBytes)
{
    orv_sec_buffer_t kb = {0, nullptr};
    ASSERT_EQ(ORV_OK, orv_ips_nexus_set_digest(&c.sidref, ORV_TRUE, ORV_IPS_SEC_DIGEST_TEST, 4, 1, &kb, nullptr));
    bytes_t imm = pattern(3000);
    orv_sg_entry_t sg3 = {imm.data() + 2000, 1000, nullptr}, sg2 = {imm.data() + 1000, 1000, &sg3},
                   sg1 = {imm.data(), 1000, &sg2};
    // orv_ips_wire_scsi_cmd_out() is called directly with the session and connection pointers, so
    // the test holds the session lock itself around all the calls and gives it up at the end.
    ASSERT_EQ(ORV_OK, orv_ips_idref_lock(&orv_ips_ctx.nexus.session_table, &c.sidref));
    // 256 bytes is the longest CDB kept inside the descriptor, and 260 is the next length that is
    // a whole number of words. The digest and the three-entry list are there to show that neither
    // costs an allocation.
    for (orv_uint32_t len : {16u, 24u, 256u, 260u}) {
        bytes_t cdb(len, 0x44);
        orv_ips_buffer_t cb = {cdb.data(), len};
        orv_ips_idref_t ref;
        orv_status_t st;
        unsigned calls;
        {
            // An argument of 0 fails nothing and just counts; the 1 further down fails the first
            // allocation. The count is read before the scope closes, so releasing the command is
            // not part of it.
            orv_test_mem_fail_at count(0);
            st = orv_ips_wire_scsi_cmd_out(c.s, &c.s->connection, &cb, ORV_IPS_SCSI_CMD_FLAG_WRITE, nullptr, &sg1,
                                           &ref, &cd);
            calls = count.calls();
        }
        ASSERT_EQ(ORV_OK, st) << len;
        EXPECT_EQ(len > 256 ? 1u : 0u, calls) << len; /* only a CDB past the inline 256 bytes */
        (void)orv_ips_cmd_done(&ref, ORV_OK);
        orv_ips_nexus_itt_release_impl(&c.sidref, ORV_IPS_IDREF_TYPE_CMD, &ref);
        orv_ips_idref_unref(orv_ips_cmd_table(), &ref);
    }
    /* That one allocation failing unwinds the command whole. */
    bytes_t cdb(260, 0x44);
    orv_ips_buffer_t cb = {cdb.data(), 260};
    orv_ips_idref_t ref;
    {
        orv_test_mem_fail_at fail(1);
        orv_test_logged([&] {
            EXPECT_EQ(ORV_E_NOMEM, orv_ips_wire_scsi_cmd_out(c.s, &c.s->connection, &cb, 0, nullptr, nullptr, &ref,
                                                             &cd));
        });
    }
    // The failed call leaves no command for the test to finish, so the count must be 0 without any
    // of the cleanup used in the loop.
    EXPECT_EQ(0u, orv_ips_cmd_get_pending());
    orv_ips_idref_unlock(&orv_ips_ctx.nexus.session_table, &c.sidref);
}

struct rsp_case {
    const char *name;
    orv_uint8_t flags;
    orv_uint16_t rsp_len, sense_len;
    orv_uint32_t seg;
    orv_status_t want;
    orv_uint32_t result_flags;
};

TEST_F(IpsScsi, ResponseLengthsMustFitTheirSegment)
{
    // A segment is optional: lengths 4 and 8 without one are accepted and give empty results. With
    // a segment the sum is what counts: 10 + 10 = 20 is past 12, though each length alone would
    // fit. Contradictory flags are refused too, but leave the session up for the next row.
    const rsp_case table[] = {
        {"sense only", 0x01 | 0x08, 0, 18, 18, ORV_OK, 1 | 8},
        {"response then sense", 0x02 | 0x04, 4, 8, 12, ORV_OK, 2 | 4},
        {"lengths without a segment", 0, 4, 8, 0, ORV_OK, 0},
        {"under- and overflow together", 0x03, 0, 0, 0, 7527, 0},
        {"lengths past the segment", 0, 10, 10, 12, 7508, 0},
        {"one sense length past the segment", 0, 0, 0xFFFF, 12, 7508, 0},
    };
    for (const rsp_case &row : table) {
        SCOPED_TRACE(row.name);
        orv_ips_scsi_cmd_results_t res;
        orv_ips_tag_t tag = issue(bytes_t(16, 0x28), 0, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                  &res);
        ASSERT_EQ(48u, c.peer_read(48).size());
        /* Exactly the segment's bytes, so a read past it is caught. */
        orv_ips_buffer_t seg = {nullptr, 0};
        if (row.seg != 0) {
            ASSERT_EQ(ORV_OK, orv_ips_mem_generic_buf_get(row.seg, &seg));
            memset(seg.ptr, 0x5A, row.seg);
        }
        int before = done.count();
        bytes_t h = rsp_header(tag, row.flags, row.seg, row.rsp_len, row.sense_len, 2, 7, 9);
        // A copy, because a successful answer() empties seg and the result pointers are compared
        // with where the segment began.
        const orv_ips_buffer_t given = seg;
        orv_status_t st = answer(&c.sidref, tag, h, row.seg ? &seg : nullptr);
        EXPECT_EQ(row.want, st);
        ASSERT_TRUE(done.wait(before + 1));
        EXPECT_EQ(row.want, done.rc);
        if (row.want == ORV_OK) {
            EXPECT_EQ(row.result_flags, res.flags);
            EXPECT_EQ(7u, res.brc);
            EXPECT_EQ(2u, res.status);
            EXPECT_EQ(9u, res.bidi_residual_count);
            bool has_seg = row.seg != 0;
            EXPECT_EQ(has_seg && row.rsp_len ? given.ptr : nullptr, res.rsp_data.ptr);
            EXPECT_EQ(has_seg ? row.rsp_len : 0u, res.rsp_data.size);
            // Both results point into the one segment: with 4 response bytes the sense starts at
            // given.ptr + 4.
            EXPECT_EQ(has_seg && row.sense_len ? (orv_uint8_t *)given.ptr + row.rsp_len : nullptr,
                      res.sense_data.ptr);
            EXPECT_EQ(has_seg ? row.sense_len : 0u, res.sense_data.size);
            /* A segment taken is the result record's (the caller's record
             * emptied): given back through it. */
            EXPECT_EQ(nullptr, seg.ptr);
            if (has_seg)
                orv_ips_mem_scsi_rsp_put(&res.rsp_data, &res.sense_data);
        }
        if (seg.ptr != nullptr)
            orv_ips_mem_generic_buf_put(&seg); /* refused: still the caller's */
        if (row.want == 7508) {
            EXPECT_TRUE(c.session_goes()); /* the session was aborted */
            c.removed = true;
            break;
        }
    }
}

TEST_F(IpsScsi, ResponseWithoutResultRecordKeepsItsSegment)
{
    // No result record is given, so the response has nowhere to hand its data over. The segment
    // then belongs to the descriptor, and the test must not put it back.
    orv_ips_tag_t tag = issue(bytes_t(16, 0x28), 0, 0, 0);
    ASSERT_EQ(48u, c.peer_read(48).size());
    orv_ips_buffer_t seg;
    ASSERT_EQ(ORV_OK, orv_ips_mem_generic_buf_get(20, &seg));
    /* Freed with the descriptor (a leak would show under the sanitizer). */
    EXPECT_EQ(ORV_OK, answer(&c.sidref, tag, rsp_header(tag, 0, 20, 2, 18), &seg));
    EXPECT_TRUE(done.wait(1));
}

TEST_F(IpsScsi, SynchronousCommandIsWokenByItsResponse)
{
    bytes_t sense = pattern(18, 0x90);
    // The synchronous call blocks its thread until the response is in, so the peer and the receive
    // worker are played by a second thread, started first. That thread takes the tag from byte 16
    // of the command, because the caller can use its own tag variable only after the call returns.
    std::thread worker([&] {
        bytes_t h = c.peer_read(48);
        ASSERT_EQ(48u, h.size());
        orv_ips_buffer_t seg;
        ASSERT_EQ(ORV_OK, orv_ips_mem_generic_buf_get(18, &seg));
        memcpy(seg.ptr, sense.data(), 18);
        orv_ips_idref_t sref = session_ref(c.sid);
        EXPECT_EQ(ORV_OK, answer(&sref, be32(h, 16), rsp_header(be32(h, 16), 0, 18, 0, 18, 2), &seg));
        orv_ips_idref_unref(&orv_ips_ctx.nexus.session_table, &sref);
    });
    orv_ips_scsi_cmd_results_t res;
    bytes_t cdb(16, 0x12);
    orv_ips_buffer_t cb = {cdb.data(), 16};
    orv_ips_tag_t tag = 0;
    EXPECT_EQ(ORV_OK, orv_ips_cmd_scsi(c.sid, 0, &cb, 0, 0, 0, nullptr, nullptr, nullptr, nullptr, &cd, &res, &tag));
    worker.join();
    EXPECT_NE(0u, tag);
    EXPECT_EQ(2u, res.status);
    ASSERT_EQ(18u, res.sense_data.size);
    EXPECT_EQ(0, memcmp(sense.data(), res.sense_data.ptr, 18));
    // With no response bytes the sense starts at the beginning of the segment, so putting this one
    // buffer back frees the whole of it.
    orv_ips_mem_generic_buf_put(&res.sense_data);
}

struct i2t_case {
    const char *name;
    std::vector<orv_uint32_t> chunks;
    orv_uint32_t offset, len;
    orv_status_t want;
};

TEST_F(IpsScsi, DataOutForAnR2TIsCutFromTheOutputList)
{
    // In the second row offset 1500 lies 500 bytes into the 3000-byte entry; 2500 bytes come from
    // it and 500 from the next. In the third, 412 bytes come from the first entry and 288 from the
    // second. The last two are refused: 8000 + 1000 is past 8192, and 0xFFFFF000 + 0x2000 would
    // wrap to 0x1000.
    const i2t_case table[] = {
        {"uniform entries 2 to 5", {4096, 4096, 4096, 4096, 4096, 4096, 4096, 4096}, 8192, 16384, ORV_OK},
        {"uneven entries, mid-entry range", {1000, 3000, 500, 4000}, 1500, 3000, ORV_OK},
        {"uniform entries, unaligned range", {512, 512, 512, 512}, 100, 700, ORV_OK},
        {"range past the end", {4096, 4096}, 8000, 1000, ORV_IPS_E_BUFFER_OVERFLOW},
        {"offset + length wrapping 32 bits", {4096, 4096}, 0xFFFFF000u, 0x2000, ORV_IPS_E_BUFFER_OVERFLOW},
    };
    for (const i2t_case &row : table) {
        SCOPED_TRACE(row.name);
        orv_uint32_t total = 0;
        for (orv_uint32_t k : row.chunks)
            total += k;
        bytes_t src = pattern(total, 3);
        // Sized once, since the entries point at one another and a vector that grew could move
        // them.
        std::vector<orv_sg_entry_t> sg(row.chunks.size());
        orv_uint32_t at = 0;
        for (size_t i = 0; i < sg.size(); i++) {
            sg[i] = {src.data() + at, row.chunks[i], i + 1 < sg.size() ? &sg[i + 1] : nullptr};
            at += row.chunks[i];
        }
        orv_ips_tag_t tag = issue(bytes_t(16, 0x2A), 0, total, 0, nullptr, nullptr, nullptr, nullptr, nullptr,
                                  sg.data());
        ASSERT_EQ(48u, c.peer_read(48).size());

        /* As the receive worker answers an R2T: the command locked. */
        orv_ips_idref_t ref;
        orv_ips_idref_init(&ref, ORV_IPS_IDREF_TYPE_CMD, c.sid, tag, nullptr);
        ASSERT_EQ(ORV_OK, orv_ips_idref_lock(orv_ips_cmd_table(), &ref));
        orv_ips_cmd_scsi_request_t *r = &cd.request.scsi;
        orv_ips_tag_t dtag = 0;
        orv_status_t st = orv_ips_cmd_data_i2t(&c.sidref, &ref, 9, nullptr, &r->sg_out_iovec, r->sg_out_index,
                                               r->uniform_iovec, row.offset, row.len, 0x7777, nullptr, nullptr, &dtag);
        EXPECT_EQ(1u, ref.lock_count); /* the caller's lock is back */
        EXPECT_EQ(row.want, st);
        if (st == ORV_OK) {
            bytes_t got = c.peer_read(48 + row.len);
            ASSERT_EQ(48u + row.len, got.size());
            EXPECT_EQ(0x05, got[0]);
            EXPECT_EQ(row.len, be32(got, 4));
            EXPECT_EQ(9u, be32(got, 12));
            EXPECT_EQ(tag, be32(got, 16));
            EXPECT_EQ(0x7777u, be32(got, 20));
            EXPECT_EQ(row.offset, be32(got, 40));
            EXPECT_EQ(bytes_t(src.begin() + row.offset, src.begin() + row.offset + row.len),
                      bytes_t(got.begin() + 48, got.end()));
            EXPECT_EQ(row.len, r->edtl_done);
            // i2t_out goes up by one for the data-out just sent. It is set back by hand so that
            // the next row can expect 1 again.
            EXPECT_EQ(1u, c.s->i2t_out);
            c.s->i2t_out = 0;
        } else {
            // A refused range is neither counted nor sent, so the command is as it was and can
            // still be answered with success below.
            EXPECT_EQ(0u, r->edtl_done);
            EXPECT_TRUE(c.peer_has_nothing());
        }
        // The lock has to go before answer_ok(), which locks the command itself.
        orv_ips_idref_unlock(orv_ips_cmd_table(), &ref);
        orv_ips_idref_unref(orv_ips_cmd_table(), &ref);
        answer_ok(tag);
    }
    /* A buffer together with a vector is refused outright. */
    orv_uint8_t b[4];
    orv_ips_buffer_t buf = {b, 4};
    orv_sock_iovec_t v = {b, 4};
    orv_ips_iovec_t iov = {&v, 1};
    orv_ips_idref_t none;
    orv_ips_idref_init(&none, ORV_IPS_IDREF_TYPE_CMD, c.sid, 99, nullptr);
    EXPECT_EQ(ORV_E_INVAL, orv_ips_cmd_data_i2t(&c.sidref, &none, 0, &buf, &iov, nullptr, ORV_FALSE, 0, 4, 1, nullptr,
                                                nullptr, nullptr));
}

/* An R2T header for the command of tag. */
bytes_t r2t_header(orv_ips_tag_t tag, orv_uint32_t length, orv_uint32_t want, orv_uint32_t offset, orv_uint32_t ttt)
{
    wire w;
    // Unlike in the responses and data-in headers built here, the command's tag is at byte 8 of an
    // R2T. The wanted length is at 12, the offset at 16 and the transfer tag at 28.
    w.be(0x50, 1).be(0x80, 1).zero(2).be(length, 4).be(tag, 4).be(want, 4).be(offset, 4);
    w.be(1, 4).be(64, 4).be(ttt, 4).zero(16);
    return w.b;
}

TEST_F(IpsScsi, ReceivedR2TRefersToItsCommand)
{
    orv_ips_tag_t tag = issue(bytes_t(16, 0x2A), 0, 8192, 0);
    ASSERT_EQ(48u, c.peer_read(48).size());
    orv_ips_idref_t scsi;
    orv_ips_idref_init(&scsi, ORV_IPS_IDREF_TYPE_CMD, c.sid, tag, nullptr);

    bytes_t h = r2t_header(tag, 0, 4096, 2048, 0xABCD);
    orv_ips_cmd_common_t common;
    ASSERT_EQ(ORV_OK, orv_ips_wire_header_in(&c.sidref, h.data(), &common));
    orv_ips_buffer_t hb = {h.data(), 48};
    orv_ips_idref_t r2t;
    ASSERT_EQ(ORV_OK, orv_ips_wire_r2t_in(&c.sidref, &scsi, &common, &hb, &r2t));
    orv_ips_cmd_desc_t *rd = (orv_ips_cmd_desc_t *)r2t.ptr;
    EXPECT_EQ(4096u, rd->request.r2t.transfer_len);
    EXPECT_EQ(2048u, rd->request.r2t.buffer_offset);
    EXPECT_EQ(0xABCDu, rd->request.r2t.target_transfer_tag);
    // The R2T has a descriptor and a tag of its own and refers back to the SCSI command through
    // cmd_idref, whose pointer is filled in although scsi started without one. It is therefore
    // completed and released apart from that command.
    EXPECT_EQ(tag, rd->cmd_idref.id_cmd);
    EXPECT_EQ(&cd, rd->cmd_idref.ptr);
    (void)orv_ips_cmd_done(&r2t, ORV_OK);
    orv_ips_nexus_itt_release_impl(&c.sidref, ORV_IPS_IDREF_TYPE_CMD, &r2t);
    orv_ips_idref_unref(orv_ips_cmd_table(), &r2t);

    /* One that claims a data segment leaves the stream out of step. */
    h = r2t_header(tag, 16, 4096, 0, 1);
    ASSERT_EQ(ORV_OK, orv_ips_wire_header_in(&c.sidref, h.data(), &common));
    EXPECT_EQ(ORV_IPS_E_BAD_HEADER, orv_ips_wire_r2t_in(&c.sidref, &scsi, &common, &hb, &r2t));
    EXPECT_TRUE(c.session_goes());
    c.removed = true;
    ASSERT_TRUE(done.wait(1)); /* the abort ended the command */
    // The callback's status is the reason for the abort, so the issuer learns what went wrong.
    // Completing the first R2T did not add to the count, so the one call awaited is the SCSI
    // command's.
    EXPECT_EQ(ORV_IPS_E_BAD_HEADER, done.rc);
}

struct t2i_case {
    orv_uint32_t offset, len;
    orv_status_t want;
};

TEST_F(IpsScsi, DataInPastItsDestinationIsRefused)
{
    // The destination holds 8192 bytes: 4096 + 4096 ends exactly there and is accepted, while 4096
    // + 8192 = 12288 is past it. Only headers are handed to the reader here; no payload follows
    // them.
    const t2i_case table[] = {
        {0, 8192, ORV_OK},
        {4096, 4096, ORV_OK},
        {4096, 8192, ORV_IPS_E_BUFFER_OVERFLOW},
        {0xFFFFF000u, 0x2000, ORV_IPS_E_BUFFER_OVERFLOW}, /* wraps to 0x1000 in 32 bits */
    };
    bytes_t in(8192);
    orv_ips_buffer_t dib = {in.data(), 8192};
    orv_sg_entry_t sg2 = {in.data() + 4096, 4096, nullptr}, sg1 = {in.data(), 4096, &sg2};
    for (bool list : {false, true}) {
        orv_ips_tag_t tag = issue(bytes_t(16, 0x28), 0, 8192, 0, nullptr, nullptr, nullptr, list ? nullptr : &dib,
                                  list ? &sg1 : nullptr);
        ASSERT_EQ(48u, c.peer_read(48).size());
        orv_ips_idref_t scsi;
        orv_ips_idref_init(&scsi, ORV_IPS_IDREF_TYPE_CMD, c.sid, tag, nullptr);
        for (const t2i_case &row : table) {
            SCOPED_TRACE(testing::Message() << (list ? "list " : "buffer ") << row.offset << "+" << row.len);
            wire w;
            w.be(0x45, 1).be(0x80, 1).zero(2).be(row.len, 4).zero(8).be(tag, 4).be(0, 4).zero(4).be(1, 4).be(64, 4);
            w.zero(4).be(row.offset, 4).zero(4);
            orv_ips_cmd_common_t common;
            ASSERT_EQ(ORV_OK, orv_ips_wire_header_in(&c.sidref, w.b.data(), &common));
            orv_ips_buffer_t hb = {w.b.data(), 48};
            // The same command serves all rows of a pass and is locked anew for each header. A
            // refusal neither aborts the session nor ends the command, which is why the next row
            // can use it and answer_ok() can still end it with success.
            ASSERT_EQ(ORV_OK, orv_ips_idref_s_cmd_lock(&c.sidref, &scsi));
            orv_uint32_t len = 0, off = 0;
            orv_ips_idref_t data;
            orv_status_t st =
                orv_ips_wire_data_t2i_in(c.s, &c.s->connection, &cd, &common, &hb, &len, &off, &data);
            orv_ips_idref_s_cmd_unlock(&c.sidref, &scsi);
            EXPECT_EQ(row.want, st);
            if (st == ORV_OK) {
                EXPECT_EQ(row.len, len);
                EXPECT_EQ(row.offset, off);
                (void)orv_ips_cmd_done(&data, ORV_OK);
                orv_ips_nexus_itt_release_impl(&c.sidref, ORV_IPS_IDREF_TYPE_CMD, &data);
                orv_ips_idref_unref(orv_ips_cmd_table(), &data);
            }
        }
        orv_ips_idref_unref(orv_ips_cmd_table(), &scsi);
        answer_ok(tag);
    }
}

TEST_F(IpsScsi, PrereadAndImmediateLimits)
{
    // 0x05, 0x45 and 0x50 are the data-out, data-in and R2T opcodes used in the tests above and
    // need no preread, while a SCSI response (0x41) does. Only the opcode is varied; the rest of
    // the record stays zero.
    const orv_uint8_t straight[] = {0x00, 0x02, 0x05, 0x40, 0x42, 0x45, 0x50};
    const orv_uint8_t preread[] = {0x01, 0x03, 0x04, 0x06, 0x08, 0x41, 0x43, 0x44, 0x46, 0x48, 0x51, 0x7F};
    orv_ips_cmd_common_t common = {};
    for (orv_uint8_t op : straight) {
        common.opcode = op;
        EXPECT_FALSE(orv_ips_cmd_should_preread(&common)) << (int)op;
    }
    for (orv_uint8_t op : preread) {
        common.opcode = op;
        EXPECT_TRUE(orv_ips_cmd_should_preread(&common)) << (int)op;
    }
    // The limits are put straight into the session's active context, and the call finds them by
    // session id: ORV_TRUE selects the large one, ORV_FALSE the normal one. An id without a
    // session gives 0, which a caller can take as no immediate data allowed.
    c.s->active_ctx->imm_data_large = 65536;
    c.s->active_ctx->imm_data_normal = 8192;
    EXPECT_EQ(65536u, orv_ips_cmd_get_max_imm_data(c.sid, ORV_TRUE));
    EXPECT_EQ(8192u, orv_ips_cmd_get_max_imm_data(c.sid, ORV_FALSE));
    EXPECT_EQ(0u, orv_ips_cmd_get_max_imm_data(4711, ORV_TRUE));
}

} // namespace orv_ips_scsi_test
