#include "tests/support/orv_test_tmpdir.h"

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>

orv_test_tmpdir::orv_test_tmpdir()
{
    const char *base = getenv("TMPDIR");
    std::string templ = std::string(base && *base ? base : "/tmp") + "/orvtest.XXXXXX";
    if (mkdtemp(templ.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    path_ = templ;
}

orv_test_tmpdir::~orv_test_tmpdir()
{
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}
