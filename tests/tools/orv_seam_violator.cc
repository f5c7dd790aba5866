/* A source that breaks the seam on purpose (a POSIX lock and a file call,
 * and the thread header included for them):
 * the seam check must refuse it. Never linked into anything. */
#include <fcntl.h>
#include <pthread.h>

int orv_seam_violator(pthread_mutex_t *m, const char *path)
{
    pthread_mutex_lock(m);
    int fd = open(path, O_RDONLY);
    pthread_mutex_unlock(m);
    return fd;
}
