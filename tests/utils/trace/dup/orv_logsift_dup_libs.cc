/*
 * A registration table with two rows for one type code: the registry must
 * refuse the second and the program must not start.
 */
#include "utils/trace/orv_logsift_libs.h"

#define ORV_LOGSIFT_DUP_LIBS(X)                                                                                     \
    X(comint)                                                                                                       \
    X(comint)

ORV_LOGSIFT_LIB_TABLE(ORV_LOGSIFT_DUP_LIBS);
