/*
 * Object ids as text, operation statistics, time and serial log lines,
 * memory sizing profile names and the storage-manager map hints.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "common/orv_brick.h"
#include "common/orv_common.h"
#include "common/orv_log_scan.h"
#include "common/orv_opstat.h"
#include "common/orv_sm_base_types_wire.h"
#include "common/orv_storage_parse.h"
#include "common/orv_types_log.h"
#include "common/orv_types_printers.h"
#include "mem_sizing/orv_mem_sizing_types.h"
#include "tests/common/types/orv_types_golden.h"
#include "tests/support/orv_test_env.h"
#include "tests/support/orv_test_str.h"

namespace {

using orv_test::hex;
using orv_test::wire;

// The device, group and object numbers are zero-padded hex of 16, 8 and 16 digits, which with the
// marks between them makes 50 characters.
const char id123_text[] = "I-xD0000000000000001-xG00000002-xU0000000000000003";

TEST(ObjectIdText, FixedWidthAndAlwaysTerminated)
{
    static_assert(sizeof(id123_text) - 1 == ORV_STOR_OBJ_ID_STRING_LEN);
    // The fields are initialised as device, object, group, but the text puts the group before the
    // object.
    orv_stor_obj_id_t id = {1, 3, 2};
    char buf[68];
    memset(buf, 'x', sizeof(buf));
    ASSERT_EQ(orv_stor_obj_id_to_string(&id, buf, sizeof(buf)), ORV_OK);
    EXPECT_STREQ(buf, id123_text);
    /* A buffer of exactly the text's size gets the text cut by one and
     * terminated, never an unterminated text. */
    memset(buf, 'x', sizeof(buf));
    EXPECT_EQ(orv_stor_obj_id_to_string(&id, buf, 50), ORV_E_BUF_TOO_SMALL);
    EXPECT_EQ(std::string(buf), std::string(id123_text, 49));
    // 51 bytes are the smallest size that fits: 50 characters and the terminator.
    EXPECT_EQ(orv_stor_obj_id_to_string(&id, buf, 51), ORV_OK);
    EXPECT_STREQ(buf, id123_text);
    EXPECT_EQ(orv_stor_obj_id_to_string(&id, buf, 49), ORV_E_BUF_TOO_SMALL);
    EXPECT_EQ(orv_stor_obj_id_to_string(&id, buf, 0), ORV_E_BUF_TOO_SMALL);
    // A null id is not an error: it succeeds with a placeholder text as long as the buffer holds
    // it.
    EXPECT_EQ(orv_stor_obj_id_to_string(nullptr, buf, sizeof(buf)), ORV_OK);
    EXPECT_STREQ(buf, "(null orv_stor_obj_id_t)");

    orv_stor_obj_id_t big = {0xffffffffffffffffull, 0xabcdef0123456789ull, 0xffffffffu};
    ASSERT_EQ(orv_stor_obj_id_to_string(&big, buf, sizeof(buf)), ORV_OK);
    EXPECT_STREQ(buf, "I-xDffffffffffffffff-xGffffffff-xUabcdef0123456789");

    orv_stor_obj_id_grp_only_t grp = {0x10, 0x20};
    // The group-only text has 31 characters, so 32 bytes fit it and 31 leave 30 characters.
    ASSERT_EQ(orv_stor_obj_id_grp_only_to_string(&grp, buf, 32), ORV_OK);
    EXPECT_STREQ(buf, "I-xD0000000000000010-xG00000020");
    EXPECT_EQ(orv_stor_obj_id_grp_only_to_string(&grp, buf, 31), ORV_E_BUF_TOO_SMALL);
    EXPECT_EQ(strlen(buf), 30u);
    // The placeholder is cut by the same rule, here to 9 characters and a terminator.
    EXPECT_EQ(orv_stor_obj_id_grp_only_to_string(nullptr, buf, 10), ORV_E_BUF_TOO_SMALL);
    EXPECT_STREQ(buf, "(null orv");
}

