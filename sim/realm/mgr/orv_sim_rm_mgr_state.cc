/* What a loopback realm serves of its management data from its state
 * (sim/realm/mgr/orv_sim_rm_mgmt.h): volumes and bricksets created,
 * read, updated, deleted and listed in chunks; shelves updated (added when
 * new), read with their nodes and listed; user quotas set (deleted when
 * marked so), read and listed; storage nodes with their aliases read and
 * listed; zombies listed and their actions set and done; blobs set, read
 * and deleted (by prefix with flags 1); and the storage-manager entries,
 * object groups, snapshot clones and device keys a test put there. */
#include <algorithm>
#include <cstring>

#include "sim/realm/mgr/orv_sim_rm_mgmt.h"

namespace {

// Answers management calls of a loopback realm out of the maps in one orv_sim_rm_mgmt_state.
// orv_sim_rm_mgmt_state_serve picks a case by call number, fills the result record in place and
// returns true; an unknown number returns false so that the caller can go on. Arrays in a result
// point into blocks of keep, which must live until the reply is encoded. orv_sim_rm_mgr_serve
// calls in under the realm's mutex but replies after unlocking, so array data is copied out of the
// maps. The list calls share stale, take and chunk_end, and a moved serial makes a listing in
// progress restart.
constexpr orv_status_t NOT_FOUND = 11005, CHUNK_RESTART = 11007;
/* The realm manager's own answer for an object group it does not have. */
constexpr orv_status_t NO_OGROUP = 11030;
/* "rmm: Requested blobdb record does not exist" */
constexpr orv_status_t BLOB_ABSENT = 11069;
// Looked at in quota_set on the merged flags, so an update deletes an entry only when its mask
// lets this bit through or the entry already had it.
constexpr orv_userquota_flags_t QUOTA_MARK_DELETE = 0x4;

using keep_t = std::vector<std::vector<orv_uint8_t>>;

// Fits only results that begin with their status, since the whole record is viewed as one 32-bit
// word.
orv_uint32_t *status_of(void *res) { return static_cast<orv_uint32_t *>(res); }

/* A chunk asked for under a serial that is no longer the list's. */
bool stale(const orv_rm_db_serial_t &asked, orv_uint32_t serial)
{
    // An all-zero serial is a first request and is never stale. Otherwise only the low half is
    // compared: with the list at 7, {0, 5} is stale while {0, 7} and {0, 0} are not.
    return (asked.hi != 0 || asked.lo != 0) && asked.lo != serial;
}

/* One chunk of a list kept in m: the entries from from on, at most chunk of
 * them, laid out by out in one block of keep; *next is the entry after the
 * chunk (end(): the list ends there). */
template <class T, class M, class F>
orv_rpc_arrdim_t take(const M &m, typename M::const_iterator from, orv_uint32_t chunk, keep_t *keep, T **data,
                      typename M::const_iterator *next, F out)
{
    // The entries are gathered here before keep gets a block, because out may itself add blocks to
    // keep (brick_out and quota_out do). A reference into keep taken earlier could dangle once
    // keep grows.
    std::vector<T> items;
    auto it = from;
    // With five entries and a chunk of 2, successive calls give 2, 2 and 1 entries, and the last
    // one leaves it at end(). When the entries run out exactly at the chunk limit, it is at end()
    // as well, so no empty extra chunk follows.
    for (; it != m.end() && items.size() < chunk; ++it)
        items.push_back(out(it->second));
    // Growing keep later moves the inner vectors but not their heap storage, so the pointer handed
    // out through data stays good while keep lives. An empty chunk gets an empty block, and the
    // copy is skipped.
    std::vector<orv_uint8_t> &block = keep->emplace_back(items.size() * sizeof(T));
    if (!items.empty())
        memcpy(block.data(), items.data(), block.size());
    *data = reinterpret_cast<T *>(block.data());
    *next = it;
    // Callers store this both as count_returned and as the size of the array, and the two have to
    // agree.
    return (orv_rpc_arrdim_t)items.size();
}

// The out function for entries that are sent exactly as they are stored.
template <class T> T same(const T &v) { return v; }

/* How a chunk ends: the last one, or the position of the next (the one it
 * was asked at when the realm is stuck); then the test's hook runs. */
template <class M, class P, class K>
void chunk_end(orv_sim_rm_mgmt_state *s, const M &m, typename M::const_iterator next, const P &asked,
               orv_uint32_t *end_of_list, P *pos, K key)
{
    // A stuck realm hands back the position it was asked at and never reports the end, so a client
    // that follows the cursor gets the same chunk again. P can be an array type, which is why the
    // position is copied with memcpy and not assigned.
    if (s->stuck)
        memcpy(pos, &asked, sizeof(P));
    else if (next != m.end())
        key(next, pos);
    else
        memset(pos, 0, sizeof(P));
    *end_of_list = !s->stuck && next == m.end();
    // Runs last, when next is no longer needed, so the hook may change the map. The reply already
    // carries the earlier serial, so if the hook moves it, the client's next chunk request is
    // stale.
    if (s->after_chunk)
        s->after_chunk(s);
}

// Shows the pattern the other list calls follow: clear the result, write the current serial,
// refuse a stale request, take a chunk, then set the end mark and the next position.
bool volume_list(orv_sim_rm_mgmt_state *s, const orv_rm_volume_list_per_chunk_fast_rpc_args_v1_t *a,
                 orv_rm_volume_list_per_chunk_fast_rpc_res_v1_t *w, keep_t *keep)
{
    // Clears the status too, so the paths below set it only when something is wrong.
    memset(w, 0, sizeof(*w));
    // Written before the stale check, so a refused client also learns the serial the list has now.
    w->db_serial = {0, s->volume_serial};
    if (stale(a->db_serial, s->volume_serial)) {
        w->status = CHUNK_RESTART;
        return true;
    }
    decltype(s->volumes)::const_iterator next;
    // lower_bound accepts a start id that is not in the map and goes on with the next higher one.
    // With volumes 3 and 8, a start of 4 begins at 8, and a start of 0 begins at 3.
    w->count_returned = take(s->volumes, s->volumes.lower_bound(a->start_vol_id), s->chunk, keep, &w->volumes.data,
                             &next, same<orv_volume_info_t>);
    w->volumes.size = w->count_returned;
    chunk_end(s, s->volumes, next, a->start_vol_id, &w->end_of_list, &w->next_vol_id,
              [](auto it, orv_volume_id_t *p) { *p = it->first; });
    return true;
}

// Keeps the full width of the serial, zero bytes included, so that keys compare over every byte.
// The size is taken from the type because the array parameter is really a pointer here.
std::string serial_of(const orv_brick_serial_t serial)
{
    return std::string(reinterpret_cast<const char *>(serial), sizeof(orv_brick_serial_t));
}

/* A node's info as sent: its aliases copied into a block of keep. */
orv_rm_brick_info_t brick_out(const orv_sim_rm_brick &b, keep_t *keep)
{
    // The stored info is copied first and only the copy's alias pointer is changed, so the map
    // never holds a pointer into a reply's keep.
    orv_rm_brick_info_t info = b.info;
    std::vector<orv_uint8_t> &block = keep->emplace_back(b.aliases.size() * sizeof(orv_net_addr_config_t));
    if (!b.aliases.empty())
        memcpy(block.data(), b.aliases.data(), block.size());
    // The count comes from the stored alias vector and replaces whatever count the stored info
    // had.
    info.addr_aliases = {(orv_rpc_arrdim_t)b.aliases.size(), reinterpret_cast<orv_net_addr_config_t *>(block.data())};
    return info;
}

// The map is ordered by the raw serial bytes, and the cursor is such a serial, so listing resumes
// in byte order.
bool brick_list(orv_sim_rm_mgmt_state *s, const orv_rm_brick_list_per_chunk_fast_rpc_args_v1_t *a,
                orv_rm_brick_list_per_chunk_fast_rpc_res_v1_t *w, keep_t *keep)
{
    memset(w, 0, sizeof(*w));
    w->db_serial = {0, s->brick_serial};
    if (stale(a->db_serial, s->brick_serial)) {
        w->status = CHUNK_RESTART;
        return true;
    }
    decltype(s->bricks)::const_iterator next;
    // Each node taken adds its own alias block to keep before take adds the block of the node
    // array itself. A chunk of three nodes therefore leaves four blocks.
    w->count_returned = take(s->bricks, s->bricks.lower_bound(serial_of(a->dataserial)), s->chunk, keep,
                             &w->bricks.data, &next, [&](const orv_sim_rm_brick &b) { return brick_out(b, keep); });
    w->bricks.size = w->count_returned;
    // The next position is copied out of the map key at the serial's full width, so every key in
    // bricks must have been made that long, as serial_of does.
    chunk_end(s, s->bricks, next, a->dataserial, &w->end_of_list, &w->dataserial,
              [](auto it, orv_brick_serial_t *p) { memcpy(*p, it->first.data(), sizeof(*p)); });
    return true;
}

/* Bricksets: the list carries the node and zombie lists' serials after its own. */
bool brickset_list(orv_sim_rm_mgmt_state *s, const orv_rm_brickset_list_per_chunk_fast_rpc_args_v1_t *a,
                   orv_rm_brickset_list_per_chunk_fast_rpc_res_v1_t *w, keep_t *keep)
{
    memset(w, 0, sizeof(*w));
    w->db_serial = {0, s->brickset_serial};
    // The two extra serials are informative only: the stale check below looks at the bricksets'
    // own serial, so a change to nodes or zombies does not restart this listing.
    w->db_serial_2 = {0, s->brick_serial};
    w->db_serial_3 = {0, s->zombie_serial};
    if (stale(a->db_serial, s->brickset_serial)) {
        w->status = CHUNK_RESTART;
        return true;
    }
    decltype(s->bricksets)::const_iterator next;
    // Brickset ids are the map keys, so a set created during a listing sorts last. The listing
    // still restarts, because creating one moves brickset_serial.
    w->count_returned = take(s->bricksets, s->bricksets.lower_bound(a->start_set_id), s->chunk, keep,
                             &w->brickset_infos.data, &next, same<orv_brickset_info_t>);
    w->brickset_infos.size = w->count_returned;
    chunk_end(s, s->bricksets, next, a->start_set_id, &w->end_of_list, &w->next_set_id,
              [](auto it, orv_brickset_id_t *p) { *p = it->first; });
    return true;
}

bool shelf_list(orv_sim_rm_mgmt_state *s, const orv_rm_shelf_list_per_chunk_fast_rpc_args_v1_t *a,
                orv_rm_shelf_list_per_chunk_fast_rpc_res_v1_t *w, keep_t *keep)
{
    memset(w, 0, sizeof(*w));
    w->db_serial = {0, s->shelf_serial};
    if (stale(a->db_serial, s->shelf_serial)) {
        w->status = CHUNK_RESTART;
        return true;
    }
    decltype(s->shelves)::const_iterator next;
    // The shelf id is turned into the map's key form first, so the listing follows the byte order
    // of that key.
    w->count_returned = take(s->shelves, s->shelves.lower_bound(orv_sim_rm_key_of(a->start_shelf_id)), s->chunk,
                             keep, &w->shelf_infos.data, &next, same<orv_shelf_info_t>);
    w->shelf_infos.size = w->count_returned;
    chunk_end(s, s->shelves, next, a->start_shelf_id, &w->end_of_list, &w->next_shelf_id,
              [](auto it, orv_brick_shelf_id_t *p) { memcpy(*p, it->first.data(), sizeof(*p)); });
    return true;
}

/* A shelf as read: its entry and the nodes that sit on it. */
bool shelf_get(orv_sim_rm_mgmt_state *s, const orv_rm_shelf_get_rpc_args_v1_t *a, orv_rm_shelf_get_rpc_res_v1_t *w,
               keep_t *keep)
{
    memset(w, 0, sizeof(*w));
    // An unknown shelf is refused even if some nodes name it as theirs; the nodes are only
    // searched once the shelf is found.
    auto it = s->shelves.find(orv_sim_rm_key_of(a->shelf_id));
    if (it == s->shelves.end()) {
        w->status = NOT_FOUND;
        return true;
    }
    w->shelf_info = it->second;
    // The infos are collected in a local vector first, since each brick_out call adds an alias
    // block to keep and the final array needs one contiguous block of its own.
    std::vector<orv_rm_brick_info_t> on;
    // Nodes are not indexed by shelf, so all of them are scanned and the whole shelf id is
    // compared, in the order of their serials. A shelf without nodes gives an array of size 0.
    for (const auto &b : s->bricks)
        if (memcmp(b.second.info.shelf_id, a->shelf_id, sizeof(a->shelf_id)) == 0)
            on.push_back(brick_out(b.second, keep));
    std::vector<orv_uint8_t> &block = keep->emplace_back(on.size() * sizeof(orv_rm_brick_info_t));
    if (!on.empty())
        memcpy(block.data(), on.data(), block.size());
    w->brick_infos = {(orv_rpc_arrdim_t)on.size(), reinterpret_cast<orv_rm_brick_info_t *>(block.data())};
    return true;
}

std::array<orv_uint8_t, 48> quota_key(const orv_userquota_key_t &k)
{
    // Zeroed first, so bytes the encoding does not write are equal in every key. The encoded form
    // gives the map a plain byte order and makes equal quota keys find the same entry.
    std::array<orv_uint8_t, 48> a{};
    (void)orv_userquota_key_t_marshall(&k, a.data()); /* it decoded, so it encodes */
    return a;
}

orv_userquota_info_t quota_out(const orv_sim_rm_quota &q, keep_t *keep)
{
    orv_userquota_info_t info = q.info;
    // The address bytes are copied into keep because the stored info's own pointer is always null;
    // quota_set keeps the bytes in q.email.
    keep->push_back(q.email);
    info.email_info = {(orv_rpc_arrdim_t)q.email.size(), keep->back().data()};
    return info;
}

/* Every part of each update is set (the flags under its mask); an entry
 * left marked for deletion is gone. */
bool quota_set(orv_sim_rm_mgmt_state *s, const orv_rm_userquota_set_rpc_args_v1_t *a, void *res)
{
    // The updates run in order, so when one key appears twice in a request, the later update wins.
    for (orv_rpc_arrdim_t i = 0; i < a->sets.size; i++) {
        const orv_userquota_set_one_t &u = a->sets.data[i];
        auto k = quota_key(u.key);
        // Creates the entry when the key is new. A deletion for an unknown key thus adds an entry
        // and removes it again, and the call still succeeds.
        orv_sim_rm_quota &q = s->quotas[k];
        q.info.key = u.key;
        q.info.limits = u.limits;
        // Only bits under the mask change. Old flags 0x3 with flags 0x4 and mask 0x6 give 0x1 |
        // 0x4 = 0x5, which has the delete bit, so the entry is erased below.
        q.info.flags = (q.info.flags & ~u.flags_mask) | (u.flags & u.flags_mask);
        q.info.quota_state = u.quota_state;
        // The request's buffer does not outlive the call, so its pointer is dropped here and the
        // bytes are copied into q.email.
        q.info.email_info = {0, nullptr};
        // The serial the list will have after the loop. All entries of one request carry the same
        // number: three updates at serial 4 are each stamped 5.
        q.info.mod_db_serial = {0, s->quota_serial + 1};
        q.email.assign(u.email_info.data, u.email_info.data + u.email_info.size);
        if (q.info.flags & QUOTA_MARK_DELETE)
            s->quotas.erase(k);
    }
    // Moved once per request and not per update, to match the number stamped on the entries above.
    // A request with no updates moves it as well.
    s->quota_serial++;
    *status_of(res) = ORV_OK;
    return true;
}

bool quota_list(orv_sim_rm_mgmt_state *s, const orv_rm_userquota_list_per_chunk_fast_rpc_args_v1_t *a,
                orv_rm_userquota_list_per_chunk_fast_rpc_res_v1_t *w, keep_t *keep)
{
    memset(w, 0, sizeof(*w));
    w->db_serial = {0, s->quota_serial};
    if (stale(a->db_serial, s->quota_serial)) {
        w->status = CHUNK_RESTART;
        return true;
    }
    decltype(s->quotas)::const_iterator next;
    // The cursor is a quota key as sent on the wire and has to be encoded before it can be looked
    // up, since the map is ordered by the encoded bytes.
    w->count_returned = take(s->quotas, s->quotas.lower_bound(quota_key(a->cursor)), s->chunk, keep, &w->infos.data,
                             &next, [&](const orv_sim_rm_quota &q) { return quota_out(q, keep); });
    w->infos.size = w->count_returned;
    // The next cursor comes from the key stored in the entry, because the map key is the encoded
    // form. This relies on quota_set keeping info.key in step with the map key.
    chunk_end(s, s->quotas, next, a->cursor, &w->end_of_list, &w->cursor,
              [](auto it, orv_userquota_key_t *p) { *p = it->second.info.key; });
    return true;
}

/* Zombies: the list carries the node and brickset lists' serials after its own. */
bool zombie_list(orv_sim_rm_mgmt_state *s, const orv_rm_zombie_list_per_chunk_fast_rpc_args_v1_t *a,
                 orv_rm_zombie_list_per_chunk_fast_rpc_res_v1_t *w, keep_t *keep)
{
    memset(w, 0, sizeof(*w));
    w->db_serial = {0, s->zombie_serial};
    // Sent for information; only the zombies' own serial decides whether the listing restarts.
    w->db_serial_2 = {0, s->brick_serial};
    w->db_serial_3 = {0, s->brickset_serial};
    if (stale(a->db_serial, s->zombie_serial)) {
        w->status = CHUNK_RESTART;
        return true;
    }
    decltype(s->zombies)::const_iterator next;
    w->count_returned = take(s->zombies, s->zombies.lower_bound(orv_sim_rm_key_of(a->cursor)), s->chunk, keep,
                             &w->zombies.data, &next, same<orv_zombie_info_t>);
    w->zombies.size = w->count_returned;
    // The cursor is read from the entry and not from the map key, so each zombie must be stored
    // under the key form of its own zombie_id or the paging goes astray.
    chunk_end(s, s->zombies, next, a->cursor, &w->end_of_list, &w->cursor,
              [](auto it, orv_zombie_id_t *p) { *p = it->second.zombie_id; });
    return true;
}

/* The actions of the live group's zombies: set, or done (cleared, with the
 * failure reason kept). */
void zombie_actions(orv_sim_rm_mgmt_state *s, orv_stor_obj_grp_id_t grp, orv_zombie_actions_t actions, bool done,
                    orv_zombie_recon_failure_reason_t reason, void *res)
{
    // Stays false when no zombie has this live group; then the serial does not move and the caller
    // gets NOT_FOUND.
    bool any = false;
    for (auto &z : s->zombies) {
        if (z.second.live_ogroup_id != grp)
            continue;
        any = true;
        // Setting replaces the whole mask, while done clears only the named bits: 0x7 with 0x2
        // done leaves 0x5. The entry stays in the map even when no action is left.
        z.second.zombie_actions = done ? z.second.zombie_actions & ~actions : actions;
        if (done)
            z.second.recon_failure_reason = reason;
        // Stamped with the serial the list gets after the loop, so all the zombies touched by one
        // call share it.
        z.second.db_serial = {0, s->zombie_serial + 1};
    }
    if (any)
        s->zombie_serial++;
    *status_of(res) = any ? ORV_OK : NOT_FOUND;
}

} // namespace

