/* orv_sm_cli as a process against the loopback storage manager: what each
 * option sends, in which order, what it prints, and how it fails. */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/orv_log.h"
#include "tests/utils/sm/orv_sm_tools_realm.h"

namespace orv_sm_cli_test {

using namespace orv_sm_tools_realm;

constexpr orv_uint64_t OSD1 = 0x0600000000000001ull;

/* One admin request as the storage manager got it (the version-1 wire
 * form: target @0, command kind @12, the kind's record @16). */
struct admin_req {
    // The manager the request was addressed to, which need not be the default one.
    orv_uint64_t target = 0;
    orv_uint32_t kind = 0;
    std::vector<orv_uint8_t> rec;
    // Copies the bytes because a field can sit at an unaligned offset, such as the 64-bit device
    // at 4 in a device entry. The offset is not checked against the record's size, so the caller
    // must know that the record is long enough.
    orv_uint32_t u32(size_t at) const
    {
        orv_uint32_t v = 0;
        memcpy(&v, rec.data() + at, sizeof(v));
        return v;
    }
    orv_uint64_t u64(size_t at) const
    {
        orv_uint64_t v = 0;
        memcpy(&v, rec.data() + at, sizeof(v));
        return v;
    }
};

// Runs the tool against a storage manager that answers every kind of request, and reads back what
// it was sent.
class SmCli : public fixture {
protected:
    void SetUp() override
    {
        // The base fixture is set up first, then the default answer is put in place. A case
        // scripts answers only where it wants a failure.
        fixture::SetUp();
        sm.set_default(reply(0));
    }
    /* Echoes the kind; a text kind answers "text <kind>", a count kind
     * the count 40 + kind. */
    static orv_sim_sm_answer_t reply(orv_status_t res_status)
    {
        // Static because the answers point into these strings after reply has returned. The index
        // is the command kind, so a text kind above 35 would need a longer table.
        static const char *const texts[] = {"text 0", "text 1", "text 2", "text 3", "text 4", "text 5",
                                            "text 6", "text 7", "text 8", "text 9", "text 10", "text 11",
                                            "text 12", "text 13", "text 14", "text 15", "text 16", "text 17",
                                            "text 18", "text 19", "text 20", "text 21", "text 22", "text 23",
                                            "text 24", "text 25", "text 26", "text 27", "text 28", "text 29",
                                            "text 30", "text 31", "text 32", "text 33", "text 34", "text 35"};
        orv_sim_sm_answer_t a;
        a.res_status = res_status;
        // Runs for each request, so the answer depends on the kind that arrived and one default
        // serves every option.
        a.fill = [](const orv_rpc_gen_op_t *, void *const *ins, void *const *outs) {
            const auto *in = static_cast<const orv_sm_admin_rpc_args_v1_t *>(ins[0]);
            auto *r = static_cast<orv_sm_admin_rpc_res_v1_t *>(outs[0]);
            const orv_uint32_t k = in->cmd.type;
            r->response.type = k;
            switch (k) {
            // These kinds are answered with text and the rest with a number: kind 22 gives 62 and
            // kind 29 gives 69, the figures looked for in the output.
            case 1: case 8: case 10: case 11: case 12: case 13: case 14: case 23: case 24: case 30: case 35:
                // The length leaves out the terminating zero.
                r->response.u.string = {(orv_rpc_arrdim_t)strlen(texts[k]), (orv_uint8_t *)texts[k]};
                break;
            default:
                r->response.u.value64 = 40 + k;
            }
        };
        return a;
    }
    // Decodes every request since the test began, not just those of the last run. Cases with
    // several runs therefore compare against an earlier count or list the kinds of all the runs.
    std::vector<admin_req> admins()
    {
        std::vector<admin_req> out;
        for (const auto &q : sm.requests()) {
            admin_req a;
            a.target = q.target_mgr;
            // A request too short to hold a kind keeps kind 0, so it shows up as a wrong kind in
            // the comparison instead of being read past its end.
            if (q.bytes.size() >= 16)
                memcpy(&a.kind, q.bytes.data() + 12, 4);
            if (q.bytes.size() > 16)
                a.rec.assign(q.bytes.begin() + 16, q.bytes.end());
            out.push_back(a);
        }
        return out;
    }
    // The order of arrival, which is how the cases check the order of steps and where a run
    // stopped.
    std::vector<orv_uint32_t> kinds()
    {
        std::vector<orv_uint32_t> k;
        for (const auto &a : admins())
            k.push_back(a.kind);
        return k;
    }
    // The manager ID is the tool's first argument, ahead of all options.
    orv_sm_tools_result cli(std::vector<std::string> args, orv_uint64_t target = SM)
    {
        args.insert(args.begin(), mgr_text(target));
        return run("/opt/orv/bin/orv_sm_cli", args);
    }
    // Builds the text form of an object ID with all three numbers in hex. Group 0 gives the kind
    // of ID that the repair options warn about or refuse.
    static std::string obj_text(orv_uint64_t dev, orv_uint32_t grp, orv_uint64_t obj)
    {
        char b[96];
        snprintf(b, sizeof(b), "I-xD%llx-xG%x-xU%llx", (unsigned long long)dev, grp, (unsigned long long)obj);
        return b;
    }
};

TEST_F(SmCli, TheManagerIdAloneSendsNothingAndSucceeds)
{
    // Naming a manager without an option is not an error.
    const auto r = cli({});
    EXPECT_EQ(0, r.status) << r.out << r.err;
    EXPECT_TRUE(sm.requests().empty());
    EXPECT_EQ("", r.err);
}

TEST_F(SmCli, EveryOptionGivenSendsItsRequestInStepOrderToTheNamedManager)
{
    /* Given in reverse of the step order, with level 0 for the worker. */
    const std::string obj = obj_text(SM, 7, 5);
    // In a repair the flags are hex and the offset and length decimal: ":3:ff:10:20:" is type 3,
    // flags 0xff, offset 10, length 20. The target is RW, not the default SM, to show that the
    // named manager is the one used.
    const auto r = cli({"--dev-id", mgr_text(OSD1), "--dev-avail-state", "4", "--create-orl-repair",
                        obj + ":3:ff:10:20:" + mgr_text(OSD1), "--create-op-repair", obj + ":2:1a:100:200",
                        "--delete-repairs", obj + ":9", "--list-repairs", obj + ":8", "--force-zombie-update",
                        "--kick-background-cleanup", "--kick-userquota-cleanup", "--list-repair-flags", "-l", "-s",
                        "-n", "-c", "--list-repair-types", "--repair-sweeper", "disable", "--bg-scrubber", "enable",
                        "-z", "1", "-a", "3", "-g", "7", "--smm-debug", "0x123456789", "--scheduler-info", "5",
                        "--worker-info", "0"},
                       RW);
    EXPECT_EQ(0, r.status) << r.out;
    // Kind 14 comes twice because both ways of creating a repair use it. The device state goes
    // last although it was given first.
    EXPECT_EQ((std::vector<orv_uint32_t>{1, 8, 2, 23, 35, 6, 9, 10, 22, 29, 30, 24, 11, 21, 36, 37, 12, 13, 14, 14,
                                         15}),
              kinds());
    const auto a = admins();
    // Fatal, because the checks below index entries up to 20.
    ASSERT_EQ(21u, a.size());
    for (const auto &q : a)
        EXPECT_EQ(RW, q.target) << q.kind;
    EXPECT_EQ(0u, a[0].u32(0));               /* worker level 0: still sent */
    EXPECT_EQ(5u, a[1].u32(0));               /* scheduler level */
    EXPECT_EQ(0x123456789ull, a[2].u64(0));   /* debug flags */
    EXPECT_EQ(3u, a[3].u32(0));               /* attempts */
    EXPECT_EQ(1u, a[4].u32(0));               /* zombie table by device */
    EXPECT_EQ(1u, a[5].u32(0));               /* scrubber enabled */
    EXPECT_EQ(1u, a[6].u32(0));               /* sweeper: 1 disables */
    EXPECT_EQ(7u, a[9].u32(0));               /* count-cap's group */
    EXPECT_EQ(7u, a[10].u32(0));              /* scrub-cap's group */
    /* Repairs: type, flags, object, device, length, offset. */
    EXPECT_EQ(8u, a[16].u32(0));
    EXPECT_EQ(SM, a[16].u64(8));
    EXPECT_EQ(5u, a[16].u64(16));
    EXPECT_EQ(7u, a[16].u32(24));
    EXPECT_EQ(9u, a[17].u32(0));
    // Entry 18 is the op repair and entry 19 the orl repair, the reverse of the command line.
    for (int i : {18, 19}) {
        const bool orl = i == 19;
        EXPECT_EQ(orl ? 3u : 2u, a[i].u32(0)) << i;
        EXPECT_EQ(orl ? 0xffu : 0x1au, a[i].u32(4)) << i;
        EXPECT_EQ(SM, a[i].u64(8)) << i;
        EXPECT_EQ(orl ? OSD1 : 0u, a[i].u64(32)) << i;
        // The command line gives the offset before the length, but the record holds the length
        // first, at 40, and the offset at 48. The two values differ so that a swap would be seen.
        EXPECT_EQ(orl ? 20u : 200u, a[i].u64(40)) << i; /* length */
        EXPECT_EQ(orl ? 10u : 100u, a[i].u64(48)) << i; /* offset */
    }
    /* One device entry {device, 0, 1, state}. */
    ASSERT_GE(a[20].rec.size(), 24u);
    // A count of 1 comes first and the entry follows at 4, which puts its device at 4 and its
    // state at 20. The size check above covers the last of these reads.
    EXPECT_EQ(1u, a[20].u32(0));
    EXPECT_EQ(OSD1, a[20].u64(4));
    EXPECT_EQ(0u, a[20].u32(12));
    EXPECT_EQ(1u, a[20].rec[16]);
    EXPECT_EQ(4u, a[20].u32(20));
    /* Texts as the manager wrote them, counts as numbers. */
    for (const char *line : {"text 1\n", "text 8\n", "text 23\n", "text 35\n", "text 10\n", "number of repairs: 62\n",
                             "69\n", "text 30\n", "text 24\n", "text 11\n", "text 12\n", "text 13\n", "text 14\n"})
        EXPECT_TRUE(has(r.out, line)) << line << "\n" << r.out;
    // The object has a group and the device is an OSD, so neither repair gives cause for a
    // warning.
    EXPECT_FALSE(has(r.out, "Warning")) << r.out;
}

TEST_F(SmCli, TheScrubberStatesAreExactWords)
{
    const struct {
        const char *word;
        orv_uint32_t state;
    } cases[] = {{"disable", 0}, {"enable", 1}, {"enable-oneshot", 2}};
    for (const auto &c : cases) {
        // Requests pile up over the loop, so each run is measured against the count before it.
        const size_t before = sm.requests().size();
        const auto r = cli({"--bg-scrubber", c.word});
        EXPECT_EQ(0, r.status) << c.word << r.out;
        const auto a = admins();
        ASSERT_EQ(before + 1, a.size()) << c.word;
        EXPECT_EQ(6u, a.back().kind);
        EXPECT_EQ(c.state, a.back().u32(0)) << c.word;
    }
    // Taken once, ahead of all the refused words, and compared only at the end, so it covers the
    // sweeper's refusal as well.
    const size_t before = sm.requests().size();
    // Neither a different case nor the beginning of a longer valid word is accepted.
    for (const char *bad : {"Enable", "enable-once", ""}) {
        const auto r = cli({"--bg-scrubber", bad});
        EXPECT_EQ(1, r.status) << bad;
        EXPECT_TRUE(has(r.out, std::string("--bg-scrubber=") + bad +
                                   ": invalid argument\nValid options are disable|enable|enable-oneshot\n"))
            << r.out;
    }
    const auto r = cli({"--repair-sweeper", "Disable"});
    EXPECT_EQ(1, r.status);
    EXPECT_TRUE(has(r.out, "--repair-sweeper=Disable: invalid argument\nValid options are disable|enable\n")) << r.out;
    EXPECT_EQ(before, sm.requests().size());
}

TEST_F(SmCli, TheCapabilityCountsTakeTheVolumesGroupOverTheGroupOption)
{
    // Group 7 is valid on its own, as the step order case shows, so finding VOL1_GROUP in both
    // requests means that the volume took precedence.
    auto r = cli({"-g", "7", "-v", "/vol1", "-n", "-s"});
    EXPECT_EQ(0, r.status) << r.out;
    auto a = admins();
    ASSERT_EQ(2u, a.size());
    EXPECT_EQ(VOL1_GROUP, a[0].u32(0));
    EXPECT_EQ(VOL1_GROUP, a[1].u32(0));

    /* Neither: the message after the earlier steps ran, nothing after. */
    r = cli({"--list-repair-types", "-c", "-n", "-l"});
    EXPECT_EQ(1, r.status);
    // The missing group is noticed only when a step needs it, after the listing and the count have
    // been done and printed.
    EXPECT_TRUE(has(r.out, "text 10\nnumber of repairs: 62\nEither group id or volume name needs to be set\n"))
        << r.out;
    // The first two kinds are from the previous run. This one added 10 and 22, and the later -l,
    // kind 24, was not sent.
    EXPECT_EQ((std::vector<orv_uint32_t>{29, 30, 10, 22}), kinds());

    /* An unknown volume. */
    r = cli({"-v", "/nope", "-n"});
    EXPECT_EQ(1, r.status);
    EXPECT_TRUE(has(r.out, "/opt/orv/bin/orv_sm_cli: cannot find volume /nope: 0x24bd (rm_util: volume: bad volume name)\n")) << r.out;
    // The failed lookup added nothing to the four requests of the two runs before it.
    EXPECT_EQ(4u, sm.requests().size());
}

TEST_F(SmCli, BadRepairTextsAreRefusedBeforeTheirRequest)
{
    const std::string obj = obj_text(SM, 7, 5);
    // Each text breaks one rule: a missing or empty field, an ID that is not an object, flags that
    // are not hex, a missing device, an object without a group, or a device given without a state,
    // which then counts as 0.
    const struct {
        std::vector<std::string> args;
        const char *message;
    } cases[] = {
        {{"--list-repairs", obj}, "--list-repairs=obj_id:repair_type: invalid argument\n"},
        {{"--list-repairs", obj + ":"}, "--list-repairs=obj_id:repair_type: invalid argument\n"},
        {{"--delete-repairs", "5:6"}, "--delete-repairs=obj_id:repair_type: invalid argument\n"},
        {{"--create-op-repair", obj + ":1:zz:0:0"}, "--create-op-repair=obj_id:type:flags:offset:length invalid argument\n"},
        {{"--create-orl-repair", obj + ":1:2:3:4"},
         "--create-orl-repair=obj_id:type:flags:offset:length:dev_id invalid argument\n"},
        {{"--create-orl-repair", obj_text(SM, 0, 5) + ":1:2:3:4:" + mgr_text(OSD1)},
         "Error in admin::create_orl_repair: invalid obj_id: "},
        {{"--dev-id", mgr_text(OSD1)}, "Error: 0 is an invalid availability state\n"},
        /* Text left after the last field is no part of a repair. */
        {{"--list-repairs", obj + ":8x"}, "--list-repairs=obj_id:repair_type: invalid argument\n"},
        {{"--delete-repairs", obj + ":9:1"}, "--delete-repairs=obj_id:repair_type: invalid argument\n"},
        {{"--create-op-repair", obj + ":1:2:3:4:" + mgr_text(OSD1)},
         "--create-op-repair=obj_id:type:flags:offset:length invalid argument\n"},
        {{"--create-orl-repair", obj + ":1:2:3:4:" + mgr_text(OSD1) + ":5"},
         "--create-orl-repair=obj_id:type:flags:offset:length:dev_id invalid argument\n"},
    };
    for (const auto &c : cases) {
        const auto r = cli(c.args);
        EXPECT_EQ(1, r.status) << c.args[0] << " " << c.args[1];
        // Searched for as a part of the output, since some messages go on with the object ID.
        EXPECT_TRUE(has(r.out, c.message)) << c.message << "\n" << r.out;
    }
    EXPECT_TRUE(sm.requests().empty());
}

TEST_F(SmCli, RepairsOnOddObjectsAndDevicesWarnAndAreSentAllTheSame)
{
    // Group 0 only draws a warning here, while --create-orl-repair refuses the same kind of
    // object.
    auto r = cli({"--create-op-repair", obj_text(SM, 0, 5) + ":2:1:0:0"});
    EXPECT_EQ(0, r.status) << r.out;
    EXPECT_TRUE(has(r.out, "Warning: creating repair for non-object: ")) << r.out;
    // SM is a manager ID, not a storage device. The tool prints an error line, yet sends the
    // repair and exits with 0.
    r = cli({"--create-orl-repair", obj_text(SM, 7, 5) + ":2:1:0:0:" + mgr_text(SM)});
    EXPECT_EQ(0, r.status) << r.out;
    EXPECT_TRUE(has(r.out, "Error in admin::create_orl_repair: invalid dev id: ")) << r.out;
    const auto a = admins();
    ASSERT_EQ(2u, a.size());
    EXPECT_EQ(0u, a[0].u64(32)); /* an op-log repair names no device */
    EXPECT_EQ(0u, a[0].u32(24));
    // The odd device goes out exactly as it was given.
    EXPECT_EQ(SM, a[1].u64(32));
}

TEST_F(SmCli, AFailedRequestStopsTheLaterStepsWithItsStatus)
{
    /* The listing fails in the manager: nothing after it is sent. */
    sm.script_answers({reply(0), reply(4210)});
    // The scripted answers are used in order: the first for kind 10, the failure for kind 24. 4210
    // is the 0x1072 in the message.
    auto r = cli({"--list-repair-types", "-l", "--list-repair-flags"});
    EXPECT_EQ(1, r.status);
    EXPECT_TRUE(has(r.out, "Error in admin::list_all: 0x1072 (SM: object not found)\n")) << r.out;
    // Kind 11, for --list-repair-flags, would have been the next step.
    EXPECT_EQ((std::vector<orv_uint32_t>{10, 24}), kinds());

    /* A failed count still prints its line. */
    sm.script_answers({reply(4210)});
    r = cli({"-c"});
    EXPECT_EQ(1, r.status);
    // The number itself is left open here, because this answer carries a status together with a
    // filled-in value.
    EXPECT_TRUE(has(r.out, "Error in admin::count_repair: 0x1072 (SM: object not found)\nnumber of repairs: ")) << r.out;
    sm.script_answers({[] {
        orv_sim_sm_answer_t a;
        // Here the call itself fails instead of the result inside it, and the count printed is 0.
        a.reply_status = 4210;
        return a;
    }()});
    r = cli({"-c"});
    EXPECT_EQ(1, r.status);
    EXPECT_TRUE(has(r.out, "number of repairs: 0\n")) << r.out;
    /* A failed device change has its own wording. */
    sm.script_answers({reply(4210)});
    r = cli({"--dev-id", mgr_text(OSD1), "--dev-avail-state", "2"});
    EXPECT_EQ(1, r.status);
    EXPECT_TRUE(has(r.out, "orv_sm_admin failed: 0x1072 (SM: object not found)\n")) << r.out;
}

// The same realm without a policy manager, to fail the tool while it is still starting up.
class SmCliNoPolicyManager : public fixture {
    // Leaves the lookup of PM without an entry, which the tool reports as 0x8.
    void shape_tools() override { realm.mgrs.erase(PM); }
};

TEST_F(SmCliNoPolicyManager, WithoutAPolicyManagerNoCredentialsAreMadeAndTheToolStopsCleanly)
{
    // Run by a relative path because the message begins with the program name as it was called, so
    // the expected text has to use the same one.
    const auto r = run("./orv_sm_cli", {mgr_text(SM), "-l"});
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("./orv_sm_cli: couldn't get ORV_MGR_PM mgr_id from RM: 0x8 (Entry not found)\n", r.out);
    /* Every layer it started was stopped: no use of the library is left. */
    EXPECT_FALSE(has(r.out + r.err, "not shut down")) << r.err;
    // The run ended before its -l step could send anything.
    EXPECT_TRUE(sm.requests().empty());
}

} // namespace orv_sm_cli_test
