// The file-system layer over POSIX: open, read, write, stat, directory listing, mkdir, rename,
// unlink, and the atomic replacement of a file's content.
#include "platform/fs.hpp"

#include "platform/faults.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif

namespace vemla {

namespace {

int neg_errno() { return errno ? -errno : -EIO; }

// The system calls that V2_FAULTS can make fail (platform/faults.hpp); all else goes straight
// through.
int sys_open(const char* path, int flags, mode_t mode = 0) {
    Fault f;
    if (fault_hit(FAULT_OPEN, &f) && f.error) {
        errno = f.error;
        return -1;
    }
    return ::open(path, flags, mode);
}

// A read or write that fails, or moves fewer bytes, as the rules say: the size to use, or -1
// with errno set.
ssize_t transfer_fault(FaultOp op, size_t* n) {
    Fault f;
    if (!fault_hit(op, &f)) return 0;
    if (f.error) {
        errno = f.error;
        return -1;
    }
    *n = fault_short(*n);
    return 0;
}

ssize_t sys_read(int fd, void* buffer, size_t n) {
    if (transfer_fault(FAULT_READ, &n) < 0) return -1;
    return ::read(fd, buffer, n);
}

ssize_t sys_pread(int fd, void* buffer, size_t n, off_t offset) {
    if (transfer_fault(FAULT_READ, &n) < 0) return -1;
    return ::pread(fd, buffer, n, offset);
}

ssize_t sys_write(int fd, const void* data, size_t n) {
    if (transfer_fault(FAULT_WRITE, &n) < 0) return -1;
    return ::write(fd, data, n);
}

ssize_t sys_pwrite(int fd, const void* data, size_t n, off_t offset) {
    if (transfer_fault(FAULT_WRITE, &n) < 0) return -1;
    return ::pwrite(fd, data, n, offset);
}

int sys_fsync(int fd) {
    Fault f;
    if (fault_hit(FAULT_SYNC, &f) && f.error) {
        errno = f.error;
        return -1;
    }
    return ::fsync(fd);
}

void fill_stat(const struct stat& st, FsStat* out) {
    out->is_dir = S_ISDIR(st.st_mode);
    out->is_regular = S_ISREG(st.st_mode);
    out->size = int64_t(st.st_size);
    out->modified = int64_t(st.st_mtime);
}

// Writes every piece at the descriptor's offset.
int write_pieces(int fd, const FsPiece* pieces, size_t count) {
    for (size_t i = 0; i < count; i++) {
        int rc = fs_write_all(fd, pieces[i].data, pieces[i].length);
        if (rc < 0) return rc;
    }
    return 0;
}

// The directory part of a path ("." when it has none), for the temporary file.
std::string directory_of(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// Creates a new temporary file in `dir`; the descriptor, or a negative errno.  The file gets
// mode 0666 less the umask, like any newly created file.
int make_temp_file(const std::string& dir, std::string* name) {
    static uint64_t counter = 0;
    for (int attempt = 0; attempt < 100; attempt++) {
        uint64_t mix = uint64_t(getpid()) * 0x9e3779b97f4a7c15ull ^ uint64_t(std::time(nullptr)) ^
                       (++counter * 0xbf58476d1ce4e5b9ull);
        char suffix[32];
        std::snprintf(suffix, sizeof suffix, "/.vemla-%012llx.tmp",
                      static_cast<unsigned long long>(mix & 0xffffffffffffull));
        *name = dir + suffix;
        int fd = sys_open(name->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) return fd;
        if (errno != EEXIST) return neg_errno();
    }
    return -EEXIST;
}

// The number in "/dev/fd/N", "/proc/self/fd/N" or "/proc/<this pid>/fd/N", or -1.
int descriptor_in_name(const std::string& name) {
    std::string rest;
    std::string own = "/proc/" + std::to_string(getpid()) + "/fd/";
    for (const char* prefix : {"/dev/fd/", "/proc/self/fd/", "/proc/thread-self/fd/"}) {
        size_t n = std::strlen(prefix);
        if (name.compare(0, n, prefix) == 0) rest = name.substr(n);
    }
    if (rest.empty() && name.compare(0, own.size(), own) == 0) rest = name.substr(own.size());
    if (rest.empty() || rest.size() > 9 ||
        rest.find_first_not_of("0123456789") != std::string::npos)
        return -1;
    return std::atoi(rest.c_str());
}

// When a name leads, itself or through symbolic links, to one of this process's descriptors
// (/dev/stdout, /dev/stderr, /dev/fd/N, /proc/self/fd/N): that descriptor, else -1.  Opening
// such a name anew would reach the file behind the descriptor afresh: truncated, or written
// from its start while the descriptor appends to it (a shell's 2>>log).
int own_descriptor(const char* path) {
    std::string name = path;
    for (int hop = 0; hop < 8; hop++) {
        if (name == "/dev/stdin") return STDIN_FILENO;
        if (name == "/dev/stdout") return STDOUT_FILENO;
        if (name == "/dev/stderr") return STDERR_FILENO;
        int fd = descriptor_in_name(name);
        if (fd >= 0) return fd;
        char link[PATH_MAX];
        ssize_t n = ::readlink(name.c_str(), link, sizeof link - 1);
        if (n <= 0) return -1;
        link[n] = 0;
        if (link[0] == '/') name = link;
        else name = directory_of(name) + "/" + link;
    }
    return -1;
}

// Writes to one of this process's descriptors where it stands (appending when it appends).
int write_own_descriptor(int fd, const FsPiece* pieces, size_t count, bool* opened) {
    if (::fcntl(fd, F_GETFL) < 0) return neg_errno();
    *opened = true;
    // What the C library still holds for the stream comes first.
    if (fd == STDOUT_FILENO) std::fflush(stdout);
    if (fd == STDERR_FILENO) std::fflush(stderr);
    return write_pieces(fd, pieces, count);
}

// A local socket is not opened but connected to (a stream socket, else a datagram one).
int socket_descriptor(const char* path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (std::strlen(path) >= sizeof address.sun_path) return -ENAMETOOLONG;
    std::strcpy(address.sun_path, path);
    int rc = -ENXIO;
    for (int type : {SOCK_STREAM, SOCK_DGRAM}) {
        int fd = ::socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
        if (fd < 0) return neg_errno();
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
        rc = neg_errno();
        ::close(fd);
        if (rc != -EPROTOTYPE) break;
    }
    return rc;
}

// Writes in place, without truncating: for names that are not regular files (devices,
// FIFOs, sockets), which have no content to replace.
int write_in_place(const char* path, const FsPiece* pieces, size_t count, bool* opened) {
    struct stat st;
    bool is_socket = ::stat(path, &st) == 0 && S_ISSOCK(st.st_mode);
    int fd = is_socket ? socket_descriptor(path) : sys_open(path, O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return is_socket ? fd : neg_errno();
    *opened = true;
    int rc = write_pieces(fd, pieces, count);
    int closed = fs_close(fd);
    return rc < 0 ? rc : closed;
}

}  // namespace

int fs_stat(const char* path, FsStat* out) {
    struct stat st;
    if (::stat(path, &st) != 0) return neg_errno();
    fill_stat(st, out);
    return 0;
}

int fs_fstat(int fd, FsStat* out) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return neg_errno();
    fill_stat(st, out);
    return 0;
}

int fs_open(const char* path, FsOpenMode mode) {
    int flags = O_CLOEXEC;
    switch (mode) {
        case FS_READ: flags |= O_RDONLY; break;
        case FS_READ_WRITE: flags |= O_RDWR; break;
        case FS_CREATE_RW: flags |= O_RDWR | O_CREAT | O_TRUNC; break;
    }
    int fd = sys_open(path, flags, 0666);
    if (fd < 0) return neg_errno();
    // A directory opens read-only on Linux; it is no file to read or write.
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        return -EISDIR;
    }
    return fd;
}

int fs_close(int fd) {
    // close is not retried on EINTR: the descriptor is released either way on Linux.
    if (::close(fd) != 0 && errno != EINTR) return neg_errno();
    return 0;
}

int64_t fs_read(int fd, void* buffer, size_t n) {
    for (;;) {
        ssize_t got = sys_read(fd, buffer, n);
        if (got >= 0) return got;
        if (errno != EINTR) return neg_errno();
    }
}

int64_t fs_pread(int fd, void* buffer, size_t n, int64_t offset) {
    for (;;) {
        ssize_t got = sys_pread(fd, buffer, n, off_t(offset));
        if (got >= 0) return got;
        if (errno != EINTR) return neg_errno();
    }
}

int fs_pwrite_all(int fd, const void* data, size_t n, int64_t offset) {
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
        ssize_t put = sys_pwrite(fd, p, n, off_t(offset));
        if (put < 0) {
            if (errno == EINTR) continue;
            return neg_errno();
        }
        if (put == 0) return -ENOSPC;
        p += put;
        n -= size_t(put);
        offset += put;
    }
    return 0;
}

