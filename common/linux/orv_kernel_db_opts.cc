/*
 * The module has no database wrapper (db/ is built into the programs
 * only): its option block keeps the "db-*" slot, which nothing here
 * registers or applies.
 */
#include "common/orv_getopt_auto.h"

void orv_getopt_setup_db_default_opts(orv_optset_t *) {}
void orv_getopt_db_apply_auto(orv_getopt_auto_t *) {}
