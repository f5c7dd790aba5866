/*
 * The programs' dispatch: no alternate-dispatch threads, so a bound
 * command's request function runs at once on the caller's thread; the
 * fixed session is the one a program opened.
 */
#include "obsd/client/orv_obsd_client.h"
#include "obsd/user/orv_obsd_static_session.h"

orv_status_t orv_obsd_dispatch_bound(orv_obsd_command_t *wire_data)
{
    orv_status_t st = wire_data->next_step(wire_data);
    if (st == ORV_E_IN_PROGRESS)
        return st;
    return orv_obsd_teardown_wire_data(wire_data, st);
}

orv_bool_t orv_obsd_fixed_session(orv_uint32_t *sid)
{
    if (!orv_obsd_is_using_static_ips_session())
        return ORV_FALSE;
    *sid = orv_obsd_static_ips_sid();
    return ORV_TRUE;
}
