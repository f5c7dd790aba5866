/*
 * PDU headers: the numbering fields of every opcode read from hand-written
 * headers, the framing marker, the length rule with and without a header
 * digest, TEST and HMAC-SHA-1 digests (against OpenSSL), the send vector
 * and the header dump; serial-number order of command numbers.
 */
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <string>

#include "ips/orv_ips_cmd_desc.h"
#include "ips/orv_ips_sec.h"
#include "ips/orv_ips_wire.h"
#include "sec/orv_sec_cipher_types.h"
#include "tests/ips/orv_ips_test_util.h"
#include "tests/support/orv_test_log.h"

namespace {

using orv_ips_test::bytes_t;

/* A header whose 32-bit word at offset k (k = 4, 8, ..., 44) is
 * 0x0A000000 + k, framing marker set: every field reads as its offset. */
bytes_t pattern_header(orv_uint8_t opcode)
{
    // Opcode, marker and two zero bytes fill the first word; eleven words follow, up to byte 47.
    // Because the value names its own offset, a field read from the wrong place shows where it was
    // read.
    orv_ips_test::wire w;
    w.be(opcode, 1).be(0x80, 1).be(0, 2);
    for (orv_uint32_t k = 4; k < 48; k += 4)
        w.be(0x0A000000u + k, 4);
    return w.b;
}

// The value a correct read of offset off gives in a pattern header, for example 0x0A00001C for
// offset 28.
constexpr orv_uint32_t P(orv_uint32_t off) { return 0x0A000000u + off; }

// One opcode and the values its pattern header must yield. A 0 means the opcode does not have the
// field, so the reader must report 0 although the pattern has no zero word from byte 4 on. R2T,
// 0x50, stands out: its tag is at byte 8 and its command numbers are at bytes 20 and 24.
struct header_case {
    orv_uint8_t opcode;
    /* length, itt, cmd_rn, exp_stat_rn, stat_rn, exp_cmd_rn, max_cmd_rn, status */
    orv_uint32_t length, itt, cmd_rn, exp_stat_rn, stat_rn, exp_cmd_rn, max_cmd_rn;
    // A single byte, at offset 36. The word there is 0x0A000024 in big-endian order, so its first
    // byte is 0x0A.
    orv_uint8_t status;
};

/* The documented table of header offsets, one row per opcode. */
const header_case header_cases[] = {
    {0x00, 0, 0, 0, P(28), 0, 0, 0, 0},
    {0x01, P(4), P(16), P(24), P(28), 0, 0, 0, 0},
    {0x02, P(4), P(16), P(24), P(28), 0, 0, 0, 0},
    {0x03, P(4), P(16), P(24), 0, 0, 0, 0, 0},
    {0x04, P(4), P(16), P(24), 0, 0, P(28), 0, 0},
    {0x05, P(4), P(16), 0, P(28), 0, 0, 0, 0},
    {0x06, P(4), P(16), P(24), P(28), 0, 0, 0, 0},
    {0x08, P(4), P(16), P(24), P(28), 0, 0, 0, 0},
    {0x40, P(4), 0, 0, 0, 0, P(28), P(32), 0},
    {0x41, P(4), P(16), 0, 0, P(24), P(28), P(32), 0x0A},
    {0x42, P(4), P(16), 0, 0, P(24), P(28), P(32), 0},
    {0x43, P(4), P(16), 0, 0, P(24), P(28), P(32), 0x0A},
    {0x44, P(4), P(16), 0, 0, P(24), P(28), P(32), 0},
    {0x45, P(4), P(16), 0, 0, 0, P(28), P(32), 0},
    {0x46, P(4), P(16), 0, 0, P(24), P(28), P(32), 0},
    {0x48, P(4), P(16), 0, 0, P(24), 0, 0, 0x0A},
    {0x50, P(4), P(8), 0, 0, 0, P(20), P(24), 0},
    {0x51, P(4), 0, 0, 0, P(24), P(28), P(32), 0},
    {0x7F, P(4), 0, 0, 0, 0, 0, 0, 0},
};

// Fixture with one session and a reference to it, which the header reader and the digest calls
// take. The session starts without digests; a test that needs one calls set_header_digest, and it
// stays set for the rest of that test.
class IpsWire : public orv_ips_test::ips {
protected:
    void SetUp() override
    {
        orv_ips_test::ips::SetUp();
        sid = orv_ips_test::make_session();
        sidref = orv_ips_test::session_ref(sid);
    }
    void TearDown() override
    {
        // The test's reference is given back before the session itself is dropped.
        orv_ips_idref_unref(&orv_ips_ctx.nexus.session_table, &sidref);
        orv_ips_test::drop_session(sid);
        orv_ips_test::ips::TearDown();
    }
    void set_header_digest(orv_ips_sec_digest_type_t type, orv_uint32_t size, const std::string &key = "")
    {
        // kb just points at the caller's string, which is enough for the length of the call: the
        // session keeps its own copy of the key.
        orv_sec_buffer_t kb = {(orv_int32_t)key.size(), (orv_uint8_t *)key.data()};
        ASSERT_EQ(ORV_OK, orv_ips_nexus_set_digest(&sidref, ORV_TRUE, type, size, 1, &kb, nullptr));
    }
    orv_ips_cmd_common_t read(const bytes_t &h, orv_status_t want = ORV_OK)
    {
        // Left unset before the call, so a field that a test compares must have been written by
        // the reader, also when it refuses the header. The expected status is checked here, the
        // fields by the caller.
        orv_ips_cmd_common_t c;
        EXPECT_EQ(want, orv_ips_wire_header_in(&sidref, h.data(), &c));
        return c;
    }
    orv_ips_session_id_t sid = 0;
    orv_ips_idref_t sidref;
};

TEST_F(IpsWire, EveryOpcodeReadsItsFieldsFromThePartsOffsets)
{
    for (const header_case &hc : header_cases) {
        SCOPED_TRACE(orv_ips_opcode_name(hc.opcode));
        bytes_t h = pattern_header(hc.opcode);
        EXPECT_EQ(ORV_OK, orv_ips_wire_pseudo_framing_check(h.data()));
        // Without a digest on the session the length comes back as it stands in the header, P(4).
        // With one, it would be reduced by the digest size.
        orv_ips_cmd_common_t c = read(h);
        EXPECT_EQ(c.opcode, hc.opcode);
        EXPECT_EQ(c.length, hc.length);
        EXPECT_EQ(c.itt, hc.itt);
        EXPECT_EQ(c.cmd_rn, hc.cmd_rn);
        EXPECT_EQ(c.exp_stat_rn, hc.exp_stat_rn);
        EXPECT_EQ(c.stat_rn, hc.stat_rn);
        EXPECT_EQ(c.exp_cmd_rn, hc.exp_cmd_rn);
        EXPECT_EQ(c.max_cmd_rn, hc.max_cmd_rn);
        EXPECT_EQ(c.status, hc.status);
    }
}

TEST_F(IpsWire, LiteralResponseAndR2THeadersAreBigEndian)
{
    /* SCSI response: flags, length 10, itt 0x01020304, stat_rn 7,
     * exp_cmd_rn 8, max_cmd_rn 0x40, status 2 (byte 36). */
    const bytes_t rsp = {0x41, 0x80, 0, 0, 0, 0, 0, 10,    0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 0, 0, 0, 0,
                         0,    0,    0, 7, 0, 0, 0, 8,     0, 0, 0, 0x40, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    orv_ips_cmd_common_t c = read(rsp);
    EXPECT_EQ(c.length, 10u);
    EXPECT_EQ(c.itt, 0x01020304u);
    EXPECT_EQ(c.stat_rn, 7u);
    EXPECT_EQ(c.exp_cmd_rn, 8u);
    EXPECT_EQ(c.max_cmd_rn, 0x40u);
    EXPECT_EQ(c.status, 2);
    /* R2T: its task tag is bytes 8-11, and it always carries length 0. */
    const bytes_t r2t = {0x50, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 5,
                         0,    0,    0, 6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,    0,    0,    0,    0, 0, 0, 0};
    // Bytes 16-19, where the response above has its tag, hold 0xFFFFFFFF here. Reading the R2T
    // with the response's layout would return that instead of 9.
    c = read(r2t);
    EXPECT_EQ(c.itt, 9u);
    EXPECT_EQ(c.exp_cmd_rn, 5u);
    EXPECT_EQ(c.max_cmd_rn, 6u);
    EXPECT_EQ(c.length, 0u);
}

TEST_F(IpsWire, UnknownOpcodesAreRefusedKeepingOnlyTheOpcode)
{
    // These sit in the gaps between and around the known opcodes, such as 0x07 between 0x06 and
    // 0x08, and two have bit 7 set. The pattern puts a nonzero length in the header, so the 0
    // expected below shows that it was not taken over.
    for (orv_uint8_t op : {0x07, 0x09, 0x3F, 0x47, 0x52, 0x7E, 0x80, 0xC1}) {
        bytes_t h = pattern_header(op);
        orv_ips_cmd_common_t c = read(h, ORV_IPS_E_BAD_OPCODE);
        EXPECT_EQ(c.opcode, op);
        EXPECT_EQ(c.length, 0u);
        EXPECT_STREQ("<UNKNOWN>", orv_ips_opcode_name(op));
    }
}

TEST_F(IpsWire, FramingMarkerAndBitSevenChecks)
{
    struct {
        orv_uint8_t b0, b1;
        orv_status_t want;
    } const cases[] = {
        {0x81, 0x80, ORV_IPS_E_BAD_FRAMING}, /* bit 7 of byte 0, before the opcode is looked at */
        {0x01, 0x00, ORV_IPS_E_BAD_FRAMING}, /* no marker */
        {0x41, 0x7F, ORV_IPS_E_BAD_FRAMING}, /* flags without the marker */
        {0x01, 0x80, ORV_OK},
        {0x01, 0x91, ORV_OK},
        {0x7F, 0xFF, ORV_OK},
    };
    for (const auto &tc : cases) {
        bytes_t h(48, 0);
        h[0] = tc.b0;
        h[1] = tc.b1;
        // The check looks at the first two bytes alone in these cases, since the other 46 are
        // zero. Extra flag bits beside the marker, as in 0x91, must pass.
        EXPECT_EQ(tc.want, orv_ips_wire_pseudo_framing_check(h.data())) << std::hex << (int)tc.b0 << " " << (int)tc.b1;
    }
    bytes_t h(48, 0);
    // The marker is set in place, and the same pointer comes back, so the call can be used inside
    // an expression.
    EXPECT_EQ(h.data(), orv_ips_wire_pseudo_framing_set(h.data()));
    EXPECT_EQ(h[1], 0x80);
}

TEST_F(IpsWire, LengthRuleWithAndWithoutAHeaderDigest)
{
    struct {
        orv_uint8_t opcode;
        orv_uint32_t length_field, itt;
        // The expected lengths for the two passes. With the 20-byte digest a field of 30 leaves
        // 10. A field of 7 must give 0, because the unsigned 7 - 20 would otherwise wrap to
        // 4294967283.
        orv_uint32_t no_digest, with_digest;
    } const cases[] = {
        {0x41, 30, 5, 30, 10}, /* 20-byte digest + 10 data bytes */
        {0x41, 20, 5, 20, 0},  /* a PDU without data carries the digest length */
        {0x41, 0, 5, 0, 0},    /* 0 stays 0 */
        {0x00, 99, 5, 0, 0},   /* a NOP-out's length field is not read */
        {0x44, 30, 77, 30, 30}, /* a text response carrying the login tag keeps its length */
        {0x44, 30, 5, 30, 10},
        {0x41, 7, 5, 7, 0},    /* shorter than the digest it must include: no data */
    };
    orv_ips_session_ctx_t *s = nullptr;
    ASSERT_EQ(ORV_OK, orv_ips_idref_lock(&orv_ips_ctx.nexus.session_table, &sidref));
    s = (orv_ips_session_ctx_t *)sidref.ptr;
    // Makes 77 the tag of the session's login, which the text-response row with tag 77 depends on.
    // The field is written under the session's lock.
    s->login_itt = 77;
    orv_ips_idref_unlock(&orv_ips_ctx.nexus.session_table, &sidref);
    // The plain pass has to come first: the digest set in the second pass stays on the session,
    // and nothing here removes it.
    for (int digest = 0; digest < 2; digest++) {
        if (digest)
            set_header_digest(ORV_IPS_SEC_DIGEST_HMAC_SHA_1, 20);
        for (const auto &tc : cases) {
            bytes_t h(48, 0);
            h[0] = tc.opcode;
            h[1] = 0x80;
            orv_ips_put32(h.data() + 4, tc.length_field);
            orv_ips_put32(h.data() + 16, tc.itt);
            orv_ips_cmd_common_t c = read(h);
            EXPECT_EQ(c.length, digest ? tc.with_digest : tc.no_digest)
                << "opcode " << (int)tc.opcode << " length " << tc.length_field << " digest " << digest;
        }
    }
}

/* A task-management header whose 48 bytes sum to 0x1234. */
bytes_t tmf_header_summing_0x1234()
{
    bytes_t h(48, 0);
    h[0] = 0x02;
    h[1] = 0x80 | 0x01; /* marker, abort task */
    orv_uint32_t sum = 0x02 + 0x81;
    // Fills bytes from offset 8 up to 0xFF until the sum fits. It starts at 0x02 + 0x81 = 131 and
    // 0x1234 is 4660, so 4529 are left: 17 bytes of 255 make 4335, and byte 25 takes the last 194.
    // Bytes 2-7 stay zero.
    for (size_t i = 8; sum < 0x1234; i = i + 1 == 48 ? 8 : i + 1) {
        orv_uint32_t add = std::min<orv_uint32_t>(0x1234 - sum, 0xFF - h[i]);
        h[i] = (orv_uint8_t)(h[i] + add);
        sum += add;
    }
    return h;
}

TEST_F(IpsWire, TestDigestIsTheByteSumOfDigestedOpcodesOnly)
{
    set_header_digest(ORV_IPS_SEC_DIGEST_TEST, 4);
    bytes_t tmf = tmf_header_summing_0x1234();
    // Filled with nines, so bytes the digest call fails to write would show in the comparison.
    orv_uint8_t out[4] = {9, 9, 9, 9};
    orv_ips_buffer_t buf = {tmf.data(), 48}, dig = {out, 4};
    orv_bool_t has = ORV_FALSE;
    ASSERT_EQ(ORV_OK, orv_ips_sec_digest_buffer(ORV_IPS_BUFFER_HEADER, &sidref, &buf, &has, &dig, 0x02));
    EXPECT_TRUE(has);
    // The sum is stored as a 32-bit big-endian number, here 0x1234 with two leading zero bytes.
    EXPECT_EQ(bytes_t(out, out + 4), (bytes_t{0x00, 0x00, 0x12, 0x34}));
    EXPECT_EQ(ORV_OK, orv_ips_sec_digest_check(ORV_IPS_BUFFER_HEADER, &sidref, &buf, &dig, 0x02));
    // One flipped bit turns the stored sum into 0x1235, which the check must notice while the
    // header is unchanged.
    out[3] ^= 1;
    EXPECT_EQ(ORV_IPS_E_BAD_DIGEST, orv_ips_sec_digest_check(ORV_IPS_BUFFER_HEADER, &sidref, &buf, &dig, 0x02));

    /* A data-out PDU of the same session carries four zero bytes. */
    tmf[0] = 0x05;
    // out still holds the earlier digest, so the zeros expected next must really be written, not
    // just left alone.
    ASSERT_EQ(ORV_OK, orv_ips_sec_digest_buffer(ORV_IPS_BUFFER_HEADER, &sidref, &buf, &has, &dig, 0x05));
    EXPECT_EQ(bytes_t(out, out + 4), (bytes_t{0, 0, 0, 0}));

    /* Extending over a CDB adds its sum; for other opcodes it zeroes. */
    orv_ips_put32(out, 0x1234);
    orv_uint8_t cdb[3] = {1, 2, 3};
    orv_ips_buffer_t more = {cdb, 3};
    ASSERT_EQ(ORV_OK, orv_ips_sec_digest_more(&sidref, &more, &dig, 0x02));
    EXPECT_EQ(orv_ips_get32(out), 0x123Au);
    ASSERT_EQ(ORV_OK, orv_ips_sec_digest_more(&sidref, &more, &dig, 0x01));
    EXPECT_EQ(orv_ips_get32(out), 0u);
}

/* The security layer signs with HMAC-SHA-1, and with plain SHA-1 when the
 * key is empty (the empty key the storage clients set after login). */
bytes_t openssl_hmac_sha1(const std::string &key, const bytes_t &data)
{
    // The empty key needs its own branch: HMAC with an empty key still runs its two padded passes
    // and gives a different result from a plain SHA-1 of the data.
    if (key.empty()) {
        unsigned char md[SHA_DIGEST_LENGTH];
        SHA1(data.data(), data.size(), md);
        return bytes_t(md, md + sizeof(md));
    }
    unsigned char md[EVP_MAX_MD_SIZE];
    // HMAC reports the digest's length here, 20 bytes for SHA-1, and the result is cut to it
    // because md has room for the longest digest.
    unsigned int len = 0;
    HMAC(EVP_sha1(), key.data(), (int)key.size(), data.data(), data.size(), md, &len);
    return bytes_t(md, md + len);
}

TEST_F(IpsWire, HmacDigestMatchesAnIndependentHmacSha1)
{
    bytes_t tmf = tmf_header_summing_0x1234();
    /* The empty key the storage clients set after login, and real ones. */
    for (const std::string &key : {std::string(), std::string("session-key-of-twenty"), std::string(80, 'k')}) {
        SCOPED_TRACE("key length " + std::to_string(key.size()));
        set_header_digest(ORV_IPS_SEC_DIGEST_HMAC_SHA_1, 20, key);
        orv_uint8_t out[20];
        orv_ips_buffer_t buf = {tmf.data(), 48}, dig = {out, 20};
        orv_bool_t has = ORV_FALSE;
        // The opcode argument decides whether a digest is made; byte 0 of the header stays 0x02 in
        // all three rounds. The digest covers the same 48 bytes, so the expected value does not
        // change either.
        for (orv_uint8_t op : {0x02, 0x42, 0x51}) {
            ASSERT_EQ(ORV_OK, orv_ips_sec_digest_buffer(ORV_IPS_BUFFER_HEADER, &sidref, &buf, &has, &dig, op));
            EXPECT_EQ(bytes_t(out, out + 20), openssl_hmac_sha1(key, tmf));
        }
        /* Undigested opcodes carry zeros and are not checked. */
        ASSERT_EQ(ORV_OK, orv_ips_sec_digest_buffer(ORV_IPS_BUFFER_HEADER, &sidref, &buf, &has, &dig, 0x41));
        EXPECT_EQ(bytes_t(out, out + 20), bytes_t(20, 0));
        // Makes the stored digest wrong on purpose. The check for opcode 0x41 must ignore it,
        // while the check for 0x42 over the same bytes must refuse it.
        out[0] = 0x55;
        EXPECT_EQ(ORV_OK, orv_ips_sec_digest_check(ORV_IPS_BUFFER_HEADER, &sidref, &buf, &dig, 0x41));
        EXPECT_EQ(ORV_IPS_E_BAD_DIGEST, orv_ips_sec_digest_check(ORV_IPS_BUFFER_HEADER, &sidref, &buf, &dig, 0x42));
        bytes_t good = openssl_hmac_sha1(key, tmf);
        // A digest made by OpenSSL goes into the check, so the checking side is compared with the
        // independent result as well as the signing side.
        memcpy(out, good.data(), 20);
        EXPECT_EQ(ORV_OK, orv_ips_sec_digest_check(ORV_IPS_BUFFER_HEADER, &sidref, &buf, &dig, 0x42));
        /* A digest of a task-management request cannot be extended. */
        EXPECT_EQ(ORV_E_NOT_SUPPORTED, orv_ips_sec_digest_more(&sidref, &buf, &dig, 0x02));
    }
}

/* The key bytes are the session's own: a caller that reuses its buffer
 * after setting the digest does not change the session's key. */
TEST_F(IpsWire, SetDigestKeepsACopyOfTheKeyBytes)
{
    std::string key = "first-key-of-the-session";
    set_header_digest(ORV_IPS_SEC_DIGEST_HMAC_SHA_1, 20, key);
    const std::string original = key;
    // The new text has the same length, so it overwrites the string's buffer in place. A session
    // that had kept just the pointer would now sign with the letters X.
    key.assign(key.size(), 'X');
    bytes_t tmf = tmf_header_summing_0x1234();
    orv_uint8_t out[20];
    orv_ips_buffer_t buf = {tmf.data(), 48}, dig = {out, 20};
    orv_bool_t has = ORV_FALSE;
    ASSERT_EQ(ORV_OK, orv_ips_sec_digest_buffer(ORV_IPS_BUFFER_HEADER, &sidref, &buf, &has, &dig, 0x42));
    EXPECT_EQ(bytes_t(out, out + 20), openssl_hmac_sha1(original, tmf));

    /* The data digest alone changes when it is set. */
    orv_sec_buffer_t kb = {3, (orv_uint8_t *)"abc"};
    // ORV_FALSE selects the data digest. Type, size, suite and key all differ from the header
    // digest's, so a mix-up of the two shows in the checks below.
    ASSERT_EQ(ORV_OK, orv_ips_nexus_set_digest(&sidref, ORV_FALSE, ORV_IPS_SEC_DIGEST_TEST, 4, 2, &kb, nullptr));
    orv_ips_sec_digest_type_t type;
    orv_uint32_t size;
    orv_sec_cipher_key_t *k;
    // The header digest is read back after the data digest was set, to show that it kept its type,
    // size, cipher suite and key.
    ASSERT_EQ(ORV_OK, orv_ips_nexus_get_digest(&sidref, ORV_TRUE, &type, &size, &k));
    EXPECT_EQ(type, ORV_IPS_SEC_DIGEST_HMAC_SHA_1);
    EXPECT_EQ(size, 20u);
    EXPECT_EQ(k->cipher_suite, 1u);
    EXPECT_EQ(std::string((const char *)k->key.buf, (size_t)k->key.len), original);
    ASSERT_EQ(ORV_OK, orv_ips_nexus_get_digest(&sidref, ORV_FALSE, &type, &size, &k));
    EXPECT_EQ(type, ORV_IPS_SEC_DIGEST_TEST);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(k->cipher_suite, 2u);
    EXPECT_EQ(std::string((const char *)k->key.buf, 3), "abc");
}

TEST_F(IpsWire, SendVectorOfAPduWithoutDataButBothDigests)
{
    orv_ips_cmd_desc_t *cd = nullptr;
    ASSERT_EQ(ORV_OK, orv_ips_mem_cmd_desc_get(sid, &cd));
    orv_ips_mem_use_static_header(cd);
    EXPECT_EQ(cd->static_header[1], 0x80);
    orv_uint8_t dd[4];
    // No writer runs in this test, so the two digest buffers are attached by hand. The vector
    // setup just refers to them and computes nothing.
    cd->wire_buf.digest = {cd->static_digest, 20};
    cd->wire_buf.data_digest = {dd, 4};
    // Header, header digest and data digest make three entries; a PDU without data adds none for
    // it.
    EXPECT_EQ(3u, orv_ips_wire_iovec_get_len(ORV_TRUE, ORV_TRUE, cd));
    ASSERT_EQ(ORV_OK, orv_ips_wire_iovec_setup(ORV_TRUE, ORV_TRUE, cd));
    ASSERT_EQ(cd->du.iovec.len, 3u);
    EXPECT_EQ(cd->du.iovec.vec[0].iov_base, cd->static_header);
    EXPECT_EQ(cd->du.iovec.vec[0].iov_len, 48u);
    EXPECT_EQ(cd->du.iovec.vec[1].iov_base, cd->static_digest);
    EXPECT_EQ(cd->du.iovec.vec[2].iov_base, dd);
    // The vector is returned before the next setup, which builds a new one in the same field.
    orv_ips_mem_iovec_put(cd, &cd->du.iovec);

    /* With data in a scatter list: header, digest, then every entry. */
    orv_uint8_t a[10], b[20];
    // e2 is declared first because e1 links to it. The list is therefore a with 10 bytes, then b
    // with 20.
    orv_sg_entry_t e2 = {b, sizeof(b), nullptr}, e1 = {a, sizeof(a), &e2};
    ASSERT_EQ(ORV_OK, orv_ips_sg_to_iovec(cd, &e1, &cd->wire_buf.sg_iovec, nullptr));
    // The length must match the list, 10 + 20 = 30.
    cd->common.length = 30;
    // The data digest is not asked for this time, so it gets no entry although its buffer is still
    // attached: header, digest and two data entries make 4.
    ASSERT_EQ(ORV_OK, orv_ips_wire_iovec_setup(ORV_TRUE, ORV_FALSE, cd));
    ASSERT_EQ(cd->du.iovec.len, 4u);
    EXPECT_EQ(cd->du.iovec.vec[2].iov_base, a);
    EXPECT_EQ(cd->du.iovec.vec[3].iov_len, 20u);
    orv_ips_mem_iovec_put(cd, &cd->du.iovec);
    orv_ips_mem_iovec_put(cd, &cd->wire_buf.sg_iovec);
    // After both vectors are returned the descriptor must have no flag left set, and only then is
    // it given back itself.
    EXPECT_EQ(cd->flags, 0u);
    orv_ips_mem_cmd_desc_put(cd);
}

TEST_F(IpsWire, CommandNumberIsWrittenOnlyIntoHeadersThatCarryOne)
{
    orv_ips_cmd_desc_t *cd = nullptr;
    ASSERT_EQ(ORV_OK, orv_ips_mem_cmd_desc_get(sid, &cd));
    for (orv_uint8_t op : {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x08}) {
        // Runs in each round because the header is reused. The 0 expected for 0x03 needs the
        // number that the 0x02 round wrote at byte 24 to be gone.
        orv_ips_mem_use_static_header(cd);
        cd->static_header[0] = op;
        cd->common.cmd_rn = 0x11223344;
        orv_ips_wire_marshal_cmdrn(cd);
        // The login, 0x03, is not in this list: its header has a command number at byte 24, which
        // the reader returns, but this call leaves it alone.
        bool carries = op == 0x01 || op == 0x02 || op == 0x04 || op == 0x06 || op == 0x08;
        EXPECT_EQ(orv_ips_get32(cd->static_header + 24), carries ? 0x11223344u : 0u) << (int)op;
    }
    orv_ips_mem_cmd_desc_put(cd);
}

TEST_F(IpsWire, HeaderDumpNamesFlagsAndFields)
{
    bytes_t h(48, 0);
    h[0] = 0x01;
    // 0x80, 0x10 and 0x01 together make 0x91, which the dump prints in decimal as 145.
    h[1] = 0x91; /* marker, WRITE, SIMPLE */
    orv_ips_put32(h.data() + 16, 5);
    orv_ips_put32(h.data() + 20, 4096);
    orv_test_log_capture cap;
    orv_ips_print_header(h.data(), ORV_TRUE);
    orv_ips_print_opcode("op", 0x08);
    // Stage 7 has a name and 11 does not, so the second call must print the placeholder.
    orv_ips_print_tx_sched_read_stage("stage", 7);
    orv_ips_print_tx_sched_read_stage("stage", 11);
    const std::string out = cap.out();
    EXPECT_NE(out.find("SCSI CMD [opcode=1] "), std::string::npos) << out;
    EXPECT_NE(out.find("[WRITE|SIMPLE] [flags=145] "), std::string::npos) << out;
    EXPECT_NE(out.find("itt=5 cmd_rn=0, exp_stat_rn=0 edtl=4096, lun=0 \n"), std::string::npos) << out;
    EXPECT_NE(out.find("op LOGOUT CMD\n"), std::string::npos) << out;
    EXPECT_NE(out.find("stage PREREAD\nstage <INVALID>\n"), std::string::npos) << out;
    /* The fields of a response and an R2T come from their own layouts. */
    cap.clear();
    bytes_t rsp(48, 0), r2t(48, 0);
    rsp[0] = 0x41;
    rsp[1] = 0x81;
    // Residual count at byte 20, status at 36, response length at 40 and sense length at 42. The
    // values all differ, so swapped fields would be visible in the text.
    orv_ips_put32(rsp.data() + 20, 3);
    orv_ips_put16(rsp.data() + 40, 12);
    orv_ips_put16(rsp.data() + 42, 18);
    rsp[36] = 2;
    r2t[0] = 0x50;
    r2t[1] = 0x80;
    // An R2T uses bytes 16-19 for its buffer offset, where the response has its tag, so the dump
    // has to choose the layout by opcode.
    orv_ips_put32(r2t.data() + 12, 256);
    orv_ips_put32(r2t.data() + 16, 512);
    orv_ips_put32(r2t.data() + 28, 7);
    orv_ips_print_header(rsp.data(), ORV_TRUE);
    orv_ips_print_header(r2t.data(), ORV_TRUE);
    EXPECT_NE(cap.out().find("[UNDERFLOW] [flags="), std::string::npos) << cap.out();
    EXPECT_NE(cap.out().find("brc=3, bidi_residual=0 rsp_len=12, sense_len=18, status=2 \n"), std::string::npos)
        << cap.out();
    EXPECT_NE(cap.out().find("desired_length=256,buffer_offset=512,transfer_tag=7 \n"), std::string::npos)
        << cap.out();
    cap.clear();
    // With ORV_FALSE the dump takes its other form, recognised here by its opening and closing
    // lines.
    orv_ips_print_header(h.data(), ORV_FALSE);
    EXPECT_NE(cap.out().find("header dump:\n"), std::string::npos);
    EXPECT_NE(cap.out().find("---<end msg>---\n"), std::string::npos);
}

TEST(IpsSerialNumbers, ComparisonsSurviveTheWrap)
{
    // The order is that of serial numbers: a comes before b when the step from a forward to b,
    // modulo 2^32, is nonzero and below 2^31. From 0xFFFFFFF0 to 0x10 the step is 0x20, so the
    // larger plain number counts as the earlier one.
    struct {
        orv_uint32_t a, b;
        bool lt;
    } const cases[] = {
        {1, 2, true},           {2, 1, false},          {0xFFFFFFF0u, 0x10, true}, /* across 2^32 */
        {0x10, 0xFFFFFFF0u, false}, {0xFFFFFFFFu, 0, true}, {5, 5, false},
        {0, 0x7FFFFFFFu, true},  /* the far edge of the half space */
    };
    // One expected value serves four comparisons. ge is the opposite of lt, le adds equality, and
    // gt excludes it, so the pair 5, 5 must be true for le and ge alone.
    for (const auto &tc : cases) {
        EXPECT_EQ(tc.lt, orv_ips_sn_lt(tc.a, tc.b)) << tc.a << " < " << tc.b;
        EXPECT_EQ(!tc.lt, orv_ips_sn_ge(tc.a, tc.b)) << tc.a << " >= " << tc.b;
        EXPECT_EQ(tc.lt || tc.a == tc.b, orv_ips_sn_le(tc.a, tc.b));
        EXPECT_EQ(!tc.lt && tc.a != tc.b, orv_ips_sn_gt(tc.a, tc.b));
    }
    /* A command window straddling 2^32. */
    EXPECT_TRUE(orv_ips_sn_in_window(0xFFFFFFFFu, 0xFFFFFFFEu, 2));
    EXPECT_TRUE(orv_ips_sn_in_window(0, 0xFFFFFFFEu, 2));
    EXPECT_TRUE(orv_ips_sn_in_window(2, 0xFFFFFFFEu, 2));
    EXPECT_FALSE(orv_ips_sn_in_window(3, 0xFFFFFFFEu, 2));
    EXPECT_FALSE(orv_ips_sn_in_window(0xFFFFFFFDu, 0xFFFFFFFEu, 2));
}

}  // namespace
