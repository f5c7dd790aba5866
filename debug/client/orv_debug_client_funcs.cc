/* The debug client's functions: one bind, one synchronous call and one
 * release per call (the two reads retry on a new binding). */
#include <string.h>

#include "common/orv_delay.h"
#include "common/orv_log.h"
#include "common/orv_mem.h"
#include "common/orv_string.h"
#include "debug/client/orv_debug_client.h"
#include "net/orv_net_addr.h"
#include "net/orv_net_mem.h"

orv_timespec_t orv_debug_read_pause = {ORV_DEBUG_READ_PAUSE_SEC, 0};

namespace {

/* The generic stub arguments of every call: default timeout, no polling,
 * no flags, default identity and credentials, no retry token. */
#define DEBUG_STUB(op, binding, ...)                                                                            \
    orv_debug_##op##_rpc_v1_stub_core((binding), nullptr, 0, 0, 0, nullptr, nullptr, 0, nullptr, nullptr, nullptr, \
                                      nullptr, __VA_ARGS__, nullptr)
#define DEBUG_STUB0(op, binding)                                                                                \
    orv_debug_##op##_rpc_v1_stub_core((binding), nullptr, 0, 0, 0, nullptr, nullptr, 0, nullptr, nullptr, nullptr, \
                                      nullptr, nullptr)

constexpr orv_uint32_t DEPRECATE_AND_RELEASE = 2;

const orv_uint8_t *realm_or_default(const orv_uint8_t *realm)
{
    return realm == nullptr || realm[0] == 0 ? nullptr : realm;
}

/* Bind, call, release with the call's status. */
template <typename F>
orv_status_t one_call(const orv_uint8_t *realm, const orv_debug_target_t *t, int line, F call)
{
    if (!orv_debug_is_initted)
        return ORV_E_NOT_INITTED;
    orv_rpc_binding_t *b = nullptr;
    orv_rm_bindcache_res_t h;
    orv_status_t rc = orv_debug_get_binding(realm, t, &b, &h);
    if (rc != ORV_OK)
        return rc;
    rc = call(b);
    _orv_debug_release_binding(__FILE__, line, &h, rc);
    return rc;
}

/* A data-set or cache name into its 256-byte field (7 when it does not fit). */
orv_status_t to_name(const char *name, orv_debug_data_name_a *field)
{
    if (name == nullptr)
        return ORV_E_INVAL;
    size_t n = strnlen(name, sizeof(*field));
    if (n >= sizeof(*field))
        return ORV_E_INVAL;
    memset(field, 0, sizeof(*field));
    memcpy(field, name, n);
    return ORV_OK;
}

/* one_call for an operation that takes a data-set or cache name. */
template <typename F>
orv_status_t named_call(const orv_uint8_t *realm, const orv_debug_target_t *t, const char *name, int line, F call)
{
    if (!orv_debug_is_initted)
        return ORV_E_NOT_INITTED;
    orv_debug_data_name_a field;
    orv_status_t rc = to_name(name, &field);
    if (rc != ORV_OK)
        return rc;
    return one_call(realm, t, line, [&](orv_rpc_binding_t *b) { return call(b, &field); });
}

orv_bool_t in(orv_status_t s, orv_status_t lo, orv_status_t hi) { return s >= lo && s <= hi; }

/* The two reading functions' loop: a new binding after each transport
 * failure, a bounded number of times. */
