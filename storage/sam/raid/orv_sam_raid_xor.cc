/* Parity work of graph nodes (see orv_sam_raid_xor.h). */
#include "storage/sam/raid/orv_sam_raid_xor.h"

#include <string.h>

#include "common/orv_assert.h"
#include "common/orv_error.h"
#include "common/orv_generic_xor.h"
#include "common/orv_log.h"
#include "common/orv_mem.h"
#include "common/orv_test_defect.h"
#include "storage/sam/orv_sam_raid_entry.h"
#include "storage/sam/orv_sam_trace.h"
#include "storage/sam/raid/orv_sam_raid_dag_log.h"
#include "storage/sam/raid/orv_sam_raid_op.h"
#include "storage/sam/raid/orv_sam_raid_stripe.h"

namespace {

constexpr orv_mem_pool_id_t XOR_POOL = ORV_MEM_POOL_ID__ORV_FS_CLIENT;
/* Trace sets of the sam trace's class bits 0x10 (command population,
 * where the XOR record sits) and 0x4000 (buffer contents). */
constexpr orv_uint32_t SET_XOR = 4;
constexpr orv_uint32_t SET_XOR_DATA = 14;

/* A position inside a list. */
struct xor_cursor {
    orv_sg_entry_t *e;
    // Stays below e->chunk_size except on an empty entry, so ptr() is within the buffer whenever
    // room() is not 0.
    orv_uint64_t at; /* bytes into e */

