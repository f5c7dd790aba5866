/*
 * The client side of a security operation that exists in versions 1 and 2
 * (UNIX uid, caller identity): the initiation sends the version in use; a
 * version-2 completion that finds the server does not know version 2 (2036
 * or 2302) rebuilds the arguments for version 1, moves the process to
 * version 1 for good and sends that once for the same context.
 *
 * A protocol supplies a traits type P with:
 *   P::version            the process-wide version in use (orv_uint32_t *)
 *   P::opname             the operation's name in failure messages
 *   P::with_groups(id)    whether the caller's groups are sent
 *   P::args(op, v)        the identity and groups of version v's arguments
 *   P::send(op, v, async) version v's stub core with the record's parts
 * The two versions' records have the same fields, so one code path fills
 * and reads both.
 */
#pragma once

#include <string.h>

#include "common/orv_error.h"
#include "rpc/sec/orv_sec_prot.h"

inline constexpr orv_status_t ORV_RPC_E_UNKNOWN_FN = 2036;
inline constexpr orv_status_t ORV_RPC_E_INVALID_OPCODE = 2302;

/* The parts of an argument and result pair that every version has. */
typedef struct orv_sec_prot_parts_s {
    orv_identity_t *identity;
    orv_user_groups_t *groups;
    orv_uint32_t *status;
    orv_uint64_t *session_id;
} orv_sec_prot_parts_t;

template <typename P>
struct orv_sec_prot_versions {
    /* Fills version v's arguments from the operation's credentials. */
    static orv_status_t build(orv_sec_internal_op_t *op, orv_uint32_t v)
    {
        orv_sec_prot_parts_t a = P::args(op, v);
        *a.identity = op->creds_p->identity;
        return orv_sec_prot_copy_groups(op->creds_p, P::with_groups(&op->creds_p->identity), a.groups);
    }

    /* Sends version v; the completion's outcome, or 55. */
    static orv_status_t send(orv_sec_internal_op_t *op, orv_uint32_t v)
    {
        orv_bool_t async = op->req_p != nullptr && op->req_p->rpc_cb != nullptr;
        orv_status_t rc = P::send(op, v, async);
        if (rc == ORV_E_IN_PROGRESS)
            return rc;
        return post(rc, op, v);
    }

    static orv_status_t initiate(orv_rpc_binding_t *binding, orv_sec_creds_t *creds, orv_rpc_request_t *request,
                                 orv_sec_context_t *ctx)
    {
        orv_sec_internal_op_t *op = orv_sec_prot_op_get(ctx, creds, binding, request);
        if (op == nullptr)
            return ORV_E_NOMEM;
        orv_uint32_t v = orv_sec_prot_version_get(P::version);
        orv_status_t rc = build(op, v);
        if (rc != ORV_OK) {
            orv_sec_prot_op_put(op);
            return rc;
        }
        return send(op, v);
    }

    /* Completion of version v (the _post procedures). */
    static orv_status_t post(orv_status_t rc, orv_sec_internal_op_t *op, orv_uint32_t v)
    {
        orv_sec_prot_parts_t a = P::args(op, v);
        orv_status_t outcome = rc == ORV_OK ? (orv_status_t)*a.status : rc;
        if (outcome == ORV_OK)
            op->ctx_p->session_id = *a.session_id;
        if (v == 2 && (outcome == ORV_RPC_E_UNKNOWN_FN || outcome == ORV_RPC_E_INVALID_OPCODE)) {
            /* The server does not know version 2: one version-1 operation
             * for the same context, and version 1 from now on. */
            orv_sec_prot_free_groups(a.groups);
            memset(&op->u, 0, sizeof(op->u));
            orv_status_t brc = build(op, 1);
            if (brc != ORV_OK) {
                orv_sec_prot_free_groups(P::args(op, 1).groups);
                orv_sec_prot_op_put(op);
                return brc;
            }
            orv_sec_prot_version_downgrade(P::version);
            return send(op, 1);
        }
        return orv_sec_prot_finish(outcome, op, a.groups, P::opname);
    }

    /* The asynchronous callbacks: a version-2 one whose completion started
     * a version-1 retry returns; that retry's callback finishes. */
    static void callback(orv_rpc_binding_t *binding, orv_status_t status, void *op_v, void *request_v,
                         orv_uint32_t v)
    {
        auto *op = (orv_sec_internal_op_t *)op_v;
        auto *request = (orv_rpc_request_t *)request_v;
        orv_sec_context_t *ctx = op->ctx_p;
        if (v == 2) {
            op->binding_p = binding;
            op->req_p = request;
        }
        orv_status_t outcome = post(status, op, v);
        if (v == 2 && outcome == ORV_E_IN_PROGRESS)
            return;
        orv_sec_prot_complete_async(outcome, ctx, request);
    }
};
