/* The loopback file manager's layout policy file (see orv_sim_fm_layout_policy.h). */
#include "sim/realm/fm/orv_sim_fm_layout_policy.h"

#include <stdlib.h>

#include <fstream>
#include <set>
#include <sstream>

namespace {

constexpr orv_uint8_t kReedSolomon = 1;  /* grp_raidn_left.encoding */
constexpr uint64_t kUnitGrain = 4096;    /* stripe units are whole pages */
constexpr uint64_t kDefaultUnit = 64 * 1024;

/* "65536", "64K", "1M": false for anything else or zero. */
bool parse_size(const std::string &s, uint64_t *out)
{
    // A value too big for strtoull comes back as its maximum, which the range check below refuses
    // too.
    char *end = nullptr;
    const unsigned long long v = strtoull(s.c_str(), &end, 10);
    if (end == s.c_str())
        return false;
    uint64_t mul = 1;
    if (*end == 'K' || *end == 'k')
        mul = 1024, end++;
    else if (*end == 'M' || *end == 'm')
        mul = 1024 * 1024, end++;
    // The limit is divided by mul before the product is formed, so v * mul cannot wrap and still
    // fits the 32-bit stripe unit that make() casts it to: 4095M passes, 4096M is one step past
    // 0xFFFFFFFF and fails.
    if (*end != '\0' || v == 0 || v > 0xFFFFFFFFull / mul)
        return false;
    *out = v * mul;
    return true;
}

bool parse_count(const std::string &s, uint64_t *out)
{
    char *end = nullptr;
    const unsigned long long v = strtoull(s.c_str(), &end, 10);
    // The bound is what a 16-bit header field holds, since make() narrows width and depth to that
    // size.
    if (s.empty() || *end != '\0' || v == 0 || v > 0xFFFF)
        return false;
    *out = v;
    return true;
}

struct opts_t {
    // A width of 0 stands for "not given"; parse_count refuses a written 0, so the two cannot be
    // confused.
    uint64_t unit = kDefaultUnit, width = 0, depth = 1, parity = 2;
};

/* The header of a layout over n components; empty *why when it can be. */
orv_agg_layout_hdr_t make(const std::string &layout, size_t n, const opts_t &o, std::string *why)
{
    orv_agg_layout_hdr_t h{};
    const orv_uint16_t comps = (orv_uint16_t)n;
    const orv_uint32_t unit = (orv_uint32_t)o.unit;
    // Without a width, all the components form one group.
    const uint64_t width = o.width == 0 ? n : o.width;
    // The type and the union member filled must go together, as the type tells a reader which
    // member to use. A refused layout may still have its header filled in, so the caller has to
    // look at *why before using it.
    if (layout == "raid0") {
        h.type = ORV_AGG_TYPE_RAID0;
        h.hdr.raid0 = {comps, unit};
    } else if (layout == "raid1") {
        if (n < 2)
            *why = "raid1 needs two components or more";
        h.type = ORV_AGG_TYPE_RAID1;
        h.hdr.raid1 = {comps};
    } else if (layout == "raid5") {
        if (n < 3)
            *why = "raid5 needs three components or more";
        h.type = ORV_AGG_TYPE_RAID5_LEFT;
        h.hdr.raid5_left = {comps, unit, 0, 0};
    } else if (layout == "grp-raid5" || layout == "grp-raidn") {
        const bool rs = layout == "grp-raidn";
        const uint64_t parity = rs ? o.parity : 1;
        // The first rule broken is the one reported. Ten components with width=5 parity=2 pass as
        // two groups of three data and two parity; width=3 would not divide ten, and with nine
        // components it would still fail, being under 2 + 2.
        if (rs && (parity < 1 || parity > 2))
            *why = "parity must be 1 or 2";
        else if (width > n || n % width != 0)
            *why = "the width must divide the components";
        else if (width < parity + 2)
            *why = "a group needs two data components or more beside its parity";
        if (rs) {
            h.type = ORV_AGG_TYPE_GRP_RAIDN_LEFT;
            h.hdr.grp_raidn_left = {comps, unit, (orv_uint16_t)width, (orv_uint16_t)o.depth, (orv_uint8_t)parity,
                                    kReedSolomon};
        } else {
            h.type = ORV_AGG_TYPE_GRP_RAID5_LEFT;
            h.hdr.grp_raid5_left = {comps, unit, (orv_uint16_t)width, (orv_uint16_t)o.depth, 1};
        }
    } else {
        *why = "unknown layout \"" + layout + "\"";
    }
    return h;
}

} // namespace

