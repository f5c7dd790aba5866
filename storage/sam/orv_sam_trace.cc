/* The "sam" trace layer and its record writers (see orv_sam_trace.h). */
#include "storage/sam/orv_sam_trace.h"

#include <string.h>

#include "common/orv_error.h"
#include "common/orv_layer.h"
#include "common/orv_log.h"
#include "common/orv_mem.h"
#include "common/orv_shutdown.h"
#include "common/orv_sys_thread.h"
#include "common/orv_trace.h"
#include "debug/orv_debug_data.h"

// Builds trace records and appends them to the trace, and sets up and tears down what that needs
// as one layer. A plain writer zeroes a record with sam_trace_fill, sets the union member that
// matches its type and passes it to insert, which stamps it through _orv_sam_trace_insert and
// turns a failure into a log line. The binary writer builds a chain of its own, because its
// payload enters in the same insertion. The writers take the module id from orv_sam_trace_ctrl,
// which orv_sam_trace_real_init fills, and none of them tests a trace set.
orv_trace_module_control_t orv_sam_trace_ctrl;

namespace {

// Carries the cleanup of the debug data layer. It is set back to null after a failed init and
// after a shutdown, so no pointer to a list that has already run is kept.
orv_shutdown_list_t *orv_sam_trace_shutdown_list = nullptr;

// The labels stand in reverse order of the steps and fall through, so a jump undoes just the steps
// that succeeded. If orv_shutdown_list_create fails, for instance, no_list destroys the module
// control and no_control then shuts the trace down. A new step needs its label in the matching
// place.
orv_status_t orv_sam_trace_real_init(void)
{
    orv_status_t st = orv_trace_init();
    if (st != ORV_OK)
        return st;
    if ((st = orv_trace_module_control_create("sam", &orv_sam_trace_ctrl)) != ORV_OK)
        goto no_control;
    if ((st = orv_shutdown_list_create(0, &orv_sam_trace_shutdown_list)) != ORV_OK)
        goto no_list;
    if ((st = orv_debug_data_init_on_shutdown_list(orv_sam_trace_shutdown_list)) != ORV_OK)
        goto no_debug;
    return ORV_OK;
no_debug:
    orv_shutdown_list_run(orv_sam_trace_shutdown_list, 0);
    orv_sam_trace_shutdown_list = nullptr;
no_list:
    orv_trace_module_control_destroy_auto(&orv_sam_trace_ctrl);
no_control:
    orv_trace_shutdown();
    return st;
}

// Undoes orv_sam_trace_real_init in reverse, in the same sequence as its error labels: the list
// runs first, while the module control and the trace still exist.
void orv_sam_trace_real_shutdown(void)
{
    orv_shutdown_list_run(orv_sam_trace_shutdown_list, 0);
    orv_sam_trace_shutdown_list = nullptr;
    orv_trace_module_control_destroy_auto(&orv_sam_trace_ctrl);
    orv_trace_shutdown();
}

// The public functions below go through this object and do not call the two real functions
// themselves, so the layer code decides when those run.
orv_layer_t orv_sam_trace_layer =
    ORV_LAYER_INITIALIZER("orv_sam_trace_init", "orv_sam_trace_shutdown", orv_sam_trace_real_init,
                          orv_sam_trace_real_shutdown, orv_sam_trace_shutdown_auto);

void sam_trace_fill(orv_sam_trace_record_t *rec, orv_uint32_t type, orv_uint32_t msg, orv_uint32_t uniquifier)
{
    // The record is written out whole, so without this the header, the unused union bytes and a
    // field that a writer skips would carry old stack or heap contents into the trace.
    memset((void *)rec, 0, sizeof *rec);
    rec->type = type;
    rec->msg = msg;
    rec->uniquifier = uniquifier;
}

// Logs a failed insertion and drops its status, which is why the writers return void.
void insert(orv_sam_trace_record_t *rec, orv_bool_t with_lock)
{
    orv_status_t st = _orv_sam_trace_insert(rec, with_lock);
    if (st != ORV_OK)
        orv_log(ORV_LOG_WARNING, ORV_LOG_NONE, "orv_sam error inserting trace ~E ~F\n", st);
}

} // namespace

