/*
 * Cipher-suite tables, the null algorithm, key creation and preparation,
 * storage keys, and the start and stop of the cryptographic library. The
 * table entries are constant; starting the module publishes them in the
 * two tables and stopping it withdraws them, so a look-up never sees a
 * half-built table.
 */
#include "sec/orv_sec_cipher.h"

#include <atomic>
#include <string.h>

#include "common/orv_assert.h"
#include "common/orv_log.h"
#include "sec/crypto/orv_sec_crypto_3des.h"
#include "sec/crypto/orv_sec_crypto_aes.h"
#include "sec/crypto/orv_sec_crypto_des.h"
#include "sec/crypto/orv_sec_crypto_md5.h"
#include "sec/crypto/orv_sec_crypto_rand.h"
#include "sec/crypto/orv_sec_crypto_sha1.h"
#include "sec/orv_sec_error.h"
#include "common/orv_layer.h"
#include "common/orv_shutdown.h"
#include "sec/orv_sec_sign.h"

// Each operation on a cipher suite reduces the suite to an algorithm number, finds that number's
// entry in the sign or wrap table and calls through its function pointers. Starting brings up the
// sign modules, the wrap modules and the random generator, and publishes the entries last;
// stopping withdraws them first and then undoes the rest in reverse. Key creation and preparation
// depend on those look-ups, so they fail with a status until the start has finished. Storage keys
// are wrapped in place under a temporary prepared key that borrows the caller's bytes.
orv_uint32_t orv_sec_sign_length[ORV_SEC_SIGN_ALGO_LAST];
// Controls only whether orv_sec_setup_wrap_key logs refused arguments; the status it returns is
// the same either way.
orv_bool_t orv_sec_cipher_debug = ORV_FALSE;
// Gives null-algorithm wrap keys a non-null buffer to go with their zero length. They all share
// it, so nothing may write key bytes through such a key or free it.
orv_uint8_t orv_sec_cipher_dummy_buf[11];

/* ---- The null algorithm ---- */

static orv_status_t orv_sec_cipher_empty_func(void) { return ORV_OK; }

// Leaves the MAC buffer untouched, which agrees with the MAC length of 0 reported below.
static orv_status_t orv_sec_cipher_empty_sign_func(const orv_sec_buffer_t *, const orv_uint8_t *, orv_uint32_t,
                                                   orv_uint8_t *)
{
    return ORV_OK;
}

static orv_status_t orv_sec_cipher_empty_sign_data_len_func(orv_uint32_t, orv_uint32_t *mac_len)
{
    *mac_len = 0;
    return ORV_OK;
}

static orv_status_t orv_sec_cipher_empty_unsigned_data_len_func(orv_uint32_t signed_len, orv_uint32_t *data_len)
{
    *data_len = signed_len;
    return ORV_OK;
}

// Succeeds without touching the key, so its length and bytes stay whatever the caller had put
// there.
static orv_status_t orv_sec_cipher_empty_new_key_func(orv_sec_buffer_t *, orv_sec_key_creation_mode_t,
                                                      const orv_sec_buffer_t *)
{
    return ORV_OK;
}

static orv_status_t orv_sec_cipher_empty_sign_setup_key_func(const orv_sec_buffer_t *, orv_sec_buffer_t *,
                                                             orv_uint8_t *)
{
    return ORV_OK;
}

// The output is the data followed directly by the MAC, with no length field or padding: 5 data
// bytes and a 20-byte MAC fill bytes 0 to 4 and 5 to 24. Input and output may overlap, but the
// data is moved first, so the MAC must not lie where the data lands. The zero checks let a caller
// pass null for an absent part.
static orv_status_t orv_sec_cipher_empty_wrap_with_mac_func(const orv_sec_buffer_t *, const orv_uint8_t *in_buf,
                                                            orv_uint32_t in_len, const orv_uint8_t *mac_buf,
                                                            orv_uint32_t mac_len, orv_uint8_t *out_buf)
{
    if (in_len != 0)
        memmove(out_buf, in_buf, in_len);
    if (mac_len != 0)
        memmove(out_buf + in_len, mac_buf, mac_len);
    return ORV_OK;
}

