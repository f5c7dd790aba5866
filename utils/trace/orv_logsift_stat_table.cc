/* The elapsed-time and file-I/O statistics table (see orv_logsift_stat_table.h). */
#include "utils/trace/orv_logsift_stat_table.h"

#include <string.h>

#include "common/orv_error.h"
#include "common/orv_mem.h"
#include "common/orv_string.h"
#include "common/orv_trace_format.h"
#include "utils/trace/orv_logsift.h"

namespace {

constexpr orv_uint32_t kStatTableChains = 50;
constexpr size_t kStatTableFreeKept = 20, kStatTableFreeFirst = 10;
constexpr orv_uint32_t kCodeDigits = 44;

} // namespace

orv_status_t orv_logsift_match(void *key, void *entry)
{
    return (static_cast<orv_logsift_hte_t *>(entry)->trace_code & 0xFFFF) == *static_cast<orv_uint32_t *>(key)
               ? ORV_OK
               : ORV_E_HASH_NOT_ITEM;
}

orv_uint32_t orv_logsift_hash(void *entry) { return static_cast<orv_logsift_hte_t *>(entry)->trace_code & 0xFFFF; }

void orv_logsift_clean(void *entry, void *table)
{
    orv_freelist_put(static_cast<orv_logsift_stat_table_t *>(table)->fl, entry);
}

orv_status_t orv_logsift_stat_table_start(orv_logsift_stat_table_t *t, const char *fl_name, const char *ht_name,
                                          orv_bool_t *table_failed)
{
    *table_failed = ORV_FALSE;
    t->ht = nullptr;
    if (_orv_freelist_create(ORV_FREELIST_FLAG_SLAB_RETRY, sizeof(orv_logsift_hte_t), kStatTableFreeKept,
                             kStatTableFreeFirst, ORV_MEM_POOL_ID__ORV_MAIN, nullptr, nullptr, nullptr, 0,
                             ORV_FILE_LINE, fl_name, &t->fl) != ORV_OK)
        return ORV_E_NOMEM;
    if (_orv_hash_create(kStatTableChains, orv_logsift_match, orv_logsift_hash, orv_logsift_clean, t, sizeof(void *),
                         __builtin_offsetof(orv_logsift_hte_t, next), 0, &t->ht, ht_name, ORV_FILE_LINE) != ORV_OK) {
        *table_failed = ORV_TRUE;
        orv_freelist_destroy(t->fl);
        t->fl = nullptr;
        return ORV_E_NOMEM;
    }
    return ORV_OK;
}

void orv_logsift_stat_table_stop(orv_logsift_stat_table_t *t)
{
    if (t->ht != nullptr)
        orv_hash_destroy(t->ht);
    t->ht = nullptr;
    if (t->fl != nullptr)
        orv_freelist_destroy(t->fl);
    t->fl = nullptr;
}

orv_status_t orv_logsift_stat_table_find(orv_logsift_stat_table_t *t, orv_uint32_t event, orv_logsift_hte_t **e)
{
    void *item = nullptr;
    orv_status_t st = orv_hash_query_nolock(t->ht, &event, event, &item);
    *e = static_cast<orv_logsift_hte_t *>(item);
    return st;
}

orv_logsift_hte_t *orv_logsift_stat_table_add(orv_logsift_stat_table_t *t, orv_uint32_t code, const char *name)
{
    auto *e = static_cast<orv_logsift_hte_t *>(orv_freelist_get(t->fl));
    if (e == nullptr)
        return nullptr;
    memset(e, 0, sizeof(*e));
    e->trace_type = (orv_int32_t)orv_trace_event_type(code);
    e->trace_code = code;
    if (name != nullptr) {
        orv_generic_strncpy(e->name, name, ORV_LOGSIFT_HTE_NAME_SIZE - 1);
        e->name[ORV_LOGSIFT_HTE_NAME_SIZE - 1] = '\0';
    } else {
        strcpy(e->name, "Code-");
        orv_logsift_num_to_str(code & 0xFFFF, kCodeDigits + 1, e->name + 5);
    }
    orv_hash_insert_nolock(t->ht, code & 0xFFFF, e, 0);
    return e;
}

orv_status_t orv_logsift_stat_table_walk(orv_logsift_stat_table_t *t, orv_hash_walkfunc_t fn, void *rock)
{
    return orv_hash_walk_table_nolock(t->ht, fn, rock, 0);
}

const char *orv_logsift_stat_strip_prefix(const char *name)
{
    if (strncmp(name, "ORV_TR_", 7) == 0)
        return name + 7;
    if (strncmp(name, "ORV_", 4) == 0)
        return name + 4;
    return name;
}

void orv_logsift_stat_heading(void)
{
    orv_logsift_printf("%-60s %-7s %-15s %-15s %-15s %-15s\n", "Symbol", "Count", "Average", "Max", "Min", "Tot");
    orv_logsift_printf("------------------------------------------------------------ ------- --------------- "
                       "--------------- --------------- ---------------\n");
}
