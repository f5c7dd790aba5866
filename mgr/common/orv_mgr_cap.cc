/* Manager-issued capabilities: fill the native capability, marshal it into
 * a buffer of its exact size, and sign those bytes with the basis key. */
#include "mgr/common/orv_mgr_cap.h"

#include <string.h>

#include "common/orv_assert.h"
#include "common/orv_freelist.h"
#include "common/orv_layer.h"
#include "common/orv_log.h"
#include "common/orv_mem.h"
#include "common/orv_mgr_parse.h"
#include "common/orv_shutdown.h"
#include "debug/orv_debug_data.h"
#include "mgr/common/orv_mgr_dd_copy.h"
#include "obsd/common/orv_obsd_cap.h"
#include "obsd/common/orv_obsd_res.h"
#include "sec/orv_sec_sign.h"
#include "storage/sm/common/orv_sm_cap_conv.h"
#include "storage/sm/common/orv_sm_common.h"

// Issues signed capabilities for OBSD devices in two forms, one that selects objects by attributes
// and one that names a single object. Both take the same path: fill_common sets the shared fields,
// the generator adds its selector, the marshalled size is computed, a buffer of that size or a
// freelist block is obtained, and marshal_and_sign writes the bytes and their signature into the
// caller's orv_sm_sec_t. The layer must be initialized first, since it sets up the cipher suite
// table. The statistics here are global and are advanced by the single-object form.
orv_mgr_cap_stats_t orv_mgr_cap_stats;

