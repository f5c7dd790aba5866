/* Providers, their registration with the agent, and the value manager's
 * request handlers. */
#include "mgmt/provider/orv_mgmt_prov_provider.h"

#include <string.h>

#include "common/orv_assert.h"
#include "common/orv_log.h"
#include "mgmt/magent/orv_mgmt_magent_ops_rpc.h"
#include "mgmt/provider/orv_mgmt_prov_clock.h"
#include "mgmt/provider/orv_mgmt_prov_lib_ops_rpc.h"
#include "mgmt/provider/orv_mgmt_prov_print.h"
#include "net/orv_net_addr.h"
#include "net/orv_net_mem.h"
#include "net/orv_net_sys.h"

static ObjectList *s_list;
static orv_mutex_t s_list_mutex = ORV_MUTEX_INITIALIZER;

static constexpr int REGISTER_ATTEMPTS = 20;

Provider::Provider(const char *name, CallQueue *queue, orv_status_t *status) : queue(queue)
{
    orv_status_t rc = _orv_mutex_init(&m_state_mutex, "&m_state_mutex", ORV_FALSE, 0, ORV_FILE_LINE);
    if (rc != 0) {
        *status = rc;
        return;
    }
    lock_made = true;
    this->name = orv_mgmt_prov_strdup(name);
    if (this->name == nullptr) {
        *status = 5;
        return;
    }
    orv_mutex_lock(&s_list_mutex);
    s_list->insertHead(this);
    in_list = true;
    orv_mutex_unlock(&s_list_mutex);
    *status = 0;
}

orv_status_t Provider::setState(orv_uint32_t new_state)
{
    orv_mutex_lock(&m_state_mutex);
    if (state == IN_SHUTDOWN) {
        orv_mutex_unlock(&m_state_mutex);
        return 10650;
    }
    if (new_state == ACTIVE)
        usage_count++;
    else
        usage_count--;
    state = new_state;
    orv_mutex_unlock(&m_state_mutex);
    return 0;
}

orv_uint32_t Provider::getState()
{
    orv_mutex_lock(&m_state_mutex);
    orv_uint32_t s = state;
    orv_mutex_unlock(&m_state_mutex);
    return s;
}

void Provider::waitIdleAndShutdown()
{
    static const orv_timespec_t ten_ms = {0, 10000000};
    if (!lock_made)
        return;
    for (;;) {
        orv_mutex_lock(&m_state_mutex);
        /* Idle: no request in progress (the count holds one for itself). */
        if (state == IN_SHUTDOWN || (state != ACTIVE && usage_count <= 1)) {
            state = IN_SHUTDOWN;
            orv_mutex_unlock(&m_state_mutex);
            return;
        }
        orv_mutex_unlock(&m_state_mutex);
        orv_mgmt_prov_delay(&ten_ms, ORV_TRUE);
    }
}

Provider::~Provider()
{
    waitIdleAndShutdown();
    if (in_list) {
        orv_mutex_lock(&s_list_mutex);
        s_list->remove(this);
        orv_mutex_unlock(&s_list_mutex);
    }
    if (server_binding != nullptr) {
        queue->removeCalls(name);
        ORV_MGMT_PROV_TRACE("Called orv_mgmt_magent_unreg_provider\n");
        orv_string_t s = {(orv_rpc_arrdim_t)(strlen(name) + 1), (orv_uint8_t *)name};
        orv_uint32_t agent_status = 0;
        orv_status_t rc = 10650;
        for (int attempt = 0; attempt < 2; attempt++) {
            orv_rpc_binding_t *b = queue->acquireBinding();
            if (b == nullptr)
                break;
            rc = orv_mgmt_magent_unreg_provider_stub_core(b, nullptr, 0, 0, 0, nullptr, nullptr, 0, nullptr, nullptr,
                                                          nullptr, nullptr, &s, &agent_status, nullptr);
            queue->releaseBinding();
            if (rc != 2021 || attempt == 1)
                break;
            (void)queue->rebind(); /* the connection was lost: once more */
        }
        if (rc != 0 || agent_status != 0)
            orv_print_masked(ORV_MGMT_PROV_PRINT_TEARDOWN,
                             "Provider() destructor: unreg_provider_sync returned error: ~E\n",
                             rc != 0 ? rc : (orv_status_t)agent_status);
        ORV_MGMT_PROV_TRACE("Back from orv_mgmt_magent_unreg_provider\n");
        (void)orv_rpc_svr_deactivate(server_binding);
        (void)orv_rpc_binding_release(server_binding);
        server_binding = nullptr;
    }
    if (lock_made)
        _orv_mutex_destroy(&m_state_mutex, "&m_state_mutex", ORV_FILE_LINE);
    orv_mgmt_prov_array_delete(name);
}

