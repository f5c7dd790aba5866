/* The layout and map ioctls (see
 * orv_unix_fs_client_ioctl_layout.h). */
#include "fs/client/unix/orv_unix_fs_client_ioctl_layout.h"

#include <string.h>
#include <sys/socket.h>
#include <netinet/in.h>

#include "common/orv_aggregation_map.h"
#include "common/orv_error.h"
#include "common/orv_log.h"
#include "common/orv_mem.h"
#include "common/orv_sys_copyinout.h"
#include "fs/client/orv_fs_client_cache_orvnode.h"
#include "fs/client/orv_fs_client_cap_fetch.h"
#include "fs/client/orv_fs_client_coherent.h"
#include "fs/client/orv_fs_client_fm.h"
#include "fs/client/orv_fs_client_layout.h"
#include "fs/client/orv_fs_client_llapi_realm.h"
#include "fs/client/orv_fs_client_packed_args.h"
#include "fs/client/orv_fs_client_stats.h"
#include "fs/client/orv_fs_client_sys.h"
#include "net/orv_net_addr.h"
#include "net/orv_sock_sys.h"
#include "rm/client/orv_rm_client_bindcache.h"

namespace {

constexpr orv_status_t E_BAD_ADDRESS = 6714; /* "fs client: Bad address" */
constexpr orv_status_t E_INVAL = 6722;       /* "fs client: Invalid argument" */
constexpr orv_status_t E_NOT_IPV4 = 6793;

/* The mount helper's lane table, as the mount carries it. */
typedef struct lane_table_s {
    orv_uint32_t count;
    orv_uint32_t pad0;
    struct {
        orv_uint32_t lane;
        orv_uint32_t pad0;
        orv_net_subnet_t subnet;
    } lanes[20];
} lane_table_t;
static_assert(sizeof(lane_table_t) == sizeof(((orv_fs_client_llapi_realm_mountpoint_t *)nullptr)->lane_info));

/* The capability of a query or a growth, with the frame that fetched it. */
struct cap_step {
    orv_fs_client_packed_args_t *pa = nullptr;
    orv_fs_client_cap_t *cap = nullptr;
    ~cap_step()
    {
        if (cap != nullptr)
            orv_fs_client_cap_release(cap, 8);
        if (pa != nullptr)
            orv_fs_client_packed_args_put(pa);
    }
};

orv_status_t cap_step_run(orv_fs_client_cache_orvnode_t *orvnode, orv_sec_ucreds_t *ucreds, orv_uint32_t op,
                          orv_uint32_t action, orv_uint64_t length, cap_step *s)
{
    s->pa = _orv_fs_client_packed_args_get(op, 0);
    if (s->pa == nullptr)
        return ORV_E_NOMEM;
    orv_fs_client_packed_args_t *pa = s->pa;
    pa->common.orvnodes[0] = orvnode;
    pa->ucreds = ucreds;
    pa->op_word0 = action;
    pa->offset = 0;
    pa->length = length;
    pa->op_word2 = 0;
    pa->coherent_req.type = ORV_FS_CLIENT_COHERENT_CB;
    orv_fs_client_sys_eintr_fill(&pa->eintr);
    orv_status_t rc = orv_fs_client_coherent_get(pa, 0, nullptr, nullptr, nullptr);
    if (rc != ORV_OK)
        return rc;
    orv_fs_client_cap_request_t req{};
    req.action_mask = action;
    req.offset = 0;
    req.length = length;
    req.eintr = pa->eintr;
    orv_uint64_t cb_req[3] = {pa->coherent[0].cb_id, 0, pa->coherent[0].cb_client_handle};
    orv_fs_client_cap_fetch_res_t res{};
    rc = _orv_fs_client_cap_fetch(orvnode, ucreds, ORV_FS_CLIENT_CAP_FETCH_LOOKUP, &req, cb_req, &res, nullptr,
                                  nullptr, nullptr);
    s->cap = res.cap;
    if (rc == ORV_OK && s->cap == nullptr)
        rc = ORV_E_NOT_FOUND;
    return rc;
}

orv_status_t copyout(const void *kbuf, orv_uint64_t user, orv_uint32_t len)
{
    return orv_sys_copyout(kbuf, reinterpret_cast<void *>(user), (orv_int32_t)len) == 0 ? ORV_OK : E_BAD_ADDRESS;
}

/* The lane of a device's address: 0 without lanes; 8 when none holds it. */
orv_status_t lane_of(const orv_fs_client_llapi_realm_mountpoint_t *mp, const orv_net_addr_t *addr, orv_uint32_t *lane)
{
    *lane = 0;
    lane_table_t t;
    memcpy(&t, mp->lane_info, sizeof(t));
    const orv_uint32_t count = t.count < 20 ? t.count : 20;
    if (count == 0)
        return ORV_OK;
    for (orv_uint32_t i = 0; i < count; i++) {
        orv_uint32_t in = 0;
        orv_status_t rc = orv_net_addr_in_subnet(addr, &t.lanes[i].subnet, &in);
        if (rc != ORV_OK)
            return rc;
        if (in) {
            *lane = t.lanes[i].lane;
            return ORV_OK;
        }
    }
    return ORV_E_NOT_FOUND;
}

/* One entry of a map query: the device's address and lane. */
orv_status_t map_entry(orv_fs_client_cache_orvnode_t *orvnode, orv_uint64_t dev_id, orv_fs_client_ioctl_map_comp_t *e)
{
    const orv_uint8_t *realm = orvnode->realm != nullptr && orvnode->realm->name[0] != 0 ? orvnode->realm->name : nullptr;
    orv_uint64_t id = dev_id;
    orv_rm_bindcache_res_t res{};
    orv_status_t rc = orv_rm_bindcache_get_wrapper(0, realm, nullptr, &id, nullptr, nullptr, nullptr, &res);
    if (rc == ORV_OK)
        rc = res.status;
    if (rc != ORV_OK)
        return rc;
    orv_net_addr_t addr{};
    rc = orv_rm_bindcache_extract_addr(&res, &addr);
    const orv_status_t rel = orv_rm_client_bindcache_release(&res);
    if (rc == ORV_OK)
        rc = rel;
    if (rc != ORV_OK)
        return rc;
    e->dev_id = dev_id;
    struct sockaddr_storage ss;
    memset(&ss, 0, sizeof(ss));
    if ((rc = orv_sock_sys_netaddr_to_sockaddr(&addr, &ss)) != ORV_OK)
        return rc;
    if (ss.ss_family != AF_INET)
        return E_NOT_IPV4;
    e->ipv4_addr = reinterpret_cast<const struct sockaddr_in *>(&ss)->sin_addr.s_addr;
    return orvnode->mountpoint != nullptr ? lane_of(orvnode->mountpoint, &addr, &e->lane) : ORV_OK;
}

} // namespace

