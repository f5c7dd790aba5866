/*
 * The client tools as processes: orvfs_stat and its links started under
 * any name, and a loopback realm that mount.orvfs mounted in the kernel
 * host, against which a tool runs through the system-call shim (as root,
 * or as the unprivileged user 65534).
 *
 * One realm for a test: each test of the binary runs as a process of its
 * own, so a test that needs the mount makes its checks against one start.
 */
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/support/orv_test_process.h"
#include "tests/support/orv_test_realm_host.h"
#include "tests/support/orv_test_tmpdir.h"

/* The build directory's program for a tool name (orvfs_stat, or a link). */
inline std::string client_tools_path(const std::string &tool)
{
    const std::string program = ORV_CLIENT_TOOLS_PROGRAM;
    return program.substr(0, program.rfind('/') + 1) + tool;
}

/* The program run with argv0 as the name it was started under, without a
 * realm: what it does before it opens a file. */
inline orv_test_run_result client_tools_run_as(const std::string &argv0, const std::vector<std::string> &args)
{
    std::vector<std::string> argv = {ORV_CLIENT_TOOLS_PROGRAM};
    argv.insert(argv.end(), args.begin(), args.end());
    return orv_test_run(argv, {}, {"", argv0});
}

#if defined(ORV_KERNEL_HOST_PROGRAM) && defined(ORV_SIM_REALM_PROGRAM) && defined(ORV_KERNEL_SHIM_LIBRARY) && \
    defined(ORV_MOUNT_ORVFS_PROGRAM)
#define ORV_CLIENT_TOOLS_REALM 1

/* The unprivileged user a tool runs as when not as root. */
#define CLIENT_TOOLS_USER "65534"

struct client_tools_realm {
    orv_test_tmpdir dir;
    orv_test_realm_host rh;
    /* The realm's "/vol1", mounted here in the host. */
    const std::string mnt = "/orv_tools_vol1";
    /* The global mount point, mounted there with global. */
    const std::string global_mnt = "/orvfs";
    bool global = false;

    /* Starts the realm (env's words added to its environment) and the
     * host, and mounts vol1 (and with global the whole realm on /orvfs). */
    bool start(std::string *why, const std::vector<std::string> &env = {}, bool with_global = false)
    {
        std::vector<std::string> realm_env = {"ORV_SIM_REALM_NAME=unknown", "ORV_SIM_REALM_NAMED_OBJECTS=1",
                                              "ORV_SIM_REALM_STORE_ATTRS=1"};
        realm_env.insert(realm_env.end(), env.begin(), env.end());
        if (!rh.start(dir, realm_env, why))
            return false;
        /* The unprivileged user reaches the host's socket too. */
        chmod(dir.path().c_str(), 0711);
        chmod(rh.sock.c_str(), 0666);
        global = with_global;
        const std::string mtab = dir.file("mtab");
        std::ofstream(mtab) << "";
        if (coreutil({"mkdir", "-p", mnt, global_mnt}).status != 0)
            return fail(why, "mkdir in the host failed");
        const std::vector<std::string> env_mount = {"ORV_MOUNT_MTAB=" + mtab,
                                                    "ORV_MOUNT_RM_PORT=" + std::to_string(rh.rm_port())};
        for (int i = 0; i < (global ? 2 : 1); i++) {
            std::vector<std::string> argv = {ORV_MOUNT_ORVFS_PROGRAM};
            /* Pinging the callback addresses needs raw sockets (root). */
            if (geteuid() != 0)
                argv.insert(argv.end(), {"-o", "callback-address-ping=0"});
            argv.push_back(i == 0 ? "orvfs://127.0.0.1/vol1" : "orvfs://127.0.0.1:global");
            argv.push_back(i == 0 ? mnt : global_mnt);
            const orv_test_run_result m = program(argv, env_mount);
            if (m.status != 0)
                return fail(why, "mount.orvfs " + argv[argv.size() - 2] + " failed: " + m.out + m.err);
        }
        return true;
    }

    /* A program of this build through the shim, as root or as the
     * unprivileged user. */
    orv_test_run_result program(std::vector<std::string> argv, const std::vector<std::string> &env = {},
                                bool as_root = true, const orv_test_spawn &how = {})
    {
        std::vector<std::string> e = rh.shim_env(prefixes());
        e.insert(e.end(), env.begin(), env.end());
        if (!as_root)
            argv.insert(argv.begin(), {"setpriv", "--reuid=" CLIENT_TOOLS_USER, "--regid=" CLIENT_TOOLS_USER,
                                       "--clear-groups", "--"});
        return orv_test_run(argv, e, how);
    }
    /* A tool by the name it is started under (orvfs_stat, orvfs_trace,
     * orv_quota: the build directory's links). */
    orv_test_run_result run(const std::string &tool, const std::vector<std::string> &args, bool as_root = true,
                            const std::vector<std::string> &env = {})
    {
        std::vector<std::string> argv = {client_tools_path(tool)};
        argv.insert(argv.end(), args.begin(), args.end());
        return program(argv, env, as_root);
    }
    /* A program not of this build (coreutils) through the shim. */
    orv_test_run_result coreutil(const std::vector<std::string> &argv)
    {
        return orv_test_run(argv, rh.shim_env(prefixes(), false));
    }

    /* Unmounts and stops the host and the realm: whether all went well. */
    bool stop()
    {
        bool ok = true;
        for (const std::string &path : global ? std::vector<std::string>{global_mnt, mnt} : std::vector{mnt})
            ok = coreutil({"python3", "-c",
                           "import ctypes,sys\nsys.exit(ctypes.CDLL(None).umount2(sys.argv[1].encode(), 0))", path})
                         .status == 0 &&
                 ok;
        return rh.stop() && ok;
    }

private:
    std::string prefixes() const { return mnt + ":" + global_mnt; }
    static bool fail(std::string *why, const std::string &what)
    {
        *why = what;
        return false;
    }
};

#endif
