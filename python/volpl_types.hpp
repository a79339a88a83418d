// The VOLPL Python surface shared by its files: the exception type and the
// raising of core errors, the VolplDocument and VolplRecord classes, and
// the Python shapes of diagnostics and field lists.
#pragma once

#include "pyref.hpp"

#include "convert.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "volp/result.hpp"
#include "volp/volpl/document.hpp"
#include "volp/volpl/types.hpp"

namespace volp::py {

// Binds (first, *, validate=False), the signature of every VOLPL function
// that takes a text or a path: `first` must be a str (its UTF-8 view in
// `text`, the object itself in `first_obj`), `validate` is keyword-only
// and must be a bool. False with the binder's TypeError set.
bool bind_volpl_args(const char* function, const char* first, PyObject* const* args, Py_ssize_t nargs,
                     PyObject* kwnames, PyObject** first_obj, std::string_view* text, bool* validate);

// --- VolplError --------------------------------------------------------------

// Creates the exception class once per process; a borrowed reference.
PyObject* volpl_error_type();

// volpl_err: a VolplError for a VOLPL hard error ("VOLPL {kind} at line
// {line}: {message}", with the attributes kind, line and message). Any
// other core error goes to raise_error. Returns nullptr.
PyObject* raise_volpl(const Error& error);
// stream_err: as raise_volpl for a hard error; a read failure becomes an
// OSError "I/O error while reading VOLPL: {description}".
PyObject* raise_volpl_stream(const Error& error);
// A VolplError of kind BlockWithType at line 0 (used by record writing).
PyObject* raise_volpl_block_with_type(const std::string& message);

// --- classes -------------------------------------------------------------------

// The class objects, created once per process; borrowed references, or
// nullptr with an exception set.
PyTypeObject* volpl_document_type();
PyTypeObject* volpl_record_type();

// A new VolplDocument owning `doc`. `text` is the str whose UTF-8 buffer
// the document's string cells point into, or nullptr when the document
// owns its text.
PyObject* make_volpl_document(volpl::VolplDocument&& doc, PyObject* text);

// A new VolplRecord; steals `values` (a dict) and `diagnostics` (a list).
PyObject* make_volpl_record(PyObject* values, PyObject* diagnostics, uint64_t index, uint64_t line,
                            uint64_t field_list);
// A VolplRecord for a record the reader built.
PyObject* volpl_record_to_py(const volpl::VolplRecord& record);

// The field names of a field list as str objects, made once per list and
// shared by every record dict built under it. Empty (with an exception set)
// on failure.
bool field_key_objects(const volpl::FieldList& list, std::vector<Ref>* out);
// A new dict of one record's cells under those keys; string cells are read
// from `base`, boxed cells from `boxes`. With `shape` (a dict of the same
// keys, made by shape_dict), the dict starts as its copy: one allocation
// instead of growing entry by entry.
PyObject* cells_to_dict(const std::vector<Ref>& keys, const volpl::Cell* cells, const char* base,
                        const std::vector<Value>& boxes, StrMaker& strings, PyObject* shape = nullptr);
// A dict of the keys, each holding None.
PyObject* shape_dict(const std::vector<Ref>& keys);

// The Python shapes shared with the streams.
PyObject* diagnostic_to_py(const volpl::Diagnostic& diagnostic);
PyObject* diagnostics_to_py(const std::vector<volpl::Diagnostic>& diagnostics);
PyObject* field_list_to_py(const volpl::FieldList& list);
PyObject* field_lists_to_py(const std::vector<volpl::FieldList>& lists);

}  // namespace volp::py
