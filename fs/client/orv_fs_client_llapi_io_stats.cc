/* The data path's statistics: printers, resets, the debug datasets and the
 * statistics display's I/O peers; and the readahead policy table. */
#include <cstring>

#include "common/orv_log.h"
#include "debug/orv_debug_data.h"
#include "fs/client/orv_fs_client_llapi_io_stats.h"
#include "fs/client/orv_fs_client_llapi_realm.h"
#include "fs/client/orv_fs_client_stats.h"

// Holds the global read and write counter records and gives two readers access to them: the debug
// datasets, through marshalling callbacks, and the statistics display, through a pair of peer
// callbacks. Both routes end in the same printers and reset functions, so a reset from either one
// clears the counts the other shows. Registration ties the datasets and the peers to the caller's
// shutdown list. Separate from that, a table turns a mount's readahead level into a size and a
// flag.
orv_fs_client_llapi_io_read_opstats_t orv_fs_client_llapi_io_read_opstats;
orv_fs_client_llapi_io_write_opstats_t orv_fs_client_llapi_io_write_opstats;

// Prints the record passed in, not the global, so a copy such as an unmarshalled one can be shown
// the same way.
void orv_fs_client_llapi_io_read_opstats_t_p_printk(const char *prefix,
                                                     const orv_fs_client_llapi_io_read_opstats_t *rec)
{
    orv_fs_client_llapi_io_read_opstats_t_log(ORV_LOG_WARNING, 0, prefix, rec);
}

void orv_fs_client_llapi_io_write_opstats_t_p_printk(const char *prefix,
                                                      const orv_fs_client_llapi_io_write_opstats_t *rec)
{
    orv_fs_client_llapi_io_write_opstats_t_log(ORV_LOG_WARNING, 0, prefix, rec);
}

orv_status_t _orv_fs_client_llapi_io_read_reset_opstats(void)
{
    memset(&orv_fs_client_llapi_io_read_opstats, 0, sizeof(orv_fs_client_llapi_io_read_opstats));
    return ORV_OK;
}

orv_status_t _orv_fs_client_llapi_io_write_reset_opstats(void)
{
    memset(&orv_fs_client_llapi_io_write_opstats, 0, sizeof(orv_fs_client_llapi_io_write_opstats));
    return ORV_OK;
}

/* ---- datasets and peers ---------------------------------------------------------- */

static void read_marshall(void *in, void *out)
{
    // Here the input is the in-memory record and the output its wire form; the unmarshall callback
    // has the two roles swapped. The void pointers carry no type, so a mixed-up pair would still
    // compile.
    orv_fs_client_llapi_io_read_opstats_t_marshall(static_cast<const orv_fs_client_llapi_io_read_opstats_t *>(in),
                                                   static_cast<orv_otw_t *>(out));
}
static void read_unmarshall(void *in, void *out)
{
    orv_fs_client_llapi_io_read_opstats_t_unmarshall(static_cast<orv_otw_t *>(in),
                                                     static_cast<orv_fs_client_llapi_io_read_opstats_t *>(out));
}
static void write_marshall(void *in, void *out)
{
    orv_fs_client_llapi_io_write_opstats_t_marshall(static_cast<const orv_fs_client_llapi_io_write_opstats_t *>(in),
                                                    static_cast<orv_otw_t *>(out));
}
static void write_unmarshall(void *in, void *out)
{
    orv_fs_client_llapi_io_write_opstats_t_unmarshall(static_cast<orv_otw_t *>(in),
                                                      static_cast<orv_fs_client_llapi_io_write_opstats_t *>(out));
}
// Ignores the address and size it is handed and clears the global, which is the very record
// registered with this callback.
static void read_zero(void *, size_t) { (void)_orv_fs_client_llapi_io_read_reset_opstats(); }
static void write_zero(void *, size_t) { (void)_orv_fs_client_llapi_io_write_reset_opstats(); }

static void display_read(const char *prefix)
{
    // Hands over the live record, not a snapshot, so counts may move while the lines are being
    // printed.
    orv_fs_client_llapi_io_read_opstats_t_p_printk(prefix, &orv_fs_client_llapi_io_read_opstats);
}
static void display_write(const char *prefix)
{
    orv_fs_client_llapi_io_write_opstats_t_p_printk(prefix, &orv_fs_client_llapi_io_write_opstats);
}
static void reset_read(void) { (void)_orv_fs_client_llapi_io_read_reset_opstats(); }
static void reset_write(void) { (void)_orv_fs_client_llapi_io_write_reset_opstats(); }