static orv_status_t orv_sec_cipher_empty_wrap_func(const orv_sec_buffer_t *key, const orv_uint8_t *in_buf,
                                                   orv_uint32_t in_len, orv_uint8_t *out_buf)
{
    return orv_sec_cipher_empty_wrap_with_mac_func(key, in_buf, in_len, nullptr, 0, out_buf);
}

// *len is the wrapped length on entry and the plaintext length on return; the two are equal here,
// so it is never rewritten. The capacity check comes before any byte is copied.
static orv_status_t orv_sec_cipher_empty_unwrap_func(const orv_sec_buffer_t *key, const orv_uint8_t *in_buf,
                                                     orv_uint32_t *len, orv_uint8_t *out_buf, orv_uint32_t out_len)
{
    if (*len > out_len)
        return ORV_SEC_ERR_BUF_SIZE;
    return orv_sec_cipher_empty_wrap_func(key, in_buf, *len, out_buf);
}

static orv_status_t orv_sec_cipher_empty_wrap_data_len_func(orv_uint32_t data_len, orv_uint32_t *wrapped_len)
{
    *wrapped_len = data_len;
    return ORV_OK;
}

// This format records no length, so neither the key nor the wrapped bytes need to be read.
static orv_status_t orv_sec_cipher_empty_unwrapped_data_len_func(const orv_sec_buffer_t *, const orv_uint8_t *,
                                                                 orv_uint32_t wrapped_len, orv_uint32_t *data_len)
{
    *data_len = wrapped_len;
    return ORV_OK;
}

// With a length of 0, the capacity check in orv_sec_get_new_key accepts an empty buffer, provided
// its pointer is not null.
static orv_status_t orv_sec_cipher_empty_key_len_func(orv_uint32_t *len)
{
    *len = 0;
    return ORV_OK;
}

// Fills in the key only; orv_sec_setup_wrap_key records the cipher suite afterwards.
static orv_status_t orv_sec_cipher_empty_setup_key_func(orv_sec_key_t *const *, orv_int32_t, orv_int32_t,
                                                        orv_sec_cipher_key_t *out_key)
{
    out_key->key.len = 0;
    out_key->key.buf = orv_sec_cipher_dummy_buf;
    return ORV_OK;
}

/* ---- The tables ---- */

static const orv_sec_sign_algorithm_table_entry_t orv_sec_sign_entries[ORV_SEC_SIGN_ALGO_LAST] = {
    {orv_sec_cipher_empty_func, orv_sec_cipher_empty_func, orv_sec_cipher_empty_sign_func,
     orv_sec_cipher_empty_sign_data_len_func, orv_sec_cipher_empty_unsigned_data_len_func,
     orv_sec_cipher_empty_new_key_func, orv_sec_cipher_empty_sign_setup_key_func},
    {orv_sec_crypto_sha1_init, orv_sec_crypto_sha1_shutdown, orv_sec_crypto_sha1_get_hash,
     orv_sec_crypto_sha1_calculate_len, orv_sec_crypto_sha1_calculate_reverse_len, orv_sec_crypto_sha1_derivate_key,
     orv_sec_crypto_sha1_setup_key},
    {orv_sec_crypto_md5_init, orv_sec_crypto_md5_shutdown, orv_sec_crypto_md5_get_hash,
     orv_sec_crypto_md5_calculate_len, orv_sec_crypto_md5_calculate_reverse_len, orv_sec_crypto_md5_derivate_key,
     orv_sec_crypto_md5_setup_key},
};

