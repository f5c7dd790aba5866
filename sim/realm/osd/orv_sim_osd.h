/*
 * The loopback storage device: a target of the storage transport on
 * 127.0.0.1 (a port the system picks) over in-memory LUNs. It logs
 * initiators in (a login naming a key must name a registered one; a login
 * asking for a header digest gets the HMAC-SHA-1 digest of that key, as
 * the initiator sets it after login), and serves SCSI commands through
 * command sets: a command set is a function from a received command to a
 * plan (data to take in, data to send, a pause, the status and response
 * data), registered per CDB opcode; the transport's test commands are one
 * such set, and an object-storage command set plugs in the same way.
 *
 * Plans run asynchronously: data beyond the immediate data is asked for
 * with R2Ts, read data goes out as data-in PDUs, and the response follows
 * once every PDU of the plan is done, on the device's own worker threads
 * (never on the socket layer's threads, which must stay free to read).
 *
 * It answers task queries (whether it still holds a command), aborts,
 * NOPs and pings. A device runs in its own process (sim/realm/osd's
 * program, started through orv_sim_osd_proc.h: orv_sim_osd_serve, the
 * process's device over the process's store), or several side by side in
 * one process, beside initiators (orv_sim_osd_start): each its own
 * listening socket, sessions, LUNs, faults, workers and object store, so
 * what one is told or holds no other sees.
 */
#pragma once

#include <stdint.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "common/orv_types.h"

struct orv_sim_osd_store;

struct orv_sim_osd_config {
    uint32_t luns = 4;
    uint32_t lun_bytes = 16u << 20;
    uint32_t imm_data_length = 65536; /* answered as ImmediateDataLength */
    uint32_t r2t_max = 262144;        /* bytes asked for by one R2T */
    uint32_t data_in_max = 262144;    /* bytes of one data-in PDU */
    uint32_t workers = 4;
    /* Registered keys by name; ORV_SIM_OSD_SECRET_KEY is the capability
     * secret of a device's own store (orv_sim_osd_start), no login key. */
    std::map<std::string, std::vector<uint8_t>> keys;
};

/* What the device does for one SCSI command. */
struct orv_sim_osd_plan {
    uint8_t *write_dst = nullptr; /* where the command's data goes */
    uint32_t write_len = 0;
    const uint8_t *read_src = nullptr; /* what goes back as data-in */
    uint32_t read_len = 0;
    uint32_t read_offset = 0; /* buffer offset of the first data-in */
    uint32_t pause_ms = 0;    /* before the data-in and the response */
    bool no_response = false; /* the command is never answered */
    uint8_t status = 0;
    std::vector<uint8_t> rsp_data, sense_data;
    /* Runs once the whole data-out is in (write_dst filled), before the
     * pause and the data-in: it may fill read_src, read_len, status and
     * sense. A command set keeps the buffers it needs in data_out and
     * data_in, which live as long as the plan. */
    std::function<void(orv_sim_osd_plan &)> on_data;
    std::vector<uint8_t> data_out, data_in;
};

/* A received command as a command set sees it. */
struct orv_sim_osd_cmd {
    const uint8_t *cdb;
    uint32_t cdb_len;
    uint64_t lun;
    uint32_t edtl; /* expected data transfer length */
    uint32_t flags;
    uint8_t *lun_base; /* the LUN's memory, null for an unknown LUN */
    uint32_t lun_bytes;
    orv_sim_osd_store *store; /* the device's object store */
};

/* A command set's handler: fills the plan; false: the opcode is not its. */
typedef bool (*orv_sim_osd_cmd_fun_t)(const orv_sim_osd_cmd &cmd, orv_sim_osd_plan *plan);

/* Registers fun for CDB opcode (first CDB byte) for every device of the
 * process; before serve or start. */
void orv_sim_osd_register(uint8_t cdb_opcode, orv_sim_osd_cmd_fun_t fun);
/* The transport's test commands (READ_10, WRITE_10 and their variants,
 * BIDI_10, SCSI_RSP_1, VAR_LEN, TIMEOUT, TIMEOUT_DATA,
 * CORRUPTED_RESPONSE); LBAs and lengths count 512-byte blocks. */
void orv_sim_osd_register_test_commands(void);

/* Starts the transport (the caller started the common runtime), installs
 * the handlers and listens on 127.0.0.1; *port is the port. The process's
 * device, over the process's store (orv_sim_osd_obj.h). */