orv_status_t Provider::registerWithAgent(const orv_mgmt_value_info_array_t *values)
{
    static const orv_timespec_t one_second = {1, 0};
    if (server_binding != nullptr)
        return 10666;
    orv_net_addr_t a;
    memset(&a, 0, sizeof(a));
    orv_sys_net_set_loopback_addr(&a, (orv_net_addr_type_t)0);
    orv_status_t rc = orv_net_addr_set_port_net_order(&a, 0); /* the system picks */
    orv_rpc_address_t addr = {0, nullptr};
    if (rc == 0)
        rc = orv_net_addr_list_append(&addr.data, &a);
    if (rc == 0)
        rc = orv_rpc_svr_bind(queue->rpcSys(), &addr, &server_binding);
    orv_net_addr_list_free(addr.data);
    if (rc == 0)
        rc = orv_rpc_opset_prov_lib_svr_registration(queue->rpcSys(), server_binding);
    if (rc == 0)
        rc = orv_rpc_svr_activate(server_binding);
    orv_net_addr_t bound;
    memset(&bound, 0, sizeof(bound));
    if (rc == 0)
        rc = orv_rpc_get_bound_addr(server_binding, &bound);
    if (rc != 0)
        return rc;
    orv_string_t s = {(orv_rpc_arrdim_t)(strlen(name) + 1), (orv_uint8_t *)name};
    ORV_MGMT_PROV_TRACE("Called orv_mgmt_magent_reg_provider\n");
    for (int attempt = 1; attempt <= REGISTER_ATTEMPTS; attempt++) {
        orv_uint32_t agent_status = 0;
        orv_rpc_binding_t *b = queue->acquireBinding();
        if (b != nullptr) {
            rc = orv_mgmt_magent_reg_provider_stub_core(b, nullptr, 0, 0, 0, nullptr, nullptr, 0, nullptr, nullptr,
                                                        nullptr, nullptr, &s, values, &bound, &agent_status, nullptr);
            queue->releaseBinding();
            if (rc == 0)
                rc = agent_status;
        } else {
            rc = 10650;
        }
        if (rc == 0) {
            port = orv_net_addr_get_port_host_order(&bound);
            ORV_MGMT_PROV_TRACE("Back from orv_mgmt_magent_reg_provider, rc=~E\n", (orv_status_t)0);
            break;
        }
        if (attempt != REGISTER_ATTEMPTS) {
            orv_mgmt_prov_delay(&one_second, ORV_FALSE);
            (void)queue->rebind();
        }
    }
    return rc;
}

orv_status_t Provider::queueNotify(Value *value, orv_uint32_t event_id)
{
    if (setState(ACTIVE) != 0)
        return 10650;
    orv_mgmt_value_t *copy = value->getValueCopy(true);
    orv_uint32_t n = 0;
    const orv_mgmt_generic_t *ud = value->userDataLocked(&n);
    CallNotify *c = copy != nullptr ? orv_mgmt_prov_new<CallNotify>(name, value->getName(), event_id, ud, copy, port)
                                    : nullptr;
    if (c == nullptr)
        orv_mgmt_prov_value_destroy(copy);
    else if (!c->made())
        orv_mgmt_prov_delete(c); /* nothing is queued */
    else
        queue->enqueue(c);
    setState(INACTIVE);
    return 0;
}

orv_status_t Provider::queueSetValue(const char *value_name, const orv_mgmt_value_t *new_value)
{
    if (setState(ACTIVE) != 0)
        return 10650;
    orv_mgmt_value_t *copy = orv_mgmt_prov_value_dup(new_value);
    CallSetValue *c = copy != nullptr ? orv_mgmt_prov_new<CallSetValue>(value_name, copy, queue->magentMgrId())
                                      : nullptr;
    if (c == nullptr)
        orv_mgmt_prov_value_destroy(copy);
    else if (!c->made())
        orv_mgmt_prov_delete(c);
    else
        queue->enqueue(c);
    setState(INACTIVE);
    return 0;
}

Provider *Provider::findByBinding(orv_rpc_binding_t *binding)
{
    Provider *found = nullptr;
    orv_mutex_lock(&s_list_mutex);
    for (BaseObject *o = s_list != nullptr ? s_list->head : nullptr; o != nullptr; o = o->next) {
        Provider *p = static_cast<Provider *>(o);
        if (p->server_binding == binding) {
            found = p;
            break;
        }
    }
    orv_mutex_unlock(&s_list_mutex);
    return found;
}

