/* The loopback file manager's namespace calls: creates add a new object
 * and its name to the parent directory, deletes take the name away (and
 * the object with its last name), each rewriting the directory object. */
#include <string.h>

#include <chrono>

#include "fs/fm/common/orv_fm_ops_marshall_wire.h"
#include "sim/realm/fm/orv_sim_fm_state.h"

namespace {

constexpr orv_status_t FM_NO_SUCH_OBJECT = 14072, NOT_EMPTY = 39;
constexpr size_t DIR_HEADER = 8;
/* Directory entry types of the created kinds; a special file's object
 * type 1-5 is the entry type, 6 and 7 (fifo, socket) are 7 and 8. */
constexpr uint32_t ENT_DIR = 1, ENT_FILE = 2;
constexpr uint32_t OBJ_TYPE_DIR = 1, OBJ_TYPE_FILE = 2;

bool named(const orv_rpc_gen_op_t *op, const char *prefix)
{
    return op->call_name != nullptr && strncmp(op->call_name, prefix, strlen(prefix)) == 0;
}

unsigned version_of(const orv_rpc_gen_op_t *op)
{
    const char *v = strrchr(op->call_name, 'v');
    return v != nullptr ? (unsigned)atoi(v + 1) : 0;
}

/* The request's name: its bytes up to the first NUL of the 512. */
std::string name_of(const orv_file_name_a &n)
{
    const void *end = memchr(n, 0, sizeof(orv_file_name_a));
    return std::string(reinterpret_cast<const char *>(n),
                       end != nullptr ? (size_t)(static_cast<const orv_uint8_t *>(end) - n) : sizeof(orv_file_name_a));
}

orv_timespec_t now()
{
    auto t = std::chrono::system_clock::now().time_since_epoch();
    orv_timespec_t ts{};
    ts.ts_sec = (orv_timespec_sec_t)std::chrono::duration_cast<std::chrono::seconds>(t).count();
    return ts;
}

} // namespace

bool orv_sim_fm_state_t::names(const orv_rpc_gen_op_t *op, void *args, void *res)
{
    const unsigned v = version_of(op);
    if (named(op, "orv_fm_file_create_rpc_v")) {
        if (v >= 7)
            create<orv_fm_file_create_rpc_args_v7_t, orv_fm_file_create_rpc_res_v2_t>(args, res, ENT_FILE);
        else if (v >= 2)
            create<orv_fm_file_create_rpc_args_v1_t, orv_fm_file_create_rpc_res_v2_t>(args, res, ENT_FILE);
        else
            create<orv_fm_file_create_rpc_args_v1_t, orv_fm_file_create_rpc_res_v1_t>(args, res, ENT_FILE);
    } else if (named(op, "orv_fm_dir_create_rpc_v")) {
        if (v >= 5)
            create<orv_fm_dir_create_rpc_args_v5_t, orv_fm_dir_create_rpc_res_v1_t>(args, res, ENT_DIR);
        else
            create<orv_fm_dir_create_rpc_args_v1_t, orv_fm_dir_create_rpc_res_v1_t>(args, res, ENT_DIR);
    } else if (named(op, "orv_fm_file_create_special_rpc_v")) {
        const orv_fs_file_special_t &sp = v >= 6 ? static_cast<orv_fm_file_create_special_rpc_args_v6_t *>(args)->file_special
                                                 : static_cast<orv_fm_file_create_special_rpc_args_v1_t *>(args)->file_special;
        const uint32_t t = (uint32_t)sp.type;
        const uint32_t ent = t >= 6 ? t + 1 : t;
        if (v >= 6)
            create<orv_fm_file_create_special_rpc_args_v6_t, orv_fm_file_create_special_rpc_res_v1_t>(args, res, ent);
        else
            create<orv_fm_file_create_special_rpc_args_v1_t, orv_fm_file_create_special_rpc_res_v1_t>(args, res, ent);
    } else if (named(op, "orv_fm_file_delete_rpc_v")) {
        remove_by_version<orv_fm_file_delete_rpc_args_v1_t, orv_fm_file_delete_rpc_args_v4_t,
                          orv_fm_file_delete_rpc_res_v1_t, orv_fm_file_delete_rpc_res_v2_t,
                          orv_fm_file_delete_rpc_res_v3_t>(v, args, res);
    } else if (named(op, "orv_fm_dir_delete_rpc_v")) {
        remove_by_version<orv_fm_dir_delete_rpc_args_v1_t, orv_fm_dir_delete_rpc_args_v4_t,
                          orv_fm_dir_delete_rpc_res_v1_t, orv_fm_dir_delete_rpc_res_v2_t,
                          orv_fm_dir_delete_rpc_res_v3_t>(v, args, res);
    } else {
        return false;
    }
    return true;
}

