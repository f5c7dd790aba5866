/*
 * The engine's proof: one table of layouts and a reference of each. The
 * reference knows, stripe by stripe, where every data unit and every
 * coding unit of the file lies (written from the layouts' placement
 * rules), and computes what each component must hold from the file's
 * bytes alone: data by the placement, parity through the project's XOR
 * (one coding unit) and Reed-Solomon (two) code, copies for mirrors. It
 * also says which stripes survive a set of lost components, so a driver
 * knows which calls must succeed and which must fail.
 */
#pragma once

#include <random>
#include <string>
#include <vector>

#include "common/orv_aggregation_map_types.h"
#include "storage/sam/raid/orv_sam_raid_config.h"

namespace orv_test_raid {

/* A unit's place: component and component offset. */
struct proof_unit {
    size_t comp;
    orv_uint64_t off;
};

/* One stripe in file order: data unit j holds the file's bytes
 * [file_off + j u, + u); the coding units are parity (XOR for one, P and
 * Q of the Reed-Solomon code for two) or, when `mirror`, copies of the
 * single data unit. */
struct proof_stripe {
    orv_uint64_t file_off = 0;
    std::vector<proof_unit> data, code;
    bool mirror = false;
};

struct proof_layout {
    const char *name;
    size_t n;           /* components */
    orv_uint64_t unit;  /* stripe unit */
    orv_uint64_t width; /* data bytes per stripe */
    size_t faults;      /* coding units per stripe: the losses one survives */
    orv_agg_layout_hdr_t hdr;
    void (*init_ops)(orv_sam_raid_layout_ops_and_params_t *);
    proof_stripe (*stripe)(const proof_layout &l, orv_uint64_t b); /* the b-th stripe */
    const char *skip; /* why the row cannot run here yet, or null */
    bool mirrored;    /* the entry points send every write to the mirrored write */
    bool degraded_writes; /* the engine has graphs for writes on a degraded map */
    orv_uint64_t span() const { return 12 * width; } /* the file the runs use: each rotation twice */
};

/* The table: RAID 0, RAID 1, RAID 5 (and of two components, a mirror),
 * grouped RAID 5, grouped RAID-N with
 * F 1 and 2, replicated groups. */
const std::vector<proof_layout> &proof_layouts();
std::string proof_layout_name(size_t i);

/* The file and, from it, what every component must hold. */
struct proof_model {
    const proof_layout &l;
    std::vector<unsigned char> file; /* the object's bytes; its size is the object's length */

    explicit proof_model(const proof_layout &layout) : l(layout) {}
    unsigned char at(orv_uint64_t x) const { return x < file.size() ? file[x] : 0; }
    /* [offset, offset + length) as at() gives it, a byte each. */
    std::vector<unsigned char> range(orv_uint64_t offset, orv_uint64_t length) const;
    void put(orv_uint64_t offset, const std::vector<unsigned char> &bytes);
    void set_length(orv_uint64_t length) { file.resize(length, 0); }
    /* Every component's bytes over the span's stripes, zeros where the
     * object has none. */
    std::vector<std::vector<unsigned char>> images() const;
    /* Component bytes over the span (how far images() reaches). */
    orv_uint64_t comp_extent() const;
    /* Whether the stripe of file byte x can be read, or written, with the
     * components in `lost` gone. */
    bool survives(orv_uint64_t x, const std::vector<size_t> &lost) const;
    bool range_survives(orv_uint64_t offset, orv_uint64_t length, const std::vector<size_t> &lost) const;
    /* Whether [offset, offset + length) holds a byte whose own unit is
     * lost in a stripe that does not survive: no call can return it. */
    bool range_lost(orv_uint64_t offset, orv_uint64_t length, const std::vector<size_t> &lost) const;
    /* How many bytes of each component the object uses (data units up to
     * the file's end, coding units as far as their stripe's data). */
    std::vector<orv_uint64_t> comp_lengths() const;
};

/* The runs' seed: ORV_RAID_PROOF_SEED when set, else `fallback`; and an
 * operation count: ORV_RAID_PROOF_OPS when set, else `fallback`. */
orv_uint64_t proof_seed(orv_uint64_t fallback);
int proof_ops(int fallback);

} // namespace orv_test_raid
