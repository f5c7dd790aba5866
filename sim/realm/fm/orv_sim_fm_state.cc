/* The loopback file manager's state: objects, callbacks, capabilities and
 * writes, and the answers it gives from them. */
#include "sim/realm/fm/orv_sim_fm_state.h"

#include <string.h>

#include <algorithm>
#include <deque>

#include "common/orv_identity.h"
#include "common/orv_unicode.h"
#include "fs/common/orv_fs_acl.h"
#include "fs/fm/common/orv_fm_ops_marshall_wire.h"
#include "sim/realm/orv_sim_realm_sync.h"
#include "sim/realm/osd/orv_sim_osd_obj.h"
#include "storage/sam/orv_sam_geometry.h"
#include "storage/sm/common/orv_sm_attr_conv.h"
#include "storage/sm/common/orv_sm_attr_mem.h"
#include "storage/sm/common/orv_sm_attr_ops.h"

namespace {

constexpr orv_status_t FM_WRONG_MGR = 14018, FM_AWOL = 14012, FM_BAD_CB_ID = 14040, FM_NO_SUCH_OBJECT = 14072,
                       FM_BAD_WRITE_ID = 14030, FM_NO_SUCH_ENTRY = 14001;
/* The write-class actions (0x3c000000) make a write capability. */
constexpr uint32_t ACTIONS_ALL = 0xFFFFFFFF, ACTIONS_WRITE_CLASS = 0x3c000000;
constexpr uint32_t NEW_ATTRS = 0x1, NEW_ATTRS_EXACT = 0x4, NEW_ATTRS_PENDING = 0x20;
constexpr uint16_t STOR_OP_WRITE = 9; /* a report's operation code */

/* The header every result begins with. */
struct res_head {
    orv_status_t status;
    orv_fm_reply_serial_t reply_serial;
    orv_mgr_id_t mgr_id;
};
static_assert(offsetof(orv_fm_obj_get_r_capability_rpc_res_v1_t, mgr_id) == offsetof(res_head, mgr_id));
static_assert(offsetof(orv_fm_obj_end_write_rpc_res_v3_t, mgr_id) == offsetof(res_head, mgr_id));
static_assert(offsetof(orv_fm_renew_callback_rpc_res_v2_t, mgr_id) == offsetof(res_head, mgr_id));

/* The same identity by type and value (the union's bytes past a short
 * value hold whatever the memory held before). */
bool same_identity(const orv_identity_t &a, const orv_identity_t &b)
{
    int cmp = 1;
    return orv_identity_cmp(&a, &b, &cmp) == ORV_OK && cmp == 0;
}

orv_timespec_t now_plus(uint32_t s)
{
    /* Whole seconds of the library's clock (virtual in the simulation),
     * as the devices check a capability's expiry against it. */
    orv_timespec_t ts{};
    ts.ts_sec = orv_sim_realm_now(s).ts_sec;
    return ts;
}

bool named(const orv_rpc_gen_op_t *op, const char *prefix)
{
    return op->call_name != nullptr && strncmp(op->call_name, prefix, strlen(prefix)) == 0;
}

/* The call's version: the digits after the last 'v' of its name. */
unsigned version_of(const orv_rpc_gen_op_t *op)
{
    const char *v = strrchr(op->call_name, 'v');
    return v != nullptr ? (unsigned)atoi(v + 1) : 0;
}

} // namespace

/* What one reply points at. */
struct orv_sim_fm_state_t::held {
    orv_stor_attr_obj_common_v1_t common{};
    orv_stor_attr_obj_agg_v1_t agg{};
    orv_stor_attr_obj_fs_obj_v1_t fs_obj{};
    orv_stor_attr_obj_fs_ace_v1_t fs_ace{};
    std::vector<orv_fs_ace_attr_t> aces;
    orv_stor_attr_obj_fs_dir_v1_t fs_dir{};
    orv_stor_attr_obj_fs_dev_v1_t fs_dev{};
    orv_stor_attr_obj_fs_parent_info_v1_t fs_parent{};
    std::vector<orv_fs_parent_info_attr_t> parents;
    std::vector<orv_agg_comp_obj_t> comps;
    std::vector<orv_fm_obj_end_write_element_res_t> elems;
    std::vector<orv_uint32_t> elem_flags;
    std::vector<orv_sm_userquota_info_t> quotas;
    std::vector<orv_fm_readdir_ent_t> ents;
    std::vector<std::string> names;
};

orv_sim_fm_state_t::orv_sim_fm_state_t(orv_mgr_id_t self, std::vector<uint8_t> secret)
    : self_(self), caps_(std::move(secret))
{
}

orv_sim_fm_state_t::~orv_sim_fm_state_t()
{
    for (held *h : held_)
        delete h;
}

void orv_sim_fm_state_t::add_object(const orv_sim_fm_object_t &obj)
{
    std::lock_guard<orv_sim_realm_mutex> g(m_);
    orv_sim_fm_object_t &o = objects_[obj.obj_id.obj_id] = obj;
    if (o.devices.empty())
        o.devices.push_back(o.obj_id.dev_id);
    if (o.layout.type == 0) {
        o.layout.type = ORV_AGG_TYPE_RAID0;
        o.layout.hdr.raid0.num_comps = (orv_uint16_t)o.devices.size();
        o.layout.hdr.raid0.stripe_unit = 65536;
    }
    moved_.erase(obj.obj_id.obj_id);
    if (o.fs_obj && o.obj_type != 1 && o.obj_type != 3) {
        const std::vector<uint8_t> none;
        store_attrs(o.obj_id.obj_id, &none);
    }
}

void orv_sim_fm_state_t::add_dir(const orv_sim_fm_object_t &obj)
{
    orv_sim_fm_object_t d = obj;
    d.fs_obj = true;
    d.obj_type = 1;
    add_object(d);
    std::lock_guard<orv_sim_realm_mutex> g(m_);
    dirs_[obj.obj_id.obj_id] = orv_sim_fm_dir_t();
    dir_write(obj.obj_id.obj_id);
}

/* Under the lock: the directory's object to its component and its length. */
int orv_sim_fm_state_t::dir_write(uint64_t dir) { return store_write(dir, dirs_[dir].bytes()); }

/* Under the lock: the directory's entries changed at t, its data and
 * change times with them, before its data (and with it its attributes)
 * go to the devices. */
void orv_sim_fm_state_t::dir_changed(uint64_t dir, const orv_timespec_t &t)
{
    orv_sim_fm_object_t &o = objects_[dir];
    o.data_mod = o.attr_mod = t;
    dir_write(dir);
}

/* Under the lock: b becomes the data of obj's component, and its length. */
int orv_sim_fm_state_t::store_write(uint64_t obj, const std::vector<uint8_t> &b)
{
    orv_sim_fm_object_t &o = objects_[obj];
    o.length = b.size();
    o.capacity_used = (b.size() + 4095) / 4096 * 4096;
    if (store_writer_)
        store_attrs(obj, &b);
    else if (dir_writer_)
        dir_writer_(o.obj_id, b);
    else
        orv_sim_osd_obj_put_data(o.obj_id.grp_id, o.obj_id.obj_id, b);
    return 0;
}