// The position of an entry is its algorithm number, so the order must not change. DES and 3DES
// each fill two places, ECB then CBC, with the same start and stop functions: a full start
// therefore starts each of those modules twice, and a full stop stops each twice. 3DES takes its
// key length and key creation from DES and differs in preparation and in the block operations.
static const orv_sec_wrap_algorithm_table_entry_t orv_sec_wrap_entries[ORV_SEC_WRAP_ALGO_LAST] = {
    {orv_sec_cipher_empty_func, orv_sec_cipher_empty_func, orv_sec_cipher_empty_wrap_func,
     orv_sec_cipher_empty_wrap_with_mac_func, orv_sec_cipher_empty_unwrap_func,
     orv_sec_cipher_empty_wrap_data_len_func, orv_sec_cipher_empty_unwrapped_data_len_func,
     orv_sec_cipher_empty_key_len_func, orv_sec_cipher_empty_new_key_func, orv_sec_cipher_empty_setup_key_func},
    {orv_sec_crypto_des_init, orv_sec_crypto_des_shutdown, orv_sec_crypto_des_encrypt_ecb,
     orv_sec_crypto_des_encrypt_with_mac_ecb, orv_sec_crypto_des_decrypt_ecb, orv_sec_crypto_des_calculate_len_ecb,
     orv_sec_crypto_des_calculate_reverse_len_ecb, orv_sec_crypto_des_key_len, orv_sec_crypto_des_derivate_key,
     orv_sec_crypto_des_setup_key},
    {orv_sec_crypto_des_init, orv_sec_crypto_des_shutdown, orv_sec_crypto_des_encrypt_cbc,
     orv_sec_crypto_des_encrypt_with_mac_cbc, orv_sec_crypto_des_decrypt_cbc, orv_sec_crypto_des_calculate_len_cbc,
     orv_sec_crypto_des_calculate_reverse_len_cbc, orv_sec_crypto_des_key_len, orv_sec_crypto_des_derivate_key,
     orv_sec_crypto_des_setup_key},
    {orv_sec_crypto_3des_init, orv_sec_crypto_3des_shutdown, orv_sec_crypto_3des_encrypt_ecb,
     orv_sec_crypto_3des_encrypt_with_mac_ecb, orv_sec_crypto_3des_decrypt_ecb,
     orv_sec_crypto_3des_calculate_len_ecb, orv_sec_crypto_3des_calculate_reverse_len_ecb,
     orv_sec_crypto_des_key_len, orv_sec_crypto_des_derivate_key, orv_sec_crypto_3des_setup_key},
    {orv_sec_crypto_3des_init, orv_sec_crypto_3des_shutdown, orv_sec_crypto_3des_encrypt_cbc,
     orv_sec_crypto_3des_encrypt_with_mac_cbc, orv_sec_crypto_3des_decrypt_cbc,
     orv_sec_crypto_3des_calculate_len_cbc, orv_sec_crypto_3des_calculate_reverse_len_cbc,
     orv_sec_crypto_des_key_len, orv_sec_crypto_des_derivate_key, orv_sec_crypto_3des_setup_key},
    {orv_sec_crypto_aes_init, orv_sec_crypto_aes_shutdown, orv_sec_crypto_aes_encrypt,
     orv_sec_crypto_aes_encrypt_with_mac, orv_sec_crypto_aes_decrypt, orv_sec_crypto_aes_calculate_len,
     orv_sec_crypto_aes_calculate_reverse_len, orv_sec_crypto_aes_key_len, orv_sec_crypto_aes_derivate_key,
     orv_sec_crypto_aes_setup_key},
};

// A null slot means the library is not started. Slots are stored with release and loaded with
// acquire order, so a thread that sees an entry also sees everything written before it was
// published, including orv_sec_sign_length.
static std::atomic<const orv_sec_sign_algorithm_table_entry_t *> orv_sec_sign_algorithm_tab[ORV_SEC_SIGN_ALGO_LAST];
static std::atomic<const orv_sec_wrap_algorithm_table_entry_t *> orv_sec_wrap_algorithm_tab[ORV_SEC_WRAP_ALGO_LAST];

// Affects later look-ups only. A pointer obtained earlier still points at a valid entry, because
// the entries are static constants.
static void orv_sec_cipher_tables_clear(void)
{
    for (auto &slot : orv_sec_sign_algorithm_tab)
        slot.store(nullptr, std::memory_order_release);
    for (auto &slot : orv_sec_wrap_algorithm_tab)
        slot.store(nullptr, std::memory_order_release);
}

