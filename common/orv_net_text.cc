/*
 * Address and subnet text in both directions. The printers build the text
 * through a bounded appender that cuts and terminates; the parsers check
 * the whole text, character by character, before they accept it.
 */
#include "common/orv_net_text.h"

#include <string.h>

#include "common/orv_error.h"
#include "common/orv_mem.h"

namespace {

/* Appends to a caller's buffer, keeping at most size - 1 characters and a
 * terminator; further text is dropped. */
struct orv_net_text_out {
    char *buf;
    size_t size;
    // Characters stored so far, without the terminator; stays below size whenever size is not 0.
    size_t len;

    // Terminates at once, so the buffer holds a valid empty string even if nothing is appended.
    orv_net_text_out(char *b, size_t s) : buf(b), size(s), len(0)
    {
        if (size != 0)
            buf[0] = '\0';
    }
    void put(const char *s)
    {
        // With size 0 there is no room even for the terminator, and the write to buf[len] below
        // would fall outside the buffer.
        if (size == 0)
            return;
        // The + 1 reserves the terminator's place: a size of 4 and the text "12345" leave "123".
        while (*s != '\0' && len + 1 < size)
            buf[len++] = *s++;
        buf[len] = '\0';
    }
    void put_char(char c)
    {
        const char s[2] = {c, '\0'};
        put(s);
    }
    void put_dec(orv_uint32_t v)
    {
        // Ten digits for 4294967295 plus the terminator. The digits are produced last first, so
        // the array is filled from its end.
        char digits[11];
        char *p = digits + sizeof(digits);
        *--p = '\0';
        // The body runs at least once, so that 0 prints as "0" rather than as nothing.
        do {
            *--p = (char)('0' + v % 10);
            v /= 10;
        } while (v != 0);
        put(p);
    }
};

void orv_net_ipv4_text(orv_net_addr_bytes_ipv4_t addr, orv_net_text_out *out)
{
    // The address is held in network order, so its bytes in memory are already the dotted parts
    // from left to right.
    const orv_uint8_t *b = (const orv_uint8_t *)&addr;
    for (int i = 0; i < 4; i++) {
        if (i != 0)
            out->put_char('.');
        out->put_dec(b[i]);
    }
}

bool orv_net_is_digit(char c) { return c >= '0' && c <= '9'; }

int orv_net_hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

/* The decimal rules of orv_net_decimal_text_to_num over [s, e). */
orv_status_t orv_net_decimal_span(const char *s, const char *e, orv_uint32_t max, orv_uint32_t *num)
{
    *num = 0;
    // Refuses empty text and leading zeros: "0" is accepted, "01" is not. The s == e test must
    // come first because *s may not be read on an empty span.
    if (s == e || (*s == '0' && e - s > 1))
        return ORV_E_INVAL;
    // Accumulated in 64 bits and checked after each digit, so v never exceeds max before the next
    // multiplication and cannot wrap. With max 4294967295, "4294967296" is refused at its last
    // digit.
    orv_uint64_t v = 0;
    for (const char *p = s; p != e; p++) {
        if (!orv_net_is_digit(*p))
            return ORV_E_INVAL;
        v = v * 10 + (orv_uint64_t)(*p - '0');
        if (v > max)
            return ORV_E_INVAL;
    }
    *num = (orv_uint32_t)v;
    return ORV_OK;
}

/* Four dotted decimal parts over [s, e) into four bytes. */
orv_status_t orv_net_ipv4_span(const char *s, const char *e, orv_uint8_t *bytes)
{
    for (int part = 0; part < 4; part++) {
        const char *dot = s;
        while (dot != e && *dot != '.')
            dot++;
        // The first three parts must end at a dot and the fourth at the end of the span. "1.2.3"
        // fails at its third part, "1.2.3.4.5" at its fourth.
        if ((part < 3) != (dot != e))
            return ORV_E_INVAL; /* too few or too many parts */
        orv_uint32_t v;
        orv_status_t st = orv_net_decimal_span(s, dot, 255, &v);
        if (st != ORV_OK)
            return st;
        bytes[part] = (orv_uint8_t)v;
        // Steps over the dot only if there is one, so s never moves past e.
        s = dot + (dot != e);
    }
    return ORV_OK;
}

/* A run of ':'-separated groups over [s, e) (empty allowed), the last one
 * optionally a dotted IPv4 part when may_end_ipv4. Each group becomes two
 * bytes in words; *count is the number of 16-bit groups produced. */
orv_status_t orv_net_ipv6_groups(const char *s, const char *e, bool may_end_ipv4, orv_uint8_t *words, int *count)
{
    *count = 0;
    // Either side of "::" may be empty, as in "::1" or "fe80::", so no groups is a success here;
    // callers judge the count.
    if (s == e)
        return ORV_OK;
    for (;;) {
        const char *colon = s;
        while (colon != e && *colon != ':')
            colon++;
        if (colon == s)
            return ORV_E_INVAL; /* empty group: a stray ':' */
        if (memchr(s, '.', (size_t)(colon - s)) != nullptr) {
            // A dotted part fills two groups, so it must be the last one and at most six may
            // precede it: 6 + 2 = 8.
            if (!may_end_ipv4 || colon != e || *count > 6)
                return ORV_E_INVAL;
            orv_status_t st = orv_net_ipv4_span(s, colon, words + 2 * *count);
            if (st != ORV_OK)
                return st;
            *count += 2;
            return ORV_OK;
        }
        // Four hex digits keep v within 16 bits, and the count limit keeps the writes below inside
        // the 16 bytes of words.
        if (colon - s > 4 || *count >= 8)
            return ORV_E_INVAL;
        unsigned v = 0;
        for (const char *p = s; p != colon; p++) {
            int h = orv_net_hex_value(*p);
            if (h < 0)
                return ORV_E_INVAL;
            v = v * 16 + (unsigned)h;
        }
        // High byte first, as the address is held in network order: "1a2b" gives 1a, 2b.
        words[2 * *count] = (orv_uint8_t)(v >> 8);
        words[2 * *count + 1] = (orv_uint8_t)v;
        ++*count;
        if (colon == e)
            return ORV_OK;
        s = colon + 1;
        if (s == e)
            return ORV_E_INVAL; /* trailing single ':' */
    }
}

/* The IPv6 address text over [s, e) (no scope) into sixteen bytes. */
orv_status_t orv_net_ipv6_span(const char *s, const char *e, orv_uint8_t *bytes)
{
    const char *gap = nullptr;
    // Advances one character at a time, so ":::" matches at two neighbouring positions and is
    // refused like two separate gaps.
    for (const char *p = s; p + 1 < e; p++) {
        if (p[0] == ':' && p[1] == ':') {
            if (gap != nullptr)
                return ORV_E_INVAL; /* a second "::", or ":::" */
            gap = p;
        }
    }
    // The two sides are parsed apart because the tail's place depends on how many groups it turns
    // out to have. It also means bytes is not touched until the whole text has been accepted.
    orv_uint8_t head[16] = {}, tail[16] = {};
    int nhead = 0, ntail = 0;
    orv_status_t st;
    if (gap == nullptr) {
        st = orv_net_ipv6_groups(s, e, true, head, &nhead);
        if (st != ORV_OK)
            return st;
        // Without "::" nothing can fill in for absent groups, so all eight must be written out; a
        // dotted ending counts as two.
        if (nhead != 8)
            return ORV_E_INVAL;
        memcpy(bytes, head, 16);
        return ORV_OK;
    }
    // A dotted IPv4 part is refused here because it may only end the whole address, and "::"
    // follows this side.
    st = orv_net_ipv6_groups(s, gap, false, head, &nhead);
    if (st != ORV_OK)
        return st;
    st = orv_net_ipv6_groups(gap + 2, e, true, tail, &ntail);
    if (st != ORV_OK)
        return st;
    if (nhead + ntail > 7)
        return ORV_E_INVAL; /* "::" must stand for at least one group */
    memset(bytes, 0, 16);
    memcpy(bytes, head, (size_t)(2 * nhead));
    memcpy(bytes + 16 - 2 * ntail, tail, (size_t)(2 * ntail));
    return ORV_OK;
}

} // namespace

