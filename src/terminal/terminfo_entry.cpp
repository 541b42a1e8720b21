/*
 * Turns the bytes of a compiled terminfo entry into a handful of capability flags, and lists the
 * paths where such an entry may lie. One cursor walks the entry from front to back, so sections
 * must be read in file order, the unwanted ones too. Running out of bytes sets a flag that stays
 * set, which lets the parser read several sections and check once. The path list is built
 * separately and shares no state with the parsing.
 */
#include "terminal/terminfo_entry.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace telk {
namespace {

// Indices in the standard order of the compiled format.
constexpr std::size_t bce_index = 28;
// This index and the next count into the string offsets, the one above into the booleans.
constexpr std::size_t ech_index = 37;
constexpr std::size_t rep_index = 121;
// Octal for 282, stored low byte first as 1A 01.
constexpr int legacy_magic = 0432;
constexpr int wide_magic = 01036;  // numbers of 32 bits
// The folders Debian's terminfo library searches after the user's.
constexpr const char* system_folders[] = {"/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo"};

// Keeps at_ at or below the entry's size, which the bounds checks rely on. It holds only a view,
// so the entry's bytes must outlive it.
class entry_reader {
 public:
  explicit entry_reader(std::string_view bytes) : bytes_(bytes) {}

  // A little-endian short; -1 past the end (and the entry is then broken).
  int next_short() {
    if (at_ + 2 > bytes_.size()) {
      broken_ = true;
      return -1;
    }
    const auto low = static_cast<unsigned char>(bytes_[at_]);
    const auto high = static_cast<unsigned char>(bytes_[at_ + 1]);
    at_ += 2;
    // Through 16 bits to keep the sign: FF FF becomes -1, not 65535.
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(low | (high << 8)));
  }
  std::string_view take(std::size_t n) {
    // Compared with what is left, as at_ + n could wrap for a huge n.
    if (n > bytes_.size() - at_) {
      broken_ = true;
      at_ = bytes_.size();
      return {};
    }
    const auto part = bytes_.substr(at_, n);
    at_ += n;
    return part;
  }
  void align() {
    // Evenness is counted from the entry's first byte; at the very end there is no padding to
    // skip.
    if (at_ % 2 != 0 && at_ < bytes_.size()) ++at_;
  }
  bool at_end() const { return at_ >= bytes_.size(); }
  bool broken() const { return broken_; }

 private:
  std::string_view bytes_;
  std::size_t at_ = 0;
  bool broken_ = false;
};

// Past the end it still returns count values, filled up with -1, so callers can index the result.
std::vector<int> shorts(entry_reader& in, int count) {
  std::vector<int> values;
  for (int k = 0; k < count; ++k) values.push_back(in.next_short());
  return values;
}

// An entry may stop before the index, which means absent, as a negative offset does.
bool present(const std::vector<int>& offsets, std::size_t index) {
  return index < offsets.size() && offsets[index] >= 0;
}

// The extended part's names follow its string values in its table: the first name begins
// after the end of the last value.
bool extended_has(entry_reader& in, int number_size, std::string_view wanted) {
  const int booleans = in.next_short();
  const int numbers = in.next_short();
  const int strings = in.next_short();
  in.next_short();  // the table's items
  const int table_size = in.next_short();
  if (in.broken() || booleans < 0 || numbers < 0 || strings < 0 || table_size < 0) return false;
  in.take(static_cast<std::size_t>(booleans));
  in.align();
  in.take(static_cast<std::size_t>(numbers * number_size));
  const std::vector<int> values = shorts(in, strings);
  const std::vector<int> names = shorts(in, booleans + numbers + strings);
  const std::string_view table = in.take(static_cast<std::size_t>(table_size));
  if (in.broken()) return false;
  std::size_t names_from = 0;
  for (const int offset : values) {
    // An absent string has no value in the table and must not move the start of the names.
    if (offset < 0 || static_cast<std::size_t>(offset) >= table.size()) continue;
    const std::size_t end = table.find('\0', static_cast<std::size_t>(offset));
    if (end == std::string_view::npos) return false;
    // A single value "ab" at offset 0 ends at 2, so the names start at 3 and name offsets count
    // from there.
    names_from = std::max(names_from, end + 1);
  }
  for (int k = 0; k < strings; ++k) {
    // Names are listed booleans first, then numbers, then strings: with 1 boolean and 2 numbers,
    // the first string's name is names[3].
    const int name = names[static_cast<std::size_t>(booleans + numbers + k)];
    if (name < 0 || names_from + static_cast<std::size_t>(name) >= table.size()) continue;
    const std::string_view rest = table.substr(names_from + static_cast<std::size_t>(name));
    // A name may be listed while its string is absent; the offset's sign decides.
    if (rest.substr(0, rest.find('\0')) == wanted) return values[static_cast<std::size_t>(k)] >= 0;
  }
  return false;
}

}  // namespace