namespace {

constexpr orv_uint32_t SIGN_SUITE = ORV_SEC_CIPHER_3DESCBC_SHA1; /* 1025: HMAC-SHA-1 */
// The length of an HMAC-SHA-1 digest, and the size of the signature array that callers pass.
constexpr orv_uint32_t SIGNATURE_LEN = 20;
// Stored in allo_mode to record where the capability bytes came from, so that they go back to the
// same place; 0 is stored when an allocation fails.
constexpr orv_uint8_t ALLO_HEAP = 2, ALLO_FREELIST = 3;
/* The pool _orv_sm_sec_t_free gives heap capability bytes back to. */
constexpr orv_mem_pool_id_t CAP_POOL = ORV_MEM_POOL_ID__ORV_DEBUG;

orv_shutdown_list_t *orv_mgr_cap_shutdown_list;

// Adapters with the void-pointer signature under which the debug dataset is registered.
void stats_marshall(void *in, void *out) { orv_mgr_dd_copy_16_marshall(in, out); }
void stats_unmarshall(void *in, void *out) { orv_mgr_dd_copy_16_unmarshall(in, out); }

// Only the cipher suite table is essential, because signing depends on it. Failures of the debug
// dataset are logged and reported as success, so capabilities can still be issued without visible
// statistics.
orv_status_t real_init_steps(orv_shutdown_list_t *sl)
{
    orv_status_t rc = orv_sec_cipher_suite_table_init_on_shutdown_list(sl);
    if (rc != ORV_OK)
        return rc;
    if ((rc = orv_debug_data_init_on_shutdown_list(sl)) != ORV_OK) {
        orv_log(ORV_LOG_ERR, 0, "mgr_cap: cannot initialize debug dataset module: ~E\n", rc);
        return ORV_OK;
    }
    // Restarts the counts at each initialization, before the registration below makes them
    // readable.
    memset(&orv_mgr_cap_stats, 0, sizeof(orv_mgr_cap_stats));
    orv_debug_data_marshalling_proc_t m, u;
    m.void_proc = stats_marshall;
    u.void_proc = stats_unmarshall;
    rc = _orv_debug_data_fixed_register("orv_mgr_cap_stats", &orv_mgr_cap_stats, sizeof(orv_mgr_cap_stats),
                                        sizeof(orv_mgr_cap_stats), nullptr, ORV_DEBUG_DATA_LOCK_NONE, ORV_FALSE, m, u,
                                        nullptr, sl);
    if (rc != ORV_OK)
        orv_log(ORV_LOG_ERR, 0, "mgr_cap: cannot register debug dataset orv_mgr_cap_stats: ~E\n", rc);
    return ORV_OK;
}

orv_status_t orv_mgr_cap_real_init(void)
{
    orv_status_t rc = orv_shutdown_list_create(0, &orv_mgr_cap_shutdown_list);
    if (rc != ORV_OK)
        return rc;
    // Steps that succeeded have put their undo on the list, so running it after a failure rolls
    // back what was done. The pointer is then cleared so that a list already run is not used
    // again.
    if ((rc = real_init_steps(orv_mgr_cap_shutdown_list)) != ORV_OK) {
        orv_shutdown_list_run(orv_mgr_cap_shutdown_list, 0);
        orv_mgr_cap_shutdown_list = nullptr;
    }
    return rc;
}

void orv_mgr_cap_real_shutdown(void)
{
    orv_shutdown_list_run(orv_mgr_cap_shutdown_list, 0);
    orv_mgr_cap_shutdown_list = nullptr;
}

// Declared ahead because the layer's initializer names this function and the function's body names
// the layer.
void orv_mgr_cap_shutdown_auto(void *);
orv_layer_t mgr_cap_layer = ORV_LAYER_INITIALIZER("orv_mgr_cap_init", "orv_mgr_cap_shutdown", orv_mgr_cap_real_init,
                                                  orv_mgr_cap_real_shutdown, orv_mgr_cap_shutdown_auto);
void orv_mgr_cap_shutdown_auto(void *) { orv_layer_shutdown(&mgr_cap_layer); }

// The seconds are widened to 64 bits before the multiplication, which would not fit in 32 bits: 5
// s and 7 ns give 5000000007. A null time gives 0, which is how a missing expiration is stored.
orv_uint64_t ns_of(const orv_timespec_t *t)
{
    return t == nullptr ? 0 : (orv_uint64_t)t->ts_sec * 1000000000u + t->ts_nsec;
}

/* What both forms share: the fixed fields, the ranges and the
 * conversions of the action mask and security level (1 for unknown bits). */
orv_status_t fill_common(orv_obsd_capability_t *c, orv_uint32_t action_mask, orv_uint32_t boot_epoch,
                         orv_uint32_t group_id, orv_uint32_t sec_level, const orv_timespec_t *expiration,
                         orv_uint64_t cap_version, orv_bool_t range_valid, orv_uint64_t range_offset,
                         orv_uint64_t range_length, const orv_stor_attr_spec_t *attr_spec, orv_uint16_t key_version,
                         orv_uint8_t cap_flags)
{
    // Fields that are not set below stay zero instead of holding stack contents; with a null
    // attr_spec this is what leaves attr_range.valid at 0.
    memset(c, 0, sizeof(*c));
    c->version = 1;
    c->boot_epoch = boot_epoch;
    c->group_id = group_id;
    orv_status_t rc = orv_obsd_storactionmask_to_obsdpermission(action_mask, &c->permissions);
    if (rc != ORV_OK)
        return rc;
    c->expiration_time = ns_of(expiration);
    c->hash_algorithm = 3;
    // Tested before the cast to 16 bits, which would otherwise turn 65537 into level 1 and accept
    // it.
    if (sec_level > 0xFFFF)
        return ORV_E_NOT_SUPPORTED;
    if ((rc = orv_obsd_storseclevel_to_obsdsecurity((orv_uint16_t)sec_level, &c->security_method)) != ORV_OK)
        return rc;
    c->cap_version = cap_version;
    c->key_id = key_version;
    c->key_kind = 1;
    c->cap_flags = cap_flags;
    orv_obsd_cap_object_selector_t *s = &c->object_selector;
    // Any nonzero flag is stored as 1. Offset and length are copied even when the range is not
    // valid.
    s->data_range.valid = range_valid ? 1 : 0;
    s->data_range.offset = range_offset;
    s->data_range.length = range_length;
    if (attr_spec != nullptr) {
        s->attr_range.valid = 1;
        s->attr_range.attr_spec = *attr_spec;
    }
    return ORV_OK;
}

/* Marshals c into buf and signs it into out's key holder. */
orv_status_t marshal_and_sign(const orv_obsd_capability_t *c, orv_uint8_t *buf, orv_uint32_t len,
                              const orv_stor_key_t *basis_key, orv_sm_sec_t *out)
{
    // The signature covers exactly these marshalled bytes, so they must be complete before signing
    // and must not change afterwards.
    orv_status_t rc = orv_obsd_capability_ips_t_marshall(c, buf);
    if (rc != ORV_OK)
        return rc;
    out->u.obsd.key_holder.type = 2;
    orv_sec_key_t key;
    memset(&key, 0, sizeof(key));
    key.sys_depend = SIGN_SUITE;
    memcpy(key.key_buf, *basis_key, sizeof(*basis_key));
    // key.key points into the same record's key_buf, so a copy of the record would still refer to
    // this one; pass it by pointer.
    key.key = {(orv_int32_t)sizeof(*basis_key), key.key_buf};
    rc = orv_mgr_cap_sign(len, buf, &key, out->u.obsd.key_holder.u.capability_key);
    memset(key.key_buf, 0, sizeof(*basis_key));
    return rc;
}

}  // namespace

