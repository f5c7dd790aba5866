/* logsift: turns binary trace files into text (see orv_logsift_driver.cc).
 * The text is the run's work: text standard output did not take fails it. */
#include "common/orv_sys_log.h"
#include "utils/trace/orv_logsift.h"

int main(int argc, char **argv)
{
    orv_sys_stdout_check_at_exit(argc > 0 ? argv[0] : nullptr);
    return orv_logsift_main(argc, argv);
}
