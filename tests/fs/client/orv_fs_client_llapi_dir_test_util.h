/*
 * Directory objects for the parser, edit, search and listing tests: a
 * builder of whole entries, an in-memory page cache behind the directory
 * page procedures, and a listing sink that records what it gets.
 */
#pragma once

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "fs/client/orv_fs_client_fm.h"
#include "fs/client/orv_fs_client_llapi_dir_format.h"
#include "fs/client/orv_fs_client_llapi_dir_get_dirents.h"
#include "fs/client/orv_fs_client_llapi_dir_pages.h"
#include "fs/client/orv_fs_client_llapi_dir_search.h"
#include "fs/client/orv_fs_client_llapi_parse.h"

namespace orv_dir_test {

/* One entry: free space when name is empty. */
struct ent {
    orv_uint32_t type;
    orv_uint32_t len;
    std::string name; /* tagged bytes without the terminator ("\x05" "abc") */
    orv_uint64_t obj = 0;
    orv_uint64_t dev = 0x0200000000000001ull;
};

inline void put_ent(orv_uint8_t *at, const ent &e)
{
    orv_fs_dir_ent_v1_t d = {};
    d.ent_len = e.len;
    d.type = e.type;
    d.name_len = (orv_uint16_t)(e.name.empty() ? 0 : e.name.size() + 1);
    if (e.type != ORV_FS_DIR_ENT_NONE) {
        d.obj_id.dev_id = e.dev;
        d.obj_id.obj_id = e.obj;
        d.obj_id.grp_id = 1;
    }
    orv_fs_dir_ent_v1_t_otw_t otw;
    orv_fs_dir_ent_v1_t_marshall(&d, otw);
    memset(at, 0, e.len);
    memcpy(at, otw, sizeof(otw));
    memcpy(at + ORV_FS_DIR_ENT_FIXED_LEN, e.name.data(), e.name.size());
}

/* A directory object: the header (header_len 8 unless given) and the
 * entries from header_len on, page by page as given. */
inline std::vector<orv_uint8_t> object(const std::vector<ent> &ents, orv_uint32_t header_len = 8,
                                       orv_uint16_t version = 1)
{
    std::vector<orv_uint8_t> b(header_len, 0);
    b[0] = (orv_uint8_t)version;
    b[1] = (orv_uint8_t)(version >> 8);
    b[4] = (orv_uint8_t)header_len;
    b[5] = (orv_uint8_t)(header_len >> 8);
    for (const ent &e : ents) {
        const size_t at = b.size();
        b.resize(at + e.len);
        put_ent(b.data() + at, e);
    }
    return b;
}

/* Fills a page from `from` with free entries of at most 4096 bytes. */
inline void pad_page(std::vector<ent> &ents, orv_uint32_t from)
{
    orv_uint32_t left = ORV_FS_DIR_PAGE_SIZE - from % ORV_FS_DIR_PAGE_SIZE;
    if (left != ORV_FS_DIR_PAGE_SIZE)
        ents.push_back({ORV_FS_DIR_ENT_NONE, left, ""});
}

inline std::string tagged_ascii(const std::string &s) { return std::string("\x05") + s; }
inline std::string tagged_utf8(const std::string &s) { return std::string("\x01") + s; }

/* The pages of one directory node, cached or not, behind the page
 * procedures; counts the lookups. */
struct page_cache {
    struct page {
        orv_uint8_t bytes[ORV_FS_DIR_PAGE_SIZE];
        bool loaded;
        bool held;
        bool no_cache;
    };
    std::map<orv_uint64_t, page> pages; /* by index */
    int lookups = 0;
    int releases = 0;
    bool marked = false;
    int drops = 0;
    int invalidations = 0; /* the file manager layer's data invalidations */

