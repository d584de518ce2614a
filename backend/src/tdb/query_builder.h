// The per-table query builder: conditions, orderings, a limit and column
// assignments named by record field, then one execution that writes the SQL
// with "?" placeholders, runs it under the statement lock (writes also under
// the write lock) with up to five attempts, maps rows back into records,
// tells the table's listeners about writes and clears the builder, whatever
// the outcome.
//
// A builder belongs to the unit of work (AppDatabase) that holds it and to
// that unit's thread. Misuse by our own code (an unknown field name, an
// operation or sort order outside the allowed ones, an update without
// assignments) ends the process with a message; database failures and rows
// that do not fit the record are returned as errors.
#pragma once

#include "log/log.h"
#include "tdb/db_provider.h"
#include "tdb/listeners.h"
#include "tdb/model_info.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tlk::tdb {

// A condition or assignment value; monostate is "nothing" (a NULL test).
using WhereValue =
    std::variant<std::monostate, int32_t, int64_t, double, std::string, std::vector<std::string>, std::vector<int32_t>>;
inline constexpr std::monostate Nothing{};

// A statement text with its arguments.
struct SqlText {
    std::string text;
    std::vector<sql::Value> args;
};

// What a builder has collected, and the statements made from it. Pure: no
// database is touched, so tests read the texts for either provider.
class QueryParts {
public:
    explicit QueryParts(const ModelInfo* model) : model_(model) {}

    void select(const std::string& field);
    void where(const std::string& field, const std::string& op, WhereValue value);
    void sort(const std::string& field, const std::string& order);
    void limit(uint64_t n) { limit_ = n; }
    void set(const std::string& field, WhereValue value);
    void clear();

    SqlText selectText(Provider p) const;
    SqlText countText(Provider p) const;
    SqlText deleteText() const;
    SqlText updateText() const;
    // Column values of a record, in column order without ID.
    static SqlText insertText(const ModelInfo& model, std::vector<sql::Value> values, Provider p);

    const ModelInfo& model() const { return *model_; }
    bool empty() const { return limit_ == 0 && select_.empty() && sort_.empty() && update_.empty() && where_.empty(); }

private:
    struct Condition {
        std::string op;
        bool isNull = false;
        WhereValue value;
        const ModelField* field;
    };
    struct Ordering {
        std::string order;
        const ModelField* field;
    };
    struct Assignment {
        WhereValue value;
        const ModelField* field;
    };

    std::string whereText(std::vector<sql::Value>& args) const;
    std::string orderText() const;

    const ModelInfo* model_;
    uint64_t limit_ = 0;
    std::vector<const ModelField*> select_;
    std::vector<Ordering> sort_;
    std::vector<Assignment> update_;
    std::vector<Condition> where_;
};

sql::Value toSqlValue(const WhereValue& v);

namespace detail {
// The provider the store runs on (SQLite once started).
Provider activeProvider();
// Checks a result column's value against its type name; the error names the
// field, table and types.
Status checkColumnType(const ModelInfo& model, const ModelField& field, const std::string& declType,
                       const sql::Value& v);

// What a result column holds by its declared type (the field's type name
// where the driver gives none); kUnknown for a type name checkColumnType
// refuses.
enum class ColumnKind { kInteger, kReal, kText, kUnknown };
ColumnKind columnKind(const ModelField& field, const std::string& declType);
// True when checkColumnType would accept v for a column of this kind.
bool fitsColumn(ColumnKind kind, const sql::Value& v);
}  // namespace detail

template <class R>
class QueryBuilder {
public:
    QueryBuilder(dbProvider& provider, const ModelInfo& model) : provider_(&provider), parts_(&model) {}

    template <class... Names>
    QueryBuilder& Select(const Names&... names) {
        (parts_.select(names), ...);
        return *this;
    }
    QueryBuilder& Where(const std::string& field, const std::string& op, WhereValue value) {
        parts_.where(field, op, std::move(value));
        return *this;
    }
    QueryBuilder& And(const std::string& field, const std::string& op, WhereValue value) {
        return Where(field, op, std::move(value));
    }
    QueryBuilder& Sort(const std::string& field, const std::string& order) {
        parts_.sort(field, order);
        return *this;
    }
    QueryBuilder& Limit(uint64_t n) {
        parts_.limit(n);
        return *this;
    }
    QueryBuilder& Set(const std::string& field, WhereValue value) {
        parts_.set(field, std::move(value));
        return *this;
    }

