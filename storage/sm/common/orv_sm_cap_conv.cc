/*
 * Capability records: conversions, copy, free by allocation mode and
 * dynamic size (see orv_sm_cap_conv.h). Buffers of mode 2 come from the
 * records' own pool, so the generated free of a transit record gives its
 * converted buffer back as it would a decoded one.
 */
#include "storage/sm/common/orv_sm_cap_conv.h"

#include <string.h>

#include "common/orv_assert.h"
#include "common/orv_error.h"
#include "common/orv_freelist.h"
#include "common/orv_log.h"
#include "common/orv_mem.h"
#include "storage/sm/common/orv_sm_common.h"

namespace {

/* 255 is the unset code of a record, which holds a value like type 0. */
constexpr orv_uint8_t CAP_TYPE_VALUE = 0, CAP_TYPE_OBSD = 2, CAP_TYPE_UNSET = 255;

enum : orv_uint8_t {
    ALLO_BLOCK = 0,    /* the record's out-of-line block */
    ALLO_COPY = 1,     /* the block of a copy */
    ALLO_BUFFER = 2,   /* a buffer of exactly the capability's size */
    ALLO_FREELIST = 3, /* an item of the single-range freelist */
};

// Buffers are taken from this pool in copy_obsd and given back to it in _orv_sm_sec_t_free, so the
// two must keep naming the same one.
constexpr orv_mem_pool_id_t POOL = ORV_MEM_POOL_ID__ORV_DEBUG;

/* The key holder, then a new buffer with the bytes of src_cap. */
orv_status_t copy_obsd(const orv_obsd_key_holder_t *src_key, const orv_obsd_capability_generic_otw_t *src_cap,
                       orv_obsd_key_holder_t *dst_key, orv_obsd_capability_generic_otw_t *dst_cap)
{
    *dst_key = *src_key;
    // By now the key holder is written and the caller has set type 2, so a refusal here leaves dst
    // partly filled.
    if (src_cap->size == 0)
        return ORV_E_INVAL;
    auto *bytes = (orv_uint8_t *)orv_malloc(src_cap->size, POOL);
    if (bytes == nullptr)
        return ORV_E_NOMEM;
    memcpy(bytes, src_cap->data, src_cap->size);
    // Pointer and size are stored only once the buffer is filled. After a failure both still hold
    // what the caller left in them, so a dst that may be freed anyway should be zeroed before the
    // conversion.
    dst_cap->data = bytes;
    dst_cap->size = src_cap->size;
    return ORV_OK;
}

// Returns unless the abort setting is on; the caller then gives up on the record and keeps its
// memory.
void bad_op(const char *file, int line)
{
    if (orv_mem_abort_bad_op_is_enabled())
        _orv_panic(file, line, "orv_sm_sec_t_free: mem-abort-bad-op enabled, aborting\n");
}

} // namespace

/* A type other than 2 arrives in file-manager replies: it is refused, not
 * a reason to stop the node. */
orv_status_t orv_sm_cap_convert_sm_sec_to_sm_sec_transit(const orv_sm_sec_t *src, orv_sm_sec_transit_t *dst)
{
    if (src == nullptr || dst == nullptr || src->type != CAP_TYPE_OBSD)
        return ORV_E_INVAL;
    dst->type = CAP_TYPE_OBSD;
    return copy_obsd(&src->u.obsd.key_holder, &src->u.obsd.cap, &dst->u.obsd.key_holder, &dst->u.obsd.cap);
}

orv_status_t orv_sm_cap_convert_sm_sec_transit_to_sm_sec(const orv_sm_sec_transit_t *src, orv_sm_sec_t *dst)
{
    if (src == nullptr || dst == nullptr || src->type != CAP_TYPE_OBSD)
        return ORV_E_INVAL;
    dst->type = CAP_TYPE_OBSD;
    orv_status_t st = copy_obsd(&src->u.obsd.key_holder, &src->u.obsd.cap, &dst->u.obsd.key_holder, &dst->u.obsd.cap);
    // The mode is what makes _orv_sm_sec_t_free return the buffer to POOL. It is set only on
    // success, when there is a buffer to return.
    if (st == ORV_OK)
        dst->u.obsd.allo_mode = ALLO_BUFFER;
    return st;
}

orv_status_t _orv_sm_cap_copy(const orv_sm_sec_t *src, orv_sm_sec_t *dst)
{
    if (src == nullptr || dst == nullptr)
        return ORV_E_INVAL;
    orv_status_t st = orv_sm_sec_t_dup(src, &dst, nullptr);
    if (st != ORV_OK)
        return st;
    // The type is tested on the duplicate, so a record of another type is first duplicated and
    // then undone. Zeroing leaves dst with type 0 and no pointers, which a later free accepts.
    if (dst->type != CAP_TYPE_OBSD) {
        orv_sm_sec_t_free_base(dst);
        memset(dst, 0, sizeof(*dst));
        return ORV_E_INVAL;
    }
    // Set without regard to src's mode: with 2 or 3 here, _orv_sm_sec_t_free would hand bytes from
    // inside the copy's block to POOL or to the freelist.
    dst->u.obsd.allo_mode = ALLO_COPY;
    return ORV_OK;
}

