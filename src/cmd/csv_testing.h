// A reader of RFC 4180 CSV for tests: the formats the commands write are read
// back by it, not compared as text.
#ifndef ZORVO_CMD_CSV_TESTING_H_
#define ZORVO_CMD_CSV_TESTING_H_

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace zorvo::cmd::testing {

// Records of fields. Records end in CR LF; a quoted field may hold commas,
// doubled quotes and line breaks. A malformed text fails the current test.
inline std::vector<std::vector<std::string>> ParseCsv(std::string_view text) {
  std::vector<std::vector<std::string>> records;
  std::vector<std::string> record;
  std::string field;
  size_t i = 0;
  auto endField = [&] {
    record.push_back(std::move(field));
    field.clear();
  };
  while (i < text.size()) {
    if (text[i] == '"') {
      for (++i;; ++i) {
        if (i >= text.size()) {
          ADD_FAILURE() << "unclosed quote in " << text;
          return records;
        }
        if (text[i] == '"') {
          if (i + 1 < text.size() && text[i + 1] == '"') {
            field += '"';
            ++i;
            continue;
          }
          ++i;
          break;
        }
        field += text[i];
      }
    } else {
      while (i < text.size() && text[i] != ',' && text[i] != '\r' && text[i] != '\n') {
        if (text[i] == '"') ADD_FAILURE() << "quote inside an unquoted field in " << text;
        field += text[i++];
      }
    }
    if (i < text.size() && text[i] == ',') {
      endField();
      ++i;
    } else if (text.substr(i, 2) == "\r\n") {
      endField();
      records.push_back(std::move(record));
      record.clear();
      i += 2;
    } else {
      ADD_FAILURE() << "a record that does not end in CR LF at " << i << " in " << text;
      return records;
    }
  }
  EXPECT_TRUE(record.empty() && field.empty()) << "text after the last CR LF";
  return records;
}

}  // namespace zorvo::cmd::testing

#endif  // ZORVO_CMD_CSV_TESTING_H_
