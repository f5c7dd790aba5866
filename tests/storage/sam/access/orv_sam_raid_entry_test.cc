/* The RAID engine's entry and segment loop through the storage access
 * calls: the engine started with the manager, a striped test layout in
 * the table (4 KiB units over the header's components, of which the map
 * may hold fewer), graphs of one READ or WRITE per unit over the tests'
 * device; and the token formulas of every layout. */
#include <string.h>

#include <chrono>
#include <condition_variable>
#include <atomic>
#include <mutex>
#include <thread>

#include "storage/sam/orv_sam_raid_entry.h"
#include "storage/sam/raid/orv_sam_raid_aggregation.h"
#include "storage/sam/raid/orv_sam_raid_dag_create.h"
#include "storage/sam/raid/orv_sam_raid_obsd.h"
#include "storage/sam/raid/orv_sam_raid_op.h"
#include "storage/sam/raid/orv_sam_raid_operation.h"
#include "storage/sam/raid/orv_sam_raid_resource.h"
#include "storage/sam/raid/orv_sam_raid_stripe.h"
#include "storage/sm/common/orv_sm_attr_mem.h"
#include "tests/storage/sam/access/orv_sam_fixture.h"
#include "tests/support/orv_test_log.h"

namespace orv_sam_raid_entry_test {

using namespace orv_test_sam;

// Drives reads, writes, verifies and setattrs through the engine down to the fixture's device,
// with a small striped layout standing in the global layout table. For a read or write the engine
// asks select_stripe for build_stripe, which cuts the data into units, and select_dag for
// build_dag, which turns those units into a graph of commands. RaidEntry owns the layout, the
// buffer and the read arguments, so they have to stay in place until a request has completed.
// Requests also share the engine's tokens, and one without enough of them waits in a queue. The
// last test checks the token formulas alone, without the fixture.
constexpr orv_uint32_t U = 4096;

// The count is read from the raid0 member for both table slots, because striped() stores it there
// for a RAID 5 map as well.
orv_uint32_t comps_of(const orv_agg_layout_hdr_t *h) { return h->hdr.raid0.num_comps; }
orv_uint32_t unit_of(const orv_agg_layout_hdr_t *) { return U; }
// Widened before the multiplication, so the product is formed in 64 bits. Four components give 4 *
// 4096 = 16384.
orv_uint64_t width(const orv_agg_layout_hdr_t *h) { return (orv_uint64_t)comps_of(h) * U; }
orv_status_t width_of(const orv_agg_layout_hdr_t *h, orv_uint64_t *w)
{
    *w = width(h);
    return ORV_OK;
}
// Offset 20000 with a width of 16384 lies in stripe 1.
orv_uint64_t index_of(const orv_agg_layout_hdr_t *h, orv_uint64_t off) { return off / width(h); }
orv_status_t stripes_of(const orv_agg_layout_hdr_t *h, orv_uint16_t, orv_uint64_t off, orv_uint64_t len,
                        orv_uint64_t *out)
{
    *out = len == 0 ? 0 : (off + len - 1) / width(h) - off / width(h) + 1;
    // Counts from the stripe of the first byte to that of the last. Offset 1000 with 196608 bytes
    // ends at byte 197607, in stripe 12, so 12 - 0 + 1 = 13. Length 0 is answered apart, because
    // off + len - 1 would wrap at offset 0.
    return ORV_OK;
}
orv_status_t hint_of(const orv_agg_layout_hdr_t *, orv_uint64_t, orv_uint64_t len, orv_uint64_t *out)
{
    *out = len;
    // The length goes back unrounded, so a segment may end inside a unit. The command count in the
    // test across stripes depends on that.
    return ORV_OK;
}
/* The created part ends after the map's components' first units. */
orv_status_t not_created(orv_uint16_t op, const orv_agg_layout_hdr_t *h, orv_uint32_t count, orv_uint64_t off,
                         orv_uint64_t len, orv_uint64_t *readable)
{
    // With two of four components in the map the end is 2 * 4096 = 8192. It is compared with
    // object offsets, so everything from there on counts as not created, later stripes included.
    const orv_uint64_t end = (orv_uint64_t)count * U;
    // A full map, an empty request and one that ends at or before the boundary go ahead unchanged.
    if (count == comps_of(h) || len == 0 || off + len <= end)
        return ORV_OK;
    // A write is refused as a whole; the shortening below is for reads.
    if (op != ORV_SAM_OP_READ)
        return ORV_E_SAM_COMP_NOT_CREATED;
    // Nothing before the boundary is left to read. On this status the engine fills the buffer with
    // zeros, unless the caller forbids it.
    if (off >= end)
        return 1762;
    // The prefix that can still be read: from offset 6000 it is 8192 - 6000 = 2192 bytes. The
    // status stays an error, and this length is what lets the engine shorten the read.
    if (readable != nullptr)
        *readable = end - off;
    return ORV_E_SAM_COMP_NOT_CREATED;
}

/* One stripe per call: a unit per component the data reaches. */
orv_status_t build_stripe(orv_sam_raid_op_t *op, orv_uint64_t index, orv_sg_entry_t *data, orv_uint64_t *,
                          orv_uint64_t *offset, orv_sg_entry_t **rest, orv_sam_raid_stripe_t **out)
{
    const orv_uint64_t W = width(op->layout_hdr);
    orv_sam_raid_stripe_t *s;
    orv_status_t st = orv_sam_raid_get_stripe(&s, op->op_shutdown_list);
    if (st != ORV_OK)
        return st;
    s->stripe_index = index;
    // Stops at the end of the data or of this stripe, whichever comes first. From offset 1000 in
    // stripe 0 at most 16384 - 1000 = 15384 bytes are taken.
    const orv_uint64_t take = std::min<orv_uint64_t>(orv_sg_measure_buffer(data), (index + 1) * W - *offset);
    s->first_offset = *offset;
    // Inclusive, hence the - 1.
    s->last_offset = *offset + take - 1;
    // Points at the link to fill next, so units are appended in offset order without a case for
    // the first one.
    orv_sam_raid_stripe_unit_t **tail = &s->stripe_units;
    orv_uint64_t pos = *offset;
    for (orv_uint64_t done = 0; done < take;) {
        // Position 6000 falls in component 6000 / 4096 = 1, at 1904 within the unit. The unit then
        // holds at most 4096 - 1904 = 2192 bytes.
        const orv_uint16_t comp = (orv_uint16_t)((pos % W) / U);
        const orv_uint32_t in_unit = (orv_uint32_t)(pos % U);
        const orv_uint32_t len = (orv_uint32_t)std::min<orv_uint64_t>(U - in_unit, take - done);
        orv_sam_raid_stripe_unit_t *u;
        // data is both the source and the output, so the next unit begins where this one's bytes
        // end, and what is left after the loop is handed back through rest.
        if ((st = orv_sam_raid_stripe_unit_create(op, index, comp, len, data, &data, &u)) != ORV_OK)
            return st;
        // Each stripe takes one unit on a component, so stripe 2 starts at 2 * 4096 on every one
        // of them.
        u->comp_offset = index * U + in_unit;
        *tail = u;
        tail = &u->next;
        // build_dag sizes its graph from this count, so it has to equal the length of the
        // stripe_units list.
        s->num_data_units++;
        s->total_stripe_unit_number++;
        pos += len;
        done += len;
    }
    *offset = pos;
    *rest = data;
    *out = s;
    // The offset and the rest of the data now stand just past this stripe, ready for a call with
    // the next index.
    return ORV_OK;
}
orv_status_t select_stripe(orv_sam_raid_op_t *, orv_sam_raid_stripe_builder_t *b)
{
    *b = build_stripe;
    return ORV_OK;
}

/* head -> one command per unit -> terminate. */
orv_status_t build_dag(orv_sam_raid_op_t *op, orv_sam_raid_stripe_t *s, orv_uint32_t number, orv_sam_raid_dag_t **out)
{
    orv_sam_raid_dag_t *dag;
    orv_status_t st = orv_sam_raid_get_dag(&dag, op);
    if (st != ORV_OK)
        return st;
    const bool read = op->packed_args->stor_op == ORV_SAM_OP_READ;
    dag->stripe = s;
    dag->dag_number = number;
    dag->dag_list = op->dag_list;
    dag->dag_type = read ? ORV_SAM_RAID_DAG_RAID1_NON_REDUNDANT_READ : ORV_SAM_RAID_DAG_RAID1_NON_REDUNDANT_WRITE;
    // Both the successors of the head and the predecessors of the terminate node. The link arrays
    // are filled up to this number below, so it must match the units in the list.
    const orv_uint16_t k = s->num_data_units;
    orv_sam_raid_dag_node_t *h, *t;
    // The two numbers are successors, then predecessors: the head has k and 0, the terminate node
    // 0 and k.
    if ((st = orv_sam_raid_dag_init_node(op, &h, ORV_SAM_RAID_BLOCK_NODE, nullptr, k, 0, nullptr, dag)) != ORV_OK ||
        (st = orv_sam_raid_dag_init_node(op, &t, ORV_SAM_RAID_TERMINATE_NODE, nullptr, 0, k, nullptr, dag)) != ORV_OK)
        return st;
    orv_uint16_t i = 0;
    for (orv_sam_raid_stripe_unit_t *u = s->stripe_units; u != nullptr; u = u->next, i++) {
        orv_sam_raid_dag_node_t *n;
        // The unit goes into the node, which is how the command function finds its component,
        // offset and length.
        if ((st = orv_sam_raid_dag_init_node(op, &n, read ? ORV_SAM_RAID_READ_NODE : ORV_SAM_RAID_WRITE_NODE,
                                             read ? orv_sam_raid_obsd_read_with_holes : orv_sam_raid_obsd_write, 1, 1,
                                             u, dag)) != ORV_OK)
            return st;
        // Every edge is entered at both ends. The head leads to all commands, so they may run side
        // by side, and the terminate node has each of them as a predecessor.
        h->succ[i] = n;
        n->pred[0] = h;
        n->succ[0] = t;
        t->pred[i] = n;
    }
    dag->head_node = h;
    *out = dag;
    return ORV_OK;
}
orv_status_t select_dag(orv_sam_raid_op_t *, orv_sam_raid_stripe_t *, orv_sam_raid_dag_builder_t *b)
{
    *b = build_dag;
    return ORV_OK;
}

/* A caller's callback the test can wait for. */
struct waiter {
    std::mutex m;
    std::condition_variable cv;
    int calls = 0;
    orv_status_t status = 0;
    // Notifies while holding the lock, so wait() cannot return, and a waiter on the test's stack
    // cannot go away, before notify_all is done.
    static void done(void *arg1, orv_uint64_t, void *, orv_status_t st)
    {
        auto *w = static_cast<waiter *>(arg1);
        std::lock_guard g(w->m);
        w->calls++;
        w->status = st;
        w->cv.notify_all();
    }
    // The predicate makes a completion that came before the wait count too. After 20 seconds the
    // result is false instead of a hang. Nothing resets calls, so a waiter serves one request.
    bool wait()
    {
        std::unique_lock<std::mutex> g(m);
        return cv.wait_for(g, std::chrono::seconds(20), [&] { return calls != 0; });
    }
};

// Holds one request at a time: read() and buffer() overwrite the arguments and data of the one
// before, so an earlier asynchronous request must have completed first.
class RaidEntry : public SamTest {
protected:
    orv_sam_raid_layout_ops_and_params_t layout{};
    const orv_sam_raid_layout_ops_and_params_t *saved = nullptr;
    const orv_sam_raid_layout_ops_and_params_t *saved_raid5 = nullptr;
    std::vector<unsigned char> buf;
    orv_sg_entry_t sg{};
    orv_sam_read_args_t ra{};

