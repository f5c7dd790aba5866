/*
 * Printers of a manager id with its network addresses and of the state of
 * a manager unit, and the names of the manager log states. An address list
 * is formatted into one text buffer of (count + 1) * 128 bytes from the
 * debug pool, taken without reclaim and always given back; a buffer or a
 * formatting step that fails becomes a line that says so.
 */
#include <string.h>

#include "common/orv_log.h"
#include "common/orv_mem.h"
#include "common/orv_mgr_types.h"

namespace {

constexpr size_t orv_mgr_log_addr_text = 128;

/* A text buffer for count addresses and the head before them; null when it
 * cannot be had. */
struct orv_mgr_log_buf {
    size_t size;
    char *text;
    explicit orv_mgr_log_buf(orv_rpc_arrdim_t count)
        : size(((size_t)count + 1) * orv_mgr_log_addr_text),
          text((char *)_orv_malloc_proc(size, ORV_FALSE, ORV_MEM_POOL_ID__ORV_DEBUG, ORV_FILE_LINE))
    {
    }
    ~orv_mgr_log_buf()
    {
        if (text != nullptr)
            _orv_free_proc(text, size, ORV_TRUE, ORV_MEM_POOL_ID__ORV_DEBUG, ORV_FILE_LINE);
    }
    orv_mgr_log_buf(const orv_mgr_log_buf &) = delete;
    orv_mgr_log_buf &operator=(const orv_mgr_log_buf &) = delete;
};

/* Appends " ~N" for every address after the text already in buf; on a
 * failure *index is the address that could not be formatted. */
orv_status_t orv_mgr_log_append_addrs(char *buf, size_t size, const orv_net_addr_v2_a *addrs, orv_uint32_t *index)
{
    for (orv_uint32_t i = 0; i < addrs->size; i++) {
        size_t len = strlen(buf);
        orv_status_t st = orv_sprintf(buf + len, size - len, " ~N", &addrs->data[i]);
        if (st != ORV_OK) {
            *index = i;
            return st;
        }
    }
    return ORV_OK;
}

/* The line of one address list of a manager state, under a label of 16
 * columns ("net_addrs", "backup_addrs"). */
void orv_mgr_state_log_addrs(orv_log_prio_t priority, int flags, const char *prefix, const char *name,
                             const orv_net_addr_v2_a *addrs, orv_mgr_log_buf *buf)
{
    if (addrs->size == 0) {
        orv_log(priority, flags, "%s%-16s[no addrs]\n", prefix, name);
        return;
    }
    if (buf->text == nullptr) {
        orv_log(priority, flags, "%s%-16s[out of memory generating buffer to print ~u addrs]\n", prefix, name,
                (unsigned)addrs->size);
        return;
    }
    orv_status_t st = orv_sprintf(buf->text, buf->size, "%s%-15s", prefix, name);
    if (st != ORV_OK) {
        orv_log(priority, flags, "%s%-16s[addrs.size=~u failed generating buf prefix: ~E]\n", prefix, name,
                (unsigned)addrs->size, st);
        return;
    }
    orv_uint32_t index = 0;
    st = orv_mgr_log_append_addrs(buf->text, buf->size, addrs, &index);
    if (st != ORV_OK) {
        orv_log(priority, flags, "%s                [addrs.size=~u failed generating buf addr ~u: ~E]\n", prefix,
                (unsigned)addrs->size, (unsigned)index, st);
        return;
    }
    orv_log(priority, flags, "%s\n", buf->text);
}

} // namespace

const char *orv_mgr_log_state_to_string(orv_mgr_log_state_t state)
{
    switch (state) {
    case ORV_MGR_LOG_STATE_INVALID:
        return "invalid";
    case ORV_MGR_LOG_STATE_BACKUP_DISABLED:
        return "backup disabled";
    case ORV_MGR_LOG_STATE_BACKUP_ENABLED:
        return "backup enabled";
    default:
        return "unknown";
    }
}