TEST(ObjectIdText, FormatterScannerAndLogLines)
{
    orv_types_register_printers();
    orv_stor_obj_id_t id = {1, 3, 2};
    orv_stor_obj_id_grp_only_t grp = {0x10, 0x20};
    char buf[160];
    ASSERT_EQ(orv_sprintf(buf, sizeof(buf), "~I|~G", &id, &grp), ORV_OK);
    EXPECT_EQ(std::string(buf), orv_test_cat(id123_text, "|I-xD0000000000000010-xG00000020"));

    orv_stor_obj_id_t back = {};
    // The scan ends with its format: the group id after the bar stays unread and the call still
    // succeeds. The length leaves out the terminator.
    ASSERT_EQ(orv_sscanf(buf, (orv_uint32_t)strlen(buf), "~I|", &back), ORV_OK);
    EXPECT_EQ(back.dev_id, 1u);
    EXPECT_EQ(back.obj_id, 3u);
    EXPECT_EQ(back.grp_id, 2u);
    orv_mgr_id_t mgr = 0;
    orv_zombie_id_t z = {};
    const char text[] = "0x0100000000000005(RM) a1b2:7";
    // The manager id takes the (RM) mark along with the number, otherwise the blank in the format
    // would not match. The volume id is the number after the colon.
    ASSERT_EQ(orv_sscanf(text, sizeof(text) - 1, "~M ~z", &mgr, &z), ORV_OK);
    EXPECT_EQ(mgr, 0x0100000000000005ull);
    EXPECT_EQ(z.vol_id, 7u);

    std::string log = orv_test_logged([&] {
        orv_stor_obj_id_t_log(ORV_LOG_INFO, 0, "obj", &id);
        orv_stor_obj_id_grp_only_t_log(ORV_LOG_INFO, 0, "grp", &grp);
        // The two halves are logged as one 64-bit number with the first field on top: 1 *
        // 4294967296 + 2 = 4294967298.
        orv_rm_db_serial_t serial = {1, 2};
        orv_rm_db_serial_t_log(ORV_LOG_INFO, 0, "serial", &serial);
    });
    EXPECT_EQ(log, orv_test_cat("obj ", id123_text, "\ngrp I-xD0000000000000010-xG00000020\nserial 4294967298\n"));
}

TEST(OpStat, CountsDurationsAndReset)
{
    orv_opstat_t op = {};
    orv_timer_cc64_t t = {};
    // Ending an operation adds to a result counter and leaves started alone, while an abort takes
    // one off started. Two begun, one ended and one aborted therefore leave started at 1 and
    // successful at 1, with a duration of 110 - 100 = 10.
    orv_opstat_begin_op(nullptr, &op);
    orv_opstat_begin_op(nullptr, &op);
    t.start.cc = 100;
    t.end.cc = 110;
    orv_opstat_end_op_notimer(&t, &op, ORV_TRUE);
    orv_opstat_abort_op(&op);
    EXPECT_EQ(op.started, 1u);
    EXPECT_EQ(op.successful, 1u);
    EXPECT_EQ(op.longest_successful, 10u);
    EXPECT_EQ(op.cumulative_successful, 10u);
    // Reset clears the results but keeps operations still in flight: started becomes started minus
    // successful minus unsuccessful.
    orv_opstat_reset(&op);
    orv_opstat_t zero = {};
    EXPECT_EQ(memcmp(&op, &zero, sizeof(op)), 0) << "1 started - 1 finished leaves none in flight";

    /* three started, one finished unsuccessfully: two stay in flight */
    for (int i = 0; i < 3; i++)
        orv_opstat_begin_op(&t, &op);
    // The ticks are set by hand after the begin calls, because beginning an operation with a timer
    // stamps its start. The durations 7 and 3 give a longest of 7 and a total of 10.
    t.start.cc = 0, t.end.cc = 7;
    orv_opstat_end_op_notimer(&t, &op, ORV_FALSE);
    t.end.cc = 3;
    orv_opstat_end_op_notimer(&t, &op, ORV_FALSE);
    EXPECT_EQ(op.longest_unsuccessful, 7u);
    EXPECT_EQ(op.cumulative_unsuccessful, 10u);
    orv_opstat_end_op_notimer(nullptr, &op, ORV_TRUE); /* no timer: no duration */
    EXPECT_EQ(op.cumulative_successful, 0u);
    // Three have ended by now, two unsuccessfully and one successfully, so reset leaves 5 - 3 = 2.
    op.started = 5;
    orv_opstat_reset(&op);
    EXPECT_EQ(op.started, 2u);
    EXPECT_EQ(op.unsuccessful, 0u);

    // Distinct values in the seven fields make a swapped or skipped field visible in the sum.
    orv_opstat_t sum = {1, 2, 3, 4, 5, 6, 7}, add = {10, 20, 30, 40, 50, 60, 70};
    orv_opstat_add(&sum, &add);
    orv_opstat_t want = {11, 22, 33, 44, 55, 66, 77};
    EXPECT_EQ(memcmp(&sum, &want, sizeof(sum)), 0);

    /* a real timer measures something not negative */
    orv_opstat_t real = {};
    orv_timer_cc64_t rt;
    // The timer is left uninitialised on purpose: begin must write its start and end its end.
    orv_opstat_begin_op(&rt, &real);
    orv_opstat_end_op(&rt, &real, ORV_TRUE);
    EXPECT_EQ(real.cumulative_successful, rt.end.cc - rt.start.cc);
    orv_opstat_abort_op(nullptr);
}

