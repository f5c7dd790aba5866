/*
 * One-line log of a realm network configuration. The line is assembled in
 * a growable buffer and logged once; when the buffer cannot grow, the same
 * pieces are logged one by one instead, so the configuration still reaches
 * the log.
 */
#include "common/orv_realm.h"

#include <stdarg.h>

#include "common/orv_mem.h"

namespace {

struct orv_realm_log_s {
    orv_log_prio_t priority;
    int flags;
    enum { ASSEMBLE, FAILED, DIRECT } mode;
    char *buf;
    size_t len;

    void piece(const char *format, ...)
    {
        va_list ap;
        va_start(ap, format);
        if (mode == ASSEMBLE) {
            if (orv_vsprintf_varbuf_append(&buf, &len, format, ap) != ORV_OK)
                mode = FAILED;
        } else if (mode == DIRECT) {
            orv_vlog(priority, flags, format, ap);
        }
        va_end(ap);
    }
};

void orv_realm_netconfig_pieces(orv_realm_log_s *l, const char *prefix, const orv_realm_netconfig_t *nc)
{
    const orv_realm_netconfig_one_a *sets = &nc->nc_sets;
    l->piece("%s", prefix);
    for (orv_rpc_arrdim_t i = 0; i < sets->size && l->mode != orv_realm_log_s::FAILED; i++) {
        const orv_realm_netconfig_one_t *e = &sets->data[i];
        l->piece(" ~n { netmask ~N routers", &e->nco_subnet, &e->nco_netmask);
        for (orv_rpc_arrdim_t r = 0; r < e->nco_routers.size; r++)
            l->piece(" ~N", &e->nco_routers.data[r]);
        l->piece("%s ranges", e->nco_routers.size != 0 ? "" : " {}");
        for (orv_rpc_arrdim_t r = 0; r < e->nco_ranges.size; r++)
            l->piece(" ~N-~N", &e->nco_ranges.data[r].addr1, &e->nco_ranges.data[r].addr2);
        l->piece("%s }", e->nco_ranges.size != 0 ? "" : " {}");
    }
    l->piece("%s\n", sets->size != 0 ? "" : " {}");
}

}  // namespace

void orv_realm_netconfig_t_log(orv_log_prio_t priority, int flags, const char *prefix,
                               const orv_realm_netconfig_t *realm_netconfig)
{
    orv_realm_log_s l{priority, flags, orv_realm_log_s::ASSEMBLE, nullptr, 0};
    orv_realm_netconfig_pieces(&l, prefix, realm_netconfig);
    if (l.mode == orv_realm_log_s::ASSEMBLE) {
        orv_log(priority, flags, "%s", l.buf != nullptr ? l.buf : "");
    } else {
        /* An append failed: log the pieces one by one instead. */
        orv_realm_log_s direct{priority, flags, orv_realm_log_s::DIRECT, nullptr, 0};
        orv_realm_netconfig_pieces(&direct, prefix, realm_netconfig);
    }
    if (l.buf != nullptr)
        orv_free(l.buf, l.len, ORV_MEM_POOL_ID__ORV_MAIN);
}
