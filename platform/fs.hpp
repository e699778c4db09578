// The file-system layer: the few POSIX calls the interpreter makes on files and directories,
// with their results checked.  Every operation that can fail returns 0 (or a non-negative
// count) on success and a negative errno value on failure; nothing here raises language errors.
//
// Whole-file replacement is atomic: the new content goes to a temporary file in the same
// directory, is synced, and is renamed over the old name, so a failure leaves the old content
// where it stood.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vemla {

// What stat reports about a name (symbolic links followed).
struct FsStat {
    bool is_dir = false;
    bool is_regular = false;
    int64_t size = 0;
    int64_t modified = 0;  // seconds since 1970-01-01 UTC
};

// 0 and `out` filled when the name exists, else a negative errno.
int fs_stat(const char* path, FsStat* out);
// The same for an open descriptor.
int fs_fstat(int fd, FsStat* out);

enum FsOpenMode : int {
    FS_READ = 1,        // read only; the file must exist
    FS_READ_WRITE = 2,  // read and write; the file must exist
    FS_CREATE_RW = 3,   // read and write; created when missing, truncated when present
};

// A descriptor (>= 0) or a negative errno.  Opening a directory is EISDIR.
int fs_open(const char* path, FsOpenMode mode);
// 0 or a negative errno (the descriptor is gone in both cases).
int fs_close(int fd);

// Reads up to n bytes at the descriptor's offset; the count (0 at the end) or a negative errno.
// Interrupted calls are retried.
int64_t fs_read(int fd, void* buffer, size_t n);
// Reads up to n bytes at `offset` without moving the descriptor's offset.
int64_t fs_pread(int fd, void* buffer, size_t n, int64_t offset);
// Writes all n bytes at `offset`; 0 or a negative errno (a short write that makes no progress
// is ENOSPC).
int fs_pwrite_all(int fd, const void* data, size_t n, int64_t offset);
// Writes all n bytes at the descriptor's offset; 0 or a negative errno.
int fs_write_all(int fd, const void* data, size_t n);

// One run of bytes of a file being written.
struct FsPiece {
    const void* data;
    size_t length;
};

// Replaces the content of the file `path` with the pieces, atomically: written to a temporary
// name in the same directory, synced, then renamed over `path`.  A symbolic link is followed
// (the link stays, its target gets the content); an existing file keeps its permission bits.
// A name that exists but is neither a regular file nor a directory (a device, a pipe) is
// written in place.  A directory is EISDIR.  On failure the old file is untouched and no
// temporary file remains.  `opened`, when given, tells whether the failure came after the
// file to write was opened (a write, sync or rename failed) rather than before.
int fs_replace_file(const char* path, const FsPiece* pieces, size_t count,
                    bool* opened = nullptr);
// Appends the pieces to `path` (created when missing).  On a failed write the file is cut
// back to its old length.
int fs_append_file(const char* path, const FsPiece* pieces, size_t count, bool* opened = nullptr);

// One directory entry.
struct FsEntry {
    std::string name;
    bool is_dir;
};
// The entries of a directory without "." and "..", sorted by name (byte order); 0 or a
// negative errno.
int fs_list_dir(const char* path, std::vector<FsEntry>* out);

// Creates one directory (mode 0777 less the umask); 0 or a negative errno.
int fs_make_dir(const char* path);
// Renames `from` to `to`; an existing `to` is never replaced (EEXIST).
int fs_rename_noreplace(const char* from, const char* to);
// Removes a file, or an empty directory; 0 or a negative errno.
int fs_remove(const char* path);

// The process working directory; 0 or a negative errno.
int fs_current_dir(std::string* out);

// The text of an errno value (negative or positive).
const char* fs_error_text(int err);

// The longest path the operating system accepts, and the longest single name in it.
constexpr size_t FS_PATH_MAX = 4095;
constexpr size_t FS_NAME_MAX = 255;

}  // namespace vemla
