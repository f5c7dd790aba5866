/*
 * The loopback realm's side of a simulated process that also holds the
 * module build: the realm's servers over the user build of the library on
 * the simulation platform, linked into one relocatable object whose every
 * symbol but the functions below is local (CMakeLists.txt builds it), so
 * the library's two builds live in one process without meeting. Both sides
 * share the simulation's scheduler and host (orv_sim_core) and its
 * in-memory network (orv_sim_net): the module's kernel sockets and the
 * realm's sockets connect on one network, under one trace chain.
 *
 * Only plain C types cross: each side has its own allocator, runtime state
 * and copies of the library's records, so nothing one side allocated is
 * freed or read as a record by the other.
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "common/orv_types.h"

extern "C" {

/* Starts the realm side's common runtime and storage transport (counted:
 * each init its shutdown). */
orv_status_t orv_sim_realm_side_init(void);
void orv_sim_realm_side_shutdown(void);
/* Commands the realm side's transport still holds (0 once every session
 * has let go of its commands). */
uint32_t orv_sim_realm_side_pending(void);

/* A loopback storage device on the realm side (sim/realm/osd). */
typedef struct orv_sim_realm_side_osd_s orv_sim_realm_side_osd_t;
typedef struct orv_sim_realm_side_osd_config_s {
    uint32_t luns;
    uint32_t lun_bytes;
    uint32_t workers;
} orv_sim_realm_side_osd_config_t;
/* One more device listening on 127.0.0.1 of the in-memory network; *port
 * is its port. */
orv_status_t orv_sim_realm_side_osd_start(const orv_sim_realm_side_osd_config_t *cfg,
                                          orv_sim_realm_side_osd_t **dev, uint16_t *port);
/* One line of the device's script (orv_sim_osd_script's lines). */
bool orv_sim_realm_side_osd_script(orv_sim_realm_side_osd_t *dev, const char *line);
void orv_sim_realm_side_osd_stop(orv_sim_realm_side_osd_t *dev);
/* The devices' planted defect (orv_sim_osd_defect_t's values; 0: none). */
void orv_sim_realm_side_osd_plant(int defect);

/* The whole loopback realm (sim/realm/fixture) on the realm side, its
 * devices in this process: ORV_E_BUSY while one runs. Its tree holds one
 * directory per layout the devices allow ("raid0.d", "raid5.d", ...). */
orv_status_t orv_sim_realm_side_realm_start(uint32_t devices, uint32_t lun_mib);
void orv_sim_realm_side_realm_stop(void);
/* The mount helper's record of the realm's root for mount_point, as it
 * lives at user address at: the wire form (size must be its 28088 bytes)
 * into wire. */
orv_status_t orv_sim_realm_side_realm_record(const char *mount_point, uint64_t at, void *wire, size_t size);
uint32_t orv_sim_realm_side_realm_devices(void);
/* Device i's sessions dropped and logins refused, its components given as
 * unavailable; and back. */
orv_status_t orv_sim_realm_side_realm_lose_device(uint32_t i);
orv_status_t orv_sim_realm_side_realm_restore_device(uint32_t i);
/* The first file manager stops and starts again in place: its generation
 * moves, its callbacks and write ids are forgotten. */
orv_status_t orv_sim_realm_side_realm_restart_fm(void);
/* The first file manager's host has a second address, ipv4 (network
 * order), which the realm managers give with its first from now on: what
 * it calls from there (a break to a listener on that address) is its
 * host's. */
orv_status_t orv_sim_realm_side_realm_fm_second_address(uint32_t ipv4);
/* A second client of the realm: the file at path ("/vol1/raid5.d/f1")
 * gets length bytes, as that client's setattr gives it. The file manager
 * first breaks the callbacks the file's holders have, through the callback
 * listener at ipv4 (network order) and port (the module's), sending a
 * break again on a new binding when its call failed. 0; -ENOENT no such
 * name, -ENOTDIR, -EISDIR; -EIO a holder that could not be reached (the
 * length stays). */
int orv_sim_realm_side_realm_other_truncate(const char *path, uint64_t length, uint32_t listener_ipv4,
                                            uint16_t listener_port);

} /* extern "C" */
