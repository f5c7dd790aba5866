/*
 * Realm-manager common checks, comparisons and names, and the module's
 * start and stop.
 */
#include "rm/common/orv_rm_common.h"

#include "common/orv_convert.h"
#include "common/orv_error.h"
#include "common/orv_layer.h"
#include "common/orv_shutdown.h"
#include "common/orv_volume.h"
#include "fs/common/orv_fs_common.h"
#include "net/orv_net_addr.h"
#include "rm/common/orv_rm_mem_all.h"

// Holds the name tables and the checks and comparisons that realm-manager code shares, and starts
// and stops the module behind them. The helpers work from their arguments and the constant tables
// alone, so they do not depend on the module having started. The start and stop go through a layer
// object, which calls the real procedures; what the start brings up is recorded on one private
// shutdown list, and running that list is how both a failed start and the final stop undo it.
const orv_uint8_t orv_rm_common_single_dot[3] = {5, '.', 0};
const orv_uint8_t orv_rm_common_double_dot[4] = {5, '.', '.', 0};

// The end of the table is marked by the null name, not by the value 0, which is also the value of
// "unknown". A new entry has to go before that last row.
const orv_convert_flags_32_t orv_rm_common_rm_vsm_state_conv_table[] = {
    {0, "unknown"}, {1, "uninitialized"}, {2, "inactive"}, {3, "active"}, {4, "deleting"},
    {5, "uninitialized_fsonly"}, {0, nullptr},
};

// The lookup masks its argument to 8 bits, so an entry above 255 could not be found.
const orv_convert_flags_32_t orv_rm_common_rm_key_type_conv_table[] = {
    {8, "ogrp_master"},        {1, "ogrp_work_A"},     {2, "ogrp_work_B"}, {129, "ogrp_older"},
    {130, "ogrp_newer"},       {4, "ogrp_tmp"},        {132, "ogrp_dis_working"},
    {136, "ogrp_en_working"},  {16, "dev_master"},     {32, "dev_working"}, {127, "dev_all"},
    {0, nullptr},
};

const orv_convert_flags_32_t orv_rm_common_brick_unavailability_reason_conv_table[] = {
    {0, "unknown"},          {1, "available"},         {2, "ping_failed"},       {3, "magent"},
    {4, "magent_value"},     {5, "iopath_unknown"},    {6, "iopath_not_ready"},  {7, "dco_getattr"},
    {8, "lost"},             {9, "vosd_owner_down"},   {10, "vosd_not_listed"},  {11, "vosd_not_active"},
    {12, "soft_failed"},     {13, "perm_failed"},      {14, "fsck"},             {15, "secure_erase"},
    {16, "iopath_not_formatted"}, {17, "vosd_not_mastered"}, {18, "large_ping_failed"}, {0, nullptr},
};

// Read in both directions, number to name and name to number, so names must be unique as well as
// numbers. The mix of dashes and underscores is part of the names a caller passes in.
const orv_convert_flags_32_t orv_rm_common_bcontrol_state_conv_table[] = {
    {0, "unknown"},
    {1, "booting"},
    {2, "booting-customer"},
    {3, "booting-diag"},
    {4, "booting-factory"},
    {5, "booting-failed"},
    {6, "booting-normal"},
    {7, "booting-oobe"},
    {8, "booting-perm-failed"},
    {9, "booting-service"},
    {10, "diag"},
    {11, "failed"},
    {12, "fsck"},
    {13, "halt"},
    {14, "low-battery-check"},
    {15, "low-battery-check-rm"},
    {16, "low-battery-sample"},
    {17, "low-battery-sample-rm"},
    {18, "get-clientmode"},
    {19, "get-clientmode-rm"},
    {20, "normal"},
    {21, "normal-rm"},
    {22, "oobe-config"},
    {23, "oobe-create-root"},
    {24, "oobe-joining"},
    {25, "oobe-start-krb5"},
    {26, "perm-failed"},
    {27, "power-down"},
    {28, "reboot"},
    {29, "reinit"},
    {30, "secure-erase"},
    {31, "secure-reinit"},
    {32, "shutdown"},
    {33, "umounted_orvfs"},
    {34, "umounted_orvfs-rm"},
    {35, "umounting_orvfs"},
    {36, "umounting_orvfs-rm"},
    {37, "unconfig"},
    {38, "offline"},
    {39, "clock-sync-oobe"},
    {40, "clock-sync"},
    {41, "clock-sync-failed"},
    {42, "clock-sync-diag"},
    {43, "clock-sync-perm-failed"},
    {44, "waiting-offversion-upgrade"},
    {45, "drives-missing"},
    {46, "booting-drives-missing"},
    {47, "clock-sync-drives-missing"},
    {0, nullptr},
};

