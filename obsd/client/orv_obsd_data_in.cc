/* Data-in blocks (see orv_obsd_data_in.h). */
#include "obsd/client/orv_obsd_data_in.h"

#include "common/orv_error.h"
#include "common/orv_freelist.h"
#include "common/orv_log.h"
#include "obsd/client/orv_obsd_opstats.h"
#include "obsd/common/orv_obsd_attr_list.h"
#include "obsd/common/orv_obsd_be.h"
#include "obsd/common/orv_obsd_res.h"

namespace {

// Sizes and allocates the blocks that receive a command's returned attributes, decodes the
// attribute list from a response and gives the memory back. The allocating and parsing wrappers
// share the three header sizes below, so a block obtained for one command has to be parsed by the
// wrapper for that same command. The partial-read path works on the command record instead: it
// compares the returned length with the requested one to choose between res_buffer and the data-in
// list, then releases both whatever the outcome. The two helpers at the end only read that list,
// so they must run before the release.
constexpr orv_uint32_t GETATTR_HEADER = 4, WRITE_HEADER = 16, READ_HEADER = 8;

orv_stor_obj_id_t addressed_of(const orv_obsd_command_t *w)
{
    orv_stor_obj_id_t o{};
    o.dev_id = w->obj_id.dev_id;
    o.obj_id = w->obj_id.obj_id;
    o.grp_id = w->obj_id.grp_id;
    return o;
}

// True for entries that live inside the record itself, which must not go to the freelist. The rows
// of inline_sge are treated as one flat run of 2 * ORV_OBSD_INLINE_SGES entries.
bool embedded_sge(const orv_obsd_command_t *w, const orv_sg_entry_t *e)
{
    const orv_sg_entry_t *first = &w->inline_sge[0][0];
    return (e >= first && e < first + 2 * ORV_OBSD_INLINE_SGES) || (e >= &w->local_sge[0] && e < &w->local_sge[3]);
}

/* The data-in chain back to the entry freelist, one put per entry. */
void release_chain(orv_obsd_command_t *w)
{
    orv_sg_entry_t *e = w->data_in_sge;
    if (e != nullptr && !embedded_sge(w, e)) {
        // The walk ends at the first embedded entry, so anything linked behind such an entry is
        // not put back.
        while (e != nullptr && !embedded_sge(w, e)) {
            // The link is read first because the entry is no longer ours after the put.
            orv_sg_entry_t *next = e->next;
            orv_obsd_client_freelist_put(orv_obsd_list_of_sges, e, 0, ORV_FILE_LINE);
            orv_obsd_opstat_partial_read_release();
            e = next;
        }
    }
    // Cleared for embedded chains too, so a second call finds nothing to release.
    w->data_in_sge = nullptr;
}

} // namespace

// *size is written only once the attribute size is known, so test the returned pointer before
// using it. For 100 attribute bytes and WRITE's header, *size becomes 100 + 16 = 116, and the same
// value must go back with the block on release.
void *orv_obsd_data_in_alloc(const orv_sm_attr_spec_t *spec, orv_uint32_t extra, orv_uint32_t *size)
{
    orv_uint32_t r = 0;
    orv_status_t st = orv_sm_attr_spec_t_get_size_for_retattr(spec, &r);
    if (st != ORV_OK) {
        orv_log_err("obsd:client:data_in", "could not get size for retattr", st);
        return nullptr;
    }
    *size = r + extra;
    return orv_obsd_data_block_get(*size);
}

void *orv_obsd_data_in_alloc_getattr(const orv_sm_attr_spec_t *spec, orv_uint32_t *size)
{
    return orv_obsd_data_in_alloc(spec, GETATTR_HEADER, size);
}

void *orv_obsd_data_in_alloc_write(const orv_sm_attr_spec_t *spec, orv_uint32_t *size)
{
    return orv_obsd_data_in_alloc(spec, WRITE_HEADER, size);
}

void *orv_obsd_data_in_alloc_read(const orv_sm_attr_spec_t *spec, orv_uint32_t *size)
{
    return orv_obsd_data_in_alloc(spec, READ_HEADER, size);
}

orv_status_t orv_obsd_data_in_parse_and_free(void **block, orv_uint32_t size, orv_uint32_t start,
                                             const orv_stor_obj_id_t *addressed, const orv_sm_attr_spec_t *spec,
                                             orv_sm_attr_set_t *set, orv_stor_obj_type_t type)
{
    orv_status_t st = ORV_E_BUF_TOO_SMALL;
    const orv_uint8_t *b = static_cast<const orv_uint8_t *>(*block);
    // A start equal to size passes and gives the decoder an empty range; with size 40 and start 16
    // it gets 24 bytes.
    if (b != nullptr && start <= size)
        st = orv_sm_attr_set_ips_t_unmarshall(b + start, b + size, addressed, type, spec, set, nullptr);
    // Released only after decoding, because b points into the block.
    orv_obsd_data_block_put(block, size);
    return st;
}

orv_status_t orv_obsd_data_in_parse_and_free_getattr(void **block, orv_uint32_t size,
                                                     const orv_stor_obj_id_t *addressed,
                                                     const orv_sm_attr_spec_t *spec, orv_sm_attr_set_t *set,
                                                     orv_stor_obj_type_t type)
{
    return orv_obsd_data_in_parse_and_free(block, size, GETATTR_HEADER, addressed, spec, set, type);
}

orv_status_t orv_obsd_data_in_parse_and_free_write(void **block, orv_uint32_t size, const orv_stor_obj_id_t *addressed,
                                                   const orv_sm_attr_spec_t *spec, orv_sm_attr_set_t *set)
{
    return orv_obsd_data_in_parse_and_free(block, size, WRITE_HEADER, addressed, spec, set, ORV_STOR_OBJ_TYPE_OBJ);
}