/* Under the lock: obj's file-system pages (and data) to the store writer. */
void orv_sim_fm_state_t::store_attrs(uint64_t obj, const std::vector<uint8_t> *data)
{
    auto it = objects_.find(obj);
    if (!store_writer_ || it == objects_.end() || !it->second.fs_obj)
        return;
    /* The layout is the map's; the device holds the rest as it is told. */
    orv_sm_attr_spec_t fs{};
    fs.type = 3;
    orv_stor_attr_spec_obj_t &g = fs.u.obj;
    g.common_max_vers = 1;
    g.common = 0xFFFFFFFF;
    g.fs_obj_max_vers = g.fs_dir_max_vers = g.fs_ace_max_vers = g.fs_parent_info_max_vers = 1;
    g.fs_obj = g.fs_dir = g.fs_ace = g.fs_parent_info = 0xFFFFFFFF;
    held_.push_back(new held);
    orv_stor_attr_set_v1_t wire{};
    attrs(it->second, &wire);
    orv_sm_attr_set_t set;
    memset(&set, 0, sizeof(set));
    set.type = 3;
    /* Sent as set: every attribute, those storage keeps itself too (the
     * device keeps what it is told). */
    if (orv_sm_attr_stor_attr_set_to_sm_attr_set(0, &wire, &fs, &set) == ORV_OK &&
        orv_sm_attr_set_conflate_mod_bits(&set) == ORV_OK) {
        if (set.u.obj.common_vers == 1)
            set.u.obj.common.v1->mod_attrs = set.u.obj.common.v1->valid_attrs;
        /* Storage answers the length, capacity and times from its shadow
         * page. */
        const orv_sim_fm_object_t &o = it->second;
        if (orv_sm_attr_obj_shadow_v1_get(&set.u.obj.shadow.v1) == ORV_OK) {
            orv_sm_attr_obj_shadow_v1_t &sh = *set.u.obj.shadow.v1;
            set.u.obj.shadow_vers = 1;
            sh.valid_attrs = sh.mod_attrs = 0x3b; /* length, capacity, create, data and attribute times */
            sh.rsrc_length = o.length;
            sh.rsrc_capacity_used = o.capacity_used;
            sh.time_create = o.create;
            sh.time_data_mod = o.data_mod;
            sh.time_attr_mod = o.attr_mod;
        }
        store_writer_(o.obj_id, data, set);
    }
    orv_sm_attr_set_free(&set);
    delete held_.back();
    held_.pop_back();
}

void orv_sim_fm_state_t::set_store_writer(store_writer_t writer)
{
    std::lock_guard<orv_sim_realm_mutex> g(m_);
    store_writer_ = std::move(writer);
}

void orv_sim_fm_state_t::set_dir_writer(dir_writer_t writer)
{
    std::lock_guard<orv_sim_realm_mutex> g(m_);
    dir_writer_ = std::move(writer);
}

void orv_sim_fm_state_t::set_file_layout(uint64_t dir, const orv_agg_layout_hdr_t &layout,
                                         std::vector<orv_stor_dev_id_t> devices)
{
    std::lock_guard<orv_sim_realm_mutex> g(m_);
    file_layouts_[dir] = {layout, std::move(devices)};
}

void orv_sim_fm_state_t::set_reports_lose_device(bool on)
{
    std::lock_guard<orv_sim_realm_mutex> g(m_);
    reports_lose_device_ = on;
}

void orv_sim_fm_state_t::set_component_rebuilder(component_rebuilder_t rebuilder)
{
    std::lock_guard<orv_sim_realm_mutex> g(m_);
    rebuilder_ = std::move(rebuilder);
}

void orv_sim_fm_state_t::report_io_error(void *args, void *res)
{
    /* Without losing devices no component is ever marked failed, so no
     * new map could follow a report: it is refused and the client keeps
     * its error (an answer of success would have it retry for ever). */
    if (!reports_lose_device_) {
        head(res, ORV_E_NOT_SUPPORTED);
        return;
    }
    const auto *a = static_cast<const orv_fm_obj_report_io_error_rpc_args_v1_t *>(args);
    auto o = objects_.find(a->obj_id.obj_id);
    if (a->stor_op == STOR_OP_WRITE && o != objects_.end() && o->second.obj_type == 2) {
        orv_sim_fm_object_t &f = o->second;
        f.failed_write_start =
            f.failed_write_end == 0 ? a->op_offset : std::min<uint64_t>(f.failed_write_start, a->op_offset);
        f.failed_write_end = std::max<uint64_t>(f.failed_write_end, a->op_offset + a->op_length);
    }
    for (orv_rpc_arrdim_t i = 0; i < a->failure.size; i++) {
        const orv_stor_dev_id_t dev = a->failure.data[i].obj_id.dev_id;
        if (device_checker_ && device_checker_(dev))
            continue;
        device_states_[dev] = ORV_AGG_COMP_STATE_UNAVAILABLE;
        if (device_loss_listener_)
            device_loss_listener_(dev);
    }
    /* The client takes this answer as the manager's taking over the
     * parity the write may have left dirty: its retry reads the data it
     * landed as the old and leaves that parity as it is. So it is
     * computed again from the data before the answer, the devices lost
     * known by then. */
    if (a->stor_op == STOR_OP_WRITE && o != objects_.end() && o->second.obj_type == 2 && parity_repairer_ &&
        parity_repairer_(o->second, a->op_offset, a->op_length))
        o->second.cap_version++;
    /* Either way the client asks for a new map, which gives the state. */
    head(res, ORV_OK);
}

void orv_sim_fm_state_t::set_device_checker(device_checker_t checker)
{
    std::lock_guard<orv_sim_realm_mutex> g(m_);
    device_checker_ = std::move(checker);
}

void orv_sim_fm_state_t::set_device_loss_listener(device_loss_listener_t listener)
{
    std::lock_guard<orv_sim_realm_mutex> g(m_);
    device_loss_listener_ = std::move(listener);
}

orv_agg_comp_state_t orv_sim_fm_state_t::device_state(orv_stor_dev_id_t dev)
{
    std::lock_guard<orv_sim_realm_mutex> g(m_);
    const auto ds = device_states_.find(dev);
    return ds == device_states_.end() ? (orv_agg_comp_state_t)ORV_AGG_COMP_STATE_NORMAL : ds->second;
}

void orv_sim_fm_state_t::rebuild_lost(orv_sim_fm_object_t &o)
{
    if (!rebuilder_)
        return;
    for (size_t i = 0; i < o.devices.size(); i++) {
        const auto ds = device_states_.find(o.devices[i]);
        if (ds == device_states_.end() || ds->second == ORV_AGG_COMP_STATE_NORMAL)
            continue;
        const orv_stor_dev_id_t now_on = rebuilder_(o, i);
        if (now_on != 0) {
            o.devices[i] = now_on;
            o.cap_version++;
        }
    }
}

void orv_sim_fm_state_t::set_device_state(orv_stor_dev_id_t dev, orv_agg_comp_state_t state)
{
    std::lock_guard<orv_sim_realm_mutex> g(m_);
    if (state == ORV_AGG_COMP_STATE_NORMAL)
        device_states_.erase(dev);
    else
        device_states_[dev] = state;
}

void orv_sim_fm_state_t::set_object_maker(object_maker_t maker)
{
    std::lock_guard<orv_sim_realm_mutex> g(m_);
    object_maker_ = std::move(maker);
}

void orv_sim_fm_state_t::set_stored_length_setter(stored_length_setter_t setter)
{
    std::lock_guard<orv_sim_realm_mutex> g(m_);
    length_setter_ = std::move(setter);
}

void orv_sim_fm_state_t::set_component_cutter(component_cutter_t cutter)
{
    std::lock_guard<orv_sim_realm_mutex> g(m_);
    component_cutter_ = std::move(cutter);
}

void orv_sim_fm_state_t::set_parity_repairer(parity_repairer_t repairer)
{
    std::lock_guard<orv_sim_realm_mutex> g(m_);
    parity_repairer_ = std::move(repairer);
}

int orv_sim_fm_state_t::dir_add(uint64_t dir, const std::string &name, const orv_stor_obj_id_t &child,
                                uint32_t ent_type)
{
    std::lock_guard<orv_sim_realm_mutex> g(m_);
    auto it = dirs_.find(dir);
    if (it == dirs_.end())
        return 14072;
    const int rc = it->second.add(name, child, ent_type, map_hint(child.obj_id));
    if (rc != 0)
        return rc;
    if (parent_named(child.obj_id, objects_[dir].obj_id, true))
        store_attrs(child.obj_id, nullptr);
    return dir_write(dir);
}

int orv_sim_fm_state_t::dir_remove(uint64_t dir, const std::string &name)
{
    std::lock_guard<orv_sim_realm_mutex> g(m_);
    auto it = dirs_.find(dir);
    if (it == dirs_.end())
        return 14072;
    const int64_t off = it->second.find(name);
    orv_stor_obj_id_t child{};
    for (const orv_sim_fm_dir_t::entry &e : it->second.entries())
        if (off >= 0 && e.off == (uint64_t)off)
            child = e.obj;
    const int rc = it->second.remove(name);
    if (rc != 0)
        return rc;
    if (parent_named(child.obj_id, objects_[dir].obj_id, false))
        store_attrs(child.obj_id, nullptr);
    return dir_write(dir);
}

