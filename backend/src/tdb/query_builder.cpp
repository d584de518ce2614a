/*
 * Collects the pieces of a query in QueryParts and renders them as SQL whose arguments stand in
 * the order of their "?" marks. The collecting methods look a field up in the model and keep a
 * pointer to it, so the model must outlive the parts. Rendering changes nothing, so the same parts
 * give the same text until clear runs. The detail functions serve the way back: they sort a result
 * column's type name into a ColumnKind and decide whether a returned value may enter the record.
 */
#include "tdb/query_builder.h"

#include "config/config.h"

namespace tlk::tdb {

// Integers widen to 64 bits because results and arguments carry one integer type. Nothing becomes
// NULL, and so would a list; lists do not get this far, since set refuses them and whereText
// expands them itself.
sql::Value toSqlValue(const WhereValue& v) {
    if (auto* i = std::get_if<int32_t>(&v)) return static_cast<int64_t>(*i);
    if (auto* l = std::get_if<int64_t>(&v)) return *l;
    if (auto* d = std::get_if<double>(&v)) return *d;
    if (auto* s = std::get_if<std::string>(&v)) return *s;
    return std::monostate{};
}

void QueryParts::select(const std::string& field) { select_.push_back(&model_->GetFieldByName(field)); }

void QueryParts::where(const std::string& field, const std::string& op, WhereValue value) {
    const ModelField& f = model_->GetFieldByName(field);
    Condition c{op, false, std::move(value), &f};
    if (op == "IN" || op == "NOT IN") {
        // A string field needs a list of strings and a field of another type a list of int32,
        // int64 fields included. A single value with IN is refused here too.
        bool ok = f.FieldTypeStr == "string" ? std::holds_alternative<std::vector<std::string>>(c.value)
                                             : std::holds_alternative<std::vector<int32_t>>(c.value);
        if (!ok) fatal("wrong list type for " + op + " on field " + f.FieldName);
    } else if (op == "<" || op == "=" || op == ">" || op == "<=" || op == ">=" || op == "!=") {
        if (std::holds_alternative<std::monostate>(c.value)) {
            // A NULL test is accepted on these three field types; on a double field it ends the
            // process.
            if (f.FieldTypeStr != "int32" && f.FieldTypeStr != "int64" && f.FieldTypeStr != "string")
                fatal("unkown type " + f.FieldTypeStr + " at where builder");
            c.isNull = true;
        } else if (std::holds_alternative<std::vector<std::string>>(c.value) ||
                   std::holds_alternative<std::vector<int32_t>>(c.value)) {
            fatal("a list is only allowed with IN and NOT IN, field " + f.FieldName);
        }
    } else {
        fatal("Unknown where operation:" + op);
    }
    where_.push_back(std::move(c));
}

void QueryParts::sort(const std::string& field, const std::string& order) {
    const ModelField& f = model_->GetFieldByName(field);
    if (order != "ASC" && order != "DESC") fatal("unknown sort parameter for field:" + f.FieldName);
    // Call order is sort priority: the first field added decides, later ones break ties.
    sort_.push_back({order, &f});
}

void QueryParts::set(const std::string& field, WhereValue value) {
    const ModelField& f = model_->GetFieldByName(field);
    if (std::holds_alternative<std::vector<std::string>>(value) || std::holds_alternative<std::vector<int32_t>>(value))
        fatal("a list cannot be assigned to field " + f.FieldName);
    update_.push_back({std::move(value), &f});
}

// Back to the state after construction, model kept. Without it, the conditions of one execution
// would also narrow the next one on the same builder.
void QueryParts::clear() {
    limit_ = 0;
    select_.clear();
    sort_.clear();
    update_.clear();
    where_.clear();
}

// Appends to args instead of replacing them, so updateText can put its assigned values in front.
// Conditions are joined by "and" alone. With PlayerID = 7 and Status IN {0,1}, on columns
// PLAYER_ID and STATUS, the text is " WHERE PLAYER_ID =? and STATUS IN(?,?)" and args gain 7, 0,
// 1.
std::string QueryParts::whereText(std::vector<sql::Value>& args) const {
    if (where_.empty()) return {};
    std::string s = " WHERE ";
    bool first = true;
    for (const auto& c : where_) {
        if (!first) s += " and ";
        first = false;
        s += c.field->DbName + " ";
        if (c.op == "IN" || c.op == "NOT IN") {
            s += c.op + "(";
            if (auto* l = std::get_if<std::vector<std::string>>(&c.value)) {
                // One mark per element keeps marks and arguments equal in number. An empty list
                // gives "IN()", which SQLite accepts and which matches no row.
                for (size_t i = 0; i < l->size(); ++i) {
                    s += i ? ",?" : "?";
                    args.emplace_back(std::in_place_type<std::string>, (*l)[i]);
                }
            } else if (auto* n = std::get_if<std::vector<int32_t>>(&c.value)) {
                for (size_t i = 0; i < n->size(); ++i) {
                    s += i ? ",?" : "?";
                    args.emplace_back(std::in_place_type<int64_t>, (*n)[i]);
                }
            }
            s += ")";
        } else if (c.isNull && c.op == "=") {
            // SQL needs IS NULL here, because "= NULL" is true for no row.
            s += " IS NULL ";
        } else if (c.isNull && c.op == "!=") {
            s += " IS NOT NULL ";
        } else {
            s += c.op + "?";
            args.push_back(toSqlValue(c.value));
        }
    }
    return s;
}

std::string QueryParts::orderText() const {
    if (sort_.empty()) return {};
    std::string s = " ORDER BY ";
    for (size_t i = 0; i < sort_.size(); ++i) {
        if (i) s += ",";
        s += sort_[i].field->DbName + " " + sort_[i].order;
    }
    return s;
}

// A limit of 0 means no limit. The dialects place it differently: for 10 rows SQL Server gets
// "SELECT TOP 10 *" at the front, SQLite gets " LIMIT 10" after the ordering.
SqlText QueryParts::selectText(Provider p) const {
    SqlText t;
    t.text = "SELECT ";
    if (limit_ > 0 && p == Provider::kMsSql) t.text += "TOP " + std::to_string(limit_) + " ";
    t.text += "* FROM " + model_->ModelName + whereText(t.args) + orderText();
    if (limit_ > 0 && p == Provider::kSqlite) t.text += " LIMIT " + std::to_string(limit_);
    return t;
}

SqlText QueryParts::countText(Provider p) const {
    SqlText t;
    t.text = "SELECT COUNT(*) FROM " + model_->ModelName + whereText(t.args) + orderText();
    if (limit_ > 0 && p == Provider::kSqlite) t.text += " LIMIT " + std::to_string(limit_);
    return t;
}

// Without conditions this covers the whole table; updateText does the same.
SqlText QueryParts::deleteText() const {
    SqlText t;
    t.text = "DELETE FROM " + model_->ModelName + whereText(t.args);
    return t;
}

SqlText QueryParts::updateText() const {
    if (update_.empty()) fatal("Not a valid update, no columns set");
    SqlText t;
    t.text = "UPDATE " + model_->ModelName + " SET ";
    for (size_t i = 0; i < update_.size(); ++i) {
        if (i) t.text += ",";
        t.text += update_[i].field->DbName + " = ? ";
        t.args.push_back(toSqlValue(update_[i].value));
    }
    // Must follow the loop above: the SET marks come first in the text, so their values must come
    // first in args.
    t.text += whereText(t.args);
    return t;
}

// values must hold one entry per model field in Fields order, with ID left out, because the marks
// are matched by position. The database assigns the ID.
SqlText QueryParts::insertText(const ModelInfo& model, std::vector<sql::Value> values, Provider p) {
    SqlText t;
    std::string cols, marks;
    for (const auto& f : model.Fields) {
        if (f.DbName == "ID") continue;
        if (!cols.empty()) {
            cols += ",";
            marks += ",";
        }
        cols += f.DbName;
        marks += "?";
    }
    t.text = "INSERT INTO " + model.ModelName + "(" + cols + ") VALUES (" + marks + ")";
    if (p == Provider::kMsSql) t.text += ";select @@identity as keyId";
    t.args = std::move(values);
    return t;
}

namespace detail {

Provider activeProvider() { return Provider::kSqlite; }

namespace {

std::string upperTypeName(const ModelField& field, const std::string& declType) {
    std::string t = declType.empty() ? field.FieldTypeStr : declType;
    for (auto& ch : t) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return t;
}

// Compares whole upper-case names, so a declared type with a length, such as VARCHAR(50), comes
// out as kUnknown.
ColumnKind kindOf(const std::string& t) {
    if (t == "INT" || t == "INT32" || t == "INTEGER" || t == "INT64" || t == "BIGINT") return ColumnKind::kInteger;
    if (t == "REAL" || t == "FLOAT" || t == "FLOAT64" || t == "DECIMAL") return ColumnKind::kReal;
    if (t == "TEXT" || t == "STRING" || t == "VARCHAR" || t == "NVARCHAR") return ColumnKind::kText;
    return ColumnKind::kUnknown;
}

}  // namespace

ColumnKind columnKind(const ModelField& field, const std::string& declType) {
    return kindOf(upperTypeName(field, declType));
}

bool fitsColumn(ColumnKind kind, const sql::Value& v) {
    switch (kind) {
        case ColumnKind::kInteger: return std::holds_alternative<int64_t>(v);
        // Whole numbers are accepted as well, since SQLite may hand back 5 rather than 5.0 from a
        // DECIMAL column.
        case ColumnKind::kReal: return std::holds_alternative<double>(v) || std::holds_alternative<int64_t>(v);
        case ColumnKind::kText: return std::holds_alternative<std::string>(v);
        case ColumnKind::kUnknown: return false;
    }
    return false;
}

// NULL fits no kind, so callers must skip NULL values first, as listLocked does. With an empty
// declType and an int32 field the name checked is INT32, which takes an int64_t value.
Status checkColumnType(const ModelInfo& model, const ModelField& field, const std::string& declType,
                       const sql::Value& v) {
    std::string t = upperTypeName(field, declType);
    ColumnKind kind = kindOf(t);
    if (kind == ColumnKind::kUnknown) {
        std::string msg = "Unknown type:" + field.FieldName + ",table:" + model.ModelName + ",type:" +
                          field.FieldTypeStr + "dbtype:" + t;
        log::Error(msg);
        return fail(msg);
    }
    if (!fitsColumn(kind, v)) {
        std::string msg = "wrong value type in column " + field.DbName + " of table " + model.ModelName +
                          " (expected " + t + ")";
        log::Error(msg);
        return fail(msg);
    }
    return {};
}

}  // namespace detail

}  // namespace tlk::tdb
