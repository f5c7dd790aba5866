/*
 * What a loopback file manager remembers between calls, once a test gives
 * it a state (orv_sim_fm_t::set_state): the calls below are then answered
 * from it, as a file manager would; a scripted answer with a status (or a
 * reply status) still comes first and leaves the state alone, and a
 * scripted fill runs after the state's.
 *
 *   orv_sim_fm_state_t st(FM1, secret);
 *   st.add_object(obj);                  // attributes, layout, components
 *   fm1.set_state(&st);
 *
 * Served (get r capability from version 6 and end write in version 3, the
 * newest, which the client sends by default; the others in every version):
 * - obj_get_r_capability: the object's attributes (the common page:
 *   length, capacity used, modification times; the aggregation page: the
 *   layout), a read map capability over the whole object (its layout, its
 *   components, the first marked as the one storing attributes, one key per component minted for the object's number
 *   with the read permission alone, every action but the write class
 *   (0x3c000000), a fresh handle), the read access word (1), and, when
 *   the request asks for a callback type, a callback granted to the
 *   request's client handle (id, type, expiry = now + lease). A request
 *   that names a live callback of that handle gets it back, renewed.
 * - obj_start_write: a write id over the request's [offset, offset +
 *   length), a map capability over that range with every permission
 *   and every action (each component's key limited to the part of that
 *   component the range reaches: whole stripe units of a striped
 *   layout, the same offsets in a mirror), the attributes
 *   and the configured delta capacity; 14040 when the request names a
 *   callback the manager does not hold (after a restart, every one).
 * - obj_end_write, single or batched, element by element: the element's
 *   write id ends (14030 when the manager holds none) and its new
 *   attributes apply as their flags word says: 0x1 or 0x4 (exact) the
 *   element carries attributes (the length grows to off_plus_len, the
 *   capacity used is taken; off_plus_len is the end of what went through
 *   the element's capability, 0 for one that only set times, so even an
 *   exact one cuts nothing: a cut comes with a setattr), 0x20 something
 *   is still pending (the modification times are not taken); 0 applies
 *   nothing. An element without a capability handle and
 *   callback id whose write id has ended is one the client resends
 *   cleared after it was done: 0 again; so is an element naming a write
 *   (and its capability handle) this manager ended since it started
 *   (the end write sent again after a lost connection ate the reply: an
 *   end write carries no retry token, so no reply cache finds it). Scripted element statuses (script_elements) stand
 *   in for the next elements' outcomes.
 * - renew_callback: the callback id of the request, renewed (14040 when
 *   the manager holds no such id).
 * - userquota_get: the configured entries (one of the set_quota figures,
 *   or those of set_quota_entries, maybe none), each for the key asked.
 * - obj_setattr (versions 2 and 4): the common page's length (0x8) and
 *   modification times (0x80, 0x200) apply to the object; entries apply by
 *   the ACL mode (1 and 3 replace the ACL, 2 adds or changes the entries
 *   of their identities, 4 removes them) and move the ACL generation; the
 *   reply carries the object's attributes and a new callback type. Each is
 *   recorded (setattrs()).
 * - id_identity_translate: the configured mapping (an identity without
 *   one translates to the zero identity).
 * - cancel_callback, cancel_callback_multi: the ids named end (an id the
 *   manager does not hold is ignored); cancel_all_callbacks: every callback
 *   ends. Each is recorded (cancels()).
 * - A start write on an object whose callbacks other clients hold breaks
 *   them first, through the conflict breaker a test gives
 *   (set_conflict_breaker; orv_sim_fm_breaker.h calls the holder's
 *   listener), once the state's lock is let go.
 * - readdir: a batch of at most the request's count of the directory's
 *   named entries from the request's position (each with its own offset
 *   and the offset after it, the position of the next); flag word bit 0
 *   when the batch reaches the end. 14072 for no such directory.
 * - dir_check: the directory is sound (check byte 1), or what
 *   set_dir_check says.
 * - lookup, readdir, dir_check, setattr and userquota_get may be refused
 *   a given number of times
 *   first (refuse_next): each such call is counted as served, answers the
 *   status and changes nothing.
 * - lookup: the object a name of the directory holds (no hint); 14001
 *   when the directory has no such name, 14072 for no such directory.
 *   Versions 5 on also give the entry's offset (val1), entry type (val3)
 *   and val4 bit 0 (the offset is valid), and serve the piggybacked get r
 *   capability for the child as above; names on the wire may carry their
 *   tag byte (1 or 5).
 * - rename (versions 4 on): the entry moves, replacing a name there (14016,
 *   "requires an empty directory", when that is a directory holding
 *   names); the reply carries the moved
 *   object's change time and the replaced object's link count and whether
 *   it is gone. obj_link: a new name for an object (14021 when the name
 *   is taken), val1 as a create's.
 * - ogroup_info_get: the group's volume and snapshot time
 *   (set_group_volume); 14072 for a group without one.
 * - obj_report_io_error: refused (ORV_E_NOT_SUPPORTED), unless reports
 *   lose devices (set_reports_lose_device): then every device a failure
 *   names is given as unavailable from then on (but one the device
 *   checker finds serving), and the report succeeds. A failed write
 *   reported so may have left its bytes on the components it reached,
 *   past the length the manager holds (the client takes back a failed
 *   write's end): the manager repairs the object once no write on it is
 *   open, cutting its components to that length, or from where the
 *   failed writes began when that is past it (the component cutter), as
 *   a truncation does, or a later growth of the file would read them in
 *   its gap. Bytes below them are not theirs: those of a write that did
 *   not fail, whose length its client may bring with a later write. Not
 *   while write ids a restart forgot may still be in use (a lease after
 *   the restart): their bytes' length is still to come. The client takes
 *   a report's success as the manager's taking over the parity a failed
 *   write may have left stale (its retry computes none), so before the
 *   answer the parity repairer (set_parity_repairer) computes the coding
 *   units of the write's stripes again from their data, the object's
 *   capability version moving when it shut its components for that.
 * - A start write on an object with a component on a device not usable
 *   asks the component rebuilder (set_component_rebuilder), when one is
 *   given, for a new component in its place: the map then names the new
 *   device (a component it cannot rebuild stays, and the map degraded),
 *   and its capabilities a new capability version: the ones handed out
 *   before are refused from the copy on.
 * The replies' file-system pages: the object page, the ACL, a
 * directory's version, and the parent list of every object some
 * directory names (a directory no directory names: itself).
 * Every result carries the manager's generation and the next reply serial.
 * An object moved to another manager is answered 14018 with that manager;
 * an unknown object 14072. restart() moves the generation and forgets
 * callbacks and write ids; while awol is set, get r capability and renew
 * callback are answered 14012.
 */
