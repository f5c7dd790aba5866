/* A manager process's arguments and the counting gate of the front end. */
#include "mgr/common/orv_mgr_args.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "common/orv_getopt.h"
#include "common/orv_shutdown.h"
#include "mgr/common/orv_mgr_serialize.h"
#include "mgr/common/orv_mgr_unit_module.h"
#include "net/orv_sock.h"
#include "tests/support/orv_test_log.h"
#include "tests/support/orv_test_runtime.h"

namespace {

TEST(MgrArgs, RealmNamesAndSerialsAreBounded)
{
    orv_test_runtime_start();
    // The table below keeps only pointers into these strings, so they must stay alive through the
    // loop. The limits are 48 characters for a realm and 31 for a serial number.
    const std::string realm48(48, 'r'), realm49(49, 'r'), s31(31, 's'), s32(32, 's');
    // A null line marks a row that must succeed. In the fifth row the shelf serial is one
    // character too long, yet it passes because a valid override replaces it before its length
    // matters.
    const struct {
        const char *realm, *shelf, *override_text, *brick;
        orv_status_t expected;
        const char *line;
    } cases[] = {
        {realm48.c_str(), "SH", "", "BR", ORV_OK, nullptr},
        {realm49.c_str(), "SH", "", "BR", ORV_E_BUF_TOO_SMALL, "too long for a realm (max 48 characters)"},
        {"realm", "SH", s31.c_str(), "BR", ORV_OK, nullptr},
        {"realm", "SH", s32.c_str(), "BR", ORV_E_INVAL, "mgr: serial number"},
        {"realm", s32.c_str(), s31.c_str(), "BR", ORV_OK, nullptr}, /* the override is taken */
        {"realm", "SH", "", s32.c_str(), ORV_E_INVAL, "too long"},
    };
    for (const auto &c : cases) {
        // A fresh capture for each row keeps a message logged by an earlier row from satisfying
        // this one.
        orv_test_log_capture log;
        orv_mgr_args_t a = {};
        a.realm_text = c.realm;
        a.shelf_serial_text = c.shelf;
        a.shelf_serial_override_text = c.override_text;
        a.brick_serial_text = c.brick;
        a.realm_clientmode = 2;
        EXPECT_EQ(orv_mgr_args_process(&a), c.expected) << c.realm << " " << c.override_text;
        if (c.line != nullptr) {
            EXPECT_TRUE(log.syslog_has(c.line)) << c.line;
        } else {
            // Success clears the text pointer, so later code has to read the processed fields
            // instead.
            EXPECT_EQ(a.realm_text, nullptr);
            // The stored serial has the override's length when one is given and the shelf's own
            // otherwise: 31 in the third row, 2 in the first.
            EXPECT_EQ(strlen(a.shelf_serial), c.override_text[0] ? strlen(c.override_text) : strlen(c.shelf));
            EXPECT_EQ(orv_mgr_realm_clientmode, 2u);
        }
    }
    orv_mgr_realm_clientmode = 0;
    orv_test_runtime_stop();
}

TEST(MgrArgs, TheCommandLineFillsTheRecord)
{
    orv_test_runtime_start();
    std::vector<std::string> words = {"prog", "--realm-clientmode", "2", "-n", "--time", "3", "realm1", "SH", "4",
                                      "BR", "--mgr-mc-obtain-mgr-id-timeout-secs", "7"};
    // The pointers lead into the strings of words, so that vector must not change while argv is in
    // use. The closing null is not counted in the argument count of 12.
    std::vector<char *> argv;
    for (auto &w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    // The program name is process-wide, so it is put back at the end and later tests do not see
    // this command line's name.
    char *saved_prog = orv_progname;
    orv_optset_t set;
    orv_optset_init(&set, (int)words.size(), argv.data());
    // The record is not cleared here. Fields the command line leaves out, such as the override
    // text, depend on adding the options to give them a value before they are processed.
    orv_mgr_args_t a;
    orv_mgr_args_add_options(&set, &a, ORV_TRUE, ORV_TRUE);
    orv_getopt_parse_only(&set, nullptr, nullptr, (int)words.size(), argv.data());
    // The words without an option name are taken in order as realm, shelf serial, slot and brick
    // serial, even with options before and after them.
    EXPECT_STREQ(a.realm_text, "realm1");
    EXPECT_EQ(a.brick_shelf_slot, 4u);
    EXPECT_EQ(a.realm_clientmode, 2u);
    EXPECT_EQ(a.no_autostarts_mc, 1);
    EXPECT_EQ(a.obtain_mgr_id_timeout_secs, 7u);
    EXPECT_EQ(a.run_time.ts_sec, 3u);
    EXPECT_EQ(orv_mgr_args_process(&a), ORV_OK);
    EXPECT_STREQ(a.brick_serial, "BR");
    EXPECT_STREQ(a.shelf_serial, "SH");
    orv_optset_destroy(&set);
    orv_progname = saved_prog;
    orv_getopt_apply_auto(orv_test_runtime_optset()->auto_opts); /* the parse set every layer's */
    orv_mgr_realm_clientmode = 0;
    orv_test_runtime_stop();
}

// It is atomic because the test polls it while the callback may add to it from another thread. The
// amount added tells which entry ran: 2 means only the second, 3 would mean both.
std::atomic<int> ran{0};
void queued(void *arg1, void *) { ran += (int)(intptr_t)arg1; }

TEST(MgrSerialize, ALimitOfOneQueuesTheSecondUntilTheFirstLeaves)
{
    orv_test_runtime_start();
    orv_shutdown_list_t *sl = nullptr;
    ASSERT_EQ(orv_shutdown_list_create(0, &sl), ORV_OK);
    ASSERT_EQ(orv_sock_init_on_shutdown_list(sl), ORV_OK);
    orv_mgr_serialize_t gate;
    ASSERT_EQ(orv_mgr_serialize_init(&gate, 1), ORV_OK);
    orv_mgr_serialize_elem_t e1 = {}, e2 = {};
    ran = 0;
    // ORV_OK means the caller is admitted and goes on by itself, so its callback is not called.
    // ORV_E_IN_PROGRESS means the entry waits and its callback will be the signal, so e2 must stay
    // alive until then.
    EXPECT_EQ(orv_mgr_serialize_enter(&gate, &e1, queued, (void *)1, nullptr), ORV_OK);
    EXPECT_EQ(orv_mgr_serialize_enter(&gate, &e2, queued, (void *)2, nullptr), ORV_E_IN_PROGRESS);
    // A null gate answers ORV_OK at once, even while the real gate is full.
    EXPECT_EQ(orv_mgr_serialize_enter(nullptr, &e2, queued, nullptr, nullptr), ORV_OK);
    EXPECT_EQ(ran, 0);
    orv_mgr_serialize_exit(&gate); /* the first leaves: the second runs */
    // The wait ends as soon as the callback has run and gives up after 5000 sleeps of a
    // millisecond, at least five seconds.
    for (int i = 0; i < 5000 && ran == 0; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(ran, 2);
    // The count stays at 1 because the slot passed from the first entry to the second. Each
    // admitted entry owes one exit, including one admitted from the queue.
    EXPECT_EQ(gate.admitted, 1);
    orv_mgr_serialize_exit(&gate);
    EXPECT_EQ(gate.admitted, 0);
    orv_mgr_serialize_destroy(&gate);
    // Teardown runs in reverse: the gate once nobody holds it, then the list that shuts down the
    // sockets, then the runtime.
    orv_shutdown_list_run(sl, 0);
    orv_test_runtime_stop();
}

} // namespace
