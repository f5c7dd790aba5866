/* The provider's print mask. */
#include "mgmt/provider/orv_mgmt_prov_print.h"

#include "common/orv_log.h"

static orv_uint64_t orv_print_mask;

void orv_print_mask_set(orv_uint64_t bits) { __atomic_or_fetch(&orv_print_mask, bits, __ATOMIC_RELAXED); }

void orv_print_mask_clear(orv_uint64_t bits) { __atomic_and_fetch(&orv_print_mask, ~bits, __ATOMIC_RELAXED); }

orv_uint64_t orv_print_mask_get(void) { return __atomic_load_n(&orv_print_mask, __ATOMIC_RELAXED); }

void orv_print_masked(orv_uint64_t mask, const char *format, ...)
{
    if ((mask & orv_print_mask_get()) == 0)
        return;
    va_list ap;
    va_start(ap, format);
    orv_vprintf(format, ap);
    va_end(ap);
}

void orv_print_string_list(const char *const *strings)
{
    if (strings == nullptr) {
        orv_print_masked(ORV_MGMT_PROV_PRINT_TEARDOWN, "(none)");
        return;
    }
    for (; *strings != nullptr; strings++)
        orv_print_masked(ORV_MGMT_PROV_PRINT_TEARDOWN, "[%s] ", *strings);
}
