#pragma once

#include <cstdint>

#include "base/ctx/req_ctx.h"
#include "devops/controllers/services.h"

// The domain functions of the database console's endpoints. Each runs under ReqCtx::Handle:
// it leaves its answer in ResData and raises what goes wrong.
namespace devops::controllers {

// The path parameter "dbId" as a positive integer; raises BizError "dbId错误" otherwise.
std::uint64_t GetDbId(base::ctx::ReqCtx& rc);

// GET /api/dbs: one page of the registered databases, newest first.
void Dbs(base::ctx::ReqCtx& rc, const Services& s);
// GET /api/dbs/:dbId/select?selectSql=…: the rows of a read-only query.
void SelectData(base::ctx::ReqCtx& rc, const Services& s);
// GET /api/dbs/:dbId/select-table?selectSql=…: the same query answered as
// {"columns":[…],"rows":[[…]]}: every column in order (shared labels too) and NULL as null.
void SelectTable(base::ctx::ReqCtx& rc, const Services& s);
// GET /api/dbs/:dbId/t-metadata: the tables of the database's schema, or null.
void TableMetadata(base::ctx::ReqCtx& rc, const Services& s);
// GET /api/dbs/:dbId/c-metadata?tableName=…: the columns of one table, or null.
void ColumnMetadata(base::ctx::ReqCtx& rc, const Services& s);
// GET /api/dbs/:dbId/hint-tables: table name -> "column [comment]" texts, for completion.
void HintTables(base::ctx::ReqCtx& rc, const Services& s);
// POST /api/dbs/:dbId/sql: saves the caller's SQL text of a kind for the database.
void SaveSql(base::ctx::ReqCtx& rc, const Services& s);
// GET /api/dbs/:dbId/sql: the caller's saved SQL text of kind 1, or null.
void GetSql(base::ctx::ReqCtx& rc, const Services& s);

}  // namespace devops::controllers
