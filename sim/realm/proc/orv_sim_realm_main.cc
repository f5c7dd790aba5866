/*
 * The whole loopback realm as a process of its own, for tests whose client
 * runs in another build (the module's, over the kernel stand-in):
 *
 *   orv_sim_realm DIR [DEVICES [LAYOUTS]]
 *
 * (with ORV_SIM_REALM_NAMED_OBJECTS set in its environment, the objects'
 * ids name their file managers: orv_sim_realm_fixture_options; with
 * ORV_SIM_REALM_NAME, the realm has that name instead of "A", as the one
 * mount.orvfs gives a realm it reaches by a numeric address, "unknown";
 * with ORV_SIM_REALM_STORE_ATTRS, its devices keep the objects'
 * attributes, which mount.orvfs reads there;
 * with ORV_SIM_REALM_LUN_MIB=M each device has M MiB of block space)
 *
 * starts the realm (DEVICES storage devices, default 3; with LAYOUTS, the
 * directories and lost-device rules of that layout policy file,
 * sim/realm/fm/orv_sim_fm_layout_policy.h), writes the mount
 * helper's records for the realm, its directory "/vol1" and the global
 * space into DIR ("realm.rec", "dir.rec", "global.rec": the 28088-byte wire
 * forms, each naming user address 0 as its own; the reader places it), then
 * prints "ready" and serves until its standard input ends. Its servers
 * serve every security protocol, as managers do. Exit status 0,
 * or 1 when the realm did not start or a record could not be written.
 *
 * Lines on its standard input are commands for the tests, each answered
 * with one line:
 *   address        the first realm manager's address: "127.0.0.1:PORT"
 *   devices        the storage devices' processes: their pids, in device
 *                  order, space-separated
 *   realm-name NAME
 *                  the realm managers answer NAME as the name of a realm
 *                  of their own (the same tree): "ok"
 *   rm-roots       the realm managers' realm-root requests served so far
 *   refuse-root-name NAME STATUS
 *                  realm-root requests for NAME answer STATUS: "ok"
 *   snapshot NAME ID DIR MAP [DESCRIPTION]
 *                  the realm has a snapshot NAME (up to 63 characters: 63
 *                  fill its field, no terminator), id ID (seconds), of the
 *                  directory DIR ("-": of every directory), described as
 *                  DESCRIPTION (one word; none: empty); its map takes
 *                  DIR's objects to the same ones (MAP "same"), to a group
 *                  that holds none ("gone"), or leaves them out ("none"):
 *                  "ok", or "error N"
 *   rm-refuse OP STATUS COUNT
 *                  the next COUNT realm-manager requests of operation
 *                  index OP answer STATUS (COUNT 0: none any more): "ok"
 *   counts         "lookups L readdirs R checks C flags F rcaps G
 *                  setattrs S": the file managers' namespace requests
 *                  served so far, the lookup flags of the first one's
 *                  newest lookup, and their read-capability (attribute)
 *                  and setattr requests
 *   last-setattr   "mode M aces N P1 ... PN": the ACL mode and the
 *                  entries' permissions of the newest setattr (of either
 *                  manager), "none" before any
 *   acl PATH N [sid]
 *                  the object's ACL becomes N (at most 128) allow entries
 *                  of uids 2000 on (with sid: users' security identifiers
 *                  ending in 2000 on), permissions 0x3 (N 0: empty): "ok",
 *                  or "error N"
 *   corrupt PATH   the directory's stored object no longer parses (the
 *                  file managers' copy stays sound): "ok", or "error N"
 *   repair PATH    the directory's stored object is sound again
 *   remove PATH    the name leaves its directory: "ok", or "error N"
 *   relink PATH    the name now names a new object (a copy of the old
 *                  one under another number): "ok", or "error N"
 *   add PATH       a new file (a copy of the directory's "raid0") under
 *                  that name: "ok", or "error N"
 *   symlink PATH   a new symbolic link under that name (the same copy as
 *                  a link object, no target stored): "ok", or "error N"
 *   lose N         storage device N's sessions dropped and its logins
 *                  refused: "ok", or "error N"
 *   restore N      device N serves again
 *   kill N         device N's process killed (SIGKILL): what it held is gone
 *   restart N      a new, empty process for device N (the maps keep giving
 *                  it as unavailable)
 *   rebuilt        "rebuilt N": the components writes have rebuilt on
 *                  other devices so far
 *   pause N        device N's process stopped (SIGSTOP), answered once
 *                  every thread of it has stopped: its sessions stay,
 *                  nothing it is asked from then on is answered: "ok"
 *   resume N       device N's process goes on (SIGCONT): "ok"
 *   refuse-create DIR STATUS
 *                  the next create in DIR's file manager answers STATUS
 *                  and changes nothing: "ok", or "error N"
 *   refuse DIR OP STATUS COUNT
 *                  the next COUNT calls OP (lookup, readdir, dir_check,
 *                  setattr or userquota; DIR's manager serves the objects
 *                  under it)
 *                  in DIR's file manager answer STATUS and change nothing:
 *                  "ok", or "error N"
 *   dir-version N  the file managers' replies name N as every directory's
 *                  format version: "ok"
 *   dir-callback T the file managers grant callback type T (0: none) on
 *                  directories, whatever is asked: "ok"
 *   add-layout PATH TYPE C SU W D X N
 *                  a new file like "add" whose layout header is of
 *                  aggregation type TYPE with C components, stripe unit SU,
 *                  group width W and depth D, and X its group layout policy
 *                  (type 6) or its faults (type 7), over the first N
 *                  devices of the model (a map of N components): "ok", or
 *                  "error N"
 *   lm-script S... the lock manager's next calls answer these statuses
 *                  (0: as it would; a scripted 0 to a query reports the
 *                  asked range held by process 4242): "ok"
 *   lm-query-range S L
 *                  the next scripted 0 to a query reports the range of
 *                  start S and length L (as the wire carries them)
 *                  instead of the asked one: "ok", or "error 7"
 *   lm-last OP     the newest lock-manager request of OP ("query" or
 *                  "lock"): "start S length L mode M flag F", or "none"
 *   obj-flags PATH HEX
 *                  the object's fs flags word (setuid 0x10, ..., 0x80 no
 *                  open for writing): "ok", or "error N"
 *   forget PATH    the object is no more (its names stay): calls about it
 *                  answer 14072: "ok", or "error N"
 *   length PATH    the length its file manager holds for the object: "N",
 *                  or "error N"
 *   access HEX     the access word read-capability replies grant: "ok"
 *   access acl     read-capability replies grant what the object's ACL
 *                  gives the caller again, as at the start: "ok"
 *   quota [U SB HB F SF HF]...
 *                  the file managers answer quota requests with one entry
 *                  per six numbers (bytes used, soft and hard byte limits,
 *                  files owned, soft and hard file limits), none without:
 *                  "ok", or "error 7"
 *   cut-caps N     the capabilities of later replies keep their first N
 *                  bytes (0: all): no device reads them whole, but their
 *                  security records fit a pNFS credential: "ok"
 *   setattrs DIR   "count N mask M acl A aces E length L": the setattrs
 *                  DIR's file manager served, and of the last the common
 *                  section's valid mask, ACL mode, entries and length
 * What such a change does to the names clients cached is left to their
 * callbacks' expiry: no callback is broken.
 */