// Works in two stages: capability bytes held in a separate buffer or freelist item go back first,
// then the generated free handles the rest. cap must not be null, as its type is read at once.
void _orv_sm_sec_t_free(orv_sm_sec_t *cap, const char *file, int line)
{
    if (cap->type == CAP_TYPE_OBSD) {
        orv_sm_sec_obsd_t *o = &cap->u.obsd;
        switch (o->allo_mode) {
        case ALLO_BLOCK:
        case ALLO_COPY:
            break;
        case ALLO_BUFFER:
            // The pool is told the size, so cap.size must still be the size allocated; changing it
            // on a live mode 2 record breaks this call.
            if (o->cap.data != nullptr)
                orv_free(o->cap.data, o->cap.size, POOL);
            // Cleared so that the generated free below finds no pointer to memory already given
            // back. Mode 0 sends a repeated call down the path that releases no buffer.
            o->cap.data = nullptr;
            o->cap.size = 0;
            o->allo_mode = 0;
            break;
        case ALLO_FREELIST:
            if (o->cap.data != nullptr)
                orv_freelist_put(orv_sm_cap_single_range_freelist, o->cap.data);
            o->cap.data = nullptr;
            o->cap.size = 0;
            o->allo_mode = 0;
            break;
        default:
            // Without a known mode there is no telling which allocator owns the bytes, and giving
            // them to the wrong one would corrupt it. The return also skips the generated free.
            _orv_log(file, line, ORV_LOG_ERR, 0,
                     "orv_sm_sec_t_free: leaking core for cap with unknown allocation method ~u at %s:%d\n",
                     (unsigned)o->allo_mode, file, line);
            bad_op(file, line);
            return;
        }
    } else if (cap->type != CAP_TYPE_VALUE && cap->type != CAP_TYPE_UNSET) {
        _orv_log(file, line, ORV_LOG_ERR, 0,
                 "orv_sm_sec_t_free: leaking core for cap with unknown cap type ~u at %s:%d\n", (unsigned)cap->type,
                 file, line);
        bad_op(file, line);
        return;
    }
    orv_sm_sec_t_free_base(cap);
}

// One-argument form for callers that cannot pass a position; errors are logged against this
// function, not against its caller.
void orv_sm_sec_t_free_auto(orv_sm_sec_t *cap)
{
    _orv_sm_sec_t_free(cap, ORV_FILE_LINE);
}

void orv_sm_cap_sm_sec_transit__save_cap_otw_pointers(const orv_sm_sec_transit_t *rec, orv_uint32_t *size,
                                                     orv_uint8_t **data)
{
    // The address handed out is the record's own buffer, not a copy, so it is good only while the
    // record keeps it. Callers must preset both outputs to be able to tell that nothing was found.
    if (rec->type == CAP_TYPE_OBSD && rec->u.obsd.cap.size != 0 && rec->u.obsd.cap.data != nullptr) {
        *size = rec->u.obsd.cap.size;
        *data = rec->u.obsd.cap.data;
    }
}

orv_uint64_t orv_sm_sec_t_get_dynamic_size(const orv_sm_sec_t *cap)
{
    size_t core = 0;
    orv_status_t st = orv_sm_sec_t_get_size_core(cap, &core);
    if (st != ORV_OK) {
        orv_log(ORV_LOG_DEBUG, 0, "orv_sm_sec_t_get_dynamic_size: failed orv_sm_sec_t_get_size_core cap=~p status=~E\n",
                (const void *)cap, st);
        // Drops anything a failed call may have written, so the total then counts only a separate
        // buffer or item.
        core = 0;
    }
    orv_uint64_t total = core;
    if (cap->type == CAP_TYPE_OBSD) {
        const orv_sm_sec_obsd_t *o = &cap->u.obsd;
        // Bytes in a block of their own record add nothing here. A 120-byte capability in mode 2
        // adds 120, while in mode 3 it adds the real size of the freelist item, since the whole
        // item is occupied.
        switch (o->allo_mode) {
        case ALLO_BLOCK:
        case ALLO_COPY:
            break;
        case ALLO_BUFFER:
            total += o->cap.size;
            break;
        case ALLO_FREELIST:
            if (o->cap.data != nullptr)
                total += orv_freelist_item_size_real(orv_sm_cap_single_range_freelist, o->cap.data);
            break;
        default:
            orv_log(ORV_LOG_DEBUG, 0, "orv_sm_sec_t_get_dynamic_size: cap ~p with type OBSD has unknown allo_mode ~u\n",
                    (const void *)cap, (unsigned)o->allo_mode);
            break;
        }
    } else if (cap->type != CAP_TYPE_VALUE) {
        // Type 255 also ends here, unlike in _orv_sm_sec_t_free; the only effect is a debug line,
        // and the total stays at the core size.
        orv_log(ORV_LOG_DEBUG, 0, "orv_sm_sec_t_get_dynamic_size: cap ~p has unknown type ~u\n", (const void *)cap,
                (unsigned)cap->type);
    }
    return total;
}