int fs_write_all(int fd, const void* data, size_t n) {
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
        ssize_t put = sys_write(fd, p, n);
        if (put < 0) {
            if (errno == EINTR) continue;
            return neg_errno();
        }
        if (put == 0) return -ENOSPC;
        p += put;
        n -= size_t(put);
    }
    return 0;
}

int fs_replace_file(const char* path, const FsPiece* pieces, size_t count, bool* opened) {
    bool opened_here = false;
    if (!opened) opened = &opened_here;
    *opened = false;
    std::string target = path;
    if (int own = own_descriptor(path); own >= 0)
        return write_own_descriptor(own, pieces, count, opened);
    struct stat st;
    bool exists = ::stat(path, &st) == 0;
    if (!exists && errno != ENOENT) return neg_errno();
    if (exists) {
        if (S_ISDIR(st.st_mode)) return -EISDIR;
        if (!S_ISREG(st.st_mode)) return write_in_place(path, pieces, count, opened);
        struct stat lst;
        if (::lstat(path, &lst) == 0 && S_ISLNK(lst.st_mode)) {
            // Replace the file the link points to, not the link.
            char* real = ::realpath(path, nullptr);
            if (!real) return neg_errno();
            target = real;
            std::free(real);
        }
    }
    std::string temp;
    int fd = make_temp_file(directory_of(target), &temp);
    if (fd < 0) return fd;
    *opened = true;
    int rc = 0;
    if (exists) {
        // The new file keeps the old one's permissions (and owner, where allowed).
        if (::fchmod(fd, st.st_mode & 07777) != 0) rc = neg_errno();
        if (rc == 0 && (st.st_uid != geteuid() || st.st_gid != getegid()))
            [[maybe_unused]] int ignored = ::fchown(fd, st.st_uid, st.st_gid);
    }
    if (rc == 0) rc = write_pieces(fd, pieces, count);
    if (rc == 0 && sys_fsync(fd) != 0) rc = neg_errno();
    int closed = fs_close(fd);
    if (rc == 0) rc = closed;
    if (rc == 0 && ::rename(temp.c_str(), target.c_str()) != 0) rc = neg_errno();
    if (rc != 0) ::unlink(temp.c_str());
    return rc;
}

