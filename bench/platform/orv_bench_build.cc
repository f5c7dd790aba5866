/* The build a platform benchmark binary measures (set per binary). */
extern const char orv_bench_build[];
const char orv_bench_build[] = ORV_BENCH_BUILD;
