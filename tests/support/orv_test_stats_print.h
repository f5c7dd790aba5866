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

/* The text print wrote when called with the tools' priority and flags. */
inline std::string orv_test_printed(const std::function<void(orv_log_prio_t, int)> &print)
{
    orv_test_log_capture cap;
    print(ORV_LOG_DEBUG, ORV_LOG_PRINTONLY);
    return cap.out();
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