bool orv_sim_fm_state_t::dir_child(uint64_t dir, const std::string &name, orv_stor_obj_id_t *child)
{
    std::lock_guard<orv_sim_realm_mutex> g(m_);
    auto it = dirs_.find(dir);
    if (it == dirs_.end())
        return false;
    const int64_t off = it->second.find(name);
    if (off < 0)
        return false;
    for (const orv_sim_fm_dir_t::entry &e : it->second.entries())
        if (e.off == (uint64_t)off) {
            *child = e.obj;
            return true;
        }
    return false;
}

void orv_sim_fm_state_t::add_link(const orv_sim_fm_object_t &obj, const std::string &target)
{
    orv_sim_fm_object_t l = obj;
    l.fs_obj = true;
    l.obj_type = 3;
    add_object(l);
    /* The encoding, the text, its null. */
    std::vector<uint8_t> data(target.size() + 2, 0);
    data[0] = ORV_UNICODE_ENC_ASCII;
    std::copy(target.begin(), target.end(), data.begin() + 1);
    std::lock_guard<orv_sim_realm_mutex> g(m_);
    store_write(obj.obj_id.obj_id, data);
}

std::vector<uint8_t> orv_sim_fm_state_t::dir_bytes(uint64_t dir)
{
    std::lock_guard<orv_sim_realm_mutex> g(m_);
    auto it = dirs_.find(dir);
    return it == dirs_.end() ? std::vector<uint8_t>() : it->second.bytes();
}

void orv_sim_fm_state_t::moved(uint64_t obj, orv_mgr_id_t mgr)
{
    std::lock_guard<orv_sim_realm_mutex> g(m_);
    moved_[obj] = mgr;
}

/* Under the lock. A directory's count is its name, its "." and every
 * subdirectory's ".." (its own count of names decides when it goes). */
uint64_t orv_sim_fm_state_t::reported_links(const orv_sim_fm_object_t &o) const
{
    const auto dir = o.obj_type == 1 ? dirs_.find(o.obj_id.obj_id) : dirs_.end();
    return dir != dirs_.end() ? 2 + dir->second.subdirs() : o.link_count;
}

orv_sm_obj_map_hint_t orv_sim_fm_state_t::entry_map_hint(uint64_t obj)
{
    std::lock_guard<orv_sim_realm_mutex> g(m_);
    return map_hint(obj);
}

uint64_t orv_sim_fm_state_t::link_count(uint64_t obj)
{
    std::lock_guard<orv_sim_realm_mutex> g(m_);
    auto it = objects_.find(obj);
    return it != objects_.end() ? reported_links(it->second) : 0;
}

bool orv_sim_fm_state_t::object(uint64_t obj, orv_sim_fm_object_t *out)
{
    std::lock_guard<orv_sim_realm_mutex> g(m_);
    auto it = objects_.find(obj);
    if (it == objects_.end())
        return false;
    if (out != nullptr)
        *out = it->second;
    return true;
}

void orv_sim_fm_state_t::set_lease_s(uint32_t s)
{
    std::lock_guard<orv_sim_realm_mutex> g(m_);
    lease_s_ = s;
}

void orv_sim_fm_state_t::set_delta_capacity(uint64_t d)
{
    std::lock_guard<orv_sim_realm_mutex> g(m_);
    delta_ = d;
}

void orv_sim_fm_state_t::set_quota(uint64_t cap_used, uint64_t num_files)
{
    std::lock_guard<orv_sim_realm_mutex> g(m_);
    quotas_.assign(1, orv_sm_userquota_info_t{});
    quotas_[0].cap_used = cap_used;
    quotas_[0].num_files = num_files;
}

void orv_sim_fm_state_t::set_quota_entries(std::vector<orv_sm_userquota_info_t> entries)
{
    std::lock_guard<orv_sim_realm_mutex> g(m_);
    quotas_ = std::move(entries);
}

void orv_sim_fm_state_t::map_identity(const orv_identity_t &from, const orv_identity_t &to)
{
    std::lock_guard<orv_sim_realm_mutex> g(m_);
    identities_.emplace_back(from, to);
}

void orv_sim_fm_state_t::script_elements(std::vector<orv_status_t> statuses)
{
    std::lock_guard<orv_sim_realm_mutex> g(m_);
    elem_script_.insert(elem_script_.end(), statuses.begin(), statuses.end());
}

void orv_sim_fm_state_t::restart()
{
    std::lock_guard<orv_sim_realm_mutex> g(m_);
    generation_++;
    for (const auto &c : callbacks_)
        forgotten_until_ = std::max<int64_t>(forgotten_until_, c.second.expires.ts_sec);
    callbacks_.clear();
    const int64_t steady = orv_sim_realm_steady_s();
    for (auto f = forgotten_.begin(); f != forgotten_.end();)
        f = steady <= f->second.w.lease_end ? std::next(f) : forgotten_.erase(f);
    for (const auto &w : writes_) {
        auto o = objects_.find(w.second.obj);
        if (o != objects_.end())
            o->second.writes_forgotten_until = steady + lease_s_;
        orv_sim_fm_forgotten_write_t &f = forgotten_[w.first];
        f.w = w.second;
        f.w.lease_end = steady + lease_s_;
    }
    writes_.clear();
    ended_.clear();
}

void orv_sim_fm_state_t::set_awol(bool awol)
{
    std::lock_guard<orv_sim_realm_mutex> g(m_);
    awol_ = awol;
}

orv_mgr_generation_t orv_sim_fm_state_t::generation()
{
    std::lock_guard<orv_sim_realm_mutex> g(m_);
    return generation_;
}

std::vector<orv_sim_fm_callback_t> orv_sim_fm_state_t::callbacks()
{
    std::lock_guard<orv_sim_realm_mutex> g(m_);
    std::vector<orv_sim_fm_callback_t> v;
    for (auto &c : callbacks_)
        v.push_back(c.second);
    return v;
}

std::vector<orv_sim_fm_write_t> orv_sim_fm_state_t::writes()
{
    std::lock_guard<orv_sim_realm_mutex> g(m_);
    std::vector<orv_sim_fm_write_t> v;
    for (auto &w : writes_)
        v.push_back(w.second);
    return v;
}

void orv_sim_fm_state_t::head(void *res, orv_status_t status)
{
    auto *h = static_cast<res_head *>(res);
    h->status = status;
    h->reply_serial.fm_generation = generation_;
    h->reply_serial.reply_seq = ++reply_seq_;
}

/* False (and the result answered) when obj is not this manager's. */
bool orv_sim_fm_state_t::owner(uint64_t obj, void *res)
{
    auto mv = moved_.find(obj);
    if (mv != moved_.end()) {
        head(res, FM_WRONG_MGR);
        static_cast<res_head *>(res)->mgr_id = mv->second;
        return false;
    }
    if (objects_.find(obj) == objects_.end()) {
        head(res, FM_NO_SUCH_OBJECT);
        return false;
    }
    return true;
}

