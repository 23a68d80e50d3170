"""The service's statement endpoint, POST /queries/run, run by a real DuckDB over the catalogs' current snapshots.

A SELECT reads the tables' current Parquet files (deletes applied) through views, so nothing is copied, and its
rows are streamed as NDJSON while DuckDB produces them: one object per row keyed by the result column names, sent
in HTTP chunks. Any other statement runs over copies of the tables; a table it changed becomes that table's next
snapshot, a table it created (CREATE TABLE AS) a new table of the catalog, and the answer is the row DuckDB returns
(such as {"Count": 2}). Tables a row-level policy protects are written here too, as only the service may write
them; an INSERT into a masked column is refused (tolvane_service_masking).

The request: {"text", "catalog_id", "schema_id" (null: no default schema), "parameters" (optional: a list for
positional, an object for named parameters, each {"data_type", "value"})}. Errors: 404 NOT_FOUND for an unknown
catalog; 400 QUERY_TABLE_CONTEXT_MISSING when a table named without its schema is not found and no default schema
was sent; 400 QUERY_FAILED for every other statement DuckDB refuses.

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
import base64
import decimal
import json
import re
import threading
import time
import uuid

import duckdb

from tolvane_service_catalog import Table, quote_identifier, wire_data_type
from tolvane_service_masking import masked_column_refusal
from tolvane_sim_answer import Answer

# Rows fetched from DuckDB and sent as one chunk when the stream is not slowed down.
ROWS_PER_CHUNK = 512
ANSWER_DISTORTIONS = ("not_json", "array", "missing_column", "extra_column", "float_integers",
                      "truncated_last_line")


class StatementService:
    def __init__(self, simulator, catalogs):
        self.catalogs = catalogs
        self._lock = threading.Lock()
        self._received = []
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
                if not is_select(text):
                    return self._run_write(catalog, schema, request, entry)
                connection = self._read_connection(catalog, schema)
            except duckdb.Error as error:
                return failure(error, request)
        try:
            result = connection.execute(text, query_parameters(request.get("parameters")))
        except duckdb.Error as error:
            return failure(error, request)
        answer = Answer(200, b"", {"Content-Type": "application/x-ndjson"})
        answer.stream = self._stream(result, result.description or [], entry, config)
        return answer

    def _note(self, request):
        entry = {"text": request["text"], "catalog_id": request.get("catalog_id"),
                 "schema_id": request.get("schema_id"), "parameters": request.get("parameters"),
                 "rows_sent": 0, "completed": False, "broken_off": False}
        with self._lock:
            self._received.append(entry)
        return entry

    def _read_connection(self, catalog, schema):
        connection = self.catalogs.query_connection(catalog, relation="VIEW")
        use_context(connection, catalog, schema)
        return connection

    def _run_write(self, catalog, schema, request, entry):
        connection = self.catalogs.query_connection(catalog)
        self._attach_other_catalogs(connection, catalog)
        use_context(connection, catalog, schema)
        before = self._table_fingerprints(connection, catalog)
        result = connection.execute(request["text"], query_parameters(request.get("parameters")))
        rows = result.fetchall()
        columns = result.description or []
        refusal = masked_column_refusal(connection, catalog, request["text"], before)
        if refusal:
            return refusal
        self._write_back_changes(connection, catalog, before)
        self._add_created_tables(connection, catalog)
        if self.catalogs.config.get("write_answer_without_count"):
            rows = []
        entry.update(rows_sent=len(rows), completed=True)
        return Answer(200, "".join(row_line(columns, row) + "\n" for row in rows),
                      {"Content-Type": "application/x-ndjson"})

    def _attach_other_catalogs(self, connection, catalog):
        """A write may read the service's other catalogs; they are views over their files, never written back."""
        for other in self.catalogs.catalogs.values():
            if other is not catalog:
                self.catalogs.add_catalog(connection, other, "VIEW")

    def _stream(self, result, columns, entry, config):
        """The answer's pieces; the last line is held back until the stream is known to end, so that it can be
        distorted."""
        delay = float(config.get("query_row_delay_seconds") or 0)
        stall_after = config.get("query_stall_after_rows")
        held = None
        try:
            for rows in fetched_batches(result, 1 if delay else ROWS_PER_CHUNK):
                lines = [row_line(columns, row) + "\n" for row in rows]
                if held is not None:
                    lines.insert(0, held)
                held = lines.pop()
                if not lines:
                    continue
                time.sleep(delay)
                yield "".join(lines).encode()
                stalls = stall_after is not None and entry["rows_sent"] < stall_after <= entry["rows_sent"] + len(lines)
                entry["rows_sent"] += len(lines)
                if stalls:
                    time.sleep(float(config.get("query_stall_seconds") or 0))
            if held is not None:
                time.sleep(delay)
                yield distorted_line(held, config.get("query_answer")).encode()
                entry["rows_sent"] += 1
            entry["completed"] = True
        finally:
            entry["broken_off"] = not entry["completed"]

    def _table_fingerprints(self, connection, catalog):
        return {table.id: connection.execute(f"SELECT count(*), sum(hash(t)) FROM {qualified(catalog, schema, table)} t")
                .fetchone() for schema in catalog.schemas.values() for table in schema.tables.values()}

    def _write_back_changes(self, connection, catalog, before):
        """A statement that changed a table becomes the table's next snapshot: one new Parquet file."""
        for schema in catalog.schemas.values():
            for table in schema.tables.values():
                name = qualified(catalog, schema, table)
                if connection.execute(f"SELECT count(*), sum(hash(t)) FROM {name} t").fetchone() == before[table.id]:
                    continue
                path = f"lake/{catalog.id}/{schema.id}/{table.id}/{uuid.uuid4().hex}.parquet"
                local = self.catalogs.store.local_file(path)
                connection.execute(f"COPY {name} TO '{local}' (FORMAT parquet)")
                self.catalogs._new_snapshot(table, [self.catalogs._file_entry(path, local)])

    def _add_created_tables(self, connection, catalog):
        """A table the statement created (CREATE TABLE AS) becomes a table of the catalog, its rows the first
        snapshot."""
        known = {(schema.name, table.name) for schema in catalog.schemas.values() for table in schema.tables.values()}
        created = connection.execute("SELECT schema_name, table_name FROM duckdb_tables() WHERE database_name = ?",
                                     [catalog.name]).fetchall()
        for schema_name, table_name in created:
            schema = next((s for s in catalog.schemas.values() if s.name == schema_name), None)
            if schema is None or (schema_name, table_name) in known:
                continue
            relation = connection.table(f"{quote_identifier(catalog.name)}.{quote_identifier(schema_name)}."
                                        f"{quote_identifier(table_name)}")
            table = Table(next(self.catalogs.ids), table_name,
                          [{"name": name, "nullable": True, "data_type": wire_data_type(duck_type)}
                           for name, duck_type in zip(relation.columns, relation.types)])
            schema.tables[table.id] = table
            catalog.version += 1
            path = f"lake/{catalog.id}/{schema.id}/{table.id}/{uuid.uuid4().hex}.parquet"
            local = self.catalogs.store.local_file(path)
            connection.execute(f"COPY {qualified(catalog, schema, table)} TO '{local}' (FORMAT parquet)")
            self.catalogs._new_snapshot(table, [self.catalogs._file_entry(path, local)])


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


