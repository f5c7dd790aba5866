/* orv_sm_vol_attrs: the storage attributes, path names or both of the
 * objects of a volume or of one group, listed page by page from their
 * storage manager, or of one object; requests carry the credentials of
 * the program's default identity. The one tool whose entry returns to
 * main on success. */
#include <string.h>

#include "common/orv_common.h"
#include "common/orv_getopt.h"
#include "common/orv_log.h"
#include "common/orv_shutdown.h"
#include "common/orv_time.h"
#include "common/orv_unicode.h"
#include "fs/fm/client/orv_fm_client.h"
#include "fs/fm/common/orv_fm_common.h"
#include "fs/fm/util/orv_fm_util_path_guess.h"
#include "fs/fm/util/orv_fm_util_path_util.h"
#include "id/orv_id_api.h"
#include "rm/client/user/orv_rm_client_calls_user_all.h"
#include "rm/common/orv_rm_common.h"
#include "storage/common/orv_storage_attr.h"
#include "storage/sm/client/user/orv_sm_client_calls_user_all.h"
#include "storage/sm/common/orv_sm_attr_mem.h"
#include "storage/sm/common/orv_sm_common.h"
#include "utils/sm/orv_sm_tool.h"
#include "utils/sm/orv_sm_tools.h"

namespace {

constexpr orv_uint32_t PAGE_ENTRIES = 500;
constexpr orv_status_t UNDECODABLE_REPLY = 2031;
constexpr size_t TEXT_BYTES = 200;
const char *const NOT_SET = "[not set]";

struct vol_opts {
    orv_stor_obj_id_t obj = {};
    char *vol_name = nullptr;
    int attrs = 0;
    int path = 0;
};

struct vol_run {
    orv_sm_tool_t tool;
    orv_sec_creds_t *creds;
    orv_sm_attr_spec_t spec;
    orv_uint64_t files, dirs;
    orv_rm_volume_list_per_chunk_fast_res_t volumes;
    bool have_volumes;
};

int vol_attrs_usage(FILE *out, const char *, orv_optset_t *)
{
    fputs("     This utility is a sample program that converts a group object\n"
          "     id to a volume pathname and vice-versa, lists all objects in a\n"
          "     volume and prints each object's attributes. One of volume_name or\n"
          "     object id must be specified.\n",
          out);
    return 0;
}

void add_options(orv_optset_t *os, vol_opts *o)
{
    orv_add_optional_arg(os, "obj-id", 'o',
                         "Print all object ids in the volume if a group object id is provided  (One of obj-id or "
                         "vol-name must be provided)",
                         ORV_ARG_STOR_ID, 0, nullptr, nullptr, &o->obj, 0, 0);
    orv_add_optional_arg(os, "vol-name", 'v',
                         "Print all object ids in the volume (One of obj-id or vol-name must be provided)",
                         ORV_ARG_STRING, 0, nullptr, nullptr, &o->vol_name, 0, 0);
    orv_add_optional_arg(os, "attrs", 'a', "Print attributes (One of attrs or path must be provided)", ORV_ARG_NONE,
                         0, nullptr, nullptr, &o->attrs, 0, 0);
    orv_add_optional_arg(os, "path", 'p',
                         "Print object id to pathname mapping (One of attrs or path must be provided)", ORV_ARG_NONE,
                         0, nullptr, nullptr, &o->path, 0, 0);
}

void sm_common_stop(void *) { orv_sm_common_shutdown(); }

/* The start-up after the shutdown list: each layer and its stop on the
 * list, worded as this tool words them. */
orv_status_t start_layers(vol_run *v)
{
    const struct {
        orv_status_t (*init)(void);
        void (*stop)(void *);
        const char *init_failed, *proc_failed;
    } layers[] = {
        {orv_sm_common_init, sm_common_stop, "%s: cannot init sm_common module: ~E\n",
         "orv_shutdown_proc() for sm_common failed: ~E\n"},
        {orv_fm_common_init, orv_fm_common_shutdown_auto, "%s: cannot init fm_common module: ~E\n",
         "orv_shutdown_proc() for fm_common failed: ~E\n"},
        {orv_fm_client_init, orv_fm_client_shutdown_auto, "%s: cannot init fm_client module: ~E\n",
         "orv_shutdown_proc() for fm_client failed: ~E\n"},
        {orv_sm_client_init, orv_sm_client_shutdown_auto, "%s: could not init sm_client: ~E\n",
         "orv_shutdown_proc() for sm_client failed: ~E\n"},
        {orv_fm_util_path_util_init, orv_fm_util_path_util_shutdown_auto,
         "%s: cannot init fm_util_path_util module: ~E\n",
         "%s: orv_shutdown_proc() for fm_util_path_util module: ~E\n"},
    };
    orv_status_t st = orv_sm_tool_platform(&v->tool);
    for (const auto &l : layers) {
        if (st != ORV_OK)
            return st;
        if ((st = l.init()) != ORV_OK) {
            orv_printf(l.init_failed, orv_progname, st);
        } else if ((st = orv_shutdown_proc(v->tool.sl, nullptr, l.stop, nullptr)) != ORV_OK) {
            /* Only the last message names the program. */
            if (l.stop == orv_fm_util_path_util_shutdown_auto)
                orv_printf(l.proc_failed, orv_progname, st);
            else
                orv_printf(l.proc_failed, st);
        }
    }
    return st;
}

/* ---- one object --------------------------------------------------------- */

void print_path(vol_run *v, const orv_stor_obj_id_t *id)
{
    orv_fm_util_str_list_t *paths = nullptr;
    orv_status_t st = orv_fm_util_guess_paths_to_obj(nullptr, id, nullptr, nullptr, v->creds, &paths);
    if (st == ORV_OK && paths != nullptr && paths->str != nullptr)
        orv_printf("Path: %s \n", paths->str);
    else
        orv_printf("orv_sm_vol_attrs: Could not find object's pathname: ~E\n", st);
    orv_fm_util_str_list_free(paths);
}

orv_status_t read_attrs(vol_run *v, const orv_stor_obj_id_t *id, orv_sm_attr_set_t *set)
{
    orv_sm_getattr_args_t a;
    orv_sm_getattr_res_t r;
    memset(&a, 0, sizeof(a));
    memset(&r, 0, sizeof(r));
    a.target_mgr = id->dev_id;
    a.obj_id = *id;
    a.get_attributes = &v->spec;
    r.attributes = set;
    orv_status_t st = _orv_sm_getattr(ORV_FILE_LINE, 0, 0, 0, nullptr, v->creds, 0, nullptr, &a, nullptr, nullptr,
                                      nullptr, &r);
    if (st == ORV_OK)
        st = r.status;
    if (st != ORV_OK)
        orv_printf("%s: cannot orv_sm_getattr  (~I): ~E\n", orv_progname, id, st);
    return st;
}

const char *obj_type_name(orv_uint32_t t)
{
    static const char *const names[] = {"BOGUS", "DIR", "FILE", "SYMLINK", "DEV_BLK", "DEV_CHR", "FIFO", "SOCKET"};
    return t < sizeof(names) / sizeof(names[0]) ? names[t] : "BOGUS";
}

const char *dir_version_name(orv_uint32_t d) { return d == 0 ? "UNKNOWN" : d == 1 ? "STANDARD" : "BOGUS"; }

void print_time(const char *label, bool valid, const orv_timespec_t *t)
{
    if (!valid) {
        orv_printf("%s%s\n", label, NOT_SET);
        return;
    }
    char date[TEXT_BYTES];
    const char *text = orv_posix_datestr(t, date, sizeof(date)) == ORV_OK ? date : "datestr failed";
    orv_printf("%s~T (%s)\n", label, t, text);
}

/* A layout through the attribute catalogue's printer, or the reason it
 * cannot be shown. */
void print_layout(const char *label, const void *group, const orv_stor_attr_field_info_t *info,
                  const orv_agg_layout_hdr_t *layout, const char *unparsable)
{
    char text[TEXT_BYTES];
    orv_status_t st = orv_stor_attr_unparse_attr(group, info, sizeof(text), text);
    if (st == ORV_OK)
        orv_printf("%s%s\n", label, text);
    else
        orv_printf(unparsable, (orv_uint32_t)layout->type, st);
}

void print_attrs(vol_run *v, const orv_sm_attr_set_t *set)
{
    const orv_sm_attr_set_obj_t &o = set->u.obj;
    if (set->type != 3 || o.common_vers == 0 || o.agg_vers == 0 || o.fs_obj_vers == 0)
        return;
    const orv_stor_attr_obj_common_v1_t *c = o.common.v1;
    const orv_stor_attr_obj_agg_v1_t *g = o.agg.v1;
    const orv_stor_attr_obj_fs_obj_v1_t *f = o.fs_obj.v1;
    const bool dir = f->obj_type == 1;
    if (dir)
        v->dirs++;
    else
        v->files++;
    orv_printf("%s ~I:\n", dir ? "Directory" : "Object", &c->info_id);
    const orv_uint32_t cv = c->valid_attrs, gv = g->valid_attrs, fv = f->valid_attrs;
    if (cv & 0x1) orv_printf("  obj_id                ~I\n", &c->info_id);
    else orv_printf("  obj_id                %s\n", NOT_SET);
    if (cv & 0x2) orv_printf("  clone_src             ~I\n", &c->info_clone_src);
    else orv_printf("  clone_src             %s\n", NOT_SET);
    if (cv & 0x10) orv_printf("  capacity_used         ~lu\n", c->rsrc_capacity_used);
    else orv_printf("  capacity_used         %s\n", NOT_SET);
    if (cv & 0x8) orv_printf("  length                ~lu\n", c->rsrc_length);
    else orv_printf("  length                %s\n", NOT_SET);
    if (cv & 0x2000) orv_printf("  expected_len          ~lu\n", c->conf_expected_len);
    else orv_printf("  expected_len          %s\n", NOT_SET);
    print_time("  time_create           ", (cv & 0x40) != 0, &c->time_create);
    print_time("  time_data_mod         ", (cv & 0x80) != 0, &c->time_data_mod);
    print_time("  time_attr_mod         ", (cv & 0x200) != 0, &c->time_attr_mod);
    if (cv & 0x800) orv_printf("  proximity_key         0x~lx\n", c->conf_proximity_key);
    else orv_printf("  proximity_key         %s\n", NOT_SET);
    if (cv & 0x8000) orv_printf("  sec_cap_ver           0x~lx\n", c->sec_cap_ver);
    else orv_printf("  sec_cap_ver           %s\n", NOT_SET);

    if (gv & 0x1) orv_printf("  agg_type              ~u\n", (orv_uint32_t)g->type);
    else orv_printf("  agg_type              %s\n", NOT_SET);
    if (gv & 0x4)
        print_layout("  agg_layout_info       ", g, &orv_stor_obj_agg_v1_attr_info[2], &g->layout_info,
                     "  agg_layout_info       [present - unparsable type ~u, ~E]\n");
    else
        orv_printf("  agg_layout_info       %s\n", NOT_SET);

    if (fv & 0x1) orv_printf("  obj_type              0x~hx (%s)\n", (orv_uint16_t)f->obj_type, obj_type_name(f->obj_type));
    else orv_printf("  obj_type              %s\n", NOT_SET);
    if (fv & 0x4) orv_printf("  flags                 0x~lx\n", (orv_uint64_t)f->flags);
    else orv_printf("  flags                 %s\n", NOT_SET);
    if (fv & 0x10) orv_printf("  owner                 ~i\n", &f->owner);
    else orv_printf("  owner                 %s\n", NOT_SET);
    if (fv & 0x20) orv_printf("  primary_group         ~i\n", &f->pgroup);
    else orv_printf("  primary_group         %s\n", NOT_SET);
    if (fv & 0x40) orv_printf("  acl_generation        ~lu\n", (orv_uint64_t)f->acl_generation);
    else orv_printf("  acl_generation        %s\n", NOT_SET);
    if (fv & 0x80) orv_printf("  mgr_id                ~M\n", &f->mgr_id);
    else orv_printf("  mgr_id                %s\n", NOT_SET);
    if (fv & 0x100) orv_printf("  link_count            ~lu\n", f->link_count);
    else orv_printf("  link_count            %s\n", NOT_SET);

    /* A directory, or an object of unknown type, shows its missing groups. */
    const bool may_be_dir = (fv & 0x1) == 0 || dir;
    if (o.fs_dir_vers != 0) {
        const orv_stor_attr_obj_fs_dir_v1_t *d = o.fs_dir.v1;
        const orv_uint32_t dv = d->valid_attrs;
        if (dv & 0x1) orv_printf("  dir_version           ~hu (%s)\n", d->dir_version, dir_version_name(d->dir_version));
        else orv_printf("  dir_version           %s\n", NOT_SET);
        if (dv & 0x8) orv_printf("  agg_type_files        ~hu\n", (orv_uint16_t)d->agg_type_files);
        else orv_printf("  agg_type_files        %s\n", NOT_SET);
        if (dv & 0x10)
            print_layout("  agg_layout_info_files ", d, &orv_stor_obj_fs_dir_v1_attr_info[4],
                         &d->agg_layout_info_files,
                         "  agg_layout_info_files [present - unparseable type ~u - ~E]\n");
        else
            orv_printf("  agg_layout_info_files %s\n", NOT_SET);
    } else if (may_be_dir) {
        for (const char *label : {"  dir_version           ", "  hash_info             ", "  hash_master_id        ",
                                  "  agg_type_files        ", "  agg_layout_info_files "})
            orv_printf("%s%s\n", label, NOT_SET);
    }
    if (o.fs_dev_vers != 0) {
        const orv_stor_attr_obj_fs_dev_v1_t *d = o.fs_dev.v1;
        if (d->valid_attrs & 0x1) orv_printf("  dev_major             ~u\n", d->major);
        else orv_printf("  dev_major             %s\n", NOT_SET);
        if (d->valid_attrs & 0x2) orv_printf("  dev_minor             ~u\n", d->minor);
        else orv_printf("  dev_minor             %s\n", NOT_SET);
    } else if (may_be_dir) {
        orv_printf("  dev_major             %s\n", NOT_SET);
        orv_printf("  dev_minor             %s\n", NOT_SET);
    }
    orv_printf("+---+\n");
}

/* Reads and prints one object's attributes. */
orv_status_t show_attrs(vol_run *v, const orv_stor_obj_id_t *id)
{
    orv_sm_attr_set_t set;
    orv_sm_attr_set_init(&set);
    orv_status_t st = read_attrs(v, id, &set);
    if (st == ORV_OK)
        print_attrs(v, &set);
    _orv_sm_attr_set_free(&set, ORV_FILE_LINE);
    return st;
}

/* ---- a group, page by page ------------------------------------------------ */

orv_status_t list_group(vol_run *v, const vol_opts *o, orv_mgr_id_t dev, orv_uint32_t grp)
{
    orv_sm_list_args_t la;
    memset(&la, 0, sizeof(la));
    la.target_mgr = dev;
    la.obj_id = {dev, 0, grp};
    la.start_id = 1;
    la.max_entries = PAGE_ENTRIES;
    /* A failed read on any page fails the run, not only the last one. */
    orv_status_t failed = ORV_OK;
    for (;;) {
        orv_sm_list_res_t lr;
        memset(&lr, 0, sizeof(lr));
        orv_status_t st = _orv_sm_list(ORV_FILE_LINE, 0, 0, 0, nullptr, v->creds, 0, nullptr, &la, nullptr, nullptr,
                                       nullptr, &lr);
        if (st == ORV_OK)
            st = lr.status;
        if (st != ORV_OK) {
            orv_printf("%s: sm_list returned unsuccessfully with ~E\n", orv_progname, st);
            orv_sm_list_res_free(&lr);
            return st;
        }
        const orv_uint32_t n = lr.obj_ids.data != nullptr ? lr.obj_ids.size : 0;
        if (n == 0) {
            orv_printf("%s: sm_list returned 0 results \n", orv_progname);
            orv_sm_list_res_free(&lr);
            return failed;
        }
        for (orv_uint32_t i = 0; i < n; i++) {
            const orv_stor_obj_id_t *id = &lr.obj_ids.data[i];
            if (o->path != 0)
                print_path(v, id);
            if (o->attrs != 0 && id->obj_id != 0) {
                orv_status_t rs = show_attrs(v, id);
                if (rs != ORV_OK)
                    failed = rs;
            }
        }
        const orv_stor_obj_id_t *last = &lr.obj_ids.data[n - 1];
        la.start_id = grp != 0 ? last->obj_id + 1 : (orv_uint64_t)last->grp_id + 1;
        const bool more = (lr.list_flags & 1) != 0;
        orv_sm_list_res_free(&lr);
        if (!more)
            return failed;
    }
}

/* The volume's group: by the given object id's group, or by its name. */
orv_status_t find_group(vol_run *v, const vol_opts *o, const orv_volume_name_a *canon, orv_mgr_id_t *dev,
                        orv_uint32_t *grp)
{
    orv_rm_volume_list_per_chunk_fast_args_t a;
    memset(&a, 0, sizeof(a));
    memset(&v->volumes, 0, sizeof(v->volumes));
    v->have_volumes = true;
    orv_status_t st = _orv_rm_volume_list(ORV_FILE_LINE, 0, 0, 0, nullptr, v->creds, 0, nullptr, &a, nullptr, nullptr,
                                          nullptr, &v->volumes);
    if (st == ORV_OK)
        st = v->volumes.status;
    if (st == UNDECODABLE_REPLY) {
        orv_printf("%s: The Tessarine version you are running is not compatible with this version of "
                   "orv_sm_vol_attrs.  You must upgrade your orvfs client to use this utility.\n",
                   orv_progname);
        return st;
    }
    if (st != ORV_OK) {
        orv_printf("%s: Failed to list volumes: ~E\n", orv_progname, st);
        return st;
    }
    for (const orv_volume_info_list_t *vl = v->volumes.volumes; vl != nullptr; vl = vl->next) {
        if (o->vol_name == nullptr) {
            if (vl->vol.root_obj_id.grp_id != o->obj.grp_id)
                continue;
            *dev = o->obj.dev_id;
            *grp = o->obj.grp_id;
            return ORV_OK;
        }
        int cmp = 0;
        if ((st = orv_unicode_strcmp(vl->vol.pathname, *canon, &cmp)) != ORV_OK)
            return st;
        if (cmp == 0) {
            *dev = vl->vol.root_obj_id.dev_id;
            *grp = vl->vol.root_obj_id.grp_id;
            return ORV_OK;
        }
    }
    /* Not finding the volume fails the run. */
    orv_printf("%s: cannot find volume.\n", orv_progname);
    return ORV_E_NOT_FOUND;
}

orv_status_t run(vol_run *v, const vol_opts *o)
{
    orv_volume_name_a given, canon;
    memset(given, 0, sizeof(given));
    memset(canon, 0, sizeof(canon));
    orv_status_t st;
    if (o->vol_name != nullptr) {
        if ((st = orv_unicode_ascii_to_fit(o->vol_name, given, sizeof(given))) != ORV_OK) {
            orv_printf("%s: orv_unicode_ascii_to_fit failed: ~E\n", orv_progname, st);
            return st;
        }
        if ((st = orv_rm_common_volume_name_canonize(&given, &canon)) != ORV_OK) {
            orv_printf("%s: orv_rm_common_volume_name_canonize failed: ~E\n", orv_progname, st);
            return st;
        }
    } else if (o->obj.obj_id != 0) {
        if (o->path != 0)
            print_path(v, &o->obj);
        return o->attrs != 0 ? show_attrs(v, &o->obj) : ORV_OK;
    }
    orv_mgr_id_t dev = 0;
    orv_uint32_t grp = 0;
    if ((st = find_group(v, o, &canon, &dev, &grp)) != ORV_OK)
        return st;
    return list_group(v, o, dev, grp);
}

} // namespace

