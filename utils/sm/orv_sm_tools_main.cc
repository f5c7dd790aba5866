/* orv_sm_tools: the tool is chosen by the program's name (orv_sm_tools.cc).
 * What a tool prints is its work: text standard output did not take fails
 * the run. */
#include "common/orv_sys_log.h"
#include "utils/sm/orv_sm_tools.h"

int main(int argc, char **argv)
{
    orv_sys_stdout_check_at_exit(argc > 0 ? argv[0] : nullptr);
    return orv_sm_tools_main(argc, argv);
}
