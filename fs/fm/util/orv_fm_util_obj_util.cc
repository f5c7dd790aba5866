/* The object module of the file-manager utility library. */
#include "fs/fm/util/orv_fm_util_obj_util.h"

#include <stddef.h>
#include <string.h>

#include "common/orv_assert.h"
#include "common/orv_error.h"
#include "common/orv_freelist.h"
#include "common/orv_layer.h"
#include "common/orv_log.h"
#include "common/orv_mem.h"
#include "common/orv_time.h"
#include "debug/orv_debug_data.h"
#include "fs/client/orv_fs_client_sam_read.h"
#include "fs/fm/client/orv_fm_client.h"
#include "fs/fm/client/orv_fm_client_calls_kernel_all.h"
#include "fs/fm/common/orv_fm_common.h"
#include "fs/fm/util/orv_fm_util_snapmap.h"
#include "rm/client/orv_rm_client.h"
#include "rm/client/user/orv_rm_client_calls_user_all.h"
#include "storage/sm/client/user/orv_sm_client_calls_user_all.h"
#include "storage/sm/common/orv_sm_attr_mem.h"
#include "storage/sm/common/orv_sm_attr_ops.h"
#include "storage/sm/common/orv_sm_common.h"

orv_sm_attr_spec_t orv_fm_util_obj_util_attr_spec;

