/* Control PDUs: every writer's header against hand-written bytes (logout
 * CID 00 01, flags with bit 7, lengths with the header digest), the login
 * response reader with its refusals (a foreign ISID, a short header or
 * segment, a second acceptance, keys that do not parse), the target's
 * readers (wrong version, empty text, data on a task request) and
 * answers, and the ping answer's byte counts. */
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "ips/orv_ips_cmd.h"
#include "ips/orv_ips_mem.h"
#include "ips/orv_ips_tx_sched.h"
#include "ips/orv_ips_txt.h"
#include "ips/orv_ips_wire_ctl.h"
#include "tests/ips/orv_ips_test_util.h"
#include "tests/support/orv_test_env.h"

namespace orv_ips_wire_ctl_test {

using namespace orv_ips_test;

/* A status no call writes. */
constexpr orv_status_t NONE = 0xFFFF;

orv_ips_id_table_t *sessions()
{
    return &orv_ips_ctx.nexus.session_table;
}

/* NUL-terminated items back to back. */
std::string items(std::initializer_list<std::string> l)
{
    // The terminator follows the last item too, so size() counts it: items({"MaxConnections:1"})
    // is 16 characters plus one NUL, 17 bytes. The length fields expected below use that size.
    std::string t;
    for (const auto &i : l) {
        t += i;
        t.push_back('\0');
    }
    return t;
}

// Fixture for the control-PDU tests. It holds one session and a counted reference to it, through
// which tests call the writers and readers; s is the same session seen directly, for setting its
// numbers and state. A test that gets a command reference has to end it with finish(), because
// TearDown expects no pending command.
class IpsWireCtl : public ips {
protected:
    void SetUp() override
    {
        ips::SetUp();
        // The key tests need the handlers in place: texts such as "MaxConnections:1" are parsed
        // against known keys, and an unknown one is refused.
        ASSERT_EQ(ORV_OK, orv_ips_txt_install_default_handlers());
        sid = make_session();
        sidref = session_ref(sid);
        // sidref.ptr is read under the lock, while s is used without it for the rest of the test.
        // The reference in sidref is held until TearDown, and that keeps the pointer usable.
        ASSERT_EQ(ORV_OK, orv_ips_idref_lock(sessions(), &sidref));
        s = (orv_ips_session_ctx_t *)sidref.ptr;
        orv_ips_idref_unlock(sessions(), &sidref);
    }
    void TearDown() override
    {
        // The fixture's own reference goes back before the session is dropped. The pending count
        // is read before the base class tears down, so a test that forgot finish() fails here.
        orv_ips_idref_unref(sessions(), &sidref);
        drop_session(sid);
        EXPECT_EQ(0u, orv_ips_cmd_get_pending());
        ips::TearDown();
    }
    void set_header_digest(orv_uint32_t size)
    {
        // The TEST digest is set with an empty key. ORV_TRUE picks the header digest, the 1 after
        // the size is the cipher suite, and size is the number of bytes a writer then puts between
        // header and data.
        orv_sec_buffer_t kb = {0, nullptr};
        ASSERT_EQ(ORV_OK, orv_ips_nexus_set_digest(&sidref, ORV_TRUE, ORV_IPS_SEC_DIGEST_TEST, size, 1, &kb, nullptr));
    }
    /* The bytes the PDU's vector carries, in order. */
    bytes_t on_wire(orv_ips_idref_t *ref)
    {
        orv_ips_cmd_desc_t *cd = (orv_ips_cmd_desc_t *)ref->ptr;
        bytes_t b;
        // Joins the entries of the send vector that the writer has already set up, so header,
        // digest and data can be compared as one byte string. The reference must be to a command
        // whose descriptor still owns that vector.
        for (orv_uint32_t i = 0; i < cd->du.iovec.len; i++) {
            const orv_uint8_t *p = (const orv_uint8_t *)cd->du.iovec.vec[i].iov_base;
            b.insert(b.end(), p, p + cd->du.iovec.vec[i].iov_len);
        }
        return b;
    }
    /* What the receive side does with an ended command. */
    void finish(orv_ips_idref_t *ref, orv_status_t st = ORV_OK)
    {
        (void)orv_ips_cmd_done(ref, st);
        // The order matters: the command is ended first, then its task tag is released, and the
        // reference is dropped last because the release still takes ref. The result of ending the
        // command is not checked.
        orv_ips_nexus_itt_release_impl(&sidref, ref->type, ref);
        orv_ips_idref_unref(orv_ips_cmd_table(), ref);
    }
    // The caller owns the returned holder and must destroy it. The response flag selects how the
    // text is parsed: a list value, for instance, is refused in a login response below.
    orv_ips_txt_param_holder_t parse(const std::string &t, bool response = false)
    {
        orv_ips_txt_param_holder_t h = {0, nullptr};
        EXPECT_EQ(ORV_OK, orv_ips_txt_parse((const orv_uint8_t *)t.data(), (orv_uint32_t)t.size(), response, &h));
        return h;
    }
    /* A received segment as the receive path hands it over. */
    orv_ips_buffer_t segment(const std::string &t)
    {
        orv_ips_buffer_t b = {nullptr, 0};
        // An empty text gives a null pointer with size 0 and allocates nothing. Otherwise the
        // bytes sit in a generic buffer, which must go back through free_segment unless a reader
        // has taken it over.
        if (!t.empty()) {
            EXPECT_EQ(ORV_OK, orv_ips_mem_generic_buf_get((orv_uint32_t)t.size(), &b));
            memcpy(b.ptr, t.data(), t.size());
        }
        return b;
    }
    void free_segment(orv_ips_buffer_t *b)
    {
        // A reader that accepts a segment may clear the caller's pointer, so a null pointer means
        // there is nothing to return. Clearing it afterwards makes a second call harmless.
        if (b->ptr != nullptr)
            orv_ips_mem_generic_buf_put(b);
        b->ptr = nullptr;
    }

