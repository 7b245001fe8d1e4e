// Bulk copy into a table, as TDS 5.0 clients do it (blk_* of Client-Library, bcp_* of
// DB-Library, freebcp): the `insert bulk table` request, answered with the table's column
// layout and its defaults, then one message of packet type 7 (BULK) that carries the rows
// of one batch, answered with a DONE and the row count.
//
// Exchange of one batch:
//
//   client                                server
//   LANGUAGE "insert bulk db..t"    ->    ROWFMT colcnt, colid, type, length, status,
//                                         offset, dflt; one ROW per column; DONE
//                                         [ROWFMT of the columns with a default; one ROW
//                                         holding the defaults; DONE]
//   BULK message (type 7): rows     ->    DONE(COUNT, rows) or EED + DONE(ERROR)
//
// A batch is one transaction: a row that cannot be stored (malformed, of the wrong type,
// refused by a constraint) rolls back the whole batch, and the batches before it stay.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Packet.h"
#include "Reply.h"
#include "SessionState.h"
#include "Tokens.h"

namespace ostrel::server {

class SqlEngine;

// The table named by an `insert bulk <table> [with ...]` request, as written; nullopt when
// the text is no such request (an `insert bulk values (...)` inserts into a table named
// bulk). An empty name means the request names no table.
std::optional<std::string> InsertBulkTarget(std::string_view text);

// One column of a table as its bulk rows carry it.
struct BulkColumn {
  ColumnFormat format;  // as `select *` describes the column
  std::string name;
  std::string decl;      // the declared type
  bool nullable = true;
  bool fixed = false;    // in the fixed part of the row (else the variable part)
  uint32_t size = 0;     // fixed: the bytes it takes; variable: its largest length
  int32_t offset = 0;    // fixed: its offset in the row; variable: -1, -2, ... in order
  bool blob = false;     // text or image: a 16-byte pointer in the row, the data after it
  bool trimBlanks = false;  // char(n): stored without its padding, as insert stores it
  // varchar(n): an empty string comes as one blank (a zero length would be NULL); it is
  // stored empty, as insert stores ''.
  bool emptyAsBlank = false;
  std::string defaultSql;   // the column's default expression ("" for none)
};

// A table's bulk row layout. The fixed part holds the columns that are not nullable and
// whose type has a fixed length on the wire (char(n), binary(n), numeric); every other
// column is in the variable part. A client finds the same split from the row format alone
// (nullable status or a type with a length byte) or from the offsets sent to it.
struct BulkLayout {
  std::string table;   // the name as the request wrote it, for messages
  std::vector<BulkColumn> columns;
  size_t fixedEnd = 2;      // where the fixed part ends: 2 header bytes, then the columns
  size_t variableCount = 0;
  size_t blobCount = 0;
};
// Fills fixed, size, offset, blob and trimBlanks of each column and the layout's totals.
void PlanBulkLayout(BulkLayout& layout);

// A row or a batch that cannot be read or stored: the ASE message to send.
struct BulkError {
  int32_t number = 0;
  std::string text;
};

// Reads the rows of a BULK message. A row on the wire:
//
//   length (2)  the row's bytes that follow (text and image data come after them)
//   row:  0  number of variable columns present (trailing NULLs are left out)
//         1  row number (0; the server numbers rows itself)
//         2  the fixed columns, in order, each in its full size
//         fixedEnd      row length (2), the same as the length above
//         fixedEnd + 2  the variable columns' data, in order (NULL: zero bytes; empty
//                       character data is one blank; text/image: 16 pointer bytes)
//         then the adjustment table and the offset table, read from the row's end:
//           offset table, last byte first: the low byte of the start of variable column
//             0, 1, ... n-1, then of the end of the data (n + 1 entries)
//           adjustment table before it, read backwards: for each 256-byte boundary p the
//             offsets cross, 1 + the number of offsets below p; the high byte of offset k
//             is the number of entries that are at most k + 1
//           before that one byte n + 1, which a client may leave out when the last
//             offset alone crosses a boundary
//   after the row, for each text/image column in order up to the last one that is not
//   NULL: 0 (2), its type (1), 255 - its ordinal among them (1), the pointer's offset in
//   the row (2), the data's length (4), the data.
// With no variable column present the row ends at fixedEnd.
class BulkRowReader {
 public:
  BulkRowReader(const BulkLayout& layout, std::string_view payload)
      : layout_(layout), data_(payload) {}
  // The next row's values in column order (nullopt = NULL). False at the end of the
  // message, or with `error` set for a malformed row (then the reading stops).
  bool Next(std::vector<std::optional<Bytes>>& values, BulkError& error);
  // Rows read so far (the one that failed included).
  size_t Rows() const { return rows_; }

 private:
  bool Fail(BulkError& error, const std::string& why);

  const BulkLayout& layout_;
  std::string_view data_;
  size_t pos_ = 0;
  size_t rows_ = 0;
};

// The bulk copy of one session: the `insert bulk` request and the BULK message that
// follows it.
class BulkCopy {
 public:
  BulkCopy(SqlEngine& engine, SessionState& st) : engine_(engine), st_(st) {}

  // Answers `text` when it is an `insert bulk` request (true); false when it is none.
  bool Start(std::string_view text, Reply& reply);
  // Whether an `insert bulk` was answered and its rows are awaited.
  bool Pending() const { return pending_.has_value(); }
  // Any other request ends the wait for rows.
  void Forget() { pending_.reset(); }
  // Stores the rows of a BULK message in one transaction and answers with the count.
  void Load(std::string_view payload, Reply& reply);

 private:
  bool Describe(const std::string& written, Reply& reply, BulkLayout& layout,
                std::string& schema, std::string& name);
  struct PendingCopy {
    BulkLayout layout;
    std::string schema, name;
  };
  SqlEngine& engine_;
  SessionState& st_;
  std::optional<PendingCopy> pending_;
};

}  // namespace ostrel::server
