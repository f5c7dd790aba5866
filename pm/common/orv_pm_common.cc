/*
 * The policy-manager common module, its record conversions and the
 * LUN-number text helpers.
 */
#include "pm/common/orv_pm_common.h"

#include <cstring>

#include "common/orv_error.h"
#include "common/orv_layer.h"
#include "common/orv_log.h"

namespace {

// Translates between the version-independent records and the versioned wire records, and puts LUN
// numbers into texts. Argument hooks copy the caller's values into the wire record; result hooks
// copy the answer back and store 0 as its version. The hooks take void pointers and cast them
// unchecked, so each must be given the records of its own operation and version. Module start and
// stop go through one shared layer object. The two text helpers share one marker search, so the
// length one computes fits what the other writes.
template <typename T, typename P> T *as(P *p) { return static_cast<T *>(p); }

/* The volume answer's fields every version carries, in place. */
template <typename W> void volume_common(const W *w, orv_pm_report_space_volume_res_t *res)
{
    res->version = 0;
    res->status = w->status;
    res->val_a = w->val_a;
    res->baygroup = w->baygroup;
    res->val_b = w->val_b;
    res->val_c = w->val_c;
    res->osd_blade_count = w->osd_blade_count;
    res->val_d = w->val_d;
    // The destination sets the length: ORV_PM_SPACE_COUNTS is 13, so 13 * 8 = 104 bytes, which the
    // wire array must hold in the order of that enum.
    memcpy(res->counts, w->counts, sizeof(res->counts));
    res->val_e = w->val_e;
    // Decided at compile time from the members of W. Version 1 has no val_f, so the block is
    // dropped and the result's val_f and val_g keep what they held before the call.
    if constexpr (requires { w->val_f; }) {
        res->val_f = w->val_f;
        res->val_g = w->val_g;
    }
}

// One body serves versions 2 to 4, whose records share these three member names. Each hook names W
// itself, since void pointers give nothing to deduce it from.
template <typename W> orv_status_t volume_args(void *a, void *r)
{
    auto *args = as<orv_pm_report_space_volume_args_t>(a);
    auto *rpc = as<W>(r);
    rpc->zero_1 = args->zero_1;
    rpc->volume_id = args->volume_id;
    rpc->zero_2 = args->zero_2;
    return ORV_OK;
}

/* "<LUN#>" in text and the number in decimal; false when either fails. */
bool lun_marker(const char *text, orv_uint64_t lun, const char **at, char (&num)[21])
{
    *at = strstr(text, "<LUN#>");
    if (*at == nullptr)
        return false;
    // The largest 64-bit value, 18446744073709551615, has 20 digits, so 21 bytes hold it with its
    // terminator. After a false return num must not be read: without a marker it was not written.
    return orv_sprintf(num, sizeof(num), "~lu", (unsigned long)lun) == ORV_OK;
}

// Length of "<LUN#>" without its terminator. It has to change together with the literal in
// lun_marker, because both text helpers skip or subtract this many characters.
constexpr size_t marker_len = 6;

orv_status_t real_init(void) { return ORV_OK; }
void real_shutdown(void) {}
void shutdown_auto(void *) { orv_pm_common_shutdown(); }
// State shared by the init, shutdown and check functions below. The real hooks do no work, so
// starting the module amounts to what the layer functions do with this object.
orv_layer_t orv_pm_common_layer =
    ORV_LAYER_INITIALIZER("orv_pm_common_init", "orv_pm_common_shutdown", real_init, real_shutdown, shutdown_auto);

} // namespace

orv_status_t orv_pm_report_space_args_to_rpc_v1(void *a, void *r)
{
    as<orv_pm_report_space_rpc_args_v1_t>(r)->selector = as<orv_pm_report_space_args_t>(a)->selector;
    return ORV_OK;
}

