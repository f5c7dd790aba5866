/*
 * Asynchronous-event handler tables, and the target's ASYNC EVENT and NOT
 * UNDERSTOOD commands.
 */
#include "ips/orv_ips_aevh.h"

#include <stddef.h>

#include "common/orv_assert.h"
#include "common/orv_mem.h"
#include "common/orv_shutdown.h"
#include "ips/orv_ips.h"
#include "ips/orv_ips_cfg.h"
#include "ips/orv_ips_cmd.h"
#include "ips/orv_ips_cmd_issue.h"
#include "ips/orv_ips_cmd_scsi.h"
#include "ips/orv_ips_log.h"
#include "ips/orv_ips_nexus.h"
#include "ips/orv_ips_stat.h"
#include "ips/orv_ips_wire_ctl.h"

namespace {

constexpr orv_status_t NO_MATCH = 28;

orv_status_t match(void *key, void *item)
{
    return *(const orv_ips_event_t *)key == ((orv_ips_aevh_callback_holder_t *)item)->event ? ORV_OK : NO_MATCH;
}

orv_uint32_t hash(void *item)
{
    return ((orv_ips_aevh_callback_holder_t *)item)->event;
}

void clean(void *item, void *unused)
{
    orv_free(item, sizeof(orv_ips_aevh_callback_holder_t), ORV_MEM_POOL_ID__ORV_MAIN);
}

void destroy_tables(void *unused)
{
    for (orv_hash_table_t **t : {&orv_ips_ctx.aevh.scsi_event_hash, &orv_ips_ctx.aevh.protocol_event_hash}) {
        if (*t != nullptr)
            orv_hash_destroy(*t);
        *t = nullptr;
    }
}

/* The table's holder for event, or null; the table's lock held. */
orv_ips_aevh_callback_holder_t *find_locked(orv_hash_table_t *t, orv_ips_event_t event)
{
    void *item = nullptr;
    return orv_hash_query_nolock(t, &event, event, &item) == ORV_OK ? (orv_ips_aevh_callback_holder_t *)item
                                                                     : nullptr;
}

orv_status_t orv_ips_aevh_set_handler_impl(orv_hash_table_t *t, orv_ips_event_t event,
                                           orv_ips_aevh_handler_fun_t handler, void *arg)
{
    orv_spinlock_t *lock = orv_hash_lock_pointer(t);
    orv_ips_aevh_callback_holder_t *fresh = nullptr;
    for (;;) {
        orv_spinlock_lock(lock);
        orv_ips_aevh_callback_holder_t *h = find_locked(t, event);
        if (h != nullptr) {
            h->fun = handler;
            h->fun_arg = arg;
            orv_spinlock_unlock(lock);
            if (fresh != nullptr) /* installed by another thread meanwhile */
                clean(fresh, nullptr);
            return ORV_OK;
        }
        if (fresh != nullptr) {
            orv_hash_insert_nolock(t, event, fresh, 0);
            orv_spinlock_unlock(lock);
            return ORV_OK;
        }
        orv_spinlock_unlock(lock);
        /* Allocated without the table's lock, then looked for again. */
        fresh = (orv_ips_aevh_callback_holder_t *)orv_malloc_zero(sizeof(*fresh), ORV_MEM_POOL_ID__ORV_MAIN);
        if (fresh == nullptr) {
            ORV_IPS_LOG_FAILURE("aevh set handler impl", ORV_E_NOMEM);
            return ORV_E_NOMEM;
        }
        fresh->fun = handler;
        fresh->fun_arg = arg;
        fresh->event = event;
    }
}

/* The handler installed for event, copied out under the table's lock. */
bool lookup(orv_hash_table_t *t, orv_ips_event_t event, orv_ips_aevh_callback_holder_t *out)
{
    orv_spinlock_t *lock = orv_hash_lock_pointer(t);
    orv_spinlock_lock(lock);
    orv_ips_aevh_callback_holder_t *h = find_locked(t, event);
    if (h != nullptr)
        *out = *h;
    orv_spinlock_unlock(lock);
    return h != nullptr;
}

} // namespace

orv_status_t orv_ips_aevh_init(orv_shutdown_list_t *sl)
{
    orv_int32_t size = orv_ips_cfg_repository.aevh_table_size;
    orv_uint32_t chains = size > 0 ? (orv_uint32_t)size : 32;
    if (orv_hash_create(chains, match, hash, clean, nullptr, sizeof(void *),
                        offsetof(orv_ips_aevh_callback_holder_t, hash_next), 0, &orv_ips_ctx.aevh.scsi_event_hash,
                        "&orv_ips_ctx.aevh.scsi_event_hash") != ORV_OK)
        return ORV_E_NOMEM;
    if (orv_hash_create(chains, match, hash, clean, nullptr, sizeof(void *),
                        offsetof(orv_ips_aevh_callback_holder_t, hash_next), 0, &orv_ips_ctx.aevh.protocol_event_hash,
                        "&orv_ips_ctx.aevh.protocol_event_hash") != ORV_OK) {
        destroy_tables(nullptr);
        return ORV_E_NOMEM;
    }
    orv_status_t st = orv_shutdown_proc(sl, nullptr, destroy_tables, nullptr);
    if (st != ORV_OK)
        destroy_tables(nullptr);
    return st;
}

