/*
 * The foundations of the management provider, the system's one class
 * hierarchy: the pool-backed allocation that every object and array of
 * the library uses, the root class and its intrusive list.
 *
 * Allocation: size + 8 bytes from the main pool (reclaim allowed), the
 * block's whole length as a u32 in the first word, the caller's address 8
 * bytes in. Null when memory runs out, never an exception. The operators
 * are class-scoped (PoolAllocated), never the global ones; objects are
 * made with orv_mgmt_prov_new and given back with orv_mgmt_prov_delete,
 * plain arrays with orv_mgmt_prov_array_new/_delete.
 */
#pragma once

#include <stddef.h>

#include <new>
#include <utility>

#include "common/orv_types.h"

/* A block of size bytes (the length word before it); null on failure. */
void *orv_mgmt_prov_alloc(size_t size);
/* Gives back a block of orv_mgmt_prov_alloc; null does nothing. */
void orv_mgmt_prov_free(void *p);

/* The allocation operators of the library's classes. */
class PoolAllocated {
public:
    static void *operator new(size_t size) noexcept { return orv_mgmt_prov_alloc(size); }
    static void *operator new[](size_t size) noexcept { return orv_mgmt_prov_alloc(size); }
    static void *operator new(size_t, void *where) noexcept { return where; }
    static void operator delete(void *p) noexcept { orv_mgmt_prov_free(p); }
    static void operator delete[](void *p) noexcept { orv_mgmt_prov_free(p); }
};

/* A new T built from args in the library's memory; null when memory runs
 * out (T's constructor then never runs). */
template <class T, class... A>
T *orv_mgmt_prov_new(A &&...args)
{
    void *m = T::operator new(sizeof(T));
    return m != nullptr ? new (m) T(std::forward<A>(args)...) : nullptr;
}

/* Runs the (virtual) destructor and frees the object; null does nothing. */
template <class T>
void orv_mgmt_prov_delete(T *p)
{
    if (p != nullptr) {
        p->~T();
        T::operator delete(p);
    }
}

/* n zeroed elements of a plain type; null when memory runs out. */
template <class T>
T *orv_mgmt_prov_array_new(size_t n)
{
    void *m = orv_mgmt_prov_alloc(n * sizeof(T));
    if (m != nullptr && n != 0)
        __builtin_memset(m, 0, n * sizeof(T));
    return (T *)m;
}

static inline void orv_mgmt_prov_array_delete(void *p) { orv_mgmt_prov_free(p); }

/* A copy of text, then of more (null: nothing), NUL-terminated, in the
 * library's memory; null when memory runs out. */
char *orv_mgmt_prov_strdup(const char *text, const char *more = nullptr);

/* The root class: the link through which an ObjectList chains it. */
class BaseObject : public PoolAllocated {
public:
    BaseObject() = default;
    BaseObject(const BaseObject &) = delete;
    BaseObject &operator=(const BaseObject &) = delete;
    virtual ~BaseObject() = default;

    BaseObject *next = nullptr;
    BaseObject *prev = nullptr;
};

/* A doubly linked list of BaseObjects; neither locks nor owns. */
class ObjectList : public PoolAllocated {
public:
    ObjectList() = default;
    ObjectList(const ObjectList &) = delete;
    ObjectList &operator=(const ObjectList &) = delete;
    virtual ~ObjectList() = default;

    void insertHead(BaseObject *o);
    void insertTail(BaseObject *o);
    void insertBefore(BaseObject *at, BaseObject *o);
    void insertAfter(BaseObject *at, BaseObject *o);
    /* Unlinks o (its links cleared). */
    void remove(BaseObject *o);
    /* The last element, unlinked; null when empty. */
    BaseObject *removeTail();
    /* Appends all of other's elements; other becomes empty. */
    void takeAll(ObjectList *other);
    /* Puts all of other's elements in front; other becomes empty. */
    void prependAll(ObjectList *other);

    orv_uint32_t count = 0;
    BaseObject *head = nullptr;
    BaseObject *tail = nullptr;
};