// Expects the caller to hold whatever lock guards s, as nothing is locked here. args and res must
// be the records of the version that fn names, because they are cast without a check.
bool orv_sim_rm_mgmt_state_serve(orv_sim_rm_mgmt_state *s, orv_uint32_t fn, const void *args, void *res,
                                 std::vector<std::vector<orv_uint8_t>> *keep)
{
    switch (fn) {
    case 308: { /* volume_create */
        const auto *a = static_cast<const orv_rm_volume_create_rpc_args_v1_t *>(args);
        auto *w = static_cast<orv_rm_volume_create_rpc_res_v1_t *>(res);
        orv_volume_info_t v;
        memset(&v, 0, sizeof(v));
        // Ids come from a counter that only goes up, so a deleted volume's id is not handed out
        // again.
        v.vol_id = s->next_volume++;
        memcpy(v.pathname, a->pathname, sizeof(v.pathname));
        v.set_id = a->set_id;
        v.hard_quota = a->hard_quota;
        v.soft_quota = a->soft_quota;
        v.flags = a->flags;
        v.volume_layout_type = a->volume_layout_type;
        v.volume_default_layout = a->volume_default_layout;
        // Moves the list's serial first and stamps the volume with the new value: at serial 6 the
        // volume and the list both become 7, and a listing started at 6 must restart.
        v.db_serial = {0, ++s->volume_serial};
        s->volumes[v.vol_id] = v;
        w->status = ORV_OK;
        w->vol_id = v.vol_id;
        return true;
    }
    case 309: { /* volume_get */
        const auto *a = static_cast<const orv_rm_volume_get_rpc_args_v1_t *>(args);
        auto *w = static_cast<orv_rm_volume_get_rpc_res_v1_t *>(res);
        memset(w, 0, sizeof(*w));
        auto it = s->volumes.find(a->vol_id);
        if (it == s->volumes.end())
            w->status = NOT_FOUND;
        else
            w->info = it->second;
        return true;
    }
    // Deleting also moves the volume serial, which makes a listing in progress start over.
    case 51: { /* volume_delete */
        const auto *a = static_cast<const orv_rm_volume_delete_rpc_args_v1_t *>(args);
        *status_of(res) = s->volumes.erase(a->vol_id) != 0 ? ORV_OK : NOT_FOUND;
        s->volume_serial++;
        return true;
    }
    case 310:
        return volume_list(s, static_cast<const orv_rm_volume_list_per_chunk_fast_rpc_args_v1_t *>(args),
                           static_cast<orv_rm_volume_list_per_chunk_fast_rpc_res_v1_t *>(res), keep);
    case 270: { /* brick_get */
        const auto *a = static_cast<const orv_rm_brick_get_rpc_args_v1_t *>(args);
        auto *w = static_cast<orv_rm_brick_get_rpc_res_v1_t *>(res);
        memset(w, 0, sizeof(*w));
        // Looks the node up by the full serial, in the same form as the keys that brick_list
        // walks.
        auto it = s->bricks.find(serial_of(a->dataserial));
        if (it == s->bricks.end())
            w->status = NOT_FOUND;
        else
            w->brick_info = brick_out(it->second, keep);
        return true;
    }
    case 264:
        return brick_list(s, static_cast<const orv_rm_brick_list_per_chunk_fast_rpc_args_v1_t *>(args),
                          static_cast<orv_rm_brick_list_per_chunk_fast_rpc_res_v1_t *>(res), keep);
    case 252: { /* brickset_create */
        const auto *a = static_cast<const orv_rm_brickset_create_rpc_args_v1_t *>(args);
        auto *w = static_cast<orv_rm_brickset_create_rpc_res_v1_t *>(res);
        orv_brickset_info_t b = a->brickset_info;
        // The id in the request is overwritten: the realm assigns ids from its own counter and
        // returns the new one in set_id.
        b.set_id = s->next_brickset++;
        b.db_serial = {0, ++s->brickset_serial};
        s->bricksets[b.set_id] = b;
        w->status = ORV_OK;
        w->set_id = b.set_id;
        return true;
    }
    case 253: { /* brickset_get */
        const auto *a = static_cast<const orv_rm_brickset_get_rpc_args_v1_t *>(args);
        auto *w = static_cast<orv_rm_brickset_get_rpc_res_v1_t *>(res);
        memset(w, 0, sizeof(*w));
        auto it = s->bricksets.find(a->set_id);
        if (it == s->bricksets.end())
            w->status = NOT_FOUND;
        else
            w->brickset_info = it->second;
        return true;
    }
    case 254: { /* brickset_update: the record named by its id */
        const auto *a = static_cast<const orv_rm_brickset_update_rpc_args_v1_t *>(args);
        auto it = s->bricksets.find(a->brickset_info.set_id);
        if (it == s->bricksets.end()) {
            *status_of(res) = NOT_FOUND;
            return true;
        }
        // The whole record is replaced, not merged, so fields the caller left at zero become zero.
        // The id stays equal to the map key because it was used for the lookup, and the serial is
        // then set by the realm.
        it->second = a->brickset_info;
        it->second.db_serial = {0, ++s->brickset_serial};
        *status_of(res) = ORV_OK;
        return true;
    }
    case 57: { /* brickset_delete */
        const auto *a = static_cast<const orv_rm_brickset_delete_rpc_args_v1_t *>(args);
        bool gone = s->bricksets.erase(a->set_id) != 0;
        // A failed delete leaves the serial alone, so it does not disturb a listing.
        if (gone)
            s->brickset_serial++;
        *status_of(res) = gone ? ORV_OK : NOT_FOUND;
        return true;
    }
    case 255:
        return brickset_list(s, static_cast<const orv_rm_brickset_list_per_chunk_fast_rpc_args_v1_t *>(args),
                             static_cast<orv_rm_brickset_list_per_chunk_fast_rpc_res_v1_t *>(res), keep);
    case 198: { /* shelf_update: a shelf not yet known is added */
        const auto *a = static_cast<const orv_rm_shelf_update_rpc_args_v1_t *>(args);
        // The reference stays valid for the lines below because nothing else is added or removed
        // before it is last used.
        orv_shelf_info_t &sh = s->shelves[orv_sim_rm_key_of(a->shelf_id)];
        sh = a->shelf_info;
        // The id given beside the record wins over the one inside it, so the stored shelf always
        // carries the id it is filed under.
        memcpy(sh.shelf_id, a->shelf_id, sizeof(sh.shelf_id));
        sh.db_serial = {0, ++s->shelf_serial};
        *status_of(res) = ORV_OK;
        return true;
    }
    case 267:
        return shelf_get(s, static_cast<const orv_rm_shelf_get_rpc_args_v1_t *>(args),
                         static_cast<orv_rm_shelf_get_rpc_res_v1_t *>(res), keep);
    case 200:
        return shelf_list(s, static_cast<const orv_rm_shelf_list_per_chunk_fast_rpc_args_v1_t *>(args),
                          static_cast<orv_rm_shelf_list_per_chunk_fast_rpc_res_v1_t *>(res), keep);
    case 223:
        return quota_set(s, static_cast<const orv_rm_userquota_set_rpc_args_v1_t *>(args), res);
    case 225: { /* userquota_get */
        const auto *a = static_cast<const orv_rm_userquota_get_rpc_args_v1_t *>(args);
        auto *w = static_cast<orv_rm_userquota_get_rpc_res_v1_t *>(res);
        memset(w, 0, sizeof(*w));
        auto it = s->quotas.find(quota_key(a->key));
        if (it == s->quotas.end())
            w->status = NOT_FOUND;
        else
            w->info = quota_out(it->second, keep);
        return true;
    }
    case 224:
        return quota_list(s, static_cast<const orv_rm_userquota_list_per_chunk_fast_rpc_args_v1_t *>(args),
                          static_cast<orv_rm_userquota_list_per_chunk_fast_rpc_res_v1_t *>(res), keep);
    case 250:
        return zombie_list(s, static_cast<const orv_rm_zombie_list_per_chunk_fast_rpc_args_v1_t *>(args),
                           static_cast<orv_rm_zombie_list_per_chunk_fast_rpc_res_v1_t *>(res), keep);
    case 251: { /* zombie_action_set */
        const auto *a = static_cast<const orv_rm_zombie_action_set_rpc_args_v1_t *>(args);
        // The reason argument is ignored when actions are set; a failure reason recorded earlier
        // stays as it was.
        zombie_actions(s, a->live_ogroup_id, a->zombie_actions, false, 0, res);
        return true;
    }
    case 257: { /* zombie_action_done */
        const auto *a = static_cast<const orv_rm_zombie_action_done_rpc_args_v1_t *>(args);
        zombie_actions(s, a->live_ogroup_id, a->zombie_actions, true, a->recon_failure_reason, res);
        return true;
    }
    case 71: { /* blob_set */
        const auto *a = static_cast<const orv_rm_blob_set_rpc_args_v1_t *>(args);
        // Replaces any earlier value under the key. Blobs have no serial, as no listing of them is
        // served here.
        s->blobs[orv_sim_rm_key_of(a->key)].assign(a->value.data, a->value.data + a->value.size);
        *status_of(res) = ORV_OK;
        return true;
    }
    case 70: { /* blob_get */
        const auto *a = static_cast<const orv_rm_blob_get_rpc_args_v1_t *>(args);
        auto *w = static_cast<orv_rm_blob_get_rpc_res_v1_t *>(res);
        memset(w, 0, sizeof(*w));
        auto it = s->blobs.find(orv_sim_rm_key_of(a->key));
        if (it == s->blobs.end()) {
            w->status = BLOB_ABSENT;
            return true;
        }
        // A copy, since the reply is encoded after the realm's mutex is released and a later
        // blob_set could change the stored bytes.
        keep->push_back(it->second);
        w->value = {(orv_rpc_arrdim_t)keep->back().size(), keep->back().data()};
        return true;
    }
    case 304: { /* blob_delete */
        const auto *a = static_cast<const orv_rm_blob_delete_rpc_args_v1_t *>(args);
        std::array<orv_uint8_t, 32> k = orv_sim_rm_key_of(a->key);
        // With flag 1 the length stops at the first zero byte of the key: "ab" gives 2 and removes
        // "ab", "abc" and "ab/x". Without it all 32 bytes must match, so at most one blob goes. An
        // empty key with the flag gives 0, which matches every blob.
        size_t len = a->flags & 1 ? strnlen(reinterpret_cast<const char *>(a->key), 32) : 32;
        size_t gone = 0;
        for (auto it = s->blobs.begin(); it != s->blobs.end();)
            if (memcmp(it->first.data(), k.data(), len) == 0) {
                // erase returns the following entry; stepping the erased iterator instead would be
                // invalid.
                it = s->blobs.erase(it);
                gone++;
            } else {
                ++it;
            }
        *status_of(res) = gone != 0 ? ORV_OK : BLOB_ABSENT;
        return true;
    }
    case 268: { /* vsmdb_get */
        const auto *a = static_cast<const orv_rm_vsmdb_get_rpc_args_v1_t *>(args);
        auto *w = static_cast<orv_rm_vsmdb_get_rpc_res_v1_t *>(res);
        memset(w, 0, sizeof(*w));
        auto it = s->vsms.find(a->mgr_id);
        if (it == s->vsms.end())
            w->status = NOT_FOUND;
        else
            w->vsm_info = it->second;
        return true;
    }
    case 143: { /* ogroup_info_get */
        const auto *a = static_cast<const orv_rm_ogroup_info_get_rpc_args_v1_t *>(args);
        auto *w = static_cast<orv_rm_ogroup_info_get_rpc_res_v1_t *>(res);
        memset(w, 0, sizeof(*w));
        auto it = s->ogroups.find(a->ogroup_id);
        // Object groups have their own absent status, unlike the other lookups here that answer
        // NOT_FOUND.
        if (it == s->ogroups.end())
            w->status = NO_OGROUP;
        else
            w->ogroup_info = it->second;
        return true;
    }
    case 120: { /* snapshot_get_clones: the clones of the group */
        const auto *a = static_cast<const orv_rm_snapshot_get_clones_rpc_args_v1_t *>(args);
        auto *w = static_cast<orv_rm_snapshot_get_clones_rpc_res_v1_t *>(res);
        memset(w, 0, sizeof(*w));
        std::vector<orv_uint8_t> &block = keep->emplace_back();
        orv_rpc_arrdim_t n = 0;
        // An entry in clones_of for the group takes precedence and is returned whole, without
        // looking at the group inside each clone. Otherwise the common list is filtered by the
        // group asked for.
        const auto of = s->clones_of.find(a->grp_id.grp_id);
        for (const auto &c : of != s->clones_of.end() ? of->second : s->clones)
            if (of != s->clones_of.end() || memcmp(&c.grp_id, &a->grp_id, sizeof(c.grp_id)) == 0) {
                size_t at = block.size();
                block.resize(at + sizeof(c));
                memcpy(block.data() + at, &c, sizeof(c));
                n++;
            }
        // The pointer is taken only after the last resize, because growing the block moves its
        // bytes.
        w->clones = {n, reinterpret_cast<orv_rm_snapshot_id_and_grp_t *>(block.data())};
        return true;
    }
    case 12: { /* get_dev_keys: one key and one key status per device asked */
        const auto *a = static_cast<const orv_rm_get_dev_keys_rpc_args_v1_t *>(args);
        auto *w = static_cast<orv_rm_get_dev_keys_rpc_res_v1_t *>(res);
        memset(w, 0, sizeof(*w));
        const orv_rpc_arrdim_t n = a->dev_ids.size;
        // Remembers the latest request's key type and device list so that a test can look at them;
        // each call overwrites the previous one.
        s->dev_keys_type_asked = a->key_type;
        s->dev_keys_asked.assign(a->dev_ids.data, a->dev_ids.data + n);
        keep->emplace_back((size_t)n * sizeof(orv_stor_key_t));
        keep->emplace_back((size_t)n * sizeof(orv_status_t));
        // Both blocks are added before either reference is taken, since adding the second could
        // move the first vector object and leave its reference dangling.
        std::vector<orv_uint8_t> &keys = (*keep)[keep->size() - 2], &sts = keep->back();
        for (orv_rpc_arrdim_t i = 0; i < n; i++) {
            auto it = s->dev_keys.find(a->dev_ids.data[i]);
            // An unknown device fails alone: its slot gets NOT_FOUND and its key stays zero, while
            // the call as a whole still succeeds. Asking for two devices with one known gives two
            // keys and two statuses, in the order asked.
            orv_status_t st = it == s->dev_keys.end() ? NOT_FOUND : it->second.status;
            if (st == ORV_OK)
                memcpy(keys.data() + i * sizeof(orv_stor_key_t), it->second.key.data(),
                       std::min(it->second.key.size(), sizeof(orv_stor_key_t)));
            memcpy(sts.data() + i * sizeof(orv_status_t), &st, sizeof(st));
        }
        w->dev_keys = {n, reinterpret_cast<orv_stor_key_t *>(keys.data())};
        w->key_status = {n, reinterpret_cast<orv_status_t *>(sts.data())};
        return true;
    }
    case 63: { /* fsrc_mark: kept for the test */
        s->fsrc_marks.push_back(*static_cast<const orv_rm_fsrc_mark_rpc_args_v1_t *>(args));
        *status_of(res) = ORV_OK;
        return true;
    }
    default:
        // Leaves res and keep untouched, so the caller can still answer in another way.
        return false;
    }
}
