/* The loopback file manager's namespace calls: creates add a new object
 * and its name to the parent directory, deletes take the name away (and
 * the object with its last name), each rewriting the directory object. */
#include <string.h>


#include "fs/fm/common/orv_fm_ops_marshall_wire.h"
#include "sim/realm/fm/orv_sim_fm_state.h"
#include "sim/realm/orv_sim_realm_sync.h"

namespace {

constexpr orv_status_t NAMES_NO_SUCH_OBJECT = 14072, NOT_EMPTY = 14016; /* "requires an empty directory" */
/* Directory entry types of the created kinds; a special file's object
 * type 1-5 is the entry type, 6 and 7 (fifo, socket) are 7 and 8. */
constexpr uint32_t NAMES_ENT_DIR = 1, ENT_FILE = 2, ENT_SKIPPED = 6; /* the free slot's */
constexpr uint32_t OBJ_TYPE_DIR = 1, OBJ_TYPE_FILE = 2;

/* What a create sends that the object keeps: its fs flags, its group
 * and its ACL, the client's placeholders for the new owner (ORV_UID 1)
 * and primary group (ORV_GID 2) replaced by the creator and its primary
 * group (the superuser's when the request names no caller) or the group
 * the create gives, and a striped layout the client asked for (its
 * components on the parent's devices in turn). */
void keep_created(const orv_stor_attr_set_v1_t &set, const orv_fs_ace_a &aces, const orv_sim_fm_caller_t *caller,
                  orv_sim_fm_object_t *o)
{
    if (set.type == ORV_STOR_OBJ_TYPE_OBJ && set.u.obj.agg.type == 1 && set.u.obj.agg.u.v1.size == 1 &&
        !o->devices.empty()) {
        const orv_agg_layout_hdr_t &asked = set.u.obj.agg.u.v1.data[0].layout_info;
        if (asked.type == ORV_AGG_TYPE_RAID0 && asked.hdr.raid0.num_comps > 0 && asked.hdr.raid0.num_comps <= 16) {
            std::vector<orv_stor_dev_id_t> devices;
            for (size_t i = 0; i < asked.hdr.raid0.num_comps; i++)
                devices.push_back(o->devices[i % o->devices.size()]);
            o->layout = asked;
            o->devices = devices;
        }
    }
    o->owner = {};
    o->owner.type = ORV_IDENTITY_TYPE_UID;
    o->group = {};
    o->group.type = ORV_IDENTITY_TYPE_GID;
    if (caller != nullptr && caller->user.type == ORV_IDENTITY_TYPE_UID) {
        o->owner.u.uid = caller->user.u.uid;
        if (!caller->gids.empty())
            o->group.u.uid = caller->gids[0];
    }
    if (set.type == ORV_STOR_OBJ_TYPE_OBJ && set.u.obj.fs_obj.type == 1 && set.u.obj.fs_obj.u.v1.size == 1) {
        const orv_stor_attr_obj_fs_obj_v1_t &f = set.u.obj.fs_obj.u.v1.data[0];
        const orv_uint32_t given = f.valid_attrs | f.mod_attrs;
        if (given & 0x4) /* flags */
            o->flags = f.flags;
        if (given & 0x20) /* the primary group */
            o->group = f.pgroup;
    }
    o->acl.clear();
    for (orv_rpc_arrdim_t i = 0; i < aces.size; i++) {
        orv_fs_ace_t e = aces.data[i];
        if (e.identity.type == ORV_IDENTITY_TYPE_ORV_UID && e.identity.u.uid == 1)
            e.identity = o->owner;
        else if (e.identity.type == ORV_IDENTITY_TYPE_ORV_GID && e.identity.u.uid == 2)
            e.identity = o->group;
        o->acl.push_back(e);
    }
}

bool names_op_named(const orv_rpc_gen_op_t *op, const char *prefix)
{
    return op->call_name != nullptr && strncmp(op->call_name, prefix, strlen(prefix)) == 0;
}

unsigned names_version_of(const orv_rpc_gen_op_t *op)
{
    const char *v = strrchr(op->call_name, 'v');
    return v != nullptr ? (unsigned)atoi(v + 1) : 0;
}

constexpr orv_status_t FM_NO_SUCH_NAME = 14001, FM_NAME_EXISTS = 14021, FM_LINK_ACROSS_VOLUMES = 14087;
constexpr uint8_t NAMES_TAG_UTF8 = 1, NAMES_TAG_ASCII = 5;

/* The request's name: its bytes up to the first NUL of the 512, without
 * the tag byte a client's tagged name starts with. */
std::string name_of(const orv_file_name_a &n)
{
    const void *end = memchr(n, 0, sizeof(orv_file_name_a));
    const size_t len =
        end != nullptr ? (size_t)(static_cast<const orv_uint8_t *>(end) - n) : sizeof(orv_file_name_a);
    const size_t skip = len > 0 && (n[0] == NAMES_TAG_UTF8 || n[0] == NAMES_TAG_ASCII) ? 1 : 0;
    return std::string(reinterpret_cast<const char *>(n) + skip, len - skip);
}

orv_timespec_t now()
{
    orv_timespec_t ts{};
    ts.ts_sec = orv_sim_realm_now().ts_sec;
    return ts;
}

/* The attribute time a request carries, or t when it carries none. */
orv_timespec_t stamp(const orv_timespec_t &sent, const orv_timespec_t &t)
{
    return sent.ts_sec != 0 || sent.ts_nsec != 0 ? sent : t;
}

} // namespace

