/*
 * Tests the option parser from registration, through parsing, to the values stored in variables
 * and in the block of automatic options. The Getopt fixture registers options over an argument
 * list it owns, parses, and leaves the results in its own fields. A set must be destroyed before
 * the next one is built in the same fixture. User errors and listings end the process, so they run
 * in a child or with a replaced exit procedure that jumps back. GetoptApply goes one step further
 * and hands the parsed values to the library's modules while the library is stopped.
 */
#include <gtest/gtest.h>
#include <setjmp.h>

#include <stdlib.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "common/orv_assert.h"
#include "common/orv_error.h"
#include "common/orv_getopt.h"
#include "common/orv_getopt_auto.h"
#include "fs/fm/client/orv_fm_client_cb.h"
#include "common/orv_mem.h"
#include "common/orv_mem_internal.h"
#include "net/orv_sock_global.h"
#include "rpc/api/orv_rpc_init.h"
#include "tests/support/orv_test_runtime.h"

namespace {

// Cleared before and after each fixture test, so that neither the surrounding environment nor an
// earlier test supplies an option value.
const char *const test_env_vars[] = {"ORV_GETOPT_ARGS_UNQUOTED", "ORV_TEST_NUM", "ORV_TEST_COUNT",
                                     "ORV_TRACE_SPILL_FILE", "ORV_MEM_FENCEPOST_SIZE", "ORV_RANDOM_SEED",
                                     "ORV_FM_CLIENT_CB_IPV4_MAX_LISTENER_SOCKETS"};

/* A program with one option of most types. */
struct Getopt : ::testing::Test {
    orv_optset_t set{};
    // True while set has to be destroyed. A test that destroys the set itself must clear this, or
    // TearDown destroys it a second time.
    bool built = false;
    char *saved_prog = nullptr;
    // Owns the text that argv points into, so it must stay unchanged for as long as the set is in
    // use.
    std::vector<std::string> words;
    std::vector<char *> argv;

    int verbose = 0, count = 0, boolean = 0;
    orv_int32_t num = 0;
    orv_uint8_t u8 = 0;
    orv_int8_t i8 = 0;
    orv_uint64_t u64 = 0, size = 0;
    orv_int64_t i64 = 0;
    orv_uint32_t tsec = 0;
    orv_timespec_t ts{};
    char *name = nullptr;
    // Holds seven characters and the terminator: "1234567" fits, and "12345678" is refused with
    // "max 7".
    char buf[8] = {};
    char ch = 0;
    orv_getopt_strlist_t *list = nullptr;

    void SetUp() override
    {
        saved_prog = orv_progname;
        for (const char *v : test_env_vars)
            unsetenv(v);
    }
    void TearDown() override
    {
        // The list nodes are released apart from the set. In tests that never use --list the head
        // is still null here.
        orv_getopt_strlist_release(&list);
        if (built)
            orv_optset_destroy(&set);
        orv_progname = saved_prog;
        // One test replaces this process-wide check, so the normal one is put back even if that
        // test stops early.
        orv_getopt_privileged_proc = orv_sys_getopt_privileged;
        for (const char *v : test_env_vars)
            unsetenv(v);
    }

