/*
 * Parses JSON text into one flat list of nodes and then searches, converts and writes straight
 * from that list. A container's node comes first and its contents follow it; a member's name comes
 * directly before its value. Strings and numbers are offsets and lengths into the source text, or
 * into an arena for strings that had escapes. For a streamed array the parser hands over one
 * element at a time and drops it again. JsonValue wraps a document and a node, and the record
 * writer at the end mixes such values with the program's own.
 */
#include "core/json_document.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <limits>
#include <ostream>
#include <variant>

#include "core/text.hpp"

namespace mibu {

namespace {

// Deeper documents are refused rather than risking the stack of the recursive walks.
constexpr std::size_t kMaxDepth = 1000;

// Exactly the four characters JSON allows between tokens; std::isspace would accept more.
bool is_ws(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// How many nodes a JSON text can have at most: one for the top-level value, and one for each
// value or member name, which begins after a ',', ':', '[' or '{'. Those characters inside strings
// make it an overestimate, and so does an empty container; no valid text has more nodes than
// half its bytes plus one ("[1,1]"). Counted 64 bytes at a time, a loop compilers turn into
// vector instructions: about as fast as reading the text once.
std::size_t node_bound(std::string_view text) {
  auto starts_value = [](unsigned char c) -> std::uint32_t {
    // '[' is '{' with bit 0x20 cleared; no other byte becomes '{' that way.
    return static_cast<std::uint32_t>((c == ',') | (c == ':') | ((c | 0x20) == '{'));
  };
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t count = 1;
  std::size_t p = 0;
  for (; text.size() - p >= 64; p += 64) {
    // A block adds at most 64, so a 32-bit sum is ample and keeps the inner loop narrow.
    std::uint32_t block = 0;
    for (std::size_t i = 0; i < 64; ++i) {
      block += starts_value(bytes[p + i]);
    }
    count += block;
  }
  for (; p < text.size(); ++p) {
    count += starts_value(bytes[p]);
  }
  // For "[1,1]" both sides give 3. For a string of four commas, six bytes with its quotes, the
  // count is 5 and the cap brings it down to 4, though the text has a single node.
  return std::min(count, text.size() / 2 + 1);
}

// Byte order of two names, the first bytes compared inline: member names mostly differ there,
// and most comparisons then need no call.
bool name_less(std::string_view a, std::string_view b) {
  // Compared as unsigned bytes to agree with string_view's own order; with signed char, a name
  // starting with a non-ASCII letter would sort before "a" here and after it there.
  if (!a.empty() && !b.empty() && a[0] != b[0]) {
    return static_cast<unsigned char>(a[0]) < static_cast<unsigned char>(b[0]);
  }
  return a < b;
}

bool name_equal(std::string_view a, std::string_view b) {
  // The sizes are compared first, so once `a` is known not to be empty, b[0] exists too.
  return a.size() == b.size() && (a.empty() || (a[0] == b[0] && a == b));
}

std::string describe_byte(char c) {
  auto u = static_cast<unsigned char>(c);
  // Visible ASCII is shown as itself; a space, a control character or part of a multi-byte
  // sequence is shown by its number, as in "byte 0x20".
  if (u >= 0x21 && u <= 0x7E) {
    return std::string("'") + c + "'";
  }
  char buf[16];
  std::snprintf(buf, sizeof buf, "byte 0x%02X", u);
  return buf;
}

}  // namespace

// Builds the node list in one pass over the text, without recursion.
class JsonParser {
 public:
  // Takes its view of the text here, so the document's text must be set before the parser is made.
  // The options and the stream are kept by reference and must outlive it.
  JsonParser(JsonDocument& doc, const JsonReadOptions& options,
             const JsonDocument::StreamedArray* stream)
      : doc_(doc), text_(doc.text_), options_(options), stream_(stream) {}

  std::optional<std::string> run() {
    // Offsets, lengths and node numbers are stored in 32 bits. The arena fits as well, since a
    // decoded escape is shorter than its source.
    if (text_.size() >= std::numeric_limits<std::uint32_t>::max() - 1) {
      return std::string("document too large");
    }
    // Without this check the mark would be reported as a stray byte 0xEF where a value was
    // expected.
    if (text_.size() >= 3 && text_.compare(0, 3, "\xEF\xBB\xBF") == 0) {
      return std::string("unexpected byte-order mark at line 1, column 1");
    }
    if (stream_ == nullptr) {
      // Room for every node at once: a list grown while parsing would be copied each time it
      // doubles, and at its largest held twice. A streamed document holds little more than its
      // top level: nothing to reserve.
      std::size_t bound = node_bound(text_);
      doc_.nodes_.reserve(bound);
      doc_.tags_.reserve(bound);
    }
    // Whatever returns false has filled error_ first, through fail_at() or check_duplicates().
    if (!parse_document()) {
      return std::move(error_);
    }
    return std::nullopt;
  }

 private:
  using Node = JsonDocument::Node;
  using Kind = JsonDocument::Kind;

  // One open container. The stack of frames stands in for recursion. `count` goes up when a child
  // value starts, so count - 1 is the index of the current element.
  struct Frame {
    JsonDocument::NodeId container;
    bool object;
    std::uint32_t count = 0;
    JsonDocument::NodeId current_name = 0;  // objects: the member being read
    bool streamed = false;                  // elements are handed over and dropped
  };

  bool fail_at(std::size_t pos, const std::string& cause) {
    std::size_t line = 1;
    std::size_t line_start = 0;
    std::size_t limit = std::min(pos, text_.size());
    for (std::size_t i = 0; i < limit; ++i) {
      if (text_[i] == '\n') {
        ++line;
        line_start = i + 1;
      }
    }
    error_ = "parse error at line " + std::to_string(line) + ", column " +
             std::to_string(pos - line_start + 1) + ": " + cause;
    return false;
  }