/* Stops the first `signs` sign modules and `wraps` wrap modules, last first. */
static void orv_sec_cipher_stop_modules(int signs, int wraps)
{
    // Both counts are numbers of modules that did start, so a partial start can be undone with the
    // same code as a full one. The statuses of the stop functions are dropped, and one failure
    // does not keep the others from being stopped.
    for (int i = wraps - 1; i >= 0; i--)
        orv_sec_wrap_entries[i].shutdown_fn();
    for (int i = signs - 1; i >= 0; i--)
        orv_sec_sign_entries[i].shutdown_fn();
}

static orv_status_t orv_sec_cipher_suite_table_real_init(void)
{
    orv_status_t status = ORV_OK;
    // A module is counted only after its start succeeds, so the one that failed is not stopped. If
    // the wrap module at index 2 fails, wraps is 2: wrap modules 1 and 0 are stopped, then all the
    // sign modules.
    int signs = 0, wraps = 0;    /* modules started so far */
    while (status == ORV_OK && signs < (int)ORV_SEC_SIGN_ALGO_LAST) {
        if ((status = orv_sec_sign_entries[signs].init_fn()) == ORV_OK)
            signs++;
    }
    // Skipped entirely when a sign module failed, because status carries over from the loop above.
    while (status == ORV_OK && wraps < (int)ORV_SEC_WRAP_ALGO_LAST) {
        if ((status = orv_sec_wrap_entries[wraps].init_fn()) == ORV_OK)
            wraps++;
    }
    if (status == ORV_OK)
        status = orv_sec_crypto_rand_init();
    // Nothing has been published yet at this point, so undoing the module starts is enough.
    if (status != ORV_OK) {
        orv_sec_cipher_stop_modules(signs, wraps);
        return status;
    }
    // Written before any slot is stored, so that whoever finds an entry also finds its length set.
    orv_sec_sign_length[ORV_SEC_SIGN_ALGO_NONE] = 0;
    orv_sec_sign_length[ORV_SEC_SIGN_ALGO_SHA1] = ORV_SEC_CRYPTO_SHA1_LEN;
    orv_sec_sign_length[ORV_SEC_SIGN_ALGO_MD5] = ORV_SEC_CRYPTO_MD5_LEN;
    // Publishing comes last and cannot fail, so there is no path on which entries would have to be
    // withdrawn again during a start.
    for (orv_uint32_t i = 0; i < ORV_SEC_SIGN_ALGO_LAST; i++)
        orv_sec_sign_algorithm_tab[i].store(&orv_sec_sign_entries[i], std::memory_order_release);
    for (orv_uint32_t i = 0; i < ORV_SEC_WRAP_ALGO_LAST; i++)
        orv_sec_wrap_algorithm_tab[i].store(&orv_sec_wrap_entries[i], std::memory_order_release);
    return ORV_OK;
}

static void orv_sec_cipher_suite_table_real_shutdown(void)
{
    // Withdrawing comes first, so that new look-ups are refused before the modules behind the
    // entries stop.
    orv_sec_cipher_tables_clear();
    orv_sec_crypto_rand_shutdown();
    orv_sec_cipher_stop_modules(ORV_SEC_SIGN_ALGO_LAST, ORV_SEC_WRAP_ALGO_LAST);
}

// Ties the real start and stop to the layer helper. The public functions below only hand this
// object over and never call the real ones directly.
static orv_layer_t orv_sec_cipher_suite_table_layer = ORV_LAYER_INITIALIZER_ONCE(
    "orv_sec_cipher_suite_table_init", "orv_sec_cipher_suite_table_shutdown", orv_sec_cipher_suite_table_real_init,
    orv_sec_cipher_suite_table_real_shutdown, orv_sec_cipher_suite_table_shutdown_auto,
    orv_sec_cipher_suite_table_module_lock__init_once_proc);

void orv_sec_cipher_suite_table_module_lock__init_once_proc(void)
{
    orv_layer_module_lock_create(&orv_sec_cipher_suite_table_layer);
}

orv_status_t orv_sec_cipher_suite_table_init(void) { return orv_layer_init(&orv_sec_cipher_suite_table_layer); }

void orv_sec_cipher_suite_table_shutdown(void) { orv_layer_shutdown(&orv_sec_cipher_suite_table_layer); }

