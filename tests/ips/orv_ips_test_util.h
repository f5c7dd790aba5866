/*
 * What the transport tests share: a fixture that starts the transport for
 * each test, sessions entered in the session table, and a byte builder for
 * hand-written wire images.
 */
#pragma once

#include <gtest/gtest.h>
#include <string.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "common/orv_mem.h"
#include "ips/orv_ips.h"
#include "ips/orv_ips_cfg.h"
#include "ips/orv_ips_nexus.h"

namespace orv_ips_test {

typedef std::vector<orv_uint8_t> bytes_t;

/* Whether pred() holds within 30 s of real time (polled every
 * millisecond; the bound only ends a hang). */
template <typename F>
bool eventually(F pred)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

/* Builds bytes field by field; le = little-endian (records), be = network
 * order (headers). */
struct wire {
    bytes_t b;
    wire &le(orv_uint64_t v, int n)
    {
        for (int i = 0; i < n; i++)
            b.push_back((orv_uint8_t)(v >> (8 * i)));
        return *this;
    }
    wire &be(orv_uint64_t v, int n)
    {
        for (int i = n - 1; i >= 0; i--)
            b.push_back((orv_uint8_t)(v >> (8 * i)));
        return *this;
    }
    wire &zero(size_t n)
    {
        b.insert(b.end(), n, 0);
        return *this;
    }
};

/* The transport started around every test. */
class ips : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(ORV_OK, orv_ips_init()); }
    void TearDown() override { orv_ips_shutdown(); }
};

/* A session of the given kind in the session table under a fresh ISID (an
 * initiator) or TSID (a target); the table owns it. */
inline orv_ips_session_id_t make_session(orv_ips_device_type_t type = ORV_IPS_DEVICE_INITIATOR)
{
    orv_ips_session_ctx_t *s =
        (orv_ips_session_ctx_t *)orv_malloc(sizeof(orv_ips_session_ctx_t), ORV_MEM_POOL_ID__ORV_MAIN);
    EXPECT_NE(s, nullptr);
    EXPECT_EQ(ORV_OK, orv_ips_nexus_session_create(s, type));
    orv_ips_session_id_t sid;
    if (type == ORV_IPS_DEVICE_INITIATOR) {
        EXPECT_EQ(ORV_OK, orv_ips_nexus_isid_get(&s->isid));
        sid = s->isid;
    } else {
        EXPECT_EQ(ORV_OK, orv_ips_nexus_tsid_get(&s->tsid));
        sid = s->tsid;
    }
    EXPECT_EQ(ORV_OK, orv_ips_idref_insert(&orv_ips_ctx.nexus.session_table, ORV_IPS_IDREF_TYPE_SESSION, sid, 0, s,
                                           ORV_FALSE));
    return sid;
}

inline orv_ips_idref_t session_ref(orv_ips_session_id_t sid)
{
    orv_ips_idref_t r;
    orv_ips_idref_init(&r, ORV_IPS_IDREF_TYPE_SESSION, sid, 0, nullptr);
    return r;
}

/* Removes the session's table entry (freeing it when nothing else holds it). */
inline void drop_session(orv_ips_session_id_t sid)
{
    EXPECT_EQ(ORV_OK, orv_ips_idref_remove(&orv_ips_ctx.nexus.session_table, sid, 0, ORV_IPS_IDREF_TYPE_SESSION));
}

}  // namespace orv_ips_test
