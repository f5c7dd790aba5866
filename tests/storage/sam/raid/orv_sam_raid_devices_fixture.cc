/* The storage access manager over loopback devices (see the header). */
#include "tests/storage/sam/raid/orv_sam_raid_devices_fixture.h"

#include <string.h>

#include "storage/sam/orv_sam_report.h"
#include "storage/sm/common/orv_sm_attr_mem.h"
#include "tests/support/orv_test_runtime.h"

namespace orv_test_raid {

const orv_uint8_t SamOverDevices::realm[16] = {ORV_REALM_NAME_TAG_ASCII, 'D', 'V'};
std::atomic<int> SamOverDevices::reports{0};

void SamOverDevices::start(size_t n, const orv_agg_layout_hdr_t &hdr)
{
    orv_test_runtime_start();
    started = true;
    ASSERT_EQ(ORV_OK, orv_bench_realm_without_managers(realm));
    devs.start_devices(n);
    orv_obsd_set_static_ips_session(ORV_TRUE);
    ASSERT_EQ(ORV_OK, orv_sam_init());
    devs.open();
    saved_send = orv_sam_report_io_error_send;
    orv_sam_report_io_error_send = [](orv_sam_packed_args_t *, orv_bool_t, orv_timespec_t *, void *) {
        reports++;
        return (orv_status_t)ORV_OK;
    };
    comps.assign(n, orv_agg_comp_obj_t{});
    ccaps.assign(n, orv_sam_ccap_t{});
    devs.fill_map(comps.data(), ccaps.data(), &map);
    map.full_map.layout_hdr = hdr;
    sec.map_ccaps = &map;
    id = map.full_map.map_hdr.obj_id;
}

void SamOverDevices::TearDown()
{
    if (!started)
        return;
    if (saved_send != nullptr)
        orv_sam_report_io_error_send = saved_send;
    devs.close(); /* its sessions go while the transport runs */
    orv_sam_shutdown();
    orv_obsd_set_static_ips_session(ORV_FALSE);
    orv_rm_bindcache_platform_stop();
    orv_test_runtime_stop();
}

orv_status_t SamOverDevices::write(orv_uint64_t offset, orv_sg_entry_t *data, orv_sam_write_res_t *wr)
{
    orv_sam_write_args_t wa{};
    wa.obj_id = id;
    wa.offset = offset;
    orv_sam_write_res_t own{};
    orv_sam_write_res_t *r = wr != nullptr ? wr : &own;
    const orv_status_t st = _orv_sam_write(0, realm, &wa, &sec, data, nullptr, nullptr, nullptr, 0, r, nullptr, 0);
    if (wr == nullptr)
        orv_sam_write_res_t_free(&own);
    return st;
}

orv_status_t SamOverDevices::set_length(orv_uint64_t length)
{
    orv_sm_attr_set_t set;
    orv_sm_attr_set_init(&set);
    set.type = ORV_STOR_OBJ_TYPE_OBJ;
    EXPECT_EQ(ORV_OK, orv_sm_attr_obj_common_v1_get(&set.u.obj.common.v1));
    set.u.obj.common_vers = 1;
    set.u.obj.common.v1->mod_attrs = set.u.obj.common.v1->valid_attrs = 1u << 3;
    set.u.obj.common.v1->rsrc_length = length;
    orv_sam_setattr_args_t sa{};
    sa.obj_id = id;
    sa.set_attributes = &set;
    orv_sam_set_length_res_t sr{};
    const orv_status_t st = orv_sam_set_length(0, realm, &sa, &sec, nullptr, nullptr, 0, &sr);
    orv_sam_set_length_res_t_free(&sr);
    orv_sm_attr_set_free(&set);
    return st;
}

orv_status_t SamOverDevices::read(orv_uint64_t offset, orv_sg_entry_t *data, orv_uint32_t flags,
                                  orv_uint32_t *result, orv_uint64_t *bytes)
{
    orv_sam_read_args_t ra{};
    ra.obj_id = id;
    ra.offset = offset;
    orv_sam_read_res_t rr{};
    const orv_status_t st = _orv_sam_read(flags, realm, &ra, &sec, data, nullptr, nullptr, nullptr, 0, &rr, nullptr, 0);
    *result = rr.status;
    *bytes = rr.bytes_read;
    orv_sam_read_res_t_free(&rr);
    return st;
}

orv_status_t SamOverDevices::verify(orv_uint64_t offset, orv_uint64_t length, orv_uint8_t mode,
                                    orv_uint32_t *parity_ok)
{
    orv_sam_verify_parity_args_t va{};
    va.obj_id = id;
    va.offset = offset;
    va.length = length;
    va.mode = mode;
    orv_sam_verify_parity_res_t vr{};
    vr.parity_ok = 1;
    const orv_status_t st = _orv_sam_verify_parity(0, realm, &va, &sec, nullptr, nullptr, nullptr, 0, &vr);
    *parity_ok = vr.parity_ok;
    orv_sam_verify_parity_res_t_free(&vr);
    return st;
}

orv_status_t SamOverDevices::write_behind(size_t c, orv_uint64_t at, std::vector<unsigned char> &bytes)
{
    orv_sg_entry_t be = {bytes.data(), bytes.size(), nullptr};
    orv_obsd_command_t *w = new orv_obsd_command_t;
    memset((void *)w, 0, sizeof *w);
    orv_status_t st = orv_obsd_wire_data_init(w);
    w->cdb.args.write.obj_id = {devs.dev_id(c), devs.obj.grp_id, devs.obj.obj_id};
    w->cdb.args.write.starting_byte = at;
    w->cdb.args.write.length = bytes.size();
    w->cdb.args.write.data_buffer = &be;
    orv_obsd_cmd_res_t r;
    memset((void *)&r, 0, sizeof r);
    if (st == ORV_OK)
        st = devs.command(c, ORV_OBSD_WRITE, w, &r);
    orv_obsd_wire_data_destroy(w);
    delete w;
    return st != ORV_OK ? st : (orv_status_t)r.write.status;
}

} // namespace orv_test_raid