// Withdraws only the display peers; the datasets were given the shutdown list directly at
// registration.
static void peers_off(void *)
{
    orv_fs_client_stats_set_peer(ORV_FS_CLIENT_STATS_PEER_IO_READ, nullptr);
    orv_fs_client_stats_set_peer(ORV_FS_CLIENT_STATS_PEER_IO_WRITE, nullptr);
}

// Returns nothing, so a failed registration shows only in the log. Each step goes ahead whatever
// became of the one before: the display peers are installed even if both datasets were refused.
void orv_fs_client_llapi_io_stats_register(orv_shutdown_list_t *sl)
{
    orv_debug_data_marshalling_proc_t m, u;
    m.void_proc = read_marshall;
    u.void_proc = read_unmarshall;
    // Takes both the in-memory size and the wire size, as the two layouts are separate types. No
    // lock is named because the counters are updated without one.
    orv_status_t rc = _orv_debug_data_fixed_register(
        "orv_fs_client_llapi_io_read_opstats", &orv_fs_client_llapi_io_read_opstats,
        sizeof(orv_fs_client_llapi_io_read_opstats), sizeof(orv_fs_client_llapi_io_read_opstats_t_otw_t), nullptr,
        ORV_DEBUG_DATA_LOCK_NONE, ORV_FALSE, m, u, read_zero, sl);
    if (rc != ORV_OK)
        orv_log(ORV_LOG_ERR, 2,
                "fs_client_llapi_io: cannot register debug dataset orv_fs_client_llapi_io_read_opstats: ~E\n", rc);
    m.void_proc = write_marshall;
    u.void_proc = write_unmarshall;
    rc = _orv_debug_data_fixed_register(
        "orv_fs_client_llapi_io_write_opstats", &orv_fs_client_llapi_io_write_opstats,
        sizeof(orv_fs_client_llapi_io_write_opstats), sizeof(orv_fs_client_llapi_io_write_opstats_t_otw_t), nullptr,
        ORV_DEBUG_DATA_LOCK_NONE, ORV_FALSE, m, u, write_zero, sl);
    if (rc != ORV_OK)
        orv_log(ORV_LOG_ERR, 2,
                "fs_client_llapi_io: cannot register debug dataset orv_fs_client_llapi_io_write_opstats: ~E\n", rc);
    // Static storage keeps these addresses valid after the function returns.
    static const orv_fs_client_stats_peer_t read_peer = {display_read, reset_read};
    static const orv_fs_client_stats_peer_t write_peer = {display_write, reset_write};
    // The peers must be set before the shutdown procedure is added: if adding it fails, peers_off
    // runs immediately and clears them again. In the reverse order they would stay installed with
    // nothing left to remove them.
    orv_fs_client_stats_set_peer(ORV_FS_CLIENT_STATS_PEER_IO_READ, &read_peer);
    orv_fs_client_stats_set_peer(ORV_FS_CLIENT_STATS_PEER_IO_WRITE, &write_peer);
    (void)orv_shutdown_proc(sl, nullptr, peers_off, nullptr); /* on failure it runs at once */
}

/* ---- readahead policy -------------------------------------------------------------- */

orv_status_t orv_fs_client_llapi_io_policy_set_readahead(orv_uint32_t level,
                                                         orv_fs_client_llapi_realm_mountpoint_t *mp)
{
    /* Odd levels above 0: without the flag; even ones: with it. */
    static const orv_uint64_t sizes[] = {0,        0x100000, 0x100000, 0x400000,  0x400000, 0x40000,
                                         0x40000,  0x800000, 0x800000, 0x1000000, 0x1000000};
    // Stored ahead of the range check: asking for level 11 on a mount at level 3 returns 7 and
    // leaves level 11 beside size 0x400000 and flag 0.
    mp->readahead_level = level;
    if (level >= sizeof(sizes) / sizeof(sizes[0]))
        return 7;
    // Sizes come in pairs but do not grow steadily with the level: 3 and 4 give 4 MiB, 5 and 6
    // only 256 KiB, 7 and 8 give 8 MiB.
    mp->readahead_max_size = sizes[level];
    // Zero is even too, so it needs its own test to keep the flag off; level 3 yields 0 and level
    // 4 yields 1 for the same size.
    mp->readahead_flag = (level != 0 && level % 2 == 0) ? 1 : 0;
    return ORV_OK;
}