bool orv_sim_fm_state_t::names(const orv_rpc_gen_op_t *op, void *const *ins, void *const *outs)
{
    void *args = ins[0], *res = outs[0];
    const unsigned v = names_version_of(op);
    if (names_op_named(op, "orv_fm_lookup_rpc_v")) {
        if (v < 5)
            return false;
        lookup(ins, outs);
        return true;
    }
    if (names_op_named(op, "orv_fm_file_create_rpc_v")) {
        if (v >= 7)
            create<orv_fm_file_create_rpc_args_v7_t, orv_fm_file_create_rpc_res_v2_t>(args, res, ENT_FILE);
        else if (v >= 2)
            create<orv_fm_file_create_rpc_args_v1_t, orv_fm_file_create_rpc_res_v2_t>(args, res, ENT_FILE);
        else
            create<orv_fm_file_create_rpc_args_v1_t, orv_fm_file_create_rpc_res_v1_t>(args, res, ENT_FILE);
    } else if (names_op_named(op, "orv_fm_dir_create_rpc_v")) {
        if (v >= 5)
            create<orv_fm_dir_create_rpc_args_v5_t, orv_fm_dir_create_rpc_res_v1_t>(args, res, NAMES_ENT_DIR);
        else
            create<orv_fm_dir_create_rpc_args_v1_t, orv_fm_dir_create_rpc_res_v1_t>(args, res, NAMES_ENT_DIR);
    } else if (names_op_named(op, "orv_fm_file_create_special_rpc_v")) {
        const orv_fs_file_special_t &sp = v >= 6 ? static_cast<orv_fm_file_create_special_rpc_args_v6_t *>(args)->file_special
                                                 : static_cast<orv_fm_file_create_special_rpc_args_v1_t *>(args)->file_special;
        const uint32_t t = (uint32_t)sp.type;
        const uint32_t ent = t >= ENT_SKIPPED ? t + 1 : t;
        if (v >= 6)
            create<orv_fm_file_create_special_rpc_args_v6_t, orv_fm_file_create_special_rpc_res_v1_t>(args, res, ent);
        else
            create<orv_fm_file_create_special_rpc_args_v1_t, orv_fm_file_create_special_rpc_res_v1_t>(args, res, ent);
        keep_special(sp);
    } else if (names_op_named(op, "orv_fm_rename_rpc_v") && v >= 4) {
        rename(args, res);
    } else if (names_op_named(op, "orv_fm_obj_link_rpc_v")) {
        link(args, res);
    } else if (names_op_named(op, "orv_fm_file_delete_rpc_v")) {
        remove_by_version<orv_fm_file_delete_rpc_args_v1_t, orv_fm_file_delete_rpc_args_v4_t,
                          orv_fm_file_delete_rpc_res_v1_t, orv_fm_file_delete_rpc_res_v2_t,
                          orv_fm_file_delete_rpc_res_v3_t>(v, args, res);
    } else if (names_op_named(op, "orv_fm_dir_delete_rpc_v")) {
        remove_by_version<orv_fm_dir_delete_rpc_args_v1_t, orv_fm_dir_delete_rpc_args_v4_t,
                          orv_fm_dir_delete_rpc_res_v1_t, orv_fm_dir_delete_rpc_res_v2_t,
                          orv_fm_dir_delete_rpc_res_v3_t>(v, args, res);
    } else {
        return false;
    }
    if (names_op_named(op, "orv_fm_file_create_rpc_v") || names_op_named(op, "orv_fm_dir_create_rpc_v") ||
        names_op_named(op, "orv_fm_file_create_special_rpc_v"))
        piggyback_r_cap(op, created_, ins, outs);
    return true;
}

