// sorvel._sorvel: libsorvel's API for Python. The zipfile-like classes of the `sorvel` package
// (sorvel/__init__.py) are built on what this module gives: opened archives, their items, content
// streams and extraction, with the GIL released while blocks are read and decrypted.
#include <Python.h>
#include <pybind11/functional.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstring>
#include <optional>
#include <string>

#include "sorvel/sorvel.h"

namespace py = pybind11;
using namespace sorvel::api;

namespace {

// The exception classes, made at import: Error and one subclass per kind of failure.
struct Exceptions {
  // Each pointer is null until the module init below makes the classes; classFor and raise read
  // them, so raise depends on the import having finished.
  PyObject* error = nullptr;
  PyObject* wrongPassword = nullptr;
  PyObject* notAnArchive = nullptr;
  PyObject* unsupportedArchive = nullptr;
  PyObject* damagedArchive = nullptr;
  PyObject* damagedItem = nullptr;
  PyObject* interrupted = nullptr;
};
Exceptions exceptions;

// Several kinds share a class: a missing and a wrong password both give WrongPassword, and
// ItemsFailed gives DamagedItem. Kinds not listed, such as NotFound or CannotWrite, fall to the
// base Error, which every class here derives from.
PyObject* classFor(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::PasswordRequired:
    case ErrorKind::WrongPassword:
      return exceptions.wrongPassword;
    case ErrorKind::NotAnArchive:
      return exceptions.notAnArchive;
    case ErrorKind::UnsupportedVersion:
    case ErrorKind::UnsupportedAuthentication:
      return exceptions.unsupportedArchive;
    case ErrorKind::DamagedArchive:
      return exceptions.damagedArchive;
    case ErrorKind::DamagedItem:
    case ErrorKind::ItemsFailed:
      return exceptions.damagedItem;
    case ErrorKind::Interrupted:
      return exceptions.interrupted;
    default:
      return exceptions.error;
  }
}

// The kind's name as the exception's `kind` attribute gives it.
const char* kindName(ErrorKind kind) {
  // Each listed enumerator gets its own snake_case name, so `kind` tells apart kinds that share
  // one exception class. A value outside the switch reaches the "unknown" return below.
  switch (kind) {
    case ErrorKind::None:
      return "none";
    case ErrorKind::InvalidArgument:
      return "invalid_argument";
    case ErrorKind::NotFound:
      return "not_found";
    case ErrorKind::NotAFile:
      return "not_a_file";
    case ErrorKind::CannotReadArchive:
      return "cannot_read_archive";
    case ErrorKind::NotAnArchive:
      return "not_an_archive";
    case ErrorKind::UnsupportedVersion:
      return "unsupported_version";
    case ErrorKind::UnsupportedAuthentication:
      return "unsupported_authentication";
    case ErrorKind::PasswordRequired:
      return "password_required";
    case ErrorKind::WrongPassword:
      return "wrong_password";
    case ErrorKind::PasswordUnusable:
      return "password_unusable";
    case ErrorKind::DamagedArchive:
      return "damaged_archive";
    case ErrorKind::DamagedItem:
      return "damaged_item";
    case ErrorKind::CannotWrite:
      return "cannot_write";
    case ErrorKind::OutOfSpace:
      return "out_of_space";
    case ErrorKind::Interrupted:
      return "interrupted";
    case ErrorKind::ItemsFailed:
      return "items_failed";
  }
  return "unknown";
}

// A problem line of extract() and test(): "<item>: <reason>".
std::string problemLine(const Status& status) { return status.toString(); }

// Raises the failure as its Python exception: its text is "<archive or item>: <reason>", and it
// carries `code` (the tool's exit code), `kind`, `path`, `reason` and `errno` (or None).
[[noreturn]] void raise(const Status& status) {
  // The instance is made by calling the class with the text, then given its attributes, then set
  // as the current Python error. error_already_set carries it out through pybind11 back to Python.
  PyObject* type = classFor(status.kind);
  const std::string text = status.toString();
  py::object error = py::reinterpret_steal<py::object>(PyObject_CallFunction(type, "s", text.c_str()));
  // Making the instance failed: the error Python set while trying goes up instead.
  if (!error) throw py::error_already_set();
  error.attr("code") = static_cast<int>(status.code);
  error.attr("kind") = kindName(status.kind);
  error.attr("path") = status.path;
  error.attr("reason") = status.reason;
  // Zero means no system error, so Python sees None rather than 0.
  error.attr("errno") = status.systemError != 0 ? py::object(py::int_(status.systemError)) : py::object(py::none());
  PyErr_SetObject(type, error.ptr());
  throw py::error_already_set();
}

