// The PostgreSQL store's integrity check: every declared file's table against its declaration
// (columns, unique index) and every record against its key columns.
#include <algorithm>
#include <cstring>

#include "host/records/pg_backend.h"

namespace itpost::pg {

// The faults of one declared file, one line each (none: sound).
std::string PgBackend::CheckTable(const FileSchema& s) {
    std::string faults;
    // The newline goes in front of every fault but the first, so the text never ends in one and
    // integrityCheck can join the texts of several files the same way.
    auto fault = [&faults, &s](const std::string& what) {
        if (!faults.empty()) faults += '\n';
        faults += s.name + ": " + what;
    };
    // The quoted name serves twice: as the parameter of to_regclass, which parses its text as an
    // identifier and would fold an unquoted name to lower case, and as the table in the record
    // query below.
    const std::string quoted = QuoteName(s.name);
    const char* values[] = {quoted.c_str()};
    Result cols(PQexecParams(conn_.get(),
                             "SELECT a.attname, format_type(a.atttypid, a.atttypmod) "
                             "FROM pg_attribute a WHERE a.attrelid = to_regclass($1) "
                             "AND a.attnum > 0 AND NOT a.attisdropped ORDER BY a.attnum",
                             1, nullptr, values, nullptr, nullptr, 0));
    if (PQresultStatus(cols.get()) != PGRES_TUPLES_OK) {
        fault(TrimmedMessage(PQerrorMessage(conn_.get())));
        return faults;
    }
    // to_regclass gives null for a name it does not find, so a missing table shows as no rows and
    // not as a failed query.
    if (PQntuples(cols.get()) == 0) {
        fault("no table");
        return faults;
    }
    std::vector<std::pair<std::string, std::string>> want;
    if (s.recordNumber) {
        want = {{"num", "integer"}, {"rec", "bytea"}};
    } else {
        want.emplace_back("id", "bigint");
        for (std::size_t i = 0; i < s.keyPaths.size(); ++i)
            want.emplace_back(KeyColumn(i), "bytea");
        want.emplace_back("rec", "bytea");
    }
    std::vector<std::pair<std::string, std::string>> have;
    for (int i = 0; i < PQntuples(cols.get()); ++i)
        have.emplace_back(PQgetvalue(cols.get(), i, 0), PQgetvalue(cols.get(), i, 1));
    // Sorting both lists makes the order of the table's columns irrelevant, while a missing, extra
    // or differently typed column still makes them differ.
    std::sort(want.begin(), want.end());
    std::sort(have.begin(), have.end());
    // The check of this file ends here because the record query names these columns and would fail
    // on a table without them.
    if (want != have) {
        fault("the table's columns are not those of the declared file");
        return faults;
    }
    // Only a unique index on that single column counts: one on (k1, id) has indnatts 2 and would
    // let two records share a k1.
    const char* uniqueSql =
        s.recordNumber
            ? "SELECT count(*) FROM pg_index i JOIN pg_attribute a ON a.attrelid = i.indrelid "
              "AND a.attnum = i.indkey[0] WHERE i.indrelid = to_regclass($1) AND i.indisunique "
              "AND i.indnatts = 1 AND a.attname = 'num'"
            : "SELECT count(*) FROM pg_index i JOIN pg_attribute a ON a.attrelid = i.indrelid "
              "AND a.attnum = i.indkey[0] WHERE i.indrelid = to_regclass($1) AND i.indisunique "
              "AND i.indnatts = 1 AND a.attname = 'k1'";
    Result unique(PQexecParams(conn_.get(), uniqueSql, 1, nullptr, values, nullptr, nullptr, 0));
    if (PQresultStatus(unique.get()) != PGRES_TUPLES_OK ||
        std::strcmp(PQgetvalue(unique.get(), 0, 0), "0") == 0)
        fault(s.recordNumber ? "no unique index on the record number"
                             : "no unique index on key path 1");

    // Every record against its key columns, row by row.
    std::string sql = "SELECT rec";
    if (!s.recordNumber)
        for (std::size_t i = 0; i < s.keyPaths.size(); ++i) sql += ", " + KeyColumn(i);
    sql += " FROM " + quoted + (s.recordNumber ? " ORDER BY num" : " ORDER BY k1");
    // The last argument asks for binary results, so PQgetlength gives the number of stored bytes
    // and memcmp can compare the values as they are.
    if (!PQsendQueryParams(conn_.get(), sql.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 1)) {
        fault(TrimmedMessage(PQerrorMessage(conn_.get())));
        return faults;
    }
    // libpq accepts this only between the send and the first PQgetResult; each row then comes as a
    // result of its own and the table is not held in memory.
    PQsetSingleRowMode(conn_.get());
    int shown = 0;
    long row = 0;
    std::vector<std::uint8_t> key;
    // The loop runs on to the null result even after a fault, since the connection takes no new
    // query before that.
    while (PGresult* raw = PQgetResult(conn_.get())) {
        Result r(raw);
        ExecStatusType rs = PQresultStatus(r.get());
        // In single-row mode a result without rows ends a query that succeeded.
        if (rs == PGRES_TUPLES_OK) continue;
        if (rs != PGRES_SINGLE_TUPLE) {
            fault(TrimmedMessage(PQresultErrorMessage(r.get())));
            continue;
        }
        ++row;
        // Once ten faults are counted, the remaining rows are fetched but no longer examined.
        if (shown >= 10) continue;
        const int length = PQgetlength(r.get(), 0, 0);
        // The length is tested before EncodeKey, which reads the record at its declared layout and
        // would run past the end of a shorter one.
        if (length != s.recordLength) {
            fault("record " + std::to_string(row) + " has " + std::to_string(length) +
                  " bytes, not " + std::to_string(s.recordLength));
            ++shown;
            continue;
        }
        const auto* rec = reinterpret_cast<const std::uint8_t*>(PQgetvalue(r.get(), 0, 0));
        for (std::size_t i = 0; !s.recordNumber && i < s.keyPaths.size(); ++i) {
            key.clear();
            EncodeKey(s.keyPaths[i], rec, key);
            // Column 0 is rec, so key path i is in column i + 1.
            const int col = static_cast<int>(i + 1);
            if (static_cast<std::size_t>(PQgetlength(r.get(), 0, col)) != key.size() ||
                std::memcmp(PQgetvalue(r.get(), 0, col), key.data(), key.size()) != 0) {
                fault("record " + std::to_string(row) + ": " + KeyColumn(i) +
                      " is not the key its bytes give");
                ++shown;
            }
        }
    }
    return faults;
}

std::string PgBackend::integrityCheck(const std::string&) {
    // Either call returns a nonzero status on failure, and the caller then gets the error text in
    // place of a list of faults.
    if (Connect() || Ready()) return lastError_;
    std::string faults;
    for (const auto& [key, schema] : schemas_) {
        if (!SchemaIsValid(schema)) continue;
        std::string f = CheckTable(schema);
        if (f.empty()) continue;
        if (!faults.empty()) faults += '\n';
        faults += f;
    }
    return faults.empty() ? "ok" : faults;
}

}  // namespace itpost::pg