namespace {

constexpr orv_mem_pool_id_t OBJ_UTIL_POOL = ORV_MEM_POOL_ID__ORV_MAIN;

orv_freelist_t *orv_fm_util_obj_util_fl_obj = nullptr;
orv_shutdown_list_t *orv_fm_util_obj_util_shutdown_list = nullptr;

/* Bits of the attribute groups, by their place in the catalogue. */
enum : orv_stor_attr_mask_t {
    COMMON_INFO_ID = 1u << 0,
    COMMON_RSRC_LENGTH = 1u << 3,
    COMMON_RSRC_CAPACITY_USED = 1u << 4,
    COMMON_TIME_CREATE = 1u << 6,
    COMMON_TIME_DATA_MOD = 1u << 7,
    COMMON_TIME_ATTR_MOD = 1u << 9,
    COMMON_CONF_EXPECTED_LEN = 1u << 13,
    COMMON_SEC_CAP_VER = 1u << 15,
    AGG_TYPE = 1u << 0,
    FS_OBJ_OBJ_TYPE = 1u << 0,
    FS_OBJ_FLAGS = 1u << 2,
    FS_OBJ_OWNER = 1u << 4,
    FS_OBJ_PGROUP = 1u << 5,
    FS_OBJ_ACL_GENERATION = 1u << 6,
    FS_OBJ_MGR_ID = 1u << 7,
    FS_OBJ_LINK_COUNT = 1u << 8,
    FS_DEV_MAJOR = 1u << 0,
    FS_DEV_MINOR = 1u << 1,
    FS_DIR_DIR_VERSION = 1u << 0,
};
/* What the read capability request always asks in the common group. */
constexpr orv_stor_attr_mask_t R_CAP_COMMON = COMMON_TIME_CREATE | COMMON_SEC_CAP_VER;
constexpr orv_uint32_t R_CAP_FLAGS = 0x105, MGR_ONLY_FLAGS = 0x100;
constexpr orv_uint32_t SAM_GETATTR_FLAGS = 2;
constexpr orv_uint16_t RELEASE_OPTIONS = 0x400;

struct named_bit {
    orv_stor_attr_mask_t bit;
    const char *name;
};
const named_bit common_required[] = {
    {COMMON_INFO_ID, "COMMON_V1_INFO_ID"},
    {COMMON_RSRC_LENGTH, "COMMON_V1_RSRC_LENGTH"},
    {COMMON_RSRC_CAPACITY_USED, "COMMON_V1_RSRC_CAPACITY_USED"},
    {COMMON_TIME_CREATE, "COMMON_V1_TIME_CREATE"},
    {COMMON_TIME_DATA_MOD, "COMMON_V1_TIME_DATA_MOD"},
    {COMMON_TIME_ATTR_MOD, "COMMON_V1_TIME_ATTR_MOD"},
    {COMMON_CONF_EXPECTED_LEN, "COMMON_V1_CONF_EXPECTED_LEN"},
    {COMMON_SEC_CAP_VER, "COMMON_V1_SEC_CAP_VER"},
};
const named_bit agg_required[] = {{AGG_TYPE, "AGG_V1_TYPE"}};
const named_bit fs_obj_required[] = {
    {FS_OBJ_OBJ_TYPE, "FS_OBJ_V1_OBJ_TYPE"},   {FS_OBJ_FLAGS, "FS_OBJ_V1_FLAGS"},
    {FS_OBJ_OWNER, "FS_OBJ_V1_OWNER"},         {FS_OBJ_PGROUP, "FS_OBJ_V1_PGROUP"},
    {FS_OBJ_ACL_GENERATION, "FS_OBJ_V1_ACL_GENERATION"}, {FS_OBJ_MGR_ID, "FS_OBJ_V1_MGR_ID"},
    {FS_OBJ_LINK_COUNT, "FS_OBJ_V1_LINK_COUNT"},
};

inline void first(orv_status_t *st, orv_status_t s)
{
    if (*st == ORV_OK)
        *st = s;
}

/* Prints each missing bit of table; 2713 first when any is. */
template <size_t N>
void check_bits(const orv_stor_obj_id_t *id, orv_stor_attr_mask_t valid, const named_bit (&table)[N],
                orv_status_t *st)
{
    for (const named_bit &b : table)
        if ((valid & b.bit) == 0) {
            orv_printf("orv_fm_util_obj_util: obj ~I missing attr %s (~F)\n", id, b.name, ORV_FILE_LINE);
            first(st, ORV_E_FM_UTIL_MANDATORY_MISSING);
        }
}

/* ---- the library's own outside calls ---- */

orv_status_t lib_get_r_cap(orv_sec_creds_t *creds, orv_timespec_t *deadline, orv_fm_obj_get_r_capability_args_t *args,
                           orv_fm_obj_get_r_capability_res_t *res)
{
    orv_status_t st = _orv_fm_obj_get_r_capability(ORV_FILE_LINE, 0, nullptr, 0, 0, creds, 0, nullptr, deadline, args,
                                                   orv_completion_t{}, res);
    return st != ORV_OK ? st : res->status;
}
orv_status_t lib_sam_getattr(orv_sam_getattr_args_t *args, orv_sam_obj_sec_t *sec, orv_timespec_t *deadline,
                             orv_sam_getattr_res_t *res)
{
    orv_status_t st = _orv_sam_getattr(SAM_GETATTR_FLAGS, nullptr, args, sec, deadline, nullptr, nullptr, 0, res,
                                       nullptr, 0);
    return st != ORV_OK ? st : (orv_status_t)res->status;
}
orv_status_t lib_sam_read(orv_sam_read_args_t *args, orv_sam_obj_sec_t *sec, const orv_sg_entry_t *sg,
                          orv_timespec_t *deadline, orv_sam_read_res_t *res)
{
    orv_status_t st = _orv_sam_read(0x22, nullptr, args, sec, sg, deadline, nullptr, nullptr, 0, res, nullptr, 0);
    return st != ORV_OK ? st : (orv_status_t)res->status;
}
orv_status_t lib_release_caps(orv_uint64_t sm, const orv_stor_obj_id_t *obj, orv_uint64_t handle,
                              const orv_sm_obj_map_hint_t *hint, orv_timespec_t *deadline)
{
    orv_sec_creds_t *creds = nullptr;
    orv_uint32_t sec_flags = 0;
    orv_status_t st = orv_fm_util_obj_util_gen_sec_creds_and_flags(sm, &creds, &sec_flags);
    if (st != ORV_OK)
        return st;
    orv_sm_release_caps_args_t a;
    memset(&a, 0, sizeof(a));
    a.target_mgr = sm;
    a.obj_id = *obj;
    a.cap_id.type = 1; /* by handle */
    a.cap_id.u.handle = handle;
    if (hint != nullptr)
        a.map_hint = *hint;
    a.options = RELEASE_OPTIONS;
    orv_sm_release_caps_res_t r;
    memset(&r, 0, sizeof(r));
    st = _orv_sm_release_caps(ORV_FILE_LINE, 0, 0, 0, nullptr, creds, sec_flags, deadline, &a, nullptr, nullptr,
                              nullptr, &r);
    if (st == ORV_OK)
        st = r.status;
    orv_sec_release_creds(creds);
    return st;
}

constexpr orv_fm_util_obj_util_calls_t lib_calls = {lib_get_r_cap, lib_sam_getattr, lib_sam_read, lib_release_caps};
const orv_fm_util_obj_util_calls_t *calls = &lib_calls;

/* The read-capability call about an object, first to its device id's
 * manager, following redirects for three requests in all (then 2724); args ends naming
 * the manager that answered. The answer's attributes land in answer. */
orv_status_t ask_fm(const orv_stor_obj_id_t *obj_id, const orv_sm_obj_map_hint_t *hint, orv_uint32_t flags,
                    const orv_sm_attr_spec_t *spec, orv_sec_creds_t *creds, orv_timespec_t *deadline,
                    orv_sm_attr_set_t *answer, orv_fm_obj_get_r_capability_args_t *args,
                    orv_fm_obj_get_r_capability_res_t *res)
{
    memset(args, 0, sizeof(*args));
    args->target_mgr = orv_fm_util_fm_id_of_dev(obj_id->dev_id);
    args->flags = flags;
    args->obj_id = *obj_id;
    if (hint != nullptr)
        args->map_hint = *hint;
    args->attr_spec = spec;
    for (unsigned redirects = 0;; redirects++) {
        memset(res, 0, sizeof(*res));
        res->attrs = answer;
        orv_status_t st = calls->get_r_cap(creds, deadline, args, res);
        if (st != ORV_FM_UTIL_WRONG_MGR)
            return st;
        orv_fm_obj_get_r_capability_res_free(res);
        if (redirects + 1 == ORV_FM_UTIL_MAX_FM_ATTEMPTS)
            return ORV_E_FM_UTIL_MAX_REDIRECTS;
        args->target_mgr = res->mgr_id;
    }
}

/* ---- module ---- */

void destroy_freelist(void *)
{
    if (orv_fm_util_obj_util_fl_obj != nullptr)
        orv_freelist_destroy(orv_fm_util_obj_util_fl_obj);
    orv_fm_util_obj_util_fl_obj = nullptr;
}

void build_attr_spec()
{
    orv_stor_attr_spec_obj_t &o = orv_fm_util_obj_util_attr_spec.u.obj;
    memset(&orv_fm_util_obj_util_attr_spec, 0, sizeof(orv_fm_util_obj_util_attr_spec));
    orv_fm_util_obj_util_attr_spec.type = 3;
    o.common_max_vers = o.agg_max_vers = o.sm_map_max_vers = o.fs_obj_max_vers = o.fs_dev_max_vers =
        o.fs_dir_max_vers = o.fs_ace_max_vers = o.fs_parent_info_max_vers = 1;
    o.common = 0xEADB;
    o.agg = 0x5;
    o.sm_map = 0xFFFFFFFF;
    o.fs_obj = 0x1F5;
    o.fs_dev = 0x3;
    o.fs_dir = 0x19;
    o.fs_ace = 0xFFFFFFFF;
    o.fs_parent_info = 0xFFFFFFFF;
}

orv_status_t obj_util_init_steps(orv_shutdown_list_t *sl)
{
    orv_status_t rc;
    if ((rc = orv_debug_data_init_on_shutdown_list(sl)) != ORV_OK ||
        (rc = orv_fm_util_obj_util_snapmap_start(sl)) != ORV_OK)
        return rc;
    if (orv_freelist_create(2, sizeof(orv_fm_util_obj_t), 128, 4, OBJ_UTIL_POOL, nullptr, nullptr, nullptr,
                            offsetof(orv_fm_util_obj_t, acl), &orv_fm_util_obj_util_fl_obj) != ORV_OK)
        return ORV_E_NOMEM;
    if ((rc = orv_shutdown_proc(sl, nullptr, destroy_freelist, nullptr)) != ORV_OK)
        return rc;
    _orv_debug_data_freelist_stats_register_name_warn("fm_obj_util", ORV_FILE_LINE, orv_fm_util_obj_util_fl_obj,
                                                      "orv_fm_util_obj_util_fl_obj", sl);
    if ((rc = orv_fm_common_init_on_shutdown_list(sl)) != ORV_OK ||
        (rc = orv_fm_client_init_on_shutdown_list(sl)) != ORV_OK || (rc = orv_sam_init_on_shutdown_list(sl)) != ORV_OK ||
        (rc = orv_sm_common_init_on_shutdown_list(sl)) != ORV_OK)
        return rc;
    build_attr_spec();
    return ORV_OK;
}

orv_status_t obj_util_real_init(void)
{
    return orv_fm_util_layer_start(&orv_fm_util_obj_util_shutdown_list, obj_util_init_steps);
}
void obj_util_real_shutdown(void) { orv_fm_util_layer_stop(&orv_fm_util_obj_util_shutdown_list); }

orv_layer_t orv_fm_util_obj_util_layer =
    ORV_LAYER_INITIALIZER("orv_fm_util_obj_util_init", "orv_fm_util_obj_util_shutdown", obj_util_real_init,
                          obj_util_real_shutdown, orv_fm_util_obj_util_shutdown_auto);

} // namespace

