#include "tests/support/orv_test_tmpdir.h"

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>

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
    if (mkdtemp(templ.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    path_ = templ;
}

orv_test_tmpdir::~orv_test_tmpdir()
{
    if (keep_)
        return;
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}
