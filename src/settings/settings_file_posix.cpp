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
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <string>
#include <utility>

#include "settings/backups.hpp"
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
  if (copy_as_backup(file, copy, backups, kept_as)) return std::nullopt;
  if (errno == 0) return file_failure{backup_names_taken_words, EEXIST};
  return failure(errno, file_step::create);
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