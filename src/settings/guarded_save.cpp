/*
 * Checks at save time whether the settings file still matches an earlier snapshot, and copies
 * differing bytes to a backup before SAVE_CONFIG writes. take_snapshot must run first, since its
 * result is what save_config_over compares with. The guarded_save it returns then goes to
 * guarded_save_notice, which picks the operator's line from its flags.
 */
#include "settings/guarded_save.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "settings/settings_file.hpp"

namespace telk {
namespace {

// Far beyond any settings line; a longer file is compared by its first bytes and size only.
constexpr std::size_t snapshot_limit = 4 * 1024 * 1024;

bool same_file(const file_snapshot& a, const file_snapshot& b) {
  return a.exists == b.exists && a.bytes == b.bytes;
}

}  // namespace

file_snapshot take_snapshot(const char* name) {
  file_snapshot snapshot;
  struct stat status {};
  if (::stat(name, &status) != 0) {
    // A missing file counts as taken, so a file that appears or goes away before the save is
    // noticed as a change.
    snapshot.taken = errno == ENOENT;
    snapshot.error = errno == ENOENT ? 0 : errno;
    return snapshot;
  }
  snapshot.exists = true;
  if (!S_ISREG(status.st_mode)) return snapshot;  // a device or pipe: reading would eat it
  // O_NONBLOCK keeps the open from hanging if a pipe took the file's place after stat; fstat then
  // checks what was really opened.
  const int fd = ::open(name, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    snapshot.error = errno;
    return snapshot;
  }
  struct stat opened {};
  if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
    ::close(fd);
    return snapshot;
  }
  char piece[4096];
  for (;;) {
    const ssize_t got = ::read(fd, piece, sizeof piece);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      snapshot.error = errno;
      ::close(fd);
      return snapshot;
    }
    if (got == 0) break;
    snapshot.bytes.append(piece, static_cast<std::size_t>(got));
    if (snapshot.bytes.size() > snapshot_limit) {
      // Bytes longer than the limit also mark a cut copy, which save_config_over must not store as
      // a backup.
      snapshot.bytes += "\n[size " + std::to_string(opened.st_size) + "]";
      break;
    }
  }
  ::close(fd);
  snapshot.taken = true;
  return snapshot;
}

guarded_save save_config_over(const CONFIG_RECORD& record, const file_snapshot& loaded) {
  guarded_save save;
  if (loaded.taken) {
    const file_snapshot now = take_snapshot(settings_file);
    // If either snapshot was not taken, the comparison is skipped and the save goes ahead.
    if (now.taken && !same_file(loaded, now)) {
      save.changed_meanwhile = true;
      // A file that went away leaves nothing to keep.
      save.removed_meanwhile = !now.exists;
      if (now.exists && now.bytes.size() > snapshot_limit)
        save.backup_failed = file_failure{"too large to copy", 0};
      else if (now.exists)
        save.backup_failed = keep_backup_copy(settings_file, backup_file, now.bytes, save.kept_as);
    }
  }
  save.failed = SAVE_CONFIG(record);
  return save;
}

std::string guarded_save_notice(const guarded_save& save) {
  if (!save.changed_meanwhile || save.failed) return {};
  // One line that fits the terminal's width.
  const std::string head = std::string("telk-cfg: ") + settings_file;
  if (save.removed_meanwhile) return head + " was removed while open; the save made it again";
  if (save.backup_failed)
    return head + " changed while open; that version could not be kept (" +
           std::string(save.backup_failed->words) + ")";
  return head + " changed while open; that version is kept as " + save.kept_as;
}

}  // namespace telk