template <typename F, typename R>
orv_status_t retrying_call(const orv_uint8_t *realm, const orv_debug_target_t *t, bool data_read, F call, R retry)
{
    if (!orv_debug_is_initted)
        return ORV_E_NOT_INITTED;
    orv_status_t rc = ORV_OK;
    for (orv_uint32_t attempt = 1;; attempt++) {
        orv_rpc_binding_t *b = nullptr;
        orv_rm_bindcache_res_t h;
        if ((rc = orv_debug_get_binding(realm, t, &b, &h)) != ORV_OK)
            return rc;
        rc = call(b);
        orv_status_t rel;
        bool again = retry(rc);
        if (again)
            rel = orv_rm_bindcache_deprecate_wrapper(&h, nullptr, DEPRECATE_AND_RELEASE);
        else
            rel = orv_rm_client_bindcache_release(&h);
        if (rel != ORV_OK && data_read)
            orv_log(ORV_LOG_ERR, ORV_LOG_PRINT, "debug_data_remote_read: failed to release binding at %s:%d: ~E\n",
                    __FILE__, __LINE__, rel);
        else if (rel != ORV_OK)
            orv_log(ORV_LOG_ERR, ORV_LOG_PRINT, "debug: failed to release binding at %s:%d: ~E\n", __FILE__,
                    __LINE__, rel);
        if (!again || attempt >= ORV_DEBUG_READ_ATTEMPTS)
            return rc;
        orv_timespec_t pause = orv_debug_read_pause;
        orv_sys_ts_delay(&pause, ORV_FALSE);
    }
}

} // namespace

/* ---- binding helpers ------------------------------------------------------------ */

orv_status_t orv_debug_get_binding(const orv_uint8_t *realm, const orv_debug_target_t *target,
                                   orv_rpc_binding_t **binding, orv_rm_bindcache_res_t *handle)
{
    memset(handle, 0, sizeof(*handle));
    *binding = nullptr;
    orv_status_t rc;
    if (target == nullptr)
        return ORV_E_INVAL;
    if (target->type == ORV_DEBUG_TARGET_MGR_ID) {
        orv_uint64_t id = target->u.mgr_id;
        rc = orv_rm_bindcache_get_wrapper(0, realm_or_default(realm), nullptr, &id, nullptr, nullptr, nullptr, handle);
    } else if (target->type == ORV_DEBUG_TARGET_NET_ADDR) {
        orv_net_addr_list_t addrs = {target->u.addr, nullptr};
        orv_uint64_t id = (orv_uint64_t)ORV_DEBUG_ADDR_MGR_TYPE << 56;
        rc = orv_rm_bindcache_get_wrapper(ORV_RM_BINDCACHE_F_BY_ADDR, nullptr, &addrs, &id, nullptr, nullptr, nullptr,
                                          handle);
    } else if (target->type == ORV_DEBUG_TARGET_RESERVED) {
        return ORV_E_NOT_SUPPORTED;
    } else {
        return ORV_E_INVAL;
    }
    if (rc != ORV_OK)
        return rc;
    if (handle->status != ORV_OK)
        return handle->status;
    *binding = handle->binding;
    ORV_ASSERT(*binding != nullptr);
    return ORV_OK;
}

orv_bool_t orv_debug_is_transport_failure(orv_status_t s)
{
    return s == 2011 || in(s, 2013, 2017) || in(s, 2019, 2021) || s == 2025 || s == 2028 || s == 2301 ||
           in(s, 9100, 9299) || in(s, 10000, 10002) || s == 10017;
}

void _orv_debug_release_binding(const char *file, int line, orv_rm_bindcache_res_t *handle, orv_status_t status)
{
    bool deprecate = orv_debug_is_transport_failure(status);
    orv_status_t rc = deprecate ? orv_rm_bindcache_deprecate_wrapper(handle, nullptr, DEPRECATE_AND_RELEASE)
                                : orv_rm_client_bindcache_release(handle);
    if (rc != ORV_OK)
        orv_log(ORV_LOG_ERR, ORV_LOG_PRINT, "debug: failed to %s binding: ~E at %s:%d / ~S\n",
                deprecate ? "deprecate_release" : "release", rc, file, line, 1);
}

/* ---- the common pattern ------------------------------------------------------------- */

