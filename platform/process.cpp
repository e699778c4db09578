// The process layer over the C library's environment calls and posix_spawn.
#include "platform/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace vemla {

bool env_name_ok(const std::string& name) {
    return !name.empty() && name.find('=') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

bool env_get(const std::string& name, std::string* out) {
    if (!env_name_ok(name)) return false;
    const char* value = std::getenv(name.c_str());
    if (!value) return false;
    *out = value;
    return true;
}

int env_set(const std::string& name, const std::string& value) {
    if (!env_name_ok(name) || value.find('\0') != std::string::npos) return -EINVAL;
    return ::setenv(name.c_str(), value.c_str(), 1) == 0 ? 0 : -errno;
}

int env_unset(const std::string& name) {
    if (!env_name_ok(name)) return -EINVAL;
    return ::unsetenv(name.c_str()) == 0 ? 0 : -errno;
}

void env_list(std::vector<EnvEntry>* out) {
    out->clear();
    for (char** e = environ; e && *e; e++) {
        const char* eq = std::strchr(*e, '=');
        if (!eq || eq == *e) continue;
        out->push_back({std::string(*e, size_t(eq - *e)), std::string(eq + 1)});
    }
}

// ---- starting programs ------------------------------------------------------------------------

namespace {

// The children started here and not collected yet.  Never destroyed: exit handlers (and
// other static objects' destructors) may still reap after static destruction has begun.
std::vector<pid_t>& children() {
    static std::vector<pid_t>* pids = new std::vector<pid_t>;
    return *pids;
}

bool holds_zero(const std::string& s) { return s.find('\0') != std::string::npos; }

// The null-terminated argument vector of a program to start; false when there is no program or
// argument, or a zero byte would cut one short.
bool argument_vector(const std::string& file, const std::vector<std::string>& args,
                     std::vector<char*>* argv) {
    if (args.empty() || file.empty() || holds_zero(file)) return false;
    for (const std::string& a : args) {
        if (holds_zero(a)) return false;
        argv->push_back(const_cast<char*>(a.c_str()));
    }
    argv->push_back(nullptr);
    return true;
}

// posix_spawn with the attributes every child gets (see process.hpp).
int spawn_detached(const SpawnRequest& request) {
    std::vector<char*> argv;
    if (!argument_vector(request.file, request.argv, &argv)) return -EINVAL;

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    if (int rc = posix_spawn_file_actions_init(&actions)) return -rc;
    if (int rc = posix_spawnattr_init(&attr)) {
        posix_spawn_file_actions_destroy(&actions);
        return -rc;
    }
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    int rc = posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    if (rc == 0)
        rc = posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF |
                                                 POSIX_SPAWN_SETSIGMASK);
    if (rc == 0) rc = posix_spawnattr_setsigdefault(&attr, &all);
    if (rc == 0) rc = posix_spawnattr_setsigmask(&attr, &none);
    pid_t pid = -1;
    if (rc == 0) {
        rc = request.search_path
                 ? posix_spawnp(&pid, request.file.c_str(), &actions, &attr, argv.data(), environ)
                 : posix_spawn(&pid, request.file.c_str(), &actions, &attr, argv.data(), environ);
    }
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -rc;
    children().push_back(pid);
    return 0;
}

SpawnFunction& spawner() {
    static SpawnFunction f = spawn_detached;
    return f;
}

}  // namespace

int process_spawn(const SpawnRequest& request) {
    process_reap();
    return spawner()(request);
}

size_t process_reap() {
    std::vector<pid_t>& pids = children();
    size_t kept = 0;
    for (pid_t pid : pids) {
        int status = 0;
        pid_t r;
        do r = ::waitpid(pid, &status, WNOHANG);
        while (r < 0 && errno == EINTR);
        if (r == 0) pids[kept++] = pid;  // still running (an error means it is gone)
    }
    pids.resize(kept);
    return kept;
}

// ---- running a program and waiting for it ----------------------------------------------------

namespace {

// A descriptor closed when it goes out of scope.
struct Fd {
    int fd = -1;
    Fd() = default;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    void reset(int to = -1) {
        if (fd >= 0) ::close(fd);
        fd = to;
    }
};

// The input data as an anonymous file read from its start: the child reads it at its own
// pace while this process waits on the output streams alone.
int input_file(const std::string& data, Fd* out) {
    int fd = ::memfd_create("vemla-input", MFD_CLOEXEC);
    if (fd < 0) return -errno;
    out->reset(fd);
    const char* p = data.data();
    size_t n = data.size();
    while (n > 0) {
        ssize_t put = ::write(fd, p, n);
        if (put < 0) {
            if (errno == EINTR) continue;
            return -errno;
        }
        p += put;
        n -= size_t(put);
    }
    return ::lseek(fd, 0, SEEK_SET) == 0 ? 0 : -errno;
}

int status_code(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return 0;
}

// Waits for the child; false when `interrupted` asked to stop first.
bool wait_child(pid_t pid, const RunRequest& request, int* status) {
    for (;;) {
        pid_t r = ::waitpid(pid, status, 0);
        if (r == pid) return true;
        if (r < 0 && errno != EINTR) {
            *status = 0;  // already collected by someone else: nothing more to learn
            return true;
        }
        if (request.interrupted && request.interrupted()) return false;
    }
}

// Ends a child whose wait was stopped: SIGINT as from the terminal, then SIGKILL when it is
// still there after a short grace; collected either way.
int stop_child(pid_t pid) {
    int status = 0;
    ::kill(pid, SIGINT);
    for (int i = 0; i < 200; i++) {
        pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid || (r < 0 && errno != EINTR)) return status_code(status);
        ::usleep(10000);
    }
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status_code(status);
}

}  // namespace

