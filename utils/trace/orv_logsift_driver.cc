/*
 * logsift's driver: the command line, its checks and generated file
 * names, the start of the program's modules in order (each failure undoes
 * the steps before it), the run over all trace files as one stream, the
 * closing statistics and the teardown in reverse order.
 */
#include <string.h>

#include "common/orv_common.h"
#include "common/orv_error.h"
#include "common/orv_fileio.h"
#include "common/orv_log.h"
#include "common/orv_trace.h"
#include "common/orv_version.h"
#include "utils/trace/orv_logsift.h"

// Turns the command line into globals that this code and the rest of logsift share, then runs one
// pass over the trace files. Control goes from option parsing to orv_logsift_check_args, which
// settles the two output names, then to orv_logsift_start, which opens things with those names.
// The start returns the last step it completed, and orv_logsift_teardown takes that same value to
// decide what to undo. The exit status is 0 only when the processing status is good and the output
// shutdown reported success.
orv_optset_t orv_logsift_program_args;
// Trace file names gathered from the arguments that are not options. It stays null when none were
// given, and orv_logsift_teardown releases the list on each way out of orv_logsift_main.
orv_getopt_strlist_t *orv_logsift_files;
char *orv_logsift_defns_file;
orv_uint64_t orv_logsift_max_recs;
orv_uint64_t orv_logsift_skip_bytes;
orv_uint32_t orv_logsift_num_verify;
int orv_logsift_time_abs;
int trace_error_count_announce;
// Null after orv_logsift_check_args when no file was named. Otherwise this points at the option's
// string or at the static buffer of a generated name, so nothing here frees it.
char *trace_output_filename;
char *error_output_filename;
int orv_logsift_ctime_timestamps;
int orv_logsift_timestamp_deltas;
int orv_logsift_suppress_contexts;
int orv_logsift_etime_detailed;
int orv_logsift_verbose_mode;
int orv_logsift_reacquire_mode;
int orv_logsift_count;
int do_print_dump_header;
// Tick rate handed to the common library as its clock speed. It has to be settled and non-zero
// before orv_logsift_start runs.
orv_uint32_t cycles_per_second_arg;
int do_size_histo_print;
orv_uint32_t orv_logsift_size_histo_max;
orv_uint32_t orv_logsift_size_histo_buckets;
// Zeroed just before the files are processed and read afterwards by the -v and -c reports, so it
// holds the total over the whole run and not per file.
orv_uint64_t orv_logsift_tot_recs;