    orv_ips_session_id_t sid = 0;
    orv_ips_idref_t sidref;
    orv_ips_session_ctx_t *s = nullptr;
};

// Each row pairs a writer call with the 48 header bytes it must produce. The loop builds the
// command, asks the row for the expected header, adds digest and data, and compares the result
// with the send vector.
TEST_F(IpsWireCtl, WritersBuildTheirHeadersFromZeroWithTheFramingMarker)
{
    const orv_uint32_t hd = 4;
    set_header_digest(hd);
    // Four different byte values, so a swapped byte or a wrong offset shows. The rows expect them
    // at bytes 28-31, except the login row, where those bytes stay zero.
    s->flow.initiator.exp_stat_rn = 0x11223344;
    orv_ips_txt_param_holder_t keys = parse(items({"MaxConnections:1"}));
    const std::string text = items({"MaxConnections:1"});
    const orv_uint8_t ping_data[5] = {9, 8, 7, 6, 5};
    orv_ips_buffer_t ping_in = {(void *)ping_data, 5};
    orv_status_t login_status = NONE;

    struct row {
        const char *name;
        std::function<orv_status_t(orv_ips_idref_t *)> build;
        // A function instead of fixed bytes, because the task tag is assigned while the command is
        // built and is known only after build() returns.
        std::function<bytes_t(orv_uint32_t itt)> header;
        bytes_t data;
        bool digest;
    };
    const row rows[] = {
        {"logout",
         [&](orv_ips_idref_t *r) { return orv_ips_wire_logout_out(&sidref, r, nullptr); },
         [&](orv_uint32_t itt) {
             // The length at bytes 4-7 is 4 although a logout has no data, since it counts the
             // header digest. CID 1 follows at bytes 8-9 and the tag at bytes 16-19.
             return wire().be(0x0880, 2).zero(2).be(hd, 4).be(1, 2).zero(6).be(itt, 4).zero(8).be(0x11223344, 4)
                 .zero(16).b;
         },
         {}, true},
        {"nop out",
         [&](orv_ips_idref_t *r) { return orv_ips_wire_nop_out(&sidref, ORV_TRUE, r); },
         [&](orv_uint32_t) { return wire().be(0x00C0, 2).zero(2).be(hd, 4).zero(20).be(0x11223344, 4).zero(16).b; },
         {}, true},
        {"ping",
         [&](orv_ips_idref_t *r) { return orv_ips_wire_ping_out(&sidref, ORV_TRUE, &ping_in, nullptr, nullptr, r); },
         [&](orv_uint32_t itt) {
             // Five data bytes and the 4-byte digest give a length of 9. Byte 1 is 0xC0: the
             // marker 0x80 plus 0x40, which goes with the ORV_TRUE argument.
             return wire().be(0x06C0, 2).zero(2).be(5 + hd, 4).zero(8).be(itt, 4).zero(8).be(0x11223344, 4).zero(16).b;
         },
         bytes_t(ping_data, ping_data + 5), true},
        {"task management",
         [&](orv_ips_idref_t *r) {
             return orv_ips_wire_taskmgmt_cmd_out(&sidref, 1, 0x0102030405060708ull, 77, r, nullptr);
         },
         [&](orv_uint32_t itt) {
             // Function 1 with the marker makes byte 1 0x81. The LUN fills bytes 8-15, the
             // command's own tag 16-19 and the referenced tag, 77, bytes 20-23.
             return wire().be(0x0281, 2).zero(2).be(hd, 4).be(0x0102030405060708ull, 8).be(itt, 4).be(77, 4).zero(4)
                 .be(0x11223344, 4).zero(16).b;
         },
         {}, true},
        {"text",
         [&](orv_ips_idref_t *r) {
             orv_ips_txt_param_holder_t rsp;
             return orv_ips_wire_txt_cmd_out(&sidref, (orv_ips_txt_type_t)3, &keys, &rsp, r);
         },
         [&](orv_uint32_t itt) {
             // The type, 3, shares byte 1 with the marker and gives 0x83. The length is the 17
             // text bytes plus the 4 digest bytes, 21.
             return wire().be(0x0483, 2).zero(2).be(text.size() + hd, 4).zero(8).be(itt, 4).zero(8).be(0x11223344, 4)
                 .zero(16).b;
         },
         bytes_t(text.begin(), text.end()), true},
        /* A login carries no digest, and its length counts none. */
        {"login",
         [&](orv_ips_idref_t *r) { return orv_ips_wire_login_out(&sidref, &keys, &login_status, nullptr, r); },
         [&](orv_uint32_t itt) {
             // The length is the plain 17 bytes of text although the session has a header digest.
             // The session id goes out as ISID at bytes 12-13, the TSID after it is still 0, and
             // command number 1 stands at bytes 24-27.
             return wire().be(0x0380, 2).be(0x0001, 2).be(text.size(), 4).be(0, 2).zero(2).be(sid, 2).be(0, 2)
                 .be(itt, 4).zero(4).be(1, 4).zero(20).b;
         },
         bytes_t(text.begin(), text.end()), false},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        orv_ips_idref_t ref;
        ASSERT_EQ(ORV_OK, r.build(&ref));
        orv_ips_cmd_desc_t *cd = (orv_ips_cmd_desc_t *)ref.ptr;
        bytes_t want = r.header(cd->itt);
        if (r.digest) {
            /* The TEST digest: the header's byte sum for a task-management
             * request, zeros for every other opcode. */
            orv_uint32_t sum = 0;
            // The sum runs over the 48 header bytes, so it has to be finished before the digest
            // itself is appended. For the task-management row it is 418 plus the bytes of the tag.
            for (orv_uint8_t b : want)
                sum += want[0] == ORV_IPS_OP_TSK_CMD ? b : 0;
            wire d = wire().be(sum, 4);
            want.insert(want.end(), d.b.begin(), d.b.end());
        }
        // Data comes after the digest, as in the send vector. Appending it earlier would put it
        // both in the wrong place and into the sum.
        want.insert(want.end(), r.data.begin(), r.data.end());
        EXPECT_EQ(want, on_wire(&ref));
        finish(&ref);
    }
    // The text and the login row both send from this holder, so it is destroyed after the loop and
    // stays the test's throughout.
    orv_ips_txt_param_holder_destroy(&keys);
}

// Each row sends a fresh login, hand-builds the answer and feeds it to the reader. It then checks
// the return code, the status written for the login's caller, the session state and the number of
// keys delivered.
TEST_F(IpsWireCtl, LoginResponseReaderAcceptsOrRefusesWithoutSideEffects)
{
    const orv_uint16_t TSID = 0x1234;
    struct row {
        const char *name;
        orv_uint8_t status;
        // Added to the session id to form the answer's ISID: 0 names our session, 1 a foreign one.
        orv_uint16_t isid_delta;
        // The size the descriptor reports for the header. The buffer behind it is a full 48 bytes
        // in all rows, so 47 tests the size check alone.
        orv_uint32_t header_size;
        std::string text;
        orv_int64_t length; /* -1: the text's */
        orv_ips_session_state_t state;
        // rc is what the reader returns, login_status what it stores through the pointer given to
        // the login writer. They differ on purpose: for "reject" the answer is read without error,
        // rc 0, while the login itself ends with 7500. NONE means nothing was stored.
        orv_status_t rc, login_status;
        orv_ips_session_state_t after;
        orv_uint32_t keys;
    };
    const row rows[] = {
        {"accept", 0, 0, 48, items({"ImmediateDataLength:600000"}), -1, ORV_IPS_SESSION_CONNECTED, 0, 0,
         ORV_IPS_SESSION_LOGIN, 1},
        {"more work", 2, 0, 48, "", -1, ORV_IPS_SESSION_CONNECTED, 0, 7500, ORV_IPS_SESSION_CONNECTED, 0},
        {"reject", 1, 0, 48, "", -1, ORV_IPS_SESSION_CONNECTED, 0, 7500, ORV_IPS_SESSION_CONNECTED, 0},
        {"foreign isid", 0, 1, 48, "", -1, ORV_IPS_SESSION_CONNECTED, 7508, NONE, ORV_IPS_SESSION_CONNECTED, 0},
        {"short header", 0, 0, 47, "", -1, ORV_IPS_SESSION_CONNECTED, 7508, NONE, ORV_IPS_SESSION_CONNECTED, 0},
        {"segment shorter than length", 0, 0, 48, items({"MaxConnections:1"}), 40, ORV_IPS_SESSION_CONNECTED, 7508,
         NONE, ORV_IPS_SESSION_CONNECTED, 0},
        {"second acceptance", 0, 0, 48, "", -1, ORV_IPS_SESSION_LOGIN, 7765, NONE, ORV_IPS_SESSION_LOGIN, 0},
        {"unknown key", 0, 0, 48, items({"Bogus:1"}), -1, ORV_IPS_SESSION_CONNECTED, 8, NONE,
         ORV_IPS_SESSION_CONNECTED, 0},
        {"list in a response", 0, 0, 48, items({"MaxConnections:(1,2)"}), -1, ORV_IPS_SESSION_CONNECTED, 7503, NONE,
         ORV_IPS_SESSION_CONNECTED, 0},
        {"negative unsigned", 0, 0, 48, items({"MaxConnections:-1"}), -1, ORV_IPS_SESSION_CONNECTED, 7503, NONE,
         ORV_IPS_SESSION_CONNECTED, 0},
        {"unterminated item", 0, 0, 48, std::string("MaxConnections:1"), -1, ORV_IPS_SESSION_CONNECTED, 7503, NONE,
         ORV_IPS_SESSION_CONNECTED, 0},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        // The rows share one session, and an accepted answer changes its state, TSID and numbers.
        // Without this reset, "more work" would start in the LOGIN state that "accept" leaves
        // behind.
        s->state = r.state;
        s->tsid = 0;
        s->flow.initiator.cmd_rn = 1;
        s->flow.initiator.exp_stat_rn = 0;
        orv_status_t login_status = NONE;
        orv_ips_txt_param_holder_t keys = {0, nullptr};
        orv_ips_idref_t ref;
        // The login goes out without keys. login_status and keys are handed over here and filled
        // later by the reader, which reaches them through the command, so both must outlive it.
        ASSERT_EQ(ORV_OK, orv_ips_wire_login_out(&sidref, nullptr, &login_status, &keys, &ref));
        orv_ips_cmd_desc_t *cd = (orv_ips_cmd_desc_t *)ref.ptr;
        orv_uint32_t len = r.length < 0 ? (orv_uint32_t)r.text.size() : (orv_uint32_t)r.length;
        // The answer carries status number 5, expected command number 9 and highest command number
        // 20 at bytes 24, 28 and 32, with the status at byte 36. Distinct values show which one
        // ends up in which session field.
        bytes_t h = wire().be(0x4380, 2).be(0x0100, 2).be(len, 4).zero(4).be((orv_uint16_t)(sid + r.isid_delta), 2)
                        .be(TSID, 2).be(cd->itt, 4).zero(4).be(5, 4).be(9, 4).be(20, 4).be(r.status, 1).zero(11).b;
        // The descriptor borrows the memory of the local vector h. That is why the pointer is
        // cleared again before finish().
        cd->wire_buf.header.ptr = h.data();
        cd->wire_buf.header.size = r.header_size;
        orv_ips_buffer_t seg = segment(r.text);
        EXPECT_EQ(r.rc, orv_ips_wire_login_rsp_in(&sidref, &ref, &seg));
        EXPECT_EQ(r.login_status, login_status);
        EXPECT_EQ(r.after, s->state);
        EXPECT_EQ(r.keys, keys.num_param);
        if (r.rc == ORV_OK) {
            // This holds for "more work" and "reject" too: an answer that was read takes effect on
            // TSID and numbers even when the login is not accepted. The next command number
            // becomes the answer's expected one, 9, and exp_stat_rn its status number, 5, with
            // nothing added.
            EXPECT_EQ(TSID, s->tsid);
            EXPECT_EQ(9u, s->flow.initiator.cmd_rn);
            EXPECT_EQ(5u, s->flow.initiator.exp_stat_rn);
            // Reading an answer only collects the keys; they reach the session when the holder is
            // invoked. Rows without keys run this with an empty holder, which must succeed as
            // well.
            EXPECT_EQ(ORV_OK, orv_ips_txt_invoke(&keys, ORV_IPS_TXT_DIRECTION_IN, sid));
        } else {
            EXPECT_EQ(0, s->tsid); /* a refused answer changes nothing */
            EXPECT_EQ(1u, s->flow.initiator.cmd_rn);
        }
        if (r.keys != 0) {
            /* ImmediateDataLength:600000 caps both session limits. */
            EXPECT_EQ(532480u, s->active_ctx->imm_data_large);
            EXPECT_EQ(81920u, s->active_ctx->imm_data_normal);
        }
        free_segment(&seg); /* left with the caller when refused */
        cd->wire_buf.header.ptr = nullptr;
        orv_ips_txt_param_holder_destroy(&keys);
        finish(&ref);
    }
}

TEST_F(IpsWireCtl, ResponseReadersOfTextLogoutAndTaskManagement)
{
    /* Text: the answer's keys reach the caller's holder; byte 1 loses
     * bit 7. */
    orv_ips_txt_param_holder_t keys = parse(items({"UseR2T:yes"}));
    // The count starts at a wrong 7, so the check for 0 proves that the writer clears the holder.
    orv_ips_txt_param_holder_t rsp = {7, nullptr};
    orv_ips_idref_t ref;
    ASSERT_EQ(ORV_OK, orv_ips_wire_txt_cmd_out(&sidref, (orv_ips_txt_type_t)2, &keys, &rsp, &ref));
    EXPECT_EQ(0u, rsp.num_param); /* cleared when the command is built */
    const std::string answer = items({"ImmediateDataLength:65536"});
    bytes_t h = wire().be(0x4485, 2).zero(46).b;
    orv_ips_cmd_desc_t *cd = (orv_ips_cmd_desc_t *)ref.ptr;
    cd->wire_buf.header = {h.data(), 48};
    orv_ips_cmd_common_t c = {};
    // The length comes from the common fields, which the test fills in itself; the length field of
    // h is left at 0.
    c.length = (orv_uint32_t)answer.size();
    orv_ips_buffer_t seg = segment(answer);
    EXPECT_EQ(ORV_OK, orv_ips_wire_txt_cmd_rsp_in(&sidref, &ref, &c, &seg));
    EXPECT_EQ(5u, (unsigned)cd->response.text.type);
    ASSERT_EQ(1u, rsp.num_param);
    orv_uint32_t want = 65536;
    // Compares the parsed value as a 32-bit number, so the text "65536" must have been converted
    // and not just stored.
    EXPECT_EQ(ORV_OK, orv_ips_txt_test_key(&rsp, nullptr, "ImmediateDataLength", ORV_IPS_TXT_TYPE_UINT32, &want));
    // h gets new contents below and may move in memory, so the descriptor must let go of it first.
    cd->wire_buf.header.ptr = nullptr;
    finish(&ref);
    orv_ips_txt_param_holder_destroy(&rsp);
    orv_ips_txt_param_holder_destroy(&keys);

    /* Logout: the status byte; task management: status, LUN, reference,
     * and a header naming another tag is refused. */
    ASSERT_EQ(ORV_OK, orv_ips_wire_logout_out(&sidref, &ref, nullptr));
    cd = (orv_ips_cmd_desc_t *)ref.ptr;
    // Status 1 sits at byte 36. The tag at bytes 16-19 is left 0, and the logout reader is still
    // expected to accept the header.
    h = wire().be(0x4880, 2).zero(34).be(1, 1).zero(11).b;
    cd->wire_buf.header = {h.data(), 48};
    EXPECT_EQ(ORV_OK, orv_ips_wire_logout_rsp_in(&sidref, &ref));
    EXPECT_EQ(1, cd->response.logout.status);
    // The same command is read a second time with a header cut to 20 bytes, which ends before the
    // status byte.
    cd->wire_buf.header.size = 20;
    EXPECT_EQ(7508, orv_ips_wire_logout_rsp_in(&sidref, &ref));
    cd->wire_buf.header.ptr = nullptr;
    finish(&ref);

    ASSERT_EQ(ORV_OK, orv_ips_wire_taskmgmt_cmd_out(&sidref, 8, 3, 44, &ref, nullptr));
    cd = (orv_ips_cmd_desc_t *)ref.ptr;
    // The answer's LUN, 0x0A0B, differs from the 3 in the request, so the check below can only
    // pass if the value is taken from the answer.
    h = wire().be(0x4280, 2).zero(6).be(0x0A0B, 8).be(cd->itt, 4).be(44, 4).zero(12).be(1, 1).zero(11).b;
    cd->wire_buf.header = {h.data(), 48};
    EXPECT_EQ(ORV_OK, orv_ips_wire_taskmgmt_cmd_rsp_in(&sidref, &ref));
    EXPECT_EQ(1, cd->common.status);
    EXPECT_EQ(0x0A0Bu, cd->response.task.lun);
    EXPECT_EQ(44u, cd->response.task.ref_task_tag);
    // Bytes 16-19 are changed in place. The descriptor already points at this memory, so the next
    // read sees the wrong tag.
    orv_ips_put32(h.data() + 16, cd->itt + 1);
    EXPECT_EQ(7508, orv_ips_wire_taskmgmt_cmd_rsp_in(&sidref, &ref));
    cd->wire_buf.header.ptr = nullptr;
    finish(&ref);
}

TEST_F(IpsWireCtl, PingAnswerCopiesAtMostTheOutputBuffer)
{
    const struct {
        bool wanted;
        orv_uint32_t out_size, len, segment;
        orv_status_t rc;
        // The count expected afterwards. 0xFFFF is the starting value, meaning the reader must not
        // write it: so for both rows where no answer was wanted, and for the short segment.
        orv_uint32_t bytes;
    } rows[] = {
        {true, 64, 0, 0, 0, 0},
        {true, 64, 100, 100, 0, 64},
        {true, 64, 10, 10, 0, 10},
        {false, 64, 10, 10, 7522, 0xFFFF},
        {false, 64, 0, 0, 0, 0xFFFF},
        {true, 64, 10, 5, 7508, 0xFFFF}, /* the segment is shorter than its length */
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(testing::Message() << r.wanted << " " << r.len << " " << r.segment);
        std::vector<orv_uint8_t> out(r.out_size, 0);
        orv_ips_buffer_t outbuf = {out.data(), r.out_size};
        orv_uint32_t bytes = 0xFFFF;
        orv_ips_idref_t ref;
        ASSERT_EQ(ORV_OK, orv_ips_wire_ping_out(&sidref, r.wanted, nullptr, &outbuf, &bytes, &ref));
        std::string data(r.segment, 'p');
        // A running alphabet instead of one repeated letter, so that a copy from a wrong offset
        // fails the comparison.
        for (orv_uint32_t i = 0; i < r.segment; i++)
            data[i] = (char)('a' + i % 26);
        orv_ips_buffer_t seg = segment(data);
        orv_ips_cmd_common_t c = {};
        c.length = r.len;
        // The reader is given no output buffer. It finds outbuf and the byte counter through the
        // command, where the ping writer put them.
        EXPECT_EQ(r.rc, orv_ips_wire_ping_rsp_in(&c, &seg, &ref));
        EXPECT_EQ(r.bytes, bytes);
        if (r.rc == ORV_OK && r.wanted) {
            orv_uint32_t got = 0;
            EXPECT_EQ(ORV_OK, orv_ips_cmd_desc_ping_bytes_returned_get(&ref, &got));
            EXPECT_EQ(r.bytes, got);
            // Compares the copied part alone. An answer of 100 bytes into the 64-byte buffer
            // succeeds, reports 64 and drops the other 36.
            EXPECT_EQ(0, memcmp(out.data(), data.data(), r.bytes));
        }
        free_segment(&seg);
        finish(&ref);
    }
}

// The same fixture with a target session, for the readers of requests and the writers of answers.
// TearDown is inherited and works unchanged, since it relies on sid and sidref alone.
class IpsWireCtlTarget : public IpsWireCtl {
protected:
    void SetUp() override
    {
        // Calls the base of IpsWireCtl directly. Going through IpsWireCtl::SetUp would first make
        // another session, and its id and reference would then be overwritten and never given
        // back.
        ips::SetUp();
        ASSERT_EQ(ORV_OK, orv_ips_txt_install_default_handlers());
        sid = make_session(ORV_IPS_DEVICE_TARGET);
        sidref = session_ref(sid);
        ASSERT_EQ(ORV_OK, orv_ips_idref_lock(sessions(), &sidref));
        s = (orv_ips_session_ctx_t *)sidref.ptr;
        orv_ips_idref_unlock(sessions(), &sidref);
    }
};

TEST_F(IpsWireCtlTarget, RequestReadersAndAnswers)
{
    /* A login of version 1:0 is refused and leaves no command behind. */
    bytes_t h = wire().be(0x0380, 2).be(0x0100, 2).zero(4).be(0, 2).zero(2).be(0x55, 2).zero(2).be(700, 4).zero(4)
                    .be(1, 4).zero(20).b;
    orv_ips_idref_t ref;
    EXPECT_EQ(7521, orv_ips_wire_login_in(&sidref, h.data(), nullptr, &ref));
    EXPECT_EQ(0u, orv_ips_cmd_get_pending());

    /* Version 0:1 with keys; the answer "more work" carries status 2,
     * version 1:0, our TSID and the request's ISID. */
    h[2] = 0;
    h[3] = 1;
    orv_ips_buffer_t seg = segment(items({"MaxConnections:1"}));
    ASSERT_EQ(ORV_OK, orv_ips_wire_login_in(&sidref, h.data(), &seg, &ref));
    EXPECT_EQ(nullptr, seg.ptr); /* the descriptor's now */
    orv_ips_cmd_desc_t *cd = (orv_ips_cmd_desc_t *)ref.ptr;
    EXPECT_EQ(700u, cd->itt);
    EXPECT_EQ(0x55, cd->request.login.isid);
    EXPECT_EQ(1u, cd->request.login.txt_args.num_param);
    // The answers below count on from here: the login answer carries 30, the text answer 31 and
    // the ping answer 32.
    s->flow.target.stat_rn = 30;
    // Status 7519 is the code that becomes status byte 2 in the answer. The answer is built on the
    // request's own command, so its tag 700 and ISID 0x55 come back without being passed in.
    ASSERT_EQ(ORV_OK, orv_ips_wire_login_rsp_out(&sidref, 7519, nullptr, &ref));
    bytes_t want = wire().be(0x4380, 2).be(0x0100, 2).zero(8).be(0x55, 2).be(sid, 2).be(700, 4).zero(4).be(30, 4)
                       .be(0, 4).be(64, 4).be(2, 1).zero(11).b;
    EXPECT_EQ(want, on_wire(&ref));
    EXPECT_EQ(31u, s->flow.target.stat_rn);
    finish(&ref);

    /* Text: an empty one is refused; the answer's byte 1 is 0x80 whatever
     * the request's type was. */
    orv_ips_cmd_common_t c = {};
    c.opcode = ORV_IPS_OP_TXT_CMD;
    c.itt = 701;
    h = wire().be(0x0487, 2).zero(46).b;
    // The request has length 0 and no segment. Unlike a login, a text request without keys is an
    // error.
    EXPECT_EQ(7504, orv_ips_wire_txt_cmd_in(&sidref, &c, h.data(), nullptr, &ref));
    const std::string keys = items({"UseR2T:yes"});
    c.length = (orv_uint32_t)keys.size();
    seg = segment(keys);
    ASSERT_EQ(ORV_OK, orv_ips_wire_txt_cmd_in(&sidref, &c, h.data(), &seg, &ref));
    cd = (orv_ips_cmd_desc_t *)ref.ptr;
    EXPECT_EQ(7u, (unsigned)cd->request.text.type);
    ASSERT_EQ(ORV_OK, orv_ips_wire_txt_cmd_rsp_out(&sidref, nullptr, &ref));
    EXPECT_EQ(0x80, on_wire(&ref)[1]);
    finish(&ref);

    /* Task management: data is refused; the function loses bit 7. */
    c = {};
    c.opcode = ORV_IPS_OP_TSK_CMD;
    c.length = 4;
    h = wire().be(0x0281, 2).zero(6).be(9, 8).be(702, 4).be(33, 4).zero(24).b;
    seg = segment("abcd");
    EXPECT_EQ(7508, orv_ips_wire_taskmgmt_cmd_in(&sidref, &c, h.data(), &seg, &ref));
    // The refused segment is still the test's and has to be returned here. The accepted ones in
    // this test are left to the descriptor.
    free_segment(&seg);
    c.length = 0;
    ASSERT_EQ(ORV_OK, orv_ips_wire_taskmgmt_cmd_in(&sidref, &c, h.data(), nullptr, &ref));
    cd = (orv_ips_cmd_desc_t *)ref.ptr;
    EXPECT_EQ(1u, cd->request.task.function);
    EXPECT_EQ(9u, cd->request.task.lun);
    EXPECT_EQ(33u, cd->request.task.ref_task_tag);
    finish(&ref);

    /* Ping: the data is echoed with the target's numbers (the text answer took status number 31). */
    c = {};
    c.opcode = ORV_IPS_OP_PING_CMD;
    // The tag is given in the common fields alone, and h holds zeros at bytes 16-19. The 703 in
    // the answer therefore has to come from c.
    c.itt = 703;
    c.length = 3;
    h = wire().be(0x06C0, 2).zero(46).b;
    seg = segment("xyz");
    orv_bool_t wanted = ORV_FALSE;
    ASSERT_EQ(ORV_OK, orv_ips_wire_ping_in(&sidref, &c, h.data(), &seg, &ref, &wanted));
    EXPECT_TRUE(wanted);
    ASSERT_EQ(ORV_OK, orv_ips_wire_ping_rsp_out(&sidref, &ref));
    // This session has no header digest, so the length is the 3 data bytes and they follow the
    // header directly. Bytes 28-31 and 32-35 hold the expected and highest command numbers, 0 and
    // 64.
    want = wire().be(0x4680, 2).zero(2).be(3, 4).zero(8).be(703, 4).zero(4).be(32, 4).be(0, 4).be(64, 4).zero(12).b;
    want.insert(want.end(), {'x', 'y', 'z'});
    EXPECT_EQ(want, on_wire(&ref));
    finish(&ref);
}

} // namespace orv_ips_wire_ctl_test
