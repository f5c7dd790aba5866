/* Trace sets and filters in text, the module registry and wishlist, and
 * the trace options. */
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "common/orv_error.h"
#include "common/orv_trace_internal.h"
#include "tests/common/orv_trace_test_util.h"
#include "tests/support/orv_test_log.h"

using namespace orv_test_trace;

namespace {

// Checks how trace settings get from text into effect: set strings are parsed into bit words,
// filter strings into lists of modules with sets, and filters are applied to registered modules or
// kept as wishes until a module registers. The parser tests run tables of inputs and look for the
// logged message when one is refused. The registry tests share two module records that must be
// unlinked before the fixture shuts down, and the option tests reset the global settings before
// and after each run.
struct set_case {
    const char *module;
    const char *text;
    orv_status_t status;
    orv_uint64_t word0;
    orv_uint64_t word1;
    const char *message; /* part of the logged error, or null */
};

TEST(TraceSets, TextForms)
{
    // A set is a row of 64-bit words, so bit 64 of a number is bit 0 of word1, as in the row with
    // 0x10000000000000000. Items between commas are combined: attr_cache gives 0x10000, and with
    // 0x1 the result is 0x10001. Empty items are skipped. Case matters for the rpc letters but not
    // for the fmm group names.
    const set_case cases[] = {
        {"fmm", "0x3", 0, 0x3, 0, nullptr},
        {"fmm", "attr_cache,0x1", 0, 0x10001, 0, nullptr},
        {"fmm", "ATTR_CACHE", 0, 0x10000, 0, nullptr},
        {"fmm", "rename,lookup", 0, 0, (1ull << 16) | (1ull << 26), nullptr},
        {"fmm", "obj_update_parent_info,upi", 0, 0x80000, 1ull << 13, nullptr},
        {"fmm", "no_such_group", ORV_E_PARSE, 0, 0, "error parsing substring \"no_such_group\""},
        {"rmm", "failover,volume", 0, 0x50000, 0, nullptr},
        {"smm", "rpc", 0, 0x403F20001ull, 0, nullptr},
        {"mgr", "heartbeat", 0, 0x10000, 0, nullptr},
        {"rpc", "def", 0, 0x1, 0, nullptr},
        {"rpc", "vis,ext", 0, 0x13, 0, nullptr},
        {"rpc", "sup", 0, 0x17, 0, nullptr},
        {"rpc", "0b101", 0, 0x5, 0, nullptr},
        {"rpc", "12", 0, 12, 0, nullptr},
        {"rpc", "0x10000000000000000", 0, 0, 1, nullptr},
        {"rpc", ",,def,", 0, 0x1, 0, nullptr},
        {"rpc", "", 0, 0, 0, nullptr},
        {"rpc", "foo", ORV_E_PARSE, 0, 0, "in \"foo\": unexpected character \"f\""},
        {"rpc", "x-y", ORV_E_PARSE, 0, 0, "in \"x-y\": could not parse character \"-\""},
        {"rpc", "0b102", ORV_E_PARSE, 0, 0, "unexpected character \"2\""},
        {"rpc", "DEF", ORV_E_PARSE, 0, 0, "unexpected character"},
    };
    for (const auto &c : cases) {
        // A new capture for each row, so that the first logged entry belongs to this row.
        orv_test_log_capture cap;
        // The parser takes a writable string and may change it while it works, so it gets a copy
        // instead of the literal. A new row must fit in 64 bytes with its terminator.
        char text[64];
        strcpy(text, c.text);
        orv_trace_set_t sets;
        orv_status_t st = orv_trace_string_to_sets(c.module, text, &sets);
        EXPECT_EQ(st, c.status) << c.module << ":" << c.text;
        EXPECT_STREQ(text, c.text) << "the text is restored";
        // The words are compared only after success; sets is not initialized here, and a failed
        // parse promises nothing about it.
        if (st == ORV_OK) {
            EXPECT_EQ(sets.words[0], c.word0) << c.text;
            EXPECT_EQ(sets.words[1], c.word1) << c.text;
        }
        if (c.message != nullptr) {
            ASSERT_FALSE(cap.syslog().empty()) << c.text;
            EXPECT_NE(cap.syslog()[0].text.find(c.message), std::string::npos) << cap.syslog()[0].text;
        }
    }
}

TEST(TraceSets, AllSetsEveryBit)
{
    char text[] = "all";
    orv_trace_set_t sets;
    // "all" needs no module name, so null is accepted here.
    ASSERT_EQ(orv_trace_string_to_sets(nullptr, text, &sets), ORV_OK);
    for (orv_uint64_t w : sets.words)
        EXPECT_EQ(w, ~0ull);
}

TEST(TraceFilterText, ParsesItemsAndAliases)
{
    orv_trace_module_filter_t f = {};
    ASSERT_EQ(orv_trace_string_to_filter(&f, "fmm:0x3;fm_client:def;rmm:failover;fmm:attr_cache;rpc:0x40;"), ORV_OK);
    // Five items give four entries: the second fmm replaces the sets of the first, 0x3 becoming
    // 0x10000 rather than 0x10003, and keeps its place in the list. The semicolon at the end adds
    // nothing.
    ASSERT_EQ(f.ptmf_n_used, 4u);
    EXPECT_STREQ(f.ptmf_modules[0].ptms_name, "fmm");
    EXPECT_EQ(f.ptmf_modules[0].ptms_sets.words[0], 0x10000u) << "a repeated module keeps the last sets";
    // fm_client is an alias, and the entry is stored under the module's real name.
    EXPECT_STREQ(f.ptmf_modules[1].ptms_name, "fm_cli_call");
    EXPECT_STREQ(f.ptmf_modules[2].ptms_name, "rmm");
    EXPECT_STREQ(f.ptmf_modules[3].ptms_name, "rpc");
    // The same variable is filled again below, so the free has to leave it as an empty filter.
    orv_trace_filter_free(&f);

    /* The array grows past its first ten entries. */
    std::string many;
    for (int i = 0; i < 25; i++)
        many += "m" + std::to_string(i) + ":" + std::to_string(i) + ";";
    ASSERT_EQ(orv_trace_parse_module_opts(&f, many.c_str()), ORV_OK);
    EXPECT_EQ(f.ptmf_n_used, 25u);
    // Space is added ten entries at a time: 10, 20, then 30 for the 25 modules.
    EXPECT_EQ(f.ptmf_n_available, 30u);
    // The module names here are made up, and a plain number is still accepted as their set.
    EXPECT_EQ(f.ptmf_modules[24].ptms_sets.words[0], 24u);
    orv_trace_parse_module_opts_free(&f);
}

TEST(TraceFilterText, RejectsBadItems)
{
    struct {
        const char *text;
        const char *message;
    } cases[] = {
        {"fmm", "no \":\" parsing \"fmm\""},
        {"fmm:", "no value parsing \"fmm:\""},
        {":def", "no name parsing \":def\""},
        {"rpc:foo", "trace: failed to parse \"rpc:foo\""},
        {"a_module_name_of_thirty_two_chars:def", "longer than 31 bytes"},
    };
    for (const auto &c : cases) {
        orv_test_log_capture cap;
        orv_trace_module_filter_t f = {};
        EXPECT_EQ(orv_trace_string_to_filter(&f, c.text), ORV_E_PARSE) << c.text;
        bool found = false;
        // The expected text may come after other messages, so all captured entries are searched.
        for (const auto &e : cap.syslog())
            found |= e.text.find(c.message) != std::string::npos;
        EXPECT_TRUE(found) << c.text;
        // Freed after a failed parse too, so the free must cope with whatever state the failure
        // left.
        orv_trace_filter_free(&f);
    }
    orv_trace_module_filter_t f = {};
    // Null arguments are reported as invalid, not as a parse error.
    EXPECT_EQ(orv_trace_string_to_filter(&f, nullptr), ORV_E_INVAL);
    EXPECT_EQ(orv_trace_string_to_filter(nullptr, "fmm:def"), ORV_E_INVAL);
}

class TraceRegistry : public Fixture {
protected:
    // The registry links these records themselves, not copies, so they have to stay in place while
    // registered.
    orv_trace_module_control_t a = {}, b = {};
    void TearDown() override
    {
        // Both records leave the registry before the base class shuts down and before their memory
        // goes. Some tests never create b, so destroying a zeroed record must work.
        orv_trace_module_control_destroy(&a);
        orv_trace_module_control_destroy(&b);
        Fixture::TearDown();
    }
    static void apply(orv_uint32_t id, const char *text)
    {
        orv_trace_module_filter_t f = {};
        // A failed ASSERT leaves this helper but not the calling test, which goes on without the
        // filter applied.
        ASSERT_EQ(orv_trace_string_to_filter(&f, text), ORV_OK);
        EXPECT_EQ(orv_trace_set_filter(id, &f), ORV_OK);
        // The filter is freed at once, yet its wishes are honoured later, so the registry must not
        // depend on the memory of f.
        orv_trace_filter_free(&f);
    }
};

TEST_F(TraceRegistry, WishesWaitForRegistration)
{
    // No module of this name exists yet, so the setting is kept as a wish and takes effect when
    // the record is created.
    apply(7, "late_module:0x6");
    ASSERT_EQ(orv_trace_module_control_create("late_module", &a), ORV_OK);
    EXPECT_TRUE(a.tmc_enabled);
    EXPECT_EQ(a.tmc_id, 7u);
    EXPECT_EQ(a.tmc_sets.words[0], 0x6u);
    // One shared bit is enough for a module to be on: 0x2 is part of 0x6, 0x1 is not.
    EXPECT_TRUE(orv_trace_module_is_on(&a, 0x2));
    EXPECT_FALSE(orv_trace_module_is_on(&a, 0x1));

    ASSERT_EQ(orv_trace_module_control_create("plain_module", &b), ORV_OK);
    EXPECT_FALSE(b.tmc_enabled);
    // Without a wish a module starts disabled and attached to trace 1.
    EXPECT_EQ(b.tmc_id, 1u);

    // A local record that must never get linked: the registry would keep a pointer to it after the
    // test ends.
    orv_trace_module_control_t dup = {};
    EXPECT_EQ(orv_trace_module_control_create("plain_module", &dup), ORV_E_TRACE_MODULE_REGISTERED);
    EXPECT_EQ(orv_trace_module_control_create("", &dup), ORV_E_INVAL);
    orv_trace_module_control_t *found = nullptr;
    EXPECT_EQ(orv_trace_lookup_module("late_module", &found), ORV_OK);
    EXPECT_EQ(found, &a);
    // Names are compared whole; a prefix does not match.
    EXPECT_EQ(orv_trace_lookup_module("late", &found), ORV_E_TRACE_MODULE_NOT_REGISTERED);
}

/* A layer started twice creates its record again while it is still linked:
 * that must be refused without touching the record, or the registry loses
 * the records after it and keeps one without a name. */
TEST_F(TraceRegistry, CreatingALinkedRecordAgainLeavesTheRegistryWhole)
{
    ASSERT_EQ(orv_trace_module_control_create("older", &b), ORV_OK);
    apply(7, "again:0x6");
    ASSERT_EQ(orv_trace_module_control_create("again", &a), ORV_OK);
    // The counter must not move when a create is refused, or it would no longer agree with the
    // modules that are on.
    orv_int32_t enabled = orv_trace_enabled;
    EXPECT_EQ(orv_trace_module_control_create("again", &a), ORV_E_TRACE_MODULE_REGISTERED);
    // The record is what is already linked, so another name does not help.
    EXPECT_EQ(orv_trace_module_control_create("other", &a), ORV_E_TRACE_MODULE_REGISTERED);
    EXPECT_STREQ(a.tmc_name, "again");
    EXPECT_TRUE(a.tmc_enabled);
    EXPECT_EQ(a.tmc_id, 7u);
    EXPECT_EQ(orv_trace_enabled, enabled);
    orv_trace_module_control_t *found = nullptr;
    // The older record can still be found, which shows that the chain was not cut at the refused
    // record.
    EXPECT_EQ(orv_trace_lookup_module("older", &found), ORV_OK);
    EXPECT_EQ(found, &b);
    EXPECT_EQ(orv_trace_lookup_module("again", &found), ORV_OK);
    EXPECT_EQ(found, &a);
}

TEST_F(TraceRegistry, UnregisteringLeavesAWish)
{
    apply(7, "m:0x6");
    ASSERT_EQ(orv_trace_module_control_create("m", &a), ORV_OK);
    orv_int32_t enabled = orv_trace_enabled;
    ASSERT_EQ(orv_trace_unregister_module(&a), ORV_OK);
    EXPECT_FALSE(a.tmc_enabled);
    // Taking an enabled module out lowers the counter by one.
    EXPECT_EQ(orv_trace_enabled, enabled - 1);
    EXPECT_EQ(orv_trace_unregister_module(&a), ORV_E_TRACE_MODULE_NOT_REGISTERED);
    // The unregistering left the id and sets behind as a wish, so registering again brings back
    // trace 7 without a new filter.
    ASSERT_EQ(orv_trace_register_module(&a), ORV_OK);
    EXPECT_TRUE(a.tmc_enabled);
    EXPECT_EQ(a.tmc_id, 7u);
}

TEST_F(TraceRegistry, GetFilterAndDisable)
{
    ASSERT_EQ(orv_trace_module_control_create("reg", &a), ORV_OK);
    apply(9, "reg:0x2;wished:0x4");
    orv_trace_module_filter_t f = {};
    ASSERT_EQ(orv_trace_get_filter(9, &f), ORV_OK);
    // The answer joins registered modules and open wishes, the registered one first.
    ASSERT_EQ(f.ptmf_n_used, 2u);
    EXPECT_STREQ(f.ptmf_modules[0].ptms_name, "reg");
    EXPECT_EQ(f.ptmf_modules[0].ptms_sets.words[0], 0x2u);
    EXPECT_STREQ(f.ptmf_modules[1].ptms_name, "wished");

    {
        orv_test_log_capture cap;
        // The wished module has not registered, so the call lists it and returns ORV_E_NOT_FOUND;
        // that status means untraced modules were found.
        EXPECT_EQ(_orv_trace_list_untraced_modules(), ORV_E_NOT_FOUND);
        EXPECT_NE(cap.out().find("Modules not being traced:"), std::string::npos);
        EXPECT_NE(cap.out().find("wished"), std::string::npos);
    }
    ASSERT_EQ(orv_trace_disable(9), ORV_OK);
    EXPECT_FALSE(a.tmc_enabled);
    // Disabling puts the record back on trace 1, and the wish is dropped as well: the next query
    // finds no entries.
    EXPECT_EQ(a.tmc_id, 1u);
    ASSERT_EQ(orv_trace_get_filter(9, &f), ORV_OK);
    EXPECT_EQ(f.ptmf_n_used, 0u);
    orv_trace_filter_free(&f);

    // Claims three entries but has no array, which has to be refused before anything is read
    // through the pointer.
    orv_trace_module_filter_t bad = {3, 3, nullptr};
    EXPECT_EQ(orv_trace_get_filter(9, &bad), ORV_E_INVAL);
}

TEST_F(TraceRegistry, DefaultsTable)
{
    orv_trace_module_filter_t f = {};
    // An empty filter asks for nothing outside the table, so it counts as part of the defaults.
    EXPECT_TRUE(_orv_trace_is_filter_in_defaults(&f));
    ASSERT_EQ(orv_trace_string_to_filter(&f, "fmm:def;iopath:def"), ORV_OK);
    EXPECT_TRUE(_orv_trace_is_filter_in_defaults(&f));
    ASSERT_EQ(orv_trace_string_to_filter(&f, "other:def"), ORV_OK);
    EXPECT_FALSE(_orv_trace_is_filter_in_defaults(&f));
    orv_trace_filter_free(&f);
    int n = 0;
    // The table ends with an entry whose name is empty, not with a count. A module added to it
    // means changing the 22 below.
    while (orv_trace_default_trace_sets[n].ptms_name[0] != '\0')
        n++;
    EXPECT_EQ(n, 22);
}

/* ---- options ---- */

class TraceOptions : public ::testing::Test {
protected:
    orv_trace_auto_opts_t o;
    void SetUp() override
    {
        reset_settings();
        orv_trace_auto_opts_defaults(&o);
    }
    void TearDown() override
    {
        orv_getopt_destroy_trace_default_opts(&o);
        reset_settings();
    }
};

TEST_F(TraceOptions, DefaultsAndTable)
{
    EXPECT_EQ(o.ptao_buf_size, 102400u);
    EXPECT_EQ(o.ptao_default_trace_buffer_size, 1048576u);
    EXPECT_STREQ(o.default_sets_string, "def");
    EXPECT_EQ(orv_trace_apply_auto_opts(&o), ORV_OK);
    // Untouched defaults ask for no command-line trace, and applying them must not create one.
    EXPECT_EQ(orv_trace_cmd_opts.ptco_used, 0u);
    EXPECT_STREQ(orv_trace_debug_spill_dir, "/var/log");
    for (const auto &d : orv_trace_opt_table) {
        EXPECT_EQ(strncmp(d.name, "trace-", 6), 0);
        EXPECT_EQ(strncmp(d.env, "ORV_TRACE_", 10), 0);
    }
}

TEST_F(TraceOptions, CommandLineTrace)
{
    char file[] = "/tmp/x.tr";
    o.ptao_id = 12;
    o.ptao_spill_file = file;
    // 5 GiB is more than the size field may hold; the applied value is cut to 1073741824, which is
    // 1 GiB.
    o.ptao_buf_size = 5ull << 30;
    o.ptao_spill_non_buf = 1;
    ASSERT_EQ(orv_trace_opts_accumulate_filter(&o, "fmm:0x3"), ORV_OK);
    ASSERT_EQ(orv_trace_opts_accumulate_filter(&o, "rmm:volume"), ORV_OK);
    ASSERT_EQ(orv_trace_apply_auto_opts(&o), ORV_OK);
    const orv_trace_cmd_opts_t &c = orv_trace_cmd_opts;
    EXPECT_EQ(c.ptco_used, 1u);
    EXPECT_EQ(c.ptco_params.trace_id, 12u);
    EXPECT_EQ(c.ptco_params.size_in_bytes, 1073741824u);
    EXPECT_TRUE(c.ptco_params.spill_when_full);
    // Never asked for here: a spill file on the command line turns on appending by itself.
    EXPECT_TRUE(c.ptco_params.append_to_file);
    EXPECT_TRUE(c.ptco_params.spill_non_buf);
    // The two accumulate calls add up to one filter with both modules.
    EXPECT_EQ(c.ptco_filter.ptmf_n_used, 2u);
    // The default set string "def" was parsed on the way and gives bit 0.
    EXPECT_EQ(c.default_sets.words[0], 0x1u);
}

TEST_F(TraceOptions, BadCombinationsFail)
{
    char file[] = "/tmp/x.tr", empty[] = "";
    // Each row breaks one rule: a trace needs an id other than 4, a filter, and exactly one of
    // spill file, first and last. An empty spill name counts as a chosen mode but is refused as a
    // name.
    struct {
        const char *what;
        orv_uint32_t id;
        char *spill;
        bool first, last, filter;
        const char *message;
    } cases[] = {
        {"filter without id", 0, nullptr, false, false, true, "Must specify a trace id when tracing"},
        {"id 4", 4, nullptr, false, true, true, "May not specify trace ID 4 on the command-line"},
        {"no filter", 12, nullptr, false, true, false, "Must specify what modules and sets to trace"},
        {"spill and last", 12, file, false, true, true, "Must specify exactly one of"},
        {"no mode", 12, nullptr, false, false, true, "Must specify exactly one of"},
        {"empty spill name", 12, empty, false, false, true, "Cannot use a NULL file name"},
    };
    for (const auto &c : cases) {
        orv_test_log_capture cap;
        // Every row starts from the defaults, so nothing chosen for the row before can hide or
        // cause a failure.
        orv_trace_auto_opts_defaults(&o);
        o.ptao_id = c.id;
        o.ptao_spill_file = c.spill;
        o.ptao_first = c.first;
        o.ptao_last = c.last;
        if (c.filter) {
            ASSERT_EQ(orv_trace_opts_accumulate_filter(&o, "fmm:def"), ORV_OK);
        }
        EXPECT_NE(orv_trace_apply_auto_opts(&o), ORV_OK) << c.what;
        // A refused combination must leave the command-line trace unset.
        EXPECT_EQ(orv_trace_cmd_opts.ptco_used, 0u) << c.what;
        bool found = false;
        for (const auto &e : cap.syslog())
            found |= e.text.find(c.message) != std::string::npos;
        EXPECT_TRUE(found) << c.what;
        // Frees the filter gathered for this row. TearDown destroys the same options once more, so
        // a second destroy must do no harm.
        orv_getopt_destroy_trace_default_opts(&o);
    }
}

TEST_F(TraceOptions, LongNamesAreRefused)
{
    // 1024 characters, one more than the 1023 allowed.
    std::string long_name(1024, 'n');
    o.spill_on_shutdown = long_name.data();
    orv_test_log_capture cap;
    // The long name is not fatal: it is logged once and ignored, the setting stays empty, and
    // applying the options succeeds.
    ASSERT_EQ(orv_trace_apply_auto_opts(&o), ORV_OK);
    EXPECT_STREQ(orv_trace_spill_on_shutdown, "");
    ASSERT_EQ(cap.syslog().size(), 1u);
    EXPECT_EQ(cap.syslog()[0].text, "trace: shutdown time spill filename was too long (max 1023)\n");
}

// The suffix DeathTest makes googletest run this suite ahead of the others.
TEST(TraceOptionsDeathTest, BadOptionsExitWith1)
{
    orv_trace_auto_opts_t o;
    orv_trace_auto_opts_defaults(&o);
    o.ptao_id = 4;
    // The call ends the process on bad options, here id 4, so googletest runs it in a child
    // process and checks the exit code; the test process carries on.
    EXPECT_EXIT(orv_getopt_trace_apply_auto(&o), ::testing::ExitedWithCode(1), "");
}

} // namespace
