// Any file's bytes either load or take the recovery; what loads saves and loads back to the
// same record and the same bytes. The number rule and the fitting keep their promises on any
// text.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "editor/setting_values.hpp"
#include "settings/config.hpp"
#include "settings/number_rule.hpp"

namespace {

using telk::CONFIG_RECORD;
using telk::number_status;

void require(bool holds) {
  if (!holds) std::abort();
}

// The file form cannot carry these: a quote ends a name, 0x1A ends the data, NUL is skipped.
bool storable(const std::string& name) {
  return name.find_first_of(std::string_view("\"\x1A\0", 3)) == std::string::npos;
}

void check_record_round_trip(const CONFIG_RECORD& record) {
  const std::string saved = telk::format_config(record);
  require(saved.size() >= 2 && saved.substr(saved.size() - 2) == "\r\n");
  const auto loaded = telk::parse_config(saved);
  if (!storable(record.SYSOP_NAME) || !storable(record.BBS_NAME)) {
    // Such a record is never saved by the editor; reading what it would give must still be safe.
    return;
  }
  require(loaded.has_value());
  require(*loaded == record);
  require(telk::format_config(*loaded) == saved);
}

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool starts_based(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\n");
  return first != std::string_view::npos && text[first] == '&';
}

bool same(const telk::number_value& a, const telk::number_value& b) {
  return a.status == b.status &&
         (a.value == b.value || (std::isnan(a.value) && std::isnan(b.value)));
}

void check_number_rule(std::string_view text) {
  const telk::number_value number = telk::number_rule(text);
  if (number.status != number_status::ok) {
    require(number.value == 0.0);
    return;
  }
  require(std::isfinite(number.value));
  // Blanks inside a decimal number count for nothing.
  if (!starts_based(text)) {
    std::string packed;
    for (char c : text)
      if (!is_blank(c)) packed += c;
    if (!starts_based(packed)) require(same(telk::number_rule(packed), number));
  }
  // Fitting: within the range, at most half away, halves to the even neighbour.
  for (const auto& [low, high] : {std::pair<std::int64_t, std::int64_t>{1, 40},
                                  {-32768, 32767},
                                  {-2147483648LL, 2147483647LL}}) {
    const auto fitted = telk::fit_number(number.value, low, high);
    const double nearest = std::nearbyint(number.value);  // default mode: ties to even
    const bool in_range =
        nearest >= static_cast<double>(low) && nearest <= static_cast<double>(high);
    require(fitted.has_value() == in_range);
    if (fitted) {
      require(*fitted >= low && *fitted <= high);
      require(static_cast<double>(*fitted) == nearest);
    }
  }
}

// Whole numbers in their number form read back as themselves.
void check_number_form(std::int32_t value) {
  const std::string written = std::to_string(value);
  const telk::number_value number = telk::number_rule(written);
  require(number.status == number_status::ok && number.value == static_cast<double>(value));
  const auto fitted = telk::fit_number(number.value, -2147483648LL, 2147483647LL);
  require(fitted && *fitted == value);
}

// What --get gives of each setting, raw or as UTF-8 glyphs, --set takes back unchanged.
void check_get_set_round_trip(const CONFIG_RECORD& record) {
  for (const telk::setting_field& setting : telk::setting_fields) {
    const std::string value = telk::field_value(record, setting);
    CONFIG_RECORD copy = record;
    require(!telk::apply_setting(copy, setting, value));
    require(copy == record);
    std::string why;
    const auto back = telk::typed_bytes(telk::shown_bytes(value, true), true, why);
    require(back && *back == value);
  }
}

// Whatever --set takes for a name is a name the file carries and gives back.
void check_set_value(std::string_view line) {
  for (const telk::setting_field& setting : telk::setting_fields) {
    CONFIG_RECORD record;
    if (telk::apply_setting(record, setting, line)) {
      require(record == CONFIG_RECORD{});
      continue;
    }
    if (setting.entry == telk::entry_kind::text) {
      const std::string& name = record.*setting.text;
      require(name.size() <= telk::entry_longest && storable(name));
      require(telk::parse_config(telk::format_config(record)) == record);
    } else if (setting.entry == telk::entry_kind::number) {
      const std::int64_t value = setting.get(record);
      require(value >= setting.entry_lowest && value <= setting.entry_highest);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  const auto loaded = telk::parse_config(bytes);
  if (loaded) {
    // NUL is skipped and nothing from 0x1A on is read, so no name can hold either.
    require(loaded->SYSOP_NAME.find_first_of(std::string_view("\x1A\0", 2)) == std::string::npos);
    require(loaded->BBS_NAME.find_first_of(std::string_view("\x1A\0", 2)) == std::string::npos);
    check_record_round_trip(*loaded);
    check_get_set_round_trip(*loaded);
    // Whatever the reader gives, quotes included, a save writes back as the same record.
    const std::string saved = telk::format_config(*loaded);
    require(telk::parse_config(saved) == loaded);
    require(telk::format_config(*telk::parse_config(saved)) == saved);
  }
  // --check names a fault exactly when the bytes do not load.
  require(telk::diagnose_config(bytes).has_value() != loaded.has_value());
  if (size <= 512) check_set_value(bytes);
  // A reading stopped where the first bytes settle the record misses nothing.
  if (size <= 512) {
    for (std::size_t cut = 0; cut <= size; ++cut) {
      const telk::config_prefix prefix = telk::parse_config_prefix(bytes.substr(0, cut));
      if (prefix.settled) {
        require(prefix.record == loaded);
        break;
      }
    }
  }
  // The same file with its NULs left out, or with anything else behind its first 0x1A, reads the
  // same.
  std::string without_nul;
  for (char c : bytes)
    if (c != '\0') without_nul += c;
  require(telk::parse_config(without_nul) == loaded);
  if (const auto end = bytes.find('\x1A'); end != std::string_view::npos) {
    std::string cut(bytes.substr(0, end + 1));
    cut += "\"X\",\"Y\",1,2,3\r\n";
    require(telk::parse_config(cut) == loaded);
  }

  // The record a refused file is replaced with reads back as itself.
  static const bool defaults_checked = [] {
    check_record_round_trip(CONFIG_RECORD{});
    return true;
  }();
  (void)defaults_checked;

  if (size <= 4096) check_number_rule(bytes);
  if (size >= 4) {
    std::int32_t value = 0;
    std::memcpy(&value, data, sizeof value);
    check_number_form(value);
  }

  // A record built from the bytes: names split at the first 0xFF, numbers from the tail.
  if (size >= 8) {
    CONFIG_RECORD record;
    const std::string_view names = bytes.substr(0, size - 8);
    const auto split = names.find('\xFF');
    record.SYSOP_NAME = std::string(names.substr(0, split));
    record.BBS_NAME = split == std::string_view::npos ? "" : std::string(names.substr(split + 1));
    std::memcpy(&record.RESERVED_NUMBER, data + size - 8, 4);
    std::memcpy(&record.DATA_FILE_NUMBER, data + size - 4, 2);
    std::memcpy(&record.SOUNDS, data + size - 2, 2);
    check_record_round_trip(record);
  }
  return 0;
}