/* ---- checks and comparisons */

orv_status_t orv_rm_common_addr_update(orv_net_addr_t *old_addr, const orv_net_addr_t *new_addr)
{
    // With equal types established, the switch on the old type picks the union member that is
    // valid in both addresses. Two equal but unknown types still end in the default case with the
    // same error.
    if (old_addr->type != new_addr->type)
        return ORV_E_INVAL;
    switch (old_addr->type) {
    case ORV_NET_ADDR_TYPE_NONE:
        old_addr->u.invalid = new_addr->u.invalid;
        return ORV_OK;
    case ORV_NET_ADDR_TYPE_IPV4:
        old_addr->u.ipv4.addr = new_addr->u.ipv4.addr;
        return ORV_OK;
    case ORV_NET_ADDR_TYPE_IPV6:
        old_addr->u.ipv6.addr = new_addr->u.ipv6.addr;
        return ORV_OK;
    default:
        return ORV_E_INVAL;
    }
}

orv_bool_t orv_rm_common_real_bricksize_matches_ideal(orv_uint64_t brick_size_1, orv_uint64_t brick_size_2)
{
    /* 19*m/20 would wrap for sizes above 2^64/19. */
    orv_uint64_t m = brick_size_1 > brick_size_2 ? brick_size_1 : brick_size_2;
    // The test is one-sided: a brick_size_1 that is the larger size passes however small the other
    // is. With 95 against 100, m / 20 is 5 and 95 >= 95 passes, while 94 fails. Below 20 the
    // division gives 0, so a smaller brick_size_1 fails.
    return brick_size_1 >= m - m / 20;
}

// Compares instead of subtracting, because an unsigned difference loses the sign: 0 against
// 0xFFFFFFFF must give -1, but the subtraction would wrap to 1.
static int orv_rm_cmp_u32(orv_uint32_t a, orv_uint32_t b) { return a < b ? -1 : a > b ? 1 : 0; }

int orv_rm_volume_compare_recovery_priority(orv_uint32_t vol_id_1, orv_uint32_t vol_recovery_pri_1,
                                            orv_uint32_t vol_num_overlapping_failures_1,
                                            orv_uint32_t vol_max_failures_files_1, orv_uint32_t vol_id_2,
                                            orv_uint32_t vol_recovery_pri_2,
                                            orv_uint32_t vol_num_overlapping_failures_2,
                                            orv_uint32_t vol_max_failures_files_2)
{
    // Each later key counts only when the earlier ones tie. Priority 5 against 3 gives 1 whatever
    // the margins are, and the result is 0 only when the volume ids match too.
    if (vol_recovery_pri_1 != vol_recovery_pri_2)
        return orv_rm_cmp_u32(vol_recovery_pri_1, vol_recovery_pri_2);
    // More overlapping failures than the maximum make the unsigned difference wrap, and the cast
    // turns it into a negative margin: 1 - 3 becomes -2, which orders below a margin of 0.
    orv_int32_t margin_1 = (orv_int32_t)(vol_max_failures_files_1 - vol_num_overlapping_failures_1);
    orv_int32_t margin_2 = (orv_int32_t)(vol_max_failures_files_2 - vol_num_overlapping_failures_2);
    if (margin_1 != margin_2)
        return margin_1 < margin_2 ? -1 : 1;
    return orv_rm_cmp_u32(vol_id_1, vol_id_2);
}

orv_bool_t orv_rm_volume_flags_indicate_rehome(orv_uint64_t volume_flags)
{
    const orv_uint64_t both = ORV_VOLUME_FLAG_ROOT | ORV_RM_VOLUME_FLAG_FSRC_FULL_ERASE;
    // Compared with the whole mask, since a plain nonzero test would also accept one flag alone.
    return (volume_flags & both) == both;
}

static bool orv_rm_in(orv_uint64_t v, orv_uint64_t lo, orv_uint64_t hi) { return v >= lo && v <= hi; }

