"""The service's statement endpoint, POST /queries/run, run by a real DuckDB over the catalogs' current snapshots.

Every catalog of the service is a database of that DuckDB, its tables read in their declared columns and its views
known (tolvane_service_relations). A SELECT runs in the long-lived read database, so nothing is copied, and its
rows are answered as NDJSON: one object per row keyed by the result column names, each value in its JSON wire form,
built in pieces of rows on all of DuckDB's threads (tolvane_service_rows) and sent in HTTP chunks. Any other statement runs over copies of
its catalog's tables; a table it changed becomes that table's next snapshot (with its new columns after CREATE OR
REPLACE or ALTER), a table it created a new table of the catalog, one it dropped leaves it, and the answer is the
rows of its RETURNING, in the wire form of a SELECT's, or else the row DuckDB returns (such as {"Count": 2}). A
statement that only took rows out of a table and added others keeps its files, names the rows taken out in a
positional delete file and writes the rows added as one more file, so that every other row keeps its row id; any
other change writes the table as one Parquet file. What is written is read back: a value the file does not give back exactly (a HUGEINT
beyond a DOUBLE's integers, an INTERVAL finer than milliseconds, a TIME WITH TIME ZONE off +00, ...) refuses the
whole statement with 400 QUERY_FAILED, nothing applied. Tables a row-level policy protects are written here too, as
only the service may write them; an INSERT into a masked column is refused (tolvane_service_masking). Parameters
are bound by their wire data type: the value text read as the engine reads that type's text, an interval's also
when it holds more hours than the engine's cast reads.

The request: {"text", "catalog_id", "schema_id" (null: no default schema), "parameters" (optional: a list for
positional, an object for named parameters, each {"data_type", "value"})}. Errors: 404 NOT_FOUND for an unknown
catalog; 400 QUERY_TABLE_CONTEXT_MISSING when a table named without its schema is not found and no default schema
was sent; 400 QUERY_FAILED for every other statement DuckDB refuses, with DuckDB's message ("Out of Range Error:
..."), a SELECT that fails while it runs included: its rows are all made before the answer begins.

Knobs, set through POST /_sim/config and forgotten at reset:
  "query_row_delay_seconds"  a pause before each row of a streamed answer, each row then its own chunk
  "query_stall_after_rows"   once at least that many rows were sent, one pause of "query_stall_seconds"
  "query_answer"             distorts the last row of every streamed answer: "not_json", "array" (the values as a
                             JSON array), "missing_column" (its last member under another name), "extra_column" (one
                             member more), "float_integers" (every integer written as a floating-point number) or
                             "truncated_last_line" (half of the line, without its line feed, then the stream ends)
  "write_answer_without_count"  a statement other than a SELECT is answered with an empty body, its count left out
GET /_sim/statements lists the statements received, in order: {"text", "catalog_id", "schema_id", "parameters",
"rows_sent", "completed", "broken_off"}; "completed" turns true once the whole answer was sent, "broken_off" once
the answer stopped before that (the client went away, or the statement failed while it streamed).
"""
import json
import os
import re
import threading
import time
import uuid

import duckdb

from tolvane_service_catalog import Table
from tolvane_service_masking import masked_column_refusal
from tolvane_service_relations import qualified
from tolvane_service_rows import json_pieces
from tolvane_sim_answer import Answer
from tolvane_wire_types import engine_type, quote_identifier, wire_data_type

ANSWER_DISTORTIONS = ("not_json", "array", "missing_column", "extra_column", "float_integers",
                      "truncated_last_line")


