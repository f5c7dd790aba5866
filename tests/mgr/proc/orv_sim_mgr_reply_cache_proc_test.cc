/* orv_sim_mgr's replies survive a SIGKILL: a request to its test operation
 * set is executed and its reply logged in the unit's reply_cache_log; the
 * process is killed and started again on the same fault-tolerance
 * directory, and the client's retry (same sequence number, the first
 * connection's port as uniquifier) is answered from the replayed cache,
 * byte for byte, without a second execution. Once with the reply in one
 * record, once cut into five. The client speaks the native framing itself,
 * so that it chooses the sequence number and the uniquifier. */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string.h>

#include <string>
#include <vector>

#include "rpc/api/native/orv_rpc_native_pkthdr.h"
#include "tests/mgr/proc/orv_sim_mgr_proc_fixture.h"

namespace orv_sim_mgr_reply_cache_proc_test {

using orv_test_sim_mgr::AVAILABLE;

constexpr orv_uint16_t OPSET = 68;

/* One connection to the process's server port. */
struct raw_conn {
    int fd = -1;
    ~raw_conn()
    {
        if (fd >= 0)
            close(fd);
    }
    bool open(orv_uint16_t port)
    {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return fd >= 0 && connect(fd, (sockaddr *)&a, sizeof(a)) == 0;
    }
    orv_uint16_t local_port() const
    {
        sockaddr_in a = {};
        socklen_t len = sizeof(a);
        getsockname(fd, (sockaddr *)&a, &len);
        return ntohs(a.sin_port);
    }
    bool read_all(void *buf, size_t n)
    {
        auto *p = static_cast<orv_uint8_t *>(buf);
        while (n > 0) {
            pollfd pf = {fd, POLLIN, 0};
            if (poll(&pf, 1, 60000) != 1)
                return false;
            ssize_t got = read(fd, p, n);
            if (got <= 0)
                return false;
            p += got;
            n -= (size_t)got;
        }
        return true;
    }
    /* Calls the set's operation; the reply's status and payload. */
    bool call(orv_uint64_t seq, orv_uint16_t uniq, orv_uint32_t value, orv_uint16_t *status,
              std::vector<orv_uint8_t> *payload)
    {
        orv_rpc_native_pkthdr_t h = {};
        h.rpc_seq_nonce = seq;
        h.rpc_payload_len = 8;
        h.rpc_op_id = ORV_RPC_MSG_REQUEST;
        h.rpc_version = ORV_RPC_VERSION;
        h.rpc_flags = uniq;
        h.opset_code = OPSET;
        h.fn_code = 1;
        h.client_version = orv_rpc_native_outbound_version(OPSET);
        orv_uint8_t msg[44 + 8] = {};
        orv_rpc_native_pack_pkthdr(&h, reinterpret_cast<orv_rpc_native_pkthdr_otw_t *>(msg));
        memcpy(msg + 44, &value, 4);
        if (write(fd, msg, sizeof(msg)) != (ssize_t)sizeof(msg))
            return false;
        orv_rpc_native_replhdr_otw_t rotw;
        if (!read_all(&rotw, sizeof(rotw)))
            return false;
        orv_rpc_native_replhdr_t r;
        orv_rpc_native_unmarshal_replhdr(&rotw, &r);
        *status = r.rpc_status;
        payload->assign(r.rpc_payload_len, 0);
        return r.rpc_payload_len == 0 || read_all(payload->data(), payload->size());
    }
};

orv_uint32_t word(const std::vector<orv_uint8_t> &p, size_t at)
{
    orv_uint32_t v = 0;
    if (p.size() >= at + 4)
        memcpy(&v, p.data() + at, 4);
    return v;
}

class SimMgrReplyCache : public orv_test_sim_mgr::sim_mgr_fixture {
protected:
    /* The port the n-th controller start announced (n from 1). */
    orv_uint16_t port_of_start(size_t n)
    {
        EXPECT_TRUE(wait_calls(AVAILABLE, n));
        auto v = calls(AVAILABLE);
        if (v.size() < n || v[n - 1].addrs.empty())
            return 0;
        return orv_net_addr_get_port_host_order(&v[n - 1].addrs[0]);
    }
};

TEST_F(SimMgrReplyCache, ARetryAfterAKillIsAnsweredFromTheReplayedLog)
{
    struct row {
        const char *record_size;
        const char *what;
    } rows[] = {{"1060", "one record"}, {"136", "five records of 52 reply bytes"}};
    size_t starts = 0;
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        const std::string ft = dir.path() + "/ft_" + r.record_size;
        const std::vector<std::string> opts = {"--mgr-ft-dir=" + ft, std::string("--reply-cache-record-size=") +
                                                                         r.record_size};
        start_mgr(opts); /* its cache is open once it is ready */
        orv_uint16_t port = port_of_start(++starts);
        ASSERT_NE(0, port);

        raw_conn first;
        ASSERT_TRUE(first.open(port));
        const orv_uint16_t uniq = first.local_port();
        orv_uint16_t st = 1;
        std::vector<orv_uint8_t> reply;
        ASSERT_TRUE(first.call(777, uniq, 5, &st, &reply)) << mgr.err();
        ASSERT_EQ(0, st);
        ASSERT_EQ(212u, reply.size());
        EXPECT_EQ(1u, word(reply, 4)); /* executions */
        ASSERT_TRUE(mgr.wait_line("reply logged 1")) << mgr.err();
        mgr.kill();

        start_mgr(opts);
        port = port_of_start(++starts);
        ASSERT_NE(0, port);
        raw_conn retry;
        ASSERT_TRUE(retry.open(port));
        std::vector<orv_uint8_t> again;
        ASSERT_TRUE(retry.call(777, uniq, 5, &st, &again)) << mgr.err();
        EXPECT_EQ(0, st);
        EXPECT_EQ(reply, again); /* the first process's execution, its pid included */
        /* A new request is this process's first execution: the retry was not one. */
        std::vector<orv_uint8_t> fresh;
        ASSERT_TRUE(retry.call(778, retry.local_port(), 6, &st, &fresh)) << mgr.err();
        EXPECT_EQ(0, st);
        EXPECT_EQ(1u, word(fresh, 4));
        EXPECT_NE(word(reply, 8), word(fresh, 8)); /* served by another process */
        EXPECT_EQ(0, mgr.stop()) << mgr.err();
    }
}

} // namespace orv_sim_mgr_reply_cache_proc_test
