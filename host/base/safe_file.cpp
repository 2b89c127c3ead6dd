#include "base/safe_file.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <dirent.h>
#include <signal.h>
#include <sys/file.h>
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

// The temporary names are ".<name>.bvsave-XXXXXX", the name cut (on a
// character's boundary) so that the whole fits where the name itself fits.
constexpr const char* kTempMark = ".bvsave-";
constexpr size_t kTempRandom = 6;

std::string TempPrefix(const std::string& name, size_t nameMax) {
  const size_t overhead = 1 + std::strlen(kTempMark) + kTempRandom;
  size_t keep = nameMax > overhead ? std::min(name.size(), nameMax - overhead) : 0;
  while (keep > 0 && keep < name.size() && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
  return "." + name.substr(0, keep) + kTempMark;
}

// Unpredictable enough for names that are made with O_EXCL anyway, and
// without a request for memory, which the host's counts would see.
uint64_t NameSeed() {
  static std::atomic<uint64_t> calls{0};
  uint64_t seed = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
#if !defined(_WIN32)
  seed ^= static_cast<uint64_t>(getpid()) << 40;
#endif
  return seed ^ (++calls * 0x9E3779B97F4A7C15ull);
}

std::string TempName(const std::string& prefix) {
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937_64 random{NameSeed()};
  std::string name = prefix;
  for (size_t i = 0; i < kTempRandom; ++i) name += kLetters[random() % (sizeof(kLetters) - 1)];
  return name;
}

std::string HardLinks(uint64_t links) {
  return "it has " + std::to_string(links) +
         " hard links, and replacing it would leave the others with the old contents";
}

#if !defined(_WIN32)
const char* KindOf(mode_t mode) {
  if (S_ISLNK(mode)) return "a symbolic link";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISSOCK(mode)) return "a socket";
  return "a special file";
}

// ---- names that exist while a save runs ---------------------------------------
//
// A temporary file has a name only from its link to the rename over the
// target (or, where the file system has no anonymous files, for the whole
// save). While it has one, a signal that would end the process removes it
// first; a handler the program set is called instead, and the save then
// cleans up itself. A save that is killed outright leaves its file locked
// until it dies, and the next save of the same name removes what no living
// save holds.

constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr size_t kSlots = 16;

struct NamedTemp {
  std::atomic<bool> taken{false};
  std::atomic<int> folder{-1};  // set once the name is in place
  char name[NAME_MAX + 1];
};
NamedTemp g_named[kSlots];

std::mutex g_handlerMutex;
int g_handlerUsers = 0;
struct sigaction g_before[sizeof(kEndingSignals) / sizeof(kEndingSignals[0])];

void OnEndingSignal(int signal, siginfo_t* info, void* context) {
  size_t which = 0;
  while (kEndingSignals[which] != signal) ++which;
  const struct sigaction& before = g_before[which];
  if (before.sa_flags & SA_SIGINFO) {
    if (before.sa_sigaction) before.sa_sigaction(signal, info, context);
    return;
  }
  if (before.sa_handler == SIG_IGN) return;
  if (before.sa_handler != SIG_DFL) {
    before.sa_handler(signal);
    return;
  }
  const int saved = errno;
  for (NamedTemp& t : g_named) {
    const int folder = t.folder.load(std::memory_order_acquire);
    if (folder >= 0) unlinkat(folder, t.name, 0);
  }
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(signal, &fallback, nullptr);
  raise(signal);  // delivered as the handler returns, and ends the process
  errno = saved;
}

void CatchEndingSignals() {
  std::lock_guard<std::mutex> lock(g_handlerMutex);
  if (g_handlerUsers++ > 0) return;
  struct sigaction ours {};
  ours.sa_sigaction = OnEndingSignal;
  ours.sa_flags = SA_SIGINFO | SA_RESTART;
  sigemptyset(&ours.sa_mask);
  for (size_t i = 0; i < sizeof(kEndingSignals) / sizeof(kEndingSignals[0]); ++i)
    sigaction(kEndingSignals[i], &ours, &g_before[i]);
}

