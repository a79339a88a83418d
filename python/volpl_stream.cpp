// VolplStream and VolplFileStream, and the four functions that make them:
// volpl_stream, volpl_stream_records, volpl_stream_file and
// volpl_stream_file_records.
//
// A stream keeps one record's cells, reused from record to record, and the
// field names of each field list as str objects. The text stream reads the
// caller's str in place and holds a reference to it; the file stream keeps
// one record of the file in memory. A call that is already advancing a
// stream (reached again from a signal handler or a finalizer run on the
// way) makes the second call fail with "Already borrowed".
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "args.hpp"
#include "convert.hpp"
#include "functions.hpp"
#include "volp/volpl/stream.hpp"
#include "volpl_types.hpp"

namespace volp::py {

// Declared outside the unnamed namespace so that the definitions further down keep the external
// linkage the module registration relies on.
PyTypeObject* volpl_stream_type();
PyTypeObject* volpl_file_stream_type();

namespace {

// Ctrl-C while a file is read: the pending signal handlers run, and a
// handler that raises stops the read.
bool signals_raised(void*) { return PyErr_CheckSignals() < 0; }
// The interrupt check handed to the file reader: a function pointer and a null context passed back
// to it.
const volpl::InterruptCheck python_signals{&signals_raised, nullptr};

// Everything a stream object owns. Exactly one of text and file is set by the open functions
// below. `finished` is set at the end, on a hard error and on running out of memory, after which
// the iterator only stops; `busy` is held by Borrow for one call of stream_next.
struct StreamState {
  std::unique_ptr<volpl::TextStream> text;
  std::unique_ptr<volpl::FileStream> file;
  Ref source;              // the str the text stream reads
  bool yield_records = false;
  bool finished = false;
  bool busy = false;
  volpl::RecordCells cells;
  std::vector<std::vector<Ref>> keys;  // per field list, made on first use
  std::vector<Ref> shapes;             // per field list: its keys, each holding None
  StrMaker strings;

  volpl::ReaderCore& core() { return file ? file->core() : text->core(); }
};

// The Python object: a pointer to a heap StreamState, owned by the object and deleted in
// stream_dealloc.
struct PyVolplStream {
  PyObject_HEAD
  StreamState* state;
};

StreamState& state_of(PyObject* self) { return *reinterpret_cast<PyVolplStream*>(self)->state; }

// Class objects made on first request by the two functions near the end, then kept for the life of
// the process.
PyTypeObject* text_stream_type = nullptr;
PyTypeObject* file_stream_type = nullptr;

// Marks a stream busy for one call.
class Borrow {
 public:
  explicit Borrow(StreamState& s) : s_(s) { s_.busy = true; }
  // Clearing busy in the destructor ends the borrow on every return path of stream_next, errors
  // included.
  ~Borrow() { s_.busy = false; }
  Borrow(const Borrow&) = delete;
  Borrow& operator=(const Borrow&) = delete;

