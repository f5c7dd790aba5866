/* The call queue to the management agent and its call thread. */
#include "mgmt/provider/orv_mgmt_prov_call_queue.h"

#include <string.h>

#include "common/boot/devinfolib/orv_devinfolib.h"
#include "common/orv_brick.h"
#include "common/orv_log.h"
#include "mgmt/magent/orv_mgmt_magent_ops_rpc.h"
#include "mgmt/provider/orv_mgmt_prov_clock.h"
#include "mgmt/provider/orv_mgmt_prov_print.h"
#include "mgmt/provider/orv_mgmt_prov_value_math.h"
#include "net/orv_net_addr.h"
#include "net/orv_net_mem.h"
#include "net/orv_net_sys.h"
#include "rpc/api/orv_rpc_init.h"

// Passes notifications and value settings from calling threads to one call thread, which sends
// them in order over RPC to the management agent on the loopback address. A queued call belongs to
// the queue; the call thread takes it off the head, runs it on the current binding, rebinds and
// retries on failure, then deletes it. m_mutex guards the list, the binding and its user count.
// m_cond announces new calls, shutdown and an unused binding, while m_shutdown_cond announces that
// the thread is done.
static orv_uint16_t orv_mgmt_prov_magent_port_setting = 10616;

void orv_mgmt_prov_set_magent_port(orv_uint16_t port)
{
    // Relaxed order is enough because no other data is published with the port. A change takes
    // effect at the next rebind; one already running keeps the port it read.
    __atomic_store_n(&orv_mgmt_prov_magent_port_setting, port, __ATOMIC_RELAXED);
}

orv_uint16_t orv_mgmt_prov_magent_port(void)
{
    return __atomic_load_n(&orv_mgmt_prov_magent_port_setting, __ATOMIC_RELAXED);
}

// The length includes the terminating zero, so "abc" gives 4. The bytes are not copied: s must
// outlive the RPC that uses the result.
static orv_string_t as_string(char *s) { return {(orv_rpc_arrdim_t)(strlen(s) + 1), (orv_uint8_t *)s}; }

Call::~Call() { orv_mgmt_prov_array_delete(name); }

orv_status_t Call::setName(const char *n)
{
    name = orv_mgmt_prov_strdup(n, nullptr);
    return name != nullptr ? 0 : 5;
}

// Takes over value_copy even when construction fails, since the destructor destroys it. The names
// and user data are copied. ok is set only after the last copy succeeds, so it must be checked
// before the call is queued.
CallNotify::CallNotify(const char *provider_name, const char *value_name, orv_uint32_t event_id,
                       const orv_mgmt_generic_t *user_data, orv_mgmt_value_t *value_copy, orv_uint16_t port)
    : event_id(event_id), value(value_copy), port(port)
{
    // Taken at creation, so the agent receives the time of the event and not that of a delayed or
    // repeated send.
    orv_mgmt_prov_gettime_wall(&time);
    if (value == nullptr || setName(provider_name) != 0)
        return;
    this->value_name = orv_mgmt_prov_strdup(value_name, nullptr);
    if (this->value_name == nullptr)
        return;
    if (user_data != nullptr && user_data->size != 0) {
        this->user_data.data = orv_mgmt_prov_array_new<orv_uint8_t>(user_data->size);
        if (this->user_data.data == nullptr)
            return;
        memcpy(this->user_data.data, user_data->data, user_data->size);
        this->user_data.size = user_data->size;
    }
    ok = true;
}

CallNotify::~CallNotify()
{
    orv_mgmt_prov_array_delete(value_name);
    orv_mgmt_prov_array_delete(user_data.data);
    orv_mgmt_prov_value_destroy(value);
}

orv_status_t CallNotify::call(orv_rpc_binding_t *binding)
{
    /* The value's full name: the provider's name, then the value's. */
    char *full = orv_mgmt_prov_strdup(name, value_name);
    if (full == nullptr)
        return 5;
    ORV_MGMT_PROV_TRACE("Calling orv_mgmt_magent_notify for %s\n", full);
    // A missing binding is reported as a failed call, which makes callLoop rebind and try again.
    if (binding == nullptr) {
        orv_mgmt_prov_array_delete(full);
        return 10650;
    }
    orv_string_t s = as_string(full);
    orv_uint32_t agent_status = 0;
    orv_status_t rc = orv_mgmt_magent_notify_stub_core(binding, nullptr, 0, 0, 0, nullptr, nullptr, 0, nullptr, nullptr,
                                                       nullptr, nullptr, &s, event_id, &user_data, &time, value, port,
                                                       &agent_status, nullptr);
    ORV_MGMT_PROV_TRACE("Back from orv_mgmt_magent_notify for %s\n", full);
    orv_mgmt_prov_array_delete(full);
    return rc;
}

