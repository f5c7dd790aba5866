/*
 * One empty file laid out over several loopback storage-device processes:
 * the file manager's record of it, its orvnode (the fixture's node) with
 * an exclusive callback held, and the storage glue's layers under it.
 * SetUp calls start_file(); TearDown stop_file() after stopping what the
 * test added on top.
 */
#ifndef ORV_TESTS_FS_CLIENT_REALM_DEVICES_FILE_FIXTURE_H
#define ORV_TESTS_FS_CLIENT_REALM_DEVICES_FILE_FIXTURE_H

#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "bench/common/orv_bench_osd_devices.h"
#include "fs/client/orv_fs_client_cap_deprecate.h"
#include "fs/client/orv_fs_client_llapi_attrib_acquire.h"
#include "fs/client/orv_fs_client_llapi_io.h"
#include "fs/client/orv_fs_client_llapi_io_pages.h"
#include "fs/client/orv_fs_client_llapi_io_read.h"
#include "fs/client/orv_fs_client_llapi_io_write.h"
#include "fs/client/orv_fs_client_packed_args.h"
#include "fs/client/orv_fs_client_sam.h"
#include "sim/realm/fm/orv_sim_fm_state.h"
#include "storage/sam/orv_sam.h"
#include "tests/fs/client/realm/orv_fs_client_loopback_fixture.h"

/* The storage glue's layers over the storage access manager (started by
 * the fixture first), and a file's bytes through the data engines. */
struct orv_fs_client_storage_layers {
    bool layers = false;

    void start_storage_layers()
    {
        ASSERT_EQ(ORV_OK, orv_fs_client_cap_init());
        ASSERT_EQ(ORV_OK, orv_fs_client_llapi_io_init());
        ASSERT_EQ(ORV_OK, orv_fs_client_sam_init());
        ASSERT_EQ(ORV_OK, orv_fs_client_llapi_attrib_init());
        layers = true;
    }
    /* The layers, then the storage access manager. */
    void stop_storage_layers()
    {
        if (layers) {
            orv_fs_client_llapi_attrib_shutdown();
            orv_fs_client_sam_shutdown();
            orv_fs_client_llapi_io_shutdown();
            orv_fs_client_cap_shutdown();
            layers = false;
        }
        if (orv_sam_check_initted())
            orv_sam_shutdown();
    }
    /* The first length bytes of node's file through the read engine. */
    static std::vector<unsigned char> read_node(orv_fs_client_cache_orvnode_t *node, orv_uint64_t length)
    {
        std::vector<unsigned char> buf(length, 0xEE);
        orv_fs_client_sys_memio_t io{buf.data(), buf.size(), 0};
        orv_fs_client_packed_args_t *pa = _orv_fs_client_packed_args_get(ORV_FS_CLIENT_OP__READ, 0);
        pa->common.orvnodes[0] = node;
        auto *rd = orv_fs_client_llapi_io_read_of(pa);
        memset(rd, 0, sizeof(*rd));
        rd->length = length;
        rd->cb_type = ORV_FS_CLIENT_LLAPI_IO_CB_RO;
        rd->obj_cached_length = rd->obj_storage_length = length;
        rd->end_of_previous_read = ~0ull;
        rd->memio = &io;
        EXPECT_EQ(orv_fs_client_llapi_io_read(pa, nullptr, nullptr, nullptr), ORV_OK);
        EXPECT_EQ(rd->length_completed, length);
        orv_fs_client_packed_args_put(pa);
        return buf;
    }
    /* A write frame as the VFS worker sets it up (the whole range, one
     * call) over the caller's memory io. */
    static orv_fs_client_packed_args_t *write_frame(orv_fs_client_cache_orvnode_t *node, orv_uint64_t offset,
                                                    const std::vector<unsigned char> &data, orv_uint32_t cb,
                                                    orv_fs_client_sys_memio_t *io)
    {
        orv_fs_client_packed_args_t *pa = _orv_fs_client_packed_args_get(ORV_FS_CLIENT_OP__WRITE, 0);
        pa->common.orvnodes[0] = node;
        pa->ucreds = nullptr;
        orv_fs_client_sys_eintr_fill(&pa->eintr);
        *io = {const_cast<unsigned char *>(data.data()), data.size(), 0};
        orv_fs_client_llapi_io_write_t *w = orv_fs_client_llapi_io_write_of(pa);
        memset(static_cast<void *>(w), 0, sizeof(*w));
        w->offset = offset;
        w->length = data.size();
        w->memio = io;
        w->cb_type = cb;
        const bool trusted = cb == ORV_FS_CLIENT_LLAPI_IO_CB_EX;
        orv_mutex_lock(&node->attribs.lock);
        w->obj_cached_length = trusted ? node->attribs.cached_length : ~0ull;
        w->obj_storage_length = trusted ? node->attribs.storage_length : ~0ull;
        orv_mutex_unlock(&node->attribs.lock);
        return pa;
    }
    /* data at offset (0, or a whole page) of node's file through the
     * write engine under callback cb with flags added, from a buffer
     * aligned as direct I/O asks (the test holds a page cache): its
     * status; *users the frame's users after the wait (1 when every
     * completion came). */
    static orv_status_t write_node(orv_fs_client_cache_orvnode_t *node, const std::vector<unsigned char> &data,
                                   orv_uint32_t cb, orv_uint32_t flags, orv_uint32_t *users = nullptr,
                                   orv_uint64_t offset = 0)
    {
        const size_t size = (data.size() + 4095) / 4096 * 4096;
        auto *buf = static_cast<unsigned char *>(aligned_alloc(4096, size == 0 ? 4096 : size));
        memcpy(buf, data.data(), data.size());
        std::vector<unsigned char> none;
        orv_fs_client_sys_memio_t io;
        orv_fs_client_packed_args_t *pa = write_frame(node, offset, none, cb, &io);
        io = {buf, data.size(), 0};
        orv_fs_client_llapi_io_write_t *w = orv_fs_client_llapi_io_write_of(pa);
        w->length = data.size();
        w->flags |= flags;
        const orv_status_t rc = orv_fs_client_llapi_io_write(pa, nullptr, nullptr, nullptr);
        EXPECT_EQ(orv_fs_client_llapi_io_write_wait_for_async_calls(pa), ORV_OK);
        if (users != nullptr) {
            orv_mutex_lock(&pa->lock);
            *users = w->users;
            orv_mutex_unlock(&pa->lock);
        }
        orv_fs_client_llapi_io_write_packed_args_put(pa);
        free(buf);
        return rc;
    }
    /* data at offset 0 of node's file as a direct write under a
     * read-write callback: its status. */
    static orv_status_t write_node_direct(orv_fs_client_cache_orvnode_t *node, const std::vector<unsigned char> &data)
    {
        return write_node(node, data, ORV_FS_CLIENT_LLAPI_IO_CB_RW, ORV_FS_CLIENT_LLAPI_IO_WRITE_F_DIRECT_IO);
    }
    /* Releases the pages of a synced I/O list and gives the list back. */
    static void release_synced_list(orv_fs_client_llapi_io_list_t **l)
    {
        for (auto *it = orv_fs_client_llapi_io_iolist_first_item(*l); it != nullptr;) {
            void *next = nullptr;
            orv_list_dl_next(&(*l)->items, it, &next);
            orv_fs_client_llapi_io_page_ops.release(it->cache_data, 0);
            it = static_cast<orv_fs_client_llapi_io_list_item_t *>(next);
        }
        orv_fs_client_llapi_io_putback_iolist(l);
    }
    /* How many bytes differ (a length mismatch counts the longer length). */
    static size_t differences(const std::vector<unsigned char> &got, const std::vector<unsigned char> &want)
    {
        size_t bad = got.size() == want.size() ? 0 : std::max(got.size(), want.size());
        for (size_t i = 0; i < std::min(got.size(), want.size()); i++)
            bad += got[i] != want[i];
        return bad;
    }
};

