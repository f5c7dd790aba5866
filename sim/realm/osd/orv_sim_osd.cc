/*
 * The loopback storage device (see orv_sim_osd.h): the transport's target
 * handlers, the plan engine on the device's worker threads, and the test
 * command set.
 *
 * One plan runs as a small state machine: WRITE (R2Ts for what the
 * immediate data did not bring) -> PAUSE -> READ (data-in PDUs) ->
 * RESPOND. A step that issues PDUs counts them; each PDU's completion
 * counts down, and the last one queues the plan for its next step. A PDU
 * that ends with a failure (the session aborted) ends the plan without a
 * response.
 */
#include "sim/realm/osd/orv_sim_osd.h"
#include "sim/realm/orv_sim_realm_sync.h"
#include "sim/realm/osd/orv_sim_osd_obj.h"
#include "sim/realm/osd/orv_sim_osd_proc.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <sys/mman.h>

#include <algorithm>
#include <memory>
#include <atomic>
#include <deque>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "common/orv_mem.h"
#include "common/orv_text_out.h"
#include "common/orv_thread.h"
#include "common/orv_timeout.h"
#include "ips/orv_ips.h"
#include "ips/orv_ips_cdb.h"
#include "ips/orv_ips_cfg.h"
#include "ips/orv_ips_cmd.h"
#include "ips/orv_ips_cmd_scsi.h"
#include "ips/orv_ips_cmd_task_mgmt.h"
#include "ips/orv_ips_mem.h"
#include "ips/orv_ips_nexus.h"
#include "ips/orv_ips_rsp.h"
#include "ips/orv_ips_sec.h"
#include "ips/orv_ips_skel.h"
#include "ips/orv_ips_tx_sched.h"
#include "ips/orv_ips_txt.h"
#include "ips/orv_ips_wire_ctl.h"
#include "net/orv_net_addr.h"
#include "obsd/common/orv_obsd_cdb.h"