orv_status_t orv_debug_trace_stop(orv_debug_realm_t realm, const orv_debug_target_t *t, orv_uint32_t trace_id)
{
    return one_call(realm, t, __LINE__, [&](orv_rpc_binding_t *b) { return DEBUG_STUB(trace_stop, b, trace_id); });
}
orv_status_t orv_debug_trace_spill(orv_debug_realm_t realm, const orv_debug_target_t *t, orv_uint32_t trace_id)
{
    return one_call(realm, t, __LINE__, [&](orv_rpc_binding_t *b) { return DEBUG_STUB(trace_spill, b, trace_id); });
}
orv_status_t orv_debug_trace_cancel_collect(orv_debug_realm_t realm, const orv_debug_target_t *t,
                                            orv_uint32_t trace_id)
{
    return one_call(realm, t, __LINE__,
                    [&](orv_rpc_binding_t *b) { return DEBUG_STUB(trace_cancel_collect, b, trace_id); });
}
orv_status_t orv_debug_trace_insert_string(orv_debug_realm_t realm, const orv_debug_target_t *t,
                                           const orv_debug_rpc_string_a *text, orv_uint32_t trace_id)
{
    return one_call(realm, t, __LINE__,
                    [&](orv_rpc_binding_t *b) { return DEBUG_STUB(trace_insert_string, b, text, trace_id); });
}
orv_status_t orv_debug_trace_query(orv_debug_realm_t realm, const orv_debug_target_t *t, orv_uint32_t *running)
{
    return one_call(realm, t, __LINE__, [&](orv_rpc_binding_t *b) {
        orv_uint32_t v = 0;
        orv_status_t rc = DEBUG_STUB(trace_query, b, &v);
        if (rc == ORV_OK)
            *running = v != 0 ? 1 : 0;
        return rc;
    });
}
orv_status_t orv_debug_trace_destroy(orv_debug_realm_t realm, const orv_debug_target_t *t, orv_uint32_t trace_id)
{
    return one_call(realm, t, __LINE__, [&](orv_rpc_binding_t *b) { return DEBUG_STUB(trace_destroy, b, trace_id); });
}
orv_status_t orv_debug_trace_list(orv_debug_realm_t realm, const orv_debug_target_t *t, orv_debug_trace_id_a *ids)
{
    return one_call(realm, t, __LINE__, [&](orv_rpc_binding_t *b) { return DEBUG_STUB(trace_list, b, ids); });
}
orv_status_t orv_debug_context_switch_start(orv_debug_realm_t realm, const orv_debug_target_t *t, orv_uint32_t word)
{
    return one_call(realm, t, __LINE__,
                    [&](orv_rpc_binding_t *b) { return DEBUG_STUB(context_switch_start, b, word); });
}
orv_status_t orv_debug_context_switch_count_get(orv_debug_realm_t realm, const orv_debug_target_t *t,
                                                orv_uint64_t *count)
{
    return one_call(realm, t, __LINE__,
                    [&](orv_rpc_binding_t *b) { return DEBUG_STUB(context_switch_count_get, b, count); });
}
orv_status_t orv_debug_context_switch_stop(orv_debug_realm_t realm, const orv_debug_target_t *t, orv_uint32_t word)
{
    return one_call(realm, t, __LINE__, [&](orv_rpc_binding_t *b) { return DEBUG_STUB(context_switch_stop, b, word); });
}
orv_status_t orv_debug_gco_cache_get_capacity_used(orv_debug_realm_t realm, const orv_debug_target_t *t,
                                                   const orv_stor_obj_id_t *obj_id, orv_uint64_t *used)
{
    return one_call(realm, t, __LINE__,
                    [&](orv_rpc_binding_t *b) { return DEBUG_STUB(gco_cache_get_capacity_used, b, obj_id, used); });
}
orv_status_t orv_debug_data_remote_write(orv_debug_realm_t realm, const orv_debug_target_t *t, const char *name,
                                         const orv_debug_data_a *data)
{
    return named_call(realm, t, name, __LINE__, [&](orv_rpc_binding_t *b, const orv_debug_data_name_a *n) {
        return DEBUG_STUB(data_write, b, n, data);
    });
}
orv_status_t orv_debug_data_remote_list(orv_debug_realm_t realm, const orv_debug_target_t *t, orv_debug_data_a *out)
{
    return one_call(realm, t, __LINE__, [&](orv_rpc_binding_t *b) { return DEBUG_STUB(data_list, b, out); });
}
orv_status_t orv_debug_cache_deprecate(orv_debug_realm_t realm, const orv_debug_target_t *t, orv_uint32_t flags,
                                       const char *cache_name)
{
    return named_call(realm, t, cache_name, __LINE__, [&](orv_rpc_binding_t *b, const orv_debug_data_name_a *n) {
        return DEBUG_STUB(cache_deprecate, b, flags, n);
    });
}
orv_status_t orv_debug_cache_get_bucket_lengths(orv_debug_realm_t realm, const orv_debug_target_t *t,
                                                const char *cache_name, orv_debug_data_a *out)
{
    return named_call(realm, t, cache_name, __LINE__, [&](orv_rpc_binding_t *b, const orv_debug_data_name_a *n) {
        return DEBUG_STUB(cache_get_bucket_lengths, b, n, out);
    });
}
orv_status_t orv_debug_prof_control(orv_debug_realm_t realm, const orv_debug_target_t *t, orv_uint32_t prof_flags)
{
    return one_call(realm, t, __LINE__,
                    [&](orv_rpc_binding_t *b) { return DEBUG_STUB(misc_control, b, 0, 0, prof_flags); });
}
orv_status_t orv_debug_misc_control(orv_debug_realm_t realm, const orv_debug_target_t *t, orv_uint32_t flags)
{
    return one_call(realm, t, __LINE__, [&](orv_rpc_binding_t *b) { return DEBUG_STUB(misc_control, b, flags, 0, 0); });
}
orv_status_t orv_debug_misc_control_word2(orv_debug_realm_t realm, const orv_debug_target_t *t, orv_uint32_t value)
{
    return one_call(realm, t, __LINE__, [&](orv_rpc_binding_t *b) { return DEBUG_STUB(misc_control, b, 0, value, 0); });
}
orv_status_t orv_debug_obsd_attribute_stats(orv_debug_realm_t realm, const orv_debug_target_t *t)
{
    return one_call(realm, t, __LINE__, [&](orv_rpc_binding_t *b) { return DEBUG_STUB0(obsd_attribute_stats, b); });
}
orv_status_t orv_debug_trace_set_final_spillfile(orv_debug_realm_t realm, const orv_debug_target_t *t,
                                                 const orv_debug_rpc_string_a *name)
{
    orv_status_t rc = one_call(realm, t, __LINE__,
                               [&](orv_rpc_binding_t *b) { return DEBUG_STUB(trace_set_final_spillfile, b, name); });
    if (rc != ORV_OK)
        orv_printf("debug: couldn't set the final spillfile, ~E\n", rc);
    return rc;
}
orv_status_t orv_debug_mem_outage_control(orv_debug_realm_t realm, const orv_debug_target_t *t, orv_uint32_t word1,
                                          orv_uint32_t word2, orv_uint32_t word3,
                                          const orv_debug_rpc_list_of_strings_a *strings)
{
    return one_call(realm, t, __LINE__, [&](orv_rpc_binding_t *b) {
        return DEBUG_STUB(mem_outage_control, b, word1, word2, word3, strings);
    });
}
orv_status_t orv_debug_dump_cache_contents_by_name(orv_debug_realm_t realm, const orv_debug_target_t *t,
                                                   const orv_debug_rpc_string_a *cache_name, orv_status_t *dump_status)
{
    return one_call(realm, t, __LINE__, [&](orv_rpc_binding_t *b) {
        return DEBUG_STUB(dump_cache_contents_by_name, b, cache_name, dump_status);
    });
}
orv_status_t orv_debug_trace_reset(orv_debug_realm_t realm, const orv_debug_target_t *t)
{
    return one_call(realm, t, __LINE__, [&](orv_rpc_binding_t *b) { return DEBUG_STUB0(trace_reset, b); });
}

