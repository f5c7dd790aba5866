/*
 * Decoder of the object and name caches' records (type 37, "cache"): one
 * line per cache event, with the entry's uniquifier as the line's context.
 * Two layouts: the generic core record and the kernel name cache's.
 */
#include "common/orv_error.h"
#include "common/orv_trace_format.h"
#include "common/orv_types.h"
#include "utils/trace/orv_logsift.h"
#include "utils/trace/orv_logsift_small.h"

namespace {

// Picks one of two layouts from a byte in the 32-byte cache header and prints the cache, the event
// and the entry's fields. The cache comes from the low 16 bits of the event code, while what
// happened to the entry is a separate byte at offset 25. Validate looks at the header alone, so
// detailed tests the full length again before it reads the layout's own fields. Nothing is
// gathered across records: the accumulate and statistics callbacks do no work.
constexpr orv_uint32_t kHeader = 32, kCore = 80, kNamecache = 96;
constexpr orv_uint32_t kLayoutCore = 1, kLayoutNamecache = 2;
/* the cache header's layout and cache-event bytes */
constexpr size_t kRecType = 24, kEvent = 25;
/* layout 1 */
constexpr size_t kCoreUniq = 32, kCoreLine = 40, kCoreSize = 44, kCoreGrp = 48, kCoreDev = 56, kCoreObj = 64,
                 kCoreOffset = 72;
/* layout 2: two packed 20-byte object ids */
constexpr size_t kNcUniq = 32, kNcLine = 36, kNcParent = 40, kNcObj = 60, kNcMiss = 80, kNcPosHits = 84,
                 kNcNegHits = 88;

struct orv_logsift_cache_name_t {
    orv_uint32_t cache;
    const char *name;
};
// The ids are single bits but are compared whole, so a combination such as 3 matches no row. 256
// has no row either and is reported as unknown.
const orv_logsift_cache_name_t orv_logsift_cache_names[] = {
    {1, "FM attrcache"},    {2, "FM dircache"},        {4, "FM volcache"},         {8, "FM grpcache"},
    {16, "FM id cache"},    {32, "FM callbacks"},      {64, "SM objcache"},        {128, "SM objdb cache"},
    {512, "MGR cap cache"}, {1024, "keycache"},        {2048, "FSRC attrcache"},   {4096, "FSRC dircache"},
    {8192, "Client orvnode cache"}, {16384, "Client directories"}, {32768, "Client Namecache"},
};
// Indexed by the event byte, which starts at 1; slot 0 is a filler that validation keeps from
// being printed.
const char *const orv_logsift_cache_events[] = {
    nullptr, "miss", "load_done", "insert", "hit", "eject", "invalidate", "resize", "store", "store_done",
};
// The highest valid event byte, taken from the table: 10 slots less the filler gives 9. A name
// added at the end widens the accepted range by itself.
constexpr orv_uint32_t kCacheEvents = sizeof(orv_logsift_cache_events) / sizeof(orv_logsift_cache_events[0]) - 1;

// Does not return null: an id without a row is reported as an error and named "unknown", so
// callers can print the result directly.
const char *orv_logsift_cache_name(orv_uint32_t cache)
{
    for (const orv_logsift_cache_name_t &c : orv_logsift_cache_names)
        if (c.cache == cache)
            return c.name;
    orv_logsift_error("unknown cache_trace 0x~x at ~F\n", cache);
    return "unknown";
}

/* A packed 20-byte object id as the printer's record. */
orv_stor_obj_id_t orv_logsift_cache_obj_id(const void *rec, size_t at)
{
    // Zeroed first, so that no member is left unset. The fields then lie at +0, +8 and +16: for
    // the child id at 60 that is 60, 68 and 76, which are not 8-byte aligned and need the copying
    // reads.
    orv_stor_obj_id_t id{};
    id.dev_id = orv_logsift_get<orv_uint64_t>(rec, at);
    id.obj_id = orv_logsift_get<orv_uint64_t>(rec, at + 8);
    id.grp_id = orv_logsift_get<orv_uint32_t>(rec, at + 16);
    return id;
}

orv_status_t orv_logsift_lib_cache_start(void) { return ORV_OK; }
orv_status_t orv_logsift_lib_cache_stop(void) { return ORV_OK; }
const char *orv_logsift_lib_cache_version(void) { return nullptr; }
// The header is enough to learn the layout, and with it the real length.
orv_uint32_t orv_logsift_lib_cache_min_size(orv_uint32_t) { return kHeader; }

orv_uint32_t orv_logsift_lib_cache_struct_size(const void *p, orv_uint32_t size)
{
    // 0 means that no length can be told, either because the layout byte is out of reach or
    // because its value is unknown.
    if (size < kHeader)
        return 0;
    switch (orv_logsift_get<orv_uint8_t>(p, kRecType)) {
    case kLayoutCore: return kCore;
    case kLayoutNamecache: return kNamecache;
    default: return 0;
    }
}

// Accepts on the header alone: a layout 1 record cut to 40 bytes passes here. The cache id is not
// tested.
orv_bool_t orv_logsift_lib_cache_validate(const void *p, orv_uint32_t size)
{
    if (size < kHeader)
        return ORV_FALSE;
    orv_uint8_t layout = orv_logsift_get<orv_uint8_t>(p, kRecType), event = orv_logsift_get<orv_uint8_t>(p, kEvent);
    return (layout == kLayoutCore || layout == kLayoutNamecache) && event >= 1 && event <= kCacheEvents ? ORV_TRUE
                                                                                                       : ORV_FALSE;
}

// Reads the event code without a size test, so the caller must supply at least its four bytes. An
// unknown cache also raises an error through the name lookup.
orv_status_t orv_logsift_lib_cache_summary(orv_logsift_summary_t *summary, const void *p, orv_uint32_t)
{
    summary->description = orv_logsift_cache_name(orv_logsift_rec_event(p));
    return ORV_OK;
}

orv_status_t orv_logsift_lib_cache_accumulate(const void *, orv_uint32_t) { return ORV_OK; }
orv_status_t orv_logsift_lib_cache_print_stats(void) { return ORV_OK; }

} // namespace

