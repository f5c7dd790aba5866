/*
 * ringdump in this process against a device whose answer no module gives
 * (a delivery past its buffer); as a process: buffer lengths refused before the pseudo-device
 * is opened; against the module in the kernel host with a realm mounted,
 * one-shot and size-bounded collects into files and to standard output
 * that logsift decodes, a cancel that wakes a waiting collect, and the
 * failures that end in exit status 1 (a failed cancel, a lost delivery,
 * a collect too small for its header).
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>

#include <charconv>
#include <fstream>
#include <string>
#include <vector>

#include "common/orv_kernel_trace.h"
#include "tests/support/orv_test_regex.h"
#include "tests/utils/fs/client/orv_client_tools_process.h"
#include "utils/trace/orv_ringdump.h"

namespace {

/* A device that answers each collect with more bytes than the buffer it
 * was given: the count the call made, the answer's status. */
int device_calls = 0;
orv_int32_t device_status = 0;
orv_status_t overcounting_device(int, orv_uint32_t cmd, void *record)
{
    if (cmd != ORV_KERNEL_TRACE_IOC_COLLECT)
        return ORV_OK;
    auto *a = static_cast<orv_kernel_trace_collect_t *>(record);
    memset(reinterpret_cast<void *>(a->buf), 'r', a->length);
    a->bytes_returned = device_calls++ == 0 ? a->length + 4096 : 0;
    a->status = device_status;
    return ORV_OK;
}

TEST(Ringdump, ADeliveryPastTheBufferIsRefusedUnwritten)
{
    orv_test_tmpdir dir;
    setenv("ORV_PDNAME", "/dev/null", 1);
    const orv_ringdump_ioctl_proc_t saved = orv_ringdump_ioctl;
    orv_ringdump_ioctl = overcounting_device;
    /* Whatever its status, a count past the buffer is not believed. */
    for (const orv_int32_t status : {0, 22, 9304}) {
        device_calls = 0;
        device_status = status;
        const std::string file = dir.file("over" + std::to_string(status) + ".bin");
        std::string args[] = {"ringdump", "-1", "-b", "1024", "-t", file, "1"};
        char *argv[] = {args[0].data(), args[1].data(), args[2].data(), args[3].data(),
                        args[4].data(), args[5].data(), args[6].data()};
        testing::internal::CaptureStderr();
        const int rc = orv_ringdump_main(7, argv);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(1, rc) << status;
        EXPECT_NE(std::string::npos, err.find("ringdump: trace-collect delivered 5120 bytes into a buffer of 1024\n"))
            << err;
        EXPECT_EQ(1, device_calls) << status;
        EXPECT_EQ("", orv_test_slurp(file)) << status;
    }
    orv_ringdump_ioctl = saved;
    unsetenv("ORV_PDNAME");
}

#if defined(ORV_RINGDUMP_PROGRAM)

const std::string RINGDUMP = ORV_RINGDUMP_PROGRAM;

TEST(RingdumpProgram, RefusesBufferLengthsBeforeOpeningTheDevice)
{
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"-b", "0", "1"}, ": invalid value 0 for buffer length\n"},
        {{"-b", "3G", "1"}, ": invalid value 3221225472 for buffer length\n"},
    };
    for (const auto &c : cases) {
        std::vector<std::string> argv = {RINGDUMP};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const orv_test_run_result r = orv_test_run(argv);
        EXPECT_EQ(1, r.status) << c.args[1];
        EXPECT_EQ(RINGDUMP + c.err, r.err);
        EXPECT_EQ("", r.out);
    }
}

#if defined(ORV_CLIENT_TOOLS_REALM) && defined(ORV_LOGSIFT_PROGRAM)

/* The sizes of the deliveries that -s listed. */
std::vector<unsigned long> deliveries(const std::string &err)
{
    std::vector<unsigned long> sizes;
    for (const std::string &digits : orv_test_regex_groups(err, "seq [0-9]+: ([0-9]+) bytes\n", 1)) {
        unsigned long n = 0;
        EXPECT_EQ(std::from_chars(digits.data(), digits.data() + digits.size(), n).ec, std::errc()) << digits;
        sizes.push_back(n);
    }
    return sizes;
}

