#pragma once
// What the hold decides from plain values: who may write a file by its owner, mode and access
// list, which rights a lock file is given so that only those writers can open it, whether a lock
// file found in place gives no more, and what the system's process pages say of a holder.

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string_view>
#include <vector>

namespace telk::hold_rights {

// One entry of an access list, as the system keeps it; `bits` as in a mode (4 read, 2 write).
struct access_entry {
  enum class kind { owner, user, owning_group, group, mask, other };
  kind who = kind::other;
  unsigned id = 0;  // the user or group of `user` and `group`
  unsigned bits = 0;
  bool operator==(const access_entry&) const = default;
};

struct access_list {
  uid_t owner = 0;
  gid_t group = 0;
  std::vector<access_entry> entries;  // a plain mode gives three: owner, owning group, other
};

// The list a mode alone gives.
access_list from_mode(uid_t owner, gid_t group, mode_t mode);

// A user's groups, for the check by group entries.
using groups_of_user = std::function<std::vector<gid_t>(uid_t)>;

// Whether the user may write the file by the system's own rule (root always may).
bool may_write(const access_list& file, uid_t user, const groups_of_user& groups_of);

// The lock file's rights for the settings file's writers: write alone (a read lock needs read),
// for each of them and no one else; its owner and group are those it was made with.
access_list lock_rights(const access_list& settings, uid_t lock_owner, gid_t lock_group,
                        const groups_of_user& groups_of);

// Whether everyone the lock file lets open it may write the settings file: a lock file that
// lets in anyone else (planted, or left from rights since taken away) would let them block.
bool opens_only_for_writers(const access_list& lock, const access_list& settings,
                            const groups_of_user& groups_of);

// An access list in the form the system keeps it in the file's "system.posix_acl_access"
// attribute, and back: read and set without the access-list library, which would otherwise be
// loaded at every start. Nothing where the bytes are not such a list.
std::optional<access_list> from_system_bytes(std::string_view bytes, uid_t owner, gid_t group);
// The entries in the order the system demands; nothing where the list is not one it takes
// (not one owner, owning group and other entry each, a named entry twice, or no mask beside
// named entries).
std::optional<std::string> to_system_bytes(const access_list& list);

// The effective user of a /proc/PID/status text.
std::optional<uid_t> effective_user(std::string_view status);

// Whether a /proc/PID/fdinfo/FD text shows the hold's write lock on the byte `at`.
bool shows_file_hold(std::string_view fdinfo, long long at);

}  // namespace telk::hold_rights
