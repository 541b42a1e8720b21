#pragma once
// The system's errors in the words the failure report shows for the settings file.

#include <array>
#include <cerrno>
#include <string>
#include <string_view>

namespace telk {

// Where the error came: opening an existing file, making a new one, or writing.
enum class file_step { open_existing, create, write };

struct failure_word {
  int error;
  std::string_view words;  // the failure report's
  std::string_view why;    // what happened, for the line an option gives
};

// Every error the settings side names; any other is "Device I/O error". No Linux error stands
// for a drive's own write fault, so "Device fault" is never given.
inline constexpr std::array failure_words{
    failure_word{EACCES, "Path/File access error", "permission denied"},
    failure_word{EPERM, "Path/File access error", "not permitted"},
    failure_word{EISDIR, "Path/File access error", "a directory has its name"},
    failure_word{EROFS, "Permission denied", "the file system is read-only"},
    failure_word{ETXTBSY, "Permission denied", "the file is busy"},
    failure_word{EAGAIN, "Permission denied", "another program holds it locked"},
    failure_word{EBUSY, "Permission denied", "another program keeps writing it"},
    failure_word{EMFILE, "Too many files", "no file handle is free"},
    failure_word{ENFILE, "Too many files", "no file handle is free in the system"},
    failure_word{EMLINK, "Too many files", "too many links"},
    failure_word{ENOSPC, "Disk full", "no room left"},
    failure_word{EDQUOT, "Disk full", "the disk quota is used up"},
    failure_word{EFBIG, "Disk full", "over the file size limit"},
    failure_word{ENOENT, "Path not found", "the directory cannot be found"},
    failure_word{ENOTDIR, "Path not found", "the directory cannot be found"},
    failure_word{ELOOP, "Path not found", "too many links on the way"},
    failure_word{ENAMETOOLONG, "Path not found", "the name is too long"},
    failure_word{ENOMEDIUM, "Disk not ready", "no medium in the drive"},
    failure_word{ENXIO, "Device unavailable", "the device is not there"},
    failure_word{ENODEV, "Device unavailable", "the device is not there"},
    failure_word{EMEDIUMTYPE, "Disk-media error", "the medium cannot be read"},
};
inline constexpr std::string_view other_failure_words = "Device I/O error";
// No backup can be made: every backup name is taken, and none by a backup that may make room.
inline constexpr std::string_view backup_names_taken_words = "All backup names taken";

// The words for an error at a step. No room while making a file is no room for its directory
// entry: "Too many files" there, not "Disk full".
std::string_view words_for(int error, file_step at);

// The words and, in brackets, what happened: "Permission denied (the file system is read-only)".
std::string explained(std::string_view words, int error);

}  // namespace telk
