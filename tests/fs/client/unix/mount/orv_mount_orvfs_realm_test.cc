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
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "common/orv_net_text.h"
#include "fs/client/unix/orv_fs_client_ioctl.h"
#include "net/orv_net_addr.h"
#include "tests/support/orv_test_realm_host.h"

namespace {

#if defined(ORV_KERNEL_HOST_PROGRAM) && defined(ORV_SIM_REALM_PROGRAM)

/* The lines of text that start with prefix: what follows it on each. */
std::vector<std::string> lines_after(const std::string &text, const std::string &prefix)
{
    std::vector<std::string> out;
    std::stringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        const size_t at = line.find(prefix);
        if (at != std::string::npos)
            out.push_back(line.substr(at + prefix.size()));
    }
    return out;
}

bool from_hex(const std::string &hex, void *out, size_t size)
{
    if (hex.size() != 2 * size)
        return false;
    auto *b = static_cast<unsigned char *>(out);
    for (size_t i = 0; i < size; i++) {
        const char *at = hex.data() + 2 * i;
        if (std::from_chars(at, at + 2, b[i], 16).ptr != at + 2)
            return false;
    }
    return true;
}

/* What the module holds of a mount, read through the file ioctls of its
 * root by a process under the shim: the root's attributes (ATTR_GET) and
 * the bind cache's entry for its realm (GET_BINDCACHE_CFG). */
struct mount_readback {
    bool ok = false;
    std::string why;
    orv_fs_client_ioctl_attr_t attr{};
    orv_rm_bindcache_realm_cfg_t realm{};
};

