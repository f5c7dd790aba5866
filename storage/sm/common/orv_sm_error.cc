/* Storage-manager status classification (see orv_sm_error.h). */
#include "storage/sm/common/orv_sm_error.h"

#include <stddef.h>

namespace {

/* Transient: out of memory, lock in use, the client's retry and network
 * statuses, and the storage manager's temporary conditions. */
constexpr orv_status_t TRANSIENT[] = {
    5,    90,   4005, 4033, 4100, 4101, 4102, 4103, 4104, 4105, 4106, 4107, 4112, 4113, 4114,
    4204, 4206, 4220, 4235, 4236, 4239, 4243, 4249, 4250, 4251, 4252, 4253, 4255, 4256, 4258,
    4260, 4267, 4271, 4283, 4295, 4297, 4307, 4308, 4323, 4349, 4353, 4356, 4357, 4516,
};
static_assert(sizeof(TRANSIENT) / sizeof(TRANSIENT[0]) == 44, "the transient statuses");

/* No second report: the client's own argument faults and the storage
 * manager's conditions a second report would meet again. */
constexpr orv_status_t NO_SECOND[] = {
    4005, 4108, 4109, 4110, 4111, 4112, 4115, 4116, 4209, 4220, 4235, 4236, 4239, 4249,
    4250, 4251, 4252, 4256, 4257, 4258, 4260, 4297, 4307, 4323, 4344, 4349, 4353,
};
static_assert(sizeof(NO_SECOND) / sizeof(NO_SECOND[0]) == 27, "the statuses without a second report");

template <size_t N> bool in(const orv_status_t (&list)[N], orv_status_t status)
{
    for (orv_status_t s : list) {
        if (s == status)
            return true;
    }
    return false;
}

} // namespace

void orv_sm_error_analyze(orv_status_t status, orv_bool_t *transient, orv_bool_t *second)
{
    if (transient != nullptr)
        *transient = in(TRANSIENT, status);
    if (second != nullptr)
        *second = !in(NO_SECOND, status);
}

orv_status_t orv_sm_error_map_kern_log_errors(orv_status_t status)
{
    return status == ORV_E_KERN_LOG_BACKUP_UPDATE ? ORV_E_SM_BACKUP_UPDATE : ORV_E_SM_KERN_LOG_MISC;
}
