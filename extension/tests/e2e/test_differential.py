"""A seeded differential test: random typed tables (every wire type, NULLs, extremes) and random reads (expressions,
filters, aggregates, joins) and writes, now and then after another client renamed g and made a new g of some of its
rows, each run on pond, a local DuckDB table made from the same rows, on the
service catalog lake with local scans, and routed, under one of a few settings. Any answer or table that differs
without an error fails, naming its seed and statement; an error where DuckDB answers is counted and listed.

CI runs the fixed seeds below; `bash scripts/differential.sh [count] [first seed]` runs many more by hand (the
environment variable TOLVANE_DIFFERENTIAL_SEEDS, "first:count", chooses them)."""
import os
import random

import pytest

from conftest import DuckDBError

CI_SEEDS = list(range(1, 9))
STATEMENTS_PER_SEED = 24

# Literals of each type, extremes among them; each is a value the service's files keep exactly.
LITERALS = {
    "BOOLEAN": ["true", "false"],
    "TINYINT": ["-128", "127", "0", "5"],
    "SMALLINT": ["-32768", "32767", "7"],
    "INTEGER": ["-2147483648", "2147483647", "0", "42"],
    "BIGINT": ["-9223372036854775808", "9223372036854775807", "3", "-17"],
    "HUGEINT": ["-9007199254740992", "1180591620717411303424", "12"],
    "UBIGINT": ["0", "18446744073709551615", "99"],
    "DOUBLE": ["0.5", "-1e300", "1e-300", "'inf'", "'-inf'", "3.25"],
    "FLOAT": ["1.5", "-3.25e10", "0"],
    "DECIMAL(18,3)": ["-999999999999999.999", "0.001", "12.5"],
    "VARCHAR": ["''", "'abc'", "'ABC'", "'a''b'", "'ünï'", "'x y'"],
    "DATE": ["DATE '1970-01-01'", "DATE '2024-03-10'", "DATE '9999-12-31'", "DATE '0001-01-01'"],
    "TIMESTAMP": ["TIMESTAMP '2024-03-10 02:30:00'", "TIMESTAMP '1900-01-01 00:00:00.123456'"],
    "TIMESTAMPTZ": ["TIMESTAMPTZ '2024-03-10 07:30:00+00'", "TIMESTAMPTZ '2024-11-03 05:59:59.5+00'"],
    "TIME": ["TIME '00:00:00'", "TIME '23:59:59.999999'"],
    "INTERVAL": ["INTERVAL '1 day 2 hours'", "INTERVAL '14 months'", "INTERVAL '0.5 seconds'"],
    "BLOB": ["'\\x00\\xFF'::BLOB", "'abc'::BLOB"],
    "UUID": ["'00000000-0000-0000-0000-000000000000'", "'ffffffff-ffff-ffff-ffff-ffffffffffff'"],
    "INTEGER[]": ["[1, NULL, 3]", "[]"],
    "STRUCT(a INTEGER, b VARCHAR)": ["{'a': 1, 'b': 'x'}", "{'a': NULL, 'b': NULL}"],
}
INTEGERS = ["TINYINT", "SMALLINT", "INTEGER", "BIGINT", "HUGEINT", "UBIGINT"]
NUMBERS = INTEGERS + ["DOUBLE", "FLOAT", "DECIMAL(18,3)"]
INSTANTS = ["DATE", "TIMESTAMP", "TIMESTAMPTZ"]
# Types whose values compare and order.
ORDERED = NUMBERS + INSTANTS + ["VARCHAR", "TIME", "INTERVAL", "BOOLEAN", "BLOB", "UUID"]
SETTINGS = [
    None,
    "SET TimeZone = 'America/New_York'",
    "SET default_collation = 'nocase'",
    "SET default_null_order = 'nulls_first'",
]


def chosen_seeds():
    given = os.environ.get("TOLVANE_DIFFERENTIAL_SEEDS")
    if not given:
        return CI_SEEDS
    first, count = (int(part) for part in given.split(":"))
    return list(range(first, first + count))


