/*
 * Turns JSON text into nlohmann values and such values back into text. Reading goes through a
 * JsonDocument, whose root is converted into a tree. Writing has one recursive path: both
 * dump_json and both write_json overloads run the same Writer template, which appends to a string
 * and returns a description of the first fault. dump_json wraps that description in a CliError and
 * drops the partial text. write_json hands it back as it is, with whatever was appended before the
 * fault still in the caller's string.
 */
#include "core/json.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/json_document.hpp"
#include "core/text.hpp"

namespace mibu {

// A segment that begins with '[' counts as an array index and is joined without a dot, the form
// the parser gives its indices. The segments "items", "[0]" and "gId" become "items[0].gId".
std::string describe_json_path(const JsonPath& path) {
  if (path.empty()) {
    return "$";
  }
  std::string out;
  for (const std::string& segment : path) {
    bool index = !segment.empty() && segment[0] == '[';
    if (!index && !out.empty()) {
      out += '.';
    }
    out += segment;
  }
  return out;
}

// The text is copied because the document needs its own to refer to while the tree is built. The
// tree holds its own strings, so the document can go when this returns.
Result<Json, JsonReadError> read_json(std::string_view text, const JsonReadOptions& options) {
  auto parsed = JsonDocument::parse(std::string(text), options);
  if (!parsed.ok()) {
    return JsonReadError{std::move(parsed.error().reason)};
  }
  return parsed.value().to_json(parsed.value().root());
}

// ---- Writing -------------------------------------------------------------------------------

std::string format_double(double value) {
  // The value must be finite, since "inf" and "nan" have no 'e' to split at below; the Writer
  // checks that first. Zero is handled apart because its digits would give no hint of the sign:
  // -0.0 == 0 holds, and signbit tells the two apart.
  if (value == 0) {
    return std::signbit(value) ? "-0.0" : "0.0";
  }
  // Shortest round-trip digits in scientific form: d[.ddd]e[+-]xx
  char buf[64];
  // The longest shortest-form double has 24 characters, as in -1.7976931348623157e+308, so the
  // buffer cannot run out and the error code needs no check.
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string sci(buf, res.ptr);
  bool negative = sci[0] == '-';
  std::size_t start = negative ? 1 : 0;
  std::size_t e_pos = sci.find('e');
  // The digits without the point, to be placed anew: 1234.5 arrives as 1.2345e+03 and gives
  // "12345" with exponent 3.
  std::string digits;
  for (std::size_t i = start; i < e_pos; ++i) {
    if (sci[i] != '.') {
      digits += sci[i];
    }
  }
  int exponent = std::atoi(sci.c_str() + e_pos + 1);
  std::string out = negative ? "-" : "";
  if (exponent >= -5 && exponent <= 15) {
    // The point lies before the first digit: 0.00015 has digits "15" and exponent -4, so three
    // zeros go between "0." and "15".
    if (exponent < 0) {
      out += "0.";
      out.append(static_cast<std::size_t>(-exponent - 1), '0');
      out += digits;
    } else {
      // The exponent plus one is the number of digits before the point. 1500 has digits "15" and
      // four places, so two zeros and ".0" follow; 1234.5 splits into "1234" and "5".
      auto int_len = static_cast<std::size_t>(exponent) + 1;
      if (digits.size() <= int_len) {
        out += digits;
        out.append(int_len - digits.size(), '0');
        out += ".0";
      } else {
        out += digits.substr(0, int_len);
        out += '.';
        out += digits.substr(int_len);
      }
    }
    return out;
  }
  out += digits[0];
  if (digits.size() > 1) {
    out += '.';
    out += digits.substr(1);
  }
  out += 'e';
  out += exponent < 0 ? '-' : '+';
  // Going through the integer drops the zero that to_chars pads short exponents with: e-07 becomes
  // e-7.
  out += std::to_string(exponent < 0 ? -exponent : exponent);
  return out;
}

void append_json_string(std::string_view text, std::string& out) {
  out += '"';
  // Text is copied in runs between characters that need an escape. Bytes from 0x80 up pass through
  // unchecked, so the caller answers for valid UTF-8.
  std::size_t plain = 0;  // start of the run not yet copied
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Without the cast, a signed char would make non-ASCII bytes negative and send them to the
    // escapes.
    auto u = static_cast<unsigned char>(text[i]);
    if (u >= 0x20 && u != '"' && u != '\\') {
      continue;
    }
    out.append(text, plain, i - plain);
    plain = i + 1;
    switch (u) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default: {
        char esc[8];
        std::snprintf(esc, sizeof esc, "\\u%04x", u);
        out += esc;
      }
    }
  }
  out.append(text, plain, text.size() - plain);
  out += '"';
}

