/*
 * Answers the file-manager utilities' calls from objects held in memory, through two call tables
 * that the constructors of fake and tree install and their destructors take out. The callbacks get
 * no context argument, so they reach the test's state through the file-level pointers current and
 * current_tree, which leaves room for one live fake at a time. Capability, storage and lookup
 * requests are recorded first, then take a queued scripted answer; with none queued, or with a
 * scripted ORV_OK, they go on to the maps. Attribute groups in the answers come from fill_set.
 */
#include "tests/fs/fm/util/orv_fm_util_fake.h"

#include <algorithm>

#include "common/orv_unicode.h"
#include "storage/sm/common/orv_sm_attr_mem.h"

namespace orv_fm_util_test {

namespace {

// Not owned. The callbacks dereference it unchecked, so they may run only while a fake is alive.
fake *current = nullptr;

// The valid bits answered before an object's own clear bits are taken out: 0xEADB with a
// common_clear of 0x48 leaves 0xEA93.
constexpr orv_stor_attr_mask_t COMMON_ALL = 0xEADB, FS_OBJ_ALL = 0x1F5;

// The pointer leads into the map and stays good until that object is dropped.
const object *find(const orv_stor_obj_id_t &id)
{
    auto it = current->objects.find(fake::key(id));
    return it == current->objects.end() ? nullptr : &it->second;
}

// Uses up one queued answer and returns true even if its status is ORV_OK, so callers test st as
// well. *mgr is overwritten whatever the status, with 0 if the answer names none; an empty script
// leaves both outputs alone.
bool scripted(script_queue<answer> &script, orv_status_t *st, orv_mgr_id_t *mgr)
{
    if (script.empty())
        return false;
    *st = script.front().st;
    if (mgr != nullptr)
        *mgr = script.front().mgr;
    script.pop_front();
    return true;
}

orv_status_t get_r_cap(orv_sec_creds_t *, orv_timespec_t *, orv_fm_obj_get_r_capability_args_t *args,
                       orv_fm_obj_get_r_capability_res_t *res)
{
    current->r_caps.push_back(*args);
    // The recorded args keep only the attr_spec pointer, which may not outlive the call, so the
    // spec itself is copied. A zeroed one stands for null and keeps r_cap_specs[i] matched to
    // r_caps[i].
    orv_sm_attr_spec_t spec{};
    if (args->attr_spec != nullptr)
        spec = *args->attr_spec;
    current->r_cap_specs.push_back(spec);
    orv_status_t st = ORV_OK;
    // The manager is already in res when a failure returns, which is how a redirect names its
    // target.
    if (scripted(current->r_cap_script, &st, &res->mgr_id) && st != ORV_OK)
        return st;
    const object *o = find(args->obj_id);
    if (o == nullptr)
        return 14072;
    if (res->attrs != nullptr)
        fill_set(*o, res->attrs);
    res->perm_word1 = o->access;
    // Taken on success only, so refused requests leave no gap in the handles a test compares with
    // released.
    res->map_cap.handle = current->next_handle++;
    res->map_cap.map.map_hdr.obj_id = o->id;
    return ORV_OK;
}

/* A storage call's scripted status, else the object it names (2: none). */
orv_status_t storage_answer(const orv_stor_obj_id_t &id, const object **o)
{
    // Getattr and read draw on the same script, so answers must be queued in the order of both
    // kinds of call together. A scripted failure leaves *o unset.
    orv_status_t st = ORV_OK;
    if (scripted(current->storage_script, &st, nullptr) && st != ORV_OK)
        return st;
    *o = find(id);
    return *o == nullptr ? 2 : ORV_OK;
}

orv_status_t sam_getattr(orv_sam_getattr_args_t *args, orv_sam_obj_sec_t *, orv_timespec_t *,
                         orv_sam_getattr_res_t *res)
{
    current->getattrs++;
    const object *o = nullptr;
    orv_status_t st = storage_answer(args->obj_id, &o);
    if (st == ORV_OK)
        fill_set(*o, res->attributes);
    return st;
}

orv_status_t sam_read(orv_sam_read_args_t *args, orv_sam_obj_sec_t *, const orv_sg_entry_t *sg, orv_timespec_t *,
                      orv_sam_read_res_t *res)
{
    current->read_lengths.push_back(sg->chunk_size);
    const object *o = nullptr;
    orv_status_t st = storage_answer(args->obj_id, &o);
    if (st != ORV_OK)
        return st;
    // A short read is a success: a 10-byte object read into a 4096-byte entry gives bytes_read 10.
    // An empty object skips the copy, as its data pointer may be null.
    const size_t n = std::min<size_t>(sg->chunk_size, o->bytes.size());
    if (n != 0)
        memcpy(sg->buffer, o->bytes.data(), n);
    res->bytes_read = n;
    fill_set(*o, res->attributes);
    return ORV_OK;
}

orv_status_t release_caps(orv_uint64_t, const orv_stor_obj_id_t *, orv_uint64_t handle, const orv_sm_obj_map_hint_t *,
                          orv_timespec_t *)
{
    current->released.push_back(handle);
    return ORV_OK;
}

constexpr orv_fm_util_obj_util_calls_t fake_calls = {get_r_cap, sam_getattr, sam_read, release_caps};

} // namespace

fake::fake()
{
    current = this;
    orv_fm_util_obj_util_set_calls(&fake_calls);
}

fake::~fake()
{
    // The calls go out before current is cleared, the reverse of the constructor, so an installed
    // callback never meets a null pointer.
    orv_fm_util_obj_util_set_calls(nullptr);
    current = nullptr;
}

// Adds the groups whose version is still 0 and keeps those already there, so set must start
// zeroed. A version becomes 1 only after its group was obtained; if that fails, the group stays
// absent. Whoever holds the set frees it.
void fill_set(const object &o, orv_sm_attr_set_t *set)
{
    orv_sm_attr_set_obj_t &s = set->u.obj;
    set->type = 3;
    if (s.common_vers == 0 && orv_sm_attr_obj_common_v1_get(&s.common.v1) == ORV_OK) {
        s.common_vers = 1;
        orv_stor_attr_obj_common_v1_t &c = *s.common.v1;
        c.valid_attrs = COMMON_ALL & ~o.common_clear;
        c.info_id = (o.answer_id.dev_id | o.answer_id.grp_id | o.answer_id.obj_id) != 0 ? o.answer_id : o.id;
        c.rsrc_length = o.bytes.size();
        c.time_create = {100, 0};
        c.sec_cap_ver = 7;
    }
    if (s.agg_vers == 0 && orv_sm_attr_obj_agg_v1_get(&s.agg.v1) == ORV_OK) {
        s.agg_vers = 1;
        s.agg.v1->valid_attrs = 0x5;
    }
    if (s.fs_obj_vers == 0 && orv_sm_attr_obj_fs_obj_v1_get(&s.fs_obj.v1) == ORV_OK) {
        s.fs_obj_vers = 1;
        s.fs_obj.v1->valid_attrs = FS_OBJ_ALL & ~o.fs_obj_clear;
        s.fs_obj.v1->obj_type = (orv_fs_obj_type_t)o.obj_type;
        s.fs_obj.v1->link_count = o.link_count;
        s.fs_obj.v1->mgr_id = o.mgr_id;
    }
    // Follows the fs_dir flag and not obj_type, so a test can build a file with this group or a
    // directory without it.
    if (o.fs_dir && s.fs_dir_vers == 0 && orv_sm_attr_obj_fs_dir_v1_get(&s.fs_dir.v1) == ORV_OK) {
        s.fs_dir_vers = 1;
        s.fs_dir.v1->valid_attrs = 0x1;
        s.fs_dir.v1->dir_version = o.dir_version;
    }
    if (!o.parents.empty() && s.fs_parent_info_vers == 0 &&
        orv_sm_attr_obj_fs_parent_info_v1_get(&s.fs_parent_info.v1) == ORV_OK) {
        s.fs_parent_info_vers = 1;
        for (size_t i = 0; i < o.parents.size(); i++) {
            orv_fs_parent_info_attr_t item{};
            item.flags = 1;
            // Indexes start at 1: two parents get 1 and 2.
            item.attr_index = (orv_stor_attr_idx_t)(i + 1);
            item.parent_info = o.parents[i];
            orv_dynamic_array_append_item(s.fs_parent_info.v1, &item);
        }
    }
}

// The buffer never falls below 8 bytes, but the header records header_len as given: 4 makes 8
// bytes that say 4.
dir_bytes::dir_bytes(orv_uint32_t header_len) : b(header_len < 8 ? 8 : header_len, 0)
{
    orv_fs_dir_header_v1_t h{};
    h.version = 1;
    h.header_len = header_len;
    orv_fs_dir_header_v1_t_marshall(&h, b.data());
}

dir_bytes &dir_bytes::ent(orv_uint32_t type, const char *name, orv_uint32_t ent_len, const orv_stor_obj_id_t &id,
                          const orv_timespec_t &stamp)
{
    const size_t name_bytes = name != nullptr ? strlen(name) + 2 : 0; /* tag, text, terminator */
    if (ent_len == FIT)
        ent_len = (orv_uint32_t)((96 + name_bytes + 7) & ~size_t(7));
    orv_fs_dir_ent_v1_t e{};
    e.ent_len = ent_len;
    e.type = (orv_fs_dir_ent_type_t)type;
    e.name_len = (orv_uint16_t)(name != nullptr ? strlen(name) : 0);
    e.obj_id = id;
    e.ent_time = stamp;
    e.map_hint = tree::hint_of(id);
    const size_t at = b.size();
    b.resize(at + std::max<size_t>(ent_len, 96), 0);
    orv_fs_dir_ent_v1_t_marshall(&e, b.data() + at);
    // A name that does not fit whole is left out while name_len still counts it: "abc" needs 101
    // bytes, so an ent_len of 100 leaves zeros. The terminator comes from the zero fill of resize.
    if (name != nullptr && ent_len >= 96 + name_bytes) {
        b[at + 96] = ORV_UNICODE_ENC_ASCII;
        memcpy(b.data() + at + 97, name, strlen(name));
    }
    return *this;
}

void fake::add(const object &o)
{
    objects[key(o.id)] = o;
}

object &fake::obj(const orv_stor_obj_id_t &id)
{
    // An object made here has a zero id field although it is stored under id; the test must set
    // it.
    return objects[key(id)];
}

void fake::drop(const orv_stor_obj_id_t &id)
{
    objects.erase(key(id));
}

/* ---- the namespace ---- */

namespace {

tree *current_tree = nullptr;

orv_status_t tree_root(orv_sec_creds_t *, orv_rm_realm_get_root_res_t *res)
{
    current_tree->roots++;
    res->root_obj_id = current_tree->root;
    memcpy(res->realm_name, "realm1", 7);
    return ORV_OK;
}

orv_status_t tree_lookup(orv_sec_creds_t *, orv_fm_lookup_args_t *args, orv_fm_lookup_res_t *res)
{
    tree &t = *current_tree;
    t.lookups.push_back(*args);
    orv_status_t st = ORV_OK;
    if (scripted(t.lookup_script, &st, &res->mgr_id) && st != ORV_OK)
        return st;
    if (t.objects.find(fake::key(args->dir_id)) == t.objects.end())
        return ORV_FM_UTIL_FM_NO_SUCH_OBJECT;
    // The first byte of the name is its encoding tag, which the keys of names do not hold.
    auto it = t.names.find({fake::key(args->dir_id), std::string((const char *)args->name + 1)});
    if (it == t.names.end())
        return ORV_FM_UTIL_FM_NO_SUCH_ENTRY;
    res->obj_id = it->second;
    res->map_hint = tree::hint_of(it->second);
    return ORV_OK;
}

constexpr orv_fm_util_path_calls_t tree_calls = {tree_root, tree_lookup};

} // namespace

tree::tree()
{
    current_tree = this;
    orv_fm_util_path_set_calls(&tree_calls);
    root = add_obj(nullptr, "", 1);
}

tree::~tree()
{
    orv_fm_util_path_set_calls(nullptr);
    current_tree = nullptr;
}

orv_sm_obj_map_hint_t tree::hint_of(const orv_stor_obj_id_t &id)
{
    orv_sm_obj_map_hint_t h{};
    h.comp[0] = id.obj_id;
    return h;
}

orv_stor_obj_id_t tree::add_obj(const orv_stor_obj_id_t *parent, const std::string &name, orv_uint32_t type)
{
    object o;
    // The running number is the obj_id: the root gets 100 and the next object 101, so hint_of
    // differs for each object of a tree.
    o.id = {0x0200000000000031ull, next_obj++, 9};
    o.obj_type = type;
    o.fs_dir = type == 1;
    add(o);
    if (parent != nullptr)
        names[{key(*parent), name}] = o.id;
    return o.id;
}

orv_stor_obj_id_t tree::dir(const orv_stor_obj_id_t &parent, const std::string &name)
{
    return add_obj(&parent, name, 1);
}
orv_stor_obj_id_t tree::file(const orv_stor_obj_id_t &parent, const std::string &name)
{
    return add_obj(&parent, name, 2);
}
orv_stor_obj_id_t tree::link(const orv_stor_obj_id_t &parent, const std::string &name, const std::string &target)
{
    orv_stor_obj_id_t id = add_obj(&parent, name, 3);
    std::vector<orv_uint8_t> &b = objects[key(id)].bytes;
    // "a/b" becomes 5 bytes with tag and terminator; an empty target leaves the link without data.
    if (!target.empty()) {
        b.push_back(ORV_UNICODE_ENC_ASCII);
        b.insert(b.end(), target.begin(), target.end());
        b.push_back(0);
    }
    return id;
}

std::vector<std::string> tree::looked_up() const
{
    std::vector<std::string> out;
    for (const orv_fm_lookup_args_t &a : lookups)
        out.emplace_back((const char *)a.name + 1);
    return out;
}

void tree::name(const orv_stor_obj_id_t &parent, const std::string &n, const orv_stor_obj_id_t &id)
{
    // Replaces an entry of the same name. Several names may lead to one object, whose link_count
    // does not change.
    names[{key(parent), n}] = id;
}

} // namespace orv_fm_util_test