/* ---- trace filters -------------------------------------------------------------- */

orv_status_t orv_debug_trace_filter_to_rpc(const orv_trace_module_filter_t *filter, orv_debug_trace_filter_a *rpc)
{
    rpc->size = 0;
    rpc->data = nullptr;
    if (filter == nullptr || filter->ptmf_n_used == 0)
        return ORV_OK;
    if (filter->ptmf_modules == nullptr)
        return ORV_E_INVAL;
    orv_uint32_t n = filter->ptmf_n_used;
    /* The names go out as they are: each must end within its field. */
    for (orv_uint32_t i = 0; i < n; i++)
        if (memchr(filter->ptmf_modules[i].ptms_name, 0, ORV_TRACE_MODULE_NAME_SIZE) == nullptr)
            return ORV_E_INVAL;
    auto *e = (orv_debug_module_sets_t *)orv_malloc(n * sizeof(orv_debug_module_sets_t), ORV_MEM_POOL_ID__ORV_MAIN);
    if (e == nullptr)
        return ORV_E_NOMEM;
    for (orv_uint32_t i = 0; i < n; i++) {
        const orv_trace_module_sets_t *m = &filter->ptmf_modules[i];
        e[i].pdms_name.size = (orv_uint32_t)strlen(m->ptms_name) + 1;
        e[i].pdms_name.data = (orv_uint8_t *)m->ptms_name;
        e[i].pdms_sets = m->ptms_sets;
    }
    rpc->size = n;
    rpc->data = e;
    return ORV_OK;
}

