/* orv_sm_tools: the tool is chosen by the program's name (orv_sm_tools.cc). */
#include "utils/sm/orv_sm_tools.h"

int main(int argc, char **argv) { return orv_sm_tools_main(argc, argv); }