class StatementService:
    def __init__(self, simulator, catalogs):
        self.catalogs = catalogs
        self._lock = threading.Lock()
        self._received = []
        self._changed = simulator.log.changed
        simulator.route("POST", "/queries/run", self.run)

    def clear(self):
        with self._lock:
            self._received.clear()

    def received(self):
        with self._lock:
            return [dict(entry) for entry in self._received]

    def run(self, path, query, headers, body):
        request = json.loads(body or b"{}")
        text = request["text"]
        with self.catalogs.lock:
            catalog = self.catalogs.catalogs.get(request.get("catalog_id"))
            if not catalog:
                return Answer.error(404, "NOT_FOUND", "catalog not found")
            entry = self._note(request)
            schema_id = request.get("schema_id")
            schema = catalog.schemas.get(schema_id) if schema_id is not None else None
            config = dict(self.catalogs.config)
            if config.get("query_answer") not in (None,) + ANSWER_DISTORTIONS:
                raise ValueError(f"unknown query_answer {config['query_answer']}")
            try:
                if not is_select(self.catalogs.duck, text):
                    return self._run_write(catalog, schema, request, entry)
                connection = self._read_connection(catalog, schema)
            except duckdb.Error as error:
                return failure(error, request)
        try:
            # Run to its end before the answer begins: a statement that fails is answered with its error.
            pieces = fetched_pieces(selected_pieces(connection, text, query_parameters(request.get("parameters"))))
        except duckdb.Error as error:
            return failure(error, request)
        answer = Answer(200, b"", {"Content-Type": "application/x-ndjson"})
        answer.stream = self._stream(pieces, entry, config)
        return answer

    def _note(self, request):
        entry = {"text": request["text"], "catalog_id": request.get("catalog_id"),
                 "schema_id": request.get("schema_id"), "parameters": request.get("parameters"),
                 "rows_sent": 0, "completed": False, "broken_off": False}
        with self._lock:
            self._received.append(entry)
        return entry

    def _read_connection(self, catalog, schema):
        connection = self.catalogs.relations.read_connection(catalog)
        use_context(connection, catalog, schema)
        return connection

    def _run_write(self, catalog, schema, request, entry):
        connection = self.catalogs.relations.write_connection(catalog)
        use_context(connection, catalog, schema)
        before = self._table_fingerprints(connection, catalog)
        lines, count = write_answer(connection, request["text"], query_parameters(request.get("parameters")))
        refusal = masked_column_refusal(connection, catalog, request["text"], before) or \
            self._apply_changes(connection, catalog, before)
        if refusal:
            return refusal
        if self.catalogs.config.get("write_answer_without_count"):
            lines, count = b"", 0
        entry.update(rows_sent=count, completed=True)
        return Answer(200, lines, {"Content-Type": "application/x-ndjson"})

    def _stream(self, pieces, entry, config):
        """The answer's chunks: one per piece of lines, or one per row when the stream is slowed down; the last line
        leaves in a chunk of its own, distorted when the configuration says so."""
        delay = float(config.get("query_row_delay_seconds") or 0)
        stall_after = config.get("query_stall_after_rows")
        try:
            for lines, count, last in marked_last(sent_pieces(pieces, delay > 0)):
                if last:
                    cut = lines.rfind(b"\n", 0, -1) + 1
                    lines, count, held = lines[:cut], count - 1, lines[cut:]
                if count:
                    time.sleep(delay)
                    yield lines
                    stalls = stall_after is not None and entry["rows_sent"] < stall_after <= entry["rows_sent"] + count
                    entry["rows_sent"] += count
                    self._changed()
                    if stalls:
                        time.sleep(float(config.get("query_stall_seconds") or 0))
                if last:
                    time.sleep(delay)
                    yield distorted_line(held.decode(), config.get("query_answer")).encode()
                    entry["rows_sent"] += 1
            entry["completed"] = True
        finally:
            entry["broken_off"] = not entry["completed"]
            self._changed()

    def _apply_changes(self, connection, catalog, before):
        """Makes what the statement did to the catalog's tables the service's: a changed table gets its next snapshot
        and, when the statement changed its columns (CREATE OR REPLACE, ALTER), its new columns; a created table
        becomes a table of the catalog, a dropped one leaves it. A value the files cannot store exactly refuses the
        whole statement before any of it applies. Answers the refusal, or None."""
        writes, dropped = self._changed_tables(connection, catalog, before)
        stored = []
        try:
            for schema, table, columns in writes:
                stored.append(self._stored_files(connection, catalog, schema, table, columns))
        except InexactStorage as refusal:
            return Answer.error(400, "QUERY_FAILED", str(refusal))
        finally:
            if len(stored) < len(writes):
                for _, _, written in stored:
                    for local in written:
                        os.remove(local)
        for (schema, table, columns), (data_files, delete_files, _) in zip(writes, stored):
            if table.id not in schema.tables:
                schema.tables[table.id] = table
                catalog.version += 1
            if columns is not None:
                table.columns = columns
                table.schema_version += 1
                catalog.version += 1  # the catalog's version follows its names and columns, not its rows
            self.catalogs._new_snapshot(table, data_files, delete_files)
        for schema, table in dropped:
            del schema.tables[table.id]
            catalog.version += 1
        self.catalogs.changed()
        return None

    def _stored_files(self, connection, catalog, schema, table, columns):
        """(data files, delete files, the local files written) of the table's next snapshot. Where the statement
        only took rows out and added others, as a DELETE or an INSERT does, the files keep every other row where
        it was, so that it keeps its row id: a positional delete file names the rows taken out and one new file
        holds the rows added. Any other change writes the table's rows as one new Parquet file."""
        name = qualified(catalog, schema, table)
        kept = None
        if columns is None and table.id in schema.tables and table.data_files and table.columns:
            kept = self._rows_taken_out_and_added(connection, name, table)
        if kept is None:
            path, local = self._stored_file(connection, name, table, f"lake/{catalog.id}/{schema.id}/{table.id}")
            return [self.catalogs._file_entry(path, local)], [], [local]
        removed, added_from = kept
        data_files, delete_files, written = list(table.data_files), list(table.delete_files), []
        if connection.execute(f"SELECT count(*) FROM {name} WHERE rowid >= {added_from}").fetchone()[0]:
            path, local = self._stored_file(connection, f"(SELECT * FROM {name} WHERE rowid >= {added_from} "
                                            "ORDER BY rowid)", table, f"lake/{catalog.id}/{schema.id}/{table.id}")
            data_files.append(self.catalogs._file_entry(path, local))
            written.append(local)
        if removed:
            positions = {}
            for file_index, position in removed:
                positions.setdefault(file_index, []).append(position)
            entry = self.catalogs._write_delete_file(catalog, schema, table, table.data_files, positions)
            delete_files.append(entry)
            written.append(self.catalogs.store.local_file(entry["path"]))
        return data_files, delete_files, written

    def _rows_taken_out_and_added(self, connection, name, table):
        """([(data file index, position)] of the rows the statement took out, the rowid of the write's copy from
        which its rows are added), or None when it changed a row it kept. The copy holds the table's rows in the
        order of their row ids, and DuckDB keeps a row's rowid across a DELETE or an INSERT."""
        origins = self.catalogs.relations.origins_sql(table)
        names = [quote_identifier(column["name"]) for column in table.columns]
        copy = f"(SELECT rowid AS tolvane_row, * FROM {name})"
        row = lambda alias: "ROW(" + ", ".join(f"{alias}.{column}" for column in names) + ")"  # noqa: E731
        try:
            changed = connection.execute(f"SELECT count(*) FROM {copy} c JOIN ({origins}) o USING (tolvane_row) "
                                         f"WHERE {row('c')} IS DISTINCT FROM {row('o')}").fetchone()[0]
            if changed:
                return None
            removed = connection.execute(f"SELECT o.tolvane_file, o.tolvane_position FROM ({origins}) o "
                                         f"ANTI JOIN {copy} c USING (tolvane_row)").fetchall()
            count = connection.execute(f"SELECT count(*) FROM ({origins})").fetchone()[0]
        except duckdb.Error:
            return None  # rows of a type that compares to nothing: written anew
        return removed, count

    def _changed_tables(self, connection, catalog, before):
        """([(schema, table, its new column records or None)] of the tables the statement changed or created,
        [(schema, table)] of those it dropped)."""
        now = {(schema_name.lower(), table_name.lower()) for schema_name, table_name in connection.execute(
            "SELECT schema_name, table_name FROM duckdb_tables() WHERE database_name = ?", [catalog.name]).fetchall()}
        writes, dropped = [], []
        for schema in catalog.schemas.values():
            for table in schema.tables.values():
                if (schema.name.lower(), table.name.lower()) not in now:
                    dropped.append((schema, table))
                    continue
                now.discard((schema.name.lower(), table.name.lower()))
                relation = table_relation(connection, qualified(catalog, schema, table))
                columns = changed_columns(table.columns, relation)
                if columns is not None or table_fingerprint(connection, catalog, schema, table) != before[table.id]:
                    writes.append((schema, table, columns))
        for schema_name, table_name in now:
            schema = next((s for s in catalog.schemas.values() if s.name.lower() == schema_name), None)
            if schema is not None:
                relation = table_relation(connection, f"{quote_identifier(catalog.name)}."
                                          f"{quote_identifier(schema_name)}.{quote_identifier(table_name)}")
                writes.append((schema, Table(next(self.catalogs.ids), relation_name(connection, catalog, schema,
                                                                                  table_name), []),
                               changed_columns([], relation)))
        return writes, dropped

    def _table_fingerprints(self, connection, catalog):
        return {table.id: table_fingerprint(connection, catalog, schema, table)
                for schema in catalog.schemas.values() for table in schema.tables.values()}

    def _stored_file(self, connection, rows, table, folder):
        """Writes the rows (a table's qualified name, or a query in parentheses) as one Parquet object in the
        folder and reads it back; answers (path, local file), or raises InexactStorage when the file does not give
        back every value as the rows hold it."""
        path = f"{folder}/{uuid.uuid4().hex}.parquet"
        local = self.catalogs.store.local_file(path)
        connection.execute(f"COPY {rows} TO '{local}' (FORMAT parquet)")
        relation = table_relation(connection, rows)
        inexact = first_inexact_column(connection, rows, local, relation.columns, relation.types)
        if inexact is not None:
            os.remove(local)
            column, column_type = inexact
            raise InexactStorage(f'column "{column}" ({column_type}) of table {table.name} is given a value that its '
                                 "Parquet files cannot store exactly; nothing was written")
        return path, local


