/*
 * Works out who may write a file from its access list, and builds or judges a matching list for
 * the lock file beside it. A list comes from `from_mode` or `from_system_bytes`; `lock_rights`
 * turns the settings file's list into the lock file's, and `to_system_bytes` encodes a list for
 * the system. `opens_only_for_writers` judges the rights already on a lock file that the hold may
 * not set itself. Write checks go through `writes`, which applies the mask first, so a right
 * copied to the lock file is already the limited one. Two parsers at the side read the system's
 * process text to find and name a holder. Nothing here opens a file or keeps state between calls,
 * and group memberships come through the caller's `groups_of`.
 */
#include "settings/settings_hold_rights.hpp"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>

namespace telk::hold_rights {
namespace {

using kind = access_entry::kind;
constexpr unsigned write_bit = 2;

// The mask limits every entry of the group class; without one nothing is limited.
unsigned mask_of(const access_list& list) {
  for (const access_entry& entry : list.entries)
    if (entry.who == kind::mask) return entry.bits;
  // All three bits set, so that the "and" in `effective` changes nothing.
  return 7;
}

// The owner's and everyone's entries stand outside the mask. A user entry of 6 under a mask of 4
// comes out as 4, which reads but does not write; an owner entry of 6 stays 6 under the same mask.
unsigned effective(const access_list& list, const access_entry& entry) {
  if (entry.who == kind::user || entry.who == kind::owning_group || entry.who == kind::group)
    return entry.bits & mask_of(list);
  return entry.bits;
}

bool writes(const access_list& list, const access_entry& entry) {
  return (effective(list, entry) & write_bit) != 0;
}

// True when no entry keeps anyone from writing. The mask is passed over because it grants nothing
// itself and `writes` has already applied it to the others. Mode 0666 passes; 0606 does not, since
// members of the owning group are kept out.
bool everyone_writes(const access_list& list) {
  return std::all_of(list.entries.begin(), list.entries.end(), [&list](const access_entry& e) {
    return e.who == kind::mask || writes(list, e);
  });
}

// Every member of the group may write by the group's own entry (or everyone may).
bool group_writes(const access_list& settings, gid_t group) {
  if (everyone_writes(settings)) return true;
  for (const access_entry& entry : settings.entries) {
    const bool named = (entry.who == kind::owning_group && settings.group == group) ||
                       (entry.who == kind::group && entry.id == group);
    if (named && writes(settings, entry)) return true;
  }
  return false;
}

// Users whom an entry of their own keeps from writing: a group or everyone's entry must not let
// them into the lock file.
std::vector<uid_t> denied_users(const access_list& settings) {
  std::vector<uid_t> users;
  for (const access_entry& entry : settings.entries) {
    if (writes(settings, entry)) continue;
    if (entry.who == kind::owner) users.push_back(settings.owner);
    if (entry.who == kind::user) users.push_back(entry.id);
  }
  return users;
}

// True when the lock file's group and everyone entries are not reached for this user, because the
// owner's entry or one of the user's own comes first. It does not say that this entry lets the
// user in.
bool decided_by_user_entry(const access_list& lock, uid_t user) {
  if (lock.owner == user) return true;
  return std::any_of(lock.entries.begin(), lock.entries.end(),
                     [user](const access_entry& e) { return e.who == kind::user && e.id == user; });
}

}  // namespace

// Mode 0640 gives 6 for the owner, 4 for the owning group and 0 for everyone else. The ids stay 0,
// as these three kinds take their identity from the list's `owner` and `group`.
access_list from_mode(uid_t owner, gid_t group, mode_t mode) {
  return {owner,
          group,
          {{kind::owner, 0, (mode >> 6) & 7U},
           {kind::owning_group, 0, (mode >> 3) & 7U},
           {kind::other, 0, mode & 7U}}};
}

// Follows the system's order of checks: root passes, then the owner's entry decides, then a user's
// own entry, then the groups, then everyone's. The first class that matches settles it, even with
// a "no", so an owner without the write bit is refused although a group of theirs may write.
bool may_write(const access_list& file, uid_t user, const groups_of_user& groups_of) {
  if (user == 0) return true;
  for (const access_entry& entry : file.entries) {
    if (entry.who == kind::owner && file.owner == user) return writes(file, entry);
    // The owner is excluded here so that the result does not depend on which of the two entries
    // stands first in the list.
    if (entry.who == kind::user && entry.id == user && file.owner != user)
      return writes(file, entry);
  }
  // Looked up only once no entry for the user has decided.
  const std::vector<gid_t> groups = groups_of(user);
  const auto member = [&groups](gid_t group) {
    return std::find(groups.begin(), groups.end(), group) != groups.end();
  };
  bool matched = false;
  for (const access_entry& entry : file.entries) {
    const bool in = (entry.who == kind::owning_group && member(file.group)) ||
                    (entry.who == kind::group && member(entry.id));
    if (!in) continue;
    // One writing group is enough, so a refusing entry is noted and the search goes on.
    if (writes(file, entry)) return true;
    matched = true;
  }
  // A member of a listed group does not fall through to everyone's entry: under mode 0606 a member
  // of the owning group is refused, while a stranger may write.
  if (matched) return false;
  for (const access_entry& entry : file.entries)
    if (entry.who == kind::other) return writes(file, entry);
  return false;
}

// Translates the settings file's writers for a lock file whose owner or group may differ. Say the
// settings file is 1000's, group 100, mode 0664, and the lock file belongs to user 1001, a member
// of group 100. Then 1001 gets write as owner, 1000 gets a user entry with write, group 100 keeps
// write as owning group, the mask is write and everyone else gets 0.
access_list lock_rights(const access_list& settings, uid_t lock_owner, gid_t lock_group,
                        const groups_of_user& groups_of) {
  const auto bits = [](bool write) { return write ? write_bit : 0U; };
  access_list lock{lock_owner, lock_group, {}};
  lock.entries.push_back({kind::owner, 0, bits(may_write(settings, lock_owner, groups_of))});
  // Every user the settings file names gets a word of its own, a "no" included, so that no
  // group entry lets in a user the settings file keeps out.
  bool named = false;
  const auto present = [&lock](kind who, unsigned id) {
    return std::any_of(lock.entries.begin(), lock.entries.end(),
                       [who, id](const access_entry& e) { return e.who == who && e.id == id; });
  };
  const auto add_user = [&](uid_t user, bool write) {
    // The lock's owner is decided by the owner entry above, and a second entry for one user would
    // make `to_system_bytes` refuse the list. The first word for a user stands.
    if (user == lock_owner || present(kind::user, user)) return;
    lock.entries.push_back({kind::user, user, bits(write)});
    named = true;
  };
  const auto add_group = [&](gid_t group, bool write) {
    // The lock's own group gets its entry after the loop, from `group_writes`.
    if (group == lock_group || present(kind::group, group)) return;
    lock.entries.push_back({kind::group, group, bits(write)});
    named = true;
  };
  for (const access_entry& entry : settings.entries) {
    switch (entry.who) {
      case kind::owner:
        add_user(settings.owner, writes(settings, entry));
        break;
      case kind::user:
        add_user(entry.id, writes(settings, entry));
        break;
      case kind::owning_group:
        add_group(settings.group, writes(settings, entry));
        break;
      case kind::group:
        add_group(entry.id, writes(settings, entry));
        break;
      case kind::mask:
      case kind::other:
        break;
    }
  }
  lock.entries.push_back({kind::owning_group, 0, bits(group_writes(settings, lock_group))});
  const bool any_group_class =
      std::any_of(lock.entries.begin(), lock.entries.end(), [](const access_entry& e) {
        return (e.who == kind::user || e.who == kind::group || e.who == kind::owning_group) &&
               e.bits != 0;
      });
  // The system's format demands a mask as soon as a user or group is named. It must carry the
  // write bit if one of the entries it limits does, or it would cancel that right.
  if (named) lock.entries.push_back({kind::mask, 0, bits(any_group_class)});
  // Stricter than the settings file's own entry: everyone gets in only if nobody is refused, so
  // 0606 gives 0 here.
  lock.entries.push_back({kind::other, 0, bits(everyone_writes(settings))});
  return lock;
}

// Each entry that grants something must grant it to writers of the settings file alone. Then, if a
// group or everyone is let in, the users denied by name must be caught by an entry of their own
// first.
bool opens_only_for_writers(const access_list& lock, const access_list& settings,
                            const groups_of_user& groups_of) {
  bool wide = false;  // a group's or everyone's entry lets users in
  for (const access_entry& entry : lock.entries) {
    // A read bit counts as well as a write bit: a handle open for reading can carry a read lock,
    // which would stand in the way of the hold's write lock.
    if (entry.who == kind::mask || effective(lock, entry) == 0) continue;
    switch (entry.who) {
      case kind::owner:
        if (!may_write(settings, lock.owner, groups_of)) return false;
        break;
      case kind::user:
        if (!may_write(settings, entry.id, groups_of)) return false;
        break;
      case kind::owning_group:
        if (!group_writes(settings, lock.group)) return false;
        wide = true;
        break;
      case kind::group:
        if (!group_writes(settings, entry.id)) return false;
        wide = true;
        break;
      case kind::other:
        if (!everyone_writes(settings)) return false;
        wide = true;
        break;
      case kind::mask:
        break;
    }
  }
  // With no group or everyone entry granting anything, the loop has already checked each user who
  // gets in.
  if (!wide) return true;
  const std::vector<uid_t> denied = denied_users(settings);
  // Such an entry was checked in the loop: had it granted anything to a user who may not write,
  // the answer would already be false.
  return std::all_of(denied.begin(), denied.end(),
                     [&lock](uid_t user) { return decided_by_user_entry(lock, user); });
}

// From "Uid:\t1000\t1001\t1000\t1000" it returns 1001. The first "Uid:" line decides; a missing
// second field, trailing characters or a number too large for `uid_t` gives nothing.
std::optional<uid_t> effective_user(std::string_view status) {
  std::size_t at = 0;
  while (at < status.size()) {
    std::size_t end = status.find('\n', at);
    if (end == std::string_view::npos) end = status.size();
    std::string_view line = status.substr(at, end - at);
    at = end + 1;
    if (line.substr(0, 4) != "Uid:") continue;
    line.remove_prefix(4);
    // Real, effective, saved, file system: the second one.
    for (int field = 0; field < 2; ++field) {
      const std::size_t start = line.find_first_not_of(" \t");
      if (start == std::string_view::npos) return std::nullopt;
      line.remove_prefix(start);
      // The last field has no blank after it; `npos` is then cut down to the line's length.
      const std::size_t stop = std::min(line.find_first_of(" \t"), line.size());
      if (field == 1) {
        uid_t user = 0;
        const auto [rest, error] = std::from_chars(line.data(), line.data() + stop, user);
        if (error != std::errc() || rest != line.data() + stop) return std::nullopt;
        return user;
      }
      line.remove_prefix(stop);
    }
  }
  return std::nullopt;
}

// Looks for a write lock of the open-file-description kind that covers exactly the byte `at`.
bool shows_file_hold(std::string_view fdinfo, long long at) {
  const std::string want = std::to_string(at);
  std::size_t line_at = 0;
  while (line_at < fdinfo.size()) {
    std::size_t end = fdinfo.find('\n', line_at);
    if (end == std::string_view::npos) end = fdinfo.size();
    const std::string_view line = fdinfo.substr(line_at, end - line_at);
    line_at = end + 1;
    if (line.substr(0, 5) != "lock:") continue;
    // "lock:\t1: OFDLCK  ADVISORY  WRITE -1 08:02:131 START END"
    std::vector<std::string_view> words;
    std::size_t i = 5;
    while (i < line.size()) {
      const std::size_t start = line.find_first_not_of(" \t", i);
      if (start == std::string_view::npos) break;
      const std::size_t stop = std::min(line.find_first_of(" \t", start), line.size());
      words.push_back(line.substr(start, stop - start));
      i = stop;
    }
    const auto has = [&words](std::string_view word) {
      return std::find(words.begin(), words.end(), word) != words.end();
    };
    if (!has("OFDLCK") || !has("WRITE") || words.size() < 2) continue;
    // The last two words are the first and last byte locked, both inclusive, so a one-byte lock
    // shows the same number twice. A lock on the whole file ends in "0 EOF" and does not match.
    if (words[words.size() - 2] == want && words.back() == want) return true;
  }
  return false;
}

namespace {

// The attribute's layout: a version word, then eight bytes an entry (tag, permissions, id), all
// little-endian.
constexpr std::uint32_t system_version = 2;
// Written for entries that name no user or group; reading leaves their id at its default.
constexpr std::uint32_t no_id = 0xFFFFFFFFU;
struct tag_of_kind {
  kind who;
  std::uint16_t tag;
};
// In the order the system keeps them.
constexpr tag_of_kind system_tags[] = {
    {kind::owner, 0x01}, {kind::user, 0x02}, {kind::owning_group, 0x04},
    {kind::group, 0x08}, {kind::mask, 0x10}, {kind::other, 0x20},
};

// The caller makes sure that `at + width` lies within `bytes`; `width` is at most 4. Going through
// `unsigned char` keeps a byte of 0x80 or more from spreading its sign over the higher bits.
std::uint32_t little(std::string_view bytes, std::size_t at, std::size_t width) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < width; ++i)
    value |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
  return value;
}

