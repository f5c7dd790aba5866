/*
 * The management set's conversion hooks. Twelve operations copy field by
 * field; dir_create_volume_root converts its attribute set to the wire
 * form, obj_update_parent_info embeds its attr_spec and converts the
 * reply's attributes into the caller's set, debug copies the reply's
 * buffer into the result.
 */
#include "fs/fm/client/user/orv_fm_mgr_conv.h"

#include <string.h>

#include "storage/sm/common/orv_sm_attr_mem.h"

namespace {

/* Requests that are the argument record itself: a whole copy, sharing the
 * caller's arrays. */
template <class W> orv_status_t copy_args(void *args, void *rpc)
{
    *(W *)rpc = *(const W *)args;
    return ORV_OK;
}

// Fields are copied by name, not as a block, so the result types may place them differently:
// orv_fm_debug_res_t has v2_word between status and reply_serial and still works here.
template <class R, class W> void copy_head(const W *w, R *r)
{
    // Reset on each conversion, so a reused result does not keep the version of an earlier call.
    r->version = 0;
    // The operation's own outcome travels as data. The hooks return only whether the conversion
    // worked, so a reply that carries an error status still converts with ORV_OK, and a caller has
    // to look at both.
    r->status = w->status;
    r->reply_serial = w->reply_serial;
}

/* Replies of status and serial alone. */
template <class W> orv_status_t status_to_res(void *rpc, void *res)
{
    // The cast is valid because the result types of the operations that come through here are
    // typedefs of orv_fm_mgr_status_res_t. The untyped pointer hides a mismatch from the compiler,
    // so an operation whose result gets its own struct needs its own hook.
    copy_head((const W *)rpc, (orv_fm_mgr_status_res_t *)res);
    return ORV_OK;
}

/* The debug replies: v2_word from version 2 alone, then a copy of the
 * buffer in one new block (its sizing or allocation fails before the
 * result's buffer is written). */
template <class W> orv_status_t debug_to_res(const W *w, orv_fm_debug_res_t *r)
{
    // Head and value are written before the buffer is copied, so if the copy fails the result
    // already holds this reply's status and value beside its previous buffer.
    copy_head(w, r);
    r->value = w->value;
    // dst is preset to the record embedded in the result, so the copy lands in r->debug_buf and
    // not behind a pointer that is lost on return.
    orv_fm_debug_buf_t *dst = &r->debug_buf;
    // The result gets its own copy because the reply's buffer goes away with the reply-free hook.
    // Nothing here releases a buffer the result already holds, so a result that is used again has
    // to pass through orv_fm_debug_res_free first.
    return orv_fm_debug_buf_t_dup(&w->buf, &dst, nullptr);
}

} // namespace

// Counterpart of the copy made in debug_to_res, for replies of either version. It is independent
// of the reply-free hooks, which release the wire record's buffer.
void orv_fm_debug_res_free(orv_fm_debug_res_t *res) { orv_fm_debug_buf_t_free(&res->debug_buf); }

/* ---- obj_update_parent_info v1 ---- */

orv_status_t orv_fm_obj_update_parent_info_args_to_rpc_v1(void *args, void *rpc_args)
{
    const auto *a = (const orv_fm_obj_update_parent_info_args_t *)args;
    auto *w = (orv_fm_obj_update_parent_info_rpc_args_v1_t *)rpc_args;
    w->mgr_id = a->mgr_id;
    w->obj_id = a->obj_id;
    w->map_hint = a->map_hint;
    w->index_num = a->index_num;
    w->parent_info = a->parent_info;
    w->value1 = a->value1;
    w->value2 = a->value2;
    w->callback_id = a->callback_id;
    w->flags = a->flags;
    // The caller has a pointer here but the request holds the attr_spec by value, which is why
    // this operation cannot use copy_args. Without a spec the field is cleared explicitly, so the
    // request never carries whatever its memory held before.
    if (a->attr_spec != nullptr)
        w->attr_spec = *a->attr_spec;
    else
        memset(&w->attr_spec, 0, sizeof(w->attr_spec));
    return ORV_OK;
}