class InexactStorage(Exception):
    pass


def table_relation(connection, name):
    """The relation of a table named by its quoted, qualified name: the package's table() reads a doubled quote in a
    quoted name as two."""
    return connection.sql(f"FROM {name}")


def table_fingerprint(connection, catalog, schema, table):
    return connection.execute(f"SELECT count(*), sum(hash(t)) FROM {qualified(catalog, schema, table)} t").fetchone()


def relation_name(connection, catalog, schema, lowered):
    """A created table's name as the statement wrote it."""
    return connection.execute("SELECT table_name FROM duckdb_tables() WHERE database_name = ? AND schema_name = ? "
                              "AND lower(table_name) = ?", [catalog.name, schema.name, lowered]).fetchone()[0]


def changed_columns(declared, relation):
    """The column records of the relation's columns, or None when they are the declared ones (a declared record is
    kept where its column stayed as it was)."""
    records = []
    for name, duck_type in zip(relation.columns, relation.types):
        kept = next((c for c in declared if c["name"] == name and column_keeps_type(c, duck_type)), None)
        records.append(kept or {"name": name, "nullable": True, "data_type": wire_data_type(duck_type)})
    return None if len(records) == len(declared) and all(a is b for a, b in zip(records, declared)) else records


def column_keeps_type(column, duck_type):
    """Whether the declared column is of this type (a column described by a type name only is taken as it is)."""
    if "data_type" not in column:
        return True
    return str(duckdb.sqltype(engine_type(column["data_type"]))) == str(duck_type)


