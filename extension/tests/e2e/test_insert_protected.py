"""An INSERT into a table that a row-level policy protects, through SQL in the official host: the service refuses
the staged upload, so the rows reach it as one INSERT ... VALUES statement, and they read back as written."""

LAKE = {"catalogs": [{"name": "lake", "schemas": [{"name": "main", "tables": [
    {"name": "p", "rows": "SELECT 1::INTEGER AS id, 'a' AS name, 1.5::DOUBLE AS score", "protected": True}]}]}]}


def test_an_insert_into_a_protected_table_reaches_the_service_as_sql(duckdb, simulator):
    simulator.load(LAKE)
    duckdb.query(f"CREATE SECRET s (TYPE tolvane, ENDPOINT '{simulator.endpoint}', TOKEN 'sim-token', "
                 f"CA_BUNDLE '{simulator.ca_file}'); ATTACH 'tolvane:s' AS k (TYPE tolvane)")

    inserted = duckdb.query("INSERT INTO k.main.p VALUES (2, 'b', NULL), (3, NULL, NULL)")

    assert inserted == [["2"]]
    assert [s["text"] for s in simulator.control("GET", "statements")] == [
        'INSERT INTO lake.main.p (id, "name") VALUES ($1, $2), ($3, $4)']
    assert duckdb.query("SELECT id, name, score FROM k.main.p ORDER BY id") == [
        ["1", "a", "1.5"], ["2", "b", None], ["3", None, None]]




def test_an_insert_into_a_protected_table_in_a_transaction_waits_for_its_commit(duckdb, simulator):
    simulator.load(LAKE)
    duckdb.query(f"CREATE SECRET s (TYPE tolvane, ENDPOINT '{simulator.endpoint}', TOKEN 'sim-token', "
                 f"CA_BUNDLE '{simulator.ca_file}'); ATTACH 'tolvane:s' AS k (TYPE tolvane)")
    duckdb.query("CREATE TABLE memory.main.p AS SELECT 1::INTEGER AS id, 'a' AS name, 1.5::DOUBLE AS score")
    read = "SELECT id, name, score FROM {table} ORDER BY id"
    steps = ["BEGIN", "INSERT INTO {table} VALUES (2, 'b', NULL)", "ROLLBACK", read,
             "BEGIN", "INSERT INTO {table} VALUES (3, 'c', NULL)", "COMMIT", read]

    def answers(table, sent_before_commit=None):
        seen = []
        for step in steps:
            if step == "COMMIT" and sent_before_commit is not None:
                sent_before_commit.extend(inserts_sent())
            seen.append(duckdb.execute(step.format(table=table)))
        return seen

    # Reads of a protected table go to the service as statements too.
    def inserts_sent():
        return [s["text"] for s in simulator.control("GET", "statements") if s["text"].startswith("INSERT")]

    sent_before_commit = []
    assert answers("k.main.p", sent_before_commit) == answers("memory.main.p")
    assert sent_before_commit == []
    assert inserts_sent() == ['INSERT INTO lake.main.p (id, "name") VALUES ($1, $2)']
