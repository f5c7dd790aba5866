/* The command table against its columns. */
#include <gtest/gtest.h>
#include <string.h>

#include "obsd/client/orv_obsd_closure.h"
#include "obsd/client/orv_obsd_op_info.h"
#include "obsd/client/orv_obsd_opstats.h"
#include "obsd/client/orv_obsd_xlate.h"

namespace {

TEST(ObsdOpInfo, EveryCommandHasItsRow)
{
    orv_obsd_op_info_init();
    struct {
        orv_uint32_t code;
        const char *name;
        orv_uint32_t call, action, len, size, slot;
    } rows[] = {
        {1, "REINITIALIZE", 1, 0, 24, 16, 12},   {5, "CREATE_GROUP", 5, 1, 32, 24, 6},
        {6, "CREATE", 6, 2, 52, 72, 5},          {7, "REMOVE_GROUP", 7, 3, 24, 8, 14},
        {8, "CLONE_GROUP", 8, 4, 36, 32, 3},     {11, "SETATTR", 11, 5, 40, 48, 15},
        {12, "GETATTR", 12, 6, 36, 40, 8},       {14, "LIST", 14, 7, 44, 48, 9},
        {15, "REMOVE", 15, 8, 32, 32, 13},       {16, "CLONE", 16, 9, 52, 64, 2},
        {18, "WRITE", 19, 11, 52, 72, 17},       {19, "APPEND", 20, 12, 66, 80, 0},
        {20, "CLEAR", 21, 13, 56, 64, 1},        {21, "XOR_WRITE", 22, 14, 52, 72, 19},
        {22, "WRX", 23, 15, 52, 72, 18},         {23, "REPLACE", 17, 16, 52, 48, 16},
        {24, "READ_MAP", 24, 17, 46, 40, 20},    {25, "DIFF_READ", 25, 18, 56, 64, 21},
        {26, "MOVE_SPACE", 26, 19, 32, 24, 22},  {27, "COMMIT_BUCKET", 27, 20, 24, 6, 23},
        {28, "LIST_MARKED", 28, 21, 24, 12, 24}, {29, "CREATE_MULTI", 29, 22, 40, 56, 25},
        {30, "GET_ERRORS", 37, 23, 20, 2, 26},   {31, "CLEAR_ERROR", 38, 24, 32, 32, 27},
        {33, "READ", 18, 10, 56, 64, 11},        {34, "SETATTR_MULTI", 39, 25, 36, 48, 28},
        {35, "CLONE_MULTI", 40, 26, 36, 56, 29},
    };
    bool used[ORV_OBSD_OP_INFO_COUNT] = {};
    for (const auto &r : rows) {
        const orv_obsd_op_info_t *e = orv_obsd_op_info_get(r.code);
        ASSERT_NE(nullptr, e);
        used[r.code] = true;
        EXPECT_STREQ(r.name, e->name) << r.code;
        EXPECT_EQ(r.call, e->trace_call_type) << r.name;
        EXPECT_EQ(r.action, e->trace_action) << r.name;
        EXPECT_EQ(r.len, e->fixed_command_length) << r.name;
        EXPECT_EQ(r.size, e->trace_args_size) << r.name;
        EXPECT_EQ(&orv_obsd_opstats.ops[r.slot], e->opstat) << r.name;
        EXPECT_EQ(&orv_obsd_opstats.histos[r.slot], e->histo) << r.name;
        EXPECT_NE(nullptr, e->request_fn) << r.name;
        EXPECT_NE(nullptr, e->xlate_response) << r.name;
        EXPECT_NE(nullptr, e->cdb_marshall) << r.name;
        EXPECT_EQ(0u, e->bc_flags) << r.name;
        EXPECT_EQ(nullptr, e->reserved) << r.name;
        std::string lower = r.name;
        for (char &ch : lower)
            ch = (char)tolower(ch);
        EXPECT_EQ("/fi/obsd/client/" + lower, std::string(e->fault_point)) << r.name;
    }
    EXPECT_EQ(orv_obsd_read_closure, orv_obsd_op_info[33].request_fn);
    EXPECT_EQ(orv_obsd_read_xlate_response, orv_obsd_op_info[33].xlate_response);
    EXPECT_EQ(orv_obsd_read_cdb_t_marshall, orv_obsd_op_info[33].cdb_marshall);
    /* The longest fault point and names fit their fields. */
    EXPECT_EQ(29u, strlen(orv_obsd_op_info[27].fault_point));
    EXPECT_LT(strlen(orv_obsd_op_info[27].fault_point), (size_t)ORV_OBSD_OP_FAULT_POINT_LEN);
    for (orv_uint32_t code : {0u, 2u, 3u, 4u, 9u, 10u, 13u, 17u, 32u}) {
        EXPECT_FALSE(used[code]);
        orv_obsd_op_info_t zero;
        memset(&zero, 0, sizeof zero);
        EXPECT_EQ(0, memcmp(&zero, &orv_obsd_op_info[code], sizeof zero)) << code;
    }
    EXPECT_EQ(nullptr, orv_obsd_op_info_get(ORV_OBSD_OP_INFO_COUNT));
}

} // namespace
