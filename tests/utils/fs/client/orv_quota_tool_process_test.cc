/*
 * orv_quota as a process: its command-line checks and a path outside
 * OrvFS without a realm; then against the loopback realm mounted in the
 * kernel host, with the quota entries set in its file managers, the
 * table in both kinds of unit and which identities are asked about. The
 * realm-manager client configuration reader, run through the shim with
 * no file, takes the realm of the global mount.
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/support/orv_test_tmpdir.h"
#include "tests/utils/fs/client/orv_client_tools_process.h"

namespace {

size_t occurrences(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        n++;
    return n;
}

TEST(QuotaToolProcess, TheCommandLineWithoutARealm)
{
    orv_test_tmpdir dir;
    const std::string local = dir.path();
    const struct {
        std::vector<std::string> args;
        int status;
        std::string out; /* a text of its standard output */
        std::string err; /* a text of its standard error ("" none) */
    } cases[] = {
        {{"-V"}, 0, "orv_quota utility version: ", ""},
        /* -V with more words is no option; -v is, and nothing is queried. */
        {{"-V", local}, 1, "", "orv_quota: "},
        {{"-v", local + "/none"}, 0, "orv_quota utility version: ", ""},
        {{"-c", "gb", local}, 1, "orv_quota:", "USAGE: "},
        {{"-c", "gb", local}, 1, ": Unrecognized capacity output format \"gb\".\norv_quota: Encountered 1 errors\n",
         ""},
        {{"-f", "files ", local}, 1, ": Unrecognized file count output format \"files \".\n", "USAGE: "},
        {{local}, 0, ": Path:\"" + local + "\" is not in OrvFS, ignoring...\n", ""},
        {{"-G", "-g", "100", local}, 0, "Warning: Using -G overrides -g.  Continuing...\n", ""},
        {{local, local + "/none"}, 1,
         "statfs(" + local + "/none) failed with errno: No such file or directory\n", ""},
        {{"-i", "uid:x", local}, 1, "error: Failed to parse identity:uid:x.", ""},
        /* A uid or gid that does not translate is skipped, not counted; a
         * run left with nothing to ask about failed. */
        {{"-u", "0", "-u", "no_such_user_q155", local}, 0,
         "error: Failed to translate UID:no_such_user_q155 to a orv_identity.", ""},
        {{"-u", "no_such_user_q155", local}, 1,
         "No valid identities found to check quota against.\norv_quota: Encountered 1 errors\n", ""},
        {{"-g", "no_such_group_q155", local}, 1,
         "No valid identities found to check quota against.\norv_quota: Encountered 1 errors\n", ""},
        /* a parse failure already counted is the run's one error */
        {{"-i", "uid:x", local}, 1, "No valid identities found to check quota against.\norv_quota: Encountered 1 errors\n",
         ""},
    };
    for (const auto &c : cases) {
        const orv_test_run_result r = client_tools_run_as("/usr/sbin/orv_quota", c.args);
        std::string line;
        for (const auto &a : c.args)
            line += " " + a;
        EXPECT_EQ(c.status, r.status) << line << "\n" << r.out << r.err;
        EXPECT_NE(std::string::npos, r.out.find(c.out)) << line << "\n" << r.out;
        if (!c.err.empty()) {
            EXPECT_NE(std::string::npos, r.err.find(c.err)) << line << "\n" << r.err;
        }
        /* Nothing unlocatable: the tool's own messages all start with its name. */
        EXPECT_EQ(std::string::npos, r.out.find("usr/sbin")) << line << "\n" << r.out;
    }
}

#if defined(ORV_CLIENT_TOOLS_REALM)

