/*
 * Statistics printers as the tools call them: priority 7, standard output
 * only. What a printer wrote, and that text as lines.
 */
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "common/orv_log.h"
#include "tests/support/orv_test_log.h"

/* What orv_opstat_t_log writes after its prefix for an opstat of zeros. */
inline constexpr const char *orv_test_zero_opstat_line =
    " suc     0 / unsuc     0 / started     0  longest 0:000000000 / 0:000000000  avg 0:000000000 / 0:000000000\n";

/* The text print wrote when called with the tools' priority and flags. */
inline std::string orv_test_printed(const std::function<void(orv_log_prio_t, int)> &print)
{
    orv_test_log_capture cap;
    print(ORV_LOG_DEBUG, ORV_LOG_PRINTONLY);
    return cap.out();
}

/* What a record's printer wrote under prefix, called as the tools call it. */
template <typename T>
std::string orv_test_printed(void (*log)(orv_log_prio_t, int, const char *, const T *), const char *prefix,
                             const T &rec)
{
    return orv_test_printed([&](orv_log_prio_t p, int f) { log(p, f, prefix, &rec); });
}

/* The lines of text, without their newlines; every line must end in one. */
inline std::vector<std::string> orv_test_lines(const std::string &text)
{
    std::vector<std::string> out;
    size_t at = 0;
    while (at < text.size()) {
        size_t nl = text.find('\n', at);
        EXPECT_NE(nl, std::string::npos) << "unterminated line";
        if (nl == std::string::npos)
            break;
        out.push_back(text.substr(at, nl - at));
        at = nl + 1;
    }
    return out;
}
