#include "settings/transaction.hpp"

#include <cerrno>
#include <utility>

#include "settings/failure_words.hpp"
#include "settings/fields.hpp"
#include "settings/settings_store.hpp"

namespace telk {
namespace {

// A file that does not load is looked at this many times, a pause apart, before it is taken for
// damaged: the board may be writing it just then.
constexpr int looks = 4;
// A save that finds the file changed under it keeps that version and tries again, this often.
constexpr int save_tries = 4;

file_failure words_of(int error, file_step at) {
  return {words_for(error, at), error};
}

}  // namespace

struct settings_transaction::version {
  store_read read;
};

bool same_version(const store_read& a, const store_read& b) {
  if (a.snapshot.exists != b.snapshot.exists) return false;
  if (!a.snapshot.exists) return true;
  if (a.unreadable != b.unreadable) return false;
  if (a.snapshot.bytes != b.snapshot.bytes) return false;
  if (!a.unreadable && !a.cut && !b.cut && a.snapshot.whole && b.snapshot.whole) return true;
  // What the bytes cannot tell, the file's identity and its time of change do.
  return a.snapshot.whole == b.snapshot.whole && a.device == b.device && a.inode == b.inode &&
         a.size == b.size && a.modified_ns == b.modified_ns;
}

settings_transaction::settings_transaction()
    : own_store_(make_file_store()), store_(own_store_.get()) {}

settings_transaction::settings_transaction(settings_store& store) : store_(&store) {}

settings_transaction::~settings_transaction() = default;

std::optional<settings_holder> settings_transaction::take_hold() {
  if (held_) return std::nullopt;
  auto holder = store_->hold();
  held_ = !holder;
  return holder;
}

settings_opened settings_transaction::open(open_purpose purpose) {
  purpose_ = purpose;
  settings_opened out;
  if (purpose != open_purpose::look) {
    if (auto holder = take_hold()) {
      out.state = state_ = open_state::held;
      out.holder = holder;
      return out;
    }
    store_->tidy();
  }
  store_read now = store_->read();
  for (int look = 1;; ++look) {
    if (now.refused) {
      out.state = open_state::refused;
      out.failure = now.refused;
      break;
    }
    if (!now.snapshot.exists) {
      out.state = open_state::missing;
      break;
    }
    if (now.unreadable) {
      out.state = open_state::unreadable;
      break;
    }
    const config_prefix parsed = parse_config_prefix(now.snapshot.bytes);
    if (parsed.record && (now.snapshot.whole || parsed.settled)) {
      out.state = open_state::loaded;
      out.record = *parsed.record;
      break;
    }
    if (!now.snapshot.whole) {
      out.state = open_state::too_large;
      break;
    }
    if (look == looks) {
      out.state = open_state::unsettled;
      break;
    }
    store_->pause();
    store_read again = store_->read();
    if (same_version(again, now)) {
      out.state = open_state::damaged;
      break;
    }
    now = std::move(again);
  }
  state_ = out.state;
  snapshot_ = now.snapshot;
  opened_ = std::make_unique<version>(version{std::move(now)});
  snapshot_kept_ = state_ == open_state::loaded || state_ == open_state::missing;
  if (purpose != open_purpose::edit || state_ == open_state::refused ||
      state_ == open_state::loaded || state_ == open_state::unsettled)
    return out;

  // The editor's start: a missing file is made, one that does not load is set aside for the
  // defaults; where it cannot be set aside it stays as it is, and the save keeps it first.
  const CONFIG_RECORD defaults = default_record();
  const std::string line = format_config(defaults);
  const bool keep = state_ != open_state::missing;
  const store_replaced replaced = store_->replace(line, opened_->read, keep);
  if (replaced.failed) {
    // A missing file that cannot be made ends the program; so does a file that may not be
    // written, but not one we could only not set aside or that lies on a read-only medium.
    if (!keep || (!replaced.not_kept && replaced.failed->error_number != EROFS))
      out.failure = replaced.failed;
    return out;
  }
  if (replaced.changed) return out;  // written meanwhile: left to its writer, kept by the save
  out.wrote = {true, replaced.kept_as};
  snapshot_ = {true, line, true};
  opened_->read = store_read{};
  opened_->read.snapshot = snapshot_;
  snapshot_kept_ = true;
  return out;
}

settings_saved settings_transaction::save(const CONFIG_RECORD& record, save_options options) {
  return save_bytes(format_config(record), options);
}

settings_saved settings_transaction::save_bytes(std::string_view bytes, save_options options) {
  settings_saved saved;
  const bool opened = opened_ && purpose_ != open_purpose::look && state_ != open_state::held &&
                      state_ != open_state::refused;
  const bool refused_here = purpose_ == open_purpose::update &&
                            (state_ != open_state::loaded && state_ != open_state::missing);
  if (!opened || refused_here) {
    saved.failed = words_of(EACCES, file_step::open_existing);
    return saved;
  }
  for (int attempt = 0; attempt < save_tries; ++attempt) {
    const store_read present = store_->read();
    if (present.refused) {
      saved.failed = present.refused;
      return saved;
    }
    const bool differs = !same_version(present, opened_->read);
    const bool keep =
        present.snapshot.exists && (differs || !snapshot_kept_ || options.keep_current);
    const store_replaced replaced = store_->replace(bytes, present, keep);
    saved.changed_meanwhile = differs || replaced.other;
    if (replaced.changed) continue;
    if (replaced.failed) {
      saved.failed = replaced.failed;
      return saved;
    }
    saved.removed_meanwhile = opened_->read.snapshot.exists && !present.snapshot.exists;
    saved.created = !present.snapshot.exists;
    saved.kept_as = replaced.kept_as;
    snapshot_ = {true, std::string(bytes), true};
    opened_->read = store_read{};
    opened_->read.snapshot = snapshot_;
    snapshot_kept_ = true;
    state_ = open_state::loaded;
    return saved;
  }
  // Written again at every try: the file is the other writer's for now.
  saved.failed = words_of(EBUSY, file_step::write);
  return saved;
}

std::string saved_notice(const settings_saved& saved) {
  if (saved.failed) return {};
  const std::string head = std::string("telk-cfg: ") + settings_file;
  if (saved.removed_meanwhile) return head + " was removed while open; the save made it again";
  if (saved.changed_meanwhile && !saved.kept_as.empty())
    return head + " changed while open; that version is kept as " + saved.kept_as;
  if (saved.changed_meanwhile) return head + " changed while open";
  if (!saved.kept_as.empty()) return head + " as it was is kept as " + saved.kept_as;
  return {};
}

std::optional<file_failure> LOAD_CONFIG(CONFIG_RECORD& record, load_writes* wrote) {
  settings_transaction file;
  settings_opened opened = file.open(open_purpose::edit);
  if (wrote != nullptr) *wrote = opened.wrote;
  if (opened.state == open_state::held) return words_of(EAGAIN, file_step::open_existing);
  record = opened.record;
  if (opened.failure) return opened.failure;
  // What the start wrote, read back as the editor would see it.
  if (opened.wrote.defaults) record = default_record();
  return std::nullopt;
}

std::optional<file_failure> SAVE_CONFIG(const CONFIG_RECORD& record) {
  settings_transaction file;
  const settings_opened opened = file.open(open_purpose::restore);
  if (opened.state == open_state::held) return words_of(EAGAIN, file_step::open_existing);
  if (opened.failure) return opened.failure;
  return file.save(record).failed;
}

}  // namespace telk
