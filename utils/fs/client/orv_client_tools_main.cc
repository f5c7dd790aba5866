/* orvfs_stat, orvfs_trace, orv_quota: utils/fs/client/orv_client_tools.h. */
#include "utils/fs/client/orv_client_tools.h"

int main(int argc, char **argv) { return orv_client_tools_main(argc, argv); }
