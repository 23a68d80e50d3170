"""What users do through SQLAlchemy with duckdb-engine, pandas and the DB-API of the duckdb package, run in a process
of its own on one side: "service" (the built extension and a service catalog attached as lake, connected as the
README shows) or "local" (a local DuckDB file attached as lake). Prints the flow's answer as one JSON line.

Usage: client_flows.py FLOW SETTINGS_JSON, where SETTINGS_JSON holds "side", and "extension", "endpoint", "token",
"ca_file" for the service or "local_file" for the local side."""
import datetime
import json
import sys

import duckdb
import pandas
import sqlalchemy
import sqlalchemy.orm
from sqlalchemy import text

SALES = pandas.DataFrame({
    "id": [1, 2, 3, 4],
    "label": ["one", "two", None, "four"],
    "price": [1.25, float("nan"), -3.5, 1e300],
    "paid": [True, False, True, False],
    "quantity": pandas.array([7, None, -1, 2**40], dtype="Int64"),
    "day": [datetime.date(2025, 1, 1), None, datetime.date(1900, 3, 1), datetime.date(9999, 12, 31)],
    "sold_at": pandas.to_datetime(["2025-01-01 08:00:00", "2025-02-28 23:59:59.5", "1970-01-01", "2038-01-19 03:14:08"],
                                  format="ISO8601"),
    "paid_at": pandas.to_datetime(["2025-03-30 01:30:00", "2025-10-26 02:30:00", None, "2000-01-01"],
                                  format="ISO8601").tz_localize("Europe/Berlin", ambiguous=True),
})
MORE_EXISTING = pandas.DataFrame({"id": [10, 11, 12], "label": ["ten", None, "twelve"]})
# Both sides' sessions read and write times with zone in this one, which is not the service's.
ZONE = "Asia/Kathmandu"
EXISTING_ROWS = [(20 + n, f"row {n}") for n in range(20)]


def service_engine(settings):
    """The engine as the README's SQLAlchemy section makes it (plus the test CA)."""
    engine = sqlalchemy.create_engine("duckdb:///:memory:", connect_args={
        "config": {"allow_unsigned_extensions": "true", "ca_cert_file": settings["ca_file"]},
        "preload_extensions": [f"'{settings['extension']}'"]})

    @sqlalchemy.event.listens_for(engine, "connect")
    def attach_lake(connection, _):
        connection.execute(f"CREATE SECRET lake_secret (TYPE tolvane, ENDPOINT '{settings['endpoint']}', "
                           f"TOKEN '{settings['token']}', CA_BUNDLE '{settings['ca_file']}')")
        connection.execute("ATTACH 'tolvane:lake_secret' AS lake (TYPE tolvane)")
        connection.execute("USE lake")
        connection.execute(f"SET TimeZone = '{ZONE}'")

    return engine


def local_engine(settings):
    engine = sqlalchemy.create_engine("duckdb:///:memory:")

    @sqlalchemy.event.listens_for(engine, "connect")
    def attach_lake(connection, _):
        connection.execute(f"ATTACH '{settings['local_file']}' AS lake")
        connection.execute("USE lake")
        connection.execute(f"SET TimeZone = '{ZONE}'")

    return engine


def dbapi_connection(settings):
    """A connection of the duckdb package, as the README's Python section opens it (plus the test CA)."""
    if settings["side"] == "local":
        connection = duckdb.connect()
        connection.execute(f"ATTACH '{settings['local_file']}' AS lake")
        return connection
    connection = duckdb.connect(config={"allow_unsigned_extensions": "true"})
    connection.execute(f"LOAD '{settings['extension']}'")
    connection.execute(f"SET ca_cert_file = '{settings['ca_file']}'")
    connection.execute(f"CREATE SECRET lake_secret (TYPE tolvane, ENDPOINT '{settings['endpoint']}', "
                       f"TOKEN '{settings['token']}', CA_BUNDLE '{settings['ca_file']}')")
    connection.execute("ATTACH 'tolvane:lake_secret' AS lake (TYPE tolvane)")
    return connection


def frame_answer(frame):
    """A frame as pandas holds it: column names, dtypes and values."""
    return {"columns": list(frame.columns), "dtypes": [str(dtype) for dtype in frame.dtypes],
            "rows": [[None if pandas.isna(value) else value for value in row]
                     for row in frame.astype(object).itertuples(index=False)]}


def read_back(engine, table):
    with engine.connect() as connection:
        return frame_answer(pandas.read_sql(text(f"SELECT * FROM {table} ORDER BY id"), connection))


def to_sql_new_table(engine):
    SALES.to_sql("sales", engine, index=False)
    return read_back(engine, "sales")


def to_sql_new_table_in_chunks(engine):
    SALES.to_sql("sales", engine, index=False, chunksize=3, method="multi")
    return read_back(engine, "sales")


def to_sql_existing_table(engine):
    MORE_EXISTING.to_sql("existing", engine, index=False, if_exists="append")
    return read_back(engine, "existing")


