/* The wrapper's module: translation, options, memory and fsync hooks,
 * trace names, start and stop. */
#include <cerrno>
#include <cstring>

#include "common/orv_freelist.h"
#include "common/orv_getopt.h"
#include "common/orv_trace.h"
#include "common/orv_trace_module.h"
#include "tests/db/orv_db_fixture.h"
#include "tests/support/orv_test_log.h"

namespace {

TEST(DbStatus, TranslatesBySymbol)
{
    // The last rows probe the edges of Berkeley DB's own code range: -30900 and -30800 give 2868,
    // while -30799 and -31000, one step outside, give 2865, as does an unlisted positive value
    // such as 99. ENOMEM and DB_BUFFER_SMALL share status 5, so a status cannot be turned back
    // into its code.
    const struct {
        int ret;
        orv_status_t status;
    } cases[] = {
        {0, 0},
        {ENOENT, 8},
        {EIO, 2869},
        {ENOMEM, 5},
        {EACCES, 2866},
        {EEXIST, 9},
        {EINVAL, 7},
        {DB_BUFFER_SMALL, 5},
        {DB_DONOTINDEX, 2850},
        {DB_FOREIGN_CONFLICT, 2871},
        {DB_KEYEMPTY, 2852},
        {DB_KEYEXIST, 2853},
        {DB_LOCK_DEADLOCK, 2854},
        {DB_LOCK_NOTGRANTED, 2855},
        {DB_LOG_BUFFER_FULL, 2872},
        {DB_NOSERVER, 2856},
        {DB_NOTFOUND, 2859},
        {DB_OLD_VERSION, 2860},
        {DB_PAGE_NOTFOUND, 2861},
        {DB_RUNRECOVERY, 2862},
        {DB_SECONDARY_BAD, 2863},
        {DB_VERIFY_BAD, 2864},
        {DB_VERSION_MISMATCH, 2873},
        {DB_HEAP_FULL, 2868},
        {DB_TIMEOUT, 2868},
        {-30900, 2868},
        {-30999, 5},
        {-30800, 2868},
        {-30799, 2865},
        {-31000, 2865},
        {-29000, 2865},
        {99, 2865},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.status, orv_db_status_from_bdb(c.ret)) << c.ret;
}

orv_getopt_auto_t *block()
{
    // One static block serves the option tests. A call wipes it and returns the same address, so
    // fill and apply one block before asking for the next.
    static orv_getopt_auto_t b;
    memset(&b, 0, sizeof(b));
    return &b;
}

/* The parsed defaults, as the option machinery writes them. */
orv_db_auto_opts_t *defaults(orv_getopt_auto_t *b)
{
    orv_db_auto_opts_t *o = &b->db_auto_opts;
    o->clean_interval = {300, 0};
    o->clean_interval_active = {1, 0};
    o->ckpt_interval = {4, 0};
    o->ckpt_threshold = 131072;
    o->cklock_interval = {1, 0};
    o->cklock_always = ORV_TRUE;
    orv_uint64_t log_max = 1048576;
    // The parsed size is 64 bits wide, so its eight bytes are copied in raw. An assignment would
    // convert to the member's declared type and could lose the high half that the 4 GiB cases rely
    // on.
    memcpy(&o->log_max_bytes, &log_max, sizeof(log_max));
    return o;
}

TEST(DbOptions, RefusedPeriodsKeepTheirDefaults)
{
    // Applying writes the process-wide options, so they are put back at the end. The checks in
    // between are EXPECTs, which carry on after a failure; a failing ASSERT would return before
    // the restore.
    orv_db_auto_opts_t saved = orv_db_auto_opts;
    const orv_timespec_t bad[] = {{0, 0}, {5, 1000000000u}, {0, 4000000000u}};
    for (const orv_timespec_t &v : bad) {
        orv_getopt_auto_t *b = block();
        orv_db_auto_opts_t *o = defaults(b);
        o->clean_interval = o->clean_interval_active = o->ckpt_interval = o->cklock_interval = v;
        orv_test_log_capture cap;
        orv_getopt_db_apply_auto(b);
        EXPECT_EQ(300u, orv_db_auto_opts.clean_interval.ts_sec);
        EXPECT_EQ(1u, orv_db_auto_opts.clean_interval_active.ts_sec);
        EXPECT_EQ(4u, orv_db_auto_opts.ckpt_interval.ts_sec);
        EXPECT_EQ(1u, orv_db_auto_opts.cklock_interval.ts_sec);
        EXPECT_EQ(0u, orv_db_auto_opts.cklock_interval.ts_nsec);
        // The nanosecond range is judged before zero: {0, 4000000000} has no seconds yet is
        // reported as invalid, and {5, 1000000000} is one past the largest legal 999999999.
        const char *what = v.ts_nsec >= 1000000000u ? "invalid" : "zero";
        std::string out = cap.out();
        for (const char *field : {"clean_interval-", "clean_interval_active:", "ckpt_interval-", "cklock_interval-"})
            EXPECT_NE(std::string::npos, out.find(std::string("db: ignoring auto-option for ") + field +
                                                  " timespec " + what + "\n"))
                << field << " " << what;
    }
    orv_getopt_auto_t *b = block();
    defaults(b)->ckpt_interval = {7, 500};
    orv_getopt_db_apply_auto(b);
    EXPECT_EQ(7u, orv_db_auto_opts.ckpt_interval.ts_sec);
    EXPECT_EQ(500u, orv_db_auto_opts.ckpt_interval.ts_nsec);
    orv_db_auto_opts = saved;
}

TEST(DbOptions, CheckpointThresholdInKibibytesAndLogSizeIn32Bits)
{
    orv_db_auto_opts_t saved = orv_db_auto_opts;
    const struct {
        orv_uint64_t bytes;
        orv_uint32_t kbytes;
    } cases[] = {{0, 0}, {1, 1}, {1024, 1}, {1025, 2}, {131072, 128}, {(orv_uint64_t)UINT32_MAX * 1024 + 1, 131072},
                 {UINT64_MAX, 131072}};
    // Bytes round up to KiB, so 1025 becomes 2. UINT32_MAX * 1024 + 1 needs one KiB more than 32
    // bits can count, so 131072 KiB is used instead. UINT64_MAX also catches rounding that adds
    // 1023 first, which would wrap to 1022 and give 0.
    for (const auto &c : cases) {
        orv_getopt_auto_t *b = block();
        defaults(b)->ckpt_threshold = c.bytes;
        orv_getopt_db_apply_auto(b);
        EXPECT_EQ(c.bytes, orv_db_auto_opts.ckpt_threshold);
        EXPECT_EQ(c.kbytes, orv_db_auto_opts.ckpt_threshold_kbytes) << c.bytes;
    }
    /* 4 GiB and more do not fit the wrapper's 32 bits: refused. */
    const struct {
        orv_uint64_t parsed;
        orv_uint32_t kept;
    } logs[] = {{2097152, 2097152}, {0xffffffffull, 0xffffffffu}, {0x100000000ull, 1048576}, {0x100100000ull, 1048576}};
    // The 0xffffffff row is accepted into the global, yet the next row expects 1048576: a refused
    // size falls back to the default, not to the last accepted value.
    for (const auto &c : logs) {
        orv_getopt_auto_t *b = block();
        memcpy(&defaults(b)->log_max_bytes, &c.parsed, sizeof(c.parsed));
        orv_test_log_capture cap;
        orv_getopt_db_apply_auto(b);
        EXPECT_EQ(c.kept, orv_db_auto_opts.log_max_bytes) << c.parsed;
        // The low 32 bits of 0x100100000 are 1048576, the same as the default, so for that row
        // only the logged refusal tells a fallback from a truncation.
        EXPECT_EQ(c.parsed > 0xffffffffull, cap.out().find("log_max_bytes") != std::string::npos);
    }
    orv_db_auto_opts = saved;
}

/* The options as a program parses them, then applied. */
TEST(DbOptions, CommandLineParsedThenApplied)
{
    orv_db_auto_opts_t saved = orv_db_auto_opts;
    const char *words[] = {"prog", "--db-log-maxsize=5g", "--db-clean-period=0", "--db-checkpoint-threshold=1025",
                           "--db-deadlock-always-check=off", "--db-deadlock-poll-period=2.5", nullptr};
    orv_optset_t set;
    orv_optset_init(&set, 6, (char **)words);
    orv_getopt_parse_only(&set, nullptr, nullptr, 6, (char **)words);
    orv_test_log_capture cap;
    orv_getopt_db_apply_auto(set.auto_opts);
    EXPECT_EQ(1048576u, orv_db_auto_opts.log_max_bytes); /* 5 GiB refused */
    EXPECT_EQ(300u, orv_db_auto_opts.clean_interval.ts_sec);
    EXPECT_EQ(2u, orv_db_auto_opts.ckpt_threshold_kbytes);
    EXPECT_FALSE(orv_db_auto_opts.cklock_always);
    EXPECT_EQ(2u, orv_db_auto_opts.cklock_interval.ts_sec);
    EXPECT_EQ(500000000u, orv_db_auto_opts.cklock_interval.ts_nsec);
    EXPECT_NE(std::string::npos, cap.out().find("db: ignoring auto-option for clean_interval- timespec zero\n"));
    EXPECT_NE(std::string::npos, cap.out().find("log_max_bytes"));
    orv_optset_destroy(&set);
    orv_db_auto_opts = saved;
}

class DbHooks : public orv_db_test {};

orv_uint64_t total_of(void *p)
{
    orv_uint64_t t;
    // A 40-byte header sits before the pointer handed out, and its first eight bytes hold the
    // total size, header included: a request for 10 bytes records 50.
    memcpy(&t, (char *)p - 40, sizeof(t));
    return t;
}

TEST_F(DbHooks, MallocSizeClassesAndHeader)
{
    // With the header added, the sizes straddle the class limits: 472 makes 512 and 473 makes 513,
    // 10200 makes 10240 and 10201 makes 10241. A request for zero bytes still yields a block to
    // free.
    for (size_t n : {0, 1, 472, 473, 10200, 10201, 50000}) {
        unsigned char *p = (unsigned char *)orv_db_malloc(n);
        ASSERT_NE(nullptr, p);
        EXPECT_EQ(n + 40, total_of(p));
        for (size_t i = 0; i < n; i++)
            ASSERT_EQ(0, p[i]);
        memset(p, 0xa5, n);
        orv_db_free(p);
    }
    orv_db_free(nullptr);
}

TEST_F(DbHooks, ReallocKeepsMovesAndZeroes)
{
    /* a shrink keeps the pointer and the recorded size */
    char *p = (char *)orv_db_malloc(600);
    EXPECT_EQ(p, orv_db_realloc(p, 100));
    EXPECT_EQ(640u, total_of(p));
    orv_db_free(p);
    /* 400 -> 600 moves to a 10240-byte block, which then grows in place */
    p = (char *)orv_db_malloc(400);
    memset(p, 'x', 400);
    char *q = (char *)orv_db_realloc(p, 600);
    ASSERT_NE(nullptr, q);
    // 400 + 40 = 440 fits a 512-byte block and 640 does not, so the data has to move. The old
    // pointer is only compared here, not read.
    EXPECT_NE(p, q);
    EXPECT_EQ(std::string(400, 'x'), std::string(q, 400));
    EXPECT_EQ(640u, total_of(q));
    EXPECT_EQ(q, orv_db_realloc(q, 10200));
    EXPECT_EQ(10240u, total_of(q));
    /* ... and beyond 10240 bytes to a general block */
    char *r = (char *)orv_db_realloc(q, 20000);
    ASSERT_NE(nullptr, r);
    EXPECT_EQ(std::string(400, 'x'), std::string(r, 400));
    /* 20000 -> 30000 resizes the general block and zeroes the tail */
    memset(r, 0xab, 20000);
    char *s = (char *)orv_db_realloc(r, 30000);
    ASSERT_NE(nullptr, s);
    EXPECT_EQ(30040u, total_of(s));
    EXPECT_EQ(std::string(20000, (char)0xab), std::string(s, 20000));
    EXPECT_EQ(std::string(10000, '\0'), std::string(s + 20000, 10000));
    // Size 0 returns null and ends the block's life, so s is not freed again. A null pointer makes
    // realloc act as malloc on the next line.
    EXPECT_EQ(nullptr, orv_db_realloc(s, 0));
    char *t = (char *)orv_db_realloc(nullptr, 10);
    EXPECT_EQ(50u, total_of(t));
    orv_db_free(t);
}

int fsync_results[2];
int fsync_calls;
int scripted_fsync(int)
{
    // The index stops at 1, so a third call would repeat the second result instead of reading past
    // the array, and the counter would still expose it.
    int r = fsync_results[fsync_calls < 2 ? fsync_calls : 1];
    fsync_calls++;
    return r;
}

// A retry that succeeds does not hide the first failure: {-1, 0} makes two calls and still returns
// -1. After a failed fsync the kernel may have dropped the dirty pages, so a later success does
// not prove that the data reached the disk.
TEST_F(DbHooks, FsyncRetriesOnceAndReportsAnyFailure)
{
    const struct {
        int first, second, calls, result;
    } cases[] = {{0, 0, 1, 0}, {-1, 0, 2, -1}, {-1, -1, 2, -1}};
    int (*saved)(int) = orv_db_fsync_sys;
    orv_db_fsync_sys = scripted_fsync;
    for (const auto &c : cases) {
        fsync_results[0] = c.first;
        fsync_results[1] = c.second;
        fsync_calls = 0;
        EXPECT_EQ(c.result, orv_db_fsync(3));
        EXPECT_EQ(c.calls, fsync_calls);
    }
    orv_db_fsync_sys = saved;
    EXPECT_EQ(-1, orv_db_fsync(-1)); /* the real one on a bad descriptor */
    EXPECT_EQ(0, orv_db_yield(1, 0));
}

TEST(DbTrace, NameFieldKeepsTheEndOfLongNames)
{
    std::string name;
    for (int i = 0; i < 50; i++)
        name += (char)('A' + i % 26) ;
    char out[ORV_DB_TRACE_NAME_LEN];
    orv_db_trace_name_copy(out, name.c_str());
    // The field holds 40 bytes with its NUL. For 50 characters the copy starts at 50 - 40 = 10 and
    // takes 39, indexes 10 to 48.
    EXPECT_EQ(name.substr(10, 39), std::string(out));
    EXPECT_EQ('\0', out[39]);
    orv_db_trace_name_copy(out, "short");
    EXPECT_EQ("short", std::string(out));
}

TEST_F(DbHooks, StartStopCountsUses)
{
    EXPECT_TRUE(orv_db_check_initted());
    // The wrapper is already running, so this init adds a use and the shutdown takes away only
    // that one, leaving the wrapper up.
    EXPECT_EQ(ORV_OK, orv_db_init());
    EXPECT_EQ(ORV_OK, orv_db_shutdown());
    EXPECT_TRUE(orv_db_check_initted());
    /* the default options clean logs from one global timer */
    EXPECT_TRUE(orv_db_env_global_clean);
}

} // namespace