Provider *Provider::enterByBinding(orv_rpc_binding_t *binding, orv_uint32_t *status)
{
    Provider *found = nullptr;
    *status = 10652;
    orv_mutex_lock(&s_list_mutex);
    for (BaseObject *o = s_list != nullptr ? s_list->head : nullptr; o != nullptr; o = o->next) {
        Provider *p = static_cast<Provider *>(o);
        if (p->server_binding == binding) {
            if (p->setState(ACTIVE) == 0) {
                found = p;
                *status = 0;
            } else {
                *status = 10650;
            }
            break;
        }
    }
    orv_mutex_unlock(&s_list_mutex);
    return found;
}

void Provider::printAll()
{
    ORV_ASSERT(s_list != __null);
    orv_mutex_lock(&s_list_mutex);
    for (BaseObject *o = s_list->head; o != nullptr; o = o->next) {
        Provider *p = static_cast<Provider *>(o);
        orv_printf("Provider Name - %s\n", p->name);
        switch (p->getState()) {
        case ACTIVE: orv_printf("State - Active\n"); break;
        case INACTIVE: orv_printf("State - Inactive\n"); break;
        case IN_SHUTDOWN: orv_printf("State - In shutdown\n"); break;
        default: break;
        }
        orv_printf(" Values:\n");
        p->printValues();
    }
    orv_mutex_unlock(&s_list_mutex);
}

bool Provider::listExists() { return s_list != nullptr; }

orv_status_t Provider::createList()
{
    ORV_ASSERT(s_list == __null);
    ObjectList *l = orv_mgmt_prov_new<ObjectList>();
    if (l == nullptr)
        return 5;
    orv_status_t rc = _orv_mutex_init(&s_list_mutex, "&s_list_mutex", ORV_FALSE, 0, ORV_FILE_LINE);
    if (rc != 0) {
        orv_mgmt_prov_delete(l);
        return rc;
    }
    s_list = l;
    return 0;
}

void Provider::destroyList()
{
    ORV_ASSERT(s_list != __null);
    /* Unlinked under the lock, destroyed after it: a provider's destructor
     * takes the lock itself. */
    ObjectList doomed;
    orv_mutex_lock(&s_list_mutex);
    for (BaseObject *o; (o = s_list->removeTail()) != nullptr;) {
        static_cast<Provider *>(o)->in_list = false;
        doomed.insertHead(o);
    }
    orv_mutex_unlock(&s_list_mutex);
    for (BaseObject *o; (o = doomed.removeTail()) != nullptr;)
        orv_mgmt_prov_delete(static_cast<Provider *>(o));
    orv_mgmt_prov_delete(s_list);
    s_list = nullptr;
    _orv_mutex_destroy(&s_list_mutex, "&s_list_mutex", ORV_FILE_LINE);
}

ValueManager::~ValueManager()
{
    waitIdleAndShutdown();
    for (BaseObject *o; (o = values.removeTail()) != nullptr;)
        orv_mgmt_prov_delete(static_cast<Value *>(o));
}

Value *ValueManager::find(const char *value_name, orv_uint32_t len)
{
    /* A received name is its text up to its NUL or its length. */
    size_t want = len == 0 ? strlen(value_name) : strnlen(value_name, len);
    for (BaseObject *o = values.head; o != nullptr; o = o->next) {
        Value *v = static_cast<Value *>(o);
        if (strlen(v->getName()) == want && memcmp(v->getName(), value_name, want) == 0)
            return v;
    }
    return nullptr;
}

orv_status_t ValueManager::addValue(Value *value)
{
    if (server_binding != nullptr)
        return 10650;
    const char *n = value->getName();
    if (n[0] == '\0' || n[0] == '/')
        return 10659;
    if (find(n) != nullptr)
        return 10660;
    values.insertTail(value);
    return 0;
}

orv_mgmt_value_info_array_t *ValueManager::buildValueInfoArray()
{
    orv_mgmt_value_info_array_t *a = orv_mgmt_prov_array_new<orv_mgmt_value_info_array_t>(1);
    if (a == nullptr)
        return nullptr;
    if (values.count != 0) {
        a->data = orv_mgmt_prov_array_new<orv_mgmt_value_info_t>(values.count);
        if (a->data == nullptr) {
            orv_mgmt_prov_array_delete(a);
            return nullptr;
        }
    }
    for (BaseObject *o = values.head; o != nullptr; o = o->next) {
        Value *v = static_cast<Value *>(o);
        orv_mgmt_value_info_t *e = &a->data[a->size];
        size_t len = strlen(v->getName()) + 1;
        e->name.data = orv_mgmt_prov_array_new<orv_uint8_t>(len);
        if (e->name.data == nullptr) {
            freeValueInfoArray(a);
            return nullptr;
        }
        memcpy(e->name.data, v->getName(), len);
        e->name.size = (orv_rpc_arrdim_t)len;
        e->type = v->getType();
        e->attrs = v->getAttrs();
        a->size++;
    }
    return a;
}

