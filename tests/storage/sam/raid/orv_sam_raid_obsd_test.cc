/* Component object calls of graph nodes against a device of the tests'
 * own behind the command entry: attribute routing, new lengths, results
 * and failures, and reads with holes over the graph machine. */
#include "storage/sam/raid/orv_sam_raid_obsd.h"

#include <thread>

#include "common/orv_trace.h"
#include "storage/sam/orv_sam_raid_entry.h"
#include "storage/sam/orv_sam_trace.h"
#include "storage/sam/raid/orv_sam_raid_dag_create.h"
#include "storage/sam/raid/orv_sam_raid_dag_machine.h"
#include "storage/sm/common/orv_sm_attr_mem.h"
#include "storage/sm/common/orv_sm_common.h"
#include "tests/common/orv_trace_test_util.h"
#include "tests/storage/sam/raid/orv_sam_raid_fixture.h"
#include "tests/support/orv_test_log.h"

using namespace orv_test_raid;

namespace {

// Component i of the map sits on device DEV0 + i, so a device id seen in a command or a failure
// record tells which component it belongs to.
constexpr orv_uint64_t DEV0 = 0x0600000000000001ull;

// One command as the device saw it, taken while the command was being issued. args is a shallow
// copy: the lists and attribute sets it points to still belong to the test or the code under test.
// The common_* values and set_length are therefore copied out, since the length group they come
// from is gone once the result has been handled.
struct seen {
    orv_uint16_t action;
    orv_uint64_t dev_id;
    orv_obsd_cmd_args_t args;
    bool get_attrs;
    void *res_buffer;
    const orv_sm_attr_set_t *set;
    orv_uint32_t common_vers;
    orv_uint32_t common_valid;
    orv_uint64_t set_length;
};

// A device's scripted answer. local is what the command entry itself returns, or leaves in the
// command's status when parked; device is the status inside the result. A failure can be scripted
// on either side, and the defaults give a success that moves everything asked for.
struct reply {
    orv_status_t local = 0;
    orv_uint32_t device = 0;
    orv_uint64_t bytes = ~0ull; /* ~0: all asked */
    orv_uint64_t capacity = 0;
};

// The tests' device state. The mutex is needed because commands can arrive from two threads at
// once. replies is keyed by device id, and a device without a script gets a default reply on its
// first command.
struct device {
    std::mutex m;
    std::vector<seen> cmds;
    std::map<orv_uint64_t, reply> replies;
    // When set, a command with a callback is parked in pending with its result already filled in,
    // and the test decides when and in which order the callbacks run.
    bool async = false;
    std::vector<orv_obsd_command_t *> pending;
};
// The command entry is a plain function that takes only the command, so it reaches the running
// test's device through this pointer. SetUp sets it and TearDown clears it.
device *dev = nullptr;

// Sums the chunk sizes of a list. A hole, an entry whose buffer is null, counts with its full
// size, and a null list gives 0.
orv_uint64_t total(const orv_sg_entry_t *e)
{
    orv_uint64_t n = 0;
    for (; e != nullptr; e = e->next)
        n += e->chunk_size;
    return n;
}

// Takes the place of orv_sam_obsd_command. It records the command, fills in the result from the
// device's reply, and then either answers at once or parks the command. The result is written
// before parking, so a callback run later finds it complete.
orv_status_t fake_command(orv_obsd_command_t *wd)
{
    std::lock_guard g(dev->m);
    seen s{};
    s.action = wd->cdb.action_code;
    s.dev_id = wd->obj_id.dev_id;
    s.args = wd->cdb.args;
    s.res_buffer = wd->res_buffer;
    const orv_sm_attr_set_t *set = nullptr;
    switch (s.action) {
    case ORV_OBSD_WRITE:
        s.get_attrs = wd->cdb.args.write.get_attributes != nullptr;
        set = wd->cdb.args.write.set_attributes;
        break;
    case ORV_OBSD_SETATTR:
        s.get_attrs = wd->cdb.args.setattr.get_attributes != nullptr;
        set = wd->cdb.args.setattr.set_attributes;
        break;
    case ORV_OBSD_GETATTR:
        s.get_attrs = wd->cdb.args.getattr.get_attributes != nullptr;
        break;
    default:
        break;
    }
    // The pointer is kept for comparing identity: tests check whether a component's own set was
    // sent and not the user's changes.
    s.set = set;
    if (set != nullptr && set->u.obj.common.v1 != nullptr) {
        s.common_vers = set->u.obj.common_vers;
        s.common_valid = set->u.obj.common.v1->valid_attrs;
        s.set_length = set->u.obj.common.v1->rsrc_length;
    }
    dev->cmds.push_back(s);
    reply r = dev->replies[s.dev_id];
    auto *res = static_cast<orv_obsd_cmd_res_t *>(wd->res);
    res->generic.status = r.device;
    if (s.action == ORV_OBSD_WRITE) {
        // Without a scripted count the device claims exactly the bytes in the command's own buffer
        // list. A script of 30 against a 64 byte list gives a short write with both statuses still
        // 0.
        res->write.word = r.bytes == ~0ull ? total(wd->cdb.args.write.data_buffer) : r.bytes;
        res->write.value = r.capacity;
    } else if (s.action == ORV_OBSD_XOR_WRITE) {
        res->write.word = r.bytes == ~0ull ? total(wd->cdb.args.xor_write.data_buffer) : r.bytes;
        res->write.value = r.capacity;
    } else if (s.action == ORV_OBSD_WRX) {
        res->wrx.length = r.bytes == ~0ull ? total(wd->cdb.args.wrx.write_buffer) : r.bytes;
        res->wrx.value = r.capacity;
    } else if (s.action == ORV_OBSD_READ) {
        res->read.length = r.bytes == ~0ull ? wd->cdb.args.read.length : r.bytes;
    } else if (s.action == ORV_OBSD_SETATTR) {
        res->setattr.value = r.capacity;
    }
    // A command without a callback is answered at once even in async mode, since nobody could be
    // told of its completion later.
    if (dev->async && wd->callback != nullptr) {
        wd->status = r.local;
        dev->pending.push_back(wd);
        return ORV_E_IN_PROGRESS;
    }
    return r.local;
}

// Stands in for the layout's length formula. Adding the index makes each component's length
// differ, so a length sent to the wrong component shows: an object length of 3000 gives 1000, 1001
// and 1002.
orv_status_t comp_length(const orv_agg_layout_hdr_t *, orv_uint16_t, orv_uint16_t index, orv_uint64_t length,
                         orv_uint64_t *out)
{
    *out = length / 3 + index;
    return ORV_OK;
}

// Three components on three devices under a RAID 0 map, with the command entry and the RAID 0
// layout operations replaced by the tests' own. Most tests build a unit and a node and call the
// work function directly; only the split read at the end runs a whole graph.
class RaidObsd : public RaidTest {
protected:
    device d;
    std::vector<orv_agg_comp_obj_t> comps;
    std::vector<orv_sam_ccap_t> ccaps;
    orv_uint8_t cap_bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    orv_uint8_t key[20] = {};
    orv_sam_map_ccaps_t map{};
    orv_sam_raid_layout_ops_and_params_t layout{};
    const orv_sam_raid_layout_ops_and_params_t *saved_layout = nullptr;
    decltype(orv_sam_obsd_command) saved_command = nullptr;
    orv_sam_raid_stripe_t stripe{};
    orv_sam_raid_dag_t *dag = nullptr;
    // A deque, because unit() hands out pointers to its elements and nodes keep them; push_back on
    // a deque leaves references to existing elements valid.
    std::deque<orv_sam_raid_stripe_unit_t> units;
    orv_sm_attr_spec_t spec{};
    orv_sm_attr_set_t out{}, changes{};
    // One set per component, indexed by the component's place in the map. A set that carries a new
    // length is built here, so the user's own set is not the one sent.
    orv_sm_attr_set_t comp_sets[3]{};
    orv_sam_direct_error_report_t failures[3]{};
    orv_sam_failure_list_t failure_list{sizeof failures, 3, failures};
    orv_uint8_t raw[64];

