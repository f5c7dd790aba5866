/*
 * orv_kernel_host: the module build on this machine's kernel stand-in,
 * serving real processes through the system-call shim.
 *
 *   orv_kernel_host --socket PATH [--ref-mount DIR]
 *
 * Prints "ready" once it serves and runs until its standard input closes;
 * then it unloads the module and exits 0 (1 when it could not start).
 */
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "sim/kernel/host/orv_kernel_host.h"

namespace {
void usage(FILE *to)
{
    fprintf(to, "usage: orv_kernel_host --socket PATH [--ref-mount DIR]\n");
}
} // namespace

int main(int argc, char **argv)
{
    orv_kernel_host_options opts;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if ((a == "--socket" || a == "--ref-mount") && i + 1 < argc) {
            (a == "--socket" ? opts.socket_path : opts.ref_mount) = argv[++i];
        } else if (a == "--help") {
            usage(stdout);
            return 0;
        } else {
            fprintf(stderr, "orv_kernel_host: unknown or incomplete option '%s'\n", argv[i]);
            usage(stderr);
            return 1;
        }
    }
    if (opts.socket_path.empty()) {
        fprintf(stderr, "orv_kernel_host: --socket is required\n");
        usage(stderr);
        return 1;
    }
    std::string error;
    if (!orv_kernel_host_start(&opts, &error)) {
        fprintf(stderr, "orv_kernel_host: %s\n", error.c_str());
        return 1;
    }
    printf("ready\n");
    fflush(stdout);
    char buf[256];
    for (;;) {
        ssize_t n = read(0, buf, sizeof(buf));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
    }
    orv_kernel_host_stop();
    return 0;
}
