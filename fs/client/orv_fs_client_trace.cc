/* Client trace records: the module's control word, the insert functions
 * and the layer's start and stop. */
#include "fs/client/orv_fs_client_trace.h"

#include <cstring>

#include "common/orv_version.h"
#include "common/orv_layer.h"
#include "common/orv_log.h"
#include "common/orv_mem.h"
#include "common/orv_shutdown.h"
#include "common/orv_trace.h"
#include "debug/orv_debug_data.h"
#include "fs/client/orv_fs_client_exception.h"
#include "fs/client/orv_fs_client_packed_args.h"
#include "fs/client/orv_fs_client_sys.h"

// Builds fixed-size trace records for the client core and hands them to the common trace writer,
// and brings the trace module up and down. Each typed insert clears a record, sets its type and
// message, fills one member of the payload union and ends in orv_fs_client_trace_insert, which
// adds the fields shared by all types. None of them tests whether tracing is on; that is left to
// the caller, as ORV_FS_CLIENT_TRACE does. The control word below supplies the module id for every
// insert, so it has to be created by the layer's start before records are written.
orv_trace_module_control_t orv_fs_client_trace_ctrl;

// The code argument of each row is dropped here, so a name's index is simply its position in the
// .inc file. Rows must therefore stay in code order without gaps: codes 0, 1, 3 would put the name
// of code 3 at index 2.
const char *const orv_fs_client_trace_msg_names[ORV_FS_CLIENT_TRACE_MSG_COUNT] = {
#define ORV_FS_CLIENT_TRACE_MSG_ROW(code, name) "ORV_FS_CLIENT_TRACE_MSG_" #name,
#include "fs/client/orv_fs_client_trace_msgs.inc"
#undef ORV_FS_CLIENT_TRACE_MSG_ROW
};

// Holds what real_init started through a shutdown list (the debug data layer). Null except between
// a successful list creation and the matching run of the list.
static orv_shutdown_list_t *orv_fs_client_trace_sl;

// Overwrites the event code, pid and object id, so callers need not set them, but type, msg and
// payload must already be in place. The writer is given the full 120 bytes whatever the type.
orv_status_t orv_fs_client_trace_insert(orv_fs_client_trace_record_t *rec, const orv_stor_obj_id_t *obj)
{
    rec->hdr.event_code = ORV_FS_CLIENT_TRACE_EVENT_CODE;
    rec->pid = orv_fs_client_sys_current_pid();
    rec->uniquifier = obj != nullptr ? *obj : orv_fs_client_packed_args__zero_id;
    return _orv_trace_insert(orv_trace_module_id(&orv_fs_client_trace_ctrl), rec, ORV_FS_CLIENT_TRACE_RECORD_SIZE,
                             ORV_FILE_LINE);
}

/* A zeroed record of type and message code. */
static inline void start(orv_fs_client_trace_record_t *rec, orv_uint32_t type, orv_uint32_t msg)
{
    // Clears the whole payload too: a DATA_32 record uses 16 of the 56 union bytes, and the rest
    // would otherwise carry leftover stack or heap contents into the trace.
    memset(rec, 0, sizeof(*rec));
    rec->type = type;
    rec->msg = msg;
}

orv_status_t orv_fs_client_trace_insert__type_data_32_impl(orv_uint32_t msg, const orv_stor_obj_id_t *obj,
                                                           orv_uint32_t v1, orv_uint32_t v2, orv_uint32_t v3,
                                                           orv_uint32_t v4)
{
    orv_fs_client_trace_record_t rec;
    start(&rec, ORV_FS_CLIENT_TRACE_TYPE__DATA_32, msg);
    rec.u.data_32 = {v1, v2, v3, v4};
    return orv_fs_client_trace_insert(&rec, obj);
}

orv_status_t orv_fs_client_trace_insert__type_data_64_impl(orv_uint32_t msg, const orv_stor_obj_id_t *obj,
                                                           orv_uint64_t v1, orv_uint64_t v2)
{
    orv_fs_client_trace_record_t rec;
    start(&rec, ORV_FS_CLIENT_TRACE_TYPE__DATA_64, msg);
    rec.u.data_64 = {v1, v2};
    return orv_fs_client_trace_insert(&rec, obj);
}