void ReleaseEndingSignals() {
  std::lock_guard<std::mutex> lock(g_handlerMutex);
  if (--g_handlerUsers > 0) return;
  for (size_t i = 0; i < sizeof(kEndingSignals) / sizeof(kEndingSignals[0]); ++i) {
    struct sigaction now {};
    // Left alone when the program set a handler of its own meanwhile.
    if (sigaction(kEndingSignals[i], nullptr, &now) == 0 && (now.sa_flags & SA_SIGINFO) &&
        now.sa_sigaction == OnEndingSignal)
      sigaction(kEndingSignals[i], &g_before[i], nullptr);
  }
}

// Holds the ending signals back on this thread for a moment: a name made and
// told to the handler in it is never seen half done.
class SignalsHeld {
 public:
  SignalsHeld() {
    sigset_t ending;
    sigemptyset(&ending);
    for (const int s : kEndingSignals) sigaddset(&ending, s);
    pthread_sigmask(SIG_BLOCK, &ending, &before_);
  }
  ~SignalsHeld() { pthread_sigmask(SIG_SETMASK, &before_, nullptr); }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t before_;
};

// Holds a name in a slot the signal handler sees, for as long as it exists.
class NameGuard {
 public:
  NameGuard() { CatchEndingSignals(); }
  ~NameGuard() {
    Clear();
    ReleaseEndingSignals();
  }
  NameGuard(const NameGuard&) = delete;
  NameGuard& operator=(const NameGuard&) = delete;

  void Set(int folder, const std::string& name) {
    Clear();
    for (NamedTemp& t : g_named) {
      bool expected = false;
      if (!t.taken.compare_exchange_strong(expected, true)) continue;
      std::memcpy(t.name, name.c_str(), std::min(name.size() + 1, sizeof(t.name)));
      t.name[sizeof(t.name) - 1] = '\0';
      t.folder.store(folder, std::memory_order_release);
      slot_ = &t;
      return;
    }
    // Every slot in use: the lock on the file still lets a later save remove it.
  }
  void Clear() {
    if (!slot_) return;
    slot_->folder.store(-1, std::memory_order_release);
    slot_->taken.store(false);
    slot_ = nullptr;
  }

