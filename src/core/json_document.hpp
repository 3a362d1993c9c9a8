#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/file_text.hpp"
#include "core/json.hpp"

namespace mibu {

// A parsed JSON text held compactly: the text itself plus nine bytes per value and per object
// key (an 8-byte node and a tag byte), in document order. Gateway answers can be tens of megabytes;
// this keeps reading and printing them fast and their memory a small multiple of the text.
//
// Navigation: a container's first child is the node right after it; every node knows where its
// subtree ends (next()), which is where its next sibling starts. An object's children are its
// member names, each followed by its value (value = name + 1). Reading follows the rules of
// read_json: strict grammar, UTF-8 strings, integers kept exact, duplicate member names checked
// per object.
class JsonDocument {
 public:
  enum class Kind : std::uint8_t {
    Null,
    False,
    True,
    Integer,
    Unsigned,
    Float,
    String,
    Array,
    Object
  };
  using NodeId = std::uint32_t;

  // The document, or the fault with its position.
  static Result<JsonDocument, JsonReadError> parse(std::string text,
                                                   const JsonReadOptions& options = {});
  // The same over bytes that stay where they are (a mapped file): the document shares them.
  static Result<JsonDocument, JsonReadError> parse(FileText text,
                                                   const JsonReadOptions& options = {});

  // Reading one large array without holding all of it: the array directly inside the top-level
  // value that `select` accepts (given its path, such as {"items"} or {"[0]"}) hands each of its
  // elements to `element` as soon as the element is complete, and then drops it. The document
  // holds one element of that array at a time, and the array reads back as empty. Whatever
  // `element` throws ends the reading.
  struct StreamedArray {
    std::function<bool(const JsonPath& path)> select;
    std::function<void(const JsonDocument& document, NodeId element, std::uint32_t index)> element;
  };
  static Result<JsonDocument, JsonReadError> parse(std::string text, const JsonReadOptions& options,
                                                   const StreamedArray& stream);
  static Result<JsonDocument, JsonReadError> parse(FileText text, const JsonReadOptions& options,
                                                   const StreamedArray& stream);

  JsonDocument() = default;

  NodeId root() const { return 0; }
  Kind kind(NodeId id) const { return static_cast<Kind>(tags_[id] & kKindMask); }
  bool is_object(NodeId id) const { return kind(id) == Kind::Object; }
  bool is_array(NodeId id) const { return kind(id) == Kind::Array; }
  // Elements of an array, members of an object.
  std::uint32_t size(NodeId id) const { return nodes_[id].length; }
  // The node after this one's subtree.
  NodeId next(NodeId id) const {
    if ((tags_[id] & kName) != 0) {
      ++id;  // a member name's subtree is its value's
    }
    return kind(id) >= Kind::Array ? nodes_[id].offset : id + 1;
  }
  // The text of a string or member name, escapes resolved.
  std::string_view string(NodeId id) const;
  // The literal of a number as written.
  std::string_view number_text(NodeId id) const;

  // The value of the last member with that name.
  std::optional<NodeId> find(NodeId object, std::string_view name) const;
  // The member names of an object, in document order.
  std::vector<NodeId> member_names(NodeId object) const;
  // A member name that occurs more than once in the object, if any.
  std::optional<std::string_view> repeated_name(NodeId object) const;

  Json to_json(NodeId id) const;

  // The value in the program's JSON layout; objects are printed with their members sorted by
  // name bytes (a name given twice: the later member). Cannot fail: the text was validated.
  void write(NodeId id, JsonLayout layout, std::string& out) const;
  // The same, streamed to `out` in chunks, followed by nothing.
  void write(NodeId id, JsonLayout layout, std::ostream& out) const;

 private:
  // repeated_name with the caller's list for the names, kept between calls.
  std::optional<std::string_view> repeated_name(NodeId object,
                                                std::vector<std::string_view>& names) const;

