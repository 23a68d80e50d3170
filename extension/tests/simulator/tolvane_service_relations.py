"""The service's catalogs as DuckDB databases, for the statements it runs (tolvane_service_statements).

Each catalog is a database named like it, each schema a schema of it, each table a relation that reads the table's
current Parquet files (deletes applied) in its declared columns, and each view of the service a view over what its
definition names. Reads run in one long-lived DuckDB whose table views are replaced when a table's snapshot or
columns change, so that a read costs no set-up of its own; a write runs in a fresh DuckDB of its own in which its
catalog's tables are copies it may change.
"""
import os
import threading

import duckdb

from tolvane_wire_types import engine_type, quote_identifier


def connect():
    """A DuckDB with as many threads as processors the service may run on (the engine counts the machine's): starting
    and ending a thread for every processor of a large machine would cost a pinned run more than most statements."""
    return duckdb.connect(config={"threads": len(os.sched_getaffinity(0))})


class Relations:
    def __init__(self, service):
        """`service`: the CatalogService, whose lock is held around every call but the reads of a connection. Its
        clear() drops the read database, which the next read starts afresh."""
        self.service = service
        self._lock = threading.Lock()
        self.reads = None

    def forget(self):
        """Drops the read database (after a reset: catalogs may come back under old names). A DuckDB costs more to
        start than most statements to run, and most tests read nothing through it before the next reset."""
        with self._lock:
            self.reads = None

    def _start_reads(self):
        self.reads = connect()
        self.reads.execute("SET GLOBAL TimeZone = 'UTC'")  # the service evaluates in UTC, whatever the machine's
        self.read_catalogs = set()  # names of the databases attached
        self.read_tables = {}  # table id -> (its view's qualified name, the snapshot and schema version it reads)
        self.read_views = []  # qualified names of the service's views, made again whenever a catalog changed
        self.catalog_versions = {}

    def read_connection(self, catalog):
        """A connection of the read database, up to date with the catalogs, whose default database is `catalog`."""
        with self._lock:
            if self.reads is None:
                self._start_reads()
            self._bring_up_to_date()
            connection = self.reads.cursor()
        connection.execute(f"USE {quote_identifier(catalog.name)}")
        return connection

    def write_connection(self, catalog):
        """A fresh DuckDB holding every catalog: the tables of `catalog` are copies a statement may change, those of
        the other catalogs views over their files."""
        connection = connect()
        connection.execute("SET TimeZone = 'UTC'")
        for each in self.service.catalogs.values():
            self._attach(connection, each)
            for schema in each.schemas.values():
                for table in schema.tables.values():
                    relation = "TABLE" if each is catalog else "VIEW"
                    connection.execute(f"CREATE {relation} {qualified(each, schema, table)} AS "
                                       f"{self.rows_sql(table, ordered=each is catalog)}")
        add_views(connection, self.service.catalogs.values())
        connection.execute(f"USE {quote_identifier(catalog.name)}")
        return connection

    def _attach(self, connection, catalog):
        connection.execute(f"ATTACH ':memory:' AS {quote_identifier(catalog.name)}")
        for schema in catalog.schemas.values():
            connection.execute(f"CREATE SCHEMA IF NOT EXISTS {quote_identifier(catalog.name)}."
                               f"{quote_identifier(schema.name)}")

    def _bring_up_to_date(self):
        versions = {catalog.id: catalog.version for catalog in self.service.catalogs.values()}
        if versions == self.catalog_versions:
            self._bring_tables_up_to_date()  # a commit moves a table to its next snapshot, the catalog's version stays
            return
        for catalog in self.service.catalogs.values():
            if catalog.name not in self.read_catalogs:
                self.reads.execute(f"ATTACH ':memory:' AS {quote_identifier(catalog.name)}")
                self.read_catalogs.add(catalog.name)
            for schema in catalog.schemas.values():
                self.reads.execute(f"CREATE SCHEMA IF NOT EXISTS {quote_identifier(catalog.name)}."
                                   f"{quote_identifier(schema.name)}")
        for name in self.read_views:
            self.reads.execute(f"DROP VIEW IF EXISTS {name}")
        self._bring_tables_up_to_date()
        self.read_views = add_views(self.reads, self.service.catalogs.values())
        self.catalog_versions = versions

    def _bring_tables_up_to_date(self):
        tables = {table.id: (qualified(catalog, schema, table), table)
                  for catalog in self.service.catalogs.values() for schema in catalog.schemas.values()
                  for table in schema.tables.values()}
        for table_id, (name, _, _) in list(self.read_tables.items()):
            if table_id not in tables or tables[table_id][0] != name:
                self.reads.execute(f"DROP VIEW IF EXISTS {name}")
                del self.read_tables[table_id]
        for table_id, (name, table) in tables.items():
            state = (name, table.snapshot_id, table.schema_version)
            if self.read_tables.get(table_id) != state:
                self.reads.execute(f"CREATE OR REPLACE VIEW {name} AS {self.rows_sql(table)}")
                self.read_tables[table_id] = state

    def rows_sql(self, table, ordered=False):
        """The table as the service evaluates it: its files' rows (deletes applied) in its declared columns, each
        cast to its declared type; a column no file holds (added after them) reads as NULL. Ordered: in the order of
        the table's row ids, its files in snapshot order and each file's rows in their order there."""
        order = f" ORDER BY {self._row_order(table)}" if ordered and table.data_files else ""
        return f"SELECT {self._declared_columns(table) or 'NULL AS placeholder'} FROM ({self._file_rows_sql(table)})" \
               f"{order}"

    def origins_sql(self, table):
        """Each row of the table with where its files keep it: its place among the rows that the ordered rows_sql
        gives (a write's copy's rowid), its data file's index in the snapshot and its position there."""
        return (f"SELECT row_number() OVER (ORDER BY {self._row_order(table)}) - 1 AS tolvane_row, "
                f"{self._file_index(table)} - 1 AS tolvane_file, file_row_number AS tolvane_position, "
                f"{self._declared_columns(table)} FROM ({self._file_rows_sql(table)})")

    def _declared_columns(self, table):
        held = self._file_columns(table)
        return ", ".join(declared_column_sql(column, column["name"].lower() in held) for column in table.columns)

    def _file_index(self, table):
        return f"list_position([{self._data_file_list(table)}], filename)"

    def _row_order(self, table):
        return f"{self._file_index(table)}, file_row_number"

    def _file_columns(self, table):
        """The lower-cased names of the columns the table's current files hold, read once per snapshot."""
        if getattr(table, "file_columns", (None, None))[0] != table.snapshot_id:
            names = set()
            if table.data_files:
                names = {name.lower() for (name,) in self.service.duck.execute(
                    f"SELECT column_name FROM (DESCRIBE SELECT * FROM read_parquet([{self._data_file_list(table)}], "
                    "union_by_name = true))").fetchall()}
            table.file_columns = (table.snapshot_id, names)
        return table.file_columns[1]

    def _data_file_list(self, table):
        return ", ".join(f"'{self.service.store.local_file(f['path'])}'" for f in table.data_files)

    def _file_rows_sql(self, table):
        """The files' rows by column name, without the rows the delete files name."""
        if not table.data_files:
            return "SELECT 1 LIMIT 0"
        rows = f"read_parquet([{self._data_file_list(table)}], filename = true, file_row_number = true, " \
               "union_by_name = true)"
        if not table.delete_files:
            return f"SELECT * FROM {rows}"
        local = self.service.store.local_file
        deletes = ", ".join(f"'{local(f['path'])}'" for f in table.delete_files)
        mapping = " ".join(f"WHEN '{local(f['path'])}' THEN '{table.delete_path_prefix}{f['path']}'"
                           for f in table.data_files)
        return (f"SELECT * FROM {rows} d WHERE NOT EXISTS (SELECT 1 FROM read_parquet([{deletes}]) x "
                f"WHERE x.file_path = CASE d.filename {mapping} END AND x.pos = d.file_row_number)")


