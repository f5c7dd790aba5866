/*
 * The directory parser over one buffer of a directory object: header
 * phases on a first page, then the entry walk, acting on each entry by
 * mode. See orv_fs_client_llapi_parse.h for the contract; the edit step
 * (modes 3 and 4) lives in orv_fs_client_llapi_dir_modify.cc.
 */
#include "fs/client/orv_fs_client_llapi_parse.h"
#include "fs/client/orv_fs_client_ops_table.h"

#include <cstring>

#include "common/orv_assert.h"
#include "common/orv_error.h"
#include "common/orv_log.h"
#include "common/orv_mem.h"
#include "common/orv_thread.h"
#include "common/orv_unicode.h"
#include "fs/client/orv_fs_client_cache_orvnode.h"
#include "fs/client/orv_fs_client_callback.h"
#include "fs/client/orv_fs_client_llapi_dir_modify.h"
#include "fs/client/orv_fs_client_llapi_state.h"
#include "fs/client/orv_fs_client_packed_args.h"
#include "fs/client/orv_fs_client_stats.h"
#include "fs/client/orv_fs_client_statahead.h"
#include "fs/client/orv_fs_client_trace.h"

namespace {

orv_status_t default_node_lookup(orv_fs_client_cache_orvnode_t *dir, const orv_stor_obj_id_t *obj_id,
                                 const orv_uint8_t *map_hint, orv_uint32_t flags, orv_uint8_t obj_type,
                                 orv_fs_client_cache_orvnode_t **out)
{
    // The entry is looked up in the directory's own surroundings: same file manager, mount point
    // and realm, and the same snapshot if the directory is in one.
    const orv_uint64_t fm_id = orv_fs_client_callback_fm_table_node_mgr_id(dir);
    const orv_snapshot_id_t *snap = dir->in_snapshot ? &dir->u.dir.snapshot_id : nullptr;
    return orv_fs_client_cache_orvnode_lookup(&fm_id, obj_id, map_hint, flags, snap, dir->mountpoint, dir->realm,
                                              (orv_fs_client_cache_orvnode_type_t)obj_type, out);
}

void default_node_release(orv_fs_client_cache_orvnode_t *node) { orv_fs_client_cache_orvnode_shared_release(node); }

/* Until the coherence engine's lookup slot is wired here, a found node is
 * taken as coherent at once (no completion). */
orv_status_t parse_default_coherent_get(orv_fs_client_llapi_state_t *, orv_fs_client_cache_orvnode_t *,
                                        void (*)(orv_status_t, void *, void *), void *)
{
    // This answer sends act_search down its finished-at-once branch, which marks the lookup done
    // itself, so the callback never has to run.
    return ORV_OK;
}

orv_bool_t default_statahead_allowed(orv_fs_client_cache_orvnode_t *dir, orv_fs_client_snapmap_t *snapmap,
                                     orv_uint32_t position, orv_uint32_t mark)
{
    return orv_fs_client_statahead_allowed(dir->mountpoint, dir->attr.dir_version, position, mark, snapmap);
}

/* Prefetches an entry named in ASCII or UTF-8 (the name cache's
 * encodings); entries of other encodings are passed over. */
orv_status_t default_statahead(orv_fs_client_llapi_state_t *st, orv_fs_client_cache_orvnode_t *dir,
                               orv_fs_client_snapmap_t *snapmap, const orv_fs_dir_ent_v1_t *ent, orv_uint8_t obj_type,
                               const orv_fs_client_llapi_pathname_t *name)
{
    // The first byte of a name is its encoding tag, so a length under 2 means no text. The answer
    // is ORV_OK because a failure would end the whole statahead walk over one entry.
    if (name->length < 2 || (name->path[0] != ORV_UNICODE_ENC_UTF8 && name->path[0] != ORV_UNICODE_ENC_ASCII))
        return ORV_OK;
    orv_fs_client_statahead_entry_t e = {};
    e.obj_id = ent->obj_id;
    // The tag is left out: a tag and three letters have length 4 and give a name_len of 3. Name
    // and map hint point into the caller's data, not to copies.
    e.name = name->path + 1;
    e.name_len = name->length - 1;
    e.map_hint = reinterpret_cast<const orv_uint8_t *>(&ent->map_hint);
    e.type = (orv_fs_client_cache_orvnode_type_t)obj_type;
    e.ucreds = st->packed_args->ucreds;
    return orv_fs_client_statahead(dir, snapmap, &e);
}

/* Without the snapshot layer nothing maps. */
orv_status_t default_apply_mapping(const orv_stor_obj_id_t *, orv_fs_client_snapmap_t *, orv_stor_obj_id_t *)
{
    // Only asked when there is a snapmap. A listing then leaves the entry out, and a search treats
    // it as no match.
    return ORV_E_NOT_FOUND;
}

orv_status_t default_fetch_attribs(orv_fs_client_llapi_state_t *, orv_fs_client_cache_orvnode_t *,
                                   orv_uint32_t *attribs_valid, orv_uint32_t *node_locked)
{
    *attribs_valid = 0;
    *node_locked = 0;
    return ORV_OK;
}

void default_node_unlock(orv_fs_client_cache_orvnode_t *) {}

// Filled by position, so the order here must follow the order of the fields in the ops type.
constexpr orv_fs_client_llapi_parse_ops_t parse_default_ops = {
    default_node_lookup, default_node_release,  parse_default_coherent_get, default_statahead_allowed,
    default_statahead,   default_apply_mapping, default_fetch_attribs,      default_node_unlock,
};


void search_closure_adapter(orv_status_t status, void *st, void *block);

/* Points the parse record's embedded name at the entry's name in the page. */
void point_name_at(orv_fs_client_llapi_parse_rec_t *rec, orv_uint8_t *name, orv_uint32_t bytes)
{
    // The name is borrowed from the page, not copied, and allocated 0 records that. It is good
    // only as long as the buffer is. A tag, "abc" and a terminator are 5 bytes and give length 4;
    // act_search adds the 1 again.
    rec->embedded_name.path = name;
    rec->embedded_name.headroom = 0;
    rec->embedded_name.allocated = 0;
    rec->embedded_name.length = bytes - 1; /* without the terminator */
    rec->name = &rec->embedded_name;
}

/* Converts the caller's name into the encoding of tag (slot tag - 1). */
orv_status_t fill_slot(orv_fs_client_llapi_pathname_block_t *block, orv_uint8_t tag)
{
    // The conversion starts from the caller's own name and its result stays in the slot, so a
    // search converts at most once per encoding that succeeds, however many entries use it.
    orv_fs_client_llapi_parse_name_slot_t *own = &block->encoding[block->own];
    orv_fs_client_llapi_parse_name_slot_t *slot = &block->encoding[tag - 1];
    orv_uint32_t required = 0;
    orv_status_t rc = orv_unicode_convert(own->text, slot->inline_room, sizeof(slot->inline_room), tag, &required);
    if (rc == ORV_OK) {
        // The text now points into the block itself, so a block must not be moved or copied by
        // bytes once in use. allocated stays 0, which keeps destroy from freeing it.
        slot->text = slot->inline_room;
    } else if (rc == ORV_E_BUF_TOO_SMALL && required > 0) {
        // The first attempt reported the size needed, and the second runs into a buffer of just
        // that size.
        auto *buf = static_cast<orv_uint8_t *>(orv_malloc(required, ORV_MEM_POOL_ID__ORV_FS_CLIENT));
        if (buf == nullptr)
            return ORV_E_NOMEM;
        rc = orv_unicode_convert(own->text, buf, required, tag, &required);
        if (rc != ORV_OK) {
            orv_free(buf, required, ORV_MEM_POOL_ID__ORV_FS_CLIENT);
            return rc;
        }
        // Set only after the conversion succeeded: a failure leaves the slot empty, to be tried
        // again, and the buffer is already freed. allocated keeps the size that orv_free needs.
        slot->text = buf;
        slot->allocated = required;
    } else {
        return rc;
    }
    orv_uint32_t bytes = 0;
    // A name that cannot be measured gets 0, a length that no entry with a tag and a terminator
    // has, so it matches nothing.
    if (orv_unicode_bytelen(slot->text, &bytes) != ORV_OK)
        bytes = 0;
    slot->bytes = bytes;
    return ORV_OK;
}

/* Whether n bytes at a and b are equal. Names are mostly short and a
 * search compares many names of one length: up to 16 bytes are compared
 * as two overlapping words without a library call. */
bool bytes_equal(const orv_uint8_t *a, const orv_uint8_t *b, orv_uint32_t n)
{
    if (n > 16)
        return memcmp(a, b, n) == 0;
    // For n = 11 the two words cover bytes 0 to 7 and 3 to 10; the overlap is harmless for an
    // equality test. At n = 8 both words are the same. memcpy is used because names in a page have
    // no alignment.
    if (n >= 8) {
        orv_uint64_t a0, a1, b0, b1;
        memcpy(&a0, a, 8);
        memcpy(&b0, b, 8);
        memcpy(&a1, a + n - 8, 8);
        memcpy(&b1, b + n - 8, 8);
        return ((a0 ^ b0) | (a1 ^ b1)) == 0;
    }
    // Below 8 bytes the differences are gathered without an early exit. For n = 0 the result is
    // true.
    orv_uint32_t diff = 0;
    for (orv_uint32_t i = 0; i < n; i++)
        diff |= (orv_uint32_t)(a[i] ^ b[i]);
    return diff == 0;
}

/* Whether the entry's name (tagged, bytes with its terminator) is the
 * searched name: 0 and *match, or the conversion's status. */
orv_status_t name_matches(orv_fs_client_llapi_pathname_block_t *block, const orv_uint8_t *name, orv_uint32_t bytes,
                          orv_bool_t *match)
{
    *match = ORV_FALSE;
    // The tag picks the slot, so it must be 1 to 5 before it serves as an index; any other value
    // is a parse error.
    const orv_uint8_t tag = name[0];
    if (tag < 1 || tag > 5)
        return ORV_FS_CLIENT_E_PARSE;
    orv_fs_client_llapi_parse_name_slot_t *slot = &block->encoding[tag - 1];
    // The first entry seen in an encoding pays for the conversion. After that surely_other_name
    // can refuse names in this encoding by itself.
    if (slot->text == nullptr) {
        orv_status_t rc = fill_slot(block, tag);
        if (rc != ORV_OK)
            return rc;
    }
    if (slot->ascii_text) {
        /* The caller's 7-bit ASCII name against a UTF-8 entry: the texts
         * after the tags, byte for byte. */
        const orv_uint32_t len = slot->bytes - 2;
        *match = bytes - 2 == len && bytes_equal(slot->text + 1, name + 1, len);
        return ORV_OK;
    }
    /* One encoding on both sides: equal names are equal bytes. */
    *match = slot->bytes == bytes && bytes_equal(slot->text, name, bytes);
    return ORV_OK;
}

/* A search's quick refusal: true only when the entry's name is surely not
 * the searched one (its encoding's slot already made and the bytes
 * differ); anything else takes the whole step (act_search). */
bool surely_other_name(const orv_fs_client_llapi_pathname_block_t *block, const orv_uint8_t *name,
                       orv_uint32_t bytes)
{
    // A bad tag or an empty slot gives false, not an error: this test cannot report or convert, so
    // it leaves both to name_matches.
    const orv_uint8_t tag = name[0];
    if (tag < 1 || tag > 5)
        return false;
    const orv_fs_client_llapi_parse_name_slot_t *slot = &block->encoding[tag - 1];
    if (slot->text == nullptr)
        return false;
    // Lengths are compared first, so bytes - 2 is only worked out for a length equal to the
    // slot's, which is at least 2 here.
    if (slot->ascii_text)
        return bytes != slot->bytes || !bytes_equal(slot->text + 1, name + 1, bytes - 2);
    return bytes != slot->bytes || !bytes_equal(slot->text, name, bytes);
}

/* The parser's trace points (the directory-parse set). */
const orv_stor_obj_id_t *traced_id(const orv_fs_client_cache_orvnode_t *dir)
{
    return dir != nullptr ? &dir->obj_id : nullptr;
}

/* An entry the walk refuses: where it is and what it holds. */
void trace_bad_entry(const orv_fs_client_cache_orvnode_t *dir, orv_uint64_t at, orv_uint32_t mode,
                     const orv_uint8_t *ent, orv_uint32_t avail)
{
    // Decodes the whole fixed part, so avail must cover it, which the walk has checked. The tag
    // lies just behind it and is traced as 0 when the buffer ends there.
    orv_fs_dir_ent_v1_t e = {};
    orv_fs_dir_ent_v1_t_unmarshall(ent, &e);
    const orv_uint32_t tag = avail > ORV_FS_DIR_ENT_FIXED_LEN ? ent[ORV_FS_DIR_ENT_FIXED_LEN] : 0;
    orv_fs_client_trace_insert__type_data_mix_impl(ORV_FS_CLIENT_TRACE_MSG_PARSE_DIR__PART1, traced_id(dir), at, mode,
                                                   avail);
    orv_fs_client_trace_insert__type_data_32_impl(ORV_FS_CLIENT_TRACE_MSG_PARSE_DIR__PART2, traced_id(dir), e.ent_len,
                                                  e.type, e.name_len, tag);
    orv_fs_client_trace_insert__type_data_objid_impl(ORV_FS_CLIENT_TRACE_MSG_PARSE_DIR__PART3, traced_id(dir),
                                                     &e.obj_id, (orv_uint32_t)e.obj_id.dev_id >> 24);
}

/* The context of one walk. */
struct walk_s {
    // A byte's place in the buffer is start + cursor and in the directory dir_offset + start +
    // cursor. start + cursor must not pass buffer_len, because the remaining length is found by
    // unsigned subtraction.
    orv_fs_client_llapi_state_t *st;
    orv_uint8_t *buffer;
    orv_uint32_t buffer_len;
    orv_uint32_t start;  /* the walk's first byte in the buffer */
    orv_uint32_t skip;   /* from start: entries before it are passed over */
    orv_uint32_t cursor; /* from start */
    orv_fs_client_cache_orvnode_t *dir;
    orv_uint64_t dir_offset;
    // Can change during the walk: act_search turns a search into statahead once the name is found.
    orv_uint32_t mode;
    orv_fs_client_llapi_pathname_block_t *block;
    orv_fs_client_snapmap_t *snapmap;
    orv_fs_client_llapi_parse_rec_t *rec;
    orv_fs_client_cache_orvnode_t **found;
    orv_uint64_t prev_pos;     /* listing: the position after the last delivered entry */
    orv_uint32_t last_end;     /* listing: its cursor */
    const orv_uint8_t *ent_at; /* the current entry's fixed part */
};

/* Mode 5: one named entry to the sink. 0 goes on; 22 or a failure ends. */
orv_status_t act_list(walk_s *w, orv_uint32_t ent_start)
{
    orv_fs_client_llapi_parse_rec_t *rec = w->rec;
    // The entry handed to the sink borrows its name and map hint from the parse record, so they
    // are good only during the fill call.
    orv_fs_client_llapi_dirent_t d = {};
    d.obj_id = rec->ent.obj_id;
    // An entry left out here does not move prev_pos, so the next one delivered still reports the
    // end of the last one the sink took.
    if (w->snapmap != nullptr &&
        orv_fs_client_llapi_parse_ops.apply_mapping(&rec->ent.obj_id, w->snapmap, &d.obj_id) != ORV_OK)
        return ORV_OK; /* not in the snapshot: not listed */
    d.obj_type = rec->obj_type;
    d.name = rec->name->path;
    d.name_len = rec->name->length;
    d.map_hint = reinterpret_cast<const orv_uint8_t *>(&rec->ent.map_hint);
    // The walk has already moved the cursor past the entry, hence the separate ent_start. With
    // dir_offset 8192, start 0, ent_start 96 and an entry of 48 bytes, the offset is 8288 and
    // pos_after is 8336.
    d.offset = w->dir_offset + w->start + ent_start;
    orv_fs_client_cache_orvnode_t *node = nullptr;
    if (rec->flags & ORV_FS_CLIENT_PARSE_FLAG_FETCH_ATTRIBS) {
        orv_status_t rc = orv_fs_client_llapi_parse_ops.node_lookup(
            w->dir, &d.obj_id, d.map_hint, ORV_FS_CLIENT_ORVNODE_LOOKUP_STORE_MAP_HINT, rec->obj_type, &node);
        if (rc == ORV_OK)
            ORV_FS_CLIENT_OPSTAT_INC(packed_args__extra__create_orvnodes);
        // Not found is accepted like success, and both go on to the attributes; only success is
        // counted. Any other failure still lists the entry, but without node or attributes.
        if (rc == ORV_OK || rc == ORV_FS_CLIENT_E_ORVNODE_NOT_FOUND) {
            orv_fs_client_llapi_parse_ops.fetch_attribs(w->st, node, &rec->attribs_valid, &rec->node_locked);
            d.node = node;
            d.attribs_valid = rec->attribs_valid != 0;
        } else {
            node = nullptr;
        }
    }
    const orv_uint64_t pos_after = w->dir_offset + w->start + w->cursor;
    orv_status_t rc = rec->sink->fill(rec->sink->user, &d, pos_after, w->prev_pos);
    // Only after fill, because the sink was given the node in d. The unlock has to come before the
    // release, which may give up the last hold on it.
    if (node != nullptr) {
        if (rec->node_locked)
            orv_fs_client_llapi_parse_ops.node_unlock(node);
        orv_fs_client_llapi_parse_ops.node_release(node);
    }
    // Cleared for the next entry, which would otherwise appear to have attributes or a locked node
    // of its own.
    rec->attribs_valid = rec->node_locked = 0;
    // If the name was replaced by a separately made one, that one is destroyed here, and the
    // record points at its embedded name again for the next entry.
    if (rec->name != &rec->embedded_name)
        orv_fs_client_llapi_pathname_destroy(&rec->name);
    rec->name = &rec->embedded_name;
    // The sink had no room, so the entry was not delivered. Going back to the end of the last
    // delivered entry makes the caller's next offset start there and offer this one again.
    if (rc == ORV_E_BUF_TOO_SMALL) {
        w->cursor = w->last_end;
        return rc;
    }
    if (rc != ORV_OK)
        return rc;
    w->prev_pos = pos_after;
    w->last_end = w->cursor;
    return ORV_OK;
}

/* Mode 1: 0 with *ended clear goes on with the next entry (or with mode 2
 * after a found name); *ended set ends the walk with the result. */
orv_status_t act_search(walk_s *w, orv_bool_t *ended)
{
    orv_fs_client_llapi_parse_rec_t *rec = w->rec;
    *ended = ORV_FALSE;
    // Every entry counts as not matching, so the walk runs to the end of the buffer. The counter
    // is why such a walk must not take the quick pass.
    if (rec->no_compare) {
        ORV_FS_CLIENT_OPSTAT_INC(op__dir_search_insert_dirent);
        return ORV_OK;
    }
    orv_bool_t match = ORV_FALSE;
    orv_status_t rc = name_matches(w->block, rec->name->path, rec->name->length + 1, &match);
    if (rc != ORV_OK) {
        *ended = ORV_TRUE;
        return rc;
    }
    if (!match)
        return ORV_OK;
    // The fixed part is decoded only now that the name agrees, which spares that work for the many
    // entries that do not match.
    orv_fs_dir_ent_v1_t_unmarshall(w->ent_at, &rec->ent);
    orv_stor_obj_id_t obj_id = rec->ent.obj_id;
    if (w->snapmap != nullptr &&
        orv_fs_client_llapi_parse_ops.apply_mapping(&rec->ent.obj_id, w->snapmap, &obj_id) != ORV_OK)
        return ORV_OK; /* not in the snapshot: no match */
    *ended = ORV_TRUE;
    // The buffer offset just behind the found entry, as the cursor is already past it: start 24
    // and cursor 72 give 96.
    rec->found_end = w->start + w->cursor;
    // The name exists but its type cannot be used for a node, so the search ends with an I/O error
    // and not as a name not found.
    if (rec->obj_type == ORV_FS_DIR_CLIENT_TYPE_UNKNOWN)
        return ORV_FS_CLIENT_E_IO;
    const orv_uint32_t flags = (rec->flags & ORV_FS_CLIENT_PARSE_FLAG_LOOKUP_HOLD)
                                   ? ORV_FS_CLIENT_ORVNODE_LOOKUP_STORE_MAP_HINT |
                                         ORV_FS_CLIENT_ORVNODE_LOOKUP_HOLD_BREAK_WORK
                                   : ORV_FS_CLIENT_ORVNODE_LOOKUP_STORE_MAP_HINT;
    rc = orv_fs_client_llapi_parse_ops.node_lookup(w->dir, &obj_id,
                                                   reinterpret_cast<const orv_uint8_t *>(&rec->ent.map_hint), flags,
                                                   rec->obj_type, w->found);
    // As in a listing, not found still goes on with what the lookup left in *found. Any other
    // failure clears it, so the caller has nothing to release.
    if (rc != ORV_OK && rc != ORV_FS_CLIENT_E_ORVNODE_NOT_FOUND) {
        *w->found = nullptr;
        return rc;
    }
    orv_fs_client_llapi_parse_pending_t *pend = &w->block->wait;
    orv_fs_client_packed_args_t *pa = w->st->packed_args;
    // The pending record must be complete before coherent_get is called, since the completion may
    // run on another thread before that call returns. Both sides use it under this lock.
    orv_mutex_lock(&pa->lock);
    pend->pending = 1;
    pend->done = 0;
    pend->parked = 0;
    pend->status = ORV_FS_CLIENT_PARSE_PENDING_STATUS;
    pend->dir = w->dir;
    pend->ent_time = rec->ent.ent_time;
    pend->found = w->found;
    orv_mutex_unlock(&pa->lock);
    rc = orv_fs_client_llapi_parse_ops.coherent_get(w->st, *w->found, search_closure_adapter, w->block);
    // The completion will come later. If allowed, the walk uses the wait to prefetch the entries
    // behind the found one; if not, *ended stays set and the search returns ORV_OK with the lookup
    // still pending.
    if (rc == ORV_E_IN_PROGRESS) {
        if (orv_fs_client_llapi_parse_ops.statahead_allowed(w->dir, w->snapmap, w->cursor - w->skip,
                                                            rec->ent.ent_len)) {
            // Changes this walk only, not the caller's mode. From here at_end_status gives the
            // statahead ending instead of asking for the next page.
            w->mode = ORV_FS_CLIENT_PARSE_MODE_STATAHEAD;
            *ended = ORV_FALSE;
        }
        return ORV_OK;
    }
    if (rc == ORV_OK) {
        /* Finished at once (nodes of special types): no completion comes,
         * so this answer is the completion. */
        orv_mutex_lock(&pa->lock);
        // Sets done and status as the completion would, so the waiting side need not tell the two
        // cases apart.
        pend->done = 1;
        pend->status = ORV_OK;
        orv_mutex_unlock(&pa->lock);
        return ORV_OK;
    }
    orv_mutex_lock(&pa->lock);
    // No completion will follow a refusal, so nothing may wait for one. The hold on the node is
    // dropped here, and clearing *found keeps the caller from dropping it again.
    pend->pending = 0;
    orv_mutex_unlock(&pa->lock);
    orv_fs_client_llapi_parse_ops.node_release(*w->found);
    *w->found = nullptr;
    return rc;
}

/* The buffer ended on an entry boundary: statahead says it reached the
 * end (whatever the last entry was), the other modes ask for the next page. */
orv_status_t at_end_status(const walk_s *w)
{
    return w->mode == ORV_FS_CLIENT_PARSE_MODE_STATAHEAD ? ORV_FS_CLIENT_E_PARSE_STATAHEADS
                                                         : ORV_FS_CLIENT_E_PARSE_PAGE_BREAK;
}

/* A search's quick pass: over the entries the whole step would pass over
 * too (before the skip, free space, names surely not the searched one),
 * in locals only (the build lets any store alias the walk's fields). It
 * stops at the first entry that needs the whole step, a bad one
 * included, with w->cursor at it; true when it reached the end instead. */
bool pass_other_names(walk_s *w)
{
    const orv_uint8_t *const buffer = w->buffer;
    const orv_uint32_t start = w->start, buffer_len = w->buffer_len, skip = w->skip;
    const orv_fs_client_llapi_pathname_block_t *const block = w->block;
    orv_uint32_t cursor = w->cursor;
    for (;;) {
        // pos stays within the buffer because each step was checked against avail, so the
        // subtraction cannot wrap.
        const orv_uint32_t pos = start + cursor;
        const orv_uint32_t avail = buffer_len - pos;
        orv_fs_client_llapi_dir_ent_peek_t peek;
        orv_uint8_t obj_type = 0;
        // The order matters: the length is checked before the peek reads the fixed part, and the
        // peek must succeed before its fields are used. A bad entry just breaks off with the
        // cursor on it, and the walk then meets it again and reports it.
        if (avail < ORV_FS_DIR_ENT_FIXED_LEN || orv_fs_client_llapi_parse_peek_dir_ent(buffer + pos, avail, &peek) != ORV_OK ||
            peek.ent_len > avail || orv_fs_client_llapi_parse_convert_dir_ent_type(peek.type, &obj_type) != ORV_OK)
            break;
        // Names are compared only at or after the skip and not for free space; a name that may be
        // the searched one goes to the whole step.
        if (cursor >= skip && obj_type != ORV_FS_DIR_CLIENT_TYPE_NONE &&
            !surely_other_name(block, buffer + pos + ORV_FS_DIR_ENT_FIXED_LEN, peek.name_bytes))
            break;
        cursor += peek.ent_len;
        if (start + cursor == buffer_len) {
            w->cursor = cursor;
            return true;
        }
    }
    w->cursor = cursor;
    return false;
}

/* The entry walk from w->start. */
orv_status_t walk(walk_s *w, orv_uint32_t *parse_state)
{
    orv_fs_client_llapi_parse_rec_t *rec = w->rec;
    for (;;) {
        // Tried on every round, so after an entry that needed the whole step and did not match,
        // the quick pass takes over again. It ends for good when the mode turns to statahead.
        if (w->mode == ORV_FS_CLIENT_PARSE_MODE_SEARCH && !rec->no_compare && pass_other_names(w)) {
            *parse_state = ORV_FS_CLIENT_PARSE_STATE__ENTRIES;
            return at_end_status(w);
        }
        const orv_uint32_t pos = w->start + w->cursor;
        const orv_uint32_t avail = w->buffer_len - pos;
        *parse_state = ORV_FS_CLIENT_PARSE_STATE__ENT_FIXED;
        // The walk ends only when an entry finishes exactly at the buffer's end; a rest too short
        // for a fixed part is a parse error.
        if (avail < ORV_FS_DIR_ENT_FIXED_LEN)
            return ORV_FS_CLIENT_E_PARSE;
        orv_fs_client_llapi_dir_ent_peek_t peek;
        orv_status_t rc = orv_fs_client_llapi_parse_peek_dir_ent(w->buffer + pos, avail, &peek);
        // An entry may not reach over the end of the buffer, which also keeps the cursor within
        // it.
        if (rc == ORV_OK && peek.ent_len > avail)
            rc = ORV_FS_CLIENT_E_PARSE;
        const orv_uint32_t bytes = peek.name_bytes;
        // The edit modes deal with the one entry at the walk's start and return without a loop.
        // Neither skip nor cursor plays a part, so the caller has to point at the right entry.
        if (w->mode == ORV_FS_CLIENT_PARSE_MODE_INSERT || w->mode == ORV_FS_CLIENT_PARSE_MODE_REMOVE) {
            if (rc != ORV_OK) {
                // For an insert, a place that does not hold a readable entry makes the caller drop
                // its buffers; for a remove the same is traced and is a parse error.
                if (w->mode == ORV_FS_CLIENT_PARSE_MODE_INSERT) {
                    ORV_FS_CLIENT_OPSTAT_INC(modify_dirent__insert_at_non_hole_local);
                    return ORV_FS_CLIENT_E_DIR_INVALIDATE_BUFS;
                }
                ORV_FS_CLIENT_TRACE(ORV_FS_CLIENT_TRACE_SET_DIR_PARSE,
                                    trace_bad_entry(w->dir, w->dir_offset + pos, w->mode, w->buffer + pos, avail));
                return ORV_FS_CLIENT_E_PARSE;
            }
            *parse_state = ORV_FS_CLIENT_PARSE_STATE__ENT_EDIT;
            // The edit step needs the decoded entry. The state set above is the one that parse_dir
            // leaves standing, so the caller can tell that the edit step was reached.
            orv_fs_dir_ent_v1_t_unmarshall(w->buffer + pos, &rec->ent);
            return orv_fs_client_llapi_dir_modify_edit(w->buffer + pos, avail, w->mode, rec);
        }
        if (rc != ORV_OK) {
            ORV_FS_CLIENT_TRACE(ORV_FS_CLIENT_TRACE_SET_DIR_PARSE,
                                trace_bad_entry(w->dir, w->dir_offset + pos, w->mode, w->buffer + pos, avail));
            return ORV_FS_CLIENT_E_PARSE;
        }
        const orv_uint32_t ent_start = w->cursor;
        // Moved before the entry is acted on: act_list and act_search both take the cursor as the
        // position behind it.
        w->cursor += peek.ent_len;
        const orv_bool_t at_end = w->start + w->cursor == w->buffer_len;
        // An entry is passed over if it starts before the skip, even if it reaches beyond it. With
        // entries at 0, 48, 96 and 144 and a skip of 100, the first one acted on is at 144.
        if (ent_start < w->skip) {
            if (at_end)
                return at_end_status(w);
            continue;
        }
        rc = orv_fs_client_llapi_parse_convert_dir_ent_type(peek.type, &rec->obj_type);
        if (rc != ORV_OK)
            return rc;
        // Free space between entries: it has a length to step over but no name to act on.
        if (rec->obj_type == ORV_FS_DIR_CLIENT_TYPE_NONE) {
            *parse_state = ORV_FS_CLIENT_PARSE_STATE__ENT_SKIP;
            if (at_end)
                return at_end_status(w);
            continue;
        }
        /* The name was checked with the entry: on to acting on it. */
        point_name_at(rec, w->buffer + pos + ORV_FS_DIR_ENT_FIXED_LEN, bytes);
        *parse_state = ORV_FS_CLIENT_PARSE_STATE__ACT;
        /* The whole fixed part only for an entry acted on; a search
         * compares the name first. */
        w->ent_at = w->buffer + pos;
        // Listing and statahead use the fields of every entry; act_search decodes them itself
        // after a match.
        if (w->mode != ORV_FS_CLIENT_PARSE_MODE_SEARCH)
            orv_fs_dir_ent_v1_t_unmarshall(w->ent_at, &rec->ent);
        switch (w->mode) {
        case ORV_FS_CLIENT_PARSE_MODE_LIST:
            rc = act_list(w, ent_start);
            if (rc != ORV_OK)
                return rc;
            break;
        case ORV_FS_CLIENT_PARSE_MODE_SEARCH: {
            // Without ended the loop goes on, either with the next name or, if act_search changed
            // the mode, with statahead over the entries behind the found one.
            orv_bool_t ended = ORV_FALSE;
            rc = act_search(w, &ended);
            if (ended)
                return rc;
            break;
        }
        case ORV_FS_CLIENT_PARSE_MODE_STATAHEAD:
            /* Statahead is best effort: a refusal or failure ends the walk
             * quietly. */
            if (orv_fs_client_llapi_parse_ops.statahead(w->st, w->dir, w->snapmap, &rec->ent, rec->obj_type,
                                                        rec->name) != ORV_OK)
                return ORV_OK;
            break;
        // The edit modes returned earlier, so only a mode this walk does not know comes here.
        default:
            return ORV_FS_CLIENT_E_PARSE;
        }
        *parse_state = ORV_FS_CLIENT_PARSE_STATE__ENTRIES;
        if (at_end)
            return at_end_status(w);
    }
}

// Gives the typed closure the untyped signature that coherent_get calls back; act_search passes
// the block as its last argument.
void search_closure_adapter(orv_status_t status, void *st, void *block)
{
    orv_fs_client_llapi_parse_search_closure(status, static_cast<orv_fs_client_llapi_state_t *>(st),
                                             static_cast<orv_fs_client_llapi_pathname_block_t *>(block));
}

} // namespace

