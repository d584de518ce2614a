// A table as the store and the query builder see it: its name, its record's
// name and its ordered columns, with lookups by field name and by column name
// that ignore case; and the statements that create the table and its indexes
// for either provider.
//
// A ModelInfo is built once per record type (InspectModel) and never changes,
// so any thread may read it.
#pragma once

#include "platform/sql/sql.h"
#include "tdb/models/table.h"

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tlk::tdb {

enum class Provider { kSqlite, kMsSql, kOther };

// The configured provider ("SQLLITE", "MSSQL", other); needs a loaded configuration.
Provider CurrentProvider();

struct ModelFieldConstraint {
    std::string ParentTableColumn;  // "PLAYER(ID)"
};

struct ModelField {
    std::string FieldName;
    std::string FieldTypeStr;  // "int32", "int64", "string", "float64"
    std::string DbName;
    bool IsNullable = false;
    bool CreateIndex = false;
    std::optional<ModelFieldConstraint> FK;
    size_t declIndex = 0;  // position in the record's declaration
};

struct ModelInfo {
    std::string ModelName;   // "PLAYER"
    std::string RecordName;  // "DbPlayer"
    std::vector<ModelField> Fields;
    std::map<std::string, size_t> dbFieldsMap;      // upper-case column -> index in Fields
    std::map<std::string, size_t> recordFieldsMap;  // upper-case field name -> index in Fields

    // Ends the process when no field has the name (a defect of the caller).
    const ModelField& GetFieldByName(const std::string& name) const;
    // Logs an error line and answers null when no field has the column.
    const ModelField* GetFieldByDbName(const std::string& column) const;
};

namespace detail {
ModelInfo inspect(const std::string& table, const std::string& record,
                  const std::vector<std::tuple<std::string, std::string, models::FieldType, bool, bool, std::string>>& fields);
}

// The ModelInfo of a record type, built on first use.
template <class R>
const ModelInfo& InspectModel() {
    static const ModelInfo& info = *new ModelInfo([] {
        const auto& decl = R::Table();
        std::vector<std::tuple<std::string, std::string, models::FieldType, bool, bool, std::string>> f;
        for (const auto& d : decl.fields) f.emplace_back(d.name, d.column, d.type, d.nullable, d.index, d.fk);
        return detail::inspect(decl.table, decl.record, f);
    }());
    return info;
}

// "integer", "text", "real" (SQLite); "integer", "bigint", "varchar(max)", "real" (SQL Server).
std::string getDbTypeFromFieldType(const std::string& typeName, Provider provider);

std::string ConstructDDL(const ModelInfo& model, Provider provider);

// The index name of a field: "IX_" + table + "_" + field name.
std::string IndexName(const ModelInfo& model, const ModelField& field);
std::string IndexProbeText(Provider provider);
std::string CreateIndexText(const ModelInfo& model, const ModelField& field);

// The statements of the indexes that the database does not hold yet.
Result<std::vector<std::string>> ConstructIndexDDL(const ModelInfo& model, sql::Connection& conn, Provider provider);

}  // namespace tlk::tdb
