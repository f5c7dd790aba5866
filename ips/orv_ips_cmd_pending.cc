/*
 * The two diagnostic dumps built on a command's timing fields: one
 * command's timeout report (logged) and the list of every pending command
 * (printed on standard output).
 */
#include <string.h>

#include "common/orv_log.h"
#include "common/orv_time.h"
#include "common/orv_timeout_clock.h"
#include "ips/orv_ips.h"
#include "ips/orv_ips_cmd.h"
#include "ips/orv_ips_cmd_timeout.h"
#include "ips/orv_ips_log.h"
#include "ips/orv_ips_nexus.h"
#include "ips/orv_ips_wire.h"

namespace {

/* The SCSI request and response of a pending command. */
void print_scsi(const orv_ips_cmd_desc_t *cd)
{
    // Called with the command locked by print_one, so the counts and pointers belong to one
    // moment.
    const orv_ips_cmd_scsi_request_t *r = &cd->request.scsi;
    orv_printf("SCSI REQUEST%s%s%s flags=~u\n", r->retry ? " RETRY" : "", r->read ? " READ" : "",
               r->write ? " WRITE" : "", r->flags);
    orv_printf(" add_cdb=~hu, lun=~lu\n", r->add_cdb, r->lun);
    orv_printf(" edtl=~u, edtl_done=~u, bdtl=~u, bdtl_done=~u\n", r->edtl, r->edtl_done, r->bdtl, r->bdtl_done);
    // For the CDB and the data buffers only address and size are printed; the bytes behind them
    // are not read.
    orv_printf(" cdb (%p, ~u)\n", r->cdb.ptr, r->cdb.size);
    orv_printf(" imm data (%p, ~u)\n", r->imm_data.ptr, r->imm_data.size);
    orv_printf(" imm_data_offset=~u\n", r->imm_data_offset);
    orv_printf(" data_out (%p, ~u)\n", r->data_out.ptr, r->data_out.size);
    orv_printf(" data_in (%p, ~u)\n", r->data_in.ptr, r->data_in.size);
    orv_printf(" sg_out_length=~lu\n", r->sg_out_length);
    // Printed whether or not an answer has come: ORV_IPS_CMD_FLAG_SCSI_RSP_RECEIVED is not looked
    // at, so a status of 0 here does not prove success.
    const orv_ips_cmd_scsi_response_t *p = &cd->response.scsi;
    orv_printf("SCSI RESPONSE\n%s%s%s%s", p->ru ? " UNDERFLOW" : "", p->ro ? " OVERFLOW" : "",
               p->bidi_ru ? " BIDI-UNDERFLOW" : "", p->bidi_ro ? " BIDI-OVERFLOW" : "");
    orv_printf(" flags=0x~x\n", p->flags);
    // The status is a single byte in the descriptor; it is widened because ~E is given an
    // orv_status_t.
    orv_printf(" brc=~u, status=~E, bidi_residual_count=~u\n", p->brc, (orv_status_t)p->status,
               p->bidi_residual_count);
    orv_printf(" rsp_data (%p, ~u)\n", p->rsp_data.ptr, p->rsp_data.size);
    orv_printf(" sense_data (%p, ~u)\n", p->sense_data.ptr, p->sense_data.size);
}

void print_one(orv_uint32_t n, const orv_ips_idref_t *key)
{
    // The listed entry serves only as a key: new references are made from its ids, and these are
    // what is locked and dropped here. The session is locked before the command, the order the
    // send path uses too.
    orv_ips_idref_t sidref, cmdref;
    orv_ips_idref_init(&sidref, ORV_IPS_IDREF_TYPE_SESSION, key->id_s, 0, nullptr);
    orv_status_t st = orv_ips_idref_lock(&orv_ips_ctx.nexus.session_table, &sidref);
    // A session that cannot be locked costs this one entry its details; the caller's loop goes on
    // with the next.
    if (st != ORV_OK) {
        orv_printf("Could not lock session (sid=~u) ~E\n", key->id_s, st);
        return;
    }
    orv_ips_session_ctx_t *s = (orv_ips_session_ctx_t *)sidref.ptr;
    orv_ips_idref_init(&cmdref, key->type, key->id_s, key->id_cmd, nullptr);
    // After a failed lock there is nothing to undo for the command, but the session is still held,
    // so this branch runs on to the release at the end instead of returning.
    if ((st = orv_ips_idref_lock(orv_ips_cmd_table(), &cmdref)) != ORV_OK) {
        orv_printf("Could not lock cmd (~u:~u) ~E\n", key->id_s, key->id_cmd, st);
    } else {
        orv_ips_cmd_desc_t *cd = (orv_ips_cmd_desc_t *)cmdref.ptr;
        orv_printf("#~u command (~u:~u) %p\n", n, key->id_s, key->id_cmd, (void *)cd);
        orv_net_addr_t local, peer;
        // Needs the session still locked, since the addresses come from its connection. The local
        // one is fetched along with the peer's but not printed.
        if (orv_ips_nexus_session_to_socknames(s, &local, &peer) == ORV_OK)
            orv_printf("  conn_ctx=%p, session_ctx=%p target=~N\n", (void *)&s->connection, (void *)s, &peer);
        else
            orv_printf("  conn_ctx=%p, session_ctx=%p target=unknown\n", (void *)&s->connection, (void *)s);
        orv_printf("  cmd_start_time=~T cmd_send_time=~T cmd_expire_time=~T caller_expire_time=~T\n",
                   &cd->cmd_start_time, &cd->cmd_send_time, &cd->cmd_expire_time, &cd->caller_expire_time);
        orv_ips_print_opcode("opcode", cd->request_opcode);
        const orv_ips_cmd_common_t *c = &cd->common;
        orv_printf("length=~u, itt=~u, cmd_rn=~u, exp_stat_rn=~u, stat_rn=~u exp_cmd_rn=~u max_cmd_rn=~u, "
                   "status=~E\n",
                   c->length, c->itt, c->cmd_rn, c->exp_stat_rn, c->stat_rn, c->exp_cmd_rn, c->max_cmd_rn,
                   (orv_status_t)c->status);
        // request and response are unions by kind of command, so their SCSI members mean something
        // only under this opcode.
        if (cd->request_opcode == ORV_IPS_OP_SCSI_CMD)
            print_scsi(cd);
        // Given back in the reverse order of taking: command first, then session, each unlocked
        // before its reference is dropped.
        orv_ips_idref_unlock(orv_ips_cmd_table(), &cmdref);
        orv_ips_idref_unref(orv_ips_cmd_table(), &cmdref);
    }
    orv_ips_idref_unlock(&orv_ips_ctx.nexus.session_table, &sidref);
    orv_ips_idref_unref(&orv_ips_ctx.nexus.session_table, &sidref);
}

} // namespace

