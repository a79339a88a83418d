// VolplError, VolplDocument and VolplRecord.
//
// A document keeps the core's compact records (cells pointing into the
// input str, which it holds) and builds the list of record dicts once, on
// first use. Field names become str objects once per field list and are
// shared by every record dict.
#include "volpl_types.hpp"

#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include "args.hpp"
#include "convert.hpp"
#include "errors.hpp"
#include "volp/unicode.hpp"
#include "volp/volpl/writer.hpp"

namespace volp::py {

namespace {

using volpl::Cell;
using volpl::CellKind;
using volpl::Diagnostic;
using volpl::FieldDecl;
using volpl::FieldList;
using volpl::VolplDocument;

// Sets a dict item from a new reference (consumed either way).
bool set_item(PyObject* dict, PyObject* key, PyObject* value) {
  // A null value means its constructor already failed with a Python error set, so this returns
  // false without touching the dict. That lets callers chain fallible constructors with ||. The
  // value's reference is dropped whether or not the insert succeeds, because the dict keeps its
  // own.
  if (!value) return false;
  int rc = PyDict_SetItem(dict, key, value);
  Py_DECREF(value);
  return rc == 0;
}

// None when the optional is empty, otherwise a new float. A failed float allocation yields null
// with the error set, which set_item then turns into false.
PyObject* optional_float(const std::optional<double>& value) {
  if (value) return PyFloat_FromDouble(*value);
  Py_RETURN_NONE;
}

PyObject* optional_str(const std::optional<std::string>& value) {
  if (value) return new_str(*value);
  Py_RETURN_NONE;
}

// Interned key objects of the diagnostic and field-list dicts.
struct ShapeKeys {
  // Each member is an interned str made by shape_keys and kept for the rest of the process; it is
  // null until made.
  PyObject* record_index;
  PyObject* line;
  PyObject* kind;
  PyObject* message;
  PyObject* arity;
  PyObject* fields;
  PyObject* name;
  PyObject* type;
  PyObject* block;
  PyObject* required;
  PyObject* readonly;
  PyObject* min;
  PyObject* max;
  PyObject* pattern;
  PyObject* enum_;
};

// Builds the fifteen keys on first call and caches them in function statics. Returns null with the
// Python error set if any key cannot be made. Slots that were already filled are kept, so a later
// call retries only the null ones.
const ShapeKeys* shape_keys() {
  static ShapeKeys keys = {};
  static bool made = false;
  if (made) return &keys;
  struct Named {
    PyObject** slot;
    const char* text;
  };
  const Named names[] = {
      {&keys.record_index, "record_index"}, {&keys.line, "line"}, {&keys.kind, "kind"},
      {&keys.message, "message"},           {&keys.arity, "arity"}, {&keys.fields, "fields"},
      {&keys.name, "name"},                 {&keys.type, "type"}, {&keys.block, "block"},
      {&keys.required, "required"},         {&keys.readonly, "readonly"}, {&keys.min, "min"},
      {&keys.max, "max"},                   {&keys.pattern, "pattern"}, {&keys.enum_, "enum"},
  };
  for (const Named& n : names) {
    if (!*n.slot) *n.slot = PyUnicode_InternFromString(n.text);
    if (!*n.slot) return nullptr;
  }
  // Set only after every slot is filled, so a partial failure is retried rather than handing out
  // null keys.
  made = true;
  return &keys;
}

// --- VolplDocument -------------------------------------------------------------

struct DocumentState {
  // The parsed core document; record_dict reads its cells, boxes and text, and the getters read
  // its remaining fields.
  VolplDocument doc;
  Ref text;     // the str the string cells point into; null when doc owns its text
  Ref records;  // the list of record dicts, once built
  std::vector<std::vector<Ref>> keys;  // per field list: its field names as str
};

// The Python object holds only a pointer to heap-allocated C++ state. This lets the state's
// members be constructed and destroyed by C++ rules rather than living in GC-managed memory;
// make_volpl_document allocates it and document_dealloc deletes it.
struct PyVolplDocument {
  PyObject_HEAD
  DocumentState* state;
};

// Set on first successful call of volpl_document_type and volpl_record_type and then kept; those
// getters hand them out as borrowed references.
PyTypeObject* document_type = nullptr;
PyTypeObject* record_type = nullptr;

// The field-name str objects of one field list, made on first use.
const std::vector<Ref>* field_keys(DocumentState& s, size_t list_index) {
  // Grows the cache lazily to one slot per field list, so any valid list_index is addressable;
  // existing slots keep their keys.
  if (s.keys.size() < s.doc.field_lists.size()) s.keys.resize(s.doc.field_lists.size());
  std::vector<Ref>& keys = s.keys[list_index];
  // An empty vector marks a list not yet built. A field list with no fields therefore stays empty
  // and is rebuilt, at no cost, on each call.
  if (keys.empty() && !field_key_objects(s.doc.field_lists[list_index], &keys)) return nullptr;
  return &keys;
}

// Returns a new reference for one cell. Scalar kinds map directly, string cells are read from base
// at off/len, and boxed cells go through value_to_py with the caller's StrMaker. Example: a Str
// cell with off 10 and len 3 becomes the str of base[10..13).
inline PyObject* cell_to_py(const Cell& cell, const char* base, const std::vector<Value>& boxes,
                            StrMaker& strings) {
  switch (cell.kind) {
    case CellKind::Null: Py_RETURN_NONE;
    case CellKind::False: Py_RETURN_FALSE;
    case CellKind::True: Py_RETURN_TRUE;
    case CellKind::Int: return PyLong_FromLongLong(cell.i);
    case CellKind::Float: return PyFloat_FromDouble(cell.f);
    case CellKind::Str:
      // The ascii flag lets the ASCII-only constructor skip UTF-8 decoding.
      if (cell.ascii) return new_ascii_str(std::string_view(base + cell.off, cell.len));
      return new_str(std::string_view(base + cell.off, cell.len));
    case CellKind::Boxed: return value_to_py(boxes[cell.box], strings);
  }
  // Reached only if kind holds a value outside the enumerators; such a cell becomes None.
  Py_RETURN_NONE;
}

// A new dict for record i.
PyObject* record_dict(DocumentState& s, size_t i, StrMaker& strings) {
  // The field list in effect for record i decides which shared key objects name its cells.
  size_t list_index = s.doc.record_field_lists[i];
  const std::vector<Ref>* keys = field_keys(s, list_index);
  if (!keys) return nullptr;
  // cells_to_dict reads keys.size() cells, so record i must have one cell per field of its list.
  return cells_to_dict(*keys, s.doc.cells(i), s.doc.text().data(), s.doc.boxes(), strings);
}

PyObject* records_list(DocumentState& s) {
  // Returns the cached list as a borrowed reference; callers that hand it to Python add their own
  // reference.
  if (s.records) return s.records.get();
  size_t n = s.doc.size();
  Ref list(PyList_New(static_cast<Py_ssize_t>(n)));
  if (!list) return nullptr;
  // One StrMaker serves every record of the build, so its state carries across records.
  StrMaker strings;
  for (size_t i = 0; i < n; ++i) {
    PyObject* dict = record_dict(s, i, strings);
    // On failure the Ref frees the partly filled list; unset slots are still null, which list
    // deallocation tolerates.
    if (!dict) return nullptr;
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), dict);
  }
  // Stored only after every record succeeded, so a failed build leaves records null and the next
  // access starts over.
  s.records = std::move(list);
  return s.records.get();
}

