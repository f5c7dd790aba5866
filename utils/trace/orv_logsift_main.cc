/* logsift: turns binary trace files into text (see orv_logsift_driver.cc). */
#include "utils/trace/orv_logsift.h"

int main(int argc, char **argv) { return orv_logsift_main(argc, argv); }