int orv_sm_vol_attrs_main(int argc, char **argv)
{
    static vol_opts o;
    static vol_run v;
    /* Kept past the return: the option machinery's records stay reachable. */
    static orv_optset_t os;
    orv_optset_init(&os, argc, argv);
    add_options(&os, &o);
    os.application_usage_proc = vol_attrs_usage;
    orv_parse_args(&os, nullptr, nullptr, argc, argv);
    const bool have_obj = o.obj.dev_id != 0 || o.obj.obj_id != 0 || o.obj.grp_id != 0;
    if (have_obj && o.vol_name != nullptr) {
        orv_printf("Must specify only one of --vol-name or -o \n");
        exit(1);
    }
    if (!have_obj && o.vol_name == nullptr) {
        orv_printf("Must specify either --vol-name or -o \n");
        exit(1);
    }
    if (o.attrs == 0 && o.path == 0) {
        orv_printf("Must specify one of -a or -p \n");
        exit(1);
    }

    memset(&v.tool, 0, sizeof(v.tool));
    v.tool.bringup = orv_sm_tool_bringup_find("orv_sm_vol_attrs");
    orv_status_t st = orv_common_init();
    if (st != ORV_OK) {
        orv_printf("%s: cannot initialize common API: ~E\n", orv_progname, st);
        exit(1);
    }
    v.tool.common_up = ORV_TRUE;
    if ((st = orv_sec_set_binary_type(ORV_SEC_BINARY_GENERIC_CLIENT)) != ORV_OK) {
        orv_printf("failed orv_sec_set_binary_type: ~E\n", st);
    } else if ((st = orv_shutdown_list_create(0, &v.tool.sl)) != ORV_OK) {
        v.tool.sl = nullptr;
        orv_printf("orv_shutdown_list_create(): ~E\n", st);
    } else {
        st = start_layers(&v);
    }
    if (st == ORV_OK) {
        orv_sm_attr_spec_init(&v.spec);
        v.spec.type = 3;
        orv_stor_attr_spec_obj_t *s = &v.spec.u.obj;
        s->common_max_vers = s->agg_max_vers = s->fs_obj_max_vers = s->fs_dev_max_vers = s->fs_dir_max_vers = 1;
        s->common = s->agg = s->fs_obj = s->fs_dev = s->fs_dir = 0xffffffffu;
        orv_identity_t ident;
        memset(&ident, 0, sizeof(ident));
        if (!orv_id_get_default_identity(&ident, nullptr, 0)) {
            st = ORV_E_NOT_FOUND;
            orv_printf("%s: cannot obtain default identity: ~E\n", orv_progname, st);
        } else if ((st = orv_fm_common_id_to_creds(&ident, &v.creds)) != ORV_OK) {
            v.creds = nullptr;
            orv_printf("%s: cannot generate sec creds: ~E\n", orv_progname, st);
        }
    }
    if (st == ORV_OK)
        st = run(&v, &o);
    if (v.have_volumes)
        orv_rm_volume_list_per_chunk_fast_res_free(&v.volumes);
    if (v.creds != nullptr)
        orv_sec_release_creds(v.creds);
    v.creds = nullptr;
    /* Printed before the common library goes. */
    if (st == ORV_OK)
        orv_printf("Processed %d files (including symlinks, etc) and %d directories\n", (int)v.files, (int)v.dirs);
    orv_sm_tool_finish(&v.tool);
    if (st != ORV_OK)
        exit(1);
    return 0;
}
