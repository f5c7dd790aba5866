/*
 * Installs a static callback as the log sink for the object's lifetime and appends each piece it
 * receives to one list under a mutex. The readers filter that list by destination and return
 * copies, so a result stays valid after more logging or a clear.
 */
#include "tests/support/orv_test_log.h"

#include <unistd.h>

orv_test_log_capture::orv_test_log_capture(bool mirror_to_stderr) : mirror_(mirror_to_stderr)
{
    orv_sys_log_set_capture(&orv_test_log_capture::capture, this);
}

orv_test_log_capture::~orv_test_log_capture()
{
    // Uninstalled here, before the members are destroyed, since the sink holds a pointer to this
    // object.
    orv_sys_log_set_capture(nullptr, nullptr);
}

void orv_test_log_capture::capture(void *arg, orv_sys_log_dest_t dest, int prio, int flags, const char *str,
                                   size_t size)
{
    auto *self = static_cast<orv_test_log_capture *>(arg);
    if (self->mirror_ && dest == ORV_SYS_LOG_DEST_STDOUT) {
        /* Death tests end by abort or _exit: write through at once. */
        ssize_t ignored = write(STDERR_FILENO, str, size);
        (void)ignored;
    }
    std::lock_guard<std::mutex> lock(self->mutex_);
    // The text is built from its size, so str needs no terminator.
    self->entries_.push_back({dest, prio, flags, std::string(str, size)});
}

std::string orv_test_log_capture::out() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::string text;
    for (const entry &e : entries_)
        if (e.dest == ORV_SYS_LOG_DEST_STDOUT)
            text += e.text;
    return text;
}

std::vector<orv_test_log_capture::entry> orv_test_log_capture::syslog() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<entry> result;
    for (const entry &e : entries_)
        if (e.dest == ORV_SYS_LOG_DEST_SYSLOG)
            result.push_back(e);
    return result;
}

bool orv_test_log_capture::syslog_has(const std::string &text) const
{
    // No lock is taken here: syslog() takes the mutex itself, and it is not recursive.
    for (const auto &e : syslog())
        if (e.text.find(text) != std::string::npos)
            return true;
    return false;
}

std::vector<orv_test_log_capture::entry> orv_test_log_capture::entries() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_;
}

void orv_test_log_capture::clear()
{
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.clear();
}
