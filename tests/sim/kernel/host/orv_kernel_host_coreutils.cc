/* The coreutils table (see orv_kernel_host_coreutils.h). */
#include "tests/sim/kernel/host/orv_kernel_host_coreutils.h"

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace {

/* An argument naming a place under a root ("D", "D/a", "S/x") with the
 * root's real path; only a leading name is a root, since a real path can
 * hold the same letters ("orvtest.XYZS/..."). */
std::string with_root(const std::string &arg, const std::string &name, const std::string &path)
{
    // The slash is part of the match, so with name "D" and path "/orv_ref/ref_side", "D/a" becomes
    // "/orv_ref/ref_side/a" while "D" alone becomes the path itself. Options, modes and bare names
    // such as "hello.txt" pass through as they are.
    if (arg == name || arg.rfind(name + "/", 0) == 0)
        return path + arg.substr(name.size());
    return arg;
}

// from must not be empty: an empty string is found at every position and the loop would not end.
std::string replace_all(std::string s, const std::string &from, const std::string &to)
{
    // The search goes on after the inserted text, so a replacement that holds from itself is not
    // replaced again.
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
    return s;
}

/* Output without the block totals (each file system counts its own). */
std::string without_totals(const std::string &s)
{
    std::stringstream in(s), out;
    std::string line;
    // A last line without a newline comes out with one. Both sides go through the same filter, so
    // the comparison still holds.
    while (std::getline(in, line)) {
        if (line.rfind("total ", 0) != 0)
            out << line << "\n";
    }
    return out.str();
}

// For listings whose order is the file system's own, as find's is. Duplicate lines are kept, so a
// name given twice on one side still shows.
std::string sorted_lines(const std::string &s)
{
    std::vector<std::string> lines;
    std::stringstream in(s);
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    std::string out;
    for (const auto &l : lines)
        out += l + "\n";
    return out;
}

/* LINES: the output's line count alone (names made at random). */
enum post { AS_IS, NO_TOTALS, SORTED, LINES };
struct row {
    std::vector<std::string> argv;
    // Applied to the output and to the messages alike, after the real paths are turned back into D
    // and S.
    post how;
};
// The rows run top to bottom on one directory and build on each other: the second "mkdir D/a" is
// refused because the first made it, and the last "ls" shows what the "rm -rf" before it left. The
// process test also reads results 2, 6 and 8 by index, so a row added or moved near the top shifts
// those.
const row rows[] = {
    {{"mkdir", "D/a"}, AS_IS},
    {{"mkdir", "-p", "D/a/b/c"}, AS_IS},
    {{"mkdir", "D/a"}, AS_IS},
    {{"cp", "S/hello.txt", "D/a/hello.txt"}, AS_IS},
    {{"cp", "S/big.bin", "D/a/big.bin"}, AS_IS},
    {{"cat", "D/a/hello.txt"}, AS_IS},
    {{"cat", "D/a/big.bin"}, AS_IS},
    {{"cat", "D/a/missing"}, AS_IS},
    {{"ls", "-l", "--time-style=+", "D/a"}, NO_TOTALS},
    {{"ls", "-a", "D/a"}, AS_IS},
    {{"sed", "-i", "s/l/L/g", "D/a/hello.txt"}, AS_IS},
    {{"cat", "D/a/hello.txt"}, AS_IS},
    {{"shuf", "-n", "1", "--random-source=S/big.bin", "D/a/hello.txt"}, AS_IS},
    {{"mktemp", "-d", "D/a/tXXXXXX"}, LINES},
    {{"mktemp", "D/a/fXXXXXX"}, LINES},
    {{"find", "D/a", "-maxdepth", "1", "-name", "[tf]??????", "-print", "-delete"}, LINES},
    {{"stat", "-c", "%n %s %a %F", "D/a/hello.txt", "D/a/big.bin", "D/a/b"}, AS_IS},
    {{"ln", "-s", "hello.txt", "D/a/link"}, AS_IS},
    {{"ln", "-s", "hello.txt", "D/a/link"}, AS_IS},
    {{"stat", "-c", "%N %F", "D/a/link"}, AS_IS},
    {{"cat", "D/a/link"}, AS_IS},
    {{"cp", "D/a/hello.txt", "D/a/b/copy.txt"}, AS_IS},
    {{"mv", "D/a/hello.txt", "D/a/b/c/moved.txt"}, AS_IS},
    {{"cat", "D/a/link"}, AS_IS},
    {{"cat", "D/a/b/c/moved.txt", "D/a/b/copy.txt"}, AS_IS},
    {{"chmod", "640", "D/a/b/copy.txt"}, AS_IS},
    {{"touch", "-d", "2020-01-02 03:04:05", "D/a/t"}, AS_IS},
    {{"cp", "-p", "D/a/t", "D/a/b/copy.txt", "D/a/b/c"}, AS_IS},
    {{"stat", "-c", "%n %a %y", "D/a/t", "D/a/b/c/t"}, AS_IS},
    {{"stat", "-c", "%n %a", "D/a/b/c/copy.txt"}, AS_IS},
    {{"chown", "1000:100", "D/a/b/copy.txt", "D/a/b/c"}, AS_IS},
    {{"chgrp", "7", "D/a/b/c"}, AS_IS},
    {{"stat", "-c", "%n %u %g %a", "D/a/b/copy.txt", "D/a/b/c"}, AS_IS},
    {{"ln", "D/a/big.bin", "D/a/hard1"}, AS_IS},
    {{"ln", "D/a/hard1", "D/a/b/hard2"}, AS_IS},
    {{"stat", "-c", "%n %h", "D/a/big.bin", "D/a/hard1", "D/a/b/hard2"}, AS_IS},
    {{"rm", "D/a/hard1", "D/a/b/hard2"}, AS_IS},
    {{"stat", "-c", "%n %h", "D/a/big.bin"}, AS_IS},
    {{"truncate", "-s", "5", "D/a/big.bin"}, AS_IS},
    {{"cat", "D/a/big.bin"}, AS_IS},
    {{"find", "D/a", "-maxdepth", "1", "-writable", "-type", "f"}, SORTED},
    {{"rm", "D/a/b/c/t", "D/a/b/c/copy.txt", "D/a/t"}, AS_IS},
    {{"find", "D"}, SORTED},
    {{"find", "D", "-type", "f", "-name", "*.txt"}, SORTED},
    {{"rm", "D/a/b"}, AS_IS},
    {{"rm", "D/a/nothing"}, AS_IS},
    {{"cp", "-r", "D/a", "D/copy"}, AS_IS},
    {{"find", "D/copy"}, SORTED},
    {{"cp", "D/a/big.bin", "S/local/back.bin"}, AS_IS},
    {{"cat", "S/local/back.bin"}, AS_IS},
    {{"mv", "D/a/b/copy.txt", "S/local/"}, AS_IS},
    {{"cat", "S/local/copy.txt"}, AS_IS},
    {{"rm", "-r", "D/a/b"}, AS_IS},
    {{"mkdir", "-p", "D/a/deep/1/2/3/4/5/6/7/8/9"}, AS_IS},
    {{"rm", "-r", "D/a/deep"}, AS_IS},
    {{"mkfifo", "-m", "640", "D/a/fifo"}, AS_IS},
    {{"mkfifo", "D/a/fifo"}, AS_IS},
    {{"stat", "-c", "%n %F %a", "D/a/fifo"}, AS_IS},
    {{"ls", "-l", "--time-style=+", "D/a"}, NO_TOTALS},
    {{"mv", "D/copy", "D/a/moved"}, AS_IS},
    {{"find", "D/a/moved"}, SORTED},
    {{"rm", "-rf", "D/a", "D/copy"}, AS_IS},
    {{"ls", "-A", "D"}, AS_IS},
};

void write_file(const std::string &path, const std::string &bytes)
{
    std::ofstream f(path, std::ios::binary);
    // The stream is flushed and closed as f goes out of scope, so the commands run afterwards see
    // the whole file.
    f << bytes;
}

} // namespace

