/*
 * The object-storage tool library's realm: the loopback realm managers
 * (whose management state serves device keys, volumes and storage nodes)
 * and storage manager, and two loopback object stores as processes, each
 * holding the 256-byte basis key the realm managers hand out for it.
 * Commands find a store through a stand-in of the bind cache (a session
 * per store, opened up front); every command block sent is recorded.
 * The two store processes outlive a test: the next test of the process
 * takes them reset, as new ones would be (orv_test_osd_take).
 */
#pragma once

#include <arpa/inet.h>

#include <memory>
#include <mutex>
#include <vector>

#include "ips/orv_ips.h"
#include "ips/orv_ips_login.h"
#include "obsd/user/orv_obsd_static_session.h"
#include "sim/realm/mgr/orv_sim_rm_mgmt.h"
#include "sim/realm/osd/orv_sim_osd_obj.h"
#include "sim/realm/osd/orv_sim_osd_proc.h"
#include "tests/storage/sm/client/orv_sm_loopback.h"
#include "tests/support/orv_test_osd_kept.h"
#include "utils/obsd/orv_obsd_util.h"

namespace orv_obsd_util_loopback {

constexpr size_t NDEV = 2;
constexpr orv_uint64_t OSD0 = 0x0600000000000100ull, OSD1 = OSD0 + 1;

/* What a command block names, as the store reads it. */
struct sent_command {
    orv_uint64_t dev; /* 0: over a session of the context's own */
    orv_ips_session_id_t sid;
    orv_sim_osd_obj_block blk;
};

/* The two stores of a test, kept for the next one (orv_test_osd_take). */
struct devices {
    std::unique_ptr<orv_sim_osd_proc> p[NDEV];
    orv_sim_osd_proc &operator[](size_t i) { return *p[i]; }
    const orv_sim_osd_proc &operator[](size_t i) const { return *p[i]; }
};

class fixture : public orv_sm_loopback::fixture {
protected:
    devices dev;
    orv_ips_session_id_t sid[NDEV] = {};
    std::vector<orv_uint8_t> key[NDEV];
    orv_obsd_util_t *ctx = nullptr;

    static fixture *&current()
    {
        static fixture *f = nullptr;
        return f;
    }
    static constexpr orv_uint64_t dev_id(size_t i) { return OSD0 + i; }
    orv_sim_osd_proc::keys_t keys(size_t i) const { return {{ORV_SIM_OSD_SECRET_KEY, key[i]}}; }

    void shape_more() override
    {
        realm.mgmt->state.on = true;
        realm.set_addrs(orv_rm_loopback::RM1, {rm1.addr()});
        for (size_t i = 0; i < NDEV; i++) {
            key[i].resize(256);
            for (size_t b = 0; b < 256; b++)
                key[i][b] = (orv_uint8_t)(b * 13 + i * 101 + 7);
            dev.p[i] = orv_test_osd_take(keys(i));
            ASSERT_NE(nullptr, dev.p[i]);
            realm.mgmt->state.dev_keys[dev_id(i)].key = key[i];
        }
    }
    orv_net_addr_t dev_addr(size_t i) const
    {
        orv_net_addr_t a;
        memset(&a, 0, sizeof(a));
        a.type = ORV_NET_ADDR_TYPE_IPV4;
        a.u.ipv4.addr = htonl(INADDR_LOOPBACK);
        a.u.ipv4.port = htons(dev[i].port());
        return a;
    }
    void SetUp() override
    {
        orv_sm_loopback::fixture::SetUp();
        ASSERT_EQ(ORV_OK, orv_ips_init());
        ips_held = true;
        for (size_t i = 0; i < NDEV; i++) {
            orv_net_addr_t a = dev_addr(i);
            ASSERT_EQ(ORV_OK, orv_obsd_open_static_ips_session_internal(&a, &sid[i]));
        }
        current() = this;
        saved_get = orv_obsd_bindcache_get;
        saved_release = orv_obsd_bindcache_release;
        saved_deprecate = orv_obsd_bindcache_deprecate;
        saved_scsi = orv_obsd_ips_cmd_scsi_ext;
        orv_obsd_bindcache_get = get;
        orv_obsd_bindcache_release = release;
        orv_obsd_bindcache_deprecate = deprecate;
        orv_obsd_ips_cmd_scsi_ext = scsi;
        ctx = new orv_obsd_util_t;
        memset((void *)ctx, 0, sizeof(*ctx));
        ctx->obj_id = {OSD0, 0, 0};
        saved_kobsd = orv_obsd_auto_opts.use_kobsd;
    }
    void TearDown() override
    {
        if (up)
            orv_obsd_util_shutdown(ctx);
        delete ctx;
        orv_obsd_auto_opts.use_kobsd = saved_kobsd;
        orv_obsd_security_generate_nonce_set(ORV_FALSE);
        if (current() == this) {
            for (size_t i = 0; i < NDEV; i++)
                (void)orv_ips_cmd_logout(sid[i], nullptr, nullptr, nullptr);
            orv_obsd_bindcache_get = saved_get;
            orv_obsd_bindcache_release = saved_release;
            orv_obsd_bindcache_deprecate = saved_deprecate;
            orv_obsd_ips_cmd_scsi_ext = saved_scsi;
            current() = nullptr;
        }
        if (ips_held)
            orv_ips_shutdown();
        orv_sm_loopback::fixture::TearDown();
        for (size_t i = 0; i < NDEV; i++)
            orv_test_osd_put(dev.p[i]);
    }

