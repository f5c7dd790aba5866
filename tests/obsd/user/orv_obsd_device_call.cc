/* One command to a loopback storage device. */
#include "tests/obsd/user/orv_obsd_device_call.h"

#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>

#include "common/orv_net_addr_types.h"
#include "ips/orv_ips_cmd.h"
#include "ips/orv_ips_cmd_scsi.h"
#include "ips/orv_ips_mem.h"
#include "ips/orv_ips_txt.h"
#include "obsd/common/orv_obsd_attr.h"
#include "obsd/user/orv_obsd_static_session.h"
#include "sim/realm/osd/orv_sim_osd_obj.h"
#include "storage/sm/common/orv_sm_common.h"
#include "tests/support/orv_test_osd_kept.h"
#include "tests/support/orv_test_runtime.h"

namespace orv_test_obsd {

// Each layer is started before those that use it, and the login comes last because it needs the
// device's port. A failed ASSERT only returns from this function, so the caller has to check for a
// fatal failure before using *sid.
void device_env_start(std::unique_ptr<orv_sim_osd_proc> *dev, const std::vector<uint8_t> &secret,
                      orv_ips_session_id_t *sid)
{
    orv_test_runtime_start();
    ASSERT_EQ(ORV_OK, orv_sm_common_init());
    ASSERT_EQ(ORV_OK, orv_obsd_attr_init());
    ASSERT_EQ(ORV_OK, orv_ips_init());
    ASSERT_EQ(ORV_OK, orv_ips_txt_install_default_handlers());
    *dev = orv_test_osd_take({{ORV_SIM_OSD_SECRET_KEY, secret}});
    ASSERT_NE(nullptr, *dev);
    ASSERT_EQ(ORV_OK, device_login((*dev)->port(), sid));
}

// Undoes the start in reverse: the session is closed while the device and the transport are still
// there.
void device_env_stop(std::unique_ptr<orv_sim_osd_proc> *dev)
{
    orv_obsd_close_static_ips_session();
    orv_obsd_set_static_ips_session(ORV_FALSE);
    orv_test_osd_put(*dev);
    orv_ips_shutdown();
    orv_obsd_attr_shutdown();
    orv_sm_common_shutdown();
    orv_test_runtime_stop();
}

orv_status_t device_login(uint16_t port, orv_ips_session_id_t *sid)
{
    orv_net_addr_t a{};
    a.type = ORV_NET_ADDR_TYPE_IPV4;
    a.u.ipv4.addr = orv_net_swap32(0x7f000001);
    a.u.ipv4.port = orv_net_swap16(port);
    return orv_obsd_open_static_ips_session(&a, sid);
}

// Takes wd by value because setup writes lengths into it. Failed steps are recorded with EXPECT,
// as ASSERT cannot be used in a function that returns a value.
device_answer device_call(orv_ips_session_id_t sid, orv_obsd_wire_data_t wd, const std::vector<uint8_t> &cap,
                          const uint8_t key[20], const std::vector<uint8_t> &dout, uint32_t rsp_len)
{
    device_answer out;
    EXPECT_EQ(ORV_OK, orv_obsd_wire_data_cdb_setup(&wd, 0, (uint32_t)cap.size()));
    // Valid only after setup, which computes the length this buffer is sized from.
    std::vector<uint8_t> cdb(orv_obsd_cdb_padded_length(&wd));
    EXPECT_EQ(ORV_OK, orv_obsd_cdb_marshall(&wd, cap.data(), key, cdb.data(), (uint32_t)cdb.size()));
    std::vector<uint8_t> din(rsp_len);
    orv_ips_buffer_t cb = {cdb.data(), (orv_uint32_t)cdb.size()};
    orv_ips_buffer_t dob = {(void *)dout.data(), (orv_uint32_t)dout.size()};
    orv_ips_buffer_t dib = {din.data(), (orv_uint32_t)din.size()};
    // With data-out, the main length is the data-out and the response goes in the second one: 512
    // bytes out and 64 back give 512 and 64. Without data-out, the response is the main transfer:
    // 64 and 0.
    orv_uint32_t edtl = dout.empty() ? rsp_len : (uint32_t)dout.size(), bdtl = dout.empty() ? 0 : rsp_len;
    orv_ips_cmd_desc_t cd;
    EXPECT_EQ(ORV_OK, orv_ips_cmd_desc_init(&cd));
    orv_ips_scsi_cmd_results_t res;
    // If the call fails without filling the results, status is 0, sense stays empty and the
    // residual is 0, so rc has to be checked first.
    memset(&res, 0, sizeof res);
    orv_ips_tag_t tag = 0, local = 0;
    out.rc = orv_ips_cmd_scsi_ext(sid, 0, &cb, 0, edtl, bdtl, nullptr, nullptr, nullptr, dout.empty() ? nullptr : &dob,
                                  rsp_len != 0 ? &dib : nullptr, nullptr, nullptr, &cd, &res, &tag, &local, nullptr);
    out.status = res.status;
    if (res.sense_data.ptr != nullptr)
        out.sense.assign((uint8_t *)res.sense_data.ptr, (uint8_t *)res.sense_data.ptr + res.sense_data.size);
    // The residual is what the device did not send: 64 requested with 16 left gives 48 bytes. It
    // is read from the field matching the direction chosen above, and capped at rsp_len so the
    // subtraction cannot wrap.
    uint32_t resid = dout.empty() ? res.brc : res.bidi_residual_count;
    out.data_in.assign(din.begin(), din.begin() + (rsp_len - std::min(resid, rsp_len)));
    // Releases the sense buffer, so it must stay after the copy into out.sense.
    orv_ips_mem_scsi_rsp_put(&res.rsp_data, &res.sense_data);
    orv_ips_cmd_desc_destroy(&cd);
    return out;
}

// The caller sets the arguments and list lengths it needs; the security header is left to the
// setup in device_call.
orv_obsd_wire_data_t device_cmd(orv_obsd_action_t action)
{
    orv_obsd_wire_data_t wd;
    memset(&wd, 0, sizeof wd);
    wd.action_code = action;
    return wd;
}

} // namespace orv_test_obsd
