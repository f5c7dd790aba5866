/*
 * Chain operations shared by the two fixed-size hash tables: items linked
 * through a next pointer at a byte offset inside each item. Internal to the
 * hash table modules; the caller holds whatever lock guards the chain.
 */
#pragma once

#include "common/orv_error.h"
#include "common/orv_hash.h"
#include "common/orv_log.h"

namespace orv_hash_chain {

inline void **link_of(void *item, orv_vmoffset_t next_offset)
{
    return (void **)((char *)item + next_offset);
}

inline void push(void **head, void *item, orv_vmoffset_t off)
{
    *link_of(item, off) = *head;
    *head = item;
}

/* First item the match procedure accepts, or NULL. */
inline void *find(void *head, orv_vmoffset_t off, orv_hash_matchfunc_t match, void *matchinfo)
{
    for (void *p = head; p != nullptr; p = *link_of(p, off))
        if (match(matchinfo, p) == ORV_OK)
            return p;
    return nullptr;
}

/* Unlinks that very item: false when it is not in the chain. */
inline bool unlink(void **head, void *item, orv_vmoffset_t off)
{
    for (void **l = head; *l != nullptr; l = link_of(*l, off)) {
        if (*l == item) {
            *l = *link_of(item, off);
            return true;
        }
    }
    return false;
}

inline orv_uint32_t length(void *head, orv_vmoffset_t off)
{
    orv_uint32_t n = 0;
    for (void *p = head; p != nullptr; p = *link_of(p, off))
        n++;
    return n;
}

/* Walks one chain: 27 removes the item (cleaned afterwards), 29 stops.
 * Returns whether the walk was stopped; *removed counts the removals. */
inline bool walk(void **head, orv_vmoffset_t off, orv_hash_walkfunc_t walkfunc, void *walkrock,
                 orv_hash_cleanfunc_t clean, void *cleanrock, orv_uint32_t *removed)
{
    void **l = head;
    while (*l != nullptr) {
        void *item = *l;
        orv_status_t rc = walkfunc(item, walkrock);
        if (rc == ORV_E_HASH_DELETE) {
            *l = *link_of(item, off);
            if (clean != nullptr)
                clean(item, cleanrock);
            ++*removed;
        } else if (rc == ORV_E_HASH_STOP) {
            return true;
        } else {
            l = link_of(item, off);
        }
    }
    return false;
}

/* Cleans every item of a chain, emptying it. */
inline void drain(void **head, orv_vmoffset_t off, orv_hash_cleanfunc_t clean, void *cleanrock)
{
    while (void *item = *head) {
        *head = *link_of(item, off);
        clean(item, cleanrock);
    }
}

/* Iteration without a cursor: the item after item (NULL: the first of a
 * table holding count items), searching the following chains and wrapping
 * unless ORV_HASH_NEXT_NO_WRAP. head(c) is the first item of chain c, and
 * item sits in chain hval % numchains. 8 and NULL at the end. */
template <typename Head>
orv_status_t next(orv_uint32_t numchains, orv_vmoffset_t off, orv_uint32_t flags, orv_uint32_t hval, void *item,
                  orv_uint32_t count, Head head, void **next_item)
{
    *next_item = nullptr;
    orv_uint32_t c;
    if (item == nullptr) {
        if (count == 0)
            return ORV_E_NOT_FOUND;
        if ((*next_item = head(0)) != nullptr)
            return ORV_OK;
        c = 0;
    } else {
        if ((*next_item = *link_of(item, off)) != nullptr)
            return ORV_OK;
        c = hval % numchains;
    }
    for (;;) {
        if (++c >= numchains) {
            if (flags & ORV_HASH_NEXT_NO_WRAP)
                return ORV_E_NOT_FOUND;
            c = 0;
        }
        if ((*next_item = head(c)) != nullptr)
            return ORV_OK;
    }
}

/* Prints "[index] first item" for every non-empty chain; the index of the
 * first one, or -1. */
template <typename Head> int locate(orv_uint32_t numchains, Head head)
{
    int first = -1;
    for (orv_uint32_t c = 0; c < numchains; c++) {
        if (void *p = head(c)) {
            orv_printf("[~d] ~p\n", (int)c, p);
            if (first < 0)
                first = (int)c;
        }
    }
    return first;
}

} // namespace orv_hash_chain
