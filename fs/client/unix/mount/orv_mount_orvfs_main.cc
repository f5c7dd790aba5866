/* mount.orvfs: fs/client/unix/mount/orv_unix_fs_client_mount_main.h. */
#include "fs/client/unix/mount/orv_unix_fs_client_mount_main.h"

// Passes the command line on and returns the mount procedure's exit status.
int main(int argc, char **argv) { return orv_unix_fs_client_mount_main(argc, argv); }
