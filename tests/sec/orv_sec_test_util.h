/* Helpers of the security tests: hex text, random bytes, and a fixture that
 * keeps the cryptographic library started. */
#pragma once

#include <gtest/gtest.h>

#include <charconv>
#include <random>
#include <string>
#include <vector>

#include "sec/orv_sec_cipher.h"

namespace orv_sec_test {

typedef std::vector<orv_uint8_t> bytes;

inline bytes hex(const std::string &text)
{
    bytes out;
    std::string digits;
    for (char c : text)
        if (isxdigit((unsigned char)c))
            digits += c;
    for (size_t i = 0; i + 1 < digits.size(); i += 2) {
        orv_uint8_t v = 0;
        std::from_chars(digits.data() + i, digits.data() + i + 2, v, 16); /* two hex digits: cannot fail */
        out.push_back(v);
    }
    return out;
}

inline std::string to_hex(const orv_uint8_t *p, size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; i++) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

inline std::string to_hex(const bytes &b) { return to_hex(b.data(), b.size()); }

inline bytes ascii(const std::string &s) { return bytes(s.begin(), s.end()); }

inline bytes random_bytes(std::mt19937 &rng, size_t n)
{
    bytes b(n);
    for (auto &x : b)
        x = (orv_uint8_t)rng();
    return b;
}

/* Keeps the library started for the duration of each test. */
class CipherSuiteTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(ORV_OK, orv_sec_cipher_suite_table_init()); }
    void TearDown() override { orv_sec_cipher_suite_table_shutdown(); }
};

}  // namespace orv_sec_test
