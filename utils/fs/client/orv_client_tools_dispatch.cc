/* Tool dispatch by the program's base name: orv_client_tools.h. */
#include <stdio.h>
#include <string.h>

#include "utils/fs/client/orv_client_tools.h"

namespace {

// The start name is cut down to its base name, which is compared with each table entry in turn,
// and the tool found gets the command line and supplies the exit status.
struct orv_client_tool_name_t {
    const char *name;
    orv_client_tool_fn fn;
};

/* Looked at in this order; the first whole match wins. */
const orv_client_tool_name_t orv_client_tool_names[] = {
    {"ORVFS_STAT", orvfs_stat}, {"ORVFS_TRACE", orvfs_trace}, {"ORV_QUOTA", orv_quota},
    {"orv_quota", orv_quota},   {"orvfs_stat", orvfs_stat},   {"orvfs_trace", orvfs_trace},
};

} // namespace

const char *orv_client_tools_base_name(const char *argv0)
{
    const char *base = argv0 != nullptr ? argv0 : "";
    if (const char *slash = strrchr(base, '/'))
        base = slash + 1;
    // The second cut works on what the first one left, so "/opt/x\orv_quota" ends as "orv_quota";
    // a name that ends in a separator becomes empty and matches no entry.
    if (const char *back = strrchr(base, '\\'))
        base = back + 1;
    return base;
}

orv_client_tool_fn orv_client_tools_pick(const char *argv0)
{
    const char *base = orv_client_tools_base_name(argv0);
    for (const orv_client_tool_name_t &t : orv_client_tool_names)
        if (strcmp(base, t.name) == 0)
            return t.fn;
    return nullptr;
}

int orv_client_tools_main(int argc, char **argv)
{
    // With argc 0 the empty name selects no tool, so the message below starts with a bare colon.
    const char *argv0 = argc > 0 ? argv[0] : "";
    orv_client_tool_fn fn = orv_client_tools_pick(argv0);
    if (fn == nullptr) {
        fprintf(stderr, "%s: could not identify main function to call\n", orv_client_tools_base_name(argv0));
        return 1;
    }
    return fn(argc, argv);
}