orv_status_t orv_ips_aevh_set_handler(orv_ips_event_t scsi_event, orv_ips_event_t iscsi_event,
                                      orv_ips_aevh_handler_fun_t handler, void *arg)
{
    ORV_ASSERT(scsi_event != 0 || iscsi_event != 0);
    if (scsi_event != 0) {
        orv_status_t st = orv_ips_aevh_set_handler_impl(orv_ips_ctx.aevh.scsi_event_hash, scsi_event, handler, arg);
        if (st != ORV_OK)
            return st;
    }
    if (iscsi_event != 0)
        return orv_ips_aevh_set_handler_impl(orv_ips_ctx.aevh.protocol_event_hash, iscsi_event, handler, arg);
    return ORV_OK;
}

void orv_ips_aevh_call_handler(orv_ips_idref_t *cmdref)
{
    orv_status_t st = orv_ips_idref_lock(orv_ips_cmd_table(), cmdref);
    if (st != ORV_OK) {
        ORV_IPS_LOG_FAILURE("aevh call handler", st);
        return;
    }
    orv_ips_cmd_desc_t *cd = (orv_ips_cmd_desc_t *)cmdref->ptr;
    const orv_ips_cmd_async_event_t ev = cd->response.async;
    bool called = false;
    orv_ips_aevh_callback_holder_t h;
    if (lookup(orv_ips_ctx.aevh.scsi_event_hash, ev.scsi_event, &h) && h.fun != nullptr) {
        h.fun(h.fun_arg, ev.scsi_event, 0, ev.lun, &cd->wire_buf.data);
        called = true;
    }
    if (lookup(orv_ips_ctx.aevh.protocol_event_hash, ev.iscsi_event, &h) && h.fun != nullptr) {
        h.fun(h.fun_arg, 0, ev.iscsi_event, ev.lun, &cd->wire_buf.data);
        called = true;
    }
    if (!called)
        orv_ips_log_info_internal(10,
                                  "aevh call handler, async event (scsi_event=%d,protocol_event=%d), no handler "
                                  "called\n",
                                  (int)ev.scsi_event, (int)ev.iscsi_event);
    orv_ips_idref_unlock(orv_ips_cmd_table(), cmdref);
}

orv_status_t orv_ips_cmd_async_event(orv_ips_session_id_t sid, orv_uint64_t lun, orv_uint8_t iscsi_event,
                                     orv_uint8_t scsi_event, const orv_ips_buffer_t *sdb,
                                     const orv_ips_callback_t *ucb, orv_ips_tag_t *cmd_tag)
{
    static const char label[] = "cmd async event";
    orv_ips_id_table_t *sessions = &orv_ips_ctx.nexus.session_table;
    orv_ips_idref_t sidref;
    orv_ips_idref_init(&sidref, ORV_IPS_IDREF_TYPE_SESSION, sid, 0, nullptr);
    orv_status_t st = orv_ips_idref_lock(sessions, &sidref);
    if (st != ORV_OK) {
        ORV_IPS_LOG_FAILURE(label, st);
        return orv_ips_cmd_translate_error(st);
    }
    orv_ips_idref_t cmdref;
    orv_ips_idref_init(&cmdref, ORV_IPS_IDREF_TYPE_CMD, 0, 0, nullptr);
    if (((orv_ips_session_ctx_t *)sidref.ptr)->device_type != ORV_IPS_DEVICE_TARGET) {
        st = ORV_IPS_E_WRONG_DEVICE_TYPE;
        ORV_IPS_LOG_FAILURE(label, st);
    } else if ((st = orv_ips_wire_async_event_out(&sidref, lun, iscsi_event, scsi_event, sdb, &cmdref)) != ORV_OK) {
        ORV_IPS_LOG_FAILURE(label, st);
        st = orv_ips_cmd_translate_error(st);
    } else {
        orv_ips_cmd_issue_callbacks_set_ref(&cmdref, ucb);
        st = orv_ips_cmd_issue_send(&sidref, &cmdref, ORV_TRUE, ucb, cmd_tag, label);
    }
    orv_ips_idref_unlock(sessions, &sidref);
    orv_ips_idref_unref(sessions, &sidref);
    return st;
}

orv_status_t orv_ips_cmd_not_understood(orv_ips_idref_t *sidref, const orv_ips_buffer_t *bad_header,
                                        const orv_ips_callback_t *ucb, orv_ips_tag_t *cmd_tag)
{
    static const char label[] = "cmd not understood";
    orv_ips_idref_t cmdref;
    orv_ips_idref_init(&cmdref, ORV_IPS_IDREF_TYPE_CMD, 0, 0, nullptr);
    orv_status_t st = orv_ips_wire_not_understood_out(sidref, bad_header, &cmdref);
    if (st != ORV_OK) {
        ORV_IPS_LOG_FAILURE(label, st);
        return orv_ips_cmd_translate_error(st);
    }
    orv_ips_cmd_issue_callbacks_set_ref(&cmdref, ucb);
    __atomic_add_fetch(&orv_ips_opstats.not_understood_pdus_tx, 1, __ATOMIC_RELAXED);
    return orv_ips_cmd_issue_send(sidref, &cmdref, ORV_TRUE, ucb, cmd_tag, label);
}
