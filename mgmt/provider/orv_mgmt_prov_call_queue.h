/*
 * The call queue: everything a provider process sends to its node's
 * management agent on its own initiative (event notifications, queued from
 * inside value setters where no RPC may be made, and set-value requests)
 * goes through one queue per process and its one thread, "call_thread",
 * which sends the calls in order, retries each up to 3 times and rebinds
 * to the agent after a failure. Provider registration borrows the same
 * binding (acquireBinding / releaseBinding).
 *
 * Calls own copies of what they send, so a destroyed provider's pending
 * calls never read its memory.
 */
#pragma once

#include "common/orv_thread.h"
#include "mgmt/provider/orv_mgmt_prov_object.h"
#include "mgmt/shared/orv_mgmt_types_wire.h"
#include "rpc/api/orv_rpc_api.h"

/* The agent's port: 10616 unless a test sets another before the library
 * starts. */
void orv_mgmt_prov_set_magent_port(orv_uint16_t port);
orv_uint16_t orv_mgmt_prov_magent_port(void);

class Call : public BaseObject {
public:
    ~Call() override;
    /* Sends the call on binding (null when there is none). */
    virtual orv_status_t call(orv_rpc_binding_t *binding) = 0;
    /* The name by which removeCalls finds the call; owned. */
    char *name = nullptr;

protected:
    /* 5 when the name cannot be copied. */
    orv_status_t setName(const char *n);
};

class CallNotify : public Call {
public:
    /* Check made() afterwards: false when memory ran out. value_copy
     * becomes the call's (also on failure). */
    CallNotify(const char *provider_name, const char *value_name, orv_uint32_t event_id,
               const orv_mgmt_generic_t *user_data, orv_mgmt_value_t *value_copy, orv_uint16_t port);
    ~CallNotify() override;
    bool made() const { return ok; }
    orv_status_t call(orv_rpc_binding_t *binding) override;

    char *value_name = nullptr;
    orv_uint32_t event_id;
    orv_mgmt_generic_t user_data = {};
    orv_mgmt_value_t *value;
    orv_timespec_t time = {};
    orv_uint16_t port;

private:
    bool ok = false;
};

class CallSetValue : public Call {
public:
    /* value_copy becomes the call's (also on failure); check made(). */
    CallSetValue(const char *value_name, orv_mgmt_value_t *value_copy, orv_uint64_t magent_mgr_id);
    ~CallSetValue() override;
    bool made() const { return ok; }
    orv_status_t call(orv_rpc_binding_t *binding) override;

    orv_mgmt_value_t *value;
    orv_uint64_t magent_mgr_id;

private:
    bool ok = false;
};

class CallQueue : public PoolAllocated {
public:
    /* Binds to the agent and starts the call thread; on a nonzero *status
     * the caller deletes the queue. */
    explicit CallQueue(orv_status_t *status);
    CallQueue(const CallQueue &) = delete;
    CallQueue &operator=(const CallQueue &) = delete;
    virtual ~CallQueue();

    /* Takes the call; deletes it when 513 are pending. */
    void enqueue(Call *c);
    /* Deletes every pending call of that name; 0. */
    orv_status_t removeCalls(const char *name);
    orv_rpc_binding_t *acquireBinding();
    void releaseBinding();
    /* Replaces the agent binding (3 attempts, 1 s apart). */
    orv_status_t rebind();
    orv_status_t getMagentMgrId();

    orv_rpc_sys_t *rpcSys() const { return rpc_sys; }
    orv_uint64_t magentMgrId() const { return magent_mgr_id; }
    orv_uint32_t pending();

    static constexpr orv_uint32_t MAX_PENDING = 513;
    static constexpr int CALL_ATTEMPTS = 3;
    static constexpr int BIND_ATTEMPTS = 3;

private:
    static void callThread(void *arg);
    void callLoop();

    orv_mutex_t m_mutex = ORV_MUTEX_INITIALIZER;
    orv_cond_t m_cond = ORV_COND_INITIALIZER;
    orv_cond_t m_shutdown_cond = ORV_COND_INITIALIZER;
    ObjectList calls;
    bool rpc_taken = false, mutex_made = false, cond_made = false, shutdown_cond_made = false;
    bool thread_started = false;
    orv_rpc_binding_t *agent_binding = nullptr;
    orv_rpc_sys_t *rpc_sys = nullptr;
    orv_uint32_t binding_users = 0;
    bool stop = false;
    bool exited = false;
    orv_uint64_t magent_mgr_id = 0;
};
