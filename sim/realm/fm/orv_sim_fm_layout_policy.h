/*
 * A loopback file manager's layout policy: which layout the files created
 * in a directory, and in the directories made under it, get, read from a
 * small text file (README, "A whole loopback realm"). One directory a
 * line, '#' to the end of a line a comment:
 *
 *   # directory  layout     components  options
 *   /raid0       raid0      4           unit=64K
 *   /raid1       raid1      3
 *   /raid5       raid5      5           unit=64K
 *   /rsn         grp-raidn  all         unit=64K parity=2
 *   report-io-error lose-device
 *   write-degraded rebuild
 *
 * Layouts: raid0, raid1, raid5, grp-raid5, grp-raidn. Components: a count
 * or "all" (every device). Options: unit=SIZE (bytes, or with K or M; a
 * multiple of 4 KiB; default 64K), width=N (a group's components; default
 * all of them), depth=N (rows of a group before the next; default 1) and
 * parity=N (grp-raidn's coding units, 1 or 2; default 2). The line
 * "report-io-error lose-device" has the file managers take a reported I/O
 * error as the loss of the devices that failed (the maps give them as
 * unavailable from then on); "write-degraded rebuild" has a write to a
 * file with a component on a lost device first rebuild that component on
 * a device the file does not use (orv_sim_realm_rebuild.h). Without them
 * reports are refused and writes on degraded maps fail.
 */
#pragma once

#include <stddef.h>

#include <string>
#include <vector>

#include "common/orv_aggregation_map_types.h"

/* One directory's policy. */
struct orv_sim_fm_dir_layout_t {
    std::string dir;             /* "/raid5" */
    std::string layout;          /* "raid5" */
    orv_agg_layout_hdr_t hdr{};  /* its files' layout */
    size_t components = 0;       /* on the devices from the first on */
};

struct orv_sim_fm_layout_policy_t {
    std::vector<orv_sim_fm_dir_layout_t> dirs; /* in the file's order */
    bool reports_lose_device = false;
    bool rebuild_on_write = false;
};

/* Parses text for a realm of `devices` devices. false with *why ("line N:
 * ...") for a line it cannot serve: an unknown layout or option, a count
 * the devices or the layout cannot have, a directory named twice or not
 * absolute. */
bool orv_sim_fm_layout_policy_parse(const std::string &text, size_t devices, orv_sim_fm_layout_policy_t *out,
                                    std::string *why);
/* The same from the file at path (false, "PATH: cannot read", when it
 * cannot be read). */
bool orv_sim_fm_layout_policy_read(const std::string &path, size_t devices, orv_sim_fm_layout_policy_t *out,
                                   std::string *why);
