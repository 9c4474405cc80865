/*
 * Answers the database console: it lists registered databases, runs queries, reads schema metadata
 * and keeps SQL texts of the caller. The routes on one database take its id from the path; those
 * that query it get an instance from DbPools, while the saved texts and the list live in the
 * application's own database. Results go to ResData and failures are raised, with query errors and
 * missing registrations as business errors and failed reads or writes of the application's
 * database as server errors.
 */
#include "devops/controllers/db.h"

#include <fmt/format.h>

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/biz/assert.h"
#include "base/biz/biz_error.h"
#include "base/biz/failure.h"
#include "base/model/persist/persist.h"
#include "base/utils/id_param.h"
#include "base/webx/bind.h"
#include "devops/access/asset_access.h"
#include "devops/controllers/asset_checks.h"
#include "devops/controllers/form/db_sql_save_form.h"
#include "devops/controllers/visible_page.h"
#include "devops/controllers/vo/select_data_db_vo.h"
#include "devops/db/db_instance.h"
#include "devops/models/db.h"
#include "devops/models/db_sql.h"

namespace devops::controllers {
namespace {

// The text without spaces and line feeds at both ends.
std::string_view trimSpacesAndLineFeeds(std::string_view text) {
    // Only spaces and line feeds are cut, not tabs or carriage returns: " \nselect 1\n" becomes
    // "select 1". A text of nothing else gives an empty view, which runSelect refuses. The view
    // points into the argument, so it must not outlive it.
    constexpr std::string_view kCut = " \n";
    const auto begin = text.find_first_not_of(kCut);
    if (begin == std::string_view::npos) {
        return {};
    }
    return text.substr(begin, text.find_last_not_of(kCut) - begin + 1);
}

const base::model::LoginAccount& caller(const base::ctx::ReqCtx& rc) {
    if (!rc.Caller) {
        // Every route of the console needs a token, so the check has set the caller.
        throw base::biz::Failure("the request carries no caller");
    }
    return *rc.Caller;
}

}  // namespace

std::uint64_t GetDbId(base::ctx::ReqCtx& rc) {
    const std::int64_t id = base::utils::ParseIdParam(rc.Router->Param("dbId"));
    base::biz::IsTrue(id > 0, "dbId错误");
    return static_cast<std::uint64_t>(id);
}

void Dbs(base::ctx::ReqCtx& rc, const Services& s) {
    base::model::PageParam param = base::webx::GetPageParam(*rc.Router);
    // A value here is a restriction: the page is then built from the assets visible to this
    // caller. No value means that no restriction applies, and the plain page below is read.
    if (auto visible = s.Access.Visible(CallerOf(rc).Id, access::AssetKind::Db)) {
        rc.ResData = VisiblePage<models::Db, vo::SelectDataDbVO>(s.AppDb, param, *visible);
        return;
    }
    std::vector<vo::SelectDataDbVO> list;
    rc.ResData = base::model::GetPage(s.AppDb, param, std::vector<models::Db>{}, list);
}

namespace {

// The console query of both answers' shapes.
void runSelect(base::ctx::ReqCtx& rc, const Services& s, db::RowShape shape) {
    // The view returned by the trim points into a temporary string that dies with this statement,
    // so the text is copied into a string of its own here.
    const std::string selectSql(
        trimSpacesAndLineFeeds(rc.Req->Query("selectSql").value_or(std::string())));
    rc.ReqParam = selectSql;
    base::biz::NotEmpty(selectSql, "selectSql不能为空");

    auto instance = s.DbPools.GetDbInstance(GetDbId(rc));
    db::SelectOptions options;
    // The callback lets a running query notice that its client has left. It holds rc by reference,
    // so it must not be called after this request ends.
    options.clientGone = [&rc] { return rc.PeerGone(); };
    options.shape = shape;
    auto result = instance->SelectData(selectSql, {}, options);
    if (result.has_error()) {
        // Raised as a business error so that the database's own message, such as a syntax error,
        // reaches the person who typed the query.
        throw base::biz::NewBizErr(fmt::format("查询失败: {}", result.error().Message()));
    }
    rc.ResData = std::move(*result);
}

}  // namespace

void SelectData(base::ctx::ReqCtx& rc, const Services& s) { runSelect(rc, s, db::RowShape::Map); }

void SelectTable(base::ctx::ReqCtx& rc, const Services& s) {
    runSelect(rc, s, db::RowShape::Table);
}

void TableMetadata(base::ctx::ReqCtx& rc, const Services& s) {
    auto instance = s.DbPools.GetDbInstance(GetDbId(rc));
    rc.ResData = instance->GetTableMetadatas();
}

void ColumnMetadata(base::ctx::ReqCtx& rc, const Services& s) {
    const std::string tableName = rc.Req->Query("tableName").value_or(std::string());
    base::biz::NotEmpty(tableName, "tableName不能为空");

    auto instance = s.DbPools.GetDbInstance(GetDbId(rc));
    rc.ResData = instance->GetColumnMetadatas(tableName);
}

void HintTables(base::ctx::ReqCtx& rc, const Services& s) {
    auto instance = s.DbPools.GetDbInstance(GetDbId(rc));

    std::map<std::string, std::vector<std::string>> hints;
    // No table result is answered with an empty map, not null, unlike TableMetadata, which passes
    // the missing value on.
    const std::optional<db::QueryRows> tables = instance->GetTableMetadatas();
    if (!tables) {
        rc.ResData = std::move(hints);
        return;
    }
    for (std::size_t t = 0; t < tables->RowCount(); ++t) {
        // Each table gets its entry before any column is read, so one without columns still
        // appears in the completion. A repeated name keeps the first entry.
        hints.try_emplace(std::string(tables->Value(t, "tableName").value_or(std::string_view())));
    }
    // One query for the columns of all tables; a table it does not name keeps an empty list.
    if (const std::optional<db::QueryRows> columns = instance->GetSchemaColumns()) {
        for (std::size_t c = 0; c < columns->RowCount(); ++c) {
            const auto table = hints.find(
                std::string(columns->Value(c, "tableName").value_or(std::string_view())));
            if (table == hints.end()) {
                continue;  // made after the table list was read
            }
            std::string column(columns->Value(c, "columnName").value_or(std::string_view()));
            // A column "id" with the comment "key" is offered as "id [key]", and without a comment
            // as plain "id".
            const std::string_view comment =
                columns->Value(c, "columnComment").value_or(std::string_view());
            if (!comment.empty()) {
                column = fmt::format("{} [{}]", column, comment);
            }
            table->second.push_back(std::move(column));
        }
    }
    rc.ResData = std::move(hints);
}

// Keeps one text for each combination of kind, database and caller: a second save of the same kind
// replaces the first.
void SaveSql(base::ctx::ReqCtx& rc, const Services& s) {
    const base::model::LoginAccount& account = caller(rc);
    form::DbSqlSaveForm saveForm;
    if (!rc.BindJson(saveForm)) {
        return;
    }
    rc.ReqParam = saveForm;

    const std::uint64_t dbId = GetDbId(rc);
    models::Db registered;
    base::biz::Expected<> found = base::model::GetById(s.AppDb, registered, dbId);
    // Other failures are raised before the not-found case is worded, so an outage of the
    // application's database is not reported as an unregistered database.
    if (found.has_error() && !found.error().IsNotFound()) {
        base::biz::ErrIsNil(found);
    }
    base::biz::BizErrIsNil(found, "该数据库信息不存在");

    models::DbSql dbSql;
    dbSql.Type = saveForm.Type;
    dbSql.DbId = dbId;
    // The creator comes from the token's account and not from the body, so a caller can only reach
    // texts of their own. dbSql serves as the search key and then receives the row found.
    dbSql.CreatorId = account.Id;
    base::biz::Expected<> lookup = base::model::GetBy(s.AppDb, dbSql);
    if (lookup.has_error() && !lookup.error().IsNotFound()) {
        base::biz::ErrIsNil(lookup);
    }
    // Set only after the lookup, so that these fields are not part of the key handed to GetBy. The
    // new text follows for the same reason, and because a found row would overwrite it.
    dbSql.SetBaseInfo(&account);
    dbSql.Sql = saveForm.Sql;
    // A failed write is a server error, not a silent success.
    base::biz::ErrIsNil(lookup.has_error() ? base::model::Insert(s.AppDb, dbSql)
                                           : base::model::UpdateById(s.AppDb, dbSql));
}

void GetSql(base::ctx::ReqCtx& rc, const Services& s) {
    const base::model::LoginAccount& account = caller(rc);
    const std::uint64_t dbId = GetDbId(rc);

    models::DbSql dbSql;
    // Kind 1 is fixed here, so a text that SaveSql stored under another Type is not returned by
    // this route.
    dbSql.Type = 1;
    dbSql.DbId = dbId;
    dbSql.CreatorId = account.Id;
    base::biz::Expected<> lookup = base::model::GetBy(s.AppDb, dbSql);
    if (!lookup.has_error()) {
        rc.ResData = std::move(dbSql);
    } else if (!lookup.error().IsNotFound()) {
        // Having saved nothing yet is not an error: ResData stays unset. Other lookup failures are
        // raised.
        base::biz::ErrIsNil(lookup);
    }
}

}  // namespace devops::controllers