orv_status_t orv_sam_trace_init(void) { return orv_layer_init(&orv_sam_trace_layer); }
void orv_sam_trace_shutdown(void) { orv_layer_shutdown(&orv_sam_trace_layer); }
void orv_sam_trace_shutdown_auto(void *) { orv_sam_trace_shutdown(); }
orv_bool_t orv_sam_trace_check_initted(void) { return orv_layer_check_initted(&orv_sam_trace_layer); }
orv_status_t orv_sam_trace_init_on_shutdown_list(orv_shutdown_list_t *sl)
{
    return orv_layer_init_on_shutdown_list(&orv_sam_trace_layer, sl);
}

// A set with_lock means that this function takes the trace lock itself, not that the caller holds
// it. The status is kept until after the unlock, so a failed insertion releases the lock too.
orv_status_t _orv_sam_trace_insert(orv_sam_trace_record_t *rec, orv_bool_t with_lock)
{
    rec->hdr.event_code = ORV_SAM_TRACE_EVENT;
    rec->pid = (orv_uint32_t)orv_sys_thread_self_id();
    const orv_uint32_t id = orv_trace_module_id(&orv_sam_trace_ctrl);
    if (!with_lock)
        return orv_trace_insert(id, rec, sizeof *rec);
    orv_trace_lock();
    orv_status_t st = orv_trace_insert_with_lock(id, rec, sizeof *rec);
    orv_trace_unlock();
    return st;
}

void orv_sam_trace_insert__type_data_oid_impl(orv_uint32_t msg, orv_uint32_t uniquifier, const orv_stor_obj_id_t *oid,
                                              orv_uint64_t extra64, orv_uint32_t extra32)
{
    orv_sam_trace_record_t rec;
    sam_trace_fill(&rec, ORV_SAM_TRACE_TYPE__DATA_OID, msg, uniquifier);
    // A null oid is allowed: the field keeps the zeros from sam_trace_fill.
    if (oid != nullptr)
        rec.u.data_oid.oid = *oid;
    rec.u.data_oid.extra_uint64_1 = extra64;
    rec.u.data_oid.extra_uint32_1 = extra32;
    insert(&rec, ORV_FALSE);
}

void orv_sam_trace_insert__type_data_32_impl(orv_uint32_t msg, orv_uint32_t uniquifier, orv_uint32_t v1,
                                             orv_uint32_t v2, orv_uint32_t v3, orv_uint32_t v4, orv_uint32_t v5,
                                             orv_uint32_t v6, orv_uint32_t v7, orv_uint32_t v8, orv_bool_t with_lock)
{
    orv_sam_trace_record_t rec;
    sam_trace_fill(&rec, ORV_SAM_TRACE_TYPE__DATA_32, msg, uniquifier);
    const orv_uint32_t v[8] = {v1, v2, v3, v4, v5, v6, v7, v8};
    memcpy(rec.u.data_32.extra_uint32, v, sizeof v);
    insert(&rec, with_lock);
}

void orv_sam_trace_insert__type_data_64_impl(orv_uint32_t msg, orv_uint32_t uniquifier, orv_uint64_t v1,
                                             orv_uint64_t v2, orv_uint64_t v3, orv_uint64_t v4)
{
    orv_sam_trace_record_t rec;
    sam_trace_fill(&rec, ORV_SAM_TRACE_TYPE__DATA_64, msg, uniquifier);
    rec.u.data_64.extra_uint64_1 = v1;
    rec.u.data_64.extra_uint64_2 = v2;
    rec.u.data_64.extra_uint64_3 = v3;
    rec.u.data_64.extra_uint64_4 = v4;
    insert(&rec, ORV_FALSE);
}