orv_status_t orv_sim_osd_serve(const orv_sim_osd_config &cfg, uint16_t *port);

/* One more device in this process, with the test and object command sets
 * and a store of its own (its capability secret from cfg.keys); *port is
 * its port on 127.0.0.1. */
typedef struct orv_sim_osd_s orv_sim_osd_t;
orv_status_t orv_sim_osd_start(const orv_sim_osd_config &cfg, orv_sim_osd_t **dev, uint16_t *port);
/* One script line for that device alone (as orv_sim_osd_script). */
bool orv_sim_osd_script(orv_sim_osd_t *dev, const char *line);
/* What its line "objdata GRP OBJ OFF HEX" does, with the bytes as they
 * are: a device in the process takes an object's data without the text. */
bool orv_sim_osd_put_data(orv_sim_osd_t *dev, uint32_t grp, uint64_t obj, uint64_t off, const uint8_t *bytes,
                          size_t n);
orv_sim_osd_store *orv_sim_osd_store_of(orv_sim_osd_t *dev);
/* Closes its listening socket and sessions (other devices' and the
 * initiators' stay), waits for its plans and frees it. */
void orv_sim_osd_stop(orv_sim_osd_t *dev);
/*
 * One line of the device's script (its standard input), for every later
 * command until changed; false for a line it does not know:
 *   lose             sessions dropped, logins refused (objects kept)
 *   restore          logins accepted again
 *   delay MS         answers held back MS milliseconds
 *   status N         status byte N
 *   sense ASC ASCQ   these two sense bytes (status 1 unless set)
 *   refuse N ASC ASCQ  the next N answers only: status 1 with these two
 *                    sense bytes (a device that refuses a few and recovers)
 *   short N          at most N bytes of data-in
 *   residual N       N bytes of data-in left out at the end
 *   flip N           byte N of the data-in inverted
 *   attr PAGE ID HEX  the device's own attribute (page, id) set to the bytes
 *   objattr GRP OBJ PAGE ID HEX  an object's attribute set to the bytes
 *                    (group and object created; "-" for HEX removes it)
 *   objattrset GRP OBJ PAGE ID VALUE  an object's 8-byte attribute (in
 *                    the host's byte order) set to VALUE (nothing when the
 *                    object is not there)
 *   objattrraise GRP OBJ PAGE ID VALUE  the same, never lowered
 *   objcapver GRP OBJ VERSION  an object's capability version (nothing
 *                    when the object is not there): only capabilities
 *                    of that version reach it from then on
 *   objdata GRP OBJ OFF HEX  an object's data from byte OFF: OFF 0 replaces
 *                    it, OFF its length appends (group and object created;
 *                    "-" for HEX: no bytes, so OFF 0 leaves it empty)
 *   objhas GRP OBJ LEN  answered ok only when the object is there with LEN
 *                    bytes of data
 *   objcut GRP OBJ LEN  the object's data cut to at most LEN bytes (ok
 *                    only when the object is there)
 *   objsave GRP OBJ PATH [OFF LEN]  the object's data (its bytes [OFF,
 *                    OFF + LEN)) written to the file PATH, a sparse file
 *   objload GRP OBJ PATH [OFF]  the object's data replaced by the file's
 *                    bytes (group and object created), or those stored
 *                    over it from OFF
 *   clear            all but a loss undone
 *   reset            the device as it started: its sessions aborted and
 *                    their plans ended, no fault, no group, object or
 *                    device attribute (group numbers from the first
 *                    again), zeroed LUNs; its port, keys and secret stay
 */
bool orv_sim_osd_script(const char *line);
/* Deliberate defects, switched on by the simulation's planted-defects
 * table (tests only; every device of the process has it): a write whose
 * last block is not stored, a loss that aborts every session of the
 * process (as a lost device once did), a lost device that comes back with
 * its blocks zeroed. */
typedef enum orv_sim_osd_defect_e {
    ORV_SIM_OSD_DEFECT_NONE,
    ORV_SIM_OSD_DEFECT_LAST_BLOCK_DROPPED,
    ORV_SIM_OSD_DEFECT_LOSS_ABORTS_ALL,
    ORV_SIM_OSD_DEFECT_LOSS_FORGETS,
} orv_sim_osd_defect_t;
void orv_sim_osd_plant(orv_sim_osd_defect_t defect);

/* Closes the process device's listening socket and its sessions, waits for
 * the plans in progress and stops the transport. */
void orv_sim_osd_close(void);
