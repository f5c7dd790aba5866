/* The events of a value and their notification. */
#include "mgmt/provider/orv_mgmt_prov_event.h"

#include "common/orv_assert.h"
#include "mgmt/provider/orv_mgmt_prov_clock.h"
#include "mgmt/provider/orv_mgmt_prov_print.h"
#include "mgmt/provider/orv_mgmt_prov_value.h"

/* Whether interval seconds have passed since last on the wall clock. A
 * clock set back below last ends the wait (how long it has been is not
 * known) rather than muting the event until the clock is back there; a
 * sum past 2^32 is a time to come, not one long gone. */
static bool interval_passed(orv_uint32_t now, orv_uint32_t last, orv_uint32_t interval)
{
    return now < last || (orv_uint64_t)now >= (orv_uint64_t)last + interval;
}

bool Event::notify(Value *value)
{
    orv_timespec_t now;
    orv_mgmt_prov_gettime_wall(&now);
    ORV_MGMT_PROV_TRACE("In Event::notify. Value: %s\n", value->getName());
    if (!interval_passed(now.ts_sec, last_notification.ts_sec, interval))
        return false;
    ORV_MGMT_PROV_TRACE("Sending notification\n");
    (void)provider->queueNotify(value, event_id);
    if (continuous)
        last_notification = now;
    else
        value->removeEvent(true); /* destroys this event */
    return true;
}

void ValueSetEvent::checkValue(Value *value) { notify(value); }

void UInt32EqualsEvent::checkValue(Value *value)
{
    ORV_ASSERT(value->getType() == ((orv_mgmt_value_type_t) 2UL));
    if (value->value.value.uint32 == this->value)
        notify(value);
}

void UInt32BoundsEvent::checkValue(Value *value)
{
    ORV_ASSERT(value->getType() == ((orv_mgmt_value_type_t) 2UL));
    orv_uint32_t v = value->value.value.uint32;
    if (v < below_value || v > above_value)
        notify(value);
}

void ValueModEvent::copyNumber(orv_mgmt_value_t *dst, const orv_mgmt_value_t *src)
{
    dst->type = src->type;
    if (orv_mgmt_prov_type_is_number(src->type))
        dst->value = src->value;
    else
        dst->value.uint64 = 0;
}

void ValueModEvent::checkValue(Value *value)
{
    if (!last_value_valid) {
        copyNumber(&m_last_value, &value->value);
        last_value_valid = true;
    }
    ORV_ASSERT(value->getType() == m_last_value.type);
    orv_timespec_t now;
    bool changed, at_reference;
    if (value->getType() == ORV_MGMT_VALUE_TYPE_UINT64) {
        orv_uint64_t v = value->value.value.uint64;
        changed = v != m_last_value.value.uint64;
        if (changed)
            m_last_value.value.uint64 = v;
        at_reference = v == equal_to.value.uint64;
    } else if (value->getType() == ORV_MGMT_VALUE_TYPE_UINT32) {
        orv_uint32_t v = value->value.value.uint32;
        changed = v != m_last_value.value.uint32;
        if (changed)
            m_last_value.value.uint32 = v;
        at_reference = v == equal_to.value.uint32;
    } else {
        orv_mgmt_prov_gettime_wall(&now);
        return;
    }
    orv_mgmt_prov_gettime_wall(&now);
    if (changed || (at_reference && interval_passed(now.ts_sec, last_change_notification.ts_sec, interval_in_sec))) {
        /* A one-shot event is gone once notify returns: record first. */
        orv_timespec_t previous = last_change_notification;
        last_change_notification = now;
        if (!continuous) {
            notify(value);
            return;
        }
        if (!notify(value))
            last_change_notification = previous;
    }
}
