// The file-system layer on a real temporary directory: atomic replacement (old content kept on
// a failed write), appends cut back on failure, sorted listings, no-replace rename, removal.
// Write failures are made real with a file-size limit (the kernel refuses the write).
#include "platform/fs.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace vemla;

namespace {

// Fixture giving each test its own empty directory: SetUp creates it and fills dir, and TearDown
// deletes it with all contents, so tests never see one another's files.
class FsTest : public ::testing::Test {
protected:
    // mkdtemp replaces the six X's in place and creates the directory, so dir copies the final
    // unique name. A failed ASSERT here ends the test before its body runs.
    void SetUp() override {
        char pattern[] = "/tmp/vemla-fs-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    // rm -rf also takes the symlinks and subdirectories a test leaves behind. std::system returns
    // 0 only when the shell exits with status 0.
    void TearDown() override {
        std::string command = "rm -rf '" + dir + "'";
        ASSERT_EQ(std::system(command.c_str()), 0);
    }
    // Joins the name to dir with no checks, so path("missing/f") names a file inside a directory
    // that does not exist.
    std::string path(const char* name) const { return dir + "/" + name; }

    std::string dir;
};

// Writes a file with plain POSIX calls.
void put(const std::string& name, const std::string& content) {
    // Plain POSIX open with O_TRUNC replaces any old content, so the inputs a test sets up do not
    // depend on the fs_ functions under test.
    int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, content.data(), content.size()), ssize_t(content.size()));
    ::close(fd);
}

// Reads through fs_open and fs_read until a read returns zero or less. On an open failure it
// returns the error text in angle brackets, so a failed comparison shows the reason rather than an
// empty string.
std::string get(const std::string& name) {
    int fd = fs_open(name.c_str(), FS_READ);
    if (fd < 0) return "<" + std::string(fs_error_text(fd)) + ">";
    std::string out;
    char buffer[4096];
    int64_t n;
    while ((n = fs_read(fd, buffer, sizeof buffer)) > 0) out.append(buffer, size_t(n));
    fs_close(fd);
    return out;
}

// Appends "/" to directory names, so one vector comparison checks both the order and the kind of
// each entry. Because it uses EXPECT, a listing failure is reported and the function still
// returns.
std::vector<std::string> names_in(const std::string& dir) {
    std::vector<FsEntry> entries;
    EXPECT_EQ(fs_list_dir(dir.c_str(), &entries), 0);
    std::vector<std::string> out;
    for (const FsEntry& e : entries) out.push_back(e.name + (e.is_dir ? "/" : ""));
    return out;
}

// Lowers the file-size limit for the scope, so that writes past it fail with EFBIG.
class FileSizeLimit {
public:
    // SIGXFSZ is ignored first: going past RLIMIT_FSIZE would otherwise send that signal, whose
    // default action ends the process, while with it ignored the write returns EFBIG. Only the
    // soft limit is lowered, and the hard limit is kept so the destructor can raise it again.
    explicit FileSizeLimit(rlim_t bytes) {
        old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &old_);
        rlimit lower = old_;
        lower.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &lower);
    }
    // Restores the limit before the signal handler, so there is no moment when the default SIGXFSZ
    // action is back while the limit is still low.
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, old_handler_);
    }

private:
    rlimit old_;
    void (*old_handler_)(int);
};

// The FsPiece points into the string's own buffer and copies nothing, so it is only valid while
// that string lives.
FsPiece piece(const std::string& s) { return FsPiece{s.data(), s.size()}; }

}  // namespace

// The empty third piece must add nothing. The second replace must also truncate: writing "x" over
// "first second" has to leave "x", not "xirst second". The final listing shows that no temporary
// file is left behind.
TEST_F(FsTest, ReplaceWritesAllPiecesAndLeavesNoTemporaryFile) {
    std::string a = "first ", b = "second";
    FsPiece pieces[] = {piece(a), piece(b), piece("")};
    bool opened = false;
    EXPECT_EQ(fs_replace_file(path("f").c_str(), pieces, 3, &opened), 0);
    EXPECT_TRUE(opened);
    EXPECT_EQ(get(path("f")), "first second");
    std::string shorter = "x";
    FsPiece one = piece(shorter);
    EXPECT_EQ(fs_replace_file(path("f").c_str(), &one, 1), 0);
    EXPECT_EQ(get(path("f")), "x");
    EXPECT_EQ(names_in(dir), std::vector<std::string>{"f"});
}

