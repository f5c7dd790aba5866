/* The loopback file manager's directory object (see orv_sim_fm_dir.h). */
#include "sim/realm/fm/orv_sim_fm_dir.h"

#include <cstring>

namespace {

constexpr uint32_t PAGE = 4096, HEADER = 8, FIXED = 96, NAMED_MAX = 608;
constexpr uint32_t ENT_DIR = 1, ENT_FREE = 6;
constexpr uint8_t TAG_UTF8 = 1, TAG_ASCII = 5;

uint32_t round8(uint32_t n) { return (n + 7) & ~7u; }

orv_fs_dir_ent_v1_t unmarshall(const uint8_t *at)
{
    orv_fs_dir_ent_v1_t e{};
    orv_fs_dir_ent_v1_t_unmarshall(at, &e);
    return e;
}

void marshall(uint8_t *at, const orv_fs_dir_ent_v1_t &e)
{
    orv_fs_dir_ent_v1_t_otw_t otw;
    orv_fs_dir_ent_v1_t_marshall(&e, otw);
    memcpy(at, otw, sizeof(otw));
}

/* The tagged, terminated name as the entry stores it. */
std::string tagged(const std::string &name)
{
    bool ascii = true;
    for (unsigned char c : name)
        ascii = ascii && c < 0x80;
    return std::string(1, (char)(ascii ? TAG_ASCII : TAG_UTF8)) + name + std::string(1, '\0');
}

} // namespace

orv_sim_fm_dir_t::orv_sim_fm_dir_t()
{
    orv_fs_dir_header_v1_t h{};
    h.version = 1;
    h.header_len = HEADER;
    orv_fs_dir_header_v1_t_otw_t otw;
    orv_fs_dir_header_v1_t_marshall(&h, otw);
    bytes_.assign(otw, otw + sizeof(otw));
    /* A file manager's directory is whole pages: the first page's rest is
     * free space. */
    bytes_.resize(PAGE);
    put_free(HEADER, PAGE - HEADER);
}

std::vector<orv_sim_fm_dir_t::slot> orv_sim_fm_dir_t::slots() const
{
    std::vector<slot> v;
    for (uint32_t off = HEADER; off + FIXED <= bytes_.size();) {
        const orv_fs_dir_ent_v1_t e = unmarshall(bytes_.data() + off);
        v.push_back({off, e.ent_len, e.type != ENT_FREE});
        off += e.ent_len;
    }
    return v;
}

void orv_sim_fm_dir_t::put_free(uint32_t off, uint32_t len)
{
    memset(bytes_.data() + off, 0, len);
    orv_fs_dir_ent_v1_t e{};
    e.ent_len = len;
    e.type = ENT_FREE;
    marshall(bytes_.data() + off, e);
}

int64_t orv_sim_fm_dir_t::find(const std::string &name) const
{
    const std::string t = tagged(name);
    for (const slot &s : slots()) {
        if (!s.named)
            continue;
        const orv_fs_dir_ent_v1_t e = unmarshall(bytes_.data() + s.off);
        if (e.name_len >= t.size() && memcmp(bytes_.data() + s.off + FIXED, t.data(), t.size()) == 0)
            return s.off;
    }
    return -1;
}

int orv_sim_fm_dir_t::add(const std::string &name, const orv_stor_obj_id_t &obj, uint32_t ent_type,
                          const orv_sm_obj_map_hint_t &hint)
{
    const std::string t = tagged(name);
    if (name.empty() || FIXED + t.size() > NAMED_MAX)
        return 22;
    if (find(name) >= 0)
        return 17;
    uint32_t need = round8(FIXED + (uint32_t)t.size());
    uint32_t at = 0, len = 0;
    for (const slot &s : slots()) {
        if (s.named || s.len < need)
            continue;
        /* The rest becomes a free entry when it can hold one. */
        const uint32_t taken = s.len - need >= FIXED ? need : s.len;
        if (taken > NAMED_MAX) /* a rest too short for an entry past a long one */
            continue;
        at = s.off;
        len = taken;
        if (len < s.len)
            put_free(at + len, s.len - len);
        break;
    }
    if (len == 0) {
        /* No free entry holds it: a new page, the entry first and the
         * rest free space. */
        at = (uint32_t)bytes_.size();
        len = need;
        bytes_.resize(at + PAGE);
        put_free(at + len, PAGE - len);
    }
    memset(bytes_.data() + at, 0, len);
    orv_fs_dir_ent_v1_t e{};
    e.ent_len = len;
    e.type = ent_type;
    /* The name area the entry gives it, as a client's cached page edit
     * writes it. */
    e.name_len = (uint16_t)(len - FIXED);
    e.obj_id = obj;
    e.map_hint = hint;
    marshall(bytes_.data() + at, e);
    memcpy(bytes_.data() + at + FIXED, t.data(), t.size());
    return 0;
}

int orv_sim_fm_dir_t::remove(const std::string &name)
{
    const int64_t off = find(name);
    if (off < 0)
        return 2;
    /* The entry becomes free space as a client's cached page edit makes
     * it: its name and object go, its length, times, flags, generation
     * and map hint stay. */
    orv_fs_dir_ent_v1_t e = unmarshall(bytes_.data() + off);
    e.type = ENT_FREE;
    e.name_len = 0;
    e.obj_id = {};
    e.obj_id_cr_time = {};
    memset(bytes_.data() + off + FIXED, 0, e.ent_len - FIXED);
    marshall(bytes_.data() + off, e);
    /* The pages stay, as the client's cached copy keeps them. */
    return 0;
}

bool orv_sim_fm_dir_t::empty() const
{
    for (const slot &s : slots())
        if (s.named)
            return false;
    return true;
}

uint32_t orv_sim_fm_dir_t::subdirs() const
{
    uint32_t n = 0;
    for (const entry &e : entries())
        n += e.type == ENT_DIR ? 1 : 0;
    return n;
}

std::vector<orv_sim_fm_dir_t::entry> orv_sim_fm_dir_t::entries() const
{
    std::vector<entry> v;
    for (const slot &s : slots()) {
        if (!s.named)
            continue;
        const orv_fs_dir_ent_v1_t e = unmarshall(bytes_.data() + s.off);
        const char *name = reinterpret_cast<const char *>(bytes_.data() + s.off + FIXED);
        /* The tagged name ends at its terminator. */
        const void *nul = e.name_len > 1 ? memchr(name + 1, 0, e.name_len - 1) : nullptr;
        const size_t n = nul != nullptr ? (size_t)(static_cast<const char *>(nul) - name) + 1 : e.name_len;
        v.push_back({s.off, s.len, e.type, e.obj_id, std::string(name, n)});
    }
    return v;
}