// The operations in force. Everything that reaches outside the parser goes through this table, so
// replacing an entry changes both the page walk and the readdir path.
orv_fs_client_llapi_parse_ops_t orv_fs_client_llapi_parse_ops = parse_default_ops;

void orv_fs_client_llapi_parse_set_ops(const orv_fs_client_llapi_parse_ops_t *ops)
{
    orv_fs_client_ops_install(&orv_fs_client_llapi_parse_ops, &parse_default_ops, ops);
}

void orv_fs_client_llapi_parse_set_snapshot_mapping(orv_status_t (*map)(const orv_stor_obj_id_t *,
                                                                         orv_fs_client_snapmap_t *,
                                                                         orv_stor_obj_id_t *))
{
    // Null puts the default back, with which nothing maps: entries under a snapmap are then
    // neither listed nor found.
    orv_fs_client_llapi_parse_ops.apply_mapping = map != nullptr ? map : parse_default_ops.apply_mapping;
}

orv_status_t orv_fs_client_llapi_pathname_block_init(orv_fs_client_llapi_pathname_block_t *block,
                                                     const orv_fs_client_llapi_pathname_t *name)
{
    // Zeroed slots are what mark an encoding as not converted yet, and the cleared wait record
    // lets an ENOENT be reported once for this block.
    memset(block, 0, sizeof(*block));
    block->wait.status = ORV_FS_CLIENT_PARSE_PENDING_STATUS;
    const orv_uint8_t tag = name->path[0];
    if (tag < 1 || tag > 5 || name->length < 1)
        return ORV_FS_CLIENT_E_PARSE;
    // Tags run from 1 to 5 and slots from 0 to 4. The caller's own slot is filled at once, so
    // entries in the same encoding need no conversion.
    block->own = tag - 1u;
    orv_fs_client_llapi_parse_name_slot_t *own = &block->encoding[block->own];
    // Borrowed, so the caller's name must outlive the block. It must also carry its terminator,
    // which the + 1 counts although name->length does not.
    own->text = name->path;
    own->bytes = name->length + 1;
    orv_uint32_t wide = 0;
    // Measured, because the terminator may take more than one byte in these encodings. If
    // measuring fails, length + 1 stays.
    if (tag != ORV_UNICODE_ENC_UTF8 && tag != ORV_UNICODE_ENC_ASCII &&
        orv_unicode_bytelen(name->path, &wide) == ORV_OK)
        own->bytes = wide; /* a wider terminator */
    if (tag == ORV_UNICODE_ENC_ASCII) {
        // 7-bit text has the same bytes in ASCII and UTF-8, so the UTF-8 slot can borrow the name
        // as it is. One byte of 128 or more rules that out, and the slot is converted when first
        // needed.
        orv_bool_t seven_bit = ORV_TRUE;
        for (orv_uint32_t i = 1; i < name->length; i++)
            if (name->path[i] >= 128)
                seven_bit = ORV_FALSE;
        if (seven_bit) {
            orv_fs_client_llapi_parse_name_slot_t *utf8 = &block->encoding[ORV_UNICODE_ENC_UTF8 - 1];
            utf8->text = name->path;
            utf8->bytes = own->bytes;
            // Tells the comparisons to leave out the tag, since this text still carries the ASCII
            // one.
            utf8->ascii_text = 1;
        }
    }
    return ORV_OK;
}