void put_little(std::string& out, std::uint32_t value, std::size_t width) {
  for (std::size_t i = 0; i < width; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFFU);
}

// The index is both the sort key and the place of the tag in `system_tags`; a kind not in the
// table gets one past the end.
std::size_t rank_of(kind who) {
  for (std::size_t i = 0; i < std::size(system_tags); ++i)
    if (system_tags[i].who == who) return i;
  return std::size(system_tags);
}

}  // namespace

std::optional<access_list> from_system_bytes(std::string_view bytes, uid_t owner, gid_t group) {
  // A whole number of entries must follow the version: 28 bytes make three, 30 are refused.
  if (bytes.size() < 4 || (bytes.size() - 4) % 8 != 0 || little(bytes, 0, 4) != system_version)
    return std::nullopt;
  access_list list{owner, group, {}};
  for (std::size_t at = 4; at < bytes.size(); at += 8) {
    const std::uint32_t tag = little(bytes, at, 2);
    const auto* found = std::find_if(std::begin(system_tags), std::end(system_tags),
                                     [&](const tag_of_kind& t) { return t.tag == tag; });
    // One unknown tag drops the whole list, since leaving out a single entry could change who is
    // let in. `access_of` then falls back on the mode.
    if (found == std::end(system_tags)) return std::nullopt;
    access_entry entry;
    entry.who = found->who;
    entry.bits = little(bytes, at + 2, 2) & 7U;
    if (entry.who == kind::user || entry.who == kind::group) entry.id = little(bytes, at + 4, 4);
    list.entries.push_back(entry);
  }
  return list;
}

