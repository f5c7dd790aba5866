/*
 * The formatter's table of printers. Entries change only at registration;
 * readers load them without a lock, so the formatter may read the table
 * from any thread, also in panic mode.
 */
#include "common/orv_log_printers.h"

#include <atomic>

#include "common/orv_assert.h"

static std::atomic<orv_log_printer_proc_t> orv_log_printers[ORV_LOG_PRINTER_COUNT];

static bool orv_log_printer_is_to_string(orv_log_printer_t which)
{
    return which >= ORV_LOG_PRINTER_STOR_OBJ_ID && which <= ORV_LOG_PRINTER_ZOMBIE_ID;
}

static orv_log_printer_proc_t orv_log_printer_swap(orv_log_printer_t which, orv_log_printer_proc_t proc)
{
    return orv_log_printers[which].exchange(proc, std::memory_order_acq_rel);
}

orv_log_to_string_proc_t orv_log_printer_register(orv_log_printer_t which, orv_log_to_string_proc_t proc)
{
    ORV_ASSERT_TAG(orv_log_printer_is_to_string(which), "to-string printer");
    if (!orv_log_printer_is_to_string(which))
        return nullptr;
    orv_log_printer_proc_t p;
    p.to_string = proc;
    return orv_log_printer_swap(which, p).to_string;
}

orv_log_unicode_strlen_proc_t orv_log_printer_register(orv_log_printer_t which, orv_log_unicode_strlen_proc_t proc)
{
    ORV_ASSERT_TAG(which == ORV_LOG_PRINTER_UNICODE_STRLEN, "unicode strlen printer");
    if (which != ORV_LOG_PRINTER_UNICODE_STRLEN)
        return nullptr;
    orv_log_printer_proc_t p;
    p.unicode_strlen = proc;
    return orv_log_printer_swap(which, p).unicode_strlen;
}

orv_log_unicode_to_ascii_proc_t orv_log_printer_register(orv_log_printer_t which,
                                                         orv_log_unicode_to_ascii_proc_t proc)
{
    ORV_ASSERT_TAG(which == ORV_LOG_PRINTER_UNICODE_TO_ASCII, "unicode to-ascii printer");
    if (which != ORV_LOG_PRINTER_UNICODE_TO_ASCII)
        return nullptr;
    orv_log_printer_proc_t p;
    p.unicode_to_ascii = proc;
    return orv_log_printer_swap(which, p).unicode_to_ascii;
}

orv_log_printer_proc_t orv_log_printer_get(orv_log_printer_t which)
{
    if ((unsigned)which >= ORV_LOG_PRINTER_COUNT)
        return orv_log_printer_proc_t{};
    return orv_log_printers[which].load(std::memory_order_acquire);
}
