#pragma once
// The system's errors in the words the failure report shows for the settings file.

#include <array>
#include <cerrno>
#include <string_view>

namespace telk {

// Where the error came: opening an existing file, making a new one, or writing.
enum class file_step { open_existing, create, write };

struct failure_word {
  int error;
  std::string_view words;
};

// Every error the settings side names; any other is "Device I/O error". No Linux error stands
// for a drive's own write fault, so "Device fault" is never given.
inline constexpr std::array failure_words{
    failure_word{EACCES, "Path/File access error"},
    failure_word{EPERM, "Path/File access error"},
    failure_word{EISDIR, "Path/File access error"},
    failure_word{EROFS, "Permission denied"},
    failure_word{ETXTBSY, "Permission denied"},
    failure_word{EAGAIN, "Permission denied"},
    failure_word{EBUSY, "Permission denied"},
    failure_word{EMFILE, "Too many files"},
    failure_word{ENFILE, "Too many files"},
    failure_word{EMLINK, "Too many files"},
    failure_word{ENOSPC, "Disk full"},
    failure_word{EDQUOT, "Disk full"},
    failure_word{EFBIG, "Disk full"},
    failure_word{ENOENT, "Path not found"},
    failure_word{ENOTDIR, "Path not found"},
    failure_word{ELOOP, "Path not found"},
    failure_word{ENAMETOOLONG, "Path not found"},
    failure_word{ENOMEDIUM, "Disk not ready"},
    failure_word{ENXIO, "Device unavailable"},
    failure_word{ENODEV, "Device unavailable"},
    failure_word{EMEDIUMTYPE, "Disk-media error"},
};
inline constexpr std::string_view other_failure_words = "Device I/O error";
// No backup can be made: every backup name is taken, and none by a backup that may make room.
inline constexpr std::string_view backup_names_taken_words = "All backup names taken";

// The words for an error at a step. No room while making a file is no room for its directory
// entry: "Too many files" there, not "Disk full".
std::string_view words_for(int error, file_step at);

}  // namespace telk