std::optional<terminfo_caps> parse_terminfo(std::string_view entry) {
  entry_reader in(entry);
  const int magic = in.next_short();
  const int names_size = in.next_short();
  const int booleans_size = in.next_short();
  const int numbers_size = in.next_short();
  const int strings_size = in.next_short();
  const int table_size = in.next_short();
  if (in.broken() || (magic != legacy_magic && magic != wide_magic) || names_size < 0 ||
      booleans_size < 0 || numbers_size < 0 || strings_size < 0 || table_size < 0) {
    return std::nullopt;
  }
  const int number_size = magic == wide_magic ? 4 : 2;
  in.take(static_cast<std::size_t>(names_size));
  const std::string_view booleans = in.take(static_cast<std::size_t>(booleans_size));
  in.align();
  in.take(static_cast<std::size_t>(numbers_size * number_size));
  const std::vector<int> strings = shorts(in, strings_size);
  in.take(static_cast<std::size_t>(table_size));
  if (in.broken()) return std::nullopt;
  terminfo_caps caps;
  // Only 1 counts as set; other byte values give 0.
  caps.back_colour_erase = bce_index < booleans.size() && booleans[bce_index] == 1 ? 1 : 0;
  caps.erase_characters = present(strings, ech_index) ? 1 : 0;
  caps.repeat = present(strings, rep_index) ? 1 : 0;
  in.align();
  // A broken extended part costs only this flag; the standard ones above stand.
  if (!in.at_end()) caps.cursor_colour = extended_has(in, number_size, "Cs") ? 1 : 0;
  return caps;
}

std::vector<std::string> terminfo_paths(std::string_view term, const terminfo_places& places) {
  std::vector<std::string> paths;
  if (term.empty() || term.find('/') != std::string_view::npos || term.front() == '.') {
    return paths;
  }
  std::vector<std::string> folders;
  if (places.terminfo && !places.terminfo->empty()) folders.push_back(*places.terminfo);
  if (places.home && !places.home->empty()) folders.push_back(*places.home + "/.terminfo");
  const auto add_system = [&] {
    for (const char* folder : system_folders) folders.emplace_back(folder);
  };
  // Once set, the variable replaces the system folders, unless it has an empty part: "/a::/b"
  // gives /a, the system's folders, /b, and an empty value just the system's.
  if (places.terminfo_dirs) {
    std::string_view dirs = *places.terminfo_dirs;
    for (;;) {
      const std::size_t colon = dirs.find(':');
      const std::string_view part = dirs.substr(0, colon);
      if (part.empty()) {
        add_system();
      } else {
        folders.emplace_back(part);
      }
      if (colon == std::string_view::npos) break;
      dirs.remove_prefix(colon + 1);
    }
  } else {
    add_system();
  }
  char hex[3] = {};
  // Unsigned, so a byte above 7F still gives two digits; 'x' gives 78.
  std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(term.front()));
  for (const std::string& folder : folders) {
    paths.push_back(folder + "/" + term.front() + "/" + std::string(term));
    paths.push_back(folder + "/" + hex + "/" + std::string(term));
  }
  return paths;
}

}  // namespace telk