    /* Moves n bytes on; false when the list ends first. */
    bool skip(orv_uint64_t n)
    {
        // The >= leaves an entry as soon as it is used up, so the cursor does not rest at an
        // entry's end. With entries of 4 and 4 bytes, skip(6) lands 2 bytes into the second, while
        // skip(8) returns true with e null, which is why callers test e as well. skip(0) steps
        // over an empty entry, and that keeps the copy and XOR loops from spinning on one.
        while (e != nullptr && at + n >= e->chunk_size) {
            n -= e->chunk_size - at;
            e = e->next;
            at = 0;
            if (n == 0)
                return true;
        }
        if (e == nullptr)
            return n == 0;
        at += n;
        return true;
    }
    orv_uint64_t room() const { return e != nullptr ? e->chunk_size - at : 0; }
    unsigned char *ptr() const { return static_cast<unsigned char *>(e->buffer) + at; }
};

orv_uint64_t xor_list_length(const orv_sg_entry_t *e)
{
    orv_uint64_t n = 0;
    for (; e != nullptr; e = e->next)
        n += e->chunk_size;
    return n;
}

/* Zeroes length bytes of a list from its start. */
void zero_list(orv_sg_entry_t *e, orv_uint64_t length)
{
    for (; e != nullptr && length != 0; e = e->next) {
        orv_uint64_t n = e->chunk_size < length ? e->chunk_size : length;
        // An entry without a buffer still uses up its share of length, so the entries after it
        // keep their positions.
        if (e->buffer != nullptr)
            memset(e->buffer, 0, n);
        length -= n;
    }
}

/* Copies length bytes of src into dst from dst_offset. */
void copy_into(orv_sg_entry_t *dst, orv_uint64_t dst_offset, orv_sg_entry_t *src, orv_uint64_t length)
{
    xor_cursor d{dst, 0}, s{src, 0};
    if (!d.skip(dst_offset))
        return;
    // Each round moves the longest run that is contiguous in both lists. The copy ends quietly
    // when either list runs out, and every entry it touches must have a buffer, as there is no
    // null check here.
    while (length != 0 && d.e != nullptr && s.e != nullptr) {
        orv_uint64_t n = d.room() < s.room() ? d.room() : s.room();
        if (n > length)
            n = length;
        if (n != 0)
            memcpy(d.ptr(), s.ptr(), n);
        length -= n;
        d.skip(n);
        s.skip(n);
    }
}

/* The fast path's shape: every data unit L bytes in entries of E bytes,
 * each starting on a page. */
bool fast_shape(const orv_sam_raid_stripe_t *stripe, orv_uint32_t *entry_len, orv_uint32_t *units)
{
    // The first unit sets the pattern: E is its first entry's size, L its length, and every other
    // unit has to match both. Passing this test is what lets xor_fast walk the lists without
    // checking for null.
    const orv_sam_raid_stripe_unit_t *first = stripe->stripe_units;
    if (first == nullptr || first->sg_entry == nullptr)
        return false;
    // The call's status is ignored, so 4096 stands if it leaves page unwritten.
    size_t page = 4096;
    (void)orv_sys_mem_getpagesize(&page);
    const orv_uint64_t E = first->sg_entry->chunk_size;
    const orv_uint64_t L = first->comp_length;
    // Whole entries only: L = 65536 with E = 4096 gives 16 steps, while L = 6000 is refused. The E
    // == 0 test comes first to keep the remainder from dividing by zero.
    if (E == 0 || L % E != 0)
        return false;
    orv_uint32_t n = 0;
    for (const orv_sam_raid_stripe_unit_t *u = first; u != nullptr; u = u->next, n++) {
        if (u->comp_length != L)
            return false;
        orv_uint64_t seen = 0;
        // Entries beyond the first L bytes are not examined, so spare ones at the tail do not
        // spoil the shape.
        for (const orv_sg_entry_t *e = u->sg_entry; e != nullptr && seen < L; seen += e->chunk_size, e = e->next) {
            if (e->chunk_size != E || e->buffer == nullptr || (orv_vmoffset_t)e->buffer % page != 0)
                return false;
        }
        // The list ended before covering L; xor_fast would run off it.
        if (seen < L)
            return false;
    }
    *entry_len = (orv_uint32_t)E;
    *units = n;
    return true;
}

// Works across the units: step k takes the k-th entry of each unit and combines them into bytes k
// * E to (k + 1) * E of parity. Needs the E and n that fast_shape reported, since n sizes both
// arrays, and a contiguous parity buffer of at least the units' length.
orv_status_t xor_fast(orv_sam_raid_stripe_t *stripe, unsigned char *parity, orv_uint32_t E, orv_uint32_t n)
{
    const size_t size = n * sizeof(void *);
    auto **cur = static_cast<orv_sg_entry_t **>(orv_malloc(size, XOR_POOL));
    auto **src = static_cast<const void **>(orv_malloc(size, XOR_POOL));
    // Either allocation may have failed alone, so the one that succeeded is given back. Parity has
    // not been touched yet at this point.
    if (cur == nullptr || src == nullptr) {
        if (cur != nullptr)
            orv_free(cur, size, XOR_POOL);
        if (src != nullptr)
            orv_free(src, size, XOR_POOL);
        return ORV_E_NOMEM;
    }
    orv_uint32_t i = 0;
    for (orv_sam_raid_stripe_unit_t *u = stripe->stripe_units; u != nullptr; u = u->next)
        cur[i++] = u->sg_entry;
    const orv_uint64_t steps = stripe->stripe_units->comp_length / E;
    for (orv_uint64_t step = 0; step < steps; step++) {
        for (i = 0; i < n; i++) {
            src[i] = cur[i]->buffer;
            // After the last step this may become null, which is harmless because it is not read
            // again.
            cur[i] = cur[i]->next;
        }
        unsigned char *dst = parity + step * E;
        // The parity of a single unit is the unit itself, so a plain copy does.
        if (n == 1)
            memcpy(dst, src[0], E);
        else
            orv_generic_multi_xor(src, n, dst, (orv_int32_t)E);
    }
    orv_free(cur, size, XOR_POOL);
    orv_free(src, size, XOR_POOL);
    return ORV_OK;
}

// Handles units of differing lengths, offsets or entry sizes by laying them one after another over
// the parity buffer, each at its own offset. The parity unit must have a single entry, which
// orv_sam_raid_xor asserts.
void xor_general(orv_sam_packed_args_t *packed, orv_sam_raid_stripe_unit_t *p, orv_sam_raid_stripe_t *stripe,
                 orv_shutdown_list_t *sl)
{
    orv_sg_entry_t *pe = p->sg_entry;
    orv_sam_raid_stripe_unit_t *first = stripe->stripe_units;
    // Later units are XORed over bytes that the first copy may not reach, so those must start as
    // zero. With a parity buffer of 8192 and a first unit of 4096, bytes 4096 to 8191 would
    // otherwise mix old contents into the result.
    if (pe->chunk_size != first->comp_length)
        memset(pe->buffer, 0, p->comp_length);
    bool copied = false;
    for (orv_sam_raid_stripe_unit_t *u = first; u != nullptr; u = u->next) {
        if (u->sg_entry == nullptr || u->comp_length == 0)
            continue;
        // Offsets are unsigned, so a unit starting before the parity unit would wrap to a huge
        // position. With parity at 65536 and a unit at 69632, the unit goes in at 4096.
        ORV_ASSERT(u->comp_offset >= p->comp_offset);
        const orv_uint64_t at = u->comp_offset - p->comp_offset;
        // The first unit that has data is copied, not XORed, which replaces whatever the buffer
        // held there. The rest are then XORed on top.
        if (!copied) {
            copy_into(pe, at, u->sg_entry, u->comp_length);
            copied = true;
            continue;
        }
        // The remainder is dropped: bytes past the end of either list are simply not combined.
        orv_uint64_t left = 0;
        (void)orv_sam_raid_xor_sg_entries(pe, at, u->sg_entry, 0, u->comp_length, sl, &left);
    }
    (void)packed;
}

/* XORs the overlap of [off, off + len) of list into the unit's buffer
 * (which starts at base); the end of the overlap relative to base. */
orv_uint64_t xor_overlap(orv_sg_entry_t *dst, orv_uint64_t base, orv_uint64_t limit, orv_sg_entry_t *list,
                         orv_uint64_t off, orv_uint64_t len, orv_shutdown_list_t *sl)
{
    if (list == nullptr || len == 0)
        return 0;
    // Clips both ranges to their common part. For a buffer at 1000 of 500 bytes and a list at 1200
    // of 600, lo is 1200 and hi is 1500: 300 bytes go from list offset 0 to buffer offset 200, and
    // the result is 500.
    const orv_uint64_t lo = off > base ? off : base;
    const orv_uint64_t hi = off + len < base + limit ? off + len : base + limit;
    if (hi <= lo)
        return 0;
    orv_uint64_t left = 0;
    (void)orv_sam_raid_xor_sg_entries(dst, lo - base, list, lo - off, hi - lo, sl, &left);
    // Bytes that the lists could not supply are taken off, so the caller's extent does not count
    // them.
    return hi - lo - left + (lo - base);
}

/* The expected length of a verify's unit, or 0. */
orv_uint32_t expected_length(orv_sam_packed_args_t *packed, orv_sam_raid_op_t *op, orv_sam_raid_stripe_unit_t *u)
{
    // 0 means that there is no expectation, either because the request does not carry the flag or
    // because the layout offers no such operation. Callers then fall back on the unit's own
    // lengths.
    if ((packed->flags & ORV_SAM_FLAG_READ_VERIFY_PARITY) == 0 || op == nullptr || op->layout_ops == nullptr ||
        op->layout_ops->get_expected_length == nullptr)
        return 0;
    return op->layout_ops->get_expected_length(op, u);
}

void trace_bytes(orv_uint32_t msg, const void *p, orv_uint64_t n)
{
    orv_sam_trace_insert__type_data_binary_impl(msg, 0, p, (orv_uint32_t)n, ORV_FALSE, 0, 0, 0, 0, 0);
}

/* Zero-fills a one-entry buffer from `from` to `to`. */
void pad(orv_sg_entry_t *e, orv_uint64_t from, orv_uint64_t to)
{
    // A range that would pass the end of the entry is left alone entirely, not clipped.
    if (e != nullptr && e->buffer != nullptr && to > from && to <= e->chunk_size)
        memset(static_cast<unsigned char *>(e->buffer) + from, 0, to - from);
}

} // namespace

