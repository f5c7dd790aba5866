/*
 * The directory search engine (states 640-649). Pages of one run are
 * parsed in mode 1 from the current position; the run's following pages
 * are parsed in mode 2 once a name is found. A found name's coherent get
 * may complete later: the WAIT state joins it (a synchronous search waits
 * on the frame's condition, an asynchronous one parks and is re-entered
 * by the completion).
 */
#include "fs/client/orv_fs_client_llapi_dir_search.h"

#include <cstring>

#include "common/orv_error.h"
#include "common/orv_thread.h"
#include "fs/client/orv_fs_client_cache_orvnode.h"
#include "fs/client/orv_fs_client_fm.h"
#include "fs/client/orv_fs_client_llapi.h"
#include "fs/client/orv_fs_client_llapi_io.h"
#include "fs/client/orv_fs_client_sam_read.h"
#include "fs/client/orv_fs_client_stats.h"
#include "fs/client/orv_fs_client_trace.h"

namespace {

enum : orv_uint32_t { SEARCH_SLOT_DIR = 0, SLOT_FOUND = 1 };

void reenter_parked(orv_fs_client_llapi_state_t *st, orv_status_t status)
{
    orv_fs_client_llapi_reenter(st->packed_args, status);
}

} // namespace

orv_status_t orv_fs_client_llapi_dir_search(orv_fs_client_packed_args_t *pa, const orv_completion_t *callback)
{
    auto *s = orv_fs_client_llapi_dir_search_of(pa);
    ORV_FS_CLIENT_OPSTAT_INC(op__dir_search);
    pa->op = ORV_FS_CLIENT_OP__DIR__SEARCH;
    memset(&s->parse, 0, sizeof(s->parse));
    memset(&s->run, 0, sizeof(s->run));
    s->run_was_read = 0;
    s->wrapped = 0;
    s->result = ORV_OK;
    pa->common.orvnodes[SLOT_FOUND] = nullptr;
    orv_status_t rc = orv_fs_client_llapi_pathname_block_init(&s->block, s->name);
    s->block.wait.seen_enoent = s->seen_enoent;
    s->block.wait.reenter = reenter_parked;
    if (rc != ORV_OK)
        return rc;
    return orv_fs_client_llapi_start(pa, orv_fs_client_llapi_dir_search_engine, LLAPI_DIR_SEARCH_STATE__START,
                                     callback);
}

void orv_fs_client_llapi_dir_search__sam_read_closure(void *pa, void *, orv_sam_read_res_t *res, orv_status_t status)
{
    auto *frame = static_cast<orv_fs_client_packed_args_t *>(pa);
    auto *s = orv_fs_client_llapi_dir_search_of(frame);
    orv_fs_client_sam_read_t *rd = orv_fs_client_sam_read_of(s->run.list);
    if (res != nullptr && res != &rd->results)
        rd->results = *res;
    orv_fs_client_llapi_reenter(frame, status);
}

