/* The kernel host with --realm: the loopback realm started as its child
 * and mounted, reached by coreutils through the shim; its banner (the
 * realm manager's address, the devices' processes); the stop that ends
 * them; and the command lines it refuses. */
#include <signal.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "tests/sim/kernel/host/orv_kernel_host_test_util.h"
#include "tests/support/orv_test_tmpdir.h"

namespace {

const char realm_mount[] = "/orv_realm";

std::string text_of(const std::string &path)
{
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

TEST(KernelHostRealm, MountsTheRealmPrintsItsAddressAndDevicesAndStopsThemAtTheEnd)
{
    orv_test_tmpdir tmp;
    host_program host;
    std::string why;
    ASSERT_TRUE(host.start(tmp.path(), "", &why, {"--realm", realm_mount, "--realm-devices", "4"})) << why;
    ASSERT_EQ(host.banner.size(), 5u);
    unsigned port = 0;
    EXPECT_EQ(sscanf(host.banner[0].c_str(), "realm-manager 127.0.0.1:%u", &port), 1) << host.banner[0];
    EXPECT_GT(port, 0u);
    std::vector<pid_t> devices;
    for (size_t i = 1; i < host.banner.size(); i++) {
        unsigned index = 99;
        long pid = 0;
        ASSERT_EQ(sscanf(host.banner[i].c_str(), "realm-device %u %ld", &index, &pid), 2) << host.banner[i];
        EXPECT_EQ(index, i - 1);
        EXPECT_EQ(kill((pid_t)pid, 0), 0) << "device " << index << " runs";
        devices.push_back((pid_t)pid);
    }
    run_result ls = run_shimmed({"ls", realm_mount}, host.socket, realm_mount);
    EXPECT_EQ(ls.status, 0) << ls.err;
    EXPECT_EQ(ls.out, "vol1\nvol2\n");
    const std::string vol1 = std::string(realm_mount) + "/vol1";
    run_result st = run_shimmed({"stat", "-c", "%n %F", vol1, vol1 + "/raid0.d"}, host.socket, realm_mount);
    EXPECT_EQ(st.status, 0) << st.err;
    EXPECT_EQ(st.out, vol1 + " directory\n" + vol1 + "/raid0.d directory\n");
    run_result file = run_shimmed({"test", "-f", vol1 + "/raid0"}, host.socket, realm_mount);
    EXPECT_EQ(file.status, 0) << file.err;
    /* The realm's own commands, through the host. */
    std::string pids;
    for (size_t i = 0; i < devices.size(); i++)
        pids += (i == 0 ? "" : " ") + std::to_string(devices[i]);
    EXPECT_EQ(host.say("realm devices"), "realm: " + pids);
    EXPECT_EQ(host.say("realm lose 9").rfind("realm: error ", 0), 0u) << "no device 9";
    run_result missing = run_shimmed({"stat", std::string(realm_mount) + "/nothing"}, host.socket, realm_mount);
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("No such file or directory"), std::string::npos) << missing.err;
    EXPECT_EQ(host.stop(), 0) << text_of(host.stderr_path);
    /* The realm's processes went with it (each was waited for). */
    for (pid_t pid : devices)
        EXPECT_NE(kill(pid, 0), 0) << pid;
    /* The realm's servers log there too; the host itself said nothing. */
    EXPECT_EQ(text_of(host.stderr_path).find("orv_kernel_host:"), std::string::npos) << text_of(host.stderr_path);
}

TEST(KernelHostRealm, RefusesBadRealmOptionsWithAMessageAndStatus1)
{
    orv_test_tmpdir tmp;
    const struct {
        std::vector<std::string> args;
        const char *message;
    } rows[] = {
        {{"--realm", "relative/dir"}, "--realm relative/dir: not an absolute path"},
        {{"--realm", realm_mount, "--realm-devices", "0"}, "--realm-devices: not a count"},
        {{"--realm", realm_mount, "--realm-devices", "x4"}, "--realm-devices: not a count"},
        {{"--realm", realm_mount, "--realm-layouts", "/nonexistent/layouts"}, "--realm-layouts /nonexistent/layouts:"},
        {{"--realm-lun-mib", "8"}, "the --realm-* options need --realm"},
    };
    for (const auto &r : rows) {
        host_program host;
        std::string why;
        EXPECT_FALSE(host.start(tmp.path(), "", &why, r.args)) << r.message;
        EXPECT_EQ(host.stop(), 1) << r.message;
        EXPECT_NE(text_of(host.stderr_path).find(r.message), std::string::npos) << text_of(host.stderr_path);
    }
}

} // namespace
