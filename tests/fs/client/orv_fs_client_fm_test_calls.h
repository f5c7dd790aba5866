/*
 * Asynchronous calls of every file-manager call engine at once, for the
 * stress tests over the scripted manager and over the loopback file
 * manager: launch call i (the five kinds in turn), then wait until every
 * state is released and check each call completed exactly once.
 */
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "common/orv_identity.h"
#include "fs/client/orv_fs_client_fm.h"
#include "fs/client/orv_fs_client_llapi.h"

struct orv_fs_client_fm_test_call {
    std::atomic<int> completions{0};
    orv_fm_obj_get_r_capability_args_t gr{};
    orv_fm_obj_get_r_capability_res_t grr{};
    orv_uint32_t rflags = 0;
    orv_fm_renew_callback_args_t rn{};
    orv_fm_renew_callback_res_t rnr{};
    orv_fm_obj_start_write_args_t sw{};
    orv_fm_obj_start_write_res_t swr{};
    orv_fm_cb_id_t cb = 0;
    orv_fm_obj_end_write_args_t ew{};
    orv_fm_obj_end_write_res_t ewr{};
    orv_identity_t in{}, out{};
};

/* Call i of the five kinds on node (id translate on mp) to manager mgr,
 * with the node's callback cb_id; the end write names a write id no
 * manager holds. */
inline void orv_fs_client_fm_test_launch(orv_fs_client_fm_test_call &c, int i, orv_fs_client_cache_orvnode_t *node,
                                         orv_fs_client_llapi_realm_mountpoint_t *mp, orv_uint64_t mgr,
                                         orv_fm_cb_id_t cb_id)
{
    auto done = [](orv_status_t, void *a1, void *) { static_cast<orv_fs_client_fm_test_call *>(a1)->completions++; };
    auto renew_done = [](orv_fm_renew_callback_res_t *, void *a1, void *) {
        static_cast<orv_fs_client_fm_test_call *>(a1)->completions++;
    };
    orv_status_t rc = 0;
    switch (i % 5) {
    case 0:
        c.gr.target_mgr = mgr;
        c.gr.obj_id = node->obj_id;
        c.gr.flags = 1;
        rc = orv_fs_client_fm_get_r_capability(node, nullptr, nullptr, 0, &c.rflags, &c.gr, &c.grr, nullptr, done,
                                               &c, nullptr);
        break;
    case 1:
        c.rn.target_mgr = mgr;
        c.rn.obj_id = node->obj_id;
        c.rn.callback_id = cb_id;
        rc = orv_fs_client_fm_renew_callback(node, nullptr, nullptr, 0, 0, &c.rn, &c, nullptr, renew_done, &c.rnr);
        break;
    case 2:
        c.sw.target_mgr = mgr;
        c.sw.obj_id = node->obj_id;
        c.sw.length = 4096;
        c.sw.callback_id = cb_id;
        rc = orv_fs_client_fm_start_write(node, nullptr, nullptr, nullptr, &c.cb, 0, &c.sw, &c.swr, nullptr, done,
                                          &c, nullptr);
        break;
    case 3:
        c.ew.target_mgr = mgr;
        c.ew.end_write_type = 1;
        c.ew.elem.obj_id = node->obj_id;
        c.ew.elem.write_id = 1;
        c.ew.elem.cap_handle = 1;
        rc = orv_fs_client_fm_end_write(node, nullptr, nullptr, 0, &c.ew, &c.ewr, done, &c, nullptr);
        break;
    default:
        orv_identity_get_temp_owner(&c.in);
        rc = orv_fs_client_fm_id_translate(mp, nullptr, nullptr, &c.in, 0, &c.out, done, &c, nullptr);
        if (rc != 55)
            c.completions++; /* finished at once */
        break;
    }
    EXPECT_TRUE(rc == 55 || i % 5 == 4) << i << " " << rc;
}

/* Waits (up to two minutes) until no call state is left, then checks
 * every call completed once and frees the results. */
inline void orv_fs_client_fm_test_wait_all(std::vector<orv_fs_client_fm_test_call> &cs)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (orv_fs_client_fm_inflight_sum() != 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(orv_fs_client_fm_inflight_sum(), 0u);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    for (size_t i = 0; i < cs.size(); i++)
        EXPECT_EQ(cs[i].completions.load(), 1) << i;
    for (orv_fs_client_fm_test_call &c : cs) {
        orv_fm_obj_get_r_capability_res_free(&c.grr);
        orv_fm_obj_start_write_res_free(&c.swr);
        orv_fm_obj_end_write_res_free(&c.ewr);
    }
}
