#include "mgr/common/orv_mgr_dd_copy.h"

#include <string.h>

#define ORV_MGR_DD_COPY(NAME, SIZE)                                                          \
    void *orv_mgr_dd_copy_##NAME##_marshall(const void *src, void *dst) { return memcpy(dst, src, SIZE); } \
    void *orv_mgr_dd_copy_##NAME##_unmarshall(const void *src, void *dst) { return memcpy(dst, src, SIZE); }

ORV_MGR_DD_COPY(16, 16)
ORV_MGR_DD_COPY(72, 72)
ORV_MGR_DD_COPY(72b, 72)
ORV_MGR_DD_COPY(224, 224)
ORV_MGR_DD_COPY(8, 8)