// Writes without a size check: text needs room for 39 characters (eight groups of four digits,
// seven colons) and the terminator.
void orv_net_ipv6_text_format(const orv_uint8_t *ipv6_bytes, char *text)
{
    unsigned groups[8];
    for (int i = 0; i < 8; i++)
        groups[i] = (unsigned)ipv6_bytes[2 * i] << 8 | ipv6_bytes[2 * i + 1];

    int best = -1, best_len = 0;
    for (int i = 0; i < 8;) {
        if (groups[i] != 0) {
            i++;
            continue;
        }
        int j = i;
        while (j < 8 && groups[j] == 0)
            j++;
        // The strict comparison keeps the first of equally long runs. A run of one also counts, so
        // 2001:db8:0:1:1:1:1:1 prints as "2001:db8::1:1:1:1:1", which orv_net_ipv6_span reads
        // back.
        if (j - i > best_len) {
            best = i;
            best_len = j - i;
        }
        i = j;
    }

    static const char hex[] = "0123456789abcdef";
    char *p = text;
    for (int i = 0; i < 8; i++) {
        if (i == best) {
            *p++ = ':';
            *p++ = ':';
            // Together with the loop's own i++ this lands on the first group after the run.
            i += best_len - 1;
            continue;
        }
        // The group right after the run gets no colon, since "::" already supplied it. If there is
        // no zero group, best + best_len is -1, which no index equals.
        if (i != 0 && i != best + best_len)
            *p++ = ':';
        bool started = false;
        for (int shift = 12; shift >= 0; shift -= 4) {
            unsigned nib = (groups[i] >> shift) & 0xF;
            // Skips leading zeros but keeps the last digit: 0x0db8 prints as "db8" and a zero
            // group outside the chosen run as "0".
            if (nib != 0 || started || shift == 0) {
                *p++ = hex[nib];
                started = true;
            }
        }
    }
    *p = '\0';
}

