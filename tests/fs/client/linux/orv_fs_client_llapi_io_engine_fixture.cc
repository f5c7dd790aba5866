/* The write and sync engines' shared fixture. */
#include "tests/fs/client/linux/orv_fs_client_llapi_io_engine_fixture.h"

#include <cstring>

#include "fs/client/orv_fs_client_stats.h"
#include "fs/client/orv_fs_client_trace.h"
#include "fs/client/linux/orv_kernel_fs_client_page_aops.h"
#include "fs/client/linux/orv_kernel_fs_client_tables.h"
#include "sec/ucreds/orv_sec_ucreds.h"
#include "fs/client/orv_fs_client_llapi_io_read.h"

namespace {

using list_t = orv_fs_client_llapi_io_list_t;

orv_status_t test_cap(orv_fs_client_cache_orvnode_t *, orv_sec_ucreds_t *, orv_uint32_t mode, orv_uint64_t offset,
                      orv_uint64_t length, orv_uint64_t *, orv_eintr_t *, orv_fs_client_cap_t **)
{
    std::lock_guard<std::mutex> g(IoEngineTest::mu);
    IoEngineTest::caps.push_back({mode, offset, length});
    return IoEngineTest::cap_status;
}

/* The list's bytes from the store (up to the stored length). */
void read_into(list_t *l)
{
    orv_fs_client_sam_read_t *rd = orv_fs_client_sam_read_of(l);
    orv_uint64_t at = rd->req.args.offset, got = 0;
    for (orv_sg_entry_t *e = orv_fs_client_llapi_io_iolist_get_sglist(l); e != nullptr; e = e->next)
        for (size_t i = 0; i < e->chunk_size; i++, at++)
            if (at < IoEngineTest::stored_length) {
                static_cast<orv_uint8_t *>(e->buffer)[i] = IoEngineTest::store[at];
                got++;
            }
    rd->results.bytes_read = got;
    rd->results.status = 0;
}

orv_status_t test_read(list_t *l, orv_fs_client_sam_read_done_t done, void *arg1, void *arg2)
{
    std::function<void()> hook;
    {
        std::lock_guard<std::mutex> g(IoEngineTest::mu);
        IoEngineTest::reads.push_back({orv_fs_client_sam_read_of(l)->req.args.offset, l->length});
        hook = IoEngineTest::on_read;
        if (IoEngineTest::defer_reads) {
            IoEngineTest::pending_reads.push_back({l, done, arg1, arg2});
        } else if (IoEngineTest::read_status == 0) {
            read_into(l);
        }
    }
    if (hook)
        hook();
    if (IoEngineTest::defer_reads)
        return ORV_E_IN_PROGRESS;
    return IoEngineTest::read_status;
}

orv_status_t test_write(list_t *l, orv_fs_client_sam_glue_done_t done, void *arg1, void *arg2)
{
    orv_fs_client_sam_write_state_t *w = orv_fs_client_sam_write_state(l);
    orv_status_t s;
    std::function<void()> hook;
    {
        std::lock_guard<std::mutex> g(IoEngineTest::mu);
        IoEngineTest::writes.push_back({l->offset, l->length});
        EXPECT_EQ(w->req_flags, 64u);
        s = IoEngineTest::write_status;
        hook = IoEngineTest::on_write;
        if (s == 0) {
            orv_uint64_t at = l->offset;
            for (orv_sg_entry_t *e = orv_fs_client_llapi_io_iolist_get_sglist(l); e != nullptr; e = e->next)
                for (size_t i = 0; i < e->chunk_size; i++, at++) {
                    if (at >= IoEngineTest::store.size())
                        IoEngineTest::store.resize(at + 1);
                    IoEngineTest::store[at] = static_cast<const orv_uint8_t *>(e->buffer)[i];
                }
            if (at > IoEngineTest::stored_length)
                IoEngineTest::stored_length = at;
        }
    }
    if (hook)
        hook();
    w->results.status = 0;
    if (done == nullptr)
        return s;
    done(arg1, arg2, &w->results, s);
    return ORV_E_IN_PROGRESS;
}

orv_status_t test_coherent_get(orv_fs_client_packed_args_t *pa, orv_uint8_t index, orv_fs_client_coherent_done_t done,
                               void *arg1, void *arg2)
{
    IoEngineTest::coherent_gets++;
    pa->coherent[index].cb_type = IoEngineTest::coherent_cb;
    /* The status answers the request for a capability. */
    const orv_status_t rc = (pa->coherent_req.type & ORV_FS_CLIENT_COHERENT_CAP) ? IoEngineTest::coherent_status : 0;
    if (done == nullptr)
        return rc;
    done(rc, arg1, arg2);
    return ORV_E_IN_PROGRESS;
}

/* What the system call's glue gives back after a write: the credentials
 * the frame holds (the engine swaps in the writer's). */
void drop_creds(orv_fs_client_packed_args_t *pa)
{
    if (pa->ucreds != nullptr)
        orv_sec_ucreds_drop(&pa->ucreds);
}

} // namespace