 private:
  NamedTemp* slot_ = nullptr;
};

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { Reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void Reset(int fd = -1) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

// Temporaries of earlier saves of this name that no living save holds: their
// writer was killed before it could remove them. The folder's other entries
// cost no memory: a save's requests do not depend on what lies beside it.
void RemoveAbandonedTemps(int folder, const std::string& prefix) {
  const int scan = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (scan < 0) return;
  const std::unique_ptr<DIR, int (*)(DIR*)> dir(fdopendir(scan), closedir);
  if (!dir) {
    close(scan);
    return;
  }
  while (const dirent* entry = readdir(dir.get())) {
    const char* name = entry->d_name;
    if (std::strlen(name) != prefix.size() + kTempRandom || std::memcmp(name, prefix.data(), prefix.size()) != 0)
      continue;
    Fd fd(openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (fd.get() < 0 || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    // Removed while locked: no save can take it up in between.
    if (flock(fd.get(), LOCK_EX | LOCK_NB) == 0) unlinkat(folder, name, 0);
  }
}

// Makes the folder's entries (the new name) durable, where the file system
// can flush a folder at all.
void FlushFolder(int folder) { fsync(folder); }

// Why no file could be made in the folder: a folder that may not be written
// is named as the reason, not left to a bare "Permission denied".
std::string CannotCreate(int folder, int err) {
  if ((err == EACCES || err == EPERM) && faccessat(folder, ".", W_OK, 0) != 0) return "its folder is not writable";
  return Reason(err);
}

// The file a save writes: anonymous where the system has such files (it then
// vanishes with the process, however that ends), else named from the start.
// It is locked for as long as it is open.
class NewFile {
 public:
  // `mode` as for open(): the umask applies.
  NewFile(int folder, std::string prefix, mode_t mode, NameGuard* guard)
      : folder_(folder), prefix_(std::move(prefix)), mode_(mode), guard_(guard) {}
  ~NewFile() {
    if (!named_.empty()) unlinkat(folder_, named_.c_str(), 0);
    guard_->Clear();
  }
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;

  bool Create(bool anonymous, std::string* why) {
#if defined(O_TMPFILE)
    if (anonymous) {
      fd_.Reset(openat(folder_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode_));
      if (fd_.get() >= 0) return Lock(why);
      // Not every file system has them: a named file there.
      if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOENT) {
        *why = CannotCreate(folder_, errno);
        return false;
      }
    }
#else
    (void)anonymous;
#endif
    for (int attempt = 0; attempt < 100; ++attempt) {
      const std::string name = TempName(prefix_);
      const SignalsHeld held;
      fd_.Reset(openat(folder_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode_));
      if (fd_.get() >= 0) {
        Named(name);
        return Lock(why);
      }
      if (errno != EEXIST) break;
    }
    *why = CannotCreate(folder_, errno);
    return false;
  }

  int fd() const { return fd_.get(); }

  // Puts the written file in place of `target` (which `exists` or not).
  // False with *why set; *retry when an anonymous file cannot be linked here
  // at all (no /proc), so that a named one has to be written instead.
  bool Replace(const std::string& target, bool exists, std::string* why, bool* retry) {
    *retry = false;
    if (named_.empty()) {
      const std::string self = "/proc/self/fd/" + std::to_string(fd_.get());
      // A new target takes the file's first name directly: no temporary name
      // at all. One made there meanwhile is replaced as any existing one.
      if (!exists) {
        if (linkat(AT_FDCWD, self.c_str(), folder_, target.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
        if (errno != EEXIST) return LinkFailed(why, retry);
      }
      for (int attempt = 0;; ++attempt) {
        const std::string name = TempName(prefix_);
        const SignalsHeld held;
        if (linkat(AT_FDCWD, self.c_str(), folder_, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
          Named(name);
          break;
        }
        if (errno != EEXIST || attempt == 100) return LinkFailed(why, retry);
      }
    }
    if (renameat(folder_, named_.c_str(), folder_, target.c_str()) != 0) {
      *why = Reason(errno);
      return false;
    }
    named_.clear();
    guard_->Clear();
    return true;
  }

 private:
  // Told to the signal handler once the name is ours, never before, so that
  // it cannot remove another's file of that name; the ending signals are
  // held meanwhile. (Another thread may still take one then: what that
  // leaves, the next save removes.)
  void Named(const std::string& name) {
    named_ = name;
    guard_->Set(folder_, name);
  }
  bool Lock(std::string* why) {
    if (flock(fd_.get(), LOCK_EX | LOCK_NB) == 0) return true;
    *why = Reason(errno);
    return false;
  }
  bool LinkFailed(std::string* why, bool* retry) {
    *retry = errno == ENOENT || errno == EXDEV || errno == EOPNOTSUPP || errno == EPERM;
    *why = CannotCreate(folder_, errno);
    return false;
  }

  int folder_;
  std::string prefix_;
  mode_t mode_;
  NameGuard* guard_;
  Fd fd_;
  std::string named_;  // the name it has in the folder now, if any
};

bool WritePosix(const fs::path& target, const std::string& bytes, std::string* error, const FileWriteOptions& options) {
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  // Everything happens in this one folder, whatever is renamed meanwhile.
  const fs::path parent = target.parent_path().empty() ? fs::path(".") : target.parent_path();
  Fd folder(open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() < 0) return fail(Reason(errno));
  const std::string name = target.filename().string();
  if (name.empty() || name == "." || name == "..") return fail("it is a folder, not a regular file");

  struct stat st {};
  const bool exists = fstatat(folder.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  if (!exists && errno != ENOENT) return fail(Reason(errno));
  if (exists) {
    if (!S_ISREG(st.st_mode)) return fail(std::string("it is ") + KindOf(st.st_mode) + ", not a regular file");
    // The bits, not only access(): root may write anything.
    if ((st.st_mode & 0222) == 0 || faccessat(folder.get(), name.c_str(), W_OK, 0) != 0) return fail("it is read-only");
    // A new file in its place would part it from its other names.
    if (st.st_nlink > 1) return fail(HardLinks(st.st_nlink));
  }
  const long nameMax = fpathconf(folder.get(), _PC_NAME_MAX);
  const std::string prefix = TempPrefix(name, nameMax > 0 ? static_cast<size_t>(nameMax) : 255);
  RemoveAbandonedTemps(folder.get(), prefix);

  NameGuard guard;
  for (const bool anonymous : {!options.namedTemporary, false}) {
    // A new file as any program makes one (the umask decides); a replaced
    // one keeps the target's mode, set once it is written.
    NewFile file(folder.get(), prefix, exists ? 0600 : 0666, &guard);
    std::string why;
    if (!file.Create(anonymous, &why)) return fail(why);
    int err = 0;
    if (!WriteAll(file.fd(), bytes, options.spaceLeft, &err)) return fail(Reason(err));
    if (exists && fchmod(file.fd(), st.st_mode & 07777) != 0) return fail(Reason(errno));
    if (exists && (st.st_uid != geteuid() || st.st_gid != getegid())) {
      // Keeps the owner where we may (root); the new file stays ours otherwise.
      const int kept = fchown(file.fd(), st.st_uid, st.st_gid);
      (void)kept;
    }
    if (!Flush(file.fd())) return fail(Reason(errno));
    bool retry = false;
    if (file.Replace(name, exists, &why, &retry)) {
      FlushFolder(folder.get());  // the new name; the file is whole either way
      return true;
    }
    if (!retry) return fail(why);
  }
  return fail("no file can be linked into its folder");
}
#endif

}  // namespace

bool WriteFileWhole(const fs::path& target, const std::string& bytes, std::string* error,
                    const FileWriteOptions& options) {
#if defined(_WIN32)
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  int err = 0;
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(target, ec);
  if (!ec && fs::exists(status)) {
    if (fs::is_symlink(status)) return fail("it is a symbolic link, not a regular file");
    if (fs::is_directory(status)) return fail("it is a folder, not a regular file");
    if (!fs::is_regular_file(status)) return fail("it is a special file, not a regular file");
    if ((status.permissions() & fs::perms::owner_write) == fs::perms::none) return fail("it is read-only");
    const uintmax_t links = fs::hard_link_count(target, ec);
    if (!ec && links > 1) return fail(HardLinks(links));
  }
  const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
  const std::string prefix = TempPrefix(target.filename().u8string(), 255);
  fs::path temp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temp = folder / fs::u8path(TempName(prefix));
    fd = _wopen(temp.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return fail(Reason(errno));
  auto discard = [&](const std::string& why) {
    if (fd >= 0) Close(fd);
    std::error_code ignored;
    fs::remove(temp, ignored);
    return fail(why);
  };
  if (!WriteAll(fd, bytes, options.spaceLeft, &err)) return discard(Reason(err));
  if (!Flush(fd)) return discard(Reason(errno));
  const int closed = Close(fd);
  fd = -1;
  if (closed != 0) return discard(Reason(errno));
  if (!MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return discard(std::error_code(static_cast<int>(GetLastError()), std::system_category()).message());
  return true;
#else
  return WritePosix(target, bytes, error, options);
#endif
}

}  // namespace bvhost