#pragma once

#include <stdint.h>

#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "common/orv_aggregation_map_types.h"
#include "common/orv_fs_ace_marshall.h"
#include "common/orv_identity_types.h"
#include "sim/realm/fm/orv_sim_fm_caps.h"
#include "sim/realm/fm/orv_sim_fm_dir.h"
#include "sim/realm/orv_sim_realm_sync.h"
#include "storage/sm/common/orv_sm_attr.h"

/* One object the manager holds. */
struct orv_sim_fm_object_t {
    orv_stor_obj_id_t obj_id{};
    uint64_t length = 0, capacity_used = 0;
    orv_timespec_t data_mod{}, attr_mod{};
    orv_agg_layout_hdr_t layout{};            /* default: raid0 over the components, 64 KiB units */
    std::vector<orv_stor_dev_id_t> devices;   /* one component per device; default: one */
    /* With fs_obj set, the replies carry the file-system object page
     * (type, flags, owner, group, ACL generation, manager, link count),
     * the ACL and the create time too; a directory (obj_type 1) its
     * version and one parent (itself). */
    bool fs_obj = false;
    uint32_t obj_type = 2; /* a regular file */
    orv_timespec_t create{};
    orv_identity_t owner{}, group{};
    uint64_t acl_generation = 1, link_count = 1;
    std::vector<orv_fs_ace_t> acl;
    /* Its fs flags (setuid 0x10, setgid 0x20, sticky 0x40, ...) and a
     * device's numbers, as its create gave them. */
    uint64_t flags = 0;
    uint32_t dev_major = 0, dev_minor = 0;
    /* The directories holding a name of it (create, link, rename, dir_add); replies carry them
     * as its parent list. A directory named by none (a root) lists
     * itself. */
    std::vector<orv_stor_obj_id_t> parents;
    /* The start and end of the writes reported failed since its last
     * repair (end 0: none), and until when (orv_sim_realm_steady_s) write
     * ids of it a restart forgot may still be in use. */
    uint64_t failed_write_start = 0, failed_write_end = 0;
    int64_t writes_forgotten_until = 0;
    /* The version its capabilities carry: moved at each rebuild of a
     * component, so none handed out before reaches the devices after. */
    uint64_t cap_version = 0;
};