void IoEngineTest::SetUp()
{
    GlueTest::SetUp();
    ASSERT_EQ(orv_fs_client_trace_init(), ORV_OK);
    ASSERT_EQ(orv_fs_client_stats_init(), ORV_OK);
    ASSERT_EQ(orv_fs_client_packed_arg_init(), ORV_OK);
    ASSERT_EQ(orv_fs_client_llapi_io_init(), ORV_OK);
    orv_fs_client_opstats_reset();
    (void)orv_fs_client_opstats_reset_exported();
    orv_fs_client_llapi_io_write_opstats = {};
    file = node(1, 0, ORV_FS_CLIENT_ORVNODE_TYPE_FILE);
    orv_test_stripe_width::stripe(&file->attribs.layout_hdr);
    /* Large enough a per-file dirty limit that no write splits. */
    orv_kernel_fs_client_cache_data__max_amount_written_per_file_in_buffers = 1 << 20;
    store.assign(1 << 20, 0);
    stored_length = 0;
    reads.clear();
    writes.clear();
    caps.clear();
    cap_status = read_status = write_status = 0;
    defer_reads = false;
    pending_reads.clear();
    on_read = nullptr;
    on_write = nullptr;
    orv_fs_client_llapi_io_page_ops_t pages{};
    orv_kernel_fs_client_cache_data_fill_io_page_ops(&pages);
    orv_fs_client_llapi_io_pages_set_ops(&pages);
    orv_fs_client_llapi_io_write_ops_t o{test_cap, test_read};
    orv_fs_client_llapi_io_write_set_ops(&o);
    orv_fs_client_llapi_io_sync_set_write(test_write);
    orv_fs_client_llapi_io_read_into_iolist_set_read(test_read);
    /* Write-back runs as the file's writer, as an open for writing
     * leaves it, with coherent access the test decides. */
    writer.refcnt = 1;
    orv_sec_ucreds_take(&writer);
    file->u.file.ucreds = &writer;
    coherent_status = 0;
    coherent_cb = ORV_FS_CLIENT_LLAPI_IO_CB_EX;
    coherent_gets = 0;
    orv_kernel_fs_client_page_aops_set_coherent_get(test_coherent_get);
    /* The suites open the file as open would leave it, each with its own
     * open-file state, without open and release (no realm behind the
     * node). */
    static const struct file_operations fops = [] {
        struct file_operations f = orv_kernel_fs_client_file_fops;
        f.open = nullptr;
        f.release = nullptr;
        return f;
    }();
    inode(file)->i_fop = &fops;
}

void IoEngineTest::TearDown()
{
    complete_reads();
    for (auto *pa : frames) {
        drop_creds(pa);
        orv_fs_client_llapi_io_write_packed_args_put(pa);
    }
    frames.clear();
    for (auto *io : memios)
        delete io;
    memios.clear();
    orv_fs_client_llapi_io_write_set_ops(nullptr);
    orv_fs_client_llapi_io_sync_set_write(nullptr);
    orv_fs_client_llapi_io_read_into_iolist_set_read(nullptr);
    orv_kernel_fs_client_page_aops_set_coherent_get(nullptr);
    orv_fs_client_llapi_io_pages_set_ops(nullptr);
    orv_kernel_fs_client_cache_data__max_amount_written_per_file_in_buffers = 0;
    EXPECT_EQ(orv_fs_client_llapi_io_tracked_count(), 0u) << "an I/O list was left";
    truncate_inode_pages(inode(file)->i_mapping, 0);
    if (file->u.file.ucreds != nullptr)
        orv_sec_ucreds_drop(&file->u.file.ucreds);
    EXPECT_EQ(writer.refcnt.load(), 1u) << "a credentials reference was kept or dropped twice";
    orv_fs_client_llapi_io_shutdown();
    orv_fs_client_packed_arg_shutdown();
    orv_fs_client_stats_shutdown();
    orv_fs_client_trace_shutdown();
    current->pending = 0;
    recalc_sigpending();
    GlueTest::TearDown();
}

