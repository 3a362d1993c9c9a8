#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace mibu {

// Bytes read whole that stay where they were read into: a file mapped into memory, storage that
// was never zero-filled, or a text handed over. Immutable; copies share the bytes, which live as
// long as any copy does.
class FileText {
 public:
  FileText() = default;
  FileText(std::string_view bytes, std::shared_ptr<const void> owner)
      : bytes_(bytes), owner_(std::move(owner)) {}
  // Takes the text over (moved once to the heap, so that moving a FileText never moves bytes).
  static FileText of(std::string text) {
    auto held = std::make_shared<const std::string>(std::move(text));
    return FileText(*held, held);
  }

  std::string_view view() const { return bytes_; }
  std::size_t size() const { return bytes_.size(); }

 private:
  std::string_view bytes_;
  std::shared_ptr<const void> owner_;
};

}  // namespace mibu
