/*
 * Words are copied with memcpy, so buffers need no alignment; the reader shrinks its view from the
 * front as each value is taken, in the order written.
 */
#include "base/bytes.h"

#include <cstring>

namespace zorvo::base {

void ByteWriter::Word(std::uint64_t v) {
  char b[8];
  std::memcpy(b, &v, 8);
  out_.append(b, 8);
}

void ByteWriter::Text(std::string_view s) {
  Word(s.size());
  out_.append(s);
}

bool ByteReader::Take(std::uint64_t& v) {
  if (rest_.size() < 8) return false;
  std::memcpy(&v, rest_.data(), 8);
  rest_.remove_prefix(8);
  return true;
}

bool ByteReader::Take(std::int64_t& v) {
  std::uint64_t u = 0;
  if (!Take(u)) return false;
  v = static_cast<std::int64_t>(u);
  return true;
}

bool ByteReader::TakeFixed(std::uint64_t n, std::string& s) {
  if (n > rest_.size()) return false;
  s.assign(rest_.substr(0, n));
  rest_.remove_prefix(n);
  return true;
}

bool ByteReader::TakeText(std::string& s) {
  std::uint64_t n = 0;
  // When the text is cut short, the length word is already consumed, so a failed read cannot be
  // retried.
  return Take(n) && TakeFixed(n, s);
}

bool ByteReader::TakeCount(std::uint64_t& n, std::uint64_t item_bytes) {
  // Dividing avoids the overflow n * item_bytes could have: with 40 bytes left and 16-byte items,
  // n may be at most 2.
  return Take(n) && (item_bytes == 0 || n <= rest_.size() / item_bytes);
}

std::uint64_t Checksum(std::string_view bytes) {
  // The length seeds the hash, and the last size % 8 bytes are mixed singly below.
  std::uint64_t h = 0x9e3779b97f4a7c15ULL ^ bytes.size();
  size_t i = 0;
  for (; i + 8 <= bytes.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, bytes.data() + i, 8);
    h = (h ^ w) * 0xff51afd7ed558ccdULL;
    h ^= h >> 32;
  }
  for (; i < bytes.size(); ++i) h = (h ^ static_cast<unsigned char>(bytes[i])) * 0x100000001b3ULL;
  return h ^ (h >> 29);
}

void AppendChecksum(std::string& out) { ByteWriter(out).Word(Checksum(out)); }

bool StripChecksum(std::string_view bytes, std::string_view& body) {
  if (bytes.size() < 8) return false;
  std::uint64_t sum = 0;
  std::memcpy(&sum, bytes.data() + bytes.size() - 8, 8);
  // Set even when the sum then mismatches, so use body only on true.
  body = bytes.substr(0, bytes.size() - 8);
  return Checksum(body) == sum;
}

}  // namespace zorvo::base
