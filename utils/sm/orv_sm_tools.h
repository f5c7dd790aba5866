/*
 * orv_sm_tools: one program, twenty storage-manager administration tools,
 * chosen by the name the program was started under. The table holds each
 * tool's name in upper and in lower case and its entry function, which
 * takes main's arguments unchanged.
 *
 * Invariants: the table's order is the dispatch order; a name matches only
 * whole and in the same case, upper-case names first.
 */
#pragma once

#include <stddef.h>

typedef int (*orv_sm_tool_main_t)(int argc, char **argv);

typedef struct orv_sm_tool_entry_s {
    const char *upper;
    const char *lower;
    orv_sm_tool_main_t entry;
} orv_sm_tool_entry_t;

inline constexpr size_t ORV_SM_TOOL_COUNT = 20;
extern const orv_sm_tool_entry_t orv_sm_tools[ORV_SM_TOOL_COUNT];

/* The text after the last '/', then of that after the last '\\'; "" for a
 * null argument 0. Points into arg0. */
const char *orv_sm_tools_base_name(const char *arg0);
/* The entry whose upper-case, else lower-case, name equals base; null
 * for none. */
const orv_sm_tool_entry_t *orv_sm_tools_find(const char *base);
/* main: the chosen tool's result, or 1 after "<base>: could not identify
 * main function to call" on the standard error stream. argc may be 0. */
int orv_sm_tools_main(int argc, char **argv);

/* The tools' entry functions, <tool>_main (the storage-manager client's
 * call macros have the tools' names), each in its tool's own file. Every
 * entry but orv_sm_vol_attrs' ends the process itself. */
int orv_sm_bc_get_progress_main(int argc, char **argv);
int orv_sm_check_layout_main(int argc, char **argv);
int orv_sm_cli_main(int argc, char **argv);
int orv_sm_gco_quota_dump_main(int argc, char **argv);
int orv_sm_launch_commands_main(int argc, char **argv);
int orv_sm_list_main(int argc, char **argv);
int orv_sm_list_multi_main(int argc, char **argv);
int orv_sm_map_hint_util_main(int argc, char **argv);
int orv_sm_move_components_main(int argc, char **argv);
int orv_sm_obj_util_main(int argc, char **argv);
int orv_sm_print_map_main(int argc, char **argv);
int orv_sm_print_obj_main(int argc, char **argv);
int orv_sm_reconstruct_disk_main(int argc, char **argv);
int orv_sm_reconstruct_disk_push_main(int argc, char **argv);
int orv_sm_reconstruct_query_main(int argc, char **argv);
int orv_sm_reconstruct_repair_main(int argc, char **argv);
int orv_sm_remove_orphan_groups_main(int argc, char **argv);
int orv_sm_userquota_util_main(int argc, char **argv);
int orv_sm_verify_length_main(int argc, char **argv);
int orv_sm_vol_attrs_main(int argc, char **argv);
