/*
 * AA tree insertion, deletion, search and walking over parent links. The
 * rebalancing walks go up until enough nodes in a row needed nothing: a
 * rotation below can raise a right child to its parent's level and so
 * require a split two levels up, which a walk that stops at the first
 * quiet node would miss. A node's step reads levels at most two levels
 * below it on insertion (its left child, its right child and that one's
 * right child) and three on deletion (the skews and splits of its right
 * spine), and a step changes nothing above its own parent's child link;
 * so once the last change lies deeper than a step can see, every node
 * above is as valid as it was: three quiet steps in a row on insertion,
 * four on deletion.
 */
#include "common/orv_aatree.h"

#include <string.h>

#include "common/orv_assert.h"
#include "common/orv_brick.h"

namespace {

using node_t = orv_aatree_node_t;

/* Quiet rebalancing steps in a row after which a walk stops (see above). */
constexpr int kInsertQuietSteps = 3;
constexpr int kDeleteQuietSteps = 4;

// A missing child counts as level 0, so the rule "one above the lower child" gives a leaf min(0,
// 0) + 1 = 1 with no special case.
orv_uint32_t orv_aatree_level(const node_t *n)
{
    return n ? n->level : 0;
}

// Also works at the top of the tree: the real top node hangs from the left link of the embedded
// root, so replacing it needs no separate branch. The old child's own parent link is left as it
// was, for the caller to set.
void orv_aatree_replace_child(node_t *parent, node_t *old_child, node_t *new_child)
{
    if (parent->left == old_child)
        parent->left = new_child;
    else
        parent->right = new_child;
    if (new_child != nullptr)
        new_child->parent = parent;
}

/* A left child on the node's own level rotates up to the right. */
node_t *orv_aatree_skew(node_t *t)
{
    // With 5 and its left child 3 both on level 2, 3 takes the place of 5, and 5 becomes its right
    // child and adopts what lay to the right of 3. Key order and levels stay the same. The return
    // value is whichever node is now on top, so callers see a change by comparing it with the
    // argument.
    node_t *l = t->left;
    if (l == nullptr || l->level != t->level)
        return t;
    t->left = l->right;
    if (l->right != nullptr)
        l->right->parent = t;
    orv_aatree_replace_child(t->parent, t, l);
    l->right = t;
    t->parent = l;
    return l;
}

/* Two right links on one level: the middle node rises a level. */
node_t *orv_aatree_split(node_t *t)
{
    // Only the second node's level is tested, since levels do not rise on the way down and the
    // first must then be on that level too. With 1, 2, 3 linked to the right on level 1, 2 goes up
    // to level 2 with 1 and 3 below it.
    node_t *r = t->right;
    if (r == nullptr || r->right == nullptr || r->right->level != t->level)
        return t;
    t->right = r->left;
    if (r->left != nullptr)
        r->left->parent = t;
    orv_aatree_replace_child(t->parent, t, r);
    r->left = t;
    t->parent = r;
    r->level++;
    return r;
}

node_t *orv_aatree_leftmost(node_t *n)
{
    while (n->left != nullptr)
        n = n->left;
    return n;
}

node_t *orv_aatree_rightmost(node_t *n)
{
    while (n->right != nullptr)
        n = n->right;
    return n;
}

// Steps back from the embedded node to the start of its element, then forward to the key. With a
// node offset of 16 and a key offset of 8, a node at 1016 belongs to the element at 1000, whose
// key is at 1008.
const void *orv_aatree_key(const orv_aatree_t *t, const node_t *n)
{
    return (const char *)n - t->node_offset + t->key_offset;
}

// Takes the caller's file and line, so a failed check points at the place that asked for the
// sanity pass and not at this file.
void orv_aatree_check(bool ok, const char *text, const char *file, int line)
{
    if (!ok)
        orv_assert_failed(text, nullptr, file, line);
}

} // namespace

// The tree allocates nothing: nodes live inside the caller's elements, which must stay at their
// address with an unchanged key while they are linked. It takes no lock either, so callers
// serialize their own access. The cleared root has a null parent, which marks the end of every
// climb.
void orv_aatree_init_real(orv_aatree_t *aatree, orv_vmoffset_t node_offset, orv_vmoffset_t key_offset,
                          orv_aatree_cmp_proc_t cmp_proc)
{
    memset(aatree, 0, sizeof(*aatree));
    aatree->root.level = 1;
    aatree->node_offset = node_offset;
    aatree->key_offset = key_offset;
    aatree->cmp_proc = cmp_proc;
}

