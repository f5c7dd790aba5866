/*
 * The scanner. Invariant: the read position never passes buffer_length, and
 * no destination receives more bytes than its size.
 */
#include "common/orv_log_scan.h"

#include <atomic>
#include <string.h>

#include "common/orv_convert.h"
#include "common/orv_error.h"
#include "common/orv_mem.h"
#include "common/orv_uuid.h"

// Matches a length-bounded text against a format and stores each field through the caller's
// pointers. orv_vsscanf walks the format and hands every conversion to the '%' or '~' family; they
// all draw from one va_list and move one cursor, so the order of arguments and the exact width of
// each field decide where the next one starts. The first status other than ORV_OK ends the scan.
// Forms owned by higher layers go through this table, whose entries start out null, are swapped by
// registration and are loaded without a lock.
static std::atomic<orv_log_scan_proc_t> orv_log_scanners[ORV_LOG_SCANNER_COUNT];

orv_log_scan_proc_t orv_log_scanner_register(orv_log_scanner_t which, orv_log_scan_proc_t proc)
{
    // The unsigned cast turns a negative value into a huge one, so one comparison covers both
    // ends. The null returned here looks the same as an entry that was empty.
    if ((unsigned)which >= ORV_LOG_SCANNER_COUNT)
        return nullptr;
    // A scan that has already loaded the old parser may still call it after this returns, so a
    // withdrawn parser has to stay callable.
    return orv_log_scanners[which].exchange(proc, std::memory_order_acq_rel);
}

namespace {

/* The identity copy is refused above this many bytes. */
constexpr orv_uint32_t orv_log_scan_identity_max = 0x7fff0000u;

// The cursor over the text. It relies on pos <= end: left() is an unsigned subtraction and would
// wrap to a huge count if pos ever passed end.
struct orv_log_scan_s {
    const char *buf;
    orv_uint32_t pos;
    orv_uint32_t end;

