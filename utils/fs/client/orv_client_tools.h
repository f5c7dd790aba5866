/*
 * orvfs_stat: one program holding three client tools, picked by the name
 * it was started under (installed as orvfs_stat, orvfs_trace and
 * orv_quota). Each tool is an entry with main's signature that parses its
 * own command line; the dispatch passes the command line on unchanged.
 */
#pragma once

/* The operation-statistics tool. */
int orvfs_stat(int argc, char **argv);
/* The trace and debug tool. */
int orvfs_trace(int argc, char **argv);
/* The quota tool. */
int orv_quota(int argc, char **argv);

typedef int (*orv_client_tool_fn)(int argc, char **argv);

/* The base name of argv0: after its last "/", then after its last
 * backslash. */
const char *orv_client_tools_base_name(const char *argv0);

/* The tool the base name of argv0 selects (whole, case-sensitive match),
 * or nullptr. */
orv_client_tool_fn orv_client_tools_pick(const char *argv0);

/* main: the picked tool's result, or 1 with "could not identify main
 * function to call" on standard error (the library not started). */
int orv_client_tools_main(int argc, char **argv);