/* Under the lock: the piggybacked request (the last in and out) of the
 * versions whose capability request has the newest layout. */
void orv_sim_fm_state_t::piggyback_r_cap(const orv_rpc_gen_op_t *op, const orv_stor_obj_id_t &obj, void *const *ins,
                                         void *const *outs)
{
    const unsigned v = names_version_of(op);
    const bool newest = names_op_named(op, "orv_fm_lookup_rpc_v")                ? v >= 5
                        : names_op_named(op, "orv_fm_dir_create_rpc_v")          ? v >= 4
                        : names_op_named(op, "orv_fm_file_create_rpc_v")         ? v >= 6
                        : names_op_named(op, "orv_fm_file_create_special_rpc_v") ? v >= 5
                                                                                 : false;
    if (!newest || op->nins < 2 || op->nouts < 2)
        return;
    void *rcap_args = ins[op->nins - 1], *rcap_res = outs[op->nouts - 1];
    if (obj.obj_id == 0)
        return;
    static_cast<orv_fm_obj_get_r_capability_rpc_args_v6_t *>(rcap_args)->obj_id = obj;
    get_r_cap(rcap_args, rcap_res);
}

/* Under the lock: the entry of a name, with the child's capability. */
void orv_sim_fm_state_t::lookup(void *const *ins, void *const *outs)
{
    auto *a = static_cast<orv_fm_lookup_rpc_args_v6_t *>(ins[0]);
    auto *r = static_cast<orv_fm_lookup_rpc_res_v4_t *>(outs[0]);
    lookups_++;
    last_lookup_flags_ = a->val1;
    orv_sim_fm_dir_t *d = parent_dir(a->dir_id.obj_id, r);
    if (d == nullptr)
        return;
    const int64_t off = d->find(name_of(a->name));
    if (off < 0) {
        head(r, FM_NO_SUCH_NAME);
        return;
    }
    for (const orv_sim_fm_dir_t::entry &e : d->entries()) {
        if (e.off != (uint64_t)off)
            continue;
        head(r, ORV_OK);
        r->mgr_id = self_;
        r->obj_id = e.obj;
        r->val1 = (orv_uint64_t)off;
        r->val3 = e.type;
        r->val4 = 1;
        static_cast<orv_fm_obj_get_r_capability_rpc_args_v6_t *>(ins[1])->obj_id = e.obj;
        get_r_cap(ins[1], outs[1]);
        return;
    }
}

/* Under the lock: the directory a call names, or null with the result
 * answered (14018 moved, 14072 no such object or not a directory). */
orv_sim_fm_dir_t *orv_sim_fm_state_t::parent_dir(uint64_t dir, void *res)
{
    if (!owner(dir, res))
        return nullptr;
    auto d = dirs_.find(dir);
    if (d == dirs_.end()) {
        head(res, NAMES_NO_SUCH_OBJECT);
        return nullptr;
    }
    return &d->second;
}

/* Under the lock: the new object takes the parent's device, group and
 * layout (a file the directory's file layout, where one is set; a
 * directory takes that file layout on), and its name the first slot that
 * fits. */