orv_status_t orv_fm_obj_update_parent_info_rpc_v1_to_res(void *rpc_res, void *res)
{
    const auto *w = (const orv_fm_obj_update_parent_info_rpc_res_v1_t *)rpc_res;
    auto *r = (orv_fm_obj_update_parent_info_res_t *)res;
    // The head goes first so that the reply's status reaches the caller even when the attribute
    // conversion below fails.
    copy_head(w, r);
    r->value1 = w->value1;
    // attrs is an input inside the result record: it is read before anything is stored through it.
    // A result left uninitialised would send the conversion to a stray address, so the caller sets
    // it to a set or to null beforehand.
    if (r->attrs != nullptr) {
        // The reply's status is not consulted, so the attributes of a failed operation are
        // converted in the same way as those of a successful one.
        orv_status_t st = orv_sm_attr_stor_attr_set_to_sm_attr_set(ORV_SM_ATTR_CONV_ANY_VERSION, &w->attrs, nullptr,
                                                                   r->attrs);
        if (st != ORV_OK) {
            /* Groups converted before the failure are the caller's set's
             * only holders: give them back. */
            orv_sm_attr_set_free(r->attrs);
            // This is the conversion's error; r->status still holds what the server replied, and
            // the two can differ.
            return st;
        }
    }
    r->map_hint = w->map_hint;
    r->index_num = w->index_num;
    r->obj_deleted = w->obj_deleted;
    r->obj_modified = w->obj_modified;
    r->new_callback_type = w->new_callback_type;
    return ORV_OK;
}

// The attr_spec was copied into the request by value, so there is no block to release.
void orv_fm_obj_update_parent_info_args_rpc_v1_free(void *) {}

void orv_fm_obj_update_parent_info_res_rpc_v1_free(void *rpc_res)
{
    // Releases what the wire reply holds. Groups that were converted into the caller's set are not
    // reached from here; they are given back with orv_sm_attr_set_free, as on the failure path
    // above.
    orv_fm_obj_update_parent_info_rpc_res_v1_t_free((orv_fm_obj_update_parent_info_rpc_res_v1_t *)rpc_res);
}

/* ---- notify_new_volume_info v1 ---- */

orv_status_t orv_fm_notify_new_volume_info_args_to_rpc_v1(void *args, void *rpc_args)
{
    // The argument type is a typedef of this wire record, so one assignment copies it all.
    // Pointers inside are copied as pointers: arrays they refer to must stay valid and unchanged
    // for as long as the request is in use.
    return copy_args<orv_fm_notify_new_volume_info_rpc_args_v1_t>(args, rpc_args);
}

orv_status_t orv_fm_notify_new_volume_info_rpc_v1_to_res(void *rpc_res, void *res)
{
    const auto *w = (const orv_fm_notify_new_volume_info_rpc_res_v1_t *)rpc_res;
    auto *r = (orv_fm_notify_new_volume_info_res_t *)res;
    copy_head(w, r);
    // This extra field is the reason the operation does not go through status_to_res.
    r->res_flags = w->res_flags;
    return ORV_OK;
}

void orv_fm_notify_new_volume_info_args_rpc_v1_free(void *) {}
void orv_fm_notify_new_volume_info_res_rpc_v1_free(void *) {}

/* ---- notify_ogroup_deleted v1 ---- */

orv_status_t orv_fm_notify_ogroup_deleted_args_to_rpc_v1(void *args, void *rpc_args)
{
    return copy_args<orv_fm_notify_ogroup_deleted_rpc_args_v1_t>(args, rpc_args);
}

orv_status_t orv_fm_notify_ogroup_deleted_rpc_v1_to_res(void *rpc_res, void *res)
{
    return status_to_res<orv_fm_notify_ogroup_deleted_rpc_res_v1_t>(rpc_res, res);
}

void orv_fm_notify_ogroup_deleted_args_rpc_v1_free(void *) {}
void orv_fm_notify_ogroup_deleted_res_rpc_v1_free(void *) {}

/* ---- dir_create_realm_root v1 ---- */

orv_status_t orv_fm_dir_create_realm_root_args_to_rpc_v1(void *args, void *rpc_args)
{
    return copy_args<orv_fm_dir_create_realm_root_rpc_args_v1_t>(args, rpc_args);
}

orv_status_t orv_fm_dir_create_realm_root_rpc_v1_to_res(void *rpc_res, void *res)
{
    const auto *w = (const orv_fm_dir_create_realm_root_rpc_res_v1_t *)rpc_res;
    auto *r = (orv_fm_dir_create_realm_root_res_t *)res;
    // The fields below are copied whatever the status says, so obj_id and the values have meaning
    // for the caller only after r->status has been checked.
    copy_head(w, r);
    r->obj_id = w->obj_id;
    r->value1 = w->value1;
    r->value2 = w->value2;
    r->value3 = w->value3;
    return ORV_OK;
}

void orv_fm_dir_create_realm_root_args_rpc_v1_free(void *) {}
void orv_fm_dir_create_realm_root_res_rpc_v1_free(void *) {}

