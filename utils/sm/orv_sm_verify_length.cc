/*
 * orv_sm_verify_length: checks that the length an object records (the
 * shadow virtual length on each of its attribute-storing components)
 * agrees with the length its components hold, for one object or every
 * object of a group, and with "fix" rewrites the recorded lengths of the
 * regular files found wrong. Bad directories are never rewritten: their
 * volume is marked for file-system recovery instead.
 */
#include <string.h>

#include "common/orv_common.h"
#include "common/orv_getopt.h"
#include "common/orv_log.h"
#include "common/orv_mem.h"
#include "common/orv_shutdown.h"
#include "common/orv_unicode.h"
#include "rm/client/user/orv_rm_client_calls_user_all.h"
#include "storage/sam/orv_sam_geometry.h"
#include "storage/sm/common/orv_sm_attr_mem.h"
#include "storage/sm/common/orv_sm_attr_ops.h"
#include "utils/sm/orv_sm_comp_cmd.h"
#include "utils/sm/orv_sm_tool.h"
#include "utils/sm/orv_sm_tools.h"

namespace {

constexpr orv_uint32_t VERIFY_ACTIONS = 0xD0400000u, VERIFY_VALID_SECS = 60;
constexpr orv_uint64_t CAP_LENGTH = 1000;
constexpr orv_uint32_t VERIFY_LIST_MAX = 100;
constexpr orv_uint8_t VERIFY_NORMAL = 1, ATTR_STORING = 0x1, DIRECTORY = 1;
constexpr orv_uint16_t FSRC_FLAGS = 16;
constexpr orv_uint32_t SHADOW_RSRC_LENGTH = 0x1; /* the shadow page's first attribute */

struct verify_opts {
    orv_stor_obj_id_t obj = {};
    int fix = 0, verbose = 0;
};

orv_sm_tool_t t;
/* Objects found bad, and of those the directories. */
orv_uint32_t bad_objects, bad_dirs;

/* One object's components as read. */
struct comp_read {
    orv_stor_obj_id_t id;
    orv_sm_attr_set_t attrs;
    bool storing;
};

/* Frees the sets and the array of n reads. */
void free_reads(comp_read *reads, orv_uint32_t n)
{
    if (reads == nullptr)
        return;
    for (orv_uint32_t k = 0; k < n; k++)
        orv_sm_attr_set_free(&reads[k].attrs);
    orv_free(reads, n * sizeof(comp_read), ORV_MEM_POOL_ID__ORV_MAIN);
}

orv_uint64_t shadow_length(const orv_sm_attr_set_t &s)
{
    return s.type == 3 && s.u.obj.shadow_vers == 1 ? s.u.obj.shadow.v1->rsrc_length : 0;
}

/* Reads, compares and (with fix, for a file) repairs the object; what the
 * caps brought is returned to the storage manager on every path. */
orv_status_t verify_caps(const orv_stor_obj_id_t *obj, const orv_sm_get_caps_res_t *res, orv_obsd_command_t *w,
                         bool fix, bool verbose)
{
    const orv_agg_full_map_t &map = res->cap.map;
    const orv_uint32_t n = map.components.size;
    comp_read *reads = nullptr;
    orv_uint64_t *lengths = nullptr;
    orv_status_t st = ORV_OK;
    if (n != 0) {
        reads = static_cast<comp_read *>(orv_malloc_zero(n * sizeof(comp_read), ORV_MEM_POOL_ID__ORV_MAIN));
        if (reads == nullptr) {
            orv_printf("Failed to allocate memory for attrset\n");
            return ORV_E_NOMEM;
        }
    }
    orv_sm_attr_spec_t spec;
    orv_sm_comp_attr_spec(ORV_FALSE, &spec);
    bool directory = false;
    orv_uint32_t nrecorded = 0;
    orv_uint64_t recorded[2] = {0, 0};
    bool recorded_differ = false;
    orv_uint64_t computed = 0;
    for (orv_uint32_t k = 0; k < n; k++) {
        const orv_agg_comp_obj_t &c = map.components.data[k];
        comp_read &r = reads[k];
        r.id = {c.dev_id, map.map_hdr.obj_id.obj_id, map.map_hdr.obj_id.grp_id};
        if (c.avail_state != VERIFY_NORMAL) {
            orv_printf("Component ~I not normal; skipping object\n", &r.id);
            free_reads(reads, n);
            return ORV_OK;
        }
        const orv_sm_sec_t *cap = k < res->cap.secs.size ? &res->cap.secs.data[k] : nullptr;
        st = cap != nullptr && cap->type != 0 ? orv_sm_comp_getattr(w, &r.id, cap, &spec, &r.attrs) : ORV_E_INVAL;
        if (st != ORV_OK) {
            orv_printf("Failed to get component attributes for ~I: ~E\n", &r.id, st);
            free_reads(reads, n);
            return st;
        }
        r.storing = (c.comp_flags & ATTR_STORING) != 0;
        if (r.storing) {
            const orv_uint64_t v = shadow_length(r.attrs);
            if (nrecorded < 2)
                recorded[nrecorded] = v;
            if (nrecorded > 0 && v != recorded[0])
                recorded_differ = true;
            nrecorded++;
        }
        const orv_sm_attr_set_obj_t &o = r.attrs.u.obj;
        if (r.attrs.type == 3 && o.fs_obj_vers == 1 && o.fs_obj.v1->obj_type == DIRECTORY)
            directory = true;
    }
    /* Two words per component, the first its length. */
    lengths = static_cast<orv_uint64_t *>(
        orv_malloc_zero((n != 0 ? n : 1) * 2 * sizeof(orv_uint64_t), ORV_MEM_POOL_ID__ORV_MAIN));
    if (lengths == nullptr) {
        orv_printf("Failed to allocate memory for length_args\n");
        free_reads(reads, n);
        return ORV_E_NOMEM;
    }
    for (orv_uint32_t k = 0; k < n; k++) {
        const orv_sm_attr_set_t &a = reads[k].attrs;
        lengths[2 * k] = a.type == 3 && a.u.obj.common_vers == 1 ? a.u.obj.common.v1->rsrc_length : 0;
    }
    st = orv_sam_calculate_aggregate_length(&map.layout_hdr, (orv_uint16_t)n, lengths, &computed);
    if (st != ORV_OK) {
        orv_printf("orv_sam_calculate_aggregate_length() for ~I failed: ~E\n", obj, st);
    } else if (nrecorded != 0 && !recorded_differ && recorded[0] == computed) {
        /* Every recorded length equals the computed one (none at all is bad). */
        if (verbose)
            orv_printf("~I: good\n", obj);
    } else {
        bad_objects++;
        if (directory)
            bad_dirs++;
        if (verbose)
            orv_printf("~I: %s has inconsistent lengths; asc_virtual_length[0] ~lu, asc_virtual_length[1] ~lu, "
                       "new calculated_virtual_length ~lu\n",
                       obj, directory ? "directory" : "file", recorded[0], recorded[1], computed);
        for (orv_uint32_t k = 0; fix && !directory && k < n && st == ORV_OK; k++) {
            comp_read &r = reads[k];
            if (!r.storing || shadow_length(r.attrs) == computed)
                continue;
            if (r.attrs.type != 3 || r.attrs.u.obj.shadow_vers != 1) {
                st = ORV_E_INVAL; /* no shadow page to correct */
            } else {
                (void)orv_sm_attr_set_clear_mod_bits(&r.attrs);
                orv_sm_attr_obj_shadow_v1_t *sh = r.attrs.u.obj.shadow.v1;
                sh->rsrc_length = computed;
                sh->valid_attrs |= SHADOW_RSRC_LENGTH;
                sh->mod_attrs = SHADOW_RSRC_LENGTH;
                st = orv_sm_comp_setattr(w, &r.id, &res->cap.secs.data[k], &r.attrs);
            }
            if (st != ORV_OK)
                orv_printf("Failed to set component attributes for ~I: ~E\n", &r.id, st);
        }
    }
    orv_free(lengths, (n != 0 ? n : 1) * 2 * sizeof(orv_uint64_t), ORV_MEM_POOL_ID__ORV_MAIN);
    free_reads(reads, n);
    return st;
}

/* One object: 0 when it was checked (good or bad) or skipped. */
orv_status_t verify_obj(const orv_stor_obj_id_t *obj, bool fix, bool verbose)
{
    if (obj->obj_id == 0)
        return ORV_OK;
    static orv_obsd_command_t w;
    orv_status_t st = orv_obsd_wire_data_init(&w);
    if (st != ORV_OK) {
        orv_printf("orv_obsd_wire_data_init() failed: ~E\n", st);
        return st;
    }
    orv_sm_get_caps_args_t a;
    orv_sm_comp_caps_args(obj, VERIFY_ACTIONS, VERIFY_VALID_SECS, CAP_LENGTH, &a);
    orv_sm_get_caps_res_t res;
    memset(&res, 0, sizeof(res));
    st = _orv_sm_get_caps(ORV_FILE_LINE, 0, 0, 0, nullptr, t.creds, t.sec_flags, nullptr, &a, nullptr, nullptr,
                          nullptr, &res);
    if (st == ORV_OK)
        st = res.status;
    if (st != ORV_OK)
        orv_printf("orv_sm_get_caps() for ~I failed: ~E\n", obj, st);
    else
        st = verify_caps(obj, &res, &w, fix, verbose);
    orv_obsd_wire_data_destroy(&w);
    if (res.cap.handle != 0) {
        orv_status_t rs = orv_sm_comp_release_caps(t.creds, t.sec_flags, obj, res.cap.handle);
        if (rs != ORV_OK) {
            orv_printf("orv_sm_release_caps() failed for ~I: ~E\n", obj, rs);
            if (st == ORV_OK)
                st = rs; /* a capability left behind fails the run */
        }
    }
    orv_sm_get_caps_res_free(&res);
    if (st != ORV_OK)
        orv_printf("Failed to verify/fix object ~I: ~E\n", obj, st);
    return st;
}

/* The volume of the group, named, and marked for file-system recovery. */
orv_status_t mark_for_recovery(const orv_stor_obj_id_t *group, bool verbose)
{
    orv_rm_volume_list_per_chunk_fast_args_t la;
    memset(&la, 0, sizeof(la));
    orv_rm_volume_list_per_chunk_fast_res_t lr;
    memset(&lr, 0, sizeof(lr));
    orv_status_t st = _orv_rm_volume_list(ORV_FILE_LINE, 0, 0, 0, nullptr, t.creds, t.sec_flags, nullptr, &la,
                                          nullptr, nullptr, nullptr, &lr);
    if (st == ORV_OK)
        st = lr.status;
    if (st != ORV_OK && verbose)
        orv_printf("Failed to list volumes: ~E\n", st);
    orv_printf("Volume ");
    for (const orv_volume_info_list_t *v = st == ORV_OK ? lr.volumes : nullptr; v != nullptr; v = v->next) {
        if (v->vol.root_obj_id.grp_id != group->grp_id)
            continue;
        orv_printf("~u, \"~-32s\", ", v->vol.vol_id,
                   orv_unicode_field_text(v->vol.pathname).text); /* ~s: a tagged name */
        break;
    }
    orv_printf("requires File System Recovery to repair directories\n");
    orv_rm_volume_list_per_chunk_fast_res_free(&lr);

    orv_rm_fsrc_mark_args_t ma;
    memset(&ma, 0, sizeof(ma));
    ma.flags = FSRC_FLAGS;
    ma.grp_id = {group->dev_id, group->grp_id};
    orv_rm_fsrc_mark_res_t mr;
    memset(&mr, 0, sizeof(mr));
    st = _orv_rm_fsrc_mark(ORV_FILE_LINE, 0, 0, 0, nullptr, t.creds, t.sec_flags, nullptr, &ma, nullptr, nullptr,
                           nullptr, &mr);
    if (st == ORV_OK)
        st = mr.status;
    if (st != ORV_OK)
        orv_printf("Failed to mark volume for File System Recovery: ~E\n", st);
    orv_rm_fsrc_mark_res_free(&mr);
    return st;
}

/* Every object of the group, then the totals; the run's status. */
orv_status_t verify_group(const verify_opts &o)
{
    if (o.verbose)
        orv_printf("List of objects in the volume:\n");
    orv_sm_list_args_t a;
    memset(&a, 0, sizeof(a));
    a.target_mgr = o.obj.dev_id;
    a.obj_id = {o.obj.dev_id, 0, o.obj.grp_id};
    a.max_entries = VERIFY_LIST_MAX;
    orv_uint32_t total = 0;
    orv_status_t failed = ORV_OK;
    for (;;) {
        orv_sm_list_res_t res;
        memset(&res, 0, sizeof(res));
        orv_status_t st = _orv_sm_list(ORV_FILE_LINE, 0, 0, 0, nullptr, t.creds, t.sec_flags, nullptr, &a, nullptr,
                                       nullptr, nullptr, &res);
        if (st == ORV_OK)
            st = res.status;
        if (st != ORV_OK) {
            orv_printf("Failed to get list of objects: ~E\n", st);
            orv_sm_list_res_free(&res);
            return st;
        }
        const orv_uint32_t n = res.obj_ids.data != nullptr ? res.obj_ids.size : 0;
        for (orv_uint32_t i = 0; i < n; i++) {
            orv_status_t vs = verify_obj(&res.obj_ids.data[i], o.fix != 0, o.verbose != 0);
            if (vs != ORV_OK)
                failed = vs;
        }
        total += n;
        const bool more = (res.list_flags & 1) != 0 && n != 0;
        if (more)
            a.start_id = res.obj_ids.data[n - 1].obj_id + 1;
        orv_sm_list_res_free(&res);
        if (!more)
            break;
    }
    orv_printf("\nTotal objects verified: ~u\n", total);
    const orv_uint32_t bad_files = bad_objects - bad_dirs;
    if (bad_objects != 0)
        orv_printf("Total objects found bad: ~u (~u file%s, ~u director%s)\n", bad_objects, bad_files,
                   bad_files == 1 ? "" : "s", bad_dirs, bad_dirs == 1 ? "y" : "ies");
    else
        orv_printf("No objects found bad\n");
    if (o.fix != 0 && bad_objects != 0) {
        orv_printf("Total files repaired: ~u\n", bad_files);
        if (bad_dirs != 0) {
            orv_status_t st = mark_for_recovery(&o.obj, o.verbose != 0);
            if (st != ORV_OK)
                failed = st;
        }
    }
    return failed;
}

} // namespace