  // Tells the end of the text from a wrong byte, so callers may pass any position up to the end.
  bool unexpected(const char* expected) {
    if (pos_ >= text_.size()) {
      return fail_at(pos_, std::string("unexpected end of input; expected ") + expected);
    }
    return fail_at(pos_, "unexpected " + describe_byte(text_[pos_]) + "; expected " + expected);
  }

  void skip_ws() {
    while (pos_ < text_.size() && is_ws(text_[pos_])) {
      ++pos_;
    }
  }

  // nodes_ and tags_ grow together, one entry each per node; a node's number indexes both.
  // Containers are added with offset and length 0, which close_container() fills in.
  JsonDocument::NodeId add(Kind kind, std::uint8_t flags, std::size_t offset, std::size_t length) {
    auto id = static_cast<JsonDocument::NodeId>(doc_.nodes_.size());
    doc_.nodes_.push_back(
        Node{static_cast<std::uint32_t>(offset), static_cast<std::uint32_t>(length)});
    doc_.tags_.push_back(static_cast<std::uint8_t>(static_cast<std::uint8_t>(kind) | flags));
    return id;
  }

  bool parse_document() {
    // The two "OrEnd" states follow an opening bracket and accept the closing one at once. After a
    // comma the plain states apply, which is why "[]" passes and "[1,]" is refused.
    enum class State { Value, ValueOrEnd, Name, NameOrEnd, AfterValue };
    State state = State::Value;
    while (true) {
      skip_ws();
      switch (state) {
        case State::ValueOrEnd:
          if (pos_ < text_.size() && text_[pos_] == ']') {
            ++pos_;
            if (!close_container()) {
              return false;
            }
            state = State::AfterValue;
            continue;
          }
          [[fallthrough]];
        case State::Value: {
          if (pos_ >= text_.size()) {
            return unexpected("a value");
          }
          char c = text_[pos_];
          if (c == '{' || c == '[') {
            // Checked before the push: 1000 open containers are accepted and the 1001st is
            // refused. The parser itself does not recurse, but to_json() and the writer do, and
            // they rely on this limit.
            if (stack_.size() >= kMaxDepth) {
              return fail_at(pos_, "nesting deeper than " + std::to_string(kMaxDepth) + " levels");
            }
            ++pos_;
            auto id = add(c == '{' ? Kind::Object : Kind::Array, 0, 0, 0);
            // Must come before the push, since it counts the new container in its parent and not
            // in itself.
            count_child();
            stack_.push_back(Frame{id, c == '{'});
            // Two frames mean an array directly inside the top-level container; no other array is
            // offered to select(). Its path is complete because its frame is already on the stack.
            if (stream_ != nullptr && c == '[' && stack_.size() == 2) {
              stack_.back().streamed = stream_->select(path_of_top());
            }
            state = c == '{' ? State::NameOrEnd : State::ValueOrEnd;
            continue;
          }
          // Comes before the scalar is read, because a string may add to the arena, and for a
          // streamed element the arena's size has to be noted before that.
          count_child();
          if (!parse_scalar()) {
            return false;
          }
          // A scalar adds exactly one node, so it is the last in the list.
          value_done(static_cast<JsonDocument::NodeId>(doc_.nodes_.size() - 1));
          state = State::AfterValue;
          continue;
        }
        case State::NameOrEnd:
          if (pos_ < text_.size() && text_[pos_] == '}') {
            ++pos_;
            if (!close_container()) {
              return false;
            }
            state = State::AfterValue;
            continue;
          }
          [[fallthrough]];
        case State::Name: {
          if (pos_ >= text_.size() || text_[pos_] != '"') {
            return unexpected("a string member name");
          }
          if (!parse_string()) {
            return false;
          }
          // Kept so that path_of_top() can name the member while its value is being read.
          stack_.back().current_name = static_cast<JsonDocument::NodeId>(doc_.nodes_.size() - 1);
          // parse_string() added an ordinary string node; the flag marks it as a member name.
          doc_.tags_.back() |= JsonDocument::kName;
          skip_ws();
          if (pos_ >= text_.size() || text_[pos_] != ':') {
            return unexpected("':'");
          }
          ++pos_;
          // The value's node is the next one added, which gives the rule the rest of the code
          // uses: a member's value is at its name's number plus one.
          state = State::Value;
          continue;
        }
        case State::AfterValue: {
          if (stack_.empty()) {
            // After the top-level value, anything but white space is an error.
            if (pos_ < text_.size()) {
              return fail_at(
                  pos_, "unexpected " + describe_byte(text_[pos_]) + "; expected end of input");
            }
            return true;
          }
          // Refers into stack_, so it must not be used once close_container() has popped the
          // frame.
          Frame& top = stack_.back();
          if (pos_ < text_.size() && text_[pos_] == ',') {
            ++pos_;
            state = top.object ? State::Name : State::Value;
            continue;
          }
          if (pos_ < text_.size() && text_[pos_] == (top.object ? '}' : ']')) {
            // The state stays AfterValue: the closed container is itself a finished value of its
            // parent.
            ++pos_;
            if (!close_container()) {
              return false;
            }
            continue;
          }
          return unexpected(top.object ? "',' or '}'" : "',' or ']'");
        }
      }
    }
  }

  // A value starts inside the innermost container.
  void count_child() {
    // The top-level value has no container to be counted in. One saved arena position is enough,
    // because streamed arrays sit at a single depth and so are never nested; values deeper inside
    // an element leave it alone.
    if (!stack_.empty()) {
      ++stack_.back().count;
      if (stack_.back().streamed) {
        element_arena_start_ = doc_.arena_.size();
      }
    }
  }

  // A value (scalar or closed container) is complete: an element of the streamed array is
  // handed over, then its nodes and strings are dropped.
  void value_done(JsonDocument::NodeId value) {
    // The element's own node is the first of its subtree, so cutting the lists back to `value`
    // removes all of it. The node number and any view into the arena hold only until element()
    // returns; what is to be kept must be copied there.
    if (!stack_.empty() && stack_.back().streamed) {
      stream_->element(doc_, value, stack_.back().count - 1);
      doc_.nodes_.resize(value);
      doc_.tags_.resize(value);
      doc_.arena_.resize(element_arena_start_);
    }
  }

