/* The basis key of a device reached by address, from a file only its
 * owner can read. Anything else is refused before a byte is used: a key
 * others can read is no secret, and a link could point anywhere. */
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "utils/obsd/orv_obsd_util.h"

orv_status_t orv_obsd_util_read_key_file(const char *path, orv_stor_key_t *key)
{
    memset(*key, 0, sizeof(*key));
    int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return ORV_E_INVAL;
    orv_status_t st = ORV_OK;
    struct stat sb;
    if (fstat(fd, &sb) != 0 || !S_ISREG(sb.st_mode) || sb.st_size != (off_t)sizeof(*key) ||
        (sb.st_mode & (S_IRGRP | S_IROTH)) != 0)
        st = ORV_E_INVAL;
    size_t got = 0;
    while (st == ORV_OK && got < sizeof(*key)) {
        ssize_t n = read(fd, *key + got, sizeof(*key) - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            st = ORV_E_INVAL;
        else
            got += (size_t)n;
    }
    close(fd);
    if (st != ORV_OK)
        memset(*key, 0, sizeof(*key));
    return st;
}