 private:
  StreamState& s_;
};

// Makes sure the key strs and the shape dict for field list `list_index` exist. Field lists can be
// declared while the stream runs, so both vectors first grow to the reader's current count: with
// three lists and one built, two empty entries are added. If the shape dict can't be made the keys
// are cleared, so a later call builds both again instead of finding keys with no shape.
bool keys_for(StreamState& s, size_t list_index) {
  const std::vector<volpl::FieldList>& lists = s.core().field_lists();
  if (s.keys.size() < lists.size()) {
    s.keys.resize(lists.size());
    s.shapes.resize(lists.size());
  }
  std::vector<Ref>& keys = s.keys[list_index];
  if (!keys.empty()) return true;
  if (!field_key_objects(lists[list_index], &keys)) return false;
  s.shapes[list_index].reset(shape_dict(keys));
  if (!s.shapes[list_index]) {
    keys.clear();
    return false;
  }
  return true;
}

// The record now in s.cells as the stream yields it.
PyObject* yield_record(StreamState& s) {
  const volpl::RecordCells& c = s.cells;
  if (!keys_for(s, c.field_list)) return nullptr;
  PyObject* values = cells_to_dict(s.keys[c.field_list], c.cells.data(), c.base.data(), c.boxes, s.strings,
                                   s.shapes[c.field_list].get());
  // With plain dicts requested, or when the dict failed with an error set, the dict or nullptr
  // goes back as it is; otherwise it is wrapped with the record's diagnostics, index, line and
  // field-list index.
  if (!s.yield_records || !values) return values;
  return make_volpl_record(values, diagnostics_to_py(c.diagnostics), c.index, c.line, c.field_list);
}

PyObject* stream_next(PyObject* self) {
  StreamState& s = state_of(self);
  // The busy check comes before everything else: a nested call from a signal handler or finalizer
  // must not touch cells the outer call is filling.
  if (s.busy) {
    PyErr_SetString(PyExc_RuntimeError, "Already borrowed");
    return nullptr;
  }
  // A null return with no exception set is how tp_iternext signals StopIteration.
  if (s.finished) return nullptr;
  Borrow borrow(s);
  Result<bool> more = false;
  try {
    more = s.file ? s.file->next_cells(s.cells, python_signals) : s.text->next_cells(s.cells);
  } catch (const std::bad_alloc&) {
    s.finished = true;
    return PyErr_NoMemory();
  }
  if (!more) {
    if (s.file && !s.file->done() && PyErr_Occurred()) return nullptr;  // interrupted; resumable
    // Any other failure ends the stream; an exception already set is raised as it is, and
    // otherwise the file stream's error goes through raise_volpl_stream and the text stream's
    // through raise_volpl.
    s.finished = true;
    if (PyErr_Occurred()) return nullptr;
    return s.file ? raise_volpl_stream(more.error()) : raise_volpl(more.error());
  }
  // A false result means no records are left.
  if (!*more) {
    s.finished = true;
    return nullptr;
  }
  return yield_record(s);
}

// The type is read before tp_free and released after it, since each instance of a heap type made
// with PyType_FromSpec holds a reference to its type. Deleting the state also releases the source
// Ref of a text stream.
void stream_dealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  // Closes the file.
  delete reinterpret_cast<PyVolplStream*>(self)->state;
  reinterpret_cast<PyVolplStream*>(self)->state = nullptr;
  type->tp_free(self);
  Py_DECREF(type);
}

PyObject* stream_version(PyObject* self, void*) { return PyLong_FromUnsignedLong(state_of(self).core().version()); }

PyObject* stream_field_lists(PyObject* self, void*) { return field_lists_to_py(state_of(self).core().field_lists()); }

PyObject* stream_trailing_diagnostics(PyObject* self, void*) {
  return diagnostics_to_py(state_of(self).core().pending_diagnostics());
}

// Streams are made only by the four functions below; a tp_new that raises stops the classes from
// being called directly.
PyObject* no_text_constructor(PyTypeObject*, PyObject*, PyObject*) {
  PyErr_SetString(PyExc_TypeError, "No constructor defined for VolplStream");
  return nullptr;
}

PyObject* no_file_constructor(PyTypeObject*, PyObject*, PyObject*) {
  PyErr_SetString(PyExc_TypeError, "No constructor defined for VolplFileStream");
  return nullptr;
}

constexpr const char* version_doc = "Format version from the prologue (\xc2\xa7" "4.1).";
constexpr const char* field_lists_doc = "Field lists seen so far, in declaration order (\xc2\xa7" "4.2).";

PyGetSetDef text_getset[] = {
    {"version", stream_version, nullptr, version_doc, nullptr},
    {"field_lists", stream_field_lists, nullptr, field_lists_doc, nullptr},
    {"trailing_diagnostics", stream_trailing_diagnostics, nullptr,
     "Diagnostics found after the last record \xe2\x80\x94 `OrphanBlockLine` at end of\n"
     "input (\xc2\xa7" "11.2). Empty until iteration finishes.",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyGetSetDef file_getset[] = {
    {"version", stream_version, nullptr, version_doc, nullptr},
    {"field_lists", stream_field_lists, nullptr, field_lists_doc, nullptr},
    {"trailing_diagnostics", stream_trailing_diagnostics, nullptr,
     "Diagnostics recorded after the last record (\xc2\xa7" "11.2).", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

constexpr const char* text_doc =
    "Iterator over the records of an in-memory VOLPL document.\n\n"
    "Yields record dicts, or `VolplRecord` objects when built by\n"
    "`volpl_stream_records`. A hard error (\xc2\xa7" "11.1) is raised from `__next__` and\n"
    "ends the iteration.";

constexpr const char* file_doc =
    "Iterator over the records of a VOLPL **file**, read incrementally (\xc2\xa7" "15.1).\n\n"
    "The document is never held in memory: live memory is one record, bounded by\n"
    "`MAX_VOLPL_RECORD_BYTES` (\xc2\xa7" "13). A malformed document raises `VolplError`; a\n"
    "failed read raises `OSError`.";

PyType_Slot text_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(no_text_constructor)},
    {Py_tp_dealloc, reinterpret_cast<void*>(stream_dealloc)},
    {Py_tp_iter, reinterpret_cast<void*>(PyObject_SelfIter)},
    {Py_tp_iternext, reinterpret_cast<void*>(stream_next)},
    {Py_tp_getset, text_getset},
    {Py_tp_doc, const_cast<char*>(text_doc)},
    {0, nullptr},
};

PyType_Slot file_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(no_file_constructor)},
    {Py_tp_dealloc, reinterpret_cast<void*>(stream_dealloc)},
    {Py_tp_iter, reinterpret_cast<void*>(PyObject_SelfIter)},
    {Py_tp_iternext, reinterpret_cast<void*>(stream_next)},
    {Py_tp_getset, file_getset},
    {Py_tp_doc, const_cast<char*>(file_doc)},
    {0, nullptr},
};

// The module part of the name sets __module__. The flags leave out Py_TPFLAGS_BASETYPE, so neither
// class can be subclassed.
PyType_Spec text_spec = {"volp_native.VolplStream", sizeof(PyVolplStream), 0, Py_TPFLAGS_DEFAULT, text_slots};
PyType_Spec file_spec = {"volp_native.VolplFileStream", sizeof(PyVolplStream), 0, Py_TPFLAGS_DEFAULT, file_slots};

// A new stream object owning `state`.
PyObject* make_stream(PyTypeObject* type, std::unique_ptr<StreamState> state) {
  if (!type) return nullptr;
  PyVolplStream* self = PyObject_New(PyVolplStream, type);
  if (!self) return nullptr;
  self->state = state.release();
  return reinterpret_cast<PyObject*>(self);
}

// Shared body of volpl_stream and volpl_stream_records; yield_records picks dicts or VolplRecord
// objects. A bad_alloc from building the stream or its state becomes MemoryError.
PyObject* open_text(const char* function, bool yield_records, PyObject* const* args, Py_ssize_t nargs,
                    PyObject* kwnames) {
  PyObject* text_obj;
  std::string_view text;
  bool validate = false;
  if (!bind_volpl_args(function, "text", args, nargs, kwnames, &text_obj, &text, &validate)) return nullptr;
  try {
    // The stream reads the str's own UTF-8 buffer and holds the str.
    Result<std::unique_ptr<volpl::TextStream>> stream = volpl::TextStream::borrow(text, validate);
    if (!stream) return raise_volpl(stream.error());
    auto state = std::make_unique<StreamState>();
    state->text = std::move(*stream);
    state->source = Ref::borrow(text_obj);
    state->yield_records = yield_records;
    return make_stream(volpl_stream_type(), std::move(state));
  } catch (const std::bad_alloc&) {
    return PyErr_NoMemory();
  }
}

// Shared body of the two file functions. The path goes to FileStream::open as a std::string copy,
// with the same interrupt check that next_cells uses later.
PyObject* open_file(const char* function, bool yield_records, PyObject* const* args, Py_ssize_t nargs,
                    PyObject* kwnames) {
  PyObject* path_obj;
  std::string_view path;
  bool validate = false;
  if (!bind_volpl_args(function, "file_path", args, nargs, kwnames, &path_obj, &path, &validate)) return nullptr;
  try {
    Result<std::unique_ptr<volpl::FileStream>> stream =
        volpl::FileStream::open(std::string(path), validate, python_signals);
    if (!stream) {
      if (PyErr_Occurred()) return nullptr;  // a signal handler raised
      return raise_volpl_stream(stream.error());
    }
    auto state = std::make_unique<StreamState>();
    state->file = std::move(*stream);
    state->yield_records = yield_records;
    return make_stream(volpl_file_stream_type(), std::move(state));
  } catch (const std::bad_alloc&) {
    return PyErr_NoMemory();
  }
}

}  // namespace

// Makes the class on the first call and returns the same object after that; if PyType_FromSpec
// fails the pointer stays null with its exception set, and a later call tries again.
PyTypeObject* volpl_stream_type() {
  if (!text_stream_type) text_stream_type = reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&text_spec));
  return text_stream_type;
}

PyTypeObject* volpl_file_stream_type() {
  if (!file_stream_type) file_stream_type = reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&file_spec));
  return file_stream_type;
}

// The four constructors differ only in text or file source and in dicts or VolplRecord objects.
VOLP_PY_FUNCTION(volpl_stream) { return open_text("volpl_stream", false, args, nargs, kwnames); }

VOLP_PY_FUNCTION(volpl_stream_records) { return open_text("volpl_stream_records", true, args, nargs, kwnames); }

VOLP_PY_FUNCTION(volpl_stream_file) { return open_file("volpl_stream_file", false, args, nargs, kwnames); }

VOLP_PY_FUNCTION(volpl_stream_file_records) {
  return open_file("volpl_stream_file_records", true, args, nargs, kwnames);
}

}  // namespace volp::py
