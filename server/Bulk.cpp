// Bulk copy: the `insert bulk` request, the layout of a table's bulk rows, the reader of
// BULK messages and the batch that stores them.
#include "Bulk.h"

#include <sqlite3.h>

#include <cctype>
#include <memory>

#include "Catalog.h"
#include "Convert.h"
#include "SqlEngine.h"
#include "SqlText.h"

namespace ostrel::server {

namespace {

// Malformed bulk data (ASE: the row read from the host does not fit the table).
constexpr int32_t kBulkMalformed = 4804;
// Rows between two looks for the client's cancel.
constexpr size_t kCancelCheckRows = 64;
const char* kSavepoint = "ostrel_bulk";

bool IsSpace(char c) {
  return std::isspace(static_cast<unsigned char>(c)) != 0;
}

bool IsWordChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
}

// Types whose wire values carry a length (a NULL is possible): a column of one of them is
// in the variable part of a bulk row, as clients place it.
bool HasLengthOnWire(uint8_t type) {
  switch (type) {
    case kTypeIntN:
    case kTypeBitN:
    case kTypeFltN:
    case kTypeMoneyN:
    case kTypeDateTimeN:
    case kTypeDateN:
    case kTypeTimeN:
    case kTypeUIntN:
    case kTypeVarChar:
    case kTypeVarBinary:
    case kTypeText:
    case kTypeImage:
    case kTypeUniText:
    case kTypeLongChar:
    case kTypeLongBinary:
    case kTypeBigDateTimeN:
    case kTypeBigTimeN:
      return true;
    default:
      return false;
  }
}

bool IsBlobType(uint8_t type) {
  return type == kTypeText || type == kTypeImage || type == kTypeUniText;
}

// char(n), nchar(n), unichar(n): fixed-length character types, padded with blanks.
bool IsPaddedCharDecl(std::string_view decl) {
  std::string d = Lower(decl);
  size_t end = 0;
  while (end < d.size() && IsWordChar(d[end])) ++end;
  std::string head = d.substr(0, end);
  if (head == "character") return d.find("varying") == std::string::npos;
  return head == "char" || head == "nchar" || head == "unichar";
}

struct StmtDeleter {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Stmt = std::unique_ptr<sqlite3_stmt, StmtDeleter>;

// A column value as SQLite gives it, borrowed from the statement until its next step.
Scalar ColumnValue(sqlite3_stmt* s, int i) {
  switch (sqlite3_column_type(s, i)) {
    case SQLITE_INTEGER:
      return Scalar::Int(sqlite3_column_int64(s, i));
    case SQLITE_FLOAT:
      return Scalar::Real(sqlite3_column_double(s, i));
    case SQLITE_TEXT: {
      const unsigned char* t = sqlite3_column_text(s, i);
      return Scalar::Text(std::string_view(reinterpret_cast<const char*>(t),
                                           static_cast<size_t>(sqlite3_column_bytes(s, i))));
    }
    case SQLITE_BLOB: {
      const void* b = sqlite3_column_blob(s, i);
      size_t n = static_cast<size_t>(sqlite3_column_bytes(s, i));
      return Scalar::Blob(b ? std::string_view(static_cast<const char*>(b), n) : std::string_view());
    }
    default:
      return Scalar::Null();
  }
}

void BindValue(sqlite3_stmt* s, int i, const OwnedValue& v) {
  switch (v.kind) {
    case Scalar::kInt:
      sqlite3_bind_int64(s, i, v.i);
      break;
    case Scalar::kReal:
      sqlite3_bind_double(s, i, v.r);
      break;
    case Scalar::kText:
      sqlite3_bind_text(s, i, v.s.data(), static_cast<int>(v.s.size()), SQLITE_STATIC);
      break;
    case Scalar::kBlob:  // data() is never null, so empty bytes stay bytes, not NULL
      sqlite3_bind_blob(s, i, v.s.data(), static_cast<int>(v.s.size()), SQLITE_STATIC);
      break;
    default:
      sqlite3_bind_null(s, i);
      break;
  }
}

ColumnFormat IntColumn(const char* name) {
  ColumnFormat c;
  c.name = name;
  c.status = 0;
  c.type = kTypeInt4;
  c.maxLength = 4;
  return c;
}

Bytes Int4(int32_t v) {
  Bytes b;
  PutI32(b, v);
  return b;
}

}  // namespace

std::optional<std::string> InsertBulkTarget(std::string_view text) {
  size_t i = 0;
  auto skipSpace = [&] {
    while (i < text.size() && IsSpace(text[i])) ++i;
  };
  auto word = [&]() {
    size_t b = i;
    while (i < text.size() && IsWordChar(text[i])) ++i;
    return Lower(text.substr(b, i - b));
  };
  skipSpace();
  if (word() != "insert") return std::nullopt;
  skipSpace();
  if (word() != "bulk") return std::nullopt;
  if (i < text.size() && !IsSpace(text[i])) return std::nullopt;  // bulk(...), bulk.t
  skipSpace();
  size_t b = i;
  while (i < text.size() && !IsSpace(text[i])) ++i;
  std::string name(text.substr(b, i - b));
  std::string lname = Lower(name);
  // `insert bulk values (...)`, `insert bulk select ...`: the table is named bulk.
  if (lname == "values" || lname == "select" || lname == "exec" || lname == "execute" ||
      (!name.empty() && name[0] == '('))
    return std::nullopt;
  return name;
}

void PlanBulkLayout(BulkLayout& layout) {
  layout.fixedEnd = 2;
  layout.variableCount = 0;
  layout.blobCount = 0;
  for (BulkColumn& c : layout.columns) {
    const ColumnFormat& f = c.format;
    const TypeInfo* info = LookupType(f.type);
    c.blob = IsBlobType(f.type);
    c.trimBlanks = IsPaddedCharDecl(c.decl);
    c.emptyAsBlank = !c.trimBlanks && (f.type == kTypeVarChar || f.type == kTypeLongChar);
    c.fixed = !c.nullable && !HasLengthOnWire(f.type) && info != nullptr;
    if (c.fixed) {
      c.size = info->layout == TypeLayout::kFixed ? info->fixedSize : f.maxLength;
      c.offset = static_cast<int32_t>(layout.fixedEnd);
      layout.fixedEnd += c.size;
    } else {
      c.size = c.blob ? 16 : f.maxLength;
      c.offset = -static_cast<int32_t>(++layout.variableCount);
      if (c.blob) ++layout.blobCount;
    }
  }
}

bool BulkRowReader::Fail(BulkError& error, const std::string& why) {
  error.number = kBulkMalformed;
  error.text = "Bulk copy into '" + layout_.table + "': row " + std::to_string(rows_) +
               " is malformed (" + why + "). The batch is rolled back.";
  pos_ = data_.size();
  return false;
}

bool BulkRowReader::Next(std::vector<std::optional<Bytes>>& values, BulkError& error) {
  error = BulkError{};
  if (pos_ >= data_.size()) return false;
  ++rows_;
  auto u16At = [](std::string_view s, size_t at) {
    return static_cast<size_t>(static_cast<uint8_t>(s[at]) |
                               (static_cast<uint8_t>(s[at + 1]) << 8));
  };
  if (data_.size() - pos_ < 2) return Fail(error, "the message ends inside a row length");
  size_t len = u16At(data_, pos_);
  pos_ += 2;
  if (len < 2) return Fail(error, "a row length of " + std::to_string(len));
  if (len > data_.size() - pos_)
    return Fail(error, "the row length " + std::to_string(len) + " passes the message's end");
  std::string_view row = data_.substr(pos_, len);
  pos_ += len;

  const std::vector<BulkColumn>& cols = layout_.columns;
  values.assign(cols.size(), std::nullopt);
  const size_t fixedEnd = layout_.fixedEnd;
  if (len < fixedEnd)
    return Fail(error, "its " + std::to_string(len) + " bytes do not hold the fixed columns' " +
                           std::to_string(fixedEnd));
  const size_t present = static_cast<uint8_t>(row[0]);
  if (present > layout_.variableCount)
    return Fail(error, std::to_string(present) + " variable columns, the table has " +
                           std::to_string(layout_.variableCount));

  // Start and end of each variable column present: offs[k] .. offs[k + 1].
  std::vector<size_t> offs;
  if (present == 0) {
    if (len != fixedEnd)
      return Fail(error, "no variable column, yet " + std::to_string(len - fixedEnd) +
                             " bytes after the fixed columns");
  } else {
    const size_t varStart = fixedEnd + 2;
    if (len < varStart + present + 1) return Fail(error, "no room for its offset table");
    if (u16At(row, fixedEnd) != len)
      return Fail(error, "the inner row length " + std::to_string(u16At(row, fixedEnd)) +
                             " differs from " + std::to_string(len));
    auto low = [&](size_t k) { return static_cast<size_t>(static_cast<uint8_t>(row[len - 1 - k])); };
    bool found = false;
    for (size_t top = 0; top <= (len >> 8) && !found; ++top) {
      for (size_t marker : {size_t{1}, size_t{0}}) {
        if (found || (marker == 0 && top == 0)) break;
        size_t tables = present + 1 + top + marker;
        if (tables > len - varStart) continue;
        size_t end = len - tables;
        if ((end >> 8) != top || (end & 0xFF) != low(present)) continue;
        if (marker == 1 && static_cast<uint8_t>(row[end]) != present + 1) continue;
        std::vector<size_t> cand(present + 1);
        for (size_t k = 0; k <= present; ++k) {
          size_t high = 0;
          for (size_t p = 1; p <= top; ++p)
            if (static_cast<uint8_t>(row[len - 1 - (present + 1) - (p - 1)]) <= k + 1) ++high;
          cand[k] = low(k) + 256 * high;
        }
        bool ok = cand[0] == varStart && cand[present] == end;
        for (size_t k = 1; ok && k <= present; ++k) ok = cand[k - 1] <= cand[k];
        if (ok) {
          offs = std::move(cand);
          found = true;
        }
      }
    }
    if (!found) return Fail(error, "its offset table does not fit the row");
  }

  size_t var = 0, blob = 0;
  std::vector<size_t> blobColumn;  // column index of each text/image column, in order
  std::vector<bool> blobPresent;
  for (size_t k = 0; k < cols.size(); ++k) {
    const BulkColumn& c = cols[k];
    if (c.fixed) {
      values[k] = Bytes(row.substr(static_cast<size_t>(c.offset), c.size));
      continue;
    }
    size_t v = var++;
    bool isNull = true;
    if (v < present) {
      size_t n = offs[v + 1] - offs[v];
      if (c.blob && n != 0 && n != 16)
        return Fail(error, "a text pointer of " + std::to_string(n) + " bytes in column '" +
                               c.name + "'");
      if (!c.blob && n > c.size)
        return Fail(error, std::to_string(n) + " bytes for column '" + c.name + "', which holds " +
                               std::to_string(c.size));
      isNull = n == 0;
      if (!isNull && !c.blob) values[k] = Bytes(row.substr(offs[v], n));
    }
    if (c.blob) {
      blobColumn.push_back(k);
      blobPresent.push_back(!isNull);
      ++blob;
    }
  }

  // Text and image data: one block for each such column up to the last one present.
  size_t next = 0;
  while (next < blobColumn.size() && data_.size() - pos_ >= 2 && u16At(data_, pos_) == 0) {
    if (data_.size() - pos_ < 10) return Fail(error, "the message ends inside a text header");
    uint8_t ordinal = static_cast<uint8_t>(0xFF - static_cast<uint8_t>(data_[pos_ + 3]));
    size_t n = static_cast<size_t>(static_cast<uint8_t>(data_[pos_ + 6])) |
               static_cast<size_t>(static_cast<uint8_t>(data_[pos_ + 7])) << 8 |
               static_cast<size_t>(static_cast<uint8_t>(data_[pos_ + 8])) << 16 |
               static_cast<size_t>(static_cast<uint8_t>(data_[pos_ + 9])) << 24;
    if (ordinal != next)
      return Fail(error, "text data for text column " + std::to_string(ordinal) + " where " +
                             std::to_string(next) + " was due");
    pos_ += 10;
    if (n > data_.size() - pos_)
      return Fail(error, "text data of " + std::to_string(n) + " bytes passes the message's end");
    if (blobPresent[next]) values[blobColumn[next]] = Bytes(data_.substr(pos_, n));
    pos_ += n;
    ++next;
  }
  for (size_t b = next; b < blobColumn.size(); ++b)
    if (blobPresent[b])
      return Fail(error, "no data for text column '" + cols[blobColumn[b]].name + "'");
  return true;
}

bool BulkCopy::Describe(const std::string& written, Reply& reply, BulkLayout& layout,
                        std::string& schema, std::string& name) {
  auto notFound = [&] {
    SendMessage(reply, st_, 208, 16,
                written +
                    " not found. Specify owner.objectname or use sp_help to check whether the "
                    "object exists (sp_help may produce lots of output).",
                1, "42S02");
    reply.Done(kDoneError, 0);
    return false;
  };
  std::optional<ObjectName> where = ResolveObjectName(written, engine_.Catalog(st_));
  if (!where || where->schema == "master" || IsCatalogTable(Lower(where->name))) return notFound();
  std::string error;
  std::optional<std::vector<ColumnFormat>> formats =
      engine_.TableFormats(st_, where->schema, where->name, error);
  if (!formats) {
    if (error.rfind("no such table", 0) == 0) return notFound();
    SendMessage(reply, st_, 7200, 16, "Bulk copy into '" + written + "': " + error, 1, "HY000");
    reply.Done(kDoneError, 0);
    return false;
  }
  sqlite3* db = engine_.Connection(st_, error);
  layout.table = written;
  layout.columns.clear();
  if (db != nullptr) {
    SqlEngine::InternalScope internal(engine_);
    sqlite3_stmt* raw = nullptr;
    sqlite3_prepare_v2(db,
                       "select name, type, \"notnull\", dflt_value from pragma_table_info(?1, ?2) "
                       "order by cid",
                       -1, &raw, nullptr);
    Stmt s(raw);
    if (s) {
      sqlite3_bind_text(raw, 1, where->name.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(raw, 2, where->schema.c_str(), -1, SQLITE_TRANSIENT);
      while (sqlite3_step(raw) == SQLITE_ROW) {
        BulkColumn c;
        auto text = [&](int i) {
          const unsigned char* t = sqlite3_column_text(raw, i);
          return t ? std::string(reinterpret_cast<const char*>(t)) : std::string();
        };
        c.name = text(0);
        c.decl = text(1);
        c.nullable = sqlite3_column_int(raw, 2) == 0;
        c.defaultSql = text(3);
        layout.columns.push_back(std::move(c));
      }
    }
  }
  if (layout.columns.empty() || layout.columns.size() != formats->size()) {
    SendMessage(reply, st_, 7200, 16,
                "Bulk copy into '" + written + "': the table's columns cannot be read.", 1,
                "HY000");
    reply.Done(kDoneError, 0);
    return false;
  }
  for (size_t k = 0; k < layout.columns.size(); ++k) layout.columns[k].format = (*formats)[k];
  PlanBulkLayout(layout);
  schema = where->schema;
  name = where->name;
  return true;
}

bool BulkCopy::Start(std::string_view text, Reply& reply) {
  std::optional<std::string> target = InsertBulkTarget(text);
  if (!target) return false;
  pending_.reset();
  if (target->empty()) {
    SendMessage(reply, st_, 102, 15, "Incorrect syntax near 'bulk'.", 1, "42000");
    reply.Done(kDoneError, 0);
    return true;
  }
  PendingCopy copy;
  if (!Describe(*target, reply, copy.layout, copy.schema, copy.name)) return true;
  const std::vector<BulkColumn>& cols = copy.layout.columns;

  // The defaults, as values of their columns' types: the client fills them in for the
  // values it has none for. A NULL that reaches the server stays NULL (a client that asks
  // to keep NULLs reads no defaults), as in ASE.
  std::vector<ColumnFormat> defaultCols;
  std::vector<std::optional<Bytes>> defaults;
  std::vector<bool> hasDefault(cols.size(), false);
  std::string error;
  if (sqlite3* db = engine_.Connection(st_, error)) {
    for (size_t k = 0; k < cols.size(); ++k) {
      if (cols[k].defaultSql.empty()) continue;
      sqlite3_stmt* raw = nullptr;
      std::string sql = "select (" + cols[k].defaultSql + ")";
      if (sqlite3_prepare_v2(db, sql.c_str(), -1, &raw, nullptr) != SQLITE_OK) {
        sqlite3_finalize(raw);
        continue;
      }
      Stmt s(raw);
      if (sqlite3_step(raw) != SQLITE_ROW) continue;
      Scalar v = ColumnValue(raw, 0);
      if (v.kind == Scalar::kNull) continue;
      std::optional<Bytes> wire;
      ConvertError cerr;
      if (!ToWire(cols[k].format, v, st_.dateOrder, wire, cerr) || !wire) continue;
      hasDefault[k] = true;
      defaultCols.push_back(cols[k].format);
      defaultCols.back().name = cols[k].name;
      defaults.push_back(std::move(wire));
    }
  }

  // colcnt, colid, type, length, status, offset, dflt: one row per column.
  std::vector<ColumnFormat> info;
  for (const char* n : {"colcnt", "colid", "type", "length", "status", "offset", "dflt"})
    info.push_back(IntColumn(n));
  Bytes b;
  WriteRowFormat(b, info);
  reply.Token(b);
  for (size_t k = 0; k < cols.size(); ++k) {
    const BulkColumn& c = cols[k];
    ColumnType t = ColumnTypeOf(c.decl, c.nullable);
    int32_t values[7] = {static_cast<int32_t>(cols.size()),
                         static_cast<int32_t>(k + 1),
                         t.type,
                         static_cast<int32_t>(c.size),
                         c.nullable ? 8 : 0,
                         c.offset,
                         hasDefault[k] ? 1 : 0};
    Bytes row;
    PutU8(row, kTokenRow);
    for (size_t i = 0; i < 7; ++i) WriteValue(row, info[i], Int4(values[i]));
    reply.Token(row);
  }
  reply.Done(kDoneCount, static_cast<uint32_t>(cols.size()));
  if (!defaultCols.empty()) {
    Bytes f;
    WriteRowFormat(f, defaultCols);
    reply.Token(f);
    Bytes row;
    PutU8(row, kTokenRow);
    for (size_t i = 0; i < defaultCols.size(); ++i) WriteValue(row, defaultCols[i], defaults[i]);
    reply.Token(row);
    reply.Done(kDoneCount, 1);
  }
  st_.rowCount = 0;
  st_.error = 0;
  pending_ = std::move(copy);
  return true;
}

void BulkCopy::Load(std::string_view payload, Reply& reply) {
  if (!pending_) {
    SendMessage(reply, st_, 7200, 16,
                "Bulk copy rows arrived without an insert bulk request before them.", 1, "08P01");
    reply.Done(kDoneError, 0);
    return;
  }
  PendingCopy copy = std::move(*pending_);
  pending_.reset();
  const BulkLayout& layout = copy.layout;
  const std::vector<BulkColumn>& cols = layout.columns;
  std::string error;
  sqlite3* db = engine_.Connection(st_, error);
  if (db == nullptr) {
    SendMessage(reply, st_, 7200, 16, error, 1, "HY000");
    reply.Done(kDoneError, 0);
    return;
  }
  if (engine_.BeginWrite(st_, reply, 1) != RunResult::kOk) return;
  struct EndWrite {
    SqlEngine& e;
    const SessionState& st;
    ~EndWrite() { e.EndWrite(st); }
  } endWrite{engine_, st_};
  auto exec = [&](const std::string& sql) {
    SqlEngine::InternalScope internal(engine_);
    return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
  };
  int rc = exec(std::string("savepoint ") + kSavepoint);
  if (rc != SQLITE_OK) {
    engine_.ReportFailure(db, rc, st_, reply, 1);
    return;
  }
  auto rollback = [&] {
    if (!sqlite3_get_autocommit(db))
      exec(std::string("rollback to ") + kSavepoint + "; release " + kSavepoint);
  };

  std::string names, marks;
  for (const BulkColumn& c : cols) {
    names += (names.empty() ? "" : ", ") + QuoteIdent(c.name);
    marks += marks.empty() ? "?" : ", ?";
  }
  std::string sql = "insert into " + copy.schema + "." + QuoteIdent(copy.name) + " (" + names +
                    ") values (" + marks + ")";
  sqlite3_stmt* raw = nullptr;
  rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &raw, nullptr);
  Stmt insert(raw);
  if (rc != SQLITE_OK) {
    engine_.ReportFailure(db, rc, st_, reply, 1);
    rollback();
    return;
  }

  BulkRowReader reader(layout, payload);
  std::vector<std::optional<Bytes>> wire;
  std::vector<OwnedValue> values(cols.size());
  int64_t count = 0;
  BulkError berr;
  auto fail = [&](int32_t number, const std::string& text) {
    SendMessage(reply, st_, number, 16, text, 1, "22000");
    reply.Done(kDoneError, 0);
    rollback();
  };
  while (reader.Next(wire, berr)) {
    for (size_t k = 0; k < cols.size(); ++k) {
      const BulkColumn& c = cols[k];
      ConvertError cerr;
      if (!FromWire(c.format, wire[k], values[k], cerr))
        return fail(cerr.number, "Bulk copy into '" + layout.table + "', row " +
                                     std::to_string(reader.Rows()) + ": column '" + c.name +
                                     "' of type " + TypeDisplayName(c.format) +
                                     " carries a value of " + std::to_string(wire[k]->size()) +
                                     " bytes. The batch is rolled back.");
      if (values[k].kind == Scalar::kText && (c.trimBlanks || c.emptyAsBlank)) {
        std::string& s = values[k].s;
        if (c.trimBlanks)
          s.erase(s.find_last_not_of(' ') + 1);
        else if (s == " ")
          s.clear();  // the one blank that stands for an empty string, stored as insert does
      }
    }
    sqlite3_stmt* ins = insert.get();
    sqlite3_reset(ins);
    sqlite3_clear_bindings(ins);
    for (size_t k = 0; k < cols.size(); ++k) BindValue(ins, static_cast<int>(k + 1), values[k]);
    rc = sqlite3_step(ins);
    if (rc != SQLITE_DONE) {
      rc = sqlite3_reset(ins);
      engine_.ReportFailure(db, rc, st_, reply, 1);
      rollback();
      return;
    }
    ++count;
    if (count % kCancelCheckRows == 0 && reply.Cancelled()) {
      rollback();
      return;
    }
  }
  if (berr.number != 0) return fail(berr.number, berr.text);
  insert.reset();
  rc = exec(std::string("release ") + kSavepoint);
  if (rc != SQLITE_OK) {
    engine_.ReportFailure(db, rc, st_, reply, 1);
    rollback();
    return;
  }
  st_.rowCount = count;
  st_.error = 0;
  reply.Done(kDoneCount, static_cast<uint32_t>(count));
}

}  // namespace ostrel::server
