"""The 22 TPC-H queries, or the 99 TPC-DS queries, at scale factor 1 (data, queries and answers from the official
tpch and tpcds extensions) run through the extension on a service catalog, with local scans and routed to the
service, timed against two baselines:
read_parquet of the Parquet files on local disk, and read_parquet through httpfs of the service's own data files
over the presigned URLs the simulator signs, as the extension's local scans read them. Every mode's answer is
compared, names, types and values, with the local baseline's, and with the official answer where the extension
has one (TPC-H at scale factors 0.01, 0.1 and 1). A routed query must reach the service as exactly one
/queries/run, any other mode as none. Rounds are interleaved; medians and the ratios of the sums are printed.
Fails (exit status 1) when an answer differs.

    ~/.cache/tolvane-deps/venv/bin/python benchmarks/bench_tpch.py [--suite tpcds] [--sf 1] [--runs 5] \
        [--queries 1,6,12] [--other-build DIR]

With --other-build, the local scans also run in a host that loads the extension built in DIR (another build folder
of the project), interleaved with the rest, against the same service.
"""
import argparse
import decimal
import hashlib
import math
import pathlib
import shutil
import statistics
import subprocess
import sys
import time
import zipfile

import duckdb as engine

from bench_support import ROOT, DuckDBSession, SimulatorProcess, add_runs_argument, finished_history, interleaved
from bench_support import make_private_directory, secret_sql
import conftest  # found on the path bench_support sets

# Per suite: the official extension's wheel and its checksum, the call that generates the tables, and the count of
# its queries.
SUITES = {
    "tpch": ("duckdb-extension-tpch==1.5.5", "e734f284fd94971f1241718281111add95457b3c35ec3f19ce39770e654a21e7",
             "dbgen", 22),
    "tpcds": ("duckdb-extension-tpcds==1.5.5", "fd1ad5b4b5443d0e32d1ebe9122845eb3d2b74466cee2cd56650024e9196f697",
              "dsdgen", 99),
}
WORK_DIR = ROOT / "build" / "bench_tpch"
EXTENSION_DIR = WORK_DIR / "extensions"
# Each mode's host set-up; the first is the baseline every answer is compared with.
MODES = {"parquet disk": "SET tolvane_disable_local_execution = false; USE files.main",
         "parquet https": "SET tolvane_disable_local_execution = false; USE signed.main",
         "local scans": "SET tolvane_disable_local_execution = false; USE k.main",
         "routed": "SET tolvane_disable_local_execution = true; USE k.main"}
OTHER_BUILD = "other build"
BASELINES = ["parquet disk", "parquet https"]
# What a query sends the service per mode: (/queries/run requests, query-history records)
SERVICE_WORK = {"parquet disk": (0, 0), "parquet https": (0, 0), "local scans": (0, 1), "routed": (1, 0),
                OTHER_BUILD: (0, 1)}
# Relative tolerance of floating values: parallel sums add in an order of their own.
FLOAT_TOLERANCE = 1e-9


def install_suite(suite):
    """The suite's official binary, unpacked where a host with extension_directory = EXTENSION_DIR looks for it."""
    target = EXTENSION_DIR / "v1.5.5" / "linux_amd64" / f"{suite}.duckdb_extension"
    if target.exists():
        return
    wheel_name, wheel_sha256 = SUITES[suite][:2]
    wheels = WORK_DIR / "wheel"
    wheels.mkdir(parents=True, exist_ok=True)
    subprocess.run([sys.executable, "-m", "pip", "download", "--quiet", "--no-deps", "--only-binary", ":all:",
                    "-d", str(wheels), wheel_name], check=True)
    wheel = next(wheels.glob(f"duckdb_extension_{suite}-*.whl"))
    if hashlib.sha256(wheel.read_bytes()).hexdigest() != wheel_sha256:
        wheel.unlink()
        raise SystemExit(f"checksum mismatch for {wheel}")
    target.parent.mkdir(parents=True, exist_ok=True)
    with zipfile.ZipFile(wheel) as archive:
        member = next(n for n in archive.namelist() if n.endswith(f"/{suite}.duckdb_extension"))
        target.write_bytes(archive.read(member))