orv_status_t orv_fm_util_layer_start(orv_shutdown_list_t **slp, orv_status_t (*steps)(orv_shutdown_list_t *sl))
{
    orv_status_t rc = orv_shutdown_list_create(0, slp);
    if (rc != ORV_OK)
        return rc;
    if ((rc = steps(*slp)) != ORV_OK)
        orv_fm_util_layer_stop(slp);
    return rc;
}

void orv_fm_util_layer_stop(orv_shutdown_list_t **slp)
{
    orv_shutdown_list_t *sl = *slp;
    *slp = nullptr;
    if (sl != nullptr)
        orv_shutdown_list_run(sl, 0);
}

orv_status_t orv_fm_util_obj_util_init(void) { return orv_layer_init(&orv_fm_util_obj_util_layer); }
void orv_fm_util_obj_util_shutdown(void) { orv_layer_shutdown(&orv_fm_util_obj_util_layer); }
orv_status_t orv_fm_util_obj_util_init_on_shutdown_list(orv_shutdown_list_t *sl)
{
    return orv_layer_init_on_shutdown_list(&orv_fm_util_obj_util_layer, sl);
}
orv_bool_t orv_fm_util_obj_util_check_initted(void) { return orv_layer_check_initted(&orv_fm_util_obj_util_layer); }
void orv_fm_util_obj_util_shutdown_auto(void *) { orv_fm_util_obj_util_shutdown(); }

