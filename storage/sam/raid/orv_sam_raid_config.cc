/* The layout table (see orv_sam_raid_config.h). */
#include "storage/sam/raid/orv_sam_raid_config.h"

#include "common/orv_error.h"
#include "common/orv_mem.h"

const orv_sam_raid_layout_ops_and_params_t *orv_sam_raid_config[ORV_AGG_TYPE_MAX + 1];

namespace {

constexpr orv_mem_pool_id_t CONFIG_POOL = ORV_MEM_POOL_ID__ORV_FS_CLIENT;

struct layout_row {
    orv_uint8_t type;
    void (*init)(orv_sam_raid_layout_ops_and_params_t *ops); /* null: the layout is not in yet */
};

/* One row per layout, in the order their records are made. */
constexpr layout_row layout_rows[] = {
    {ORV_AGG_TYPE_RAID0, orv_sam_raid_raid0_init_ops_and_params},
    {ORV_AGG_TYPE_RAID1, orv_sam_raid_raid1_init_ops_and_params},
    {ORV_AGG_TYPE_RAID5_LEFT, orv_sam_raid_raid5_init_ops_and_params},
    {ORV_AGG_TYPE_GRP_RAID5_LEFT, orv_sam_raid_grp_raid5_init_ops_and_params},
    {ORV_AGG_TYPE_GRP_RAIDN_LEFT, orv_sam_raid_grp_raidn_init_ops_and_params},
};

/* The records the engine made (tests may put others in the table). */
orv_sam_raid_layout_ops_and_params_t *owned[ORV_AGG_TYPE_MAX + 1];

} // namespace

const orv_sam_raid_layout_ops_and_params_t *orv_sam_raid_get_layout_ops_and_params(const orv_agg_layout_hdr_t *hdr)
{
    switch (hdr->type) {
    case ORV_AGG_TYPE_RAID1:
    case ORV_AGG_TYPE_RAID0:
    case ORV_AGG_TYPE_RAID5_LEFT:
    case ORV_AGG_TYPE_GRP_RAID5_LEFT:
    case ORV_AGG_TYPE_GRP_RAIDN_LEFT:
        return orv_sam_raid_config[hdr->type];
    default:
        return nullptr;
    }
}

orv_status_t orv_sam_raid_config_init(void)
{
    /* Types without a layout never have an entry; the entry of a layout
     * not in yet stays as it is (tests install records there). */
    for (orv_uint8_t t : {ORV_AGG_TYPE_NULL, ORV_AGG_TYPE_SIMPLE, ORV_AGG_TYPE_POLICY_RAID5_LEFT})
        orv_sam_raid_config[t] = nullptr;
    for (const layout_row &row : layout_rows) {
        if (row.init == nullptr)
            continue;
        auto *ops = static_cast<orv_sam_raid_layout_ops_and_params_t *>(
            orv_malloc_zero(sizeof(orv_sam_raid_layout_ops_and_params_t), CONFIG_POOL));
        if (ops == nullptr) {
            orv_sam_raid_config_shutdown(nullptr);
            return ORV_E_NOMEM;
        }
        owned[row.type] = ops;
    }
    for (const layout_row &row : layout_rows)
        if (owned[row.type] != nullptr) {
            row.init(owned[row.type]);
            owned[row.type]->type = row.type;
            orv_sam_raid_config[row.type] = owned[row.type];
        }
    return ORV_OK;
}

void orv_sam_raid_config_shutdown(void *)
{
    for (orv_uint32_t t = 0; t <= ORV_AGG_TYPE_MAX; t++) {
        if (owned[t] == nullptr)
            continue;
        if (orv_sam_raid_config[t] == owned[t])
            orv_sam_raid_config[t] = nullptr;
        orv_free(owned[t], sizeof *owned[t], CONFIG_POOL);
        owned[t] = nullptr;
    }
}
