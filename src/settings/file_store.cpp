// The real settings store: TELK_12.CFG in the current directory, reached through the link policy
// at every step. The jobs it calls live beside: link_policy (which file a name means and whether
// it may be touched), replace (a new file traded or renamed into the old one's place), in_place
// (writing through the file itself) and backups (the names that keep old versions).
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "settings/backups.hpp"
#include "settings/fields.hpp"
#include "settings/file_steps.hpp"
#include "settings/in_place.hpp"
#include "settings/link_policy.hpp"
#include "settings/replace.hpp"
#include "settings/settings_store.hpp"
#include "terminal/ending_signals.hpp"

namespace telk {
namespace {

using namespace file_steps;

// The board may be writing the file in place just now; the next look comes after this.
constexpr auto look_pause = std::chrono::milliseconds(150);
constexpr std::size_t first_piece = 4096;

// While the file is written, a signal that would end the program waits until the old or the new
// file is whole and no temporary file is left, and a write past the file size limit fails instead
// of ending the program.
class signals_held {
 public:
  signals_held() {
    // Every signal sent from outside whose default ends the program; faults (SIGSEGV and the
    // like) cannot wait, and SIGINT and SIGQUIT only ask for a break.
    sigset_t held;
    sigemptyset(&held);
    for_each_ending_signal([&held](int number, signal_cause cause) {
      if (cause == signal_cause::outside) sigaddset(&held, number);
    });
    pthread_sigmask(SIG_BLOCK, &held, &old_mask_);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGXFSZ, &ignore, &old_size_limit_);
  }
  ~signals_held() {
    sigaction(SIGXFSZ, &old_size_limit_, nullptr);
    pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
  }
  signals_held(const signals_held&) = delete;
  signals_held& operator=(const signals_held&) = delete;