    /* Init of the context; the fixture shuts it down. */
    orv_status_t init()
    {
        orv_status_t st = orv_obsd_util_init(ctx);
        up = st == ORV_OK;
        return st;
    }
    /* One command of the context; its result record is res. */
    orv_status_t command(orv_obsd_action_t action, void *res)
    {
        ctx->wire_data.cdb.action_code = action;
        ctx->wire_data.res = res;
        orv_status_t st = orv_obsd_util_command(ctx);
        orv_obsd_util_release_cap(ctx);
        return st;
    }
    /* GETATTR of the context's target, no attributes asked. */
    orv_status_t getattr()
    {
        memset(&ctx->wire_data.cdb.args, 0, sizeof(ctx->wire_data.cdb.args));
        ctx->wire_data.cdb.args.getattr.obj_id = {ctx->obj_id.dev_id, ctx->obj_id.grp_id, ctx->obj_id.obj_id};
        orv_obsd_getattr_res_t r;
        memset(&r, 0, sizeof(r));
        orv_status_t st = command(ORV_OBSD_GETATTR, &r);
        return st != ORV_OK ? st : (orv_status_t)r.status;
    }
    /* LIST of the target's groups, at most max (at most 100) asked: the
     * command's status, the count listed in *count. */
    orv_status_t list_count(unsigned max, unsigned *count)
    {
        orv_stor_obj_id_t ids[100];
        orv_obsd_list_res_t lr{};
        lr.entries = ids;
        memset(&ctx->wire_data.cdb.args, 0, sizeof(ctx->wire_data.cdb.args));
        ctx->wire_data.cdb.args.list.max_entries = max < 100 ? max : 100;
        orv_status_t st = command(ORV_OBSD_LIST, &lr);
        *count = (unsigned)lr.count;
        return st;
    }
    std::vector<sent_command> sent()
    {
        std::lock_guard<std::mutex> g(m);
        return sent_;
    }
    size_t sent_count(orv_obsd_action_t action)
    {
        size_t n = 0;
        for (const auto &c : sent())
            n += c.blk.action == action;
        return n;
    }

private:
    bool up = false, ips_held = false;
    orv_bool_t saved_kobsd = ORV_FALSE;
    std::mutex m;
    std::vector<sent_command> sent_;
    decltype(orv_obsd_bindcache_get) saved_get = nullptr;
    decltype(orv_obsd_bindcache_release) saved_release = nullptr;
    decltype(orv_obsd_bindcache_deprecate) saved_deprecate = nullptr;
    decltype(orv_obsd_ips_cmd_scsi_ext) saved_scsi = nullptr;

    static orv_status_t get(orv_uint32_t, const orv_uint8_t *, orv_uint64_t *mgr_id, const orv_timespec_t *,
                            const orv_completion_t *, orv_rm_bindcache_res_t *res)
    {
        fixture *f = current();
        for (size_t i = 0; i < NDEV; i++)
            if (dev_id(i) == *mgr_id) {
                static int marker;
                res->status = ORV_OK;
                res->mgr_id = *mgr_id;
                res->session_id = f->sid[i];
                res->binding_entry = &marker;
                return ORV_OK;
            }
        res->status = ORV_E_NOT_FOUND;
        return ORV_E_NOT_FOUND;
    }
    static orv_status_t release(orv_rm_bindcache_res_t *res)
    {
        res->binding_entry = nullptr;
        return ORV_OK;
    }
    static orv_status_t deprecate(orv_rm_bindcache_res_t *, const orv_uint8_t *, orv_uint32_t) { return ORV_OK; }
    static orv_status_t scsi(orv_ips_session_id_t sid, orv_ips_lun_t lun, const orv_ips_buffer_t *cdb,
                             orv_uint32_t cmd_flags, orv_uint32_t edtl, orv_uint32_t bdtl,
                             const orv_ips_buffer_t *imm_buf, const orv_sg_entry_t *imm_sg,
                             const orv_ips_callback_t *ucb, const orv_ips_buffer_t *dob, const orv_ips_buffer_t *dib,
                             const orv_sg_entry_t *sgin, const orv_sg_entry_t *sgout, orv_ips_cmd_desc_t *cmd_desc_buf,
                             orv_ips_scsi_cmd_results_t *results, orv_ips_tag_t *cmd_tag,
                             orv_ips_tag_t *cmd_tag_local, const orv_timespec_t *expire_time)
    {
        fixture *f = current();
        {
            std::lock_guard g(f->m);
            sent_command c{}; /* its pointers are not kept valid: the fields only */
            uint8_t ascq = 0;
            c.dev = 0;
            c.sid = sid;
            for (size_t i = 0; i < NDEV; i++)
                if (f->sid[i] == sid)
                    c.dev = dev_id(i);
            if (orv_sim_osd_obj_parse(static_cast<const orv_uint8_t *>(cdb->ptr), cdb->size, &c.blk, &ascq))
                f->sent_.push_back(c);
        }
        return f->saved_scsi(sid, lun, cdb, cmd_flags, edtl, bdtl, imm_buf, imm_sg, ucb, dob, dib, sgin, sgout,
                             cmd_desc_buf, results, cmd_tag, cmd_tag_local, expire_time);
    }
};

} // namespace orv_obsd_util_loopback