orv_aatree_node_t *orv_aatree_elem_to_node(const orv_aatree_t *aatree, const void *elem)
{
    return elem ? (node_t *)((char *)elem + aatree->node_offset) : nullptr;
}

void *orv_aatree_elem_to_key(const orv_aatree_t *aatree, const void *elem)
{
    return elem ? (char *)elem + aatree->key_offset : nullptr;
}

void *orv_aatree_node_to_elem(const orv_aatree_t *aatree, const orv_aatree_node_t *node)
{
    // The root is part of the tree record and not of an element, so subtracting the offset from it
    // would give a meaningless pointer.
    ORV_ASSERT(node != &aatree->root);
    return node ? (char *)node - aatree->node_offset : nullptr;
}

void *orv_aatree_node_to_key(const orv_aatree_t *aatree, const orv_aatree_node_t *node)
{
    ORV_ASSERT(node != &aatree->root);
    return node ? (void *)orv_aatree_key(aatree, node) : nullptr;
}

// The element must not be in a tree already, as its links are overwritten.
void orv_aatree_ins(orv_aatree_t *aatree, void *elem)
{
    node_t *n = orv_aatree_elem_to_node(aatree, elem);
    const void *key = orv_aatree_elem_to_key(aatree, elem);
    node_t *parent = &aatree->root, *cur = aatree->root.left;
    bool left = true;
    while (cur != nullptr) {
        parent = cur;
        // An equal key goes to the right, so elements with the same key are walked in the order
        // they were inserted.
        left = aatree->cmp_proc(key, orv_aatree_key(aatree, cur)) < 0;
        cur = left ? cur->left : cur->right;
    }
    n->left = n->right = nullptr;
    n->level = 1;
    n->parent = parent;
    if (left)
        parent->left = n;
    else
        parent->right = n;
    int quiet = 0;
    // The walk starts at the parent because a new leaf on level 1 has no children to repair.
    // Inserting 3 below 1 and 2 finds node 2 quiet, then splits at node 1, which lifts 2 to level
    // 2.
    for (node_t *t = parent; t != &aatree->root && quiet < kInsertQuietSteps;) {
        /* A skew and a split may bring the same node back on top. */
        node_t *skewed = orv_aatree_skew(t);
        node_t *top = orv_aatree_split(skewed);
        quiet = skewed == t && top == t ? quiet + 1 : 0;
        t = top->parent;
    }
    aatree->nelem++;
    // Keeps the root above any node: a tree of n elements has at most n levels, so n + 1 is higher
    // than its top. The sanity checks on parent and grandparent levels rely on this. Deletion
    // leaves the value alone, since a smaller tree is still below it.
    aatree->root.level = aatree->nelem + 1;
}

// The element must be in this tree. Its node is zeroed at the end, so a loop that deletes as it
// walks has to fetch the next element first.
void orv_aatree_del(orv_aatree_t *aatree, void *elem)
{
    node_t *z = orv_aatree_elem_to_node(aatree, elem);
    // The replacement is the in-order predecessor, or the right child when there is no left one.
    // Either is a leaf: a node without a right child is on level 1, and nothing on level 1 has a
    // left child.
    node_t *y = z->left ? orv_aatree_rightmost(z->left) : z->right;
    node_t *start;
    if (y == nullptr) {
        start = z->parent;
        orv_aatree_replace_child(z->parent, z, nullptr);
    } else {
        /* y is a leaf: unlink it, then put it in z's place. */
        node_t *yp = y->parent;
        orv_aatree_replace_child(yp, y, nullptr);
        y->left = z->left;
        y->right = z->right;
        // Taking over the level of z keeps the place valid as seen from above; any drop is worked
        // out by the walk below.
        y->level = z->level;
        if (y->left != nullptr)
            y->left->parent = y;
        if (y->right != nullptr)
            y->right->parent = y;
        orv_aatree_replace_child(z->parent, z, y);
        // Repair begins where a child was lost. If that was z itself, y now stands there. Deleting
        // 2 from 2 with children 1 and 3 puts 1 on top at level 2 with no left child, and the
        // first step lowers it to 1.
        start = yp == z ? y : yp;
    }
    int quiet = 0;
    for (node_t *t = start; t != &aatree->root && quiet < kDeleteQuietSteps;) {
        node_t *const was = t;
        bool changed = false;
        orv_uint32_t should = (orv_aatree_level(t->left) < orv_aatree_level(t->right) ? orv_aatree_level(t->left)
                                                                                     : orv_aatree_level(t->right)) +
                              1;
        if (should < t->level) {
            changed = true;
            t->level = should;
            // A right child that shared the old level has to come down too, or it would stand
            // above its parent. With t and its right child on level 3 and the left child on level
            // 1, both drop to 2.
            if (t->right != nullptr && should < t->right->level)
                t->right->level = should;
        }
        t = orv_aatree_skew(t);
        changed |= t != was;
        // Lowering can leave left links on one level at up to three nodes along the right spine,
        // so each is skewed in turn, top first. The links are read again after each skew because
        // another node may have moved up. Two splits then break up the resulting run of right
        // links.
        if (node_t *r = t->right; r != nullptr) {
            changed |= orv_aatree_skew(r) != r;
            if (node_t *rr = t->right->right; rr != nullptr)
                changed |= orv_aatree_skew(rr) != rr;
        }
        node_t *const skewed = t;
        t = orv_aatree_split(t);
        changed |= t != skewed;
        if (node_t *r = t->right; r != nullptr)
            changed |= orv_aatree_split(r) != r;
        // Only a step with no level change and no rotation counts as quiet; anything else restarts
        // the count.
        quiet = changed ? 0 : quiet + 1;
        t = t->parent;
    }
    memset(z, 0, sizeof(*z));
    aatree->nelem--;
}