class Generator:
    """Random tables and statements of one seed."""

    def __init__(self, seed):
        self.random = random.Random(seed)
        count = self.random.randint(3, 6)
        self.columns = [(f"c{i}", self.random.choice(list(LITERALS))) for i in range(1, count + 1)]

    def literal(self, kind):
        if self.random.random() < 0.2:
            return f"CAST(NULL AS {kind})"
        return f"CAST({self.random.choice(LITERALS[kind])} AS {kind})"

    def rows_sql(self, rows):
        values = ", ".join("(" + ", ".join([f"{row}::INTEGER"] + [self.literal(kind) for _, kind in self.columns])
                           + ")" for row in range(rows))
        names = ", ".join(["id"] + [name for name, _ in self.columns])
        return f"SELECT * FROM (VALUES {values}) AS v({names})"

    def column(self, kinds=None):
        candidates = [(name, kind) for name, kind in self.columns if kinds is None or kind in kinds]
        return self.random.choice(candidates) if candidates else ("id", "INTEGER")

    def expression(self, prefix=""):
        name, kind = self.column()
        column = prefix + name
        forms = [f"{column} IS NULL", f"coalesce({column}, {self.literal(kind)})",
                 f"CASE WHEN {column} IS NULL THEN 0 ELSE 1 END"]
        if kind in INTEGERS:
            forms += [f"{column} + 1", f"{column} * 2", f"abs({column})", f"{column} % 3", f"{column} / 2"]
        if kind in ("DOUBLE", "FLOAT", "DECIMAL(18,3)"):
            forms += [f"{column} * 2", f"round({column}, 1)", f"{column} < 1"]
        if kind == "VARCHAR":
            forms += [f"upper({column})", f"length({column})", f"{column} || 'z'", f"{column} LIKE 'a%'",
                      f"{column} = 'abc'", f"{column} < 'b'"]
        if kind in INSTANTS:
            forms += [f"{column} + INTERVAL 1 DAY", f"date_trunc('month', {column})", f"year({column})",
                      f"{column}::DATE"]
        if kind in ("TIMESTAMP", "TIMESTAMPTZ"):
            forms += [f"hour({column})", f"strftime({column}, '%Y-%m-%d %H')"]
        if kind == "INTEGER[]":
            forms += [f"len({column})", f"list_sort({column})"]
        if kind.startswith("STRUCT"):
            forms += [f"{column}.a", f"{column}.b"]
        return self.random.choice(forms)

    def comparison(self, prefix=""):
        name, kind = self.column(ORDERED)
        column = prefix + name
        forms = [f"{column} IS NOT NULL", f"{column} = {self.literal(kind)}", f"{column} > {self.literal(kind)}",
                 f"{column} <= {self.literal(kind)}", f"{column} IN ({self.literal(kind)}, {self.literal(kind)})",
                 f"{column} BETWEEN {self.literal(kind)} AND {self.literal(kind)}", f"{prefix}id < 4"]
        return self.random.choice(forms)

    def filter(self, prefix=""):
        first = self.comparison(prefix)
        shape = self.random.randrange(4)
        if shape == 0:
            return first
        if shape == 1:
            return f"NOT ({first})"
        joiner = "AND" if shape == 2 else "OR"
        return f"({first}) {joiner} ({self.comparison(prefix)})"

    def aggregate(self):
        name, kind = self.column(ORDERED)
        forms = ["count(*)", f"count({name})", f"min({name})", f"max({name})", f"count_if({self.comparison()})"]
        if kind in INTEGERS:
            forms.append(f"sum({name})")
        return self.random.choice(forms)

    def read(self):
        shape = self.random.randrange(3)
        if shape == 0:
            return (f"SELECT id, {self.expression()} AS e1, {self.expression()} AS e2 FROM {{c}}.main.g "
                    f"WHERE {self.filter()} ORDER BY ALL")
        if shape == 1:
            group, _ = self.column(ORDERED)
            return (f"SELECT {group}, {self.aggregate()} AS a1, {self.aggregate()} AS a2 FROM {{c}}.main.g "
                    f"WHERE {self.filter()} GROUP BY {group} ORDER BY ALL")
        name, _ = self.column()
        return (f"SELECT a.id, b.{name} FROM {{c}}.main.g a JOIN {{c}}.main.g b ON a.id = b.id + 1 "
                f"WHERE {self.filter('a.')} ORDER BY ALL")

    def column_change(self):
        """A column dropped and added again under its name, in its type or another: (drop, add, name, kind)."""
        name, _ = self.random.choice(self.columns)
        kind = self.random.choice(list(LITERALS))
        return (f"ALTER TABLE {{c}}.main.g DROP COLUMN {name}", f"ALTER TABLE {{c}}.main.g ADD COLUMN {name} {kind}",
                name, kind)

    def dropped(self, name):
        self.columns = [column for column in self.columns if column[0] != name]

    def added(self, name, kind):
        self.columns.append((name, kind))

    def drift(self, number):
        """Another client keeps g under another name and gives its name to a new table of some of its rows."""
        return (f"ALTER TABLE {{c}}.main.g RENAME TO g{number}; CREATE TABLE {{c}}.main.g AS "
                f"SELECT * FROM {{c}}.main.g{number} WHERE {self.filter()}")

    def write(self):
        shape = self.random.randrange(4)
        if shape == 0:
            return f"DELETE FROM {{c}}.main.g WHERE {self.filter()}"
        if shape == 1:
            name, kind = self.column()
            return f"UPDATE {{c}}.main.g SET {name} = {self.literal(kind)} WHERE {self.filter()}"
        if shape == 2:
            return f"INSERT INTO {{c}}.main.g SELECT * FROM {{c}}.main.g WHERE {self.filter()}"
        values = ", ".join([str(self.random.randint(10, 99))] + [self.literal(kind) for _, kind in self.columns])
        return f"INSERT INTO {{c}}.main.g VALUES ({values})"