// Owns value_copy from here on, as CallNotify does, whether or not ok becomes true.
CallSetValue::CallSetValue(const char *value_name, orv_mgmt_value_t *value_copy, orv_uint64_t magent_mgr_id)
    : value(value_copy), magent_mgr_id(magent_mgr_id)
{
    ok = value != nullptr && setName(value_name) == 0;
}

CallSetValue::~CallSetValue() { orv_mgmt_prov_value_destroy(value); }

orv_status_t CallSetValue::call(orv_rpc_binding_t *binding)
{
    orv_mgmt_magent_set_value_args_t args = {};
    args.name = as_string(name);
    args.mgr_id = magent_mgr_id;
    ORV_MGMT_PROV_TRACE("Calling orv_mgmt_magent_set_value\n");
    if (binding == nullptr)
        return 10650;
    /* The record's bytes are sent as they are: the call owns its copy. */
    args.value = *value;
    orv_mgmt_magent_set_value_res_t res = {};
    orv_status_t rc = orv_mgmt_magent_set_value_stub_core(binding, nullptr, 0, 0, 0, nullptr, nullptr, 0, nullptr,
                                                          nullptr, nullptr, nullptr, &args, &res, nullptr);
    if (rc != 0)
        orv_log(ORV_LOG_ERR, 0, "CallSetValue::call failed to set %s, rc: ~E\n", name, rc);
    else if (res.err != 0)
        orv_log(ORV_LOG_ERR, 0, "CallSetValue::call failed to set %s, res.err: ~E\n", name, (orv_status_t)res.err);
    ORV_MGMT_PROV_TRACE("Back from orv_mgmt_magent_set_value\n");
    if (rc == 0)
        orv_mgmt_magent_set_value_res_t_free(&res);
    // Only rc decides about a retry. An error the agent reports in res.err is logged above, and
    // the call then counts as delivered.
    return rc;
}

// Each step runs only if those before it succeeded, and the flags record what was made, so the
// destructor can undo a partly built queue.
CallQueue::CallQueue(orv_status_t *status)
{
    orv_status_t rc = orv_rpc_init();
    if (rc == 0) {
        rpc_taken = true;
        rc = orv_rpc_init_subsys(0, nullptr, &rpc_sys);
    }
    if (rc == 0) {
        rc = _orv_mutex_init(&m_mutex, "&m_mutex", ORV_FALSE, 0, ORV_FILE_LINE);
        mutex_made = rc == 0;
    }
    if (rc == 0)
        rc = getMagentMgrId();
    // Runs before m_cond exists; the cond_made tests in rebind and releaseBinding allow for that.
    // If the agent cannot be reached, construction fails and no thread is started.
    if (rc == 0)
        rc = rebind();
    if (rc == 0) {
        rc = _orv_cond_init(&m_cond, "&m_cond", ORV_FILE_LINE);
        cond_made = rc == 0;
    }
    if (rc == 0) {
        rc = _orv_cond_init(&m_shutdown_cond, "&m_shutdown_cond", ORV_FILE_LINE);
        shutdown_cond_made = rc == 0;
    }
    if (rc == 0) {
        // Last, because the thread uses the mutex, both conditions and the binding as soon as it
        // runs.
        rc = orv_thread_create("call_thread", callThread, this, nullptr);
        thread_started = rc == 0;
    }
    *status = rc;
}

CallQueue::~CallQueue()
{
    if (mutex_made && cond_made && shutdown_cond_made && thread_started) {
        orv_mutex_lock(&m_mutex);
        // Set under the mutex so that the call thread cannot test stop, miss the broadcast and
        // then sleep. The wait below lasts until a call in progress, and any rebind it started,
        // has returned.
        __atomic_store_n(&stop, true, __ATOMIC_RELEASE); /* the call thread peeks between attempts */
        orv_cond_broadcast(&m_cond);
        while (!exited)
            orv_cond_wait(&m_shutdown_cond, &m_mutex);
        orv_mutex_unlock(&m_mutex);
    }
    // Calls still queued are deleted unsent. No lock is needed once the thread has exited.
    for (BaseObject *o; (o = calls.removeTail()) != nullptr;)
        orv_mgmt_prov_delete(static_cast<Call *>(o));
    // Released in reverse order of creation: the binding, then its subsystem, then the RPC
    // library.
    if (agent_binding != nullptr)
        (void)orv_rpc_binding_release(agent_binding);
    if (rpc_sys != nullptr)
        (void)orv_rpc_shutdown_subsys(rpc_sys);
    if (rpc_taken)
        orv_rpc_shutdown();
    if (cond_made)
        _orv_cond_destroy(&m_cond, "&m_cond", ORV_FILE_LINE);
    if (shutdown_cond_made)
        _orv_cond_destroy(&m_shutdown_cond, "&m_shutdown_cond", ORV_FILE_LINE);
    if (mutex_made)
        _orv_mutex_destroy(&m_mutex, "&m_mutex", ORV_FILE_LINE);
}