orv_bool_t orv_rm_zombie_datagen_overlap_byval(orv_uint64_t z1_data_generation_joined,
                                               orv_uint64_t z1_data_generation_died,
                                               orv_uint64_t z2_data_generation_joined,
                                               orv_uint64_t z2_data_generation_died)
{
    // Tests each end of either interval against the other, which also covers one lying wholly
    // inside the other. For 4..6 and 1..10 the first two tests fail, and the third finds 4 within
    // 1..10. Both bounds count, so 1..5 and 5..9 overlap at 5.
    return orv_rm_in(z2_data_generation_joined, z1_data_generation_joined, z1_data_generation_died) ||
           orv_rm_in(z2_data_generation_died, z1_data_generation_joined, z1_data_generation_died) ||
           orv_rm_in(z1_data_generation_joined, z2_data_generation_joined, z2_data_generation_died) ||
           orv_rm_in(z1_data_generation_died, z2_data_generation_joined, z2_data_generation_died);
}

/* Volume layout types. */
enum : orv_uint32_t {
    ORV_RM_LAYOUT_DEFAULT = 0,
    ORV_RM_LAYOUT_RAID5_LEGACY = 1,
    ORV_RM_LAYOUT_RAID10_LEGACY = 2,
    ORV_RM_LAYOUT_RAID1_LEGACY = 3,
    ORV_RM_LAYOUT_RAID0_PLUS = 4,
    ORV_RM_LAYOUT_RAID5_PLUS = 5,
    ORV_RM_LAYOUT_RAID10_PLUS = 6,
    ORV_RM_LAYOUT_RAID6_PLUS = 7,
};

orv_bool_t orv_rm_volume_layout_type_valid_for_configdb(orv_uint32_t volume_layout_type)
{
    // The default type is excluded here explicitly, so the result for it does not depend on the
    // general check.
    return volume_layout_type != ORV_RM_LAYOUT_DEFAULT && orv_volume_layout_type_is_valid(volume_layout_type);
}

// Picks the layout types that fit the header's kind and notes separately whether the header's
// contents hold up. The mismatch is reported first: a RAID1 header with one component gives a bad
// layout under the RAID1 type, but a mismatch under any other type.
orv_status_t orv_rm_volume_validate_agg_layout_hdr_and_type(const orv_agg_layout_hdr_t *layout,
                                                            orv_uint32_t layout_type)
{
    // A null layout takes the null kind, whose case returns without touching the header, so the
    // later cases may dereference layout freely.
    orv_uint8_t kind = layout != nullptr ? (orv_uint8_t)layout->type : (orv_uint8_t)ORV_AGG_TYPE_NULL;
    bool fits;
    bool contents_ok = true;
    switch (kind) {
    case ORV_AGG_TYPE_NULL:
        return orv_rm_volume_layout_type_valid_for_configdb(layout_type) ? ORV_OK : ORV_E_RM_COMMON_BAD_LAYOUT_TYPE;
    case ORV_AGG_TYPE_RAID1:
        fits = layout_type == ORV_RM_LAYOUT_RAID1_LEGACY;
        contents_ok = layout->hdr.raid1.num_comps >= 2;
        break;
    case ORV_AGG_TYPE_RAID0:
        fits = layout_type == ORV_RM_LAYOUT_RAID0_PLUS;
        break;
    case ORV_AGG_TYPE_RAID5_LEFT: {
        const orv_agg_raid5_left_header_t *h = &layout->hdr.raid5_left;
        fits = layout_type == ORV_RM_LAYOUT_RAID5_LEGACY;
        // The header carries the stripe unit three times, and the copies have to agree.
        contents_ok = h->stripe_unit0 == h->stripe_unit1 && h->stripe_unit1 == h->stripe_unit2;
        break;
    }
    case ORV_AGG_TYPE_POLICY_RAID5_LEFT:
        fits = layout_type == ORV_RM_LAYOUT_RAID5_LEGACY;
        break;
    case ORV_AGG_TYPE_GRP_RAID5_LEFT:
        // The group width decides the family: with two units per group, parity is a copy of the
        // single data unit, which is mirroring, so only the RAID10 types fit. Other widths need a
        // RAID5 type.
        if (layout->hdr.grp_raid5_left.rg_width == 2)
            fits = layout_type == ORV_RM_LAYOUT_RAID10_PLUS || layout_type == ORV_RM_LAYOUT_RAID10_LEGACY;
        else
            fits = layout_type == ORV_RM_LAYOUT_RAID5_PLUS || layout_type == ORV_RM_LAYOUT_RAID5_LEGACY;
        break;
    case ORV_AGG_TYPE_GRP_RAIDN_LEFT:
        // The fault count and encoding are part of the fit here, so a wrong value gives a mismatch
        // and not a bad layout.
        fits = layout_type == ORV_RM_LAYOUT_RAID6_PLUS && layout->hdr.grp_raidn_left.max_faults == 2 &&
               layout->hdr.grp_raidn_left.encoding == 1;
        break;
    default: /* simple, or a kind this check does not know */
        // No layout type can make such a header acceptable; the type only selects which error is
        // returned.
        return orv_volume_layout_type_is_valid(layout_type) ? ORV_E_RM_COMMON_BAD_LAYOUT
                                                            : ORV_E_RM_COMMON_BAD_LAYOUT_TYPE;
    }
    if (!fits)
        return ORV_E_RM_COMMON_LAYOUT_MISMATCH;
    return contents_ok ? ORV_OK : ORV_E_RM_COMMON_BAD_LAYOUT;
}