void orv_net_addr_to_string(const orv_net_addr_t *addr, char *buf, orv_uint32_t size, orv_bool_t show_port)
{
    orv_net_text_out out(buf, size);
    if (addr == nullptr) {
        out.put("(null)");
        return;
    }
    switch (addr->type) {
    case ORV_NET_ADDR_TYPE_NONE:
        out.put("(invalid)");
        return;
    case ORV_NET_ADDR_TYPE_IPV4:
        orv_net_ipv4_text(addr->u.ipv4.addr, &out);
        if (show_port) {
            out.put_char(':');
            out.put_dec(orv_net_swap16(addr->u.ipv4.port));
        }
        return;
    case ORV_NET_ADDR_TYPE_IPV6: {
        char text[ORV_NET_IPV6_TEXT_SIZE];
        orv_net_ipv6_text_format(addr->u.ipv6.addr.addr, text);
        // The brackets separate the address's own colons from the one before the port, as in
        // "[fe80::1%3]:443". Without a port they are left out.
        if (show_port)
            out.put_char('[');
        out.put(text);
        // Scope 0 stands for no scope and is not printed. The scope is held in network order, so
        // it is swapped before printing.
        if (addr->u.ipv6.scope_id != 0) {
            out.put_char('%');
            out.put_dec(orv_net_swap32(addr->u.ipv6.scope_id));
        }
        if (show_port) {
            out.put("]:");
            out.put_dec(orv_net_swap16(addr->u.ipv6.port));
        }
        return;
    }
    default:
        out.put("(unknown netaddr)");
        return;
    }
}

void orv_net_prefix_length_t_to_string(orv_net_prefix_length_t length, char *buf, size_t size)
{
    orv_net_text_out out(buf, size);
    out.put_dec(length);
}