orv_bool_t orv_sec_cipher_suite_table_check_initted(void)
{
    return orv_layer_check_initted(&orv_sec_cipher_suite_table_layer);
}

orv_status_t orv_sec_cipher_suite_table_init_on_shutdown_list(orv_shutdown_list_t *sl)
{
    return orv_layer_init_on_shutdown_list(&orv_sec_cipher_suite_table_layer, sl);
}

// The unused argument gives this the signature of a shutdown-list callback.
void orv_sec_cipher_suite_table_shutdown_auto(void *) { orv_sec_cipher_suite_table_shutdown(); }

// Tells two failures apart: a number outside the table is unsupported whether or not the library
// runs, while a valid number with an empty slot means it is not started. *entry is left unwritten
// in the first case and is null in the second, so callers must test the status before using it.
orv_status_t orv_sec_cipher_sign_entry(orv_uint32_t cipher_suite, const orv_sec_sign_algorithm_table_entry_t **entry)
{
    orv_uint32_t algo = orv_sec_cipher_sign_algo(cipher_suite);
    // Has to come before the load below, since the number is taken from the caller's suite and
    // used as an index.
    if (algo >= ORV_SEC_SIGN_ALGO_LAST)
        return ORV_SEC_ERR_UNSUPPORTED;
    *entry = orv_sec_sign_algorithm_tab[algo].load(std::memory_order_acquire);
    return *entry != nullptr ? ORV_OK : ORV_SEC_ERR_CIPHER_NOT_INITTED;
}

// The wrap counterpart of orv_sec_cipher_sign_entry, with the same two failures. The slot is
// loaded once and the loaded value is what gets tested, so a stop running at the same time cannot
// turn a successful result into a null entry.
orv_status_t orv_sec_cipher_wrap_entry(orv_uint32_t cipher_suite, const orv_sec_wrap_algorithm_table_entry_t **entry)
{
    orv_uint32_t algo = orv_sec_cipher_wrap_algo(cipher_suite);
    if (algo >= ORV_SEC_WRAP_ALGO_LAST)
        return ORV_SEC_ERR_UNSUPPORTED;
    *entry = orv_sec_wrap_algorithm_tab[algo].load(std::memory_order_acquire);
    return *entry != nullptr ? ORV_OK : ORV_SEC_ERR_CIPHER_NOT_INITTED;
}

/* ---- Keys ---- */

orv_uint32_t orv_sec_get_wrap_key_len(orv_uint32_t cipher_suite)
{
    const orv_sec_wrap_algorithm_table_entry_t *entry;
    orv_uint32_t len = 0;
    // The order matters: entry is set only when the look-up succeeds. A result of 0 can mean an
    // unknown suite, a library not started or the null algorithm; a caller who must tell them
    // apart needs the status of orv_sec_cipher_wrap_entry.
    if (orv_sec_cipher_wrap_entry(cipher_suite, &entry) != ORV_OK || entry->key_len_fn(&len) != ORV_OK)
        return 0;
    return len;
}

// Answers from constants instead of the table, so unlike the wrap key length it is right before
// the library starts. Both the null algorithm and an unknown one give 0.
orv_uint32_t orv_sec_get_sign_key_len(orv_uint32_t cipher_suite)
{
    switch (orv_sec_cipher_sign_algo(cipher_suite)) {
    case ORV_SEC_SIGN_ALGO_SHA1:
        return ORV_SEC_CRYPTO_SHA1_LEN;
    case ORV_SEC_SIGN_ALGO_MD5:
        return ORV_SEC_CRYPTO_MD5_LEN;
    default:
        return 0;
    }
}