mount_readback read_back(const std::string &root, const std::vector<std::string> &shim)
{
    const std::string program =
        "import os, sys, fcntl, ctypes, struct\n"
        "fd = os.open(sys.argv[1], os.O_RDONLY)\n"
        "attr = ctypes.create_string_buffer(" + std::to_string(sizeof(orv_fs_client_ioctl_attr_t)) + ")\n"
        "fcntl.ioctl(fd, " + std::to_string(ORV_FS_CLIENT_IOCTL_ATTR_GET) +
        ", struct.pack('Q', ctypes.addressof(attr)))\n"
        "cfg = bytearray(" + std::to_string(sizeof(orv_rm_bindcache_realm_cfg_t)) + ")\n"
        "fcntl.ioctl(fd, " + std::to_string(ORV_FS_CLIENT_IOCTL_GET_BINDCACHE_CFG) + ", cfg, True)\n"
        "print(attr.raw.hex())\n"
        "print(cfg.hex())\n";
    mount_readback r;
    const orv_test_run_result run = orv_test_run({"python3", "-c", program, root}, shim);
    std::stringstream in(run.out);
    std::string attr_hex, cfg_hex;
    std::getline(in, attr_hex);
    std::getline(in, cfg_hex);
    r.ok = run.status == 0 && from_hex(attr_hex, &r.attr, sizeof(r.attr)) &&
           from_hex(cfg_hex, &r.realm, sizeof(r.realm));
    r.why = "status " + std::to_string(run.status) + ": " + run.out;
    return r;
}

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
                         &why, {"ORV_SIM_PRINTK_STDERR=1"}))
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
    /* A rule that leaves every local address (each named as it is
     * checked), pinged when pinging is possible: both the helper and the
     * module name the addresses it announces. */
    std::string options = "callback-address-disallow=255.255.255.255,callback-verbose";
    if (!can_ping)
        options += ",callback-address-ping=0";
    std::vector<std::string> argv = {ORV_MOUNT_ORVFS_PROGRAM, "-o", options, "orvfs://127.0.0.1/vol1", at};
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
    EXPECT_EQ("orvfs://127.0.0.1/vol1 " + at + " orvfs " + options + " 0 0\n", orv_test_slurp(mtab));

    /* The record the module received, read back from the module: the
     * walk's root with its manager and map hint, the realm manager the
     * helper was pointed at, the callback addresses the helper chose. */
    const mount_readback back = read_back(at, plain_shim);
    ASSERT_TRUE(back.ok) << back.why;
    /* Field by field: the id's padding is nobody's. */
    EXPECT_EQ(back.attr.obj_id.dev_id, vol1->root_obj_id.dev_id);
    EXPECT_EQ(back.attr.obj_id.obj_id, vol1->root_obj_id.obj_id);
    EXPECT_EQ(back.attr.obj_id.grp_id, vol1->root_obj_id.grp_id);
    EXPECT_EQ(back.attr.mgr_id, vol1->root_mgr_id);
    EXPECT_EQ(0, memcmp(back.attr.map_hint, vol1->root_map_hint, sizeof(back.attr.map_hint)))
        << "the hint of the volume's directory entry";
    orv_net_addr_t rm{};
    ASSERT_EQ(ORV_OK, orv_net_text_to_addr("127.0.0.1", nullptr, nullptr, &rm));
    ASSERT_GE(back.realm.nrms, 1u);
    ASSERT_GE(back.realm.rms[0].naddrs, 1u);
    EXPECT_TRUE(orv_net_addr_only_equals(&back.realm.rms[0].addrs[0], &rm)) << "the realm manager named";
    EXPECT_EQ(port, orv_net_addr_get_port_host_order(&back.realm.rms[0].addrs[0]));
    std::vector<std::string> chosen;
    for (const std::string &kept : lines_after(m.out, "mount.orvfs: addr="))
        if (kept.find(" disallow NO MATCH") != std::string::npos)
            chosen.push_back(kept.substr(0, kept.find(' ')));
    /* Pinged: the addresses that reached the realm manager (all, unless
     * the helper lists the ones that did). */
    const std::vector<std::string> reached = lines_after(m.out, "mount.orvfs: successful local addresses: ");
    if (!reached.empty()) {
        std::stringstream words(reached[0]);
        chosen.clear();
        for (std::string w; words >> w;)
            chosen.push_back(w);
    }
    ASSERT_FALSE(chosen.empty()) << m.out;
    const std::string pinged = "info: pinging 127.0.0.1:" + std::to_string(port) + " using local address ";
    if (can_ping) {
        EXPECT_NE(std::string::npos, m.out.find(pinged + chosen[0])) << m.out;
    }
    const std::string host_log = rh.host.err();
    EXPECT_EQ(lines_after(host_log, "orvfs mount: configured with "),
              std::vector<std::string>{std::to_string(chosen.size()) + " callback addresses from mount options:"})
        << host_log;
    /* The helper names addresses; the module announces them with the
     * port its listener got (one the system picked: never 0). */
    std::vector<std::string> announced;
    for (const std::string &line : lines_after(host_log, "orvfs mount: callback address ")) {
        const std::string a = line.substr(line.find(": ") + 2);
        EXPECT_NE(":0", a.substr(a.rfind(':'))) << host_log;
        announced.push_back(a.substr(0, a.rfind(':')));
    }
    for (std::string &c : chosen)
        c = c.substr(0, c.rfind(':'));
    EXPECT_EQ(announced, chosen) << host_log;


    /* The whole namespace, on the host's /orvfs and not this machine's;
     * with no options (as root) its entry's are "rw,noauto". */
    std::vector<std::string> global = {ORV_MOUNT_ORVFS_PROGRAM};
    if (!can_ping)
        global.insert(global.end(), {"-o", "callback-address-ping=0"});
    global.insert(global.end(), {"orvfs://127.0.0.1:global", "/orvfs"});
    const orv_test_run_result g = orv_test_run(global, env);
    EXPECT_EQ(0, g.status) << g.out;
    EXPECT_NE(std::string::npos, orv_test_slurp(mtab).find(std::string("orvfs://127.0.0.1:global /orvfs orvfs ") +
                                                           (can_ping ? "rw,noauto" : "callback-address-ping=0") +
                                                           " 0 0\n"))
        << orv_test_slurp(mtab);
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