/* ---- debug v1 and v2 ---- */

orv_status_t orv_fm_debug_args_to_rpc_v1(void *args, void *rpc_args)
{
    return copy_args<orv_fm_debug_rpc_args_v1_t>(args, rpc_args);
}

orv_status_t orv_fm_debug_rpc_v1_to_res(void *rpc_res, void *res)
{
    return debug_to_res((const orv_fm_debug_rpc_res_v1_t *)rpc_res, (orv_fm_debug_res_t *)res);
}

void orv_fm_debug_args_rpc_v1_free(void *) {}

void orv_fm_debug_res_rpc_v1_free(void *rpc_res)
{
    orv_fm_debug_rpc_res_v1_t_free((orv_fm_debug_rpc_res_v1_t *)rpc_res);
}

orv_status_t orv_fm_debug_args_to_rpc_v2(void *args, void *rpc_args)
{
    // The caller passes the same orv_fm_debug_args_t as for version 1, and it is read here through
    // the version 2 type. That works only while both request records have the same layout; a field
    // added to one of them calls for a field-by-field copy.
    return copy_args<orv_fm_debug_rpc_args_v2_t>(args, rpc_args);
}

orv_status_t orv_fm_debug_rpc_v2_to_res(void *rpc_res, void *res)
{
    const auto *w = (const orv_fm_debug_rpc_res_v2_t *)rpc_res;
    auto *r = (orv_fm_debug_res_t *)res;
    // Stored ahead of the shared helper, so v2_word is set even if the buffer copy then fails. The
    // wire record calls this field value1, the result calls it v2_word.
    r->v2_word = w->value1;
    return debug_to_res(w, r);
}

void orv_fm_debug_args_rpc_v2_free(void *) {}

void orv_fm_debug_res_rpc_v2_free(void *rpc_res)
{
    // Can run as soon as the conversion has returned, since the result has its own copy of the
    // buffer.
    orv_fm_debug_rpc_res_v2_t_free((orv_fm_debug_rpc_res_v2_t *)rpc_res);
}

/* ---- dir_create_volume_root v1 ---- */

orv_status_t orv_fm_dir_create_volume_root_args_to_rpc_v1(void *args, void *rpc_args)
{
    // Not const, unlike the other argument records read in this way: the attribute conversion
    // below writes into a->attr_scratch.
    auto *a = (orv_fm_dir_create_volume_root_args_t *)args;
    auto *w = (orv_fm_dir_create_volume_root_rpc_args_v1_t *)rpc_args;
    w->mgr_id = a->mgr_id;
    w->obj_id = a->obj_id;
    // The length is that of the request's array, so a->name must be at least as large. The whole
    // array is copied, whatever the length of the name in it.
    memcpy(w->name, a->name, sizeof(w->name));
    if (a->attrs == nullptr) {
        memset(&w->attrs, 0, sizeof(w->attrs));
    } else {
        // The converted set refers to list records in a->attr_scratch, so the argument record must
        // stay in place until the request is no longer needed, and one record cannot serve two
        // calls at the same time.
        orv_status_t st = orv_sm_attr_sm_attr_set_to_stor_attr_set(0, a->attrs, nullptr, &w->attrs, &a->attr_scratch);
        if (st != ORV_OK) {
            // A conversion that stops halfway could leave pointers into the scratch area; clearing
            // the set keeps them out of the request.
            memset(&w->attrs, 0, sizeof(w->attrs));
            return st;
        }
    }
    w->value1 = a->value1;
    w->aces = a->aces;
    w->value2 = a->value2;
    w->value3 = a->value3;
    w->value4 = a->value4;
    w->value5 = a->value5;
    w->value6 = a->value6;
    w->value7 = a->value7;
    w->value8 = a->value8;
    w->value9 = a->value9;
    w->value10 = a->value10;
    w->value11 = a->value11;
    w->value12 = a->value12;
    return ORV_OK;
}

orv_status_t orv_fm_dir_create_volume_root_rpc_v1_to_res(void *rpc_res, void *res)
{
    const auto *w = (const orv_fm_dir_create_volume_root_rpc_res_v1_t *)rpc_res;
    auto *r = (orv_fm_dir_create_volume_root_res_t *)res;
    copy_head(w, r);
    // The valueN names count within each record and do not link request and reply: value3, for
    // example, is 64 bits wide in the arguments and 32 bits in this result.
    r->value1 = w->value1;
    r->obj_id = w->obj_id;
    r->value2 = w->value2;
    r->value3 = w->value3;
    r->value4 = w->value4;
    r->value5 = w->value5;
    r->value6 = w->value6;
    r->value7 = w->value7;
    r->value8 = w->value8;
    r->value9 = w->value9;
    r->value10 = w->value10;
    r->value11 = w->value11;
    r->map_hint = w->map_hint;
    return ORV_OK;
}