/* Under the lock: the directory a call names, or null with the result
 * answered (14018 moved, 14072 no such object or not a directory). */
orv_sim_fm_dir_t *orv_sim_fm_state_t::parent_dir(uint64_t dir, void *res)
{
    if (!owner(dir, res))
        return nullptr;
    auto d = dirs_.find(dir);
    if (d == dirs_.end()) {
        head(res, FM_NO_SUCH_OBJECT);
        return nullptr;
    }
    return &d->second;
}

/* Under the lock: the new object takes the parent's device, group and
 * layout, and its name the first slot that fits. */
template <typename A, typename R> void orv_sim_fm_state_t::create(void *args, void *res, uint32_t ent_type)
{
    auto *a = static_cast<A *>(args);
    auto *r = static_cast<R *>(res);
    orv_sim_fm_dir_t *d = parent_dir(a->dir_id.obj_id, res);
    if (d == nullptr)
        return;
    const orv_sim_fm_object_t &parent = objects_[a->dir_id.obj_id];
    while (objects_.count(next_obj_) != 0)
        next_obj_++;
    orv_sim_fm_object_t o;
    o.obj_id = parent.obj_id;
    o.obj_id.obj_id = next_obj_++;
    o.layout = parent.layout;
    o.devices = parent.devices;
    o.fs_obj = true;
    o.obj_type = ent_type == ENT_DIR ? OBJ_TYPE_DIR : ent_type == ENT_FILE ? OBJ_TYPE_FILE : ent_type;
    o.create = o.data_mod = o.attr_mod = now();
    const std::string name = name_of(a->name);
    const int rc = d->add(name, o.obj_id, ent_type);
    if (rc != 0) {
        head(res, rc);
        return;
    }
    o.parents.push_back(parent.obj_id);
    objects_[o.obj_id.obj_id] = o;
    if (ent_type == ENT_DIR) {
        dirs_[o.obj_id.obj_id] = orv_sim_fm_dir_t();
        dir_write(o.obj_id.obj_id);
    } else {
        const std::vector<uint8_t> none;
        store_attrs(o.obj_id.obj_id, &none);
    }
    dir_write(a->dir_id.obj_id);
    objects_[a->dir_id.obj_id].data_mod = o.create;
    head(res, ORV_OK);
    r->obj_id = o.obj_id;
    r->dir_ent_offset = (orv_uint64_t)d->find(name);
    r->dir_mod_time = o.create;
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
    /* Free entries never end a directory object: past its header, a name. */
    auto child = dirs_.find(a->obj_id.obj_id);
    if (off >= 0 && child != dirs_.end() && child->second.bytes().size() > DIR_HEADER) {
        head(res, NOT_EMPTY);
        return;
    }
    const int rc = d->remove(name);
    if (rc != 0) {
        head(res, rc);
        return;
    }
    dir_write(a->dir_id.obj_id);
    const orv_timespec_t t = now();
    objects_[a->dir_id.obj_id].data_mod = t;
    bool deleted = false;
    auto o = objects_.find(a->obj_id.obj_id);
    if (o != objects_.end() && --o->second.link_count == 0) {
        objects_.erase(o);
        dirs_.erase(a->obj_id.obj_id);
        deleted = true;
    }
    head(res, ORV_OK);
    r->dir_ent_offset = (orv_uint64_t)off;
    r->dir_mod_time = t;
    if constexpr (requires { r->obj_deleted; })
        r->obj_deleted = deleted;
}
