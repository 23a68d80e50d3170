"""The catalogs of the simulated service: schemas, tables (snapshots of real Parquet files in object storage)
and views and the REST endpoints over them (/queries/run: tolvane_service_statements).

Tests load catalogs through POST /_sim/load with a JSON description:
  {"catalogs": [{"name": "lake", "storage": {"kind": "s3", "presigning": true},
                 "schemas": [{"name": "main",
                              "tables": [{"name": "t", "rows": "SELECT range AS id FROM range(10)", "files": 2,
                                          "description": "...", "column_descriptions": {"id": "..."},
                                          "protected": false, "files_withheld": false,
                                          "declared_types": {"id": {"name": "int32"}}}],
                              "views": [{"name": "v", "sql": "SELECT id FROM lake.main.t", "protected": false,
                                         "columns": [...]}]}]}]}
("protected": a row-level policy protects the relation: its snapshot, files and definition are refused with 403;
"columns" of a view: its column records as the service lists them, instead of those its SQL yields;
"manifest": the snapshot names a manifest object instead of listing its files; "files_withheld": the snapshot
lists no files and its tag says so, as for an account that may not read object
storage; "declared_types": wire data types the service declares (and evaluates statements in) in place of
those of the files; "type_names":
columns described by a bare type name instead of a data type; "file_names": the data files' names below the
table's folder, one file each, instead of "files" random names; "deletes": positional delete files, each
{"<data file index>": [row positions]}, whose file_path is the data file's object path after
"delete_path_prefix"; "stats": members merged into every data file's statistics of a column, null dropping them;
"files_without_stats": indexes of data files listed without statistics; "reversed_files": indexes of data files
that store their columns in reverse order; "manifest_padding": that many further
entries in the manifest only, of files never written whose statistics match no id below 10**15;
"manifest_body": a broken manifest object instead of the real one: "empty", "plain_json", "no_content_size",
"too_large", "truncated", "array_root", "not_json", "no_data_files", "null_data_files",
"object_data_files", "duplicate_data_files" (a second, empty data_files member), "repeated_path" (every file listed
three times), "not_utf8" (a byte that is no UTF-8 in a key) or "empty_arrays" (millions of arrays for entries); "masked_columns": columns the caller may not write, see tolvane_service_masking; "listing_padding" of a
schema: that many further tables in its table listing only, "listed_<n>", with six columns and no snapshot.)
and change the service's behaviour through POST /_sim/config (see CatalogService.config). A table's files are
written the first time its rows are loaded in that many files, and copied when they are loaded again: "rows" gives
the same rows each time it is run (no random(), no now()).

Tables and views of a schema share one name space: a create or a rename onto a name taken (letter case aside) is
refused with 409 ALREADY_EXISTS; dropping a column the table does not have with 400 COLUMN_NOT_FOUND, and dropping
its every column with 400 LAST_COLUMN; a refused change changes nothing.
"""
import copy
import datetime
import hashlib
import itertools
import json
import os
import threading
import uuid

import duckdb
import zstandard

from tolvane_object_store import ObjectStore
from tolvane_service_relations import Relations
from tolvane_sim_answer import Answer
from tolvane_wire_types import quote_identifier, wire_data_type

class Table:
    def __init__(self, table_id, name, columns, description=None):
        self.id, self.name, self.columns, self.description = table_id, name, columns, description
        self.snapshot_id = 0
        self.snapshot_paths = {0: set()}  # snapshot id -> the object paths it holds, for sign-files
        self.data_files = []  # file entries as the service sends them
        self.delete_files = []
        self.protected = False
        self.files_withheld = False
        self.schema_version = 1  # a change of columns changes the snapshot's tag too
        self.in_manifest = False  # file lists in a compressed manifest object instead of the snapshot answer
        self.column_restricted = False
        self.delete_path_prefix = ""  # written before the object path in delete files' file_path
        self.manifest_padding = 0
        self.manifest_body = None
        self.masked_columns = []


class View:
    def __init__(self, view_id, name, sql, columns):
        self.id, self.name, self.sql, self.columns = view_id, name, sql, columns
        self.version = 1
        self.protected = False


class Schema:
    def __init__(self, schema_id, name):
        self.id, self.name = schema_id, name
        self.tables, self.views = {}, {}
        self.listing_padding = 0  # further tables in the table listing only, which have no snapshot


class Catalog:
    def __init__(self, catalog_id, name, storage):
        self.id, self.name, self.storage = catalog_id, name, storage
        self.schemas = {}
        self.version = 1

    @property
    def etag(self):
        return f"cv-{self.id}-{self.version}"


