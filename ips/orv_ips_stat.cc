/*
 * Transport statistics: the counter repository with its levels and print,
 * the published operation statistics and their reset procedures.
 */
#include "ips/orv_ips_stat.h"

#include <stddef.h>
#include <string.h>

#include "common/orv_histo.h"
#include "common/orv_log.h"
#include "common/orv_opstat.h"
#include "debug/orv_debug_data.h"
#include "ips/orv_ips_types.h"

// Keeps the transport's two global statistics records and the procedures that set up, print,
// serialize and clear them. orv_ips_stat_init gives every counter in the repository its level,
// then publishes orv_ips_opstats as a debug dataset, handing over the marshalling and zeroing
// procedures defined below to be called through that registration. The init and reset code walks
// runs of neighbouring members by address, so the member order in the record types decides which
// level a counter gets and how it is cleared.
orv_ips_stat_repository_t orv_ips_stat_repository;
orv_ips_opstats_t orv_ips_opstats;

// The dataset is registered with this constant as its in-memory size, so the build stops when the
// generated record changes and the constant does not.
static_assert(sizeof(orv_ips_opstats_t) == ORV_IPS_OPSTATS_CORE_SIZE, "orv_ips_opstats_t in memory");

namespace {

#define ORV_IPS_STAT(f) ORV_IPS_NAMED_FIELD(orv_ips_stat_repository_t, f)

/* The printed counters, in print order (tx_sched_sends_exhausted is
 * counted but never printed). */
const orv_ips_named_field_t orv_ips_stat_printed[] = {
    ORV_IPS_STAT(bytes_out), ORV_IPS_STAT(bytes_in), ORV_IPS_STAT(data_bytes_out), ORV_IPS_STAT(data_bytes_in),
    ORV_IPS_STAT(connections_initiated), ORV_IPS_STAT(connection_attempts), ORV_IPS_STAT(connections_accepted),
    ORV_IPS_STAT(connections_open), ORV_IPS_STAT(connections_destroyed), ORV_IPS_STAT(sessions_open),
    ORV_IPS_STAT(sessions_authenticated), ORV_IPS_STAT(sessions_denied), ORV_IPS_STAT(unique_hosts),
    ORV_IPS_STAT(errors), ORV_IPS_STAT(log_messages), ORV_IPS_STAT(messages_login_req),
    ORV_IPS_STAT(messages_login_rsp), ORV_IPS_STAT(messages_logout_req), ORV_IPS_STAT(messages_logout_rsp),
    ORV_IPS_STAT(messages_scsi_req), ORV_IPS_STAT(messages_scsi_rsp), ORV_IPS_STAT(messages_async_event_in),
    ORV_IPS_STAT(messages_async_event_out), ORV_IPS_STAT(messages_task_mgmt_req),
    ORV_IPS_STAT(messages_task_mgmt_rsp), ORV_IPS_STAT(messages_r2t_in), ORV_IPS_STAT(messages_r2t_out),
    ORV_IPS_STAT(messages_data_in), ORV_IPS_STAT(messages_data_out), ORV_IPS_STAT(messages_txt_req),
    ORV_IPS_STAT(messages_txt_rsp), ORV_IPS_STAT(messages_nop_in), ORV_IPS_STAT(messages_nop_out),
    ORV_IPS_STAT(messages_ping_in), ORV_IPS_STAT(messages_ping_out), ORV_IPS_STAT(tx_sched_max_hold_exceeded),
    ORV_IPS_STAT(tx_sched_rsp_sends), ORV_IPS_STAT(tx_sched_cmd_sends), ORV_IPS_STAT(tx_sched_data_sends),
    ORV_IPS_STAT(tx_sched_fifo_sends), ORV_IPS_STAT(tx_sched_max_sends_exceeded),
    ORV_IPS_STAT(tx_sched_send_next_called), ORV_IPS_STAT(tx_sched_send_next_iterations),
    ORV_IPS_STAT(tx_sched_write_wrong_residual), ORV_IPS_STAT(tx_sched_write_switch_connection),
};

orv_ips_stat_t *orv_ips_stat_at(orv_ips_stat_repository_t *repo, size_t offset)
{
    return (orv_ips_stat_t *)((char *)repo + offset);
}

} // namespace

