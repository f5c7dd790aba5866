/*
 * Kernel-log stream files: a 16-byte header {recovery word, record size,
 * sequence number} and slots of record size + 16 rounded up to 8, the slot
 * of record id r at 16 + (r - 1) * slot size; a slot whose sequence number
 * is 0 is free. The open-time scan rebuilds the in-core records and cuts
 * trailing free slots off; every later change is written through.
 * Invariant: ms_recids holds exactly the ids of the in-core records.
 */
#include <string.h>

#include "common/orv_assert.h"
#include "common/orv_error.h"
#include "common/orv_fileio.h"
#include "common/orv_log.h"
#include "kern_log/orv_kern_log_mockup.h"

// Keeps a stream's file and its in-core records in step. The geometry set here fixes slot size and
// file handle and must come before any other call on the stream, since offsets, record allocation
// and I/O lengths derive from it. file_open_scan then loads the file through file_read and
// record_insert_incore. Later changes go through append_local, delete_local or write_record, which
// write whole slots with file_write. A failed slot or header write fail-stops the group, because
// memory and file may then differ.
void orv_kern_log_mockup_stream_geometry(orv_kern_log_mockup_log_stream_t *stream, orv_uint32_t record_size,
                                         orv_uint32_t max_records, orv_fileio_handle_t *file)
{
    stream->ms_record_size = record_size;
    // For a record size of 100: 100 + 16 + 7 = 123, and clearing the low three bits gives a slot
    // of 120 bytes. The cast comes first so that a large 32-bit record size cannot wrap.
    stream->ms_slot_size = ((orv_uint64_t)record_size + sizeof(orv_kern_log_mockup_rec_hdr_t) + 7) & ~(orv_uint64_t)7;
    // An in-core record has room for a whole slot from hdr on, so a slot is read and written in
    // one piece straight at &rec->hdr.
    stream->ms_record_alloc_size = offsetof(orv_kern_log_mockup_record_t, hdr) + stream->ms_slot_size;
    stream->ms_max_records = max_records;
    stream->ms_file = file;
}

orv_status_t orv_kern_log_mockup_file_read(orv_kern_log_mockup_log_stream_t *stream, orv_uint64_t offset, void *buf,
                                           orv_uint64_t len)
{
    orv_fileio_offset_t n = 0;
    orv_status_t rc = orv_fileio_pread(stream->ms_file, (orv_fileio_offset_t)offset, buf, (orv_fileio_offset_t)len, &n);
    if (rc != ORV_OK) {
        orv_kern_log_mockup_trace_stream(ORV_KLM_LINE, ORV_KLM_EV_ERR, &stream->ms_stream_id, rc);
        return rc;
    }
    // Nothing read at all means the offset is at or past the end of the file. Callers use this
    // code to recognise an empty file and the end of the scan, so it is not traced as an error.
    if (n == 0)
        return ORV_KERN_LOG_E_RECORD_NOT_FOUND;
    // A partial read means the file stops inside a header or slot: with 120-byte slots, 50 bytes
    // at the end are damage, not a normal end.
    if ((orv_uint64_t)n < len) {
        orv_kern_log_mockup_trace_stream(ORV_KLM_LINE, ORV_KLM_EV_ERR, &stream->ms_stream_id, ORV_KERN_LOG_E_DAMAGED);
        return ORV_KERN_LOG_E_DAMAGED;
    }
    return ORV_OK;
}

orv_status_t orv_kern_log_mockup_file_write(orv_kern_log_mockup_log_stream_t *stream, orv_uint64_t offset,
                                            const void *buf, orv_uint64_t len)
{
    orv_fileio_offset_t n = 0;
    orv_status_t rc =
        orv_fileio_pwrite(stream->ms_file, (orv_fileio_offset_t)offset, buf, (orv_fileio_offset_t)len, &n);
    // A short write counts as a failure too, since it leaves a torn slot or header behind.
    if (rc == ORV_OK && (orv_uint64_t)n < len)
        rc = ORV_KERN_LOG_E_DAMAGED;
    if (rc != ORV_OK)
        orv_kern_log_mockup_trace_stream(ORV_KLM_LINE, ORV_KLM_EV_ERR, &stream->ms_stream_id, rc);
    return rc;
}

