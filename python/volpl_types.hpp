// The VOLPL Python surface shared by its files: the VolplDocument and
// VolplRecord classes and the Python shapes of diagnostics and field lists.
// VolplError and the raising of core errors live with every other error in
// errors.hpp: raise_error (a hard error, or a VolplError of any kind built
// with volpl::make_error) and raise_stream_error (the file stream).
#pragma once

#include "errors.hpp"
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

// The names the stream and record-writing files raise by; each goes through
// the one mapping of errors.hpp.
inline PyObject* raise_volpl(const Error& error) { return raise_error(error); }
inline PyObject* raise_volpl_stream(const Error& error) { return raise_stream_error(error); }
inline PyObject* raise_volpl_block_with_type(const std::string& message) {
  return raise_error(volpl::make_error(volpl::VolplErrorKind::BlockWithType, 0, message));
}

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
