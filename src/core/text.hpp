#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mibu {

// Removes leading and trailing Unicode white space (the White_Space property, UTF-8 encoded).
std::string_view trim(std::string_view text);
std::string trim_copy(std::string_view text);

bool is_valid_utf8(std::string_view text);
// The reason given when read text fails that check.
inline constexpr char kNotUtf8Reason[] = "stream did not contain valid UTF-8";

// Decimal integers: ASCII digits with one optional leading '+' (and '-' for the signed form);
// no white space, no other bases, no overflow.
std::optional<std::uint64_t> parse_u64(std::string_view text);
std::optional<std::uint32_t> parse_u32(std::string_view text);
std::optional<std::int64_t> parse_i64(std::string_view text);

std::string to_lower_ascii(std::string_view text);

// Text for a person's terminal. C0 control characters other than line feed and tab, DEL and the
// C1 controls are written as "\u001b"-style escapes, and bytes that are not UTF-8 as "\xff", so
// that text from the gateway or from a file cannot move the cursor, clear the screen, set the
// window title or forge a line of its own. Everything else, Chinese included, is kept as is.
std::string printable_text(std::string_view text);

// The same, with line feeds and tabs escaped too ("\u000a"): for a value from outside the program
// (a gateway message, an account, a cursor, a file name) placed into a line of the program's own
// text, so that it stays within that line and cannot add lines of its own.
std::string one_line_text(std::string_view text);

// The text as one word that a shell takes literally: unchanged when it holds only letters, digits
// and "%+,-./:=@_", otherwise in single quotes (an inner quote written '\''), so that pasting a
// suggested command line never expands $(...), backquotes or variables. Taken as one literal word
// by POSIX shells and PowerShell alike.
std::string shell_quoted(std::string_view text);

// The pieces one after another. Builds the text by appending, which GCC 12 at -O3 does not
// misread as an overlapping copy (-Wrestrict) as it does some chains of operator+.
std::string concat(std::initializer_list<std::string_view> parts);

// The words with the separator between each two.
std::string join(const std::vector<std::string>& words, std::string_view separator);

// Text as roff (a manual page) shows it: backslashes escaped, hyphens as "\-" (so that option
// names can be searched and copied), and a line that starts with a control character protected
// so that it is not read as a request. Chinese text gets a break point after each character, as
// it has no spaces for a line to end at.
std::string roff_text(std::string_view text);
// The same for lines shown as they are (between .nf and .fi): no break points.
std::string roff_literal(std::string_view text);

// The first lines of a manual page in section 1: the title, then left-aligned text without
// hyphenation (Chinese text would otherwise be stretched to both margins).
std::string roff_page_header(std::string_view title, std::string_view program);

// Paths travel through the program as UTF-8 text (command line, environment, messages).
std::filesystem::path path_from_utf8(std::string_view text);
std::string path_to_utf8(const std::filesystem::path& path);

}  // namespace mibu
