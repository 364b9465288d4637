#include "db/database.hpp"

namespace mirelo::server::db {

std::string placeholder(int n) { return "$" + std::to_string(n); }

Result<std::unique_ptr<Database>> openDatabase(const std::string& url) {
  if (url.rfind("sqlite:", 0) == 0) return openSqlite(url.substr(7));
  if (url.rfind("postgresql://", 0) == 0 || url.rfind("postgres://", 0) == 0) {
#ifdef MIRELO_SERVER_HAS_POSTGRES
    return openPostgres(url);
#else
    return Error{"this server was built without PostgreSQL support", codes::kInternal, {}, {}};
#endif
  }
  return Error{"unsupported database URL (expected sqlite:PATH or postgresql://...)", codes::kInternal, {}, {}};
}

}  // namespace mirelo::server::db
