/* Object attributes by script: sim/realm/osd/orv_sim_osd_attrs.h. */
#include "sim/realm/osd/orv_sim_osd_attrs.h"

#include <stdio.h>

#include <string>
#include <vector>

#include "obsd/common/orv_obsd_attr_list.h"
#include "storage/sm/common/orv_sm_attr.h"

// Marshalls the set into its wire list, then walks that list and sends one objattr line per entry
// to the device's script. For object 5 of group 3, an entry of page 2, id 1 with the value bytes
// 0a ff becomes "objattr 3 5 2 1 0aff". The lines go out one by one, so a false return can leave
// earlier attributes already set.
bool orv_sim_osd_set_attrs(orv_sim_osd_proc *osd, uint32_t grp, uint64_t obj, const orv_sm_attr_set_t &set)
{
    orv_uint32_t size = 0;
    if (orv_sm_attr_set_t_get_size_to_ips(&set, &size) != ORV_OK)
        return false;
    std::vector<orv_uint8_t> list(size);
    orv_uint32_t written = 0;
    // The count word read below takes four bytes, so a shorter list ends here.
    if (orv_sm_attr_set_ips_t_marshall(&set, list.data(), &written) != ORV_OK || written < 4)
        return false;
    /* count, then {page, id, length, value} (16-bit fields, big-endian) */
    auto be16 = [&](size_t at) { return (orv_uint16_t)(list[at] << 8 | list[at + 1]); };
    const orv_uint32_t count = (orv_uint32_t)list[0] << 24 | list[1] << 16 | list[2] << 8 | list[3];
    size_t at = 4;
    for (orv_uint32_t i = 0; i < count; i++) {
        if (at + 6 > written)
            return false;
        const orv_uint16_t page = be16(at), id = be16(at + 2), n = be16(at + 4);
        at += 6;
        if (at + n > written)
            return false;
        std::string line = "objattr " + std::to_string(grp) + " " + std::to_string(obj) + " " + std::to_string(page) +
                           " " + std::to_string(id) + " ";
        // The dash keeps the value field filled when the attribute has no bytes.
        if (n == 0)
            line += "-";
        for (orv_uint16_t k = 0; k < n; k++) {
            char hex[3];
            snprintf(hex, sizeof(hex), "%02x", list[at + k]);
            line += hex;
        }
        at += n;
        if (!osd->script(line))
            return false;
    }
    return true;
}
