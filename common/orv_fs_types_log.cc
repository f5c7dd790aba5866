/* Log printers of the file-system base types. */
#include "common/orv_fs_types.h"
#include "common/orv_log.h"

// Builds the text in a stack buffer sized for the longest result, eight base characters, a dot,
// three extension characters and the terminator, then logs it behind the prefix in one call.
void orv_file_name_83_t_log(int prio, int flags, const char *prefix, const orv_file_name_83_t *name)
{
    char text[8 + 1 + 3 + 1];
    size_t n = 0;
    for (size_t i = 0; i < sizeof(name->base) && name->base[i] != 0; i++)
        text[n++] = (char)name->base[i];
    if (name->ext[0] != 0) {
        text[n++] = '.';
        for (size_t i = 0; i < sizeof(name->ext) && name->ext[i] != 0; i++)
            text[n++] = (char)name->ext[i];
    }
    text[n] = '\0';
    _orv_log(ORV_FILE_LINE, (orv_log_prio_t)prio, flags, "%s%s\n", prefix, text);
}
