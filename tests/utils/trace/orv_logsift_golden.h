/*
 * Helpers of the data-path decoders' tests: golden text (the lines a run
 * printed against a checked-in file of tests/utils/trace, and the run's
 * trace file as a seed of the fuzz target; with ORV_LOGSIFT_GOLDEN_WRITE
 * set in the environment both are rewritten first, then read the diff
 * before committing it), the texts of a module's lines, and records
 * decoded each alone in a buffer of its framed size.
 */
#pragma once

#include <string>
#include <vector>

#include "tests/utils/trace/orv_logsift_test_util.h"
#include "utils/trace/orv_logsift.h"

namespace orv_test_logsift {

/* The lines of a run's output that records printed (those starting "["). */
std::vector<std::string> record_lines(const std::string &out);

/* The text of each line of module after its label and context id. */
std::vector<std::string> line_texts(const std::string &out, const std::string &module);

/* Validates and prints each record alone in a buffer of the size the
 * decoder frames it with (no more than its bytes), so that a read past it
 * faults; every one must validate and print without a failure. */
void decode_each_alone(const orv_logsift_event_handler_t &h, const std::vector<bytes> &recs);

void expect_golden(const std::string &golden, const std::string &seed, const std::vector<std::string> &lines,
                   const bytes &trace_file);

} // namespace orv_test_logsift
