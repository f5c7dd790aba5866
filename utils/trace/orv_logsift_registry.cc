/*
 * The decoder registry: every register function of the registration
 * table fills one decoder record, which is keyed by its type code in a
 * table of 20 chains (chain = type code modulo 20, newest entry first) and
 * started. Statistics and unloading walk the chains in order.
 */
#include <stdint.h>
#include <stdlib.h>

#include "common/orv_error.h"
#include "utils/trace/orv_logsift.h"

namespace {

constexpr orv_uint32_t kRegistryChains = 20;

typedef struct orv_logsift_event_type_hte_s {
    orv_logsift_event_handler_t handler;
    struct orv_logsift_event_type_hte_s *next;
} orv_logsift_event_type_hte_t;
static_assert(sizeof(orv_logsift_event_type_hte_t) == 120);

orv_logsift_event_type_hte_t **orv_logsift_event_type_ht;

const char *orv_logsift_default_version(void) { return "unknown version"; }
orv_uint32_t orv_logsift_default_min(orv_uint32_t) { return 0; }
orv_uint32_t orv_logsift_default_size(const void *, orv_uint32_t) { return 0; }
orv_bool_t orv_logsift_default_validate(const void *, orv_uint32_t) { return ORV_FALSE; }
orv_status_t orv_logsift_default_summary(orv_logsift_summary_t *, const void *, orv_uint32_t) { return ORV_E_SYSTEM; }
orv_status_t orv_logsift_default_detailed(const void *, orv_uint32_t) { return ORV_E_SYSTEM; }

void orv_logsift_handler_defaults(orv_logsift_event_handler_t *h)
{
    h->version = orv_logsift_default_version;
    h->min = orv_logsift_default_min;
    h->size = orv_logsift_default_size;
    h->validate = orv_logsift_default_validate;
    h->summary = orv_logsift_default_summary;
    h->detailed = orv_logsift_default_detailed;
}

orv_logsift_event_type_hte_t *orv_logsift_find(orv_uint32_t type_code)
{
    if (orv_logsift_event_type_ht == nullptr)
        return nullptr;
    for (auto *e = orv_logsift_event_type_ht[type_code % kRegistryChains]; e != nullptr; e = e->next)
        if (e->handler.event_type == type_code)
            return e;
    return nullptr;
}

} // namespace

namespace {

/* Frees the registry and its entries without stopping any decoder. */
void orv_logsift_free_libs(void)
{
    for (orv_uint32_t c = 0; c < kRegistryChains; c++) {
        while (auto *e = orv_logsift_event_type_ht[c]) {
            orv_logsift_event_type_ht[c] = e->next;
            free(e);
        }
    }
    free(orv_logsift_event_type_ht);
    orv_logsift_event_type_ht = nullptr;
}

orv_status_t orv_logsift_load_lib(size_t i);

} // namespace

/* A failure leaves no registry; decoders started before it are not
 * stopped. */
orv_status_t orv_logsift_load_libs(const char *directory)
{
    (void)directory; /* every decoder is built in */
    orv_logsift_event_type_ht =
        static_cast<orv_logsift_event_type_hte_t **>(calloc(kRegistryChains, sizeof(*orv_logsift_event_type_ht)));
    if (orv_logsift_event_type_ht == nullptr) {
        orv_logsift_error("Can't create event type hash table\n");
        return ORV_E_NOMEM;
    }
    for (size_t i = 0; i < orv_logsift_lib_table_count; i++) {
        orv_status_t st = orv_logsift_load_lib(i);
        if (st != ORV_OK) {
            orv_logsift_free_libs();
            return st;
        }
    }
    return ORV_OK;
}

namespace {

orv_status_t orv_logsift_load_lib(size_t i)
{
    auto *e = static_cast<orv_logsift_event_type_hte_t *>(calloc(1, sizeof(orv_logsift_event_type_hte_t)));
    if (e == nullptr) {
        orv_logsift_error("Failed to malloc event type hash entry %d\n", (int)i);
        return ORV_E_NOMEM;
    }
    orv_logsift_handler_defaults(&e->handler);
    orv_logsift_lib_register_t reg = orv_logsift_lib_table[i];
    orv_status_t st = reg(&e->handler);
    if (st != ORV_OK) {
        orv_logsift_error("Registration for func %x returned %d\n", (unsigned)(uintptr_t)reg, (int)st);
        free(e);
        return st;
    }
    orv_logsift_event_handler_t *h = &e->handler;
    if (const orv_logsift_event_type_hte_t *old = orv_logsift_find(h->event_type)) {
        orv_logsift_error("ERROR: Handler for module \"%s\", event type %d <\"%s\"> registered at \"%s\" already "
                          "exists\n",
                          h->module_name, (int)h->event_type, h->module_ev_type, h->module_file_name);
        orv_logsift_error("       Handler for module \"%s\", event type %d <\"%s\"> registered at \"%s\" "
                          "previously\n",
                          old->handler.module_name, (int)old->handler.event_type, old->handler.module_ev_type,
                          old->handler.module_file_name);
        free(e);
        return ORV_E_SYSTEM;
    }
    orv_logsift_event_type_hte_t **chain = &orv_logsift_event_type_ht[h->event_type % kRegistryChains];
    e->next = *chain;
    *chain = e;
    if (h->start != nullptr && (st = h->start()) != ORV_OK) {
        orv_logsift_error("Could not init type entry %d returned %d\n", (int)h->event_type, (int)st);
        return st;
    }
    if (orv_logsift_verbose_mode >= 1)
        orv_logsift_printf("Loaded library \"%s\" for event type %s (%d)\n", h->module_name, h->module_ev_type,
                           (int)h->event_type);
    return ORV_OK;
}

} // namespace

const orv_logsift_event_handler_t *orv_logsift_lib_get_handler(orv_uint32_t type_code)
{
    const orv_logsift_event_type_hte_t *e = orv_logsift_find(type_code);
    return e == nullptr ? nullptr : &e->handler;
}

void orv_logsift_print_stats(void)
{
    if (orv_logsift_event_type_ht == nullptr)
        return;
    for (orv_uint32_t c = 0; c < kRegistryChains; c++) {
        for (auto *e = orv_logsift_event_type_ht[c]; e != nullptr; e = e->next) {
            const orv_logsift_event_handler_t *h = &e->handler;
            if (orv_logsift_verbose_mode >= 1)
                orv_logsift_printf("Printing stats for \"%s\" with function %p\n", h->module_name,
                                   (void *)h->print_stats);
            if (h->print_stats == nullptr)
                continue;
            orv_status_t st = h->print_stats();
            if (st != ORV_OK)
                orv_logsift_error("Printing stats for \"%s\" failed: ~E\n", h->module_name, st);
        }
    }
}

void orv_logsift_unload_libs(void)
{
    if (orv_logsift_event_type_ht == nullptr)
        return;
    for (orv_uint32_t c = 0; c < kRegistryChains; c++) {
        for (auto *e = orv_logsift_event_type_ht[c]; e != nullptr; e = e->next) {
            const orv_logsift_event_handler_t *h = &e->handler;
            if (h->stop != nullptr && h->stop() == ORV_OK && orv_logsift_verbose_mode >= 1)
                orv_logsift_printf("Unloaded library \"%s\"\n", h->module_name);
        }
    }
    orv_logsift_free_libs();
}