// A str's UTF-8 bytes as a password; the temporary copy Python made is wiped before it goes.
Password passwordOf(const py::handle& given) {
  // bytes and bytearray are taken through the buffer protocol as they are, with no encoding.
  if (PyBytes_Check(given.ptr()) || PyByteArray_Check(given.ptr())) {
    py::buffer_info view = py::reinterpret_borrow<py::buffer>(given).request();
    return Password::bytes(view.ptr, static_cast<std::size_t>(view.size));
  }
  if (PyUnicode_Check(given.ptr())) {
    py::object utf8 = py::reinterpret_steal<py::object>(PyUnicode_AsUTF8String(given.ptr()));
    if (!utf8) throw py::error_already_set();
    char* data = PyBytes_AS_STRING(utf8.ptr());
    const auto size = static_cast<std::size_t>(PyBytes_GET_SIZE(utf8.ptr()));
    Password password = Password::text(std::string_view(data, size));
    // Zeroes the UTF-8 bytes object's buffer once the password is built from it; the object itself
    // is released when utf8 leaves scope.
    std::memset(data, 0, size);
    return password;
  }
  // Anything else, such as an int, is a TypeError.
  throw py::type_error("a password is str or bytes");
}

// The password the arguments name: password= (str, bytes or a callable that answers one),
// password_file=, or none.
Password passwordFrom(const py::object& password, const std::optional<std::string>& passwordFile) {
  // password_file takes precedence: when both are given, password= is not looked at.
  if (passwordFile) return Password::file(*passwordFile);
  if (password.is_none()) return Password();
  // A callable is called only when the library asks for a password, which happens during the open
  // with the GIL released. Its answer goes through passwordOf like a direct value.
  if (PyCallable_Check(password.ptr())) {
    return Password::ask([password]() -> Password {
      // The GIL is taken back here because the call comes from library code running without it.
      py::gil_scoped_acquire hold;
      try {
        return passwordOf(password());
      } catch (py::error_already_set& error) {
        error.restore();  // handed back by open() below
        // An empty password lets the open finish; the constructor then finds the pending Python
        // error and raises it instead of the library's status.
        return Password();
      }
    });
  }
  return passwordOf(password);
}

// A Python callback's exception, kept while the library finishes, then raised.
struct PendingError {
  std::optional<py::error_already_set> error;
  void rethrow() {
    if (error) {
      // Moved out and reset before the throw, so a second rethrow does nothing.
      py::error_already_set pending = std::move(*error);
      error.reset();
      throw pending;
    }
  }
};

// The progress callback for extraction and testing: the Python one (if any) under the GIL, and a
// look at pending signals, so that Ctrl-C stops the work.
ProgressCallback progressFrom(const py::object& callback, PendingError& pending) {
  // The lambda keeps pending by reference, so it may be called only while that PendingError lives;
  // extract and test keep both within one call.
  return [callback, &pending](const Progress& progress) {
    py::gil_scoped_acquire hold;
    // After the first Python error, every later call answers false without calling back. The
    // library stops, and the first error is the one raised.
    if (pending.error) return false;
    try {
      // PyErr_CheckSignals runs Python's signal handlers; Ctrl-C's default handler raises
      // KeyboardInterrupt, which is kept like a callback's exception and stops the work.
      if (PyErr_CheckSignals() != 0) throw py::error_already_set();
      if (callback.is_none()) return true;
      py::object answer = callback(progress.itemsDone, progress.itemsTotal, progress.bytesDone, progress.bytesTotal,
                                   py::str(progress.currentItem.data(), progress.currentItem.size()));
      // A callback that returns None lets the work go on; only a false answer stops it.
      return answer.is_none() || answer.cast<bool>();
    } catch (py::error_already_set& error) {
      pending.error = std::move(error);
      return false;
    }
  };
}

class PyArchive {
 public:
  PyArchive(const py::object& target, const py::object& password, std::optional<std::string> passwordFile) {
    // The password is built first with the GIL held, since it reads Python objects; the GIL is
    // released only around the open itself.
    Password key = passwordFrom(password, passwordFile);
    std::optional<Result<Archive>> opened;
    // An int is a file descriptor. Anything else is a path: an os.PathLike gives it through the
    // fspath protocol, other objects are turned into str.
    if (PyLong_Check(target.ptr())) {
      const int fd = target.cast<int>();
      py::gil_scoped_release release;
      opened.emplace(Archive::openDescriptor(fd, key));
    } else {
      const std::string path =
          py::str(PyOS_FSPath(target.ptr()) ? py::reinterpret_steal<py::object>(PyOS_FSPath(target.ptr())) : target);
      py::gil_scoped_release release;
      opened.emplace(Archive::open(path, key));
    }
    // Checked before the status, so when the password callback raised, its exception reaches the
    // caller rather than the password failure it caused.
    if (PyErr_Occurred()) throw py::error_already_set();  // the password callback raised
    if (!opened->ok()) raise(opened->status());
    archive_.emplace(std::move(opened->value()));
  }