def qualified(catalog, schema, relation):
    return ".".join(quote_identifier(part) for part in (catalog.name, schema.name, relation.name))


def add_views(connection, catalogs):
    """Makes the views of every catalog, each over what its definition names; a definition that does not bind (yet:
    it may name a later view) is tried again after the others, and one that never binds is not there. Answers the
    qualified names of the views made."""
    pending = [(catalog, schema, view) for catalog in catalogs for schema in catalog.schemas.values()
               for view in schema.views.values()]
    made = []
    while pending:
        left = []
        for catalog, schema, view in pending:
            name = qualified(catalog, schema, view)
            try:
                connection.execute(f"CREATE VIEW {name} AS {view.sql}")
                made.append(name)
            except duckdb.Error:
                left.append((catalog, schema, view))
        if len(left) == len(pending):
            break
        pending = left
    return made


def declared_column_sql(column, held):
    """One column of a table's rows: the file's values cast to the declared type (a column described by a type
    name only keeps the file's type), or NULL of the declared type when no file holds it."""
    name = quote_identifier(column["name"])
    if "data_type" in column:
        declared = engine_type(column["data_type"])
    else:
        declared = None if held else engine_type({"name": column.get("type_name", "varchar")})
    if not held:
        return f"CAST(NULL AS {declared}) AS {name}"
    return f"CAST({name} AS {declared}) AS {name}" if declared else name
