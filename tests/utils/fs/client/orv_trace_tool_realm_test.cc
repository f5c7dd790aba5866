/*
 * orvfs_trace as a process through the shim against a loopback realm that
 * mount.orvfs mounted in the kernel host: a collect that logsift decodes,
 * the /proc dump, the dumps, statistics, the directory listing and the
 * per-object queries, and the root check for the unprivileged user.
 */
#include <gtest/gtest.h>

#include "tests/utils/fs/client/orv_client_tools_process.h"

namespace {

#if defined(ORV_CLIENT_TOOLS_REALM)

bool has(const orv_test_run_result &r, const std::string &text) { return r.out.find(text) != std::string::npos; }

TEST(TraceToolRealm, CollectsDumpsAndQueriesTheMount)
{
    client_tools_realm realm;
    std::string why;
    ASSERT_TRUE(realm.start(&why)) << why;
    const std::string &mnt = realm.mnt;
    const std::string t_bin = realm.dir.file("t.bin"), out_bin = realm.dir.file("out.bin");

    /* A collect at trace level 3 into a file that logsift reads. */
    const orv_test_run_result collect = realm.run("orvfs_trace", {"-F", "3", "-T", t_bin, mnt});
    EXPECT_EQ(0, collect.status) << collect.out << collect.err;
    EXPECT_TRUE(has(collect, "orvfs_trace: trace command succeeded.\n")) << collect.out;
    EXPECT_TRUE(has(collect, "orvfs_trace: retrieved ")) << collect.out;
    EXPECT_TRUE(has(collect, " bytes of traces to " + t_bin + "\n")) << collect.out;
    const orv_test_run_result sift = orv_test_run({ORV_LOGSIFT_PROGRAM, t_bin}, {});
    EXPECT_EQ(0, sift.status) << sift.out << sift.err;
    EXPECT_EQ(std::string::npos, sift.err.find("dump header")) << sift.err;
    EXPECT_EQ(std::string::npos, sift.out.find("dump header")) << sift.out;

    /* A collect that cannot be written is a failure of the run. */
    const orv_test_run_result full = realm.run("orvfs_trace", {"-T", "/dev/full", mnt});
    EXPECT_EQ(1, full.status) << full.out << full.err;
    EXPECT_TRUE(has(full, "Unable to write to trace file -  /dev/full\n")) << full.out;
    EXPECT_NE(std::string::npos, full.err.find("Unable to write to file: ")) << full.err;

    /* A resize with a collect: the resize goes first, the collect still
     * fits the tool's buffer. */
    const orv_test_run_result both = realm.run("orvfs_trace", {"-U", "2M", "-T", t_bin, mnt});
    EXPECT_EQ(0, both.status) << both.out << both.err;
    EXPECT_TRUE(has(both, "bytes of traces to " + t_bin)) << both.out;

    /* The /proc dump, and another target refused. */
    const orv_test_run_result proc = realm.run("orvfs_trace", {"-d", out_bin, "/proc/fs/orvfs/tracebuf"});
    EXPECT_EQ(0, proc.status) << proc.out << proc.err;
    EXPECT_TRUE(has(proc, "Retrieved ")) << proc.out;
    const orv_test_run_result sift_proc = orv_test_run({ORV_LOGSIFT_PROGRAM, out_bin}, {});
    EXPECT_EQ(0, sift_proc.status) << sift_proc.err;
    EXPECT_EQ(std::string::npos, sift_proc.err.find("dump header")) << sift_proc.err;
    const orv_test_run_result wrong = realm.run("orvfs_trace", {"-d", out_bin, mnt});
    EXPECT_EQ(1, wrong.status);
    EXPECT_TRUE(has(wrong, "Error: invalid proc trace buffer file : " + mnt + "\n")) << wrong.out;

    /* A module filter with a negative mask sends only the filter; "off"
     * alone sends nothing; the statistics reset and the socket timer. */
    const orv_test_run_result filter = realm.run("orvfs_trace", {"-f", "fs_client:7", "-F", "-5", mnt});
    EXPECT_EQ(0, filter.status) << filter.out << filter.err;
    EXPECT_EQ("orvfs_trace: trace command succeeded.\n", filter.out);
    /* A trace level alone keeps the buffer's size. */
    const orv_test_run_result level = realm.run("orvfs_trace", {"-F", "7", mnt});
    EXPECT_EQ(0, level.status) << level.out << level.err;
    EXPECT_EQ("orvfs_trace: trace command succeeded.\n", level.out);
    const orv_test_run_result off = realm.run("orvfs_trace", {"-x", mnt});
    EXPECT_EQ(0, off.status) << off.err;
    EXPECT_EQ("", off.out);
    const orv_test_run_result reset = realm.run("orvfs_trace", {"-O", "-N", mnt});
    EXPECT_EQ(0, reset.status) << reset.out << reset.err;
    EXPECT_EQ("orvfs_trace: trace command succeeded.\n", reset.out);

    /* Resizes: 512 is taken, the dump takes its buffer's length over a
     * resize's. */
    const orv_test_run_result resize = realm.run("orvfs_trace", {"-U", "512", mnt});
    EXPECT_EQ(0, resize.status) << resize.out << resize.err;
    const orv_test_run_result cbs = realm.run("orvfs_trace", {"-c", "-p", "-n", "-m", "-U", "1M", mnt});
    EXPECT_EQ(0, cbs.status) << cbs.out << cbs.err;
    EXPECT_TRUE(has(cbs, "table dump timestamp: ")) << cbs.out;
    EXPECT_TRUE(has(cbs, "debug_dump_record_t type ")) << cbs.out;

    /* In flight: nothing runs but the tool's own ioctl. */
    const orv_test_run_result inflight = realm.run("orvfs_trace", {"-R", mnt});
    EXPECT_EQ(0, inflight.status) << inflight.out << inflight.err;
    EXPECT_TRUE(has(inflight, "inflight ops from (")) << inflight.out;
    EXPECT_TRUE(has(inflight, "total number of in-flight operations: ")) << inflight.out;

    /* With the tables too: each list is read from a dump of its own. */
    const orv_test_run_result inflight_cbs = realm.run("orvfs_trace", {"-R", "-c", mnt});
    EXPECT_EQ(0, inflight_cbs.status) << inflight_cbs.out << inflight_cbs.err;
    EXPECT_TRUE(has(inflight_cbs, "total number of in-flight operations: ")) << inflight_cbs.out;
    EXPECT_TRUE(has(inflight_cbs, "table dump timestamp: ")) << inflight_cbs.out;
    EXPECT_FALSE(has(inflight_cbs, "ERROR:")) << inflight_cbs.out;

    /* Statistics. */
    const orv_test_run_result stats = realm.run("orvfs_trace", {"-o", mnt});
    EXPECT_EQ(0, stats.status) << stats.out << stats.err;
    for (const char *h : {"opstats from (", "OrvFS Client Exported Opstats\n\t", "OrvFS Syscall Opstats\n\t",
                          "\nOrvFS Client Opstats\n", "\nOrvFS Client Perm Cache Memory Usage Information\n"})
        EXPECT_TRUE(has(stats, h)) << h << "\n" << stats.out;

    const orv_test_run_result exported = realm.run("orvfs_trace", {"-e", mnt});
    EXPECT_EQ(0, exported.status) << exported.out << exported.err;
    EXPECT_TRUE(has(exported, "OrvFS Syscall Opstats\n\t")) << exported.out;
    EXPECT_FALSE(has(exported, "OrvFS Client Opstats")) << exported.out;

    /* The directory listing and the queries of the mount's root. */
    ASSERT_EQ(0, realm.coreutil({"ls", "-l", mnt}).status);
    const orv_test_run_result dir = realm.run("orvfs_trace", {"-y", mnt});
    EXPECT_EQ(0, dir.status) << dir.out << dir.err;
    EXPECT_TRUE(has(dir, "Directory buffer at offset 0 status ")) << dir.out;
    EXPECT_TRUE(has(dir, "orv_fs_dir_header_v1_t {\n")) << dir.out;
    EXPECT_TRUE(has(dir, "  ent_name       = \"raid0\"\n")) << dir.out;

    const orv_test_run_result q = realm.run("orvfs_trace", {"-j", "-k", "-K", "-L", "-b", "-s", "--ucreds_cache_debug", mnt});
    EXPECT_EQ(0, q.status) << q.out << q.err;
    for (const std::string &t : std::vector<std::string>{"\"" + mnt + "\" flushed from the cache\n", "\"" + mnt + "\" has callback information\n",
                                 "\"" + mnt + "\" has attributes\n", std::string("                object type: 1\n"),
                                 "\"" + mnt + "\" has statfs info\n", "bindcache configuration for \"" + mnt + "\":\n",
                                 std::string("RM 0: ")})
        EXPECT_TRUE(has(q, t)) << t << "\n" << q.out;
    const size_t flushed = q.out.find("flushed"), cb = q.out.find("has callback"), attrs = q.out.find("has attributes"),
                 st = q.out.find("has statfs"), bc = q.out.find("bindcache configuration");
    EXPECT_LT(flushed, cb);
    EXPECT_LT(cb, attrs);
    EXPECT_LT(attrs, st);
    EXPECT_LT(st, bc);

    /* The version with a target opens it and issues nothing. */
    const orv_test_run_result v = realm.run("orvfs_trace", {"-v", mnt});
    EXPECT_EQ(0, v.status) << v.out << v.err;
    EXPECT_EQ("orvfs_trace utility version: ", v.out.substr(0, 29));
    EXPECT_FALSE(has(v, "succeeded"));

    /* Not root. */
    const orv_test_run_result user = realm.run("orvfs_trace", {"-c", mnt}, false);
    EXPECT_EQ(1, user.status);
    EXPECT_EQ("error: orvfs_trace utility must be run as root\n", user.out);

    EXPECT_TRUE(realm.stop());
}

#endif

} // namespace