  Archive& archive() {
    // Every method that needs the archive goes through here, so each raises ValueError after
    // close.
    if (!archive_) throw py::value_error("the archive is closed");
    return *archive_;
  }
  void close() { archive_.reset(); }
  bool closed() const { return !archive_.has_value(); }

  // The binding copies the found ItemInfo, so the Python object does not depend on the archive
  // staying open.
  const ItemInfo& info(const std::string& name) {
    const ItemInfo* item = archive().find(name);
    if (item == nullptr) throw py::key_error("There is no item named '" + name + "' in the archive");
    return *item;
  }

  Stream open(const std::string& name) {
    Result<Stream> stream = archive().openFile(name);
    if (!stream) raise(stream.status());
    return std::move(stream.value());
  }

  // Returns the lines on items not written.
  py::list extract(const std::string& folder, const std::optional<std::vector<std::string>>& members,
                   const std::string& existing, const py::object& progress, std::vector<std::string> patterns,
                   std::vector<std::string> exclude, bool wildcardsMatchSlash) {
    ExtractOptions options;
    if (members) options.items = *members;
    options.patterns = std::move(patterns);
    options.exclude = std::move(exclude);
    options.wildcardsMatchSlash = wildcardsMatchSlash;
    // "replace-writable", the default, sets nothing and keeps ExtractOptions' own setting. Any
    // string other than the three is a ValueError before any work starts.
    if (existing == "replace")
      options.existing = ExistingFiles::ReplaceAll;
    else if (existing == "keep")
      options.existing = ExistingFiles::Keep;
    else if (existing != "replace-writable")
      throw py::value_error("existing is 'replace-writable', 'replace' or 'keep'");
    std::vector<std::string> problems;
    // Runs with the GIL released, so it builds only C++ strings; they become a Python list once
    // the GIL is back.
    options.item = [&problems](const ItemReport& report) {
      if (!report.status.ok()) problems.push_back(problemLine(report.status));
    };
    PendingError pending;
    options.progress = progressFrom(progress, pending);
    Status status;
    {
      py::gil_scoped_release release;
      status = archive().extract(folder, options);
    }
    // A callback's exception or a KeyboardInterrupt is raised first, ahead of the library's own
    // status.
    pending.rethrow();
    py::list lines = py::cast(problems);
    // On failure the problem lines travel on the exception: it gets a problems attribute before
    // being thrown on, so `except sorvel.DamagedItem as e` can read e.problems.
    if (!status) {
      try {
        raise(status);
      } catch (py::error_already_set& error) {
        error.value().attr("problems") = lines;
        throw;
      }
    }
    // On success the same lines are returned; an empty list means no item reported a problem.
    return lines;
  }

  py::object test(const py::object& progress) {
    PendingError pending;
    const ProgressCallback callback = progressFrom(progress, pending);
    std::optional<Result<TestReport>> report;
    {
      py::gil_scoped_release release;
      // The test runs with the GIL released; the report lives in the optional so it outlives the
      // block.
      report.emplace(archive().test(callback));
    }
    pending.rethrow();
    if (!report->ok()) raise(report->status());
    const TestReport& found = report->value();
    py::dict out;
    out["files"] = found.files;
    out["folders"] = found.folders;
    out["bytes"] = found.bytes;
    std::vector<std::string> problems;
    for (const Status& problem : found.problems) problems.push_back(problemLine(problem));
    out["problems"] = py::cast(problems);
    // An empty name becomes None.
    out["first_damaged"] = found.firstDamaged.empty() ? py::object(py::none()) : py::str(found.firstDamaged);
    return out;
  }

 private:
  std::optional<Archive> archive_;
};

PyObject* newException(py::module_& m, const char* name, PyObject* base, const char* doc) {
  // The class is named under sorvel rather than _sorvel, so tracebacks and repr show the public
  // package's name.
  const std::string qualified = std::string("sorvel.") + name;
  PyObject* type = PyErr_NewExceptionWithDoc(qualified.c_str(), doc, base, nullptr);
  // A failure here propagates and makes the import itself fail.
  if (type == nullptr) throw py::error_already_set();
  m.add_object(name, py::handle(type));
  return type;
}

}  // namespace

