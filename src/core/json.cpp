#include "core/json.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/text.hpp"

namespace mibu {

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

namespace {

// Builds the DOM from SAX events so that duplicate member names can be detected per object.
class DomBuilder {
 public:
  explicit DomBuilder(const JsonReadOptions& options) : options_(options) {}

  bool null() { return place(Json(nullptr)); }
  bool boolean(bool v) { return place(Json(v)); }
  bool number_integer(Json::number_integer_t v) { return place(Json(v)); }
  bool number_unsigned(Json::number_unsigned_t v) { return place(Json(v)); }
  bool number_float(Json::number_float_t v, const std::string& text) {
    if (!std::isfinite(v)) {
      return fail("number out of range: " + text);
    }
    return place(Json(v));
  }
  bool string(std::string& v) { return place(Json(std::move(v))); }
  bool binary(Json::binary_t&) { return fail("binary values are not JSON"); }

  bool start_object(std::size_t) {
    Json* slot = slot_for_new_value();
    *slot = Json::object();
    stack_.push_back(Frame{slot, {}, false});
    return true;
  }
  bool key(std::string& k) {
    Frame& frame = stack_.back();
    if (frame.container->contains(k)) {
      path_scratch();
      if (!options_.duplicate_is_error || options_.duplicate_is_error(path_)) {
        return fail("duplicate key \"" + k + "\" in object at " + describe_json_path(path_));
      }
    }
    frame.pending_key = std::move(k);
    return true;
  }
  bool end_object() {
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) {
    Json* slot = slot_for_new_value();
    *slot = Json::array();
    stack_.push_back(Frame{slot, {}, true});
    return true;
  }
  bool end_array() {
    stack_.pop_back();
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    if (!error_) {
      std::string what = ex.what();
      // Drop the library's "[json.exception.parse_error.101] " tag; keep the position and cause.
      if (auto pos = what.find("] ");
          what.rfind("[json.exception", 0) == 0 && pos != std::string::npos) {
        what.erase(0, pos + 2);
      }
      error_ = std::move(what);
    }
    return false;
  }

  Json take() { return std::move(root_); }
  const std::optional<std::string>& error() const { return error_; }

 private:
  struct Frame {
    Json* container;
    std::string pending_key;
    bool is_array;
  };

  bool fail(std::string message) {
    if (!error_) {
      error_ = std::move(message);
    }
    return false;
  }

  // Path of the innermost open object, as the predicate sees it.
  void path_scratch() {
    path_.clear();
    for (std::size_t i = 1; i < stack_.size(); ++i) {
      const Frame& parent = stack_[i - 1];
      if (parent.is_array) {
        path_.push_back("[" + std::to_string(parent.container->size() - 1) + "]");
      } else {
        path_.push_back(parent.pending_key);
      }
    }
  }

  Json* slot_for_new_value() {
    if (stack_.empty()) {
      return &root_;
    }
    Frame& frame = stack_.back();
    if (frame.is_array) {
      frame.container->push_back(nullptr);
      return &frame.container->back();
    }
    // A later duplicate (where allowed) replaces the earlier member.
    return &(*frame.container)[frame.pending_key];
  }

  bool place(Json value) {
    *slot_for_new_value() = std::move(value);
    return true;
  }

  const JsonReadOptions& options_;
  Json root_;
  std::vector<Frame> stack_;
  JsonPath path_;
  std::optional<std::string> error_;
};

}  // namespace

JsonReadResult read_json(std::string_view text, const JsonReadOptions& options) {
  JsonReadResult result;
  if (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
      static_cast<unsigned char>(text[1]) == 0xBB && static_cast<unsigned char>(text[2]) == 0xBF) {
    result.error = "unexpected byte-order mark at line 1, column 1";
    return result;
  }
  DomBuilder builder(options);
  bool ok = Json::sax_parse(text.begin(), text.end(), &builder, Json::input_format_t::json, true);
  if (!ok || builder.error()) {
    result.error = builder.error().value_or("malformed JSON");
    return result;
  }
  result.value = builder.take();
  return result;
}

// ---- Writing -------------------------------------------------------------------------------

std::string format_double(double value) {
  if (value == 0) {
    return std::signbit(value) ? "-0.0" : "0.0";
  }
  // Shortest round-trip digits in scientific form: d[.ddd]e[+-]xx
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string sci(buf, res.ptr);
  bool negative = sci[0] == '-';
  std::size_t start = negative ? 1 : 0;
  std::size_t e_pos = sci.find('e');
  std::string digits;
  for (std::size_t i = start; i < e_pos; ++i) {
    if (sci[i] != '.') {
      digits += sci[i];
    }
  }
  int exponent = std::atoi(sci.c_str() + e_pos + 1);
  std::string out = negative ? "-" : "";
  if (exponent >= -5 && exponent <= 15) {
    if (exponent < 0) {
      out += "0.";
      out.append(static_cast<std::size_t>(-exponent - 1), '0');
      out += digits;
    } else {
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
  out += std::to_string(exponent < 0 ? -exponent : exponent);
  return out;
}

namespace {

// Returns false on a string that is not valid UTF-8.
bool write_string(std::string_view s, std::string& out) {
  if (!is_valid_utf8(s)) {
    return false;
  }
  out += '"';
  for (char c : s) {
    auto u = static_cast<unsigned char>(c);
    switch (c) {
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
      default:
        if (u < 0x20) {
          char esc[8];
          std::snprintf(esc, sizeof esc, "\\u%04x", u);
          out += esc;
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return true;
}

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
      default:
        return std::string("unsupported JSON value");
    }
  }

 private:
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

std::optional<std::string> write_json(const Json& value, JsonLayout layout, std::string& out) {
  return Writer<Json>(out, layout).write(value, 0);
}

std::optional<std::string> write_json(const OrderedJson& value, JsonLayout layout,
                                      std::string& out) {
  return Writer<OrderedJson>(out, layout).write(value, 0);
}

}  // namespace mibu
