/* An object of a stand-in that takes memory from the C heap and asks the
 * system for its size itself instead of through the host seam: the seam
 * check passes it for shared code, and refuses it with --host. Never
 * linked. */
#include <stdlib.h>
#include <unistd.h>

void *orv_host_seam_violator(void)
{
    return malloc((size_t)sysconf(_SC_PAGESIZE));
}
