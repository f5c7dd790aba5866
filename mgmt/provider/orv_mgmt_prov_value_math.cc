/* Deep copies of management values in the provider's memory. */
#include "mgmt/provider/orv_mgmt_prov_value_math.h"

#include <string.h>

// Only STRING and GENERIC values own out-of-line bytes, so the routines here branch on the type
// and treat a number as a plain record copy. The copy functions fill a record the caller supplies;
// dup also takes the record from the provider's memory, and destroy undoes dup by freeing the
// bytes before the record that points to them. Freeing the bytes also resets pointer and size, so
// a kept record reads as empty.
void orv_mgmt_prov_value_free_bytes(orv_mgmt_value_t *v)
{
    if (v->type == ORV_MGMT_VALUE_TYPE_STRING) {
        orv_mgmt_prov_array_delete(v->value.string.data);
        v->value.string.data = nullptr;
        v->value.string.size = 0;
    } else if (v->type == ORV_MGMT_VALUE_TYPE_GENERIC) {
        orv_mgmt_prov_array_delete(v->value.generic.data);
        v->value.generic.data = nullptr;
        v->value.generic.size = 0;
    }
}

orv_status_t orv_mgmt_prov_value_copy(orv_mgmt_value_t *dst, const orv_mgmt_value_t *src)
{
    *dst = *src;
    // For a number the assignment above was the whole copy. For the other two kinds dst still
    // points at src's bytes until the end of the function replaces the pointer.
    if (src->type != ORV_MGMT_VALUE_TYPE_STRING && src->type != ORV_MGMT_VALUE_TYPE_GENERIC)
        return 0;
    /* The STRING and GENERIC arms have one shape: a size and bytes. */
    orv_rpc_arrdim_t size = src->type == ORV_MGMT_VALUE_TYPE_STRING ? src->value.string.size : src->value.generic.size;
    const orv_uint8_t *from = src->type == ORV_MGMT_VALUE_TYPE_STRING ? src->value.string.data : src->value.generic.data;
    orv_uint8_t *bytes = nullptr;
    if (size != 0 && from != nullptr) {
        bytes = orv_mgmt_prov_array_new<orv_uint8_t>(size);
        if (bytes == nullptr) {
            // Drops the pointer borrowed from src, so that a later free of dst cannot release
            // src's bytes.
            memset(&dst->value, 0, sizeof(dst->value));
            return 5;
        }
        memcpy(bytes, from, size);
    } else {
        // A size without data is stored as 0 with null, so size and pointer agree in the copy.
        size = 0;
    }
    if (src->type == ORV_MGMT_VALUE_TYPE_STRING) {
        dst->value.string.size = size;
        dst->value.string.data = bytes;
    } else {
        dst->value.generic.size = size;
        dst->value.generic.data = bytes;
    }
    return 0;
}

orv_status_t orv_mgmt_prov_value_copy_text(orv_mgmt_value_t *dst, const orv_mgmt_value_t *src)
{
    const orv_string_t &t = src->value.string;
    if (src->type != ORV_MGMT_VALUE_TYPE_STRING || t.size == 0 || t.data == nullptr || t.data[t.size - 1] == '\0')
        return orv_mgmt_prov_value_copy(dst, src);
    *dst = *src;
    // Room for one more byte: "abc" sent with size 3 becomes 4 bytes with size 4, while "abc" sent
    // with its NUL and size 4 took the plain copy above.
    orv_uint8_t *bytes = orv_mgmt_prov_array_new<orv_uint8_t>((size_t)t.size + 1);
    if (bytes == nullptr) {
        memset(&dst->value, 0, sizeof(dst->value));
        return 5;
    }
    memcpy(bytes, t.data, t.size);
    bytes[t.size] = '\0';
    dst->value.string.size = t.size + 1;
    dst->value.string.data = bytes;
    return 0;
}

orv_mgmt_value_t *orv_mgmt_prov_value_dup(const orv_mgmt_value_t *src)
{
    orv_mgmt_value_t *v = orv_mgmt_prov_array_new<orv_mgmt_value_t>(1);
    if (v == nullptr)
        return nullptr;
    if (orv_mgmt_prov_value_copy(v, src) != 0) {
        // A failed copy holds no bytes of its own, so only the record goes back.
        orv_mgmt_prov_array_delete(v);
        return nullptr;
    }
    return v;
}

void orv_mgmt_prov_value_destroy(orv_mgmt_value_t *v)
{
    if (v == nullptr)
        return;
    orv_mgmt_prov_value_free_bytes(v);
    orv_mgmt_prov_array_delete(v);
}