/* Who a request is from, as its security context names the caller. */
struct orv_sim_fm_caller_t {
    orv_identity_t user{};
    std::vector<orv_uint32_t> gids; /* the primary group first */
};

/* One callback granted. */
struct orv_sim_fm_callback_t {
    uint64_t id = 0, handle = 0;
    uint64_t obj = 0; /* the object's obj_id.obj_id */
    uint32_t type = 0;
    orv_timespec_t expires{};
    uint64_t reply_seq = 0; /* of the last reply naming it (grant, renewal, start write, setattr) */
};

/* One setattr served. */
struct orv_sim_fm_setattr_t {
    unsigned version = 0;
    uint32_t acl_mode = 0;
    uint32_t common_mask = 0; /* the common page's valid mask sent (0: none) */
    uint64_t length = 0;
    orv_timespec_t data_mod{}, attr_mod{};
    std::vector<orv_fs_ace_t> aces;
};

/* One write in progress. */
struct orv_sim_fm_write_t {
    uint64_t id = 0, obj = 0, offset = 0, length = 0, cap_handle = 0;
    int64_t lease_end = 0; /* orv_sim_realm_steady_s when its lease ends */
};

/* A write a restart forgot, as its bytes on the devices still stand for:
 * its client ends it again (an end with no length is done) and opens one
 * that carried a length again over the same range (reopening until then),
 * or its lease (from the restart) runs out. */
struct orv_sim_fm_forgotten_write_t {
    orv_sim_fm_write_t w;
    bool reopening = false;
};

class orv_sim_fm_state_t {
public:
    /* Out of line: its members' construction and destruction compile once,
     * not in every test source that holds one. */
    orv_sim_fm_state_t(orv_mgr_id_t self, std::vector<uint8_t> secret);

    /* Holds (or replaces) an object (and undoes a move). */
    void add_object(const orv_sim_fm_object_t &obj);
    /* Calls about obj (its obj_id.obj_id) are answered 14018 with mgr. */
    void moved(uint64_t obj, orv_mgr_id_t mgr);
    bool object(uint64_t obj, orv_sim_fm_object_t *out);
    /* The object is no more (its names stay): calls about it answer
     * 14072. */
    void forget_object(uint64_t obj);

