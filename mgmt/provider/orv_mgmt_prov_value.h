/*
 * A published value: a named, typed holder of one orv_mgmt_value_t with
 * its own lock, at most one event and one tracker, owned by its provider.
 * The setters run the event's checkValue and the tracker's recordSample
 * under m_spinlock; a setter without either only locks and stores.
 */
#pragma once

#include "common/orv_thread.h"
#include "mgmt/provider/orv_mgmt_prov_event.h"
#include "mgmt/provider/orv_mgmt_prov_tracker.h"

typedef orv_status_t (*orv_mgmt_prov_get_value_proc_t)(const char *name);
/* Returns a message or null: NUL-terminated, exactly its length plus 1
 * bytes from the main pool (the library frees it with that length); may
 * fill *reply with bytes from the main pool. */
typedef char *(*orv_mgmt_prov_set_value_proc_t)(const char *name, orv_mgmt_value_t *new_value,
                                                 orv_mgmt_generic_t *reply);
typedef orv_status_t (*orv_mgmt_prov_tracked_values_proc_t)(orv_mgmt_generic_t user_data);

class Value : public BaseObject {
public:
    /* *status: 0, 5 when memory runs out, or the lock's failure. */
    Value(const char *name, orv_uint32_t type, orv_uint32_t attrs, orv_mgmt_prov_get_value_proc_t get_value_proc,
          orv_mgmt_prov_set_value_proc_t set_value_proc, const void *user_data, orv_uint32_t user_data_len,
          orv_status_t *status);
    ~Value() override;

    void setUInt64(orv_uint64_t v);
    void setInt64(orv_int64_t v);
    void setUInt32(orv_uint32_t v);
    void setInt32(orv_int32_t v);
    void setUInt16(orv_uint16_t v);
    void setInt16(orv_int16_t v);
    /* 5 when the buffer cannot grow (the value is then unchanged). */
    orv_status_t setString(const char *text);
    orv_status_t setGeneric(const void *bytes, orv_uint32_t count);

    orv_uint64_t getUInt64();
    orv_int64_t getInt64();
    orv_uint32_t getUInt32();
    orv_int32_t getInt32();
    orv_uint16_t getUInt16();
    orv_int16_t getInt16();
    /* New copies from the main pool (the caller frees them with their
     * length); null when there are no bytes or memory runs out. */
    char *getString(orv_uint32_t *len);
    void *getGeneric(orv_uint32_t *count);

    orv_uint32_t getType() const { return value.type; }
    const char *getName() const { return name; }
    orv_uint32_t getAttrs() const { return attrs; }

    /* A new deep copy (orv_mgmt_prov_value_destroy frees it) after
     * get_value_proc; null when memory runs out. */
    orv_mgmt_value_t *getValueCopy(bool lock_held);
    orv_mgmt_tracked_value_t *getTrackedValueCopy(bool reset);

    void setEvent(Event *e);
    void removeEvent(bool lock_held);
    void setTracker(Tracker *t);
    void removeTracker();
    bool hasEvent();
    bool hasTracker();

    /* 0, 10664 not writable, 10665 another type, 5 no memory. */
    orv_status_t setFromAgent(const orv_mgmt_value_t *new_value, char **message, orv_mgmt_generic_t *reply);

    const orv_mgmt_generic_t *getUserData(orv_uint32_t *count);
    orv_status_t setUserData(const void *bytes, orv_uint32_t count);
    /* The user data, for a caller that holds m_spinlock (an event's
     * notification inside a setter). */
    const orv_mgmt_generic_t *userDataLocked(orv_uint32_t *count)
    {
        *count = user_data.size;
        return &user_data;
    }
    void setTrackedValuesProc(orv_mgmt_prov_tracked_values_proc_t proc);
    orv_status_t callTrackedValuesProc();

    void print();

    /* The current number, read by events and trackers under the lock. */
    orv_mgmt_value_t value = {};

private:
    template <class T> void setNumber(T v);
    template <class T> T getNumber();
    orv_status_t setBytes(const void *bytes, orv_uint32_t size);
    void afterSet();
    void callGetValueProc();

    Event *event = nullptr;
    Tracker *tracker = nullptr;
    char *name = nullptr;
    orv_spinlock_t m_spinlock = ORV_SPINLOCK_INITIALIZER;
    bool lock_made = false;
    orv_uint32_t attrs;
    orv_mgmt_prov_get_value_proc_t get_value_proc;
    orv_mgmt_prov_set_value_proc_t set_value_proc;
    orv_mgmt_generic_t user_data = {};
    orv_mgmt_prov_tracked_values_proc_t tracked_values_proc = nullptr;
};

/* Frees each element's bytes by its kind, then the array. */
void freeTrackedValueArray(orv_mgmt_tracked_value_t *array, orv_uint32_t count);
