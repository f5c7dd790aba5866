/* Fuzzes the old (version 1) address, subnet and configuration decoders:
 * whatever they accept must encode back to the same bytes. */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "common/orv_net_addr_marshall.h"
#include "common/orv_sys_log.h"

namespace {

void orv_fuzz_quiet(void *, orv_sys_log_dest_t, int, int, const char *, size_t) {}

// Decodes the first N bytes, encodes the record, then decodes and encodes once more. The two
// encodings, out and again, are what must match; data only feeds the first decode.
template <typename T, size_t N>
void orv_fuzz_round_trip(const uint8_t *data, size_t size, orv_status_t (*dec)(const orv_otw_t *, T *),
                         orv_status_t (*enc)(const T *, orv_otw_t *))
{
    // The decoders take no length, so N readable bytes have to be ensured here.
    if (size < N)
        return;
    T rec;
    // Refusing the input is a normal result. Once a record is accepted, any later failure aborts.
    if (dec(data, &rec) != ORV_OK)
        return;
    orv_otw_t out[N], again[N];
    if (enc(&rec, out) != ORV_OK)
        abort();
    T rec2;
    if (dec(out, &rec2) != ORV_OK || enc(&rec2, again) != ORV_OK || memcmp(out, again, N) != 0)
        abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool quiet = (orv_sys_log_set_capture(orv_fuzz_quiet, nullptr), true);
    (void)quiet;
    // All four calls start at the same byte and differ only in the size they need: an 80-byte
    // input reaches the 76, 72 and 12 byte codecs but not the 92 byte one.
    orv_fuzz_round_trip<orv_net_addr_v1_t, 76>(data, size, orv_net_addr_v1_t_unmarshall, orv_net_addr_v1_t_marshall);
    orv_fuzz_round_trip<orv_net_addr_elem_v1_t, 72>(data, size, orv_net_addr_elem_v1_t_unmarshall,
                                                    orv_net_addr_elem_v1_t_marshall);
    orv_fuzz_round_trip<orv_net_subnet_v1_t, 12>(data, size, orv_net_subnet_v1_t_unmarshall,
                                                 orv_net_subnet_v1_t_marshall);
    orv_fuzz_round_trip<orv_net_addr_config_v1_t, 92>(data, size, orv_net_addr_config_v1_t_unmarshall,
                                                      orv_net_addr_config_v1_t_marshall);
    return 0;
}