    void set_lease_s(uint32_t s);        /* callback and capability lifetime; default 60 */
    void set_delta_capacity(uint64_t d); /* start write's delta_cap_used; default 0 */
    void set_quota(uint64_t cap_used, uint64_t num_files);
    /* The entries userquota_get answers (their keys are the request's). */
    void set_quota_entries(std::vector<orv_sm_userquota_info_t> entries);
    void map_identity(const orv_identity_t &from, const orv_identity_t &to);
    /* Statuses for the next end-write elements, in order (0: served). */
    void script_elements(std::vector<orv_status_t> statuses);
    void restart();
    void set_awol(bool awol);
    /* A callback granted to another client (as its get r capability would). */
    void grant(const orv_sim_fm_callback_t &cb);
    /* Breaks cb of the object whose id is given; called without the lock. */
    using conflict_breaker_t = std::function<void(const orv_sim_fm_callback_t &cb, const orv_stor_obj_id_t &obj)>;
    void set_conflict_breaker(conflict_breaker_t breaker);
    /* Breaks cb of the object for another client's change; true once its
     * holder let it go (answered the break, or knew the callback no
     * more). */
    using holder_breaker_t = std::function<bool(const orv_sim_fm_callback_t &cb, const orv_stor_obj_id_t &obj)>;
    /* Another client's setattr of file obj's length, as a manager serves
     * it while this client's callbacks cover the file: each callback on it
     * is broken first through brk (without the state's lock: a holder
     * writes back what it has under the callback it still holds), then
     * those callbacks end (but one that a reply named after its break's
     * serial: its holder took the break as stale, so it is broken again),
     * and once a look under the lock finds none left (a holder may take a
     * new one meanwhile: broken in another round) the length applies in
     * that hold (the components cut when it shrinks) with new
     * modification times. brk gets each callback
     * with the serial its break carries as reply_seq. 14072 for no such
     * file; 30 (ORV_E_UNREACHABLE) when a holder could not be reached:
     * its callback stays (it may still cache the file) and the length
     * does not change. After a restart (one while its breaks are out
     * too) it waits (without the lock) until the callbacks the restart
     * forgot have expired, and the file's writes whose ids it forgot
     * their lease, before it applies: their holders take what those
     * covered as theirs until then (no break reaches them), and a write's
     * end reported again counts its bytes. Nor does it apply while a
     * write of the file is open (within its lease): a holder ends its
     * writes after it answers its break. */
    orv_status_t set_length_as_another_client(uint64_t obj, uint64_t length, const holder_breaker_t &brk);
    /* As an older manager: a setattr whose entries carry permission bits
     * above 0x3ff (0x3ff000) is answered 14046. */
    void set_basic_permissions_only(bool on);
    /* The access word a read-capability reply grants every caller
     * (default: read only). */
    void set_access(uint32_t access);
    /* From now on a read-capability reply grants what the object's ACL
     * gives its caller, as a manager does: everything to the superuser,
     * else the allowed permissions of the entries naming the caller, one
     * of its groups or everyone, less the denied ones (set_access ends it). */
    void set_access_by_acl();
    /* The capabilities of later replies keep their first bytes only (see
     * orv_sim_fm_caps_t::cut). */
    void cut_caps(size_t bytes) { caps_.cut(bytes); }
    /* The next count calls of op answer status instead, changing nothing
     * (as a manager that cannot serve them just now, or, for creates of
     * any kind, as when another client took the name and gave it up; a
     * create is refused only once its parent is found). */
    enum refusal_op_t {
        REFUSE_LOOKUP,
        REFUSE_READDIR,
        REFUSE_DIR_CHECK,
        REFUSE_CREATE,
        REFUSE_SETATTR,
        REFUSE_USERQUOTA,
        REFUSE_OPS
    };
    void refuse_next(refusal_op_t op, orv_status_t status, unsigned count);
    /* The format version directories' replies name (default 1). */
    void set_dir_version(uint32_t version);
    /* The callback type granted on directories whatever the client asks
     * (default -1: what it asks; 0: none). */
    void set_dir_callback_type(int type);
    /* The callback type a setattr reply names (default: that of the
     * callback the request names, else none). */
    void set_setattr_callback_type(int type);
    std::vector<orv_sim_fm_setattr_t> setattrs();

