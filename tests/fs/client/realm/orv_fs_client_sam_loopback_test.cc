/*
 * The storage access glue end to end: capabilities from a loopback file
 * manager that mints them with a loopback storage device's secret, pages
 * of a simple object written through the glue to that device and read
 * back byte for byte, and a capability altered on its way refused by the
 * device.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "bench/common/orv_bench_osd_object.h"
#include "fs/client/orv_fs_client_cap_deprecate.h"
#include "fs/client/orv_fs_client_sam_glue.h"
#include "sim/realm/fm/orv_sim_fm_state.h"
#include "storage/sam/orv_sam.h"
#include "tests/fs/client/realm/orv_fs_client_loopback_fixture.h"

namespace {

// Each test starts a loopback file manager, a storage device and the client layers, then sets up
// one node standing for the device's object. Lists built by make_list() go through the glue, whose
// write operation is replaced by altering_write(), so a test can count writes and spoil one. Reads
// go into fresh buffers, and contents() compares them with the bytes of an earlier write list. The
// hook talks to the tests through file-level globals, which SetUp resets for each test.
constexpr orv_uint64_t FM1 = 0x0400000000000011ull;
constexpr orv_uint32_t kUnits = 8;

using list_t = orv_fs_client_llapi_io_list_t;

/* The manager's write, with the capability of its first call altered
 * while that call runs. */
bool alter_next = false;
// The outcome of the altered call as the hook saw it, kept apart from what the glue returns to the
// test.
orv_status_t altered_status = ORV_OK;
orv_uint32_t writes = 0;
orv_status_t altering_write(orv_uint32_t flags, const orv_uint8_t *realm, orv_sam_write_args_t *args,
                            orv_sam_obj_sec_t *sec, const orv_sg_entry_t *sg, const orv_timespec_t *deadline,
                            orv_sam_completion_t cb, void *arg1, orv_uint64_t arg2, orv_sam_write_res_t *res,
                            void *buf, orv_uint32_t len)
{
    writes++;
    if (!alter_next)
        return _orv_sam_write(flags, realm, args, sec, sg, deadline, cb, arg1, arg2, res, buf, len);
    // Cleared before the call, so one setting of the flag spoils exactly one write.
    alter_next = false;
    /* One bit of the permissions the capability grants (their last byte). */
    auto *bytes = const_cast<orv_uint8_t *>(sec->map_ccaps->ccaps.data[0].buffer);
    const orv_uint32_t at = 15;
    // XOR with the same bit undoes itself: a byte of 0x03 goes out as 0x02 and is 0x03 again after
    // the second flip. The buffer belongs to the caller, so it has to leave as it came.
    bytes[at] ^= 0x01;
    // Issued without a completion even when the caller gave one, so the call is over before the
    // bit is put back.
    orv_status_t rc = _orv_sam_write(flags, realm, args, sec, sg, deadline, nullptr, nullptr, 0, res, buf, len);
    bytes[at] ^= 0x01;
    // A refusal can come as the return code or, when that is ORV_OK, as the status inside the
    // result; either one ends up here.
    altered_status = rc != ORV_OK ? rc : (orv_status_t)res->status;
    if (cb != nullptr) {
        // A caller that passed a completion gets it here, in its own thread, and then the
        // in-progress code, so it still sees the asynchronous form.
        cb(arg1, arg2, res, altered_status);
        return ORV_E_IN_PROGRESS;
    }
    return altered_status;
}

class SamLoopback : public orv_fs_client_loopback_fixture {
protected:
    orv_sim_fm_t fm1;
    // fm1 is given a pointer to this state, so TearDown stops fm1 before the members are
    // destroyed.
    orv_sim_fm_state_t st1{FM1, orv_bench_osd_secret()};
    orv_bench_osd_object dev;
    // Set once all the layer inits have succeeded, so TearDown does not shut down layers that
    // never started.
    bool layers = false;
    // Backing memory of the lists. When the outer vector grows, the inner vectors are moved and
    // keep their heap blocks, so addresses already handed to a list stay valid.
    std::vector<std::vector<orv_uint8_t>> units;
    std::vector<list_t *> lists;