void orv_fs_client_llapi_pathname_block_destroy(orv_fs_client_llapi_pathname_block_t *block)
{
    // Only a slot with allocated set owns its text; the others point at the caller's name or into
    // the block. Clearing both fields makes a second call harmless.
    for (orv_fs_client_llapi_parse_name_slot_t &slot : block->encoding) {
        if (slot.allocated != 0)
            orv_free(slot.text, slot.allocated, ORV_MEM_POOL_ID__ORV_FS_CLIENT);
        slot.text = nullptr;
        slot.allocated = 0;
    }
}

orv_status_t orv_fs_client_llapi_parse_dir(orv_fs_client_llapi_state_t *st, orv_uint8_t *buffer, orv_uint32_t skip,
                                           orv_uint32_t buffer_len, orv_fs_client_cache_orvnode_t *dir,
                                           orv_uint64_t dir_offset, orv_uint32_t mode,
                                           orv_fs_client_llapi_pathname_block_t *block,
                                           orv_fs_client_snapmap_t *snapmap, orv_fs_client_llapi_parse_rec_t *rec,
                                           orv_uint32_t *parse_state, orv_uint32_t *buffer_offset,
                                           orv_fs_client_cache_orvnode_t **found)
{
    // The caller must reset the offset before each call, since it holds the place where the walk
    // stopped on return.
    ORV_ASSERT(*buffer_offset == 0);
    walk_s w = {};
    w.st = st;
    w.buffer = buffer;
    w.buffer_len = buffer_len;
    w.skip = skip;
    w.dir = dir;
    w.dir_offset = dir_offset;
    w.mode = mode;
    w.block = block;
    w.snapmap = snapmap;
    w.rec = rec;
    w.found = found;
    if (rec->name == nullptr)
        rec->name = &rec->embedded_name;
    orv_fs_dir_header_v1_t header = {};
    orv_uint16_t version = 0;
    orv_status_t rc = ORV_OK;
    // The state says where to enter: a first page falls through from version to header to header
    // length, a later page starts at the entries.
    switch (*parse_state) {
    case ORV_FS_CLIENT_PARSE_STATE__START:
    case ORV_FS_CLIENT_PARSE_STATE__VERSION:
        *parse_state = ORV_FS_CLIENT_PARSE_STATE__VERSION;
        if ((rc = orv_fs_client_llapi_parse_read_version(buffer, buffer_len, &version)) != ORV_OK)
            return rc;
        // The version is noted on the directory before it is checked, so it is there even if this
        // type of directory may not have it.
        orv_spinlock_lock(&dir->spinlock);
        dir->attr.dir_version = version;
        dir->attr.dir_version_valid = 1;
        orv_spinlock_unlock(&dir->spinlock);
        if ((rc = orv_fs_client_llapi_parse_check_version(dir->type, version)) != ORV_OK)
            return rc;
        [[fallthrough]];
    case ORV_FS_CLIENT_PARSE_STATE__HEADER:
        *parse_state = ORV_FS_CLIENT_PARSE_STATE__HEADER;
        if (buffer_len < ORV_FS_DIR_HEADER_LEN)
            return ORV_FS_CLIENT_E_PARSE;
        rc = orv_fs_client_llapi_parse_read_header(buffer, buffer_len, &header);
        // Kept on the directory because a later walk that starts inside the first page does not
        // read the header again and needs this length.
        orv_spinlock_lock(&dir->spinlock);
        dir->u.dir.header_len = (orv_uint16_t)header.header_len;
        orv_spinlock_unlock(&dir->spinlock);
        *buffer_offset = ORV_FS_DIR_HEADER_LEN;
        [[fallthrough]];
    case ORV_FS_CLIENT_PARSE_STATE__HEADER_LEN:
        *parse_state = ORV_FS_CLIENT_PARSE_STATE__HEADER_LEN;
        // header is a local that starts at zero, so on direct entry into this state it has to be
        // read here; after a fall-through it is already filled.
        if (header.header_len == 0) /* entered here: the header was not read yet */
            rc = orv_fs_client_llapi_parse_read_header(buffer, buffer_len, &header);
        if (rc != ORV_OK)
            return rc;
        *buffer_offset = header.header_len;
        // The caller counts the skip from the start of the buffer, the walk from the first entry.
        // With a header of 24 bytes a skip of 100 becomes 76, and one of 10 becomes 0.
        w.skip = skip > header.header_len ? skip - header.header_len : 0;
        // The buffer ends with the header. If that is the whole directory, the state remembers it
        // as empty and a later call returns at once; otherwise the entries follow on the next
        // page.
        if (buffer_len == header.header_len) {
            if (rec->dir_len == buffer_len)
                *parse_state = ORV_FS_CLIENT_PARSE_STATE__EMPTY;
            return ORV_FS_CLIENT_E_PARSE_PAGE_BREAK;
        }
        *parse_state = ORV_FS_CLIENT_PARSE_STATE__ENTRIES;
        w.start = *buffer_offset;
        break;
    case ORV_FS_CLIENT_PARSE_STATE__ENTRIES:
    case ORV_FS_CLIENT_PARSE_STATE__ACT:
        // The offset is 0 here, so a later page is walked from its first byte, and an edit acts on
        // the entry that buffer points at.
        w.start = *buffer_offset;
        if ((mode == ORV_FS_CLIENT_PARSE_MODE_SEARCH || mode == ORV_FS_CLIENT_PARSE_MODE_LIST) && skip != 0 &&
            dir_offset < ORV_FS_DIR_PAGE_SIZE) {
            /* A walk from inside the first page begins at the first entry. */
            orv_spinlock_lock(&dir->spinlock);
            // The buffer begins with the header, which must not be read as entries. The stored
            // length replaces reading it again and shifts the skip in the same way as above.
            const orv_uint32_t header_len = dir->u.dir.header_len;
            orv_spinlock_unlock(&dir->spinlock);
            w.start = header_len;
            w.skip = skip > header_len ? skip - header_len : 0;
            ORV_FS_CLIENT_TRACE(ORV_FS_CLIENT_TRACE_SET_DIR_PARSE,
                                orv_fs_client_trace_insert__type_data_64_impl(
                                    ORV_FS_CLIENT_TRACE_MSG_PARSE_DIR__MID_BUFFER_SEEK, &dir->obj_id, skip, header_len));
        }
        break;
    case ORV_FS_CLIENT_PARSE_STATE__EMPTY:
        return ORV_FS_CLIENT_E_PARSE_PAGE_BREAK;
    case ORV_FS_CLIENT_PARSE_STATE__HASHED:
        orv_panic("hash unsupported right now...");
        return ORV_FS_CLIENT_E_PARSE;
    case ORV_FS_CLIENT_PARSE_STATE__MASTER:
        orv_panic("master unsupported right now...");
        return ORV_FS_CLIENT_E_PARSE;
    default:
        orv_log(ORV_LOG_ERR, 0, "orv_fs_client_llapi_parse_dir error: got into bad state machine state (~d)\n",
                *parse_state);
        return ORV_FS_CLIENT_E_PARSE;
    }
    // Also protects the walk's unsigned lengths: a stored header length that reaches past this
    // buffer would make the remaining length wrap.
    if (w.start >= buffer_len || buffer_len == 0)
        return ORV_FS_CLIENT_E_PARSE;
    // Cleared up front, so a search that ends without a match leaves null and not an old node.
    if (mode == ORV_FS_CLIENT_PARSE_MODE_SEARCH && found != nullptr)
        *found = nullptr;
    // A sink that refuses the very first entry sends the walk back to the skip. With dir_offset 0,
    // start 24 and skip 76, prev_pos is 100, the position the caller asked for.
    w.last_end = w.skip;
    w.prev_pos = dir_offset + w.start + w.skip;
    rc = walk(&w, parse_state);
    *buffer_offset = w.start + w.cursor;
    // The states inside an entry are of no use to the next call, which has to enter at the entries
    // again. Only the edit state is kept.
    if (*parse_state != ORV_FS_CLIENT_PARSE_STATE__ENT_EDIT)
        *parse_state = ORV_FS_CLIENT_PARSE_STATE__ENTRIES;
    return rc;
}