def is_select(text):
    statements = duckdb.connect().extract_statements(text)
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


def qualified(catalog, schema, table):
    return ".".join(quote_identifier(part) for part in (catalog.name, schema.name, table.name))


def fetched_batches(result, size):
    while True:
        rows = result.fetchmany(size)
        if not rows:
            return
        yield rows


def row_line(columns, row):
    """`columns`: the result's description, each column's name and type first."""
    return json.dumps({column[0]: ndjson_value(value, column[1]) for column, value in zip(columns, row)},
                      separators=(",", ":"))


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
    value, name = parameter.get("value"), parameter.get("data_type", {}).get("name", "varchar")
    if value is None:
        return None
    if name.startswith("int") or name.startswith("uint") or name in ("hugeint", "uhugeint"):
        return int(value)
    if name.startswith("float"):
        return float(value)
    if name == "boolean":
        return value.lower() == "true"
    return value


# Key types whose MAPs DuckDB hands to Python as {"key": [...], "value": [...]}, their keys being no dict keys.
NESTED_TYPES = ("list", "array", "struct", "map")


def ndjson_value(value, column_type):
    """A column value of `column_type` as the statement endpoint writes it: null for NULL at any depth, LIST and
    ARRAY as arrays, STRUCT as an object by field name, MAP as an array of [key, value] arrays, BLOB as base64,
    booleans and numbers as themselves, everything else as text."""
    if value is None:
        return None
    kind = column_type.id
    if kind in ("list", "array"):
        element_type = column_type.children[0][1]
        return [ndjson_value(element, element_type) for element in value]
    if kind == "struct":
        return {name: ndjson_value(value[name], field_type) for name, field_type in column_type.children}
    if kind == "map":
        (_, key_type), (_, value_type) = column_type.children
        entries = zip(value["key"], value["value"]) if key_type.id in NESTED_TYPES else value.items()
        return [[ndjson_value(key, key_type), ndjson_value(item, value_type)] for key, item in entries]
    if isinstance(value, (bool, int, float)):
        return value
    if isinstance(value, (bytes, bytearray, memoryview)):
        return base64.b64encode(bytes(value)).decode()
    if isinstance(value, decimal.Decimal):
        return str(value)
    return str(value)
