/*
 * Decoder of printf-style records (type 12, "printf"): the writer stored
 * the module, the message number, the argument kinds and the arguments as
 * 32-bit words; the text comes from the module's table. The text is split
 * into fragments at its conversions ("%%" and "~~" are text), and each
 * fragment is formatted with the next kind's value, once its conversion is
 * one that kind accepts and its words lie inside the record.
 */
#include "utils/trace/orv_logsift_trace_printf.h"

#include <stdlib.h>
#include <string.h>

#include "common/orv_error.h"
#include "common/orv_trace_format.h"
#include "utils/trace/orv_logsift.h"

namespace {

// Rebuilds the text of a printf-style record from a message table and the argument words stored in
// the record. The module id selects a table and the event number a text in it; the text is then
// cut at its conversions, and each piece is printed with the next argument. A packed field of
// kinds tells how many words an argument takes and which conversions may print it. One cursor over
// the words is passed from piece to piece, so the order matters and the first failure ends the
// message. Two static buffers serve texts of usual length, so calls must not overlap.
constexpr orv_uint32_t kPrintfHeader = 68, kPrintfMin = 72, kMaxSize = 1000000;
constexpr size_t kDataCount = 24, kTraceFormat = 28, kPrintfFile = 32, kPrintfLine = 64;
// kTooFewWords means that the record ran out of words, kNotPrinted that the kind or its conversion
// was refused. orv_logsift_printf_message turns both into kNotPrinted.
constexpr orv_status_t kTooFewWords = 22, kNotPrinted = 49;
constexpr orv_uint32_t kKinds = ORV_TRACE_PRINTF_MAX_ARGS;
/* a message's conversions at most (the longest text has far fewer) */
constexpr orv_uint32_t kMaxConversions = 64;
constexpr size_t kMsgBuf = 1024;

/* The kinds' accepted conversions (prefix, length letters, conversion,
 * flags and width left out) and complaints. */
struct orv_logsift_printf_kind_t {
    const char *const *accepted;
    const char *complaint;
};
// Compared with the bare conversion name, so "%08x" matches "%x" here, while "%ld" matches nothing
// and is refused.
const char *const orv_logsift_printf_int32_convs[] = {"%d", "%u", "%x", "~d", "~u", "~x", "~hu", "%hx", "~hx", nullptr};
const char *const orv_logsift_printf_int64_convs[] = {"~lu", "~ld", "~lx", "~qu", "~qd", "~qx", "%qu", "%qd", "%qx",
                                                      nullptr};
const char *const orv_logsift_printf_ptr_convs[] = {"%p", "~p", "~P", nullptr};
const char *const orv_logsift_printf_str_convs[] = {"%s", "~s", nullptr};
const char *const orv_logsift_printf_status_convs[] = {"~E", nullptr};
const char *const orv_logsift_printf_mgr_convs[] = {"~M", nullptr};
const char *const orv_logsift_printf_obj_convs[] = {"~I", nullptr};
const char *const orv_logsift_printf_ts_convs[] = {"~T", nullptr};
const char *const orv_logsift_printf_id_convs[] = {"~i", nullptr};
// Indexed by kind, in step with kWordsById: kind 3 picks the 64-bit conversions here and two words
// there. A new kind needs a row in both. Rows without a list must be handled in
// orv_logsift_printf_fragment before the lookup, as the conversion check reads the list without a
// null test.
const orv_logsift_printf_kind_t orv_logsift_printf_kinds[] = {
    {nullptr, nullptr},
    {orv_logsift_printf_int32_convs, "orv_logsift_printf_int32: unrecognized fmt_string \"%s\"\n"},
    {orv_logsift_printf_int32_convs, "orv_logsift_printf_int32: unrecognized fmt_string \"%s\"\n"},
    {orv_logsift_printf_int64_convs, "orv_logsift_printf_int64: unrecognized fmt_string \"%s\"\n"},
    {orv_logsift_printf_int64_convs, "orv_logsift_printf_int64: unrecognized fmt_string \"%s\"\n"},
    {orv_logsift_printf_ptr_convs, "orv_logsift_printf_pointer: invalid fmt_string \"%s\"\n"},
    {orv_logsift_printf_str_convs, "orv_logsift_printf_string: invalid fmt_string \"%s\"\n"},
    {orv_logsift_printf_status_convs, "orv_logsift_printf_status: invalid fmt_string \"%s\"\n"},
    {orv_logsift_printf_mgr_convs, "orv_logsift_printf_mgr_id: invalid fmt_string \"%s\"\n"},
    {orv_logsift_printf_obj_convs, "orv_logsift_printf_obj_id: invalid fmt_string \"%s\"\n"},
    {orv_logsift_printf_ts_convs, "orv_logsift_printf_timespec: invalid fmt_string \"%s\"\n"},
    {nullptr, nullptr},
    {nullptr, nullptr},
    {orv_logsift_printf_id_convs, "orv_logsift_printf_orv_id: invalid fmt_string \"%s\"\n"},
};
// A kind is a five-bit value taken from the record, so it can be up to 31 while the table has 14
// rows; it must be compared with this before it is used as an index.
constexpr orv_uint32_t kValidKinds = sizeof(orv_logsift_printf_kinds) / sizeof(orv_logsift_printf_kinds[0]);

/* Words of the in-memory values passed by address. */
constexpr orv_uint32_t kWordsById[kValidKinds] = {0, 1, 1, 2, 2, 2, 0, 1, 2, ORV_TRACE_ARG_STOR_OBJ_ID_WORDS, 2, 0, 0,
                                                  ORV_TRACE_ARG_IDENTITY_BYTES / 4};

/* The argument words of one record, taken in order. */
struct orv_logsift_printf_args {
    const orv_uint8_t *data;
    // used never passes count, which keeps left() from wrapping below zero. Every reader checks
    // left() before it calls word() or moves used.
    orv_uint32_t count, used = 0;
    orv_uint32_t word(orv_uint32_t i) const { return orv_logsift_get<orv_uint32_t>(data, 4 * (used + i)); }
    orv_uint32_t left() const { return count - used; }
};

/* Whether c starts a conversion at text[i] (not "%%" or "~~"). */
bool orv_logsift_printf_is_conv(const char *text, size_t i)
{
    // A lone "%" at the end of the text counts as a conversion, since the next character is then
    // the terminator. Its name is just "%", which no list accepts.
    return (text[i] == '%' || text[i] == '~') && text[i + 1] != text[i];
}

/* The conversion at conv without flags and width: "%d", "~lu", ... */
void orv_logsift_printf_conv_name(const char *conv, char *out, size_t size)
{
    size_t n = 0, i = 1;
    out[n++] = conv[0];
    // strchr also finds the terminating zero of its set, so the end of the text has to be tested
    // separately, or the loop would run past it. A "*" width is not skipped: "%*d" becomes "%*"
    // and is refused, which matters because it would take an extra argument.
    while (conv[i] != '\0' && strchr("-+ #0123456789.", conv[i]) != nullptr)
        i++;
    // Room is kept for the conversion letter and the terminator. "%-08lx rest" gives "%lx".
    while (conv[i] != '\0' && strchr("hlqLjzt", conv[i]) != nullptr && n + 2 < size)
        out[n++] = conv[i++];
    if (conv[i] != '\0' && n + 1 < size)
        out[n++] = conv[i];
    out[n] = '\0';
}

// This check is what allows a fragment to be used as a format string: its conversion has to fit
// the type of the argument that its kind supplies.
bool orv_logsift_printf_accepts(const char *const *accepted, const char *conv)
{
    char name[8];
    orv_logsift_printf_conv_name(conv, name, sizeof(name));
    for (; *accepted != nullptr; accepted++)
        if (strcmp(*accepted, name) == 0)
            return true;
    return false;
}

/* A stack trace: "_{a|b|...}_", then the fragment's text after "~R" or
 * "~S" when it starts with one. */
orv_status_t orv_logsift_printf_stack(const char *frag, orv_logsift_printf_args *a)
{
    orv_logsift_printf("_{");
    bool first = true;
    for (;;) {
        if (a->left() == 0)
            return kTooFewWords;
        // Addresses are word pairs, high word first. The words 0, 0x10, 0, 0x20, 0, 0 print
        // "_{10|20}_" and use all six. A single word left over ends the trace whatever its value,
        // as it cannot form an address.
        if (a->left() == 1 || (a->word(0) == 0 && a->word(1) == 0)) {
            /* the zero address ends it (its first word when that is all) */
            a->used += a->left() == 1 ? 1 : 2;
            break;
        }
        orv_uint64_t addr = ((orv_uint64_t)a->word(0) << 32) | a->word(1);
        a->used += 2;
        orv_logsift_printf(first ? "~lx" : "|~lx", addr);
        first = false;
    }
    orv_logsift_printf("}_");
    if ((frag[0] == '~' && (frag[1] == 'R' || frag[1] == 'S')) && frag[2] != '\0')
        orv_logsift_printf("%s", frag + 2);
    return ORV_OK;
}

/* The text of kind 6: up to its zero byte, never past the record's words;
 * a record may hold more words than any writer's, so a longer text gets a
 * buffer of its own. */
char orv_logsift_printf_text[4 * ORV_TRACE_PRINTF_MAX_WORDS + 1];

/* Prints one fragment with its kind's value; conv is its conversion. */
orv_status_t orv_logsift_printf_fragment(const char *frag, const char *conv, orv_uint32_t kind,
                                         orv_logsift_printf_args *a)
{
    // Kind 0 has no argument. The fragment is printed through "%s", so a conversion in it appears
    // as written and takes no words.
    if (kind == 0) {
        orv_logsift_printf("%s", frag);
        return ORV_OK;
    }
    if (kind >= kValidKinds) {
        // Once arguments have been used, part of the line is already out; it is ended so that the
        // error starts on its own line.
        if (a->used != 0)
            orv_logsift_printf("\n");
        orv_logsift_error("orv_logsift_printf: invalid format (~u) in switch at ~F\n", kind);
        return kNotPrinted;
    }
    // Stack kinds are handled before the table lookup, because they take a varying number of words
    // and are not formatted by the fragment's conversion.
    if (kind == ORV_TRACE_ARG_STACK_R || kind == ORV_TRACE_ARG_STACK_S)
        return orv_logsift_printf_stack(frag, a);
    const orv_logsift_printf_kind_t &k = orv_logsift_printf_kinds[kind];
    if (conv == nullptr || !orv_logsift_printf_accepts(k.accepted, conv)) {
        orv_logsift_error(k.complaint, frag);
        return kNotPrinted;
    }
    if (kind == ORV_TRACE_ARG_STRING) {
        orv_uint32_t avail = 4 * a->left();
        if (avail == 0) {
            orv_logsift_error(k.complaint, frag);
            return kTooFewWords;
        }
        const char *src = reinterpret_cast<const char *>(a->data) + 4 * a->used;
        // The search for the zero byte is limited to the words left, so a text without one ends
        // with the record's arguments.
        size_t len = strnlen(src, avail);
        // Both choices have room for len characters and the terminator; only the allocated one is
        // freed below.
        char *text = len < sizeof(orv_logsift_printf_text) ? orv_logsift_printf_text
                                                            : static_cast<char *>(malloc(len + 1));
        if (text == nullptr)
            return ORV_E_NOMEM;
        memcpy(text, src, len);
        text[len] = '\0';
        // The text and its zero byte are rounded up to whole words: "abc" takes (3 + 4) / 4 = 1
        // word, "abcd" takes (4 + 4) / 4 = 2. Without a zero byte all the remaining words are used
        // up.
        a->used += len == avail ? a->left() : (orv_uint32_t)((len + 1 + 3) / 4);
        orv_logsift_printf(frag, text);
        if (text != orv_logsift_printf_text)
            free(text);
        return ORV_OK;
    }
    orv_uint32_t words = kWordsById[kind];
    if (words > a->left()) {
        orv_logsift_error(k.complaint, frag);
        return kTooFewWords;
    }
    // Must hold the largest count in kWordsById, since the loop below copies that many words
    // without another check.
    orv_uint32_t w[ORV_TRACE_ARG_IDENTITY_BYTES / 4];
    for (orv_uint32_t i = 0; i < words; i++)
        w[i] = a->word(i);
    a->used += words;
    // Integers, statuses and pointers are passed by value, the other kinds as the address of w. In
    // a 64-bit value the first word is the high half: 1 and 2 give 0x100000002.
    switch (kind) {
    case ORV_TRACE_ARG_INT32:
    case ORV_TRACE_ARG_UINT32:
    case ORV_TRACE_ARG_STATUS: orv_logsift_printf(frag, w[0]); break;
    case ORV_TRACE_ARG_INT64:
    case ORV_TRACE_ARG_UINT64: orv_logsift_printf(frag, ((orv_uint64_t)w[0] << 32) | w[1]); break;
    case ORV_TRACE_ARG_POINTER:
        orv_logsift_printf(frag, (void *)(uintptr_t)(((orv_uint64_t)w[0] << 32) | w[1]));
        break;
    default: orv_logsift_printf(frag, (const void *)w); break;
    }
    return ORV_OK;
}

orv_status_t orv_logsift_lib_printf_start(void) { return ORV_OK; }
orv_status_t orv_logsift_lib_printf_stop(void) { return ORV_OK; }
const char *orv_logsift_lib_printf_version(void) { return nullptr; }
orv_uint32_t orv_logsift_lib_printf_min_size(orv_uint32_t) { return kPrintfMin; }

orv_uint32_t orv_logsift_rec_module(const void *p) { return (orv_logsift_get<orv_uint32_t>(p, 0) >> 16) & 0xFF; }

orv_uint32_t orv_logsift_lib_printf_struct_size(const void *p, orv_uint32_t)
{
    if (orv_logsift_printf_table(orv_logsift_rec_module(p)) == nullptr)
        return 0;
    orv_uint64_t n = orv_logsift_get<orv_uint32_t>(p, kDataCount);
    // The count is widened first, because 4 * 0x40000000 would wrap to 0 in 32 bits; here it
    // exceeds kMaxSize and gives 0. Three words give 68 + 12 = 80, and a count of 0 still means 72
    // bytes.
    orv_uint64_t size = n == 0 ? kPrintfMin : kPrintfHeader + 4 * n;
    return size >= kPrintfMin && size <= kMaxSize ? (orv_uint32_t)size : 0;
}

// Checks just the module; the message number is checked later, in orv_logsift_printf_record.
orv_bool_t orv_logsift_lib_printf_validate(const void *p, orv_uint32_t)
{
    orv_uint32_t module = orv_logsift_rec_module(p);
    if (orv_logsift_printf_table(module) != nullptr)
        return ORV_TRUE;
    orv_logsift_error("logsift (printf): unknown module ~u\n", module);
    return ORV_FALSE;
}

orv_status_t orv_logsift_lib_printf_summary(orv_logsift_summary_t *summary, const void *, orv_uint32_t)
{
    summary->description = "trace_printf";
    return ORV_OK;
}

// Returns ORV_OK even when the message could not be printed. A caller that needs the outcome has
// to use orv_logsift_printf_record.
orv_status_t orv_logsift_lib_printf_detailed(const void *p, orv_uint32_t size)
{
    (void)orv_logsift_printf_record(p, size);
    return ORV_OK;
}

} // namespace

