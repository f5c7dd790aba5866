/*
 * The directory listing engine (states 630-636): one page of a run is
 * parsed in mode 5 per pass; the pages already read stay cached for the
 * next pass unless the listing runs without a page cache.
 */
#include "fs/client/orv_fs_client_llapi_dir_get_dirents.h"

#include <cstring>

#include "common/orv_error.h"
#include "common/orv_thread.h"
#include "fs/client/orv_fs_client_cache_orvnode.h"
#include "fs/client/orv_fs_client_fm.h"
#include "fs/client/orv_fs_client_llapi.h"
#include "fs/client/orv_fs_client_llapi_attrib_update.h"
#include "fs/client/orv_fs_client_llapi_dir_search.h"
#include "fs/client/orv_fs_client_llapi_io.h"
#include "fs/client/orv_fs_client_sam_read.h"
#include "fs/client/orv_fs_client_stats.h"
#include "fs/client/orv_fs_client_trace.h"

namespace {

enum : orv_uint32_t { DIRENTS_SLOT_DIR = 0, ACCESS_CLASS_FLUSH = 5 };

} // namespace

// Resets the working data and starts the engine through the common start helper. The inputs
// (position, dir_len, sink, parse_flags, access_class) have to be filled in before, and the
// objects behind the pointers must live until the listing ends, since the engine reads them on
// each entry.
orv_status_t orv_fs_client_llapi_dir_get_dirents(orv_fs_client_packed_args_t *pa, const orv_completion_t *callback)
{
    auto *g = orv_fs_client_llapi_dir_get_dirents_of(pa);
    ORV_FS_CLIENT_OPSTAT_INC(op__dir_get_dirents);
    memset(&g->run, 0, sizeof(g->run));
    memset(&g->parse, 0, sizeof(g->parse));
    g->stop = 0;
    g->run_was_read = 0;
    // The flush goes ahead of the start, so the first state already looks at the directory after
    // it.
    if (g->access_class == ACCESS_CLASS_FLUSH)
        orv_fs_client_fm_flush_dir(pa->common.orvnodes[DIRENTS_SLOT_DIR]);
    return orv_fs_client_llapi_start(pa, orv_fs_client_llapi_dir_get_dirents_engine,
                                     LLAPI_DIR_GET_DIRENTS_STATE__START, callback);
}

// Completes an asynchronous page read. Results delivered in another buffer are copied into the
// run's own read record, where the parse step finds them; the run must therefore stay open while
// the read is pending.
void orv_fs_client_llapi_dir_get_dirents__sam_read_closure(void *pa, void *, orv_sam_read_res_t *res,
                                                           orv_status_t status)
{
    auto *frame = static_cast<orv_fs_client_packed_args_t *>(pa);
    auto *g = orv_fs_client_llapi_dir_get_dirents_of(frame);
    orv_fs_client_sam_read_t *rd = orv_fs_client_sam_read_of(g->run.list);
    if (res != nullptr && res != &rd->results)
        rd->results = *res;
    orv_fs_client_llapi_reenter(frame, status);
}