template <typename A, typename R> void orv_sim_fm_state_t::create(void *args, void *res, uint32_t ent_type)
{
    auto *a = static_cast<A *>(args);
    auto *r = static_cast<R *>(res);
    created_ = {};
    orv_sim_fm_dir_t *d = parent_dir(a->dir_id.obj_id, res);
    if (d == nullptr)
        return;
    if (refused(REFUSE_CREATE, res))
        return;
    const orv_sim_fm_object_t &parent = objects_[a->dir_id.obj_id];
    while (objects_.count(next_obj_) != 0)
        next_obj_++;
    orv_sim_fm_object_t o;
    o.obj_id = parent.obj_id;
    o.obj_id.obj_id = next_obj_++;
    o.layout = parent.layout;
    o.devices = parent.devices;
    const auto fl = file_layouts_.find(a->dir_id.obj_id);
    if (ent_type == ENT_FILE && fl != file_layouts_.end()) {
        o.layout = fl->second.layout;
        o.devices = fl->second.devices;
    }
    o.fs_obj = true;
    /* A FIFO's or a socket's object type is one under its entry type. */
    o.obj_type = ent_type == NAMES_ENT_DIR ? OBJ_TYPE_DIR
                 : ent_type == ENT_FILE    ? OBJ_TYPE_FILE
                 : ent_type > ENT_SKIPPED  ? ent_type - 1
                                           : ent_type;
    o.create = o.data_mod = o.attr_mod = now();
    keep_created(a->attr_set, a->aces, caller_, &o);
    const std::string name = name_of(a->name);
    const int rc = d->add(name, o.obj_id, ent_type, map_hint_of(o));
    if (rc != 0) {
        head(res, rc == 17 ? FM_NAME_EXISTS : rc); /* the name is taken */
        return;
    }
    o.parents.push_back(parent.obj_id);
    objects_[o.obj_id.obj_id] = o;
    if (object_maker_)
        object_maker_(o);
    if (ent_type == NAMES_ENT_DIR) {
        dirs_[o.obj_id.obj_id] = orv_sim_fm_dir_t();
        dir_write(o.obj_id.obj_id);
        /* A directory made under one with a file layout passes it on: the
         * policy is the subtree's. */
        if (fl != file_layouts_.end())
            file_layouts_[o.obj_id.obj_id] = fl->second;
    } else {
        const std::vector<uint8_t> none;
        store_attrs(o.obj_id.obj_id, &none);
    }
    dir_changed(a->dir_id.obj_id, o.create);
    head(res, ORV_OK);
    created_ = o.obj_id;
    r->obj_id = o.obj_id;
    const int64_t at = d->find(name);
    r->dir_ent_offset = (orv_uint64_t)at;
    r->dir_mod_time = o.create;
    r->val1 = (orv_uint64_t)d->bytes().size() << 16 | entry_len(*d, at);
}

void orv_sim_fm_state_t::keep_special(const orv_fs_file_special_t &sp)
{
    auto o = objects_.find(created_.obj_id);
    if (created_.obj_id == 0 || o == objects_.end())
        return;
    if (sp.type == 4 || sp.type == 5) {
        const orv_fs_file_dev_data_t &d = sp.type == 4 ? sp.real_data.dev_blk : sp.real_data.dev_chr;
        o->second.dev_major = d.major;
        o->second.dev_minor = d.minor;
    } else if (sp.type == 3) {
        /* The tagged target, as add_link keeps one. */
        const char *path = reinterpret_cast<const char *>(sp.real_data.symlink.path);
        const size_t n = strnlen(path, sizeof(sp.real_data.symlink.path));
        std::vector<uint8_t> data(path, path + n);
        data.push_back(0);
        o->second.length = n > 0 ? n - 1 : 0;
        store_write(created_.obj_id, data);
    }
}

/* The hint a client takes from the maps this manager hands out: the
 * devices of the attribute-storing components (the first, then the
 * last), for an object of more than one component. */
orv_sm_obj_map_hint_t orv_sim_fm_state_t::map_hint_of(const orv_sim_fm_object_t &o)
{
    orv_sm_obj_map_hint_t h{};
    if (o.devices.size() > 1) {
        h.comp[0] = o.devices[0];
        h.comp[1] = o.devices.back();
    }
    return h;
}

orv_sm_obj_map_hint_t orv_sim_fm_state_t::map_hint(uint64_t obj) const
{
    const auto it = objects_.find(obj);
    return it != objects_.end() ? map_hint_of(it->second) : orv_sm_obj_map_hint_t{};
}