// Returns a pointer into the static tables, which the caller must not free, or nullptr for a
// module without one.
const orv_logsift_printf_table_t *orv_logsift_printf_table(orv_uint32_t module)
{
    for (orv_uint32_t i = 0; i < orv_logsift_printf_table_count; i++)
        if (orv_logsift_printf_tables[i].module == module)
            return &orv_logsift_printf_tables[i];
    return nullptr;
}

orv_status_t orv_logsift_printf_record(const void *rec, orv_uint32_t size)
{
    if (size < kPrintfMin)
        return ORV_E_INVAL;
    orv_uint32_t module = orv_logsift_rec_module(rec), number = orv_logsift_rec_event(rec);
    const orv_logsift_printf_table_t *t = orv_logsift_printf_table(module);
    if (t == nullptr) {
        orv_logsift_error("logsift (printf): module ~u is not in switch\n", module);
        return ORV_E_INVAL;
    }
    // The number indexes the texts directly, so a table of 10 messages allows 0 to 9.
    if (number >= t->count) {
        orv_logsift_error("logsift (printf): message number ~u is larger than the number of messages (~u) in "
                          "module %s\n",
                          number, t->count, t->name);
        return ORV_E_INVAL;
    }
    return orv_logsift_printf_message(t->texts[number], rec, size);
}