void orv_fm_util_obj_util_set_calls(const orv_fm_util_obj_util_calls_t *c) { calls = c != nullptr ? c : &lib_calls; }
const orv_fm_util_obj_util_calls_t *orv_fm_util_obj_util_calls(void) { return calls; }

/* ---- records ---- */

orv_status_t orv_fm_util_obj_get(orv_fm_util_obj_t **obj_out)
{
    *obj_out = nullptr;
    auto *o = static_cast<orv_fm_util_obj_t *>(orv_freelist_get(orv_fm_util_obj_util_fl_obj));
    if (o == nullptr)
        return ORV_E_NOMEM;
    memset(static_cast<void *>(o), 0, sizeof(*o));
    o->attr_set.type = 3;
    *obj_out = o;
    return ORV_OK;
}

void orv_fm_util_obj_put(orv_fm_util_obj_t *obj)
{
    if (obj == nullptr)
        return;
    orv_sm_attr_set_free(&obj->attr_set);
    if (obj->acl != nullptr)
        orv_dynamic_array_put(obj->acl);
    if (obj->parent_info != nullptr)
        orv_dynamic_array_put(obj->parent_info);
    obj->acl = obj->parent_info = nullptr;
    orv_freelist_put(orv_fm_util_obj_util_fl_obj, obj);
}

void orv_fm_util_obj_free(orv_fm_util_obj_t *obj)
{
    if (obj != nullptr)
        orv_freelist_put(orv_fm_util_obj_util_fl_obj, obj);
}

orv_status_t orv_fm_util_obj_dup(const orv_fm_util_obj_t *src, orv_fm_util_obj_t **copy_out)
{
    *copy_out = nullptr;
    orv_fm_util_obj_t *o = nullptr;
    orv_status_t st = orv_fm_util_obj_get(&o);
    if (st != ORV_OK)
        return st;
    /* Where the source has no list the copy gets an empty one. */
    orv_dynamic_array_t no_parents, no_acl;
    orv_dynamic_array_setup(&no_parents, sizeof(orv_fs_parent_info_attr_t), OBJ_UTIL_POOL);
    orv_dynamic_array_setup(&no_acl, sizeof(orv_fs_ace_attr_t), OBJ_UTIL_POOL);
    if ((st = orv_sm_attr_set_copy(&src->attr_set, &o->attr_set)) != ORV_OK ||
        (st = orv_sm_attr_obj_fs_parent_info_v1_alloc_and_copy(
             src->parent_info != nullptr ? src->parent_info : &no_parents, &o->parent_info)) != ORV_OK ||
        (st = orv_sm_attr_obj_fs_ace_v1_alloc_and_copy(src->acl != nullptr ? src->acl : &no_acl, &o->acl)) != ORV_OK) {
        orv_fm_util_obj_put(o);
        return st;
    }
    *copy_out = o;
    return ORV_OK;
}

