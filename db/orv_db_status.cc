/*
 * The one translation of Berkeley DB and system return codes into
 * statuses. Codes are matched by their db.h symbols, so the table follows
 * the library's numbering; codes of the library's range that have no
 * entry are 2868, anything else 2865.
 */
#include <cerrno>

#include "common/orv_error.h"
#include "db/orv_db.h"

orv_status_t orv_db_status_from_bdb(int ret)
{
    switch (ret) {
    case 0: return ORV_OK;
    case ENOENT: return ORV_E_NOT_FOUND;
    case EIO: return ORV_E_DB_IO;
    case ENOMEM: return ORV_E_NOMEM;
    case EACCES: return ORV_E_DB_READ_ONLY;
    case EEXIST: return ORV_E_EXISTS;
    case EINVAL: return ORV_E_INVAL;
    case DB_BUFFER_SMALL: return ORV_E_NOMEM;
    case DB_DONOTINDEX: return ORV_E_DB_DONOTINDEX;
    case DB_FOREIGN_CONFLICT: return ORV_E_DB_FOREIGN_CONFLICT;
    case DB_KEYEMPTY: return ORV_E_DB_KEYEMPTY;
    case DB_KEYEXIST: return ORV_E_DB_KEYEXIST;
    case DB_LOCK_DEADLOCK: return ORV_E_DB_LOCK_DEADLOCK;
    case DB_LOCK_NOTGRANTED: return ORV_E_DB_LOCK_NOTGRANTED;
    case DB_LOG_BUFFER_FULL: return ORV_E_DB_LOG_BUFFER_FULL;
    case DB_NOSERVER: return ORV_E_DB_NOSERVER;
    case DB_NOTFOUND: return ORV_E_DB_NOTFOUND;
    case DB_OLD_VERSION: return ORV_E_DB_OLD_VERSION;
    case DB_PAGE_NOTFOUND: return ORV_E_DB_PAGE_NOTFOUND;
    case DB_RUNRECOVERY: return ORV_E_DB_RUNRECOVERY;
    case DB_SECONDARY_BAD: return ORV_E_DB_SECONDARY_BAD;
    case DB_VERIFY_BAD: return ORV_E_DB_VERIFY_BAD;
    case DB_VERSION_MISMATCH: return ORV_E_DB_VERSION_MISMATCH;
    default: break;
    }
    if (ret >= -30999 && ret <= -30800)
        return ORV_E_DB_UNKNOWN;
    return ORV_E_DB_UNKNOWN_OUT_OF_RANGE;
}