void orv_sim_fm_state_t::attrs(const orv_sim_fm_object_t &o, orv_stor_attr_set_v1_t *out)
{
    held *h = held_.back();
    h->common.valid_attrs = 0xFFFFFFFF;
    h->common.info_id = o.obj_id;
    h->common.rsrc_length = o.length;
    h->common.rsrc_capacity_used = o.capacity_used;
    /* The version the capabilities handed out carry: stored on the
     * components with the rest, it is the one a rebuild's fence set (as
     * 0 it undid the fence, and the devices refused every capability of
     * the file after a chmod, a touch or a truncate). */
    h->common.sec_cap_ver = o.cap_version;
    h->common.time_data_mod = o.data_mod;
    h->common.time_attr_mod = o.attr_mod;
    h->agg.valid_attrs = 0xFFFFFFFF;
    h->agg.type = o.layout.type;
    h->agg.layout_info = o.layout;
    out->type = 3; /* an object */
    out->u.obj.common.type = 1;
    out->u.obj.common.u.v1.size = 1;
    out->u.obj.common.u.v1.data = &h->common;
    out->u.obj.agg.type = 1;
    out->u.obj.agg.u.v1.size = 1;
    out->u.obj.agg.u.v1.data = &h->agg;
    if (!o.fs_obj)
        return;
    h->common.time_create = o.create;
    h->fs_obj.valid_attrs = 0x1f5;
    h->fs_obj.obj_type = (orv_fs_obj_type_t)o.obj_type;
    h->fs_obj.owner = o.owner;
    h->fs_obj.pgroup = o.group;
    h->fs_obj.acl_generation = o.acl_generation;
    h->fs_obj.mgr_id = self_;
    h->fs_obj.link_count = reported_links(o);
    h->fs_obj.flags = o.flags;
    out->u.obj.fs_obj.type = 1;
    out->u.obj.fs_obj.u.v1.size = 1;
    out->u.obj.fs_obj.u.v1.data = &h->fs_obj;
    h->aces.resize(o.acl.size());
    for (size_t i = 0; i < o.acl.size(); i++) {
        h->aces[i] = orv_fs_ace_attr_t{};
        h->aces[i].attr_index = (orv_stor_attr_idx_t)(i + 1); /* list indexes count from 1 */
        h->aces[i].ace = o.acl[i];
    }
    h->fs_ace.attrs.size = (orv_rpc_arrdim_t)h->aces.size();
    h->fs_ace.attrs.data = h->aces.data();
    out->u.obj.fs_ace.type = 1;
    out->u.obj.fs_ace.u.v1.size = 1;
    out->u.obj.fs_ace.u.v1.data = &h->fs_ace;
    if (o.obj_type == 4 || o.obj_type == 5) {
        /* A block or character device: its numbers. */
        h->fs_dev.valid_attrs = 0x3;
        h->fs_dev.major = o.dev_major;
        h->fs_dev.minor = o.dev_minor;
        out->u.obj.fs_dev.type = 1;
        out->u.obj.fs_dev.u.v1.size = 1;
        out->u.obj.fs_dev.u.v1.data = &h->fs_dev;
    }
    if (o.obj_type == 1) {
        /* A directory: its version. */
        h->fs_dir.valid_attrs = 0x1;
        h->fs_dir.dir_version = dir_version_;
        out->u.obj.fs_dir.type = 1;
        out->u.obj.fs_dir.u.v1.size = 1;
        out->u.obj.fs_dir.u.v1.data = &h->fs_dir;
    }
    /* The directories that name it; a root directory is its own. */
    std::vector<orv_stor_obj_id_t> parents = o.parents;
    if (parents.empty() && o.obj_type == 1)
        parents.push_back(o.obj_id);
    if (parents.empty())
        return;
    h->parents.resize(parents.size());
    for (size_t i = 0; i < parents.size(); i++) {
        h->parents[i] = orv_fs_parent_info_attr_t{};
        h->parents[i].attr_index = (orv_stor_attr_idx_t)(i + 1);
        h->parents[i].parent_info.obj_id = parents[i];
    }
    h->fs_parent.attrs.size = (orv_rpc_arrdim_t)h->parents.size();
    h->fs_parent.attrs.data = h->parents.data();
    out->u.obj.fs_parent_info.type = 1;
    out->u.obj.fs_parent_info.u.v1.size = 1;
    out->u.obj.fs_parent_info.u.v1.data = &h->fs_parent;
}

/* Under the lock: the parent list of child (when held here) names dir
 * while dir holds a name of it, and no more once it holds none: a link
 * adds a directory, and the last of its names there takes it away. */
void orv_sim_fm_state_t::parent_recheck(uint64_t child, uint64_t dir)
{
    auto d = dirs_.find(dir);
    bool named = false;
    if (d != dirs_.end())
        for (const orv_sim_fm_dir_t::entry &e : d->second.entries())
            named |= e.obj.obj_id == child;
    (void)parent_named(child, objects_[dir].obj_id, named);
}

/* Under the lock: child (when held here) is named by dir, or no more;
 * whether its parents changed (the caller stores its attributes once
 * every change of the call is made). */
bool orv_sim_fm_state_t::parent_named(uint64_t child, const orv_stor_obj_id_t &dir, bool named)
{
    auto it = objects_.find(child);
    if (it == objects_.end())
        return false;
    std::vector<orv_stor_obj_id_t> &ps = it->second.parents;
    for (auto p = ps.begin(); p != ps.end(); ++p)
        if (p->obj_id == dir.obj_id) {
            if (named)
                return false;
            ps.erase(p);
            return true;
        }
    if (named)
        ps.push_back(dir);
    return named;
}

/* A file range as one component range that covers what each component
 * holds of it, from the layout's own geometry, in whole stripe units: a
 * striped layout's components hold a unit of every stripe (of their
 * group's stripes, in a grouped layout), a mirror's the file's own
 * offsets. A write's read of the rest of a stripe stays inside it. The
 * file range itself where the geometry cannot say. */
static void component_range(const orv_agg_layout_hdr_t &layout, size_t count, uint64_t off, uint64_t len,
                            uint64_t *comp_off, uint64_t *comp_len)
{
    *comp_off = off;
    *comp_len = len;
    orv_uint32_t unit = 0;
    if (orv_sam_stripe_unit_size(&layout, &unit) != ORV_OK || unit == 0 || count == 0 || len > ~0ull - off)
        return;
    orv_sam_calculate_component_range_res_t res;
    orv_sam_calculate_component_range_res_init(&res);
    if (orv_sam_calculate_component_range_res_setup((orv_uint16_t)count, &res) != ORV_OK)
        return;
    if (orv_sam_calculate_component_range(&layout, (orv_uint16_t)count, off, len, &res) == ORV_OK) {
        uint64_t lo = ~0ull, hi = 0;
        for (size_t i = 0; i < count; i++)
            if (res.lengths[i] != 0) {
                lo = std::min<uint64_t>(lo, res.starts[i] / unit * unit);
                hi = std::max<uint64_t>(hi, (res.starts[i] + res.lengths[i] + unit - 1) / unit * unit);
            }
        if (lo < hi) {
            *comp_off = lo;
            *comp_len = hi - lo;
        }
    }
    orv_sam_calculate_component_range_res_teardown(&res);
}

bool orv_sim_fm_state_t::map_cap(const orv_sim_fm_object_t &o, uint64_t off, uint64_t len, bool write,
                                 orv_sm_map_cap_t *out)
{
    held *h = held_.back();
    h->comps.resize(o.devices.size());
    std::vector<orv_sim_fm_grant_t> grants(o.devices.size());
    uint64_t comp_off, comp_len;
    component_range(o.layout, o.devices.size(), off, len, &comp_off, &comp_len);
    orv_agg_comp_state_t whole = ORV_AGG_COMP_STATE_NORMAL;
    for (size_t i = 0; i < o.devices.size(); i++) {
        h->comps[i] = orv_agg_comp_obj_t{};
        h->comps[i].dev_id = o.devices[i];
        const auto ds = device_states_.find(o.devices[i]);
        h->comps[i].avail_state = ds == device_states_.end() ? (orv_agg_comp_state_t)ORV_AGG_COMP_STATE_NORMAL : ds->second;
        if (h->comps[i].avail_state != ORV_AGG_COMP_STATE_NORMAL)
            whole = h->comps[i].avail_state;
        /* The first and the last keep the object's attributes: losing
         * one device leaves them readable (a mirrored directory's too). */
        if (i == 0 || i + 1 == o.devices.size())
            h->comps[i].comp_flags = ORV_AGG_COMP_FLAG_ATTR_STORING;
        grants[i].obj = o.obj_id.obj_id;
        grants[i].perm = write ? 0xFFFFFFFF : 0x1; /* read-only: the read bit alone */
        grants[i].range_off = comp_off;
        grants[i].range_len = comp_len;
        grants[i].cap_version = o.cap_version;
    }
    out->map.map_hdr.version = 1;
    out->map.map_hdr.avail_state = whole; /* NORMAL: every component usable */
    out->map.map_hdr.obj_id = o.obj_id;
    out->map.layout_hdr = o.layout;
    out->map.components.size = (orv_rpc_arrdim_t)h->comps.size();
    out->map.components.data = h->comps.data();
    out->offset = off;
    out->length = len;
    out->handle = ++next_id_;
    out->expiration_time = now_plus(lease_s_);
    out->action_mask = write ? ACTIONS_ALL : ACTIONS_ALL & ~ACTIONS_WRITE_CLASS;
    return caps_.fill(grants, out);
}

