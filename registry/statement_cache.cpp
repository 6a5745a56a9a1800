#include "statement_cache.h"

#include <sqlite3.h>

namespace registry {

StatementCache::~StatementCache() {
  for (auto& [Sql, Stmt] : FStatements) sqlite3_finalize(Stmt);
}

sqlite3_stmt* StatementCache::Get(std::string_view Sql) {
  if (const auto Found = FStatements.find(Sql); Found != FStatements.end()) return Found->second;
  sqlite3_stmt* Stmt = nullptr;
  if (sqlite3_prepare_v3(FDb, Sql.data(), static_cast<int>(Sql.size()), SQLITE_PREPARE_PERSISTENT, &Stmt, nullptr) !=
          SQLITE_OK ||
      !Stmt)
    return nullptr;
  FStatements.emplace(std::string(Sql), Stmt);
  return Stmt;
}

}  // namespace registry
