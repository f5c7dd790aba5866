/*
 * The symlink read engine (states 1210-1217). The attributes are acquired
 * in the frame's extra state, so that this engine's own survives; the
 * target's page is read as one run of the link object's pages.
 */
#include "fs/client/orv_fs_client_llapi_symlink_read.h"

#include <cstring>

#include "common/orv_error.h"
#include "fs/client/orv_fs_client_cache_orvnode.h"
#include "fs/client/orv_fs_client_llapi.h"
#include "fs/client/orv_fs_client_llapi_attrib_acquire.h"
#include "fs/client/orv_fs_client_llapi_attrib_update.h"
#include "fs/client/orv_fs_client_llapi_dir_format.h"
#include "fs/client/orv_fs_client_llapi_file_create.h"
#include "fs/client/orv_fs_client_llapi_pathname.h"
#include "fs/client/orv_fs_client_sam_read.h"
#include "fs/client/orv_fs_client_stats.h"
#include "fs/client/orv_fs_client_trace.h"

namespace {

// SLOT_LINK is the place of the link's node among the frame's nodes. The two tags are the values
// accepted as the first byte of a stored target.
enum : orv_uint32_t {
    SLOT_LINK = ORV_FS_CLIENT_ORVNODE_TO,
    SYMLINK_PAGE = 4096,
    TAG_UTF8 = 1,
    TAG_ASCII = 5,
};

// Cuts the text to the caller's buffer without an error and adds no terminator: 10 bytes into room
// for 4 copy 4 and return 4. With nothing to copy memcpy is skipped, so dest may be null when
// dest_len is 0.
orv_uint32_t symlink_copy_out(orv_fs_client_llapi_readlink_t *g, const void *text, orv_uint32_t len)
{
    const orv_uint32_t n = len < g->dest_len ? len : g->dest_len;
    if (n != 0)
        memcpy(g->dest, text, n);
    return n;
}

// May be called at any point: without a held run it does nothing, and a second call has no effect.
// A read still marked as outstanding is first ended with the error, then the run itself. After a
// good read the engine has cleared read_from_storage, so the read is not ended twice.
void release_run(orv_fs_client_llapi_readlink_t *g, orv_status_t status)
{
    if (!g->page_held)
        return;
    if (g->read_from_storage && status != ORV_OK)
        orv_fs_client_llapi_dir_run_read_done(&g->run, status);
    orv_fs_client_llapi_dir_run_end(&g->run);
    g->page_held = 0;
}

} // namespace

// The link's node, dest and dest_len must be in the frame already; only the engine's own progress
// is reset here. page_held has to be 0 before the start, because an error before the run exists
// also passes through release_run.
orv_status_t orv_fs_client_llapi_symlink_read(orv_fs_client_packed_args_t *pa, const orv_completion_t *callback)
{
    auto *g = orv_fs_client_llapi_readlink_of(pa);
    ORV_FS_CLIENT_OPSTAT_EXPORTED_INC(op__symlink_read);
    pa->op = ORV_FS_CLIENT_OP__SYMLINK__READ;
    memset(&g->run, 0, sizeof(g->run));
    g->page_held = g->read_from_storage = 0;
    g->copied = 0;
    g->offset = 0;
    return orv_fs_client_llapi_start(pa, orv_fs_client_llapi_symlink_read_engine, LLAPI_SYMLINK_READ_STATE__START,
                                     callback);
}

// Completion of an asynchronous page read. The engine looks only at the frame, so results
// delivered elsewhere are copied into the read first; results already in place are not copied onto
// themselves.
void orv_fs_client_llapi_symlink_read__sam_read_closure(void *pa, void *, orv_sam_read_res_t *res, orv_status_t status)
{
    auto *frame = static_cast<orv_fs_client_packed_args_t *>(pa);
    auto *g = orv_fs_client_llapi_readlink_of(frame);
    orv_fs_client_sam_read_t *rd = orv_fs_client_sam_read_of(g->run.list);
    if (res != nullptr && res != &rd->results)
        rd->results = *res;
    orv_fs_client_llapi_reenter(frame, status);
}