  bool close_container() {
    // A copy, since the frame is popped before its last use.
    Frame frame = stack_.back();
    Node& node = doc_.nodes_[frame.container];
    // The length counts elements or members, and the offset is the index just past the subtree. In
    // {"a":[1,2]} the nodes are object 0, name 1, array 2 and numbers 3 and 4: the array gets
    // length 2 and offset 5, the object length 1 and offset 5. A streamed array keeps no elements
    // and so reads as empty.
    node.length = frame.streamed ? 0 : frame.count;
    node.offset = static_cast<JsonDocument::NodeId>(doc_.nodes_.size());
    // Needs the node's length, set above, to walk the members, and the frame still on the stack to
    // describe the path.
    if (frame.object && frame.count > 1 && !check_duplicates(frame)) {
      return false;
    }
    // Popped first so that value_done() looks at the parent, which may be the streamed array.
    stack_.pop_back();
    value_done(frame.container);
    return true;
  }

  bool check_duplicates(const Frame& frame) {
    // names_ is handed in as a buffer to be reused from object to object instead of allocated
    // anew.
    std::optional<std::string_view> duplicate = doc_.repeated_name(frame.container, names_);
    if (!duplicate) {
      return true;
    }
    // Built only once a duplicate is found, so ordinary objects do not pay for it.
    JsonPath path = path_of_top();
    if (options_.duplicate_is_error && !options_.duplicate_is_error(path)) {
      return true;
    }
    error_ = "duplicate key \"" + std::string(*duplicate) + "\" in object at " +
             describe_json_path(path);
    return false;
  }

  // Where the innermost container sits, as member names and array indices.
  JsonPath path_of_top() const {
    JsonPath path;
    // Stops before the innermost frame, because a container's place is recorded in the frame
    // around it. With the first object of "items" open, the frames are object, array, object, and
    // the path is "items", "[0]".
    for (std::size_t i = 0; i + 1 < stack_.size(); ++i) {
      const Frame& f = stack_[i];
      if (f.object) {
        path.emplace_back(doc_.string(f.current_name));
      } else {
        // Built piece by piece: GCC 12 at -O3 misreads `"[" + std::to_string(...)` as an
        // overlapping copy (-Wrestrict) and fails the optimised build.
        std::string index = "[";
        index += std::to_string(f.count - 1);
        index += ']';
        path.push_back(std::move(index));
      }
    }
    return path;
  }

  bool parse_scalar() {
    // The caller has checked that pos_ is inside the text.
    char c = text_[pos_];
    switch (c) {
      case '"':
        return parse_string();
      case 't':
        return literal("true", Kind::True);
      case 'f':
        return literal("false", Kind::False);
      case 'n':
        return literal("null", Kind::Null);
      default:
        if (c == '-' || (c >= '0' && c <= '9')) {
          return parse_number();
        }
        return unexpected("a value");
    }
  }

  bool literal(std::string_view word, Kind kind) {
    // compare() stops at the end of the text, so a cut-off "tr" is a mismatch and not a read past
    // the end. What follows the word is left to the next state: in "trueX" the X is refused there.
    if (text_.compare(pos_, word.size(), word) != 0) {
      return fail_at(pos_, "invalid literal; expected '" + std::string(word) + "'");
    }
    add(kind, 0, pos_, word.size());
    pos_ += word.size();
    return true;
  }

  bool parse_number() {
    // Works on a local position; pos_ moves only when the whole number is accepted.
    std::size_t start = pos_;
    std::size_t p = pos_;
    auto digit = [&](std::size_t i) {
      return i < text_.size() && text_[i] >= '0' && text_[i] <= '9';
    };
    bool negative = text_[p] == '-';
    if (negative) {
      ++p;
    }
    if (!digit(p)) {
      return fail_at(p, "invalid number; expected a digit");
    }
    // A leading zero stands alone. In "01" the number ends after the 0, and the 1 is then refused
    // as an unexpected byte.
    if (text_[p] == '0') {
      ++p;
    } else {
      while (digit(p)) {
        ++p;
      }
    }
    bool integral = true;
    if (p < text_.size() && text_[p] == '.') {
      integral = false;
      ++p;
      if (!digit(p)) {
        return fail_at(p, "invalid number; expected a digit after '.'");
      }
      while (digit(p)) {
        ++p;
      }
    }
    if (p < text_.size() && (text_[p] == 'e' || text_[p] == 'E')) {
      integral = false;
      ++p;
      if (p < text_.size() && (text_[p] == '+' || text_[p] == '-')) {
        ++p;
      }
      if (!digit(p)) {
        return fail_at(p, "invalid number; expected a digit in the exponent");
      }
      while (digit(p)) {
        ++p;
      }
    }
    std::string_view literal = std::string_view(text_).substr(start, p - start);
    // Float unless the text proves to be an integer that fits 64 bits.
    Kind kind = Kind::Float;
    if (integral) {
      // The sign is cut off because from_chars takes no minus for an unsigned type.
      std::string_view digits = negative ? literal.substr(1) : literal;
      std::uint64_t magnitude = 0;
      auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
      // An integer too large for 64 bits fails here and stays a Float: 18446744073709551615 is
      // Unsigned, one more is not.
      if (ec == std::errc()) {
        // 2^63, the magnitude of the smallest signed value: -9223372036854775808 is an Integer and
        // -9223372036854775809 a Float. "-0" ends up as an Integer too.
        constexpr auto kMinMagnitude =
            static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1;
        if (!negative) {
          kind = Kind::Unsigned;
        } else if (magnitude <= kMinMagnitude) {
          kind = Kind::Integer;
        }
      }
    }
    // Refuses 1e999, and also a plain integer with too many digits for a double. Tiny values that
    // round to zero are accepted.
    if (kind == Kind::Float && !std::isfinite(parse_double(literal))) {
      return fail_at(start, "number out of range");
    }
    add(kind, 0, start, literal.size());
    pos_ = p;
    return true;
  }

