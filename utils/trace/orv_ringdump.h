/*
 * ringdump: drains one trace of the kernel module's trace buffers into a
 * file (or standard output) through the pseudo-device's trace sub-device,
 * continuously (each call waiting until the kernel buffer is three
 * quarters full) or once; or cancels a collect another ringdump waits in.
 * Its file starts with a dump header: a trace file as logsift reads it.
 * Messages go to standard error.
 */
#pragma once

/* The program: its exit status (1 when an error was met). */
int orv_ringdump_main(int argc, char **argv);