// 200,000 bytes against a 4096-byte limit makes the write fail partway through. The inner scope
// restores the limit before the checks, which then show that the old content and the directory are
// unchanged.
TEST_F(FsTest, FailedReplaceKeepsTheOldContent) {
    put(path("f"), "old content");
    std::string big(200000, 'n');
    FsPiece p = piece(big);
    bool opened = false;
    int rc;
    {
        FileSizeLimit limit(4096);
        rc = fs_replace_file(path("f").c_str(), &p, 1, &opened);
    }
    EXPECT_EQ(rc, -EFBIG);
    EXPECT_TRUE(opened);  // the failure came while writing, not while opening
    EXPECT_EQ(get(path("f")), "old content");
    EXPECT_EQ(names_in(dir), std::vector<std::string>{"f"});
}

// After the failed append the file is back to its 4 bytes, and a later append lands at offset 4 to
// give "kept more".
TEST_F(FsTest, FailedAppendIsCutBack) {
    put(path("f"), "kept");
    std::string big(200000, 'n');
    FsPiece p = piece(big);
    int rc;
    {
        FileSizeLimit limit(4096);
        rc = fs_append_file(path("f").c_str(), &p, 1);
    }
    EXPECT_EQ(rc, -EFBIG);
    EXPECT_EQ(get(path("f")), "kept");
    std::string more = " more";
    FsPiece m = piece(more);
    EXPECT_EQ(fs_append_file(path("f").c_str(), &m, 1), 0);
    EXPECT_EQ(get(path("f")), "kept more");
}

