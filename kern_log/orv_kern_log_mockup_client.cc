/*
 * The mirroring client: the layer that will carry the generic-client
 * instance of the two mirroring calls.
 */
#include "common/orv_error.h"
#include "common/orv_layer.h"
#include "kern_log/orv_kern_log_mockup.h"
#include "kern_log/orv_kern_log_mockup_rpc.h"

namespace {

orv_status_t real_init(void) { return ORV_OK; }
void real_shutdown(void) {}
void shutdown_auto(void *) { orv_kern_log_mockup_client_shutdown(); }
orv_layer_t client_layer = ORV_LAYER_INITIALIZER("orv_kern_log_mockup_client_init",
                                                 "orv_kern_log_mockup_client_shutdown", real_init, real_shutdown,
                                                 shutdown_auto);

} // namespace

orv_status_t orv_kern_log_mockup_client_init(void) { return orv_layer_init(&client_layer); }
void orv_kern_log_mockup_client_shutdown(void) { orv_layer_shutdown(&client_layer); }
orv_bool_t orv_kern_log_mockup_client_check_initted(void) { return orv_layer_check_initted(&client_layer); }
orv_status_t orv_kern_log_mockup_client_init_on_shutdown_list(orv_shutdown_list_t *sl)
{
    return orv_layer_init_on_shutdown_list(&client_layer, sl);
}

orv_status_t orv_kern_log_mockup_send_remote_batch(orv_kern_log_mockup_log_group_t *, orv_kern_log_mockup_batch_t *,
                                                   const orv_timespec_t *, orv_kern_log_mockup_batch_done_t)
{
    return ORV_KERN_LOG_E_NO_BACKUP;
}

orv_status_t orv_kern_log_mockup_remote_open_start(orv_kern_log_mockup_op_t *) { return ORV_KERN_LOG_E_NO_BACKUP; }

orv_status_t orv_kern_log_mockup_remote_open_result(orv_kern_log_mockup_op_t *, orv_uint64_t *backup_seqno)
{
    *backup_seqno = 0;
    return ORV_KERN_LOG_E_NO_BACKUP;
}
