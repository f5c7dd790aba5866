/*
 * What a process hosting manager units needs around the manager-unit
 * module in tests and benchmarks: the brick's identity in the
 * device-information store and a bind cache with one default realm in
 * place of the realm-manager client. No test framework here.
 */
#pragma once

#include <string.h>

#include "common/boot/devinfolib/orv_devinfolib.h"
#include "common/orv_shutdown.h"
#include "tests/support/orv_test_bindcache.h"

namespace orv_test_mgr {

/* The bind cache with one default realm, stopped by sl. */
inline void bindcache_stop(void *) { orv_test_bindcache_one_realm_stop(); }
inline orv_status_t bindcache_start(orv_shutdown_list_t *sl)
{
    orv_status_t rc = orv_test_bindcache_one_realm_start();
    return rc != ORV_OK ? rc : orv_shutdown_proc(sl, nullptr, bindcache_stop, nullptr);
}

/* The brick with a serial of n characters (up to 32: a full item has no
 * end), brick type 4 and version "7.1.0"; the store must be started. */
inline orv_status_t put_brick_identity(size_t serial_len)
{
    orv_devinfolib_serialnumber_t serial = {};
    memset(serial, 'S', serial_len);
    orv_devinfolib_version_t version = {};
    strcpy(version, "7.1.0");
    orv_status_t st;
    if ((st = orv_devinfolib_set_hw_serial(&serial)) != ORV_OK || (st = orv_devinfolib_set_brick_type(4)) != ORV_OK)
        return st;
    return orv_devinfolib_set_sw_version(&version);
}

} // namespace orv_test_mgr
