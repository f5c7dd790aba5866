/* The planted-defect switch (orv_test_defect.h). */
#include "common/orv_test_defect.h"

orv_uint32_t orv_test_defect = ORV_TEST_DEFECT_NONE;
