/*
 * The realm-manager client configuration file: its checks and limits, the
 * mount fallback (its file calls answered by a double), and a client that
 * finds its loopback realm managers through the file.
 */
#include <gtest/gtest.h>

#include <stdio.h>

#include <string>
#include <vector>

#include "common/orv_mem.h"
#include "common/orv_net_text.h"
#include "net/orv_net_addr.h"
#include "rm/client/orv_rm_client_bindcache_int.h"
#include "rm/client/orv_rm_client_cfg.h"
#include "rm/client/orv_rm_ops_rpc.h"
#include "tests/rm/client/orv_rm_loopback_realm.h"
#include "tests/support/orv_test_log.h"
#include "tests/support/orv_test_tmpdir.h"

namespace {

/* The mount's answer, or none (open fails with ENOENT). */
struct mount_double {
    // The members are static because the ops table holds plain function pointers, which carry no
    // object. Values therefore outlive a test: SetUp resets only this flag, and a test that uses
    // the answer fills it in itself.
    static inline bool mounted = false;
    static inline orv_rm_bindcache_realm_cfg_t answer{};
    static inline orv_uint32_t command = 0;
    static int open(const char *path, int *err)
    {
        EXPECT_STREQ("/orvfs", path);
        *err = mounted ? 0 : 2;
        // 7 is an arbitrary descriptor; ioctl checks that the same one comes back.
        return mounted ? 7 : -1;
    }
    // Records the command for the test to check, then copies the whole answer out, so arg must
    // have room for a full realm record.
    static int ioctl(int fd, orv_uint32_t cmd, void *arg, int *err)
    {
        EXPECT_EQ(7, fd);
        command = cmd;
        memcpy(arg, &answer, sizeof(answer));
        *err = 0;
        return 0;
    }
    static int close(int, int *err)
    {
        *err = 0;
        return 0;
    }
    // The initialisers are positional and must follow the member order of the ops type.
    static constexpr orv_rm_client_cfg_mount_ops_t ops = {open, ioctl, close};
};

std::string addr_section(const char *type, const char *ip, const char *port = nullptr)
{
    std::string s = "  <mgr_addr> type = \"" + std::string(type) + "\"; ip_addr = \"" + ip + "\";";
    if (port != nullptr)
        s += std::string(" ip_port = ") + port + ";";
    return s + " </mgr_addr>\n";
}

// Repeats the same address naddrs times. The parser counts repeats separately, so mgr_section(3)
// is enough to exceed the limit of two addresses.
std::string mgr_section(int naddrs, const char *ip = "10.0.0.1")
{
    std::string s = "<realm_mgr>\n";
    for (int i = 0; i < naddrs; i++)
        s += addr_section("ipv4", ip);
    return s + "</realm_mgr>\n";
}

// The body is inserted verbatim after the name, so an empty body gives a realm without managers.
std::string realm_section(const char *name, const std::string &body)
{
    return "<realm> name = \"" + std::string(name) + "\";\n" + body + "</realm>\n";
}

class RmClientCfg : public ::testing::Test {
protected:
    void SetUp() override
    {
        orv_test_runtime_start();
        // The ops pointer is global to the process; it is kept here so that TearDown can put it
        // back for other tests.
        saved = orv_rm_client_cfg_mount_ops;
        orv_rm_client_cfg_mount_ops = &mount_double::ops;
        mount_double::mounted = false;
    }
    void TearDown() override
    {
        orv_rm_client_cfg_mount_ops = saved;
        // The record is freed while the runtime is still up, with the size and pool it is
        // accounted under. It is null after a failed parse.
        if (cfg != nullptr)
            orv_free(cfg, sizeof(*cfg), ORV_MEM_POOL_ID__ORV_MAIN);
        orv_test_runtime_stop();
    }
    // Replaces the file with the given text and parses it, so one test can go through many
    // configurations. The record of the previous call is freed first, and pointers into it are
    // then dead.
    orv_status_t read(const std::string &text)
    {
        if (cfg != nullptr)
            orv_free(cfg, sizeof(*cfg), ORV_MEM_POOL_ID__ORV_MAIN);
        // Without this, a parse that fails without setting cfg would leave the freed pointer
        // behind, to be freed again by the next read or by TearDown.
        cfg = nullptr;
        FILE *f = fopen(dir.file("rm.cfg").c_str(), "w");
        fputs(text.c_str(), f);
        fclose(f);
        // Cleared just before the parse, so logged() cannot match a message from an earlier
        // configuration.
        log.clear();
        return orv_rm_client_parse_rm_cfg(dir.path().c_str(), "rm.cfg", &cfg);
    }
    // Matches a substring within a single log entry; text that spans two entries is not found.
    bool logged(const std::string &text) const
    {
        for (const auto &e : log.entries())
            if (e.text.find(text) != std::string::npos)
                return true;
        return false;
    }
    // Skips the first byte of the stored name, which is not part of its text, and reads the rest
    // up to the terminating NUL.
    std::string realm_name(const orv_uint8_t *n) const { return std::string((const char *)n + 1); }

