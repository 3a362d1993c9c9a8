#include "auth/session_file.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "core/json_document.hpp"
#include "core/text.hpp"

namespace mibu {

namespace {

// ---- Encoding ------------------------------------------------------------------------------
// Written straight into the text, in one pass: the time to save grows with the file's size and
// nothing more, however many sessions it holds.

using Fault = std::optional<std::string>;

class SessionWriter {
 public:
  explicit SessionWriter(std::string& out) : out_(out) {}

  void text(const char* name, std::string_view value, bool last = false) {
    member(name);
    if (!is_valid_utf8(value)) {
      fault_ = "string is not valid UTF-8";
      return;
    }
    append_json_string(value, out_);
    end(last);
  }
  void optional_text(const char* name, const std::optional<std::string>& value) {
    if (value) {
      text(name, *value);
    } else {
      null(name);
    }
  }
  template <class Int>
  void integer(const char* name, Int value, bool last = false) {
    member(name);
    out_ += std::to_string(value);
    end(last);
  }
  template <class Int>
  void optional_integer(const char* name, const std::optional<Int>& value) {
    if (value) {
      integer(name, *value);
    } else {
      null(name);
    }
  }

  Fault& fault() { return fault_; }

 private:
  void member(const char* name) {
    out_ += "      \"";
    out_ += name;
    out_ += "\": ";
  }
  void null(const char* name) {
    member(name);
    out_ += "null";
    end(false);
  }
  void end(bool last) { out_ += last ? "\n" : ",\n"; }

  std::string& out_;
  Fault fault_;
};

Fault encode_session(std::string_view key, const PartnerSession& s, std::string& out) {
  out += "    ";
  if (!is_valid_utf8(key)) {
    return std::string("object key is not valid UTF-8");
  }
  append_json_string(key, out);
  out += ": {\n";
  SessionWriter w(out);
  w.text("base_url", s.base_url);
  w.text("account", s.account);
  w.text("token", s.token);
  w.optional_integer("user_id", s.user_id);
  w.optional_text("channel", s.channel);
  w.optional_integer("token_version", s.token_version);
  w.optional_integer("idle_timeout_seconds", s.idle_timeout_seconds);
  w.optional_integer("absolute_expires_at_ms", s.absolute_expires_at_ms);
  // updated_at_ms only when known, so that a session read from an older file is written back
  // exactly as it was.
  w.integer("updated_at_unix", s.updated_at_unix, !s.updated_at_ms.has_value());
  if (s.updated_at_ms) {
    w.integer("updated_at_ms", *s.updated_at_ms, true);
  }
  out += "    }";
  return std::move(w.fault());
}

// ---- Decoding ------------------------------------------------------------------------------
// Straight from the parsed document: a file of a hundred thousand sessions is read in a fraction
// of a second, where building a generic tree first took seconds.

using Kind = JsonDocument::Kind;
using NodeId = JsonDocument::NodeId;

std::string describe_value(const JsonDocument& doc, NodeId node) {
  switch (doc.kind(node)) {
    case Kind::Array:
      return "array";
    case Kind::Object:
      return "object";
    case Kind::Integer:
    case Kind::Unsigned:
    case Kind::Float: {
      // The number as the program writes it (1.0, 1e+20), not as the file spelled it.
      auto text = dump_json(doc.to_json(node), JsonLayout::Compact);
      return "number " + (text ? *text : std::string("?"));
    }
    default:
      return doc.to_json(node).type_name();
  }
}

Fault wrong_type(const JsonPath& path, const char* expected, const JsonDocument& doc,
                 NodeId found) {
  return "invalid type at " + describe_json_path(path) + ": expected " + expected + ", found " +
         describe_value(doc, found);
}

template <class Int>
std::optional<Int> as_integer(const JsonDocument& doc, NodeId node) {
  std::string_view text = doc.number_text(node);
  if (doc.kind(node) == Kind::Unsigned) {
    std::uint64_t u = 0;
    std::from_chars(text.data(), text.data() + text.size(), u);
    if (std::in_range<Int>(u)) {
      return static_cast<Int>(u);
    }
  } else if (doc.kind(node) == Kind::Integer) {
    std::int64_t i = 0;
    std::from_chars(text.data(), text.data() + text.size(), i);
    if (std::in_range<Int>(i)) {
      return static_cast<Int>(i);
    }
  }
  return std::nullopt;
}

template <class Int>
constexpr const char* integer_name() {
  if constexpr (std::is_same_v<Int, std::uint32_t>) {
    return "an unsigned 32-bit integer";
  } else if constexpr (std::is_same_v<Int, std::int32_t>) {
    return "a signed 32-bit integer";
  } else {
    static_assert(std::is_same_v<Int, std::int64_t>);
    return "a signed 64-bit integer";
  }
}

// Reads the members of one object; the first fault found is kept and ends further reading. The
// path is only spelled out for a fault.
class ObjectReader {
 public:
  // With `build` off, texts are checked but not copied out.
  ObjectReader(const JsonDocument& doc, NodeId object, const JsonPath& parent,
               std::string_view name, bool build = true)
      : doc_(doc),
        object_(object),
        next_member_(object + 1),
        parent_(parent),
        name_(name),
        build_(build) {}