void orv_debug_trace_filter_rpc_free(orv_debug_trace_filter_a *rpc)
{
    if (rpc->data != nullptr)
        orv_free(rpc->data, rpc->size * sizeof(orv_debug_module_sets_t), ORV_MEM_POOL_ID__ORV_MAIN);
    rpc->data = nullptr;
    rpc->size = 0;
}

void orv_debug_trace_filter_entries_free(orv_trace_module_filter_t *filter)
{
    if (filter->ptmf_modules != nullptr)
        orv_free(filter->ptmf_modules, filter->ptmf_n_available * sizeof(orv_trace_module_sets_t),
                 ORV_MEM_POOL_ID__ORV_MAIN);
    filter->ptmf_modules = nullptr;
    filter->ptmf_n_available = filter->ptmf_n_used = 0;
}

orv_bool_t orv_debug_trace_is_filter_in_defaults(const orv_trace_module_filter_t *filter)
{
    return _orv_trace_is_filter_in_defaults(filter);
}

/* ---- functions with their own steps ------------------------------------------------ */

orv_status_t orv_debug_trace_start(orv_debug_realm_t realm, const orv_debug_target_t *t, orv_uint32_t trace_id,
                                   orv_uint32_t flags, orv_uint32_t extension_minutes, orv_uint32_t buffer_size,
                                   const char *spill_file, const orv_trace_module_filter_t *filter,
                                   const orv_trace_set_t *default_sets)
{
    if (!orv_debug_is_initted)
        return ORV_E_NOT_INITTED;
    if (flags & ORV_DEBUG_TRACE_START_F_FILTER_ALL) {
        orv_printf("debug: --filter-all turned off pending bug 10618 being fixed\n");
        return ORV_E_NOT_IMPLEMENTED;
    }
    orv_debug_trace_start_rpc_args_v1_t a;
    memset(&a, 0, sizeof(a));
    a.trace_id = trace_id;
    a.flags = flags;
    a.timeout_minutes = extension_minutes;
    a.size = buffer_size;
    if (spill_file != nullptr)
        a.spill_file = {(orv_uint32_t)strlen(spill_file) + 1, (orv_uint8_t *)spill_file};
    orv_status_t rc = orv_debug_trace_filter_to_rpc(filter, &a.filter);
    if (rc != ORV_OK)
        return rc;
    if (default_sets != nullptr)
        a.default_sets = *default_sets;
    rc = one_call(realm, t, __LINE__, [&](orv_rpc_binding_t *b) { return DEBUG_STUB(trace_start, b, &a); });
    orv_debug_trace_filter_rpc_free(&a.filter);
    return rc;
}

