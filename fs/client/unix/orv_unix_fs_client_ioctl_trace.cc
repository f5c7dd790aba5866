/* The TRACING ioctl (see orv_unix_fs_client_ioctl_trace.h). */
#include "fs/client/unix/orv_unix_fs_client_ioctl_trace.h"

#include <string.h>

#include "common/orv_error.h"
#include "common/orv_log.h"
#include "common/orv_sys_copyinout.h"
#include "common/orv_trace.h"
#include "common/orv_trace_module.h"
#include "fs/client/linux/orv_kernel_fs_client_cache_name.h"
#include "fs/client/linux/orv_kernel_fs_client_orvnode.h"
#include "fs/client/orv_fs_client_cache_orvnode.h"
#include "fs/client/orv_fs_client_callback.h"
#include "fs/client/orv_fs_client_cap_dump.h"
#include "fs/client/orv_fs_client_fm.h"
#include "fs/client/orv_fs_client_llapi_io.h"
#include "fs/client/orv_fs_client_llapi_realm.h"
#include "fs/client/orv_fs_client_packed_args.h"
#include "fs/client/orv_fs_client_stats.h"
#include "storage/sam/raid/orv_sam_raid_shared.h"

// Carries out one trace command record, either as work on a kernel trace buffer or as a run of
// dumps into the caller's buffer; one bit of `cmd_flags` decides which. The control path checks
// sizes, then installs a filter, modifies, resizes, and finally collects or resets statistics,
// each under its own bit. The dump path walks a table of steps and lets a switch make the matching
// call, the two tied together by index alone. Results go back in the record itself, so `len` and
// `mask` change meaning between entry and return.
extern orv_uint32_t orv_sock_linux_kernel_debug_timer_enable;

