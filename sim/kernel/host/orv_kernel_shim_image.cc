/*
 * Programs that live on the mount: the real kernel's execve cannot read a
 * remote file, so the shim does what the kernel's loader would. A script
 * ("#!") runs its interpreter with the name as given, as the kernel passes
 * it (the interpreter then opens it through the shim); a binary is copied
 * into an anonymous memory file, which is then executed. Either needs the
 * caller's execute permission on the remote file, as the kernel asks.
 */
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "sim/kernel/host/orv_kernel_shim.h"

namespace {

/* The kernel follows four interpreters, then answers ELOOP. */
constexpr int ORV_SHIM_MAX_INTERPRETERS = 4;
/* The kernel reads a script's first line up to this many bytes. */
constexpr size_t ORV_SHIM_INTERPRETER_LINE = 256;

/* The remote file's bytes from offset 0: up to max, or all when max is 0. */
bool read_remote(int fd, size_t max, std::string *out)
{
    char buf[1 << 16];
    for (;;) {
        size_t want = sizeof(buf);
        if (max != 0 && max - out->size() < want)
            want = max - out->size();
        if (want == 0)
            return true;
        const ssize_t n = orv_shim_rw(fd, buf, want, (off_t)out->size(), false);
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        out->append(buf, (size_t)n);
    }
}

/* "#!interpreter [argument]" of a script's first line: false if it has
 * no interpreter (the kernel answers ENOEXEC). */
bool interpreter_of(const std::string &head, std::string *interp, std::string *arg)
{
    size_t end = head.find('\n');
    std::string line = head.substr(2, end == std::string::npos ? std::string::npos : end - 2);
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    size_t at = 0;
    while (at < line.size() && blank(line[at]))
        at++;
    size_t name_end = at;
    while (name_end < line.size() && !blank(line[name_end]))
        name_end++;
    if (name_end == at)
        return false;
    *interp = line.substr(at, name_end - at);
    size_t arg_at = name_end;
    while (arg_at < line.size() && blank(line[arg_at]))
        arg_at++;
    size_t arg_end = line.size();
    while (arg_end > arg_at && blank(line[arg_end - 1]))
        arg_end--;
    *arg = line.substr(arg_at, arg_end - arg_at);
    return true;
}

} // namespace

int orv_shim_exec_interpreted(const char *interp, const char *arg, const char *script, char *const argv[],
                              char *const envp[], int depth)
{
    std::vector<char *> args{const_cast<char *>(interp)};
    if (arg != nullptr)
        args.push_back(const_cast<char *>(arg));
    args.push_back(const_cast<char *>(script));
    for (size_t i = 1; argv != nullptr && argv[0] != nullptr && argv[i] != nullptr; i++)
        args.push_back(argv[i]);
    args.push_back(nullptr);
    return orv_shim_exec_named(interp, args.data(), envp, depth);
}

int orv_shim_exec_remote(const char *abs, const char *given, char *const argv[], char *const envp[], int depth)
{
    struct stat st;
    if (orv_shim_stat_remote(abs, -1, true, &st) != 0)
        return -1;
    if (!S_ISREG(st.st_mode))
        return (int)orv_shim_ret(-EACCES);
    if (access(abs, X_OK) != 0)
        return -1;
    const int fd = orv_shim_open_remote(abs, O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    std::string head;
    if (!read_remote(fd, ORV_SHIM_INTERPRETER_LINE, &head)) {
        const int e = errno;
        close(fd);
        return (int)orv_shim_ret(-e);
    }
    if (head.size() >= 2 && head[0] == '#' && head[1] == '!') {
        close(fd);
        std::string interp, arg;
        if (!interpreter_of(head, &interp, &arg))
            return (int)orv_shim_ret(-ENOEXEC);
        if (depth >= ORV_SHIM_MAX_INTERPRETERS)
            return (int)orv_shim_ret(-ELOOP);
        return orv_shim_exec_interpreted(interp.c_str(), arg.empty() ? nullptr : arg.c_str(), given, argv, envp,
                                         depth + 1);
    }
    std::string image = head;
    const bool whole = read_remote(fd, 0, &image);
    const int read_errno = errno;
    close(fd);
    if (!whole)
        return (int)orv_shim_ret(-read_errno);
    const char *base = strrchr(abs, '/');
    const int mem = (int)syscall(SYS_memfd_create, base != nullptr ? base + 1 : abs, MFD_CLOEXEC);
    if (mem < 0)
        return -1;
    for (size_t done = 0; done < image.size();) {
        const ssize_t n = write(mem, image.data() + done, image.size() - done);
        if (n < 0) {
            const int e = errno;
            close(mem);
            return (int)orv_shim_ret(-e);
        }
        done += (size_t)n;
    }
    orv_shim_exec_image(mem, argv, envp); /* returns only when it failed */
    const int e = errno;
    close(mem);
    errno = e;
    return -1;
}