int process_run(const RunRequest& request, RunResult* result) {
    *result = RunResult{};
    std::vector<char*> argv;
    if (!argument_vector(request.file, request.argv, &argv)) return -EINVAL;
    bool capture_out = request.capture_output && !request.background;
    bool capture_err = request.capture_error && !request.background;

    Fd input, out_read, out_write, err_read, err_write;
    int rc = 0;
    if (request.has_input) rc = input_file(request.input, &input);
    int p[2];
    if (rc == 0 && capture_out) {
        if (::pipe2(p, O_CLOEXEC) != 0) rc = -errno;
        else out_read.reset(p[0]), out_write.reset(p[1]);
    }
    if (rc == 0 && capture_err) {
        if (::pipe2(p, O_CLOEXEC) != 0) rc = -errno;
        else err_read.reset(p[0]), err_write.reset(p[1]);
    }
    if (rc != 0) return rc;

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    if (int e = posix_spawn_file_actions_init(&actions)) return -e;
    if (int e = posix_spawnattr_init(&attr)) {
        posix_spawn_file_actions_destroy(&actions);
        return -e;
    }
    if (input.fd >= 0) rc = posix_spawn_file_actions_adddup2(&actions, input.fd, STDIN_FILENO);
    else if (request.background)
        rc = posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (rc == 0 && out_write.fd >= 0)
        rc = posix_spawn_file_actions_adddup2(&actions, out_write.fd, STDOUT_FILENO);
    if (rc == 0 && err_write.fd >= 0)
        rc = posix_spawn_file_actions_adddup2(&actions, err_write.fd, STDERR_FILENO);
    if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    if (request.background) flags |= POSIX_SPAWN_SETPGROUP;
    if (rc == 0) rc = posix_spawnattr_setflags(&attr, flags);
    if (rc == 0) rc = posix_spawnattr_setsigdefault(&attr, &all);
    if (rc == 0) rc = posix_spawnattr_setsigmask(&attr, &none);
    if (rc == 0 && request.background) rc = posix_spawnattr_setpgroup(&attr, 0);
    pid_t pid = -1;
    if (rc == 0) {
        // What this process wrote so far comes before what the child writes.
        std::fflush(stdout);
        std::fflush(stderr);
        rc = request.search_path
                 ? posix_spawnp(&pid, request.file.c_str(), &actions, &attr, argv.data(), environ)
                 : posix_spawn(&pid, request.file.c_str(), &actions, &attr, argv.data(), environ);
    }
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -rc;
    result->pid = int(pid);
    out_write.reset();
    err_write.reset();
    input.reset();
    if (request.background) {
        children().push_back(pid);
        return 0;
    }

    // Both streams are read as they come, so a child filling one while this process waited
    // on the other never stalls.
    struct Stream {
        Fd* fd;
        std::string* into;
    } streams[2] = {{&out_read, &result->output}, {&err_read, &result->error}};
    char buffer[65536];
    bool stopped = false;
    for (;;) {
        pollfd fds[2];
        Stream* which[2];
        nfds_t n = 0;
        for (Stream& s : streams) {
            if (s.fd->fd < 0) continue;
            fds[n] = {s.fd->fd, POLLIN, 0};
            which[n++] = &s;
        }
        if (n == 0) break;
        if (::poll(fds, n, -1) < 0) {
            if (errno != EINTR) break;
            if (request.interrupted && request.interrupted()) {
                stopped = true;
                break;
            }
            continue;
        }
        for (nfds_t i = 0; i < n; i++) {
            if (!fds[i].revents) continue;
            ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
            if (got > 0) which[i]->into->append(buffer, size_t(got));
            else if (got == 0 || (errno != EINTR && errno != EAGAIN)) which[i]->fd->reset();
        }
    }
    out_read.reset();
    err_read.reset();
    int status = 0;
    if (!stopped && !wait_child(pid, request, &status)) stopped = true;
    result->stopped = stopped;
    result->status = stopped ? stop_child(pid) : status_code(status);
    return 0;
}

std::string process_executable_path(size_t limit) {
    std::string buffer(limit + 1, '\0');
    ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n <= 0 || size_t(n) > limit) return std::string();
    buffer.resize(size_t(n));
    return buffer;
}

SpawnFunction process_set_spawner(SpawnFunction f) {
    SpawnFunction old = spawner();
    spawner() = f ? f : spawn_detached;
    return old;
}

}  // namespace vemla
