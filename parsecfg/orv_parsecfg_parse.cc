/*
 * Parsing a configuration file: the state machine over 1024-byte blocks
 * and its upcalls (entering and leaving sections, storing fields).
 */
#include <string.h>

#include "common/orv_assert.h"
#include "common/orv_ctype.h"
#include "common/orv_error.h"
#include "common/orv_fileio.h"
#include "common/orv_log.h"
#include "parsecfg/orv_parsecfg_int.h"

namespace {

constexpr orv_fileio_offset_t parse_block_size = 1024;
constexpr orv_uint32_t name_keep = ORV_PARSECFG_NAME_MAX - 1;

enum : orv_uint32_t {
    ST_BETWEEN = 1,
    ST_AFTER_LT = 2,
    ST_COMMENT = 4,
    ST_TAG = 6,
    ST_ENTER_UPCALL = 7,
    ST_CLOSE_TAG = 8,
    ST_LEAVE_UPCALL = 9,
    ST_FIELD_NAME = 10,
    ST_BEFORE_EQ = 11,
    ST_AFTER_EQ = 12,
    ST_VALUE = 13,
    ST_FIELD_UPCALL = 14,
};

struct machine {
    orv_parsecfg_handle_t *h;
    orv_uint32_t state;
    char name[ORV_PARSECFG_NAME_MAX];
    orv_uint32_t name_len;
    bool name_too_long;
    char *value;
    size_t value_len;
};

bool parse_is_blank(char c) { return orv_isspace((unsigned char)c) || c == '\\'; }

/* Skips white space and backslashes, counting newlines; false at the end. */
bool skip_white(machine &m, const char *&p)
{
    while (*p != 0 && parse_is_blank(*p)) {
        if (*p == '\n')
            m.h->line++;
        p++;
    }
    return *p != 0;
}

void name_clear(machine &m)
{
    m.name_len = 0;
    m.name[0] = 0;
    m.name_too_long = false;
}

void name_add(machine &m, char c)
{
    if (m.name_len < name_keep) {
        m.name[m.name_len++] = c;
        m.name[m.name_len] = 0;
    } else {
        m.name_too_long = true;
    }
}

void value_free(machine &m)
{
    if (m.value != nullptr)
        orv_parsecfg_free(m.value, m.value_len + 1);
    m.value = nullptr;
    m.value_len = 0;
}

orv_status_t value_append(machine &m, const char *from, size_t n)
{
    char *grown = static_cast<char *>(orv_parsecfg_zalloc(m.value_len + n + 1));
    if (grown == nullptr) {
        value_free(m);
        return ORV_E_NOMEM;
    }
    if (m.value != nullptr)
        memcpy(grown, m.value, m.value_len);
    memcpy(grown + m.value_len, from, n);
    size_t len = m.value_len + n;
    value_free(m);
    m.value = grown;
    m.value_len = len;
    return ORV_OK;
}

/* Collects a tag name up to '>'; 0 with the tag done (*done), or 36. */
orv_status_t tag_name(machine &m, const char *&p, bool *done, const char *too_long_fmt)
{
    *done = false;
    while (*p != 0 && *p != '>')
        name_add(m, *p++);
    if (*p == 0)
        return ORV_OK;
    p++;
    if (m.name_too_long) {
        orv_printf(too_long_fmt, m.name, m.h->path, (int)m.h->line);
        return ORV_E_PARSE;
    }
    *done = true;
    return ORV_OK;
}

/* Runs the machine over text from p until an upcall state or the end. */
orv_status_t parse_data(machine &m, const char *&p)
{
    for (;;) {
        switch (m.state) {
        case ST_BETWEEN:
            if (!skip_white(m, p))
                return ORV_OK;
            name_clear(m);
            if (*p == '<') {
                p++;
                m.state = ST_AFTER_LT;
            } else {
                m.state = ST_FIELD_NAME;
            }
            break;
        case ST_AFTER_LT:
            if (*p == 0)
                return ORV_OK;
            if (*p == '!') {
                p++;
                m.state = ST_COMMENT;
            } else if (*p == '/') {
                p++;
                name_clear(m);
                m.state = ST_CLOSE_TAG;
            } else {
                name_clear(m);
                m.state = ST_TAG;
            }
            break;
        case 3:
        case ST_COMMENT:
        case 5:
            while (*p != 0 && *p != '>')
                p++;
            if (*p == 0)
                return ORV_OK;
            p++;
            m.state = ST_BETWEEN;
            break;
        case ST_TAG:
        case ST_CLOSE_TAG: {
            bool done = false;
            bool open = m.state == ST_TAG;
            orv_status_t rc =
                tag_name(m, p, &done,
                         open ? "parsecfg error: Section tag is too long: \"%s\"\n\t At location (%s:~d)\n"
                              : "parsecfg error: Leave section tag is too long: \"%s\"\n\t At location (%s:~d)\n");
            if (rc != ORV_OK || !done)
                return rc;
            m.state = open ? ST_ENTER_UPCALL : ST_LEAVE_UPCALL;
            return ORV_OK;
        }
        case ST_FIELD_NAME:
            while (*p != 0 && !orv_isspace((unsigned char)*p) && *p != '=')
                name_add(m, *p++);
            if (*p == 0)
                return ORV_OK;
            if (m.name_too_long) {
                orv_printf("parsecfg error: Field name is too long: \"%s\"\n\t At location (%s:~d)\n", m.name,
                           m.h->path, (int)m.h->line);
                return ORV_E_PARSE;
            }
            m.state = ST_BEFORE_EQ;
            break;
        case ST_BEFORE_EQ:
            if (!skip_white(m, p))
                return ORV_OK;
            if (*p != '=') {
                orv_printf("parsecfg error: Missing '%c' in field \"%s\"\n\t At location (%s:~d)\n", '=', m.name,
                           m.h->path, (int)m.h->line);
                return ORV_E_PARSE;
            }
            p++;
            m.state = ST_AFTER_EQ;
            break;
        case ST_AFTER_EQ:
            if (!skip_white(m, p))
                return ORV_OK;
            m.state = ST_VALUE;
            break;
        case ST_VALUE: {
            const char *end = p;
            while (*end != 0 && *end != ';')
                end++;
            if (end > p) {
                orv_status_t rc = value_append(m, p, (size_t)(end - p));
                if (rc != ORV_OK)
                    return rc;
            }
            p = end;
            if (*p == 0)
                return ORV_OK;
            p++;
            m.state = ST_FIELD_UPCALL;
            return ORV_OK;
        }
        case ST_ENTER_UPCALL: orv_panic("ENTER_SECTION_UPCALL is an illegal parse state");
        case ST_LEAVE_UPCALL: orv_panic("LEAVE_SECTION_UPCALL is an illegal parse state");
        case ST_FIELD_UPCALL: orv_panic("FIELD_VALUE_UPCALL is an illegal parse state");
        default: orv_panic("orv_parsecfg_parse_data entered an illegal parse state");
        }
    }
}

orv_parsecfg_section_t *find_section(orv_parsecfg_section_t *list, const char *name)
{
    for (; list != nullptr; list = list->next)
        if (strcmp(list->name, name) == 0)
            return list;
    return nullptr;
}

void **parse_slot_at(void *structure, size_t offset)
{
    return reinterpret_cast<void **>(static_cast<char *>(structure) + offset);
}

orv_status_t enter_section(orv_parsecfg_handle_t *h, void *top, const char *name)
{
    orv_parsecfg_section_t *open = h->parse_stack;
    orv_parsecfg_section_t *s = nullptr;
    if (open != nullptr) {
        s = find_section(open->subsections, name);
        if (s == nullptr) {
            orv_printf("parsecfg error: unrecognized subsection named \"%s\" in section \"%s\"\n", name, open->name);
            return ORV_E_PARSE;
        }
    } else {
        if (h->sections == nullptr) {
            orv_printf("parsecfg: the parsecfg handle has no defined sections\n");
            return ORV_E_PARSE;
        }
        s = find_section(h->sections, name);
        if (s == nullptr) {
            orv_printf("parsecfg error: unrecognized subsection named \"%s\" in document\n", name);
            return ORV_E_PARSE;
        }
        if (s == h->include_section) {
            s->parent = nullptr;
            s->section_struct_ptr = nullptr;
            h->parse_stack = s;
            return ORV_OK;
        }
    }
    void *parent_struct = open != nullptr ? open->section_struct_ptr : top;
    if (parent_struct == nullptr) {
        /* Only the include section has no structure, and it has no
         * subsections. */
        return ORV_E_PARSE;
    }
    void *inst = orv_parsecfg_zalloc(s->struct_size);
    if (inst == nullptr)
        return ORV_E_PARSE;
    void **slot = parse_slot_at(parent_struct, s->offset);
    if (*slot == nullptr) {
        *slot = inst;
    } else if (s->flags & ORV_PARSECFG_ALLOW_ARRAY_OF_SECTIONS) {
        void *last = *slot;
        while (*parse_slot_at(last, s->link_offset) != nullptr)
            last = *parse_slot_at(last, s->link_offset);
        *parse_slot_at(last, s->link_offset) = inst;
    } else {
        orv_parsecfg_free(inst, s->struct_size);
        orv_printf("parsecfg: array of \"%s\" sections is not permitted\n", name);
        return ORV_E_PARSE;
    }
    s->parent = open;
    s->section_struct_ptr = inst;
    h->parse_stack = s;
    return ORV_OK;
}

orv_status_t leave_section(orv_parsecfg_handle_t *h)
{
    orv_parsecfg_section_t *open = h->parse_stack;
    if (open == nullptr) {
        orv_printf("parsecfg: handle ~p has a NULL parse_stack\n", (void *)h);
        return ORV_E_PARSE;
    }
    h->parse_stack = open->parent;
    open->section_struct_ptr = nullptr;
    open->parent = nullptr;
    return ORV_OK;
}

orv_status_t handle_field(orv_parsecfg_handle_t *h, const char *name, const char *value, size_t n)
{
    orv_parsecfg_section_t *open = h->parse_stack;
    if (open == nullptr) {
        orv_printf("parsecfg error: found field named \"%s\", but not in any section.\n\t At location (%s:~d)\n", name,
                   h->path, (int)h->line);
        return ORV_E_PARSE;
    }
    const orv_parsecfg_field_t *f = open->fields;
    while (f != nullptr && strcmp(f->name, name) != 0)
        f = f->next;
    if (f == nullptr) {
        orv_printf("parsecfg error: no field named \"%s\" in section \"%s\"\n\t At location (%s:~d)\n", name,
                   open->name, h->path, (int)h->line);
        return ORV_E_PARSE;
    }
    char *dest = open->section_struct_ptr != nullptr ? static_cast<char *>(open->section_struct_ptr) + f->offset
                                                     : nullptr;
    return orv_parsecfg_set_field_value(h, f, dest, value != nullptr ? value : "", n);
}

/* Clears what a parse left in the schema's descriptors. */
void reset_open(orv_parsecfg_section_t *s)
{
    for (; s != nullptr; s = s->next) {
        s->parent = nullptr;
        s->section_struct_ptr = nullptr;
        reset_open(s->subsections);
    }
}

/* Frees every structure hung below the top-level one, then it. */
void free_result(orv_parsecfg_handle_t *h, void *top)
{
    orv_parsecfg_section_t root{};
    root.struct_size = h->struct_size;
    root.subsections = h->sections;
    orv_parsecfg_free_tree(&root, top);
}

orv_status_t run(orv_parsecfg_handle_t *h, machine &m, char *text, void *top)
{
    for (;;) {
        orv_fileio_offset_t got = 0;
        orv_status_t rc = orv_fileio_read(h->file, text, parse_block_size, &got);
        if (rc != ORV_OK)
            return rc;
        text[got] = 0;
        const char *p = text;
        for (;;) {
            rc = parse_data(m, p);
            if (rc != ORV_OK)
                return rc;
            if (m.state == ST_ENTER_UPCALL) {
                if (h->flags & ORV_PARSECFG_VERBOSE_SECTIONS)
                    orv_printf("parsecfg: entering section [%s]\n", m.name);
                m.state = ST_BETWEEN;
                rc = enter_section(h, top, m.name);
            } else if (m.state == ST_LEAVE_UPCALL) {
                if (h->flags & ORV_PARSECFG_VERBOSE_SECTIONS)
                    orv_printf("parsecfg: leaving section [%s]\n", m.name);
                m.state = ST_BETWEEN;
                rc = leave_section(h);
            } else if (m.state == ST_FIELD_UPCALL) {
                m.state = ST_BETWEEN;
                rc = handle_field(h, m.name, m.value, m.value_len);
                value_free(m);
            } else {
                break;
            }
            if (rc != ORV_OK)
                return rc;
        }
        /* The machine stops at the first zero byte; one inside the block
         * would leave the rest of it unread. */
        if (p != text + got) {
            orv_printf("parsecfg error: zero byte in the file\n\t At location (%s:~d)\n", h->path, (int)h->line);
            return ORV_E_PARSE;
        }
        if (got < parse_block_size)
            return ORV_OK;
    }
}

} // namespace