orv_status_t orv_pm_report_space_rpc_v1_to_res(void *r, void *s)
{
    auto *w = as<orv_pm_report_space_rpc_res_v1_t>(r);
    auto *res = as<orv_pm_report_space_res_t>(s);
    res->version = 0;
    // The manager's status is carried as data: the hook returns ORV_OK even when this field
    // reports a failure.
    res->status = w->status;
    res->val_a = w->val_a;
    res->osd_blade_count = w->osd_blade_count;
    res->baygroup_total_bytes = w->baygroup_total_bytes;
    res->baygroup_free_bytes = w->baygroup_free_bytes;
    res->bucket_0_total_bytes = w->bucket_0_total_bytes;
    res->bucket_0_free_bytes = w->bucket_0_free_bytes;
    res->bucket_1_total_bytes = w->bucket_1_total_bytes;
    res->count_5 = w->count_5;
    return ORV_OK;
}

/* Version 1 sends only the volume id. */
orv_status_t orv_pm_report_space_volume_args_to_rpc_v1(void *a, void *r)
{
    as<orv_pm_report_space_volume_rpc_args_v1_t>(r)->volume_id = as<orv_pm_report_space_volume_args_t>(a)->volume_id;
    return ORV_OK;
}
orv_status_t orv_pm_report_space_volume_args_to_rpc_v2(void *a, void *r)
{
    return volume_args<orv_pm_report_space_volume_rpc_args_v2_t>(a, r);
}
orv_status_t orv_pm_report_space_volume_args_to_rpc_v3(void *a, void *r)
{
    return volume_args<orv_pm_report_space_volume_rpc_args_v3_t>(a, r);
}
orv_status_t orv_pm_report_space_volume_args_to_rpc_v4(void *a, void *r)
{
    return volume_args<orv_pm_report_space_volume_rpc_args_v4_t>(a, r);
}

orv_status_t orv_pm_report_space_volume_rpc_v1_to_res(void *r, void *s)
{
    volume_common(as<orv_pm_report_space_volume_rpc_res_v1_t>(r), as<orv_pm_report_space_volume_res_t>(s));
    return ORV_OK;
}
orv_status_t orv_pm_report_space_volume_rpc_v2_to_res(void *r, void *s)
{
    volume_common(as<orv_pm_report_space_volume_rpc_res_v2_t>(r), as<orv_pm_report_space_volume_res_t>(s));
    return ORV_OK;
}
orv_status_t orv_pm_report_space_volume_rpc_v3_to_res(void *r, void *s)
{
    volume_common(as<orv_pm_report_space_volume_rpc_res_v3_t>(r), as<orv_pm_report_space_volume_res_t>(s));
    return ORV_OK;
}
orv_status_t orv_pm_report_space_volume_rpc_v4_to_res(void *r, void *s)
{
    auto *w = as<orv_pm_report_space_volume_rpc_res_v4_t>(r);
    auto *res = as<orv_pm_report_space_volume_res_t>(s);
    volume_common(w, res);
    // Copied for version 4 alone; after an answer of versions 1 to 3 the caller's record keeps its
    // earlier value here.
    res->osd_spare_count = w->osd_spare_count;
    return ORV_OK;
}

void orv_pm_rpc_record_free(void *) {}

orv_status_t orv_pm_common_init(void) { return orv_layer_init(&orv_pm_common_layer); }
void orv_pm_common_shutdown(void) { orv_layer_shutdown(&orv_pm_common_layer); }
orv_bool_t orv_pm_common_check_initted(void) { return orv_layer_check_initted(&orv_pm_common_layer); }
orv_status_t orv_pm_common_init_on_shutdown_list(orv_shutdown_list_t *sl)
{
    return orv_layer_init_on_shutdown_list(&orv_pm_common_layer, sl);
}
orv_status_t orv_kernel_pm_common_init(void) { return orv_pm_common_init(); }
void orv_kernel_pm_common_shutdown(void) { orv_pm_common_shutdown(); }

