/*
 * Checks the table of setting fields against the record: its defaults, the lookup by name, and the
 * limits of each number.
 */
#include "settings/fields.hpp"

#include <gtest/gtest.h>

namespace telk {
namespace {

TEST(Fields, TheTableGivesTheRecordOfANewFile) {
  EXPECT_EQ(default_record(), CONFIG_RECORD{});
  EXPECT_EQ(format_config(default_record()), "\"UNKNOWN\",\"UNKNOWN\",0,1,0\r\n");
}

TEST(Fields, EachNumberIsKeptWithinItsFileRangeAndEachEntryWithinThat) {
  for (const setting_field& field : setting_fields) {
    // Compares addresses, so a second row with the same name would fail here.
    EXPECT_EQ(field_named(field.name), &field);
    if (field.form != field_form::number) continue;
    for (const std::int64_t value : {field.lowest, field.highest}) {
      CONFIG_RECORD record;
      field.set(record, value);
      EXPECT_EQ(field.get(record), value) << field.name;
      EXPECT_EQ(field_value(record, field), std::to_string(value));
    }
    // What can be entered may be narrower than what the file holds, never wider.
    if (field.entry == entry_kind::number) {
      EXPECT_GE(field.entry_lowest, field.lowest) << field.name;
      EXPECT_LE(field.entry_highest, field.highest) << field.name;
    }
  }
  EXPECT_EQ(field_named("SOUNDS"), nullptr);
}

}  // namespace
}  // namespace telk