// Sorts a copy, so callers may add entries in any order, and refuses a list the format does not
// allow. Owner, owning group and other must appear once each; with just these three the result is
// 4 + 3 * 8 = 28 bytes.
std::optional<std::string> to_system_bytes(const access_list& list) {
  std::vector<access_entry> entries = list.entries;
  std::stable_sort(entries.begin(), entries.end(),
                   [](const access_entry& a, const access_entry& b) {
                     if (rank_of(a.who) != rank_of(b.who)) return rank_of(a.who) < rank_of(b.who);
                     // Sorting by id also puts two entries for the same user or group side by
                     // side, where the loop below finds them.
                     return a.id < b.id;
                   });
  // The extra slot keeps the index in range for a kind that `rank_of` does not find.
  std::size_t count[std::size(system_tags) + 1] = {};
  for (std::size_t i = 0; i < entries.size(); ++i) {
    ++count[rank_of(entries[i].who)];
    const bool named = entries[i].who == kind::user || entries[i].who == kind::group;
    if (named && i > 0 && entries[i - 1].who == entries[i].who &&
        entries[i - 1].id == entries[i].id)
      return std::nullopt;
  }
  const bool has_named = count[rank_of(kind::user)] + count[rank_of(kind::group)] > 0;
  if (count[rank_of(kind::owner)] != 1 || count[rank_of(kind::owning_group)] != 1 ||
      count[rank_of(kind::other)] != 1 || count[rank_of(kind::mask)] > 1 ||
      (has_named && count[rank_of(kind::mask)] == 0))
    return std::nullopt;
  std::string out;
  put_little(out, system_version, 4);
  for (const access_entry& entry : entries) {
    put_little(out, system_tags[rank_of(entry.who)].tag, 2);
    put_little(out, entry.bits & 7U, 2);
    const bool named = entry.who == kind::user || entry.who == kind::group;
    put_little(out, named ? entry.id : no_id, 4);
  }
  return out;
}

}  // namespace telk::hold_rights