void orv_mgr_id_and_addr_v2_t_log(orv_log_prio_t priority, int flags, const char *prefix,
                                  const orv_mgr_id_and_addr_v2_t *data)
{
    orv_rpc_arrdim_t count = data->addrs.size;
    if (count == 0) {
        orv_log(priority, flags, "%s~M [no addrs]\n", prefix, &data->mgr_id);
        return;
    }
    orv_mgr_log_buf buf(count);
    if (buf.text == nullptr) {
        orv_log(priority, flags, "%s~M [out of memory generating buffer to print ~u addrs]\n", prefix, &data->mgr_id,
                (unsigned)count);
        return;
    }
    orv_status_t st = orv_sprintf(buf.text, buf.size, "%s~M", prefix, &data->mgr_id);
    if (st != ORV_OK) {
        orv_log(priority, flags, "%s~M [addrs.size=~u failed generating buf prefix: ~E]\n", prefix, &data->mgr_id,
                (unsigned)count, st);
        return;
    }
    orv_uint32_t index = 0;
    st = orv_mgr_log_append_addrs(buf.text, buf.size, &data->addrs, &index);
    if (st != ORV_OK) {
        orv_log(priority, flags, "%s~M [addrs.size=~u failed generating buf addr ~u: ~E]\n", prefix, &data->mgr_id,
                (unsigned)count, (unsigned)index, st);
        return;
    }
    orv_log(priority, flags, "%s\n", buf.text);
}

void orv_mgr_state_t_log(orv_log_prio_t priority, int flags, const char *prefix, const orv_mgr_state_t *data)
{
    orv_log(priority, flags, "%smgr_id          ~M\n", prefix, &data->mgr_id);
    if (data->net_addrs.size == 0 && data->backup_addrs.size == 0) {
        orv_log(priority, flags, "%snet_addrs       [no addrs]\n", prefix);
        orv_log(priority, flags, "%sbackup_addrs    [no addrs]\n", prefix);
        orv_log(priority, flags, "%sbackup_mgr_id   ~M\n", prefix, &data->backup_mgr_id);
    } else {
        /* One buffer serves both lists. */
        orv_rpc_arrdim_t most = data->net_addrs.size > data->backup_addrs.size ? data->net_addrs.size
                                                                                : data->backup_addrs.size;
        if (data->net_addrs.size == 0)
            orv_log(priority, flags, "%snet_addrs       [no addrs]\n", prefix);
        orv_mgr_log_buf buf(most);
        if (data->net_addrs.size != 0)
            orv_mgr_state_log_addrs(priority, flags, prefix, "net_addrs", &data->net_addrs, &buf);
        orv_log(priority, flags, "%sbackup_mgr_id   ~M\n", prefix, &data->backup_mgr_id);
        orv_mgr_state_log_addrs(priority, flags, prefix, "backup_addrs", &data->backup_addrs, &buf);
    }
    orv_log(priority, flags, "%sunit_state      ~u\n", prefix, (unsigned)data->unit_state);
    orv_log(priority, flags, "%sstart_time      ~T\n", prefix, &data->start_time);
    orv_log(priority, flags, "%smc_id           ~M\n", prefix, &data->mc_id);
    orv_log(priority, flags, "%smc_start_time   ~T\n", prefix, &data->mc_start_time);
    orv_log(priority, flags, "%sgeneration      ~lu\n", prefix, (unsigned long)data->generation);
    orv_log(priority, flags, "%sinternal_flags  0x~x\n", prefix, (unsigned)data->internal_flags);
    orv_log(priority, flags, "%srm_log_state    ~u (%s)\n", prefix, (unsigned)data->rm_log_state,
            orv_mgr_log_state_to_string(data->rm_log_state));
    orv_log(priority, flags, "%slocal_log_state ~u (%s)\n", prefix, (unsigned)data->local_log_state,
            orv_mgr_log_state_to_string(data->local_log_state));
}
