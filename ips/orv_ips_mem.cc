/*
 * Transport memory: freelists, main-pool buffers, inline and heap
 * vectors and indexes, scatter-gather conversion and offset search.
 */
#include "ips/orv_ips_mem.h"

#include <string.h>

#include "common/orv_assert.h"
#include "common/orv_mem.h"
#include "common/orv_shutdown.h"
#include "debug/orv_debug_data.h"
#include "ips/orv_ips.h"
#include "ips/orv_ips_cfg.h"
#include "ips/orv_ips_cmd_desc.h"
#include "ips/orv_ips_log.h"
#include "ips/orv_ips_nexus.h"
#include "ips/orv_ips_trace.h"

orv_freelist_t *orv_ips_mem_idref_freelist = nullptr;
orv_freelist_t *orv_ips_mem_cmd_desc_freelist = nullptr;

namespace {

constexpr orv_uint32_t ORV_IPS_FL_FLAGS = ORV_FREELIST_FLAG_SLAB_RETRY;
constexpr orv_uint32_t ORV_IPS_IOVEC_ENTRY_SIZE = sizeof(orv_sock_iovec_t);
static_assert(sizeof(orv_sock_iovec_t) == 16);

struct orv_ips_fl_desc {
    orv_freelist_t **flp;
    const char *name;
    size_t item_size;
    size_t link_offset;
    const orv_int32_t *max_items;
    const orv_int32_t *initial_items;
    orv_freelist_init_proc_t init;
    orv_freelist_clean_proc_t clean;
};

void *orv_ips_fl_get(orv_freelist_t *fl, const char *file, int line)
{
    return fl == nullptr ? nullptr : fl->get_proc(fl, 0, ORV_TRUE, 0, file, line);
}

void orv_ips_fl_put(orv_freelist_t *fl, void *item)
{
    fl->put_proc(fl, item, 0, 0, ORV_FILE_LINE);
}

/* Takes an inline-vector bit of cd: 0 or 1, or -1 when both are held. */
int orv_ips_mem_static_iovec_take(orv_ips_cmd_desc_t *cd)
{
    orv_uint32_t old = __atomic_load_n(&cd->flags, __ATOMIC_ACQUIRE);
    for (;;) {
        orv_uint32_t bit;
        if (!(old & ORV_IPS_CMD_FLAG_STATIC_IOVEC_0))
            bit = ORV_IPS_CMD_FLAG_STATIC_IOVEC_0;
        else if (!(old & ORV_IPS_CMD_FLAG_STATIC_IOVEC_1))
            bit = ORV_IPS_CMD_FLAG_STATIC_IOVEC_1;
        else
            return -1;
        if (__atomic_compare_exchange_n(&cd->flags, &old, old | bit, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
            return bit == ORV_IPS_CMD_FLAG_STATIC_IOVEC_0 ? 0 : 1;
    }
}

} // namespace

orv_status_t orv_ips_cmd_logout_args_init(void *item, void *rock)
{
    orv_ips_cmd_logout_args_t *la = (orv_ips_cmd_logout_args_t *)item;
    la->count = 0;
    return orv_mutex_init(&la->lock);
}

void orv_ips_cmd_logout_args_clean(void *item, void *rock)
{
    orv_ips_cmd_logout_args_t *la = (orv_ips_cmd_logout_args_t *)item;
    orv_mutex_destroy(&la->lock);
}

orv_status_t orv_ips_mem_cmd_desc_fl_init(void *item, void *rock)
{
    orv_ips_cmd_desc_t *cd = (orv_ips_cmd_desc_t *)item;
    orv_status_t st = orv_mutex_init(&cd->lock);
    if (st != ORV_OK)
        return st;
    st = orv_cond_init(&cd->done);
    if (st != ORV_OK) {
        orv_mutex_destroy(&cd->lock);
        return st;
    }
    st = orv_mutex_init(&cd->idref.idref_int_mutex);
    if (st != ORV_OK) {
        orv_cond_destroy(&cd->done);
        orv_mutex_destroy(&cd->lock);
    }
    return st;
}

void orv_ips_mem_cmd_desc_fl_clean(void *item, void *rock)
{
    orv_ips_cmd_desc_t *cd = (orv_ips_cmd_desc_t *)item;
    orv_mutex_destroy(&cd->idref.idref_int_mutex);
    orv_cond_destroy(&cd->done);
    orv_mutex_destroy(&cd->lock);
}

orv_status_t orv_ips_mem_init(orv_shutdown_list_t *sl)
{
    orv_ips_cfg_repository_t *cfg = &orv_ips_cfg_repository;
    orv_ips_mem_ctx_t *m = &orv_ips_ctx.mem;
    const orv_ips_fl_desc lists[] = {
        {&m->sock_freelist, "&orv_ips_ctx.mem.sock_freelist", sizeof(orv_ips_socket_holder_t),
         offsetof(orv_ips_socket_holder_t, freelist_next), &cfg->mem_sock_max_fl, &cfg->mem_sock_initial_fl, nullptr,
         nullptr},
        {&m->connection_ctx_freelist, "&orv_ips_ctx.mem.connection_ctx_freelist", sizeof(orv_ips_connection_ctx_t),
         offsetof(orv_ips_connection_ctx_t, next), &cfg->mem_sock_max_fl, &cfg->mem_sock_initial_fl, nullptr,
         nullptr},
        {&m->logout_arg_freelist, "&orv_ips_ctx.mem.logout_arg_freelist", sizeof(orv_ips_cmd_logout_args_t),
         offsetof(orv_ips_cmd_logout_args_t, freelist_next), &cfg->mem_logout_args_max_fl,
         &cfg->mem_logout_args_initial_fl, orv_ips_cmd_logout_args_init, orv_ips_cmd_logout_args_clean},
        {&orv_ips_mem_idref_freelist, "&orv_ips_mem_idref_freelist", sizeof(orv_ips_idref_t),
         offsetof(orv_ips_idref_t, ptr), &cfg->mem_idref_max_fl, &cfg->mem_idref_initial_fl, nullptr, nullptr},
        {&orv_ips_mem_cmd_desc_freelist, "&orv_ips_mem_cmd_desc_freelist", sizeof(orv_ips_cmd_desc_t),
         offsetof(orv_ips_cmd_desc_t, freelist_next), &cfg->mem_cmd_desc_max_fl, &cfg->mem_cmd_desc_initial_fl,
         orv_ips_mem_cmd_desc_fl_init, orv_ips_mem_cmd_desc_fl_clean},
    };
    m->sock_freelist = m->connection_ctx_freelist = m->logout_arg_freelist = nullptr;
    for (const orv_ips_fl_desc &d : lists) {
        orv_status_t st = orv_ips_mem_freelist_create(d.name, d.item_size, d.link_offset, (size_t)*d.max_items,
                                                      (size_t)*d.initial_items, d.init, d.clean, d.flp, sl);
        if (st != ORV_OK)
            return st;
    }
    return ORV_OK;
}

orv_status_t orv_ips_mem_freelist_create(const char *name, size_t item_size, size_t link_offset, size_t max_items,
                                         size_t initial_items, orv_freelist_init_proc_t init,
                                         orv_freelist_clean_proc_t clean, orv_freelist_t **flp,
                                         orv_shutdown_list_t *sl)
{
    orv_status_t st = _orv_freelist_create(ORV_IPS_FL_FLAGS, item_size, max_items, initial_items,
                                           ORV_MEM_POOL_ID__ORV_MAIN, init, clean, nullptr, link_offset,
                                           ORV_FILE_LINE, name, flp);
    if (st != ORV_OK || *flp == nullptr) {
        *flp = nullptr;
        return ORV_E_NOMEM;
    }
    st = orv_shutdown_freelist(sl, nullptr, flp);
    if (st != ORV_OK) {
        orv_freelist_destroy(*flp);
        *flp = nullptr;
        return st;
    }
    _orv_debug_data_freelist_stats_register_warn("orvfs: ips", ORV_FILE_LINE, name, *flp, sl);
    return ORV_OK;
}

/* ---- freelist objects --------------------------------------------------------- */

orv_status_t orv_ips_mem_socket_get(orv_ips_socket_holder_t **holder)
{
    *holder = (orv_ips_socket_holder_t *)orv_ips_fl_get(orv_ips_ctx.mem.sock_freelist, ORV_FILE_LINE);
    if (*holder == nullptr) {
        orv_ips_log_error_internal(5, "orv_ips: could not allocate orv_socket_holder_t\n");
        return ORV_E_NOMEM;
    }
    return ORV_OK;
}

void orv_ips_mem_socket_put(orv_ips_socket_holder_t *holder)
{
    orv_ips_fl_put(orv_ips_ctx.mem.sock_freelist, holder);
}

orv_status_t orv_ips_mem_connctx_get(orv_ips_connection_ctx_t **conn)
{
    *conn = (orv_ips_connection_ctx_t *)orv_ips_fl_get(orv_ips_ctx.mem.connection_ctx_freelist, ORV_FILE_LINE);
    if (*conn == nullptr) {
        ORV_IPS_LOG_FAILURE("mem connctx get", ORV_E_NOMEM);
        return ORV_E_NOMEM;
    }
    return ORV_OK;
}

void orv_ips_mem_connctx_put(orv_ips_connection_ctx_t *conn)
{
    orv_ips_fl_put(orv_ips_ctx.mem.connection_ctx_freelist, conn);
}

orv_status_t orv_ips_mem_logout_args_get(orv_ips_cmd_logout_args_t **args)
{
    *args = (orv_ips_cmd_logout_args_t *)orv_ips_fl_get(orv_ips_ctx.mem.logout_arg_freelist, ORV_FILE_LINE);
    return *args != nullptr ? ORV_OK : ORV_E_NOMEM;
}

void orv_ips_mem_logout_args_put(orv_ips_cmd_logout_args_t *args)
{
    orv_ips_fl_put(orv_ips_ctx.mem.logout_arg_freelist, args);
}

orv_status_t _orv_ips_mem_idref_get(orv_ips_idref_t **ref, const char *file, int line)
{
    *ref = (orv_ips_idref_t *)orv_ips_fl_get(orv_ips_mem_idref_freelist, file, line);
    return *ref != nullptr ? ORV_OK : ORV_E_NOMEM;
}

void orv_ips_mem_idref_put(orv_ips_idref_t *ref)
{
    orv_ips_fl_put(orv_ips_mem_idref_freelist, ref);
}

orv_status_t _orv_ips_mem_cmd_desc_get(orv_ips_session_id_t sid, orv_ips_cmd_desc_t **cd, const char *file, int line)
{
    orv_ips_cmd_desc_t *d = (orv_ips_cmd_desc_t *)orv_ips_fl_get(orv_ips_mem_cmd_desc_freelist, file, line);
    *cd = d;
    if (d == nullptr)
        return ORV_E_NOMEM;
    memset((void *)d, 0, offsetof(orv_ips_cmd_desc_t, idref));
    memset(d->static_digest, 0, sizeof(d->static_digest));
    /* Its mutex lives as long as the freelist item: the id table must not
     * destroy it when the last reference goes. */
    d->idref.ref_count = 0;
    d->idref.dont_destroy = ORV_TRUE;
    d->idref.dont_free = ORV_FALSE;
    ORV_IPS_DEBUG_TRACE(16, 124, 197, (void *)&d->timeout, "mem cmd_desc get");
    orv_timeout_elem_init(&d->timeout);
    return ORV_OK;
}

void orv_ips_mem_cmd_desc_put(orv_ips_cmd_desc_t *cd)
{
    ORV_IPS_DEBUG_TRACE(16, 125, 197, (void *)&cd->timeout, "mem cmd_desc put");
    orv_timeout_elem_uninit(&cd->timeout);
    orv_ips_fl_put(orv_ips_mem_cmd_desc_freelist, cd);
}

/* ---- buffers ------------------------------------------------------------------ */

orv_status_t _orv_ips_mem_generic_buf_get(orv_uint32_t size, orv_ips_buffer_t *buf, const char *file, int line)
{
    void *p = _orv_malloc_proc(size, ORV_TRUE, ORV_MEM_POOL_ID__ORV_MAIN, file, line);
    if (p == nullptr) {
        orv_ips_log_error_internal(5, "mem generic buffer, allocation failed.\n");
        return ORV_E_NOMEM;
    }
    buf->ptr = p;
    buf->size = size;
    return ORV_OK;
}

void orv_ips_mem_generic_buf_put(orv_ips_buffer_t *buf)
{
    orv_free(buf->ptr, buf->size, ORV_MEM_POOL_ID__ORV_MAIN);
}

void orv_ips_mem_scsi_rsp_put(orv_ips_buffer_t *rsp, orv_ips_buffer_t *sense)
{
    if (rsp != nullptr && rsp->size != 0) {
        orv_free(rsp->ptr, (size_t)rsp->size + (sense != nullptr ? sense->size : 0), ORV_MEM_POOL_ID__ORV_MAIN);
        return;
    }
    if (sense != nullptr && sense->size != 0)
        orv_free(sense->ptr, sense->size, ORV_MEM_POOL_ID__ORV_MAIN);
}

orv_status_t _orv_ips_mem_iovec_get(orv_ips_cmd_desc_t *cd, orv_ips_iovec_t *iov, orv_uint32_t n, const char *file,
                                    int line)
{
    if (n <= ORV_IPS_STATIC_IOVEC_ENTRIES) {
        int which = orv_ips_mem_static_iovec_take(cd);
        if (which >= 0) {
            iov->vec = cd->static_iovec[which];
            iov->len = n;
            return ORV_OK;
        }
    }
    orv_ips_buffer_t b;
    orv_status_t st = _orv_ips_mem_generic_buf_get(n * ORV_IPS_IOVEC_ENTRY_SIZE, &b, file, line);
    if (st != ORV_OK)
        return st;
    iov->vec = (orv_sock_iovec_t *)b.ptr;
    iov->len = n;
    return ORV_OK;
}

void orv_ips_mem_iovec_put(orv_ips_cmd_desc_t *cd, orv_ips_iovec_t *iov)
{
    for (orv_uint32_t which = 0; which < 2; which++) {
        if (iov->vec == cd->static_iovec[which]) {
            orv_uint32_t bit = which == 0 ? ORV_IPS_CMD_FLAG_STATIC_IOVEC_0 : ORV_IPS_CMD_FLAG_STATIC_IOVEC_1;
            __atomic_fetch_and(&cd->flags, ~bit, __ATOMIC_ACQ_REL);
            return;
        }
    }
    orv_free(iov->vec, (size_t)iov->len * ORV_IPS_IOVEC_ENTRY_SIZE, ORV_MEM_POOL_ID__ORV_MAIN);
}

orv_status_t orv_ips_mem_iovec_index_get(orv_ips_cmd_desc_t *cd, orv_uint64_t **index, orv_uint32_t n)
{
    if (n <= ORV_IPS_STATIC_IOVEC_ENTRIES) {
        *index = cd->static_iovec_index;
        return ORV_OK;
    }
    orv_ips_buffer_t b;
    orv_status_t st = orv_ips_mem_generic_buf_get(n * (orv_uint32_t)sizeof(orv_uint64_t), &b);
    *index = st == ORV_OK ? (orv_uint64_t *)b.ptr : nullptr;
    return st;
}

void orv_ips_mem_iovec_index_put(orv_uint64_t *index, orv_uint32_t n)
{
    if (n > ORV_IPS_STATIC_IOVEC_ENTRIES)
        orv_free(index, (size_t)n * sizeof(orv_uint64_t), ORV_MEM_POOL_ID__ORV_MAIN);
}

void orv_ips_mem_iovec_vec_set(orv_ips_iovec_t *dst, orv_uint32_t start, const orv_ips_iovec_t *src)
{
    for (orv_uint32_t i = 0; i < src->len; i++)
        dst->vec[start + i] = src->vec[i];
}

void orv_ips_mem_header_init(orv_uint8_t *header)
{
    memset(header, 0, ORV_IPS_HEADER_SIZE);
    header[1] = ORV_IPS_FRAMING_MARKER;
}

void orv_ips_mem_use_static_header(orv_ips_cmd_desc_t *cd)
{
    cd->wire_buf.header.ptr = cd->static_header;
    cd->wire_buf.header.size = ORV_IPS_HEADER_SIZE;
    orv_ips_mem_header_init(cd->static_header);
}

/* ---- scatter-gather ------------------------------------------------------------- */

orv_uint32_t orv_ips_sg_get_iovlen_and_measure(const orv_sg_entry_t *list, orv_uint64_t *bytes)
{
    orv_uint32_t n = 0;
    orv_uint64_t total = 0;
    for (; list != nullptr; list = list->next, n++)
        total += (orv_uint32_t)list->chunk_size;
    if (bytes != nullptr)
        *bytes = total;
    return n;
}

orv_status_t _orv_ips_sg_to_iovec(orv_ips_cmd_desc_t *cd, const orv_sg_entry_t *list, orv_ips_iovec_t *iov,
                                  orv_bool_t *uniform, const char *file, int line)
{
    ORV_ASSERT(list != nullptr);
    orv_uint32_t n = orv_ips_sg_get_iovlen_and_measure(list, nullptr);
    orv_status_t st = _orv_ips_mem_iovec_get(cd, iov, n, file, line);
    if (st != ORV_OK)
        return st;
    orv_bool_t same = ORV_TRUE;
    orv_uint32_t i = 0;
    for (const orv_sg_entry_t *e = list; e != nullptr; e = e->next, i++) {
        iov->vec[i].iov_base = e->buffer;
        iov->vec[i].iov_len = (orv_uint32_t)e->chunk_size;
        if ((orv_uint32_t)e->chunk_size != (orv_uint32_t)list->chunk_size)
            same = ORV_FALSE;
    }
    if (uniform != nullptr)
        *uniform = same;
    return ORV_OK;
}

orv_status_t orv_ips_sg_iovec_index(orv_ips_cmd_desc_t *cd, const orv_ips_iovec_t *iov, orv_uint64_t **index)
{
    orv_status_t st = orv_ips_mem_iovec_index_get(cd, index, iov->len);
    if (st != ORV_OK)
        return st;
    orv_uint64_t sum = 0;
    for (orv_uint32_t i = 0; i < iov->len; i++) {
        (*index)[i] = sum;
        sum += iov->vec[i].iov_len;
    }
    return ORV_OK;
}

void orv_ips_sg_find_offset_with_index(const orv_uint64_t *index, orv_uint32_t n, orv_uint64_t off,
                                       orv_uint64_t *start, orv_uint32_t *entry)
{
    orv_uint32_t found = 0;
    if (n > 1) {
        orv_int64_t low = 0, high = (orv_int64_t)n - 1;
        for (;;) {
            orv_int64_t mid = (low + high) / 2;
            if (index[mid] == off) {
                found = (orv_uint32_t)mid;
                break;
            }
            if (index[mid] < off)
                low = mid + 1;
            else
                high = mid - 1;
            if (low >= high) {
                found = (orv_uint32_t)(low < (orv_int64_t)n ? low : (orv_int64_t)n - 1);
                break;
            }
        }
        if (found > 0 && index[found] > off)
            found--;
    }
    ORV_ASSERT(index[found] <= off);
    *start = index[found];
    *entry = found;
}

void orv_ips_cmd_desc_buffers_set(orv_ips_cmd_desc_t *cd, const orv_ips_cmd_common_t *common,
                                  const orv_ips_buffer_t *data, const orv_ips_buffer_t *data_digest)
{
    ORV_ASSERT(cd != nullptr);
    if (common != nullptr)
        cd->common = *common;
    if (data != nullptr) {
        cd->wire_buf.data = *data;
    } else {
        ORV_ASSERT(cd->wire_buf.data.ptr == nullptr);
        ORV_ASSERT(cd->wire_buf.data.size == 0);
    }
    if (data_digest != nullptr) {
        cd->wire_buf.data_digest = *data_digest;
    } else {
        ORV_ASSERT(cd->wire_buf.data_digest.ptr == nullptr);
        ORV_ASSERT(cd->wire_buf.data_digest.size == 0);
    }
}