orv_status_t orv_parsecfg_parse(orv_parsecfg_handle_t *h, const char *path, void **result)
{
    *result = nullptr;
    orv_status_t rc = orv_fileio_open(path, ORV_FILEIO_READ_ONLY, &h->file);
    if (rc != ORV_OK)
        return rc;
    void *top = orv_parsecfg_zalloc(h->struct_size);
    char *text = static_cast<char *>(orv_parsecfg_zalloc(parse_block_size + 1));
    if (top == nullptr || text == nullptr) {
        orv_fileio_close(&h->file);
        orv_parsecfg_free(top, h->struct_size);
        orv_parsecfg_free(text, parse_block_size + 1);
        return ORV_E_NOMEM;
    }
    machine m{};
    m.h = h;
    m.state = ST_BETWEEN;
    h->path = path;
    h->line = 0;
    h->parse_stack = nullptr;
    reset_open(h->sections);
    rc = run(h, m, text, top);
    value_free(m); /* a last field whose ';' never came is dropped */
    orv_parsecfg_free(text, parse_block_size + 1);
    h->parse_stack = nullptr;
    reset_open(h->sections);
    h->path = nullptr;
    if (rc != ORV_OK) {
        free_result(h, top);
        orv_fileio_close(&h->file);
        return rc;
    }
    if (orv_fileio_close(&h->file) != ORV_OK)
        orv_printf("parsecfg: warning close failed\n");
    *result = top;
    return ORV_OK;
}
