/* Sense translation (see orv_obsd_sense.h). */
#include "obsd/client/orv_obsd_sense.h"

#include "common/orv_log.h"
#include "obsd/client/orv_obsd_trace.h"

// Turns the outcome of a device command into a client status in two steps. The first copies the
// raw sense bytes into the command's sense; the second reads the status byte and that copy, not
// the raw bytes, so without the first step a failure is translated from whatever the sense held
// before. Translation narrows from status byte to sense code to qualifier, and this table, indexed
// by qualifier, serves the last stage.
const orv_uint32_t obsd_server_to_client_error_conv_tbl[ORV_OBSD_SENSE_TABLE_SIZE] = {
    1504, 1506, 1544, 1507, 1575, 1575, 1576, 1577, 1578, 1579, /* 0-9 */
    1575, 1575, 1580, 1512, 1508, 1513, 1514, 1515, 1516, 1517, /* 10-19 */
    1517, 1517, 1517, 1517, 1545, 1584, 1528, 1516, 1581, 1582, /* 20-29 */
    1583, 1519, 1520, 1521, 1522, 1523, 1524, 1509, 1525, 1526, /* 30-39 */
    1510, 1527, 1527, 1527, 1527, 1529, 1530, 1531, 1532, 1533, /* 40-49 */
    1534, 1535, 1536, 1540, 1546, 1547, 1549, 1543, 1552, 1553, /* 50-59 */
    1504, 1555, 1556, 1557, 1558, 1559,                         /* 60-65 */
};

namespace {

enum : orv_uint8_t { SCSI_GOOD = 0, SCSI_CHECK = 1, SCSI_BUSY = 2, SCSI_TERMINATED = 3, SCSI_QUEUE_FULL = 4 };
enum : orv_uint8_t { ASC_NONE = 0, ASC_ILLEGAL_REQUEST = 2, ASC_ABORTED = 3 };
constexpr orv_uint8_t ASCQ_ATTR_BUF_SIZE = 150;

constexpr orv_status_t E_UNKNOWN_ASC = 1537, E_UNKNOWN_ASCQ = 1538, E_UNKNOWN_STATUS = 1539,
                       E_GET_ATTR_PHASE = 1542, E_ILLEGAL_REQUEST = 1504;

} // namespace

void orv_obsd_sense_t_unmarshall_if_failed(orv_obsd_command_t *w)
{
    // On a good status the sense keeps its old contents, which the translation then does not read.
    if (w->results.status == SCSI_GOOD)
        return;
    /* A failed command without sense bytes names no cause. */
    if (w->sense_otw == nullptr || (w->sense_otw == w->results.sense_data.ptr && w->results.sense_data.size < 2)) {
        // Zeroed sense takes the ASC_NONE branch of the translation, so the command still ends as
        // a failure, chosen by its status byte alone.
        w->sense = orv_obsd_native_sense_t{};
        return;
    }
    // The size test covers sense_data only: a sense_otw that points elsewhere must have two
    // readable bytes.
    w->sense.asc = w->sense_otw[0];
    w->sense.ascq = w->sense_otw[1];
}

orv_status_t orv_obsd_xlate_sense(const orv_obsd_command_t *w)
{
    orv_uint8_t status = w->results.status;
    const orv_uint64_t *dev = &w->obj_id.dev_id;
    switch (status) {
    case SCSI_GOOD:
        return ORV_OK;
    case SCSI_BUSY:
        return ORV_OBSD_E_BUSY;
    case SCSI_QUEUE_FULL:
        return ORV_OBSD_E_QUEUE_FULL;
    case SCSI_CHECK:
    case SCSI_TERMINATED:
        break;
    default:
        orv_log(ORV_LOG_INFO, ORV_LOG_PRINT, "orv_obsd_xlate_sense: dev ~M: unknown status ~hu (0x~hx)\n", dev,
                (unsigned short)status, (unsigned short)status);
        return E_UNKNOWN_STATUS;
    }
    orv_uint8_t asc = w->sense.asc, ascq = w->sense.ascq;
    if (asc == ASC_NONE)
        return status == SCSI_CHECK ? ORV_OBSD_E_CHECK_COMMAND : ORV_OBSD_E_TERMINATED;
    if (asc != ASC_ILLEGAL_REQUEST && asc != ASC_ABORTED) {
        orv_log(ORV_LOG_INFO, ORV_LOG_PRINT, "orv_obsd_xlate_sense: dev ~M: unknown sense->asc ~hu (0x~hx)\n", dev,
                (unsigned short)asc, (unsigned short)asc);
        return E_UNKNOWN_ASC;
    }
    // Qualifier 0 is settled by the code, so entry 0 of the table is not read below. From 1 on the
    // code no longer matters: asc 2 and asc 3 with ascq 12 both give 1580.
    if (ascq == 0)
        return asc == ASC_ILLEGAL_REQUEST ? E_ILLEGAL_REQUEST : ORV_OBSD_E_ABORTED;
    if (ascq < ORV_OBSD_SENSE_TABLE_SIZE) {
        orv_status_t st = obsd_server_to_client_error_conv_tbl[ascq];
        if (orv_obsd_trace_on(ORV_OBSD_TRACE_BIT_MISC))
            _orv_obsd_trace_misc(ORV_OBSD_TRACE_MISC_EXTRA_XLATE_STATUS, w, st);
        return st;
    }
    // 150 lies past the table's end and needs its own test; 66 to 149 and 151 to 255 go on to the
    // log.
    if (ascq == ASCQ_ATTR_BUF_SIZE)
        return E_GET_ATTR_PHASE;
    orv_log(ORV_LOG_INFO, ORV_LOG_PRINT, "orv_obsd_xlate_sense: dev ~M: unknown sense->ascq ~hu (0x~hx)\n", dev,
            (unsigned short)ascq, (unsigned short)ascq);
    return E_UNKNOWN_ASCQ;
}