void orv_sim_fm_state_t::get_r_cap(void *args, void *res)
{
    rcaps_++;
    auto *a = static_cast<orv_fm_obj_get_r_capability_rpc_args_v6_t *>(args);
    auto *r = static_cast<orv_fm_obj_get_r_capability_rpc_res_v1_t *>(res);
    if (awol_) {
        head(res, FM_AWOL);
        return;
    }
    if (!owner(a->obj_id.obj_id, res))
        return;
    const orv_sim_fm_object_t &o = objects_[a->obj_id.obj_id];
    const uint32_t desired = o.obj_type == 1 && dir_cb_type_ >= 0 ? (uint32_t)dir_cb_type_ : a->desired_cb_type;
    if (desired != 0) {
        /* A live callback of this client on the object is renewed, else
         * a new one granted. */
        orv_sim_fm_callback_t *cb = nullptr;
        auto it = callbacks_.find(a->callback_id);
        if (it != callbacks_.end() && it->second.handle == a->cb_client_handle)
            cb = &it->second;
        if (cb == nullptr) {
            orv_sim_fm_callback_t fresh;
            fresh.id = ++next_id_;
            fresh.handle = a->cb_client_handle;
            fresh.obj = a->obj_id.obj_id;
            cb = &(callbacks_[fresh.id] = fresh);
        }
        cb->type = desired;
        cb->expires = now_plus(lease_s_);
        head(res, ORV_OK);
        cb->reply_seq = reply_seq_;
        r->callback_id = cb->id;
        r->callback_type = cb->type;
        r->cb_client_handle = cb->handle;
        r->cb_expiration_time = cb->expires;
    } else {
        head(res, ORV_OK);
    }
    attrs(o, &r->attrs);
    r->perm_word1 = access_of(o);
    if (!map_cap(o, 0, ~0ull, false, &r->map_cap))
        r->status = FM_NO_SUCH_OBJECT;
}

void orv_sim_fm_state_t::start_write(void *args, void *res)
{
    auto *a = static_cast<orv_fm_obj_start_write_rpc_args_v1_t *>(args);
    auto *r = static_cast<orv_fm_obj_start_write_rpc_res_v1_t *>(res);
    if (!owner(a->obj_id.obj_id, res))
        return;
    /* A callback this manager does not hold (it restarted, or the
     * callback ended): the client must take a new one first. */
    if (a->callback_id != 0 && callbacks_.find(a->callback_id) == callbacks_.end()) {
        head(res, FM_BAD_CB_ID);
        return;
    }
    orv_sim_fm_object_t &o = objects_[a->obj_id.obj_id];
    rebuild_lost(o);
    /* The bytes of a failed write past the length go before a new write
     * may grow the file over them; once it is open, its own bytes past
     * the length hold the cut off until every write has ended. */
    repair_failed_writes(a->obj_id.obj_id);
    if (breaker_)
        for (auto it = callbacks_.begin(); it != callbacks_.end();) {
            /* Another client's callback on the object: broken to none. */
            if (it->second.obj == a->obj_id.obj_id && it->second.id != a->callback_id) {
                to_break_.emplace_back(it->second, a->obj_id);
                it = callbacks_.erase(it);
            } else {
                ++it;
            }
        }
    orv_sim_fm_write_t w;
    w.id = ++next_id_;
    w.obj = a->obj_id.obj_id;
    w.offset = a->offset;
    w.length = a->length;
    head(res, ORV_OK);
    /* The caller's callback stays as it is: a type of none would make
     * the client drop it, and its next start write would find none. */
    auto cb = callbacks_.find(a->callback_id);
    if (cb != callbacks_.end() && cb->second.obj == a->obj_id.obj_id) {
        r->new_callback_type = (orv_fm_cb_type_t)cb->second.type;
        cb->second.reply_seq = reply_seq_;
    }
    r->write_id = w.id;
    r->write_exp_time = now_plus(lease_s_);
    r->offset = a->offset;
    r->length = a->length;
    r->delta_cap_used = (orv_stor_delta_len_t)delta_;
    attrs(o, &r->attrs);
    if (!map_cap(o, a->offset, a->length, true, &r->map_cap)) {
        r->status = FM_NO_SUCH_OBJECT;
        return;
    }
    w.cap_handle = r->map_cap.handle;
    w.lease_end = orv_sim_realm_steady_s() + lease_s_;
    writes_[w.id] = w;
    /* A forgotten write opened again (a start write over its range after
     * its end found it unknown): the open write counts its bytes now. */
    for (auto f = forgotten_.begin(); f != forgotten_.end(); ++f)
        if (f->second.reopening && f->second.w.obj == w.obj && f->second.w.offset == w.offset &&
            f->second.w.length == w.length) {
            forgotten_.erase(f);
            break;
        }
}

orv_status_t orv_sim_fm_state_t::end_one(const orv_fm_obj_end_write_element_args_t &e)
{
    if (!elem_script_.empty()) {
        orv_status_t s = elem_script_.front();
        elem_script_.erase(elem_script_.begin());
        if (s != ORV_OK)
            return s;
    }
    auto w = writes_.find(e.write_id);
    if (w == writes_.end()) {
        /* A forgotten write's end with no length is its last; one with a
         * length is opened again (answered below as unknown). */
        if (auto f = forgotten_.find(e.write_id); f != forgotten_.end()) {
            const uint64_t obj = f->second.w.obj;
            if (e.new_attrs.off_plus_len != 0) {
                f->second.reopening = true;
            } else {
                forgotten_.erase(f);
                repair_failed_writes(obj);
            }
        }
        /* A resent element the client cleared is done already; so is the
         * end of a write this manager ended (its first reply lost with a
         * connection): answered again, applied once. */
        if (e.cap_handle == 0 && e.callback_id == 0)
            return ORV_OK;
        const std::pair<uint64_t, uint64_t> key((uint64_t)e.write_id, (uint64_t)e.cap_handle);
        return std::find(ended_.begin(), ended_.end(), key) != ended_.end() ? ORV_OK : FM_BAD_WRITE_ID;
    }
    auto o = objects_.find(w->second.obj);
    if (o != objects_.end()) {
        const orv_sm_release_caps_new_attrs_t &n = e.new_attrs;
        /* The length an element carries is the end of what went through
         * its capability (0 for one that only set times), not the file's:
         * exact or not, it only grows the file. A cut comes with a
         * setattr. */
        if (n.flags & (NEW_ATTRS | NEW_ATTRS_EXACT)) {
            const bool grows = n.off_plus_len > o->second.length;
            o->second.length = std::max<uint64_t>(o->second.length, n.off_plus_len);
            o->second.capacity_used = n.rsrc_capacity_used;
            if (!(n.flags & NEW_ATTRS_PENDING)) {
                o->second.data_mod = n.time_data_mod;
                o->second.attr_mod = n.time_attr_mod;
            }
            /* Storage keeps the length in its shadow page too, where a
             * holder of an exclusive callback reads it: the length a
             * write not in exclusive mode brought goes there as well (one
             * in exclusive mode the holder sets there itself). */
            if (grows && !(n.flags & (NEW_ATTRS_EXACT | NEW_ATTRS_PENDING)) && length_setter_)
                length_setter_(o->second, true);
        }
    }
    if (ended_.size() >= kEnded)
        ended_.pop_front();
    ended_.emplace_back(w->second.id, w->second.cap_handle);
    const uint64_t obj = w->second.obj;
    writes_.erase(w);
    repair_failed_writes(obj);
    return ORV_OK;
}

void orv_sim_fm_state_t::repair_failed_writes(uint64_t obj)
{
    auto it = objects_.find(obj);
    if (it == objects_.end() || it->second.failed_write_end == 0)
        return;
    orv_sim_fm_object_t &o = it->second;
    if (o.failed_write_end <= o.length) {
        o.failed_write_end = 0; /* inside the file: its bytes are the file's to hold */
        return;
    }
    /* The bytes past the length of an open write, or of one a restart
     * forgot that its client has yet to end or open again, are still to
     * be counted: the latter for a lease of time passed, whatever the
     * wall clock was set to meanwhile (set ahead, it cut bytes of a write
     * its client had yet to report again). */
    if (forgotten_write_out(obj, orv_sim_realm_steady_s()))
        return;
    for (const auto &w : writes_)
        if (w.second.obj == obj)
            return;
    o.failed_write_end = 0;
    if (component_cutter_)
        component_cutter_(o, std::max(o.length, o.failed_write_start));
}

bool orv_sim_fm_state_t::forgotten_write_out(uint64_t obj, int64_t steady) const
{
    for (const auto &f : forgotten_)
        if (f.second.w.obj == obj && steady <= f.second.w.lease_end)
            return true;
    return false;
}

