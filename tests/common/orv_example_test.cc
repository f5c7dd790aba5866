#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>


namespace {

struct result {
    int status;
    std::string out, err;
};

std::string slurp(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

/* Runs the example program with a shell command line suffix. */
result run(const std::string &env, const std::string &args)
{
    const char *tmp = getenv("TMPDIR");
    const std::string dir = tmp != nullptr ? tmp : "/tmp";
    const std::string tag = std::to_string(getpid());
    const std::string out = dir + "/orv_example." + tag + ".out", err = dir + "/orv_example." + tag + ".err";
    const std::string cmd = "env " + env + " " + ORV_EXAMPLE_PROGRAM + " " + args + " >" + out + " 2>" + err;
    const int rc = system(cmd.c_str());
    result r{WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, slurp(out), slurp(err)};
    unlink(out.c_str());
    unlink(err.c_str());
    return r;
}

TEST(ExampleProgram, ParsesStartsLogsAndStops)
{
    result r = run("", "--count 2 --notify-common-shutdown hello");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "example: hello 0 (queue layer started: 1)\n"
                     "example: hello 1 (queue layer started: 1)\n"
                     "example: stopped\n"
                     "orv_common: final shutdown\n");
    EXPECT_EQ(r.err, "");
}

TEST(ExampleProgram, OptionSourcesRankCommandLineFirst)
{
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
        for (size_t at = r.out.find("example: m "); at != std::string::npos; at = r.out.find("example: m ", at + 1))
            lines++;
        EXPECT_EQ(lines, (size_t)c.lines) << c.env << " " << c.args;
    }
    EXPECT_NE(run("ORV_NOTIFY_COMMON_SHUTDOWN=", "m").out.find("final shutdown"), std::string::npos);
    EXPECT_EQ(run("ORV_NOTIFY_COMMON_SHUTDOWN=0", "m").out.find("final shutdown"), std::string::npos);
}

TEST(ExampleProgram, CommandLineErrorsAndListings)
{
    result r = run("", "");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind(std::string(ORV_EXAMPLE_PROGRAM) + ": missing argument message\nUSAGE: " +
                              ORV_EXAMPLE_PROGRAM + " [options] message\n Mandatory argument:\n",
                          0),
              0u)
        << r.err;
    r = run("", "-c");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(": Option 'c' requires argument (type uint32)\nUSAGE: "), std::string::npos) << r.err;
    r = run("", "--version");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "orv_example 1.0\n");
    r = run("", "--help-all");
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.err.find("      --mem-track-alloc "), std::string::npos);
}

} // namespace
