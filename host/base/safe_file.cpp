#include "base/safe_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace bvhost {

namespace {

std::string Reason(int err) { return std::error_code(err, std::generic_category()).message(); }

#if defined(_WIN32)
using ssize = int;
ssize WriteSome(int fd, const char* data, size_t n) {
  return _write(fd, data, static_cast<unsigned>(std::min<size_t>(n, 1u << 30)));
}
bool Flush(int fd) { return _commit(fd) == 0; }
int Close(int fd) { return _close(fd); }
#else
using ssize = ssize_t;
ssize WriteSome(int fd, const char* data, size_t n) { return write(fd, data, n); }
bool Flush(int fd) { return fsync(fd) == 0; }
int Close(int fd) { return close(fd); }
#endif

// Every byte, or false with *err set. `spaceLeft` >= 0 plays a disk that is
// full after that many bytes.
bool WriteAll(int fd, const std::string& bytes, int64_t spaceLeft, int* err) {
  size_t done = 0;
  while (done < bytes.size()) {
    size_t chunk = bytes.size() - done;
    if (spaceLeft >= 0) {
      if (static_cast<int64_t>(done) >= spaceLeft) {
        *err = ENOSPC;
        return false;
      }
      chunk = std::min(chunk, static_cast<size_t>(spaceLeft - static_cast<int64_t>(done)));
    }
    const ssize n = WriteSome(fd, bytes.data() + done, chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *err = n < 0 ? errno : EIO;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

// A new file beside the target that did not exist before; closed and
// removed again unless Keep() was called.
class TempFile {
 public:
  TempFile() = default;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() {
    if (fd_ >= 0) Close(fd_);
    if (!path_.empty() && !kept_) {
      std::error_code ignored;
      fs::remove(path_, ignored);
    }
  }

  // False with *err set when no such file could be made.
  bool Create(const fs::path& target, int* err) {
    const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
    const std::string stem = "." + target.filename().u8string() + ".";
#if defined(_WIN32)
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
      const fs::path candidate = folder / fs::u8path(stem + std::to_string(random()) + ".tmp");
      fd_ = _wopen(candidate.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
      if (fd_ >= 0) {
        path_ = candidate;
        return true;
      }
      if (errno != EEXIST) break;
    }
    *err = errno;
    return false;
#else
    std::string pattern = (folder / fs::u8path(stem + "XXXXXX")).string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    fd_ = mkstemp(name.data());
    if (fd_ < 0) {
      *err = errno;
      return false;
    }
    path_ = name.data();
    return true;
#endif
  }

  int fd() const { return fd_; }
  const fs::path& path() const { return path_; }
  bool CloseNow(int* err) {
    const int fd = fd_;
    fd_ = -1;
    if (Close(fd) == 0) return true;
    *err = errno;
    return false;
  }
  void Keep() { kept_ = true; }

 private:
  int fd_ = -1;
  fs::path path_;
  bool kept_ = false;
};

#if !defined(_WIN32)
const char* KindOf(mode_t mode) {
  if (S_ISLNK(mode)) return "a symbolic link";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISSOCK(mode)) return "a socket";
  return "a special file";
}

mode_t CurrentUmask() {
  const mode_t mask = umask(0);
  umask(mask);
  return mask;
}

// Makes the folder's entries (the new file's name, a rename) durable. A file
// system that cannot flush a folder says EINVAL: nothing more can be done.
bool FlushFolder(const fs::path& target, int* err) {
  const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) {
    *err = errno;
    return false;
  }
  const bool ok = fsync(fd) == 0 || errno == EINVAL;
  if (!ok) *err = errno;
  close(fd);
  return ok;
}
#endif

}  // namespace

bool WriteFileWhole(const fs::path& target, const std::string& bytes, std::string* error,
                    const FileWriteOptions& options) {
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  int err = 0;
#if defined(_WIN32)
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(target, ec);
  if (!ec && fs::exists(status)) {
    if (fs::is_symlink(status)) return fail("it is a symbolic link, not a regular file");
    if (fs::is_directory(status)) return fail("it is a folder, not a regular file");
    if (!fs::is_regular_file(status)) return fail("it is a special file, not a regular file");
    if ((status.permissions() & fs::perms::owner_write) == fs::perms::none) return fail("it is read-only");
  }
  TempFile temp;
  if (!temp.Create(target, &err)) return fail(Reason(err));
  if (!WriteAll(temp.fd(), bytes, options.spaceLeft, &err)) return fail(Reason(err));
  if (!Flush(temp.fd())) return fail(Reason(errno));
  if (!temp.CloseNow(&err)) return fail(Reason(err));
  if (!MoveFileExW(temp.path().c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return fail(std::error_code(static_cast<int>(GetLastError()), std::system_category()).message());
  temp.Keep();
  return true;
#else
  struct stat st {};
  const bool existed = lstat(target.c_str(), &st) == 0;
  if (!existed && errno != ENOENT) return fail(Reason(errno));
  if (existed) {
    if (!S_ISREG(st.st_mode)) return fail(std::string("it is ") + KindOf(st.st_mode) + ", not a regular file");
    // The bits, not only access(): root may write anything.
    if ((st.st_mode & 0222) == 0 || access(target.c_str(), W_OK) != 0) return fail("it is read-only");
  }
  TempFile temp;
  if (!temp.Create(target, &err)) return fail(Reason(err));
  const mode_t mode = existed ? (st.st_mode & 07777) : (0666 & ~CurrentUmask());
  if (!WriteAll(temp.fd(), bytes, options.spaceLeft, &err)) return fail(Reason(err));
  if (fchmod(temp.fd(), mode) != 0) return fail(Reason(errno));
  if (existed && (st.st_uid != geteuid() || st.st_gid != getegid())) {
    // Keeps the owner where we may (root); the new file stays ours otherwise.
    const int kept = fchown(temp.fd(), st.st_uid, st.st_gid);
    (void)kept;
  }
  if (!Flush(temp.fd())) return fail(Reason(errno));
  if (!temp.CloseNow(&err)) return fail(Reason(err));
  if (!FlushFolder(target, &err)) return fail(Reason(err));
  if (rename(temp.path().c_str(), target.c_str()) != 0) return fail(Reason(errno));
  temp.Keep();
  FlushFolder(target, &err);  // the rename; the new file is whole either way
  return true;
#endif
}

}  // namespace bvhost
