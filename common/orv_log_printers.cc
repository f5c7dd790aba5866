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

/* Stores proc in entry which when it is of the kind ok says; returns the
 * routine it replaces. */
template <typename P>
static P orv_log_printer_swap(orv_log_printer_t which, bool ok, const char *kind, P proc,
                              P orv_log_printer_proc_t::*member)
{
    ORV_ASSERT_TAG(ok, kind);
    if (!ok)
        return nullptr;
    orv_log_printer_proc_t p;
    p.*member = proc;
    return orv_log_printers[which].exchange(p, std::memory_order_acq_rel).*member;
}

orv_log_to_string_proc_t orv_log_printer_register(orv_log_printer_t which, orv_log_to_string_proc_t proc)
{
    return orv_log_printer_swap(which, orv_log_printer_is_to_string(which), "to-string printer", proc,
                                &orv_log_printer_proc_t::to_string);
}

orv_log_unicode_strlen_proc_t orv_log_printer_register(orv_log_printer_t which, orv_log_unicode_strlen_proc_t proc)
{
    return orv_log_printer_swap(which, which == ORV_LOG_PRINTER_UNICODE_STRLEN, "unicode strlen printer", proc,
                                &orv_log_printer_proc_t::unicode_strlen);
}

orv_log_unicode_to_ascii_proc_t orv_log_printer_register(orv_log_printer_t which,
                                                         orv_log_unicode_to_ascii_proc_t proc)
{
    return orv_log_printer_swap(which, which == ORV_LOG_PRINTER_UNICODE_TO_ASCII, "unicode to-ascii printer", proc,
                                &orv_log_printer_proc_t::unicode_to_ascii);
}

orv_log_printer_proc_t orv_log_printer_get(orv_log_printer_t which)
{
    if ((unsigned)which >= ORV_LOG_PRINTER_COUNT)
        return orv_log_printer_proc_t{};
    return orv_log_printers[which].load(std::memory_order_acquire);
}
