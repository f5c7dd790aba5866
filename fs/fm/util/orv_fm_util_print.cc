/* The object and directory printers of the file-manager utility library. */
#include "fs/fm/util/orv_fm_util_print.h"

#include <string.h>

#include "common/orv_fs_types.h"
#include "common/orv_log.h"
#include "common/orv_time.h"
#include "common/orv_unicode.h"
#include "fs/common/orv_fs_acl.h"
#include "storage/common/orv_storage_attr.h"
#include "storage/sm/common/orv_sm_attr_groups.h"

namespace {

constexpr int MAX_INDENT = 31;
constexpr const char *NOT_SET = "[not set]";

/* An indent of n blanks (cut to 31). */
struct indent_text {
    char s[MAX_INDENT + 1];
    explicit indent_text(int n)
    {
        n = n < 0 ? 0 : n > MAX_INDENT ? MAX_INDENT : n;
        memset(s, ' ', (size_t)n);
        s[n] = '\0';
    }
};

struct date_text {
    char s[128];
    explicit date_text(const orv_timespec_t &t)
    {
        if (orv_posix_datestr(&t, s, sizeof(s)) != ORV_OK)
            strcpy(s, "datestr failed");
    }
};

bool bit(orv_stor_attr_mask_t valid, unsigned n) { return (valid & (1u << n)) != 0; }

/* The attribute as text through the catalogue; false when it fails. */
bool unparse(const void *group, const char *name, char *buf, size_t len)
{
    orv_stor_attr_field_info_t *info = nullptr;
    return orv_stor_attr_get_info_by_name(name, &info) == ORV_OK &&
           orv_stor_attr_unparse_attr(group, info, len, buf) == ORV_OK;
}

void print_common(const orv_stor_attr_obj_common_v1_t &c)
{
    const orv_stor_attr_mask_t v = c.valid_attrs;
    if (bit(v, 0)) orv_printf("  obj_id                ~I\n", &c.info_id); else orv_printf("  obj_id                %s\n", NOT_SET);
    if (bit(v, 1)) orv_printf("  clone_src             ~I\n", &c.info_clone_src); else orv_printf("  clone_src             %s\n", NOT_SET);
    if (bit(v, 4)) orv_printf("  capacity_used         ~lu\n", (orv_uint64_t)c.rsrc_capacity_used); else orv_printf("  capacity_used         %s\n", NOT_SET);
    if (bit(v, 3)) orv_printf("  length                ~lu\n", (orv_uint64_t)c.rsrc_length); else orv_printf("  length                %s\n", NOT_SET);
    if (bit(v, 13)) orv_printf("  expected_len          ~lu\n", (orv_uint64_t)c.conf_expected_len); else orv_printf("  expected_len          %s\n", NOT_SET);
    const struct {
        unsigned bit;
        const char *set, *unset;
        const orv_timespec_t *t;
    } times[] = {
        {6, "  time_create           ~T (%s)\n", "  time_create           %s\n", &c.time_create},
        {7, "  time_data_mod         ~T (%s)\n", "  time_data_mod         %s\n", &c.time_data_mod},
        {9, "  time_attr_mod         ~T (%s)\n", "  time_attr_mod         %s\n", &c.time_attr_mod},
    };
    for (const auto &t : times) {
        if (bit(v, t.bit))
            orv_printf(t.set, t.t, date_text(*t.t).s);
        else
            orv_printf(t.unset, NOT_SET);
    }
    if (bit(v, 11)) orv_printf("  proximity_key         0x~lx\n", (orv_uint64_t)c.conf_proximity_key); else orv_printf("  proximity_key         %s\n", NOT_SET);
    if (bit(v, 14)) orv_printf("  cache_behavior_hint   0x~x\n", (orv_uint32_t)c.conf_cache_behavior_hint); else orv_printf("  cache_behavior_hint   %s\n", NOT_SET);
    if (bit(v, 15)) orv_printf("  sec_cap_ver           0x~lx\n", (orv_uint64_t)c.sec_cap_ver); else orv_printf("  sec_cap_ver           %s\n", NOT_SET);
}

void print_agg(const orv_stor_attr_obj_agg_v1_t &a)
{
    const orv_stor_attr_mask_t v = a.valid_attrs;
    if (bit(v, 0)) orv_printf("  agg_type              ~u\n", (orv_uint32_t)a.type); else orv_printf("  agg_type              %s\n", NOT_SET);
    if (!bit(v, 2)) {
        orv_printf("  agg_layout_info       %s\n", NOT_SET);
        return;
    }
    char buf[200];
    if (unparse(&a, "ORV_STOR_ATTR_OBJ_AGG_V1_LAYOUT_INFO", buf, sizeof(buf)))
        orv_printf("  agg_layout_info       %s\n", buf);
    else
        orv_printf("  agg_layout_info       [present - unparsable type ~u]\n", (orv_uint32_t)a.layout_info.type);
}

void print_fs_obj(const orv_stor_attr_obj_fs_obj_v1_t &f)
{
    const orv_stor_attr_mask_t v = f.valid_attrs;
    if (bit(v, 0))
        orv_printf("  obj_type              0x~hx (%s)\n", (orv_uint16_t)f.obj_type,
                   orv_fm_util_obj_type_name((orv_uint32_t)f.obj_type));
    else
        orv_printf("  obj_type              %s\n", NOT_SET);
    if (bit(v, 2)) orv_printf("  flags                 0x~lx\n", (orv_uint64_t)f.flags); else orv_printf("  flags                 %s\n", NOT_SET);
    if (bit(v, 4)) orv_printf("  owner                 ~i\n", &f.owner); else orv_printf("  owner                 %s\n", NOT_SET);
    if (bit(v, 5)) orv_printf("  primary_group         ~i\n", &f.pgroup); else orv_printf("  primary_group         %s\n", NOT_SET);
    if (bit(v, 6)) orv_printf("  acl_generation        ~lu\n", (orv_uint64_t)f.acl_generation); else orv_printf("  acl_generation        %s\n", NOT_SET);
    orv_printf(((orv_uint64_t)f.flags >> 36) & 1 ? "  acl_version           2\n" : "  acl_version           1\n");
    if (bit(v, 7)) orv_printf("  mgr_id                ~M\n", &f.mgr_id); else orv_printf("  mgr_id                %s\n", NOT_SET);
    if (bit(v, 8)) orv_printf("  link_count            ~lu\n", (orv_uint64_t)f.link_count); else orv_printf("  link_count            %s\n", NOT_SET);
}

void print_fs_dir(const orv_stor_attr_obj_fs_dir_v1_t *d)
{
    const orv_stor_attr_mask_t v = d != nullptr ? d->valid_attrs : 0;
    if (bit(v, 0))
        orv_printf("  dir_version           ~hu (%s)\n", (orv_uint16_t)d->dir_version,
                   orv_fm_util_dir_version_name(d->dir_version));
    else
        orv_printf("  dir_version           %s\n", NOT_SET);
    if (bit(v, 3)) orv_printf("  agg_type_files        ~hu\n", (orv_uint16_t)d->agg_type_files); else orv_printf("  agg_type_files        %s\n", NOT_SET);
    if (!bit(v, 4)) {
        orv_printf("  agg_layout_info_files %s\n", NOT_SET);
        return;
    }
    char buf[200];
    if (unparse(d, "ORV_STOR_ATTR_OBJ_FS_DIR_V1_AGG_LAYOUT_INFO_FILES", buf, sizeof(buf)))
        orv_printf("  agg_layout_info_files %s\n", buf);
    else
        orv_printf("  agg_layout_info_files [present - unparseable type ~u - ~E]\n",
                   (orv_uint32_t)d->agg_layout_info_files.type, (orv_status_t)1);
}

void print_fs_dev(const orv_stor_attr_obj_fs_dev_v1_t *d)
{
    const orv_stor_attr_mask_t v = d != nullptr ? d->valid_attrs : 0;
    if (bit(v, 0)) orv_printf("  dev_major             ~u\n", d->major); else orv_printf("  dev_major             %s\n", NOT_SET);
    if (bit(v, 1)) orv_printf("  dev_minor             ~u\n", d->minor); else orv_printf("  dev_minor             %s\n", NOT_SET);
}

} // namespace