  bool parse_string() {
    std::size_t start = ++pos_;  // after the opening quote
    // Fast path: plain text without escapes is kept where it is.
    std::size_t p = start;
    while (p < text_.size()) {
      p = skip_plain_ascii(p);
      if (p >= text_.size()) {
        break;
      }
      auto u = static_cast<unsigned char>(text_[p]);
      if (u == '"') {
        // The node points at the text between the quotes. It carries no flag, because everything
        // that would need an escape on output has led to another branch.
        add(Kind::String, 0, start, p - start);
        pos_ = p + 1;
        return true;
      }
      if (u == '\\') {
        // Everything before the backslash has been checked and only needs copying.
        return parse_escaped_string(start, p);
      }
      if (u < 0x20) {
        return fail_at(p, "invalid string: control character must be escaped");
      }
      // An ordinary byte in a group of eight that also holds a special one, or among the last few
      // bytes of the text.
      if (u < 0x80) {
        ++p;
        continue;
      }
      std::size_t n = utf8_length(p);
      if (n == 0) {
        return fail_at(p, "invalid string: ill-formed UTF-8 byte");
      }
      p += n;
    }
    return fail_at(p, "invalid string: missing closing quote");
  }

  // Skips eight bytes at a time while none of them is a quote, a backslash, a control character
  // or part of a multi-byte sequence; returns where the byte-wise reading must go on.
  std::size_t skip_plain_ascii(std::size_t p) const {
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
    // Gives a non-zero result exactly when some byte of v is zero. The marks may also hit a byte
    // above a zero one, so the result says whether there is one, not where.
    auto has_zero_byte = [](std::uint64_t v) { return (v - kOnes) & ~v & kHigh; };
    while (text_.size() - p >= 8) {
      std::uint64_t w;
      // memcpy reads from any address without alignment trouble. The byte order of the machine
      // does not matter, as all eight bytes get the same test.
      std::memcpy(&w, text_.data() + p, 8);
      // The XOR turns a quote or backslash into a zero byte for has_zero_byte(). The third term
      // finds bytes below 0x20, the last one bytes with the high bit set.
      std::uint64_t special = has_zero_byte(w ^ (kOnes * '"')) | has_zero_byte(w ^ (kOnes * '\\')) |
                              ((w - kOnes * 0x20) & ~w & kHigh) | (w & kHigh);
      if (special != 0) {
        break;
      }
      p += 8;
    }
    return p;
  }

  // Resolves escapes into the arena; `p` is the first backslash.
  bool parse_escaped_string(std::size_t start, std::size_t p) {
    std::string& arena = doc_.arena_;
    // The string's offset counts from here. On a failure the bytes already copied stay in the
    // arena, but parse() then gives up the whole document.
    std::size_t arena_start = arena.size();
    arena.append(text_, start, p - start);
    std::uint8_t flags = JsonDocument::kInArena;
    while (p < text_.size()) {
      auto u = static_cast<unsigned char>(text_[p]);
      if (u == '"') {
        add(Kind::String, flags, arena_start, arena.size() - arena_start);
        pos_ = p + 1;
        return true;
      }
      if (u < 0x20) {
        return fail_at(p, "invalid string: control character must be escaped");
      }
      if (u >= 0x80) {
        std::size_t n = utf8_length(p);
        if (n == 0) {
          return fail_at(p, "invalid string: ill-formed UTF-8 byte");
        }
        arena.append(text_, p, n);
        p += n;
        continue;
      }
      if (u != '\\') {
        arena.push_back(text_[p++]);
        continue;
      }
      if (p + 1 >= text_.size()) {
        return fail_at(p + 1, "invalid string: missing closing quote");
      }
      char e = text_[p + 1];
      // Zero means no short escape applied; 'u' leaves it so and goes on to the hexadecimal digits
      // below.
      char simple = 0;
      switch (e) {
        case '"':
          simple = '"';
          break;
        case '\\':
          simple = '\\';
          break;
        case '/':
          simple = '/';
          break;
        case 'b':
          simple = '\b';
          break;
        case 'f':
          simple = '\f';
          break;
        case 'n':
          simple = '\n';
          break;
        case 'r':
          simple = '\r';
          break;
        case 't':
          simple = '\t';
          break;
        case 'u':
          break;
        default:
          return fail_at(p, "invalid string: unknown escape");
      }
      if (simple != 0) {
        // The slash is the one short escape whose character may also stand unescaped.
        if (simple != '/') {
          flags |= JsonDocument::kNeedsEscape;
        }
        arena.push_back(simple);
        p += 2;
        continue;
      }
      auto first = hex4(p + 2);
      if (!first) {
        return fail_at(p, "invalid string: '\\u' must be followed by four hex digits");
      }
      char32_t cp = *first;
      // Backslash, 'u' and four digits; a surrogate pair takes twice that.
      std::size_t consumed = 6;
      if (cp >= 0xD800 && cp <= 0xDBFF) {
        // Both positions are checked against the end before they are read, and hex4() checks its
        // own range. A missing second half leaves `second` empty.
        auto second = (p + 7 < text_.size() && text_[p + 6] == '\\' && text_[p + 7] == 'u')
                          ? hex4(p + 8)
                          : std::nullopt;
        if (!second || *second < 0xDC00 || *second > 0xDFFF) {
          return fail_at(p, "invalid string: a high surrogate must be followed by a low surrogate");
        }
        cp = 0x10000 + ((cp - 0xD800) << 10) + (*second - 0xDC00);
        consumed = 12;
      } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
        return fail_at(p, "invalid string: a low surrogate without a high surrogate");
      }
      // \u0022 and \u005c (as some encoders write every quote and backslash) need escaping
      // on output just like their short forms.
      if (cp < 0x20 || cp == '"' || cp == '\\') {
        flags |= JsonDocument::kNeedsEscape;
      }
      append_utf8(cp, arena);
      p += consumed;
    }
    return fail_at(p, "invalid string: missing closing quote");
  }

