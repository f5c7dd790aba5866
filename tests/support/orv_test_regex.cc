/*
 * Compiles a pattern for the length of one call and runs regexec over the text, once for a yes or
 * no, or repeatedly to collect one group from successive matches. Offsets stay relative to the
 * whole text throughout, so a later search resumes by its start offset alone.
 */
#include "tests/support/orv_test_regex.h"

#include <gtest/gtest.h>
#include <regex.h>

namespace {

struct compiled {
    regex_t re;
    bool ok;
    explicit compiled(const char *pattern) : ok(regcomp(&re, pattern, REG_EXTENDED) == 0)
    {
        if (!ok)
            ADD_FAILURE() << "the pattern does not compile: " << pattern;
    }
    ~compiled()
    {
        if (ok)
            regfree(&re);
    }
    // A copy would share what regcomp allocated, and regfree would run on it twice.
    compiled(const compiled &) = delete;
    compiled &operator=(const compiled &) = delete;
};

/* The text may hold NUL bytes: REG_STARTEND bounds the search by the
 * offsets in m[0] rather than by a terminator. */
bool search_from(const compiled &c, const std::string &text, size_t from, regmatch_t *m, size_t nm)
{
    m[0].rm_so = static_cast<regoff_t>(from);
    m[0].rm_eo = static_cast<regoff_t>(text.size());
    return regexec(&c.re, text.c_str(), nm, m, from == 0 ? REG_STARTEND : REG_STARTEND | REG_NOTBOL) == 0;
}

} // namespace

bool orv_test_regex_search(const std::string &text, const char *pattern)
{
    const compiled c(pattern);
    regmatch_t m[1];
    return c.ok && search_from(c, text, 0, m, 1);
}

std::vector<std::string> orv_test_regex_groups(const std::string &text, const char *pattern, unsigned group)
{
    std::vector<std::string> out;
    const compiled c(pattern);
    if (!c.ok)
        return out;
    // Slot 0 is the whole match and also carries the search bounds in, so it is needed whichever
    // group is asked for.
    std::vector<regmatch_t> m(group + 1);
    size_t from = 0;
    // The bound includes text.size() so an empty match at the end counts: "x*" over "ab" matches
    // at 0, 1 and 2, giving three empty strings.
    while (from <= text.size() && search_from(c, text, from, m.data(), m.size())) {
        const regmatch_t &g = m[group];
        // A group that took no part in the match has rm_so -1; an empty string keeps one entry per
        // match.
        out.push_back(g.rm_so < 0 ? std::string() : text.substr(g.rm_so, g.rm_eo - g.rm_so));
        /* An empty match moves on a character, as std::sregex_iterator does. */
        from = m[0].rm_eo > m[0].rm_so ? static_cast<size_t>(m[0].rm_eo) : static_cast<size_t>(m[0].rm_eo) + 1;
    }
    return out;
}
