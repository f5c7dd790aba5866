/* orvfs_stat, orvfs_trace, orv_quota: utils/fs/client/orv_client_tools.h.
 * What a tool prints is its work: text standard output did not take fails
 * the run. */
#include "common/orv_sys_log.h"
#include "utils/fs/client/orv_client_tools.h"

int main(int argc, char **argv)
{
    orv_sys_stdout_check_at_exit(argc > 0 ? argv[0] : nullptr);
    return orv_client_tools_main(argc, argv);
}