void orv_sam_trace_insert__type_data_mix_impl(orv_uint32_t msg, orv_uint32_t uniquifier, orv_uint64_t v1,
                                              orv_uint64_t v2, orv_uint32_t w1, orv_uint32_t w2, orv_uint32_t w3,
                                              orv_uint32_t w4)
{
    orv_sam_trace_record_t rec;
    sam_trace_fill(&rec, ORV_SAM_TRACE_TYPE__DATA_MIX, msg, uniquifier);
    rec.u.data_mix.extra_uint64_1 = v1;
    rec.u.data_mix.extra_uint64_2 = v2;
    rec.u.data_mix.extra_uint32_1 = w1;
    rec.u.data_mix.extra_uint32_2 = w2;
    rec.u.data_mix.extra_uint32_3 = w3;
    rec.u.data_mix.extra_uint32_4 = w4;
    insert(&rec, ORV_FALSE);
}

void orv_sam_trace_insert__type_data_string_impl(orv_uint32_t msg, orv_uint32_t uniquifier, const char *text,
                                                 orv_uint32_t length)
{
    orv_sam_trace_record_t rec;
    sam_trace_fill(&rec, ORV_SAM_TRACE_TYPE__DATA_STRING, msg, uniquifier);
    // At most 32 bytes are copied. A text of 5 bytes is followed by zeros, while one of 32 or more
    // fills the field and leaves no terminator, so a reader must bound the string by the field
    // size.
    if (text != nullptr)
        memcpy(rec.u.data_string.string, text, length < ORV_SAM_TRACE_STRING_MAX ? length : ORV_SAM_TRACE_STRING_MAX);
    insert(&rec, ORV_FALSE);
}

