// How the commands write single values: JSON strings, CSV fields, decimal
// hours, and outside text made safe for a terminal. The tables and records
// made of them are written through output.h.
//
// Outside text (ticket keys and titles, comments) in text meant for a
// terminal always goes through Visible (base::Printable); JSON and CSV carry it as it is.
#ifndef ZORVO_CMD_ENCODE_H_
#define ZORVO_CMD_ENCODE_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace zorvo::cmd {

// The text with every C0 control character shown as its control picture
// (U+2400 to U+241F), DEL as U+2421, and C1 control characters and bytes
// that are not UTF-8 as U+FFFD, so that nothing in it can start an escape
// sequence or move the cursor.
std::string Visible(std::string_view text);

// A JSON string, quotes included: '"', '\\' and control characters escaped;
// bytes that are not UTF-8 become U+FFFD, as JSON text must be UTF-8.
void AppendJsonString(std::string& out, std::string_view text);

// One field of RFC 4180 CSV: in double quotes (inner ones doubled) when it
// holds a comma, a double quote, CR or LF; as it is otherwise.
void AppendCsvField(std::string& out, std::string_view text);

// Seconds as decimal hours with two digits, halves rounded away from zero:
// 27000 is "7.50", -1800 is "-0.50".
std::string FormatHours(std::int64_t seconds);

}  // namespace zorvo::cmd

#endif  // ZORVO_CMD_ENCODE_H_