  // A scalar's subtree ends at the next node, a member name's where its value's does: only a
  // container keeps where its subtree ends, in place of a text position it does not have.
  struct Node {
    std::uint32_t offset;  // strings and numbers: where the text starts (in text_ or arena_);
                           // containers: the node after the subtree
    std::uint32_t length;  // strings and numbers: bytes; containers: children
  };
  static_assert(sizeof(Node) == 8);
  // A tag holds the kind in its low bits and these flags.
  static constexpr std::uint8_t kKindMask = 0x0F;
  static constexpr std::uint8_t kInArena = 0x10;      // escapes were resolved into arena_
  static constexpr std::uint8_t kNeedsEscape = 0x20;  // holds a quote, backslash or control char
  static constexpr std::uint8_t kName = 0x40;         // an object's member name

  friend class JsonParser;
  friend class JsonDocumentWriter;

  FileText held_;          // keeps the bytes of text_
  std::string_view text_;  // the text parsed
  std::string arena_;
  std::vector<Node> nodes_;
  std::vector<std::uint8_t> tags_;  // one per node
};

// A read-only value inside a parsed document (the document is shared, not copied), or null.
// Answers from the gateway travel as JsonValues so that printing them never builds a tree of
// their own.
class JsonValue {
 public:
  JsonValue() = default;  // null
  JsonValue(std::shared_ptr<const JsonDocument> document, JsonDocument::NodeId node)
      : document_(std::move(document)), node_(node) {}

  bool is_null() const { return !document_ || document_->kind(node_) == JsonDocument::Kind::Null; }
  const JsonDocument* document() const { return document_.get(); }
  JsonDocument::NodeId node() const { return node_; }

  JsonDocument::Kind kind() const {
    return document_ ? document_->kind(node_) : JsonDocument::Kind::Null;
  }
  bool is_object() const { return kind() == JsonDocument::Kind::Object; }
  bool is_array() const { return kind() == JsonDocument::Kind::Array; }
  bool is_string() const { return kind() == JsonDocument::Kind::String; }
  // The JSON type as error texts name it: "null", "boolean", "number", "string", "array" or
  // "object".
  const char* type_name() const;
  // Of an object, the value of the last member with that name.
  std::optional<JsonValue> find(std::string_view name) const;
  // Of a string, its text with escapes resolved.
  std::string_view string() const { return document_->string(node_); }
  // Of a number written without fraction or exponent, its value when it is in the range (-0 is
  // 0); nothing for any other value.
  std::optional<std::int64_t> int64() const;
  std::optional<std::uint64_t> uint64() const;
  // Of any number, its value as a double.
  double number() const;
  // Of an array, its elements, each sharing the document.
  std::vector<JsonValue> elements() const;

  Json to_json() const { return document_ ? document_->to_json(node_) : Json(nullptr); }
  void write(JsonLayout layout, std::string& out) const;
  void write(JsonLayout layout, std::ostream& out) const;

  // The same JSON value: equal when written compact they give the same text (objects compare
  // as the writer orders them; 1 and 1.0 differ).
  bool operator==(const JsonValue& other) const;

 private:
  std::shared_ptr<const JsonDocument> document_;
  JsonDocument::NodeId node_ = 0;
};

// A typed record as the JSON writer takes it: its members in declaration order, each a value the
// record holds itself, a value of a parsed answer, or a list of such values (an array). The
// answer's values are written from their document, never copied into a tree.
struct JsonRecordMember {
  std::string name;
  std::variant<OrderedJson, JsonValue, std::span<const JsonValue>> value;
};
using JsonRecord = std::vector<JsonRecordMember>;

// The record as an object, written exactly as write_json writes an OrderedJson of the same
// members, and streamed to `out` in chunks; followed by nothing. A value of the record's own
// that cannot be written is reported (as write_json does) before anything is written.
std::optional<std::string> write_json(const JsonRecord& record, JsonLayout layout,
                                      std::ostream& out);
// The same, appended to `out`.
std::optional<std::string> write_json(const JsonRecord& record, JsonLayout layout,
                                      std::string& out);

}  // namespace mibu
