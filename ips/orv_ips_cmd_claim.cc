/*
 * The waiting caller's own reads of its answer (see the header).
 */
#include "ips/orv_ips_cmd_claim.h"

#include "common/orv_thread.h"
#include "ips/orv_ips.h"
#include "ips/orv_ips_idref.h"
#include "ips/orv_ips_mem.h"
#include "ips/orv_ips_nexus.h"
#include "net/orv_sock_sys.h"

namespace {

/* The command whose claimed reads this thread runs (null: none). A task
 * of the simulation that shares the thread may see another's: it then
 * only ends a read callback early, which is always sound. */
thread_local const orv_ips_cmd_desc_t *orv_ips_cmd_claimant = nullptr;

bool orv_ips_cmd_claim_retired(orv_ips_cmd_desc_t *cd)
{
    orv_mutex_lock(&cd->lock);
    bool retired = cd->pst == ORV_IPS_CMD_STATE_RETIRED;
    orv_mutex_unlock(&cd->lock);
    return retired;
}

/* A new claim through the session: its connection's socket now, not a
 * handle kept from before (closed and reused meanwhile, it would be some
 * other socket's). */
bool orv_ips_cmd_claim_again(orv_ips_session_id_t sid, orv_sock_read_claim_t *claim)
{
    orv_ips_idref_t ref;
    orv_ips_idref_init(&ref, ORV_IPS_IDREF_TYPE_SESSION, sid, 0, nullptr);
    if (orv_ips_idref_lock(&orv_ips_ctx.nexus.session_table, &ref) != ORV_OK)
        return false;
    bool claimed = orv_ips_cmd_claim_reply((orv_ips_session_ctx_t *)ref.ptr, claim);
    orv_ips_idref_unlock(&orv_ips_ctx.nexus.session_table, &ref);
    orv_ips_idref_unref(&orv_ips_ctx.nexus.session_table, &ref);
    return claimed;
}

} // namespace

bool orv_ips_cmd_claimant_of(const orv_ips_cmd_desc_t *cd)
{
    return cd != nullptr && orv_ips_cmd_claimant == cd;
}

bool orv_ips_cmd_claim_suits(const orv_ips_cmd_desc_t *cd)
{
    if (cd->type != ORV_IPS_CMD_DESC_TYPE_SCSI)
        return true;
    return (orv_uint64_t)cd->request.scsi.edtl + cd->request.scsi.bdtl <= ORV_IPS_CMD_CLAIM_MAX_DATA;
}

bool orv_ips_cmd_claim_reply(orv_ips_session_ctx_t *s, orv_sock_read_claim_t *claim)
{
    claim->entry = nullptr;
    if (s == nullptr || s->device_type != ORV_IPS_DEVICE_INITIATOR || s->connection.sock_holder == nullptr)
        return false;
    if (orv_sock_sys_read_claim(&s->connection.sock_holder->sock, claim) != ORV_OK) {
        claim->entry = nullptr;
        return false;
    }
    return true;
}

void orv_ips_cmd_read_claimed(orv_ips_cmd_desc_t *cd, orv_sock_read_claim_t *claim)
{
    const orv_ips_session_id_t sid = cd->sidref.id_s;
    for (;;) {
        /* Runs the read callback when the socket turned readable in time,
         * else hands the event back; the claim ends either way. */
        const orv_ips_cmd_desc_t *prev = orv_ips_cmd_claimant;
        orv_ips_cmd_claimant = cd;
        bool ran = orv_sock_sys_read_claimed(claim, ORV_IPS_CMD_CLAIM_WAIT_US) == ORV_OK;
        orv_ips_cmd_claimant = prev;
        claim->entry = nullptr;
        if (!ran || orv_ips_cmd_claim_retired(cd) || !orv_ips_cmd_claim_again(sid, claim))
            return;
    }
}