def first_inexact_column(connection, name, local, columns, types):
    """The first (column, type) whose values the Parquet file does not give back as the table holds them, or None;
    compared as the engine's text of the values, so that an offset, a fraction or a digit lost counts."""
    if not columns:
        return None
    renamed = ", ".join(f"c{index}" for index in range(len(columns)))
    checks = ", ".join(f"bool_and(CAST(a.c{index} AS VARCHAR) IS NOT DISTINCT FROM "
                       f"CAST(TRY_CAST(b.c{index} AS {duck_type}) AS VARCHAR))"
                       for index, duck_type in enumerate(types))
    exact = connection.execute(f"SELECT {checks} FROM (FROM {name}) a({renamed}) POSITIONAL JOIN "
                               f"(FROM read_parquet('{local}')) b({renamed})").fetchone()
    return next(((column, duck_type) for column, duck_type, kept in zip(columns, types, exact) if kept is False), None)


def write_stream(wfile, pieces):
    """Sends each piece as one HTTP chunk as soon as it is made; answers False when the client went away or the
    statement failed while it streamed (the answer then breaks off without its last chunk)."""
    try:
        for piece in pieces:
            wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
            wfile.flush()
        wfile.write(b"0\r\n\r\n")
        wfile.flush()
        return True
    except (OSError, duckdb.Error):
        pieces.close()
        return False


def selected_pieces(connection, text, parameters):
    """The NDJSON pieces (tolvane_service_rows) of a SELECT text's last statement, the ones before it run first."""
    statements = connection.extract_statements(text)
    for statement in statements[:-1]:
        connection.execute(statement.query)
    return json_pieces(connection.sql(statements[-1].query, params=parameters))


def is_select(connection, text):
    statements = connection.extract_statements(text)
    return bool(statements) and all(s.type == duckdb.StatementType.SELECT for s in statements)


def use_context(connection, catalog, schema):
    connection.execute(f"USE {quote_identifier(catalog.name)}")
    if schema:
        connection.execute(f"USE {quote_identifier(catalog.name)}.{quote_identifier(schema.name)}")


def failure(error, request):
    missing = re.search(r"Table with name (\S+) does not exist", str(error))
    qualified_reference = missing and re.search(r"\.\s*\"?" + re.escape(missing.group(1)) + r"\b",
                                                request["text"], re.IGNORECASE)
    if missing and not qualified_reference and request.get("schema_id") is None:
        return Answer.error(400, "QUERY_TABLE_CONTEXT_MISSING", str(error))
    return Answer.error(400, "QUERY_FAILED", str(error))