// Works line by line into a local policy and copies it to *out only after the last line passes, so
// a failure leaves *out as it was. The first bad line ends the parse, and *why is written only
// then.
bool orv_sim_fm_layout_policy_parse(const std::string &text, size_t devices, orv_sim_fm_layout_policy_t *out,
                                    std::string *why)
{
    orv_sim_fm_layout_policy_t policy;
    std::set<std::string> seen;
    std::istringstream in(text);
    std::string line;
    // Blank and comment lines count too, so the number matches what an editor shows.
    for (unsigned no = 1; std::getline(in, line); no++) {
        const std::string at = "line " + std::to_string(no) + ": ";
        // With no '#', find gives npos and substr keeps the whole line.
        line = line.substr(0, line.find('#'));
        std::istringstream words(line);
        std::vector<std::string> w;
        for (std::string s; words >> s;)
            w.push_back(s);
        if (w.empty())
            continue;
        // The two switches are matched before directory lines; a directory must start with '/', so
        // neither word can hide one.
        if (w[0] == "report-io-error") {
            if (w.size() != 2 || w[1] != "lose-device") {
                *why = at + "report-io-error takes lose-device";
                return false;
            }
            policy.reports_lose_device = true;
            continue;
        }
        if (w[0] == "write-degraded") {
            if (w.size() != 2 || w[1] != "rebuild") {
                *why = at + "write-degraded takes rebuild";
                return false;
            }
            policy.rebuild_on_write = true;
            continue;
        }
        if (w.size() < 3) {
            *why = at + "a directory, a layout and a component count";
            return false;
        }
        orv_sim_fm_dir_layout_t d;
        d.dir = w[0];
        d.layout = w[1];
        // The insert comes last, so only well-formed names enter the set. Refusing a trailing
        // slash keeps "/raid5/" from passing as a second directory beside "/raid5".
        if (d.dir.size() < 2 || d.dir[0] != '/' || d.dir.back() == '/' || !seen.insert(d.dir).second) {
            *why = at + "\"" + d.dir + "\" is not an absolute directory named once";
            return false;
        }
        uint64_t n = 0;
        if (w[2] == "all")
            n = devices;
        else if (!parse_count(w[2], &n)) {
            *why = at + "\"" + w[2] + "\" is no component count";
            return false;
        }
        if (n > devices) {
            *why = at + std::to_string(n) + " components, " + std::to_string(devices) + " devices";
            return false;
        }
        // Fresh for each line: options never carry over to the next directory.
        opts_t o;
        for (size_t i = 3; i < w.size(); i++) {
            const size_t eq = w[i].find('=');
            // A word without '=' gets an empty value, which both parsers refuse.
            const std::string key = w[i].substr(0, eq), val = eq == std::string::npos ? "" : w[i].substr(eq + 1);
            // Stays false for an unknown key. For unit=6K the size parses to 6144, but 6144 % 4096
            // leaves 2048, so it is refused as well.
            bool ok = false;
            if (key == "unit")
                ok = parse_size(val, &o.unit) && o.unit % kUnitGrain == 0;
            else if (key == "width")
                ok = parse_count(val, &o.width);
            else if (key == "depth")
                ok = parse_count(val, &o.depth);
            else if (key == "parity")
                ok = parse_count(val, &o.parity);
            if (!ok) {
                *why = at + "bad option \"" + w[i] + "\"";
                return false;
            }
        }
        std::string bad;
        // Called once every option is read, because width and parity are checked against each
        // other and may come in either order.
        d.hdr = make(d.layout, (size_t)n, o, &bad);
        if (!bad.empty()) {
            *why = at + bad;
            return false;
        }
        d.components = (size_t)n;
        policy.dirs.push_back(d);
    }
    *out = policy;
    return true;
}

bool orv_sim_fm_layout_policy_read(const std::string &path, size_t devices, orv_sim_fm_layout_policy_t *out,
                                   std::string *why)
{
    std::ifstream f(path);
    if (!f) {
        *why = path + ": cannot read";
        return false;
    }
    std::stringstream text;
    // An empty file yields empty text, which parses to a policy with no directories and both
    // switches off.
    text << f.rdbuf();
    if (!orv_sim_fm_layout_policy_parse(text.str(), devices, out, why)) {
        *why = path + ": " + *why;
        return false;
    }
    return true;
}
