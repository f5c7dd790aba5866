/*
 * The loopback storage device's object-storage command set (opcode 0x7F):
 * groups of objects with data and attribute pages, kept in memory for
 * the life of the process. Every command is answered in the layouts the
 * client's readers expect: the response parameters, then (for the
 * commands that return them) the returned attributes, as data-in; a
 * refusal is status 1 (check condition) with two sense bytes, asc 2 and
 * the qualifier of the device's error table.
 *
 * Capabilities: with a device secret set, the block's integrity value
 * must be the HMAC-SHA-1 of the header, the per-command block and the
 * capability under the capability's key, which is the HMAC-SHA-1 of the
 * capability's bytes under the secret (orv_sim_osd_obj_mint_key; the
 * loopback file manager mints the same keys). Without a secret the
 * integrity value is not checked (sessions without security), but the
 * capability's other limits are.
 * A capability of group 0 that selects by attributes (a manager's
 * device-wide one) covers every group. A capability of one object must
 * carry the object's capability version (its security page's attribute
 * 1, when set), checked as the command runs.
 *
 * GETATTR and SETATTR of group 0, object 0 read and write the device's
 * own attributes (none until set).
 *
 * Objects hold at most 1 TiB of data (beyond: object size exceeded), kept
 * sparse (orv_sim_osd_sparse.h).
 *
 * The device's own permission bits (a capability of all ones grants
 * every command): 0x001 reading data and attributes, 0x002 writing them,
 * 0x004 creating and cloning, 0x008 removing, 0x010 the device-wide
 * commands.
 */
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "obsd/common/orv_obsd_args.h"

/* The key file's name of the device secret (not a login key). */
#define ORV_SIM_OSD_SECRET_KEY "capability-secret"

enum : uint32_t {
    ORV_SIM_OSD_PERM_READ = 0x001,
    ORV_SIM_OSD_PERM_WRITE = 0x002,
    ORV_SIM_OSD_PERM_CREATE = 0x004,
    ORV_SIM_OSD_PERM_REMOVE = 0x008,
    ORV_SIM_OSD_PERM_DEVICE = 0x010,
};

/* Sense qualifiers the device answers with (asc 2). */
enum : uint8_t {
    ORV_SIM_OSD_ASCQ_BAD_CAP = 1,
    ORV_SIM_OSD_ASCQ_ATTR_SYNTAX = 2,
    ORV_SIM_OSD_ASCQ_OTHER_OBJECT = 4,
    ORV_SIM_OSD_ASCQ_PERMISSION = 6,
    ORV_SIM_OSD_ASCQ_RANGE = 7,
    ORV_SIM_OSD_ASCQ_EXPIRED = 9,
    ORV_SIM_OSD_ASCQ_CAP_VERSION = 12,
    ORV_SIM_OSD_ASCQ_BAD_MAC = 19,
    ORV_SIM_OSD_ASCQ_OPCODE = 26,
    ORV_SIM_OSD_ASCQ_NO_GROUP = 31,
    ORV_SIM_OSD_ASCQ_GROUP_NOT_EMPTY = 32,
    ORV_SIM_OSD_ASCQ_NO_OBJECT = 34,
    ORV_SIM_OSD_ASCQ_OBJECT_SIZE = 35,
    ORV_SIM_OSD_ASCQ_OBJ_ID_TAKEN = 49,
    ORV_SIM_OSD_ASCQ_GROUP_LIST = 51,
};

/* A command block as the device reads it. */
struct orv_sim_osd_obj_block {
    orv_obsd_action_t action;
    uint32_t fixed_len; /* L */
    orv_obsd_cmd_args_t args;
    uint32_t set_len, get_len, filter_len, group_list_len;
    uint64_t nonce;
    const uint8_t *cap;
    uint32_t cap_len;
    const uint8_t *digest; /* 20 bytes after the capability */
};

/* Reads a block of len bytes; false (and *ascq) when it is not one:
 * too short, not opcode 0x7F, an unknown action code or a length that
 * does not fit the bytes. */
bool orv_sim_osd_obj_parse(const uint8_t *cdb, uint32_t len, orv_sim_osd_obj_block *blk, uint8_t *ascq);

/* A device secret may also be a 256-byte storage basis key, as the
 * managers that issue capabilities themselves hold. */
#define ORV_SIM_OSD_BASIS_KEY_LEN 256

/* The capability key: HMAC-SHA-1 of the capability's bytes under the
 * device secret (20 bytes, or a basis key); false for another length. */
bool orv_sim_osd_obj_mint_key(const std::vector<uint8_t> &secret, const uint8_t *cap, uint32_t cap_len,
                              uint8_t key[20]);

/*
 * A store: groups, objects, their attributes, the device's own attributes
 * and its capability secret (20 bytes, a basis key, or empty: integrity
 * values are not checked), under a lock of its own. Every device of a
 * process has one (orv_sim_osd_start); the process's store serves the
 * device a program runs alone and the functions below without a store.
 */