void orv_sam_raid_xor_byte_buffer(void *dst, const void *src, orv_uint32_t len)
{
    auto *d = static_cast<unsigned char *>(dst);
    auto *s = static_cast<const unsigned char *>(src);
    for (orv_uint32_t i = 0; i < len; i++)
        d[i] ^= s[i];
}

void orv_sam_raid_xor_word_buffer(void *dst, const void *src, orv_uint32_t len)
{
    // The whole length must be words; orv_sam_raid_xor_buffer trims the odd bytes at both ends
    // before calling.
    ORV_ASSERT(len % 4 == 0);
    orv_generic_xor(dst, src, dst, (orv_int32_t)len);
}

void orv_sam_raid_xor_buffer(void *dst, const void *src, orv_uint32_t len)
{
    auto *d = static_cast<unsigned char *>(dst);
    auto *s = static_cast<const unsigned char *>(src);
    // Stepping forward moves both pointers equally, so if they differ modulo 4 no head length can
    // align both, and all bytes go through the byte loop.
    if ((orv_vmoffset_t)d % 4 != (orv_vmoffset_t)s % 4) {
        orv_sam_raid_xor_byte_buffer(d, s, len);
        return;
    }
    // Bytes up to the next 4-byte boundary, 0 if already on one. With d % 4 == 3 and len 10, the
    // head is 1, the word part 8 and the tail 1.
    orv_uint32_t head = (orv_uint32_t)((4 - (orv_vmoffset_t)d % 4) % 4);
    // A short buffer may end before the boundary; without this cap len would wrap below zero.
    if (head > len)
        head = len;
    orv_sam_raid_xor_byte_buffer(d, s, head);
    d += head;
    s += head;
    len -= head;
    if (len > 4) {
        const orv_uint32_t words = len & ~3u;
        orv_sam_raid_xor_word_buffer(d, s, words);
        d += words;
        s += words;
        len -= words;
    }
    orv_sam_raid_xor_byte_buffer(d, s, len);
}

