/*
 * mount.orvfs mounts a loopback realm: the realm's process (its devices
 * keeping the objects' attributes, which the helper reads there), the
 * kernel host with the module build, and the helper run through the
 * system-call shim, whose mount(2) reaches the module in the host. The
 * mount is then listed with ls through the shim, and the mount table the
 * helper was pointed at holds its entry; the global form mounts on the
 * host's "/orvfs".
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "fs/client/unix/orv_mount_data_wire.h"
#include "net/orv_net_addr.h"
#include "tests/fs/client/unix/mount/orv_mount_process.h"
#include "tests/support/orv_test_tmpdir.h"

namespace {

#if defined(ORV_KERNEL_HOST_PROGRAM) && defined(ORV_SIM_REALM_PROGRAM)

/* The sanitizer runtime of this build, which must come before the shim in
 * a sanitized program (empty in a build without sanitizers). */
std::string sanitizer_runtime()
{
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        const size_t at = line.find('/');
        if (at != std::string::npos && line.find("libasan.so") != std::string::npos)
            return line.substr(at);
    }
    return "";
}

std::string slurp(const std::string &path)
{
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

/* One of the realm process's own records (empty on a failure). */
const orv_mount_data_block_t *realm_record(const std::string &path)
{
    static orv_mount_data_block_t rec;
    std::ifstream f(path, std::ios::binary);
    std::vector<char> wire((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (wire.size() != sizeof(orv_mount_data_block_t_otw_t))
        return nullptr;
    orv_mount_data_block_t_unmarshall(reinterpret_cast<const orv_otw_t *>(wire.data()), &rec);
    return &rec;
}

TEST(MountOrvfsRealm, MountsTheVolumeInTheKernelHost)
{
    orv_test_tmpdir dir;
    const std::string recs = dir.file("records"), sock = dir.file("host.sock"), mtab = dir.file("mtab");
    ASSERT_EQ(0, mkdir(recs.c_str(), 0700));
    std::ofstream(mtab) << "";
    /* The realm named as the helper names one it reaches by address. */
    mount_test_process realm;
    /* Its output (and its devices') goes to a file nobody need drain. */
    ASSERT_TRUE(realm.start({ORV_SIM_REALM_PROGRAM, recs},
                            {"ORV_SIM_REALM_NAME=unknown", "ORV_SIM_REALM_NAMED_OBJECTS=1", "ORV_SIM_REALM_STORE_ATTRS=1"},
                            dir.file("realm.out")));
    ASSERT_TRUE(realm.wait_for("ready\n", 180)) << realm.got;
    const orv_mount_data_block_t *own = realm_record(recs + "/realm.rec");
    ASSERT_NE(nullptr, own);
    const orv_uint16_t port = orv_net_addr_get_port_host_order(&own->bindcache_args.realms[0].rms[0].addrs[0]);
    ASSERT_NE(0, port);
    /* The module numbers a root inode from its object id. */
    const orv_mount_data_block_t *vol1 = realm_record(recs + "/dir.rec");
    ASSERT_NE(nullptr, vol1);
    const unsigned long root_ino = (orv_uint32_t)vol1->root_obj_id.obj_id ^ (orv_uint32_t)vol1->root_obj_id.grp_id;
    mount_test_process host;
    /* Other hosts may run beside it: its mounts' callbacks take any port. */
    ASSERT_TRUE(host.start({ORV_KERNEL_HOST_PROGRAM, "--socket", sock}, {"ORV_KERNEL_HOST_ANY_CALLBACK_PORT=1"},
                           dir.file("host.out")));
    ASSERT_TRUE(host.wait_for("ready\n", 120)) << host.got;

    const std::string at = "/orv_mount_helper_vol1";
    std::string preload = sanitizer_runtime();
    preload += (preload.empty() ? "" : " ") + std::string(ORV_KERNEL_SHIM_LIBRARY);
    /* "/orvfs" is the host's too: the global form mounts there. */
    const std::string prefixes = "ORV_SHIM_PREFIX=" + at + ":/orvfs";
    const std::vector<std::string> shim = {"LD_PRELOAD=" + preload, "ORV_SHIM_SOCKET=" + sock, prefixes, "LC_ALL=C"};
    const std::vector<std::string> plain_shim = {"LD_PRELOAD=" + std::string(ORV_KERNEL_SHIM_LIBRARY),
                                                 "ORV_SHIM_SOCKET=" + sock, prefixes, "LC_ALL=C"};
    ASSERT_EQ(0, mount_test_run({"mkdir", at, "/orvfs"}, plain_shim).status);

    /* Pinging needs the right to open raw sockets (root). */
    const bool can_ping = geteuid() == 0;
    if (!can_ping)
        std::cout << "not root: mounting with callback-address-ping=0, the callback addresses unpinged\n";
    std::vector<std::string> argv = {ORV_MOUNT_ORVFS_PROGRAM};
    if (!can_ping)
        argv.insert(argv.end(), {"-o", "callback-address-ping=0"});
    argv.insert(argv.end(), {"orvfs://127.0.0.1/vol1", at});
    std::vector<std::string> env = shim;
    env.insert(env.end(), {"ORV_MOUNT_MTAB=" + mtab, "ORV_MOUNT_RM_PORT=" + std::to_string(port)});
    const mount_run_result m = mount_test_run(argv, env);
    EXPECT_EQ(0, m.status) << m.out;
    EXPECT_NE(std::string::npos, m.out.find("mount.orvfs: started OrvFS device [orvfs://127.0.0.1/vol1]\n")) << m.out;

    /* The root is the object the walk found, the volume's directory:
     * its names are listed. */
    const mount_run_result ino = mount_test_run({"stat", "-c", "%i", at}, plain_shim);
    EXPECT_EQ(std::to_string(root_ino) + "\n", ino.out);
    const mount_run_result ls = mount_test_run({"ls", at}, plain_shim);
    EXPECT_EQ(0, ls.status);
    EXPECT_NE(std::string::npos, ls.out.find("raid0\n")) << ls.out;
    EXPECT_EQ("orvfs://127.0.0.1/vol1 " + at + " orvfs " + (can_ping ? "rw,noauto" : "callback-address-ping=0") +
                  " 0 0\n",
              slurp(mtab));

    /* The whole namespace, on the host's /orvfs and not this machine's. */
    std::vector<std::string> global = argv;
    global[global.size() - 2] = "orvfs://127.0.0.1:global";
    global.back() = "/orvfs";
    const mount_run_result g = mount_test_run(global, env);
    EXPECT_EQ(0, g.status) << g.out;
    EXPECT_NE(std::string::npos, slurp(mtab).find("orvfs://127.0.0.1:global /orvfs orvfs ")) << slurp(mtab);
    struct stat st;
    EXPECT_NE(0, stat("/orvfs", &st)) << "mounted on this machine";

    for (const std::string &path : {std::string("/orvfs"), at}) {
        const mount_run_result um = mount_test_run(
            {"python3", "-c", "import ctypes,sys\nsys.exit(ctypes.CDLL(None).umount2(sys.argv[1].encode(), 0))", path},
            plain_shim);
        EXPECT_EQ(0, um.status) << path;
    }
    EXPECT_EQ(0, host.finish());
    EXPECT_EQ(0, realm.finish());
}

#endif

} // namespace
