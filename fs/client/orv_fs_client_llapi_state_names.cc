/*
 * The engine state names: one table per engine block, found by a walk over
 * the blocks (they are few and the displays are rare).
 *
 * The decimal text of a number that names no state has to outlive the
 * call until the display prints it, also with several threads displaying
 * at once: each thread slot owns a small ring of text buffers, so a text
 * stays intact until the same thread has asked for that many more. A
 * thread without a slot shares one ring through an atomic cursor.
 */
#include "fs/client/orv_fs_client_llapi_state_names.h"

#include <atomic>

#include "common/orv_log.h"
#include "common/orv_thread_slot.h"

namespace {

// clang-format off
const char *const callback_break_names[] = {"CALLBACK_BREAK__START", "CALLBACK_BREAK__LOOKUP_REALM", "CALLBACK_BREAK__LOOKUP_OBJECT", "CALLBACK_BREAK__ADMIT", "CALLBACK_BREAK__PREPARE_BRK", "CALLBACK_BREAK__TRY_LOCK", "CALLBACK_BREAK__GRAB_LOCK", "CALLBACK_BREAK__PROCESS_BRK", "CALLBACK_BREAK__SEND_REPLY", "CALLBACK_BREAK__DONE"};
// In these tables the position is the meaning: a name's index is its state number minus the first
// number of its block. A name put in the middle shifts the ones after it, so the order must match
// the engine's numbers. Here CHECK_FM would be wrong; index 1 is CALL_FM, state 111.
const char *const callback_deleg_create_names[] = {"CALLBACK_DELEG_CREATE__START", "CALLBACK_DELEG_CREATE__CALL_FM", "CALLBACK_DELEG_CREATE__REGISTER", "CALLBACK_DELEG_CREATE__DONE"};
const char *const callback_upgrade_names[] = {"CALLBACK_UPGRADE__START", "CALLBACK_UPGRADE__RENEW_CB", "CALLBACK_UPGRADE__RENEW_INFLIGHT", "CALLBACK_UPGRADE__CHECK_RENEW_CB", "CALLBACK_UPGRADE__DONE"};
// DONE is not the last number here: it is 134, and the three read-write check states follow it as
// 135 to 137. Moving DONE to the end would give four states a wrong name.
const char *const callback_cancel_names[] = {"CALLBACK_CANCEL__START", "CALLBACK_CANCEL__PREPARE_CANCEL", "CALLBACK_CANCEL__WAIT_FOR_CANCEL", "CALLBACK_CANCEL__CHECK_CANCEL", "CALLBACK_CANCEL__DONE", "CALLBACK_CANCEL__PREPARE_RW_CHECK", "CALLBACK_CANCEL__SLEEP_BEFORE_RW_CHECK", "CALLBACK_CANCEL__RW_CHECK"};
const char *const callback_batch_cancel_names[] = {"CALLBACK_BATCH_CANCEL__START", "CALLBACK_BATCH_CANCEL__CALL_FM", "CALLBACK_BATCH_CANCEL__WAIT_FOR_FM", "CALLBACK_BATCH_CANCEL__CHECK_CALL", "CALLBACK_BATCH_CANCEL__DONE"};
// The twenty names fill 200 to 219, so this block spans two tens. In a display, 207 and 215 are
// the two waits for an answer, on the callback renewal and on the capability fetch.
const char *const coherent_get_names[] = {"COHERENT_GET__START", "COHERENT_GET__CB_PEEK", "COHERENT_GET__WAITQ_START", "COHERENT_GET__WAITING_FOR_WAITQ", "COHERENT_GET__CHECK_WAITQ_START", "COHERENT_GET__CB_LOOKUP", "COHERENT_GET__RENEW_CALLBACK", "COHERENT_GET__WAITING_FOR_RENEW_CALLBACK", "COHERENT_GET__CHECK_RENEW_CALLBACK", "COHERENT_GET__BROKEN_CALLBACK", "COHERENT_GET__CALLBACK_WORK", "COHERENT_GET__CAP_WORK", "COHERENT_GET__PERM_WORK", "COHERENT_GET__OTHER_WORK", "COHERENT_GET__CAP_FETCH", "COHERENT_GET__WAITING_FOR_CAP_FETCH", "COHERENT_GET__CHECK_CAP", "COHERENT_GET__NOTIFY_BREAK_COMPUTE", "COHERENT_GET__NOTIFY_BREAK_WORK", "COHERENT_GET__DONE"};
const char *const fm_end_write_state_names[] = {"FM_END_WRITE_STATE__START", "FM_END_WRITE_STATE__CHECK_FM", "FM_END_WRITE_STATE__REDO", "FM_END_WRITE_STATE__DONE"};
const char *const fm_get_r_cap_state_names[] = {"FM_GET_R_CAP_STATE__START", "FM_GET_R_CAP_STATE__CALL_FM", "FM_GET_R_CAP_STATE__CHECK_FM", "FM_GET_R_CAP_STATE__REDO", "FM_GET_R_CAP_STATE__DONE"};
const char *const fm_renew_callback_state_names[] = {"FM_RENEW_CALLBACK_STATE__START", "FM_RENEW_CALLBACK_STATE__CHECK_FM", "FM_RENEW_CALLBACK_STATE__REDO", "FM_RENEW_CALLBACK_STATE__DONE"};
// Begins at 340, not 330: no block covers 324 to 339, and a number in that gap is shown as decimal
// text.
const char *const fm_start_write_state_names[] = {"FM_START_WRITE_STATE__START", "FM_START_WRITE_STATE__REACQUIRE_CB", "FM_START_WRITE_STATE__CHECK_COHERENT_GET", "FM_START_WRITE_STATE__DO_START_WRITE", "FM_START_WRITE_STATE__CHECK_FM", "FM_START_WRITE_STATE__REDO", "FM_START_WRITE_STATE__DONE"};
const char *const fm_userquota_get_names[] = {"FM_USERQUOTA_GET__START", "FM_USERQUOTA_GET__CALL_FM", "FM_USERQUOTA_GET__CHECK_FM", "FM_USERQUOTA_GET__DONE"};
const char *const fm_id_translate_names[] = {"FM_ID_TRANSLATE__START", "FM_ID_TRANSLATE__CALL_FM", "FM_ID_TRANSLATE__CHECK_FM", "FM_ID_TRANSLATE__DONE"};
// Thirteen names, 400 to 412, which is why the next block starts at 420. The metadata step is 405
// to 407 and the storage step 408 to 410.
const char *const llapi_attrib_acquire_state_names[] = {"LLAPI_ATTRIB_ACQUIRE_STATE__START", "LLAPI_ATTRIB_ACQUIRE_STATE__WAITQ_START", "LLAPI_ATTRIB_ACQUIRE_STATE__WAITING_FOR_WAITQ", "LLAPI_ATTRIB_ACQUIRE_STATE__CHECK_WAITQ_START", "LLAPI_ATTRIB_ACQUIRE_STATE__PREP_ATTRSET", "LLAPI_ATTRIB_ACQUIRE_STATE__CALL_FM", "LLAPI_ATTRIB_ACQUIRE_STATE__WAITING_FOR_GET_R_CAP", "LLAPI_ATTRIB_ACQUIRE_STATE__CHECK_FM", "LLAPI_ATTRIB_ACQUIRE_STATE__CALL_SAM", "LLAPI_ATTRIB_ACQUIRE_STATE__WAITING_FOR_SAM_GETATTR", "LLAPI_ATTRIB_ACQUIRE_STATE__CHECK_SAM", "LLAPI_ATTRIB_ACQUIRE_STATE__UPDATE_ATTRS", "LLAPI_ATTRIB_ACQUIRE_STATE__DONE"};
const char *const llapi_attrib_set_state_names[] = {"LLAPI_ATTRIB_SET_STATE__START", "LLAPI_ATTRIB_SET_STATE__CALL_FM", "LLAPI_ATTRIB_SET_STATE__CHECK_CALL", "LLAPI_ATTRIB_SET_STATE__DONE"};
const char *const llapi_attrib_update_state_names[] = {"LLAPI_ATTRIB_UPDATE_STATE__START", "LLAPI_ATTRIB_UPDATE_STATE__COMPUTE_LOCAL_ACL", "LLAPI_ATTRIB_UPDATE_STATE__GRAB_ATTRIB_LOCK", "LLAPI_ATTRIB_UPDATE_STATE__ATTR_COMMON", "LLAPI_ATTRIB_UPDATE_STATE__ATTR_FS_OBJ", "LLAPI_ATTRIB_UPDATE_STATE__ATTR_MISC", "LLAPI_ATTRIB_UPDATE_STATE__ATTR_PSEUDO", "LLAPI_ATTRIB_UPDATE_STATE__DROP_ATTRIB_LOCK", "LLAPI_ATTRIB_UPDATE_STATE__DONE"};
const char *const llapi_dir_delete_state_names[] = {"LLAPI_DIR_DELETE_STATE__START", "LLAPI_DIR_DELETE_STATE__CALL_FM", "LLAPI_DIR_DELETE_STATE__CHECK_CALL", "LLAPI_DIR_DELETE_STATE__DONE"};
const char *const llapi_dir_get_dirents_state_names[] = {"LLAPI_DIR_GET_DIRENTS_STATE__START", "LLAPI_DIR_GET_DIRENTS_STATE__STAT_PAGE", "LLAPI_DIR_GET_DIRENTS_STATE__PREPARE_READ", "LLAPI_DIR_GET_DIRENTS_STATE__SAM_READ", "LLAPI_DIR_GET_DIRENTS_STATE__WAIT_FOR_SAM_READ", "LLAPI_DIR_GET_DIRENTS_STATE__DATA_PARSE", "LLAPI_DIR_GET_DIRENTS_STATE__DONE"};
// Ten names, 640 to 649, right up against the next block at 650. One more name would make 650
// belong to two blocks, and the walk would give it this table's name, since this block comes
// first.
const char *const llapi_dir_search_state_names[] = {"LLAPI_DIR_SEARCH_STATE__START", "LLAPI_DIR_SEARCH_STATE__START_STANDARD_DIR", "LLAPI_DIR_SEARCH_STATE__STAT_PAGE", "LLAPI_DIR_SEARCH_STATE__GET_BUFS", "LLAPI_DIR_SEARCH_STATE__SAM_READ", "LLAPI_DIR_SEARCH_STATE__WAIT_FOR_SAM_READ", "LLAPI_DIR_SEARCH_STATE__DATA_PARSE", "LLAPI_DIR_SEARCH_STATE__CLEANUP", "LLAPI_DIR_SEARCH_STATE__WAIT", "LLAPI_DIR_SEARCH_STATE__DONE"};
const char *const llapi_dir_fmdircheck_state_names[] = {"LLAPI_DIR_FMDIRCHECK_STATE__START", "LLAPI_DIR_FMDIRCHECK_STATE__SEND_RPC", "LLAPI_DIR_FMDIRCHECK_STATE__CHECK_RPC", "LLAPI_DIR_FMDIRCHECK_STATE__DONE"};
// The numbers do not follow the order of the work: CHECK_GET_R_CAP is 664, while DO_GET_R_CAP and
// the wait for it are 669 and 670. The block runs to 672.
const char *const llapi_dir_fmlookup_state_names[] = {"LLAPI_DIR_FMLOOKUP_STATE__START", "LLAPI_DIR_FMLOOKUP_STATE__DO_LOOKUP", "LLAPI_DIR_FMLOOKUP_STATE__WAIT_FOR_LOOKUP", "LLAPI_DIR_FMLOOKUP_STATE__CHECK_LOOKUP", "LLAPI_DIR_FMLOOKUP_STATE__CHECK_GET_R_CAP", "LLAPI_DIR_FMLOOKUP_STATE__WORK", "LLAPI_DIR_FMLOOKUP_STATE__WAITQ_START", "LLAPI_DIR_FMLOOKUP_STATE__CHECK_WAITQ_START", "LLAPI_DIR_FMLOOKUP_STATE__RESTART_LOOKUP", "LLAPI_DIR_FMLOOKUP_STATE__DO_GET_R_CAP", "LLAPI_DIR_FMLOOKUP_STATE__WAIT_FOR_GET_R_CAP", "LLAPI_DIR_FMLOOKUP_STATE__STATAHEAD_PAGE", "LLAPI_DIR_FMLOOKUP_STATE__DONE"};
// RESTART_READDIR is 686, after DONE at 685.
const char *const llapi_dir_fmreaddir_state_names[] = {"LLAPI_DIR_FMREADDIR_STATE__START", "LLAPI_DIR_FMREADDIR_STATE__DO_READDIR", "LLAPI_DIR_FMREADDIR_STATE__WAIT_FOR_READDIR", "LLAPI_DIR_FMREADDIR_STATE__CHECK_READDIR", "LLAPI_DIR_FMREADDIR_STATE__PARSE_READDIR", "LLAPI_DIR_FMREADDIR_STATE__DONE", "LLAPI_DIR_FMREADDIR_STATE__RESTART_READDIR"};
// REDO is 705, after DONE at 704, so a state above DONE does not mean that the create has ended.
const char *const llapi_file_create_state_names[] = {"LLAPI_FILE_CREATE_STATE__START", "LLAPI_FILE_CREATE_STATE__CALL_FM", "LLAPI_FILE_CREATE_STATE__WAIT_FOR_CREATE", "LLAPI_FILE_CREATE_STATE__CHECK_CALL", "LLAPI_FILE_CREATE_STATE__DONE", "LLAPI_FILE_CREATE_STATE__REDO"};
const char *const llapi_file_delete_state_names[] = {"LLAPI_FILE_DELETE_STATE__START", "LLAPI_FILE_DELETE_STATE__PREP_CALL", "LLAPI_FILE_DELETE_STATE__CALL_FM", "LLAPI_FILE_DELETE_STATE__WAIT_FOR_DELETE", "LLAPI_FILE_DELETE_STATE__CHECK_CALL", "LLAPI_FILE_DELETE_STATE__DONE"};
const char *const llapi_file_link_create_state_names[] = {"LLAPI_FILE_LINK_CREATE_STATE__START", "LLAPI_FILE_LINK_CREATE_STATE__PREP_CALL", "LLAPI_FILE_LINK_CREATE_STATE__CALL_FM", "LLAPI_FILE_LINK_CREATE_STATE__WAIT_FOR_LINK", "LLAPI_FILE_LINK_CREATE_STATE__CHECK_CALL", "LLAPI_FILE_LINK_CREATE_STATE__DONE"};
const char *const llapi_file_rename_state_names[] = {"LLAPI_FILE_RENAME_STATE__START", "LLAPI_FILE_RENAME_STATE__PREP_CALL", "LLAPI_FILE_RENAME_STATE__CALL_FM", "LLAPI_FILE_RENAME_STATE__WAIT_FOR_RENAME", "LLAPI_FILE_RENAME_STATE__CHECK_CALL", "LLAPI_FILE_RENAME_STATE__DONE"};
const char *const llapi_file_silly_rename_state_names[] = {"LLAPI_FILE_SILLY_RENAME_STATE__START", "LLAPI_FILE_SILLY_RENAME_STATE__SETUP_NAME", "LLAPI_FILE_SILLY_RENAME_STATE__RENAME", "LLAPI_FILE_SILLY_RENAME_STATE__WAIT_FOR_RENAME", "LLAPI_FILE_SILLY_RENAME_STATE__CHECK_RENAME", "LLAPI_FILE_SILLY_RENAME_STATE__DONE"};
// Three states end this engine: 807 without error, 808 for an error after some I/O and 809 for an
// error. They take the block to 809.
const char *const llapi_io_read_state_names[] = {"LLAPI_IO_READ_STATE__START", "LLAPI_IO_READ_STATE__START_CHUNK", "LLAPI_IO_READ_STATE__STAT_PAGES", "LLAPI_IO_READ_STATE__CALL_SAM", "LLAPI_IO_READ_STATE__CHECK_SAM", "LLAPI_IO_READ_STATE__COPY_PAGES", "LLAPI_IO_READ_STATE__END_CHUNK", "LLAPI_IO_READ_STATE__DONE", "LLAPI_IO_READ_STATE__DONE_ERROR_AFTER_IO", "LLAPI_IO_READ_STATE__DONE_ERROR"};
const char *const llapi_io_sync_state_names[] = {"LLAPI_IO_SYNC_STATE__START", "LLAPI_IO_SYNC_STATE__PREP_REQUEST", "LLAPI_IO_SYNC_STATE__WRITE_PAGES", "LLAPI_IO_SYNC_STATE__CHECK_WRITE", "LLAPI_IO_SYNC_STATE__DONE"};
const char *const llapi_io_write_state_names[] = {"LLAPI_IO_WRITE_STATE__START", "LLAPI_IO_WRITE_STATE__START_ENGINE", "LLAPI_IO_WRITE_STATE__STAT_PAGES", "LLAPI_IO_WRITE_STATE__REQUEST_PAGES", "LLAPI_IO_WRITE_STATE__COPY_READY_PAGES", "LLAPI_IO_WRITE_STATE__WAIT_FOR_PREREADS", "LLAPI_IO_WRITE_STATE__SYNC_PAGES", "LLAPI_IO_WRITE_STATE__DONE", "LLAPI_IO_WRITE_STATE__DONE_ERROR"};
const char *const llapi_realm_acquire_state_names[] = {"LLAPI_REALM_ACQUIRE_STATE__START", "LLAPI_REALM_ACQUIRE_STATE__LOOKUP_ROOT", "LLAPI_REALM_ACQUIRE_STATE__CHECK_CALL", "LLAPI_REALM_ACQUIRE_STATE__GET_FMS", "LLAPI_REALM_ACQUIRE_STATE__CHECK_FMS", "LLAPI_REALM_ACQUIRE_STATE__CANCEL_CBS", "LLAPI_REALM_ACQUIRE_STATE__CHECK_CBS", "LLAPI_REALM_ACQUIRE_STATE__DONE"};
// States 1210 to 1217, those the symlink read engine switches on; 1213, for example, is STAT_PAGE.
const char *const llapi_symlink_read_state_names[] = {"LLAPI_SYMLINK_READ_STATE__START", "LLAPI_SYMLINK_READ_STATE__GET_ATTRIBS", "LLAPI_SYMLINK_READ_STATE__CHECK_ATTRIBS", "LLAPI_SYMLINK_READ_STATE__STAT_PAGE", "LLAPI_SYMLINK_READ_STATE__PREPARE_READ", "LLAPI_SYMLINK_READ_STATE__SAM_READ", "LLAPI_SYMLINK_READ_STATE__DATA_PARSE", "LLAPI_SYMLINK_READ_STATE__DONE"};
const char *const pm_report_space_state_names[] = {"PM_REPORT_SPACE_STATE__START", "PM_REPORT_SPACE_STATE__CALL_PM", "PM_REPORT_SPACE_STATE__WAITING_FOR_PM", "PM_REPORT_SPACE_STATE__CHECK_PM", "PM_REPORT_SPACE_STATE__REDO", "PM_REPORT_SPACE_STATE__FILL_RES", "PM_REPORT_SPACE_STATE__DONE"};
// Eleven names, 1270 to 1280: the FM and the PM each have their own call, wait, check and redo
// state.
const char *const pm_report_space_vol_state_names[] = {"PM_REPORT_SPACE_VOL_STATE__START", "PM_REPORT_SPACE_VOL_STATE__CALL_FM", "PM_REPORT_SPACE_VOL_STATE__WAITING_FOR_FM", "PM_REPORT_SPACE_VOL_STATE__CHECK_FM", "PM_REPORT_SPACE_VOL_STATE__CALL_PM", "PM_REPORT_SPACE_VOL_STATE__WAITING_FOR_PM", "PM_REPORT_SPACE_VOL_STATE__CHECK_PM", "PM_REPORT_SPACE_VOL_STATE__REDO_FM", "PM_REPORT_SPACE_VOL_STATE__REDO_PM", "PM_REPORT_SPACE_VOL_STATE__FILL_RES", "PM_REPORT_SPACE_VOL_STATE__DONE"};
// DONE is 1404; the two waiting states 1405 and 1406 come after it.
const char *const statahead_state_names[] = {"STATAHEAD_STATE__START", "STATAHEAD_STATE__WAITING_FOR_COHER_GET", "STATAHEAD_STATE__VFS_LOCK_TRYLOCK", "STATAHEAD_STATE__WORK", "STATAHEAD_STATE__DONE", "STATAHEAD_STATE__WAITING_IN_STATAQ", "STATAHEAD_STATE__VFS_LOCK_WAIT"};
// The one table without a DONE name: it ends with CHECK_PM, 1503, and 1504 is shown as a plain
// number.
const char *const statfs_cache_ent_state_names[] = {"STATFS_CACHE_ENT_STATE__START", "STATFS_CACHE_ENT_STATE__CALL_PM", "STATFS_CACHE_ENT_STATE__WAITING_PM", "STATFS_CACHE_ENT_STATE__CHECK_PM"};
// Ends at 1605, just below ORV_FS_CLIENT_LLAPI_STATE__MAX. A state added here would take 1606, so
// that constant has to move with it.
const char *const id_translate_state_names[] = {"ID_TRANSLATE_STATE__START", "ID_TRANSLATE_STATE__ENT_LOCK", "ID_TRANSLATE_STATE__CHECK_ENT_LOCK", "ID_TRANSLATE_STATE__ENT_RELOAD", "ID_TRANSLATE_STATE__CHECK_ENT_RELOAD", "ID_TRANSLATE_STATE__DONE"};
// clang-format on

struct state_block {
    // A block covers the numbers from first up to, but not including, first + count. The names are
    // borrowed from the static tables above and never freed.
    orv_uint32_t first;
    orv_uint32_t count;
    const char *const *names;
};

// Takes the table by reference to an array, so its length comes from the type: a name added to a
// table widens its block without a second edit, and a bare pointer does not compile.
template <size_t N>
constexpr state_block block(orv_uint32_t first, const char *const (&names)[N])
{
    return {first, (orv_uint32_t)N, names};
}

// The ranges must not overlap, since the walk stops at the first match; their order is otherwise
// free. Only the first number is written here, and it has to equal the engine's START.
constexpr state_block blocks[] = {
    block(100, callback_break_names),
    block(110, callback_deleg_create_names),
    block(120, callback_upgrade_names),
    block(130, callback_cancel_names),
    block(140, callback_batch_cancel_names),
    block(200, coherent_get_names),
    block(300, fm_end_write_state_names),
    block(310, fm_get_r_cap_state_names),
    block(320, fm_renew_callback_state_names),
    block(340, fm_start_write_state_names),
    block(350, fm_userquota_get_names),
    block(360, fm_id_translate_names),
    block(400, llapi_attrib_acquire_state_names),
    block(420, llapi_attrib_set_state_names),
    block(430, llapi_attrib_update_state_names),
    block(610, llapi_dir_delete_state_names),
    block(630, llapi_dir_get_dirents_state_names),
    block(640, llapi_dir_search_state_names),
    block(650, llapi_dir_fmdircheck_state_names),
    block(660, llapi_dir_fmlookup_state_names),
    block(680, llapi_dir_fmreaddir_state_names),
    block(700, llapi_file_create_state_names),
    block(710, llapi_file_delete_state_names),
    block(720, llapi_file_link_create_state_names),
    block(730, llapi_file_rename_state_names),
    block(740, llapi_file_silly_rename_state_names),
    block(800, llapi_io_read_state_names),
    block(900, llapi_io_sync_state_names),
    block(1000, llapi_io_write_state_names),
    block(1100, llapi_realm_acquire_state_names),
    block(1210, llapi_symlink_read_state_names),
    block(1250, pm_report_space_state_names),
    block(1270, pm_report_space_vol_state_names),
    block(1400, statahead_state_names),
    block(1500, statfs_cache_ent_state_names),
    block(1600, id_translate_state_names),
};

/* Long enough for the decimal text of any 32-bit number and its NUL. */
constexpr size_t TEXT_SIZE = 12;
/* Texts a thread may hold at once before the oldest is reused. */
constexpr unsigned RING = 8;

// One ring per thread slot. A slot's ring and cursor are touched only by the thread that has the
// slot, so neither needs a lock or an atomic.
char slot_texts[ORV_THREAD_SLOTS][RING][TEXT_SIZE];
// Counts up without being reset; the index is the remainder by RING. Both ring sizes are powers of
// two, so a cursor that wraps from 4294967295 to 0 still moves on to the next buffer.
unsigned slot_cursor[ORV_THREAD_SLOTS];
/* The ring of threads without a slot. */
constexpr unsigned SHARED_RING = 64;
// Shared by all threads without a slot, so their calls use it up together: a text is overwritten
// after 64 more from any of them, not just from its own thread.
char shared_texts[SHARED_RING][TEXT_SIZE];
std::atomic<unsigned> shared_cursor{0};

// Hands out the buffers in turn and never fails. With a slot, the ninth call returns the first
// call's buffer, so a caller that keeps a text longer must copy it.
char *next_text_buffer()
{
    const int slot = orv_thread_slot_self();
    // Both bounds are checked before the slot is used as an index; a number outside the arrays
    // goes to the shared ring.
    if (slot >= 0 && slot < ORV_THREAD_SLOTS)
        return slot_texts[slot][slot_cursor[slot]++ % RING];
    // The atomic add gives two threads different cursor values. Relaxed order is enough, as the
    // cursor only picks a buffer and publishes no data.
    return shared_texts[shared_cursor.fetch_add(1, std::memory_order_relaxed) % SHARED_RING];
}

// The longest text, 4294967295, takes ten digits and a NUL, 11 of the 12 bytes. If formatting
// fails the result is an empty string, so the caller can print it without a check for null.
const char *decimal_text(orv_uint32_t state)
{
    char *text = next_text_buffer();
    /* Unsigned: a state word is never negative (4294967295 reads as such). */
    if (orv_sprintf(text, TEXT_SIZE, "~u", state) != ORV_OK)
        text[0] = '\0';
    return text;
}

} // namespace

// Never returns null, and the caller frees nothing. Names are string constants that stay valid;
// only the decimal texts sit in reused buffers, so printing known states uses up no ring entry.
const char *orv_fs_client_llapi_state_machine_to_string(orv_uint32_t state)
{
    // The two fixed numbers lie outside all blocks and would otherwise come out as "0" and "1606".
    if (state == 0)
        return "NONE";
    if (state == ORV_FS_CLIENT_LLAPI_STATE__MAX)
        return "LLAPI_STATE__MAX";
    // The first test keeps the unsigned subtraction from wrapping below zero. For 1213 the block
    // at 1210 matches with index 3; for 1218 the index would be 8, not below the count of 8, so no
    // block matches and the text is "1218".
    for (const state_block &b : blocks)
        if (state >= b.first && state - b.first < b.count)
            return b.names[state - b.first];
    return decimal_text(state);
}
