#include "registry_store.h"

#include <fcntl.h>
#include <pwd.h>
#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "ascii.h"
#include "exceptions.h"

namespace registry {

namespace {

// Marks a database as one of our stores, so a foreign SQLite file is refused
// instead of being written into ("OMBR").
constexpr int64_t ApplicationId = 0x4F4D4252;
constexpr int64_t SchemaVersion = 1;
constexpr int BusyTimeoutMs = 5000;

std::atomic<uint64_t> AllDurableCommits{0};

const char* const CreateSchema =
    "CREATE TABLE keys("
    "  id INTEGER PRIMARY KEY,"
    "  parent INTEGER REFERENCES keys(id) ON DELETE CASCADE,"
    "  name TEXT NOT NULL,"
    "  lname TEXT NOT NULL,"  // the name in ASCII lower case: what lookups compare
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
    "PRAGMA user_version = 1;";
static_assert(ApplicationId == 1330463314, "CreateSchema spells the application id out");

std::string Env(const char* Name) {
  const char* Value = std::getenv(Name);
  return Value ? Value : "";
}

bool CanWrite(const std::filesystem::path& P) {
  // The effective ids decide what open() may do, so ask with them.
  return faccessat(AT_FDCWD, P.c_str(), W_OK, AT_EACCESS) == 0;
}

}  // namespace

std::optional<std::vector<std::string>> SplitKeyPath(const std::string& Path) {
  if (!Path.empty() && Path.front() == '\\') return std::nullopt;
  std::vector<std::string> Parts;
  size_t Start = 0;
  while (Start <= Path.size()) {
    size_t End = Path.find('\\', Start);
    if (End == std::string::npos) End = Path.size();
    if (End > Start) {
      if (End - Start > MaxKeyNameLength) return std::nullopt;
      if (Parts.size() == MaxKeyDepth) return std::nullopt;
      Parts.push_back(Path.substr(Start, End - Start));
    }
    Start = End + 1;
  }
  return Parts;
}

std::string DefaultStorePath() {
  if (std::string Own = Env("OMBRINE_REGISTRY"); !Own.empty()) return Own;
  std::string Data = Env("XDG_DATA_HOME");
  // Relative values are invalid by the base-directory rules and are ignored.
  if (Data.empty() || Data.front() != '/') {
    std::string Home = Env("HOME");
    if (Home.empty())
      if (const passwd* User = getpwuid(getuid()); User && User->pw_dir) Home = User->pw_dir;
    Data = Home + "/.local/share";
  }
  return Data + "/ombrine/registry.db";
}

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
  Statement& BindText(int Index, const std::string& Text) {
    return Check(sqlite3_bind_text(FStmt, Index, Text.data(), static_cast<int>(Text.size()), SQLITE_TRANSIENT));
  }
  Statement& BindBlob(int Index, const std::string& Bytes) {
    // A non-null pointer keeps an empty value a zero-length blob, not NULL.
    return Check(sqlite3_bind_blob(FStmt, Index, Bytes.data(), static_cast<int>(Bytes.size()), SQLITE_TRANSIENT));
  }
  // True while a row is available; false when done.
  bool Step() {
    const int Rc = sqlite3_step(FStmt);
    if (Rc == SQLITE_ROW) return true;
    if (Rc == SQLITE_DONE) return false;
    FOwner.Fail(sqlite3_sql(FStmt));
  }
  int64_t Int(int Col) { return sqlite3_column_int64(FStmt, Col); }
  std::string Bytes(int Col) {
    const auto* Data = static_cast<const char*>(sqlite3_column_blob(FStmt, Col));
    const int Size = sqlite3_column_bytes(FStmt, Col);
    return Data ? std::string(Data, static_cast<size_t>(Size)) : std::string();
  }

 private:
  Statement& Check(int Rc) {
    if (Rc != SQLITE_OK) FOwner.Fail(std::string("binding for ") + sqlite3_sql(FStmt));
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
      FOwner.Exec("SAVEPOINT write_scope", "starting a write");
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
      FOwner.Exec("RELEASE write_scope", "finishing a write");
    else
      FOwner.Commit(true);
    FDone = true;
  }

 private:
  Store& FOwner;
  bool FNested;
  bool FDone = false;
};

Store::Store(std::string Path, sqlite3* Db) : FPath(std::move(Path)), FDb(Db) {}

Store::~Store() {
  if (InTransaction()) {
    try {
      Commit(FDurableTransaction);
    } catch (const std::exception&) {
      // Nothing can be reported from here; SQLite keeps the file consistent.
    }
  }
  for (auto& [Sql, Stmt] : FStatements) sqlite3_finalize(Stmt);
  sqlite3_close_v2(FDb);
}