orv_status_t orv_mgr_cap_init(void) { return orv_layer_init(&mgr_cap_layer); }
void orv_mgr_cap_shutdown(void) { orv_layer_shutdown(&mgr_cap_layer); }
orv_status_t orv_mgr_cap_init_on_shutdown_list(orv_shutdown_list_t *sl)
{
    return orv_layer_init_on_shutdown_list(&mgr_cap_layer, sl);
}
orv_bool_t orv_mgr_cap_is_initted(void) { return orv_layer_check_initted(&mgr_cap_layer); }

orv_status_t orv_mgr_cap_sign(orv_uint32_t cap_len, const orv_uint8_t *cap, const orv_sec_key_t *key,
                              orv_uint8_t signature[20])
{
    // An empty capability is refused as well as null pointers. The caller must provide 20 bytes
    // for the signature.
    if (cap_len == 0 || cap == nullptr || key == nullptr || signature == nullptr)
        return ORV_E_INVAL;
    orv_sec_cipher_key_t ck;
    memset(&ck, 0, sizeof(ck));
    orv_status_t rc = orv_sec_setup_sign_key(key, &ck);
    // When the key cannot be set up, the signature buffer keeps its former contents; it is cleared
    // only just before signing.
    if (rc == ORV_OK) {
        memset(signature, 0, SIGNATURE_LEN);
        orv_uint32_t len = 0;
        rc = orv_sec_sign(&ck, cap_len, cap, SIGNATURE_LEN, signature, &len);
    }
    memset(ck.key_buf, 0, sizeof(ck.key_buf));
    return rc;
}

// The attribute form: partition_id becomes the group id, and the object id, creation time and tag
// stay zero. Its bytes come from the heap whatever their length; file and line are passed on to
// the allocator calls.
orv_status_t _orv_mgr_cap_generate(orv_uint32_t action_mask, orv_mgr_id_t dev_id, orv_uint32_t partition_id,
                                   orv_uint32_t boot_epoch, orv_uint32_t sec_level,
                                   const orv_timespec_t *expiration, orv_uint64_t cap_version,
                                   orv_bool_t data_range_valid, orv_uint64_t data_range_offset,
                                   orv_uint64_t data_range_length, const orv_stor_attr_spec_t *attr_spec,
                                   const orv_stor_key_t *basis_key, orv_uint16_t key_version, orv_uint8_t cap_flags,
                                   orv_sm_sec_t *out, const char *file, int line)
{
    ORV_ASSERT(basis_key != nullptr);
    ORV_ASSERT(out != nullptr);
    // Refused before out is touched, so the caller's record is unchanged for a device of another
    // type.
    if (orv_mgr_id_type(dev_id) != ORV_MGR_TYPE_OBSD)
        return ORV_E_NOT_SUPPORTED;
    // Overwrites the record without freeing anything, so out must not still own capability bytes
    // from an earlier call.
    memset(out, 0, sizeof(*out));
    out->type = 2;
    orv_obsd_capability_t c;
    orv_status_t rc = fill_common(&c, action_mask, boot_epoch, partition_id, sec_level, expiration, cap_version,
                                  data_range_valid, data_range_offset, data_range_length, attr_spec, key_version,
                                  cap_flags);
    if (rc != ORV_OK)
        return rc;
    // Set before the size is computed, because the size must describe the same contents that are
    // marshalled later; c must not change in between.
    c.object_selector.object_spec.selector_kind = ORV_OBSD_CAP_SELECT_ATTRS;
    orv_uint32_t len = 0;
    if ((rc = orv_obsd_capability_t_get_size_to_ips(&c, &len)) != ORV_OK)
        return rc;
    orv_sm_sec_obsd_t *o = &out->u.obsd;
    o->cap.size = len;
    o->cap.data = (orv_uint8_t *)_orv_malloc_proc(len, ORV_TRUE, CAP_POOL, file, line);
    if (o->cap.data == nullptr) {
        o->cap.size = 0;
        o->allo_mode = 0;
        return ORV_E_NOMEM;
    }
    // Freed by hand with the same length and pool as the allocation, since allo_mode is still 0 at
    // this point and does not yet describe the buffer.
    if ((rc = marshal_and_sign(&c, o->cap.data, len, basis_key, out)) != ORV_OK) {
        _orv_free_proc(o->cap.data, len, ORV_TRUE, CAP_POOL, file, line);
        o->cap.data = nullptr;
        o->cap.size = 0;
        return rc;
    }
    // Set only once the bytes are signed; from here the caller owns them.
    o->allo_mode = ALLO_HEAP;
    return ORV_OK;
}

