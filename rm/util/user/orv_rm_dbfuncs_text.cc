/* The printers' text builder. */
#include <string.h>

#include "common/orv_error.h"
#include "common/orv_log.h"
#include "common/orv_mem.h"
#include "common/orv_string.h"
#include "rm/util/user/orv_rm_dbfuncs_int.h"

// Builds a text in a caller's buffer piece by piece: add() formats into the work buffer and put()
// appends the result to buf. The first failure stays in st and turns later calls into no-ops, so
// callers can test it once at the end. buf must hold a terminated string before the first put(),
// and a non-null work is freed here.
orv_rm_dbfuncs_text::~orv_rm_dbfuncs_text()
{
    if (work != nullptr)
        orv_free(work, work_len, ORV_MEM_POOL_ID__ORV_MAIN);
}

bool orv_rm_dbfuncs_text::want_work(size_t n)
{
    work = (char *)orv_malloc_zero(n, ORV_MEM_POOL_ID__ORV_MAIN);
    if (work == nullptr) {
        st = ORV_E_NOMEM;
        return false;
    }
    work_len = n;
    return true;
}

void orv_rm_dbfuncs_text::put(const char *text)
{
    if (st != ORV_OK)
        return;
    if (len == 0) {
        st = ORV_E_BUF_TOO_SMALL;
        return;
    }
    st = orv_generic_strncat(buf, (orv_uint32_t)len, text, (orv_uint32_t)strlen(text), nullptr);
}

void orv_rm_dbfuncs_text::add(const char *fmt, ...)
{
    if (st != ORV_OK)
        return;
    va_list ap;
    va_start(ap, fmt);
    st = _orv_vsprintf(ORV_FILE_LINE, work, work_len, fmt, ap);
    va_end(ap);
    if (st == ORV_OK)
        put(work);
}

// out needs n + 1 bytes: a full field has no terminator, so l equals n and the zero goes to
// out[n].
void orv_rm_dbfuncs_field_text(const orv_uint8_t *field, size_t n, char *out)
{
    size_t l = strnlen((const char *)field, n);
    memcpy(out, field, l);
    out[l] = '\0';
}

orv_rm_dbfuncs_work::orv_rm_dbfuncs_work(size_t size)
    : p((char *)orv_malloc_zero(size, ORV_MEM_POOL_ID__ORV_MAIN)), n(size)
{
}

orv_rm_dbfuncs_work::~orv_rm_dbfuncs_work()
{
    if (p != nullptr)
        orv_free(p, n, ORV_MEM_POOL_ID__ORV_MAIN);
}