  // Takes exactly four digits in either case, four bits each; too few characters or a wrong one
  // gives nothing, and the caller words the error.
  std::optional<char32_t> hex4(std::size_t p) const {
    if (p + 4 > text_.size()) {
      return std::nullopt;
    }
    char32_t value = 0;
    for (std::size_t i = p; i < p + 4; ++i) {
      char c = text_[i];
      value <<= 4;
      if (c >= '0' && c <= '9') {
        value |= static_cast<char32_t>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        value |= static_cast<char32_t>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        value |= static_cast<char32_t>(c - 'A' + 10);
      } else {
        return std::nullopt;
      }
    }
    return value;
  }

  // Splits the code point into groups of six bits from the low end: U+00E9 becomes C3 A9.
  // Surrogates never arrive here, since the caller pairs or refuses them.
  static void append_utf8(char32_t cp, std::string& out) {
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }

  // Length of the well-formed multi-byte UTF-8 sequence at p, or 0.
  std::size_t utf8_length(std::size_t p) const {
    // Positions past the end read as 0, which is no continuation byte, so a sequence cut off by
    // the end of the text is refused without further checks.
    auto byte = [&](std::size_t i) {
      return i < text_.size() ? static_cast<unsigned char>(text_[i]) : 0;
    };
    unsigned char b0 = byte(p);
    auto cont = [&](std::size_t i) { return (byte(i) & 0xC0) == 0x80; };
    // Lead bytes C0 and C1 could only start overlong forms and are left out.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      return cont(p + 1) ? 2 : 0;
    }
    if (b0 >= 0xE0 && b0 <= 0xEF) {
      unsigned char b1 = byte(p + 1);
      // After E0 a smaller second byte would be an overlong form; after ED a larger one would
      // encode a surrogate.
      bool ok = (b0 == 0xE0)   ? (b1 >= 0xA0 && b1 <= 0xBF)
                : (b0 == 0xED) ? (b1 >= 0x80 && b1 <= 0x9F)
                               : cont(p + 1);
      return ok && cont(p + 2) ? 3 : 0;
    }
    if (b0 >= 0xF0 && b0 <= 0xF4) {
      unsigned char b1 = byte(p + 1);
      // After F0 a smaller second byte would be overlong; after F4 a larger one would lie beyond
      // U+10FFFF.
      bool ok = (b0 == 0xF0)   ? (b1 >= 0x90 && b1 <= 0xBF)
                : (b0 == 0xF4) ? (b1 >= 0x80 && b1 <= 0x8F)
                               : cont(p + 1);
      return ok && cont(p + 2) && cont(p + 3) ? 4 : 0;
    }
    return 0;
  }

 public:
  // Decimal text to double; values beyond the range become infinite, tiny ones zero.
  static double parse_double(std::string_view literal) {
    double value = 0;
    auto [end, ec] = std::from_chars(literal.data(), literal.data() + literal.size(), value);
    if (ec == std::errc()) {
      return value;
    }
    // from_chars leaves the value untouched when it is out of range and does not say in which
    // direction. strtod does, by returning infinity or a value near zero, but needs a terminated
    // string and thus the copy.
    std::string copy(literal);
    return std::strtod(copy.c_str(), nullptr);
  }

 private:
  JsonDocument& doc_;
  std::string_view text_;
  const JsonReadOptions& options_;
  const JsonDocument::StreamedArray* stream_;
  // The next byte to be read; it never goes beyond the end of the text.
  std::size_t pos_ = 0;
  std::vector<Frame> stack_;
  std::size_t element_arena_start_ = 0;  // the streamed element's first byte in the arena
  std::vector<std::string_view> names_;
  std::optional<std::string> error_;
};

Result<JsonDocument, JsonReadError> JsonDocument::parse(std::string text,
                                                        const JsonReadOptions& options) {
  // A StreamedArray without a `select` function means that nothing is streamed.
  return parse(FileText::of(std::move(text)), options, StreamedArray{});
}

Result<JsonDocument, JsonReadError> JsonDocument::parse(FileText text,
                                                        const JsonReadOptions& options) {
  return parse(std::move(text), options, StreamedArray{});
}

Result<JsonDocument, JsonReadError> JsonDocument::parse(std::string text,
                                                        const JsonReadOptions& options,
                                                        const StreamedArray& stream) {
  return parse(FileText::of(std::move(text)), options, stream);
}

Result<JsonDocument, JsonReadError> JsonDocument::parse(FileText text,
                                                        const JsonReadOptions& options,
                                                        const StreamedArray& stream) {
  JsonDocument document;
  // The order matters: the view is taken from the text the document now holds, and the parser
  // copies that view when it is made.
  document.held_ = std::move(text);
  document.text_ = document.held_.view();
  JsonParser parser(document, options, stream.select ? &stream : nullptr);
  if (std::optional<std::string> fault = parser.run()) {
    return JsonReadError{std::move(*fault)};
  }
  return document;
}

// The offset means a place in the arena or in the source text, depending on the node's flag. The
// result is a view, not a copy; one into the arena does not survive the arena being changed while
// parsing goes on.
std::string_view JsonDocument::string(NodeId id) const {
  const Node& n = nodes_[id];
  std::string_view source = (tags_[id] & kInArena) != 0 ? std::string_view(arena_) : text_;
  return source.substr(n.offset, n.length);
}

// The number exactly as written in the source. Numbers are never put in the arena, so no flag is
// consulted.
std::string_view JsonDocument::number_text(NodeId id) const {
  const Node& n = nodes_[id];
  return text_.substr(n.offset, n.length);
}

std::optional<JsonDocument::NodeId> JsonDocument::find(NodeId object, std::string_view name) const {
  // There is no early exit: when a name was allowed twice, the later member replaces the earlier
  // one, as in to_json() and the writer. The result is the node of the value, not of the name.
  // `object` must be an object's node.
  std::optional<NodeId> found;
  NodeId member = object + 1;
  for (std::uint32_t i = 0; i < nodes_[object].length; ++i, member = next(member)) {
    if (string(member) == name) {
      found = member + 1;
    }
  }
  return found;
}

