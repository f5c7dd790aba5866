/* The storage access manager or the engine's pass over loopback devices
 * (see the header). */
#include "tests/storage/sam/raid/orv_sam_raid_devices_fixture.h"

#include <string.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "storage/sam/orv_sam_report.h"
#include "storage/sam/raid/orv_sam_raid_aggregation.h"
#include "storage/sam/raid/orv_sam_raid_dag_create.h"
#include "storage/sam/raid/orv_sam_raid_dag_list_machine.h"
#include "storage/sam/raid/orv_sam_raid_dag_machine.h"
#include "storage/sam/raid/orv_sam_raid_stripe_lock.h"
#include "storage/sm/common/orv_sm_attr_mem.h"
#include "storage/sm/common/orv_sm_common.h"
#include "tests/support/orv_test_runtime.h"

namespace orv_test_raid {

/* The runs touch no block space: the least a device takes starts fastest. */
constexpr uint32_t kLunMib = 1;

// The bytes not listed are zero. start makes the realm under this name and the entry calls below
// pass the same array.
const orv_uint8_t SamOverDevices::realm[16] = {ORV_REALM_NAME_TAG_ASCII, 'D', 'V'};
// Static because the report hook is a plain function without access to the fixture. Neither start
// nor TearDown resets it, so a count carries over into the next test unless the test clears it.
std::atomic<int> SamOverDevices::reports{0};

// Brings the layers up from the bottom: runtime, realm, devices, client setting, manager, then the
// sessions to the devices. Only after that does it build the map the entry calls use. A failed
// ASSERT_EQ leaves just this function, so a test that must not go on has to check
// HasFatalFailure() after the call.
void SamOverDevices::start(size_t n, const orv_agg_layout_hdr_t &hdr)
{
    orv_test_runtime_start();
    // Set before the first assertion, so that TearDown also takes down a start that stopped
    // halfway.
    started = true;
    ASSERT_EQ(ORV_OK, orv_bench_realm_without_managers(realm));
    devs.reuse = true;
    devs.start_devices(n, kLunMib);
    orv_obsd_set_static_ips_session(ORV_TRUE);
    ASSERT_EQ(ORV_OK, orv_sam_init());
    devs.open();
    // Saved before the hook is replaced; a null saved_send tells TearDown that the hook was never
    // touched.
    saved_send = orv_sam_report_io_error_send;
    orv_sam_report_io_error_send = [](orv_sam_packed_args_t *, orv_bool_t, orv_timespec_t *, void *) {
        reports++;
        return (orv_status_t)ORV_OK;
    };
    // Both vectors get their final size before their storage is handed to fill_map. Resizing them
    // later could move that storage away from under the map.
    comps.assign(n, orv_agg_comp_obj_t{});
    ccaps.assign(n, orv_sam_ccap_t{});
    devs.fill_map(comps.data(), ccaps.data(), &map);
    // Comes after fill_map so that the test's layout is the one that stays in the map.
    map.full_map.layout_hdr = hdr;
    sec.map_ccaps = &map;
    id = map.full_map.map_hdr.obj_id;
}

void SamOverDevices::TearDown()
{
    if (!started)
        return;
    if (saved_send != nullptr)
        orv_sam_report_io_error_send = saved_send;
    devs.close(); /* its sessions go while the transport runs */
    orv_sam_shutdown();
    orv_obsd_set_static_ips_session(ORV_FALSE);
    orv_rm_bindcache_platform_stop();
    orv_test_runtime_stop();
}

// Returns the call's status only; what the result record holds can be seen only by passing wr, and
// the caller then has to free that record.
orv_status_t SamOverDevices::write(orv_uint64_t offset, orv_sg_entry_t *data, orv_sam_write_res_t *wr)
{
    orv_sam_write_args_t wa{};
    wa.obj_id = id;
    wa.offset = offset;
    orv_sam_write_res_t own{};
    orv_sam_write_res_t *r = wr != nullptr ? wr : &own;
    const orv_status_t st = _orv_sam_write(0, realm, &wa, &sec, data, nullptr, nullptr, nullptr, 0, r, nullptr, 0);
    if (wr == nullptr)
        orv_sam_write_res_t_free(&own);
    return st;
}

orv_status_t SamOverDevices::set_length(orv_uint64_t length)
{
    orv_sm_attr_set_t set;
    orv_sm_attr_set_init(&set);
    set.type = ORV_STOR_OBJ_TYPE_OBJ;
    EXPECT_EQ(ORV_OK, orv_sm_attr_obj_common_v1_get(&set.u.obj.common.v1));
    set.u.obj.common_vers = 1;
    // The same single bit, 1 << 3 = 8, goes into both masks, and rsrc_length is the one attribute
    // value supplied.
    set.u.obj.common.v1->mod_attrs = set.u.obj.common.v1->valid_attrs = 1u << 3;
    set.u.obj.common.v1->rsrc_length = length;
    orv_sam_setattr_args_t sa{};
    sa.obj_id = id;
    sa.set_attributes = &set;
    orv_sam_set_length_res_t sr{};
    const orv_status_t st = orv_sam_set_length(0, realm, &sa, &sec, nullptr, nullptr, 0, &sr);
    orv_sam_set_length_res_t_free(&sr);
    // Freed only after the call, because sa points at the set while the call runs.
    orv_sm_attr_set_free(&set);
    return st;
}

// Two outcomes are kept apart: the return value is the call's own status, *result the one in the
// record. Both outputs are written whatever the status is, so neither pointer may be null, and
// they are copied before the record is freed.
orv_status_t SamOverDevices::read(orv_uint64_t offset, orv_sg_entry_t *data, orv_uint32_t flags,
                                  orv_uint32_t *result, orv_uint64_t *bytes)
{
    orv_sam_read_args_t ra{};
    ra.obj_id = id;
    ra.offset = offset;
    orv_sam_read_res_t rr{};
    const orv_status_t st = _orv_sam_read(flags, realm, &ra, &sec, data, nullptr, nullptr, nullptr, 0, &rr, nullptr, 0);
    *result = rr.status;
    *bytes = rr.bytes_read;
    orv_sam_read_res_t_free(&rr);
    return st;
}

orv_status_t SamOverDevices::verify(orv_uint64_t offset, orv_uint64_t length, orv_uint8_t mode,
                                    orv_uint32_t *parity_ok, orv_uint32_t *result, const std::vector<size_t> &named)
{
    orv_sam_verify_parity_args_t va{};
    va.obj_id = id;
    va.offset = offset;
    va.length = length;
    va.mode = mode;
    std::vector<orv_uint64_t> ids;
    // Tests name components by index while the arguments want device ids. With named = {0, 2} the
    // call gets the ids of devices 0 and 2 and a count of 2.
    for (size_t c : named)
        ids.push_back(devs.dev_id(c));
    va.comp_count = (orv_uint16_t)ids.size();
    va.comp_dev_ids = ids.empty() ? nullptr : ids.data();
    orv_sam_verify_parity_res_t vr{};
    // Preset to 1, so a call that ends without setting it leaves 1 in *parity_ok; that value means
    // something only together with the returned status.
    vr.parity_ok = 1;
    const orv_status_t st = _orv_sam_verify_parity(0, realm, &va, &sec, nullptr, nullptr, nullptr, 0, &vr);
    *parity_ok = vr.parity_ok;
    if (result != nullptr)
        *result = vr.status;
    orv_sam_verify_parity_res_t_free(&vr);
    return st;
}

orv_status_t SamOverDevices::write_behind(size_t c, orv_uint64_t at, std::vector<unsigned char> &bytes)
{
    return write_to_device(devs, c, at, bytes);
}

// Sends one write command for the whole vector to the object's component on device c. The entry
// and the result live on this stack frame, so the code relies on command() being finished with
// them when it returns.
orv_status_t write_to_device(orv_bench_osd_devices &devs, size_t c, orv_uint64_t at, std::vector<unsigned char> &bytes)
{
    orv_sg_entry_t be = {bytes.data(), bytes.size(), nullptr};
    orv_obsd_command_t *w = new orv_obsd_command_t;
    memset((void *)w, 0, sizeof *w);
    orv_status_t st = orv_obsd_wire_data_init(w);
    w->cdb.args.write.obj_id = {devs.dev_id(c), devs.obj.grp_id, devs.obj.obj_id};
    w->cdb.args.write.starting_byte = at;
    w->cdb.args.write.length = bytes.size();
    w->cdb.args.write.data_buffer = &be;
    orv_obsd_cmd_res_t r;
    memset((void *)&r, 0, sizeof r);
    // A failed initialisation skips the command but still falls through to the destroy and delete
    // below.
    if (st == ORV_OK)
        st = devs.command(c, ORV_OBSD_WRITE, w, &r);
    orv_obsd_wire_data_destroy(w);
    delete w;
    // A failure to carry out the command comes first. If that went well, the status the device
    // gave for the write is the answer.
    return st != ORV_OK ? st : (orv_status_t)r.write.status;
}

/* A graph list's or graph's completion, handed to the waiting test. */
struct RaidPassOverDevices::done_wait {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    orv_status_t st = 0;

