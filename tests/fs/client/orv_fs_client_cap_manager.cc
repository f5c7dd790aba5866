/* The scripted file manager of the capability suites. */
#include "tests/fs/client/orv_fs_client_cap_manager.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <thread>

#include "common/orv_time.h"
#include "tests/support/orv_test_script.h"

namespace capmgr {

// Guards the scripts, the recorded calls, the id counter and the sets of writes. Replies are sent
// without it, so a completion may call back into the manager.
std::mutex mu;
std::vector<Call> calls;
unsigned default_delay_ms = 0;
orv_uint32_t rcap_actions = 0x1;

namespace {

orv_test::script_queue<Answer> scripts[OTHER + 1];
orv_fs_client_fm_call_proc_t old_proc;
// Moves on with every call, whatever the operation, and reset leaves it alone, so ids don't repeat
// between tests of one process. It also serves as map handle and as part of the reply sequence.
orv_uint64_t next_write_id = 1;
// A write is open from its granted start until an end write is answered 0. forget_open_writes
// moves the open ones to the forgotten set, after which an unscripted end write for them is
// refused.
std::set<orv_uint64_t> open_writes, forgotten_writes;
orv_uint64_t held_length = 0;
/* The gates of held replies (their own lock: a reply waits on it). */
std::mutex gate_mu;
std::condition_variable gate_cv;
bool gate_open[kGates] = {};

// The predicate covers a gate opened before the reply got here. After 10 seconds the reply goes
// out anyway, so a gate never released delays a test but can't hang it.
void wait_gate(unsigned gate)
{
    std::unique_lock<std::mutex> g(gate_mu);
    gate_cv.wait_for(g, std::chrono::seconds(10), [gate] { return gate_open[gate]; });
}

/* Under mu: an end write the script left to the manager answers 14030
 * for a write it forgot. */
void answer_forgotten(const orv_fm_obj_end_write_args_t *req, Answer *a)
{
    // Type 1 carries a single element, whose verdict is the call's own status. Otherwise each
    // element has its own, starting as ORV_OK, and the call as a whole succeeds.
    if (req->end_write_type == 1) {
        if (forgotten_writes.count(req->elem.write_id) != 0)
            a->res = ORV_FM_E_END_WRITE_STALE;
        return;
    }
    a->elems.assign(req->elems.size, ORV_OK);
    for (orv_uint32_t i = 0; i < req->elems.size; i++)
        if (forgotten_writes.count(req->elems.data[i].write_id) != 0)
            a->elems[i] = ORV_FM_E_END_WRITE_STALE;
}

/* Under mu: the writes an end write answered 0 ended, and their lengths. */
void take_ended(const orv_fm_obj_end_write_args_t *req, const Answer &a)
{
    // A failed call or a failed status ends nothing, so its writes stay open and their lengths are
    // not taken.
    if (a.call != 0 || a.res != 0)
        return;
    auto take = [](const orv_fm_obj_end_write_element_args_t &e) {
        open_writes.erase(e.write_id);
        if (e.new_attrs.off_plus_len > held_length)
            held_length = e.new_attrs.off_plus_len;
    };
    if (req->end_write_type == 1) {
        take(req->elem);
        return;
    }
    // An element beyond the scripted answers counts as accepted, matching the zero status it gets
    // in the reply. With answers {stale, OK} and three elements, the first stays open and the
    // other two end.
    for (orv_uint32_t i = 0; i < req->elems.size; i++)
        if (i >= a.elems.size() || a.elems[i] == ORV_OK)
            take(req->elems.data[i]);
}

// The operation is recognised by its address in the client's table, so the indices here must match
// that table. Anything else is OTHER, which is recorded and answered without a body.
Op op_of(const orv_fm_client_op_t *op)
{
    if (op == &orv_fm_client_ops[19])
        return START_WRITE;
    if (op == &orv_fm_client_ops[13])
        return END_WRITE;
    if (op == &orv_fm_client_ops[14])
        return GET_R_CAP;
    return OTHER;
}

void grant_map(orv_sm_map_cap_t *m, const orv_stor_obj_id_t &obj, orv_uint32_t actions, orv_uint64_t offset,
               orv_uint64_t length, orv_uint64_t handle, orv_uint32_t expiry)
{
    *m = {};
    m->map.map_hdr.version = 1;
    m->map.map_hdr.avail_state = 1;
    m->map.map_hdr.obj_id = obj;
    // The two components and security entries live on the stack, so the map is given duplicates
    // that outlast this function.
    orv_agg_comp_obj_t comps[2] = {};
    orv_sm_sec_t secs[2] = {};
    comps[0].dev_id = 100;
    comps[1].dev_id = 101;
    orv_agg_comp_obj_a ca{2, comps};
    orv_sm_sec_a sa{2, secs};
    (void)orv_agg_comp_obj_a_dup_simple(&ca, &m->map.components);
    (void)orv_sm_sec_a_dup_simple(&sa, &m->secs);
    m->offset = offset;
    m->length = length;
    m->action_mask = actions;
    m->handle = handle;
    m->expiration_time.ts_sec = expiry;
}

// Stands in for the remote call. It picks an answer and records the call under mu, fills the
// result in the caller's thread, then returns 55 and completes from a detached thread.
orv_status_t scripted(const orv_fm_client_op_t *op, orv_uint32_t, const char *, orv_uint32_t, orv_uint32_t,
                      orv_sec_creds_t *, orv_rpc_retry_token_t *, orv_timespec_t *, void *args,
                      orv_completion_t completion, void *res)
{
    const Op o = op_of(op);
    Answer a;
    Call c{};
    c.op = o;
    orv_uint64_t write_id = 0;
    {
        std::lock_guard<std::mutex> g(mu);
        // A scripted answer is used once and taken as it is, so the forgotten writes are consulted
        // only when the script is empty.
        if (!scripts[o].empty()) {
            a = scripts[o].front();
            scripts[o].pop_front();
        } else {
            a.delay_ms = default_delay_ms;
            if (o == END_WRITE)
                answer_forgotten(static_cast<orv_fm_obj_end_write_args_t *>(args), &a);
        }
        if (o == START_WRITE) {
            auto *req = static_cast<orv_fm_obj_start_write_args_t *>(args);
            c.offset = req->offset;
            c.length = req->length;
            c.flags = req->flags;
            c.cb_id = req->callback_id;
        } else if (o == GET_R_CAP) {
            c.flags = static_cast<orv_fm_obj_get_r_capability_args_t *>(args)->flags;
        } else if (o == END_WRITE) {
            auto *req = static_cast<orv_fm_obj_end_write_args_t *>(args);
            if (req->end_write_type == 1) {
                c.n_elems = 1;
                c.elems[0] = req->elem;
            } else {
                // The record holds at most a full batch of elements. Answering and ending still go
                // by the request's own size.
                c.n_elems = req->elems.size < ORV_FS_CLIENT_CAP_BATCH_MAX ? req->elems.size
                                                                          : ORV_FS_CLIENT_CAP_BATCH_MAX;
                for (orv_uint32_t i = 0; i < c.n_elems; i++)
                    c.elems[i] = req->elems.data[i];
            }
        }
        calls.push_back(c);
        write_id = next_write_id++;
        // The books are updated when the call arrives, not when its reply is sent, so a delayed or
        // held end write already counts as ended.
        if (o == START_WRITE && a.call == 0 && a.res == 0)
            open_writes.insert(write_id);
        else if (o == END_WRITE)
            take_ended(static_cast<orv_fm_obj_end_write_args_t *>(args), a);
    }
    // A transport failure is returned directly and the completion never fires, so the caller must
    // not wait for one.
    if (a.call != 0)
        return a.call;
    orv_timespec_t now{};
    orv_gettime_no_unique(&now);
    // The hour counts from the real clock. Tests that move the wheel to now + 4000 rely on it
    // being shorter than that.
    const orv_uint32_t expiry = now.ts_sec + 3600;
    auto *h = static_cast<orv_uint32_t *>(res);
    if (o == START_WRITE) {
        auto *req = static_cast<orv_fm_obj_start_write_args_t *>(args);
        auto *r = static_cast<orv_fm_obj_start_write_res_t *>(res);
        r->flags = 0x4; /* no reply serial to check */
        r->write_id = write_id;
        r->write_exp_time.ts_sec = expiry;
        r->offset = req->offset;
        r->length = req->length;
        r->new_callback_type = a.cb_type;
        if (a.res == 0)
            grant_map(&r->map_cap, req->obj_id, 0x3c000000, req->offset, req->length, write_id, expiry);
    } else if (o == GET_R_CAP) {
        auto *req = static_cast<orv_fm_obj_get_r_capability_args_t *>(args);
        auto *r = static_cast<orv_fm_obj_get_r_capability_res_t *>(res);
        r->callback_id = a.cb_id;
        r->callback_type = a.cb_id != 0 ? a.cb_type : 0;
        if (a.cb_id != 0) {
            /* The fixture's manager generation, and replies in order. */
            r->cb_expiration_time.ts_sec = expiry;
            r->reply_serial.fm_generation = 5;
            r->reply_serial.reply_seq = 1000 + write_id;
            r->cb_client_handle = req->cb_client_handle; /* echoed, as managers do */
        }
        // A scripted sequence replaces the default of 1000 + write_id, which lets a test make a
        // reply look older or newer than another.
        if (a.reply_seq != 0) {
            r->reply_serial.fm_generation = 5;
            r->reply_serial.reply_seq = a.reply_seq;
        }
        r->perm_word1 = a.perms;
        // A map is given only if the request asked for one by its low flag bit, and it covers the
        // object from offset 0 with the largest length.
        if (a.res == 0 && (req->flags & 1))
            grant_map(&r->map_cap, req->obj_id, rcap_actions, 0, ~0ull, write_id, expiry);
    } else if (o == END_WRITE) {
        auto *req = static_cast<orv_fm_obj_end_write_args_t *>(args);
        auto *r = static_cast<orv_fm_obj_end_write_res_t *>(res);
        r->elem_status = 0;
        if (req->end_write_type != 1 && req->elems.size > 0) {
            // The statuses start at zero, so elements without a scripted answer succeed. The
            // result gets a duplicate, since this vector ends with the block.
            std::vector<orv_fm_obj_end_write_element_res_t> e(req->elems.size);
            for (size_t i = 0; i < e.size() && i < a.elems.size(); i++)
                e[i].status = a.elems[i];
            orv_fm_obj_end_write_element_res_a src{(orv_uint32_t)e.size(), e.data()};
            (void)orv_fm_obj_end_write_element_res_a_dup_simple(&src, &r->elem_results);
        }
    }
    h[0] = 7;     /* the call version */
    h[1] = a.res; /* the result's status */
    // The thread outlives this call, so it takes its own copies of the completion and the timing.
    // Only res is shared, and it must stay valid until the completion has fired.
    orv_completion_t done = completion;
    const unsigned delay = a.delay_ms;
    const bool held = a.held;
    const unsigned gate = a.gate;
    std::thread([done, res, delay, held, gate]() mutable {
        // The gate comes first and the delay second, so a held reply with a delay still waits that
        // long after its release.
        if (held)
            wait_gate(gate);
        if (delay != 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        orv_completion_fire_once(&done, res);
    }).detach();
    return 55;
}

} // namespace

void reset()
{
    std::lock_guard<std::mutex> g(mu);
    for (auto &s : scripts)
        s.clear();
    calls.clear();
    default_delay_ms = 0;
    rcap_actions = 0x1;
    open_writes.clear();
    forgotten_writes.clear();
    held_length = 0;
    // Gates stay open once released, so they are closed here for the next test. This is the one
    // place that takes both locks, mu first.
    std::lock_guard<std::mutex> gg(gate_mu);
    for (bool &open : gate_open)
        open = false;
}

void install()
{
    reset();
    // The previous proc is kept in a single variable, so installs and uninstalls must come in
    // pairs.
    old_proc = orv_fs_client_fm_set_call_proc(scripted);
}

void uninstall() { orv_fs_client_fm_set_call_proc(old_proc); }

void script(Op op, std::vector<Answer> answers)
{
    std::lock_guard<std::mutex> g(mu);
    // Replaces whatever was still queued for the operation. An empty list brings back the default
    // answers.
    scripts[op].assign(answers.begin(), answers.end());
}

Answer held(unsigned gate)
{
    Answer a;
    a.held = true;
    // The same modulo is applied in release_held, so a number beyond the last gate still meets its
    // own reply.
    a.gate = gate % kGates;
    return a;
}

void release_held(unsigned gate)
{
    std::lock_guard<std::mutex> g(gate_mu);
    gate_open[gate % kGates] = true;
    gate_cv.notify_all();
}

void forget_open_writes()
{
    std::lock_guard<std::mutex> g(mu);
    forgotten_writes.insert(open_writes.begin(), open_writes.end());
    open_writes.clear();
}

orv_uint64_t length()
{
    std::lock_guard<std::mutex> g(mu);
    return held_length;
}

// Returns copies made under mu, so a test can go through them while new calls are still being
// recorded.
std::vector<Call> calls_of(Op op)
{
    std::lock_guard<std::mutex> g(mu);
    std::vector<Call> out;
    for (const Call &c : calls)
        if (c.op == op)
            out.push_back(c);
    return out;
}

size_t count(Op op) { return calls_of(op).size(); }

// Gives up with false after 10000 polls of 1 ms. It reports that the calls arrived, which is
// earlier than their completions.
bool wait_calls(Op op, size_t n)
{
    for (int i = 0; i < 10000; i++) {
        if (count(op) >= n)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

} // namespace capmgr

void CapLayerTest::SetUp()
{
    FsClientTest::SetUp();
    orv_fs_client_test_quiet_callback_ops();
    mount.start();
    ASSERT_EQ(ORV_OK, orv_fs_client_fm_init());
    ASSERT_EQ(ORV_OK, orv_fs_client_cap_init());
    node = mount.make_node(kMgr, 42, ORV_FS_CLIENT_ORVNODE_TYPE_FILE);
    ASSERT_NE(node, nullptr);
    /* An exclusive callback, as the coherence engine leaves it. */
    orv_fm_reply_serial_t rs{};
    // Generation 5 is the one the scripted replies carry, and 10 is below their sequences of 1000
    // and up, so those replies come later than this callback.
    rs.fm_generation = 5;
    rs.reply_seq = 10;
    orv_fs_client_callback_check_fm_generation(node, &rs, 0);
    orv_timespec_t exp{};
    orv_gettime_no_unique(&exp);
    exp.ts_sec += 600;
    orv_int32_t out = 0;
    ASSERT_EQ(ORV_OK, orv_fs_client_callback_register(node, &rs, 99, ORV_FM_CB_TYPE_EX, 0, &exp, nullptr, &out));
    capmgr::install();
}

void CapLayerTest::TearDown()
{
    // The layer stops while the scripted manager is still installed, because ending cached write
    // capabilities needs answers. The node is released after that, once no capability refers to
    // it.
    orv_fs_client_cap_shutdown();
    EXPECT_EQ(orv_fs_client_cap_outstanding_count, 0u);
    capmgr::uninstall();
    orv_fs_client_cap_fetch_set_ops(nullptr);
    orv_fs_client_cache_orvnode_shared_release(node);
    orv_fs_client_fm_shutdown();
    mount.stop();
    orv_fs_client_callback_set_ops(nullptr);
    FsClientTest::TearDown();
}

void count_end_writes(orv_fs_client_cache_orvnode_t *node, int delta)
{
    orv_mutex_lock(&orv_fs_client_cap_accounting_lock);
    node->u.file.end_writes += delta;
    orv_mutex_unlock(&orv_fs_client_cap_accounting_lock);
}

orv_fs_client_cap_request_t CapLayerTest::write_request(orv_uint64_t offset, orv_uint64_t length)
{
    orv_fs_client_cap_request_t r{};
    r.action_mask = kWriteActions;
    r.offset = offset;
    r.length = length;
    return r;
}

// The capability comes back referenced and the caller has to release it. A failed fetch records a
// test failure but doesn't stop the test, so callers check for null before using the result.
orv_fs_client_cap_t *CapLayerTest::granted_write(orv_uint64_t offset, orv_uint64_t length)
{
    orv_fs_client_cap_request_t r = write_request(offset, length);
    orv_fs_client_cap_fetch_res_t res{};
    EXPECT_EQ(ORV_OK, _orv_fs_client_cap_fetch(node, nullptr, ORV_FS_CLIENT_CAP_FETCH_LOOKUP, &r, nullptr, &res,
                                               nullptr, nullptr, nullptr));
    return res.cap;
}