std::vector<JsonDocument::NodeId> JsonDocument::member_names(NodeId object) const {
  // In document order, with a repeated name listed as often as it occurs.
  std::vector<NodeId> names;
  NodeId member = object + 1;
  for (std::uint32_t i = 0; i < nodes_[object].length; ++i, member = next(member)) {
    names.push_back(member);
  }
  return names;
}

std::optional<std::string_view> JsonDocument::repeated_name(NodeId object) const {
  std::uint32_t count = nodes_[object].length;
  // At 16 members that is at most 120 comparisons.
  if (count <= 16) {
    // Few names, as in most objects: every pair is compared, and nothing is allocated.
    NodeId first = object + 1;
    for (std::uint32_t i = 0; i < count; ++i, first = next(first)) {
      NodeId second = next(first);
      std::string_view name = string(first);
      for (std::uint32_t j = i + 1; j < count; ++j, second = next(second)) {
        if (name_equal(name, string(second))) {
          return name;
        }
      }
    }
    return std::nullopt;
  }
  // Larger objects are collected in a list of their own and left to the other overload.
  std::vector<std::string_view> names;
  return repeated_name(object, names);
}

std::optional<std::string_view> JsonDocument::repeated_name(
    NodeId object, std::vector<std::string_view>& names) const {
  // The caller's buffer is emptied but keeps its memory. Its views are of use only until the
  // document changes.
  names.clear();
  if (nodes_[object].length < 2) {
    return std::nullopt;
  }
  NodeId member = object + 1;
  for (std::uint32_t i = 0; i < nodes_[object].length; ++i, member = next(member)) {
    names.push_back(string(member));
  }
  // Names in strictly ascending order, as this program writes its own files, are all
  // different: no sorting needed.
  if (std::adjacent_find(names.begin(), names.end(), std::greater_equal<>()) == names.end()) {
    return std::nullopt;
  }
  // Comparing pairs reports the repeated name that appears first in the object; the sorted search
  // below reports the smallest one. For the order b, a, b, a that is "b" here, while sorting would
  // find "a".
  if (names.size() <= 16) {
    for (std::size_t i = 0; i < names.size(); ++i) {
      for (std::size_t j = i + 1; j < names.size(); ++j) {
        if (names[i] == names[j]) {
          return names[i];
        }
      }
    }
    return std::nullopt;
  }
  std::sort(names.begin(), names.end());
  auto it = std::adjacent_find(names.begin(), names.end());
  if (it != names.end()) {
    return *it;
  }
  return std::nullopt;
}

Json JsonDocument::to_json(NodeId id) const {
  // Recurses once per level, which kMaxDepth keeps within bounds.
  switch (kind(id)) {
    case Kind::Null:
      return Json(nullptr);
    case Kind::False:
      return Json(false);
    case Kind::True:
      return Json(true);
    case Kind::Integer: {
      std::int64_t v = 0;
      std::string_view t = number_text(id);
      // The result needs no check: the parser chose the kind by whether the digits fit. "-0"
      // becomes the integer 0.
      std::from_chars(t.data(), t.data() + t.size(), v);
      return Json(v);
    }
    case Kind::Unsigned: {
      std::uint64_t v = 0;
      std::string_view t = number_text(id);
      std::from_chars(t.data(), t.data() + t.size(), v);
      return Json(v);
    }
    case Kind::Float:
      return Json(JsonParser::parse_double(number_text(id)));
    case Kind::String:
      return Json(std::string(string(id)));
    case Kind::Array: {
      Json array = Json::array();
      NodeId child = id + 1;
      for (std::uint32_t i = 0; i < nodes_[id].length; ++i, child = next(child)) {
        array.push_back(to_json(child));
      }
      return array;
    }
    case Kind::Object: {
      Json object = Json::object();
      NodeId member = id + 1;
      for (std::uint32_t i = 0; i < nodes_[id].length; ++i, member = next(member)) {
        // Assigning through the name lets a later member of the same name overwrite the earlier
        // one.
        object[std::string(string(member))] = to_json(member + 1);
      }
      return object;
    }
  }
  return Json();
}

// Writes a subtree in the program's layout, sorting object members on the way.
class JsonDocumentWriter {
 public:
  // Without a sink, `out` collects the whole text. With one it is a buffer that is emptied in
  // between, and the caller must call flush() at the end.
  JsonDocumentWriter(const JsonDocument& doc, bool pretty, std::string& out, std::ostream* sink)
      : doc_(doc), pretty_(pretty), out_(out), sink_(sink) {}

  void write(JsonDocument::NodeId id, std::size_t depth) {
    using Kind = JsonDocument::Kind;
    const JsonDocument::Node& n = doc_.nodes_[id];
    switch (doc_.kind(id)) {
      case Kind::Null:
        out_ += "null";
        break;
      case Kind::False:
        out_ += "false";
        break;
      case Kind::True:
        out_ += "true";
        break;
      case Kind::Integer:
      case Kind::Unsigned: {
        std::string_view t = doc_.number_text(id);
        // JSON allows one spelling per integer, so the source text can be copied. "-0" is the
        // exception and is written as the 0 that to_json() makes of it.
        out_ += t == "-0" ? "0" : t;
        break;
      }
      case Kind::Float:
        // Formatted anew so that equal values read alike: 1.50 becomes 1.5, and 1E2 becomes 100.0.
        out_ += format_double(JsonParser::parse_double(doc_.number_text(id)));
        break;
      case Kind::String:
        string(id);
        break;
      case Kind::Array: {
        if (n.length == 0) {
          out_ += "[]";
          break;
        }
        out_ += '[';
        JsonDocument::NodeId child = id + 1;
        for (std::uint32_t i = 0; i < n.length; ++i, child = doc_.next(child)) {
          if (i > 0) {
            out_ += ',';
          }
          indent(depth + 1);
          write(child, depth + 1);
        }
        indent(depth);
        out_ += ']';
        break;
      }
      case Kind::Object: {
        if (n.length == 0) {
          out_ += "{}";
          break;
        }
        // The list is specific to this depth. Values written inside the loop use those of deeper
        // levels, so this one stays as it is until the loop ends.
        std::vector<Member>& names = sorted_names(id, depth);
        out_ += '{';
        for (std::size_t i = 0; i < names.size(); ++i) {
          if (i > 0) {
            out_ += ',';
          }
          indent(depth + 1);
          // The name's node goes along with the text because its flag decides about escaping.
          string(names[i].node, names[i].name);
          out_ += pretty_ ? ": " : ":";
          write(names[i].node + 1, depth + 1);
        }
        indent(depth);
        out_ += '}';
        break;
      }
    }
    // Checked after nested values too, so the buffer does not grow with the document: it exceeds a
    // chunk by little more than its last scalar.
    if (sink_ != nullptr && out_.size() >= kChunk) {
      flush();
    }
  }