orv_status_t orv_debug_trace_modify(orv_debug_realm_t realm, const orv_debug_target_t *t, orv_uint32_t trace_id,
                                    orv_uint32_t new_size, const orv_trace_module_filter_t *filter)
{
    if (!orv_debug_is_initted)
        return ORV_E_NOT_INITTED;
    orv_debug_trace_filter_a f;
    orv_status_t rc = orv_debug_trace_filter_to_rpc(filter, &f);
    if (rc != ORV_OK)
        return rc;
    rc = one_call(realm, t, __LINE__,
                  [&](orv_rpc_binding_t *b) { return DEBUG_STUB(trace_modify, b, trace_id, new_size, &f); });
    orv_debug_trace_filter_rpc_free(&f);
    return rc;
}

orv_status_t orv_debug_trace_collect(orv_debug_realm_t realm, const orv_debug_target_t *t, orv_uint32_t trace_id,
                                     orv_uint32_t flags, orv_uint32_t size, orv_debug_rpc_string_a *bytes,
                                     orv_uint32_t *seqno)
{
    orv_debug_trace_collect_rpc_res_v1_t res;
    memset(&res, 0, sizeof(res));
    orv_debug_trace_collect_rpc_args_v1_t a = {trace_id, flags, size};
    /* Waiting for the buffer to fill has no time limit. */
    orv_timespec_t no_limit = {0, 0};
    const orv_timespec_t *timeout = (flags & ORV_DEBUG_TRACE_COLLECT_F_WAIT) ? &no_limit : nullptr;
    orv_status_t rc = one_call(realm, t, __LINE__, [&](orv_rpc_binding_t *b) {
        return orv_debug_trace_collect_rpc_v1_stub_core(b, timeout, 0, 0, 0, nullptr, nullptr, 0, nullptr, nullptr,
                                                        nullptr, nullptr, &a, &res, nullptr);
    });
    if (rc == ORV_OK) {
        if (bytes != nullptr) {
            *bytes = res.buf;
            res.buf.size = 0;
            res.buf.data = nullptr;
        }
        if (seqno != nullptr)
            *seqno = res.seqno;
        rc = res.status;
    }
    orv_debug_trace_collect_rpc_res_v1_t_free(&res);
    return rc;
}

orv_status_t orv_debug_trace_info(orv_debug_realm_t realm, const orv_debug_target_t *t, orv_uint32_t trace_id,
                                  orv_uint32_t *size, orv_uint32_t *flags, orv_trace_module_filter_t *filter)
{
    orv_debug_trace_filter_a f;
    memset(&f, 0, sizeof(f));
    orv_status_t rc = one_call(realm, t, __LINE__,
                               [&](orv_rpc_binding_t *b) { return DEBUG_STUB(trace_info, b, trace_id, flags, size, &f); });
    if (rc != ORV_OK)
        return rc;
    filter->ptmf_n_available = filter->ptmf_n_used = f.size;
    filter->ptmf_modules = nullptr;
    if (f.size != 0) {
        if (f.data == nullptr) {
            rc = ORV_E_INVAL;
        } else {
            auto *m = (orv_trace_module_sets_t *)orv_malloc(f.size * sizeof(orv_trace_module_sets_t),
                                                             ORV_MEM_POOL_ID__ORV_MAIN);
            if (m == nullptr) {
                rc = ORV_E_NOMEM;
            } else {
                for (orv_uint32_t i = 0; i < f.size; i++) {
                    memset(m[i].ptms_name, 0, sizeof(m[i].ptms_name));
                    /* The wire name need not end within its count. */
                    orv_uint32_t n = f.data[i].pdms_name.size;
                    if (n > ORV_TRACE_MODULE_NAME_SIZE - 1)
                        n = ORV_TRACE_MODULE_NAME_SIZE - 1;
                    if (f.data[i].pdms_name.data != nullptr)
                        orv_generic_strncpy(m[i].ptms_name, (const char *)f.data[i].pdms_name.data, n);
                    m[i].ptms_name[ORV_TRACE_MODULE_NAME_SIZE - 1] = 0;
                    m[i].ptms_sets = f.data[i].pdms_sets;
                }
                filter->ptmf_modules = m;
            }
        }
        if (rc != ORV_OK)
            filter->ptmf_n_available = filter->ptmf_n_used = 0;
    }
    orv_debug_trace_filter_a_free(&f);
    return rc;
}