// The state pointer is set in make_volpl_document before the object is tracked, and cleared only
// in dealloc.
DocumentState& state_of(PyObject* self) { return *reinterpret_cast<PyVolplDocument*>(self)->state; }

// Always raises, so Python code cannot instantiate the class; instances come only from
// make_volpl_document.
PyObject* no_constructor_document(PyTypeObject*, PyObject*, PyObject*) {
  PyErr_SetString(PyExc_TypeError, "No constructor defined for VolplDocument");
  return nullptr;
}

// Untracks before freeing the state so the collector never visits a half-destroyed object. The
// type is released last because a heap type is kept alive by a reference from each of its
// instances.
void document_dealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  PyObject_GC_UnTrack(self);
  delete reinterpret_cast<PyVolplDocument*>(self)->state;
  reinterpret_cast<PyVolplDocument*>(self)->state = nullptr;
  type->tp_free(self);
  Py_DECREF(type);
}

// Reports the heap type and the cached records list to the collector; the state may be null once
// dealloc has started.
int document_traverse(PyObject* self, visitproc visit, void* arg) {
  Py_VISIT(Py_TYPE(self));
  DocumentState* s = reinterpret_cast<PyVolplDocument*>(self)->state;
  if (s) Py_VISIT(s->records.get());
  return 0;
}

