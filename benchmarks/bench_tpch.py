"""The 22 TPC-H queries at scale factor 1 (data, queries and answers from the official tpch extension) run through
the extension on a service catalog, with local scans and routed to the service, timed against two baselines:
read_parquet of the Parquet files on local disk, and read_parquet through httpfs of the service's own data files
over the presigned URLs the simulator signs, as the extension's local scans read them. Every mode's answer is
compared, names, types and values, with the local baseline's, and with the official answer where the tpch
extension has one (scale factors 0.01, 0.1 and 1). A routed query must reach the service as exactly one
/queries/run, any other mode as none. Rounds are interleaved; medians and the ratios of the sums are printed.
Fails (exit status 1) when an answer differs.

    ~/.cache/tolvane-deps/venv/bin/python benchmarks/bench_tpch.py [--sf 1] [--runs 5] [--queries 1,6,12]
"""
import argparse
import decimal
import hashlib
import math
import shutil
import statistics
import subprocess
import sys
import time
import zipfile

import duckdb as engine

from bench_support import ROOT, DuckDBSession, SimulatorProcess, add_runs_argument, finished_history, interleaved
from bench_support import make_private_directory, secret_sql

TPCH_WHEEL = "duckdb-extension-tpch==1.5.5"
TPCH_WHEEL_SHA256 = "e734f284fd94971f1241718281111add95457b3c35ec3f19ce39770e654a21e7"
WORK_DIR = ROOT / "build" / "bench_tpch"
EXTENSION_DIR = WORK_DIR / "extensions"
TABLES = ["nation", "region", "part", "supplier", "partsupp", "customer", "orders", "lineitem"]
# Each mode's host set-up; the first is the baseline every answer is compared with.
MODES = {"parquet disk": "SET tolvane_disable_local_execution = false; USE files.main",
         "parquet https": "SET tolvane_disable_local_execution = false; USE signed.main",
         "local scans": "SET tolvane_disable_local_execution = false; USE k.main",
         "routed": "SET tolvane_disable_local_execution = true; USE k.main"}
BASELINES = ["parquet disk", "parquet https"]
# What a query sends the service per mode: (/queries/run requests, query-history records)
SERVICE_WORK = {"parquet disk": (0, 0), "parquet https": (0, 0), "local scans": (0, 1), "routed": (1, 0)}
# Relative tolerance of floating values: parallel sums add in an order of their own.
FLOAT_TOLERANCE = 1e-9


def install_tpch():
    """The official tpch binary, unpacked where a host with extension_directory = EXTENSION_DIR looks for it."""
    target = EXTENSION_DIR / "v1.5.5" / "linux_amd64" / "tpch.duckdb_extension"
    if target.exists():
        return
    wheels = WORK_DIR / "wheel"
    wheels.mkdir(parents=True, exist_ok=True)
    subprocess.run([sys.executable, "-m", "pip", "download", "--quiet", "--no-deps", "--only-binary", ":all:",
                    "-d", str(wheels), TPCH_WHEEL], check=True)
    wheel = next(wheels.glob("duckdb_extension_tpch-*.whl"))
    if hashlib.sha256(wheel.read_bytes()).hexdigest() != TPCH_WHEEL_SHA256:
        wheel.unlink()
        raise SystemExit(f"checksum mismatch for {wheel}")
    target.parent.mkdir(parents=True, exist_ok=True)
    with zipfile.ZipFile(wheel) as archive:
        member = next(n for n in archive.namelist() if n.endswith("/tpch.duckdb_extension"))
        target.write_bytes(archive.read(member))


def generate(sf):
    """Parquet files of every table, and the queries with their official answers."""
    data = WORK_DIR / f"sf{sf}"
    connection = engine.connect(config={"extension_directory": str(EXTENSION_DIR)})
    connection.execute("LOAD tpch")
    if not (data / "lineitem.parquet").exists():
        data.mkdir(parents=True, exist_ok=True)
        connection.execute(f"CALL dbgen(sf={sf})")
        for table in TABLES:
            connection.execute(f"COPY {table} TO '{data / table}.parquet' (FORMAT parquet)")
    queries = dict(connection.execute("SELECT query_nr, query FROM tpch_queries()").fetchall())
    answers = dict(connection.execute("SELECT query_nr, answer FROM tpch_answers() WHERE scale_factor = ?",
                                      [sf]).fetchall())
    return data, queries, answers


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


