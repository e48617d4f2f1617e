// The ledger's tables, one migration per schema version; the same for both databases but
// for the dialect's auto-numbered key.
#pragma once

#include <string>
#include <vector>

#include "ledger/sql_connection.h"

// Statements of migration `version` (1 = the first schema), in order.
std::vector<std::string> MigrationStatements(int version, const SqlDialect& dialect);
int MigrationCount();