class orv_fs_client_devices_file_fixture : public orv_fs_client_one_fm_fixture, protected orv_fs_client_storage_layers {
protected:
    orv_fs_client_devices_file_fixture() : orv_fs_client_one_fm_fixture(orv_bench_osd_secret()) {}
    orv_bench_osd_devices devs;

    void start_file(size_t devices, const orv_agg_layout_hdr_t &layout)
    {
        devs.reuse = true;
        devs.start_devices(devices);
        if (!start_with_fm())
            return;
        ASSERT_EQ(ORV_OK, orv_sam_init());
        devs.open();
        start_storage_layers();
        if (HasFatalFailure())
            return;
        orv_stor_obj_id_t id{0x0200000000000009ull, devs.obj.obj_id, (orv_uint32_t)devs.obj.grp_id};
        orv_uint64_t mgr = FM1;
        ASSERT_EQ(ORV_FS_CLIENT_E_ORVNODE_NOT_FOUND,
                  orv_fs_client_cache_orvnode_lookup(&mgr, &id, nullptr, 0, nullptr, &mount.mp, &mount.realm,
                                                     ORV_FS_CLIENT_ORVNODE_TYPE_FILE, &node));
        orv_sim_fm_object_t o;
        o.obj_id = id;
        o.length = 0;
        o.layout = layout;
        for (size_t i = 0; i < devices; i++)
            o.devices.push_back(devs.dev[i]->obj.dev_id);
        st1.add_object(o);
        node->attribs.layout_hdr = layout;
        node->attr.comp_count = (orv_uint32_t)devices;
        hold_exclusive_callback();
    }
    void stop_file()
    {
        stop_storage_layers();
        devs.close();
        for (orv_bench_osd_object *b : devs.dev) {
            b->dev.stop();
            delete b;
        }
        devs.dev.clear();
        stop_layers();
        fm1.stop();
        orv_rm_loopback::fixture::TearDown();
    }
    /* The file's first length bytes through the read engine. */
    std::vector<unsigned char> read_file(orv_uint64_t length) { return read_node(node, length); }
};

#endif