orv_status_t orv_fs_client_trace_insert__type_data_mix_impl(orv_uint32_t msg, const orv_stor_obj_id_t *obj,
                                                            orv_uint64_t v1, orv_uint32_t v2, orv_uint32_t v3)
{
    orv_fs_client_trace_record_t rec;
    start(&rec, ORV_FS_CLIENT_TRACE_TYPE__DATA_MIX, msg);
    rec.u.data_mix = {v1, v2, v3};
    return orv_fs_client_trace_insert(&rec, obj);
}

orv_status_t orv_fs_client_trace_insert__type_data_objid_impl(orv_uint32_t msg, const orv_stor_obj_id_t *obj,
                                                              const orv_stor_obj_id_t *second, orv_uint32_t v1)
{
    orv_fs_client_trace_record_t rec;
    start(&rec, ORV_FS_CLIENT_TRACE_TYPE__DATA_OBJID, msg);
    // With a null second object both extra ids stay zero from start(), while v1 is still recorded.
    if (second != nullptr) {
        rec.u.data_objid.extra_obj_id = second->obj_id;
        rec.u.data_objid.extra_grp_id = second->grp_id;
    }
    rec.u.data_objid.extra_uint32_1 = v1;
    return orv_fs_client_trace_insert(&rec, obj);
}

orv_status_t orv_fs_client_trace_insert__type_data_string_impl(orv_uint32_t msg, const orv_stor_obj_id_t *obj,
                                                               const void *bytes, orv_uint32_t length)
{
    orv_fs_client_trace_record_t rec;
    start(&rec, ORV_FS_CLIENT_TRACE_TYPE__DATA_STRING, msg);
    // Raw bytes, not a C string: a length of 20 stores the first 16 with no terminator, a length
    // of 5 stores 5 followed by 11 zeros.
    if (bytes != nullptr)
        memcpy(rec.u.data_string.string, bytes, length < 16 ? length : 16);
    return orv_fs_client_trace_insert(&rec, obj);
}

orv_status_t orv_fs_client_trace_insert__type_data_identity_impl(orv_uint32_t msg, const orv_stor_obj_id_t *obj,
                                                                 const orv_identity_t *identity, orv_uint32_t v1,
                                                                 orv_uint32_t v2)
{
    orv_fs_client_trace_record_t rec;
    start(&rec, ORV_FS_CLIENT_TRACE_TYPE__IDENTITY, msg);
    // The identity is copied by value, so the record keeps no pointer to the caller's. Its 48
    // bytes and the two extra words fill the 56-byte payload exactly.
    if (identity != nullptr)
        memcpy(&rec.u.identity.identity, identity, sizeof(orv_identity_t));
    rec.u.identity.extra_uint32_1 = v1;
    rec.u.identity.extra_uint32_2 = v2;
    return orv_fs_client_trace_insert(&rec, obj);
}

orv_status_t orv_fs_client_trace_error_impl(const orv_stor_obj_id_t *obj, orv_status_t status, orv_uint32_t error,
                                            orv_uint32_t rollback_state, const char *short_name,
                                            orv_uint32_t short_name_len, orv_uint32_t line)
{
    // Resolved before the allocation because the failure message below prints the id as well.
    const orv_stor_obj_id_t *id = obj != nullptr ? obj : &orv_fs_client_packed_args__zero_id;
    auto *rec = static_cast<orv_fs_client_trace_record_t *>(
        orv_malloc(sizeof(orv_fs_client_trace_record_t), ORV_MEM_POOL_ID__ORV_MAIN));
    if (rec == nullptr) {
        orv_log(ORV_LOG_WARNING, 0,
                "fs_client: error allocating error trace (~E) %s:%d error=%d rollback_status=%d obj=~I\n",
                (orv_status_t)5, short_name != nullptr ? short_name : "????", (int)line, (int)error,
                (int)rollback_state, id);
        return 5;
    }
    // Message code 0 is only a filler here; readers tell these records by their type.
    start(rec, ORV_FS_CLIENT_TRACE_TYPE__EXCEPTIONS, 0);
    rec->u.exceptions.line = (orv_uint16_t)line;
    rec->u.exceptions.error = (orv_uint8_t)error;
    rec->u.exceptions.rollback_state = (orv_uint8_t)rollback_state;
    rec->u.exceptions.rc = status;
    if (short_name != nullptr)
        memcpy(rec->u.exceptions.file, short_name, short_name_len < 8 ? short_name_len : 8);
    // The status is kept in rc so that the heap record is freed whether or not the insert
    // succeeded.
    orv_status_t rc = orv_fs_client_trace_insert(rec, id);
    orv_free(rec, sizeof(*rec), ORV_MEM_POOL_ID__ORV_MAIN);
    return rc;
}