def generate(suite, sf):
    """Parquet files of every table (their names), and the queries with their official answers."""
    data = WORK_DIR / suite / f"sf{sf}"
    connection = engine.connect(config={"extension_directory": str(EXTENSION_DIR)})
    connection.execute(f"LOAD {suite}")
    done = data / "tables.txt"
    if not done.exists():
        data.mkdir(parents=True, exist_ok=True)
        connection.execute(f"CALL {SUITES[suite][2]}(sf={sf})")
        listed = connection.execute("SELECT table_name FROM duckdb_tables() ORDER BY ALL").fetchall()
        tables = [name for (name,) in listed]
        for table in tables:
            connection.execute(f"COPY {table} TO '{data / table}.parquet' (FORMAT parquet)")
        done.write_text("\n".join(tables))
    queries = dict(connection.execute(f"SELECT query_nr, query FROM {suite}_queries()").fetchall())
    answers = {}
    # The tpcds extension of 1.5.5 fails every read of its answers ("Don't have TPC-DS answers for SF 10"): its
    # queries are judged by the baseline alone.
    if suite == "tpch":
        answers = dict(connection.execute("SELECT query_nr, answer FROM tpch_answers() WHERE scale_factor = ?",
                                          [sf]).fetchall())
    return data, done.read_text().split("\n"), queries, answers


def cell(text):
    """A value as the official answers and the host both can be read: numbers to two decimals, text trimmed."""
    if text is None or text == "":
        return "NULL"
    try:
        return f"{float(text):.2f}"
    except ValueError:
        return text.strip()


def value(text, type_name):
    """A value of the host's answer as the engine's type reads it."""
    if text is None:
        return None
    if type_name in ("DOUBLE", "FLOAT"):
        return float(text)
    if type_name.startswith("DECIMAL"):
        return decimal.Decimal(text)
    if type_name in ("TINYINT", "SMALLINT", "INTEGER", "BIGINT", "HUGEINT", "UBIGINT", "UINTEGER"):
        return int(text)
    return text


def same_value(ours, theirs):
    if isinstance(ours, float) and isinstance(theirs, float):
        return math.isclose(ours, theirs, rel_tol=FLOAT_TOLERANCE, abs_tol=FLOAT_TOLERANCE)
    return ours == theirs


def difference(answer, expected):
    """What differs between two answers of the host ("names", "types", "values"), or None."""
    if answer.columns != expected.columns:
        return "names"
    if answer.types != expected.types:
        return "types"
    if len(answer.rows) != len(expected.rows) or not all(
            same_value(value(a, kind), value(b, kind))
            for row, other in zip(answer.rows, expected.rows) for a, b, kind in zip(row, other, answer.types)):
        return "values"
    return None


def official_rows(answer):
    """The rows of an official answer: a header line, then one line per row, an empty field for NULL."""
    lines = (answer[:-1] if answer.endswith("\n") else answer).split("\n")[1:]
    return [[cell(field) for field in line.split("|")] for line in lines]


def geometric_mean(ratios):
    return math.exp(sum(math.log(ratio) for ratio in ratios) / len(ratios))


def queries_run(simulator):
    return simulator.counters().get("POST /queries/run", 0)


class Modes:
    """Runs a query in each mode in one host, checking what each sent the service."""

    def __init__(self, host, simulator, other_host=None):
        self.host, self.simulator, self.other_host = host, simulator, other_host
        self.history_records = 0

    def names(self):
        return list(MODES) + ([OTHER_BUILD] if self.other_host else [])

    def run(self, mode, query):
        """(seconds, answer) of the query in the mode; fails when the mode sent the service other work than its
        own, and waits for the query-history reports it caused."""
        host = self.other_host if mode == OTHER_BUILD else self.host
        host.query(MODES["local scans" if mode == OTHER_BUILD else mode])
        runs_before = queries_run(self.simulator)
        started = time.perf_counter()
        answer = host.answer(query)
        seconds = time.perf_counter() - started
        runs, records = SERVICE_WORK[mode]
        sent = queries_run(self.simulator) - runs_before
        if sent != runs:
            raise SystemExit(f"{mode}: the query sent {sent} /queries/run requests, {runs} expected:\n{query}")
        self.history_records += records
        finished_history(self.simulator, self.history_records)
        return seconds, answer


def verdict(answers, official):
    """The answers column: compared with the official answer where there is one, and always with the baseline's."""
    baseline = answers[BASELINES[0]]
    differing = [f"{mode} ({what})" for mode, answer in answers.items()
                 if (what := difference(answer, baseline))]
    if official is not None:
        differing += [f"{mode} (official)" for mode, answer in answers.items()
                      if [[cell(v) for v in row] for row in answer.rows] != official]
    if differing:
        return "DIFFER: " + ", ".join(differing)
    return "same as official" if official is not None else f"no official answer; same as {BASELINES[0]}"


