#include "tests/support/orv_test_tmpdir.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <filesystem>

orv_test_tmpdir::orv_test_tmpdir()
{
    const char *keep = getenv("ORV_TEST_KEEP_DIR");
    const char *base = getenv("TMPDIR");
    std::string dir = base && *base ? base : "/tmp";
    if (keep != nullptr && *keep) {
        std::error_code ec;
        std::filesystem::create_directories(keep, ec);
        dir = keep;
        keep_ = true;
    }
    std::string templ = dir + "/orvtest.XXXXXX";
    /* Built without exceptions: a test without its directory cannot go on,
     * and one that went on would write beside it. */
    if (mkdtemp(templ.data()) == nullptr) {
        fprintf(stderr, "orv_test_tmpdir: mkdtemp %s: %s\n", templ.c_str(), strerror(errno));
        abort();
    }
    path_ = templ;
}

orv_test_tmpdir::~orv_test_tmpdir()
{
    if (keep_)
        return;
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}