TEST(OpStat, LogLineAveragesTheTotalTime)
{
    orv_uint64_t saved = orv_timer_cycles_per_sec_64;
    // The rate is global, so it is put back right after the line is logged, before the checks and
    // before later tests can use it.
    orv_timer_cycles_per_sec_64 = 1000; /* one tick is a millisecond */
    // 1500 ticks for the longest success print as 1:500000000, in seconds and nanoseconds. The
    // average has to be divided at nanosecond precision: dividing 2000 ticks by 3 first would give
    // 666 ticks and print 0:666000000.
    orv_opstat_t op = {0, 3, 0, 1500, 0, 2000, 0};
    std::string log = orv_test_logged([&] { orv_opstat_t_log(ORV_LOG_INFO, 0, "op", &op); });
    orv_timer_cycles_per_sec_64 = saved;
    /* avg: 2 s / 3 = 0.666666666 s */
    EXPECT_NE(log.find("op suc     3 / unsuc     0 / started     0  longest "), std::string::npos) << log;
    EXPECT_NE(log.find("1:500000000"), std::string::npos) << log;
    EXPECT_NE(log.find("0:666666666"), std::string::npos) << log;
}

TEST(SmallTypes, TimesSizingProfilesAndMapHints)
{
    orv_timespec_t a = {5, 10}, b = {5, 20}, c = {6, 0};
    int cmp = 0;
    char diff[32];
    // Seconds are compared before nanoseconds, and the buffer receives the name of the field that
    // decided. Below, 6 s and 0 ns ranks above 5 s and 20 ns although its nanoseconds are smaller.
    orv_timespec_t_cmp_full(&a, &b, &cmp, diff, sizeof(diff));
    EXPECT_EQ(cmp, -1);
    EXPECT_STREQ(diff, "ts_nsec");
    orv_timespec_t_cmp_full(&c, &b, &cmp, diff, sizeof(diff));
    EXPECT_EQ(cmp, 1);
    EXPECT_STREQ(diff, "ts_sec");

    orv_mem_sizing_id_t id = 0;
    EXPECT_EQ(orv_mem_sizing_id_string_to_sizing("custom_3", &id), ORV_OK);
    EXPECT_EQ(id, 103u);
    // An unknown name also sets the output to 0, which is not a valid sizing id, so the earlier
    // 103 cannot be taken for a result.
    EXPECT_EQ(orv_mem_sizing_id_string_to_sizing("custom_6", &id), ORV_E_NOT_FOUND);
    EXPECT_EQ(id, 0u);
    EXPECT_STREQ(orv_mem_sizing_id_to_string(1000), "current");
    EXPECT_FALSE(orv_mem_sizing_id_t_is_valid(0));
    EXPECT_TRUE(orv_mem_sizing_id_t_is_valid(1000));
    EXPECT_FALSE(orv_mem_sizing_id_t_is_valid(2));

    orv_sm_obj_map_hint_t hints[2] = {{{1, 2}}, {{3, 4}}};
    orv_sm_obj_map_hint_a ha = {2, hints};
    // On the wire the array is a 32-bit count followed by two 64-bit numbers per hint, 4 + 2 * 16
    // = 36 bytes.
    orv_test::check_golden("two map hints", &orv_sm_obj_map_hint_a_codec_desc, &ha,
                           wire().u32(2).u64(1).u64(2).u64(3).u64(4), 2 * sizeof(orv_sm_obj_map_hint_t));
    // Six 64-bit numbers and one 32-bit number make the 52 bytes.
    orv_sm_map_hint_decoded_t dec = {{1, 2, 3, 4, 5, 6}, 7};
    orv_test::check_golden("decoded hint: 52", &orv_sm_map_hint_decoded_t_codec_desc, &dec,
                           wire().u64(1).u64(2).u64(3).u64(4).u64(5).u64(6).u32(7), 0);
    // The vector has one element more than the limit, so the count of 10001 still describes real
    // elements and the refusal comes from the count alone. 10000 itself is allowed.
    std::vector<orv_sm_obj_map_hint_t> many(10001);
    orv_sm_obj_map_hint_a big = {10000, many.data()};
    size_t size = 0;
    EXPECT_EQ(orv_sm_obj_map_hint_a_get_size(&big, &size), ORV_OK);
    big.size = 10001;
    orv_test_logged([&] { EXPECT_EQ(orv_sm_obj_map_hint_a_get_size(&big, &size), ORV_E_CODEC_ARRAY_MAX); });
}

} // namespace