orv_status_t orv_ips_stat_init(orv_ips_stat_repository_t *repo, orv_ips_stat_level_t level, orv_shutdown_list_t *sl)
{
    memset(repo, 0, sizeof(*repo));
    repo->level = level;
    // The members from bytes_out to tx_sched_write_switch_connection are treated as one run of
    // counters. A counter added outside these two ends would keep level 0 from the memset.
    orv_ips_stat_t *first = &repo->bytes_out, *end = &repo->tx_sched_write_switch_connection + 1;
    for (orv_ips_stat_t *s = first; s != end; s++)
        s->level = s < &repo->connection_attempts ? ORV_IPS_STAT_LEVEL_DETAILED : ORV_IPS_STAT_LEVEL_SOME;
    // Level 0 is reached by every repository level, so this counter counts and prints even when
    // the repository is set to ORV_IPS_STAT_LEVEL_NONE.
    repo->unique_hosts.level = ORV_IPS_STAT_LEVEL_NONE;

    orv_status_t st = orv_debug_data_init_on_shutdown_list(sl);
    if (st != ORV_OK)
        return st;
    orv_debug_data_marshalling_proc_t marshall, none;
    marshall.void_proc = orv_ips_opstats_t_marshall_wrapper;
    none.void_proc = nullptr;
    _orv_debug_data_fixed_register_warn("orvfs: ips", ORV_FILE_LINE, "orv_ips_opstats", &orv_ips_opstats,
                                        ORV_IPS_OPSTATS_CORE_SIZE, ORV_IPS_OPSTATS_OTW_MAX, nullptr,
                                        ORV_DEBUG_DATA_LOCK_NONE, ORV_FALSE, marshall, none, orv_ips_opstats_zero, sl);
    st = orv_histo_create(&orv_ips_opstats.scsi_cmd_usec_histo, 0, 50000, 0);
    if (st != ORV_OK)
        return st;
    return orv_histo_create(&orv_ips_opstats.r2t_to_data_usec_histo, 0, 2000, 0);
}

void orv_ips_stat_print(void)
{
    orv_ips_stat_repository_t *repo = &orv_ips_stat_repository;
    orv_printf("--- OrvIPS Statistics ---\n");
    for (const orv_ips_named_field_t &n : orv_ips_stat_printed) {
        const orv_ips_stat_t *s = orv_ips_stat_at(repo, n.offset);
        // The same comparison as in orv_ips_stat_count: at repository level 5 the four byte
        // counters (level 10) are neither counted nor printed, at level 10 they are both.
        if (s->level <= repo->level)
            orv_printf("  %s = ~u\n", n.name, s->val);
    }
}

void orv_ips_opstats_t_marshall_wrapper(void *in, void *out)
{
    /* The dataset's block has the registered (largest) wire size; shorter
     * addresses leave its tail zero rather than stale. */
    memset(out, 0, ORV_IPS_OPSTATS_OTW_MAX);
    // The marshaller works on this local cursor, so out itself stays put. The fixed part takes
    // 8812 bytes, which leaves at most 8868 - 8812 = 56 for the two addresses.
    orv_ips_opstats_t_otw_t cursor = (orv_ips_opstats_t_otw_t)out;
    (void)orv_ips_opstats_t_marshall_internal((const orv_ips_opstats_t *)in, &cursor, ORV_IPS_OPSTATS_CORE_SIZE,
                                              nullptr);
}

void orv_ips_opstats_zero(void *op, size_t size)
{
    orv_ips_opstats_t *o = (orv_ips_opstats_t *)op;
    // Only the members in front of login_connection_create are plain enough to clear bytewise. The
    // operation statistics and histograms behind it have their own resets, and the histograms must
    // keep the limits given at creation.
    memset(o, 0, offsetof(orv_ips_opstats_t, login_connection_create));
    orv_opstat_t *ops[] = {&o->login_connection_create, &o->login_cmd, &o->task_query,
                           &o->task_query_after_cmd_timeout, &o->task_abort};
    for (orv_opstat_t *s : ops)
        orv_opstat_reset(s);
    orv_histo_zero(&o->scsi_cmd_usec_histo);
    orv_histo_zero(&o->r2t_to_data_usec_histo);
}

void orv_ips_debug_opstats_zero(void *op, size_t size)
{
    orv_ips_debug_opstats_t *o = (orv_ips_debug_opstats_t *)op;
    memset(o, 0, offsetof(orv_ips_debug_opstats_t, cmd_scsi_ext_prefetch));
    // Steps from member to member by address: everything declared between the two named ends must
    // be an orv_opstat_t, and in the loop below an orv_histo_t.
    for (orv_opstat_t *s = &o->cmd_scsi_ext_prefetch; s <= &o->sg_find_offset_w_index; s++)
        orv_opstat_reset(s);
    for (orv_histo_t *h = &o->edtl_bytes_histo; h <= &o->bdtl_done_bytes_histo; h++)
        orv_histo_zero(h);
}
