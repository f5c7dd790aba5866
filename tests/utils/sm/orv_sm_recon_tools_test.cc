/* The reconstruction start tool and the two progress tools as processes
 * against the loopback realm: what they send, print and exit with. */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "sim/realm/mgr/orv_sim_rm_mgmt.h"
#include "tests/utils/sm/orv_sm_tools_realm.h"

namespace orv_sm_recon_tools_test {

using namespace orv_sm_tools_realm;

/* A storage manager the realm has no address for. */
constexpr orv_uint64_t SM_AWAY = 0x0200000000000099ull;
constexpr orv_uint16_t FN_RECON_DISK_START = 83, FN_RECON_QUERY = 28, FN_BC_PROGRESS = 80;

/* A manager id as the tools print it ("0x0200000000000021(SM)"). */
std::string sm_label(orv_uint64_t id) { return mgr_text(id) + "(SM)"; }

/* An object id as the command line takes it. */
std::string obj_text(orv_uint64_t dev, orv_uint32_t grp, orv_uint64_t obj)
{
    // Numbers are written in hex without padding: obj_text(SM, 0x4242, 5) gives
    // "I-xD200000000000021-xG4242-xU5". The tools print the same id back padded with zeros, so the
    // two forms can't be compared as text.
    char b[96];
    snprintf(b, sizeof(b), "I-xD%llx-xG%x-xU%llx", (unsigned long long)dev, grp, (unsigned long long)obj);
    return b;
}

/* A reply's per-object statuses (kept until the next reply is made: one
 * request is served at a time). */
orv_sm_reconstruct_obj_status_a obj_statuses(const std::vector<orv_uint32_t> &per_object)
{
    // Static because the returned array points into it and is read after this function has
    // returned. The next call clears it, which ends the use of the earlier array.
    static std::vector<orv_sm_reconstruct_obj_status_t> statuses;
    statuses.clear();
    for (orv_uint32_t st : per_object)
        statuses.push_back({st, orv_stor_obj_id_t{}});
    // The pointer is taken after the loop, since push_back may move the storage while the list
    // grows.
    return {(orv_rpc_arrdim_t)statuses.size(), statuses.data()};
}

// Reads a value at a byte offset of a raw request, in host byte order. memcpy lets the offset be
// unaligned for T. A value that would run past the end comes back as zero, so check the size of
// the request before you expect a zero.
template <typename T> T at(const std::vector<std::uint8_t> &b, size_t off)
{
    T v{};
    if (off + sizeof(T) <= b.size())
        memcpy(&v, b.data() + off, sizeof(T));
    return v;
}

class SmReconTools : public fixture {
protected:
    orv_sm_tools_result tool(const char *name, const std::vector<std::string> &args)
    {
        return run(std::string("/opt/orv/bin/") + name, args);
    }
    /* The requests of one procedure the storage manager got. */
    std::vector<std::vector<std::uint8_t>> sent(orv_uint16_t fn)
    {
        // The storage manager's log is not cleared between runs, so within one test the counts add
        // up over all tool runs so far.
        std::vector<std::vector<std::uint8_t>> out;
        for (const auto &q : sm.requests())
            if (q.fn == fn)
                out.push_back(q.bytes);
        return out;
    }
    // An answer with a result status and no fill, for requests that are refused as a whole.
    static orv_sim_sm_answer_t status(orv_status_t res_status)
    {
        orv_sim_sm_answer_t a;
        a.res_status = res_status;
        return a;
    }
};

/* ---- orv_sm_reconstruct_disk ------------------------------------------- */

TEST_F(SmReconTools, ReconstructDiskSendsTheSwappedSerialsAndTheDefaults)
{
    {
        // The lock is dropped at the end of this block, before the tool starts, so whatever takes
        // realm.m while serving the tool is not held up.
        std::lock_guard g(realm.m);
        realm.mgmt->state.brickset_serial = 0xA;
        realm.mgmt->state.brick_serial = 0xB;
        realm.mgmt->state.zombie_serial = 0xC;
    }
    // -d and -b carry nonzero values so that the zeros expected at offsets 48 and 12 show that
    // neither reaches those fields.
    const auto r = tool("orv_sm_reconstruct_disk", {mgr_text(SM), "0", "-d", "0x0600000000000005", "-b", "9"});
    EXPECT_EQ(0, r.status) << r.out << r.err;
    // This message prints the id without its leading zero, unlike mgr_text, so the text is spelled
    // out here.
    EXPECT_EQ("reconstruct_disk(dev=0x200000000000021) returned status 0x0 (Success)\n", r.out);
    const auto q = sent(FN_RECON_DISK_START);
    ASSERT_EQ(1u, q.size());
    // This must come first: at() returns zero past the end, and several fields below are expected
    // to be zero. The last one starts at 48 and takes 8 bytes, which makes 56.
    ASSERT_EQ(56u, q[0].size());
    EXPECT_EQ(SM, at<orv_uint64_t>(q[0], 0));
    EXPECT_EQ(0u, at<orv_uint32_t>(q[0], 8));  /* all groups */
    EXPECT_EQ(0u, at<orv_uint16_t>(q[0], 12)); /* not "-b" */
    EXPECT_EQ(1u, at<orv_uint32_t>(q[0], 16)); /* brickset 1 by default */
    /* Serials A, B, C of the reply go out as B, A, C (hi, lo each). */
    const orv_uint32_t serials[] = {0, 0xB, 0, 0xA, 0, 0xC};
    // Six 32-bit words from offset 20 to 43. The low halves sit at 24, 32 and 40 and hold 0xB, 0xA
    // and 0xC; the high halves are zero for serials this small.
    for (size_t i = 0; i < 6; i++)
        EXPECT_EQ(serials[i], at<orv_uint32_t>(q[0], 20 + 4 * i)) << i;
    EXPECT_EQ(0u, at<orv_uint64_t>(q[0], 48)); /* not "-d" */
}

TEST_F(SmReconTools, ReconstructDiskSendsTheGroupAndBricksetGiven)
{
    const auto r = tool("orv_sm_reconstruct_disk", {mgr_text(SM), "0x4242", "-i", "7"});
    EXPECT_EQ(0, r.status) << r.out;
    const auto q = sent(FN_RECON_DISK_START);
    ASSERT_EQ(1u, q.size());
    // The group goes out as typed, in hex, and the 7 of -i takes the place of the default brickset
    // 1.
    EXPECT_EQ(0x4242u, at<orv_uint32_t>(q[0], 8));
    EXPECT_EQ(7u, at<orv_uint32_t>(q[0], 16));
}

TEST_F(SmReconTools, ReconstructDiskRefusesManagerZeroBeforeAnyCall)
{
    // Group 1 is a valid argument, so the zero manager is the one reason left to refuse.
    const auto r = tool("orv_sm_reconstruct_disk", {"0", "1"});
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("reconstruct_disk: invalid SM dev id (must be nonzero)\n", r.out);
    EXPECT_TRUE(sm.requests().empty());
}

TEST_F(SmReconTools, ReconstructDiskRealmNameFitsUpToFortyEightCharacters)
{
    // The two lengths lie on either side of the limit: 48 is accepted and 49 is refused.
    const std::string fits(48, 'r'), too_long(49, 'r');
    /* The configuration names the realm of 48 characters too, served by
     * the same realm managers: the call reaches the storage manager. (A
     * realm the client does not know is retried until the call's deadline,
     * five minutes.) */
    write_client_config(dir.file("orv_rm_client_config.cfg"), {fits});
    const auto ok = tool("orv_sm_reconstruct_disk", {mgr_text(SM), "1", "-r", fits});
    // Checked ahead of the exit status so that a failed conversion can be told from a failed call.
    EXPECT_FALSE(has(ok.out, "Could not convert")) << ok.out;
    EXPECT_EQ(0, ok.status) << ok.out << ok.err;
    EXPECT_EQ(1u, sent(FN_RECON_DISK_START).size());
    const auto bad = tool("orv_sm_reconstruct_disk", {mgr_text(SM), "1", "-r", too_long});
    EXPECT_EQ(1, bad.status);
    EXPECT_EQ("Could not convert realm name \"" + too_long + "\" to unicode: 0x16 (Buffer is too small)\n", bad.out);
    EXPECT_EQ(1u, sent(FN_RECON_DISK_START).size()) << "the name too long sends nothing";
}

TEST_F(SmReconTools, ReconstructDiskExitsOneForARefusalOrAnUnreachableManager)
{
    // 4223 is the 0x107f of the message. The manager did reply, so the tool words it as "returned
    // status".
    sm.script_answers({status(4223)});
    const auto refused = tool("orv_sm_reconstruct_disk", {mgr_text(SM), "1"});
    EXPECT_EQ(1, refused.status);
    EXPECT_EQ("reconstruct_disk(dev=0x200000000000021) returned status 0x107f (SM: a reconstruction operation is "
              "already in progress)\n",
              refused.out);

    // Here no reply arrives at all, and the wording changes to "failed". The match stops before
    // the code, which is left open.
    const auto away = tool("orv_sm_reconstruct_disk", {mgr_text(SM_AWAY), "1"});
    EXPECT_EQ(1, away.status);
    EXPECT_TRUE(has(away.out, "reconstruct_disk: orv_sm_reconstruct_disk(dev=0x200000000000099) failed: "))
        << away.out;
}

/* ---- orv_sm_reconstruct_query and orv_sm_bc_get_progress ---------------- */

TEST_F(SmReconTools, ReconstructQueryReportsEachProgressCode)
{
    orv_sim_sm_answer_t running;
    running.fill = [](const orv_rpc_gen_op_t *, void *const *, void *const *outs) {
        // The first output is the reply body. 4223 in this field means that a reconstruction is
        // running, and the tool exits 0; the same number as the result status of a request is a
        // refusal and makes the tools exit 1.
        auto *w = static_cast<orv_sm_reconstruct_query_rpc_res_v1_t *>(outs[0]);
        w->recon_status = 4223;
        w->volume = 3;
        w->live_group_id = 0x4242;
        w->bytes_completed = 1000;
        w->bytes_total = 4000;
        w->percent_complete = 25;
    };
    // zero gets no fill, so its progress code stays 0. That is neither 4223 nor 4245, and the tool
    // reports it as unrecognized, although the text for 0x0 is "Success".
    orv_sim_sm_answer_t idle, zero;
    idle.fill = [](const orv_rpc_gen_op_t *, void *const *, void *const *outs) {
        static_cast<orv_sm_reconstruct_query_rpc_res_v1_t *>(outs[0])->recon_status = 4245;
    };
    const std::string head = "Reconstruction status for " + sm_label(SM) + ":\n";
    const std::string report = head + "   reconstructing volume 3\n   live group ID 0x4242\n"
                                      "   completed 1000 of 4000 bytes\n   25 percent complete\n";
    const std::string detail = "\nDetailed output option not yet implemented.\n";
    // The detail line follows only the report of a running reconstruction: the idle case asks for
    // details too and gets none.
    const struct {
        orv_sim_sm_answer_t answer;
        bool detailed;
        std::string out;
    } cases[] = {
        {running, false, report},
        {running, true, report + detail},
        {idle, true, head + "   reconstruction not running\n"},
        {zero, false, head + "   unrecognized recon_status from recon_query RPC: 0x0 (Success)\n"},
    };
    for (const auto &c : cases) {
        // One answer is scripted for each run, to match the one request that a run sends.
        sm.script_answers({c.answer});
        std::vector<std::string> args = {mgr_text(SM)};
        if (c.detailed)
            args.push_back("-d");
        const auto r = tool("orv_sm_reconstruct_query", args);
        // The exit status tells whether the query worked, not what it found: idle and unrecognized
        // codes also end with 0.
        EXPECT_EQ(0, r.status) << c.out << r.err;
        EXPECT_EQ(c.out, r.out);
    }
    const auto q = sent(FN_RECON_QUERY);
    // Four cases and four requests: the tool asks once and does not poll until the work is done.
    ASSERT_EQ(4u, q.size());
    EXPECT_EQ(SM, at<orv_uint64_t>(q[0], 0));
}

TEST_F(SmReconTools, BcGetProgressReportsEachProgressCode)
{
    orv_sim_sm_answer_t running;
    running.fill = [](const orv_rpc_gen_op_t *, void *const *, void *const *outs) {
        // This reply carries counts but no totals, so the 70 percent printed can't be worked out
        // from the other fields and has to come from percent_complete.
        auto *w = static_cast<orv_sm_bc_get_progress_rpc_res_v1_t *>(outs[0]);
        w->background_cleanup_status = 4223;
        w->volume = 3;
        w->live_group_id = 0x4242;
        w->bytes_written = 4096;
        w->objects_reconstructed = 5;
        w->components_removed = 6;
        w->percent_complete = 70;
    };
    orv_sim_sm_answer_t idle, recon_idle;
    // Cleanup has an idle code of its own, 4317. The next answer sends 4245, the idle code of
    // orv_sm_reconstruct_query, to show that the two are kept apart.
    idle.fill = [](const orv_rpc_gen_op_t *, void *const *, void *const *outs) {
        static_cast<orv_sm_bc_get_progress_rpc_res_v1_t *>(outs[0])->background_cleanup_status = 4317;
    };
    recon_idle.fill = [](const orv_rpc_gen_op_t *, void *const *, void *const *outs) {
        static_cast<orv_sm_bc_get_progress_rpc_res_v1_t *>(outs[0])->background_cleanup_status = 4245;
    };
    const std::string head = "Background cleanup status for " + sm_label(SM) + ":\n";
    const std::string report = head + "   Background cleanup active for volume 3\n   live group ID 0x4242\n"
                                      "   wrote 4096 bytes\n   reconstructed 5 objects\n"
                                      "   removed 6 component objects\n   70 percent complete\n";
    const struct {
        orv_sim_sm_answer_t answer;
        bool detailed;
        std::string out;
    } cases[] = {
        {running, false, report},
        {running, true, report + "\nDetailed output option not yet implemented.\n"},
        {idle, true, head + "   background cleanup not running\n"},
        /* The reconstruction's "not running" is not this tool's. */
        {recon_idle, false,
         head + "   unrecognized background_cleanup_status from bc_get_progress RPC: 0x1095 (SM: reconstruction is "
                "not running)\n"},
    };
    for (const auto &c : cases) {
        sm.script_answers({c.answer});
        std::vector<std::string> args = {mgr_text(SM)};
        // The long form of the option is used here; the query test above uses -d.
        if (c.detailed)
            args.push_back("--detailed");
        const auto r = tool("orv_sm_bc_get_progress", args);
        EXPECT_EQ(0, r.status) << c.out << r.err;
        EXPECT_EQ(c.out, r.out);
    }
    EXPECT_EQ(4u, sent(FN_BC_PROGRESS).size());
}

TEST_F(SmReconTools, ProgressToolsExitOneWhenTheRequestFails)
{
    for (const char *name : {"orv_sm_reconstruct_query", "orv_sm_bc_get_progress"}) {
        /* The call is named as the tool. */
        const auto away = tool(name, {mgr_text(SM_AWAY)});
        EXPECT_EQ(1, away.status) << name;
        EXPECT_TRUE(has(away.out, "/opt/orv/bin/" + std::string(name) + ": " + name + "(" + sm_label(SM_AWAY) +
                                      ") failed: "))
            << away.out;
        // The heading must wait for a reply: printed before the call, it would stand above an
        // error.
        EXPECT_FALSE(has(away.out, "status for")) << away.out;

        // A refusal by the manager is worded as "failed" by these two tools, while
        // orv_sm_reconstruct_disk says "returned status" for the same kind of reply.
        sm.script_answers({status(4210)});
        const auto refused = tool(name, {mgr_text(SM)});
        EXPECT_EQ(1, refused.status) << name;
        EXPECT_TRUE(has(refused.out, "failed: 0x1072 (SM: object not found)")) << refused.out;
    }
}

using namespace orv_sm_tools_realm;

// The tests also type these ids without prefix or leading zero: 600000000000003 on the command
// line is OSD_C.
constexpr orv_uint64_t OSD_A = 0x0600000000000001ull, OSD_B = 0x0600000000000002ull, OSD_C = 0x0600000000000003ull;

/* A repair_comps request as the storage manager decoded it. */
struct repair_req {
    // The lists are copies of the decoded arrays, so a test can read them after the call is over.
    orv_uint64_t target = 0;
    std::vector<orv_stor_obj_id_t> objects;
    std::vector<orv_uint64_t> devices;
    orv_uint16_t options = 0;
};

class SmReconRepair : public fixture {
protected:
    // Guards got, which the answer's fill appends to while a request is served and the tests read
    // once the tool has ended.
    std::mutex m;
    std::vector<repair_req> got;
    /* Answers with res_status and these per-object statuses, keeping
     * each request. */
    orv_sim_sm_answer_t answer(orv_status_t res_status, std::vector<orv_uint32_t> per_object = {})
    {
        orv_sim_sm_answer_t a;
        a.res_status = res_status;
        // per_object is captured by value because the function outlives this call. The fixture is
        // captured by pointer, so it must live as long as the answer can be used.
        a.fill = [this, per_object](const orv_rpc_gen_op_t *, void *const *ins, void *const *outs) {
            const auto *in = static_cast<const orv_sm_repair_comps_rpc_args_v1_t *>(ins[0]);
            repair_req q;
            q.target = in->target_mgr;
            q.objects.assign(in->objects.data, in->objects.data + in->objects.size);
            q.devices.assign(in->devices.data, in->devices.data + in->devices.size);
            q.options = in->options;
            static_cast<orv_sm_repair_comps_rpc_res_v1_t *>(outs[0])->obj_status = obj_statuses(per_object);
            std::lock_guard<std::mutex> g(m);
            got.push_back(q);
        };
        return a;
    }
    orv_sm_tools_result repair(const std::vector<std::string> &args)
    {
        return run("/opt/orv/bin/orv_sm_reconstruct_repair", args);
    }
};

TEST_F(SmReconRepair, SendsTheDevicesInOrderAndNamesTheObjectOnTheFirst)
{
    // The order typed is kept and not sorted: 3, 1, 2 goes out as C, A, B. The empty entry between
    // two commas is skipped, so the second list has two devices.
    const struct {
        const char *devs;
        std::vector<orv_uint64_t> sent;
    } cases[] = {
        {"600000000000003,600000000000001,600000000000002", {OSD_C, OSD_A, OSD_B}},
        {"600000000000002,,600000000000001", {OSD_B, OSD_A}},
    };
    for (const auto &c : cases) {
        sm.set_default(answer(0));
        // Cleared without the lock, which is fine only because no tool is running at this point.
        got.clear();
        const auto r = repair({obj_text(SM, 0x4242, 5), c.devs});
        EXPECT_EQ(0, r.status) << r.out << r.err;
        // Held to the end of the pass and released before the next run, whose request needs the
        // same lock to be recorded.
        std::lock_guard<std::mutex> g(m);
        ASSERT_EQ(1u, got.size()) << c.devs;
        EXPECT_EQ(SM, got[0].target);
        EXPECT_EQ(c.sent, got[0].devices);
        EXPECT_EQ(0x100u, got[0].options);
        ASSERT_EQ(1u, got[0].objects.size());
        // The device in the typed object id picks the manager to call and is then replaced: SM
        // goes to target, and the object is sent on the first listed device, OSD_C in the first
        // case.
        EXPECT_EQ(c.sent[0], got[0].objects[0].dev_id);
        EXPECT_EQ(0x4242u, got[0].objects[0].grp_id);
        EXPECT_EQ(5u, got[0].objects[0].obj_id);
        /* The line names the object as sent, on the first device. */
        char sent_obj[96];
        snprintf(sent_obj, sizeof(sent_obj), "I-xD%016llx-xG%08x-xU%016llx", (unsigned long long)c.sent[0], 0x4242u,
                 5ull);
        // A position of 0 means that the output starts with this text. The closing comma holds
        // because both cases list more than one device.
        EXPECT_EQ(0u, r.out.find(std::string("/opt/orv/bin/orv_sm_reconstruct_repair: ") + sent_obj + " devs " +
                                 mgr_text(c.sent[0]) + "(OBSD),"))
            << r.out;
        EXPECT_TRUE(has(r.out, " returned status 0x0 (Success)\n")) << r.out;
    }
}

TEST_F(SmReconRepair, RefusesBadObjectsAndDeviceListsBeforeAnyRequest)
{
    const std::string p = "/opt/orv/bin/orv_sm_reconstruct_repair: ";
    // Each bad device list but the one without a device starts with a good entry, and still
    // nothing is sent: the whole list is checked before the request is made. 200000000000021
    // parses as a number but is a storage manager's id, so it fails the check for the kind of
    // device.
    const struct {
        std::string obj, devs, out;
    } cases[] = {
        {obj_text(0, 7, 5), "600000000000001", p + "invalid SM dev id (must be nonzero)\n"},
        /* The group is checked before the object number. */
        {obj_text(SM, 0, 0), "600000000000001", p + "invalid Group id (must be nonzero)\n"},
        {obj_text(SM, 7, 0), "600000000000001", p + "invalid Object id (must be nonzero)\n"},
        {obj_text(SM, 7, 5), "600000000000001,600000000000002,600000000000003,600000000000004",
         p + "number of device IDs supplied exceeds max data redundancy of 3\n"},
        {obj_text(SM, 7, 5), "600000000000001,200000000000021",
         p + "got invalid OSD device ID when converting 200000000000021: 0x200000000000021\n"},
        {obj_text(SM, 7, 5), "600000000000001,xyz", p + "can't convert xyz to an OSD device ID, 0x24 (Error parsing the input buffer)\n"},
        {obj_text(SM, 7, 5), ",,", p + "no OSD device ID in \",,\"\n"},
        {obj_text(SM, 7, 5), "", p + "no OSD device ID in \"\"\n"},
    };
    for (const auto &c : cases) {
        const auto r = repair({c.obj, c.devs});
        EXPECT_EQ(1, r.status) << c.devs;
        EXPECT_EQ(c.out, r.out) << c.devs;
    }
    // The log covers all the runs above, so one check at the end is enough.
    EXPECT_TRUE(sm.requests().empty());
}

TEST_F(SmReconRepair, TheSoleObjectStatusIsTheResult)
{
    // With a reply status of 0 and exactly one object status, that status decides: 4210 gives
    // 0x1072 and exit 1. With two entries the reply's own 0 stands. A reply that fails without
    // entries gives its own status.
    const struct {
        orv_status_t res_status;
        std::vector<orv_uint32_t> per_object;
        int exit;
        const char *status;
    } cases[] = {
        {0, {4210}, 1, "0x1072 (SM: object not found)"},
        /* With two entries neither is the tool's result. */
        {0, {4210, 4210}, 0, "0x0 (Success)"},
        {4223, {}, 1, "0x107f (SM: a reconstruction operation is already in progress)"},
    };
    for (const auto &c : cases) {
        sm.script_answers({answer(c.res_status, c.per_object)});
        const auto r = repair({obj_text(SM, 7, 5), "600000000000001", "-w"});
        EXPECT_EQ(c.exit, r.status) << r.out;
        EXPECT_TRUE(has(r.out, " devs " + mgr_text(OSD_A) + "(OBSD) returned status " + c.status + "\n")) << r.out;
    }
}

/* Call flags stay in the caller's client; call flag 256 shows where the
 * bind cache asks the realm manager for the storage manager's addresses. */
TEST_F(SmReconRepair, WaitSendsCallFlag256)
{
    // The expected value is 4 and not 1 because it is compared with flags & 4, which yields either
    // 0 or 4.
    const struct {
        bool wait;
        orv_uint32_t arg4;
    } cases[] = {{false, 0}, {true, 4}};
    for (const auto &c : cases) {
        {
            std::lock_guard g(realm.m);
            // Leaves just the questions of this pass, so that the count below is not raised by
            // earlier runs.
            realm.addr_asks.clear();
        }
        std::vector<std::string> args = {obj_text(SM, 7, 5), "600000000000001"};
        if (c.wait)
            args.push_back("-w");
        const auto r = repair(args);
        EXPECT_EQ(0, r.status) << r.out;
        std::lock_guard g(realm.m);
        int asked = 0;
        // Questions about other managers are passed over. Each run is a new process with an empty
        // cache, so it has to ask for SM once.
        for (const auto &q : realm.addr_asks)
            if (q.mgr_id == SM) {
                asked++;
                EXPECT_EQ(c.arg4, q.flags & 4) << c.wait;
            }
        EXPECT_EQ(1, asked) << c.wait;
    }
}

using namespace orv_sm_tools_realm;

constexpr orv_uint64_t OSD_SRC = 0x0600000000000001ull;

/* A move_components request as the storage manager decoded it. */
struct move_req {
    // dest is kept to show that a destination of zero reaches the manager unchanged.
    orv_uint64_t target = 0, dest = 0;
    std::vector<orv_stor_obj_id_t> objects;
};

class SmMoveComponents : public fixture {
protected:
    std::mutex m;
    std::vector<move_req> got;
    orv_sim_sm_answer_t answer(orv_status_t res_status, std::vector<orv_uint32_t> per_object = {})
    {
        orv_sim_sm_answer_t a;
        a.res_status = res_status;
        a.fill = [this, per_object](const orv_rpc_gen_op_t *, void *const *ins, void *const *outs) {
            const auto *in = static_cast<const orv_sm_move_components_rpc_args_v1_t *>(ins[0]);
            move_req q;
            q.target = in->target_mgr;
            q.dest = in->dest_osd;
            q.objects.assign(in->objects.data, in->objects.data + in->objects.size);
            // The reply points into the shared static list of obj_statuses, so requests have to be
            // served one after another.
            static_cast<orv_sm_move_components_rpc_res_v1_t *>(outs[0])->obj_status = obj_statuses(per_object);
            std::lock_guard<std::mutex> g(m);
            got.push_back(q);
        };
        return a;
    }
    orv_sm_tools_result move(const std::vector<std::string> &args)
    {
        return run("/opt/orv/bin/orv_sm_move_components", args);
    }
};

TEST_F(SmMoveComponents, SendsTheComponentOnTheSourceAndAZeroDestinationAsGiven)
{
    sm.set_default(answer(0));
    // A zero destination is accepted, while a zero source is refused further down.
    const auto r = move({obj_text(SM, 0x4242, 5), mgr_text(OSD_SRC), "0"});
    EXPECT_EQ(0, r.status) << r.out << r.err;
    EXPECT_EQ("move_components(dev=0x200000000000021) returned status 0x0 (Success)\n", r.out);
    std::lock_guard<std::mutex> g(m);
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ(SM, got[0].target);
    EXPECT_EQ(0u, got[0].dest);
    ASSERT_EQ(1u, got[0].objects.size());
    // The typed object names SM, which becomes the target; the object that is sent carries the
    // source device instead.
    EXPECT_EQ(OSD_SRC, got[0].objects[0].dev_id);
    EXPECT_EQ(0x4242u, got[0].objects[0].grp_id);
    EXPECT_EQ(5u, got[0].objects[0].obj_id);
}

TEST_F(SmMoveComponents, ASoleObjectStatusUnderASuccessfulReplyIsTheResult)
{
    sm.script_answers({answer(0, {4210})});
    const auto r = move({obj_text(SM, 7, 5), mgr_text(OSD_SRC), mgr_text(0x0600000000000002ull)});
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("move_components(dev=0x200000000000021) returned status 0x1072 (SM: object not found)\n", r.out);
}

TEST_F(SmMoveComponents, RefusesZerosInOrderBeforeAnyRequest)
{
    // The order of the checks is manager, source, group, object. The second case has the last
    // three all zero and reports the source; the third has a good source and reports the group.
    const struct {
        std::string obj, src, out;
    } cases[] = {
        {obj_text(0, 7, 5), mgr_text(OSD_SRC), "move_components: invalid SM dev id (must be nonzero)\n"},
        /* The source is checked before the group and the object number. */
        {obj_text(SM, 0, 0), "0", "move_components: invalid OSD device id for src (must be nonzero)\n"},
        {obj_text(SM, 0, 0), mgr_text(OSD_SRC), "move_components: invalid Group id for src (must be nonzero)\n"},
        {obj_text(SM, 7, 0), mgr_text(OSD_SRC), "move_components: invalid Object id for src (must be nonzero)\n"},
    };
    for (const auto &c : cases) {
        const auto r = move({c.obj, c.src, mgr_text(OSD_SRC)});
        EXPECT_EQ(1, r.status) << c.out;
        EXPECT_EQ(c.out, r.out);
    }
    EXPECT_TRUE(sm.requests().empty());
}

using namespace orv_sm_tools_realm;

// serve() answers either get_caps procedure, and reads and writes both through the v1 types.
constexpr orv_uint16_t FN_GET_CAPS_V1 = 48, FN_GET_CAPS_V2 = 86, FN_PUSH = 54;
constexpr orv_uint64_t DEST = 0x0600000000000009ull;

/* A push request as the reconstruction worker decoded it. */
struct push_req {
    // The fields taken from the object and its map stay zero or empty unless the push has exactly
    // one object, one group entry and one parity group. A push of another shape then fails the
    // comparisons instead of being read out of bounds.
    orv_uint64_t target = 0;
    orv_uint8_t param6 = 0;
    orv_uint64_t obj_uniq = 0;
    orv_uint8_t layout_type = 0;
    orv_uint16_t layout_comps = 0;
    std::vector<std::pair<orv_uint16_t, orv_uint64_t>> map;
    std::vector<orv_uint32_t> rebuild;
    std::vector<orv_uint64_t> devs;
    std::vector<orv_uint32_t> grps;
};

/* get_caps answered with a RAID 5 map of the given components (or status
 * caps_status), the push with push_status; both recorded. */
class SmReconPush : public fixture {
protected:
    std::mutex m;
    std::vector<orv_sm_get_caps_rpc_args_v1_t> caps_got;
    std::vector<push_req> pushes;
    // A member and not a local of serve(), because the reply's component list points into it when
    // the tool's request is answered later.
    std::vector<orv_agg_comp_obj_t> comps;

