/*
 * Runs the example program as a child process and checks its exit status, standard output and
 * standard error. Each test passes settings and arguments as two strings to run, which splits them
 * into words and starts the program. The tests cover the order in which option sources win, the
 * parsing and printing of typed options, the defaults and the listings. One table of option values
 * is turned into command line arguments, variables and a single argument variable, and each of
 * these routes must print the same values.
 */
#include <gtest/gtest.h>

#include <pwd.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/orv_test_process.h"
#include "tests/support/orv_test_str.h"

namespace {

// The two streams are kept apart because the program's lines and values are expected on standard
// output, while errors, usage, version and listings are expected on standard error.
struct result {
    int status;
    std::string out, err;
};

/* Runs the example program with env's settings and args' words, without a
 * shell. */
result run(const std::string &env, const std::string &args)
{
    // The program's own path is the first word of argv, and the words of args follow it. Settings
    // with a space inside, such as '--count 2', are written in single quotes to stay one word.
    std::vector<std::string> argv = {ORV_EXAMPLE_PROGRAM};
    for (const std::string &w : orv_test_words(args))
        argv.push_back(w);
    const orv_test_run_result r = orv_test_run(argv, orv_test_words(env));
    return {r.status, r.out, r.err};
}

TEST(ExampleProgram, ParsesStartsLogsAndStops)
{
    result r = run("", "--count 2 --notify-common-shutdown hello");
    EXPECT_EQ(r.status, 0) << r.err;
    // The whole output is compared, so the order counts too: the messages numbered from 0, then
    // the stop message, and the common library's shutdown line last.
    EXPECT_EQ(r.out, "example: hello 0 (queue layer started: 1)\n"
                     "example: hello 1 (queue layer started: 1)\n"
                     "example: stopped\n"
                     "orv_common: final shutdown\n");
    EXPECT_EQ(r.err, "");
}

TEST(ExampleProgram, OptionSourcesRankCommandLineFirst)
{
    // The same setting of 3 in the program's own variable loses to the 2 in the argument variable,
    // and both lose to the 1 on the command line.
    struct {
        const char *env, *args;
        int lines;
    } cases[] = {
        {"ORV_EXAMPLE_COUNT=3", "m", 3},
        {"ORV_EXAMPLE_COUNT=3 ORV_GETOPT_ARGS_UNQUOTED='--count 2'", "m", 2},
        {"ORV_EXAMPLE_COUNT=3 ORV_GETOPT_ARGS_UNQUOTED='--count 2'", "-c 1 m", 1},
        {"ORV_NOTIFY_COMMON_SHUTDOWN=", "m", 1}, /* a flag set to the empty text is given */
    };
    for (const auto &c : cases) {
        result r = run(c.env, c.args);
        EXPECT_EQ(r.status, 0) << c.env << " " << r.err;
        size_t lines = 0;
        // Each search resumes one character past the last match, so a line is counted once and the
        // loop ends at npos.
        for (size_t at = r.out.find("example: m "); at != std::string::npos; at = r.out.find("example: m ", at + 1))
            lines++;
        EXPECT_EQ(lines, (size_t)c.lines) << c.env << " " << c.args;
    }
    // The flag's variable switches it on when it is set to the empty text, but the text "0" leaves
    // it off.
    EXPECT_NE(run("ORV_NOTIFY_COMMON_SHUTDOWN=", "m").out.find("final shutdown"), std::string::npos);
    EXPECT_EQ(run("ORV_NOTIFY_COMMON_SHUTDOWN=0", "m").out.find("final shutdown"), std::string::npos);
}

TEST(ExampleProgram, CommandLineErrorsAndListings)
{
    result r = run("", "");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // rfind with position 0 can match only at the start of the text, so a result of 0 means that
    // the error output begins with this message. The rest of the usage text is left unchecked.
    EXPECT_EQ(r.err.rfind(orv_test_cat(ORV_EXAMPLE_PROGRAM, ": missing argument message\nUSAGE: ", ORV_EXAMPLE_PROGRAM,
                                       " [options] message\n Mandatory argument:\n"),
                          0),
              0u)
        << r.err;
    // The option stands last with no value after it, which must fail with the option's type named
    // and the usage text following.
    r = run("", "-c");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(": Option 'c' requires argument (type uint32)\nUSAGE: "), std::string::npos) << r.err;
    r = run("", "--version");
    EXPECT_EQ(r.status, 0);
    // The version goes to standard error and still counts as success.
    EXPECT_EQ(r.err, "orv_example 1.0\n");
    r = run("", "--help-all");
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.err.find("      --mem-track-alloc "), std::string::npos);
}


/* The typed options as a program takes them: parsed before the common
 * library starts, then printed through the formatter right after it. */