    void cache(const std::vector<orv_uint8_t> &obj)
    {
        for (size_t off = 0; off < obj.size(); off += ORV_FS_DIR_PAGE_SIZE) {
            page &p = pages[off / ORV_FS_DIR_PAGE_SIZE];
            memset(p.bytes, 0, sizeof(p.bytes));
            memcpy(p.bytes, obj.data() + off, std::min<size_t>(ORV_FS_DIR_PAGE_SIZE, obj.size() - off));
            p.loaded = true;
        }
    }
    orv_uint8_t *at(orv_uint64_t offset) { return pages.at(offset / 4096).bytes + offset % 4096; }
    void install();
    /* The file manager layer's namespace procedures: a directory's data
     * invalidation drops every page (counted); undone by passing null to
     * orv_fs_client_fm_set_namespace_ops. */
    static void install_namespace_ops();
    static void uninstall()
    {
        orv_fs_client_llapi_dir_page_ops_t none = {};
        orv_fs_client_llapi_dir_pages_set_ops(&none);
    }
};

inline page_cache *the_cache;

inline void page_cache::install()
{
    the_cache = this;
    orv_fs_client_llapi_dir_page_ops_t ops = {};
    ops.lookup = [](orv_fs_client_cache_orvnode_t *, orv_uint64_t offset, orv_bool_t existing, void **out,
                    orv_bool_t *loaded) -> orv_status_t {
        the_cache->lookups++;
        auto it = the_cache->pages.find(offset / 4096);
        if (it == the_cache->pages.end() || !it->second.loaded) {
            if (existing)
                return ORV_E_NOT_FOUND;
            page &p = the_cache->pages[offset / 4096];
            p.loaded = false;
            p.held = true;
            *out = &p;
            *loaded = ORV_FALSE;
            return ORV_OK;
        }
        it->second.held = true;
        *out = &it->second;
        *loaded = ORV_TRUE;
        return ORV_OK;
    };
    ops.address = [](void *p) { return static_cast<page *>(p)->bytes; };
    ops.release = [](void *p) {
        the_cache->releases++;
        auto *pg = static_cast<page *>(p);
        pg->held = false;
        if (pg->no_cache || !pg->loaded)
            for (auto it = the_cache->pages.begin(); it != the_cache->pages.end(); ++it)
                if (&it->second == pg) {
                    the_cache->pages.erase(it);
                    break;
                }
    };
    ops.drop_if_marked = [](orv_fs_client_cache_orvnode_t *) -> orv_bool_t {
        if (!the_cache->marked)
            return ORV_FALSE;
        the_cache->marked = false;
        the_cache->pages.clear();
        return ORV_TRUE;
    };
    ops.drop_all = [](orv_fs_client_cache_orvnode_t *) -> orv_status_t {
        the_cache->drops++;
        the_cache->pages.clear();
        return ORV_OK;
    };
    ops.set_read_in_flight = [](void *) {};
    ops.set_loaded = [](void *p) { static_cast<page *>(p)->loaded = true; };
    ops.set_load_error = [](void *p) { static_cast<page *>(p)->loaded = false; };
    ops.set_no_cache = [](void *p) { static_cast<page *>(p)->no_cache = true; };
    orv_fs_client_llapi_dir_pages_set_ops(&ops);
}

inline void page_cache::install_namespace_ops()
{
    orv_fs_client_fm_namespace_ops_t ns = {};
    ns.name_remove = [](orv_fs_client_cache_orvnode_t *) {};
    ns.data_invalidate = [](orv_fs_client_cache_orvnode_t *) -> orv_status_t {
        the_cache->invalidations++;
        the_cache->pages.clear();
        return ORV_OK;
    };
    ns.deprecate_caps = [](orv_fs_client_cache_orvnode_t *, orv_uint32_t) -> orv_status_t { return ORV_OK; };
    orv_fs_client_fm_set_namespace_ops(&ns);
}

/* A sink that records names (text after the tag) and positions, refusing
 * from entry number `refuse_at` (0-based) on. */
struct sink {
    struct got {
        std::string name;
        orv_uint8_t type;
        orv_uint64_t offset, pos_after, pos_prev;
    };
    std::vector<got> got;
    size_t refuse_at = (size_t)-1;
    orv_uint64_t position = 0;
    orv_fs_client_llapi_dirent_sink_t rec = {this, fill, &position};

    static orv_status_t fill(void *user, const orv_fs_client_llapi_dirent_t *e, orv_uint64_t after,
                             orv_uint64_t prev)
    {
        auto *s = static_cast<sink *>(user);
        if (s->got.size() >= s->refuse_at)
            return ORV_E_BUF_TOO_SMALL;
        s->got.push_back({std::string(reinterpret_cast<const char *>(e->name) + 1, e->name_len - 1), e->obj_type,
                          e->offset, after, prev});
        s->position = after;
        return ORV_OK;
    }
    std::vector<std::string> names() const
    {
        std::vector<std::string> n;
        for (const auto &g : got)
            n.push_back(g.name);
        return n;
    }
};

/* A synchronous search of dir (dir_len bytes) for an ASCII name, in the
 * frame *pa (taken on the first call), as the VFS glue asks it. */
inline orv_status_t search_in(orv_fs_client_packed_args_t **pa, orv_fs_client_cache_orvnode_t *dir,
                              const std::string &name, orv_uint64_t dir_len)
{
    if (*pa == nullptr)
        *pa = _orv_fs_client_packed_args_get(ORV_FS_CLIENT_OP__DIR__SEARCH, 0);
    (*pa)->common.orvnodes[0] = dir;
    auto *s = orv_fs_client_llapi_dir_search_of(*pa);
    memset(s, 0, sizeof(*s));
    static orv_fs_client_llapi_pathname_t rec;
    static std::string text;
    text = tagged_ascii(name);
    rec = {};
    rec.path = reinterpret_cast<orv_uint8_t *>(text.data());
    rec.length = (orv_uint32_t)text.size();
    s->name = &rec;
    s->dir_len = dir_len;
    s->parse_flags = 4;
    return orv_fs_client_llapi_dir_search(*pa, nullptr);
}

/* A synchronous listing of dir from *pos into sk, in the frame *pa. */
inline orv_status_t list_in(orv_fs_client_packed_args_t **pa, orv_fs_client_cache_orvnode_t *dir, sink &sk,
                            orv_uint64_t *pos, orv_uint64_t dir_len, orv_uint32_t access_class, orv_uint32_t caches)
{
    if (*pa == nullptr)
        *pa = _orv_fs_client_packed_args_get(ORV_FS_CLIENT_OP__DIR__READ, 0);
    (*pa)->common.orvnodes[0] = dir;
    auto *g = orv_fs_client_llapi_dir_get_dirents_of(*pa);
    memset(g, 0, sizeof(*g));
    static orv_uint64_t len;
    len = dir_len;
    g->position = pos;
    g->dir_len = &len;
    g->sink = &sk.rec;
    g->access_class = access_class;
    g->mount_caches_dirs = caches;
    return orv_fs_client_llapi_dir_get_dirents(*pa, nullptr);
}

} // namespace orv_dir_test