const char *orv_fm_util_obj_type_name(orv_uint32_t type)
{
    static const char *const names[] = {"DIR", "FILE", "SYMLINK", "DEV_BLK", "DEV_CHR", "FIFO", "SOCKET"};
    return type >= 1 && type <= 7 ? names[type - 1] : "BOGUS";
}

const char *orv_fm_util_dir_version_name(orv_uint32_t version)
{
    return version == 0 ? "UNKNOWN" : version == 1 ? "STANDARD" : "BOGUS";
}

const char *orv_fm_util_dir_ent_type_name(orv_uint32_t type)
{
    static const char *const names[] = {"UNKNOWN", "DIR", "FILE", "SYMLINK", "DEV_BLK",
                                        "DEV_CHR", "NONE", "FIFO", "SOCKET"};
    return type <= 8 ? names[type] : "BOGUS";
}

void orv_fm_util_obj_print(const orv_fm_util_obj_t *obj)
{
    if (obj == nullptr)
        return;
    const orv_sm_attr_set_obj_t &s = obj->attr_set.u.obj;
    const orv_stor_attr_obj_fs_obj_v1_t &f = *s.fs_obj.v1;
    const bool type_valid = bit(f.valid_attrs, 0);
    const orv_uint32_t type = (orv_uint32_t)f.obj_type;
    const char *w = type_valid && type == 1 ? "Directory" : "Object";
    orv_printf("%s ~I:\n", w, &s.common.v1->info_id);
    print_common(*s.common.v1);
    if (s.agg_vers == 1)
        print_agg(*s.agg.v1);
    print_fs_obj(f);
    if (s.fs_dir_vers == 1)
        print_fs_dir(s.fs_dir.v1);
    else if (!type_valid || type == 1)
        print_fs_dir(nullptr);
    if (s.fs_dev_vers == 1)
        print_fs_dev(s.fs_dev.v1);
    else if (!type_valid || type == 4 || type == 5)
        print_fs_dev(nullptr);
    if (obj->parent_info != nullptr && obj->parent_info->n_used != 0) {
        orv_printf("  %s parents\n", w);
        orv_fm_util_obj_print_parents(obj->parent_info, 4);
    } else {
        orv_printf("  %s has zero-length parent list\n", w);
    }
    if (obj->acl != nullptr && obj->acl->n_used != 0) {
        orv_printf("  %s ACL\n", w);
        orv_fm_util_obj_print_acl(obj->acl, 4);
    } else {
        orv_printf("  %s has zero-length ACL\n", w);
    }
}

