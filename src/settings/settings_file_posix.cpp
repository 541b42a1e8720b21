// The settings file's entry points: reading, saving, the start's backups and its tidying up.
// The jobs they call live beside: failure_words (the report's words), link_policy (which file a
// name means and whether it may be touched), replace (a new file renamed over the old one) and
// in_place (writing through the file itself).
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <string>
#include <utility>

#include "settings/file_steps.hpp"
#include "settings/in_place.hpp"
#include "settings/link_policy.hpp"
#include "settings/replace.hpp"
#include "settings/settings_file.hpp"
#include "terminal/ending_signals.hpp"

namespace telk {
namespace {

using namespace file_steps;

constexpr std::size_t first_piece = 4096;
// Backups after the first one: TELK_12.B01 to TELK_12.B99.
constexpr int numbered_backups = 99;
// The defaults we wrote over a file we could not read carry that file's mode, so the next start
// cannot read them either; their time beside the newest backup's tells them apart.
constexpr int own_defaults_seconds = 2;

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

std::optional<file_failure> save_to(const link_target& file, std::string_view bytes) {
  // A rename would split hard links.
  if (!file.exists || file.status.st_nlink == 1) {
    temporary_file temp;
    replace_outcome outcome = prepare_temporary(file, bytes, temp);
    if (outcome.state == replace_outcome::stage::done) outcome = publish(file, temp);
    if (outcome.state == replace_outcome::stage::done) return std::nullopt;
    if (outcome.state == replace_outcome::stage::failed) return outcome.failure;
  }
  return rewrite_in_place(file, bytes);
}

// The whole content of a file, or nothing where it cannot be read or is too long to compare.
std::optional<std::string> content_of(int fd) {
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
  const auto size = static_cast<std::size_t>(status.st_size);
  std::string bytes;
  if (size > file_read_limit || !read_whole(fd, size, bytes)) return std::nullopt;
  return bytes;
}

// The backups beside the file: TELK_12.BAK first, then TELK_12.B01 to TELK_12.B99, the highest
// number the newest. A number is never used twice while the ones below it are there.
struct backup_names {
  std::string directory;
  std::string first;  // TELK_12.BAK
  int newest = -1;    // -1: none; 0: the first
  std::string name(int number) const {
    if (number == 0) return directory + first;
    char digits[3];
    std::snprintf(digits, sizeof digits, "%02d", number);
    return directory + first.substr(0, first.size() - 2) + digits;
  }
};

backup_names find_backups(const std::string& directory, const std::string& first) {
  backup_names found{directory, first};
  DIR* dir = ::opendir(directory.empty() ? "." : directory.c_str());
  if (dir == nullptr) return found;
  const std::string stem = first.substr(0, first.size() - 2);
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view entry_name = entry->d_name;
    int number = -1;
    if (entry_name == first) {
      number = 0;
    } else if (entry_name.size() == first.size() && entry_name.substr(0, stem.size()) == stem &&
               std::isdigit(static_cast<unsigned char>(entry_name[stem.size()])) &&
               std::isdigit(static_cast<unsigned char>(entry_name[stem.size() + 1]))) {
      number = (entry_name[stem.size()] - '0') * 10 + (entry_name[stem.size() + 1] - '0');
      if (number == 0) number = -1;
    }
    found.newest = std::max(found.newest, number);
  }
  ::closedir(dir);
  return found;
}

// Whether the newest backup already holds exactly these bytes.
bool newest_holds(const backup_names& backups, const std::optional<std::string>& bytes) {
  if (!bytes || backups.newest < 0) return false;
  open_fd fd(open_now(backups.name(backups.newest), O_RDONLY));
  if (fd.get() < 0) return false;
  const auto held = content_of(fd.get());
  return held && *held == *bytes;
}

// A file we could not read, that the start before us wrote as the defaults: its length is theirs
// and it was written when the newest backup was made.
bool own_defaults(const link_target& file, const backup_names& backups, std::size_t defaults_size) {
  if (backups.newest < 0 || static_cast<std::size_t>(file.status.st_size) != defaults_size)
    return false;
  struct stat backup {};
  if (::lstat(backups.name(backups.newest).c_str(), &backup) != 0) return false;
  const auto apart = file.status.st_mtim.tv_sec - backup.st_ctim.tv_sec;
  return apart >= -own_defaults_seconds && apart <= own_defaults_seconds;
}

enum class kept_form { not_kept, linked, moved };

// A second name for the old file under the next backup number; where the file system has no hard
// links, the file itself moves there. Never over an existing backup.
kept_form keep_as_backup(const link_target& file, const backup_names& backups, std::string& made) {
  for (int number = backups.newest + 1; number <= numbered_backups; ++number) {
    made = backups.name(number);
    if (::link(file.path.c_str(), made.c_str()) == 0) return kept_form::linked;
    if (errno == EEXIST) continue;
    if (errno != EPERM && errno != EXDEV && errno != EMLINK && errno != ENOTSUP) break;
    if (::renameat2(AT_FDCWD, file.path.c_str(), AT_FDCWD, made.c_str(), RENAME_NOREPLACE) == 0)
      return kept_form::moved;
    if (errno == EEXIST) continue;
    break;
  }
  made.clear();
  return kept_form::not_kept;
}

// A copy of the old bytes under the next backup number, for a file that is written in place.
bool copy_as_backup(const link_target& file, const std::string& old, const backup_names& backups,
                    std::string& name) {
  for (int number = backups.newest + 1; number <= numbered_backups; ++number) {
    name = backups.name(number);
    open_fd fd(open_now(name, O_WRONLY | O_CREAT | O_EXCL, 0600));
    if (fd.get() < 0 && errno == EEXIST) continue;
    if (fd.get() < 0) return false;
    (void)!::fchown(fd.get(), file.status.st_uid, file.status.st_gid);
    int error = ::fchmod(fd.get(), file.status.st_mode & 0777) == 0 ? 0 : errno;
    if (error == 0) error = write_all(fd.get(), old);
    if (error == 0) error = flush(fd.get());
    if (error == 0) error = fd.close();
    if (error == 0) return true;
    ::unlink(name.c_str());
    break;
  }
  name.clear();
  return false;
}

}  // namespace