/* The length of the entry at off. */
uint32_t orv_sim_fm_state_t::entry_len(const orv_sim_fm_dir_t &d, int64_t off)
{
    for (const orv_sim_fm_dir_t::entry &e : d.entries())
        if ((int64_t)e.off == off)
            return e.len;
    return 0;
}

/* The two deletes share their layouts' steps: arguments of versions 1-3
 * and 4, results of 1, 2 and 3 on. */
template <typename A1, typename A4, typename R1, typename R2, typename R3>
void orv_sim_fm_state_t::remove_by_version(unsigned v, void *args, void *res)
{
    if (v >= 4)
        remove<A4, R3>(args, res);
    else if (v == 3)
        remove<A1, R3>(args, res);
    else if (v == 2)
        remove<A1, R2>(args, res);
    else
        remove<A1, R1>(args, res);
}

/* Under the lock: the name goes; a directory must hold no names. */
template <typename A, typename R> void orv_sim_fm_state_t::remove(void *args, void *res)
{
    auto *a = static_cast<A *>(args);
    auto *r = static_cast<R *>(res);
    orv_sim_fm_dir_t *d = parent_dir(a->dir_id.obj_id, res);
    if (d == nullptr)
        return;
    const std::string name = name_of(a->name);
    const int64_t off = d->find(name);
    auto child = dirs_.find(a->obj_id.obj_id);
    if (off >= 0 && child != dirs_.end() && !child->second.empty()) {
        head(res, NOT_EMPTY);
        return;
    }
    const uint32_t ent_len = entry_len(*d, off);
    const int rc = d->remove(name);
    if (rc != 0) {
        head(res, rc == 2 ? FM_NO_SUCH_NAME : rc); /* no such name */
        return;
    }
    const orv_timespec_t t = now();
    dir_changed(a->dir_id.obj_id, t);
    parent_recheck(a->obj_id.obj_id, a->dir_id.obj_id);
    bool deleted = false;
    uint64_t links = 0;
    auto o = objects_.find(a->obj_id.obj_id);
    if (o != objects_.end())
        links = --o->second.link_count;
    if (o != objects_.end() && links == 0) {
        objects_.erase(o);
        dirs_.erase(a->obj_id.obj_id);
        deleted = true;
    } else if (o != objects_.end()) {
        /* A name fewer changes the object's attributes: the time the
         * client sent for it, as a link's. */
        if constexpr (requires { a->new_attr_mod_time; })
            o->second.attr_mod = stamp(a->new_attr_mod_time, t);
        store_attrs(a->obj_id.obj_id, nullptr);
    }
    head(res, ORV_OK);
    r->dir_ent_offset = (orv_uint64_t)off;
    r->dir_mod_time = t;
    r->val1 = ent_len;
    r->val2 = d->bytes().size();
    if constexpr (requires { r->obj_deleted; })
        r->obj_deleted = deleted;
    if constexpr (requires { r->obj_link_count; }) {
        r->obj_link_count = links;
        r->obj_reply_serial = r->reply_serial;
    }
}

/* Under the lock: the entry moves (and replaces an existing name, unless
 * that is a directory that still holds names: 14114). */