// Dropping the cached list breaks any cycle through it; a later records or iter access rebuilds
// it.
int document_clear(PyObject* self) {
  DocumentState* s = reinterpret_cast<PyVolplDocument*>(self)->state;
  if (s) s->records.reset();
  return 0;
}

PyObject* document_version(PyObject* self, void*) { return PyLong_FromUnsignedLong(state_of(self).doc.version); }

// records_list returns a borrowed reference or null. Py_XINCREF makes it the new reference a
// getter must return and lets null pass through with the error set.
PyObject* document_records(PyObject* self, void*) {
  PyObject* list = records_list(state_of(self));
  Py_XINCREF(list);
  return list;
}

// Built afresh on each access, so changing the returned list does not affect the document.
PyObject* document_diagnostics(PyObject* self, void*) { return diagnostics_to_py(state_of(self).doc.diagnostics); }

PyObject* document_field_lists(PyObject* self, void*) { return field_lists_to_py(state_of(self).doc.field_lists); }

// Each element is widened to unsigned long long. Returns a new list, or null with the error set
// after the Ref frees the partial list.
template <class T>
PyObject* int_list(const std::vector<T>& values) {
  Ref list(PyList_New(static_cast<Py_ssize_t>(values.size())));
  if (!list) return nullptr;
  for (size_t i = 0; i < values.size(); ++i) {
    PyObject* item = PyLong_FromUnsignedLongLong(values[i]);
    if (!item) return nullptr;
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item);
  }
  return list.release();
}

PyObject* document_record_field_lists(PyObject* self, void*) {
  return int_list(state_of(self).doc.record_field_lists);
}

PyObject* document_record_lines(PyObject* self, void*) { return int_list(state_of(self).doc.record_lines); }

// An integer argument through __index__; a failure is the binder's
// TypeError naming the argument.
bool index_arg(const char* name, PyObject* obj, Ref* out) {
  PyObject* number = PyNumber_Index(obj);
  if (!number) {
    if (PyErr_ExceptionMatches(PyExc_TypeError)) {
      PyErr_Clear();
      std::string type = type_name(obj);
      PyErr_Format(PyExc_TypeError, "argument '%s': '%s' object cannot be interpreted as an integer", name,
                   type.c_str());
    }
    return false;
  }
  out->reset(number);
  return true;
}

// Takes index positionally or by keyword. Negative ints raise TypeError, as an unsigned conversion
// would, while ints past the last record give None. Example: index -1 raises TypeError; index
// 2**70 overflows upward and returns None.
PyObject* document_field_list_for(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const Param params[] = {{"index", true}};
  PyObject* bound[1];
  if (!bind_args("field_list_for", params, 1, args, nargs, kwnames, bound)) return nullptr;
  Ref number;
  if (!index_arg("index", bound[0], &number)) return nullptr;
  int overflow = 0;
  long long value = PyLong_AsLongLongAndOverflow(number.get(), &overflow);
  // A result of -1 without overflow may be a genuine -1; PyErr_Occurred separates that from a
  // failed conversion.
  if (value == -1 && overflow == 0 && PyErr_Occurred()) return nullptr;
  if (overflow < 0 || (overflow == 0 && value < 0)) {
    PyErr_SetString(PyExc_TypeError, "argument 'index': can't convert negative int to unsigned");
    return nullptr;
  }
  if (overflow > 0) Py_RETURN_NONE;  // beyond any record index
  auto index = static_cast<unsigned long long>(value);
  DocumentState& s = state_of(self);
  // The second test also returns None when the record's field-list index lies past the declared
  // field lists.
  if (index >= s.doc.size() || s.doc.record_field_lists[index] >= s.doc.field_lists.size()) Py_RETURN_NONE;
  return field_list_to_py(s.doc.field_lists[s.doc.record_field_lists[index]]);
}

// Rejects any argument; the JSON text comes entirely from the core document.
PyObject* document_to_json(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  if (!bind_args("to_json", nullptr, 0, args, nargs, kwnames, nullptr)) return nullptr;
  return new_str(state_of(self).doc.to_json());
}

PyObject* document_to_ndjson(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  if (!bind_args("to_ndjson", nullptr, 0, args, nargs, kwnames, nullptr)) return nullptr;
  return new_str(state_of(self).doc.to_ndjson());
}