  template <class Int>
  void integer(const char* name, Int& out) {
    if (auto v = required(name)) {
      assign_integer(name, *v, out);
    }
  }
  template <class Int>
  void integer(const char* name, std::optional<Int>& out) {
    if (auto v = optional(name)) {
      Int value{};
      if (assign_integer(name, *v, value)) {
        out = value;
      }
    }
  }
  void text(const char* name, std::string& out) {
    if (auto v = required(name)) {
      assign_text(name, *v, out);
    }
  }
  void text(const char* name, std::optional<std::string>& out) {
    if (auto v = optional(name)) {
      std::string value;
      if (assign_text(name, *v, value)) {
        out = std::move(value);
      }
    }
  }
  std::optional<NodeId> object(const char* name) {
    auto v = required(name);
    if (v && !doc_.is_object(*v)) {
      fault_ = wrong_type(member_path(name), "an object", doc_, *v);
      return std::nullopt;
    }
    return v;
  }

  Fault& fault() { return fault_; }

 private:
  // A required member may not be missing; null is then a value of the wrong type.
  std::optional<NodeId> required(const char* name) {
    if (fault_) {
      return std::nullopt;
    }
    auto v = lookup(name);
    if (!v) {
      fault_ =
          "missing member \"" + std::string(name) + "\" in object at " + describe_json_path(path());
    }
    return v;
  }
  // An optional member that is missing or null is absent.
  std::optional<NodeId> optional(const char* name) {
    if (fault_) {
      return std::nullopt;
    }
    auto v = lookup(name);
    if (!v || doc_.kind(*v) == Kind::Null) {
      return std::nullopt;
    }
    return v;
  }

  // The value of the member of that name. Names are unique here (a repetition makes the file
  // unreadable), and members usually come in the order they are read, as this program writes
  // them: the member after the last one found is tried first.
  std::optional<NodeId> lookup(std::string_view name) {
    if (next_index_ < doc_.size(object_) && doc_.string(next_member_) == name) {
      NodeId value = next_member_ + 1;
      next_member_ = doc_.next(next_member_);
      ++next_index_;
      return value;
    }
    return doc_.find(object_, name);
  }

  template <class Int>
  bool assign_integer(const char* name, NodeId v, Int& out) {
    auto value = as_integer<Int>(doc_, v);
    if (!value) {
      fault_ = wrong_type(member_path(name), integer_name<Int>(), doc_, v);
      return false;
    }
    out = *value;
    return true;
  }
  bool assign_text(const char* name, NodeId v, std::string& out) {
    if (doc_.kind(v) != Kind::String) {
      fault_ = wrong_type(member_path(name), "a string", doc_, v);
      return false;
    }
    if (build_) {
      out = doc_.string(v);
    }
    return true;
  }

