// The canonical formatter: VOLP text rewritten into a normal form without
// reading it into values. The flag directives go to the top, the keys of
// every level are sorted case-insensitively, every level is re-indented by
// two spaces, comments and blank lines are dropped and top-level sections are
// separated by one blank line. It works on lines and indentation only, so it
// formats text the parser would reject and never evaluates markers, type
// hints or constraints. It never fails.
//
// Flags: the output sets the same flags (llm, lock, tool, schema, active) as
// the input, wherever the input's flag lines stand. Every "!llm", "!lock",
// "!tool", "!schema", "!active" and "#!mode:..." line is taken out of the
// body (the parser never reads them as content: not as keys, items or block
// lines) and the header writes one line per flag that the whole input sets,
// in the order of the lines that set them: "!llm", "!lock", "!tool",
// "!schema" where each first appears, and, when the last mode line leaves
// the document active, "!active" or "#!mode:active" (the form of the line
// from which it stays active; "#!mode: active" is written "#!mode:active").
// A document that ends static gets no mode line. "!include" and "!use" lines
// are key lines of the body, sorted under their first word.
//
// Lines and their places:
// - A key line starts a node; more indented key lines below it are its
//   children (sorted), more indented "- " lines its items (kept in order).
// - The more indented lines under an item belong to that item: they follow
//   it, one level deeper, in their own order (the parser reads them
//   positionally), with their own children sorted.
// - A key line ending in " |" (or " |+") opens a block: every more indented
//   line is its content, kept in order. A " |" block is re-indented
//   uniformly; a " |+" block keeps each line's indentation relative to its
//   first content line.
// - Comment lines ("#", "//") are dropped wherever they stand and never end
//   a level; inside a block, the more indented ones are kept as content.
//   Flag lines are dropped the same way, also inside blocks; the lines under
//   one belong to the key line above it, as the parser reads them.
//   Everything between two "###" lines is dropped, as the parser skips it.
// - Nesting deeper than max_format_depth levels below the top is dropped.
#pragma once

#include <string>
#include <string_view>

namespace volp {

// The canonical form of `text`: at most max_input_bytes of it are read (cut
// on a character boundary); the result always ends with exactly one "\n".
std::string format(std::string_view text);

// "{label} (VOLP):", then a "```volp" fence, the text trimmed of whitespace
// at both ends, and a closing "```" (no newline after it).
std::string to_prompt_block(std::string_view text, std::string_view label = "Memory");

}  // namespace volp
