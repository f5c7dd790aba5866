/*
 * The directory parser over arbitrary pages, in every mode, and over
 * arbitrary file-manager readdir entries. The first bytes choose the mode,
 * the starting phase, the skip and the directory offset; the page is an
 * exact-size heap copy, so a read past its end is a sanitizer fault. The
 * parser must answer one of its statuses, consume no more than the page,
 * and hand the sink only names that lie in the page.
 */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "common/orv_thread.h"
#include "fs/client/orv_fs_client_cache_orvnode.h"
#include "fs/client/orv_fs_client_llapi_parse.h"
#include "fs/client/orv_fs_client_packed_args.h"
#include "fuzz/orv_fuzz_codec.h"

namespace {

// Feeds one page to the directory parser, or turns it into readdir entries for the file-manager
// parser, with the cache and statahead operations replaced by stubs. Five control bytes choose the
// setup and the rest becomes the page. The stubbed lookup always yields this node, which lets the
// entry point check the result of a search by address. The sink checks each name against page
// bounds held in globals, so these must be set before either parser runs.
orv_fs_client_cache_orvnode_t found_node;
const orv_uint8_t *page_lo, *page_hi;

// Refuses a name whose length ends in three one bits, such as 7, 15 or 23, as if the caller's
// buffer were full, so the parser's early stop is exercised as well.
orv_status_t fill(void *, const orv_fs_client_llapi_dirent_t *e, orv_uint64_t, orv_uint64_t)
{
    if (page_lo != nullptr)
        orv_fuzz_check(e->name >= page_lo && e->name + e->name_len < page_hi);
    return (e->name_len & 7) == 7 ? ORV_E_BUF_TOO_SMALL : ORV_OK;
}

void install_ops(void)
{
    orv_fs_client_llapi_parse_ops_t ops = {};
    ops.node_lookup = [](orv_fs_client_cache_orvnode_t *, const orv_stor_obj_id_t *, const orv_uint8_t *,
                         orv_uint32_t, orv_uint8_t, orv_fs_client_cache_orvnode_t **out) -> orv_status_t {
        *out = &found_node;
        return ORV_OK;
    };
    // Releasing does nothing because found_node is static and holds no counted reference.
    ops.node_release = [](orv_fs_client_cache_orvnode_t *) {};
    ops.coherent_get = [](orv_fs_client_llapi_state_t *, orv_fs_client_cache_orvnode_t *,
                          void (*)(orv_status_t, void *, void *), void *) -> orv_status_t { return ORV_OK; };
    // Always allowing statahead lets the parser reach the statahead call, whose stub does no work.
    ops.statahead_allowed = [](orv_fs_client_cache_orvnode_t *, orv_fs_client_snapmap_t *, orv_uint32_t,
                               orv_uint32_t) { return (orv_bool_t)ORV_TRUE; };
    ops.statahead = [](orv_fs_client_llapi_state_t *, orv_fs_client_cache_orvnode_t *, orv_fs_client_snapmap_t *,
                       const orv_fs_dir_ent_v1_t *, orv_uint8_t,
                       const orv_fs_client_llapi_pathname_t *) -> orv_status_t { return ORV_OK; };
    orv_fs_client_llapi_parse_set_ops(&ops);
}

// The closed set of answers for orv_fs_client_llapi_parse_dir; the readdir path is held to a
// smaller one. A new status in the parser has to be added here or the check fails.
bool known(orv_status_t st)
{
    switch (st) {
    case 0: case 22: case 36: case 6521: case 6522: case 6523: case 6528: case 6705:
        return true;
    default:
        return false;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    orv_fuzz_runtime();
    static orv_fs_client_packed_args_t pa;
    static bool started = [] {
        orv_mutex_init(&pa.lock);
        orv_cond_init(&pa.cond);
        // The packed arguments and the state embedded in them point at each other, so the pair
        // must stay at one address; a static object does.
        pa.state = &pa.llapi_state;
        pa.llapi_state.packed_args = &pa;
        install_ops();
        return true;
    }();
    (void)started;
    // Five control bytes and at least one byte of page are needed.
    if (size < 6)
        return 0;
    const uint8_t how = data[0];
    const orv_uint32_t mode = 1 + how % 6; /* 6: the file-manager readdir */
    // The two bytes are read low byte first. The result runs from 0 to 4199, so the skip can lie
    // beyond the end of even a full 4096-byte page.
    const orv_uint32_t skip = (orv_uint32_t)(data[1] | data[2] << 8) % 4200;
    // The offset is zero or a multiple of 4096: a byte of 7 gives 3 * 4096 = 12288.
    const orv_uint64_t dir_offset = (data[3] & 1) ? 4096u * (data[3] >> 1) : 0;
    const orv_uint8_t flags = data[4];
    std::vector<orv_uint8_t> page(data + 5, data + size);
    if (page.size() > 4096)
        page.resize(4096);
    if (page.empty())
        return 0;
    // The vector may keep spare capacity after the resize, so the parser gets a block of exactly
    // the page's size instead.
    orv_uint8_t *buf = static_cast<orv_uint8_t *>(malloc(page.size()));
    memcpy(buf, page.data(), page.size());
    const orv_uint32_t len = (orv_uint32_t)page.size();

    orv_fs_client_cache_orvnode_t dir{};
    dir.type = (flags & 0x40) ? ORV_FS_CLIENT_ORVNODE_TYPE_FILE : ORV_FS_CLIENT_ORVNODE_TYPE_DIR;
    // Header lengths are multiples of 8, from 0 to 504. The same low bits also feed rec.flags
    // below, so flags 0x05 means a 40-byte header and record flags 5.
    dir.u.dir.header_len = (orv_uint16_t)(flags & 0x3f) * 8;
    orv_fs_client_llapi_parse_rec_t rec{};
    orv_fs_client_llapi_dirent_sink_t sink = {nullptr, fill, nullptr};
    rec.sink = &sink;
    // Either the directory ends with this page or it has 4096 more bytes to come.
    rec.dir_len = (flags & 0x80) ? len : len + 4096;
    rec.flags = flags & 5;
    page_lo = buf;
    page_hi = buf + len;

    if (mode == 6) {
        /* Entries: type, name length, then the name; names point into buf. */
        std::vector<orv_fm_readdir_ent_t> ents;
        for (orv_uint32_t at = 0; at + 2 <= len && ents.size() < 64;) {
            orv_fm_readdir_ent_t e{};
            e.type = buf[at];
            const orv_uint32_t n = buf[at + 1];
            at += 2;
            // A name that would run past the page ends the list; the entries gathered before it
            // are still parsed.
            if (at + n > len)
                break;
            e.name.size = n;
            e.name.data = buf + at;
            e.ent_offset = at;
            // An odd name length makes the next offset equal to this entry's own, an even one
            // moves it on. With at = 2, a length of 4 gives 102 and a length of 5 gives 2.
            e.next_ent_offset = at + (n & 1 ? 0 : n + 96);
            ents.push_back(e);
            at += n;
        }
        // The pointer is taken only after the last push_back, which may move the entries. Their
        // names point into buf, so buf is freed after the parse.
        orv_fm_readdir_ent_a arr = {(orv_rpc_arrdim_t)ents.size(), ents.data()};
        orv_uint64_t pos = 0;
        orv_status_t st = orv_fs_client_llapi_parse_fm_readdir(&pa.llapi_state, &arr, &dir, nullptr, &rec, &pos);
        orv_fuzz_check(st == 0 || st == 22 || st == 36);
        free(buf);
        return 0;
    }

    orv_fs_client_llapi_pathname_block_t block{};
    orv_fs_client_llapi_pathname_t name{};
    orv_uint8_t text[] = {5, 'a', 0};
    name.path = text;
    name.length = 2;
    orv_fuzz_check(orv_fs_client_llapi_pathname_block_init(&block, &name) == ORV_OK);
    orv_uint8_t new_name[] = {1, 'n', 'e', 'w', 0};
    orv_fs_client_llapi_pathname_t nn{};
    nn.path = new_name;
    nn.length = 4;
    rec.new_name = &nn;
    // Lengths run from 96 to 695, tied to the skip: a skip of 700 gives 196.
    rec.new_ent_len = 96 + (skip % 600);
    rec.new_ent_type = 2;
    orv_uint32_t ps = (how & 0x40) ? ORV_FS_CLIENT_PARSE_STATE__ENTRIES : ORV_FS_CLIENT_PARSE_STATE__START;
    if (mode == 3 || mode == 4)
        ps = ORV_FS_CLIENT_PARSE_STATE__ENTRIES;
    orv_uint32_t consumed = 0;
    orv_fs_client_cache_orvnode_t *found = nullptr;
    // Modes 3 and 4 always start at the first byte in the entries phase; the other modes take the
    // input's skip and phase.
    orv_status_t st = orv_fs_client_llapi_parse_dir(&pa.llapi_state, buf, (mode == 3 || mode == 4) ? 0 : skip, len,
                                                    &dir, dir_offset, mode, &block, nullptr, &rec, &ps, &consumed,
                                                    &found);
    orv_fuzz_check(known(st));
    orv_fuzz_check(consumed <= len);
    // Success in mode 1 must hand back the stub's node; in other modes found is not checked.
    if (st == 0 && mode == 1)
        orv_fuzz_check(found == &found_node);
    orv_fs_client_llapi_pathname_block_destroy(&block);
    free(buf);
    return 0;
}