void orv_net_subnet_to_string(const orv_net_subnet_t *subnet, char *buf, size_t size)
{
    orv_net_text_out out(buf, size);
    if (size == 0)
        return;
    if (subnet == nullptr) {
        out.put("(null)");
        return;
    }
    orv_net_prefix_length_t length;
    switch (subnet->type) {
    case ORV_NET_ADDR_TYPE_NONE:
        out.put("(invalid)");
        return;
    case ORV_NET_ADDR_TYPE_IPV4:
        orv_net_ipv4_text(subnet->u.ipv4.addr, &out);
        length = subnet->u.ipv4.length;
        break;
    case ORV_NET_ADDR_TYPE_IPV6: {
        char text[ORV_NET_IPV6_TEXT_SIZE];
        orv_net_ipv6_text_format(subnet->u.ipv6.addr.addr, text);
        out.put(text);
        length = subnet->u.ipv6.length;
        break;
    }
    default:
        out.put("(unknown subnet type)");
        return;
    }
    out.put_char('/');
    out.put_dec(length);
}

// Splits an address into separate texts. Each buffer must have the full size of its own constant,
// since no sizes are passed in; port_text and scope_text may be null. The type is checked before
// any write, so an empty or unknown address leaves the buffers untouched.
orv_status_t orv_net_addr_to_text(const orv_net_addr_t *addr, char *addr_text, char *port_text, char *scope_text)
{
    if (addr == nullptr || addr_text == nullptr)
        return ORV_E_INVAL;
    orv_net_port_t port;
    switch (addr->type) {
    case ORV_NET_ADDR_TYPE_IPV4: {
        orv_net_text_out out(addr_text, ORV_NET_IPV4_TEXT_SIZE);
        orv_net_ipv4_text(addr->u.ipv4.addr, &out);
        port = addr->u.ipv4.port;
        break;
    }
    case ORV_NET_ADDR_TYPE_IPV6:
        orv_net_ipv6_text_format(addr->u.ipv6.addr.addr, addr_text);
        port = addr->u.ipv6.port;
        // Writes the scope even when it is 0, unlike orv_net_addr_to_string. For an IPv4 address
        // scope_text is not written at all.
        if (scope_text != nullptr) {
            orv_net_text_out out(scope_text, ORV_NET_SCOPE_TEXT_SIZE);
            out.put_dec(orv_net_swap32(addr->u.ipv6.scope_id));
        }
        break;
    default:
        return ORV_E_INVAL;
    }
    if (port_text != nullptr) {
        orv_net_text_out out(port_text, ORV_NET_PORT_TEXT_SIZE);
        out.put_dec(orv_net_swap16(port));
    }
    return ORV_OK;
}

orv_status_t orv_net_decimal_text_to_num(const char *text, orv_uint32_t max, orv_uint32_t *num)
{
    if (num == nullptr)
        return ORV_E_INVAL;
    *num = 0;
    if (text == nullptr)
        return ORV_E_INVAL;
    return orv_net_decimal_span(text, text + strlen(text), max, num);
}

orv_status_t orv_net_hex_text_to_num(const char *text, orv_uint32_t *num)
{
    if (num == nullptr)
        return ORV_E_INVAL;
    *num = 0;
    if (text == nullptr)
        return ORV_E_INVAL;
    size_t n = strlen(text);
    // One or two digits, so the result fits a byte: "ff" gives 255. No prefix is accepted; "0x"
    // passes this length test but fails on the 'x'.
    if (n == 0 || n > 2)
        return ORV_E_INVAL;
    orv_uint32_t v = 0;
    for (size_t i = 0; i < n; i++) {
        int h = orv_net_hex_value(text[i]);
        if (h < 0)
            return ORV_E_INVAL;
        v = v * 16 + (orv_uint32_t)h;
    }
    *num = v;
    return ORV_OK;
}