PyObject* document_to_volpl(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  if (!bind_args("to_volpl", nullptr, 0, args, nargs, kwnames, nullptr)) return nullptr;
  // write_document can fail; its error is raised as a Python exception through raise_volpl.
  Result<std::string> text = volpl::write_document(state_of(self).doc);
  if (!text) return raise_volpl(text.error());
  return new_str(*text);
}

Py_ssize_t document_length(PyObject* self) { return static_cast<Py_ssize_t>(state_of(self).doc.size()); }

// Python-style indexing over any __index__ int, so -1 is the last record. Ints too large for
// Py_ssize_t, in either direction, become PY_SSIZE_T_MAX and fail the range test with IndexError
// instead of OverflowError. Example: with 3 records, key -1 gives i=2, and key -4 gives -1 and
// IndexError.
PyObject* document_subscript(PyObject* self, PyObject* key) {
  Ref number;
  if (!index_arg("index", key, &number)) return nullptr;
  DocumentState& s = state_of(self);
  Py_ssize_t n = static_cast<Py_ssize_t>(s.doc.size());
  Py_ssize_t i = PyLong_AsSsize_t(number.get());
  if (i == -1 && PyErr_Occurred()) {
    if (!PyErr_ExceptionMatches(PyExc_OverflowError)) return nullptr;
    PyErr_Clear();
    i = PY_SSIZE_T_MAX;  // out of range either way
  }
  if (i < 0) i += n;
  if (i < 0 || i >= n) {
    PyErr_SetString(PyExc_IndexError, "VOLPL record index out of range");
    return nullptr;
  }
  // Builds a dict for this one record instead of the cached list, so indexing never forces the
  // full build; field-name keys are still shared through field_keys.
  StrMaker strings;
  return record_dict(s, static_cast<size_t>(i), strings);
}

// Iteration builds and caches the full list on first use. The iterator holds its own reference to
// that list.
PyObject* document_iter(PyObject* self) {
  PyObject* list = records_list(state_of(self));
  if (!list) return nullptr;
  return PyObject_GetIter(list);
}

PyObject* document_repr(PyObject* self) {
  const VolplDocument& doc = state_of(self).doc;
  std::string text = "<VolplDocument version=" + std::to_string(doc.version) +
                     " records=" + std::to_string(doc.size()) + " field_lists=" +
                     std::to_string(doc.field_lists.size()) + " diagnostics=" + std::to_string(doc.diagnostics.size()) +
                     ">";
  return new_str(text);
}

