/* The slot columns of two services, as their clients set them. */
#include "tests/gen_cli/orv_gen_cli_test_util.h"

namespace orv_gen_cli_test {

const orv_status_t fm_slots[ORV_GEN_CLI_SLOT_COUNT] = {
    15825, 14125, 15821, 14098, 14098, 15021, 15000, 15001, 15022, 15023, 15010, 15011,
    15012, 15003, 15013, 15014, 15029, 15016, 15026, 14135, 15017, 0,     0};
const orv_status_t rm_slots[ORV_GEN_CLI_SLOT_COUNT] = {
    15825, 15801, 11111, 11210, 12026, 12029, 12029, 12023, 11182, 15808, 12024, 12025,
    12006, 15812, 15813, 15814, 15816, 15817, 15818, 15819, 15820, 11007, 12016};

} // namespace orv_gen_cli_test