namespace {

constexpr uint32_t ORV_SIM_OSD_BLOCK = 512;

enum class op_state { WRITE, PAUSE, READ, RESPOND };

struct device;

/* The library's locks, so the device runs on every host the library does
 * (threads, or the simulation's fibers). */
class lock_hold {
public:
    explicit lock_hold(orv_mutex_t *m) : m_(m) { orv_mutex_lock(m_); }
    ~lock_hold() { orv_mutex_unlock(m_); }
    lock_hold(const lock_hold &) = delete;
    lock_hold &operator=(const lock_hold &) = delete;

private:
    orv_mutex_t *m_;
};

struct op {
    device *d;
    orv_ips_session_id_t sid;
    orv_ips_tag_t itt;
    orv_ips_idref_t cmd; /* referenced until the plan ends */
    orv_sim_osd_plan plan;
    uint32_t written; /* bytes of write_len already in (immediate data) */
    op_state state = op_state::WRITE;
    std::atomic<int> pending{0};
    std::atomic<bool> failed{false};
    orv_timeout_t pause; /* armed for the plan's pause */
};

/* What the device's script set (orv_sim_osd_script). */
struct faults_t {
    orv_sim_realm_mutex m;
    bool lost = false;
    uint32_t delay_ms = 0;
    int status = -1;           /* the status byte of every answer */
    std::vector<uint8_t> sense; /* its sense bytes */
    int64_t short_len = -1;    /* data-in cut to at most this */
    uint32_t residual = 0;     /* data-in bytes left out at the end */
    int64_t flip = -1;         /* data-in byte inverted */
    uint32_t refuse_left = 0;  /* answers still refused with refuse_sense */
    std::vector<uint8_t> refuse_sense;
};

/* A LUN's bytes come zeroed from the system and are not written at the
 * start: a device has four of 16 MiB by default, mostly never read, and
 * writing them (a zeroed copy, then the copies) took most of a device's
 * start; memory from the system stays untouched until used. A block of
 * its own, not a vector with an allocator of its own: such a vector
 * constructs and destroys its bytes one at a time, a loop the sanitizer
 * build keeps (a fifth of a device process's processor time at its start,
 * another at its stop). Mapped, not allocated: the sanitizer's allocator
 * marks a large block's whole shadow at its allocation and again at its
 * free (4 MiB of shadow written for a device's four LUNs, a sixth of its
 * page faults), and its leak check looks up every word it scans among
 * the large blocks. An inaccessible page on either side still stops an
 * access past either end. */
struct lun_bytes_t {
    uint8_t *base = nullptr;
    size_t size = 0;
    lun_bytes_t() = default;
    explicit lun_bytes_t(size_t n) : size(n)
    {
        if (n == 0)
            return;
        const size_t page = (size_t)sysconf(_SC_PAGESIZE);
        void *p = mmap(nullptr, mapped(n, page), PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (p == MAP_FAILED || mprotect((uint8_t *)p + page, n, PROT_READ | PROT_WRITE) != 0)
            abort();
        base = (uint8_t *)p + page;
    }
    lun_bytes_t(lun_bytes_t &&o) noexcept : base(o.base), size(o.size)
    {
        o.base = nullptr;
        o.size = 0;
    }
    lun_bytes_t &operator=(lun_bytes_t &&o) noexcept
    {
        std::swap(base, o.base);
        std::swap(size, o.size);
        return *this;
    }
    lun_bytes_t(const lun_bytes_t &) = delete;
    lun_bytes_t &operator=(const lun_bytes_t &) = delete;
    ~lun_bytes_t()
    {
        if (base == nullptr)
            return;
        const size_t page = (size_t)sysconf(_SC_PAGESIZE);
        munmap(base - page, mapped(size, page));
    }
    /* Zeros again: private anonymous pages dropped read as zeros, as
     * untouched as at the start. */
    void zero()
    {
        const size_t page = (size_t)sysconf(_SC_PAGESIZE);
        if (base != nullptr)
            (void)madvise(base, mapped(size, page) - 2 * page, MADV_DONTNEED);
    }
    /* The bytes rounded up to whole pages, and a page before and after. */
    static size_t mapped(size_t n, size_t page) { return (n + page - 1) / page * page + 2 * page; }
};

/* One device: its LUNs, store, faults and plan workers; the transport's
 * sessions find it as their listening socket's owner. */
struct device {
    orv_sim_osd_config cfg;
    std::vector<lun_bytes_t> luns;
    orv_sim_osd_store *store = nullptr;
    bool own_store = false;
    faults_t faults;
    orv_mutex_t m; /* the rest, and the handlers' count */
    orv_cond_t cv; /* the handlers' count, the workers' */
    /* The plan workers': a plan made ready wakes one of them (all five
     * woken for each cost a sleep and a wait for the mutex each). */
    orv_cond_t work;
    std::deque<op *> ready;
    std::vector<op *> paused; /* waiting for their pause's timeout */
    size_t live = 0;          /* plans not yet ended */
    bool stopping = false;
    bool draining = false;    /* a reset waits for the last plan */
    uint32_t workers = 0;     /* running */
    size_t users = 0;         /* handlers inside the device */
};

/* The defect planted for the simulation's table (orv_sim_osd_plant). */
std::atomic<orv_sim_osd_defect_t> planted{ORV_SIM_OSD_DEFECT_NONE};

/* The command sets, by CDB opcode: every device of the process serves them. */
orv_sim_osd_cmd_fun_t command_sets[256] = {};

/* The device a program runs as its own process (orv_sim_osd_serve). */
device *process_device = nullptr;

/* The devices of the process that take requests, and how many handlers
 * are using each: a stop takes its device out first and waits for its
 * users, since the transport's threads may be inside a handler of that
 * device when it stops. The first device installs what the target side
 * shares (text keys, handlers). */
orv_mutex_t devices_m = ORV_MUTEX_INITIALIZER;
std::vector<device *> devices_live;
size_t devices_running = 0;

/* The device of a target session, held while in scope; empty when the
 * session is none of a device taking requests. */
class device_use {
public:
    explicit device_use(orv_ips_session_id_t sid)
    {
        void *owner = nullptr;
        if (orv_ips_nexus_target_owner(sid, &owner) != ORV_OK || owner == nullptr)
            return;
        lock_hold g(&devices_m);
        auto it = std::find(devices_live.begin(), devices_live.end(), (device *)owner);
        if (it == devices_live.end())
            return;
        d_ = *it;
        lock_hold u(&d_->m);
        d_->users++;
    }
    ~device_use()
    {
        if (d_ == nullptr)
            return;
        lock_hold g(&d_->m);
        if (--d_->users == 0)
            orv_cond_broadcast(&d_->cv);
    }
    device_use(const device_use &) = delete;
    device_use &operator=(const device_use &) = delete;
    device *get() const { return d_; }

private:
    device *d_ = nullptr;
};

void queue_op(op *o)
{
    device &d = *o->d;
    lock_hold g(&d.m);
    d.ready.push_back(o);
    orv_cond_signal(&d.work);
}

/* The plan ends: the command's reference goes (its tag stays with the
 * transport, which ends it with the session). */
void end_op(op *o)
{
    orv_ips_idref_cmd_unref_impl(orv_ips_cmd_table(), nullptr, &o->cmd, ORV_FILE_LINE);
    device &d = *o->d;
    orv_timeout_elem_uninit(&o->pause);
    delete o;
    lock_hold g(&d.m);
    /* Only a stop waits for the last plan: waking every worker at the
     * end of each plan cost a sleep per worker per command. */
    if (--d.live == 0 && d.stopping)
        orv_cond_broadcast(&d.work);
    if (d.live == 0 && d.draining)
        orv_cond_broadcast(&d.cv);
}

void run_op(op *o, orv_ips_idref_t *held = nullptr);

void pdu_done(orv_ips_cmd_desc_t *cd, void *arg1, void *)
{
    op *o = (op *)arg1;
    if (cd->cmd_rc != ORV_OK && cd->cmd_rc != ORV_IPS_E_BASIC_RESIDUAL_OVERFLOW &&
        cd->cmd_rc != ORV_IPS_E_BIDI_RESIDUAL_OVERFLOW)
        o->failed = true;
    if (--o->pending != 0)
        return;
    /* The last R2T's data came in on the session's receive loop: the plan
     * goes on there, its answer written without a worker's wake-up, with
     * the loop's locked reference, or with one of its own while the loop
     * has the lock given up (the R2T freed by the loop's drop of its last
     * reference: before, each such plan went to a worker). */
    if (o->state == op_state::PAUSE) {
        orv_ips_idref_t *held = orv_ips_skel_held_session(o->sid);
        if (held != nullptr || orv_ips_skel_held_session_given_up(o->sid)) {
            run_op(o, held);
            return;
        }
    }
    queue_op(o);
}

/* Issued PDUs count one more while they are being issued, so that an
 * early completion cannot run the next step first. */
bool issue_done(op *o)
{
    return --o->pending == 0;
}

void respond(op *o, orv_ips_idref_t *sref)
{
    orv_sim_osd_plan &p = o->plan;
    if (orv_ips_idref_lock(orv_ips_cmd_table(), &o->cmd) != ORV_OK)
        return;
    orv_ips_cmd_desc_t *cd = (orv_ips_cmd_desc_t *)o->cmd.ptr;
    cd->response.scsi.status = p.status;
    orv_ips_buffer_t *bufs[2] = {&cd->response.scsi.rsp_data, &cd->response.scsi.sense_data};
    std::vector<uint8_t> *src[2] = {&p.rsp_data, &p.sense_data};
    for (int i = 0; i < 2; i++) {
        if (src[i]->empty() || orv_ips_mem_generic_buf_get((orv_uint32_t)src[i]->size(), bufs[i]) != ORV_OK)
            continue;
        memcpy(bufs[i]->ptr, src[i]->data(), src[i]->size());
    }
    orv_ips_idref_unlock(orv_ips_cmd_table(), &o->cmd);
    (void)orv_ips_rsp_scsi_cmd(sref, &o->cmd);
}

void apply_faults(faults_t &f, orv_sim_osd_plan &p)
{
    std::lock_guard<orv_sim_realm_mutex> g(f.m);
    p.pause_ms += f.delay_ms;
    if (f.status >= 0)
        p.status = (uint8_t)f.status;
    if (!f.sense.empty())
        p.sense_data = f.sense;
    if (f.refuse_left > 0) {
        f.refuse_left--;
        p.status = 1;
        p.sense_data = f.refuse_sense;
    }
    if (f.short_len >= 0 && p.read_len > f.short_len)
        p.read_len = (uint32_t)f.short_len;
    p.read_len -= std::min(p.read_len, f.residual);
    if (f.flip >= 0 && f.flip < p.read_len) {
        /* The device's own copy: read_src may be a LUN's memory. */
        if (p.read_src != p.data_in.data()) {
            p.data_in.assign(p.read_src, p.read_src + p.read_len);
            p.read_src = p.data_in.data();
        }
        p.data_in[(size_t)f.flip] ^= 0xFF;
    }
}

/* The plan's step that needs its data-out, exactly once. */
void run_on_data(orv_sim_osd_plan &p)
{
    if (!p.on_data)
        return;
    auto f = std::move(p.on_data);
    p.on_data = nullptr;
    f(p);
}

/* A plan's pause is over (the timeout thread): on to its next step,
 * unless the stop took it first. */
void pause_over(orv_timeout_t *, void *arg, void *)
{
    op *o = (op *)arg;
    device &d = *o->d;
    lock_hold g(&d.m);
    auto it = std::find(d.paused.begin(), d.paused.end(), o);
    if (it == d.paused.end())
        return;
    d.paused.erase(it);
    d.ready.push_back(o);
    orv_cond_signal(&d.work);
}

/* One step of a plan, on a worker thread, or on the thread that read the
 * command with the session reference (locked) it holds: a second
 * reference of that session would wait for the lock the thread holds. */
void run_op(op *o, orv_ips_idref_t *held)
{
    orv_ips_idref_t own;
    orv_ips_idref_init(&own, ORV_IPS_IDREF_TYPE_SESSION, o->sid, 0, nullptr);
    if (o->failed || (held == nullptr && orv_ips_idref_ref(&orv_ips_ctx.nexus.session_table, &own) != ORV_OK)) {
        end_op(o);
        return;
    }
    orv_ips_idref_t &sref = held != nullptr ? *held : own;
    auto unref = [&] {
        if (held == nullptr)
            orv_ips_idref_unref(&orv_ips_ctx.nexus.session_table, &own);
    };
    orv_sim_osd_plan &p = o->plan;
    orv_ips_callback_t cb;
    orv_ips_callback_set(&cb, pdu_done, o, nullptr);
    for (;;) {
        switch (o->state) {
        case op_state::WRITE: {
            o->state = op_state::PAUSE;
            if (o->written >= p.write_len)
                break;
            o->pending = 1;
            for (uint32_t off = o->written; off < p.write_len && !o->failed;) {
                uint32_t len = std::min(p.write_len - off, o->d->cfg.r2t_max);
                orv_uint32_t asked = 0;
                o->pending++;
                orv_status_t st = orv_ips_cmd_r2t(&sref, &o->cmd, len, off, p.write_dst + off, &cb, nullptr, &asked);
                if (st != ORV_IPS_E_CMD_PENDING) {
                    o->pending--;
                    o->failed = true;
                }
                off += len;
            }
            if (!issue_done(o))
                goto wait;
            break;
        }
        case op_state::PAUSE:
            o->state = op_state::READ;
            run_on_data(p);
            if (p.pause_ms != 0) {
                lock_hold g(&o->d->m);
                if (!o->d->stopping) {
                    o->d->paused.push_back(o);
                    const orv_timespec_t after = {(orv_timespec_sec_t)(p.pause_ms / 1000),
                                                  (orv_timespec_nsec_t)((p.pause_ms % 1000) * 1000000)},
                                         none = {0, 0};
                    orv_timeout_add_fine_grain(pause_over, o, nullptr, after, none, 0, &o->pause);
                } else {
                    o->d->ready.push_back(o);
                    orv_cond_signal(&o->d->work);
                }
                goto wait;
            }
            break;
        case op_state::READ: {
            o->state = op_state::RESPOND;
            if (p.read_len == 0)
                break;
            o->pending = 1;
            /* The response follows the data-ins at once: one segment. */
            const bool answer = !p.no_response;
            if (answer)
                (void)orv_ips_tx_sched_more(&sref, ORV_TRUE);
            for (uint32_t off = 0; off < p.read_len && !o->failed;) {
                uint32_t len = std::min(p.read_len - off, o->d->cfg.data_in_max);
                orv_ips_buffer_t b = {(void *)(p.read_src + off), len};
                orv_uint32_t sent = 0;
                o->pending++;
                orv_status_t st = orv_ips_cmd_data_t2i(&sref, &o->cmd, &b, p.read_offset + off, 0, 0, 0, 0, &cb,
                                                       nullptr, &sent);
                if (st != ORV_IPS_E_CMD_PENDING) {
                    o->pending--;
                    if (st != ORV_IPS_E_BASIC_RESIDUAL_OVERFLOW && st != ORV_IPS_E_BIDI_RESIDUAL_OVERFLOW)
                        o->failed = true;
                    break;
                }
                off += len;
            }
            if (answer)
                (void)orv_ips_tx_sched_more(&sref, ORV_FALSE);
            if (!issue_done(o)) {
                (void)orv_ips_tx_sched_push(&sref);
                goto wait;
            }
            break;
        }
        case op_state::RESPOND:
            if (!o->failed && !p.no_response)
                respond(o, &sref);
            (void)orv_ips_tx_sched_push(&sref);
            unref();
            end_op(o);
            return;
        }
        if (o->failed) {
            (void)orv_ips_tx_sched_push(&sref);
            unref();
            end_op(o);
            return;
        }
    }
wait:
    unref();
}

/* Plans to run, until the device stops and none is left. */
void worker(void *arg)
{
    device &d = *(device *)arg;
    lock_hold g(&d.m);
    for (;;) {
        if (!d.ready.empty()) {
            op *o = d.ready.front();
            d.ready.pop_front();
            orv_mutex_unlock(&d.m);
            run_op(o);
            orv_mutex_lock(&d.m);
            continue;
        }
        if (d.stopping && d.live == 0)
            break;
        orv_cond_wait(&d.work, &d.m);
    }
    d.workers--;
    orv_cond_broadcast(&d.cv);
}

/* ---- the transport's handlers ------------------------------------------------------- */

orv_status_t scsi_cmd(orv_ips_idref_t *sidref, orv_ips_tag_t itt, orv_uint32_t flags, orv_ips_cmd_attr_t attr,
                      const orv_ips_buffer_t *cdb, orv_uint64_t lun, orv_uint32_t edtl,
                      const orv_ips_buffer_t *imm_data, orv_uint32_t imm_data_offset, orv_ips_buffer_t *rsp_data,
                      orv_ips_buffer_t *sense_data, orv_uint8_t *status)
{
    device_use use(sidref->id_s);
    if (use.get() == nullptr) {
        *status = 0x02; /* a session of no device taking requests */
        return ORV_OK;
    }
    device &d = *use.get();
    orv_sim_osd_cmd c;
    c.store = d.store;
    c.cdb = (const uint8_t *)cdb->ptr;
    c.cdb_len = cdb->size;
    c.lun = lun;
    c.edtl = edtl;
    c.flags = flags;
    c.lun_base = lun < d.luns.size() ? d.luns[lun].base : nullptr;
    c.lun_bytes = c.lun_base != nullptr ? (uint32_t)d.luns[lun].size : 0;
    op *o = new op;
    o->d = &d;
    orv_timeout_elem_init(&o->pause);
    orv_sim_osd_cmd_fun_t fun = c.cdb_len != 0 ? command_sets[c.cdb[0]] : nullptr;
    if (fun == nullptr || !fun(c, &o->plan)) {
        /* CHECK CONDITION: an opcode no command set knows. */
        delete o;
        *status = 0x02;
        return ORV_OK;
    }
    orv_sim_osd_plan &p = o->plan;
    /* The scripted faults act on the answer, once it is known. */
    if (p.on_data) {
        p.on_data = [f = std::move(p.on_data), &d](orv_sim_osd_plan &plan) {
            f(plan);
            apply_faults(d.faults, plan);
        };
    } else {
        apply_faults(d.faults, p);
    }
    if (p.write_dst == nullptr)
        p.write_len = 0;
    /* The immediate data is the descriptor's: it goes in now. */
    uint32_t imm = imm_data->ptr != nullptr && imm_data->size > imm_data_offset ? imm_data->size - imm_data_offset
                                                                               : 0;
    o->written = std::min(imm, p.write_len);
    if (o->written != 0)
        memcpy(p.write_dst, (const uint8_t *)imm_data->ptr + imm_data_offset, o->written);
    if (o->written == p.write_len)
        run_on_data(p);
    bool simple = o->written == p.write_len && p.read_len == 0 && p.pause_ms == 0 && !p.no_response;
    if (simple) {
        *status = p.status;
        orv_ips_buffer_t *bufs[2] = {rsp_data, sense_data};
        std::vector<uint8_t> *src[2] = {&p.rsp_data, &p.sense_data};
        for (int i = 0; i < 2; i++) {
            if (!src[i]->empty() && orv_ips_mem_generic_buf_get((orv_uint32_t)src[i]->size(), bufs[i]) == ORV_OK)
                memcpy(bufs[i]->ptr, src[i]->data(), src[i]->size());
        }
        delete o;
        return ORV_OK;
    }
    o->sid = sidref->id_s;
    o->itt = itt;
    orv_ips_idref_init(&o->cmd, ORV_IPS_IDREF_TYPE_CMD, sidref->id_s, itt, nullptr);
    if (orv_ips_idref_ref(orv_ips_cmd_table(), &o->cmd) != ORV_OK) {
        delete o;
        return ORV_IPS_E_CMD_NOT_FOUND;
    }
    {
        lock_hold g(&d.m);
        d.live++;
    }
    /* A plan runs on the thread that read the command up to its first
     * wait: its R2Ts, or its data-in and response, go out from here, with
     * no hand-over to a worker thread. A plan that pauses before anything
     * goes out is the workers'. */
    if (o->written < p.write_len || p.pause_ms == 0)
        run_op(o, sidref);
    else
        queue_op(o);
    /* Answered by the plan. */
    return ORV_IPS_E_CMD_PENDING;
}

orv_status_t task_cmd(const orv_ips_cmd_taskmgmt_request_t *req, orv_ips_cmd_taskmgmt_response_t *rsp)
{
    rsp->lun = req->lun;
    rsp->ref_task_tag = req->ref_task_tag;
    orv_ips_idref_t r;
    orv_ips_idref_init(&r, ORV_IPS_IDREF_TYPE_CMD, orv_ips_skel_task_session_id(req), req->ref_task_tag, nullptr);
    if (orv_ips_idref_ref(orv_ips_cmd_table(), &r) != ORV_OK)
        return ORV_IPS_TASK_RSP_TASK_NOT_FOUND;
    orv_ips_idref_unref(orv_ips_cmd_table(), &r);
    /* A query finds it; an abort is answered, the initiator having ended
     * the command on its side already. */
    return ORV_IPS_TASK_RSP_FUNCTION_COMPLETE;
}

/* The key's parameter in h, or null. */
const orv_ips_txt_param_t *find_key(const orv_ips_txt_param_holder_t *h, const char *key)
{
    for (orv_uint32_t i = 0; h != nullptr && i < h->num_param; i++) {
        const orv_ips_txt_param_t *p = &h->params[i];
        if (p->property != nullptr && strcmp(p->property, key) == 0 && p->type == ORV_IPS_TXT_TYPE_STRING)
            return p;
    }
    return nullptr;
}

/* The first offered value of key that accept takes, or null (also when
 * the key is absent). */
template <typename F> const char *pick(const orv_ips_txt_param_holder_t *h, const char *key, F accept)
{
    const orv_ips_txt_param_t *p = find_key(h, key);
    for (orv_uint32_t i = 0; p != nullptr && i < p->num_values; i++)
        if (p->value[i].itv_string != nullptr && accept(p->value[i].itv_string))
            return p->value[i].itv_string;
    return nullptr;
}

/*
 * A login's keys. init_auth offers key names (or the symmetric-key method,
 * registered under its own name) and perhaps "none": the first registered
 * one is taken, else "none" when offered, else the login is refused. A
 * header digest offered as HMAC-SHA-1 is set with that key (empty under
 * "none"), as the initiator sets it after its login; "none" alone leaves
 * PDUs undigested. The answer names the choices.
 */
orv_status_t login_cmd(orv_ips_idref_t *sidref, orv_ips_idref_t *cmdref, orv_uint8_t major, orv_uint8_t minor,
                       const orv_ips_txt_param_holder_t *in, orv_ips_txt_param_holder_t *out)
{
    device_use use(sidref->id_s);
    if (use.get() == nullptr)
        return ORV_IPS_E_CONNECTION_REJECTED;
    device &d = *use.get();
    {
        std::lock_guard<orv_sim_realm_mutex> g(d.faults.m);
        if (d.faults.lost)
            return ORV_IPS_E_CONNECTION_REJECTED;
    }
    static const std::vector<uint8_t> no_key;
    const std::vector<uint8_t> *key = nullptr;
    const char *auth = pick(in, "init_auth", [&](const char *v) { return d.cfg.keys.count(v) != 0; });
    if (auth != nullptr)
        key = &d.cfg.keys.find(auth)->second;
    else if (find_key(in, "init_auth") != nullptr) {
        auth = pick(in, "init_auth", [](const char *v) { return strcmp(v, "none") == 0; });
        if (auth == nullptr)
            return ORV_IPS_E_CONNECTION_REJECTED; /* only registered keys */
        key = &no_key;
    }
    const char *digest = pick(in, "header_digest", [](const char *v) {
        return strcmp(v, "hmac-sha1") == 0 || strcmp(v, ORV_IPS_VENDOR_KEY_PREFIX ".hmac-sha-1") == 0;
    });
    if (digest == nullptr && find_key(in, "header_digest") != nullptr &&
        pick(in, "header_digest", [](const char *v) { return strcmp(v, "none") == 0; }) == nullptr)
        return ORV_IPS_E_CONNECTION_REJECTED;
    if (digest != nullptr) {
        if (key == nullptr)
            return ORV_IPS_E_CONNECTION_REJECTED;
        /* Login PDUs carry no digest: the next PDU is the first that does. */
        orv_sec_buffer_t kb = {(orv_int32_t)key->size(), (orv_uint8_t *)key->data()};
        orv_status_t st = orv_ips_nexus_set_digest(sidref, ORV_TRUE, ORV_IPS_SEC_DIGEST_HMAC_SHA_1, 20,
                                                   ORV_SEC_CIPHER_NONE_SHA1, &kb, nullptr);
        if (st != ORV_OK)
            return st;
    }
    std::string text = "ImmediateDataLength:" + std::to_string(d.cfg.imm_data_length) + '\0';
    if (auth != nullptr)
        text += std::string("init_auth:") + auth + '\0';
    if (find_key(in, "header_digest") != nullptr)
        text += std::string("header_digest:") + (digest != nullptr ? digest : "none") + '\0';
    return orv_ips_txt_parse((const orv_uint8_t *)text.data(), (orv_uint32_t)text.size(), ORV_FALSE, out);
}

/* ---- the test command set -------------------------------------------------------------- */

/* [lba, lba + blocks) of the LUN as bytes, clipped to the command's EDTL;
 * false when it leaves the LUN. */
bool lun_range(const orv_sim_osd_cmd &c, uint32_t lba, uint32_t blocks, uint32_t limit, uint8_t **at,
               uint32_t *len)
{
    uint64_t off = (uint64_t)lba * ORV_SIM_OSD_BLOCK, n = (uint64_t)blocks * ORV_SIM_OSD_BLOCK;
    if (c.lun_base == nullptr || off + n > c.lun_bytes)
        return false;
    *at = c.lun_base + off;
    *len = (uint32_t)std::min<uint64_t>(n, limit);
    return true;
}

bool test_commands(const orv_sim_osd_cmd &c, orv_sim_osd_plan *p)
{
    orv_ips_buffer_t b = {(void *)c.cdb, c.cdb_len};
    orv_ips_cdb_t cdb;
    memset(&cdb, 0, sizeof(cdb));
    cdb.type = (orv_ips_cdb_type_t)0xFF;
    if (orv_ips_cdb_in(&b, &cdb) != ORV_OK || cdb.type == (orv_ips_cdb_type_t)0xFF)
        return false;
    static const uint8_t out_of_range[18] = {0x70, 0, 0x05, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x21};
    auto check = [&]() {
        p->status = 0x02;
        p->sense_data.assign(out_of_range, out_of_range + sizeof(out_of_range));
    };
    uint8_t *at = nullptr;
    uint32_t len = 0;
    switch (cdb.type) {
    case ORV_IPS_CDB_READ_10:
    case ORV_IPS_CDB_READ_10_A:
    case ORV_IPS_CDB_READ_10_B:
        if (!lun_range(c, cdb.cdb.read_10.lba, cdb.cdb.read_10.transfer_len, c.edtl, &at, &len))
            check();
        p->read_src = at;
        p->read_len = len;
        return true;
    case ORV_IPS_CDB_WRITE_10:
    case ORV_IPS_CDB_WRITE_10_A:
    case ORV_IPS_CDB_WRITE_10_B:
        if (!lun_range(c, cdb.cdb.write_10.lba, cdb.cdb.write_10.transfer_len, c.edtl, &at, &len))
            check();
        p->write_dst = at;
        p->write_len = len;
        if (planted == ORV_SIM_OSD_DEFECT_LAST_BLOCK_DROPPED && len > ORV_SIM_OSD_BLOCK) {
            /* The data comes in whole; its last block is put back as it was. */
            auto keep = std::make_shared<std::vector<uint8_t>>(at + len - ORV_SIM_OSD_BLOCK, at + len);
            p->on_data = [keep, end = at + len](orv_sim_osd_plan &) {
                memcpy(end - ORV_SIM_OSD_BLOCK, keep->data(), ORV_SIM_OSD_BLOCK);
            };
        }
        return true;
    case ORV_IPS_CDB_BIDI_10: {
        /* Written first, then the same blocks read back. */
        uint32_t wl = 0, rl = 0;
        uint8_t *r = nullptr;
        if (!lun_range(c, cdb.cdb.bidi_10.lba, cdb.cdb.bidi_10.write_transfer_len, c.edtl, &at, &wl) ||
            !lun_range(c, cdb.cdb.bidi_10.lba, cdb.cdb.bidi_10.read_transfer_len, UINT32_MAX, &r, &rl)) {
            check();
            return true;
        }
        p->write_dst = at;
        p->write_len = wl;
        p->read_src = r;
        p->read_len = rl;
        return true;
    }
    case ORV_IPS_CDB_SCSI_RSP_1:
        p->status = cdb.cdb.scsi_rsp_1.status;
        p->rsp_data.assign(std::min<uint32_t>(cdb.cdb.scsi_rsp_1.rsp_len, 0xFFFF), 0xA5);
        p->sense_data.assign(std::min<uint32_t>(cdb.cdb.scsi_rsp_1.sense_len, 0xFFFF), 0x5A);
        return true;
    case ORV_IPS_CDB_VAR_LEN: {
        bool ok = true;
        for (uint32_t i = 0; i < cdb.cdb.var_len.len; i++)
            ok = ok && cdb.cdb.var_len.data[i] == (i & 0x7F);
        if (cdb.cdb.var_len.data != nullptr)
            orv_free(cdb.cdb.var_len.data, cdb.cdb.var_len.len, ORV_MEM_POOL_ID__ORV_MAIN);
        if (!ok)
            check();
        return true;
    }
    case ORV_IPS_CDB_TIMEOUT:
        p->no_response = true;
        return true;
    case ORV_IPS_CDB_TIMEOUT_DATA: {
        static const uint8_t zeros[65536] = {};
        p->pause_ms = cdb.cdb.timeout_data.pause_sec * 1000u + cdb.cdb.timeout_data.pause_nsec / 1000000u;
        p->read_src = zeros;
        p->read_len = std::min<uint32_t>(std::min<uint32_t>(cdb.cdb.timeout_data.len, c.edtl), sizeof(zeros));
        return true;
    }
    case ORV_IPS_CDB_CORRUPTED_RESPONSE: {
        /* Data-in placed past the command's EDTL: the initiator must
         * refuse it (and end the session) rather than write beyond its
         * buffer. */
        static const uint8_t byte = 0xEE;
        p->read_src = &byte;
        p->read_len = 1;
        p->read_offset = c.edtl;
        return true;
    }
    default:
        return false;
    }
}

} // namespace

void orv_sim_osd_register(uint8_t cdb_opcode, orv_sim_osd_cmd_fun_t fun)
{
    command_sets[cdb_opcode] = fun;
}

void orv_sim_osd_register_test_commands(void)
{
    static const uint8_t opcodes[] = {0x28, 0x90, 0x98, 0x2A, 0x91, 0x92, 0x2C,
                                      0x93, 0x94, 0x95, 0x96, 0x97};
    for (uint8_t op : opcodes)
        orv_sim_osd_register(op, test_commands);
}

namespace {

orv_status_t start_device(const orv_sim_osd_config &cfg, orv_sim_osd_store *store, bool own_store, device **out,
                          uint16_t *port)
{
    orv_status_t st = orv_ips_init();
    if (st != ORV_OK) {
        if (own_store)
            orv_sim_osd_store_destroy(store);
        return st;
    }
    device *d = new device;
    d->cfg = cfg;
    d->cfg.keys.erase(ORV_SIM_OSD_SECRET_KEY); /* no login key */
    d->luns.reserve(cfg.luns);
    for (uint32_t i = 0; i < cfg.luns; i++)
        d->luns.emplace_back(cfg.lun_bytes);
    d->store = store;
    d->own_store = own_store;
    orv_mutex_init(&d->m);
    orv_cond_init(&d->cv);
    orv_cond_init(&d->work);
    {
        lock_hold g(&devices_m);
        devices_live.push_back(d);
        if (devices_running++ == 0) {
            if ((st = orv_ips_txt_install_default_handlers()) == ORV_OK)
                /* The bind cache's large-window logins send it. */
                st = orv_ips_txt_add_handler(ORV_IPS_VENDOR_KEY_PREFIX ".iscsi-window-size", ORV_IPS_TXT_TYPE_UINT32,
                                             ORV_IPS_TXT_DIRECTION_IN, nullptr);
            orv_ips_skel_handler_set(ORV_IPS_OP_SCSI_CMD, (void *)scsi_cmd);
            orv_ips_skel_handler_set(ORV_IPS_OP_TSK_CMD, (void *)task_cmd);
            orv_ips_skel_handler_set(ORV_IPS_OP_LOGIN_CMD, (void *)login_cmd);
        }
    }
    if (st == ORV_OK) {
        for (uint32_t i = 0; i < cfg.workers && st == ORV_OK; i++) {
            {
                lock_hold g(&d->m);
                d->workers++;
            }
            if ((st = orv_thread_create("orv_sim_osd worker", worker, d, nullptr)) != ORV_OK) {
                lock_hold g(&d->m);
                d->workers--;
            }
        }
    }
    if (st == ORV_OK) {
        /* Loopback only, on a port the system picks. */
        orv_net_addr_t a;
        memset(&a, 0, sizeof(a));
        a.type = ORV_NET_ADDR_TYPE_IPV4;
        a.u.ipv4.addr = htonl(0x7F000001);
        st = orv_ips_nexus_target_listen_owned(&a, 0, d, port);
    }
    if (st != ORV_OK) {
        orv_sim_osd_stop((orv_sim_osd_t *)d);
        return st;
    }
    *out = d;
    return ORV_OK;
}

} // namespace

orv_status_t orv_sim_osd_start(const orv_sim_osd_config &cfg, orv_sim_osd_t **dev, uint16_t *port)
{
    std::vector<uint8_t> secret;
    auto it = cfg.keys.find(ORV_SIM_OSD_SECRET_KEY);
    if (it != cfg.keys.end())
        secret = it->second;
    orv_sim_osd_register_test_commands();
    orv_sim_osd_register(ORV_OBSD_VARLEN_OPCODE, orv_sim_osd_object_commands);
    device *d = nullptr;
    orv_status_t st = start_device(cfg, orv_sim_osd_store_create(secret), true, &d, port);
    *dev = st == ORV_OK ? (orv_sim_osd_t *)d : nullptr;
    return st;
}

bool orv_sim_osd_proc::start_here(const keys_t &keys, uint32_t lun_mib)
{
    if (pid_ > 0)
        return false;
    orv_sim_osd_config cfg;
    cfg.keys = keys;
    cfg.luns = 1;
    cfg.lun_bytes = lun_mib << 20;
    cfg.workers = 2;
    /* Plans run on the device's own threads, as in its process. */
    if (orv_sim_osd_start(cfg, &here_, &port_) != ORV_OK)
        return false;
    here_script_ = [](orv_sim_osd_s *d, const char *line) { return orv_sim_osd_script(d, line); };
    here_put_ = orv_sim_osd_put_data;
    here_stop_ = orv_sim_osd_stop;
    pid_ = getpid();
    return true;
}

orv_sim_osd_store *orv_sim_osd_store_of(orv_sim_osd_t *dev)
{
    return ((device *)dev)->store;
}

void orv_sim_osd_stop(orv_sim_osd_t *dev)
{
    device *d = (device *)dev;
    {
        /* No handler finds it from here; those inside it finish first. */
        lock_hold g(&devices_m);
        devices_live.erase(std::find(devices_live.begin(), devices_live.end(), d));
    }
    {
        lock_hold g(&d->m);
        while (d->users != 0)
            orv_cond_wait(&d->cv, &d->m);
    }
    orv_ips_nexus_target_close_owned(d);
    std::vector<op *> paused;
    {
        lock_hold g(&d->m);
        d->stopping = true;
        paused.swap(d->paused);
    }
    /* Paused plans go on at once (their sessions are gone). */
    for (op *o : paused)
        orv_timeout_cancel(&o->pause);
    {
        lock_hold g(&d->m);
        d->ready.insert(d->ready.end(), paused.begin(), paused.end());
        orv_cond_broadcast(&d->work);
        while (d->workers != 0)
            orv_cond_wait(&d->cv, &d->m);
    }
    {
        lock_hold g(&devices_m);
        devices_running--;
    }
    orv_ips_shutdown();
    if (d->own_store)
        orv_sim_osd_store_destroy(d->store);
    orv_cond_destroy(&d->work);
    orv_cond_destroy(&d->cv);
    orv_mutex_destroy(&d->m);
    delete d;
}

orv_status_t orv_sim_osd_serve(const orv_sim_osd_config &cfg, uint16_t *port)
{
    device *d = nullptr;
    orv_status_t st = start_device(cfg, orv_sim_osd_store_process(), false, &d, port);
    process_device = st == ORV_OK ? d : nullptr;
    return st;
}

/* The faults a script's "clear" ends (a loss and a refusal's sense stay);
 * the caller holds f.m. */
static void clear_faults(faults_t &f)
{
    f.delay_ms = 0;
    f.status = -1;
    f.sense.clear();
    f.short_len = -1;
    f.residual = 0;
    f.flip = -1;
    f.refuse_left = 0;
}

/* The device as it started, for a test that takes it over from an
 * earlier one: its sessions aborted and their plans ended (paused ones go
 * on at once, and fail with their session), no fault, the store emptied
 * with its numbering from the start, the LUNs zeroed. Its listening
 * socket, keys and secret stay. */
static void reset_device(device &d)
{
    orv_ips_nexus_abort_owned_sessions(&d, ORV_IPS_E_TARGET_CLOSED);
    std::vector<op *> paused;
    {
        lock_hold g(&d.m);
        paused.swap(d.paused);
    }
    for (op *o : paused)
        orv_timeout_cancel(&o->pause);
    {
        lock_hold g(&d.m);
        d.ready.insert(d.ready.end(), paused.begin(), paused.end());
        orv_cond_broadcast(&d.work);
        d.draining = true;
        while (d.live != 0)
            orv_cond_wait(&d.cv, &d.m);
        d.draining = false;
    }
    {
        std::lock_guard<orv_sim_realm_mutex> g(d.faults.m);
        clear_faults(d.faults);
        d.faults.lost = false;
        d.faults.refuse_sense.clear();
    }
    orv_sim_osd_store_reset(d.store);
    for (auto &lun : d.luns)
        lun.zero();
}

/* Hexadecimal text (an even number of digits) as bytes; a directory's
 * contents come this way, 512 bytes a line (a scan call per byte was a
 * seventh of a realm's seeded run). */
static bool hex_bytes(const char *hex, std::vector<uint8_t> *out)
{
    const size_t len = strlen(hex);
    if (len % 2 != 0)
        return false;
    out->reserve(out->size() + len / 2);
    for (size_t i = 0; i < len; i += 2) {
        const int hi = orv_text_hex_value(hex[i]), lo = orv_text_hex_value(hex[i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        out->push_back((uint8_t)(hi << 4 | lo));
    }
    return true;
}

bool orv_sim_osd_put_data(orv_sim_osd_t *dev, uint32_t grp, uint64_t obj, uint64_t off, const uint8_t *bytes,
                          size_t n)
{
    orv_sim_osd_store *store = ((device *)dev)->store;
    const std::vector<uint8_t> value(bytes, bytes + n);
    /* Appended in place: a copy of what the object held at every line
     * made a directory's rewrite quadratic in its length. */
    if (off == 0) {
        orv_sim_osd_obj_put_data(store, grp, obj, value);
        return true;
    }
    size_t have = 0;
    if (!orv_sim_osd_obj_data_size(store, grp, obj, &have) || have != off)
        return false;
    orv_sim_osd_obj_append_data(store, grp, obj, value);
    return true;
}

bool orv_sim_osd_script(const char *line)
{
    return process_device != nullptr && orv_sim_osd_script((orv_sim_osd_t *)process_device, line);
}

bool orv_sim_osd_script(orv_sim_osd_t *dev, const char *line)
{
    device &d = *(device *)dev;
    orv_sim_osd_store *store = d.store;
    faults_t &f = d.faults;
    char word[32] = {0};
    long long a = 0, b = 0, c = 0;
    int n = sscanf(line, "%31s %lld %lld %lld", word, &a, &b, &c);
    if (n < 1)
        return false;
    std::string w = word;
    if (w == "reset" && n == 1) {
        reset_device(d);
        return true;
    }
    if (w == "objattr") {
        /* objattr GRP OBJ PAGE ID HEX: an attribute of one object. */
        unsigned grp = 0, page = 0, id = 0;
        unsigned long long obj = 0;
        char hex[1025] = {0};
        if (sscanf(line, "%*s %u %llu %u %u %1024s", &grp, &obj, &page, &id, hex) != 5 || page > 0xFFFF ||
            id > 0xFFFF)
            return false;
        std::vector<uint8_t> value;
        if (strcmp(hex, "-") != 0 && !hex_bytes(hex, &value))
            return false;
        orv_sim_osd_obj_set_attr(store, grp, obj, page, id, value);
        return true;
    }
    if (w == "objattrset" || w == "objattrraise") {
        /* objattrset (objattrraise) GRP OBJ PAGE ID VALUE: an 8-byte
         * attribute of an object there set (raised, never lowered) to
         * VALUE. */
        unsigned grp = 0, page = 0, id = 0;
        unsigned long long obj = 0, value = 0;
        if (sscanf(line, "%*s %u %llu %u %u %llu", &grp, &obj, &page, &id, &value) != 5 || page > 0xFFFF ||
            id > 0xFFFF)
            return false;
        orv_sim_osd_obj_set_u64_attr(store, grp, obj, page, id, value, w == "objattrraise");
        return true;
    }
    if (w == "objcapver") {
        /* objcapver GRP OBJ VERSION: the capability version of an object
         * there. */
        unsigned grp = 0;
        unsigned long long obj = 0, version = 0;
        if (sscanf(line, "%*s %u %llu %llu", &grp, &obj, &version) != 3)
            return false;
        orv_sim_osd_obj_set_cap_version(store, grp, obj, version);
        return true;
    }
    if (w == "objdata") {
        /* objdata GRP OBJ OFF HEX: an object's data, replaced or extended
         * (lines are short, so a long content takes several). */
        unsigned grp = 0;
        unsigned long long obj = 0, off = 0;
        char hex[1025] = {0};
        if (sscanf(line, "%*s %u %llu %llu %1024s", &grp, &obj, &off, hex) != 4)
            return false;
        std::vector<uint8_t> value;
        if (strcmp(hex, "-") != 0 && !hex_bytes(hex, &value))
            return false;
        return orv_sim_osd_put_data(dev, grp, obj, off, value.data(), value.size());
    }
    if (w == "objsave" || w == "objload") {
        /* objsave GRP OBJ PATH [OFF LEN]: the object's data (bytes [OFF,
         * OFF + LEN) of it) into the file, a sparse one;
         * objload GRP OBJ PATH [OFF]: the file's bytes as its data (group
         * and object created), or stored from OFF over it. How a manager
         * copies a whole component, or the stripe it computes again. */
        unsigned grp = 0;
        unsigned long long obj = 0, off = 0, len = ~0ull;
        char path[1025] = {0};
        const int got = sscanf(line, "%*s %u %llu %1024s %llu %llu", &grp, &obj, path, &off, &len);
        const bool save = w == "objsave";
        if (got < 3 || (save && got == 4) || (!save && got > 4))
            return false;
        const int fd = save ? open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600) : open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return false;
        const bool ok = save ? orv_sim_osd_obj_save(store, grp, obj, off, len, fd)
                             : orv_sim_osd_obj_load(store, grp, obj, fd, off, got == 3);
        return close(fd) == 0 && ok;
    }
    if (w == "objcut") {
        /* objcut GRP OBJ LEN: the object's bytes from LEN on gone, as a
         * manager shrinks a file's components. */
        unsigned grp = 0;
        unsigned long long obj = 0, len = 0;
        return sscanf(line, "%*s %u %llu %llu", &grp, &obj, &len) == 3 && orv_sim_osd_obj_cut(store, grp, obj, len);
    }
    if (w == "objremove") {
        /* objremove GRP OBJ: the object gone (none there is fine), as a
         * manager removes a component it moved off this device. */
        unsigned grp = 0;
        unsigned long long obj = 0;
        if (sscanf(line, "%*s %u %llu", &grp, &obj) != 2)
            return false;
        (void)orv_sim_osd_obj_remove(store, grp, obj);
        return true;
    }
    if (w == "objhas") {
        /* objhas GRP OBJ LEN: ok when the object is there with LEN bytes. */
        unsigned grp = 0;
        unsigned long long obj = 0, len = 0;
        std::vector<uint8_t> data;
        return sscanf(line, "%*s %u %llu %llu", &grp, &obj, &len) == 3 && orv_sim_osd_obj_get_data(store, grp, obj, &data) &&
               data.size() == len;
    }
    if (w == "attr") {
        /* attr PAGE ID HEX: an attribute of the device itself. */
        unsigned page = 0, id = 0;
        char hex[1025] = {0};
        if (sscanf(line, "%*s %u %u %1024s", &page, &id, hex) != 3 || page > 0xFFFF || id > 0xFFFF)
            return false;
        std::vector<uint8_t> value;
        if (!hex_bytes(hex, &value))
            return false;
        orv_sim_osd_obj_set_device_attr(store, page, id, value);
        return true;
    }
    bool lose = false;
    {
        std::lock_guard<orv_sim_realm_mutex> g(f.m);
        if (w == "lose" && n == 1) {
            f.lost = lose = true;
        } else if (w == "restore" && n == 1) {
            f.lost = false;
        } else if (w == "delay" && n == 2 && a >= 0 && a <= 3600000) {
            f.delay_ms = (uint32_t)a;
        } else if (w == "status" && n == 2 && a >= 0 && a <= 255) {
            f.status = (int)a;
        } else if (w == "sense" && n == 3 && a >= 0 && a <= 255 && b >= 0 && b <= 255) {
            f.sense = {(uint8_t)a, (uint8_t)b};
            if (f.status < 0)
                f.status = 1;
        } else if (w == "refuse" && n == 4 && a >= 0 && a <= UINT32_MAX && b >= 0 && b <= 255 && c >= 0 &&
                   c <= 255) {
            f.refuse_left = (uint32_t)a;
            f.refuse_sense = {(uint8_t)b, (uint8_t)c};
        } else if (w == "short" && n == 2 && a >= 0 && a <= UINT32_MAX) {
            f.short_len = a;
        } else if (w == "residual" && n == 2 && a >= 0 && a <= UINT32_MAX) {
            f.residual = (uint32_t)a;
        } else if (w == "flip" && n == 2 && a >= 0 && a <= UINT32_MAX) {
            f.flip = a;
        } else if (w == "clear" && n == 1) {
            clear_faults(f);
        } else {
            return false;
        }
    }
    /* Lost: every session goes, and logins are refused until restored. */
    if (lose && planted == ORV_SIM_OSD_DEFECT_LOSS_ABORTS_ALL)
        orv_ips_nexus_abort_all_sessions(ORV_IPS_E_CONNECTION_REJECTED);
    else if (lose)
        orv_ips_nexus_abort_owned_sessions(&d, ORV_IPS_E_CONNECTION_REJECTED);
    if (lose && planted == ORV_SIM_OSD_DEFECT_LOSS_FORGETS)
        for (auto &lun : d.luns)
            if (lun.base != nullptr)
                memset(lun.base, 0, lun.size);
    return true;
}

void orv_sim_osd_plant(orv_sim_osd_defect_t defect)
{
    planted = defect;
}

void orv_sim_osd_close(void)
{
    if (process_device == nullptr)
        return;
    orv_sim_osd_stop((orv_sim_osd_t *)process_device);
    process_device = nullptr;
}
