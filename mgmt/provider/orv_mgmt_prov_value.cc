/* A published value: setters, getters, copies, the agent's set, print. */
#include "mgmt/provider/orv_mgmt_prov_value.h"

#include <string.h>

#include "common/orv_log.h"
#include "common/orv_mem.h"
#include "common/orv_string.h"
#include "mgmt/provider/orv_mgmt_prov_print.h"

Value::Value(const char *name, orv_uint32_t type, orv_uint32_t attrs, orv_mgmt_prov_get_value_proc_t get_value_proc,
             orv_mgmt_prov_set_value_proc_t set_value_proc, const void *user_data, orv_uint32_t user_data_len,
             orv_status_t *status)
    : attrs(attrs), get_value_proc(get_value_proc), set_value_proc(set_value_proc)
{
    /* Whole: "= {}" zeroes only the union's first arm, and the destructor
     * frees a string or generic arm's data that no set filled. */
    memset(&value, 0, sizeof(value));
    // The type is fixed here: the typed setters do not check or change it, and setFromAgent
    // refuses a value of another type. Callers must therefore use the setter that matches it.
    value.type = type;
    orv_status_t rc = _orv_spinlock_init(&m_spinlock, "&m_spinlock", ORV_FILE_LINE);
    if (rc != 0) {
        orv_log(ORV_LOG_ERR, 0, "Spinlock could not be init'ed\n");
        *status = rc;
        return;
    }
    // A constructor that stops early still leaves an object the destructor has to handle; this
    // flag tells it whether there is a spinlock to destroy.
    lock_made = true;
    this->name = orv_mgmt_prov_strdup(name);
    if (this->name == nullptr) {
        *status = 5;
        return;
    }
    if (user_data_len != 0 && user_data != nullptr) {
        this->user_data.data = orv_mgmt_prov_array_new<orv_uint8_t>(user_data_len);
        if (this->user_data.data == nullptr) {
            *status = 5;
            return;
        }
        memcpy(this->user_data.data, user_data, user_data_len);
        this->user_data.size = user_data_len;
    }
    *status = 0;
}

Value::~Value()
{
    // No lock is taken here, so nobody may still be using the value. The value owns its event and
    // tracker, and the tracker's summary goes with it.
    if (lock_made)
        _orv_spinlock_destroy(&m_spinlock, "&m_spinlock", ORV_FILE_LINE);
    orv_mgmt_prov_value_free_bytes(&value);
    orv_mgmt_prov_delete(event);
    orv_mgmt_prov_delete(tracker);
    orv_mgmt_prov_array_delete(name);
    orv_mgmt_prov_array_delete(user_data.data);
}

/* Runs the event, then the tracker; the lock is held. */
void Value::afterSet()
{
    // Both run inside m_spinlock, so they must read value directly, as the trackers do, and not
    // call getters or setters that would take the lock again.
    if (event != nullptr)
        event->checkValue(this);
    if (tracker != nullptr)
        tracker->recordSample(this);
}

template <class T>
void Value::setNumber(T v)
{
    orv_spinlock_lock(&m_spinlock);
    orv_mgmt_prov_arm<T>(value) = v;
    // Without an event or a tracker, the expected case, a set costs only the lock and the store.
    // Both pointers are tested under the lock because setEvent and setTracker swap them under it.
    if (__builtin_expect(event != nullptr || tracker != nullptr, 0))
        afterSet();
    orv_spinlock_unlock(&m_spinlock);
}

void Value::setUInt64(orv_uint64_t v) { setNumber(v); }
void Value::setInt64(orv_int64_t v) { setNumber(v); }
void Value::setUInt32(orv_uint32_t v) { setNumber(v); }
void Value::setInt32(orv_int32_t v) { setNumber(v); }
void Value::setUInt16(orv_uint16_t v) { setNumber(v); }
void Value::setInt16(orv_int16_t v) { setNumber(v); }

/* The STRING and GENERIC arms share one shape (size, bytes); the setter
 * stores into the arm of the value's own byte type. */