/* logsift reads a trace file of the client's records without a complaint. */
void expect_decodes(const std::string &file)
{
    const orv_test_run_result l = orv_test_run({ORV_LOGSIFT_PROGRAM, file});
    EXPECT_EQ(0, l.status) << l.err;
    EXPECT_TRUE(orv_test_regex_search(l.out, "\n\\[[0-9]+:[0-9]+\\] [A-Za-z_]+: ")) << l.out.substr(0, 2000);
    EXPECT_EQ("", l.err) << file;

}

struct ringdump_realm : client_tools_realm {
    orv_test_run_result ringdump(std::vector<std::string> args)
    {
        args.insert(args.begin(), RINGDUMP);
        return program(args);
    }
    /* Client work that the module traces: new files made and listed. */
    void work()
    {
        const std::string name = mnt + "/work" + std::to_string(works++);
        const orv_test_run_result r = coreutil({"sh", "-c", "mkdir \"$0\" && touch \"$0/a\" \"$0/b\" && ls -l \"$0\"", name});
        ASSERT_EQ(0, r.status) << r.err;
    }
    int works = 0;
};

TEST(RingdumpProgram, CollectsTheClientsTraceForLogsift)
{
    ringdump_realm realm;
    std::string why;
    ASSERT_TRUE(realm.start(&why)) << why;

    /* One-shot: the mount's records, then the first empty delivery ends
     * the run. */
    const std::string first = realm.dir.file("first.bin");
    const orv_test_run_result r = realm.ringdump({"-1", "-s", "-t", first, "1"});
    EXPECT_EQ(0, r.status) << r.err;
    const std::vector<unsigned long> sizes = deliveries(r.err);
    ASSERT_GE(sizes.size(), 2u) << r.err;
    EXPECT_GT(sizes.front(), 0u);
    EXPECT_EQ(0u, sizes.back());
    expect_decodes(first);

    /* To standard output. */
    realm.work();
    const orv_test_run_result piped = realm.ringdump({"-1", "-t", "-", "1"});
    EXPECT_EQ(0, piped.status) << piped.err;
    const std::string piped_file = realm.dir.file("piped.bin");
    std::ofstream(piped_file, std::ios::binary) << piped.out;
    expect_decodes(piped_file);

    /* The default name, an old file of it replaced. */
    realm.work();
    const std::string old = realm.dir.file("trace.dat");
    std::ofstream(old, std::ios::binary) << std::string(4 << 20, 'x');
    const orv_test_run_result dflt =
        realm.program({"sh", "-c", "cd \"$0\" && exec \"$1\" -1 1", realm.dir.path(), RINGDUMP});
    EXPECT_EQ(0, dflt.status) << dflt.err;
    EXPECT_LT(orv_test_slurp(old).size(), (size_t)(4 << 20));
    expect_decodes(old);

    /* max-size 1500 with 1024-byte collects: 1024, then the 476 left
     * (the trace cut inside a record: the last run's). */
    realm.work();
    realm.work();
    const std::string bounded = realm.dir.file("bounded.bin");
    const orv_test_run_result m = realm.ringdump({"-1", "-s", "-m", "1500", "-b", "1024", "-t", bounded, "1"});
    EXPECT_EQ(0, m.status) << m.err;
    EXPECT_EQ((std::vector<unsigned long>{1024, 476}), deliveries(m.err)) << m.err;
    EXPECT_EQ(1500u, orv_test_slurp(bounded).size());

    /* A buffer above 10 MiB is locked after a warning. */
    const orv_test_run_result big = realm.ringdump({"-1", "-b", "11M", "-t", realm.dir.file("big.bin"), "1"});
    EXPECT_EQ(0, big.status) << big.err;
    EXPECT_EQ(0u, big.err.find(RINGDUMP + ": warning: mlock size > 10485760\n"
                                          "This can use up too much kernel paging space.\n"))
        << big.err;

    EXPECT_TRUE(realm.stop());
}