class Differential:
    """Runs statements three ways and keeps lake and pond holding the same rows."""

    def __init__(self, duckdb, seed):
        self.duckdb, self.seed = duckdb, seed
        self.refused = []

    def outcome(self, sql, routed=None):
        if routed is not None:
            self.duckdb.query(f"SET tolvane_disable_local_execution = {str(routed).lower()}")
        try:
            return self.duckdb.answer(sql)
        except DuckDBError as error:
            return error

    def contents(self, catalog):
        return self.outcome(f"SELECT * FROM {catalog}.main.g ORDER BY ALL", routed=False)

    def differs(self, statement, message):
        return f"seed {self.seed}: {message}\n  {statement}"

    def read(self, statement):
        here = self.outcome(statement.replace("{c}", "pond"))
        if isinstance(here, DuckDBError):
            return
        for routed in (False, True):
            there = self.outcome(statement.replace("{c}", "lake"), routed)
            if isinstance(there, DuckDBError):
                self.refused.append((routed, statement, there.message.splitlines()[0]))
                continue
            assert there == here, self.differs(statement, f"{'routed' if routed else 'local scans'}: {there} "
                                                          f"where DuckDB answers {here}")

    def write(self, statement, routed):
        """Whether lake took the write (pond then took it too)."""
        before = self.contents("pond")
        there = self.outcome(statement.replace("{c}", "lake"), routed)
        if isinstance(there, DuckDBError):
            self.refused.append((routed, statement, there.message.splitlines()[0]))
            assert self.contents("lake") == before, self.differs(statement, "a failed write changed lake")
            return False
        here = self.outcome(statement.replace("{c}", "pond"))
        assert not isinstance(here, DuckDBError), self.differs(statement, f"lake wrote what DuckDB refuses: {here}")
        assert there == here, self.differs(statement, f"lake answers {there} where DuckDB answers {here}")
        after = self.contents("lake")
        assert after == self.contents("pond"), self.differs(statement, f"lake holds {after}")
        return True

    def drift(self, statement):
        """Another client's change, through an attachment of its own: the next statements here read what it made."""
        try:
            self.duckdb.query(statement.replace("{c}", "lake2"), other_connection=True)
        except DuckDBError as error:
            self.refused.append((False, statement, error.message.splitlines()[0]))
            return
        self.duckdb.query(statement.replace("{c}", "pond"), other_connection=True)
        assert self.contents("lake") == self.contents("pond"), self.differs(statement, "lake reads another g")

    def change_columns(self, generator, routed):
        """Drops a column and adds one under its name: the new column reads NULL in every row, as in DuckDB, or the
        addition is refused and the column stays dropped on both."""
        if len(generator.columns) < 2:
            return
        drop, add, name, kind = generator.column_change()
        if not self.write(drop, routed):
            return
        generator.dropped(name)
        if self.write(add, routed):
            generator.added(name, kind)


@pytest.mark.parametrize("seed", chosen_seeds())
def test_random_statements_mean_what_they_mean_in_duckdb(duckdb, simulator, seed):
    generator = Generator(seed)
    rows = generator.rows_sql(generator.random.randint(4, 9))
    simulator.load({"catalogs": [{"name": "lake", "schemas": [{"name": "main", "tables": [
        {"name": "g", "rows": rows}]}]}]})
    duckdb.query(f"CREATE SECRET s (TYPE tolvane, ENDPOINT '{simulator.endpoint}', TOKEN 'sim-token', "
                 f"CA_BUNDLE '{simulator.ca_file}'); ATTACH 'tolvane:s' AS lake (TYPE tolvane); "
                 f"SET ca_cert_file = '{simulator.ca_file}'; ATTACH 'tolvane:s' AS lake2 (TYPE tolvane); "
                 "ATTACH ':memory:' AS pond; "
                 f"CREATE TABLE pond.main.g AS {rows}")
    # Consecutive seeds run under each setting in turn.
    setting = SETTINGS[seed % len(SETTINGS)]
    if setting:
        duckdb.query(setting)
    differential = Differential(duckdb, seed)
    assert differential.contents("lake") == differential.contents("pond"), f"seed {seed}: the tables differ"
    for number in range(STATEMENTS_PER_SEED):
        draw = generator.random.random()
        if draw < 0.05:
            differential.change_columns(generator, generator.random.random() < 0.5)
        elif draw < 0.09:
            differential.drift(generator.drift(number))
        elif draw < 0.3:
            differential.write(generator.write(), generator.random.random() < 0.5)
        else:
            differential.read(generator.read())
    print(f"seed {seed} ({setting or 'the default settings'}): {len(differential.refused)} errors where DuckDB "
          "answers")
    for routed, statement, message in differential.refused:
        print(f"  {'routed' if routed else 'local scans'}: {statement}\n    {message}")