namespace {

int generate_output_filename;
int generate_error_output_filename;
int orv_logsift_ignored_m_option;
// Static storage, because trace_output_filename and error_output_filename keep pointing into these
// buffers after orv_logsift_check_args has returned.
char generated_output_filename[4096];
char generated_error_output_filename[4096];

/* The option table, in the order of its listing. */
void orv_logsift_add_options(orv_optset_t *o)
{
    // The name is used by orv_logsift_start. A failing status from loading the definitions ends
    // the program before a trace is processed, even when -c only wants a count.
    orv_add_optional_arg(o, "definitions file", 'f', "Name of file containing defns", ORV_ARG_STRING, 0, nullptr,
                         nullptr, &orv_logsift_defns_file, "trace.defns", 0);
    orv_add_optional_arg(o, "max-recs", 'n', "Maximum # of recs to process", ORV_ARG_UINT64, 0, nullptr, nullptr,
                         &orv_logsift_max_recs, 0, 0);
    orv_add_optional_arg(o, "skip-bytes", 's', "Number of bytes (including header) to first data", ORV_ARG_UINT64, 0,
                         nullptr, nullptr, &orv_logsift_skip_bytes, 0, 0);
    orv_add_optional_arg(o, "num-verify", 0, "Number of trace records to verify before decoding", ORV_ARG_UINT32, 0,
                         nullptr, nullptr, &orv_logsift_num_verify, 10, 0);
    orv_add_optional_arg(o, "absolute-times", 'A', "print all timestamps as absolute values", ORV_ARG_BOOL, 0,
                         nullptr, nullptr, &orv_logsift_time_abs, 0, 0);
    orv_add_optional_arg(o, "error-count-announce", 0, "print the number of parsing/printing errors encountered",
                         ORV_ARG_BOOL, 0, nullptr, nullptr, &trace_error_count_announce, 0, 0);
    orv_add_optional_arg(o, "output-file", 'o', "direct trace output to this file", ORV_ARG_STRING, 0, nullptr,
                         nullptr, &trace_output_filename, "", 0);
    orv_add_optional_arg(o, "error-file", 'e', "direct trace decoding/print errors to this file", ORV_ARG_STRING, 0,
                         nullptr, nullptr, &error_output_filename, "", 0);
    orv_add_optional_arg(o, "readable-timestamps", 'r', "print out timestamps in calendar (ctime) format",
                         ORV_ARG_NONE, 0, nullptr, nullptr, &orv_logsift_ctime_timestamps, 0, 0);
    orv_add_optional_arg(o, "timestamp-deltas", 'd', "print deltas with timestamps", ORV_ARG_NONE, 0, nullptr,
                         nullptr, &orv_logsift_timestamp_deltas, 0, 0);
    orv_add_optional_arg(o, "ignored-m-option", 'm',
                         "this option is no longer used, but for compatibility it is silently ignored", ORV_ARG_NONE,
                         1, nullptr, nullptr, &orv_logsift_ignored_m_option, 0, 0);
    orv_add_optional_arg(o, "suppress-contexts", 'q', "suppress context ID display", ORV_ARG_NONE, 0, nullptr,
                         nullptr, &orv_logsift_suppress_contexts, 0, 0);
    orv_add_optional_arg(o, "etime-detailed", 0, "print out a record for all etime statements", ORV_ARG_NONE, 0,
                         nullptr, nullptr, &orv_logsift_etime_detailed, 0, 0);
    orv_add_optional_arg(o, "verbose", 'v', "Verbose mode", ORV_ARG_NONE, 0, nullptr, nullptr,
                         &orv_logsift_verbose_mode, 0, 0);
    orv_add_optional_arg(o, "reacquire", 'R', "reacquire framing anywhere in a file", ORV_ARG_NONE, 0, nullptr,
                         nullptr, &orv_logsift_reacquire_mode, 0, 0);
    orv_add_optional_arg(o, "count", 'c', "Do not create an output file, count trace records", ORV_ARG_NONE, 0,
                         nullptr, nullptr, &orv_logsift_count, 0, 0);
    orv_add_optional_arg(o, "print-dump-header", 'H', "print the dump header", ORV_ARG_NONE, 0, nullptr, nullptr,
                         &do_print_dump_header, 0, 0);
    // An explicit 0 passes the parser and is refused later by orv_logsift_check_args.
    orv_add_optional_arg(o, "cycles-per-second", 'C', "used when dump header is missing", ORV_ARG_UINT32, 0, nullptr,
                         nullptr, &cycles_per_second_arg, 851937643, 0);
    orv_add_optional_arg(o, "size-histo-print", 0, "print the size histograms", ORV_ARG_NONE, 0, nullptr, nullptr,
                         &do_size_histo_print, 0, 0);
    orv_add_optional_arg(o, "size-histo-max-size", 0, "maximum size of histogram (min == 0)", ORV_ARG_UINT32, 0,
                         nullptr, nullptr, &orv_logsift_size_histo_max, 256, 0);
    orv_add_optional_arg(o, "size-histo-buckets", 0, "used when dump header is missing", ORV_ARG_UINT32, 0, nullptr,
                         nullptr, &orv_logsift_size_histo_buckets, 20, 0);
    // This and -E only raise a flag. The names are built in orv_logsift_check_args, since they
    // depend on the trace file argument, which is known only after parsing.
    orv_add_optional_arg(o, "output-file-name-generate", 'O', "generate the output filename automatically",
                         ORV_ARG_NONE, 0, nullptr, nullptr, &generate_output_filename, 0, 0);
    orv_add_optional_arg(o, "error-file-name-generate", 'E', "generate the error output filename automatically",
                         ORV_ARG_NONE, 0, nullptr, nullptr, &generate_error_output_filename, 0, 0);
    orv_set_option_names_file(o, "output-file");
    orv_set_option_names_file(o, "error-file");
}

/* The command line's checks and generated names: false after a refusal. */
bool orv_logsift_check_args(const char *prog)
{
    // An empty name counts as no name. This has to come first, because the tests below take a
    // non-null pointer to mean that the user chose a file.
    if (trace_output_filename != nullptr && trace_output_filename[0] == '\0')
        trace_output_filename = nullptr;
    if (error_output_filename != nullptr && error_output_filename[0] == '\0')
        error_output_filename = nullptr;
    // The conflict has to be tested before the generated name is stored, as that goes into the
    // same pointer and would look like an -o argument.
    if (generate_output_filename && trace_output_filename != nullptr) {
        orv_printf("%s: may not combine -o and -O\n", prog);
        return false;
    }
    if (generate_error_output_filename && error_output_filename != nullptr) {
        orv_printf("%s: may not combine -e and -E\n", prog);
        return false;
    }
    if (trace_output_filename != nullptr || error_output_filename != nullptr) {
        // Each input is compared with both outputs before orv_logsift_start hands those names to
        // the print setup, so a refused command line leaves the traces untouched. When only one
        // output was named, the other argument of the comparison is null.
        for (orv_getopt_strlist_t *f = orv_logsift_files; f != nullptr; f = f->next) {
            if (orv_logsift_same_file(f->str, trace_output_filename) ||
                orv_logsift_same_file(f->str, error_output_filename)) {
                orv_printf("%s: may not overwrite input file %s\n", prog, f->str);
                return false;
            }
        }
    }
    if (generate_output_filename || generate_error_output_filename) {
        // The generated name derives from a single input, so both an empty list and a list with a
        // second entry are refused.
        if (orv_logsift_files == nullptr || orv_logsift_files->next != nullptr) {
            orv_printf("%s: must specify exactly one tracefile with -O and/or -E\n", prog);
            return false;
        }
        const char *tf = orv_logsift_files->str;
        orv_status_t st;
        if (generate_output_filename) {
            // The suffix is appended to the full name, extension included: "run.trc" gives
            // "run.trc.txt" here and "run.trc.error.txt" for the errors. The files therefore land
            // beside the trace, and the global is set only after the name was built without error.
            st = orv_sprintf(generated_output_filename, sizeof(generated_output_filename), "%s.txt", tf);
            if (st != ORV_OK) {
                orv_printf("%s: cannot generate output filename for \"%s\": ~E\n", prog, tf, st);
                return false;
            }
            trace_output_filename = generated_output_filename;
        }
        if (generate_error_output_filename) {
            st = orv_sprintf(generated_error_output_filename, sizeof(generated_error_output_filename),
                             "%s.error.txt", tf);
            if (st != ORV_OK) {
                orv_printf("%s: cannot generate error output filename for \"%s\": ~E\n", prog, tf, st);
                return false;
            }
            error_output_filename = generated_error_output_filename;
        }
    }
    /* every conversion divides by the rate */
    if (cycles_per_second_arg == 0) {
        orv_printf("%s: cycles-per-second may not be 0\n", prog);
        return false;
    }
    return true;
}

/* The start steps after the command line; how many were done is kept for
 * the teardown. */
enum orv_logsift_step_e {
    // The order of these values is the order of the start, and the teardown compares them with >=.
    // A value of ORV_LOGSIFT_STEP_DEFNS (3), for example, undoes the definitions, file I/O and
    // common steps, but neither printing (4) nor the libraries (5). A new step must take its place
    // in this sequence, in orv_logsift_start and in orv_logsift_teardown alike.
    ORV_LOGSIFT_STEP_NONE,
    ORV_LOGSIFT_STEP_COMMON,
    ORV_LOGSIFT_STEP_FILEIO,
    ORV_LOGSIFT_STEP_DEFNS,
    ORV_LOGSIFT_STEP_PRINTF,
    ORV_LOGSIFT_STEP_LIBS,
    ORV_LOGSIFT_STEP_HISTO,
};

/* logsift times nothing by the processor's counter: the library's start
 * need not measure its rate (half a second). */
orv_status_t orv_logsift_clock_speed(orv_uint64_t *ticks_per_secp)
{
    *ticks_per_secp = cycles_per_second_arg;
    // Cannot fail, and the value given is not 0 because orv_logsift_check_args has already refused
    // that.
    return ORV_OK;
}

// Returns the last step that needs undoing, so ORV_LOGSIFT_STEP_HISTO is the one value that means
// success. Failures are reported through orv_printf, as logsift's own printing is not up for most
// of this function.
orv_logsift_step_e orv_logsift_start(void)
{
    // The hook must be in place before orv_common_init, which would otherwise measure the clock
    // itself.
    orv_sys_common_clock_speed_proc = orv_logsift_clock_speed;
    orv_status_t st = orv_common_init();
    if (st != ORV_OK) {
        orv_printf("Can't init common: ~E\n", st);
        return ORV_LOGSIFT_STEP_NONE;
    }
    /* the version every trace this program writes carries */
    _orv_trace_set_version_string(orv_version_bytes);
    if ((st = orv_fileio_init()) != ORV_OK) {
        orv_printf("Can't init common: ~E\n", st);
        return ORV_LOGSIFT_STEP_COMMON;
    }
    if ((st = orv_logsift_ecode_to_string_init()) != ORV_OK) {
        orv_printf("Could not read defns file: ~E\n", st);
        return ORV_LOGSIFT_STEP_FILEIO;
    }
    // The step counts as reached once the init call above has succeeded. A failure to load the
    // file therefore still returns ORV_LOGSIFT_STEP_DEFNS, so that the teardown destroys the
    // table.
    if ((st = orv_logsift_ecode_to_string_defns(orv_logsift_defns_file)) != ORV_OK) {
        orv_printf("Could not read defns file: ~E\n", st);
        return ORV_LOGSIFT_STEP_DEFNS;
    }
    // Needs the final file names, so it depends on orv_logsift_check_args having run. It comes
    // before the libraries because their start hooks already report through orv_logsift_printf and
    // orv_logsift_error.
    if ((st = orv_logsift_printf_init(trace_output_filename, error_output_filename,
                                      trace_error_count_announce ? ORV_TRUE : ORV_FALSE)) != ORV_OK) {
        orv_printf("Could not create print buffer: ~E\n", st);
        return ORV_LOGSIFT_STEP_DEFNS;
    }
    if (orv_logsift_load_libs(nullptr) != ORV_OK) {
        orv_printf("Failed to load libraries\n");
        return ORV_LOGSIFT_STEP_PRINTF;
    }
    if ((st = orv_logsift_size_histo_init()) != ORV_OK) {
        orv_printf("Failed to initialize size histograms: ~E\n", st);
        // The returned step tells the teardown to skip the histograms, so whatever a partly done
        // init left behind is released here.
        orv_logsift_size_histo_shutdown();
        return ORV_LOGSIFT_STEP_LIBS;
    }
    return ORV_LOGSIFT_STEP_HISTO;
}

/* Whether the output files took all their text. */
bool orv_logsift_teardown(orv_logsift_step_e done)
{
    // Stays true when printing was never started, since no output could have been lost then.
    bool written = true;
    // Runs for each value of done, even when the start was never attempted.
    orv_logsift_free_dump_header();
    if (done >= ORV_LOGSIFT_STEP_HISTO)
        orv_logsift_size_histo_shutdown();
    if (done >= ORV_LOGSIFT_STEP_LIBS)
        orv_logsift_unload_libs();
    // Printing closes after the libraries are unloaded, so text from their stop hooks can still
    // reach the output. Its status is the only one kept, as it tells whether the output was
    // written.
    if (done >= ORV_LOGSIFT_STEP_PRINTF)
        written = orv_logsift_printf_shutdown() == ORV_OK;
    if (done >= ORV_LOGSIFT_STEP_DEFNS)
        orv_logsift_ecode_to_string_destroy();
    if (done >= ORV_LOGSIFT_STEP_FILEIO)
        orv_fileio_shutdown();
    if (done >= ORV_LOGSIFT_STEP_COMMON)
        orv_common_shutdown();
    // The list and the option set are filled before the first start step, so they are released
    // whatever done says.
    orv_getopt_strlist_release(&orv_logsift_files);
    orv_optset_destroy(&orv_logsift_program_args);
    return written;
}

} // namespace

