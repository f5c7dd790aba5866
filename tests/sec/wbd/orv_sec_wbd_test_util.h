/* The winbind client's fixture: a stand-in daemon with a small script on
 * a loopback port, the client pointed at it and started, and helpers to
 * wait for asynchronous results. */
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "common/orv_error.h"
#include "sec/wbd/orv_sec_wbd_api.h"
#include "sim/winbind/orv_sim_winbind.h"

namespace orv_wbd_test {

/* Collects the status of asynchronous completions. */
struct waiter {
    std::mutex m;
    std::condition_variable cv;
    std::vector<orv_status_t> statuses;

    void note(orv_status_t st)
    {
        std::lock_guard<std::mutex> g(m);
        statuses.push_back(st);
        cv.notify_all();
    }
    bool wait(size_t n, int seconds = 10)
    {
        std::unique_lock<std::mutex> g(m);
        return cv.wait_for(g, std::chrono::seconds(seconds), [&] { return statuses.size() >= n; });
    }
    template <typename R>
    static void cb(void *self, void *, R *res)
    {
        ((waiter *)self)->note(res->status);
    }
};

/* Whether cond comes true, polled every millisecond; the deadline only
 * bounds a hang. */
template <typename F>
bool eventually(F cond, int seconds = 30)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end)
            return cond();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

/* The domain's SID S-1-5-21-1-2-3 and its users' SIDs by RID. */
inline orv_sim_winbind::sid domain_sid() { return orv_sim_winbind::make_sid(5, {21, 1, 2, 3}); }
inline orv_sim_winbind::sid user_sid(uint32_t rid) { return orv_sim_winbind::make_sid(5, {21, 1, 2, 3, rid}); }

class wbd_fixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        script();
        port = daemon.start();
        ASSERT_NE(0, port);
        saved_port = orv_sec_wbd_port;
        saved_uid = orv_sec_wbd_daemon_uid;
        orv_sec_wbd_port = port;
        orv_sec_wbd_daemon_uid = (orv_uint32_t)geteuid();
        if (start_client()) {
            ASSERT_EQ(ORV_OK, orv_sec_wbd_init());
        }
    }
    void TearDown() override
    {
        if (orv_sec_wbd_is_initted())
            orv_sec_wbd_shutdown();
        EXPECT_EQ(0u, orv_sec_wbd_in_flight.load());
        daemon.stop();
        orv_sec_wbd_port = saved_port;
        orv_sec_wbd_daemon_uid = saved_uid;
    }
    virtual bool start_client() const { return true; }
    /* The daemon's users and groups. */
    virtual void script()
    {
        daemon.add_user({1000, "alice", user_sid(1000), 1, {}});
        daemon.add_user({1001, "bob", user_sid(1001), 0, {}});
        daemon.add_group({2000, "wbdstaff", user_sid(513)});
    }

    /* The uid request, synchronous: status, name and SID. */
    orv_status_t uid_to_sid(orv_uint32_t uid, std::string *name = nullptr, orv_sid_t *sid_out = nullptr,
                            orv_uint32_t name_size = 50)
    {
        char buf[300] = {};
        orv_uint32_t bidir = 0;
        orv_sid_t sid = {};
        orv_sec_wbd_uid_res_t res = {0, &bidir, &sid, buf, nullptr};
        orv_status_t st =
            orv_sec_wbd_real_uid_to_name_rid_and_sid_async(0, uid, name_size, nullptr, nullptr, nullptr, &res);
        if (name != nullptr)
            *name = buf;
        if (sid_out != nullptr)
            *sid_out = sid;
        return st;
    }

    orv_sim_winbind daemon;
    orv_uint16_t port = 0;
    orv_uint16_t saved_port = 0;
    orv_uint32_t saved_uid = 0;
};

} // namespace orv_wbd_test