PYBIND11_MODULE(_sorvel, m) {
  m.doc() = "libsorvel for Python: the machinery under the sorvel package";
  m.attr("library_version") = version();

  // Error is made first: every other class takes it as its base, so it must exist before they are
  // made.
  exceptions.error = newException(m, "Error", PyExc_Exception,
                                  "A failure of the sorvel library: `kind` names it, `path` is the archive or "
                                  "item it concerns, `reason` says why, `errno` is the system's error number "
                                  "(or None), and `code` is the exit code the sorvel tool ends with for it.");
  exceptions.wrongPassword = newException(m, "WrongPassword", exceptions.error, "The password does not fit.");
  exceptions.notAnArchive = newException(m, "NotAnArchive", exceptions.error, "The file is not a sorvel archive.");
  exceptions.unsupportedArchive = newException(m, "UnsupportedArchive", exceptions.error,
                                               "An archive of a version or authentication type not supported.");
  exceptions.damagedArchive =
      newException(m, "DamagedArchive", exceptions.error, "The archive's tables are damaged: it cannot be opened.");
  exceptions.damagedItem =
      newException(m, "DamagedItem", exceptions.error, "An item's content is damaged or could not be written.");
  exceptions.interrupted =
      newException(m, "Interrupted", exceptions.error, "A progress callback stopped the work before it was done.");

  py::class_<ItemInfo>(m, "ItemInfo")
      .def_readonly("path", &ItemInfo::path)
      .def_property_readonly("is_folder", &ItemInfo::isFolder)
      .def_property_readonly("known", [](const ItemInfo& i) { return i.kind != ItemKind::Unknown; })
      .def_readonly("size", &ItemInfo::size)
      .def_readonly("output_size", &ItemInfo::outputSize)
      .def_readonly("readable_size", &ItemInfo::readableSize)
      .def_readonly("created", &ItemInfo::created)
      .def_readonly("modified", &ItemInfo::modified)
      .def_readonly("accessed", &ItemInfo::accessed)
      .def_readonly("attributes", &ItemInfo::attributes)
      .def_readonly("damaged", &ItemInfo::damaged)
      .def_readonly("damage", &ItemInfo::damage)
      .def_readonly("left_out", &ItemInfo::leftOut)
      .def_readonly("left_out_reason", &ItemInfo::leftOutReason);

  py::class_<Stream>(m, "Stream")
      .def_property_readonly("size", &Stream::size)
      .def("tell", &Stream::tell)
      .def("seek",
           [](Stream& s, std::int64_t offset, int whence) {
             // Follows io's whence: 1 counts from the position, 2 from the end; 0 and any other
             // number count from the start.
             const Whence from = whence == 1 ? Whence::Current : whence == 2 ? Whence::End : Whence::Begin;
             Result<std::uint64_t> at = s.seek(offset, from);
             // A failed seek is a ValueError, not one of the sorvel exceptions.
             if (!at) throw py::value_error(at.status().toString());
             return at.value();
           })
      .def(
          "readinto",
          [](Stream& s, const py::buffer& into) {
            // The buffer must be writable, so a bytes object is refused. Its length in bytes is
            // size times itemsize: 4 items of 4 bytes give a 16-byte read.
            py::buffer_info view = into.request(/*writable=*/true);
            // Declared outside the released-GIL block so the result outlives it; raise needs the
            // GIL, so the check comes after the block.
            Result<std::size_t> got = Result<std::size_t>(std::size_t{0});
            {
              py::gil_scoped_release release;
              got = s.read(view.ptr, static_cast<std::size_t>(view.size * view.itemsize));
            }
            if (!got) raise(got.status());
            return got.value();
          },
          "Reads into a writable buffer from the position; the count read (0 at the end).");

  py::class_<PyArchive>(m, "Archive")
      .def(py::init<const py::object&, const py::object&, std::optional<std::string>>(), py::arg("file"),
           py::arg("password") = py::none(), py::arg("password_file") = py::none())
      .def("close", &PyArchive::close)
      .def_property_readonly("closed", &PyArchive::closed)
      .def(
          "items", [](PyArchive& a) { return a.archive().items(); }, py::return_value_policy::copy)
      .def("info", &PyArchive::info, py::return_value_policy::copy)
      .def("open", &PyArchive::open)
      .def("extract", &PyArchive::extract, py::arg("folder"), py::arg("members") = py::none(),
           py::arg("existing") = "replace-writable", py::arg("progress") = py::none(),
           py::arg("patterns") = std::vector<std::string>(), py::arg("exclude") = std::vector<std::string>(),
           py::arg("wildcards_match_slash") = false)
      .def("test", &PyArchive::test, py::arg("progress") = py::none())
      .def("facts", [](PyArchive& a) {
        const ArchiveFacts& f = a.archive().facts();
        // A fresh dict is built on each call, its keys in snake_case.
        py::dict out;
        out["file_size"] = f.fileSize;
        out["key_block_cipher"] = f.keyBlockCipherName;
        out["data_cipher"] = f.dataCipherName;
        out["password_protected"] = f.passwordProtected;
        out["block_size"] = f.blockSize;
        out["block_count"] = f.blockCount;
        out["used_blocks"] = f.usedBlocks;
        out["item_count"] = f.itemCount;
        out["file_count"] = f.fileCount;
        out["folder_count"] = f.folderCount;
        out["total_file_bytes"] = f.totalFileBytes;
        return out;
      });
}
