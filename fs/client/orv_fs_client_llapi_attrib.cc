/* The attribute block's creation, reset and destruction. */
#include "fs/client/orv_fs_client_llapi_attrib.h"

#include <cstring>

orv_status_t orv_fs_client_llapi_attrib_struct_init(orv_fs_client_llapi_attribs_t *attribs)
{
    return _orv_mutex_init(&attribs->lock, "&attribs->lock", ORV_FALSE, 0, ORV_FILE_LINE);
}

void orv_fs_client_llapi_attrib_struct_reinit(orv_fs_client_llapi_attribs_t *attribs)
{
    /* Everything after the mutex. */
    char *from = reinterpret_cast<char *>(&attribs->attr_reply_seq);
    memset(from, 0, sizeof(*attribs) - (size_t)(from - reinterpret_cast<char *>(attribs)));
    attribs->valid_mask = ORV_FS_CLIENT_ATTRIB_VALID_LENGTH_RESET;
}

void orv_fs_client_llapi_attrib_struct_destroy(orv_fs_client_llapi_attribs_t *attribs)
{
    _orv_mutex_destroy(&attribs->lock, "&attribs->lock", ORV_FILE_LINE);
}
