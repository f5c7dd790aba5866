/* For tests that start the file-manager layers with no realm at hand: the
 * common layer starts no realm-manager client while one of these lives. */
#pragma once

#include "fs/fm/common/orv_fm_common.h"

namespace orv_test_fm {

class no_rm_client {
public:
    no_rm_client() : saved_(orv_fm_common_rm_client_hooks) { orv_fm_common_rm_client_hooks = {nullptr, nullptr}; }
    ~no_rm_client() { orv_fm_common_rm_client_hooks = saved_; }
    no_rm_client(const no_rm_client &) = delete;
    no_rm_client &operator=(const no_rm_client &) = delete;

private:
    orv_fm_common_rm_client_hooks_t saved_;
};

} // namespace orv_test_fm