void orv_fm_util_obj_print_parents(const orv_dynamic_array_t *parents, int indent)
{
    if (parents == nullptr)
        return;
    const indent_text in(indent);
    for (orv_uint32_t i = 0; i < parents->n_used; i++) {
        const auto *p = static_cast<const orv_fs_parent_info_attr_t *>(orv_sm_attr_list_entry(parents, i));
        orv_printf("%s  ~4lu  ~I  ~T  ~T\n", in.s, (orv_uint64_t)p->attr_index, &p->parent_info.obj_id,
                   &p->parent_info.create_time, &p->parent_info.dir_ent_cr_time);
    }
}

void orv_fm_util_obj_print_acl(const orv_dynamic_array_t *acl, int indent)
{
    if (acl == nullptr)
        return;
    const indent_text in(indent);
    for (orv_uint32_t i = 0; i < acl->n_used; i++) {
        const auto *a = static_cast<const orv_fs_ace_attr_t *>(orv_sm_attr_list_entry(acl, i));
        char buf[1024];
        orv_status_t st = orv_fs_ace_to_string(&a->ace, buf, sizeof(buf));
        if (st == ORV_OK)
            orv_printf("%s  ~4lu  %s\n", in.s, (orv_uint64_t)a->attr_index, buf);
        else
            orv_printf("%s  ~4lu  cannot convert to string (~E)\n", in.s, (orv_uint64_t)a->attr_index, st);
    }
}

