/* The user build's ordering of pathnames (the name cache's match). */
#include "common/orv_assert.h"
#include "common/orv_error.h"
#include "common/orv_unicode.h"
#include "fs/client/generic/orv_generic_fs_client_cache_name.h"
#include "fs/client/orv_fs_client_llapi_pathname.h"

// Orders two pathnames by length first and by unicode comparison only when the lengths agree,
// after asserting that each ends exactly at its stated length.
static void check_ends(const orv_fs_client_llapi_pathname_t *p)
{
    ORV_ASSERT(p->path[p->length] == '\0');
    ORV_ASSERT(p->length == 0 || p->path[p->length - 1] != '\0');
}

orv_status_t orv_fs_client_llapi_pathname_compare(const orv_fs_client_llapi_pathname_t *a,
                                                  const orv_fs_client_llapi_pathname_t *b)
{
    check_ends(a);
    check_ends(b);
    // Length outranks spelling: "b" (1) is less than "aa" (2), so this order is not alphabetical.
    if (a->length != b->length)
        return a->length < b->length ? ORV_E_CMP_LESS : ORV_E_CMP_GREATER;
    int order = 0;
    const orv_status_t rc = orv_unicode_strcmp(a->path, b->path, &order);
    if (rc != ORV_OK)
        return rc;
    return order == 0 ? ORV_OK : order < 0 ? ORV_E_CMP_LESS : ORV_E_CMP_GREATER;
}