// Getters only, so every attribute is read-only from Python.
PyGetSetDef document_getset[] = {
    {"version", document_version, nullptr, "Format version from the prologue (\xc2\xa7" "4.1).", nullptr},
    {"records", document_records, nullptr, "Records in document order, each a dict (\xc2\xa7" "12.1).", nullptr},
    {"diagnostics", document_diagnostics, nullptr, "Every \xc2\xa7" "11.2 diagnostic, in record order.", nullptr},
    {"field_lists", document_field_lists, nullptr, "Field lists in declaration order (\xc2\xa7" "4.2).", nullptr},
    {"record_field_lists", document_record_field_lists, nullptr,
     "`records[i]` was parsed under `field_lists[record_field_lists[i]]`.", nullptr},
    {"record_lines", document_record_lines, nullptr, "1-based source line of each record's record line.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Casts through a generic function pointer so a fastcall signature fits PyMethodDef's PyCFunction
// field without a direct cast between incompatible function types.
#define VOLP_FASTCALL_METHOD(fn) reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(fn))

// METH_FASTCALL | METH_KEYWORDS matches the (self, args, nargs, kwnames) signature. The first
// docstring line followed by "--" supplies the text signature that inspect reports.
PyMethodDef document_methods[] = {
    {"field_list_for", VOLP_FASTCALL_METHOD(document_field_list_for), METH_FASTCALL | METH_KEYWORDS,
     "field_list_for($self, index)\n--\n\nThe field list in effect for record `index`, or `None`."},
    {"to_json", VOLP_FASTCALL_METHOD(document_to_json), METH_FASTCALL | METH_KEYWORDS,
     "to_json($self)\n--\n\nCanonical JSON **array** projection (\xc2\xa7" "12.1)."},
    {"to_ndjson", VOLP_FASTCALL_METHOD(document_to_ndjson), METH_FASTCALL | METH_KEYWORDS,
     "to_ndjson($self)\n--\n\nCanonical **NDJSON** projection (\xc2\xa7" "12.2)."},
    {"to_volpl", VOLP_FASTCALL_METHOD(document_to_volpl), METH_FASTCALL | METH_KEYWORDS,
     "to_volpl($self)\n--\n\nCanonical VOLPL serialization (\xc2\xa7" "14).\n\n"
     "Raises `VolplError` with kind `Unwritable` when a value has no VOLPL\n"
     "rendering (\xc2\xa7" "14.3) \xe2\x80\x94 unreachable for a parsed document (\xc2\xa7" "14.1)."},
    {nullptr, nullptr, 0, nullptr},
};

constexpr const char* document_doc =
    "A fully parsed VOLPL document (\xc2\xa7" "4\xe2\x80\x93\xc2\xa7" "10).\n\n"
    "Iterating the document yields the record dicts; `diagnostics` holds every\n"
    "\xc2\xa7" "11.2 observation in record order.";

PyType_Slot document_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(no_constructor_document)},
    {Py_tp_dealloc, reinterpret_cast<void*>(document_dealloc)},
    {Py_tp_traverse, reinterpret_cast<void*>(document_traverse)},
    {Py_tp_clear, reinterpret_cast<void*>(document_clear)},
    {Py_tp_getset, document_getset},
    {Py_tp_methods, document_methods},
    {Py_tp_iter, reinterpret_cast<void*>(document_iter)},
    {Py_tp_repr, reinterpret_cast<void*>(document_repr)},
    {Py_mp_length, reinterpret_cast<void*>(document_length)},
    {Py_mp_subscript, reinterpret_cast<void*>(document_subscript)},
    {Py_tp_doc, const_cast<char*>(document_doc)},
    {0, nullptr},
};

// HAVE_GC is needed because instances are created with PyObject_GC_New and hold references that
// traverse reports.
PyType_Spec document_spec = {
    "volp_native.VolplDocument",
    sizeof(PyVolplDocument),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC,
    document_slots,
};

// --- VolplRecord ---------------------------------------------------------------

struct PyVolplRecord {
  // May be null after record_clear; record_values_ref recreates it on access.
  PyObject_HEAD
  PyObject* values;       // dict
  PyObject* diagnostics;  // list
  uint64_t index;
  uint64_t line;
  uint64_t field_list;
};

PyVolplRecord* as_record(PyObject* self) { return reinterpret_cast<PyVolplRecord*>(self); }

PyObject* no_constructor_record(PyTypeObject*, PyObject*, PyObject*) {
  PyErr_SetString(PyExc_TypeError, "No constructor defined for VolplRecord");
  return nullptr;
}

// Py_CLEAR tolerates members that record_clear has already nulled.
void record_dealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  PyObject_GC_UnTrack(self);
  Py_CLEAR(as_record(self)->values);
  Py_CLEAR(as_record(self)->diagnostics);
  type->tp_free(self);
  Py_DECREF(type);
}

int record_traverse(PyObject* self, visitproc visit, void* arg) {
  Py_VISIT(Py_TYPE(self));
  Py_VISIT(as_record(self)->values);
  Py_VISIT(as_record(self)->diagnostics);
  return 0;
}

int record_clear(PyObject* self) {
  Py_CLEAR(as_record(self)->values);
  Py_CLEAR(as_record(self)->diagnostics);
  return 0;
}

// After a clear (only reachable while a cycle is being collected) the
// members are empty; give them back as an empty dict and list.
PyObject* record_values_ref(PyObject* self) {
  // If PyDict_New fails, values stays null and null is returned with the error set.
  if (!as_record(self)->values) as_record(self)->values = PyDict_New();
  return as_record(self)->values;
}

PyObject* record_values(PyObject* self, void*) {
  PyObject* values = record_values_ref(self);
  Py_XINCREF(values);
  return values;
}

PyObject* record_diagnostics(PyObject* self, void*) {
  // Like record_values_ref, this recreates an empty list after a clear; a failed allocation passes
  // null through Py_XINCREF.
  if (!as_record(self)->diagnostics) as_record(self)->diagnostics = PyList_New(0);
  Py_XINCREF(as_record(self)->diagnostics);
  return as_record(self)->diagnostics;
}