orv_status_t orv_sam_raid_xor_sg_entries(orv_sg_entry_t *dst, orv_uint64_t dst_offset, orv_sg_entry_t *src,
                                         orv_uint64_t src_offset, orv_uint64_t length, orv_shutdown_list_t *sl,
                                         orv_uint64_t *left)
{
    (void)sl; /* positioning needs no entries of its own */
    xor_cursor d{dst, 0}, s{src, 0};
    *left = length;
    // A start beyond either list is not an error: the status is still ORV_OK and *left keeps the
    // full length. Callers that care about a short result have to look at *left, not at the
    // status.
    if (!d.skip(dst_offset) || !s.skip(src_offset))
        return ORV_OK;
    const bool data = orv_sam_trace_on(SET_XOR_DATA);
    while (*left != 0 && d.e != nullptr && s.e != nullptr) {
        orv_uint64_t n = d.room() < s.room() ? d.room() : s.room();
        if (n > *left)
            n = *left;
        // A null buffer on either side leaves the destination as it is, which equals XOR with
        // zeros when the source is the null one. The bytes still count as handled in *left.
        if (n != 0 && d.e->buffer != nullptr && s.e->buffer != nullptr) {
            if (data)
                trace_bytes(ORV_SAM_TRACE_MSG_SAM__XOR_SG_ENTRIES_DATA_DEST, d.ptr(), n);
            if (data)
                trace_bytes(ORV_SAM_TRACE_MSG_SAM__XOR_SG_ENTRIES_DATA_SOURCE, s.ptr(), n);
            orv_sam_raid_xor_buffer(d.ptr(), s.ptr(), (orv_uint32_t)n);
            if (data)
                trace_bytes(ORV_SAM_TRACE_MSG_SAM__XOR_SG_ENTRIES_DATA_DEST_POST_XOR, d.ptr(), n);
        }
        *left -= n;
        d.skip(n);
        s.skip(n);
    }
    return ORV_OK;
}

orv_status_t orv_sam_raid_xor(orv_sam_packed_args_t *packed, orv_sam_raid_dag_node_t *node,
                              orv_sam_raid_op_t *raid_op)
{
    orv_sam_raid_stripe_unit_t *p = node->stripe_unit;
    orv_sam_raid_stripe_t *stripe = node->dag->stripe;
    ORV_ASSERT(p != nullptr && p->sg_entry != nullptr && p->sg_entry->next == nullptr);
    if (orv_sam_trace_on(SET_XOR))
        orv_sam_trace_insert__type_data_64_impl(ORV_SAM_TRACE_MSG_SAM__RAID_XOR, packed->seqnum,
                                                (orv_uint64_t)(orv_vmoffset_t)node, stripe->stripe_index,
                                                p->comp_offset, p->comp_length);
    // With no data units there is nothing to compute, and the parity buffer keeps its contents.
    if (stripe->stripe_units == nullptr)
        return ORV_OK;
    orv_uint32_t E = 0, n = 0;
    // The fast path writes the units' full length contiguously from the start of the parity
    // buffer, so the entry must be at least that large. Otherwise the general path is taken, which
    // needs no allocation; ORV_E_NOMEM can come only from the fast one.
    if (fast_shape(stripe, &E, &n) && p->sg_entry->chunk_size >= stripe->stripe_units->comp_length)
        return xor_fast(stripe, static_cast<unsigned char *>(p->sg_entry->buffer), E, n);
    xor_general(packed, p, stripe, raid_op != nullptr ? raid_op->op_shutdown_list : nullptr);
    return ORV_OK;
}