    void SetUp() override
    {
        // The base goes first because it starts the engine, whose own layouts the table lines
        // below replace.
        SamTest::SetUp();
        layout.type = ORV_AGG_TYPE_RAID0;
        layout.get_comp_num = comps_of;
        layout.get_data_comp_num_per_parity_stripe = comps_of;
        layout.get_stripe_unit_size = unit_of;
        layout.get_stripe_data_width = width_of;
        layout.get_stripe_index = index_of;
        layout.calculate_number_of_stripes = stripes_of;
        layout.calculate_io_size_hint = hint_of;
        layout.detect_not_created_comps = not_created;
        layout.select_stripe_creation = select_stripe;
        layout.select_dag_creation = select_dag;
        saved_raid5 = orv_sam_raid_config[ORV_AGG_TYPE_RAID5_LEFT]; /* over the engine's own RAID 5 */
        orv_sam_raid_config[ORV_AGG_TYPE_RAID0] = &layout; /* over the engine's own RAID 0 */
        orv_sam_raid_config[ORV_AGG_TYPE_RAID5_LEFT] = &layout;
        // The default map has all four components created; tests that need a gap call striped()
        // again.
        striped(4, 4);
    }
    void TearDown() override
    {
        // The table outlives this object, so both slots must stop pointing at the layout member
        // before it is destroyed.
        orv_sam_raid_config[ORV_AGG_TYPE_RAID0] = nullptr;
        orv_sam_raid_config[ORV_AGG_TYPE_RAID5_LEFT] = saved_raid5;
        SamTest::TearDown();
    }
    /* N components in the header, c of them in the map. */
    void striped(orv_uint16_t N, orv_uint32_t c, orv_agg_type_t type = ORV_AGG_TYPE_RAID0)
    {
        make_map(type, c);
        // Set after make_map, which builds the map for c components. The difference is what
        // not_created reports: striped(4, 2) leaves components 2 and 3 uncreated.
        map.full_map.layout_hdr.hdr.raid0.num_comps = N;
        map.full_map.layout_hdr.hdr.raid0.stripe_unit = U;
    }
    orv_sg_entry_t *buffer(size_t n, unsigned char fill = 0x11)
    {
        // The fill differs from the device's 0xab and from zero, so bytes that no one wrote show
        // up in a comparison. The assignment may move the storage, so pointers from an earlier
        // call are void.
        buf.assign(n, fill);
        sg = {buf.data(), n, nullptr};
        return &sg;
    }
    orv_status_t read(orv_uint64_t offset, size_t n, orv_sam_read_res_t *res, orv_uint32_t flags = 0,
                      waiter *w = nullptr)
    {
        ra = {};
        ra.obj_id = map.full_map.map_hdr.obj_id;
        ra.offset = offset;
        memset((void *)res, 0, sizeof *res);
        orv_status_t st = _orv_sam_read(flags, realm, &ra, &sec, buffer(n), nullptr,
                                        w != nullptr ? waiter::done : nullptr, w, 0, res, nullptr, 0);
        // With a waiter the callback has run by the time this returns, but the return value is
        // still IN_PROGRESS; the final status is in w->status.
        if (w != nullptr && st == ORV_E_IN_PROGRESS) {
            EXPECT_TRUE(w->wait());
        }
        EXPECT_EQ(offset, ra.offset); /* the engine puts the offset back */
        return st;
    }
    size_t count(orv_uint16_t action) const
    {
        size_t k = 0;
        for (const seen_cmd &c : dev.cmds)
            k += c.action == action;
        return k;
    }
};

TEST_F(RaidEntry, AReadWhollyInUncreatedComponentsIsSpoofedWithZeros)
{
    striped(4, 2); /* created: the first 8 KiB */
    orv_sam_read_res_t res;
    // 8192 is exactly the created end, so no prefix is left and the whole buffer must turn to
    // zeros without a command.
    EXPECT_EQ(ORV_OK, read(8192, 3000, &res));
    EXPECT_EQ(3000u, res.bytes_read);
    EXPECT_EQ(std::vector<unsigned char>(3000, 0), buf);
    EXPECT_TRUE(dev.cmds.empty());
    /* Not to be shortened or spoofed: 1776. */
    EXPECT_EQ(ORV_E_SAM_COMP_NOT_CREATED, read(8192, 3000, &res, ORV_SAM_RAID_F_NO_SPOOF));
    EXPECT_TRUE(dev.cmds.empty());
    /* The engine's own answer, which the read call turns into success. */
    orv_sam_packed_args_t *p = nullptr;
    // The object id is still the one read() stored in ra.
    ra.offset = 8192;
    memset((void *)&res, 0, sizeof res);
    ASSERT_EQ(ORV_OK, orv_sam_get_packed_args(ra.obj_id.dev_id, 0, realm, &ra, &sec, buffer(3000), nullptr, nullptr,
                                              nullptr, 0, &res, nullptr, 0, ORV_FALSE, &p));
    // The engine is called directly here, so the test fills in the operation and the range itself.
    p->stor_op = ORV_SAM_OP_READ;
    p->offset = 8192;
    p->length = 3000;
    EXPECT_EQ(ORV_E_SAM_READ_SPOOFED, orv_sam_raid_operation(p));
    EXPECT_EQ(3000u, res.bytes_read);
    EXPECT_EQ(std::vector<unsigned char>(3000, 0), buf);
    // The engine has detached its own per-request state even though it ended early. The packed
    // arguments are still the test's to put back.
    EXPECT_EQ(nullptr, p->raid_agg_var_holder);
    orv_sam_put_packed_args(p);
}

TEST_F(RaidEntry, AReadRunningIntoUncreatedComponentsReadsThePrefixAndZeroesTheTail)
{
    striped(4, 2);
    for (bool async : {false, true}) {
        SCOPED_TRACE(async);
        // The device keeps its record across both passes, and the command count below is per pass.
        dev.cmds.clear();
        orv_sam_read_res_t res;
        waiter w;
        // The range ends at 11000, past the created 8192, so 2192 bytes are read and the other
        // 2808 are zeros. All 5000 are reported as read.
        orv_status_t st = read(6000, 5000, &res, 0, async ? &w : nullptr);
        if (async) {
            EXPECT_EQ(ORV_E_IN_PROGRESS, st);
            st = w.status;
            EXPECT_EQ(1, w.calls);
        }
        EXPECT_EQ(ORV_OK, st);
        EXPECT_EQ(5000u, res.bytes_read);
        /* 2192 bytes of component 1 from 1904, then zeros. */
        ASSERT_EQ(1u, dev.cmds.size());
        EXPECT_EQ(ORV_OBSD_READ, dev.cmds[0].action);
        // Device ids start at ...01 for component 0, so component 1 is ...02.
        EXPECT_EQ(0x0600000000000002ull, dev.cmds[0].dev_id);
        EXPECT_EQ(1904u, dev.cmds[0].args.read.starting_byte);
        EXPECT_EQ(2192u, dev.cmds[0].args.read.length);
        std::vector<unsigned char> want(2192, 0xab);
        want.resize(5000, 0);
        EXPECT_EQ(want, buf);
    }
}

TEST_F(RaidEntry, ReadsAndWritesAcrossStripesGoOneCommandPerUnit)
{
    /* 12 stripes' worth from 1000: 13 stripes touched, two segments. */
    const size_t n = 12 * 16384;
    orv_sam_read_res_t res;
    EXPECT_EQ(ORV_OK, read(1000, n, &res));
    EXPECT_EQ(n, res.bytes_read);
    EXPECT_EQ(std::vector<unsigned char>(n, 0xab), buf);
    orv_uint64_t asked = 0;
    for (const seen_cmd &c : dev.cmds)
        asked += c.args.read.length;
    // Together the commands ask for exactly n bytes, so the split at the segment border neither
    // drops nor repeats any.
    EXPECT_EQ(n, asked);
    /* 49 units; one token covers ten stripes (160 KiB), and this layout's
     * size hint does not round, so the second segment starts inside a
     * unit, which two commands then share. */
    EXPECT_EQ(12u * 4 + 1 + 1, count(ORV_OBSD_READ));

    dev.cmds.clear();
    orv_sam_write_args_t wa{};
    wa.obj_id = map.full_map.map_hdr.obj_id;
    // Starts at the second unit of stripe 0, so the three units go to components 1 to 3, each at
    // its own byte 0.
    wa.offset = 4096;
    orv_sam_write_res_t wr{};
    EXPECT_EQ(ORV_OK, _orv_sam_write(0, realm, &wa, &sec, buffer(3 * 4096), nullptr, nullptr, nullptr, 0, &wr,
                                     nullptr, 0));
    EXPECT_EQ(4096u, wa.offset);
    EXPECT_EQ(3u * 4096, wr.bytes_written);
    // Fatal on a mismatch, because the loop indexes the recorded commands. It also expects them in
    // unit order.
    ASSERT_EQ(3u, count(ORV_OBSD_WRITE));
    for (size_t i = 0; i < 3; i++) {
        EXPECT_EQ(0x0600000000000002ull + i, dev.cmds[i].dev_id);
        EXPECT_EQ(0u, dev.cmds[i].args.write.starting_byte);
    }
}

TEST_F(RaidEntry, AFailedComponentFailsTheReadAndPutsTheRequestBack)
{
    // The id ending in 03 is component 2, one of the four that the 16384-byte read reaches.
    dev.answers[0x0600000000000003ull].local = 1810;
    orv_sam_read_res_t res;
    // The flag asks for the list of failed components in the result. The test owns that list and
    // frees it at the end.
    const orv_status_t st = read(0, 16384, &res, ORV_SAM_FLAG_RETURN_FAILURES);
    EXPECT_EQ(1810, st);
    EXPECT_EQ(1810u, res.status);
    ASSERT_EQ(1u, res.failures.count);
    EXPECT_EQ(0x0600000000000003ull, res.failures.data[0].dev_id);
    orv_sam_read_res_t_free(&res);
}

TEST_F(RaidEntry, AZeroLengthVerifyIsConsistentWithoutACommand)
{
    // Uses the test layout through the RAID 5 slot; the arguments leave the length at zero.
    striped(4, 4, ORV_AGG_TYPE_RAID5_LEFT);
    orv_sam_verify_parity_args_t a{};
    a.obj_id = map.full_map.map_hdr.obj_id;
    a.offset = 8192;
    orv_sam_verify_parity_res_t res{};
    EXPECT_EQ(ORV_OK, _orv_sam_verify_parity(0, realm, &a, &sec, nullptr, nullptr, nullptr, 0, &res));
    EXPECT_EQ(1u, res.parity_ok);
    EXPECT_EQ(0u, res.status);
    EXPECT_TRUE(dev.cmds.empty());
    EXPECT_EQ(8192u, a.offset);
}

TEST_F(RaidEntry, ARequestWithoutTokensWaitsForThemInTheQueue)
{
    orv_sam_raid_rsrc_packet_t *all = nullptr;
    const orv_uint32_t level = orv_sam_raid_rsrc_ctrl->max_level;
    // Takes all tokens in one grant. The call succeeds at once, so the empty callback has nothing
    // to do.
    ASSERT_EQ(ORV_OK, orv_sam_raid_resource_acquire(
                          orv_sam_raid_rsrc_ctrl, level, level,
                          [](void *, orv_uint64_t, orv_sam_raid_rsrc_packet_t *, orv_status_t) {}, nullptr, 0, &all));
    orv_sam_read_res_t res{};
    waiter w;
    ra = {};
    ra.obj_id = map.full_map.map_hdr.obj_id;
    ASSERT_EQ(ORV_E_IN_PROGRESS,
              _orv_sam_read(0, realm, &ra, &sec, buffer(20000), nullptr, waiter::done, &w, 0, &res, nullptr, 0));
    {
        // The callback may run on another thread, so the count is read under its lock.
        std::lock_guard g(w.m);
        EXPECT_EQ(0, w.calls); /* no token, no command */
    }
    // Giving the tokens back is what lets the queued read start.
    ASSERT_EQ(ORV_OK, orv_sam_raid_resource_release(all->num_toks, &all));
    ASSERT_TRUE(w.wait());
    EXPECT_EQ(ORV_OK, w.status);
    EXPECT_EQ(20000u, res.bytes_read);
    EXPECT_EQ(std::vector<unsigned char>(20000, 0xab), buf);
    /* Every token is back. */
    orv_uint32_t available = 0;
    // No wait stands between the callback and this count, so the read's tokens have to be back by
    // the time its caller is completed.
    EXPECT_EQ(ORV_OK, orv_sam_raid_resource_current_available(orv_sam_raid_rsrc_ctrl, &available));
    EXPECT_EQ(level, available);
}

TEST_F(RaidEntry, AFailedStartUndoesItselfAndTheStopLeavesForeignLayouts)
{
    orv_sam_raid_shutdown(nullptr);
    EXPECT_EQ(&layout, orv_sam_raid_config[ORV_AGG_TYPE_RAID0]); /* not the engine's own */
    EXPECT_EQ(nullptr, orv_sam_raid_rsrc_ctrl);
    orv_freelist_params_t &pp = orv_sam_raid__parity_buffer__fl_param;
    // The parameters are global. They must be restored before the second start, which would
    // otherwise be refused like the first.
    const orv_uint32_t flags = pp.flags;
    pp.flags = 0; /* parity buffers could grow past the tokens */
    EXPECT_EQ(ORV_E_INVAL, orv_sam_raid_init());
    EXPECT_EQ(nullptr, orv_sam_raid_rsrc_ctrl);
    EXPECT_EQ(nullptr, orv_sam_raid_op_freelist); /* the freelists went with the start */
    EXPECT_EQ(nullptr, orv_sam_raid_agg_var_holder_freelist);
    pp.flags = flags;
    // Fatal, because the read below needs a running engine.
    ASSERT_EQ(ORV_OK, orv_sam_raid_init());
    EXPECT_NE(nullptr, orv_sam_raid_rsrc_ctrl);
    // Installed again after the restart, so the read uses the test layout whatever the start put
    // in the slot.
    orv_sam_raid_config[ORV_AGG_TYPE_RAID0] = &layout;
    orv_sam_read_res_t res;
    EXPECT_EQ(ORV_OK, read(0, 5000, &res));
    EXPECT_EQ(5000u, res.bytes_read);
}

TEST_F(RaidEntry, ASetattrWhoseCommandFailsCompletesWithTheFailureInTheResult)
{
    for (orv_uint32_t n : {4u, 6u}) { /* six: more than the holder keeps inline */
        SCOPED_TRACE(n);
        striped((orv_uint16_t)n, n);
        dev.cmds.clear();
        // Component 0 fails while the others answer normally, so one failure has to show in a
        // result made of n commands.
        dev.answers[0x0600000000000001ull].local = 1810;
        orv_sm_attr_set_t set{};
        ASSERT_EQ(ORV_OK, orv_sm_attr_set_init(&set));
        set.type = ORV_STOR_OBJ_TYPE_OBJ;
        orv_sm_attr_obj_common_v1_t common{};
        // The same bit goes into both masks, which marks the attribute as present and as to be
        // changed.
        common.mod_attrs = 1u << 1;
        common.valid_attrs = 1u << 1;
        // The set points at a local, so the command must be finished before this pass of the loop
        // ends; the wait below sees to that.
        set.u.obj.common.v1 = &common;
        set.u.obj.common_vers = 1;
        orv_sam_setattr_args_t a{};
        a.obj_id = map.full_map.map_hdr.obj_id;
        a.set_attributes = &set;
        orv_sam_setattr_res_t res{};
        waiter w;
        orv_sam_packed_args_t *p = nullptr;
        ASSERT_EQ(ORV_OK, orv_sam_get_packed_args(a.obj_id.dev_id, ORV_SAM_FLAG_RETURN_FAILURES, realm, &a, &sec, nullptr,
                                                  nullptr, waiter::done, &w, 0, &res, nullptr, 0, ORV_FALSE, &p));
        p->stor_op = ORV_SAM_OP_SETATTR;
        p->obj_id = a.obj_id;
        // Failures are collected straight into the caller's result, where the call at the end
        // frees them.
        p->failures = &res.failures;
        EXPECT_EQ(ORV_E_IN_PROGRESS, orv_sam_raid_operation(p));
        ASSERT_TRUE(w.wait());
        EXPECT_EQ(1, w.calls);
        /* The pass folded the command's failure into the result. */
        EXPECT_EQ(1810u, res.status);
        EXPECT_EQ(n, count(ORV_OBSD_SETATTR)); /* every attribute-storing component */
        orv_sam_setattr_res_t_free(&res);
    }
}

TEST_F(RaidEntry, ASetattrPassThatFailsBeforeItsResultKeepsTheFailureThere)
{
    map.full_map.map_hdr.avail_state = 3; /* neither normal nor degraded: the pass refuses it */
    orv_sm_attr_set_t set{};
    ASSERT_EQ(ORV_OK, orv_sm_attr_set_init(&set));
    orv_sam_setattr_args_t a{};
    a.obj_id = map.full_map.map_hdr.obj_id;
    a.set_attributes = &set;
    orv_sam_setattr_res_t res{};
    orv_sam_packed_args_t *p = nullptr;
    ASSERT_EQ(ORV_OK, orv_sam_get_packed_args(a.obj_id.dev_id, 0, realm, &a, &sec, nullptr, nullptr, nullptr, nullptr,
                                              0, &res, nullptr, 0, ORV_FALSE, &p));
    p->stor_op = ORV_SAM_OP_SETATTR;
    p->obj_id = a.obj_id;
    p->failures = &res.failures;
    // The return value covers the loop alone. A caller has to look at res.status to learn that the
    // pass was refused.
    EXPECT_EQ(ORV_OK, orv_sam_raid_operation(p)); /* the loop itself completes */
    EXPECT_EQ((orv_uint32_t)ORV_E_INVAL, res.status);
    EXPECT_TRUE(dev.cmds.empty());
    orv_sam_put_packed_args(p);
}

/* A verified read whose analysis sends a parity report: the read's
 * caller is completed by the report's closure, not before, whether it
 * waits in the call or gave a callback; a failed report is only logged. */
std::atomic<orv_sam_packed_args_t *> reporting{nullptr};
orv_status_t rvp_prepare(orv_sam_packed_args_t *) { return ORV_OK; }
orv_status_t rvp_complete(orv_sam_packed_args_t *, orv_status_t st) { return st; }
orv_status_t rvp_analyze(orv_sam_packed_args_t *p, void *)
{
    // Publishes the request for the test to complete. IN_PROGRESS tells the engine that a report
    // is still out, so it must keep the request until the closure is called.
    reporting = p;
    return ORV_E_IN_PROGRESS;
}

TEST_F(RaidEntry, AVerifiedReadWhoseAnalysisReportsCompletesThroughTheReportsClosure)
{
    // The table points at this member, so the hooks take effect without installing the layout
    // again.
    layout.prepare_for_read_verify_parity = rvp_prepare;
    layout.complete_read_verify_parity = rvp_complete;
    layout.analyze_read_verify_parity = rvp_analyze;
    orv_test_log_capture log;
    /* A caller that waits in the call: the report finishes on another thread. */
    reporting = nullptr;
    // Started before the read, which blocks this thread until the closure has run. The thread
    // polls until the analysis has published the request.
    std::thread reporter([] {
        while (reporting.load() == nullptr)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const orv_sam_raid_rvp_report_t report{ORV_OK};
        orv_sam_raid_complete_read_verify_parity_closure(&report, reporting.load());
    });
    orv_sam_read_res_t res;
    EXPECT_EQ(ORV_OK, read(0, 6000, &res, ORV_SAM_FLAG_READ_VERIFY_PARITY));
    reporter.join();
    EXPECT_EQ(6000u, res.bytes_read);
    // The finished request has left the global tracking list.
    EXPECT_TRUE(orv_list_dl_isempty(&orv_sam_tracking_list));
    /* A caller with a callback: nothing until the closure, then status 0
     * once, although the report failed. */
    reporting = nullptr;
    waiter w;
    // Set up by hand, since read() would wait for a callback that cannot come before the closure
    // further down.
    ra = {};
    ra.obj_id = map.full_map.map_hdr.obj_id;
    memset((void *)&res, 0, sizeof res);
    const orv_status_t st = _orv_sam_read(ORV_SAM_FLAG_READ_VERIFY_PARITY, realm, &ra, &sec, buffer(100), nullptr,
                                          waiter::done, &w, 0, &res, nullptr, 0);
    EXPECT_TRUE(st == ORV_E_IN_PROGRESS || st == ORV_OK) << st;
    // Polls for about 20 seconds at most; the assertion after it reports an analysis that was not
    // reached.
    for (int k = 0; k < 20000 && reporting.load() == nullptr; k++)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_NE(nullptr, reporting.load());
    // The analysis has run, yet the caller has not been called.
    EXPECT_EQ(0, w.calls);
    ASSERT_NE(nullptr, reporting.load()->rvp); /* kept for the closure */
    // The report fails this time. The caller still gets status 0, and the failure is visible only
    // in the log line checked below.
    const orv_sam_raid_rvp_report_t failed{ORV_E_SAM_NEW_MAP};
    orv_sam_raid_complete_read_verify_parity_closure(&failed, reporting.load());
    ASSERT_TRUE(w.wait());
    EXPECT_EQ(1, w.calls);
    EXPECT_EQ(ORV_OK, w.status);
    EXPECT_EQ(100u, res.bytes_read);
    EXPECT_TRUE(log.syslog_has("SAM: read_verify_parity_closure. Report Parity for"));
    EXPECT_TRUE(orv_list_dl_isempty(&orv_sam_tracking_list));
}

/* The token formulas: (op, layout, n, degraded, S) -> D, M; (T) -> K. */
TEST(RaidTokens, EveryLayoutsWishMinimumAndStripesPerGrant)
{
    struct row {
        orv_uint16_t op;
        orv_uint8_t type;
        orv_uint16_t width, faults; /* grouped headers */
        orv_uint32_t n;
        bool degraded;
        orv_uint64_t S;
        // In the rows that are not degraded M is min(D, 16): 25 becomes 16 and 6 stays 6. The
        // degraded rows go lower, with 25 to 5, 24 to 8 and 12 to 8.
        orv_uint32_t D, M; /* with a resource level of 64 (quarter 16) */
        orv_uint32_t T;
        // Whole stripes, rounded down: a RAID 1 verify needs 6 / 2 = 3 tokens a stripe, so 7
        // tokens cover 2. A 0 marks a row that is checked for one_segment instead.
        orv_uint64_t K;
    } rows[] = {
        {ORV_SAM_OP_READ, ORV_AGG_TYPE_RAID0, 0, 0, 4, false, 9, 1, 1, 1, 10},  /* under ten stripes: one token */
        {ORV_SAM_OP_READ, ORV_AGG_TYPE_RAID0, 0, 0, 4, false, 250, 25, 16, 7, 70},
        {ORV_SAM_OP_WRITE, ORV_AGG_TYPE_RAID0, 0, 0, 4, true, 250, 25, 5, 5, 50},
        {ORV_SAM_OP_READ, ORV_AGG_TYPE_RAID1, 0, 0, 3, false, 40, 40, 16, 2, 20},
        {ORV_SAM_OP_VERIFY_PARITY, ORV_AGG_TYPE_RAID1, 0, 0, 3, false, 2, 6, 6, 7, 2},
        {ORV_SAM_OP_READ, ORV_AGG_TYPE_RAID5_LEFT, 0, 0, 4, false, 30, 30, 16, 9, 9},
        {ORV_SAM_OP_WRITE, ORV_AGG_TYPE_RAID5_LEFT, 0, 0, 4, false, 1, 5, 5, 5, 1},
        {ORV_SAM_OP_WRITE, ORV_AGG_TYPE_RAID5_LEFT, 0, 0, 4, false, 20, 28, 16, 20, 14},
        {ORV_SAM_OP_WRITE, ORV_AGG_TYPE_RAID5_LEFT, 0, 0, 4, false, 20, 28, 16, 6, 1},
        {ORV_SAM_OP_READ, ORV_AGG_TYPE_RAID5_LEFT, 0, 0, 4, true, 3, 24, 8, 8, 1},
        {ORV_SAM_OP_VERIFY_PARITY, ORV_AGG_TYPE_RAID5_LEFT, 0, 0, 4, false, 2, 12, 12, 12, 2},
        {ORV_SAM_OP_SET_LENGTH, ORV_AGG_TYPE_RAID5_LEFT, 0, 0, 4, false, 1, 6, 6, 6, 1},
        {ORV_SAM_OP_WRITE, ORV_AGG_TYPE_GRP_RAID5_LEFT, 2, 0, 2, false, 1, 9, 9, 9, 7},
        {ORV_SAM_OP_WRITE, ORV_AGG_TYPE_GRP_RAIDN_LEFT, 6, 2, 6, false, 1, 10, 10, 10, 1},
        {ORV_SAM_OP_WRITE, ORV_AGG_TYPE_GRP_RAIDN_LEFT, 6, 2, 6, false, 2, 20, 16, 20, 2},
        {ORV_SAM_OP_WRITE, ORV_AGG_TYPE_GRP_RAIDN_LEFT, 6, 2, 6, false, 5, 26, 16, 26, 5},
        {ORV_SAM_OP_WRITE, ORV_AGG_TYPE_GRP_RAIDN_LEFT, 3, 2, 3, false, 40, 1, 1, 1, 0}, /* width m + 1 */
        {ORV_SAM_OP_READ, ORV_AGG_TYPE_GRP_RAIDN_LEFT, 6, 2, 6, true, 2, 12, 8, 12, 2},
    };
    for (const row &r : rows) {
        // The cast prints the type as a number; an 8-bit value would come out as a character.
        SCOPED_TRACE(testing::Message() << "op " << r.op << " type " << int(r.type) << " S " << r.S << " T " << r.T);
        // Zeroed for each row, so a width from an earlier grouped row cannot carry over. The other
        // types take their component count from n.
        orv_agg_layout_hdr_t hdr{};
        hdr.type = r.type;
        if (r.type == ORV_AGG_TYPE_GRP_RAID5_LEFT) {
            hdr.hdr.grp_raid5_left.rg_width = r.width;
        } else if (r.type == ORV_AGG_TYPE_GRP_RAIDN_LEFT) {
            hdr.hdr.grp_raidn_left.rg_width = r.width;
            hdr.hdr.grp_raidn_left.max_faults = (orv_uint8_t)r.faults;
        }
        orv_sam_raid_tokens_t tk;
        orv_sam_raid_wish_tokens(r.op, &hdr, r.n, r.degraded, r.S, &tk);
        EXPECT_EQ(r.D, tk.wish);
        EXPECT_EQ(r.M, tk.minimum);
        if (r.K != 0)
            EXPECT_EQ(r.K, orv_sam_raid_stripes_for_tokens(r.op, &hdr, r.n, r.degraded, r.T));
        else
            EXPECT_TRUE(tk.one_segment);
    }
}

} // namespace orv_sam_raid_entry_test
