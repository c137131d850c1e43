// sorvel._sorvel: libsorvel's API for Python. The zipfile-like classes of the `sorvel` package
// (sorvel/__init__.py) are built on what this module gives: opened archives, their items, content
// streams and extraction, with the GIL released while blocks are read and decrypted.
#include <Python.h>
#include <pybind11/functional.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "sorvel/sorvel.h"

namespace py = pybind11;
using namespace sorvel::api;

namespace {

// The exception classes, made at import: Error and one subclass per kind of failure, and for a
// failure the system caused, classes that are also the OSError Python's own calls raise for it.
struct Exceptions {
  PyObject* error = nullptr;
  PyObject* systemFailure = nullptr;
  PyObject* fileNotFound = nullptr;
  PyObject* permissionDenied = nullptr;
  PyObject* isAFolder = nullptr;
  PyObject* notAFolder = nullptr;
  PyObject* wrongPassword = nullptr;
  PyObject* passwordRequired = nullptr;
  PyObject* notAnArchive = nullptr;
  PyObject* unsupportedArchive = nullptr;
  PyObject* damagedArchive = nullptr;
  PyObject* damagedItem = nullptr;
  PyObject* interrupted = nullptr;
};
Exceptions exceptions;

PyObject* classFor(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::PasswordRequired:
      return exceptions.passwordRequired;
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

// The class for a failure the system caused, by its error number: the OSError subclass Python
// raises for that number, where it has one.
PyObject* systemClassFor(int error) {
  switch (error) {
    case ENOENT:
      return exceptions.fileNotFound;
    case EACCES:
    case EPERM:
      return exceptions.permissionDenied;
    case EISDIR:
      return exceptions.isAFolder;
    case ENOTDIR:
      return exceptions.notAFolder;
    default:
      return exceptions.systemFailure;
  }
}

// The class a failure is raised as: its kind's, or where that is plain Error and the system
// caused it, one that is an OSError too.
PyObject* classFor(const Status& status) {
  PyObject* type = classFor(status.kind);
  return type == exceptions.error && status.systemError != 0 ? systemClassFor(status.systemError) : type;
}

// The kind's name as the exception's `kind` attribute gives it.
const char* kindName(ErrorKind kind) {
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

// Raises the failure as its Python exception: its text is "<archive or item>: <reason>", and it
// carries `code` (the tool's exit code), `kind`, `path`, `reason` and `errno` (or None); one the
// system caused also `strerror` (the reason) and `filename` (the path), as an OSError does.
[[noreturn]] void raise(const Status& status) {
  PyObject* type = classFor(status);
  const std::string text = status.toString();
  py::object error = py::reinterpret_steal<py::object>(PyObject_CallFunction(type, "s", text.c_str()));
  if (!error) throw py::error_already_set();
  error.attr("code") = static_cast<int>(status.code);
  error.attr("kind") = kindName(status.kind);
  error.attr("path") = status.path;
  error.attr("reason") = status.reason;
  error.attr("errno") = status.systemError != 0 ? py::object(py::int_(status.systemError)) : py::object(py::none());
  if (PyObject_IsSubclass(type, PyExc_OSError) == 1) {
    error.attr("strerror") = status.reason;
    error.attr("filename") = status.path;
  }
  PyErr_SetObject(type, error.ptr());
  throw py::error_already_set();
}

// A str's UTF-8 bytes as a password; the temporary copy Python made is wiped before it goes.
Password passwordOf(const py::handle& given) {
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
    std::memset(data, 0, size);
    return password;
  }
  throw py::type_error("a password is str or bytes");
}

// The password the arguments name: password= (str, bytes or a callable that answers one),
// password_file=, or none.
Password passwordFrom(const py::object& password, const std::optional<std::string>& passwordFile) {
  if (passwordFile) return Password::file(*passwordFile);
  if (password.is_none()) return Password();
  if (PyCallable_Check(password.ptr())) {
    return Password::ask([password]() -> Password {
      py::gil_scoped_acquire hold;
      try {
        return passwordOf(password());
      } catch (py::error_already_set& error) {
        error.restore();  // handed back by open() below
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
      py::error_already_set pending = std::move(*error);
      error.reset();
      throw pending;
    }
  }
};

// The archive whose work the calling thread runs a progress callback for, if any: the library
// may call it on a thread it writes files with rather than the one that started the work.
thread_local const void* servedArchive = nullptr;

// Marks the calling thread as running a callback for the work on an archive, while it lives.
class ServingArchive {
 public:
  explicit ServingArchive(const void* archive) : outer_(std::exchange(servedArchive, archive)) {}
  ~ServingArchive() { servedArchive = outer_; }
  ServingArchive(const ServingArchive&) = delete;
  ServingArchive& operator=(const ServingArchive&) = delete;

 private:
  const void* outer_;
};

// The progress callback for the work on `archive` (extraction, testing): the Python one (if any)
// under the GIL, and a look at pending signals, so that Ctrl-C stops the work.
ProgressCallback progressFrom(const py::object& callback, PendingError& pending, const void* archive) {
  return [callback, &pending, archive](const Progress& progress) {
    py::gil_scoped_acquire hold;
    if (pending.error) return false;
    const ServingArchive serving(archive);
    try {
      if (PyErr_CheckSignals() != 0) throw py::error_already_set();
      if (callback.is_none()) return true;
      py::object answer = callback(progress.itemsDone, progress.itemsTotal, progress.bytesDone, progress.bytesTotal,
                                   py::str(progress.currentItem.data(), progress.currentItem.size()));
      return answer.is_none() || answer.cast<bool>();
    } catch (py::error_already_set& error) {
      pending.error = std::move(error);
      return false;
    }
  };
}

// A buffer Python lends to be written into, whole and in one piece (as a file's readinto() takes
// it: a strided view is refused rather than written past its end); given back when done.
class WritableBuffer {
 public:
  explicit WritableBuffer(const py::handle& from) {
    if (PyObject_GetBuffer(from.ptr(), &view_, PyBUF_WRITABLE) != 0) throw py::error_already_set();
  }
  ~WritableBuffer() { PyBuffer_Release(&view_); }
  WritableBuffer(const WritableBuffer&) = delete;
  WritableBuffer& operator=(const WritableBuffer&) = delete;

  void* data() const { return view_.buf; }
  std::size_t size() const { return static_cast<std::size_t>(view_.len); }

 private:
  Py_buffer view_{};
};

// How long a thread waiting for another thread's work sleeps between looks at pending signals,
// so that Ctrl-C reaches a wait on the main thread.
constexpr std::chrono::milliseconds kSignalLook{100};

// A file item's content for Python. The library's Stream serves one thread at a time: calls from
// several threads take turns on the stream's lock, which is waited for without the GIL and never
// held while the GIL is waited for. close() waits for a read running on another thread. The
// content stays readable after its archive is closed or collected (the library's stream keeps
// what it reads from), as a member opened from a zip file stays readable after the zip is closed.
class PyStream {
 public:
  explicit PyStream(Stream stream) : size_(stream.size()), stream_(std::move(stream)) {}

  std::uint64_t size() const { return size_; }
  bool closed() {
    const std::unique_lock<std::mutex> hold = turn();
    return !stream_;
  }
  void close() {
    const std::unique_lock<std::mutex> hold = turn();
    stream_.reset();
  }

  std::uint64_t tell() {
    const std::unique_lock<std::mutex> hold = turn();
    return open().tell();
  }

  std::uint64_t seek(std::int64_t offset, int whence) {
    const Whence from = whence == 1 ? Whence::Current : whence == 2 ? Whence::End : Whence::Begin;
    const std::unique_lock<std::mutex> hold = turn();
    Result<std::uint64_t> at = open().seek(offset, from);
    if (!at) throw py::value_error(at.status().toString());
    return at.value();
  }

  std::size_t readinto(const py::handle& into) {
    const WritableBuffer buffer(into);
    std::optional<Result<std::size_t>> got;
    {
      py::gil_scoped_release release;
      const std::lock_guard<std::mutex> hold(lock_);
      if (stream_) got.emplace(stream_->read(buffer.data(), buffer.size()));
    }
    if (!got) throw closedStream();
    if (!*got) raise(got->status());
    return got->value();
  }

 private:
  static py::value_error closedStream() { return py::value_error("I/O operation on closed file."); }

  // The stream's lock, taken under the GIL; when a read on another thread holds it, waited for
  // with the GIL let go, so that the read can end.
  std::unique_lock<std::mutex> turn() {
    std::unique_lock<std::mutex> hold(lock_, std::try_to_lock);
    if (!hold.owns_lock()) {
      py::gil_scoped_release release;
      hold.lock();
    }
    return hold;
  }
  Stream& open() {
    if (!stream_) throw closedStream();
    return *stream_;
  }

  std::mutex lock_;
  const std::uint64_t size_;
  std::optional<Stream> stream_;
};

// An archive shared by Python's threads. It is made empty (by __new__) and opened once (by
// __init__); a call on one never opened raises ValueError, as does a call on a closed one.
//
// The calls that let go of the GIL while they work (opening, extraction, testing) each take the
// archive's one turn for as long as they run: they run one at a time, as the library asks, a
// call waiting for the turn of another thread's call to end. close() marks the archive closed at
// once (no call starts on it any more), lets go of it, and waits for the work another thread is
// doing on it to end; called from a callback of its own thread's work (a progress or password
// callback), it cannot wait for that work, which goes on to its end. Every call keeps the
// archive it uses alive, so that it is freed by whichever lets go of it last.
class PyArchive {
 public:
  void open(const py::object& target, const py::object& password, const std::optional<std::string>& passwordFile,
            bool damaged) {
    const Turn turn(*this, State::Unopened);
    Password key = passwordFrom(password, passwordFile);
    std::optional<Result<Archive>> opened;
    if (PyLong_Check(target.ptr())) {
      const int fd = target.cast<int>();
      name_ = "descriptor " + std::to_string(fd);
      py::gil_scoped_release release;
      opened.emplace(damaged ? Archive::openDamagedDescriptor(fd, key) : Archive::openDescriptor(fd, key));
    } else {
      const std::string path =
          py::str(PyOS_FSPath(target.ptr()) ? py::reinterpret_steal<py::object>(PyOS_FSPath(target.ptr())) : target);
      name_ = path;
      py::gil_scoped_release release;
      opened.emplace(damaged ? Archive::openDamaged(path, key) : Archive::open(path, key));
    }
    if (PyErr_Occurred()) throw py::error_already_set();  // the password callback raised
    if (!opened->ok()) raise(opened->status());
    auto archive = std::make_shared<Archive>(std::move(opened->value()));
    const std::lock_guard<std::mutex> hold(lock_);
    if (state_ != State::Unopened) return;  // closed from the password callback: the archive goes
    archive_ = std::move(archive);
    state_ = State::Open;
  }

  void close() {
    const std::thread::id me = std::this_thread::get_id();
    std::shared_ptr<Archive> last;  // let go of after the lock
    for (;;) {
      {
        const std::lock_guard<std::mutex> hold(lock_);
        state_ = State::Closed;
        if (archive_) last = std::move(archive_);
        if (!worker_ || workOf(me)) return;
      }
      awaitIdle();
    }
  }

  bool closed() {
    const std::lock_guard<std::mutex> hold(lock_);
    return state_ != State::Open;
  }

  std::vector<ItemInfo> items() { return use()->items(); }

  ItemInfo info(const std::string& name) {
    const std::shared_ptr<Archive> archive = use();
    const ItemInfo* item = archive->find(name);
    if (item == nullptr) throw py::key_error("There is no item named '" + name + "' in the archive");
    return *item;
  }

  std::unique_ptr<PyStream> openFile(const std::string& name) {
    Result<Stream> stream = use()->openFile(name);
    if (!stream) raise(stream.status());
    return std::make_unique<PyStream>(std::move(stream.value()));
  }

  py::dict facts() {
    const std::shared_ptr<Archive> archive = use();
    const ArchiveFacts& f = archive->facts();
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
    if (existing == "replace")
      options.existing = ExistingFiles::ReplaceAll;
    else if (existing == "keep")
      options.existing = ExistingFiles::Keep;
    else if (existing != "replace-writable")
      throw py::value_error("existing is 'replace-writable', 'replace' or 'keep'");
    std::vector<std::string> problems;
    options.item = [&problems](const ItemReport& report) {
      if (!report.status.ok()) problems.push_back(report.status.toString());
    };
    PendingError pending;
    options.progress = progressFrom(progress, pending, this);
    Status status;
    {
      const Turn turn(*this, State::Open);
      py::gil_scoped_release release;
      status = turn.archive().extract(folder, options);
    }
    pending.rethrow();
    py::list lines = py::cast(problems);
    if (!status) {
      try {
        raise(status);
      } catch (py::error_already_set& error) {
        error.value().attr("problems") = lines;
        throw;
      }
    }
    return lines;
  }

  // Archive::info as a dict with the keys of `sorvel info --json`.
  py::dict survey(const py::object& progress) {
    PendingError pending;
    const ProgressCallback callback = progressFrom(progress, pending, this);
    std::optional<Result<ArchiveInfo>> found;
    {
      const Turn turn(*this, State::Open);
      py::gil_scoped_release release;
      found.emplace(turn.archive().info(callback));
    }
    pending.rethrow();
    if (!found->ok()) raise(found->status());
    const ArchiveInfo& info = found->value();
    py::dict out;
    out["archive"] = name_;
    out["file_size"] = info.fileSize;
    out["version"] = info.version;
    out["auth_type"] = info.authType;
    out["password_protected"] = info.passwordProtected;
    out["key_block_cipher"] = info.keyBlockCipherName;
    out["key_block_cipher_code"] = info.keyBlockCipher;
    out["data_cipher"] = info.dataCipherName;
    out["data_cipher_code"] = info.dataCipher;
    out["block_size"] = info.blockSize;
    out["table_entries"] = info.tableEntries;
    out["table_entries_read"] = info.tableEntriesRead;
    out["last_block"] = info.lastBlock;
    py::dict blocks;
    blocks["used"] = info.blocks.used;
    blocks["free"] = info.blocks.free;
    blocks["past_end"] = info.blocks.pastEnd;
    blocks["used_past_end"] = info.blocks.usedPastEnd;
    blocks["highest_used"] = info.blocks.highestUsed;
    out["blocks"] = blocks;
    out["blocks_scanned"] = info.blocksScanned;
    out["directory_fragments"] = info.directoryFragments;
    py::list problems;
    for (const Problem& problem : info.problems) {
      py::dict p;
      p["kind"] = problemName(problem.kind);
      p["blocks"] = py::cast(problem.blocks);
      p["items"] = py::cast(problem.items);
      p["message"] = problem.message;
      problems.append(p);
    }
    out["problems"] = problems;
    return out;
  }

  // Archive::salvage: a list of dicts, one per item written or lost: path, folder, status, size,
  // missing ([(first, end)]), reason.
  py::list salvage(const std::string& folder, const py::object& progress, std::vector<std::string> exclude,
                   bool deleted) {
    SalvageOptions options;
    options.deleted = deleted;
    options.exclude = std::move(exclude);
    PendingError pending;
    options.progress = progressFrom(progress, pending, this);
    std::optional<Result<SalvageReport>> report;
    {
      const Turn turn(*this, State::Open);
      py::gil_scoped_release release;
      report.emplace(turn.archive().salvage(folder, options));
    }
    pending.rethrow();
    if (!report->ok()) raise(report->status());
    py::list items;
    for (const SalvagedItem& item : report->value().items) {
      py::dict out;
      out["path"] = item.path;
      out["folder"] = item.folder;
      out["status"] = salvageStatusName(item.status);
      out["size"] = item.size;
      py::list missing;
      for (const ByteRange& range : item.missing) missing.append(py::make_tuple(range.first, range.end));
      out["missing"] = missing;
      out["reason"] = item.reason;
      items.append(out);
    }
    return items;
  }

  py::object test(const py::object& progress) {
    PendingError pending;
    const ProgressCallback callback = progressFrom(progress, pending, this);
    std::optional<Result<TestReport>> report;
    {
      const Turn turn(*this, State::Open);
      py::gil_scoped_release release;
      report.emplace(turn.archive().test(callback));
    }
    pending.rethrow();
    if (!report->ok()) raise(report->status());
    const TestReport& found = report->value();
    py::dict out;
    out["files"] = found.files;
    out["folders"] = found.folders;
    out["bytes"] = found.bytes;
    std::vector<std::string> problems;
    for (const Status& problem : found.problems) problems.push_back(problem.toString());
    out["problems"] = py::cast(problems);
    out["first_damaged"] = found.firstDamaged.empty() ? py::object(py::none()) : py::str(found.firstDamaged);
    return out;
  }

 private:
  enum class State { Unopened, Open, Closed };

  // The archive's turn, taken (under the GIL) for one call's work and given back at its end, and
  // the archive it works on (none while it is opened), kept alive as long.
  class Turn {
   public:
    Turn(PyArchive& owner, State needed) : owner_(owner), archive_(owner.take(needed)) {}
    ~Turn() { owner_.giveBack(); }
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;
    Archive& archive() const { return *archive_; }

   private:
    PyArchive& owner_;
    const std::shared_ptr<Archive> archive_;
  };

  // The archive for a call, kept alive while the call uses it. Under the GIL.
  std::shared_ptr<Archive> use() {
    const std::lock_guard<std::mutex> hold(lock_);
    if (state_ != State::Open) refuse(State::Open);
    return archive_;
  }

  std::shared_ptr<Archive> take(State needed) {
    const std::thread::id me = std::this_thread::get_id();
    for (;;) {
      {
        const std::lock_guard<std::mutex> hold(lock_);
        if (state_ != needed) refuse(needed);
        if (worker_ && workOf(me)) {
          throw std::runtime_error(
              "the archive is busy with a call of this thread: it cannot be used so from within that call's callback");
        }
        if (!worker_) {
          worker_ = me;
          return archive_;
        }
      }
      awaitIdle();
    }
  }

  // Whether the work that has the turn is the calling thread's: started by it, or served by it
  // in a progress callback.
  bool workOf(std::thread::id me) const { return worker_ == me || servedArchive == this; }

  void giveBack() {
    const std::lock_guard<std::mutex> hold(lock_);
    worker_.reset();
    idle_.notify_all();
  }

  [[noreturn]] void refuse(State needed) const {
    if (state_ == State::Closed) throw py::value_error("operation on a closed archive");
    if (needed == State::Unopened) throw std::runtime_error("the archive is already opened: __init__ is called once");
    throw py::value_error("operation on an archive never opened: __init__ was not called");
  }

  // Waits a while, the GIL let go, for no call's work to run; then answers pending signals.
  void awaitIdle() {
    {
      py::gil_scoped_release release;
      std::unique_lock<std::mutex> hold(lock_);
      idle_.wait_for(hold, kSignalLook, [this] { return !worker_; });
    }
    if (PyErr_CheckSignals() != 0) throw py::error_already_set();
  }

  std::mutex lock_;
  std::condition_variable idle_;
  State state_ = State::Unopened;
  std::optional<std::thread::id> worker_;  // the thread whose call has the turn
  std::shared_ptr<Archive> archive_;
  std::string name_;  // the archive as it was opened: its path, or "descriptor N"
};

// Makes `cls` make its instances with `make`: Python's own calls (cls(), object.__new__(cls),
// a base class's __new__) come to it, while this module's C++ objects are still handed to Python
// as they are. pybind11 leaves a C++ object unmade in an instance made by a plain __new__ (made
// only by __init__), and would use it as if it were made.
void setNew(const py::handle& cls, newfunc make) {
  auto* type = reinterpret_cast<PyTypeObject*>(cls.ptr());
  type->tp_new = make;
  PyType_Modified(type);
}

// For a class whose instances only this module makes: Python cannot make one.
void madeHereOnly(const py::handle& cls) { setNew(cls, nullptr); }

PyObject* newArchive(PyTypeObject* /*type: the class is final*/, PyObject* /*args*/, PyObject* /*kwargs*/) {
  try {
    return py::cast(std::make_unique<PyArchive>()).release().ptr();
  } catch (py::error_already_set& error) {
    error.restore();
  } catch (const std::exception& error) {
    PyErr_SetString(PyExc_RuntimeError, error.what());
  }
  return nullptr;
}

PyObject* newException(py::module_& m, const char* name, PyObject* base, const char* doc, PyObject* members = nullptr) {
  const std::string qualified = std::string("sorvel.") + name;
  PyObject* type = PyErr_NewExceptionWithDoc(qualified.c_str(), doc, base, members);
  if (type == nullptr) throw py::error_already_set();
  m.add_object(name, py::handle(type));
  return type;
}

}  // namespace

PYBIND11_MODULE(_sorvel, m) {
  m.doc() = "libsorvel for Python: the machinery under the sorvel package";
  m.attr("library_version") = version();

  exceptions.error = newException(m, "Error", PyExc_Exception,
                                  "A failure of the sorvel library: `kind` names it, `path` is the archive or "
                                  "item it concerns, `reason` says why, `errno` is the system's error number "
                                  "(or None), and `code` is the exit code the sorvel tool ends with for it.");
  // Also an OSError; its text stays "<archive>: <reason>" rather than OSError's "[Errno n] ...".
  py::dict systemMembers;
  systemMembers["__str__"] = py::reinterpret_borrow<py::object>(PyExc_BaseException).attr("__str__");
  exceptions.systemFailure =
      newException(m, "SystemFailure", py::make_tuple(py::handle(exceptions.error), py::handle(PyExc_OSError)).ptr(),
                   "A failure the system caused (the archive missing, not allowed, no regular file; a file that "
                   "cannot be written): an OSError too, with `errno`, `strerror` and `filename` (the path).",
                   systemMembers.ptr());
  const auto systemSubclass = [&](const char* name, PyObject* osError, const char* doc) {
    return newException(m, name, py::make_tuple(py::handle(exceptions.systemFailure), py::handle(osError)).ptr(), doc);
  };
  exceptions.fileNotFound = systemSubclass("FileNotFound", PyExc_FileNotFoundError, "No such file: FileNotFoundError.");
  exceptions.permissionDenied =
      systemSubclass("PermissionDenied", PyExc_PermissionError, "Not allowed: PermissionError.");
  exceptions.isAFolder = systemSubclass("IsAFolder", PyExc_IsADirectoryError, "A folder: IsADirectoryError.");
  exceptions.notAFolder =
      systemSubclass("NotAFolder", PyExc_NotADirectoryError, "A path through a file: NotADirectoryError.");
  exceptions.wrongPassword = newException(m, "WrongPassword", exceptions.error, "The password does not fit.");
  exceptions.passwordRequired =
      newException(m, "PasswordRequired", exceptions.wrongPassword, "The archive has a password and none was given.");
  exceptions.notAnArchive = newException(m, "NotAnArchive", exceptions.error, "The file is not a sorvel archive.");
  exceptions.unsupportedArchive = newException(m, "UnsupportedArchive", exceptions.error,
                                               "An archive of a version or authentication type not supported.");
  exceptions.damagedArchive =
      newException(m, "DamagedArchive", exceptions.error, "The archive's tables are damaged: it cannot be opened.");
  exceptions.damagedItem =
      newException(m, "DamagedItem", exceptions.error, "An item's content is damaged or could not be written.");
  exceptions.interrupted =
      newException(m, "Interrupted", exceptions.error, "A progress callback stopped the work before it was done.");

  py::class_<ItemInfo> itemInfo(m, "ItemInfo", py::is_final());
  itemInfo.def_readonly("path", &ItemInfo::path)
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
  madeHereOnly(itemInfo);

  py::class_<PyStream> stream(m, "Stream", py::is_final());
  stream.def_property_readonly("size", &PyStream::size)
      .def_property_readonly("closed", &PyStream::closed)
      .def("close", &PyStream::close, "Lets go of the content; waits for a read running on another thread.")
      .def("tell", &PyStream::tell)
      .def("seek", &PyStream::seek, py::arg("offset"), py::arg("whence") = 0)
      .def("readinto", &PyStream::readinto, py::arg("buffer"),
           "Reads into a writable buffer from the position; the count read (0 at the end).");
  madeHereOnly(stream);

  py::class_<PyArchive> archive(m, "Archive", py::is_final());
  archive.def("close", &PyArchive::close)
      .def_property_readonly("closed", &PyArchive::closed)
      .def("items", &PyArchive::items)
      .def("info", &PyArchive::info)
      .def("open", &PyArchive::openFile)
      .def("extract", &PyArchive::extract, py::arg("folder"), py::arg("members") = py::none(),
           py::arg("existing") = "replace-writable", py::arg("progress") = py::none(),
           py::arg("patterns") = std::vector<std::string>(), py::arg("exclude") = std::vector<std::string>(),
           py::arg("wildcards_match_slash") = false)
      .def("test", &PyArchive::test, py::arg("progress") = py::none())
      .def("facts", &PyArchive::facts)
      .def("survey", &PyArchive::survey, py::arg("progress") = py::none())
      .def("salvage", &PyArchive::salvage, py::arg("folder"), py::arg("progress") = py::none(),
           py::arg("exclude") = std::vector<std::string>{}, py::arg("deleted") = false);
  // __new__ makes an archive not yet opened, __init__ opens it. pybind11 takes a function named
  // __init__ for a constructor of its own, which would ignore a second call and leave an object
  // made by __new__ alone unmade: the function is named otherwise and set as __init__.
  archive.attr("__new__") = py::staticmethod(py::cpp_function(
      [](const py::args&, const py::kwargs&) { return std::make_unique<PyArchive>(); }, py::name("__new__")));
  archive.attr("__init__") =
      py::cpp_function([](PyArchive& self, const py::object& file, const py::object& password,
                          const std::optional<std::string>& passwordFile,
                          bool damaged) { self.open(file, password, passwordFile, damaged); },
                       py::name("init"), py::is_method(archive), py::arg("file"), py::arg("password") = py::none(),
                       py::arg("password_file") = py::none(), py::arg("damaged") = false, "Opens the archive; once.");
  setNew(archive, newArchive);
}