orv_status_t Value::setBytes(const void *bytes, orv_uint32_t size)
{
    orv_spinlock_lock(&m_spinlock);
    orv_mgmt_generic_t *arm = (orv_mgmt_generic_t *)(void *)&value.value.generic;
    // The buffer is reused when the new bytes fit. arm->size is the length last stored, not the
    // capacity: after 100 and then 10 bytes, storing 50 allocates again.
    if (arm->data == nullptr || arm->size < size) {
        orv_uint8_t *grown = orv_mgmt_prov_array_new<orv_uint8_t>(size);
        // The old bytes are released only once the new buffer exists, so on failure the value
        // stays as it was and neither event nor tracker runs.
        if (grown == nullptr) {
            orv_spinlock_unlock(&m_spinlock);
            return 5;
        }
        orv_mgmt_prov_array_delete(arm->data);
        arm->data = grown;
    }
    if (size != 0)
        memcpy(arm->data, bytes, size);
    arm->size = size;
    afterSet();
    orv_spinlock_unlock(&m_spinlock);
    return 0;
}

// The terminating NUL is stored and counted, so "abc" takes 4 bytes. text must not be null.
orv_status_t Value::setString(const char *text) { return setBytes(text, (orv_uint32_t)strlen(text) + 1); }
orv_status_t Value::setGeneric(const void *bytes, orv_uint32_t count) { return setBytes(bytes, count); }

template <class T>
T Value::getNumber()
{
    orv_spinlock_lock(&m_spinlock);
    T v = orv_mgmt_prov_arm<T>(value);
    orv_spinlock_unlock(&m_spinlock);
    return v;
}

orv_uint64_t Value::getUInt64() { return getNumber<orv_uint64_t>(); }
orv_int64_t Value::getInt64() { return getNumber<orv_int64_t>(); }
orv_uint32_t Value::getUInt32() { return getNumber<orv_uint32_t>(); }
orv_int32_t Value::getInt32() { return getNumber<orv_int32_t>(); }
orv_uint16_t Value::getUInt16() { return getNumber<orv_uint16_t>(); }
orv_int16_t Value::getInt16() { return getNumber<orv_int16_t>(); }

void *Value::getGeneric(orv_uint32_t *count)
{
    *count = 0;
    orv_spinlock_lock(&m_spinlock);
    orv_mgmt_generic_t *arm = (orv_mgmt_generic_t *)(void *)&value.value.generic;
    void *copy = nullptr;
    if (arm->data != nullptr && arm->size != 0) {
        // The caller gets its own copy, made with orv_malloc and not with the provider's array
        // functions that setBytes uses for the stored bytes. Null with a count of 0 means either
        // an empty value or no memory.
        copy = orv_malloc(arm->size, ORV_MEM_POOL_ID__ORV_MAIN);
        if (copy != nullptr) {
            memcpy(copy, arm->data, arm->size);
            *count = arm->size;
        }
    }
    orv_spinlock_unlock(&m_spinlock);
    return copy;
}

char *Value::getString(orv_uint32_t *len) { return (char *)getGeneric(len); }

void Value::callGetValueProc()
{
    if (get_value_proc == nullptr)
        return;
    // A failure is only logged: the caller goes on with the value last stored.
    orv_status_t rc = get_value_proc(name);
    if (rc != 0)
        orv_log(ORV_LOG_DEBUG, ORV_LOG_PRINT, "get_value_proc failed %s: ~E\n", name, rc);
}

orv_mgmt_value_t *Value::getValueCopy(bool lock_held)
{
    // With lock_held false this runs before the lock is taken, so that the proc can refresh the
    // value through a setter, which takes the lock itself.
    callGetValueProc();
    if (!lock_held)
        orv_spinlock_lock(&m_spinlock);
    orv_mgmt_value_t *copy = orv_mgmt_prov_value_dup(&value);
    if (!lock_held)
        orv_spinlock_unlock(&m_spinlock);
    return copy;
}

orv_mgmt_tracked_value_t *Value::getTrackedValueCopy(bool reset)
{
    // A typed set made by the proc passes through afterSet, so the tracker has sampled it before
    // the summary is copied below.
    callGetValueProc();
    orv_spinlock_lock(&m_spinlock);
    orv_mgmt_tracked_value_t *tv;
    if (tracker != nullptr) {
        tv = tracker->summary->copyTrackedValue(reset);
    } else {
        // Without a tracker the record carries the current value itself, and reset has no effect.
        tv = orv_mgmt_prov_array_new<orv_mgmt_tracked_value_t>(1);
        if (tv != nullptr) {
            tv->type = ORV_MGMT_TRACKING_TYPE_VALUE;
            if (orv_mgmt_prov_value_copy(&tv->value.value, &value) != 0) {
                orv_mgmt_prov_array_delete(tv);
                tv = nullptr;
            }
        }
    }
    orv_spinlock_unlock(&m_spinlock);
    return tv;
}