orv_status_t orv_sec_get_new_key(orv_uint32_t cipher_suite, orv_sec_key_creation_mode_t mode, orv_sec_key_t *key,
                                 orv_bool_t is_sign_key, const orv_sec_buffer_t *seed)
{
    if (key == nullptr)
        return ORV_SEC_ERR_INVALID_ARGS;
    // Recorded before the look-up, so it stays set even when a later step fails. The set-up
    // functions read the suite back from this field.
    key->sys_depend = cipher_suite;
    orv_status_t status;
    if (is_sign_key) {
        const orv_sec_sign_algorithm_table_entry_t *entry;
        if ((status = orv_sec_cipher_sign_entry(cipher_suite, &entry)) != ORV_OK)
            return status;
        return entry->get_new_key_fn(&key->key, mode, seed);
    }
    const orv_sec_wrap_algorithm_table_entry_t *entry;
    if ((status = orv_sec_cipher_wrap_entry(cipher_suite, &entry)) != ORV_OK)
        return status;
    /* Key creation writes the algorithm's key length whatever the capacity. */
    orv_uint32_t needed = 0;
    entry->key_len_fn(&needed);
    // On entry key.len is the capacity of the buffer. The comparison is signed so that a negative
    // length is refused; converted to unsigned, -1 would pass as a huge capacity.
    if (key->key.buf == nullptr || key->key.len < (orv_int32_t)needed)
        return ORV_SEC_ERR_BUF_SIZE;
    return entry->get_new_key_fn(&key->key, mode, seed);
}

orv_status_t orv_sec_get_and_setup_new_sign_key(orv_uint32_t cipher_suite, orv_sec_key_creation_mode_t mode,
                                                orv_sec_cipher_key_t *out_key, const orv_sec_buffer_t *seed)
{
    if (out_key == nullptr)
        return ORV_SEC_ERR_INVALID_ARGS;
    const orv_sec_sign_algorithm_table_entry_t *entry;
    orv_status_t status = orv_sec_cipher_sign_entry(cipher_suite, &entry);
    if (status != ORV_OK)
        return status;
    // Sign keys are as long as the algorithm's MAC, so the longest MAC bounds the raw key.
    orv_uint8_t scratch[ORV_SEC_MAX_MAC_LEN];
    // The length is a capacity when key creation receives it, and the raw key's length when
    // preparation reads it.
    orv_sec_buffer_t raw = {sizeof(scratch), scratch};
    status = entry->get_new_key_fn(&raw, mode, seed);
    if (status == ORV_OK) {
        // Preparation is given out_key's own storage to work with, because scratch ends with this
        // call.
        status = entry->setup_key_fn(&raw, &out_key->key, out_key->key_buf);
        out_key->cipher_suite = cipher_suite;
    }
    // Reached whether or not the steps above succeeded, so the raw key does not remain on the
    // stack.
    memset(scratch, 0, sizeof(scratch));
    return status;
}

orv_status_t orv_sec_setup_sign_key(const orv_sec_key_t *in_key, orv_sec_cipher_key_t *out_key)
{
    if (in_key == nullptr || out_key == nullptr)
        return ORV_SEC_ERR_INVALID_ARGS;
    const orv_sec_sign_algorithm_table_entry_t *entry;
    orv_status_t status = orv_sec_cipher_sign_entry(in_key->sys_depend, &entry);
    if (status == ORV_OK)
        status = entry->setup_key_fn(&in_key->key, &out_key->key, out_key->key_buf);
    // Set on failure too, so a caller must judge out_key by the status and not by its suite.
    out_key->cipher_suite = in_key->sys_depend;
    return status;
}

orv_status_t orv_sec_setup_wrap_key(orv_sec_key_t *const *in_keys, orv_int32_t num_in_keys, orv_int32_t options,
                                    orv_sec_cipher_key_t *out_key)
{
    /* The suite is read from the first key, so a call without one is refused too. */
    orv_bool_t valid = in_keys != nullptr && num_in_keys > 0 && out_key != nullptr;
    // The test of valid in the loop condition keeps a null in_keys from being indexed and ends the
    // loop at the first null key.
    for (orv_int32_t i = 0; valid && i < num_in_keys; i++)
        valid = in_keys[i] != nullptr;
    if (!valid) {
        if (orv_sec_cipher_debug)
            orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "sec_cipher: %s. Err ~E (%s:%d)\n", "invalid arg in cipher",
                    ORV_SEC_ERR_INVALID_ARGS, __FILE__, __LINE__);
        return ORV_SEC_ERR_INVALID_ARGS;
    }
    const orv_sec_wrap_algorithm_table_entry_t *entry;
    // Only the first key's suite selects the algorithm; the suites of the other keys are not
    // compared with it here.
    orv_status_t status = orv_sec_cipher_wrap_entry(in_keys[0]->sys_depend, &entry);
    if (status == ORV_OK)
        status = entry->setup_key_fn(in_keys, num_in_keys, options, out_key);
    out_key->cipher_suite = in_keys[0]->sys_depend;
    return status;
}

