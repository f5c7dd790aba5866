/*
 * The sub-device manager of the pseudo-device (see the header for its
 * invariants).
 */
#include "common/orv_kernel_kmod.h"

#include "common/orv_assert.h"
#include "common/orv_error.h"
#include "common/orv_log.h"
#include "common/orv_mem.h"

orv_kernel_pdev_subdev_t *orv_kernel_pdev_subdevs[ORV_KERNEL_PDEV_SUBDEVS];
orv_sys_mutex_t orv_kernel_subdevs_lock;
orv_sys_cond_t orv_kernel_subdevs_cond;

orv_status_t orv_kernel_pdev_init(void)
{
    for (auto &slot : orv_kernel_pdev_subdevs)
        slot = nullptr;
    orv_status_t st = orv_sys_thread_init();
    if (st != ORV_OK)
        return st;
    if ((st = orv_sys_mutex_init(&orv_kernel_subdevs_lock)) != ORV_OK) {
        orv_sys_thread_shutdown();
        return st;
    }
    if ((st = orv_sys_cond_init(&orv_kernel_subdevs_cond)) != ORV_OK) {
        orv_status_t dst = orv_sys_mutex_destroy(&orv_kernel_subdevs_lock);
        if (dst != ORV_OK)
            orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "orv_kernel_pdev_init: error destroying orv_kernel_subdevs_lock: ~E\n",
                    dst);
        orv_sys_thread_shutdown();
        return st;
    }
    return ORV_OK;
}

void orv_kernel_pdev_shutdown(void)
{
    for (int ident = 0; ident < ORV_KERNEL_PDEV_SUBDEVS; ident++)
        orv_kernel_pdev_unregister((orv_uint8_t)ident);
    orv_status_t st = orv_sys_cond_destroy(&orv_kernel_subdevs_cond);
    if (st != ORV_OK)
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "orv_kernel_pdev_shutdown: error destroying orv_kernel_subdevs_cond: ~E\n",
                st);
    st = orv_sys_mutex_destroy(&orv_kernel_subdevs_lock);
    if (st != ORV_OK)
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "orv_kernel_pdev_shutdown: error destroying orv_kernel_subdevs_lock: ~E\n",
                st);
    orv_sys_thread_shutdown();
}

orv_status_t orv_kernel_pdev_register(orv_kernel_pdev_subdev_t *subdev)
{
    orv_uint64_t physmem = 0;
    orv_status_t st = orv_sys_mem_init(&physmem);
    if (st != ORV_OK)
        return st;
    if (subdev->ident >= ORV_KERNEL_PDEV_SUBDEVS) {
        orv_log(ORV_LOG_WARNING, ORV_LOG_NONE, "orv_kmod: attempt to register invalid subdev id 0x%02x\n",
                subdev->ident);
        orv_sys_mem_shutdown();
        return ORV_E_INVAL;
    }
    orv_sys_mutex_lock(&orv_kernel_subdevs_lock);
    if (orv_kernel_pdev_subdevs[subdev->ident] != nullptr) {
        orv_sys_mutex_unlock(&orv_kernel_subdevs_lock);
        orv_log(ORV_LOG_WARNING, ORV_LOG_NONE, "orv_kmod: attempt to reregister subdev 0x%02x\n", subdev->ident);
        orv_sys_mem_shutdown();
        return ORV_E_BUSY;
    }
    /* The counters are clear before the record is reachable. */
    subdev->active = 0;
    subdev->quiescing = ORV_FALSE;
    orv_kernel_pdev_subdevs[subdev->ident] = subdev;
    orv_sys_mutex_unlock(&orv_kernel_subdevs_lock);
    orv_log(ORV_LOG_INFO, ORV_LOG_NONE, "orv_kmod: registered subdev 0x%02x (\"%s\")\n", subdev->ident, subdev->name);
    return ORV_OK;
}

void orv_kernel_pdev_unregister(orv_uint8_t ident)
{
    if (ident >= ORV_KERNEL_PDEV_SUBDEVS)
        return;
    orv_sys_mutex_lock(&orv_kernel_subdevs_lock);
    orv_kernel_pdev_subdev_t *subdev = orv_kernel_pdev_subdevs[ident];
    if (subdev == nullptr) {
        orv_sys_mutex_unlock(&orv_kernel_subdevs_lock);
        return;
    }
    ORV_ASSERT(subdev->ident == ident);
    orv_kernel_pdev_subdevs[ident] = nullptr;
    orv_log(ORV_LOG_INFO, ORV_LOG_NONE, "orv_kmod: quiescing subdev 0x%02x (\"%s\")\n", ident, subdev->name);
    subdev->quiescing = ORV_TRUE;
    while (subdev->active != 0) {
        orv_log(ORV_LOG_INFO, ORV_LOG_NONE, "orv_kmod: waiting for subdev 0x%02x (\"%s\")\n", ident, subdev->name);
        _orv_sys_cond_wait(&orv_kernel_subdevs_cond, &orv_kernel_subdevs_lock, ORV_FILE_LINE);
    }
    orv_log(ORV_LOG_INFO, ORV_LOG_NONE, "orv_kmod: done quiescing subdev 0x%02x (\"%s\")\n", ident, subdev->name);
    orv_sys_mem_shutdown();
    orv_sys_mutex_unlock(&orv_kernel_subdevs_lock);
}

void orv_kernel_pdev_unregister_auto(void *ident) { orv_kernel_pdev_unregister((orv_uint8_t)(uintptr_t)ident); }

orv_status_t orv_kernel_pdev_ioctl(orv_uint32_t command, void *buffer, orv_uint32_t *out_word)
{
    orv_uint32_t ident = orv_kernel_pdev_cmd_ident(command);
    if (ident >= ORV_KERNEL_PDEV_SUBDEVS)
        return ORV_E_UNKNOWN_SUBDEVICE;
    orv_sys_mutex_lock(&orv_kernel_subdevs_lock);
    orv_kernel_pdev_subdev_t *subdev = orv_kernel_pdev_subdevs[ident];
    if (subdev == nullptr) {
        orv_sys_mutex_unlock(&orv_kernel_subdevs_lock);
        return ORV_E_UNKNOWN_SUBDEVICE;
    }
    subdev->active++;
    orv_sys_mutex_unlock(&orv_kernel_subdevs_lock);

    orv_status_t st = subdev->handler(subdev->user_data, command, buffer, out_word);

    orv_sys_mutex_lock(&orv_kernel_subdevs_lock);
    subdev->active--;
    if (subdev->quiescing)
        _orv_sys_cond_broadcast(&orv_kernel_subdevs_cond, ORV_FILE_LINE);
    orv_sys_mutex_unlock(&orv_kernel_subdevs_lock);
    return st;
}
