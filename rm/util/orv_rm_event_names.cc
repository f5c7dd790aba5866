/* Names of the realm manager's event types, as a value-to-text table. */
#include "common/orv_convert_flags_32.h"
#include "rm/util/orv_rm_util_names.h"

// Pairs each event type number with its text, which one function looks up through the shared
// 32-bit converter. The rows are not in numeric order (10 and 11 stand between 1 and 2), so a
// row's position says nothing about its value. The closing row shares value 0 with "bogus"; only
// its null text tells it apart.
const orv_convert_flags_32_t orv_rm_common_event_name_conv_table[] = {
    {0, "bogus"},
    {1, "add rm"},
    {10, "brickset delete"},
    {11, "brickset merge"},
    {2, "brick_activate"},
    {3, "brick_activate_spaceres"},
    {4, "brick exhume"},
    {5, "brick jettison"},
    {6, "brick lookup"},
    {7, "brick reinit"},
    {8, "brick remove"},
    {9, "brick state change"},
    {12, "drop rm"},
    {13, "disable stale backup"},
    {14, "drain osd blade"},
    {15, "system stop"},
    {16, "new president"},
    {17, "ogroup stale remove"},
    {18, "realm clientmode set"},
    {19, "realm set state"},
    {20, "rehome realm root"},
    {21, "snapshot request"},
    {22, "volume state"},
    {23, "volume create"},
    {24, "volume rename"},
    {25, "vsmstate"},
    {26, "vsm backup rebalance"},
    {27, "vsm create"},
    {28, "vsm create auto"},
    {29, "vsm delete"},
    {30, "vsm delete auto"},
    {31, "stale logs sweep"},
    {0, nullptr},
};

const char *orv_rm_common_orv_event_type_to_string(orv_rmm_event_type_t type)
{
    // Values 0 to 31 each have a row.
    return orv_convert_to_string_32(type, orv_rm_common_event_name_conv_table);
}
