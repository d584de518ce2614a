/*
 * Turns a record's declaration into a table description, and that description into SQL text.
 * inspect collects the columns and both lookup maps in one pass; ConstructDDL writes the create
 * statement from them, and ConstructIndexDDL asks the database which indexes exist and returns
 * statements for the others. The statements are only returned, not executed. The SQL text treats
 * kMsSql apart, while kSqlite and kOther share the remaining branch.
 */
#include "tdb/model_info.h"

#include "config/config.h"
#include "log/log.h"

#include <cctype>

namespace tlk::tdb {

namespace {

std::string upper(std::string s) {
    // The cast to unsigned char is needed because toupper is undefined for negative values, which
    // a plain char can hold for non-ASCII bytes.
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

std::string lower(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

Provider CurrentProvider() {
    if (config::IsSqlLite()) return Provider::kSqlite;
    if (config::IsMsSql()) return Provider::kMsSql;
    return Provider::kOther;
}

const ModelField& ModelInfo::GetFieldByName(const std::string& name) const {
    auto it = recordFieldsMap.find(upper(name));
    if (it == recordFieldsMap.end()) fatal("the field " + name + " does not exists on " + ModelName);
    // Reached only with a valid iterator, since fatal does not return.
    return Fields[it->second];
}

const ModelField* ModelInfo::GetFieldByDbName(const std::string& column) const {
    auto it = dbFieldsMap.find(upper(column));
    if (it == dbFieldsMap.end()) {
        log::Error("the tdb column " + column + " does not exists on " + ModelName);
        return nullptr;
    }
    return &Fields[it->second];
}

namespace detail {

ModelInfo inspect(const std::string& table, const std::string& record,
                  const std::vector<std::tuple<std::string, std::string, models::FieldType, bool, bool, std::string>>& fields) {
    ModelInfo m;
    m.RecordName = record;
    m.ModelName = table;
    for (size_t i = 0; i < fields.size(); ++i) {
        const auto& [name, column, type, nullable, index, fk] = fields[i];
        // A field without a column is left out of the model, so positions in Fields and in the
        // declaration can differ: if the second of three fields has none, the third sits at index
        // 1 with declIndex 2.
        if (column.empty()) {
            log::Debug("Missing declaration on struct " + record + ", field:" + name);
            continue;
        }
        ModelField f;
        f.FieldName = name;
        f.FieldTypeStr = std::string(models::fieldTypeName(type));
        f.DbName = column;
        f.IsNullable = nullable;
        f.CreateIndex = index;
        if (!fk.empty()) f.FK = ModelFieldConstraint{fk};
        f.declIndex = i;
        // The size before push_back is the index this field is about to get, so both map entries
        // must be made before it is appended.
        m.dbFieldsMap[upper(column)] = m.Fields.size();
        m.recordFieldsMap[upper(name)] = m.Fields.size();
        m.Fields.push_back(std::move(f));
    }
    if (m.ModelName.empty())
        fatal("The table name is not set on " + record + ", use any field in struct with tag table");
    return m;
}

}  // namespace detail

// SQL Server's integer has 32 bits, so int64 needs bigint there, while SQLite's integer holds 64.
// An unknown type name ends the process, so a new field type needs a line here first.
std::string getDbTypeFromFieldType(const std::string& typeName, Provider provider) {
    std::string t = lower(typeName);
    bool ms = provider == Provider::kMsSql;
    if (t == "int" || t == "int8" || t == "int16" || t == "int32" || t == "time") return "integer";
    if (t == "int64") return ms ? "bigint" : "integer";
    if (t == "string") return ms ? "varchar(max)" : "text";
    if (t == "float32" || t == "float64") return "real";
    fatal("I don't know what to do with" + typeName);
}

std::string ConstructDDL(const ModelInfo& model, Provider provider) {
    std::string s = "create table " + model.ModelName + "\n(";
    bool first = true;
    for (const auto& f : model.Fields) {
        s += first ? "\t" : "\n\t,";
        first = false;
        s += f.DbName + " " + getDbTypeFromFieldType(f.FieldTypeStr, provider);
        s += f.IsNullable ? " NULL" : " NOT NULL";
        // The comparison is exact, unlike the lookups that ignore case: only a column spelled "ID"
        // becomes the key. In SQLite an "integer" primary key stands for the row id, so the
        // database can number new rows itself.
        if (f.DbName == "ID") s += provider == Provider::kMsSql ? " IDENTITY PRIMARY KEY" : " PRIMARY KEY";
    }
    // Foreign keys come in a second pass because SQLite accepts table constraints only after the
    // last column. first carries over, so the commas continue: "FOREIGN KEY(PLAYER_ID) REFERENCES
    // PLAYER(ID)" follows "\n\t,".
    for (const auto& f : model.Fields) {
        if (!f.FK || f.FK->ParentTableColumn.empty()) continue;
        s += first ? "\t" : "\n\t,";
        first = false;
        s += "FOREIGN KEY(" + f.DbName + ") REFERENCES " + f.FK->ParentTableColumn;
    }
    s += "\n)";
    return s;
}

// Built from the field name, not the column: field Key of TX_LOG gives IX_TX_LOG_Key on
// TX_LOG(KEY). Renaming a field therefore makes its index look absent to the probe.
std::string IndexName(const ModelInfo& model, const ModelField& field) {
    return "IX_" + model.ModelName + "_" + field.FieldName;
}

std::string IndexProbeText(Provider provider) {
    if (provider == Provider::kMsSql) return "select COUNT(*) as CNT from sys.indexes where name = ?";
    return "SELECT count(*) as CNT FROM sqlite_master WHERE type='index' and name= ?";
}

std::string CreateIndexText(const ModelInfo& model, const ModelField& field) {
    return "CREATE INDEX " + IndexName(model, field) + " ON " + model.ModelName + "(" + field.DbName + ")";
}

Result<std::vector<std::string>> ConstructIndexDDL(const ModelInfo& model, sql::Connection& conn, Provider provider) {
    std::vector<std::string> out;
    const std::string probe = IndexProbeText(provider);
    for (const auto& f : model.Fields) {
        // Foreign key columns get an index even when the declaration does not ask for one.
        if (!f.FK && !f.CreateIndex) continue;
        std::string name = IndexName(model, f);
        auto rows = conn.query(probe, {name});
        if (!rows) {
            log::Debug("Failed to check whether index exists:", name, probe);
            return fail(rows.error());
        }
        int64_t count = 0;
        if (!rows->rows.empty() && !rows->rows[0].empty())
            if (auto* v = std::get_if<int64_t>(&rows->rows[0][0])) count = *v;
        // The probe compares names only, so an existing index of this name counts as present
        // whatever column it covers.
        if (count == 0) out.push_back(CreateIndexText(model, f));
    }
    return out;
}

}  // namespace tlk::tdb
