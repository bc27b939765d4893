#include "server/store/store.h"

#include "server/serverconfig.h"
#include "server/store/sqlstore.h"

namespace server {
std::unique_ptr<Store> makeStore(const ServerConfig& config)
{
    if (config.usesPostgres())
        return std::make_unique<SqlStore>(SqlStore::Postgres, config.database);
    return std::make_unique<SqlStore>(SqlStore::Sqlite, config.sqlitePath());
}

} // namespace server