PyObject* record_index(PyObject* self, void*) { return PyLong_FromUnsignedLongLong(as_record(self)->index); }
PyObject* record_line(PyObject* self, void*) { return PyLong_FromUnsignedLongLong(as_record(self)->line); }
PyObject* record_field_list(PyObject* self, void*) { return PyLong_FromUnsignedLongLong(as_record(self)->field_list); }

// Returns the very dict that values returns, not a copy, so a change through one is seen through
// the other.
PyObject* record_to_dict(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  if (!bind_args("to_dict", nullptr, 0, args, nargs, kwnames, nullptr)) return nullptr;
  return record_values(self, nullptr);
}

PyObject* record_keys(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  if (!bind_args("keys", nullptr, 0, args, nargs, kwnames, nullptr)) return nullptr;
  PyObject* values = record_values_ref(self);
  return values ? PyDict_Keys(values) : nullptr;
}

// A missing field raises IndexError with the key's str in the message. Errors from the lookup
// itself, such as an unhashable key, propagate as raised.
PyObject* record_subscript(PyObject* self, PyObject* key) {
  PyObject* values = record_values_ref(self);
  if (!values) return nullptr;
  PyObject* item = PyDict_GetItemWithError(values, key);
  if (item) return Py_NewRef(item);
  if (PyErr_Occurred()) return nullptr;
  Ref text(PyObject_Str(key));
  if (!text) return nullptr;
  PyErr_Format(PyExc_IndexError, "no field %U", text.get());
  return nullptr;
}

// -1 signals an error to the length protocol, and record_repr relies on that.
Py_ssize_t record_length(PyObject* self) {
  PyObject* values = record_values_ref(self);
  return values ? PyDict_Size(values) : -1;
}

PyObject* record_repr(PyObject* self) {
  Py_ssize_t n = record_length(self);
  if (n < 0) return nullptr;
  std::string text = "<VolplRecord index=" + std::to_string(as_record(self)->index) +
                     " line=" + std::to_string(as_record(self)->line) + " fields=" + std::to_string(n) + ">";
  return new_str(text);
}

PyGetSetDef record_getset[] = {
    {"values", record_values, nullptr, "The record itself, as a plain dict.", nullptr},
    {"diagnostics", record_diagnostics, nullptr, "Diagnostics produced by this record alone (\xc2\xa7" "11.2).",
     nullptr},
    {"index", record_index, nullptr, "0-based position in the document.", nullptr},
    {"line", record_line, nullptr, "1-based source line of the record line.", nullptr},
    {"field_list", record_field_list, nullptr, "Index into the reader's field lists.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyMethodDef record_methods[] = {
    {"to_dict", VOLP_FASTCALL_METHOD(record_to_dict), METH_FASTCALL | METH_KEYWORDS,
     "to_dict($self)\n--\n\nAlias for `values` \xe2\x80\x94 mirrors `dict(record)` usage."},
    {"keys", VOLP_FASTCALL_METHOD(record_keys), METH_FASTCALL | METH_KEYWORDS, "keys($self)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

constexpr const char* record_doc =
    "One record produced by `volpl_stream_records` \xe2\x80\x94 the values dict plus its\n"
    "position and its own diagnostics (\xc2\xa7" "11.2).";

PyType_Slot record_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(no_constructor_record)},
    {Py_tp_dealloc, reinterpret_cast<void*>(record_dealloc)},
    {Py_tp_traverse, reinterpret_cast<void*>(record_traverse)},
    {Py_tp_clear, reinterpret_cast<void*>(record_clear)},
    {Py_tp_getset, record_getset},
    {Py_tp_methods, record_methods},
    {Py_tp_repr, reinterpret_cast<void*>(record_repr)},
    {Py_mp_length, reinterpret_cast<void*>(record_length)},
    {Py_mp_subscript, reinterpret_cast<void*>(record_subscript)},
    {Py_tp_doc, const_cast<char*>(record_doc)},
    {0, nullptr},
};

PyType_Spec record_spec = {
    "volp_native.VolplRecord",
    sizeof(PyVolplRecord),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC,
    record_slots,
};

}  // namespace

// --- record dicts ------------------------------------------------------------------