// Accepts an address only as a whole. The type is set last in both branches, so after a parse
// failure it is still 0, whatever bytes the arm may already hold.
orv_status_t orv_net_text_to_addr(const char *addr_text, const char *port_text, const char *scope_text,
                                  orv_net_addr_t *addr)
{
    if (addr == nullptr || addr_text == nullptr)
        return ORV_E_INVAL;
    memset(addr, 0, sizeof(*addr));
    const char *end = addr_text + strlen(addr_text);
    orv_uint32_t port = 0;
    if (port_text != nullptr) {
        orv_status_t st = orv_net_decimal_text_to_num(port_text, 65535, &port);
        if (st != ORV_OK)
            return st;
    }

    // A colon decides the family, since IPv6 text has at least one and dotted IPv4 text none. On
    // the IPv4 path scope_text is ignored, and a '%' in the address fails as a non-digit.
    if (strchr(addr_text, ':') == nullptr) {
        // The four parts are stored as bytes in text order, which is already network order, so
        // only the port needs a swap.
        orv_status_t st = orv_net_ipv4_span(addr_text, end, (orv_uint8_t *)&addr->u.ipv4.addr);
        if (st != ORV_OK)
            return st;
        addr->type = ORV_NET_ADDR_TYPE_IPV4;
        addr->u.ipv4.port = orv_net_swap16((orv_uint16_t)port);
        return ORV_OK;
    }

    const char *percent = strchr(addr_text, '%');
    orv_status_t st = orv_net_ipv6_span(addr_text, percent != nullptr ? percent : end, addr->u.ipv6.addr.addr);
    if (st != ORV_OK)
        return st;
    orv_uint32_t scope = 0;
    // A non-empty scope_text wins over a scope after '%', and the latter is then not examined.
    // Otherwise the '%' part is used and must be decimal: "fe80::1%3" gives 3, while
    // "fe80::1%eth0" fails.
    if (scope_text != nullptr && scope_text[0] != '\0')
        st = orv_net_decimal_text_to_num(scope_text, 0xFFFFFFFFu, &scope);
    else if (percent != nullptr)
        st = orv_net_decimal_span(percent + 1, end, 0xFFFFFFFFu, &scope);
    else if (scope_text != nullptr)
        st = ORV_E_INVAL; /* a given but empty scope text */
    if (st != ORV_OK)
        return st;
    addr->type = ORV_NET_ADDR_TYPE_IPV6;
    addr->u.ipv6.scope_id = orv_net_swap32(scope);
    addr->u.ipv6.port = orv_net_swap16((orv_uint16_t)port);
    return ORV_OK;
}

orv_status_t orv_net_text_to_subnet(const char *text, orv_net_subnet_t *subnet)
{
    if (subnet == nullptr || text == nullptr)
        return ORV_E_INVAL;
    memset(subnet, 0, sizeof(*subnet));
    size_t n = strlen(text);
    // Refuses a slash with nothing before or after it. The n != 0 test guards text[n - 1]; empty
    // text goes on and is refused by the address parser.
    if (n != 0 && (text[0] == '/' || text[n - 1] == '/'))
        return ORV_E_INVAL;
    // The address part needs its own terminator where the slash stands, and text is const, so the
    // split is made in a copy.
    char *copy = (char *)orv_malloc(n + 1, ORV_MEM_POOL_ID__ORV_MAIN);
    if (copy == nullptr)
        return ORV_E_NOMEM;
    memcpy(copy, text, n + 1);
    char *slash = strchr(copy, '/');
    if (slash != nullptr)
        *slash = '\0';

    orv_net_addr_t addr;
    orv_status_t st = orv_net_text_to_addr(copy, nullptr, nullptr, &addr);
    orv_uint32_t length = 0;
    if (st == ORV_OK) {
        orv_uint32_t max = addr.type == ORV_NET_ADDR_TYPE_IPV4 ? ORV_NET_IPV4_MAX_PREFIX : ORV_NET_IPV6_MAX_PREFIX;
        if (slash != nullptr)
            st = orv_net_decimal_text_to_num(slash + 1, max, &length);
        else
            length = max;
    }
    // Freed before the status is looked at, so success and failure both release the copy. slash
    // points into it and must not be used afterwards.
    orv_free(copy, n + 1, ORV_MEM_POOL_ID__ORV_MAIN);
    if (st != ORV_OK)
        return st;
    subnet->type = addr.type;
    if (addr.type == ORV_NET_ADDR_TYPE_IPV4) {
        subnet->u.ipv4.addr = addr.u.ipv4.addr;
        subnet->u.ipv4.length = (orv_net_prefix_length_t)length;
    } else {
        subnet->u.ipv6.addr = addr.u.ipv6.addr;
        subnet->u.ipv6.length = (orv_net_prefix_length_t)length;
    }
    return ORV_OK;
}
