/*
 * Extended POSIX regular expressions over a program's output, through the
 * C library's matcher: std::regex's templates cost a test unit some
 * seconds of compile at -O0 for a pattern or two. Newlines are ordinary
 * characters; "^" and "$" are the text's ends.
 */
#pragma once

#include <string>
#include <vector>

/* Whether PATTERN matches somewhere in TEXT; a pattern that does not
 * compile fails the test and matches nothing. */
bool orv_test_regex_search(const std::string &text, const char *pattern);

/* Subexpression GROUP of every match of PATTERN in TEXT, left to right,
 * each search starting where the last match ended. */
std::vector<std::string> orv_test_regex_groups(const std::string &text, const char *pattern, unsigned group);
