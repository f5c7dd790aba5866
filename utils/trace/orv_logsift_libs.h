/*
 * Building a registration table: ORV_LOGSIFT_LIB_TABLE(list) declares the
 * register function orv_logsift_lib_<module>_register of every module of
 * the list and defines orv_logsift_lib_table with them in list order.
 */
#pragma once

#include "utils/trace/orv_logsift.h"

#define ORV_LOGSIFT_LIB_DECLARE(module) orv_status_t orv_logsift_lib_##module##_register(orv_logsift_event_handler_t *);
#define ORV_LOGSIFT_LIB_ROW(module) orv_logsift_lib_##module##_register,
#define ORV_LOGSIFT_LIB_TABLE(list)                                                                                 \
    list(ORV_LOGSIFT_LIB_DECLARE) const orv_logsift_lib_register_t orv_logsift_lib_table[] = {list(                 \
        ORV_LOGSIFT_LIB_ROW)};                                                                                      \
    const size_t orv_logsift_lib_table_count = sizeof(orv_logsift_lib_table) / sizeof(orv_logsift_lib_table[0])
