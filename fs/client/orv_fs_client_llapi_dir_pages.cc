/*
 * The directory engines' page procedures and their defaults: with no page
 * cache installed nothing is cached, so edits answer "not cached" and
 * lookups fail with 5.
 */
#include "fs/client/orv_fs_client_llapi_dir_pages.h"
#include "fs/client/orv_fs_client_ops_table.h"

#include <cstring>

#include "common/orv_error.h"
#include "fs/client/orv_fs_client_llapi_dir_format.h"
#include "fs/client/orv_fs_client_llapi_io.h"
#include "fs/client/orv_fs_client_packed_args.h"
#include "fs/client/orv_fs_client_sam_read.h"

namespace {

orv_status_t default_lookup(orv_fs_client_cache_orvnode_t *, orv_uint64_t, orv_bool_t existing, void **page,
                            orv_bool_t *loaded)
{
    *page = nullptr;
    *loaded = ORV_FALSE;
    return existing ? ORV_E_NOT_FOUND : ORV_E_NOMEM;
}
orv_uint8_t *default_address(void *) { return nullptr; }
void default_page_noop(void *) {}
orv_bool_t default_drop_if_marked(orv_fs_client_cache_orvnode_t *) { return ORV_FALSE; }
orv_status_t default_drop_all(orv_fs_client_cache_orvnode_t *) { return ORV_OK; }
orv_status_t default_read(orv_fs_client_llapi_io_list_t *list,
                          void (*done)(void *, void *, orv_sam_read_res_t *, orv_status_t), void *arg1, void *arg2)
{
    return orv_fs_client_sam_read(list, done, arg1, arg2);
}

constexpr orv_fs_client_llapi_dir_page_ops_t dir_pages_default_ops = {
    default_lookup,    default_address,   default_page_noop, default_drop_if_marked, default_drop_all,
    default_page_noop, default_page_noop, default_page_noop, default_page_noop,      default_read,
};

} // namespace

orv_fs_client_llapi_dir_page_ops_t orv_fs_client_llapi_dir_page_ops = dir_pages_default_ops;

void orv_fs_client_llapi_dir_pages_set_ops(const orv_fs_client_llapi_dir_page_ops_t *ops)
{
    orv_fs_client_ops_install(&orv_fs_client_llapi_dir_page_ops, &dir_pages_default_ops, ops);
}

/* ---- runs ---- */

namespace {

/* Puts [off, off + len) of page into the run's list (made by the first
 * call), one item a cache unit; *added is how many bytes went in. Where
 * the platform's unit is smaller than a page (the POSIX build), the items'
 * cache data are the addresses of the page's units. */
orv_status_t list_page(orv_fs_client_llapi_dir_run_t *run, orv_fs_client_cache_orvnode_t *dir, orv_uint64_t off,
                       orv_uint64_t len, void *page, orv_bool_t loaded, orv_uint32_t kind, orv_uint64_t *added)
{
    const orv_uint64_t unit = orv_fs_client_llapi_io_unit();
    *added = 0;
    if (unit >= ORV_FS_DIR_PAGE_SIZE) {
        const orv_status_t rc =
            run->list == nullptr
                ? orv_fs_client_llapi_io_create_iolist(dir, off, len, page, loaded, kind, -1, &run->list)
                : orv_fs_client_llapi_io_expand_iolist(run->list, off, len, page, loaded);
        if (rc == ORV_OK)
            *added = len;
        return rc;
    }
    orv_uint8_t *bytes = orv_fs_client_llapi_dir_page_ops.address(page);
    for (orv_uint64_t at = 0; at < len; at += unit) {
        const orv_uint64_t n = len - at < unit ? len - at : unit;
        const orv_status_t rc =
            run->list == nullptr
                ? orv_fs_client_llapi_io_create_iolist(dir, off + at, n, bytes + at, loaded, kind, -1, &run->list)
                : orv_fs_client_llapi_io_expand_iolist(run->list, off + at, n, bytes + at, loaded);
        if (rc != ORV_OK)
            return rc;
        *added += n;
    }
    return ORV_OK;
}

} // namespace

orv_status_t orv_fs_client_llapi_dir_run_start(orv_fs_client_llapi_dir_run_t *run, orv_fs_client_cache_orvnode_t *dir,
                                               orv_uint64_t offset, orv_uint64_t dir_len, orv_uint32_t kind)
{
    const orv_fs_client_llapi_dir_page_ops_t &pages = orv_fs_client_llapi_dir_page_ops;
    const orv_bool_t no_cache = run->no_cache;
    memset(run, 0, sizeof(*run));
    run->no_cache = no_cache;
    run->first = offset - offset % ORV_FS_DIR_PAGE_SIZE;
    void *page = nullptr;
    orv_bool_t loaded = ORV_FALSE;
    orv_status_t rc = pages.lookup(dir, run->first, ORV_FALSE, &page, &loaded);
    if (rc != ORV_OK)
        return rc;
    const orv_uint64_t rest = dir_len > run->first ? dir_len - run->first : 0;
    const orv_uint64_t len = rest < ORV_FS_DIR_PAGE_SIZE ? rest : (orv_uint64_t)ORV_FS_DIR_PAGE_SIZE;
    orv_uint64_t added = 0;
    rc = list_page(run, dir, run->first, len == 0 ? 1 : len, page, loaded, kind, &added);
    if (rc != ORV_OK) {
        if (run->list != nullptr)
            orv_fs_client_llapi_io_putback_iolist(&run->list);
        pages.release(page);
        return rc;
    }
    if (!loaded)
        pages.set_read_in_flight(page);
    run->pages[0] = page;
    run->npages = 1;
    run->loaded = loaded;
    run->end = run->first + len;
    return ORV_OK;
}