void orv_sim_fm_state_t::rename(void *args, void *res)
{
    auto *a = static_cast<orv_fm_rename_rpc_args_v5_t *>(args);
    auto *r = static_cast<orv_fm_rename_rpc_res_v4_t *>(res);
    if (!owner(a->obj_id.obj_id, res))
        return;
    orv_sim_fm_dir_t *from = parent_dir(a->old_parent_id.obj_id, res);
    if (from == nullptr)
        return;
    orv_sim_fm_dir_t *to = parent_dir(a->new_parent_id.obj_id, res);
    if (to == nullptr)
        return;
    const std::string old_name = name_of(a->old_name), new_name = name_of(a->new_name);
    uint32_t type = 0;
    for (const orv_sim_fm_dir_t::entry &e : from->entries())
        if ((int64_t)e.off == from->find(old_name))
            type = e.type;
    if (type == 0) {
        head(res, FM_NO_SUCH_NAME);
        return;
    }
    /* The replaced target. */
    orv_stor_obj_id_t replaced{};
    for (const orv_sim_fm_dir_t::entry &e : to->entries())
        if ((int64_t)e.off == to->find(new_name))
            replaced = e.obj;
    if (replaced.obj_id != 0) {
        auto d = dirs_.find(replaced.obj_id);
        if (d != dirs_.end() && !d->second.empty()) {
            head(res, NOT_EMPTY); /* 14114 would say the rename makes a cycle */
            return;
        }
        (void)to->remove(new_name);
    }
    (void)from->remove(old_name);
    (void)to->add(new_name, a->obj_id, type, map_hint(a->obj_id.obj_id));
    bool deleted = false;
    uint64_t links = 0;
    if (replaced.obj_id != 0 && replaced.obj_id != a->obj_id.obj_id) {
        auto o = objects_.find(replaced.obj_id);
        if (o != objects_.end() && (links = --o->second.link_count) == 0) {
            objects_.erase(o);
            dirs_.erase(replaced.obj_id);
            deleted = true;
        }
    }
    const orv_timespec_t t = now();
    orv_sim_fm_object_t &moved = objects_[a->obj_id.obj_id];
    /* The moved object's directories and the replaced one's: either may
     * keep other names (links) in them. */
    parent_recheck(a->obj_id.obj_id, a->old_parent_id.obj_id);
    parent_recheck(a->obj_id.obj_id, a->new_parent_id.obj_id);
    if (!deleted && replaced.obj_id != 0)
        parent_recheck(replaced.obj_id, a->new_parent_id.obj_id);
    moved.attr_mod = t;
    /* Each object's new parents, count and times reach the devices once. */
    store_attrs(a->obj_id.obj_id, nullptr);
    if (!deleted && replaced.obj_id != 0 && replaced.obj_id != a->obj_id.obj_id)
        store_attrs(replaced.obj_id, nullptr);
    dir_changed(a->old_parent_id.obj_id, t);
    if (a->new_parent_id.obj_id != a->old_parent_id.obj_id)
        dir_changed(a->new_parent_id.obj_id, t);
    head(res, ORV_OK);
    r->obj_ctime = t;
    r->target_reply_serial = r->reply_serial;
    r->target_link_count = links;
    r->target_deleted = deleted;
}

/* Under the lock: one more name for an object (14021 when it is taken,
 * 14087 from a directory of another volume). */
void orv_sim_fm_state_t::link(void *args, void *res)
{
    auto *a = static_cast<orv_fm_obj_link_rpc_args_v1_t *>(args);
    auto *r = static_cast<orv_fm_obj_link_rpc_res_v1_t *>(res);
    if (!owner(a->obj_id.obj_id, res))
        return;
    if (a->obj_id.dev_id != a->dir_id.dev_id || a->obj_id.grp_id != a->dir_id.grp_id) {
        head(res, FM_LINK_ACROSS_VOLUMES);
        return;
    }
    orv_sim_fm_dir_t *d = parent_dir(a->dir_id.obj_id, res);
    if (d == nullptr)
        return;
    orv_sim_fm_object_t &o = objects_[a->obj_id.obj_id];
    const std::string name = name_of(a->name);
    const uint32_t ent = o.obj_type >= ENT_SKIPPED ? o.obj_type + 1 : o.obj_type;
    const int rc = d->add(name, a->obj_id, ent, map_hint(a->obj_id.obj_id));
    if (rc != 0) {
        head(res, rc == 17 ? FM_NAME_EXISTS : rc);
        return;
    }
    o.link_count++;
    const orv_timespec_t t = now();
    /* The new count changes the object's attributes at the time the
     * client sent (its ctime), or now. */
    o.attr_mod = stamp(a->new_attr_mod_time, t);
    parent_recheck(a->obj_id.obj_id, a->dir_id.obj_id);
    /* The count and time the devices keep too (a client fetches them). */
    store_attrs(a->obj_id.obj_id, nullptr);
    dir_changed(a->dir_id.obj_id, t);
    const int64_t at = d->find(name);
    head(res, ORV_OK);
    r->dir_ent_offset = (orv_uint64_t)at;
    r->dir_mod_time = t;
    r->val1 = (orv_uint64_t)d->bytes().size() << 16 | entry_len(*d, at);
}
