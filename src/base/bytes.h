// The binary form of the files that are only copies of what the database
// holds (the timers' summary, the reports' saved state): 64-bit words in the
// machine's byte order, texts as their length and bytes, and a check value
// that tells a file cut short or overwritten from a whole one. Not meant
// against tampering, nor to move between machines: a file of another byte
// order fails its reader's check and is made again.
#ifndef ZORVO_BASE_BYTES_H_
#define ZORVO_BASE_BYTES_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace zorvo::base {

// Appends words and texts to `out`.
class ByteWriter {
 public:
  explicit ByteWriter(std::string& out) : out_(out) {}
  void Word(std::uint64_t v);
  void Int(std::int64_t v) { Word(static_cast<std::uint64_t>(v)); }
  // The length, then the bytes.
  void Text(std::string_view s);
  // The bytes alone, for a field whose length the reader knows.
  void Fixed(std::string_view s) { out_.append(s); }

 private:
  std::string& out_;
};

// Takes back what ByteWriter wrote; each Take fails (false) past the end.
class ByteReader {
 public:
  explicit ByteReader(std::string_view bytes) : rest_(bytes) {}
  bool Take(std::uint64_t& v);
  bool Take(std::int64_t& v);
  bool TakeFixed(std::uint64_t n, std::string& s);
  bool TakeText(std::string& s);
  // A count of items of at least `item_bytes` each: fails when the bytes
  // left cannot hold that many, so that a damaged count allocates nothing.
  bool TakeCount(std::uint64_t& n, std::uint64_t item_bytes);
  bool Done() const { return rest_.empty(); }

 private:
  std::string_view rest_;
};

// A 64-bit check value of the bytes, eight at a time.
std::uint64_t Checksum(std::string_view bytes);

// Appends Checksum of everything in `out` so far.
void AppendChecksum(std::string& out);
// The bytes before the check value at the end of `bytes` when it holds;
// false for a file cut short, damaged or empty.
bool StripChecksum(std::string_view bytes, std::string_view& body);

}  // namespace zorvo::base

#endif  // ZORVO_BASE_BYTES_H_