class CatalogService:
    """The service's catalog state and its REST routes; every change goes through one lock."""

    def __init__(self, simulator, store: ObjectStore, written_dir):
        self.simulator, self.store = simulator, store
        self.lock = threading.RLock()
        self.ids = itertools.count(1)
        # Tests load the same tables before each test: a table's files are written once per simulator, kept below
        # written_dir, and copied when the same rows are loaded again in as many files (a reset keeps them).
        self.written_dir = written_dir
        os.makedirs(written_dir, mode=0o700, exist_ok=True)
        self.written = {}  # (rows, files, reversed files) -> [(kept copy, file entry without its path)]
        self.row_columns = {}  # rows -> [(name, DuckDB type)]
        # Its statements are many and small (a few per file written): on one thread they cost a fraction of the CPU.
        self.duck = duckdb.connect(config={"threads": 1})
        self.duck.execute("SET TimeZone = 'UTC'")  # statistics of TIMESTAMPTZ columns in UTC
        self.relations = Relations(self)
        self.clear()
        self._register_routes()

    def clear(self):
        """Forgets every catalog and restores the default behaviour (ids keep counting, so none is reused)."""
        with self.lock:
            self.catalogs = {}
            # Each schema's table listing and its tag as last built, and the count of changes they were built at:
            # as a service keeps its listing's tag, a conditional request is answered without building the listing.
            self._listings = {}
            self._padding = {}  # schema id -> (padding count, its records' text, digest)
            self.changes = 0
            self.relations.forget()
            self.staging = {}
            self.committed_staging = set()  # a staging session is committed at most once
            self.history = []
            # sign_files_max_batch: more paths in one sign-files request get 400 SIGN_FILES_BATCH_TOO_LARGE (0: any)
            # url_lifetime_seconds: how long presigned URLs stay valid
            # staging_grant_lifetimes: lifetimes in seconds of the upload slots of the next staging answers, one
            #   answer each (null: the slot names no expiry); url_lifetime_seconds once they are used up
            # staging_without_slots: the next that many staging answers hold no upload slot
            # staging_slot_limit: the most upload slots a staging answer grants, whatever it was asked for (0: as
            #   many as asked)
            # stale_commits: the next that many commits are refused with 409 STALE_BASE_SNAPSHOT, each after another
            #   writer moved the table on to a new snapshot (a commit applied but its answer lost is a fault rule on
            #   the commit path with "drop" and "after")
            self.config = {"sign_files_max_batch": 0, "url_lifetime_seconds": 3600, "staging_grant_lifetimes": [],
                           "staging_without_slots": 0, "staging_slot_limit": 0, "stale_commits": 0}

    # ---- loading -------------------------------------------------------------------------------------------

    def load(self, description):
        with self.lock:
            for catalog_spec in description.get("catalogs", []):
                catalog = self._catalog_named(catalog_spec["name"]) or self._add_catalog(
                    catalog_spec["name"], catalog_spec.get("storage", {"kind": "s3", "presigning": True}))
                for schema_spec in catalog_spec.get("schemas", []):
                    schema = self._schema_named(catalog, schema_spec["name"]) or self._add_schema(
                        catalog, schema_spec["name"])
                    schema.listing_padding = int(schema_spec.get("listing_padding", schema.listing_padding))
                    for table_spec in schema_spec.get("tables", []):
                        self._load_table(catalog, schema, table_spec)
                    for view_spec in schema_spec.get("views", []):
                        view = self._add_view(catalog, schema, view_spec["name"], view_spec["sql"],
                                              view_spec.get("columns"))
                        view.protected = bool(view_spec.get("protected", False))
            self.changed()
            return self.describe()

    def describe(self):
        """Ids by name, so tests can build paths: {catalog: {"id", "schemas": {schema: {"id", "tables", "views"}}}}."""
        return {catalog.name: {"id": catalog.id, "schemas": {
            schema.name: {"id": schema.id,
                          "tables": {t.name: {"id": t.id, "snapshot_id": t.snapshot_id} for t in schema.tables.values()},
                          "views": {v.name: {"id": v.id} for v in schema.views.values()}}
            for schema in catalog.schemas.values()}} for catalog in self.catalogs.values()}

    def _catalog_named(self, name):
        return next((c for c in self.catalogs.values() if c.name == name), None)

    def _schema_named(self, catalog, name):
        return next((s for s in catalog.schemas.values() if s.name.lower() == name.lower()), None)

    def _add_catalog(self, name, storage):
        catalog = Catalog(next(self.ids), name, storage)
        self.catalogs[catalog.id] = catalog
        return catalog

    def _add_schema(self, catalog, name):
        schema = Schema(next(self.ids), name)
        catalog.schemas[schema.id] = schema
        catalog.version += 1
        return schema

    def _load_table(self, catalog, schema, spec):
        descriptions = spec.get("column_descriptions", {})
        declared = spec.get("declared_types", {})  # the service's metadata may drift from its files
        type_names = spec.get("type_names", {})  # an older service describes some columns by a type name only
        columns = [{"name": name, "nullable": True,
                    **({"type_name": type_names[name]} if name in type_names
                       else {"data_type": declared.get(name, wire_data_type(duck_type))}),
                    **({"description": descriptions[name]} if name in descriptions else {})}
                   for name, duck_type in self._row_columns(spec["rows"])]
        table = Table(next(self.ids), spec["name"], columns, spec.get("description"))
        table.protected = bool(spec.get("protected", False))
        table.files_withheld = bool(spec.get("files_withheld", False))
        table.in_manifest = bool(spec.get("manifest", False))
        schema.tables[table.id] = table
        catalog.version += 1
        table.delete_path_prefix = spec.get("delete_path_prefix", "")
        table.manifest_padding = int(spec.get("manifest_padding", 0))
        table.manifest_body = spec.get("manifest_body")
        table.masked_columns = list(spec.get("masked_columns", []))
        names = spec.get("file_names")
        files = len(names) if names else max(int(spec.get("files", 1)), 1)
        paths = [f"lake/{catalog.id}/{schema.id}/{table.id}/"
                 + (names[index] if names else spec.get("folder", "") + uuid.uuid4().hex + ".parquet")
                 for index in range(files)]
        entries = self._data_files(spec, paths)
        for index in spec.get("files_without_stats", []):
            entries[index]["column_stats"] = {}
        for index in spec.get("files_without_counts", []):
            entries[index]["record_count"] = 0  # an older service states no row count
        for column, members in spec.get("stats", {}).items():
            for entry in entries:
                if members is None:
                    entry["column_stats"].pop(column, None)
                elif column in entry["column_stats"]:
                    entry["column_stats"][column].update(members)
        deletes = [self._write_delete_file(catalog, schema, table, entries, positions)
                   for positions in spec.get("deletes", [])]
        self._new_snapshot(table, entries, deletes)
        table.snapshot_paths[table.snapshot_id].update(padding_path(table, index)
                                                       for index in range(table.manifest_padding))

    def _row_columns(self, rows):
        if rows not in self.row_columns:
            relation = self.duck.sql(rows)
            self.row_columns[rows] = list(zip(relation.columns, relation.types))
        return self.row_columns[rows]

    def _data_files(self, spec, paths):
        """The file entries of the table's rows written as Parquet objects at `paths`, the rows dealt out over them
        in turn; files written for the same rows before are copied."""
        reversed_files = spec.get("reversed_files", [])
        key = (spec["rows"], len(paths), tuple(sorted(reversed_files)))
        if key not in self.written:
            self.written[key] = self._write_data_files(spec["rows"], len(paths), reversed_files)
        entries = []
        for path, (kept, entry) in zip(paths, self.written[key]):
            self.store.copy_in(path, kept)
            entries.append(dict(copy.deepcopy(entry), path=path))
        return entries

    def _write_data_files(self, rows, files, reversed_files):
        """[(kept file, its entry without a path)] of the rows written as that many Parquet files."""
        self.duck.execute(f"CREATE OR REPLACE TEMP TABLE load_rows AS {rows}")
        written = []
        for index in range(files):
            part = (f"SELECT * EXCLUDE (__n) FROM (SELECT *, row_number() OVER () - 1 AS __n FROM load_rows) "
                    f"WHERE __n % {files} = {index}")
            if index in reversed_files:
                names = [name for name, _ in self._row_columns(rows)]
                part = f"SELECT {', '.join(quote_identifier(c) for c in reversed(names))} FROM ({part})"
            kept = os.path.join(self.written_dir, f"{len(self.written)}-{index}.parquet")
            self.duck.execute(f"COPY ({part}) TO '{kept}' (FORMAT parquet)")
            written.append((kept, self._file_statistics(kept)))
        return written

    def _write_delete_file(self, catalog, schema, table, data_files, positions):
        """One positional delete file (file_path, pos) of the given rows, by data file index."""
        rows = [(table.delete_path_prefix + data_files[int(index)]["path"], pos)
                for index, listed in positions.items() for pos in listed]
        values = ", ".join(f"('{file_path}', {pos})" for file_path, pos in rows) or "(NULL, NULL)"
        path = f"lake/{catalog.id}/{schema.id}/{table.id}/deletes/{uuid.uuid4().hex}.parquet"
        local = self.store.local_file(path)
        self.duck.execute(f"COPY (SELECT file_path::VARCHAR AS file_path, pos::BIGINT AS pos "
                          f"FROM (VALUES {values}) v(file_path, pos)) TO '{local}' (FORMAT parquet)")
        return {"path": path, "size_bytes": self.store.stat(path)[0], "record_count": len(rows), "column_stats": {}}

    def _file_entry(self, path, local):
        return {"path": path, **self._file_statistics(local)}

    def _file_statistics(self, local):
        """The size, row count and column statistics of a data file, as the service lists them."""
        record_count = self.duck.execute(f"SELECT count(*) FROM read_parquet('{local}')").fetchone()[0]
        stats = {}
        types = dict(self.duck.execute(f"SELECT column_name, column_type FROM (DESCRIBE SELECT * FROM "
                                       f"read_parquet('{local}'))").fetchall())
        for name, lo, hi, nulls in self.duck.execute(
                "SELECT path_in_schema, list(stats_min_value), list(stats_max_value), sum(stats_null_count) "
                f"FROM parquet_metadata('{local}') GROUP BY path_in_schema").fetchall():
            entry = {"null_count": int(nulls or 0)}
            lo, hi = self._bound(lo, types.get(name), min), self._bound(hi, types.get(name), max)
            if lo is not None and hi is not None:
                entry.update({"min": lo, "max": hi})
            stats[name] = entry
        return {"size_bytes": os.path.getsize(local), "record_count": record_count, "column_stats": stats}

    def _bound(self, texts, column_type, pick):
        """The smallest or largest of the row groups' bound texts, compared as values of the column's type (text
        when the column is nested or the texts do not cast), written as that type's text."""
        texts = [text for text in texts if text is not None]
        if not texts:
            return None
        if column_type:
            typed = self.duck.execute(f"SELECT {pick.__name__}(TRY_CAST(v AS {column_type}))::VARCHAR, "
                                      f"bool_and(TRY_CAST(v AS {column_type}) IS NOT NULL) FROM unnest(?) t(v)",
                                      [texts]).fetchone()
            if typed[1]:
                return typed[0]
        return pick(texts)

    def _new_snapshot(self, table, data_files, delete_files=None):
        table.snapshot_id = next(self.ids)
        table.data_files = data_files
        table.delete_files = delete_files or []
        table.snapshot_paths[table.snapshot_id] = {f["path"] for f in table.data_files + table.delete_files}

    # ---- routes --------------------------------------------------------------------------------------------

    def _register_routes(self):
        base = "/federation/catalogs"
        routes = [
            ("GET", base, self.list_catalogs),
            ("GET", base + "/*/schemas", self.list_schemas),
            ("POST", base + "/*/schemas", self.create_schema),
            ("DELETE", base + "/*/schemas/*", self.drop_schema),
            ("GET", base + "/*/schemas/*/tables", self.list_tables),
            ("POST", base + "/*/schemas/*/tables", self.create_table),
            ("GET", base + "/*/schemas/*/tables/*/snapshot", self.get_snapshot),
            ("POST", base + "/*/schemas/*/tables/*/sign-files", self.sign_files),
            ("POST", base + "/*/schemas/*/tables/*/files/staging", self.create_staging),
            ("POST", base + "/*/schemas/*/tables/*/commit", self.commit),
            ("PATCH", base + "/*/schemas/*/tables/*", self.patch_table),
            ("DELETE", base + "/*/schemas/*/tables/*", self.drop_table),
            ("GET", base + "/*/schemas/*/views", self.list_views),
            ("POST", base + "/*/schemas/*/views", self.create_view),
            ("GET", base + "/*/schemas/*/views/*", self.get_view),
            ("PUT", base + "/*/schemas/*/views/*", self.replace_view),
            ("DELETE", base + "/*/schemas/*/views/*", self.drop_view),
            ("POST", base + "/*/queries", self.start_query),
            ("POST", base + "/*/queries/*/finish", self.finish_query),
        ]
        # What asks or records without changing a table or a schema.
        unchanging = (self.sign_files, self.create_staging, self.start_query, self.finish_query)
        for method, pattern, handler in routes:
            self.simulator.route(method, pattern,
                                 self._locked(handler, changes=method != "GET" and handler not in unchanging))

    def _locked(self, handler, changes):
        def run(path, query, headers, body):
            with self.lock:
                try:
                    return handler(self._ids(path), headers, body)
                finally:
                    if changes:
                        self.changed()
        return run

    def changed(self):
        """Notes a change of the catalogs (the caller holds the lock): every kept listing is built again."""
        self.changes += 1

    @staticmethod
    def _ids(path):
        """The numeric identifiers of a path, in order."""
        return [int(part) for part in path.split("/") if part.lstrip("-").isdigit()]

    def _find(self, ids):
        """(catalog, schema) named by the first two ids; None where one is unknown."""
        catalog = self.catalogs.get(ids[0]) if ids else None
        schema = catalog.schemas.get(ids[1]) if catalog and len(ids) > 1 else None
        return catalog, schema

    @staticmethod
    def _json(body):
        return json.loads(body or b"{}")

    @staticmethod
    def _answer(status, value=None, headers=None):
        return Answer(status) if value is None else Answer.json(status, value, headers)

    @staticmethod
    def _error(status, code, message):
        return Answer.error(status, code, message)

    def _not_found(self, what):
        return self._error(404, "NOT_FOUND", f"{what} not found")

    def list_catalogs(self, ids, headers, body):
        return self._answer(200, [{"id": c.id, "name": c.name, "type": "lakehouse", "catalog_version_etag": c.etag,
                                   "storage": c.storage} for c in self.catalogs.values()])

    def list_schemas(self, ids, headers, body):
        catalog, _ = self._find(ids)
        if not catalog:
            return self._not_found("catalog")
        return self._answer(200, [{"id": s.id, "name": s.name} for s in catalog.schemas.values()])

    def create_schema(self, ids, headers, body):
        catalog, _ = self._find(ids)
        if not catalog:
            return self._not_found("catalog")
        name = self._json(body)["name"]
        if self._schema_named(catalog, name):
            return self._error(409, "ALREADY_EXISTS", f"schema {name} exists")
        schema = self._add_schema(catalog, name)
        return self._answer(201, {"id": schema.id, "name": schema.name})

    def drop_schema(self, ids, headers, body):
        catalog, schema = self._find(ids)
        if not schema:
            return self._not_found("schema")
        del catalog.schemas[schema.id]
        catalog.version += 1
        return self._answer(204)

    def _table_record(self, table):
        record = {"id": table.id, "name": table.name, "current_snapshot_id": table.snapshot_id or None,
                  "column_restricted_for_principal": table.column_restricted, "columns": table.columns}
        if table.description is not None:
            record["description"] = table.description
        return record

    def list_tables(self, ids, headers, body):
        _, schema = self._find(ids)
        if not schema:
            return self._not_found("schema")
        changes, listing, etag = self._listings.get(schema.id, (None, None, None))
        if changes != self.changes:
            tables = self._answer(200, [self._table_record(t) for t in schema.tables.values()]).body
            padding, padding_digest = self._padding_records(schema)
            listing = tables[:-1] + (b"," if len(tables) > 2 and padding else b"") + padding + b"]"
            # The tag is the listing's own, so it changes with any table's name, columns or current snapshot; as a
            # service keeps its listing, the records that never change are not read again for it.
            etag = '"tables-' + hashlib.sha256(tables + padding_digest).hexdigest()[:32] + '"'
            self._listings[schema.id] = (self.changes, listing, etag)
        if headers.get("If-None-Match") == etag:
            return self._answer(304)
        return Answer(200, listing, {"Content-Type": "application/json", "ETag": etag})

    def _padding_records(self, schema):
        """The text of the schema's padding records, joined by commas, and its digest; made once per padding."""
        kept = self._padding.get(schema.id)
        if kept is None or kept[0] != schema.listing_padding:
            records = [padding_table(schema, index) for index in range(schema.listing_padding)]
            text = self._answer(200, records).body[1:-1]
            kept = (schema.listing_padding, text, hashlib.sha256(text).digest())
            self._padding[schema.id] = kept
        return kept[1], kept[2]

    def create_table(self, ids, headers, body):
        catalog, schema = self._find(ids)
        if not schema:
            return self._not_found("schema")
        request = self._json(body)
        if taken_name(schema, request["name"]):
            return self._error(409, "ALREADY_EXISTS", f"{taken_name(schema, request['name'])} {request['name']} exists")
        table = Table(next(self.ids), request["name"], [self._column(c) for c in request.get("columns", [])])
        schema.tables[table.id] = table
        catalog.version += 1
        return self._answer(201, {"id": table.id, "current_snapshot_id": None})

    def _member(self, ids, kind):
        """(catalog, schema, table or view) named by three ids; kind is "tables" or "views"."""
        catalog, schema = self._find(ids)
        member = getattr(schema, kind).get(ids[2]) if schema and len(ids) > 2 else None
        return catalog, schema, member

    def _table(self, ids):
        return self._member(ids, "tables")

    def _view(self, ids):
        return self._member(ids, "views")

    @staticmethod
    def _column(request_column):
        return {"name": request_column["name"], "data_type": request_column["data_type"],
                "nullable": request_column.get("nullable", True)}

    def patch_table(self, ids, headers, body):
        catalog, schema, table = self._table(ids)
        if not table:
            return self._not_found("table")
        request = self._json(body)
        added = [self._column(c) for c in request.get("add_columns", [])]
        taken = {c["name"].lower() for c in table.columns}
        for column in added:
            if column["name"].lower() in taken:
                return self._error(409, "ALREADY_EXISTS", f"column {column['name']} exists")
            taken.add(column["name"].lower())
        refusal = self._patch_refusal(schema, table, request, taken)
        if refusal:
            return refusal
        table.columns.extend(added)
        table.schema_version += 1
        dropped = set(request.get("drop_columns", []))
        table.columns = [c for c in table.columns if c["name"] not in dropped]
        if "rename" in request:
            table.name = request["rename"]["to"]
        if "set_comment" in request:
            table.description = request["set_comment"]["value"]
        for name, comment in request.get("set_column_comments", {}).items():
            for column in table.columns:
                if column["name"] == name:
                    column.pop("description", None)
                    if comment is not None:
                        column["description"] = comment
        catalog.version += 1
        return self._answer(200, {"id": table.id, "current_snapshot_id": table.snapshot_id or None})

    def _patch_refusal(self, schema, table, request, names_after_adding):
        """What the service refuses of a table change before applying any of it: dropping a column the table does not
        have or its every column, a rename onto the name of another table or view of the schema."""
        for name in request.get("drop_columns", []):
            if name not in [c["name"] for c in table.columns]:
                return self._error(400, "COLUMN_NOT_FOUND", f"table {table.name} has no column {name}")
        if len(names_after_adding) <= len(set(request.get("drop_columns", []))):
            return self._error(400, "LAST_COLUMN", f"table {table.name} cannot drop its last column")
        if "rename" in request:
            target = request["rename"]["to"]
            kind = taken_name(schema, target, other_than=table)
            if kind:
                return self._error(409, "ALREADY_EXISTS", f"{kind} {target} exists")
        return None

    def drop_table(self, ids, headers, body):
        catalog, schema, table = self._table(ids)
        if not table:
            return self._not_found("table")
        del schema.tables[table.id]
        catalog.version += 1
        return self._answer(204)

    def _protected(self):
        return self._error(403, "RELATION_PROTECTED_BY_POLICY", "a row-level policy protects this relation")

    def get_snapshot(self, ids, headers, body):
        catalog, schema, table = self._table(ids)
        if not table:
            return self._not_found("table")
        if table.protected:
            return self._protected()
        # An account that may not read object storage gets no files, and a tag that says so.
        withheld = table.files_withheld
        etag = f'"snap-{table.id}-{table.snapshot_id}-v{table.schema_version}{"-s0" if withheld else ""}"'
        if headers.get("If-None-Match") == etag:
            return self._answer(304)
        answer = {"snapshot_id": table.snapshot_id,
                  "row_count_estimate": sum(f["record_count"] for f in table.data_files),
                  "catalog_version_etag": catalog.etag,
                  "table_schema": {"columns": [{"name": c["name"]} for c in table.columns]},
                  "data_files": [] if withheld else table.data_files,
                  "delete_files": [] if withheld else table.delete_files}
        if table.in_manifest and not withheld:
            answer.update(self._manifest(table))
            del answer["data_files"], answer["delete_files"]
        return self._answer(200, answer, {"ETag": etag})

    def _manifest(self, table):
        """The snapshot's file lists as one Zstandard frame of JSON in object storage; answers the snapshot's
        manifest members."""
        path = f"manifests/{table.id}/{table.snapshot_id}.json.zst"
        if self.store.stat(path) is None:
            padding = [{"path": padding_path(table, index), "size_bytes": 1000, "record_count": 1,
                        "column_stats": {"id": {"min": str(10**15 + index), "max": str(10**15 + index),
                                                "null_count": 0}}}
                       for index in range(table.manifest_padding)]
            manifest = {"snapshot_id": table.snapshot_id, "table_id": table.id,
                        "row_count_estimate": sum(f["record_count"] for f in table.data_files),
                        "data_files": table.data_files + padding, "delete_files": table.delete_files}
            text = json.dumps(manifest).encode()
            body = broken_manifest(table.manifest_body, text) if table.manifest_body else \
                zstandard.ZstdCompressor().compress(text)
            self.store.put(path, body)
        url, _ = self.store.presign("GET", path, self.config["url_lifetime_seconds"])
        return {"manifest_url": url, "manifest_format": "json-zst", "manifest_size_bytes": self.store.stat(path)[0]}

    def sign_files(self, ids, headers, body):
        _, _, table = self._table(ids)
        if not table:
            return self._not_found("table")
        if table.protected:
            return self._protected()
        request = self._json(body)
        paths = request["paths"]
        limit = self.config["sign_files_max_batch"]
        if limit and len(paths) > limit:
            return Answer.json(400, {"code": "SIGN_FILES_BATCH_TOO_LARGE", "message": "too many paths",
                                     "context": {"max": limit}})
        listed = table.snapshot_paths.get(request["snapshot_id"])
        if listed is None:
            return self._error(400, "UNKNOWN_SNAPSHOT", f"table {table.id} has no snapshot {request['snapshot_id']}")
        foreign = [path for path in paths if path not in listed]
        if foreign:
            return self._error(400, "PATH_NOT_IN_SNAPSHOT",
                               f"{foreign[0]} is not a file of snapshot {request['snapshot_id']}")
        urls = []
        for path in paths:
            url, expires = self.store.presign("GET", path, self.config["url_lifetime_seconds"])
            stat = self.store.stat(path)
            entry = {"path": path, "url": url, "url_expires_at": iso8601(expires)}
            if stat:
                entry.update({"size_bytes": stat[0], "etag": stat[1], "last_modified": iso8601(stat[2])})
            urls.append(entry)
        return self._answer(200, {"urls": urls})

    def _take_knob(self, name):
        """True when the counted knob still had a use left, which this takes."""
        if self.config[name] <= 0:
            return False
        self.config[name] -= 1
        return True

    def _staging_grant(self, path, lifetime):
        url, expires = self.store.presign("PUT", path, lifetime or self.config["url_lifetime_seconds"])
        grant = {"expected_path": path, "upload_url": url}
        if lifetime is not None:
            grant["url_expires_at"] = iso8601(expires)
        return grant

    def create_staging(self, ids, headers, body):
        catalog, schema, table = self._table(ids)
        if not table:
            return self._not_found("table")
        if table.protected:
            return self._protected()
        count = self._json(body).get("count", 1)
        if self.config["staging_slot_limit"]:
            count = min(count, self.config["staging_slot_limit"])
        lifetimes = self.config["staging_grant_lifetimes"]
        lifetime = lifetimes.pop(0) if lifetimes else self.config["url_lifetime_seconds"]
        staging_id = f"stg-{uuid.uuid4().hex[:12]}"
        files = [] if self._take_knob("staging_without_slots") else [
            self._staging_grant(f"lake/{catalog.id}/{schema.id}/{table.id}/staged-{uuid.uuid4().hex}.parquet",
                                lifetime) for _ in range(count)]
        self.staging[staging_id] = {"table_id": table.id, "paths": {f["expected_path"] for f in files}}
        return self._answer(201, {"staging_id": staging_id, "files": files})

    def commit(self, ids, headers, body):
        _, _, table = self._table(ids)
        if not table:
            return self._not_found("table")
        if table.protected:
            return self._protected()
        request = self._json(body)
        staging = self.staging.get(request["staging_id"])
        if staging is None or staging["table_id"] != table.id:
            return self._error(400, "UNKNOWN_STAGING", "no such staging session for this table")
        if request["staging_id"] in self.committed_staging:
            return self._error(409, "STAGING_ALREADY_COMMITTED", "this staging session was committed already")
        if self._take_knob("stale_commits"):
            self._new_snapshot(table, table.data_files, table.delete_files)
            return self._error(409, "STALE_BASE_SNAPSHOT", "the table moved on")
        if request["base_snapshot_id"] != table.snapshot_id:
            return self._error(409, "STALE_BASE_SNAPSHOT", "the table moved on")
        added = []
        for file in request.get("files", []):
            if file["path"] not in staging["paths"] or self.store.stat(file["path"]) is None:
                return self._error(400, "FILE_NOT_STAGED", f"{file['path']} was not uploaded")
            entry = self._file_entry(file["path"], self.store.local_file(file["path"]))
            if (file["size_bytes"], file["row_count"]) != (entry["size_bytes"], entry["record_count"]):
                return self._error(400, "FILE_MISMATCH", f"{file['path']} holds {entry['size_bytes']} bytes and "
                                   f"{entry['record_count']} rows, not as declared")
            added.append(entry)
        self.committed_staging.add(request["staging_id"])
        self._new_snapshot(table, table.data_files + added, table.delete_files)
        return self._answer(200, {"new_snapshot_id": table.snapshot_id, "committed_files": len(added)})

    def _view_record(self, catalog, view):
        return {"id": view.id, "name": view.name, "column_restricted_for_principal": False,
                "columns": view.columns if view.columns is not None else self._view_columns(catalog, view)}

    def _view_columns(self, catalog, view):
        relation = self.relations.read_connection(catalog).sql(view.sql)
        return [{"name": n, "data_type": wire_data_type(t), "nullable": True}
                for n, t in zip(relation.columns, relation.types)]

    def list_views(self, ids, headers, body):
        catalog, schema = self._find(ids)
        if not schema:
            return self._not_found("schema")
        return self._answer(200, [self._view_record(catalog, v) for v in schema.views.values()])

    def _add_view(self, catalog, schema, name, sql, columns):
        view = View(next(self.ids), name, sql, columns)
        schema.views[view.id] = view
        catalog.version += 1
        return view

    def create_view(self, ids, headers, body):
        catalog, schema = self._find(ids)
        if not schema:
            return self._not_found("schema")
        request = self._json(body)
        if taken_name(schema, request["name"]):
            return self._error(409, "ALREADY_EXISTS", f"{taken_name(schema, request['name'])} {request['name']} exists")
        view = self._add_view(catalog, schema, request["name"], request["sql"], request.get("columns"))
        return self._answer(201, {"id": view.id})

    def get_view(self, ids, headers, body):
        catalog, _, view = self._view(ids)
        if not view:
            return self._not_found("view")
        if view.protected:
            return self._protected()
        etag = f'"view-{view.id}-{view.version}"'
        if headers.get("If-None-Match") == etag:
            return self._answer(304)
        return self._answer(200, dict(self._view_record(catalog, view), sql=view.sql), {"ETag": etag})

    def replace_view(self, ids, headers, body):
        catalog, _, view = self._view(ids)
        if not view:
            return self._not_found("view")
        request = self._json(body)
        view.sql, view.columns = request["sql"], request.get("columns")
        view.version += 1
        catalog.version += 1
        return self._answer(200, {"id": view.id})

    def drop_view(self, ids, headers, body):
        catalog, schema, view = self._view(ids)
        if not view:
            return self._not_found("view")
        del schema.views[view.id]
        catalog.version += 1
        return self._answer(204)

    def start_query(self, ids, headers, body):
        query_id = next(self.ids)
        self.history.append({"query_id": query_id, "catalog_id": ids[0], "text": self._json(body)["text"]})
        return self._answer(201, {"query_id": query_id})

    def history_records(self):
        with self.lock:
            return [dict(record) for record in self.history]

    def finish_query(self, ids, headers, body):
        entry = next((h for h in self.history if h["query_id"] == ids[1]), None)
        if entry is None:
            return self._not_found("query")
        entry.update(self._json(body))
        return self._answer(204)


