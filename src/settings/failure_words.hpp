#pragma once
// The system's errors in the words the failure report shows for the settings file.

#include <array>
#include <cerrno>
#include <string_view>

namespace telk {

// Where the error came: opening an existing file, making a new one, or writing.
enum class FILE_STEP { OPEN_EXISTING, CREATE, WRITE };

struct FAILURE_WORD {
  int error;
  std::string_view words;
};

// Every error the settings side names; any other is "Device I/O error". No Linux error stands
// for a drive's own write fault, so "Device fault" is never given.
inline constexpr std::array FAILURE_WORDS{
    FAILURE_WORD{EACCES, "Path/File access error"},
    FAILURE_WORD{EPERM, "Path/File access error"},
    FAILURE_WORD{EISDIR, "Path/File access error"},
    FAILURE_WORD{EROFS, "Permission denied"},
    FAILURE_WORD{ETXTBSY, "Permission denied"},
    FAILURE_WORD{EAGAIN, "Permission denied"},
    FAILURE_WORD{EBUSY, "Permission denied"},
    FAILURE_WORD{EMFILE, "Too many files"},
    FAILURE_WORD{ENFILE, "Too many files"},
    FAILURE_WORD{EMLINK, "Too many files"},
    FAILURE_WORD{ENOSPC, "Disk full"},
    FAILURE_WORD{EDQUOT, "Disk full"},
    FAILURE_WORD{EFBIG, "Disk full"},
    FAILURE_WORD{ENOENT, "Path not found"},
    FAILURE_WORD{ENOTDIR, "Path not found"},
    FAILURE_WORD{ELOOP, "Path not found"},
    FAILURE_WORD{ENAMETOOLONG, "Path not found"},
    FAILURE_WORD{ENOMEDIUM, "Disk not ready"},
    FAILURE_WORD{ENXIO, "Device unavailable"},
    FAILURE_WORD{ENODEV, "Device unavailable"},
    FAILURE_WORD{EMEDIUMTYPE, "Disk-media error"},
};
inline constexpr std::string_view OTHER_FAILURE_WORDS = "Device I/O error";

// The words for an error at a step. No room while making a file is no room for its directory
// entry: "Too many files" there, not "Disk full".
std::string_view words_for(int error, FILE_STEP at);

}  // namespace telk