    orv_uint32_t left() const { return end - pos; }
    const char *here() const { return buf + pos; }
    bool at_end() const { return pos >= end; }
    // A newline is not a blank here although it ends a word, so a format must name it to get past
    // it.
    void skip_blanks()
    {
        while (pos < end && (buf[pos] == ' ' || buf[pos] == '\t'))
            pos++;
    }
    // Only measures, without moving. The result is 0 when the cursor already stands on a
    // separator, and a NUL ends the word even before the buffer does.
    orv_uint32_t word_length() const
    {
        orv_uint32_t n = 0;
        while (pos + n < end) {
            char c = buf[pos + n];
            if (c == 0 || c == ' ' || c == '\t' || c == '\n')
                break;
            n++;
        }
        return n;
    }
    /* Moves to where a field parser stopped: 48 outside [pos, end]. */
    orv_status_t move_to(const char *stop)
    {
        // Stopping at the current position is accepted: whether an empty field is an error is left
        // to the field parser.
        if (stop < here() || stop > buf + end)
            return ORV_E_UNEXPECTED_STATUS;
        pos = (orv_uint32_t)(stop - buf);
        return ORV_OK;
    }
    orv_status_t literal(const char *text)
    {
        size_t n = strlen(text);
        // The length test comes first so that memcmp stays inside the buffer. On a mismatch the
        // cursor does not move.
        if (left() < n || memcmp(here(), text, n) != 0)
            return ORV_E_PARSE;
        pos += (orv_uint32_t)n;
        return ORV_OK;
    }
};

int orv_log_scan_limit(const orv_log_scan_s &s)
{
    // The field parsers take an int length. With 3000000000 bytes left they are told 2147483647
    // instead of a negative number.
    return s.left() > 0x7fffffffu ? 0x7fffffff : (int)s.left();
}

/* Integer fields: the readers of the conversions module over what is left
 * of the buffer. */
template <typename T, typename R>
orv_status_t orv_log_scan_int(orv_log_scan_s &s, va_list *ap, int base, R reader)
{
    // The list comes by pointer so that the caller sees it advance. T must match what the caller
    // passed: ~hd needs a pointer to orv_int16_t.
    T *dest = va_arg(*ap, T *);
    if (dest == nullptr)
        return ORV_E_INVAL;
    char *stop = nullptr;
    orv_status_t rc = reader(s.here(), &stop, base, orv_log_scan_limit(s), dest);
    if (rc != ORV_OK)
        return rc;
    return s.move_to(stop);
}

orv_status_t orv_log_scan_number(orv_log_scan_s &s, va_list *ap, char conv, char width)
{
    // Only 'd' uses the signed readers; 'o' and 'x' share the unsigned ones with 'u'. For example
    // ~lx reads base 16 into an orv_uint64_t.
    const int base = conv == 'o' ? 8 : conv == 'x' ? 16 : 0;
    if (conv == 'd') {
        switch (width) {
        case 'b': return orv_log_scan_int<orv_int8_t>(s, ap, base, orv_strtoint8);
        case 'h': return orv_log_scan_int<orv_int16_t>(s, ap, base, orv_strtoint16);
        case 'l': return orv_log_scan_int<orv_int64_t>(s, ap, base, orv_strtoint64);
        default: return orv_log_scan_int<orv_int32_t>(s, ap, base, orv_strtoint32);
        }
    }
    switch (width) {
    case 'b': return orv_log_scan_int<orv_uint8_t>(s, ap, base, orv_strtouint8);
    case 'h': return orv_log_scan_int<orv_uint16_t>(s, ap, base, orv_strtouint16);
    case 'l': return orv_log_scan_int<orv_uint64_t>(s, ap, base, orv_strtouint64);
    default: return orv_log_scan_int<orv_uint32_t>(s, ap, base, orv_strtouint32);
    }
}

orv_status_t orv_log_scan_word(orv_log_scan_s &s, va_list *ap)
{
    char *dest = va_arg(*ap, char *);
    // Read as size_t, so a caller must pass that type and not a plain int constant.
    size_t size = va_arg(*ap, size_t);
    if (dest == nullptr || size == 0)
        return ORV_E_INVAL;
    orv_uint32_t n = s.word_length();
    // One byte is kept for the terminator: "abcdef" with size 4 stores "abc" and reports
    // ORV_E_BUF_TOO_SMALL, while "abc" with size 4 fits.
    size_t copy = n < size ? n : size - 1;
    memcpy(dest, s.here(), copy);
    dest[copy] = 0;
    s.pos += n;
    return copy == n ? ORV_OK : ORV_E_BUF_TOO_SMALL;
}

orv_status_t orv_log_scan_status(orv_log_scan_s &s, va_list *ap)
{
    orv_status_t *dest = va_arg(*ap, orv_status_t *);
    if (dest == nullptr)
        return ORV_E_INVAL;
    char *stop = nullptr;
    orv_status_t rc = orv_strtouint32(s.here(), &stop, 16, orv_log_scan_limit(s), dest);
    if (rc == ORV_OK)
        rc = s.move_to(stop);
    if (rc != ORV_OK)
        return rc;
    /* The text in parentheses that the formatter prints after the code. */
    if (s.left() >= 2 && s.buf[s.pos] == ' ' && s.buf[s.pos + 1] == '(') {
        // The first ')' ends the text, so "7 (abc)" moves the cursor from 1 to 7. Without one, the
        // rest of the buffer is taken as the text.
        const char *close = (const char *)memchr(s.here(), ')', s.left());
        s.pos = close ? (orv_uint32_t)(close - s.buf) + 1 : s.end;
    }
    return ORV_OK;
}

orv_status_t orv_log_scan_time(orv_log_scan_s &s, va_list *ap)
{
    orv_timespec_t *dest = va_arg(*ap, orv_timespec_t *);
    if (dest == nullptr)
        return ORV_E_INVAL;
    char *stop = nullptr;
    orv_uint32_t v;
    orv_status_t rc = orv_strtouint32(s.here(), &stop, 10, orv_log_scan_limit(s), &v);
    if (rc == ORV_OK)
        rc = s.move_to(stop);
    if (rc != ORV_OK)
        return rc;
    // Stored before the colon is checked, so a later failure leaves the seconds changed and the
    // nanoseconds untouched.
    dest->ts_sec = v;
    if ((rc = s.literal(":")) != ORV_OK)
        return rc;
    if (s.at_end())
        return ORV_E_PARSE;
    rc = orv_strtouint32(s.here(), &stop, 10, orv_log_scan_limit(s), &v);
    if (rc == ORV_OK)
        rc = s.move_to(stop);
    // The digits are a plain count, not a decimal fraction: "12:5" means 5 nanoseconds.
    if (rc == ORV_OK)
        dest->ts_nsec = v;
    return rc;
}

orv_status_t orv_log_scan_uuid(orv_log_scan_s &s, va_list *ap)
{
    orv_uuid_t *dest = va_arg(*ap, orv_uuid_t *);
    if (dest == nullptr)
        return ORV_E_INVAL;
    orv_uint32_t consumed = 0;
    orv_status_t rc = orv_uuid_string_parse_log(s.here(), orv_log_scan_limit(s), dest, &consumed);
    if (rc != ORV_OK)
        return rc;
    return s.move_to(s.here() + consumed);
}

orv_status_t orv_log_scan_registered(orv_log_scan_s &s, va_list *ap, orv_log_scanner_t which)
{
    void *dest = va_arg(*ap, void *);
    if (dest == nullptr)
        return ORV_E_INVAL;
    // Loaded once into a local, so that the null test and the call see the same pointer even if
    // the entry is withdrawn in between.
    orv_log_scan_proc_t proc = orv_log_scanners[which].load(std::memory_order_acquire);
    if (proc == nullptr)
        return ORV_E_NOT_IMPLEMENTED;
    orv_uint32_t consumed = 0;
    orv_status_t rc = proc(s.here(), orv_log_scan_limit(s), dest, &consumed);
    if (rc != ORV_OK)
        return rc;
    // Must precede the addition: a count beyond the remaining bytes would push pos past end.
    if (consumed > s.left())
        return ORV_E_UNEXPECTED_STATUS;
    s.pos += consumed;
    return ORV_OK;
}

/* ~i: the word, tagged ASCII and terminated, goes to the identity parser. */
orv_status_t orv_log_scan_identity(orv_log_scan_s &s, va_list *ap)
{
    void *dest = va_arg(*ap, void *);
    if (dest == nullptr)
        return ORV_E_INVAL;
    orv_log_scan_proc_t proc = orv_log_scanners[ORV_LOG_SCANNER_IDENTITY].load(std::memory_order_acquire);
    if (proc == nullptr)
        return ORV_E_NOT_IMPLEMENTED;
    orv_uint32_t n = s.word_length();
    // The 2 leaves room for the tag and the terminator, which also keeps size within the int
    // passed to the parser.
    if (n > orv_log_scan_identity_max - 2)
        return ORV_E_NOMEM;
    size_t size = (size_t)n + 2;
    char *copy = (char *)orv_malloc(size, ORV_MEM_POOL_ID__ORV_MAIN);
    if (copy == nullptr)
        return ORV_E_NOMEM;
    copy[0] = 5;
    memcpy(copy + 1, s.here(), n);
    copy[n + 1] = 0;
    orv_uint32_t consumed = 0;
    orv_status_t rc = proc(copy, (int)size, dest, &consumed);
    // Released before the status is looked at, so success and failure both free it, with the same
    // size it was allocated with.
    orv_free(copy, size, ORV_MEM_POOL_ID__ORV_MAIN);
    // The cursor passes the whole word; the parser's own count refers to the tagged copy and is
    // not used.
    if (rc == ORV_OK)
        s.pos += n;
    return rc;
}

// 'c' takes whatever byte comes next, blanks included, and adds no terminator. It does not test
// for the end itself but relies on orv_vsscanf calling it with at least one byte left.
orv_status_t orv_log_scan_percent(orv_log_scan_s &s, va_list *ap, char conv)
{
    switch (conv) {
    case 'c': {
        char *dest = va_arg(*ap, char *);
        if (dest == nullptr)
            return ORV_E_INVAL;
        *dest = s.buf[s.pos++];
        return ORV_OK;
    }
    case 's':
        return orv_log_scan_word(s, ap);
    case '%':
        return s.literal("%");
    default:
        return ORV_E_BAD_FORMAT;
    }
}

orv_status_t orv_log_scan_tilde(orv_log_scan_s &s, va_list *ap, const char **fmtp)
{
    char width = 0;
    char conv = **fmtp;
    if (conv == 'b' || conv == 'h' || conv == 'l') {
        width = conv;
        // Advances the caller's format pointer onto the conversion character, so that the loop's
        // own increment steps past the complete conversion.
        conv = *++*fmtp;
    }
    const bool sized = conv == 'd' || conv == 'u' || conv == 'o' || conv == 'x';
    if (width != 0 && !sized)
        return ORV_E_BAD_FORMAT;
    if (sized)
        return orv_log_scan_number(s, ap, conv, width);
    switch (conv) {
    case 'E': return orv_log_scan_status(s, ap);
    case 'T': return orv_log_scan_time(s, ap);
    case 'I': return orv_log_scan_registered(s, ap, ORV_LOG_SCANNER_STOR_OBJ_ID);
    case 'G': return orv_log_scan_registered(s, ap, ORV_LOG_SCANNER_STOR_OBJ_ID_GRP);
    case 'M': return orv_log_scan_registered(s, ap, ORV_LOG_SCANNER_MGR_ID);
    case 'z': return orv_log_scan_registered(s, ap, ORV_LOG_SCANNER_ZOMBIE_ID);
    case 'U': return orv_log_scan_uuid(s, ap);
    case 'i': return orv_log_scan_identity(s, ap);
    case 's': return orv_log_scan_word(s, ap);
    case '~': return s.literal("~");
    default: return ORV_E_BAD_FORMAT;
    }
}

} // namespace

