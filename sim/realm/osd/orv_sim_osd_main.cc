/*
 * The loopback storage device as a program: it starts the common library
 * and the transport, serves the test command set over in-memory LUNs on
 * 127.0.0.1 and prints "port N" once it listens. Its standard input is
 * its script (lines of orv_sim_osd_script, each answered "ok" or "error"
 * on standard output); it stops when the input closes or says "stop".
 *
 * Keys come from a file (one "name hex-bytes" per line), never from the
 * command line, where every user of the machine could read them; the file
 * is removed once read.
 *
 * Usage: orv_sim_osd [--luns N] [--lun-mib N] [--key-file PATH]
 */
#include <sched.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "common/orv_common.h"
#include "common/orv_delay.h"
#include "common/orv_error.h"
#include "common/orv_getopt.h"
#include "common/orv_sys_log.h"
#include "common/orv_time.h"
#include "net/orv_sock.h"
#include "sim/realm/osd/orv_sim_osd.h"
#include "sim/realm/osd/orv_sim_osd_obj.h"

namespace {

bool read_keys(const char *path, orv_sim_osd_config *cfg)
{
    FILE *f = fopen(path, "r");
    if (f == nullptr)
        return false;
    char name[128], hex[1024];
    bool ok = true;
    while (ok && fscanf(f, "%127s %1023s", name, hex) == 2) {
        std::vector<uint8_t> key;
        size_t n = strlen(hex);
        ok = n % 2 == 0;
        for (size_t i = 0; ok && i < n; i += 2) {
            unsigned v = 0;
            ok = sscanf(hex + i, "%2x", &v) == 1;
            key.push_back((uint8_t)v);
        }
        cfg->keys[name] = key;
    }
    fclose(f);
    unlink(path);
    return ok;
}

/* The cycle counter's rate from one 5 ms sample instead of the library's
 * half second: a whole realm starts many devices, and a device's
 * timeouts need no better. */
orv_status_t short_clock_speed(orv_uint64_t *ticks_per_secp)
{
    orv_timespec_t start, end;
    orv_gettime_no_unique(&start);
    const orv_uint64_t c0 = orv_sys_read_cycle_counter_64();
    const orv_timespec_t span = {0, 5000000};
    orv_sys_ts_delay(&span, ORV_FALSE);
    const orv_uint64_t c1 = orv_sys_read_cycle_counter_64();
    orv_gettime_no_unique(&end);
    orv_timespec_sub_nowrap(&end, &start);
    const orv_uint64_t ns = orv_timespec_to_uint64(&end);
    if (ns == 0)
        return orv_generic_get_clock_speed_64(ticks_per_secp);
    *ticks_per_secp = (c1 - c0) * 1000000000ull / ns;
    return ORV_OK;
}

/* The device's log goes to its standard error (the test's output), not
 * to the machine's syslog. */
void log_to_stderr(void *, orv_sys_log_dest_t, int, int, const char *text, size_t len)
{
    fprintf(stderr, "orv_sim_osd: %.*s", (int)len, text);
}

/* Script lines until "stop" or the end of the input; each is answered
 * "ok" or "error" on ack, the pipe that carried the port. */
void serve_until_told(int ack)
{
    char line[1200]; /* the longest script line: objattr with 1024 hex digits */
    while (fgets(line, sizeof(line), stdin) != nullptr) {
        line[strcspn(line, "\r\n")] = 0;
        if (strcmp(line, "stop") == 0)
            return;
        bool ok = orv_sim_osd_script(line);
        if (!ok)
            fprintf(stderr, "orv_sim_osd: script line \"%s\" refused or unknown\n", line);
        const char *answer = ok ? "ok\n" : "error\n";
        if (write(ack, answer, strlen(answer)) < 0)
            return;
    }
}

/* The device's threads (every one made after this) do not preempt the
 * thread whose write woke them. A real device runs on a machine of its
 * own and its wake-up takes no processor from the initiator; this one,
 * woken by a command's write, was put on the writer's processor and ran
 * at once, inside the initiator's sendmsg with its session lock held, so
 * the initiator's reader that the answer woke then slept on that lock. A
 * batch thread runs once the thread it was queued behind waits (the
 * writer, a moment later), on an idle processor at once, or at the tick. */
void run_as_batch()
{
    struct sched_param param;
    memset(&param, 0, sizeof(param));
    (void)sched_setscheduler(0, SCHED_BATCH, &param);
}

}  // namespace