// Lists page by page: open a run at g->pos, read it if it is not loaded, parse its first page into
// the sink, close the run, and go round again while a page break says more follows. Progress is
// kept in g->pos, and the caller's position word is written only at the end.
void orv_fs_client_llapi_dir_get_dirents_engine(orv_status_t status, orv_fs_client_packed_args_t *pa)
{
    orv_fs_client_llapi_state_t *st = pa->state;
    auto *g = orv_fs_client_llapi_dir_get_dirents_of(pa);
    orv_fs_client_cache_orvnode_t *dir = pa->common.orvnodes[DIRENTS_SLOT_DIR];
    const orv_uint64_t dir_len = *g->dir_len;
    for (;;) {
        switch (st->state) {
        case LLAPI_DIR_GET_DIRENTS_STATE__START: {
            st->state = LLAPI_DIR_GET_DIRENTS_STATE__STAT_PAGE;
            g->parse.dir_len = dir_len;
            g->parse.flags = g->parse_flags;
            g->parse.sink = g->sink;
            // Checked before anything is looked up or read, so an unsupported layout never reaches
            // the parser.
            if ((status = orv_fs_client_llapi_parse_check_version(dir->type, dir->attr.dir_version)) != ORV_OK)
                goto fail;
            // Has to come before the first run is opened, because a run can be served from pages
            // that are already loaded.
            orv_fs_client_llapi_dir_page_ops.drop_if_marked(dir);
            g->pos = *g->position;
            orv_spinlock_lock(&dir->spinlock);
            const orv_uint32_t header_len = dir->u.dir.header_len;
            orv_spinlock_unlock(&dir->spinlock);
            // Tested ahead of the end-of-directory check, which would otherwise catch it: with
            // length 0 every position is at or past the end, and the result would be "no entry"
            // instead of a parse error.
            if (dir_len == 0) {
                status = ORV_FS_CLIENT_E_PARSE;
                goto fail;
            }
            // Nothing is left to list. With a length of 8192 and a position of 9000, the position
            // word is set to 8192 and the caller gets the no-entry status; no run was opened, so
            // there is nothing to release.
            if (g->pos >= dir_len) {
                g->stop = dir_len;
                status = ORV_FS_CLIENT_E_NOENT;
                st->state = LLAPI_DIR_GET_DIRENTS_STATE__DONE;
                continue;
            }
            // The parser starts at the header for position 0, and also for a position inside the
            // first page while the node's header length is still unknown. Position 200 with
            // header_len 0 gives START, with header_len 8 ENTRIES; position 4096 gives ENTRIES in
            // both cases.
            g->parse_state = g->pos == 0 || (g->pos < ORV_FS_DIR_PAGE_SIZE && header_len == 0)
                                 ? ORV_FS_CLIENT_PARSE_STATE__START
                                 : ORV_FS_CLIENT_PARSE_STATE__ENTRIES;
            // Pages are kept only for access classes 1 and 2 on a mount that caches directories.
            g->run.no_cache = !((g->access_class == 1 || g->access_class == 2) && g->mount_caches_dirs);
        }
            [[fallthrough]];
        case LLAPI_DIR_GET_DIRENTS_STATE__STAT_PAGE:
            st->state = LLAPI_DIR_GET_DIRENTS_STATE__PREPARE_READ;
            if ((status = orv_fs_client_llapi_dir_run_start(&g->run, dir, g->pos, dir_len,
                                                            ORV_FS_CLIENT_DIR_READ_KIND_GET_DIRENTS)) != ORV_OK)
                goto fail;
            // Marks the run as open. Level 2 also makes the failure path close it as uncached.
            st->rollback = 2;
            // Kept in the frame because the read may finish in a later engine entry, and the parse
            // step must still know that a read has to be completed.
            g->run_was_read = !g->run.loaded;
            if (g->run.loaded) {
                ORV_FS_CLIENT_OPSTAT_INC(dir_get_dirents__read_hit);
                st->state = LLAPI_DIR_GET_DIRENTS_STATE__DATA_PARSE;
                status = ORV_OK;
                continue;
            }
            ORV_FS_CLIENT_OPSTAT_INC(dir_get_dirents__read_miss);
            [[fallthrough]];
        case LLAPI_DIR_GET_DIRENTS_STATE__PREPARE_READ: {
            st->state = LLAPI_DIR_GET_DIRENTS_STATE__SAM_READ;
            // The first page was counted as a miss above, so only the added pages are counted
            // here: growing from 1 to 8 pages adds 7.
            const orv_uint32_t before = g->run.npages;
            // Reading ahead pays only if the extra pages stay cached for the next passes; without
            // a cache the limit is a single page.
            orv_fs_client_llapi_dir_run_extend(&g->run, dir, dir_len,
                                               g->run.no_cache ? (orv_uint64_t)ORV_FS_DIR_PAGE_SIZE : (orv_uint64_t)ORV_FS_CLIENT_DIR_READ_MAX);
            ORV_FS_CLIENT_OPSTAT_ADD(dir_get_dirents__read_miss, g->run.npages - before);
        }
            [[fallthrough]];
        case LLAPI_DIR_GET_DIRENTS_STATE__SAM_READ:
            st->state = LLAPI_DIR_GET_DIRENTS_STATE__WAIT_FOR_SAM_READ;
            // The closure is passed only for an asynchronous frame. Otherwise the read gets none,
            // and its status falls through to the parse step.
            status = orv_fs_client_llapi_dir_run_read(
                &g->run, pa,
                orv_fs_client_llapi_is_async(pa) ? orv_fs_client_llapi_dir_get_dirents__sam_read_closure : nullptr,
                pa, nullptr);
            if (status == ORV_E_IN_PROGRESS)
                return;
            [[fallthrough]];
        case LLAPI_DIR_GET_DIRENTS_STATE__WAIT_FOR_SAM_READ:
            st->state = LLAPI_DIR_GET_DIRENTS_STATE__DATA_PARSE;
            [[fallthrough]];
        case LLAPI_DIR_GET_DIRENTS_STATE__DATA_PARSE: {
            st->state = LLAPI_DIR_GET_DIRENTS_STATE__DONE;
            // Skipped for a run that was already loaded. The flag is cleared first so the
            // completion happens once per read.
            if (g->run_was_read) {
                g->run_was_read = 0;
                // A read that was issued well may still have failed, so the list's own status is
                // consulted. The run is told the outcome in either case, before the failure path
                // is taken.
                if (status == ORV_OK)
                    status = g->run.list->status;
                orv_fs_client_llapi_dir_run_read_done(&g->run, status);
                if (status != ORV_OK)
                    goto fail;
            }
            const orv_uint64_t page_off = g->run.first;
            const orv_uint64_t page_end = orv_fs_client_llapi_dir_run_page_end(&g->run, 0);
            // Keeps the offset computed next inside the page, which for the last page may end
            // before a full 4096 bytes.
            if (g->pos >= page_end) {
                status = ORV_FS_CLIENT_E_PARSE;
                goto fail;
            }
            // The page is parsed from its start address with an offset: for a page at 4096 and a
            // position of 5000 the skip is 904.
            const orv_uint32_t skip = (orv_uint32_t)(g->pos - page_off);
            orv_uint32_t consumed = 0;
            g->run.next = 1;
            orv_status_t rc = orv_fs_client_llapi_parse_dir(
                st, orv_fs_client_llapi_dir_run_page(&g->run, 0), skip, (orv_uint32_t)(page_end - page_off), dir,
                page_off, ORV_FS_CLIENT_PARSE_MODE_LIST, nullptr, g->snapmap, &g->parse, &g->parse_state, &consumed,
                nullptr);
            orv_fs_client_llapi_dir_run_release_page(&g->run, 0);
            // A page break and a full sink are normal ways to stop, so neither counts as an error
            // here.
            if (rc != ORV_OK && rc != ORV_FS_CLIENT_E_PARSE_PAGE_BREAK && rc != ORV_E_BUF_TOO_SMALL) {
                ORV_FS_CLIENT_OPSTAT_INC(dir_get_dirents__parse_error);
                status = rc;
                goto fail;
            }
            // consumed is measured from the start of the page, not from skip. For a page at 4096,
            // 1200 consumed bytes put the position at 5296; a value not above skip leaves it where
            // it was.
            if (consumed > skip)
                g->pos = page_off + consumed;
            g->stop = g->pos;
            // Each pass closes its run before the next one is opened, and rollback returns to 0 so
            // that a failure in between does not close it twice.
            orv_fs_client_llapi_dir_run_end(&g->run);
            st->rollback = 0;
            status = ORV_OK;
            // Only a page break with bytes left and a parser not in the EMPTY state goes on. A
            // full sink ends the listing with status 0 and the position at the place to resume.
            if (rc == ORV_FS_CLIENT_E_PARSE_PAGE_BREAK && g->pos < dir_len &&
                g->parse_state != ORV_FS_CLIENT_PARSE_STATE__EMPTY) {
                st->state = LLAPI_DIR_GET_DIRENTS_STATE__STAT_PAGE;
                continue;
            }
        }
            [[fallthrough]];
        // Reached after a finished listing and for a start position past the end, with the status
        // set by either. Failures do not come through here, so they leave the caller's position
        // word unchanged.
        case LLAPI_DIR_GET_DIRENTS_STATE__DONE:
            _orv_fs_client_llapi_attrib_update_atime(dir, nullptr, 0, ORV_FILE_LINE);
            *g->position = g->stop;
            orv_fs_client_llapi_end(pa, status, ORV_FS_CLIENT_TRACE_SET_DIR_FILE, 0);
            return;
        default:
            status = 7;
            goto fail;
        }
    }
fail:
    orv_fs_client_llapi_exception(pa, status, true);
    if (st->rollback >= 1) {
        // An open run is always at level 2, so after a failure it is closed as uncached, whatever
        // the access class asked for.
        g->run.no_cache = g->run.no_cache || st->rollback >= 2;
        orv_fs_client_llapi_dir_run_end(&g->run);
        st->rollback = 0;
    }
    // Comes before the end step, which finishes the frame and must be the last use of it.
    orv_fs_client_fm_handle_namespace_op_error(pa, 0);
    orv_fs_client_llapi_end(pa, status, ORV_FS_CLIENT_TRACE_SET_DIR_FILE, 0);
}