orv_status_t orv_vsscanf(const char *buffer, orv_uint32_t buffer_length, const char *format, va_list arg_list)
{
    if (buffer == nullptr && buffer_length != 0)
        return ORV_E_INVAL;
    orv_log_scan_s s = {buffer, 0, buffer_length};
    va_list ap;
    // The caller's list stays unread, and a local copy can be passed on by address even where
    // va_list is an array type and a parameter of it has decayed to a pointer.
    va_copy(ap, arg_list);
    orv_status_t rc = ORV_OK;
    s.skip_blanks();
    if (s.at_end()) {
        // Blank text matches only an empty format: "  " against "~u" gives ORV_E_PARSE.
        rc = *format == 0 ? ORV_OK : ORV_E_PARSE;
        va_end(ap);
        return rc;
    }
    for (const char *f = format; *f != 0; f++) {
        if (*f == ' ' || *f == '\t') {
            // A blank in the format stands for any run of blanks, including none.
            s.skip_blanks();
        } else if (*f == '%' || *f == '~') {
            const char family = *f++;
            /* A NUL conversion character is a bad format: the loop never
             * looks past it. */
            rc = family == '%' ? orv_log_scan_percent(s, &ap, *f) : orv_log_scan_tilde(s, &ap, &f);
        } else if (s.buf[s.pos] == *f) {
            s.pos++;
        } else {
            rc = ORV_E_PARSE;
        }
        if (rc != ORV_OK)
            break;
        // Tested before the end of the buffer, because the last field may use up the text: "5"
        // against "~u" succeeds here. Text left over after the format is not an error.
        if (f[1] == 0)
            break;
        // Guarantees that the next format element finds at least one byte, which the literal
        // comparison and 'c' depend on.
        if (s.at_end()) {
            rc = ORV_E_PARSE;
            break;
        }
    }
    va_end(ap);
    return rc;
}