  void flush() {
    // Without a sink the text belongs to the caller's string and must stay there.
    if (sink_ != nullptr) {
      sink_->write(out_.data(), static_cast<std::streamsize>(out_.size()));
      out_.clear();
    }
  }

 private:
  static constexpr std::size_t kChunk = 1 << 20;

  struct Member {
    std::string_view name;
    // The node of the name; the value is the one after it.
    JsonDocument::NodeId node;
  };

  void indent(std::size_t depth) {
    if (pretty_) {
      out_ += '\n';
      out_.append(depth * 2, ' ');
    }
  }

  void string(JsonDocument::NodeId id) { string(id, doc_.string(id)); }

  void string(JsonDocument::NodeId id, std::string_view s) {
    // The parser has already checked the UTF-8 and set the flag where an escape is needed, so most
    // strings are copied whole.
    if ((doc_.tags_[id] & JsonDocument::kNeedsEscape) == 0) {
      out_ += '"';
      out_ += s;
      out_ += '"';
    } else {
      append_json_string(s, out_);
    }
  }

  // The member names in byte order; of a name given twice only the later member.
  // Each name is looked up once and sorted with its text beside it.
  std::vector<Member>& sorted_names(JsonDocument::NodeId id, std::size_t depth) {
    // Writing may start at a depth above 0, as it does for a record's values; the lists below that
    // depth just stay empty.
    if (scratch_.size() <= depth) {
      scratch_.resize(depth + 1);
    }
    std::vector<Member>& names = scratch_[depth];
    names.clear();
    JsonDocument::NodeId member = id + 1;
    for (std::uint32_t i = 0; i < doc_.nodes_[id].length; ++i, member = doc_.next(member)) {
      names.push_back(Member{doc_.string(member), member});
    }
    auto by_name = [](const Member& a, const Member& b) { return name_less(a.name, b.name); };
    // Skips the sort, and the memory it may take, when the names are in order already.
    if (!std::is_sorted(names.begin(), names.end(), by_name)) {
      // Must be stable: equal names have to keep their document order for the step below to find
      // the later one.
      std::stable_sort(names.begin(), names.end(), by_name);
    }
    // Equal names are adjacent and in document order: keep the last of each run.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < names.size(); ++i) {
      // A name followed by its equal is skipped. With a, b and a second a, the sorted list is a,
      // a, b, and what remains is the second a and b.
      if (i + 1 < names.size() && name_equal(names[i].name, names[i + 1].name)) {
        continue;
      }
      names[kept++] = names[i];
    }
    names.resize(kept);
    return names;
  }

  const JsonDocument& doc_;
  bool pretty_;
  std::string& out_;
  std::ostream* sink_;
  // One list per depth; a deque keeps the outer levels' lists in place while deeper ones are added.
  std::deque<std::vector<Member>> scratch_;
};

void JsonDocument::write(NodeId id, JsonLayout layout, std::string& out) const {
  JsonDocumentWriter(*this, layout == JsonLayout::Pretty, out, nullptr).write(id, 0);
}

void JsonDocument::write(NodeId id, JsonLayout layout, std::ostream& out) const {
  std::string buffer;
  buffer.reserve(2 << 20);  // a chunk and the value that passes its end, mostly
  JsonDocumentWriter writer(*this, layout == JsonLayout::Pretty, buffer, &out);
  writer.write(id, 0);
  // Sends what was gathered since the last full chunk; without it the end of the text would be
  // lost.
  writer.flush();
}

// Integers and fractions share the name "number", and the two boolean kinds share "boolean", as in
// JSON itself.
const char* JsonValue::type_name() const {
  switch (kind()) {
    case JsonDocument::Kind::Null:
      return "null";
    case JsonDocument::Kind::False:
    case JsonDocument::Kind::True:
      return "boolean";
    case JsonDocument::Kind::Integer:
    case JsonDocument::Kind::Unsigned:
    case JsonDocument::Kind::Float:
      return "number";
    case JsonDocument::Kind::String:
      return "string";
    case JsonDocument::Kind::Array:
      return "array";
    case JsonDocument::Kind::Object:
      return "object";
  }
  return "null";
}

std::optional<JsonValue> JsonValue::find(std::string_view name) const {
  // Asking a value that is not an object gives the same answer as a missing member.
  if (kind() != JsonDocument::Kind::Object) {
    return std::nullopt;
  }
  std::optional<JsonDocument::NodeId> found = document_->find(node_, name);
  if (!found) {
    return std::nullopt;
  }
  return JsonValue(document_, *found);
}