// The searched key is the first argument of the compare procedure. Among equal keys this returns
// the one nearest the top, which need not be the first in order;
// orv_aatree_lowest_greater_than_or_equal_get finds that one.
void *orv_aatree_get(const orv_aatree_t *aatree, const void *key)
{
    for (node_t *n = aatree->root.left; n != nullptr;) {
        int c = aatree->cmp_proc(key, orv_aatree_key(aatree, n));
        if (c == 0)
            return orv_aatree_node_to_elem(aatree, n);
        n = c < 0 ? n->left : n->right;
    }
    return nullptr;
}

// Like orv_aatree_get, but the procedure sees the whole element instead of its key. Its answers
// must agree with the tree's order, or the descent takes the wrong branch and misses a match.
void *orv_aatree_match(const orv_aatree_t *aatree, orv_aatree_match_proc_t match_proc, const void *key)
{
    for (node_t *n = aatree->root.left; n != nullptr;) {
        int c = match_proc(key, orv_aatree_node_to_elem(aatree, n));
        if (c == 0)
            return orv_aatree_node_to_elem(aatree, n);
        n = c < 0 ? n->left : n->right;
    }
    return nullptr;
}

void *orv_aatree_first(const orv_aatree_t *aatree)
{
    node_t *top = aatree->root.left;
    return top ? orv_aatree_node_to_elem(aatree, orv_aatree_leftmost(top)) : nullptr;
}

void *orv_aatree_next(const orv_aatree_t *aatree, const void *elem)
{
    node_t *x = orv_aatree_elem_to_node(aatree, elem);
    if (x->right != nullptr)
        return orv_aatree_node_to_elem(aatree, orv_aatree_leftmost(x->right));
    node_t *p = x->parent;
    // Without a right subtree, the successor is the first ancestor reached from its left side.
    // Arriving at the root means that the element was the last one.
    while (p != &aatree->root && x == p->right) {
        x = p;
        p = p->parent;
    }
    return p == &aatree->root ? nullptr : orv_aatree_node_to_elem(aatree, p);
}

void *orv_aatree_prev(const orv_aatree_t *aatree, const void *elem)
{
    node_t *x = orv_aatree_elem_to_node(aatree, elem);
    if (x->left != nullptr)
        return orv_aatree_node_to_elem(aatree, orv_aatree_rightmost(x->left));
    node_t *p = x->parent;
    // The root test is essential here: the top node is the root's left child, so without it the
    // climb from the first element would go on past the root to its null parent.
    while (p != &aatree->root && x == p->left) {
        x = p;
        p = p->parent;
    }
    return p == &aatree->root ? nullptr : orv_aatree_node_to_elem(aatree, p);
}

