/*
 * Replaces the calls that the object write utilities make to the storage manager, the file manager
 * and storage access by functions that record what they were asked and answer from a script. A
 * writes object installs them when it is built and removes them when it is destroyed, and the
 * functions reach it through one shared pointer, so at most one may be alive at a time. Apart from
 * the file manager's setattr and the pause, each function records its call first, then takes the
 * next status from its queue, and fills in a result only if that status is ORV_OK.
 */
#include "tests/fs/fm/util/orv_fm_util_writes_fake.h"

#include "fs/fm/util/orv_fm_util_obj_write_calls.h"
#include "storage/sam/orv_sam.h"
#include "storage/sm/client/user/orv_sm_client_calls_user_all.h"

namespace orv_fm_util_test {

namespace {

// The functions have plain signatures with no room for a context, so they find their records here.
// It is null outside the life of a writes object.
writes *current_writes = nullptr;

// Takes the next scripted status. An empty script means success, so a test lists just the answers
// up to its last failure: {5, 0} fails once, and every later call succeeds.
orv_status_t pop(script_queue<orv_status_t> &script)
{
    if (script.empty())
        return ORV_OK;
    orv_status_t st = script.front();
    script.pop_front();
    return st;
}

// Copies values out of the arguments instead of keeping pointers to them. A version number of 0
// means that the attribute group is absent, and its v1 pointer must not be read then.
orv_status_t w_setattr(orv_sec_creds_t *, orv_uint32_t, orv_sm_setattr_args_t *a, orv_sm_setattr_res_t *r)
{
    writes &w = *current_writes;
    writes::setattr_seen s;
    s.obj = a->obj_id;
    s.target = a->target_mgr;
    const orv_sm_attr_set_obj_t &o = a->set_attributes->u.obj;
    s.has_fs_obj = o.fs_obj_vers != 0;
    if (s.has_fs_obj)
        s.acl_generation = o.fs_obj.v1->acl_generation;
    if (o.common_vers != 0) {
        s.common_valid = o.common.v1->valid_attrs;
        s.rsrc_length = o.common.v1->rsrc_length;
    }
    s.read_back = a->get_attributes != nullptr;
    w.setattrs.push_back(s);
    orv_status_t st = pop(w.setattr_script);
    // The answer set is filled only if the call succeeds, the caller asked for attributes and gave
    // a place for them, and the test supplied a filler.
    if (st == ORV_OK && s.read_back && r->attributes != nullptr && w.read_back)
        w.read_back(r->attributes);
    return st;
}

orv_status_t w_get_caps(orv_sec_creds_t *, orv_uint32_t, orv_sm_get_caps_args_t *a, orv_sm_get_caps_res_t *r)
{
    writes &w = *current_writes;
    writes::caps_seen c;
    c.target = a->target_mgr;
    c.obj = a->obj_id;
    c.create_time = a->cap_spec.obj_create_time;
    c.key_type = a->cap_spec.key_type;
    c.value1 = a->cap_spec.value1;
    c.value2 = a->cap_spec.value2;
    c.value3 = a->cap_spec.value3;
    c.actions = (orv_uint32_t)a->cap_spec.action_mask;
    c.offset = a->cap_spec.offset;
    c.length = a->cap_spec.length;
    c.share_mode = a->share_mode;
    c.options = a->options;
    w.get_caps.push_back(c);
    orv_status_t st = pop(w.get_caps_script);
    if (st == ORV_OK) {
        r->cap.handle = w.caps_handle;
        // The capability names the requested object, as a real grant would, so the caller can
        // match the two. On failure the result stays untouched.
        r->cap.map.map_hdr.obj_id = a->obj_id;
    }
    return st;
}

orv_status_t w_remove(orv_sec_creds_t *, orv_uint32_t, orv_sm_remove_args_t *a, orv_sm_remove_res_t *)
{
    current_writes->removes.push_back({a->target_mgr, a->obj_id, 0, 0});
    return pop(current_writes->remove_script);
}

orv_status_t w_admin(orv_sec_creds_t *, orv_uint32_t, orv_sm_admin_args_t *a, orv_sm_admin_res_t *r)
{
    writes &w = *current_writes;
    // The admin command has no object, so that field stays empty. value32 is read from the
    // map-hint member of the union, whatever the command type is.
    w.admins.push_back({a->target_mgr, {}, (orv_uint32_t)a->cmd.type, a->cmd.u.map_hint_info.value32});
    orv_status_t st = pop(w.admin_script);
    if (st == ORV_OK) {
        r->response.type = a->cmd.type;
        r->response.u.map_hint_info.map_hint = w.encoded;
    }
    return st;
}

orv_status_t w_fm_setattr(orv_sec_creds_t *, orv_fm_obj_setattr_args_t *, orv_fm_obj_setattr_res_t *) { return ORV_OK; }

orv_status_t w_write(orv_sam_write_args_t *a, orv_sam_obj_sec_t *, const orv_sg_entry_t *sg, orv_sam_write_res_t *r)
{
    writes &w = *current_writes;
    std::vector<orv_uint8_t> bytes;
    // Joins the buffers of the scatter list, so a test compares the bytes in the order written,
    // however they were split up.
    for (const orv_sg_entry_t *e = sg; e != nullptr; e = e->next)
        bytes.insert(bytes.end(), static_cast<const orv_uint8_t *>(e->buffer),
                     static_cast<const orv_uint8_t *>(e->buffer) + e->chunk_size);
    w.written.push_back(bytes);
    w.write_offsets.push_back(a->offset);
    orv_status_t st = pop(w.write_script);
    // A successful write always reports the full length, for instance 30 for buffers of 10 and 20
    // bytes. Short writes are not simulated.
    if (st == ORV_OK)
        r->bytes_written = bytes.size();
    return st;
}

// Returns at once, so retries cost no time. The sum counts whole seconds and leaves out the
// nanoseconds.
void w_delay(const orv_timespec_t *ts)
{
    current_writes->delays++;
    current_writes->delay_secs += (orv_uint64_t)ts->ts_sec;
}

constexpr orv_fm_util_obj_write_calls_t write_calls = {w_setattr, w_get_caps, w_remove, w_admin,
                                                       w_fm_setattr, w_write, w_delay};

} // namespace

writes::writes()
{
    // Set before the calls are installed, so no call can find the pointer null. The destructor
    // goes the opposite way.
    current_writes = this;
    orv_fm_util_obj_write_set_calls(&write_calls);
}

writes::~writes()
{
    orv_fm_util_obj_write_set_calls(nullptr);
    current_writes = nullptr;
}

} // namespace orv_fm_util_test