// The single-object form: the group comes from obj_id, and the selector adds the object's id,
// creation time and tag. obj_id and created must not be null, whereas a null expiration is
// accepted and stored as 0.
orv_status_t _orv_mgr_cap_generate_obj(orv_uint32_t action_mask, const orv_stor_obj_id_t *obj_id,
                                       const orv_timespec_t *created, orv_uint64_t object_tag,
                                       orv_uint32_t boot_epoch, orv_uint32_t sec_level,
                                       const orv_timespec_t *expiration, orv_uint64_t cap_version,
                                       orv_bool_t data_range_valid, orv_uint64_t data_range_offset,
                                       orv_uint64_t data_range_length, const orv_stor_attr_spec_t *attr_spec,
                                       const orv_stor_key_t *basis_key, orv_uint16_t key_version,
                                       orv_uint8_t cap_flags, orv_sm_sec_t *out, const char *file, int line)
{
    ORV_ASSERT(basis_key != nullptr);
    ORV_ASSERT(out != nullptr);
    ORV_ASSERT(created != nullptr);
    if (orv_mgr_id_type(obj_id->dev_id) != ORV_MGR_TYPE_OBSD)
        return ORV_E_NOT_SUPPORTED;
    out->type = 2;
    orv_obsd_capability_t c;
    orv_status_t rc = fill_common(&c, action_mask, boot_epoch, obj_id->grp_id, sec_level, expiration, cap_version,
                                  data_range_valid, data_range_offset, data_range_length, attr_spec, key_version,
                                  cap_flags);
    if (rc != ORV_OK)
        return rc;
    orv_obsd_cap_object_spec_t *spec = &c.object_selector.object_spec;
    spec->selector_kind = ORV_OBSD_CAP_SELECT_OBJECT;
    spec->object_id = obj_id->obj_id;
    spec->create_time = ns_of(created);
    spec->object_tag = object_tag;
    orv_uint32_t len = 0;
    if ((rc = orv_obsd_capability_t_get_size_to_ips(&c, &len)) != ORV_OK)
        return rc;
    orv_sm_sec_obsd_t *o = &out->u.obsd;
    o->cap.size = len;
    // Short capabilities use a preallocated freelist block, and a length equal to the block size
    // still fits. cap.size keeps the marshalled length, not the size of the block.
    if (len <= sizeof(orv_sm_cap_single_range_block_t)) {
        o->cap.data = (orv_uint8_t *)orv_freelist_get(orv_sm_cap_single_range_freelist);
        o->allo_mode = ALLO_FREELIST;
    } else {
        o->cap.data = (orv_uint8_t *)_orv_malloc_proc(len, ORV_TRUE, CAP_POOL, file, line);
        o->allo_mode = ALLO_HEAP;
    }
    // One test serves both sources. Resetting allo_mode keeps the record from claiming a buffer it
    // does not have.
    if (o->cap.data == nullptr) {
        o->cap.size = 0;
        o->allo_mode = 0;
        return ORV_E_NOMEM;
    }
    if ((rc = marshal_and_sign(&c, o->cap.data, len, basis_key, out)) != ORV_OK) {
        // allo_mode is already set here, so the common free routine can tell a freelist block from
        // heap bytes.
        _orv_sm_sec_t_free(out, file, line);
        return rc;
    }
    // Counted after signing has succeeded, so failed attempts do not appear; bytes grows by the
    // marshalled length.
    orv_mgr_cap_stats.generated++;
    orv_mgr_cap_stats.bytes += len;
    return ORV_OK;
}