orv_status_t orv_debug_hook(orv_debug_realm_t realm, const orv_debug_target_t *t, const char *hook_name,
                            const void *in_data, orv_uint32_t in_len, orv_int32_t *hook_rc, void **out,
                            orv_uint32_t *out_len)
{
    if (!orv_debug_is_initted)
        return ORV_E_NOT_INITTED;
    if (hook_name == nullptr || hook_rc == nullptr)
        return ORV_E_INVAL;
    orv_debug_hook_rpc_args_v1_t a;
    memset(&a, 0, sizeof(a));
    a.target_id = t != nullptr && t->type == ORV_DEBUG_TARGET_MGR_ID ? t->u.mgr_id : 0;
    a.in_buf = {in_len, (orv_uint8_t *)in_data};
    char *name = orv_strdup(hook_name);
    if (name == nullptr)
        return ORV_E_NOMEM;
    a.hook_name = {(orv_uint32_t)strlen(name) + 1, (orv_uint8_t *)name};
    orv_debug_hook_rpc_res_v1_t res;
    memset(&res, 0, sizeof(res));
    bool called = false, answered = false;
    /* The binding is given back with the hook's code once the call went through. */
    orv_status_t rc = one_call(realm, t, __LINE__, [&](orv_rpc_binding_t *b) {
        called = true;
        orv_status_t st = DEBUG_STUB(hook, b, &a, &res);
        answered = st == ORV_OK;
        return answered ? (orv_status_t)res.status : st;
    });
    if (answered) {
        *hook_rc = (orv_int32_t)res.status;
        if (rc == ORV_OK && out != nullptr) {
            *out = res.out_buf.data;
            if (out_len != nullptr)
                *out_len = res.out_buf.size;
        } else {
            orv_debug_rpc_buf_a_free(&res.out_buf);
        }
    } else if (called) {
        *hook_rc = 0;
    }
    orv_strfree(name);
    return rc;
}

void orv_debug_hook_output_free(void *out, orv_uint32_t out_len)
{
    orv_debug_rpc_buf_a buf = {out_len, (orv_uint8_t *)out};
    orv_debug_rpc_buf_a_free(&buf);
}

orv_status_t orv_debug_data_remote_read(orv_debug_realm_t realm, const orv_debug_target_t *t, orv_uint32_t flags,
                                        const char *name, orv_debug_data_a *out)
{
    if (!orv_debug_is_initted)
        return ORV_E_NOT_INITTED;
    orv_debug_data_name_a field;
    orv_status_t rc = to_name(name, &field);
    if (rc != ORV_OK)
        return rc;
    return retrying_call(
        realm, t, true,
        [&](orv_rpc_binding_t *b) { return DEBUG_STUB(data_read, b, flags, &field, out); },
        [](orv_status_t s) { return s == 73 || orv_debug_is_transport_failure(s); });
}

orv_status_t orv_debug_sm_get_layout_table(orv_debug_realm_t realm, const orv_debug_target_t *t,
                                           const orv_uint32_t *selector, orv_debug_sm_layout_table_t *out)
{
    if (selector == nullptr)
        return ORV_E_INVAL;
    return retrying_call(
        realm, t, false,
        [&](orv_rpc_binding_t *b) { return DEBUG_STUB(sm_get_layout_table, b, *selector, out); },
        [](orv_status_t s) {
            return s == 73 || orv_debug_is_transport_failure(s) || s == 6000 || s == 6002 || s == 6003 ||
                   s == 6005 || s == 6007 || s == 6017;
        });
}