    orv_mgr_generation_t generation();
    std::vector<orv_sim_fm_callback_t> callbacks();
    std::vector<orv_sim_fm_write_t> writes();
    /* What the cancels asked: every id of cancel_callback and
     * cancel_callback_multi in order, the multi calls' sizes, and the
     * cancel-all calls with their request flags. */
    struct cancels_t {
        std::vector<uint64_t> ids;
        std::vector<uint32_t> multi_sizes;
        std::vector<uint32_t> cancel_all_flags;
    };
    cancels_t cancels();

    /* Directories: obj becomes a directory (a file-system object of type
     * 1) whose directory object (orv_sim_fm_dir.h) the manager keeps on
     * the loopback storage device as the data of the object's component,
     * rewritten, with the object's length, on every change. */
    void add_dir(const orv_sim_fm_object_t &obj);
    /* 0; 14072 no such directory; else the directory's answer (17, 22, 2). */
    int dir_add(uint64_t dir, const std::string &name, const orv_stor_obj_id_t &child, uint32_t ent_type);
    int dir_remove(uint64_t dir, const std::string &name);
    /* The map hint the directory entries naming obj carry (zero when there
     * is none), as a path walk finds it. */
    orv_sm_obj_map_hint_t entry_map_hint(uint64_t obj);
    /* The link count the manager reports for obj (0 when there is none):
     * a directory's is 2 and one for each subdirectory. */
    uint64_t link_count(uint64_t obj);
    /* The object a directory's name names: false when there is none. */
    bool dir_child(uint64_t dir, const std::string &name, orv_stor_obj_id_t *child);
    /* A symbolic link (a file-system object of type 3) whose target, as
     * a tagged name (encoding byte, text, terminator), the manager keeps
     * as the object's data on the device, through the same writer. */
    void add_link(const orv_sim_fm_object_t &obj, const std::string &target);
    /* How the directory objects (and links' targets) reach the device: by default the
     * device store of this process (orv_sim_osd_obj_put_data); a test
     * whose device runs as its own process writes it by commands. */
    using dir_writer_t = std::function<void(const orv_stor_obj_id_t &obj, const std::vector<uint8_t> &bytes)>;
    void set_dir_writer(dir_writer_t writer);
    /* The state the maps handed out from now on give the components on
     * dev (default NORMAL); a map with one not NORMAL says so in its
     * header too. */
    void set_device_state(orv_stor_dev_id_t dev, orv_agg_comp_state_t state);
    /* A reported I/O error makes the devices it names unavailable
     * (default: reports are refused and change nothing). */
    void set_reports_lose_device(bool on);
    /* Called under the state's lock with a device a report names: whether
     * it still serves. A client that gave up on a device (its retries
     * ended by a jump of the clock) cannot tell a slow device from a lost
     * one; the realm can, and keeps a device that serves. */
    using device_checker_t = std::function<bool(orv_stor_dev_id_t dev)>;
    void set_device_checker(device_checker_t checker);
    /* Called under the state's lock with each device a report makes
     * unavailable: the realm then takes it as out of service too (its
     * rebuilder puts no new component there). */
    using device_loss_listener_t = std::function<void(orv_stor_dev_id_t dev)>;
    void set_device_loss_listener(device_loss_listener_t listener);
    /* NORMAL unless set_device_state or a report made it otherwise. */
    orv_agg_comp_state_t device_state(orv_stor_dev_id_t dev);
    /* Called under the state's lock with an object and the index of its
     * component on a device not usable: the device that now holds that
     * component rebuilt from the others, or 0 when it cannot be. Before
     * it copies, it sets the object's capability version one past
     * obj.cap_version on the devices it reads, and on the new component
     * after: a write through an earlier map is refused there, not lost
     * to the copy; when it returns 0 the version is as it was. */
    using component_rebuilder_t = std::function<orv_stor_dev_id_t(const orv_sim_fm_object_t &obj, size_t comp)>;
    void set_component_rebuilder(component_rebuilder_t rebuilder);
    /* Files (not directories) created in dir take this layout and these
     * devices instead of the directory's own. */
    void set_file_layout(uint64_t dir, const orv_agg_layout_hdr_t &layout, std::vector<orv_stor_dev_id_t> devices);
    /* Called under the state's lock with each object a create makes,
     * before any directory is written: a test whose devices run as their
     * own processes makes its components there. */
    using object_maker_t = std::function<void(const orv_sim_fm_object_t &obj)>;
    void set_object_maker(object_maker_t maker);
    /* Called under the state's lock when a setattr shrinks a file (obj
     * holds the new length, and at is it): its components cut to what
     * that length keeps, so that growing it again reads zeros, not the
     * old bytes. A repair of failed writes cuts from where they began
     * when that is past the length (at > obj's length). */
    using component_cutter_t = std::function<void(const orv_sim_fm_object_t &obj, uint64_t at)>;
    void set_component_cutter(component_cutter_t cutter);
    /* Called under the state's lock as a failed write of obj over
     * [offset, offset + length) is reported: the parity it may have left
     * stale computed again from the data, every component first shut to
     * the capabilities handed out so far; true when it shut them (obj's
     * capability version then moves). */
    using parity_repairer_t = std::function<bool(const orv_sim_fm_object_t &obj, uint64_t offset, uint64_t length)>;
    void set_parity_repairer(parity_repairer_t repairer);
    /* Called under the state's lock when a setattr grows a file (the
     * cutter sets it as one shrinks it), or an end write of a write not
     * in exclusive mode does (raise_only: the holder of an exclusive
     * callback sets a larger one there itself), obj holding the new
     * length: the length storage keeps for the file, which a holder of an
     * exclusive callback reads there, set to it. */
    using stored_length_setter_t = std::function<void(const orv_sim_fm_object_t &obj, bool raise_only)>;
    void set_stored_length_setter(stored_length_setter_t setter);
    /* With a store writer (it takes the dir writer's place) the device
     * keeps the file-system pages as well: every file-system object's
     * object page, ACL, directory version and parent list (fs_attrs), each
     * time they change, with its data (data null: only the attributes
     * changed, after the object was written once). */
    using store_writer_t = std::function<void(const orv_stor_obj_id_t &obj, const std::vector<uint8_t> *data,
                                              const orv_sm_attr_set_t &fs_attrs)>;
    void set_store_writer(store_writer_t writer);
    /* The create and delete calls (files, special files, directories)
     * fill and empty these directories: 17 the name is there, 2 it is
     * not, 14016 a directory removed still holds names. */
    /* The directory object as last written (empty: no such directory). */
    std::vector<uint8_t> dir_bytes(uint64_t dir);
    /* ogroup_info_get of group grp answers vol (and snaptime: a
     * snapshot's group); a group without one is answered 14072. */
    void set_group_volume(uint32_t grp, uint32_t vol, orv_timespec_t snaptime = {});
    /* The check byte dir_check answers (default 1: sound). */
    void set_dir_check(uint8_t check);
    /* The readdir, dir_check and lookup requests served. */
    unsigned readdirs();
    unsigned dir_checks();
    unsigned lookups();
    /* The get r capability requests served (attribute fetches among them). */
    unsigned rcaps();
    /* The object's ACL becomes acl (its generation moves). */
    void set_acl(uint64_t obj, std::vector<orv_fs_ace_t> acl);
    /* The lookup flags (val1) of the newest lookup. */
    uint64_t last_lookup_flags();