 private:
  sigset_t old_mask_{};
  struct sigaction old_size_limit_ {};
};

void note_identity(store_read& out, const struct stat& status) {
  out.device = status.st_dev;
  out.inode = status.st_ino;
  out.size = static_cast<unsigned long long>(status.st_size);
  out.modified_ns =
      static_cast<long long>(status.st_mtim.tv_sec) * 1'000'000'000LL + status.st_mtim.tv_nsec;
}

// What the open file holds from its start: in growing pieces until the bytes so far decide the
// record, the file ends, or the limit is reached, and never past it (a sparse file of any size
// costs at most one limit's worth). The same bytes give the same stopping point, so two reads of
// one version compare equal.
store_read read_open(int fd) {
  store_read out;
  out.snapshot.exists = true;
  struct stat status {};
  if (::fstat(fd, &status) != 0) {
    out.refused = failure(errno, file_step::open_existing);
    return out;
  }
  note_identity(out, status);
  // The name was swapped for a device or pipe between the look and the open.
  if (!S_ISREG(status.st_mode)) {
    out.refused = refusal();
    return out;
  }
  std::string& bytes = out.snapshot.bytes;
  std::size_t got = 0;
  for (;;) {
    // One byte past the limit tells a file that goes on from one that ends there.
    bytes.resize(std::min(std::max(first_piece, got * 2), settings_read_limit + 1));
    ssize_t n = 0;
    while (got < bytes.size()) {
      n = ::pread(fd, bytes.data() + got, bytes.size() - got, static_cast<off_t>(got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    if (n < 0 && errno == EBADF) {
      // Open for writing alone: nothing of the bytes is known.
      out.unreadable = true;
      bytes.clear();
      return out;
    }
    if (n < 0) {
      out.refused = failure(errno, file_step::open_existing);
      return out;
    }
    const bool ended = got < bytes.size();
    out.snapshot.whole = got <= settings_read_limit;
    bytes.resize(std::min(got, settings_read_limit));
    if (ended || !out.snapshot.whole) return out;
    if (parse_config_prefix(bytes).settled) {
      // The rest cannot change the record; the file's identity stands for it.
      out.cut = static_cast<std::size_t>(status.st_size) != got;
      return out;
    }
  }
}

// All of a version's bytes, for a backup to hold or be compared with: a read that stopped where
// the record was settled is finished through the open file; nothing for a file we may not read
// or one past the reading limit.
std::optional<std::string> all_bytes(const store_read& read, int fd) {
  if (read.unreadable || !read.snapshot.whole) return std::nullopt;
  if (!read.cut) return read.snapshot.bytes;
  return fd >= 0 ? content_of(fd) : std::nullopt;
}

// The file at a path as read_open sees it; a file we may not read still has its identity.
store_read read_path(const std::string& path) {
  store_read out;
  open_fd fd(open_now(path, O_RDONLY));
  if (fd.get() < 0) {
    const int error = errno;
    struct stat status {};
    if (error == ENOENT) return out;
    out.snapshot.exists = true;
    if ((error == EACCES || error == EPERM) && ::lstat(path.c_str(), &status) == 0) {
      out.unreadable = true;
      note_identity(out, status);
      return out;
    }
    out.refused = failure(error, file_step::open_existing);
    return out;
  }
  out = read_open(fd.get());
  if (int error = fd.close(); error != 0 && !out.refused)
    out.refused = failure(error, file_step::open_existing);
  return out;
}

class file_store final : public settings_store {
 public:
  std::optional<settings_holder> hold() override {
    hold_.emplace();
    return hold_->holder;
  }

  void tidy() override { remove_stale_temporaries(); }

  store_read read() override {
    link_target file;
    store_read out;
    if (int error = resolve(settings_file, file)) {
      out.refused = failure(error, file_step::open_existing);
      return out;
    }
    if (!file.exists) return out;
    if (auto refused = refuse_kind(file)) {
      out.snapshot.exists = true;
      out.refused = refused;
      return out;
    }
    return read_path(file.path);
  }

  void pause() override { std::this_thread::sleep_for(look_pause); }

  store_replaced replace(std::string_view bytes, const store_read& expected, bool keep) override {
    const signals_held held;
    store_replaced done;
    link_target file;
    if (int error = resolve(settings_file, file)) {
      done.failed = failure(error, file_step::open_existing);
      return done;
    }
    if (file.exists != expected.snapshot.exists) {
      done.changed = true;
      return done;
    }
    if (file.exists) {
      if (auto refused = refuse_writing(file)) {
        done.failed = refused;
        return done;
      }
    }
    const std::string directory = directory_of(file.path);
    const version_guard guard{
        [&expected](const std::string& path) { return same_version(read_path(path), expected); },
        [&](const std::string& path, std::string& kept_as) {
          auto failed = keep_file(path, directory, expected, kept_as);
          done.not_kept = failed.has_value();
          return failed;
        },
        keep};
    // A rename would split hard links.
    if (!file.exists || file.status.st_nlink == 1) {
      temporary_file temp;
      replace_outcome outcome = prepare_temporary(file, bytes, temp);
      displaced_version displaced;
      if (outcome.state == replace_outcome::stage::done)
        outcome = publish(file, temp, guard, displaced);
      done.kept_as = displaced.kept_as;
      done.other = displaced.other;
      if (outcome.state == replace_outcome::stage::done) return done;
      if (outcome.state == replace_outcome::stage::failed) done.failed = outcome.failure;
      done.changed = outcome.state == replace_outcome::stage::changed;
      if (outcome.state != replace_outcome::stage::closed) return done;
    }
    // Through the file itself: the old bytes are copied aside first where they are to be kept.
    const replace_outcome outcome = rewrite_in_place(file, bytes, [&](int fd) {
      if (!same_version(read_open(fd), expected)) return false;
      if (!keep) return true;
      copy_failure_ = copy_file_bytes(fd, file, directory, expected, done.kept_as);
      return !copy_failure_;
    });
    if (copy_failure_) {
      done.failed = std::exchange(copy_failure_, std::nullopt);
      done.not_kept = true;
      return done;
    }
    if (outcome.state == replace_outcome::stage::failed) {
      done.failed = outcome.failure;
      // The old bytes are still in their place; a second copy of them is no backup.
      if (!done.kept_as.empty() && copied_now_) ::unlink(done.kept_as.c_str());
      done.kept_as.clear();
    }
    done.changed = outcome.state == replace_outcome::stage::changed;
    return done;
  }

 private:
  // The file now at `path` (the version written over) under the next backup name, as a second
  // name for it, so it keeps its owner, mode, access lists and attributes; nothing new where the
  // newest backup holds it already.
  static std::optional<file_failure> keep_file(const std::string& path,
                                               const std::string& directory,
                                               const store_read& expected, std::string& kept_as) {
    link_target displaced;
    displaced.path = path;
    displaced.exists = ::lstat(path.c_str(), &displaced.status) == 0;
    if (!displaced.exists) return failure(errno, file_step::open_existing);
    const backup_names backups = find_backups(directory, backup_file);
    const store_read now = read_path(path);
    const open_fd fd(now.cut ? open_now(path, O_RDONLY) : -1);
    if (already_kept(displaced, backups, now.unreadable || expected.unreadable,
                     all_bytes(now, fd.get()))) {
      kept_as = backups.name(backups.newest);
      return std::nullopt;
    }
    errno = 0;
    if (keep_as_backup(displaced, backups, kept_as) != kept_form::not_kept) return std::nullopt;
    return backup_failure(errno);
  }

  // The newest backup holds these bytes, or is the one an earlier start made of this file when
  // it wrote the defaults over it (we may not read them to tell).
  static bool already_kept(const link_target& file, const backup_names& backups, bool unreadable,
                           const std::optional<std::string>& bytes) {
    if (unreadable) return own_defaults(file, backups, format_config(default_record()).size());
    return newest_holds(backups, bytes);
  }

  // A copy of the old bytes, read through the file's open handle, under the next backup name,
  // for a file written in place.
  std::optional<file_failure> copy_file_bytes(int fd, const link_target& file,
                                              const std::string& directory,
                                              const store_read& expected, std::string& kept_as) {
    copied_now_ = false;
    const backup_names backups = find_backups(directory, backup_file);
    const std::optional<std::string> old = all_bytes(expected, fd);
    if (already_kept(file, backups, expected.unreadable, old)) {
      kept_as = backups.name(backups.newest);
      return std::nullopt;
    }
    // What we may not read, or not all of, cannot be copied: past the reading limit the bytes
    // do not fit what we copy.
    if (expected.unreadable) return failure(EACCES, file_step::open_existing);
    if (!old) return failure(expected.size > file_read_limit ? EFBIG : EIO, file_step::write);
    errno = 0;
    if (copy_as_backup(file, *old, backups, kept_as)) {
      copied_now_ = true;
      return std::nullopt;
    }
    return backup_failure(errno);
  }

  // Our own temporary files beside the settings file that no writer holds any more, left by a
  // run that was killed in the middle of a save.
  static void remove_stale_temporaries() {
    link_target file;
    if (resolve(settings_file, file) != 0) return;
    const std::string directory = directory_of(file.path);
    const std::string base = file.path.substr(directory.size());
    DIR* dir = ::opendir(directory.empty() ? "." : directory.c_str());
    if (dir == nullptr) return;
    while (const dirent* entry = ::readdir(dir)) {
      if (!is_temporary_name(entry->d_name, base)) continue;
      const std::string path = directory + entry->d_name;
      open_fd fd(open_now(path, O_RDONLY));
      struct stat status {};
      // Only ours, and only once no writer holds it; a save gives its temporary the settings
      // file's owner, so root's is that owner's.
      if (fd.get() < 0 || ::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) continue;
      const bool ours =
          status.st_uid == ::geteuid() || (file.exists && status.st_uid == file.status.st_uid);
      if (!ours || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;
      struct stat named {};
      if (::lstat(path.c_str(), &named) == 0 && same_file(fd.get(), named)) ::unlink(path.c_str());
    }
    ::closedir(dir);
  }

  std::optional<settings_hold> hold_;
  std::optional<file_failure> copy_failure_;
  bool copied_now_ = false;
};

}  // namespace

std::unique_ptr<settings_store> make_file_store() {
  return std::make_unique<file_store>();
}

}  // namespace telk