int orv_sm_verify_length_main(int argc, char **argv)
{
    static verify_opts o;
    orv_optset_t os;
    orv_optset_init(&os, argc, argv);
    orv_add_mandatory_arg(&os, "object-id", "Object ID", ORV_ARG_STOR_ID, &o.obj);
    orv_add_optional_arg(&os, "fix", 'f', "Fix bad objects", ORV_ARG_NONE, 0, nullptr, nullptr, &o.fix, 0, 0);
    orv_add_optional_arg(&os, "verbose", 'v', "Lots of output", ORV_ARG_NONE, 0, nullptr, nullptr, &o.verbose, 0,
                         0);
    orv_parse_args(&os, nullptr, nullptr, argc, argv);

    /* Each start-up failure names its call, not the program. */
    memset(&t, 0, sizeof(t));
    t.bringup = orv_sm_tool_bringup_find("orv_sm_verify_length");
    t.call_named = ORV_TRUE;
    orv_status_t st = orv_common_init();
    if (st != ORV_OK) {
        orv_printf("orv_common_init() failed: ~E\n", st);
        orv_sm_tool_exit(&t, st);
    }
    t.common_up = ORV_TRUE;
    orv_sm_tool_start_call_named(&t, "orv_shutdown_list_create(): ~E\n");

    st = o.obj.obj_id != 0 ? verify_obj(&o.obj, o.fix != 0, o.verbose != 0) : verify_group(o);
    orv_sm_tool_exit(&t, st);
}