orv_uint32_t orv_pmm_strlen_with_lun(const char *text, orv_uint64_t lun)
{
    const char *at;
    char num[21];
    size_t len = strlen(text);
    // Also taken when the number cannot be formatted. The text is then copied whole, marker
    // included, which takes len + 1 bytes.
    if (!lun_marker(text, lun, &at, num))
        return (orv_uint32_t)(len + 1);
    // For "LUN <LUN#>" and 12, len is 10 and the result 10 - 6 + 2 + 1 = 7, the size of "LUN 12"
    // with its terminator.
    return (orv_uint32_t)(len - marker_len + strlen(num) + 1);
}

// dest must be sized for this same text and lun, since a longer number needs more bytes, and must
// not overlap text, because the pieces are moved with memcpy.
void orv_pmm_strcpy_with_lun(char *dest, const char *text, orv_uint64_t lun)
{
    const char *at;
    char num[21];
    if (!lun_marker(text, lun, &at, num)) {
        memcpy(dest, text, strlen(text) + 1);
        return;
    }
    // For "id <LUN#>, ok" and 305, head and nlen are both 3: "id " goes to offset 0, "305" to 3
    // and ", ok" to 6, 11 bytes with the terminator.
    size_t head = (size_t)(at - text), nlen = strlen(num);
    memcpy(dest, text, head);
    memcpy(dest + head, num, nlen);
    // What follows the first marker is copied as it stands, so a second marker stays in the
    // output. The extra byte ends the string even when this tail is empty.
    const char *tail = at + marker_len;
    memcpy(dest + head + nlen, tail, strlen(tail) + 1);
}

/* ---- the user-space tools' operations ------------------------------------- */

namespace {

/* The result's first two words: the answer's version is the worker's to
 * store. */
template <typename W, typename R> R *res_head(void *r, void *s, const W **w)
{
    *w = as<const W>(r);
    // The caller's w is set just above, so a conversion must call this before it reads any field
    // of the answer.
    auto *res = as<R>(s);
    res->version = 0;
    res->status = (*w)->status;
    return res;
}

} // namespace

orv_status_t orv_pm_activity_indicator_args_to_rpc_v1(void *a, void *r)
{
    auto *args = as<orv_pm_activity_indicator_args_t>(a);
    auto *rpc = as<orv_pm_activity_indicator_rpc_args_v1_t>(r);
    rpc->in_1 = args->in_1;
    rpc->in_2 = args->in_2;
    return ORV_OK;
}
orv_status_t orv_pm_activity_indicator_rpc_v1_to_res(void *r, void *s)
{
    const orv_pm_activity_indicator_rpc_res_v1_t *w;
    auto *res = res_head<orv_pm_activity_indicator_rpc_res_v1_t, orv_pm_activity_indicator_res_t>(r, s, &w);
    res->out_1 = w->out_1;
    res->out_2 = w->out_2;
    res->out_3 = w->out_3;
    res->out_4 = w->out_4;
    res->out_5 = w->out_5;
    res->out_6 = w->out_6;
    res->out_7 = w->out_7;
    res->out_8 = w->out_8;
    res->out_9 = w->out_9;
    res->out_10 = w->out_10;
    return ORV_OK;
}

orv_status_t orv_pm_report_space_baygroup_args_to_rpc_v1(void *a, void *r)
{
    auto *args = as<orv_pm_report_space_baygroup_args_t>(a);
    auto *rpc = as<orv_pm_report_space_baygroup_rpc_args_v1_t>(r);
    rpc->in_1 = args->in_1;
    rpc->in_2 = args->in_2;
    return ORV_OK;
}
orv_status_t orv_pm_report_space_baygroup_rpc_v1_to_res(void *r, void *s)
{
    const orv_pm_report_space_baygroup_rpc_res_v1_t *w;
    auto *res = res_head<orv_pm_report_space_baygroup_rpc_res_v1_t, orv_pm_report_space_baygroup_res_t>(r, s, &w);
    res->out_1 = w->out_1;
    res->out_2 = w->out_2;
    res->out_3 = w->out_3;
    res->out_4 = w->out_4;
    res->out_5 = w->out_5;
    res->out_6 = w->out_6;
    res->out_7 = w->out_7;
    res->out_8 = w->out_8;
    res->out_9 = w->out_9;
    res->out_10 = w->out_10;
    res->out_11 = w->out_11;
    res->out_12 = w->out_12;
    res->out_13 = w->out_13;
    res->out_14 = w->out_14;
    res->out_15 = w->out_15;
    res->out_16 = w->out_16;
    res->out_17 = w->out_17;
    res->out_18 = w->out_18;
    res->out_19 = w->out_19;
    res->out_20 = w->out_20;
    res->out_21 = w->out_21;
    return ORV_OK;
}

