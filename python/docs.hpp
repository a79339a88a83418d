// Docstrings of the module functions: signature line, "--", an empty line,
// then the doc text. CPython reads the first part as __text_signature__.
#pragma once

namespace volp::py::doc {

// The module docstring has no signature part, so all of it is plain doc text.
inline constexpr const char* module = "VOLP Python module.";

// CPython takes the text before "--" as __text_signature__ and keeps only what follows the blank
// line as __doc__, so the signature line must list the parameters as the binder accepts them.
inline constexpr const char* parse =
    "parse(text)\n--\n\n"
    "Parse a VOLP string and return a Python dict.";
inline constexpr const char* parse_to_json =
    "parse_to_json(text)\n--\n\n"
    "Parse a VOLP string as JSON. Returns a JSON string (faster for large files).";
// The signature repeats the three parameters that active_args binds: text, then env and base_path
// both defaulting to None.
inline constexpr const char* parse_active_to_json =
    "parse_active_to_json(text, env=None, base_path=None)\n--\n\n"
    "Same as `parse_active` but returns **canonical JSON** (sorted keys) \xe2\x80\x94 eases non-Python callers"
    " (for example a Go or Node.js service that reads the result).";
inline constexpr const char* parse_tool_to_json =
    "parse_tool_to_json(text, env=None, base_path=None)\n--\n\n"
    "Same as `parse_tool` but returns **canonical JSON** string.";
inline constexpr const char* stringify_json =
    "stringify_json(json_text)\n--\n\n"
    "JSON text \xe2\x86\x92 VOLP text (boundary helper for string-only interop).";
// The resolved=False default in the signature matches arg_bool's fallback behaviour, where an
// omitted flag takes the default but an explicit None is rejected.
inline constexpr const char* compile_hex =
    "compile_hex(text, resolved=False)\n--\n\n"
    "`.volpb` bytes as lowercase hex (no `0x` prefix) for environments without raw bytes"
    " (for example a JSON field or a text-only message queue).";
inline constexpr const char* decompile_hex = "decompile_hex(hex)\n--\n\n";
// Two hex characters make one byte, so the 16 characters examined decode to the 8 bytes compared
// against the header.
inline constexpr const char* is_volpb_hex =
    "is_volpb_hex(hex)\n--\n\n"
    "True if decoding the **hex prefix** (up to 16 hex chars \xe2\x86\x92 8 bytes) yields a `.volpb` magic header.";
inline constexpr const char* parse_active =
    "parse_active(text, env=None, base_path=None)\n--\n\n"
    "Parse with engine resolution (!active mode).\n"
    "Accepts optional env dict and base_path for :env and :include resolution.";
inline constexpr const char* parse_tool =
    "parse_tool(text, env=None, base_path=None)\n--\n\n"
    "Parse a `!tool` VOLP string. Returns `{ tool: \"name\", params: { ... } }` for calls,\n"
    "or `{ tools: [ { name, params } ] }` for schema definitions.\n"
    "If the text is also `!active`, markers are resolved before reshaping.";
inline constexpr const char* stringify =
    "stringify(obj)\n--\n\n"
    "Convert a Python dict/list/value back to a VOLP string.";
inline constexpr const char* format =
    "format(text)\n--\n\n"
    "Reformat a VOLP string into canonical form (sorted keys, normalized indentation).";
inline constexpr const char* compile =
    "compile(text, resolved=False)\n--\n\n"
    "Compile a VOLP string into compact binary .volpb format.\n"
    "If `resolved` is true, metadata/includes are stripped and values are resolved.";
inline constexpr const char* decompile =
    "decompile(data)\n--\n\n"
    "Decompile a .volpb binary back into a VOLP string.";
inline constexpr const char* is_volpb =
    "is_volpb(data)\n--\n\n"
    "Check whether bytes start with the .volpb magic header.";
// The default in the signature is written with escaped quotes so that it reads label="Memory"; the
// example lines after it are indented by two spaces and are part of the doc text only.
inline constexpr const char* to_prompt_block =
    "to_prompt_block(text, label=\"Memory\")\n--\n\n"
    "Wrap raw VOLP text in a labeled code block suitable for LLM system prompts.\n"
    "\n"
    "Returns a string like:\n"
    "  Core memory (VOLP):\n"
    "  ```volp\n"
    "  <text>\n"
    "  ```";
inline constexpr const char* diff =
    "diff(a, b)\n--\n\n"
    "Structural diff between two parsed VOLP dicts.\n"
    "Returns `{ \"added\": {...}, \"removed\": {...}, \"changed\": {...}, \"unchanged\": [...] }`.";
inline constexpr const char* diff_json =
    "diff_json(text_a, text_b)\n--\n\n"
    "Structural diff between two VOLP strings. Returns JSON.";
inline constexpr const char* load =
    "load(file_path)\n--\n\n"
    "Load and parse a .volp file. Returns a Python dict.";
inline constexpr const char* load_active =
    "load_active(file_path, base_path=None)\n--\n\n"
    "Load, parse and resolve a .volp file with !active engine. Returns a Python dict.";
inline constexpr const char* save =
    "save(file_path, obj)\n--\n\n"
    "Serialize a Python dict and save to a .volp file.";
inline constexpr const char* from_json =
    "from_json(json_text)\n--\n\n"
    "Convert a JSON string to VOLP text.";

// The bare `*` makes every parameter after text keyword-only; the signature shows None for each,
// and the doc text gives the value each None stands for, such as "en" for lang and 16 for
// max_include_depth.
inline constexpr const char* resolve =
    "resolve(text, *, env=None, base_path=None, lang=None, region=None, packages_dir=None,"
    " max_include_depth=None)\n--\n\n"
    "Parse with engine resolution, every option of the engine at hand.\n"
    "As `parse_active`, plus `lang` (default \"en\") for :i18n, `region` (default \"US\") for :geo,\n"
    "`packages_dir` (default \"./volp_packages\") for !use packages and `max_include_depth`\n"
    "(default 16, at most 64). A document without !active is returned as parsed.";
// A path is built with "." between keys and [i] for list positions, so the third element of list
// hosts under key db reads db.hosts[2].
inline constexpr const char* errors =
    "errors(tree)\n--\n\n"
    "The error values of a resolved tree as a list of `(path, prefix, message)` tuples, sorted by path.\n"
    "`path` joins keys with \".\" and writes list elements as `[i]`; `prefix` names the error\n"
    "(\"CALC_ERR\", \"CONSTRAINT_ERR\", ...) and `message` is the text after it.";
// Unlike parse_tool, env and base_path come after `*` here, so they can only be given by keyword.
inline constexpr const char* tool_schema =
    "tool_schema(text, *, env=None, base_path=None)\n--\n\n"
    "The tools of a `!tool` or `!schema` document as JSON Schema objects for model function calling:\n"
    "`[{\"name\": ..., \"parameters\": {\"type\": \"object\", \"properties\": {...}, \"required\": [...]}}]`.\n"
    "Types come from type hints, else from the values; constraints give minimum/maximum, lengths,\n"
    "enum, pattern and required. If the text is also `!active`, markers are resolved first.";

}  // namespace volp::py::doc
