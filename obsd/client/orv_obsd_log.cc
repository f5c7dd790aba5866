/*
 * The command log: one line with a command's arguments, in the format of
 * its kind, and the record's common fields.
 */
#include "common/orv_log.h"
#include "obsd/client/orv_obsd_client.h"

namespace {

// Turns a command record into one diagnostic line, built in two heap buffers of LOG_BUF bytes: one
// for the arguments that belong to the action code, one for the common fields.
// orv_obsd_log_print_command_args is the entry; it fills the common part first, then has
// format_specific choose the argument record by action code. The request engine calls it from its
// completion step when the transport reports a timeout, before the command is torn down. The
// command record is only read, and a failure here is logged and not returned, so the command's own
// status is unaffected.
constexpr size_t LOG_BUF = 1024;

orv_stor_obj_id_t sid_of(const orv_obsd_obj_id_t &o)
{
    // The empty braces zero the whole value first, so a field not set below cannot reach the
    // formatter with an indeterminate value.
    orv_stor_obj_id_t s{};
    s.dev_id = o.dev_id;
    s.obj_id = o.obj_id;
    s.grp_id = o.grp_id;
    return s;
}

// Writes the argument text for the command's action code into buf and returns the formatter's
// status. buf must hold LOG_BUF bytes, since that bound is passed to orv_sprintf whatever the real
// size is. Attribute lists and data buffers appear as addresses only; what they point to is not
// read here, so a null pointer needs no test.
orv_status_t format_specific(const orv_obsd_command_t *w, char *buf)
{
    // A case may read only the member of args that belongs to its action code, so a new case must
    // take its fields from its own command's record.
    const orv_obsd_cmd_args_t &a = w->cdb.args;
    orv_stor_obj_id_t o1, o2;
    switch (w->cdb.action_code) {
    // The pointers are cast to const void * because %p expects a void pointer and a variable
    // argument list converts no pointer types by itself.
    case ORV_OBSD_REINITIALIZE:
        return orv_sprintf(buf, LOG_BUF, "REINITIALIZE set_attributes=%p, options=0x~hx", (const void *)a.reinitialize.set_attributes,
                           a.reinitialize.options);
    case ORV_OBSD_CREATE_GROUP:
        return orv_sprintf(buf, LOG_BUF, "CREATE_GROUP group=0x~x options=0x~hx get_attributes=%p set_attributes=%p",
                           a.create_group.group, a.create_group.options, (const void *)a.create_group.get_attributes,
                           (const void *)a.create_group.set_attributes);
    case ORV_OBSD_CREATE:
        o1 = sid_of(a.create.obj_id);
        return orv_sprintf(buf, LOG_BUF,
                           "CREATE options=0x~hx obj_id=~I starting_byte=~lu length=~lu get_attributes=%p "
                           "set_attributes=%p data_buffer=%p",
                           a.create.options, &o1, a.create.starting_byte, a.create.length, (const void *)a.create.get_attributes,
                           (const void *)a.create.set_attributes, (const void *)a.create.data_buffer);
    // The group is printed in decimal here but in hex for CREATE_GROUP and CLONE_GROUP: group 0x10
    // shows as 16 in this line, which matters when searching a log for one group.
    case ORV_OBSD_REMOVE_GROUP:
        return orv_sprintf(buf, LOG_BUF, "REMOVE_GROUP options=0x~hx group=~u", a.remove_group.options,
                           a.remove_group.group);
    case ORV_OBSD_CLONE_GROUP:
        return orv_sprintf(buf, LOG_BUF,
                           "CLONE_GROUP options=0x~hx group=0x~x clone_group=0x~x get_attributes=%p set_attributes=%p",
                           a.clone_group.options, a.clone_group.group, a.clone_group.clone_group,
                           (const void *)a.clone_group.get_attributes, (const void *)a.clone_group.set_attributes);
    case ORV_OBSD_SETATTR:
        o1 = sid_of(a.setattr.obj_id);
        return orv_sprintf(buf, LOG_BUF, "SETATTR options=0x~hx obj_id=~I get_attributes=%p set_attributes=%p",
                           a.setattr.options, &o1, (const void *)a.setattr.get_attributes,
                           (const void *)a.setattr.set_attributes);
    case ORV_OBSD_GETATTR:
        o1 = sid_of(a.getattr.obj_id);
        return orv_sprintf(buf, LOG_BUF, "GETATTR options=0x~hx obj_id=~I get_attributes=%p", a.getattr.options, &o1,
                           (const void *)a.getattr.get_attributes);
    case ORV_OBSD_LIST:
        // The filter is shown by address and length, so its contents cannot be read back from the
        // log.
        return orv_sprintf(buf, LOG_BUF,
                           "LIST options=0x~hx group=0x~x filter_spec=%p starting_id=~lu max_entries=~u "
                           "get_attributes=%p filter_length=~u\n",
                           a.list.options, a.list.group, (const void *)a.list.filter_spec, a.list.starting_id,
                           a.list.max_entries, (const void *)a.list.get_attributes, a.list.filter_length);
    case ORV_OBSD_REMOVE:
        o1 = sid_of(a.remove.obj_id);
        return orv_sprintf(buf, LOG_BUF, "REMOVE options=0x~hx obj_id=~I", a.remove.options, &o1);
    case ORV_OBSD_CLONE:
        o1 = sid_of(a.clone.obj_id);
        // The source is printed as one identifier, while the destination is given as separate
        // group and object numbers in hex.
        return orv_sprintf(buf, LOG_BUF,
                           "CLONE options=0x~hx obj_id=~I dest_group=0x~x dest_object=0x~lx get_attributes=%p "
                           "set_attributes=%p",
                           a.clone.options, &o1, a.clone.dest_group, a.clone.dest_object, (const void *)a.clone.get_attributes,
                           (const void *)a.clone.set_attributes);
    case ORV_OBSD_WRITE:
    case ORV_OBSD_XOR_WRITE: {
        // Both commands use the same record type but keep their arguments in different members of
        // args, so the action code has to select the member before a field is read.
        const orv_obsd_write_t &x = w->cdb.action_code == ORV_OBSD_WRITE ? a.write : a.xor_write;
        o1 = sid_of(x.obj_id);
        // The two format strings share one argument list. They must keep the same conversions in
        // the same order; a field added to one has to be added to the other.
        return orv_sprintf(buf, LOG_BUF,
                           w->cdb.action_code == ORV_OBSD_WRITE
                               ? "WRITE options=0x~hx obj_id=~I starting_byte=~lu length=~lu get_attributes=%p "
                                 "set_attributes=%p data_buffer=%p"
                               : "XOR_WRITE options=0x~hx obj_id=~I starting_byte=~lu length=~lu get_attributes=%p "
                                 "set_attributes=%p data_buffer=%p\n",
                           x.options, &o1, x.starting_byte, x.length, (const void *)x.get_attributes,
                           (const void *)x.set_attributes, (const void *)x.data_buffer);
    }
    case ORV_OBSD_APPEND:
        return orv_sprintf(buf, LOG_BUF,
                           "APPEND options=0x~hx group=0x~x object=0x~lx min_start_byte=~lu length=~lu direction=~u "
                           "relative_offset=~lu max_length=~lu get_attributes=%p set_attributes=%p data_buffer=%p",
                           a.append.options, a.append.group, a.append.object, a.append.min_start_byte, a.append.length,
                           (unsigned)a.append.direction, a.append.relative_offset, a.append.max_length,
                           (const void *)a.append.get_attributes, (const void *)a.append.set_attributes,
                           (const void *)a.append.data_buffer);
    case ORV_OBSD_CLEAR:
        o1 = sid_of(a.clear.obj_id);
        return orv_sprintf(buf, LOG_BUF,
                           "CLEAR options=0x~hx obj_id=~I starting_byte=~lu length=~lu get_attributes=%p "
                           "set_attributes=%p",
                           a.clear.options, &o1, a.clear.starting_byte, a.clear.length, (const void *)a.clear.get_attributes,
                           (const void *)a.clear.set_attributes);
    case ORV_OBSD_WRX:
        o1 = sid_of(a.wrx.obj_id);
        return orv_sprintf(buf, LOG_BUF,
                           "WRX options=0x~hx obj_id=~I starting_byte=~lu length=~lu get_attributes=%p "
                           "set_attributes=%p write_buffer=%p",
                           a.wrx.options, &o1, a.wrx.starting_byte, a.wrx.length, (const void *)a.wrx.get_attributes,
                           (const void *)a.wrx.set_attributes, (const void *)a.wrx.write_buffer);
    case ORV_OBSD_REPLACE:
        // Both groups come before both objects, so the targets must be paired by suffix: groups
        // 0x10 and 0x11 with objects 0x5 and 0x6 mean object 0x5 in group 0x10 and object 0x6 in
        // group 0x11.
        return orv_sprintf(buf, LOG_BUF,
                           "REPLACE options=0x~hx group_one=0x~x group_two=0x~x object_one=0x~lx object_two=0x~lx "
                           "get_attributes=%p set_attributes=%p",
                           a.replace.options, a.replace.group_one, a.replace.group_two, a.replace.object_one,
                           a.replace.object_two, (const void *)a.replace.get_attributes,
                           (const void *)a.replace.set_attributes);
    case ORV_OBSD_READ_MAP:
        o1 = sid_of(a.read_map.obj_id);
        return orv_sprintf(buf, LOG_BUF,
                           "READ_MAP obj_id=~I starting_byte=~lu max_entries=~u data_type_specifiers=~hu options=0x~hx",
                           &o1, a.read_map.starting_byte, a.read_map.max_entries, a.read_map.data_type_specifiers,
                           a.read_map.options);
    case ORV_OBSD_DIFF_READ:
        // Both identifiers must exist at the same time for the single call below, which is why
        // this case needs o2.
        o1 = sid_of(a.diff_read.obj_id1);
        o2 = sid_of(a.diff_read.obj_id2);
        return orv_sprintf(buf, LOG_BUF,
                           "DIFF_READ obj_id1=~I obj_id2=~I starting_byte=~lu max_entries=~u options=0x~hx", &o1, &o2,
                           a.diff_read.starting_byte, a.diff_read.max_entries, a.diff_read.options);
    case ORV_OBSD_MOVE_SPACE:
        // The length letters have to agree with the field widths, because the arguments are passed
        // untyped: ~hu for the bucket numbers, ~lu for the byte count.
        return orv_sprintf(buf, LOG_BUF, "MOVE_SPACE bucket_one=~hu bucket_two=~hu byte_count=~lu options=0x~hx",
                           a.move_space.bucket_one, a.move_space.bucket_two, a.move_space.byte_count,
                           a.move_space.options);
    case ORV_OBSD_COMMIT_BUCKET:
        return orv_sprintf(buf, LOG_BUF, "COMMIT_BUCKET bucket_one=~hu bucket_two=~hu options=0x~hx",
                           a.commit_bucket.bucket_one, a.commit_bucket.bucket_two, a.commit_bucket.options);
    case ORV_OBSD_LIST_MARKED:
        return orv_sprintf(buf, LOG_BUF, "LIST_MARKED group=0x~x max_entries=~u options=0x~hx", a.list_marked.group,
                           a.list_marked.max_entries, a.list_marked.options);
    case ORV_OBSD_CREATE_MULTI:
        // Only the length of the group list is printed, not the groups in it.
        return orv_sprintf(buf, LOG_BUF,
                           "CREATE_MULTI dev_id=0x~lx object=0x~lx options=0x~hx set_attributes=%p "
                           "group_list_length=~u",
                           a.create_multi.dev_id, a.create_multi.object, a.create_multi.options,
                           (const void *)a.create_multi.set_attributes, a.create_multi.group_list_length);
    case ORV_OBSD_GET_ERRORS:
        return orv_sprintf(buf, LOG_BUF, "GET_ERRORS options=0x~hx", a.get_errors.options);
    case ORV_OBSD_CLEAR_ERROR:
        o1 = sid_of(a.clear_error.obj_id);
        return orv_sprintf(buf, LOG_BUF, "CLEAR_ERROR obj_id=~I options=0x~hx", &o1, a.clear_error.options);
    case ORV_OBSD_READ:
        o1 = sid_of(a.read.obj_id);
        return orv_sprintf(buf, LOG_BUF,
                           "READ options=0x~hx obj_id=~I starting_byte=~lu length=~lu get_attributes=%p",
                           a.read.options, &o1, a.read.starting_byte, a.read.length, (const void *)a.read.get_attributes);
    // A code without a case is printed as its number. The call still returns the formatter's
    // status, so the caller treats the text like that of a known command.
    default:
        return orv_sprintf(buf, LOG_BUF, "UNKNOWN action code ~u", (unsigned)w->cdb.action_code);
    }
}

} // namespace