    void shape() override
    {
        // Started first, because the address registered for FM1 is built from its port.
        ASSERT_EQ(ORV_OK, fm1.start());
        fm1.set_state(&st1);
        realm.mgrs[FM1].addrs = {orv_sim_loopback(fm1.port())};
    }
    void SetUp() override
    {
        orv_rm_loopback::fixture::SetUp();
        // A fatal assertion inside a called function returns only from that function, so SetUp has
        // to check and stop by itself.
        if (HasFatalFailure())
            return;
        start_layers();
        if (HasFatalFailure())
            return;
        orv_bench_osd_start_device(&dev);
        orv_obsd_set_static_ips_session(ORV_TRUE);
        // TearDown shuts these four down in exactly the reverse order.
        ASSERT_EQ(ORV_OK, orv_sam_init());
        ASSERT_EQ(ORV_OK, orv_fs_client_cap_init());
        ASSERT_EQ(ORV_OK, orv_fs_client_llapi_io_init());
        ASSERT_EQ(ORV_OK, orv_fs_client_sam_init());
        layers = true;
        orv_bench_osd_open_object(&dev, 0);
        /* The file is the device's object: its number and group. */
        orv_stor_obj_id_t id{};
        // The device number is a fixed value, not taken from dev.obj; the device itself is named
        // to the manager through o.devices below.
        id.dev_id = 0x0200000000000001ull;
        id.obj_id = dev.obj.obj_id;
        id.grp_id = dev.obj.grp_id;
        orv_uint64_t mgr = FM1;
        // Not found is the expected answer on a first lookup; the node is handed back all the
        // same, as the next assertion checks.
        ASSERT_EQ(orv_fs_client_cache_orvnode_lookup(&mgr, &id, nullptr, 0, nullptr, &mount.mp, &mount.realm,
                                                     ORV_FS_CLIENT_ORVNODE_TYPE_FILE, &node),
                  ORV_FS_CLIENT_E_ORVNODE_NOT_FOUND);
        ASSERT_NE(node, nullptr);
        orv_sim_fm_object_t o;
        o.obj_id = id;
        o.layout.type = ORV_AGG_TYPE_SIMPLE;
        o.devices = {dev.obj.dev_id};
        st1.add_object(o);
        // The node's own view is set by hand to agree with the manager's object: a simple layout
        // with one component.
        node->attribs.layout_hdr.type = ORV_AGG_TYPE_SIMPLE;
        node->attr.comp_count = 1;
        orv_sim_fm_answer_t keep_ex;
        keep_ex.fill = [](const orv_rpc_gen_op_t *op, void *const *, void *const *outs) {
            // Start-write replies name the exclusive type, matching the callback that
            // grant_exclusive_callback() registers on the node.
            if (strstr(op->call_name, "start_write") != nullptr)
                static_cast<orv_fm_obj_start_write_rpc_res_v1_t *>(outs[0])->new_callback_type = ORV_FM_CB_TYPE_EX;
        };
        fm1.set_default(keep_ex);
        grant_exclusive_callback();
        orv_fs_client_sam_ops_t ops{};
        ops.write = altering_write;
        orv_fs_client_sam_set_ops(&ops);
        alter_next = false;
        altered_status = ORV_OK;
        writes = 0;
    }
    void TearDown() override
    {
        // The hook is removed before anything is taken down.
        orv_fs_client_sam_set_ops(nullptr);
        // Lists go back while the layers that made them are still up.
        for (list_t *l : lists)
            orv_fs_client_llapi_io_putback_iolist(&l);
        if (layers) {
            if (node != nullptr)
                (void)orv_fs_client_cap_deprecate_caps_on_orvnode(node, nullptr, 3, nullptr, nullptr, nullptr);
            orv_fs_client_sam_shutdown();
            orv_fs_client_llapi_io_shutdown();
            orv_fs_client_cap_shutdown();
            if (orv_sam_check_initted())
                orv_sam_shutdown();
            orv_obsd_close_static_ips_session();
            orv_obsd_set_static_ips_session(ORV_FALSE);
            dev.dev.stop();
        }
        stop_layers();
        fm1.stop();
        orv_rm_loopback::fixture::TearDown();
    }
    /* An exclusive callback from the manager, kept in the node's cache. */
    void grant_exclusive_callback()
    {
        orv_fm_obj_get_r_capability_args_t req{};
        req.target_mgr = FM1;
        req.obj_id = node->obj_id;
        req.desired_cb_type = ORV_FM_CB_TYPE_EX;
        orv_fm_obj_get_r_capability_res_t res{};
        orv_uint32_t rflags = 0;
        // The reply carries the callback's id, type, handle and expiry, which the registration
        // below needs, so it is freed only after that.
        ASSERT_EQ(ORV_OK, orv_fs_client_fm_get_r_capability(node, nullptr, nullptr, 0, &rflags, &req, &res, nullptr,
                                                            nullptr, nullptr, nullptr));
        orv_int32_t out = 0;
        ASSERT_EQ(ORV_OK, orv_fs_client_callback_register(node, &res.reply_serial, res.callback_id,
                                                          res.callback_type, res.cb_client_handle,
                                                          &res.cb_expiration_time, nullptr, &out));
        orv_fm_obj_get_r_capability_res_free(&res);
    }
    /* A list of kUnits cache units at offset 0, unit i filled by fill(i). */
    list_t *make_list(orv_uint32_t kind, orv_uint8_t (*fill)(orv_uint32_t, orv_uint32_t))
    {
        const orv_uint64_t unit = orv_fs_client_llapi_io_unit();
        list_t *l = nullptr;
        for (orv_uint32_t i = 0; i < kUnits; i++) {
            units.emplace_back(unit);
            for (orv_uint32_t j = 0; j < unit; j++)
                units.back()[j] = fill(i, j);
            void *buf = units.back().data();
            // The first unit creates the list and the rest extend it without gaps: with a 128-byte
            // unit, i = 3 covers bytes 384 to 511.
            if (i == 0)
                EXPECT_EQ(ORV_OK, orv_fs_client_llapi_io_create_iolist(node, 0, unit, buf, 1, kind, 1, &l));
            else
                EXPECT_EQ(ORV_OK, orv_fs_client_llapi_io_expand_iolist(l, i * unit, unit, buf, 1));
        }
        lists.push_back(l);
        orv_gettime_no_unique(&l->created);
        return l;
    }
    // Copies a whole unit from each item in list order, which is right for lists from make_list(),
    // where no item is partial.
    std::vector<orv_uint8_t> contents(list_t *l)
    {
        std::vector<orv_uint8_t> out;
        void *item = nullptr;
        for (orv_list_dl_head(&l->items, &item); item != nullptr; orv_list_dl_next(&l->items, item, &item)) {
            auto *it = static_cast<orv_fs_client_llapi_io_list_item_t *>(item);
            auto *b = static_cast<orv_uint8_t *>(orv_fs_client_sys_cache_data_address(it->cache_data));
            out.insert(out.end(), b, b + orv_fs_client_llapi_io_unit());
        }
        return out;
    }
    orv_status_t read_back(list_t *l)
    {
        // The read request lives in storage tied to the list, so it is cleared before the object
        // and offset are filled in.
        orv_fs_client_sam_read_t *rd = orv_fs_client_sam_read_of(l);
        memset(static_cast<void *>(rd), 0, sizeof(*rd));
        rd->req.args.obj_id = node->obj_id;
        rd->req.args.offset = l->offset;
        l->sam_flags = ORV_FS_CLIENT_SAM_READ_F_BASE;
        return orv_fs_client_sam_read(l, nullptr, nullptr, nullptr);
    }
};