def attach_lake(simulator, host):
    host.query(secret_sql(simulator) + "; LOAD httpfs; ATTACH 'tolvane:s' AS k (TYPE tolvane, CATALOG 'lake')")


def other_build_host(simulator, build_dir):
    """A host that loads the extension of another build folder, with the lake attached."""
    conftest.EXTENSION_FILE = build_dir.resolve() / "extension" / "tolvane.duckdb_extension"
    try:
        host = DuckDBSession()
    finally:
        conftest.EXTENSION_FILE = conftest.BUILD_DIR / "extension" / "tolvane.duckdb_extension"
    attach_lake(simulator, host)
    return host


def load(simulator, host, data, tables):
    """The tables in catalog lake (attached as k), and views of them in catalogs files (the local files) and signed
    (the service's data files over presigned URLs, signed once: they last the run)."""
    simulator.configure(url_lifetime_seconds=24 * 3600)
    ids = simulator.load({"catalogs": [{"name": "lake", "schemas": [{"name": "main", "tables": [
        {"name": table, "rows": f"FROM read_parquet('{data / table}.parquet')"} for table in tables]}]}]})
    attach_lake(simulator, host)
    host.query("ATTACH ':memory:' AS files; ATTACH ':memory:' AS signed")
    for table in tables:
        urls = ", ".join(f"'{url}'" for url in simulator.presigned_data_urls(ids, table=table))
        host.query(f"CREATE VIEW files.main.{table} AS FROM read_parquet('{data / table}.parquet'); "
                   f"CREATE VIEW signed.main.{table} AS FROM read_parquet([{urls}])")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--suite", choices=list(SUITES), default="tpch")
    parser.add_argument("--sf", type=float, default=1)
    add_runs_argument(parser, default=5)
    parser.add_argument("--queries", help="numbers separated by commas (default: all of the suite's)")
    parser.add_argument("--other-build", type=pathlib.Path, help="a build folder whose extension also runs the "
                        "local scans, in a host of its own")
    args = parser.parse_args()
    sf = int(args.sf) if args.sf == int(args.sf) else args.sf
    numbers = [int(n) for n in args.queries.split(",")] if args.queries else range(1, SUITES[args.suite][3] + 1)
    install_suite(args.suite)
    data, tables, queries, answers = generate(args.suite, sf)
    state_dir = make_private_directory()
    simulator = SimulatorProcess(state_dir)
    host = DuckDBSession()
    other_host = None
    try:
        load(simulator, host, data, tables)
        other_host = other_build_host(simulator, args.other_build) if args.other_build else None
        modes = Modes(host, simulator, other_host)
        names = modes.names()
        print(f"{args.suite.upper()} SF{sf}, {args.runs} interleaved rounds, median seconds; parquet disk = "
              f"read_parquet of the local files, parquet https = read_parquet through httpfs of the service's data "
              f"files over presigned URLs, as local scans read them")
        print(f"{'query':>5} " + " ".join(f"{mode:>13}" for mode in names) + "  answers")
        totals = {mode: 0.0 for mode in names}
        per_query = []
        differ = False
        for number in numbers:
            query = queries[number]
            checked = {mode: modes.run(mode, query)[1] for mode in names}
            result = verdict(checked, official_rows(answers[number]) if number in answers else None)
            differ = differ or result.startswith("DIFFER")
            samples = interleaved({mode: (lambda mode=mode, query=query: modes.run(mode, query)[0]) for mode in names}, args.runs)
            medians = {mode: statistics.median(values) for mode, values in samples.items()}
            for mode in names:
                totals[mode] += medians[mode]
            per_query.append(medians)
            print(f"{number:>5} " + " ".join(f"{medians[mode]:>13.3f}" for mode in names) + f"  {result}",
                  flush=True)
        print(f"{'sum':>5} " + " ".join(f"{totals[mode]:>13.3f}" for mode in names))
        for baseline in BASELINES:
            print(f"sums / {baseline}: " + ", ".join(
                f"{mode} {totals[mode] / totals[baseline]:.2f}" for mode in names if mode not in BASELINES)
                + " (no goal set)")
            print(f"geometric mean of the queries' ratios / {baseline}: " + ", ".join(
                f"{mode} {geometric_mean([medians[mode] / medians[baseline] for medians in per_query]):.3f}"
                for mode in names if mode not in BASELINES))
    finally:
        host.close()
        if other_host:
            other_host.close()
        simulator.stop()
        shutil.rmtree(state_dir, ignore_errors=True)
    if differ:
        raise SystemExit("answers differ")


if __name__ == "__main__":
    main()