// Gives 0 only when both fields are equal, so keys that share a brickset but differ in manager
// stay distinct in a tree.
int orv_rm_datacc_key_t_compare(const void *key1_arg, const void *key2_arg)
{
    const orv_rm_datacc_key_t *a = static_cast<const orv_rm_datacc_key_t *>(key1_arg);
    const orv_rm_datacc_key_t *b = static_cast<const orv_rm_datacc_key_t *>(key2_arg);
    if (a->brickset_id != b->brickset_id)
        return orv_rm_cmp_u32(a->brickset_id, b->brickset_id);
    return a->mgr_id < b->mgr_id ? -1 : a->mgr_id > b->mgr_id ? 1 : 0;
}

static const char orv_rm_key_excluded[] = "\"'\n";

// Changes the caller's buffer even when the answer is false. Text that fills all 32 bytes loses
// its last character and is judged by the first 31.
orv_bool_t orv_rm_sw_version_t_is_valid(orv_sw_version_t *realm_version)
{
    (*realm_version)[sizeof(*realm_version) - 1] = 0;
    return orv_convert_valid_ascii_string_exclude((const char *)*realm_version, 0, sizeof(*realm_version),
                                                  orv_rm_key_excluded);
}

orv_bool_t orv_rm_blobdb_key_a_is_valid(const orv_rm_blobdb_key_a *key)
{
    // The 1 is the shortest length allowed, so an empty blob key is refused; the configuration key
    // check below passes 0 and accepts an empty one.
    return orv_convert_valid_ascii_string_exclude((const char *)*key, 1, sizeof(*key), orv_rm_key_excluded);
}

orv_bool_t orv_rm_configdb_key_a_is_valid(const orv_rm_configdb_key_a *key)
{
    return orv_convert_valid_ascii_string_exclude((const char *)*key, 0, sizeof(*key), orv_rm_key_excluded);
}

orv_bool_t orv_rm_volume_name_a_is_valid(const orv_volume_name_a *vol_name)
{
    static const orv_uint32_t excluded[] = {'"'};
    // The field size is passed twice, as the limit in bytes and as the limit in glyphs. The final
    // 1 is the number of entries in excluded and has to follow it.
    return orv_convert_is_valid_unicode_string(*vol_name, sizeof(*vol_name), sizeof(*vol_name), excluded, 1);
}

/* ---- names */

orv_status_t orv_rm_common_orv_rm_bcontrol_string_to_state(const char *needle, orv_rm_bcontrol_state_t *out_state)
{
    return orv_convert_to_type_nocase_32(needle, orv_rm_common_bcontrol_state_conv_table, out_state);
}

const char *orv_rm_common_orv_rm_bcontrol_state_to_string(orv_rm_bcontrol_state_t needle)
{
    return orv_convert_to_string_32(needle, orv_rm_common_bcontrol_state_conv_table);
}

const char *orv_rm_common_orv_rm_vsm_state_to_string(orv_rm_vsm_state_t needle)
{
    return orv_convert_to_string_32(needle, orv_rm_common_rm_vsm_state_conv_table);
}

const char *orv_rm_common_orv_rm_key_type_to_string(orv_uint32_t needle)
{
    // Higher bits are dropped before the lookup, so 0x120 is looked up as 0x20 and gives
    // "dev_working".
    return orv_convert_to_string_32(needle & 0xff, orv_rm_common_rm_key_type_conv_table);
}