/* The values printed by --show-values when every typed option is given. */
const char *const given_values =
    "flag=0 i8=-128 u8=255 i16=-2 u16=7 i32=5 i64=-9 u64=16\n"
    "letter=z integer=3 natural=4 period=1:250000000 enabled=0 cache-size=1536 grace=30\n"
    "owner=uid:0 object=I-xD0000000000000001-xG00000002-xU0000000000000003 manager=0x0100000000000005(RM) "
    "peer=0x0000000000000000(ID_NULL) label=short stop-message=bye\n"
    "tag=a\n";

/* Option name and value, as the command line and the variables give them. */
const std::vector<std::pair<std::string, std::string>> given_options = {
    {"i8", "-128"},         {"u8", "0xff"},          {"i16", "-2"},
    {"u16", "7"},           {"i32", "5"},            {"i64", "-9"},
    {"u64", "0x10"},        {"letter", "z"},         {"integer", "3"},
    {"natural", "4"},       {"tag", "a"},            {"period", "1.25"},
    {"enabled", "off"},     {"cache-size", "1k,512"}, {"owner", "uid:0"},
    {"object", "I-xD1-xG2-xU3"}, {"label", "short"}, {"manager", "0x0100000000000005"},
    {"grace", "30"},        {"peer", "0x0"},         {"stop-message", "bye"},
};

// Builds the variable name of an option: "cache-size" becomes "ORV_EXAMPLE_CACHE_SIZE". The cast
// to unsigned char is needed because toupper is undefined for negative values other than EOF.
std::string env_name(const std::string &option)
{
    std::string v = "ORV_EXAMPLE_";
    for (char c : option)
        v += c == '-' ? '_' : (char)toupper((unsigned char)c);
    return v;
}

// Cuts the output before the first message line, which leaves just the printed values. It works
// only for runs whose message is "m"; if that line is absent, find gives npos and the whole output
// comes back, so a comparison shows all of it.
std::string values_of(const result &r)
{
    return r.out.substr(0, r.out.find("example: m 0"));
}

// Gives the same values by three routes and expects one identical printout, so a type that is
// parsed differently in one of them is noticed.
TEST(ExampleProgram, OptionsOfEveryTypeFromEverySource)
{
    std::string args, vars, unquoted;
    for (const auto &o : given_options) {
        args += " --" + o.first + " '" + o.second + "'";
        if (o.first != "stop-message") /* it has no variable */
            vars += " " + env_name(o.first) + "='" + o.second + "'";
        // No quotes are put around the values here, since the whole string is placed inside one
        // quoted setting below. The values in the table must therefore stay free of spaces and
        // quotes.
        unquoted += " --" + o.first + "=" + o.second;
    }
    // In the third source, cutting at " --stop-message" drops only that option because it is the
    // last entry of given_options; moving it would drop the entries after it as well. The command
    // line supplies it instead. The value 99 for i8 must lose to the -128 in the argument
    // variable.
    const std::string sources[][2] = {
        {"", args},
        {vars + " ORV_GETOPT_ARGS_UNQUOTED='--stop-message=bye'", ""},
        {"ORV_GETOPT_ARGS_UNQUOTED='" + unquoted.substr(0, unquoted.find(" --stop-message")) +
             "' ORV_EXAMPLE_I8=99",
         "--stop-message bye"},
    };
    for (const auto &src : sources) {
        result r = run(src[0], src[1] + " --show-values m");
        EXPECT_EQ(r.status, 0) << src[0] << src[1] << "\n" << r.err;
        // The printed values are the parsed ones, not the given texts: "1k,512" becomes 1024 + 512
        // = 1536, "1.25" becomes 1:250000000 and "0xff" becomes 255.
        EXPECT_EQ(values_of(r), given_values) << src[0] << src[1];
        EXPECT_EQ(r.err, "");
    }
}

