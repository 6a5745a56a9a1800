#include "registry_store.h"

#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "setup/exceptions.h"

namespace registry {

namespace {

// Marks a database as one of our stores, so a foreign SQLite file is refused
// instead of being written into ("OMBR").
constexpr int64_t ApplicationId = 0x4F4D4252;
// 2: lname folds every letter of Windows-1252 (FoldName); 1 folded A-Z only
// and is brought up to 2 by the first writer that opens it.
constexpr int64_t SchemaVersion = 2;

std::atomic<uint64_t> AllDurableCommits{0};

const char* const CreateSchema =
    "BEGIN;"
    "CREATE TABLE keys("
    "  id INTEGER PRIMARY KEY,"
    "  parent INTEGER REFERENCES keys(id) ON DELETE CASCADE,"
    "  name TEXT NOT NULL,"
    "  lname TEXT NOT NULL,"  // FoldName(name): what lookups compare
    "  UNIQUE(parent, lname));"
    "CREATE TABLE vals("
    "  seq INTEGER PRIMARY KEY,"  // the order values were first written in
    "  key INTEGER NOT NULL REFERENCES keys(id) ON DELETE CASCADE,"
    "  name TEXT NOT NULL,"
    "  lname TEXT NOT NULL,"
    "  type INTEGER NOT NULL,"
    "  data BLOB NOT NULL,"
    "  UNIQUE(key, lname));"
    "INSERT INTO keys(id, parent, name, lname) VALUES(0, NULL, '', '');"
    "INSERT INTO keys(parent, name, lname) VALUES(0, 'SOFTWARE', 'software');"
    "PRAGMA application_id = 1330463314;"
    "PRAGMA user_version = 2;"
    "COMMIT;";
static_assert(ApplicationId == 1330463314, "CreateSchema spells the application id out");

// The system error behind a connection's last I/O failure, or 0. SQLite
// records it per file and does not always copy it to the connection, so the
// write-ahead log and the store itself are asked too.
int SystemError(sqlite3* Db) {
  if (const int Code = sqlite3_system_errno(Db)) return Code;
  int Code = 0;
  sqlite3_file* Log = nullptr;
  if (sqlite3_file_control(Db, "main", SQLITE_FCNTL_JOURNAL_POINTER, &Log) == SQLITE_OK && Log && Log->pMethods &&
      Log->pMethods->xFileControl(Log, SQLITE_FCNTL_LAST_ERRNO, &Code) == SQLITE_OK && Code)
    return Code;
  if (sqlite3_file_control(Db, "main", SQLITE_FCNTL_LAST_ERRNO, &Code) == SQLITE_OK) return Code;
  return 0;
}

// The cause of a connection's last failure in the system's own words where
// there is one ("No space left on device"), else SQLite's text.
std::string Cause(sqlite3* Db) {
  switch (sqlite3_extended_errcode(Db) & 0xff) {
    case SQLITE_FULL: return std::strerror(ENOSPC);
    case SQLITE_IOERR:
    case SQLITE_CANTOPEN:
      if (const int Code = SystemError(Db)) return std::strerror(Code);
      break;
    default: break;
  }
  return sqlite3_errmsg(Db);
}

// SQLite forces the folder of a write-ahead log to disk at the log's first
// sync in every connection that writes, as if each had made the log. The log
// is kept between writers (emptied) and its name is forced to disk by whoever
// makes it (a new store is made with its log), so a log that exists is
// opened without asking to create it, which is what SQLite keys that forced
// write on: one forced write less per update. A log that is missing (removed
// by another program) is made as SQLite makes it, and its name forced to disk
// at once, whether a writer or a reader made it. Everything else is the
// system's default file layer.
int OpenKeepingTheLog(sqlite3_vfs* Self, const char* Name, sqlite3_file* File, int Flags, int* OutFlags) {
  auto* Base = static_cast<sqlite3_vfs*>(Self->pAppData);
  if (!(Flags & SQLITE_OPEN_WAL) || !(Flags & SQLITE_OPEN_CREATE) || !Name)
    return Base->xOpen(Base, Name, File, Flags, OutFlags);
  if (access(Name, F_OK) == 0) {
    const int Rc = Base->xOpen(Base, Name, File, Flags & ~SQLITE_OPEN_CREATE, OutFlags);
    // Removed meanwhile: made as a missing one is.
    if (Rc != SQLITE_CANTOPEN) return Rc;
  }
  const int Rc = Base->xOpen(Base, Name, File, Flags, OutFlags);
  if (Rc == SQLITE_OK) SyncFolder(Name);
  return Rc;
}

// The layer over the default one, registered under a name of this copy of
// the code: the engine stand-in carries a copy of its own, which goes when
// the library is unloaded and then takes its layer out of SQLite's list.
const char* KeptLogFileLayer() {
  static struct Registration {
    sqlite3_vfs Layer{};
    char Name[48]{};
    bool Registered = false;
    Registration() {
      sqlite3_vfs* Base = sqlite3_vfs_find(nullptr);
      if (!Base) return;
      std::snprintf(Name, sizeof Name, "ombrine-kept-log-%p", static_cast<void*>(this));
      Layer = *Base;
      Layer.pNext = nullptr;
      Layer.zName = Name;
      // The default layer reads its own pAppData in xOpen, which is handed
      // its own object; its other calls read nothing of the object.
      Layer.pAppData = Base;
      Layer.xOpen = OpenKeepingTheLog;
      Registered = sqlite3_vfs_register(&Layer, 0) == SQLITE_OK;
    }
    ~Registration() {
      if (Registered) sqlite3_vfs_unregister(&Layer);
    }
  } Own;
  return Own.Registered ? Own.Name : nullptr;
}

// Builds a new store's schema into the empty file at Path. Nobody sees the
// file before it is whole and forced to disk (CreateStoreFile), so SQLite
// needs neither to journal nor to force anything here.
void BuildNewStore(const std::string& Path, const std::string& Temp) {
  sqlite3* Db = nullptr;
  int Rc = sqlite3_open_v2(Temp.c_str(), &Db, SQLITE_OPEN_READWRITE, nullptr);
  if (Rc == SQLITE_OK)
    Rc = sqlite3_exec(Db, "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF", nullptr, nullptr, nullptr);
  if (Rc == SQLITE_OK) Rc = sqlite3_exec(Db, CreateSchema, nullptr, nullptr, nullptr);
  if (Rc == SQLITE_OK) Rc = sqlite3_exec(Db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
  const std::string Text = Rc == SQLITE_OK ? "" : Db ? Cause(Db) : sqlite3_errstr(Rc);
  if (sqlite3_close(Db) != SQLITE_OK && Rc == SQLITE_OK) Rc = SQLITE_ERROR;
  if (Rc != SQLITE_OK) throw EStoreFailure(StoreText(Path) + "cannot create it: " + Text);
}

}  // namespace

// A cached prepared statement, reset and unbound when it goes out of scope.
class Store::Statement {
 public:
  Statement(Store& Owner, sqlite3_stmt* Stmt) : FOwner(Owner), FStmt(Stmt) {}
  ~Statement() {
    sqlite3_reset(FStmt);
    sqlite3_clear_bindings(FStmt);
  }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Statement& Bind(int Index, int64_t Number) { return Check(sqlite3_bind_int64(FStmt, Index, Number)); }
  // Text and bytes are bound where they lie, not copied: they must outlive
  // the statement's steps, so a temporary is refused.
  Statement& BindText(int Index, const std::string& Text) {
    return Check(sqlite3_bind_text(FStmt, Index, Text.data(), static_cast<int>(Text.size()), SQLITE_STATIC));
  }
  Statement& BindText(int Index, std::string&& Text) = delete;
  Statement& BindBlob(int Index, const std::string& Bytes) {
    // A non-null pointer keeps an empty value a zero-length blob, not NULL.
    return Check(sqlite3_bind_blob(FStmt, Index, Bytes.data(), static_cast<int>(Bytes.size()), SQLITE_STATIC));
  }
  Statement& BindBlob(int Index, std::string&& Bytes) = delete;
  // True while a row is available; false when done.
  bool Step() {
    const int Rc = sqlite3_step(FStmt);
    if (Rc == SQLITE_ROW) return true;
    if (Rc == SQLITE_DONE) return false;
    FOwner.Fail(Doing());
  }
  int64_t Int(int Col) { return sqlite3_column_int64(FStmt, Col); }
  sqlite3_stmt* Raw() { return FStmt; }
  std::string Bytes(int Col) {
    const auto* Data = static_cast<const char*>(sqlite3_column_blob(FStmt, Col));
    const int Size = sqlite3_column_bytes(FStmt, Col);
    return Data ? std::string(Data, static_cast<size_t>(Size)) : std::string();
  }

