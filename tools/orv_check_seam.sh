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
# One nm over every object and one grep over every source (a process per
# file was most of the check's time: 300 objects, 600 sources).
objs= srcs=
for f in "$@"; do
    case "$f" in
    *.o) objs="$objs $f" ;;
    *.cc) srcs="$srcs $f" ;;
    *) ;; # the precompiled header is listed with the objects; it is no object
    esac
done
status=0
if [ -n "$objs" ]; then
    pattern=$deny
    if [ $host = 1 ]; then
        pattern="$deny|$host_deny"
    fi
    # nm -A: "<object>: U <symbol>" (one object: "<object>:U <symbol>" has no
    # space, so the name is cut at the last colon before the type).
    # shellcheck disable=SC2086
    bad=$(nm -A -u --no-demangle $objs | awk -v deny="$pattern" '
        { line = $0; sym = $NF; f = line; sub(/:[^:]*$/, "", f)
          if (sym ~ deny) { if (!(f in seen)) { order[++n] = f; seen[f] = 1 } calls[f] = calls[f] sym " " } }
        END { for (i = 1; i <= n; i++) print "orv_check_seam: " order[i] " calls " calls[order[i]] }')
    if [ -n "$bad" ]; then
        echo "$bad" >&2
        status=1
    fi
fi
if [ -n "$srcs" ]; then
    # shellcheck disable=SC2086
    bad=$(grep -nHE "$deny_include" $srcs | awk '
        { i = index($0, ":"); f = substr($0, 1, i - 1); rest = substr($0, i + 1)
          if (!(f in seen)) { order[++n] = f; seen[f] = 1 } hits[f] = hits[f] rest " " }
        END { for (i = 1; i <= n; i++) print "orv_check_seam: " order[i] " includes a platform header: " hits[order[i]] }')
    if [ -n "$bad" ]; then
        echo "$bad" >&2
        status=1
    fi
fi
exit $status