// Empty although the request's set contains pointers: they lead to the scratch area in the
// caller's argument record, and aces to the caller's entries.
void orv_fm_dir_create_volume_root_args_rpc_v1_free(void *) {}
void orv_fm_dir_create_volume_root_res_rpc_v1_free(void *) {}

/* ---- dir_delete_volume_root v1 ---- */

orv_status_t orv_fm_dir_delete_volume_root_args_to_rpc_v1(void *args, void *rpc_args)
{
    return copy_args<orv_fm_dir_delete_volume_root_rpc_args_v1_t>(args, rpc_args);
}

orv_status_t orv_fm_dir_delete_volume_root_rpc_v1_to_res(void *rpc_res, void *res)
{
    const auto *w = (const orv_fm_dir_delete_volume_root_rpc_res_v1_t *)rpc_res;
    auto *r = (orv_fm_dir_delete_volume_root_res_t *)res;
    copy_head(w, r);
    r->value1 = w->value1;
    r->value2 = w->value2;
    r->value3 = w->value3;
    r->value4 = w->value4;
    return ORV_OK;
}

void orv_fm_dir_delete_volume_root_args_rpc_v1_free(void *) {}
void orv_fm_dir_delete_volume_root_res_rpc_v1_free(void *) {}

/* ---- obj_recall_caps v1 and dir_flush_for_fsrc v1 ---- */

namespace {

// The two operations have separate wire types but one result record, so the wire type is the
// template parameter and the result type is fixed. A further user needs value1 and value2 in its
// reply and the same result type.
template <class W> orv_status_t recall_to_res(void *rpc_res, void *res)
{
    const auto *w = (const W *)rpc_res;
    auto *r = (orv_fm_obj_recall_caps_res_t *)res;
    copy_head(w, r);
    r->value1 = w->value1;
    r->value2 = w->value2;
    return ORV_OK;
}

// Built like recall_to_res, for replies with one extra field. The result's value1 is a single
// byte, so the helper suits only replies whose value fits in it.
template <class W> orv_status_t value1_to_res(void *rpc_res, void *res)
{
    const auto *w = (const W *)rpc_res;
    auto *r = (orv_fm_set_defer_dir_write_enable_res_t *)res;
    copy_head(w, r);
    r->value1 = w->value1;
    return ORV_OK;
}

} // namespace

orv_status_t orv_fm_obj_recall_caps_args_to_rpc_v1(void *args, void *rpc_args)
{
    return copy_args<orv_fm_obj_recall_caps_rpc_args_v1_t>(args, rpc_args);
}

orv_status_t orv_fm_obj_recall_caps_rpc_v1_to_res(void *rpc_res, void *res)
{
    return recall_to_res<orv_fm_obj_recall_caps_rpc_res_v1_t>(rpc_res, res);
}

void orv_fm_obj_recall_caps_args_rpc_v1_free(void *) {}
void orv_fm_obj_recall_caps_res_rpc_v1_free(void *) {}

orv_status_t orv_fm_dir_flush_for_fsrc_args_to_rpc_v1(void *args, void *rpc_args)
{
    return copy_args<orv_fm_dir_flush_for_fsrc_rpc_args_v1_t>(args, rpc_args);
}

orv_status_t orv_fm_dir_flush_for_fsrc_rpc_v1_to_res(void *rpc_res, void *res)
{
    // Fits because orv_fm_dir_flush_for_fsrc_res_t is a typedef of the obj_recall_caps result.
    return recall_to_res<orv_fm_dir_flush_for_fsrc_rpc_res_v1_t>(rpc_res, res);
}

void orv_fm_dir_flush_for_fsrc_args_rpc_v1_free(void *) {}
void orv_fm_dir_flush_for_fsrc_res_rpc_v1_free(void *) {}

/* ---- set_defer_delete_enable v1, set_defer_dir_write_enable v1 ---- */

orv_status_t orv_fm_set_defer_delete_enable_args_to_rpc_v1(void *args, void *rpc_args)
{
    return copy_args<orv_fm_set_defer_delete_enable_rpc_args_v1_t>(args, rpc_args);
}

orv_status_t orv_fm_set_defer_delete_enable_rpc_v1_to_res(void *rpc_res, void *res)
{
    return status_to_res<orv_fm_set_defer_delete_enable_rpc_res_v1_t>(rpc_res, res);
}

