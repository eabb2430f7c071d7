// The binary contract between the server host, the router and every plug-in
// library: the per-request object, the host interface and the objects it
// hands out, and the types and names of the six functions each library
// exports. Host and libraries are separate modules bound only by this
// header, and they must come from one build of it: a library built with a
// header that has slots its host lacks calls past the host's tables and
// crashes. The order of the virtual functions of every class below is
// fixed; functions nobody calls keep their place as placeholders.
//
// Rules that hold on both sides of every call declared here:
// - No exception crosses it. Each callee catches everything and turns it into
//   its error result.
// - Wide texts are NUL-terminated UTF-16 (`const char16_t*`); narrow texts are
//   NUL-terminated UTF-8.
// - Ownership: texts and bytes returned by an object belong to that object;
//   see each function for how long they stay valid.
#pragma once

#include <cstdint>

struct sqlite3;

namespace KxLodestarPlugin {

// One HTTP request handled by a library; made by its CreateObject export and
// destroyed by its DeleteObject export, never with `delete` by another module.
//
// Thread-safety: one thread runs Run and reads the reply; Cancel may come
// from any other thread at any time.
class IObject {
 public:
  virtual ~IObject() = default;

  // The same texts as the library's GetName and GetVersion exports.
  virtual const char16_t* GetName() = 0;
  virtual const char16_t* GetVersion() = 0;

  // Handles one request. `request` points to `length` raw bytes as received
  // (request line, header lines, blank line, body), not NUL-terminated.
  // `from` names the sender (never null); `url` is the request target without
  // its query. Returns 0 when the request was handled; the reply is read from
  // the functions below whatever the result. A second Run replaces the reply.
  virtual int Run(const char* request, int length, const char* from, const char* url) = 0;

  // Asks a running Run to stop; callable from another thread.
  virtual void Cancel() = 0;

  // The reply. The header text holds the reply's header lines separated by
  // CRLF, the last one with or without its CRLF; null is read as empty. The content is null when the body is empty. The pointers stay
  // valid until the next Run or the object's deletion.
  virtual int GetStatusCode() = 0;
  virtual const char* GetResponseHeader() = 0;
  virtual const unsigned char* GetResponseContent() = 0;
  virtual int GetResponseContentSize() = 0;

  // Describes the outcome of the last Run; valid as the reply.
  virtual const char16_t* GetResultText() = 0;
};

// The settings the host read for the plug-ins. Thread-safe; read-only.
class ISettings {
 protected:
  virtual ~ISettings() = default;  // slot 0: never called across the boundary

 public:
  // The value of `key`, or null when it is not set. The text belongs to the
  // host and stays valid while the libraries are loaded.
  virtual const char16_t* GetValue(const char16_t* key) = 0;
};

// The host's reports and its text catalogue. Thread-safe.
class IMessenger {
 protected:
  virtual ~IMessenger() = default;  // slot 0: never called across the boundary

 public:
  // Who a message is about. Implemented by the plug-ins' request objects and
  // commands; valid for the duration of the messenger call it is passed to.
  class From {
   public:
    virtual ~From() = default;
    // Serial of the device the request concerns; 0 when there is none.
    virtual std::uint32_t GetSerial() = 0;
    // The device's name, or null.
    virtual const char16_t* GetDeviceName() = 0;
    // The from text of the current Run.
    virtual const char16_t* GetFrom() = 0;
  };

  // `sender` may be null (the router and the log store pass null).
  virtual void Error(From* sender, const char16_t* text) = 0;
  virtual void Reserved2() {}  // placeholder: never called
  virtual void Info(From* sender, const char16_t* text) = 0;
  virtual void Notice(From* sender, const char16_t* text) = 0;

  // The display text of a text key such as "LdxKestrel.moni.success"; the
  // second argument is always 1. The caller copies the text at once.
  virtual const char16_t* GetText(const char* key, int form) = 0;
};

// A store of tagged records (the log store). Thread-safe.
class ILog {
 public:
  virtual ~ILog() = default;

  // Stores one record; `data` may be null when `length` is 0. A negative
  // length is refused without a record.
  virtual void Write(const char16_t* tag, const char16_t* subject, const unsigned char* data,
                     int length) = 0;
};

// The database of the system, lent by the host. Thread-safe.
class IDatabase {
 protected:
  virtual ~IDatabase() = default;  // slot 0: never called across the boundary

 public:
  virtual void Reserved1() {}  // placeholders: never called
  virtual void Reserved2() {}
  virtual void Reserved3() {}