// Takes ownership of c in either case: a full queue deletes it, and the call thread may delete it
// before this returns. The caller must not touch c afterwards.
void CallQueue::enqueue(Call *c)
{
    orv_mutex_lock(&m_mutex);
    if (calls.count >= MAX_PENDING) {
        orv_mutex_unlock(&m_mutex);
        ORV_MGMT_PROV_TRACE("No room on queue to enqueue new call\n");
        orv_mgmt_prov_delete(c);
        return;
    }
    calls.insertTail(c);
    /* A broadcast: rebind may wait on the same condition, and a signal
     * could wake it instead of the call thread. */
    orv_cond_broadcast(&m_cond);
    orv_mutex_unlock(&m_mutex);
}

// Matches a notification by its provider's name and a value setting by its value's name. A call
// the thread has already taken off the list is not found and may still be sent.
orv_status_t CallQueue::removeCalls(const char *name)
{
    ObjectList doomed;
    orv_mutex_lock(&m_mutex);
    for (BaseObject *o = calls.head; o != nullptr;) {
        // Read first, because moving o to the other list changes its links.
        BaseObject *next = o->next;
        if (strcmp(static_cast<Call *>(o)->name, name) == 0) {
            calls.remove(o);
            doomed.insertTail(o);
        }
        o = next;
    }
    orv_mutex_unlock(&m_mutex);
    // Destruction happens after the mutex is released, so enqueue and the call thread do not wait
    // for it.
    for (BaseObject *o; (o = doomed.removeTail()) != nullptr;)
        orv_mgmt_prov_delete(static_cast<Call *>(o));
    return 0;
}

orv_uint32_t CallQueue::pending()
{
    orv_mutex_lock(&m_mutex);
    orv_uint32_t n = calls.count;
    orv_mutex_unlock(&m_mutex);
    return n;
}

// A null result is not counted as a user, so releaseBinding must be called only after a non-null
// one.
orv_rpc_binding_t *CallQueue::acquireBinding()
{
    orv_mutex_lock(&m_mutex);
    orv_rpc_binding_t *b = agent_binding;
    if (b != nullptr)
        binding_users++;
    orv_mutex_unlock(&m_mutex);
    return b;
}

void CallQueue::releaseBinding()
{
    orv_mutex_lock(&m_mutex);
    // The last user wakes a rebind that is waiting to release the binding.
    if (--binding_users == 0 && cond_made)
        orv_cond_broadcast(&m_cond);
    orv_mutex_unlock(&m_mutex);
}

// The calling thread must not hold an acquired binding itself: the wait below would then never see
// the user count reach 0. The mutex is held except while waiting or sleeping, so enqueue blocks
// during a bind attempt.
orv_status_t CallQueue::rebind()
{
    static const orv_timespec_t one_second = {1, 0};
    orv_mutex_lock(&m_mutex);
    if (agent_binding != nullptr) {
        /* Before the conditions exist nobody else can hold the binding. */
        while (binding_users != 0 && cond_made)
            orv_cond_wait(&m_cond, &m_mutex);
        (void)orv_rpc_binding_release(agent_binding);
        agent_binding = nullptr;
    }
    orv_net_addr_t a;
    memset(&a, 0, sizeof(a));
    orv_sys_net_set_loopback_addr(&a, (orv_net_addr_type_t)0);
    orv_status_t rc = orv_net_addr_set_port_host_order(&a, orv_mgmt_prov_magent_port());
    orv_rpc_address_t addr = {0, nullptr};
    if (rc == 0)
        rc = orv_net_addr_list_append(&addr.data, &a);
    if (rc != 0) {
        orv_mutex_unlock(&m_mutex);
        return rc;
    }
    ORV_MGMT_PROV_TRACE("Attempting to connect to agent...\n");
    for (int attempt = 1;; attempt++) {
        orv_rpc_binding_t *b = nullptr;
        rc = orv_rpc_cl_bind(rpc_sys, &addr, 0, nullptr, nullptr, nullptr, &b);
        if (rc == 0) {
            ORV_MGMT_PROV_TRACE("Connected to agent\n");
            rc = orv_rpc_opset_magent_registration(rpc_sys, b);
            // Stored even if the registration above failed, so that the next rebind or the
            // destructor releases it; the caller still gets the registration's error.
            agent_binding = b;
            break;
        }
        // Tested before the sleep, so the last failure returns at once with the error of that
        // bind.
        if (attempt == BIND_ATTEMPTS) {
            orv_log(ORV_LOG_ERR, ORV_LOG_PRINT, "Exceeded retries...cannot contact magent, giving up,cnt: %d\n",
                    BIND_ATTEMPTS);
            break;
        }
        // Dropped for the sleep so that other threads can queue or remove calls meanwhile.
        orv_mutex_unlock(&m_mutex);
        orv_mgmt_prov_delay(&one_second, ORV_TRUE);
        ORV_MGMT_PROV_TRACE("Binding failed.\n");
        orv_mutex_lock(&m_mutex);
        /* Another rebind bound while this one slept: binding over it would
         * lose that binding and its users' view of the agent. */
        if (agent_binding != nullptr) {
            rc = 0;
            break;
        }
    }
    orv_mutex_unlock(&m_mutex);
    orv_net_addr_list_free(addr.data);
    return rc;
}

