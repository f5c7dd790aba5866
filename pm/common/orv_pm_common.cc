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
    memcpy(res->counts, w->counts, sizeof(res->counts));
    res->val_e = w->val_e;
    if constexpr (requires { w->val_f; }) {
        res->val_f = w->val_f;
        res->val_g = w->val_g;
    }
}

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
    return orv_sprintf(num, sizeof(num), "~lu", (unsigned long)lun) == ORV_OK;
}

constexpr size_t marker_len = 6;

orv_status_t real_init(void) { return ORV_OK; }
void real_shutdown(void) {}
void shutdown_auto(void *) { orv_pm_common_shutdown(); }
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
    if (!lun_marker(text, lun, &at, num))
        return (orv_uint32_t)(len + 1);
    return (orv_uint32_t)(len - marker_len + strlen(num) + 1);
}

void orv_pmm_strcpy_with_lun(char *dest, const char *text, orv_uint64_t lun)
{
    const char *at;
    char num[21];
    if (!lun_marker(text, lun, &at, num)) {
        memcpy(dest, text, strlen(text) + 1);
        return;
    }
    size_t head = (size_t)(at - text), nlen = strlen(num);
    memcpy(dest, text, head);
    memcpy(dest + head, num, nlen);
    const char *tail = at + marker_len;
    memcpy(dest + head + nlen, tail, strlen(tail) + 1);
}
