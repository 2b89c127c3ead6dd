#include "base/safe_file.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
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
// save holds and this writer marked as its own.

constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr size_t kSignals = sizeof(kEndingSignals) / sizeof(kEndingSignals[0]);
constexpr size_t kSlots = 16;

struct NamedTemp {
  std::atomic<bool> taken{false};
  std::atomic<int> folder{-1};  // set once the name is in place
  // The file the name is for: the handler removes the name only while it
  // still names that file.
  std::atomic<uint64_t> device{0};
  std::atomic<uint64_t> inode{0};
  char name[NAME_MAX + 1];
};
NamedTemp g_named[kSlots];

std::mutex g_handlerMutex;
int g_handlerUsers = 0;
struct sigaction g_before[kSignals];

void OnEndingSignal(int signal, siginfo_t* info, void* context);

struct sigaction OurAction() {
  struct sigaction ours {};
  ours.sa_sigaction = OnEndingSignal;
  ours.sa_flags = SA_SIGINFO | SA_RESTART;
  sigemptyset(&ours.sa_mask);
  return ours;
}

bool IsOurs(const struct sigaction& action) {
  return (action.sa_flags & SA_SIGINFO) && action.sa_sigaction == OnEndingSignal;
}

// Only what is signal-safe: fstatat, unlinkat.
void RemoveNamedTemps() {
  for (NamedTemp& t : g_named) {
    const int folder = t.folder.load(std::memory_order_acquire);
    if (folder < 0) continue;
    struct stat st {};
    if (fstatat(folder, t.name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        static_cast<uint64_t>(st.st_dev) == t.device.load(std::memory_order_relaxed) &&
        static_cast<uint64_t>(st.st_ino) == t.inode.load(std::memory_order_relaxed))
      unlinkat(folder, t.name, 0);
  }
}

// A program's handler may put itself or the default back in place (the
// tool's Ctrl-C handler does both: itself once, the default and a raise on
// a second Ctrl-C). What it put there becomes the handler this one calls,
// and this one stays in place, so that a signal the program's raised is
// still seen here, and the names removed before it ends the process.
void KeepOurHandler(size_t which, int signal) {
  struct sigaction now {};
  if (sigaction(signal, nullptr, &now) != 0 || IsOurs(now)) return;
  g_before[which] = now;
  const struct sigaction ours = OurAction();
  sigaction(signal, &ours, nullptr);
}

void OnEndingSignal(int signal, siginfo_t* info, void* context) {
  size_t which = 0;
  while (kEndingSignals[which] != signal) ++which;
  const struct sigaction before = g_before[which];
  if (before.sa_flags & SA_SIGINFO) {
    if (before.sa_sigaction) before.sa_sigaction(signal, info, context);
    KeepOurHandler(which, signal);
    return;
  }
  if (before.sa_handler == SIG_IGN) return;
  if (before.sa_handler != SIG_DFL) {
    before.sa_handler(signal);
    KeepOurHandler(which, signal);
    return;
  }
  const int saved = errno;
  RemoveNamedTemps();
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
  const struct sigaction ours = OurAction();
  for (size_t i = 0; i < kSignals; ++i) sigaction(kEndingSignals[i], &ours, &g_before[i]);
}

void ReleaseEndingSignals() {
  std::lock_guard<std::mutex> lock(g_handlerMutex);
  if (--g_handlerUsers > 0) return;
  for (size_t i = 0; i < kSignals; ++i) {
    struct sigaction now {};
    // Left alone when the program set a handler of its own meanwhile.
    if (sigaction(kEndingSignals[i], nullptr, &now) == 0 && IsOurs(now))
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

  void Set(int folder, const std::string& name, const struct stat& file) {
    Clear();
    for (NamedTemp& t : g_named) {
      bool expected = false;
      if (!t.taken.compare_exchange_strong(expected, true)) continue;
      std::memcpy(t.name, name.c_str(), std::min(name.size() + 1, sizeof(t.name)));
      t.name[sizeof(t.name) - 1] = '\0';
      t.device.store(static_cast<uint64_t>(file.st_dev), std::memory_order_relaxed);
      t.inode.store(static_cast<uint64_t>(file.st_ino), std::memory_order_relaxed);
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

 private:
  int fd_;
};

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// ---- the writer's mark on its temporaries -------------------------------------
//
// A temporary's access time is set, while it is one, to a second of 1970
// whose nanoseconds follow from its device and inode: no file another
// program made carries it by chance, and none of this writer's files keeps
// it once it is in place. A file system that keeps coarser times cannot hold
// the mark: its leftovers are then never taken for this writer's.

struct timespec MarkOf(const struct stat& st) {
  uint64_t h = static_cast<uint64_t>(st.st_ino) * 0x9E3779B97F4A7C15ull ^
               static_cast<uint64_t>(st.st_dev) * 0xC2B2AE3D27D4EB4Full;
  h ^= h >> 29;
  struct timespec mark {};
  mark.tv_sec = 1;
  mark.tv_nsec = static_cast<long>(h % 1000000000u);
  return mark;
}

bool Marked(const struct stat& st) {
#if defined(__APPLE__)
  const struct timespec& atime = st.st_atimespec;
#else
  const struct timespec& atime = st.st_atim;
#endif
  const struct timespec mark = MarkOf(st);
  return atime.tv_sec == mark.tv_sec && atime.tv_nsec == mark.tv_nsec;
}

// A named temporary in the moment between its making and its mark: empty,
// with no permissions at all.
bool JustMade(const struct stat& st) { return st.st_size == 0 && (st.st_mode & 07777) == 0; }

// The process's umask, without changing it where the system tells it.
mode_t CreationMask() {
  if (FILE* status = std::fopen("/proc/self/status", "re")) {
    char line[256];
    unsigned mask = 0;
    bool found = false;
    while (!found && std::fgets(line, sizeof line, status)) found = std::sscanf(line, "Umask: %o", &mask) == 1;
    std::fclose(status);
    if (found) return static_cast<mode_t>(mask);
  }
  const mode_t mask = umask(022);
  umask(mask);
  return mask;
}

void Mark(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return;
  struct timespec times[2] = {MarkOf(st), {}};
  times[1].tv_nsec = UTIME_OMIT;
  const int marked = futimens(fd, times);
  (void)marked;  // unmarked, a leftover is only never removed
}

void Unmark(int fd) {
  struct timespec times[2] = {{}, {}};
  times[0].tv_nsec = UTIME_NOW;
  times[1].tv_nsec = UTIME_OMIT;
  const int unmarked = futimens(fd, times);
  (void)unmarked;
}

// Temporaries of earlier saves of this name that no living save holds: their
// writer was killed before it could remove them. Only files this writer
// marked as its temporaries; a file of that name another program made stays.
// The folder's other entries cost no memory: a save's requests do not depend
// on what lies beside it.
void RemoveAbandonedTemps(int folder, const std::string& prefix) {
  const int scan = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (scan < 0) return;  // a folder that may not be listed: nothing is swept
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
    if (fd.get() < 0 || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 ||
        st.st_uid != geteuid() || !(Marked(st) || JustMade(st)))
      continue;
    // Removed while locked, and while the name is still that file's: no
    // save can take it up in between.
    struct stat named {};
    if (flock(fd.get(), LOCK_EX | LOCK_NB) == 0 && fstatat(folder, name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        SameFile(named, st))
      unlinkat(folder, name, 0);
  }
}

// Makes the folder's entries (the new name) durable, where the file system
// can flush a folder at all (not through a folder that may not be read).
void FlushFolder(int folder) { fsync(folder); }

// Why no file could be made in the folder: a folder that may not be written
// is named as the reason, not left to a bare "Permission denied".
std::string CannotCreate(int folder, int err) {
  if ((err == EACCES || err == EPERM) && faccessat(folder, ".", W_OK, 0) != 0) return "its folder is not writable";
  return Reason(err);
}

// A sticky folder (as /tmp is) lets only a file's owner, the folder's owner
// or root rename over the file or remove it.
bool StickyForUs(int folder, const struct stat& file) {
  struct stat dir {};
  if (fstat(folder, &dir) != 0 || !(dir.st_mode & S_ISVTX)) return false;
  const uid_t me = geteuid();
  return me != 0 && file.st_uid != me && dir.st_uid != me;
}

std::string StickyReason() {
  return "its folder is sticky (as /tmp is) and the file belongs to another user: only its owner, the folder's "
         "owner or root may replace it";
}

// Waits a moment for another save of the same file to end (its lock on the
// file it put in place). A file system without locks does not wait.
bool LockedInTime(int fd) {
  for (int waited = 0; waited < 2000; ++waited) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EWOULDBLOCK && errno != EINTR) return true;
    usleep(1000);
  }
  return false;
}

std::string HeldMeanwhile() {
  return "another program holds it locked (another save of it, perhaps); it was left as it was";
}

std::string TakenMeanwhile() {
  return "another program made a file of that name during the save; it was left as it was";
}
std::string ReplacedMeanwhile(const std::string& why) {
  return "another program changed it during the save (" + why + " now); it was left as it was";
}

constexpr size_t kStartChecked = 4096;

// What lies under `name` now, checked as the target was: a regular file of
// one name, of the kind that may be replaced (`checked`, when given, the
// very file seen before). "" when it may be replaced, else why not.
std::string CheckTarget(int folder, const std::string& name, const FileWriteOptions& options,
                        const struct stat* checked, struct stat* seen) {
  struct stat st {};
  if (fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return Reason(errno);
  if (checked && !SameFile(st, *checked)) return "";  // told apart by the caller
  if (!S_ISREG(st.st_mode)) return std::string("it is ") + KindOf(st.st_mode) + ", not a regular file";
  // The bits, not only access(): root may write anything.
  if ((st.st_mode & 0222) == 0 || faccessat(folder, name.c_str(), W_OK, 0) != 0) return "it is read-only";
  // A new file in its place would part it from its other names.
  if (st.st_nlink > 1) return HardLinks(st.st_nlink);
  if (options.replaceable) {
    const std::string kind = options.replaceableKind.empty() ? "a file this replaces" : options.replaceableKind;
    Fd fd(openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat opened {};
    if (fd.get() < 0 || fstat(fd.get(), &opened) != 0) return "it cannot be read to see that it is " + kind;
    // Another file between the look and the opening: another program's
    // doing (another save of it, perhaps), told apart by the caller.
    if (!SameFile(opened, st)) return checked ? "" : ReplacedMeanwhile("it is another file");
    std::string start(kStartChecked, '\0');
    size_t got = 0;
    while (got < start.size()) {
      const ssize n = read(fd.get(), &start[got], start.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return "it cannot be read to see that it is " + kind;
      if (n == 0) break;
      got += static_cast<size_t>(n);
    }
    start.resize(got);
    if (!options.replaceable(start)) return "it is not " + kind + ", and only those are replaced";
  }
  if (seen) *seen = st;
  return "";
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
    // Only while the name is still this file's: what another put there stays.
    struct stat named {
    }, own{};
    if (!named_.empty() && fstatat(folder_, named_.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        fstat(fd_.get(), &own) == 0 && SameFile(named, own))
      unlinkat(folder_, named_.c_str(), 0);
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
      // Made with no permissions and empty, which tells it for this
      // writer's until it is marked; its mode once it is.
      fd_.Reset(openat(folder_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0));
      if (fd_.get() >= 0) {
        Named(name);
        if (flock(fd_.get(), LOCK_EX | LOCK_NB) != 0 && errno != EWOULDBLOCK) {
          *why = Reason(errno);
          return false;
        }
        if (!StillNamed()) {
          // Another save of this name, sweeping, took the file (just made,
          // not yet marked) for a killed save's and removes it: another name.
          Forget();
          continue;
        }
        Mark(fd_.get());
        if (fchmod(fd_.get(), mode_ & ~CreationMask()) == 0) return true;
        *why = Reason(errno);
        return false;
      }
      if (errno != EEXIST) break;
    }
    *why = CannotCreate(folder_, errno);
    return false;
  }

  int fd() const { return fd_.get(); }

  // Puts the written file in place of `target`: a new name (`checked` null)
  // only while no file has it, an existing one only while it is still the
  // file `checked` and what `options` replaces. False with *why set; *retry
  // when an anonymous file cannot be linked here at all (no /proc), so that a
  // named one has to be written instead.
  bool Replace(const std::string& target, const struct stat* checked, const FileWriteOptions& options, std::string* why,
               bool* retry) {
    *retry = false;
    if (named_.empty()) {
      const std::string self = "/proc/self/fd/" + std::to_string(fd_.get());
      // A new target takes the file's first name directly: no temporary name
      // at all, and a name taken meanwhile is never replaced.
      if (!checked) {
        if (linkat(AT_FDCWD, self.c_str(), folder_, target.c_str(), AT_SYMLINK_FOLLOW) == 0) return Placed();
        if (errno == EEXIST) return Refused(why, TakenMeanwhile());
        return LinkFailed(why, retry);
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
    return checked ? ReplaceChecked(target, *checked, options, why) : LinkNew(target, why);
  }

 private:
  // A new name from the named file: a link, which a taken name refuses; where
  // the file system has no links, a rename that refuses one.
  bool LinkNew(const std::string& target, std::string* why) {
    const SignalsHeld held;  // the file has two names for a moment
    if (linkat(folder_, named_.c_str(), folder_, target.c_str(), 0) == 0) {
      RemoveOwnName();
      return Placed();
    }
    if (errno == EEXIST) return Refused(why, TakenMeanwhile());
    const int linkError = errno;
#if defined(RENAME_NOREPLACE)
    if (renameat2(folder_, named_.c_str(), folder_, target.c_str(), RENAME_NOREPLACE) == 0) {
      Renamed();
      return Placed();
    }
    if (errno == EEXIST) return Refused(why, TakenMeanwhile());
#endif
    return Refused(why, Reason(linkError));
  }

  // An existing target: taken locked, and only while it is still the file
  // checked; exchanged with the new file, then the file it was is checked
  // where it now lies, and one that is not what was checked goes back.
  //
  // The lock is what keeps two saves of one name apart: each holds its new
  // file locked to its end, so a second save waits until the first is done
  // and then finds another file than it checked. Unlocked, the second's
  // swap back could take the file a third save had just put in place, which
  // then lay under a hidden name while the target held an older save.
  bool ReplaceChecked(const std::string& target, const struct stat& checked, const FileWriteOptions& options,
                      std::string* why) {
    Fd old(openat(folder_, target.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat opened {};
    const bool holding = old.get() >= 0 && fstat(old.get(), &opened) == 0;
    if (holding && !SameFile(opened, checked)) return Refused(why, ReplacedMeanwhile("it is another file"));
    if (holding && !LockedInTime(old.get())) return Refused(why, HeldMeanwhile());
    {
      // Still there once locked. (A file that may not be read is taken
      // unlocked, as before.)
      struct stat now {};
      const std::string wrong = CheckTarget(folder_, target, options, &checked, &now);
      if (!wrong.empty() || !SameFile(now, checked))
        return Refused(why, ReplacedMeanwhile(wrong.empty() ? "it is another file" : wrong));
    }
#if defined(RENAME_EXCHANGE)
    // The temporary name holds the old file for a moment: the signal
    // handler, which knows only the new one, waits until it is gone.
    const SignalsHeld held;
    // Marked as a temporary first: a save killed outright before the old
    // file is gone leaves it for the next save to remove.
    if (holding) Mark(old.get());
    if (renameat2(folder_, named_.c_str(), folder_, target.c_str(), RENAME_EXCHANGE) == 0) {
      struct stat was {};
      const std::string wrong = CheckTarget(folder_, named_, options, &checked, &was);
      if (wrong.empty() && SameFile(was, checked)) {
        // The old file under the temporary name now: removed as the
        // temporary would have been.
        unlinkat(folder_, named_.c_str(), 0);
        named_.clear();
        guard_->Clear();
        return Placed();
      }
      // Back where it was: a file only the other program knows.
      const std::string because = ReplacedMeanwhile(wrong.empty() ? "it is another file" : wrong);
      if (old.get() >= 0) Unmark(old.get());
      if (renameat2(folder_, named_.c_str(), folder_, target.c_str(), RENAME_EXCHANGE) != 0) {
        // The other's file stays where it went, and is not removed as ours.
        const std::string kept = named_;
        Renamed();
        return Refused(why, because.substr(0, because.rfind("; ")) + "; it was moved to '" + kept + "'");
      }
      return Refused(why, because);
    }
    const int err = errno;
    if (holding) Unmark(old.get());
    errno = err;
    if (errno == ENOENT) return Refused(why, "another program removed it during the save; nothing was written");
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return Refused(why, Failed(errno, &checked));
#endif
    // No exchange here: checked again just before the rename (the moment
    // between the two is the one left open).
    struct stat now {};
    const std::string wrong = CheckTarget(folder_, target, options, &checked, &now);
    if (!wrong.empty() || !SameFile(now, checked))
      return Refused(why, ReplacedMeanwhile(wrong.empty() ? "it is another file" : wrong));
    if (renameat(folder_, named_.c_str(), folder_, target.c_str()) != 0) return Refused(why, Failed(errno, &checked));
    Renamed();
    return Placed();
  }

  std::string Failed(int err, const struct stat* target) const {
    if (err == EPERM && target && StickyForUs(folder_, *target)) return StickyReason();
    return Reason(err);
  }

  // Removes the named file's own name once it has the target's too.
  void RemoveOwnName() {
    struct stat named {
    }, own{};
    if (fstatat(folder_, named_.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && fstat(fd_.get(), &own) == 0 &&
        SameFile(named, own))
      unlinkat(folder_, named_.c_str(), 0);
    named_.clear();
    guard_->Clear();
  }
  void Renamed() {
    named_.clear();
    guard_->Clear();
  }
  bool Placed() {
    Unmark(fd_.get());
    return true;
  }
  bool Refused(std::string* why, const std::string& reason) {
    *why = reason;
    return false;
  }

  // Told to the signal handler once the name is ours, never before, so that
  // it cannot remove another's file of that name; the ending signals are
  // held meanwhile. (Another thread may still take one then: what that
  // leaves, the next save removes.)
  void Named(const std::string& name) {
    named_ = name;
    struct stat own {};
    if (fstat(fd_.get(), &own) == 0) guard_->Set(folder_, name, own);
  }
  // Whether this file holds its lock and its name still (the lock taken,
  // a sweep that took the file for a leftover can no longer remove it).
  bool StillNamed() const {
    struct stat named {
    }, own{};
    return flock(fd_.get(), LOCK_EX | LOCK_NB) == 0 &&
           fstatat(folder_, named_.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && fstat(fd_.get(), &own) == 0 &&
           SameFile(named, own);
  }
  void Forget() {
    named_.clear();
    guard_->Clear();
  }
  bool Lock(std::string* why) {
    if (flock(fd_.get(), LOCK_EX | LOCK_NB) != 0) {
      *why = Reason(errno);
      return false;
    }
    Mark(fd_.get());
    return true;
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

// The folder, opened for its entries only where it may not be read (mode
// 0333: files may be made there, its names not listed).
int OpenFolder(const fs::path& parent) {
  const int fd = open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0 || errno != EACCES) return fd;
#if defined(O_PATH)
  return open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
#elif defined(O_SEARCH)
  return open(parent.c_str(), O_SEARCH | O_DIRECTORY | O_CLOEXEC);
#else
  return -1;
#endif
}

bool WritePosix(const fs::path& target, const std::string& bytes, std::string* error, const FileWriteOptions& options) {
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  // Everything happens in this one folder, whatever is renamed meanwhile.
  const fs::path parent = target.parent_path().empty() ? fs::path(".") : target.parent_path();
  Fd folder(OpenFolder(parent));
  if (folder.get() < 0) return fail(Reason(errno));
  const std::string name = target.filename().string();
  if (name.empty() || name == "." || name == "..") return fail("it is a folder, not a regular file");

  struct stat st {};
  const bool exists = fstatat(folder.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  if (!exists && errno != ENOENT) return fail(Reason(errno));
  if (exists) {
    const std::string wrong = CheckTarget(folder.get(), name, options, nullptr, &st);
    if (!wrong.empty()) return fail(wrong);
    if (StickyForUs(folder.get(), st)) return fail(StickyReason());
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
    if (options.beforeFinalStep) options.beforeFinalStep();
    bool retry = false;
    if (file.Replace(name, exists ? &st : nullptr, options, &why, &retry)) {
      FlushFolder(folder.get());  // the new name; the file is whole either way
      return true;
    }
    if (!retry) return fail(why);
  }
  return fail("no file can be linked into its folder");
}
#endif

}  // namespace

#if defined(_WIN32)
struct RemovedIfKilled::Held {};
RemovedIfKilled::RemovedIfKilled(const std::filesystem::path&) {}
#else
struct RemovedIfKilled::Held {
  Fd folder;
  NameGuard guard;
};

RemovedIfKilled::RemovedIfKilled(const std::filesystem::path& file) : held_(new Held) {
  const fs::path parent = file.parent_path().empty() ? fs::path(".") : file.parent_path();
  const std::string name = file.filename().string();
  held_->folder.Reset(OpenFolder(parent));
  struct stat st {};
  if (held_->folder.get() < 0 || fstatat(held_->folder.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return;
  const SignalsHeld signals;
  held_->guard.Set(held_->folder.get(), name, st);
}
#endif

RemovedIfKilled::~RemovedIfKilled() = default;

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
  const bool existed = !ec && fs::exists(status);
  if (existed) {
    if (fs::is_symlink(status)) return fail("it is a symbolic link, not a regular file");
    if (fs::is_directory(status)) return fail("it is a folder, not a regular file");
    if (!fs::is_regular_file(status)) return fail("it is a special file, not a regular file");
    if ((status.permissions() & fs::perms::owner_write) == fs::perms::none) return fail("it is read-only");
    const uintmax_t links = fs::hard_link_count(target, ec);
    if (!ec && links > 1) return fail(HardLinks(links));
    if (options.replaceable) {
      const std::string kind = options.replaceableKind.empty() ? "a file this replaces" : options.replaceableKind;
      std::ifstream in(target, std::ios::binary);
      std::string start(4096, '\0');
      in.read(&start[0], static_cast<std::streamsize>(start.size()));
      if (in.bad()) return fail("it cannot be read to see that it is " + kind);
      start.resize(static_cast<size_t>(in.gcount()));
      if (!options.replaceable(start)) return fail("it is not " + kind + ", and only those are replaced");
    }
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
  if (options.beforeFinalStep) options.beforeFinalStep();
  // A name that was free is taken only while it still is.
  const DWORD flags = MOVEFILE_WRITE_THROUGH | (existed ? MOVEFILE_REPLACE_EXISTING : 0);
  if (!MoveFileExW(temp.c_str(), target.c_str(), flags))
    return discard(std::error_code(static_cast<int>(GetLastError()), std::system_category()).message());
  return true;
#else
  return WritePosix(target, bytes, error, options);
#endif
}

}  // namespace bvhost