// Takes no lock on cd itself. The session is optional: with a null sidref, or one that cannot be
// locked, a shorter report without the session's counters is logged. The session reference stays
// the caller's; only the lock taken here is given back.
void orv_ips_cmd_print_timeout_info(orv_ips_cmd_desc_t *cd, orv_ips_idref_t *sidref, const char *msg)
{
    orv_timespec_t now;
    orv_timeout_gettime(&now);
    // An expiry that is not set never counts as passed. With an expiry of 100 s and a clock at 103
    // s the command is expired; with the same clock and no expiry it is not.
    bool expired =
        orv_ips_cmd_time_is_set(cd->cmd_expire_time) && orv_ips_cmd_time_before(cd->cmd_expire_time, now);
    orv_ips_session_ctx_t *s = nullptr;
    if (sidref != nullptr) {
        orv_status_t st = orv_ips_idref_lock(&orv_ips_ctx.nexus.session_table, sidref);
        if (st == ORV_OK)
            s = (orv_ips_session_ctx_t *)sidref->ptr;
        else
            orv_ips_log_error_internal(5, "cmd_print_timeout_info: couldn't lock session ~E\n", st);
    }
    // Read atomically because the flags are changed by atomic operations, without regard to a
    // lock. The line is an addition: the full report below is logged in any case.
    if (expired && (__atomic_load_n(&cd->flags, __ATOMIC_ACQUIRE) & ORV_IPS_CMD_FLAG_SCSI_RSP_RECEIVED))
        orv_ips_log_error_internal(5, "timeout on cmd that has received a SCSI_RSP\n");
    // Stays zero when the start time is not set or lies after now, so the subtraction is done only
    // where it cannot go below zero. Start 10.5 s and now 12.0 s give 1.5 s; start 12.0 s and now
    // 10.5 s give 0.
    orv_timespec_t lifetime = {0, 0};
    if (orv_ips_cmd_time_is_set(cd->cmd_start_time) && !orv_ips_cmd_time_before(now, cd->cmd_start_time)) {
        lifetime = now;
        orv_timespec_sub_nowrap(&lifetime, &cd->cmd_start_time);
    }
    if (msg == nullptr)
        msg = "IPS timeout info";
    // Covers both a session not asked for and one that failed to lock. In either case no session
    // lock is held, so returning here leaves nothing behind.
    if (s == nullptr) {
        orv_ips_log_error_internal(5,
                                   "%s now=~T lifetime=~T caller_expire_time=~T cmd_start_time=~T cmd_send_time=~T "
                                   "cmd_expire_time=~T cmd_rn=~u cd=%p (type=~u) session=%p id=(~u:~u)\n",
                                   msg, &now, &lifetime, &cd->caller_expire_time, &cd->cmd_start_time,
                                   &cd->cmd_send_time, &cd->cmd_expire_time, cd->common.cmd_rn, (void *)cd,
                                   (orv_uint32_t)cd->type, (void *)nullptr, cd->sidref.id_s, cd->itt);
        return;
    }
    // The addresses can be unavailable although the session is locked; the second form of the
    // report then carries the status of this lookup in place of the peer.
    orv_net_addr_t local, peer;
    orv_status_t ast = orv_ips_nexus_session_to_socknames(s, &local, &peer);
    // The session's three counters are read under its lock, to be set beside the command's own
    // cmd_rn in the report.
    const auto &f = s->flow.initiator;
    if (ast == ORV_OK)
        orv_ips_log_error_internal(
            5,
            "%s now=~T lifetime=~T caller_expire_time=~T cmd_start_time=~T cmd_send_time=~T cmd_expire_time=~T "
            "cmd_rn=~u s_cmd_rn=~u s_exp_cmd_rn=~u s_max_cmd_rn=~u isid=~u tsid=~u cd=%p (type=~u) session=%p "
            "target-OSD:~N id=(~u:~u)\n",
            msg, &now, &lifetime, &cd->caller_expire_time, &cd->cmd_start_time, &cd->cmd_send_time,
            &cd->cmd_expire_time, cd->common.cmd_rn, f.cmd_rn, f.exp_cmd_rn, f.max_cmd_rn, (orv_uint32_t)s->isid,
            (orv_uint32_t)s->tsid, (void *)cd, (orv_uint32_t)cd->type, (void *)s, &peer, cd->sidref.id_s, cd->itt);
    else
        orv_ips_log_error_internal(
            5,
            "%s now=~T lifetime=~T caller_expire_time=~T cmd_start_time=~T cmd_send_time=~T cmd_expire_time=~T "
            "cmd_rn=~u s_cmd_rn=~u s_exp_cmd_rn=~u s_max_cmd_rn=~u isid=~u tsid=~u cd=%p (type=~u) session=%p "
            "(connection info not avail ~E) id=(~u:~u)\n",
            msg, &now, &lifetime, &cd->caller_expire_time, &cd->cmd_start_time, &cd->cmd_send_time,
            &cd->cmd_expire_time, cd->common.cmd_rn, f.cmd_rn, f.exp_cmd_rn, f.max_cmd_rn, (orv_uint32_t)s->isid,
            (orv_uint32_t)s->tsid, (void *)cd, (orv_uint32_t)cd->type, (void *)s, ast, cd->sidref.id_s, cd->itt);
    // Reached only with s set, that is, with the lock above taken.
    orv_ips_idref_unlock(&orv_ips_ctx.nexus.session_table, sidref);
}

void orv_ips_cmd_print_pending(void)
{
    orv_timespec_t now;
    orv_timeout_gettime(&now);
    orv_printf("orvfs: iscsi commands pending now=~T\n", &now);
    orv_uint32_t count = 0;
    orv_ips_idref_t *list = nullptr;
    // Takes the set of commands at one moment; print_one then locks them one at a time, so what it
    // prints of each is its state at that later moment.
    orv_status_t st = orv_ips_idref_list(orv_ips_cmd_table(), &count, &list);
    if (st != ORV_OK) {
        ORV_IPS_LOG_FAILURE("cmd print pending", st);
        return;
    }
    orv_printf("Found ~u commands\n", count);
    // Numbered from zero: three commands found are printed as #0, #1 and #2.
    for (orv_uint32_t i = 0; i < count; i++)
        print_one(i, &list[i]);
    // The list goes back with the count it came with; an empty table may give no list at all.
    if (list != nullptr)
        orv_ips_idref_list_put(orv_ips_cmd_table(), count, list);
}