    // Sets the one handler for both steps of a run. It rewrites comps without the lock, so call it
    // only while no tool is running.
    void serve(const std::vector<orv_uint64_t> &devs, orv_status_t caps_status = 0, orv_status_t push_status = 0)
    {
        comps.clear();
        for (orv_uint64_t d : devs) {
            orv_agg_comp_obj_t c{};
            c.dev_id = d;
            comps.push_back(c);
        }
        orv_sim_sm_answer_t a;
        a.fill = [this, caps_status, push_status](const orv_rpc_gen_op_t *op, void *const *ins, void *const *outs) {
            // Held for the whole handler, since it reads comps and appends to both records.
            std::lock_guard<std::mutex> g(m);
            if (op->fn == FN_GET_CAPS_V1 || op->fn == FN_GET_CAPS_V2) {
                caps_got.push_back(*static_cast<const orv_sm_get_caps_rpc_args_v1_t *>(ins[0]));
                auto *w = static_cast<orv_sm_get_caps_rpc_res_v1_t *>(outs[0]);
                // The failure goes into the reply body, not into the result status of the answer.
                // The map is filled in either way, so a tool that ignored the status would find
                // components to push.
                w->status = caps_status;
                w->cap.map.layout_hdr.type = ORV_AGG_TYPE_RAID5_LEFT;
                w->cap.map.layout_hdr.hdr.raid5_left.num_comps = (orv_uint16_t)comps.size();
                w->cap.map.components = {(orv_rpc_arrdim_t)comps.size(), comps.data()};
            } else if (op->fn == FN_PUSH) {
                const auto *in = static_cast<const orv_sm_reconstruct_worker_push_rpc_args_v1_t *>(ins[0]);
                push_req q;
                q.target = in->target_mgr;
                q.param6 = in->param6;
                q.devs.assign(in->dev_table.data, in->dev_table.data + in->dev_table.size);
                q.grps.assign(in->grp_table.data, in->grp_table.data + in->grp_table.size);
                if (in->obj_info.size == 1) {
                    const auto &o = in->obj_info.data[0];
                    q.obj_uniq = o.obj_uniq;
                    q.layout_type = o.layout_hdr.type;
                    q.layout_comps = o.layout_hdr.hdr.raid5_left.num_comps;
                    // Checked before either list is indexed; q.map and q.rebuild stay empty
                    // otherwise.
                    if (o.grp_info.size == 1 && o.grp_info.data[0].parity_group_info.size == 1) {
                        const auto &pg = o.grp_info.data[0].parity_group_info.data[0];
                        for (orv_uint32_t i = 0; i < pg.map.size; i++)
                            q.map.push_back({pg.map.data[i].comp_index, pg.map.data[i].value1});
                        q.rebuild.assign(pg.dev_index.data, pg.dev_index.data + pg.dev_index.size);
                    }
                }
                pushes.push_back(q);
                static_cast<orv_sm_reconstruct_worker_push_rpc_res_v1_t *>(outs[0])->status = push_status;
            }
        };
        // A default answer rather than a scripted one, because one run sends two requests,
        // get_caps and then the push, and the handler tells them apart by fn.
        sm.set_default(a);
    }
    orv_sm_tools_result push(const std::vector<std::string> &args)
    {
        return run("/opt/orv/bin/orv_sm_reconstruct_disk_push", args);
    }
};

TEST_F(SmReconPush, TheBatchRebuildsOnTheDestinationsFirstPlaceOrAppendsIt)
{
    constexpr orv_uint64_t A = 0x0600000000000001ull, B = 0x0600000000000002ull, C = 0x0600000000000003ull,
                           D = 0x0600000000000004ull;
    // The index to rebuild is the first place of DEST in the map: 1 when it stands at 1 and 3. If
    // it is absent, it is appended and its index is the old length: five components give index 5
    // in a table of six, and an empty map gives index 0 in a table of one.
    const struct {
        const char *what;
        std::vector<orv_uint64_t> comps, devs;
        orv_uint32_t rebuild;
    } cases[] = {
        {"holds component 2", {A, B, DEST, C, D}, {A, B, DEST, C, D}, 2},
        {"holds none", {A, B, C, D, 0x0600000000000005ull}, {A, B, C, D, 0x0600000000000005ull, DEST}, 5},
        {"held twice", {A, DEST, B, DEST, C}, {A, DEST, B, DEST, C}, 1},
        {"empty map", {}, {DEST}, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        serve(c.comps);
        pushes.clear();
        caps_got.clear();
        // RW in the object id is the target of both requests, the get_caps and the push.
        const auto r = push({obj_text(RW, 0x4242, 77), mgr_text(DEST)});
        EXPECT_EQ(0, r.status) << r.out << r.err;
        EXPECT_EQ("reconstruct_worker_push returned status 0x0 (Success)\n", r.out);
        std::lock_guard<std::mutex> g(m);
        ASSERT_EQ(1u, caps_got.size());
        EXPECT_EQ(RW, caps_got[0].target_mgr);
        EXPECT_EQ(77u, caps_got[0].obj_id.obj_id);
        EXPECT_EQ(0x4242u, caps_got[0].obj_id.grp_id);
        EXPECT_EQ(0x200u, caps_got[0].options);
        ASSERT_EQ(1u, pushes.size());
        const push_req &q = pushes[0];
        EXPECT_EQ(RW, q.target);
        EXPECT_EQ(1u, q.param6);
        EXPECT_EQ(c.devs, q.devs);
        EXPECT_EQ(std::vector<orv_uint32_t>{c.rebuild}, q.rebuild);
        EXPECT_EQ(std::vector<orv_uint32_t>{0x4242u}, q.grps);
        EXPECT_EQ(77u, q.obj_uniq);
        /* The object's own layout header goes with it. */
        EXPECT_EQ(ORV_AGG_TYPE_RAID5_LEFT, q.layout_type);
        // The header is passed on unchanged, so it still counts 5 when the appended destination
        // makes the device table 6 long.
        EXPECT_EQ(c.comps.size(), q.layout_comps);
        // The map has one entry for each original component, and an appended destination gets
        // none. The sizes must agree before the loop uses i in q.map.
        ASSERT_EQ(c.comps.size(), q.map.size());
        for (size_t i = 0; i < q.map.size(); i++) {
            // Entry i refers to component i, so the order of the map is that of the device table.
            EXPECT_EQ(i, q.map[i].first);
            EXPECT_EQ(~0ull, q.map[i].second);
        }
    }
}

TEST_F(SmReconPush, AFailedGetCapsOrARefusedPushExitsOne)
{
    serve({DEST}, 4210);
    const auto unknown = push({obj_text(RW, 7, 5), mgr_text(DEST)});
    EXPECT_EQ(1, unknown.status);
    // The id was typed without padding and is printed back at full width.
    EXPECT_EQ("/opt/orv/bin/orv_sm_reconstruct_disk_push: orv_sm_get_caps(I-xD0300000000000031-xG00000007-xU0000000000000005) "
              "failed: 0x1072 (SM: object not found)\n",
              unknown.out);
    // This has to stand before the second run, which does send a push into the same log.
    for (const auto &q : sm.requests())
        EXPECT_NE(FN_PUSH, q.fn);

    // Now get_caps succeeds and the push itself is refused. 4223 comes back as 0x107f, worded as
    // "returned status" and not as "failed".
    serve({DEST}, 0, 4223);
    const auto refused = push({obj_text(RW, 7, 5), mgr_text(DEST)});
    EXPECT_EQ(1, refused.status);
    EXPECT_EQ("reconstruct_worker_push returned status 0x107f (SM: a reconstruction operation is already in "
              "progress)\n",
              refused.out);
}

} // namespace orv_sm_recon_tools_test