TEST(ExampleProgram, IdentityAndIdOptionValues)
{
    // The user's number differs between systems and the user may not exist, so it is looked up at
    // run time. It is turned into a string at once because getpwnam returns storage that a later
    // call may overwrite.
    const struct passwd *nobody = getpwnam("nobody");
    const std::string nobody_uid = nobody != nullptr ? "uid:" + std::to_string(nobody->pw_uid) : "";
    // The trailing space in fragments such as "owner=uid:0 " makes the value end there, so a
    // longer number does not match. The flag given by both its variable and the command line is
    // expected as 2, not 1. A manager of 0x0 is refused, whereas peer takes an id of unknown type.
    struct {
        std::string env, args, printed; /* printed: a fragment of the values, or of the error */
        int status;
    } cases[] = {
        {"", "--owner uid:0", "owner=uid:0 ", 0},
        {"ORV_EXAMPLE_OWNER=g:everyone", "", "owner=orv_gid:1 ", 0},
        {"", "--owner user_sid:S-1-5-21-7", "owner=user_sid:S-1-5-21-7 ", 0},
        {"", "--owner mgr:0x0400000000abcdef", "owner=mgr:0x0400000000abcdef", 0},
        {"", "--owner bogus:x", ": unable to parse identity \"bogus:x\" for owner (error 0x46 \"", 1},
        {"", "--object I-xDz", ": unable to parse stor_id \"I-xDz\" for object (error 0x", 1},
        {"ORV_EXAMPLE_MANAGER=0x0", "", ": unable to parse mgr_id \"0x0\" for manager (error 0x26 \"", 1},
        {"", "--peer 0x18", "peer=0x0000000000000018(unknown manager type)", 0},
        {"ORV_EXAMPLE_FLAG=yes", "--flag", "flag=2 ", 0},
    };
    for (const auto &c : cases) {
        result r = run(c.env, c.args + " --show-values m");
        EXPECT_EQ(r.status, c.status) << c.args << r.err;
        // The status picks the stream to search: values on success, the error text otherwise.
        EXPECT_NE((c.status == 0 ? r.out : r.err).find(c.printed), std::string::npos) << c.args << r.out << r.err;
    }
    if (nobody != nullptr) {
        result r = run("", "--owner u:nobody --show-values m");
        EXPECT_NE(r.out.find("owner=" + nobody_uid + " "), std::string::npos) << r.err;
    }
}

TEST(ExampleProgram, DefaultsReachTheProgramAndTheListing)
{
    result r = run("", "--show-values m");
    EXPECT_EQ(r.status, 0) << r.err;
    /* The owner's default uses all 48 bytes of the identity: seven
     * sub-authorities, the last one included. */
    EXPECT_EQ(values_of(r), "flag=0 i8=-5 u8=200 i16=-300 u16=60000 i32=-70000 i64=-5000000000 u64=10000000000\n"
                            "letter=q integer=-1 natural=7 period=2:500000000 enabled=1 cache-size=1048576 grace=90\n"
                            "owner=user_sid:S-1-5-21-1-2-3-4-5-1006 "
                            "object=I-xD0000000000000000-xG00000000-xU0000000000000000 "
                            "manager=0x0400000000000003(FM) peer=0x0000000000000000(ID_NULL) label=example "
                            "stop-message=example: stopped\n");

    r = run("", "--defaults");
    EXPECT_EQ(r.status, 0);
    // The text is compared in full, so a new option with a default, or a changed default, must be
    // added here in its alphabetical place. The 8-bit options are listed in hex: -5 widened to 32
    // bits gives 0xfffffffb, and 200 gives 0xc8.
    EXPECT_EQ(r.err, orv_test_cat("DEFAULTS for ", ORV_EXAMPLE_PROGRAM, "\n",
                         "       --cache-size   = 1048576\n"
                         "   -c, --count        = 1\n"
                         "       --enabled      = on\n"
                         "       --grace        = 90\n"
                         "       --i16          = -300\n"
                         "       --i32          = -70000\n"
                         "       --i64          = -5000000000\n"
                         "       --i8           = 0xfffffffb\n"
                         "       --integer      = -1\n"
                         "       --label        = \"example\"\n"
                         "       --letter       = 'q'\n"
                         "       --manager      = 0x0400000000000003(FM)\n"
                         "       --natural      = 7\n"
                         "       --object       = I-xD0000000000000000-xG00000000-xU0000000000000000\n"
                         "       --owner        = user_sid:S-1-5-21-1-2-3-4-5-1006\n"
                         "       --peer         = 0x0000000000000000(ID_NULL)\n"
                         "       --period       = 2:500000000\n"
                         "       --stop-message = \"example: stopped\"\n"
                         "       --u16          = 60000\n"
                         "       --u64          = 10000000000\n"
                         "       --u8           = 0xc8\n"));
}

/* Right after the common library's start, before any other layer, every
 * value conversion prints its value. */
TEST(ExampleProgram, ValueConversionsWorkFromTheCommonStart)
{
    // With a count of 0 no message lines appear, so the output is the conversions followed by the
    // stop message. The code 0x16 is 22 in decimal, the "Buffer is too small" error.
    result r = run("", "--show-conversions --count 0 m");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "E: 0x16 (Buffer is too small)\n"
                     "T: 5:000001500\n"
                     "I: I-xD0000000000000010-xG00000007-xU0000000000000abc\n"
                     "G: I-xD0000000000000010-xG00000007\n"
                     "M: 0x0100000000000005(RM)\n"
                     "N: 127.0.0.1:2049\n"
                     "A: 127.0.0.1\n"
                     "n: 192.168.0.0/16\n"
                     "i: uid:42\n"
                     "U: 01234567-89ab-cdef-fedc-ba9876543210\n"
                     "z: 0a0b:9\n"
                     "s: hi ?\n"
                     "P: _{1f}_\n"
                     "S: {no_stack_traceback_support}\n"
                     "example: stopped\n");
}

} // namespace