orv_status_t orv_fm_util_obj_util_take_attrs(const orv_stor_obj_id_t *id, orv_fm_util_obj_t *obj,
                                             orv_sm_attr_set_t *set)
{
    orv_status_t st = orv_sm_attr_set_clear_mod_and_valid_bits(&obj->attr_set);
    if (st != ORV_OK) {
        orv_printf("orv_fm_util_obj_util: cannot clear bits: ~E at ~F\n", st, ORV_FILE_LINE);
        return st;
    }
    if (set->type != 3) {
        orv_printf("orv_fm_util_obj_util: unexpected obj type ~u: ~E at ~F\n", (orv_uint32_t)set->type,
                   ORV_E_FM_UTIL_ATTRS_DAMAGED, ORV_FILE_LINE);
        return ORV_E_FM_UTIL_ATTRS_DAMAGED;
    }
    const orv_sm_attr_set_obj_t &s = set->u.obj;
    const struct {
        orv_uint8_t vers;
        const char *name;
    } groups[] = {{s.common_vers, "common"}, {s.agg_vers, "agg"}, {s.fs_obj_vers, "fs_obj"}};
    for (const auto &g : groups)
        if (g.vers == 0) {
            orv_printf("orv_fm_util_obj_util: missing %s attributes: ~E at ~F\n", g.name,
                       ORV_E_FM_UTIL_MANDATORY_MISSING, ORV_FILE_LINE);
            return ORV_E_FM_UTIL_MANDATORY_MISSING;
        }
    st = ORV_OK;
    check_bits(id, s.common.v1->valid_attrs, common_required, &st);
    check_bits(id, s.agg.v1->valid_attrs, agg_required, &st);
    check_bits(id, s.fs_obj.v1->valid_attrs, fs_obj_required, &st);
    const orv_uint32_t type = (orv_uint32_t)s.fs_obj.v1->obj_type;
    if (type == 1) {
        if (s.fs_dir_vers == 0) {
            first(&st, ORV_E_FM_UTIL_MANDATORY_MISSING);
            orv_printf("orv_fm_util_obj_util: ~I missing fs_dir attributes: ~E at ~F\n", id, st, ORV_FILE_LINE);
        } else if ((s.fs_dir.v1->valid_attrs & FS_DIR_DIR_VERSION) == 0) {
            orv_printf("orv_fm_util_obj_util: obj ~I missing attr %s (~F)\n", id, "FS_DIR_V1_DIR_VERSION",
                       ORV_FILE_LINE);
            first(&st, ORV_E_FM_UTIL_MANDATORY_MISSING);
        }
    } else if (s.fs_dir_vers != 0) {
        orv_printf("orv_fm_util_obj_util: ~I unexpected fs_dir attributes (v~u): ~E at ~F\n", id,
                   (orv_uint32_t)s.fs_dir_vers, ORV_E_FM_UTIL_ATTRS_DAMAGED, ORV_FILE_LINE);
        return ORV_E_FM_UTIL_ATTRS_DAMAGED;
    }
    if (type == 4 || type == 5) {
        if (s.fs_dev_vers == 0) {
            first(&st, ORV_E_FM_UTIL_MANDATORY_MISSING);
            orv_printf("orv_fm_util_obj_util: ~I missing fs_dev attributes: ~E at ~F\n", id, st, ORV_FILE_LINE);
            return st;
        }
        const orv_stor_attr_mask_t v = s.fs_dev.v1->valid_attrs;
        if ((v & FS_DEV_MAJOR) == 0) {
            orv_printf("orv_fm_util_obj_util: obj ~I missing attr %s (~F)\n", id, "FS_DEV_V1_MAJOR", ORV_FILE_LINE);
            first(&st, ORV_E_FM_UTIL_MANDATORY_MISSING);
        }
        if ((v & FS_DEV_MINOR) == 0) {
            orv_printf("orv_fm_util_obj_util: obj ~I missing attr %s (~F)\n", id, "FS_DEV_V1_MINOR", ORV_FILE_LINE);
            first(&st, ORV_E_FM_UTIL_MANDATORY_MISSING);
            return st;
        }
    } else if (s.fs_dev_vers != 0) {
        orv_printf("orv_fm_util_obj_util: ~I unexpected fs_dev attributes (v~u): ~E at ~F\n", id,
                   (orv_uint32_t)s.fs_dev_vers, ORV_E_FM_UTIL_ATTRS_DAMAGED, ORV_FILE_LINE);
        return ORV_E_FM_UTIL_ATTRS_DAMAGED;
    }
    if (st != ORV_OK)
        return st;
    if (!orv_stor_obj_id_same(s.common.v1->info_id, *id)) {
        orv_printf("orv_fm_util_obj_util: orv_sam_getattr returned wrong obj_id (requested ~I, got ~I)\n", id,
                   &s.common.v1->info_id);
        return ORV_E_FM_UTIL_BAD_OBJ_ID;
    }
    orv_sm_attr_set_free(&obj->attr_set);
    obj->attr_set = *set;
    memset(set, 0, sizeof(*set));
    orv_sm_attr_set_obj_t &mine = obj->attr_set.u.obj;
    /* The lists leave the set for the record's own fields. */
    const struct {
        orv_uint8_t *vers;
        orv_dynamic_array_t **slot;
        orv_dynamic_array_t **field;
        const char *msg;
    } lists[] = {
        {&mine.fs_ace_vers, &mine.fs_ace.v1, &obj->acl, "orv_fm_util_obj_util: obj ~I has fs_ace_vers ~u: ~E\n"},
        {&mine.fs_parent_info_vers, &mine.fs_parent_info.v1, &obj->parent_info,
         "orv_fm_util_obj_util: obj ~I has fs_parent_info_vers ~u: ~E\n"},
    };
    for (const auto &l : lists) {
        if (*l.vers == 0)
            continue;
        if (*l.vers != 1) {
            orv_printf(l.msg, id, (orv_uint32_t)*l.vers, ORV_E_FM_UTIL_VERSION_TOO_NEW);
            return ORV_E_FM_UTIL_VERSION_TOO_NEW;
        }
        if (*l.field != nullptr)
            orv_dynamic_array_put(*l.field);
        *l.field = *l.slot;
        *l.slot = nullptr;
        *l.vers = 0;
    }
    return ORV_OK;
}