  // The open connection the calling thread may use; owned by the host, never
  // closed by a library.
  virtual sqlite3* GetHandle() = 0;
};

// The host, handed to each library when it is loaded and valid until the
// library's OnBeforeFreeLibrary. Thread-safe in every function.
class IHost {
 protected:
  virtual ~IHost() = default;  // slot 0: never called across the boundary

 public:
  // Differs from request to request; labels the router's log records.
  virtual int GetId() = 0;
  virtual ISettings* GetSettings() = 0;
  virtual IMessenger* GetMessenger() = 0;
  virtual ILog* GetLog() = 0;
  virtual IDatabase* GetDatabase() = 0;

  // Records one loaded library: "<name>.so Ver.<version>".
  virtual void AddPluginVersion(const char16_t* text) = 0;

  // The host's memory budget for replies, apart from the room it keeps for
  // the request bodies it is receiving. A library takes the bytes a reply
  // will hold before it builds it and gives them back once the reply's
  // memory is freed (the host reads the reply until the object is deleted,
  // so at the latest then). TakeReplyMemory waits up to `wait_ms` for room
  // and returns whether it took the bytes; it returns false at once when
  // the host lets no more requests wait (see TakeReplyMemoryOrRefuse).
  // Amounts under a few MiB are counted but never wait. What one request
  // takes counts as one holder: its own earlier takes never keep it waiting,
  // and a request that holds all that is held may grow past the budget. The
  // defaults below, for a host without a budget, grant every call.
  virtual bool TakeReplyMemory(std::uint64_t bytes, int wait_ms) {
    (void)bytes;
    (void)wait_ms;
    return true;
  }
  virtual void GiveReplyMemory(std::uint64_t bytes) { (void)bytes; }

  // TakeReplyMemory that says why it took nothing. A request waiting for
  // room keeps a request thread, so the host lets only some of its threads
  // wait at once: a request that finds no room while they all wait is
  // refused at once rather than made to wait. Returns kReplyMemoryTaken,
  // kReplyMemoryLater (no room came within `wait_ms`: call again to wait
  // on, as a library that must stop at its own deadline or cancel does in
  // short waits) or kReplyMemoryRefused (no wait is allowed now, or the
  // request's client has reset or closed its connection, or its sending
  // side: answer as if the deadline had passed; ClientLeft tells the two
  // apart). A request counts as waiting from its first call that found no
  // room until a call takes the bytes, it is refused, or the request ends.
  // These three are all it answers: a library stops on kReplyMemoryRefused.
  enum ReplyMemoryResult : int {
    kReplyMemoryTaken = 0,
    kReplyMemoryLater = 1,
    kReplyMemoryRefused = 2,
  };
  virtual int TakeReplyMemoryOrRefuse(std::uint64_t bytes, int wait_ms) {
    return TakeReplyMemory(bytes, wait_ms) ? kReplyMemoryTaken : kReplyMemoryLater;
  }

  // Whether the client of the request on the calling thread has reset or
  // closed its connection, or its sending side: nobody may read its answer.
  // A library whose wait for reply room was refused asks it to report that
  // the client left rather than that the request was late.
  virtual bool ClientLeft() { return false; }
};

// The six exports of a plug-in library, as the loader resolves them.
//
// OnAfterLoadLibrary: once after loading, before any object; 0 when the
//   library is ready, else the code of the error that stopped it.
// OnBeforeFreeLibrary: once, just before the library is freed.
// GetName, GetVersion: texts owned by the library, valid while it is loaded.
// CreateObject: a new object, or null when none can be made.
// DeleteObject: destroys an object of this library; null is ignored.
using OnAfterLoadLibraryFunc = std::int32_t (*)(IHost* host);
using OnBeforeFreeLibraryFunc = void (*)();
using GetNameFunc = const char16_t* (*)();
using GetVersionFunc = const char16_t* (*)();
using CreateObjectFunc = IObject* (*)();
using DeleteObjectFunc = void (*)(IObject* object);

inline constexpr const char kOnAfterLoadLibraryName[] = "KxLodestarPluginOnAfterLoadLibrary";
inline constexpr const char kOnBeforeFreeLibraryName[] = "KxLodestarPluginOnBeforeFreeLibrary";
inline constexpr const char kGetNameName[] = "KxLodestarPluginGetName";
inline constexpr const char kGetVersionName[] = "KxLodestarPluginGetVersion";
inline constexpr const char kCreateObjectName[] = "KxLodestarPluginCreateObject";
inline constexpr const char kDeleteObjectName[] = "KxLodestarPluginDeleteObject";

}  // namespace KxLodestarPlugin
