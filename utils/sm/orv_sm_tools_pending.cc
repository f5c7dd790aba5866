/* The entries of the tools this build does not hold yet: each says so and
 * fails, so every name of the program answers. A tool's own file replaces
 * its line here. */
#include <stdio.h>

#include "utils/sm/orv_sm_tools.h"

namespace {

/* Names the entry reached (not the name it was started under), so that
 * each name shows which tool it selects. */
int not_built(const char *tool)
{
    fprintf(stderr, "%s: tool not built yet\n", tool);
    return 1;
}

} // namespace

int orv_sm_vol_attrs_main(int, char **) { return not_built("orv_sm_vol_attrs"); }
