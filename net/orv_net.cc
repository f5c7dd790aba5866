/*
 * The network layer's counted start and stop under its module lock.
 */
#include "net/orv_net.h"

#include "common/orv_assert.h"
#include "common/orv_net_log.h"
#include "common/orv_sys_thread.h"
#include "net/orv_net_mem.h"
#include "net/orv_net_sys.h"

volatile orv_bool_t orv_net_is_initted = ORV_FALSE;

namespace {

orv_sys_mutex_t orv_net_module_lock = ORV_SYS_MUTEX_INITIALIZER;
orv_uint32_t orv_net_module_refcount = 0;

orv_status_t orv_net_real_init(void)
{
    orv_net_log_register_printers();
    orv_status_t st = orv_net_mem_init();
    if (st != ORV_OK)
        return st;
    st = orv_sys_net_init();
    if (st != ORV_OK)
        orv_net_mem_shutdown();
    return st;
}

void orv_net_real_shutdown(void)
{
    orv_sys_net_shutdown();
    orv_net_mem_shutdown();
}

} // namespace

orv_status_t orv_net_init(void)
{
    orv_status_t st = ORV_OK;
    orv_sys_mutex_lock(&orv_net_module_lock);
    if (orv_net_module_refcount == 0)
        st = orv_net_real_init();
    if (st == ORV_OK) {
        orv_net_module_refcount++;
        orv_net_is_initted = ORV_TRUE;
    }
    orv_sys_mutex_unlock(&orv_net_module_lock);
    return st;
}

void orv_net_shutdown(void)
{
    orv_sys_mutex_lock(&orv_net_module_lock);
    ORV_ASSERT(orv_net_module_refcount > 0);
    if (orv_net_module_refcount > 0 && --orv_net_module_refcount == 0) {
        orv_net_is_initted = ORV_FALSE;
        orv_net_real_shutdown();
    }
    orv_sys_mutex_unlock(&orv_net_module_lock);
}

void orv_net_shutdown_auto(void *) { orv_net_shutdown(); }

orv_bool_t orv_net_check_initted(void)
{
    orv_sys_mutex_lock(&orv_net_module_lock);
    orv_bool_t started = orv_net_module_refcount != 0;
    orv_sys_mutex_unlock(&orv_net_module_lock);
    return started;
}
