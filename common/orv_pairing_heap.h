/*
 * Intrusive pairing heaps: a min-heap of nodes embedded in the caller's
 * elements, ordered by a strict total order the caller gives (a functor
 * `before(a, b)` on nodes; equal elements must be told apart, e.g. by an
 * insertion number, since the heap keeps no order of its own among
 * them). Inserting and finding the minimum are constant time; removing
 * any node is amortised logarithmic. A node that is removed often before
 * it reaches the top, as a cancelled deadline is, costs a few pointer
 * stores when it has no children, the usual case for an element inserted
 * after the top.
 *
 * Invariants: the top has no parent and no siblings (prev and next null);
 * every other node's prev is its previous sibling, or its parent when it
 * is the first child (the parent's child points back at it); no child is
 * before its parent. No locking: the owner serialises.
 */
#pragma once

#include <stddef.h>

typedef struct orv_pairing_heap_node_s {
    struct orv_pairing_heap_node_s *child;
    struct orv_pairing_heap_node_s *next;
    struct orv_pairing_heap_node_s *prev;
} orv_pairing_heap_node_t;

namespace orv_pairing_heap {

using node_t = orv_pairing_heap_node_t;

/* Two trees become one: the later top becomes the first child of the
 * earlier one. Both must be tops (no siblings). */
template <typename Before>
inline node_t *meld(node_t *a, node_t *b, Before before)
{
    if (before(b, a)) {
        node_t *t = a;
        a = b;
        b = t;
    }
    b->prev = a;
    b->next = a->child;
    if (a->child != nullptr)
        a->child->prev = b;
    a->child = b;
    return a;
}

/* The children chain starting at first, melded into one tree: pairs from
 * the left, then the pairs from the right onto one (the two passes that
 * keep the amortised bound). The chain runs through next; the result is a
 * top. Null for an empty chain. */
template <typename Before>
inline node_t *meld_siblings(node_t *first, Before before)
{
    if (first == nullptr)
        return nullptr;
    /* First pass: meld pairs, chaining the results backwards through prev. */
    node_t *pairs = nullptr;
    while (first != nullptr) {
        node_t *a = first, *b = a->next;
        if (b == nullptr) {
            a->next = nullptr;
            a->prev = pairs;
            pairs = a;
            break;
        }
        first = b->next;
        a->next = a->prev = b->next = b->prev = nullptr;
        node_t *m = meld(a, b, before);
        m->prev = pairs;
        pairs = m;
    }
    /* Second pass: meld from the last pair back to the first. */
    node_t *top = pairs;
    pairs = pairs->prev;
    top->prev = top->next = nullptr;
    while (pairs != nullptr) {
        node_t *p = pairs;
        pairs = p->prev;
        p->prev = p->next = nullptr;
        top = meld(top, p, before);
    }
    return top;
}

/* Adds a node (its links are overwritten); returns the new top. */
template <typename Before>
inline node_t *insert(node_t *top, node_t *n, Before before)
{
    n->child = n->next = n->prev = nullptr;
    return top == nullptr ? n : meld(top, n, before);
}

/* Takes a node that is in the heap out of it (its links are cleared);
 * returns the new top. */
template <typename Before>
inline node_t *remove(node_t *top, node_t *n, Before before)
{
    node_t *rest = meld_siblings(n->child, before);
    if (n == top) {
        top = rest;
    } else {
        if (n->prev->child == n)
            n->prev->child = n->next;
        else
            n->prev->next = n->next;
        if (n->next != nullptr)
            n->next->prev = n->prev;
        if (rest != nullptr)
            top = meld(top, rest, before);
    }
    n->child = n->next = n->prev = nullptr;
    return top;
}

} // namespace orv_pairing_heap