void Value::setEvent(Event *e)
{
    orv_spinlock_lock(&m_spinlock);
    // afterSet uses the event only under the lock, so once the pointers are swapped no later set
    // reaches the old event through this value and it can be deleted outside the lock.
    Event *old = event;
    event = e;
    orv_spinlock_unlock(&m_spinlock);
    orv_mgmt_prov_delete(old);
}

void Value::removeEvent(bool lock_held)
{
    if (!lock_held)
        orv_spinlock_lock(&m_spinlock);
    Event *old = event;
    event = nullptr;
    if (!lock_held)
        orv_spinlock_unlock(&m_spinlock);
    orv_mgmt_prov_delete(old);
}

void Value::setTracker(Tracker *t)
{
    orv_spinlock_lock(&m_spinlock);
    Tracker *old = tracker;
    tracker = t;
    orv_spinlock_unlock(&m_spinlock);
    // Deleting the old tracker also deletes its summary, so samples not yet fetched are lost.
    orv_mgmt_prov_delete(old);
}

void Value::removeTracker() { setTracker(nullptr); }

bool Value::hasEvent()
{
    orv_spinlock_lock(&m_spinlock);
    bool has = event != nullptr;
    orv_spinlock_unlock(&m_spinlock);
    return has;
}

bool Value::hasTracker()
{
    orv_spinlock_lock(&m_spinlock);
    bool has = tracker != nullptr;
    orv_spinlock_unlock(&m_spinlock);
    return has;
}

orv_status_t Value::setFromAgent(const orv_mgmt_value_t *new_value, char **message, orv_mgmt_generic_t *reply)
{
    if ((attrs & ORV_MGMT_VALUE_ATTR_WRITE) == 0)
        return 10664;
    if (new_value->type != value.type)
        return 10665;
    // Two separate copies: stored becomes the value's own, while for_proc stays with this call.
    // The proc runs without the lock, when another setter may already have replaced the stored
    // bytes.
    orv_mgmt_value_t stored, for_proc;
    if (orv_mgmt_prov_value_copy_text(&stored, new_value) != 0)
        return 5;
    if (orv_mgmt_prov_value_copy_text(&for_proc, new_value) != 0) {
        orv_mgmt_prov_value_free_bytes(&stored);
        return 5;
    }
    orv_spinlock_lock(&m_spinlock);
    orv_mgmt_prov_value_free_bytes(&value);
    // The assignment hands stored's bytes to the value, so stored is not freed afterwards.
    // afterSet is not called here, so a set from the agent runs neither event nor tracker.
    value = stored;
    orv_spinlock_unlock(&m_spinlock);
    if (set_value_proc != nullptr)
        *message = set_value_proc(name, &for_proc, reply);
    orv_mgmt_prov_value_free_bytes(&for_proc);
    return 0;
}

const orv_mgmt_generic_t *Value::getUserData(orv_uint32_t *count)
{
    orv_spinlock_lock(&m_spinlock);
    *count = user_data.size;
    orv_spinlock_unlock(&m_spinlock);
    // This points at the live member, not at a copy; the next setUserData replaces what it holds.
    return &user_data;
}

orv_status_t Value::setUserData(const void *bytes, orv_uint32_t count)
{
    orv_spinlock_lock(&m_spinlock);
    // The old data goes first, so a failed allocation leaves the user data empty, unlike setBytes,
    // which keeps what it had. A count of 0 simply clears it.
    orv_mgmt_prov_array_delete(user_data.data);
    user_data.data = nullptr;
    user_data.size = 0;
    orv_status_t rc = 0;
    if (count != 0) {
        user_data.data = orv_mgmt_prov_array_new<orv_uint8_t>(count);
        if (user_data.data == nullptr) {
            rc = 5;
        } else {
            memcpy(user_data.data, bytes, count);
            user_data.size = count;
        }
    }
    orv_spinlock_unlock(&m_spinlock);
    return rc;
}

void Value::setTrackedValuesProc(orv_mgmt_prov_tracked_values_proc_t proc)
{
    orv_spinlock_lock(&m_spinlock);
    tracked_values_proc = proc;
    orv_spinlock_unlock(&m_spinlock);
}

orv_status_t Value::callTrackedValuesProc()
{
    orv_spinlock_lock(&m_spinlock);
    orv_mgmt_prov_tracked_values_proc_t proc = tracked_values_proc;
    orv_mgmt_generic_t data = user_data;
    orv_spinlock_unlock(&m_spinlock);
    // The proc runs outside the lock, so it may call this value's setters. Having no proc counts
    // as success.
    return proc != nullptr ? proc(data) : 0;
}

