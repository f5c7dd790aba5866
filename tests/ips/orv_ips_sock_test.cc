/* Target URLs (the parse table with its codes and error positions, exact
 * built lengths) and the resumable socket reads against a scripted peer:
 * vector ranges that leave the vector as it was, long vectors, headers
 * cut short and resumed, carry-over bytes. */
#include <string.h>

#include <string>

#include "common/orv_mem.h"
#include "ips/orv_ips_cmd_desc.h"
#include "ips/orv_ips_mem.h"
#include "ips/orv_ips_nexus.h"
#include "ips/orv_ips_sock.h"
#include "ips/orv_ips_stat.h"
#include "ips/orv_ips_worker.h"
#include "net/orv_net_addr.h"
#include "tests/ips/orv_ips_test_peer.h"
#include "tests/ips/orv_ips_test_util.h"

namespace {

using namespace orv_ips_test;

// Each row runs one URL through orv_ips_sock_url_to_ip. A failing row must match both the status
// and the error position, while a good row must match the address and port and leave the position
// variable alone.
TEST(IpsSockUrl, ParseTable)
{
    const struct {
        const char *url;
        orv_status_t st;
        orv_uint32_t pos; /* error position, or the port on success */
        orv_uint8_t o[4];
    } table[] = {
        {"scsi://10.0.0.1:3260", ORV_OK, 3260, {10, 0, 0, 1}},
        {"  SCSI://10.0.0.1", ORV_OK, 0, {10, 0, 0, 1}},
        {"\t\r\n\fsCsI://255.255.255.255:65535", ORV_OK, 65535, {255, 255, 255, 255}},
        {"scsi://10.0.0.256", 7517, 17, {0, 0, 0, 0}},
        {"scsi://10.0.0", 7517, 13, {0, 0, 0, 0}},
        {"scsi://1000.0.0.1", 7516, 11, {0, 0, 0, 0}},
        {"scsi://10.0.0.10000", 7516, 18, {0, 0, 0, 0}},
        {"scsi://10.0.0.1:70000", 7518, 21, {0, 0, 0, 0}},
        {"scsi://10.0.0.1:1234567", 7518, 22, {0, 0, 0, 0}},
        {"scsi://10.0.0.1:", 7518, 16, {0, 0, 0, 0}},
        {"scsi://10.0.0.1:32x", 7514, 18, {0, 0, 0, 0}},
        {"scsi://10.0.0.1x", 7517, 15, {0, 0, 0, 0}},
        {"scsi://10.0.0.1.5", 7517, 17, {0, 0, 0, 0}},
        {"scsi://10..0.1", 7517, 10, {0, 0, 0, 0}},
        {"scsi:/10.0.0.1", 1, 6, {0, 0, 0, 0}},
        {"scsx://10.0.0.1", 1, 3, {0, 0, 0, 0}},
        {"scsi://x.0.0.1", 7514, 7, {0, 0, 0, 0}},
        {"  http://10.0.0.1", 7514, 2, {0, 0, 0, 0}},
        {"", 7514, 0, {0, 0, 0, 0}},
    };
    for (const auto &row : table) {
        orv_net_addr_t a;
        // The fill makes a field the parser leaves unwritten show up. The row without a port
        // depends on it, as its port must read back as 0 and not as 0xAAAA.
        memset(&a, 0xAA, sizeof(a));
        orv_uint32_t pos = 12345;
        orv_status_t st = orv_ips_sock_url_to_ip(row.url, &a, &pos);
        EXPECT_EQ(row.st, st) << row.url;
        if (row.st != ORV_OK) {
            EXPECT_EQ(row.pos, pos) << row.url;
            // On failure only the status and position are checked; the contents of the address are
            // left open.
            continue;
        }
        EXPECT_EQ(12345u, pos) << row.url; /* untouched on success */
        EXPECT_EQ(ORV_NET_ADDR_TYPE_IPV4, a.type);
        EXPECT_EQ(row.pos, orv_net_addr_get_port_host_order(&a)) << row.url;
        // A bytewise compare, so the first octet has to lie at the lowest address whatever the
        // byte order of the host.
        EXPECT_EQ(0, memcmp(&a.u.ipv4.addr, row.o, 4)) << row.url;
    }
}

TEST(IpsSockUrl, BuildExactLength)
{
    // Port 0 stands for no port and drops the colon as well. The last row is the longest form, 7 +
    // 15 + 6 = 28 characters, freed as 29 bytes with the terminator.
    const struct {
        orv_uint8_t o[4];
        orv_uint16_t port;
        const char *want;
    } table[] = {
        {{10, 0, 0, 1}, 0, "scsi://10.0.0.1"},
        {{10, 0, 0, 1}, 3260, "scsi://10.0.0.1:3260"},
        {{255, 255, 255, 255}, 65535, "scsi://255.255.255.255:65535"},
    };
    for (const auto &row : table) {
        char *url = nullptr;
        ASSERT_EQ(ORV_OK, orv_ips_sock_scsi_url_create(row.o[0], row.o[1], row.o[2], row.o[3], row.port, &url));
        EXPECT_STREQ(row.want, url);
        orv_free(url, strlen(row.want) + 1, ORV_MEM_POOL_ID__ORV_MAIN); /* the size check of the pool */

        orv_net_addr_t a;
        orv_uint32_t pos;
        // Round trip: the text is parsed back and built again from the address, which must give
        // the same string, including the missing suffix for port 0.
        ASSERT_EQ(ORV_OK, orv_ips_sock_url_to_ip(row.want, &a, &pos));
        ASSERT_EQ(ORV_OK, orv_ips_sock_scsi_url_create_from_net_addr(&a, &url));
        EXPECT_STREQ(row.want, url);
        orv_free(url, strlen(row.want) + 1, ORV_MEM_POOL_ID__ORV_MAIN);
    }
}

class IpsSock : public ips {
protected:
    loop_pair p;
};

TEST_F(IpsSock, VectorRangeReadsExactlyAndRestoresTheVector)
{
    // The vectors start zeroed, which the check for bytes written past the range relies on.
    std::vector<orv_uint8_t> b0(10), b1(10), b2(10);
    orv_sock_iovec_t v[3] = {{b0.data(), 10}, {b1.data(), 10}, {b2.data(), 10}};
    orv_sock_iovec_t before[3];
    // Keeps the pointers and lengths, not the data. A read that narrows the entries to its range
    // has to put them back on each way out: success, bad range and would block.
    memcpy(before, v, sizeof(v));
    orv_ips_iovec_t iov = {v, 3};
    std::vector<orv_uint8_t> data = pattern(17);
    p.send(data);
    orv_uint32_t n = 0;
    /* [5, 22): middle of the first element to the middle of the third. */
    ASSERT_EQ(ORV_OK, orv_ips_sock_readv(&p.local, &iov, 5, 17, &n));
    EXPECT_EQ(17u, n);
    EXPECT_EQ(0, memcmp(before, v, sizeof(v)));
    // Gathers what the range covers: 5 bytes of the first element, all 10 of the second and 2 of
    // the third, 17 in all.
    std::vector<orv_uint8_t> got(b0.begin() + 5, b0.end());
    got.insert(got.end(), b1.begin(), b1.end());
    got.insert(got.end(), b2.begin(), b2.begin() + 2);
    EXPECT_EQ(data, got);
    EXPECT_EQ(0, b2[2]); /* nothing past the range */

    /* Ranges leaving the vector, also where offset + length wraps 32 bits. */
    EXPECT_EQ(ORV_E_INVAL, orv_ips_sock_readv(&p.local, &iov, 31, 0, &n));
    // 25 + 6 = 31 is one past the 30 bytes of the vector. The call above shows that even an empty
    // range is refused once its offset lies beyond the end.
    EXPECT_EQ(ORV_E_INVAL, orv_ips_sock_readv(&p.local, &iov, 25, 6, &n));
    // In 32 bits 5 + 0xFFFFFFFE wraps to 3, which would pass for a range inside the vector, so the
    // sum must be checked without wrapping.
    EXPECT_EQ(ORV_E_INVAL, orv_ips_sock_readv(&p.local, &iov, 5, 0xFFFFFFFEull, &n));
    EXPECT_EQ(0, memcmp(before, v, sizeof(v)));

    /* Nothing there: would block, vector intact. */
    EXPECT_EQ(ORV_E_SOCK_WOULD_BLOCK, orv_ips_sock_readv(&p.local, &iov, 3, 4, &n));
    // The count is written on would block too, so a caller can add it to its progress without
    // looking at the status first.
    EXPECT_EQ(0u, n);
    EXPECT_EQ(0, memcmp(before, v, sizeof(v)));
}

TEST_F(IpsSock, LongVectorIsReadWhole)
{
    // Linux takes at most 1024 entries in one readv call, so a single such call could not fill
    // this vector. The two-byte elements make an entry that is skipped or repeated at a batch
    // boundary show up in the final compare.
    const orv_uint32_t kElems = 3000;
    std::vector<orv_uint8_t> buf(kElems * 2);
    std::vector<orv_sock_iovec_t> v(kElems);
    for (orv_uint32_t i = 0; i < kElems; i++)
        v[i] = {buf.data() + 2 * i, 2};
    orv_ips_iovec_t iov = {v.data(), kElems};
    std::vector<orv_uint8_t> data = pattern(kElems * 2, 3);
    p.send(data);
    orv_uint32_t n = 0;
    ASSERT_EQ(ORV_OK, orv_ips_sock_readv(&p.local, &iov, 0, kElems * 2, &n));
    EXPECT_EQ(kElems * 2, n);
    EXPECT_EQ(data, buf);
}

TEST_F(IpsSock, HeaderCutShortResumesWithItsDigest)
{
    orv_ips_session_ctx_t *s = (orv_ips_session_ctx_t *)orv_malloc(sizeof(*s), ORV_MEM_POOL_ID__ORV_MAIN);
    ASSERT_EQ(ORV_OK, orv_ips_nexus_session_create(s, ORV_IPS_DEVICE_INITIATOR));
    orv_ips_connection_ctx_t *c = &s->connection;
    orv_uint8_t digest[4] = {0};
    // With a 4-byte digest buffer set, the header read covers 48 + 4 = 52 bytes, so 20 bytes are a
    // short read.
    c->partial_read.digest_buffer = {digest, 4};
    std::vector<orv_uint8_t> data = pattern(52, 9);

    p.send(std::vector<orv_uint8_t>(data.begin(), data.begin() + 20));
    orv_uint32_t n = 0;
    EXPECT_EQ(ORV_E_SOCK_WOULD_BLOCK, orv_ips_sock_conn_read_header(&p.local, s, c, &n));
    EXPECT_EQ(20u, n);

    /* The receive stage resumes into the same pair from byte 20. */
    c->partial_read.header_buffer = {c->static_header, 48};
    // header_read is the running total from which the next read resumes, whereas n counts the
    // bytes of one call. After 20 more bytes the total is 40.
    c->partial_read.header_read = n;
    p.send(std::vector<orv_uint8_t>(data.begin() + 20, data.begin() + 40));
    EXPECT_EQ(ORV_E_SOCK_WOULD_BLOCK,
              orv_ips_sock_conn_read(&p.local, s, c, ORV_IPS_WORKER_PARTIAL_READ_HEADER, &n));
    EXPECT_EQ(40u, c->partial_read.header_read);
    p.send(std::vector<orv_uint8_t>(data.begin() + 40, data.end()));
    EXPECT_EQ(ORV_OK, orv_ips_sock_conn_read(&p.local, s, c, ORV_IPS_WORKER_PARTIAL_READ_HEADER, &n));
    // The total includes the digest: of the last 12 bytes, 8 complete the header and 4 go to the
    // digest buffer.
    EXPECT_EQ(52u, c->partial_read.header_read);
    EXPECT_EQ(0, memcmp(c->static_header, data.data(), 48));
    EXPECT_EQ(0, memcmp(digest, data.data() + 48, 4));

    /* Done: nothing more is asked of the socket. */
    EXPECT_EQ(ORV_OK, orv_ips_sock_conn_read(&p.local, s, c, ORV_IPS_WORKER_PARTIAL_READ_HEADER, &n));
    EXPECT_EQ(0u, n);
    EXPECT_EQ(ORV_E_INVAL, orv_ips_sock_conn_read(&p.local, s, c, (orv_ips_worker_partial_read_type_t)9, &n));
    c->partial_read.digest_buffer = {nullptr, 0}; /* ours, not the connection's to free */
    // The connection lives inside the session, so destroy has to run before the memory is given
    // back.
    orv_ips_nexus_session_destroy(s);
    orv_free(s, sizeof(*s), ORV_MEM_POOL_ID__ORV_MAIN);
}

/* A PDU's data and the start of the next PDU's header in one read; the
 * header stage goes on after the bytes already in. */
TEST_F(IpsSock, DataReadTakesTheNextHeaderAlong)
{
    orv_ips_session_ctx_t *s = (orv_ips_session_ctx_t *)orv_malloc(sizeof(*s), ORV_MEM_POOL_ID__ORV_MAIN);
    ASSERT_EQ(ORV_OK, orv_ips_nexus_session_create(s, ORV_IPS_DEVICE_INITIATOR));
    orv_ips_connection_ctx_t *c = &s->connection;
    const orv_uint32_t hd = 20;
    std::vector<orv_uint8_t> data = pattern(100, 3), next = pattern(48 + hd, 11), buf(100);
    orv_uint32_t n = 0;

    /* Data short: would block, nothing of a header. */
    p.send(std::vector<orv_uint8_t>(data.begin(), data.begin() + 60));
    // 70 data bytes are asked for and 60 are there. The caller keeps track of its own progress:
    // the next call passes buf + 60 and the 40 bytes still due.
    EXPECT_EQ(ORV_E_SOCK_WOULD_BLOCK, orv_ips_sock_read_data_and_header(&p.local, c, buf.data(), 60 + 10, hd, &n));
    EXPECT_EQ(60u, n);

    /* The rest of the data and 30 header bytes: one read takes both. */
    std::vector<orv_uint8_t> more(data.begin() + 60, data.end());
    more.insert(more.end(), next.begin(), next.begin() + 30);
    p.send(more);
    // The counter is global and keeps running, so only the difference across the call means
    // anything.
    orv_uint64_t calls = orv_ips_opstats.sock_read_calls;
    ASSERT_EQ(ORV_OK, orv_ips_sock_read_data_and_header(&p.local, c, buf.data() + 60, 40, hd, &n));
    EXPECT_EQ(1u, orv_ips_opstats.sock_read_calls - calls);
    EXPECT_EQ(70u, n);
    EXPECT_EQ(data, buf);
    EXPECT_EQ(0, memcmp(c->static_header, next.data(), 30));

    c->read_stage = ORV_IPS_TX_SCHED_RX_NONE;
    // Of the 70 bytes read, 40 were data, which leaves 30 of the header. This call records them in
    // header_read and moves the connection to the header stage, so the next read starts at byte
    // 30.
    orv_ips_worker_read_header_begun(c, hd, n - 40);
    EXPECT_EQ(ORV_IPS_TX_SCHED_RX_HEADER, c->read_stage);
    EXPECT_EQ(30u, c->partial_read.header_read);
    // The remaining 38 bytes are 18 of the header and the 20 digest bytes.
    p.send(std::vector<orv_uint8_t>(next.begin() + 30, next.end()));
    EXPECT_EQ(ORV_OK, orv_ips_sock_conn_read(&p.local, s, c, ORV_IPS_WORKER_PARTIAL_READ_HEADER, &n));
    EXPECT_EQ(48u + hd, c->partial_read.header_read);
    EXPECT_EQ(0, memcmp(c->static_header, next.data(), 48));
    EXPECT_EQ(0, memcmp(c->static_digest, next.data() + 48, hd));

    /* A whole header along: its stage needs no read at all. */
    c->read_stage = ORV_IPS_TX_SCHED_RX_NONE;
    more.assign(data.begin(), data.begin() + 8);
    more.insert(more.end(), next.begin(), next.end());
    p.send(more);
    ASSERT_EQ(ORV_OK, orv_ips_sock_read_data_and_header(&p.local, c, buf.data(), 8, hd, &n));
    EXPECT_EQ(8u + 48 + hd, n);
    // 76 - 8 = 68 bytes is the whole header with its digest, so the stage begins already complete
    // and the read below returns without touching the socket.
    orv_ips_worker_read_header_begun(c, hd, n - 8);
    calls = orv_ips_opstats.sock_read_calls;
    EXPECT_EQ(ORV_OK, orv_ips_sock_conn_read(&p.local, s, c, ORV_IPS_WORKER_PARTIAL_READ_HEADER, &n));
    EXPECT_EQ(0u, n);
    EXPECT_EQ(calls, orv_ips_opstats.sock_read_calls);
    EXPECT_EQ(0, memcmp(c->static_digest, next.data() + 48, hd));

    /* None along: the connection stays between PDUs. */
    c->read_stage = ORV_IPS_TX_SCHED_RX_NONE;
    orv_ips_worker_read_header_begun(c, hd, 0);
    EXPECT_EQ(ORV_IPS_TX_SCHED_RX_NONE, c->read_stage);
    // Clears the buffers and counts of the header stage, so that destroy finds no read in
    // progress.
    c->partial_read = {};
    orv_ips_nexus_session_destroy(s);
    orv_free(s, sizeof(*s), ORV_MEM_POOL_ID__ORV_MAIN);
}

TEST_F(IpsSock, CarryOverBytesComeFirstAndAreGivenBack)
{
    orv_ips_session_ctx_t *s = (orv_ips_session_ctx_t *)orv_malloc(sizeof(*s), ORV_MEM_POOL_ID__ORV_MAIN);
    ASSERT_EQ(ORV_OK, orv_ips_nexus_session_create(s, ORV_IPS_DEVICE_INITIATOR));
    orv_ips_connection_ctx_t *c = &s->connection;
    /* 24 carried bytes (longer than the inline digest: a pool buffer). */
    orv_ips_buffer_t carry;
    ASSERT_EQ(ORV_OK, orv_ips_mem_generic_buf_get(24, &carry));
    std::vector<orv_uint8_t> data = pattern(40, 5);
    memcpy(carry.ptr, data.data(), 24);
    // The connection takes the buffer over: the reads below use it up and release it, so the test
    // does not put it back itself. saved_digest_read is the offset of the next carried byte.
    c->saved_digest = carry;
    c->saved_digest_read = 0;

    std::vector<orv_uint8_t> pre(10), rest(30);
    c->partial_read.preread_buffer = {pre.data(), 10};
    c->partial_read.preread_len = 10;
    orv_uint32_t n = 0;
    // Nothing has been sent yet, so these 10 bytes can only come from the carried buffer.
    EXPECT_EQ(ORV_OK, orv_ips_sock_conn_read(&p.local, s, c, ORV_IPS_WORKER_PARTIAL_READ_PREREAD, &n));
    EXPECT_EQ(10u, n);
    EXPECT_EQ(10u, c->saved_digest_read);

    c->partial_read.data_buffer = {rest.data(), 30};
    // The 30-byte data read joins two sources: the 14 carried bytes still left (24 - 10) and these
    // 16 from the socket.
    p.send(std::vector<orv_uint8_t>(data.begin() + 24, data.end()));
    EXPECT_EQ(ORV_OK, orv_ips_sock_conn_read(&p.local, s, c, ORV_IPS_WORKER_PARTIAL_READ_DATA, &n));
    EXPECT_EQ(30u, c->partial_read.data_buffer_read);
    EXPECT_EQ(nullptr, c->saved_digest.ptr); /* used up and freed (ASan checks) */
    EXPECT_EQ(0u, c->saved_digest_read);
    pre.insert(pre.end(), rest.begin(), rest.end());
    EXPECT_EQ(data, pre);
    c->partial_read.preread_buffer = {nullptr, 0}; /* ours, not the connection's to free */
    orv_ips_nexus_session_destroy(s);
    orv_free(s, sizeof(*s), ORV_MEM_POOL_ID__ORV_MAIN);
}

TEST_F(IpsSock, ClosedPeerIsAResetNotAnEmptyRead)
{
    orv_uint8_t b[8];
    orv_uint32_t n = 0;
    // A plain read reports an idle socket as ORV_OK with a count of 0, unlike the vector and
    // header reads, which return would block. A closed peer therefore needs a status of its own.
    EXPECT_EQ(ORV_OK, orv_ips_sock_read(&p.local, b, 8, &n)); /* nothing now: short count */
    EXPECT_EQ(0u, n);
    p.send({1, 2, 3});
    close(p.peer);
    p.peer = -1;
    EXPECT_EQ(ORV_E_SOCK_CONN_RESET, orv_ips_sock_read(&p.local, b, 8, &n));
    // The bytes that arrived before the close are still delivered and counted, although the status
    // is already the reset.
    EXPECT_EQ(3u, n);
}

}  // namespace

