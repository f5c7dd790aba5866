/*
 * Events: conditions on a value that, when a setter meets them, ask the
 * value's provider to notify the management agent. They run under the
 * value's lock (inside its setter) and only queue a call.
 */
#pragma once

#include "mgmt/provider/orv_mgmt_prov_object.h"
#include "mgmt/shared/orv_mgmt_types_wire.h"

class Value;

/* Where an event's notifications go: the provider, which queues a call. */
class EventSink {
public:
    virtual orv_status_t queueNotify(Value *value, orv_uint32_t event_id) = 0;

protected:
    ~EventSink() = default;
};

class Event : public PoolAllocated {
public:
    Event(EventSink *provider, bool continuous, orv_uint32_t interval, orv_uint32_t event_id)
        : provider(provider), continuous(continuous), interval(interval), event_id(event_id)
    {
    }
    Event(const Event &) = delete;
    Event &operator=(const Event &) = delete;
    virtual ~Event() = default;
    /* Called by the value's setter, with its lock held. */
    virtual void checkValue(Value *value) = 0;
    virtual bool supportsType(orv_uint32_t type) = 0;

    /* Queues the notification unless the interval has not passed; a
     * one-shot event then removes (and destroys) itself: touch nothing of
     * it afterwards. Returns true when it notified. */
    bool notify(Value *value);

    EventSink *provider;
    orv_uint8_t continuous;
    orv_uint32_t interval;
    orv_timespec_t last_notification = {};
    orv_uint32_t event_id;
};

class ValueSetEvent : public Event {
public:
    using Event::Event;
    void checkValue(Value *value) override;
    bool supportsType(orv_uint32_t) override { return true; }
};

class UInt32EqualsEvent : public Event {
public:
    UInt32EqualsEvent(EventSink *p, bool continuous, orv_uint32_t interval, orv_uint32_t event_id, orv_uint32_t v)
        : Event(p, continuous, interval, event_id), value(v)
    {
    }
    void checkValue(Value *value) override;
    bool supportsType(orv_uint32_t type) override { return type == ORV_MGMT_VALUE_TYPE_UINT32; }

    orv_uint32_t value;
};

class UInt32BoundsEvent : public Event {
public:
    UInt32BoundsEvent(EventSink *p, bool continuous, orv_uint32_t interval, orv_uint32_t event_id,
                      orv_uint32_t below, orv_uint32_t above)
        : Event(p, continuous, interval, event_id), below_value(below), above_value(above)
    {
    }
    void checkValue(Value *value) override;
    bool supportsType(orv_uint32_t type) override { return type == ORV_MGMT_VALUE_TYPE_UINT32; }

    orv_uint32_t below_value;
    orv_uint32_t above_value;
};

/* Notifies on every change of a UINT64 or UINT32 value, and while the
 * value stays at equal_to once every interval_in_sec seconds. */
class ValueModEvent : public Event {
public:
    /* equal_to is a number (the event supports only numbers' types). */
    ValueModEvent(EventSink *p, bool continuous, orv_uint32_t interval, orv_uint32_t event_id,
                  const orv_mgmt_value_t &equal_to, orv_uint32_t interval_in_sec)
        : Event(p, continuous, interval, event_id), equal_to(equal_to), interval_in_sec(interval_in_sec)
    {
        this->equal_to.value.uint64 = 0;
        copyNumber(&this->equal_to, &equal_to);
    }
    void checkValue(Value *value) override;
    bool supportsType(orv_uint32_t type) override
    {
        return type == equal_to.type &&
               (type == ORV_MGMT_VALUE_TYPE_UINT64 || type == ORV_MGMT_VALUE_TYPE_UINT32);
    }

    orv_mgmt_value_t equal_to;
    orv_mgmt_value_t m_last_value = {};
    orv_uint32_t interval_in_sec;
    orv_timespec_t last_change_notification = {};
    bool last_value_valid = false;

private:
    static void copyNumber(orv_mgmt_value_t *dst, const orv_mgmt_value_t *src);
};
