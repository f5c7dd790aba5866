/*
 * Compares decoder output with golden files and runs a decoder's hooks on single records.
 * record_lines() and line_texts() pick the lines to compare out of logsift's output, and
 * expect_golden() checks them against a stored file. With ORV_LOGSIFT_GOLDEN_WRITE set, it first
 * rewrites that file and a fuzz seed from the current run.
 */
#include "tests/utils/trace/orv_logsift_golden.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <memory>

#include <fstream>

namespace orv_test_logsift {

std::vector<std::string> record_lines(const std::string &out)
{
    std::vector<std::string> lines;
    // Text after the last newline is not taken as a line.
    for (size_t at = 0, nl; (nl = out.find('\n', at)) != std::string::npos; at = nl + 1)
        if (out.compare(at, 1, "[") == 0)
            lines.push_back(out.substr(at, nl - at));
    return lines;
}

std::vector<std::string> line_texts(const std::string &out, const std::string &module)
{
    std::vector<std::string> v;
    for (const std::string &line : lines_with(out, "] " + module + ": ")) {
        // Finds the context id after the module's tag; the text after it is kept, such as "line=12
        // ..." for a comint record.
        size_t at = line.find(" 0x", line.find("] " + module + ": "));
        v.push_back(line.substr(line.find(' ', at + 1) + 1));
    }
    return v;
}

void decode_each_alone(const orv_logsift_event_handler_t &h, const std::vector<bytes> &recs)
{
    for (const bytes &r : recs) {
        orv_uint32_t min = h.min(orv_logsift_get<orv_uint32_t>(r.data(), 0));
        orv_uint32_t size = std::min<orv_uint32_t>(h.size(r.data(), min), (orv_uint32_t)r.size());
        // The block is exactly as long as the record, so a memory checker can catch a hook that
        // reads past the end.
        std::unique_ptr<orv_uint8_t[]> alone(new orv_uint8_t[size]);
        memcpy(alone.get(), r.data(), size);
        EXPECT_TRUE(h.validate(alone.get(), size)) << orv_logsift_get<orv_uint32_t>(r.data(), 0);
        EXPECT_EQ(h.detailed(alone.get(), size), ORV_OK) << orv_logsift_get<orv_uint32_t>(r.data(), 0);
    }
}

void expect_golden(const std::string &golden, const std::string &seed, const std::vector<std::string> &lines,
                   const bytes &trace_file)
{
    const std::string dir = ORV_LOGSIFT_SOURCE_DIR "/tests/utils/trace/";
    if (getenv("ORV_LOGSIFT_GOLDEN_WRITE") != nullptr) {
        // Both streams close at the end of this block, so the golden file is complete before it is
        // read back below.
        std::ofstream g(dir + golden);
        for (const std::string &line : lines)
            g << line << "\n";
        /* the fuzz target reads two bytes of settings first */
        std::ofstream s(ORV_LOGSIFT_SOURCE_DIR "/fuzz/corpus/fuzz_logsift/" + seed, std::ios::binary);
        // The explicit length is needed, as a string insert would stop at the first zero byte.
        s.write("\0\0", 2);
        s.write(reinterpret_cast<const char *>(trace_file.data()), (std::streamsize)trace_file.size());
    }
    std::ifstream g(dir + golden);
    std::vector<std::string> want;
    for (std::string line; std::getline(g, line);)
        want.push_back(line);
    // Must hold before the loop, which indexes lines by the golden file's count.
    ASSERT_EQ(lines.size(), want.size()) << golden;
    for (size_t i = 0; i < want.size(); i++)
        EXPECT_EQ(lines[i], want[i]) << golden << ":" << i + 1;
}

} // namespace orv_test_logsift