orv_status_t CallQueue::getMagentMgrId()
{
    orv_status_t rc = orv_devinfolib_init();
    if (rc != 0) {
        orv_log(ORV_LOG_ERR, 0, "getMagentMgrId: devinfolib_init failed: ~E\n", rc);
        return rc;
    }
    orv_devinfolib_serialnumber_t serial;
    rc = orv_devinfolib_get_data_serial(&serial);
    if (rc != 0) {
        orv_log(ORV_LOG_ERR, 0, "getMagentMgrId: get_data_serial failed: ~E\n", rc);
        orv_devinfolib_shutdown();
        return rc;
    }
    orv_devinfolib_shutdown();
    orv_brick_serial_t brick_serial;
    static_assert(sizeof(brick_serial) == sizeof(serial), "a serial is 32 bytes");
    memcpy(brick_serial, serial, sizeof(brick_serial));
    orv_mgr_id_t base = 0;
    rc = orv_brick_serial_to_mgr_id_base(&brick_serial, &base);
    if (rc != 0) {
        orv_log(ORV_LOG_ERR, 0, "getMagentMgrId: serial to mgr_id failed: ~E\n", rc);
        return rc;
    }
    // Keeps the low 56 bits of the base and sets the top byte to 0x17: 0x2100000000001234 becomes
    // 0x1700000000001234.
    magent_mgr_id = (base & 0x00FFFFFFFFFFFFFFull) | (0x17ull << 56);
    return 0;
}

void CallQueue::callThread(void *arg) { static_cast<CallQueue *>(arg)->callLoop(); }

// The mutex is held whenever the list or the stop test before a wait is reached, and released
// while a call runs, so callers can keep queueing.
void CallQueue::callLoop()
{
    orv_mutex_lock(&m_mutex);
    for (;;) {
        while (calls.head != nullptr && !stop) {
            Call *c = static_cast<Call *>(calls.head);
            calls.remove(c);
            orv_mutex_unlock(&m_mutex);
            for (int attempt = 0;; attempt++) {
                // Tested before each attempt, without the mutex, so shutdown does not have to wait
                // for the remaining retries.
                if (__atomic_load_n(&stop, __ATOMIC_ACQUIRE))
                    break;
                /* Counted as a user, so that no rebind releases the binding
                 * under the call. */
                orv_rpc_binding_t *b = acquireBinding();
                orv_status_t rc = c->call(b);
                if (b != nullptr)
                    releaseBinding();
                if (rc == 0)
                    break;
                orv_log(ORV_LOG_ERR, ORV_LOG_PRINT, "call to magent failed : ~E, retry_cnt:%d\n", rc, attempt);
                // Comes after releaseBinding, as rebind waits for all users. It also follows the
                // last failed attempt, so the next queued call starts on a new binding. If
                // rebinding fails, this call is dropped.
                orv_status_t brc = rebind();
                if (brc != 0) {
                    orv_log(ORV_LOG_ERR, ORV_LOG_PRINT, "Could not bind to the magent, ~E\n", brc);
                    break;
                }
                if (attempt + 1 == CALL_ATTEMPTS) {
                    orv_log(ORV_LOG_ERR, ORV_LOG_PRINT, "Exceeded retries, cnt: %d\n", CALL_ATTEMPTS);
                    break;
                }
            }
            orv_mgmt_prov_delete(c);
            orv_mutex_lock(&m_mutex);
        }
        // The inner loop also ends on stop with calls left over, so this must be tested before
        // waiting.
        if (stop)
            break;
        orv_cond_wait(&m_cond, &m_mutex);
    }
    // Set under the mutex, which the destructor needs before it can go on. After the unlock the
    // queue may be destroyed, so nothing here may use its members any more.
    exited = true;
    orv_cond_signal(&m_shutdown_cond);
    orv_mutex_unlock(&m_mutex);
}