// Runs from st->state until it ends or a read is pending. Locals are lost when it returns, so
// whatever must last until the next entry is in g or st. Each step sets the next state before its
// work, so a re-entry goes on after the step with that step's outcome in status.
void orv_fs_client_llapi_symlink_read_engine(orv_status_t status, orv_fs_client_packed_args_t *pa)
{
    orv_fs_client_llapi_state_t *st = pa->state;
    auto *g = orv_fs_client_llapi_readlink_of(pa);
    orv_fs_client_cache_orvnode_t *link = pa->common.orvnodes[SLOT_LINK];
    const orv_fs_client_llapi_dir_page_ops_t &pages = orv_fs_client_llapi_dir_page_ops;
    bool report = true;
    for (;;) {
        switch (st->state) {
        case LLAPI_SYMLINK_READ_STATE__START:
            st->state = LLAPI_SYMLINK_READ_STATE__GET_ATTRIBS;
            // A caller with no room for text leaves the access time alone.
            if (g->dest_len != 0)
                _orv_fs_client_llapi_attrib_update_atime(link, nullptr, 0, ORV_FILE_LINE);
            pages.drop_if_marked(link);
            [[fallthrough]];
        case LLAPI_SYMLINK_READ_STATE__GET_ATTRIBS:
            st->state = LLAPI_SYMLINK_READ_STATE__CHECK_ATTRIBS;
            // Both ways have to leave the attribute lock held on success, since the next state
            // reads the length under it and releases it once for both.
            if (link->type == ORV_FS_CLIENT_ORVNODE_TYPE_REALM_LINK) {
                /* Its target is the client's own. */
                orv_mutex_lock(&link->attribs.lock);
                status = ORV_OK;
            } else if (orv_fs_client_packed_args_deferred_extra_get(ORV_FS_CLIENT_OP__SYMLINK__READ, pa) != ORV_OK) {
                status = ORV_E_NOMEM;
            } else {
                // The nested acquire uses the frame's current state, so the extra one is swapped
                // in for the call. It is swapped back before the extra is given up, or the frame
                // would lose this engine's state. With no callback the acquire is synchronous.
                orv_fs_client_packed_args_swap_states(pa);
                status = orv_fs_client_llapi_attrib_acquire(pa, SLOT_LINK, nullptr);
                orv_fs_client_packed_args_swap_states(pa);
                orv_fs_client_packed_args_deferred_extra_put(pa);
            }
            [[fallthrough]];
        case LLAPI_SYMLINK_READ_STATE__CHECK_ATTRIBS: {
            if (status != ORV_OK)
                goto fail;
            g->link_len = link->type == ORV_FS_CLIENT_ORVNODE_TYPE_REALM_LINK ? link->u.realm_link.length
                                                                              : link->attribs.storage_length;
            orv_fs_client_llapi_attrib_release(link);
            // Checked before the length is narrowed to 32 bits further down.
            if (g->link_len > ORV_FS_CLIENT_SYMLINK_TARGET_MAX) {
                status = ORV_FS_CLIENT_E_PATHNAME_TOO_LONG;
                goto fail;
            }
            if (link->type == ORV_FS_CLIENT_ORVNODE_TYPE_REALM_LINK) {
                if (link->u.realm_link.buffer == nullptr) {
                    status = ORV_FS_CLIENT_E_IO;
                    goto fail;
                }
                /* The text without the terminator its length counts:
                 * a link's target is never terminated in the buffer. */
                orv_uint32_t text_len = (orv_uint32_t)g->link_len;
                // A length of 4 over "abc" and its NUL gives 3. The test for zero comes first, so
                // the index can't fall below the buffer.
                if (text_len != 0 && link->u.realm_link.buffer[text_len - 1] == '\0')
                    text_len--;
                g->copied = symlink_copy_out(g, link->u.realm_link.buffer, text_len);
                ORV_FS_CLIENT_OPSTAT_INC(realmlink_read);
                st->state = LLAPI_SYMLINK_READ_STATE__DONE;
                continue;
            }
            char stash[sizeof(link->symlink.stash)];
            // The stash is copied to the stack under the spinlock and handed out after it. A stash
            // length of 0 means there is no stash, and the page is read.
            orv_spinlock_lock(&link->spinlock);
            const orv_uint32_t stash_len = link->symlink.stash_len;
            memcpy(stash, link->symlink.stash, stash_len);
            orv_spinlock_unlock(&link->spinlock);
            if (stash_len != 0) {
                g->copied = symlink_copy_out(g, stash, stash_len);
                ORV_FS_CLIENT_OPSTAT_INC(symlink_read__orvnode_hit);
                st->state = LLAPI_SYMLINK_READ_STATE__DONE;
                continue;
            }
            st->state = LLAPI_SYMLINK_READ_STATE__STAT_PAGE;
        }
            [[fallthrough]];
        case LLAPI_SYMLINK_READ_STATE__STAT_PAGE:
            st->state = LLAPI_SYMLINK_READ_STATE__PREPARE_READ;
            // At most one page is asked for, even for a longer link.
            status = orv_fs_client_llapi_dir_run_start(
                &g->run, link, 0, g->link_len < SYMLINK_PAGE ? g->link_len : (orv_uint64_t)SYMLINK_PAGE,
                ORV_FS_CLIENT_IO_KIND_READLINK);
            if (status != ORV_OK)
                goto fail;
            // Set only once the run has started, so the failure path ends no run that never began.
            g->page_held = 1;
            st->rollback = 2;
            // A loaded page goes straight to the parse with read_from_storage still 0, so no read
            // status is looked at.
            if (g->run.loaded) {
                ORV_FS_CLIENT_OPSTAT_INC(symlink_read__page_hit);
                st->state = LLAPI_SYMLINK_READ_STATE__DATA_PARSE;
                continue;
            }
            ORV_FS_CLIENT_OPSTAT_INC(symlink_read__page_miss);
            g->read_from_storage = 1;
            [[fallthrough]];
        case LLAPI_SYMLINK_READ_STATE__PREPARE_READ:
        case LLAPI_SYMLINK_READ_STATE__SAM_READ:
            // Set before the read starts, because its completion may re-enter the engine before
            // this call returns. For the same reason the pending case returns at once and touches
            // neither the frame nor its state.
            st->state = LLAPI_SYMLINK_READ_STATE__DATA_PARSE;
            status = orv_fs_client_llapi_dir_run_read(
                &g->run, pa,
                orv_fs_client_llapi_is_async(pa) ? orv_fs_client_llapi_symlink_read__sam_read_closure : nullptr, pa,
                nullptr);
            if (status == ORV_E_IN_PROGRESS)
                return;
            [[fallthrough]];
        case LLAPI_SYMLINK_READ_STATE__DATA_PARSE: {
            // The call can succeed while the read itself failed, so the list's own status counts
            // too.
            if (status == ORV_OK && g->read_from_storage)
                status = g->run.list->status;
            if (status != ORV_OK)
                goto fail;
            if (g->read_from_storage) {
                orv_fs_client_llapi_dir_run_read_done(&g->run, ORV_OK);
                g->read_from_storage = 0;
            }
            const orv_uint32_t avail =
                (orv_uint32_t)(g->link_len < SYMLINK_PAGE ? g->link_len : (orv_uint64_t)SYMLINK_PAGE);
            const orv_uint8_t *data = orv_fs_client_llapi_dir_run_page(&g->run, 0);
            // The shortest valid content is a tag and one more byte. A link of length 0 or 1 ends
            // here as an I/O error, before its data is looked at.
            if (avail < 2 || (data[0] != TAG_UTF8 && data[0] != TAG_ASCII)) {
                status = ORV_FS_CLIENT_E_IO;
                goto fail;
            }
            /* The text between the tag and the terminator. */
            orv_uint32_t text_len = avail - 1;
            // For a length of 12 with a final NUL the text is 10 bytes: the tag and the NUL are
            // dropped. Without the NUL it is 11.
            if (data[avail - 1] == 0)
                text_len--;
            g->copied = symlink_copy_out(g, data + 1, text_len);
            orv_spinlock_lock(&link->spinlock);
            // The stash takes the whole text, even if the caller's buffer was too small for it. A
            // text that doesn't fit sets the length to 0, so later reads go to the page and not to
            // an older stash.
            if (text_len <= ORV_FS_CLIENT_SYMLINK_STASH_MAX) {
                memcpy(link->symlink.stash, data + 1, text_len);
                link->symlink.stash_len = (orv_uint8_t)text_len;
                ORV_FS_CLIENT_OPSTAT_INC(symlink_read__orvnode_stash);
            } else {
                link->symlink.stash_len = 0;
            }
            orv_spinlock_unlock(&link->spinlock);
            release_run(g, ORV_OK);
            st->rollback = 0;
            st->state = LLAPI_SYMLINK_READ_STATE__DONE;
        }
            [[fallthrough]];
        case LLAPI_SYMLINK_READ_STATE__DONE:
            orv_fs_client_llapi_end(pa, ORV_OK, ORV_FS_CLIENT_TRACE_SET_DIR_FILE, 0);
            return;
        default:
            status = 7;
            goto fail;
        }
    }
fail:
    // The order matters: the run is released while g is still in use, and the end comes last
    // because it finishes the operation and may fire the caller's completion.
    orv_fs_client_llapi_exception(pa, status, report);
    release_run(g, status);
    st->rollback = 0;
    orv_fs_client_llapi_end(pa, status, ORV_FS_CLIENT_TRACE_SET_DIR_FILE, 0);
}
