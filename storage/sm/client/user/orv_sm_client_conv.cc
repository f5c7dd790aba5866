/*
 * The storage-manager conversions the generator does not write: the six
 * results that carry an attribute set back into the caller's set (create,
 * create_group, clone_group, getattr, setattr, write_atomic), and the
 * helpers of the generated hooks (data buffer, map capability, set).
 */
#include <cstring>

#include "storage/sm/client/user/orv_sm_client_calls_user_all.h"
#include "storage/sm/common/orv_sm_attr_mem.h"

// Builds the wire data buffer from a scatter-gather list, copies a reply's map capability, and
// carries returned attribute sets into the caller's own set. The six result hooks share a pattern:
// vers and status first, then the set through orv_sm_client_conv_attr_set, then any fields left.
// If the set conversion fails, the hook returns that status at once, while r->status already holds
// the server's answer and the later fields keep their former contents. Helpers that allocate undo
// their partial work on failure.
orv_status_t orv_sm_client_conv_data_to_rpc(const orv_sg_entry_t *list, orv_sm_simple_iobuf_t *buf)
{
    // Clearing first makes the early return yield an empty buffer and gives the failure path
    // defined contents to free.
    memset(buf, 0, sizeof(*buf));
    orv_uint32_t len = list != nullptr ? orv_sg_measure_buffer(list) : 0;
    if (len == 0)
        return ORV_OK;
    // The allocator takes a pointer to a pointer; p already names buf, so the block lands in the
    // caller's record and the copy can write to buf->data.
    orv_sm_simple_iobuf_t *p = buf;
    orv_status_t st = orv_sm_simple_iobuf_t_alloc(len, &p);
    if (st == ORV_OK)
        st = orv_sg_copy_sg_to_contig(list, len, buf->data);
    // A failed allocation and a failed copy both end here. Zeroing after the free drops the old
    // data pointer, so a later free of the arguments cannot release the block twice.
    if (st != ORV_OK) {
        orv_sm_simple_iobuf_t_free(buf);
        memset(buf, 0, sizeof(*buf));
    }
    return st;
}

orv_status_t orv_sm_client_conv_map_cap(const orv_sm_map_cap_t *w, orv_sm_map_cap_t *r)
{
    r->offset = w->offset;
    r->length = w->length;
    r->handle = w->handle;
    r->expiration_time = w->expiration_time;
    r->action_mask = w->action_mask;
    r->flags = w->flags;
    orv_status_t st = orv_sm_sec_a_dup_simple(&w->secs, &r->secs);
    if (st != ORV_OK) {
        // Nothing is owned yet, so the whole record is cleared, scalars included.
        memset(r, 0, sizeof(*r));
        return st;
    }
    st = orv_agg_full_map_t_dup_simple(&w->map, &r->map);
    if (st != ORV_OK) {
        // The copy of secs already exists at this point and must be freed before it is zeroed, or
        // it would leak. The scalars stay filled on this path.
        memset(&r->map, 0, sizeof(r->map));
        orv_sm_sec_a_free(&r->secs);
        memset(&r->secs, 0, sizeof(r->secs));
    }
    return st;
}

void orv_sm_get_caps_res_free(orv_sm_get_caps_res_t *res)
{
    orv_sm_sec_a_free(&res->cap.secs);
    orv_agg_full_map_t_free(&res->cap.map);
    // Clearing cap makes it read as empty afterwards; the result's status stays readable.
    memset(&res->cap, 0, sizeof(res->cap));
}

orv_status_t orv_sm_client_conv_attr_set(const orv_stor_attr_set_v1_t *in, orv_sm_attr_set_t *set)
{
    // Success, not an error, so that the calling hook goes on to its remaining fields.
    if (set == nullptr)
        return ORV_OK;
    orv_status_t st = orv_sm_attr_stor_attr_set_to_sm_attr_set(ORV_SM_ATTR_CONV_ANY_VERSION, in, nullptr, set);
    /* A conversion that stops half-way keeps what it made: give it back. */
    if (st != ORV_OK)
        orv_sm_attr_set_free(set);
    return st;
}

