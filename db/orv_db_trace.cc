/*
 * The fixed-layout trace records of module "db": an operation reads the
 * cycle counter at its start only when the module is traced, and at its
 * end fills and inserts its record. A failed insertion disables the
 * module; it never changes the operation's result.
 */
#include <cstring>

#include "common/orv_log.h"
#include "common/orv_time.h"
#include "common/orv_trace.h"
#include "db/orv_db_internal.h"

/* The fixed records need the module enabled, whatever its trace set. */
static bool db_traced(void)
{
    return __atomic_load_n(&orv_trace_enabled, __ATOMIC_RELAXED) != 0 && orv_trace_is_initted() &&
           __atomic_load_n(&orv_db_trace_ctrl.tmc_enabled, __ATOMIC_RELAXED);
}

orv_uint64_t orv_db_trace_start(void) { return db_traced() ? orv_sys_read_cycle_counter_64() : 0; }

static void fill_hdr(orv_db_tracerec_hdr_t *h, orv_uint32_t event, orv_uint64_t start, const void *ptr)
{
    h->hdr.event_code = (ORV_DB_TRACE_TYPE << 24) + event;
    h->elapsed_cycles = (orv_uint32_t)(orv_sys_read_cycle_counter_64() - start);
    h->ptr = (orv_uint64_t)(uintptr_t)ptr;
}

static void insert(void *rec, orv_uint32_t len)
{
    orv_status_t rc = _orv_trace_insert(orv_trace_module_id(&orv_db_trace_ctrl), rec, len, ORV_FILE_LINE);
    if (rc == ORV_OK)
        return;
    orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "db: trace insertion failure, tracing disabled: ~E\n", rc);
    orv_trace_module_disable_external(&orv_db_trace_ctrl);
}

void orv_db_trace_rec(orv_uint32_t event, orv_uint64_t start, const void *ptr, orv_status_t status,
                      orv_uint64_t txn_id)
{
    if (!db_traced())
        return;
    orv_db_tracerec_t r;
    memset(&r, 0, sizeof(r));
    fill_hdr(&r.hdr, event, start, ptr);
    r.status = status;
    r.txn_id = txn_id;
    insert(&r, sizeof(r));
}

void orv_db_trace_name_copy(char (&out)[ORV_DB_TRACE_NAME_LEN], const char *name)
{
    memset(out, 0, sizeof(out));
    if (name == nullptr)
        return;
    size_t len = strlen(name);
    const char *from = len > ORV_DB_TRACE_NAME_LEN ? name + len - ORV_DB_TRACE_NAME_LEN : name;
    size_t n = strlen(from);
    memcpy(out, from, n < ORV_DB_TRACE_NAME_LEN - 1 ? n : ORV_DB_TRACE_NAME_LEN - 1);
}

void orv_db_trace_open_rec(orv_uint32_t event, orv_uint64_t start, const void *ptr, const char *name)
{
    if (!db_traced())
        return;
    orv_db_open_tracerec_t r;
    memset(&r, 0, sizeof(r));
    fill_hdr(&r.hdr, event, start, ptr);
    orv_db_trace_name_copy(r.name, name);
    insert(&r, sizeof(r));
}

void orv_db_trace_rename_rec(orv_uint64_t start, const void *ptr, const char *oldname, const char *newname)
{
    if (!db_traced())
        return;
    orv_db_rename_tracerec_t r;
    memset(&r, 0, sizeof(r));
    fill_hdr(&r.hdr, ORV_DB_TR_ENVRENAME, start, ptr);
    orv_db_trace_name_copy(r.oldname, oldname);
    orv_db_trace_name_copy(r.newname, newname);
    insert(&r, sizeof(r));
}