struct orv_sim_osd_store;
orv_sim_osd_store *orv_sim_osd_store_create(const std::vector<uint8_t> &secret);
void orv_sim_osd_store_destroy(orv_sim_osd_store *store);
orv_sim_osd_store *orv_sim_osd_store_process(void);
/* Empties a store as it was made: no group, object or device attribute,
 * group numbers from the first again; the secret stays. */
void orv_sim_osd_store_reset(orv_sim_osd_store *store);

/* One command on a store, as a plan runs it: 0 and the data-in in
 * *data_in, or the sense qualifier of its refusal. */
uint8_t orv_sim_osd_obj_answer(orv_sim_osd_store *store, const uint8_t *cdb, uint32_t len,
                               const std::vector<uint8_t> &data_out, std::vector<uint8_t> *data_in);
uint8_t orv_sim_osd_obj_answer(const uint8_t *cdb, uint32_t len, const std::vector<uint8_t> &data_out,
                               std::vector<uint8_t> *data_in);

/* Sets one attribute of the device itself (what the device keeps of its
 * own, its buckets say). */
void orv_sim_osd_obj_set_device_attr(orv_sim_osd_store *store, uint32_t page, uint32_t id,
                                     const std::vector<uint8_t> &value);
void orv_sim_osd_obj_set_device_attr(uint32_t page, uint32_t id, const std::vector<uint8_t> &value);

/* Replaces an object's data, creating its group and the object: how a
 * loopback manager writes the objects it keeps itself (directories). */
void orv_sim_osd_obj_put_data(orv_sim_osd_store *store, uint32_t grp, uint64_t obj, const std::vector<uint8_t> &data);
void orv_sim_osd_obj_put_data(uint32_t grp, uint64_t obj, const std::vector<uint8_t> &data);
/* Sets one attribute of an object (length 0 removes it), creating its
 * group and the object: how a test lays out the objects a tool reads. */
void orv_sim_osd_obj_set_attr(orv_sim_osd_store *store, uint32_t grp, uint64_t obj, uint32_t page, uint32_t id,
                              const std::vector<uint8_t> &value);
void orv_sim_osd_obj_set_attr(uint32_t grp, uint64_t obj, uint32_t page, uint32_t id, const std::vector<uint8_t> &value);
/* Sets an 8-byte attribute of an object (in the host's byte order, as a
 * client's setattr stores a length) to value, with raise_only not when it
 * holds a larger one; nothing when the object is not there (a device that
 * lost it answers so, and its copy is read elsewhere). */
void orv_sim_osd_obj_set_u64_attr(orv_sim_osd_store *store, uint32_t grp, uint64_t obj, uint32_t page, uint32_t id,
                                  uint64_t value, bool raise_only);
/* Sets an object's capability version (nothing when it is not there):
 * from then on only capabilities of that version reach it. */
void orv_sim_osd_obj_set_cap_version(orv_sim_osd_store *store, uint32_t grp, uint64_t obj, uint64_t version);
/* An object's data; false when there is no such object. */
bool orv_sim_osd_obj_get_data(orv_sim_osd_store *store, uint32_t grp, uint64_t obj, std::vector<uint8_t> *data);
bool orv_sim_osd_obj_get_data(uint32_t grp, uint64_t obj, std::vector<uint8_t> *data);
/* A component's copy as a manager makes it, through a file: the
 * object's bytes [off, off + len) written to fd from its start as a sparse
 * file (the holes unwritten, its length the range's part below the
 * data's), or the file's bytes (its runs of data read, its holes not)
 * stored as the data from off (replace: the data replaced by them, off
 * 0; group and object created). Cut: the data cut to at most len bytes. false when
 * there is no such object, or the file fails. */
bool orv_sim_osd_obj_save(orv_sim_osd_store *store, uint32_t grp, uint64_t obj, uint64_t off, uint64_t len, int fd);
bool orv_sim_osd_obj_load(orv_sim_osd_store *store, uint32_t grp, uint64_t obj, int fd, uint64_t off, bool replace);
bool orv_sim_osd_obj_cut(orv_sim_osd_store *store, uint32_t grp, uint64_t obj, uint64_t len);
/* An object's data length; false when there is no such object. */
bool orv_sim_osd_obj_data_size(orv_sim_osd_store *store, uint32_t grp, uint64_t obj, size_t *size);
/* Appends to an object's data, creating its group and the object: a long
 * content scripted a line at a time, each line's bytes copied once. */
void orv_sim_osd_obj_append_data(orv_sim_osd_store *store, uint32_t grp, uint64_t obj,
                                 const std::vector<uint8_t> &data);

/* Removes an object (its group stays); false when there was none. */
bool orv_sim_osd_obj_remove(orv_sim_osd_store *store, uint32_t grp, uint64_t obj);

/* Empties the process's store (every group and object gone). */
void orv_sim_osd_obj_reset(void);

/* The object command set of a device: its command's store answers. */
struct orv_sim_osd_cmd;
struct orv_sim_osd_plan;
bool orv_sim_osd_object_commands(const orv_sim_osd_cmd &c, orv_sim_osd_plan *p);

/* Registers the set for opcode 0x7F with the process store's secret. */
void orv_sim_osd_register_object_commands(const std::vector<uint8_t> &secret);
