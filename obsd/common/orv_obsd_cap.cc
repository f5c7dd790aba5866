/*
 * Turns a capability record into the packed bytes that ride in a command block. The caller asks
 * for the size first, provides that many bytes and then marshals into them; both entry points run
 * the same check before doing anything else. The size is summed from constants while the bytes
 * come from a cursor, so a field added to the writer must be added to the constants too.
 */
#include "obsd/common/orv_obsd_cap.h"

#include "common/orv_error.h"
#include "common/orv_log.h"
#include "obsd/common/orv_obsd_attr_list.h"
#include "obsd/common/orv_obsd_be.h"
#include "obsd/common/orv_obsd_error.h"
#include "obsd/common/orv_obsd_ext_set.h"

namespace {

// 42 bytes run from the version through the selector kind, 28 hold the kind 1 object half, and 24
// hold both ranges plus the length word of the get-attribute list.
constexpr orv_uint32_t FIXED = 42, KIND1 = 28, TAIL = 24;

orv_status_t check(const orv_obsd_capability_t *cap)
{
    if (cap->version != 1)
        return ORV_OBSD_E_BAD_CAP;
    orv_uint8_t kind = cap->object_selector.object_spec.selector_kind;
    if (kind != ORV_OBSD_CAP_SELECT_OBJECT && kind != ORV_OBSD_CAP_SELECT_ATTRS) {
        orv_printf("Invalid discriminator type\n");
        return ORV_OBSD_E_CAP_SELECTOR;
    }
    return ORV_OK;
}

} // namespace

orv_status_t orv_obsd_capability_t_get_size_to_ips(const orv_obsd_capability_t *cap, orv_uint32_t *size)
{
    *size = 0;
    orv_status_t rc = check(cap);
    if (rc != ORV_OK)
        return rc;
    const orv_obsd_cap_object_selector_t &s = cap->object_selector;
    orv_uint32_t get_list = 0, selector = KIND1;
    rc = orv_sm_attr_spec_t_get_size_to_ips(&s.attr_range.attr_spec, &get_list);
    if (rc == ORV_OK && s.object_spec.selector_kind == ORV_OBSD_CAP_SELECT_ATTRS) {
        orv_uint32_t n = 0;
        rc = orv_stor_ext_attr_set_t_get_size_to_ips(&s.object_spec.attr_selector, ORV_TRUE, &n);
        // The 4 is the length word in front of the set.
        selector = 4 + n;
    }
    if (rc == ORV_OK)
        *size = FIXED + selector + TAIL + get_list;
    return rc;
}

orv_status_t orv_obsd_capability_ips_t_marshall(const orv_obsd_capability_t *cap, orv_uint8_t *dst)
{
    orv_status_t rc = check(cap);
    if (rc != ORV_OK)
        return rc;
    const orv_obsd_cap_object_selector_t &s = cap->object_selector;
    orv_obsd_be_writer_t w{dst};
    w.u32(cap->version);
    w.u32(cap->boot_epoch);
    w.u32(cap->group_id);
    w.u32(cap->permissions);
    w.u64(cap->expiration_time);
    w.u16(cap->hash_algorithm);
    w.u16(cap->security_method);
    w.u64(cap->cap_version);
    w.u16(cap->key_id);
    w.u16(cap->key_kind);
    w.u8(cap->cap_flags);
    w.u8(s.object_spec.selector_kind);
    if (s.object_spec.selector_kind == ORV_OBSD_CAP_SELECT_OBJECT) {
        w.u64(s.object_spec.object_id);
        w.u64(s.object_spec.create_time);
        w.u64(s.object_spec.object_tag);
        w.u32(0);
    } else {
        // The set writer moves the cursor itself; a failure here leaves the first 42 bytes already
        // in dst.
        rc = orv_stor_ext_attr_set_ips_t_marshall(&s.object_spec.attr_selector, w.p, ORV_TRUE, &w.p);
        if (rc != ORV_OK)
            return rc;
    }
    w.u16(s.data_range.valid);
    w.u64(s.data_range.offset);
    w.u64(s.data_range.length);
    w.u16(s.attr_range.valid);
    // The list's byte length goes out ahead of the list, so it is worked out before either is
    // written.
    orv_uint32_t get_list = 0;
    rc = orv_sm_attr_spec_t_get_size_to_ips(&s.attr_range.attr_spec, &get_list);
    if (rc != ORV_OK)
        return rc;
    w.u32(get_list);
    return orv_sm_attr_spec_ips_t_marshall(&s.attr_range.attr_spec, w.p, nullptr);
}