def read_sql_with_parameters(engine):
    with engine.connect() as connection:
        named = pandas.read_sql(text("SELECT id, label, id * :factor AS scaled, "
                                     "(CAST(:noon AS TIMESTAMPTZ) + id * INTERVAL 1 HOUR)::VARCHAR AS in_zone "
                                     "FROM existing WHERE id >= :low AND label <> :skip ORDER BY id"), connection,
                                params={"factor": 2.5, "noon": "2025-06-01 12:00:00+00", "low": 2, "skip": "three"})
        # A plain text goes to the driver as it stands, in its own parameter style.
        positional = pandas.read_sql_query("SELECT count(*) AS n, max(label) AS last FROM existing WHERE id < $1",
                                           connection, params=(3,))
    return {"named": frame_answer(named), "positional": frame_answer(positional)}


def executemany_in_a_transaction(engine):
    with engine.begin() as connection:
        connection.execute(text("INSERT INTO existing (id, label) VALUES (:id, :label)"),
                           [{"id": id, "label": label} for id, label in EXISTING_ROWS])
    return read_back(engine, "existing")


def core_writes_in_a_transaction(engine):
    """An UPDATE, a DELETE and an INSERT of SQLAlchemy's Core in one transaction."""
    table = sqlalchemy.Table("existing", sqlalchemy.MetaData(), sqlalchemy.Column("id", sqlalchemy.Integer),
                             sqlalchemy.Column("label", sqlalchemy.String))
    with engine.begin() as connection:
        connection.execute(sqlalchemy.update(table).where(table.c.id == 1).values(label="first"))
        connection.execute(sqlalchemy.delete(table).where(table.c.id == 2))
        connection.execute(sqlalchemy.insert(table), [{"id": 9, "label": "nine"}, {"id": 8, "label": None}])
    return read_back(engine, "existing")


class Base(sqlalchemy.orm.DeclarativeBase):
    pass


class Existing(Base):
    """The table as an ORM maps it; the service keeps no key, the mapping names one."""
    __tablename__ = "existing"
    id = sqlalchemy.orm.mapped_column(sqlalchemy.Integer, primary_key=True)
    label = sqlalchemy.orm.mapped_column(sqlalchemy.String)


def orm_session(engine):
    """New objects flushed, then read back, changed and deleted by the ORM in the same transaction."""
    with sqlalchemy.orm.Session(engine) as session:
        session.add_all([Existing(id=30, label="thirty"), Existing(id=31, label=None)])
        session.flush()
        session.get(Existing, 1).label = "changed"
        session.delete(session.get(Existing, 2))
        session.flush()
        seen = [[item.id, item.label] for item in session.scalars(sqlalchemy.select(Existing).order_by(Existing.id))]
        session.commit()
    return {"seen": seen, "after": read_back(engine, "existing")}


def raising_blocks(engine):
    """The user's own exception raised inside `engine.begin()` and inside a session block, each after an UPDATE
    (which the service applies at once) and an INSERT: what comes out of each block, then more work on the engine."""
    raised = []
    try:
        with engine.begin() as connection:
            connection.execute(text("UPDATE existing SET label = 'core' WHERE id = 1"))
            connection.execute(text("INSERT INTO existing VALUES (40, 'rolled back')"))
            raise LookupError("the user's own error in engine.begin()")
    except Exception as error:
        raised.append([type(error).__name__, str(error)])
    try:
        with sqlalchemy.orm.Session(engine) as session, session.begin():
            session.get(Existing, 2).label = "orm"
            session.add(Existing(id=41, label="rolled back"))
            session.flush()
            raise LookupError("the user's own error in a session")
    except Exception as error:
        raised.append([type(error).__name__, str(error)])
    with sqlalchemy.orm.Session(engine) as session:
        session.add(Existing(id=42, label="after"))
        session.commit()
    return {"raised": raised, "after": read_back(engine, "existing")}


def inspector_listing(engine):
    inspector = sqlalchemy.inspect(engine)
    return {"tables": sorted(inspector.get_table_names()), "views": sorted(inspector.get_view_names()),
            "columns": [[column["name"], str(column["type"]), column["nullable"]]
                        for column in inspector.get_columns("existing")]}


def dbapi_executemany(settings, around):
    """The rows the DB-API's executemany left, in auto-commit or between BEGIN and COMMIT or ROLLBACK."""
    connection = dbapi_connection(settings)
    if around:
        connection.begin()
    connection.executemany("INSERT INTO lake.main.existing VALUES (?, ?)", EXISTING_ROWS)
    if around == "commit":
        connection.commit()
    elif around == "rollback":
        connection.rollback()
    rows = connection.execute("SELECT * FROM lake.main.existing ORDER BY id").fetchall()
    connection.close()
    return [list(row) for row in rows]


ENGINE_FLOWS = {flow.__name__: flow for flow in (
    to_sql_new_table, to_sql_new_table_in_chunks, to_sql_existing_table,
    read_sql_with_parameters, executemany_in_a_transaction, core_writes_in_a_transaction, orm_session,
    raising_blocks, inspector_listing)}
DBAPI_FLOWS = {"dbapi_executemany": None, "dbapi_executemany_committed": "commit",
               "dbapi_executemany_rolled_back": "rollback"}


def main():
    flow, settings = sys.argv[1], json.loads(sys.argv[2])
    if flow in DBAPI_FLOWS:
        answer = dbapi_executemany(settings, DBAPI_FLOWS[flow])
    else:
        engine = (service_engine if settings["side"] == "service" else local_engine)(settings)
        answer = ENGINE_FLOWS[flow](engine)
        engine.dispose()
    print(json.dumps(answer, default=str))


if __name__ == "__main__":
    main()
