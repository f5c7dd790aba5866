/*
 * A loopback realm's process (sim/realm/proc) and the kernel host beside
 * it, for suites that run programs as processes through the system-call
 * shim against the module build: the realm's records (the mount helper's
 * wire form, which name its realm manager's port), the host's socket and
 * the environment a program needs to run through the shim.
 *
 * Needs ORV_SIM_REALM_PROGRAM, ORV_KERNEL_HOST_PROGRAM and
 * ORV_KERNEL_SHIM_LIBRARY (the suite's compile definitions).
 */
#pragma once

#include <sys/stat.h>

#include <iterator>
#include <string>
#include <vector>

#include "fs/client/unix/orv_mount_data_wire.h"
#include "net/orv_net_addr.h"
#include "tests/support/orv_test_process.h"
#include "tests/support/orv_test_tmpdir.h"

#if defined(ORV_KERNEL_HOST_PROGRAM) && defined(ORV_SIM_REALM_PROGRAM) && defined(ORV_KERNEL_SHIM_LIBRARY)

struct orv_test_realm_host {
    orv_test_process realm, host;
    std::string records, sock;

    /* Starts both in dir (their output into files there); the realm with
     * env's words in its environment, the host with host_env's. False
     * with why on a failure. */
    bool start(const orv_test_tmpdir &dir, const std::vector<std::string> &env, std::string *why,
               const std::vector<std::string> &host_env = {})
    {
        records = dir.file("records");
        sock = dir.file("host.sock");
        if (mkdir(records.c_str(), 0700) != 0)
            return fail(why, "cannot make " + records);
        if (!realm.start({ORV_SIM_REALM_PROGRAM, records}, env, {dir.file("realm.out"), ""}) ||
            !realm.wait_for("ready\n", 180))
            return fail(why, "the realm did not start: " + realm.got + realm.err());
        /* Other hosts may run beside it: its mounts' callbacks take any port. */
        std::vector<std::string> henv = {"ORV_KERNEL_HOST_ANY_CALLBACK_PORT=1"};
        henv.insert(henv.end(), host_env.begin(), host_env.end());
        if (!host.start({ORV_KERNEL_HOST_PROGRAM, "--socket", sock}, henv, {dir.file("host.out"), ""}) ||
            !host.wait_for("ready\n", 120))
            return fail(why, "the kernel host did not start: " + host.got + host.err());
        return true;
    }

    /* One of the realm's records ("realm.rec", "dir.rec", "global.rec"),
     * or nullptr. */
    const orv_mount_data_block_t *record(const std::string &name)
    {
        const std::string wire = orv_test_slurp(records + "/" + name);
        if (wire.size() != sizeof(orv_mount_data_block_t_otw_t))
            return nullptr;
        orv_mount_data_block_t_unmarshall(reinterpret_cast<const orv_otw_t *>(wire.data()), &rec_);
        return &rec_;
    }
    /* The realm manager's port (0 when the record cannot be read). */
    orv_uint16_t rm_port()
    {
        const orv_mount_data_block_t *own = record("realm.rec");
        return own == nullptr ? 0 : orv_net_addr_get_port_host_order(&own->bindcache_args.realms[0].rms[0].addrs[0]);
    }

    /* A command to the realm's process: its one-line answer (empty when
     * none came). */
    std::string realm_command(const std::string &line) { return realm.command(line, 60); }

    /* The environment of a program run through the shim, its remote trees
     * the colon-separated prefixes; sanitized: a program of this build
     * (its sanitizer runtime preloaded first), else a plain one
     * (coreutils). */
    std::vector<std::string> shim_env(const std::string &prefixes, bool sanitized = true) const
    {
        std::string preload = sanitized ? orv_test_sanitizer_runtime() : "";
        preload += (preload.empty() ? "" : " ") + std::string(ORV_KERNEL_SHIM_LIBRARY);
        return {"LD_PRELOAD=" + preload, "ORV_SHIM_SOCKET=" + sock, "ORV_SHIM_PREFIX=" + prefixes, "LC_ALL=C"};
    }

    /* Stops the host, then the realm: both exit statuses 0. */
    bool stop() { return host.finish() == 0 && realm.finish() == 0; }

private:
    static bool fail(std::string *why, const std::string &what)
    {
        *why = what;
        return false;
    }
    orv_mount_data_block_t rec_;
};

#endif