void orv_sim_fm_state_t::end_write(void *args, void *res)
{
    auto *a = static_cast<orv_fm_obj_end_write_rpc_args_v1_t *>(args);
    auto *r = static_cast<orv_fm_obj_end_write_rpc_res_v3_t *>(res);
    head(res, ORV_OK);
    if (a->end_write_type == 1) {
        r->elem_status = end_one(a->elem);
        return;
    }
    held *h = held_.back();
    h->elems.resize(a->elems.size);
    h->elem_flags.assign(a->elems.size, 0);
    for (orv_rpc_arrdim_t i = 0; i < a->elems.size; i++) {
        h->elems[i] = orv_fm_obj_end_write_element_res_t{};
        h->elems[i].status = end_one(a->elems.data[i]);
    }
    r->elem_results.size = a->elems.size;
    r->elem_results.data = h->elems.data();
    r->res_flags.size = a->elems.size;
    r->res_flags.data = h->elem_flags.data();
}

void orv_sim_fm_state_t::renew(void *args, void *res, bool v2)
{
    auto *a = static_cast<orv_fm_renew_callback_rpc_args_v1_t *>(args);
    if (awol_) {
        head(res, FM_AWOL);
        return;
    }
    auto it = callbacks_.find(a->callback_id);
    if (it == callbacks_.end()) {
        head(res, FM_BAD_CB_ID);
        return;
    }
    orv_sim_fm_callback_t &cb = it->second;
    if (a->upgrade_callback_type != 0)
        cb.type = a->upgrade_callback_type;
    cb.expires = now_plus(lease_s_);
    head(res, ORV_OK);
    cb.reply_seq = reply_seq_;
    if (v2) {
        auto *r = static_cast<orv_fm_renew_callback_rpc_res_v2_t *>(res);
        r->callback_type = cb.type;
        r->cb_exp_time = cb.expires;
    } else {
        auto *r = static_cast<orv_fm_renew_callback_rpc_res_v1_t *>(res);
        r->callback_type = cb.type;
        r->cb_exp_time = cb.expires;
    }
}

void orv_sim_fm_state_t::userquota(void *args, void *res)
{
    auto *a = static_cast<orv_fm_userquota_get_rpc_args_v1_t *>(args);
    auto *r = static_cast<orv_fm_userquota_get_rpc_res_v1_t *>(res);
    head(res, ORV_OK);
    held *h = held_.back();
    h->quotas = quotas_;
    for (orv_sm_userquota_info_t &q : h->quotas)
        q.key = a->key;
    r->quota_infos.size = (orv_uint32_t)h->quotas.size();
    r->quota_infos.data = h->quotas.empty() ? nullptr : h->quotas.data();
}

void orv_sim_fm_state_t::translate(void *args, void *res)
{
    auto *a = static_cast<orv_fm_id_identity_translate_rpc_args_v1_t *>(args);
    auto *r = static_cast<orv_fm_id_identity_translate_rpc_res_v1_t *>(res);
    head(res, ORV_OK);
    for (auto &m : identities_) {
        int cmp = 1;
        if (orv_identity_cmp(&m.first, &a->identity, &cmp) == ORV_OK && cmp == 0)
            r->identity = m.second;
    }
}

bool orv_sim_fm_state_t::serve(const orv_rpc_gen_op_t *op, void *const *ins, void *const *outs,
                               const orv_sim_fm_caller_t *caller)
{
    if (op->nins == 0 || op->nouts == 0)
        return false;
    std::unique_lock<orv_sim_realm_mutex> g(m_);
    /* The caller is the request's while the lock is held for it. */
    caller_ = caller;
    struct forget {
        const orv_sim_fm_caller_t *&c;
        std::unique_lock<orv_sim_realm_mutex> &held;
        ~forget()
        {
            if (held.owns_lock())
                c = nullptr;
        }
    } forget_caller{caller_, g};
    held_.push_back(new held);
    unsigned v = version_of(op);
    const refusal_op_t scripted = named(op, "orv_fm_lookup_rpc_v")       ? REFUSE_LOOKUP
                                  : named(op, "orv_fm_readdir_rpc_v")    ? REFUSE_READDIR
                                  : named(op, "orv_fm_dir_check_rpc_v")  ? REFUSE_DIR_CHECK
                                  : named(op, "orv_fm_obj_setattr_rpc_v") ? REFUSE_SETATTR
                                  : named(op, "orv_fm_userquota_get_rpc_v") ? REFUSE_USERQUOTA
                                                                         : REFUSE_OPS;
    if (scripted != REFUSE_OPS && refused(scripted, outs[0]))
        return true;
    if (named(op, "orv_fm_obj_get_r_capability_rpc_v") && v >= 6)
        get_r_cap(ins[0], outs[0]);
    else if (named(op, "orv_fm_obj_start_write_rpc_v"))
        start_write(ins[0], outs[0]);
    else if (named(op, "orv_fm_obj_end_write_rpc_v") && v == 3)
        end_write(ins[0], outs[0]);
    else if (named(op, "orv_fm_renew_callback_rpc_v"))
        renew(ins[0], outs[0], v >= 2);
    else if (named(op, "orv_fm_obj_setattr_rpc_v"))
        setattr(ins[0], outs[0], v);
    else if (named(op, "orv_fm_userquota_get_rpc_v"))
        userquota(ins[0], outs[0]);
    else if (named(op, "orv_fm_id_identity_translate_rpc_v"))
        translate(ins[0], outs[0]);
    else if (named(op, "orv_fm_readdir_rpc_v"))
        readdir(ins[0], outs[0]);
    else if (named(op, "orv_fm_lookup_rpc_v") && v < 5)
        lookup(ins[0], outs[0]); /* later versions with their piggyback: names() */
    else if (named(op, "orv_fm_ogroup_info_get_rpc_v"))
        ogroup_info(ins[0], outs[0]);
    else if (named(op, "orv_fm_dir_check_rpc_v"))
        dir_check(ins[0], outs[0]);
    else if (named(op, "orv_fm_obj_report_io_error_rpc_v"))
        report_io_error(ins[0], outs[0]);
    else if (!names(op, ins, outs) && !cancel(op, ins[0], outs[0]))
        return false;
    /* The holders are told before the writer is answered. */
    std::vector<std::pair<orv_sim_fm_callback_t, orv_stor_obj_id_t>> broken;
    broken.swap(to_break_);
    conflict_breaker_t breaker = breaker_;
    caller_ = nullptr;
    g.unlock();
    for (auto &b : broken)
        breaker(b.first, b.second);
    return true;
}

void orv_sim_fm_state_t::grant(const orv_sim_fm_callback_t &cb)
{
    std::lock_guard<orv_sim_realm_mutex> g(m_);
    callbacks_[cb.id] = cb;
}

void orv_sim_fm_state_t::set_conflict_breaker(conflict_breaker_t breaker)
{
    std::lock_guard<orv_sim_realm_mutex> g(m_);
    breaker_ = std::move(breaker);
}