#include <arpa/inet.h>
#include <inttypes.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "rm/client/orv_rm_client.h"
#include "rm/client/orv_rm_client_bindcache_res.h"
#include "rpc/sec/orv_sec_init.h"
#include "sim/realm/fixture/orv_sim_realm_fixture.h"
#include "sim/realm/orv_sim_realm_sync.h"
#include "storage/sam/raid/orv_sam_raid_config.h"
#include "storage/sm/common/orv_sm_common.h"
#include "tests/support/orv_test_runtime.h"

namespace {

constexpr uint32_t ENT_FILE = 2;    /* a file's directory entry type */
constexpr uint32_t ENT_SYMLINK = 3; /* a link's entry and object type */
/* New objects' numbers, above the tree's. */
uint64_t next_obj = 0x100000;

orv_sim_fm_state_t *state_of(orv_sim_realm_fixture &realm, orv_uint64_t mgr)
{
    return mgr == orv_sim_realm_fixture::FM2 && realm.st2 ? realm.st2.get() : realm.st1.get();
}

/* One command line's answer. */
std::string serve_command(orv_sim_realm_fixture &realm, const std::string &line)
{
    const size_t sp = line.find(' ');
    const std::string cmd = line.substr(0, sp);
    if (cmd == "counts") {
        unsigned l = 0, r = 0, c = 0;
        for (orv_sim_fm_state_t *st : {realm.st1.get(), realm.st2.get()})
            if (st != nullptr) {
                l += st->lookups();
                r += st->readdirs();
                c += st->dir_checks();
            }
        unsigned g = 0, sa = 0;
        for (orv_sim_fm_state_t *st : {realm.st1.get(), realm.st2.get()})
            if (st != nullptr) {
                g += st->rcaps();
                sa += (unsigned)st->setattrs().size();
            }
        return "lookups " + std::to_string(l) + " readdirs " + std::to_string(r) + " checks " + std::to_string(c) +
               " flags " + std::to_string(realm.st1->last_lookup_flags()) + " rcaps " + std::to_string(g) +
               " setattrs " + std::to_string(sa);
    }
    if (cmd == "last-setattr") {
        std::vector<orv_sim_fm_setattr_t> all;
        for (orv_sim_fm_state_t *st : {realm.st1.get(), realm.st2.get()})
            if (st != nullptr)
                for (const orv_sim_fm_setattr_t &a : st->setattrs())
                    all.push_back(a);
        if (all.empty())
            return "none";
        /* Each manager's list is in order; the tests change one manager's objects. */
        const orv_sim_fm_setattr_t &a = all.back();
        std::string out = "mode " + std::to_string(a.acl_mode) + " aces " + std::to_string(a.aces.size());
        for (const orv_fs_ace_t &e : a.aces) {
            out += ' ';
            out += std::to_string(e.permissions);
        }
        return out;
    }
    if (cmd == "address") {
        const orv_net_addr_t a = realm.rm1.addr();
        return "127.0.0.1:" + std::to_string(ntohs(a.u.ipv4.port));
    }
    if (cmd == "devices") {
        std::string pids;
        for (size_t i = 0; i < realm.devices(); i++) {
            if (i != 0)
                pids += ' ';
            pids += std::to_string(realm.device_pid(i));
        }
        return pids;
    }
    const std::string path = sp == std::string::npos ? "" : line.substr(sp + 1);
    if (cmd == "realm-name") {
        if (path.empty() || path.size() >= ORV_REALM_NAME_LEN)
            return "error 7";
        std::lock_guard<orv_sim_realm_mutex> g(realm.realm.m);
        realm.realm.also_named.push_back(std::string(1, (char)ORV_REALM_NAME_TAG_ASCII) + path);
        return "ok";
    }
    if (cmd == "rm-roots") {
        std::lock_guard<orv_sim_realm_mutex> g(realm.realm.m);
        int n = 0;
        for (const auto &[key, count] : realm.realm.calls)
            if (key.first == ORV_RM_OP_REALM_GET_ROOT)
                n += count;
        return std::to_string(n);
    }
    if (cmd == "refuse-root-name") {
        char name[ORV_REALM_NAME_LEN];
        unsigned status = 0;
        if (sscanf(path.c_str(), "%49s %u", name, &status) != 2 || status == 0)
            return "error 7";
        std::lock_guard<orv_sim_realm_mutex> g(realm.realm.m);
        realm.realm.refused_names[std::string(1, (char)ORV_REALM_NAME_TAG_ASCII) + name] = (orv_status_t)status;
        return "ok";
    }
    if (cmd == "rm-refuse") {
        unsigned op = 0, status = 0, count = 0;
        if (sscanf(path.c_str(), "%u %u %u", &op, &status, &count) != 3 || status == 0)
            return "error 7";
        std::lock_guard<orv_sim_realm_mutex> g(realm.realm.m);
        std::deque<orv_status_t> &q = realm.realm.inject[op];
        q.clear();
        q.insert(q.end(), count, (orv_status_t)status);
        return "ok";
    }
    if (cmd == "snapshot") {
        char name[64], dir_path[256], map[8], descrip[255] = "";
        unsigned id = 0;
        const int got = sscanf(path.c_str(), "%63s %u %255s %7s %254s", name, &id, dir_path, map, descrip);
        if (got < 4 || id == 0)
            return "error 7";
        const std::string kind = map;
        const orv_sim_realm_entry *dir = realm.find(strcmp(dir_path, "-") == 0 ? "/vol1" : dir_path);
        if (dir == nullptr)
            return "error 2";
        if (kind != "same" && kind != "gone" && kind != "none")
            return "error 7";
        orv_snapshot_info_t info{};
        info.snapshot_id.ts_sec = id;
        info.name[0] = ORV_REALM_NAME_TAG_ASCII;
        memcpy(info.name + 1, name, strlen(name));
        if (descrip[0] != '\0') {
            info.description[0] = ORV_REALM_NAME_TAG_ASCII;
            memcpy(info.description + 1, descrip, strlen(descrip));
        }
        if (strcmp(dir_path, "-") != 0)
            info.dir_id = dir->id;
        std::lock_guard<orv_sim_realm_mutex> g(realm.realm.m);
        realm.realm.snapshots.push_back(info);
        std::vector<orv_snapshot_map_t> &maps = realm.realm.snapshot_maps[id];
        if (kind != "none") {
            orv_snapshot_map_t m{};
            m.live_obj_id = dir->id;
            m.snapshot_obj_id = dir->id;
            if (kind == "gone")
                m.snapshot_obj_id.grp_id += 0x1000; /* a group without objects */
            maps.push_back(m);
        }
        return "ok";
    }
    if (cmd == "rebuilt")
        return "rebuilt " + std::to_string(realm.rebuilt());
    if (cmd == "restart-fm") { /* the first file manager: a new generation, its writes and callbacks forgotten */
        const orv_status_t rc = realm.restart_file_manager(orv_sim_realm_fixture::FM1);
        return rc == ORV_OK ? "ok" : "error " + std::to_string(rc);
    }
    if (cmd == "lose" || cmd == "restore" || cmd == "kill" || cmd == "restart") {
        char *end = nullptr;
        const size_t d = (size_t)strtoul(path.c_str(), &end, 10);
        if (path.empty() || *end != '\0' || d >= realm.devices())
            return "error 2";
        orv_status_t rc = ORV_OK;
        if (cmd == "lose")
            rc = realm.lose_device(d);
        else if (cmd == "restore")
            rc = realm.restore_device(d);
        else if (cmd == "kill")
            realm.kill_device(d);
        else
            rc = realm.restart_device(d);
        return rc == ORV_OK ? "ok" : "error " + std::to_string(rc);
    }
    if (cmd == "pause" || cmd == "resume") {
        const size_t d = (size_t)strtoul(path.c_str(), nullptr, 10);
        if (d >= realm.devices())
            return "error 7";
        return (cmd == "pause" ? realm.pause_device(d) : realm.resume_device(d)) ? "ok" : "error 5";
    }
    if (cmd == "refuse-create") {
        const size_t sp2 = path.find(' ');
        const orv_sim_realm_entry *dir = realm.find(path.substr(0, sp2));
        const orv_status_t status =
            sp2 == std::string::npos ? 0 : (orv_status_t)strtoul(path.c_str() + sp2 + 1, nullptr, 10);
        if (dir == nullptr || status == 0)
            return "error 7";
        state_of(realm, dir->mgr)->refuse_next(orv_sim_fm_state_t::REFUSE_CREATE, status, 1);
        return "ok";
    }
    if (cmd == "acl") {
        char obj_path[256], kind[8] = "uid";
        unsigned n = 0;
        if (sscanf(path.c_str(), "%255s %u %7s", obj_path, &n, kind) < 2 || n > 128)
            return "error 7";
        const bool sid = strcmp(kind, "sid") == 0;
        const orv_sim_realm_entry *e = realm.find(obj_path);
        if (e == nullptr)
            return "error 2";
        std::vector<orv_fs_ace_t> acl(n);
        for (unsigned i = 0; i < n; i++) {
            memset(&acl[i], 0, sizeof(acl[i]));
            if (sid) { /* a user's security identifier S-1-5-21-...-(2000 + i) */
                acl[i].identity.type = ORV_IDENTITY_TYPE_USER_SID;
                orv_sid_t &x = acl[i].identity.u.user_sid;
                x.sid_rev_num = 1;
                x.num_auths = 5;
                x.id_auth[5] = 5;
                const orv_uint32_t subs[5] = {21, 1234567890u, 2345678901u, 3456789012u, 2000 + i};
                memcpy(x.sub_auths, subs, sizeof(subs));
            } else {
                acl[i].identity.type = ORV_IDENTITY_TYPE_UID;
                acl[i].identity.u.uid = 2000 + i;
            }
            acl[i].permissions = 0x3;
            acl[i].info = 1; /* allow */
        }
        state_of(realm, e->mgr)->set_acl(e->id.obj_id, acl);
        return "ok";
    }
    if (cmd == "refuse") {
        char dir_path[256], op[16];
        unsigned status = 0, count = 0;
        if (sscanf(path.c_str(), "%255s %15s %u %u", dir_path, op, &status, &count) != 4 || status == 0)
            return "error 7";
        const std::string o = op;
        const orv_sim_realm_entry *dir = realm.find(dir_path);
        if (dir == nullptr)
            return "error 2";
        if (o != "lookup" && o != "readdir" && o != "dir_check" && o != "setattr" && o != "userquota")
            return "error 7";
        state_of(realm, dir->mgr)
            ->refuse_next(o == "lookup"      ? orv_sim_fm_state_t::REFUSE_LOOKUP
                          : o == "readdir"   ? orv_sim_fm_state_t::REFUSE_READDIR
                          : o == "setattr"   ? orv_sim_fm_state_t::REFUSE_SETATTR
                          : o == "userquota" ? orv_sim_fm_state_t::REFUSE_USERQUOTA
                                             : orv_sim_fm_state_t::REFUSE_DIR_CHECK,
                          (orv_status_t)status, count);
        return "ok";
    }
    if (cmd == "dir-version" || cmd == "dir-callback") {
        const long v = strtol(path.c_str(), nullptr, 10);
        for (orv_sim_fm_state_t *st : {realm.st1.get(), realm.st2.get()})
            if (st != nullptr) {
                if (cmd == "dir-version")
                    st->set_dir_version((uint32_t)v);
                else
                    st->set_dir_callback_type((int)v);
            }
        return "ok";
    }
    if (cmd == "add-layout") {
        char file[256];
        unsigned type = 0, c = 0, su = 0, w = 0, d = 0, x = 0, n = 0;
        if (sscanf(path.c_str(), "%255s %u %u %u %u %u %u %u", file, &type, &c, &su, &w, &d, &x, &n) != 8)
            return "error 7";
        const std::string f = file;
        const size_t at = f.rfind('/');
        const orv_sim_realm_entry *parent = at == std::string::npos ? nullptr : realm.find(at == 0 ? "/" : f.substr(0, at));
        const orv_sim_realm_entry *model = parent == nullptr ? nullptr : realm.find(f.substr(0, at) + "/raid0");
        if (model == nullptr)
            return "error 2";
        orv_sim_fm_object_t o;
        orv_sim_fm_state_t *st = state_of(realm, model->mgr);
        if (!st->object(model->id.obj_id, &o) || n == 0 || n > o.devices.size())
            return "error 7";
        o.obj_id.obj_id = next_obj++;
        o.devices.resize(n);
        o.layout = orv_agg_layout_hdr_t{};
        o.layout.type = (orv_agg_type_t)type;
        if (type == ORV_AGG_TYPE_RAID0)
            o.layout.hdr.raid0 = {(orv_uint16_t)c, su};
        else if (type == ORV_AGG_TYPE_RAID1)
            o.layout.hdr.raid1 = {(orv_uint16_t)c};
        else if (type == ORV_AGG_TYPE_GRP_RAID5_LEFT)
            o.layout.hdr.grp_raid5_left = {(orv_uint16_t)c, su, (orv_uint16_t)w, (orv_uint16_t)d, (orv_uint8_t)x};
        else if (type == ORV_AGG_TYPE_GRP_RAIDN_LEFT)
            o.layout.hdr.grp_raidn_left = {(orv_uint16_t)c, su, (orv_uint16_t)w, (orv_uint16_t)d, (orv_uint8_t)x, 1};
        else
            return "error 7";
        st->add_object(o);
        const int rc = state_of(realm, parent->mgr)->dir_add(parent->id.obj_id, f.substr(at + 1), o.obj_id, ENT_FILE);
        return rc == 0 ? "ok" : "error " + std::to_string(rc);
    }
    if (cmd == "lm-script") {
        std::vector<orv_status_t> statuses;
        for (size_t at = 0; at < path.size();) {
            char *end = nullptr;
            statuses.push_back((orv_status_t)strtoul(path.c_str() + at, &end, 10));
            at = (size_t)(end - path.c_str()) + 1;
        }
        realm.lm.script(statuses);
        return "ok";
    }
    if (cmd == "lm-query-range") {
        unsigned long long start = 0, length = 0;
        if (sscanf(path.c_str(), "%llu %llu", &start, &length) != 2)
            return "error 7";
        realm.lm.script_query_range(start, length);
        return "ok";
    }
    if (cmd == "lm-last") {
        /* The operation set's numbers of both versions. */
        const std::vector<orv_uint16_t> fns = path == "query" ? std::vector<orv_uint16_t>{7, 67}
                                                              : std::vector<orv_uint16_t>{3, 54};
        const orv_sim_lm_request_t *last = nullptr;
        const std::vector<orv_sim_lm_request_t> all = realm.lm.requests();
        for (const orv_sim_lm_request_t &r : all)
            for (orv_uint16_t fn : fns)
                if (r.fn == fn)
                    last = &r;
        if (last == nullptr)
            return "none";
        return "start " + std::to_string(last->lock.start_offset) + " length " +
               std::to_string((long long)last->lock.length) + " mode " + std::to_string(last->lock.lock_mode) +
               " flag " + std::to_string(last->flag);
    }
    if (cmd == "obj-flags" || cmd == "forget") {
        char obj_path[256];
        unsigned long long flags = 0;
        if (sscanf(path.c_str(), "%255s %llx", obj_path, &flags) != (cmd == "forget" ? 1 : 2))
            return "error 7";
        orv_sim_fm_state_t *st = nullptr;
        orv_sim_fm_object_t o;
        if (realm.resolve(obj_path, &st, &o) != 0)
            return "error 2";
        if (cmd == "forget") {
            st->forget_object(o.obj_id.obj_id);
        } else {
            o.flags = flags;
            st->add_object(o);
        }
        return "ok";
    }
    if (cmd == "length") {
        orv_sim_fm_state_t *st = nullptr;
        orv_sim_fm_object_t o;
        if (realm.resolve(path, &st, &o) != 0)
            return "error 2";
        return std::to_string(o.length);
    }
    if (cmd == "setattrs") {
        /* setattrs DIR: the setattrs DIR's manager served, and the last. */
        const orv_sim_realm_entry *dir = realm.find(path);
        if (dir == nullptr)
            return "error 2";
        const std::vector<orv_sim_fm_setattr_t> v = state_of(realm, dir->mgr)->setattrs();
        char out[160];
        const orv_sim_fm_setattr_t last = v.empty() ? orv_sim_fm_setattr_t{} : v.back();
        snprintf(out, sizeof(out), "count %zu mask %x acl %u aces %zu length %llu", v.size(), last.common_mask,
                 last.acl_mode, last.aces.size(), (unsigned long long)last.length);
        return out;
    }
    if (cmd == "cut-caps") {
        const size_t bytes = (size_t)strtoul(path.c_str(), nullptr, 10);
        for (orv_sim_fm_state_t *st : {realm.st1.get(), realm.st2.get()})
            if (st != nullptr)
                st->cut_caps(bytes);
        return "ok";
    }
    if (cmd == "access" && path == "acl") {
        for (orv_sim_fm_state_t *st : {realm.st1.get(), realm.st2.get()})
            if (st != nullptr)
                st->set_access_by_acl();
        return "ok";
    }
    if (cmd == "access") {
        const uint32_t word = (uint32_t)strtoul(path.c_str(), nullptr, 16);
        for (orv_sim_fm_state_t *st : {realm.st1.get(), realm.st2.get()})
            if (st != nullptr)
                st->set_access(word);
        return "ok";
    }
    if (cmd == "quota") {
        std::vector<orv_sm_userquota_info_t> entries;
        const char *at = path.c_str();
        for (;;) {
            orv_uint64_t v[6];
            int used = 0, n = 0;
            while (*at == ' ')
                at++;
            if (*at == '\0')
                break;
            for (; n < 6; n++, at += used)
                if (sscanf(at, " %" SCNu64 "%n", &v[n], &used) != 1)
                    return "error 7";
            orv_sm_userquota_info_t q{};
            q.cap_used = v[0];
            q.limits.soft_quota_bytes = v[1];
            q.limits.hard_quota_bytes = v[2];
            q.num_files = v[3];
            q.limits.soft_quota_files = v[4];
            q.limits.hard_quota_files = v[5];
            entries.push_back(q);
        }
        for (orv_sim_fm_state_t *st : {realm.st1.get(), realm.st2.get()})
            if (st != nullptr)
                st->set_quota_entries(entries);
        return "ok";
    }
    if (cmd == "corrupt" || cmd == "repair") {
        const orv_status_t rc = realm.corrupt_dir(path, cmd == "repair");
        return rc == ORV_OK ? "ok" : "error " + std::to_string(rc);
    }
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return "error 7";
    const std::string parent_path = slash == 0 ? "/" : path.substr(0, slash), name = path.substr(slash + 1);
    const orv_sim_realm_entry *parent = realm.find(parent_path);
    if (parent == nullptr)
        return "error 2";
    orv_sim_fm_state_t *pst = state_of(realm, parent->mgr);
    /* A removed name need not be in the tree (a client may have made it). */
    const bool copy = cmd == "add" || cmd == "symlink";
    const orv_sim_realm_entry *model = cmd == "remove" ? parent : realm.find(copy ? parent_path + "/raid0" : path);
    if (model == nullptr)
        return "error 2";
    int rc = 0;
    if (cmd == "remove" || cmd == "relink")
        rc = pst->dir_remove(parent->id.obj_id, name);
    if (rc == 0 && (cmd == "relink" || copy)) {
        orv_sim_fm_state_t *st = state_of(realm, model->mgr);
        orv_sim_fm_object_t o;
        if (!st->object(model->id.obj_id, &o))
            return "error 2";
        o.obj_id.obj_id = next_obj++;
        if (cmd == "symlink")
            o.obj_type = ENT_SYMLINK;
        st->add_object(o);
        rc = pst->dir_add(parent->id.obj_id, name, o.obj_id, cmd == "symlink" ? ENT_SYMLINK : ENT_FILE);
    } else if (cmd != "remove") {
        return "error 7";
    }
    return rc == 0 ? "ok" : "error " + std::to_string(rc);
}

bool write_file(const std::string &path, const void *bytes, size_t n)
{
    FILE *f = fopen(path.c_str(), "wb");
    if (f == nullptr)
        return false;
    const bool ok = fwrite(bytes, 1, n, f) == n;
    return fclose(f) == 0 && ok;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: %s DIR [DEVICES [LAYOUTS]]\n", argv[0]);
        return 1;
    }
    const char *layouts = argc > 3 ? argv[3] : nullptr;
    const std::string dir = argv[1];
    /* A device killed by a command has no reader left on its pipe. */
    signal(SIGPIPE, SIG_IGN);
    /* The realm's servers are managers: they serve every protocol a client
     * may call with (a UNIX client's, the module's, is NFS_AUTH_SYS). */
    if (orv_sec_set_binary_type(ORV_SEC_BINARY_MANAGER) != ORV_OK) {
        fprintf(stderr, "orv_sim_realm: no binary type\n");
        return 1;
    }
    orv_test_runtime_start();
    /* The file managers grant each device the component range of a file
     * range: they need the layouts' geometry, which no client here sets up. */
    if (orv_sam_raid_config_init() != ORV_OK) {
        fprintf(stderr, "orv_sim_realm: no layouts\n");
        return 1;
    }
    orv_sim_realm_fixture realm;
    orv_sim_realm_fixture_options o;
    o.osd_program = ORV_SIM_OSD_PROGRAM;
    o.devices = argc > 2 ? (size_t)atoi(argv[2]) : 3;
    o.objects_name_their_manager = getenv("ORV_SIM_REALM_NAMED_OBJECTS") != nullptr;
    if (const char *name = getenv("ORV_SIM_REALM_NAME"); name != nullptr && name[0] != '\0')
        o.name = name;
    o.store_attrs = getenv("ORV_SIM_REALM_STORE_ATTRS") != nullptr;
    /* The attributes the devices keep are converted by the storage-manager
     * types' memory families. */
    if (o.store_attrs && orv_sm_common_init() != ORV_OK) {
        fprintf(stderr, "orv_sim_realm: no storage-manager types\n");
        return 1;
    }
    if (const char *lun = getenv("ORV_SIM_REALM_LUN_MIB"); lun != nullptr && atoi(lun) > 0)
        o.lun_mib = (uint32_t)atoi(lun);
    std::string why;
    if (layouts != nullptr && !orv_sim_fm_layout_policy_read(layouts, o.devices, &o.policy, &why)) {
        fprintf(stderr, "orv_sim_realm: %s\n", why.c_str());
        return 1;
    }
    orv_status_t rc = realm.start(o);
    if (rc != ORV_OK) {
        fprintf(stderr, "orv_sim_realm: the realm did not start: %u\n", rc);
        return 1;
    }
    /* Its clients may do what the objects' ACLs let them, the superuser
     * anything, as a manager's. */
    for (orv_sim_fm_state_t *st : {realm.st1.get(), realm.st2.get()})
        if (st != nullptr)
            st->set_access_by_acl();
    struct {
        const char *file;
        orv_sim_realm_mount_spec::kind_t kind;
        const char *subdir, *mount_point;
    } records[] = {
        {"realm.rec", orv_sim_realm_mount_spec::REALM, "", "/mnt_realm"},
        {"dir.rec", orv_sim_realm_mount_spec::DIRECTORY, "/vol1", "/mnt_dir"},
        {"global.rec", orv_sim_realm_mount_spec::GLOBAL, "", "/mnt_global"},
    };
    for (const auto &r : records) {
        orv_sim_realm_mount_spec spec;
        spec.kind = r.kind;
        spec.dir = r.subdir;
        spec.mount_point = r.mount_point;
        orv_mount_data_block_t rec;
        orv_mount_data_block_t_otw_t wire;
        if ((rc = realm.write_record(spec, 0, &rec, &wire)) != ORV_OK ||
            !write_file(dir + "/" + r.file, wire, sizeof(wire))) {
            fprintf(stderr, "orv_sim_realm: no record %s: %u\n", r.file, rc);
            return 1;
        }
    }
    printf("ready\n");
    fflush(stdout);
    std::string line;
    char c;
    while (read(0, &c, 1) > 0) {
        if (c != '\n') {
            line.push_back(c);
            continue;
        }
        printf("%s\n", serve_command(realm, line).c_str());
        fflush(stdout);
        line.clear();
    }
    realm.stop();
    if (o.store_attrs)
        orv_sm_common_shutdown();
    orv_sam_raid_config_shutdown(nullptr);
    orv_test_runtime_stop();
    return 0;
}
