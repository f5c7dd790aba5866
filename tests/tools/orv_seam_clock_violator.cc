/* An object that reads the clock and draws random numbers itself instead
 * of through the seam: the seam check must refuse it. Never linked. */
#include <stdlib.h>
#include <time.h>

long orv_seam_clock_violator(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_nsec + random();
}