/* ---- the six attribute-set results ------------------------------------------ */

orv_status_t orv_sm_create_rpc_v1_to_res(void *rpc_res, void *res)
{
    const auto *w = static_cast<const orv_sm_create_rpc_res_v1_t *>(rpc_res);
    auto *r = static_cast<orv_sm_create_res_t *>(res);
    r->vers = 0;
    r->status = w->status;
    // Stored before the set conversion, so the caller still learns the new object's id if that
    // conversion fails; map_hint is then not written.
    r->obj_id = w->obj_id;
    orv_status_t st = orv_sm_client_conv_attr_set(&w->attributes, r->attributes);
    if (st != ORV_OK)
        return st;
    r->map_hint = w->map_hint;
    return ORV_OK;
}

orv_status_t orv_sm_create_group_rpc_v1_to_res(void *rpc_res, void *res)
{
    const auto *w = static_cast<const orv_sm_create_group_rpc_res_v1_t *>(rpc_res);
    auto *r = static_cast<orv_sm_create_group_res_t *>(res);
    r->vers = 0;
    r->status = w->status;
    // Nothing follows the set in this result, so the helper's status is the hook's own.
    return orv_sm_client_conv_attr_set(&w->attributes, r->attributes);
}

orv_status_t orv_sm_clone_group_rpc_v1_to_res(void *rpc_res, void *res)
{
    const auto *w = static_cast<const orv_sm_clone_group_rpc_res_v1_t *>(rpc_res);
    auto *r = static_cast<orv_sm_clone_group_res_t *>(res);
    r->vers = 0;
    r->status = w->status;
    return orv_sm_client_conv_attr_set(&w->attributes, r->attributes);
}

orv_status_t orv_sm_getattr_rpc_v1_to_res(void *rpc_res, void *res)
{
    const auto *w = static_cast<const orv_sm_getattr_rpc_res_v1_t *>(rpc_res);
    auto *r = static_cast<orv_sm_getattr_res_t *>(res);
    r->vers = 0;
    r->status = w->status;
    r->result1 = w->result1;
    orv_status_t st = orv_sm_client_conv_attr_set(&w->attributes, r->attributes);
    if (st != ORV_OK)
        return st;
    // Reached only with a converted set; result1 above is stored even when the conversion fails.
    r->result2 = w->result2;
    r->result3 = w->result3;
    r->map_hint = w->map_hint;
    return ORV_OK;
}

orv_status_t orv_sm_setattr_rpc_v1_to_res(void *rpc_res, void *res)
{
    const auto *w = static_cast<const orv_sm_setattr_rpc_res_v1_t *>(rpc_res);
    auto *r = static_cast<orv_sm_setattr_res_t *>(res);
    r->vers = 0;
    r->status = w->status;
    orv_status_t st = orv_sm_client_conv_attr_set(&w->attributes, r->attributes);
    if (st != ORV_OK)
        return st;
    // Here result1 comes after the set, unlike in getattr and write_atomic, so a failed conversion
    // leaves it unwritten.
    r->result1 = w->result1;
    r->map_hint = w->map_hint;
    r->result2 = w->result2;
    return ORV_OK;
}

orv_status_t orv_sm_write_atomic_rpc_v1_to_res(void *rpc_res, void *res)
{
    const auto *w = static_cast<const orv_sm_write_atomic_rpc_res_v1_t *>(rpc_res);
    auto *r = static_cast<orv_sm_write_atomic_res_t *>(res);
    r->vers = 0;
    r->status = w->status;
    // Kept ahead of the set conversion, so it reaches the caller even if the attributes do not.
    r->result1 = w->result1;
    orv_status_t st = orv_sm_client_conv_attr_set(&w->attributes, r->attributes);
    if (st != ORV_OK)
        return st;
    r->map_hint = w->map_hint;
    return ORV_OK;
}