    // The texts the next execution would run (tests).
    const QueryParts& parts() const { return parts_; }

    Result<std::vector<R>> ToList() {
        Clearer c(parts_);
        StatementLock lock;
        return listLocked();
    }

    Result<std::optional<R>> FirstOrDefault() {
        auto l = ToList();
        if (!l) return fail(l.error());
        if (l->empty()) return std::optional<R>();
        return std::optional<R>(std::move(l->front()));
    }

    Result<R> First() {
        auto l = ToList();
        if (!l || l->empty()) return fail("nothing found at first");
        return std::move(l->front());
    }

    Result<R> Single() {
        auto l = ToList();
        if (!l) return fail(l.error());
        if (l->empty()) return fail("requested single but there is no rows");
        if (l->size() > 1) return fail("requested single but there is more than one row");
        return std::move(l->front());
    }

    Result<int64_t> Count() {
        Clearer c(parts_);
        StatementLock lock;
        auto st = parts_.countText(detail::activeProvider());
        auto rows = safeQueryx(*provider_, st.text, st.args);
        if (!rows) return fail(rows.error());
        if (rows->rows.empty() || rows->rows[0].empty()) return fail("cannot retrive count");
        auto* n = std::get_if<int64_t>(&rows->rows[0][0]);
        if (!n) return fail("cannot retrive count");
        return *n;
    }

    // Inserts the record and writes the new row id back into it.
    Result<int64_t> Insert(R& record) {
        Clearer c(parts_);
        WriteScope w(*provider_);
        StatementLock lock;
        return insertLocked(record, true);
    }

    Result<int64_t> Update() { return update(true); }
    Result<int64_t> UpdateWithNoListeners() { return update(false); }
    Result<int64_t> Delete() { return remove(true); }
    Result<int64_t> DeleteWithNoListeners() { return remove(false); }
    Status Merge(R& record) { return merge(record, true); }
    Status MergeWithNoListeners(R& record) { return merge(record, false); }

private:
    struct Clearer {
        QueryParts& p;
        explicit Clearer(QueryParts& q) : p(q) {}
        ~Clearer() { p.clear(); }
    };

    const std::string& table() const { return parts_.model().ModelName; }

    Result<std::vector<R>> listLocked() {
        const ModelInfo& model = parts_.model();
        auto st = parts_.selectText(detail::activeProvider());
        auto rows = safeQueryx(*provider_, st.text, st.args);
        if (!rows) return fail(rows.error());
        const auto& decl = R::Table();
        auto plan = planFor(*rows);
        std::vector<R> out;
        out.reserve(rows->rows.size());
        for (auto& row : rows->rows) {
            R rec{};
            for (size_t i = 0; i < row.size(); ++i) {
                const ModelField* f = plan->fields[i];
                if (!f || sql::isNull(row[i])) continue;
                if (!detail::fitsColumn(plan->kinds[i], row[i])) {
                    if (auto s = detail::checkColumnType(model, *f, rows->declTypes[i], row[i]); !s)
                        return fail(s.error());
                }
                if (auto s = models::setValue(rec, decl.fields[f->declIndex], std::move(row[i])); !s) {
                    log::Error("Failed to read column", f->DbName, "of table", table(), s.error());
                    return fail(s.error());
                }
            }
            out.push_back(std::move(rec));
        }
        return out;
    }

    // How the result columns map onto the record. "SELECT *" gives the same
    // columns every time, so the lookups are made once and shared by every
    // unit of work on any thread, not repeated per execution.
    struct ColumnPlan {
        std::vector<std::string> columns;
        std::vector<std::string> declTypes;
        std::vector<const ModelField*> fields;
        std::vector<detail::ColumnKind> kinds;
    };

