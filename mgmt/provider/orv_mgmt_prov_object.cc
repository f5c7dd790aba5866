/* The provider's pool-backed allocation and its intrusive list. */
#include "mgmt/provider/orv_mgmt_prov_object.h"

#include <string.h>

#include "common/orv_mem.h"

void *orv_mgmt_prov_alloc(size_t size)
{
    size_t len = size + 8;
    if (len < size || len > 0xFFFFFFFFu)
        return nullptr;
    orv_uint8_t *block = (orv_uint8_t *)orv_malloc(len, ORV_MEM_POOL_ID__ORV_MAIN);
    if (block == nullptr)
        return nullptr;
    *(orv_uint32_t *)block = (orv_uint32_t)len;
    return block + 8;
}

void orv_mgmt_prov_free(void *p)
{
    if (p == nullptr)
        return;
    orv_uint8_t *block = (orv_uint8_t *)p - 8;
    orv_free(block, *(orv_uint32_t *)block, ORV_MEM_POOL_ID__ORV_MAIN);
}

char *orv_mgmt_prov_strdup(const char *text, const char *more)
{
    size_t la = strlen(text), lb = more != nullptr ? strlen(more) : 0;
    char *s = orv_mgmt_prov_array_new<char>(la + lb + 1);
    if (s == nullptr)
        return nullptr;
    memcpy(s, text, la);
    if (lb != 0)
        memcpy(s + la, more, lb);
    s[la + lb] = '\0';
    return s;
}

void ObjectList::insertHead(BaseObject *o)
{
    o->prev = nullptr;
    o->next = head;
    if (head != nullptr)
        head->prev = o;
    else
        tail = o;
    head = o;
    count++;
}

void ObjectList::insertTail(BaseObject *o)
{
    o->next = nullptr;
    o->prev = tail;
    if (tail != nullptr)
        tail->next = o;
    else
        head = o;
    tail = o;
    count++;
}

void ObjectList::insertBefore(BaseObject *at, BaseObject *o)
{
    if (at == head) {
        insertHead(o);
        return;
    }
    o->next = at;
    o->prev = at->prev;
    at->prev->next = o;
    at->prev = o;
    count++;
}

void ObjectList::insertAfter(BaseObject *at, BaseObject *o)
{
    if (at == tail) {
        insertTail(o);
        return;
    }
    o->prev = at;
    o->next = at->next;
    at->next->prev = o;
    at->next = o;
    count++;
}

void ObjectList::remove(BaseObject *o)
{
    if (o->prev != nullptr)
        o->prev->next = o->next;
    else
        head = o->next;
    if (o->next != nullptr)
        o->next->prev = o->prev;
    else
        tail = o->prev;
    o->next = o->prev = nullptr;
    count--;
}

BaseObject *ObjectList::removeTail()
{
    BaseObject *o = tail;
    if (o != nullptr)
        remove(o);
    return o;
}

void ObjectList::takeAll(ObjectList *other)
{
    if (other->head == nullptr)
        return;
    if (tail != nullptr) {
        tail->next = other->head;
        other->head->prev = tail;
    } else {
        head = other->head;
    }
    tail = other->tail;
    count += other->count;
    other->head = other->tail = nullptr;
    other->count = 0;
}

void ObjectList::prependAll(ObjectList *other)
{
    if (other->head == nullptr)
        return;
    if (head != nullptr) {
        other->tail->next = head;
        head->prev = other->tail;
    } else {
        tail = other->tail;
    }
    head = other->head;
    count += other->count;
    other->head = other->tail = nullptr;
    other->count = 0;
}