orv_status_t orv_sam_raid_xor_after_read(orv_sam_packed_args_t *packed, orv_sam_raid_dag_node_t *node,
                                         orv_sam_raid_op_t *raid_op)
{
    // Rebuilds this node's unit as the XOR of the other units in the stripe, data and parity
    // alike. The unit's buffer list, comp_length and result_length are all changed here, so later
    // nodes see the shortened unit.
    orv_sam_raid_stripe_unit_t *me = node->stripe_unit;
    orv_sam_raid_stripe_t *stripe = node->dag->stripe;
    orv_uint64_t want = expected_length(packed, raid_op, me);
    if (want == 0)
        want = me->comp_length;
    ORV_ASSERT(xor_list_length(me->sg_entry) >= want);
    /* Cut the buffer to the expected length. */
    orv_uint64_t seen = 0;
    // This edits the list itself: for want = 6000 over entries of 4096 and 4096, the second
    // becomes 1904 bytes and anything after it is unlinked. Unlinked entries are not freed here.
    for (orv_sg_entry_t *e = me->sg_entry; e != nullptr; e = e->next) {
        if (seen + e->chunk_size >= want) {
            e->chunk_size = want - seen;
            e->next = nullptr;
            break;
        }
        seen += e->chunk_size;
    }
    // The units are XORed in one by one, so the accumulator has to begin at zero. It comes after
    // the cut so that exactly the kept bytes are cleared.
    zero_list(me->sg_entry, want);
    if (orv_sam_trace_on(SET_XOR))
        orv_sam_trace_insert__type_data_64_impl(ORV_SAM_TRACE_MSG_SAM__RAID_XOR_AFTER_READ, packed->seqnum,
                                                (orv_uint64_t)(orv_vmoffset_t)node, stripe->stripe_index,
                                                me->comp_offset, want);
    orv_shutdown_list_t *sl = raid_op != nullptr ? raid_op->op_shutdown_list : nullptr;
    // Only the first predecessor is looked at. If it is a read node, each unit's first list is
    // combined as well as its second, so a unit with both contributes the XOR of the two.
    const bool after_read = node->num_pred != 0 && node->pred[0] != nullptr &&
                            node->pred[0]->node_type == ORV_SAM_RAID_READ_NODE;
    orv_uint64_t ext_two = 0, ext_one = 0;
    for (orv_sam_raid_stripe_unit_t *list : {stripe->stripe_units, stripe->parity_units})
        for (orv_sam_raid_stripe_unit_t *u = list; u != nullptr; u = u->next) {
            // The node's own unit is the target; XORing its list with itself would wipe the
            // result.
            if (u == me)
                continue;
            // The second list may cover a range of its own; a length_two of 0 means that it shares
            // the unit's main range.
            const orv_uint64_t off2 = u->length_two != 0 ? u->offset_two : u->comp_offset;
            const orv_uint64_t len2 = u->length_two != 0 ? u->length_two : u->comp_length;
            orv_uint64_t x = xor_overlap(me->sg_entry, me->comp_offset, want, u->sg_entry_two, off2, len2, sl);
            ext_two = x > ext_two ? x : ext_two;
            if (after_read) {
                x = xor_overlap(me->sg_entry, me->comp_offset, want, u->sg_entry, u->comp_offset, u->comp_length,
                                sl);
                ext_one = x > ext_one ? x : ext_one;
            }
        }
    // The result reaches as far as the longest contribution. If want is 65536 and the others end
    // at 40000 and 50000, the unit becomes 50000 bytes long; with no overlap at all it becomes 0.
    const orv_uint64_t len = ext_one > ext_two ? ext_one : ext_two;
    me->comp_length = (orv_uint32_t)len;
    me->result_length = len;
    return ORV_OK;
}

