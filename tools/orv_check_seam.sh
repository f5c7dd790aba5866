#!/bin/sh
# Fails when an object of the shared library calls a POSIX thread, socket,
# file, clock, sleep, random, environment or process-identity function (or
# the standard library's threads and clocks), or when a shared source
# includes a header of the platform's sockets or threads itself: shared
# code reaches the platform through orv_sys_* and the seam headers
# (net/orv_sock_sys.h) only (the module build links the same objects over
# the kernel layer, and the simulation's clock and random streams must see
# every reading). Byte-order macros and inline helpers leave no call in an
# object: the include check is what finds them.
# With --host the objects are the kernel stand-in's (sim/kernel), which
# reach the machine only through the host seam (sim/core/orv_sim_host.h and
# orv_sim_host_stream.h): the same calls are refused, and the C heap, raw
# system calls, descriptor and system-information calls with them (the
# stand-in's files are its own, and stdio on the standard error is fine).
# Usage: orv_check_seam.sh [--host] object-or-source...
deny='^(pthread_[a-z_]+|sem_(init|destroy|wait|trywait|timedwait|post)|sched_yield'
deny="$deny|socket|socketpair|bind|connect|listen|accept4?|send|sendto|sendmsg|recv|recvfrom|recvmsg"
deny="$deny|setsockopt|getsockopt|getsockname|getpeername|poll|ppoll|select|epoll_(create1?|ctl|wait)"
deny="$deny|getaddrinfo|freeaddrinfo|gethostbyname|__poll_chk|__recv_chk|__recvfrom_chk"
deny="$deny|open(64)?|openat(64)?|creat|close|read|write|pread(64)?|pwrite(64)?|lseek(64)?|fsync|fdatasync"
deny="$deny|ftruncate(64)?|f?stat(64)?|lstat(64)?|fstatat(64)?|unlink|rename|mkdir|rmdir|opendir|readdir(64)?|closedir"
deny="$deny|fopen(64)?|fdopen|fclose|fread|fseek|ftell|fileno|mmap(64)?|munmap|dup2?|ioctl|fcntl(64)?"
deny="$deny|__open(64)?_2|__openat(64)?_2|__read_chk|__pread(64)?_chk"
deny="$deny|clock_gettime|clock_getres|clock_nanosleep|gettimeofday|time|nanosleep|usleep|sleep"
deny="$deny|rand|rand_r|random|srand|srandom|[dlm]rand48|getrandom|getentropy"
deny="$deny|getauxval|getpid|getppid|get(e|res)?[ug]id|set(e|re|res|fs)?[ug]id|getgroups|setgroups"
deny="$deny|_ZNSt6chrono3_V2[0-9]+(steady|system|high_resolution)_clock3nowEv|_ZNSt6thread[0-9A-Za-z_]*)\$"
host_deny='^(malloc|calloc|realloc|free|aligned_alloc|posix_memalign|memalign|valloc|syscall|sysconf|pipe2?'
host_deny="$host_deny|__once_proxy|sched_[a-z_]+|futex|vasprintf|asprintf)\$"
host=0
if [ "$1" = "--host" ]; then
    host=1
    shift
else
    # Shared code reads its environment through orv_sys_getenv; the kernel
    # stand-in's process environment is its load-time parameters.
    deny="${deny%)\$}|getenv|secure_getenv|setenv|unsetenv|putenv)\$"
fi
# The user build's socket platform and the system headers behind it.
deny_include='^[[:space:]]*#[[:space:]]*include[[:space:]]*(<(arpa/[a-z_]+|netinet/[a-z_]+|sys/socket|sys/epoll|netdb|poll|pthread)\.h>'
deny_include="$deny_include|\"net/generic/orv_sock_generic\\.h\")"
status=0
for f in "$@"; do
    case "$f" in
    *.o)
        bad=$(nm -u --no-demangle "$f" | awk 'NF == 2 { print $2 }' | grep -E "$deny" | tr '\n' ' ')
        if [ $host = 1 ]; then
            bad="$bad$(nm -u --no-demangle "$f" | awk 'NF == 2 { print $2 }' | grep -E "$host_deny" | tr '\n' ' ')"
        fi
        if [ -n "$bad" ]; then
            echo "orv_check_seam: $f calls $bad" >&2
            status=1
        fi
        ;;
    *.cc)
        bad=$(grep -nE "$deny_include" "$f" | tr '\n' ' ')
        if [ -n "$bad" ]; then
            echo "orv_check_seam: $f includes a platform header: $bad" >&2
            status=1
        fi
        ;;
    *) ;; # the precompiled header is listed with the objects; it is no object
    esac
done
exit $status