TEST(QuotaToolProcess, ReportsTheFileManagersEntries)
{
    client_tools_realm realm;
    std::string why;
    ASSERT_TRUE(realm.start(&why)) << why;
    const std::string mnt = realm.mnt;
    /* 1.5 GiB used of no soft limit; 3 files of 10 and 2^63 - 1. */
    ASSERT_EQ("ok", realm.rh.realm_command("quota 1610612736 9223372036854775807 2147483648 3 10 "
                                           "9223372036854775807"));

    const orv_test_run_result gib = realm.run("orv_quota", {"-c", "GiB", mnt});
    EXPECT_EQ(0, gib.status) << gib.out << gib.err;
    /* The mount point's 15 characters leave one blank before the heading. */
    EXPECT_EQ("\n  <GiB>    <soft> <hard> : <files> <soft>    <hard> : <path to volume> <orv_identity(name)>\n"
              "   1.50 unlimited   2.00 :       3     10 unlimited : " + mnt + " uid:0(root)\n",
              gib.out);
    const orv_test_run_result bytes = realm.run("orv_quota", {"-c", "B", "-f", "Kfiles", mnt});
    EXPECT_EQ(0, bytes.status);
    EXPECT_NE(std::string::npos, bytes.out.find("  1610612736 unlimited 2147483648 :     0.00   0.01 unlimited : "))
        << bytes.out;

    /* One identity for 0 and root; only all with -A. */
    const orv_test_run_result same = realm.run("orv_quota", {"-u", "0", "-u", "root", mnt});
    EXPECT_EQ(1u, occurrences(same.out, "<path to volume>")) << same.out;
    const orv_test_run_result all = realm.run("orv_quota", {"-A", "-u", "500", mnt});
    EXPECT_EQ(1u, occurrences(all.out, "<path to volume>")) << all.out;
    EXPECT_NE(std::string::npos, all.out.find(" : " + mnt + " unknown:null\n")) << all.out;
    /* The groups of the caller, not 100 (the unprivileged run has none). */
    const orv_test_run_result groups = realm.run("orv_quota", {"-G", "-g", "100", mnt}, false);
    EXPECT_EQ(0, groups.status) << groups.out << groups.err;
    EXPECT_NE(std::string::npos, groups.out.find("Warning: Using -G overrides -g.  Continuing...\n")) << groups.out;
    EXPECT_EQ(std::string::npos, groups.out.find("gid:100")) << groups.out;

    /* Several entries align on the widest; none answers "No results". */
    ASSERT_EQ("ok", realm.rh.realm_command("quota 1 2 3 4 5 6 123456789012 0 0 0 0 0"));
    const orv_test_run_result two = realm.run("orv_quota", {"-c", "B", "-u", "7", mnt});
    EXPECT_NE(std::string::npos, two.out.find("             1      2      3 :       4      5      6 : ")) << two.out;
    EXPECT_NE(std::string::npos, two.out.find("  123456789012      0      0 :       0      0      0 : ")) << two.out;
    /* A refused request is counted; the next identity is still asked. */
    ASSERT_EQ("ok", realm.rh.realm_command("refuse /vol1 userquota 14072 1"));
    const orv_test_run_result refused = realm.run("orv_quota", {"-u", "7", "-u", "8", mnt});
    EXPECT_EQ(1, refused.status);
    EXPECT_NE(std::string::npos, refused.out.find(" error: quota_get ioctl failed with errno: ")) << refused.out;
    EXPECT_NE(std::string::npos,
              refused.out.find(" error: Failed to get quota information for uid:7 on path:\"" + mnt + "\"\n"))
        << refused.out;
    EXPECT_EQ(1u, occurrences(refused.out, "<path to volume>")) << refused.out;
    EXPECT_NE(std::string::npos, refused.out.find("orv_quota: Encountered 1 errors\n")) << refused.out;

    ASSERT_EQ("ok", realm.rh.realm_command("quota"));
    const orv_test_run_result none = realm.run("orv_quota", {"-u", "7", "-g", "8", mnt});
    EXPECT_EQ(0, none.status);
    EXPECT_EQ("No results for uid:7\nNo results for gid:8\n", none.out);
    EXPECT_TRUE(realm.stop());
}

TEST(RmClientCfgProcess, WithoutAFileTheGlobalMountGivesItsRealm)
{
    client_tools_realm realm;
    std::string why;
    ASSERT_TRUE(realm.start(&why, {}, true)) << why;
    const orv_test_run_result r =
        realm.program({ORV_RM_CFG_PROBE_PROGRAM, realm.dir.file("no-such-dir"), "orv_rm_client_config.cfg"});
    EXPECT_EQ(0, r.status) << r.out << r.err;
    /* The realm mount.orvfs named, with the realm managers the mount
     * knows: the one it reached among them. */
    const std::string head = "realms 1 default unknown\nrealm unknown rms ";
    ASSERT_EQ(head, r.out.substr(0, head.size())) << r.out << r.err;
    const unsigned rms = (unsigned)strtoul(r.out.c_str() + head.size(), nullptr, 10);
    EXPECT_GE(rms, 1u);
    EXPECT_LE(rms, 5u);
    EXPECT_EQ(rms, occurrences(r.out, " addrs 1 127.0.0.1:")) << r.out;
    EXPECT_NE(std::string::npos, r.out.find(" 127.0.0.1:" + std::to_string(realm.rh.rm_port()) + "\n")) << r.out;
    /* With a file, the file is read and the mount not asked. */
    const std::string cfg = realm.dir.file("rm.cfg");
    std::ofstream(cfg) << "<realm>\nname = \"filed\";\n<realm_mgr>\n  <mgr_addr>\n    type = \"ipv4\";\n"
                          "    ip_addr = \"10.1.2.3\";\n  </mgr_addr>\n</realm_mgr>\n</realm>\n";
    const orv_test_run_result f = realm.program({ORV_RM_CFG_PROBE_PROGRAM, realm.dir.path(), "rm.cfg"});
    EXPECT_EQ("realms 1 default filed\nrealm filed rms 1\nrm 0x0100000000000000 addrs 1 10.1.2.3:3095\n", f.out)
        << f.err;
    EXPECT_TRUE(realm.stop());
}

#endif

} // namespace