// With no arguments to carry, both pointers are ignored and the wire record stays as it was passed
// in.
orv_status_t orv_pm_morphology_change_kick_args_to_rpc_v1(void *, void *) { return ORV_OK; }
orv_status_t orv_pm_morphology_change_kick_rpc_v1_to_res(void *r, void *s)
{
    const orv_pm_morphology_change_kick_rpc_res_v1_t *w;
    auto *res = res_head<orv_pm_morphology_change_kick_rpc_res_v1_t, orv_pm_morphology_change_kick_res_t>(r, s, &w);
    res->out_1 = w->out_1;
    return ORV_OK;
}

orv_status_t orv_pm_blade_drain_status_args_to_rpc_v1(void *a, void *r)
{
    auto *args = as<orv_pm_blade_drain_status_args_t>(a);
    auto *rpc = as<orv_pm_blade_drain_status_rpc_args_v1_t>(r);
    rpc->in_1 = args->in_1;
    // The copy takes its length from the wire side alone, so a size difference between the two
    // arrays has to stop the build.
    static_assert(sizeof(rpc->in_2) == sizeof(args->in_2));
    memcpy(rpc->in_2, args->in_2, sizeof(rpc->in_2));
    return ORV_OK;
}
orv_status_t orv_pm_blade_drain_status_rpc_v1_to_res(void *r, void *s)
{
    const orv_pm_blade_drain_status_rpc_res_v1_t *w;
    auto *res = res_head<orv_pm_blade_drain_status_rpc_res_v1_t, orv_pm_blade_drain_status_res_t>(r, s, &w);
    res->out_1 = w->out_1;
    res->out_2 = w->out_2;
    res->out_3 = w->out_3;
    res->out_4 = w->out_4;
    res->out_5 = w->out_5;
    res->out_6 = w->out_6;
    res->out_7 = w->out_7;
    res->out_8 = w->out_8;
    res->out_9 = w->out_9;
    return ORV_OK;
}

orv_status_t orv_pm_event_reset_args_to_rpc_v1(void *a, void *r)
{
    as<orv_pm_event_reset_rpc_args_v1_t>(r)->in_1 = as<orv_pm_event_reset_args_t>(a)->in_1;
    return ORV_OK;
}
orv_status_t orv_pm_event_reset_rpc_v1_to_res(void *r, void *s)
{
    const orv_pm_event_reset_rpc_res_v1_t *w;
    auto *res = res_head<orv_pm_event_reset_rpc_res_v1_t, orv_pm_event_reset_res_t>(r, s, &w);
    res->out_1 = w->out_1;
    return ORV_OK;
}

/* Fixed records: nothing out of line. */
#define ORV_PM_USER_OP_FREES(op)                                                                                  \
    void orv_pm_##op##_args_rpc_v1_free(void *) {}                                                              \
    void orv_pm_##op##_res_rpc_v1_free(void *) {}
// Each use defines the two free functions that ORV_PM_USER_OP_HOOKS declares for the operation. A
// record that gains out-of-line data needs a real body instead.
ORV_PM_USER_OP_FREES(activity_indicator)
ORV_PM_USER_OP_FREES(report_space_baygroup)
ORV_PM_USER_OP_FREES(morphology_change_kick)
ORV_PM_USER_OP_FREES(blade_drain_status)
ORV_PM_USER_OP_FREES(event_reset)
#undef ORV_PM_USER_OP_FREES