orv_status_t orv_logsift_lib_cache_detailed(const void *rec, orv_uint32_t size)
{
    // Validation must come first: for an unknown layout the struct size is 0, and no size is below
    // that. The second test then stops a cut record, such as 40 bytes where layout 1 needs 80.
    if (!orv_logsift_lib_cache_validate(rec, size) || size < orv_logsift_lib_cache_struct_size(rec, size))
        return ORV_E_INVAL;
    orv_uint8_t layout = orv_logsift_get<orv_uint8_t>(rec, kRecType);
    const char *cache = orv_logsift_cache_name(orv_logsift_rec_event(rec));
    const char *event = orv_logsift_cache_events[orv_logsift_get<orv_uint8_t>(rec, kEvent)];
    if (layout == kLayoutCore) {
        orv_uint64_t uniq = orv_logsift_get<orv_uint64_t>(rec, kCoreUniq);
        // Filled by hand because this layout stores the group at 48, ahead of the device at 56, so
        // the packed-id helper does not fit.
        orv_stor_obj_id_t id{};
        id.dev_id = orv_logsift_get<orv_uint64_t>(rec, kCoreDev);
        id.obj_id = orv_logsift_get<orv_uint64_t>(rec, kCoreObj);
        id.grp_id = orv_logsift_get<orv_uint32_t>(rec, kCoreGrp);
        orv_logsift_printf_header(rec, "CACHE", cache, uniq);
        orv_logsift_printf("%s ~I %p %d %d ~lu\n", event, &id, (void *)(uintptr_t)uniq,
                           (int)orv_logsift_get<orv_uint32_t>(rec, kCoreLine),
                           orv_logsift_get<orv_int32_t>(rec, kCoreSize), orv_logsift_get<orv_uint64_t>(rec, kCoreOffset));
        return ORV_OK;
    }
    // Only 32 bits wide in this layout. Widened to the 64-bit context it cannot become all ones,
    // the value that would select the record's own context id.
    orv_uint32_t uniq = orv_logsift_get<orv_uint32_t>(rec, kNcUniq);
    orv_stor_obj_id_t parent = orv_logsift_cache_obj_id(rec, kNcParent), child = orv_logsift_cache_obj_id(rec, kNcObj);
    orv_logsift_printf_header(rec, "CACHE", cache, uniq);
    orv_logsift_printf("%s p=~I c=~I %p %d m=%d hp=%d hn=%d\n", event, &parent, &child, (void *)(uintptr_t)uniq,
                       orv_logsift_get<orv_int32_t>(rec, kNcLine), orv_logsift_get<orv_int32_t>(rec, kNcMiss),
                       orv_logsift_get<orv_int32_t>(rec, kNcPosHits), orv_logsift_get<orv_int32_t>(rec, kNcNegHits));
    return ORV_OK;
}

orv_status_t orv_logsift_lib_cache_register(orv_logsift_event_handler_t *h)
{
    h->module_name = "cache";
    h->module_ev_type = "ORV_TRACE_CODE_CACHE()";
    h->module_file_name = "utils/trace/orv_logsift_cache";
    h->event_type = ORV_TRACE_CODE_CACHE;
    h->start = orv_logsift_lib_cache_start;
    h->stop = orv_logsift_lib_cache_stop;
    h->version = orv_logsift_lib_cache_version;
    h->min = orv_logsift_lib_cache_min_size;
    h->size = orv_logsift_lib_cache_struct_size;
    h->validate = orv_logsift_lib_cache_validate;
    h->summary = orv_logsift_lib_cache_summary;
    h->detailed = orv_logsift_lib_cache_detailed;
    h->accumulate = orv_logsift_lib_cache_accumulate;
    h->print_stats = orv_logsift_lib_cache_print_stats;
    return ORV_OK;
}
