/* Name sets: short names read from a text file, kept in an AA tree by
 * name, each with a mark a tool sets when it meets the name. */
#include <stddef.h>

#include "common/orv_ctype.h"
#include "common/orv_error.h"
#include "common/orv_fileio.h"
#include "common/orv_log.h"
#include "common/orv_mem.h"
#include "common/orv_string.h"
#include "rm/util/user/orv_rm_dbraw.h"

namespace {

// Reads a text file of names into a tree and keeps a seen mark on each. orv_rm_dbraw_namelist_init
// must come first, since it tells the tree where node and name lie in an element.
// orv_rm_dbraw_namelist_read then adds the names, marking sets seen on those met, and the report
// lists the rest. The tree owns its elements until orv_rm_dbraw_namelist_free.
constexpr size_t line_max = 1023;

/* Reads the next line of at most line_max characters (a longer line
 * goes on in the next call) without its newline; false at the end. */
struct line_reader_t {
    orv_fileio_handle_t *h;
    char buf[4096];
    size_t len = 0, pos = 0;
    bool eof = false;

    bool fill()
    {
        if (eof)
            return false;
        orv_fileio_offset_t n = 0;
        orv_status_t st = orv_fileio_read(h, buf, sizeof(buf), &n);
        if (st != ORV_OK || n == 0)
            eof = true;
        len = (size_t)n;
        pos = 0;
        return len != 0;
    }

    bool next(char *out)
    {
        size_t n = 0;
        // Tells an empty line from the end of input, as both leave out empty. A line of exactly
        // 1023 characters fills out before its newline is read, so the next call returns an empty
        // line, which the caller skips.
        bool any = false;
        while (n < line_max) {
            if (pos == len && !fill())
                break;
            any = true;
            char c = buf[pos++];
            if (c == '\n')
                break;
            out[n++] = c;
        }
        out[n] = '\0';
        return any;
    }
};

} // namespace

void orv_rm_dbraw_namelist_init(orv_aatree_t *nameset)
{
    orv_aatree_init_real(nameset, offsetof(orv_rm_dbraw_namelist_elem_t, node),
                         offsetof(orv_rm_dbraw_namelist_elem_t, name), orv_aatree_string_compare);
}

// Adds to what the tree already holds. When memory runs out, the names added so far stay and are
// the caller's to free.
orv_status_t orv_rm_dbraw_namelist_read(orv_aatree_t *nameset, const char *path)
{
    line_reader_t r;
    if (orv_fileio_open(path, ORV_FILEIO_READ_ONLY, &r.h) != ORV_OK)
        return ORV_E_RM_UTIL_NO_FILE;
    orv_status_t st = ORV_OK;
    char line[line_max + 1];
    while (st == ORV_OK && r.next(line)) {
        // "  vol1  # old" is cut to "  vol1  ", then to "  vol1", and the name starts at "vol1".
        // Blanks inside a name are kept.
        char *hash = strchr(line, '#');
        if (hash != nullptr)
            *hash = '\0';
        size_t n = strlen(line);
        while (n > 0 && orv_isspace((unsigned char)line[n - 1]))
            line[--n] = '\0';
        char *name = line;
        while (*name != '\0' && orv_isspace((unsigned char)*name))
            name++;
        if (*name == '\0')
            continue;
        char shortname[32] = {};
        orv_generic_strncpy(shortname, name, sizeof(shortname) - 1);
        /* The name as stored: its first 31 characters. */
        if (orv_aatree_get(nameset, shortname) != nullptr)
            continue;
        auto *e = (orv_rm_dbraw_namelist_elem_t *)orv_malloc_zero(sizeof(orv_rm_dbraw_namelist_elem_t),
                                                                  ORV_MEM_POOL_ID__ORV_MAIN);
        if (e == nullptr) {
            st = ORV_E_NOMEM;
            break;
        }
        // Copies the whole zero-filled buffer, terminator included.
        memcpy(e->name, shortname, sizeof(e->name));
        e->seen = 0;
        orv_aatree_ins(nameset, e);
    }
    (void)orv_fileio_close(&r.h);
    return st;
}

// The name is compared as given, so the caller passes it as stored: trimmed and at most 31
// characters.
orv_bool_t orv_rm_dbraw_namelist_mark(orv_aatree_t *nameset, const char *name)
{
    auto *e = (orv_rm_dbraw_namelist_elem_t *)orv_aatree_get(nameset, name);
    if (e == nullptr)
        return ORV_FALSE;
    e->seen = 1;
    return ORV_TRUE;
}

orv_bool_t orv_rm_dbraw_namelist_contains(const orv_aatree_t *nameset, const char *name)
{
    return orv_aatree_get(nameset, name) != nullptr;
}

void orv_rm_dbraw_namelist_free(orv_aatree_t *nameset)
{
    void *e;
    while ((e = orv_aatree_first(nameset)) != nullptr) {
        // Unlinked before it is freed, because the tree node is part of the element. The tree ends
        // up empty.
        orv_aatree_del(nameset, e);
        orv_free(e, sizeof(orv_rm_dbraw_namelist_elem_t), ORV_MEM_POOL_ID__ORV_MAIN);
    }
}

orv_bool_t orv_rm_dbraw_namelist_report_unmarked(const char *progname, const orv_aatree_t *nameset,
                                                 const char *heading)
{
    orv_bool_t logged = ORV_FALSE;
    for (auto *e = (const orv_rm_dbraw_namelist_elem_t *)orv_aatree_first(nameset); e != nullptr;
         e = (const orv_rm_dbraw_namelist_elem_t *)orv_aatree_next(nameset, e)) {
        if (e->seen != 0)
            continue;
        // The heading is logged once, ahead of the first unmarked name, and not at all when every
        // name was seen.
        if (!logged)
            orv_log(ORV_LOG_WARNING, ORV_LOG_PRINT, "%s: %s\n", progname, heading);
        orv_log(ORV_LOG_WARNING, ORV_LOG_PRINT, "%s:   %s\n", progname, e->name);
        logged = ORV_TRUE;
    }
    return logged;
}