    std::shared_ptr<const ColumnPlan> planFor(const sql::Rows& rows) const {
        struct Shared {
            std::mutex mu;
            std::shared_ptr<const ColumnPlan> plan;
        };
        static auto* shared = new Shared;  // never destroyed: tasks may read at exit
        std::shared_ptr<const ColumnPlan> plan;
        {
            std::lock_guard lock(shared->mu);
            plan = shared->plan;
        }
        const ModelInfo& model = parts_.model();
        if (plan && rows.columns == plan->columns && rows.declTypes == plan->declTypes) {
            // A column the record lacks is logged on every read, as before.
            for (size_t i = 0; i < plan->fields.size(); ++i)
                if (!plan->fields[i]) (void)model.GetFieldByDbName(plan->columns[i]);
            return plan;
        }
        auto made = std::make_shared<ColumnPlan>(ColumnPlan{rows.columns, rows.declTypes, {}, {}});
        for (size_t i = 0; i < made->columns.size(); ++i) {
            const ModelField* f = model.GetFieldByDbName(made->columns[i]);
            made->fields.push_back(f);
            made->kinds.push_back(f ? detail::columnKind(*f, made->declTypes[i]) : detail::ColumnKind::kUnknown);
        }
        std::lock_guard lock(shared->mu);
        shared->plan = made;
        return made;
    }

    std::vector<sql::Value> columnValues(const R& record) const {
        const auto& decl = R::Table();
        std::vector<sql::Value> values;
        for (const auto& f : parts_.model().Fields) {
            if (f.DbName == "ID") continue;
            values.push_back(models::getValue(record, decl.fields[f.declIndex]));
        }
        return values;
    }

    Result<int64_t> insertLocked(R& record, bool notify) {
        auto st = QueryParts::insertText(parts_.model(), columnValues(record), detail::activeProvider());
        auto r = safeExec(*provider_, st.text, st.args);
        if (!r) return fail(r.error());
        int64_t id = r->lastInsertId;
        record.SetID(static_cast<int32_t>(id));
        if (notify) tdb::detail::reportLater(table(), "INSERT", provider_->txId());
        return id;
    }

    Result<int64_t> updateLocked(bool notify) {
        auto st = parts_.updateText();
        log::Sql("Executing", st.text, "with params cnt:", st.args.size(), provider_->id);
        auto r = safeExec(*provider_, st.text, st.args);
        if (!r) return fail(r.error());
        if (notify) tdb::detail::reportLater(table(), "UPDATE", provider_->txId());
        return r->rowsAffected;
    }

    Result<int64_t> update(bool notify) {
        Clearer c(parts_);
        WriteScope w(*provider_);
        StatementLock lock;
        return updateLocked(notify);
    }

    Result<int64_t> remove(bool notify) {
        Clearer c(parts_);
        WriteScope w(*provider_);
        StatementLock lock;
        auto st = parts_.deleteText();
        log::Sql(st.text);
        auto r = safeExec(*provider_, st.text, st.args);
        if (!r) return fail(r.error());
        if (notify) tdb::detail::executeListeners(table(), "DELETE", provider_->txId());
        return r->rowsAffected;
    }

    Status merge(R& record, bool notify) {
        Clearer c(parts_);
        WriteScope w(*provider_);
        StatementLock lock;
        if (record.GetID() != 0) {
            const auto& decl = R::Table();
            for (const auto& f : parts_.model().Fields) {
                if (f.DbName == "ID") continue;
                sql::Value v = models::getValue(record, decl.fields[f.declIndex]);
                parts_.set(f.FieldName, fromSql(v));
            }
            parts_.where("ID", "=", record.GetID());
            auto r = updateLocked(notify);
            if (!r) return fail(r.error());
            return {};
        }
        auto r = insertLocked(record, notify);
        if (!r) return fail(r.error());
        return {};
    }

    static WhereValue fromSql(const sql::Value& v) {
        if (auto* i = std::get_if<int64_t>(&v)) return *i;
        if (auto* d = std::get_if<double>(&v)) return *d;
        if (auto* s = std::get_if<std::string>(&v)) return *s;
        return Nothing;
    }

    dbProvider* provider_;
    QueryParts parts_;
};

}  // namespace tlk::tdb
