/*
 * Providers: the unit of publication the management agent knows, a named
 * set of values of one process. A provider registers its values with the
 * agent, serves the agent's requests on its own server binding (set 14),
 * and hands notifications and set-value requests to the call queue.
 * ValueManager is the provider the library creates.
 *
 * Every request of the agent and every queued call runs between
 * setState(ACTIVE) and setState(INACTIVE); destruction waits until the
 * provider is idle, then refuses everything (10650).
 */
#pragma once

#include "mgmt/provider/orv_mgmt_prov_call_queue.h"
#include "mgmt/provider/orv_mgmt_prov_value.h"

class Provider : public BaseObject, public EventSink {
public:
    enum : orv_uint32_t { ACTIVE = 0, INACTIVE = 1, IN_SHUTDOWN = 2 };

    /* *status: 0, the mutex's failure, or 5 (then not in the list). */
    Provider(const char *name, CallQueue *queue, orv_status_t *status);
    ~Provider() override;

    virtual void printValues() = 0;
    virtual orv_status_t registerEventHandler(const char *value_name, Event *event) = 0;
    virtual orv_status_t unregisterEventHandler(const char *value_name) = 0;
    virtual orv_status_t trackValueHandler(const char *value_name, Tracker *tracker) = 0;
    virtual orv_status_t untrackValueHandler(const char *value_name) = 0;
    virtual orv_status_t getTrackedValuesHandler(const orv_mgmt_string_array_t *names,
                                                 orv_mgmt_tracked_value_array_t *result, bool reset) = 0;
    virtual orv_status_t setValueHandler(const char *value_name, const orv_mgmt_value_t *new_value, char **message,
                                         orv_mgmt_generic_t *reply) = 0;

    /* 0, or 10650 in shutdown. */
    orv_status_t setState(orv_uint32_t state);
    orv_status_t registerWithAgent(const orv_mgmt_value_info_array_t *values);
    orv_status_t queueNotify(Value *value, orv_uint32_t event_id) override;
    orv_status_t queueSetValue(const char *value_name, const orv_mgmt_value_t *new_value);

    const char *getName() const { return name; }
    orv_uint16_t getPort() const { return port; }
    bool registered() const { return server_binding != nullptr; }
    orv_uint32_t getState();

    /* The provider whose server binding it is; null when none. */
    static Provider *findByBinding(orv_rpc_binding_t *binding);
    /* The same, made Active under the list's lock, so that it cannot be
     * destroyed between the lookup and the start of the request: null with
     * *status 10652 when none owns the binding, 10650 in shutdown. */
    static Provider *enterByBinding(orv_rpc_binding_t *binding, orv_uint32_t *status);
    static void printAll();
    static orv_status_t createList();
    static void destroyList();
    static bool listExists();

protected:
    /* Waits (10 ms polls) until no request is in progress, then enters
     * shutdown. */
    void waitIdleAndShutdown();

    char *name = nullptr;
    CallQueue *queue;
    orv_rpc_binding_t *server_binding = nullptr;
    orv_uint16_t port = 0;
    orv_uint32_t state = INACTIVE;
    orv_mutex_t m_state_mutex = ORV_MUTEX_INITIALIZER;
    bool lock_made = false;
    orv_uint32_t usage_count = 1;
    bool in_list = false;
};

class ValueManager : public Provider {
public:
    ValueManager(const char *name, CallQueue *queue, orv_status_t *status) : Provider(name, queue, status) {}
    ~ValueManager() override;

    /* 0; 10650 once registered, 10659 a bad name, 10660 a taken one. On
     * failure the value stays the caller's. */
    orv_status_t addValue(Value *value);
    /* A new array in the provider's memory (freeValueInfoArray frees it);
     * null when memory runs out. */
    orv_mgmt_value_info_array_t *buildValueInfoArray();
    static void freeValueInfoArray(orv_mgmt_value_info_array_t *array);

    void printValues() override;
    orv_status_t registerEventHandler(const char *value_name, Event *event) override;
    orv_status_t unregisterEventHandler(const char *value_name) override;
    orv_status_t trackValueHandler(const char *value_name, Tracker *tracker) override;
    orv_status_t untrackValueHandler(const char *value_name) override;
    orv_status_t getTrackedValuesHandler(const orv_mgmt_string_array_t *names, orv_mgmt_tracked_value_array_t *result,
                                         bool reset) override;
    orv_status_t setValueHandler(const char *value_name, const orv_mgmt_value_t *new_value, char **message,
                                 orv_mgmt_generic_t *reply) override;

    /* The value of that name (compared within len bytes when len is not 0:
     * names from the agent may lack their NUL); null when none. */
    Value *find(const char *value_name, orv_uint32_t len = 0);

private:
    ObjectList values;
};
