/*
 * Capabilities as the loopback file manager hands them out: each grant
 * becomes the capability's big-endian bytes and the key that goes with
 * them, minted as the loopback storage device checks it (HMAC-SHA-1 of
 * the bytes under the device secret, orv_sim_osd_obj_mint_key), and
 * travels in a map capability's security records (type 2, a key holder
 * of kind 2). A test gives the file manager and the device the same
 * secret (the device reads it from its key file).
 *
 *   orv_sim_fm_caps_t caps(secret);
 *   fm.script({caps.answer({grant})});   // the next reply carries it
 */
#pragma once

#include <stdint.h>

#include <deque>
#include <vector>

#include "sim/realm/fm/orv_sim_fm.h"
#include "sim/realm/orv_sim_realm_sync.h"
#include "storage/sm/common/orv_sm_types_marshall_wire.h"

/* What a capability grants: by default every command on every object. */
struct orv_sim_fm_grant_t {
    uint32_t grp = 0xFFFFFFFF, perm = 0xFFFFFFFF;
    uint64_t obj = 0;     /* 0: any object */
    uint64_t expires = 0; /* ns since the epoch; 0: never */
    bool range = true;
    uint64_t range_off = 0, range_len = ~0ull;
    uint64_t cap_version = 0; /* the object's, as its devices hold it */
};

/* A capability's bytes and its key. */
struct orv_sim_fm_cap_t {
    std::vector<uint8_t> cap;
    uint8_t key[20] = {};
};

/* The capability of g in the form devices read (kind 1, version 1). */
std::vector<uint8_t> orv_sim_fm_cap_bytes(const orv_sim_fm_grant_t &g);

/* Mints g under the 20-byte device secret; false with any other secret. */
bool orv_sim_fm_mint(const std::vector<uint8_t> &secret, const orv_sim_fm_grant_t &g, orv_sim_fm_cap_t *out);

class orv_sim_fm_caps_t {
public:
    explicit orv_sim_fm_caps_t(std::vector<uint8_t> secret) : secret_(std::move(secret)) {}

    /* Mints the grants into a map capability's security records, one per
     * component, kept alive by this object (the reply encodes them). */
    bool fill(const std::vector<orv_sim_fm_grant_t> &grants, orv_sm_map_cap_t *map_cap);
    /* An answer whose map capability (of an obj_get_r_capability or
     * obj_start_write result) carries the grants. The object must outlive
     * the reply. */
    orv_sim_fm_answer_t answer(std::vector<orv_sim_fm_grant_t> grants);
    /* Capabilities minted from now on keep their first bytes only (0: all
     * of them): no device reads them whole, but a pNFS credential's 104
     * bytes can carry their security records. */
    void cut(size_t bytes);

private:
    struct minted {
        std::vector<orv_sim_fm_cap_t> caps;
        std::vector<orv_sm_sec_t> secs;
    };
    std::vector<uint8_t> secret_;
    orv_sim_realm_mutex m_; /* fill runs on the server's threads */
    std::deque<minted> minted_;
    size_t cut_ = 0;
};
