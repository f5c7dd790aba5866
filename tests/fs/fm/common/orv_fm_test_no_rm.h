/* For tests that start the file-manager layers with no realm at hand: while
 * one of these lives, the common layer starts no realm-manager client, only
 * its bind cache over the library's own platform (one realm without
 * managers), which keeps the operation sets' registrations. */
#pragma once

#include "fs/fm/common/orv_fm_common.h"
#include "tests/support/orv_test_bindcache.h"

namespace orv_test_fm {

class no_rm_client {
public:
    no_rm_client() : saved_(orv_fm_common_rm_client_hooks) { orv_fm_common_rm_client_hooks = {start_cache, stop_cache}; }
    ~no_rm_client() { orv_fm_common_rm_client_hooks = saved_; }
    no_rm_client(const no_rm_client &) = delete;
    no_rm_client &operator=(const no_rm_client &) = delete;

private:
    static orv_status_t start_cache(void) { return orv_test_bindcache_one_realm_start(); }
    static void stop_cache(void *) { orv_test_bindcache_one_realm_stop(); }

    orv_fm_common_rm_client_hooks_t saved_;
};

} // namespace orv_test_fm
