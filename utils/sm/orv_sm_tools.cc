/* The name dispatch of orv_sm_tools and its table. */
#include "utils/sm/orv_sm_tools.h"

#include <stdio.h>
#include <string.h>

// Lets one program act as many tools: the base name of argument 0 is looked up in a table, and the
// matching entry runs with the arguments unchanged. The macro builds a row from one identifier, so
// orv_sm_list yields both the lower-case name "orv_sm_list" and the function orv_sm_list_main.
#define ORV_SM_TOOL_ROW(upper, name) {upper, #name, name##_main}

// The number of rows must equal ORV_SM_TOOL_COUNT: extra rows do not compile, and missing ones
// would leave null names that the lookup hands to strcmp.
const orv_sm_tool_entry_t orv_sm_tools[ORV_SM_TOOL_COUNT] = {
    ORV_SM_TOOL_ROW("ORV_SM_BC_GET_PROGRESS", orv_sm_bc_get_progress),
    ORV_SM_TOOL_ROW("ORV_SM_CHECK_LAYOUT", orv_sm_check_layout),
    ORV_SM_TOOL_ROW("ORV_SM_CLI", orv_sm_cli),
    ORV_SM_TOOL_ROW("ORV_SM_GCO_QUOTA_DUMP", orv_sm_gco_quota_dump),
    ORV_SM_TOOL_ROW("ORV_SM_LAUNCH_COMMANDS", orv_sm_launch_commands),
    ORV_SM_TOOL_ROW("ORV_SM_LIST", orv_sm_list),
    ORV_SM_TOOL_ROW("ORV_SM_LIST_MULTI", orv_sm_list_multi),
    ORV_SM_TOOL_ROW("ORV_SM_MAP_HINT_UTIL", orv_sm_map_hint_util),
    ORV_SM_TOOL_ROW("ORV_SM_MOVE_COMPONENTS", orv_sm_move_components),
    ORV_SM_TOOL_ROW("ORV_SM_OBJ_UTIL", orv_sm_obj_util),
    ORV_SM_TOOL_ROW("ORV_SM_PRINT_MAP", orv_sm_print_map),
    ORV_SM_TOOL_ROW("ORV_SM_PRINT_OBJ", orv_sm_print_obj),
    ORV_SM_TOOL_ROW("ORV_SM_RECONSTRUCT_DISK", orv_sm_reconstruct_disk),
    ORV_SM_TOOL_ROW("ORV_SM_RECONSTRUCT_DISK_PUSH", orv_sm_reconstruct_disk_push),
    ORV_SM_TOOL_ROW("ORV_SM_RECONSTRUCT_QUERY", orv_sm_reconstruct_query),
    ORV_SM_TOOL_ROW("ORV_SM_RECONSTRUCT_REPAIR", orv_sm_reconstruct_repair),
    ORV_SM_TOOL_ROW("ORV_SM_REMOVE_ORPHAN_GROUPS", orv_sm_remove_orphan_groups),
    ORV_SM_TOOL_ROW("ORV_SM_USERQUOTA_UTIL", orv_sm_userquota_util),
    ORV_SM_TOOL_ROW("ORV_SM_VERIFY_LENGTH", orv_sm_verify_length),
    ORV_SM_TOOL_ROW("ORV_SM_VOL_ATTRS", orv_sm_vol_attrs),
};

const char *orv_sm_tools_base_name(const char *arg0)
{
    if (arg0 == nullptr)
        return "";
    const char *base = arg0;
    // Cutting at the last slash and then at the last backslash of the rest handles mixed paths:
    // "a/b\orv_sm_list" becomes "b\orv_sm_list", then "orv_sm_list". The result points into arg0
    // and is not a copy.
    if (const char *slash = strrchr(base, '/'))
        base = slash + 1;
    if (const char *bslash = strrchr(base, '\\'))
        base = bslash + 1;
    return base;
}

const orv_sm_tool_entry_t *orv_sm_tools_find(const char *base)
{
    // Only all-upper or all-lower spellings match; "Orv_Sm_List" fails both passes and gives null.
    // The name must not be null.
    for (const orv_sm_tool_entry_t &t : orv_sm_tools)
        if (strcmp(base, t.upper) == 0)
            return &t;
    for (const orv_sm_tool_entry_t &t : orv_sm_tools)
        if (strcmp(base, t.lower) == 0)
            return &t;
    return nullptr;
}

int orv_sm_tools_main(int argc, char **argv)
{
    /* A process may be started with no arguments at all: no argument 0
     * to read, so the empty name, which no tool has. */
    const char *base = orv_sm_tools_base_name(argc > 0 && argv != nullptr ? argv[0] : nullptr);
    const orv_sm_tool_entry_t *t = orv_sm_tools_find(base);
    if (t == nullptr) {
        fprintf(stderr, "%s: could not identify main function to call\n", base);
        return 1;
    }
    return t->entry(argc, argv);
}