orv_fs_client_packed_args_t *IoEngineTest::frame(orv_uint64_t offset, orv_uint64_t length, const orv_uint8_t *data,
                                                 orv_uint32_t cb, orv_uint32_t flags)
{
    orv_fs_client_packed_args_t *pa = _orv_fs_client_packed_args_get(ORV_FS_CLIENT_OP__WRITE, 0);
    EXPECT_NE(pa, nullptr);
    pa->common.orvnodes[ORV_FS_CLIENT_ORVNODE_TO] = file;
    pa->ucreds = nullptr;
    orv_fs_client_sys_eintr_fill(&pa->eintr);
    auto *io = new orv_kernel_fs_client_memio_t{};
    io->kind = ORV_KERNEL_FS_CLIENT_MEMIO_KERNEL;
    io->kernel_buf = const_cast<orv_uint8_t *>(data);
    orv_fs_client_llapi_io_write_t *w = orv_fs_client_llapi_io_write_of(pa);
    memset(static_cast<void *>(w), 0, sizeof(*w));
    w->offset = offset;
    w->length = length;
    w->memio = io;
    w->cb_type = cb;
    w->flags = flags;
    w->obj_cached_length = file->attribs.cached_length;
    w->obj_storage_length = file->attribs.storage_length;
    memios.push_back(io);
    return pa;
}

orv_status_t IoEngineTest::write(orv_uint64_t offset, orv_uint64_t length, const orv_uint8_t *data, orv_uint32_t cb,
                                 orv_uint32_t flags, orv_uint64_t *completed)
{
    orv_fs_client_packed_args_t *pa = frame(offset, length, data, cb, flags);
    const orv_status_t rc = orv_fs_client_llapi_io_write(pa, nullptr, nullptr, nullptr);
    if (completed != nullptr)
        *completed = orv_fs_client_llapi_io_write_of(pa)->length_completed;
    drop_creds(pa);
    orv_fs_client_llapi_io_write_packed_args_put(pa);
    return rc;
}

void IoEngineTest::put(orv_fs_client_packed_args_t *pa)
{
    drop_creds(pa);
    orv_fs_client_llapi_io_write_packed_args_put(pa);
}

void IoEngineTest::complete_reads()
{
    std::vector<deferred> v;
    {
        std::lock_guard<std::mutex> g(mu);
        v.swap(pending_reads);
    }
    for (auto &d : v) {
        {
            std::lock_guard<std::mutex> g(mu);
            read_into(d.list);
        }
        d.done(d.arg1, d.arg2, &orv_fs_client_sam_read_of(d.list)->results, 0);
    }
}

size_t IoEngineTest::mismatches(orv_uint64_t offset, orv_uint64_t length, const orv_uint8_t *want)
{
    size_t bad = 0;
    for (orv_uint64_t at = offset; at < offset + length;) {
        struct page *p = cached(at);
        const orv_uint64_t in = at % P, n = std::min(P - in, offset + length - at);
        if (p == nullptr) {
            bad += n;
        } else {
            const auto *b = static_cast<const orv_uint8_t *>(page_address(p));
            for (orv_uint64_t i = 0; i < n; i++)
                bad += b[in + i] != want[at - offset + i];
            put_page(p);
        }
        at += n;
    }
    return bad;
}

void IoEngineTest::cache_page(orv_uint64_t offset, orv_uint8_t fill, bool dirty)
{
    struct page *p = nullptr;
    orv_bool_t loaded;
    ASSERT_EQ(orv_kernel_fs_client_cache_data_lookup(file, offset, 0, &p, &loaded), ORV_OK);
    memset(page_address(p), fill, P);
    orv_kernel_fs_client_cache_data_set_loaded_clean_from_read_in_flight(p);
    if (dirty)
        file->sys_specific.dirty_pages++;
    orv_kernel_fs_client_cache_data_shared_release(p, dirty ? (orv_uint32_t)ORV_KERNEL_FS_CLIENT_RELEASE_DIRTY : 0u);
}

void IoEngineTest::fill_store(orv_uint64_t length)
{
    for (orv_uint64_t i = 0; i < length; i++)
        store[i] = pattern(i);
    stored_length = length;
}
