/* Start and stop of the trace facility, reset, prego, debug and shutdown
 * spills, the command-line trace and callbacks. */
#include <gtest/gtest.h>
#include <string.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>
#include <string>
#include <vector>

#include "common/orv_error.h"
#include "common/orv_trace_internal.h"
#include "tests/common/orv_trace_test_util.h"
#include "tests/support/orv_test_log.h"
#include "tests/support/orv_test_tmpdir.h"

using namespace orv_test_trace;

namespace {

// Gives the tests their own directory and small probes over the trace calls. The usual path is to
// create traces, fill them through put, run one admin operation, then read the outcome back
// through exists, filter_word0, collect or the files under tmp. Trace ids matter: 1 is the default
// trace, 3 is the one prego runs as, and 4 is the one whose contents outlive a reset. Expected
// file names are built from kSecs, kNsecs and the process id, so the clock must stand at those
// values when a file is made.
class TraceAdmin : public Fixture {
protected:
    orv_test_tmpdir tmp;

    // Inserts exactly len bytes, which is why the tests can add up buffer and file sizes from
    // their put calls. A failed ASSERT here returns from put only; the calling test carries on.
    static void put(orv_uint32_t id, orv_uint32_t len, orv_uint8_t fill)
    {
        auto r = record(len, fill);
        ASSERT_EQ(orv_trace_insert(id, r.data(), len), ORV_OK);
    }
    // Probes by asking for the parameters; a failure of any kind reads as "no such trace".
    static bool exists(orv_uint32_t id)
    {
        orv_trace_params_t p;
        return orv_trace_get_params(id, &p) == ORV_OK;
    }
    /* Whether a file is there; failing to tell fails the test. */
    static bool file_exists(const std::string &path)
    {
        // A missing file is an ordinary false that leaves ec clear; ec is set only when the status
        // can't be determined, such as on a directory without search permission.
        std::error_code ec;
        bool there = std::filesystem::exists(path, ec);
        EXPECT_FALSE(ec) << path << ": " << ec.message();
        return there;
    }
    // Returns the first 64 bits of the module's set in the trace's filter. The filter filled in by
    // orv_trace_get_filter is the caller's to free, so the word is copied out first.
    static orv_uint64_t filter_word0(orv_uint32_t id, const char *module)
    {
        orv_trace_module_filter_t f = {};
        EXPECT_EQ(orv_trace_get_filter(id, &f), ORV_OK);
        // All ones stands for "module not in the filter", so an absent module can't match one of
        // the expected masks.
        orv_uint64_t w = ~0ull;
        for (orv_uint32_t i = 0; i < f.ptmf_n_used; i++)
            if (strcmp(f.ptmf_modules[i].ptms_name, module) == 0)
                w = f.ptmf_modules[i].ptms_sets.words[0];
        orv_trace_filter_free(&f);
        return w;
    }
    std::string prego_name(const char *prefix, int n)
    {
        return tmp.path() + "/" + prefix + "." + std::to_string(kSecs) + "." + std::to_string(getpid()) + "." +
               std::to_string(n) + ".tr";
    }
};

TEST_F(TraceAdmin, ResetKeepsHeartbeatTraceOnly)
{
    // Two traces of the same kind and size, so only the id can explain why one survives.
    orv_trace_params_t hb = circular(4, 1000), other = circular(9, 1000);
    ASSERT_EQ(orv_trace_create(&hb, nullptr), ORV_OK);
    ASSERT_EQ(orv_trace_create(&other, nullptr), ORV_OK);
    orv_trace_module_control_t mc = {}, plain = {};
    ASSERT_EQ(orv_trace_module_control_create("mc_heartbeat", &mc), ORV_OK);
    ASSERT_EQ(orv_trace_module_control_create("plain", &plain), ORV_OK);
    // One filter enables both modules on trace 4; after the reset only mc_heartbeat may still be
    // enabled there, and plain must be back on trace 1, disabled.
    orv_trace_module_filter_t f = {};
    ASSERT_EQ(orv_trace_string_to_filter(&f, "mc_heartbeat:def;plain:def"), ORV_OK);
    ASSERT_EQ(orv_trace_set_filter(4, &f), ORV_OK);
    orv_trace_filter_free(&f);
    put(4, 40, 1);
    orv_trace_default_disable = ORV_TRUE; /* reset restarts trace 1 anyway */
    orv_trace_default_buffer_size = 4096;

    ASSERT_EQ(orv_trace_reset(), ORV_OK);
    EXPECT_TRUE(exists(4));
    EXPECT_FALSE(exists(9));
    orv_trace_params_t p;
    ASSERT_EQ(orv_trace_get_params(1, &p), ORV_OK);
    EXPECT_EQ(p.size_in_bytes, 4096u);
    EXPECT_TRUE(mc.tmc_enabled);
    EXPECT_EQ(mc.tmc_id, 4u);
    EXPECT_FALSE(plain.tmc_enabled);
    EXPECT_EQ(plain.tmc_id, 1u);
    orv_status_t st;
    // The 40 bytes put before the reset must still be there: the trace is kept with its contents,
    // not created again.
    EXPECT_EQ(collect(4, 1000, 0, &st).size(), 40u);
    orv_trace_module_control_destroy(&mc);
    orv_trace_module_control_destroy(&plain);
}

/* A second start of the writer's state while the facility runs: the live
 * table and its buffers stay as they are. */
TEST_F(TraceAdmin, ASecondCommonStartLeavesTheLiveTable)
{
    orv_trace_params_t p9 = circular(9, 1000);
    ASSERT_EQ(orv_trace_create(&p9, nullptr), ORV_OK);
    put(9, 40, 3);
    ASSERT_EQ(orv_trace_common_init(), ORV_OK);
    EXPECT_TRUE(exists(9));
    orv_status_t st;
    EXPECT_EQ(collect(9, 1000, 0, &st).size(), 40u);
    // The stop that pairs with the second start must not take the running facility's table with it
    // either.
    orv_trace_common_shutdown();
    EXPECT_TRUE(exists(9));
}

TEST_F(TraceAdmin, PregoNamesAndSets)
{
    // Name 0 is taken beforehand, so prego has to step on to 1; the next call finds 0 and 1 taken
    // and uses 2.
    FILE *f = fopen(prego_name("pg", 0).c_str(), "w");
    fclose(f);
    ASSERT_EQ(orv_trace_prego(tmp.path().c_str(), "pg", 0), ORV_OK);
    EXPECT_TRUE(file_exists(prego_name("pg", 1)));
    orv_trace_params_t p;
    ASSERT_EQ(orv_trace_get_params(3, &p), ORV_OK);
    EXPECT_EQ(p.size_in_bytes, 4194304u);
    EXPECT_TRUE(p.spill_when_full);
    // Masks are compared whole because the reduced selection is not a subset of the full one: rmm
    // loses bit 16 (0x20010001 to 0x20000001), while fmm gains bits 24 and 30 (0x1 to 0x41000001).
    EXPECT_EQ(filter_word0(3, "fmm"), 0x1u);
    EXPECT_EQ(filter_word0(3, "rmm"), 0x20010001u);
    EXPECT_EQ(filter_word0(3, "smm"), 0x1u);
    EXPECT_EQ(filter_word0(3, "iopath"), 0x6Du);

    /* The reduced selection replaces the running prego trace. */
    ASSERT_EQ(orv_trace_prego(tmp.path().c_str(), "pg", 1), ORV_OK);
    EXPECT_TRUE(file_exists(prego_name("pg", 2)));
    EXPECT_EQ(filter_word0(3, "fmm"), 0x41000001u);
    EXPECT_EQ(filter_word0(3, "rmm"), 0x20000001u);
    EXPECT_EQ(filter_word0(3, "smm"), 0x1u);

    /* An empty directory stops it. */
    ASSERT_EQ(orv_trace_prego("", nullptr, 0), ORV_OK);
    EXPECT_FALSE(exists(3));
}

TEST_F(TraceAdmin, PregoRunsOutOfNames)
{
    // Takes the names 0 to 99, which is the whole range prego tries; it must then fail rather than
    // reuse a file, and leave no trace 3 behind.
    for (int n = 0; n < 100; n++)
        fclose(fopen(prego_name("full", n).c_str(), "w"));
    orv_test_log_capture cap;
    EXPECT_EQ(orv_trace_prego(tmp.path().c_str(), "full", 0), ORV_E_FILEIO_EXISTS);
    EXPECT_FALSE(exists(3));
}

TEST_F(TraceAdmin, RequestsCannotChooseWhereFilesGo)
{
    // The directory and prefix are good here, so the refusal comes from the last argument alone.
    // The next two calls pass ORV_TRUE, so theirs comes from the slash in the prefix.
    EXPECT_EQ(orv_trace_prego_request(tmp.path().c_str(), "pg", 0, ORV_FALSE), ORV_E_NOT_SUPERUSER);
    EXPECT_EQ(orv_trace_prego_request(tmp.path().c_str(), "../pg", 0, ORV_TRUE), ORV_E_INVAL);
    EXPECT_EQ(orv_trace_prego_request(tmp.path().c_str(), "a/b", 0, ORV_TRUE), ORV_E_INVAL);
    EXPECT_FALSE(exists(3));
    EXPECT_EQ(orv_trace_prego_request(tmp.path().c_str(), "pg", 0, ORV_TRUE), ORV_OK);

    /* Spill three levels down, so that every escape the tags try still
     * lands inside this test's own directory, which is then searched. */
    std::string deep = tmp.path() + "/a/b/c";
    std::error_code ec;
    std::filesystem::create_directories(deep, ec);
    ASSERT_FALSE(ec) << deep << ": " << ec.message();
    strcpy(orv_trace_debug_spill_dir, deep.c_str());
    orv_test_log_capture cap;
    for (const char *tag : {"../../etc/x", "a/b", ".."})
        EXPECT_EQ(orv_trace_debug_spill(1, tag), ORV_E_INVAL) << tag;
    // The walk uses the error_code forms and stops at the first error, so ec is checked again
    // after the loop; otherwise a walk cut short would pass as "nothing found". rfind with
    // position 0 tests for a leading match only.
    for (std::filesystem::recursive_directory_iterator e(tmp.path(), ec), end; !ec && e != end; e.increment(ec))
        EXPECT_EQ(e->path().filename().string().rfind("debug_trace_spill", 0), std::string::npos) << e->path();
    EXPECT_FALSE(ec) << tmp.path() << ": " << ec.message();
}

TEST_F(TraceAdmin, DebugSpillWritesCircularBuffer)
{
    strcpy(orv_trace_debug_spill_dir, tmp.path().c_str());
    // Three 40-byte records make 120 bytes in a 100-byte buffer, so the oldest 20 are overwritten.
    // The file is a 72-byte header plus 100 bytes: 20 left of record 0, then records 1 and 2
    // whole. Record 1 therefore starts at offset 92.
    orv_trace_params_t p = circular(8, 100);
    ASSERT_EQ(orv_trace_create(&p, nullptr), ORV_OK);
    for (int i = 0; i < 3; i++)
        put(8, 40, (orv_uint8_t)i);
    ASSERT_EQ(orv_trace_debug_spill(8, "mytag"), ORV_OK);
    char when[64];
    // Nanoseconds are padded to nine digits, as in the spill's file name.
    snprintf(when, sizeof(when), "%u:%09u", kSecs, kNsecs);
    std::string name = tmp.path() + "/debug_trace_spill.mytag." + when + ".tr";
    std::vector<orv_uint8_t> d = read_file(name);
    ASSERT_EQ(d.size(), 172u);
    EXPECT_EQ(u32_at(d, 8), 3u) << "an overflowed buffer's header says so";
    /* the oldest surviving bytes first: the tail of the first record */
    EXPECT_EQ(d[72 + 4], 0);
    EXPECT_EQ(d[72 + 20 + 24], 1);
    EXPECT_EQ(d[172 - 1], 2);
    orv_status_t st;
    // A debug spill also empties the buffer it wrote.
    EXPECT_TRUE(collect(8, 200, 0, &st).empty());

    ASSERT_EQ(orv_trace_debug_spill(8, nullptr), ORV_OK);
    EXPECT_TRUE(file_exists(tmp.path() + "/debug_trace_spill.unspecified." + when + ".tr"));
    std::string sfile = tmp.file("s.tr");
    // A trace that already spills to its own file can't be debug-spilled, which is a different
    // error from an id that doesn't exist.
    orv_trace_params_t s = spill(10, 100, sfile);
    ASSERT_EQ(orv_trace_create(&s, nullptr), ORV_OK);
    EXPECT_EQ(orv_trace_debug_spill(10, "x"), ORV_E_INVAL);
    EXPECT_EQ(orv_trace_debug_spill(11, "x"), ORV_E_TRACE_ID_NOT_FOUND);
}

TEST_F(TraceAdmin, ShutdownSpillsCircularBuffers)
{
    std::string base = tmp.file("shut");
    strcpy(orv_trace_spill_on_shutdown, base.c_str());
    // Of the four traces at the stop, 200 and 1 get files; 5 has its own spill file and 4096
    // doesn't fit the three-digit suffix.
    orv_trace_params_t a = circular(200, 1000), big = circular(4096, 1000);
    std::string sfile = tmp.file("s.tr");
    orv_trace_params_t s = spill(5, 1000, sfile);
    ASSERT_EQ(orv_trace_create(&a, nullptr), ORV_OK);
    ASSERT_EQ(orv_trace_create(&big, nullptr), ORV_OK);
    ASSERT_EQ(orv_trace_create(&s, nullptr), ORV_OK);
    put(200, 48, 1);
    put(1, 40, 2);
    // The full name and its terminator must fit in 64 bytes, so base may be at most 59 characters
    // long.
    char name[64];
    ASSERT_EQ(orv_trace_shutdown_spill_name(7, name, sizeof(name)), ORV_OK);
    EXPECT_EQ(std::string(name), base + ".007");
    EXPECT_EQ(orv_trace_shutdown_spill_name(1000, name, sizeof(name)), ORV_E_INVAL);

    // The capture has to be in place before the stop, since the warning about trace 4096 is logged
    // during it.
    orv_test_log_capture cap;
    orv_trace_shutdown();
    EXPECT_EQ(read_file(base + ".200").size(), 72u + 48);
    EXPECT_EQ(read_file(base + ".001").size(), 72u + 40);
    EXPECT_FALSE(file_exists(base + ".005"));
    EXPECT_FALSE(file_exists(base + ".4096"));
    bool warned = false;
    for (const auto &e : cap.syslog())
        warned |= e.text == "trace: trace id 4096 too big to form name of shutdown time buffer, max expected == 999\n";
    EXPECT_TRUE(warned);
}

TEST_F(TraceAdmin, GrowingDefaultBufferKeepsBytesInOrder)
{
    orv_trace_params_t p;
    ASSERT_EQ(orv_trace_get_params(1, &p), ORV_OK);
    ASSERT_EQ(p.size_in_bytes, 1048576u);
    /* Wrap trace 1 so that its bytes lie in two pieces. */
    for (int i = 0; i < 1100; i++)
        put(1, 1000, (orv_uint8_t)i);
    // The lookup and the copy share one hold of the lock, and b is not used after it is released.
    // The copy puts the bytes in oldest-first order, the order in which collect must return them
    // after the growth.
    orv_trace_lock();
    orv_trace_buf_t *b = orv_trace_ht_find(1, ORV_FALSE);
    std::vector<orv_uint8_t> before(b->bytes_in_use);
    orv_trace_copy_oldest(b, before.data(), b->bytes_in_use);
    orv_trace_unlock();

    orv_trace_default_buffer_size_grow(2097152);
    orv_trace_default_buffer_size_grow(1000); /* smaller: nothing */
    EXPECT_EQ(orv_trace_default_buffer_size, 2097152u);
    orv_status_t st;
    std::vector<orv_uint8_t> after = collect(1, 3000000, 0, &st);
    EXPECT_EQ(after, before);
    ASSERT_EQ(orv_trace_get_params(1, &p), ORV_OK);
    EXPECT_EQ(p.size_in_bytes, 2097152u);
}

// At file scope because the callback is a plain function with no context argument; a test using it
// must clear it first.
std::vector<std::pair<int, int>> callback_calls;
void record_callback(orv_trace_callback_type_t type, orv_uint32_t id) { callback_calls.push_back({type, (int)id}); }

TEST_F(TraceAdmin, ModuleDestroyRunsCallbacks)
{
    callback_calls.clear();
    orv_trace_register_callback(record_callback);
    // Registering the same function twice is not folded into one: both registrations run, hence
    // two calls.
    orv_trace_register_callback(record_callback);
    orv_trace_module_control_t m = {};
    ASSERT_EQ(orv_trace_module_control_create("cb_module", &m), ORV_OK);
    orv_trace_module_control_destroy_auto(&m);
    ASSERT_EQ(callback_calls.size(), 2u);
    EXPECT_EQ(callback_calls[0], std::make_pair((int)ORV_TRACE_SHUTDOWN, 0));
    EXPECT_EQ(m.tmc_name, nullptr);
}

/* A command-line trace: created at the start, flushed at the stop. */
class TraceCmdLine : public TraceAdmin {
protected:
    // Uses tmp from the base class, which is constructed before this member. The options hold a
    // pointer into this string, so it must not change or go away while the trace is in use.
    std::string file = tmp.file("cmd.tr");
    orv_trace_auto_opts_t o;
    void configure() override
    {
        orv_trace_auto_opts_defaults(&o);
        o.ptao_id = 12;
        o.ptao_spill_file = file.data();
        // Names a module that doesn't exist yet; the filter is kept and applied when the test
        // creates "later".
        ASSERT_EQ(orv_trace_opts_accumulate_filter(&o, "later:0x2"), ORV_OK);
        ASSERT_EQ(orv_trace_apply_auto_opts(&o), ORV_OK);
    }
};

TEST_F(TraceCmdLine, StartsAndFlushesAtStop)
{
    orv_trace_module_control_t m = {};
    ASSERT_EQ(orv_trace_module_control_create("later", &m), ORV_OK);
    EXPECT_TRUE(m.tmc_enabled);
    EXPECT_EQ(m.tmc_id, 12u);
    put(12, 64, 5);
    orv_trace_module_control_destroy(&m);
    orv_trace_shutdown();
    std::vector<orv_uint8_t> d = read_file(file);
    ASSERT_EQ(d.size(), 72u + 64);
    EXPECT_EQ(u32_at(d, 0), 0x11111111u);
}

TEST(TraceStart, FailedCommandLineTraceUndoesTheStart)
{
    // There is no fixture here, so the test clears leftover settings itself, before and after the
    // failing start.
    reset_settings();
    orv_trace_auto_opts_t o;
    orv_trace_auto_opts_defaults(&o);
    // A writable array, because the option takes a non-const pointer; the missing directory makes
    // opening the file fail.
    char bad[] = "/nonexistent-dir/x/cmd.tr";
    o.ptao_id = 12;
    o.ptao_spill_file = bad;
    ASSERT_EQ(orv_trace_opts_accumulate_filter(&o, "m:def"), ORV_OK);
    ASSERT_EQ(orv_trace_apply_auto_opts(&o), ORV_OK);
    ASSERT_EQ(orv_trace_common_init(), ORV_OK);
    orv_test_log_capture cap;
    EXPECT_EQ(orv_trace_init(), ORV_E_FILEIO_NO_FILE);
    EXPECT_FALSE(orv_trace_check_initted());
    orv_trace_lock();
    // The failure comes from trace 12, yet the default trace must be gone too: a failed start
    // leaves nothing half running.
    EXPECT_EQ(orv_trace_ht_find(1, ORV_FALSE), nullptr);
    orv_trace_unlock();
    reset_settings();
    /* A later start without the bad trace works. */
    ASSERT_EQ(orv_trace_init(), ORV_OK);
    orv_trace_shutdown();
}

} // namespace
