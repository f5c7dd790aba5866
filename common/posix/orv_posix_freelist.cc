/* Freelists in user space: the generic implementation backs every one. */
#include "common/orv_error.h"
#include "common/orv_freelist_internal.h"

orv_status_t orv_sys_freelist_init(void) { return ORV_OK; }

void orv_sys_freelist_shutdown(void) {}

orv_status_t orv_sys_freelist_create(orv_freelist_t *list, size_t initial_items, const char *, int)
{
    return orv_generic_freelist_create(list, initial_items);
}

void orv_sys_freelist_destroy(orv_freelist_t *list, const char *, int) { orv_generic_freelist_destroy(list); }
