/*
 * The loopback storage device as a child process (see orv_sim_osd_proc.h).
 */
#include "sim/realm/osd/orv_sim_osd_proc.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "sim/realm/orv_sim_spawn.h"

// Runs the device program with a pipe on its standard input and one on its output: the output
// first yields the port, then the answers to script lines. The input pipe also marks the child's
// lifetime, since stop() closes it and waits for the exit, while kill() sends a signal. Whichever
// of running(), kill() and stop() reaps the child zeroes pid_ and closes both pipe ends, so later
// calls find no process. With here_ set, script, data and stop calls go through function pointers
// to a device in this process.
bool orv_sim_osd_proc::start(const char *program, const keys_t &keys, uint32_t lun_mib)
{
    const char *dir = getenv("TMPDIR");
    std::string tmpl = std::string(dir != nullptr && *dir != 0 ? dir : "/tmp") + "/orv_sim_osd_keysXXXXXX";
    // mkstemp writes the chosen name over the X's, so it needs a writable, terminated buffer; path
    // points into it.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back(0);
    char *path = buf.data();
    int kf = mkstemp(path); /* mode 0600 */
    if (kf < 0)
        return false;
    FILE *f = fdopen(kf, "w");
    for (const auto &k : keys) {
        fprintf(f, "%s ", k.first.c_str());
        for (uint8_t b : k.second)
            fprintf(f, "%02x", b);
        fprintf(f, "\n");
    }
    // Flushes the keys to the file before the child can open it.
    fclose(f);
    int in[2], out[2];
    /* Close-on-exec: a device started later must not hold this one's
     * input open (its stop would never end). */
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
        unlink(path);
        return false;
    }
    std::string mib = std::to_string(lun_mib);
    const char *argv[] = {program, "--key-file", path, "--lun-mib", mib.c_str(), nullptr};
    paused_ = false;
    pid_ = orv_sim_spawn(program, const_cast<char *const *>(argv), {{in[0], 0}, {out[1], 1}});
    close(in[0]);
    // While this process held the write end, the read loop below would never see end of file from
    // a device that died early.
    close(out[1]);
    if (pid_ < 0) {
        pid_ = 0;
        close(in[1]);
        close(out[0]);
        unlink(path);
        return false;
    }
    stdin_ = in[1];
    FILE *o = fdopen(out[0], "r");
    char line[128];
    unsigned p = 0;
    // Other lines are skipped; end of file leaves p at 0, which counts as a failed start.
    while (o != nullptr && fgets(line, sizeof(line), o) != nullptr) {
        if (sscanf(line, "port %u", &p) == 1)
            break;
    }
    // The same stream is kept because its buffer may already hold bytes past the port line.
    acks_ = o;
    port_ = (uint16_t)p;
    if (port_ == 0) {
        unlink(path); /* in case it never read it */
        stop();
        return false;
    }
    return true;
}

void orv_sim_osd_proc::close_acks()
{
    if (acks_ != nullptr)
        fclose(acks_);
    acks_ = nullptr;
}

bool orv_sim_osd_proc::running()
{
    if (here_ != nullptr)
        return true;
    if (pid_ <= 0)
        return false;
    // 0 means the child has not changed state; its pid means it has just been reaped.
    if (waitpid(pid_, nullptr, WNOHANG) == 0)
        return true;
    pid_ = 0;
    close(stdin_);
    stdin_ = -1;
    close_acks();
    return false;
}

void orv_sim_osd_proc::kill()
{
    if (here_ != nullptr) {
        here_stop_(here_);
        here_ = nullptr;
        pid_ = 0;
        return;
    }
    if (pid_ <= 0)
        return;
    ::kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = 0;
    paused_ = false;
    close(stdin_);
    stdin_ = -1;
    close_acks();
}

bool orv_sim_osd_proc::pause()
{
    /* One reading of the pid: read again after a reaping, it would be 0,
     * and a signal to 0 stops this whole process group. */
    const pid_t pid = pid_;
    if (here_ != nullptr || pid <= 0)
        return false;
    if (paused_)
        return true;
    if (::kill(pid, SIGSTOP) != 0)
        return false;
    /* The stop is reported once its last thread has stopped. */
    int status = 0;
    pid_t r;
    // WUNTRACED makes the wait return for a stop as well as for an exit.
    while ((r = waitpid(pid, &status, WUNTRACED)) < 0 && errno == EINTR) {
    }
    paused_ = r == pid && WIFSTOPPED(status);
    return paused_;
}

bool orv_sim_osd_proc::resume()
{
    const pid_t pid = pid_;
    if (here_ != nullptr || pid <= 0 || ::kill(pid, SIGCONT) != 0)
        return false;
    paused_ = false;
    return true;
}

bool orv_sim_osd_proc::script(const std::string &line)
{
    if (here_ != nullptr)
        return here_script_(here_, line.c_str());
    if (pid_ <= 0 || acks_ == nullptr)
        return false;
    std::string l = line + "\n";
    if (write(stdin_, l.data(), l.size()) != (ssize_t)l.size())
        return false;
    char answer[32];
    // Blocks until the device answers; end of file counts as refusal.
    return fgets(answer, sizeof(answer), acks_) != nullptr && strncmp(answer, "ok", 2) == 0;
}

bool orv_sim_osd_proc::put_data(uint32_t grp, uint64_t obj, uint64_t off, const uint8_t *bytes, size_t n)
{
    if (here_ != nullptr)
        return here_put_(here_, grp, obj, off, bytes, n);
    static const char digits[] = "0123456789abcdef";
    // The longest head is 61 characters: 8 for the word and space, 10, 20 and 20 digits, 3 spaces.
    char head[96];
    snprintf(head, sizeof(head), "objdata %u %llu %llu ", (unsigned)grp, (unsigned long long)obj,
             (unsigned long long)off);
    std::string line = head;
    if (n == 0)
        line += '-';
    const size_t at = line.size();
    line.resize(at + 2 * n);
    for (size_t i = 0; i < n; i++) {
        // High half first: 0xa7 becomes "a7".
        line[at + 2 * i] = digits[bytes[i] >> 4];
        line[at + 2 * i + 1] = digits[bytes[i] & 15];
    }
    return script(line);
}

int orv_sim_osd_proc::stop()
{
    if (here_ != nullptr) {
        kill();
        return 0;
    }
    if (pid_ <= 0)
        return -1;
    if (paused_)
        (void)resume(); /* a stopped process never reads the end of its input */
    // Must precede the wait, as end of input is what tells the device to exit.
    close(stdin_);
    stdin_ = -1;
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = 0;
    close_acks();
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