orv_status_t orv_logsift_printf_message(const char *text, const void *rec, orv_uint32_t size)
{
    if (size < kPrintfMin)
        return ORV_E_INVAL;
    orv_logsift_printf_header(rec, "PRINTF", "(none)", ORV_LOGSIFT_CTX_OWN);
    orv_logsift_printf(" ");

    /* the text without one final line feed, in a buffer of its own */
    size_t len = strlen(text);
    // The file name and line number follow on the same line, so the text's own line feed has to
    // go.
    if (len > 0 && text[len - 1] == '\n')
        len--;
    static char fixed[kMsgBuf];
    // A writable copy is needed because the fragments are cut by writing zeros into it, and the
    // caller's text must stay as it is.
    char *msg = len < sizeof(fixed) ? fixed : static_cast<char *>(malloc(len + 1));
    if (msg == nullptr) {
        orv_logsift_printf(" logsift (printf): failed to allocate msg\n");
        return ORV_E_NOMEM;
    }
    memcpy(msg, text, len);
    msg[len] = '\0';

    size_t conv[kMaxConversions];
    orv_uint32_t nconv = 0;
    for (size_t i = 0; i < len; i++) {
        if (orv_logsift_printf_is_conv(msg, i)) {
            if (nconv < kMaxConversions)
                conv[nconv++] = i;
        } else if ((msg[i] == '%' || msg[i] == '~') && msg[i + 1] == msg[i]) {
            // Skips the second character of the pair. Otherwise the "%d" inside "%%d" would be
            // taken for a conversion and use up an argument.
            i++;
        }
    }
    orv_logsift_printf_args a;
    a.data = static_cast<const orv_uint8_t *>(rec) + kPrintfHeader;
    orv_uint32_t words = orv_logsift_get<orv_uint32_t>(rec, kDataCount);
    // The stored word count is capped by what the record can hold: a record of 80 bytes has at
    // most (80 - 68) / 4 = 3 words, even if it claims 100.
    a.count = words < (size - kPrintfHeader) / 4 ? words : (size - kPrintfHeader) / 4;
    orv_uint32_t format = orv_logsift_get<orv_uint32_t>(rec, kTraceFormat);
    orv_status_t st = ORV_OK;
    if (nconv == 0) {
        orv_logsift_printf("%s", msg);
    } else {
        for (orv_uint32_t f = 0; f < nconv; f++) {
            // The first fragment also takes the text before its conversion: "a %d b %s" is cut
            // into "a %d b " and "%s".
            size_t from = f == 0 ? 0 : conv[f], to = f + 1 < nconv ? conv[f + 1] : len;
            char saved = msg[to];
            msg[to] = '\0';
            // Fragments beyond the number of kinds that the field can hold get kind 0 and are
            // printed as plain text.
            orv_uint32_t kind = f < kKinds ? (format >> (ORV_TRACE_ARG_BITS * f)) & 0x1F : 0;
            st = orv_logsift_printf_fragment(msg + from, msg + conv[f], kind, &a);
            if (st != ORV_OK && kind < kValidKinds && orv_logsift_printf_kinds[kind].complaint != nullptr &&
                f + 1 < nconv)
                orv_logsift_error(orv_logsift_printf_kinds[kind].complaint, msg + from);
            // The overwritten character is the first one of the next fragment's conversion, so it
            // must be put back before the next round.
            msg[to] = saved;
            // After a failure the cursor no longer matches the kinds, so the remaining fragments
            // are dropped. The file name and line are still printed below.
            if (st != ORV_OK) {
                orv_logsift_error("WRITE MORE CODE: \"%s\" at ~F\n", "");
                st = kNotPrinted;
                break;
            }
        }
    }
    if (msg != fixed)
        free(msg);
    /* the 32-byte name may fill its field without a terminator */
    char file[ORV_TRACE_PRINTF_FILE_SIZE + 1];
    memcpy(file, static_cast<const char *>(rec) + kPrintfFile, ORV_TRACE_PRINTF_FILE_SIZE);
    file[ORV_TRACE_PRINTF_FILE_SIZE] = '\0';
    orv_logsift_printf(" (%s:%d)\n", file, orv_logsift_get<orv_int32_t>(rec, kPrintfLine));
    return st;
}

// Start does nothing, so orv_logsift_printf_record and orv_logsift_printf_message need no set-up
// from this handler.
orv_status_t orv_logsift_lib_printf_register(orv_logsift_event_handler_t *h)
{
    h->module_name = "printf";
    h->module_ev_type = "ORV_TRACE_CODE_PRINTF()";
    h->module_file_name = "utils/trace/orv_logsift_trace_printf";
    h->event_type = ORV_TRACE_CODE_PRINTF;
    h->start = orv_logsift_lib_printf_start;
    h->stop = orv_logsift_lib_printf_stop;
    h->version = orv_logsift_lib_printf_version;
    h->min = orv_logsift_lib_printf_min_size;
    h->size = orv_logsift_lib_printf_struct_size;
    h->validate = orv_logsift_lib_printf_validate;
    h->summary = orv_logsift_lib_printf_summary;
    h->detailed = orv_logsift_lib_printf_detailed;
    return ORV_OK;
}