void orv_fm_set_defer_delete_enable_args_rpc_v1_free(void *) {}
void orv_fm_set_defer_delete_enable_res_rpc_v1_free(void *) {}

orv_status_t orv_fm_set_defer_dir_write_enable_args_to_rpc_v1(void *args, void *rpc_args)
{
    return copy_args<orv_fm_set_defer_dir_write_enable_rpc_args_v1_t>(args, rpc_args);
}

orv_status_t orv_fm_set_defer_dir_write_enable_rpc_v1_to_res(void *rpc_res, void *res)
{
    return value1_to_res<orv_fm_set_defer_dir_write_enable_rpc_res_v1_t>(rpc_res, res);
}

void orv_fm_set_defer_dir_write_enable_args_rpc_v1_free(void *) {}
void orv_fm_set_defer_dir_write_enable_res_rpc_v1_free(void *) {}

/* ---- dir_batch_sync_all v1 ---- */

orv_status_t orv_fm_dir_batch_sync_all_args_to_rpc_v1(void *args, void *rpc_args)
{
    return copy_args<orv_fm_dir_batch_sync_all_rpc_args_v1_t>(args, rpc_args);
}

orv_status_t orv_fm_dir_batch_sync_all_rpc_v1_to_res(void *rpc_res, void *res)
{
    // Fits because the batch sync result is a typedef of the set_defer_dir_write_enable result
    // that value1_to_res fills.
    return value1_to_res<orv_fm_dir_batch_sync_all_rpc_res_v1_t>(rpc_res, res);
}

void orv_fm_dir_batch_sync_all_args_rpc_v1_free(void *) {}
void orv_fm_dir_batch_sync_all_res_rpc_v1_free(void *) {}

/* ---- config_get v1 ---- */

orv_status_t orv_fm_config_get_args_to_rpc_v1(void *args, void *rpc_args)
{
    return copy_args<orv_fm_config_get_rpc_args_v1_t>(args, rpc_args);
}

orv_status_t orv_fm_config_get_rpc_v1_to_res(void *rpc_res, void *res)
{
    const auto *w = (const orv_fm_config_get_rpc_res_v1_t *)rpc_res;
    auto *r = (orv_fm_config_get_res_t *)res;
    copy_head(w, r);
    r->subnet = w->subnet;
    // The size is taken from the result: 26 words of 4 bytes, 104 bytes in all. The reply's array
    // must hold at least that many, so both declarations have to change together.
    memcpy(r->config, w->config, sizeof(r->config));
    r->flag1 = w->flag1;
    r->flag2 = w->flag2;
    return ORV_OK;
}

void orv_fm_config_get_args_rpc_v1_free(void *) {}
void orv_fm_config_get_res_rpc_v1_free(void *) {}

/* ---- obj_attrs_updated v1 ---- */

orv_status_t orv_fm_obj_attrs_updated_args_to_rpc_v1(void *args, void *rpc_args)
{
    return copy_args<orv_fm_obj_attrs_updated_rpc_args_v1_t>(args, rpc_args);
}

orv_status_t orv_fm_obj_attrs_updated_rpc_v1_to_res(void *rpc_res, void *res)
{
    const auto *w = (const orv_fm_obj_attrs_updated_rpc_res_v1_t *)rpc_res;
    auto *r = (orv_fm_obj_attrs_updated_res_t *)res;
    copy_head(w, r);
    // Not done through value1_to_res: value1 is 64 bits wide in this result, and the helper would
    // store just one byte of it, at the offset of another record type.
    r->value1 = w->value1;
    return ORV_OK;
}

void orv_fm_obj_attrs_updated_args_rpc_v1_free(void *) {}
void orv_fm_obj_attrs_updated_res_rpc_v1_free(void *) {}

/* ---- volume_flush_dirs v1 ---- */

orv_status_t orv_fm_volume_flush_dirs_args_to_rpc_v1(void *args, void *rpc_args)
{
    return copy_args<orv_fm_volume_flush_dirs_rpc_args_v1_t>(args, rpc_args);
}

orv_status_t orv_fm_volume_flush_dirs_rpc_v1_to_res(void *rpc_res, void *res)
{
    // The reply has nothing beyond the head to hand over, so the outcome of the flush is found in
    // the result's status.
    return status_to_res<orv_fm_volume_flush_dirs_rpc_res_v1_t>(rpc_res, res);
}

void orv_fm_volume_flush_dirs_args_rpc_v1_free(void *) {}
void orv_fm_volume_flush_dirs_res_rpc_v1_free(void *) {}
