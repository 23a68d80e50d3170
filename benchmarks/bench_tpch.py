"""The 22 TPC-H queries at scale factor 1 (data, queries and answers from the official tpch extension) run through
the extension on a service catalog, with local scans and routed to the service, each checked against the official
answer and timed against read_parquet of the same Parquet files. Rounds are interleaved; medians are printed.

    ~/.cache/tolvane-deps/venv/bin/python benchmarks/bench_tpch.py [--sf 1] [--rounds 5] [--queries 1,6,12]
"""
import argparse
import hashlib
import pathlib
import shutil
import statistics
import subprocess
import sys
import zipfile

import duckdb as engine

from bench_support import ROOT, DuckDBSession, SimulatorProcess, make_private_directory, secret_sql, timed

TPCH_WHEEL = "duckdb-extension-tpch==1.5.5"
TPCH_WHEEL_SHA256 = "e734f284fd94971f1241718281111add95457b3c35ec3f19ce39770e654a21e7"
WORK_DIR = ROOT / "build" / "bench_tpch"
EXTENSION_DIR = WORK_DIR / "extensions"
TABLES = ["nation", "region", "part", "supplier", "partsupp", "customer", "orders", "lineitem"]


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


def official_rows(answer):
    """The rows of an official answer: a header line, then one line per row, an empty field for NULL."""
    lines = (answer[:-1] if answer.endswith("\n") else answer).split("\n")[1:]
    return [[cell(value) for value in line.split("|")] for line in lines]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--sf", type=float, default=1)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--queries", default=",".join(str(n) for n in range(1, 23)))
    args = parser.parse_args()
    sf = int(args.sf) if args.sf == int(args.sf) else args.sf
    install_tpch()
    data, queries, answers = generate(sf)
    state_dir = make_private_directory()
    simulator = SimulatorProcess(state_dir)
    host = DuckDBSession()
    try:
        simulator.load({"catalogs": [{"name": "lake", "schemas": [{"name": "main", "tables": [
            {"name": table, "rows": f"FROM read_parquet('{data / table}.parquet')"} for table in TABLES]}]}]})
        host.query(secret_sql(simulator) + "; ATTACH 'tolvane:s' AS k (TYPE tolvane, CATALOG 'lake'); "
                   "ATTACH ':memory:' AS files")
        for table in TABLES:
            host.query(f"CREATE VIEW files.main.{table} AS FROM read_parquet('{data / table}.parquet')")
        modes = {"read_parquet": "SET tolvane_disable_local_execution = false; USE files.main",
                 "local scans": "SET tolvane_disable_local_execution = false; USE k.main",
                 "routed": "SET tolvane_disable_local_execution = true; USE k.main"}
        print(f"TPC-H SF{sf}, {args.rounds} interleaved rounds, median seconds")
        print(f"{'query':>5} " + " ".join(f"{mode:>13}" for mode in modes) + "  answers")
        totals = {mode: 0.0 for mode in modes}
        for number in [int(n) for n in args.queries.split(",")]:
            query = queries[number]
            expected = official_rows(answers[number]) if number in answers else None
            checked = []
            for mode, setup in modes.items():
                host.query(setup)
                rows = [[cell(value) for value in row] for row in host.query(query)]
                checked.append(expected is None or rows == expected)
            times = {mode: [] for mode in modes}
            for _ in range(args.rounds):
                for mode, setup in modes.items():
                    host.query(setup)
                    times[mode].append(timed(host, query))
            medians = {mode: statistics.median(values) for mode, values in times.items()}
            for mode in modes:
                totals[mode] += medians[mode]
            verdict = "ok" if all(checked) else "DIFFER: " + ", ".join(
                mode for mode, ok in zip(modes, checked) if not ok)
            print(f"{number:>5} " + " ".join(f"{medians[mode]:>13.3f}" for mode in modes) + f"  {verdict}",
                  flush=True)
        print(f"{'sum':>5} " + " ".join(f"{totals[mode]:>13.3f}" for mode in modes))
    finally:
        host.close()
        simulator.stop()
        shutil.rmtree(state_dir, ignore_errors=True)


if __name__ == "__main__":
    main()
