/* The trace and debug tool: utils/fs/client/orv_client_tools.h. */
#include <stdio.h>

#include "utils/fs/client/orv_client_tools.h"

int orvfs_trace(int argc, char **argv)
{
    (void)argc;
    fprintf(stdout, "%s: not available in this build\n", argv[0]);
    return 1;
}
