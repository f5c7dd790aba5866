/*
 * One object-storage command to a loopback storage device, as the client
 * sends it: the block from the client's writers with a capability and its
 * key, through the transport's initiator over a fixed session. Shared by
 * the object-storage tests and the file-manager tests whose capabilities
 * a device checks.
 */
#pragma once

#include <stdint.h>

#include <memory>
#include <vector>

#include "ips/orv_ips.h"
#include "obsd/common/orv_obsd_cdb.h"
#include "sim/realm/osd/orv_sim_osd_proc.h"

namespace orv_test_obsd {

/* What the device answered. */
struct device_answer {
    orv_status_t rc = ORV_OK;
    uint8_t status = 0;
    std::vector<uint8_t> sense, data_in;
};

/* The runtime and the layers a session needs, the device with the
 * capability secret (one an earlier test left, reset, or a new one:
 * orv_test_osd_take), and a fixed session to it; undone by
 * device_env_stop, which keeps the device for a later test. */
void device_env_start(std::unique_ptr<orv_sim_osd_proc> *dev, const std::vector<uint8_t> &secret,
                      orv_ips_session_id_t *sid);
void device_env_stop(std::unique_ptr<orv_sim_osd_proc> *dev);

/* Opens the fixed session to the device on 127.0.0.1:port. */
orv_status_t device_login(uint16_t port, orv_ips_session_id_t *sid);

/* Sends wd signed with key over cap, with the data-out and a response
 * buffer of rsp_len bytes. */
device_answer device_call(orv_ips_session_id_t sid, orv_obsd_wire_data_t wd, const std::vector<uint8_t> &cap,
                          const uint8_t key[20], const std::vector<uint8_t> &dout, uint32_t rsp_len);

/* A command block of action with every other field zero. */
orv_obsd_wire_data_t device_cmd(orv_obsd_action_t action);

} // namespace orv_test_obsd