void orv_fs_client_llapi_parse_search_closure(orv_status_t status, orv_fs_client_llapi_state_t *st,
                                              orv_fs_client_llapi_pathname_block_t *block)
{
    orv_fs_client_llapi_parse_pending_t *pend = &block->wait;
    orv_fs_client_packed_args_t *pa = st->packed_args;
    // Taken for the whole update, so whoever waits sees the node, status and done change together.
    orv_mutex_lock(&pa->lock);
    if (status != ORV_OK) {
        // A failed node is released and cleared here, so the caller finds null and has no hold to
        // give back.
        if (pend->found != nullptr && *pend->found != nullptr) {
            orv_fs_client_llapi_parse_ops.node_release(*pend->found);
            *pend->found = nullptr;
        }
        // act_search does not reset recheck_reported when it refills the record, so the flag holds
        // for the life of the block. A second ENOENT is passed on unchanged.
        if (status == ORV_FS_CLIENT_E_NOENT && !pend->recheck_reported) {
            /* The object vanished: once per lookup, have the caller recheck
             * the directory at its file manager when its state asks so. */
            pend->recheck_reported = 1;
            // ORV_FS_CLIENT_E_PARSE in place of ENOENT is how the recheck is asked for; with other
            // counter values the caller gets ENOENT itself.
            if (pend->dir != nullptr && pend->dir->u.dir.counter0 == 0 && pend->dir->u.dir.counter1 != 0)
                status = ORV_FS_CLIENT_E_PARSE;
            if (pend->seen_enoent != nullptr)
                *pend->seen_enoent = 1;
            ORV_FS_CLIENT_OPSTAT_INC(op__dir_search_enoent_triggered_research);
        }
    }
    pend->ent_time = {};
    pend->done = 1;
    pend->status = status;
    // Parked means that no thread is waiting and the lookup goes on through reenter. The flag is
    // cleared under the lock, so it is resumed only once.
    if (pend->parked && pend->reenter != nullptr) {
        pend->parked = 0;
        orv_mutex_unlock(&pa->lock);
        // Called without the lock, since the resumed lookup may take it again. Nothing is touched
        // afterwards, as the block may be gone by then.
        pend->reenter(st, status);
        return;
    }
    orv_cond_signal(&pa->cond);
    orv_mutex_unlock(&pa->lock);
}