int orv_logsift_main(int argc, char **argv)
{
    orv_optset_t *o = &orv_logsift_program_args;
    orv_optset_init(o, argc, argv);
    orv_optset_version(o, orv_version_bytes);
    orv_logsift_add_options(o);
    o->extra_args_hint = "[trace file(s)]";
    // Fills the globals through the addresses given in orv_logsift_add_options and passes the
    // remaining arguments to the accumulator, which builds orv_logsift_files.
    orv_parse_args(o, orv_getopt_strlist_accum, &orv_logsift_files, argc, argv);
    const char *prog = argv[0];
    if (!orv_logsift_check_args(prog)) {
        // No step has been started yet, so this frees just the dump header, the file list and the
        // option set.
        orv_logsift_teardown(ORV_LOGSIFT_STEP_NONE);
        return 1;
    }
    orv_logsift_step_e done = orv_logsift_start();
    if (done != ORV_LOGSIFT_STEP_HISTO) {
        orv_logsift_teardown(done);
        return 1;
    }
    // Goes through orv_logsift_printf and so appears in the trace output itself, ahead of the
    // first record, where a later reader of that output will see it.
    if (orv_logsift_ctime_timestamps || orv_logsift_suppress_contexts || orv_logsift_timestamp_deltas)
        orv_logsift_printf("logsift: WARNING: You have specified an option (-r, -d, or -q) that will\ninterfere with "
                           "trace visualization.  If you are collecting this trace for\nbug filing, please either "
                           "rerun logsift without those options, or\nmake sure that the raw trace data is included "
                           "in your bug report.\n");
    // Keeps its value when no trace file was given, so that case prints its message and still
    // exits with 0 if the output was written.
    orv_status_t st = ORV_OK;
    // The total and the header state are reset once, ahead of the whole list and not per file,
    // because the files are treated as one stream.
    orv_logsift_tot_recs = 0;
    orv_logsift_header_reset();
    if (orv_logsift_files == nullptr) {
        orv_logsift_printf("No trace files specified\n");
    } else {
        st = orv_logsift_process_files();
        // Printed whatever st says, so a run that stops at a bad file still shows the statistics
        // of the records decoded before it.
        orv_logsift_print_stats();
        if (do_size_histo_print)
            orv_logsift_size_histo_print();
        if (orv_logsift_verbose_mode >= 1)
            orv_logsift_printf("All files processed, ~lu records in total\n", orv_logsift_tot_recs);
    }
    // Sits outside the branch above, so with -c and no trace files it reports 0 records.
    if (orv_logsift_count)
        orv_logsift_printf("logsift: counted ~lu records in trace file\n", orv_logsift_tot_recs);
    // Has to happen before the exit status is formed, because failed writes are learned from the
    // print shutdown inside it.
    bool written = orv_logsift_teardown(ORV_LOGSIFT_STEP_HISTO);
    /* a trace that could not be opened, positioned or read is a failure,
     * and so is text the output did not take */
    return st == ORV_OK && written ? 0 : 1;
}