    /* The loopback server's entry: true when the state answered (results
     * filled); false leaves the call to the script. */
    bool serve(const orv_rpc_gen_op_t *op, void *const *ins, void *const *outs,
               const orv_sim_fm_caller_t *caller = nullptr);

private:
    struct held; /* reply storage that must outlive the encoding */
    bool owner(uint64_t obj, void *res_head);
    void head(void *res, orv_status_t status);
    bool map_cap(const orv_sim_fm_object_t &o, uint64_t off, uint64_t len, bool write, orv_sm_map_cap_t *out);
    void attrs(const orv_sim_fm_object_t &o, orv_stor_attr_set_v1_t *out);
    uint64_t reported_links(const orv_sim_fm_object_t &o) const;
    void get_r_cap(void *args, void *res);
    void start_write(void *args, void *res);
    void end_write(void *args, void *res);
    orv_status_t end_one(const orv_fm_obj_end_write_element_args_t &e);
    void renew(void *args, void *res, bool v2);
    void userquota(void *args, void *res);
    void translate(void *args, void *res);
    void setattr(void *args, void *res, unsigned version);
    void readdir(void *args, void *res);
    void dir_check(void *args, void *res);
    void lookup(void *args, void *res);
    void ogroup_info(void *args, void *res);
    std::map<uint32_t, std::pair<uint32_t, orv_timespec_t>> group_volumes_;
    uint8_t dir_check_ = 1;
    unsigned readdirs_ = 0, dir_checks_ = 0, lookups_ = 0, rcaps_ = 0;
    uint64_t last_lookup_flags_ = 0;
    std::vector<orv_sim_fm_setattr_t> setattrs_;
    bool basic_perms_ = false;
    uint32_t access_ = 0x1; /* the caller may read */
    bool access_by_acl_ = false;
    /* The request being served's caller (under m_; none: the superuser). */
    const orv_sim_fm_caller_t *caller_ = nullptr;
    uint32_t access_of(const orv_sim_fm_object_t &o) const;
    struct refusal_t {
        orv_status_t status = 0;
        unsigned count = 0;
    } refusals_[REFUSE_OPS];
    /* Answers a refused call of op (true), counting it as served. */
    bool refused(refusal_op_t op, void *res);
    uint32_t dir_version_ = 1;
    int dir_cb_type_ = -1;
    int setattr_cb_type_ = -1;
    bool cancel(const orv_rpc_gen_op_t *op, void *args, void *res);
    /* Lookups, creates and deletes (orv_sim_fm_state_names.cc): false
     * when op is none of them. */
    bool names(const orv_rpc_gen_op_t *op, void *const *ins, void *const *outs);
    /* What a special file's create gave beside its attributes: a device's
     * numbers, a link's target (as its data). */
    void keep_special(const orv_fs_file_special_t &sp);
    void lookup(void *const *ins, void *const *outs);
    void rename(void *args, void *res);
    void link(void *args, void *res);
    /* The piggybacked read capability of a call that named obj. */
    void piggyback_r_cap(const orv_rpc_gen_op_t *op, const orv_stor_obj_id_t &obj, void *const *ins,
                         void *const *outs);
    orv_sim_fm_dir_t *parent_dir(uint64_t dir, void *res);
    template <typename A, typename R> void create(void *args, void *res, uint32_t ent_type);
    static uint32_t entry_len(const orv_sim_fm_dir_t &d, int64_t off);
    /* The map hint of an object's directory entries (under the lock). */
    static orv_sm_obj_map_hint_t map_hint_of(const orv_sim_fm_object_t &o);
    orv_sm_obj_map_hint_t map_hint(uint64_t obj) const;
    template <typename A, typename R> void remove(void *args, void *res);
    template <typename A1, typename A4, typename R1, typename R2, typename R3>
    void remove_by_version(unsigned v, void *args, void *res);
    uint64_t next_obj_ = 0x1000; /* ids of created objects */
    orv_stor_obj_id_t created_{}; /* by the create being served */
    cancels_t cancels_;