std::optional<std::int64_t> JsonValue::int64() const {
  JsonDocument::Kind k = kind();
  // A number with a fraction or exponent is not converted, even when it is whole: 1.0 gives
  // nothing.
  if (k != JsonDocument::Kind::Integer && k != JsonDocument::Kind::Unsigned) {
    return std::nullopt;
  }
  // Unsigned holds what fits 64 bits unsigned, Integer a negative value that fits signed.
  std::string_view text = document_->number_text(node_);
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The Unsigned kind reaches beyond the signed range, so 9223372036854775808 fails here and gives
  // nothing.
  if (ec != std::errc()) {
    return std::nullopt;
  }
  return value;
}

std::optional<std::uint64_t> JsonValue::uint64() const {
  JsonDocument::Kind k = kind();
  if (k == JsonDocument::Kind::Integer) {
    // Negative, except for -0.
    std::optional<std::int64_t> value = int64();
    // "-0" gives 0 and "-5" gives nothing.
    return value == 0 ? std::optional<std::uint64_t>(0) : std::nullopt;
  }
  if (k != JsonDocument::Kind::Unsigned) {
    return std::nullopt;
  }
  std::string_view text = document_->number_text(node_);
  std::uint64_t value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

double JsonValue::number() const {
  // The node must be a number; the kind is not checked here. Integers beyond 2^53 may be rounded.
  return JsonParser::parse_double(document_->number_text(node_));
}

std::vector<JsonValue> JsonValue::elements() const {
  std::vector<JsonValue> elements;
  // A value that is not an array gives the same empty list as an empty array.
  if (kind() != JsonDocument::Kind::Array) {
    return elements;
  }
  elements.reserve(document_->size(node_));
  JsonDocument::NodeId child = node_ + 1;
  for (std::uint32_t i = 0; i < document_->size(node_); ++i, child = document_->next(child)) {
    elements.emplace_back(document_, child);
  }
  return elements;
}

// Compares the compact texts, so white space and member order do not count. Numbers compare as
// written out: 1.0 equals 1.00 but not 1. A value without a document equals a JSON null. Both
// values are written in full on each call.
bool JsonValue::operator==(const JsonValue& other) const {
  std::string mine, theirs;
  write(JsonLayout::Compact, mine);
  other.write(JsonLayout::Compact, theirs);
  return mine == theirs;
}

void JsonValue::write(JsonLayout layout, std::string& out) const {
  if (document_) {
    document_->write(node_, layout, out);
  } else {
    out += "null";
  }
}

void JsonValue::write(JsonLayout layout, std::ostream& out) const {
  if (document_) {
    document_->write(node_, layout, out);
  } else {
    out << "null";
  }
}

namespace {

// Joins several lambdas into one callable, so that std::visit picks the one matching the
// alternative held.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// The record writer of both write_json(JsonRecord) forms: `sink`, when given, receives the text
// in chunks.
std::optional<std::string> write_record(const JsonRecord& record, JsonLayout layout,
                                        std::string& out, std::ostream* sink) {
  const bool pretty = layout == JsonLayout::Pretty;
  // The record's own values first, each as a member (one level deep), so that a fault leaves
  // nothing written.
  std::vector<std::string> own(record.size());
  for (std::size_t i = 0; i < record.size(); ++i) {
    // Checked here because append_json_string(), which writes the name later, does not look at the
    // encoding.
    if (!is_valid_utf8(record[i].name)) {
      return std::string("object key is not valid UTF-8");
    }
    if (const auto* value = std::get_if<OrderedJson>(&record[i].value)) {
      // Written as if one level deep, so that its inner lines line up once it is placed in the
      // record. The entries of parsed values stay empty.
      if (auto fault = write_json(*value, layout, own[i], 1)) {
        return fault;
      }
    }
  }
  auto indent = [&](std::size_t depth) {
    if (pretty) {
      out += '\n';
      out.append(depth * 2, ' ');
    }
  };
  // One writer for the answer's values while they share a document, so that its scratch lists
  // are made once.
  std::optional<JsonDocumentWriter> writer;
  const JsonDocument* writer_document = nullptr;
  auto answer_value = [&](const JsonValue& value, std::size_t depth) {
    if (value.document() == nullptr) {
      out += "null";
      return;
    }
    // A new writer is made only when the document changes. It appends to the same `out` as this
    // function, so text from both stays in order even when the writer empties the buffer into the
    // sink halfway through the record.
    if (writer_document != value.document()) {
      writer.emplace(*value.document(), pretty, out, sink);
      writer_document = value.document();
    }
    writer->write(value.node(), depth);
  };
  if (record.empty()) {
    out += "{}";
  } else {
    out += '{';
    for (std::size_t i = 0; i < record.size(); ++i) {
      if (i > 0) {
        out += ',';
      }
      indent(1);
      append_json_string(record[i].name, out);
      out += pretty ? ": " : ":";
      // The program's own values were rendered above, so their text is copied and the argument
      // ignored.
      std::visit(Overloaded{[&](const OrderedJson&) { out += own[i]; },
                            [&](const JsonValue& value) { answer_value(value, 1); },
                            [&](std::span<const JsonValue> list) {
                              if (list.empty()) {
                                out += "[]";
                                return;
                              }
                              out += '[';
                              for (std::size_t j = 0; j < list.size(); ++j) {
                                if (j > 0) {
                                  out += ',';
                                }
                                indent(2);
                                // Two levels: the list is a member's value, and the element sits
                                // inside the list.
                                answer_value(list[j], 2);
                              }
                              indent(1);
                              out += ']';
                            }},
                 record[i].value);
    }
    indent(0);
    out += '}';
  }
  // Done directly and not through the writer, which does not exist when the record held no parsed
  // value.
  if (sink != nullptr) {
    sink->write(out.data(), static_cast<std::streamsize>(out.size()));
    out.clear();
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> write_json(const JsonRecord& record, JsonLayout layout,
                                      std::ostream& out) {
  std::string buffer;
  return write_record(record, layout, buffer, &out);
}

std::optional<std::string> write_json(const JsonRecord& record, JsonLayout layout,
                                      std::string& out) {
  // Appends to whatever `out` already holds, and leaves it unchanged on a fault.
  return write_record(record, layout, out, nullptr);
}

}  // namespace mibu