/* ---- reading ---- */

orv_status_t orv_fm_util_obj_get_r_cap(const orv_stor_obj_id_t *obj_id, const orv_sm_obj_map_hint_t *hint,
                                       orv_sec_creds_t *creds, orv_fm_util_map_ccaps_t *map_ccaps,
                                       const orv_sm_attr_spec_t *request, orv_timespec_t *create_time_out,
                                       orv_uint64_t *sec_version_out, orv_sm_attr_set_t *set_out,
                                       orv_uint32_t *access_out, orv_timespec_t *deadline)
{
    if (create_time_out != nullptr)
        memset(create_time_out, 0, sizeof(*create_time_out));
    if (sec_version_out != nullptr)
        *sec_version_out = 0;
    if (access_out != nullptr)
        *access_out = 0;
    orv_sm_attr_set_t answer;
    memset(&answer, 0, sizeof(answer));
    answer.type = 3;
    orv_sm_attr_spec_t spec;
    memset(&spec, 0, sizeof(spec));
    bool drop_common = false;
    if (request != nullptr) {
        if (set_out == nullptr)
            return ORV_E_INVAL;
        spec = *request;
        if (spec.type != 3)
            return ORV_E_FM_UTIL_BAD_ATTR_SPEC;
        if (spec.u.obj.common_max_vers == 0) {
            spec.u.obj.common_max_vers = 1;
            drop_common = true;
        }
    } else {
        spec.type = 3;
        spec.u.obj.common_max_vers = 1;
    }
    spec.u.obj.common = R_CAP_COMMON;

    orv_fm_obj_get_r_capability_args_t args;
    orv_fm_obj_get_r_capability_res_t res;
    orv_status_t st = ask_fm(obj_id, hint, R_CAP_FLAGS, &spec, creds, deadline, &answer, &args, &res);
    if (st != ORV_OK) {
        orv_fm_obj_get_r_capability_res_free(&res);
        orv_sm_attr_set_free(&answer);
        return st;
    }
    *map_ccaps = res.map_cap;
    memset(&res.map_cap, 0, sizeof(res.map_cap));
    const orv_stor_attr_obj_common_v1_t *common = answer.u.obj.common_vers == 1 ? answer.u.obj.common.v1 : nullptr;
    if (create_time_out != nullptr) {
        if (common == nullptr || (common->valid_attrs & COMMON_TIME_CREATE) == 0)
            st = ORV_E_FM_UTIL_MANDATORY_MISSING;
        else
            *create_time_out = common->time_create;
    }
    if (sec_version_out != nullptr) {
        if (common == nullptr || (common->valid_attrs & COMMON_SEC_CAP_VER) == 0)
            st = ORV_E_FM_UTIL_MANDATORY_MISSING;
        else
            *sec_version_out = common->sec_cap_ver;
    }
    if (access_out != nullptr)
        *access_out = res.perm_word1 | res.perm_word2;
    orv_fm_obj_get_r_capability_res_free(&res);
    if (request != nullptr && set_out != nullptr) {
        *set_out = answer;
        memset(&answer, 0, sizeof(answer));
        if (drop_common && set_out->u.obj.common_vers != 0) {
            orv_sm_attr_obj_common_v1_put(set_out->u.obj.common.v1);
            set_out->u.obj.common.v1 = nullptr;
            set_out->u.obj.common_vers = 0;
        }
    }
    orv_sm_attr_set_free(&answer);
    return st;
}