settings_bytes read_settings_file(const char* name,
                                  const std::function<bool(std::string_view)>& enough) {
  link_target file;
  if (int error = resolve(name, file)) {
    if (file.planted) return {std::nullopt, refusal()};
    return {std::nullopt, failure(error, file_step::open_existing)};
  }
  if (!file.exists) return {};
  if (auto refused = refuse_kind(file)) return {std::nullopt, refused};
  open_fd fd(open_now(file.path, O_RDONLY));
  if (fd.get() < 0) {
    // Refused access is the file's own state, and the Part's recovery takes it aside.
    if (errno == EACCES || errno == EPERM || errno == ENOENT) return {};
    return {std::nullopt, failure(errno, file_step::open_existing)};
  }
  struct stat opened {};
  if (::fstat(fd.get(), &opened) != 0)
    return {std::nullopt, failure(errno, file_step::open_existing)};
  // Something else took the name between the look and the open.
  if (!S_ISREG(opened.st_mode) || opened.st_ino != file.status.st_ino ||
      opened.st_dev != file.status.st_dev)
    return {std::nullopt, refusal()};
  std::string data;
  std::string piece;
  for (;;) {
    // Pieces grow with the data, so asking `enough` costs no more than the reading.
    piece.resize(std::max(first_piece, data.size()));
    const ssize_t got = ::read(fd.get(), piece.data(), piece.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return {std::nullopt, failure(errno, file_step::open_existing)};
    if (got == 0) break;
    const std::string_view part(piece.data(), static_cast<std::size_t>(got));
    // Nothing from the first 0x1A on is ever read.
    const bool cut = append_visible(data, part);
    // What lies past the limit is never part of the record.
    const bool past_limit = data.size() > file_read_limit;
    if (past_limit) data.resize(file_read_limit);
    if (cut || past_limit || enough(data)) break;
  }
  if (int error = fd.close()) return {std::nullopt, failure(error, file_step::open_existing)};
  return {std::move(data), std::nullopt};
}

std::optional<file_failure> write_settings_file(const char* name, std::string_view bytes) {
  const signals_held held;
  link_target file;
  if (int error = resolve(name, file))
    return file.planted ? refusal() : failure(error, file_step::open_existing);
  if (file.exists) {
    if (auto refused = refuse_writing(file)) return refused;
  }
  return save_to(file, bytes);
}

std::optional<file_failure> keep_backup_copy(const char* name, const char* backup,
                                             std::string_view bytes, std::string& kept_as) {
  const signals_held held;
  link_target file;
  if (int error = resolve(name, file))
    return file.planted ? refusal() : failure(error, file_step::open_existing);
  if (!file.exists) return failure(ENOENT, file_step::open_existing);
  const backup_names backups = find_backups(directory_of(file.path), backup);
  const std::string copy(bytes);
  if (newest_holds(backups, copy)) {
    kept_as = backups.name(backups.newest);
    return std::nullopt;
  }
  errno = 0;
  if (copy_as_backup(file, copy, backups, kept_as)) return std::nullopt;
  // Every number taken counts as a full directory.
  return failure(errno != 0 ? errno : ENOSPC, file_step::create);
}

std::optional<file_failure> replace_unloadable_file(const char* name, const char* backup,
                                                    std::string_view bytes, load_writes* wrote) {
  const signals_held held;
  load_writes ignored;
  load_writes& told = wrote != nullptr ? *wrote : ignored;
  const auto written = [&told](std::optional<file_failure> failed, std::string kept) {
    if (!failed) told = {true, std::move(kept)};
    return failed;
  };
  link_target file;
  if (int error = resolve(name, file))
    return file.planted ? refusal() : failure(error, file_step::open_existing);
  // A missing file is made, at the end of a link of ours too.
  if (!file.exists) return written(save_to(file, bytes), "");
  if (auto refused = refuse_writing(file)) {
    // A read-only medium keeps its file; the editor starts on the defaults.
    if (refused->error_number == EROFS) return std::nullopt;
    return refused;
  }
  const backup_names backups = find_backups(directory_of(file.path), backup);
  std::optional<std::string> old;
  {
    open_fd reader(open_now(file.path, O_RDONLY));
    if (reader.get() >= 0 && same_file(reader.get(), file.status)) old = content_of(reader.get());
  }
  if (!old && own_defaults(file, backups, bytes.size())) return std::nullopt;
  const bool kept_already = newest_holds(backups, old);
  if (file.status.st_nlink == 1) {
    temporary_file temp;
    const replace_outcome prepared = prepare_temporary(file, bytes, temp);
    // Where the new file cannot be made, the old one stays as it is.
    if (prepared.state == replace_outcome::stage::failed) return std::nullopt;
    if (prepared.state == replace_outcome::stage::done) {
      std::string made;
      const kept_form kept =
          kept_already ? kept_form::not_kept : keep_as_backup(file, backups, made);
      if (!kept_already && kept == kept_form::not_kept) return std::nullopt;
      link_target now = file;
      now.exists = kept != kept_form::moved;
      const replace_outcome outcome = publish(now, temp);
      if (outcome.state == replace_outcome::stage::done)
        return written(std::nullopt, kept_already ? backups.name(backups.newest) : made);
      // Never left without the file: the old one comes back where the new one could not go.
      if (kept == kept_form::linked) ::unlink(made.c_str());
      if (kept == kept_form::moved)
        (void)::renameat2(AT_FDCWD, made.c_str(), AT_FDCWD, file.path.c_str(), RENAME_NOREPLACE);
      if (outcome.state == replace_outcome::stage::failed) return outcome.failure;
    }
  }
  // Hard links stay together, and attributes that cannot be carried stay on the file: the old
  // bytes are copied aside and the defaults written in place.
  if (!old) return std::nullopt;
  std::string copy;
  if (!kept_already && !copy_as_backup(file, *old, backups, copy)) return std::nullopt;
  auto failed = rewrite_in_place(file, bytes);
  // The old bytes are still in their place; a second copy of them is no backup.
  if (failed && !copy.empty()) ::unlink(copy.c_str());
  return written(failed, kept_already ? backups.name(backups.newest) : copy);
}

void remove_stale_temporaries(const char* name) {
  link_target file;
  if (resolve(name, file) != 0) return;
  const std::string directory = directory_of(file.path);
  const std::string base = file.path.substr(directory.size());
  DIR* dir = ::opendir(directory.empty() ? "." : directory.c_str());
  if (dir == nullptr) return;
  while (const dirent* entry = ::readdir(dir)) {
    if (!is_temporary_name(entry->d_name, base)) continue;
    const std::string path = directory + entry->d_name;
    open_fd fd(open_now(path, O_RDONLY));
    struct stat status {};
    // Only our own, and only once no writer holds it.
    if (fd.get() < 0 || ::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
        status.st_uid != ::geteuid() || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
      continue;
    struct stat named {};
    if (::lstat(path.c_str(), &named) == 0 && same_file(fd.get(), named)) ::unlink(path.c_str());
  }
  ::closedir(dir);
}

}  // namespace telk