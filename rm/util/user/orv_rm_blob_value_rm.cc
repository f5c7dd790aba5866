/* The blob hooks over the realm manager's blob_get, blob_set and
 * blob_delete: one synchronous call each, the context as its security
 * credentials, the default realm and version range. */
#include <string.h>

#include "rm/client/user/orv_rm_client_calls_user_all.h"
#include "rm/util/user/orv_rm_blob_chunk.h"

orv_status_t orv_rm_blob_value_read_cb(void *creds, orv_uint64_t, orv_uint64_t, const orv_rm_blobdb_key_a *key,
                                       orv_rm_blobdb_value_a *value)
{
    orv_rm_blob_value_clear(value);
    orv_rm_blob_get_args_t args = {};
    if (key != nullptr)
        memcpy(args.key, *key, sizeof(args.key));
    orv_rm_blob_get_res_t res = {};
    orv_status_t st = _orv_rm_blob_get(ORV_FILE_LINE, 0, 0, 0, nullptr, creds, 0, nullptr, &args, nullptr, nullptr,
                                       nullptr, &res);
    if (st == ORV_OK && res.status != ORV_OK)
        st = res.status;
    if (st == ORV_OK && value != nullptr) {
        *value = res.value;
        res.value.size = 0;
        res.value.data = nullptr;
    }
    orv_rm_blob_get_res_free(&res);
    return st;
}

orv_status_t orv_rm_blob_value_write_cb(void *creds, orv_uint64_t, orv_uint64_t, const orv_rm_blobdb_key_a *key,
                                        const orv_rm_blobdb_value_a *value)
{
    orv_rm_blob_set_args_t args = {};
    if (key != nullptr)
        memcpy(args.key, *key, sizeof(args.key));
    if (value != nullptr)
        args.value = *value;
    orv_rm_blob_set_res_t res = {};
    orv_status_t st = _orv_rm_blob_set(ORV_FILE_LINE, 0, 0, 0, nullptr, creds, 0, nullptr, &args, nullptr, nullptr,
                                       nullptr, &res);
    orv_rm_blob_set_res_free(&res);
    return st != ORV_OK ? st : res.status;
}

orv_status_t orv_rm_blob_value_delete_cb(void *creds, orv_uint64_t, orv_uint64_t, const orv_rm_blobdb_key_a *key,
                                         orv_uint32_t flags)
{
    orv_rm_blob_delete_args_t args = {};
    if (key != nullptr)
        memcpy(args.key, *key, sizeof(args.key));
    args.flags = flags;
    orv_rm_blob_delete_res_t res = {};
    orv_status_t st = _orv_rm_blob_delete(ORV_FILE_LINE, 0, 0, 0, nullptr, creds, 0, nullptr, &args, nullptr, nullptr,
                                          nullptr, &res);
    orv_rm_blob_delete_res_free(&res);
    return st != ORV_OK ? st : res.status;
}

orv_status_t orv_rm_blob_value_read(void *creds, const orv_rm_blobdb_key_a *key, orv_rm_blobdb_value_a *value)
{
    return orv_rm_blob_value_read_cb(creds, 0, 0, key, value);
}

orv_status_t orv_rm_blob_value_delete(void *creds, const orv_rm_blobdb_key_a *key, orv_uint32_t flags)
{
    return orv_rm_blob_value_delete_cb(creds, 0, 0, key, flags);
}

orv_status_t orv_rm_blob_chunk_get_rm(const char *caller, orv_log_prio_t priority, int log_flags, void *creds,
                                      orv_uint32_t flags, const char *base, orv_uint32_t *set_id, orv_uint8_t **block,
                                      size_t *len)
{
    return orv_rm_blob_chunk_get(caller, priority, log_flags, flags, base, orv_rm_blob_value_read_cb, creds, 0, 0,
                                 set_id, block, len);
}

orv_status_t orv_rm_blob_chunk_set_rm(const char *caller, orv_log_prio_t priority, int log_flags, void *creds,
                                      orv_uint32_t flags, const char *base, orv_uint32_t set_id, const void *data,
                                      size_t len)
{
    return orv_rm_blob_chunk_set(caller, priority, log_flags, flags, base, set_id, data, len,
                                 orv_rm_blob_value_write_cb, orv_rm_blob_value_delete_cb, orv_rm_blob_value_read_cb,
                                 creds, 0, 0);
}