    const orv_rm_client_cfg_mount_ops_t *saved = nullptr;
    orv_test_tmpdir dir;
    orv_test_log_capture log;
    orv_rm_bindcache_config_t *cfg = nullptr;
};

// With the file missing, the parser turns to the mount, whose open fails too; only then is the
// help text expected, with the full path in it twice.
TEST_F(RmClientCfg, NoFileAndNoMountPrintsTheHelpText)
{
    EXPECT_EQ(ORV_E_FILEIO_NO_FILE, orv_rm_client_parse_rm_cfg(dir.path().c_str(), "none.cfg", &cfg));
    EXPECT_EQ(nullptr, cfg);
    const std::string path = dir.file("none.cfg");
    EXPECT_NE(std::string::npos,
              log.out().find("\n\nbindcache init: " + path + " was not found.\nPlease create " + path +
                             ", containing these lines, substituting the appropriate values where noted:\n\n"
                             "<realm>\nname      = \"ENTER THE REALM NAME HERE\";\n<realm_mgr>\n  <mgr_addr>\n"
                             "    type      = \"ipv4\";\n"
                             "    ip_addr   = \"ENTER THE REALM MANAGER IP ADDRESS HERE\";\n"
                             "    ip_port   = 3095;\n  </mgr_addr>\n</realm_mgr>\n</realm>\n\n"))
        << log.out();
    EXPECT_TRUE(logged("bindcache: error: cannot open /orvfs to read bindcache config: ret=-1 errno=2\n"));
    EXPECT_TRUE(logged("bindcache: parse rm cfg [FAILED]: "));
    log.clear();
    // A null path must still give a readable sentence, with general words in place of the file
    // name.
    orv_rm_client_print_cfg_help(nullptr);
    EXPECT_NE(std::string::npos, log.out().find("bindcache init: client configuration file was not found.\n"));
}

TEST_F(RmClientCfg, TheMountAnswersWhenThereIsNoFile)
{
    mount_double::mounted = true;
    auto &a = mount_double::answer;
    a = {};
    orv_rm_loopback::set_name(a.name, "M");
    a.nrms = 7; /* more than the record holds */
    // Fills all five slots of the record, while the count above claims seven. The second manager
    // claims three addresses where two fit.
    for (int i = 0; i < 5; i++) {
        a.rms[i].mgr_id = 0x0100000000000010ull + (orv_uint64_t)i;
        a.rms[i].naddrs = i == 1 ? 3 : 1;
    }
    ASSERT_EQ(ORV_OK, orv_rm_client_parse_rm_cfg(dir.path().c_str(), "none.cfg", &cfg));
    EXPECT_EQ(ORV_RM_CLIENT_GET_BINDCACHE_CFG, mount_double::command);
    EXPECT_EQ(1u, cfg->nrealms);
    EXPECT_EQ("M", realm_name(cfg->default_realm));
    EXPECT_EQ("M", realm_name(cfg->realms[0].name));
    // Counts from the mount are cut to what fits, 7 to 5 managers and 3 to 2 addresses, and the
    // call still succeeds.
    EXPECT_EQ(5u, cfg->realms[0].nrms);
    EXPECT_EQ(2u, cfg->realms[0].rms[1].naddrs);
    // The fifth manager is the last one kept: 0x10 + 4 = 0x14 in the low byte.
    EXPECT_EQ(0x0100000000000014ull, cfg->realms[0].rms[4].mgr_id);
    EXPECT_TRUE(logged("bindcache: warning: /orvfs mount returned 7 mgrs, but I can only use 5\n"));
    EXPECT_TRUE(logged("bindcache: warning: /orvfs mount returned 3 addrs for "));
}

TEST_F(RmClientCfg, AddressesManagersAndPorts)
{
    ASSERT_EQ(ORV_OK, read(realm_section("R", "<realm_mgr>\n" + addr_section("ipx", "10.0.0.9") +
                                                   addr_section("ipv4", "10.0.0.1") +
                                                   addr_section("ipv6", "::1", "0") + "</realm_mgr>\n" +
                                                   "<realm_mgr>" + addr_section("ipv4", "10.0.0.2", "4000") +
                                                   addr_section("ipv4", "no address") + "</realm_mgr>\n")));
    EXPECT_TRUE(logged("bindcache: only address types \"ipv4\" and \"ipv6\" are currently supported\n"));
    EXPECT_TRUE(logged("bindcache: unsupported address type in no address - "));
    ASSERT_EQ(1u, cfg->nrealms);
    EXPECT_EQ("R", realm_name(cfg->realms[0].name));
    EXPECT_EQ("R", realm_name(cfg->default_realm));
    const orv_rm_bindcache_realm_cfg_t &r = cfg->realms[0];
    ASSERT_EQ(2u, r.nrms);
    // The file carries no manager ids, so the parser supplies this constant.
    EXPECT_EQ(ORV_RM_CLIENT_CFG_MGR_ID, r.rms[0].mgr_id);
    // Of three addresses the "ipx" one is dropped alone; its neighbours stay.
    ASSERT_EQ(2u, r.rms[0].naddrs);
    char text[64];
    orv_net_addr_to_string(&r.rms[0].addrs[0], text, sizeof(text), ORV_FALSE);
    EXPECT_STREQ("10.0.0.1", text);
    EXPECT_EQ(3095, orv_net_addr_get_port_host_order(&r.rms[0].addrs[0]));
    // This address was written with port 0, which gives the same default as leaving the port out.
    EXPECT_EQ(3095, orv_net_addr_get_port_host_order(&r.rms[0].addrs[1]));
    ASSERT_EQ(1u, r.rms[1].naddrs);
    EXPECT_EQ(4000, orv_net_addr_get_port_host_order(&r.rms[1].addrs[0]));

    /* Three valid addresses lose their manager; a manager with none is
     * skipped; the realm keeps the rest. */
    ASSERT_EQ(ORV_OK, read(realm_section("R", mgr_section(3) + "<realm_mgr></realm_mgr>" + mgr_section(1))));
    EXPECT_TRUE(logged("bindcache: <realm_mgr> section is currently limited to 2 addrs: "));
    EXPECT_TRUE(logged("bindcache: no valid addresses for realm manager\n"));
    EXPECT_EQ(1u, cfg->realms[0].nrms);
}

// Each case breaks one rule and must give its own status, a message and no record. Limits are
// strict here: a sixth manager fails the realm, whereas surplus managers from the mount are merely
// cut off.
TEST_F(RmClientCfg, RealmChecks)
{
    std::string six;
    for (int i = 0; i < 6; i++)
        six += mgr_section(1);
    struct {
        const char *what;
        std::string text;
        orv_status_t rc;
        const char *message;
    } cases[] = {
        {"six managers", realm_section("R", six), ORV_RM_BINDCACHE_E_NO_RMS,
         "bindcache: <realm> section is currently limited to 5 realm_mgrs: "},
        {"twice", realm_section("R", mgr_section(1)) + realm_section("R", mgr_section(1)),
         ORV_RM_CLIENT_CFG_E_REALM_NAME, "bindcache: realm name \""},
        {"unknown default", "<default_realm> name = \"X\"; </default_realm>" + realm_section("R", mgr_section(1)),
         ORV_RM_CLIENT_CFG_E_REALM_NAME, "is not a valid realm"},
        {"no realm", "<default_realm> name = \"X\"; </default_realm>", ORV_RM_CLIENT_CFG_E_REALM_NAME,
         "bindcache: no <realm> section in config file: "},
        {"no name", "<realm></realm>", ORV_RM_CLIENT_CFG_E_REALM_NAME, "bindcache: no name field in <realm>"},
        {"three realms",
         realm_section("A", mgr_section(1)) + realm_section("B", mgr_section(1)) + realm_section("C", mgr_section(1)),
         ORV_RM_BINDCACHE_E_INTERNAL, "bindcache: config file is currently limited to 2 realms: "},
        {"no usable realm", realm_section("A", "<realm_mgr></realm_mgr>"), ORV_RM_BINDCACHE_E_NO_RMS,
         "bindcache: no valid realm managers in configuration for realm \""},
        {"a syntax error", "<realm> name = \"A\"; nope = 1;", ORV_E_FILEIO_NO_FILE, "parsecfg error: no field"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.rc, read(c.text)) << c.what;
        EXPECT_EQ(nullptr, cfg) << c.what;
        EXPECT_TRUE(logged(c.message)) << c.what;
    }
    /* Three realms, of which one has no usable manager, fit. */
    ASSERT_EQ(ORV_OK, read("<default_realm> name = \"C\"; </default_realm>" + realm_section("A", mgr_section(1)) +
                           realm_section("B", "") + realm_section("C", mgr_section(1))));
    // The limit of two counts usable realms only. B has no manager and is left out, so C moves up
    // to index 1.
    EXPECT_EQ(2u, cfg->nrealms);
    EXPECT_EQ("C", realm_name(cfg->default_realm));
    EXPECT_EQ("A", realm_name(cfg->realms[0].name));
    EXPECT_EQ("C", realm_name(cfg->realms[1].name));
}

/* A client started with no record and no address finds the loopback realm
 * managers through the file its configuration directory names. */
class RmClientCfgLoopback : public orv_rm_loopback::fixture {};

TEST_F(RmClientCfgLoopback, TheClientCallsTheRealmManagersOfTheFile)
{
    // The client must be down before its record is dropped and it is started again. rm_started is
    // kept in step with it throughout, so that an assertion leaving early does not leave the
    // fixture a wrong state.
    orv_rm_client_shutdown();
    rm_started = false;
    orv_rm_client_bindcache_preinit(nullptr);
    orv_test_tmpdir dir;
    std::string body = "<realm_mgr>\n";
    for (const orv_net_addr_t a : {rm1.addr(), rm2.addr()}) {
        char ip[64];
        orv_net_addr_to_string(&a, ip, sizeof(ip), ORV_FALSE);
        // The port is written out because the loopback managers do not listen on the default the
        // parser would fill in.
        body += addr_section("ipv4", ip, std::to_string(orv_net_addr_get_port_host_order(&a)).c_str());
    }
    body += "</realm_mgr>\n";
    FILE *f = fopen(dir.file("orv_rm_client_config.cfg").c_str(), "w");
    fputs(realm_section("A", body).c_str(), f);
    fclose(f);
    // The directory is a global buffer, saved whole and restored straight after init, before the
    // assertion; otherwise a failed init would leave later tests pointing at a temporary
    // directory.
    char saved_dir[sizeof(orv_rm_bindcache_config_dir)];
    memcpy(saved_dir, orv_rm_bindcache_config_dir, sizeof(saved_dir));
    snprintf(orv_rm_bindcache_config_dir, sizeof(orv_rm_bindcache_config_dir), "%s", dir.path().c_str());
    orv_status_t rc = orv_rm_client_init();
    memcpy(orv_rm_bindcache_config_dir, saved_dir, sizeof(saved_dir));
    ASSERT_EQ(ORV_OK, rc);
    rm_started = true;
    orv_rm_realm_clientmode_get_args_t ca{};
    orv_rm_realm_clientmode_get_res_t cr{};
    ASSERT_EQ(ORV_OK, _orv_rm_realm_clientmode_get(__FILE__, __LINE__, 0, 0, 0, realm_name(), nullptr, 0, nullptr,
                                                   &ca, nullptr, nullptr, nullptr, &cr));
    // The result started zeroed, so the 2 shows that a realm manager named in the file answered
    // the call.
    EXPECT_EQ(2u, cr.clientmode);
    orv_rm_client_shutdown();
    rm_started = false;
    orv_rm_client_bindcache_preinit(nullptr); /* the file's record is not kept for the next test */
}

} // namespace