int main(int argc, char **argv)
{
    orv_optset_t optset;
    orv_uint32_t luns = 0, lun_mib = 0;
    char *key_file = nullptr;
    orv_optset_init(&optset, argc, argv);
    orv_optset_version(&optset, "orv_sim_osd 1.0");
    orv_add_optional_arg(&optset, "luns", 0, "number of LUNs", ORV_ARG_UINT32, 0, nullptr, nullptr, &luns, 4, 0);
    orv_add_optional_arg(&optset, "lun-mib", 0, "MiB per LUN", ORV_ARG_UINT32, 0, nullptr, nullptr, &lun_mib, 16, 0);
    orv_add_optional_arg(&optset, "key-file", 0, "file of registered keys (removed once read)", ORV_ARG_STRING, 0,
                         nullptr, nullptr, &key_file, 0, 0);
    orv_parse_args(&optset, nullptr, nullptr, argc, argv);

    orv_sys_log_set_capture(log_to_stderr, nullptr);
    run_as_batch();
    orv_sim_osd_config cfg;
    cfg.luns = luns;
    cfg.lun_bytes = lun_mib << 20;
    int rc = 0;
    if (key_file != nullptr && !read_keys(key_file, &cfg)) {
        fprintf(stderr, "%s: cannot read the key file\n", argv[0]);
        rc = 1;
    }
    if (rc == 0 && cfg.keys.count(ORV_SIM_OSD_SECRET_KEY) != 0 && cfg.keys[ORV_SIM_OSD_SECRET_KEY].size() != 20 &&
        cfg.keys[ORV_SIM_OSD_SECRET_KEY].size() != ORV_SIM_OSD_BASIS_KEY_LEN) {
        fprintf(stderr, "%s: the capability secret must have 20 bytes or be a 256-byte basis key\n", argv[0]);
        rc = 1;
    }
    orv_sys_common_clock_speed_proc = short_clock_speed;
    orv_status_t st = rc == 0 ? orv_common_init() : ORV_OK;
    if (rc == 0 && st != ORV_OK) {
        fprintf(stderr, "%s: cannot start the common library: %s\n", argv[0], orv_error_string(st));
        rc = 1;
    }
    if (rc == 0) {
        /* Plans run on the device's own threads; the pool only reads and writes. */
        orv_sock_set_thpool_size(8);
        orv_sim_osd_register_test_commands();
        /* The capability secret is no login key. */
        std::vector<uint8_t> secret;
        auto it = cfg.keys.find(ORV_SIM_OSD_SECRET_KEY);
        if (it != cfg.keys.end()) {
            secret = it->second;
            cfg.keys.erase(it);
        }
        orv_sim_osd_register_object_commands(secret);
        uint16_t port = 0;
        if ((st = orv_sim_osd_serve(cfg, &port)) != ORV_OK) {
            fprintf(stderr, "%s: cannot serve: %s\n", argv[0], orv_error_string(st));
            rc = 1;
        } else {
            printf("port %u\n", (unsigned)port);
            fflush(stdout);
            /* The pipe carries the script's answers only: other output
             * goes to standard error. */
            int ack = dup(1);
            dup2(2, 1);
            serve_until_told(ack);
            close(ack);
            orv_sim_osd_close();
        }
        orv_common_shutdown();
    }
    orv_optset_destroy(&optset);
    return rc;
}