    orv_mgr_id_t self_;
    orv_sim_fm_caps_t caps_;
    orv_sim_realm_mutex m_;
    std::map<uint64_t, orv_sim_fm_object_t> objects_;
    std::map<uint64_t, orv_sim_fm_dir_t> dirs_;
    int dir_write(uint64_t dir);
    void dir_changed(uint64_t dir, const orv_timespec_t &t);
    int store_write(uint64_t obj, const std::vector<uint8_t> &bytes);
    void store_attrs(uint64_t obj, const std::vector<uint8_t> *data);
    store_writer_t store_writer_;
    bool parent_named(uint64_t child, const orv_stor_obj_id_t &dir, bool named);
    void parent_recheck(uint64_t child, uint64_t dir);
    dir_writer_t dir_writer_;
    object_maker_t object_maker_;
    component_cutter_t component_cutter_;
    parity_repairer_t parity_repairer_;
    stored_length_setter_t length_setter_;
    std::map<orv_stor_dev_id_t, orv_agg_comp_state_t> device_states_;
    bool reports_lose_device_ = false;
    device_checker_t device_checker_;
    device_loss_listener_t device_loss_listener_;
    component_rebuilder_t rebuilder_;
    void report_io_error(void *args, void *res);
    /* Under the lock: o's components on devices not usable rebuilt where
     * the rebuilder can. */
    void rebuild_lost(orv_sim_fm_object_t &o);
    /* Under the lock, after a write on obj ended or before one starts:
     * what its writes reported failed left past its length cut, once no
     * write on it is open or forgotten by a restart and still to end. */
    void repair_failed_writes(uint64_t obj);
    /* Under the lock: whether a write on obj a restart forgot may still
     * have bytes past its length to count, at steady. */
    bool forgotten_write_out(uint64_t obj, int64_t steady) const;
    /* Under the lock: o's length set, a file's components cut to it (as it
     * shrinks) or the length they keep set (as it grows). */
    void change_length(orv_sim_fm_object_t &o, uint64_t length);
    /* Under the lock: whether a write on obj is open, its lease not ended
     * at steady (orv_sim_realm_steady_s). */
    bool open_write(uint64_t obj, int64_t steady) const;
    struct file_layout_t {
        orv_agg_layout_hdr_t layout;
        std::vector<orv_stor_dev_id_t> devices;
    };
    std::map<uint64_t, file_layout_t> file_layouts_; /* by directory */
    std::map<uint64_t, orv_mgr_id_t> moved_;
    std::map<uint64_t, orv_sim_fm_callback_t> callbacks_; /* by id */
    std::map<uint64_t, orv_sim_fm_write_t> writes_;       /* by write id */
    /* What the restarts forgot of writes_, by write id, for the repair
     * alone: their ends are answered as writes never known. */
    std::map<uint64_t, orv_sim_fm_forgotten_write_t> forgotten_;
    /* The newest writes ended (id, capability handle): an end write sent
     * again after its reply was lost answers 0 until a restart. */
    static constexpr size_t kEnded = 1024;
    std::deque<std::pair<uint64_t, uint64_t>> ended_;
    std::vector<std::pair<orv_identity_t, orv_identity_t>> identities_;
    std::vector<orv_status_t> elem_script_;
    std::vector<held *> held_;
    conflict_breaker_t breaker_;
    /* Callbacks a start write broke, to be told once the lock is let go. */
    std::vector<std::pair<orv_sim_fm_callback_t, orv_stor_obj_id_t>> to_break_;
    orv_mgr_generation_t generation_ = 1;
    uint64_t reply_seq_ = 0, next_id_ = 100;
    /* The latest expiry (seconds of the wall clock) of the callbacks a
     * restart forgot. */
    int64_t forgotten_until_ = 0;
    uint32_t lease_s_ = 60;
    uint64_t delta_ = 0;
    std::vector<orv_sm_userquota_info_t> quotas_ = std::vector<orv_sm_userquota_info_t>(1);
    bool awol_ = false;

public:
    ~orv_sim_fm_state_t();
    orv_sim_fm_state_t(const orv_sim_fm_state_t &) = delete;
    orv_sim_fm_state_t &operator=(const orv_sim_fm_state_t &) = delete;
};
