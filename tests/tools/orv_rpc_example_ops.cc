/*
 * The server procedures of the example operation set: whoami answers with
 * the identity and protocol the security layer attached to the request,
 * echo with the bytes it was sent.
 */
#include <string.h>

#include "common/orv_error.h"
#include "common/orv_log.h"
#include "rpc/api/orv_rpc_api.h"
#include "rpc/api/orv_rpc_api_generic.h"
#include "tests/tools/orv_rpc_example_rpc.h"

void orv_rpc_example_whoami_v1_svr(orv_rpc_request_t *request, orv_rpc_example_whoami_args_t *in_args,
                                   orv_rpc_example_whoami_res_t *out_res)
{
    memset(out_res, 0, sizeof(*out_res));
    out_res->tag = in_args->tag;
    orv_rpc_request_get_authn_prot(request, &out_res->sec_prot);
    out_res->trusted = orv_rpc_request_is_trusted(request);
    orv_rpc_request_get_identity(request, &out_res->caller);
    orv_status_t rc = orv_rpc_send_reply(request, ORV_OK);
    if (rc != ORV_OK)
        orv_log(ORV_LOG_ERR, 0, "example: whoami reply failed: ~E\n", rc);
}

void orv_rpc_example_echo_v1_svr(orv_rpc_request_t *request, orv_rpc_example_echo_args_t *in_args,
                                 orv_rpc_example_echo_res_t *out_res)
{
    /* The reply is encoded before the argument record goes, so the result
     * may point into the arguments. */
    out_res->data = in_args->data;
    orv_status_t rc = orv_rpc_send_reply(request, ORV_OK);
    if (rc != ORV_OK)
        orv_log(ORV_LOG_ERR, 0, "example: echo reply failed: ~E\n", rc);
}