void orv_fs_client_llapi_dir_run_extend(orv_fs_client_llapi_dir_run_t *run, orv_fs_client_cache_orvnode_t *dir,
                                        orv_uint64_t dir_len, orv_uint64_t max_bytes)
{
    const orv_fs_client_llapi_dir_page_ops_t &pages = orv_fs_client_llapi_dir_page_ops;
    while (run->npages < ORV_FS_CLIENT_DIR_RUN_PAGES) {
        const orv_uint64_t off = run->first + (orv_uint64_t)run->npages * ORV_FS_DIR_PAGE_SIZE;
        if (off >= dir_len || off + 1 > run->first + max_bytes)
            return;
        void *page = nullptr;
        orv_bool_t loaded = ORV_FALSE;
        if (pages.lookup(dir, off, ORV_FALSE, &page, &loaded) != ORV_OK)
            return;
        const orv_uint64_t rest = dir_len - off;
        const orv_uint64_t len = rest < ORV_FS_DIR_PAGE_SIZE ? rest : (orv_uint64_t)ORV_FS_DIR_PAGE_SIZE;
        if (loaded != run->loaded) {
            pages.release(page);
            return;
        }
        orv_uint64_t added = 0;
        const orv_status_t rc = list_page(run, dir, off, len, page, loaded, run->list->kind, &added);
        if (added == 0) {
            pages.release(page);
            return;
        }
        /* A page only partly listed (no memory for the rest) ends the run. */
        if (!loaded)
            pages.set_read_in_flight(page);
        run->pages[run->npages++] = page;
        run->end = off + added;
        if (rc != ORV_OK)
            return;
    }
}

orv_status_t orv_fs_client_llapi_dir_run_read(orv_fs_client_llapi_dir_run_t *run, orv_fs_client_packed_args_t *pa,
                                              void (*done)(void *, void *, orv_sam_read_res_t *, orv_status_t),
                                              void *arg1, void *arg2)
{
    orv_fs_client_llapi_io_list_t *list = run->list;
    orv_fs_client_sam_read_t *rd = orv_fs_client_sam_read_of(list);
    memset(rd, 0, sizeof(*rd));
    rd->req.args.obj_id = list->orvnode->obj_id;
    rd->req.args.offset = list->offset;
    list->status = ORV_OK;
    list->ucreds = pa->ucreds;
    list->sam_flags |= ORV_FS_CLIENT_SAM_READ_F_BASE;
    return orv_fs_client_llapi_dir_page_ops.read(list, done, arg1, arg2);
}

void orv_fs_client_llapi_dir_run_read_done(orv_fs_client_llapi_dir_run_t *run, orv_status_t status)
{
    const orv_fs_client_llapi_dir_page_ops_t &pages = orv_fs_client_llapi_dir_page_ops;
    for (orv_uint32_t i = 0; i < run->npages; i++)
        (status == ORV_OK ? pages.set_loaded : pages.set_load_error)(run->pages[i]);
    run->loaded = status == ORV_OK;
}

orv_uint64_t orv_fs_client_llapi_dir_run_page_offset(const orv_fs_client_llapi_dir_run_t *run, orv_uint32_t i)
{
    return run->first + (orv_uint64_t)i * ORV_FS_DIR_PAGE_SIZE;
}

orv_uint64_t orv_fs_client_llapi_dir_run_page_end(const orv_fs_client_llapi_dir_run_t *run, orv_uint32_t i)
{
    const orv_uint64_t end = orv_fs_client_llapi_dir_run_page_offset(run, i) + ORV_FS_DIR_PAGE_SIZE;
    return end < run->end ? end : run->end;
}

orv_uint8_t *orv_fs_client_llapi_dir_run_page(orv_fs_client_llapi_dir_run_t *run, orv_uint32_t i)
{
    return orv_fs_client_llapi_dir_page_ops.address(run->pages[i]);
}

void orv_fs_client_llapi_dir_run_release_page(orv_fs_client_llapi_dir_run_t *run, orv_uint32_t i)
{
    if (run->pages[i] == nullptr)
        return;
    if (run->no_cache)
        orv_fs_client_llapi_dir_page_ops.set_no_cache(run->pages[i]);
    orv_fs_client_llapi_dir_page_ops.release(run->pages[i]);
    run->pages[i] = nullptr;
}

void orv_fs_client_llapi_dir_run_end(orv_fs_client_llapi_dir_run_t *run)
{
    for (orv_uint32_t i = 0; i < run->npages; i++)
        orv_fs_client_llapi_dir_run_release_page(run, i);
    run->npages = run->next = 0;
    if (run->list != nullptr)
        orv_fs_client_llapi_io_putback_iolist(&run->list);
}