 private:
  const char* Doing() const { return sqlite3_stmt_readonly(FStmt) ? "read it" : "write to it"; }
  Statement& Check(int Rc) {
    if (Rc != SQLITE_OK) FOwner.Fail(Doing());
    return *this;
  }
  Store& FOwner;
  sqlite3_stmt* FStmt;
};

// Makes a group of writes atomic: a savepoint inside an open transaction, else
// a transaction of its own that is committed (and forced to disk) by Done.
class Store::WriteScope {
 public:
  explicit WriteScope(Store& Owner) : FOwner(Owner), FNested(Owner.InTransaction()) {
    if (FNested)
      FOwner.Exec("SAVEPOINT write_scope", "start a write");
    else
      FOwner.Begin(true);
  }
  ~WriteScope() {
    if (FDone) return;
    // Errors are ignored: SQLite may already have rolled back on its own.
    if (FNested)
      sqlite3_exec(FOwner.FDb, "ROLLBACK TO write_scope; RELEASE write_scope", nullptr, nullptr, nullptr);
    else if (FOwner.InTransaction())
      sqlite3_exec(FOwner.FDb, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  void Done() {
    if (FNested)
      FOwner.Exec("RELEASE write_scope", "finish a write");
    else
      FOwner.Commit(true);
    FDone = true;
  }

 private:
  Store& FOwner;
  bool FNested;
  bool FDone = false;
};

Store::Store(std::string Path, sqlite3* Db)
    : FPath(std::move(Path)), FDb(Db), FStatements(std::make_unique<StatementCache>(Db)) {}

Store::~Store() {
  if (InTransaction()) {
    try {
      Commit(FDurableTransaction);
    } catch (const std::exception&) {
      // Nothing can be reported from here; SQLite keeps the file consistent.
    }
  }
  FStatements.reset();
  sqlite3_close_v2(FDb);
}

void Store::Fail(const std::string& What) {
  switch (sqlite3_extended_errcode(FDb) & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      throw EStoreFailure(StoreText(FPath) + "is busy: another process kept it locked for writing for more than " +
                          RegistryBusyTimeoutText);
    case SQLITE_CORRUPT: throw EStoreFailure(StoreText(FPath) + "is damaged: " + sqlite3_errmsg(FDb));
    case SQLITE_NOTADB:
      throw EStoreFailure(StoreText(FPath) + "is damaged or not a registry store: " + sqlite3_errmsg(FDb));
    default: throw EStoreFailure(StoreText(FPath) + "cannot " + What + ": " + Cause(FDb));
  }
}

Store::Statement Store::Prepare(const char* Sql) {
  sqlite3_stmt* Stmt = FStatements->Get(Sql);
  if (!Stmt) Fail("read it");
  return Statement(*this, Stmt);
}

void Store::Exec(const char* Sql, const char* What) {
  if (sqlite3_exec(FDb, Sql, nullptr, nullptr, nullptr) != SQLITE_OK) Fail(What);
}

std::unique_ptr<Store> Store::Open(const std::string& Path, Access Mode) {
  // SQLite would wait on a FIFO for a writer that never comes.
  RefuseSpecialStore(Path);
  if (Mode == Access::Write) {
    MakeStoreFolder(Path);
    std::error_code Ignored;
    if (std::filesystem::symlink_status(Path, Ignored).type() == std::filesystem::file_type::not_found)
      CreateStoreFile(Path, [&](const std::string& Temp) { BuildNewStore(Path, Temp); });
  }
  // Never SQLITE_OPEN_CREATE: a store appears whole (CreateStoreFile) or not at all.
  const int Flags = (Mode == Access::Write ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY) | SQLITE_OPEN_NOMUTEX;
  sqlite3* Db = nullptr;
  const int Rc = sqlite3_open_v2(Path.c_str(), &Db, Flags, KeptLogFileLayer());
  if (Rc != SQLITE_OK) {
    const std::string Text = Db ? Cause(Db) : sqlite3_errstr(Rc);
    sqlite3_close_v2(Db);
    throw EStoreFailure(StoreText(Path) + "cannot open it: " + Text);
  }
  std::unique_ptr<Store> S(new Store(Path, Db));
  try {
    S->Initialise(Mode);
  } catch (...) {
    // Leave a file we refused exactly as it was: no checkpoint into it on close.
    sqlite3_db_config(Db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    throw;
  }
  return S;
}

void Store::Initialise(Access Mode) {
  sqlite3_extended_result_codes(FDb, 1);
  sqlite3_busy_timeout(FDb, RegistryBusyTimeoutMs);
  // SQLite falls back to reading when the file may not be written; errno
  // says nothing by now, so the permission is asked again.
  if (Mode == Access::Write && sqlite3_db_readonly(FDb, "main") == 1)
    throw EStoreFailure(
        StoreText(FPath) + "cannot be opened for writing: " +
        (WritableByThisUser(FPath) ? "the system let it be opened for reading only" : "not writable for this user"));

  // Reading the header first, in one statement so one snapshot answers it:
  // nothing is written to a file that is not ours.
  int64_t Pages = 0, AppId = 0, Version = 0;
  try {
    Statement Q = Prepare(
        "SELECT (SELECT page_count FROM pragma_page_count()), (SELECT application_id FROM pragma_application_id()),"
        " (SELECT user_version FROM pragma_user_version())");
    if (!Q.Step()) Fail("read it");
    Pages = Q.Int(0);
    AppId = Q.Int(1);
    Version = Q.Int(2);
  } catch (const EStoreFailure&) {
    // A reader shares PATH-shm with the writers; it cannot make a missing one
    // in a folder it may not write.
    const int Code = sqlite3_extended_errcode(FDb) & 0xff;
    std::string Folder = std::filesystem::path(FPath).parent_path();
    std::error_code Ignored;
    if (Mode == Access::Read && (Code == SQLITE_READONLY || Code == SQLITE_CANTOPEN) &&
        !std::filesystem::exists(FPath + "-shm", Ignored) && !WritableByThisUser(Folder.empty() ? "." : Folder))
      throw EStoreFailure(StoreText(FPath) + "cannot be read by this user: its folder is not writable and " + FPath +
                          "-shm, which readers share with its writers, is missing; the next apply by a user who "
                          "may write the store makes it");
    throw;
  }

  if (Pages == 0) throw EStoreFailure(StoreText(FPath) + "is damaged: the file is empty (0 bytes)");
  if (AppId != ApplicationId)
    throw EStoreFailure(StoreText(FPath) + "is not a registry store (another program's database)");
  // A reader of layout 1 finds every name with no capital beyond A-Z.
  if (Version != SchemaVersion && Version != 1)
    throw EStoreFailure(StoreText(FPath) + "has an unknown layout (version " + std::to_string(Version) + ")");
  // Reading the header made PATH-wal and PATH-shm if they were missing, with
  // this user's group: the next writer must be able to write them too.
  if (Mode == Access::Write) ShareWithWriters(FPath);

  // Reading a damaged file could show garbage and writing into it could
  // spread the damage: check it whole first.
  Statement Check = Prepare("PRAGMA quick_check(1)");
  const std::string Verdict = Check.Step() ? Check.Bytes(0) : "no verdict";
  if (Verdict != "ok") throw EStoreFailure(StoreText(FPath) + "is damaged: " + Verdict);
  if (Version == 1 && Mode == Access::Write) FoldNamesOfVersion1();

  if (Mode == Access::Write) {
    // WAL lets other processes read while one writes. Its files are kept when
    // the last writer closes (emptied), so a reader never has to make them.
    Exec("PRAGMA journal_mode=WAL", "switch to write-ahead logging");
    Exec("PRAGMA journal_size_limit=0", "limit the write-ahead log");
    int Persist = 1;
    sqlite3_file_control(FDb, "main", SQLITE_FCNTL_PERSIST_WAL, &Persist);
    Exec("PRAGMA foreign_keys=ON", "enable key references");
    SetSynchronous(true);
  }
}

void Store::FoldNamesOfVersion1() {
  // Names that differed only in the case of a letter beyond A-Z were two keys
  // (or values) in such a store and are one now: the store refuses to guess
  // which to keep, and stays as it was.
  WriteScope Scope(*this);
  for (const char* Table : {"keys", "vals"}) {
    const std::string Select = std::string("SELECT rowid, name FROM ") + Table;
    const std::string Update = std::string("UPDATE ") + Table + " SET lname = ?2 WHERE rowid = ?1";
    std::vector<std::pair<int64_t, std::string>> Rows;
    {
      Statement Q = Prepare(Select.c_str());
      while (Q.Step()) Rows.emplace_back(Q.Int(0), Q.Bytes(1));
    }
    for (const auto& [Row, Name] : Rows) {
      const std::string Folded = FoldName(Name);
      Statement U = Prepare(Update.c_str());
      U.Bind(1, Row).BindText(2, Folded);
      if (sqlite3_step(U.Raw()) != SQLITE_DONE) {
        if ((sqlite3_extended_errcode(FDb) & 0xff) == SQLITE_CONSTRAINT)
          throw EStoreFailure(StoreText(FPath) + "holds two " + (Table[0] == 'k' ? "keys" : "values") +
                              " whose names differ only in the case of letters beyond A-Z, which are one name "
                              "now (" +
                              Name + "): rename one with an earlier version first");
        Fail("write to it");
      }
    }
  }
  Exec("PRAGMA user_version = 2", "record its layout");
  Scope.Done();
}

void Store::SetSynchronous(bool Full) {
  if (Full == FFullSync) return;
  Exec(Full ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=NORMAL", "set the sync level");
  FFullSync = Full;
}

int Store::SyncLevel() {
  Statement Q = Prepare("PRAGMA synchronous");
  if (!Q.Step()) Fail("read it");
  return static_cast<int>(Q.Int(0));
}

bool Store::InTransaction() const { return sqlite3_get_autocommit(FDb) == 0; }

void Store::Begin(bool Durable) {
  SetSynchronous(Durable);
  // IMMEDIATE takes the write lock now, waiting for another writer if needed,
  // instead of failing later when the first write finds the lock taken.
  Exec("BEGIN IMMEDIATE", "begin a transaction");
  FDurableTransaction = Durable;
}

void Store::Commit(bool Durable) {
  if (!InTransaction()) return;
  Exec("COMMIT", "commit");
  if (FDurableTransaction) {
    CountDurableCommit();
  } else if (Durable) {
    // Begun without forcing: a full checkpoint forces the log and the file.
    if (sqlite3_wal_checkpoint_v2(FDb, nullptr, SQLITE_CHECKPOINT_FULL, nullptr, nullptr) != SQLITE_OK)
      Fail("force the commit to disk");
    CountDurableCommit();
  }
}

void Store::Rollback() {
  if (InTransaction()) Exec("ROLLBACK", "roll back");
}

void Store::CountDurableCommit() {
  ++FDurableCommits;
  ++AllDurableCommits;
}

uint64_t Store::TotalDurableCommits() { return AllDurableCommits; }

std::optional<KeyId> Store::SubKey(KeyId Parent, const std::string& Name) { return FindChild(Parent, Name); }

std::optional<KeyId> Store::FindChild(KeyId Parent, const std::string& Name) {
  const std::string Folded = FoldName(Name);
  Statement Q = Prepare("SELECT id FROM keys WHERE parent = ?1 AND lname = ?2");
  Q.Bind(1, Parent).BindText(2, Folded);
  if (!Q.Step()) return std::nullopt;
  return Q.Int(0);
}

std::optional<KeyId> Store::FindKey(const std::string& Path) {
  const auto Parts = SplitKeyPath(Path);
  if (!Parts) return std::nullopt;
  KeyId Key = Root;
  for (const std::string& Part : *Parts) {
    const auto Child = FindChild(Key, Part);
    if (!Child) return std::nullopt;
    Key = *Child;
  }
  return Key;
}

std::optional<KeyId> Store::CreateKey(const std::string& Path) {
  const auto Parts = SplitKeyPath(Path);
  if (!Parts) return std::nullopt;
  if (const auto Existing = FindKey(Path)) return Existing;
  WriteScope Scope(*this);
  KeyId Key = Root;
  for (const std::string& Part : *Parts) {
    if (const auto Child = FindChild(Key, Part)) {
      Key = *Child;
      continue;
    }
    const std::string Folded = FoldName(Part);
    Statement Insert = Prepare("INSERT INTO keys(parent, name, lname) VALUES(?1, ?2, ?3)");
    Insert.Bind(1, Key).BindText(2, Part).BindText(3, Folded);
    Insert.Step();
    Key = sqlite3_last_insert_rowid(FDb);
  }
  Scope.Done();
  return Key;
}

std::string Store::KeyName(KeyId Key) {
  Statement Q = Prepare("SELECT name FROM keys WHERE id = ?1");
  Q.Bind(1, Key);
  return Q.Step() ? Q.Bytes(0) : std::string();
}

std::vector<std::pair<std::string, KeyId>> Store::SubKeys(KeyId Key) {
  Statement Q = Prepare("SELECT name, id FROM keys WHERE parent = ?1 ORDER BY lname");
  Q.Bind(1, Key);
  std::vector<std::pair<std::string, KeyId>> Result;
  while (Q.Step()) Result.emplace_back(Q.Bytes(0), Q.Int(1));
  return Result;
}

std::vector<RegValue> Store::Values(KeyId Key) {
  Statement Q = Prepare("SELECT name, type, data FROM vals WHERE key = ?1 ORDER BY seq");
  Q.Bind(1, Key);
  std::vector<RegValue> Result;
  while (Q.Step()) Result.push_back({Q.Bytes(0), static_cast<uint32_t>(Q.Int(1)), Q.Bytes(2)});
  return Result;
}

std::optional<RegValue> Store::GetValue(KeyId Key, const std::string& Name) {
  const std::string Folded = FoldName(Name);
  Statement Q = Prepare("SELECT name, type, data FROM vals WHERE key = ?1 AND lname = ?2");
  Q.Bind(1, Key).BindText(2, Folded);
  if (!Q.Step()) return std::nullopt;
  return RegValue{Q.Bytes(0), static_cast<uint32_t>(Q.Int(1)), Q.Bytes(2)};
}

void Store::SetValue(KeyId Key, const std::string& Name, uint32_t Type, const std::string& Data) {
  // Windows refuses such a name: a file that applies here must apply there.
  if (Name.size() > MaxValueNameLength)
    throw EStoreFailure(StoreText(FPath) + "refuses a value name of " + std::to_string(Name.size()) +
                        " characters: the registry takes at most " + std::to_string(MaxValueNameLength));
  // One statement is atomic by itself; outside a transaction it gets its own.
  std::optional<WriteScope> Scope;
  if (!InTransaction()) Scope.emplace(*this);
  {
    const std::string Folded = FoldName(Name);
    Statement Upsert = Prepare(
        "INSERT INTO vals(key, name, lname, type, data) VALUES(?1, ?2, ?3, ?4, ?5) "
        "ON CONFLICT(key, lname) DO UPDATE SET type = excluded.type, data = excluded.data");
    Upsert.Bind(1, Key).BindText(2, Name).BindText(3, Folded).Bind(4, Type).BindBlob(5, Data);
    Upsert.Step();
  }
  if (Scope) Scope->Done();
}

bool Store::DeleteValue(KeyId Key, const std::string& Name) {
  std::optional<WriteScope> Scope;
  if (!InTransaction()) Scope.emplace(*this);
  {
    const std::string Folded = FoldName(Name);
    Statement Delete = Prepare("DELETE FROM vals WHERE key = ?1 AND lname = ?2");
    Delete.Bind(1, Key).BindText(2, Folded);
    Delete.Step();
  }
  const bool Deleted = sqlite3_changes(FDb) > 0;
  if (Scope) Scope->Done();
  return Deleted;
}

bool Store::DeleteKey(const std::string& Path) {
  const auto Key = FindKey(Path);
  if (!Key || *Key == Root) return false;
  WriteScope Scope(*this);
  {
    // The references cascade to the sub-keys and all their values.
    Statement Delete = Prepare("DELETE FROM keys WHERE id = ?1");
    Delete.Bind(1, *Key);
    Delete.Step();
  }
  const bool Deleted = sqlite3_changes(FDb) > 0;
  Scope.Done();
  return Deleted;
}

}  // namespace registry
