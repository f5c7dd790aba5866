/*
 * The net layer's pieces that only the module has: its automatic options
 * reach the layer through slot 6 of the handler table (installed at module
 * load, after the common module), and the socket ping layer, which offers
 * no ping in the kernel but keeps the layer pattern and its receive buffer.
 */
#include <string.h>

#include "common/orv_assert.h"
#include "common/orv_error.h"
#include "common/orv_getopt_auto.h"
#include "common/orv_layer.h"
#include "common/orv_mem.h"
#include "common/orv_shutdown.h"
#include "net/linux/orv_linux_kernel_net.h"

namespace {
constexpr orv_uint32_t ORV_KERNEL_NET_OPT_SLOT = 6;
} // namespace

orv_status_t orv_kernel_net_init(void)
{
    orv_getopt_auto_set_opt_handler(ORV_KERNEL_NET_OPT_SLOT, orv_getopt_net_apply_auto);
    return ORV_OK;
}

orv_status_t orv_kernel_net_shutdown(void)
{
    orv_getopt_auto_set_opt_handler(ORV_KERNEL_NET_OPT_SLOT, nullptr);
    return ORV_OK;
}

/* ---- the socket ping layer -------------------------------------------------------- */

char *orv_sock_ping_rcvbuf = nullptr;

namespace {

orv_shutdown_list_t *orv_sock_ping_shutdown_list = nullptr;

void orv_sock_ping_shutdown_rcvbuf(void *)
{
    if (orv_sock_ping_rcvbuf != nullptr)
        orv_free(orv_sock_ping_rcvbuf, ORV_SOCK_PING_RCVBUF_SIZE, ORV_MEM_POOL_ID__ORV_MAIN);
    orv_sock_ping_rcvbuf = nullptr;
}

orv_status_t orv_sock_ping_real_init(void)
{
    orv_status_t st = orv_shutdown_list_create(0, &orv_sock_ping_shutdown_list);
    if (st != ORV_OK)
        return st;
    st = orv_shutdown_proc(orv_sock_ping_shutdown_list, nullptr, orv_sock_ping_shutdown_rcvbuf, nullptr);
    if (st == ORV_OK) {
        orv_sock_ping_rcvbuf = (char *)orv_malloc(ORV_SOCK_PING_RCVBUF_SIZE, ORV_MEM_POOL_ID__ORV_MAIN);
        if (orv_sock_ping_rcvbuf == nullptr)
            st = ORV_E_NOMEM;
        else
            memset(orv_sock_ping_rcvbuf, 0, ORV_SOCK_PING_RCVBUF_SIZE);
    }
    if (st != ORV_OK) {
        orv_shutdown_list_run(orv_sock_ping_shutdown_list, 0);
        orv_sock_ping_shutdown_list = nullptr;
    }
    return st;
}

void orv_sock_ping_real_shutdown(void)
{
    ORV_ASSERT(orv_sock_ping_shutdown_list != ((void *)0));
    orv_shutdown_list_run(orv_sock_ping_shutdown_list, 0);
    orv_sock_ping_shutdown_list = nullptr;
}

orv_layer_t orv_sock_ping_layer =
    ORV_LAYER_INITIALIZER_ONCE("orv_sock_ping_init", "orv_sock_ping_shutdown", orv_sock_ping_real_init,
                               orv_sock_ping_real_shutdown, orv_sock_ping_shutdown_auto,
                               orv_sock_ping_module_lock__init_once_proc);

} // namespace

void orv_sock_ping_module_lock__init_once_proc(void) { orv_layer_module_lock_create(&orv_sock_ping_layer); }
orv_status_t orv_sock_ping_init(void) { return orv_layer_init(&orv_sock_ping_layer); }
void orv_sock_ping_shutdown(void) { orv_layer_shutdown(&orv_sock_ping_layer); }
void orv_sock_ping_shutdown_auto(void *) { orv_sock_ping_shutdown(); }
orv_bool_t orv_sock_ping_check_initted(void) { return orv_layer_check_initted(&orv_sock_ping_layer); }
orv_status_t orv_sock_ping_init_on_shutdown_list(orv_shutdown_list_t *sl)
{
    return orv_layer_init_on_shutdown_list(&orv_sock_ping_layer, sl);
}

orv_status_t orv_sock_ping(const orv_net_addr_t *, orv_sock_ping_desc_t *) { return ORV_E_NOT_SUPPORTED; }
orv_status_t orv_sock_ping_bind_local(const orv_net_addr_t *) { return ORV_E_NOT_SUPPORTED; }
orv_status_t orv_sock_ping_getsockname(orv_net_addr_t *) { return ORV_E_NOT_SUPPORTED; }
orv_status_t orv_sock_ping_desc_alloc(orv_sock_ping_desc_t **) { return ORV_E_NOT_SUPPORTED; }
orv_status_t orv_sock_ping_unbind_local(void) { return ORV_OK; }
void orv_sock_ping_desc_cleanup(orv_sock_ping_desc_t *) {}