namespace {

// Returns false on a string that is not valid UTF-8.
bool write_string(std::string_view s, std::string& out) {
  // Checked before anything is appended, so a refused string leaves no opening quote behind.
  if (!is_valid_utf8(s)) {
    return false;
  }
  append_json_string(s, out);
  return true;
}

// Appends one value and, by recursion, its contents. `depth` is the level of the value itself: its
// elements are indented one level deeper, its closing bracket at `depth`.
template <class J>
class Writer {
 public:
  Writer(std::string& out, JsonLayout layout) : out_(out), pretty_(layout == JsonLayout::Pretty) {}

  // Returns an error description, or nothing on success.
  std::optional<std::string> write(const J& value, int depth) {
    switch (value.type()) {
      case nlohmann::detail::value_t::null:
        out_ += "null";
        return std::nullopt;
      case nlohmann::detail::value_t::boolean:
        out_ += value.template get<bool>() ? "true" : "false";
        return std::nullopt;
      case nlohmann::detail::value_t::number_integer:
        out_ += std::to_string(value.template get<std::int64_t>());
        return std::nullopt;
      case nlohmann::detail::value_t::number_unsigned:
        out_ += std::to_string(value.template get<std::uint64_t>());
        return std::nullopt;
      case nlohmann::detail::value_t::number_float: {
        double d = value.template get<double>();
        // JSON has no notation for infinity or NaN.
        if (!std::isfinite(d)) {
          return std::string("non-finite number");
        }
        out_ += format_double(d);
        return std::nullopt;
      }
      case nlohmann::detail::value_t::string:
        if (!write_string(value.template get_ref<const typename J::string_t&>(), out_)) {
          return std::string("string is not valid UTF-8");
        }
        return std::nullopt;
      case nlohmann::detail::value_t::array: {
        // Returned early because close() would put a line break between the brackets in the pretty
        // layout.
        if (value.empty()) {
          out_ += "[]";
          return std::nullopt;
        }
        out_ += '[';
        bool first = true;
        for (const J& element : value) {
          separator(first, depth + 1);
          if (auto err = write(element, depth + 1)) {
            return err;
          }
        }
        close(depth);
        out_ += ']';
        return std::nullopt;
      }
      case nlohmann::detail::value_t::object: {
        if (value.empty()) {
          out_ += "{}";
          return std::nullopt;
        }
        out_ += '{';
        bool first = true;
        // Members come in the order of J's own container: sorted by key for Json, in insertion
        // order for OrderedJson.
        for (auto it = value.begin(); it != value.end(); ++it) {
          separator(first, depth + 1);
          if (!write_string(it.key(), out_)) {
            return std::string("object key is not valid UTF-8");
          }
          out_ += pretty_ ? ": " : ":";
          if (auto err = write(it.value(), depth + 1)) {
            return err;
          }
        }
        close(depth);
        out_ += '}';
        return std::nullopt;
      }
      // The library's binary and discarded values, which have no JSON form.
      default:
        return std::string("unsupported JSON value");
    }
  }

 private:
  // `first` belongs to the caller's loop and is cleared here, so a comma precedes all items but
  // the first.
  void separator(bool& first, int depth) {
    if (!first) {
      out_ += ',';
    }
    first = false;
    if (pretty_) {
      out_ += '\n';
      out_.append(static_cast<std::size_t>(depth) * 2, ' ');
    }
  }
  void close(int depth) {
    if (pretty_) {
      out_ += '\n';
      out_.append(static_cast<std::size_t>(depth) * 2, ' ');
    }
  }

  std::string& out_;
  bool pretty_;
};

template <class J>
Result<std::string> dump_any(const J& value, JsonLayout layout) {
  std::string out;
  if (auto err = Writer<J>(out, layout).write(value, 0)) {
    return CliError::invalid("json_encode_failed", "序列化输出失败：" + *err);
  }
  return out;
}

}  // namespace

Result<std::string> dump_json(const Json& value, JsonLayout layout) {
  return dump_any(value, layout);
}

Result<std::string> dump_json(const OrderedJson& value, JsonLayout layout) {
  return dump_any(value, layout);
}

std::optional<std::string> write_json(const Json& value, JsonLayout layout, std::string& out,
                                      std::size_t depth) {
  // With depth 1 in the pretty layout, {"a":1} gets its member indented by four spaces and its
  // closing brace by two.
  return Writer<Json>(out, layout).write(value, static_cast<int>(depth));
}

std::optional<std::string> write_json(const OrderedJson& value, JsonLayout layout, std::string& out,
                                      std::size_t depth) {
  return Writer<OrderedJson>(out, layout).write(value, static_cast<int>(depth));
}

}  // namespace mibu