void orv_unix_fs_client_ioctl_layout_describe(const orv_agg_layout_hdr_t *hdr, orv_fs_client_ioctl_layout_t *out)
{
    memset(out, 0, sizeof(*out));
    out->layout_version = 1;
    switch (hdr->type) {
    case ORV_AGG_TYPE_RAID0:
        out->layout_type = ORV_FS_CLIENT_IOCTL_LAYOUT_RAID0;
        out->u.raid0.num_comps = hdr->hdr.raid0.num_comps;
        out->u.raid0.stripe_unit = hdr->hdr.raid0.stripe_unit;
        break;
    case ORV_AGG_TYPE_GRP_RAID5_LEFT: {
        const orv_agg_grp_raid5_left_header_t &h = hdr->hdr.grp_raid5_left;
        const orv_uint32_t visit = orv_fs_client_internal_agg_to_sdk_layout_visit_policy(h.group_layout_policy);
        if (h.rg_width == 2) {
            out->layout_type = ORV_FS_CLIENT_IOCTL_LAYOUT_RAID10;
            out->u.raid10.num_comps = h.num_comps;
            out->u.raid10.stripe_unit = (orv_uint32_t)orv_agg_convert_raid15_stripe_unit_to_raid10(h.stripe_unit,
                                                                                                  h.rg_depth);
            out->u.raid10.visit_policy = visit;
        } else {
            out->layout_type = ORV_FS_CLIENT_IOCTL_LAYOUT_RAID5;
            out->u.raid5.num_comps = h.num_comps;
            out->u.raid5.stripe_unit = h.stripe_unit;
            out->u.raid5.rg_width = h.rg_width;
            out->u.raid5.rg_depth = h.rg_depth;
            out->u.raid5.visit_policy = visit;
        }
        break;
    }
    case ORV_AGG_TYPE_GRP_RAIDN_LEFT: {
        const orv_agg_grp_raidn_left_header_t &h = hdr->hdr.grp_raidn_left;
        out->layout_type = ORV_FS_CLIENT_IOCTL_LAYOUT_RAIDN;
        out->u.raidn.num_comps = h.num_comps;
        out->u.raidn.stripe_unit = h.stripe_unit;
        out->u.raidn.rg_width = h.rg_width;
        out->u.raidn.rg_depth = h.rg_depth;
        out->u.raidn.max_faults = h.max_faults;
        out->u.raidn.encoding = orv_fs_client_internal_agg_to_sdk_raidn_encoding(h.encoding);
        break;
    }
    default:
        break; /* not expressible: type 0 */
    }
}