    void SetUp() override
    {
        RaidTest::SetUp();
        ASSERT_EQ(ORV_OK, orv_sam_raid_dag_init(sl));
        ASSERT_EQ(ORV_OK, orv_sm_attr_freelist_init_on_shutdown_list(sl));
        dev = &d;
        // Both this pointer and the layout table entry below are process-wide, so the old values
        // are saved here and put back in TearDown for the tests that follow.
        saved_command = orv_sam_obsd_command;
        orv_sam_obsd_command = fake_command;
        for (orv_uint64_t i = 0; i < 3; i++) {
            comps.push_back({DEV0 + i, 1, 0, 0, 0});
            // All three entries point at the same capability bytes and key. Filling in the key
            // after this loop is enough, as only its address is stored here.
            ccaps.push_back({sizeof cap_bytes, cap_bytes, key});
        }
        for (int i = 0; i < 20; i++)
            key[i] = (orv_uint8_t)(0xC0 + i);
        map.full_map.map_hdr.obj_id = {0x0200000000000001ull, 0x55, 0x44};
        map.full_map.map_hdr.avail_state = 1;
        map.full_map.layout_hdr.type = ORV_AGG_TYPE_RAID0;
        // The map and the units point straight into comps and ccaps, so neither vector may grow
        // after this.
        map.full_map.components = {3, comps.data()};
        map.ccaps = {3, ccaps.data()};
        packed.map_ccaps = &map;
        packed.flags = ORV_SAM_FLAG_RETURN_FAILURES;
        packed.failures = &failure_list;
        packed.failures_allocated = 1;
        ASSERT_EQ(ORV_OK, orv_spinlock_init(&packed.obj_lock));
        ASSERT_EQ(ORV_OK, orv_mutex_init(&packed.packed_lock));
        ASSERT_EQ(ORV_OK, orv_spinlock_init(&holder.var_holder_lock));
        holder.asc_index = holder.inline_asc_index;
        holder.asc_state = holder.inline_asc_state;
        holder.user_attr_spec = &spec;
        holder.user_attr_out = &out;
        holder.user_attrset = &changes;
        holder.comp_attr_sets = comp_sets;
        layout.calculate_single_component_length = comp_length;
        saved_layout = orv_sam_raid_config[ORV_AGG_TYPE_RAID0];
        orv_sam_raid_config[ORV_AGG_TYPE_RAID0] = &layout;
        ASSERT_EQ(ORV_OK, orv_sam_raid_get_dag(&dag, &op));
        dag->stripe = &stripe;
        dag->dag_list = &list;
    }
    void TearDown() override
    {
        orv_sam_raid_config[ORV_AGG_TYPE_RAID0] = saved_layout;
        orv_sam_obsd_command = saved_command;
        // The base fixture is torn down while the locks still exist; they are destroyed only after
        // it.
        RaidTest::TearDown();
        orv_spinlock_destroy(&holder.var_holder_lock);
        orv_mutex_destroy(&packed.packed_lock);
        orv_spinlock_destroy(&packed.obj_lock);
        dev = nullptr;
    }
    /* Component i stores attributes, at position pos with state. */
    void asc(orv_uint16_t i, orv_uint8_t state)
    {
        // The component's flag and its entry in the two parallel arrays go together. The order of
        // calls gives the positions: asc(0, 0) then asc(1, 0) fills positions 0 and 1 and leaves
        // num_asc at 2.
        comps[i].comp_flags |= 0x1;
        holder.asc_index[holder.num_asc] = i;
        holder.asc_state[holder.num_asc] = state;
        holder.num_asc++;
    }
    orv_sam_raid_stripe_unit_t *unit(orv_uint16_t i, orv_uint64_t offset, orv_sg_entry_t *data)
    {
        units.push_back({});
        orv_sam_raid_stripe_unit_t *u = &units.back();
        u->map_index = i;
        u->comp_obj = &comps[i];
        u->comp_offset = offset;
        u->sg_entry = data;
        // The length follows from the list, holes included, so a unit always covers exactly its
        // buffers; with null data it is 0, as the set attribute nodes use it.
        u->comp_length = (orv_uint32_t)total(data);
        return u;
    }
    // Makes a node with room for one successor and one predecessor. The work function may stay
    // null when a test calls it directly; it is needed only when the graph machine runs the node.
    orv_sam_raid_dag_node_t *node(orv_uint32_t type, orv_sam_raid_stripe_unit_t *u,
                                  orv_sam_raid_node_func_t f = nullptr)
    {
        orv_sam_raid_dag_node_t *n;
        EXPECT_EQ(ORV_OK, orv_sam_raid_dag_init_node(&op, &n, type, f, 1, 1, u, dag));
        return n;
    }
    void fire_all(std::vector<orv_status_t> locals = {})
    {
        std::vector<orv_obsd_command_t *> p;
        p.swap(d.pending);
        for (size_t i = 0; i < p.size(); i++)
            p[i]->callback(p[i], p[i]->callback_arg1, p[i]->callback_arg2, i < locals.size() ? locals[i] : 0);
    }
};

TEST_F(RaidObsd, TwoWritesToAttributeStoringComponentsCarryTheRequestOnce)
{
    asc(0, 0);
    asc(1, 0);
    holder.asc_flags = ORV_SAM_RAID_ASC_GET;
    packed.res_buffer = raw;
    packed.res_buffer_length = sizeof raw;
    // Parking both commands keeps their results from being handled, so the checks see the state
    // that issuing alone leaves behind.
    d.async = true;
    sg_list a({512}), b({512});
    orv_sam_raid_dag_node_t *w0 = node(ORV_SAM_RAID_WRITE_NODE, unit(0, 0, a.head()));
    orv_sam_raid_dag_node_t *w1 = node(ORV_SAM_RAID_WRITE_NODE, unit(1, 0, b.head()));
    orv_status_t r0 = 0, r1 = 0;
    std::thread t0([&] { r0 = orv_sam_raid_obsd_write(&packed, w0, &op); });
    std::thread t1([&] { r1 = orv_sam_raid_obsd_write(&packed, w1, &op); });
    // Both threads must be done before d.cmds is read below, because the test reads it without the
    // device's mutex.
    t0.join();
    t1.join();
    EXPECT_EQ(ORV_E_IN_PROGRESS, r0);
    EXPECT_EQ(ORV_E_IN_PROGRESS, r1);
    ASSERT_EQ(2u, d.cmds.size());
    // Either thread may win the request, so the test asks only that the two differ: exactly one
    // command carries it.
    EXPECT_NE(d.cmds[0].get_attrs, d.cmds[1].get_attrs);
    for (const seen &s : d.cmds)
        EXPECT_EQ(s.get_attrs ? (void *)raw : nullptr, s.res_buffer);
    EXPECT_EQ(0u, holder.asc_flags & 0x4u);
    d.pending.clear(); /* never completed: the graph is not running */
}

/* A write's first populate record names its node and its component
 * (the message's two values), the second its range. */
TEST_F(RaidObsd, AWritesPopulateRecordsNameItsNodeComponentAndRange)
{
    constexpr orv_uint32_t kTrace = 53;
    /* The populate class. */
    ASSERT_EQ(ORV_OK, orv_test_trace::start_module_trace(&orv_sam_trace_ctrl, kTrace, 65536, 1u << 4));
    sg_list a({512});
    orv_sam_raid_stripe_unit_t *u = unit(2, 4096, a.head());
    orv_sam_raid_dag_node_t *w = node(ORV_SAM_RAID_WRITE_NODE, u);
    orv_obsd_write_t args{};
    // Called directly, with no command issued, so the only records expected are those of filling
    // in the write's arguments.
    orv_sam_raid_obsd_populate_write_cmd(&packed, u, &args, w);
    orv_trace_module_disable_external(&orv_sam_trace_ctrl);
    orv_status_t st;
    // This d is the collected trace and hides the fixture's device of the same name for the rest
    // of the test.
    std::vector<orv_uint8_t> d = orv_test_trace::collect(kTrace, 65536, 0, &st);
    (void)orv_trace_destroy(kTrace);
    // Exactly two records. This has to be an assertion that stops the test, as the copies below
    // read that many bytes.
    ASSERT_EQ(2 * sizeof(orv_sam_trace_record_t), d.size());
    orv_sam_trace_record_t r1, r2;
    memcpy((void *)&r1, d.data(), sizeof r1);
    memcpy((void *)&r2, d.data() + sizeof r1, sizeof r2);
    EXPECT_EQ((orv_uint32_t)ORV_SAM_TRACE_MSG_SAM__POPULATE_WRITE_CMD1, r1.msg);
    EXPECT_EQ((orv_uint64_t)(uintptr_t)w, r1.u.data_64.extra_uint64_1);
    EXPECT_EQ(2u, r1.u.data_64.extra_uint64_2);
    EXPECT_EQ(0u, r1.u.data_64.extra_uint64_3);
    EXPECT_EQ((orv_uint32_t)ORV_SAM_TRACE_MSG_SAM__POPULATE_WRITE_CMD2, r2.msg);
    // Compared with the arguments just filled in and not with literals, so the record has to agree
    // with what the command would carry.
    EXPECT_EQ(args.starting_byte, r2.u.data_64.extra_uint64_1);
    EXPECT_EQ(args.length, r2.u.data_64.extra_uint64_2);
}

TEST_F(RaidObsd, AStripeWithoutAttributeStoringComponentsSendsNoRequest)
{
    asc(0, 0);
    holder.asc_flags = ORV_SAM_RAID_ASC_GET;
    sg_list a({100});
    orv_sam_raid_dag_node_t *w = node(ORV_SAM_RAID_WRITE_NODE, unit(2, 4096, a.head()));
    /* Synchronous: the work function answers the node's status itself. */
    EXPECT_EQ(ORV_OK, orv_sam_raid_obsd_write(&packed, w, &op));
    EXPECT_EQ(100u, w->result_bytes);
    ASSERT_EQ(1u, d.cmds.size());
    EXPECT_FALSE(d.cmds[0].get_attrs);
    EXPECT_EQ(nullptr, d.cmds[0].res_buffer);
    EXPECT_EQ(4096u, d.cmds[0].args.write.starting_byte);
    EXPECT_EQ(DEV0 + 2, d.cmds[0].args.write.obj_id.dev_id);
    EXPECT_EQ(0x55u, d.cmds[0].args.write.obj_id.obj_id);
    // The request is still pending: a write to component 2, which stores no attributes, must not
    // use it up. In the two-thread test above, a write that carried it left this bit clear.
    EXPECT_EQ(0x4u, holder.asc_flags & 0x4u);
}

TEST_F(RaidObsd, ANewLengthGoesOncePerComponentAsItsOnlyCommonAttribute)
{
    asc(0, 1);
    packed.flags |= ORV_SAM_FLAG_SET_LENGTH;
    // Copied after asc(), so the copy of component 0 has its attribute flag too. Components 0 and
    // 2 are marked as still owed the new length; component 1 is not.
    orv_agg_comp_obj_t ic[3] = {comps[0], comps[1], comps[2]};
    ic[0].sam_ic_flags = 1;
    ic[2].sam_ic_flags = 1;
    holder.components = ic;
    holder.num_components = 3;
    holder.new_length = 3000;
    changes.type = ORV_STOR_OBJ_TYPE_OBJ;
    sg_list a({10});
    /* A component that does not store attributes, twice. */
    orv_sam_raid_dag_node_t *s1 = node(ORV_SAM_RAID_SETATTR_NODE, unit(2, 0, nullptr));
    orv_sam_raid_dag_node_t *s2 = node(ORV_SAM_RAID_SETATTR_NODE, unit(2, 0, nullptr));
    EXPECT_EQ(ORV_OK, orv_sam_raid_obsd_setattr(&packed, s1, &op));
    EXPECT_EQ(ORV_OK, orv_sam_raid_obsd_setattr(&packed, s2, &op));
    /* An attribute-storing one with changes and a length pending: a copy
     * of the changes that carries the length. */
    orv_sam_raid_dag_node_t *w = node(ORV_SAM_RAID_WRITE_NODE, unit(0, 0, a.head()));
    EXPECT_EQ(ORV_OK, orv_sam_raid_obsd_write(&packed, w, &op));
    ASSERT_EQ(3u, d.cmds.size());
    // The commands ran one after another, so 0 and 1 are the two set attribute calls and 2 is the
    // write. For component 2 the length is 3000 / 3 + 2 = 1002.
    EXPECT_EQ(&comp_sets[2], d.cmds[0].set);
    EXPECT_EQ(1u, d.cmds[0].common_vers);
    EXPECT_EQ(8u, d.cmds[0].common_valid);
    EXPECT_EQ(1000u + 2, d.cmds[0].set_length);
    // The first call cleared the component's mark, so the second finds no length left to send and
    // goes out without a set.
    EXPECT_EQ(nullptr, d.cmds[1].set);
    EXPECT_EQ(&comp_sets[0], d.cmds[2].set);
    EXPECT_EQ(1000u, d.cmds[2].set_length);
    // Sending the length clears the mark on each component, which is what keeps it from going
    // twice.
    EXPECT_EQ(0u, ic[0].sam_ic_flags);
    EXPECT_EQ(0u, ic[2].sam_ic_flags);
    EXPECT_EQ(0u, holder.asc_state[0] & 0x1u);
    /* The length groups went back with the results. */
    EXPECT_EQ(nullptr, comp_sets[0].u.obj.common.v1);
    EXPECT_EQ(nullptr, comp_sets[2].u.obj.common.v1);
}

TEST_F(RaidObsd, FailuresAreRecordedAndNotFoundStaysQuiet)
{
    packed.flags |= 0x800;
    packed.obj_id = map.full_map.map_hdr.obj_id;
    // All four statuses must fail the node and be recorded for component 1; only 1501 may also
    // write a line to the system log.
    for (orv_uint32_t status : {1522u, 1580u, 4210u, 1501u}) {
        SCOPED_TRACE(status);
        d.replies[DEV0 + 1].device = status;
        // Cleared in each round, so the values checked below can only come from this round's
        // write.
        failures[1] = {};
        packed.errors_recorded = 0;
        sg_list a({64});
        orv_sam_raid_dag_node_t *w = node(ORV_SAM_RAID_WRITE_NODE, unit(1, 0, a.head()));
        orv_test_log_capture cap;
        // The command entry itself returned 0, so the status seen here was taken from the device's
        // result.
        EXPECT_EQ((orv_status_t)status, orv_sam_raid_obsd_write(&packed, w, &op));
        EXPECT_EQ((orv_status_t)status, w->node_status);
        EXPECT_EQ(status, failures[1].status);
        EXPECT_EQ(DEV0 + 1, failures[1].dev_id);
        EXPECT_EQ(status == 1501u, cap.syslog_has("orv_sam: raid obsd error on write: ")) << cap.out();
    }
}

TEST_F(RaidObsd, AShortWriteFailsTheNodeAndIsRecorded)
{
    // Both statuses stay 0, so the failure can come only from comparing the 30 bytes counted with
    // the 64 asked.
    d.replies[DEV0].bytes = 30;
    d.replies[DEV0].capacity = 4096;
    orv_uint64_t deltas[3] = {};
    orv_sam_capacity_delta_list_t dl{sizeof deltas, 3, deltas};
    packed.deltas = &dl;
    sg_list a({64});
    orv_sam_raid_dag_node_t *w = node(ORV_SAM_RAID_WRITE_NODE, unit(0, 0, a.head()));
    EXPECT_EQ(ORV_E_SAM_SHORT_WRITE, orv_sam_raid_obsd_write(&packed, w, &op));
    EXPECT_EQ(30u, w->result_bytes);
    EXPECT_EQ((orv_uint32_t)ORV_E_SAM_SHORT_WRITE, failures[0].status);
    EXPECT_EQ(1u, packed.errors_recorded);
    // The capacity change is added up although the write failed, both in the holder's total and in
    // the component's own delta.
    EXPECT_EQ(4096u, holder.delta_cap_used);
    EXPECT_EQ(4096u, deltas[0]);
    /* A write without data never fails the check. */
    orv_sam_raid_dag_node_t *e = node(ORV_SAM_RAID_WRITE_NODE, unit(0, 0, nullptr));
    // The device still answers 30 bytes here while the write asks for 0, so a check for plain
    // inequality would fail it.
    EXPECT_EQ(ORV_OK, orv_sam_raid_obsd_write(&packed, e, &op));
}

/* A parity update the device counted short leaves part of the parity
 * stale while the data changed: it fails the node like a short write. */
TEST_F(RaidObsd, AShortParityUpdateFailsTheNodeAndIsRecorded)
{
    // One row for each kind of parity update: its node type, its work function, and the operation
    // number expected in the failure record.
    struct update {
        const char *what;
        orv_uint32_t type;
        orv_status_t (*work)(orv_sam_packed_args_t *, orv_sam_raid_dag_node_t *, orv_sam_raid_op_t *);
        orv_uint16_t stor_op;
    };
    const update updates[] = {
        {"xor write", ORV_SAM_RAID_XOR_WRITE_NODE, orv_sam_raid_obsd_xor_write, 30},
        {"write and read back the difference", ORV_SAM_RAID_WRX_NODE, orv_sam_raid_obsd_wrx, 29},
    };
    orv_uint64_t deltas[3] = {};
    orv_sam_capacity_delta_list_t dl{sizeof deltas, 3, deltas};
    packed.deltas = &dl;
    for (const update &k : updates)
        for (const orv_uint64_t bytes : {30ull, 64ull}) {
            SCOPED_TRACE(testing::Message() << k.what << ", " << bytes << " of 64 bytes");
            const bool short_answer = bytes != 64;
            d.replies[DEV0 + 1].bytes = bytes;
            d.replies[DEV0 + 1].capacity = 512;
            // The four rounds share one fixture, so the record, the error count and the capacity
            // sums start from zero each time; otherwise 512 would become 1024 in the second round.
            failures[1] = {};
            packed.errors_recorded = 0;
            holder.delta_cap_used = 0;
            deltas[1] = 0;
            sg_list a({64}), back({64});
            orv_sam_raid_stripe_unit_t *u = unit(1, 128, a.head());
            // The second list is where the difference is read back. The unit has both lists in
            // each round, so one setup serves both kinds of update.
            u->sg_entry_two = back.head();
            orv_sam_raid_dag_node_t *n = node(k.type, u);
            const orv_status_t want = short_answer ? ORV_E_SAM_SHORT_WRITE : ORV_OK;
            EXPECT_EQ(want, k.work(&packed, n, &op));
            EXPECT_EQ(want, n->node_status);
            EXPECT_EQ(bytes, n->result_bytes);
            // In a full update nothing is recorded, and the cleared entry's zero status equals
            // ORV_OK.
            EXPECT_EQ((orv_uint32_t)want, failures[1].status);
            EXPECT_EQ(short_answer ? k.stor_op : 0, failures[1].stor_op);
            EXPECT_EQ(short_answer ? 1u : 0u, packed.errors_recorded);
            /* The device's capacity change counts either way. */
            EXPECT_EQ(512u, holder.delta_cap_used);
            EXPECT_EQ(512u, deltas[1]);
        }
}

TEST_F(RaidObsd, HolesSplitTheReadAtTheHoles)
{
    std::vector<unsigned char> b1(4096), b2(4096);
    orv_sg_entry_t e[3] = {{b1.data(), 4096, &e[1]}, {nullptr, 8192, &e[2]}, {b2.data(), 4096, nullptr}};
    stripe.has_holes = 1;
    stripe.cluster_tag = 77;
    orv_sam_raid_stripe_unit_t *u = unit(1, 65536, e);
    orv_sam_raid_dag_node_t *r = node(ORV_SAM_RAID_READ_NODE, u);
    EXPECT_EQ(ORV_OK, orv_sam_raid_obsd_read_with_holes(&packed, r, &op));
    ASSERT_EQ(2u, d.cmds.size());
    for (size_t i = 0; i < 2; i++) {
        const orv_obsd_read_t &a = d.cmds[i].args.read;
        // The hole takes up room on the device although nothing is read for it: the second part
        // starts at 65536 + 4096 + 8192 = 77824.
        EXPECT_EQ(65536u + 12288 * i, a.starting_byte);
        EXPECT_EQ(4096u, a.length);
        // The parts are announced as one cluster: size 2, sequence numbers 0 and 1, and the
        // stripe's tag on both.
        EXPECT_EQ(2u, a.cluster_size);
        EXPECT_EQ(i, a.cluster_seqnum);
        EXPECT_EQ(77u, a.cluster_tag_id);
        EXPECT_EQ(0xFFFFFFFFu, a.prefetch_amount);
    }
    // Only the bytes read count, 4096 + 4096; the 8192 of the hole are left out.
    EXPECT_EQ(8192u, u->result_length);

    /* Holes only: nothing is sent. */
    d.cmds.clear();
    orv_sg_entry_t hole{nullptr, 8192, nullptr};
    EXPECT_EQ(ORV_OK, orv_sam_raid_obsd_read_with_holes(&packed, node(ORV_SAM_RAID_READ_NODE, unit(1, 0, &hole)), &op));
    EXPECT_TRUE(d.cmds.empty());

    /* A stripe not marked: one READ over the whole unit. */
    stripe.has_holes = 0;
    EXPECT_EQ(ORV_OK, orv_sam_raid_obsd_read_with_holes(&packed, node(ORV_SAM_RAID_READ_NODE, unit(1, 0, e)), &op));
    ASSERT_EQ(1u, d.cmds.size());
    // The list is the same as before, but without the mark it is not searched for holes, so the
    // length is the whole 4096 + 8192 + 4096.
    EXPECT_EQ(16384u, d.cmds[0].args.read.length);
    EXPECT_EQ(1u, d.cmds[0].args.read.cluster_size);
}

TEST_F(RaidObsd, ASplitReadContinuesTheGraphOnceAfterItsLastPart)
{
    std::vector<unsigned char> b(3 * 1024);
    orv_sg_entry_t e[5] = {{b.data(), 1024, &e[1]},        {nullptr, 10, &e[2]},
                           {b.data() + 1024, 1024, &e[3]}, {nullptr, 10, &e[4]},
                           {b.data() + 2048, 1024, nullptr}};
    stripe.has_holes = 1;
    d.async = true;
    orv_sam_raid_stripe_unit_t *u = unit(0, 0, e);
    orv_sam_raid_dag_node_t *head, *read, *term;
    ASSERT_EQ(ORV_OK, orv_sam_raid_dag_init_node(&op, &head, ORV_SAM_RAID_COMMIT_NODE, nullptr, 1, 0, nullptr, dag));
    read = node(ORV_SAM_RAID_READ_NODE, u, orv_sam_raid_obsd_read_with_holes);
    ASSERT_EQ(ORV_OK, orv_sam_raid_dag_init_node(&op, &term, ORV_SAM_RAID_TERMINATE_NODE, nullptr, 0, 1, nullptr, dag));
    head->succ[0] = read;
    read->pred[0] = head;
    read->succ[0] = term;
    term->pred[0] = read;
    dag->head_node = head;
    // Static, so that the done callback can reach it without a capture. It outlives one run of the
    // test, hence the clear.
    static std::vector<orv_status_t> done;
    done.clear();
    dag->done_cb = [](orv_sam_raid_dag_t *, orv_sam_raid_dag_list_t *, orv_sam_packed_args_t *, orv_status_t st) {
        done.push_back(st);
    };
    EXPECT_EQ(ORV_E_IN_PROGRESS, orv_sam_raid_dag_machine(head, ORV_OK));
    // Five entries with two holes between the data make three reads, all outstanding under one
    // node.
    ASSERT_EQ(3u, d.pending.size());
    std::vector<orv_obsd_command_t *> p;
    p.swap(d.pending);
    p[0]->callback(p[0], p[0]->callback_arg1, p[0]->callback_arg2, 0);
    p[1]->callback(p[1], p[1]->callback_arg1, p[1]->callback_arg2, 7501);
    // Two of three parts are back and one has failed, yet the graph must wait: the last read still
    // owns its part of the buffers.
    EXPECT_TRUE(done.empty());
    p[2]->callback(p[2], p[2]->callback_arg1, p[2]->callback_arg2, 7502);
    // One entry shows that the graph went on once, not once per part. Its value shows that the
    // first failure is kept and the later 7502 does not replace it.
    EXPECT_EQ(std::vector<orv_status_t>{7501}, done);
    EXPECT_EQ(7501, read->node_status);
    // The device filled in 1024 bytes for each part's result, so the two failed parts' counts have
    // to be ignored to arrive at 1024 and not 3072.
    EXPECT_EQ(1024u, u->result_length); /* the failed parts returned nothing */
}

} // namespace