void orv_fm_util_dir_util_print_dir(const orv_fm_util_dir_t *dir)
{
    if (dir == nullptr)
        return;
    orv_fm_util_obj_print(dir->obj);
    const orv_sm_attr_set_obj_t *s = dir->obj != nullptr ? &dir->obj->attr_set.u.obj : nullptr;
    if (s != nullptr && s->fs_obj_vers == 1 && bit(s->fs_obj.v1->valid_attrs, 2))
        orv_printf("  8.3_names             %s\n",
                   (((orv_uint64_t)s->fs_obj.v1->flags >> 35) & 1) ? "enabled" : "disabled");
    else
        orv_printf("  8.3_names             unknown\n");
    orv_printf("  header.v1.version     ~hd\n", (orv_int16_t)dir->header.v1.version);
    orv_printf("  header.v1.header_len  ~u\n", (orv_uint32_t)dir->header.v1.header_len);
    const orv_uint32_t version = s != nullptr && s->fs_dir_vers == 1 ? s->fs_dir.v1->dir_version : 0;
    if (version != 1)
        orv_printf("  Directory version ~hu unknown\n", (orv_uint16_t)version);
    else if (dir->ents == nullptr)
        orv_printf("  Directory has no entries\n");
    else {
        orv_printf("  Directory entries\n");
        orv_fm_util_dir_util_print_ents(dir->ents, 4);
    }
}

void orv_fm_util_dir_util_print_ents(const orv_fm_util_dir_ent_t *first, int indent)
{
    for (const orv_fm_util_dir_ent_t *e = first; e != nullptr; e = e->next) {
        orv_fm_util_dir_util_print_ent(e, indent);
        if (e->next != nullptr)
            orv_printf("\n");
    }
}

void orv_fm_util_dir_util_print_ent(const orv_fm_util_dir_ent_t *ent, int indent)
{
    if (ent == nullptr)
        return;
    const indent_text in(indent);
    const orv_fs_dir_ent_v1_t &e = ent->ent;
    const orv_uint32_t type = (orv_uint32_t)e.type;
    if (type == 6) {
        orv_printf("%stype       = 0x~x (%s)\n", in.s, type, "NONE");
        orv_printf("%sent_offset = ~lu\n", in.s, ent->ent_offset);
        orv_printf("%sent_len    = ~u\n", in.s, (orv_uint32_t)e.ent_len);
        orv_printf("%sent_time   = ~T (%s)\n", in.s, &e.ent_time, date_text(e.ent_time).s);
        return;
    }
    const orv_uint8_t empty[2] = {0, 0};
    const orv_uint8_t *name = ent->ent_name != nullptr ? ent->ent_name : empty;
    orv_printf("%stype           = 0x~x (%s)\n", in.s, type, orv_fm_util_dir_ent_type_name(type));
    orv_printf("%sent_offset     = ~lu\n", in.s, ent->ent_offset);
    orv_printf("%sent_len        = ~u\n", in.s, (orv_uint32_t)e.ent_len);
    orv_printf("%sent_name       = \"~s\" (%s)\n", in.s, name, orv_unicode_encoding_name(name[0]));
    orv_printf("%sent_time       = ~T (%s)\n", in.s, &e.ent_time, date_text(e.ent_time).s);
    orv_printf("%sflags          = 0x~x\n", in.s, (orv_uint32_t)e.flags);
    orv_printf("%sname_len       = ~hu\n", in.s, (orv_uint16_t)e.name_len);
    orv_printf("%sobj_id         = ~I\n", in.s, &e.obj_id);
    orv_printf("%sobj_id_cr_time = ~T\n", in.s, &e.obj_id_cr_time);
    orv_uint64_t hint[2];
    memcpy(hint, &e.map_hint, sizeof(hint));
    orv_printf("%smap_hint       = ~lx:~lx\n", in.s, hint[0], hint[1]);
    char prefix[128];
    orv_status_t st = orv_sprintf(prefix, sizeof(prefix), "%sname_83        = ", in.s);
    if (st == ORV_OK)
        orv_file_name_83_t_log(6, 32768, prefix, &e.name_83);
    else
        orv_printf("%sname_83         = error constructing buf: ~E\n", in.s, st);
}