// With 20 over 10 and 30, key 15 returns 20 and sets last to 10, while key 25 returns 30 and sets
// last to 30 as well: without an exact match, last is simply the element compared last, on either
// side of the key. Key 35 returns null with last 30, and an empty tree gives null for both.
void *orv_aatree_lowest_greater_than_or_equal_get(const orv_aatree_t *aatree, const void *key, void **last)
{
    node_t *went_left = nullptr, *compared = nullptr;
    for (node_t *n = aatree->root.left; n != nullptr;) {
        int c = aatree->cmp_proc(key, orv_aatree_key(aatree, n));
        compared = n;
        if (c == 0) {
            // Equal keys may lie on both sides of the node found, so this steps back to the first
            // of them. On that path last becomes the element before the whole run, or null if the
            // run starts the tree.
            void *elem = orv_aatree_node_to_elem(aatree, n);
            void *prev;
            while ((prev = orv_aatree_prev(aatree, elem)) != nullptr &&
                   aatree->cmp_proc(key, orv_aatree_elem_to_key(aatree, prev)) == 0)
                elem = prev;
            if (last != nullptr)
                *last = prev;
            return elem;
        }
        if (c < 0) {
            // Each left turn is at a greater key, and later ones are ever closer to the searched
            // key, so the last one holds the answer.
            went_left = n;
            n = n->left;
        } else {
            n = n->right;
        }
    }
    if (last != nullptr)
        *last = compared ? orv_aatree_node_to_elem(aatree, compared) : nullptr;
    return went_left ? orv_aatree_node_to_elem(aatree, went_left) : nullptr;
}

orv_uint32_t orv_aatree_nelem(const orv_aatree_t *aatree)
{
    return aatree->nelem;
}

orv_bool_t orv_aatree_is_empty(const orv_aatree_t *aatree)
{
    return aatree->nelem == 0;
}

/* ---- sanity ---- */

void _orv_aatree_sanity_elem(const orv_aatree_t *aatree, const void *elem, const char *file, int line)
{
    const node_t *node = orv_aatree_elem_to_node(aatree, elem);
    orv_aatree_check(node->left == nullptr || node->left->parent == node,
                     "(node->left == ((void *)0)) || (node->left->parent == node)", file, line);
    orv_aatree_check(node->right == nullptr || node->right->parent == node,
                     "(node->right == ((void *)0)) || (node->right->parent == node)", file, line);
    // Equal neighbours are allowed, hence <= 0 in these order checks.
    const void *key = orv_aatree_key(aatree, node);
    if (node->left != nullptr)
        orv_aatree_check(aatree->cmp_proc(orv_aatree_key(aatree, node->left), key) <= 0, "c <= 0", file, line);
    if (node->right != nullptr)
        orv_aatree_check(aatree->cmp_proc(key, orv_aatree_key(aatree, node->right)) <= 0, "c <= 0", file, line);
    const void *next = orv_aatree_next(aatree, elem);
    if (next != nullptr)
        orv_aatree_check(aatree->cmp_proc(key, orv_aatree_elem_to_key(aatree, next)) <= 0, "c <= 0", file, line);
    orv_aatree_check(node->parent == nullptr || node->parent->level >= node->level,
                     "(node->parent == ((void *)0)) || (node->parent->level >= node->level)", file, line);
    // A left child is exactly one level down, and a node without one is on level 1.
    orv_aatree_check(node->level == (node->left == nullptr ? 1 : node->left->level + 1),
                     "node->level == ((node->left == ((void *)0)) ? 1 : (node->left->level + 1))", file, line);
    // Above level 1 a right child is required, on the same level or one below.
    orv_aatree_check(node->level <= 1 || (node->right && node->level - node->right->level <= 1),
                     "(node->level <= 1) || (node->right && ((node->level - node->right->level) <= 1))", file,
                     line);
    // A strictly higher grandparent rules out two right links in a row on one level, the case
    // orv_aatree_split removes. For the top node, whose grandparent is null, the test is skipped.
    orv_aatree_check(node->parent == nullptr || node->parent->parent == nullptr ||
                         node->parent->parent->level > node->level,
                     "(node->parent == ((void *)0)) || (node->parent->parent == ((void *)0)) || "
                     "(node->parent->parent->level > node->level)",
                     file, line);
}

// Visits every element, so the cost grows with the tree. Each step is confirmed in both
// directions, which catches a parent link that disagrees with a child link, and the final count
// catches elements lost from the walk.
void _orv_aatree_sanity(const orv_aatree_t *aatree, const char *file, int line)
{
    orv_aatree_check(aatree->root.right == nullptr, "aatree->root.right == ((void *)0)", file, line);
    orv_uint32_t nelem = 0;
    void *prev = nullptr;
    for (void *elem = orv_aatree_first(aatree); elem != nullptr; elem = orv_aatree_next(aatree, elem)) {
        _orv_aatree_sanity_elem(aatree, elem, file, line);
        void *tmp = orv_aatree_prev(aatree, elem);
        orv_aatree_check(prev == tmp, "prev == tmp", file, line);
        if (prev != nullptr) {
            tmp = orv_aatree_next(aatree, prev);
            orv_aatree_check(elem == tmp, "elem == tmp", file, line);
        }
        prev = elem;
        nelem++;
    }
    orv_aatree_check(nelem == aatree->nelem, "nelem == aatree->nelem", file, line);
}