/* ---- Storage keys ---- */

static constexpr orv_uint32_t ORV_SEC_STOR_KEY_LEN = sizeof(orv_stor_key_t);
// The 8 bytes left out make room for the wrapped format's length field: 8 + 248 = 256, already a
// multiple of the 8-byte DES block, so the wrapped key fills its own storage exactly.
static constexpr orv_uint32_t ORV_SEC_STOR_KEY_DATA_LEN = ORV_SEC_STOR_KEY_LEN - 8;

/* The transient prepared key: cap_key's bytes used as they are. */
static void orv_sec_stor_cap_key(const orv_stor_key_t *cap_key, orv_sec_cipher_key_t *key)
{
    // Clears only the fields in front of key_buf. That array stays unset, which is fine as long as
    // the key is read through key.buf.
    memset(key, 0, offsetof(orv_sec_cipher_key_t, key_buf));
    key->cipher_suite = ORV_SEC_CIPHER_DESCBC_SHA1;
    key->key.len = ORV_SEC_STOR_KEY_LEN;
    // Borrowed, not copied: the prepared key is usable only while cap_key lives. The cast drops
    // const, so nothing may write through it. No set-up function runs on these bytes, so they must
    // already be in the form the suite's wrap functions take.
    key->key.buf = (orv_uint8_t *)*cap_key;
}

/* Wraps the first 248 bytes (encrypt) or unwraps all 256 (decrypt) into a
 * zeroed buffer, which replaces the key only on success. */
static orv_status_t orv_sec_stor_key_crypt(orv_stor_key_t *in_key, const orv_stor_key_t *cap_key, orv_bool_t decrypt)
{
    ORV_ASSERT(in_key != nullptr && cap_key != nullptr);
    orv_sec_cipher_key_t key;
    orv_sec_stor_cap_key(cap_key, &key);
    orv_uint8_t out[ORV_SEC_STOR_KEY_LEN];
    // Matters for decryption, which recovers 248 bytes: the last 8 bytes of the key then come out
    // as zeros, not as they were before encryption.
    memset(out, 0, sizeof(out));
    orv_uint32_t len = 0;
    orv_status_t status = decrypt ? orv_sec_unwrap(&key, ORV_SEC_STOR_KEY_LEN, *in_key, sizeof(out), out, &len)
                                  : orv_sec_wrap(&key, ORV_SEC_STOR_KEY_DATA_LEN, *in_key, sizeof(out), out, &len);
    // Since the work was done in a separate buffer, a failure leaves the caller's key exactly as
    // it was.
    if (status == ORV_OK)
        memcpy(*in_key, out, sizeof(out));
    else if (decrypt)
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "orv_sec_key_decrypt: unwrap failed ~E\n", status);
    else
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "orv_sec_key_encrypt: wrap failed ~E\n", status);
    // After a decryption this buffer holds the key in the clear.
    memset(out, 0, sizeof(out));
    return status;
}

// Works in place: on success all 256 bytes are replaced by the wrapped form, and the same cap_key
// is needed to get the key back.
orv_status_t orv_sec_key_encrypt(orv_stor_key_t *in_key, const orv_stor_key_t *cap_key)
{
    return orv_sec_stor_key_crypt(in_key, cap_key, ORV_FALSE);
}

orv_status_t orv_sec_key_decrypt(orv_stor_key_t *in_key, const orv_stor_key_t *cap_key)
{
    return orv_sec_stor_key_crypt(in_key, cap_key, ORV_TRUE);
}

// The key parameter is unnamed because its bytes must not reach the log; only the prefix is
// printed, with null treated as empty text.
orv_status_t orv_sec_log_key(const char *prefix_msg_p, const orv_stor_key_t *)
{
    orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "%s: (key not shown)\n", prefix_msg_p != nullptr ? prefix_msg_p : "");
    return ORV_OK;
}