namespace {

// Answered when the caller's filter buffer is absent or empty, or cannot be mapped or unmapped.
constexpr orv_status_t TRACE_E_COPY = 16;
constexpr orv_uint32_t FILTER_ENTRY = sizeof(orv_trace_module_sets_t);
// The caller's array is used directly as `orv_trace_module_sets_t` entries, so this size is part
// of the ioctl's layout: a changed struct must stop the build rather than shift every entry after
// the first.
static_assert(FILTER_ENTRY == 112);

/* A one-entry filter of the set (name, sets) on id. */
orv_status_t apply_set(orv_uint32_t id, const orv_trace_module_sets_t *set)
{
    // The filter type holds a non-const pointer while the default sets are const, hence the cast.
    const orv_trace_module_filter_t f = {1, 1, const_cast<orv_trace_module_sets_t *>(set)};
    return orv_trace_set_filter(id, &f);
}

orv_status_t install_filter(orv_fs_client_trace_cmd_t *t)
{
    // Cannot wrap, because control() has already limited the count to 1024: at most 1024 * 112 =
    // 114688 bytes.
    const orv_uint32_t bytes = t->filter_count * FILTER_ENTRY;
    void *k = nullptr;
    if (t->filter_buf == 0 || t->filter_count == 0 ||
        orv_sys_remap_wire_buf(reinterpret_cast<void *>(t->filter_buf), bytes, ORV_SYS_WIRE_BUF_IN, &k) != 0) {
        orv_log(ORV_LOG_CRIT, 0, "fs_client_ioctl: Unable to remap user space trace filter\n");
        return TRACE_E_COPY;
    }
    const orv_trace_module_filter_t f = {t->filter_count, t->filter_flags, static_cast<orv_trace_module_sets_t *>(k)};
    const orv_status_t rc = orv_trace_set_filter(t->trace_id, &f);
    if (rc != ORV_OK)
        orv_log(ORV_LOG_CRIT, 0, "fs_client_ioctl: cannot set trace filter: ~E\n", rc);
    // Reached whether or not the filter was accepted, so the mapping does not outlive the call.
    // Address, length and direction must be the ones given to the remap.
    return orv_sys_unmap_wire_buf(reinterpret_cast<void *>(t->filter_buf), bytes, ORV_SYS_WIRE_BUF_IN, k) == 0
               ? ORV_OK
               : TRACE_E_COPY;
}

// Resizes the trace and rebuilds its module sets: the parameters first, then the default sets,
// then "fs_client" with the caller's mask. Only a failed modify or a failed "fs_client" set fails
// the call; a default set that is refused is logged and passed over.
orv_status_t modify_set(orv_fs_client_trace_cmd_t *t)
{
    orv_trace_module_sets_t set;
    // The zeroing also terminates the name, since the strncpy below leaves the last byte alone.
    memset(&set, 0, sizeof(set));
    strncpy(set.ptms_name, "fs_client", sizeof(set.ptms_name) - 1);
    set.ptms_sets.words[0] = t->mask;
    orv_trace_params_t p;
    // Starts from the trace's present parameters so that the modify changes only the id and size;
    // if they cannot be read, the rest are zero.
    if (orv_trace_get_params(t->trace_id, &p) != ORV_OK)
        memset(&p, 0, sizeof(p));
    p.trace_id = t->trace_id;
    p.size_in_bytes = t->len;
    // A copy, so that whatever the modify stores through the pointer leaves the record's
    // `trace_id` as the caller sent it.
    orv_uint32_t id = t->trace_id;
    orv_status_t rc = orv_trace_modify(&p, &id);
    if (rc != ORV_OK) {
        orv_log(ORV_LOG_CRIT, 0, "fs_client_ioctl: cannot modify trace-set \"%s\": ~E\n", set.ptms_name, rc);
        return rc;
    }
    t->cmd_flags &= ~ORV_FS_CLIENT_TRACE_CMD_RESIZE; /* the modify resized it */
    // The table ends at an entry with an empty name.
    for (const orv_trace_module_sets_t *d = orv_trace_default_trace_sets; d->ptms_name[0] != 0; d++)
        if ((rc = apply_set(t->trace_id, d)) != ORV_OK)
            orv_log(ORV_LOG_CRIT, 0, "fs_client_ioctl: cannot set trace-set \"%s\": ~E\n", d->ptms_name, rc);
    // Comes last so that no default set is applied after the caller's mask.
    if ((rc = apply_set(t->trace_id, &set)) != ORV_OK)
        orv_log(ORV_LOG_CRIT, 0, "fs_client_ioctl: cannot set trace-set \"%s\": ~E\n", set.ptms_name, rc);
    return rc;
}

orv_status_t control(orv_fs_client_trace_cmd_t *t)
{
    // The bits as the caller sent them. modify_set() clears the resize bit in the record, not
    // here, which is why the resize test below reads `t->cmd_flags` again.
    const orv_uint64_t c = t->cmd_flags;
    /* A resize needs a size; a modify's 0 keeps the trace's size (the tool
     * sends a trace level alone with none). */
    if ((c & (ORV_FS_CLIENT_TRACE_CMD_MODIFY | ORV_FS_CLIENT_TRACE_CMD_RESIZE)) &&
        (t->len > ORV_FS_CLIENT_TRACE_SIZE_MAX || (t->len == 0 && (c & ORV_FS_CLIENT_TRACE_CMD_RESIZE))))
        return ORV_E_INVAL;
    if ((c & ORV_FS_CLIENT_TRACE_CMD_FILTER) && t->filter_count > ORV_FS_CLIENT_TRACE_FILTERS_MAX)
        return ORV_E_INVAL;
    orv_status_t rc;
    if ((c & ORV_FS_CLIENT_TRACE_CMD_FILTER) && (rc = install_filter(t)) != ORV_OK)
        return rc;
    if ((c & ORV_FS_CLIENT_TRACE_CMD_MODIFY) && (rc = modify_set(t)) != ORV_OK)
        return rc;
    if (t->cmd_flags & ORV_FS_CLIENT_TRACE_CMD_RESIZE) {
        orv_uint32_t got = 0, seqno = 0;
        orv_status_t cst = ORV_OK;
        // A failure here is only logged, and a collect or statistics reset asked for in the same
        // call still runs.
        rc = _orv_trace_resize(t->trace_id, t->len, nullptr, 0, ORV_FALSE, &got, &seqno, &cst, ORV_FILE_LINE);
        if (rc != ORV_OK)
            orv_log(ORV_LOG_WARNING, 0, "fs_client_ioctl: trace buffer resize failed with ~E\n", rc);
    }
    if (c & ORV_FS_CLIENT_TRACE_CMD_COLLECT) {
        orv_uint32_t got = 0, seqno = 0;
        // `len` is the buffer's room going in and the number of bytes collected coming out.
        rc = orv_trace_collect(t->trace_id, reinterpret_cast<void *>(t->buf), t->len,
                               ORV_TRACE_COLLECT_FIRST | ORV_TRACE_COLLECT_USER, &got, &seqno);
        t->len = got;
        // The ioctl entry copies the record back only on status 0, so lost records are reported
        // through `mask`; returning the overflow itself would keep `len` from the caller.
        if (rc == ORV_E_TRACE_OVERFLOW) {
            t->mask = ORV_E_TRACE_OVERFLOW; /* valid data, records lost */
            return ORV_OK;
        }
        t->mask = 0;
        return rc;
    }
    if (c & ORV_FS_CLIENT_TRACE_CMD_RESET_STATS)
        orv_fs_client_opstats_reset();
    return ORV_OK;
}

/* One dump of the sequence. */
struct dump_step {
    orv_uint64_t bit;
    // Used directly as the log format, so it must take exactly one argument, the status (~E).
    const char *failure; /* its message */
    bool remap_always;   /* a failure of it never fails the call */
};

// Makes the call for entry `i` of the steps table in dump(). The case numbers are that table's
// positions: inserting or moving an entry means renumbering here, and the last entry (10) is
// served by `default`.
orv_status_t run_step(int i, orv_fs_client_cache_orvnode_t *node, orv_uint64_t at, orv_uint32_t room,
                      orv_uint32_t *wrote)
{
    orv_int32_t w32 = 0;
    orv_status_t rc;
    switch (i) {
    case 0:
        return orv_fs_client_cache_orvnode_dump_one(node, at, room, wrote);
    case 1:
        return orv_fs_client_cap_dump_caps(node, at, room, wrote);
    case 2:
        return orv_fs_client_cap_dump_map(node, at, room, wrote);
    case 3:
        return orv_fs_client_cache_orvnode_dump_info(at, room, wrote, orv_fs_client_cache_name_dump_info_walkfunc);
    case 4:
        return orv_fs_client_cache_orvnode_dump_info(at, room, wrote,
                                                     orv_sys_fs_client_cache_orvnode_dump_info_walkfunc);
    case 5:
        return orv_fs_client_llapi_realm_dump_info(at, room, wrote);
    case 6:
        return orv_fs_client_cache_orvnode_dump_info(at, room, wrote,
                                                     orv_fs_client_callback_handler_dump_info_walkfunc);
    case 7:
        return orv_fs_client_callback_fm_table_dump_info(at, (orv_int32_t)room, wrote);
    case 8:
        return orv_fs_client_packed_arg_dump_inflight_list(at, room, ORV_FS_CLIENT_DUMP_COPYOUT, wrote);
    case 9:
        // This dump reports its length as a signed number; zero or less adds nothing to the count.
        rc = orv_fs_client_fm_state_dump_inflight_list(at, room, ORV_FS_CLIENT_DUMP_COPYOUT, &w32);
        *wrote += w32 > 0 ? (orv_uint32_t)w32 : 0;
        return rc;
    default:
        rc = orv_fs_client_llapi_io_dump_inflight_list(at, room, ORV_FS_CLIENT_DUMP_COPYOUT, wrote);
        if (rc == ORV_OK)
            orv_sam_raid_dump_packed_args_list(); /* to the log */
        return rc;
    }
}

// Runs the selected dumps in table order, each appending where the last one stopped, and ends at
// the first failure. One bit may select several steps: the callbacks bit runs two, the in-flight
// bit three.
orv_status_t dump(orv_fs_client_cache_orvnode_t *node, orv_fs_client_trace_cmd_t *t)
{
    static const dump_step steps[] = {
        {ORV_FS_CLIENT_TRACE_DUMP_ORVNODE, "fs_client_ioctl: fail to dump extra orvnode info. rc ~E\n", false},
        {ORV_FS_CLIENT_TRACE_DUMP_CAPS, "fs_client_ioctl: fail to dump caps. rc ~E\n", false},
        {ORV_FS_CLIENT_TRACE_DUMP_MAP, "fs_client_ioctl: fail to dump obj map. rc ~E\n", false},
        {ORV_FS_CLIENT_TRACE_DUMP_NAMES, "fs_client_ioctl: fail to dump name cache. rc ~E\n", false},
        {ORV_FS_CLIENT_TRACE_DUMP_ORVNODES, "fs_client_ioctl: fail to dump orvnodes. rc ~E\n", false},
        {ORV_FS_CLIENT_TRACE_DUMP_REALMS, "fs_client_ioctl: fail to dump realms. rc ~E\n", false},
        {ORV_FS_CLIENT_TRACE_DUMP_CALLBACKS, "fs_client_ioctl: fail to dump callbacks. rc ~E\n", false},
        {ORV_FS_CLIENT_TRACE_DUMP_CALLBACKS, "fs_client_ioctl: fail to dump fm tables. rc ~E\n", true},
        {ORV_FS_CLIENT_TRACE_DUMP_INFLIGHT, "fs_client_ioctl: fail to dump packed_args. rc ~E\n", false},
        {ORV_FS_CLIENT_TRACE_DUMP_INFLIGHT, "fs_client_ioctl: fail to dump fm states. rc ~E\n", true},
        {ORV_FS_CLIENT_TRACE_DUMP_INFLIGHT, "fs_client_ioctl: fail to dump iolists. rc ~E\n", true},
    };
    orv_uint32_t used = 0;
    bool any_done = false;
    orv_status_t rc = ORV_OK;
    const dump_step *failed = nullptr;
    for (int i = 0; i < (int)(sizeof(steps) / sizeof(steps[0])); i++) {
        if ((t->cmd_flags & steps[i].bit) == 0)
            continue;
        orv_uint32_t wrote = 0;
        rc = run_step(i, node, t->buf + used, used < t->len ? t->len - used : 0, &wrote);
        // Keeps `used` at or below `len`, so the subtractions cannot wrap. With `len` 4096, `used`
        // 4000 and a step reporting 200, only 96 is added; the next step then gets room 0. Bytes
        // from a failing step count too.
        used += wrote <= t->len - used ? wrote : t->len - used;
        if (rc != ORV_OK) {
            orv_log(ORV_LOG_WARNING, 0, steps[i].failure, rc);
            failed = &steps[i];
            break;
        }
        any_done = true;
    }
    if (rc == ORV_E_BUF_TOO_SMALL) {
        orv_log(ORV_LOG_WARNING, 0, "fs_client_ioctl: re-mapping BUF_TOO_SMALL to SUCCESS.\n");
        // Output already produced is worth more to the caller than the error, which would stop the
        // record from being copied back. `failed` is set here, since a bad status can only come
        // from the step that ended the loop.
        rc = ORV_OK;
    } else if (rc != ORV_OK && (any_done || failed->remap_always)) {
        orv_log(ORV_LOG_WARNING, 0, "fs_client_ioctl: re-mapping ~E to SUCCESS.\n", rc);
        rc = ORV_OK;
    }
    t->mask = used;
    return rc;
}

} // namespace

orv_status_t orv_kernel_fs_client_ioctl_tracing_handler(const orv_unix_fs_client_ioctl_call_t *call)
{
    auto *t = static_cast<orv_fs_client_trace_cmd_t *>(call->record);
    if (t == nullptr)
        return ORV_E_INVAL;
    // Handled before the choice below, so this bit works alongside a dump as well as a control
    // command.
    if (t->cmd_flags & ORV_FS_CLIENT_TRACE_CMD_SOCK_DEBUG) {
        orv_sock_linux_kernel_debug_timer_enable = 2;
        orv_log(ORV_LOG_INFO, 0, "setting sock_debug timer in the kernel\n");
    }
    // With the dump bit set, the filter, modify, resize, collect and reset bits are not looked at.
    return (t->cmd_flags & ORV_FS_CLIENT_TRACE_CMD_DUMP) ? dump(call->orvnode, t) : control(t);
}
