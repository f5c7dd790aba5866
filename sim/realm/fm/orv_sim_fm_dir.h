/*
 * A loopback file manager's directory, kept as a directory object in the
 * client's format and, as a file manager keeps one, in whole 4096-byte
 * pages: the 8-byte header, then whole entries that never cross a page,
 * each page's rest a free entry. A new directory is one page. A removed
 * name leaves a free entry of its length (free entries do not merge, as a
 * client's cached page edit leaves them) and the pages stay; a new name
 * takes the first free entry it fits (split when the rest can hold an
 * entry), else starts a new page. A named entry's name_len is its whole
 * name area. The object's bytes are what the manager writes to the
 * directory's storage object on every change.
 */
#pragma once
#include <stdint.h>
#include <string>
#include <vector>
#include "common/orv_fs_types_marshall.h"

class orv_sim_fm_dir_t {
public:
    orv_sim_fm_dir_t();
    /* 0; 17 the name is there; 22 an empty name or one over 510 bytes.
     * The entry carries the object's map hint (zero without one). */
    int add(const std::string &name, const orv_stor_obj_id_t &obj, uint32_t ent_type,
            const orv_sm_obj_map_hint_t &hint = {});
    /* 0; 2 no such name. */
    int remove(const std::string &name);
    /* No names. */
    bool empty() const;
    /* The entries that name directories. */
    uint32_t subdirs() const;
    /* The entry's offset, or -1. */
    int64_t find(const std::string &name) const;
    const std::vector<uint8_t> &bytes() const { return bytes_; }
    /* One named entry, as a listing hands it out. */
    struct entry {
        uint32_t off, len, type;
        orv_stor_obj_id_t obj;
        std::string tagged; /* the stored name: tag, bytes, terminator */
    };
    /* The named entries in directory order. */
    std::vector<entry> entries() const;

private:
    struct slot {
        uint32_t off, len;
        bool named;
    };
    std::vector<slot> slots() const;
    void put_free(uint32_t off, uint32_t len);
    std::vector<uint8_t> bytes_;
};
