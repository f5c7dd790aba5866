/* The user build's form of the client core's platform needs: no task is
 * watched (records name no process, so nothing interrupts), the caller is
 * the process itself and a status is an I/O error unless it is 0. */
#include "common/orv_time.h"
#include <cstring>

#include "fs/client/orv_fs_client_sys.h"
#include "mem_sizing/orv_mem_sizing_marshall_wire.h"

void orv_fs_client_sys_eintr_fill(orv_eintr_t *out)
{
    out->proc = nullptr;
    out->pid = orv_fs_client_sys_current_pid();
    out->flags = 0;
    out->pid_ns = nullptr;
}

orv_uint32_t orv_fs_client_sys_current_pid(void) { return (orv_uint32_t)orv_sys_getpid(); }

orv_bool_t orv_fs_client_sys_eintr_pin(orv_eintr_t *, void *[4]) { return ORV_FALSE; }
void orv_fs_client_sys_eintr_unpin(orv_eintr_t *, void *[4]) {}
orv_bool_t orv_fs_client_sys_eintr_impsig(orv_eintr_t *) { return ORV_FALSE; }
int orv_fs_client_sys_eintr_pending_signal(orv_eintr_t *) { return -1; }
const char *orv_fs_client_sys_eintr_comm(orv_eintr_t *) { return ""; }
orv_bool_t orv_fs_client_sys_caller_is_admin(void) { return ORV_TRUE; }
int orv_fs_client_sys_status_to_errno(orv_status_t status) { return status == 0 ? 0 : 5; }
void orv_fs_client_sys_mem_sizing_measured(orv_mem_sizing_measured_kernel_t *out) { memset(out, 0, sizeof(*out)); }

orv_uint64_t orv_fs_client_sys_cache_unit(void) { return 128; }

static orv_fs_client_sys_cache_hooks_t cache_hooks;

void orv_fs_client_sys_set_cache_hooks(const orv_fs_client_sys_cache_hooks_t *hooks)
{
    cache_hooks = hooks != nullptr ? *hooks : orv_fs_client_sys_cache_hooks_t{};
}

/* Without an installed cache the cache data is the unit's buffer itself. */
void *orv_fs_client_sys_cache_data_address(void *cache_data)
{
    return cache_hooks.address != nullptr ? cache_hooks.address(cache_data) : cache_data;
}

/* The user build's caller buffer is flat; a copy past its end is a bad
 * address. */
static orv_status_t flat_span(void *memio, orv_uint64_t req_offset, orv_uint64_t length, orv_uint8_t **at)
{
    auto *io = static_cast<orv_fs_client_sys_memio_t *>(memio);
    const orv_uint64_t off = io->position + req_offset;
    if (io->buffer == nullptr || off > io->length || length > io->length - off)
        return 6714;
    *at = static_cast<orv_uint8_t *>(io->buffer) + off;
    return ORV_OK;
}

orv_status_t orv_fs_client_sys_copy_cache_to_caller(void *cache_data, orv_uint64_t in_unit, void *memio,
                                                    orv_uint64_t req_offset, orv_uint64_t length,
                                                    orv_uint64_t *copied)
{
    *copied = 0;
    orv_uint8_t *dst;
    orv_status_t rc = flat_span(memio, req_offset, length, &dst);
    if (rc != ORV_OK)
        return rc;
    memcpy(dst, static_cast<orv_uint8_t *>(orv_fs_client_sys_cache_data_address(cache_data)) + in_unit,
           (size_t)length);
    *copied = length;
    return ORV_OK;
}

orv_status_t orv_fs_client_sys_copy_caller_to_cache(void *memio, orv_uint64_t req_offset, void *cache_data,
                                                    orv_uint64_t in_unit, orv_uint64_t length, orv_uint64_t *copied)
{
    *copied = 0;
    orv_uint8_t *src;
    orv_status_t rc = flat_span(memio, req_offset, length, &src);
    if (rc != ORV_OK)
        return rc;
    memcpy(static_cast<orv_uint8_t *>(orv_fs_client_sys_cache_data_address(cache_data)) + in_unit, src,
           (size_t)length);
    *copied = length;
    if (cache_hooks.written != nullptr)
        cache_hooks.written(cache_data, in_unit, length);
    return ORV_OK;
}