const std::string &orv_kernel_host_coreutils_big(void)
{
    static const std::string big = [] {
        std::string b;
        // i * 7 alone would repeat every 26 bytes; i / 13 shifts it, so byte 0 is 'a' and byte 26
        // is 'c', and the pattern repeats only after 338. A piece landing 26 bytes off therefore
        // shows. The bytes are all lowercase letters, with no newline.
        for (int i = 0; i < 300000; i++)
            b += (char)('a' + (i * 7 + i / 13) % 26);
        return b;
    }();
    return big;
}

std::vector<run_result> orv_kernel_host_coreutils_run(const coreutils_side &side, std::string *why)
{
    std::vector<run_result> results;
    mkdir(side.src.c_str(), 0755);
    mkdir((side.src + "/local").c_str(), 0755);
    write_file(side.src + "/hello.txt", "hello, world\n");
    write_file(side.src + "/big.bin", orv_kernel_host_coreutils_big());
    // Made by a command under the side's own socket and prefix, since the directory may exist only
    // in the host's mount. Without -p, a directory already there counts as a failure.
    const run_result made = run_shimmed({"mkdir", side.dir}, side.socket, side.prefix);
    if (made.status != 0) {
        *why = "mkdir " + side.dir + ": " + made.err;
        return results;
    }
    for (const auto &r : rows) {
        std::vector<std::string> argv;
        for (const auto &a : r.argv)
            argv.push_back(with_root(with_root(a, "D", side.dir), "S", side.src));
        run_result got = run_shimmed(argv, side.socket, side.prefix);
        // Each side has its own real paths, in error messages too, so both texts are brought to
        // the same names before the filters run.
        for (std::string *text : {&got.out, &got.err}) {
            *text = replace_all(replace_all(*text, side.dir, "D"), side.src, "S");
            if (r.how == NO_TOTALS)
                *text = without_totals(*text);
            if (r.how == SORTED)
                *text = sorted_lines(*text);
            // One name made by mktemp becomes "1", and an empty text becomes "0".
            if (r.how == LINES)
                *text = std::to_string(std::count(text->begin(), text->end(), '\n'));
        }
        results.push_back(got);
    }
    return results;
}

void orv_kernel_host_coreutils_expect_same(const std::vector<run_result> &want, const std::vector<run_result> &got)
{
    // A short or empty result list ends the function here, before the loop indexes past its end.
    ASSERT_EQ(got.size(), std::size(rows));
    ASSERT_EQ(want.size(), std::size(rows));
    for (size_t i = 0; i < std::size(rows); i++) {
        std::string cmd;
        for (const auto &a : rows[i].argv)
            cmd += a + " ";
        // Names the row, in its D and S form, in any failure below. The checks do not stop the
        // loop, so one run reports every row that differs.
        SCOPED_TRACE(cmd);
        EXPECT_EQ(got[i].status, want[i].status);
        EXPECT_EQ(got[i].out, want[i].out);
        EXPECT_EQ(got[i].err, want[i].err);
    }
}