  JsonPath path() const {
    JsonPath path = parent_;
    if (!name_.empty() || !parent_.empty()) {
      path.emplace_back(name_);
    }
    return path;
  }
  JsonPath member_path(const char* name) const {
    JsonPath path = this->path();
    path.emplace_back(name);
    return path;
  }

  const JsonDocument& doc_;
  NodeId object_;
  NodeId next_member_;
  std::uint32_t next_index_ = 0;
  const JsonPath& parent_;
  std::string_view name_;
  bool build_;
  Fault fault_;
};

const JsonPath kSessionsPath{"sessions"};

Fault decode_session(const JsonDocument& doc, NodeId value, std::string_view key,
                     PartnerSession& out, bool build) {
  if (!doc.is_object(value)) {
    return wrong_type({"sessions", std::string(key)}, "an object", doc, value);
  }
  ObjectReader r(doc, value, kSessionsPath, key, build);
  r.text("base_url", out.base_url);
  r.text("account", out.account);
  r.text("token", out.token);
  r.integer("user_id", out.user_id);
  r.text("channel", out.channel);
  r.integer("token_version", out.token_version);
  r.integer("idle_timeout_seconds", out.idle_timeout_seconds);
  r.integer("absolute_expires_at_ms", out.absolute_expires_at_ms);
  r.integer("updated_at_unix", out.updated_at_unix);
  r.integer("updated_at_ms", out.updated_at_ms);
  return std::move(r.fault());
}

}  // namespace

SessionFileWriter::SessionFileWriter(std::uint32_t version, std::size_t expected_bytes) {
  text_.reserve(expected_bytes + 64);
  text_ += "{\n  \"version\": ";
  text_ += std::to_string(version);
  text_ += ",\n  \"sessions\": {";
}

void SessionFileWriter::add(std::string_view key, const PartnerSession& session) {
  if (fault_) {
    return;
  }
  text_ += empty_ ? "\n" : ",\n";
  empty_ = false;
  if (Fault fault = encode_session(key, session, text_)) {
    fault_ = CliError::storage("序列化会话文件失败：" + *fault);
  }
}

Result<std::string> SessionFileWriter::finish() && {
  if (fault_) {
    return std::move(*fault_);
  }
  text_ += empty_ ? "}" : "\n  }";
  if (!current_.empty()) {
    text_ += ",\n  \"current\": {";
    bool first = true;
    for (const auto& [base, account] : current_) {
      if (!is_valid_utf8(base) || !is_valid_utf8(account)) {
        return CliError::storage("序列化会话文件失败：current account is not valid UTF-8");
      }
      text_ += first ? "\n    " : ",\n    ";
      first = false;
      append_json_string(base, text_);
      text_ += ": ";
      append_json_string(account, text_);
    }
    text_ += "\n  }";
  }
  text_ += "\n}";
  return std::move(text_);
}

Result<std::string> encode_session_file(const SessionStoreFile& store) {
  // About the size of a session as this program writes it, so that the text grows once or twice.
  SessionFileWriter writer(store.version, store.sessions.size() * 400);
  for (const auto& [key, session] : store.sessions) {
    writer.add(key, session);
  }
  writer.set_current(store.current);
  return std::move(writer).finish();
}

namespace {

// The optional member "current": an object of texts, by gateway address.
Fault read_current(const JsonDocument& doc, CurrentAccounts* current) {
  std::optional<NodeId> node = doc.find(doc.root(), "current");
  if (!node || doc.kind(*node) == Kind::Null) {
    return std::nullopt;
  }
  if (!doc.is_object(*node)) {
    return wrong_type({"current"}, "an object", doc, *node);
  }
  for (NodeId name : doc.member_names(*node)) {
    if (doc.kind(name + 1) != Kind::String) {
      return wrong_type({"current", std::string(doc.string(name))}, "a string", doc, name + 1);
    }
    if (current != nullptr) {
      (*current)[std::string(doc.string(name))] = std::string(doc.string(name + 1));
    }
  }
  return std::nullopt;
}

// The reading itself; the version is stored when `version` is given, the current accounts when
// `current` is.
Fault read_session_file(FileText text, std::uint32_t* version, const SessionVisitor& take,
                        const SessionWanted& wanted, CurrentAccounts* current) {
  JsonReadOptions options;
  // Only the session map may repeat a name (the later entry wins); every other repetition,
  // including one inside a session, makes the file unreadable.
  options.duplicate_is_error = [](const JsonPath& object_path) {
    return object_path != kSessionsPath;
  };
  auto parsed = JsonDocument::parse(std::move(text), options);
  if (!parsed.ok()) {
    return std::move(parsed.error().reason);
  }
  const JsonDocument& doc = parsed.value();
  if (!doc.is_object(doc.root())) {
    return wrong_type({}, "an object", doc, doc.root());
  }
  const JsonPath root_path;
  ObjectReader r(doc, doc.root(), root_path, {});
  std::uint32_t unused_version = 0;
  r.integer("version", version != nullptr ? *version : unused_version);
  std::optional<NodeId> sessions = r.object("sessions");
  if (r.fault()) {
    return std::move(r.fault());
  }
  if (Fault fault = read_current(doc, current)) {
    return fault;
  }

  // Sessions are read in byte order of their keys, so the fault reported is that of the first
  // faulty key; of a key given twice only the later entry counts.
  std::vector<NodeId> names = doc.member_names(*sessions);
  auto by_key = [&doc](NodeId a, NodeId b) { return doc.string(a) < doc.string(b); };
  if (!std::is_sorted(names.begin(), names.end(), by_key)) {
    std::stable_sort(names.begin(), names.end(), by_key);
  }
  // One record for all entries, so that its texts keep their buffers from one to the next.
  PartnerSession session;
  for (std::size_t i = 0; i < names.size(); ++i) {
    std::string_view key = doc.string(names[i]);
    if (i + 1 < names.size() && doc.string(names[i + 1]) == key) {
      continue;
    }
    session.base_url.clear();
    session.account.clear();
    session.token.clear();
    session.user_id.reset();
    session.channel.reset();
    session.token_version.reset();
    session.idle_timeout_seconds.reset();
    session.absolute_expires_at_ms.reset();
    session.updated_at_unix = 0;
    session.updated_at_ms.reset();
    const bool build = !wanted || wanted(key);
    if (Fault fault = decode_session(doc, names[i] + 1, key, session, build)) {
      return fault;
    }
    if (build) {
      take(key, session);
    }
  }
  return std::nullopt;
}

}  // namespace

Result<SessionStoreFile, std::string> decode_session_file(std::string text) {
  return decode_session_file(FileText::of(std::move(text)));
}

Result<SessionStoreFile, std::string> decode_session_file(FileText text) {
  SessionStoreFile store;
  auto& sessions = store.sessions;
  auto keep = [&sessions](std::string_view key, const PartnerSession& s) {
    // Keys arrive in ascending order: each goes at the end.
    sessions.emplace_hint(sessions.end(), key, s);
  };
  if (Fault fault = read_session_file(std::move(text), &store.version, keep, {}, &store.current)) {
    return std::move(*fault);
  }
  return store;
}

std::optional<std::string> scan_session_file(std::string text, const SessionVisitor& take,
                                             std::uint32_t* version, CurrentAccounts* current) {
  return read_session_file(FileText::of(std::move(text)), version, take, {}, current);
}

std::optional<std::string> scan_session_file(FileText text, const SessionVisitor& take,
                                             std::uint32_t* version, const SessionWanted& wanted,
                                             CurrentAccounts* current) {
  return read_session_file(std::move(text), version, take, wanted, current);
}

}  // namespace mibu
