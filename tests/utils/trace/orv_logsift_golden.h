/*
 * Golden text of the decoders' tests: the lines a run printed against a
 * checked-in file of tests/utils/trace, and the run's trace file as a seed
 * of the fuzz target. With ORV_LOGSIFT_GOLDEN_WRITE set in the
 * environment both are rewritten first (then read the diff before
 * committing it).
 */
#pragma once

#include <string>
#include <vector>

#include "tests/utils/trace/orv_logsift_test_util.h"

namespace orv_test_logsift {

/* The lines of a run's output that records printed (those starting "["). */
std::vector<std::string> record_lines(const std::string &out);

void expect_golden(const std::string &golden, const std::string &seed, const std::vector<std::string> &lines,
                   const bytes &trace_file);

} // namespace orv_test_logsift
