/* The concurrent-write chain optimisation: before the page-I/O path writes
 * a chain of lists of one file under a concurrent callback, each list gets
 * the capability range it will ask for, whole-stripe runs sharing one, so
 * that writers of one file ask for ranges the capability cache can serve. */
#include "fs/client/orv_fs_client_cache_orvnode.h"
#include "fs/client/orv_fs_client_cap.h"
#include "fs/client/orv_fs_client_llapi_io.h"

using list_t = orv_fs_client_llapi_io_list_t;

namespace {

constexpr orv_uint8_t CW_CHAIN_AGG_SIMPLE = 1, CW_CHAIN_AGG_RAID1 = 2, CW_CHAIN_AGG_RAID0 = 3,
                      CW_CHAIN_AGG_GRP_RAID5_LEFT = 6;

void set_range(list_t *l, orv_uint64_t offset, orv_uint64_t length)
{
    l->cap_range.flags |= ORV_FS_CLIENT_IOLIST_CAP_RANGE_SET;
    l->cap_range.offset = offset;
    l->cap_range.length = length;
}

void set_own_range_padded(list_t *l, orv_uint64_t e)
{
    orv_uint64_t o = l->base_address, n = l->end_address - l->base_address + 1;
    orv_fs_client_llapi_io_pad_offset_length(&o, &n, e);
    set_range(l, o, n);
}

/* A run of adjacent whole-stripe lists: all get [first base, last end]. */
struct run {
    list_t *first = nullptr, *last = nullptr;

    void close(orv_uint64_t e)
    {
        if (first == nullptr)
            return;
        orv_uint64_t o = first->base_address, n = last->end_address - first->base_address + 1;
        orv_fs_client_llapi_io_pad_offset_length(&o, &n, e);
        for (list_t *l = first;; l = l->next) {
            set_range(l, o, n);
            if (l == last)
                break;
        }
        first = last = nullptr;
    }
};

/* Links tail into the chain right behind head. */
void chain_after(list_t *head, list_t *tail)
{
    tail->next = head->next;
    tail->prev = head;
    if (head->next != nullptr)
        head->next->prev = tail;
    head->next = tail;
}

bool whole_range_layout(const orv_fs_client_cache_orvnode_t *node)
{
    const orv_agg_layout_hdr_t &h = node->attribs.layout_hdr;
    return h.type == CW_CHAIN_AGG_SIMPLE || h.type == CW_CHAIN_AGG_RAID1 || h.type == CW_CHAIN_AGG_RAID0 ||
           (h.type == CW_CHAIN_AGG_GRP_RAID5_LEFT && h.hdr.grp_raid5_left.rg_width == 2);
}

/* Step one: ranges from the lists' shapes. */
void shape_ranges(list_t *chain, orv_uint64_t e)
{
    run r;
    for (list_t *l = chain; l != nullptr;) {
        l->cap_range.flags |= ORV_FS_CLIENT_IOLIST_CAP_RANGE_CW_CHAIN;
        if (whole_range_layout(l->orvnode)) {
            set_range(l, l->base_address, l->end_address - l->base_address + 1);
            break;
        }
        const orv_uint64_t base = l->base_address, end = l->end_address, size = end - base + 1;
        if (base % e == 0 && size % e == 0) {
            l->whole_stripe = 1;
            if (r.first != nullptr && base <= r.last->end_address + 1) {
                r.last = l;
            } else {
                r.close(e);
                r.first = r.last = l;
            }
            l = l->next;
        } else if (base / e == end / e) {
            set_own_range_padded(l, e);
            r.close(e);
            l = l->next;
        } else if (base % e == 0) {
            list_t *tail = nullptr;
            if (orv_fs_client_llapi_io_split_iolist(l, end / e * e, &tail) != ORV_OK)
                break;
            chain_after(l, tail);
            tail->cap_range.flags |= ORV_FS_CLIENT_IOLIST_CAP_RANGE_CW_CHAIN;
            set_own_range_padded(tail, e);
            /* The head is examined again; the tail is done. */
        } else {
            /* Crossing a stripe boundary from an unaligned base: the split
             * at the list's own base is refused, which ends the work. */
            break;
        }
        /* A split tail already has its range: step over it. */
        while (l != nullptr && (l->cap_range.flags & ORV_FS_CLIENT_IOLIST_CAP_RANGE_SET) && !l->whole_stripe) {
            r.close(e);
            l = l->next;
        }
    }
    r.close(e);
}

/* Step two: fit the ranges to the capabilities the cache holds. */
void probe_ranges(list_t *chain, orv_uint64_t e)
{
    for (list_t *l = chain; l != nullptr; l = l->next) {
        if (!(l->cap_range.flags & ORV_FS_CLIENT_IOLIST_CAP_RANGE_SET))
            continue;
        orv_fs_client_cap_request_t req = {};
        req.action_mask = 0x38000000; /* what a write asks for */
        req.offset = l->cap_range.offset;
        req.length = l->cap_range.length;
        orv_status_t rc = orv_fs_client_cap_cw_probe(l->orvnode, &req);
        if (rc == ORV_OK) {
            l->cap_range.offset = req.offset;
            l->cap_range.length = req.length;
            continue;
        }
        if (rc != ORV_FS_CLIENT_E_CAP_OVERLAP)
            continue;
        /* req now holds the cached capability's range [c, c + n). */
        const orv_uint64_t c = req.offset, cn = req.offset + req.length;
        const orv_uint64_t lo = l->cap_range.offset, le = l->cap_range.offset + l->cap_range.length;
        if (l->base_address >= cn) {
            /* Wholly after it: the range begins where it ends. */
            l->cap_range.offset = cn;
            l->cap_range.length = le > cn ? le - cn : l->end_address + 1 - cn;
        } else if (l->end_address < c) {
            /* Wholly before it: the range ends where it begins. */
            l->cap_range.length = c - lo;
        } else {
            const orv_uint64_t at = l->base_address < c ? c : cn; /* split where it starts or ends */
            list_t *tail = nullptr;
            if (at <= l->base_address || at > l->end_address ||
                orv_fs_client_llapi_io_split_iolist(l, at, &tail) != ORV_OK) {
                /* The list lies inside the cached range: keep its own. */
                set_own_range_padded(l, e);
                continue;
            }
            chain_after(l, tail);
            tail->cap_range.flags |= ORV_FS_CLIENT_IOLIST_CAP_RANGE_CW_CHAIN;
            set_own_range_padded(tail, e);
            set_own_range_padded(l, e);
            /* Probing goes on with the tail. */
        }
    }
}

} // namespace

void orv_fs_client_llapi_io_optimize_cw_iolist_chain(list_t **chainp)
{
    list_t *chain = *chainp;
    if (chain == nullptr || chain->orvnode == nullptr)
        return;
    const orv_uint64_t e = orv_fs_client_cap_get_ops().stripe_width(chain->orvnode);
    if (e == 0 || e % orv_fs_client_llapi_io_unit() != 0) {
        /* No stripes to fit: each list asks for its own range. */
        for (list_t *l = chain; l != nullptr; l = l->next)
            set_range(l, l->base_address, l->end_address - l->base_address + 1);
        return;
    }
    shape_ranges(chain, e);
    probe_ranges(chain, e);
}