def taken_name(schema, name, other_than=None):
    """"table" or "view" when a relation of the schema other than `other_than` has the name (letter case aside),
    else None: tables and views share one name space."""
    for kind, relations in (("table", schema.tables), ("view", schema.views)):
        if any(r.name.lower() == name.lower() and r is not other_than for r in relations.values()):
            return kind
    return None


def broken_manifest(kind, text):
    """A manifest object that must fail the scan, of the given kind."""
    compress = zstandard.ZstdCompressor().compress
    if kind == "empty":
        return b""
    if kind == "plain_json":
        return text
    if kind == "no_content_size":
        return zstandard.ZstdCompressor(write_content_size=False).compress(text)
    if kind == "too_large":
        # A single-segment frame header declaring one byte more than 256 MiB, and no content at all.
        return b"\x28\xb5\x2f\xfd\xe0" + (2**28 + 1).to_bytes(8, "little")
    if kind == "truncated":
        frame = compress(text)
        return frame[:len(frame) // 2]
    if kind == "array_root":
        return compress(b"[1, 2]")
    if kind == "not_json":
        return compress(b"{\"data_files\": [")
    if kind == "duplicate_data_files":
        # The files first, then an empty list under the same key: read as the last, the table would look empty.
        return compress(text[:-1] + b', "data_files": []}')
    if kind == "repeated_path":
        manifest = json.loads(text)
        manifest["data_files"] = manifest["data_files"] * 3
        return compress(json.dumps(manifest).encode())
    if kind == "not_utf8":
        return compress(text.replace(b'"data_files"', b'"data_\xff\xfefiles"', 1))
    if kind == "empty_arrays":
        # Four million empty arrays in 16 MB of text, a few kilobytes compressed.
        return compress(b'{"data_files": [' + b",".join([b"[]"] * 4_000_000) + b"]}")
    if kind in ("no_data_files", "null_data_files", "object_data_files"):
        manifest = json.loads(text)
        if kind == "no_data_files":
            del manifest["data_files"]
        else:
            manifest["data_files"] = None if kind == "null_data_files" else {"path": "lake/x.parquet"}
        return compress(json.dumps(manifest).encode())
    raise ValueError(f"unknown manifest_body {kind}")


PADDING_COLUMNS = [{"name": f"c{index}", "nullable": True, "data_type": {"name": name},
                    "description": f"column {index} of a table listed but never loaded"}
                   for index, name in enumerate(["int64", "varchar", "float64", "date", "timestamp", "boolean"])]


def padding_table(schema, index):
    """A record of the table listing of a table that is listed only."""
    return {"id": 10**12 + schema.id * 10**6 + index, "name": f"listed_{index}", "current_snapshot_id": None,
            "column_restricted_for_principal": False, "columns": PADDING_COLUMNS,
            "description": f"table {index} of a padded listing"}


def padding_path(table, index):
    return f"lake/padding/{table.id}/{index}.parquet"


def iso8601(epoch_seconds):
    return datetime.datetime.fromtimestamp(epoch_seconds, datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")