namespace {

/* The wrapper's records (type 20) in a collected trace buffer: event and
 * the record's bytes. */
std::vector<std::pair<orv_uint32_t, std::string>> db_records(orv_uint32_t id)
{
    std::vector<orv_uint8_t> buf(1 << 20);
    orv_uint32_t got = 0;
    orv_trace_collect(id, buf.data(), (orv_uint32_t)buf.size(), 0, &got, nullptr);
    std::vector<std::pair<orv_uint32_t, std::string>> out;
    // Records of other types may lie in between, so the scan moves one word at a time until it
    // meets the wrapper's type in the top byte and an event from 1 to 24 in the low half.
    for (size_t off = 0; off + 4 <= got; off += 4) {
        orv_uint32_t code;
        memcpy(&code, &buf[off], 4);
        if ((code >> 24) != ORV_DB_TRACE_TYPE || (code & 0xffff) == 0 || (code & 0xffff) > 24)
            continue;
        orv_uint32_t ev = code & 0xffff;
        // The length follows from the event: 80 bytes for 1 to 3, 120 for 24 and 56 for the rest.
        // A record cut off by the end of the collected bytes ends the scan.
        size_t len = ev <= 3 ? 80 : ev == 24 ? 120 : 56;
        if (off + len > got)
            break;
        out.emplace_back(ev, std::string((const char *)&buf[off], len));
        off += len - 4;
    }
    return out;
}

using DbTraceRecords = orv_db_test;

TEST_F(DbTraceRecords, OperationsWriteTheirRecords)
{
    orv_trace_module_enable_external(&orv_db_trace_ctrl);
    orv_uint32_t id = orv_trace_module_id(&orv_db_trace_ctrl);
    db_records(id); /* whatever came before */
    const std::string file = "traced-database-file-with-a-long-name-of-52-chars.db";
    DB *db = make_db(file.c_str());
    put(db, "k", "v");
    DBT k = orv_db_test_dbt("missing"), d = {};
    d.flags = DB_DBT_MALLOC;
    EXPECT_EQ(ORV_E_DB_NOTFOUND, orv_db_get(db, nullptr, &k, &d, 0));
    EXPECT_EQ(ORV_OK, orv_db_close(db, 0));
    orv_trace_module_disable_external(&orv_db_trace_ctrl);
    auto recs = db_records(id);
    std::vector<orv_uint32_t> events;
    for (auto &r : recs)
        events.push_back(r.first);
    const std::vector<orv_uint32_t> want = {ORV_DB_TR_ENVOPEN, ORV_DB_TR_CREATE,     ORV_DB_TR_TXN_BEGIN,
                                            ORV_DB_TR_PUT,     ORV_DB_TR_TXN_COMMIT, ORV_DB_TR_TXN_CKPT,
                                            ORV_DB_TR_GET,     ORV_DB_TR_CLOSE};
    // This is an ASSERT because recs[1] and recs[6] are indexed below.
    ASSERT_EQ(want, events);
    orv_db_open_tracerec_t create;
    memcpy(&create, recs[1].second.data(), sizeof(create));
    EXPECT_EQ((20u << 24) + 3, create.hdr.hdr.event_code);
    EXPECT_EQ(file.substr(file.size() - 40, 39), std::string(create.name));
    EXPECT_EQ((orv_uint64_t)(uintptr_t)db, create.hdr.ptr);
    orv_db_tracerec_t get;
    memcpy(&get, recs[6].second.data(), sizeof(get));
    EXPECT_EQ(ORV_E_DB_NOTFOUND, get.status);
    EXPECT_EQ((orv_uint64_t)(uintptr_t)db, get.hdr.ptr);
}

TEST_F(DbTraceRecords, AFailedInsertionSwitchesTheModuleOff)
{
    orv_trace_set_t sets{};
    sets.words[0] = ~0ull;
    orv_trace_module_maybe_activate(&orv_db_trace_ctrl, 0x7fff0001, &sets); /* no such trace */
    ASSERT_TRUE(orv_db_trace_ctrl.tmc_enabled);
    orv_test_log_capture cap;
    // Losing the trace does not fail the operation: the open still succeeds, and the module turns
    // itself off.
    EXPECT_EQ(ORV_OK, orv_db_envopen(0, dir.path().c_str(), nullptr, &env));
    EXPECT_FALSE(orv_db_trace_ctrl.tmc_enabled);
    EXPECT_NE(std::string::npos, cap.syslog().at(0).text.find("db: trace insertion failure, tracing disabled"));
}

} // namespace
