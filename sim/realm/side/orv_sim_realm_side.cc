/*
 * The realm side's entry functions: thin frames over the loopback servers,
 * run on the realm side's own build of the library.
 */
#include "sim/realm/side/orv_sim_realm_side.h"

#include "ips/orv_ips.h"
#include "ips/orv_ips_cmd.h"
#include "sim/realm/osd/orv_sim_osd.h"
#include "tests/support/orv_test_runtime.h"

struct orv_sim_realm_side_osd_s {
    orv_sim_osd_t *dev;
};

/* The side's runtime starts as a program's does: its options parsed (an
 * empty command line), then the common library. */
orv_status_t orv_sim_realm_side_init(void)
{
    orv_status_t st = orv_test_runtime_try_start();
    if (st != ORV_OK)
        return st;
    if ((st = orv_ips_init()) != ORV_OK)
        orv_test_runtime_stop();
    return st;
}

void orv_sim_realm_side_shutdown(void)
{
    orv_ips_shutdown();
    orv_test_runtime_stop();
}

uint32_t orv_sim_realm_side_pending(void) { return (uint32_t)orv_ips_cmd_get_pending(); }

orv_status_t orv_sim_realm_side_osd_start(const orv_sim_realm_side_osd_config_t *cfg,
                                          orv_sim_realm_side_osd_t **dev, uint16_t *port)
{
    orv_sim_osd_config c;
    c.luns = cfg->luns;
    c.lun_bytes = cfg->lun_bytes;
    c.workers = cfg->workers;
    auto *d = new orv_sim_realm_side_osd_s{nullptr};
    const orv_status_t st = orv_sim_osd_start(c, &d->dev, port);
    if (st != ORV_OK) {
        delete d;
        return st;
    }
    *dev = d;
    return ORV_OK;
}

bool orv_sim_realm_side_osd_script(orv_sim_realm_side_osd_t *dev, const char *line)
{
    return orv_sim_osd_script(dev->dev, line);
}

void orv_sim_realm_side_osd_stop(orv_sim_realm_side_osd_t *dev)
{
    orv_sim_osd_stop(dev->dev);
    delete dev;
}

void orv_sim_realm_side_osd_plant(int defect) { orv_sim_osd_plant((orv_sim_osd_defect_t)defect); }
