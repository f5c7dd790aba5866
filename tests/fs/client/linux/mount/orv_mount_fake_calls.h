/* The helper's calls beyond the library as a test drives them: the host's
 * local addresses, name resolution, pings that answer by table, a clock
 * the test sets, the still-pinging timer's period, and mount(2)'s errno. */
#pragma once

#include <errno.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/orv_log.h"
#include "net/orv_net.h"
#include "tests/support/orv_test_runtime.h"
#include "fs/client/linux/mount/orv_linux_fs_client_mount.h"
#include "tests/fs/client/linux/mount/orv_mount_test_util.h"

struct orv_mount_fake {
    std::vector<orv_net_addr_t> locals, resolved;
    /* (target, local) pairs that answer; a local of "" answers any. */
    std::set<std::pair<std::string, std::string>> answers;
    std::vector<std::pair<std::string, std::string>> pings; /* (target, local) */
    std::string bound;
    orv_timespec_t clock = {};
    orv_uint32_t period = 0;
    int warning_starts = 0, warning_stops = 0;
    int mount_errno = 0;
    int mounts = 0;
};
inline orv_mount_fake *mount_fake = nullptr;

inline std::string mount_fake_text(const orv_net_addr_t *a)
{
    char buf[128];
    if (orv_net_addr_to_text(a, buf, nullptr, nullptr) != ORV_OK)
        return "?";
    return buf;
}

inline orv_status_t mount_fake_list(const std::vector<orv_net_addr_t> &v, orv_net_addr_list_t **out)
{
    *out = nullptr;
    for (const auto &a : v)
        if (orv_net_addr_list_append(out, &a) != ORV_OK)
            return 5;
    return ORV_OK;
}

inline const orv_linux_fs_client_mount_calls_t *mount_fake_calls()
{
    static const orv_linux_fs_client_mount_calls_t calls = {
        [](const char *, orv_net_addr_list_t **out) -> orv_status_t {
            return mount_fake->resolved.empty() ? 12 : mount_fake_list(mount_fake->resolved, out);
        },
        [](orv_net_addr_list_t **out) { return mount_fake_list(mount_fake->locals, out); },
        [](const orv_net_addr_t *local) -> orv_status_t {
            mount_fake->bound = mount_fake_text(local);
            return ORV_OK;
        },
        []() -> orv_status_t {
            mount_fake->bound.clear();
            return ORV_OK;
        },
        [](const orv_net_addr_t *target, orv_uint32_t, orv_net_addr_t *used) -> orv_status_t {
            const std::string t = mount_fake_text(target);
            mount_fake->pings.push_back({t, mount_fake->bound});
            for (const auto &a : mount_fake->answers)
                if (a.first == t && (a.second.empty() || mount_fake->bound.empty() || a.second == mount_fake->bound)) {
                    /* Unbound, the reply names the pair's local address. */
                    const std::string &from = !mount_fake->bound.empty() ? mount_fake->bound : a.second;
                    *used = mount_test_addr(from.empty() ? "10.1.2.3" : from.c_str());
                    return ORV_OK;
                }
            return 9121;
        },
        [](orv_timespec_t *now) { *now = mount_fake->clock; },
        [](orv_uint32_t period, const orv_timespec_t *) {
            mount_fake->period = period;
            mount_fake->warning_starts++;
        },
        []() { mount_fake->warning_stops++; },
        [](const char *, const char *, const char *, unsigned long, const void *) -> int {
            mount_fake->mounts++;
            if (mount_fake->mount_errno == 0)
                return 0;
            errno = mount_fake->mount_errno;
            return -1;
        },
    };
    return &calls;
}

/* A helper test over the fake calls, the host 10.1.2.3 and 192.168.1.5,
 * one realm manager at 10.9.9.9. */
struct MountFakeTest : MountHelperTest {
    orv_mount_fake fake;
    MountFakeTest()
    {
        orv_test_runtime_start();
        EXPECT_EQ(ORV_OK, orv_net_init());
        mount_fake = &fake;
        fake.locals = {mount_test_addr("10.1.2.3"), mount_test_addr("192.168.1.5")};
        orv_linux_fs_client_mount_set_calls(mount_fake_calls());
        orv_rm_bindcache_realm_cfg_t &r = rec.bindcache_args.realms[0];
        rec.bindcache_args.nrealms = 1;
        r.nrms = 1;
        r.rms[0].naddrs = 1;
        r.rms[0].addrs[0] = mount_test_addr("10.9.9.9", "3095");
    }
    ~MountFakeTest() override
    {
        orv_linux_fs_client_mount_free_callback_state(&rec);
        mount_fake = nullptr;
        orv_net_shutdown();
        orv_test_runtime_stop();
    }
    /* The record's callback address array as texts. */
    std::vector<std::string> callbacks() const
    {
        std::vector<std::string> out;
        const auto *a = reinterpret_cast<const orv_net_addr_a *>(rec.callback_addrs);
        for (orv_uint32_t i = 0; a != nullptr && i < a->size; i++)
            out.push_back(mount_fake_text(&a->data[i]));
        return out;
    }
    orv_status_t postinit(std::string *out)
    {
        orv_test_log_capture cap;
        const orv_status_t rc = orv_linux_fs_client_mount_postinit(&rec);
        *out = cap.out();
        return rc;
    }
};