orv_status_t orv_sim_fm_state_t::set_length_as_another_client(uint64_t obj, uint64_t length,
                                                              const holder_breaker_t &brk)
{
    /* A holder answering its break may ask for the file again at once,
     * and is granted a callback with the length of before: the change
     * applies only in a hold of the lock that finds no callback on the
     * file, breaking in rounds until then. */
    std::unique_lock<orv_sim_realm_mutex> g(m_);
    for (;;) {
        /* A callback a restart forgot is not broken: its holder keeps what
         * it covered until it expires, so the change waits for that, in
         * every round (a restart may come while breaks are out). */
        const int64_t now = orv_sim_realm_now().ts_sec;
        if (now <= forgotten_until_) {
            const int64_t until = forgotten_until_;
            g.unlock();
            orv_sim_realm_sleep_ms((uint64_t)(until - now + 1) * 1000u);
            g.lock();
            continue;
        }
        auto it = objects_.find(obj);
        if (it == objects_.end() || it->second.obj_type != 2)
            return FM_NO_SUCH_OBJECT;
        /* Nor is a write whose id it forgot: its end, reported again
         * after the change, would count its bytes back past the cut. */
        const int64_t steady = orv_sim_realm_steady_s();
        if (steady <= it->second.writes_forgotten_until) {
            const int64_t until = it->second.writes_forgotten_until;
            g.unlock();
            orv_sim_realm_sleep_ms((uint64_t)(until - steady + 1) * 1000u);
            g.lock();
            continue;
        }
        const orv_stor_obj_id_t id = it->second.obj_id;
        /* Each break carries a serial of its own, newer than every reply
         * the holder saw, or it would take the break as stale. */
        std::vector<orv_sim_fm_callback_t> holders;
        for (const auto &c : callbacks_)
            if (c.second.obj == obj) {
                holders.push_back(c.second);
                holders.back().reply_seq = ++reply_seq_;
            }
        if (holders.empty()) {
            /* Nor while a write of the file is open: a holder ends its
             * writes in its break's work, after it answers, and an end
             * after the change would count its bytes back past the cut.
             * A write not ended within its lease is its client's no more. */
            if (open_write(obj, steady)) {
                g.unlock();
                orv_sim_realm_sleep_ms(50);
                g.lock();
                continue;
            }
            orv_sim_fm_object_t &o = it->second;
            change_length(o, length);
            o.data_mod = o.attr_mod = now_plus(0);
            return ORV_OK;
        }
        g.unlock();
        bool all_let_go = true;
        std::vector<const orv_sim_fm_callback_t *> ended;
        for (const auto &c : holders) {
            if (brk(c, id))
                ended.push_back(&c);
            else
                all_let_go = false;
        }
        g.lock();
        /* A reply naming the callback made after its break's serial (the
         * holder's start write or setattr meanwhile) makes the holder take
         * the break as stale and keep the callback: it stays, broken again
         * in the next round. */
        for (const orv_sim_fm_callback_t *c : ended) {
            auto cb = callbacks_.find(c->id);
            if (cb != callbacks_.end() && cb->second.reply_seq <= c->reply_seq)
                callbacks_.erase(cb);
        }
        if (!all_let_go)
            return ORV_E_UNREACHABLE;
    }
}

void orv_sim_fm_state_t::change_length(orv_sim_fm_object_t &o, uint64_t length)
{
    const bool shrinks = length < o.length, grows = length > o.length;
    o.length = length;
    if (o.obj_type != 2)
        return;
    if (shrinks && component_cutter_)
        component_cutter_(o, o.length);
    else if (grows && length_setter_)
        length_setter_(o, false);
}

bool orv_sim_fm_state_t::open_write(uint64_t obj, int64_t steady) const
{
    for (const auto &w : writes_)
        if (w.second.obj == obj && steady <= w.second.lease_end)
            return true;
    return false;
}

void orv_sim_fm_state_t::forget_object(uint64_t obj)
{
    std::lock_guard<orv_sim_realm_mutex> g(m_);
    objects_.erase(obj);
}

void orv_sim_fm_state_t::set_access(uint32_t access)
{
    std::lock_guard<orv_sim_realm_mutex> g(m_);
    access_ = access;
    access_by_acl_ = false;
}

void orv_sim_fm_state_t::set_access_by_acl()
{
    std::lock_guard<orv_sim_realm_mutex> g(m_);
    access_by_acl_ = true;
}

/* Under the lock: the access word of o for the request's caller. */
uint32_t orv_sim_fm_state_t::access_of(const orv_sim_fm_object_t &o) const
{
    if (!access_by_acl_)
        return access_;
    const orv_sim_fm_caller_t *c = caller_;
    constexpr orv_uint16_t kAllow = 1, kDeny = 2, kInheritOnly = 0x0800;
    if (c == nullptr || (c->user.type == ORV_IDENTITY_TYPE_UID && c->user.u.uid == 0)) {
        /* The superuser may do anything but run a file that nobody may
         * run, as a kernel lets it. */
        if (o.obj_type == ORV_FS_OBJ_TYPE_DIR)
            return 0xFFFFFFFFu;
        for (const orv_fs_ace_t &e : o.acl)
            if (!(e.info & kInheritOnly) && (e.info & 0xff) == kAllow && (e.permissions & ORV_ACL_PERM_x))
                return 0xFFFFFFFFu;
        return 0xFFFFFFFFu & ~(uint32_t)ORV_ACL_PERM_x;
    }
    uint32_t allowed = 0, denied = 0;
    for (const orv_fs_ace_t &e : o.acl) {
        if (e.info & kInheritOnly)
            continue;
        const orv_identity_t &id = e.identity;
        bool names = (id.type == ORV_IDENTITY_TYPE_ORV_GID && id.u.uid == 1) ||
                     (id.type == c->user.type && id.type == ORV_IDENTITY_TYPE_UID && id.u.uid == c->user.u.uid);
        for (orv_uint32_t gid : c->gids)
            names = names || (id.type == ORV_IDENTITY_TYPE_GID && id.u.uid == gid);
        if (!names)
            continue;
        if ((e.info & 0xff) == kAllow)
            allowed |= e.permissions;
        else if ((e.info & 0xff) == kDeny)
            denied |= e.permissions;
    }
    return allowed & ~denied;
}

void orv_sim_fm_state_t::refuse_next(refusal_op_t op, orv_status_t status, unsigned count)
{
    std::lock_guard<orv_sim_realm_mutex> g(m_);
    refusals_[op].status = status;
    refusals_[op].count = count;
}

bool orv_sim_fm_state_t::refused(refusal_op_t op, void *res)
{
    refusal_t &r = refusals_[op];
    if (r.count == 0)
        return false;
    r.count--;
    if (op == REFUSE_LOOKUP)
        lookups_++;
    else if (op == REFUSE_READDIR)
        readdirs_++;
    else if (op == REFUSE_DIR_CHECK)
        dir_checks_++;
    head(res, r.status);
    return true;
}

void orv_sim_fm_state_t::set_dir_version(uint32_t version)
{
    std::lock_guard<orv_sim_realm_mutex> g(m_);
    dir_version_ = version;
}

void orv_sim_fm_state_t::set_dir_callback_type(int type)
{
    std::lock_guard<orv_sim_realm_mutex> g(m_);
    dir_cb_type_ = type;
}

void orv_sim_fm_state_t::set_basic_permissions_only(bool on)
{
    std::lock_guard<orv_sim_realm_mutex> g(m_);
    basic_perms_ = on;
}

void orv_sim_fm_state_t::set_setattr_callback_type(int type)
{
    std::lock_guard<orv_sim_realm_mutex> g(m_);
    setattr_cb_type_ = type;
}

std::vector<orv_sim_fm_setattr_t> orv_sim_fm_state_t::setattrs()
{
    std::lock_guard<orv_sim_realm_mutex> g(m_);
    return setattrs_;
}