    // Initialises set and registers the options but does not parse, which leaves room to add
    // arguments, a version or other output streams before parse() runs.
    void build(const std::vector<std::string> &args)
    {
        words = {"prog"};
        words.insert(words.end(), args.begin(), args.end());
        argv.clear();
        // Pointers are taken only once words has its final size; adding a string later could move
        // the others and leave argv dangling.
        for (auto &w : words)
            argv.push_back(w.data());
        argv.push_back(nullptr);
        // The count comes from words, so it leaves out the null pointer that ends argv.
        orv_optset_init(&set, (int)words.size(), argv.data());
        built = true;
        orv_add_optional_arg(&set, "verbose", 'v', "be verbose", ORV_ARG_NONE, 0, nullptr, nullptr, &verbose, 0, 0);
        orv_add_optional_arg(&set, "count", 'c', "count", ORV_ARG_NONE, 0, nullptr, nullptr, &count, 0, 0);
        orv_add_option_env_var(&set, "count", "ORV_TEST_COUNT");
        orv_add_optional_arg(&set, "num", 'n', "a number", ORV_ARG_INT32, 0, nullptr, nullptr, &num, 0, 0);
        orv_add_option_env_var(&set, "num", "ORV_TEST_NUM");
        orv_add_optional_arg(&set, "u8", 0, "", ORV_ARG_UINT8, 0, nullptr, nullptr, &u8, 0, 0);
        orv_add_optional_arg(&set, "i8", 0, "", ORV_ARG_INT8, 0, nullptr, nullptr, &i8, 0, 0);
        orv_add_optional_arg(&set, "u64", 0, "", ORV_ARG_UINT64, 0, nullptr, nullptr, &u64, 0, 0);
        orv_add_optional_arg(&set, "i64", 0, "", ORV_ARG_INT64, 0, nullptr, nullptr, &i64, 0, 0);
        orv_add_optional_arg(&set, "tsec", 0, "", ORV_ARG_TIMESPEC_SEC, 0, nullptr, nullptr, &tsec, 0, 0);
        orv_add_optional_arg(&set, "size", 's', "a size", ORV_ARG_BYTE_SIZE, 0, nullptr, nullptr, &size, 0, 0);
        orv_add_optional_arg(&set, "time", 0, "a time", ORV_ARG_TIMESPEC, 0, nullptr, nullptr, &ts, 0, 0);
        orv_add_optional_arg(&set, "bool", 0, "", ORV_ARG_BOOL, 0, nullptr, nullptr, &boolean, 0, 0);
        orv_add_optional_arg(&set, "name", 0, "", ORV_ARG_STRING, 0, nullptr, nullptr, &name, 0, 0);
        orv_set_option_nodash_ok(&set, "name");
        // The default travels as an integer: here it is the address of "abc", while ch passes the
        // character 'x' itself. The last argument is the capacity of buf.
        orv_add_optional_arg(&set, "buf", 0, "", ORV_ARG_STRING_BUF, 0, nullptr, nullptr, buf, (uintptr_t) "abc",
                             sizeof(buf));
        orv_add_optional_arg(&set, "ch", 0, "", ORV_ARG_CHAR, 0, nullptr, nullptr, &ch, 'x', 0);
        orv_add_optional_arg(&set, "list", 'l', "", ORV_ARG_ACCUM, 0, orv_getopt_strlist_accum, nullptr, &list, 0,
                             0);
        // An alias needs its option to exist already, so this must come after "num" is registered.
        orv_add_option_alias(&set, "num", "number", 'N');
    }
    // Parses without handing anything to the modules; GetoptApply uses orv_parse_args for that.
    void parse() { orv_getopt_parse_only(&set, nullptr, nullptr, (int)words.size(), argv.data()); }
    void run(const std::vector<std::string> &args)
    {
        build(args);
        parse();
    }
    // Copies the accumulated values in list order, so that a test can compare them as one vector.
    std::vector<std::string> listed() const
    {
        std::vector<std::string> out;
        for (auto *e = list; e != nullptr; e = e->next)
            out.push_back(e->str);
        return out;
    }
};

TEST_F(Getopt, CommandLinesThatParse)
{
    // A value may be joined to its letter ("-n50"), follow a cluster ("-vn", "50"), come after "="
    // or be the next word. When an option is repeated the later value wins: "--num=-7", "-N", "8"
    // leaves 8. Flags count instead: "-vvc" and "--verbose" give verbose 3. An empty "--list="
    // adds no element.
    struct {
        std::vector<std::string> args;
        std::function<void(Getopt &)> check;
    } cases[] = {
        {{"-vn", "50"}, [](Getopt &g) { EXPECT_EQ(g.verbose, 1); EXPECT_EQ(g.num, 50); }},
        {{"-n50"}, [](Getopt &g) { EXPECT_EQ(g.num, 50); }},
        {{"-vvc", "-", "--verbose"}, [](Getopt &g) { EXPECT_EQ(g.verbose, 3); EXPECT_EQ(g.count, 1); }},
        {{"--num=-7", "-N", "8"}, [](Getopt &g) { EXPECT_EQ(g.num, 8); }},
        {{"--number", "0x10"}, [](Getopt &g) { EXPECT_EQ(g.num, 16); }},
        {{"--num", "-"}, [](Getopt &g) { EXPECT_EQ(g.num, 0); }},
        {{"--i8=-128", "--u8=255", "--u64=18446744073709551615", "--i64=-9223372036854775808", "--tsec=0xffffffff"},
         [](Getopt &g) {
             // These values sit at the very ends of their types' ranges; the error cases below
             // hold values just outside, such as -129 for int8 and 256 for uint8.
             EXPECT_EQ(g.i8, -128);
             EXPECT_EQ(g.u8, 255);
             EXPECT_EQ(g.u64, 18446744073709551615ull);
             EXPECT_EQ(g.i64, INT64_MIN);
             EXPECT_EQ(g.tsec, 0xffffffffu);
         }},
        {{"--i8=127", "--u8=0xfe"}, [](Getopt &g) { EXPECT_EQ(g.i8, 127); EXPECT_EQ(g.u8, 254); }},
        {{"--size", "1k,512", "--time", "2.25"},
         [](Getopt &g) {
             // "1k,512" is 1024 + 512 = 1536. The fraction of "2.25" is scaled to nine digits,
             // which gives 250000000 nanoseconds.
             EXPECT_EQ(g.size, 1536u);
             EXPECT_EQ(g.ts.ts_sec, 2);
             EXPECT_EQ(g.ts.ts_nsec, 250000000);
         }},
        {{"--time=3:999999999"}, [](Getopt &g) { EXPECT_EQ(g.ts.ts_nsec, 999999999); }},
        {{"--time=.5"}, [](Getopt &g) { EXPECT_EQ(g.ts.ts_sec, 0); EXPECT_EQ(g.ts.ts_nsec, 500000000); }},
        {{"--bool", "YES"}, [](Getopt &g) { EXPECT_EQ(g.boolean, 1); }},
        {{"--bool=t", "--bool=off"}, [](Getopt &g) { EXPECT_EQ(g.boolean, 0); }},
        /* A positional word that names a dashless option is that option. */
        {{"name", "joe"}, [](Getopt &g) { EXPECT_STREQ(g.name, "joe"); }},
        {{"name=ann"}, [](Getopt &g) { EXPECT_STREQ(g.name, "ann"); }},
        {{"--buf=1234567", "--ch="}, [](Getopt &g) { EXPECT_STREQ(g.buf, "1234567"); EXPECT_EQ(g.ch, 0); }},
        {{}, [](Getopt &g) { EXPECT_STREQ(g.buf, "abc"); EXPECT_EQ(g.ch, 'x'); EXPECT_FALSE(g.set.help_flag); }},
        {{"-la", "--list", "b", "--list="},
         [](Getopt &g) { EXPECT_EQ(g.listed(), (std::vector<std::string>{"a", "b"})); }},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        // All cases share one fixture, so the expectations also require a new build and parse to
        // reset the variables: verbose is 1 after the first case and must be 3, not 4, after the
        // third.
        run(c.args);
        c.check(*this);
        // Emptied here because the list lives in the fixture, not in the set, and the next case
        // would otherwise start with old elements.
        orv_getopt_strlist_release(&list);
        orv_optset_destroy(&set);
        built = false;
    }
    run({"-n", "3"});
    orv_bool_t is_set = ORV_FALSE;
    // The query uses the alias although the command line had "-n": both names lead to the same
    // option.
    EXPECT_EQ(orv_option_is_set(&set, "number", &is_set), ORV_OK);
    EXPECT_TRUE(is_set);
    EXPECT_FALSE(orv_option_is_set_simple(&set, "size"));
    // An unknown name must also clear the result, which the query for "number" above left true.
    EXPECT_EQ(orv_option_is_set(&set, "nosuch", &is_set), ORV_E_NOT_FOUND);
    EXPECT_FALSE(is_set);
}

TEST_F(Getopt, UserErrorsExitWithOneAndTheUsage)
{
    // Names are matched whole, so "--nu" does not stand for "--num". Hexadecimal needs a
    // lower-case "0x" and no minus sign. "1.1234567890" has ten fraction digits where nanoseconds
    // hold nine, and "16E" is 16 * 2^60 = 2^64, one more than 64 bits can hold.
    struct {
        std::vector<std::string> args;
        const char *message; /* a regular expression */
    } cases[] = {
        {{"-n"}, "prog: Option 'n' requires argument \\(type int32\\)"},
        {{"--num"}, "prog: Option num requires argument \\(type int32\\)"},
        {{"--list"}, "prog: Option list requires argument\n"},
        {{"--nu", "3"}, "prog: unknown option \"nu\""},
        {{"--nosuch=3"}, "prog: unknown option \"nosuch\""},
        {{"-x"}, "prog: unknown option 'x'"},
        {{"--"}, "prog: bad argument \"--\""},
        {{"--=3"}, "prog: bad argument \"--=3\""},
        {{"--verbose=2"}, "prog: Unexpected arguments follow option verbose"},
        {{"stray"}, "prog: unexpected argument \"stray\""},
        {{"--num="}, "prog: zero-length option invalid for num"},
        {{"--u8=-1"}, "prog: negative values illegal for option u8"},
        {{"--num=0X10"}, "prog: Illegal value 0X10 for option num"},
        {{"--num=-0x10"}, "prog: Illegal value -0x10 for option num"},
        {{"--u8=256"}, "prog: Value 256 too large for type uint8 for option u8"},
        {{"--u8=300"}, "prog: Value 300 too large for type uint8 for option u8"},
        {{"--i8=128"}, "prog: Value 128 too large for type int8 for option i8"},
        {{"--i8=-129"}, "prog: Value -129 too large for type int8 for option i8"},
        {{"--i64=9223372036854775808"}, "too large for type int64"},
        /* Digits past 2^64 never wrap into a smaller or larger accepted value. */
        {{"--u64=30000000000000000000"}, "too large for type uint64"},
        {{"--i8=18446744073709551615"}, "too large for type int8"},
        {{"--time=1.1234567890"}, "prog: illegal nanosecond value 1.1234567890 for time"},
        {{"--time=3:1000000000"}, "prog: invalid timespec 3:1000000000 for time"},
        {{"--time=3."}, "prog: zero-length option invalid for time"},
        {{"--bool=maybe"}, "prog: invalid boolean \"maybe\" for bool"},
        {{"--size=16E"}, "prog: invalid bytesize \"16E\" for size"},
        {{"--buf=12345678"}, "prog: Value 12345678 too long for for option buf \\(max 7\\)"},
        {{"--ch=ab"}, "prog: Expected a single character argument for option ch, not \"ab\""},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        // The usage must come after the message, with whatever text lies between.
        std::string pattern = std::string(c.message) + "(.|\n)*USAGE: prog \\[options\\]";
        // The run happens in the child process, so in the parent no set is built and none needs
        // destroying.
        EXPECT_EXIT(run(c.args), ::testing::ExitedWithCode(1), pattern);
    }
}

TEST_F(Getopt, ListingsExitWithZero)
{
    // Two listing options in one command line both print, usage first, and the process exits after
    // the last. The leading "^" allows no output ahead of the usage.
    EXPECT_EXIT(run({"--help", "--defaults"}), ::testing::ExitedWithCode(0),
                "^USAGE: prog \\[options\\]\n Options:\n(.|\n)*\n\nDEFAULTS for prog\n");
    EXPECT_EXIT(run({"-?"}), ::testing::ExitedWithCode(0),
                "   -c, --count +count\n(.|\n)*   -s, --size=byte size \\(\\*\\) +a size\n(.|\n)*"
                " Note:\n  \\* A \"byte size\" argument is a uint64");
    EXPECT_EXIT(run({"--env-equiv"}), ::testing::ExitedWithCode(0),
                "^ENV EQUIVS for prog\n   -c, --count   ORV_TEST_COUNT\n   -n, --num     ORV_TEST_NUM\n$");
    // The decimal fencepost pattern is 0xfeedfacec01ddee4, the same default that
    // BlockHoldsItsDefaults expects in the block.
    EXPECT_EXIT(run({"--defaults-all"}), ::testing::ExitedWithCode(0),
                "       --buf +  = \"abc\"\n       --ch +  = 'x'\n(.|\n)*"
                "       --common-dump-core-on-panic +  = on\n(.|\n)*"
                "       --i8 +  = 0x00\n(.|\n)*"
                "       --mem-fencepost-pattern +  = 18369614221007511268\n");
    EXPECT_EXIT(
        {
            build({"--version"});
            orv_optset_version(&set, "1.2.3");
            parse();
        },
        ::testing::ExitedWithCode(0), "^1\\.2\\.3\n$");
}

/* The listings of a program without options of its own: columns, and
 * advanced options only in the -all forms. */
TEST(GetoptListings, ColumnsAndAdvancedOptions)
{
    char *saved = orv_progname;
    char name[] = "p";
    char *argv[] = {name, nullptr};
    orv_optset_t set;
    // No option is registered here, so the listings show just what the parser adds by itself.
    orv_optset_init(&set, 1, argv);
    // Captures one listing in memory. The stream must be closed before text and len are read,
    // since closing brings both up to date; the buffer then belongs to the caller and is freed
    // after the copy. Each call opens a new stream for the set.
    auto listing = [&](void (*print)(orv_optset_t *, int), int advanced) {
        char *text = nullptr;
        size_t len = 0;
        set.usage_out = open_memstream(&text, &len);
        print(&set, advanced);
        fclose(set.usage_out);
        std::string out(text, len);
        free(text);
        return out;
    };
    const std::string help = listing(orv_print_usage_internal, 0);
    EXPECT_EQ(help, "USAGE: p [options]\n"
                    " Options:\n"
                    "       --defaults   show defaults\n"
                    "       --env-equiv  show environment var equivalents\n"
                    "   -h, --help       show usage message\n");
    // The advanced form adds the automatic options. They include one of byte-size type, so the
    // note explaining that type appears too, which the short listing above lacks.
    const std::string all = listing(orv_print_usage_internal, 1);
    EXPECT_NE(all.find("--mem-footprint=byte size (*)"), std::string::npos);
    EXPECT_NE(all.find(" Note:\n  * A \"byte size\" argument"), std::string::npos);
    EXPECT_NE(all.find("--sock-thpool-size=uint32"), std::string::npos);
    EXPECT_NE(all.find("--sock-thpool-hb-dedicated=on/off"), std::string::npos);
    EXPECT_EQ(listing(orv_print_defaults_internal, 0), "No defaults for p (see --help)\n");
    EXPECT_EQ(listing(orv_print_envvars_internal, 0), "ENV EQUIVS for p\n   (none)\n");
    const std::string env_all = listing(orv_print_envvars_internal, 1);
    const size_t at = env_all.find("   --rpc-timeouts-enabled ");
    ASSERT_NE(at, std::string::npos) << env_all;
    // The search starts at the option's own position, so an earlier mention of the variable cannot
    // satisfy it.
    EXPECT_NE(env_all.find("   ORV_RPC_TIMEOUTS_ENABLED\n", at), std::string::npos);
    orv_optset_destroy(&set);
    // The name array is local to this test, so the global program name must not be left referring
    // to it.
    orv_progname = saved;
}

TEST_F(Getopt, MandatoryArguments)
{
    orv_uint32_t first = 0;
    char *second = nullptr;
    // Registers the two arguments between build and parse. Their order of registration is the
    // order in which positional words fill them.
    auto with_mandatory = [&](const std::vector<std::string> &args) {
        build(args);
        orv_add_mandatory_arg(&set, "first", "the first", ORV_ARG_UINT32, &first);
        orv_add_mandatory_arg(&set, "second", "the second", ORV_ARG_STRING, &second);
        parse();
    };
    // The "-v" between the two words is taken as an option and does not use up a position.
    with_mandatory({"7", "-v", "seven"});
    EXPECT_EQ(first, 7u);
    EXPECT_STREQ(second, "seven");
    orv_optset_destroy(&set);
    built = false;
    // One missing argument is named in the message itself; when both are missing, as in the next
    // case, the heading turns plural and lists them one below the other.
    EXPECT_EXIT(with_mandatory({"7"}), ::testing::ExitedWithCode(1),
                "prog: missing argument second\nUSAGE: prog \\[options\\] first second\n Mandatory arguments:\n"
                "   first \\(uint32\\) +  the first\n   second \\(string\\) +  the second\n Options:\n");
    EXPECT_EXIT(with_mandatory({}), ::testing::ExitedWithCode(1), "prog: missing arguments\n  first\n  second\n");
    EXPECT_EXIT(with_mandatory({"x", "y"}), ::testing::ExitedWithCode(1), "prog: Illegal value x for option first");
}

TEST_F(Getopt, RegistrationErrorsEndTheProgram)
{
    // Each call adds one bad registration to the full set from build(). The last names "number",
    // an alias of "num": it is refused because "num" already has ORV_TEST_NUM, so an alias shares
    // its option's variable.
    struct {
        std::function<void(Getopt &)> reg;
        const char *message;
    } cases[] = {
        {[](Getopt &g) { orv_add_optional_arg(&g.set, "num", 0, "", ORV_ARG_INT, 0, nullptr, nullptr, &g.num, 0, 0); },
         "ERROR: prog tried to add duplicate option \"num\" at .*\n          original at "},
        {[](Getopt &g) { orv_add_optional_arg(&g.set, "other", 'v', "", ORV_ARG_NONE, 0, nullptr, nullptr, nullptr, 0, 0); },
         "ERROR: prog tried to add duplicate shortcut 'v' at .*\n       original at "},
        {[](Getopt &g) { orv_add_optional_arg(&g.set, "t", 0, "", 24, 0, nullptr, nullptr, nullptr, 0, 0); },
         "ERROR: prog tried to add unknown type 24 at "},
        {[](Getopt &g) { orv_add_optional_arg(&g.set, "t", 0, "", ORV_ARG_ACCUM, 0, nullptr, nullptr, nullptr, 0, 0); },
         "ERROR: prog tried to add accumulated argument with no accumulator callback at "},
        {[](Getopt &g) { orv_add_option_alias(&g.set, "nosuch", "alias", 0); },
         "ERROR: prog tried to add alias for option \"nosuch\" which does not exist at "},
        {[](Getopt &g) { orv_add_option_env_var(&g.set, "number", "X"); },
         "ERROR: prog tried to add env variable for option \"number\" which already has one at "},
    };
    for (auto &c : cases)
        EXPECT_EXIT(
            {
                build({});
                c.reg(*this);
            },
            ::testing::ExitedWithCode(1), c.message);
}

TEST_F(Getopt, SourcesRankCommandLineThenUnquotedThenVariable)
{
    // In the third case num is given three times and the command line's 3 wins, but count reaches
    // 2 because a flag adds up over the unquoted text and the command line. Runs of blanks
    // separate words, and text of blanks alone gives no arguments.
    struct {
        const char *var, *unquoted;
        std::vector<std::string> args;
        orv_int32_t num;
        int count;
    } cases[] = {
        {"1", nullptr, {}, 1, 0},
        {"1", "--num 2", {}, 2, 0},
        {"1", "  --num   2  -c ", {"--num", "3", "-c"}, 3, 2},
        {nullptr, "   ", {}, 0, 0},
    };
    for (const auto &c : cases) {
        if (c.var)
            setenv("ORV_TEST_NUM", c.var, 1);
        if (c.unquoted)
            setenv("ORV_GETOPT_ARGS_UNQUOTED", c.unquoted, 1);
        run(c.args);
        EXPECT_EQ(num, c.num) << c.var << " " << (c.unquoted ? c.unquoted : "");
        EXPECT_EQ(count, c.count);
        orv_optset_destroy(&set);
        built = false;
        // Cleared inside the loop, since the next case sets a variable only when it has a value
        // for it.
        unsetenv("ORV_TEST_NUM");
        unsetenv("ORV_GETOPT_ARGS_UNQUOTED");
    }
    /* A flag's variable: "0" is off, anything else (the empty text too) counts once. */
    struct {
        const char *value;
        int count;
    } flags[] = {{"0", 0}, {"", 1}, {"yes", 1}, {"00", 1}};
    for (const auto &f : flags) {
        setenv("ORV_TEST_COUNT", f.value, 1);
        // The "-c" adds one to whatever the variable contributes: "yes" gives 1 + 1 = 2, "0" gives
        // 0 + 1 = 1. "00" still counts, because just the exact text "0" means off.
        run({"-c"});
        EXPECT_EQ(count, f.count + 1) << "\"" << f.value << "\"";
        orv_optset_destroy(&set);
        built = false;
    }
    /* An empty value of a value option is not taken. */
    setenv("ORV_TEST_NUM", "", 1);
    // Unlike the flag above, "num" stays at its default and is not even reported as set.
    run({});
    EXPECT_EQ(num, 0);
    EXPECT_FALSE(orv_option_is_set_simple(&set, "num"));
}

// Installed through orv_getopt_privileged_proc to make the parser take the process for a
// privileged one.
orv_bool_t privileged() { return ORV_TRUE; }

/* While privileged, names of files to create are not taken from the
 * environment; the command line still sets them. */
TEST_F(Getopt, PrivilegedProcessTakesNoFileNamesFromTheEnvironment)
{
    // Both spellings in the unquoted text must be dropped together with their value; a file name
    // left behind by "--trace-spill-file /tmp/b" would be a stray word and end the parse. The last
    // case shows that the restriction is per option: "--num 4" is present and the command line
    // still names the file.
    struct {
        bool privileged;
        const char *var, *unquoted;
        std::vector<std::string> args;
        const char *expect;
    } cases[] = {
        {false, "/tmp/a", nullptr, {}, "/tmp/a"},
        {true, "/tmp/a", nullptr, {}, nullptr},
        {true, nullptr, "--trace-spill-file /tmp/b", {}, nullptr},
        {true, nullptr, "--trace-spill-file=/tmp/b", {}, nullptr},
        {true, "/tmp/a", "--num 4", {"--trace-spill-file", "/tmp/c"}, "/tmp/c"},
    };
    for (const auto &c : cases) {
        // Has to be in place before run(), where the set is built and parsed.
        orv_getopt_privileged_proc = c.privileged ? privileged : orv_sys_getopt_privileged;
        if (c.var)
            setenv("ORV_TRACE_SPILL_FILE", c.var, 1);
        if (c.unquoted)
            setenv("ORV_GETOPT_ARGS_UNQUOTED", c.unquoted, 1);
        run(c.args);
        // Read from the set's own block, so it is checked before the set is destroyed.
        const char *got = set.auto_opts->trace_auto_opts.ptao_spill_file;
        if (c.expect == nullptr)
            EXPECT_EQ(got, nullptr) << got;
        else
            EXPECT_STREQ(got, c.expect);
        orv_optset_destroy(&set);
        built = false;
        unsetenv("ORV_TRACE_SPILL_FILE");
        unsetenv("ORV_GETOPT_ARGS_UNQUOTED");
    }
}

TEST(GetoptByteSize, SumsOfSuffixedNumbers)
{
    // The parts are added up, with separators such as "," "." "/" ";" ":" and "\" between them and
    // suffixes in either case: "1m.1K/1;1:1\1" is 1048576 + 1024 + 4. 16383P still fits, while
    // 16384p is 2^14 * 2^50 = 2^64 and overflows.
    struct {
        const char *text;
        orv_status_t status;
        orv_uint64_t value;
    } cases[] = {
        {"1G", ORV_OK, 1073741824ull},
        {"1k,512", ORV_OK, 1536},
        {"1m.1K/1;1:1\\1", ORV_OK, 1048576 + 1024 + 4},
        {"512b", ORV_OK, 512},
        {"15E", ORV_OK, 15ull << 60},
        {"16E", ORV_E_OVERFLOW, 0},
        {"16384p", ORV_E_OVERFLOW, 0},
        {"16383P", ORV_OK, 16383ull << 50},
        {"1x", ORV_E_PARSE, 0},
        {"k", ORV_E_PARSE, 0},
        {"", ORV_E_PARSE, 0},
    };
    for (const auto &c : cases) {
        // The parser takes a modifiable string, so it gets a copy and not the literal.
        std::string copy = c.text;
        orv_uint64_t v = 99;
        EXPECT_EQ(orv_option_parse_bytesize(copy.data(), &v), c.status) << c.text;
        // On failure just the status is checked, which leaves the content of v open.
        if (c.status == ORV_OK) {
            EXPECT_EQ(v, c.value) << c.text;
        }
    }
    orv_uint64_t v = 99;
    // A null text counts as zero and succeeds, whereas the empty text above is a parse error.
    EXPECT_EQ(orv_option_parse_bytesize(nullptr, &v), ORV_OK);
    EXPECT_EQ(v, 0u);
}

TEST(GetoptHelpers, AccumulatorsAndFileNames)
{
    // The "empty" variants keep empty pieces and the others drop them. The multipipe ones split at
    // "|", and nothing after the last bar makes no piece: "a||b|" gives "a", "", "b", and "|"
    // gives one empty piece.
    struct {
        int (*accum)(void *, char *);
        const char *text;
        std::vector<std::string> got;
    } cases[] = {
        {orv_getopt_strlist_accum, "", {}},
        {orv_getopt_strlist_empty_accum, "", {""}},
        {orv_getopt_strlist_accum_multipipe, "a||b|", {"a", "b"}},
        {orv_getopt_strlist_empty_accum_multipipe, "a||b|", {"a", "", "b"}},
        {orv_getopt_strlist_empty_accum_multipipe, "", {}},
        {orv_getopt_strlist_empty_accum_multipipe, "|", {""}},
    };
    for (const auto &c : cases) {
        orv_getopt_strlist_t *list = nullptr;
        std::string text = c.text;
        EXPECT_EQ(c.accum(&list, text.data()), 0);
        std::vector<std::string> got;
        for (auto *e = list; e != nullptr; e = e->next)
            got.push_back(e->str);
        EXPECT_EQ(got, c.got) << c.text;
        orv_getopt_strlist_release(&list);
        // Release also clears the caller's head pointer, so it can be used again as an empty list.
        EXPECT_EQ(list, nullptr);
    }
    EXPECT_STREQ(orv_getopt_extract_filename("/a/b/c"), "c");
    EXPECT_STREQ(orv_getopt_extract_filename("c"), "c");
    // Starts non-null to show that a failed lookup overwrites it with null.
    const char *value = "x";
    unsetenv("ORV_TEST_NOT_SET");
    EXPECT_EQ(orv_getenv("ORV_TEST_NOT_SET", &value), ORV_E_LOOKUP_NOTHING);
    EXPECT_EQ(value, nullptr);
}

/* ---- the automatic block ---- */

/* The file-manager client's listener options: defaults, the environment,
 * the command line over the environment; the apply hands them on. */
TEST_F(Getopt, FileManagerClientListenerOptions)
{
    struct {
        const char *env;
        std::vector<std::string> args;
        orv_uint16_t zero_port;
        orv_uint32_t start, sockets;
    } const cases[] = {
        {nullptr, {}, 0, 54050, 1},
        {"4", {}, 0, 54050, 4},
        {"4", {"--fm-client-cb-ipv4-max-listener-sockets=2", "--fm-client-cb-ipv4-zero-port=7"}, 7, 54050, 2},
        {nullptr, {"--fm-client-cb-ipv4-incremental-port-start=60000"}, 0, 60000, 1},
    };
    // The apply call below writes this process-wide record, so it is saved here and restored after
    // the loop.
    orv_fm_client_auto_opts_t saved = orv_fm_client_auto_opts;
    for (const auto &c : cases) {
        if (c.env != nullptr)
            setenv("ORV_FM_CLIENT_CB_IPV4_MAX_LISTENER_SOCKETS", c.env, 1);
        else
            unsetenv("ORV_FM_CLIENT_CB_IPV4_MAX_LISTENER_SOCKETS");
        run(c.args);
        // A reference into the set's block, valid until the set is destroyed at the end of this
        // pass.
        const orv_fm_client_auto_opts_t &o = set.auto_opts->fm_client_auto_opts;
        EXPECT_EQ(c.zero_port, o.cb_ipv4_zero_port);
        EXPECT_EQ(c.start, o.cb_ipv4_incremental_port_start);
        EXPECT_EQ(c.sockets, o.cb_ipv4_max_listener_sockets);
        orv_getopt_fm_client_apply_auto(set.auto_opts);
        // The apply must carry over the value that won: with "4" in the environment and 2 on the
        // command line, that is 2.
        EXPECT_EQ(c.sockets, orv_fm_client_auto_opts.cb_ipv4_max_listener_sockets);
        orv_optset_destroy(&set);
        built = false;
    }
    orv_fm_client_auto_opts = saved;
}

TEST_F(Getopt, BlockHoldsItsDefaults)
{
    run({});
    const orv_getopt_auto_t *a = set.auto_opts;
    orv_getopt_auto_t expect;
    // The blocks are compared byte by byte, so padding and the unused tails of the character
    // arrays must be zero here as well. Members not assigned below are expected to be zero.
    memset(&expect, 0, sizeof(expect));
    expect.mem_fencepost_fillpattern = 0xfeedfacec01ddee4ull;
    expect.mem_prefill_pattern = 0xdeadbeefdeadbeefull;
    expect.mem_reclaim_extra_cap = 10485760;
    expect.panic_dump_core_on_panic = 1;
    expect.warn_common_initted_at_exit = 1;
    expect.assert_core_enabled = 1;
    expect.timeout_tw_enable = 1;
    expect.rpc_auto_opts = {1, 14400, 300, 600, 100};
    expect.net_auto_opts = {7, 0};
    /* Records with padding field by field: one assigned whole from braces
     * may bring its temporary's padding bytes. */
    expect.gen_cache_auto_opts.max_bytes = 0x80000;
    expect.gen_cache_auto_opts.mem_limit_enforcement = 1;
    expect.fm_client_auto_opts.cb_ipv4_incremental_port_start = 54050;
    expect.fm_client_auto_opts.cb_ipv4_max_listener_sockets = 1;
    expect.db_auto_opts.clean_interval = {300, 0};
    expect.db_auto_opts.clean_interval_active = {1, 0};
    expect.db_auto_opts.ckpt_interval = {4, 0};
    expect.db_auto_opts.ckpt_threshold = 131072;
    expect.db_auto_opts.cklock_interval = {1, 0};
    expect.db_auto_opts.cklock_always = 1;
    expect.db_auto_opts.log_max_bytes = 1048576;
    strcpy(expect.rm_bindcache_auto_opts.config_dir, "/var/orv");
    strcpy(expect.rm_bindcache_auto_opts.config_name, "orv_rm_client_config.cfg");
    strcpy(expect.mgr_ft_auto_opts.ft_dir, "/orvdb/mgr-ft");
    // The trace defaults come from the function that defines them, so this test does not pin their
    // values.
    orv_trace_auto_opts_defaults(&expect.trace_auto_opts);
    EXPECT_EQ(memcmp(a, &expect, sizeof(expect)), 0);
    // Since memcmp tells just that the blocks differ, this finds the first differing offset, which
    // leads to the member at fault.
    for (size_t i = 0; i < sizeof(expect); i++)
        if (((const char *)a)[i] != ((const char *)&expect)[i]) {
            ADD_FAILURE() << "first difference at offset " << i;
            break;
        }
}

/* Applying needs the library stopped: the memory settings are taken only
 * before its start. */
struct GetoptApply : Getopt {
    void SetUp() override
    {
        Getopt::SetUp();
        // Comes after the base setup, so the environment is already clean when the library stops.
        orv_test_runtime_stop();
    }
    void TearDown() override
    {
        // The set is destroyed first, then the settings the tests changed go back, and the library
        // starts last so that it starts with the restored memory settings.
        Getopt::TearDown();
        orv_mem_settings_restore_defaults();
        orv_panic_enable_dump_core_on_panic();
        orv_rpc_timeouts_enabled = ORV_TRUE;
        orv_rpc_global_params.rpc_timeout_length = ORV_RPC_DEFAULT_TIMEOUT_LENGTH;
        orv_test_runtime_start();
    }
    // Unlike run(), this also hands the parsed values to the modules, so the tests can look at the
    // modules' own variables.
    void parse_and_apply(const std::vector<std::string> &args)
    {
        build(args);
        orv_parse_args(&set, nullptr, nullptr, (int)words.size(), argv.data());
    }
};

TEST_F(GetoptApply, SlotsReachTheModules)
{
    setenv("ORV_MEM_FENCEPOST_SIZE", "0", 1);
    parse_and_apply({"--common-dump-core-on-panic", "off", "--sock-thpool-size=3", "--rpc-timeout-length=100",
                     "--rpc-timeouts-enabled=off"});
    EXPECT_EQ(orv_getopt_was_called, 1);
    // The value comes from the environment variable, not from the command line, so this covers the
    // whole way from variable to module.
    EXPECT_EQ(orv_mem_cfg.fencepost_words, 0u);
    EXPECT_FALSE(orv_panic_should_dump_core_on_panic());
    EXPECT_EQ(orv_net_auto_opts.npool, 3u);
    EXPECT_FALSE(orv_rpc_timeouts_enabled);
    EXPECT_EQ(orv_rpc_global_params.rpc_timeout_length, 100u);
    orv_optset_destroy(&set);
    built = false;

    // Back to the defaults first, so that the 16 seen below can come only from the second parse.
    orv_mem_settings_restore_defaults();
    setenv("ORV_MEM_FENCEPOST_SIZE", "16", 1);
    // With no arguments the defaults must be applied too, not skipped: the pool size goes from 3
    // back to 7, the timeout length from 100 to 14400, and core dumps are on again.
    parse_and_apply({});
    EXPECT_EQ(orv_mem_cfg.fencepost_words, 16u);
    EXPECT_TRUE(orv_panic_should_dump_core_on_panic());
    EXPECT_EQ(orv_net_auto_opts.npool, 7u);
    EXPECT_TRUE(orv_rpc_timeouts_enabled);
    EXPECT_EQ(orv_rpc_global_params.rpc_timeout_length, 14400u);
    EXPECT_EQ(orv_rpc_global_params.rpc_svrconn_max, 100u);
}


/* A replaced exit procedure sees every way the parse ends, in process: the
 * status of a user error or a listing, after the message went out. */
jmp_buf getopt_back;
// Adds one because setjmp cannot return 0 after a jump: status 0 arrives as 1 and status 1 as 2,
// which keeps both apart from the direct return.
void getopt_jump_back(int status) { longjmp(getopt_back, status + 1); }

/* The exit status the parse ended with, or -1 when it returned. */
int parse_until_exit(Getopt &g)
{
    orv_getopt_exit_proc = getopt_jump_back;
    // Returns 0 at first and status + 1 after a jump. The jump is valid because this function is
    // still active while parse() runs inside it.
    int jumped = setjmp(getopt_back);
    if (jumped == 0)
        g.parse();
    // Reached both after a jump and after a normal return, so the real exit is put back either
    // way.
    orv_getopt_exit_proc = exit;
    return jumped - 1;
}

TEST_F(Getopt, ReplacedExitProcedureSeesTheStatus)
{
    struct {
        std::vector<std::string> args;
        int status;
    } cases[] = {{{"--nope"}, 1}, {{"--u8=300"}, 1}, {{"--help"}, 0}, {{"-n", "5"}, -1}};
    for (auto &c : cases) {
        SCOPED_TRACE(c.args[0]);
        char *text = nullptr;
        size_t len = 0;
        FILE *out = open_memstream(&text, &len);
        build(c.args);
        // Set after build(), which initialises the set. Messages and listings share one stream, so
        // a single length shows whether anything was printed.
        set.usage_out = set.err_out = out;
        int status = parse_until_exit(*this);
        // Closing comes first because len and text are settled only then.
        fclose(out);
        EXPECT_EQ(status, c.status);
        // Output and exit go together: "-n", "5" returns with status -1 and prints nothing, while
        // the other cases must leave some text.
        EXPECT_EQ(len == 0, c.status < 0) << text;
        free(text);
        // The set is destroyed even when the parse was left by a jump, so an unfinished parse must
        // leave it fit for that.
        orv_optset_destroy(&set);
        built = false;
    }
}

} // namespace