namespace {

/* The reach of n components of a grouped layout of C components in groups
 * of W with P parity units each, depth D, unit su: inside the first group
 * its data units, else whole groups. */
orv_status_t grouped_limit(orv_uint64_t C, orv_uint64_t su, orv_uint64_t W, orv_uint64_t D, orv_uint64_t P,
                           orv_uint64_t n, orv_uint64_t *out)
{
    if (n == C) {
        *out = ORV_FS_CLIENT_IOCTL_MAP_COMPLETE;
        return ORV_OK;
    }
    if (W == 0 || W <= P || n == 0)
        return ORV_E_INVAL;
    const orv_uint64_t g = (n - 1) / W + 1;
    /* Below 2^64: g, W and D below 2^17, su below 2^32. */
    const orv_uint64_t v = g == 1 && n < W ? (n > P ? (n - P) * su : 0) : g * ((W - P) * D * su);
    *out = v > ORV_FS_CLIENT_IOCTL_MAP_COMPLETE ? ORV_FS_CLIENT_IOCTL_MAP_COMPLETE : v;
    return ORV_OK;
}

} // namespace

orv_status_t orv_unix_fs_client_ioctl_map_limit(const orv_agg_layout_hdr_t *hdr, orv_uint32_t n, orv_uint64_t *out)
{
    switch (hdr->type) {
    case ORV_AGG_TYPE_RAID1:
        *out = ORV_FS_CLIENT_IOCTL_MAP_COMPLETE;
        return ORV_OK;
    case ORV_AGG_TYPE_RAID0:
        *out = n == hdr->hdr.raid0.num_comps ? ORV_FS_CLIENT_IOCTL_MAP_COMPLETE
                                             : (orv_uint64_t)n * hdr->hdr.raid0.stripe_unit;
        return ORV_OK;
    case ORV_AGG_TYPE_GRP_RAID5_LEFT: {
        const orv_agg_grp_raid5_left_header_t &h = hdr->hdr.grp_raid5_left;
        return grouped_limit(h.num_comps, h.stripe_unit, h.rg_width, h.rg_depth, 1, n, out);
    }
    case ORV_AGG_TYPE_GRP_RAIDN_LEFT: {
        const orv_agg_grp_raidn_left_header_t &h = hdr->hdr.grp_raidn_left;
        return grouped_limit(h.num_comps, h.stripe_unit, h.rg_width, h.rg_depth, h.max_faults, n, out);
    }
    default:
        return ORV_E_INVAL;
    }
}

