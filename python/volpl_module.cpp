// Registration of the VOLPL names, and the whole-text functions
// volpl_parse, volpl_load, volpl_to_json and volpl_to_ndjson.
//
// The names are added in a fixed order: the exception, the classes, the
// functions, the constants. The streams and record writing live in their own
// files (volpl_stream.cpp, volpl_write.cpp).
#include <cstddef>
#include <cstring>
#include <iterator>
#include <new>
#include <string>
#include <string_view>

#include "args.hpp"
#include "convert.hpp"
#include "errors.hpp"
#include "functions.hpp"
#include "volp/file_io.hpp"
#include "volp/limits.hpp"
#include "volp/unicode.hpp"
#include "volp/volpl/document.hpp"
#include "volpl_types.hpp"

namespace volp::py {

// The streaming classes: each returns a borrowed reference to its class
// object (created once), or nullptr with an exception set.
PyTypeObject* volpl_stream_type();
PyTypeObject* volpl_file_stream_type();

// The VOLPL functions, in registration order.
VOLP_PY_FUNCTION(volpl_parse);
VOLP_PY_FUNCTION(volpl_load);
// Only declared here: the stream functions and volpl_write are defined with the streaming and
// writing code, and the table below reaches each of them as fn_ followed by its name, as it does
// the four defined in this file.
VOLP_PY_DECLARE(volpl_stream);
VOLP_PY_DECLARE(volpl_stream_records);
VOLP_PY_DECLARE(volpl_stream_file);
VOLP_PY_DECLARE(volpl_stream_file_records);
VOLP_PY_FUNCTION(volpl_to_json);
VOLP_PY_FUNCTION(volpl_to_ndjson);
VOLP_PY_DECLARE(volpl_write);

namespace volpl_doc {

// Each docstring starts with the call signature, a line of two dashes and a blank line; CPython
// takes that first part as the function's __text_signature__ and shows only the rest as help.
inline constexpr const char* volpl_parse =
    "volpl_parse(text, *, validate=False)\n--\n\n"
    "Parse a whole VOLPL document (\xc2\xa7" "4\xe2\x80\x93\xc2\xa7" "10).\n\n"
    "`validate=True` turns on the \xc2\xa7" "8.4 validating mode, which reports declared\n"
    "constraint violations as `ConstraintViolation` diagnostics.\n"
    "Raises `VolplError` on any \xc2\xa7" "11.1 hard error.";
inline constexpr const char* volpl_load =
    "volpl_load(file_path, *, validate=False)\n--\n\n"
    "Read a `.volpl` file and parse it (\xc2\xa7" "4\xe2\x80\x93\xc2\xa7" "10).";
inline constexpr const char* volpl_stream =
    "volpl_stream(text, *, validate=False)\n--\n\n"
    "Stream records without materialising the document (\xc2\xa7" "15.1).\n\n"
    "Returns an iterator of record dicts: `for record in volpl_stream(text): ...`";
inline constexpr const char* volpl_stream_records =
    "volpl_stream_records(text, *, validate=False)\n--\n\n"
    "Like `volpl_stream`, but yields `VolplRecord` objects, which add `index`,\n"
    "`line`, `field_list` and per-record `diagnostics` (\xc2\xa7" "11.2).";
inline constexpr const char* volpl_stream_file =
    "volpl_stream_file(file_path, *, validate=False)\n--\n\n"
    "Stream records straight off disk, without loading the file (\xc2\xa7" "15.1).\n\n"
    "Live memory is one record, bounded by `MAX_VOLPL_RECORD_BYTES` (\xc2\xa7" "13) \xe2\x80\x94 use\n"
    "this instead of `volpl_load` for datasets that do not fit in memory. A\n"
    "malformed document raises `VolplError`; a read failure raises `OSError`.";
inline constexpr const char* volpl_stream_file_records =
    "volpl_stream_file_records(file_path, *, validate=False)\n--\n\n"
    "Like `volpl_stream_file`, but yields `VolplRecord` objects, which add\n"
    "`index`, `line`, `field_list` and per-record `diagnostics` (\xc2\xa7" "11.2).";
inline constexpr const char* volpl_to_json =
    "volpl_to_json(text, *, validate=False)\n--\n\n"
    "VOLPL text \xe2\x86\x92 canonical JSON array (\xc2\xa7" "12.1).";
inline constexpr const char* volpl_to_ndjson =
    "volpl_to_ndjson(text, *, validate=False)\n--\n\n"
    "VOLPL text \xe2\x86\x92 canonical NDJSON (\xc2\xa7" "12.2), one object per line.";
inline constexpr const char* volpl_write =
    "volpl_write(records, fields=None)\n--\n\n"
    "Serialize records to canonical VOLPL text (\xc2\xa7" "14).\n\n"
    "`records` is any iterable of mappings. `fields` declares the columns and\n"
    "their order; when omitted, the field list is synthesized from the keys of\n"
    "the records in first-seen order. Values that have no inline form (objects,\n"
    "arrays, multi-line strings) are promoted to `[block]` automatically (\xc2\xa7" "14.3).\n"
    "Raises `VolplError` with kind `Unwritable` when a value has no VOLPL\n"
    "rendering at all (\xc2\xa7" "14.3).";

}  // namespace volpl_doc

// Binds the one text or path argument and the keyword-only validate flag, which defaults to false.
// The name in `first` picks the conversion: "file_path" goes through arg_path, any other name
// through arg_str. `first_obj` receives the bound object itself, so a caller whose result borrows
// the str's buffer can keep that str.
bool bind_volpl_args(const char* function, const char* first, PyObject* const* args, Py_ssize_t nargs,
                     PyObject* kwnames, PyObject** first_obj, std::string_view* text, bool* validate) {
  // A second positional argument is refused here, before bind_args sees it, so validate can only
  // be passed by keyword, as the `*` in each signature says.
  if (nargs > 1) {
    PyErr_Format(PyExc_TypeError, "%s() takes 1 positional argument but %zd %s given", function, nargs,
                 nargs == 1 ? "was" : "were");
    return false;
  }
  const Param params[] = {{first, true}, {"validate", false}};
  PyObject* bound[2];
  if (!bind_args(function, params, 2, args, nargs, kwnames, bound)) return false;
  *first_obj = bound[0];
  const bool is_path = std::string_view(first) == "file_path";
  // The && stops at the first conversion that fails, leaving its Python error set for the false
  // return.
  return (is_path ? arg_path(first, bound[0], text) : arg_str(first, bound[0], text)) &&
         arg_bool("validate", bound[1], false, validate);
}

namespace {

// Shared body of volpl_to_json and volpl_to_ndjson: `ndjson` picks the converter, a conversion
// error becomes a Python exception through raise_error, and the finished text becomes a new str.
PyObject* export_function(const char* function, bool ndjson, PyObject* const* args, Py_ssize_t nargs,
                          PyObject* kwnames) {
  PyObject* text_obj;
  std::string_view text;
  bool validate = false;
  if (!bind_volpl_args(function, "text", args, nargs, kwnames, &text_obj, &text, &validate)) return nullptr;
  Result<std::string> out = ndjson ? volpl::volpl_to_ndjson(text, validate) : volpl::volpl_to_json(text, validate);
  if (!out) return raise_error(out.error());
  return new_str(*out);
}

}  // namespace

VOLP_PY_FUNCTION(volpl_parse) {
  PyObject* text_obj;
  std::string_view text;
  bool validate = false;
  if (!bind_volpl_args("volpl_parse", "text", args, nargs, kwnames, &text_obj, &text, &validate)) return nullptr;
  // The document's strings point into the str's own UTF-8 buffer; the
  // document holds the str.
  Result<volpl::VolplDocument> doc = volpl::parse_lines_borrowed(text, validate);
  if (!doc) return raise_error(doc.error());
  // Handing text_obj to the document is what keeps that buffer alive; without it the parsed
  // strings would point into freed memory once the caller dropped its str.
  return make_volpl_document(std::move(*doc), text_obj);
}

VOLP_PY_FUNCTION(volpl_load) {
  PyObject* path_obj;
  std::string_view path;
  bool validate = false;
  if (!bind_volpl_args("volpl_load", "file_path", args, nargs, kwnames, &path_obj, &path, &validate)) {
    return nullptr;
  }
  // The whole file is read into memory: devices, FIFOs and sockets, which
  // may never end, are refused (a path with a NUL character too).
  ReadOptions options;
  options.regular_only = true;
  // Signals are checked through check_signals while the file is read, so Ctrl-C can stop a long
  // read.
  options.on_signal = check_signals;
  Result<std::string> text = read_text_file(path, options);
  if (!text) return raise_error(text.error());
  // The text is moved into the parse, so the document needs no Python object to keep it alive,
  // which is why nullptr is passed next instead of a str.
  Result<volpl::VolplDocument> doc = volpl::parse_lines_with(std::move(*text), validate);
  if (!doc) return raise_error(doc.error());
  return make_volpl_document(std::move(*doc), nullptr);
}

// false selects the JSON array form; volpl_to_ndjson below passes true for the NDJSON form.
VOLP_PY_FUNCTION(volpl_to_json) { return export_function("volpl_to_json", false, args, nargs, kwnames); }

VOLP_PY_FUNCTION(volpl_to_ndjson) { return export_function("volpl_to_ndjson", true, args, nargs, kwnames); }

namespace {

using FastFunction = PyObject* (*)(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);

struct FunctionEntry {
  const char* name;
  FastFunction function;
  const char* doc;
};

// Pairs a function's quoted name with its fn_ entry point and its volpl_doc string, so a name
// missing from either of them fails to compile.
#define VOLP_VOLPL_ENTRY(name) {#name, fn_##name, volpl_doc::name}

const FunctionEntry function_table[] = {
    VOLP_VOLPL_ENTRY(volpl_parse),       VOLP_VOLPL_ENTRY(volpl_load),
    VOLP_VOLPL_ENTRY(volpl_stream),      VOLP_VOLPL_ENTRY(volpl_stream_records),
    VOLP_VOLPL_ENTRY(volpl_stream_file), VOLP_VOLPL_ENTRY(volpl_stream_file_records),
    VOLP_VOLPL_ENTRY(volpl_to_json),     VOLP_VOLPL_ENTRY(volpl_to_ndjson),
    VOLP_VOLPL_ENTRY(volpl_write),
};

// Filled at registration with the linked functions; zero-terminated.
PyMethodDef volpl_methods[std::size(function_table) + 1] = {};

// Adds a class under `name`. A null type means creating it failed with an exception set.
// PyModule_AddObject takes over the reference only when it succeeds, so an extra reference is
// taken first and dropped again on failure; the cached type pointer keeps its own.
int add_type(PyObject* module, const char* name, PyTypeObject* type) {
  if (!type) return -1;
  Py_INCREF(type);
  if (PyModule_AddObject(module, name, reinterpret_cast<PyObject*>(type)) < 0) {
    Py_DECREF(type);
    return -1;
  }
  return 0;
}

}  // namespace

// Adds the exception, the four classes, the nine functions and the six constants to `module`;
// returns 0, or -1 with an exception set, and names added before a failure stay on the module.
int register_volpl(PyObject* module) {
  PyObject* error = volpl_error_type();
  if (!error) return -1;
  Py_INCREF(error);
  if (PyModule_AddObject(module, "VolplError", error) < 0) {
    Py_DECREF(error);
    return -1;
  }

  if (add_type(module, "VolplDocument", volpl_document_type()) < 0) return -1;
  if (add_type(module, "VolplRecord", volpl_record_type()) < 0) return -1;
  if (add_type(module, "VolplStream", volpl_stream_type()) < 0) return -1;
  if (add_type(module, "VolplFileStream", volpl_file_stream_type()) < 0) return -1;

  // Copies the table into volpl_methods; the array is one entry longer than the table, so its last
  // entry stays zero and ends the list. The cast through void(*)(void) stores the fast-call
  // signature in the PyCFunction slot, and METH_FASTCALL | METH_KEYWORDS makes CPython call it
  // with (self, args, nargs, kwnames).
  size_t n = 0;
  for (const FunctionEntry& e : function_table) {
    volpl_methods[n++] = {e.name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(e.function)),
                          METH_FASTCALL | METH_KEYWORDS, e.doc};
  }
  // CPython keeps pointers into volpl_methods in the function objects it makes, so the array needs
  // the static storage it has.
  if (PyModule_AddFunctions(module, volpl_methods) < 0) return -1;

  const struct {
    const char* name;
    long long value;
  } constants[] = {
      {"VOLPL_VERSION", volpl_version},
      {"MAX_VOLPL_RECORD_BYTES", static_cast<long long>(max_volpl_record_bytes)},
      {"MAX_VOLPL_FIELDS", static_cast<long long>(max_volpl_fields)},
      {"MAX_VOLPL_FIELD_NAME_BYTES", static_cast<long long>(max_volpl_field_name_bytes)},
      {"MAX_VOLPL_FIELD_LISTS", static_cast<long long>(max_volpl_field_lists)},
      {"MAX_VOLPL_RECORDS", static_cast<long long>(max_volpl_records)},
  };
  // Each constant becomes a Python int; as with the types, its reference is dropped only when
  // adding it fails.
  for (const auto& c : constants) {
    PyObject* value = PyLong_FromLongLong(c.value);
    if (!value) return -1;
    if (PyModule_AddObject(module, c.name, value) < 0) {
      Py_DECREF(value);
      return -1;
    }
  }
  return 0;
}

}  // namespace volp::py
