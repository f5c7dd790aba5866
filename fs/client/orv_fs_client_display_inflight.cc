/*
 * The in-flight display for the console and the /proc trigger: a heading
 * and the three in-flight lists, each printed by its own dump.
 *
 * A /proc display holds the display mutex for its whole run, so that two
 * of them never interleave their records. The console display (SysRq,
 * which must never wait) only tries it and goes on either way: the line
 * lock of the printers still keeps every line whole.
 */
#include "common/orv_log.h"
#include "common/orv_thread.h"
#include "common/orv_time.h"
#include "fs/client/orv_fs_client_display.h"

static orv_mutex_t orv_fs_client_display_mutex = ORV_MUTEX_INITIALIZER;

namespace {

/* A display line outside the records (no indentation or lead-in). */
template <typename... A> void say(const char *format, A... args)
{
    orv_log(ORV_LOG_WARNING, 0, format, args...);
}

/* One list: false when its dump failed (the display stops). */
template <typename W>
bool show(orv_status_t (*dump)(orv_uint64_t, orv_uint32_t, orv_uint32_t, W *), orv_uint32_t flags,
          const char *failed, const char *empty)
{
    W shown = 0;
    const orv_status_t rc = dump(0, 0, flags, &shown);
    if (rc != ORV_OK) {
        say(failed, rc);
        return false;
    }
    if (shown == 0)
        say(empty);
    return true;
}

} // namespace

void orv_fs_client_display_inflight_internal(orv_uint32_t flags)
{
    const bool held = (flags & ORV_FS_CLIENT_DUMP_CONSOLE) ? orv_mutex_trylock(&orv_fs_client_display_mutex) != 0
                                                           : (orv_mutex_lock(&orv_fs_client_display_mutex), true);
    orv_timespec_t now;
    orv_gettime_no_unique(&now);
    say("\nOrvFS Client Inflight Operations (current time=~T):\n", &now);
    flags &= ~ORV_FS_CLIENT_DUMP_COPYOUT;
    (void)(show(orv_fs_client_packed_arg_dump_inflight_list, flags,
                "\nDump OrvFS client inflight packed args failed with ~E\n",
                "\nNo OrvFS client inflight packed args available\n") &&
           show(orv_fs_client_llapi_io_dump_inflight_list, flags, "\nDump OrvFS client inflight llapi io failed with ~E\n",
                "\nNo OrvFS client inflight llapi io available\n") &&
           show(orv_fs_client_fm_state_dump_inflight_list, flags, "\nDump OrvFS client inflight fm state failed with ~E\n",
                "\nNo OrvFS client inflight fm state available\n"));
    if (held)
        orv_mutex_unlock(&orv_fs_client_display_mutex);
}

void orv_fs_client_kernel_display_inflight_ops(void)
{
    orv_fs_client_display_inflight_internal(ORV_FS_CLIENT_DUMP_CONSOLE);
}

void orv_fs_client_proc_dump_inflight_ops(void) { orv_fs_client_display_inflight_internal(ORV_FS_CLIENT_DUMP_PROC); }