orv_uint64_t orv_kern_log_mockup_slot_offset(const orv_kern_log_mockup_log_stream_t *stream,
                                             const orv_kern_log_mockup_record_t *rec)
{
    const orv_kern_log_mockup_rec_hdr_t *rec_hdr = &rec->hdr;
    // Ids start at 1; an id of 0 would make the subtraction below wrap. With 120-byte slots, id 3
    // lies at 16 + 2 * 120 = 256.
    ORV_ASSERT(rec_hdr->rech_recid > 0);
    return ORV_KERN_LOG_MOCKUP_HEADER_SIZE + (rec_hdr->rech_recid - 1) * stream->ms_slot_size;
}

/* Fault points name the update paths; nothing injects at them yet. */
orv_status_t orv_kern_log_mockup_write_record(orv_kern_log_mockup_log_group_t *group,
                                              orv_kern_log_mockup_log_stream_t *stream,
                                              orv_kern_log_mockup_record_t *rec, const char *)
{
    orv_status_t rc =
        orv_kern_log_mockup_file_write(stream, orv_kern_log_mockup_slot_offset(stream, rec), &rec->hdr,
                                       stream->ms_slot_size);
    // The in-core record has already changed when this write fails, so the group is stopped rather
    // than left running on a state the file does not hold.
    if (rc != ORV_OK)
        orv_kern_log_mockup_failstop(ORV_KLM_LINE, group, rc);
    return rc;
}

orv_status_t orv_kern_log_mockup_write_header(orv_kern_log_mockup_log_group_t *group,
                                              orv_kern_log_mockup_log_stream_t *stream, const char *)
{
    orv_status_t rc = orv_kern_log_mockup_file_write(stream, 0, &stream->ms_stream_header,
                                                     sizeof(stream->ms_stream_header));
    if (rc != ORV_OK)
        orv_kern_log_mockup_failstop(ORV_KLM_LINE, group, rc);
    return rc;
}

// Enters a record, whose hdr must already be filled, into ms_recids and then into the tree. On
// success the stream owns rec; on failure it is not in the tree and the caller still owns it.
orv_status_t orv_kern_log_mockup_record_insert_incore(orv_kern_log_mockup_log_group_t *group,
                                                      orv_kern_log_mockup_log_stream_t *stream,
                                                      orv_kern_log_mockup_record_t *rec)
{
    // ms_seqno keeps the largest number seen, so the open scan may meet slots in any sequence
    // order.
    if (rec->hdr.rech_seqno > stream->ms_seqno)
        stream->ms_seqno = rec->hdr.rech_seqno;
    orv_status_t rc = orv_extent_list_insert(&stream->ms_recids, rec->hdr.rech_recid);
    // An id already in use means that ms_recids and the records disagree, so it is reported as an
    // internal error and stops the group.
    if (rc == ORV_E_EXISTS) {
        rc = ORV_KERN_LOG_E_INTERNAL;
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE,
                "orv_kern_log_mockup:record_insert_incore: inserting record_id ~lu found it already in-use: ~E ~S\n",
                rec->hdr.rech_recid, rc, 0u);
    }
    if (rc != ORV_OK) {
        orv_kern_log_mockup_trace_stream(ORV_KLM_LINE, ORV_KLM_EV_ERR, &stream->ms_stream_id, rc);
        orv_kern_log_mockup_failstop(ORV_KLM_LINE, group, rc);
        return rc;
    }
    orv_aatree_ins(&stream->ms_records, rec);
    return ORV_OK;
}

// Takes over rec in every case. A failed insert frees it here; after a failed write it stays in
// the tree, owned by the stream. The caller must not free it either way.
orv_status_t orv_kern_log_mockup_append_local(orv_kern_log_mockup_log_group_t *group,
                                              orv_kern_log_mockup_log_stream_t *stream,
                                              orv_kern_log_mockup_record_t *rec)
{
    orv_status_t rc = orv_kern_log_mockup_record_insert_incore(group, stream, rec);
    if (rc != ORV_OK) {
        orv_kern_log_mockup_record_free(stream, rec);
        return rc;
    }
    return orv_kern_log_mockup_write_record(group, stream, rec, "/fi/kern_log_mockup/update_local/append");
}

