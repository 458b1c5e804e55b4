// How the commands write single values: JSON strings, CSV fields, decimal
// hours, and outside text made safe for a terminal. The tables and records
// made of them are written through output.h.
//
// Outside text (ticket keys and titles, comments) in text meant for a
// terminal always goes through Visible (base::Printable). JSON carries it as
// it is; CSV, made to be opened in a spreadsheet or read on a terminal,
// carries it guarded and printable (AppendCsvText).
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
// holds a comma, a double quote, CR or LF; as it is otherwise. The text is
// written as it is: for the program's own texts, such as numbers.
void AppendCsvField(std::string& out, std::string_view text);

// A CSV field holding text that may come from outside, made safe for a
// spreadsheet and for a terminal:
// - a text that starts with '=', '+', '-', '@', a tab or CR, which a
//   spreadsheet would take for a formula, gets an apostrophe in front
//   ("'=1+1"), which it shows as text;
// - the text is made printable as base::Printable does, line feeds kept (a
//   quoted field may span lines): no control character or escape sequence
//   is left, and bytes that are not UTF-8 become U+FFFD;
// - it is in double quotes when it then holds a comma, a double quote, a
//   line feed or a semicolon (the separator where a spreadsheet's locale
//   uses it, which would otherwise start a new cell mid-text).
void AppendCsvText(std::string& out, std::string_view text);

// Seconds as decimal hours with two digits, halves rounded away from zero:
// 27000 is "7.50", -1800 is "-0.50".
std::string FormatHours(std::int64_t seconds);

}  // namespace zorvo::cmd

#endif  // ZORVO_CMD_ENCODE_H_