namespace {

using namespace orv_ips_test;

TEST_F(IpsSock, DefaultOptionsComeFromTheConfiguration)
{
    orv_ips_sock_options_t o;
    // Filled with a nonzero pattern so that an option left unset, such as linger, does not pass as
    // false by chance.
    memset(&o, 0xAA, sizeof(o));
    ASSERT_EQ(ORV_OK, orv_ips_sock_default_options(&p.local, &o));
    EXPECT_TRUE(o.no_delay && o.keep_alive && o.reuse_addr);
    EXPECT_EQ(65535u, o.sndbuf);
    EXPECT_EQ(204800u, o.rcvbuf);
    EXPECT_EQ(10u, o.backlog);
    EXPECT_FALSE(o.linger);
    int v = 0;
    socklen_t len = sizeof(v);
    // Asks the kernel for the option, so this checks the state of the socket itself and not just
    // the filled structure.
    ASSERT_EQ(0, getsockopt(p.local, IPPROTO_TCP, TCP_NODELAY, &v, &len));
    EXPECT_NE(0, v);
    orv_socket_t bad = -1;
    EXPECT_NE(ORV_OK, orv_ips_sock_default_options(&bad, &o));
}

TEST_F(IpsSock, R2tDataIsReadIntoTheBufferOrTheScatterList)
{
    orv_ips_cmd_desc_t *r2t;
    ASSERT_EQ(ORV_OK, orv_ips_mem_cmd_desc_get(1, &r2t));
    orv_ips_connection_ctx_t c;
    memset((void *)&c, 0, sizeof(c));
    std::vector<orv_uint8_t> data = pattern(10, 4), buf(10);
    r2t->wire_buf.data = {buf.data(), 10};
    p.send(std::vector<orv_uint8_t>(data.begin(), data.begin() + 4));
    EXPECT_EQ(ORV_E_SOCK_WOULD_BLOCK, orv_ips_sock_r2t_read(&p.local, &c, r2t, nullptr));
    // The progress is kept in the connection, not in the descriptor or the caller. That is why the
    // second call, with the same arguments, goes on at byte 4.
    EXPECT_EQ(4u, c.partial_read.data_buffer_read);
    p.send(std::vector<orv_uint8_t>(data.begin() + 4, data.end()));
    EXPECT_EQ(ORV_OK, orv_ips_sock_r2t_read(&p.local, &c, r2t, nullptr));
    EXPECT_EQ(data, buf);

    /* The same ten bytes into two pieces of a scatter list. */
    std::vector<orv_uint8_t> a(3), b(7);
    orv_sock_iovec_t v[2] = {{a.data(), 3}, {b.data(), 7}};
    // With no flat buffer the read goes to the scatter list, whose total sg_byte_len must match
    // its pieces, here 3 + 7 = 10.
    r2t->wire_buf.data = {nullptr, 0};
    r2t->wire_buf.sg_iovec = {v, 2};
    r2t->wire_buf.sg_byte_len = 10;
    // Both transfers share this counter, so the second one has to start again from 0.
    c.partial_read.data_buffer_read = 0;
    // The cut after 5 bytes falls inside the second piece: 3 fill the first, 2 go to the second,
    // and the resumed read must continue at its third byte.
    p.send(std::vector<orv_uint8_t>(data.begin(), data.begin() + 5));
    EXPECT_EQ(ORV_E_SOCK_WOULD_BLOCK, orv_ips_sock_r2t_read(&p.local, &c, r2t, nullptr));
    p.send(std::vector<orv_uint8_t>(data.begin() + 5, data.end()));
    EXPECT_EQ(ORV_OK, orv_ips_sock_r2t_read(&p.local, &c, r2t, nullptr));
    a.insert(a.end(), b.begin(), b.end());
    EXPECT_EQ(data, a);
    // The list points at arrays on this stack frame, so it is detached before the descriptor is
    // handed back.
    r2t->wire_buf.sg_iovec = {nullptr, 0};
    orv_ips_mem_cmd_desc_put(r2t);
}

}  // namespace