/* ---- compare procedures ---- */

namespace {

// Copying the keys out avoids any demand on their alignment. The values are compared and not
// subtracted, because a 32-bit difference wraps: 1 - 4000000000 gives 294967297, which would sort
// 1 after the larger number.
template <typename T> int orv_aatree_compare(const void *key1, const void *key2)
{
    T a, b;
    memcpy(&a, key1, sizeof(a));
    memcpy(&b, key2, sizeof(b));
    return a < b ? -1 : a > b ? 1 : 0;
}

} // namespace

int orv_aatree_orv_uint8_t_compare(const void *k1, const void *k2)
{
    return orv_aatree_compare<orv_uint8_t>(k1, k2);
}

int orv_aatree_orv_uint32_t_compare(const void *k1, const void *k2)
{
    return orv_aatree_compare<orv_uint32_t>(k1, k2);
}

// Read as a plain 32-bit number, so the key field must be exactly that wide; the same holds for
// the next two.
int orv_aatree_orv_brickset_id_t_compare(const void *k1, const void *k2)
{
    return orv_aatree_compare<orv_uint32_t>(k1, k2);
}

int orv_aatree_orv_stor_obj_grp_id_t_compare(const void *k1, const void *k2)
{
    return orv_aatree_compare<orv_uint32_t>(k1, k2);
}

int orv_aatree_orv_volume_id_t_compare(const void *k1, const void *k2)
{
    return orv_aatree_compare<orv_uint32_t>(k1, k2);
}

int orv_aatree_orv_uint64_t_compare(const void *k1, const void *k2)
{
    return orv_aatree_compare<orv_uint64_t>(k1, k2);
}

// This and the next three read the key as one 64-bit number.
int orv_aatree_orv_brick_storage_index_t_compare(const void *k1, const void *k2)
{
    return orv_aatree_compare<orv_uint64_t>(k1, k2);
}

int orv_aatree_orv_fm_cb_id_t_compare(const void *k1, const void *k2)
{
    return orv_aatree_compare<orv_uint64_t>(k1, k2);
}

int orv_aatree_orv_mgr_id_t_compare(const void *k1, const void *k2)
{
    return orv_aatree_compare<orv_uint64_t>(k1, k2);
}

int orv_aatree_orv_stor_obj_uniq_t_compare(const void *k1, const void *k2)
{
    return orv_aatree_compare<orv_uint64_t>(k1, k2);
}

// Swapping the arguments turns the order round, so orv_aatree_first returns the highest id.
int orv_aatree_orv_mgr_id_t_compare_reverse(const void *k1, const void *k2)
{
    return orv_aatree_compare<orv_uint64_t>(k2, k1);
}

// Nanoseconds decide only between equal seconds: 5 s 900 ns comes before 6 s 0 ns.
int orv_aatree_orv_timespec_t_compare(const void *k1, const void *k2)
{
    const auto *a = (const orv_timespec_t *)k1, *b = (const orv_timespec_t *)k2;
    if (a->ts_sec != b->ts_sec)
        return a->ts_sec < b->ts_sec ? -1 : 1;
    return a->ts_nsec < b->ts_nsec ? -1 : a->ts_nsec > b->ts_nsec ? 1 : 0;
}

// The key offset must lead to the characters themselves, stored in the element, and not to a
// pointer to them. strcmp promises only a sign, which is reduced here to -1, 0 or 1.
int orv_aatree_string_compare(const void *k1, const void *k2)
{
    int c = strcmp((const char *)k1, (const char *)k2);
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

// The order of this and the next two types comes from their own compare helpers; the tree uses
// only the sign of the result.
int orv_aatree_orv_zombie_id_t_compare(const void *k1, const void *k2)
{
    return orv_zombie_id_cmp((const orv_zombie_id_t *)k1, (const orv_zombie_id_t *)k2);
}

int orv_aatree_orv_brick_shelf_id_t_compare(const void *k1, const void *k2)
{
    return orv_brick_shelf_id_cmp((const orv_brick_shelf_id_t *)k1, (const orv_brick_shelf_id_t *)k2);
}

int orv_aatree_orv_brick_serial_t_compare(const void *k1, const void *k2)
{
    return orv_brick_serial_cmp((const orv_brick_serial_t *)k1, (const orv_brick_serial_t *)k2);
}