bool field_key_objects(const FieldList& list, std::vector<Ref>* out) {
  // Cleared first so `out` holds only this list's keys. It is cleared again on failure, which
  // field_keys reads as "not built".
  out->clear();
  out->reserve(list.fields.size());
  for (const FieldDecl& f : list.fields) {
    Ref key(new_str(f.name));
    if (!key) {
      out->clear();
      return false;
    }
    out->push_back(std::move(key));
  }
  return true;
}

// The result is meant for PyDict_Copy in cells_to_dict. Fields sharing a name collapse into one
// key.
PyObject* shape_dict(const std::vector<Ref>& keys) {
  Ref dict(PyDict_New());
  if (!dict) return nullptr;
  for (const Ref& key : keys) {
    if (PyDict_SetItem(dict.get(), key.get(), Py_None) < 0) return nullptr;
  }
  return dict.release();
}

PyObject* cells_to_dict(const std::vector<Ref>& keys, const Cell* cells, const char* base,
                        const std::vector<Value>& boxes, StrMaker& strings, PyObject* shape) {
  // With a shape, the copy already has every key and each is overwritten in field order. If two
  // fields share a name, the later cell wins either way.
  Ref dict(shape ? PyDict_Copy(shape) : PyDict_New());
  if (!dict) return nullptr;
  for (size_t k = 0; k < keys.size(); ++k) {
    // set_item consumes the cell's new reference even when the insert fails.
    if (!set_item(dict.get(), keys[k].get(), cell_to_py(cells[k], base, boxes, strings))) return nullptr;
  }
  return dict.release();
}

// --- shapes ----------------------------------------------------------------------

PyObject* diagnostic_to_py(const Diagnostic& d) {
  // Keys are interned once and reused for every diagnostic dict.
  const ShapeKeys* k = shape_keys();
  if (!k) return nullptr;
  Ref dict(PyDict_New());
  if (!dict || !set_item(dict.get(), k->record_index, PyLong_FromUnsignedLongLong(d.record_index)) ||
      !set_item(dict.get(), k->line, PyLong_FromUnsignedLongLong(d.line)) ||
      !set_item(dict.get(), k->kind, new_str(volpl::diagnostic_kind_name(d.kind))) ||
      !set_item(dict.get(), k->message, new_str(d.message))) {
    return nullptr;
  }
  return dict.release();
}

PyObject* diagnostics_to_py(const std::vector<Diagnostic>& diagnostics) {
  // Returns null with the error set if any diagnostic fails; the Ref frees the partly filled list.
  Ref list(PyList_New(static_cast<Py_ssize_t>(diagnostics.size())));
  if (!list) return nullptr;
  for (size_t i = 0; i < diagnostics.size(); ++i) {
    PyObject* item = diagnostic_to_py(diagnostics[i]);
    if (!item) return nullptr;
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item);
  }
  return list.release();
}

namespace {

// Builds a dict with nine entries. Type, min, max, pattern and enum are None when the declaration
// leaves them unset, and enum copies the allowed strings in declaration order.
PyObject* field_to_py(const FieldDecl& f, const ShapeKeys* k) {
  Ref dict(PyDict_New());
  if (!dict) return nullptr;
  const std::string* type = f.effective_type();
  PyObject* enum_list = nullptr;
  if (f.constraints.enum_values) {
    const std::vector<std::string>& values = *f.constraints.enum_values;
    enum_list = PyList_New(static_cast<Py_ssize_t>(values.size()));
    if (!enum_list) return nullptr;
    for (size_t i = 0; i < values.size(); ++i) {
      PyObject* item = new_str(values[i]);
      if (!item) {
        Py_DECREF(enum_list);
        return nullptr;
      }
      PyList_SET_ITEM(enum_list, static_cast<Py_ssize_t>(i), item);
    }
  } else {
    // None gets its own reference so set_item can consume it like any other value.
    enum_list = Py_NewRef(Py_None);
  }
  if (!set_item(dict.get(), k->name, new_str(f.name)) ||
      !set_item(dict.get(), k->type, type ? new_str(*type) : Py_NewRef(Py_None)) ||
      !set_item(dict.get(), k->block, PyBool_FromLong(f.block)) ||
      !set_item(dict.get(), k->required, PyBool_FromLong(f.constraints.required)) ||
      !set_item(dict.get(), k->readonly, PyBool_FromLong(f.constraints.readonly)) ||
      !set_item(dict.get(), k->min, optional_float(f.constraints.min)) ||
      !set_item(dict.get(), k->max, optional_float(f.constraints.max)) ||
      !set_item(dict.get(), k->pattern, optional_str(f.constraints.pattern)) ||
      !set_item(dict.get(), k->enum_, enum_list)) {
    return nullptr;
  }
  return dict.release();
}

}  // namespace