void orv_fm_util_obj_release_caps(const orv_stor_obj_id_t *, const orv_sm_obj_map_hint_t *hint,
                                  orv_fm_util_map_ccaps_t *mc, orv_timespec_t *deadline)
{
    if (mc->handle != 0) {
        const orv_stor_obj_id_t obj = mc->map.map_hdr.obj_id;
        orv_status_t st = calls->release_caps(obj.dev_id, &obj, mc->handle, hint, deadline);
        if (st != ORV_OK)
            orv_printf("orv_fm_util_obj_release_caps: could not release caps: ~E at ~F\n", st, ORV_FILE_LINE);
    }
    orv_agg_full_map_t_free(&mc->map);
    orv_sm_sec_a_free(&mc->secs);
    memset(mc, 0, sizeof(*mc));
}

orv_status_t orv_fm_util_obj_fetch(const orv_stor_obj_id_t *obj_id, const orv_sm_obj_map_hint_t *hint,
                                   orv_sec_creds_t *creds, orv_fm_util_map_ccaps_t *map_ccaps, int use_caps,
                                   const orv_sm_attr_spec_t *request, orv_timespec_t *deadline,
                                   orv_fm_util_obj_t **obj_out)
{
    *obj_out = nullptr;
    const bool callers = map_ccaps != nullptr && use_caps != 0;
    for (unsigned attempts = 0;; attempts++) {
        orv_fm_util_obj_t *o = nullptr;
        orv_status_t st = orv_fm_util_obj_get(&o);
        if (st != ORV_OK)
            return st;
        if (attempts == ORV_FM_UTIL_MAX_CAP_ATTEMPTS) {
            orv_fm_util_obj_put(o);
            return ORV_E_FM_UTIL_MAP_CAPS_RETRIES;
        }
        orv_fm_util_map_ccaps_t own;
        memset(&own, 0, sizeof(own));
        orv_fm_util_map_ccaps_t *mc = map_ccaps;
        if (!callers) {
            st = orv_fm_util_obj_get_r_cap(obj_id, hint, creds, &own, nullptr, nullptr, nullptr, nullptr, nullptr,
                                           deadline);
            if (st != ORV_OK) {
                orv_fm_util_obj_put(o);
                return st;
            }
            mc = &own;
        }
        orv_sm_attr_set_t answer;
        memset(&answer, 0, sizeof(answer));
        answer.type = 3;
        orv_sam_getattr_args_t ga;
        memset(&ga, 0, sizeof(ga));
        ga.obj_id = *obj_id;
        ga.get_attributes = request != nullptr ? request : &orv_fm_util_obj_util_attr_spec;
        orv_sam_getattr_res_t gr;
        memset(&gr, 0, sizeof(gr));
        gr.attributes = &answer;
        orv_sam_obj_sec_t sec{};
        st = orv_fs_client_sam_obj_sec_make_from_map(mc, &sec);
        if (st == ORV_OK) {
            st = calls->sam_getattr(&ga, &sec, deadline, &gr);
            orv_fs_client_sam_obj_sec_free(&sec);
        }
        if (st == ORV_OK) {
            gr.attributes = nullptr;
            orv_sam_getattr_res_t_free(&gr);
            st = orv_fm_util_obj_util_take_attrs(obj_id, o, &answer);
        } else {
            gr.attributes = nullptr;
            orv_sam_getattr_res_t_free(&gr);
        }
        orv_sm_attr_set_free(&answer);
        if (!callers)
            orv_fm_util_obj_release_caps(obj_id, hint, &own, deadline);
        if (st == ORV_FM_UTIL_NEW_MAP_CAPS && !callers) {
            orv_fm_util_obj_put(o);
            continue;
        }
        if (st != ORV_OK) {
            orv_fm_util_obj_put(o);
            return st;
        }
        *obj_out = o;
        return ORV_OK;
    }
}

orv_status_t orv_fm_util_obj_get_fm_mgr_id(const orv_stor_obj_id_t *obj_id, const orv_sm_obj_map_hint_t *hint,
                                           orv_sec_creds_t *creds, orv_mgr_id_t *mgr_out)
{
    *mgr_out = 0;
    orv_fm_obj_get_r_capability_args_t args;
    orv_fm_obj_get_r_capability_res_t res;
    orv_status_t st = ask_fm(obj_id, hint, MGR_ONLY_FLAGS, nullptr, creds, nullptr, nullptr, &args, &res);
    orv_fm_obj_get_r_capability_res_free(&res);
    if (st == ORV_OK)
        *mgr_out = args.target_mgr;
    return st;
}