void orv_obsd_log_print_command_args(const char *prefix, const orv_obsd_command_t *w)
{
    // The same LOG_BUF must go to the allocation, the formatter and the free below, because the
    // free is told the size.
    char *common = static_cast<char *>(orv_obsd_client_malloc(LOG_BUF, 0, ORV_FILE_LINE));
    char *specific = static_cast<char *>(orv_obsd_client_malloc(LOG_BUF, 0, ORV_FILE_LINE));
    // Either allocation may have failed alone, so the exit path tests each pointer by itself.
    if (common == nullptr || specific == nullptr) {
        orv_log_err("obsd_client", "couldn't allocate buffer", ORV_E_NOMEM);
        goto out;
    }
    {
        // The inner braces end the scope of st before the label; without them the goto above would
        // jump past its initialisation, which C++ does not allow.
        orv_status_t st = orv_sprintf(
            common, LOG_BUF,
            "realmname ~s dev_id=0x~lx flags=0x~x res_buffer=(%p:~u) callback(~P, %p, %p) allocated_by_sam=%s",
            (const char *)w->realm, w->obj_id.dev_id, w->flags, w->res_buffer,
            w->res_buffer_size, (const void *)w->callback, w->callback_arg1, w->callback_arg2,
            w->allocated_by_sam ? "YES" : "NO");
        // Without the common part nothing is printed, not even the arguments, and only the
        // formatter's status is logged.
        if (st != ORV_OK) {
            orv_log_err("obsd_client", "couldn't format standard log message", st);
            goto out;
        }
        // The prefix goes to a %s conversion, so a null one is replaced before it is used.
        if (prefix == nullptr)
            prefix = "";
        st = format_specific(w, specific);
        if (st == ORV_OK) {
            orv_log(ORV_LOG_INFO, ORV_LOG_NONE, "obsd_client: %s %s %s\n", prefix, specific, common);
        } else {
            // The common part is already complete at this point, so it is still written, with the
            // raw action code in place of the arguments and at error level.
            orv_log_err("obsd_client", "couldn't format cmd_specific args", st);
            orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "obsd_client: %s %s action_code=~u\n", prefix, common,
                    (unsigned)w->cdb.action_code);
        }
    }
out:
    // Reached on success and on failure alike; it is the one place where the buffers are given
    // back.
    if (specific != nullptr)
        orv_obsd_client_free(specific, LOG_BUF, 0, ORV_FILE_LINE);
    if (common != nullptr)
        orv_obsd_client_free(common, LOG_BUF, 0, ORV_FILE_LINE);
}