orv_status_t orv_fs_client_llapi_parse_fm_readdir(orv_fs_client_llapi_state_t *st,
                                                  const orv_fm_readdir_ent_a *entries,
                                                  orv_fs_client_cache_orvnode_t *dir,
                                                  orv_fs_client_snapmap_t *snapmap,
                                                  orv_fs_client_llapi_parse_rec_t *rec, orv_uint64_t *position)
{
    ORV_FS_CLIENT_TRACE(ORV_FS_CLIENT_TRACE_SET_DIR_PARSE,
                        orv_fs_client_trace_insert__type_data_64_impl(ORV_FS_CLIENT_TRACE_MSG_PARSE_FM_READDIR__STARTING,
                                                                      traced_id(dir), *position,
                                                                      entries != nullptr ? entries->size : 0));
    // An empty reply is no error and leaves the position unchanged.
    if (entries == nullptr || entries->size == 0)
        return ORV_OK;
    if (rec->name == nullptr)
        rec->name = &rec->embedded_name;
    // There is no page here: each entry from the reply is dressed up as a small walk of its own,
    // so that act_list serves both sources. Buffer and block stay null, which a listing does not
    // mind.
    walk_s w = {};
    w.st = st;
    w.dir = dir;
    w.snapmap = snapmap;
    w.rec = rec;
    w.mode = ORV_FS_CLIENT_PARSE_MODE_LIST;
    w.prev_pos = *position;
    for (orv_rpc_arrdim_t i = 0; i < entries->size; i++) {
        const orv_fm_readdir_ent_t *e = &entries->data[i];
        orv_uint8_t type = 0;
        // Stricter than the page walk: free space has no place in a reply, and an unknown type is
        // refused as well.
        if (orv_fs_client_llapi_parse_convert_dir_ent_type(e->type, &type) != ORV_OK ||
            type == ORV_FS_DIR_CLIENT_TYPE_NONE || type == ORV_FS_DIR_CLIENT_TYPE_UNKNOWN)
            return ORV_FS_CLIENT_E_PARSE;
        // The name is measured within the size of the received array, and fewer than 2 bytes
        // cannot hold a tag and a terminator.
        orv_uint32_t bytes = 0;
        /* A position after the entry not past it would list it again at
         * the next call, without end. */
        if (e->name.size < 2 || e->next_ent_offset <= e->ent_offset ||
            orv_unicode_bytelen_fixed_buffer(e->name.data, &bytes, e->name.size) != ORV_OK || bytes < 2)
            return ORV_FS_CLIENT_E_PARSE;
        // Borrowed from the reply, which must stay until the sink has taken the entry.
        point_name_at(rec, e->name.data, bytes);
        rec->obj_type = type;
        // Zeroed for each entry, so the fields that the reply does not supply hold nothing from
        // the entry before.
        memset(&rec->ent, 0, sizeof(rec->ent));
        rec->ent.type = e->type;
        rec->ent.obj_id = e->obj_id;
        rec->ent.map_hint = e->map_hint;
        // The length is the distance to the next entry. With offsets 4096 and 4144 it is 48, so
        // act_list reports offset 4096 and works out 4096 + 0 + 48 = 4144 as the position after.
        rec->ent.ent_len = (orv_uint32_t)(e->next_ent_offset - e->ent_offset);
        /* The sink's positions: the entry's own offset and the one after. */
        w.dir_offset = e->ent_offset;
        w.start = 0;
        w.cursor = rec->ent.ent_len;
        w.last_end = 0;
        orv_status_t rc = act_list(&w, 0);
        // *position has not moved for this entry, so after a full sink the next call asks for it
        // again. It does move past entries that the snapshot leaves out.
        if (rc != ORV_OK)
            return rc;
        *position = e->next_ent_offset;
    }
    return ORV_OK;
}
