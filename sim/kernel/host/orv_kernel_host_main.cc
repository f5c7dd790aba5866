/*
 * orv_kernel_host: the module build on this machine's kernel stand-in,
 * serving real processes through the system-call shim.
 *
 *   orv_kernel_host --socket PATH [--ref-mount DIR] [--realm DIR [--realm-devices N]
 *                   [--realm-layouts FILE] [--realm-lun-mib M]] [--obsd-retry-budget S]
 *
 * --obsd-retry-budget S: the object-storage client retries a command for
 * S seconds instead of 15 (obsd/client/orv_obsd_retry_budget.h), so that
 * a test's reads of a killed device fail over sooner.
 * --realm starts the loopback realm (sim/realm/proc) as the host's child
 * and mounts its root at DIR; the host then prints "realm-manager ADDR"
 * and one "realm-device I PID" line per storage device. It prints "ready"
 * once it serves and runs until its standard input closes; then it
 * unmounts, stops the realm, unloads the module and exits 0 (1 when it
 * could not start). While it runs, an input line "realm COMMAND" is a
 * command to the realm's process (sim/realm/proc), answered on the
 * standard output as "realm: ANSWER".
 */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "obsd/client/orv_obsd_retry_budget.h"
#include "sim/kernel/host/orv_kernel_host.h"

namespace {
void usage(FILE *to)
{
    fprintf(to, "usage: orv_kernel_host --socket PATH [--ref-mount DIR] [--realm DIR [--realm-devices N]\n"
                "                       [--realm-layouts FILE] [--realm-lun-mib M]] [--obsd-retry-budget S]\n");
}

/* A count of 1 to 4096: false for anything else. */
bool parse_count(const char *text, unsigned *out)
{
    char *end = nullptr;
    errno = 0;
    const unsigned long v = strtoul(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || text[0] == '-' || v == 0 || v > 4096)
        return false;
    *out = (unsigned)v;
    return true;
}
} // namespace

int main(int argc, char **argv)
{
    orv_kernel_host_options opts;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        const bool has_value = i + 1 < argc;
        if ((a == "--socket" || a == "--ref-mount") && has_value) {
            (a == "--socket" ? opts.socket_path : opts.ref_mount) = argv[++i];
        } else if ((a == "--realm" || a == "--realm-layouts") && has_value) {
            (a == "--realm" ? opts.realm_mount : opts.realm_layouts) = argv[++i];
        } else if ((a == "--realm-devices" || a == "--realm-lun-mib") && has_value) {
            if (!parse_count(argv[++i], a == "--realm-devices" ? &opts.realm_devices : &opts.realm_lun_mib)) {
                fprintf(stderr, "orv_kernel_host: %s: not a count from 1 to 4096: '%s'\n", a.c_str(), argv[i]);
                return 1;
            }
        } else if (a == "--obsd-retry-budget" && has_value) {
            /* Tests that kill devices: commands to a lost device fail once
             * S seconds of retries are spent instead of 15. */
            unsigned secs = 0;
            if (!parse_count(argv[++i], &secs)) {
                fprintf(stderr, "orv_kernel_host: %s: not a count from 1 to 4096: '%s'\n", a.c_str(), argv[i]);
                return 1;
            }
            orv_obsd_set_retry_budget_secs(secs);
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
    if (opts.realm_mount.empty() && (!opts.realm_layouts.empty() || opts.realm_lun_mib != 0)) {
        fprintf(stderr, "orv_kernel_host: the --realm-* options need --realm\n");
        return 1;
    }
    std::string error;
    if (!orv_kernel_host_start(&opts, &error)) {
        fprintf(stderr, "orv_kernel_host: %s\n", error.c_str());
        return 1;
    }
    if (const orv_kernel_host_realm_info *realm = orv_kernel_host_realm(); realm != nullptr) {
        printf("realm-manager %s\n", realm->rm_address.c_str());
        for (size_t i = 0; i < realm->device_pids.size(); i++)
            printf("realm-device %zu %ld\n", i, realm->device_pids[i]);
    }
    printf("ready\n");
    fflush(stdout);
    /* Lines "realm COMMAND" go to the realm's process; its answer comes
     * back as "realm: ANSWER" (the host's own tests and the demo drive
     * the realm's devices so). Other input is ignored. */
    char buf[256];
    std::string line;
    for (;;) {
        ssize_t n = read(0, buf, sizeof(buf));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        line.append(buf, (size_t)n);
        for (size_t nl; (nl = line.find('\n')) != std::string::npos; line.erase(0, nl + 1)) {
            const std::string cmd = line.substr(0, nl);
            if (cmd.rfind("realm ", 0) != 0)
                continue;
            std::string answer;
            if (!orv_kernel_host_realm_command(cmd.substr(6), &answer))
                answer = "error no answer";
            printf("realm: %s\n", answer.c_str());
            fflush(stdout);
        }
    }
    orv_kernel_host_stop();
    return 0;
}
