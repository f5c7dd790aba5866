/* Kernel printers of the Galois-field and Reed-Solomon counters. */
#include "common/linux/orv_kernel_parity_stats.h"

#include <string.h>

#include "common/linux/orv_linux_kernel.h"

namespace {

template <typename T> struct orv_kernel_stat_field {
    const char *name;
    orv_uint64_t T::*counter;
};

/* One "<4>" line per counter, in field order. */
template <typename T, size_t N>
void orv_kernel_stats_printk(const char *prefix, const T *data, const orv_kernel_stat_field<T> (&fields)[N])
{
    static_assert(N * sizeof(orv_uint64_t) == sizeof(T), "one name per counter");
    size_t longest = 0;
    for (const auto &f : fields)
        longest = strlen(f.name) > longest ? strlen(f.name) : longest;
    for (const auto &f : fields)
        printk("<4>%s%s%*s %llu\n", prefix, f.name, (int)(longest + 1 - strlen(f.name)), " ",
               (unsigned long long)(data->*f.counter));
}

const orv_kernel_stat_field<orv_galois_stats_t> orv_galois_stats_fields[] = {
    {"common_xor_calls", &orv_galois_stats_t::common_xor_calls},
    {"common_xor_bytes", &orv_galois_stats_t::common_xor_bytes},
    {"common_mul_add_calls", &orv_galois_stats_t::common_mul_add_calls},
    {"common_mul_add_bytes", &orv_galois_stats_t::common_mul_add_bytes},
    {"generic_xor_aligned_calls", &orv_galois_stats_t::generic_xor_aligned_calls},
    {"generic_xor_aligned_bytes", &orv_galois_stats_t::generic_xor_aligned_bytes},
    {"generic_xor_unaligned_calls", &orv_galois_stats_t::generic_xor_unaligned_calls},
    {"generic_xor_unaligned_bytes", &orv_galois_stats_t::generic_xor_unaligned_bytes},
    {"generic_mul_add_aligned_calls", &orv_galois_stats_t::generic_mul_add_aligned_calls},
    {"generic_mul_add_aligned_bytes", &orv_galois_stats_t::generic_mul_add_aligned_bytes},
    {"generic_mul_add_unaligned_calls", &orv_galois_stats_t::generic_mul_add_unaligned_calls},
    {"generic_mul_add_unaligned_bytes", &orv_galois_stats_t::generic_mul_add_unaligned_bytes},
    {"i386_xor_aligned_calls", &orv_galois_stats_t::i386_xor_aligned_calls},
    {"i386_xor_aligned_bytes", &orv_galois_stats_t::i386_xor_aligned_bytes},
    {"i386_xor_unaligned_calls", &orv_galois_stats_t::i386_xor_unaligned_calls},
    {"i386_xor_unaligned_bytes", &orv_galois_stats_t::i386_xor_unaligned_bytes},
    {"i386_mul_add_aligned_calls", &orv_galois_stats_t::i386_mul_add_aligned_calls},
    {"i386_mul_add_aligned_bytes", &orv_galois_stats_t::i386_mul_add_aligned_bytes},
    {"amd64_mul_add_aligned_calls", &orv_galois_stats_t::amd64_mul_add_aligned_calls},
    {"amd64_mul_add_aligned_bytes", &orv_galois_stats_t::amd64_mul_add_aligned_bytes},
};

const orv_kernel_stat_field<orv_reed_sol_stats_t> orv_reed_sol_stats_fields[] = {
    {"common_r5_full_encode_calls", &orv_reed_sol_stats_t::common_r5_full_encode_calls},
    {"common_r5_full_encode_bytes", &orv_reed_sol_stats_t::common_r5_full_encode_bytes},
    {"common_r5_small_encode_calls", &orv_reed_sol_stats_t::common_r5_small_encode_calls},
    {"common_r5_small_encode_bytes", &orv_reed_sol_stats_t::common_r5_small_encode_bytes},
    {"common_r5_decode_calls", &orv_reed_sol_stats_t::common_r5_decode_calls},
    {"common_r5_decode_bytes", &orv_reed_sol_stats_t::common_r5_decode_bytes},
    {"common_r6_full_encode_calls", &orv_reed_sol_stats_t::common_r6_full_encode_calls},
    {"common_r6_full_encode_bytes", &orv_reed_sol_stats_t::common_r6_full_encode_bytes},
    {"common_r6_small_encode_calls", &orv_reed_sol_stats_t::common_r6_small_encode_calls},
    {"common_r6_small_encode_bytes", &orv_reed_sol_stats_t::common_r6_small_encode_bytes},
    {"common_r6_compare_encode_calls", &orv_reed_sol_stats_t::common_r6_compare_encode_calls},
    {"common_r6_compare_encode_bytes", &orv_reed_sol_stats_t::common_r6_compare_encode_bytes},
    {"common_r6_decode_calls", &orv_reed_sol_stats_t::common_r6_decode_calls},
    {"common_r6_decode_bytes", &orv_reed_sol_stats_t::common_r6_decode_bytes},
    {"common_r6_correct_calls", &orv_reed_sol_stats_t::common_r6_correct_calls},
    {"common_r6_correct_bytes", &orv_reed_sol_stats_t::common_r6_correct_bytes},
    {"common_compare_zero_calls", &orv_reed_sol_stats_t::common_compare_zero_calls},
    {"common_compare_zero_bytes", &orv_reed_sol_stats_t::common_compare_zero_bytes},
    {"generic_r5_full_encode_calls", &orv_reed_sol_stats_t::generic_r5_full_encode_calls},
    {"generic_r5_full_encode_bytes", &orv_reed_sol_stats_t::generic_r5_full_encode_bytes},
    {"generic_r6_full_encode_aligned_calls", &orv_reed_sol_stats_t::generic_r6_full_encode_aligned_calls},
    {"generic_r6_full_encode_aligned_bytes", &orv_reed_sol_stats_t::generic_r6_full_encode_aligned_bytes},
    {"generic_r6_full_encode_unaligned_calls", &orv_reed_sol_stats_t::generic_r6_full_encode_unaligned_calls},
    {"generic_r6_full_encode_unaligned_bytes", &orv_reed_sol_stats_t::generic_r6_full_encode_unaligned_bytes},
    {"generic_r6_small_encode_aligned_calls", &orv_reed_sol_stats_t::generic_r6_small_encode_aligned_calls},
    {"generic_r6_small_encode_aligned_bytes", &orv_reed_sol_stats_t::generic_r6_small_encode_aligned_bytes},
    {"generic_r6_small_encode_unaligned_calls", &orv_reed_sol_stats_t::generic_r6_small_encode_unaligned_calls},
    {"generic_r6_small_encode_unaligned_bytes", &orv_reed_sol_stats_t::generic_r6_small_encode_unaligned_bytes},
    {"generic_r6_compare_encode_aligned_calls", &orv_reed_sol_stats_t::generic_r6_compare_encode_aligned_calls},
    {"generic_r6_compare_encode_aligned_bytes", &orv_reed_sol_stats_t::generic_r6_compare_encode_aligned_bytes},
    {"generic_r6_compare_encode_unaligned_calls", &orv_reed_sol_stats_t::generic_r6_compare_encode_unaligned_calls},
    {"generic_r6_compare_encode_unaligned_bytes", &orv_reed_sol_stats_t::generic_r6_compare_encode_unaligned_bytes},
    {"generic_r6_decode_aligned_calls", &orv_reed_sol_stats_t::generic_r6_decode_aligned_calls},
    {"generic_r6_decode_aligned_bytes", &orv_reed_sol_stats_t::generic_r6_decode_aligned_bytes},
    {"generic_r6_decode_unaligned_calls", &orv_reed_sol_stats_t::generic_r6_decode_unaligned_calls},
    {"generic_r6_decode_unaligned_bytes", &orv_reed_sol_stats_t::generic_r6_decode_unaligned_bytes},
    {"generic_r6_correct_unaligned_calls", &orv_reed_sol_stats_t::generic_r6_correct_unaligned_calls},
    {"generic_r6_correct_unaligned_bytes", &orv_reed_sol_stats_t::generic_r6_correct_unaligned_bytes},
    {"generic_compare_zero_aligned_calls", &orv_reed_sol_stats_t::generic_compare_zero_aligned_calls},
    {"generic_compare_zero_aligned_bytes", &orv_reed_sol_stats_t::generic_compare_zero_aligned_bytes},
    {"generic_compare_zero_unaligned_calls", &orv_reed_sol_stats_t::generic_compare_zero_unaligned_calls},
    {"generic_compare_zero_unaligned_bytes", &orv_reed_sol_stats_t::generic_compare_zero_unaligned_bytes},
    {"i386_r5_full_encode_aligned_calls", &orv_reed_sol_stats_t::i386_r5_full_encode_aligned_calls},
    {"i386_r5_full_encode_aligned_bytes", &orv_reed_sol_stats_t::i386_r5_full_encode_aligned_bytes},
    {"i386_r6_full_encode_aligned_calls", &orv_reed_sol_stats_t::i386_r6_full_encode_aligned_calls},
    {"i386_r6_full_encode_aligned_bytes", &orv_reed_sol_stats_t::i386_r6_full_encode_aligned_bytes},
    {"i386_r6_small_encode_aligned_calls", &orv_reed_sol_stats_t::i386_r6_small_encode_aligned_calls},
    {"i386_r6_small_encode_aligned_bytes", &orv_reed_sol_stats_t::i386_r6_small_encode_aligned_bytes},
    {"i386_r6_compare_encode_aligned_calls", &orv_reed_sol_stats_t::i386_r6_compare_encode_aligned_calls},
    {"i386_r6_compare_encode_aligned_bytes", &orv_reed_sol_stats_t::i386_r6_compare_encode_aligned_bytes},
    {"i386_r6_decode_aligned_calls", &orv_reed_sol_stats_t::i386_r6_decode_aligned_calls},
    {"i386_r6_decode_aligned_bytes", &orv_reed_sol_stats_t::i386_r6_decode_aligned_bytes},
    {"i386_compare_zero_aligned_calls", &orv_reed_sol_stats_t::i386_compare_zero_aligned_calls},
    {"i386_compare_zero_aligned_bytes", &orv_reed_sol_stats_t::i386_compare_zero_aligned_bytes},
    {"amd64_r6_full_encode_aligned_calls", &orv_reed_sol_stats_t::amd64_r6_full_encode_aligned_calls},
    {"amd64_r6_full_encode_aligned_bytes", &orv_reed_sol_stats_t::amd64_r6_full_encode_aligned_bytes},
    {"amd64_r6_small_encode_aligned_calls", &orv_reed_sol_stats_t::amd64_r6_small_encode_aligned_calls},
    {"amd64_r6_small_encode_aligned_bytes", &orv_reed_sol_stats_t::amd64_r6_small_encode_aligned_bytes},
    {"amd64_r6_compare_encode_aligned_calls", &orv_reed_sol_stats_t::amd64_r6_compare_encode_aligned_calls},
    {"amd64_r6_compare_encode_aligned_bytes", &orv_reed_sol_stats_t::amd64_r6_compare_encode_aligned_bytes},
    {"amd64_r6_decode_aligned_calls", &orv_reed_sol_stats_t::amd64_r6_decode_aligned_calls},
    {"amd64_r6_decode_aligned_bytes", &orv_reed_sol_stats_t::amd64_r6_decode_aligned_bytes},
};

} // namespace

void orv_galois_stats_t_p_printk(const char *prefix, const orv_galois_stats_t *data)
{
    orv_kernel_stats_printk(prefix, data, orv_galois_stats_fields);
}

void orv_reed_sol_stats_t_p_printk(const char *prefix, const orv_reed_sol_stats_t *data)
{
    orv_kernel_stats_printk(prefix, data, orv_reed_sol_stats_fields);
}
