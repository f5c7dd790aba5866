/* The kernel-log peer as a child process (see orv_sim_kern_log_peer_proc.h). */
#include "sim/kern_log/orv_sim_kern_log_peer_proc.h"

#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

// Runs the peer program as a child and talks to it over two pipes, a line out and a line back.
// start returns only after the port line has come; command then blocks for each answer, so calls
// must not overlap. kill and stop both reap the child and set pid_ to 0, so the destructor's stop
// does nothing after either.
bool orv_sim_kern_log_peer_proc::start(const char *program)
{
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
        return false;
    pid_ = fork();
    if (pid_ == 0) {
        // The copies made by dup2 lose close-on-exec, so only descriptors 0 and 1 of the pipes
        // survive the exec.
        dup2(in[0], 0);
        dup2(out[1], 1);
        execl(program, program, (char *)nullptr);
        _exit(127);
    }
    close(in[0]);
    // While this end stayed open here, a dead child would never show as end of file.
    close(out[1]);
    stdin_ = in[1];
    answers_ = fdopen(out[0], "r");
    char line[128];
    unsigned p = 0;
    while (answers_ != nullptr && fgets(line, sizeof(line), answers_) != nullptr)
        if (sscanf(line, "port %u", &p) == 1)
            break;
    port_ = (uint16_t)p;
    if (port_ == 0) {
        kill();
        return false;
    }
    return true;
}

std::string orv_sim_kern_log_peer_proc::command(const std::string &line)
{
    if (pid_ <= 0 || answers_ == nullptr)
        return "";
    std::string l = line + "\n";
    if (write(stdin_, l.data(), l.size()) != (ssize_t)l.size())
        return "";
    char answer[256];
    if (fgets(answer, sizeof(answer), answers_) == nullptr)
        return "";
    answer[strcspn(answer, "\n")] = 0;
    return answer;
}

void orv_sim_kern_log_peer_proc::kill()
{
    if (pid_ <= 0)
        return;
    ::kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = 0;
    close(stdin_);
    stdin_ = -1;
    if (answers_ != nullptr)
        fclose(answers_);
    answers_ = nullptr;
}

int orv_sim_kern_log_peer_proc::stop()
{
    if (pid_ <= 0)
        return -1;
    std::string stop = "stop\n";
    (void)!write(stdin_, stop.data(), stop.size());
    // End of file also ends the peer's command loop.
    close(stdin_);
    stdin_ = -1;
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = 0;
    if (answers_ != nullptr)
        fclose(answers_);
    answers_ = nullptr;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