// Removes a record from memory and marks its slot free on file. rec is freed on every path, so the
// caller must not use it afterwards and has to keep the id itself if it needs it.
orv_status_t orv_kern_log_mockup_delete_local(orv_kern_log_mockup_log_group_t *group,
                                              orv_kern_log_mockup_log_stream_t *stream, orv_uint64_t seqno,
                                              orv_kern_log_mockup_record_t *rec)
{
    if (seqno > stream->ms_seqno)
        stream->ms_seqno = seqno;
    // A zero sequence number is the mark of a free slot. It is set in the in-core copy, which is
    // then written over the slot.
    rec->hdr.rech_seqno = 0;
    orv_aatree_del(&stream->ms_records, rec);
    orv_status_t rc = orv_extent_list_remove(&stream->ms_recids, rec->hdr.rech_recid);
    if (rc != ORV_OK) {
        orv_kern_log_mockup_trace_stream(ORV_KLM_LINE, ORV_KLM_EV_ERR, &stream->ms_stream_id, rc);
        orv_kern_log_mockup_failstop(ORV_KLM_LINE, group, rc);
    } else {
        rc = orv_kern_log_mockup_write_record(group, stream, rec, "/fi/kern_log_mockup/update_local/delete");
    }
    // Freed only after the write, which takes both the slot's position and its contents from rec.
    orv_kern_log_mockup_record_free(stream, rec);
    return rc;
}

// Gathers the pieces into the record's data area and fills the rest with zeros. With a record size
// of 100, pieces of 30 and 20 bytes take offsets 0 to 49 and the last 50 bytes are cleared.
orv_status_t orv_kern_log_mockup_iov_copy(orv_kern_log_mockup_log_stream_t *stream, orv_kern_log_mockup_record_t *rec,
                                          orv_uint32_t nvec, const orv_kern_log_iov_t *iov)
{
    orv_uint64_t total = 0;
    for (orv_uint32_t i = 0; i < nvec; i++)
        total += iov[i].len;
    // The total is checked before the first byte is copied, so an oversized update leaves rec as
    // it was; replace_step needs this, since its rec is the live one.
    if (total > stream->ms_record_size) {
        orv_kern_log_mockup_trace_stream_val2(ORV_KLM_LINE, ORV_KLM_EV_ERR, &stream->ms_stream_id, total,
                                              stream->ms_record_size, ORV_KERN_LOG_E_ENTRY_SIZE);
        return ORV_KERN_LOG_E_ENTRY_SIZE;
    }
    orv_uint8_t *d = orv_kern_log_mockup_record_data(rec);
    orv_uint64_t at = 0;
    for (orv_uint32_t i = 0; i < nvec; i++) {
        // An empty piece may have a null data pointer, which memcpy must not be given even for a
        // length of zero.
        if (iov[i].len != 0)
            memcpy(d + at, iov[i].data, iov[i].len);
        at += iov[i].len;
    }
    memset(d + at, 0, stream->ms_record_size - at);
    return ORV_OK;
}

