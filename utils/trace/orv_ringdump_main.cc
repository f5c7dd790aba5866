/* ringdump: utils/trace/orv_ringdump.h. */
#include "utils/trace/orv_ringdump.h"

int main(int argc, char **argv) { return orv_ringdump_main(argc, argv); }