int fs_append_file(const char* path, const FsPiece* pieces, size_t count, bool* opened) {
    bool opened_here = false;
    if (!opened) opened = &opened_here;
    *opened = false;
    if (int own = own_descriptor(path); own >= 0)
        return write_own_descriptor(own, pieces, count, opened);
    struct stat existing;
    if (::stat(path, &existing) == 0 && S_ISSOCK(existing.st_mode))
        return write_in_place(path, pieces, count, opened);
    int fd = sys_open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return neg_errno();
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        int rc = neg_errno();
        ::close(fd);
        return rc;
    }
    if (S_ISDIR(st.st_mode)) {
        ::close(fd);
        return -EISDIR;
    }
    if (opened) *opened = true;
    int rc = write_pieces(fd, pieces, count);
    // A failed append leaves the file as it was (regular files only: pipes cannot be cut).
    if (rc < 0 && S_ISREG(st.st_mode)) [[maybe_unused]] int ignored = ::ftruncate(fd, st.st_size);
    int closed = fs_close(fd);
    return rc < 0 ? rc : closed;
}

int fs_list_dir(const char* path, std::vector<FsEntry>* out) {
    out->clear();
    DIR* d = ::opendir(path);
    if (!d) return neg_errno();
    int dfd = ::dirfd(d);
    for (;;) {
        errno = 0;
        struct dirent* e = ::readdir(d);
        if (!e) break;
        const char* name = e->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
        bool is_dir = e->d_type == DT_DIR;
        if (e->d_type == DT_UNKNOWN || e->d_type == DT_LNK) {
            // Links to directories count as directories, as stat sees them.
            struct stat st;
            is_dir = ::fstatat(dfd, name, &st, 0) == 0 && S_ISDIR(st.st_mode);
        }
        out->push_back(FsEntry{name, is_dir});
    }
    int rc = errno ? neg_errno() : 0;
    ::closedir(d);
    if (rc < 0) {
        out->clear();
        return rc;
    }
    std::sort(out->begin(), out->end(),
              [](const FsEntry& a, const FsEntry& b) { return a.name < b.name; });
    return 0;
}

int fs_make_dir(const char* path) { return ::mkdir(path, 0777) == 0 ? 0 : neg_errno(); }

int fs_rename_noreplace(const char* from, const char* to) {
    if (::syscall(SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return neg_errno();
    // A file system without the no-replace rename: a hard link refuses an existing name
    // atomically; directories (which cannot be linked) are checked first.
    struct stat st;
    if (::lstat(from, &st) != 0) return neg_errno();
    if (!S_ISDIR(st.st_mode)) {
        if (::link(from, to) == 0) return ::unlink(from) == 0 ? 0 : neg_errno();
        if (errno == EEXIST) return -EEXIST;
    }
    if (::lstat(to, &st) == 0) return -EEXIST;
    return ::rename(from, to) == 0 ? 0 : neg_errno();
}

int fs_remove(const char* path) {
    if (::unlink(path) == 0) return 0;
    if (errno != EISDIR && errno != EPERM) return neg_errno();
    struct stat st;
    if (::lstat(path, &st) == 0 && S_ISDIR(st.st_mode))
        return ::rmdir(path) == 0 ? 0 : neg_errno();
    return -EPERM;
}

int fs_current_dir(std::string* out) {
    std::vector<char> buffer(4096);
    for (;;) {
        if (::getcwd(buffer.data(), buffer.size())) {
            *out = buffer.data();
            return 0;
        }
        if (errno != ERANGE || buffer.size() > (1u << 20)) return neg_errno();
        buffer.resize(buffer.size() * 2);
    }
}

const char* fs_error_text(int err) { return std::strerror(err < 0 ? -err : err); }

}  // namespace vemla