/* ---- the layer ---------------------------------------------------------- */

orv_status_t orv_fs_client_trace_real_init(void)
{
    int rollback = -1024;
    orv_status_t rc = orv_trace_init();
    if (rc != ORV_OK) {
        // Nothing has been set up yet, so this path returns directly instead of going through the
        // labels, which would shut down a trace layer that did not start.
        orv_fs_client_exception(rc, 0, &rollback);
        return rc;
    }
    rc = _orv_trace_module_control_create("fs_client", &orv_fs_client_trace_ctrl);
    if (rc != ORV_OK)
        goto fail_trace;
    _orv_trace_set_version_string(orv_version_bytes);
    rc = _orv_trace_create_client_handle(&orv_fs_client_trace_ctrl);
    if (rc != ORV_OK)
        goto fail_control;
    rc = orv_shutdown_list_create(0, &orv_fs_client_trace_sl);
    if (rc != ORV_OK)
        goto fail_handle;
    rc = orv_debug_data_init_on_shutdown_list(orv_fs_client_trace_sl);
    if (rc != ORV_OK)
        goto fail_list;
    return ORV_OK;

// The labels fall through and undo the steps in reverse, each jump entering just below the step
// that failed. If creating the client handle fails, control enters at fail_control: the module
// control is destroyed, but no handle or list is touched. A new start step needs its own label in
// the same order.
fail_list:
    orv_shutdown_list_run(orv_fs_client_trace_sl, 0);
    orv_fs_client_trace_sl = nullptr;
fail_handle:
    _orv_trace_destroy_client_handle();
fail_control:
    _orv_trace_module_control_destroy(&orv_fs_client_trace_ctrl);
fail_trace:
    // Reported before orv_trace_shutdown, while the common trace layer is still up.
    orv_fs_client_exception(rc, 0, &rollback);
    orv_trace_shutdown();
    return rc;
}

void orv_fs_client_trace_real_shutdown(void)
{
    // Same order as the failure path of real_init: the list first, the common trace layer last.
    orv_shutdown_list_run(orv_fs_client_trace_sl, 0);
    orv_fs_client_trace_sl = nullptr;
    _orv_trace_destroy_client_handle();
    _orv_trace_module_control_destroy(&orv_fs_client_trace_ctrl);
    orv_trace_shutdown();
}

// Ties the real start and stop functions to the common layer code. Those two do no locking or
// counting themselves, so callers go through the wrappers below, which all act on this one object.
static orv_layer_t orv_fs_client_trace_layer =
    ORV_LAYER_INITIALIZER_ONCE("orv_fs_client_trace_init", "orv_fs_client_trace_shutdown",
                               orv_fs_client_trace_real_init, orv_fs_client_trace_real_shutdown,
                               orv_fs_client_trace_shutdown_auto, orv_fs_client_trace_module_lock__init_once_proc);

void orv_fs_client_trace_module_lock__init_once_proc(void) { orv_layer_module_lock_create(&orv_fs_client_trace_layer); }
orv_status_t orv_fs_client_trace_init(void) { return orv_layer_init(&orv_fs_client_trace_layer); }
void orv_fs_client_trace_shutdown(void) { orv_layer_shutdown(&orv_fs_client_trace_layer); }
void orv_fs_client_trace_shutdown_auto(void *) { orv_fs_client_trace_shutdown(); }
orv_bool_t orv_fs_client_trace_check_initted(void) { return orv_layer_check_initted(&orv_fs_client_trace_layer); }
orv_status_t orv_fs_client_trace_init_on_shutdown_list(orv_shutdown_list_t *sl)
{
    return orv_layer_init_on_shutdown_list(&orv_fs_client_trace_layer, sl);
}
