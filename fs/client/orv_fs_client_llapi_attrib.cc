/* The attribute block's creation, reset and destruction. */
#include "fs/client/orv_fs_client_llapi_attrib.h"

#include <cstring>

// Sets up, resets and tears down the attribute block of an orvnode. Init creates the mutex and
// then shares the reset path with reinit, which can run again later on the same block because it
// leaves the mutex alone.
orv_status_t orv_fs_client_llapi_attrib_struct_init(orv_fs_client_llapi_attribs_t *attribs)
{
    orv_status_t rc = _orv_mutex_init(&attribs->lock, "&attribs->lock", ORV_FALSE, 0, ORV_FILE_LINE);
    if (rc == ORV_OK) {
        // Reinit carries the create time over, so it must be cleared before the first reset reads
        // it.
        attribs->create_time = {};
        orv_fs_client_llapi_attrib_struct_reinit(attribs);
    }
    return rc;
}

void orv_fs_client_llapi_attrib_struct_reinit(orv_fs_client_llapi_attribs_t *a)
{
    const orv_timespec_t create = a->create_time;
    /* Everything after the mutex. */
    char *from = reinterpret_cast<char *>(&a->attr_reply_seq);
    // Relies on field order: a field placed before attr_reply_seq would escape the reset.
    memset(from, 0, sizeof(*a) - (size_t)(from - reinterpret_cast<char *>(a)));
    a->create_time = create;
    a->valid_mask = ORV_FS_CLIENT_ATTRIB_VALID_NEVER_LOADED;
    a->atime = {0, 1000000000};
    a->local_uid = 0xffffffffu;
    a->local_gid = 0xffffffffu;
}

void orv_fs_client_llapi_attrib_struct_destroy(orv_fs_client_llapi_attribs_t *attribs)
{
    _orv_mutex_destroy(&attribs->lock, "&attribs->lock", ORV_FILE_LINE);
}

orv_bool_t orv_fs_client_llapi_attrib_atime_never_set(const orv_timespec_t *atime)
{
    return atime->ts_sec == 0 && atime->ts_nsec == 1000000000;
}
