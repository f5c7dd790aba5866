/* Lists of allocated texts of the file-manager utility library. */
#include "fs/fm/util/orv_fm_util_str_list.h"

#include <string.h>

#include "common/orv_error.h"
#include "common/orv_mem.h"

namespace {

// Builds, grows, joins and frees singly linked lists whose nodes own one text buffer each, and
// extends bare texts in the same way. Nodes and buffers share this pool and are freed with the
// size they were allocated with, so alloc_len must stay equal to the real allocation. Nothing here
// takes a lock.
constexpr orv_mem_pool_id_t STR_LIST_POOL = ORV_MEM_POOL_ID__ORV_MAIN;

} // namespace

orv_status_t orv_fm_util_str_list_alloc(orv_fm_util_str_list_t **list_out, orv_uint32_t count)
{
    *list_out = nullptr;
    orv_fm_util_str_list_t *head = nullptr;
    for (orv_uint32_t i = 0; i < count; i++) {
        auto *n = static_cast<orv_fm_util_str_list_t *>(orv_malloc(sizeof(orv_fm_util_str_list_t), STR_LIST_POOL));
        if (n == nullptr) {
            // Nodes are linked only once filled in, so the partial chain can be freed like a
            // finished list.
            orv_fm_util_str_list_free(head);
            return ORV_E_NOMEM;
        }
        n->str = nullptr;
        n->alloc_len = 0;
        n->next = head;
        head = n;
    }
    *list_out = head;
    return ORV_OK;
}

void orv_fm_util_str_list_node_free(orv_fm_util_str_list_t *node)
{
    if (node == nullptr)
        return;
    if (node->alloc_len > 0)
        orv_free(node->str, (size_t)node->alloc_len, STR_LIST_POOL);
    orv_free(node, sizeof(*node), STR_LIST_POOL);
}

void orv_fm_util_str_list_free(orv_fm_util_str_list_t *list)
{
    while (list != nullptr) {
        // Read before the node is freed, as the link lives inside it.
        orv_fm_util_str_list_t *next = list->next;
        orv_fm_util_str_list_node_free(list);
        list = next;
    }
}

orv_status_t orv_fm_util_str_list_node_grow(orv_fm_util_str_list_t *node, orv_int32_t len)
{
    // With alloc_len never negative, this also turns away zero and negative lengths before the
    // cast to size_t.
    if (len <= node->alloc_len)
        return ORV_OK;
    char *t = static_cast<char *>(orv_malloc((size_t)len, STR_LIST_POOL));
    if (t == nullptr)
        return ORV_E_NOMEM;
    memset(t, 0, (size_t)len);
    if (node->alloc_len > 0) {
        memcpy(t, node->str, (size_t)node->alloc_len);
        orv_free(node->str, (size_t)node->alloc_len, STR_LIST_POOL);
    }
    node->str = t;
    node->alloc_len = len;
    return ORV_OK;
}

void orv_fm_util_str_list_append(orv_fm_util_str_list_t **to, orv_fm_util_str_list_t **from)
{
    // Walking the links rather than the nodes makes an empty *to need no special case.
    orv_fm_util_str_list_t **tail = to;
    while (*tail != nullptr)
        tail = &(*tail)->next;
    *tail = *from;
    *from = nullptr;
}

orv_status_t orv_fm_util_str_append(char **text, orv_int32_t *alloc_len, const char *s)
{
    // The bounded scan copes with a text that fills its buffer without a terminator. Example: "ab"
    // in 3 bytes plus "cd" needs 5, so the buffer is replaced by one of exactly 5.
    const size_t used = *alloc_len > 0 ? strnlen(*text, (size_t)*alloc_len) : 0;
    const size_t n = strlen(s);
    if (used + n + 1 > (size_t)(*alloc_len > 0 ? *alloc_len : 0)) {
        const size_t want = used + n + 1;
        // The new length must fit the signed 32-bit *alloc_len.
        if (want > 0x7FFFFFFF)
            return ORV_E_NOMEM;
        char *t = static_cast<char *>(orv_malloc(want, STR_LIST_POOL));
        if (t == nullptr)
            return ORV_E_NOMEM;
        if (used != 0)
            memcpy(t, *text, used);
        if (*alloc_len > 0)
            orv_free(*text, (size_t)*alloc_len, STR_LIST_POOL);
        *text = t;
        *alloc_len = (orv_int32_t)want;
    }
    // Copies the terminator too. s must not point into *text, whose old buffer may be gone by now.
    memcpy(*text + used, s, n + 1);
    return ORV_OK;
}
