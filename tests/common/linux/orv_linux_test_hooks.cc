/* Hooks of the shared test support for the module build. */
#include "common/linux/orv_linux_kernel.h"
#include "tests/support/orv_test_env.h"

namespace {

[[maybe_unused]] const bool orv_linux_test_hooks_set = [] {
    orv_test_generic_freelists_hook = [](bool on) { orv_linux_kernel_freelist_slabs = on ? ORV_FALSE : ORV_TRUE; };
    return true;
}();

} // namespace
