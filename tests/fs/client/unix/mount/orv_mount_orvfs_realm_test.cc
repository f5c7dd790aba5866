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
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "tests/support/orv_test_realm_host.h"

namespace {

#if defined(ORV_KERNEL_HOST_PROGRAM) && defined(ORV_SIM_REALM_PROGRAM)

TEST(MountOrvfsRealm, MountsTheVolumeInTheKernelHost)
{
    orv_test_tmpdir dir;
    const std::string mtab = dir.file("mtab");
    std::ofstream(mtab) << "";
    /* The realm named as the helper names one it reaches by address. */
    orv_test_realm_host rh;
    std::string why;
    ASSERT_TRUE(rh.start(dir, {"ORV_SIM_REALM_NAME=unknown", "ORV_SIM_REALM_NAMED_OBJECTS=1",
                               "ORV_SIM_REALM_STORE_ATTRS=1"},
                         &why))
        << why;
    const orv_uint16_t port = rh.rm_port();
    ASSERT_NE(0, port);
    /* The module numbers a root inode from its object id. */
    const orv_mount_data_block_t *vol1 = rh.record("dir.rec");
    ASSERT_NE(nullptr, vol1);
    const unsigned long root_ino = (orv_uint32_t)vol1->root_obj_id.obj_id ^ (orv_uint32_t)vol1->root_obj_id.grp_id;

    const std::string at = "/orv_mount_helper_vol1";
    /* "/orvfs" is the host's too: the global form mounts there. */
    const std::vector<std::string> shim = rh.shim_env(at + ":/orvfs");
    const std::vector<std::string> plain_shim = rh.shim_env(at + ":/orvfs", false);
    ASSERT_EQ(0, orv_test_run({"mkdir", at, "/orvfs"}, plain_shim).status);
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
    const orv_test_run_result m = orv_test_run(argv, env);
    EXPECT_EQ(0, m.status) << m.out;
    EXPECT_NE(std::string::npos, m.out.find("mount.orvfs: started OrvFS device [orvfs://127.0.0.1/vol1]\n")) << m.out;

    /* The root is the object the walk found, the volume's directory:
     * its names are listed. */
    const orv_test_run_result ino = orv_test_run({"stat", "-c", "%i", at}, plain_shim);
    EXPECT_EQ(std::to_string(root_ino) + "\n", ino.out);
    const orv_test_run_result ls = orv_test_run({"ls", at}, plain_shim);
    EXPECT_EQ(0, ls.status);
    EXPECT_NE(std::string::npos, ls.out.find("raid0\n")) << ls.out;
    EXPECT_EQ("orvfs://127.0.0.1/vol1 " + at + " orvfs " + (can_ping ? "rw,noauto" : "callback-address-ping=0") +
                  " 0 0\n",
              orv_test_slurp(mtab));

    /* The whole namespace, on the host's /orvfs and not this machine's. */
    std::vector<std::string> global = argv;
    global[global.size() - 2] = "orvfs://127.0.0.1:global";
    global.back() = "/orvfs";
    const orv_test_run_result g = orv_test_run(global, env);
    EXPECT_EQ(0, g.status) << g.out;
    EXPECT_NE(std::string::npos, orv_test_slurp(mtab).find("orvfs://127.0.0.1:global /orvfs orvfs ")) << orv_test_slurp(mtab);
    struct stat st;
    EXPECT_NE(0, stat("/orvfs", &st)) << "mounted on this machine";

    for (const std::string &path : {std::string("/orvfs"), at}) {
        const orv_test_run_result um = orv_test_run(
            {"python3", "-c", "import ctypes,sys\nsys.exit(ctypes.CDLL(None).umount2(sys.argv[1].encode(), 0))", path},
            plain_shim);
        EXPECT_EQ(0, um.status) << path;
    }
    EXPECT_TRUE(rh.stop());
}

#endif

} // namespace