def queries_run(simulator):
    return simulator.counters().get("POST /queries/run", 0)


class Modes:
    """Runs a query in each mode in one host, checking what each sent the service."""

    def __init__(self, host, simulator):
        self.host, self.simulator = host, simulator
        self.history_records = 0

    def run(self, mode, query):
        """(seconds, answer) of the query in the mode; fails when the mode sent the service other work than its
        own, and waits for the query-history reports it caused."""
        self.host.query(MODES[mode])
        runs_before = queries_run(self.simulator)
        started = time.perf_counter()
        answer = self.host.answer(query)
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


def load(simulator, host, data):
    """The tables in catalog lake (attached as k), and views of them in catalogs files (the local files) and signed
    (the service's data files over presigned URLs, signed once: they last the run)."""
    simulator.configure(url_lifetime_seconds=24 * 3600)
    ids = simulator.load({"catalogs": [{"name": "lake", "schemas": [{"name": "main", "tables": [
        {"name": table, "rows": f"FROM read_parquet('{data / table}.parquet')"} for table in TABLES]}]}]})
    host.query(secret_sql(simulator) + "; LOAD httpfs; ATTACH 'tolvane:s' AS k (TYPE tolvane, CATALOG 'lake'); "
               "ATTACH ':memory:' AS files; ATTACH ':memory:' AS signed")
    for table in TABLES:
        urls = ", ".join(f"'{url}'" for url in simulator.presigned_data_urls(ids, table=table))
        host.query(f"CREATE VIEW files.main.{table} AS FROM read_parquet('{data / table}.parquet'); "
                   f"CREATE VIEW signed.main.{table} AS FROM read_parquet([{urls}])")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--sf", type=float, default=1)
    add_runs_argument(parser, default=5)
    parser.add_argument("--queries", default=",".join(str(n) for n in range(1, 23)))
    args = parser.parse_args()
    sf = int(args.sf) if args.sf == int(args.sf) else args.sf
    install_tpch()
    data, queries, answers = generate(sf)
    state_dir = make_private_directory()
    simulator = SimulatorProcess(state_dir)
    host = DuckDBSession()
    try:
        load(simulator, host, data)
        modes = Modes(host, simulator)
        print(f"TPC-H SF{sf}, {args.runs} interleaved rounds, median seconds; parquet disk = read_parquet of the "
              f"local files, parquet https = read_parquet through httpfs of the service's data files over presigned "
              f"URLs, as local scans read them")
        print(f"{'query':>5} " + " ".join(f"{mode:>13}" for mode in MODES) + "  answers")
        totals = {mode: 0.0 for mode in MODES}
        differ = False
        for number in [int(n) for n in args.queries.split(",")]:
            query = queries[number]
            checked = {mode: modes.run(mode, query)[1] for mode in MODES}
            result = verdict(checked, official_rows(answers[number]) if number in answers else None)
            differ = differ or result.startswith("DIFFER")
            samples = interleaved({mode: (lambda mode=mode: modes.run(mode, query)[0]) for mode in MODES}, args.runs)
            medians = {mode: statistics.median(values) for mode, values in samples.items()}
            for mode in MODES:
                totals[mode] += medians[mode]
            print(f"{number:>5} " + " ".join(f"{medians[mode]:>13.3f}" for mode in MODES) + f"  {result}",
                  flush=True)
        print(f"{'sum':>5} " + " ".join(f"{totals[mode]:>13.3f}" for mode in MODES))
        for baseline in BASELINES:
            print(f"sums / {baseline}: " + ", ".join(
                f"{mode} {totals[mode] / totals[baseline]:.2f}" for mode in MODES if mode not in BASELINES)
                + " (no goal set)")
    finally:
        host.close()
        simulator.stop()
        shutil.rmtree(state_dir, ignore_errors=True)
    if differ:
        raise SystemExit("answers differ")


if __name__ == "__main__":
    main()
