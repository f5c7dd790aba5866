/* Parity-evidence file names (see orv_sm_parity_filename.h). */
#include "storage/sm/common/orv_sm_parity_filename.h"

#include <string.h>

#include "common/orv_assert.h"
#include "common/orv_error.h"
#include "common/orv_log.h"
#include "common/orv_log_scan.h"

// Builds evidence file names from format strings and reads names back into their parts. Creation
// picks one format by type and writes it after an optional directory. Parsing takes a bare name
// and tries the component forms first, then the log form, then the attribute form, and the one
// that matches decides the type. The log and attribute formats serve both directions, while
// component names have separate forms for reading.
const char *const orv_sm_parity_filename_log = "~I-~ld-~lu-~T.log";
const char *const orv_sm_parity_filename_data = "~I-~ld-~lu-~T.osd-~03u-0x~016lx.data";
const char *const orv_sm_parity_filename_parity = "~I-~ld-~lu-~T.osd-~03u-0x~016lx.parity";
const char *const orv_sm_parity_filename_attrs = "~I-~T.attrs";
// Creation pads the component number to three digits, and the reading forms spell that padding out
// as literal zeros: 007 fits this one, 042 the next and 123 the last.
const char *const orv_sm_parity_filename_data_parse2 = "~I-~ld-~lu-~T.osd-00~u-0x~lx.data";
const char *const orv_sm_parity_filename_data_parse1 = "~I-~ld-~lu-~T.osd-0~u-0x~lx.data";
const char *const orv_sm_parity_filename_data_parse0 = "~I-~ld-~lu-~T.osd-~u-0x~lx.data";
const char *const orv_sm_parity_filename_parity_parse2 = "~I-~ld-~lu-~T.osd-00~u-~lx.parity";
const char *const orv_sm_parity_filename_parity_parse1 = "~I-~ld-~lu-~T.osd-0~u-~lx.parity";
const char *const orv_sm_parity_filename_parity_parse0 = "~I-~ld-~lu-~T.osd-~u-~lx.parity";

orv_status_t orv_sm_parity_filename_create(char *buf, size_t buf_len, orv_sm_parity_filename_type_t type,
                                           const char *dir, const orv_stor_obj_id_t *obj_id, orv_int64_t num1,
                                           orv_uint64_t num2, const orv_timespec_t *time, orv_uint32_t comp,
                                           const orv_stor_dev_id_t *dev_id)
{
    // Only data and parity names contain a device, so the other two types may pass a null dev_id.
    ORV_ASSERT(type == ORV_SM_PARITY_FILENAME_TYPE_LOG || type == ORV_SM_PARITY_FILENAME_TYPE_ATTRS ||
               dev_id != ((void *)0));
    if (dir != nullptr) {
        const size_t n = strlen(dir);
        // There must be room for the directory, the slash and at least one more byte: a directory
        // of 4 characters is refused with a buffer of 5 and accepted with 6.
        if (n + 1 >= buf_len)
            return ORV_E_BUF_TOO_SMALL;
        // No terminator is copied, because the name is formatted directly after the slash.
        memcpy(buf, dir, n);
        buf[n] = '/';
        buf += n + 1;
        buf_len -= n + 1;
    }
    switch (type) {
    case ORV_SM_PARITY_FILENAME_TYPE_LOG:
        return _orv_sprintf(ORV_FILE_LINE, buf, buf_len, orv_sm_parity_filename_log, obj_id, num1, num2, time);
    case ORV_SM_PARITY_FILENAME_TYPE_DATA:
    case ORV_SM_PARITY_FILENAME_TYPE_PARITY:
        // Data and parity names take the same arguments and differ only in the format chosen.
        return _orv_sprintf(ORV_FILE_LINE, buf, buf_len,
                            type == ORV_SM_PARITY_FILENAME_TYPE_DATA ? orv_sm_parity_filename_data
                                                                     : orv_sm_parity_filename_parity,
                            obj_id, num1, num2, time, comp, (orv_uint64_t)*dev_id);
    case ORV_SM_PARITY_FILENAME_TYPE_ATTRS:
        return _orv_sprintf(ORV_FILE_LINE, buf, buf_len, orv_sm_parity_filename_attrs, obj_id, time);
    }
    // A type outside the cases above ends here, after any directory has already been copied in.
    return ORV_E_INVAL;
}

orv_status_t orv_sm_parity_filename_parse(const char *name, orv_sm_parity_filename_type_t *type,
                                          orv_stor_obj_id_t *obj_id, orv_int64_t *num1, orv_uint64_t *num2,
                                          orv_timespec_t *time, orv_uint32_t *comp, orv_stor_dev_id_t *dev_id)
{
    const orv_uint32_t len = (orv_uint32_t)strlen(name);
    // Within each kind the form with the most literal zeros comes first, so a padded number meets
    // the form that spells out its zeros before the plain one.
    const struct {
        const char *fmt;
        orv_sm_parity_filename_type_t type;
    } component_forms[] = {
        {orv_sm_parity_filename_data_parse2, ORV_SM_PARITY_FILENAME_TYPE_DATA},
        {orv_sm_parity_filename_data_parse1, ORV_SM_PARITY_FILENAME_TYPE_DATA},
        {orv_sm_parity_filename_data_parse0, ORV_SM_PARITY_FILENAME_TYPE_DATA},
        {orv_sm_parity_filename_parity_parse2, ORV_SM_PARITY_FILENAME_TYPE_PARITY},
        {orv_sm_parity_filename_parity_parse1, ORV_SM_PARITY_FILENAME_TYPE_PARITY},
        {orv_sm_parity_filename_parity_parse0, ORV_SM_PARITY_FILENAME_TYPE_PARITY},
    };
    for (const auto &f : component_forms) {
        // The scan stores 64 bits into this local, and *dev_id is assigned only once the whole
        // form has matched.
        orv_uint64_t dev = 0;
        if (orv_sscanf(name, len, f.fmt, obj_id, num1, num2, time, comp, &dev) == ORV_OK) {
            *dev_id = dev;
            *type = f.type;
            return ORV_OK;
        }
    }
    *comp = 0;
    *dev_id = 0;
    // A log name has no component or device, so both were zeroed above, which also clears anything
    // a failed try stored.
    if (orv_sscanf(name, len, orv_sm_parity_filename_log, obj_id, num1, num2, time) == ORV_OK) {
        *type = ORV_SM_PARITY_FILENAME_TYPE_LOG;
        return ORV_OK;
    }
    *num1 = 0;
    *num2 = 0;
    // This is the last form, so its status is the result of the whole parse; on failure *type is
    // left unwritten.
    orv_status_t st = orv_sscanf(name, len, orv_sm_parity_filename_attrs, obj_id, time);
    if (st == ORV_OK)
        *type = ORV_SM_PARITY_FILENAME_TYPE_ATTRS;
    return st;
}