void orv_sam_trace_insert__type_data_binary_impl(orv_uint32_t msg, orv_uint32_t uniquifier, const void *data,
                                                 orv_uint32_t length, orv_bool_t is_sg, orv_uint32_t w1,
                                                 orv_uint32_t w2, orv_uint32_t w3, orv_uint64_t v1, orv_uint64_t v2)
{
    // Cut before the length is stored, so the record's len is the capped value: a request for
    // 2000000 bytes is recorded as 1048496.
    if (length > ORV_SAM_TRACE_BINARY_MAX)
        length = ORV_SAM_TRACE_BINARY_MAX;
    orv_sam_trace_record_t rec;
    sam_trace_fill(&rec, ORV_SAM_TRACE_TYPE__DATA_BINARY, msg, uniquifier);
    rec.u.binary.len = length;
    rec.u.binary.extra_uint32_1 = w1;
    rec.u.binary.extra_uint32_2 = w2;
    rec.u.binary.extra_uint32_3 = w3;
    rec.u.binary.extra_uint64_1 = v1;
    rec.u.binary.extra_uint64_2 = v2;
    // This writer does not pass through _orv_sam_trace_insert, so it stamps the record itself; a
    // change to the stamping there has to be repeated here.
    rec.hdr.event_code = ORV_SAM_TRACE_EVENT;
    rec.pid = (orv_uint32_t)orv_sys_thread_self_id();
    /* The record and its payload go in as one insertion, so they stay
     * together: the record, then the payload's pieces. */
    orv_uint32_t pieces = 0, left = length;
    // A flat buffer is wrapped as a list of one entry, so that both forms take the same loops
    // below. With a length of 0 the loops do not run and the record goes in alone.
    const orv_sg_entry_t flat = {const_cast<void *>(data), length, nullptr};
    const orv_sg_entry_t *list = is_sg ? static_cast<const orv_sg_entry_t *>(data) : &flat;
    // Counts the entries needed to cover length, to size the chain. The filling loop below stops
    // on the same conditions; if the two differed, it could write past the end of the chain.
    for (const orv_sg_entry_t *e = list; e != nullptr && left != 0; e = e->next) {
        left -= e->chunk_size < left ? (orv_uint32_t)e->chunk_size : left;
        pieces++;
    }
    orv_trace_sg_entry_t inline_chain[8];
    orv_trace_sg_entry_t *chain = inline_chain;
    const size_t chain_bytes = (size_t)(pieces + 1) * sizeof(orv_trace_sg_entry_t);
    // One entry is for the record itself, so up to 7 payload pieces fit in the array on the stack;
    // 8 pieces need 9 entries and go to the heap.
    if (pieces + 1 > 8) {
        chain = static_cast<orv_trace_sg_entry_t *>(orv_malloc(chain_bytes, ORV_MEM_POOL_ID__ORV_FS_CLIENT));
        if (chain == nullptr) {
            orv_log(ORV_LOG_WARNING, ORV_LOG_NONE, "orv_sam error inserting trace ~E ~F\n", ORV_E_NOMEM);
            return;
        }
    }
    chain[0] = {&rec, sizeof rec, nullptr};
    orv_uint32_t k = 0, rest = length;
    for (const orv_sg_entry_t *e = list; e != nullptr && rest != 0; e = e->next) {
        // The last piece is cut to what is still wanted: a length of 100 over two chunks of 64
        // gives pieces of 64 and 36. The cast comes after the comparison, so it does not cut off a
        // large chunk size.
        orv_uint32_t n = e->chunk_size < rest ? (orv_uint32_t)e->chunk_size : rest;
        // The link to the next entry is set only once that entry is about to be filled, so the
        // last one keeps its null next and ends the chain.
        chain[k].next = &chain[k + 1];
        chain[++k] = {e->buffer, n, nullptr};
        rest -= n;
    }
    orv_status_t st = orv_trace_sg_insert(orv_trace_module_id(&orv_sam_trace_ctrl), chain);
    if (chain != inline_chain)
        orv_free(chain, chain_bytes, ORV_MEM_POOL_ID__ORV_FS_CLIENT);
    if (st != ORV_OK)
        orv_log(ORV_LOG_WARNING, ORV_LOG_NONE, "orv_sam error inserting trace ~E ~F\n", st);
    // Bytes are left over only when the list ended early, for example 50 for a length of 150 over
    // a single chunk of 100.
    if (rest != 0)
        orv_log(ORV_LOG_WARNING, ORV_LOG_NONE,
                "orv_sam_trace_insert__type_data_binary: Unexpected ~u bytes left to trace at ~S\n", rest, 1);
}

void orv_sam_trace_error_impl(orv_uint32_t uniquifier, orv_status_t status, orv_uint8_t error,
                              orv_uint8_t rollback_state, const char *file, orv_uint32_t file_length,
                              orv_uint32_t line)
{
    orv_sam_trace_record_t *rec =
        static_cast<orv_sam_trace_record_t *>(orv_malloc(sizeof *rec, ORV_MEM_POOL_ID__ORV_FS_CLIENT));
    if (rec == nullptr) {
        // Without memory for the record, the same facts go to the log, so the error still leaves a
        // mark.
        orv_log(ORV_LOG_WARNING, ORV_LOG_NONE,
                "sam: error allocating error trace (~E) %s:%d error=%d rollback_status=%d unique=~u\n",
                ORV_E_NOMEM, file, (int)line, (int)error, (int)rollback_state, uniquifier);
        return;
    }
    sam_trace_fill(rec, ORV_SAM_TRACE_TYPE__EXCEPTIONS, 0, uniquifier);
    rec->u.exception.rc = status;
    rec->u.exception.error = error;
    rec->u.exception.rollback_state = rollback_state;
    rec->u.exception.line = (orv_uint16_t)line;
    // Keeps the first 16 bytes of the name, not the last; a name of 16 or more is stored without a
    // terminator.
    if (file != nullptr)
        memcpy(rec->u.exception.file, file, file_length < 16 ? file_length : 16);
    insert(rec, ORV_FALSE);
    orv_free(rec, sizeof *rec, ORV_MEM_POOL_ID__ORV_FS_CLIENT);
}