    // Static because completion callbacks are plain functions; the waiting object is found through
    // current.
    static void finish(orv_status_t s)
    {
        done_wait *w = current;
        std::lock_guard g(w->m);
        w->st = s;
        w->done = true;
        // Notified with the lock still held. The object sits on the waiter's stack, and the waiter
        // cannot leave its wait and destroy it until this thread lets go of the mutex.
        w->cv.notify_all();
    }
};

// One pointer for the process, so only one pass can be waited for at a time.
RaidPassOverDevices::done_wait *RaidPassOverDevices::current = nullptr;

void RaidPassOverDevices::start(size_t n, const orv_agg_layout_hdr_t &hdr,
                                void (*init_ops)(orv_sam_raid_layout_ops_and_params_t *), orv_uint32_t toks)
{
    orv_test_runtime_start();
    started = true;
    RaidTest::SetUp();
    ASSERT_EQ(ORV_OK, orv_sam_raid_dag_init(sl));
    ASSERT_EQ(ORV_OK, orv_sm_attr_freelist_init_on_shutdown_list(sl));
    devs.reuse = true;
    devs.start_devices(n, kLunMib);
    orv_obsd_set_static_ips_session(ORV_TRUE);
    ASSERT_EQ(ORV_OK, orv_obsd_init());
    devs.open();
    init_ops(&ops);
    comps.assign(n, orv_agg_comp_obj_t{});
    ccaps.assign(n, orv_sam_ccap_t{});
    devs.fill_map(comps.data(), ccaps.data(), &map);
    map.full_map.layout_hdr = hdr;
    failures.assign(n, orv_sam_direct_error_report_t{});
    // Room for one failure record per component; the first figure is the size in bytes, n times
    // the size of a record.
    failure_list = {(orv_uint32_t)(n * sizeof(orv_sam_direct_error_report_t)), (orv_uint32_t)n, failures.data()};
    packed.map_ccaps = &map;
    packed.flags = ORV_SAM_FLAG_RETURN_FAILURES;
    packed.failures = &failure_list;
    packed.failures_allocated = (orv_uint32_t)n;
    ASSERT_EQ(ORV_OK, orv_spinlock_init(&packed.obj_lock));
    ASSERT_EQ(ORV_OK, orv_mutex_init(&packed.packed_lock));
    ASSERT_EQ(ORV_OK, orv_spinlock_init(&holder.var_holder_lock));
    // The holder points into itself here, so it must not be copied or moved afterwards.
    holder.asc_index = holder.inline_asc_index;
    holder.asc_state = holder.inline_asc_state;
    pk.num_toks = toks;
    holder.packet = &pk;
    // The list made by the base set-up is run now, because pass() clears the request and makes a
    // fresh list for each pass, which would lose this one.
    orv_shutdown_list_run(op.op_shutdown_list, 0);
    op.op_shutdown_list = nullptr;
}

// The base tear-down goes first, running the engine's shutdown lists while the locks, sessions and
// client still exist; the rest is then undone.
void RaidPassOverDevices::TearDown()
{
    if (!started)
        return;
    RaidTest::TearDown();
    orv_spinlock_destroy(&holder.var_holder_lock);
    orv_mutex_destroy(&packed.packed_lock);
    orv_spinlock_destroy(&packed.obj_lock);
    devs.close();
    orv_obsd_set_static_ips_session(ORV_FALSE);
    orv_obsd_shutdown();
    orv_test_runtime_stop();
}

// Runs one request through the engine: cut into stripes, build the graphs, run the list, then run
// the gathered full write if the list asked for one. Each step runs only if those before it
// succeeded, but the kept locks and the request's shutdown list are dealt with in either case.
orv_status_t RaidPassOverDevices::pass(orv_uint16_t stor_op, void *args, void *res, orv_sg_entry_t *data)
{
    // Clears only the members ahead of op_lock; the lock and whatever follows it keep their state
    // from pass to pass. It has to come before the assignments below.
    memset((void *)&op, 0, offsetof(orv_sam_raid_op_t, op_lock));
    op.packed_args = &packed;
    op.layout_hdr = &map.full_map.layout_hdr;
    op.layout_ops = &ops;
    op.comp_a = &map.full_map.components;
    op.degraded = map.full_map.map_hdr.avail_state != ORV_AGG_COMP_STATE_NORMAL;
    EXPECT_EQ(ORV_OK, orv_shutdown_list_create(0, &op.op_shutdown_list));
    packed.stor_op = stor_op;
    packed.args = args;
    packed.res = res;
    packed.sg_list = data;
    // The counters start from zero, so a second pass on the same fixture has the full token budget
    // and an empty failure list.
    packed.errors_recorded = 0;
    pk.num_toks_used = 0;
    failure_list.count = 0;
    orv_status_t st = orv_sam_raid_stripe_list_create(&op, &packed, &op.stripe_list);
    if (st == ORV_OK)
        st = orv_sam_raid_dag_list_create(&op);
    if (st == ORV_OK) {
        /* Where the full-write graphs keep their locks (as the
         * aggregation machine makes it). */
        kept.assign(op.stripe_list->num_stripes + 1, nullptr);
        op.dag_list->kept_dags = kept.data();
    }
    if (st == ORV_OK)
        st = run_list();
    if (st == ORV_OK && op.dag_list->do_FWO != 0)
        st = run_full_write();
    // Has to come before the shutdown list runs, since it still reads the graph list and the
    // stripes of this request.
    release_kept();
    orv_shutdown_list_run(op.op_shutdown_list, 0);
    op.op_shutdown_list = nullptr;
    return st;
}

// Only these two codes mean that a callback will come; any other status is final and is returned
// at once. After a wait, the status the callback gave takes its place.
orv_status_t RaidPassOverDevices::wait(orv_status_t st, done_wait &d)
{
    if (st == ORV_E_IN_PROGRESS || st == ORV_E_SAM_BLOCK_NODE_ASYNC) {
        std::unique_lock g(d.m);
        // The predicate covers a callback that came before the wait began as well as a wake-up
        // without a cause.
        if (!d.cv.wait_for(g, std::chrono::seconds(120), [&] { return d.done; })) {
            /* The graphs still use the request, its buffers and `d`: the
             * test fails, but nothing is let go before they finish (a
             * graph that never does is the test runner's time-out). */
            ADD_FAILURE() << "the pass has not finished in 120 s; waiting for it";
            d.cv.wait(g, [&] { return d.done; });
        }
        st = d.st;
    }
    current = nullptr;
    return st;
}

orv_status_t RaidPassOverDevices::run_list()
{
    done_wait d;
    // Set before the machine starts, as its callback may come on another thread before the start
    // call has returned.
    current = &d;
    const orv_status_t st = wait(orv_sam_raid_dag_list_machine_start(
                                     &op, [](orv_sam_packed_args_t *, orv_status_t s) { done_wait::finish(s); }),
                                 d);
    // A run that ended normally may still have recorded a failure in the list, so that result is
    // what counts then.
    return st == ORV_OK ? op.dag_list->dag_list_machine_rc : st;
}

/* The gathered full-stripe writes: one per component. */
orv_status_t RaidPassOverDevices::run_full_write()
{
    orv_sam_raid_dag_list_t *l = op.dag_list;
    orv_status_t st = orv_sam_raid_full_write_stripe_list_create(&op, &packed, l->num_fw_comps, l->fw_offsets,
                                                                 l->fw_offsets[0], l->sg_entries, op.stripe_list);
    orv_sam_raid_dag_t *dag = nullptr;
    if (st == ORV_OK)
        st = orv_sam_raid_full_write_dag_builder(&op, op.stripe_list->full_write_stripe, 0xffffffffu, &dag);
    if (st != ORV_OK)
        return st;
    done_wait d;
    current = &d;
    // Installed before the graph starts, so that even an immediate completion reaches finish.
    dag->done_cb = [](orv_sam_raid_dag_t *, orv_sam_raid_dag_list_t *, orv_sam_packed_args_t *, orv_status_t s) {
        done_wait::finish(s);
    };
    st = wait(orv_sam_raid_dag_machine(dag->head_node, ORV_OK), d);
    return st == ORV_OK ? dag->status : st;
}

/* The stripe locks the full-write graphs kept. */
void RaidPassOverDevices::release_kept()
{
    orv_sam_raid_dag_list_t *l = op.dag_list;
    // Counts up to num_kept_dags, not the size of kept, whose remaining slots are null. The null
    // test covers a pass that failed before it had a graph list.
    for (orv_uint32_t i = 0; l != nullptr && i < l->num_kept_dags; i++) {
        orv_sam_raid_stripe_t *s = l->kept_dags[i]->stripe;
        (void)orv_sam_raid_stripe_lock_release(&packed, s->lock_offset, s->lock_length, s->range_lock_id);
    }
}

std::vector<orv_sg_entry_t> random_entries(std::vector<unsigned char> &buf, std::mt19937_64 &rng)
{
    std::vector<orv_sg_entry_t> e;
    for (size_t at = 0; at < buf.size();) {
        // Each size is at least 1, so the loop ends, and is cut to what is left. For 10 bytes the
        // draw is 1 + (0 to 5), so 1 to 6, which gives at least two entries.
        const size_t n = std::min<size_t>(buf.size() - at, 1 + rng() % (buf.size() / 2 + 1));
        e.push_back({buf.data() + at, n, nullptr});
        at += n;
    }
    // Linked only once all entries are in, because push_back may move them. A copy of the returned
    // vector would still link to the entries of the first one. An empty buffer gives no entries at
    // all.
    for (size_t i = 0; i + 1 < e.size(); i++)
        e[i].next = &e[i + 1];
    return e;
}

} // namespace orv_test_raid
