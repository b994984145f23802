#pragma once
// The sandbox's database goes through the SQLite layer it shares with the
// request history.
#include "storage/uSqlite.h"

using ESandboxDbError = ESqliteError;