orv_status_t orv_obsd_data_in_parse_and_free_read(void **block, orv_uint32_t size, const orv_stor_obj_id_t *addressed,
                                                  const orv_sm_attr_spec_t *spec, orv_sm_attr_set_t *set)
{
    return orv_obsd_data_in_parse_and_free(block, size, READ_HEADER, addressed, spec, set, ORV_STOR_OBJ_TYPE_OBJ);
}

orv_status_t orv_obsd_data_in_parse_and_free_partial_read(orv_obsd_command_t *w)
{
    const orv_obsd_read_t &a = w->cdb.args.read;
    const orv_obsd_read_res_t *res = static_cast<const orv_obsd_read_res_t *>(w->res);
    // A missing result counts as nothing returned here and is turned into ORV_E_INVAL below, which
    // still reaches the releases at the end.
    orv_uint64_t returned = res != nullptr ? res->length : 0;
    orv_uint32_t avail = w->res_buffer != nullptr ? w->res_buffer_size : w->data_in_len;
    orv_stor_obj_id_t obj = addressed_of(w);
    orv_stor_obj_type_t type = ORV_STOR_OBJ_TYPE_NONE;
    if (a.get_attributes != nullptr)
        type = (orv_stor_obj_type_t)a.get_attributes->type;
    orv_status_t st = ORV_OK;
    if (res == nullptr || w->cdb.action_code != ORV_OBSD_READ) {
        st = ORV_E_INVAL;
    } else if (returned >= a.length) {
        // Whole transfer: the data went elsewhere, so res_buffer starts with the 8 header bytes
        // and the list length is its second word.
        const orv_uint8_t *b = static_cast<const orv_uint8_t *>(w->res_buffer);
        if (b == nullptr || avail < READ_HEADER) {
            st = ORV_E_BUF_TOO_SMALL;
        } else {
            orv_uint32_t len = orv_obsd_get32(b + 4);
            // Compared by subtraction so that a huge length cannot wrap the sum; avail is at least
            // 8 at this point. With avail 64, the largest length accepted is 56.
            if (len > avail - READ_HEADER)
                st = ORV_E_BUF_TOO_SMALL;
            else
                st = orv_sm_attr_set_ips_t_unmarshall(b + READ_HEADER, b + READ_HEADER + len, &obj, type,
                                                      a.get_attributes, w->ret_attributes, nullptr);
        }
    } else {
        // Short transfer: the attribute block follows the returned bytes directly. If 1000 of 4096
        // bytes came back, it starts at offset 1000 of the list, and the zeroing below then covers
        // the 3096 bytes from there.
        st = orv_obsd_data_in_attrs_from_sg(w, returned, avail, a.get_attributes, type, w->ret_attributes);
        // The zeroing overwrites the attribute block, so it has to follow the decode. It also runs
        // when the decode failed, but is skipped if the list is shorter than the requested length.
        if (w->data_in_sge != nullptr && orv_sg_measure_buffer(w->data_in_sge) >= a.length)
            orv_sg_mem_zero_with_offset((orv_uint32_t)(a.length - returned), w->data_in_sge, (orv_uint32_t)returned);
    }
    release_chain(w);
    orv_obsd_data_block_put(&w->res_buffer, w->res_buffer_size);
    return st;
}

orv_status_t orv_obsd_data_in_copy_out(const orv_obsd_command_t *w, orv_uint64_t off, orv_uint32_t len, void *dst)
{
    // The sum is taken in 64 bits, and a range ending exactly at the end of the list is accepted.
    if (w->data_in_sge == nullptr || off + len > orv_sg_measure_buffer(w->data_in_sge))
        return ORV_E_BUF_TOO_SMALL;
    return orv_sg_copy_sg_to_contig_with_offset(w->data_in_sge, len, dst, (orv_uint32_t)off);
}

orv_status_t orv_obsd_data_in_attrs_from_sg(const orv_obsd_command_t *w, orv_uint64_t off, orv_uint32_t avail,
                                            const orv_sm_attr_spec_t *spec, orv_stor_obj_type_t type,
                                            orv_sm_attr_set_t *target)
{
    orv_uint8_t word[4];
    orv_status_t st = orv_obsd_data_in_copy_out(w, off, 4, word);
    if (st != ORV_OK)
        return st;
    orv_uint32_t len = orv_obsd_get32(word);
    // The length comes from the response, so it is bounded before it sizes an allocation.
    if (len > avail)
        return ORV_E_BUF_TOO_SMALL;
    // An empty list is a success that leaves target untouched.
    if (len == 0)
        return ORV_OK;
    size_t n = (size_t)len + 4;
    // The decoder needs one contiguous range, while the block may be spread over several entries.
    // The copy includes the length word: for a length of 20 it is 24 bytes, with the set in bytes
    // 4 to 23.
    orv_uint8_t *copy = static_cast<orv_uint8_t *>(orv_obsd_client_malloc(n, 0, ORV_FILE_LINE));
    if (copy == nullptr)
        return ORV_E_NOMEM;
    st = orv_obsd_data_in_copy_out(w, off, (orv_uint32_t)n, copy);
    if (st == ORV_OK) {
        orv_stor_obj_id_t obj = addressed_of(w);
        st = orv_sm_attr_set_ips_t_unmarshall(copy + 4, copy + n, &obj, type, spec, target, nullptr);
    }
    orv_obsd_client_free(copy, n, 0, ORV_FILE_LINE);
    return st;
}
