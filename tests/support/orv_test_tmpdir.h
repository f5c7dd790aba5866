/* A fresh temporary directory per test, removed when the object goes;
 * under $ORV_TEST_KEEP_DIR when that is set, and then kept, so that the
 * files a test wrote can be checked afterwards. */
#pragma once

#include <string>

class orv_test_tmpdir {
public:
    orv_test_tmpdir();
    ~orv_test_tmpdir();
    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
    bool keep_ = false;
};