const char *orv_rm_common_orv_rm_brick_unavailability_reason_to_string(orv_rm_brick_unavailability_reason_t needle)
{
    return orv_convert_to_string_32(needle, orv_rm_common_brick_unavailability_reason_conv_table);
}

/* ---- network addresses */

orv_status_t orv_rm_common_net_addr_type_supported(orv_uint32_t addr_type, orv_bool_t strict)
{
    // Decided before the network layer is asked, so strict mode refuses the none type whatever
    // that layer says of it.
    if (strict && addr_type == ORV_NET_ADDR_TYPE_NONE)
        return ORV_E_RM_COMMON_ADDR_TYPE;
    orv_status_t rc = orv_net_addr_type_supported(addr_type);
    // Only this one status is translated; others, success included, pass through unchanged.
    return rc == ORV_E_ADDR_TYPE_NOT_SUPPORTED ? ORV_E_RM_COMMON_ADDR_TYPE : rc;
}

orv_bool_t orv_rm_common_net_addr_valid(const orv_net_addr_t *addr, orv_bool_t strict)
{
    // The null test has to come first, as the type is read from the address in the same condition.
    if (addr == nullptr || orv_rm_common_net_addr_type_supported(addr->type, strict) != ORV_OK)
        return ORV_FALSE;
    // An upper bound of its own: a type the network layer accepts but that is numbered above IPv6
    // is still not valid here.
    return addr->type <= ORV_NET_ADDR_TYPE_IPV6;
}

/* ---- the module */

int orv_rm_common_is_initted = 0;
// Owned by the module from a successful start until the stop; null while the module is down.
static orv_shutdown_list_t *orv_rm_common_shutdown_list = nullptr;

// Declared ahead because the layer's initializer takes the addresses of both procedures, which are
// defined after it.
static orv_status_t orv_rm_common_real_init(void);
static void orv_rm_common_real_shutdown(void);

static orv_layer_t orv_rm_common_layer =
    ORV_LAYER_INITIALIZER("orv_rm_common_init", "orv_rm_common_shutdown", orv_rm_common_real_init,
                          orv_rm_common_real_shutdown, orv_rm_common_shutdown_auto);

static orv_status_t orv_rm_common_real_init(void)
{
    // If the list cannot be created nothing has been started, so the status is returned with
    // nothing to undo.
    orv_status_t rc = orv_shutdown_list_create(0, &orv_rm_common_shutdown_list);
    if (rc != ORV_OK)
        return rc;
    // The file-system common module and the freelists go on the same list, so running it undoes as
    // much of the start as was reached.
    rc = orv_fs_common_init_on_shutdown_list(orv_rm_common_shutdown_list);
    if (rc == ORV_OK)
        rc = orv_rm_mem_init(orv_rm_common_shutdown_list);
    if (rc != ORV_OK) {
        // The global pointer is cleared before the list runs, so it never names a list that is
        // being used up, and a later start begins from null.
        orv_shutdown_list_t *sl = orv_rm_common_shutdown_list;
        orv_rm_common_shutdown_list = nullptr;
        orv_shutdown_list_run(sl, 0);
        return rc;
    }
    // Set last, so the flag reads 1 only after both steps have succeeded.
    orv_rm_common_is_initted = 1;
    return ORV_OK;
}

static void orv_rm_common_real_shutdown(void)
{
    // Cleared before anything is taken down, so the flag does not read 1 while the list is
    // running.
    orv_rm_common_is_initted = 0;
    orv_shutdown_list_t *sl = orv_rm_common_shutdown_list;
    orv_rm_common_shutdown_list = nullptr;
    if (sl != nullptr)
        orv_shutdown_list_run(sl, 0);
}

// Callers go through the layer and never call the real procedures directly, since the layer keeps
// the use count. Each successful start therefore needs its own shutdown.
orv_status_t orv_rm_common_init(void) { return orv_layer_init(&orv_rm_common_layer); }
void orv_rm_common_shutdown(void) { orv_layer_shutdown(&orv_rm_common_layer); }
// Takes and ignores a pointer so that it has the form of a shutdown-list procedure; the layer's
// initializer is given it for that use.
void orv_rm_common_shutdown_auto(void *) { orv_rm_common_shutdown(); }
orv_status_t orv_rm_common_init_on_shutdown_list(orv_shutdown_list_t *sl)
{
    return orv_layer_init_on_shutdown_list(&orv_rm_common_layer, sl);
}
orv_bool_t orv_rm_common_check_initted(void) { return orv_layer_check_initted(&orv_rm_common_layer); }