def fetched_pieces(pieces):
    """(lines, count) of the answer's pieces (tolvane_service_rows.json_pieces), in order."""
    return [(lines, count) for _, lines, count in sorted(pieces())]


def sent_pieces(pieces, row_by_row):
    """(lines, count) of each chunk to send: the pieces as they are, or each line alone."""
    for lines, count in pieces:
        if not row_by_row:
            yield lines, count
            continue
        for line in lines[:-1].split(b"\n"):
            yield line + b"\n", 1


def marked_last(chunks):
    """(lines, count, whether it is the last) of each chunk."""
    previous = None
    for chunk in chunks:
        if previous is not None:
            yield *previous, False
        previous = chunk
    if previous is not None:
        yield *previous, True


def write_answer(connection, text, parameters):
    """Runs a statement other than a SELECT; answers (its NDJSON lines, their count): the rows of a RETURNING in their
    wire form, as a SELECT's, or else the row DuckDB returns, such as {"Count": 2}."""
    if returns_rows(connection, text):
        pieces = fetched_pieces(json_pieces(connection.sql(text, params=parameters)))
        return b"".join(lines for lines, _ in pieces), sum(count for _, count in pieces)
    result = connection.execute(text, parameters)
    rows = result.fetchall()
    columns = result.description or []
    return "".join(write_answer_line(columns, row) + "\n" for row in rows).encode(), len(rows)


def returns_rows(connection, text):
    """Whether the text's last statement answers rows of its own (INSERT, UPDATE, DELETE or MERGE with RETURNING):
    the engine's tokens tell the keyword from a name or a string of that spelling. Such a statement runs as a
    relation, which keeps its rows as the engine made them; the package makes none of a statement without RETURNING,
    whose count would be lost."""
    statements = connection.extract_statements(text)
    if not statements:
        return False
    query = statements[-1].query
    tokens = duckdb.tokenize(query)
    ends = [start for start, _ in tokens[1:]] + [len(query)]
    return any(kind == duckdb.token_type.keyword and query[start:end].strip().upper() == "RETURNING"
               for (start, kind), end in zip(tokens, ends))


def write_answer_line(columns, row):
    """A row a statement other than a SELECT answers without RETURNING, such as {"Count": 2}."""
    return json.dumps({column[0]: value if isinstance(value, (int, bool)) or value is None else str(value)
                       for column, value in zip(columns, row)}, separators=(",", ":"))


def distorted_line(line, distortion):
    if not distortion:
        return line
    if distortion == "not_json":
        return "not json\n"
    if distortion == "truncated_last_line":
        return line[:len(line) // 2]
    row = json.loads(line)
    if distortion == "array":
        row = list(row.values())
    elif distortion == "missing_column":
        last = list(row)[-1]
        row["_tv_renamed"] = row.pop(last)
    elif distortion == "extra_column":
        row["_tv_extra"] = None
    elif distortion == "float_integers":
        row = {name: float(value) if isinstance(value, int) and not isinstance(value, bool) else value
               for name, value in row.items()}
    return json.dumps(row, separators=(",", ":")) + "\n"


def query_parameters(parameters):
    """The statement's bound values: a dict for named parameters, a list for positional ones."""
    if parameters is None:
        return None
    if isinstance(parameters, dict):
        return {name: parameter_value(p) for name, p in parameters.items()}
    return [parameter_value(p) for p in parameters]


def parameter_value(parameter):
    """A value bound with its wire data type: its text read as the engine reads that type's text."""
    value, data_type = parameter.get("value"), parameter.get("data_type") or {"name": "varchar"}
    if value is not None and data_type.get("name") == "interval":
        value = interval_text(value)
    return duckdb.Value(value, duckdb.sqltype(engine_type(data_type)))


# The time part of an interval of a billion hours or more, which the engine writes but its cast does not read.
WIDE_TIME = re.compile(r"(?:^|(?<= ))(-?)(\d{10,}):(\d\d):(\d\d)(?:\.(\d{1,6}))?$")


def interval_text(text):
    """The engine's text of an interval in a form its cast reads: a wide time part as microseconds."""
    wide = WIDE_TIME.search(text)
    if not wide:
        return text
    sign, hours, minutes, seconds, fraction = wide.groups()
    micros = ((int(hours) * 60 + int(minutes)) * 60 + int(seconds)) * 1000000 + int((fraction or "").ljust(6, "0"))
    return f"{text[:wide.start()]}{sign}{micros} microseconds"