// Replacing through a symlink must write to the target. lstat shows the link is still a link, and
// the target keeps the 0640 mode set by chmod, which the umask does not affect.
TEST_F(FsTest, ReplaceKeepsPermissionsAndLinks) {
    put(path("target"), "old");
    ASSERT_EQ(::chmod(path("target").c_str(), 0640), 0);
    ASSERT_EQ(::symlink("target", path("link").c_str()), 0);
    std::string text = "new";
    FsPiece p = piece(text);
    EXPECT_EQ(fs_replace_file(path("link").c_str(), &p, 1), 0);
    struct stat st;
    ASSERT_EQ(::lstat(path("link").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(get(path("target")), "new");
    ASSERT_EQ(::stat(path("target").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

// opened starts true, so the test shows the function sets it to false whenever opening fails. The
// 300-character component is longer than a single name may be, which gives ENAMETOOLONG.
TEST_F(FsTest, ReplaceRefusesWhatCannotBeOpened) {
    ASSERT_EQ(fs_make_dir(path("d").c_str()), 0);
    std::string text = "x";
    FsPiece p = piece(text);
    struct Case {
        std::string name;
        int expected;
    } cases[] = {
        {path("d"), -EISDIR},
        {path("missing/f"), -ENOENT},
        {path(std::string(300, 'a').c_str()), -ENAMETOOLONG},
    };
    for (const Case& c : cases) {
        bool opened = true;
        EXPECT_EQ(fs_replace_file(c.name.c_str(), &p, 1, &opened), c.expected) << c.name;
        EXPECT_FALSE(opened) << c.name;
    }
    EXPECT_EQ(names_in(dir), std::vector<std::string>{"d/"});
}

// The order is by byte value: "C" (0x43) comes before lowercase names, and "a" before "a.txt"
// because it is a shorter prefix. The symlink to a directory is marked as a directory.
TEST_F(FsTest, ListingIsSortedAndMarksDirectories) {
    for (const char* name : {"b", "a", "C", "a.txt"}) put(path(name), "");
    ASSERT_EQ(fs_make_dir(path("dir").c_str()), 0);
    ASSERT_EQ(::symlink("dir", path("link-to-dir").c_str()), 0);
    EXPECT_EQ(names_in(dir),
              (std::vector<std::string>{"C", "a", "a.txt", "b", "dir/", "link-to-dir/"}));
    std::vector<FsEntry> entries;
    EXPECT_EQ(fs_list_dir(path("nothing").c_str(), &entries), -ENOENT);
}

// The first rename fails because "b" exists, and both files stay intact. Once "a" has moved to
// "c", renaming "a" again gives ENOENT.
TEST_F(FsTest, RenameNeverReplaces) {
    put(path("a"), "A");
    put(path("b"), "B");
    EXPECT_EQ(fs_rename_noreplace(path("a").c_str(), path("b").c_str()), -EEXIST);
    EXPECT_EQ(get(path("a")), "A");
    EXPECT_EQ(get(path("b")), "B");
    EXPECT_EQ(fs_rename_noreplace(path("a").c_str(), path("c").c_str()), 0);
    EXPECT_EQ(get(path("c")), "A");
    EXPECT_EQ(fs_rename_noreplace(path("a").c_str(), path("d").c_str()), -ENOENT);
}

// Removing "f" a second time gives ENOENT, and the non-empty directory stays, so only "full/" is
// left.
TEST_F(FsTest, RemoveTakesFilesAndEmptyDirectories) {
    put(path("f"), "");
    ASSERT_EQ(fs_make_dir(path("full").c_str()), 0);
    put(path("full/inner"), "");
    ASSERT_EQ(fs_make_dir(path("empty").c_str()), 0);
    EXPECT_EQ(fs_make_dir(path("empty").c_str()), -EEXIST);
    EXPECT_EQ(fs_remove(path("f").c_str()), 0);
    EXPECT_EQ(fs_remove(path("empty").c_str()), 0);
    EXPECT_EQ(fs_remove(path("full").c_str()), -ENOTEMPTY);
    EXPECT_EQ(fs_remove(path("f").c_str()), -ENOENT);
    EXPECT_EQ(names_in(dir), std::vector<std::string>{"full/"});
}

// FS_READ and FS_READ_WRITE do not create the file, while FS_CREATE_RW does.
TEST_F(FsTest, OpenModesAndPositionedIo) {
    EXPECT_EQ(fs_open(path("f").c_str(), FS_READ), -ENOENT);
    EXPECT_EQ(fs_open(path("f").c_str(), FS_READ_WRITE), -ENOENT);
    EXPECT_EQ(fs_open(dir.c_str(), FS_READ), -EISDIR);
    int fd = fs_open(path("f").c_str(), FS_CREATE_RW);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(fs_pwrite_all(fd, "hello", 5, 0), 0);
    EXPECT_EQ(fs_pwrite_all(fd, "J", 1, 0), 0);
    EXPECT_EQ(fs_pwrite_all(fd, "!", 1, 7), 0);  // leaves a hole of one zero byte
    char buffer[16] = {};
    EXPECT_EQ(fs_pread(fd, buffer, sizeof buffer, 0), 8);
    // "J" overwrites byte 0 of "hello". The write at offset 7 leaves bytes 5 and 6 unwritten, and
    // they read back as zero, for a size of 8.
    EXPECT_EQ(std::string(buffer, 8), std::string("Jello\0\0!", 8));
    FsStat st;
    EXPECT_EQ(fs_fstat(fd, &st), 0);
    EXPECT_EQ(st.size, 8);
    EXPECT_TRUE(st.is_regular);
    EXPECT_EQ(fs_close(fd), 0);
    fd = fs_open(path("f").c_str(), FS_READ);
    ASSERT_GE(fd, 0);
    EXPECT_LT(fs_pwrite_all(fd, "x", 1, 0), 0);  // read-only descriptors refuse writes
    fs_close(fd);
    EXPECT_EQ(fs_stat(path("f").c_str(), &st), 0);
    EXPECT_EQ(st.size, 8);
    EXPECT_EQ(fs_stat(path("none").c_str(), &st), -ENOENT);
}
