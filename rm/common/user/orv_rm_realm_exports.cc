/* Parsed export rules: adding a rule, trimming the arrays, lookups,
 * logging and freeing. A set's array holds one rule, then room for the
 * most, and is shrunk to its count when the parse ends. */
#include "common/orv_error.h"
#include "common/orv_mem.h"
#include "common/orv_unicode.h"
#include "rm/common/orv_rm_common.h"
#include "rm/common/user/orv_rm_realm_exports.h"
#include "rm/common/user/orv_rm_realm_parse_int.h"

namespace {

constexpr orv_uint8_t name_tag_ascii = 5;
constexpr size_t name_size = sizeof(orv_volume_name_a);

size_t rules_size(orv_uint32_t n) { return n * sizeof(orv_volume_df_export_t); }

/* The array's capacity while a parse fills it. */
orv_uint32_t filling_capacity(orv_uint32_t n) { return n <= 1 ? n : ORV_RM_REALM_EXPORTS_MAX; }

void record_append(orv_status_t *status, orv_status_t append_st, orv_status_t st)
{
    orv_rm_realm_parse_record(status, append_st == ORV_E_NOMEM ? ORV_E_NOMEM : st);
}

void set_free(orv_volume_df_export_set_t *set, orv_uint32_t capacity)
{
    if (set->vdes_exports.data != nullptr)
        orv_free(set->vdes_exports.data, rules_size(capacity), ORV_MEM_POOL_ID__ORV_MAIN);
    set->vdes_exports.data = nullptr;
    set->vdes_exports.size = 0;
}

/* To its count; false (the set freed and emptied) when that fails. */
bool set_trim(orv_volume_df_export_set_t *set)
{
    const orv_uint32_t n = set->vdes_exports.size;
    if (n < 2 || n >= ORV_RM_REALM_EXPORTS_MAX)
        return true;
    auto *exact = (orv_volume_df_export_t *)orv_malloc(rules_size(n), ORV_MEM_POOL_ID__ORV_MAIN);
    if (exact == nullptr) {
        set_free(set, ORV_RM_REALM_EXPORTS_MAX);
        return false;
    }
    memcpy(exact, set->vdes_exports.data, rules_size(n));
    orv_free(set->vdes_exports.data, rules_size(ORV_RM_REALM_EXPORTS_MAX), ORV_MEM_POOL_ID__ORV_MAIN);
    set->vdes_exports.data = exact;
    return true;
}

} // namespace

int orv_rm_realm_exports_name_cmp(const void *a, const void *b)
{
    int r = 0;
    if (orv_unicode_strcmp_fixed_buffer((const orv_uint8_t *)a, name_size, (const orv_uint8_t *)b, name_size, &r) !=
        ORV_OK)
        r = memcmp(a, b, name_size);
    return r < 0 ? -1 : r > 0;
}

void orv_rm_realm_exports_add(orv_rm_realm_exports_t *rex, orv_uint32_t line, char **err_buf, size_t *err_len,
                              orv_status_t *status, const char *name, const orv_net_subnet_t *subnet,
                              orv_volume_df_export_perm_t perm, orv_volume_df_export_idmap_type_t idmap_type,
                              orv_uint32_t uid, orv_uint32_t gid)
{
    orv_volume_df_export_set_t *set = &rex->rex_default;
    const orv_uint8_t *tagged = nullptr;
    if (name != nullptr) {
        const size_t n = strlen(name);
        if (n >= name_size - 1) {
            record_append(status,
                          orv_sprintf_varbuf_append(err_buf, err_len, "Line %u: volume name \"%s\" is too long\n",
                                                    (unsigned)line, name),
                          ORV_E_PARSE);
            return;
        }
        orv_volume_name_a key = {};
        key[0] = name_tag_ascii;
        memcpy(key + 1, name, n);
        if (n == 0 || !orv_rm_volume_name_a_is_valid(&key)) {
            record_append(status,
                          orv_sprintf_varbuf_append(err_buf, err_len, "Line %u: \"%s\" is not a valid volume name\n",
                                                    (unsigned)line, name),
                          ORV_E_PARSE);
            return;
        }
        auto *v = (orv_rm_realm_exports_volume_t *)orv_aatree_get(&rex->rex_volumes, key);
        if (v == nullptr) {
            v = (orv_rm_realm_exports_volume_t *)orv_malloc_zero(sizeof(*v), ORV_MEM_POOL_ID__ORV_MAIN);
            if (v == nullptr) {
                orv_rm_realm_parse_record(status, ORV_E_NOMEM);
                return;
            }
            memcpy(v->rexv_name, key, name_size);
            orv_aatree_ins(&rex->rex_volumes, v);
        }
        set = &v->rexv_exports;
        tagged = v->rexv_name;
    }

    orv_volume_df_export_a *rules = &set->vdes_exports;
    if (rules->size >= ORV_RM_REALM_EXPORTS_MAX) {
        orv_status_t st = tagged != nullptr
                              ? orv_sprintf_varbuf_append(err_buf, err_len,
                                                          "Line %u: too many exports for volume \"~s\"\n",
                                                          (unsigned)line, tagged)
                              : orv_sprintf_varbuf_append(err_buf, err_len, "Line %u: too many exports for volume *\n",
                                                          (unsigned)line);
        record_append(status, st, ORV_E_PARSE);
        return;
    }
    if (rules->size <= 1) {
        const orv_uint32_t cap = rules->size == 0 ? 1 : ORV_RM_REALM_EXPORTS_MAX;
        auto *grown = (orv_volume_df_export_t *)orv_malloc(rules_size(cap), ORV_MEM_POOL_ID__ORV_MAIN);
        if (grown == nullptr) {
            orv_rm_realm_parse_record(status, ORV_E_NOMEM);
            return;
        }
        if (rules->size == 1) {
            grown[0] = rules->data[0];
            orv_free(rules->data, rules_size(1), ORV_MEM_POOL_ID__ORV_MAIN);
        }
        rules->data = grown;
    }
    orv_volume_df_export_t *e = &rules->data[rules->size++];
    memset(e, 0, sizeof(*e));
    e->vde_subnet = *subnet;
    e->vde_perm = perm;
    e->vde_idmap_type = idmap_type;
    e->vde_idmap_uid = uid;
    e->vde_idmap_gid = gid;
}