// Indexed by the type code, so the order has to follow codes 0 to 7.
static const char *const value_type_texts[] = {"UINT64", "INT64", "UINT32", "INT32",
                                               "UINT16", "INT16", "STRING", "GENERIC"};

void Value::print()
{
    orv_printf("\t Value Name - %s\n", name);
    orv_printf("\t       Type - %s\n", value.type < 8 ? value_type_texts[value.type] : "");
    switch (attrs) {
    case 1: orv_printf("\t       Attrs - Read\n"); break;
    case 2: orv_printf("\t       Attrs - Write\n"); break;
    case 3: orv_printf("\t       Attrs - Read/Write\n"); break;
    default: orv_printf("\t       Attrs - Invalid (%d)\n", (int)attrs); break;
    }
    char buf[1000];
    buf[0] = '\0';
    // The text is built under the lock but printed after it is released, so output does not hold
    // up setters; the two flags are read under the same lock to match the value.
    orv_spinlock_lock(&m_spinlock);
    const orv_mgmt_value_t &v = value;
    switch (v.type) {
    case ORV_MGMT_VALUE_TYPE_UINT64: orv_sprintf(buf, sizeof(buf), "%-30llu", (unsigned long long)v.value.uint64); break;
    case ORV_MGMT_VALUE_TYPE_INT64: orv_sprintf(buf, sizeof(buf), "%-30lld", (long long)v.value.int64); break;
    case ORV_MGMT_VALUE_TYPE_UINT32: orv_sprintf(buf, sizeof(buf), "%-30lu", (unsigned long)v.value.uint32); break;
    case ORV_MGMT_VALUE_TYPE_INT32: orv_sprintf(buf, sizeof(buf), "%-30ld", (long)v.value.int32); break;
    case ORV_MGMT_VALUE_TYPE_UINT16: orv_sprintf(buf, sizeof(buf), "%-30u", (unsigned)v.value.uint16); break;
    case ORV_MGMT_VALUE_TYPE_INT16: orv_sprintf(buf, sizeof(buf), "%-30d", (int)v.value.int16); break;
    case ORV_MGMT_VALUE_TYPE_STRING:
        /* The stored text, bounded by its length (a NUL may be missing). */
        orv_sprintf(buf, sizeof(buf), "%.*s", (int)v.value.string.size,
                    v.value.string.data != nullptr ? (const char *)v.value.string.data : "");
        break;
    default: orv_sprintf(buf, sizeof(buf), "(%u bytes)", (unsigned)v.value.generic.size); break;
    }
    bool has_event = event != nullptr, has_tracker = tracker != nullptr;
    orv_spinlock_unlock(&m_spinlock);
    orv_printf("\t       Value - %s\n", buf);
    orv_printf(has_event ? "\t      Events - Yes\n" : "\t      Events - No\n");
    orv_printf(has_tracker ? "\t      Tracking - Yes\n" : "\t      Tracking - No\n");
}

void freeTrackedValueArray(orv_mgmt_tracked_value_t *array, orv_uint32_t count)
{
    if (array == nullptr)
        return;
    for (orv_uint32_t i = 0; i < count; i++) {
        orv_mgmt_tracked_value_t *tv = &array[i];
        switch (tv->type) {
        case ORV_MGMT_TRACKING_TYPE_VALUE: orv_mgmt_prov_value_free_bytes(&tv->value.value); break;
        case ORV_MGMT_TRACKING_TYPE_AVG:
            orv_mgmt_prov_value_free_bytes(&tv->value.avg.sum);
            orv_mgmt_prov_value_free_bytes(&tv->value.avg.avg);
            orv_mgmt_prov_value_free_bytes(&tv->value.avg.variance);
            break;
        // The histogram's sums and moments are numbers without bytes of their own; only the bucket
        // array was allocated.
        case ORV_MGMT_TRACKING_TYPE_HISTOGRAM: orv_mgmt_prov_array_delete(tv->value.histogram.buckets.data); break;
        case ORV_MGMT_TRACKING_TYPE_TIME:
            orv_mgmt_prov_value_free_bytes(&tv->value.time.start_value);
            orv_mgmt_prov_value_free_bytes(&tv->value.time.end_value);
            break;
        // An unknown type frees nothing inside the element, but the loop goes on and the array
        // itself is still released.
        default: ORV_MGMT_PROV_TRACE("Wrong Summary type passed to freeTrackedValueArray!\n"); break;
        }
    }
    orv_mgmt_prov_array_delete(array);
}