orv_status_t orv_kernel_fs_client_ioctl_query_layout(orv_fs_client_cache_orvnode_t *orvnode, orv_sec_ucreds_t *ucreds,
                                                     void *record, orv_uint64_t cmd)
{
    ORV_FS_CLIENT_OPSTAT_INC(ioctl__layout_query);
    if (record == nullptr)
        return ORV_E_INVAL;
    cap_step s;
    orv_status_t rc = cap_step_run(orvnode, ucreds, ORV_FS_CLIENT_OP__IOCTL_QU_LAYOUT, 0xC0000000u,
                                   ORV_FS_CLIENT_IOCTL_MAP_COMPLETE, &s);
    if (rc != ORV_OK)
        return rc;
    const orv_sm_map_cap_t *mc = &s.cap->map_and_caps;
    if (cmd == ORV_FS_CLIENT_IOCTL_LAYOUT_QUERY_FILE2) {
        auto *a = static_cast<orv_fs_client_ioctl_layout_query2_args_t *>(record);
        orv_unix_fs_client_ioctl_layout_describe(&mc->map.layout_hdr, &a->layout);
        a->num_map_comps = mc->map.components.size;
    } else {
        orv_unix_fs_client_ioctl_layout_describe(&mc->map.layout_hdr,
                                                 &static_cast<orv_fs_client_ioctl_layout_query_args_t *>(record)->layout);
    }
    return ORV_OK;
}

orv_status_t orv_kernel_fs_client_ioctl_map_query(orv_fs_client_cache_orvnode_t *orvnode, orv_sec_ucreds_t *ucreds,
                                                  orv_fs_client_ioctl_map_query_args_t *a)
{
    ORV_FS_CLIENT_OPSTAT_INC(ioctl__map_query);
    if (a == nullptr)
        return ORV_E_INVAL;
    if (a->version != 1)
        return E_INVAL;
    cap_step s;
    orv_status_t rc = cap_step_run(orvnode, ucreds, ORV_FS_CLIENT_OP__IOCTL_MAP_QUERY, 0xC0000000u,
                                   ORV_FS_CLIENT_IOCTL_MAP_COMPLETE, &s);
    if (rc != ORV_OK)
        return rc;
    const orv_sm_map_cap_t *mc = &s.cap->map_and_caps;
    const orv_uint32_t n = mc->map.components.size;
    if (n > a->num_comps) {
        orv_log(ORV_LOG_WARNING, 0,
                "fs_client_ioctl_map_query: ~I query arg total_num_comps %d < full_map.components.size %d: ~E\n",
                &orvnode->obj_id, (int)a->num_comps, (int)n, (orv_status_t)ORV_E_INVAL);
        return ORV_E_INVAL;
    }
    orv_uint64_t limit = 0;
    if ((rc = orv_unix_fs_client_ioctl_map_limit(&mc->map.layout_hdr, n, &limit)) != ORV_OK)
        return rc;
    const orv_uint32_t bytes = n * (orv_uint32_t)sizeof(orv_fs_client_ioctl_map_comp_t);
    auto *comps = static_cast<orv_fs_client_ioctl_map_comp_t *>(orv_malloc_zero(bytes ? bytes : 1, ORV_MEM_POOL_ID__ORV_MAIN));
    if (comps == nullptr)
        return ORV_E_NOMEM;
    for (orv_uint32_t i = 0; i < n && rc == ORV_OK; i++)
        rc = map_entry(orvnode, mc->map.components.data[i].dev_id, &comps[i]);
    if (rc == ORV_OK && n != 0)
        rc = copyout(comps, a->comps, bytes);
    orv_free(comps, bytes ? bytes : 1, ORV_MEM_POOL_ID__ORV_MAIN);
    if (rc != ORV_OK)
        return rc;
    a->num_comps = n;
    a->map_limit = limit;
    return ORV_OK;
}