orv_status_t orv_rm_realm_exports_trim(orv_rm_realm_exports_t *rex)
{
    orv_status_t st = ORV_OK;
    auto trim = [&st](orv_volume_df_export_set_t *set) {
        if (st != ORV_OK)
            set_free(set, filling_capacity(set->vdes_exports.size));
        else if (!set_trim(set))
            st = ORV_E_NOMEM;
    };
    for (void *v = orv_aatree_first(&rex->rex_volumes); v != nullptr; v = orv_aatree_next(&rex->rex_volumes, v))
        trim(&((orv_rm_realm_exports_volume_t *)v)->rexv_exports);
    trim(&rex->rex_default);
    return st;
}

orv_volume_df_export_set_t *orv_rm_realm_exports_get_volume(orv_rm_realm_exports_t *rex,
                                                            const orv_volume_name_a name)
{
    auto *v = (orv_rm_realm_exports_volume_t *)orv_aatree_get(&rex->rex_volumes, name);
    return v != nullptr ? &v->rexv_exports : nullptr;
}

orv_volume_df_export_set_t *orv_rm_realm_exports_get(orv_rm_realm_exports_t *rex, const orv_volume_name_a name)
{
    orv_volume_df_export_set_t *set = orv_rm_realm_exports_get_volume(rex, name);
    return set != nullptr ? set : &rex->rex_default;
}

void orv_rm_realm_exports_log(orv_log_prio_t priority, int flags, const char *prefix,
                              const orv_rm_realm_exports_t *rex)
{
    const size_t size = strlen(prefix) + 1056;
    char *buf = (char *)orv_malloc(size, ORV_MEM_POOL_ID__ORV_MAIN);
    for (void *e = orv_aatree_first(&rex->rex_volumes); e != nullptr; e = orv_aatree_next(&rex->rex_volumes, e)) {
        const auto *v = (const orv_rm_realm_exports_volume_t *)e;
        if (buf != nullptr)
            orv_sprintf(buf, size, "%svolume \"~s\" ", prefix, v->rexv_name);
        orv_volume_df_export_set_t_log(priority, flags, buf != nullptr ? buf : "[out_of_memory]", &v->rexv_exports);
    }
    if (rex->rex_default.vdes_exports.size != 0) {
        if (buf != nullptr)
            orv_sprintf(buf, size, "%svolume * ", prefix);
        orv_volume_df_export_set_t_log(priority, flags, buf != nullptr ? buf : "[out_of_memory]volume * ",
                                       &rex->rex_default);
    }
    if (buf != nullptr)
        orv_free(buf, size, ORV_MEM_POOL_ID__ORV_MAIN);
}

void orv_rm_realm_exports_free(orv_rm_realm_exports_t *rex)
{
    while (void *e = orv_aatree_first(&rex->rex_volumes)) {
        auto *v = (orv_rm_realm_exports_volume_t *)e;
        orv_aatree_del(&rex->rex_volumes, v);
        set_free(&v->rexv_exports, v->rexv_exports.vdes_exports.size);
        orv_free(v, sizeof(*v), ORV_MEM_POOL_ID__ORV_MAIN);
    }
    set_free(&rex->rex_default, rex->rex_default.vdes_exports.size);
    memset(rex, 0, sizeof(*rex));
}