TEST(RingdumpProgram, ACancelWakesAWaitingCollect)
{
    ringdump_realm realm;
    std::string why;
    ASSERT_TRUE(realm.start(&why)) << why;
    const std::string file = realm.dir.file("waited.bin");
    orv_test_process waiting;
    std::vector<std::string> env = realm.rh.shim_env(realm.mnt);
    ASSERT_TRUE(waiting.start({RINGDUMP, "-t", file, "1"}, env));
    /* A cancel made before the collect waits is undone by its start:
     * cancel until the collector is gone. */
    const bool woke = orv_test_wait_until(
        [&] {
            const orv_test_run_result c = realm.ringdump({"-c", "1"});
            EXPECT_EQ(0, c.status) << c.err;
            siginfo_t info = {};
            return waitid(P_PID, (id_t)waiting.pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0;
        },
        120);
    EXPECT_TRUE(woke);
    EXPECT_EQ(0, waiting.finish());
    EXPECT_EQ("", waiting.err());
    expect_decodes(file);

    /* Failures are the run's: a cancel or a collect of a trace that is
     * not there, a file that cannot be made, a delivery that could not be
     * written. */
    const orv_test_run_result cancel = realm.ringdump({"-c", "77"});
    EXPECT_EQ(1, cancel.status);
    EXPECT_EQ(0u, cancel.err.find(RINGDUMP + ": unable to cancel collect on 77: ")) << cancel.err;
    const orv_test_run_result missing = realm.ringdump({"-1", "-t", realm.dir.file("none.bin"), "77"});
    EXPECT_EQ(1, missing.status);
    EXPECT_EQ(0u, missing.err.find(RINGDUMP + ": trace-collect status: ")) << missing.err;
    /* A node named by ORV_PDNAME is the only one tried. */
    const orv_test_run_result named = realm.program({RINGDUMP, "-1", "-t", "-", "1"}, {"ORV_PDNAME=/dev/orvinta.none"});
    EXPECT_EQ(1, named.status);
    EXPECT_EQ(0u, named.err.find(RINGDUMP + ": failed opening pseudodevice: ")) << named.err;
    EXPECT_EQ("", named.out);
    const orv_test_run_result unmade = realm.ringdump({"-1", "-t", realm.dir.file("no/such.bin"), "1"});
    EXPECT_EQ(1, unmade.status);
    EXPECT_EQ(0u, unmade.err.find("fileio open failure: ")) << unmade.err;
    realm.work();
    const orv_test_run_result lost =
        realm.program({"sh", "-c", "exec \"$0\" -1 -t - 1 >&-", RINGDUMP});
    EXPECT_EQ(1, lost.status);
    EXPECT_NE(std::string::npos, lost.err.find("ringdump: write returned 0, expected 1\n")) << lost.err;
    realm.work();
    const orv_test_run_result full = realm.ringdump({"-1", "-t", "/dev/full", "1"});
    EXPECT_EQ(1, full.status);
    EXPECT_NE(std::string::npos, full.err.find("ringdump: unable to write file: ")) << full.err;
    /* A collect too small for its dump header fails, but the records the
     * kernel handed over with that status are gone from its buffer: they
     * are in the file. */
    realm.work();
    const std::string small = realm.dir.file("small.bin");
    const orv_test_run_result tiny = realm.ringdump({"-1", "-b", "16", "-t", small, "1"});
    EXPECT_EQ(1, tiny.status);
    EXPECT_EQ(0u, tiny.err.find(RINGDUMP + ": trace-collect status: ")) << tiny.err;
    EXPECT_EQ(16u, orv_test_slurp(small).size());

    EXPECT_TRUE(realm.stop());
}

#endif
#endif

} // namespace
