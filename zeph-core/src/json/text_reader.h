// Pull parser over JSON text, used by the record codecs (codec.h) and parse_value.
//
// It stops at the first error and remembers its message and the byte position where the
// reading stood; error() appends " at line L column C" (line from 1, column = bytes of that
// line up to the position, so the end of an empty text is column 0). Syntax errors point at
// the offending byte; type and range errors just after the value that was consumed (just
// before a "[" or "{"). Nesting deeper than 127 levels fails with "recursion limit exceeded".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zeph_core::json {

// A number as it was written: kind decides which record members accept it.
struct Number {
  enum class Kind : std::uint8_t { U64, I64, F64 } kind = Kind::U64;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;
};

// "integer `5`", "floating point `1.5`" (the text of a found value in error messages).
std::string describe_number(const Number& n);
// `string "..."` with the quoting of the error messages.
std::string describe_string(std::string_view s);

class TextReader {
 public:
  explicit TextReader(std::string_view text) : text_(text) {}

  // Skips whitespace and returns the next byte, or -1 at the end of the text.
  int peek() noexcept {
    while (pos_ < text_.size()) {
      char c = text_[pos_];
      if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return static_cast<unsigned char>(c);
      ++pos_;
    }
    return -1;
  }
  void advance() noexcept { ++pos_; }
  std::size_t position() const noexcept { return pos_; }

  // Records an error at the consumed position / at the peeked byte. Both return false.
  bool fail(std::string message);
  bool fail_at_peek(std::string message);
  bool failed() const noexcept { return !message_.empty(); }
  // The message with its position.
  std::string error() const;
  // The message without its position.
  const std::string& message() const noexcept { return message_; }

  // Nesting: call before consuming "[" or "{" (fails at the limit); leave() after "]"/"}".
  bool enter();
  void leave() noexcept { ++remaining_depth_; }

  // At a peeked '"': reads the string, escapes resolved, into out (replaced).
  bool read_string(std::string& out);
  // At a peeked '"': the key's text (valid until the next read).
  bool read_key(std::string_view& key);
  // At a peeked '-' or digit.
  bool read_number(Number& n);
  // At a peeked 't' or 'f'.
  bool read_bool(bool& v);
  // At a peeked 'n'.
  bool read_null();
  // Skips any one value, checking its syntax.
  bool skip_value();

  // Fails for the value at the peek with "invalid type: {found}, expected {expected}", or
  // with the syntax error that reading the found value runs into. Always returns false.
  bool invalid_type(std::string_view expected);

  // Object members. Call next_member with first = true after consuming "{": it returns
  // true with `key` set (the ':' consumed) or false at the '}' (not consumed) or on error.
  // For duplicate_field, call it right after next_member returned the key.
  bool next_key(bool& first, std::string_view& key, bool& has);
  bool expect_colon();
  // Array elements: after consuming "[", has_next(first, has) sets has = false at the ']'
  // (not consumed).
  bool next_element(bool& first, bool& has);
  // Consumes the ']' of an array whose reader wants no more elements: "trailing
  // characters" when more follow.
  bool end_array();
  // At a peeked ']' or '}': consumes it and leaves the nesting level.
  void close() noexcept {
    ++pos_;
    leave();
  }

  // After the top-level value: only whitespace may follow.
  bool finish();

  // At a peeked '{': reads the object, calling member(std::string key) with the reader at
  // each member's value, which member must consume; a false from it stops the reading.
  template <typename F>
  bool read_members(F&& member) {
    if (!enter()) return false;
    advance();
    bool first = true;
    for (;;) {
      bool has = false;
      std::string_view key;
      if (!next_key(first, key, has)) return false;
      if (!has) break;
      std::string name(key);
      if (!expect_colon() || !member(std::move(name))) return false;
    }
    close();
    return true;
  }

 private:
  bool read_ident(std::string_view rest);
  bool scan_string(std::string* out, std::string_view* view);
  bool read_escape(std::string* out);
  bool read_hex4(unsigned& v);

  std::string_view text_;
  std::size_t pos_ = 0;
  int remaining_depth_ = 128;
  std::string message_;
  std::size_t error_pos_ = 0;
  std::string scratch_;
};

}  // namespace zeph_core::json
