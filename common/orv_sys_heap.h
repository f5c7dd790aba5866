/*
 * The platform's heap as the pooled allocator's fast path reaches it, with
 * no call in between where the platform's allocator can be named directly
 * (orv_sys_malloc and orv_sys_free remain the full entry points).
 */
#pragma once

#include <stddef.h>

/* A block of 1 .. 0x7FFF0000 bytes; null when out of memory. */
extern void *(*const orv_sys_heap_alloc)(size_t size);
/* The release of such a block by its address alone; null where the
 * platform's release needs the size (orv_sys_free serves then). */
extern void (*const orv_sys_heap_free)(void *addr);