orv_status_t orv_kernel_fs_client_ioctl_map_grow(orv_fs_client_cache_orvnode_t *orvnode, orv_sec_ucreds_t *ucreds,
                                                 orv_fs_client_ioctl_map_grow_args_t *a)
{
    ORV_FS_CLIENT_OPSTAT_INC(ioctl__map_grow);
    if (a == nullptr)
        return ORV_E_INVAL;
    if (a->version != 1)
        return E_INVAL;
    cap_step s;
    return cap_step_run(orvnode, ucreds, ORV_FS_CLIENT_OP__IOCTL_MAP_GROW, 0x30000000u, a->offset, &s);
}

orv_status_t orv_kernel_fs_client_ioctl_query_layout_handler(const orv_unix_fs_client_ioctl_call_t *call)
{
    return orv_kernel_fs_client_ioctl_query_layout(call->orvnode, call->ucreds, call->record, call->cmd);
}
orv_status_t orv_kernel_fs_client_ioctl_map_query_handler(const orv_unix_fs_client_ioctl_call_t *call)
{
    return orv_kernel_fs_client_ioctl_map_query(call->orvnode, call->ucreds,
                                                static_cast<orv_fs_client_ioctl_map_query_args_t *>(call->record));
}
orv_status_t orv_kernel_fs_client_ioctl_map_grow_handler(const orv_unix_fs_client_ioctl_call_t *call)
{
    return orv_kernel_fs_client_ioctl_map_grow(call->orvnode, call->ucreds,
                                               static_cast<orv_fs_client_ioctl_map_grow_args_t *>(call->record));
}

orv_status_t orv_kernel_fs_client_ioctl_userquota_get(orv_fs_client_cache_orvnode_t *orvnode, orv_sec_ucreds_t *ucreds,
                                                      orv_fs_client_ioctl_userquota_get_args_t *a)
{
    ORV_FS_CLIENT_OPSTAT_INC(ioctl__userquota_get);
    if (a == nullptr)
        return ORV_E_INVAL;
    orv_fs_client_packed_args_t *pa = _orv_fs_client_packed_args_get(ORV_FS_CLIENT_OP__USERQUOTA_GET, 0);
    if (pa == nullptr)
        return ORV_E_NOMEM;
    pa->common.orvnodes[0] = orvnode;
    pa->ucreds = ucreds;
    orv_fs_client_sys_eintr_fill(&pa->eintr);
    orv_fs_client_fm_userquota_get_part_t *p = orv_fs_client_fm_userquota_get_part(pa);
    p->identity = a->ident;
    p->keep_entries = 1;
    orv_status_t rc = orv_fs_client_fm_userquota_get(pa, nullptr, nullptr, nullptr);
    if (rc == ORV_OK) {
        const orv_sm_userquota_info_a &q = p->userquota_get_res.quota_infos;
        a->num_entries = q.size;
        const orv_uint32_t n = q.size < a->max_entries ? q.size : a->max_entries;
        if (n != 0)
            rc = copyout(q.data, a->entries, n * (orv_uint32_t)sizeof(orv_sm_userquota_info_t));
    }
    (void)orv_fm_userquota_get_res_free(&p->userquota_get_res);
    pa->common.orvnodes[0] = nullptr;
    orv_fs_client_packed_args_put(pa);
    return rc;
}

orv_status_t orv_kernel_fs_client_ioctl_userquota_get_handler(const orv_unix_fs_client_ioctl_call_t *call)
{
    return orv_kernel_fs_client_ioctl_userquota_get(
        call->orvnode, call->ucreds, static_cast<orv_fs_client_ioctl_userquota_get_args_t *>(call->record));
}