orv_status_t orv_sam_raid_small_write_xor(orv_sam_packed_args_t *packed, orv_sam_raid_dag_node_t *node,
                                          orv_sam_raid_op_t *raid_op)
{
    // This must run first, because it zeroes sg_entry and then gathers the other units' changes
    // there. It skips the node's own unit, whose second list is added below.
    orv_status_t st = orv_sam_raid_xor_after_read(packed, node, raid_op);
    if (st != ORV_OK)
        return st;
    orv_sam_raid_stripe_unit_t *u = node->stripe_unit;
    if (orv_test_defect_on(ORV_TEST_DEFECT_SKIP_PARITY_UPDATE))
        zero_list(u->sg_entry, u->comp_length); /* the old parity alone goes back */
    orv_uint64_t left = 0;
    // Uses comp_length as the call above has just rewritten it, so the old parity is folded in
    // only as far as the gathered changes reach.
    return orv_sam_raid_xor_sg_entries(u->sg_entry, 0, u->sg_entry_two, 0, u->comp_length,
                                       raid_op != nullptr ? raid_op->op_shutdown_list : nullptr, &left);
}

// Compares the unit's first list with its second, looking only at the first entry of each. A
// mismatch is not a failure status: it shows in parity_ok, the logs and the conditional node's
// branch, while the return value is ORV_OK either way.
orv_status_t orv_sam_raid_compare_parity(orv_sam_packed_args_t *packed, orv_sam_raid_dag_node_t *node,
                                         orv_sam_raid_op_t *raid_op)
{
    orv_sam_raid_stripe_unit_t *u = node->stripe_unit;
    orv_sg_entry_t *one = u->sg_entry, *two = u->sg_entry_two;
    ORV_ASSERT(one != nullptr && two != nullptr);
    const orv_uint32_t expected = expected_length(packed, raid_op, u);
    orv_uint64_t len_one = u->comp_length, len_two = u->result_length_two;
    // With lengths 4096 and 3000, bytes 3000 to 4095 of the second buffer are zeroed and both
    // count as 4096. When a length is expected, nothing is padded and unequal lengths alone make a
    // mismatch.
    if (expected == 0) { /* make the lengths equal, zero-filling the shorter */
        if (len_one < len_two) {
            pad(one, len_one, len_two);
            len_one = len_two;
        } else if (len_two < len_one) {
            pad(two, len_two, len_one);
            len_two = len_one;
        }
    }
    // Bounded by both entries so that the comparison cannot read past either buffer.
    orv_uint64_t n = len_two;
    if (n > one->chunk_size)
        n = one->chunk_size;
    if (n > two->chunk_size)
        n = two->chunk_size;
    const bool differ = len_one != len_two || memcmp(one->buffer, two->buffer, n) != 0;
    // packed->res is read as a verify result only for that operation; for others vres stays null
    // and the result fields are left alone.
    auto *vres = packed->stor_op == ORV_SAM_OP_VERIFY_PARITY ? static_cast<orv_sam_verify_parity_res_t *>(packed->res)
                                                             : nullptr;
    // The contents are handed over on any mismatch, and on a match too if the request's flag asks
    // for it.
    if (vres != nullptr && vres->parity_info != nullptr && (differ || orv_sam_raid_need_to_copy_parity_info(packed)))
        orv_sam_raid_cp_parity_info(packed, node, vres->parity_info);
    if (!differ)
        return ORV_OK;
    auto *args = static_cast<const orv_sam_verify_parity_args_t *>(packed->args);
    // Only ever cleared here, so on a match the field keeps the value it had before the call.
    if (vres != nullptr)
        vres->parity_ok = 0;
    const orv_uint32_t report = packed->stor_op == ORV_SAM_OP_VERIFY_PARITY && args != nullptr ? args->report_flags : 0;
    const orv_uint64_t stripe_index = node->dag->stripe->stripe_index;
    // True for bit 0x2 alone, or for 0x1 together with 0x4: a report of 5 traces the nodes, 1 or 4
    // alone does not.
    if ((report & 0x3) != 0 && (report & 0x6) != 0)
        orv_sam_raid_trace_all_nodes(packed, node);
    if ((report & 0x2) != 0)
        orv_log(ORV_LOG_ERR, 0,
                "orv_sam: compare parity expected_len ~u node->stripe_unit->result_length_two ~lu "
                "node->stripe_unit->comp_length ~u node->dag->stripe->stripe_index ~lu\n",
                expected, u->result_length_two, u->comp_length, stripe_index);
    if ((report & 0x3) != 0 && len_one == len_two) {
        // Whole words only: for n = 4098 the last two bytes are not counted, so a difference there
        // alone logs a count of 0.
        const orv_uint32_t words = (orv_uint32_t)(n / 4);
        orv_uint32_t count = 0, mask = 0;
        for (orv_uint32_t i = 0; i < words; i++) {
            // Copied out with memcpy, so the buffers need no 4-byte alignment.
            orv_uint32_t a, b;
            memcpy(&a, static_cast<const unsigned char *>(one->buffer) + 4 * i, 4);
            memcpy(&b, static_cast<const unsigned char *>(two->buffer) + 4 * i, 4);
            if (a != b) {
                count++;
                // Gathers every bit position that differs in some word; 0xF0 against 0xF1 adds
                // 0x1.
                mask |= a ^ b;
            }
        }
        orv_log(ORV_LOG_ERR, 0,
                "Number of non-zero parity words (~u)  mask (0x~x)  stripe (~lu) offset (~lu) len (~u)\n", count,
                mask, stripe_index, packed->offset, (orv_uint32_t)n);
    }
    /* The conditional node two levels below takes its correcting branch. */
    if (node->num_succ != 0 && node->succ[0]->num_succ != 0) {
        // Follows only the first successor at each level, and the type check keeps other graph
        // shapes untouched. When parity matches, the method has already returned and branch keeps
        // its value.
        orv_sam_raid_dag_node_t *cond = node->succ[0]->succ[0];
        if (cond->node_type == ORV_SAM_RAID_CONDITIONAL_NODE)
            cond->branch = 1;
    }
    return ORV_OK;
}