orv_status_t orv_fm_util_obj_get_vol_id(const orv_stor_obj_id_t *obj_id, const orv_sm_obj_map_hint_t *hint,
                                        orv_mgr_id_t fm_id, orv_sec_creds_t *creds, orv_uint32_t *vol_out)
{
    *vol_out = 0;
    orv_status_t st;
    if (fm_id == 0 && (st = orv_fm_util_obj_get_fm_mgr_id(obj_id, hint, creds, &fm_id)) != ORV_OK)
        return st;
    orv_fm_ogroup_info_get_args_t a;
    memset(&a, 0, sizeof(a));
    a.target_mgr = fm_id;
    a.ogroup_id.dev_id = obj_id->dev_id;
    a.ogroup_id.grp_id = obj_id->grp_id;
    orv_fm_ogroup_info_get_res_t r;
    memset(&r, 0, sizeof(r));
    st = _orv_fm_ogroup_info_get(ORV_FILE_LINE, 0, nullptr, 0, 0, creds, 0, nullptr, nullptr, &a, orv_completion_t{},
                                 &r);
    if (st == ORV_OK)
        st = r.status;
    if (st == ORV_OK)
        *vol_out = (orv_uint32_t)r.vol_id;
    return st;
}

orv_status_t orv_fm_util_rm_volume_get(orv_uint32_t vol_id, orv_uint32_t value, orv_timespec_t *deadline,
                                       orv_volume_info_t *out)
{
    orv_rm_volume_get_args_t a;
    memset(&a, 0, sizeof(a));
    a.vol_id = vol_id;
    a.flags = value;
    orv_rm_volume_get_res_t r;
    memset(&r, 0, sizeof(r));
    orv_status_t st =
        _orv_rm_volume_get(ORV_FILE_LINE, 0, 0, 0, nullptr, nullptr, 0, deadline, &a, nullptr, nullptr, nullptr, &r);
    if (st == ORV_OK)
        st = r.status;
    if (st == ORV_OK)
        st = orv_volume_info_t_dup_simple(&r.info, out);
    orv_rm_volume_get_res_free(&r);
    return st;
}

orv_status_t orv_fm_util_obj_get_volume_info(const orv_stor_obj_id_t *obj_id, const orv_sm_obj_map_hint_t *hint,
                                             orv_mgr_id_t fm_id, orv_sec_creds_t *creds, orv_uint32_t *vol_out,
                                             orv_volume_info_t *info_out)
{
    *vol_out = 0;
    memset(info_out, 0, sizeof(*info_out));
    orv_uint32_t vol = 0;
    orv_status_t st = orv_fm_util_obj_get_vol_id(obj_id, hint, fm_id, creds, &vol);
    if (st == ORV_OK && (st = orv_fm_util_rm_volume_get(vol, 1, nullptr, info_out)) == ORV_OK)
        *vol_out = vol;
    return st;
}

orv_status_t orv_fm_util_realm_get_root(orv_sec_creds_t *, uintptr_t *root_out)
{
    *root_out = 0;
    orv_rm_realm_get_root_args_t a;
    memset(&a, 0, sizeof(a));
    orv_gettime_no_unique(&a.client_current_time);
    orv_rm_realm_get_root_res_t r;
    memset(&r, 0, sizeof(r));
    orv_status_t st =
        _orv_rm_realm_get_root(ORV_FILE_LINE, 0, 0, 0, nullptr, nullptr, 0, nullptr, &a, nullptr, nullptr, nullptr, &r);
    if (st == ORV_OK)
        st = r.status;
    if (st == ORV_OK)
        *root_out = (uintptr_t)r.root_mgr_id;
    orv_rm_realm_get_root_res_free(&r);
    return st;
}

orv_status_t orv_fm_util_obj_util_gen_sec_creds_and_flags(orv_uint64_t sm_id, orv_sec_creds_t **creds_out,
                                                          orv_uint32_t *flags_out)
{
    *creds_out = nullptr;
    if (flags_out != nullptr)
        *flags_out = 0;
    orv_identity_t who;
    memset(&who, 0, sizeof(who));
    who.type = ORV_IDENTITY_TYPE_MGR_ID;
    who.u.mgr_id = sm_id;
    orv_sec_package_t *package = nullptr;
    orv_status_t st = orv_sec_cl_get_package(&package);
    if (st != ORV_OK) {
        orv_printf("orv_fm_util_obj_util_gen_sec_creds_and_flags: could not get sec package: ~E at ~F\n", st,
                   ORV_FILE_LINE);
        return st;
    }
    if ((st = orv_sec_get_creds(package, &who, nullptr, creds_out)) != ORV_OK)
        orv_printf("orv_fm_util_obj_util_gen_sec_creds_and_flags: could not get creds: ~E at ~F\n", st,
                   ORV_FILE_LINE);
    return st;
}
