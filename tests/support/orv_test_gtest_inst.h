/*
 * GoogleTest's printing and comparison templates for the types nearly every
 * test compares, instantiated once, in orv_test_gtest_inst.cc, instead of
 * in every test source: each is kilobytes of sanitized code (a string
 * stream built, printed into and torn down) that would otherwise be
 * compiled again per source. Test sources see these declarations through
 * the precompiled header. A type missing here still works; it is only
 * instantiated where it is used.
 */
#pragma once

#include <stddef.h>

#include <string>
#include <vector>

/* "extern" everywhere but in orv_test_gtest_inst.cc. */
#ifndef ORV_TEST_GTEST_INST
#define ORV_TEST_GTEST_INST extern
#endif

/* So are the standard classes every test source uses (GoogleTest's own
 * inline code names them): the standard library declares its strings
 * extern only up to C++17, so a C++20 source compiles their out-of-line
 * members again, and the vectors are templates of ours. Declared before
 * GoogleTest is read, so that its inline functions use the one copy. */
ORV_TEST_GTEST_INST template class std::basic_string<char>;
ORV_TEST_GTEST_INST template class std::vector<unsigned char>;
ORV_TEST_GTEST_INST template class std::vector<std::string>;

#include <gtest/gtest.h>

namespace testing {
ORV_TEST_GTEST_INST template std::string PrintToString(const bool &);
ORV_TEST_GTEST_INST template std::string PrintToString(const char &);
ORV_TEST_GTEST_INST template std::string PrintToString(const unsigned char &);
ORV_TEST_GTEST_INST template std::string PrintToString(const unsigned short &);
ORV_TEST_GTEST_INST template std::string PrintToString(const int &);
ORV_TEST_GTEST_INST template std::string PrintToString(const unsigned &);
ORV_TEST_GTEST_INST template std::string PrintToString(const long &);
ORV_TEST_GTEST_INST template std::string PrintToString(const unsigned long &);
ORV_TEST_GTEST_INST template std::string PrintToString(const unsigned long long &);
ORV_TEST_GTEST_INST template std::string PrintToString(const std::nullptr_t &);
ORV_TEST_GTEST_INST template std::string PrintToString(const std::string &);
ORV_TEST_GTEST_INST template std::string PrintToString(char *const &);
ORV_TEST_GTEST_INST template std::string PrintToString(const char *const &);
ORV_TEST_GTEST_INST template std::string PrintToString(unsigned char *const &);
ORV_TEST_GTEST_INST template std::string PrintToString(const unsigned char *const &);
ORV_TEST_GTEST_INST template std::string PrintToString(int *const &);
ORV_TEST_GTEST_INST template std::string PrintToString(unsigned *const &);
ORV_TEST_GTEST_INST template std::string PrintToString(void *const &);
ORV_TEST_GTEST_INST template std::string PrintToString(const void *const &);
ORV_TEST_GTEST_INST template std::string PrintToString(const std::vector<unsigned char> &);
ORV_TEST_GTEST_INST template std::string PrintToString(const std::vector<int> &);
ORV_TEST_GTEST_INST template std::string PrintToString(const std::vector<unsigned long> &);
ORV_TEST_GTEST_INST template std::string PrintToString(const std::vector<std::string> &);

namespace internal {
ORV_TEST_GTEST_INST template AssertionResult CmpHelperEQ(const char *, const char *, const int &, const int &);
ORV_TEST_GTEST_INST template AssertionResult CmpHelperEQ(const char *, const char *, const unsigned &,
                                                         const unsigned &);
ORV_TEST_GTEST_INST template AssertionResult CmpHelperEQ(const char *, const char *, const unsigned long &,
                                                         const unsigned long &);
ORV_TEST_GTEST_INST template AssertionResult CmpHelperEQ(const char *, const char *, const std::string &,
                                                         const std::string &);
ORV_TEST_GTEST_INST template AssertionResult CmpHelperOpFailure(const char *, const char *, const int &,
                                                                const int &, const char *);
ORV_TEST_GTEST_INST template AssertionResult CmpHelperOpFailure(const char *, const char *, const unsigned &,
                                                                const unsigned &, const char *);
ORV_TEST_GTEST_INST template AssertionResult CmpHelperOpFailure(const char *, const char *, const unsigned long &,
                                                                const unsigned long &, const char *);
ORV_TEST_GTEST_INST template AssertionResult CmpHelperOpFailure(const char *, const char *, const unsigned long &,
                                                                const unsigned &, const char *);
ORV_TEST_GTEST_INST template AssertionResult CmpHelperOpFailure(const char *, const char *, char *const &,
                                                                const std::nullptr_t &, const char *);
} // namespace internal
} // namespace testing
