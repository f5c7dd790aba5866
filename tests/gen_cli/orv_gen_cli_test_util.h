/* Shared fixture of the generic client tests: the runtime and the layer
 * started, and instances filled with the status slots of the file-manager
 * and realm-manager services. */
#pragma once

#include <gtest/gtest.h>

#include "common/orv_shutdown.h"
#include "gen_cli/orv_gen_cli.h"
#include "tests/support/orv_test_runtime.h"

namespace orv_gen_cli_test {

/* Slots 1..23 of the file-manager and realm-manager services (0: unset). */
extern const orv_status_t fm_slots[ORV_GEN_CLI_SLOT_COUNT];
extern const orv_status_t rm_slots[ORV_GEN_CLI_SLOT_COUNT];

inline void fill_slots(orv_gen_cli_t *gc, const orv_status_t (&slots)[ORV_GEN_CLI_SLOT_COUNT])
{
    for (orv_uint32_t i = 0; i < ORV_GEN_CLI_SLOT_COUNT; i++)
        if (slots[i] != 0)
            gc->slots[i] = slots[i];
}

/* A profile of the test service: opset 7, no conversions. */
inline orv_gen_cli_call_profile_t profile(orv_uint32_t call_index, orv_uint32_t vers, orv_int32_t args_size = 8,
                                          orv_int32_t res_size = 8)
{
    orv_gen_cli_call_profile_t p = {};
    p.op_name = "null";
    p.index = {7, call_index, vers};
    p.rebind_on_network_failure = 1;
    p.new_binding_on_mgr_unavailable = 1;
    for (orv_uint32_t i = 0; i < ORV_GEN_CLI_FLAG_COUNT; i++)
        p.flag_bits[i] = orv_gen_cli_default_flag_bits[i];
    p.rpc_args_size = args_size;
    p.rpc_res_size = res_size;
    p.res_size = 8;
    p.res_version_offset = 0;
    p.res_status_offset = 4;
    return p;
}

class fixture : public ::testing::Test {
  protected:
    orv_shutdown_list_t *sl = nullptr;
    orv_gen_cli_t inst[3] = {};
    void SetUp() override
    {
        orv_test_runtime_start();
        ASSERT_EQ(ORV_OK, orv_gen_cli_init());
        ASSERT_EQ(ORV_OK, orv_shutdown_list_create(0, &sl));
    }
    void TearDown() override
    {
        orv_shutdown_list_run(sl, 0); /* removes the instances */
        orv_gen_cli_shutdown();
        orv_test_runtime_stop();
    }
    /* An instance of the test service (call indexes 1..3, versions 1..4). */
    /* Removed through `owner` (the fixture's list when null): the instance
     * must outlive it. */
    void instantiate(orv_gen_cli_t *gc, const char *name, const orv_status_t (&slots)[ORV_GEN_CLI_SLOT_COUNT],
                     orv_shutdown_list_t *owner = nullptr)
    {
        ASSERT_EQ(ORV_OK, orv_gen_cli_instantiate(gc, name, 4, nullptr, 0, 4, 5, owner ? owner : sl));
        fill_slots(gc, slots);
    }
};

} // namespace orv_gen_cli_test
