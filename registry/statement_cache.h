// Prepared statements of one SQLite connection, kept for its life and found
// again by their SQL text.
#pragma once

#include <map>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace registry {

class StatementCache {
 public:
  explicit StatementCache(sqlite3* Db) : FDb(Db) {}
  ~StatementCache();  // finalizes every statement; the connection stays open
  StatementCache(const StatementCache&) = delete;
  StatementCache& operator=(const StatementCache&) = delete;

  // The statement for Sql, prepared at its first use. Keyed by the text, not
  // by where it lies, so a buffer reused for another statement never finds a
  // stale one. Returns nullptr when SQLite refuses the text; its error is
  // then the connection's.
  sqlite3_stmt* Get(std::string_view Sql);
  size_t Size() const { return FStatements.size(); }

 private:
  sqlite3* FDb;
  std::map<std::string, sqlite3_stmt*, std::less<>> FStatements;
};

}  // namespace registry