void ValueManager::freeValueInfoArray(orv_mgmt_value_info_array_t *array)
{
    if (array == nullptr)
        return;
    for (orv_rpc_arrdim_t i = 0; i < array->size; i++)
        orv_mgmt_prov_array_delete(array->data[i].name.data);
    orv_mgmt_prov_array_delete(array->data);
    orv_mgmt_prov_array_delete(array);
}

void ValueManager::printValues()
{
    for (BaseObject *o = values.head; o != nullptr; o = o->next)
        static_cast<Value *>(o)->print();
}

orv_status_t ValueManager::registerEventHandler(const char *value_name, Event *event)
{
    for (BaseObject *o = values.head; o != nullptr; o = o->next) {
        Value *v = static_cast<Value *>(o);
        if (strcmp(v->getName(), value_name) == 0 && event->supportsType(v->getType())) {
            v->setEvent(event);
            return 0;
        }
    }
    orv_mgmt_prov_delete(event);
    return 10658;
}

orv_status_t ValueManager::unregisterEventHandler(const char *value_name)
{
    Value *v = find(value_name);
    if (v == nullptr)
        return 10658;
    v->removeEvent(false);
    return 0;
}

orv_status_t ValueManager::trackValueHandler(const char *value_name, Tracker *tracker)
{
    Value *v = find(value_name);
    if (v == nullptr || !tracker->supportsType(v->getType()) ||
        !tracker->summary->supportsType(tracker->sampleType(v->getType()))) {
        orv_mgmt_prov_delete(tracker);
        return 10658;
    }
    v->setTracker(tracker);
    return 0;
}

orv_status_t ValueManager::untrackValueHandler(const char *value_name)
{
    Value *v = find(value_name);
    if (v == nullptr)
        return 10658;
    v->removeTracker();
    return 0;
}

orv_status_t ValueManager::getTrackedValuesHandler(const orv_mgmt_string_array_t *names,
                                                   orv_mgmt_tracked_value_array_t *result, bool reset)
{
    result->size = names->size;
    result->data = orv_mgmt_prov_array_new<orv_mgmt_tracked_value_t>(names->size != 0 ? names->size : 1);
    if (result->data == nullptr) {
        result->size = 0;
        return 5;
    }
    orv_status_t rc = 0;
    orv_uint32_t known = 0, filled = 0;
    for (orv_rpc_arrdim_t i = 0; i < names->size; i++, filled++) {
        const orv_string_t *n = &names->data[i];
        Value *v = n->size != 0 ? find((const char *)n->data, n->size) : nullptr;
        orv_mgmt_tracked_value_t *e = &result->data[i];
        if (v == nullptr) {
            e->type = ORV_MGMT_TRACKING_TYPE_STATUS;
            e->value.status = 10658;
            continue;
        }
        known++;
        rc = v->callTrackedValuesProc();
        if (rc != 0) {
            orv_log(ORV_LOG_ERR, 0, "ValueManager::getTrackedValuesHandler: value %s callbackreturned error - ~E\n",
                    v->getName(), rc);
            break;
        }
        orv_mgmt_tracked_value_t *copy = v->getTrackedValueCopy(reset);
        if (copy == nullptr) {
            orv_log(ORV_LOG_ERR, 0, "ValueManager::getTrackedValuesHandler: NULL return from getTrackedValueCopy.\n");
            rc = 5;
            break;
        }
        *e = *copy;
        orv_mgmt_prov_array_delete(copy);
    }
    if (rc != 0 || known == 0) {
        freeTrackedValueArray(result->data, filled);
        result->data = nullptr;
        result->size = 0;
        return rc != 0 ? rc : 10658;
    }
    return 0;
}

orv_status_t ValueManager::setValueHandler(const char *value_name, const orv_mgmt_value_t *new_value, char **message,
                                           orv_mgmt_generic_t *reply)
{
    Value *v = find(value_name);
    if (v == nullptr)
        return 10658;
    return v->setFromAgent(new_value, message, reply);
}