orv_status_t orv_sscanf(const char *buffer, orv_uint32_t buffer_length, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    orv_status_t rc = orv_vsscanf(buffer, buffer_length, format, ap);
    va_end(ap);
    return rc;
}

orv_status_t orv_log_scan_stor_obj_id_text(const char *str, int str_bytes, orv_uint64_t *dev_id,
                                           orv_uint32_t *grp_id, orv_uint64_t *obj_id,
                                           orv_uint32_t *chars_consumed)
{
    // A negative length counts as empty text, so the first literal fails with ORV_E_PARSE.
    orv_log_scan_s s = {str, 0, str_bytes < 0 ? 0u : (orv_uint32_t)str_bytes};
    char *stop = nullptr;
    // From here each step runs only while rc is ORV_OK, so the first error survives to the end.
    // "I-xD2-xGa-xU1f" yields 2, 10 and 31 with 14 characters consumed.
    orv_status_t rc = s.literal("I-xD");
    if (rc == ORV_OK && !s.at_end())
        rc = orv_strtouint64(s.here(), &stop, -16, orv_log_scan_limit(s), dev_id);
    else if (rc == ORV_OK)
        rc = ORV_E_PARSE;
    if (rc == ORV_OK)
        rc = s.move_to(stop);
    if (rc == ORV_OK)
        rc = s.literal("-xG");
    if (rc == ORV_OK && !s.at_end())
        rc = orv_strtouint32(s.here(), &stop, -16, orv_log_scan_limit(s), grp_id);
    else if (rc == ORV_OK)
        rc = ORV_E_PARSE;
    if (rc == ORV_OK)
        rc = s.move_to(stop);
    // Without obj_id the parse ends after the group and leaves any "-xU" part unconsumed: 9
    // characters for the same text.
    if (rc == ORV_OK && obj_id != nullptr) {
        rc = s.literal("-xU");
        if (rc == ORV_OK && !s.at_end())
            rc = orv_strtouint64(s.here(), &stop, -16, orv_log_scan_limit(s), obj_id);
        else if (rc == ORV_OK)
            rc = ORV_E_PARSE;
        if (rc == ORV_OK)
            rc = s.move_to(stop);
    }
    // Written only on success, whereas the ids parsed before a failure may already be stored.
    if (rc == ORV_OK && chars_consumed != nullptr)
        *chars_consumed = s.pos;
    return rc;
}