orv_bool_t orv_sam_raid_need_to_copy_parity_info(const orv_sam_packed_args_t *packed)
{
    return (packed->flags & 0x1000000u) != 0 ? ORV_TRUE : ORV_FALSE;
}

// Fills the caller's entries with each unit's second list, data units first and then parity units.
// The entry buffers belong to the caller; nothing is allocated here.
void orv_sam_raid_cp_parity_info(orv_sam_packed_args_t *, orv_sam_raid_dag_node_t *node, orv_sam_parity_info_t *info)
{
    const orv_sam_raid_stripe_t *s = node->dag->stripe;
    // Shared by both lists, so ORV_SAM_PARITY_INFO_MAX limits data and parity units together and
    // parity entries follow straight after the data ones.
    orv_uint32_t n = 0;
    for (const orv_sam_raid_stripe_unit_t *list : {s->stripe_units, s->parity_units})
        for (const orv_sam_raid_stripe_unit_t *u = list; u != nullptr && n < ORV_SAM_PARITY_INFO_MAX; u = u->next) {
            const orv_uint64_t len = u->result_length_two;
            // All or nothing: one unit too large for an entry's buffer sets the count to 0, so
            // entries filled earlier are not to be read.
            if (len > info->buffer_capacity) {
                info->count = 0;
                return;
            }
            orv_sam_parity_info_entry_t &e = info->entries[n++];
            orv_uint64_t at = 0;
            for (const orv_sg_entry_t *x = u->sg_entry_two; x != nullptr && at < len; x = x->next) {
                // The last piece is clipped to what remains of len, as an entry may be larger than
                // the bytes actually read into it.
                const orv_uint64_t k = x->chunk_size < len - at ? x->chunk_size : len - at;
                if (x->buffer != nullptr && e.buffer != nullptr)
                    memcpy(static_cast<unsigned char *>(e.buffer) + at, x->buffer, k);
                at += k;
            }
            e.length = (orv_uint32_t)len;
            e.dev_id = u->comp_obj != nullptr ? u->comp_obj->dev_id : 0;
            // Told apart by which list head the outer loop is on, not by anything stored in the
            // unit.
            e.is_parity = list == s->parity_units ? 1 : 0;
        }
    info->count = n;
}