// Unit 1, byte 2 gives 31 + 14 + 1 = 46. The eight units start with different values, so swapped
// or shifted units show up in the comparison.
orv_uint8_t pattern(orv_uint32_t unit, orv_uint32_t byte) { return (orv_uint8_t)(unit * 31 + byte * 7 + 1); }
orv_uint8_t zero(orv_uint32_t, orv_uint32_t) { return 0; }
orv_uint8_t other(orv_uint32_t, orv_uint32_t) { return 0xEE; }

TEST_F(SamLoopback, PagesWrittenThroughTheGlueReadBackByteForByte)
{
    list_t *w = make_list(ORV_FS_CLIENT_IOLIST__WRITE, pattern);
    const std::vector<orv_uint8_t> written = contents(w);
    ASSERT_EQ(ORV_OK, orv_fs_client_sam_write(w, nullptr, nullptr, nullptr));
    EXPECT_EQ(writes, 1u);
    // The write past the old end also has to move the node's storage length, to 1024 with a
    // 128-byte unit.
    EXPECT_EQ(node->attribs.storage_length, kUnits * orv_fs_client_llapi_io_unit());

    list_t *r = make_list(ORV_FS_CLIENT_IOLIST__READ, zero);
    ASSERT_EQ(ORV_OK, read_back(r));
    EXPECT_EQ(contents(r), written);
}

TEST_F(SamLoopback, ACapabilityAlteredOnItsWayIsRefused)
{
    list_t *first = make_list(ORV_FS_CLIENT_IOLIST__WRITE, pattern);
    ASSERT_EQ(ORV_OK, orv_fs_client_sam_write(first, nullptr, nullptr, nullptr));
    /* the device refuses the altered capability: nothing of the second
     * write reaches the object */
    list_t *second = make_list(ORV_FS_CLIENT_IOLIST__WRITE, other);
    // Set only after the first write has gone through unaltered, so the object holds known bytes
    // to compare against.
    alter_next = true;
    EXPECT_NE(ORV_OK, orv_fs_client_sam_write(second, nullptr, nullptr, nullptr));
    EXPECT_NE(altered_status, ORV_OK);
    // Two calls in all: the refused write was not issued again.
    EXPECT_EQ(writes, 2u);
    list_t *r = make_list(ORV_FS_CLIENT_IOLIST__READ, zero);
    ASSERT_EQ(ORV_OK, read_back(r));
    EXPECT_EQ(contents(r), contents(first));
}

} // namespace