orv_status_t orv_debug_rm_addr_to_fm_addr(orv_debug_realm_t realm, const orv_debug_target_t *t, orv_net_addr_t *out)
{
    if (!orv_debug_is_initted)
        return ORV_E_NOT_INITTED;
    if (t == nullptr || out == nullptr)
        return ORV_E_INVAL;
    memset(out, 0, sizeof(*out));
    const char *realm_name = (const char *)realm_or_default(realm);
    orv_net_addr_t rm_addr;
    memset(&rm_addr, 0, sizeof(rm_addr));
    if (t->type == ORV_DEBUG_TARGET_NET_ADDR) {
        rm_addr = t->u.addr;
    } else if (t->type == ORV_DEBUG_TARGET_MGR_ID) {
        /* A manager id holds no port: its first address is the one meant. */
        orv_rm_vsmdb_get_mgr_addrs_args_t a = {t->u.mgr_id, 1};
        orv_rm_vsmdb_get_mgr_addrs_res_t r;
        memset(&r, 0, sizeof(r));
        orv_status_t rc = _orv_rm_vsmdb_get_mgr_addrs(__FILE__, __LINE__, 0, 0, 0, realm_name, nullptr, 0, nullptr,
                                                       &a, nullptr, nullptr, nullptr, &r);
        if (rc == ORV_OK)
            rc = r.status;
        if (rc == ORV_OK && r.addrs == nullptr)
            rc = ORV_RM_BINDCACHE_E_EMPTY_ADDRS;
        if (rc == ORV_OK)
            rm_addr = r.addrs->addr;
        orv_rm_vsmdb_get_mgr_addrs_res_free(&r);
        if (rc != ORV_OK)
            return rc;
    } else {
        return t->type == ORV_DEBUG_TARGET_RESERVED ? ORV_E_NOT_SUPPORTED : ORV_E_INVAL;
    }
    if (orv_net_addr_get_port_host_order(&rm_addr) != ORV_DEBUG_RM_PORT)
        return ORV_OK;
    orv_rm_mgrs_per_chunk_fast_args_t ma;
    memset(&ma, 0, sizeof(ma));
    ma.mgr_type = 4;
    orv_rm_mgrs_per_chunk_fast_res_t mr;
    memset(&mr, 0, sizeof(mr));
    orv_status_t rc = _orv_rm_get_active_mgrs(__FILE__, __LINE__, 0, 0, 0, realm_name, nullptr, 0, nullptr, &ma,
                                              nullptr, nullptr, nullptr, &mr);
    if (rc == ORV_OK)
        rc = mr.status;
    bool found = false;
    for (orv_mgr_id_list_t *m = rc == ORV_OK ? mr.mgr_ids : nullptr; m != nullptr && !found; m = m->next) {
        orv_rm_vsmdb_get_mgr_addrs_args_t a = {m->id, 1};
        orv_rm_vsmdb_get_mgr_addrs_res_t r;
        memset(&r, 0, sizeof(r));
        rc = _orv_rm_vsmdb_get_mgr_addrs(__FILE__, __LINE__, 0, 0, 0, realm_name, nullptr, 0, nullptr, &a, nullptr,
                                         nullptr, nullptr, &r);
        if (rc == ORV_OK)
            rc = r.status;
        for (orv_net_addr_list_t *l = rc == ORV_OK ? r.addrs : nullptr; l != nullptr; l = l->next) {
            if (orv_net_addr_only_equals(&l->addr, &rm_addr)) {
                if (orv_net_addr_get_port_host_order(&l->addr) != orv_net_addr_get_port_host_order(&rm_addr))
                    *out = l->addr;
                found = true;
                break;
            }
        }
        orv_rm_vsmdb_get_mgr_addrs_res_free(&r);
        if (rc != ORV_OK)
            break;
    }
    orv_rm_get_active_mgrs_per_chunk_fast_res_free(&mr);
    return rc;
}

#undef DEBUG_STUB
#undef DEBUG_STUB0
