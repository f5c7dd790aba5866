/*
 * The kernel's handler of exception rollbacks: a negative counter has
 * rolled back past its floor; it is brought back into range and logged.
 */
#include "common/linux/orv_linux_kernel.h"
#include "common/orv_log.h"

void orv_exception_begin_handler_proc(void *, orv_int32_t *counter, const char *file, int line)
{
    if (*counter >= 0)
        return;
    *counter += 1024;
    orv_log(ORV_LOG_WARNING, ORV_LOG_NONE, "orvinta exception: at %s:%d, rollback: %d\n", file, line, *counter);
}