void orv_sim_fm_state_t::setattr(void *args, void *res, unsigned version)
{
    /* Versions 1 to 3 share one layout; 4 adds the ACL mode. */
    const orv_stor_obj_id_t *obj;
    const orv_stor_attr_set_v1_t *set;
    const orv_fs_ace_a *aces;
    orv_fm_cb_id_t cb_id;
    orv_sim_fm_setattr_t rec;
    rec.version = version;
    if (version >= 4) {
        auto *a = static_cast<orv_fm_obj_setattr_rpc_args_v4_t *>(args);
        obj = &a->obj_id;
        set = &a->attr_set;
        aces = &a->aces;
        cb_id = a->callback_id;
        rec.acl_mode = a->acl_mode;
    } else {
        auto *a = static_cast<orv_fm_obj_setattr_rpc_args_v1_t *>(args);
        obj = &a->obj_id;
        set = &a->attr_set;
        aces = &a->aces;
        cb_id = a->callback_id;
        rec.acl_mode = 1;
    }
    auto *r = static_cast<orv_fm_obj_setattr_rpc_res_v1_t *>(res);
    if (!owner(obj->obj_id, res))
        return;
    for (orv_rpc_arrdim_t i = 0; i < aces->size; i++)
        rec.aces.push_back(aces->data[i]);
    if (basic_perms_)
        for (const orv_fs_ace_t &e : rec.aces)
            if (e.permissions & 0x3ff000) {
                setattrs_.push_back(rec);
                head(res, 14046);
                return;
            }
    orv_sim_fm_object_t &o = objects_[obj->obj_id];
    /* What the object's storage keeps changed: stored once, at the end
     * (a client may read times and length from storage, not from us). */
    bool stored = false;
    if (set->type == 3 && set->u.obj.common.type == 1 && set->u.obj.common.u.v1.size == 1) {
        const orv_stor_attr_obj_common_v1_t &c = set->u.obj.common.u.v1.data[0];
        rec.common_mask = c.valid_attrs;
        stored = (c.valid_attrs & (0x8 | 0x80 | 0x200)) != 0;
        if (c.valid_attrs & 0x8) {
            change_length(o, c.rsrc_length);
            rec.length = c.rsrc_length;
        }
        if (c.valid_attrs & 0x80)
            o.data_mod = rec.data_mod = c.time_data_mod;
        if (c.valid_attrs & 0x200)
            o.attr_mod = rec.attr_mod = c.time_attr_mod;
    }
    /* The fs flags (setuid, setgid, sticky, ...) stick as a create's do. */
    if (set->type == 3 && set->u.obj.fs_obj.type == 1 && set->u.obj.fs_obj.u.v1.size == 1) {
        const orv_stor_attr_obj_fs_obj_v1_t &f = set->u.obj.fs_obj.u.v1.data[0];
        const orv_uint32_t given = f.valid_attrs | f.mod_attrs;
        stored = stored || (given & 0x34) != 0;
        if (given & 0x4)
            o.flags = f.flags;
        /* chown and chgrp: the new owner and primary group take the old
         * ones' entries, so the mode stays what it was. */
        auto take_over = [&](orv_identity_t *was, const orv_identity_t &now) {
            for (orv_fs_ace_t &e : o.acl)
                if (same_identity(e.identity, *was))
                    e.identity = now;
            *was = now;
        };
        if (given & 0x10)
            take_over(&o.owner, f.owner);
        if (given & 0x20)
            take_over(&o.group, f.pgroup);
        if (given & 0x30)
            o.acl_generation++;
    }
    if (!rec.aces.empty()) {
        auto find = [&](const orv_identity_t &id) {
            for (size_t i = 0; i < o.acl.size(); i++)
                if (same_identity(o.acl[i].identity, id))
                    return (ptrdiff_t)i;
            return (ptrdiff_t)-1;
        };
        if (rec.acl_mode == 1 || rec.acl_mode == 3) {
            o.acl = rec.aces;
        } else {
            for (const orv_fs_ace_t &e : rec.aces) {
                ptrdiff_t at = find(e.identity);
                if (rec.acl_mode == 4) {
                    if (at >= 0)
                        o.acl.erase(o.acl.begin() + at);
                } else if (at >= 0) {
                    o.acl[(size_t)at] = e;
                } else {
                    o.acl.push_back(e);
                }
            }
        }
        o.acl_generation++;
        stored = true;
    }
    if (stored)
        store_attrs(obj->obj_id, nullptr);
    setattrs_.push_back(rec);
    head(res, ORV_OK);
    uint32_t type = 0;
    auto cb = callbacks_.find(cb_id);
    if (cb != callbacks_.end()) {
        type = cb->second.type;
        cb->second.reply_seq = reply_seq_;
    }
    r->new_callback_type = setattr_cb_type_ >= 0 ? (orv_fm_cb_type_t)setattr_cb_type_ : (orv_fm_cb_type_t)type;
    attrs(o, &r->attr_set);
}

void orv_sim_fm_state_t::readdir(void *args, void *res)
{
    auto *a = static_cast<orv_fm_readdir_rpc_args_v1_t *>(args);
    auto *r = static_cast<orv_fm_readdir_rpc_res_v1_t *>(res);
    readdirs_++;
    const orv_sim_fm_dir_t *d = parent_dir(a->dir_id.obj_id, res);
    if (d == nullptr)
        return;
    held *h = held_.back();
    const std::vector<orv_sim_fm_dir_t::entry> all = d->entries();
    size_t i = 0;
    while (i < all.size() && all[i].off < a->offset)
        i++;
    h->names.reserve(all.size());
    for (; i < all.size() && h->ents.size() < a->readdir_size; i++) {
        h->names.push_back(all[i].tagged);
        orv_fm_readdir_ent_t e{};
        e.type = (orv_fs_dir_ent_type_t)all[i].type;
        e.obj_id = all[i].obj;
        e.ent_offset = all[i].off;
        e.next_ent_offset = all[i].off + all[i].len;
        e.name.size = (orv_rpc_arrdim_t)h->names.back().size();
        e.name.data = reinterpret_cast<orv_uint8_t *>(h->names.back().data());
        h->ents.push_back(e);
    }
    head(res, 0);
    r->val1 = i == all.size() ? 1 : 0;
    r->entries.size = (orv_rpc_arrdim_t)h->ents.size();
    r->entries.data = h->ents.data();
}

void orv_sim_fm_state_t::lookup(void *args, void *res)
{
    /* Every version's records begin alike. */
    static_assert(offsetof(orv_fm_lookup_rpc_args_v1_t, name) == offsetof(orv_fm_lookup_rpc_args_v6_t, name));
    static_assert(offsetof(orv_fm_lookup_rpc_res_v1_t, map_hint) == offsetof(orv_fm_lookup_rpc_res_v4_t, map_hint));
    auto *a = static_cast<orv_fm_lookup_rpc_args_v1_t *>(args);
    auto *r = static_cast<orv_fm_lookup_rpc_res_v1_t *>(res);
    lookups_++;
    const orv_sim_fm_dir_t *d = parent_dir(a->dir_id.obj_id, res);
    if (d == nullptr)
        return;
    const char *text = reinterpret_cast<const char *>(a->name) + 1;
    const std::string name(text, strnlen(text, sizeof(a->name) - 1));
    for (const orv_sim_fm_dir_t::entry &e : d->entries()) {
        if (e.tagged.size() < 2 || e.tagged.compare(1, e.tagged.size() - 2, name) != 0 ||
            e.tagged.size() - 2 != name.size())
            continue;
        head(res, 0);
        r->mgr_id = self_;
        r->obj_id = e.obj;
        return;
    }
    head(res, FM_NO_SUCH_ENTRY);
}

unsigned orv_sim_fm_state_t::lookups()
{
    std::lock_guard<orv_sim_realm_mutex> g(m_);
    return lookups_;
}

unsigned orv_sim_fm_state_t::rcaps()
{
    std::lock_guard<orv_sim_realm_mutex> g(m_);
    return rcaps_;
}

void orv_sim_fm_state_t::set_acl(uint64_t obj, std::vector<orv_fs_ace_t> acl)
{
    std::lock_guard<orv_sim_realm_mutex> g(m_);
    auto it = objects_.find(obj);
    if (it == objects_.end())
        return;
    it->second.acl = std::move(acl);
    it->second.acl_generation++;
    store_attrs(obj, nullptr);
}

uint64_t orv_sim_fm_state_t::last_lookup_flags()
{
    std::lock_guard<orv_sim_realm_mutex> g(m_);
    return last_lookup_flags_;
}

void orv_sim_fm_state_t::dir_check(void *args, void *res)
{
    auto *a = static_cast<orv_fm_dir_check_rpc_args_v1_t *>(args);
    dir_checks_++;
    if (!owner(a->dir_id.obj_id, res))
        return;
    head(res, 0);
    static_cast<orv_fm_dir_check_rpc_res_v2_t *>(res)->dir_ok = dir_check_;
}

void orv_sim_fm_state_t::set_dir_check(uint8_t check)
{
    std::lock_guard<orv_sim_realm_mutex> g(m_);
    dir_check_ = check;
}

unsigned orv_sim_fm_state_t::readdirs()
{
    std::lock_guard<orv_sim_realm_mutex> g(m_);
    return readdirs_;
}

unsigned orv_sim_fm_state_t::dir_checks()
{
    std::lock_guard<orv_sim_realm_mutex> g(m_);
    return dir_checks_;
}

void orv_sim_fm_state_t::set_group_volume(uint32_t grp, uint32_t vol, orv_timespec_t snaptime)
{
    std::lock_guard<orv_sim_realm_mutex> g(m_);
    group_volumes_[grp] = {vol, snaptime};
}

void orv_sim_fm_state_t::ogroup_info(void *args, void *res)
{
    auto *a = static_cast<orv_fm_ogroup_info_get_rpc_args_v1_t *>(args);
    auto *r = static_cast<orv_fm_ogroup_info_get_rpc_res_v1_t *>(res);
    auto it = group_volumes_.find((uint32_t)a->ogroup_id.grp_id);
    if (it == group_volumes_.end()) {
        head(res, FM_NO_SUCH_OBJECT);
        return;
    }
    head(res, ORV_OK);
    r->ogroup_id = a->ogroup_id;
    r->vol_id = it->second.first;
    r->snaptime = it->second.second;
}