// Needs the geometry set and a stream that no other op uses; open_step calls it in the OPENING
// state without holding the lock. On an error, records already loaded stay in the stream.
orv_status_t orv_kern_log_mockup_file_open_scan(orv_kern_log_mockup_log_group_t *group,
                                                orv_kern_log_mockup_log_stream_t *stream)
{
    orv_kern_log_mockup_stream_header_t *h = &stream->ms_stream_header;
    orv_status_t rc = orv_kern_log_mockup_file_read(stream, 0, h, sizeof(*h));
    // An empty file is a new log: it gets a header with this record size, recovery word 0 and
    // sequence number 0, and the scan below then finds no slots.
    if (rc == ORV_KERN_LOG_E_RECORD_NOT_FOUND) {
        *h = {0, stream->ms_record_size, 0};
        // The lock is held for the write because a failure in it fail-stops the group.
        orv_mutex_lock(&orv_kern_log_mockup_lock);
        rc = orv_kern_log_mockup_write_header(group, stream, nullptr);
        orv_mutex_unlock(&orv_kern_log_mockup_lock);
    }
    if (rc != ORV_OK)
        return rc;
    // Slot positions follow from the record size, so a different size would make every slot after
    // the first be read from the wrong place.
    if (h->sh_record_size != stream->ms_record_size) {
        orv_kern_log_mockup_trace_stream_val2(ORV_KLM_LINE, ORV_KLM_EV_ERR, &stream->ms_stream_id, h->sh_record_size,
                                              stream->ms_record_size, ORV_KERN_LOG_E_ENTRY_SIZE);
        return ORV_KERN_LOG_E_ENTRY_SIZE;
    }
    stream->ms_seqno = h->sh_seqno;
    // pos is the slot being read, live_end the end of the last live one. With 120-byte slots, ids
    // 1 and 2 live and slots 3 and 4 free, the file ends at pos 496 and is cut back to live_end
    // 256. Free slots between live ones stay.
    orv_uint64_t pos = ORV_KERN_LOG_MOCKUP_HEADER_SIZE, live_end = pos;
    orv_kern_log_mockup_record_t *rec = nullptr;
    for (;;) {
        // One buffer serves a whole run of free slots; a new one is needed only after the last was
        // handed to the tree.
        if (rec == nullptr && (rec = orv_kern_log_mockup_record_alloc(stream)) == nullptr) {
            rc = ORV_E_NOMEM;
            break;
        }
        rc = orv_kern_log_mockup_file_read(stream, pos, &rec->hdr, stream->ms_slot_size);
        if (rc == ORV_KERN_LOG_E_RECORD_NOT_FOUND) {
            rc = ORV_OK;
            if (live_end < pos && (rc = orv_fileio_truncate(stream->ms_file, (orv_fileio_offset_t)live_end)) != ORV_OK)
                orv_kern_log_mockup_trace_stream(ORV_KLM_LINE, ORV_KLM_EV_ERR, &stream->ms_stream_id, rc);
            break;
        }
        if (rc != ORV_OK)
            break;
        if (rec->hdr.rech_seqno == 0) {
            pos += stream->ms_slot_size;
            continue;
        }
        orv_uint64_t id = rec->hdr.rech_recid;
        // The id must be the one that belongs at this position: at offset 256 with 120-byte slots
        // only id 3 fits. Zero is tested first because id - 1 would wrap.
        if (id == 0 || ORV_KERN_LOG_MOCKUP_HEADER_SIZE + (id - 1) * stream->ms_slot_size != pos) {
            rc = ORV_KERN_LOG_E_DAMAGED;
            orv_kern_log_mockup_trace_stream_val(ORV_KLM_LINE, ORV_KLM_EV_ERR, &stream->ms_stream_id, id, rc);
            break;
        }
        // Checked ahead of the insert, so that a duplicate fails this open without the group being
        // fail-stopped by record_insert_incore.
        if (orv_kern_log_mockup_record_find(stream, id) != nullptr) {
            rc = ORV_KERN_LOG_E_INTERNAL;
            break;
        }
        rc = orv_kern_log_mockup_record_insert_incore(group, stream, rec);
        orv_kern_log_mockup_trace_stream_val(ORV_KLM_LINE, ORV_KLM_EV_READ_RECID, &stream->ms_stream_id, id, rc);
        if (rc != ORV_OK)
            break;
        // Must be cleared before the limit check, or the exit path would free a record that the
        // tree now owns.
        rec = nullptr; /* in core now */
        // Free slots do not count. A file with exactly ms_max_records live records still opens;
        // one more fails it.
        if (orv_aatree_nelem(&stream->ms_records) > stream->ms_max_records) {
            rc = ORV_KERN_LOG_E_TOO_BIG;
            break;
        }
        pos += stream->ms_slot_size;
        live_end = pos;
    }
    // Frees the buffer that never became a record, which is left over on a normal end as well.
    if (rec != nullptr)
        orv_kern_log_mockup_record_free(stream, rec);
    return rc;
}