void Store::Fail(const std::string& What) {
  throw ERegistryException("Registry store " + FPath + ": " + What + ": " + sqlite3_errmsg(FDb));
}

Store::Statement Store::Prepare(const char* Sql) {
  sqlite3_stmt*& Stmt = FStatements[Sql];
  if (!Stmt && sqlite3_prepare_v3(FDb, Sql, -1, SQLITE_PREPARE_PERSISTENT, &Stmt, nullptr) != SQLITE_OK) {
    FStatements.erase(Sql);
    Fail(std::string("preparing ") + Sql);
  }
  return Statement(*this, Stmt);
}

void Store::Exec(const char* Sql, const char* What) {
  if (sqlite3_exec(FDb, Sql, nullptr, nullptr, nullptr) != SQLITE_OK) Fail(What);
}

std::unique_ptr<Store> Store::Open(const std::string& Path, Access Mode) {
  if (Mode == Access::Write) {
    const std::filesystem::path Folder = std::filesystem::path(Path).parent_path();
    std::error_code Error;
    if (!Folder.empty()) std::filesystem::create_directories(Folder, Error);
    if (Error) throw ERegistryException("Registry store " + Path + ": cannot create its folder: " + Error.message());
  }
  const int Flags = Mode == Access::Write ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE : SQLITE_OPEN_READONLY;
  sqlite3* Db = nullptr;
  const int Rc = sqlite3_open_v2(Path.c_str(), &Db, Flags, nullptr);
  if (Rc != SQLITE_OK) {
    const std::string Text = Db ? sqlite3_errmsg(Db) : sqlite3_errstr(Rc);
    sqlite3_close_v2(Db);
    throw ERegistryException("Registry store " + Path + ": cannot open it: " + Text);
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
  sqlite3_busy_timeout(FDb, BusyTimeoutMs);
  if (Mode == Access::Write && sqlite3_db_readonly(FDb, "main") == 1)
    throw ERegistryException("Registry store " + FPath + ": cannot be opened for writing");

  // Reading the header first: nothing is written to a file that is not ours.
  auto ReadHeader = [this](int64_t& AppId, int64_t& Version, int64_t& Objects) {
    {
      Statement Q = Prepare("PRAGMA application_id");
      if (!Q.Step()) Fail("reading the header");
      AppId = Q.Int(0);
    }
    {
      Statement Q = Prepare("PRAGMA user_version");
      if (!Q.Step()) Fail("reading the header");
      Version = Q.Int(0);
    }
    Statement Q = Prepare("SELECT count(*) FROM sqlite_schema");
    if (!Q.Step()) Fail("reading the schema");
    Objects = Q.Int(0);
  };
  int64_t AppId = 0, Version = 0, Objects = 0;
  try {
    ReadHeader(AppId, Version, Objects);
  } catch (const ERegistryException& E) {
    const int Code = sqlite3_errcode(FDb) & 0xff;
    if (Code == SQLITE_NOTADB || Code == SQLITE_CORRUPT)
      throw ERegistryException("Registry store " + FPath +
                               ": is damaged or not a registry store: " + sqlite3_errmsg(FDb));
    throw;
  }

  const bool Empty = AppId == 0 && Objects == 0;
  if (!Empty && AppId != ApplicationId)
    throw ERegistryException("Registry store " + FPath + ": is not a registry store (another program's database)");
  if (!Empty && Version != SchemaVersion)
    throw ERegistryException("Registry store " + FPath + ": has an unknown layout (version " + std::to_string(Version) +
                             ")");
  if (Empty && Mode == Access::Read) throw ERegistryException("Registry store " + FPath + ": holds no registry yet");

  if (Mode == Access::Write) {
    if (!Empty) {
      // Writing into a damaged file could spread the damage: check it first.
      std::string Verdict;
      try {
        Statement Q = Prepare("PRAGMA quick_check(1)");
        if (Q.Step()) Verdict = Q.Bytes(0);
      } catch (const ERegistryException&) {
        Verdict = sqlite3_errmsg(FDb);
      }
      if (Verdict != "ok") throw ERegistryException("Registry store " + FPath + ": is damaged: " + Verdict);
    }
    // WAL lets other processes read while one writes.
    Exec("PRAGMA journal_mode=WAL", "switching to write-ahead logging");
    Exec("PRAGMA foreign_keys=ON", "enabling key references");
    SetSynchronous(true);
    if (Empty) {
      Begin(true);
      // Another process may have made the store while this one waited.
      ReadHeader(AppId, Version, Objects);
      if (AppId == 0 && Objects == 0) Exec(CreateSchema, "creating the store");
      Commit(true);
    }
  }
}

void Store::SetSynchronous(bool Full) {
  if (Full == FFullSync) return;
  Exec(Full ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=NORMAL", "setting the sync level");
  FFullSync = Full;
}

bool Store::Writable(const std::string& Path) {
  namespace fs = std::filesystem;
  std::error_code Error;
  const fs::path File(Path);
  fs::path Folder = File.parent_path();
  if (Folder.empty()) Folder = ".";
  if (fs::exists(File, Error))
    // The journal files are made beside the store, so its folder must be writable too.
    return CanWrite(File) && CanWrite(Folder);
  // Not made yet: the nearest existing folder decides whether it can be.
  while (!fs::exists(Folder, Error)) {
    if (Folder == Folder.parent_path()) return false;
    Folder = Folder.parent_path();
  }
  return fs::is_directory(Folder, Error) && CanWrite(Folder);
}

bool Store::InTransaction() const { return sqlite3_get_autocommit(FDb) == 0; }

void Store::Begin(bool Durable) {
  SetSynchronous(Durable);
  // IMMEDIATE takes the write lock now, waiting for another writer if needed,
  // instead of failing later when the first write finds the lock taken.
  Exec("BEGIN IMMEDIATE", "beginning a transaction");
  FDurableTransaction = Durable;
}

void Store::Commit(bool Durable) {
  if (!InTransaction()) return;
  Exec("COMMIT", "committing");
  if (FDurableTransaction) {
    CountDurableCommit();
  } else if (Durable) {
    // Begun without forcing: a full checkpoint forces the log and the file.
    if (sqlite3_wal_checkpoint_v2(FDb, nullptr, SQLITE_CHECKPOINT_FULL, nullptr, nullptr) != SQLITE_OK)
      Fail("forcing the commit to disk");
    CountDurableCommit();
  }
}

void Store::Rollback() {
  if (InTransaction()) Exec("ROLLBACK", "rolling back");
}

void Store::CountDurableCommit() {
  ++FDurableCommits;
  ++AllDurableCommits;
}

uint64_t Store::TotalDurableCommits() { return AllDurableCommits; }

std::optional<KeyId> Store::FindChild(KeyId Parent, const std::string& Name) {
  Statement Q = Prepare("SELECT id FROM keys WHERE parent = ?1 AND lname = ?2");
  Q.Bind(1, Parent).BindText(2, AsciiLower(Name));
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
    Statement Insert = Prepare("INSERT INTO keys(parent, name, lname) VALUES(?1, ?2, ?3)");
    Insert.Bind(1, Key).BindText(2, Part).BindText(3, AsciiLower(Part));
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

std::vector<Value> Store::Values(KeyId Key) {
  Statement Q = Prepare("SELECT name, type, data FROM vals WHERE key = ?1 ORDER BY seq");
  Q.Bind(1, Key);
  std::vector<Value> Result;
  while (Q.Step()) Result.push_back({Q.Bytes(0), static_cast<uint32_t>(Q.Int(1)), Q.Bytes(2)});
  return Result;
}

std::optional<Value> Store::GetValue(KeyId Key, const std::string& Name) {
  Statement Q = Prepare("SELECT name, type, data FROM vals WHERE key = ?1 AND lname = ?2");
  Q.Bind(1, Key).BindText(2, AsciiLower(Name));
  if (!Q.Step()) return std::nullopt;
  return Value{Q.Bytes(0), static_cast<uint32_t>(Q.Int(1)), Q.Bytes(2)};
}

void Store::SetValue(KeyId Key, const std::string& Name, uint32_t Type, const std::string& Data) {
  // One statement is atomic by itself; outside a transaction it gets its own.
  std::optional<WriteScope> Scope;
  if (!InTransaction()) Scope.emplace(*this);
  {
    Statement Upsert = Prepare(
        "INSERT INTO vals(key, name, lname, type, data) VALUES(?1, ?2, ?3, ?4, ?5) "
        "ON CONFLICT(key, lname) DO UPDATE SET type = excluded.type, data = excluded.data");
    Upsert.Bind(1, Key).BindText(2, Name).BindText(3, AsciiLower(Name)).Bind(4, Type).BindBlob(5, Data);
    Upsert.Step();
  }
  if (Scope) Scope->Done();
}

bool Store::DeleteValue(KeyId Key, const std::string& Name) {
  std::optional<WriteScope> Scope;
  if (!InTransaction()) Scope.emplace(*this);
  {
    Statement Delete = Prepare("DELETE FROM vals WHERE key = ?1 AND lname = ?2");
    Delete.Bind(1, Key).BindText(2, AsciiLower(Name));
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
