/* The storage access manager's test fixture (see orv_sam_fixture.h). */
#include "tests/storage/sam/access/orv_sam_fixture.h"

#include "fs/fm/client/orv_fm_client_conv.h"
#include "obsd/user/orv_obsd_static_session.h"
#include "storage/sm/common/orv_sm_attr_mem.h"

namespace orv_test_sam {

// Puts the access manager on a fake device by replacing four of its hooks: the clock, the device
// command, the error report and the sleep. The hooks are plain functions, so they find the running
// test through two globals that SetUp sets and TearDown clears. A command is recorded, given the
// answer scripted for its device id, and then either returned at once or parked until fire_all.
// SetUp also starts the module and builds a one-component map; TearDown restores the hooks before
// it stops the module.
fake_device *device = nullptr;

namespace {

// The test now running. The fakes use it unchecked, so they may run only between SetUp and
// TearDown, one test at a time.
SamTest *current = nullptr;

void fake_gettime(orv_timespec_t *t) { *t = current->now_value(); }

// Adds up the chunk sizes of a list; a null list counts as 0.
orv_uint64_t total(const orv_sg_entry_t *sg)
{
    orv_uint64_t n = 0;
    for (; sg != nullptr; sg = sg->next)
        n += sg->chunk_size;
    return n;
}

// Fills in the result as a device would. The device's own status goes into the result here,
// whereas the status of issuing the command is returned by fake_command.
void answer_command(orv_obsd_command_t *wd, const answer &a)
{
    auto *res = static_cast<orv_obsd_cmd_res_t *>(wd->res);
    switch (wd->cdb.action_code) {
    case ORV_OBSD_READ: {
        orv_uint64_t want = wd->cdb.args.read.length;
        // All bits set means that no short count was scripted, so the full requested length is
        // delivered.
        orv_uint64_t n = a.returned == ~0ull ? want : a.returned;
        orv_uint64_t left = n;
        for (orv_sg_entry_t *e = res->read.sg; e != nullptr && left != 0; e = e->next) {
            // Spreads the bytes over the list: 100 bytes into two chunks of 64 fill 64 and then
            // 36. The reported length stays n even if the list has less room.
            size_t k = e->chunk_size < left ? e->chunk_size : (size_t)left;
            memset(e->buffer, device->fill, k);
            left -= k;
        }
        res->read.length = n;
        res->read.status = a.device;
        break;
    }
    case ORV_OBSD_WRITE:
        res->write.word = a.returned == ~0ull ? total(wd->cdb.args.write.data_buffer) : a.returned;
        res->write.status = a.device;
        break;
    case ORV_OBSD_SETATTR:
        res->setattr.value = a.capacity;
        res->setattr.status = a.device;
        break;
    case ORV_OBSD_GETATTR: {
        res->getattr.status = a.device;
        orv_sm_attr_set_t *set = res->getattr.attributes;
        if (a.shadow_length && set != nullptr) {
            orv_sm_attr_obj_shadow_v1_t *s = nullptr;
            if (orv_sm_attr_obj_shadow_v1_get(&s) == ORV_OK) {
                s->valid_attrs = 1;
                s->rsrc_length = 777;
                // The set takes over the group, so whoever holds the set has to release it.
                set->u.obj.shadow.v1 = s;
                set->u.obj.shadow_vers = 1;
            }
        }
        break;
    }
    default:
        break;
    }
}

// Records the command before answering it, so even one that fails is seen by the test. The result
// is filled in at once; only the status and the callback are held back in asynchronous mode.
orv_status_t fake_command(orv_obsd_command_t *wd)
{
    seen_cmd c;
    memset((void *)&c, 0, sizeof c);
    c.action = wd->cdb.action_code;
    c.dev_id = wd->obj_id.dev_id;
    c.args = wd->cdb.args;
    c.flags = wd->flags;
    c.deadline = wd->deadline;
    if (c.action == ORV_OBSD_WRITE)
        c.has_set_attrs = wd->cdb.args.write.set_attributes != nullptr;
    // The recorded arguments are a shallow copy whose pointers may be stale by the time a test
    // looks. What tests need from the attribute set is therefore extracted now.
    if (c.action == ORV_OBSD_SETATTR) {
        const orv_sm_attr_set_t *s = wd->cdb.args.setattr.set_attributes;
        c.has_set_attrs = s != nullptr;
        if (s != nullptr && s->u.obj.common.v1 != nullptr)
            c.set_length = s->u.obj.common.v1->rsrc_length;
    }
    device->cmds.push_back(c);
    answer a;
    auto it = device->answers.find(wd->obj_id.dev_id);
    if (it != device->answers.end())
        a = it->second;
    /* As the object-storage client does: a read needs a list to read into. */
    if (c.action == ORV_OBSD_READ && static_cast<orv_obsd_cmd_res_t *>(wd->res)->read.sg == nullptr)
        a.local = ORV_E_INVAL;
    else
        answer_command(wd, a);
    // A command without a callback is answered directly even in asynchronous mode, since nothing
    // could complete it later. A parked command is kept by pointer and must stay alive until
    // fire_all.
    if (wd->callback != nullptr && device->async) {
        wd->status = a.local;
        device->pending.push_back(wd);
        return ORV_E_IN_PROGRESS;
    }
    return a.local;
}

// Copies the failures out, because the report belongs to the caller. The buffer is read as a file
// manager report only when to_fm is set; otherwise the hints are 0. The returned status comes from
// the test, which can thus script failed sends.
orv_status_t fake_send(orv_sam_packed_args_t *p, orv_bool_t to_fm, orv_timespec_t *, void *buffer)
{
    seen_report r;
    r.to_fm = to_fm;
    r.failures.assign(p->sm_failures.data, p->sm_failures.data + p->sm_failures.size);
    const auto *fm = static_cast<const orv_fm_obj_report_io_error_args_t *>(buffer);
    r.hint[0] = to_fm ? fm->map_hint.comp[0] : 0;
    r.hint[1] = to_fm ? fm->map_hint.comp[1] : 0;
    current->reports_push(r);
    return current->next_report_status();
}

// Records the requested span and returns without waiting.
void fake_sleep(const orv_timespec_t *span) { current->sleep_push(*span); }

} // namespace

// Counts calls as well as keeping the status, so a second completion would show. The first
// argument must be a call_result that outlives the request.
void record_completion(void *arg1, orv_uint64_t, void *, orv_status_t status)
{
    auto *r = static_cast<call_result *>(arg1);
    r->calls++;
    r->status = status;
}

SamTest::SamTest() = default;
SamTest::~SamTest() = default;

void SamTest::SetUp()
{
    // Set first, because the fakes depend on both pointers as soon as they are installed.
    current = this;
    device = &dev;
    orv_rm_loopback::fixture::SetUp();
    realm = reinterpret_cast<const orv_uint8_t *>(name);
    // The static session setting is on only while the module starts.
    orv_obsd_set_static_ips_session(ORV_TRUE);
    ASSERT_EQ(ORV_OK, orv_sam_init());
    orv_obsd_set_static_ips_session(ORV_FALSE);
    saved_gettime = orv_sam_gettime;
    saved_command = orv_sam_obsd_command;
    saved_send = orv_sam_report_io_error_send;
    saved_sleep = orv_sam_report_sleep;
    orv_sam_gettime = fake_gettime;
    orv_sam_obsd_command = fake_command;
    orv_sam_report_io_error_send = fake_send;
    orv_sam_report_sleep = fake_sleep;
    make_map(ORV_AGG_TYPE_SIMPLE, 1);
}

void SamTest::TearDown()
{
    // The RAID 1 record is shared by the whole process, so a substituted read order must not
    // outlive the test.
    if (raid1_drawn != nullptr)
        orv_sam_raid_config[ORV_AGG_TYPE_RAID1] = raid1_drawn;
    raid1_drawn = nullptr;
    orv_sam_gettime = saved_gettime;
    orv_sam_obsd_command = saved_command;
    orv_sam_report_io_error_send = saved_send;
    orv_sam_report_sleep = saved_sleep;
    // Skipped if the test has already shut the module down itself.
    if (orv_sam_check_initted())
        orv_sam_shutdown();
    orv_rm_loopback::fixture::TearDown();
    device = nullptr;
    current = nullptr;
}

// Builds a healthy map of n components and points sec at it. Everything is reset, including expiry
// and layout parameters, so a test applies its own changes afterwards. Pointers into the earlier
// component arrays may no longer be valid.
void SamTest::make_map(orv_agg_type_t type, orv_uint32_t n)
{
    comps.assign(n, orv_agg_comp_obj_t{});
    ccaps.assign(n, orv_sam_ccap_t{});
    /* A format-1 capability whose data range is offset 0x100, length 0x2000. */
    cap_bytes.assign(96, 0);
    cap_bytes[3] = 1;
    cap_bytes[41] = 1;
    // The offset and the length are eight-byte big-endian fields starting at bytes 72 and 80. Byte
    // 6 of a field counts in units of 256, so 0x01 gives 0x100 and 0x20 gives 0x2000.
    cap_bytes[70 + 2 + 6] = 0x01;
    cap_bytes[70 + 10 + 6] = 0x20;
    for (orv_uint32_t i = 0; i < n; i++) {
        // Ids run on from a fixed base, so component 2 is 0x0600000000000003 in every map.
        comps[i].dev_id = 0x0600000000000001ull + i;
        comps[i].avail_state = ORV_AGG_COMP_STATE_NORMAL;
        comps[i].comp_flags = ORV_AGG_COMP_FLAG_ATTR_STORING;
        ccaps[i].length = (orv_uint32_t)cap_bytes.size();
        // The components share one capability buffer, which is not resized until the next
        // make_map, so the pointers hold.
        ccaps[i].buffer = cap_bytes.data();
        ccaps[i].key = cap_bytes.data();
    }
    memset((void *)&map, 0, sizeof map);
    map.full_map.map_hdr.version = 7;
    map.full_map.map_hdr.avail_state = 1;
    map.full_map.map_hdr.obj_id = {kObjDev, 0x55, 0x44};
    map.full_map.layout_hdr.type = type;
    if (type == ORV_AGG_TYPE_RAID1)
        map.full_map.layout_hdr.hdr.raid1.num_comps = (orv_uint16_t)n; /* every component a replica */
    map.full_map.components.size = n;
    map.full_map.components.data = comps.data();
    map.ccaps.count = n;
    map.ccaps.data = ccaps.data();
    map.cap_handle = 0x1234;
    sec.map_ccaps = &map;
}

void SamTest::fix_raid1_read_order(const orv_uint8_t (&order)[4])
{
    // The original record is remembered on the first call only. A second call would otherwise save
    // the substitute, and TearDown would restore that.
    if (raid1_drawn == nullptr)
        raid1_drawn = orv_sam_raid_config[ORV_AGG_TYPE_RAID1];
    ASSERT_NE(nullptr, raid1_drawn);
    // Works on a copy, so the shared record itself is not altered.
    raid1_fixed = *raid1_drawn;
    memcpy(raid1_fixed.read_comps, order, sizeof order);
    orv_sam_raid_config[ORV_AGG_TYPE_RAID1] = &raid1_fixed;
}

void SamTest::fire_all()
{
    std::vector<orv_obsd_command_t *> p;
    // Emptied before the callbacks run, because a callback may issue new commands. Those land in
    // the fresh list and wait for the next fire_all instead of disturbing this loop.
    p.swap(dev.pending);
    for (orv_obsd_command_t *wd : p)
        wd->callback(wd, wd->callback_arg1, wd->callback_arg2, wd->status);
}

} // namespace orv_test_sam
