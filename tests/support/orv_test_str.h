/*
 * Building expected texts in tests. GCC 12 at -O2 (the ThreadSanitizer
 * build) misreads a chain of std::string additions, inlined with its
 * moves, as copying past the string's inline buffer (-Warray-bounds);
 * appending each part to one string says the same without the moves.
 */
#pragma once

#include <string>
#include <type_traits>

namespace orv_test_str_detail {
inline void append(std::string &s, const std::string &part) { s.append(part); }
inline void append(std::string &s, const char *part) { s.append(part); }
inline void append(std::string &s, char part) { s.push_back(part); }
template <typename N, typename = std::enable_if_t<std::is_integral_v<N>>> void append(std::string &s, N n)
{
    s.append(std::to_string(n));
}
} // namespace orv_test_str_detail

/* The parts (strings, C strings, characters, integers in decimal) joined. */
template <typename... T> std::string orv_test_cat(const T &...parts)
{
    std::string s;
    (orv_test_str_detail::append(s, parts), ...);
    return s;
}
