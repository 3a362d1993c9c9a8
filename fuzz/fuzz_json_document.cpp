// The JSON reader and the document printer on arbitrary text. Properties:
// - the reader accepts exactly what nlohmann's parser accepts, except for the faults the
//   program refuses on purpose (a byte-order mark, a repeated member name, deep nesting), and
//   reads the same value;
// - the document printer's output, in both layouts, equals dump_json of the same value, is
//   valid UTF-8, comes out the same when streamed, and reads back to the same printed text;
// - member lookup finds the last member of a name, as the printer keeps it;
// - the reader's UTF-8 check of strings agrees with is_valid_utf8, which guards the writer.
#include <sstream>

#include "core/json_document.hpp"
#include "core/output.hpp"
#include "core/text.hpp"
#include "support/fuzz_support.hpp"

namespace {

using mibu::Json;
using mibu::JsonDocument;
using mibu::JsonLayout;

bool refused_on_purpose(const std::string& error) {
  return error.find("byte-order mark") != std::string::npos ||
         error.find("duplicate key") != std::string::npos ||
         error.find("nesting deeper") != std::string::npos;
}

void check_layout(const JsonDocument& doc, JsonLayout layout) {
  std::string printed;
  doc.write(doc.root(), layout, printed);
  FUZZ_CHECK(mibu::is_valid_utf8(printed), printed);

  auto dumped = mibu::dump_json(doc.to_json(doc.root()), layout);
  FUZZ_CHECK(dumped.ok(), printed);
  FUZZ_CHECK(*dumped == printed, "document: " + printed + "\ndump_json: " + *dumped);

  std::ostringstream streamed;
  doc.write(doc.root(), layout, streamed);
  FUZZ_CHECK(streamed.str() == printed, printed);

  if (layout == JsonLayout::Pretty) {
    // The road of a gateway answer to standard output.
    auto shared = std::make_shared<const JsonDocument>(doc);
    std::ostringstream out;
    std::ostringstream err;
    mibu::Output output{out, err, false};
    FUZZ_CHECK(mibu::print_json(mibu::JsonValue(shared, shared->root()), output).ok(), printed);
    FUZZ_CHECK(out.str() == printed + "\n" && err.str().empty(), out.str());
  }

  auto again = JsonDocument::parse(printed);
  FUZZ_CHECK(again.ok(), printed + "\n" + again.error().reason);
  std::string reprinted;
  again.value().write(again.value().root(), layout, reprinted);
  FUZZ_CHECK(reprinted == printed, "first: " + printed + "\nsecond: " + reprinted);
}

void check_lookup(const JsonDocument& doc) {
  if (!doc.is_object(doc.root())) {
    return;
  }
  Json value = doc.to_json(doc.root());
  std::vector<JsonDocument::NodeId> names = doc.member_names(doc.root());
  FUZZ_CHECK(names.size() == doc.size(doc.root()), "member count");
  for (JsonDocument::NodeId name : names) {
    auto found = doc.find(doc.root(), doc.string(name));
    FUZZ_CHECK(found.has_value(), std::string(doc.string(name)));
    FUZZ_CHECK(doc.to_json(*found) == value[std::string(doc.string(name))],
               std::string(doc.string(name)));
  }
}

void check_utf8_agreement(const std::string& text) {
  for (char c : text) {
    if (c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20) {
      return;
    }
  }
  bool as_string = JsonDocument::parse("\"" + text + "\"").ok();
  FUZZ_CHECK(as_string == mibu::is_valid_utf8(text), text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(mibu::fuzz::as_text(data, size));
  check_utf8_agreement(text);
  auto parsed = JsonDocument::parse(text);
  if (text.find('\0') != std::string::npos) {
    // nlohmann stops reading at a NUL byte; for the program it is a fault wherever it stands.
    FUZZ_CHECK(!parsed.ok(), "accepted a NUL byte");
    return 0;
  }
  Json reference = Json::parse(text, nullptr, false);
  if (!parsed.ok()) {
    FUZZ_CHECK(!parsed.error().reason.empty(), text);
    FUZZ_CHECK(reference.is_discarded() || refused_on_purpose(parsed.error().reason),
               "refused: " + parsed.error().reason);
    return 0;
  }
  FUZZ_CHECK(!reference.is_discarded(), "accepted what nlohmann refuses: " + text);
  FUZZ_CHECK(parsed.value().to_json(parsed.value().root()) == reference, text);
  check_layout(parsed.value(), JsonLayout::Pretty);
  check_layout(parsed.value(), JsonLayout::Compact);
  check_lookup(parsed.value());
  return 0;
}