// Returns a dict with line, arity and fields, where fields holds one field_to_py dict per declared
// field, in order.
PyObject* field_list_to_py(const FieldList& list) {
  const ShapeKeys* k = shape_keys();
  if (!k) return nullptr;
  Ref fields(PyList_New(static_cast<Py_ssize_t>(list.fields.size())));
  if (!fields) return nullptr;
  for (size_t i = 0; i < list.fields.size(); ++i) {
    PyObject* item = field_to_py(list.fields[i], k);
    if (!item) return nullptr;
    PyList_SET_ITEM(fields.get(), static_cast<Py_ssize_t>(i), item);
  }
  Ref dict(PyDict_New());
  if (!dict || !set_item(dict.get(), k->line, PyLong_FromUnsignedLongLong(list.line)) ||
      !set_item(dict.get(), k->arity, PyLong_FromUnsignedLongLong(list.arity)) ||
      !set_item(dict.get(), k->fields, fields.release())) {
    return nullptr;
  }
  return dict.release();
}

PyObject* field_lists_to_py(const std::vector<FieldList>& lists) {
  Ref list(PyList_New(static_cast<Py_ssize_t>(lists.size())));
  if (!list) return nullptr;
  for (size_t i = 0; i < lists.size(); ++i) {
    PyObject* item = field_list_to_py(lists[i]);
    if (!item) return nullptr;
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item);
  }
  return list.release();
}

// --- classes ---------------------------------------------------------------------

PyTypeObject* volpl_document_type() {
  // Created from the spec on first call and cached. On failure it returns null with the error set,
  // and the next call tries again.
  if (!document_type) document_type = reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&document_spec));
  return document_type;
}

PyTypeObject* volpl_record_type() {
  if (!record_type) record_type = reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&record_spec));
  return record_type;
}

// Stores `text` in the state through Ref::borrow, next to the document whose string cells point
// into its buffer. Returns null with the error set on any failure.
PyObject* make_volpl_document(volpl::VolplDocument&& doc, PyObject* text) {
  PyTypeObject* type = volpl_document_type();
  if (!type) return nullptr;
  PyVolplDocument* self = PyObject_GC_New(PyVolplDocument, type);
  if (!self) return nullptr;
  // Nulled first so that if allocating the state fails, the dealloc run by Py_DECREF deletes a
  // null pointer.
  self->state = nullptr;
  try {
    self->state = new DocumentState{std::move(doc), Ref::borrow(text), Ref(), {}};
  } catch (const std::bad_alloc&) {
    Py_DECREF(self);
    return PyErr_NoMemory();
  }
  // Tracked only once the state is set, so traverse never reads an uninitialised pointer.
  PyObject_GC_Track(self);
  return reinterpret_cast<PyObject*>(self);
}

PyObject* make_volpl_record(PyObject* values, PyObject* diagnostics, uint64_t index, uint64_t line,
                            uint64_t field_list) {
  // Ownership is taken before any check, so both references are released on every early return.
  // This includes the case where either argument is null because its builder failed, which lets
  // callers pass constructor results straight in.
  Ref owned_values(values);
  Ref owned_diagnostics(diagnostics);
  if (!values || !diagnostics) return nullptr;
  PyTypeObject* type = volpl_record_type();
  if (!type) return nullptr;
  PyVolplRecord* self = PyObject_GC_New(PyVolplRecord, type);
  if (!self) return nullptr;
  self->values = owned_values.release();
  self->diagnostics = owned_diagnostics.release();
  self->index = index;
  self->line = line;
  self->field_list = field_list;
  PyObject_GC_Track(self);
  return reinterpret_cast<PyObject*>(self);
}

// Both conversions run before make_volpl_record. If either fails, make_volpl_record releases the
// other and returns null.
PyObject* volpl_record_to_py(const volpl::VolplRecord& record) {
  StrMaker strings;
  return make_volpl_record(value_to_py(record.value, strings), diagnostics_to_py(record.diagnostics), record.index,
                           record.line, record.field_list);
}

}  // namespace volp::py