void orv_fs_client_llapi_dir_search_engine(orv_status_t status, orv_fs_client_packed_args_t *pa)
{
    orv_fs_client_llapi_state_t *st = pa->state;
    auto *s = orv_fs_client_llapi_dir_search_of(pa);
    orv_fs_client_cache_orvnode_t *dir = pa->common.orvnodes[SEARCH_SLOT_DIR];
    const orv_fs_client_llapi_dir_page_ops_t &pages = orv_fs_client_llapi_dir_page_ops;
    bool report = true;
    for (;;) {
        switch (st->state) {
        case LLAPI_DIR_SEARCH_STATE__START: {
            st->state = LLAPI_DIR_SEARCH_STATE__START_STANDARD_DIR;
            s->parse.dir_len = s->dir_len;
            s->parse.flags = s->parse_flags;
            s->parse.no_compare = s->no_compare;
            s->parse.sink = s->sink;
            orv_spinlock_lock(&dir->spinlock);
            if (s->dir_len < dir->u.dir.header_len) {
                /* It shrank: read its header again. */
                dir->u.dir.header_len = 0;
                dir->u.dir.search_position = 0;
            }
            s->start_pos = dir->u.dir.search_position;
            s->first_ent = dir->u.dir.header_len;
            orv_spinlock_unlock(&dir->spinlock);
            if ((status = orv_fs_client_llapi_parse_check_version(dir->type, dir->attr.dir_version)) != ORV_OK)
                goto fail;
            pages.drop_if_marked(dir);
        }
            [[fallthrough]];
        case LLAPI_DIR_SEARCH_STATE__START_STANDARD_DIR:
            st->state = LLAPI_DIR_SEARCH_STATE__STAT_PAGE;
            s->cur_pos = s->start_pos;
            s->wrapped = 0;
            if (s->first_ent != 0 && s->first_ent == s->dir_len) {
                status = ORV_FS_CLIENT_E_NOENT; /* no entries */
                goto fail;
            }
            if (s->cur_pos == 0) {
                s->parse_state = ORV_FS_CLIENT_PARSE_STATE__START;
            } else if (s->cur_pos < s->dir_len) {
                s->parse_state = ORV_FS_CLIENT_PARSE_STATE__ENTRIES;
            } else {
                s->start_pos = s->cur_pos = s->first_ent;
                orv_spinlock_lock(&dir->spinlock);
                dir->u.dir.search_position = s->first_ent;
                orv_spinlock_unlock(&dir->spinlock);
                s->parse_state = s->cur_pos == 0 ? ORV_FS_CLIENT_PARSE_STATE__START : ORV_FS_CLIENT_PARSE_STATE__ENTRIES;
            }
            [[fallthrough]];
        case LLAPI_DIR_SEARCH_STATE__STAT_PAGE:
            st->state = LLAPI_DIR_SEARCH_STATE__GET_BUFS;
            if ((status = orv_fs_client_llapi_dir_run_start(&s->run, dir, s->cur_pos, s->dir_len,
                                                            ORV_FS_CLIENT_DIR_READ_KIND_SEARCH)) != ORV_OK)
                goto fail;
            st->rollback = 2;
            if (s->run.loaded) {
                ORV_FS_CLIENT_OPSTAT_INC(dir_search__read_hit);
            } else {
                ORV_FS_CLIENT_OPSTAT_INC(dir_search__read_miss);
            }
            [[fallthrough]];
        case LLAPI_DIR_SEARCH_STATE__GET_BUFS:
            st->state = LLAPI_DIR_SEARCH_STATE__SAM_READ;
            orv_fs_client_llapi_dir_run_extend(&s->run, dir, s->dir_len, ORV_FS_CLIENT_DIR_READ_MAX);
            s->run_was_read = !s->run.loaded;
            if (s->run.loaded) {
                st->state = LLAPI_DIR_SEARCH_STATE__DATA_PARSE;
                status = ORV_OK;
                continue;
            }
            [[fallthrough]];
        case LLAPI_DIR_SEARCH_STATE__SAM_READ:
            st->state = LLAPI_DIR_SEARCH_STATE__WAIT_FOR_SAM_READ;
            status = orv_fs_client_llapi_dir_run_read(
                &s->run, pa,
                orv_fs_client_llapi_is_async(pa) ? orv_fs_client_llapi_dir_search__sam_read_closure : nullptr, pa,
                nullptr);
            if (status == ORV_E_IN_PROGRESS)
                return;
            [[fallthrough]];
        case LLAPI_DIR_SEARCH_STATE__WAIT_FOR_SAM_READ:
            st->state = LLAPI_DIR_SEARCH_STATE__DATA_PARSE;
            [[fallthrough]];
        case LLAPI_DIR_SEARCH_STATE__DATA_PARSE: {
            st->state = LLAPI_DIR_SEARCH_STATE__CLEANUP;
            if (s->run_was_read) {
                s->run_was_read = 0;
                if (status == ORV_OK)
                    status = s->run.list->status;
                orv_fs_client_llapi_dir_run_read_done(&s->run, status);
                if (status != ORV_OK)
                    goto fail;
            }
            if (s->cur_pos >= s->run.end) {
                status = ORV_FS_CLIENT_E_PARSE;
                goto fail;
            }
            orv_status_t rc = ORV_FS_CLIENT_E_PARSE_PAGE_BREAK;
            while (s->run.next < s->run.npages) {
                const orv_uint32_t i = s->run.next++;
                const orv_uint64_t page_off = orv_fs_client_llapi_dir_run_page_offset(&s->run, i);
                const orv_uint64_t page_end = orv_fs_client_llapi_dir_run_page_end(&s->run, i);
                orv_uint32_t consumed = 0;
                rc = orv_fs_client_llapi_parse_dir(st, orv_fs_client_llapi_dir_run_page(&s->run, i),
                                                   (orv_uint32_t)(s->cur_pos - page_off),
                                                   (orv_uint32_t)(page_end - page_off), dir, page_off,
                                                   ORV_FS_CLIENT_PARSE_MODE_SEARCH, &s->block, s->snapmap,
                                                   &s->parse, &s->parse_state, &consumed,
                                                   &pa->common.orvnodes[SLOT_FOUND]);
                orv_fs_client_llapi_dir_run_release_page(&s->run, i);
                if (rc == ORV_OK || rc == ORV_FS_CLIENT_E_PARSE_STATAHEADS) {
                    /* The position is the found entry's end, not where its
                     * statahead stopped: the next name in order is found
                     * first there. */
                    s->cur_pos = page_off + s->parse.found_end;
                    orv_spinlock_lock(&dir->spinlock);
                    dir->u.dir.search_position = s->cur_pos;
                    orv_spinlock_unlock(&dir->spinlock);
                    if (rc == ORV_FS_CLIENT_E_PARSE_STATAHEADS) {
                        /* Statahead goes on over the run's pages within
                         * the mount's statahead page count of its first. */
                        const orv_uint32_t sa_pages = __atomic_load_n(&dir->mountpoint->statahead_level,
                                                                      __ATOMIC_RELAXED);
                        while (s->run.next < s->run.npages && s->run.next < sa_pages) {
                            const orv_uint32_t j = s->run.next++;
                            const orv_uint64_t off = orv_fs_client_llapi_dir_run_page_offset(&s->run, j);
                            const orv_uint64_t end = orv_fs_client_llapi_dir_run_page_end(&s->run, j);
                            orv_uint32_t used = 0, sa_state = ORV_FS_CLIENT_PARSE_STATE__ENTRIES;
                            orv_fs_client_cache_orvnode_t *none = nullptr;
                            orv_status_t sa = orv_fs_client_llapi_parse_dir(
                                st, orv_fs_client_llapi_dir_run_page(&s->run, j), 0, (orv_uint32_t)(end - off), dir,
                                off, ORV_FS_CLIENT_PARSE_MODE_STATAHEAD, &s->block, s->snapmap, &s->parse,
                                &sa_state, &used, &none);
                            orv_fs_client_llapi_dir_run_release_page(&s->run, j);
                            if (sa != ORV_FS_CLIENT_E_PARSE_STATAHEADS)
                                break;
                        }
                    }
                    orv_fs_client_llapi_dir_run_end(&s->run);
                    st->rollback = 0;
                    status = ORV_OK;
                    break;
                }
                if (rc != ORV_FS_CLIENT_E_PARSE_PAGE_BREAK) {
                    ORV_FS_CLIENT_OPSTAT_INC(dir_search__parse_error);
                    status = rc;
                    goto fail;
                }
                s->cur_pos = page_off + consumed;
                if (s->wrapped && s->cur_pos >= s->start_pos) {
                    status = ORV_FS_CLIENT_E_NOENT; /* one whole pass */
                    goto fail;
                }
                if (s->cur_pos >= s->dir_len) {
                    if (!s->wrapped && s->start_pos > s->first_ent) {
                        s->wrapped = 1;
                        s->cur_pos = s->first_ent;
                        s->parse_state = s->cur_pos == 0 ? ORV_FS_CLIENT_PARSE_STATE__START
                                                         : ORV_FS_CLIENT_PARSE_STATE__ENTRIES;
                        ORV_FS_CLIENT_OPSTAT_INC(dir_search__parse_restart);
                        orv_fs_client_llapi_dir_run_end(&s->run);
                        st->rollback = 0;
                        break;
                    }
                    status = ORV_FS_CLIENT_E_NOENT;
                    goto fail;
                }
            }
            if (rc == ORV_FS_CLIENT_E_PARSE_PAGE_BREAK) {
                /* More to read: the run is used up. */
                orv_fs_client_llapi_dir_run_end(&s->run);
                st->rollback = 0;
                st->state = LLAPI_DIR_SEARCH_STATE__STAT_PAGE;
                continue;
            }
        }
            [[fallthrough]];
        case LLAPI_DIR_SEARCH_STATE__CLEANUP:
            st->state = LLAPI_DIR_SEARCH_STATE__WAIT;
            orv_fs_client_llapi_pathname_block_destroy(&s->block);
            [[fallthrough]];
        case LLAPI_DIR_SEARCH_STATE__WAIT: {
            st->state = LLAPI_DIR_SEARCH_STATE__DONE;
            orv_fs_client_llapi_parse_pending_t *w = &s->block.wait;
            orv_mutex_lock(&pa->lock);
            if (w->pending && !w->done) {
                if (orv_fs_client_llapi_is_async(pa)) {
                    w->parked = 1; /* the completion re-enters at DONE */
                    orv_mutex_unlock(&pa->lock);
                    return;
                }
                while (!w->done)
                    orv_cond_wait(&pa->cond, &pa->lock);
            }
            orv_mutex_unlock(&pa->lock);
        }
            [[fallthrough]];
        case LLAPI_DIR_SEARCH_STATE__DONE: {
            orv_status_t final_status = s->block.wait.pending ? s->block.wait.status : ORV_OK;
            if (final_status != ORV_OK)
                pa->common.orvnodes[SLOT_FOUND] = nullptr; /* the completion gave it back */
            orv_fs_client_llapi_end(pa, final_status, ORV_FS_CLIENT_TRACE_SET_DIR_FILE, 0);
            return;
        }
        default:
            status = 7;
            goto fail;
        }
    }
fail:
    if (status == ORV_FS_CLIENT_E_NOENT)
        report = false;
    if (report)
        orv_fs_client_llapi_exception(pa, status, true);
    orv_fs_client_llapi_pathname_block_destroy(&s->block);
    if (st->rollback >= 1) {
        orv_fs_client_llapi_dir_run_end(&s->run);
        st->rollback = 0;
    }
    if (status != ORV_FS_CLIENT_E_NOENT)
        orv_fs_client_fm_handle_namespace_op_error(pa, 0);
    orv_fs_client_llapi_end(pa, status, ORV_FS_CLIENT_TRACE_SET_DIR_FILE, 0);
}
